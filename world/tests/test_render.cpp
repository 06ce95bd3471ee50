// The renderer's arithmetic without a display: the view, the row length
// table, the altitude look-ups, the point projection and the edge walker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ks_mem.h"
#include "support_engine.h"
#include "support_world.h"
#include "world_render.h"
#include "world_sprite.h"

namespace {

class WorldRender : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override {
    deinit_3d_engine();
    world_test_reset();
    ks_test_engine_stop();
  }
};

TEST_F(WorldRender, ViewSizeSetsCentreAndFocalLengths) {
  struct Case {
    i32 max_y, max_x, centre_x, centre_y, focal_x, focal_y;
  } cases[] = {
      {479, 639, 320, 240, 398, 396},
      {199, 319, 160, 100, 198, 164},  // 159 * 200 / 160 and 99 * 166 / 100, truncated
      {599, 799, 400, 300, 498, 496},
  };
  for (const Case &c : cases) {
    set_view_size(c.max_y, c.max_x);
    EXPECT_EQ(c.max_x, view_max_x);
    EXPECT_EQ(c.max_y, view_max_y);
    EXPECT_EQ(c.centre_x, view_centre_x) << c.max_x;
    EXPECT_EQ(c.centre_y, view_centre_y) << c.max_y;
    EXPECT_EQ(c.focal_x, focal_x) << c.max_x;
    EXPECT_EQ(c.focal_y, focal_y) << c.max_y;
  }
}

TEST_F(WorldRender, InitResetsLightingAndFillsTheRowLengthTable) {
  light_cells = light_objects = 1;
  fog_factor = 0.0;
  horizon_shift = 20;
  fog_start_rows = 50;
  set_view_size(479, 639);
  init_3d_engine();
  EXPECT_EQ(0, light_cells);
  EXPECT_EQ(0, light_objects);
  EXPECT_EQ(1.0, fog_factor);
  EXPECT_EQ(0, horizon_shift);
  EXPECT_EQ(8, fog_start_rows);
  // The screen sprites' character map comes with the engine.
  EXPECT_EQ(200, sprite_char_map[(u8)'A']);
  ASSERT_NE(nullptr, polygon_queue);
  ASSERT_NE(nullptr, row_length_table);
  EXPECT_STREQ("cua in init 3d engine", ks_mem_name_get(polygon_queue));
  EXPECT_STREQ("row lenght table in init 3d engine", ks_mem_name_get(row_length_table));
  // Worked out apart for a 640 x 480 view and cells of 12: row 0 (depth 10)
  // has no column that fits and gets 2.
  const int expected[WORLD_ROW_LENGTHS] = {2,  3,  4,  5,  5,  6,  7,  8,  9,  9,  10, 11, 12, 13, 13, 14, 15,
                                           16, 17, 17, 18, 19, 20, 21, 21, 22, 23, 24, 25, 25, 26, 27, 28, 29,
                                           30, 30, 31, 32, 33, 34, 34, 35, 36, 37, 38, 38, 39, 40, 41, 42, 42};
  for (int r = 0; r < WORLD_ROW_LENGTHS; r++) EXPECT_EQ(expected[r], row_length_table[r]) << "row " << r;
}

TEST_F(WorldRender, RowLengthTableUsesTheViewAndCellSizeInForce) {
  cell_size = 64;
  init_3d_engine();
  // 320 x 200 view, cells of 64: rows 0 and 1 fit no column.
  const int head[8] = {2, 2, 3, 4, 5, 6, 6, 7};
  for (int r = 0; r < 8; r++) EXPECT_EQ(head[r], row_length_table[r]) << "row " << r;
  EXPECT_EQ(42, row_length_table[50]);
  // A later view change keeps the table.
  set_view_size(479, 639);
  EXPECT_EQ(2, row_length_table[1]);
}

TEST_F(WorldRender, SecondInitKeepsOneQueueAndDeinitClears) {
  init_3d_engine();
  i32 used = ks_mem_used_get();
  init_3d_engine();
  EXPECT_EQ(used, ks_mem_used_get());
  deinit_3d_engine();
  EXPECT_EQ(nullptr, polygon_queue);
  EXPECT_EQ(nullptr, row_length_table);
  deinit_3d_engine();
  EXPECT_TRUE(ks_test_boxes().empty());
}

// A 4 x 4 grid of cells of 12 made by hand.
void render_test_grid() {
  map_width = map_depth = 4;
  world = (world_cell *)engine_malloc(sizeof(world_cell) * 16, "world in load level");
  ASSERT_NE(nullptr, world);
  for (int i = 0; i < 16; i++) world[i] = world_cell_block(0, 0, 0);
}

