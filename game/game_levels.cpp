// The game's data and its set-up: the level tables read from
// "data\levels.txt", the tile world the game plays in, the star records, the
// start of a level and of every life, and the game's init and deinit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game.h"
#include "gen.h"
#include "world_level.h"
#include "world_map.h"
#include "world_render.h"
#include "world_shade.h"

namespace {

// The marker characters of a definition, in the order they must come.
const char level_markers[] = "!@#$%^&*(";

#define LEVEL_KINDS_BLOCK 200  // a bullet-kind string: 199 characters
// The longest row a definition may hold is the 16 characters of an outer ring, which fits here
// with its closing 0.
#define LEVEL_ROW_BLOCK 20

// The defaults every entry starts with. Only entries a definition filled own
// blocks of their own; the defaults are shared and never written.
char default_bullet_kinds[] = "0123334555";
// Ten characters, the length a type 1 row needs, so an entry left on its defaults is still a full
// grid.
char default_row[] = "AAAAAAAAAA";

void set_level_defaults(int n) {
  level_type[n] = 1;
  level_speed[n] = 3.8f;
  level_fire_interval[n] = 15;
  level_fire_chance[n] = 85;
  level_bullet_kinds[n] = default_bullet_kinds;
  for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++) level_rows[n][r] = default_row;
  level_background[n] = 1;
  // Both mothership values grow with the entry number up to a cap: entry 1 gets 350 and 29, entry
  // 7 gets 650 and 47, and from entry 8 on they stay at 700 and 48. No line of the level file
  // changes them.
  level_ms_interval[n] = (i16)((n + 6) * 50 < 700 ? (n + 6) * 50 : 700);
  level_ms_speed[n] = (i16)(3 * n + 26 < 48 ? 3 * n + 26 : 48);
}

// Releases the blocks a definition took for entry n, if it took any, and
// gives the entry its defaults back.
void release_level_blocks(int n) {
  // The pointer itself tells who owns the text: the shared default must not reach engine_free.
  if (level_bullet_kinds[n] && level_bullet_kinds[n] != default_bullet_kinds) engine_free(level_bullet_kinds[n]);
  for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++)
    if (level_rows[n][r] && level_rows[n][r] != default_row) engine_free(level_rows[n][r]);
  // Pointing the entry back at the shared texts also makes a second release of it harmless, as
  // nothing is left that differs from the defaults.
  set_level_defaults(n);
}

// The leading decimal number of a text, as the run-time library reads one
// (blanks, a sign, digits; nothing reads 0), held inside 32 bits.
i32 leading_number(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  i64 value = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps a long run of digits from overflowing the 64 bits. The limit
    // is one above the largest i32 so that -2147483648 can still be read; a positive value is
    // lowered by one further down.
    if (value > 0x80000000LL) value = 0x80000000LL;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  return (i32)value;
}

// The row lengths a level type asks for, and what is said when one differs.
bool row_length_fits(int type, int row, size_t length) {
  // These match the ring_places that Levels_Init sets, outermost ring first, so every place on a
  // ring has its character, a blank standing for a gap.
  static const size_t ring_lengths[GAME_LEVEL_ROW_COUNT] = {16, 12, 8, 4};
  static const char *const ring_messages[GAME_LEVEL_ROW_COUNT] = {
      "The lenght of an enemy forces line in level type 2 should be 16 for the first line",
      "The lenght of an enemy forces line in level type 2 should be 12 for the second line",
      "The lenght of an enemy forces line in level type 2 should be 8 for the 3rd line",
      "The lenght of an enemy forces line in level type 2 should be 4 for the first line"};
  if (type == 2) {
    if (length == ring_lengths[row]) return true;
    engine_error("%s", ring_messages[row]);
    return false;
  }
  if (length == 10) return true;
  engine_error("The lenght of an enemy forces line in level type 1 should be 10");
  return false;
}

