// Font files that cannot be used whole: refusals with messages 0 to 4 leave
// nothing allocated, damaged parts leave a usable font with message 5, long
// names stay inside the detail line; and fonts cut from FLI/FLC animations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_font.h"
#include "support_flic_writer.h"
#include "support_font.h"

namespace {

// Text for the [Font Properties] section of a font description. The extra text goes after
// NumFiles, so its keys (such as Palette=) still belong to this section as long as no section()
// text comes before them.
std::string props(int w, int h, int files, const std::string &extra = "") {
  return "[Font Properties]\nName=Test font\nWidth=" + std::to_string(w) + "\nHeight=" + std::to_string(h) +
         "\nNumFiles=" + std::to_string(files) + "\n" + extra;
}

// One [FileNNN] section. Both the file number and the line numbers count from 1, and NumLines is
// taken from the vector, so a test that needs a wrong count or a gap in the lines has to write the
// section by hand or edit the result. The extra keys come before the lines.
std::string section(int i, const std::string &picture, int type, const std::vector<std::string> &lines,
                    const std::string &extra = "") {
  char name[32];
  snprintf(name, sizeof(name), "[File%03d]\n", i);
  std::string s = std::string(name) + "Name=" + picture + "\nType=" + std::to_string(type) +
                  "\nNumLines=" + std::to_string(lines.size()) + "\n" + extra;
  // The name buffer is used again for each key: lines[0] is written as Line001=, lines[1] as
  // Line002=.
  for (size_t j = 0; j < lines.size(); j++) {
    snprintf(name, sizeof(name), "Line%03d=", (int)j + 1);
    s += name + lines[j] + "\n";
  }
  return s;
}

// A picture cut into a grid of solid cells, each filled with its own value counted row by row from
// 10. cells(3, 2, 4, 5) is 12 x 10 pixels with the values 10 to 15, so no cell is left at 0.
FontPicture cells(int cols, int rows, int w, int h) {
  FontPicture p = font_picture(cols * w, rows * h);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) p.fill(c * w, r * h, w, h, (unsigned char)(10 + r * cols + c));
  return p;
}

// Compares raw bytes, padding included, so the record passes only if it was cleared as a whole and
// not field by field with something left behind.
bool zeroed(const KS_FONT &f) {
  KS_FONT zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&f, &zero, sizeof zero) == 0;
}

class FontFiles : public KsFontTest {};

TEST_F(FontFiles, ModuleRegistersItsMessagesOnce) {
  ASSERT_GT(ks_font_module, 0);
  EXPECT_STREQ(ks_error_module_name(ks_font_module), "Font");
  const char *const *table = ks_error_module_messages(ks_font_module);
  EXPECT_STREQ(table[KS_FONT_ERR_POINTER], "Invalid font pointer");
  EXPECT_STREQ(table[KS_FONT_ERR_SOME_CHARS],
               "Some characters couldn't be loaded. The text might be displayed incorrectly");
  EXPECT_STREQ(table[KS_FONT_ERR_UTF_8], "The string isn't UTF-8 compliant");
  EXPECT_STREQ(table[KS_FONT_ERR_TEXT_LONG], "");
  int modules = ks_error_module_count();
  // A second init must return 0 and leave the module count as it was, or the messages would be
  // registered twice.
  EXPECT_EQ(ks_font_init(&report), 0) << "already initialised";
  EXPECT_EQ(ks_error_module_count(), modules);
  ASSERT_NE(ks_font_text, nullptr);
  EXPECT_EQ(ks_font_text_size, 256);
  // With no load running the counter rests at -1; the refusal tests check that it returns there
  // after a failure.
  EXPECT_EQ(ks_font_load_count, -1);
  // Shut down, the module frees its buffers and empties the detail line.
  strcpy(ks_error_detail_text, "left over");
  ks_font_deinit();
  EXPECT_EQ(ks_font_text, nullptr);
  EXPECT_EQ(ks_font_codes, nullptr);
  EXPECT_EQ(ks_error_detail_text[0], 0);
  // The module is brought up again so that the test ends with it in the state it had at the start.
  ASSERT_EQ(ks_font_init(&report), 1);
}

