// The map file and world objects: the loader in both layouts, rescaling,
// the grid's overlap with a map of another size, lights, the per-cell object
// lists, object creation, the writer, and files that are cut short or lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support_engine.h"
#include "support_world.h"
#include "world.h"
#include "world_map.h"

namespace {

// A level as the definition file would leave it, made by hand: a grid of
// `columns` x `rows` cells, tiles 1 and 2, and sprites 0 (30 wide), 3 (12 wide),
// 4 (no width) and 5 (13 wide), so the map can be read without a definition file.
class WorldMap : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, though TearDown still runs. TearDown goes
  // in the opposite order: the level is reset first, while the engine is still up.
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("world_map");
    ks_test_boxes_clear();
  }
  void TearDown() override {
    world_test_reset();
    ks_test_engine_stop();
  }

  // Sets the global grid size and fills the global table pointers. A second call overwrites those
  // pointers, so a test that loops over cases calls world_test_reset before the next make_level.
  // The ASSERT at the end of the allocations returns from this helper alone, not from the test
  // that called it.
  void make_level(i32 columns, i32 rows, i32 cell) {
    map_width = columns;
    map_depth = rows;
    cell_size = cell;
    tiles = (tile_def *)engine_malloc(sizeof(tile_def) * WORLD_TILE_COUNT, "tiles in load level");
    sprites = (sprite_def *)engine_malloc(sizeof(sprite_def) * WORLD_SPRITE_COUNT, "sprites in load level");
    objects = (world_object *)engine_malloc(sizeof(world_object) * WORLD_OBJECT_COUNT, "objects in load level");
    Object_EStuff = (object_estuff *)engine_malloc(sizeof(object_estuff) * WORLD_OBJECT_COUNT,
                                                   "objects e_stuff in load level");
    Ani_Objects_Index = (animated_object *)engine_malloc(sizeof(animated_object) * WORLD_ANIMATED_OBJECT_COUNT,
                                                         "ani objects index in load level");
    // One block in row order: cell (row, column) sits at row * columns + column. The tiles_obj
    // block below uses the same index, so a cell and its object list share one number.
    world = (world_cell *)engine_malloc((u32)(sizeof(world_cell) * (size_t)(columns * rows)),
                                        "world in load level");
    tiles_obj = (cell_object_list *)engine_malloc((u32)(sizeof(cell_object_list) * (size_t)(columns * rows)),
                                                  "tiles obj in load level");
    ASSERT_TRUE(tiles && sprites && objects && Object_EStuff && Ani_Objects_Index && world && tiles_obj);
    // These are the two tile numbers grid_cells produces. Any other number in a map counts as
    // undefined, which the tile tests rely on.
    for (int t : {1, 2}) {
      tiles[t].defined = 1;
      for (int f = 0; f < 6; f++) tiles[t].face[f] = -1;
    }
    // At the cell size of 12 used by most tests, an object is listed in width / 12 + 2 columns.
    // Widths 30, 12, 0 and 13 therefore give 4, 3, 2 and 3 columns, before any clipping at the
    // grid's edge.
    define_sprite(0, 20, 30, 5);
    define_sprite(3, 8, 12, 6);
    define_sprite(4, 8, 0, 7);
    define_sprite(5, 8, 13, 8);
    reset_level_tables();
  }

  // The values are derived from the sprite number so that a copy taken from the wrong sprite shows
  // up. Sprite 3 gets translucency 3 and parameters 300 to 307; sprite 5 gets translucency 5 % 4 =
  // 1 and parameters 500 to 507.
  void define_sprite(int s, i16 height, i16 width, i16 bitmap) {
    sprites[s].defined = 1;
    sprites[s].sprite_bitmap = bitmap;
    sprites[s].height = height;
    sprites[s].width = width;
    sprites[s].translucency = (u8)(s % 4);
    for (int i = 0; i < 8; i++) sprites[s].parameters[i] = (i16)(100 * s + i);
  }

  // A map file in the test's folder; its engine ('\') name.
  std::string write_map(const std::string &bytes, const char *leaf = "level.map") {
    // With the default leaf, the cases of a looping test share one file name. BadMapsAreRefused
    // depends on this: it builds the expected messages, path included, before the file is written.
    return world_test_write(dir_, leaf, bytes);
  }

  // Neither accessor checks its arguments. A row or column outside the grid would index past the
  // block or land in a neighbouring row, so callers must stay within map_depth and map_width.
  const cell_object_list &list_at(i32 row, i32 column) { return tiles_obj[row * map_width + column]; }
  const world_cell &cell_at(i32 row, i32 column) { return world[row * map_width + column]; }

  // The columns of `row` whose lists hold object n.
  std::vector<i32> columns_listing(i32 n, i32 row) {
    // Columns come out in ascending order, and a cell that lists the object twice adds its column
    // twice. Comparing the result with an expected vector therefore catches duplicates as well as
    // gaps.
    std::vector<i32> found;
    for (i32 c = 0; c < map_width; c++) {
      const cell_object_list &l = list_at(row, c);
      for (i32 i = 0; i < l.count; i++)
        if (l.object[i] == n) found.push_back(c);
    }
    return found;
  }

  // Every cell listing object n, anywhere in the grid.
  i32 listings(i32 n) {
    // Complements columns_listing, which looks at a single row: when the total equals the size of
    // the expected span, no stray entry is left in another row.
    i32 total = 0;
    for (i32 r = 0; r < map_depth; r++) total += (i32)columns_listing(n, r).size();
    return total;
  }

  // Kept in the host's own path form, which ks_test_read_file takes. Names handed to the loader or
  // the writer go through ks_test_win_path first.
  std::string dir_;
};

// How a fatal report shows on a child's standard error: the caption, then
// the box's text ("Error: " and the message).
std::string fatal_box(const std::string &message) { return "Error: Error: " + message + "\n"; }

