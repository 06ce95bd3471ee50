// Bitmap records: allocation, release, resize, fill, opaque box, translucency.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_mem.h"
#include "support_bitmap.h"

namespace {

class BitmapAlloc : public KsBitmapTest {};

TEST_F(BitmapAlloc, SizesTheBufferByDepthAndZeroesIt) {
  struct Case {
    i16 w, h;
    u8 bpp;
    i16 stored_bpp;
    u32 bytes;
  } cases[] = {
      {5, 3, 0, 8, 15},    // depth 0 is taken as 8 and stored as 8
      {5, 3, 4, 4, 9},     // rows of (w + 1) / 2 bytes
      {6, 3, 4, 4, 9},
      {5, 3, 8, 8, 15},
      {5, 3, 15, 15, 30},
      {5, 3, 16, 16, 30},
      {5, 3, 24, 24, 45},
      {5, 3, 32, 32, 60},
      {1, 1, 4, 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bpp));
    KS_BITMAP bmp;
    std::memset(&bmp, 0xAB, sizeof(bmp));
    KS_RECT rect = {7, -3, c.w, c.h};
    ASSERT_EQ(ks_bit_alloc(&bmp, &rect, c.bpp), 1);
    EXPECT_EQ(bmp.x, 7);
    EXPECT_EQ(bmp.y, -3);
    EXPECT_EQ(bmp.w, c.w);
    EXPECT_EQ(bmp.h, c.h);
    EXPECT_EQ(bmp.bpp, c.stored_bpp);
    EXPECT_EQ(bmp.flags, 0);
    EXPECT_EQ(bmp.transparent, 0);
    EXPECT_EQ(bmp.texture, 0u);
    EXPECT_EQ(bmp.palette, nullptr);
    KS_RECT zero = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&bmp.box, &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&bmp.box_columns, &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&bmp.box_rows, &zero, sizeof(zero)), 0);
    ASSERT_NE(bmp.pixels, nullptr);
    EXPECT_EQ(ks_mem_block_payload_get(bmp.pixels) >= c.bytes, true);
    EXPECT_EQ(std::vector<u8>(bmp.pixels, bmp.pixels + c.bytes), std::vector<u8>(c.bytes, 0));
    ks_bit_free(&bmp);
  }
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(BitmapAlloc, RefusesWithoutAPictureAndZeroesTheRecord) {
  struct Case {
    KS_RECT rect;
    u8 bpp;
    bool message;
  } cases[] = {
      {{0, 0, 0, 10}, 8, false},
      {{0, 0, 10, 0}, 8, false},
      {{0, 0, -4, 10}, 8, false},
      {{0, 0, -4, -10}, 8, false},  // a positive product of two negative sizes
      {{0, 0, 10, 10}, 12, true},   // a depth the module does not know
      {{0, 0, 10, 10}, 1, true},
      {{0, 0, 10, 10}, 64, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.w) + "x" + std::to_string(c.rect.h) + "x" + std::to_string(c.bpp));
    ks_test_boxes_clear();
    KS_BITMAP bmp;
    std::memset(&bmp, 0xAB, sizeof(bmp));
    KS_RECT rect = c.rect;
    EXPECT_EQ(ks_bit_alloc(&bmp, &rect, c.bpp), 0);
    KS_BITMAP zero = {};
    EXPECT_EQ(std::memcmp(&bmp, &zero, sizeof(bmp)), 0);
    if (c.message) {
      ASSERT_EQ(ks_test_boxes().size(), 1u);
      EXPECT_EQ(ks_test_boxes()[0].text, "Invalid options in parameter of ks_bit_alloc ()");
      EXPECT_EQ(ks_test_boxes()[0].caption, "(null)");
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
    }
  }
}

