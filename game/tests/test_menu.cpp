// The menu: its pages and rows, the row layout and its squeeze, the volume
// bars, the selection's moves, what Enter and Esc do on every page, the
// volume keys on the sound module and the attract mode's idle close.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "support_engine.h"
#include "support_draw_capture.h"
#include "support_game.h"
#include "win_dsound.h"

namespace fs = std::filesystem;

namespace {

const int kMessages = 47;

class MenuTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    folder_ = ks_test_temp_dir("menu");
    previous_ = fs::current_path();
    fs::current_path(folder_);
    for (int i = 0; i < kMessages; i++) {
      char text[8];
      snprintf(text, sizeof(text), "M%d", i);
      texts_[i] = text;
    }
    texts_[24] = "MUSIC ----------";
    texts_[26] = "SOUND ----------";
    set_messages();
    menu_open = 1;
    menu_page = 0;
    menu_selection = 0;
    ui_debounce = 0;
    demo_playback = 0;
    game_halted = 1;
    attract_idle = 1000;
    show_stars = 1;
    music_volume = effects_volume = 75;
  }
  void TearDown() override {
    ks_snd_deinit();
    plat_dsound_fake_enable(0);
    plat_dsound_reset();
    Free_Hi_Score_Names();
    for (int i = 0; i < kMessages; i++) game_messages[i] = nullptr;
    message_count = 0;
    menu_open = menu_page = 0;
    menu_selection = 0;
    ui_debounce = 0;
    demo_playback = 0;
    game_halted = 0;
    fs::current_path(previous_);
    GameTest::TearDown();
  }
  void set_messages() {
    for (int i = 0; i < kMessages; i++) game_messages[i] = texts_[i].data();
    message_count = kMessages;
  }
  // The sound module on the fake device, keeping its volumes in the game's globals.
  void start_sound() {
    plat_dsound_reset();
    plat_dsound_fake_enable(1);
    static u32 active = 1;
    static KS_SND_CONFIG config;
    config = {0, &active, &music_on, &effects_on, &music_volume, &effects_volume, &music_interpolation, 0, 0};
    ASSERT_EQ(1u, ks_snd_init(&config));
  }
  // The page's rows as Run_Menu builds them.
  Menu_Page_Rows rows() {
    Menu_Page_Rows r;
    EXPECT_EQ(1, menu_page_rows(menu_page, &r));
    return r;
  }
  // One pass of the keys with `key` pressed (value 1: just pressed); it is let
  // go after the pass and the debounce is run out, unless `keep_debounce`.
  void press(int key, u8 value = 1, float dt = 1) {
    Menu_Page_Rows r = rows();
    MAPA_TECLADO[key] = value;
    menu_keys(&r, dt);
    MAPA_TECLADO[key] = 0;
    last_debounce_ = ui_debounce;
    ui_debounce = 0;
  }
  void open(u8 page, i32 selection) {
    menu_page = page;
    menu_selection = selection;
  }

  std::string texts_[kMessages];
  std::string folder_;
  fs::path previous_;
  float last_debounce_ = 0;
};

TEST_F(MenuTest, RowsAreSqueezedToFitTheScreen) {
  struct Case {
    int length, base;
    i32 width, spacing, x, pointer_x;
  };
  const Case cases[] = {
      {10, 14, 14, 12, 19, 5},   // 12 x 9 = 108 fits
      {11, 14, 13, 11, 19, 5},   // 12 x 10 = 120: 115 / 10 + 2
      {1, 14, 14, 12, 73, 59},   // a single character is never squeezed
      {0, 14, 14, 12, 79, 65},
      {16, 10, 9, 7, 23, 9},     // options: 8 x 15 = 120: 115 / 15 + 2
      {15, 10, 10, 8, 19, 5},    // 8 x 14 = 112 fits
      {20, 8, 8, 6, 19, 5},      // volume rows: 6 x 19 = 114 fits
      {21, 8, 7, 5, 27, 13},     // 6 x 20 = 120: 115 / 20 + 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters, base " << c.base);
    std::string text(c.length, 'X');
    Menu_Row_Layout l = menu_row_layout(text.c_str(), c.base);
    EXPECT_EQ(c.width, l.width);
    EXPECT_EQ(c.spacing, l.spacing);
    EXPECT_EQ(c.x, l.x);
    EXPECT_EQ(c.pointer_x, l.pointer_x);
  }
}

