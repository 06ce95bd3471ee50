// The resize lists: registered rectangles and points follow the virtual
// screen from their design-size values.
#include <gtest/gtest.h>

#include <string>

#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_list.h"
#include "support_display.h"
#include "support_engine.h"

namespace {

class DisplayResize : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    ASSERT_TRUE(ks_list_create(&ks_dsp_rect_list));
    ASSERT_TRUE(ks_list_create(&ks_dsp_point_list));
    ks_dsp_params = &ks_test_game().params;  // design size 800 x 600
    ks_dsp_video_options = &ks_test_game().options;
    screen(1024, 768);
  }
  void TearDown() override {
    ks_dsp_rect_list_free();
    ks_dsp_point_list_free();
    EXPECT_EQ(ks_list_count(ks_dsp_rect_list), 0);
    EXPECT_EQ(ks_list_count(ks_dsp_point_list), 0);
    ks_list_destroy(ks_dsp_rect_list);
    ks_list_destroy(ks_dsp_point_list);
    ks_dsp_rect_list = ks_dsp_point_list = nullptr;
    EXPECT_EQ(ks_test_engine_stop(), 1) << "every element freed";
    ks_test_display_reset();
  }
  static void screen(i16 w, i16 h) {
    ks_dsp_virtual_screen.w = w;
    ks_dsp_virtual_screen.h = h;
  }
};

void expect_rect(const KS_RECT &r, i16 x, i16 y, i16 w, i16 h) {
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.y, y);
  EXPECT_EQ(r.w, w);
  EXPECT_EQ(r.h, h);
}

