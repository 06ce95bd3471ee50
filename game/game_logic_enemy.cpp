// The second half of the logic step: the formation (a grid that marches and
// steps forward, or four turning rings), the rising difficulty, the enemy
// fire, the end of a cleared level and of the ship's explosion, the
// mothership, the zoom keys and the camera with the level's fly-in and
// fly-out. Every random decision is drawn through Demo_Rand, in a fixed order
// and number, so that a recorded game replays exactly.
#include <cmath>
#include <cstring>

#include "game.h"
#include "world_map.h"

namespace {

// The enemy bullet kinds 0..5: their sprites and speeds (p7).
const i16 bullet_kind_sprite[6] = {30, 31, 32, 33, 34, 35};
const i16 bullet_kind_speed[6] = {25, 25, 16, 38, 25, 16};

// The number of times the fire seeks a live shooter at random before it takes
// the first one in the formation.
const int shooter_draws = 30;

double cell() { return (double)cell_size; }

// The entry of the level tables the level plays by. A recorded game's file
// may name a level that has no entry; its start placed the formation of the
// defaults in entry 0, and the step keeps to the same entry.
int level_tables_entry() { return level >= 0 && level < GAME_LEVEL_COUNT ? (int)level : 0; }

bool enemy_bullet_in_use() {
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
    if (!object_is_free(enemy_bullets[i])) return true;
  return false;
}

// Moves an enemy to where its object already says it is (after its position
// was changed in place), so that the cell lists follow.
void replace_object(i16 n) {
  const world_object &o = objects[n];
  move_object(n, o.x, o.y, o.z);
}

void move_grid() {
  formation_speed = level_speed[level_tables_entry()] / (float)(enemies_alive + 2);
  formation_dir = formation_dir > 0.0f ? formation_speed : -formation_speed;
  float new_dir = formation_dir;
  for (int i = 0; i < formation_size; i++) {
    i16 e = enemies[i];
    if (object_is_free(e)) continue;
    const world_object &o = objects[e];
    double x = o.x + formation_dir * logic_dt;
    // The enemies after the one that met the wall still move the old way in
    // this step, so the grid keeps its shape.
    if (formation_dir > 0.0f && x >= right_limit) {
      x = right_limit;
      new_dir = -formation_dir;
    } else if (formation_dir <= 0.0f && x <= left_limit) {
      x = left_limit;
      new_dir = -formation_dir;
    }
    move_object(e, x, o.y, o.z);
  }
  if (new_dir != formation_dir && !player_exploding && !descent_stopped) {
    double bunker_line = (double)(map_depth - 5) * cell();
    for (int i = 0; i < formation_size; i++) {
      i16 e = enemies[i];
      if (object_is_free(e)) continue;
      objects[e].z += 0.25;
      if (objects[e].z > bunker_line) {
        formation_landed = 1;
        landed_hit_timer = 0.0f;
      }
    }
  }
  if (formation_landed) descent_stopped = 1;
  for (int i = 0; i < GAME_ENEMY_COUNT; i++)
    if (!object_is_free(enemies[i])) replace_object(enemies[i]);
  formation_dir = new_dir;
}

void move_rings() {
  formation_speed = level_speed[level_tables_entry()] / (float)(enemies_alive + 3);
  ring_sway += formation_speed / 20.0f;
  float sway = (float)(15.0 * std::sin((double)ring_sway));
  formation_speed *= 8.0f;
  double centre_z = (double)(map_depth - 9) * cell();
  double centre_x = 38.0 * cell();
  for (int i = 0; i < formation_size; i++) {
    i16 e = enemies[i];
    if (object_is_free(e)) continue;
    world_object &o = objects[e];
    i16 r = o.parameters[P5];
    if (r < 0 || r >= GAME_RING_COUNT) continue;  // not a ring enemy: its ring tables do not exist
    i32 angle = o.parameters[P4] + (i32)(ring_step[r] * formation_speed);
    if (angle > 6280) angle -= 6280;
    if (angle < 0) angle += 6280;
    o.parameters[P4] = (i16)angle;
    float a = (float)(angle / 1000.0);
    float z = (float)(centre_z + std::cos((double)a) * ring_z_radius[r]);
    float x = (float)(centre_x + std::sin((double)a) * ring_x_radius[r]);
    x = x + sway;
    move_object(e, x, o.y, z);
  }
}

// The attempt's shooter: up to 30 random picks, then the first live one; -1
// when the formation has none.
int seek_shooter() {
  if (formation_size <= 0) return -1;
  for (int d = 0; d < shooter_draws; d++) {
    u32 k = (u32)Demo_Rand() % (u32)formation_size;
    if (!object_is_free(enemies[k])) return (int)k;
  }
  for (int i = 0; i < formation_size; i++)
    if (!object_is_free(enemies[i])) return i;
  return -1;
}

void fire_from(int shooter, i16 bullet) {
  const char *kinds = level_bullet_kinds[level_tables_entry()];
  u32 n = kinds ? (u32)std::strlen(kinds) : 0;
  // An empty kind string has nothing to pick from, and a character that is not
  // a kind has no sprite or speed: either way no bullet leaves this time.
  if (n == 0) return;
  int kind = (int)(unsigned char)kinds[(u32)Demo_Rand() % n] - '0';
  if (kind < 0 || kind > 5) return;
  const world_object &s = objects[enemies[shooter]];
  double x = s.x, y = s.y + 0.5, z = s.z + 0.5;
  set_object_sprite(bullet, bullet_kind_sprite[kind]);
  world_object &b = objects[bullet];
  b.x = x;
  b.y = y;
  b.z = z;
  b.parameters[P4] = (i16)kind;
  b.parameters[P5] = (i16)((i32)x * 10);
  b.parameters[P6] = 0;
  b.parameters[P7] = bullet_kind_speed[kind];
}

void end_intro() {
  // Play starts here, and so do the recorded tables of a replay.
  rand_index = 0;
  demo_step = 0;
  level_intro = 0;
}

void end_outro() {
  level_outro = 0;
  // After the last defined level the default level follows, again and again,
  // each round worth double points. Compared before the increment, so that a
  // replay's level number read from its file cannot overflow.
  if (level >= level_count - 1) {
    game_round += 1;
    level = level_count;
  } else {
    level += 1;
  }
  keep_ship_velocity = 1;
  Start_Level();
}

}  // namespace

