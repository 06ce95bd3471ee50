// The fixture of the formation, fire, mothership and camera tests: the hand-made
// world (cells of 12 units, 100 x 100), level 1 of the default level tables,
// and the state a level's start leaves, so that each stage can be run alone.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "support_game.h"
#include "world_map.h"

class EnemyStep : public GameTest {
 protected:
  static constexpr double T = 12.0;  // cell_size of the test world
  static constexpr double H = 100.0;  // map_depth

  void SetUp() override {
    GameTest::SetUp();
    game_test_level_defaults();
    level = 1;
    level_count = 2;
    game_round = 0;
    left_limit = (float)(30 * T);
    right_limit = (float)(46 * T);
    formation_dir = 0.1f;
    formation_speed = 0.0f;
    ring_sway = 0.0f;
    formation_landed = descent_stopped = 0;
    landed_hit_timer = 0.0f;
    formation_size = 0;
    enemies_alive = 0;
    motherships_left = 3;
    mothership_timer = 9999.0f;
    mothership_speed = 0.0f;
    difficulty_timer = 450.0f;
    fire_interval = 15.0f;
    fire_chance = 85.0f;
    fire_timer = 35.0f;
    clear_timer = 9999.0f;
    explosion_timer = 0.0f;
    camera_x = 24 * T;
    camera_target = 38 * T - 2.6;
    camera_aim_x = 0.0;
    camera_height = 14.0;
    camera_z = 123.0;
    camera_zoom = 216;
    horizon_shift = 0;
    level_intro = level_outro = 0;
    life_lost = 0;
    keep_ship_velocity = 0;
    player_exploding = 0;
    player_x = (float)(38 * T);
    jump_height = 0.0f;
    demo_playback = demo_recording = 0;
    picture_entry = picture_world_loaded = 0;
    rand_index = rand_count = 0;
    demo_step = demo_step_count = 0;
  }

  void TearDown() override {
    demo_playback = 0;
    GameTest::TearDown();
  }

  // An enemy (formation entry i, or the mothership's) placed at a position.
  static void place_enemy(int i, double x, double y = -10.0, double z = (H - 10) * T) {
    move_object(enemies[i], x, y, z);
  }
  static const world_object &enemy(int i) { return objects[enemies[i]]; }
  static const world_object &enemy_bullet(int i) { return objects[enemy_bullets[i]]; }

  // A replay whose Demo_Rand numbers are the given ones, then zeros.
  static void replay(std::initializer_list<i32> numbers) {
    demo_playback = 1;
    rand_index = 0;
    int i = 0;
    for (i32 n : numbers) Rand_Table[i++] = n;
    for (int k = i; k < GAME_RAND_TABLE_COUNT; k++) Rand_Table[k] = 0;
    rand_count = GAME_RAND_TABLE_COUNT;
  }
};
