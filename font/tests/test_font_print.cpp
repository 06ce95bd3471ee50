// Printing into 8-bit bitmaps in each mode, compared with pictures the tests
// build from the expected character positions; measuring, drawing one
// character, over-long texts and refused areas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_font.h"
#include "support_font.h"

namespace {

// Compares printed pixels and returned widths with pictures written down as lists of column spans.
// A test loads a font of known cells, through solid_font, ink_font or a picture of its own, then
// calls target for an 8-bit destination with a known background, prints into it and compares the
// result. The font comes from the base fixture and dst is shared by the helpers, so target has to
// run again before a print that must start from a fresh background. reference turns the spans into
// pixels, and picture_text shows both pictures as numbers when they differ.
struct Span {
  int x0, x1;  // inclusive columns
  u8 index;
};

// A reference picture of w x h: background `bg`, each span filling its
// columns in every row (`rows` > 0 limits them to rows 0, 2, 4...).
std::vector<u8> reference(int w, int h, const std::vector<Span> &spans, u8 bg = 0, bool every_second_row = false) {
  // Spans are painted in list order, so a later one wins where two overlap. Columns are not
  // checked against w, so a span has to stay within 0..w-1 or it runs into the next row or past
  // the vector.
  std::vector<u8> p((size_t)w * h, bg);
  for (int y = 0; y < h; y++) {
    if (every_second_row && (y & 1)) continue;
    for (const Span &s : spans)
      for (int x = s.x0; x <= s.x1; x++) p[(size_t)y * w + x] = s.index;
  }
  return p;
}

// A line break comes before each w-th value, so the first row also starts on a new line. Three
// digits hold any u8, and with the terminator they exactly fill b[4].
std::string picture_text(const std::vector<u8> &p, int w) {
  std::string s;
  for (size_t i = 0; i < p.size(); i++) {
    if (i % (size_t)w == 0) s += "\n";
    char b[4];
    snprintf(b, sizeof b, "%3d", p[i]);
    s += b;
  }
  return s;
}

class FontPrint : public KsFontTest {
 protected:
  // The bitmap goes first, then the base class clears up what it set up itself.
  void TearDown() override {
    ks_bit_free(&dst);
    KsFontTest::TearDown();
  }
  void target(int w, int h, u8 fill = 0) {
    // On the first call dst is still the zeroed member, so ks_bit_free has to accept an empty
    // bitmap; on later calls this releases the previous picture.
    ks_bit_free(&dst);
    KS_RECT r = {0, 0, (i16)w, (i16)h};
    // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
    // would go on with an unusable bitmap.
    ASSERT_EQ(ks_bit_alloc(&dst, &r, 8), 1);
    // Filling w * h bytes in one run relies on 8-bit rows following each other without padding;
    // pixels() relies on the same.
    for (int i = 0; i < w * h; i++) dst.pixels[i] = fill;
  }
  std::vector<u8> pixels() const { return std::vector<u8>(dst.pixels, dst.pixels + (size_t)dst.w * dst.h); }
  void expect_picture(const std::vector<u8> &expect) {
    EXPECT_EQ(pixels(), expect) << "got" << picture_text(pixels(), dst.w) << "\nexpected"
                                << picture_text(expect, dst.w);
  }
  // A font of solid cells of w x h: A=10, B=11, C=12, D=13.
  void solid_font(int w, int h) {
    FontPicture p = font_picture(4 * w, h);
    // Cell k starts at column k * w and is one solid index, so a printed column shows which
    // character it came from.
    for (int k = 0; k < 4; k++) p.fill(k * w, 0, w, h, (unsigned char)(10 + k));
    put_picture("solid.png", p);
    ASSERT_EQ(load_text("[Font Properties]\nName=solid\nWidth=" + std::to_string(w) + "\nHeight=" +
                        std::to_string(h) + "\nNumFiles=1\n[File001]\nName=solid.png\nType=1\nNumLines=1\nLine001=ABCD\n"),
              1);
  }
  // Cells of 8 x 8 whose ink is 5, 7 and 3 columns wide (from column 1), with
  // the ink boxes of option 2.
  void ink_font() {
    FontPicture p = font_picture(24, 8);
    // Column 0 of each cell stays empty. A whole cell therefore shows its ink one column to the
    // right of where an ink box would put it, which lets the expected spans tell the two modes
    // apart.
    p.fill(1, 0, 5, 8, 20);
    p.fill(8 + 1, 0, 7, 8, 21);
    p.fill(16 + 1, 0, 3, 8, 22);
    put_picture("ink.png", p);
    ASSERT_EQ(load_text("[Font Properties]\nName=ink\nWidth=8\nHeight=8\nNumFiles=1\n"
                        "[File001]\nName=ink.png\nType=1\nNumLines=1\nLine001=ABC\n",
                        KS_FONT_LOAD_BOXES),
              1);
  }
  // Zeroed so that target and TearDown can free it before anything was allocated.
  KS_BITMAP dst = {};
};

TEST_F(FontPrint, CellByCellStopsWhenTheAreaIsUsedUp) {
  solid_font(16, 8);
  target(60, 8);
  KS_RECT area = {0, 0, 40, 8};
  // Characters start at 0, 17 and 34, all inside the 40 columns. The result counts full advances,
  // 3 x (16 + 1) = 51, even though C is cut after column 39.
  EXPECT_EQ(ks_font_print(&font, &dst, &area, 0, "ABC"), 51);
  expect_picture(reference(60, 8, {{0, 15, 10}, {17, 32, 11}, {34, 39, 12}}));
  // Without the gap the cells touch; the fourth code is never reached.
  target(60, 8);
  // Three advances of 16 give 48, which is past 40, so D adds nothing to the result.
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_NO_GAP, "%s", "ABCD"), 48);
  expect_picture(reference(60, 8, {{0, 15, 10}, {16, 31, 11}, {32, 39, 12}}));
  // Without an area the whole width and the font's height are used.
  target(60, 8);
  EXPECT_EQ(ks_font_print(&font, &dst, nullptr, 0, "%c%c", 'D', 'A'), 34);
  expect_picture(reference(60, 8, {{0, 15, 13}, {17, 32, 10}}));
}

