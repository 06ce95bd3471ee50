// The background picture's sizing by the viewport, before and without a GL
// context (the drawing itself is tested under GL).
#include <gtest/gtest.h>

#include <string>

#include "gen.h"
#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "support_world_files.h"
#include "world.h"
#include "world_shade.h"

namespace {

class WorldBackgroundSize : public WorldFileTest {
 protected:
  void SetUp() override {
    saved_ = gen_wrap_viewport;
    start("world_background");
  }
  void TearDown() override {
    gen_wrap_viewport = saved_;
    stop();
  }
  GEN_VIEWPORT saved_ = {};
};

TEST_F(WorldBackgroundSize, ThePictureTakesTheViewportsSizeWhenThereIsOne) {
  std::string path = dir_ + "/back.png";
  world_picture_write(path, world_picture_quadrants(40, 20, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF));
  struct Case {
    u16 w, h;
    i16 want_w, want_h;
  } cases[] = {{0, 0, 40, 20}, {80, 50, 80, 50}, {40, 20, 40, 20}, {33, 0, 40, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    gen_wrap_viewport = {0, 0, c.w, c.h};
    load_background(ks_test_win_path(path).c_str());
    ASSERT_EQ(1, background_loaded);
    EXPECT_EQ(c.want_w, background_picture.w);
    EXPECT_EQ(c.want_h, background_picture.h);
    // Without a context nothing is drawn and the picture stays as it is.
    draw_background(0, 0);
    EXPECT_EQ(c.want_w, background_picture.w);
    EXPECT_EQ(0u, background_picture.texture);
    unload_background();
    EXPECT_EQ(0, background_allocated);
  }
  // No box: an empty viewport is no reason for a resize to be refused.
  EXPECT_TRUE(ks_test_boxes().empty());
}

}  // namespace
