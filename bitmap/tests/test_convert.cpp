// Depth conversion: every converter of the matrix with and without the key
// option against a plain per-pixel reference, on both 16-bit display formats,
// and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_mem.h"
#include "support_bitmap.h"

namespace {

class Convert : public KsBitmapTest {};

// ---------------------------------------------------------------------------
// The reference: what each pixel must become, written from the pixel layouts
// and key rules alone.

struct Rgb {
  u8 r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A picture held apart from any KS_BITMAP, so the reference can still read it after the converter
// has replaced the bitmap's buffer. An empty palette means the bitmap gets none.
struct Source {
  i16 w = 5, h = 3;
  i16 bpp = 8;
  std::vector<u8> pixels;
  std::vector<Rgb> palette;  // RGB entries (may be fewer than the indices used)
  u8 transparent = 0;
};

// Follows the global format that ks_test_format_565 and ks_test_format_555 set, so the reference
// must run under the same format as the conversion it checks.
bool format_is_565() { return ks_dsp_pixel_format16.green_bits == 6; }

// Drops the low bits without rounding. 9, 8, 7 becomes 1 << 11 | 2 << 5 | 0 = 0x0840 in 5-6-5 and
// 1 << 10 | 1 << 5 | 0 = 0x0420 in 5-5-5.
u16 ref_pack(Rgb c) {
  if (format_is_565()) return (u16)(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
  return (u16)(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
}

i32 ref_index(const Source &s, i32 x, i32 y) {
  if (s.bpp == 4) {
    // An even x is the high nibble. With a width of 5 the low nibble of the row's third byte is
    // never asked for.
    u8 byte = s.pixels[(size_t)y * ((s.w + 1) / 2) + x / 2];
    return x % 2 == 0 ? byte >> 4 : byte & 15;
  }
  return s.pixels[(size_t)y * s.w + x];
}

// Colour of a pixel; entries past the palette's end are black.
Rgb ref_color(const Source &s, i32 x, i32 y) {
  size_t k = (size_t)y * s.w + x;
  switch (s.bpp) {
    case 4:
    case 8: {
      i32 i = ref_index(s, x, y);
      return i < (i32)s.palette.size() ? s.palette[i] : Rgb{0, 0, 0};
    }
    case 15:
    case 16: {
      // Sources of 15 and 16 bits are both read as 5-5-5, low byte first, whatever the display's
      // format is.
      u16 p = (u16)(s.pixels[2 * k] | (s.pixels[2 * k + 1] << 8));
      return {(u8)(((p >> 10) & 31) << 3), (u8)(((p >> 5) & 31) << 3), (u8)((p & 31) << 3)};
    }
    case 24: return {s.pixels[3 * k], s.pixels[3 * k + 1], s.pixels[3 * k + 2]};
    default: return {s.pixels[4 * k], s.pixels[4 * k + 1], s.pixels[4 * k + 2]};
  }
}

bool ref_key(const Source &s, i32 x, i32 y) {
  Rgb c = ref_color(s, x, y);
  // An indexed pixel is a key in two ways: by its index or by the colour its palette entry holds.
  // The deeper formats have the colour alone, which at five bits per channel reads 248, 0, 248,
  // since 31 << 3 is 248. Alpha plays no part.
  if (s.bpp == 4 || s.bpp == 8) return ref_index(s, x, y) == s.transparent || c == Rgb{255, 0, 255};
  if (s.bpp == 15 || s.bpp == 16) return c == Rgb{248, 0, 248};
  return c == Rgb{255, 0, 255};
}

struct Expected {
  std::vector<u8> pixels;
  bool has_key = false;
};

// Builds the expected bytes and the expected key flag in one pass. `keep` is the keep-transparency
// option; it changes how key pixels are written and which of them set the flag, and both depend on
// the source depth as well.
Expected ref_convert(const Source &s, i32 target, bool keep) {
  Expected e;
  bool any_key = false, any_transparent_index = false;
  for (i32 y = 0; y < s.h; y++) {
    for (i32 x = 0; x < s.w; x++) {
      Rgb c = ref_color(s, x, y);
      bool key = ref_key(s, x, y);
      any_key |= key;
      // Tracked apart from any_key because 8 to 16 bits without the option counts the index but
      // not the key colour.
      if ((s.bpp == 4 || s.bpp == 8) && ref_index(s, x, y) == s.transparent) any_transparent_index = true;
      bool indexed = s.bpp == 4 || s.bpp == 8;
      bool from15 = s.bpp == 15 || s.bpp == 16;
      if (target == 8) {
        e.pixels.push_back((u8)ref_index(s, x, y));
      } else if (target == 16) {
        // Only an 8-bit source writes the display's key, which matters when the transparent index
        // has an ordinary colour; elsewhere a key pixel is packed like any other.
        u16 p = (s.bpp == 8 && keep && key) ? ks_dsp_color_key16 : ref_pack(c);
        e.pixels.push_back((u8)p);
        e.pixels.push_back((u8)(p >> 8));
      } else {
        // Widening alone would give 248, 0, 248, which the 24- and 32-bit key test would no longer
        // recognise.
        if (from15 && key) c = {255, 0, 255};
        u8 a = 255;
        if (target == 32 && keep && key) {
          a = 0;
          // From 8 bits a kept key pixel becomes grey with alpha 0; from the other depths it keeps
          // its colour and only loses its alpha.
          if (s.bpp == 8) c = {0x7F, 0x7F, 0x7F};
        }
        e.pixels.insert(e.pixels.end(), {c.r, c.g, c.b});
        if (target == 32) e.pixels.push_back(a);
        (void)indexed;
      }
    }
  }
  // The flag depends on the target. At 16 bits only 8-bit sources can set it, at 32 bits it needs
  // the option, and at 8 or 24 bits a key pixel sets it with or without the option.
  if (target == 16) {
    e.has_key = s.bpp == 8 && (keep ? any_key : any_transparent_index);
  } else if (target == 32) {
    e.has_key = keep && any_key;
  } else {
    e.has_key = (s.bpp != 24) && any_key;  // 4->8, 4->24, 8->24, 15->24, 32->24
  }
  return e;
}

// ---------------------------------------------------------------------------
// Fixtures: small pictures with key pixels, a short palette and, for 4 bits,
// an odd width whose padding nibble must not be read.

Source source_of(i16 bpp) {
  Source s;
  s.bpp = bpp;
  size_t n = (size_t)s.w * s.h;
  switch (bpp) {
    case 4:
      // Rows of 3 bytes; the low nibble of each row's last byte is padding (0xF).
      s.pixels = {0x01, 0x23, 0x4F, 0x56, 0x7D, 0x9F, 0xAB, 0xC3, 0xEF};
      // Entry 3 is a key by colour and entry 9 by index; the pixels use both. They also use 12, 13
      // and 14, which lie past the 12 entries.
      s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {255, 0, 255}, {1, 2, 3}, {4, 5, 6},
                   {7, 8, 9},    {11, 12, 13}, {14, 15, 16}, {200, 100, 50}, {33, 66, 99}, {250, 250, 250}};
      s.transparent = 9;  // entries 12 to 15 lie past the palette: black
      break;
    case 8:
      // Index 19 is the last palette entry and 20, 128 and 255 lie past the end. 5 is a key by its
      // colour, 7 by its index.
      s.pixels = {0, 5, 7, 19, 20, 255, 1, 2, 3, 5, 128, 7, 4, 6, 8};
      for (i32 i = 0; i < 20; i++) s.palette.push_back({(u8)(i * 13), (u8)(255 - i * 7), (u8)(i * 3 + 1)});
      s.palette[5] = {255, 0, 255};
      s.transparent = 7;
      break;
    case 15:
    case 16: {
      // The key occurs twice. The last two values miss it by one step, 0x7C1E in blue and 0x7C3F
      // in green, and must be treated as plain colours.
      const u16 values[] = {0x7C1F, 0x7FFF, 0x0000, 0x1234, 0x03E0, 0x7C00, 0x001F, 0x4210,
                            0x7C1F, 0x2A55, 0x5AA5, 0x0421, 0x7BDE, 0x7C1E, 0x7C3F};
      for (u16 v : values) s.pixels.insert(s.pixels.end(), {(u8)v, (u8)(v >> 8)});
      break;
    }
    case 24:
    case 32:
      for (size_t k = 0; k < n; k++) {
        Rgb c = {(u8)(k * 41 + 7), (u8)(k * 97), (u8)(250 - k * 11)};
        if (k % 4 == 1) c = {255, 0, 255};
        if (k == 6) c = {255, 1, 255};  // near the key, not the key
        s.pixels.insert(s.pixels.end(), {c.r, c.g, c.b});
        // Source alphas vary and begin with 0, so a converter that copied them, or took 0 for
        // clear, would differ from the reference, which uses neither.
        if (bpp == 32) s.pixels.push_back((u8)(k * 17));
      }
      break;
  }
  return s;
}

// Leaves the bitmap as the palette's only holder, so a conversion that drops the palette frees it,
// and one that forgets to is caught by the memory check in TearDown. The position 3, 4 is there to
// be found unchanged.
void make_bitmap(KS_BITMAP *bmp, const Source &s) {
  KS_RECT rect = {3, 4, s.w, s.h};
  ASSERT_EQ(ks_bit_alloc(bmp, &rect, (u8)s.bpp), 1);
  std::memcpy(bmp->pixels, s.pixels.data(), s.pixels.size());
  bmp->transparent = s.transparent;
  if (!s.palette.empty()) {
    std::vector<u8> rgb;
    for (Rgb c : s.palette) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    bmp->palette = ks_test_palette(rgb);
  }
}

struct Converter {
  i16 from;
  i32 target;
};

// The pairs that have a converter. The others are same-depth requests or refusals, which
// MatrixRefusalsAndDoneCells covers.
const Converter kConverters[] = {
    {4, 8},   {4, 24},  {4, 32},  {8, 16},  {8, 24},  {8, 32},  {15, 16}, {15, 24},
    {15, 32}, {16, 24}, {16, 32}, {24, 16}, {24, 32}, {32, 16}, {32, 24},
};

TEST_F(Convert, EveryConverterMatchesTheReferenceWithAndWithoutKeys) {
  for (bool f565 : {true, false}) {
    if (f565)
      ks_test_format_565();
    else
      ks_test_format_555();
    for (const Converter &c : kConverters) {
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::string(f565 ? "5-6-5 " : "5-5-5 ") + std::to_string(c.from) + "->" +
                     std::to_string(c.target) + (keep ? " keyed" : ""));
        Source s = source_of(c.from);
        KS_BITMAP bmp;
        make_bitmap(&bmp, s);
        bmp.flags = KS_BITMAP_DIRTY;  // other bits are kept
        // The low bits carry the wanted depth and one higher bit the option: 32 with keys kept is
        // 0x60.
        u8 option = (u8)(c.target | (keep ? KS_BIT_KEEP_TRANSPARENCY : 0));
        ASSERT_EQ(ks_bit_convert(&bmp, option), 1);
        EXPECT_TRUE(ks_test_boxes().empty());
        // Computed from `s`, since the conversion has already replaced the bitmap's own pixels.
        Expected e = ref_convert(s, c.target, keep);
        // 15 to 16 on a 5-5-5 display keeps the pixels as they are.
        if (c.from == 15 && c.target == 16 && !f565) e.pixels = s.pixels;
        EXPECT_EQ(bmp.bpp, c.target);
        EXPECT_EQ(bmp.w, s.w);
        EXPECT_EQ(bmp.h, s.h);
        EXPECT_EQ(bmp.x, 3);
        EXPECT_EQ(ks_test_pixels(&bmp), e.pixels);
        EXPECT_EQ((bmp.flags & KS_BITMAP_HAS_KEY) != 0, e.has_key);
        EXPECT_TRUE(bmp.flags & KS_BITMAP_DIRTY);
        // Only 4 to 8 bits still needs a palette afterwards; the other results hold colours, so
        // the bitmap must have let go of its palette.
        if (c.from == 4 && c.target == 8) {
          // A 256-entry RGBA copy: the old colours with alpha 255, the rest zero.
          ASSERT_NE(bmp.palette, nullptr);
          EXPECT_EQ(bmp.palette->type, KS_PAL_TYPE_RGBA);
          EXPECT_EQ(bmp.palette->count, 256);
          EXPECT_EQ(bmp.palette->ref_count, 1u);
          EXPECT_EQ(bmp.palette->color_alpha[3].r, 255);
          EXPECT_EQ(bmp.palette->color_alpha[3].a, 255);
          EXPECT_EQ(bmp.palette->color_alpha[11].r, 250);
          // Entry 12 is the first past the 12 given colours and stays zero, alpha included.
          EXPECT_EQ(bmp.palette->color_alpha[12].a, 0);
        } else {
          EXPECT_EQ(bmp.palette, nullptr);
        }
        ks_bit_free(&bmp);
      }
    }
  }
}

TEST_F(Convert, ChainsThroughTheFourToEightPalette) {
  // The 4-to-8 palette has RGBA entries; the next conversion reads them as such.
  Source s = source_of(4);
  KS_BITMAP bmp;
  make_bitmap(&bmp, s);
  // Converting in two steps must match the reference for the direct step from 4 to 24 bits;
  // reading the four-byte entries as three-byte ones would shift the colours.
  ASSERT_EQ(ks_bit_convert(&bmp, 8), 1);
  ASSERT_EQ(ks_bit_convert(&bmp, 24), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), ref_convert(s, 24, false).pixels);
  ks_bit_free(&bmp);
}