// One line of the level file for definition n, whose next marker is number
// *k. false when the load must stop (the error is shown).
bool read_level_line(const char *line, int *n, int *k) {
  char first = line[0];
  const char *value = line[0] ? line + 1 : line;
  // strchr would also find the closing 0 of level_markers, so an empty line has to be kept out
  // here to count as a comment.
  const char *marker = first ? strchr(level_markers, first) : nullptr;
  if (marker) {
    // The nine markers must come in exactly this order. A definition that goes from '!' straight
    // to '#' has *k at 1, where '@' is expected, and stops the load. Because '!' comes first, the
    // later cases can rely on its blocks being there.
    if (first != level_markers[*k]) {
      engine_error("Parameter missing in levels.txt file, during definition of level %d", *n);
      return false;
    }
    (*k)++;
  }
  int entry = *n;
  switch (first) {
    case '!': {
      i32 type = leading_number(value);
      if (type != 1 && type != 2) {
        engine_error("Level type should be 1 or 2!");
        return false;
      }
      level_type[entry] = (i16)type;
      char *kinds = (char *)engine_malloc(LEVEL_KINDS_BLOCK, "level grelk bullets");
      if (!kinds) {
        engine_error("Not enough memory for level grelk bullets");
        return false;
      }
      // Stored before the rows are allocated, since Levels_Init looks at this pointer to see
      // whether an unfinished definition took blocks. Rows not reached yet still point to
      // default_row, which the release skips.
      level_bullet_kinds[entry] = kinds;
      for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++) {
        char *row = (char *)engine_malloc(LEVEL_ROW_BLOCK, "level enemies");
        if (!row) {
          engine_error("Not enough memory for level enemies");
          return false;
        }
        level_rows[entry][r] = row;
      }
      break;
    }
    case '@':
      // The file gives the speed in tenths: 38 becomes 3.8.
      level_speed[entry] = (float)(leading_number(value) / 10.0);
      break;
    case '#':
      level_fire_interval[entry] = (i16)leading_number(value);
      break;
    case '$':
      level_fire_chance[entry] = (i16)leading_number(value);
      break;
    // Not one of the ordered markers, so it may stand anywhere and does not move *k. After a '('
    // line it already counts for the next definition.
    case ']':
      level_background[entry] = (i16)leading_number(value);
      break;
    case '%':
      snprintf(level_bullet_kinds[entry], LEVEL_KINDS_BLOCK, "%s", value);
      break;
    case '^':
    case '&':
    case '*':
    case '(': {
      // The place in this string is the row number: '^' gives 0 and '(' gives 3.
      int row = (int)(strchr("^&*(", first) - "^&*(");
      size_t length = strlen(value);
      if (!row_length_fits(level_type[entry], row, length)) return false;
      snprintf(level_rows[entry][row], LEVEL_ROW_BLOCK, "%s", value);
      // The fourth row completes the definition, so the next '!' fills the following entry.
      if (first == '(') {
        (*n)++;
        *k = 0;
        // Stopping here keeps later lines from writing past the tables; the definitions already
        // complete stay in use.
        if (*n >= GAME_LEVEL_COUNT) {
          engine_error("Too many levels in levels.txt file");
          return false;
        }
      }
      break;
    }
    default:
      break;  // a comment
  }
  return true;
}

// The entry of the level tables for a level number: a number outside the
// tables (a recorded game may carry any) plays the defaults of entry 0.
int level_entry(i32 number) { return number >= 0 && number < GAME_LEVEL_COUNT ? number : 0; }

// Fills the enemies pool from its front without gaps, so enemies_alive must be 0 and the pool
// parked beforehand. Blanks take up a place in the layout but no object.
void place_formation(int entry) {
  const double T = cell_size, H = map_depth;
  if (level_type[entry] == 2) {
    ring_sway = 0.0f;
    for (int r = 0; r < GAME_RING_COUNT; r++) {
      const char *row = level_rows[entry][r];
      for (int c = 0; c < ring_places[r] && row[c]; c++) {
        if (row[c] == ' ') continue;
        // The places share a circle of 6.28 radians: with 16 places, place 4 stands at 1.57, a
        // quarter turn.
        float a = c * 6.28f / ring_places[r];
        float z = (float)((H - 9) * T + cos(a) * ring_z_radius[r]);
        float x = (float)(38 * T + sin(a) * ring_x_radius[r]);
        i16 object = enemies[enemies_alive++];
        // The character chooses the sprite: 'A' is 65 and gives sprite 40.
        set_object_sprite(object, (i16)((u8)row[c] - 25));
        // move_rings reads the angle back in thousandths and wraps it at 6280, which fits an i16;
        // P5 tells it which ring's radius and step to use.
        objects[object].parameters[P4] = (i16)(a * 1000);
        objects[object].parameters[P5] = (i16)r;
        move_object(object, x, -10.0, z);
      }
    }
    return;
  }
  for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++) {
    const char *row = level_rows[entry][r];
    for (int c = 0; c < 10 && row[c]; c++) {
      if (row[c] == ' ') continue;
      i16 object = enemies[enemies_alive++];
      set_object_sprite(object, (i16)((u8)row[c] - 25));
      // Columns run from 31 to 44.5 cells, inside the limits of 30 and 46 cells where move_grid
      // turns the formation round.
      move_object(object, (31 + 1.5 * c) * T, -10.0, (H - 10 + r) * T);
    }
  }
}

