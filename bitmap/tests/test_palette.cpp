// Palettes: allocation with a reference count, release, the grey cache, the
// palette loader, the screen palette, fades and ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "support_bitmap.h"

namespace {

// Drives the palette functions through their public calls and checks the resulting entries byte by
// byte, along with reference counts, recorded message boxes and the shared display state. Most
// tests build small palettes with known values, call one function, compare the whole table and
// then free what they made. The screen, translucency and debug-name tests also set library globals
// such as ks_dsp_virtual_bpp, ks_dsp_palette_hook and ks_dsp_params, so within a test the order of
// assignments and calls decides which path runs.
class Palette : public KsBitmapTest {};

// Flattens the colour table into r, g, b bytes so a whole palette compares in one expectation. It
// relies on entries being three bytes with no padding, and on p being of the RGB type.
std::vector<u8> rgb_bytes(const KS_PALETTE *p) {
  return std::vector<u8>((const u8 *)p->color, (const u8 *)p->color + 3 * p->count);
}
// Counterpart for RGBA palettes, at four bytes per entry. The caller picks the helper that matches
// p->type, because neither one checks it.
std::vector<u8> rgba_bytes(const KS_PALETTE *p) {
  return std::vector<u8>((const u8 *)p->color_alpha, (const u8 *)p->color_alpha + 4 * p->count);
}

// Options of 0 select RGBA, while KS_PAL_RGB selects three-byte entries. Without a source or the
// grey option every byte is zero, alpha included, so a fresh RGBA palette is fully transparent
// black.
TEST_F(Palette, AllocWithoutSourceIsBlackWithAlphaZero) {
  KS_PALETTE *rgb = ks_pal_alloc(nullptr, 4, KS_PAL_RGB);
  KS_PALETTE *rgba = ks_pal_alloc(nullptr, 4, 0);
  ASSERT_NE(rgb, nullptr);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgb->type, KS_PAL_TYPE_RGB);
  EXPECT_EQ(rgba->type, KS_PAL_TYPE_RGBA);
  EXPECT_EQ(rgb->count, 4);
  EXPECT_EQ(rgb->ref_count, 1u);
  EXPECT_EQ(rgba->ref_count, 1u);
  EXPECT_EQ(rgb_bytes(rgb), std::vector<u8>(12, 0));
  EXPECT_EQ(rgba_bytes(rgba), std::vector<u8>(16, 0));
  ks_pal_free(rgb);
  ks_pal_free(rgba);
}