TEST_F(FontFiles, RefusedFontsLeaveAZeroedRecord) {
  put_picture("g.png", cells(3, 1, 4, 5));
  put("short.pal", std::string(10, '\x01'));
  const std::string good = section(1, "g.png", 1, {"ABC"});
  // Each text breaks one thing in a description that otherwise loads. The binary case gives its
  // length, 16, because the zero bytes inside the literal would end the string early.
  struct {
    const char *what;
    std::string text;
    int code;
  } table[] = {
      {"no name", "[Font Properties]\nWidth=4\nHeight=5\nNumFiles=1\n" + good, KS_FONT_ERR_FORMAT},
      {"no width", "[Font Properties]\nName=x\nHeight=5\nNumFiles=1\n" + good, KS_FONT_ERR_FORMAT},
      {"no height", "[Font Properties]\nName=x\nWidth=4\nNumFiles=1\n" + good, KS_FONT_ERR_FORMAT},
      {"no file count", "[Font Properties]\nName=x\nWidth=4\nHeight=5\n" + good, KS_FONT_ERR_FORMAT},
      {"width 0", props(0, 5, 1) + good, KS_FONT_ERR_FORMAT},
      {"negative height", props(4, -5, 1) + good, KS_FONT_ERR_FORMAT},
      {"no section", "Name=x\nWidth=4\n", KS_FONT_ERR_FORMAT},
      {"empty file", "", KS_FONT_ERR_FORMAT},
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), KS_FONT_ERR_FORMAT},
      {"cut in the header", "[Font Properties]\nName=x\nWid", KS_FONT_ERR_FORMAT},
      {"missing palette", props(4, 5, 1, "Palette=none.pal\n") + good, KS_FONT_ERR_PALETTE},
      // Every file failing leaves no character: no depth for the blank.
      {"every file failed", props(4, 5, 2) + section(1, "none.png", 1, {"ABC"}) + section(2, "g.png", 3, {"ABC"}),
       KS_FONT_ERR_FORMAT},
      {"every line empty", props(4, 5, 1) + section(1, "g.png", 1, {""}), KS_FONT_ERR_FORMAT},
      {"no files", props(4, 5, 0) + good, KS_FONT_ERR_FORMAT},
  };
  reports_on();
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    ks_test_boxes_clear();
    // Filled with a pattern first, so that a zeroed record afterwards can only come from the
    // loader clearing it, not from what an earlier case left.
    memset(&font, 0x5A, sizeof font);
    EXPECT_EQ(load_text(t.text), 0);
    EXPECT_TRUE(zeroed(font));
    std::vector<int> codes = font_codes();
    ASSERT_FALSE(codes.empty());
    // Only the last message has to be the refusal: files that fail one by one may report their own
    // messages before the font as a whole is given up.
    EXPECT_EQ(codes.back(), t.code);
    EXPECT_EQ(ks_error_code, t.code);
    EXPECT_EQ(ks_error_module, ks_font_module);
    EXPECT_EQ(ks_font_load_count, -1) << "no load runs afterwards";
  }
  // A palette file shorter than a palette still gives one (the rest black).
  ASSERT_EQ(load_text(props(4, 5, 1, "Palette=short.pal\n") + good), 1);
  ASSERT_NE(font.palette, nullptr);
  EXPECT_EQ(font.palette->count, 256);
}

