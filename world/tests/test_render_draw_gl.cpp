// What the renderer sends to OpenGL for small hand-made scenes, captured in
// feedback mode: each vertex against the projection worked out by hand, the
// order of the faces, culling, near clipping, shades, objects and the editor
// lines, and the state the frame leaves behind.
#include <algorithm>
#include <cmath>

#include "test_render_fixture.h"

namespace {

constexpr u32 kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kYellow = 0xFFFFFF00u,
              kCyan = 0xFF00FFFFu, kMagenta = 0xFFFF00FFu, kGrey = 0xFF808080u, kWhite = 0xFFFFFFFFu;

class RenderDraw : public RenderScene {
 protected:
  void SetUp() override {
    RenderScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Tile 1: every face; tile 2: no top face.
    i16 top = bitmap(kGreen), bottom = bitmap(kGrey), far_face = bitmap(kRed), near_face = bitmap(kYellow),
        left = bitmap(kCyan), right = bitmap(kMagenta);
    tile(1, top, bottom, far_face, near_face, left, right);
    tile(2, -1, bottom, far_face, near_face, left, right);
  }

  static void expect_vertex(const FbVertex &v, double sx, double sy, double depth, float s, float t,
                            const char *what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(sx, v.sx, 0.02);
    EXPECT_NEAR(sy, v.sy, 0.02);
    // Window depth (z + 1) / 2 of z = d / 2560 - 1, and w = 0.0256 d.
    EXPECT_NEAR(depth / 5120.0, v.z, 1e-5);
    EXPECT_NEAR(0.0256 * depth, v.w, 1e-4);
    EXPECT_NEAR(s, v.s, 1e-4);
    EXPECT_NEAR(t, v.t, 1e-4);
  }

  // The drawers' callers give them identity matrices (normalised coordinates).
  template <class F>
  static void in_ndc(F draw) {
    GLint mode;
    render_identity_begin(&mode);
    draw();
    render_identity_end(mode);
  }