// The expected ramps fit an integer step of 256 / (count - 1), stored in a byte. Count 16 gives
// 256 / 15 = 17, and entry 15 reaches 255. Count 3 gives a step of 128, so entry 2 is 256 and
// wraps to 0.
TEST_F(Palette, GreyRampSteps) {
  struct Case {
    i32 count;
    u8 options;
    std::vector<u8> values;
  } cases[] = {
      {16, KS_PAL_RGB | KS_PAL_GRAYSCALE,
       {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
      {2, KS_PAL_RGB | KS_PAL_GRAYSCALE, {0, 0}},  // 256 keeps its low byte
      {4, KS_PAL_GRAYSCALE, {0, 85, 170, 255}},     // RGBA: alpha 255
      {3, KS_PAL_RGB | KS_PAL_GRAYSCALE, {0, 128, 0}},
      {1, KS_PAL_RGB | KS_PAL_GRAYSCALE, {0}},      // no ramp to step: black, no division
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    KS_PALETTE *p = ks_pal_alloc(nullptr, c.count, c.options);
    ASSERT_NE(p, nullptr);
    for (i32 i = 0; i < c.count; i++) {
      if (p->type == KS_PAL_TYPE_RGB) {
        EXPECT_EQ(p->color[i].r, c.values[i]);
        EXPECT_EQ(p->color[i].g, c.values[i]);
        EXPECT_EQ(p->color[i].b, c.values[i]);
      } else {
        EXPECT_EQ(p->color_alpha[i].r, c.values[i]);
        EXPECT_EQ(p->color_alpha[i].b, c.values[i]);
        EXPECT_EQ(p->color_alpha[i].a, 255);
      }
    }
    ks_pal_free(p);
  }
  // At 256 entries the step is 256 / 255 = 1, so each entry equals its own index. This is the
  // identity ramp.
  KS_PALETTE *ramp = ks_pal_alloc(nullptr, 256, KS_PAL_RGB | KS_PAL_GRAYSCALE);
  for (i32 i = 0; i < 256; i++) ASSERT_EQ(ramp->color[i].g, i);
  ks_pal_free(ramp);
}

TEST_F(Palette, AllocFromSourceConvertsEntryTypeAndPadsWithZero) {
  KS_PALETTE *src_rgb = ks_test_palette({10, 20, 30, 40, 50, 60});
  // The RGBA source carries alphas 4 and 8, neither 0 nor 255, so a copied alpha can be told apart
  // from a padded or a default one.
  KS_PALETTE *src_rgba = ks_pal_alloc(nullptr, 2, 0);
  src_rgba->color_alpha[0] = {1, 2, 3, 4};
  src_rgba->color_alpha[1] = {5, 6, 7, 8};

  KS_PALETTE *a = ks_pal_alloc(src_rgb, 3, KS_PAL_RGB);
  EXPECT_EQ(rgb_bytes(a), (std::vector<u8>{10, 20, 30, 40, 50, 60, 0, 0, 0}));
  // Entries converted from RGB become opaque with alpha 255, but the padding entry past the source
  // stays zero in all four bytes, alpha included.
  KS_PALETTE *b = ks_pal_alloc(src_rgb, 3, 0);
  EXPECT_EQ(rgba_bytes(b), (std::vector<u8>{10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0}));
  KS_PALETTE *c = ks_pal_alloc(src_rgba, 2, 0);
  EXPECT_EQ(rgba_bytes(c), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
  KS_PALETTE *d = ks_pal_alloc(src_rgba, 1, KS_PAL_RGB);  // shorter than the source
  EXPECT_EQ(rgb_bytes(d), (std::vector<u8>{1, 2, 3}));
  // A source wins over the grey option.
  KS_PALETTE *e = ks_pal_alloc(src_rgb, 2, KS_PAL_RGB | KS_PAL_GRAYSCALE);
  EXPECT_EQ(rgb_bytes(e), (std::vector<u8>{10, 20, 30, 40, 50, 60}));
  for (KS_PALETTE *p : {src_rgb, src_rgba, a, b, c, d, e}) ks_pal_free(p);
}

// Zero and negative counts yield null, and so does 32768, one more than a signed 16-bit value can
// hold. Both entry types are tried, since their table sizes differ.
TEST_F(Palette, AllocRefusesCountsThatFitNoTable) {
  for (i32 count : {0, -1, -256, 32768, 1 << 30}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ks_pal_alloc(nullptr, count, KS_PAL_RGB), nullptr);
    EXPECT_EQ(ks_pal_alloc(nullptr, count, 0), nullptr);
  }
}

TEST_F(Palette, FreeCountsReferencesDown) {
  KS_PALETTE *p = ks_pal_alloc(nullptr, 8, KS_PAL_RGB);
  // Setting the count by hand stands in for three owners. The record may be read after the first
  // two frees because a reference still remains; after the third it must not be touched.
  p->ref_count = 3;
  ks_pal_free(p);
  EXPECT_EQ(p->ref_count, 2u);
  ks_pal_free(p);
  EXPECT_EQ(p->ref_count, 1u);
  ks_pal_free(p);  // the last one frees both blocks (the teardown checks)

  KS_PALETTE *zero = ks_pal_alloc(nullptr, 8, 0);
  zero->ref_count = 0;  // a count of 0 frees as well
  ks_pal_free(zero);
  ks_pal_free(nullptr);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(Palette, FreeOfAnUnknownTypeSaysSoAndFreesTheRecordAlone) {
  KS_PALETTE *p = ks_pal_alloc(nullptr, 8, KS_PAL_RGB);
  // The colour pointer has to be saved before the free, since the record holding it is gone
  // afterwards and the block could no longer be released.
  KS_PALETTE_RGB *colors = p->color;
  p->type = 7;
  ks_pal_free(p);
  EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{"Wrong palette type"});
  ks_mem_free(colors);  // left behind, as the record no longer says what it is
}

TEST_F(Palette, DebugAllocNamesRecordAndColours) {
  track_memory_names();
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  // The global now points at a local variable, so it must be cleared before this test returns.
  // With debug_names set, the plain allocator names both of its blocks itself.
  ks_dsp_params = &params;
  KS_PALETTE *plain = ks_pal_alloc(nullptr, 4, KS_PAL_RGB);
  EXPECT_STREQ(ks_mem_name_get(plain), "KS_DSP pal_alloc mypalette buffer");
  EXPECT_STREQ(ks_mem_name_get(plain->color), "KS_DSP pal_alloc mypalette->color buffer");
  KS_PALETTE *alpha = ks_pal_alloc(nullptr, 4, 0);
  EXPECT_STREQ(ks_mem_name_get(alpha->color_alpha), "KS_DSP pal_alloc mypalette->color_alpha buffer");
  ks_dsp_params = nullptr;
  // With ks_dsp_params null, the _dbg variant still names its blocks, using the caller's file and
  // the type of each block.
  KS_PALETTE *rgb = ks_pal_alloc_dbg("pal.cpp", 7, nullptr, 4, KS_PAL_RGB);
  KS_PALETTE *rgba = ks_pal_alloc_dbg("pal.cpp", 8, nullptr, 4, 0);
  EXPECT_NE(std::string(ks_mem_name_get(rgb)).find("ks_pal_alloc (KS_PALETTE *)"), std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgb->color)).find("ks_pal_alloc (KS_PALETTE_RGB *)"), std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgba->color_alpha)).find("ks_pal_alloc (KS_PALETTE_RGBA *)"),
            std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgba)).find("pal.cpp"), std::string::npos);
  for (KS_PALETTE *p : {plain, alpha, rgb, rgba}) ks_pal_free(p);
}

