// The 10 ms tick on a thread of its own beside the window thread: every tick
// it counts reaches the counter, and its music pump reads the music slot
// while the window thread starts and stops songs.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support_shell_sound.h"

namespace {

class ShellThreads : public ShellSoundTest {
 protected:
  void SetUp() override {
    start("shell_threads");
    if (HasFatalFailure()) return;
    copy_music("s3m/data_m_inside_out.s3m", "song.s3m");
  }
  void TearDown() override {
    stop_music();
    stop();
  }
};

TEST_F(ShellThreads, TicksCountedWhileSongsChangeUnderThePump) {
  ks_dsp_game_flag_set(&app_active, 1);
  ks_dsp_game_flag_set(&video_on, 1);
  timer_ticks = 0;
  const int ticks = 3000;
  std::atomic<bool> started{false};
  std::thread timer([&] {
    started = true;
    for (int i = 0; i < ticks; i++) timer_callback(0, 0, 0, 0, 0);
  });
  while (!started) std::this_thread::yield();
  for (int round = 0; round < 10; round++) {
    play_music("song.s3m");
    EXPECT_NE(0, music_handle) << round;
    stop_music();
    EXPECT_EQ(0, music_handle) << round;
  }
  timer.join();
  EXPECT_EQ(ticks, timer_ticks.load()) << "no tick lost to the window thread's reads";
  EXPECT_TRUE(ks_test_boxes().empty());
}

}  // namespace
