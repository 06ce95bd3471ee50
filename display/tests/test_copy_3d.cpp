// The clipping copy front ends of the 3D path: what reaches the back end's
// put slot for copies at and beyond every edge, in each copy mode.
#include <gtest/gtest.h>

#include <string>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "support_display.h"
#include "support_engine.h"

namespace {

// Each test runs on a reset display with the fake back end installed, so a copy ends as a recorded
// put call and no pixel is touched. ks_bit_translucency is saved and put back because the clip
// table writes it for each case.
class DisplayCopy3d : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_fake_3d_install();
    saved_translucency_ = ks_bit_translucency;
  }
  void TearDown() override {
    ks_bit_translucency = saved_translucency_;
    ks_test_engine_stop();
    ks_test_display_reset();
  }
  i32 saved_translucency_ = 0;
};

struct R {
  i16 x, y, w, h;
};

// One row of the clip table: the input of a copy and what the put slot should receive. With drawn
// false the two expected rectangles stay empty and are not compared. Widths are stored in 16 bits
// but clipped as unsigned: (i16)40000 is held as -25536, yet it must act as a very wide
// destination, not as an empty one.
struct CopyCase {
  const char *name;
  i16 src_w, src_h;     // source bitmap
  bool src_given;       // else NULL: the whole source
  R src;
  bool dst_given;       // else NULL: the whole destination
  R dst;
  u32 flags;
  // Counts together with KS_BIT_TRANSLUCENT: at 100 nothing reaches the slot, at 99 the copy goes
  // through.
  i32 translucency;
  bool drawn;
  // A cut in the destination carries over to the source. Plain: x -30 with width 100 hides 30
  // columns, giving destination x 0, width 70 and source x 30, width 70. Mirrored in x, the
  // destination's right side shows the source's left: at x 600, 60 columns are hidden, so the
  // source starts at 60 with 40 left. Doubled, a cut of 30 is 15 source columns. Centred, a
  // 100-wide source in 640 starts at (640 - 100) / 2 = 270.
  R put_dst, put_src;  // what reaches the slot
};

// Doubling keeps whole source pixels. At x -31, source column 15 covers destination columns -1 and
// 0; it is half hidden and dropped, so the source starts at 16, the destination at 1, and 68
// columns show 34. At x -99 with width 100 one column is visible, less than a doubled pixel, and
// nothing is drawn.
constexpr u32 kScale = KS_BIT_SCALE, kDouble = KS_BIT_DOUBLE, kCenter = KS_BIT_CENTER;
constexpr u32 kAspect = KS_BIT_KEEP_ASPECT, kMirrorX = KS_BIT_MIRROR_X, kMirrorY = KS_BIT_MIRROR_Y;
constexpr u32 kTranslucent = KS_BIT_TRANSLUCENT;