// Builds cells that can be told apart: top[0] is row * 100 + column, so row 2, column 3 holds 203,
// and the tiles alternate between 1 and 2 like a chessboard. A count of zero rows or columns gives
// an empty vector.
std::vector<world_cell> grid_cells(i32 rows, i32 columns) {
  std::vector<world_cell> cells;
  for (i32 r = 0; r < rows; r++)
    for (i32 c = 0; c < columns; c++) {
      // The % 16 keeps both lights within 0 to 15, so the loader's light correction leaves them
      // alone and a loaded cell can be compared byte for byte with its source.
      world_cell cell = world_cell_block((i16)(1 + (r + c) % 2), (i16)(r * 100 + c), (i16)-c, (i8)(c % 16),
                                         (i8)(r % 16));
      cells.push_back(cell);
    }
  return cells;
}

// A round trip: the writer's bytes are checked against an independently built file, then loaded
// into the same level and compared with the source. Checking the bytes as well matters because a
// writer and a reader sharing one mistake would still agree with each other.
TEST_F(WorldMap, SavedMapLoadsBackWithTheSameGridAndObjects) {
  make_level(8, 6, 12);
  std::vector<world_cell> cells = grid_cells(6, 8);
  std::vector<world_object> objs = {world_object_at(3, 1, 2, 3), world_object_at(0, 40.5, 7.25, 30.0),
                                    world_object_at(3, 70.0, -1.5, 65.0)};
  objs[1].flip_x = 1;
  objs[1].light_a = 4;
  objs[1].light_b = 9;
  objs[2].flip_y = 1;
  std::string native = dir_ + "/saved.map";
  // The last argument is the highest object number, not the number of records: 2 stores objects 0,
  // 1 and 2. The loader reports it the same way, so object_count is 2 after the load.
  save_map(ks_test_win_path(native).c_str(), cells.data(), 6, 8, objs.data(), 2);
  // The file is exactly the record layout, field by field.
  EXPECT_EQ(world_map_bytes(12, objs, 6, 8, cells), ks_test_read_file(native));

  load_level_map("level.def", ks_test_win_path(native).c_str(), 0);
  EXPECT_EQ(2, object_count);
  // The whole cell is compared, lights included.
  for (i32 i = 0; i < 6 * 8; i++) EXPECT_EQ(0, memcmp(&cells[(size_t)i], &world[i], sizeof(world_cell))) << i;
  for (int n = 1; n <= 2; n++) {
    const world_object &o = objects[n];
    EXPECT_EQ(objs[(size_t)n].x, o.x);
    EXPECT_EQ(objs[(size_t)n].y, o.y);
    EXPECT_EQ(objs[(size_t)n].z, o.z);
    EXPECT_EQ(objs[(size_t)n].flip_x, o.flip_x);
    EXPECT_EQ(objs[(size_t)n].flip_y, o.flip_y);
    EXPECT_EQ(objs[(size_t)n].light_a, o.light_a);
    EXPECT_EQ(objs[(size_t)n].light_b, o.light_b);
    // The sprite's values replace what the record held.
    const sprite_def &d = sprites[o.sprite];
    // These come from the sprite table, so a map picks up changes made to a sprite's definition.
    // placed_width must match width right after placing, because a later move uses it to find the
    // cells to clear.
    EXPECT_EQ(d.sprite_bitmap, o.sprite_bitmap);
    EXPECT_EQ(d.width, o.width);
    EXPECT_EQ(d.width, o.placed_width);
    EXPECT_EQ(d.height, o.height);
    EXPECT_EQ(d.translucency, o.translucency);
    EXPECT_EQ(0, memcmp(d.parameters, o.parameters, sizeof(d.parameters)));
  }
  // Object 1 (30 wide at x 40.5, z 30): row 2, columns (40.5 - 15) / 12 = 2 to 5.
  EXPECT_EQ(2, objects[1].row);
  // The span is 30 / 12 + 2 = 4 columns, starting at the stored column.
  EXPECT_EQ(2, objects[1].column);
  EXPECT_EQ((std::vector<i32>{2, 3, 4, 5}), columns_listing(1, 2));
  // Object 0 is stored but never placed.
  EXPECT_EQ(1.0, objects[0].x);
  EXPECT_EQ(0, listings(0));
}

// Numbers handed out by create_object end at 997. The count is set directly, so one call reaches
// the last permitted number and the next must fail.
TEST_F(WorldMap, CreatingThe998thObjectIsFatal) {
  make_level(8, 6, 12);
  object_count = 996;
  EXPECT_EQ(997, create_object(3, 10, 0, 10));
  // A fatal report ends the process, so the call runs in a child and is judged by its exit code
  // and standard error. The "returned" line would appear if create_object came back instead of
  // exiting.
  WorldChild r = world_test_child([&] {
    create_object(3, 10, 0, 10);
    std::fputs("returned\n", stderr);
  });
  EXPECT_EQ(1, r.code);
  // Position 0 means that nothing was printed ahead of the report.
  EXPECT_EQ(0u, r.err.find(fatal_box("I cant create more objects\n\n"))) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
}


// The whole map's bytes for a grid of `rows` x `columns` cells of grid_cells
// and the given objects, in the current layout at cell size 12.
std::string full_map(const std::vector<world_object> &objs, i16 rows, i16 columns) {
  // The stored grid size matches the cells here. Tests that need a header at odds with the level's
  // grid or another cell size call world_map_bytes themselves.
  return world_map_bytes(12, objs, rows, columns, grid_cells(rows, columns));
}

