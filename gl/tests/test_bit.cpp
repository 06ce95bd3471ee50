// The back end's bitmap utilities: alpha maps, colour scaling, grey
// conversion, fitting, resizing, TGA saving, the bitmap batch, and every
// misuse ending the program through gen_error.
#include <cstring>
#include <string>

#include "gen.h"
#include "support_engine.h"
#include "support_gl.h"

namespace {

// No test in this class calls start_gl, so the bitmap functions are exercised on plain memory,
// without a window or context from the fixture.
class GenBit : public GlFixture {
 protected:
  // ASSERT_TRUE returns from the function it stands in, which therefore has to be void. A failed
  // allocation ends only this helper, and the calling test goes on.
  static void alloc(KS_BITMAP *bmp, int w, int h, u8 bpp) {
    KS_RECT r = {0, 0, (i16)w, (i16)h};
    ASSERT_TRUE(ks_bit_alloc(bmp, &r, bpp));
  }
  std::string error_log() { return ks_test_read_file(folder_ + "/error.txt"); }
};

TEST_F(GenBit, ScaleColoursKeepsTheLowByteOfEachProduct) {
  KS_BITMAP rgb;
  alloc(&rgb, 1, 1, 24);
  rgb.pixels[0] = 100, rgb.pixels[1] = 200, rgb.pixels[2] = 50;
  // The fourth factor is the one for alpha, which a 24-bit pixel does not have, so 3.0 must leave
  // no trace. The others give 100 x 0.5 = 50, 300 - 256 = 44 and 50 x 2 = 100.
  gen_bit_scale_colors(&rgb, 0.5f, 1.5f, 2.0f, 3.0f);
  EXPECT_EQ(50, rgb.pixels[0]);
  EXPECT_EQ(44, rgb.pixels[1]) << "200 x 1.5 = 300, not clamped";
  EXPECT_EQ(100, rgb.pixels[2]);
  ks_bit_free(&rgb);

  KS_BITMAP rgba;
  alloc(&rgba, 2, 1, 32);
  memset(rgba.pixels, 100, 8);
  gen_bit_scale_colors(&rgba, 1.0f, 0.0f, 0.25f, 0.5f);
  // Every byte starts at 100, so the wanted values are the four factors as percentages. The index
  // i % 4 checks that the second pixel gets the same factors in the same order.
  const u8 want[4] = {100, 0, 25, 50};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i % 4], rgba.pixels[i]) << i;
  ks_bit_free(&rgba);

  KS_BITMAP indexed;
  alloc(&indexed, 2, 2, 8);
  indexed.palette = ks_pal_alloc(nullptr, 4, KS_PAL_RGB);
  ASSERT_NE(nullptr, indexed.palette);
  // For an indexed bitmap the scaling works on the palette: entry 1 doubles to 20, 40, 60. The
  // pixels were never written, so the check for 0 below also counts on zeroed memory from
  // ks_bit_alloc.
  indexed.palette->color[1] = {10, 20, 30};
  gen_bit_scale_colors(&indexed, 2.0f, 2.0f, 2.0f, 0.0f);
  EXPECT_EQ(20, indexed.palette->color[1].r);
  EXPECT_EQ(40, indexed.palette->color[1].g);
  EXPECT_EQ(60, indexed.palette->color[1].b);
  EXPECT_EQ(0, indexed.pixels[0]) << "the pixels keep their indices";
  ks_bit_free(&indexed);
}

TEST_F(GenBit, AlphaMapsGreyFitAndResize) {
  KS_BITMAP tex, map;
  alloc(&tex, 3, 1, 32);
  alloc(&map, 3, 1, 8);
  // With the factor 1.5 these become 0, 150 and 300, and 300 wraps to 300 - 256 = 44.
  map.pixels[0] = 0, map.pixels[1] = 100, map.pixels[2] = 200;
  gen_bit_modify_alpha(&tex, &map, 1.5f);
  // Alpha is the last of a pixel's four bytes, so the three pixels keep theirs at offsets 3, 7 and
  // 11.
  EXPECT_EQ(0, tex.pixels[3]);
  EXPECT_EQ(150, tex.pixels[7]);
  EXPECT_EQ(44, tex.pixels[11]) << "300 keeps its low byte";

  KS_BITMAP grey;
  alloc(&grey, 2, 1, 8);
  grey.palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ASSERT_NE(nullptr, grey.palette);
  // The plain average is 61 / 3 = 20 with the fraction dropped. The usual weights for brightness
  // would give about 18, so the colour tells the two methods apart.
  grey.palette->color[5] = {10, 20, 31};
  grey.pixels[0] = 5;
  grey.pixels[1] = 0;
  gen_bit_convert_to_grey_scale(&grey);
  EXPECT_EQ(20, grey.pixels[0]);
  EXPECT_EQ(0, grey.pixels[1]);
  // Afterwards the palette is a grey ramp in which entry i holds the value i, so a pixel's index
  // is also its brightness.
  EXPECT_EQ(200, grey.palette->color[200].g);
  EXPECT_EQ(77, grey.palette->color[77].b);

  KS_BITMAP big, small;
  alloc(&big, 4, 3, 24);
  alloc(&small, 2, 2, 24);
  memset(small.pixels, 9, 12);
  // The small bitmap just fits the lower right corner: 2 + 2 = 4 columns and 1 + 2 = 3 rows.
  // Everything outside must keep its zeros.
  gen_bit_fit_into_bitmap(&big, &small, 2, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      bool inside = x >= 2 && y >= 1;
      EXPECT_EQ(inside ? 9 : 0, big.pixels[(y * 4 + x) * 3]) << x << "," << y;
    }

  // The resize changes the bitmap in place, so the same structure is freed below; only the new
  // size is checked, not the pixels.
  EXPECT_TRUE(gen_bit_resize(&big, 8, 6));
  EXPECT_EQ(8, big.w);
  EXPECT_EQ(6, big.h);
  ks_bit_free(&tex);
  ks_bit_free(&map);
  ks_bit_free(&grey);
  ks_bit_free(&big);
  ks_bit_free(&small);
}

