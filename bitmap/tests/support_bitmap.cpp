/*
 * Holds the display's global state steady around a bitmap test and turns bitmaps into plain byte
 * vectors and back. SetUp starts the engine, resets the display and then samples the used memory;
 * TearDown resets again, drops the grey cache and compares with that sample while the engine still
 * runs. The pixel helpers share one size rule, so the bytes written and the bytes read back agree
 * for a depth.
 */
#include "support_bitmap.h"

#include <cstring>

#include "ks_list.h"
#include "ks_mem.h"

void ks_test_format_565() {
  ks_dsp_pixel_format16 = {5, 8, 6, 3, 5, -3};
  // Full red and blue with no green: 31 << 11 | 31 = 0xF81F.
  ks_dsp_color_key16 = 0xF81F;
}

void ks_test_format_555() {
  ks_dsp_pixel_format16 = {5, 7, 5, 2, 5, -3};
  ks_dsp_color_key16 = 0x7C1F;
}

void ks_test_display_reset() {
  ks_dsp_params = nullptr;
  ks_dsp_video_options = nullptr;
  ks_dsp_video_on = 0;
  ks_dsp_3d_on = 0;
  ks_dsp_virtual_screen = {};
  ks_dsp_virtual_bpp = 8;
  ks_dsp_virtual_bytes = 1;
  if (ks_dsp_screen_palette) {
    // Forced to 1 so that a single ks_pal_free releases the palette, however many holders a test
    // left counted.
    ks_dsp_screen_palette->ref_count = 1;
    ks_pal_free(ks_dsp_screen_palette);
  }
  ks_dsp_screen_palette = nullptr;
  ks_dsp_palette_changed = 0;
  ks_dsp_palette_hook = {ks_dsp_palette_set_nop, ks_dsp_palette_entry_nop};
  std::memset(&ks_dsp_color_tables, 0, sizeof(ks_dsp_color_tables));
  ks_test_format_565();
  ks_dsp_3d_interface_set(nullptr);
  ks_bit_translucency = 0;
}

size_t ks_test_pixel_bytes(const KS_BITMAP *bmp) {
  size_t w = (size_t)bmp->w, h = (size_t)bmp->h;
  switch (bmp->bpp) {
    // Rows end on a whole byte: a width of 5 takes 3 bytes.
    case 4: return h * ((w + 1) / 2);
    case 8: return w * h;
    case 15:
    case 16: return 2 * w * h;
    case 24: return 3 * w * h;
    case 32: return 4 * w * h;
    default: return 0;
  }
}

void ks_test_bitmap(KS_BITMAP *bmp, i16 w, i16 h, u8 bpp, const std::vector<u8> &bytes) {
  KS_RECT rect = {0, 0, w, h};
  ASSERT_EQ(ks_bit_alloc(bmp, &rect, bpp), 1);
  size_t size = ks_test_pixel_bytes(bmp);
  ASSERT_LE(bytes.size(), size);
  if (!bytes.empty()) std::memcpy(bmp->pixels, bytes.data(), bytes.size());
}

std::vector<u8> ks_test_pixels(const KS_BITMAP *bmp) {
  if (!bmp->pixels) return {};
  return std::vector<u8>(bmp->pixels, bmp->pixels + ks_test_pixel_bytes(bmp));
}

KS_PALETTE *ks_test_palette(const std::vector<u8> &rgb) {
  KS_PALETTE *palette = ks_pal_alloc(nullptr, (i32)(rgb.size() / 3), KS_PAL_RGB);
  // The division drops an incomplete last colour: 7 bytes give 2 entries and copy 6.
  if (palette) std::memcpy(palette->color, rgb.data(), rgb.size() / 3 * 3);
  return palette;
}

std::vector<std::string> ks_test_box_texts() {
  std::vector<std::string> texts;
  for (const KsTestBox &box : ks_test_boxes()) texts.push_back(box.text);
  return texts;
}

void KsBitmapTest::SetUp() {
  ASSERT_TRUE(ks_test_engine_start());
  ks_test_display_reset();
  ks_test_boxes_clear();
  used_at_start = ks_mem_used_get();
}

void KsBitmapTest::TearDown() {
  ks_test_display_reset();
  if (ks_pal_grayscale_list) {
    // Has to come before the memory check, which would count the cache as left over.
    ks_pal_grayscale_free_all();
    ks_list_destroy(ks_pal_grayscale_list);
    ks_pal_grayscale_list = nullptr;
  }
  EXPECT_EQ(ks_mem_used_get(), used_at_start) << "memory left allocated";
  ks_test_engine_stop();
  ks_test_switches().mem.report = 0;
}

void KsBitmapTest::track_memory_names() {
  // The switch is set while the engine is down, and the baseline is sampled again for the new run.
  ks_test_engine_stop();
  ks_test_switches().mem.report = 1;
  ASSERT_TRUE(ks_test_engine_start());
  used_at_start = ks_mem_used_get();
}
