// The 16- and 32-bit blitters bring both bitmaps to their own depth before
// they copy, for good; a conversion that is refused stops the copy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_mem.h"
#include "support_bitmap.h"

namespace {

// Runs the copy functions of both wide depths on tiny bitmaps whose depths differ, then checks the
// depth each bitmap is left with, the destination's raw bytes and the texts of the message boxes.
// Palettes come from picture8, so an index can be followed to its colour; 16-bit expectations are
// packed by ks_dsp_rgb_to_pixel16 and so follow the display format in force. A test frees its own
// bitmaps, since the fixture's teardown releases just the scale line buffer that copies share.
class CopyConvert : public KsBitmapTest {
 protected:
  // The line buffer is global and outlives a copy. Pointer and size are reset together, so the
  // next test cannot find a size that promises a buffer already freed.
  void TearDown() override {
    ks_mem_free(ks_bit_scale_line_buffer);
    ks_bit_scale_line_buffer = nullptr;
    ks_bit_scale_line_size = 0;
    KsBitmapTest::TearDown();
  }
  // An 8-bit picture with the palette 0: 10,20,30  1: 40,50,60  5: 255,0,255.
  void picture8(KS_BITMAP *bmp, i16 w, i16 h, const std::vector<u8> &idx) {
    ks_test_bitmap(bmp, w, h, 8, idx);
    std::vector<u8> rgb(256 * 3, 0);
    const u8 first[] = {10, 20, 30, 40, 50, 60};
    std::memcpy(rgb.data(), first, 6);
    // Entry 5 starts at byte 5 * 3 = 15. Entries not set here stay black, which is why index 7
    // below is expected as 0,0,0.
    rgb[15] = 255;
    rgb[16] = 0;
    rgb[17] = 255;
    bmp->palette = ks_test_palette(rgb);
  }
};

// Counts pixels from the start of the buffer, which is enough for the one-row bitmaps used here.
// The copy through memcpy avoids reading a u16 through a byte pointer.
u16 px16(const KS_BITMAP *b, int i) {
  u16 v;
  std::memcpy(&v, b->pixels + 2 * i, 2);
  return v;
}

TEST_F(CopyConvert, FifteenBitSourceStaysSixteenBitAfterwards) {
  KS_BITMAP src{}, dst{};
  ks_test_bitmap(&src, 2, 1, 15, {0xFF, 0x7F, 0x1F, 0x00});  // 0x7FFF, 0x001F
  ks_test_bitmap(&dst, 2, 1, 16);
  ks_bit_copy_soft_bitmap(&dst, &src, nullptr, nullptr, 0);
  EXPECT_EQ(src.bpp, 16);
  EXPECT_EQ(dst.bpp, 16);
  // 0x7FFF holds 31 in each five-bit channel, and 31 << 3 is 248, not 255.
  EXPECT_EQ(px16(&dst, 0), ks_dsp_rgb_to_pixel16(248, 248, 248));
  EXPECT_EQ(px16(&dst, 1), ks_dsp_rgb_to_pixel16(0, 0, 248));
  // The source was rewritten in place, so it now holds the same 16-bit pixels as the destination.
  EXPECT_EQ(px16(&src, 0), px16(&dst, 0));
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

TEST_F(CopyConvert, SixteenBitMembersConvertBothBitmaps) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "opaque");
    KS_BIT_COPY_FN fn = keyed ? ks_bit_copy_transp_soft_16 : ks_bit_copy_soft_16;
    u16 back = ks_dsp_rgb_to_pixel16(10, 20, 30);
    KS_BITMAP src{}, dst{};
    // Index 7 is both black in the palette and the transparent index, so the middle pixel tells
    // the two functions apart: black when opaque, untouched when keyed.
    picture8(&src, 3, 1, {1, 7, 0});
    src.transparent = 7;
    // Three copies of back, low byte first. It is not black, so a skipped pixel cannot be mistaken
    // for a copied index 7.
    ks_test_bitmap(&dst, 3, 1, 16,
                   {(u8)back, (u8)(back >> 8), (u8)back, (u8)(back >> 8), (u8)back, (u8)(back >> 8)});
    fn(&dst, &src, nullptr, nullptr, 0);
    ASSERT_EQ(src.bpp, 16);
    EXPECT_EQ(src.palette, nullptr);
    EXPECT_EQ(px16(&dst, 0), ks_dsp_rgb_to_pixel16(40, 50, 60));
    // The transparent index becomes the display's key with the keyed member,
    // which then leaves the destination pixel under it alone.
    EXPECT_EQ(px16(&src, 1), keyed ? ks_dsp_color_key16 : ks_dsp_rgb_to_pixel16(0, 0, 0));
    EXPECT_EQ(px16(&dst, 1), keyed ? back : ks_dsp_rgb_to_pixel16(0, 0, 0));
    EXPECT_EQ(px16(&dst, 2), ks_dsp_rgb_to_pixel16(10, 20, 30));
    ks_bit_free(&src);
    ks_bit_free(&dst);

