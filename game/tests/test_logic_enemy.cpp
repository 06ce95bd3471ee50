// The stages of the step that move the formation and the camera and decide a
// level's end, each run alone on a hand-made world: the grid's march, its
// turns at the limits and its step forward and landing; the rings' exact
// positions; the difficulty in single precision; the zoom keys; the fly-in;
// the level clear delay; the explosion's delay; the skip-level key.
#include "test_logic_enemy.h"

#include <cmath>

namespace {

using EnemyFormation = EnemyStep;
using EnemyDifficulty = EnemyStep;
using EnemyCamera = EnemyStep;
using EnemyLevelEnd = EnemyStep;

// ---- grid ---------------------------------------------------------------------------

TEST_F(EnemyFormation, GridSpeedFollowsTheEnemiesLeftAndKeepsItsDirection) {
  struct Case {
    float dir_before;
    i32 alive;
    float expected_dir;
  };
  const Case cases[] = {
      {0.1f, 40, 3.8f / 42.0f},  {0.1f, 1, 3.8f / 3.0f},   {-0.1f, 40, -3.8f / 42.0f},
      {-5.0f, 1, -3.8f / 3.0f},  {0.0f, 40, -3.8f / 42.0f},  // no direction yet counts as leftward
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << c.dir_before << " alive " << c.alive);
    formation_size = 2;
    enemies_alive = c.alive;
    formation_dir = c.dir_before;
    place_enemy(0, 400.0);
    place_enemy(1, 418.0);
    Move_Formation();
    EXPECT_FLOAT_EQ(std::fabs(c.expected_dir), formation_speed);
    EXPECT_EQ(c.expected_dir, formation_dir);
    EXPECT_DOUBLE_EQ(400.0 + c.expected_dir * 0.3, enemy(0).x);
    EXPECT_DOUBLE_EQ(418.0 + c.expected_dir * 0.3, enemy(1).x);
    EXPECT_EQ((H - 10) * T, enemy(0).z) << "no wall, no step forward";
  }
}

TEST_F(EnemyFormation, GridTurnsAtEitherLimitAndStepsForward) {
  // The enemy at the wall stops on it; those after it still move the old way
  // in this step; the whole grid comes 0.25 nearer.
  struct Case {
    float dir;
    double wall_x;  // the first enemy, about to reach the limit
    double limit;
  };
  const Case cases[] = {{0.1f, 46 * T - 0.01, 46 * T}, {-0.1f, 30 * T + 0.01, 30 * T}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << c.dir);
    formation_size = 3;
    enemies_alive = 3;
    formation_dir = c.dir;
    const double step = (c.dir > 0 ? 1 : -1) * (3.8f / 5.0f) * 0.3;
    const double middle = c.dir > 0 ? 40 * T : 35 * T;
    place_enemy(0, c.wall_x, -10.0, (H - 10) * T);
    place_enemy(1, middle, -10.0, (H - 9) * T - 0.1);
    place_enemy(2, GAME_PARK, GAME_PARK, GAME_PARK);  // a shot enemy stays parked
    Move_Formation();
    EXPECT_EQ(c.limit, enemy(0).x);
    EXPECT_DOUBLE_EQ(middle + step, enemy(1).x);
    EXPECT_EQ(-3.8f / 5.0f * (c.dir > 0 ? 1 : -1), formation_dir) << "turned";
    EXPECT_EQ((H - 10) * T + 0.25, enemy(0).z);
    EXPECT_DOUBLE_EQ((H - 9) * T - 0.1 + 0.25, enemy(1).z);
    EXPECT_EQ(GAME_PARK, enemy(2).z);
    EXPECT_EQ(91, enemy(1).row) << "listed in the row it stepped into";
    EXPECT_EQ(0, formation_landed);
    // The next step goes the other way, and with no wall meets no step forward.
    Move_Formation();
    EXPECT_DOUBLE_EQ(c.limit - step, enemy(0).x);
    EXPECT_EQ((H - 10) * T + 0.25, enemy(0).z);
  }
}

