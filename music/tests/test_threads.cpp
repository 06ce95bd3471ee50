// The engine between two threads as the sound module drives it: renders every
// 10 ms from a timer-like thread, and start, stop, pause, resume and parameter
// changes from another, each call under the one lock the module holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mus_internal.h"
#include "support_engine.h"

namespace {

TEST(MusicThreads, ControlCallsAgainstRendersEveryTenMilliseconds) {
  ASSERT_TRUE(ks_test_engine_start());
  MUS_POOL *pool = mus_pool_create();
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(mus_host_install(), 0);
  ASSERT_EQ(mus_configure(128, 1, 1, 0, 0, 8, 360), 0);
  std::string path = ks_test_win_path(std::string(KS_TESTDATA_DIR) + "/s3m/data_m_mm2flash.s3m");
  MUS_SONG *song = mus_s3m_load(path.c_str(), 2, pool);
  ASSERT_NE(song, nullptr);
  mus_api_song_set(0, song);

  std::recursive_mutex lock;  // the sound semaphore
  std::atomic<bool> done{false};
  std::atomic<int> renders{0};
  std::atomic<int> bad{0};
  std::atomic<int> silent_renders{0};
  const u32 bytes = 4410 * 4;  // a tenth of the sound module's one-second buffer
  std::thread timer([&] {
    std::vector<u8> buffer(bytes + 16);
    while (!done) {
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      bool stopped;
      {
        std::lock_guard<std::recursive_mutex> guard(lock);
        stopped = mus_current_song == nullptr;
        if (mus_api_render(buffer.data(), bytes) != 0) bad++;
      }
      for (u32 i = bytes; i < bytes + 16; i++)
        if (buffer[i] != 0xEE) bad++;
      // Between a stop and the next start the refill is signed 16-bit silence, every byte of it.
      if (stopped) {
        silent_renders++;
        for (u32 i = 0; i < bytes; i++)
          if (buffer[i] != 0) {
            bad++;
            break;
          }
      }
      renders++;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  auto call = [&](auto &&f) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    f();
  };
  int starts = 0;
  for (int round = 0; round < 40; round++) {
    call([&] {
      if (mus_api_song_start(0) == 0) starts++;
      mus_api_song_reset();
      mus_set_params(131072, 44100, 19 | 4, 3, 0, 0, 256, 128);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    call([&] { mus_set_params(131072 * (round % 5) / 4, MUS_KEEP_U16, MUS_KEEP_U8, MUS_KEEP_U8, MUS_KEEP_U16,
                              MUS_KEEP_U16, MUS_KEEP_U16, (u16)(round * 37 % 257)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    call([&] { mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 2, MUS_KEEP_U16, MUS_KEEP_U16,
                              MUS_KEEP_U16, MUS_KEEP_U16); });  // pause
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    call([&] {
      mus_set_params(MUS_KEEP_U32, (u16)(round % 2 ? 22050 : 44100), (u8)(19 | ((round % 3) * 4)), 3,
                     MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16, MUS_KEEP_U16);  // resume
      mus_channel_mute(256, round % 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    if (round % 4 == 3) {
      call([&] { mus_api_song_stop(); });
      // Stay stopped for a refill or two.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (round % 8 == 7) call([&] { mus_set_params(MUS_KEEP_U32, MUS_KEEP_U16, MUS_KEEP_U8, 3, 2, 10,
                                                  MUS_KEEP_U16, MUS_KEEP_U16); });
  }
  done = true;
  timer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(starts, 40);
  EXPECT_GT(renders, 20);
  EXPECT_GT(silent_renders, 0) << "some refills fell between a stop and a start";
  mus_api_song_stop();
  mus_song_free(0, pool);
  mus_api_voice_arrays_free();
  EXPECT_EQ(mus_host_clear(), 1);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
  ks_test_engine_stop();
}

}  // namespace