// Every case copies into a 640 x 480 destination.
const CopyCase kCases[] = {
    // Nothing drawn.
    {"wholly left", 100, 50, false, {}, true, {-100, 10, 100, 50}, 0, 0, false, {}, {}},
    {"wholly right", 100, 50, false, {}, true, {640, 10, 100, 50}, 0, 0, false, {}, {}},
    {"wholly above", 100, 50, false, {}, true, {0, -50, 100, 50}, 0, 0, false, {}, {}},
    {"wholly below", 100, 50, false, {}, true, {0, 480, 100, 50}, 0, 0, false, {}, {}},
    {"empty width", 100, 50, false, {}, true, {10, 10, 0, 50}, 0, 0, false, {}, {}},
    {"empty height", 100, 50, false, {}, true, {10, 10, 100, 0}, 0, 0, false, {}, {}},
    {"fully translucent", 100, 50, false, {}, true, {10, 10, 100, 50}, kTranslucent, 100, false, {}, {}},
    {"one-pixel doubled sliver", 50, 25, false, {}, true, {-99, 0, 100, 50}, kDouble, 0, false, {}, {}},

    // Plain copies.
    {"inside", 100, 50, false, {}, true, {10, 20, 100, 50}, 0, 0, true, {10, 20, 100, 50}, {0, 0, 100, 50}},
    {"translucent below 100", 100, 50, false, {}, true, {10, 20, 100, 50}, kTranslucent, 99, true,
     {10, 20, 100, 50}, {0, 0, 100, 50}},
    {"left edge", 100, 50, false, {}, true, {-30, 10, 100, 50}, 0, 0, true, {0, 10, 70, 50}, {30, 0, 70, 50}},
    {"right edge", 100, 50, false, {}, true, {600, 0, 100, 50}, 0, 0, true, {600, 0, 40, 50}, {0, 0, 40, 50}},
    {"bottom edge", 100, 50, false, {}, true, {0, 450, 100, 50}, 0, 0, true, {0, 450, 100, 30}, {0, 0, 100, 30}},
    {"top edge", 100, 50, true, {0, 0, 100, 50}, true, {5, -20, 100, 50}, 0, 0, true, {5, 0, 100, 30},
     {0, 20, 100, 30}},
    {"part of the source at a corner", 100, 50, true, {40, 10, 50, 30}, true, {620, 470, 50, 30}, 0, 0, true,
     {620, 470, 20, 10}, {40, 10, 20, 10}},
    {"whole into whole", 100, 50, false, {}, false, {}, 0, 0, true, {0, 0, 100, 50}, {0, 0, 100, 50}},
    {"destination wider than the source", 100, 50, false, {}, true, {0, 0, 300, 200}, 0, 0, true,
     {0, 0, 100, 50}, {0, 0, 100, 50}},
    {"a width above 32767 is unsigned", 100, 50, false, {}, true, {0, 0, (i16)40000, 50}, 0, 0, true,
     {0, 0, 100, 50}, {0, 0, 100, 50}},
    {"centred small source", 100, 50, false, {}, false, {}, kCenter, 0, true, {270, 215, 100, 50},
     {0, 0, 100, 50}},
    {"centred large source", 800, 600, false, {}, false, {}, kCenter, 0, true, {0, 0, 640, 480},
     {80, 60, 640, 480}},

    // Mirrored copies: the cut side of the destination is the other side of the source.
    {"mirror x, right edge", 100, 50, false, {}, true, {600, 0, 100, 50}, kMirrorX, 0, true, {600, 0, 40, 50},
     {60, 0, 40, 50}},
    {"mirror x, left edge", 100, 50, false, {}, true, {-30, 0, 100, 50}, kMirrorX, 0, true, {0, 0, 70, 50},
     {0, 0, 70, 50}},
    {"mirror x, top edge", 100, 50, false, {}, true, {0, -20, 100, 50}, kMirrorX, 0, true, {0, 0, 100, 30},
     {0, 20, 100, 30}},
    {"mirror x, destination wider", 100, 50, false, {}, true, {600, 0, 300, 50}, kMirrorX, 0, true,
     {600, 0, 40, 50}, {60, 0, 40, 50}},
    {"mirror y, bottom edge", 100, 50, false, {}, true, {0, 450, 100, 50}, kMirrorY, 0, true, {0, 450, 100, 30},
     {0, 20, 100, 30}},
    {"mirror y, top edge", 100, 50, false, {}, true, {0, -20, 100, 50}, kMirrorY, 0, true, {0, 0, 100, 30},
     {0, 0, 100, 30}},
    {"mirror y leaves the columns to the back end", 100, 50, false, {}, true, {-30, 0, 100, 50}, kMirrorY, 0,
     true, {-30, 0, 100, 50}, {0, 0, 100, 50}},

    // Doubled copies: the source is half the destination.
    {"doubled inside", 50, 25, false, {}, true, {10, 10, 100, 50}, kDouble, 0, true, {10, 10, 100, 50},
     {0, 0, 50, 25}},
    {"doubled left edge", 50, 25, false, {}, true, {-30, 0, 100, 50}, kDouble, 0, true, {0, 0, 70, 50},
     {15, 0, 35, 25}},
    {"doubled top edge", 50, 25, false, {}, true, {0, -20, 100, 50}, kDouble, 0, true, {0, 0, 100, 30},
     {0, 10, 50, 15}},
    // The destination's left shows the source's start whatever their sizes.
    {"doubled left edge, source more than half the destination", 100, 50, false, {}, true, {-20, 0, 100, 50},
     kDouble, 0, true, {0, 0, 80, 50}, {10, 0, 40, 25}},
    {"doubled left edge, destination more than twice the source", 10, 10, false, {}, true, {-10, 0, 100, 20},
     kDouble, 0, true, {0, 0, 10, 20}, {5, 0, 5, 10}},
    {"doubled top edge, source more than half the destination", 50, 100, false, {}, true, {0, -20, 100, 100},
     kDouble, 0, true, {0, 0, 100, 80}, {0, 10, 50, 40}},
    {"doubled left edge, an odd cut drops the half-hidden pixel", 50, 25, false, {}, true, {-31, 0, 100, 50},
     kDouble, 0, true, {1, 0, 68, 50}, {16, 0, 34, 25}},
    {"doubled, centred, large source at the left edge", 400, 300, false, {}, true, {-40, 0, 640, 480},
     kDouble | kCenter, 0, true, {0, 0, 600, 480}, {60, 30, 300, 240}},
    {"doubled right edge", 50, 25, false, {}, true, {600, 0, 100, 50}, kDouble, 0, true, {600, 0, 40, 50},
     {0, 0, 20, 25}},
    {"doubled bottom edge", 50, 25, false, {}, true, {0, 460, 100, 50}, kDouble, 0, true, {0, 460, 100, 20},
     {0, 0, 50, 10}},
    {"doubled and centred", 50, 25, false, {}, false, {}, kDouble | kCenter, 0, true, {270, 215, 100, 50},
     {0, 0, 50, 25}},
    {"doubled, centred, source too large", 400, 300, false, {}, false, {}, kDouble | kCenter, 0, true,
     {0, 0, 640, 480}, {40, 30, 320, 240}},

    // Scaled copies: the source shrinks in proportion.
    {"scaled right edge", 200, 100, false, {}, true, {440, 0, 400, 200}, kScale, 0, true, {440, 0, 200, 200},
     {0, 0, 100, 100}},
    {"scaled left edge", 200, 100, false, {}, true, {-100, 0, 400, 200}, kScale, 0, true, {0, 0, 300, 200},
     {50, 0, 150, 100}},
    {"scaled bottom and top", 200, 100, false, {}, true, {0, -100, 400, 800}, kScale, 0, true,
     {0, 0, 400, 480}, {0, 13, 200, 59}},
    {"scaled keeping the aspect", 300, 200, false, {}, true, {0, 0, 300, 200}, kScale | kAspect, 0, true,
     {0, 0, 300, 200}, {0, 0, 200, 200}},
};

