// Test support for bitmaps: a started engine with a clean display state,
// bitmaps made from given pixel bytes, the two 16-bit pixel formats and the
// message boxes shown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "support_engine.h"

// Puts the display state these modules read back to its start values: video
// off, 8-bit virtual screen, no screen palette (it is freed), no hooks, the
// default 3D slots, zero colour tables, 5-6-5 pixel format, translucency 0.
void ks_test_display_reset();

// The display's 16-bit format and colour key for a 5-6-5 or a 5-5-5 surface.
void ks_test_format_565();
void ks_test_format_555();

// A bitmap of the given depth and size whose pixel buffer starts with the given
// bytes (the rest stays zero). Fails the test when the allocation fails.
void ks_test_bitmap(KS_BITMAP *bmp, i16 w, i16 h, u8 bpp, const std::vector<u8> &bytes = {});
// The pixel buffer's bytes (size from the depth and the record's size).
std::vector<u8> ks_test_pixels(const KS_BITMAP *bmp);
size_t ks_test_pixel_bytes(const KS_BITMAP *bmp);

// An RGB palette of the given colours (r, g, b per entry), ref_count 1.
KS_PALETTE *ks_test_palette(const std::vector<u8> &rgb);

// The texts of the boxes shown since the last ks_test_boxes_clear.
std::vector<std::string> ks_test_box_texts();

// Starts the foundation with a clean display state and a capturing message
// box; at the end frees the screen palette and the grey cache and checks that
// everything the test allocated from the memory manager was given back.
class KsBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Restarts the foundation with the memory manager's tracking on, so that
  // memory names are kept and can be read back.
  void track_memory_names();
  i32 used_at_start = 0;
};