TEST_F(FontPrint, ProportionalUsesTheInkWidths) {
  ink_font();
  // In proportional mode the gap after the last character counts too: 5 + 7 + 3 + 3 = 18. Without
  // gaps 15 remain.
  EXPECT_EQ(ks_font_measure(&font, "ABC", nullptr, KS_FONT_PROPORTIONAL), 18u);
  KS_RECT out;
  EXPECT_EQ(ks_font_measure(&font, "ABC", &out, KS_FONT_PROPORTIONAL | KS_FONT_NO_GAP), 15u);
  EXPECT_EQ(out.w, 15);
  EXPECT_EQ(out.h, 8);
  // In cell mode only the gaps between cells count, two for three characters, so 26 and not 27.
  EXPECT_EQ(ks_font_measure(&font, "ABC", &out, 0), 8u * 3 + 2);
  struct {
    const char *what;
    u32 flags;
    // Holds the end column in the destination, including the area's left edge of 2. The print call
    // returns its width from that edge, hence the t.result - 2 below; when centred, the 16 columns
    // of indent are part of it: 16 + 18 = 34.
    int result;
    std::vector<Span> spans;
  } table[] = {
      {"plain", KS_FONT_PROPORTIONAL, 2 + 18, {{2, 6, 20}, {8, 14, 21}, {16, 18, 22}}},
      {"no gap", KS_FONT_PROPORTIONAL | KS_FONT_NO_GAP, 2 + 15, {{2, 6, 20}, {7, 13, 21}, {14, 16, 22}}},
      // Centred in 50 columns: (50 - 18) / 2 = 16 to the right.
      {"centred", KS_FONT_PROPORTIONAL | KS_FONT_CENTER, 2 + 16 + 18, {{18, 22, 20}, {24, 30, 21}, {32, 34, 22}}},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    target(60, 8);
    KS_RECT area = {2, 0, 50, 8};
    EXPECT_EQ(ks_font_print(&font, &dst, &area, t.flags, "ABC"), t.result - 2);
    expect_picture(reference(60, 8, t.spans));
  }
}

