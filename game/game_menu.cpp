// The menu: a few pages of sprite text over the running picture (main, quit,
// high scores, end the game, options, volume), drawn and driven one pass at a
// time while the menu is open.
#include <cstring>

#include "game.h"
#include "world_sprite.h"

namespace {

enum { PAGE_MAIN = 0, PAGE_QUIT = 1, PAGE_HI_SCORES = 2, PAGE_END_GAME = 3, PAGE_OPTIONS = 4, PAGE_VOLUME = 6 };

// The volume rows' texts: the bars are built here every pass.
char music_bar[GAME_MENU_BAR_SIZE];
// Each volume row needs a buffer of its own: Menu_Page_Rows holds pointers to both bars at once,
// and they are read only when Run_Menu draws the rows.
char sound_bar[GAME_MENU_BAR_SIZE];

// Chooses the row's text by the volume: 0, -2 (switched off) and the other negative values each
// have a fixed message, and a positive volume gets a bar built in the caller's buffer. The test
// for -2 must come before the general negative one, or a switched-off volume would show the wrong
// message. A null result makes menu_page_rows fail for this pass.
const char *volume_row(i32 v, int zero, int none, int off, int bar_message, char *bar, const char *what) {
  if (v == 0) return game_message(zero);
  if (v == -2) return game_message(off);
  if (v < 0) return game_message(none);
  if (!menu_volume_bar(game_message(bar_message), v, bar)) {
    engine_error("Cant find volume bar for %s!", what);
    return nullptr;
  }
  return bar;
}

// The menu is an overlay: it draws through the overlays' drawers when a test
// has put its own in, else with the tile world's sprite text.
void menu_text(const char *text, double x, double y, i32 tint, u8 translucency, double width, double spacing) {
  if (flow_draw_text)
    flow_draw_text(text, x, y, tint, 15, translucency, 14, width, 0, 0, spacing);
  else
    draw_sprite_text(text, x, y, tint, 15, translucency, 14, width, 0, 0, spacing);
}

void menu_pointer(double x, double y) {
  if (flow_draw_sprite)
    flow_draw_sprite(100, x, y, 0, 15, 0, 14, 14, 1, 0);
  else
    draw_sprite(100, x, y, 0, 15, 0, 14, 14, 1, 0);
}

// An index outside the page and a null text both count as empty, so callers need not check either
// first.
bool row_empty(const Menu_Page_Rows *rows, i32 i) {
  return i < 0 || i >= rows->count || !rows->text[i] || !rows->text[i][0];
}

// Moves the selection one row (step +1 or -1) inside first..last, wrapping,
// and on past empty rows; a page of empty rows only leaves it where it lands.
void move_selection(const Menu_Page_Rows *rows, int step) {
  // At most one full round is tried, which ends the loop even when no row has text. On the volume
  // page, a step of +1 from row 1 passes the blank rows 2 to 4 and reaches row 5; the next step
  // gives 6 and wraps to 0.
  i32 span = rows->last - rows->first + 1;
  for (i32 tries = 0; tries < span; tries++) {
    menu_selection += step;
    if (menu_selection > rows->last) menu_selection = rows->first;
    if (menu_selection < rows->first) menu_selection = rows->last;
    if (!row_empty(rows, menu_selection)) return;
  }
}

// The selection may lie outside the new page's range, since the next menu_page_rows clamps it: the
// options page is opened with 0 and lands on its first selectable row, 2.
void open_page(u8 page, i32 selection) {
  menu_page = page;
  menu_selection = selection;
}

void start_new_game(void) {
  picture_entry = 0;
  jumps_left = 3;
  weapon = 0;
  score = 0;
  demo_playback = 0;
  menu_open = 0;
  game_halted = 0;
  bind_player_keys();
  level = 1;
  game_round = 0;
  lives = 3;
  keep_ship_velocity = 0;
  // The flag is cleared together with the unload, so the picture's world is not unloaded a second
  // time.
  if (picture_world_loaded) {
    Unload_World();
    picture_world_loaded = 0;
  }
  picture_timer = 0;
  Start_Level();
  if (!game_init_flag) timer_ticks = 1;
}

// Enter on a volume row: a switched-off volume comes back at the level the
// toggle restores; otherwise ten more, and past 100 round to silence.
void volume_step_up(i32 (*get)(void), u32 (*toggle)(void), void (*set)(i32)) {
  i32 v = get();
  if (v == -2) {
    toggle();
    v = get();
  } else {
    v += 10;
  }
  // A volume of 90 goes to 100, and 100 becomes 110 and so 0. From 95 the step gives 105 and also
  // goes to 0, where volume_nudge would stop at 100.
  if (v > 100) v = 0;
  set(v);
}

// Left (-1) or Right (+1) on a volume row: ten down to 0 or up to 100, no
// wrapping; a switched-off volume is switched on instead.
void volume_nudge(int direction, i32 (*get)(void), u32 (*toggle)(void), void (*set)(i32)) {
  i32 v = get();
  if (v == -2) {
    toggle();
    return;
  }
  // The ends are clamped, so 5 goes down to 0 and 95 up to 100; at the end itself nothing is set.
  if (direction < 0 && v > 0) set(v - 10 < 0 ? 0 : v - 10);
  if (direction > 0 && v < 100) set(v + 10 > 100 ? 100 : v + 10);
}

// The wait is shared with the pause key of the logic step, so a key taken by the menu also holds
// back a pause, and the other way round.
bool keys_free(void) { return ui_debounce <= 0.0f; }

}  // namespace