void park_pool(const i16 *pool, int count) {
  for (int i = 0; i < count; i++) park_object(pool[i]);
}

}  // namespace

void level_music_name(i32 round, i32 level_number, char *name, size_t size) {
  // Levels cycle through the files 1 to 7; a level 0 comes just before 1.
  i32 step = (i32)(((i64)round - 1 + level_number) % 7);
  // The remainder of a negative number is negative: round 0 with level 0 gives -1, which becomes 6
  // and so file 7.
  if (step < 0) step += 7;
  snprintf(name, size, "snd\\%c.s3m", (char)('1' + step));
}

void Levels_Init(void) {
  for (int n = 0; n < GAME_LEVEL_COUNT; n++) set_level_defaults(n);
  static const i16 places[GAME_RING_COUNT] = {16, 12, 8, 4};
  static const float x_radius[GAME_RING_COUNT] = {24.0f, 18.0f, 12.0f, 8.0f};
  static const float z_radius[GAME_RING_COUNT] = {7.0f, 5.5f, 4.0f, 2.5f};
  // The sign is the direction of turning and the size its pace; move_rings multiplies it by the
  // formation speed to get thousandths of a radian.
  static const i16 steps[GAME_RING_COUNT] = {5, -6, 12, -8};
  for (int r = 0; r < GAME_RING_COUNT; r++) {
    ring_places[r] = places[r];
    ring_x_radius[r] = x_radius[r];
    ring_z_radius[r] = z_radius[r];
    ring_step[r] = steps[r];
  }
  // Until the file has been read only entry 0 counts, so the early returns below leave a game that
  // plays the defaults.
  level_count = 1;

  char *line = (char *)engine_malloc(GAME_LINE_SIZE, "aux buffer for load levels information");
  if (!line) {
    engine_error("Not enough memory for buffer in Levels_Init()");
    return;
  }
  KS_FILE *file = ks_io_fopen("data\\levels.txt", "rb");
  if (!file) {
    engine_free(line);
    engine_error("Cant open levels.txt file");
    return;
  }
  // Definitions start at entry 1; entry 0 keeps the defaults for level_entry to fall back on.
  int n = 1, k = 0;
  bool ok = true;
  while (ok && !read_line(file, line, GAME_LINE_SIZE)) ok = read_level_line(line, &n, &k);
  ks_io_fclose(file);
  engine_free(line);
  // A definition cut short (by an error or by the end of the file) holds no
  // level: the blocks it took go and its entry keeps the defaults.
  if (n < GAME_LEVEL_COUNT && level_bullet_kinds[n] != default_bullet_kinds) release_level_blocks(n);
  // One past the last complete definition: three levels give 4. end_outro compares against this to
  // know when to start another round.
  level_count = n;
}

void Free_Levels(void) {
  // Entry 0 is left out because it never owns blocks.
  for (int n = 1; n < level_count && n < GAME_LEVEL_COUNT; n++) release_level_blocks(n);
  level_count = 1;
}

void Alloc_Stars(void) {
  star_field = (Star_Record *)engine_malloc((u32)(sizeof(Star_Record) * GAME_STAR_COUNT), "stars");
  if (!star_field) {
    engine_error("Not enough memory for stars");
    return;
  }
  planet_records = (Star_Record *)engine_malloc((u32)(sizeof(Star_Record) * GAME_PLANET_COUNT), "stars");
  if (!planet_records) {
    engine_error("Not enough memory for Planets");
    return;
  }
  for (int i = 0; i < GAME_STAR_COUNT; i++) star_field[i].active = 0;
  for (int i = 0; i < GAME_PLANET_COUNT; i++) planet_records[i].active = 0;
}