TEST_F(GenBit, FitCopiesWholePixelsOfEveryDepth) {
  // Depths 15 and 16 both take two bytes a pixel, so the byte count cannot be had by dividing the
  // depth by 8.
  struct Case {
    u8 bpp;
    int bytes;  // per pixel
  } cases[] = {{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.bpp);
    KS_BITMAP big, small;
    alloc(&big, 5, 3, c.bpp);
    alloc(&small, 2, 2, c.bpp);
    // The bytes run from 1 to at most 16, all different and none zero, so a zero in the big bitmap
    // can only mean a byte that was not copied.
    for (int i = 0; i < 2 * 2 * c.bytes; ++i) small.pixels[i] = (u8)(i + 1);
    gen_bit_fit_into_bitmap(&big, &small, 3, 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int b = 0; b < c.bytes; ++b) {
          bool inside = x >= 3 && y >= 1;
          // At 24 bits, the pixel x 4, y 2 is column 1, row 1 of the small bitmap: its first byte
          // is (1 x 2 + 1) x 3 + 0 + 1 = 10.
          int want = inside ? (((y - 1) * 2 + (x - 3)) * c.bytes + b + 1) : 0;
          EXPECT_EQ(want, big.pixels[(y * 5 + x) * c.bytes + b]) << x << "," << y << " byte " << b;
        }
    ks_bit_free(&big);
    ks_bit_free(&small);
  }
}

TEST_F(GenBit, TgaSaveWritesRowsBottomUpInBlueGreenRed) {
  KS_BITMAP bmp;
  alloc(&bmp, 4, 2, 24);
  // The values 0 to 230 are all different, so a swapped channel, column or row shows up.
  for (int i = 0; i < 24; ++i) bmp.pixels[i] = (u8)(i * 10);
  ASSERT_EQ(1, gen_bit_tga_save(&bmp, "four.tga", nullptr));
  std::string file = ks_test_read_file(folder_ + "/four.tga");
  ASSERT_EQ(18u + 24, file.size());
  // Byte 2 is the type, 2 for uncompressed true colour; bytes 12 and 14 are the low bytes of the
  // width and height, and byte 16 is the depth. The zero in byte 17 puts the origin at the bottom
  // left.
  const u8 header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0};
  EXPECT_EQ(0, memcmp(header, file.data(), 18));
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) {
      // File row 0 is bitmap row 1. Its first pixel is 120, 130, 140 in memory and so 140, 130,
      // 120 in the file.
      const u8 *src = bmp.pixels + ((1 - row) * 4 + x) * 3;
      const u8 *out = (const u8 *)file.data() + 18 + (row * 4 + x) * 3;
      EXPECT_EQ(src[2], out[0]);
      EXPECT_EQ(src[1], out[1]);
      EXPECT_EQ(src[0], out[2]);
    }
  // ImageMagick sees the bitmap as it is in memory.
  int w = 0, h = 0;
  std::string rgb = gl_test_magick_rgb(folder_ + "/four.tga", &w, &h);
  ASSERT_EQ(24u, rgb.size());
  EXPECT_EQ(0, memcmp(rgb.data(), bmp.pixels, 24));

  // A rectangle is x, y, width, height and is cut to the 4 x 2 bitmap: {3, 1, 10, 10} leaves a
  // single pixel. One with no width, one that starts at the right edge and one that ends at the
  // top left corner leave nothing, and the save returns 0.
  struct Rect {
    KS_RECT r;
    i32 result, w, h;
  } rects[] = {{{1, 0, 2, 2}, 1, 2, 2}, {{3, 1, 10, 10}, 1, 1, 1}, {{0, 0, 0, 2}, 0, 0, 0},
               {{4, 0, 2, 2}, 0, 0, 0}, {{-2, -2, 2, 2}, 0, 0, 0}};
  for (const Rect &c : rects) {
    // Without this, the file of the rectangle before could pass for output of a save that wrote
    // nothing.
    std::remove((folder_ + "/part.tga").c_str());
    KS_RECT r = c.r;
    EXPECT_EQ(c.result, gen_bit_tga_save(&bmp, "part.tga", &r));
    std::string part = ks_test_read_file(folder_ + "/part.tga");
    if (!c.result) {
      EXPECT_EQ("", part);
      continue;
    }
    ASSERT_EQ(18u + c.w * c.h * 3, part.size());
    EXPECT_EQ(c.w, (u8)part[12]);
    EXPECT_EQ(c.h, (u8)part[14]);
  }
  // This takes number 0, so the snapshot has to move on to number 1.
  EXPECT_EQ(1, gen_bit_tga_save(&bmp, "Snap0000.tga", nullptr));
  EXPECT_EQ(1, gen_bit_snapshot_tga(&bmp));
  EXPECT_EQ(file, ks_test_read_file(folder_ + "/Snap0001.tga")) << "the first free number";
  // A file that cannot be created gives 0 and does not end the program, unlike a wrong depth.
  EXPECT_EQ(0, gen_bit_tga_save(&bmp, "no_such_folder/x.tga", nullptr));
  ks_bit_free(&bmp);
}