  // Polygons drawn in the colour of tint `tint` at brightness 15.
  static int count_tint(const std::vector<FbPrimitive> &prims, float r, float g, float b) {
    int n = 0;
    for (const FbPrimitive &p : prims)
      if (p.kind == GL_POLYGON_TOKEN && std::fabs(p.v[0].r - r) < 0.01f && std::fabs(p.v[0].g - g) < 0.01f &&
          std::fabs(p.v[0].b - b) < 0.01f)
        n++;
    return n;
  }
};

// Camera (54, 20, 132) and one block of 12 in row 5, column 5 of the default
// 320 x 200 view (focal 198 / 164, centre 160, 100): far depth 72, near 60;
// x 6 and 18 project to 179 and 219 near, 176 and 209 far; the top (-8) to
// rows 121 near and 118 far, the bottom (-20) to 154 and 145.
TEST_F(RenderDraw, BlockVerticesFollowTheProjectionInPainterOrder) {
  block(5, 5, 1, 12, 0);
  auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  // Far, top, left; the bottom is seen from above and the right face turns away.
  ASSERT_EQ(4u, prims.size());
  for (const FbPrimitive &p : prims) ASSERT_EQ(4u, p.v.size());
  const float wall_u = (32 - 1.05f) / 32, side_u = (32 - 1.15f) / 32, floor_v = (32 - 1.15f) / 32;
  const FbPrimitive &far_face = prims[0], &top = prims[1], &left = prims[2], &near_face = prims[3];
  expect_vertex(far_face.v[0], 176, 118, 72, 0, 0, "far: left top");
  expect_vertex(far_face.v[1], 209, 118, 72, wall_u, 0, "far: right top");
  expect_vertex(far_face.v[2], 209, 145, 72, wall_u, 1, "far: right bottom");
  expect_vertex(far_face.v[3], 176, 145, 72, 0, 1, "far: left bottom");
  expect_vertex(top.v[0], 179, 121, 60, 0, floor_v, "top: near left");
  expect_vertex(top.v[1], 176, 118, 72, 0, 0, "top: far left");
  expect_vertex(top.v[2], 209, 118, 72, 1, 0, "top: far right");
  expect_vertex(top.v[3], 219, 121, 60, 1, floor_v, "top: near right");
  expect_vertex(left.v[0], 176, 118, 72, 0, 0, "left: far top");
  expect_vertex(left.v[1], 179, 121, 60, side_u, 0, "left: near top");
  expect_vertex(left.v[2], 179, 154, 60, side_u, 1, "left: near bottom");
  expect_vertex(left.v[3], 176, 145, 72, 0, 1, "left: far bottom");
  expect_vertex(near_face.v[0], 179, 121, 60, 0, 0, "near: left top");
  expect_vertex(near_face.v[1], 219, 121, 60, side_u, 0, "near: right top");
  expect_vertex(near_face.v[2], 219, 154, 60, side_u, 1, "near: right bottom");
  expect_vertex(near_face.v[3], 179, 154, 60, 0, 1, "near: left bottom");
  // Without lights every face keeps the current colour, white.
  EXPECT_FLOAT_EQ(1.0f, top.v[0].r);
  EXPECT_FLOAT_EQ(1.0f, top.v[0].b);

  // The horizon shift moves every row down by trunc(199 x 10 / 100) for the
  // frame only.
  horizon_shift = 10;
  prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  ASSERT_EQ(4u, prims.size());
  EXPECT_NEAR(121 + 19, prims[1].v[0].sy, 0.02);
  EXPECT_EQ(100, view_centre_y);
}

TEST_F(RenderDraw, SlopedTopGoesThroughThePolygonQueue) {
  // The near edge rises to the right (t0 != t2): a queued polygon, its
  // texture in 1/16384 units.
  block(5, 5, 1, 12, 0);
  cell(5, 5).top[2] = cell(5, 5).top[3] = 18;
  auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  ASSERT_GE(prims.size(), 2u);
  const FbPrimitive &top = prims[1];
  ASSERT_EQ(4u, top.v.size());
  // x 18 at height -2: rows 100 + trunc(2 x 164 / 60) = 105 near, 104 far.
  expect_vertex(top.v[0], 179, 121, 60, 64 / 16384.0f, (std::trunc((32 - 1.15) * 256) - 64) / 16384.0f, "near left");
  expect_vertex(top.v[1], 176, 118, 72, 64 / 16384.0f, 64 / 16384.0f, "far left");
  expect_vertex(top.v[2], 209, 104, 72, (32 * 256 - 64) / 16384.0f, 64 / 16384.0f, "far right");
  expect_vertex(top.v[3], 219, 105, 60, (32 * 256 - 64) / 16384.0f, (std::trunc((32 - 1.15) * 256) - 64) / 16384.0f,
                "near right");
  u32 count;
  memcpy(&count, polygon_queue, sizeof(count));
  EXPECT_EQ(4u, count);

  // Seen from below (camera under the block's top) the sloped top is not drawn.
  ASSERT_FALSE(capture([] { draw_world(54.0, 20.0, 132.0, 0); }).empty());
  prims = capture([] { draw_world(54.0, 6.0, 132.0, 0); });
  bool queued_top = false;
  for (const FbPrimitive &p : prims)
    for (const FbVertex &v : p.v) queued_top |= std::fabs(v.s - 64 / 16384.0f) < 1e-5f;
  EXPECT_FALSE(queued_top);
}

// Far to the side a cell's near-right corner can project left of its far-left
// one; the sloped face must still show exactly when the camera is on its side
// of the face's plane (over it for a top, under it for a bottom).
TEST_F(RenderDraw, SlopedFacesFarToTheSideKeepTheirVisibleSide) {
  tile(7, 0, -1, -1, -1, -1, -1);  // a top face only
  tile(8, -1, 0, -1, -1, -1, -1);  // a bottom face only
  struct Case {
    const char *what;
    i16 tile;
    i32 row, column;
    i16 left, right;  // altitudes of the left corners and of the right ones
    double cx, cy, cz;
    bool drawn;
  } cases[] = {
      // Column 3 of row 5 from (54, y, 77.5): x -18 and -6 at depths 17.5 and
      // 5.5, so the near-right corner (x -56) lies left of the far-left one
      // (-43). Rising from 0 to 6, the plane passes 9 over the camera's x.
      {"top rising, camera over its plane", 7, 5, 3, 0, 6, 54.0, 12.0, 77.5, true},
      {"top rising, camera under its plane", 7, 5, 3, 0, 6, 54.0, 7.0, 77.5, false},
      {"bottom rising, camera under its plane", 8, 5, 3, 0, 6, 54.0, 7.0, 77.5, true},
      {"bottom rising, camera over its plane", 8, 5, 3, 0, 6, 54.0, 12.0, 77.5, false},
      // Column 3 of row 0 from (60, y, 21.5): near-right corner at x -90, far-left
      // at -61. Rising from 0 to 12 the plane passes 24 over the camera's x,
      // falling from 12 to 0 it passes -12.
      {"top rising, camera just under its plane", 7, 0, 3, 0, 12, 60.0, 20.0, 21.5, false},
      {"top falling, camera over its plane but under its corners", 7, 0, 3, 12, 0, 60.0, -8.0, 21.5, true},
      {"bottom rising, camera just under its plane", 8, 0, 3, 0, 12, 60.0, 20.0, 21.5, true},
      {"bottom falling, camera over its plane", 8, 0, 3, 12, 0, 60.0, -8.0, 21.5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    grid(9, 12);
    block(c.row, c.column, c.tile, 0, 0);
    world_cell &w = cell(c.row, c.column);
    w.top[0] = w.top[1] = w.bottom[0] = w.bottom[1] = c.left;
    w.top[2] = w.top[3] = w.bottom[2] = w.bottom[3] = c.right;
    // Clipped at the screen's edge the face may come back in several pieces.
    EXPECT_EQ(c.drawn, !capture([&] { draw_world(c.cx, c.cy, c.cz, 0); }).empty());
  }
}

TEST_F(RenderDraw, NearClippingCutsOrDropsCells) {
  // Cells of 2 so that a block at depth 5 still fits the view.
  cell_size = 2;
  init_3d_engine();
  block(5, 5, 1, 1, 0);  // x 10..12, z 10..12
  struct Case {
    double cz;
    size_t polygons;
  } cases[] = {
      {13.0, 0},  // far edge at 3: not drawn at all
      {16.0, 2},  // near edge at 4: cut at 5, far and top only (no near face)
      {17.0, 3},  // near edge at 5: whole, with its near face
  };
  for (const Case &c : cases) {
    auto prims = capture([&] { draw_world(11.0, 2.0, c.cz, 0); });
    EXPECT_EQ(c.polygons, prims.size()) << c.cz;
  }
  // The cut cell: f = (6 - 5) / (6 - 4) = 0.5; its near edge lies at depth 5.
  auto prims = capture([] { draw_world(11.0, 2.0, 16.0, 0); });
  ASSERT_EQ(2u, prims.size());
  const FbPrimitive &top = prims[1];
  ASSERT_EQ(4u, top.v.size());
  const float v_near = (float)((32 - 1.15) * 0.5 / 32);
  expect_vertex(top.v[0], 121, 132, 5, 0, v_near, "near left");
  expect_vertex(top.v[1], 127, 127, 6, 0, 0, "far left");
  expect_vertex(top.v[2], 193, 127, 6, 1, 0, "far right");
  expect_vertex(top.v[3], 199, 132, 5, 1, v_near, "near right");
}

TEST_F(RenderDraw, SideAndNearFacesAreCulledByCoveringNeighbours) {
  light_cells = 1;
  struct Case {
    const char *what;
    i32 row, column;  // the neighbour of the green block at row 5, column 6
    i16 tile, top, bottom;
    int green;        // polygons of the green block
  } cases[] = {
      {"left neighbour as high", 5, 5, 1, 12, 0, 3},
      {"left neighbour higher", 5, 5, 1, 24, 0, 3},
      {"left neighbour lower", 5, 5, 1, 6, 0, 4},
      {"left neighbour floating above the bottom", 5, 5, 1, 12, 4, 4},
      {"left neighbour without a top face", 5, 5, 2, 12, 0, 4},
      {"left neighbour empty", 5, 5, 0, 0, 0, 4},
      {"nearer neighbour as high", 6, 6, 1, 12, 0, 3},
      {"nearer neighbour lower", 6, 6, 1, 6, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    grid(9, 12);
    block(5, 6, 1, 12, 0);
    cell(5, 6).light_a = 2;
    block(c.row, c.column, c.tile, c.top, c.bottom);
    cell(c.row, c.column).light_a = 1;
    auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
    // Green at brightness 15: 3840 x 0.0002441.
    EXPECT_EQ(c.green, count_tint(prims, 0, 0.9373f, 0));
  }
  // A right face turned toward the camera (a block left of it) is culled by
  // its right neighbour in the same way.
  grid(9, 12);
  block(5, 2, 1, 12, 0);
  cell(5, 2).light_a = 3;
  auto alone = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  block(5, 3, 1, 12, 0);
  auto covered = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  EXPECT_EQ(count_tint(alone, 0, 0, 0.9373f) - 1, count_tint(covered, 0, 0, 0.9373f));
}

TEST_F(RenderDraw, MissingTopShowsTheInsideOfBothSides) {
  // x 30 projects to 259 near and 242 far: the right face of a block right of
  // the camera turns away and shows only because the top is missing.
  auto right_face = [](const std::vector<FbPrimitive> &prims) {
    int n = 0;
    for (const FbPrimitive &p : prims) n += std::fabs(p.min_sx() - 242) < 0.05 && std::fabs(p.max_sx() - 259) < 0.05;
    return n;
  };
  block(5, 6, 2, 12, 0);
  auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  EXPECT_EQ(4u, prims.size());  // far, left, right, near
  EXPECT_EQ(1, right_face(prims));
  block(5, 6, 1, 12, 0);
  prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  EXPECT_EQ(4u, prims.size());  // far, top, left, near
  EXPECT_EQ(0, right_face(prims));
}

TEST_F(RenderDraw, CellShadesFollowLightsAndFog) {
  light_cells = 1;
  block(5, 5, 1, 12, 0);
  struct Case {
    i8 light_a, light_b;
    i32 fog_start;
    double fog;
    float r, g, b;
  } cases[] = {
      {1, 8, 8, 1.0, 8 * 256 * 0.0002441f, 0, 0},      // row distance 6: no fog
      {1, 8, 2, 1.0, 4 * 256 * 0.0002441f, 0, 0},      // 11 - 2 - 5 = 4 rows of fog
      {9, 15, 2, 0.5, 0.5f * 13 * 256 * 0.0002441f, 13 * 256 * 0.0002441f, 0.5f * 13 * 256 * 0.0002441f},
      {20, 15, 8, 1.0, 0, 0, 0},                       // tint held to 15: black
      {4, 30, 8, 1.0, 0.9373f, 0.9373f, 0},            // brightness held to 15
      {2, 2, 2, 1.0, 0, 0, 0},                         // fog below 0: black
  };
  for (const Case &c : cases) {
    cell(5, 5).light_a = c.light_a;
    cell(5, 5).light_b = c.light_b;
    fog_start_rows = c.fog_start;
    fog_factor = c.fog;
    auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
    ASSERT_FALSE(prims.empty());
    SCOPED_TRACE(testing::Message() << (int)c.light_a << "/" << (int)c.light_b);
    EXPECT_NEAR(c.r, prims[0].v[0].r, 1e-3);
    EXPECT_NEAR(c.g, prims[0].v[0].g, 1e-3);
    EXPECT_NEAR(c.b, prims[0].v[0].b, 1e-3);
  }
}

// Object 1, 30 wide, centred at x 50 in row 8 at depth 50 (camera 54, 20,
// 150): 118 pixels wide from x 86, listed in columns 2 to 5, whose edges
// project to 42, 89, 137, 183 and 231.
TEST_F(RenderDraw, WideObjectIsDrawnInOneSlicePerCell) {
  sprite(5, kRed, kBlue, 20, 30);
  object(1, 5, 50.0, 0.0, 100.0, {2, 3, 4, 5});
  auto prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
  ASSERT_EQ(4u, prims.size());
  // Columns left of the camera's first, then from the right inward.
  const double from[4] = {86, 89, 183, 137}, to[4] = {89, 137, 204, 183};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(4u, prims[i].v.size());
    EXPECT_NEAR(from[i], prims[i].min_sx(), 0.02);
    EXPECT_NEAR(to[i], prims[i].max_sx(), 0.02);
    // The texture runs on across the cuts: u follows x along the whole object.
    for (const FbVertex &v : prims[i].v) {
      EXPECT_NEAR(0.99 * (v.sx - 86) / 118, v.s, 1e-3);
      EXPECT_NEAR(0.0256 * 50, v.w, 1e-4);
    }
    // 65 high from row 100, uncut.
    EXPECT_NEAR(100, prims[i].v[0].sy, 0.02);
    EXPECT_NEAR(165, prims[i].v[2].sy, 0.02);
  }
  // Mirrored, u runs the other way.
  objects[1].flip_x = 1;
  prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
  ASSERT_EQ(4u, prims.size());
  for (const FbVertex &v : prims[0].v) EXPECT_NEAR(0.99 - 0.99 * (v.sx - 86) / 118, v.s, 1e-3);
}

TEST_F(RenderDraw, ObjectsAreCutByTheBlockTheyShareACellWith) {
  sprite(5, kRed, kRed, 40, 10);
  struct Case {
    const char *what;
    i16 tile, top, bottom;
    double y_top, y_bottom, v_top, v_bottom;
  } cases[] = {
      // 131 high from row 34 (to 165) at depth 50.
      {"no block", 0, 0, 0, 34, 165, 0, 0.99},
      // Top at 24, 4 above the camera: row 100 - trunc(13.12).
      {"on a raised block", 1, 24, 0, 34, 87, 0, 0.99 * (87 - 34) / 131.0},
      // Bottom at 30, 10 above the camera: row 100 - trunc(32.8).
      {"under a floating block", 1, 48, 30, 68, 165, 0.99 * (68 - 34) / 131.0, 0.99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    grid(9, 12);
    if (c.tile) block(8, 4, c.tile, c.top, c.bottom);
    object(1, 5, 54.0, 0.0, 100.0, {4});
    draw_floors = draw_walls = 0;  // the block's faces would come first
    auto prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
    ASSERT_EQ(1u, prims.size());
    const FbPrimitive &p = prims[0];
    EXPECT_NEAR(c.y_top, p.v[0].sy, 0.02);
    EXPECT_NEAR(c.y_bottom, p.v[2].sy, 0.02);
    EXPECT_NEAR(c.v_top, p.v[0].t, 1e-3);
    EXPECT_NEAR(c.v_bottom, p.v[2].t, 1e-3);
  }
  // Without a right face the block does not cut what stands in its cell.
  grid(9, 12);
  tiles[1].face[WORLD_FACE_RIGHT] = -1;
  block(8, 4, 1, 24, 0);
  object(1, 5, 54.0, 0.0, 100.0, {4});
  draw_floors = draw_walls = 0;
  auto prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
  ASSERT_EQ(1u, prims.size());
  EXPECT_NEAR(165, prims[0].v[2].sy, 0.02);
}

TEST_F(RenderDraw, ObjectsOfACellAreSortedFarthestFirstInPlace) {
  sprite(5, kRed, kRed, 10, 4);
  sprite(6, kGreen, kGreen, 10, 4);
  sprite(7, kBlue, kBlue, 10, 4);
  light_objects = 1;
  object(1, 5, 54.0, 0.0, 107.0, {4});
  object(2, 6, 54.0, 0.0, 97.0, {4});
  object(3, 7, 54.0, 0.0, 101.0, {4});
  objects[1].light_a = 1, objects[2].light_a = 2, objects[3].light_a = 3;
  auto prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
  ASSERT_EQ(3u, prims.size());
  EXPECT_GT(prims[0].v[0].g, 0.5f);  // z 97
  EXPECT_GT(prims[1].v[0].b, 0.5f);  // z 101
  EXPECT_GT(prims[2].v[0].r, 0.5f);  // z 107
  const cell_object_list &list = tiles_obj[8 * map_width + 4];
  EXPECT_EQ(2, list.object[0]);
  EXPECT_EQ(3, list.object[1]);
  EXPECT_EQ(1, list.object[2]);
}

TEST_F(RenderDraw, BillboardDrawsOnlyWhatItCanShow) {
  sprite(5, kRed, kRed, 10, 10);
  object(1, 5, 54.0, 0.0, 100.0, {4});
  auto count = [](i32 n, double cz) {
    return capture([&] {
             in_ndc([&] { draw_object_billboard(n, 54.0, 20.0, cz, -999, 999, 999, -999, WORLD_SHADE_NONE); });
           }).size();
  };
  EXPECT_EQ(1u, count(1, 150.0));
  objects[1].y = 15.0;  // on screen even at depth 5
  EXPECT_EQ(0u, count(1, 104.9));  // nearer than 5
  EXPECT_EQ(1u, count(1, 105.0));
  objects[1].y = 0.0;
  EXPECT_EQ(0u, count(0, 150.0));  // object 0 is never drawn
  EXPECT_EQ(0u, count(-1, 150.0));
  EXPECT_EQ(0u, count(1000, 150.0));
  objects[1].z = NAN;
  EXPECT_EQ(0u, count(1, 150.0));
  objects[1].z = 100.0;
  objects[1].sprite = 7;  // not defined
  EXPECT_EQ(0u, count(1, 150.0));
  objects[1].sprite = 5;
  objects[1].sprite_bitmap = 1400;  // past the level's sprite bitmaps
  EXPECT_EQ(0u, count(1, 150.0));
  objects[1].sprite_bitmap = 0;
  // Entirely outside its clip box.
  EXPECT_EQ(0u, capture([] {
                  in_ndc([] { draw_object_billboard(1, 54.0, 20.0, 150.0, 10, 20, 999, -999, WORLD_SHADE_NONE); });
                }).size());
  // Translucency steps and the colour left white afterwards.
  objects[1].translucency = 2;
  auto prims = capture([] {
    in_ndc([] { draw_object_billboard(1, 54.0, 20.0, 150.0, -999, 999, 999, -999, world_shade(1, 15)); });
  });
  ASSERT_EQ(1u, prims.size());
  EXPECT_NEAR(0.5, prims[0].v[0].a, 1e-4);
  EXPECT_NEAR(0.9373, prims[0].v[0].r, 1e-3);
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ(1.0f, colour[0]);
  EXPECT_EQ(1.0f, colour[1]);
  EXPECT_EQ(1.0f, colour[3]);
}

// The translucency steps hold whether or not the object is shaded: without a
// shade the colour in force stays, with the object's alpha.
TEST_F(RenderDraw, ObjectTranslucencyWithAndWithoutShade) {
  sprite(5, kRed, kRed, 10, 10);
  object(1, 5, 54.0, 0.0, 100.0, {4});
  struct Case {
    u8 translucency;
    i32 shade;
    float r, g, b, a;
  } cases[] = {
      {0, WORLD_SHADE_NONE, 0.25f, 0.5f, 0.75f, 1.0f},
      {1, WORLD_SHADE_NONE, 0.25f, 0.5f, 0.75f, 0.75f},
      {3, WORLD_SHADE_NONE, 0.25f, 0.5f, 0.75f, 0.25f},
      {2, 65536, 0.25f, 0.5f, 0.75f, 0.5f},  // outside colour table 4: no shade either
      {2, world_shade(2, 8), 0, 8 * 256 * 0.0002441f, 0, 0.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.translucency << " " << c.shade);
    objects[1].translucency = c.translucency;
    // (The colour is set inside the capture: set outside it, the software
    // rasteriser makes a block of its own that it keeps past the context.)
    auto prims = capture([&] {
      glColor4f(0.25f, 0.5f, 0.75f, 0.9f);
      in_ndc([&] { draw_object_billboard(1, 54.0, 20.0, 150.0, -999, 999, 999, -999, c.shade); });
    });
    ASSERT_EQ(1u, prims.size());
    EXPECT_NEAR(c.r, prims[0].v[0].r, 1e-3);
    EXPECT_NEAR(c.g, prims[0].v[0].g, 1e-3);
    EXPECT_NEAR(c.b, prims[0].v[0].b, 1e-3);
    EXPECT_NEAR(c.a, prims[0].v[0].a, 1e-3);
  }
  // A frame without object lights draws it in the colour in force (white
  // here) at its alpha.
  objects[1].translucency = 1;
  light_objects = 0;
  auto prims = capture([] {
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    draw_world(54.0, 20.0, 150.0, 0);
  });
  ASSERT_EQ(1u, prims.size());
  EXPECT_NEAR(1.0, prims[0].v[0].g, 1e-3);
  EXPECT_NEAR(0.75, prims[0].v[0].a, 1e-3);
}

TEST_F(RenderDraw, ShadeColoursOfEveryTint) {
  const float full[16][3] = {{1, 1, 1},       {1, 0, 0},       {0, 1, 0},       {0, 0, 1},
                             {1, 1, 0},       {1, 0, 1},       {0, 1, 1},       {1, 1, 1},
                             {1, 0.5f, 0.5f}, {0.5f, 1, 0.5f}, {0.5f, 0.5f, 1}, {1, 1, 0.5f},
                             {1, 0.5f, 1},    {0.5f, 1, 1},    {0, 0, 0},       {0, 0, 0}};
  GLfloat c[4];
  for (int tint = 0; tint < 16; tint++) {
    for (int brightness : {0, 8, 15}) {
      glColor4f(0.25f, 0.25f, 0.25f, 0.25f);
      set_shade_color(world_shade(tint, brightness), 0.75f);
      glGetFloatv(GL_CURRENT_COLOR, c);
      float b = brightness * 256 * 0.0002441f;
      SCOPED_TRACE(testing::Message() << "tint " << tint << " brightness " << brightness);
      EXPECT_NEAR(full[tint][0] * b, c[0], 1e-4);
      EXPECT_NEAR(full[tint][1] * b, c[1], 1e-4);
      EXPECT_NEAR(full[tint][2] * b, c[2], 1e-4);
      EXPECT_NEAR(0.75f, c[3], 1e-4);
    }
  }
  set_shade_color(world_shade(0, 15), 1.0f);
  glGetFloatv(GL_CURRENT_COLOR, c);
  EXPECT_NEAR(0.937, c[0], 1e-3);  // no marker set: tint 0 at 15 is a shade like any other
  // No shade and anything outside table 4 leave the colour.
  for (i32 shade : {WORLD_SHADE_NONE, WORLD_SHADE_MARKER_UNSET, 65536, -4096}) {
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    set_shade_color(shade, 0.1f);
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(0.5f, c[1]) << shade;
    EXPECT_FLOAT_EQ(1.0f, c[3]) << shade;
  }
  // The marker of a file of five tables or more gives full white.
  no_shade_marker = WORLD_SHADE_MARKER;
  set_shade_color(WORLD_SHADE_MARKER, 0.5f);
  glGetFloatv(GL_CURRENT_COLOR, c);
  EXPECT_FLOAT_EQ(1.0f, c[0]);
  EXPECT_FLOAT_EQ(1.0f, c[2]);
  EXPECT_FLOAT_EQ(0.5f, c[3]);
}

TEST_F(RenderDraw, FrameKeepsTheBackEndsStateAndIgnoresItsCulling) {
  block(5, 5, 1, 12, 0);
  block(5, 2, 1, 12, 0);
  size_t plain = capture([] { draw_world(54.0, 20.0, 132.0, 0); }).size();
  GLfloat projection[16], after[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  GLint mode_before = 0, mode_after = 0;
  glMatrixMode(GL_PROJECTION);
  glGetIntegerv(GL_MATRIX_MODE, &mode_before);
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  // Left faces and right faces wind opposite ways: culling by winding would
  // lose one kind.
  EXPECT_EQ(plain, capture([] { draw_world(54.0, 20.0, 132.0, 0); }).size());
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glGetIntegerv(GL_MATRIX_MODE, &mode_after);
  EXPECT_EQ(mode_before, mode_after);
  glGetFloatv(GL_PROJECTION_MATRIX, after);
  EXPECT_EQ(0, memcmp(projection, after, sizeof(after)));
  glMatrixMode(GL_MODELVIEW);
  EXPECT_EQ(0u, glGetError());
}

// A frame visits the camera's row and the rows_ahead rows in front of it,
// far to near, and no other. Every row of a long grid holds one block in the
// camera's column with only a far face, 4 units above and below the eye: on
// the screen whole even at depth 8 (so the library hands each face back as one
// polygon), and each face names its row by its depth (the camera 8 units into
// its row, whose far edge is then at depth 8). Rows of the window that lie
// outside the grid draw nothing, neither a clamped nor a wrapped row.
TEST_F(RenderDraw, RowWindowReachesRowsAheadOfTheCamerasRow) {
  constexpr i32 kRows = 24;
  struct Case {
    i32 camera_row, ahead;
    i32 first, last;  // rows expected, far to near; first > last: none
  } cases[] = {
      {3, 15, 0, 3},     // rows -12 to -1 lie before the grid
      {3, 2, 1, 3},      // row 0 is one row too far
      {3, 0, 3, 3},      // the camera's own row only
      {20, 15, 5, 20},   // row 4 is one row too far
      {20, 5, 15, 20},   // row 14 is one row too far
      {30, 10, 20, 23},  // rows 24 to 30 lie past the grid
      {40, 10, 1, 0},    // the whole window past the grid
  };
  i16 far_face = bitmap(kRed);
  tile(3, -1, -1, far_face, -1, -1, -1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "camera row " << c.camera_row << ", rows ahead " << c.ahead);
    grid(9, kRows);
    for (i32 r = 0; r < kRows; r++) block(r, 4, 3, 24, 16);
    rows_ahead = c.ahead;
    const double cz = c.camera_row * 12.0 + 8.0;
    auto prims = capture([cz] { draw_world(54.0, 20.0, cz, 0); });
    std::vector<i32> rows;
    for (const FbPrimitive &p : prims) {
      ASSERT_EQ(GL_POLYGON_TOKEN, p.kind);
      double depth = p.v[0].w / 0.0256;
      for (const FbVertex &v : p.v) EXPECT_NEAR(depth, v.w / 0.0256, 1e-3);  // one far face
      rows.push_back((i32)std::lround((cz - depth) / 12.0));
    }
    std::vector<i32> want;
    for (i32 r = c.first; r <= c.last; r++) want.push_back(r);
    EXPECT_EQ(want, rows);
  }
}

TEST_F(RenderDraw, BadCellsAndListsDrawNothingOfThemselves) {
  light_cells = 1;
  // Tile numbers outside the table, a face past the bitmaps, lists the game
  // wrote wrongly, and blocks on every edge of the grid with faces toward it.
  block(5, 4, 500, 12, 0);
  block(5, 3, -3, 12, 0);
  tile(3, bitmap_count + 10, 0, 4000, -1, -1, -1);
  block(5, 5, 3, 12, 0);
  cell(5, 5).light_a = 2;
  tiles_obj[5 * map_width + 6].count = 40;
  tiles_obj[5 * map_width + 6].object[0] = 2000;
  tiles_obj[5 * map_width + 7].count = -5;
  for (i32 r : {0, map_depth - 1})
    for (i32 c : {0, map_width - 1}) block(r, c, 2, 12, 0);
  block(map_depth - 1, 4, 2, 12, 0);
  auto prims = capture([] { draw_world(54.0, 20.0, 150.0, 0); });
  // Only the bottom of tile 3 is a face the level holds (and it is seen from
  // above, so nothing of that block shows).
  EXPECT_EQ(0, count_tint(prims, 0, 0.9373f, 0));
  EXPECT_FALSE(prims.empty());  // the edge blocks draw
  // No cell size, or a row count past the table: nothing read out of range.
  rows_ahead = 80;
  EXPECT_FALSE(capture([] { draw_world(54.0, 20.0, 150.0, 0); }).empty());
  rows_ahead = 15;
  cell_size = 0;
  EXPECT_TRUE(capture([] { draw_world(54.0, 20.0, 150.0, 0); }).empty());
  cell_size = 12;
  EXPECT_TRUE(capture([] { draw_world(NAN, 20.0, 1e300, 0); }).empty());
}

// The editor's cell is four rows ahead in the camera's column: row 7,
// column 4 from (54, 20, 132); its edges x -6 and 6 project to 136 and 184
// far (depth 48), 127 and 193 near (depth 36), its top to rows 127 and 136,
// its bottom to 168 and 191.
TEST_F(RenderDraw, EditorOverlayFramesItsCellAroundTheFaces) {
  block(7, 4, 1, 12, 0);
  auto lines_of = [](const std::vector<FbPrimitive> &prims, size_t from, size_t to) {
    std::vector<std::vector<double>> out;
    for (size_t i = from; i < to; i++)
      if (prims[i].kind == GL_LINE_TOKEN)
        out.push_back({prims[i].v[0].sx, prims[i].v[0].sy, prims[i].v[1].sx, prims[i].v[1].sy});
    return out;
  };
  auto near_each = [](const std::vector<std::vector<double>> &got, const std::vector<std::vector<double>> &want) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++)
      for (size_t k = 0; k < 4; k++) EXPECT_NEAR(want[i][k], got[i][k], 0.02) << "line " << i << " value " << k;
  };
  // Editor 2: the frame without the numbers.
  auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 2); });
  size_t first_polygon = prims.size(), last_polygon = 0;
  for (size_t i = 0; i < prims.size(); i++)
    if (prims[i].kind == GL_POLYGON_TOKEN) first_polygon = std::min(first_polygon, i), last_polygon = i;
  ASSERT_LT(first_polygon, prims.size());
  EXPECT_EQ(3u, last_polygon - first_polygon + 1);  // far, top, near
  near_each(lines_of(prims, 0, first_polygon),
            {{136, 0, 136, 199}, {184, 0, 184, 199}, {136, 126, 184, 126}, {136, 169, 184, 169}});
  near_each(lines_of(prims, last_polygon + 1, prims.size()),
            {{127, 0, 127, 199}, {193, 0, 193, 199}, {127, 135, 193, 135}, {127, 192, 193, 192}});

  // Editor 1 adds the numbers in the dot font: here every glyph is a full
  // 5 x 7 block. The tile number 1 sits centred between 127 and 193 at row 25.
  editor_font = (u8 *)engine_malloc(1792, "mem font 2 in load editor font");
  ASSERT_NE(nullptr, editor_font);
  memset(editor_font, 0x1F, 1792);
  build_editor_char_map();
  prims = capture([] { draw_world(54.0, 20.0, 132.0, 1); });
  bool corner_a = false, corner_b = false, outside = false;
  for (const FbPrimitive &p : prims) {
    if (p.kind != GL_POINT_TOKEN) continue;
    double x = p.v[0].sx, y = p.v[0].sy;
    corner_a |= std::fabs(x - 158) < 0.5 && std::fabs(y - 25) < 0.5;
    corner_b |= std::fabs(x - 162) < 0.5 && std::fabs(y - 31) < 0.5;
    outside |= std::fabs(x - 157) < 0.5 && std::fabs(y - 25) < 0.5;
  }
  EXPECT_TRUE(corner_a);
  EXPECT_TRUE(corner_b);
  EXPECT_FALSE(outside);
  free_editor_font();
}

