// The object pools: created once in a fixed order with their sprites, parked
// when free, and taken first-free in index order.
#include "support_game.h"
#include "world_map.h"

namespace {

using GamePools = GameTest;

// The expected number runs on from one pool to the next, so the rows of the table must stand in
// creation order. Resizing or moving a pool shifts the number of every entry behind it.
TEST_F(GamePools, EveryPoolIsCreatedParkedWithItsSprite) {
  struct Pool {
    const i16 *entries;
    int count;
    i16 sprite;
  };
  const Pool pools[] = {{player_ship, GAME_SHIP_COUNT, 1},
                        {player_bullets, GAME_PLAYER_BULLET_COUNT, 20},
                        {enemies, GAME_ENEMY_COUNT, 1},
                        {enemy_bullets, GAME_ENEMY_BULLET_COUNT, 30},
                        {particles, GAME_PARTICLE_COUNT, 80}};
  i16 expected = 1;  // objects are numbered from 1 in creation order
  for (const Pool &pool : pools)
    for (int i = 0; i < pool.count; i++, expected++) {
      EXPECT_EQ(expected, pool.entries[i]);
      const world_object &o = objects[pool.entries[i]];
      EXPECT_EQ(pool.sprite, o.sprite);
      EXPECT_EQ(GAME_PARK, o.x);
      EXPECT_EQ(GAME_PARK, o.y);
      EXPECT_EQ(GAME_PARK, o.z);
      EXPECT_TRUE(object_is_free(pool.entries[i]));
    }
  // The running number ends one past the last entry, so this also shows that no object was counted
  // beyond the pools in the table.
  EXPECT_EQ(expected - 1, object_count);
}

TEST_F(GamePools, OnlyXTellsAFreeEntryAndTheFirstFreeIsTaken) {
  EXPECT_EQ(0, first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT));
  // Only x leaves the parking place, which is enough to take entry 0.
  move_object(player_bullets[0], 10.0, GAME_PARK, GAME_PARK);
  move_object(player_bullets[1], 20.0, -10.0, 50.0);
  EXPECT_FALSE(object_is_free(player_bullets[0]));
  // The result is an index into the pool, not an object number: 0 and 1 are taken, so 2 comes
  // next.
  EXPECT_EQ(2, first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT));
  objects[player_bullets[2]].y = 1.0;  // a parked x alone makes an entry free
  EXPECT_EQ(2, first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT));
  park_object(player_bullets[0]);
  EXPECT_EQ(0, first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT));
  for (int i = 0; i < GAME_PLAYER_BULLET_COUNT; i++) move_object(player_bullets[i], 30.0, -10.0, 40.0);
  // A full pool gives -1, so a caller must test the result before using it as an index.
  EXPECT_EQ(-1, first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT));
}

TEST_F(GamePools, ASpriteSetOnAnObjectBringsItsDefinition) {
  // The first of the four values is read back from P4 and the last from P7.
  game_test_define_sprite(36, 3, 5, {10, 0, 0, 25});
  set_object_sprite(enemy_bullets[4], 36);
  const world_object &o = objects[enemy_bullets[4]];
  EXPECT_EQ(36, o.sprite);
  EXPECT_EQ(3, o.height);
  EXPECT_EQ(5, o.width);
  EXPECT_EQ(10, o.parameters[P4]);
  EXPECT_EQ(25, o.parameters[P7]);
}

}  // namespace