// The cache holds one reference of its own on each ramp, and every get adds another for the
// caller. Callers therefore release with ks_pal_free as usual, and the ramp outlives them.
TEST_F(Palette, GreyCacheSharesOneRampPerSize) {
  KS_PALETTE *a = ks_pal_grayscale_get(256);
  KS_PALETTE *b = ks_pal_grayscale_get(256);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ref_count, 3u);  // the cache's and two callers'
  EXPECT_EQ(a->type, KS_PAL_TYPE_RGB);
  EXPECT_EQ(a->color[200].r, 200);
  KS_PALETTE *c = ks_pal_grayscale_get(16);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->ref_count, 2u);
  EXPECT_EQ(c->color[1].g, 17);
  EXPECT_EQ(ks_list_count(ks_pal_grayscale_list), 2);
  ks_pal_free(a);
  ks_pal_free(b);
  EXPECT_EQ(a->ref_count, 1u);  // the cache keeps its own
  EXPECT_EQ(ks_pal_grayscale_get(256), a);
  // Free-all releases every remaining reference, the caller's included.
  ks_pal_grayscale_free_all();
  EXPECT_EQ(ks_list_count(ks_pal_grayscale_list), 0);
  // Free-all empties the list but leaves the list object in place, so it is destroyed separately.
  // The pointer is then cleared so that nothing later reaches the destroyed list.
  ks_list_destroy(ks_pal_grayscale_list);
  ks_pal_grayscale_list = nullptr;
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(Palette, LoadReadsTheLast768BytesOfTheFile) {
  std::string dir = ks_test_temp_dir("pal_load");
  std::string body(1000, '\x11');
  std::string tail;
  // The cast keeps the low byte, so the pattern wraps: i = 52 gives 260, stored as 4. It differs
  // from the constant 0x11 filler, so reading from any offset other than 1000 would show.
  for (i32 i = 0; i < 768; i++) tail.push_back((char)(i * 5));
  ks_test_write_file(dir + "/picture.pcx", body + tail);
  KS_PALETTE *p = ks_pal_load(ks_test_win_path(dir + "/picture.pcx").c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 256);
  EXPECT_EQ(p->type, KS_PAL_TYPE_RGB);
  EXPECT_EQ(p->ref_count, 1u);
  EXPECT_EQ(rgb_bytes(p), std::vector<u8>(tail.begin(), tail.end()));
  ks_pal_free(p);

  // A file shorter than a palette: what it holds, the rest black.
  ks_test_write_file(dir + "/short.pal", std::string("\x01\x02\x03\x04", 4));
  p = ks_pal_load(ks_test_win_path(dir + "/short.pal").c_str());
  ASSERT_NE(p, nullptr);
  // Four bytes fill entry 0 with 1, 2, 3 and just the red of entry 1 with 4. The count stays at
  // 256 and loading still succeeds.
  std::vector<u8> want(768, 0);
  want[0] = 1, want[1] = 2, want[2] = 3, want[3] = 4;
  EXPECT_EQ(rgb_bytes(p), want);
  ks_pal_free(p);

  // A missing file and a null name both return null quietly; the check below confirms that no
  // message box was raised.
  EXPECT_EQ(ks_pal_load(ks_test_win_path(dir + "/missing.pcx").c_str()), nullptr);
  EXPECT_EQ(ks_pal_load(nullptr), nullptr);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(Palette, LoadNamesThePaletteWhenAsked) {
  track_memory_names();
  std::string dir = ks_test_temp_dir("pal_name");
  ks_test_write_file(dir + "/a.pcx", std::string(800, '\x01'));
  // The converted path is kept because the block's name is expected to contain exactly the string
  // passed to the loader.
  std::string name = ks_test_win_path(dir + "/a.pcx");
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  ks_dsp_params = &params;
  KS_PALETTE *p = ks_pal_load(name.c_str());
  ASSERT_NE(p, nullptr);
  // The memory manager may add the block's earlier name after this one.
  EXPECT_EQ(std::string(ks_mem_name_get(p)).rfind("(ks_pal_load (" + name + ")", 0), 0u) << ks_mem_name_get(p);
  ks_dsp_params = nullptr;
  // The _dbg loader records both the picture's path and the calling source file, even with
  // debug_names no longer in effect.
  KS_PALETTE *q = ks_pal_load_dbg("loader.cpp", 12, name.c_str());
  std::string dbg = ks_mem_name_get(q);
  EXPECT_NE(dbg.find(name), std::string::npos) << dbg;
  EXPECT_NE(dbg.find("loader.cpp"), std::string::npos) << dbg;
  ks_pal_free(p);
  ks_pal_free(q);
}

// ---------------------------------------------------------------------------
// The screen palette

struct HookLog {
  std::vector<std::string> calls;
} hook_log;
void hook_set(KS_PALETTE *p) { hook_log.calls.push_back("set " + std::to_string(p->count)); }
void hook_entry(u32 i, u8 r, u8 g, u8 b) {
  hook_log.calls.push_back("entry " + std::to_string(i) + " " + std::to_string(r) + "," + std::to_string(g) + "," +
                           std::to_string(b));
}

TEST_F(Palette, ScreenEntryGoesToTheHookAtEightBitsAndToTheTablesOtherwise) {
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ks_dsp_palette_hook = {hook_set, hook_entry};
  hook_log.calls.clear();

  // At this depth the entry goes to the hook and to the stored screen palette, while the colour
  // tables stay untouched, as the zero in table32 shows.
  ks_pal_screen_entry_set(4, 10, 20, 30);
  EXPECT_EQ(hook_log.calls, std::vector<std::string>{"entry 4 10,20,30"});
  EXPECT_EQ(ks_dsp_screen_palette->color[4].g, 20);
  EXPECT_EQ(ks_dsp_color_tables.table32[4], 0u);

  hook_log.calls.clear();
  // Above 8 bits the three tables are written together, whatever the actual depth. For 255, 0, 255
  // the 16-bit value is 31 << 11 | 31 = 0xF81F. The stored palette is updated in both modes.
  ks_dsp_virtual_bpp = 16;
  ks_pal_screen_entry_set(5, 255, 0, 255);
  EXPECT_TRUE(hook_log.calls.empty());
  EXPECT_EQ(ks_dsp_color_tables.table32[5], 0xFF00FFu);
  EXPECT_EQ(ks_dsp_color_tables.table24[5], 0xFF00FFu);
  EXPECT_EQ(ks_dsp_color_tables.table16[5], 0xF81F);  // 5-6-5
  EXPECT_EQ(ks_dsp_screen_palette->color[5].r, 255);

  // Index 256 and above is ignored everywhere.
  ks_pal_screen_entry_set(256, 1, 1, 1);
  // Going back to 8 bits repeats the out-of-range check on the hook path, since the call before it
  // ran on the table path.
  ks_dsp_virtual_bpp = 8;
  ks_pal_screen_entry_set(300, 1, 1, 1);
  EXPECT_TRUE(hook_log.calls.empty());

  // An RGBA screen palette takes the translucency as alpha.
  ks_test_display_reset();
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, 0);
  ks_bit_translucency = 50;
  ks_pal_screen_entry_set(9, 1, 2, 3);
  EXPECT_EQ(ks_dsp_screen_palette->color_alpha[9].a, 127);  // 50 x 255 / 100, truncated
  EXPECT_EQ(ks_dsp_screen_palette->color_alpha[9].b, 3);
}

