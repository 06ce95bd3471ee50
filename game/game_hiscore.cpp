// The high-score table: ten scores with three-letter names, kept in
// "highscor.dat" in the user's data folder (first copied there from the
// installed "data\highscor.ori"), the page that shows the top five, and the
// name entry that spells a new name letter by letter.
#include <cstdio>
#include <cstring>

#include "game.h"
#include "world_sprite.h"

namespace {

const char kTableFile[] = "highscor.dat";
const char kOriginalFile[] = "data\\highscor.ori";
const u32 kNameBlockSize = 100;
const size_t kRecordSize = 8;  // int32 score, then three characters and their 0

// The name symbols in the order of the Up key; Down walks them backwards.
const unsigned char kNameSymbols[] = {
    ' ', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U',
    'V', 'W', 'X', 'Y', 'Z', '.', ',', ';', '!', '@', '#', '$', '%', '&', '*', '(', ')', '+', '-', '=', 0xCB, 0x9B};
const int kNameSymbolCount = (int)sizeof(kNameSymbols);

void put_i32(u8 *p, i32 value) {
  u32 v = (u32)value;
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

i32 get_i32(const u8 *p) { return (i32)((u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24)); }

// The page is an overlay: it draws through the overlays' text drawer when a
// test has put its own in, else with the tile world's sprite text.
void score_text(const char *text, double x, double y, i32 tint, double height, double width, double spacing) {
  if (flow_draw_text)
    flow_draw_text(text, x, y, tint, 15, 0, height, width, 0, 0, spacing);
  else
    draw_sprite_text(text, x, y, tint, 15, 0, height, width, 0, 0, spacing);
}

bool rank_being_named(int rank) { return name_entry && hi_score_entry == rank; }

}  // namespace

unsigned char hi_score_next_symbol(unsigned char c, int direction) {
  // A character that is not one of the symbols (a hand-edited table) counts
  // as the blank, so the first press still lands on a letter or the end.
  int at = 0;
  for (int i = 0; i < kNameSymbolCount; i++)
    if (kNameSymbols[i] == c) {
      at = i;
      break;
    }
  at = (at + (direction >= 0 ? 1 : kNameSymbolCount - 1)) % kNameSymbolCount;
  return kNameSymbols[at];
}

void Free_Hi_Score_Names(void) {
  if (!hi_score_names_loaded) return;
  hi_score_names_loaded = 0;
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    // A load cut short by a failed allocation leaves the later ranks without a block.
    if (hi_score_name[i]) engine_free(hi_score_name[i]);
    hi_score_name[i] = nullptr;
  }
}

void Load_Hi_Scores(void) {
  // Loading again without freeing would lose the blocks of the last load.
  Free_Hi_Score_Names();
  hi_score_names_loaded = 1;
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    hi_score_value[i] = 100;
    hi_score_name[i] = (char *)engine_malloc(kNameBlockSize, "hi score name");
    if (!hi_score_name[i]) {
      engine_error("Not enough memory for hi_score_name");
      return;
    }
    snprintf(hi_score_name[i], kNameBlockSize, "AAA");
  }

  if (!ks_io_exists(kTableFile, 2)) ks_io_copy(kTableFile, kOriginalFile, 2);

  KS_FILE *file = ks_io_fopen(kTableFile, "rb");
  if (!file) file = ks_io_fopen(kOriginalFile, "rb");
  if (!file) return;
  // A short table keeps the records it holds whole; the ranks past them keep
  // the defaults.
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    u8 record[kRecordSize];
    if (ks_io_fread(record, 1, kRecordSize, file) != kRecordSize) break;
    hi_score_value[i] = get_i32(record);
    memcpy(hi_score_name[i], record + 4, 4);
    hi_score_name[i][4] = 0;
  }
  ks_io_fclose(file);
}