TEST_F(GenBit, LoadWithAlphaMap) {
  // The picture rose: is built into ImageMagick, so no input file is needed; the exclamation mark
  // forces 16 x 8 without keeping the proportions.
  ASSERT_TRUE(gl_test_convert("rose: -resize 16x8! -type TrueColor -depth 8 " + folder_ + "/tex.png"));
  ASSERT_TRUE(gl_test_convert("-size 16x8 gradient:white-black -type Grayscale -depth 8 " + folder_ + "/alpha.png"));
  KS_BITMAP bmp = {};
  ASSERT_TRUE(gen_bit_load_with_alpha(&bmp, "tex.png", "alpha.png"));
  ASSERT_EQ(32, bmp.bpp);
  int w = 0, h = 0;
  std::string grey = gl_test_magick_rgb(folder_ + "/alpha.png", &w, &h);
  ASSERT_EQ(16u * 8 * 3, grey.size());
  // The map is grey, so its R, G and B bytes are equal and the first stands for all three; it must
  // arrive unscaled as the pixel's alpha.
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ((u8)grey[i * 3], bmp.pixels[i * 4 + 3]) << i;
  ks_bit_free(&bmp);
}

TEST_F(GenBit, BitmapBatch) {
  gen_draw_bitmap_start();
  KS_RECT dst = {10, 20, 30, 40};
  gen_draw_bitmap(nullptr, &dst, nullptr, nullptr);
  // Each bitmap is drawn as two triangles, six vertices with no sharing.
  ASSERT_EQ(6u, gen_draw_bitmap_vertex_count);
  const float *v = gen_draw_bitmap_vertices;
  EXPECT_FLOAT_EQ(10 + 1728.0f, v[0]);
  EXPECT_FLOAT_EQ(20 + 1824.0f, v[1]);
  EXPECT_FLOAT_EQ(999999.0f, v[2]);
  EXPECT_FLOAT_EQ(1.0f, v[3]);
  // The last parameter is an angle in radians. The rectangle's centre is (10 + 15, 20 + 20) = (25,
  // 40), so half a turn takes the corner (10, 20) to (40, 60).
  float params[7] = {1, 1, 1, 1, 0, 0, 3.14159265f};
  gen_draw_bitmap(nullptr, &dst, nullptr, params);  // half a turn about the centre
  // A vertex has four floats, so the second quad starts at 6 x 4 = 24.
  EXPECT_NEAR(40 + 1728.0f, gen_draw_bitmap_vertices[24], 1e-3);
  EXPECT_NEAR(60 + 1824.0f, gen_draw_bitmap_vertices[25], 1e-3);
  // With the two quads above, 1102 are asked for. The first 1000 give 6000 vertices and the rest
  // are dropped without an error.
  for (int i = 0; i < 1100; ++i) gen_draw_bitmap(nullptr, &dst, nullptr, nullptr);
  EXPECT_EQ(6000u, gen_draw_bitmap_vertex_count) << "a batch holds 1000 quads";
  gen_draw_bitmap_end();
  gen_draw_bitmap_start();
  EXPECT_EQ(0u, gen_draw_bitmap_vertex_count);
  gen_draw_bitmap_end();
}