TEST_F(Palette, ScreenSetCopiesAllEntriesAndMarksTheChange) {
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  // Filling the screen palette with 9s first makes the blackening of entries 2 to 255 visible; on
  // a fresh black palette it would pass unnoticed.
  for (i32 i = 0; i < 256; i++) ks_dsp_screen_palette->color[i] = {9, 9, 9};
  ks_dsp_palette_hook = {hook_set, hook_entry};
  hook_log.calls.clear();
  KS_PALETTE *p = ks_test_palette({1, 2, 3, 4, 5, 6});
  ks_pal_screen_set(p);
  EXPECT_EQ(hook_log.calls, std::vector<std::string>{"set 2"});
  EXPECT_EQ(ks_dsp_palette_changed, 1);
  EXPECT_EQ(ks_dsp_screen_palette->color[1].b, 6);
  EXPECT_EQ(ks_dsp_screen_palette->color[2].r, 0);  // past the source: the range's black
  EXPECT_EQ(ks_dsp_screen_palette->color[255].g, 0);

  hook_log.calls.clear();
  // The flag is set by the library and not cleared by it here, so it is reset by hand to show that
  // the next call sets it again.
  ks_dsp_palette_changed = 0;
  ks_dsp_virtual_bpp = 32;
  ks_pal_screen_set(p);
  EXPECT_TRUE(hook_log.calls.empty());
  // The second source entry 4, 5, 6 packs to 0x040506, with red in the high byte and blue in the
  // low one.
  EXPECT_EQ(ks_dsp_color_tables.table32[1], 0x040506u);
  EXPECT_EQ(ks_dsp_color_tables.table24[0], 0x010203u);
  EXPECT_EQ(ks_dsp_color_tables.table16[255], 0);
  EXPECT_EQ(ks_dsp_palette_changed, 1);

  ks_dsp_palette_changed = 0;
  // A null palette is ignored before the change flag is raised.
  ks_pal_screen_set(nullptr);
  EXPECT_EQ(ks_dsp_palette_changed, 0);
  ks_pal_free(p);
}