TEST_F(MenuTest, EachPageHasItsRowsAndSelectableRange) {
  struct Case {
    const char *what;
    u8 page;
    u8 attract;
    i32 stars;
    std::vector<std::string> texts;
    i32 first, last, width;
  };
  const Case cases[] = {
      {"main, attract mode", 0, 1, 1, {"M0", "M2", "M3", "M4", "M23", "M6"}, 0, 5, 14},
      {"main, in a game", 0, 0, 1, {"M1", "M2", "M3", "M4", "M23", "M6"}, 0, 5, 14},
      {"quit", 1, 0, 1, {"M7", "M8", "M9", "", "M10", "M11"}, 4, 5, 14},
      {"high scores", 2, 0, 1, {}, 0, 0, 14},
      {"end the game", 3, 0, 1, {"M12", "M13", "M14", "", "M15", "M16"}, 4, 5, 14},
      {"options, stars on", 4, 0, 1, {"", "", "M38", "M32"}, 2, 3, 10},
      {"options, stars off", 4, 0, 0, {"", "", "M39", "M32"}, 2, 3, 10},
      {"the unused number", 5, 0, 1, {}, 0, 0, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    demo_playback = c.attract;
    show_stars = c.stars;
    menu_page = c.page;
    Menu_Page_Rows r = rows();
    ASSERT_EQ((i32)c.texts.size(), r.count);
    for (i32 i = 0; i < r.count; i++) {
      EXPECT_EQ(c.texts[i], r.text[i]) << i;
      EXPECT_EQ(c.width, r.base_width[i]) << i;
    }
    EXPECT_EQ(c.first, r.first);
    EXPECT_EQ(c.last, r.last);
  }
  // The selection is clamped into the page: the options page opens on its first row.
  open(4, 0);
  rows();
  EXPECT_EQ(2, menu_selection);
  open(1, 9);
  rows();
  EXPECT_EQ(5, menu_selection);
}

TEST_F(MenuTest, VolumeRowsShowTheStateOrTheMarkedBar) {
  struct Case {
    i32 music, sound;
    const char *music_row, *sound_row;
  };
  const Case cases[] = {
      {0, 0, "M25", "M27"},
      {-1, -1, "M45", "M43"},
      {-2, -2, "M46", "M44"},
      {35, 100, "MUSIC --*-------", "SOUND ---------*"},
      {1, 19, "MUSIC *---------", "SOUND *---------"},
  };
  open(6, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.music << " " << c.sound);
    music_volume = c.music;
    effects_volume = c.sound;
    Menu_Page_Rows r = rows();
    ASSERT_EQ(6, r.count);
    EXPECT_EQ(std::string(c.music_row), r.text[0]);
    EXPECT_EQ(std::string(c.sound_row), r.text[1]);
    EXPECT_EQ(8, r.base_width[0]);
    EXPECT_EQ(8, r.base_width[1]);
    EXPECT_EQ("", std::string(r.text[2]) + r.text[3] + r.text[4]);
    EXPECT_EQ("M32", std::string(r.text[5]));
    EXPECT_EQ(14, r.base_width[5]);
    EXPECT_EQ(0, r.first);
    EXPECT_EQ(5, r.last);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(MenuTest, TheBarMarkFollowsTheVolume) {
  struct Case {
    const char *message;
    i32 volume;
    const char *bar;
  };
  const std::string forty(40, 'X');
  const std::string cut = forty + std::string(8, '-') + "*";  // 49 characters kept, the last '-' marked
  const Case cases[] = {
      {"V ----------", 1, "V *---------"},   {"V ----------", 10, "V *---------"},
      {"V ----------", 11, "V *---------"},  {"V ----------", 19, "V *---------"},
      {"V ----------", 20, "V -*--------"},  {"V ----------", 35, "V --*-------"},
      {"V ----------", 100, "V ---------*"},
      {"V --- ]]", 60, "V --- ]*"},         // within the text: the character there is marked
      {"V --- ]", 60, "V --* ]"},           // past the text: its last '-'
      {"V ---", 90, "V --*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.volume);
    char bar[GAME_MENU_BAR_SIZE];
    ASSERT_EQ(1, menu_volume_bar(c.message, c.volume, bar));
    EXPECT_EQ(std::string(c.bar), bar);
  }
  char bar[GAME_MENU_BAR_SIZE];
  std::string long_bar = forty + std::string(20, '-');
  ASSERT_EQ(1, menu_volume_bar(long_bar.c_str(), 100, bar));
  EXPECT_EQ(cut, bar);
  EXPECT_EQ(0, menu_volume_bar("NO BAR", 50, bar));
  EXPECT_EQ(std::string("NO BAR"), bar);
}

TEST_F(MenuTest, ABarWithoutItsDashesIsReported) {
  struct Case {
    int message;
    const char *box;
  };
  const Case cases[] = {{24, "Error: Cant find volume bar for music!"}, {26, "Error: Cant find volume bar for sound!"}};
  open(6, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.box);
    set_messages();
    ks_test_boxes_clear();
    std::string broken = "NO BAR";
    game_messages[c.message] = broken.data();
    Menu_Page_Rows r;
    EXPECT_EQ(0, menu_page_rows(6, &r));
    ASSERT_EQ(1u, ks_test_boxes().size());
    EXPECT_EQ(c.box, ks_test_boxes()[0].text);
    // Nothing of the page acts on that pass.
    MAPA_TECLADO[KEY_DOWN] = 1;
    Run_Menu(1);
    MAPA_TECLADO[KEY_DOWN] = 0;
    EXPECT_EQ(0, menu_selection);
    EXPECT_TRUE(game_test_sounds().empty());
  }
}

TEST_F(MenuTest, TheSelectionWrapsAndSkipsEmptyRows) {
  struct Move {
    int key;
    i32 to;
  };
  struct Case {
    const char *what;
    u8 page;
    i32 from;
    std::vector<Move> moves;
  };
  const Case cases[] = {
      {"quit: rows 0..3 cannot be reached", 1, 5, {{KEY_UP, 4}, {KEY_UP, 5}, {KEY_DOWN, 4}, {KEY_DOWN, 5}}},
      {"end the game", 3, 5, {{KEY_DOWN, 4}, {KEY_UP, 5}}},
      {"volume: the empty rows are passed over",
       6,
       1,
       {{KEY_DOWN, 5}, {KEY_DOWN, 0}, {KEY_UP, 5}, {KEY_UP, 1}, {KEY_UP, 0}}},
      {"main", 0, 0, {{KEY_UP, 5}, {KEY_DOWN, 0}, {KEY_DOWN, 1}}},
      {"options", 4, 3, {{KEY_DOWN, 2}, {KEY_DOWN, 3}, {KEY_UP, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(c.page, c.from);
    game_test_sounds().clear();
    for (const Move &m : c.moves) {
      press(m.key);
      EXPECT_EQ(m.to, menu_selection);
      EXPECT_EQ(50, last_debounce_);
    }
    EXPECT_EQ(std::vector<i32>(c.moves.size(), 10), game_test_sounds());
  }
  // A held arrow (later values of the key map) and a running debounce move nothing.
  open(0, 2);
  press(KEY_DOWN, 2);
  EXPECT_EQ(2, menu_selection);
  ui_debounce = 20;
  MAPA_TECLADO[KEY_DOWN] = 1;
  Menu_Page_Rows r = rows();
  menu_keys(&r, 1);
  MAPA_TECLADO[KEY_DOWN] = 0;
  EXPECT_EQ(2, menu_selection);
  EXPECT_EQ(20, ui_debounce);
}

TEST_F(MenuTest, EnterOpensThePagesOfTheMainPage) {
  struct Case {
    const char *what;
    i32 row;
    u8 page;
    i32 selection;
  };
  const Case cases[] = {
      {"end the game (during a game)", 0, 3, 5},
      {"options", 1, 4, 0},
      {"high scores", 2, 2, 0},
      {"volume", 4, 6, 0},
      {"quit", 5, 1, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(0, c.row);
    game_test_sounds().clear();
    press(c.row == 1 ? KEY_SPACE : KEY_ENTER);
    EXPECT_EQ(c.page, menu_page);
    EXPECT_EQ(c.selection, menu_selection);
    EXPECT_EQ(50, last_debounce_);
    EXPECT_EQ(std::vector<i32>{9}, game_test_sounds());
    EXPECT_EQ(1, menu_open);
    Free_Hi_Score_Names();
  }
  // The high-score page has the table loaded (none on disk: the defaults).
  open(0, 2);
  press(KEY_ENTER);
  EXPECT_EQ(1, hi_score_names_loaded);
  EXPECT_EQ(100, hi_score_value[9]);
  EXPECT_EQ("AAA", std::string(hi_score_name[0]));
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(MenuTest, EnterOnTheHelpRowOpensTheHelpPage) {
  // The help page is asked for the whole screen; the menu stays where it is.
  ks_test_write_file(folder_ + "/help.txt", "[Help]\r\nTimeout=0\r\n[Text]\r\nNumberOfLines=0\r\n");
  snprintf(help_file_name, sizeof(help_file_name), "help.txt");
  // The INI reader's list of kept files lives on from its first use.
  const i32 before_list = ks_mem_used_get();
  ks_io_ini_set_mode("help.txt", KEEP_OPEN);
  ks_io_ini_set_mode("help.txt", KEEP_CLOSE);
  used_before_ += ks_mem_used_get() - before_list;
  game_screen.w = 640;
  game_screen.h = 480;
  help_page.wanted = {5, 6, 7, 8};
  open(0, 3);
  press(KEY_ENTER);
  EXPECT_EQ(0, help_page.wanted.x);
  EXPECT_EQ(0, help_page.wanted.y);
  EXPECT_EQ(640, help_page.wanted.w);
  EXPECT_EQ(480, help_page.wanted.h);
  EXPECT_EQ(1u, help_page.state & 1);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(3, menu_selection);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(std::vector<i32>{9}, game_test_sounds());
  Text_Screen_Free(&help_page);
  help_page = Text_Screen{};
  help_file_name[0] = 0;
  game_screen.w = game_screen.h = 0;
}

TEST_F(MenuTest, EnterOnTheOtherPages) {
  // Quit page, back: the main page on its quit row.
  open(1, 5);
  press(KEY_ENTER);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(5, menu_selection);
  // Quit page, yes: the close request to the main window.
  ks_dsp_active = 1;
  open(1, 4);
  press(KEY_ENTER);
  EXPECT_EQ(0, ks_dsp_active);
  EXPECT_EQ(1, menu_page);
  // End-game page, no: back to the main page.
  open(3, 5);
  press(KEY_ENTER);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(0, menu_selection);
  EXPECT_EQ(0, demo_playback);
  // Options page: the stars row toggles the stars and stays.
  open(4, 2);
  press(KEY_ENTER);
  EXPECT_EQ(0, show_stars);
  press(KEY_SPACE);
  EXPECT_EQ(1, show_stars);
  EXPECT_EQ(4, menu_page);
  EXPECT_EQ(2, menu_selection);
  // Volume page, back: the main page on its volume row.
  open(6, 5);
  press(KEY_ENTER);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(4, menu_selection);
  EXPECT_EQ(std::vector<i32>(6, 9), game_test_sounds());
}

TEST_F(MenuTest, EndingTheGameResumesTheAttractMode) {
  // No list of recorded games here: the attract mode starts and reports it.
  open(3, 4);
  demos_music = 0;
  press(KEY_ENTER);
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(0, menu_selection);
  EXPECT_EQ(1, demos_music);
  EXPECT_EQ(1, demo_playback);
  EXPECT_EQ(1, menu_open);
}

TEST_F(MenuTest, ANewGameStartsFromTheAttractMode) {
  // Level 1 of the tables: an empty formation.
  static char empty_row[] = "";
  for (char *&row : level_rows[1]) row = empty_row;
  demo_playback = 1;
  score = 999;
  lives = 0;
  level = 7;
  game_round = 2;
  weapon = 3;
  jumps_left = 0;
  picture_entry = 4;
  picture_timer = 50;
  keep_ship_velocity = 1;
  game_init_flag = 0;
  timer_ticks = 0;
  open(0, 0);
  press(KEY_ENTER);
  EXPECT_EQ(0, menu_open);
  EXPECT_EQ(0, game_halted);
  EXPECT_EQ(0, demo_playback);
  EXPECT_EQ(0, score);
  EXPECT_EQ(3, lives);
  EXPECT_EQ(1, level);
  EXPECT_EQ(0, game_round);
  EXPECT_EQ(0, weapon);
  EXPECT_EQ(3, jumps_left);
  EXPECT_EQ(0, picture_entry);
  EXPECT_EQ(0, picture_timer);
  EXPECT_EQ(0, keep_ship_velocity);
  EXPECT_EQ(1, timer_ticks.load());
  EXPECT_EQ(1, world_loaded);  // the world already loaded is kept
  for (char *&row : level_rows[1]) row = nullptr;
}

TEST_F(MenuTest, EscLeavesEveryPage) {
  struct Case {
    const char *what;
    u8 page;
    i32 from;
    u8 open_after;
    i32 selection;
  };
  const Case cases[] = {
      {"quit", 1, 5, 1, 0},
      {"high scores", 2, 0, 1, 2},
      {"end the game", 3, 4, 1, 0},
      {"volume", 6, 5, 1, 0},
      {"main: the game resumes", 0, 3, 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    menu_open = 1;
    game_halted = 1;
    open(c.page, c.from);
    if (c.page == 2) Load_Hi_Scores();
    game_test_sounds().clear();
    Menu_Page_Rows r = rows();
    MAPA_TECLADO[KEY_ESC] = 1;
    menu_keys(&r, 1);
    EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);  // taken
    EXPECT_EQ(150, ui_debounce);
    ui_debounce = 0;
    EXPECT_EQ(std::vector<i32>{8}, game_test_sounds());
    EXPECT_EQ(c.open_after, menu_open);
    EXPECT_EQ(c.selection, menu_selection);
    if (c.open_after) {
      EXPECT_EQ(0, menu_page);
    } else {
      EXPECT_EQ(0, game_halted);
    }
    EXPECT_EQ(0, hi_score_names_loaded);
  }
}

TEST_F(MenuTest, AnyKeyLeavesTheHighScorePage) {
  open(2, 0);
  Load_Hi_Scores();
  press('Q' - 'A' + KEY_A);  // any entry just pressed
  EXPECT_EQ(0, menu_page);
  EXPECT_EQ(2, menu_selection);
  EXPECT_EQ(0, hi_score_names_loaded);
  EXPECT_EQ(150, last_debounce_);
}

TEST_F(MenuTest, TheMenuClosesByItselfAfterTheAttractModeIdles) {
  demo_playback = 1;
  open(0, 1);
  for (int pass = 0; pass < 4; pass++) {
    Menu_Page_Rows r = rows();
    menu_keys(&r, 240);
    EXPECT_EQ(1, menu_open) << pass;
  }
  EXPECT_EQ(40, attract_idle);
  // A key held from before is not a new key: the idle time goes on.
  MAPA_TECLADO[KEY_A] = 2;
  Menu_Page_Rows held = rows();
  menu_keys(&held, 10);
  MAPA_TECLADO[KEY_A] = 0;
  EXPECT_EQ(30, attract_idle);
  EXPECT_EQ(1, menu_open);
  // A key pressed starts the idle time again.
  press(KEY_DOWN);
  EXPECT_EQ(1000, attract_idle);
  for (int pass = 0; pass < 4; pass++) {
    Menu_Page_Rows r = rows();
    menu_keys(&r, 240);
  }
  EXPECT_EQ(1, menu_open);
  Menu_Page_Rows r = rows();
  menu_keys(&r, 40);  // 1000 units without a key
  EXPECT_EQ(0, menu_open);
  EXPECT_EQ(0, game_halted);
  EXPECT_EQ(1, demo_playback);  // the replay goes on
  EXPECT_EQ(0, MAPA_TECLADO[KEY_ESC]);
  // During a game the menu waits.
  demo_playback = 0;
  menu_open = 1;
  attract_idle = 5;
  r = rows();
  menu_keys(&r, 100);
  EXPECT_EQ(1, menu_open);
  EXPECT_EQ(5, attract_idle);
}

TEST_F(MenuTest, VolumeKeysDriveTheSoundModule) {
  start_sound();
  if (HasFatalFailure()) return;
  struct Case {
    const char *what;
    i32 row;
    int key;
    i32 before;
    i32 after;
  };
  const Case cases[] = {
      {"Enter: ten more", 0, KEY_ENTER, 35, 45},
      {"Enter: 105 wraps to 0", 0, KEY_ENTER, 95, 0},
      {"Enter: 100 wraps to 0", 1, KEY_ENTER, 100, 0},
      {"Enter from 0", 1, KEY_SPACE, 0, 10},
      {"Left from 0: nothing", 0, KEY_LEFT, 0, 0},
      {"Right from 0", 0, KEY_RIGHT, 0, 10},
      {"Left", 1, KEY_LEFT, 75, 65},
      {"Left from 5 stops at 0", 1, KEY_LEFT, 5, 0},
      {"Right from 100: nothing", 1, KEY_RIGHT, 100, 100},
      {"Right from 95 stops at 100", 0, KEY_RIGHT, 95, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.row == 0)
      ks_snd_music_volume_set(c.before);
    else
      ks_snd_effects_volume_set(c.before);
    ASSERT_EQ(c.before, c.row == 0 ? music_volume : effects_volume);
    open(6, c.row);
    game_test_sounds().clear();
    press(c.key);
    EXPECT_EQ(c.after, c.row == 0 ? music_volume : effects_volume);
    EXPECT_EQ(std::vector<i32>{9}, game_test_sounds());
    EXPECT_EQ(50, last_debounce_);
    EXPECT_EQ(c.row, menu_selection);
  }
  // Left and Right act only on the volume rows.
  ks_snd_music_volume_set(50);
  open(6, 5);
  game_test_sounds().clear();
  press(KEY_LEFT);
  EXPECT_EQ(50, music_volume);
  EXPECT_TRUE(game_test_sounds().empty());
}

TEST_F(MenuTest, ASwitchedOffVolumeIsSwitchedOnAgain) {
  start_sound();
  if (HasFatalFailure()) return;
  for (int key : {KEY_ENTER, KEY_LEFT, KEY_RIGHT}) {
    SCOPED_TRACE(key);
    ks_snd_music_volume_set(40);
    ks_snd_effects_volume_set(60);
    ks_snd_music_toggle();
    ks_snd_effects_toggle();
    ASSERT_EQ(-2, music_volume);
    ASSERT_EQ(-2, effects_volume);
    open(6, 0);
    press(key);
    EXPECT_EQ(40, music_volume);  // the volume it had
    EXPECT_EQ(1u, music_on);
    open(6, 1);
    press(key);
    EXPECT_EQ(60, effects_volume);
    EXPECT_EQ(1u, effects_on);
  }
  // Without a sound device the rows say so and the keys change nothing.
  ks_snd_deinit();
  music_volume = -1;
  open(6, 0);
  press(KEY_ENTER);
  EXPECT_EQ(-1, music_volume);
  EXPECT_EQ("M45", std::string(rows().text[0]));
}

// The menu with a settings file, "game.ini" in the folder the engine starts in.
class MenuSettingsTest : public MenuTest {
 protected:
  void SetUp() override {
    settings_ = ks_test_temp_dir("menu_settings");
    outside_ = fs::current_path();
    fs::current_path(settings_);
    ks_test_switches().io.ini = "game.ini";
    MenuTest::SetUp();
    // The game never leaves the folder it started in.
    fs::current_path(settings_);
    // The settings path and the INI reader's list of kept files live on from their first use.
    const i32 before = ks_mem_used_get();
    ASSERT_STREQ("game.ini", ks_io_ini_path_get());
    ks_test_write_file(settings_ + "/prime.ini", "[a]\r\n");
    ks_io_ini_set_mode("prime.ini", KEEP_OPEN);
    ks_io_ini_set_mode("prime.ini", KEEP_CLOSE);
    used_before_ += ks_mem_used_get() - before;
  }
  void TearDown() override {
    MenuTest::TearDown();
    ks_test_switches().io.ini = nullptr;
    fs::current_path(outside_);
  }
  // [Preferences] Stars as the settings file holds it, -1 without one.
  i32 stored_stars() {
    const std::string path = settings_ + "/game.ini";
    if (!fs::exists(path)) return -1;
    i32 value = -1;
    EXPECT_GT(ks_io_ini_get_int("Preferences", "Stars", &value, "game.ini"), 0);
    return value;
  }
  std::string settings_;
  fs::path outside_;
};

// The options page saves the preferences on its way back, by Enter on its
// back row or by Esc; the stars row alone saves nothing.
TEST_F(MenuSettingsTest, LeavingTheOptionsSavesThePreferences) {
  for (int key : {KEY_ENTER, KEY_ESC}) {
    SCOPED_TRACE(key);
    fs::remove(settings_ + "/game.ini");
    show_stars = 1;
    open(4, 2);
    press(KEY_ENTER);
    EXPECT_EQ(0, show_stars);
    EXPECT_EQ(-1, stored_stars());
    press(KEY_DOWN);
    ASSERT_EQ(3, menu_selection);
    press(key);
    EXPECT_EQ(0, menu_page);
    EXPECT_EQ(1, menu_selection);
    EXPECT_EQ(0, stored_stars());
  }
  // Other pages do not write the settings on their way back.
  fs::remove(settings_ + "/game.ini");
  for (u8 page : {1, 3, 6}) {
    open(page, 5);
    press(KEY_ESC);
  }
  EXPECT_FALSE(fs::exists(settings_ + "/game.ini"));
}

TEST_F(MenuTest, NothingIsTakenWhileTheDebounceRuns) {
  struct Case {
    const char *what;
    u8 page;
    i32 from;
    int key;
    u8 value;
  };
  const Case cases[] = {
      {"Esc on the main page", 0, 0, KEY_ESC, 1},
      {"Esc on the volume page", 6, 5, KEY_ESC, 1},
      {"Enter on the quit row", 0, 5, KEY_ENTER, 1},
      {"Space on the options row", 0, 1, KEY_SPACE, 1},
      {"Enter on the volume back row", 6, 5, KEY_ENTER, 1},
      {"Left on the music row", 6, 0, KEY_LEFT, 0x80},
      {"Right on the sound row", 6, 1, KEY_RIGHT, 0x80},
      {"Up", 1, 5, KEY_UP, 1},
      {"Down", 3, 5, KEY_DOWN, 1},
      {"any key on the high-score page", 2, 0, KEY_A, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    music_volume = effects_volume = 50;
    menu_open = 1;
    game_halted = 1;
    open(c.page, c.from);
    game_test_sounds().clear();
    ui_debounce = 0.5f;
    Menu_Page_Rows r = rows();
    MAPA_TECLADO[c.key] = c.value;
    menu_keys(&r, 1);
    EXPECT_EQ(c.value, MAPA_TECLADO[c.key]);  // left for a later pass
    EXPECT_EQ(c.key == KEY_ESC ? 1 : 0, MAPA_TECLADO[KEY_ESC]);
    MAPA_TECLADO[c.key] = 0;
    MAPA_TECLADO[KEY_ESC] = 0;
    EXPECT_EQ(0.5f, ui_debounce);
    EXPECT_EQ(1, menu_open);
    EXPECT_EQ(1, game_halted);
    EXPECT_EQ(c.page, menu_page);
    EXPECT_EQ(c.from, menu_selection);
    EXPECT_EQ(50, music_volume);
    EXPECT_EQ(50, effects_volume);
    EXPECT_TRUE(game_test_sounds().empty());
  }
  ui_debounce = 0;
}

}  // namespace

// ---- What a pass draws -------------------------------------------------------------------

class MenuDrawTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    drawn().clear();
    flow_draw_text = capture_text;
    flow_draw_sprite = capture_sprite;
  }
  void TearDown() override {
    flow_draw_text = nullptr;
    flow_draw_sprite = nullptr;
    MenuTest::TearDown();
  }
  void expect_drawn(const std::vector<Drawn> &expected) {
    ASSERT_EQ(expected.size(), drawn().size());
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE(testing::Message() << "draw " << i << " " << expected[i].text);
      const Drawn &e = expected[i], &d = drawn()[i];
      EXPECT_EQ(e.text, d.text);
      EXPECT_EQ(e.x, d.x);
      EXPECT_EQ(e.y, d.y);
      EXPECT_EQ(e.tint, d.tint);
      EXPECT_EQ(e.translucency, d.translucency);
      EXPECT_EQ(e.height, d.height);
      EXPECT_EQ(e.width, d.width);
      EXPECT_EQ(e.spacing, d.spacing);
      EXPECT_EQ(e.flip_x, d.flip_x);
    }
  }
};

TEST_F(MenuDrawTest, TitlesSelectableRowsAndThePointer) {
  texts_[9] = "ELEVEN CHAR";  // 11 characters: squeezed to 13 wide
  set_messages();
  open(1, 5);
  Run_Menu(1);
  expect_drawn({
      {"M7", 67, 14, 0, 0, 14, 14, 12, 0},
      {"M8", 67, 30, 0, 0, 14, 14, 12, 0},
      {"ELEVEN CHAR", 19, 46, 0, 0, 14, 13, 11, 0},
      {"M10", 61, 78, 7, 2, 14, 14, 12, 0},
      {"M11", 61, 94, 0, 0, 14, 14, 12, 0},
      {"#100", 47, 94, 0, 0, 14, 14, 0, 1},
  });
}

TEST_F(MenuDrawTest, TheVolumeRowsUseSmallerLetters) {
  music_volume = 35;
  effects_volume = 0;
  open(6, 5);
  Run_Menu(1);
  expect_drawn({
      {"MUSIC --*-------", 31, 14, 7, 2, 14, 8, 6, 0},
      {"M27", 70, 30, 7, 2, 14, 8, 6, 0},
      {"M32", 61, 94, 0, 0, 14, 14, 12, 0},
      {"#100", 47, 94, 0, 0, 14, 14, 0, 1},
  });
}

TEST_F(MenuDrawTest, TheHighScorePageShowsTheTopFive) {
  Load_Hi_Scores();
  hi_score_value[0] = 123456;
  open(2, 0);
  Run_Menu(1);
  ASSERT_EQ(16u, drawn().size());
  // The title, then each rank's number, name and score; rank 1 stands out.
  EXPECT_EQ("M17", drawn()[0].text);
  EXPECT_EQ(2, drawn()[0].y);
  for (int r = 0; r < 5; r++) {
    SCOPED_TRACE(r);
    const Drawn *row = &drawn()[1 + 3 * r];
    EXPECT_EQ(std::to_string(r + 1), row[0].text);
    EXPECT_EQ("AAA", row[1].text);
    EXPECT_EQ(r == 0 ? "123456" : "100", row[2].text);
    EXPECT_EQ(r == 0 ? 151 - 54 : 151 - 27, row[2].x);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(23 + 19 * r, row[i].y);
      EXPECT_EQ(r == 0 ? 0 : 7, row[i].tint);
    }
  }
}