void Skip_Level_Key(void) {
  if (MAPA_TECLADO[KEY_F5] == 1 && !demo_playback && level < 50) {
    level_outro = 1;
    camera_target = 58.0 * cell();
  }
}

void Landed_Formation_Hits(void) {
  if (!formation_landed) return;
  landed_hit_timer -= logic_dt;
  if (landed_hit_timer > 0.0f) return;
  landed_hit_timer = 2.0f;
  double z = (double)(map_depth - 5) * cell() + cell() / 2.0;
  for (int i = 0; i < 4; i++) Hit_Bunker(0, (32.0 + 4.0 * i) * cell(), -10.0, z);
}

void Move_Formation(void) {
  const int entry = level_tables_entry();
  if (level_type[entry] == 1)
    move_grid();
  else if (level_type[entry] == 2)
    move_rings();
}

void Update_Difficulty(void) {
  difficulty_timer -= logic_dt;
  if (difficulty_timer > 0.0f || player_exploding) return;
  difficulty_timer = 450.0f;
  fire_interval = fire_interval / 1.1f;
  if (fire_interval < 3.0f) fire_interval = 3.0f;
  fire_chance = fire_chance * 1.1f;
  if (fire_chance > 100.0f) fire_chance = 100.0f;
}

void Enemy_Fire(void) {
  fire_timer -= logic_dt;
  if (fire_timer > 0.0f || player_exploding) return;
  fire_timer = fire_interval;
  u32 r = (u32)Demo_Rand() % 100u;
  if (!((float)r < fire_chance)) return;
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) {
    i16 bullet = enemy_bullets[i];
    if (!object_is_free(bullet)) continue;
    int shooter = seek_shooter();
    if (shooter < 0) continue;
    fire_from(shooter, bullet);
    return;
  }
}

