// The help page: loading a page file with its picture, font and lines,
// painting it into a bitmap, and the timeouts that keep it from closing or
// opening again too soon, on a clock the tests step by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game.h"
#include "ks_list.h"
#include "support_engine.h"

namespace {

DWORD test_now = 0;
DWORD test_clock(void) { return test_now; }

// Writes an 8-bit grey PNG of w x h from the given indices through ImageMagick,
// so every index comes back as the same value.
void write_grey_png(const std::string &dir, const std::string &name, int w, int h,
                    const std::vector<u8> &pixels) {
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  pgm.append((const char *)pixels.data(), pixels.size());
  std::string source = dir + "/" + name + ".pgm";
  ks_test_write_file(source, pgm);
  std::string command = "convert-im6.q16 " + ks_test_quote(source) + " -depth 8 -define png:color-type=0 " +
                        ks_test_quote(dir + "/" + name);
  ASSERT_EQ(0, system(command.c_str())) << command;
}

// CR LF line ends, as the engine's readers want them.
std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class TextScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("text_screen");
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The INI reader keeps its list of kept files from its first use on.
    ks_test_write_file(dir_ + "/prime.ini", "[a]\r\n");
    ASSERT_EQ(1, ks_io_ini_set_mode("prime.ini", KEEP_OPEN));
    ASSERT_EQ(1, ks_io_ini_set_mode("prime.ini", KEEP_CLOSE));
    used_before_ = ks_mem_used_get();
    ASSERT_EQ(1, ks_font_init(&font_report_));
    plat_clock_source_set(test_clock);
    test_now = 1000;
    ks_test_boxes_clear();
    screen_ = Text_Screen{};
    screen_.wanted = KS_RECT{0, 0, 8, 4};
  }
  void TearDown() override {
    Text_Screen_Close(&screen_);
    ks_bit_free(&dst_);
    // The keyed copies' line buffer and the PNG reader's grey ramps live on
    // once used; they are the display's and the bitmap module's, not the page's.
    if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
    ks_bit_scale_line_buffer = nullptr;
    ks_bit_scale_line_size = 0;
    if (ks_pal_grayscale_list) {
      ks_pal_grayscale_free_all();
      ks_list_destroy(ks_pal_grayscale_list);
      ks_pal_grayscale_list = nullptr;
    }
    ks_font_deinit();
    EXPECT_EQ(used_before_, ks_mem_used_get()) << "every block of the page released";
    plat_clock_source_set(nullptr);
    std::filesystem::current_path(old_dir_);
    ks_test_engine_stop();
  }

  // A picture of 4 x 2 (indices 1..8) and a font of 4 x 5 cells: A solid 10, B solid 11.
  void write_picture_and_font() {
    write_grey_png(dir_, "back.png", 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<u8> cells(8 * 5);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 8; x++) cells[y * 8 + x] = x < 4 ? 10 : 11;
    write_grey_png(dir_, "glyphs.png", 8, 5, cells);
    ks_test_write_file(dir_ + "/page.fnt",
                       crlf("[Font Properties]\nName=page\nWidth=4\nHeight=5\nNumFiles=1\n"
                            "[File001]\nName=glyphs.png\nType=1\nNumLines=1\nLine001=AB\n"));
  }
  void write_page(const std::string &help, const std::string &text) {
    ks_test_write_file(dir_ + "/page.ini", crlf("[Help]\n" + help + "[Text]\n" + text));
  }
  void target(int w, int h, u8 fill) {
    ks_bit_free(&dst_);
    KS_RECT r = {0, 0, (i16)w, (i16)h};
    ASSERT_EQ(1, ks_bit_alloc(&dst_, &r, 8));
    for (int i = 0; i < w * h; i++) dst_.pixels[i] = fill;
  }
  u8 at(int x, int y) const { return dst_.pixels[y * dst_.w + x]; }

  std::string dir_;
  std::filesystem::path old_dir_;
  u32 font_report_ = 0;
  i32 used_before_ = 0;
  Text_Screen screen_{};
  KS_BITMAP dst_{};
};

