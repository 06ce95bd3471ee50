// Font files: picture grids cut into cells, the character table, aliases, the
// blank, the boxes of option 2, and every refusal of a bad font file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_font.h"
#include "support_font.h"

namespace {

std::string props(int w, int h, int files, const std::string &extra = "") {
  return "[Font Properties]\nName=Test font\nWidth=" + std::to_string(w) + "\nHeight=" + std::to_string(h) +
         "\nNumFiles=" + std::to_string(files) + "\n" + extra;
}

std::string section(int i, const std::string &picture, int type, const std::vector<std::string> &lines,
                    const std::string &extra = "", bool six_digits = false) {
  char name[32];
  snprintf(name, sizeof(name), six_digits ? "[File%06d]\n" : "[File%03d]\n", i);
  std::string s = std::string(name) + "Name=" + picture + "\nType=" + std::to_string(type) +
                  "\nNumLines=" + std::to_string(lines.size()) + "\n" + extra;
  for (size_t j = 0; j < lines.size(); j++) {
    snprintf(name, sizeof(name), "Line%03d=", (int)j + 1);
    s += name + lines[j] + "\n";
  }
  return s;
}

// A picture of cols x rows cells of w x h; cell k (row by row) is filled
// with index 10 + k.
FontPicture cells(int cols, int rows, int w, int h) {
  FontPicture p = font_picture(cols * w, rows * h);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) p.fill(c * w, r * h, w, h, (unsigned char)(10 + r * cols + c));
  return p;
}

bool rect_eq(const KS_RECT &r, int x, int y, int w, int h) {
  return r.x == x && r.y == y && r.w == w && r.h == h;
}

std::string rect_text(const KS_RECT &r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
         std::to_string(r.h);
}

// Every frame of every character must lie inside its picture, or printing
// would read outside it.
void expect_frames_inside(const KS_FONT &f) {
  for (i32 i = 0; i < f.count; i++) {
    const KS_CHAR_DATA *d = f.table[i].data;
    ASSERT_NE(d, nullptr);
    for (i32 k = 0; k < d->frame_count; k++) {
      const KS_CHAR_FRAME &fr = d->frames[k];
      for (const KS_RECT &r : {fr.source, fr.ink, fr.third}) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, fr.bitmap->w) << "code " << f.table[i].code << " box " << rect_text(r);
        EXPECT_LE(r.y + r.h, fr.bitmap->h) << "code " << f.table[i].code << " box " << rect_text(r);
      }
    }
  }
}

bool zeroed(const KS_FONT &f) {
  KS_FONT zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&f, &zero, sizeof zero) == 0;
}

class FontLoad : public KsFontTest {};

TEST_F(FontLoad, GridCellsRowByRowIntoASortedTable) {
  put_picture("g.png", cells(3, 2, 4, 5));
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"CAB", "FED"})), 1);
  EXPECT_STREQ(font.name, "Test font");
  EXPECT_EQ(font.version, 1u);
  EXPECT_EQ(font.width, 4);
  EXPECT_EQ(font.height, 5);
  ASSERT_EQ(font.count, 7);  // six characters and the added blank
  for (i32 i = 1; i < font.count; i++) EXPECT_LT(font.table[i - 1].code, font.table[i].code);
  struct {
    char code;
    int x, y;
  } expect[] = {{'C', 0, 0}, {'A', 4, 0}, {'B', 8, 0}, {'F', 0, 5}, {'E', 4, 5}, {'D', 8, 5}};
  for (auto &e : expect) {
    KS_RECT boxes[3];
    KS_BITMAP *bmp = ks_font_get_frame(&font, (u32)e.code, 1, boxes);
    ASSERT_NE(bmp, nullptr) << e.code;
    EXPECT_TRUE(rect_eq(boxes[0], e.x, e.y, 4, 5)) << e.code << " " << rect_text(boxes[0]);
    // Without option 2 the ink and third boxes are the cell.
    EXPECT_TRUE(rect_eq(boxes[1], e.x, e.y, 4, 5));
    EXPECT_TRUE(rect_eq(boxes[2], e.x, e.y, 4, 5));
    EXPECT_EQ(bmp->pixels[(size_t)e.y * bmp->w + e.x], 10 + (e.y / 5) * 3 + e.x / 4);
    EXPECT_EQ(ks_font_get_frame_count(&font, (u32)e.code), 1);
  }
  // One picture, owned by the first frame cut from it.
  int owners = 0;
  for (i32 i = 0; i < font.count; i++)
    if (font.table[i].code != 32) owners += font.table[i].data->frames[0].owns;
  EXPECT_EQ(owners, 1);
  expect_frames_inside(font);
}

