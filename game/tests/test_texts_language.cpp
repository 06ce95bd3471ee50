// The language-selection screen of the first start: the languages offered by
// the language file, the screen's layout as handed to the font printer and
// the copies, its keys, and the confirm that stores and loads the language.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ks_list.h"
#include "support_texts_folder.h"

namespace {

// One copy the screen made, as the display's copy hook received it.
struct Copy {
  KS_BITMAP *dst;
  KS_BITMAP *src;
  KS_RECT rect;  // the destination rectangle ({-1...} when NULL)
  u32 flags;
  int ink;  // the source's pixel at its rectangle's corner (8-bit sources), else -1
};

std::vector<Copy> &copies() {
  static std::vector<Copy> list;
  return list;
}

void record_copy(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  Copy c = {dst, src, dst_rect ? *dst_rect : KS_RECT{-1, -1, -1, -1}, flags, -1};
  if (src->bpp == 8) {
    i32 x = src_rect ? src_rect->x : 0, y = src_rect ? src_rect->y : 0;
    c.ink = src->pixels[(size_t)y * (size_t)src->w + (size_t)x];
  }
  copies().push_back(c);
}

bool same(const KS_RECT &a, const KS_RECT &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

std::string text(const KS_RECT &r) {
  return std::to_string(r.x) + std::string(",") + std::to_string(r.y) + std::string(" ") +
         std::to_string(r.w) + std::string("x") + std::to_string(r.h);
}

// The fonts' cells are filled with one grey each, which tells the fonts apart.
enum { TITLE_INK = 50, NAME_INK = 100, HIGHLIGHT_INK = 200 };

const char *const title = "Select a Language:";

// A language file offering languages 1, 3 and 5 (the others present in the
// file but not included), their flags (the third one's missing), the
// background, the three fonts, and the texts of each language.
class GameLanguageScreen : public TextsFolderTest {
 protected:
  void SetUp() override {
    start_texts_folder("game_language");
    if (HasFatalFailure()) return;

    write_lines("lang.ini", {"[Languages]",
                             "NumLanguages=6",
                             "Default=1",
                             "Included_01=1",
                             "Language_01=English",
                             "Included_02=0",
                             "Language_02=Spare",
                             "Included_03=1",
                             "Language_03=French",
                             "Included_04=0",
                             "Included_05=1",
                             "Language_05=German",
                             "Included_06=0",
                             "[English]",
                             "Name=English",
                             "Abbreviation=en",
                             "Number=10",
                             "[French]",
                             "Name=Francais",
                             "Abbreviation=fr",
                             "Number=30",
                             "[German]",
                             "Name=Deutsch",
                             "Abbreviation=de",
                             "Number=50",
                             "[Spare]",
                             "Name=Spare",
                             "Abbreviation=sp",
                             "Number=20"});
    rgb_picture("gfx/lngflags/flag_en.png", 20, 10);
    rgb_picture("gfx/lngflags/flag_fr.png", 24, 12);
    rgb_picture("gfx/lngflags/flag_sp.png", 24, 12);
    rgb_picture("gfx/helpback.png", 40, 30);
    font("font/langfont32.fnt", "title.png", title, 16, 16, TITLE_INK);
    font("font/langfont64.fnt", "names.png", "EnglishFrancaisDeutsch", 64, 64, NAME_INK);
    font("font/langfont_highlighted.fnt", "high.png", "EnglishFrancaisDeutsch", 64, 64, HIGHLIGHT_INK);
    write_lines("data/texts.txt", {"[Messages]", "Messages_en=data\\en.txt", "Messages_fr=data\\fr.txt",
                                   "Messages_de=data\\de.txt", "Credits_de=data\\de_credits.txt"});
    write_lines("data/en.txt", {"#English"});
    write_lines("data/fr.txt", {"#Francais"});
    write_lines("data/de.txt", {"#Deutsch"});
    write_lines("data/de_credits.txt", {"#Dank"});
    snprintf(language_file_name, sizeof(language_file_name), "%s", "lang.ini");

    // The screen is the game's picture of 800 x 600; every copy onto it goes
    // to the display's hook, as while a video mode is set.
    KS_RECT size = {0, 0, 800, 600};
    ASSERT_EQ(1, ks_bit_alloc(&game_screen, &size, 8));
    used_before_ = ks_mem_used_get();
    ASSERT_EQ(1, ks_font_init(&font_report_));
    language_table = ks_dsp_languages_load("lang.ini");
    ASSERT_NE(nullptr, language_table);
    saved_copy_ = ks_bit_copy_hook;
    saved_transp_ = ks_bit_copy_transp_hook;
    saved_video_on_ = ks_dsp_video_on;
    ks_bit_copy_hook = record_copy;
    ks_bit_copy_transp_hook = record_copy;
    ks_dsp_video_on = 1;
    copies().clear();
    menu_selection = 0;
    language_number = 0;
    language_chosen = 0;
    language_count = 0;
    release_keys();
  }

  void TearDown() override {
    ks_bit_copy_hook = saved_copy_;
    ks_bit_copy_transp_hook = saved_transp_;
    ks_dsp_video_on = saved_video_on_;
    release_keys();
    // What a confirm did not free (the test stopped before it) goes here.
    for (char *&name : language_names) {
      if (name) ks_mem_free(name);
      name = nullptr;
    }
    for (KS_BITMAP &flag : language_flags) ks_bit_free(&flag);
    ks_bit_free(&language_background);
    ks_font_free(&language_title_font);
    ks_font_free(&language_name_font);
    ks_font_free(&language_highlight_font);
    language_fonts_loaded = 0;
    Free_Game_Messages();
    Free_Credits();
    ks_dsp_languages_free(language_table);
    language_table = nullptr;
    if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
    ks_bit_scale_line_buffer = nullptr;
    ks_bit_scale_line_size = 0;
    // The font module keeps its text buffer until it stops.
    ks_font_deinit();
    EXPECT_EQ(used_before_, ks_mem_used_get()) << "every block released";
    ks_bit_free(&game_screen);
    game_screen = KS_BITMAP{};
    stop_texts_folder();
  }

  void convert(const std::string &source, const std::string &bytes, const std::string &target,
               const char *type) {
    ks_test_write_file(dir_ + "/" + source, bytes);
    int status = -1;
    ks_test_run(std::string("convert-im6.q16 ") + ks_test_quote(dir_ + "/" + source) +
                    " -depth 8 -define png:color-type=" + type + std::string(" ") +
                    ks_test_quote(dir_ + "/" + target),
                &status);
    ASSERT_EQ(0, status) << target;
    std::filesystem::remove(dir_ + "/" + source);
  }
  // A 24-bit picture (no palette) of w x h.
  void rgb_picture(const std::string &name, int w, int h) {
    std::string ppm =
        std::string("P6\n") + std::to_string(w) + std::string(" ") + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; i++) ppm += std::string("\x20\x40\x60", 3);
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    convert(name + ".ppm", ppm, name, "2");
  }
  // A font of one row of cells of cw x ch, each filled with `ink`, for the
  // distinct characters of `characters`.
  void font(const std::string &name, const std::string &picture, const std::string &characters, int cw,
            int ch, int ink) {
    std::string codes;
    for (char c : characters)
      if (codes.find(c) == std::string::npos) codes += c;
    int w = cw * (int)codes.size();
    std::string pgm = std::string("P5\n") + std::to_string(w) + std::string(" ") + std::to_string(ch) +
                      "\n255\n" + std::string((size_t)w * (size_t)ch, (char)ink);
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    convert("font/" + picture + ".pgm", pgm, "font/" + picture, "0");
    write_lines(name, {"[Font Properties]", "Name=" + picture, std::string("Width=") + std::to_string(cw),
                       std::string("Height=") + std::to_string(ch), "NumFiles=1", "[File001]",
                       "Name=" + picture, "Type=1", "NumLines=1", "Line001=" + codes});
  }

  void release_keys() {
    for (int i = 0; i < 256; i++) ks_inp_keys[i] = ks_inp_keys_prev[i] = 0;
  }
  // One pass of the screen with `key` (and `also`) released during it (0: none).
  void pass(u8 key = 0, u8 also = 0) {
    release_keys();
    if (key) ks_inp_keys_prev[key] = 0x80;
    if (also) ks_inp_keys_prev[also] = 0x80;
    copies().clear();
    select_language_screen();
    release_keys();
  }
  // The copies made with one font, in order.
  std::vector<Copy> printed(int ink) {
    std::vector<Copy> list;
    for (const Copy &c : copies())
      if (c.ink == ink) list.push_back(c);
    return list;
  }
  std::vector<Copy> copies_of(const KS_BITMAP *src) {
    std::vector<Copy> list;
    for (const Copy &c : copies())
      if (c.src == src) list.push_back(c);
    return list;
  }
  std::string settings() { return ks_test_read_file(dir_ + "/game.ini"); }

  u32 font_report_ = 0;
  i32 used_before_ = 0;
  KS_BIT_COPY_FN saved_copy_ = nullptr, saved_transp_ = nullptr;
  i32 saved_video_on_ = 0;
};

TEST_F(GameLanguageScreen, TheIncludedLanguagesAreReadWithTheirFlagsAndTheBackground) {
  read_languages();
  EXPECT_EQ(3, language_count);
  const char *names[6] = {"English", nullptr, "Francais", nullptr, "Deutsch", nullptr};
  const i32 numbers[6] = {10, 0, 30, 0, 50, 0};
  const i16 flag_w[6] = {20, 0, 24, 0, 0, 0};  // German has no flag picture
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    if (names[i]) {
      EXPECT_STREQ(names[i], language_names[i]);
    } else {
      EXPECT_EQ(nullptr, language_names[i]);
    }
    EXPECT_EQ(numbers[i], language_numbers[i]);
    EXPECT_EQ(flag_w[i], language_flags[i].w);
    EXPECT_EQ(flag_w[i] != 0, language_flags[i].pixels != nullptr);
  }
  EXPECT_EQ(40, language_background.w);
  EXPECT_EQ(30, language_background.h);
  EXPECT_EQ(0, language_fonts_loaded);
}