// ---------------------------------------------------------------------------
// Fades

TEST_F(Palette, FadesStepTowardsTheTargetWithoutPassingIt) {
  KS_PALETTE *p = ks_test_palette({10, 200, 30, 0, 0, 0, 5, 5, 5});
  u8 black[3] = {0, 0, 0};
  // Arguments are the first entry, the number of entries, the target and the step per channel. The
  // result counts entries that changed, not channels: 10, 200, 30 becomes 0, 184, 14 and counts as
  // 1. The 10 stops at 0 instead of going below it.
  EXPECT_EQ(ks_pal_fade_to_color(p, 0, 1, black, 16), 1);
  EXPECT_EQ(rgb_bytes(p), (std::vector<u8>{0, 184, 14, 0, 0, 0, 5, 5, 5}));
  EXPECT_EQ(ks_pal_fade_to_color(p, 1, 1, black, 16), 0);  // already there
  EXPECT_EQ(ks_pal_fade_to_color(p, 0, 3, black, 16), 2);
  EXPECT_EQ(rgb_bytes(p), (std::vector<u8>{0, 168, 0, 0, 0, 0, 0, 0, 0}));
  // Upwards, capped at the target; repeated until nothing differs.
  u8 white[3] = {250, 250, 250};
  // Channels at 0 go 100, 200, 250, so three calls change something and the fourth returns 0. That
  // zero is what ends a fade loop.
  i32 calls = 0;
  while (ks_pal_fade_to_color(p, 0, 3, white, 100) > 0) calls++;
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(rgb_bytes(p), std::vector<u8>(9, 250));
  EXPECT_EQ(ks_pal_fade_to_color(p, 0, 0, white, 1), 0);
  EXPECT_EQ(ks_pal_fade_to_color(nullptr, 0, 3, white, 1), 0);
  EXPECT_EQ(ks_pal_fade_to_color(p, 0, 3, nullptr, 1), 0);

  KS_PALETTE *target = ks_test_palette({250, 0, 255, 1, 2, 3, 250, 250, 250});
  // Each entry moves towards its own target entry, in both directions at once: 250 falls to 50
  // while blue rises from 250 to 255 without wrapping. The third entry already matches, hence 2.
  EXPECT_EQ(ks_pal_fade_to_palette(p, 0, 3, target, 200), 2);
  EXPECT_EQ(rgb_bytes(p), (std::vector<u8>{250, 50, 255, 50, 50, 50, 250, 250, 250}));
  EXPECT_EQ(ks_pal_fade_to_palette(p, 0, 3, nullptr, 1), 0);
  ks_pal_free(p);
  ks_pal_free(target);
}

