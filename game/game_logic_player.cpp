// The logic step: one fixed step of play. Its frame calls the stages in a
// fixed order; this file holds the stages of the ship, the weapons, the jump,
// extra lives, both kinds of bullets, the power-ups, the bunkers, the
// particles and the depth lighting. The formation, the enemy fire, the level
// end, the mothership and the camera are the stages of game_logic_enemy.cpp.
//
// Everything that changes the course of play draws Demo_Rand, in a fixed order
// and number, so that a recorded game replays exactly; particles draw the run-time
// generator (plat_rand), which is never recorded.
#include <cmath>

#include "game.h"
#include "win_crt.h"
#include "world_anim.h"
#include "world_map.h"

namespace {

constexpr int kBunkerRowFromEnd = 5;    // the bunkers stand on row H - 5
constexpr int kBunkerFirstColumn = 31;  // columns 31..44: four bunkers and three gaps
constexpr int kBunkerLastColumn = 44;
constexpr int kBunkerHitPoints = 8;
constexpr i32 kNoExtraLife = 99999999;
constexpr int kExtraLifeSearch = 10;     // the last threshold of the table is never searched

// The movement byte of the step (the recorded or replayed input).
bool move_bit(u8 bit) { return (movement_byte & bit) != 0; }

// A cell of the grid, or null outside it (a bullet may drift past the edges).
world_cell *grid_cell(i32 row, i32 column) {
  if (row < 0 || row >= map_depth || column < 0 || column >= map_width) return nullptr;
  return &world[row * map_width + column];
}

// The cell under a position, or null when the position names no cell.
world_cell *cell_under(double x, double z) {
  double row = z / cell_size;
  double column = x / cell_size;
  if (!(row > -1.0 && row < map_depth && column > -1.0 && column < map_width)) return nullptr;
  return grid_cell((i32)row, (i32)column);
}

// A bunker stands in a cell whose first top-face corner is above -10.
bool bunker_cell(double x, double z) {
  world_cell *cell = cell_under(x, z);
  return cell && cell->top[0] > -10;
}

void set_cell(world_cell *cell, i16 tile, i16 top) {
  if (!cell) return;
  cell->tile = tile;
  for (int k = 0; k < 4; k++) cell->top[k] = top;
}

world_object &obj(i16 object) { return objects[object]; }

i16 pget(i16 object, int p) { return objects[object].parameters[p]; }

void pset(i16 object, int p, int value) { objects[object].parameters[p] = (i16)value; }

// Points are doubled from the second round of levels on.
i32 round_points(i32 points) { return game_round != 0 ? 2 * points : points; }

bool in_play_frame() { return !level_intro && !level_outro; }

// ---- Stages ---------------------------------------------------------------------------

// Stage 1: the tile world's own animations run three times as fast as play.
void stage_world_animation(double dt) {
  animate_bitmaps(3 * dt);
  move_moving_cells(3 * dt);
  move_animated_objects(3 * dt);
}

// Stage 3: the ground is empty but for the row of four bunkers and their gaps.
void stage_rebuild_ground() {
  if (!bunker_rebuild) return;
  bunker_rebuild = 0;
  for (i32 row = 0; row < map_depth; row++)
    for (i32 column = 0; column < map_width; column++) {
      world_cell *cell = grid_cell(row, column);
      cell->tile = 0;
      for (int k = 0; k < 4; k++) {
        cell->top[k] = -11;
        cell->bottom[k] = -11;
      }
      cell->light_a = 0;
      cell->light_b = 15;
    }
  i32 row = map_depth - kBunkerRowFromEnd;
  for (i32 column = kBunkerFirstColumn; column <= kBunkerLastColumn; column++) {
    i32 p = (column - kBunkerFirstColumn) / 2;
    bool odd_column = (column & 1) != 0;
    if (p % 2 == 0)
      set_cell(grid_cell(row, column), odd_column ? 3 : 8, -6);
    else
      set_cell(grid_cell(row, column), odd_column ? 1 : 6, -10);
  }
}

// Stage 4: the pause key toggles the halt (the flow counts the debounce down).
void stage_pause_key() {
  if (MAPA_TECLADO[KEY_P] == 1 && ui_debounce == 0 && !demo_playback) {
    game_halted = game_halted ? 0 : 1;
    ui_debounce = 150;
  }
}

// Stage 5: a recording starts during a level's fly-in.
void stage_start_recording() {
  if (level_intro && !demo_playback && MAPA_TECLADO[KEY_S] == 1) {
    demo_recording = 1;
    rand_index = 0;
    demo_step = 0;
  }
}

bool movement_step_recorded() {
  return Player_Movement_Table && demo_step >= 0 && demo_step < GAME_MOVEMENT_TABLE_SIZE;
}

// Stage 8: the step's input, taken from the recording or from the key map
// (and then written into the table, recorded or not). Returns whether fire is
// pressed.
bool stage_input(double dt) {
  // A step number outside the table names no byte: a replay reads none there
  // and the keys' byte is kept for this step only.
  bool recorded = movement_step_recorded();
  if (demo_playback)
    movement_byte = recorded ? Player_Movement_Table[demo_step] : 0;
  else
    movement_byte = 0;

  bool fire;
  if (demo_playback) {
    fire = move_bit(MOVE_FIRE);
  } else {
    fire = !player_exploding && MAPA_TECLADO[KEY_SPACE] == 1;
    if (fire) movement_byte |= MOVE_FIRE;
  }

  fire_cooldown -= dt;
  if (fire_cooldown < 0) fire_cooldown = 0;

  if (score > score_snapshot && !demo_playback) {
    if (score >= next_extra_life) {
      engine_play_sound(21);
      extra_life_message_timer = 80.0;
      lives += 1;
    }
  } else {
    next_extra_life = kNoExtraLife;
    for (int i = 0; i < kExtraLifeSearch; i++)
      if (extra_life_table[i] > score) {
        next_extra_life = extra_life_table[i];
        break;
      }
  }
  score_snapshot = score;

  if (MAPA_TECLADO[KEY_F6] == 1 && fire_cooldown == 0) {
    weapon += 1;
    fire_cooldown = 40;
    weapon_shots = 100;
    if (weapon > 4) weapon = 0;
  }

  if (!demo_playback && !player_exploding) {
    static const struct {
      u8 key;
      u8 bit;
    } keys[] = {{KEY_UP, MOVE_UP},
                {KEY_DOWN, MOVE_DOWN},
                {KEY_LEFT, MOVE_LEFT},
                {KEY_RIGHT, MOVE_RIGHT},
                {KEY_ENTER, MOVE_JUMP}};
    for (const auto &k : keys)
      if (MAPA_TECLADO[k.key] != 0) movement_byte |= k.bit;
  }
  if (!demo_playback && recorded) Player_Movement_Table[demo_step] = movement_byte;
  return fire;
}

// Stage 9: the jump, half a sine of 7 units over about 210 steps.
void stage_jump(double dt) {
  if (move_bit(MOVE_JUMP) && !jumping && (jumps_left > 0 || demo_playback)) {
    jumps_left -= 1;
    jump_phase = 0;
    jumping = 1;
    engine_play_sound(22);
  }
  if (jumping && !player_exploding) {
    jump_phase += dt / 20;
    if (jump_phase >= 3.14) jumping = 0;  // this step still uses the phase
    jump_height = (float)(7 * sin((double)jump_phase));
  } else {
    jump_height = 0;
  }
}

// Stage 10: a shot of the current weapon.
void stage_fire(bool fire) {
  float reload = weapon == 4 ? 35 : 18;
  float cap = weapon == 4 ? 20 : 7;
  if (!fire) {
    // Releasing fire shortens the wait, so tapping fires faster than holding.
    if (fire_cooldown > cap) fire_cooldown = cap;
    return;
  }
  if (fire_cooldown != 0 || jumping) return;
  fire_cooldown = reload;
  int count = weapon == 1 ? 2 : weapon == 3 ? 3 : 1;
  float start_x = weapon == 1 ? player_x - 1 : player_x;
  bool placed = false;
  for (int i = 0; i < count; i++) {
    int entry = first_free_entry(player_bullets, GAME_PLAYER_BULLET_COUNT);
    if (entry >= 0) {
      i16 b = player_bullets[entry];
      set_object_sprite(b, (i16)(20 + weapon));
      move_object(b, start_x, player_y + 0.5, player_z - 0.5);
      pset(b, P11, 100);
      if (weapon == 3) pset(b, P4, (i16)(10 + i));
      if (weapon == 4) {
        pset(b, P4, 5);
        pset(b, P5, 70);
        pset(b, P6, 0);
        pset(b, P11, 60);
      }
      if (weapon == 2) {
        pset(b, P4, 50);
        pset(b, P11, 75);
      }
      placed = true;
    }
    if (weapon == 1) start_x += 2.0;
  }
  if (!placed) return;
  engine_play_sound(weapon + 1);
  if (weapon > 0) {
    weapon_shots -= 1;
    if (weapon_shots <= 0) weapon = 0;
  }
}

float clamp_velocity(float v) { return v < -9 ? -9 : v > 9 ? 9 : v; }

// Stage 11: the ship accelerates with the keys, drifts back to rest and stays
// between the limits.
void stage_ship_movement(double dt) {
  if (move_bit(MOVE_LEFT)) ship_velocity -= 2 * dt;
  if (move_bit(MOVE_RIGHT)) ship_velocity += 2 * dt;
  if (ship_velocity > 0) {
    ship_velocity -= dt;
    if (ship_velocity < 0) ship_velocity = 0;
  } else if (ship_velocity < 0) {
    ship_velocity += dt;
    if (ship_velocity > 0) ship_velocity = 0;
  }
  ship_velocity = clamp_velocity(ship_velocity);
  player_x += ship_velocity * dt / 15;
  if (player_x < left_limit) player_x = left_limit;
  if (player_x > right_limit) player_x = right_limit;
}

// A free entry of the enemy bullets becomes a falling object: a wreck or a
// power-up. Returns the object, or -1 when no entry is free.
i16 new_faller(i16 sprite, double x, double y, double z, i16 kind) {
  int entry = first_free_entry(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
  if (entry < 0) return -1;
  i16 b = enemy_bullets[entry];
  set_object_sprite(b, sprite);
  move_object(b, x, y, z);
  pset(b, P4, kind);
  pset(b, P7, kind == 20 ? 45 : 25);
  pset(b, P5, 85);
  return b;
}

// A player bullet meets an enemy: the enemy is destroyed. Returns whether the
// bullet goes on.
bool shoot_enemy(int index, i16 bullet) {
  i16 e = enemies[index];
  const world_object &o = obj(e);
  if (o.sprite == 40) new_faller(39, o.x, o.y, o.z, 20);
  int r1 = plat_rand(), r2 = plat_rand(), r3 = plat_rand(), r4 = plat_rand();
  Spawn_Particle(r1 % 5, r2 % 2 + 2, r3 % 7 + 12, r4 % 10 + 6, o.x, o.y, o.z, 0);
  if (index < formation_size) {
    i32 points;
    if (o.sprite == 40) {
      engine_play_sound(20);
      points = 200;
    } else {
      engine_play_sound(14);
      points = o.sprite < 50 ? 100 : 150;
    }
    score += round_points(points);
    enemies_alive -= 1;
  } else if (index == formation_size) {
    score += round_points(1000);
    engine_play_sound(18);
    // The kind of power-up is drawn only when it can be placed.
    if (first_free_entry(enemy_bullets, GAME_ENEMY_BULLET_COUNT) >= 0) {
      i16 sprite = (i16)(73 + 2 * (Demo_Rand() & 3));
      new_faller(sprite, o.x, -10.0, o.z, (i16)((sprite - 71) / 2 + 50));
    }
  }
  bool goes_on = pget(bullet, P4) == 5;
  park_object(e);
  return goes_on;
}

// A player bullet meets an enemy bullet that can be shot. Returns whether the
// player bullet goes on.
bool shoot_enemy_bullet(int entry, i16 bullet) {
  i16 b = enemy_bullets[entry];
  const world_object &o = obj(b);
  engine_play_sound(15);
  int r1 = plat_rand();
  int r2 = plat_rand();
  Spawn_Particle(r2 % 5, 2, 4, r1 % 4 + 3, o.x, o.y, o.z, 0);
  score += round_points(10);
  bool goes_on = pget(bullet, P4) == 5;
  if (pget(b, P4) == 5)
    Split_Bullet(entry, 1);
  else
    park_object(b);
  return goes_on;
}

// Stage 13: the player's bullets fly, smoke, hit bunkers, enemies and enemy
// bullets, and the outbound kind turns back toward the ship.
void stage_player_bullets(double dt) {
  const double T = cell_size, H = map_depth;
  for (int i = 0; i < GAME_PLAYER_BULLET_COUNT; i++) {
    i16 b = player_bullets[i];
    if (object_is_free(b)) continue;
    world_object &o = obj(b);
    double x = o.x, y = o.y, z = o.z;
    i16 kind = pget(b, P4);

    double flight = pget(b, P11) * dt / 100;
    z += kind == 51 ? flight : -flight;
    if (kind == 10) x -= dt * 0.5;
    if (kind == 12) x += dt * 0.5;

    if (kind == 5) {
      pset(b, P5, (i16)(pget(b, P5) + (int)(dt * -10)));
      if (pget(b, P5) <= 0) {
        pset(b, P5, 60);
        if (show_debris) Spawn_Particle(pget(b, P6) + 15, plat_rand() % 2 + 1, 3, 3, x, y, z, -1);
        pset(b, P6, (i16)(pget(b, P6) + 1));
        if (pget(b, P6) >= 5) pset(b, P6, 0);
      }
    }

    if (bunker_cell(x, z)) {
      Hit_Bunker(1, x, y, z);
      park_object(b);
      continue;
    }

    if (z < (H - 13) * T) {
      if (kind == 50) {
        kind = 51;
        pset(b, P4, kind);
      } else {
        park_object(b);
        continue;
      }
    }

    if (kind == 51) {
      if (z > (H - 3) * T) {
        park_object(b);
        continue;
      }
      if (fabs(player_z - z) < 1.0 && fabs(player_x - x) < 1.0 && !player_exploding && !demo_playback &&
          jump_height < 0.3) {
        park_object(b);
        Player_Hit();
        continue;
      }
    }

    bool in_flight = true;
    for (int e = 0; e < GAME_ENEMY_COUNT && in_flight; e++) {
      i16 enemy = enemies[e];
      if (object_is_free(enemy)) continue;
      if (fabs(obj(enemy).z - z) < 1.0 && fabs(obj(enemy).x - x) < 1.5) in_flight = shoot_enemy(e, b);
    }
    if (!in_flight) {
      park_object(b);
      continue;
    }

    for (int e = 0; e < GAME_ENEMY_BULLET_COUNT && in_flight; e++) {
      i16 eb = enemy_bullets[e];
      if (object_is_free(eb)) continue;
      i16 k = pget(eb, P4);
      if (k != 5 && k != 4 && k != 2) continue;
      if (fabs(obj(eb).z - z) < 0.7 && fabs(obj(eb).x - x) < 0.7) in_flight = shoot_enemy_bullet(e, b);
    }
    if (!in_flight) {
      park_object(b);
      continue;
    }

    move_object(b, x, y, z);
  }
}

// Stage 14: the enemies' bullets, the fragments, the wrecks and the power-ups
// fall toward the ship.
void stage_enemy_bullets(double dt) {
  const double T = cell_size, H = map_depth;
  static const i32 power_up_shots[5] = {0, 50, 40, 25, 15};
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) {
    i16 b = enemy_bullets[i];
    if (object_is_free(b)) continue;
    world_object &o = obj(b);
    double x = o.x, y = o.y, z = o.z;
    i16 kind = pget(b, P4);

    z += pget(b, P7) * dt / 100;

    if (kind == 20) {
      pset(b, P5, (i16)(pget(b, P5) + (int)(dt * -10)));
      if (pget(b, P5) <= 0) {
        pset(b, P5, 60);
        if (show_debris) {
          int r1 = plat_rand();
          int r2 = plat_rand();
          Spawn_Particle(r2 % 5 + 5, r1 % 2 + 1, 3, 3, x, y, z, -1);
        }
      }
    }
    if (kind == 1) {
      pset(b, P6, (i16)(pget(b, P6) + (int)(dt * 30)));
      x = (pget(b, P5) + 15 * sin(pget(b, P6) / 100.0)) / 10;
    }
    if (kind == 10) x += dt * 0.125;
    if (kind == 12) x -= dt * 0.125;
    if (kind == 2 || kind == 4) {
      if (player_x > x) {
        x += dt / 6;
        if (x > player_x) x = player_x;
      } else {
        x -= dt / 6;
        if (x < player_x) x = player_x;
      }
    }

    if (bunker_cell(x, z)) {
      Hit_Bunker(1, x, y, z);
      park_object(b);
      continue;
    }
    if (z > (H - 3) * T) {
      park_object(b);
      continue;
    }
    if (fabs(player_z - z) < 1.1 && fabs(player_x - x) < 1.8 && !player_exploding && jump_height < 1.0) {
      park_object(b);
      if (kind < 50) {
        if (!demo_playback) Player_Hit();
      } else if (kind >= 51 && kind <= 54) {
        engine_play_sound(19);
        weapon = (u8)(kind - 50);
        weapon_shots = power_up_shots[weapon];
      }
      continue;
    }
    if (kind == 5 && z > (H - 6) * T) {
      // The bullet's own entry is written with the position reached.
      o.x = x;
      o.y = y;
      o.z = z;
      Split_Bullet(i, 0);
      continue;
    }
    move_object(b, x, y, z);
  }
}

// Stage 15: particles swell and shrink with a sine of their age, rise, fade
// in and out, and end at age 150.
void stage_particles() {
  for (int i = 0; i < GAME_PARTICLE_COUNT; i++) {
    i16 p = particles[i];
    if (object_is_free(p)) continue;
    world_object &o = obj(p);
    i16 age = pget(p, P4);
    i16 size = (i16)((sin(age / 100.0) * 0.7 + 0.3) * pget(p, P5));
    o.placed_width = o.width;
    o.height = size;
    o.width = size;
    age = (i16)(age + pget(p, P9));
    pset(p, P4, age);
    u8 steps = (u8)(pget(p, P11) & 0xFF);
    if (steps == 0) {
      if (age > 70 || age < 40) steps = 1;
      if (age > 105 || age < 30) steps = 2;
      if (age > 130 || age < 15) steps = 3;
    }
    o.translucency = steps;
    double y = (pget(p, P6) - size * 0.5) + pget(p, P7) / 100.0;
    pset(p, P7, (i16)(pget(p, P7) + pget(p, P8)));
    if (age > 150) {
      park_object(p);
      continue;
    }
    move_object(p, o.x, y, o.z);
  }
}

// Stage 22: the recorded game's step counter. Returns false when the
// recording is full (the step goes no further).
bool stage_demo_step() {
  next_demo = 0;
  if (!demo_recording && !demo_playback) return true;
  if (demo_playback && demo_step >= demo_step_count) next_demo = 1;
  // Only a recording writes the table. A replay of a full table runs on past
  // its end for the rest of a pass (the flow ends it after the pass); it
  // reads no byte there, so it is no overflow.
  if (demo_recording && demo_step > GAME_MOVEMENT_TABLE_SIZE - 1) {
    // The recording ends with its table full; every later step would only
    // give the same message again before the program closes.
    demo_recording = 0;
    engine_error("Too many demo steps...");
    return false;
  }
  demo_step += 1;
  return true;
}

// Stage 24: the ship tilts with its speed.
void stage_ship_sprite(double dt) {
  if (level_intro || level_outro) ship_velocity = clamp_velocity(ship_velocity + 2 * dt);
  i16 sprite = 1;
  if (ship_velocity < 0) sprite = (i16)(2 + (int)(-ship_velocity / 1.8f));
  if (ship_velocity > 0) sprite = (i16)(8 + (int)(ship_velocity / 1.8f));
  i16 ship = player_ship[0];
  set_object_sprite(ship, sprite);
  move_object(ship, player_x, player_y + jump_height, player_z);
}

// Stage 25: objects darken with their distance from the ship's side.
void stage_depth_lighting() {
  depth_light_ref = (float)((map_depth - 7) * cell_size);
  for (int i = 0; i < GAME_ENEMY_COUNT; i++) {
    if (i == formation_size)
      obj(enemies[i]).light_b = 15;
    else
      Set_Depth_Light(enemies[i]);
  }
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) Set_Depth_Light(enemy_bullets[i]);
  for (int i = 0; i < GAME_PLAYER_BULLET_COUNT; i++) Set_Depth_Light(player_bullets[i]);
}

}  // namespace

