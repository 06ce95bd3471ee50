// The refill on the timer thread against the window thread's music calls:
// play, stop, pause, toggle, volume, interpolation and unloading, with the
// play cursor moving as a device would move it. No hang, no crash, and
// (under ThreadSanitizer) no race.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sound_fixture.h"
#include "win_timer.h"

namespace {

class Threads : public SoundTest {};

std::atomic<i32> g_slot{0};
std::atomic<int> g_refills{0};

// The game's timer callback, as far as the sound module is concerned.
void tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (ks_snd_update(g_slot.load())) g_refills++;
}

TEST_F(Threads, MusicCallsAgainstTheRefill) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  copy_testdata("mp3/l3-hecommon.bit", "m.mp3");
  // KS_SOUND_STRESS_SECONDS makes the run longer (a minute, say) by hand.
  const char *env = getenv("KS_SOUND_STRESS_SECONDS");
  const int seconds = env ? std::max(1, atoi(env)) : 3;

  std::atomic<bool> done{false};
  // Moves the stream's play cursor on, as the device does while it plays.
  std::thread device([&] {
    DWORD cursor = 0;
    while (!done) {
      cursor = (cursor + snd_segment_bytes / 3) % snd_stream_bytes;
      plat_dsound_fake_cursor(snd_stream_buffer, cursor);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  UINT timer = timeSetEvent(10, 1, tick, 0, TIME_PERIODIC);
  ASSERT_NE(timer, 0u);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  unsigned step = 0;
  i32 slot = 0;
  while (std::chrono::steady_clock::now() < end) {
    switch (step++ % 9) {
      case 0:
        slot = ks_snd_music_load((step / 9) % 2 ? "a.s3m" : "m.mp3");
        ASSERT_NE(slot, 0);
        g_slot = slot;
        ks_snd_music_start(slot);
        break;
      case 1: ks_snd_music_pause(slot, 1); break;
      case 2: ks_snd_music_pause(slot, 0); break;
      case 3: ks_snd_music_volume_set((i32)(step % 101)); break;
      case 4: ks_snd_music_toggle(); break;
      case 5: ks_snd_music_toggle(); break;
      case 6: ks_snd_interpolation_set((step / 9) % 3 * 4); break;
      case 7: ks_snd_music_stop(slot); break;
      case 8:
        ks_snd_music_start(slot);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // The slot goes while the refill may be rendering it.
        ks_snd_music_unload(slot);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The last round may have ended between its load and its unload.
  if (slot) ks_snd_music_unload(slot);
  timeKillEvent(timer);
  done = true;
  device.join();
  EXPECT_GT(g_refills.load(), 0) << "the refill ran";
  for (i32 n = 1; n <= snd_slot_capacity; n++) EXPECT_EQ(snd_music_slots[n - 1].type, KS_SND_SLOT_FREE);
}


// One-shot effects free themselves on the timer thread while the window
// thread plays, sets the volumes of and switches the other effects.
TEST_F(Threads, OneShotFreesAgainstEffectCalls) {
  ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
  write_wav("e.wav", wav_bytes(1, 1, 8000, 8, std::string(400, '\x60'), 400));
  // The kept sound stands behind one-shot entries, so its look-ups pass them.
  for (int i = 0; i < 3; i++) ASSERT_EQ(ks_snd_play_once("e.wav"), 0u);
  KS_SOUND *kept = ks_snd_load("e.wav");
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(snd_effect_index(kept), 3);
  std::atomic<bool> done{false};
  // Plays the buffers out, as the device does.
  std::thread device([&] {
    std::vector<u8> out(800);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
    while (!done) {
      plat_dsound_mix(out.data(), 800, &f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (unsigned step = 0; std::chrono::steady_clock::now() < end; step++) {
    // Seldom enough that the ten one-shot entries never fill (a one-shot
    // without an entry stays loaded).
    if (step % 40 == 0) ks_snd_play_once("e.wav");
    ks_snd_volume_set(kept, (i32)(step % 101));
    ks_snd_play_volume(kept, (i32)(step % 50), 0);
    if (step % 16 == 5) ks_snd_effects_volume_set((i32)(step % 90));
    if (step % 32 == 7) ks_snd_effects_toggle();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // The last one-shots play out and free themselves.
  auto count = [] {
    snd_lock(INFINITE);
    i32 n = snd_effect_count;
    snd_unlock();
    return n;
  };
  for (int i = 0; i < 100 && count() > 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done = true;
  device.join();
  EXPECT_EQ(ks_snd_free(kept), 1u);
}


// Exit and a new start while the refill keeps ticking: the refill finds the
// module gone and does nothing, and nothing hangs.
TEST_F(Threads, ExitAgainstTheRefill) {
  copy_testdata("s3m/data_m_inside_out.s3m", "a.s3m");
  g_slot = 0;
  UINT timer = timeSetEvent(1, 1, tick, 0, TIME_PERIODIC);
  ASSERT_NE(timer, 0u);
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(ks_snd_init(&game.cfg), 1u);
    i32 slot = ks_snd_music_load("a.s3m");
    ASSERT_NE(slot, 0);
    ASSERT_EQ(ks_snd_music_start(slot), 1u);
    plat_dsound_fake_cursor(snd_stream_buffer, (u32)round % 10 * snd_segment_bytes);
    g_slot = slot;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ks_snd_deinit();
  }
  timeKillEvent(timer);
  g_slot = 0;
}

}  // namespace