// Copies the message into bar and replaces one of its dashes with a star at the volume's place.
// Returns 0 when the text has no dash to mark, which volume_row reports as an error.
i32 menu_volume_bar(const char *message, i32 volume, char *bar) {
  // The copy holds at most GAME_MENU_BAR_SIZE - 1 characters; a longer bar is cut.
  snprintf(bar, GAME_MENU_BAR_SIZE, "%s", message ? message : "");
  char *first = strchr(bar, '-');
  if (!first) return 0;
  size_t p = (size_t)(first - bar);
  // One character stands for ten units, counted from the first dash: 50 gives p + 4 and 100 gives
  // p + 9. Volumes up to 10 take p directly, because 5 / 10 - 1 would point before the bar.
  size_t at = volume > 10 ? p + (size_t)(volume / 10) - 1 : p;
  // A mark beyond the (possibly cut) text goes on its last '-'.
  if (at >= strlen(bar)) at = (size_t)(strrchr(bar, '-') - bar);
  bar[at] = '*';
  return 1;
}

// Centres a row on x = 79 and narrows long texts to fit. With 20 characters at base width 14, 12 *
// 19 = 228 exceeds 115, so the width becomes 115 / 19 + 2 = 8, the spacing 6, x = 19 and pointer_x
// = 5. The test for n >= 2 also keeps the division from dividing by zero.
Menu_Row_Layout menu_row_layout(const char *text, i32 base_width) {
  i32 n = text ? (i32)strlen(text) : 0;
  i32 w = base_width;
  if (n >= 2 && (w - 2) * (n - 1) > 115) w = 115 / (n - 1) + 2;
  Menu_Row_Layout layout;
  layout.width = w;
  layout.spacing = w - 2;
  layout.x = 79 - ((w - 2) * n) / 2;
  layout.pointer_x = 65 - ((w - 2) * n) / 2;
  return layout;
}