// ---- The step ---------------------------------------------------------------------------

void Game_Logic_Step(void) {
  double dt = logic_dt;
  stage_world_animation(dt);
  Move_Stars_And_Credits();
  stage_rebuild_ground();
  stage_pause_key();
  stage_start_recording();
  if (in_play_frame()) {
    Skip_Level_Key();
    bool fire = stage_input(dt);
    stage_jump(dt);
    stage_fire(fire);
    stage_ship_movement(dt);
    Landed_Formation_Hits();
    stage_player_bullets(dt);
    stage_enemy_bullets(dt);
    stage_particles();
    Move_Formation();
    Update_Difficulty();
    Enemy_Fire();
    Level_Clear_And_Life();
    Move_Mothership();
  }
  Zoom_Keys();
  if (!stage_demo_step()) return;
  Move_Camera();
  stage_ship_sprite(dt);
  stage_depth_lighting();
}

// ---- Operations the stages share ------------------------------------------------------

void Spawn_Particle(int sprite_offset, int age_rate, int size, int rise_rate, double x, double y, double z,
                    int fade) {
  if (fade == -1) {
    // Optional particles (smoke, debris) leave room for the explosions.
    int free_count = 0;
    for (int i = 0; i < GAME_PARTICLE_COUNT; i++)
      if (object_is_free(particles[i])) free_count++;
    if (free_count < 10) return;
    fade = 0;
  }
  int entry = first_free_entry(particles, GAME_PARTICLE_COUNT);
  if (entry < 0) return;
  i16 p = particles[entry];
  set_object_sprite(p, (i16)(80 + sprite_offset));
  move_object(p, x, y, z);
  pset(p, P4, 0);
  pset(p, P5, (i16)size);
  pset(p, P6, (i16)(int)y);
  pset(p, P7, 0);
  pset(p, P8, (i16)rise_rate);
  pset(p, P9, (i16)age_rate);
  pset(p, P11, (i16)fade);
}