TEST_F(FontLoad, RepeatedCharacterWithAndWithoutOption4) {
  put_picture("g.png", cells(3, 1, 4, 5));
  reports_on();
  for (u32 options : {0u, (u32)KS_FONT_LOAD_FRAMES}) {
    SCOPED_TRACE(options);
    ks_test_boxes_clear();
    ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"AAB"}), options), 1);
    KS_RECT boxes[3];
    ks_font_get_frame(&font, 'B', 1, boxes);
    EXPECT_EQ(boxes[0].x, 8) << "a skipped code keeps the places of those after it";
    ks_font_get_frame(&font, 'A', 1, boxes);
    EXPECT_EQ(boxes[0].x, 0);
    if (options == 0) {
      EXPECT_EQ(ks_font_get_frame_count(&font, 'A'), 1);
      EXPECT_EQ(font_codes(), std::vector<int>{KS_FONT_ERR_DUPLICATE}) << "duplicates alone are no failure";
      EXPECT_EQ(font_details(), std::vector<std::string>{"A"});
    } else {
      EXPECT_EQ(ks_font_get_frame_count(&font, 'A'), 2);
      ks_font_get_frame(&font, 'A', 2, boxes);
      EXPECT_EQ(boxes[0].x, 4);
      EXPECT_TRUE(font_codes().empty());
    }
    ks_font_free(&font);
    EXPECT_TRUE(zeroed(font));
  }
}

TEST_F(FontLoad, FrameNumbersWrapAround) {
  put_picture("g.png", cells(3, 1, 4, 5));
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"AAA"}), KS_FONT_LOAD_FRAMES), 1);
  ASSERT_EQ(ks_font_get_frame_count(&font, 'A'), 3);
  struct {
    i16 asked;
    int x;
  } table[] = {{-4, 0}, {0, 0}, {1, 0}, {2, 4}, {3, 8}, {4, 0}, {5, 4}, {6, 8}, {32767, 0}};
  for (auto &t : table) {
    KS_RECT boxes[3];
    ASSERT_NE(ks_font_get_frame(&font, 'A', t.asked, boxes), nullptr);
    EXPECT_EQ(boxes[0].x, t.x) << "frame " << t.asked;
  }
}

TEST_F(FontLoad, VersionsChooseSectionNamesAndDecoding) {
  put_picture("g.png", cells(2, 1, 4, 5));
  struct {
    const char *version;
    bool six_digits;
    std::vector<u32> codes;
  } table[] = {
      {"", false, {0xC3, 0xA9}},      // missing: bytes
      {"Version=1\n", false, {0xC3, 0xA9}},
      {"Version=3\n", false, {0xC3, 0xA9}},  // other values mean 1
      {"Version=2\n", true, {0xE9}},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.version);
    ASSERT_EQ(load_text(props(4, 5, 1, t.version) + section(1, "g.png", 1, {"\xC3\xA9"}, "", t.six_digits)), 1);
    EXPECT_EQ(font.version, t.codes.size() == 1 ? 2u : 1u);
    for (size_t k = 0; k < t.codes.size(); k++) {
      KS_RECT boxes[3];
      i32 index = ks_font_find(&font, t.codes[k]);
      ASSERT_GE(index, 1);
      EXPECT_EQ(font.table[index - 1].code, t.codes[k]);
      ks_font_get_frame(&font, t.codes[k], 1, boxes);
      EXPECT_EQ(boxes[0].x, (int)k * 4);
    }
    ks_font_free(&font);
  }
  // A version-1 font does not read six-digit sections, nor a version-2 font three-digit ones.
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"AB"}, "", true)), 0);
  EXPECT_EQ(ks_error_code, KS_FONT_ERR_FORMAT);
  ASSERT_EQ(load_text(props(4, 5, 1, "Version=2\n") + section(1, "g.png", 1, {"AB"})), 0);
}