TEST_F(EnemyFormation, NoStepForwardWhileTheShipExplodesOrOnceStopped) {
  for (int which = 0; which < 2; which++) {
    SCOPED_TRACE(which ? "descent stopped" : "ship exploding");
    player_exploding = which == 0;
    descent_stopped = which == 1;
    formation_size = 1;
    enemies_alive = 1;
    formation_dir = 0.1f;
    place_enemy(0, 46 * T - 0.1);
    Move_Formation();
    EXPECT_EQ(46 * T, enemy(0).x);
    EXPECT_LT(formation_dir, 0.0f) << "the grid still turns";
    EXPECT_EQ((H - 10) * T, enemy(0).z);
  }
}

TEST_F(EnemyFormation, AGridPastTheBunkerRowLandsAndStepsNoFurther) {
  formation_size = 2;
  enemies_alive = 2;
  formation_dir = 0.1f;
  landed_hit_timer = 7.0f;
  place_enemy(0, 46 * T - 0.1, -10.0, (H - 5) * T - 0.2);  // 0.25 more passes the row
  place_enemy(1, 40 * T, -10.0, (H - 6) * T);
  Move_Formation();
  EXPECT_EQ(1, formation_landed);
  EXPECT_EQ(1, descent_stopped);
  EXPECT_EQ(0.0f, landed_hit_timer) << "the first hit comes in the next step";
  EXPECT_DOUBLE_EQ((H - 5) * T + 0.05, enemy(0).z);
  // Turning at the other wall no longer brings it nearer.
  place_enemy(0, 30 * T + 0.1, -10.0, enemy(0).z);
  Move_Formation();
  EXPECT_EQ(30 * T, enemy(0).x);
  EXPECT_GT(formation_dir, 0.0f);
  EXPECT_DOUBLE_EQ((H - 5) * T + 0.05, enemy(0).z);
}

TEST_F(EnemyFormation, AGridRightOnTheBunkerRowHasNotLanded) {
  formation_size = 1;
  enemies_alive = 1;
  place_enemy(0, 46 * T - 0.1, -10.0, (H - 5) * T - 0.25);
  Move_Formation();
  EXPECT_EQ((H - 5) * T, enemy(0).z);
  EXPECT_EQ(0, formation_landed);
  EXPECT_EQ(0, descent_stopped);
}

TEST_F(EnemyFormation, AFormationWithNoEnemiesMovesNothing) {
  // A level of blank rows: nothing to move, nothing lands, and the
  // mothership entry (0 here) is left where it is.
  formation_size = 0;
  enemies_alive = 0;
  Move_Formation();
  EXPECT_TRUE(object_is_free(enemies[0]));
  EXPECT_FLOAT_EQ(3.8f / 2.0f, formation_dir);
  EXPECT_EQ(0, formation_landed);
}

// ---- rings --------------------------------------------------------------------------

TEST_F(EnemyFormation, RingsTurnEachAtItsOwnSpeedToExactPositions) {
  level_type[1] = 2;
  formation_size = 4;
  enemies_alive = 5;
  for (int r = 0; r < 4; r++) {
    place_enemy(r, 0.0, -10.0, 0.0);
    objects[enemies[r]].parameters[P4] = 1000;
    objects[enemies[r]].parameters[P5] = (i16)r;
  }
  Move_Formation();
  // The speed is 3.79999995 in single precision and each ring's turn is the
  // float product truncated: 19 (5 x 3.8 rounds up to 19), -22, 45, -30.
  EXPECT_FLOAT_EQ(3.8f, formation_speed);
  EXPECT_FLOAT_EQ(0.02375f, ring_sway);
  struct Expect {
    i16 angle;
    float x, z;
  };
  const Expect expected[] = {{1019, 476.79425f, 1095.66956f},
                             {978, 471.28510f, 1095.0728f},
                             {1045, 466.73532f, 1094.0076f},
                             {970, 462.95532f, 1093.4132f}};
  for (int r = 0; r < 4; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(expected[r].angle, enemy(r).parameters[P4]);
    EXPECT_FLOAT_EQ(expected[r].x, (float)enemy(r).x);
    EXPECT_FLOAT_EQ(expected[r].z, (float)enemy(r).z);
    EXPECT_EQ((float)enemy(r).x, enemy(r).x) << "held as a float";
    EXPECT_EQ(-10.0, enemy(r).y);
    EXPECT_EQ(r, enemy(r).parameters[P5]);
  }
}

