// The 10 ms tick on a thread of its own beside the window thread: every tick
// it counts reaches the counter, and its music pump reads the music slot
// while the window thread starts and stops songs.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support_game.h"
#include "win_dsound.h"

namespace {

class ShellThreads : public ::testing::Test {
 protected:
  std::string previous_, folder_, ini_;

  void SetUp() override {
    previous_ = std::filesystem::current_path().string();
    folder_ = ks_test_temp_dir("shell_threads");
    ASSERT_EQ(0, chdir(folder_.c_str()));
    ini_ = ks_test_win_path(folder_ + "/settings.ini");
    ks_test_switches().io.ini = ini_.c_str();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    plat_dsound_reset();
    plat_dsound_fake_enable(1);
    sound_active = 1;
    music_on = 1;
    effects_on = 1;
    music_volume = 75;
    effects_volume = 75;
    music_interpolation = 4;
    music_handle = 0;
    music_playing = 0;
    sound_config = KS_SND_CONFIG{0, &sound_active, &music_on, &effects_on, &music_volume, &effects_volume,
                                 &music_interpolation, 0, 0};
    ASSERT_EQ(1u, ks_snd_init(&sound_config));
    std::filesystem::copy_file(std::string(KS_TESTDATA_DIR) + "/s3m/data_m_inside_out.s3m",
                               folder_ + "/song.s3m");
  }
  void TearDown() override {
    stop_music();
    ks_snd_deinit();
    plat_dsound_fake_enable(0);
    plat_dsound_reset();
    ks_dsp_game_flag_set(&app_active, 0);
    ks_dsp_game_flag_set(&video_on, 0);
    timer_ticks = 0;
    EXPECT_EQ(1, ks_test_engine_stop()) << "nothing left allocated";
    ks_test_switches().io.ini = nullptr;
    ASSERT_EQ(0, chdir(previous_.c_str()));
    std::filesystem::remove_all(folder_);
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