TEST_F(FontPrint, FittedCellsShareTheAreaOut) {
  solid_font(16, 8);
  // 50 / 4 = 12, rest 50 - 13 x 4 = -2: every second character one narrower.
  target(60, 8);
  KS_RECT area = {0, 0, 50, 8};
  // Widths come out as 12, 11, 12 and 11; with a gap after each of the four cells that is 46 + 4 =
  // 50, the area's full width.
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_FIT, "ABCD"), 50);
  expect_picture(reference(60, 8, {{0, 11, 10}, {13, 23, 11}, {25, 36, 12}, {38, 48, 13}}));
  // 26 / 2 = 13, rest 26 - 14 x 2 = -2: both narrower by one.
  target(60, 8);
  area = {0, 0, 26, 8};
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_FIT, "AB"), 26);
  expect_picture(reference(60, 8, {{0, 11, 10}, {13, 24, 11}}));
  // Keeping the aspect: cells of 16 x 16 / 8 - 1 = 31 in an area 16 high; the
  // last one is cut at the area's edge.
  target(110, 16);
  area = {0, 0, 100, 16};
  // Four advances of 31 + 1 make 128, again counted in full although the area ends at 100. The
  // destination is 110 wide so that a last cell drawn past the area would show in columns 100 to
  // 109.
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_FIT | KS_FONT_KEEP_ASPECT, "ABCD"), 128);
  expect_picture(reference(110, 16, {{0, 30, 10}, {32, 62, 11}, {64, 94, 12}, {96, 99, 13}}));
}

TEST_F(FontPrint, FittedProportionalScalesTheInk) {
  ink_font();
  struct {
    const char *what;
    u32 flags;
    int w, h;
    // Counts the gap after the last character as well. At the same size that is 5 + 7 + 4 + 3 =
    // 19, one more than the area. In the centred case the indent is included: 32 + 10 + 14 + 6 + 3
    // = 65.
    int result;
    std::vector<Span> spans;
  } table[] = {
      // Scale 1: widths 5, 7, 3, rest 18 - 15 - 2 = 1 to the third.
      {"same size", KS_FONT_FIT | KS_FONT_PROPORTIONAL, 18, 8, 19, {{0, 4, 20}, {6, 12, 21}, {14, 17, 22}}},
      // Scale 2: widths 10, 14, 6, rest 36 - 30 - 2 = 4, one more each.
      {"twice", KS_FONT_FIT | KS_FONT_PROPORTIONAL, 36, 8, 36, {{0, 10, 20}, {12, 26, 21}, {28, 34, 22}}},
      // Keeping the aspect in a 16-row area, centred: 36 of 100 columns from 32.
      {"keep aspect, centred", KS_FONT_FIT | KS_FONT_PROPORTIONAL | KS_FONT_KEEP_ASPECT | KS_FONT_CENTER, 100, 16,
       65, {{32, 41, 20}, {43, 56, 21}, {58, 63, 22}}},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    // The destination is wider than any of the areas, so columns painted beyond t.w would fail the
    // comparison.
    target(110, t.h);
    KS_RECT area = {0, 0, (i16)t.w, (i16)t.h};
    EXPECT_EQ(ks_font_print(&font, &dst, &area, t.flags, "ABC"), t.result);
    expect_picture(reference(110, t.h, t.spans));
  }
}