TEST_F(EnemyFormation, RingAnglesWrapAroundAndRingsTurnFasterWhenFewRemain) {
  level_type[1] = 2;
  struct Case {
    i16 ring, angle_before, angle_after;
  };
  // With 5 enemies alive the speed is 3.8: ring 2 turns by +45, ring 1 by -22.
  const Case cases[] = {{2, 6275, 40}, {2, 6235, 6280}, {1, 10, 6268}, {1, 22, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "ring " << c.ring << " angle " << c.angle_before);
    formation_size = 1;
    enemies_alive = 5;
    ring_sway = 0.0f;
    place_enemy(0, 0.0);
    objects[enemies[0]].parameters[P4] = c.angle_before;
    objects[enemies[0]].parameters[P5] = c.ring;
    Move_Formation();
    EXPECT_EQ(c.angle_after, enemy(0).parameters[P4]);
  }
  // Ring 0: 37 alive turn it by 3 a step, the last one by 38.
  const i32 alive[] = {37, 1};
  const i16 turn[] = {3, 38};
  for (int i = 0; i < 2; i++) {
    enemies_alive = alive[i];
    objects[enemies[0]].parameters[P4] = 100;
    objects[enemies[0]].parameters[P5] = 0;
    Move_Formation();
    EXPECT_EQ(100 + turn[i], enemy(0).parameters[P4]) << alive[i] << " alive";
  }
}

TEST_F(EnemyFormation, RingsSwayTogetherAndNeverStepForwardOrLand) {
  level_type[1] = 2;
  formation_size = 1;
  enemies_alive = 1;
  formation_dir = 0.1f;
  place_enemy(0, 0.0);
  objects[enemies[0]].parameters[P4] = 0;
  objects[enemies[0]].parameters[P5] = 3;
  float sway = 0.0f;
  for (int step = 0; step < 2000; step++) {
    Move_Formation();
    sway += (3.8f / 4.0f) / 20.0f;
    ASSERT_FLOAT_EQ(sway, ring_sway);
    const double a = enemy(0).parameters[P4] / 1000.0;
    // Whatever the sway, the enemy stays on its ring's ellipse about the
    // middle, shifted sideways by at most 15 units.
    ASSERT_NEAR((H - 9) * T + std::cos(a) * 2.5, enemy(0).z, 1e-3);
    ASSERT_NEAR(38 * T + std::sin(a) * 8 + 15 * std::sin(ring_sway), enemy(0).x, 1e-3);
  }
  EXPECT_EQ(0, formation_landed);
  EXPECT_EQ(0.1f, formation_dir) << "the grid's direction is not a ring's business";
}

// ---- difficulty -----------------------------------------------------------------------