void Save_Hi_Scores(void) {
  u8 table[kRecordSize * GAME_HI_SCORE_COUNT];
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    u8 *record = table + kRecordSize * i;
    put_i32(record, hi_score_value[i]);
    if (hi_score_name[i])
      memcpy(record + 4, hi_score_name[i], 4);
    else
      memcpy(record + 4, "AAA", 4);
  }
  KS_FILE *file = ks_io_fopen(kTableFile, "wb");
  if (!file) {
    engine_error("Cant create hi_score file");
    return;
  }
  bool written = ks_io_fwrite(table, 1, sizeof(table), file) == (i32)sizeof(table);
  // A table the disk did not take whole is as good as none: say so.
  if (ks_io_fclose(file) != 0) written = false;
  if (!written) engine_error("Cant create hi_score file");
}

void Draw_Hi_Scores(void) {
  const char *title = game_message(17);
  int n = (int)strlen(title);
  int w = 12 * n > 125 ? 125 / n + 2 : 14;
  score_text(title, 81 - ((w - 2) * n) / 2, 2, 0, 14, w, w - 2);

  for (int r = 0; r < GAME_HI_SCORE_SHOWN; r++) {
    double y = 23 + 19 * r;
    i32 tint = rank_being_named(r) || (!name_entry && r == 0) ? 0 : 7;
    char number[16];
    snprintf(number, sizeof(number), "%d", r + 1);
    score_text(number, 10, y, tint, 15, 11, 9);
    if (hi_score_name[r]) score_text(hi_score_name[r], 38, y, tint, 15, 11, 9);
    char value[16];
    snprintf(value, sizeof(value), "%d", hi_score_value[r]);
    score_text(value, 151 - 9 * (int)strlen(value), y, tint, 15, 11, 9);
    if (rank_being_named(r)) {
      if (name_cursor < 3)
        score_text(game_message(33), 66, y, 7, 15, 5, 4);
      else if (name_marker_blink)
        score_text(game_message(33), 66, y, 0, 15, 5, 4);
    }
  }
}

i32 name_entry_keys(void) {
  i32 saved = 0;
  char *name = hi_score_entry >= 0 && hi_score_entry < GAME_HI_SCORE_COUNT ? hi_score_name[hi_score_entry] : nullptr;
  if (name && MAPA_TECLADO && ui_debounce <= 0.0f) {
    bool on_letter = name_cursor >= 0 && name_cursor < 3;
    if (MAPA_TECLADO[KEY_UP] == 1 && on_letter) {
      engine_play_sound(12);
      name[name_cursor] = (char)hi_score_next_symbol((unsigned char)name[name_cursor], 1);
      ui_debounce = 50;
    }
    if (MAPA_TECLADO[KEY_DOWN] == 1 && on_letter) {
      engine_play_sound(12);
      name[name_cursor] = (char)hi_score_next_symbol((unsigned char)name[name_cursor], -1);
      ui_debounce = 50;
    }
    if (MAPA_TECLADO[KEY_SPACE] == 1 || MAPA_TECLADO[KEY_ENTER] == 1) {
      engine_play_sound(13);
      name_cursor++;
      if (name_cursor > 3) {
        Save_Hi_Scores();
        saved = 1;
      }
      ui_debounce = 150;
    }
    // Once the name is confirmed the cursor stays past the end marker: a
    // Left in the same pass must not open the finished name again.
    if (!saved && MAPA_TECLADO[KEY_LEFT] != 0 && name_cursor > 0) {
      engine_play_sound(13);
      ui_debounce = 100;
      name_cursor--;
    }
    if (!saved && MAPA_TECLADO[KEY_RIGHT] != 0 && name_cursor < 3) {
      engine_play_sound(13);
      ui_debounce = 100;
      name_cursor++;
    }
  }
  return saved;
}

void name_marker_tick(float dt) {
  name_marker_timer -= dt;
  if (name_marker_timer <= 0.0f || name_marker_timer > 10.0f) {
    name_marker_blink = !name_marker_blink;
    name_marker_timer = 10.0f;
  }
}

i32 Run_Name_Entry(float dt) {
  i32 saved = name_entry_keys();
  Draw_Hi_Scores();
  if (name_marker_blink) {
    double x = 38 + 9 * name_cursor;
    score_text("-", x, 19 * hi_score_entry + 33, 0, 15, 11, 9);
    score_text("-", x, 19 * hi_score_entry + 13, 0, 15, 11, 9);
  }
  name_marker_tick(dt);
  return saved;
}
