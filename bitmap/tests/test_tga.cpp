// TGA reader: files written by ImageMagick and netpbm decode to exactly what
// ImageMagick shows; small files built here pin the row order, the colour
// map, the run-length packets and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_error.h"
#include "support_files.h"

namespace {

// Builds TGA files byte by byte, or has other programs make them, loads them with ks_bit_load_tga
// and compares the bitmap with expected values. For a built file, a test changes the TgaHead
// defaults, turns them into bytes with tga_header, appends map, pixels or packets, and passes the
// whole to TgaTest::load. Tests share the fixture's bmp, so a test that loads several files
// releases or resets it before the next load. Expected colours come from ImageMagick reading the
// same file, or are written out by hand.
std::string le16(u32 v) { return std::string{(char)(v & 255), (char)((v >> 8) & 255)}; }

// The defaults make a valid header: uncompressed true colour, 24 bits, 2 x 2, bottom row first, no
// identifier and no map. A test sets just the fields it is about. The order here is not the file
// order; tga_header decides that.
struct TgaHead {
  u8 type = 2;
  u8 depth = 24;
  u32 w = 2;
  u32 h = 2;
  u8 descriptor = 0;
  u8 id_length = 0;
  u8 map_type = 0;
  u32 map_length = 0;
  u8 map_bits = 0;
};

// Gives the 18 header bytes, written field by field so that struct padding and byte order of the
// machine play no part. The zero words are the index of the first map entry and the x and y
// origin.
std::string tga_header(const TgaHead &t) {
  std::string s;
  s += (char)t.id_length;
  s += (char)t.map_type;
  s += (char)t.type;
  s += le16(0) + le16(t.map_length);
  s += (char)t.map_bits;
  s += le16(0) + le16(0) + le16(t.w) + le16(t.h);
  s += (char)t.depth;
  s += (char)t.descriptor;
  return s;
}

// Appends one byte per value, so zeros stay in the string, where a C string literal would end at
// them. Values from 128 to 255 keep their bit pattern through the cast.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int v : list) s += (char)v;
  return s;
}

class TgaTest : public KsFileTest {
 protected:
  // Loads the bytes as a file; the bitmap is freed at the end of the test.
  i32 load(const std::string &data, u8 options = KS_BIT_LOAD_PALETTE) {
    // The same name is used for each load, so a later file replaces the earlier one and tests can
    // name it in expected messages.
    put("pic.tga", data);
    return ks_bit_load_tga(&bmp, win("pic.tga").c_str(), options);
  }
  // Also runs after tests that freed bmp themselves or whose load was refused.
  void TearDown() override {
    ks_bit_free(&bmp);
    KsFileTest::TearDown();
  }
  KS_BITMAP bmp = {};
};

// ---------------------------------------------------------------------------
// Against the reference decoders

struct MadeCase {
  const char *label;
  const char *command;  // "%s" stands for the output file
  // Also decides whether a palette is expected: 8 means yes, the other depths no.
  i32 bpp;
  bool alpha;
};