TEST_F(FontLoad, AddedBlankAndTheDefaultCharacter) {
  put_picture("g.png", cells(3, 1, 6, 5));
  ASSERT_EQ(load_text(props(6, 5, 1) + section(1, "g.png", 1, {"ABC"})), 1);
  ASSERT_EQ(font.count, 4);
  i32 blank = ks_font_find(&font, 32);
  ASSERT_GE(blank, 1);
  EXPECT_EQ(font.table[blank - 1].code, 32u);
  EXPECT_EQ(font.default_char, blank);
  KS_RECT boxes[3];
  KS_BITMAP *bmp = ks_font_get_frame(&font, 32, 1, boxes);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->w, 6);
  EXPECT_EQ(bmp->h, 5);
  EXPECT_EQ(bmp->bpp, ks_font_get_frame(&font, 'A', 1, nullptr)->bpp);
  EXPECT_TRUE(rect_eq(boxes[0], 0, 0, 6, 5));
  EXPECT_TRUE(rect_eq(boxes[1], 0, 0, 3, 5));
  EXPECT_TRUE(rect_eq(boxes[2], 0, 0, 3, 5));
  EXPECT_EQ(ks_font_measure(&font, " ", nullptr, KS_FONT_PROPORTIONAL), 6u / 2 + 1);
  // A code that is not in the font shows the blank.
  EXPECT_EQ(ks_font_find(&font, 'Z'), blank);
  EXPECT_EQ(ks_font_get_char_data(&font, 'Z'), font.table[blank - 1].data);
}

TEST_F(FontLoad, BlankInsideARowTakesItsOwnCell) {
  // The blank is the second cell of the second row; with option 2 its boxes
  // lie at that cell and are half as wide as the cell (of a type 2 file).
  FontPicture p = cells(3, 2, 8, 6);
  put_picture("g.png", p);
  ASSERT_EQ(load_text(props(4, 4, 1) + section(1, "g.png", 2, {"ABC", "D E"}, "Width=8\nHeight=6\n"),
                      KS_FONT_LOAD_BOXES),
            1);
  EXPECT_EQ(font.count, 6) << "no second blank is added";
  KS_RECT boxes[3];
  ASSERT_NE(ks_font_get_frame(&font, 32, 1, boxes), nullptr);
  EXPECT_TRUE(rect_eq(boxes[0], 8, 6, 8, 6)) << rect_text(boxes[0]);
  EXPECT_TRUE(rect_eq(boxes[1], 8, 6, 4, 6)) << rect_text(boxes[1]);
  EXPECT_TRUE(rect_eq(boxes[2], 8, 6, 4, 6)) << rect_text(boxes[2]);
  expect_frames_inside(font);
  ks_font_free(&font);

  // A type 2 section giving one size keeps the font's other one.
  ASSERT_EQ(load_text(props(4, 6, 1) + section(1, "g.png", 2, {"ABC", "DEF"}, "Width=8\n")), 1);
  ks_font_get_frame(&font, 'E', 1, boxes);
  EXPECT_TRUE(rect_eq(boxes[0], 8, 6, 8, 6)) << rect_text(boxes[0]);
  ks_font_free(&font);
  ASSERT_EQ(load_text(props(8, 5, 1) + section(1, "g.png", 2, {"ABC", "DEF"}, "Height=6\n")), 1);
  ks_font_get_frame(&font, 'F', 1, boxes);
  EXPECT_TRUE(rect_eq(boxes[0], 16, 6, 8, 6)) << rect_text(boxes[0]);
}