// Flushing first moves text still held in stdio's buffer into the capture. Reading also ends the
// capture, so a test must call this before it starts another CaptureStdout.
std::string captured_stdout() {
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// Both notes are compared with the entire captured output, so an additional line or a repeated
// note fails the test.
const char *const OLD_NOTE = "Reading a map saved in the OLD format...\n";
const char *const SIZE_NOTE = "WARNING!. Height or Size of the world\nhas changed.\n";

// A cell size of 0 passed to world_map_bytes asks for the older layout, which starts directly with
// the object number.
TEST_F(WorldMap, OldLayoutHasNoCellSizeAndIsNoted) {
  make_level(8, 6, 12);
  std::vector<world_object> objs = {world_object_at(3, 0, 0, 0), world_object_at(3, 50.0, 4.0, 25.0)};
  std::string name = write_map(world_map_bytes(0, objs, 6, 8, grid_cells(6, 8)));
  ::testing::internal::CaptureStdout();
  load_level_map("level.def", name.c_str(), 0);
  EXPECT_EQ(OLD_NOTE, captured_stdout());
  EXPECT_EQ(1, object_count);
  // Nothing to rescale by: the positions stay as stored.
  EXPECT_EQ(50.0, objects[1].x);
  EXPECT_EQ(25.0, objects[1].z);
  EXPECT_EQ(2, objects[1].row);
  EXPECT_EQ(3, objects[1].column);  // (50 - 6) / 12
  // The last cell of the grid: it holds 507 only if the objects and the grid were read from the
  // right offsets behind the shorter header.
  EXPECT_EQ(5 * 100 + 7, cell_at(5, 7).top[0]);
}

// Positions are multiplied by cell_size / saved size. From 10 to 12, x 50 becomes 60 and z 25
// becomes 30, so the object stays in the same part of the same cell. Heights and sprite widths are
// not scaled.
TEST_F(WorldMap, ObjectsSavedAtAnotherCellSizeKeepTheirLayout) {
  struct Case {
    i32 saved;
    double x, y, z;
    double want_x, want_z;
  };
  const Case cases[] = {
      {10, 50.0, 7.0, 25.0, 60.0, 30.0},  // x and z times 1.2, y unchanged
      {24, 50.0, 7.0, 26.0, 25.0, 13.0},
      {12, 50.5, 7.0, 25.5, 50.5, 25.5},
      {1, 5.0, 7.0, 2.0, 60.0, 24.0},  // the smallest cell size a map may hold
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.saved);
    make_level(8, 6, 12);
    std::vector<world_object> objs = {world_object_at(3, 10, 0, 10), world_object_at(3, c.x, c.y, c.z)};
    std::string name = write_map(world_map_bytes(c.saved, objs, 6, 8, grid_cells(6, 8)));
    ::testing::internal::CaptureStdout();
    load_level_map("level.def", name.c_str(), 0);
    // A different cell size is handled without a note; SIZE_NOTE is about the number of rows and
    // columns.
    EXPECT_EQ("", captured_stdout());
    // The factor 12 / 10 has no exact binary form, so the scaled axes are compared with a rounding
    // tolerance, while y must be exactly the stored value.
    EXPECT_DOUBLE_EQ(c.want_x, objects[1].x);
    EXPECT_EQ(c.y, objects[1].y);
    EXPECT_DOUBLE_EQ(c.want_z, objects[1].z);
    EXPECT_EQ((i16)(c.want_z / 12), objects[1].row);
    // Placing comes after rescaling: the column follows from the new x and the unscaled half
    // width. For the first case that is (60 - 6) / 12 = 4.
    EXPECT_EQ((i16)((c.want_x - 6) / 12), objects[1].column);
    // Object 0 is rescaled too, though never placed.
    EXPECT_DOUBLE_EQ(10.0 * 12 / c.saved, objects[0].x);
    world_test_reset();
  }
}

