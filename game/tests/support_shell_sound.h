// Test support for the shell's sound services: a folder of the test's own as
// the working folder (with its settings INI), the engine started, and the
// sound module on the platform's stand-in device with the game's own sound
// configuration. Everything is stopped and the folder removed at the end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support_game.h"
#include "win_dsound.h"

class ShellSoundTest : public ::testing::Test {
 protected:
  std::string previous_, folder_, ini_;

  void start(const char *tag) {
    previous_ = std::filesystem::current_path().string();
    folder_ = ks_test_temp_dir(tag);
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
  }

  // After the test's own releases: the module, the device and the engine.
  void stop() {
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

  // A song of the shared test files, copied into the folder as `name`.
  void copy_music(const char *relative, const char *name) {
    std::filesystem::copy_file(std::string(KS_TESTDATA_DIR) + "/" + relative, folder_ + "/" + name);
  }
};
