// The fixture of the game's window tests over real worlds: a window of
// 320 x 200 and a folder of the test's own as the working folder; at the end
// the world, the level tables and the background are given back, the working
// folder is put back and the memory is checked.
#pragma once

#include <filesystem>
#include <string>

#include "game.h"
#include "ks_mem.h"
#include "support_game.h"
#include "support_world_gl.h"
#include "world_shade.h"

class GameWorldGl : public WorldGlTest {
 protected:
  // Callers return when IsSkipped() or HasFatalFailure() says so.
  void SetUp() override {
    start_gl(320, 200);
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = ks_test_temp_dir("game_world_gl");
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    used_ = ks_mem_used_get();
  }
  void TearDown() override {
    if (gl_running()) {
      Unload_World();
      Free_Levels();
      unload_background();
      release();
      std::filesystem::current_path(before_);
      EXPECT_EQ(used_, ks_mem_used_get()) << "every block released";
    }
    world_loaded = 0;
    demo_playback = 0;
    picture_entry = picture_world_loaded = 0;
    picture_timer = 0;
    stop_gl();
  }
  // What a test took beyond the world, given back before the memory check.
  virtual void release() {}

  std::string dir_;
  std::filesystem::path before_;
  i32 used_ = 0;
};