TEST_F(Palette, FadesStayInsideThePaletteAndReadRgbaEntriesAsSuch) {
  KS_PALETTE *p = ks_pal_alloc(nullptr, 2, 0);
  // The alphas 7 and 8 must survive the fade. Stepping through the table three bytes at a time
  // would disturb them and shift the second entry.
  p->color_alpha[0] = {100, 100, 100, 7};
  p->color_alpha[1] = {0, 0, 0, 8};
  u8 black[3] = {0, 0, 0};
  // first + count past the two entries: only the two are faded.
  EXPECT_EQ(ks_pal_fade_to_color(p, 0, 200, black, 60), 1);
  EXPECT_EQ(rgba_bytes(p), (std::vector<u8>{40, 40, 40, 7, 0, 0, 0, 8}));
  // A first entry beyond the count leaves nothing to fade, so the result is 0.
  EXPECT_EQ(ks_pal_fade_to_color(p, 5, 10, black, 60), 0);
  ks_pal_free(p);
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(Palette, RangeFillWritesTheEntriesInsideThePalette) {
  // A range holds its first and last entry, both inclusive, then r, g, b and a. A last entry past
  // the palette is cut to the end, but a negative first refuses the whole range instead of being
  // raised to 0. Refused cases use from 1, to 0, which matches no index.
  struct Case {
    const char *name;
    KS_PAL_RANGE range;
    i32 from, to;  // entries written, inclusive (none when from > to)
  } cases[] = {
      {"past the end", {250, 300, 1, 2, 3, 4}, 250, 255},
      {"inside", {3, 5, 1, 2, 3, 4}, 3, 5},
      {"one entry", {0, 0, 1, 2, 3, 4}, 0, 0},
      {"negative first", {-1, 5, 1, 2, 3, 4}, 1, 0},
      {"last before first", {6, 5, 1, 2, 3, 4}, 1, 0},
      {"first at the count", {256, 260, 1, 2, 3, 4}, 1, 0},
  };
  for (bool alpha : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (alpha ? " RGBA" : " RGB"));
      KS_PALETTE *p = ks_pal_alloc(nullptr, 256, alpha ? 0 : KS_PAL_RGB);
      KS_PAL_RANGE range = c.range;
      ks_pal_range_fill(p, &range);
      std::vector<u8> want;
      // The full table is rebuilt and compared, so a write outside the range fails just as a
      // missing one does.
      for (i32 i = 0; i < 256; i++) {
        bool in = i >= c.from && i <= c.to;
        want.insert(want.end(), {(u8)(in ? 1 : 0), (u8)(in ? 2 : 0), (u8)(in ? 3 : 0)});
        if (alpha) want.push_back((u8)(in ? 4 : 0));
      }
      EXPECT_EQ(alpha ? rgba_bytes(p) : rgb_bytes(p), want);
      ks_pal_free(p);
    }
  }
  KS_PAL_RANGE r = {0, 1, 0, 0, 0, 0};
  // A null palette or a null range makes the call do nothing.
  ks_pal_range_fill(nullptr, &r);
  KS_PALETTE *p = ks_pal_alloc(nullptr, 4, KS_PAL_RGB);
  ks_pal_range_fill(p, nullptr);
  ks_pal_free(p);
}