TEST_F(RenderDraw, SelectedObjectGetsAMarker) {
  // Object at depth 32 straight ahead, 10 high: x 160, rows 202 (bottom) and 151 (top).
  sprite(5, kRed, kRed, 10, 4);
  object(1, 5, 54.0, 0.0, 100.0, {4});
  auto lines = [](const std::vector<FbPrimitive> &prims) {
    int n = 0;
    for (const FbPrimitive &p : prims) n += p.kind == GL_LINE_TOKEN;
    return n;
  };
  EXPECT_EQ(0, lines(capture([] { draw_world(54.0, 20.0, 132.0, 0); })));
  objects[1].row = -100;
  auto prims = capture([] { draw_world(54.0, 20.0, 132.0, 0); });
  std::vector<const FbPrimitive *> found;
  for (const FbPrimitive &p : prims)
    if (p.kind == GL_LINE_TOKEN) found.push_back(&p);
  ASSERT_GE(found.size(), 2u);  // the bottom row lies below the view and is clipped away
  EXPECT_NEAR(160, found[0]->v[0].sx, 0.02);
  EXPECT_NEAR(160, found[0]->v[1].sx, 0.02);
  bool top_line = false;
  for (const FbPrimitive *p : found)
    top_line |= std::fabs(p->v[0].sy - 151) < 0.02 && std::fabs(p->v[0].sx) < 0.02 &&
                std::fabs(p->v[1].sx - 319) < 0.02;
  EXPECT_TRUE(top_line);
}