TEST_F(TgaTest, FilesOfOtherWritersDecodeExactly) {
  const MadeCase cases[] = {
      {"24 bits, bottom to top", "convert-im6.q16 rose: -compress None TGA:%s", 24, false},
      {"24 bits, top to bottom", "convert-im6.q16 rose: -orient TopLeft -compress None TGA:%s", 24, false},
      {"run-length, bottom to top", "convert-im6.q16 rose: -compress RLE TGA:%s", 24, false},
      {"run-length, top to bottom", "convert-im6.q16 rose: -orient TopLeft -compress RLE TGA:%s", 24, false},
      {"run-length, long runs", "convert-im6.q16 logo: -resize 40% -compress RLE TGA:%s", 24, false},
      {"colour-mapped", "convert-im6.q16 rose: -type Palette TGA:%s", 8, false},
      {"colour-mapped, top to bottom", "convert-im6.q16 rose: -type Palette -orient TopLeft TGA:%s", 8, false},
      {"32 bits with alpha",
       "convert-im6.q16 rose: -alpha on -channel A -fx 'i/w' +channel -compress None TGA:%s", 32, true},
      {"32 bits run-length",
       "convert-im6.q16 logo: -resize 30% -alpha on -channel A -fx 'j/h' +channel -compress RLE TGA:%s", 32,
       true},
      {"netpbm run-length", "convert-im6.q16 rose: ppm:- | ppmtotga -rgb > %s", 24, false},
      {"netpbm uncompressed", "convert-im6.q16 rose: ppm:- | ppmtotga -rgb -norle > %s", 24, false},
      {"netpbm colour-mapped", "convert-im6.q16 rose: -colors 60 ppm:- | ppmtotga -cmap -norle > %s 2>/dev/null", 8,
       false},
  };
  for (const MadeCase &c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = native("made.tga");
    ASSERT_TRUE(make(c.command, "made.tga"));
    // The reference is read from the finished file, not from the source picture, so colours
    // changed by the writer, such as by palette reduction, do not count as differences.
    std::string expected = ks_test_im_pixels(file, c.alpha ? "rgba" : "rgb");
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(ks_bit_load_tga(&bmp, win("made.tga").c_str(), KS_BIT_LOAD_PALETTE), 1);
    EXPECT_EQ(bmp.bpp, c.bpp);
    EXPECT_EQ(ks_test_colors(&bmp, c.alpha), expected);
    EXPECT_EQ(bmp.palette != nullptr, c.bpp == 8);
    ks_bit_free(&bmp);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(TgaTest, FifteenAndSixteenBitFilesLoadAsFifteenBitsAsImageMagickShowsThem) {
  // 5-5-5, blue in the low bits, two bytes a pixel whether the header says
  // 15 or 16: stored bottom row first.
  const u16 values[] = {0x7C00, 0x03E0, 0x001F, 0x4210, 0x0421, 0x7FFF};
  // Six pixels of two bytes make 12 bytes, 6 for each row of three.
  std::string pixels;
  for (u16 v : values) pixels += le16(v);
  struct Case {
    const char *label;
    u8 type;
    u8 depth;
    std::string body;
  };
  // The run-length body decodes to values 0, 0, 2, 3, 4, 5: the run puts value 0 in place of value
  // 1, and substr(4) skips the first two pixels. It therefore differs from the plain body, which
  // is why the raw comparison below is for type 2 alone.
  const Case cases[] = {
      {"depth 16", 2, 16, pixels},
      {"depth 15", 2, 15, pixels},
      // A run of two, then a raw packet of four: packets of two-byte pixels.
      {"depth 15, run-length", 10, 15, bytes({0x81}) + le16(values[0]) + bytes({0x03}) + pixels.substr(4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TgaHead t;
    t.type = c.type;
    t.depth = c.depth;
    t.w = 3;
    t.h = 2;
    ASSERT_EQ(load(tga_header(t) + c.body), 1);
    EXPECT_EQ(bmp.bpp, 15);
    EXPECT_EQ(ks_test_colors(&bmp), ks_test_top5(ks_test_im_pixels(native("pic.tga"))));
    if (c.type == 2) {
      // The stored values are the bitmap's, rows swapped.
      std::string raw((const char *)bmp.pixels, 12);
      EXPECT_EQ(raw, pixels.substr(6) + pixels.substr(0, 6));
    }
    ks_bit_free(&bmp);
  }
}

// ---------------------------------------------------------------------------
// Small files: row order, channels, maps and packets

TEST_F(TgaTest, RowOrderFollowsTheDescriptorAndChannelsAreSwapped) {
  TgaHead t;
  std::string body = bytes({10, 20, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(load(tga_header(t) + body), 1);
  EXPECT_EQ(bmp.w, 2);
  EXPECT_EQ(bmp.h, 2);
  EXPECT_EQ(bmp.bpp, 24);
  // The first stored row is the last row; each pixel B, G, R becomes R, G, B.
  EXPECT_EQ(ks_test_colors(&bmp), bytes({6, 5, 4, 9, 8, 7, 30, 20, 10, 3, 2, 1}));
  ks_bit_free(&bmp);

  // Bit 0x20 marks the top row as stored first. The body stays the same, so just the row order may
  // change.
  t.descriptor = 0x20;
  ASSERT_EQ(load(tga_header(t) + body), 1);
  EXPECT_EQ(ks_test_colors(&bmp), bytes({30, 20, 10, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

TEST_F(TgaTest, ThirtyTwoBitPixelsKeepTheirAlpha) {
  TgaHead t;
  t.depth = 32;
  t.w = 1;
  t.h = 1;
  // 0x20 for top row first plus 8, the number of alpha bits, in the low four bits.
  t.descriptor = 0x28;
  ASSERT_EQ(load(tga_header(t) + bytes({10, 20, 30, 40})), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{30, 20, 10, 40}));
}

// The high bit of a packet's first byte marks a run, and the low seven bits hold the count less
// one: 0x83 is a run of 4, 0x01 a raw packet of 2.
TEST_F(TgaTest, RunPacketsCrossRowEnds) {
  // 3 x 2: a run of four pixels fills row one and starts row two, a raw
  // packet of two pixels ends it.
  std::string packets = bytes({0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
  TgaHead t;
  t.type = 10;
  t.w = 3;
  t.h = 2;
  t.descriptor = 0x20;
  ASSERT_EQ(load(tga_header(t) + packets), 1);
  EXPECT_EQ(ks_test_colors(&bmp), bytes({3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
  ks_bit_free(&bmp);

  // Bottom to top: the packets go on in the row above.
  t.descriptor = 0;
  ASSERT_EQ(load(tga_header(t) + packets), 1);
  // The run fills the bottom row and the first pixel of the top row; the raw packet supplies the
  // other two pixels there.
  EXPECT_EQ(ks_test_colors(&bmp), bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 3, 2, 1, 3, 2, 1, 3, 2, 1}));
}

// 0xFF announces 127 + 1 = 128 pixels for a picture of 4. The other 124 must not be written, as
// they would land behind the pixel buffer.
TEST_F(TgaTest, PacketPixelsPastTheLastAreDropped) {
  TgaHead t;
  t.type = 10;
  t.depth = 8;
  t.w = 2;
  t.h = 2;
  t.descriptor = 0x20;
  // A run of 128 and a raw packet behind it that nothing needs.
  ASSERT_EQ(load(tga_header(t) + bytes({0xFF, 7, 0x02, 1, 2, 3}), 0), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{7, 7, 7, 7}));
  EXPECT_EQ(bmp.palette, nullptr);
}

TEST_F(TgaTest, ColourMaps) {
  struct Case {
    const char *label;
    u8 type;
    u32 length;
    u8 bits;
    u8 options;
  };
  const Case cases[] = {
      {"mapped, 3 entries", 1, 3, 24, KS_BIT_LOAD_PALETTE},
      {"mapped, 300 entries: 256 kept, the rest skipped", 1, 300, 24, KS_BIT_LOAD_PALETTE},
      {"mapped, 32-bit entries", 1, 4, 32, KS_BIT_LOAD_PALETTE},
      {"mapped, 16-bit entries", 1, 5, 16, KS_BIT_LOAD_PALETTE},
      {"mapped without the palette option", 1, 3, 24, 0},
      {"true colour behind a map", 2, 3, 24, KS_BIT_LOAD_PALETTE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TgaHead t;
    t.type = c.type;
    t.map_type = 1;
    t.map_length = c.length;
    t.map_bits = c.bits;
    t.depth = c.type == 1 ? 8 : 24;
    t.w = 2;
    t.h = 1;
    // Matches the five bytes of "ident" below; a reader that did not skip them would take the map
    // from the wrong place.
    t.id_length = 5;
    std::string map;
    // Rounds up to whole bytes: 16 bits take 2, 24 take 3 and 32 take 4.
    u32 entry = (c.bits + 7) / 8;
    for (u32 i = 0; i < c.length; i++) {
      // Blue rises while red falls and green stays 0, so swapped channels show. Entry 1 has blue 1
      // and red 30.
      if (entry == 2) map += le16((i & 31) | ((31 - (i & 31)) << 10));
      else for (u32 k = 0; k < entry; k++) map += (char)(i * 3 + k);
    }
    // Index 255 lies outside the short maps and must still be kept as it is. With 300 entries
    // these values come out right only if the 44 surplus entries, 132 bytes, are passed over.
    std::string pixels = c.type == 1 ? bytes({1, 255}) : bytes({11, 12, 13, 14, 15, 16});
    ASSERT_EQ(load(tga_header(t) + "ident" + map + pixels, c.options), 1);
    if (c.type == 2) {
      EXPECT_EQ(bmp.palette, nullptr);
      EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{13, 12, 11, 16, 15, 14}));
    } else {
      EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{1, 255}));
      if (!c.options) {
        EXPECT_EQ(bmp.palette, nullptr);
      } else {
        ASSERT_NE(bmp.palette, nullptr);
        // The count is 256 however few entries the file has; those without a map entry are black.
        EXPECT_EQ(bmp.palette->count, 256);
        u32 kept = c.length < 256 ? c.length : 256;
        for (u32 i = 0; i < 256; i++) {
          KS_PALETTE_RGB want = {0, 0, 0};
          if (i < kept && entry == 2) {
            u8 b = (u8)(i & 31), r = (u8)(31 - (i & 31));
            // Widens five bits to eight by repeating the top bits below: 30 gives 240 + 7 = 247,
            // and 31 gives 255.
            want = {(u8)((r << 3) | (r >> 2)), 0, (u8)((b << 3) | (b >> 2))};
          } else if (i < kept) {
            want = {(u8)(i * 3 + 2), (u8)(i * 3 + 1), (u8)(i * 3)};
          }
          ASSERT_EQ(bmp.palette->color[i].r, want.r) << i;
          ASSERT_EQ(bmp.palette->color[i].g, want.g) << i;
          ASSERT_EQ(bmp.palette->color[i].b, want.b) << i;
        }
      }
    }
    ks_bit_free(&bmp);
  }
}

// ---------------------------------------------------------------------------
// Damaged and unsupported files

TEST_F(TgaTest, UnsupportedOrDamagedHeadersAreRefusedWithTheMessage) {
  struct Case {
    const char *label;
    std::string data;
  };
  // The 64 filler bytes follow the header so that the refusal comes from the changed field and not
  // from a file that ends too early.
  auto head = [](auto change) {
    TgaHead t;
    change(t);
    return tga_header(t) + std::string(64, '\x55');
  };
  const Case cases[] = {
      {"empty file", ""},
      {"cut header", tga_header(TgaHead{}).substr(0, 11)},
      {"grey type 3", head([](TgaHead &t) { t.type = 3; })},
      {"mapped run-length type 9", head([](TgaHead &t) { t.type = 9; })},
      {"type 0", head([](TgaHead &t) { t.type = 0; })},
      {"depth 0", head([](TgaHead &t) { t.depth = 0; })},
      {"depth 7", head([](TgaHead &t) { t.depth = 7; })},
      {"depth 12", head([](TgaHead &t) { t.depth = 12; })},
      {"depth 48", head([](TgaHead &t) { t.depth = 48; })},
      {"mapped 16-bit indices", head([](TgaHead &t) { t.type = 1, t.depth = 16; })},
      {"width 0", head([](TgaHead &t) { t.w = 0; })},
      {"height 0", head([](TgaHead &t) { t.h = 0; })},
      {"width 32768", head([](TgaHead &t) { t.w = 32768; })},
      {"height 65535", head([](TgaHead &t) { t.h = 65535; })},
      {"map entries of 8 bits", head([](TgaHead &t) { t.map_type = 1, t.map_length = 4, t.map_bits = 8; })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case must produce exactly one message, so those of the case before are dropped.
    ks_test_boxes_clear();
    bmp.pixels = (u8 *)1;  // the reader clears the record first
    EXPECT_EQ(load(c.data), 0);
    EXPECT_EQ(bmp.pixels, nullptr);
    EXPECT_EQ(bmp.palette, nullptr);
    std::string text = "TGA format not supported yet. (File " + win("pic.tga") + ")";
    EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{text});
    // Keeps the fake pointer from reaching ks_bit_free in TearDown if the reader left it in place.
    bmp = {};
  }
}

// Unlike an empty file, which is refused with a message, a file that cannot be opened is reported
// by the return value alone.
TEST_F(TgaTest, MissingFileFailsWithoutAMessage) {
  EXPECT_EQ(ks_bit_load_tga(&bmp, win("none.tga").c_str(), 0), 0);
  EXPECT_EQ(bmp.pixels, nullptr);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(TgaTest, ShortFilesLeaveTheMissingPixelsBlack) {
  struct Case {
    const char *label;
    u8 type;
    u8 descriptor;
    std::string body;
    std::vector<u8> expected;  // 2 x 2, 8 bits, top row first
  };
  // Missing data still counts as success. Bottom to top, 1 and 2 fill the lower row and 3 starts
  // the upper one, giving 3, 0, 1, 2. In the last case 0x00 brings one raw pixel, and the run of
  // three behind it has no value to repeat.
  const Case cases[] = {
      {"top to bottom, cut", 2, 0x20, bytes({1, 2, 3}), {1, 2, 3, 0}},
      {"bottom to top, cut in the second row", 2, 0, bytes({1, 2, 3}), {3, 0, 1, 2}},
      {"no pixels at all", 2, 0, "", {0, 0, 0, 0}},
      {"raw packet cut", 10, 0x20, bytes({0x03, 9, 8}), {9, 8, 0, 0}},
      {"run packet without its pixel", 10, 0x20, bytes({0x00, 5, 0x82}), {5, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TgaHead t;
    t.type = c.type;
    t.depth = 8;
    t.descriptor = c.descriptor;
    ASSERT_EQ(load(tga_header(t) + c.body, 0), 1);
    EXPECT_EQ(ks_test_pixels(&bmp), c.expected);
    ks_bit_free(&bmp);
  }
  // A map that the file cuts short leaves the rest of the palette black.
  TgaHead t;
  t.type = 1;
  t.depth = 8;
  t.map_type = 1;
  t.map_length = 200;
  t.map_bits = 24;
  // Four of the map's 600 bytes are there: entry 0 is complete with red 3, while entry 1 has just
  // its blue byte, so its red stays 0. Nothing is left for the pixels.
  ASSERT_EQ(load(tga_header(t) + bytes({1, 2, 3, 4})), 1);
  ASSERT_NE(bmp.palette, nullptr);
  EXPECT_EQ(bmp.palette->color[0].r, 3);
  EXPECT_EQ(bmp.palette->color[1].r, 0);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{0, 0, 0, 0}));
}

TEST_F(TgaTest, PixelsAndPaletteAreNamedAfterTheFile) {
  track_memory_names();
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  ks_dsp_params = &params;
  TgaHead t;
  t.type = 1;
  t.depth = 8;
  ASSERT_EQ(load(tga_header(t) + bytes({1, 2, 3, 4})), 1);
  // The manager keeps the earlier name behind the new one.
  EXPECT_EQ(std::string(ks_mem_name_get(bmp.pixels)).rfind(win("pic.tga"), 0), 0u);
  EXPECT_EQ(std::string(ks_mem_name_get(bmp.palette)).rfind(win("pic.tga"), 0), 0u);
  ks_bit_free(&bmp);
  // params is local to this test, so the global pointer must not outlive it.
  ks_dsp_params = nullptr;
}

}  // namespace