void Free_Stars(void) {
  if (star_field) engine_free(star_field);
  if (planet_records) engine_free(planet_records);
  // Cleared so that a second call, or one after an allocation that failed half way, frees nothing
  // twice.
  star_field = nullptr;
  planet_records = nullptr;
}

// Gives up at the first failed allocation, so the steps after it, level tables and stars included,
// are not run.
void Game_Init(u8 flag) {
  static const i32 thresholds[GAME_EXTRA_LIFE_COUNT] = {15000,  30000,  50000,  75000,   100000, 200000,
                                                         300000, 400000, 500000, 1000000, 5000000};
  for (int i = 0; i < GAME_EXTRA_LIFE_COUNT; i++) extra_life_table[i] = thresholds[i];
  Load_Preferences();
  load_editor_font("data\\font.dat");
  MAPA_TECLADO = (u8 *)engine_malloc(GAME_KEY_MAP_SIZE, "mapa_teclado");
  if (!MAPA_TECLADO) {
    engine_error("Not enough memory for 'MAPA_TECLADO'");
    return;
  }
  // The key handlers take 1 as pressed, so the map must start with no key down.
  memset(MAPA_TECLADO, 0, GAME_KEY_MAP_SIZE);
  game_init_flag = flag ? 1 : 0;
  Rand_Table = (i32 *)engine_malloc((u32)(sizeof(i32) * GAME_RAND_TABLE_COUNT), "rand table");
  if (!Rand_Table) {
    engine_error("Not enough memory for Rand Table");
    return;
  }
  Player_Movement_Table = (u8 *)engine_malloc(GAME_MOVEMENT_TABLE_SIZE, "player movement table");
  if (!Player_Movement_Table) {
    engine_error("Not enough memory for Player_Movement_Table");
    return;
  }
  picture_timer = 0;
  Levels_Init();
  Alloc_Stars();
}

void Load_World(char *def_name, char *map_name) {
  // A null name is kept as an empty string.
  snprintf(world_def_name, sizeof(world_def_name), "%s", def_name ? def_name : "");
  snprintf(world_map_name, sizeof(world_map_name), "%s", map_name ? map_name : "");
  if (Load_Level(def_name, map_name, 1) != 0) {
    engine_error("Error opening the level file : %s", def_name ? def_name : "(null)");
    return;
  }
  load_transparency_tables("data\\transp.tab");
  init_3d_engine();
  // The game lights cells and objects by their own values, without fog.
  fog_factor = 0.0;
  light_cells = 1;
  light_objects = 1;
  fog_start_rows = 50;
  Create_Object_Pools();
  set_view_size(view_max_y, view_max_x);
  // Set last, after the object pools exist, because Start_Level goes on to use those pools once it
  // sees this flag.
  world_loaded = 1;
}

void Unload_World(void) {
  // Lets Game_Deinit call this whether or not a world was ever loaded.
  if (!world_loaded) return;
  Draw_Loading_Message();
  deinit_3d_engine();
  free_transparency_tables();
  free_level();
  world_loaded = 0;
}