TEST_F(EnemyDifficulty, WhenTheTimerRunsOutFireComesMoreOftenAndMoreSurelyWithinLimits) {
  struct Case {
    const char *name;
    float timer, interval, chance;
    float interval_after, chance_after;
  };
  const Case cases[] = {{"a raise", 0.2f, 15.0f, 85.0f, 15.0f / 1.1f, 85.0f * 1.1f},
                        {"the interval stops at 3, the chance at 100", 0.0f, 3.2f, 95.0f, 3.0f, 100.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    difficulty_timer = c.timer;
    fire_interval = c.interval;
    fire_chance = c.chance;
    Update_Difficulty();
    EXPECT_EQ(450.0f, difficulty_timer);
    EXPECT_EQ(c.interval_after, fire_interval);
    EXPECT_EQ(c.chance_after, fire_chance);
  }
}

TEST_F(EnemyDifficulty, EveryFourHundredFiftyUnitsOneRaise) {
  // No change before the timer runs out: 450 / 0.3 steps, and one more for
  // the single precision of the timer.
  difficulty_timer = 450.0f;
  fire_interval = 15.0f / 1.1f;
  int steps = 0;
  while (difficulty_timer != 450.0f || steps == 0) {
    Update_Difficulty();
    steps++;
    ASSERT_LT(steps, 2000);
    if (difficulty_timer != 450.0f) {
      ASSERT_EQ(15.0f / 1.1f, fire_interval);
    }
  }
  EXPECT_EQ(1501, steps);
  EXPECT_EQ(15.0f / 1.1f / 1.1f, fire_interval);
}

TEST_F(EnemyDifficulty, TheFactorIsOnePointOneInSinglePrecision) {
  // Ten raises from 1000 and 1: a factor of 1.1 in double precision would end
  // on 385.54333 and 2.5937426.
  fire_interval = 1000.0f;
  fire_chance = 1.0f;
  for (int i = 0; i < 10; i++) {
    difficulty_timer = 0.0f;
    Update_Difficulty();
  }
  EXPECT_EQ(385.54324f, fire_interval);
  EXPECT_EQ(2.5937428f, fire_chance);
  EXPECT_NE(385.54333f, fire_interval);
}

TEST_F(EnemyDifficulty, TheExplosionsDelayTheRaise) {
  // While the ship explodes the timer runs on below 0; the raise comes in the
  // first step after.
  difficulty_timer = 0.2f;
  fire_interval = 15.0f;
  fire_chance = 50.0f;
  player_exploding = 1;
  for (int i = 0; i < 10; i++) Update_Difficulty();
  EXPECT_NEAR(-2.8, difficulty_timer, 1e-5);
  EXPECT_EQ(15.0f, fire_interval);
  EXPECT_EQ(50.0f, fire_chance);
  player_exploding = 0;
  Update_Difficulty();
  EXPECT_EQ(450.0f, difficulty_timer);
  EXPECT_EQ(50.0f * 1.1f, fire_chance);
}

// ---- zoom keys ------------------------------------------------------------------------

TEST_F(EnemyCamera, ZoomKeysAndTheHorizonShift) {
  struct Case {
    u8 key;
    u8 value;
    i32 zoom_before, zoom_after, shift;
  };
  const Case cases[] = {
      {0, 0, 216, 216, -95},  // no key: the shift follows the zoom, truncated toward 0
      {KEY_EQUALS, 1, 216, 217, -95},  {KEY_PAD_PLUS, 1, 299, 300, -132}, {KEY_EQUALS, 1, 300, 300, -132},
      {KEY_MINUS, 1, 216, 215, -94},   {KEY_PAD_MINUS, 1, 1, 0, 0},       {KEY_MINUS, 1, 0, 0, 0},
      {KEY_EQUALS, 2, 216, 216, -95},  // only an entry at 1 counts
      {KEY_MINUS, 1, 25, 24, -10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << (int)c.key << " zoom " << c.zoom_before);
    std::fill(MAPA_TECLADO, MAPA_TECLADO + GAME_KEY_MAP_SIZE, 0);
    if (c.key) MAPA_TECLADO[c.key] = c.value;
    camera_zoom = c.zoom_before;
    Zoom_Keys();
    EXPECT_EQ(c.zoom_after, camera_zoom);
    EXPECT_EQ(c.shift, horizon_shift);
    EXPECT_EQ(14.0, camera_height);
  }
}

TEST_F(EnemyCamera, KeypadNineAndThreeRaiseAndLowerTheCamera) {
  MAPA_TECLADO[KEY_PAD_9] = 1;
  Zoom_Keys();
  Zoom_Keys();
  EXPECT_EQ(16.0, camera_height);
  MAPA_TECLADO[KEY_PAD_9] = 0;
  MAPA_TECLADO[KEY_PAD_3] = 1;
  Zoom_Keys();
  EXPECT_EQ(15.0, camera_height);
  MAPA_TECLADO[KEY_PAD_9] = 1;  // both at once cancel out
  Zoom_Keys();
  EXPECT_EQ(15.0, camera_height);
  EXPECT_EQ(216, camera_zoom);
}

// ---- camera ---------------------------------------------------------------------------

TEST_F(EnemyCamera, InPlayTheCameraFollowsTheShipAndNeverPassesIt) {
  struct Case {
    double camera_before;
    float ship;
    double camera_after;
  };
  const Case cases[] = {{400.0, 410.0f, 400.36}, {400.0, 400.25f, 400.25}, {410.0, 400.0f, 409.64},
                        {400.3, 400.0f, 400.0},  {400.0, 400.0f, 400.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera_before << " to " << c.ship);
    camera_x = c.camera_before;
    player_x = c.ship;
    Move_Camera();
    EXPECT_NEAR(c.camera_after, camera_x, 1e-9);
    EXPECT_EQ((double)c.ship, camera_aim_x);
    EXPECT_EQ(0, level_intro);
    EXPECT_EQ(0, level_outro);
  }
}

TEST_F(EnemyCamera, TheFlyInSlowsNearItsEndAndStartsPlayAndTheRecordedTables) {
  level_intro = 1;
  player_x = 100.0f;  // the intro ignores the ship
  rand_index = 17;
  demo_step = 9;
  Move_Camera();
  EXPECT_DOUBLE_EQ(24 * T + 0.27, camera_x);
  EXPECT_EQ(38 * T - 2.6, camera_aim_x);
  // Less than 10 units before the end the speed is (0.3 + 0.06 d) x dt.
  camera_x = 450.0;
  Move_Camera();
  EXPECT_NEAR(450.0 + (0.3 + 0.06 * (453.4 - 450.0)) * 0.3, camera_x, 1e-9);
  EXPECT_EQ(1, level_intro);
  EXPECT_EQ(17, rand_index);
  // A step that would pass the end stops on it and ends the intro.
  camera_x = 453.35;
  Move_Camera();
  EXPECT_EQ(38 * T - 2.6, camera_x);
  EXPECT_EQ(0, level_intro);
  EXPECT_EQ(0, rand_index);
  EXPECT_EQ(0, demo_step);
  // The whole fly-in from 24T ends: 576 steps at full speed, then the slow end.
  camera_x = 24 * T;
  level_intro = 1;
  int steps = 0;
  while (level_intro) {
    Move_Camera();
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_GT(steps, 576);
  EXPECT_LT(steps, 700);
  EXPECT_EQ(38 * T - 2.6, camera_x);
}

TEST_F(EnemyCamera, TheFlyOutGoesAtItsOwnSpeedToItsTarget) {
  level_outro = 1;
  camera_target = 58 * T;
  camera_x = 40 * T;
  player_x = 30 * T;
  Move_Camera();
  EXPECT_DOUBLE_EQ(40 * T + 0.27, camera_x) << "no slow-down in the fly-out";
  EXPECT_EQ(58 * T, camera_aim_x);
  EXPECT_EQ(1, level_outro);
  EXPECT_EQ(1, level);
}

TEST_F(EnemyCamera, MovingBackToAnAimBehindEndsNothing) {
  level_intro = 1;
  camera_target = 30 * T;
  camera_x = 30 * T + 0.05;
  Move_Camera();
  EXPECT_EQ(30 * T, camera_x);
  EXPECT_EQ(1, level_intro) << "only a flight to larger x ends the intro";
}

// ---- skip-level key --------------------------------------------------------------------

TEST_F(EnemyLevelEnd, TheSkipKeyStartsTheFlyOutOutsideAReplayBelowLevelFifty) {
  struct Case {
    u8 key;
    u8 playback;
    i32 level;
    u8 outro;
  };
  const Case cases[] = {{1, 0, 1, 1}, {1, 0, 49, 1}, {1, 0, 50, 0}, {1, 1, 1, 0}, {0, 0, 1, 0}, {2, 0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << (int)c.key << " replay " << (int)c.playback << " level " << c.level);
    MAPA_TECLADO[KEY_F5] = c.key;
    demo_playback = c.playback;
    level = c.level;
    level_outro = 0;
    camera_target = 38 * T - 2.6;
    Skip_Level_Key();
    EXPECT_EQ(c.outro, level_outro);
    EXPECT_EQ(c.outro ? 58 * T : 38 * T - 2.6, camera_target);
  }
}

// ---- level clear and lost life -----------------------------------------------------------

TEST_F(EnemyLevelEnd, ACleanedLevelWaitsSeventyFiveUnitsThenFliesOut) {
  enemies_alive = 0;
  int steps = 0;
  while (!level_outro) {
    Level_Clear_And_Life();
    ASSERT_LT(++steps, 400);
    if (steps == 1) {
      EXPECT_FLOAT_EQ(74.7f, clear_timer);
    }
    if (!level_outro) {
      EXPECT_TRUE(game_test_sounds().empty());
    }
  }
  EXPECT_EQ(251, steps);  // 75 / 0.3 in single precision leaves a little over
  EXPECT_EQ(std::vector<i32>{7}, game_test_sounds());
  EXPECT_EQ(58 * T, camera_target);
}

TEST_F(EnemyLevelEnd, ALevelWaitsForEveryEnemyBulletAndPowerUpAndForTheJumpToLand) {
  enemies_alive = 0;
  move_object(enemy_bullets[13], 400.0, -10.0, 900.0);  // a falling power-up
  for (int i = 0; i < 50; i++) Level_Clear_And_Life();
  EXPECT_EQ(9999.0f, clear_timer);
  park_object(enemy_bullets[13]);
  Level_Clear_And_Life();
  EXPECT_FLOAT_EQ(74.7f, clear_timer);
  // A ship in the air holds the fly-out back until it is down.
  clear_timer = 0.1f;
  jump_height = 0.5f;
  for (int i = 0; i < 3; i++) Level_Clear_And_Life();
  EXPECT_EQ(0, level_outro);
  EXPECT_LT(clear_timer, 0.0f);
  jump_height = 0.0f;
  Level_Clear_And_Life();
  EXPECT_EQ(1, level_outro);
  // Enemies still alive: no clear at all.
  level_outro = 0;
  clear_timer = 9999.0f;
  enemies_alive = 1;
  Level_Clear_And_Life();
  EXPECT_EQ(9999.0f, clear_timer);
  EXPECT_EQ(0, level_outro);
}

TEST_F(EnemyLevelEnd, TheLastBulletOfAnExplosionDelaysTheLostLifeInStepsOfFive) {
  player_exploding = 1;
  explosion_timer = 100.0f;
  enemies_alive = 0;  // the level does not end while the ship explodes
  int steps = 0;
  while (!life_lost) {
    Level_Clear_And_Life();
    ASSERT_LT(++steps, 400);
  }
  EXPECT_EQ(334, steps);
  EXPECT_EQ(0, level_outro);
  EXPECT_EQ(9999.0f, clear_timer);

  life_lost = 0;
  explosion_timer = 0.2f;
  move_object(enemy_bullets[19], 400.0, -10.0, 1100.0);
  Level_Clear_And_Life();
  EXPECT_EQ(5.0f, explosion_timer);
  EXPECT_EQ(0, life_lost);
  for (int i = 0; i < 17; i++) Level_Clear_And_Life();
  EXPECT_EQ(5.0f, explosion_timer) << "still in flight 5 units later";
  EXPECT_EQ(0, life_lost);
  park_object(enemy_bullets[19]);
  for (int i = 0; i < 16; i++) Level_Clear_And_Life();
  EXPECT_EQ(0, life_lost);
  Level_Clear_And_Life();
  EXPECT_EQ(1, life_lost);
  EXPECT_TRUE(game_test_sounds().empty());
}

}  // namespace
