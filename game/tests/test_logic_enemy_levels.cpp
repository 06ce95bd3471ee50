// The course of a level with the rest of the game: a landed formation hitting
// the bunkers, the fly-out's end starting the next level (and the default
// level again after the last), and a level of blank rows played through the
// whole logic step.
#include "test_logic_enemy.h"

#include <climits>

namespace {

using EnemyLevels = EnemyStep;

// The four bunkers standing on row H - 5, as the ground rebuild leaves them.
void stand_bunkers() {
  for (int column = 31; column <= 44; column++) {
    world_cell &c = world[(map_depth - 5) * map_width + column];
    const bool bunker = ((column - 31) / 2) % 2 == 0;
    for (int k = 0; k < 4; k++) c.top[k] = bunker ? -6 : -10;
  }
  for (int b = 0; b < 4; b++) {
    bunker_hp[b] = 8;
    bunker_stage[b] = 0;
  }
}

TEST_F(EnemyLevels, ALandedFormationHitsAllFourBunkersEveryTwoUnits) {
  stand_bunkers();
  Landed_Formation_Hits();  // not landed: nothing
  for (int b = 0; b < 4; b++) EXPECT_EQ(8, bunker_hp[b]);
  formation_landed = 1;
  landed_hit_timer = 0.0f;
  Landed_Formation_Hits();
  EXPECT_EQ(2.0f, landed_hit_timer);
  for (int b = 0; b < 4; b++) EXPECT_EQ(7, bunker_hp[b]) << b;
  for (int i = 0; i < 6; i++) Landed_Formation_Hits();
  for (int b = 0; b < 4; b++) EXPECT_EQ(7, bunker_hp[b]) << "2 units are 7 steps";
  Landed_Formation_Hits();
  for (int b = 0; b < 4; b++) EXPECT_EQ(6, bunker_hp[b]);
  EXPECT_TRUE(game_test_sounds().empty());
  // Six hits more break every bunker's first stage at once.
  for (int i = 0; i < 6 * 7; i++) Landed_Formation_Hits();
  EXPECT_EQ((std::vector<i32>{16, 16, 16, 16}), game_test_sounds());
  for (int b = 0; b < 4; b++) EXPECT_EQ(1, bunker_stage[b]) << b;
}

TEST_F(EnemyLevels, TheFlyOutsEndStartsTheNextLevelAndAfterTheLastTheDefaultOneByRounds) {
  struct Case {
    i32 level_before, level_after, round_after;
  };
  // Levels 1..4 defined (level_count 5): after 4 comes 5 with round 1, and 5
  // again with round 2. A replay's file may name any level: the largest one
  // also goes on with the default level instead of overflowing.
  const Case cases[] = {{3, 4, 0}, {4, 5, 1}, {5, 5, 2}, {INT_MAX, 5, 3}};
  level_count = 5;
  demo_playback = 1;  // no music in a replay
  picture_entry = 1;  // and no background picture to load
  game_round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level_before);
    level = c.level_before;
    level_intro = 0;
    level_outro = 1;
    camera_target = 58 * T;
    camera_x = 58 * T - 0.1;
    ship_velocity = 5.0f;
    Move_Camera();
    EXPECT_EQ(c.level_after, level);
    EXPECT_EQ(c.round_after, game_round);
    EXPECT_EQ(0, level_outro);
    EXPECT_EQ(1, level_intro);
    EXPECT_EQ(5.0f, ship_velocity) << "the ship keeps its speed into the next level";
    EXPECT_EQ(0, keep_ship_velocity);
    EXPECT_EQ(40, formation_size);
    EXPECT_EQ(24 * T, camera_x) << "the next fly-in starts where it should";
    EXPECT_EQ(38 * T - 2.6, camera_target);
    // And the fly-in of the new level ends.
    int steps = 0;
    while (level_intro) {
      Move_Camera();
      ASSERT_LT(++steps, 1000);
    }
    EXPECT_EQ(38 * T - 2.6, camera_x);
  }
}