TEST_F(GameLanguageScreen, LongNamesAreCutAndAMissingFileOffersNothing) {
  std::string long_name(40, 'N');
  write_lines("long.ini", {"[Languages]", "Included_01=1", "Language_01=ASectionNameOfTwentyFive",
                           "Included_02=1", "Language_02=Short", "[ASectionNameOfTwent]", "Name=Cut section",
                           "Number=7", "[Short]", "Name=" + long_name, "Abbreviation=xx", "Number=8"});
  snprintf(language_file_name, sizeof(language_file_name), "%s", "long.ini");
  read_languages();
  EXPECT_EQ(2, language_count);
  EXPECT_STREQ("Cut section", language_names[0]) << "the section's name is cut to 19 characters";
  EXPECT_EQ(7, language_numbers[0]);
  EXPECT_EQ(long_name.substr(0, 29), language_names[1]);
  EXPECT_EQ(8, language_numbers[1]);
  for (KS_BITMAP &flag : language_flags) ks_bit_free(&flag);
  ks_bit_free(&language_background);
  for (char *&name : language_names) {
    if (name) ks_mem_free(name);
    name = nullptr;
  }

  snprintf(language_file_name, sizeof(language_file_name), "%s", "none.ini");
  read_languages();
  EXPECT_EQ(0, language_count);
  for (int i = 0; i < 6; i++) EXPECT_EQ(nullptr, language_names[i]);
}