TEST_F(Convert, KeyExamples) {
  // An 8-bit picture whose entry 5 is the key colour.
  std::vector<u8> rgb(256 * 3, 0);
  // Entry i starts at byte 3 * i, so these lines set entry 5 to the key colour and entry 1 to 9,
  // 8, 7.
  rgb[15] = 255, rgb[16] = 0, rgb[17] = 255;
  rgb[3] = 9, rgb[4] = 8, rgb[5] = 7;
  struct Case {
    u8 option;
    std::vector<u8> pixels;
    bool has_key;
  } cases[] = {
      {0x60, {9, 8, 7, 255, 0x7F, 0x7F, 0x7F, 0}, true},
      {0x20, {9, 8, 7, 255, 255, 0, 255, 255}, false},
      {0x50, {0x40, 0x08, 0x1F, 0xF8}, true},   // 9, 8, 7 packed (0x0840); then the colour key
      {0x10, {0x40, 0x08, 0x1F, 0xF8}, false},  // 255, 0, 255 packs to the key on 5-6-5; no flag
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    KS_BITMAP bmp;
    ks_test_bitmap(&bmp, 2, 1, 8, {1, 5});
    // No pixel has index 200, so only the colour of entry 5 can make a key here.
    bmp.transparent = 200;
    bmp.palette = ks_test_palette(rgb);
    ASSERT_EQ(ks_bit_convert(&bmp, c.option), 1);
    EXPECT_EQ(ks_test_pixels(&bmp), c.pixels);
    EXPECT_EQ((bmp.flags & KS_BITMAP_HAS_KEY) != 0, c.has_key);
    ks_bit_free(&bmp);
  }
  // With 0x10 the transparent index alone sets the flag.
  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 2, 1, 8, {1, 5});
  // The first pixel has index 1. Its colour, 9, 8, 7, is ordinary, so the flag can come only from
  // the index.
  bmp.transparent = 1;
  bmp.palette = ks_test_palette(rgb);
  ASSERT_EQ(ks_bit_convert(&bmp, 0x10), 1);
  EXPECT_TRUE(bmp.flags & KS_BITMAP_HAS_KEY);
  ks_bit_free(&bmp);

  // 5-5-5 pixels: the key becomes 255, 0, 255 and sets the flag; white is 248.
  ks_test_bitmap(&bmp, 2, 1, 15, {0x1F, 0x7C, 0xFF, 0x7F});
  ASSERT_EQ(ks_bit_convert(&bmp, 24), 1);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{255, 0, 255, 248, 248, 248}));
  EXPECT_TRUE(bmp.flags & KS_BITMAP_HAS_KEY);
  ks_bit_free(&bmp);
  // 0x7FFF to 5-6-5: 248, 248, 248 packed, whose lowest green bit is 0.
  ks_test_bitmap(&bmp, 1, 1, 15, {0xFF, 0x7F});
  ASSERT_EQ(ks_bit_convert(&bmp, 16), 1);
  // 31 << 11 | 62 << 5 | 31 is 0xFFDF, stored low byte first.
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{0xDF, 0xFF}));
  ks_bit_free(&bmp);
}