TEST_F(Palette, RangeCopyConvertsSourceEntriesAndFillsPastThem) {
  // No range: 16 entries copied and 16 to 255 blackened.
  KS_PALETTE *src = ks_pal_alloc(nullptr, 16, KS_PAL_RGB | KS_PAL_GRAYSCALE);
  KS_PALETTE *dst = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  // A non-zero pattern in every byte shows that entries past the source are really overwritten
  // with black.
  std::memset(dst->color, 0x77, 768);
  ks_pal_range_copy(dst, src, nullptr);
  for (i32 i = 0; i < 256; i++) ASSERT_EQ(dst->color[i].r, i < 16 ? i * 17 : 0) << i;

  // RGB into RGBA without a range: the fill alpha is the translucency's.
  KS_PALETTE *dst_a = ks_pal_alloc(nullptr, 20, 0);
  // At 40 the alpha becomes 102 both for copied entries and for the black ones past the source,
  // because RGB entries bring no alpha of their own.
  ks_bit_translucency = 40;
  ks_pal_range_copy(dst_a, src, nullptr);
  EXPECT_EQ(dst_a->color_alpha[1].r, 17);
  EXPECT_EQ(dst_a->color_alpha[1].a, 102);  // 40 x 255 / 100
  EXPECT_EQ(dst_a->color_alpha[18].r, 0);
  EXPECT_EQ(dst_a->color_alpha[18].a, 102);

  // With a range: the range's colour and alpha; RGBA into RGB drops the alpha.
  KS_PAL_RANGE range = {14, 17, 9, 8, 7, 6};
  // Source and destination share the same index, so the range start is not an offset into the
  // source. Entries 14 and 15 come from the ramp (14 x 17 = 238), while 16 and 17 lie past its 16
  // entries and take the fill colour.
  ks_pal_range_copy(dst_a, src, &range);
  EXPECT_EQ(dst_a->color_alpha[14].r, 238);
  EXPECT_EQ(dst_a->color_alpha[14].a, 6);
  EXPECT_EQ(dst_a->color_alpha[16].r, 9);
  EXPECT_EQ(dst_a->color_alpha[17].a, 6);
  EXPECT_EQ(dst_a->color_alpha[18].r, 0);  // outside the range: as it was
  // A distinct entry is planted so that the one-entry copy into the RGB palette can be recognised.
  dst_a->color_alpha[2] = {1, 2, 3, 4};
  KS_PAL_RANGE two = {2, 2, 0, 0, 0, 0};
  ks_pal_range_copy(dst, dst_a, &two);
  EXPECT_EQ(dst->color[2].r, 1);
  EXPECT_EQ(dst->color[2].b, 3);
  EXPECT_EQ(dst->color[3].r, 51);  // outside the range: the earlier copy's grey

  // No source: the fill colour everywhere in the range; a range past the end is cut.
  KS_PAL_RANGE tail = {250, 400, 5, 5, 5, 5};
  ks_pal_range_copy(dst, nullptr, &tail);
  // Entry 249 lies just before the range and keeps the black from the first copy, while 255 is the
  // last entry the cut range can reach.
  EXPECT_EQ(dst->color[249].r, 0);
  EXPECT_EQ(dst->color[255].r, 5);
  // Refused ranges change nothing.
  std::vector<u8> before = rgb_bytes(dst);
  for (KS_PAL_RANGE bad : {KS_PAL_RANGE{-1, 3, 1, 1, 1, 1}, KS_PAL_RANGE{5, 4, 1, 1, 1, 1},
                           KS_PAL_RANGE{256, 256, 1, 1, 1, 1}}) {
    ks_pal_range_copy(dst, src, &bad);
  }
  EXPECT_EQ(rgb_bytes(dst), before);
  // A null destination is accepted and ignored, even with a valid source.
  ks_pal_range_copy(nullptr, src, nullptr);
  for (KS_PALETTE *p : {src, dst, dst_a}) ks_pal_free(p);
}

}  // namespace
