// Picture files as a whole: the reader chosen by the name, the red-blue
// exchange, the PCX and TGA writers (their bytes by hand, their files through
// ImageMagick and back through our readers), the refusals that make no file,
// the 3D path and the numbered snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "support_files.h"

namespace fs = std::filesystem;

namespace {

// Saves and loads small pictures in a folder of the test's own and compares them byte by byte, or
// by colour when ImageMagick is the judge. Engine calls take names from win, while the host's
// tools and file functions take the same files through native. Usually bmp is the picture saved
// and back the one loaded again. Tests that depend on the current folder must call work_in_dir
// before they write, and the 3D tests put save_3d in the back end's place and read its arguments
// from globals.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int v : list) s += (char)v;
  return s;
}

// Pixel bytes that repeat now and then, so the writers meet runs and lone bytes.
std::vector<u8> pattern(size_t size, u32 seed) {
  std::vector<u8> out(size);
  u32 state = seed;
  for (size_t i = 0; i < size; i++) {
    // The product wraps modulo 2^32, so a seed gives the same bytes on each run. The byte is taken
    // from bits 16 to 23 because the low bits of such a generator repeat after short periods.
    state = state * 214013u + 2531011u;
    u8 v = (u8)(state >> 16);
    // Positions 0, 1 and 2 of each group of seven copy their predecessor, so bytes 6 to 9 are
    // equal and 10 to 13 are drawn anew. Byte 0 has no predecessor and is always drawn.
    out[i] = (i % 7 < 3 && i) ? out[i - 1] : v;
  }
  return out;
}

class FileTest : public KsFileTest {
 protected:
  // Tests often free these bitmaps themselves, so this relies on ks_bit_free leaving a bitmap that
  // can be freed a second time.
  void TearDown() override {
    ks_bit_free(&bmp);
    ks_bit_free(&back);
    // The name is set only by work_in_dir. Going back matters because the current folder belongs
    // to the whole process and would carry over into later tests.
    if (!old_cwd.empty()) {
      EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }
    KsFileTest::TearDown();
  }
  // Makes the test's folder the current one, and restarts the file layer so
  // that it is the folder where files without a folder are written.
  void work_in_dir() {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    // Stored before the folder changes, so teardown can return even if a later step here fails. A
    // failed ASSERT leaves just this helper, not the test that called it.
    old_cwd = buffer;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ks_test_engine_stop();
    ASSERT_TRUE(ks_test_engine_start());
    // The restarted engine may hold a different amount of memory than the first one did, so the
    // baseline is taken again.
    used_at_start = ks_mem_used_get();
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // literal lists. Folders are listed too.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Both are members, not locals, so that teardown still frees them when an ASSERT leaves a test
  // early.
  KS_BITMAP bmp = {};
  KS_BITMAP back = {};
  std::string old_cwd;
};

// ---------------------------------------------------------------------------
// Loading by name

TEST_F(FileTest, TheReaderIsChosenByTheExtensionAnywhereInTheName) {
  // A 128-byte header: 12 bytes given and 116 zeros. The last column is 1 and the last row 0,
  // which makes a picture of 2 by 1 pixels.
  std::string pcx = bytes({10, 5, 1, 8, 0, 0, 0, 0, 1, 0, 0, 0}) + std::string(116, '\0');
  pcx[65] = 1;
  pcx[66] = 2;
  // The single row needs just the bytes 1 and 2. The bytes 3 and 4 stand between it and the 0x0C
  // mark, so the palette has to be located from the end of the file.
  pcx += bytes({1, 2, 3, 4, 0x0C}) + std::string(768, '\x11');
  std::string tga = bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 24, 0}) + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
  put("title.pcx.bak", pcx);
  put("TITLE.PCC", pcx);
  put("shot.TGA", tga);
  // ImageMagick's built-in rose is 70 by 46 pixels. The PNG24 prefix forces 24 bits, whatever
  // depth the tool would pick itself.
  ks_test_run("convert-im6.q16 rose: PNG24:" + ks_test_quote(native("rose.png")));
  ks_test_run("convert-im6.q16 rose: -quality 90 " + ks_test_quote(native("rose.jpg")));
  ks_test_run("cp " + ks_test_quote(native("rose.jpg")) + " " + ks_test_quote(native("rose.jpeg")));
  // The content is a valid PCX picture, so the expected 0 shows that the name decides and the
  // bytes are not examined for a format.
  put("logo.bmp", pcx);
  struct Case {
    const char *name;
    i32 result;
    i32 w, h, bpp;
  };
  const Case cases[] = {
      {"title.pcx.bak", 1, 2, 1, 8}, {"TITLE.PCC", 1, 2, 1, 8},  {"shot.TGA", 1, 3, 1, 24},
      {"rose.png", 1, 70, 46, 24},   {"rose.jpg", 1, 70, 46, 24}, {"rose.jpeg", 1, 70, 46, 24},
      {"logo.bmp", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ks_test_boxes_clear();
    EXPECT_EQ(ks_bit_load(&bmp, win(c.name).c_str(), KS_BIT_LOAD_PALETTE), c.result);
    if (c.result) {
      EXPECT_EQ(bmp.w, c.w);
      EXPECT_EQ(bmp.h, c.h);
      EXPECT_EQ(bmp.bpp, c.bpp);
      EXPECT_NE(bmp.pixels, nullptr);
    }
    // Holds for the refused name as well: an unknown extension gives 0 without a message box.
    EXPECT_TRUE(ks_test_boxes().empty());
    ks_bit_free(&bmp);
  }
  // The PCX palette came from the tail: the option went through.
  ASSERT_EQ(ks_bit_load(&bmp, win("title.pcx.bak").c_str(), KS_BIT_LOAD_PALETTE), 1);
  ASSERT_NE(bmp.palette, nullptr);
  EXPECT_EQ(bmp.palette->color[5].g, 0x11);
}