TEST_F(Convert, EightToThirtyTwoFindsAKeyAtAnyPlace) {
  // The converter takes its pixels in groups; a single key pixel must be
  // seen wherever it falls (first or second of a stored pair, inside a group
  // or in the pixels left over), and a picture without one sets no flag.
  Source s;
  // Leaves 3 pixels over for groups of 4, 8 or 16 and 1 for pairs, so the code for the remainder
  // runs as well.
  s.w = 19;
  s.h = 1;
  s.bpp = 8;
  for (i32 i = 0; i < 20; i++) s.palette.push_back({(u8)(i * 11), (u8)(i * 5), (u8)(200 - i)});
  s.palette[5] = {255, 0, 255};
  // An index the row never uses; entry 5 is then the only possible key.
  s.transparent = 200;
  // The round with -1 places no key and checks that the flag stays off.
  for (i32 place = -1; place < s.w; place++) {
    for (u8 option : {0x20, 0x60}) {
      SCOPED_TRACE("key at " + std::to_string(place) + ", option " + std::to_string(option));
      s.pixels.assign((size_t)s.w, 0);
      // Gives only the indices 1, 2, 3 and 7, none of which is a key.
      for (i32 x = 0; x < s.w; x++) s.pixels[(size_t)x] = (u8)(x % 4 == 1 ? 7 : 1 + x % 3);
      if (place >= 0) s.pixels[(size_t)place] = 5;
      KS_BITMAP bmp;
      make_bitmap(&bmp, s);
      ASSERT_EQ(ks_bit_convert(&bmp, option), 1);
      Expected e = ref_convert(s, 32, option == 0x60);
      EXPECT_EQ(ks_test_pixels(&bmp), e.pixels);
      EXPECT_EQ((bmp.flags & KS_BITMAP_HAS_KEY) != 0, e.has_key);
      // Checks the reference itself: the flag is due just when the option is on and a key was
      // placed.
      EXPECT_EQ(e.has_key, option == 0x60 && place >= 0);
      ks_bit_free(&bmp);
    }
  }
}

