// Enemy fire and the mothership during a replay, whose Demo_Rand numbers are
// prepared in Rand_Table: how many numbers each attempt draws, which enemy
// shoots, the bullet's kind, position and speed, and the mothership's
// timings, sides and sprites.
#include "test_logic_enemy.h"

namespace {

using EnemyFire = EnemyStep;
using EnemyMothership = EnemyStep;

// A formation of `size` entries of which only `alive` stand (the others parked).
void formation(int size, std::initializer_list<int> alive) {
  // Entry number size, just past the formation, is the mothership's, so a test that passes 10
  // finds her at enemies[10].
  formation_size = size;
  enemies_alive = (i32)alive.size();
  // Parks the whole table, not just the first size entries, so the mothership's entry and
  // leftovers of an earlier case are free too.
  for (int i = 0; i < GAME_ENEMY_COUNT; i++) park_object(enemies[i]);
  // The 0.7 gives x a fraction, so a test can tell a truncated position from an exact one: entry 1
  // stands at 372 + 18 + 0.7 = 390.7.
  for (int i : alive) move_object(enemies[i], 31 * 12.0 + 18.0 * i + 0.7, -10.0, (100 - 10) * 12.0 + i % 4);
}

int first_used_bullet() {
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
    if (!object_is_free(enemy_bullets[i])) return i;
  return -1;
}

// The draw is taken unsigned, modulo 100, and must be strictly below the chance: 184 gives 84 and
// fires at 85, 185 gives 85 and does not. A shot costs three numbers (chance, shooter, kind), a
// refusal only the first.
TEST_F(EnemyFire, OnlyADrawBelowTheChanceFires) {
  struct Case {
    i32 draw;
    float chance;
    bool fires;
  };
  const Case cases[] = {{85, 85.0f, false}, {84, 85.0f, true}, {185, 85.0f, false}, {184, 85.0f, true},
                        {0, 0.0f, false},   {99, 100.0f, true}, {-1, 100.0f, true},  // 0xFFFFFFFF mod 100 = 95
                        {-1, 95.0f, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "draw " << c.draw << " chance " << c.chance);
    formation(10, {2});
    // Without this the bullet of the previous firing case would still be found by
    // first_used_bullet.
    for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) park_object(enemy_bullets[i]);
    replay({c.draw, 2, 0});
    fire_chance = c.chance;
    fire_interval = 12.5f;
    // Less than the 0.3 that one call takes off, so this single call makes an attempt.
    fire_timer = 0.25f;
    Enemy_Fire();
    // The timer is reloaded whether or not the draw fires.
    EXPECT_EQ(12.5f, fire_timer);
    EXPECT_EQ(c.fires ? 3 : 1, rand_index);
    EXPECT_EQ(c.fires ? 0 : -1, first_used_bullet());
  }
}

TEST_F(EnemyFire, NoAttemptBeforeTheTimerRunsOutOrWhileTheShipExplodes) {
  formation(10, {2});
  replay({0, 2, 0});
  fire_timer = 0.31f;
  Enemy_Fire();
  EXPECT_EQ(0, rand_index);
  // One call takes off 0.3, and 0.01 is still left, so not even the chance is drawn.
  EXPECT_NEAR(0.01, fire_timer, 1e-6);
  player_exploding = 1;
  for (int i = 0; i < 5; i++) Enemy_Fire();
  EXPECT_EQ(0, rand_index);
  EXPECT_NEAR(-1.49, fire_timer, 1e-5) << "the timer runs on";
  player_exploding = 0;
  // The timer is already below zero, so the first call after the explosion fires. The reload sets
  // the full interval and does not carry over the 1.49 overdue.
  Enemy_Fire();
  EXPECT_EQ(3, rand_index);
  EXPECT_EQ(fire_interval, fire_timer);
  EXPECT_EQ(0, first_used_bullet());
}