    // An 8-bit destination is widened as well.
    ks_test_bitmap(&src, 1, 1, 16, {0x34, 0x12});
    picture8(&dst, 2, 1, {1, 1});
    fn(&dst, &src, nullptr, nullptr, 0);
    ASSERT_EQ(dst.bpp, 16);
    EXPECT_EQ(dst.palette, nullptr);
    EXPECT_EQ(px16(&dst, 0), 0x1234);
    // The source is one pixel wide, so this pixel was not copied. It shows that the destination's
    // old content went through its palette: index 1 became 40,50,60.
    EXPECT_EQ(px16(&dst, 1), ks_dsp_rgb_to_pixel16(40, 50, 60));
    ks_bit_free(&src);
    ks_bit_free(&dst);
  }
}

TEST_F(CopyConvert, ThirtyTwoBitKeyedMemberCarriesTheKeyInAlpha) {
  KS_BITMAP src{}, dst{};
  picture8(&src, 3, 1, {1, 5, 0});
  src.transparent = 200;  // only the key colour counts
  ks_test_bitmap(&dst, 3, 1, 32, std::vector<u8>(12, 0x33));
  ks_bit_copy_transp_soft_32(&dst, &src, nullptr, nullptr, 0);
  EXPECT_EQ(src.bpp, 32);
  EXPECT_NE(src.flags & KS_BITMAP_HAS_KEY, 0);
  // The keyed pixel is written, not skipped: the 0x33 fill is replaced by 7F 7F 7F with alpha 0.
  // Pixels that came from other indices get alpha 255.
  EXPECT_EQ(ks_test_pixels(&dst), (std::vector<u8>{40, 50, 60, 255, 0x7F, 0x7F, 0x7F, 0, 10, 20, 30, 255}));
  ks_bit_free(&src);
  ks_bit_free(&dst);

  // Without the key option the key colour is an ordinary colour.
  picture8(&src, 2, 1, {5, 1});
  src.transparent = 200;
  ks_test_bitmap(&dst, 2, 1, 32);
  ks_bit_copy_soft_32(&dst, &src, nullptr, nullptr, 0);
  EXPECT_EQ(ks_test_pixels(&dst), (std::vector<u8>{255, 0, 255, 255, 40, 50, 60, 255}));
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

TEST_F(CopyConvert, EightBitDestinationOfTheThirtyTwoBitMemberBecomesThirtyTwoBit) {
  KS_BITMAP src{}, dst{};
  ks_test_bitmap(&src, 1, 1, 32, {1, 2, 3, 4});
  picture8(&dst, 2, 1, {1, 0});
  ks_bit_copy_soft_32(&dst, &src, nullptr, nullptr, KS_BIT_SOFTWARE);
  EXPECT_EQ(dst.bpp, 32);
  EXPECT_EQ(dst.palette, nullptr);
  // The first pixel keeps the source's alpha of 4. The second lies outside the one-pixel source
  // and is the old index 0, widened with alpha 255.
  EXPECT_EQ(ks_test_pixels(&dst), (std::vector<u8>{1, 2, 3, 4, 10, 20, 30, 255}));
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

TEST_F(CopyConvert, TwoEightBitBitmapsGoToTheEightBitMember) {
  for (KS_BIT_COPY_FN fn : {ks_bit_copy_soft_16, ks_bit_copy_soft_32}) {
    KS_BITMAP src{}, dst{};
    picture8(&src, 2, 1, {0, 5});
    picture8(&dst, 2, 1, {9, 9});
    // With 8 bits on both sides there is nothing to widen, so the indices 0 and 5 arrive as they
    // are.
    fn(&dst, &src, nullptr, nullptr, 0);
    EXPECT_EQ(dst.bpp, 8);
    EXPECT_EQ(src.bpp, 8);
    EXPECT_EQ(ks_test_pixels(&dst), (std::vector<u8>{0, 5}));
    ks_bit_free(&src);
    ks_bit_free(&dst);
  }
  for (KS_BIT_COPY_FN fn : {ks_bit_copy_transp_soft_16, ks_bit_copy_transp_soft_32}) {
    KS_BITMAP src{}, dst{};
    picture8(&src, 2, 1, {0, 5});
    picture8(&dst, 2, 1, {9, 9});
    fn(&dst, &src, nullptr, nullptr, 0);
    EXPECT_EQ(dst.bpp, 8);
    EXPECT_EQ(ks_test_pixels(&dst), (std::vector<u8>{9, 5}));  // index 0 is the key
    ks_bit_free(&src);
    ks_bit_free(&dst);
  }
}

TEST_F(CopyConvert, RefusedConversionStopsTheCopy) {
  // An 8-bit destination without a palette cannot be widened: the copy must
  // not write wide pixels into its narrow buffer.
  struct Row {
    KS_BIT_COPY_FN fn;
    u8 src_bpp;
    const char *text;
  };
  const Row rows[] = {
      {ks_bit_copy_soft_32, 24, "Can't convert from 8 bpp without a palette"},
      {ks_bit_copy_transp_soft_32, 32, "Can't convert from 8 bpp without a palette"},
      {ks_bit_copy_soft_16, 16, "Can't convert from 8 bpp without a palette"},
      {ks_bit_copy_transp_soft_16, 16, "Can't convert from 8 bpp without a palette"},
  };
  for (const Row &r : rows) {
    ks_test_boxes_clear();
    KS_BITMAP src{}, dst{};
    // 16 pixels take 64 bytes at 32 bits, 48 at 24 and 32 at 16, while the destination below owns
    // just 16 bytes.
    ks_test_bitmap(&src, 4, 4, r.src_bpp, std::vector<u8>((size_t)16 * r.src_bpp / 8, 0x44));
    ks_test_bitmap(&dst, 4, 4, 8, std::vector<u8>(16, 3));
    r.fn(&dst, &src, nullptr, nullptr, KS_BIT_SCALE);
    EXPECT_EQ(dst.bpp, 8);
    EXPECT_EQ(ks_test_pixels(&dst), std::vector<u8>(16, 3));
    EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{r.text});
    ks_bit_free(&src);
    ks_bit_free(&dst);
  }

  // The other way round: a refused source leaves the destination as it was.
  ks_test_boxes_clear();
  KS_BITMAP src{}, dst{};
  ks_test_bitmap(&src, 2, 2, 8, {1, 1, 1, 1});
  ks_test_bitmap(&dst, 2, 2, 32, std::vector<u8>(16, 0x21));
  ks_bit_copy_soft_32(&dst, &src, nullptr, nullptr, 0);
  EXPECT_EQ(src.bpp, 8);
  EXPECT_EQ(ks_test_pixels(&dst), std::vector<u8>(16, 0x21));
  EXPECT_EQ(ks_test_box_texts(), std::vector<std::string>{"Can't convert from 8 bpp without a palette"});
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

TEST_F(CopyConvert, UnknownSixteenBitFormatConvertsNothing) {
  // An all-zero format describes no channels. The copy then gives up before it touches either
  // depth, and does so without a message box.
  ks_dsp_pixel_format16 = {};
  KS_BITMAP src{}, dst{};
  ks_test_bitmap(&src, 2, 1, 16, {1, 2, 3, 4});
  ks_test_bitmap(&dst, 2, 1, 32, std::vector<u8>(8, 9));
  ks_bit_copy_soft_16(&dst, &src, nullptr, nullptr, 0);
  EXPECT_EQ(dst.bpp, 32);
  EXPECT_EQ(ks_test_pixels(&dst), std::vector<u8>(8, 9));
  EXPECT_TRUE(ks_test_box_texts().empty());
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

TEST_F(CopyConvert, NothingIsConvertedWhenNothingIsDrawn) {
  KS_BITMAP src{}, dst{};
  picture8(&src, 2, 2, {1, 1, 1, 1});
  ks_test_bitmap(&dst, 4, 4, 32);
  // The destination has columns 0 to 3, so a rectangle starting at x 4 lies just past its right
  // edge.
  KS_RECT outside = {4, 0, 2, 2};
  ks_bit_copy_soft_32(&dst, &src, &outside, nullptr, 0);
  EXPECT_EQ(src.bpp, 8);
  EXPECT_NE(src.palette, nullptr);
  ks_bit_free(&src);
  ks_bit_free(&dst);
}

}  // namespace