// A map larger or smaller than the level is accepted: the cells both have in common are taken, the
// others of the level stay empty, and a note is printed.
TEST_F(WorldMap, AGridOfAnotherSizeFillsTheOverlap) {
  struct Case {
    i16 rows, columns;
  };
  // The level is 20 columns by 10 rows.
  const Case cases[] = {{10, 20}, {9, 20}, {11, 20}, {10, 19}, {10, 21}, {3, 25}, {12, 2}, {0, 0}, {-4, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
    make_level(20, 10, 12);
    // A negative count stores no cells, but the raw value still goes into the header below, so the
    // loader has to cope with -4 rows itself.
    i32 stored_rows = c.rows > 0 ? c.rows : 0, stored_columns = c.columns > 0 ? c.columns : 0;
    std::vector<world_cell> cells = grid_cells(stored_rows, stored_columns);
    // Cells outside the level name a tile no definition holds: reading any of
    // them as a cell of the level would be fatal.
    for (i32 r = 0; r < stored_rows; r++)
      for (i32 col = 0; col < stored_columns; col++)
        if (r >= 10 || col >= 20) cells[(size_t)(r * stored_columns + col)].tile = 250;
    std::string name = write_map(world_map_bytes(12, {world_object_at(3, 0, 0, 0)}, c.rows, c.columns, cells));
    ::testing::internal::CaptureStdout();
    load_level_map("level.def", name.c_str(), 0);
    bool same = c.rows == 10 && c.columns == 20;
    // A difference in one direction is enough for the note, and so is a stored size of 0 x 0.
    EXPECT_EQ(same ? "" : SIZE_NOTE, captured_stdout());
    for (i32 r = 0; r < 10; r++)
      for (i32 col = 0; col < 20; col++) {
        const world_cell &cell = cell_at(r, col);
        // For the 10 x 21 map, row 1 starts at record 21, not at 20. Advancing by the level's
        // width instead would shift each following row by one more cell, which the row and column
        // encoded in top[0] reveals.
        if (r < c.rows && col < c.columns) {
          // Each stored row starts at its own record, however wide the map.
          ASSERT_EQ(r * 100 + col, cell.top[0]) << r << "," << col;
          ASSERT_EQ(1 + (r + col) % 2, cell.tile);
        } else {
          // Cells the map does not cover have tile 0 and the default light_b of 15, not 0.
          ASSERT_EQ(0, cell.tile) << r << "," << col;
          ASSERT_EQ(0, cell.top[0]);
          ASSERT_EQ(15, cell.light_b);
        }
      }
    world_test_reset();
  }
}

// A light out of range gets its default, not the nearest bound: 20 in light_a becomes 0 rather
// than 15, and -3 in light_b becomes 15 rather than 0. The bounds 0 and 15 themselves are kept, as
// the third cell shows.
TEST_F(WorldMap, LightsOutsideTheirRangeAreClamped) {
  make_level(4, 1, 12);
  std::vector<world_cell> cells = {world_cell_block(1, 0, 0, 20, -3), world_cell_block(1, 0, 0, -1, 16),
                                   world_cell_block(1, 0, 0, 15, 0), world_cell_block(1, 0, 0, 7, 9)};
  std::string name = write_map(world_map_bytes(12, {world_object_at(3, 0, 0, 0)}, 1, 4, cells));
  load_level_map("level.def", name.c_str(), 0);
  const int want[4][2] = {{0, 15}, {0, 15}, {15, 0}, {7, 9}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(want[i][0], world[i].light_a) << i;
    EXPECT_EQ(want[i][1], world[i].light_b) << i;
  }
}

// A file that cannot be found is not an error: the level goes on with no objects, and nothing is
// printed. The light correction must still run over the grid, so it cannot depend on a file having
// been read.
TEST_F(WorldMap, AMissingMapLeavesAnEmptyGridWithItsLightsClamped) {
  make_level(4, 3, 12);
  world[5].light_a = 20;
  world[5].light_b = -3;
  objects[1].sprite = 77;  // would be fatal if it counted
  std::string name = ks_test_win_path(dir_ + "/absent.map");
  ::testing::internal::CaptureStdout();
  load_level_map("level.def", name.c_str(), 0);
  EXPECT_EQ("", captured_stdout());
  EXPECT_EQ(0, object_count);
  EXPECT_EQ(0, world[5].light_a);
  EXPECT_EQ(15, world[5].light_b);
  // A null name takes the same path as an absent file.
  load_level_map("level.def", nullptr, 0);
  EXPECT_EQ(0, object_count);
}

// Covers the flag with and without a map, since the new objects are numbered after those the map
// brought in.
TEST_F(WorldMap, AnimatedObjectsBecomeObjectsOnlyWhenAsked) {
  for (u8 add : {(u8)0, (u8)1}) {
    for (bool with_map : {true, false}) {
      // The flag is cast to int because a u8 would be printed as a character.
      SCOPED_TRACE(testing::Message() << "add " << (int)add << " map " << with_map);
      make_level(20, 10, 12);
      Ani_Objects_Index[0].sprite = 3;
      // Point 0 gives the starting position. The second point has a different x, so taking the
      // wrong point would show in the object's position.
      Ani_Objects_Index[0].point_count = 2;
      Ani_Objects_Index[0].X[0] = 10, Ani_Objects_Index[0].Y[0] = 5, Ani_Objects_Index[0].Z[0] = 20;
      Ani_Objects_Index[0].X[1] = 90;
      Ani_Objects_Index[1].sprite = 0;
      Ani_Objects_Index[1].point_count = 1;
      Ani_Objects_Index[1].X[0] = 100, Ani_Objects_Index[1].Y[0] = -2, Ani_Objects_Index[1].Z[0] = 50;
      animated_object_count = 2;
      // The map below holds objects 0 and 1, which makes its highest number 1; without a map the
      // count starts at 0. The first animated object thus becomes number 2 or number 1.
      i32 base = with_map ? 1 : 0;
      // Left-overs the new objects must not keep.
      objects[base + 1].flip_x = 1;
      objects[base + 2].light_a = 9;
      std::string name =
          write_map(world_map_bytes(12, {world_object_at(3, 0, 0, 0), world_object_at(4, 30, 0, 30)}, 10, 20,
                                    grid_cells(10, 20)));
      load_level_map("level.def", with_map ? name.c_str() : nullptr, add);
      if (!add) {
        // Without the flag, the entries keep their sprite numbers and no objects appear.
        EXPECT_EQ(base, object_count);
        EXPECT_EQ(3, Ani_Objects_Index[0].sprite);
        EXPECT_EQ(0, Ani_Objects_Index[1].sprite);
      } else {
        ASSERT_EQ(base + 2, object_count);
        // Adding changes the meaning of this field: it held a sprite number before and holds an
        // object number afterwards. Code that needs the sprite must then go through
        // objects[...].sprite.
        EXPECT_EQ(base + 1, Ani_Objects_Index[0].sprite);
        EXPECT_EQ(base + 2, Ani_Objects_Index[1].sprite);
        const world_object &a = objects[base + 1], &b = objects[base + 2];
        EXPECT_EQ(3, a.sprite);
        EXPECT_EQ(12, a.width);
        EXPECT_EQ(10.0, a.x);
        EXPECT_EQ(5.0, a.y);
        EXPECT_EQ(20.0, a.z);
        EXPECT_EQ(0, a.flip_x);
        EXPECT_EQ(0, b.sprite);
        EXPECT_EQ(0, b.light_a);
        EXPECT_EQ(15, b.light_b);
        // x 100 and width 30 give a first column of (100 - 15) / 12 = 7, and z 50 gives row 4. For
        // the other, (10 - 6) / 12 truncates to 0 and z 20 gives row 1.
        EXPECT_EQ((std::vector<i32>{7, 8, 9, 10}), columns_listing(base + 2, 4));
        EXPECT_EQ((std::vector<i32>{0, 1, 2}), columns_listing(base + 1, 1));
      }
      world_test_reset();
    }
  }
}

// Checks the placing rule against worked cases. The stored row and column are the unclipped
// results, while the lists cover just the part of the span that lies inside the grid.
TEST_F(WorldMap, ObjectsAreListedInEveryCellTheirWidthTouches) {
  struct Case {
    int sprite;  // 0: 30 wide, 3: 12 wide, 4: no width, 5: 13 wide
    double x, z;
    i16 row, column;
    std::vector<i32> columns;
  };
  // The span is worked out first and clipped afterwards. At x -20 the start is -35 / 12 = -2, so
  // of columns -2 to 1 only 0 and 1 remain. At x 230 the span 17 to 20 loses column 20. For the
  // odd width, rounding the half down to 6 would give 24.5 / 12 = 2 instead of 1.
  const Case cases[] = {
      {0, 100.0, 50.0, 4, 7, {7, 8, 9, 10}},  // (100 - 15) / 12 = 7, then 30 / 12 + 2 columns
      {3, 6.0, 0.0, 0, 0, {0, 1, 2}},
      {4, 25.0, 119.9, 9, 2, {2, 3}},
      {0, 10.0, 12.0, 1, 0, {0, 1, 2, 3}},    // -5 / 12 truncates toward zero
      {0, -20.0, 12.0, 1, -2, {0, 1}},        // starts left of the grid
      {0, 230.0, 12.0, 1, 17, {17, 18, 19}},  // runs off its right side
      {0, 100.0, -5.0, 0, 7, {7, 8, 9, 10}},  // row -0.4 truncates to 0
      {0, 100.0, 125.0, 10, 7, {}},           // a row past the grid
      {5, 30.5, 12.0, 1, 1, {1, 2, 3}},       // half of an odd width rounds up: (30.5 - 7) / 12
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sprite << " at " << c.x << ", " << c.z);
    make_level(20, 10, 12);
    i16 n = create_object(c.sprite, c.x, 3.0, c.z);
    // Numbering starts at 1 in an empty level; number 0 is not handed out.
    EXPECT_EQ(1, n);
    EXPECT_EQ(c.row, objects[n].row);
    EXPECT_EQ(c.column, objects[n].column);
    // The row is tested before columns_listing is called, because row 10 would read past the end
    // of the lists.
    EXPECT_EQ(c.columns, c.row >= 0 && c.row < 10 ? columns_listing(n, c.row) : std::vector<i32>{});
    EXPECT_EQ((i32)c.columns.size(), listings(n));
    world_test_reset();
  }
}