// The structures are zeroed and get only the fields a check looks at, with no pixels behind them,
// so each check has to come before the first access to a pixel. In the case that does not fit, 3 +
// 2 = 5 columns are needed and there are 4.
TEST_F(GenBit, MisusesAreFatal) {
  struct Case {
    const char *what;
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {"alpha of 24 bits", [] { KS_BITMAP a = {}, m = {}; a.bpp = 24; m.bpp = 8; gen_bit_modify_alpha(&a, &m, 1); },
       "gen_bit_modify_alpha: source bitmap must be in 32 bits format"},
      {"alpha map of 24 bits", [] { KS_BITMAP a = {}, m = {}; a.bpp = 32; m.bpp = 24; gen_bit_modify_alpha(&a, &m, 1); },
       "gen_bit_modify_alpha: alpha bitmap must be in 8 bits format"},
      {"alpha map size",
       [] { KS_BITMAP a = {}, m = {}; a.bpp = 32; m.bpp = 8; a.w = 2; m.w = 3; gen_bit_modify_alpha(&a, &m, 1); },
       "gen_bit_modify_alpha: width and height of the alpha map should be the same that the texture"},
      {"scale 16 bits", [] { KS_BITMAP a = {}; a.bpp = 16; gen_bit_scale_colors(&a, 1, 1, 1, 1); },
       "gen_bit_scale_colors: only 8, 24 and 32 bits support for now"},
      {"scale palette type",
       [] { KS_PALETTE p = {}; p.type = 7; KS_BITMAP a = {}; a.bpp = 8; a.palette = &p; gen_bit_scale_colors(&a, 1, 1, 1, 1); },
       "gen_bit_scale_colors: wrong palette type -> 7"},
      {"resize width 0", [] { KS_BITMAP a = {}; gen_bit_resize(&a, 0, 5); },
       "gen_bit_resize: wrong height (5) or width (0)"},
      {"grey of 24 bits", [] { KS_BITMAP a = {}; a.bpp = 24; gen_bit_convert_to_grey_scale(&a); },
       "gen_bit_convert_to_grey_scale: only 256 color bitmaps suported"},
      {"grey without palette", [] { KS_BITMAP a = {}; a.bpp = 8; gen_bit_convert_to_grey_scale(&a); },
       "gen_bit_convert_to_grey_scale: no palette"},
      {"fit depths", [] { KS_BITMAP a = {}, b = {}; a.bpp = 8; b.bpp = 24; gen_bit_fit_into_bitmap(&a, &b, 0, 0); },
       "gen_bit_fit_into_bitmap: dest and source has to be the same bpp"},
      {"fit outside",
       [] { KS_BITMAP a = {}, b = {}; a.bpp = b.bpp = 8; a.w = a.h = 4; b.w = b.h = 2; gen_bit_fit_into_bitmap(&a, &b, 3, 0); },
       "gen_bit_fit_into_bitmap: source bitmap cant fit on dest bitmap"},
      {"tga of 8 bits", [] { KS_BITMAP a = {}; a.bpp = 8; gen_bit_tga_save(&a, "x.tga", nullptr); },
       "gen_bit_tga_save: bitmap has to be 24 bits"},
      {"snapshot", [] { gen_bit_snapshot(); }, "gen_bit_snapshot: only ps2 version avaliable"},
      {"load missing", [] { KS_BITMAP a = {}; gen_bit_load_file(&a, "none.tga", 0); },
       "gen_bit_load_file: error while loading none.tga (maybe not found)"},
      {"load long name", [] { KS_BITMAP a = {}; gen_bit_load_file(&a, "toolongname.tga", 0); },
       "Filename toolongname.tga is not 8.3 format -name 11 extension 3-"},
      {"list -1", [] { float r[4] = {}; gen_bit_add_to_list(-1, r, r); }, "gen_bit_add_to_list: out of range -1"},
      {"batch twice", [] { gen_draw_bitmap_start(); gen_draw_bitmap_start(); },
       "gen_draw_bitmap_start: already started (and no end)"},
      {"draw outside a batch", [] { KS_RECT d = {}; gen_draw_bitmap(nullptr, &d, nullptr, nullptr); },
       "gen_draw_bitmap: you have to use it between a call to gen_draw_bitmap_start and gen_draw_bitmap_end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The reset and the empty log come before the fork, so the child inherits a fresh state and no
    // message from an earlier case can match.
    gen_info_reset();
    ks_test_write_file(folder_ + "/error.txt", "");
    // Status 1 is gen_error's; a body that returned would give 0 and a crash -1.
    EXPECT_EQ(1, gl_test_child(c.body));
    std::string log = error_log();
    // The line ends on both sides make the message match as a whole line, not as part of a longer
    // one.
    EXPECT_NE(std::string::npos, log.find(std::string("\n") + c.message + "\n")) << log;
  }
}

}  // namespace
