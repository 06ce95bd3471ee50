// A small world of raised blocks, sloped tops, a block without its top,
// objects in slices and an object cut by the block it stands on, drawn from
// fixed cameras and compared with the pictures kept in golden/ by
// ImageMagick's compare. With KS_RENDER_GOLDEN_UPDATE=1 the pictures are
// written anew instead (look at them before keeping them).
#include <cstdio>
#include <string>

#include "test_render_fixture.h"
#include "world_level.h"

namespace {

constexpr u32 kRed = 0xFFE02020u, kGreen = 0xFF30C030u, kBlue = 0xFF2040E0u, kYellow = 0xFFF0E040u,
              kCyan = 0xFF40D0D0u, kMagenta = 0xFFD040D0u, kGrey = 0xFF707070u, kFloor = 0xFF506048u,
              kWhite = 0xFFF0F0F0u, kOrange = 0xFFF08020u;

// Compares the frame with golden/<name>.png (or writes it there when
// KS_RENDER_GOLDEN_UPDATE is 1).
void check_frame(const char *name) {
  WorldPicture picture = RenderScene::frame();
  std::string golden = std::string(KS_SOURCE_DIR) + "/world/tests/golden/" + name + ".png";
  const char *update = getenv("KS_RENDER_GOLDEN_UPDATE");
  if (update && *update == '1') {
    world_picture_write(golden, picture);
    return;
  }
  std::string actual = ks_test_temp_dir("render_golden") + "/" + name + ".png";
  world_picture_write(actual, picture);
  // AE: the number of pixels that differ by more than the fuzz.
  std::string command = "compare-im6.q16 -metric AE -fuzz 8% '" + golden + "' '" + actual + "' null: 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char text[256] = {0};
  size_t got = fread(text, 1, sizeof(text) - 1, pipe);
  int status = pclose(pipe);
  text[got] = 0;
  ASSERT_NE(-1, status);
  char *end = nullptr;
  double differing = strtod(text, &end);
  ASSERT_NE(text, end) << "compare said: " << text;
  EXPECT_LE(differing, 200.0) << name << ": " << text << " (frame kept at " << actual << ")";
}

class RenderGolden : public RenderScene {
 protected:
  void SetUp() override {
    RenderScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    i16 floor = bitmap(kFloor), top = bitmap(kGreen), bottom = bitmap(kGrey), far_face = bitmap(kRed),
        near_face = bitmap(kYellow), left = bitmap(kCyan), right = bitmap(kMagenta), slope = bitmap(kWhite);
    tile(10, floor, -1, -1, -1, -1, -1);
    tile(1, top, bottom, far_face, near_face, left, right);
    tile(3, slope, bottom, far_face, near_face, left, right);
    tile(4, -1, bottom, far_face, -1, left, right);  // open box: no top, no near face
    for (i32 r = 0; r < map_depth; r++)
      for (i32 c = 0; c < map_width; c++) block(r, c, 10, 0, 0);
    // Two raised blocks side by side (their shared faces are culled) and a tall one.
    block(8, 2, 1, 24, 0);
    block(8, 3, 1, 24, 0);
    block(5, 6, 1, 36, 0);
    // A ramp rising away (level near edge) and one rising to the right.
    block(9, 6, 3, 0, 0);
    cell(9, 6).top[1] = cell(9, 6).top[3] = 18;
    block(6, 1, 3, 6, 0);
    cell(6, 1).top[2] = cell(6, 1).top[3] = 24;
    block(7, 5, 4, 18, 0);
    // A 30-wide object over columns 2 to 5 of row 3, and a tall one
    // standing in the raised block's cell.
    sprite(5, kBlue, kOrange, 20, 30);
    sprite(6, kYellow, kMagenta, 40, 8);
    object(1, 5, 50.0, 0.0, 40.0, {2, 3, 4, 5});
    object(2, 6, 30.0, 0.0, 100.0, {2});
  }
};

TEST_F(RenderGolden, BehindTheGrid) {
  clear();
  draw_world(54.0, 40.0, 160.0, 0);
  check_frame("render_behind");
}

TEST_F(RenderGolden, LowAndLeftWithLightsAndFog) {
  light_cells = light_objects = 1;
  fog_start_rows = 2;
  fog_factor = 2.0;
  cell(5, 6).light_a = 9;
  cell(8, 3).light_a = 10;
  clear();
  draw_world(22.0, 14.0, 146.0, 0);
  check_frame("render_low_left");
}

TEST_F(RenderGolden, CloseToABlock) {
  // The raised pair's near edges are nearer than 5 and cut; the camera stands
  // in the open box's column, looking over it.
  clear();
  draw_world(40.0, 30.0, 110.0, 0);
  check_frame("render_close");
}

// A level read by the loader from files made here: its definition (grid,
// background, pictures, tiles, a sprite) and its map (cells and two
// objects), drawn behind its background as the game draws a frame.
class RenderLoadedLevel : public WorldGlTest {
 protected:
  void SetUp() override {
    start_gl(kRenderW, kRenderH);
    if (IsSkipped() || HasFatalFailure()) return;
    set_view_size(kRenderH - 1, kRenderW - 1);
  }
  void TearDown() override { stop_gl(); }
};

TEST_F(RenderLoadedLevel, SmallWorldBehindItsBackground) {
  std::string dir = ks_test_temp_dir("render_loaded_level");
  auto picture = [&](const char *name, const WorldPicture &p) {
    world_picture_write(dir + "/" + name, p);
    return ks_test_win_path(dir + "/" + name);
  };
  std::string sky = picture("sky.png", world_picture_quadrants(64, 40, 0xFF3050A0u, 0xFF4070C0u, 0xFF203050u,
                                                                0xFF304060u));
  std::string floor = picture("floor.png", world_picture_quadrants(32, 32, kFloor, 0xFF607050u, 0xFF607050u, kFloor));
  std::string top = picture("top.png", world_picture_solid(32, 32, kGreen));
  std::string wall = picture("wall.png", world_picture_solid(32, 32, kCyan));
  std::string front = picture("front.png", world_picture_quadrants(32, 32, kYellow, kOrange, kOrange, kYellow));
  std::string ball = picture("ball.png", world_picture_quadrants(16, 16, kRed, kWhite, kWhite, kRed));
  std::string def = dir + "/small.def";
  ks_test_write_file(def, "@a6\r\n@b8\r\n@c12\r\n@d32\r\n@e32\r\n@f32\r\n@j " + sky + ", 100, 100\r\n#floor = " +
                              floor + "\r\n#top = " + top + "\r\n$wall = " + wall + "\r\n$front = " + front +
                              "\r\n^ball = " + ball +
                              "\r\n%1 = floor, NULL, NULL, NULL, NULL, NULL\r\n%2 = top, NULL, wall, front, wall, wall"
                              "\r\n&5 = ball, 12, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
  std::vector<world_cell> cells;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 6; c++) cells.push_back(world_cell_block(1, 0, 0));
  cells[5 * 6 + 1] = world_cell_block(2, 18, 0);
  cells[3 * 6 + 4] = world_cell_block(2, 30, 0);
  std::vector<world_object> objects_in_map = {world_object_at(5, 0, 0, 0), world_object_at(5, 40.0, 0.0, 70.0),
                                              world_object_at(5, 18.0, 18.0, 64.0)};
  std::string map = dir + "/small.map";
  ks_test_write_file(map, world_map_bytes(12, objects_in_map, 8, 6, cells));
  ASSERT_EQ(0, Load_Level(ks_test_win_path(def).c_str(), ks_test_win_path(map).c_str(), 1));
  EXPECT_TRUE(ks_test_boxes().empty());
  ASSERT_TRUE(background_loaded);
  init_3d_engine();
  RenderScene::clear();
  draw_background(36.0, 20.0);
  draw_world(36.0, 20.0, 130.0, 0);
  check_frame("render_loaded_level");
}

}  // namespace