// A move removes the object from the cells of its old place before listing it at the new one.
TEST_F(WorldMap, MovingTakesTheObjectOutOfItsOldCells) {
  make_level(20, 10, 12);
  // Without width at x 25 and z 30, the objects share row 2, columns 2 and 3. The middle one is
  // moved below, so that the gap in the list has to be closed.
  i16 a = create_object(4, 25, 0, 30), b = create_object(4, 25, 0, 30), c = create_object(4, 25, 0, 30);
  ASSERT_EQ(3, list_at(2, 2).count);
  move_object(b, 100, 0, 50);
  // The others keep their order in the cell it left.
  ASSERT_EQ(2, list_at(2, 2).count);
  EXPECT_EQ(a, list_at(2, 2).object[0]);
  EXPECT_EQ(c, list_at(2, 2).object[1]);
  EXPECT_EQ((std::vector<i32>{8, 9}), columns_listing(b, 4));
  EXPECT_EQ(2, listings(b));

  // Parked far away: listed nowhere, its cell still stored, and back again.
  move_object(b, 9999.0, 9999.0, 9999.0);
  EXPECT_EQ(0, listings(b));
  // 9999 / 12 = 833.25. The row and column are kept although they lie outside the grid, and the
  // next move has to cope with them when it clears the old place.
  EXPECT_EQ(833, objects[b].row);
  EXPECT_EQ(833, objects[b].column);
  EXPECT_EQ(9999.0, objects[b].y);
  move_object(b, 25, 0, 30);
  EXPECT_EQ((std::vector<i32>{2, 3}), columns_listing(b, 2));
  EXPECT_EQ(2, listings(b));
}

// placed_width remembers the width an object had when it was last listed, while width may change
// at any time. A move clears by placed_width, lists by width and then brings the two into line.
TEST_F(WorldMap, ANarrowedObjectLeavesAllTheCellsOfItsOldWidth) {
  make_level(20, 10, 12);
  i16 n = create_object(0, 100, 0, 50);
  ASSERT_EQ((std::vector<i32>{7, 8, 9, 10}), columns_listing(n, 4));
  // The game changes widths directly; the next move still clears the old span.
  objects[n].width = 0;
  // Clearing by the new width would cover just 0 / 12 + 2 = 2 of the four old columns and leave
  // stale entries behind. The object is moved to its own position on purpose: that alone must
  // refresh its cells.
  move_object(n, 100, 0, 50);
  EXPECT_EQ((std::vector<i32>{8, 9}), columns_listing(n, 4));
  EXPECT_EQ(2, listings(n));
  EXPECT_EQ(0, objects[n].placed_width);
  // The opposite direction: the narrow span is cleared and the wide one listed, without entries
  // counted twice.
  objects[n].width = 30;
  move_object(n, 100, 0, 50);
  EXPECT_EQ((std::vector<i32>{7, 8, 9, 10}), columns_listing(n, 4));
  EXPECT_EQ(4, listings(n));
}

// A full list turns further objects away without an error. The sixteenth object is still created
// and numbered, but it appears in none of the cells.
TEST_F(WorldMap, ACellListsAtMostFifteenObjects) {
  make_level(20, 10, 12);
  std::vector<i16> made;
  for (int i = 0; i < 16; i++) made.push_back(create_object(4, 25, 0, 30));
  for (i32 column : {2, 3}) {
    const cell_object_list &l = list_at(2, column);
    ASSERT_EQ(15, l.count);
    for (int i = 0; i < 15; i++) EXPECT_EQ(made[(size_t)i], l.object[i]);
  }
  EXPECT_EQ(0, listings(made[15]));
  // A place freed by a move is taken by the next object moved there.
  move_object(made[0], 200, 0, 30);
  move_object(made[15], 25, 0, 30);
  EXPECT_EQ((std::vector<i32>{2, 3}), columns_listing(made[15], 2));
}

// The argument of place_objects is the first object number to list. The lists are emptied before
// that, so whatever they held, right or wrong, has no effect.
TEST_F(WorldMap, PlacingAgainRebuildsEveryList) {
  make_level(20, 10, 12);
  i16 a = create_object(0, 100, 0, 50), b = create_object(3, 30, 0, 100);
  // Lists the game spoiled, and a position written without a move.
  tiles_obj[0].count = 9;
  tiles_obj[0].object[0] = 77;
  // A direct write leaves the old row and column in the object. The rebuild works from the
  // position: (200 - 6) / 12 = 16, and z 100 gives row 8.
  objects[b].x = 200;
  place_objects(1);
  EXPECT_EQ(0, tiles_obj[0].count);
  EXPECT_EQ((std::vector<i32>{7, 8, 9, 10}), columns_listing(a, 4));
  EXPECT_EQ((std::vector<i32>{16, 17, 18}), columns_listing(b, 8));
  // Sums all 20 x 10 lists, so an entry for an unknown number, such as the 77 planted above, would
  // be counted too.
  EXPECT_EQ(4 + 3, [&] {
    i32 total = 0;
    for (i32 i = 0; i < 200; i++) total += tiles_obj[i].count;
    return total;
  }());
  // Starting at number 2 leaves object 1 out, and its earlier entries are gone.
  place_objects(2);
  EXPECT_EQ(0, listings(a));
  EXPECT_EQ(3, listings(b));
}