TEST_F(Convert, FourBitWidthFiveReadsNoPaddingNibble) {
  KS_BITMAP bmp;
  // Rows of 3 bytes; each row's last low nibble (0xF) would be white if read.
  ks_test_bitmap(&bmp, 5, 2, 4, {0x01, 0x01, 0x0F, 0x10, 0x10, 0x1F});
  bmp.palette = ks_test_palette({0, 0, 0, 100, 100, 100});
  ASSERT_EQ(ks_bit_convert(&bmp, 24), 1);
  std::vector<u8> want;
  // Both rows alternate, the first from 0 and the second from 1. A converter that read the padding
  // nibble would shift every pixel after the first five.
  for (i32 v : {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}) want.insert(want.end(), 3, (u8)(v * 100));
  EXPECT_EQ(ks_test_pixels(&bmp), want);
  ks_bit_free(&bmp);
}

TEST_F(Convert, ShortPaletteReadsBlackPastItsCount) {
  // 8-bit indices far past a 2-entry palette, for every 8-bit converter.
  for (u8 option : {0x10, 0x50, 0x18, 0x20, 0x60}) {
    SCOPED_TRACE(option);
    KS_BITMAP bmp;
    ks_test_bitmap(&bmp, 3, 1, 8, {1, 2, 255});
    // No pixel has index 0, so none is a key and the 32-bit results keep alpha 255 throughout.
    bmp.transparent = 0;
    bmp.palette = ks_test_palette({255, 255, 255, 255, 255, 255});
    ASSERT_EQ(ks_bit_convert(&bmp, option), 1);
    std::vector<u8> px = ks_test_pixels(&bmp);
    // The picture is one row of 3 pixels, so this is the size of one pixel. The check starts at
    // the second, as index 1 is still inside the palette and white.
    size_t bytes = px.size() / 3;
    for (size_t k = bytes; k < px.size(); k++) EXPECT_EQ(px[k], (bmp.bpp == 32 && k % 4 == 3) ? 255 : 0) << k;
    ks_bit_free(&bmp);
  }
}

