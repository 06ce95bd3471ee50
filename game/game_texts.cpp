// The game's texts: the numbered messages and the credits lines of the current
// language, the language-selection screen of the very first start, and the
// player's two preferences.
#include <cstdio>
#include <cstring>

#include "game.h"

namespace {

const i32 text_line_size = 1000;  // lines of at most 999 characters
const char texts_file[] = "data\\texts.txt";
const char select_title[] = "Select a Language:";

// Keys of the selection screen.
enum {
  KEY_CODE_ENTER = 0x1C,
  KEY_CODE_SPACE = 0x39,
  KEY_CODE_W = 0x11,
  KEY_CODE_UP = 0xC8,
  KEY_CODE_DOWN = 0xD0
};

// What tells one text table from the other: its slots, its counter, its
// memory names and its failure messages.
struct text_table {
  char **slots;
  i32 *count;
  i32 capacity;
  const char *buffer_name;
  const char *no_buffer;
  const char *no_file;
  const char *no_entry;
  const char *too_many;
};

// An empty slot points here; it is never freed.
char empty_text[1] = "";

// Every credits slot shows as an empty line until a file is loaded.
const bool credits_start_empty = [] {
  for (char *&slot : game_credits) slot = empty_text;
  return true;
}();

const text_table messages_table = {game_messages,
                                   &message_count,
                                   GAME_MESSAGE_SLOTS,
                                   "aux buffer for load_game_messages",
                                   "Not enough memory for buffer in Load_Game_Messages()",
                                   "Cant open messages.txt file",
                                   "Cant allocate memory for game_messages",
                                   "Too many game messages !!"};

const text_table credits_table = {game_credits,
                                  &credit_count,
                                  GAME_CREDIT_SLOTS,
                                  "aux buffer for credits",
                                  "Not enough memory for buffer in Load_Credits()",
                                  "Cant open credits.txt file",
                                  "Cant allocate memory for game_credits",
                                  "Too many credits messages !!"};

// Every line starting with '#' is the next entry, in a block of its own
// named with its text. A failure reports and stops the load where it is; what
// was stored so far stays counted, so a later free releases it.
void load_text_table(const text_table &table, const char *file_name) {
  char *line = (char *)engine_malloc((u32)text_line_size, table.buffer_name);
  if (!line) {
    engine_error("%s", table.no_buffer);
    return;
  }
  KS_FILE *file = file_name ? ks_io_fopen(file_name, "rb") : nullptr;
  if (!file) {
    engine_free(line);
    engine_error("%s", table.no_file);
    return;
  }
  *table.count = 0;
  while (!read_line(file, line, text_line_size)) {
    if (line[0] != '#') continue;
    size_t length = strlen(line + 1);
    char *entry = (char *)ks_mem_malloc((u32)(length + 1));
    if (!entry) {
      engine_error("%s", table.no_entry);
      break;
    }
    memcpy(entry, line + 1, length + 1);
    ks_mem_name(entry, entry);
    table.slots[*table.count] = entry;
    *table.count += 1;
    if (*table.count == table.capacity) {
      engine_error("%s", table.too_many);
      break;
    }
  }
  ks_io_fclose(file);
  engine_free(line);
}

// From the last entry to the first; a freed slot holds `empty` again, so no
// reader of the table meets a released block.
void free_text_table(const text_table &table, char *empty) {
  for (i32 i = *table.count - 1; i >= 0; i--) {
    if (table.slots[i] && table.slots[i] != empty_text) ks_mem_free(table.slots[i]);
    table.slots[i] = empty;
  }
  *table.count = 0;
}

}  // namespace

const char *game_message(int n) {
  if (n < 0 || n >= message_count || n >= GAME_MESSAGE_SLOTS || !game_messages[n]) return "";
  return game_messages[n];
}

void Load_Game_Messages(const char *file_name) { load_text_table(messages_table, file_name); }

void Free_Game_Messages(void) { free_text_table(messages_table, nullptr); }

void Load_Credits(const char *file_name) {
  for (i32 i = 0; i < GAME_CREDIT_SLOTS; i++) game_credits[i] = empty_text;
  load_text_table(credits_table, file_name);
}

void Free_Credits(void) { free_text_table(credits_table, empty_text); }

