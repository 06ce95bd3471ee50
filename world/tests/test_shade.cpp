// Colour tables, the 8-bit PCX reader and the blending pass over the virtual
// screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_files.h"
#include "world.h"
#include "world_shade.h"

namespace {

// Table i maps position k to a byte that differs from table to table and
// along each table, so a table read into the wrong slot or shifted shows.
u8 table_byte(int table, u32 k) { return (u8)(k * 7 + (k >> 8) * 3 + (u32)table * 31); }

std::string tables_file(int count_byte, int tables, u32 last_table_bytes = WORLD_SHADE_TABLE_SIZE) {
  std::string out(1, (char)(u8)count_byte);
  for (int t = 0; t < tables; t++) {
    u32 size = t == tables - 1 ? last_table_bytes : WORLD_SHADE_TABLE_SIZE;
    for (u32 k = 0; k < size; k++) out.push_back((char)table_byte(t, k));
  }
  return out;
}

void put16(std::string &s, size_t at, u32 v) {
  s[at] = (char)(v & 0xFF);
  s[at + 1] = (char)((v >> 8) & 0xFF);
}

// An 8-bit one-plane PCX file: the header, the run-length data as given and
// a palette tail whose colour i is (i, 255 - i, i / 2).
std::string pcx_file(u32 width, u32 height, u32 line_bytes, const std::string &data, bool tail = true) {
  std::string s(128, '\0');
  s[0] = 10, s[1] = 5, s[2] = 1, s[3] = 8;
  put16(s, 8, width - 1);
  put16(s, 10, height - 1);
  s[65] = 1;
  put16(s, 66, line_bytes);
  s += data;
  if (tail) {
    s.push_back(0x0C);
    for (int i = 0; i < 256; i++) {
      s.push_back((char)i);
      s.push_back((char)(255 - i));
      s.push_back((char)(i / 2));
    }
  }
  return s;
}

class WorldShade : public WorldFileTest {
 protected:
  void SetUp() override {
    no_shade_marker = WORLD_SHADE_MARKER_UNSET;
    transparency_table_count = 0;
    start("world_shade");
  }
  void TearDown() override { stop(); }
};

TEST_F(WorldShade, TablesLoadAndSetTheMarkerOnlyAboveFour) {
  struct Case {
    int count;
    i32 marker;
  } cases[] = {{0, WORLD_SHADE_MARKER_UNSET},
               {4, WORLD_SHADE_MARKER_UNSET},
               {5, WORLD_SHADE_MARKER},
               {8, WORLD_SHADE_MARKER}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    no_shade_marker = WORLD_SHADE_MARKER_UNSET;
    std::string path = write("transp.tab", tables_file(c.count, c.count));
    load_transparency_tables(path.c_str());
    EXPECT_EQ(c.count, transparency_table_count);
    EXPECT_EQ(c.marker, no_shade_marker);
    for (int t = 0; t < WORLD_SHADE_TABLE_SLOTS; t++) {
      if (t >= c.count) {
        EXPECT_EQ(nullptr, transparency_tables[t]) << t;
        continue;
      }
      ASSERT_NE(nullptr, transparency_tables[t]) << t;
      EXPECT_STREQ("1 tabla trans in load transparency tables", ks_mem_name_get(transparency_tables[t]));
      u32 wrong = 0;
      for (u32 k = 0; k < WORLD_SHADE_TABLE_SIZE; k++) wrong += transparency_tables[t][k] != table_byte(t, k);
      EXPECT_EQ(0u, wrong) << "table " << t;
    }
    free_transparency_tables();
    for (u8 *table : transparency_tables) EXPECT_EQ(nullptr, table);
    // The release keeps the count and the marker.
    EXPECT_EQ(c.count, transparency_table_count);
    EXPECT_EQ(c.marker, no_shade_marker);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldShade, ShadesAreOffsetsIntoTableFourApartFromTheUnsetMarker) {
  EXPECT_EQ(0, world_shade(0, 0));
  EXPECT_EQ(WORLD_SHADE_MARKER, world_shade(0, 15));
  EXPECT_EQ(65280, world_shade(15, 15));
  for (int tint = 0; tint < 16; tint++)
    for (int b = 0; b < 16; b++) {
      EXPECT_NE(WORLD_SHADE_MARKER_UNSET, world_shade(tint, b));
      EXPECT_NE(WORLD_SHADE_NONE, world_shade(tint, b));
    }
}

TEST_F(WorldShade, ALoadOverLoadedTablesReplacesThemWithoutALeak) {
  std::string eight = write("eight.tab", tables_file(8, 8));
  std::string two = write("two.tab", tables_file(2, 2));
  load_transparency_tables(eight.c_str());
  load_transparency_tables(two.c_str());
  EXPECT_EQ(2, transparency_table_count);
  EXPECT_NE(nullptr, transparency_tables[1]);
  for (int t = 2; t < WORLD_SHADE_TABLE_SLOTS; t++) EXPECT_EQ(nullptr, transparency_tables[t]) << t;
  // TearDown's memory check finds the eight first tables released.
}

TEST_F(WorldShade, BadTableFilesAreFatalWithTheirReason) {
  struct Case {
    const char *label;
    std::string bytes;  // empty label "missing": no file at all
    std::string text;
  } cases[] = {
      {"negative", tables_file(-1, 0), "holds -1 tables; 0 to 8 can be loaded"},
      {"nine", tables_file(9, 9), "holds 9 tables; 0 to 8 can be loaded"},
      {"empty", "", "is empty"},
      {"short table", tables_file(2, 2, 1000), "ends inside table 1 of 2"},
      {"missing table", tables_file(3, 2), "ends inside table 2 of 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = write("bad.tab", c.bytes);
    WorldChild r = world_test_child([&] {
      load_transparency_tables(path.c_str());
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error: The colour tables file " + path)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.text)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
  }
  std::string missing = ks_test_win_path(dir_ + "/nothere.tab");
  WorldChild r = world_test_child([&] { load_transparency_tables(missing.c_str()); });
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error: Can't open the colour tables file " + missing)) << r.err;
}

// ---- PCX reader ---------------------------------------------------------------------

TEST_F(WorldShade, PcxRunsAreCutAtTheLineEndAndPixelsShifted) {
  // Lines of 4 bytes for a picture 3 wide: the first line is one run of 6
  // (cut at 4), the second holds literals, the third a run of 0 and literals.
  std::string data =
      "\xC6\x05"
      "\x01\x02\x03\x04"
      "\xC0\x09\x07\x08\xC2\x3F";
  std::string path = write("runs.pcx", pcx_file(3, 3, 4, data));
  world_pcx_picture picture;
  load_pcx_file(path.c_str(), 2, 2, 5, &picture);
  ASSERT_NE(nullptr, picture.pixels);
  EXPECT_EQ(3, picture.width);
  EXPECT_EQ(3, picture.height);
  // Every byte moves by target - first = 3.
  const u8 expected[9] = {8, 8, 8, 4, 5, 6, 10, 11, 0x42};
  EXPECT_EQ(0, memcmp(expected, picture.pixels, 9));
  engine_free(picture.pixels);

  // A shift below zero wraps within the byte.
  load_pcx_file(path.c_str(), 0, 10, 0, &picture);
  ASSERT_NE(nullptr, picture.pixels);
  EXPECT_EQ((u8)(5 - 10), picture.pixels[0]);
  EXPECT_EQ((u8)(0x3F - 10), picture.pixels[8]);
  engine_free(picture.pixels);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(WorldShade, PcxMatchesImageMagicksOwnReading) {
  // Odd and even widths: the odd one has a pad byte at each line's end.
  for (const char *geometry : {"70x46+0+0", "45x30+3+5"}) {
    SCOPED_TRACE(geometry);
    std::string pcx = dir_ + "/rose.pcx", rgb = dir_ + "/rose.rgb";
    int status = -1;
    ks_test_run("convert-im6.q16 rose: -crop " + std::string(geometry) +
                    " +repage -colors 60 -type Palette " + ks_test_quote(pcx) + " 2>&1",
                &status);
    ASSERT_EQ(0, status);
    ks_test_run("convert-im6.q16 " + ks_test_quote(pcx) + " -depth 8 rgb:" + ks_test_quote(rgb) + " 2>&1",
                &status);
    ASSERT_EQ(0, status);
    std::string file = ks_test_read_file(pcx), reference = ks_test_read_file(rgb);
    ASSERT_GT(file.size(), 128u + 769u);
    world_pcx_picture picture;
    load_pcx_file(ks_test_win_path(pcx).c_str(), 0, 0, 0, &picture);
    ASSERT_NE(nullptr, picture.pixels);
    ASSERT_EQ(reference.size(), (size_t)picture.width * picture.height * 3);
    const u8 *palette = (const u8 *)file.data() + file.size() - 768;
    size_t wrong = 0;
    for (size_t i = 0; i < (size_t)picture.width * picture.height; i++)
      for (int c = 0; c < 3; c++) wrong += palette[picture.pixels[i] * 3 + c] != (u8)reference[i * 3 + c];
    EXPECT_EQ(0u, wrong);
    engine_free(picture.pixels);
  }
}

TEST_F(WorldShade, BadPcxFilesAreFatalWithTheirReason) {
  std::string good = pcx_file(2, 2, 2, "\x01\x02\x03\x04");
  std::string magic = good;
  magic[0] = 11;
  std::string planes = good;
  planes[65] = 3;
  struct Case {
    const char *label;
    std::string bytes;
    i32 colours, first;
    std::string text;
  } cases[] = {
      {"header cut", good.substr(0, 100), 0, 0, "is too short for a PCX picture"},
      {"wrong magic", magic, 0, 0, "is not an 8-bit PCX picture"},
      {"three planes", planes, 0, 0, "is not an 8-bit PCX picture"},
      {"short lines", pcx_file(8, 2, 4, std::string(16, '\x01')), 0, 0, "has lines shorter than its picture"},
      {"data cut", pcx_file(2, 2, 2, "\x01\x02\x03"), 0, 0, "ends before its picture"},
      {"run value cut", pcx_file(2, 2, 2, "\x01\x02\xC2"), 0, 0, "ends before its picture"},
      {"no tail, data cut", pcx_file(2, 2, 2, "\x01\x02\x03", false), 0, 0, "ends before its picture"},
      {"colours past the palette", good, 10, 250, "has no such colours in its palette"},
      {"negative first colour", good, 1, -1, "has no such colours in its palette"},
      {"palette without a tail", pcx_file(2, 2, 2, "\x01\x02\x03\x04", false), 1, 0,
       "has no such colours in its palette"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = write("bad.pcx", c.bytes);
    WorldChild r = world_test_child([&] {
      world_pcx_picture picture;
      load_pcx_file(path.c_str(), c.colours, c.first, 0, &picture);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("The file " + path + " " + c.text)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
  }
  std::string missing = ks_test_win_path(dir_ + "/nothere.pcx");
  WorldChild r = world_test_child([&] {
    world_pcx_picture picture;
    load_pcx_file(missing.c_str(), 0, 0, 0, &picture);
  });
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Error: Cant open the file " + missing + "\n")) << r.err;
  // The same picture is read whole when nothing is wrong with it, with or
  // without its palette tail.
  for (bool tail : {true, false}) {
    world_pcx_picture picture;
    load_pcx_file(write("good.pcx", pcx_file(2, 2, 2, "\x01\x02\x03\x04", tail)).c_str(), tail ? 256 : 0, 0,
                  0, &picture);
    ASSERT_NE(nullptr, picture.pixels);
    EXPECT_EQ(0, memcmp("\x01\x02\x03\x04", picture.pixels, 4));
    engine_free(picture.pixels);
  }
}

i32 pcx_peak_before = 0;

TEST_F(WorldShade, APcxHeaderAskingMoreThanItsDataHoldsTakesNoBlock) {
  // 8000 x 8000 pixels over ten data bytes: the picture could never be
  // filled, and its 64 MB block must not be taken before that shows.
  for (bool tail : {true, false}) {
    SCOPED_TRACE(tail ? "palette tail" : "no tail");
    std::string path = write("huge.pcx", pcx_file(8000, 8000, 8000, std::string(10, '\x01'), tail));
    WorldChild r = world_test_child([&] {
      pcx_peak_before = ks_mem_peak_get();
      engine_set_fatal_hook(
          [] { std::fprintf(stderr, "peak grew by %d\n", (int)(ks_mem_peak_get() - pcx_peak_before)); });
      world_pcx_picture picture;
      load_pcx_file(path.c_str(), 0, 0, 0, &picture);
    });
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("The file " + path + " ends before its picture")) << r.err;
    int grew = -1;
    size_t at = r.err.find("peak grew by ");
    ASSERT_NE(std::string::npos, at) << r.err;
    grew = std::atoi(r.err.c_str() + at + 13);
    EXPECT_LT(grew, 1 << 20) << r.err;
  }
}

// ---- Blending pass ------------------------------------------------------------------

class WorldBlend : public WorldShade {
 protected:
  void SetUp() override {
    WorldShade::SetUp();
    saved_ = ks_dsp_virtual_screen;
    // Table 1 gives neighbour * 10 + pixel, so which byte is which shows.
    transparency_tables[1] = (u8 *)engine_malloc(WORLD_SHADE_TABLE_SIZE, "table 1");
    ASSERT_NE(nullptr, transparency_tables[1]);
    for (u32 k = 0; k < WORLD_SHADE_TABLE_SIZE; k++)
      transparency_tables[1][k] = (u8)((k >> 8) * 10 + (k & 0xFF));
    transparency_table_count = 2;
  }
  void TearDown() override {
    ks_bit_free(&ks_dsp_virtual_screen);
    ks_dsp_virtual_screen = saved_;
    WorldShade::TearDown();
  }
  // An 8-bit screen whose pixel (x, y) starts as y * 16 + x (w <= 16).
  void screen(i16 w, i16 h, u8 bpp = 8) {
    ks_bit_free(&ks_dsp_virtual_screen);
    KS_RECT size = {0, 0, w, h};
    ASSERT_TRUE(ks_bit_alloc(&ks_dsp_virtual_screen, &size, bpp));
    if (bpp == 8)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ks_dsp_virtual_screen.pixels[y * w + x] = (u8)(y * 16 + x);
  }
  std::vector<u8> pixels() const {
    const KS_BITMAP &s = ks_dsp_virtual_screen;
    return std::vector<u8>(s.pixels, s.pixels + (size_t)s.w * s.h);
  }
  KS_BITMAP saved_ = {};
};

// The pass as it reads, on a copy: horizontal passes over rows y0..y1 and
// columns x0..x1 - 1, then vertical passes over rows y0..y1 - 1 and columns x0..x1.
std::vector<u8> blended(std::vector<u8> p, int pitch, int x0, int y0, int x1, int y1, int h, int v) {
  for (int pass = 0; pass < h; pass++)
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x < x1; x++)
        p.at(y * pitch + x) = (u8)(p.at(y * pitch + x + 1) * 10 + p.at(y * pitch + x));
  for (int pass = 0; pass < v; pass++)
    for (int y = y0; y < y1; y++)
      for (int x = x0; x <= x1; x++)
        p.at(y * pitch + x) = (u8)(p.at(y * pitch + x) * 10 + p.at((y + 1) * pitch + x));
  return p;
}

TEST_F(WorldBlend, PassesBlendWithTheRightAndLowerNeighbours) {
  screen(6, 4);
  view_max_x = 5;
  // One horizontal pass over row 1, columns 1..3: each pixel takes its right
  // neighbour times 10 plus itself; column 3 only lends.
  blend_rect_through_table(1, 1, 3, 1, 1, 0);
  std::vector<u8> p = pixels();
  EXPECT_EQ((u8)(18 * 10 + 17), p[6 + 1]);
  EXPECT_EQ((u8)(19 * 10 + 18), p[6 + 2]);
  EXPECT_EQ(19, p[6 + 3]);
  EXPECT_EQ(16, p[6 + 0]);
  EXPECT_EQ(2, p[2]) << "rows outside stay";

  // A vertical pass over rows 0..2 of column 4: pixel times 10 plus the one below.
  screen(6, 4);
  blend_rect_through_table(4, 0, 4, 2, 0, 1);
  p = pixels();
  EXPECT_EQ((u8)(4 * 10 + 20), p[4]);
  EXPECT_EQ((u8)(20 * 10 + 36), p[6 + 4]);
  EXPECT_EQ(36, p[12 + 4]);

  struct Case {
    int x0, y0, x1, y1, h, v;
  } cases[] = {{0, 0, 5, 3, 2, 3}, {1, 1, 4, 2, 1, 1}, {2, 0, 2, 3, 3, 0}, {0, 2, 5, 2, 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    screen(6, 4);
    std::vector<u8> expected = blended(pixels(), 6, c.x0, c.y0, c.x1, c.y1, c.h, c.v);
    blend_rect_through_table(c.x0, c.y0, c.x1, c.y1, c.h, c.v);
    EXPECT_EQ(expected, pixels());
  }
}

TEST_F(WorldBlend, RectanglesLeavingTheScreenAreCutToIt) {
  screen(6, 4);
  view_max_x = 5;
  std::vector<u8> expected = blended(pixels(), 6, 0, 0, 5, 3, 2, 2);
  blend_rect_through_table(-20, -3, 400, 90, 2, 2);
  EXPECT_EQ(expected, pixels());

  // Rows further apart than the bitmap is wide: only whole rows inside its
  // buffer are touched (under the sanitizer a byte past it would fail).
  screen(6, 4);
  view_max_x = 9;
  std::vector<u8> before = pixels();
  expected = blended(before, 10, 0, 0, 5, 1, 1, 1);
  blend_rect_through_table(0, 0, 9, 3, 1, 1);
  std::vector<u8> after = pixels();
  EXPECT_EQ(expected, after);
  EXPECT_EQ(std::vector<u8>(before.begin() + 20, before.end()),
            std::vector<u8>(after.begin() + 20, after.end()));

  // Nothing of the rectangle on the screen, no passes, no table 1 or a screen
  // that is not 8-bit: nothing changes.
  view_max_x = 5;
  screen(6, 4);
  before = pixels();
  blend_rect_through_table(6, 0, 9, 3, 1, 1);
  blend_rect_through_table(3, 2, 1, 3, 1, 1);
  blend_rect_through_table(0, 0, 5, 3, 0, 0);
  blend_rect_through_table(0, 0, 5, 3, -4, -4);
  EXPECT_EQ(before, pixels());
  screen(6, 4, 16);
  ks_dsp_virtual_screen.pixels[0] = 5;
  ks_dsp_virtual_screen.pixels[1] = 7;
  blend_rect_through_table(0, 0, 5, 3, 1, 1);  // a 16-bit screen is left alone (and not overrun)
  EXPECT_EQ(5, ks_dsp_virtual_screen.pixels[0]);
  screen(6, 4);
  engine_free(transparency_tables[1]);
  transparency_tables[1] = nullptr;
  blend_rect_through_table(0, 0, 5, 3, 1, 1);
  EXPECT_EQ(before, pixels());
}

}  // namespace
