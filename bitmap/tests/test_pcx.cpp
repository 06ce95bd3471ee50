// PCX reader: 8-, 24- and 4-bit files written by ImageMagick and netpbm decode
// to exactly what ImageMagick shows; small files built here pin the runs, the
// palettes and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_bit.h"
#include "support_files.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int v : list) s += (char)v;
  return s;
}

struct PcxHead {
  u8 manufacturer = 10;
  u8 version = 5;
  u8 bits = 8;
  u8 planes = 1;
  u32 xmax = 1;
  u32 ymax = 1;
  u32 line_bytes = 2;
  std::string palette16;
};

std::string pcx_header(const PcxHead &p) {
  std::string h(128, '\0');
  h[0] = (char)p.manufacturer;
  h[1] = (char)p.version;
  h[2] = 1;
  h[3] = (char)p.bits;
  h[8] = (char)(p.xmax & 255);
  h[9] = (char)(p.xmax >> 8);
  h[10] = (char)(p.ymax & 255);
  h[11] = (char)(p.ymax >> 8);
  h.replace(16, p.palette16.size(), p.palette16);
  h[65] = (char)p.planes;
  h[66] = (char)(p.line_bytes & 255);
  h[67] = (char)(p.line_bytes >> 8);
  return h;
}

std::string ramp_palette(int first) {
  std::string s;
  for (int i = 0; i < 768; i++) s += (char)((first + i) & 255);
  return s;
}

class PcxTest : public KsFileTest {
 protected:
  i32 load(const std::string &data, u8 options = KS_BIT_LOAD_PALETTE) {
    put("pic.pcx", data);
    return ks_bit_load_pcx(&bmp, win("pic.pcx").c_str(), options);
  }
  void TearDown() override {
    ks_bit_free(&bmp);
    KsFileTest::TearDown();
  }
  KS_BITMAP bmp = {};
};

// ---------------------------------------------------------------------------
// Against the reference decoders

