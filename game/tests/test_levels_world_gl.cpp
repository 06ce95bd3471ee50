// The game's world: a small real world loaded from its definition, map and
// colour tables on a window, lit as the game wants it, with the object pools,
// and given back whole when unloaded; a level start loads the game's own
// world when none is loaded.
#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "ks_mem.h"
#include "support_game_gl.h"
#include "support_world.h"
#include "world_level.h"
#include "world_render.h"
#include "world_shade.h"

namespace {

// The frames presented, and whether the world was still there for each.
struct Presented {
  int frames = 0;
  int with_world = 0;
};
Presented presented;

i32 count_present(void) {
  presented.frames++;
  if (objects && world_loaded) presented.with_world++;
  return 0;
}

class LevelsWorldGl : public GameWorldGl {
 protected:
  void SetUp() override {
    GameWorldGl::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_playback = 1;  // no music: the sound device is not up
    picture_entry = 1;  // the level's own background is another test's
    picture_world_loaded = 0;
    level = 1;
    game_round = 0;
  }

  // One object in the map, so that the pools follow it.
  void write_world(const std::string &name, i32 columns, i32 rows, i32 cell) {
    game_test_write_world(dir_, name, columns, rows, cell, {world_object_at(1, 0, 0, 0)});
  }
};

TEST_F(LevelsWorldGl, AWorldLoadsLitForTheGameWithItsPoolsAndUnloadsWhole) {
  if (!gl_running()) return;
  write_world("small", 20, 30, 8);
  fog_factor = 0.5;
  light_cells = light_objects = 0;
  fog_start_rows = 3;
  // The view there is when the world comes is applied to it.
  view_max_y = 149;
  view_max_x = 239;
  focal_x = focal_y = 5;
  char def_name[] = "level\\small.def";
  char map_name[] = "level\\small.map";
  Load_World(def_name, map_name);
  EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
  ASSERT_EQ(1, world_loaded);
  EXPECT_STREQ("level\\small.def", world_def_name);
  EXPECT_STREQ("level\\small.map", world_map_name);
  EXPECT_EQ(20, map_width);
  EXPECT_EQ(30, map_depth);
  EXPECT_EQ(8, cell_size);
  EXPECT_EQ(1, transparency_table_count);
  ASSERT_NE(nullptr, transparency_tables[0]);
  EXPECT_EQ(7, transparency_tables[0][WORLD_SHADE_TABLE_SIZE - 1]);
  EXPECT_EQ(0.0, fog_factor);
  EXPECT_EQ(1, light_cells);
  EXPECT_EQ(1, light_objects);
  EXPECT_EQ(50, fog_start_rows);
  EXPECT_NE(nullptr, row_length_table);
  EXPECT_EQ(239, view_max_x);
  EXPECT_EQ(149, view_max_y);
  EXPECT_EQ(((239 / 2) * 200) / 160, focal_x);
  EXPECT_EQ(((149 / 2) * 166) / 100, focal_y);
  // The pools follow the map's objects, each parked with its pool's sprite.
  EXPECT_EQ(1, player_ship[0]);
  EXPECT_EQ(2, player_bullets[0]);
  EXPECT_EQ(GAME_SHIP_COUNT + GAME_PLAYER_BULLET_COUNT + GAME_ENEMY_COUNT + GAME_ENEMY_BULLET_COUNT +
                GAME_PARTICLE_COUNT,
            object_count);
  EXPECT_EQ(80, objects[particles[GAME_PARTICLE_COUNT - 1]].sprite);
  EXPECT_EQ(80, objects[particles[GAME_PARTICLE_COUNT - 1]].parameters[P4]);
  EXPECT_TRUE(object_is_free(enemy_bullets[0]));

  // The loading message is shown before anything of the world goes.
  presented = Presented{};
  i32 (*hook)(void) = ks_dsp_present_hook;
  ks_dsp_present_hook = count_present;
  Unload_World();
  ks_dsp_present_hook = hook;
  EXPECT_EQ(1, presented.frames);
  EXPECT_EQ(1, presented.with_world);
  EXPECT_TRUE(ks_test_boxes().empty()) << (ks_test_boxes().empty() ? "" : ks_test_boxes()[0].text);
  EXPECT_EQ(0, world_loaded);
  EXPECT_EQ(nullptr, transparency_tables[0]);
  EXPECT_EQ(nullptr, objects);
  EXPECT_EQ(nullptr, row_length_table);
  EXPECT_EQ(used_, ks_mem_used_get()) << "the world gave back every block";
  ks_dsp_present_hook = count_present;
  Unload_World();  // nothing loaded: nothing done, not even the message
  ks_dsp_present_hook = hook;
  EXPECT_EQ(1, presented.frames);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(LevelsWorldGl, ALevelStartLoadsTheGamesOwnWorld) {
  if (!gl_running()) return;
  write_world("grelk", 80, 100, 12);
  ks_test_write_file(dir_ + "/data/levels.txt", "");
  Levels_Init();
  ASSERT_TRUE(ks_test_boxes().empty());
  Start_Level();
  ASSERT_EQ(1, world_loaded);
  EXPECT_STREQ("level\\grelk.def", world_def_name);
  EXPECT_STREQ("level\\grelk.map", world_map_name);
  EXPECT_EQ(80, map_width);
  ASSERT_EQ(40, enemies_alive);
  EXPECT_EQ(40, objects[enemies[0]].sprite);
  EXPECT_DOUBLE_EQ(31 * 12.0, objects[enemies[0]].x);
  EXPECT_DOUBLE_EQ(90 * 12.0, objects[enemies[0]].z);
  EXPECT_GE(objects[enemies[0]].column, 0) << "placed in the world's cell lists";
  // A second level keeps the world it has.
  i16 first_ship = player_ship[0];
  Start_Level();
  EXPECT_EQ(first_ship, player_ship[0]);
  EXPECT_EQ(GAME_SHIP_COUNT + GAME_PLAYER_BULLET_COUNT + GAME_ENEMY_COUNT + GAME_ENEMY_BULLET_COUNT +
                GAME_PARTICLE_COUNT,
            object_count);
}

TEST_F(LevelsWorldGl, AMissingDefinitionStopsTheLoad) {
  if (!gl_running()) return;
  char def_name[] = "level\\absent.def";
  char map_name[] = "level\\absent.map";
  Load_World(def_name, map_name);
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Error opening the level file : level\\absent.def", ks_test_boxes()[0].text);
  EXPECT_EQ(0, world_loaded);
  EXPECT_EQ(nullptr, transparency_tables[0]) << "nothing after the failed step";
  // A level start without its world goes no further.
  ks_test_write_file(dir_ + "/data/levels.txt", "");
  Levels_Init();
  ks_test_boxes_clear();
  enemies_alive = 7;
  Start_Level();
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Error opening the level file : level\\grelk.def", ks_test_boxes()[0].text);
  EXPECT_EQ(7, enemies_alive);
}

TEST_F(LevelsWorldGl, LongWorldNamesAreCutToTheirBuffers) {
  if (!gl_running()) return;
  std::string longer = std::string("level\\") + std::string(40, 'w') + ".def";
  std::vector<char> def(longer.begin(), longer.end()), map(longer.begin(), longer.end());
  def.push_back('\0');
  map.push_back('\0');
  Load_World(def.data(), map.data());
  EXPECT_EQ(std::string(longer, 0, GAME_WORLD_NAME_SIZE - 1), world_def_name);
  EXPECT_EQ(std::string(longer, 0, GAME_WORLD_NAME_SIZE - 1), world_map_name);
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Error opening the level file : " + longer, ks_test_boxes()[0].text);
}

}  // namespace