TEST_F(FontFiles, NullRecordAndMissingFile) {
  reports_on();
  EXPECT_EQ(ks_font_load(nullptr, win("f.fnt").c_str(), 0), 0);
  // Comparing the whole list also proves that the null record gives this one message and no other.
  EXPECT_EQ(font_codes(), std::vector<int>{KS_FONT_ERR_POINTER});
  ks_test_boxes_clear();
  memset(&font, 0x5A, sizeof font);
  EXPECT_EQ(ks_font_load(&font, win("none.fnt").c_str(), 0), 0);
  EXPECT_TRUE(zeroed(font));
  EXPECT_EQ(font_codes(), std::vector<int>{KS_FONT_ERR_NO_FILE});
  EXPECT_EQ(font_details(), std::vector<std::string>{win("none.fnt")});
}

TEST_F(FontFiles, LongNamesStayInsideTheDetailLine) {
  reports_on();
  // The 700 letters are there to make the path longer than the detail line can hold; the message
  // must then carry a prefix of the path, with room left for the terminator.
  std::string long_name = win(std::string(700, 'n') + ".fnt");
  EXPECT_EQ(ks_font_load(&font, long_name.c_str(), 0), 0);
  EXPECT_LT(strlen(ks_error_detail_text), (size_t)KS_ERROR_DETAIL_SIZE);
  std::vector<std::string> details = font_details();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0], long_name.substr(0, details[0].size())) << "the name is cut, not garbled";

  // A row and a picture name long enough to overflow the detail of message 8.
  put_picture("g.png", cells(3, 1, 4, 5));
  ks_test_boxes_clear();
  // The picture is 12 pixels wide and holds 3 cells of 4, while this row asks for 250. The load
  // still succeeds, as the cells that exist can be used.
  std::string row(250, 'x');
  row[0] = 'A';
  ASSERT_EQ(load_text(props(4, 5, 1) + section(1, "g.png", 1, {row})), 1);
  EXPECT_EQ(font_codes().front(), KS_FONT_ERR_BITMAP_SMALL);
  std::vector<std::string> d = font_details();
  EXPECT_LT(d.front().size(), (size_t)KS_ERROR_DETAIL_SIZE);
  EXPECT_EQ(d.front().compare(0, 7, "Bitmap "), 0);
}

TEST_F(FontFiles, DamagedPartsLeaveAUsableFont) {
  put_picture("g.png", cells(3, 1, 4, 5));
  // The first 40 bytes of a PNG hold its signature (8) and its header chunk (25) and stop 7 bytes
  // into the next chunk, so the size can be read but no pixel data follows.
  put("cut.png", ks_test_read_file(dir + "/g.png").substr(0, 40));
  reports_on();
  // NumFiles is 6 so that the loader reaches the last section; each bad section has letters of its
  // own, which shows which one failed.
  std::string text = props(4, 5, 6) + section(1, "g.png", 1, {"ABC"}) + section(2, "none.png", 1, {"DEF"}) +
                     section(3, "g.png", 3, {"GHI"}) + section(4, "cut.png", 1, {"JKL"}) +
                     "[File005]\nName=g.png\nType=1\nNumLines=2\nLine002=MNO\n" +
                     "[File006]\nName=g.png\nNumLines=1\nLine001=PQR\n";
  ASSERT_EQ(load_text(text), 1);
  // A lookup that finds nothing gives the font's default character, so comparing with it tells
  // loaded letters from missing ones.
  for (char c : {'A', 'B', 'C'}) EXPECT_NE(ks_font_find(&font, (u32)c), font.default_char) << c;
  // A missing picture, type 3, a cut picture, a missing line and a row below
  // the one-row picture, and a section without its type.
  for (char c : {'D', 'G', 'J', 'M', 'P'}) EXPECT_EQ(ks_font_find(&font, (u32)c), font.default_char) << c;
  EXPECT_EQ(font_codes().back(), KS_FONT_ERR_SOME_CHARS);
}