void Start_Level(void) {
  if (!world_loaded) {
    // Local arrays, because Load_World takes writable strings and a literal is not one.
    char def_name[] = "level\\grelk.def";
    char map_name[] = "level\\grelk.map";
    Load_World(def_name, map_name);
    if (!world_loaded) return;
  }
  const int entry = level_entry(level);
  const i32 T = cell_size;
  left_limit = (float)(30 * T);
  right_limit = (float)(46 * T);
  formation_landed = 0;
  descent_stopped = 0;
  park_pool(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
  park_pool(player_bullets, GAME_PLAYER_BULLET_COUNT);
  park_pool(particles, GAME_PARTICLE_COUNT);
  formation_dir = 0.1f;
  for (int b = 0; b < 4; b++) {
    bunker_stage[b] = 0;
    bunker_hp[b] = 8;
  }
  fire_cooldown = 0;
  // end_outro sets this flag to carry the ship's speed into the next level; it is good for one
  // start only.
  if (keep_ship_velocity)
    keep_ship_velocity = 0;
  else
    ship_velocity = 0;
  bunker_rebuild = 1;
  level_intro = 1;
  level_outro = 0;
  camera_target = 38 * T - 2.6;
  camera_zoom = 216;
  camera_x = 22 * T;
  // 9999 means the count has not begun; Level_Clear_And_Life replaces it with 75 once the enemies
  // and their bullets are gone.
  clear_timer = 9999.0f;
  camera_height = 14.0;
  camera_z = 123.0;
  park_pool(enemies, GAME_ENEMY_COUNT);
  enemies_alive = 0;
  if (!picture_world_loaded) place_formation(entry);
  // Stays fixed while enemies_alive falls, so loops over the formation still cover the places of
  // the dead.
  formation_size = enemies_alive;
  // The slot just behind the formation is the mothership's, and it starts parked. Full rings use
  // 16 + 12 + 8 + 4 = 40 enemies, which puts it at index 40.
  objects[enemies[formation_size]].x = GAME_PARK;
  motherships_left = 3;
  // The first mothership comes after two thirds of the usual wait: about 233 instead of 350 with
  // the values of entry 1.
  mothership_timer = (float)(2 * level_ms_interval[entry]) / 3.0f;
  if (!demo_playback) {
    char music[16];
    level_music_name(game_round, level, music, sizeof(music));
    play_music(music);
  }
  timer_ticks = 0;
  // Update_Difficulty sharpens these values during play. They return to the table's here but not
  // in Reset_Life, so a new life goes on at the difficulty reached.
  fire_interval = level_fire_interval[entry];
  difficulty_timer = 450;
  fire_timer = fire_interval;
  fire_chance = level_fire_chance[entry];
  // Must come last, as it reads camera_target and fire_interval set above.
  Reset_Life();
}

void Reset_Life(void) {
  const i32 T = cell_size, H = map_depth;
  // A level number past the tables leaves the current background in place; a negative one takes
  // that of entry 0.
  if (!picture_entry && level < GAME_LEVEL_COUNT) {
    char name[40];
    snprintf(name, sizeof(name), "gfx\\backgro\\n%d.png", (int)level_background[level_entry(level)]);
    unload_background();
    load_background(name);
  }
  jump_height = 0.0f;
  score_snapshot = score;
  player_x = (float)camera_target;
  // Takes the place of the 22 cells set by Start_Level, so the fly-in begins here for a new level
  // and a new life alike.
  camera_x = 24 * T;
  next_extra_life = 99999999;
  jumping = 0;
  life_lost = 0;
  player_exploding = 0;
  // Move_Camera now heads for camera_target, and on arrival end_intro clears this and rewinds the
  // replay counters.
  level_intro = 1;
  player_y = -10.0f;
  player_z = (float)((H - 4) * T + 1.5);
  // The enemies hold their fire for at least 35 at first: an interval of 15 waits 35, one of 50
  // waits 50.
  fire_timer = fire_interval > 35.0f ? fire_interval : 35.0f;
}

void Game_Deinit(void) {
  Free_Levels();
  Unload_World();
  Free_Game_Messages();
  if (MAPA_TECLADO) engine_free(MAPA_TECLADO);
  MAPA_TECLADO = nullptr;
  if (Rand_Table) engine_free(Rand_Table);
  Rand_Table = nullptr;
  if (Player_Movement_Table) engine_free(Player_Movement_Table);
  Player_Movement_Table = nullptr;
  free_editor_font();
  Free_Stars();
  gen_deinit();
}

void Game_Shutdown(void) {
  // The preferences are written before Game_Deinit begins to release the game's data.
  Save_Preferences();
  Game_Deinit();
  // Game_Deinit leaves the high-score names alone, so they are released here.
  Free_Hi_Score_Names();
  Free_Credits();
  Free_Game_Messages();
}

void change_level(int world_number, int level_number) {
  if (world_number < 0 || world_number > 99) {
    engine_error("Wrong xworld number in change_level!");
    return;
  }
  if (level_number < 0 || level_number > 99) {
    engine_error("Wrong xlevel number in change_level!");
    return;
  }
  // Cleared first so that Start_Level puts the ship at rest.
  keep_ship_velocity = 0;
  Start_Level();
  // Comes after Start_Level, which may have started the level's own tune.
  play_music("snd\\toys.s3m");
  if (!game_init_flag) timer_ticks = 1;
}

// Sorts the larger z first: for z of 10 in a and 30 in b the result is 20, so b goes ahead.
int Compare_Star_Depth(const Star_Record *a, const Star_Record *b) { return (int)(b->z - a->z); }