// Converting NaN, an infinity or a huge double to an integer is undefined in C++, so the range
// must be checked before the cast. Column 40000 would not fit an i16; column -10000 would, yet it
// is refused too.
TEST_F(WorldMap, PositionsWithoutACellAreListedNowhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, z;
  };
  const Case cases[] = {{nan, 30}, {30, nan}, {inf, 30}, {-inf, 30}, {30, inf}, {1e300, 30}, {30, -1e300},
                        {12.0 * 40000, 30}, {-12.0 * 10000, 30}};
  make_level(20, 10, 12);
  i16 n = create_object(3, 30, 0, 30);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    move_object(n, c.x, 0, c.z);
    // The column carries the mark even when z is the bad coordinate, so testing this one field is
    // enough to tell whether an object has a place.
    EXPECT_EQ(WORLD_NOT_PLACED, objects[n].column);
    EXPECT_EQ(0, listings(n));
    // Coming back from the marked state must clear nothing and list the object just once.
    move_object(n, 30, 0, 30);
    EXPECT_EQ((std::vector<i32>{2, 3, 4}), columns_listing(n, 2));  // (30 - 6) / 12 = 2
    EXPECT_EQ(3, listings(n));
  }
}

// A count outside 0 to 15 must not be used as an index. Both the adding and the removing side are
// tried, on the cell where an overrun would leave the block.
TEST_F(WorldMap, ABrokenListCountStaysInsideTheList) {
  make_level(20, 10, 12);
  i32 last = 10 * 20 - 1;  // the last cell, at the end of the lists' block
  tiles_obj[last].count = 100;
  // The position is the middle of cell (9, 19). Its span of two columns would include column 20,
  // which is clipped, so the damaged list is the one place it could go. A count of 100 is treated
  // as full.
  i16 n = create_object(4, 19 * 12 + 6, 0, 9 * 12 + 6);
  EXPECT_EQ(0, listings(n));
  move_object(n, 0, 0, 0);
  // A negative count is treated as an empty list: the object goes into slot 0 and the count
  // becomes 1.
  tiles_obj[last].count = -5;
  move_object(n, 19 * 12 + 6, 0, 9 * 12 + 6);
  EXPECT_EQ(1, tiles_obj[last].count);
  EXPECT_EQ(n, tiles_obj[last].object[0]);
}

// The slot is filled with left-overs first, so a field that create_object forgets to set keeps a
// wrong value.
TEST_F(WorldMap, CreatedObjectsAreNumberedInOrderAndStartPlain) {
  make_level(20, 10, 12);
  object_count = 5;
  objects[6].flip_x = 1, objects[6].flip_y = 1, objects[6].light_a = 3, objects[6].light_b = 2;
  objects[6].column = 4;  // stale: a new object is in no list yet
  i16 n = create_object(3, 30, 1, 30);
  EXPECT_EQ(6, n);
  EXPECT_EQ(6, object_count);
  const world_object &o = objects[n];
  EXPECT_EQ(3, o.sprite);
  EXPECT_EQ(6, o.sprite_bitmap);
  EXPECT_EQ(8, o.height);
  EXPECT_EQ(12, o.width);
  // Set at creation, so that the first move clears the right span.
  EXPECT_EQ(12, o.placed_width);
  EXPECT_EQ(3, o.translucency);
  EXPECT_EQ(301, o.parameters[1]);
  EXPECT_EQ(0, o.flip_x);
  EXPECT_EQ(0, o.flip_y);
  EXPECT_EQ(0, o.light_a);
  EXPECT_EQ(15, o.light_b);
  EXPECT_EQ(1.0, o.y);
  // A position far outside the grid is no reason to refuse: the object gets the next number and
  // simply has no listing.
  EXPECT_EQ(7, create_object(0, 9999, 9999, 9999));
  EXPECT_EQ(0, listings(7));
}