i32 menu_page_rows(u8 page, Menu_Page_Rows *rows) {
  memset(rows, 0, sizeof(*rows));
  for (int i = 0; i < GAME_MENU_ROWS; i++) rows->base_width[i] = 14;
  switch (page) {
    case PAGE_MAIN: {
      // The first row's message follows demo_playback, as does its action in menu_keys: a new game
      // during a replay, otherwise the page for ending the game.
      const int messages[6] = {demo_playback ? 0 : 1, 2, 3, 4, 23, 6};
      for (int i = 0; i < 6; i++) rows->text[i] = game_message(messages[i]);
      rows->count = 6;
      rows->first = 0;
      rows->last = 5;
      break;
    }
    case PAGE_QUIT:
    case PAGE_END_GAME: {
      // Both pages share one layout of five consecutive messages, 7 to 11 or 12 to 16: three
      // heading lines, a blank row, then the two answers on rows 4 and 5.
      const int base = page == PAGE_QUIT ? 7 : 12;
      for (int i = 0; i < 3; i++) rows->text[i] = game_message(base + i);
      rows->text[3] = "";
      rows->text[4] = game_message(base + 3);
      rows->text[5] = game_message(base + 4);
      rows->count = 6;
      rows->first = 4;
      rows->last = 5;
      break;
    }
    case PAGE_OPTIONS:
      rows->text[0] = rows->text[1] = "";
      rows->text[2] = game_message(show_stars ? 38 : 39);
      rows->text[3] = game_message(32);
      for (int i = 0; i < GAME_MENU_ROWS; i++) rows->base_width[i] = 10;
      rows->count = 4;
      rows->first = 2;
      rows->last = 3;
      break;
    case PAGE_VOLUME:
      rows->text[0] = volume_row(get_music_volume(), 25, 45, 46, 24, music_bar, "music");
      if (!rows->text[0]) return 0;
      rows->text[1] = volume_row(get_sound_volume(), 27, 43, 44, 26, sound_bar, "sound");
      if (!rows->text[1]) return 0;
      rows->text[2] = rows->text[3] = rows->text[4] = "";
      rows->text[5] = game_message(32);
      rows->base_width[0] = rows->base_width[1] = 8;
      rows->count = 6;
      rows->first = 0;
      rows->last = 5;
      break;
    default:  // the high-score page (drawn by its own module) and the unused number 5
      rows->count = 0;
      rows->first = rows->last = 0;
      break;
  }
  // Done on every pass, after the page has set its range, so that drawing and keys work with a
  // selection inside first..last.
  if (menu_selection < rows->first) menu_selection = rows->first;
  if (menu_selection > rows->last) menu_selection = rows->last;
  return 1;
}

// Draws first and handles the keys afterwards, so a changed selection or page shows on the next
// pass. When the rows cannot be built, the pass neither draws nor reads keys.
void Run_Menu(float dt) {
  Menu_Page_Rows rows;
  if (!menu_page_rows(menu_page, &rows)) return;

  for (i32 i = 0; i < rows.count; i++) {
    const char *text = rows.text[i];
    Menu_Row_Layout l = menu_row_layout(text, rows.base_width[i]);
    double y = 14 + 16 * i;
    // Rows above the first selectable one are headings: they look like the selected row but get no
    // pointer.
    if (i < rows.first) {
      menu_text(text, l.x, y, 0, 0, l.width, l.spacing);
    } else if (i == menu_selection) {
      menu_text(text, l.x, y, 0, 0, l.width, l.spacing);
      menu_pointer(l.pointer_x, y);
    } else {
      menu_text(text, l.x, y, 7, 2, l.width, l.spacing);
    }
  }
  if (menu_page == PAGE_HI_SCORES) Draw_Hi_Scores();
  menu_keys(&rows, dt);
}