TEST_F(FontLoad, Option2BoxesFromTheInkedPixels) {
  // Three cells of 6 x 8: a glyph inked in columns 1..2 and rows 2..5 of its
  // cell, an empty cell, and a glyph inked in column 0 of the picture only.
  FontPicture p = font_picture(18, 8);
  p.fill(6 + 1, 2, 2, 4, 7);
  p.fill(0, 3, 1, 2, 9);
  put_picture("g.png", p);
  ASSERT_EQ(load_text(props(6, 8, 1) + section(1, "g.png", 1, {"IEA"}), KS_FONT_LOAD_BOXES), 1);
  KS_RECT boxes[3];
  ks_font_get_frame(&font, 'E', 1, boxes);
  EXPECT_TRUE(rect_eq(boxes[1], 7, 0, 2, 8)) << "ink: the cell's rows, the inked columns " << rect_text(boxes[1]);
  EXPECT_TRUE(rect_eq(boxes[2], 6, 2, 6, 4)) << "third: the cell's columns, the inked rows " << rect_text(boxes[2]);
  // An empty cell keeps its own extent, not the whole picture's.
  ks_font_get_frame(&font, 'A', 1, boxes);
  EXPECT_TRUE(rect_eq(boxes[1], 12, 0, 6, 8)) << rect_text(boxes[1]);
  EXPECT_TRUE(rect_eq(boxes[2], 12, 0, 6, 8)) << rect_text(boxes[2]);
  // Ink in the picture's column 0 alone looks like no ink to the bounds; the
  // cell's extent stands in.
  ks_font_get_frame(&font, 'I', 1, boxes);
  EXPECT_TRUE(rect_eq(boxes[1], 0, 0, 6, 8)) << rect_text(boxes[1]);
  EXPECT_EQ(ks_font_measure(&font, "EA", nullptr, KS_FONT_PROPORTIONAL), 2u + 1 + 6 + 1);
  expect_frames_inside(font);
}

TEST_F(FontLoad, AliasesShareTheDataOfTheirTargets) {
  put_picture("g.png", cells(3, 1, 4, 5));
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"ABc"}) +
                      "[Character Properties]\nMapSrc=abcx\nMapDst=ABAZ\n"),
            1);
  for (char c : {'a', 'b'}) {
    i32 alias = ks_font_find(&font, (u32)c);
    i32 target = ks_font_find(&font, (u32)(c - 32));
    ASSERT_NE(alias, font.default_char) << c;
    EXPECT_EQ(font.table[alias - 1].owns_data, 0u);
    EXPECT_EQ(font.table[alias - 1].data, font.table[target - 1].data);
  }
  // 'c' is defined itself, and 'x' points at a code the font lacks.
  i32 c = ks_font_find(&font, 'c');
  EXPECT_EQ(font.table[c - 1].owns_data, 1u);
  KS_RECT boxes[3];
  ks_font_get_frame(&font, 'c', 1, boxes);
  EXPECT_EQ(boxes[0].x, 8);
  EXPECT_EQ(ks_font_find(&font, 'x'), font.default_char);
  EXPECT_EQ(font.count, 6);  // A B c, the blank, a, b
  ks_font_free(&font);
  EXPECT_TRUE(zeroed(font)) << "aliases are not freed twice";
}