void Level_Clear_And_Life(void) {
  if (!player_exploding) {
    if (enemies_alive != 0 || enemy_bullet_in_use()) return;
    if (clear_timer == 9999.0f) clear_timer = 75.0f;
    clear_timer -= logic_dt;
    if (clear_timer <= 0.0f && jump_height == 0.0f) {
      engine_play_sound(7);
      level_outro = 1;
      camera_target = 58.0 * cell();
    }
    return;
  }
  explosion_timer -= logic_dt;
  if (explosion_timer > 0.0f) return;
  // The ship's life is taken only once the last enemy bullet has gone.
  if (enemy_bullet_in_use())
    explosion_timer = 5.0f;
  else
    life_lost = 1;
}

void Move_Mothership(void) {
  if (formation_size < 0 || formation_size >= GAME_ENEMY_COUNT) return;
  i16 m = enemies[formation_size];
  if (object_is_free(m)) {
    mothership_timer -= logic_dt;
    if (mothership_timer > 0.0f || player_exploding || enemies_alive <= 0 || motherships_left <= 0) return;
    engine_play_sound(23);
    motherships_left -= 1;
    const int entry = level_tables_entry();
    mothership_timer = level_ms_interval[entry];
    mothership_speed = (float)(level_ms_speed[entry] * logic_dt / 100.0);
    set_object_sprite(m, (i16)(15 + (u32)Demo_Rand() % 5u));
    double x = 24.0 * cell();
    if (Demo_Rand() & 1) {
      x = 50.0 * cell();
      mothership_speed = -mothership_speed;
    }
    // Written in place: the next step's move lists it in its cells.
    world_object &o = objects[m];
    o.x = x;
    o.y = -11.0;
    o.z = (double)(map_depth - 11) * cell();
    return;
  }
  world_object &o = objects[m];
  double x = o.x + mothership_speed;
  if (x < 24.0 * cell() || x > 50.0 * cell()) x = GAME_PARK;
  move_object(m, x, o.y, o.z);
}

void Zoom_Keys(void) {
  if (MAPA_TECLADO[KEY_EQUALS] == 1 || MAPA_TECLADO[KEY_PAD_PLUS] == 1)
    if (camera_zoom < 300) camera_zoom += 1;
  if (MAPA_TECLADO[KEY_MINUS] == 1 || MAPA_TECLADO[KEY_PAD_MINUS] == 1)
    if (camera_zoom > 0) camera_zoom -= 1;
  if (MAPA_TECLADO[KEY_PAD_9] == 1) camera_height += 1.0;
  if (MAPA_TECLADO[KEY_PAD_3] == 1) camera_height -= 1.0;
  horizon_shift = -22 * camera_zoom / 50;
}

void Move_Camera(void) {
  double aim = player_x;
  double speed = 1.2 * logic_dt;
  if (level_intro || level_outro) {
    aim = camera_target;
    speed = 0.9 * logic_dt;
    if (level_intro) {
      double d = camera_target - camera_x;
      if (d < 10.0) speed = (0.3 + 0.06 * d) * logic_dt;  // the fly-in slows down near its end
    }
  }
  camera_aim_x = aim;
  if (camera_x <= aim) {
    if (camera_x + speed < aim) {
      camera_x += speed;
      return;
    }
    // The camera stops on the aim before a fly-out's end starts the next
    // level, whose start puts it back where the next fly-in begins.
    camera_x = aim;
    if (level_intro)
      end_intro();
    else if (level_outro)
      end_outro();
    return;
  }
  camera_x -= speed;
  if (camera_x < aim) camera_x = aim;
}