TEST_F(FileTest, NamesLongerThan255CharactersAreRefused) {
  std::string tga = bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3});
  // Two names of the same folder: one of exactly 255 characters, one of 256.
  std::string base = win("");
  // The subtraction below is unsigned and would wrap with a long folder name. Below 200
  // characters, at least 255 - 199 - 4 = 52 letters remain for the leaf.
  ASSERT_LT(base.size(), 200u);
  for (size_t length : {255u, 256u}) {
    SCOPED_TRACE(length);
    std::string leaf = std::string(length - base.size() - 4, 'a') + ".tga";
    put(leaf, tga);
    std::string name = base + leaf;
    ASSERT_EQ(name.size(), length);
    // Both files exist and hold the same picture, so the length alone can make the difference.
    EXPECT_EQ(ks_bit_load(&bmp, name.c_str(), 0), length == 255 ? 1 : 0);
    ks_bit_free(&bmp);
  }
  EXPECT_EQ(ks_bit_load(&bmp, nullptr, 0), 0);
}

TEST_F(FileTest, TheDebugLoadNamesThePixels) {
  track_memory_names();
  put("p.tga", bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3}));
  ASSERT_EQ(ks_bit_load_dbg("game.cpp", 42, &bmp, win("p.tga").c_str(), 0), 1);
  // The pixel block's own name carries both the picture's name and the source file passed by the
  // caller.
  std::string name = ks_mem_name_get(bmp.pixels);
  EXPECT_NE(name.find("p.tga"), std::string::npos) << name;
  EXPECT_NE(name.find("game.cpp"), std::string::npos) << name;
}