TEST_F(FontPrint, ScanLinesAndTheColourKey) {
  // Glyph A of 4 x 4 with a hole (index 0) at its centre.
  FontPicture p = font_picture(4, 4);
  p.fill(0, 0, 4, 4, 30);
  p.fill(1, 1, 2, 2, 0);
  put_picture("hole.png", p);
  ASSERT_EQ(load_text("[Font Properties]\nName=h\nWidth=4\nHeight=4\nNumFiles=1\n"
                      "[File001]\nName=hole.png\nType=1\nNumLines=1\nLine001=A\n"),
            1);
  KS_RECT area = {0, 0, 4, 4};
  // The background 99 is neither the glyph's 30 nor its hole's 0, so a pixel that was written as 0
  // can be told from one that was left alone.
  target(4, 4, 99);
  EXPECT_EQ(ks_font_print(&font, &dst, &area, 0, "A"), 5);
  EXPECT_EQ(pixels(), std::vector<u8>(p.pixels.begin(), p.pixels.end()));
  target(4, 4, 99);
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_TRANSPARENT, "A"), 5);
  // With the colour key, index 0 is not copied: the four pixels of the hole keep the background,
  // the twelve around it become 30.
  std::vector<u8> keyed(p.pixels.begin(), p.pixels.end());
  for (u8 &v : keyed)
    if (!v) v = 99;
  EXPECT_EQ(pixels(), keyed);
  // Fitted with scan lines: the cell is 4 - 1 = 3 wide (4 / 1 less the gap's
  // pixel), and rows 1 and 3 stay as they were.
  target(4, 4, 99);
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_FIT | KS_FONT_SCANLINES, "A"), 4);
  // Row 2 of the glyph is 30, 0, 0, 30; shrunk to three columns it gives 30, 0, 0 and loses its
  // right edge. The fourth column is the gap and keeps 99.
  EXPECT_EQ(pixels(), (std::vector<u8>{30, 30, 30, 99, 99, 99, 99, 99, 30, 0, 0, 99, 99, 99, 99, 99}));
}

TEST_F(FontPrint, OverLongTextsPrintTheirFirst255Characters) {
  FontPicture p = font_picture(1, 1);
  p.fill(0, 0, 1, 1, 5);
  put_picture("dot.png", p);
  ASSERT_EQ(load_text("[Font Properties]\nName=dot\nWidth=1\nHeight=1\nNumFiles=1\n"
                      "[File001]\nName=dot.png\nType=1\nNumLines=1\nLine001=A\n"),
            1);
  reports_on();
  std::string text(300, 'A');
  for (int through_argument : {0, 1}) {
    SCOPED_TRACE(through_argument);
    ks_test_boxes_clear();
    // Glyphs are one column wide and 400 columns are free, so a stop at 255 can only come from the
    // text limit, and the result equals the number of characters printed.
    target(400, 1);
    KS_RECT area = {0, 0, 400, 1};
    // One pass hands over the 300 characters as a single argument, the other as 100 and 200.
    // Neither part of the split text is over the limit alone, so there the formatted total has to
    // be caught.
    i32 n = through_argument ? ks_font_print(&font, &dst, &area, KS_FONT_NO_GAP, "%s", text.c_str())
                             : ks_font_print(&font, &dst, &area, KS_FONT_NO_GAP, "%s%s", text.substr(0, 100).c_str(),
                                             text.substr(100).c_str());
    EXPECT_EQ(n, 255);
    expect_picture(reference(400, 1, {{0, 254, 5}}));
    EXPECT_EQ(font_codes(), std::vector<int>{KS_FONT_ERR_TEXT_LONG});
  }
  // 255 characters exactly fit and raise nothing.
  ks_test_boxes_clear();
  target(400, 1);
  KS_RECT area = {0, 0, 400, 1};
  EXPECT_EQ(ks_font_print(&font, &dst, &area, KS_FONT_NO_GAP, "%s", text.substr(0, 255).c_str()), 255);
  EXPECT_TRUE(font_codes().empty());
}