TEST_F(EnemyFire, TheShooterIsTheFirstRandomPickThatStands) {
  formation(10, {2, 7});
  // Each number is reduced by its own range: 10 mod 100 is below the chance of 85, the picks 13
  // and 27 mod 10 are entries 3 and 7, and the last is taken modulo the kind string's length.
  replay({10, 4, 13, 27, 5});  // fire; enemies 4 and 3 are gone, 7 stands; kind string place 5
  fire_timer = 0.0f;
  move_object(enemy_bullets[0], 400.0, -10.0, 900.0);  // in flight: the next free entry fires
  Enemy_Fire();
  EXPECT_EQ(5, rand_index);
  const world_object &b = enemy_bullet(1);
  const world_object &s = enemy(7);
  EXPECT_EQ(s.x, b.x);
  EXPECT_EQ(s.y + 0.5, b.y);
  EXPECT_EQ(s.z + 0.5, b.z);
  EXPECT_EQ(3, b.parameters[P4]) << "'3' at place 5 of 0123334555";
  EXPECT_EQ(33, b.sprite);
  // The fraction is dropped before the multiplication: enemy 7 stands at 498.7, which gives 4980
  // and not 4987.
  EXPECT_EQ((i16)((i32)s.x * 10), b.parameters[P5]);
  EXPECT_EQ(38, b.parameters[P7]);
  for (int i = 2; i < GAME_ENEMY_BULLET_COUNT; i++) EXPECT_TRUE(object_is_free(enemy_bullets[i])) << i;
}

