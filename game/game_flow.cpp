// The game's flow outside the logic step: the attract mode and its list of
// entries, the recorded games and their random numbers, the lost life, game
// over and the high-score check, the Esc key, and the overlays drawn over
// each picture (which also run the menu and the name entry).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game.h"
#include "win_crt.h"
#include "win_file.h"
#include "world_sprite.h"

namespace {

const char *const kDemoList = "data\\demos.txt";

// The overlays draw through the tile world's screen sprites unless a test has
// put its own drawers in.
void flow_text(const char *text, double x, double y, i32 tint, double height, double width, double spacing) {
  if (flow_draw_text)
    flow_draw_text(text, x, y, tint, 15, 0, height, width, 0, 0, spacing);
  else
    draw_sprite_text(text, x, y, tint, 15, 0, height, width, 0, 0, spacing);
}

void flow_sprite(i32 sprite, double x, double y, double height, double width) {
  if (flow_draw_sprite)
    flow_draw_sprite(sprite, x, y, 0, 15, 0, height, width, 0, 0);
  else
    draw_sprite(sprite, x, y, 0, 15, 0, height, width, 0, 0);
}

// A line right-aligned at x 155 in the attract mode's small letters.
void attract_line(const char *text, double y, i32 tint) {
  int n = (int)strlen(text);
  flow_text(text, 155 - 6 * n, y, tint, 10, 8, 6);
}

i32 read_i32(KS_FILE *file, bool *ok) {
  u8 b[4];
  if (ks_io_fread(b, 1, 4, file) != 4) {
    *ok = false;
    return 0;
  }
  return (i32)((u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24));
}

bool write_i32(FILE *file, i32 value) {
  u32 v = (u32)value;
  u8 b[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  return fwrite(b, 1, 4, file) == 4;
}

// The recording as a recorded game of the current level, in the game folder
// beside the game's own ones.
void save_recording(void) {
  char name[32];
  snprintf(name, sizeof(name), "level\\level%02d.dem", (int)(((u32)level) % 100u));
  FILE *file = plat_fopen(name, "wb");
  if (!file) {
    engine_error("Cant create demo save file!");
    return;
  }
  i32 steps = demo_step < 0 ? 0 : (demo_step > GAME_MOVEMENT_TABLE_SIZE ? GAME_MOVEMENT_TABLE_SIZE : demo_step);
  i32 numbers = rand_index < 0 ? 0 : (rand_index > GAME_RAND_TABLE_COUNT ? GAME_RAND_TABLE_COUNT : rand_index);
  bool ok = write_i32(file, level) && write_i32(file, steps) && write_i32(file, numbers);
  if (ok && steps > 0) ok = fwrite(Player_Movement_Table, 1, (size_t)steps, file) == (size_t)steps;
  for (i32 i = 0; ok && i < numbers; i++) ok = write_i32(file, Rand_Table[i]);
  if (fclose(file) != 0) ok = false;
  if (!ok) engine_error("Cant create demo save file!");
}

// The end of a game: back to the attract mode with the main menu over it.
void end_of_game(void) {
  game_over_timer = 0;
  hi_score_entry = -1;
  name_entry = 0;
  Free_Hi_Score_Names();
  menu_open = 1;
  bind_player_keys();
  menu_page = 0;
  demos_music = 1;
  Demo_Init();
}

// The first rank of the top five that the score beats, or -1.
int new_rank(void) {
  for (int r = 0; r < GAME_HI_SCORE_SHOWN; r++)
    if (score > hi_score_value[r]) return r;
  return -1;
}

void enter_rank(int r) {
  // The name blocks move down with their scores; the one that drops out of
  // the table takes the new name.
  char *dropped = hi_score_name[GAME_HI_SCORE_COUNT - 1];
  for (int i = GAME_HI_SCORE_COUNT - 1; i > r; i--) {
    hi_score_value[i] = hi_score_value[i - 1];
    hi_score_name[i] = hi_score_name[i - 1];
  }
  hi_score_value[r] = score;
  hi_score_name[r] = dropped;
  if (dropped) snprintf(dropped, 100, "AAA");
  hi_score_entry = r;
  name_entry = 1;
  bind_player_keys();
  play_music("snd\\hiscore.s3m");
  game_over_timer = 1.0f;
  name_cursor = 0;
}

void game_over_overlay(float dt) {
  if (game_over_timer > 1.0f) Draw_Centred_Title(game_message(21), 14);
  if (name_entry) {
    game_over_timer = 1.0f;
    if (Run_Name_Entry(dt)) end_of_game();
    return;
  }
  game_over_timer -= dt;
  if (game_over_timer > 0) return;
  game_over_timer = 0;
  Load_Hi_Scores();
  int r = new_rank();
  if (r >= 0)
    enter_rank(r);
  else
    end_of_game();
}

}  // namespace

i32 Demo_Rand(void) {
  if (demo_playback) {
    // Past the recorded numbers (or a table not yet made) the replay gets 0.
    if (!Rand_Table || rand_index < 0 || rand_index >= rand_count || rand_index >= GAME_RAND_TABLE_COUNT)
      return 0;
    return Rand_Table[rand_index++];
  }
  // Outside a replay: the run-time generator the particles draw too, never
  // seeded, so every run and every machine goes the same way.
  i32 r = plat_rand();
  if (demo_recording) {
    if (rand_index < 0 || rand_index > GAME_RAND_TABLE_COUNT - 1) {
      // The recording ends with its table full; every later draw would only
      // give the same message again before the program closes.
      demo_recording = 0;
      engine_error("Too many rand steps...");
      return r;
    }
    if (Rand_Table) Rand_Table[rand_index] = r;
    rand_index++;
  }
  return r;
}

i32 Demo_Read_List(char *line, char *file_name, i32 *time) {
  KS_FILE *file = ks_io_fopen(kDemoList, "rb");
  if (!file) {
    engine_error("Cant open demo file");
    return 0;
  }
  i32 k = 0;
  char kind = 0;
  bool found = false;
  file_name[0] = 0;
  *time = 0;
  while (!read_line(file, line, GAME_LINE_SIZE)) {
    char marker = line[0];
    if (marker != '#' && marker != '$' && marker != '@') continue;
    if (k == 0 || k == demo_index) {
      kind = marker;
      if (marker == '$') {
        // Three characters of time, one separator, then the name; a short
        // line gives what it has.
        char digits[4] = {0, 0, 0, 0};
        size_t length = strlen(line);
        for (size_t i = 0; i < 3 && 1 + i < length; i++) digits[i] = line[1 + i];
        *time = atoi(digits);
        // A picture's time never runs below 0: a negative one shows it for
        // one pass rather than for ever.
        if (*time < 0) *time = 1;
        snprintf(file_name, GAME_LINE_SIZE, "%s", length > 5 ? line + 5 : "");
      } else if (marker == '#') {
        *time = 0;
        snprintf(file_name, GAME_LINE_SIZE, "%s", line + 1);
      } else {
        *time = 1;
        file_name[0] = 0;
      }
    }
    if (k == demo_index) {
      found = true;
      break;
    }
    k++;
  }
  ks_io_fclose(file);
  if (!kind) {
    engine_error("There should be at least 1 demo is demos.txt!");
    return 0;
  }
  if (!found) demo_index = 0;
  demo_index += 1;
  return kind;
}

void Demo_World_Names(const char *file_name, char *def_name, char *map_name, size_t size) {
  size_t stem = strcspn(file_name, ".");
  int keep = stem > 1000 ? 1000 : (int)stem;
  snprintf(def_name, size, "%.*s.def", keep, file_name);
  snprintf(map_name, size, "%.*s.map", keep, file_name);
}

u8 Demo_Load_File(const char *file_name) {
  KS_FILE *file = ks_io_fopen(file_name, "rb");
  if (!file) {
    engine_error("Cant open demo file");
    return 0;
  }
  // A field the file lacks reads as 0, and the tables keep zeros past what
  // the file holds; counts beyond the tables are cut to them.
  memset(Player_Movement_Table, 0, GAME_MOVEMENT_TABLE_SIZE);
  memset(Rand_Table, 0, sizeof(i32) * GAME_RAND_TABLE_COUNT);
  bool ok = true;
  i32 file_level = read_i32(file, &ok);
  i32 steps = ok ? read_i32(file, &ok) : 0;
  i32 numbers = ok ? read_i32(file, &ok) : 0;
  level = file_level;
  if (steps < 0) steps = 0;
  if (numbers < 0) numbers = 0;
  i32 kept_steps = steps > GAME_MOVEMENT_TABLE_SIZE ? GAME_MOVEMENT_TABLE_SIZE : steps;
  demo_step_count = (i32)ks_io_fread(Player_Movement_Table, 1, (size_t)kept_steps, file);
  rand_count = 0;
  // The numbers follow every movement byte of the file, also those cut.
  bool at_numbers = demo_step_count == kept_steps;
  if (at_numbers && steps > kept_steps) at_numbers = ks_io_fseek(file, steps - kept_steps, SEEK_CUR) == 0;
  i32 kept_numbers = numbers > GAME_RAND_TABLE_COUNT ? GAME_RAND_TABLE_COUNT : numbers;
  ok = at_numbers;
  for (i32 i = 0; ok && i < kept_numbers; i++) {
    i32 v = read_i32(file, &ok);
    if (ok) Rand_Table[rand_count++] = v;
  }
  ks_io_fclose(file);
  return 1;
}

void Demo_Init(void) {
  // An '@' entry is passed over; a list that holds nothing else is given up
  // once a whole round of it has been passed over.
  i32 skipped = 0;
  i32 entry_total = -1;
  for (;;) {
    game_over_timer = 0;
    picture_entry = 0;
    weapon = 0;
    next_demo = 0;
    game_halted = 0;
    demo_playback = 1;

    char *line = (char *)engine_malloc(GAME_LINE_SIZE, "buffer for demo init");
    if (!line) {
      engine_error("Not enough memory for buffer in Demo_Init()");
      return;
    }
    char *file_name = (char *)engine_malloc(GAME_LINE_SIZE, "filename in demo init");
    if (!file_name) {
      engine_free(line);
      engine_error("Not enough memory for filename in Demo_Init()");
      return;
    }
    i32 index_before = demo_index;
    i32 t = 0;
    i32 kind = Demo_Read_List(line, file_name, &t);
    if (!kind) {
      engine_free(file_name);
      engine_free(line);
      return;
    }
    // The list wrapped: every entry of it was read.
    if (demo_index == 1 && index_before != 0) entry_total = index_before;
    char def_name[GAME_LINE_SIZE + 8], map_name[GAME_LINE_SIZE + 8];
    def_name[0] = map_name[0] = 0;
    if (kind == '$') Demo_World_Names(file_name, def_name, map_name, sizeof(def_name));
    if (kind != '@' && t == 0 && !Demo_Load_File(file_name)) {
      engine_free(file_name);
      engine_free(line);
      return;
    }
    engine_free(file_name);
    engine_free(line);

    if (demos_music == 1) {
      play_music("snd\\demos.s3m");
      demos_music = 0;
    }
    rand_index = 0;
    demo_step = 0;

    if (kind == '@') {
      if (!menu_open) Unload_World();
      skipped++;
      if (entry_total >= 0 && skipped > entry_total) {
        engine_error("There should be at least 1 demo is demos.txt!");
        return;
      }
      continue;
    }

    keep_ship_velocity = 0;
    if (t != 0) {
      Unload_World();
      picture_entry = 1;
      Load_World(def_name, map_name);
      if (!world_loaded) return;  // the world's loader has shown why
      picture_world_loaded = 1;
    } else if (picture_world_loaded) {
      Unload_World();
      picture_world_loaded = 0;
    }
    Start_Level();
    timer_ticks = 0;
    picture_timer = (float)t;
    return;
  }
}

void Start_Attract_Mode(void) {
  ui_debounce = 0;
  lives = 0;
  life_lost = 0;
  menu_open = 0;
  menu_page = 0;
  menu_selection = 0;
  game_halted = 0;
  demo_playback = 1;
  bind_player_keys();
}

void Update_Debounce(float dt) {
  if (ui_debounce > 0) {
    ui_debounce -= dt;
    if (ui_debounce < 0) ui_debounce = 0;
  }
}

void Update_Game_Flow(float dt) {
  if (life_lost) {
    lives -= 1;
    player_exploding = 0;
    life_lost = 0;
    if (lives > 0) {
      Reset_Life();
      jumps_left = 3;
      weapon = 0;
    } else {
      game_over_timer = 150.0f;
      name_entry = 0;
      game_halted = 1;
      bind_player_keys();
      engine_play_sound(11);
    }
  }
  if (!menu_open) Update_Debounce(dt);
  if (!MAPA_TECLADO) return;
  if (demo_playback && !menu_open) {
    for (int i = 0; i < GAME_KEY_MAP_SIZE; i++)
      if (MAPA_TECLADO[i] == 1) {
        MAPA_TECLADO[KEY_ESC] = 1;
        break;
      }
  }
  if (MAPA_TECLADO[KEY_ESC] == 1 && ui_debounce == 0) {
    MAPA_TECLADO[KEY_ESC] = 0;
    if (!menu_open && !name_entry && game_over_timer == 0) {
      if (demo_recording) {
        demo_recording = 0;
        save_recording();
      }
      engine_play_sound(8);
      attract_idle = 1000.0f;
      ui_debounce = 150.0f;
      menu_open = 1;
      if (!demo_playback) game_halted = 1;
      bind_player_keys();
    }
  }
}

void Draw_Centred_Title(const char *text, int base_width) {
  if (!text) return;
  int n = (int)strlen(text);
  int w = base_width;
  if (n > 0 && n * (base_width - 2) > 125) w = 125 / n + 2;
  int x = 80 - ((w - 2) * n) / 2;
  flow_text(text, x, 45, 0, base_width, w, w - 2);
}

void Draw_Overlays(float dt) {
  if (!demo_playback && !name_entry) Draw_Status_Line();
  if (demo_recording) flow_text("SAVING", 10, 100, 0, 14, 10, 8);

  if (!game_halted) {
    if (level_intro && !menu_open && game_over_timer == 0 && picture_timer == 0) {
      char text[GAME_LINE_SIZE + 16];
      if (game_round == 0)
        snprintf(text, sizeof(text), "%s %d", game_message(22), (int)level);
      else
        snprintf(text, sizeof(text), "%s %d", game_message(41), (int)game_round);
      Draw_Centred_Title(text, 10);
    }
  } else if (!menu_open && game_over_timer == 0) {
    Draw_Centred_Title(game_message(18), 14);
    if (MAPA_TECLADO && MAPA_TECLADO[KEY_P] == 1 && ui_debounce == 0) {
      game_halted = 0;
      ui_debounce = 150.0f;
    }
  }

  if (picture_timer > 0) {
    picture_timer -= dt;
    if (picture_timer <= 0) {
      picture_timer = 0;
      next_demo = 1;
    }
  }

  if (!menu_open && demo_playback && !next_demo) {
    if (picture_timer == 0) attract_line(game_message(19), 95, 0);
    attract_line(game_message(20), 108, 7);
    if (sprites && sprites[159].defined) {
      const sprite_def &logo = sprites[159];
      flow_sprite(159, logo.parameters[P4], logo.parameters[P5], logo.height, logo.width);
    }
  }

  if (game_over_timer > 0) game_over_overlay(dt);

  if (extra_life_message_timer > 0) {
    Draw_Centred_Title(game_message(40), 14);
    extra_life_message_timer -= dt;
    if (extra_life_message_timer < 0) extra_life_message_timer = 0;
  }

  if (menu_open) Run_Menu(dt);
  if (next_demo) Demo_Init();
}