TEST_F(FontFiles, HugeCountsEndWithTheFileAndThePicture) {
  put_picture("g.png", cells(3, 2, 4, 5));
  reports_on();
  // The file count promises two billion sections and only one exists, so loading has to stop at
  // the end of the text.
  std::string text = "[Font Properties]\nName=x\nWidth=4\nHeight=5\nNumFiles=2000000000\n" +
                     section(1, "g.png", 1, {"ABC", "DEF"});
  // The line count becomes the largest 32-bit signed value. Row 3 has neither a line in the text
  // nor cells in the picture; A and F, the first and last real cells, must still load.
  text.replace(text.find("NumLines=2"), 10, "NumLines=2147483647");
  ASSERT_EQ(load_text(text), 1);
  for (char c : {'A', 'F'}) EXPECT_NE(ks_font_find(&font, (u32)c), font.default_char) << c;
  EXPECT_EQ(font_codes().back(), KS_FONT_ERR_SOME_CHARS);
}

// ---- Fonts cut from animations -------------------------------------------------

std::vector<uint8_t> palette(unsigned seed) {
  std::vector<uint8_t> rgb(768);
  // The values wrap at 256. Raising the seed by 1 shifts every component by 1, so palettes made
  // with different small seeds can be told apart by a single component.
  for (unsigned i = 0; i < 768; i++) rgb[i] = (uint8_t)(i * 5 + seed);
  return rgb;
}

// Two 8 x 12 frames: frame f draws index 20 + f in rows 0..5 ("A" cell, columns
// 2..5) and 40 + f in rows 6..11 ("B" cell, columns 1..6). Frame 2 changes
// the palette too.
std::string two_frame_flc(int width = 8, int height = 12) {
  // Both frames carry a palette and a complete run-length coded picture, so neither depends on the
  // pixels of the one before.
  std::vector<flic::Bytes> chunks;
  for (int f = 0; f < 2; f++) {
    flic::Picture pic((size_t)width * height, 0);
    for (int y = 0; y < 6; y++)
      for (int x = 2; x < 6; x++) pic[(size_t)y * width + x] = (uint8_t)(20 + f);
    // The test on height keeps the B cell inside the picture when a caller asks for fewer than 12
    // rows; the A cell has no such test and needs at least 6 rows and 6 columns.
    for (int y = 6; y < 12 && y < height; y++)
      for (int x = 1; x < 7; x++) pic[(size_t)y * width + x] = (uint8_t)(40 + f);
    chunks.push_back(flic::frame_chunk({flic::sub_chunk(4, flic::color_all(palette((unsigned)f))),
                                        flic::sub_chunk(15, flic::byte_run(pic, (unsigned)width, (unsigned)height))}));
  }
  return flic::file(true, 2, (unsigned)width, (unsigned)height, 10, chunks);
}

TEST_F(FontFiles, AnimatedCharactersGetAFrameForEveryAnimationFrame) {
  put("a.flc", two_frame_flc());
  // The 8 x 12 frame holds two rows of the header's 8 x 6 cell, one for each line.
  ASSERT_EQ(load_text(props(8, 6, 1) + section(1, "a.flc", 4, {"A", "B"})), 1);
  for (char c : {'A', 'B'}) {
    ASSERT_EQ(ks_font_get_frame_count(&font, (u32)c), 2) << c;
    for (i16 f = 1; f <= 2; f++) {
      KS_RECT boxes[3];
      // Frame numbers start at 1 here. The bitmap is the whole 8 x 12 frame, and the first box
      // picks the character's row out of it: y is 0 for A and 6 for B.
      KS_BITMAP *bmp = ks_font_get_frame(&font, (u32)c, f, boxes);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(bmp->bpp, 8);
      EXPECT_EQ(bmp->w, 8);
      EXPECT_EQ(bmp->h, 12);
      int row = c == 'A' ? 0 : 6;
      EXPECT_EQ(boxes[0].y, row);
      EXPECT_EQ(boxes[0].h, 6);
      // two_frame_flc counts frames from 0, hence f - 1: A is drawn with 20 then 21, B with 40
      // then 41. Column 3 lies in the ink of both cells and column 0 in neither.
      u8 ink = (u8)((c == 'A' ? 20 : 40) + f - 1);
      EXPECT_EQ(bmp->pixels[(size_t)(row + 1) * 8 + 3], ink) << c << f;
      EXPECT_EQ(bmp->pixels[(size_t)(row + 1) * 8 + 0], 0) << c << f;
      // Each frame has the palette of its own animation frame.
      ASSERT_NE(bmp->palette, nullptr);
      // Byte 3 of the palette is the red of colour 1, so it is 15 in the first frame and 16 in the
      // second.
      EXPECT_EQ(bmp->palette->color[1].r, (uint8_t)(3 * 5 + f - 1));
    }
  }
  ASSERT_NE(font.palette, nullptr);
}