TEST_F(TextScreenTest, PageLoadsPictureScaledToTheRectangleFontAndLines) {
  write_picture_and_font();
  write_page("Background=back.png\nFont=page.fnt\nText_X=2\nText_Y=3\nTimeout=2000\n",
             "NumberOfLines=3\nText=A\nText=B\nText=BA\n");
  screen_.wanted = KS_RECT{0, 0, 8, 4};
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(1u, screen_.state);
  EXPECT_EQ(8, screen_.background.w);
  EXPECT_EQ(4, screen_.background.h);
  EXPECT_EQ(0, screen_.wanted.x);
  EXPECT_EQ(8, screen_.wanted.w) << "the rectangle is kept over the load";
  EXPECT_EQ(5, screen_.font.height);
  EXPECT_EQ(2, screen_.text_x);
  EXPECT_EQ(3, screen_.text_y);
  EXPECT_EQ(2000u, screen_.timeout);
  EXPECT_EQ(3000u, screen_.tick);
  ASSERT_EQ(3, screen_.line_count);
  EXPECT_STREQ("A", screen_.lines[0]);
  EXPECT_STREQ("B", screen_.lines[1]);
  EXPECT_STREQ("BA", screen_.lines[2]);

  // The picture doubled in both directions fills the page's corners.
  target(8, 4, 0);
  Text_Screen_Paint(&screen_, &dst_, nullptr);
  EXPECT_EQ(3u, screen_.state);
  EXPECT_EQ(1, at(0, 0));
  EXPECT_EQ(4, at(7, 0));
  EXPECT_EQ(5, at(0, 3));
  EXPECT_EQ(8, at(7, 3));
}

