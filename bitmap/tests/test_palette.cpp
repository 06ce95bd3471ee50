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

class Palette : public KsBitmapTest {};

std::vector<u8> rgb_bytes(const KS_PALETTE *p) {
  return std::vector<u8>((const u8 *)p->color, (const u8 *)p->color + 3 * p->count);
}
std::vector<u8> rgba_bytes(const KS_PALETTE *p) {
  return std::vector<u8>((const u8 *)p->color_alpha, (const u8 *)p->color_alpha + 4 * p->count);
}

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
  KS_PALETTE *ramp = ks_pal_alloc(nullptr, 256, KS_PAL_RGB | KS_PAL_GRAYSCALE);
  for (i32 i = 0; i < 256; i++) ASSERT_EQ(ramp->color[i].g, i);
  ks_pal_free(ramp);
}

TEST_F(Palette, AllocFromSourceConvertsEntryTypeAndPadsWithZero) {
  KS_PALETTE *src_rgb = ks_test_palette({10, 20, 30, 40, 50, 60});
  KS_PALETTE *src_rgba = ks_pal_alloc(nullptr, 2, 0);
  src_rgba->color_alpha[0] = {1, 2, 3, 4};
  src_rgba->color_alpha[1] = {5, 6, 7, 8};

  KS_PALETTE *a = ks_pal_alloc(src_rgb, 3, KS_PAL_RGB);
  EXPECT_EQ(rgb_bytes(a), (std::vector<u8>{10, 20, 30, 40, 50, 60, 0, 0, 0}));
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

TEST_F(Palette, AllocRefusesCountsThatFitNoTable) {
  for (i32 count : {0, -1, -256, 32768, 1 << 30}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ks_pal_alloc(nullptr, count, KS_PAL_RGB), nullptr);
    EXPECT_EQ(ks_pal_alloc(nullptr, count, 0), nullptr);
  }
}

TEST_F(Palette, FreeCountsReferencesDown) {
  KS_PALETTE *p = ks_pal_alloc(nullptr, 8, KS_PAL_RGB);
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
  ks_dsp_params = &params;
  KS_PALETTE *plain = ks_pal_alloc(nullptr, 4, KS_PAL_RGB);
  EXPECT_STREQ(ks_mem_name_get(plain), "KS_DSP pal_alloc mypalette buffer");
  EXPECT_STREQ(ks_mem_name_get(plain->color), "KS_DSP pal_alloc mypalette->color buffer");
  KS_PALETTE *alpha = ks_pal_alloc(nullptr, 4, 0);
  EXPECT_STREQ(ks_mem_name_get(alpha->color_alpha), "KS_DSP pal_alloc mypalette->color_alpha buffer");
  ks_dsp_params = nullptr;
  KS_PALETTE *rgb = ks_pal_alloc_dbg("pal.cpp", 7, nullptr, 4, KS_PAL_RGB);
  KS_PALETTE *rgba = ks_pal_alloc_dbg("pal.cpp", 8, nullptr, 4, 0);
  EXPECT_NE(std::string(ks_mem_name_get(rgb)).find("ks_pal_alloc (KS_PALETTE *)"), std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgb->color)).find("ks_pal_alloc (KS_PALETTE_RGB *)"), std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgba->color_alpha)).find("ks_pal_alloc (KS_PALETTE_RGBA *)"),
            std::string::npos);
  EXPECT_NE(std::string(ks_mem_name_get(rgba)).find("pal.cpp"), std::string::npos);
  for (KS_PALETTE *p : {plain, alpha, rgb, rgba}) ks_pal_free(p);
}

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
  ks_list_destroy(ks_pal_grayscale_list);
  ks_pal_grayscale_list = nullptr;
}

}  // namespace