TEST_F(GameLanguageScreen, TheLayoutAtEightHundredBySixHundred) {
  read_languages();
  pass();
  ASSERT_EQ(1, language_fonts_loaded);
  EXPECT_EQ(800, language_background.w) << "the background is fitted to the screen once";
  EXPECT_EQ(600, language_background.h);

  // The background first, over the whole screen, centred.
  ASSERT_FALSE(copies().empty());
  EXPECT_EQ(&language_background, copies()[0].src);
  EXPECT_EQ(&game_screen, copies()[0].dst);
  EXPECT_TRUE(same(KS_RECT{0, 0, 800, 600}, copies()[0].rect)) << text(copies()[0].rect);
  EXPECT_EQ((u32)KS_BIT_CENTER, copies()[0].flags);

  // The title fitted into x = (800 - 576 - 32) / 2 = 96, y = 172, 608 x 32:
  // its 18 characters fill the area, the last ending one gap short of it.
  std::vector<Copy> t = printed(TITLE_INK);
  ASSERT_EQ(strlen(title), t.size());
  EXPECT_EQ(96, t.front().rect.x);
  for (const Copy &c : t) {
    EXPECT_EQ(172, c.rect.y);
    EXPECT_EQ(32, c.rect.h);
    EXPECT_EQ((u32)KS_BIT_SCALE, c.flags & KS_BIT_SCALE);
  }
  EXPECT_EQ(96 + 608 - 1, t.back().rect.x + t.back().rect.w);

  // Row r at y = 300 + 64 r, x = (800 - 64 n) / 2, 64 n wide. The printer
  // copies each cell into what is left of the area (the first copy gets the
  // whole area): cells of 64 and a gap of 1.
  struct Row {
    int ink;
    i16 x, y;
    size_t n;
  } rows[] = {{HIGHLIGHT_INK, 176, 300, 7}, {NAME_INK, 144, 364, 8}, {NAME_INK, 176, 428, 7}};
  std::vector<Copy> names = printed(NAME_INK);
  std::vector<Copy> high = printed(HIGHLIGHT_INK);
  ASSERT_EQ(7u, high.size());
  ASSERT_EQ(15u, names.size());
  size_t next_name = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.y);
    const std::vector<Copy> &cells = row.ink == HIGHLIGHT_INK ? high : names;
    size_t first = row.ink == HIGHLIGHT_INK ? 0 : next_name;
    if (row.ink == NAME_INK) next_name += row.n;
    for (size_t k = 0; k < row.n; k++) {
      const KS_RECT &r = cells[first + k].rect;
      KS_RECT want = {(i16)(row.x + 65 * (int)k), row.y, (i16)(64 * (int)row.n - 65 * (int)k), 64};
      EXPECT_TRUE(same(want, r)) << k << ": " << text(r) << " want " << text(want);
      EXPECT_EQ(0u, cells[first + k].flags) << "names are printed cell by cell";
    }
  }

  // The selected row's flag, left and right of its name in 56 x 33 boxes.
  std::vector<Copy> flags = copies_of(&language_flags[0]);
  ASSERT_EQ(2u, flags.size());
  EXPECT_TRUE(same(KS_RECT{176 - 71, 316, 56, 33}, flags[0].rect)) << text(flags[0].rect);
  EXPECT_TRUE(same(KS_RECT{176 + 448 + 16, 316, 56, 33}, flags[1].rect)) << text(flags[1].rect);
  for (const Copy &c : flags) EXPECT_EQ((u32)KS_BIT_CENTER, c.flags);
  EXPECT_EQ(10, language_number);
  EXPECT_EQ(0, language_chosen);
}

