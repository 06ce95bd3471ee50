// The course of a level with the rest of the game: a landed formation hitting
// the bunkers, the fly-out's end starting the next level (and the default
// level again after the last), and a level of blank rows played through the
// whole logic step.
#include "test_logic_enemy.h"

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
  // again with round 2.
  const Case cases[] = {{3, 4, 0}, {4, 5, 1}, {5, 5, 2}};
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

TEST_F(EnemyLevels, ALevelOfBlankRowsEndsAfterTheClearDelayWithoutAShot) {
  static char blank[] = "          ";
  for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++) level_rows[1][r] = blank;
  level_count = 3;
  demo_playback = 1;
  picture_entry = 1;
  replay({});
  Start_Level();
  ASSERT_EQ(0, formation_size);
  int steps = 0, play_steps = 0;
  while (level == 1) {
    Game_Logic_Step();
    ASSERT_LT(++steps, 5000);
    if (!level_intro && !level_outro) play_steps++;
    for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
      ASSERT_TRUE(object_is_free(enemy_bullets[i])) << "step " << steps;
    if (level == 1) {
      ASSERT_TRUE(object_is_free(enemies[0])) << "no mothership without a formation";
    }
  }
  EXPECT_EQ(251, play_steps) << "75 units of clear delay, then the fly-out";
  EXPECT_EQ(std::vector<i32>{7}, game_test_sounds());
  EXPECT_EQ(2, level);
  EXPECT_EQ(0, game_round);
  EXPECT_EQ(40, formation_size) << "level 2 plays the default rows";
}

}  // namespace