TEST_F(FontFiles, AnimationRegionsAreCutToTheFrame) {
  put("a.flc", two_frame_flc());
  // Regions are clipped on each side. X=-3 with width 5 covers columns -3 to 1, of which 0 and 1
  // remain, so the width is 2; X=4 with width 100 keeps columns 4 to 7. With no region given, the
  // box round the ink of both cells is used: columns 1 to 6, rows 0 to 11.
  struct {
    const char *what;
    std::string extra;
    int x, y, w, h;  // the region expected (0 width: the file is refused)
  } table[] = {
      {"inside", "X=1\nY=0\nWidth=6\nHeight=12\n", 1, 0, 6, 12},
      {"past the right and bottom", "X=4\nY=6\nWidth=100\nHeight=100\n", 4, 6, 4, 6},
      {"left of the frame", "X=-3\nY=0\nWidth=5\nHeight=12\n", 0, 0, 2, 12},
      {"the ink's box", "", 1, 0, 6, 12},
      {"wholly outside", "X=50\nY=50\nWidth=5\nHeight=5\n", 0, 0, 0, 0},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    std::string text = props(8, 6, 1) + section(1, "a.flc", 5, {"A"}, t.extra);
    if (!t.w) {
      EXPECT_EQ(load_text(text), 0) << "nothing is left to cut";
      continue;
    }
    ASSERT_EQ(load_text(text), 1);
    KS_RECT boxes[3];
    KS_BITMAP *bmp = ks_font_get_frame(&font, 'A', 1, boxes);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->w, t.w);
    EXPECT_EQ(bmp->h, t.h);
    // The single character takes the whole region, not the 8 x 6 cell of the header.
    EXPECT_EQ(boxes[0].w, t.w);
    EXPECT_EQ(boxes[0].h, t.h);
    // The frame's pixels are those of the region.
    for (int y = 0; y < t.h; y++)
      for (int x = 0; x < t.w; x++) {
        // Turns a region position back into a frame position before looking up the colour. In the
        // region at (4, 6), pixel (0, 0) is frame pixel (4, 6), which is B's ink, 40.
        int fx = t.x + x, fy = t.y + y;
        u8 expect = fy < 6 ? (fx >= 2 && fx < 6 ? 20 : 0) : (fx >= 1 && fx < 7 ? 40 : 0);
        ASSERT_EQ(bmp->pixels[(size_t)y * t.w + x], expect) << x << "," << y;
      }
    ks_font_free(&font);
  }
}