TEST_F(TextScreenTest, LinesStepDownByTheFontHeightPlusOne) {
  write_picture_and_font();
  write_page("Font=page.fnt\nText_X=2\nText_Y=3\n", "NumberOfLines=4\nText=A\nText=\nText=B\nText=A\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  ASSERT_EQ(4, screen_.line_count);
  target(20, 30, 0);
  Text_Screen_Draw(&screen_, &dst_);
  EXPECT_EQ(3u, screen_.state);
  // Lines at y 3, 9 (empty: still a step), 15 and 21; each 5 rows high from x 2.
  struct Row {
    int y;
    u8 ink;
  } rows[] = {{3, 10},  {7, 10},  {8, 0},  {9, 0},   {13, 0},  {14, 0},
              {15, 11}, {19, 11}, {20, 0}, {21, 10}, {25, 10}, {26, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.ink, at(2, r.y)) << "row " << r.y;
    EXPECT_EQ(0, at(1, r.y)) << "nothing left of Text_X, row " << r.y;
  }
}

TEST_F(TextScreenTest, LinesBeyondSixteenBitPlacesDoNotWrapOverTheTop) {
  // Line 10922 would sit at 3 + 6 x 10922 = 65535, which a 16-bit place reads
  // as -1: without care the later lines print over the page's first rows.
  write_picture_and_font();
  std::string text = "NumberOfLines=10930\n";
  for (int n = 0; n < 10930; n++) text += "Text=A\n";
  write_page("Font=page.fnt\nText_X=2\nText_Y=3\n", text);
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  ASSERT_EQ(10930, screen_.line_count);
  target(20, 30, 0);
  Text_Screen_Draw(&screen_, &dst_);
  for (int y = 0; y < 30; y++) {
    u8 ink = (y >= 3 && (y - 3) % 6 < 5) ? 10 : 0;
    EXPECT_EQ(ink, at(2, y)) << "row " << y;
  }
}

TEST_F(TextScreenTest, PageStaysOpenForItsTimeoutAndClosedForHalfOfIt) {
  write_page("Timeout=2000\n", "NumberOfLines=0\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(3000u, screen_.tick) << "the page may close from 2000 ms after opening";
  test_now = 2500;
  Text_Screen_Close(&screen_);
  EXPECT_EQ(0u, screen_.state);
  EXPECT_EQ(3500u, screen_.tick);
  test_now = 3499;
  EXPECT_EQ(0, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(0u, screen_.state);
  Text_Screen_Load(&screen_, "page.ini");
  EXPECT_EQ(0u, screen_.state) << "a load before the tick does nothing";
  test_now = 3500;
  EXPECT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(1u, screen_.state);
  EXPECT_EQ(5500u, screen_.tick);
  // Closing a closed page changes nothing.
  Text_Screen_Close(&screen_);
  DWORD tick = screen_.tick;
  Text_Screen_Close(&screen_);
  EXPECT_EQ(tick, screen_.tick);
}

TEST_F(TextScreenTest, OpeningAnOpenPageLeavesItAsItIs) {
  write_page("Timeout=100\n", "NumberOfLines=1\nText=first\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  char *line = screen_.lines[0];
  write_page("Timeout=900\n", "NumberOfLines=2\nText=second\nText=third\n");
  test_now = 5000;
  EXPECT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(1100u, screen_.tick);
  EXPECT_EQ(1, screen_.line_count);
  EXPECT_EQ(line, screen_.lines[0]);
  EXPECT_STREQ("first", screen_.lines[0]);
}

TEST_F(TextScreenTest, LoadingOverAnOpenPageReleasesTheOldOne) {
  write_picture_and_font();
  write_page("Background=back.png\nFont=page.fnt\n", "NumberOfLines=2\nText=A\nText=B\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  Text_Screen_Load(&screen_, "page.ini");
  EXPECT_EQ(1u, screen_.state);
  EXPECT_EQ(2, screen_.line_count);
  // The memory check at the end finds the first load's blocks gone.
}

TEST_F(TextScreenTest, MissingPictureAndFontLeaveThePageEmptyButOpen) {
  write_page("Background=none.png\nFont=none.fnt\nText_X=1\nText_Y=1\n", "NumberOfLines=1\nText=A\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  EXPECT_EQ(1u, screen_.state);
  EXPECT_EQ(nullptr, screen_.background.pixels);
  EXPECT_EQ(0, screen_.font.width);
  target(10, 10, 9);
  Text_Screen_Draw(&screen_, &dst_);
  EXPECT_EQ(3u, screen_.state);
  for (int i = 0; i < 100; i++) ASSERT_EQ(9, dst_.pixels[i]) << "nothing painted at " << i;
}

TEST_F(TextScreenTest, DamagedPictureAndFontFilesLeaveThePageEmptyButOpen) {
  // Wrong magic numbers, and files that end inside their headers.
  const std::string truncated_png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18);
  struct Case {
    std::string picture, font;
  } cases[] = {
      {"not a picture at all", "not a font"},
      {truncated_png, "[Font Properties]\r\nWidth=4\r\nHeight=5\r\nNumFiles=9\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.font);
    ks_test_write_file(dir_ + "/bad.png", c.picture);
    ks_test_write_file(dir_ + "/bad.fnt", c.font);
    write_page("Background=bad.png\nFont=bad.fnt\n", "NumberOfLines=1\nText=A\n");
    ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
    EXPECT_EQ(nullptr, screen_.background.pixels);
    EXPECT_EQ(0, screen_.font.width);
    target(6, 6, 9);
    Text_Screen_Draw(&screen_, &dst_);
    for (int i = 0; i < 36; i++) ASSERT_EQ(9, dst_.pixels[i]) << "nothing painted at " << i;
    Text_Screen_Close(&screen_);
    test_now += 10000;
  }
}

TEST_F(TextScreenTest, OverlongValuesAreCutToTheirBuffers) {
  std::string long_line(400, 'Q');
  write_page("Background=" + std::string(300, 'p') + ".png\nFont=" + std::string(300, 'f') + ".fnt\n",
             "NumberOfLines=2\nText=" + long_line + "\nText=B\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  ASSERT_EQ(2, screen_.line_count);
  ASSERT_NE(nullptr, screen_.lines[0]);
  EXPECT_EQ(std::string(255, 'Q'), screen_.lines[0]) << "a line keeps 255 characters";
  EXPECT_STREQ("B", screen_.lines[1]);
  EXPECT_EQ(nullptr, screen_.background.pixels);
}

TEST_F(TextScreenTest, LineCountsAndMissingKeys) {
  struct Case {
    const char *text;
    i32 lines;
  } cases[] = {
      {"NumberOfLines=-3\nText=A\n", 0},  // below 0: no lines, no array
      {"NumberOfLines=0\n", 0},
      {"Text=A\n", 0},                    // a missing count reads as 0
      {"NumberOfLines=2\n", 2},           // no Text keys: both lines stay NULL
      {"NumberOfLines=600000000\nText=A\n", 0},  // an array too large to hold: no lines
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    write_page("", c.text);
    ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
    EXPECT_EQ(c.lines, screen_.line_count);
    EXPECT_EQ(c.lines == 0, screen_.lines == nullptr);
    for (i32 n = 0; n < screen_.line_count; n++) EXPECT_EQ(nullptr, screen_.lines[n]);
    EXPECT_EQ(0, screen_.text_x);
    EXPECT_EQ(0u, screen_.timeout);
    target(4, 4, 0);
    Text_Screen_Draw(&screen_, &dst_);
    Text_Screen_Close(&screen_);
  }
}

TEST_F(TextScreenTest, MissingPageFileOpensAnEmptyPage) {
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "absent.ini"));
  EXPECT_EQ(1u, screen_.state);
  EXPECT_EQ(0, screen_.line_count);
  EXPECT_EQ(nullptr, screen_.lines);
  EXPECT_EQ(1000u, screen_.tick) << "no timeout: it may close at once";
  Text_Screen_Close(&screen_);
  // A page file that turns up later is read the next time.
  write_page("Timeout=10\n", "NumberOfLines=1\nText=late\n");
  ASSERT_EQ(1, Text_Screen_Open(&screen_, "page.ini"));
  ASSERT_EQ(1, screen_.line_count);
  EXPECT_STREQ("late", screen_.lines[0]);
}

TEST_F(TextScreenTest, StrdupCopiesIntoABlockOfItsOwn) {
  const char text[] = "Press F1";
  char *copy = Text_Screen_Strdup(text);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(text, copy);
  EXPECT_STREQ(text, copy);
  ks_mem_free(copy);
  EXPECT_EQ(nullptr, Text_Screen_Strdup(nullptr));
}

}  // namespace