TEST_F(FontLoad, TablesOfTenOrMoreAreSearchedByBisection) {
  // 40 characters over four rows, listed out of order.
  put_picture("g.png", cells(10, 4, 3, 4));
  std::vector<std::string> rows = {"zyxwvutsrq", "0123456789", "ABCDEFGHIJ", "ponmlkjihg"};
  ASSERT_EQ(load_text(props(3, 4, 1) + section(1, "g.png", 1, rows)), 1);
  ASSERT_EQ(font.count, 41);
  for (size_t r = 0; r < rows.size(); r++)
    for (size_t k = 0; k < rows[r].size(); k++) {
      u32 code = (u8)rows[r][k];
      i32 index = ks_font_find(&font, code);
      ASSERT_GE(index, 1);
      EXPECT_EQ(font.table[index - 1].code, code);
      KS_RECT boxes[3];
      ks_font_get_frame(&font, code, 1, boxes);
      EXPECT_TRUE(rect_eq(boxes[0], (int)k * 3, (int)r * 4, 3, 4)) << (char)code;
    }
  // Codes far above the table's compare as larger, whatever their top bit.
  for (u32 missing : {1u, 'a' - 1u, (u32)'K', (u32)'f', 0x263Au, 0xFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(ks_font_find(&font, missing), font.default_char) << missing;
}

TEST_F(FontLoad, CellsPastThePictureAreCut) {
  // A picture of 3 x 2 cells whose rows list more cells than it holds, and a
  // third row below it.
  put_picture("g.png", cells(3, 2, 4, 5));
  reports_on();
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {"ABCD", "EF", "GH"})), 1);
  for (char c : {'A', 'B', 'C', 'E', 'F'}) EXPECT_NE(ks_font_find(&font, (u32)c), font.default_char) << c;
  for (char c : {'D', 'G', 'H'}) EXPECT_EQ(ks_font_find(&font, (u32)c), font.default_char) << c;
  std::vector<int> codes = font_codes();
  EXPECT_EQ(codes, (std::vector<int>{KS_FONT_ERR_BITMAP_SMALL, KS_FONT_ERR_BITMAP_SMALL, KS_FONT_ERR_SOME_CHARS}));
  std::vector<std::string> details = font_details();
  ASSERT_GE(details.size(), 1u);
  EXPECT_EQ(details[0], "Bitmap " + win("g.png") + " [" + win("f.fnt") + "] is 12x10, and characters \"ABCD\" are 16x5");
  expect_frames_inside(font);
}

TEST_F(FontLoad, CropsOfImageMagicksRoseEqualTheCutGlyphs) {
  // A real picture, cut into 7 x 2 cells of 10 x 23; each glyph printed into a
  // bitmap of its own and turned into colours must equal ImageMagick's crop.
  ASSERT_EQ(font_run("convert-im6.q16 rose: -colors 200 -type Palette '" + dir + "/rose.pcx'"), 0);
  ASSERT_EQ(load_text(props(10, 23, 1) + section(1, "rose.pcx", 1, {"ABCDEFG", "HIJKLMN"}), KS_FONT_LOAD_PALETTE), 1);
  ASSERT_NE(font.palette, nullptr);
  for (int k = 0; k < 14; k++) {
    int x = (k % 7) * 10, y = (k / 7) * 23;
    char code = (char)('A' + k);
    std::string ppm = dir + "/crop.ppm";
    std::string command = "convert-im6.q16 rose: -crop 10x23+" + std::to_string(x) + "+" + std::to_string(y) +
                          " +repage -depth 8 rgb:'" + ppm + "'";
    ASSERT_EQ(font_run(command), 0);
    std::string expect = ks_test_read_file(ppm);
    ASSERT_EQ(expect.size(), 10u * 23 * 3);

    KS_BITMAP dst;
    KS_RECT size = {0, 0, 10, 23};
    ASSERT_EQ(ks_bit_alloc(&dst, &size, 8), 1);
    KS_RECT area = {0, 0, 10, 23};
    EXPECT_EQ(ks_font_print(&font, &dst, &area, 0, "%c", code), 11);
    KS_BITMAP *src = ks_font_get_frame(&font, (u32)code, 1, nullptr);
    std::string got;
    for (int i = 0; i < 10 * 23; i++) {
      const KS_PALETTE_RGB &c = src->palette->color[dst.pixels[i]];
      got += (char)c.r;
      got += (char)c.g;
      got += (char)c.b;
    }
    // ImageMagick's own 200-colour PCX holds the colours it chose; its crop
    // of the original differs by the quantisation, so compare with the crop
    // of the PCX it wrote.
    std::string command2 = "convert-im6.q16 '" + dir + "/rose.pcx' -crop 10x23+" + std::to_string(x) + "+" +
                           std::to_string(y) + " +repage -depth 8 rgb:'" + ppm + "'";
    ASSERT_EQ(font_run(command2), 0);
    EXPECT_EQ(got, ks_test_read_file(ppm)) << "glyph " << code;
    ks_bit_free(&dst);
  }
}

}  // namespace