TEST_F(EnemyFire, AfterThirtyFailedPicksTheFirstStandingEnemyShoots) {
  formation(10, {5, 8});
  // 30 picks of enemy 0, then the kind.
  replay({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
  fire_timer = 0.0f;
  Enemy_Fire();
  // One number for the chance, 30 for the picks and one for the kind; the fallback to entry 5
  // draws nothing itself.
  EXPECT_EQ(32, rand_index);
  EXPECT_EQ(enemy(5).x, enemy_bullet(0).x);
  EXPECT_EQ(5, enemy_bullet(0).parameters[P4]) << "'5' at place 9";
  // A pick on the 30th draw still counts as random.
  replay({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0});
  park_object(enemy_bullets[0]);
  fire_timer = 0.0f;
  Enemy_Fire();
  // The chance, 29 picks and the kind make 31: the 8 is the 30th number drawn, counting the
  // chance.
  EXPECT_EQ(31, rand_index);
  EXPECT_EQ(enemy(8).x, enemy_bullet(0).x);
}

TEST_F(EnemyFire, WithoutAShooterEveryFreeBulletEntrySearchesAgain) {
  struct Case {
    int size;
    int free_entries;
    i32 draws;
  };
  // An empty formation of 4 entries draws 30 numbers for each free bullet
  // entry; a formation of none draws nothing past the fire chance.
  const Case cases[] = {{4, 20, 1 + 20 * 30}, {4, 2, 1 + 2 * 30}, {4, 0, 1}, {0, 20, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " free " << c.free_entries);
    formation(c.size, {});
    // The occupied entries come first and the last free_entries stay free, so the search has to
    // pass over the bullets in flight.
    for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
      if (i < GAME_ENEMY_BULLET_COUNT - c.free_entries)
        move_object(enemy_bullets[i], 400.0, -10.0, 900.0);
      else
        park_object(enemy_bullets[i]);
    // All zeros: the chance draw of 0 passes at 85, and each pick names entry 0, which is parked.
    replay({});
    fire_timer = 0.0f;
    Enemy_Fire();
    EXPECT_EQ(c.draws, rand_index);
    for (int i = GAME_ENEMY_BULLET_COUNT - c.free_entries; i < GAME_ENEMY_BULLET_COUNT; i++)
      EXPECT_TRUE(object_is_free(enemy_bullets[i])) << i;
  }
}

TEST_F(EnemyFire, EveryKindHasItsSpriteAndSpeed) {
  static char kinds[] = "012345";
  level_bullet_kinds[1] = kinds;
  const i16 sprite[] = {30, 31, 32, 33, 34, 35}, speed[] = {25, 25, 16, 38, 25, 16};
  for (int k = 0; k < 6; k++) {
    SCOPED_TRACE(k);
    formation(10, {1});
    park_object(enemy_bullets[0]);
    // A leftover value in the entry, which the shot must replace with 0.
    objects[enemy_bullets[0]].parameters[P6] = 77;
    // The first four of these values differ from what the shot should write, so a parameter left
    // as the sprite set it would show; only the last, 95, is to remain.
    game_test_define_sprite(sprite[k], 3, 2, {99, 98, 97, 96, 95});
    replay({0, 1, 6 * k + k});  // the kind's place, modulo the string's length
    fire_timer = 0.0f;
    Enemy_Fire();
    const world_object &b = enemy_bullet(0);
    EXPECT_EQ(sprite[k], b.sprite);
    EXPECT_EQ(3, b.height) << "the sprite is bound";
    EXPECT_EQ(k, b.parameters[P4]);
    EXPECT_EQ(3900, b.parameters[P5]) << "x 390.7 truncated, times 10";
    EXPECT_EQ(0, b.parameters[P6]);
    EXPECT_EQ(speed[k], b.parameters[P7]);
    EXPECT_EQ(95, b.parameters[P8]) << "the rest comes from the sprite";
    EXPECT_EQ(enemy(1).x, b.x);
  }
}

// A missing kind is noticed only after the shooter has been picked, so two numbers are used even
// for an empty or null string, and three when a character was drawn.
TEST_F(EnemyFire, AnEmptyOrBadKindStringPlacesNoBullet) {
  static char empty[] = "";
  static char bad[] = "0a/9";
  struct Case {
    char *kinds;
    i32 kind_draw;
    i32 draws;
  };
  // The empty string has no place to draw; a character outside 0..5 is drawn
  // as usual but is no kind.
  const Case cases[] = {{empty, 0, 2}, {bad, 1, 3}, {bad, 2, 3}, {bad, 3, 3}, {nullptr, 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "draw " << c.kind_draw);
    level_bullet_kinds[1] = c.kinds;
    formation(10, {1});
    park_object(enemy_bullets[0]);
    // A marker: the entry must be left untouched, not filled in and then parked again.
    objects[enemy_bullets[0]].sprite = 30;
    replay({0, 1, c.kind_draw});
    fire_timer = 0.0f;
    Enemy_Fire();
    EXPECT_EQ(c.draws, rand_index);
    EXPECT_TRUE(object_is_free(enemy_bullets[0]));
    EXPECT_EQ(30, enemy_bullet(0).sprite);
    // Unlike a failed search for a shooter, a bad kind ends the attempt and does not go on to the
    // next free entry.
    EXPECT_EQ(-1, first_used_bullet()) << "one attempt, at most one bullet";
  }
  // The good character of the same string still fires.
  level_bullet_kinds[1] = bad;
  // 4 modulo the length of 4 is place 0, the '0'. Enemy 1 and the free bullet entry are left from
  // the last case.
  replay({0, 1, 4});
  fire_timer = 0.0f;
  Enemy_Fire();
  EXPECT_EQ(0, first_used_bullet());
  EXPECT_EQ(0, enemy_bullet(0).parameters[P4]);
}

// ---- mothership ---------------------------------------------------------------------

TEST_F(EnemyMothership, ItStartsOnASideDrawnWithASpriteDrawn) {
  struct Case {
    i32 sprite_draw, side_draw;
    i16 sprite;
    double x;
    float speed;
  };
  const float speed = (float)(29 * 0.3 / 100);  // level 1: speed 29
  const Case cases[] = {{7, 0, 17, 24 * 12.0, speed},
                        {4, 1, 19, 50 * 12.0, -speed},
                        {10, 3, 15, 50 * 12.0, -speed},
                        {-1, -2, 15 + (i16)(0xFFFFFFFFu % 5), 24 * 12.0, speed}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "draws " << c.sprite_draw << ", " << c.side_draw);
    formation(10, {0, 1});
    motherships_left = 3;
    // Runs out within one call, which takes off 0.3.
    mothership_timer = 0.2f;
    game_test_sounds().clear();
    replay({c.sprite_draw, c.side_draw});
    Move_Mothership();
    const world_object &m = enemy(10);
    EXPECT_EQ(2, rand_index);
    EXPECT_EQ(std::vector<i32>{23}, game_test_sounds());
    EXPECT_EQ(2, motherships_left);
    EXPECT_EQ(350.0f, mothership_timer);
    EXPECT_EQ(c.speed, mothership_speed);
    EXPECT_EQ(c.sprite, m.sprite);
    EXPECT_EQ(c.x, m.x);
    EXPECT_EQ(-11.0, m.y);
    EXPECT_EQ(89 * 12.0, m.z);
    EXPECT_NE(89, m.row) << "listed in its row by the next step's move";
  }
}

TEST_F(EnemyMothership, NoneComesWhileTheShipExplodesWithoutEnemiesOrWhenThreeHaveCome) {
  struct Case {
    u8 exploding;
    int alive;
    i32 left;
  };
  const Case cases[] = {{1, 2, 3}, {0, 0, 3}, {0, 2, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.exploding << " " << c.alive << " " << c.left);
    formation(10, {});
    // Set by hand after formation() has zeroed it: the count decides here, although no entry
    // stands.
    enemies_alive = c.alive;
    player_exploding = c.exploding;
    motherships_left = c.left;
    mothership_timer = 0.1f;
    game_test_sounds().clear();
    replay({});
    for (int i = 0; i < 3; i++) Move_Mothership();
    EXPECT_TRUE(object_is_free(enemies[10]));
    EXPECT_EQ(0, rand_index);
    EXPECT_TRUE(game_test_sounds().empty());
    EXPECT_EQ(c.left, motherships_left);
    EXPECT_NEAR(0.1 - 0.9, mothership_timer, 1e-6) << "its timer runs on";
  }
}

TEST_F(EnemyMothership, ItFliesAcrossAndIsParkedBeyondEitherSide) {
  struct Case {
    double x;
    float speed;
    bool parked;
  };
  // The limits are the two starting places, 288 and 600. Starting on one and moving inward keeps
  // her flying, while 599.95 + 0.087 = 600.037 and 288.05 - 0.087 = 287.963 are beyond and park
  // her.
  const Case cases[] = {{24 * 12.0, 0.087f, false},
                        {50 * 12.0 - 0.05, 0.087f, true},
                        {50 * 12.0, -0.087f, false},
                        {24 * 12.0 + 0.05, -0.087f, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " by " << c.speed);
    formation(4, {0});
    move_object(enemies[4], c.x, -11.0, 89 * 12.0);
    mothership_speed = c.speed;
    mothership_timer = 100.0f;
    Move_Mothership();
    const world_object &m = enemy(4);
    if (c.parked) {
      EXPECT_EQ(GAME_PARK, m.x);
    } else {
      EXPECT_EQ(c.x + c.speed, m.x);
      // The flying move lists her in the row of her z, 1068 / 12 = 89.
      EXPECT_EQ(89, m.row);
    }
    EXPECT_EQ(100.0f, mothership_timer) << "no timer while it flies";
  }
}

TEST_F(EnemyMothership, ThreeComePerLevelAnIntervalApart) {
  formation(10, {0});
  motherships_left = 3;
  mothership_timer = 2.0f * level_ms_interval[1] / 3.0f;  // 233.3 for level 1
  // With zeros each of the three starts on the left, so all crossings have the same length.
  replay({});
  std::vector<int> starts, ends;
  bool flying = false;
  // The third one leaves at step 778 + 3 * 3587 + 2 * 1167 = 13873, so enough steps remain for a
  // fourth to show up if the count did not stop it.
  for (int step = 1; step <= 20000; step++) {
    Move_Mothership();
    // Her entry changing between free and used marks the steps of arrival and departure.
    bool now = !object_is_free(enemies[10]);
    if (now && !flying) starts.push_back(step);
    if (!now && flying) ends.push_back(step);
    flying = now;
  }
  // Asserted, because the checks below index the first three elements.
  ASSERT_EQ(3u, starts.size());
  ASSERT_EQ(3u, ends.size());
  EXPECT_EQ(778, starts[0]);  // 233.3 / 0.3
  // 3586 moves cover 311.98 units and the 3587th passes 312; the step that places her does not
  // move her.
  for (int i = 0; i < 3; i++) EXPECT_EQ(3587, ends[i] - starts[i]) << "312 units at 0.087 a step";
  // The timer stands still during a flight, so the wait counts from her departure: 350 / 0.3 =
  // 1166.7, rounded up to whole steps.
  for (int i = 1; i < 3; i++) EXPECT_EQ(1167, starts[i] - ends[i - 1]) << "350 units after the last one left";
  EXPECT_EQ(0, motherships_left);
  EXPECT_EQ(6, rand_index);
  EXPECT_EQ((std::vector<i32>{23, 23, 23}), game_test_sounds());
}

}  // namespace
