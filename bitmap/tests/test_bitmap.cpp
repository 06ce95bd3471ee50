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
    // The least the buffer must hold: 5 x 3 at 15 bits is 5 * 3 * 2 = 30.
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
    // Filled with junk so that a field ks_bit_alloc forgets to set is seen as 0xAB instead of
    // passing by luck as zero.
    std::memset(&bmp, 0xAB, sizeof(bmp));
    // The position is only copied into the record, so a negative y is valid here; the size alone
    // decides the buffer.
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
    // The memory manager may hand out a larger block than was asked for, so the payload is
    // compared with >= and only the first c.bytes bytes are checked for zero.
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
    // An empty or negative size is refused in silence, while an unknown depth also shows a message
    // box.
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
    // Compares the whole record, so a refusal must clear every field and not just the pixel
    // pointer; a caller can then pass the record to ks_bit_free without freeing junk.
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

// A missing rectangle differs from a bad one: the record keeps its 0xAB bytes instead of being
// zeroed, so the pointer check has to come before the clearing.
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
  // Restarts the engine, so it must come before the allocations whose names are read back.
  track_memory_names();
  KS_DSP_PARAMS params = {};
  params.debug_names = 1;
  // Points at a local variable and is therefore cleared before the test returns; if an ASSERT
  // leaves early, the reset in TearDown clears it.
  ks_dsp_params = &params;
  KS_RECT rect = {0, 0, 20, 10};
  KS_BITMAP plain, debug;
  ASSERT_EQ(ks_bit_alloc(&plain, &rect, 16), 1);
  ASSERT_STREQ(ks_mem_name_get(plain.pixels), "KS_DSP bit_alloc bitmap buffer");
  ASSERT_EQ(ks_bit_alloc_dbg("game.cpp", 42, &debug, &rect, 16), 1);
  std::string name = ks_mem_name_get(debug.pixels);
  // Only the parts a reader needs are looked for, size and depth, file and line number, so the
  // wording around them may change.
  EXPECT_NE(name.find("20x10x16"), std::string::npos) << name;
  EXPECT_NE(name.find("game.cpp"), std::string::npos) << name;
  EXPECT_NE(name.find("42"), std::string::npos) << name;
  ks_bit_free(&plain);
  ks_bit_free(&debug);
  ks_dsp_params = nullptr;
}

TEST_F(BitmapAlloc, OutOfMemoryLeavesAZeroRecord) {
  track_memory_names();  // the heap itself, which refuses requests this large
  KS_BITMAP bmp;
  std::memset(&bmp, 0xAB, sizeof(bmp));
  // 32767 * 32767 * 4 is 4294705156 bytes, just below 2^32. The size still fits in 32 bits, so it
  // is the allocation that fails and not a wrapped, small request that succeeds.
  KS_RECT rect = {0, 0, 32767, 32767};
  EXPECT_EQ(ks_bit_alloc(&bmp, &rect, 32), 0);
  KS_BITMAP zero = {};
  EXPECT_EQ(std::memcmp(&bmp, &zero, sizeof(bmp)), 0);
  // Tracking is on, so the memory manager may show boxes of its own; the loop only rules out one
  // that names ks_bit_alloc.
  for (const KsTestBox &box : ks_test_boxes()) EXPECT_EQ(box.text.find("ks_bit_alloc"), std::string::npos);
}

// Records what the back end's free slot was given.
std::vector<uintptr_t> freed_textures;
// Stands in for the back end's slot. It records the handle at the moment of the call, which proves
// that ks_bit_free calls the slot before it zeroes the texture field. The list outlives a test, so
// a test clears it before use.
i32 texture_free_spy(KS_BITMAP *bmp) {
  freed_textures.push_back(bmp->texture);
  return 1;
}

TEST_F(BitmapAlloc, FreeReleasesTextureThenPaletteThenPixelsAndKeepsTheRest) {
  KS_DSP_3D_INTERFACE table = {};
  table.ks_bit_3d_free = texture_free_spy;
  // The table is local, but TearDown's display reset puts the default slots back.
  ks_dsp_3d_interface_set(&table);
  freed_textures.clear();

  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 4, 3, 8);
  KS_PALETTE *palette = ks_test_palette({1, 2, 3, 4, 5, 6});
  // The second holder keeps the palette alive after ks_bit_free, so its count can still be read: 2
  // drops to 1, and the ks_pal_free below releases the last one.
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
  // Size, depth, flags, key index and box outlive the free; only the three owned resources are
  // taken out of the record.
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
  // The global table is edited in place here, so a full copy is kept and put back at the end.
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