TEST_F(BitmapAlloc, NullPointersTouchNothing) {
  KS_BITMAP bmp;
  std::memset(&bmp, 0xAB, sizeof(bmp));
  KS_BITMAP before = bmp;
  KS_RECT rect = {0, 0, 4, 4};
  EXPECT_EQ(ks_bit_alloc(&bmp, nullptr, 8), 0);
  EXPECT_EQ(std::memcmp(&bmp, &before, sizeof(bmp)), 0);
  EXPECT_EQ(ks_bit_alloc(nullptr, &rect, 8), 0);
  EXPECT_EQ(ks_bit_alloc_dbg("here.cpp", 3, nullptr, &rect, 8), 0);
  ks_bit_free(nullptr);
}

TEST_F(BitmapAlloc, NamesTheBufferWhenAsked) {
  track_memory_names();
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  ks_dsp_params = &params;
  KS_RECT rect = {0, 0, 20, 10};
  KS_BITMAP plain, debug;
  ASSERT_EQ(ks_bit_alloc(&plain, &rect, 16), 1);
  ASSERT_STREQ(ks_mem_name_get(plain.pixels), "KS_DSP bit_alloc bitmap buffer");
  ASSERT_EQ(ks_bit_alloc_dbg("game.cpp", 42, &debug, &rect, 16), 1);
  std::string name = ks_mem_name_get(debug.pixels);
  EXPECT_NE(name.find("20x10x16"), std::string::npos) << name;
  EXPECT_NE(name.find("game.cpp"), std::string::npos) << name;
  EXPECT_NE(name.find("42"), std::string::npos) << name;
  ks_bit_free(&plain);
  ks_bit_free(&debug);
  ks_dsp_params = nullptr;
}

// Records what the back end's free slot was given.
std::vector<uintptr_t> freed_textures;
i32 texture_free_spy(KS_BITMAP *bmp) {
  freed_textures.push_back(bmp->texture);
  return 1;
}

TEST_F(BitmapAlloc, FreeReleasesTextureThenPaletteThenPixelsAndKeepsTheRest) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_free = texture_free_spy;
  ks_dsp_3d_interface_set(&table);
  freed_textures.clear();

  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 4, 3, 8);
  KS_PALETTE *palette = ks_test_palette({1, 2, 3, 4, 5, 6});
  palette->ref_count = 2;  // someone else holds it too
  bmp.palette = palette;
  bmp.texture = (uintptr_t)&bmp;  // a pointer-wide handle
  bmp.flags = KS_BITMAP_HAS_KEY;
  bmp.transparent = 9;
  bmp.box = {1, 2, 3, 4};
  ks_bit_free(&bmp);
  ASSERT_EQ(freed_textures.size(), 1u);
  EXPECT_EQ(freed_textures[0], (uintptr_t)&bmp);
  EXPECT_EQ(bmp.texture, 0u);
  EXPECT_EQ(bmp.palette, nullptr);
  EXPECT_EQ(bmp.pixels, nullptr);
  EXPECT_EQ(palette->ref_count, 1u);
  EXPECT_EQ(bmp.w, 4);
  EXPECT_EQ(bmp.h, 3);
  EXPECT_EQ(bmp.bpp, 8);
  EXPECT_EQ(bmp.flags, KS_BITMAP_HAS_KEY);
  EXPECT_EQ(bmp.transparent, 9);
  EXPECT_EQ(bmp.box.w, 3);
  ks_pal_free(palette);

  // No texture: the slot is not called. Pixels moved into a tiled texture
  // (pointer 1) are not freed here.
  KS_BITMAP tiled = {};
  tiled.pixels = (u8 *)1;
  ks_bit_free(&tiled);
  EXPECT_EQ(tiled.pixels, nullptr);
  EXPECT_EQ(freed_textures.size(), 1u);
}

TEST_F(BitmapAlloc, FreeBeforeABackEndIsSetDoesNotCallAnEmptySlot) {
  KS_DSP_3D_INTERFACE saved = ks_dsp_3d;
  ks_dsp_3d.ks_bit_3d_free = nullptr;  // as at program start
  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 2, 2, 8);
  bmp.texture = 5;
  ks_bit_free(&bmp);
  EXPECT_EQ(bmp.texture, 0u);
  EXPECT_EQ(bmp.pixels, nullptr);
  ks_dsp_3d = saved;
}

}  // namespace