TEST_F(FontPrint, NothingIsDrawnWhereNothingCanBe) {
  solid_font(4, 4);
  target(20, 10, 7);
  // A zeroed font has no characters and no table, unlike the null pointer of the first row.
  KS_FONT unloaded = {};
  struct {
    const char *what;
    KS_FONT *font;
    KS_BITMAP *dst;
    KS_RECT area;
    const char *format;
  } table[] = {
      {"no font", nullptr, &dst, {0, 0, 10, 4}, "A"},
      {"unloaded font", &unloaded, &dst, {0, 0, 10, 4}, "A"},
      {"no destination", &font, nullptr, {0, 0, 10, 4}, "A"},
      {"no format", &font, &dst, {0, 0, 10, 4}, nullptr},
      {"empty format", &font, &dst, {0, 0, 10, 4}, ""},
      {"zero width", &font, &dst, {0, 0, 0, 4}, "A"},
      {"zero height", &font, &dst, {0, 0, 10, 0}, "A"},
      {"negative width", &font, &dst, {0, 0, -5, 4}, "A"},
      {"left of the destination", &font, &dst, {-10, 0, 10, 4}, "A"},
      {"right of the destination", &font, &dst, {21, 0, 10, 4}, "A"},
      {"above the destination", &font, &dst, {0, -4, 10, 4}, "A"},
      {"below the destination", &font, &dst, {0, 11, 10, 4}, "A"},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    KS_RECT area = t.area;
    // Each mode has to refuse the area by itself, so every row runs with cells, ink widths and
    // both fitted forms.
    for (u32 flags : {0u, (u32)KS_FONT_PROPORTIONAL, (u32)KS_FONT_FIT, (u32)(KS_FONT_FIT | KS_FONT_PROPORTIONAL)})
      EXPECT_EQ(ks_font_print(t.font, t.dst, &area, flags, t.format, 0), 0);
    // All 20 x 10 pixels must still hold the fill value.
    EXPECT_EQ(pixels(), std::vector<u8>(200, 7));
  }
  EXPECT_EQ(ks_font_measure(&font, "", nullptr, 0), 0u);
  EXPECT_EQ(ks_font_measure(&font, nullptr, nullptr, 0), 0u);
  // Starts with non-zero values so that the check on w shows the rectangle was overwritten, not
  // left alone.
  KS_RECT out = {1, 2, 3, 4};
  EXPECT_EQ(ks_font_measure(&unloaded, "A", &out, 0), 0u);
  EXPECT_EQ(out.w, 0);
}

TEST_F(FontPrint, UnknownCodesPrintTheBlank) {
  solid_font(4, 4);
  target(20, 4, 7);
  KS_RECT area = {0, 0, 20, 4};
  // The unknown z takes a full advance, so the result is 3 x (4 + 1) = 15. Its blank is painted as
  // index 0 over columns 5 to 8, while the gap columns 4, 9 and 14 keep the background 7.
  EXPECT_EQ(ks_font_print(&font, &dst, &area, 0, "AzB"), 15);
  expect_picture(reference(20, 4, {{0, 3, 10}, {4, 4, 7}, {5, 8, 0}, {9, 9, 7}, {10, 13, 11}, {14, 19, 7}}, 7));
}

TEST_F(FontPrint, DrawingOneCharacter) {
  ink_font();
  struct {
    const char *what;
    char code;
    u32 flags;
    KS_RECT rect;
    // The drawn width alone, without a gap or the indent from centring. In the last row the ink of
    // 3 doubles to 6 and starts at (40 - 6) / 2 = 17, yet 6 is returned.
    int width;
    std::vector<Span> spans;
    int h;
  } table[] = {
      {"cell, limited to the cell", 'A', 0, {2, 0, 30, 8}, 8, {{3, 7, 20}}, 8},
      {"ink box", 'B', KS_FONT_PROPORTIONAL, {2, 0, 30, 8}, 7, {{2, 8, 21}}, 8},
      {"cell fitted keeping the aspect", 'C', KS_FONT_FIT | KS_FONT_KEEP_ASPECT, {0, 0, 40, 16}, 16, {{2, 7, 22}}, 16},
      {"ink fitted and centred", 'C', KS_FONT_FIT | KS_FONT_PROPORTIONAL | KS_FONT_KEEP_ASPECT | KS_FONT_CENTER,
       {0, 0, 40, 16}, 6, {{17, 22, 22}}, 16},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    target(40, t.h);
    KS_RECT rect = t.rect;
    EXPECT_EQ(ks_font_draw_char(&font, (u32)t.code, 1, &dst, &rect, t.flags), t.width);
    expect_picture(reference(40, t.h, t.spans));
  }
  KS_RECT rect = {0, 0, 10, 8};
  EXPECT_EQ(ks_font_draw_char(nullptr, 'A', 1, &dst, &rect, 0), 0);
  EXPECT_EQ(ks_font_draw_char(&font, 'A', 1, nullptr, &rect, 0), 0);
  // A missing rectangle is refused here, whereas ks_font_print takes a missing area as the whole
  // width.
  EXPECT_EQ(ks_font_draw_char(&font, 'A', 1, &dst, nullptr, 0), 0);
}

}  // namespace