// Each branch that acts sets ui_debounce, which makes keys_free false for the branches below it;
// at most one key press is therefore handled in a pass. Branches that open another page return at
// once, because the rows passed in still describe the old page.
void menu_keys(const Menu_Page_Rows *rows_in, float dt) {
  const Menu_Page_Rows &rows = *rows_in;
  if (!MAPA_TECLADO) return;
  u8 *keys = MAPA_TECLADO;

  // During a replay, an idle menu presses Esc by itself once attract_idle runs out; the Esc branch
  // below then treats it like a real press. Any pressed key restarts the wait at 1000.
  if (demo_playback) {
    bool any = false;
    for (int k = 0; k < GAME_KEY_MAP_SIZE; k++)
      if (keys[k] == 1) any = true;
    if (any) {
      attract_idle = 1000.0f;
    } else {
      attract_idle -= dt;
      if (attract_idle <= 0.0f) keys[KEY_ESC] = 1;
    }
  }

  // Any key leaves the high scores by being turned into Esc, so the names are freed in one place.
  // This must stand before the Esc test.
  if (menu_page == PAGE_HI_SCORES && keys_free()) {
    for (int k = 0; k < GAME_KEY_MAP_SIZE; k++)
      if (keys[k] == 1) keys[KEY_ESC] = 1;
  }

  if (keys[KEY_ESC] == 1 && keys_free()) {
    keys[KEY_ESC] = 0;
    engine_play_sound(8);
    ui_debounce = 150;
    switch (menu_page) {
      case PAGE_MAIN:
        menu_open = 0;
        game_halted = 0;
        bind_player_keys();
        break;
      case PAGE_HI_SCORES:
        // Pairs with Load_Hi_Scores, which runs when the page is opened from the main page.
        Free_Hi_Score_Names();
        open_page(PAGE_MAIN, 2);
        break;
      case PAGE_OPTIONS:
        Save_Preferences();
        open_page(PAGE_MAIN, 1);
        break;
      default:
        open_page(PAGE_MAIN, 0);
        break;
    }
    return;
  }

  if ((keys[KEY_ENTER] == 1 || keys[KEY_SPACE] == 1) && keys_free()) {
    ui_debounce = 50;
    engine_play_sound(9);
    switch (menu_page) {
      case PAGE_MAIN:
        switch (menu_selection) {
          case 0:
            // The page for ending the game opens on row 5, the answer that goes back, so pressing
            // Enter again does not end the game.
            if (demo_playback)
              start_new_game();
            else
              open_page(PAGE_END_GAME, 5);
            return;
          case 1: open_page(PAGE_OPTIONS, 0); return;
          case 2:
            Load_Hi_Scores();
            open_page(PAGE_HI_SCORES, 0);
            return;
          case 3: open_help_page(); break;
          case 4: open_page(PAGE_VOLUME, 0); return;
          case 5: open_page(PAGE_QUIT, 5); return;
        }
        break;
      case PAGE_QUIT:
        if (menu_selection == 4) engine_quit();
        if (menu_selection == 5) {
          open_page(PAGE_MAIN, 5);
          return;
        }
        break;
      case PAGE_END_GAME:
        if (menu_selection == 4) {
          open_page(PAGE_MAIN, 0);
          demos_music = 1;
          Demo_Init();
          return;
        }
        if (menu_selection == 5) {
          open_page(PAGE_MAIN, 0);
          return;
        }
        break;
      case PAGE_OPTIONS:
        // Only the flag changes here; the preferences are saved when the page is left, by Esc or
        // by row 3.
        if (menu_selection == 2) show_stars = !show_stars;
        if (menu_selection == 3) {
          Save_Preferences();
          open_page(PAGE_MAIN, 1);
          return;
        }
        break;
      case PAGE_VOLUME:
        if (menu_selection == 0) volume_step_up(get_music_volume, ks_snd_music_toggle, ks_snd_music_volume_set);
        if (menu_selection == 1) volume_step_up(get_sound_volume, ks_snd_effects_toggle, ks_snd_effects_volume_set);
        if (menu_selection == 5) {
          open_page(PAGE_MAIN, 4);
          return;
        }
        break;
    }
  }

  if (menu_page == PAGE_VOLUME && (menu_selection == 0 || menu_selection == 1)) {
    i32 (*get)(void) = menu_selection == 0 ? get_music_volume : get_sound_volume;
    u32 (*toggle)(void) = menu_selection == 0 ? ks_snd_music_toggle : ks_snd_effects_toggle;
    void (*set)(i32) = menu_selection == 0 ? ks_snd_music_volume_set : ks_snd_effects_volume_set;
    // Left and Right accept any non-zero key state, while the other menu keys need exactly 1.
    if (keys[KEY_LEFT] != 0 && keys_free()) {
      ui_debounce = 50;
      engine_play_sound(9);
      volume_nudge(-1, get, toggle, set);
    }
    if (keys[KEY_RIGHT] != 0 && keys_free()) {
      ui_debounce = 50;
      engine_play_sound(9);
      volume_nudge(1, get, toggle, set);
    }
  }

  if (keys[KEY_DOWN] == 1 && keys_free()) {
    engine_play_sound(10);
    move_selection(&rows, 1);
    ui_debounce = 50;
  }
  if (keys[KEY_UP] == 1 && keys_free()) {
    engine_play_sound(10);
    move_selection(&rows, -1);
    ui_debounce = 50;
  }
}