void expect_rect(const KS_RECT &got, const R &want, const char *what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.w, want.w) << what;
  EXPECT_EQ(got.h, want.h) << what;
}

TEST_F(DisplayCopy3d, ClipTableOfBothFrontEnds) {
  KS_BITMAP dst = {};
  dst.w = 640;
  dst.h = 480;
  for (const CopyCase &c : kCases) {
    // Both front ends must clip alike. The colour-keyed one differs in the KS_BIT_TRANSPARENT bit
    // it adds to the flags, so one table serves the two.
    for (int transparent = 0; transparent < 2; transparent++) {
      SCOPED_TRACE(std::string(c.name) + (transparent ? " (colour-keyed)" : ""));
      KsFake3d &fake = ks_test_fake_3d_install();
      ks_bit_translucency = c.translucency;
      KS_BITMAP src = {};
      src.w = c.src_w;
      src.h = c.src_h;
      KS_RECT src_rect = {c.src.x, c.src.y, c.src.w, c.src.h};
      KS_RECT dst_rect = {c.dst.x, c.dst.y, c.dst.w, c.dst.h};
      KS_RECT *sr = c.src_given ? &src_rect : nullptr;
      KS_RECT *dr = c.dst_given ? &dst_rect : nullptr;
      if (transparent)
        ks_bit_copy_transp_3d(&dst, &src, dr, sr, c.flags);
      else
        ks_bit_copy_3d(&dst, &src, dr, sr, c.flags);

      // A failure stops the test here, since the comparisons below read arguments that exist only
      // after a put. The record is fresh for each pass, so the count covers this one copy; the
      // size of the call list also rules out calls to other slots.
      ASSERT_EQ(fake.count("ks_bit_3d_put"), c.drawn ? 1 : 0);
      EXPECT_EQ(fake.calls.size(), c.drawn ? 1u : 0u);
      // The caller's rectangles are left as they were.
      expect_rect(src_rect, c.src, "caller's source rectangle");
      expect_rect(dst_rect, c.dst, "caller's destination rectangle");
      if (!c.drawn) continue;
      EXPECT_EQ(fake.put_src, &src);
      expect_rect(fake.put_dst, c.put_dst, "destination");
      expect_rect(fake.put_src_rect, c.put_src, "source");
      // Mode flags already used for clipping are still passed on, since cutting the rectangles
      // neither mirrors nor doubles anything.
      EXPECT_EQ(fake.put_flags, (i32)(c.flags | (transparent ? KS_BIT_TRANSPARENT : 0)));

      // Whatever the clipping did, the source stays inside the source bitmap.
      const KS_RECT &s = fake.put_src_rect;
      EXPECT_GE(s.x, 0);
      EXPECT_GE(s.y, 0);
      EXPECT_GT(s.w, 0);
      EXPECT_GT(s.h, 0);
      EXPECT_LE(s.x + s.w, src.w);
      EXPECT_LE(s.y + s.h, src.h);
      const KS_RECT &d = fake.put_dst;
      // With KS_BIT_MIRROR_Y the columns are not clipped: the row at x -30 hands -30 and the full
      // width 100 to the slot. Rows are clipped in that mode too, so the y checks stay outside
      // this condition.
      if (!(c.flags & kMirrorY)) {
        EXPECT_GE(d.x, 0);
        EXPECT_LE(d.x + d.w, dst.w);
      }
      EXPECT_GE(d.y, 0);
      EXPECT_LE(d.y + d.h, dst.h);
      // Outside scaling the ratio is exact, even after an odd cut. Scaled copies round to whole
      // source pixels: 100 source rows over 800 destination rows from y -100 leave rows 100 to 580
      // visible, or 12.5 to 72.5 in the source; the expected start 13 with height 59 ends at 72
      // and stays inside that span.
      if (!(c.flags & kScale)) {
        i32 factor = (c.flags & kDouble) ? 2 : 1;  // one or two destination pixels per source pixel
        EXPECT_EQ(d.w, factor * s.w);
        EXPECT_EQ(d.h, factor * s.h);
      }
    }
  }
}