// ---------------------------------------------------------------------------
// Resize

class BitmapResize : public KsBitmapTest {};

TEST_F(BitmapResize, SourceAreaBecomesTheBitmapWithTheSamePalette) {
  KS_BITMAP bmp;
  ks_test_bitmap(&bmp, 64, 64, 8);
  // The value at column x of row y is 193 * y + 7 * x modulo 256, so a copy that starts one row or
  // one column off gives different bytes.
  for (i32 k = 0; k < 64 * 64; k++) bmp.pixels[k] = (u8)(k * 7 + k / 64);
  std::vector<u8> whole = ks_test_pixels(&bmp);
  KS_PALETTE *palette = ks_test_palette(std::vector<u8>(768, 9));
  palette->ref_count = 2;  // the bitmap's and another holder's
  bmp.palette = palette;
  // With no destination rectangle the source serves as both: the new bitmap takes its position, 8
  // and 8, as well as its size, 16 x 16.
  KS_RECT src = {8, 8, 16, 16};
  ASSERT_EQ(ks_bit_resize(&bmp, nullptr, &src, 0), 1);
  EXPECT_EQ(bmp.x, 8);
  EXPECT_EQ(bmp.y, 8);
  EXPECT_EQ(bmp.w, 16);
  EXPECT_EQ(bmp.h, 16);
  EXPECT_EQ(bmp.bpp, 8);
  EXPECT_EQ(bmp.palette, palette);
  EXPECT_EQ(palette->ref_count, 2u);  // one added for the new record, one released with the old
  std::vector<u8> want;
  for (i32 y = 8; y < 24; y++)
    for (i32 x = 8; x < 24; x++) want.push_back(whole[(size_t)y * 64 + x]);
  EXPECT_EQ(ks_test_pixels(&bmp), want);
  EXPECT_TRUE(ks_test_boxes().empty());
  ks_bit_free(&bmp);
  // ks_bit_free gave back the bitmap's share only; this releases the other holder's, without which
  // TearDown would find memory left over.
  ks_pal_free(palette);
}

TEST_F(BitmapResize, ScalesOntoTheDestinationSizeInSoftwareEvenWhileVideoRuns) {
  ks_dsp_video_on = 1;  // the copy still goes to the software blitters
  struct Case {
    u8 bpp;
    u32 bytes;
  } cases[] = {{8, 1}, {16, 2}, {24, 3}, {32, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bpp);
    KS_BITMAP bmp;
    std::vector<u8> px;
    // Byte b of pixel n is 0x10 * (n + 1) + b, so at 24 bits the second pixel is 0x20, 0x21, 0x22.
    // Both a swapped pixel and a swapped byte would show.
    for (u32 k = 0; k < 4 * c.bytes; k++) px.push_back((u8)(0x10 * (k / c.bytes + 1) + k % c.bytes));
    ks_test_bitmap(&bmp, 2, 2, c.bpp, px);
    bmp.flags = KS_BITMAP_HAS_KEY;
    bmp.transparent = 3;
    // Here the source is missing instead, which means the whole bitmap; the destination gives the
    // new position and size.
    KS_RECT dst = {5, 6, 4, 4};
    ASSERT_EQ(ks_bit_resize(&bmp, &dst, nullptr, 2), 1);
    EXPECT_EQ(bmp.x, 5);
    EXPECT_EQ(bmp.y, 6);
    EXPECT_EQ(bmp.w, 4);
    EXPECT_EQ(bmp.h, 4);
    EXPECT_EQ(bmp.bpp, c.bpp);
    // The result is a newly allocated record, so flags and key index start at 0 and are not
    // carried over; a caller that needs them must set them again.
    EXPECT_EQ(bmp.flags, 0);
    EXPECT_EQ(bmp.transparent, 0);
    // Each source pixel becomes a 2 x 2 block.
    std::vector<u8> want;
    for (i32 y = 0; y < 4; y++)
      for (i32 x = 0; x < 4; x++) {
        // Maps a destination pixel to its source pixel: x = 3, y = 1 gives (1 / 2) * 2 + 3 / 2 =
        // 1, the top right one.
        u32 k = (u32)((y / 2) * 2 + x / 2);
        for (u32 b = 0; b < c.bytes; b++) want.push_back(px[k * c.bytes + b]);
      }
    EXPECT_EQ(ks_test_pixels(&bmp), want);
    ks_bit_free(&bmp);
  }
}