TEST_F(GameLanguageScreen, UpAndDownMoveTheSelectionAndWrap) {
  read_languages();
  struct Step {
    u8 key, also;
    i32 selection, number;
    i16 name_y;  // the highlighted row
  } steps[] = {
      {0xC8, 0, 2, 50, 428},  // Up on the first row selects the third
      {0xC8, 0, 1, 30, 364},
      {0xD0, 0, 2, 50, 428},
      {0xD0, 0, 0, 10, 300},     // Down on the last wraps to the first
      {0xD0, 0, 1, 30, 364},
      {0x1F, 0, 1, 30, 364},     // another key changes nothing
      {0xC8, 0xD0, 2, 50, 428},  // Down and Up together: Down alone counts
  };
  pass();
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.key) + std::string(" to ") + std::to_string(s.selection));
    pass(s.key, s.also);
    EXPECT_EQ(s.selection, menu_selection);
    EXPECT_EQ(s.number, language_number);
    std::vector<Copy> high = printed(HIGHLIGHT_INK);
    ASSERT_FALSE(high.empty());
    EXPECT_EQ(s.name_y, high.front().rect.y);
    // German has no flag picture: nothing of it is copied.
    EXPECT_EQ(s.number == 50 ? 0u : 2u, copies_of(&language_flags[s.selection * 2]).size());
  }
}