TEST_F(FileTest, SwapExchangesTheFirstAndThirdByteOfWidePixelsOnly) {
  struct Case {
    u8 bpp;
    std::vector<u8> in, out;
  };
  const Case cases[] = {
      {24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {32, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
      // Narrower pixels have no third byte of their own.
      {16, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {8, {1, 2}, {1, 2}},
      {4, {0x12}, {0x12}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.bpp);
    ks_test_bitmap(&bmp, 2, 1, c.bpp, c.in);
    // At 32 bits the fourth byte stays in its place: 1,2,3,4 becomes 3,2,1,4.
    ks_bit_swap_rb(&bmp);
    EXPECT_EQ(ks_test_pixels(&bmp), c.out);
    ks_bit_free(&bmp);
  }
  // Nothing can be compared here; the point is that a null bitmap is accepted.
  ks_bit_swap_rb(nullptr);
}

// ---------------------------------------------------------------------------
// The writers' bytes

TEST_F(FileTest, EightBitRowsAreRunLengthCodedOneByOne) {
  struct Case {
    const char *label;
    std::vector<u8> row;
    std::string code;
  };
  // A count byte is 0xC0 plus a length of at most 63, so 100 equal bytes split into 63 (0xFF) and
  // 37 (0xE5). A lone byte of 0xC0 or more needs the count 0xC1 before it, or a reader would take
  // it for a count itself. Lower lone bytes stand as they are, which is why 0xBF takes one byte
  // and 200 takes two.
  const Case cases[] = {
      {"run and a high lone byte", {7, 7, 7, 200}, bytes({0xC3, 7, 0xC1, 200})},
      {"100 equal bytes", std::vector<u8>(100, 5), bytes({0xFF, 5, 0xE5, 5})},
      {"64 equal high bytes", std::vector<u8>(64, 0xC0), bytes({0xFF, 0xC0, 0xC1, 0xC0})},
      {"lone low bytes", {0x3F, 0xBF, 0}, bytes({0x3F, 0xBF, 0})},
      {"pairs", {1, 2, 2, 0xC5, 0xC5}, bytes({1, 0xC2, 2, 0xC2, 0xC5})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Two equal rows: a run never joins the next row.
    std::vector<u8> pixels = c.row;
    pixels.insert(pixels.end(), c.row.begin(), c.row.end());
    ks_test_bitmap(&bmp, (i16)c.row.size(), 2, 8, pixels);
    bmp.palette = ks_test_palette({1, 2, 3});
    ASSERT_EQ(ks_bit_save(&bmp, win("out.pcx").c_str(), nullptr, 0), 1);
    std::string file = get("out.pcx");
    // The 769 bytes at the end are the 0x0C mark and 256 entries of three bytes.
    ASSERT_EQ(file.size(), 128 + 2 * c.code.size() + 769);
    std::string header = file.substr(0, 128);
    u16 w = (u16)c.row.size();
    std::string expect(128, '\0');
    expect[0] = 10, expect[1] = 5, expect[2] = 1, expect[3] = 8;
    // Bytes 8 to 11 hold the last column and row, not the size: 100 columns and 2 rows give 99 and
    // 1.
    expect[8] = (char)((w - 1) & 255), expect[9] = (char)((w - 1) >> 8), expect[10] = 1;
    expect[12] = (char)(w & 255), expect[13] = (char)(w >> 8), expect[14] = 2;
    // The line length in bytes 66 and 67 is the width itself, with no rounding to an even number:
    // the three-pixel row is expected as 3.
    expect[65] = 1, expect[66] = (char)(w & 255), expect[67] = (char)(w >> 8), expect[68] = 1;
    EXPECT_EQ(header, expect);
    EXPECT_EQ(file.substr(128, 2 * c.code.size()), c.code + c.code);
    // The tail: 0x0C, the palette's own entry, zeros for the rest.
    EXPECT_EQ(file.substr(128 + 2 * c.code.size()), "\x0c" + bytes({1, 2, 3}) + std::string(765, '\0'));
    ks_bit_free(&bmp);
  }
}

TEST_F(FileTest, FourBitRowsBecomeFourPlanesCodedAsOneSequence) {
  // 3 pixels 1, 2, 3: plane 0 holds 1 0 1, plane 1 0 1 1, planes 2 and 3 nothing.
  ks_test_bitmap(&bmp, 3, 1, 4, {0x12, 0x30});
  // An RGBA palette of three entries: its colours without alpha, then zeros.
  bmp.palette = ks_pal_alloc(nullptr, 3, 0);
  ASSERT_NE(bmp.palette, nullptr);
  // The alpha of 99 is there to be noticed if it were to slip into the file's three-byte entries.
  for (int i = 0; i < 3; i++) bmp.palette->color_alpha[i] = {(u8)(10 + i), (u8)(20 + i), (u8)(30 + i), 99};
  ASSERT_EQ(ks_bit_save(&bmp, win("out.pcx").c_str(), nullptr, 0), 1);
  std::string file = get("out.pcx");
  // The coded planes take four bytes and the closing 0x0C one. No 768-byte palette follows,
  // because the 16 colours sit in the header.
  ASSERT_EQ(file.size(), 128u + 4u + 1u);
  EXPECT_EQ(file[3], 1);
  EXPECT_EQ(file[65], 4);
  EXPECT_EQ(file[66], 1);  // (3 + 7) / 8 bytes a plane line
  EXPECT_EQ(file.substr(16, 48), bytes({10, 20, 30, 11, 21, 31, 12, 22, 32}) + std::string(39, '\0'));
  // Plane 0 is 101 padded to 0xA0 and plane 1 is 011 padded to 0x60. Planes 2 and 3 are both zero
  // and share the run 0xC2 0, so a run may pass from one plane to the next.
  EXPECT_EQ(file.substr(128), bytes({0xA0, 0x60, 0xC2, 0, 0x0C}));
}

TEST_F(FileTest, TwentyFourBitsWriteAnUncompressedTgaBottomRowFirst) {
  ks_test_bitmap(&bmp, 2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(ks_bit_save(&bmp, win("out.tga").c_str(), nullptr, 0), 1);
  std::string file = get("out.tga");
  // The second row, 7 to 12, comes first, and each pixel is turned round: 7,8,9 is stored as
  // 9,8,7.
  EXPECT_EQ(file, bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0}) +
                      bytes({9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
  // The bitmap itself is left as it was.
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(FileTest, SixteenBitPixelsAreRepackedToFiveFiveFive) {
  struct Case {
    const char *label;
    void (*format)();
    u16 pixel;
    u16 stored;
  };
  // Green drops the lowest of its six bits, so 40 becomes 20 and 63 becomes 31, while red moves
  // down from bit 11 to bit 10 with its value kept. Under 5-5-5 the pixel passes through
  // unchanged.
  const Case cases[] = {
      {"5-6-5 red", ks_test_format_565, 0xF800, 0x7C00},
      {"5-6-5 green", ks_test_format_565, 0x07E0, 0x03E0},
      {"5-6-5 blue", ks_test_format_565, 0x001F, 0x001F},
      {"5-6-5 mixed", ks_test_format_565, (u16)((21 << 11) | (40 << 5) | 9), (u16)((21 << 10) | (20 << 5) | 9)},
      {"5-5-5 unchanged", ks_test_format_555, 0x7FFF, 0x7FFF},
      {"5-5-5 mixed", ks_test_format_555, 0x1234, 0x1234},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The display format has to be set before the save, since the same 16 bits mean different
    // colours under each format.
    c.format();
    ks_test_bitmap(&bmp, 1, 1, 16, {(u8)c.pixel, (u8)(c.pixel >> 8)});
    ASSERT_EQ(ks_bit_save(&bmp, win("out.tga").c_str(), nullptr, 0), 1);
    std::string file = get("out.tga");
    // 18 bytes of header and one pixel of two bytes.
    ASSERT_EQ(file.size(), 20u);
    EXPECT_EQ(file[16], 16);
    EXPECT_EQ(file[17], 0);
    EXPECT_EQ(file.substr(18), bytes({c.stored & 255, c.stored >> 8}));
    ks_bit_free(&bmp);
  }
}

// ---------------------------------------------------------------------------
// What the writers make, read by ImageMagick and by our readers

TEST_F(FileTest, SavedFilesReadBackExactly) {
  struct Case {
    const char *label;
    u8 bpp;
    i16 w, h;
    KS_RECT rect;  // w 0: the whole bitmap
    const char *name;
  };
  const Case cases[] = {
      {"8 bits", 8, 13, 7, {0, 0, 0, 0}, "a.pcx"},
      {"8 bits, a rectangle", 8, 20, 9, {3, 2, 11, 5}, "b.pcx"},
      {"4 bits, odd width", 4, 13, 7, {0, 0, 0, 0}, "c.pcx"},
      {"4 bits, from an odd column", 4, 21, 6, {5, 1, 9, 4}, "d.pcx"},
      {"16 bits", 16, 11, 5, {0, 0, 0, 0}, "e.tga"},
      {"24 bits", 24, 17, 6, {0, 0, 0, 0}, "f.tga"},
      {"24 bits, a rectangle", 24, 17, 6, {2, 1, 9, 4}, "g.tga"},
      {"32 bits with alpha", 32, 9, 8, {0, 0, 0, 0}, "h.tga"},
  };
  // Fixed here because the 16-bit expectation below takes the channels apart with the shifts of
  // 5-6-5.
  ks_test_format_565();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ks_test_bitmap(&bmp, c.w, c.h, c.bpp);
    // The fill has both runs and lone bytes, so the run-length coder meets both. The seed varies
    // with width and depth but is the same on each run.
    std::vector<u8> pixels = pattern(ks_test_pixel_bytes(&bmp), (u32)c.w * 31 + c.bpp);
    memcpy(bmp.pixels, pixels.data(), pixels.size());
    if (c.bpp <= 8) {
      std::vector<u8> rgb = pattern(c.bpp == 8 ? 768 : 48, 7);
      bmp.palette = ks_test_palette(rgb);
    }
    KS_RECT area = c.rect.w ? c.rect : KS_RECT{0, 0, c.w, c.h};
    // The picture the file should show: the area copied out pixel by pixel.
    KS_BITMAP part = {};
    ks_test_bitmap(&part, area.w, area.h, c.bpp);
    for (i32 y = 0; y < area.h; y++) {
      for (i32 x = 0; x < area.w; x++) {
        i32 sx = area.x + x, sy = area.y + y;
        if (c.bpp == 4) {
          // Rows start on a byte boundary, so 21 pixels take 11 bytes, and an even column sits in
          // the high half. With the rectangle at 5,1 the first pixel is in byte 11 + 2 = 13, low
          // half, and has to move to the high half of part's first byte.
          u8 v = bmp.pixels[sy * ((c.w + 1) / 2) + sx / 2];
          v = (sx & 1) ? (v & 15) : (v >> 4);
          // Two pixels are merged into one byte, which works because part starts out as zeros.
          part.pixels[y * ((area.w + 1) / 2) + x / 2] |= (u8)((x & 1) ? v : v << 4);
        } else {
          size_t b = (size_t)c.bpp / 8;
          memcpy(part.pixels + (y * area.w + x) * b, bmp.pixels + (sy * c.w + sx) * b, b);
        }
      }
    }
    // The part gets a palette of its own, so each bitmap can be freed without touching the
    // other's.
    if (bmp.palette) part.palette = ks_pal_alloc(bmp.palette, bmp.palette->count, KS_PAL_RGB);
    std::string expected;
    if (c.bpp == 16) {
      // 5-6-5 to five bits a channel, as the file keeps them.
      for (i32 i = 0; i < area.w * area.h; i++) {
        u32 p = (u32)(part.pixels[2 * i] | (part.pixels[2 * i + 1] << 8));
        expected += (char)(((p >> 11) & 31) << 3);
        // The shift by 6 instead of 5 drops green's lowest bit: 63 becomes 31 and is expected as
        // 248.
        expected += (char)(((p >> 6) & 31) << 3);
        expected += (char)((p & 31) << 3);
      }
    } else {
      expected = ks_test_colors(&part, c.bpp == 32);
    }

    ASSERT_EQ(ks_bit_save(&bmp, win(c.name).c_str(), c.rect.w ? &area : nullptr, 0), 1);
    std::string shown = ks_test_im_pixels(native(c.name), c.bpp == 32 ? "rgba" : "rgb");
    // The expected 16-bit colours have their low three bits clear, while a reader that widens five
    // bits to eight may fill them. The shown colours are therefore reduced before the comparison.
    EXPECT_EQ(c.bpp == 16 ? ks_test_top5(shown) : shown, expected);

    ASSERT_EQ(ks_bit_load(&back, win(c.name).c_str(), KS_BIT_LOAD_PALETTE), 1);
    EXPECT_EQ(back.w, area.w);
    EXPECT_EQ(back.h, area.h);
    // The file keeps five bits a channel, so a 16-bit picture comes back with a depth of 15.
    EXPECT_EQ(back.bpp, c.bpp == 16 ? 15 : c.bpp);
    EXPECT_EQ(ks_test_colors(&back, c.bpp == 32), expected);
    // For 16 bits the raw pixels are 5-6-5 before and 5-5-5 after, so just their colours can be
    // compared.
    if (c.bpp != 16) {
      EXPECT_EQ(ks_test_pixels(&back), ks_test_pixels(&part));
    }
    ks_bit_free(&back);
    ks_bit_free(&part);
    ks_bit_free(&bmp);
  }
}

TEST_F(FileTest, PaletteComesFromTheScreenWhenTheBitmapHasNone) {
  ks_test_bitmap(&bmp, 1, 1, 8, {0});
  ASSERT_EQ(ks_bit_save(&bmp, win("none.pcx").c_str(), nullptr, 0), 1);
  // The single pixel of index 0 is coded as one byte, so the tail starts at 129. With no palette
  // in the bitmap or on the screen, its entries are zeros.
  EXPECT_EQ(get("none.pcx").substr(128 + 1), "\x0c" + std::string(768, '\0'));
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ASSERT_NE(ks_dsp_screen_palette, nullptr);
  ks_dsp_screen_palette->color[255] = {7, 8, 9};
  ASSERT_EQ(ks_bit_save(&bmp, win("screen.pcx").c_str(), nullptr, 0), 1);
  // Past the header, the pixel and the mark, entry 255 lies 255 * 3 = 765 bytes further on.
  EXPECT_EQ(get("screen.pcx").substr(128 + 1 + 1 + 765), bytes({7, 8, 9}));
}

// ---------------------------------------------------------------------------
// Refusals, clipping, the target and the 3D path

TEST_F(FileTest, RefusedSavesMakeNoFile) {
  struct Case {
    const char *label;
    u8 bpp;
    bool has_rect;
    KS_RECT rect;
  };
  // The rectangles touch the edges exactly: {-5, 0, 5, 1} covers columns -5 to -1, and x 5 is one
  // past the last column of a bitmap five wide.
  const Case cases[] = {
      {"15 bits", 15, false, {}},
      {"1 bit", 1, false, {}},
      {"empty width", 8, true, {0, 0, 0, 3}},
      {"empty height", 8, true, {0, 0, 3, 0}},
      {"negative width", 8, true, {2, 0, -1, 3}},
      {"x at the width", 8, true, {5, 0, 1, 1}},
      {"y at the height", 8, true, {0, 4, 1, 1}},
      {"left of the bitmap", 8, true, {-5, 0, 5, 1}},
      {"above the bitmap", 8, true, {0, -3, 1, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    KS_RECT area = {0, 0, 5, 4};
    bmp = {};
    if (c.bpp == 15 || c.bpp == 8) {
      ASSERT_EQ(ks_bit_alloc(&bmp, &area, c.bpp), 1);
    } else {
      // A depth the writers do not know, on a buffer of the right size.
      ASSERT_EQ(ks_bit_alloc(&bmp, &area, 8), 1);
      bmp.bpp = c.bpp;
    }
    KS_RECT rect = c.rect;
    EXPECT_EQ(ks_bit_save(&bmp, win("x.pcx").c_str(), c.has_rect ? &rect : nullptr, 0), 0);
    EXPECT_EQ(ks_bit_save(&bmp, win("x.tga").c_str(), c.has_rect ? &rect : nullptr, 0), 0);
    EXPECT_TRUE(files().empty());
    // The 1-bit case borrowed an 8-bit buffer, so its depth is put back before the bitmap is
    // freed.
    bmp.bpp = c.bpp == 1 ? 8 : bmp.bpp;
    ks_bit_free(&bmp);
  }
  bmp = {};
  // Size and depth are acceptable, which leaves the missing pixels as the reason for the refusal.
  bmp.w = 2, bmp.h = 2, bmp.bpp = 24;  // no pixels
  EXPECT_EQ(ks_bit_save(&bmp, win("x.tga").c_str(), nullptr, 0), 0);
  EXPECT_EQ(ks_bit_save(nullptr, win("x.tga").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(FileTest, RectanglesAreCutToTheBitmap) {
  std::vector<u8> pixels(5 * 4);
  // Each pixel has its own value from 1 to 20, so a cut that is off by a row or column shows up at
  // once.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (u8)(i + 1);
  ks_test_bitmap(&bmp, 5, 4, 8, pixels);
  struct Case {
    KS_RECT rect;
    KS_RECT kept;
  };
  // Cutting keeps the far edge in place: x -2 with width 4 ends at column 2, so two columns
  // remain, not four. At x 3 a width of 10 is cut to the two columns left before 5.
  const Case cases[] = {
      {{-2, -1, 4, 3}, {0, 0, 2, 2}},
      {{3, 2, 10, 10}, {3, 2, 2, 2}},
      {{-1, -1, 7, 6}, {0, 0, 5, 4}},
      {{4, 3, 1, 1}, {4, 3, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h);
    KS_RECT rect = c.rect;
    ASSERT_EQ(ks_bit_save(&bmp, win("cut.pcx").c_str(), &rect, 0), 1);
    ASSERT_EQ(ks_bit_load(&back, win("cut.pcx").c_str(), 0), 1);
    ASSERT_EQ(back.w, c.kept.w);
    ASSERT_EQ(back.h, c.kept.h);
    for (i32 y = 0; y < c.kept.h; y++)
      for (i32 x = 0; x < c.kept.w; x++)
        EXPECT_EQ(back.pixels[y * c.kept.w + x], pixels[(c.kept.y + y) * 5 + c.kept.x + x]);
    ks_bit_free(&back);
  }
}

TEST_F(FileTest, TheTargetIsReplacedWholeOrNotAtAll) {
  ks_test_bitmap(&bmp, 2, 1, 24, {1, 2, 3, 4, 5, 6});
  put("old.tga", "old picture");
  ASSERT_EQ(ks_bit_save(&bmp, win("old.tga").c_str(), nullptr, 0), 1);
  EXPECT_EQ(get("old.tga").size(), 18u + 6u);
  // A folder in the target's place cannot be replaced: nothing is left behind.
  fs::create_directories(native("taken.tga"));
  EXPECT_EQ(ks_bit_save(&bmp, win("taken.tga").c_str(), nullptr, 0), 0);
  // The whole folder is listed, so a half-made or temporary file left by the failed save would be
  // seen.
  EXPECT_EQ(files(), (std::vector<std::string>{"old.tga", "taken.tga"}));
  // A folder that does not exist gives 0.
  EXPECT_EQ(ks_bit_save(&bmp, win("missing\\x.tga").c_str(), nullptr, 0), 0);
}

TEST_F(FileTest, NamesWithoutAFolderAreWrittenWhereTheFileLayerWrites) {
  work_in_dir();
  ks_test_bitmap(&bmp, 1, 1, 8, {4});
  ASSERT_EQ(ks_bit_save(&bmp, "plain.pcx", nullptr, 0), 1);
  EXPECT_EQ(files(), std::vector<std::string>{"plain.pcx"});
}

// The back end is called through a plain function pointer, which can carry no test state, so
// result and arguments pass through globals. They outlive a test, so each user resets the call
// count first.
i32 saved_3d_result = 1;
std::string saved_3d_name;
KS_RECT saved_3d_rect;
// Starts at -1 so that the expected 0 can only come from a call.
i32 saved_3d_zero = -1;
i32 saved_3d_calls = 0;
i32 save_3d(const char *name, KS_RECT *rect, i32 zero) {
  saved_3d_calls++;
  saved_3d_name = name;
  // The rectangle is read without a check, so the engine has to pass one even when its own caller
  // gave none, as a snapshot does.
  saved_3d_rect = *rect;
  saved_3d_zero = zero;
  return saved_3d_result;
}

TEST_F(FileTest, InThreeDTheBackEndWritesTheScreen) {
  ks_test_bitmap(&bmp, 8, 6, 32);
  ks_dsp_3d_on = 1;
  ks_dsp_3d.ks_bit_3d_save = save_3d;
  saved_3d_calls = 0;
  // On a bitmap of 8 by 6, columns -2 to 2 are cut to 0 to 2, and rows 3 to 11 to 3 to 5, so the
  // back end should see 0,3 with size 3 by 3.
  KS_RECT rect = {-2, 3, 5, 9};
  for (i32 result : {1, 0}) {
    saved_3d_result = result;
    // The back end's answer is handed on unchanged, failure included.
    EXPECT_EQ(ks_bit_save(&bmp, win("shot.tga").c_str(), &rect, 0), result);
    EXPECT_EQ(saved_3d_name, win("shot.tga"));
    EXPECT_EQ(saved_3d_rect.x, 0);
    EXPECT_EQ(saved_3d_rect.y, 3);
    EXPECT_EQ(saved_3d_rect.w, 3);
    EXPECT_EQ(saved_3d_rect.h, 3);
    EXPECT_EQ(saved_3d_zero, 0);
  }
  // The file is the back end's to make; the engine does not touch it.
  EXPECT_TRUE(files().empty());
  // Refused rectangles do not reach the back end.
  KS_RECT outside = {8, 0, 1, 1};
  EXPECT_EQ(ks_bit_save(&bmp, win("shot.tga").c_str(), &outside, 0), 0);
  EXPECT_EQ(saved_3d_calls, 2);
  // The software flag writes the bitmap itself.
  EXPECT_EQ(ks_bit_save(&bmp, win("soft.tga").c_str(), nullptr, KS_BIT_SOFTWARE), 1);
  EXPECT_EQ(saved_3d_calls, 2);
  EXPECT_EQ(files(), std::vector<std::string>{"soft.tga"});
}

// ---------------------------------------------------------------------------
// Snapshots

TEST_F(FileTest, SnapshotsTakeTheFirstFreeNumberOfTheirKind) {
  work_in_dir();
  put("Snap0000.pcx", "x");
  put("Snap0001.pcx", "x");
  struct Case {
    i32 bpp;
    const char *made;
  };
  // Each extension is numbered on its own: the two PCX files already there push the 8-bit snapshot
  // to 0002 but leave 0000 free for TGA. Depths 16 and 32 share the TGA numbers.
  const Case cases[] = {{16, "Snap0000.tga"}, {8, "Snap0002.pcx"}, {16, "Snap0001.tga"}, {32, "Snap0002.tga"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.made);
    ks_dsp_virtual_bpp = c.bpp;
    ks_test_bitmap(&ks_dsp_virtual_screen, 4, 3, (u8)c.bpp);
    ASSERT_EQ(ks_bit_snapshot(), 1);
    EXPECT_TRUE(fs::exists(native(c.made)));
    ASSERT_EQ(ks_bit_load(&back, win(c.made).c_str(), 0), 1);
    EXPECT_EQ(back.w, 4);
    ks_bit_free(&back);
    // The virtual screen is a global that the fixture does not free, so it is released before the
    // next depth is set up.
    ks_bit_free(&ks_dsp_virtual_screen);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(FileTest, SnapshotsInThreeDGoToTheBackEndUnlessItIsTheGenericSgiOne) {
  work_in_dir();
  ks_dsp_3d_on = 1;
  ks_dsp_3d.ks_bit_3d_save = save_3d;
  saved_3d_result = 1;
  saved_3d_calls = 0;
  ks_dsp_virtual_bpp = 8;
  // Just the size and depth are filled in. The 3D path passes on a rectangle and needs no pixels
  // here.
  ks_dsp_virtual_screen.w = 640;
  ks_dsp_virtual_screen.h = 480;
  ks_dsp_virtual_screen.bpp = 8;
  // Number 0 is taken, so 0001 is expected. It stays 0001 for each case, since save_3d makes no
  // file.
  put("Snap0000.tga", "x");
  struct Case {
    const char *vendor;
    const char *renderer;
    bool refused;
  };
  // Refusal needs both conditions: a vendor of exactly SGI, and a renderer with Generic anywhere
  // in it. Either one alone lets the snapshot through.
  const Case cases[] = {
      {"SGI", "Generic", true},
      {"SGI", "Cosmo Generic 1.1", true},
      {"SGI", "Cosmo", false},
      {"SGI Inc.", "Generic", false},
      {"Mesa", "llvmpipe", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.renderer);
    ks_test_boxes_clear();
    // Without this, the name left by an earlier case could stand in for a call that was not made.
    saved_3d_name.clear();
    ks_dsp_vendor = c.vendor;
    ks_dsp_renderer = c.renderer;
    EXPECT_EQ(ks_bit_snapshot(), c.refused ? 0 : 1);
    if (c.refused) {
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      EXPECT_EQ(ks_test_boxes()[0].text,
                "Sorry, it's not possible to take a snapshot under SGI's implementation of OpenGL.dll or "
                "OpenGL32.dll. I'm really sorry to have to say that you should replace it with Microsoft's "
                "OpenGL32.dll to take the pictures. Then you should put SGI's version back because it's much "
                "faster.");
      EXPECT_EQ(ks_test_boxes()[0].caption, "Error");
      EXPECT_TRUE(saved_3d_name.empty());
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
      // 3D snapshots are TGA files whatever the virtual depth.
      EXPECT_EQ(saved_3d_name, "Snap0001.tga");
      EXPECT_EQ(saved_3d_rect.w, 640);
      EXPECT_EQ(saved_3d_rect.h, 480);
    }
  }
  ks_dsp_vendor = nullptr;
  ks_dsp_renderer = nullptr;
  // This screen never owned pixels, so it is cleared by hand and not freed.
  ks_dsp_virtual_screen = {};
}

TEST_F(FileTest, TenThousandSnapshotsAreTheLimit) {
  work_in_dir();
  // Fills the numbers 0000 to 9999. The files may be empty, since their existence is enough to
  // make a number count as taken.
  for (int n = 0; n < 10000; n++) {
    char name[32];
    snprintf(name, sizeof(name), "Snap%04d.pcx", n);
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  ks_test_bitmap(&ks_dsp_virtual_screen, 2, 2, 8);
  EXPECT_EQ(ks_bit_snapshot(), 0);
  EXPECT_EQ(ks_test_box_texts(),
            std::vector<std::string>{"Sorry, there are already 10000 snapshots in this directory. Please delete a "
                                     "few of them if you want to take new ones."});
  // The search has to end at four digits and not go on to a longer name.
  EXPECT_FALSE(fs::exists(native("Snap10000.pcx")));
  ks_bit_free(&ks_dsp_virtual_screen);
  // One free number is found again.
  ASSERT_EQ(remove("Snap9999.pcx"), 0);
  ks_test_bitmap(&ks_dsp_virtual_screen, 2, 2, 8);
  // The free number is the very last one, so this passes only if the search reaches 9999 before it
  // gives up.
  EXPECT_EQ(ks_bit_snapshot(), 1);
  EXPECT_TRUE(fs::exists(native("Snap9999.pcx")));
  ks_bit_free(&ks_dsp_virtual_screen);
}

}  // namespace
