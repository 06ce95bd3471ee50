// The display module driving the back end through its slots: start with the
// card identification, copies to the virtual screen, a saved screen, the
// frame's present and the stop.
#include <cstring>
#include <string>

#include "gen.h"
#include "ks_dsp.h"
#include "support_engine.h"
#include "support_gl.h"

namespace {

class GlDisplay : public GlFixture {
 protected:
  void TearDown() override {
    // The mode is a local of the test body and is gone by now, so the global pointer to it has to
    // be dropped before anything else runs.
    ks_dsp_current_mode = nullptr;
    ks_dsp_present_hook = nullptr;
    ks_bit_free(&ks_dsp_virtual_screen);
    ks_dsp_virtual_screen = {};
    ks_dsp_renderer = ks_dsp_vendor = nullptr;
    ks_dsp_3d_exclusive = 0;
    // The base comes last because it stops the engine, after the virtual screen has been freed.
    GlFixture::TearDown();
  }
};

TEST_F(GlDisplay, PicturesReachTheWindowThroughTheSlots) {
  if (!gl_test_have_display()) GTEST_SKIP() << "no display";
  // Only the window is made here; the context has to come from ks_dsp_3d_start through the slots,
  // which is what the test is about.
  if (!make_window(640, 480)) GTEST_SKIP() << "no SDL window";
  KS_VIDEO_MODE mode = {640, 480, 32, 60, 0, 0, 0, 24};
  ks_dsp_current_mode = &mode;
  ks_dsp_fullscreen = 0;
  KS_RECT screen = {0, 0, 640, 480};
  ASSERT_TRUE(ks_bit_alloc(&ks_dsp_virtual_screen, &screen, 32));
  ks_dsp_3d_interface_set(gen_wrap_get_3d_interface());

  ks_dsp_3d_start();
  if (!gen_wrap_is_ready()) GTEST_SKIP() << "no GL context";
  EXPECT_EQ(1, ks_dsp_3d_on);
  ASSERT_NE(nullptr, ks_dsp_renderer);
  EXPECT_NE(std::string::npos, std::string(ks_dsp_renderer).find("llvmpipe")) << ks_dsp_renderer;
  EXPECT_EQ(1, ks_dsp_3d_exclusive);
  EXPECT_EQ(8u, mode.type & 8);
  EXPECT_EQ(24u, mode.card_depth) << "no known card: the depth stays";
  EXPECT_EQ(640, gen_wrap_screen.w);

  // These are set by hand because this path does not go through gl_session_start.
  ks_dsp_video_on = 1;
  ks_dsp_present_hook = ks_dsp_present_3d;
  KS_BITMAP bmp;
  KS_RECT size = {0, 0, 32, 16};
  ASSERT_TRUE(ks_bit_alloc(&bmp, &size, 24));
  // Only the red byte is written; the other two are expected to be zero from the allocation.
  for (int i = 0; i < 32 * 16; ++i) bmp.pixels[i * 3] = 255;
  KS_RECT at = {100, 50, 32, 16};
  ks_bit_copy(&ks_dsp_virtual_screen, &bmp, &at, nullptr, 0);
  // The saved part starts 4 pixels left of the bitmap and 2 above it, so in the file red covers x
  // 4 to 35 and y 2 to 17.
  KS_RECT part = {96, 48, 40, 20};
  // The save comes before the present, since a swap leaves the back buffer undefined.
  EXPECT_EQ(1, ks_bit_save(&ks_dsp_virtual_screen, "frame.tga", &part, 0));
  ks_dsp_display_update();

  int w = 0, h = 0;
  std::string rgb = gl_test_magick_rgb(folder_ + "/frame.tga", &w, &h);
  ASSERT_EQ(40, w);
  ASSERT_EQ(20, h);
  auto red = [&](int x, int y) { return (u8)rgb[(y * 40 + x) * 3] == 255 && rgb[(y * 40 + x) * 3 + 1] == 0; };
  auto black = [&](int x, int y) { return rgb[(y * 40 + x) * 3] == 0 && rgb[(y * 40 + x) * 3 + 1] == 0; };
  // Draws the saved part as text, so that a failed check shows where the red really landed.
  std::string rows;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) rows += red(x, y) ? 'R' : black(x, y) ? '.' : '?';
    rows += '\n';
  }
  SCOPED_TRACE(rows);
  // Points just inside and just outside two opposite corners catch a shift by one pixel or a
  // picture upside down.
  EXPECT_TRUE(black(3, 1));
  EXPECT_TRUE(red(4, 2));
  EXPECT_TRUE(red(35, 17));
  EXPECT_TRUE(black(36, 17));
  EXPECT_TRUE(black(35, 18));

  ks_bit_free(&bmp);
  // TearDown runs gl_session_stop after this, so that has to work on a back end already stopped.
  ks_dsp_3d_stop();
  EXPECT_EQ(0, ks_dsp_3d_on);
  EXPECT_EQ(0u, gen_texture_count) << "the stop releases the texture table";
}

}  // namespace
