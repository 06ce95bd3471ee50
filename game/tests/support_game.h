// Test support for the game: a world made by hand in place of the game's own
// (every sprite the game uses defined, a grid of empty cells, the object pools
// created), the game's tables allocated as Game_Init would, and the sound
// effects the game plays captured by number.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "game.h"
#include "support_engine.h"
#include "support_world.h"

// The effects played through engine_play_sound since the last clear.
std::vector<i32> &game_test_sounds();

// The world: `columns` x `rows` cells of `cell` units (all empty, light B 15),
// tiles 1..20 defined with no faces, every sprite 0..298 defined 4 x 4 with
// sprite bitmap 0 and parameters 0, then the pools created; world_loaded = 1
// so that Start_Level keeps it. The key map, Rand_Table and
// Player_Movement_Table are allocated zeroed, and the sounds are captured.
void game_test_world(i32 columns = 100, i32 rows = 100, i32 cell = 12);
// Redefines sprite `s` (after game_test_world) with its size and p4.. values.
void game_test_define_sprite(int s, i16 height, i16 width, std::initializer_list<i16> parameters = {});
// Releases what game_test_world made and puts the world's state back.
void game_test_release();

// The fixture of most game tests: the engine started, boxes captured, the
// world made; everything released at the end and the memory checked.
class GameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  i32 used_before_ = 0;
};

// The level tables as the game starts them: Levels_Init run over an empty
// "data\levels.txt" in a folder of its own (the working folder is put back),
// so every entry holds the defaults and the ring tables are set; level_count
// is 1 and no box is shown.
void game_test_level_defaults();

// A small real world written under `dir`: level\<name>.def and .map of
// `columns` x `rows` empty cells of `cell` units, the `objects` placed in the
// map, every sprite the pools and a formation of 'A' enemies use (1, 20, 30,
// 40, 80) drawn from level\ship.png with its own number as p4, and one
// colour table in data\transp.tab.
void game_test_write_world(const std::string &dir, const std::string &name, i32 columns, i32 rows, i32 cell,
                           const std::vector<world_object> &objects = {});

// A text or sprite the flow's overlays drew, every argument kept. A sprite's
// text is "sprite " and its number; its spacing is 0.
struct GameTestDraw {
  std::string text;
  double x, y;
  i32 tint, brightness;
  u8 translucency;
  double height, width, spacing;
  u8 flip_x, flip_y;
};
// What was drawn since the capture began.
std::vector<GameTestDraw> &game_test_draws();
// Empties the list and points flow_draw_text and flow_draw_sprite at it.
void game_test_capture_draws();
// Takes the drawers back (the list stays as it is).
void game_test_release_draws();