// The check must be for at or above the limit, not for equality, or a count of 1200 would pass. A
// count of 998 can really occur, because a map may hold one object more than create_object would
// hand out.
TEST_F(WorldMap, NoObjectNumberPastTheLimitIsHandedOut) {
  // A count already at or past the limit (a full map) is refused alike.
  for (u16 start : {(u16)997, (u16)998, (u16)1200}) {
    SCOPED_TRACE(start);
    make_level(8, 6, 12);
    object_count = start;
    WorldChild r = world_test_child([&] {
      create_object(3, 10, 0, 10);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find(fatal_box("I cant create more objects\n\n"))) << r.err;
    world_test_reset();
  }
}

// Both ways of bringing in a sprite number end in the same message, for numbers that are negative,
// unused or too large.
TEST_F(WorldMap, AnUndefinedSpriteIsFatal) {
  struct Case {
    i32 sprite;
    bool through_map;
  };
  const Case cases[] = {{7, true}, {-1, true}, {300, true}, {7, false}, {299, false}, {70003, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sprite << (c.through_map ? " map" : " create"));
    make_level(8, 6, 12);
    // Written in the create cases as well, where it goes unread. The map cases use numbers that
    // fit the record's i16, so the cast changes nothing there.
    std::string name = write_map(
        world_map_bytes(12, {world_object_at(3, 0, 0, 0), world_object_at((i16)c.sprite, 20, 0, 20)}, 6, 8,
                        grid_cells(6, 8)));
    WorldChild r = world_test_child([&] {
      if (c.through_map)
        load_level_map("level.def", name.c_str(), 0);
      else
        create_object(c.sprite, 20, 0, 20);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code);
    std::string s = std::to_string(c.sprite);
    // The number must be reported as it was passed. Cut to 16 bits, 70003 would turn into 4467 and
    // name the wrong sprite.
    EXPECT_EQ(0u, r.err.find(fatal_box("Sprite " + s + " is NOT defined! Add a line starting with &" + s +
                                       "= in the level's .def file")))
        << r.err;
    world_test_reset();
  }
}

// The message names the tile, the map and the definition file, so the definition file's name is
// needed by the loader even though it is not read here.
TEST_F(WorldMap, AnUndefinedTileInTheMapIsFatal) {
  for (i16 tile : {(i16)5, (i16)300, (i16)-2, (i16)299}) {
    SCOPED_TRACE(tile);
    make_level(4, 2, 12);
    std::vector<world_cell> cells = grid_cells(2, 4);
    // Index 6 in a grid four wide is row 1, column 2.
    cells[6].tile = tile;
    std::string name = write_map(world_map_bytes(12, {world_object_at(3, 0, 0, 0)}, 2, 4, cells));
    WorldChild r = world_test_child([&] {
      load_level_map("level.def", name.c_str(), 0);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find(fatal_box("Tile number " + std::to_string(tile) + " used in the map file " + name +
                                       " is not defined in the def file level.def!")))
        << r.err;
    world_test_reset();
  }
}

// Tile 250 would be fatal inside the level, so a clean load shows that the extra column is not
// checked.
TEST_F(WorldMap, ColumnsBeyondTheGridAreDroppedUnread) {
  make_level(4, 2, 12);
  std::vector<world_cell> cells = grid_cells(2, 5);
  cells[4].tile = 250;  // column 4 of row 0: outside the level
  std::string name = write_map(world_map_bytes(12, {world_object_at(3, 0, 0, 0)}, 2, 5, cells));
  ::testing::internal::CaptureStdout();
  load_level_map("level.def", name.c_str(), 0);
  EXPECT_EQ(SIZE_NOTE, captured_stdout());
  // Row 1, column 3 is record 1 * 5 + 3 = 8 of the file; 103 proves that the dropped column was
  // still skipped over.
  EXPECT_EQ(103, cell_at(1, 3).top[0]);
}

// A file that ends early is no error: whole records are kept, and the rest of the level stays as
// if it had not been stored.
TEST_F(WorldMap, ACutFileKeepsWhatItHolds) {
  // Objects 0 to 2 (59 bytes each) behind an 8-byte header, then a 4 x 3 grid.
  const std::vector<world_object> objs = {world_object_at(3, 1, 0, 1), world_object_at(3, 30, 0, 10),
                                          world_object_at(0, 100, 0, 20)};
  const std::string whole = full_map(objs, 3, 4);
  // 8 + 177 = 185, where the grid's two 16-bit sizes begin. Cells of 22 bytes follow from 189, so
  // a cut at 185 + 4 + 5 * 22 + 7 leaves five whole cells and 7 bytes of a sixth.
  const size_t objects_end = 8 + 3 * 59;
  // count is the highest object number, so a file holding object 0 alone still expects 0, the same
  // as an empty one.
  struct Case {
    size_t length;
    int count;       // object_count
    int cells;       // cells read, in file order
    bool size_note;  // the grid's size was missing
  };
  const Case cases[] = {
      {0, 0, 0, true},
      {1, 0, 0, true},
      {5, 0, 0, true},
      {8, 0, 0, true},
      {8 + 40, 0, 0, true},
      {8 + 59, 0, 0, true},
      {8 + 2 * 59 + 30, 1, 0, true},
      {objects_end, 2, 0, true},
      {objects_end + 3, 2, 0, true},
      {objects_end + 4, 2, 0, false},
      {objects_end + 4 + 5 * 22 + 7, 2, 5, false},
      {whole.size() - 1, 2, 11, false},
      {whole.size(), 2, 12, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    make_level(4, 3, 12);
    std::string name = write_map(whole.substr(0, c.length));
    ::testing::internal::CaptureStdout();
    load_level_map("level.def", name.c_str(), 0);
    EXPECT_EQ(c.size_note ? SIZE_NOTE : "", captured_stdout());
    EXPECT_EQ(c.count, object_count);
    // Recomputes the tile of grid_cells from the flat index: i / 4 is the row and i % 4 the
    // column. Cells after the cut must be 0.
    for (int i = 0; i < 12; i++) EXPECT_EQ(i < c.cells ? 1 + (i / 4 + i % 4) % 2 : 0, world[i].tile) << i;
    // Only whole records count: nothing of a partial object 2 is kept.
    if (c.count < 2) {
      EXPECT_EQ(0.0, objects[2].x);
    }
    if (c.count >= 1) {
      // (30 - 6) / 12 = 2 and the span is three columns, but the level ends at column 3. Placing
      // thus happens even when the file breaks off later.
      EXPECT_EQ((std::vector<i32>{2, 3}), columns_listing(1, 0));
    }
    world_test_reset();
  }
}

// The file stores the highest object number, so -1 means no records at all, and lower values are
// treated alike. The grid must then be read directly behind the number.
TEST_F(WorldMap, NegativeObjectCountsReadNoObjects) {
  for (i32 saved : {0, 12}) {
    for (i16 n : {(i16)-1, (i16)-5, (i16)-32768}) {
      SCOPED_TRACE(testing::Message() << "layout " << saved << " n " << n);
      make_level(4, 3, 12);
      std::string bytes;
      // Appends the low byte first. Negative values come out in two's complement, as an i16 is
      // stored.
      auto put16 = [&](i32 v) {
        bytes.push_back((char)(v & 0xFF));
        bytes.push_back((char)((v >> 8) & 0xFF));
      };
      if (saved) {
        // The newer layout opens with -1100 where the older one has its object number, followed by
        // the cell size. Other negative values, -32768 included, must therefore still be read as
        // an object number of the older layout.
        put16(-1100);
        for (int i = 0; i < 4; i++) bytes.push_back((char)((saved >> (8 * i)) & 0xFF));
      }
      put16(n);
      put16(3);
      put16(4);
      std::vector<world_cell> cells = grid_cells(3, 4);
      // The cell structure has the same bytes in memory as in the file, so the grid can be
      // appended in one piece.
      bytes.append((const char *)cells.data(), cells.size() * sizeof(world_cell));
      std::string name = write_map(bytes);
      ::testing::internal::CaptureStdout();
      load_level_map("level.def", name.c_str(), 0);
      EXPECT_EQ(saved ? "" : OLD_NOTE, captured_stdout());
      EXPECT_EQ(0, object_count);
      EXPECT_EQ(203, cell_at(2, 3).top[0]);
      world_test_reset();
    }
  }
}

// 999 records numbered 0 to 998, one more than create_object would allow. All but the last are
// parked outside the grid, so the fifteen places of a list do not get in the way.
TEST_F(WorldMap, AMapMayHoldObjectsUpTo998) {
  make_level(20, 10, 12);
  std::vector<world_object> objs;
  for (int i = 0; i <= 998; i++) objs.push_back(world_object_at(4, 9999, 9999, 9999));
  objs[998] = world_object_at(4, 25, 0, 30);
  std::string name = write_map(full_map(objs, 10, 20));
  load_level_map("level.def", name.c_str(), 0);
  EXPECT_EQ(998, object_count);
  EXPECT_EQ((std::vector<i32>{2, 3}), columns_listing(998, 2));
  EXPECT_EQ(0, listings(997));
}

// Damage that cannot be loaded sensibly ends the program with a message naming both files, unlike
// a short file or a grid of another size.
TEST_F(WorldMap, BadMapsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string bytes;
    bool add;  // with two animated objects added
    std::string message;
  };
  // 999 records make 998 the highest number, which is still accepted; 1000 records make it 999.
  // That is why the first message speaks of 999 objects.
  std::vector<world_object> full(999, world_object_at(4, 9999, 9999, 9999));
  std::vector<world_object> too_many(1000, world_object_at(4, 9999, 9999, 9999));
  auto one = [](double x, double z) {
    return std::vector<world_object>{world_object_at(3, 0, 0, 0), world_object_at(3, x, 0, z)};
  };
  std::string huge_old(2, '\0');
  // The file ends after these two bytes, so the report about the number has to come before any
  // attempt to read the records.
  huge_old[0] = (char)0xFF, huge_old[1] = (char)0x7F;  // n = 32767, older layout
  std::vector<Case> cases;
  const std::string map = ks_test_win_path(dir_ + "/level.map");
  const std::string tail = "in Load_Level(level.def, " + map + ")";
  cases.push_back({full_map(too_many, 10, 20), false,
                   "The map file " + map + " holds 999 objects, more than 998 " + tail});
  cases.push_back({huge_old, false, "The map file " + map + " holds 32767 objects, more than 998 " + tail});
  // The map alone is full but valid. It is the first animated object that would need number 999.
  cases.push_back({full_map(full, 10, 20), true,
                   "Too many objects for the animated object 0 (at most 998) " + tail});
  for (i32 s : {0, -12}) {
    std::string bytes = full_map(one(30, 30), 10, 20);
    // Overwrites the cell size, which sits at byte 2, right behind the layout marker. Sizes below
    // 1 must be refused, since positions are divided by the stored size.
    for (int i = 0; i < 4; i++) bytes[(size_t)(2 + i)] = (char)((s >> (8 * i)) & 0xFF);
    cases.push_back({bytes, false,
                     "Cell size " + std::to_string(s) + " saved in the map file " + map +
                         " must be at least 1 " + tail});
  }
  const double positions[][2] = {{nan, 30}, {30, nan}, {inf, 30}, {30, -inf}, {1e300, 30}, {30, -1e300},
                                 {12.0 * 40000, 30}, {30, -12.0 * 10000}};
  // move_object accepts these same positions and marks the object as not placed. In a map they
  // count as damage and are fatal.
  for (const auto &p : positions)
    cases.push_back({full_map(one(p[0], p[1]), 10, 20), false,
                     "Object 1 in the map file " + map + " lies outside the world's range " + tail});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    make_level(20, 10, 12);
    if (c.add) {
      animated_object_count = 2;
      Ani_Objects_Index[0].sprite = Ani_Objects_Index[1].sprite = 3;
    }
    std::string name = write_map(c.bytes);
    // Confirms that the path built into the expected messages is the one the loader is given.
    ASSERT_EQ(map, name);
    WorldChild r = world_test_child([&] {
      load_level_map("level.def", name.c_str(), c.add);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find(fatal_box(c.message))) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
    world_test_reset();
  }
}

// Object 0 is exempt from the position check because it is not placed: NaN and 1e300 would be
// fatal for object 1. Its record must still load.
TEST_F(WorldMap, ObjectZeroNeedsNoCell) {
  make_level(20, 10, 12);
  std::vector<world_object> objs = {world_object_at(3, std::numeric_limits<double>::quiet_NaN(), 0, 1e300),
                                    world_object_at(3, 30, 0, 30)};
  std::string name = write_map(full_map(objs, 10, 20));
  load_level_map("level.def", name.c_str(), 0);
  EXPECT_EQ(1, object_count);
  EXPECT_TRUE(std::isnan(objects[0].x));
  EXPECT_EQ(0, listings(0));
}

// The cell size of 10 differs from the other tests' 12, which shows that the writer stores the
// level's current value.
TEST_F(WorldMap, TheWriterSavesTheWholeGridAndReportsWhatItCannotCreate) {
  make_level(5, 3, 10);
  std::vector<world_cell> cells = grid_cells(3, 5);
  std::vector<world_object> objs = {world_object_at(3, 1, 2, 3)};
  std::string native = dir_ + "/small.map";
  // Rows and columns are stored as given; the cells are always the level's grid.
  save_map(ks_test_win_path(native).c_str(), cells.data(), 2, 7, objs.data(), 0);
  // The header says 2 x 7 = 14 cells, yet all 3 x 5 = 15 are expected in the file.
  EXPECT_EQ(world_map_bytes(10, objs, 2, 7, cells), ks_test_read_file(native));

  std::string bad = ks_test_win_path(dir_ + "/no such folder/x.map");
  // A folder that does not exist and a null name must lead to the same report.
  for (const char *name : {bad.c_str(), (const char *)nullptr}) {
    WorldChild r = world_test_child([&] {
      save_map(name, cells.data(), 3, 5, objs.data(), 0);
      std::fputs("returned\n", stderr);
    });
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find(fatal_box("Cant create map file!"))) << r.err;
  }
}

}  // namespace