namespace {

// One entry of "data\texts.txt" for the current language into `value`; 0 when
// the key (or the language's abbreviation) is missing.
i32 language_entry(const char *section, const char *stem, const char *abbreviation, char *value, u32 size) {
  char key[64];
  snprintf(key, sizeof(key), "%s_%s", stem, abbreviation);
  ks_io_ini_get_string(section, key, value, size - 1, texts_file);
  return ks_io_ini_missing_get(1) ? 0 : 1;
}

}  // namespace

void load_language_texts(void) {
  // Without a current language, or one without an abbreviation, no key names
  // its files: what is loaded stays.
  KS_LANGUAGE *language = ks_dsp_language_current(language_table);
  if (!language || !language->abbreviation) return;
  const char *abbreviation = language->abbreviation;
  char value[260];
  if (language_entry("Messages", "Messages", abbreviation, value, sizeof(value))) {
    Free_Game_Messages();
    Load_Game_Messages(value);
  }
  if (language_entry("Messages", "Credits", abbreviation, value, sizeof(value))) {
    Free_Credits();
    Load_Credits(value);
  }
  if (language_entry("Help", "Help", abbreviation, value, sizeof(value))) {
    // Cut to the name's room (63 characters).
    size_t length = strnlen(value, sizeof(help_file_name) - 1);
    memcpy(help_file_name, value, length);
    help_file_name[length] = '\0';
    // An open page keeps its text; the new one shows when it opens again.
    if (help_page.state & 1) Text_Screen_Open(&help_page, help_file_name);
  }
}

void read_languages(void) {
  char *key = (char *)ks_mem_malloc(20);
  char *section = (char *)ks_mem_malloc(20);
  if (!key || !section) {
    if (key) ks_mem_free(key);
    if (section) ks_mem_free(section);
    engine_error("Not enough memory for buffer in read_languages()");
    return;
  }
  language_count = 0;
  for (i32 i = 1; i <= GAME_LANGUAGE_SLOTS; i++) {
    language_names[i - 1] = nullptr;
    language_numbers[i - 1] = 0;
    language_flags[i - 1] = KS_BITMAP{};
    snprintf(key, 20, "Included_0%d", (int)i);
    i32 included = 0;
    ks_io_ini_get_int("Languages", key, &included, language_file_name);
    if (ks_io_ini_missing_get(1) || !included) continue;
    language_count += 1;
    snprintf(key, 20, "Language_0%d", (int)i);
    ks_io_ini_get_string("Languages", key, section, 19, language_file_name);
    char name[30];
    char abbreviation[30];
    ks_io_ini_get_string(section, "Name", name, sizeof(name) - 1, language_file_name);
    ks_io_ini_get_string(section, "Abbreviation", abbreviation, sizeof(abbreviation) - 1, language_file_name);
    i32 number = 0;
    ks_io_ini_get_int(section, "Number", &number, language_file_name);
    language_numbers[i - 1] = ks_io_ini_missing_get(1) ? 0 : number;
    char flag[64];
    snprintf(flag, sizeof(flag), "gfx\\lngflags\\flag_%s.png", abbreviation);
    // A missing flag leaves an empty picture (the loader reports it).
    if (!ks_bit_load(&language_flags[i - 1], flag, KS_BIT_LOAD_PALETTE)) language_flags[i - 1] = KS_BITMAP{};
    size_t length = strlen(name);
    char *copy = (char *)ks_mem_malloc((u32)(length + 1));
    if (!copy) {
      ks_mem_free(key);
      ks_mem_free(section);
      engine_error("Cant allocate memory for game_messages");
      return;
    }
    memcpy(copy, name, length + 1);
    language_names[i - 1] = copy;
  }
  language_background = KS_BITMAP{};
  if (!ks_bit_load(&language_background, "gfx\\helpback.png", KS_BIT_LOAD_PALETTE))
    language_background = KS_BITMAP{};
  ks_mem_free(key);
  ks_mem_free(section);
}

namespace {

// Everything the selection screen loaded, released once a language is chosen.
void free_language_screen(void) {
  for (i32 i = 0; i < GAME_LANGUAGE_SLOTS; i++) {
    if (language_names[i]) ks_mem_free(language_names[i]);
    language_names[i] = nullptr;
    ks_bit_free(&language_flags[i]);
    language_flags[i] = KS_BITMAP{};
  }
  ks_bit_free(&language_background);
  language_background = KS_BITMAP{};
  ks_font_free(&language_title_font);
  ks_font_free(&language_name_font);
  ks_font_free(&language_highlight_font);
  language_title_font = KS_FONT{};
  language_name_font = KS_FONT{};
  language_highlight_font = KS_FONT{};
  language_fonts_loaded = 0;
}

}  // namespace