TEST_F(PcxTest, FilesOfOtherWritersDecodeExactly) {
  struct Case {
    const char *label;
    const char *command;  // "%s" stands for the output file
    i32 bpp;
  };
  const Case cases[] = {
      {"8 bits", "convert-im6.q16 rose: -type Palette PCX:%s", 8},
      {"8 bits, odd width", "convert-im6.q16 logo: -resize 77x31! -type Palette PCX:%s", 8},
      {"24 bits", "convert-im6.q16 rose: PCX:%s", 24},
      {"24 bits, odd width", "convert-im6.q16 logo: -resize 51x23! PCX:%s", 24},
      {"netpbm 8 bits", "convert-im6.q16 rose: -colors 200 ppm:- | ppmtopcx -8bit > %s 2>/dev/null", 8},
      {"netpbm 24 bits", "convert-im6.q16 rose: ppm:- | ppmtopcx -24bit > %s 2>/dev/null", 24},
      {"netpbm 4 planes", "convert-im6.q16 rose: -colors 16 ppm:- | ppmtopcx -planes 4 > %s 2>/dev/null", 4},
      {"netpbm 4 planes, odd width",
       "convert-im6.q16 logo: -resize 37x19! -colors 16 ppm:- | ppmtopcx -planes 4 > %s 2>/dev/null", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = native("made.pcx");
    ASSERT_TRUE(make(c.command, "made.pcx"));
    std::string expected = ks_test_im_pixels(file);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(ks_bit_load_pcx(&bmp, win("made.pcx").c_str(), KS_BIT_LOAD_PALETTE), 1);
    EXPECT_EQ(bmp.bpp, c.bpp);
    EXPECT_EQ(ks_test_colors(&bmp), expected);
    EXPECT_EQ(bmp.palette != nullptr, c.bpp != 24);
    if (bmp.palette) {
      EXPECT_EQ(bmp.palette->count, c.bpp == 8 ? 256 : 16);
    }
    ks_bit_free(&bmp);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

// ---------------------------------------------------------------------------
// Small files

TEST_F(PcxTest, EightBitsTakeTheirSizeFromTheMaximumAndThePaletteFromTheTail) {
  PcxHead p;
  p.xmax = 319;
  p.ymax = 199;
  p.line_bytes = 320;
  std::string body;
  for (int y = 0; y < 200; y++) body += bytes({0xC0 + 63, y, 0xC0 + 63, y + 1, 0xC0 + 63, y + 2, 0xC0 + 63, 7,
                                                0xC0 + 63, 8, 0xC0 + 5, 0xC5});
  std::string tail = ramp_palette(9);
  ASSERT_EQ(load(pcx_header(p) + body + "\x0c" + tail), 1);
  EXPECT_EQ(bmp.w, 320);
  EXPECT_EQ(bmp.h, 200);
  EXPECT_EQ(bmp.bpp, 8);
  ASSERT_NE(bmp.palette, nullptr);
  EXPECT_EQ(std::string((const char *)bmp.palette->color, 768), tail);
  for (int y : {0, 100, 199}) {
    const u8 *row = bmp.pixels + y * 320;
    EXPECT_EQ(row[0], y);
    EXPECT_EQ(row[63], y + 1);
    EXPECT_EQ(row[126], y + 2);
    EXPECT_EQ(row[315], 0xC5);
    EXPECT_EQ(row[319], 0xC5);
  }
  ks_bit_free(&bmp);

  // Without the option the tail is not read.
  ASSERT_EQ(load(pcx_header(p) + body + "\x0c" + tail, 0), 1);
  EXPECT_EQ(bmp.palette, nullptr);
}

TEST_F(PcxTest, RunsStopAtTheEndOfTheirLine) {
  // 3 x 2, lines of 4 bytes: a run of 6 is cut at the first line's end, so
  // the second line starts with its own bytes.
  PcxHead p;
  p.xmax = 2;
  p.ymax = 1;
  p.line_bytes = 4;
  ASSERT_EQ(load(pcx_header(p) + bytes({0xC6, 5, 1, 2, 3, 4}) + "\x0c" + ramp_palette(0), 0), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{5, 5, 5, 1, 2, 3}));
}

TEST_F(PcxTest, TwentyFourBitRunsGoOnIntoTheNextPlaneButNotTheNextRow) {
  PcxHead p;
  p.planes = 3;
  p.xmax = 1;
  p.ymax = 1;
  p.line_bytes = 2;
  // Row one: red 1 1, green 1 2 (the run of three crosses), blue 3 4; the
  // run of 8 in row two's blue line is cut at the row's end.
  std::string body = bytes({0xC3, 1, 2, 3, 4, 9, 8, 7, 6, 0xC8, 5, 10, 11});
  ASSERT_EQ(load(pcx_header(p) + body), 1);
  EXPECT_EQ(bmp.palette, nullptr);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{1, 1, 3, 1, 2, 4, 9, 7, 5, 8, 6, 5}));
}

TEST_F(PcxTest, FourBitPlanesMakeNibblesAndRunsCrossRows) {
  PcxHead p;
  p.bits = 1;
  p.planes = 4;
  p.xmax = 2;  // 3 pixels: the last byte's low nibble stays 0
  p.ymax = 1;
  p.line_bytes = 1;
  for (int i = 0; i < 16; i++) p.palette16 += bytes({i * 16, 255 - i, i});
  // Row one: planes 0..3 are 0xA0, 0x60, 0xFF and the first byte of a run of
  // five 0xE0, whose other four bytes make all of row two (bit k of pixel x
  // is bit 7 - x of plane k): pixels 13, 14, 15, then 15, 15, 15.
  std::string body = bytes({0xA0, 0x60, 0xC1, 0xFF, 0xC5, 0xE0});
  ASSERT_EQ(load(pcx_header(p) + body), 1);
  EXPECT_EQ(bmp.bpp, 4);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{0xDE, 0xF0, 0xFF, 0xF0}));
  ASSERT_NE(bmp.palette, nullptr);
  EXPECT_EQ(bmp.palette->count, 16);
  EXPECT_EQ(std::string((const char *)bmp.palette->color, 48), p.palette16);
}