TEST_F(Convert, VirtualScreenUsesTheScreenPalette) {
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ks_dsp_screen_palette->color[3] = {1, 2, 3};
  KS_RECT rect = {0, 0, 2, 1};
  // The converter recognises the virtual screen by the record itself, so the global has to be used
  // and not a copy. It has no palette of its own and borrows the screen's.
  ASSERT_EQ(ks_bit_alloc(&ks_dsp_virtual_screen, &rect, 8), 1);
  ks_dsp_virtual_screen.pixels[0] = 3;
  ASSERT_EQ(ks_bit_convert(&ks_dsp_virtual_screen, 24), 1);
  EXPECT_EQ(ks_test_pixels(&ks_dsp_virtual_screen), (std::vector<u8>{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(ks_dsp_screen_palette->ref_count, 1u);  // not the screen's to release
  // Must be freed here: the display reset in TearDown overwrites the record with zeros and would
  // lose the buffer.
  ks_bit_free(&ks_dsp_virtual_screen);
  // Another 8-bit bitmap without palette is refused.
  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 2, 1, 8);
  EXPECT_EQ(ks_bit_convert(&bmp, 24), 0);
  EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{"Can't convert from 8 bpp without a palette"});
  ks_bit_free(&bmp);
}

// ---------------------------------------------------------------------------
// Refusals, "done" and the texture handle.

std::vector<uintptr_t> freed;
// Records the handle as it stands when the slot is called; the tests clear the list before they
// convert.
i32 free_spy(KS_BITMAP *bmp) {
  freed.push_back(bmp->texture);
  return 1;
}

TEST_F(Convert, MatrixRefusalsAndDoneCells) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_free = free_spy;
  ks_dsp_3d_interface_set(&table);
  struct Case {
    i16 bpp;
    bool palette;
    u8 option;
    // 1 also covers requests with nothing to do. The first four rows already have the wanted
    // depth, with or without the option bit 0x40 (0x50 is 16, 0x48 is 8).
    i32 result;
    const char *message;  // nullptr: none
    // In this table a refusal releases the texture too, although the pixels stay as they were, so
    // a caller must not count on the handle after a failed call. It survives only in the first
    // four rows.
    bool texture_released;
  } cases[] = {
      {16, false, 0x10, 1, nullptr, false},
      {16, false, 0x50, 1, nullptr, false},
      {24, false, 0x18, 1, nullptr, false},
      {8, true, 0x48, 1, nullptr, false},
      {1, false, 0x08, 0,
       "1->4, 8, 16, 24, 32 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {1, false, 0x20, 0,
       "1->4, 8, 16, 24, 32 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {1, false, 0x02, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {4, false, 0x08, 0, "Can't convert from 4 bpp without a palette", true},
      {4, false, 0x10, 0, "Can't convert from 4 bpp without a palette", true},
      {4, true, 0x10, 0, "4->16 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {4, true, 0x02, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {4, true, 0x05, 1, nullptr, true},  // read as "to 4": done
      {8, false, 0x20, 0, "Can't convert from 8 bpp without a palette", true},
      {8, true, 0x04, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {8, true, 0x30, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {15, false, 0x08, 0, "15->8 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {16, false, 0x08, 0, "15->8 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {15, false, 0x04, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {16, false, 0x04, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {24, false, 0x08, 0, "24->8 BPP conversion parameter in function ks_bit_convert isn't supported yet.", true},
      {24, false, 0x04, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {32, false, 0x08, 0, "32 -> 8 BPP conversion parameter in function ks_bit_convert isn't supported yet.",
       true},
      {32, false, 0x04, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {32, false, 0x30, 0, "Invalid BPP conversion parameter in function ks_bit_convert.", true},
      {12, false, 0x20, 0, "Invalid conversion from 12 to 32 BPP in function ks_bit_convert.", true},
      {12, false, 0x55, 0, "Invalid conversion from 12 to 21 BPP in function ks_bit_convert.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " option " + std::to_string(c.option));
    ks_test_boxes_clear();
    freed.clear();
    KS_BITMAP bmp;
    // Depths 1 and 12 have no allocation of their own: a record over 8-bit pixels.
    ks_test_bitmap(&bmp, 4, 2, (c.bpp == 1 || c.bpp == 12) ? 8 : (u8)c.bpp, {1, 2, 3, 4});
    bmp.bpp = c.bpp;
    if (c.palette) bmp.palette = ks_test_palette({1, 2, 3, 4, 5, 6});
    bmp.texture = 77;
    // Holds the pointers and depth from before the call; since no row of the table converts
    // anything, they must all come back the same.
    KS_BITMAP before = bmp;
    std::vector<u8> pixels_before = ks_test_pixels(&bmp);
    EXPECT_EQ(ks_bit_convert(&bmp, c.option), c.result);
    if (c.message) {
      EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
    }
    EXPECT_EQ(bmp.texture, c.texture_released ? 0u : 77u);
    EXPECT_EQ(freed, c.texture_released ? std::vector<uintptr_t>{77} : std::vector<uintptr_t>{});
    EXPECT_EQ(bmp.pixels, before.pixels);
    EXPECT_EQ(bmp.bpp, before.bpp);
    EXPECT_EQ(bmp.palette, before.palette);
    EXPECT_EQ(ks_test_pixels(&bmp), pixels_before);
    // For a source depth outside the matrix the message is also left in the error detail text. The
    // depth shown there has the option bit removed: 0x55 is 85, less 64 gives 21.
    if (c.bpp == 12 && c.message) {
      EXPECT_STREQ(ks_error_detail_text, c.message);
    }
    bmp.bpp = 8;
    ks_bit_free(&bmp);
  }
  EXPECT_EQ(ks_bit_convert(nullptr, 32), 0);
}

TEST_F(Convert, SixteenToThirtyTwoReleasesTheTextureFirst) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_free = free_spy;
  ks_dsp_3d_interface_set(&table);
  freed.clear();
  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 2, 2, 16);
  bmp.texture = 12345;
  // The refusal table does not show a successful conversion, so this one does: the old texture no
  // longer matches the new pixels and is let go once.
  ASSERT_EQ(ks_bit_convert(&bmp, 0x20), 1);
  EXPECT_EQ(freed, std::vector<uintptr_t>{12345});
  EXPECT_EQ(bmp.texture, 0u);
  ks_bit_free(&bmp);
}

// With nothing to convert, the call only records the new depth. There is no ks_bit_free at the end
// because the record owns no buffer; 1 is a marker and must be neither read nor freed.
TEST_F(Convert, ARecordWithoutPixelsChangesDepthOnly) {
  KS_BITMAP bmp = {};
  bmp.w = 4;
  bmp.h = 4;
  bmp.bpp = 24;
  ASSERT_EQ(ks_bit_convert(&bmp, 32), 1);
  EXPECT_EQ(bmp.bpp, 32);
  EXPECT_EQ(bmp.pixels, nullptr);
  bmp.pixels = (u8 *)1;  // pixels moved into a tiled texture
  ASSERT_EQ(ks_bit_convert(&bmp, 16), 1);
  EXPECT_EQ(bmp.pixels, (u8 *)1);
  EXPECT_EQ(bmp.bpp, 16);
}

TEST_F(Convert, NamesTheNewBuffer) {
  track_memory_names();
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  ks_dsp_params = &params;
  struct Case {
    i16 from;
    u8 option;
    // Names the converter, not the call: 16-bit sources carry the name of the 15-bit one, and the
    // option bit leaves the name unchanged, as with 0x50.
    const char *name;
  } cases[] = {
      {4, 8, "Bitmap 4->8 BPP Conversion"},     {4, 24, "Bitmap 4->24 BPP Conversion"},
      {4, 32, "Bitmap 4->32 BPP Conversion"},   {8, 16, "Bitmap 8->16 BPP Conversion"},
      {8, 0x50, "Bitmap 8->16 BPP Conversion"}, {8, 24, "Bitmap 8->24 BPP Conversion"},
      {8, 32, "Bitmap 8->32 BPP Conversion"},   {15, 16, "Bitmap 15->16 BPP Conversion"},
      {15, 24, "Bitmap 15->24 BPP Conversion"}, {16, 32, "Bitmap 15->32 BPP Conversion"},
      {24, 16, "Bitmap 24->16 BPP Conversion"}, {24, 32, "Bitmap 24->32 BPP Conversion"},
      {32, 16, "Bitmap 32->16 BPP Conversion"}, {32, 24, "Bitmap 32->24 BPP Conversion"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KS_BITMAP bmp;
    make_bitmap(&bmp, source_of(c.from));
    ASSERT_EQ(ks_bit_convert(&bmp, c.option), 1);
    EXPECT_STREQ(ks_mem_name_get(bmp.pixels), c.name);
    ks_bit_free(&bmp);
  }
  // With no display parameters set, the call that passes a file and line still names the buffer
  // after them.
  ks_dsp_params = nullptr;
  KS_BITMAP bmp;
  make_bitmap(&bmp, source_of(24));
  ASSERT_EQ(ks_bit_convert_dbg("conv.cpp", 99, &bmp, 32), 1);
  EXPECT_STREQ(ks_mem_name_get(bmp.pixels), "ks_bit_convert () from conv.cpp, line 99\n");
  ks_bit_free(&bmp);
}

TEST_F(Convert, ABufferThatCannotBeHadKeepsTheOldPicture) {
  // The memory manager's heap refuses requests this large outright.
  track_memory_names();
  // 0xC0000000 is just above the smallest request below, 32767 * 32767 * 3 = 3221028867 bytes for
  // a 24-bit target. If the heap can grant this much, the failure cannot be provoked and the test
  // is skipped.
  void *probe = ks_mem_malloc(0xC0000000u);
  if (probe) {
    ks_mem_free(probe);
    GTEST_SKIP() << "the heap granted 3 GB; no allocation failure to provoke";
  }
  struct Case {
    u8 bpp;
    u8 option;
  } cases[] = {{24, 32}, {8, 24}, {32, 24}, {15, 0x60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + "->" + std::to_string(c.option));
    ks_test_boxes_clear();
    // A record claiming the largest size over a small buffer: only the
    // allocation is reached, never the pixels.
    KS_BITMAP bmp;
    ks_test_bitmap(&bmp, 4, 4, c.bpp);
    if (c.bpp == 8) bmp.palette = ks_test_palette({1, 2, 3});
    bmp.w = bmp.h = 32767;
    KS_BITMAP before = bmp;
    EXPECT_EQ(ks_bit_convert(&bmp, c.option), 0);
    // The memory manager reports its own failure first (its report switch is on).
    ASSERT_FALSE(ks_test_boxes().empty());
    EXPECT_EQ(ks_test_boxes().back().text, "Not enough memory to allocate the bitmap conversion buffer.");
    EXPECT_EQ(bmp.pixels, before.pixels);
    EXPECT_EQ(bmp.bpp, before.bpp);
    // The palette and old pixels may be released only once the new buffer is there; otherwise a
    // failed call would leave the caller with a broken picture.
    EXPECT_EQ(bmp.palette, before.palette);
    EXPECT_EQ(bmp.flags, before.flags);
    // Puts back the size that matches the real buffer before the record is released.
    bmp.w = bmp.h = 4;
    ks_bit_free(&bmp);
  }
}

}  // namespace