TEST_F(DisplayResize, ARegisteredRectangleIsScaledAtOnceAndAfterEachResize) {
  struct Case {
    i16 w, h;
    KS_RECT want;
  } cases[] = {
      {1024, 768, {127, 63, 255, 127}},  // 1.28 held as f32 lies just below 1.28
      {1600, 1200, {200, 100, 400, 200}},
      {800, 600, {100, 50, 200, 100}},
      {400, 300, {50, 25, 100, 50}},
      {640, 600, {80, 50, 160, 100}},  // each axis by its own factor
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    screen(c.w, c.h);
    KS_RECT r = {100, 50, 200, 100};
    EXPECT_EQ(ks_dsp_rect_add("game.cpp", 10, &r), 1);
    expect_rect(r, c.want.x, c.want.y, c.want.w, c.want.h);
    EXPECT_EQ(ks_dsp_rect_remove("game.cpp", 11, &r), 1);
  }
  // Rescaling always starts from the design values, so nothing drifts.
  KS_RECT r = {100, 50, 200, 100};
  ks_dsp_rect_add("game.cpp", 12, &r);
  for (int i = 0; i < 3; i++) {
    screen(1024, 768);
    ks_dsp_rect_list_rescale();
    screen(1600, 1200);
    ks_dsp_rect_list_rescale();
  }
  expect_rect(r, 200, 100, 400, 200);
  // Negative positions truncate toward zero.
  KS_RECT left = {-100, -3, 7, 1};
  screen(1024, 768);
  ks_dsp_rect_add("game.cpp", 13, &left);
  expect_rect(left, -127, -3, 8, 1);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(DisplayResize, ModifyTakesNewValuesAsPresentOrDesignSize) {
  KS_RECT r = {100, 50, 200, 100};
  ASSERT_EQ(ks_dsp_rect_add("game.cpp", 1, &r), 1);
  // Mode 0: present-screen values; the base becomes them divided back.
  r = {256, 128, 512, 256};
  EXPECT_EQ(ks_dsp_rect_modify("game.cpp", 2, &r, 0), 1);
  expect_rect(r, 256, 128, 512, 256);  // the rectangle itself stays
  screen(1600, 1200);
  ks_dsp_rect_list_rescale();
  expect_rect(r, 400, 200, 800, 400);  // from the base (200, 100, 400, 200)
  // Mode 1: design-size values, scaled at once.
  r = {10, 20, 30, 40};
  EXPECT_EQ(ks_dsp_rect_modify("game.cpp", 3, &r, 1), 1);
  expect_rect(r, 20, 40, 60, 80);
  screen(800, 600);
  ks_dsp_rect_list_rescale();
  expect_rect(r, 10, 20, 30, 40);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(DisplayResize, AnEmptyVirtualScreenLeavesTheRectangleAsItIs) {
  struct Case {
    i16 w, h;
  } cases[] = {{0, 768}, {1024, 0}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    screen(c.w, c.h);
    KS_RECT r = {100, 50, 200, 100};
    ASSERT_EQ(ks_dsp_rect_add("game.cpp", 1, &r), 1);
    expect_rect(r, 100, 50, 200, 100);
    ks_dsp_rect_list_rescale();
    expect_rect(r, 100, 50, 200, 100);
    r = {256, 128, 512, 256};
    EXPECT_EQ(ks_dsp_rect_modify("game.cpp", 2, &r, 0), 1);  // nothing to divide by
    expect_rect(r, 256, 128, 512, 256);
    screen(1600, 1200);
    ks_dsp_rect_list_rescale();
    expect_rect(r, 512, 256, 1024, 512);
    ks_dsp_rect_remove("game.cpp", 3, &r);
  }
  // Without the parameter record there is no design size to scale from.
  ks_dsp_params = nullptr;
  KS_RECT r = {100, 50, 200, 100};
  ASSERT_EQ(ks_dsp_rect_add("game.cpp", 4, &r), 1);
  ks_dsp_rect_list_rescale();
  expect_rect(r, 100, 50, 200, 100);
}

TEST_F(DisplayResize, UnknownRectanglesAndPoints) {
  KS_RECT r = {1, 2, 3, 4};
  KS_DSP_POINT_FLOAT p = {1, 2};
  EXPECT_EQ(ks_dsp_rect_remove("game.cpp", 1, &r), 0);
  EXPECT_EQ(ks_dsp_point_float_remove("game.cpp", 1, &p), 0);
  EXPECT_TRUE(ks_test_boxes().empty());  // a removal says nothing

  EXPECT_EQ(ks_dsp_rect_modify("game.cpp", 12, &r, 0), 0);
  EXPECT_EQ(ks_dsp_point_float_modify("menu.cpp", 34, &p, 1), 0);
  ASSERT_EQ(ks_test_boxes().size(), 2u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Warning: Rectangle not in the resize list. file game.cpp, line 12");
  EXPECT_EQ(ks_test_boxes()[0].caption, "in ks_dsp_rect_modify ()");
  EXPECT_EQ(ks_test_boxes()[1].text, "Warning: Point_float not in the resize list. file menu.cpp, line 34");
  EXPECT_EQ(ks_test_boxes()[1].caption, "in ks_dsp_point_float_modify ()");
  expect_rect(r, 1, 2, 3, 4);
}

// A second registration of the same pointer is refused, with or without the
// debug switch: a second element would outlive the removal of the first and
// the next rescale would write into the caller's released rectangle.
TEST_F(DisplayResize, ASecondRegistrationIsAlwaysRefused) {
  for (u32 debug : {0u, 1u}) {
    SCOPED_TRACE(debug);
    ks_test_boxes_clear();
    ks_test_game().options.debug = debug;
    KS_RECT *r = new KS_RECT{100, 50, 200, 100};
    KS_DSP_POINT_FLOAT *p = new KS_DSP_POINT_FLOAT{10, 20};
    EXPECT_EQ(ks_dsp_rect_add("game.cpp", 5, r), 1);
    EXPECT_EQ(ks_dsp_rect_add("game.cpp", 6, r), 0);
    EXPECT_EQ(ks_dsp_point_float_add("game.cpp", 7, p), 1);
    EXPECT_EQ(ks_dsp_point_float_add("game.cpp", 8, p), 0);
    EXPECT_EQ(ks_list_count(ks_dsp_rect_list), 1);
    EXPECT_EQ(ks_list_count(ks_dsp_point_list), 1);
    if (debug) {
      ASSERT_EQ(ks_test_boxes().size(), 2u);
      EXPECT_EQ(ks_test_boxes()[0].text, "Warning: Rectangle already added to the resize list. file game.cpp, line 6");
      EXPECT_EQ(ks_test_boxes()[0].caption, "in ks_dsp_rect_add ()");
      EXPECT_EQ(ks_test_boxes()[1].text,
                "Warning: Point_float already added to the resize list. file game.cpp, line 8");
      EXPECT_EQ(ks_test_boxes()[1].caption, "in ks_dsp_point_float_add ()");
    } else {
      EXPECT_TRUE(ks_test_boxes().empty());
    }
    EXPECT_EQ(ks_dsp_rect_remove("game.cpp", 9, r), 1);
    EXPECT_EQ(ks_dsp_point_float_remove("game.cpp", 9, p), 1);
    delete r;  // the caller releases its rectangle once it is off the list
    delete p;
    // The rescale no longer reaches them (the address sanitizer sees a write).
    screen(1600, 1200);
    ks_dsp_rect_list_rescale();
    ks_dsp_point_list_rescale();
    EXPECT_EQ(ks_list_count(ks_dsp_rect_list), 0);
    EXPECT_EQ(ks_list_count(ks_dsp_point_list), 0);
    screen(1024, 768);
  }
}

// The caller's file name goes into the fixed detail buffer cut to fit.
TEST_F(DisplayResize, ALongFileNameIsCutToTheDetailBuffer) {
  std::string file(3000, 'f');
  KS_RECT r = {};
  EXPECT_EQ(ks_dsp_rect_modify(file.c_str(), 77, &r, 0), 0);
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  const std::string &text = ks_test_boxes()[0].text;
  EXPECT_EQ(text.size(), (size_t)KS_ERROR_DETAIL_SIZE - 1);
  EXPECT_EQ(text.rfind("Warning: Rectangle not in the resize list. file fff", 0), 0u);
  // A missing file name prints as empty.
  ks_test_boxes_clear();
  ks_dsp_rect_modify(nullptr, 3, &r, 0);
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].text, "Warning: Rectangle not in the resize list. file , line 3");
}

TEST_F(DisplayResize, PointsAreScaledOnAddAndModifyAndByTheirOwnRescale) {
  KS_DSP_POINT_FLOAT p = {100.0f, 50.0f};
  ASSERT_EQ(ks_dsp_point_float_add("game.cpp", 1, &p), 1);
  EXPECT_FLOAT_EQ(p.x, 100.0f * (1024.0f / 800.0f));
  EXPECT_FLOAT_EQ(p.y, 50.0f * (768.0f / 600.0f));
  // Registered points follow a resize only when their own rescale runs.
  screen(1600, 1200);
  ks_dsp_rect_list_rescale();
  EXPECT_FLOAT_EQ(p.x, 128.0f);
  ks_dsp_point_list_rescale();
  EXPECT_FLOAT_EQ(p.x, 200.0f);
  EXPECT_FLOAT_EQ(p.y, 100.0f);
  // Mode 0 divides the present values back; mode 1 scales new design values.
  p = {300.0f, 30.0f};
  EXPECT_EQ(ks_dsp_point_float_modify("game.cpp", 2, &p, 0), 1);
  EXPECT_FLOAT_EQ(p.x, 300.0f);
  screen(800, 600);
  ks_dsp_point_list_rescale();
  EXPECT_FLOAT_EQ(p.x, 150.0f);
  EXPECT_FLOAT_EQ(p.y, 15.0f);
  p = {1.5f, 2.5f};
  screen(1600, 1200);
  EXPECT_EQ(ks_dsp_point_float_modify("game.cpp", 3, &p, 1), 1);
  EXPECT_FLOAT_EQ(p.x, 3.0f);
  EXPECT_FLOAT_EQ(p.y, 5.0f);
}

TEST_F(DisplayResize, ListsThatDoNotExistTakeNothing) {
  ks_dsp_rect_list_free();
  ks_dsp_point_list_free();
  ks_list_destroy(ks_dsp_rect_list);
  ks_list_destroy(ks_dsp_point_list);
  ks_dsp_rect_list = ks_dsp_point_list = nullptr;
  KS_RECT r = {100, 50, 200, 100};
  KS_DSP_POINT_FLOAT p = {1, 2};
  EXPECT_EQ(ks_dsp_rect_add("game.cpp", 1, &r), 0);
  EXPECT_EQ(ks_dsp_point_float_add("game.cpp", 1, &p), 0);
  EXPECT_EQ(ks_dsp_rect_remove("game.cpp", 1, &r), 0);
  ks_dsp_rect_list_rescale();
  ks_dsp_point_list_rescale();
  ks_dsp_rect_list_free();
  ks_dsp_point_list_free();
  EXPECT_EQ(ks_dsp_rect_add("game.cpp", 1, nullptr), 0);
  // The fixture's stop expects lists to tear down.
  ASSERT_TRUE(ks_list_create(&ks_dsp_rect_list));
  ASSERT_TRUE(ks_list_create(&ks_dsp_point_list));
  EXPECT_EQ(ks_dsp_rect_add("game.cpp", 1, nullptr), 0);
}

TEST_F(DisplayResize, FreeEmptiesBothLists) {
  KS_RECT a = {1, 1, 1, 1}, b = {2, 2, 2, 2};
  KS_DSP_POINT_FLOAT p = {1, 1};
  ks_dsp_rect_add("game.cpp", 1, &a);
  ks_dsp_rect_add("game.cpp", 2, &b);
  ks_dsp_point_float_add("game.cpp", 3, &p);
  ks_dsp_rect_list_free();
  ks_dsp_point_list_free();
  EXPECT_EQ(ks_list_count(ks_dsp_rect_list), 0);
  EXPECT_EQ(ks_list_count(ks_dsp_point_list), 0);
  EXPECT_EQ(ks_dsp_rect_remove("game.cpp", 4, &a), 0);
  // Registering again works after the lists were emptied.
  EXPECT_EQ(ks_dsp_rect_add("game.cpp", 5, &a), 1);
}

}  // namespace