TEST_F(FontFiles, AnimationsWithoutRowsOrInkAreRefused) {
  put("a.flc", two_frame_flc());
  // Wider than a bitmap's signed 16-bit width: no frame of it can be cut.
  put("wide.flc", two_frame_flc(40000, 12));
  // An 8 x 8 frame of nothing but index 0 has no ink, so no box can be found when the section
  // gives no region.
  flic::Picture blank(64, 0);
  put("blank.flc", flic::file(true, 1, 8, 8, 10, {flic::frame_chunk({flic::sub_chunk(15, flic::byte_run(blank, 8, 8))})}));
  put("bad.flc", std::string("not an animation at all, and much shorter than a header"));
  reports_on();
  // Thirteen rows in a height of 12 leave less than one pixel each. X=2000000000 plus the same
  // width makes 4000000000, beyond a signed 32-bit integer. In the wide clip, X=33000 lies inside
  // the 40000 columns, so clipping alone would leave a valid region and the refusal must come from
  // the frame's width.
  struct {
    const char *what;
    std::string text;
  } table[] = {
      {"no lines", props(8, 6, 1) + "[File001]\nName=a.flc\nType=4\nNumLines=0\n"},
      {"negative lines", props(8, 6, 1) + "[File001]\nName=a.flc\nType=6\nNumLines=-2\nLine001=A\n"},
      {"rows of no height", props(8, 6, 1) + section(1, "a.flc", 7, std::vector<std::string>(13, "A"),
                                                     "Width=8\nHeight=12\n")},
      {"no ink for the box", props(8, 6, 1) + section(1, "blank.flc", 5, {"A"})},
      {"not an animation", props(8, 6, 1) + section(1, "bad.flc", 4, {"A"})},
      {"a region whose right edge passes the integer range",
       props(8, 6, 1) + section(1, "a.flc", 5, {"A"}, "X=2000000000\nY=0\nWidth=2000000000\nHeight=12\n")},
      {"rows whose total height passes the integer range",
       props(8, 6, 1) + "[File001]\nName=a.flc\nType=6\nNumLines=2147483647\nLine001=A\n"},
      {"a frame wider than a bitmap", props(8, 6, 1) + section(1, "wide.flc", 5, {"A"},
                                                               "X=33000\nY=0\nWidth=8\nHeight=12\n")},
  };
  for (auto &t : table) {
    SCOPED_TRACE(t.what);
    ks_test_boxes_clear();
    // A second, good file keeps the font alive: the bad one only marks it.
    put_picture("g.png", cells(1, 1, 8, 6));
    std::string text = t.text;
    // The header asked for one file; without this change the loader would not be told of the
    // second section appended below, and Z would be missing.
    text.replace(text.find("NumFiles=1"), 10, "NumFiles=2");
    ASSERT_EQ(load_text(text + section(2, "g.png", 1, {"Z"})), 1);
    EXPECT_EQ(ks_font_find(&font, 'A'), font.default_char);
    EXPECT_NE(ks_font_find(&font, 'Z'), font.default_char);
    ASSERT_FALSE(font_codes().empty());
    EXPECT_EQ(font_codes().back(), KS_FONT_ERR_SOME_CHARS);
    ks_font_free(&font);
  }
}

TEST_F(FontFiles, AnimationRowsListingMoreCellsThanTheRegionAreCut) {
  put("a.flc", two_frame_flc());
  // The frame is 8 wide and so is a cell, so there is room for A only; X and Y are dropped while A
  // keeps both of its frames.
  ASSERT_EQ(load_text(props(8, 6, 1) + section(1, "a.flc", 4, {"AXY"})), 1);
  EXPECT_EQ(ks_font_get_frame_count(&font, 'A'), 2);
  EXPECT_EQ(ks_font_find(&font, 'X'), font.default_char);
  EXPECT_EQ(ks_font_find(&font, 'Y'), font.default_char);
  ks_font_free(&font);

  // A character a picture defined first stays a duplicate in every frame;
  // with option 4 it gains them all.
  put_picture("g.png", cells(1, 1, 8, 6));
  for (u32 options : {0u, (u32)KS_FONT_LOAD_FRAMES}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(load_text(props(8, 6, 2) + section(1, "g.png", 1, {"A"}) + section(2, "a.flc", 4, {"A", "B"}), options),
              1);
    // With the option, A has the picture's frame plus the animation's two, which makes 3; without
    // it, just the picture's. B comes from the animation alone and has 2 either way.
    EXPECT_EQ(ks_font_get_frame_count(&font, 'A'), options ? 3 : 1);
    EXPECT_EQ(ks_font_get_frame_count(&font, 'B'), 2);
    ks_font_free(&font);
  }
}

}  // namespace