TEST_F(EnemyLevels, ALevelWithoutEnemiesEndsAfterTheClearDelayWithoutAShot) {
  // A grid of blank rows has no formation at all; a ring level whose enemies
  // are all shot as play starts ends the same way, however its rings turn.
  static char blank[] = "          ";
  static char full[] = "AAAAAAAAAAAAAAAA";
  struct Case {
    const char *name;
    i16 type;
    bool blank_rows;
  };
  const Case cases[] = {{"blank grid", 1, true}, {"rings shot down", 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    level_type[1] = c.type;
    for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++) level_rows[1][r] = c.blank_rows ? blank : full;
    level = 1;
    level_count = 3;
    game_round = 0;
    demo_playback = 1;
    picture_entry = 1;
    game_test_sounds().clear();
    replay({});
    Start_Level();
    if (c.blank_rows) {
      ASSERT_EQ(0, formation_size);
    } else {
      ASSERT_GT(formation_size, 0);
    }
    const int mothership = formation_size;
    int steps = 0, play_steps = 0;
    while (level == 1) {
      // Every enemy is shot just before the first step of play.
      if (!level_intro && !level_outro && play_steps == 1)
        for (int i = 0; i < formation_size; i++)
          if (!object_is_free(enemies[i])) {
            park_object(enemies[i]);
            enemies_alive -= 1;
          }
      Game_Logic_Step();
      ASSERT_LT(++steps, 5000);
      if (!level_intro && !level_outro) play_steps++;
      for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
        ASSERT_TRUE(object_is_free(enemy_bullets[i])) << "step " << steps;
      if (level == 1) {
        ASSERT_TRUE(object_is_free(enemies[mothership])) << "no mothership without a formation";
        for (int i = 0; i < formation_size && play_steps > 1; i++) {
          ASSERT_TRUE(object_is_free(enemies[i])) << "a shot ring enemy turns no more";
        }
      }
    }
    EXPECT_EQ(251, play_steps) << "75 units of clear delay, then the fly-out";
    EXPECT_EQ(std::vector<i32>{7}, game_test_sounds());
    EXPECT_EQ(2, level);
    EXPECT_EQ(0, game_round);
    EXPECT_EQ(40, formation_size) << "level 2 plays the default rows";
  }
}

TEST_F(EnemyLevels, AReplaysLevelWithoutATableEntryPlaysByTheDefaults) {
  // A recorded game's file names its level; one the tables do not hold was
  // started with the defaults of entry 0, and the formation, the fire and the
  // mothership keep to them.
  static char kinds[] = "4";
  level_type[0] = 1;
  level_speed[0] = 1.9f;
  level_bullet_kinds[0] = kinds;
  level_ms_interval[0] = 123;
  level_ms_speed[0] = 40;
  const i32 levels[] = {GAME_LEVEL_COUNT, -1, 1000000, INT_MIN};
  for (i32 l : levels) {
    SCOPED_TRACE(l);
    level = l;
    formation_size = 2;
    enemies_alive = 2;
    formation_dir = 0.1f;
    place_enemy(0, 400.0);
    place_enemy(1, 418.0);
    park_object(enemies[2]);
    park_object(enemy_bullets[0]);
    replay({0, 1, 0, 0, 0});  // fire, shooter 1, kind place 0; mothership sprite and side
    Move_Formation();
    EXPECT_EQ(1.9f / 4.0f, formation_speed);
    fire_timer = 0.0f;
    Enemy_Fire();
    EXPECT_EQ(34, enemy_bullet(0).sprite);
    EXPECT_EQ(4, enemy_bullet(0).parameters[P4]);
    mothership_timer = 0.1f;
    motherships_left = 3;
    Move_Mothership();
    EXPECT_EQ(123.0f, mothership_timer);
    EXPECT_EQ((float)(40 * 0.3 / 100), mothership_speed);
    EXPECT_EQ(5, rand_index);
  }
}

}  // namespace