void select_language_screen(void) {
  const i32 w = game_screen.w;
  const i32 h = game_screen.h;
  if (!language_fonts_loaded) {
    ks_font_load(&language_title_font, "font\\langfont32.fnt", 0);
    ks_font_load(&language_name_font, "font\\langfont64.fnt", 0);
    ks_font_load(&language_highlight_font, "font\\langfont_highlighted.fnt", 0);
    if (language_background.pixels && (language_background.w != w || language_background.h != h)) {
      KS_RECT size = {0, 0, (i16)w, (i16)h};
      ks_bit_resize(&language_background, &size, nullptr, 0);
    }
    language_fonts_loaded = 1;
  }

  KS_RECT screen = {0, 0, (i16)w, (i16)h};
  ks_bit_copy(&game_screen, &language_background, &screen, nullptr, KS_BIT_CENTER);

  const i32 n = (i32)strlen(select_title);
  KS_RECT title = {(i16)((w - 32 * n - 32) / 2), (i16)(h / 2 - 128), (i16)(32 * (n + 1)), 32};
  ks_font_print(&language_title_font, &game_screen, &title, KS_FONT_FIT, "%s", select_title);

  // With no language offered there is no row to move to.
  if (language_count > 0) {
    if (ks_inp_released(KEY_CODE_DOWN))
      menu_selection++;
    else if (ks_inp_released(KEY_CODE_UP))
      menu_selection--;
    if (menu_selection < 0) menu_selection = language_count - 1;
    if (menu_selection > language_count - 1) menu_selection = 0;
  }

  i32 row = 0;
  for (i32 i = 0; i < GAME_LANGUAGE_SLOTS; i++) {
    if (!language_names[i]) continue;
    const i32 length = (i32)strlen(language_names[i]);
    KS_RECT area = {(i16)((w - 64 * length) / 2), (i16)(h / 2 + 64 * row), (i16)(64 * length), 64};
    if (row == menu_selection) {
      ks_font_print(&language_highlight_font, &game_screen, &area, 0, "%s", language_names[i]);
      KS_RECT left = {(i16)(area.x - 71), (i16)(area.y + 16), 56, 33};
      KS_RECT right = {(i16)(area.x + 64 * length + 16), (i16)(area.y + 16), 56, 33};
      ks_bit_copy(&game_screen, &language_flags[i], &left, nullptr, KS_BIT_CENTER);
      ks_bit_copy(&game_screen, &language_flags[i], &right, nullptr, KS_BIT_CENTER);
      language_number = language_numbers[i];
    } else {
      ks_font_print(&language_name_font, &game_screen, &area, 0, "%s", language_names[i]);
    }
    row++;
  }

  if (ks_inp_released(KEY_CODE_ENTER) || ks_inp_released(KEY_CODE_SPACE) || ks_inp_released(KEY_CODE_W)) {
    free_language_screen();
    ks_dsp_language_select(language_table, language_number);
    load_language_texts();
    language_chosen = 1;
    const char *ini = ks_io_ini_path_get();
    if (ini) ks_io_ini_set_int("Application", "Language", language_number, ini);
    menu_selection = 0;
  }
}

void Load_Preferences(void) {
  const char *ini = ks_io_ini_path_get();
  i32 value = 0;
  show_stars = 1;
  show_planets = 1;
  if (ini) {
    ks_io_ini_get_int("Preferences", "Stars", &value, ini);
    if (!ks_io_ini_missing_get(1)) show_stars = value;
    ks_io_ini_get_int("Preferences", "Planets", &value, ini);
    if (!ks_io_ini_missing_get(1)) show_planets = value;
  }
  show_debris = 1;
}

void Save_Preferences(void) {
  const char *ini = ks_io_ini_path_get();
  if (!ini) return;
  ks_io_ini_set_int("Preferences", "Stars", show_stars, ini);
  ks_io_ini_set_int("Preferences", "Planets", show_planets, ini);
}