// The slot gets a signed 32-bit value made from the low 16 bits: 0x12345000 arrives as 0x5000, and
// 0x8000, with its top bit set, as 0xFFFF8000. The colour-keyed call sets 0x100 by OR, so a caller
// that already passed KS_BIT_TRANSPARENT still gets 0x100.
TEST_F(DisplayCopy3d, FlagsReachTheSlotAsTheirLowSixteenBitsSignExtended) {
  KS_BITMAP dst = {}, src = {};
  dst.w = 640;
  dst.h = 480;
  src.w = 10;
  src.h = 10;
  struct Case {
    u32 flags;
    i32 plain, keyed;
  } cases[] = {{0x0, 0, 0x100},
               {0x10000, 0, 0x100},
               {0x8000, (i32)0xFFFF8000u, (i32)0xFFFF8100u},
               {0x12345000, 0x5000, 0x5100},
               {KS_BIT_TRANSPARENT, 0x100, 0x100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    KsFake3d &fake = ks_test_fake_3d_install();
    ks_bit_copy_3d(&dst, &src, nullptr, nullptr, c.flags);
    // Checked before the second copy, which overwrites the recorded flags.
    EXPECT_EQ(fake.put_flags, c.plain);
    ks_bit_copy_transp_3d(&dst, &src, nullptr, nullptr, c.flags);
    EXPECT_EQ(fake.put_flags, c.keyed);
    EXPECT_EQ(fake.count("ks_bit_3d_put"), 2);
  }
}

TEST_F(DisplayCopy3d, MissingBitmapsDrawNothing) {
  // Given a real size, so that in the calls with one bitmap the null partner alone is what stops
  // the copy, before any slot is reached.
  KS_BITMAP bmp = {};
  bmp.w = 10;
  bmp.h = 10;
  KsFake3d &fake = ks_test_fake_3d_install();
  ks_bit_copy_3d(nullptr, &bmp, nullptr, nullptr, 0);
  ks_bit_copy_3d(&bmp, nullptr, nullptr, nullptr, 0);
  ks_bit_copy_transp_3d(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
