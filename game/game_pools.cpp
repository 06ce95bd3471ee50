// The pools of world objects that stand for the game's entities: the ship,
// the bullets, the enemies and the mothership, the power-ups and the
// particles. Every object is created once with its pool's sprite and parked
// far away when free; an entity takes the first free entry of its pool.
#include "game.h"
#include "world_map.h"

bool object_is_free(i16 object) { return objects[object].x == GAME_PARK; }

void park_object(i16 object) { move_object(object, GAME_PARK, GAME_PARK, GAME_PARK); }

int first_free_entry(const i16 *pool, int count) {
  for (int i = 0; i < count; i++)
    if (object_is_free(pool[i])) return i;
  return -1;
}

void set_object_sprite(i16 object, i16 sprite) {
  objects[object].sprite = sprite;
  bind_object_sprite(object);
}

namespace {
void create_pool(i16 *pool, int count, i32 sprite) {
  for (int i = 0; i < count; i++) pool[i] = create_object(sprite, GAME_PARK, GAME_PARK, GAME_PARK);
}
}  // namespace

void Create_Object_Pools(void) {
  create_pool(player_ship, GAME_SHIP_COUNT, 1);
  create_pool(player_bullets, GAME_PLAYER_BULLET_COUNT, 20);
  create_pool(enemies, GAME_ENEMY_COUNT, 1);
  create_pool(enemy_bullets, GAME_ENEMY_BULLET_COUNT, 30);
  create_pool(particles, GAME_PARTICLE_COUNT, 80);
}