TEST_F(BitmapResize, RefusalsSayWhyAndLeaveTheBitmapAsItWas) {
  const char *bad_bitmap = "Invalid bitmap pointer in ks_bit_resize\n";
  const char *bad_pointers = "Invalid rectangle pointers in ks_bit_resize\n";
  const char *bad_dst = "Invalid rectangle destination size in ks_bit_resize\n";
  const char *bad_src = "Invalid rectangle source size in ks_bit_resize\n";
  const char *no_alloc = "Can't allocate bitmap in ks_bit_resize\n";
  struct Case {
    const char *name;
    u8 bpp;
    // When false, a null pointer is passed and the rectangle in the table is ignored.
    bool has_dst, has_src;
    KS_RECT dst, src;
    std::vector<std::string> boxes;
  } cases[] = {
      {"no rectangles", 8, false, false, {}, {}, {bad_pointers}},
      {"destination width 0", 8, true, false, {0, 0, 0, 4}, {}, {bad_dst}},
      {"destination height 0", 8, true, true, {0, 0, 4, 0}, {0, 0, 2, 2}, {bad_dst}},
      {"source width 0", 8, false, true, {}, {0, 0, 0, 2}, {bad_src}},
      {"source height 0", 8, false, true, {}, {0, 0, 2, 0}, {bad_src}},
      {"source x past the width", 8, false, true, {}, {11, 0, 2, 2}, {bad_src}},
      {"source at the right edge", 8, false, true, {}, {10, 0, 2, 2}, {bad_src}},
      {"source running past the right", 8, false, true, {}, {8, 0, 3, 2}, {bad_src}},
      {"source running past the bottom", 8, false, true, {}, {0, 5, 2, 2}, {bad_src}},
      {"negative source x", 8, false, true, {}, {-1, 0, 2, 2}, {bad_src}},
      {"negative source y", 8, true, true, {0, 0, 4, 4}, {0, -3, 2, 2}, {bad_src}},
      {"negative source width", 8, false, true, {}, {2, 2, -2, 2}, {bad_src}},
      {"negative destination size", 8, true, false, {0, 0, -4, 4}, {}, {no_alloc}},
      {"4-bit picture", 4, true, false, {0, 0, 4, 4}, {}, {bad_bitmap}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ks_test_boxes_clear();
    KS_BITMAP bmp;
    // The table's rectangles are chosen against this 10 x 6 size: x = 8 with width 3 ends at 11,
    // and y = 5 with height 2 ends at 7, each one past the edge. A source is refused there, not
    // cut to fit.
    ks_test_bitmap(&bmp, 10, 6, c.bpp);
    for (size_t k = 0; k < ks_test_pixel_bytes(&bmp); k++) bmp.pixels[k] = (u8)(k + 1);
    bmp.palette = ks_test_palette({1, 2, 3});
    // A shallow copy: it holds the same pixel and palette pointers, so the comparison proves that
    // neither was replaced. The bytes behind the pixel pointer are copied separately on the next
    // line.
    KS_BITMAP before = bmp;
    std::vector<u8> pixels = ks_test_pixels(&bmp);
    KS_RECT dst = c.dst, src = c.src;
    EXPECT_EQ(ks_bit_resize(&bmp, c.has_dst ? &dst : nullptr, c.has_src ? &src : nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(&bmp, &before, sizeof(bmp)), 0);
    EXPECT_EQ(ks_test_pixels(&bmp), pixels);
    // A share taken for the new record before the refusal must have been given back.
    EXPECT_EQ(bmp.palette->ref_count, 1u);
    EXPECT_EQ(ks_test_box_texts(), c.boxes);
    ks_bit_free(&bmp);
  }
  ks_test_boxes_clear();
  KS_RECT r = {0, 0, 2, 2};
  EXPECT_EQ(ks_bit_resize(nullptr, &r, nullptr, 0), 0);
  KS_BITMAP empty = {};
  // Has a size and a depth but no pixels, and gets the same message as a null record.
  empty.w = empty.h = 4;
  empty.bpp = 8;
  EXPECT_EQ(ks_bit_resize(&empty, &r, nullptr, 0), 0);
  EXPECT_EQ(ks_test_box_texts(), (std::vector<std::string>{bad_bitmap, bad_bitmap}));
}

// ---------------------------------------------------------------------------
// Fill

class BitmapFill : public KsBitmapTest {};

TEST_F(BitmapFill, WritesTheDisplayLayoutOfTheIndexInsideTheCutRectangle) {
  const u8 index = 7;
  // The index is translated by depth: 15 and 16 bits take table16 and 32 bits table32, both stored
  // low byte first, while 24 bits take the screen palette's entry with its bytes reversed, {1, 2,
  // 3} to 3, 2, 1. Giving the sources unrelated values shows which one was read.
  ks_dsp_color_tables.table16[index] = 0xBEEF;
  ks_dsp_color_tables.table32[index] = 0x00112233;
  // Not freed here: the display reset in TearDown frees it before the memory check.
  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  ks_dsp_screen_palette->color[index] = {1, 2, 3};
  struct Depth {
    u8 bpp;
    std::vector<u8> pixel;  // what one filled pixel holds
  } depths[] = {
      {8, {7}}, {15, {0xEF, 0xBE}}, {16, {0xEF, 0xBE}}, {24, {3, 2, 1}}, {32, {0x33, 0x22, 0x11, 0x00}},
  };
  struct Area {
    const char *name;
    bool has_rect;
    // A rectangle over the edge is cut, not refused: x = -2 with width 5 leaves columns 0 to 2,
    // and x = 8 with width 5 leaves 8 and 9.
    KS_RECT rect;
    i32 x0, y0, x1, y1;  // the filled square, x1 and y1 exclusive (empty when equal)
  } areas[] = {
      {"whole bitmap", false, {}, 0, 0, 10, 10},
      {"cut at the origin", true, {-2, -2, 5, 5}, 0, 0, 3, 3},
      {"cut at the far corner", true, {8, 7, 5, 5}, 8, 7, 10, 10},
      {"inside", true, {2, 3, 4, 1}, 2, 3, 6, 4},
      {"x at the width", true, {10, 0, 3, 3}, 0, 0, 0, 0},
      {"x past the width", true, {11, 0, 3, 3}, 0, 0, 0, 0},
      {"ending left of the bitmap", true, {-5, 0, 5, 3}, 0, 0, 0, 0},
      {"ending above the bitmap", true, {0, -3, 4, 3}, 0, 0, 0, 0},
      {"negative width", true, {5, 5, -2, 3}, 0, 0, 0, 0},
  };
  for (const Depth &d : depths) {
    for (const Area &a : areas) {
      SCOPED_TRACE(std::to_string(d.bpp) + " " + a.name);
      KS_BITMAP bmp;
      ks_test_bitmap(&bmp, 10, 10, d.bpp);
      // A background that no depth's fill value contains, so an unfilled pixel and a filled one
      // cannot be confused.
      std::memset(bmp.pixels, 0x5A, ks_test_pixel_bytes(&bmp));
      KS_RECT rect = a.rect;
      ks_bit_fill(&bmp, a.has_rect ? &rect : nullptr, index);
      std::vector<u8> want;
      for (i32 y = 0; y < 10; y++)
        for (i32 x = 0; x < 10; x++) {
          bool in = x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1;
          for (u8 b : d.pixel) want.push_back(in ? b : 0x5A);
        }
      EXPECT_EQ(ks_test_pixels(&bmp), want);
      ks_bit_free(&bmp);
    }
  }
}

TEST_F(BitmapFill, LeavesFourBitAndMissingPixelsAlone) {
  KS_BITMAP bmp;
  // A width of 5 at 4 bits makes rows of 3 bytes, so two rows are 6 bytes.
  ks_test_bitmap(&bmp, 5, 2, 4, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  ks_bit_fill(&bmp, nullptr, 3);
  EXPECT_EQ(ks_test_pixels(&bmp), (std::vector<u8>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  ks_bit_free(&bmp);
  // With no pixels, or no record at all, the fill must return before it writes; reaching the next
  // line is the check.
  KS_BITMAP none = {};
  none.w = none.h = 4;
  none.bpp = 8;
  ks_bit_fill(&none, nullptr, 1);
  ks_bit_fill(nullptr, nullptr, 1);
  // 24 bits with no screen palette: black rather than a read through NULL.
  ks_test_bitmap(&bmp, 2, 1, 24, {9, 9, 9, 9, 9, 9});
  ks_bit_fill(&bmp, nullptr, 5);
  EXPECT_EQ(ks_test_pixels(&bmp), std::vector<u8>(6, 0));
  ks_bit_free(&bmp);
}

// ---------------------------------------------------------------------------
// Opaque box

class BitmapBounds : public KsBitmapTest {};

// A 10 x 10 bitmap of the depth with `clear` everywhere and `opaque` at the points.
void bounds_fixture(KS_BITMAP *bmp, u8 bpp, const std::vector<u8> &clear, const std::vector<u8> &opaque,
                    const std::vector<std::pair<i32, i32>> &points) {
  ks_test_bitmap(bmp, 10, 10, bpp);
  // The pixel size is taken from the given bytes, so this works for depths of whole bytes only,
  // and `opaque` must be as long as `clear`.
  size_t n = clear.size();
  for (size_t k = 0; k < 100; k++) std::memcpy(bmp->pixels + k * n, clear.data(), n);
  for (auto [x, y] : points) std::memcpy(bmp->pixels + ((size_t)y * 10 + x) * n, opaque.data(), n);
}

void expect_rect(const KS_RECT &r, i16 x, i16 y, i16 w, i16 h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.w, w);
  EXPECT_EQ(r.h, h);
}

TEST_F(BitmapBounds, FindsTheOpaquePixelsOfEveryDepth) {
  ks_dsp_color_key16 = 0xF81F;
  struct Case {
    u8 bpp;
    // One pixel's bytes each. At 32 bits a pixel is clear when its alpha is 0 or its colour is
    // 255, 0, 255, even with alpha 255; an alpha of 1 is already opaque.
    std::vector<u8> clear, opaque;
  } cases[] = {
      {8, {0}, {3}},
      {15, {0x1F, 0x7C}, {0x00, 0x00}},
      {16, {0x1F, 0xF8}, {0x1F, 0x7C}},  // 0x7C1F is opaque on a display keyed 0xF81F
      {24, {255, 0, 255}, {255, 0, 254}},
      {32, {255, 0, 255, 255}, {0, 0, 0, 1}},
      {32, {10, 20, 30, 0}, {255, 0, 254, 255}},  // alpha 0 is clear whatever the colour
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bpp);
    KS_BITMAP bmp;
    // A diagonal, so that no single row or column holds all the extremes: columns 3 to 5 and rows
    // 0 to 2 give the box 3, 0, 3, 3.
    bounds_fixture(&bmp, c.bpp, c.clear, c.opaque, {{5, 0}, {4, 1}, {3, 2}});
    ASSERT_EQ(ks_bit_bounds(&bmp, nullptr, 0), 1);
    expect_rect(bmp.box, 3, 0, 3, 3);
    // The side boxes each keep one direction of the box and take the other from the full area:
    // box_columns has the found columns over full height, box_rows the found rows over full width.
    expect_rect(bmp.box_columns, 3, 0, 3, 10);
    expect_rect(bmp.box_rows, 0, 0, 10, 3);
    ks_bit_free(&bmp);
    // Nothing opaque: the whole bitmap.
    bounds_fixture(&bmp, c.bpp, c.clear, c.opaque, {});
    ASSERT_EQ(ks_bit_bounds(&bmp, nullptr, 0), 1);
    expect_rect(bmp.box, 0, 0, 10, 10);
    ks_bit_free(&bmp);
  }
}

TEST_F(BitmapBounds, ClipsTheScanAndMixesTheClipIntoTheSideBoxes) {
  struct Case {
    const char *name;
    KS_RECT clip;
    i32 result;
    // Columns and rows combine the found box with the clip. For "lower part", rows 1 to 4, the box
    // is {3, 1, 2, 2}; columns takes y = 1 and height 4 from the clip, and rows takes x = 0 and
    // width 10. With the oversized clip the position stays at -5 while the length is the cut one,
    // 10.
    KS_RECT box, columns, rows;
  } cases[] = {
      {"right part", {4, 0, 6, 10}, 1, {4, 0, 2, 7}, {4, 0, 2, 10}, {4, 0, 6, 7}},
      {"lower part", {0, 1, 10, 4}, 1, {3, 1, 2, 2}, {3, 1, 2, 4}, {0, 1, 10, 2}},
      {"clip larger than the bitmap", {-5, -5, 30, 30}, 1, {3, 0, 3, 7}, {3, -5, 3, 10}, {-5, 0, 10, 7}},
      {"nothing opaque inside", {0, 4, 3, 3}, 1, {0, 0, 10, 10}, {0, 4, 10, 3}, {0, 0, 3, 10}},
      {"x past the width", {11, 0, 3, 3}, 0, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      {"ending left", {-4, 0, 4, 3}, 0, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      {"y past the height", {0, 11, 3, 3}, 0, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
      {"ending above", {0, -3, 3, 3}, 0, {0, 0, 0, 0}, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KS_BITMAP bmp;
    bounds_fixture(&bmp, 8, {0}, {1}, {{5, 0}, {4, 1}, {3, 2}, {4, 6}});
    // Preset to 9 to tell written from untouched: a clip outside the bitmap zeroes the box but
    // leaves both side boxes as they were.
    bmp.box = bmp.box_columns = bmp.box_rows = {9, 9, 9, 9};
    KS_RECT clip = c.clip;
    EXPECT_EQ(ks_bit_bounds(&bmp, &clip, 0), c.result);
    expect_rect(bmp.box, c.box.x, c.box.y, c.box.w, c.box.h);
    expect_rect(bmp.box_columns, c.columns.x, c.columns.y, c.columns.w, c.columns.h);
    expect_rect(bmp.box_rows, c.rows.x, c.rows.y, c.rows.w, c.rows.h);
    ks_bit_free(&bmp);
  }
}

TEST_F(BitmapBounds, OnlyColumnZeroCountsAsNothingAndOtherDepthsAreRefused) {
  KS_BITMAP bmp;
  bounds_fixture(&bmp, 8, {0}, {1}, {{0, 4}, {0, 5}});
  ASSERT_EQ(ks_bit_bounds(&bmp, nullptr, 0), 1);
  expect_rect(bmp.box, 0, 0, 10, 10);
  ks_bit_free(&bmp);

  ks_test_bitmap(&bmp, 4, 4, 4, {0xFF, 0xFF});
  // An unsupported depth leaves even the box alone, unlike a clip outside the bitmap, which zeroes
  // it.
  bmp.box = {1, 2, 3, 4};
  EXPECT_EQ(ks_bit_bounds(&bmp, nullptr, 0), 0);
  expect_rect(bmp.box, 1, 2, 3, 4);  // unchanged
  ks_bit_free(&bmp);
  EXPECT_EQ(ks_bit_bounds(nullptr, nullptr, 0), 0);
  KS_BITMAP none = {};
  none.w = none.h = 4;
  none.bpp = 8;
  EXPECT_EQ(ks_bit_bounds(&none, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------
// Translucency

TEST(BitmapTranslucency, ClampsToAPercent) {
  struct Case {
    i32 set, got;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {50, 50}, {99, 99}, {100, 100}, {150, 100}};
  for (const Case &c : cases) {
    ks_bit_translucency_set(c.set);
    EXPECT_EQ(ks_bit_translucency_get(), c.got) << c.set;
    // Other code can read the global directly, so the clamping has to happen when the value is
    // set, not when it is fetched.
    EXPECT_EQ(ks_bit_translucency, c.got);
  }
  ks_bit_translucency_set(0);
}

}  // namespace