TEST_F(RenderDraw, QueuedPolygonOffScreenOrOverfullIsSafe) {
  bitmap(kRed);
  u8 *queue = polygon_queue;
  auto put = [&](u32 count, i32 y) {
    memcpy(queue, &count, 4);
    for (u32 i = 0; i < WORLD_POLYGON_QUEUE_CAPACITY; i++) {
      // A convex quad: (10, y), (10, y + 10), (110, y + 10), (110, y), repeated.
      i32 v[5] = {(i % 4) < 2 ? 10 : 110, y + ((i % 4) == 1 || (i % 4) == 2 ? 10 : 0), 2560, 0, 0};
      memcpy(queue + WORLD_POLYGON_QUEUE_VERTICES + i * 20, v, sizeof(v));
    }
  };
  put(4, -20);
  EXPECT_TRUE(capture([&] { in_ndc([&] { draw_textured_polygon(queue, 0, WORLD_SHADE_NONE); }); }).empty());
  put(4, 300);
  EXPECT_TRUE(capture([&] { in_ndc([&] { draw_textured_polygon(queue, 0, WORLD_SHADE_NONE); }); }).empty());
  put(4, 50);
  EXPECT_EQ(1u, capture([&] { in_ndc([&] { draw_textured_polygon(queue, 0, WORLD_SHADE_NONE); }); }).size());
  // A count past the block reads no further than the block.
  put(100000, 50);
  EXPECT_NO_FATAL_FAILURE(capture([&] { in_ndc([&] { draw_textured_polygon(queue, 0, WORLD_SHADE_NONE); }); }));
}