// ---------------------------------------------------------------------------
// Damaged and unsupported files

TEST_F(PcxTest, UnsupportedOrDamagedHeadersAreRefusedWithTheMessage) {
  auto head = [](auto change) {
    PcxHead p;
    change(p);
    return pcx_header(p) + std::string(40, '\x01');
  };
  struct Case {
    const char *label;
    std::string data;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"cut header", pcx_header(PcxHead{}).substr(0, 100)},
      {"manufacturer 11", head([](PcxHead &p) { p.manufacturer = 11; })},
      {"version 3", head([](PcxHead &p) { p.version = 3; })},
      {"1 bit", head([](PcxHead &p) { p.bits = 1; })},
      {"2 bits in 1 plane", head([](PcxHead &p) { p.bits = 2; })},
      {"4 bits in one plane", head([](PcxHead &p) { p.bits = 4; })},
      {"8 bits as four 2-bit planes", head([](PcxHead &p) { p.bits = 2, p.planes = 4; })},
      {"32 bits", head([](PcxHead &p) { p.planes = 4; })},
      {"width 32768", head([](PcxHead &p) { p.xmax = 32767, p.line_bytes = 40000; })},
      {"height 65536", head([](PcxHead &p) { p.ymax = 65535; })},
      {"8-bit line shorter than the width", head([](PcxHead &p) { p.xmax = 9, p.line_bytes = 9; })},
      {"24-bit line shorter than the width", head([](PcxHead &p) { p.planes = 3, p.xmax = 4, p.line_bytes = 4; })},
      {"4-bit line shorter than the width",
       head([](PcxHead &p) { p.bits = 1, p.planes = 4, p.xmax = 8, p.line_bytes = 1; })},
      {"no bytes per line", head([](PcxHead &p) { p.line_bytes = 0; })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ks_test_boxes_clear();
    bmp.pixels = (u8 *)1;  // the reader clears the record first
    EXPECT_EQ(load(c.data), 0);
    EXPECT_EQ(bmp.pixels, nullptr);
    EXPECT_EQ(bmp.palette, nullptr);
    std::string text = "PCX format not supported yet. (File " + win("pic.pcx") + ")";
    EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{text});
    bmp = {};
  }
  EXPECT_EQ(ks_bit_load_pcx(&bmp, win("none.pcx").c_str(), 0), 0);
}

TEST_F(PcxTest, ShortBodiesLoadWithTheRestBlack) {
  struct Case {
    const char *label;
    PcxHead head;
    std::string body;
    std::vector<u8> expected;
  };
  PcxHead eight;
  eight.xmax = 3;
  eight.ymax = 1;
  eight.line_bytes = 4;
  PcxHead rgb = eight;
  rgb.planes = 3;
  rgb.xmax = 0;
  rgb.line_bytes = 1;
  PcxHead four = eight;
  four.bits = 1;
  four.planes = 4;
  four.line_bytes = 1;
  const Case cases[] = {
      // One plane: the last 768 bytes are the palette, whatever is shorter has no body.
      {"8 bits, no tail", eight, bytes({1, 2, 3, 4, 5}), std::vector<u8>(8, 0)},
      {"8 bits, a run longer than the line, then the end", eight, bytes({0xFF, 9}) + std::string(768, '\x00'),
       {9, 9, 9, 9, 0, 0, 0, 0}},
      {"8 bits, count byte last", eight, bytes({7, 0xC4}) + std::string(768, '\x00'), {7, 0, 0, 0, 0, 0, 0, 0}},
      {"24 bits, cut", rgb, bytes({1, 2, 3, 4}), {1, 2, 3, 4, 0, 0}},
      {"4 bits, cut", four, bytes({0x70, 0x70}), {0x03, 0x33, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(load(pcx_header(c.head) + c.body), 1);
    EXPECT_EQ(ks_test_pixels(&bmp), c.expected);
    ks_bit_free(&bmp);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

}  // namespace