TEST_F(WorldRender, AltitudeLookUpsFollowTheFaceCorners) {
  render_test_grid();
  world_cell flat = world_cell_block(1, 30, 6);
  world_cell across = world_cell_block(1, 0, 0);  // corners 0 and 1 equal: the slope runs along x
  const i16 across_top[4] = {10, 10, 22, 22}, across_bottom[4] = {-4, -4, 8, 8};
  world_cell along = world_cell_block(1, 0, 0);  // otherwise along z
  const i16 along_top[4] = {20, 8, 20, 8}, along_bottom[4] = {2, -10, 2, -10};
  memcpy(across.top, across_top, sizeof(across_top));
  memcpy(across.bottom, across_bottom, sizeof(across_bottom));
  memcpy(along.top, along_top, sizeof(along_top));
  memcpy(along.bottom, along_bottom, sizeof(along_bottom));
  world[1 * 4 + 2] = flat;
  world[2 * 4 + 2] = across;
  world[3 * 4 + 1] = along;
  struct Case {
    double x, z, top, bottom;
  } cases[] = {
      {29.5, 15.0, 30.0, 6.0},      // row 1, column 2, flat
      {30.7, 27.0, 16.0, 2.0},      // row 2, column 2: x 30 is 6 into the cell
      {24.0, 30.0, 10.0, -4.0},     // its left edge
      {13.0, 45.9, 17.0, -1.0},     // row 3, column 1: z 45 is 9 into the cell
      {5.0, 5.0, -9999.0, -9999.0},  // empty cell
      {48.0, 5.0, -9999.0, -9999.0},  // past the last column
      {5.0, 48.0, -9999.0, -9999.0},  // past the last row
      {5.0, -12.5, -9999.0, -9999.0},  // before the first row
      {NAN, 5.0, -9999.0, -9999.0},
      {1e300, 5.0, -9999.0, -9999.0},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(c.top, floor_altitude_at(c.x, c.z)) << c.x << "," << c.z;
    EXPECT_DOUBLE_EQ(c.bottom, bottom_altitude_at(c.x, c.z)) << c.x << "," << c.z;
  }
  // Without a cell size there is no cell to find (no division by zero).
  cell_size = 0;
  EXPECT_EQ(-9999.0, floor_altitude_at(29.5, 15.0));
  EXPECT_EQ(-9999.0, bottom_altitude_at(29.5, 15.0));
}

TEST_F(WorldRender, ScreenToGlAndPointProjection) {
  EXPECT_FLOAT_EQ(-1.0f, screen_x_to_gl(0));
  EXPECT_FLOAT_EQ(1.0f, screen_x_to_gl(319));
  EXPECT_FLOAT_EQ(1.0f, screen_y_to_gl(0));
  EXPECT_FLOAT_EQ(-1.0f, screen_y_to_gl(199));
  // 200 / 160 for the default view: x = 160 + 50, y = 100 - trunc(-20.75).
  float gx = 7.0f, gy = 7.0f;
  ASSERT_EQ(1, project_point_to_gl(6.0, -3.0, 24.0, &gx, &gy));
  EXPECT_FLOAT_EQ(2.0f * 210 / 319 - 1.0f, gx);
  EXPECT_FLOAT_EQ(1.0f - 2.0f * 120 / 199, gy);
  ASSERT_EQ(1, project_point_to_gl(-6.0, 3.0, 24.0, &gx, &gy));
  EXPECT_FLOAT_EQ(2.0f * 110 / 319 - 1.0f, gx);
  EXPECT_FLOAT_EQ(1.0f - 2.0f * 80 / 199, gy);
  // No depth, no projection, and the outputs stay.
  gx = gy = 7.0f;
  EXPECT_EQ(0, project_point_to_gl(1.0, 1.0, 0.0, &gx, &gy));
  EXPECT_EQ(0, project_point_to_gl(1.0, 1.0, -3.0, &gx, &gy));
  EXPECT_EQ(0, project_point_to_gl(1.0, 1.0, NAN, &gx, &gy));
  EXPECT_EQ(7.0f, gx);
  EXPECT_EQ(7.0f, gy);
  // A view of one pixel still maps to finite coordinates.
  view_max_x = view_max_y = 0;
  EXPECT_TRUE(std::isfinite(screen_x_to_gl(0)));
  EXPECT_TRUE(std::isfinite(screen_y_to_gl(0)));
}

TEST_F(WorldRender, EdgeWalkerFillsSpansOfVisibleRowsOnly) {
  view_max_y = 9;
  scan_polygon_reset();
  const world_span untouched = polygon_spans[10];
  // Two edges of a triangle-like span: x 0..10 with u 0..2560, and x 20.
  const i32 a[5] = {0, 0, 256, 0, 0}, b[5] = {10, 10, 256, 2560, 512};
  const i32 c[5] = {20, -4, 256, 100, 100}, d[5] = {20, 30, 256, 100, 100};
  scan_polygon_edge(b, a);  // either order
  scan_polygon_edge(c, d);
  EXPECT_EQ(5 << 16, polygon_spans[5].min_x);
  EXPECT_EQ(1280, polygon_spans[5].min_u);
  EXPECT_EQ(256, polygon_spans[5].min_v);
  EXPECT_EQ(20 << 16, polygon_spans[5].max_x);
  EXPECT_EQ(100, polygon_spans[5].max_u);
  EXPECT_EQ(0, polygon_spans[0].min_x);
  EXPECT_EQ(20 << 16, polygon_spans[9].max_x);
  // Row 10 lies below the view: the edges reaching it leave it alone.
  EXPECT_EQ(0, memcmp(&untouched, &polygon_spans[10], sizeof(world_span)));

  // A level edge widens its one row at both ends.
  const i32 e[5] = {-3, 4, 256, 0, 0}, f[5] = {40, 4, 256, 0, 0};
  scan_polygon_edge(e, f);
  EXPECT_EQ(-3 << 16, polygon_spans[4].min_x);
  EXPECT_EQ(40 << 16, polygon_spans[4].max_x);

  // A view taller than the span table and an edge across millions of rows
  // stay inside the table (the sanitizer build watches its bounds).
  view_max_y = 100000;
  scan_polygon_reset();
  const i32 g[5] = {0, -5000000, 0, 0, 0}, h[5] = {10000, 5000000, 0, 0, 0};
  scan_polygon_edge(g, h);
  EXPECT_GT(polygon_spans[WORLD_SPAN_ROWS - 1].max_x, polygon_spans[0].max_x);
  scan_polygon_edge(nullptr, h);
}

}  // namespace