TEST_F(RenderDraw, EditorLinesAndTextureDeletion) {
  auto prims = capture([] {
    draw_editor_vline(100, 7);
    draw_editor_hline(50, 10, 200, 7);
  });
  ASSERT_EQ(2u, prims.size());
  EXPECT_NEAR(100, prims[0].v[0].sx, 0.02);
  EXPECT_NEAR(0, prims[0].v[0].sy, 0.02);
  EXPECT_NEAR(100, prims[0].v[1].sx, 0.02);
  EXPECT_NEAR(199, prims[0].v[1].sy, 0.02);
  EXPECT_NEAR(10, prims[1].v[0].sx, 0.02);
  EXPECT_NEAR(200, prims[1].v[1].sx, 0.02);
  EXPECT_NEAR(50, prims[1].v[1].sy, 0.02);
  EXPECT_NEAR(0.0, prims[1].v[1].z, 1e-5);  // z -1
  EXPECT_FLOAT_EQ(1.0f, prims[1].v[0].r);

  GLuint name = texture(kWhite, kWhite);
  gen_bind_texture_cached(GL_TEXTURE_2D, name);
  delete_texture(name);
  EXPECT_FALSE(glIsTexture(name));
  // The back end binds again rather than trusting a stale binding.
  EXPECT_EQ(1, gen_bind_texture_cached(GL_TEXTURE_2D, name));
}

}  // namespace