TEST_F(GameLanguageScreen, ConfirmStoresTheLanguageLoadsItsTextsAndFreesTheScreen) {
  struct Case {
    u8 key;
    u8 move;  // the key of the pass before
    i32 number;
    const char *message, *credit;
  } cases[] = {
      {0x1C, 0, 10, "English", ""},
      {0x39, 0xD0, 30, "Francais", ""},
      {0x11, 0xC8, 50, "Deutsch", "Dank"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    std::filesystem::remove(dir_ + "/game.ini");
    read_languages();
    pass();
    if (c.move) pass(c.move);
    ASSERT_EQ(c.number, language_number);
    pass(c.key);
    EXPECT_EQ(1, language_chosen);
    EXPECT_EQ(0, menu_selection);
    ASSERT_NE(nullptr, ks_dsp_language_current(language_table));
    EXPECT_EQ(c.number, ks_dsp_language_current(language_table)->number);
    EXPECT_STREQ(c.message, game_message(0));
    EXPECT_STREQ(c.credit, game_credits[0]);
    i32 stored = -1;
    EXPECT_GT(ks_io_ini_get_int("Application", "Language", &stored, "game.ini"), 0);
    EXPECT_EQ(c.number, stored);
    for (int i = 0; i < 6; i++) {
      EXPECT_EQ(nullptr, language_names[i]);
      EXPECT_EQ(nullptr, language_flags[i].pixels);
    }
    EXPECT_EQ(nullptr, language_background.pixels);
    EXPECT_EQ(0, language_title_font.width);
    EXPECT_EQ(0, language_name_font.width);
    EXPECT_EQ(0, language_highlight_font.width);
    Free_Game_Messages();
    Free_Credits();
    language_chosen = 0;
  }
}

TEST_F(GameLanguageScreen, DamagedOrMissingPicturesAndFontsLeaveThemEmpty) {
  // A flag cut short, a background that is no picture, and no font files:
  // each stays empty, the screen still runs and confirms, nothing is lost.
  std::string flag = ks_test_read_file(dir_ + "/gfx/lngflags/flag_fr.png");
  ks_test_write_file(dir_ + "/gfx/lngflags/flag_fr.png", flag.substr(0, flag.size() / 2));
  ks_test_write_file(dir_ + "/gfx/helpback.png", std::string("\x89PNG\r\n\x1a\n") + std::string(40, 'x'));
  for (const char *name : {"font/langfont32.fnt", "font/langfont64.fnt", "font/langfont_highlighted.fnt"})
    std::filesystem::remove(dir_ + "/" + name);
  read_languages();
  EXPECT_EQ(3, language_count);
  EXPECT_NE(nullptr, language_flags[0].pixels);
  EXPECT_EQ(nullptr, language_flags[2].pixels);
  EXPECT_EQ(nullptr, language_background.pixels);
  pass();
  pass(0xD0);
  EXPECT_EQ(1, language_fonts_loaded);
  EXPECT_EQ(0, language_title_font.width);
  EXPECT_EQ(30, language_number);
  EXPECT_TRUE(printed(NAME_INK).empty());
  EXPECT_TRUE(printed(HIGHLIGHT_INK).empty());
  EXPECT_TRUE(copies_of(&language_background).empty());
  EXPECT_TRUE(copies_of(&language_flags[2]).empty());
  pass(0x1C);
  EXPECT_EQ(1, language_chosen);
  EXPECT_STREQ("Francais", game_message(0));
}

TEST_F(GameLanguageScreen, WithNoLanguageOfferedTheKeysDoNothingAndConfirmKeepsTheNumber) {
  write_lines("none.ini", {"[Languages]", "Included_01=0", "Included_02=0"});
  snprintf(language_file_name, sizeof(language_file_name), "%s", "none.ini");
  read_languages();
  ASSERT_EQ(0, language_count);
  language_number = 30;
  for (u8 key : {0xC8, 0xD0, 0xC8}) {
    pass(key);
    EXPECT_EQ(0, menu_selection);
    EXPECT_TRUE(printed(NAME_INK).empty());
    EXPECT_TRUE(printed(HIGHLIGHT_INK).empty());
  }
  pass(0x1C);
  EXPECT_EQ(1, language_chosen);
  EXPECT_EQ(30, language_number);
  EXPECT_EQ(30, ks_dsp_language_current(language_table)->number);
  EXPECT_STREQ("Francais", game_message(0));
  i32 stored = -1;
  EXPECT_GT(ks_io_ini_get_int("Application", "Language", &stored, "game.ini"), 0);
  EXPECT_EQ(30, stored);
}

}  // namespace
