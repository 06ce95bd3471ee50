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
// `columns` x `rows` cells, tiles 1 and 2, and sprites 0 (30 wide), 3 (12 wide)
// and 4 (no width), so the map can be read without a definition file.
class WorldMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_test_engine_start());
    dir_ = ks_test_temp_dir("world_map");
    ks_test_boxes_clear();
  }
  void TearDown() override {
    world_test_reset();
    ks_test_engine_stop();
  }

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
    world = (world_cell *)engine_malloc((u32)(sizeof(world_cell) * (size_t)(columns * rows)),
                                        "world in load level");
    tiles_obj = (cell_object_list *)engine_malloc((u32)(sizeof(cell_object_list) * (size_t)(columns * rows)),
                                                  "tiles obj in load level");
    ASSERT_TRUE(tiles && sprites && objects && Object_EStuff && Ani_Objects_Index && world && tiles_obj);
    for (int t : {1, 2}) {
      tiles[t].defined = 1;
      for (int f = 0; f < 6; f++) tiles[t].face[f] = -1;
    }
    define_sprite(0, 20, 30, 5);
    define_sprite(3, 8, 12, 6);
    define_sprite(4, 8, 0, 7);
    reset_level_tables();
  }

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
    std::string native = dir_ + "/" + leaf;
    ks_test_write_file(native, bytes);
    return ks_test_win_path(native);
  }

  const cell_object_list &list_at(i32 row, i32 column) { return tiles_obj[row * map_width + column]; }
  const world_cell &cell_at(i32 row, i32 column) { return world[row * map_width + column]; }

  // The columns of `row` whose lists hold object n.
  std::vector<i32> columns_listing(i32 n, i32 row) {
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
    i32 total = 0;
    for (i32 r = 0; r < map_depth; r++) total += (i32)columns_listing(n, r).size();
    return total;
  }

  std::string dir_;
};

// How a fatal report shows on a child's standard error: the caption, then
// the box's text ("Error: " and the message).
std::string fatal_box(const std::string &message) { return "Error: Error: " + message + "\n"; }

std::vector<world_cell> grid_cells(i32 rows, i32 columns) {
  std::vector<world_cell> cells;
  for (i32 r = 0; r < rows; r++)
    for (i32 c = 0; c < columns; c++) {
      world_cell cell = world_cell_block((i16)(1 + (r + c) % 2), (i16)(r * 100 + c), (i16)-c, (i8)(c % 16),
                                         (i8)(r % 16));
      cells.push_back(cell);
    }
  return cells;
}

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
  save_map(ks_test_win_path(native).c_str(), cells.data(), 6, 8, objs.data(), 2);
  // The file is exactly the record layout, field by field.
  EXPECT_EQ(world_map_bytes(12, objs, 6, 8, cells), ks_test_read_file(native));

  load_level_map("level.def", ks_test_win_path(native).c_str(), 0);
  EXPECT_EQ(2, object_count);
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
    EXPECT_EQ(d.sprite_bitmap, o.sprite_bitmap);
    EXPECT_EQ(d.width, o.width);
    EXPECT_EQ(d.width, o.placed_width);
    EXPECT_EQ(d.height, o.height);
    EXPECT_EQ(d.translucency, o.translucency);
    EXPECT_EQ(0, memcmp(d.parameters, o.parameters, sizeof(d.parameters)));
  }
  // Object 1 (30 wide at x 40.5, z 30): row 2, columns (40.5 - 15) / 12 = 2 to 5.
  EXPECT_EQ(2, objects[1].row);
  EXPECT_EQ(2, objects[1].column);
  EXPECT_EQ((std::vector<i32>{2, 3, 4, 5}), columns_listing(1, 2));
  // Object 0 is stored but never placed.
  EXPECT_EQ(1.0, objects[0].x);
  EXPECT_EQ(0, listings(0));
}

TEST_F(WorldMap, CreatingThe998thObjectIsFatal) {
  make_level(8, 6, 12);
  object_count = 996;
  EXPECT_EQ(997, create_object(3, 10, 0, 10));
  WorldChild r = world_test_child([&] {
    create_object(3, 10, 0, 10);
    std::fputs("returned\n", stderr);
  });
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(0u, r.err.find(fatal_box("I cant create more objects\n\n"))) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("returned")) << r.err;
}

}  // namespace