void Hit_Bunker(u8 debris, double x, double y, double z) {
  (void)z;  // the bunker is found by x alone; its debris starts at its middle
  const i32 T = cell_size, H = map_depth;
  int b = (int)((x / T - kBunkerFirstColumn) * 0.25);
  // Only the four bunkers have a state; a hit beside them hits nothing.
  if (b < 0 || b > 3) return;
  i32 row = H - kBunkerRowFromEnd;
  i32 column = kBunkerFirstColumn + 4 * b;
  world_cell *first = grid_cell(row, column);
  if (!first || first->top[0] < -9) return;

  bunker_hp[b] -= 1;
  if (bunker_hp[b] == 0) {
    engine_play_sound(16);
    for (int k = 0; k < 5; k++) {
      int r1 = plat_rand(), r2 = plat_rand(), r3 = plat_rand(), r4 = plat_rand(), r5 = plat_rand(), r6 = plat_rand();
      Spawn_Particle(r6 % 5 + 10, r5 % 2 + 2, r4 % 5 + 9, r3 % 10 + 5, column * T + r2 % (2 * T),
                     y + 3.0 - bunker_stage[b], (H - kBunkerRowFromEnd) * T + r1 % T, 0);
    }
    bunker_stage[b] += 1;
    i32 stage = bunker_stage[b];
    if (stage == 1 || stage == 2) {
      set_cell(grid_cell(row, column), (i16)(stage + 3), (i16)(-6 - stage));
      set_cell(grid_cell(row, column + 1), (i16)(stage + 8), (i16)(-6 - stage));
      bunker_hp[b] = kBunkerHitPoints;
    } else if (stage == 3) {
      set_cell(grid_cell(row, column), 2, -10);
      set_cell(grid_cell(row, column + 1), 7, -10);
      if (b < 3) {
        world_cell *gap = grid_cell(row, column + 2);
        if (gap) gap->tile = 6;
      }
    }
  }

  if (debris && show_debris) {
    int r1 = plat_rand(), r2 = plat_rand(), r3 = plat_rand(), r4 = plat_rand();
    Spawn_Particle(r4 % 5 + 5, r3 % 2 + 1, r2 % 2 + 4, r1 % 10 + 6, x, y + 1.0 - bunker_stage[b],
                   (H - kBunkerRowFromEnd) * T + T / 2, 0);
  }
}

void Split_Bullet(int entry, u8 without_middle) {
  i16 b = enemy_bullets[entry];
  float x = (float)obj(b).x, y = (float)obj(b).y, z = (float)obj(b).z;
  i16 speed = pget(b, P7);
  park_object(b);
  for (int k = 0; k < 3; k++) {
    if (k == 1 && without_middle) continue;
    int free_entry = first_free_entry(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    if (free_entry < 0) continue;
    i16 f = enemy_bullets[free_entry];
    set_object_sprite(f, (i16)(36 + k));
    move_object(f, x, y, z);
    pset(f, P4, (i16)(10 + k));
    pset(f, P7, speed);
  }
}

void Player_Hit(void) {
  if (invulnerable || demo_playback) return;
  engine_play_sound(17);
  Spawn_Particle(0, 1, 17, 10, player_x, player_y, player_z, 0);
  player_y = 9999.0f;
  player_exploding = 1;
  explosion_timer = 100.0f;
}

void Set_Depth_Light(int object) {
  if (object_is_free((i16)object)) return;
  int light = (int)(15 - (depth_light_ref - objects[object].z) / 1.5);
  if (light < 4) light = 4;
  if (light > 15) light = 15;
  objects[object].light_b = (u8)light;
}
