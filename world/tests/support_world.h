// Test support for the tile world: child processes for the fatal paths, and
// the generator of the small worlds the tests load (pictures, definition and
// map files, written into a test's own folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "world.h"

struct WorldChild {
  int code = -1;     // exit code, -1 when the child did not exit
  std::string err;   // its standard error: message boxes show there as caption, then text
  std::string out;   // its standard output
};

// Runs `body` in a forked child whose boxes go to standard error; the child
// ends through `body` or with 0 after it.
WorldChild world_test_child(const std::function<void()> &body);

// The world's parameters, counts and engine state back to their values before
// any level, after releasing whatever level, colour tables and editor font are loaded.
void world_test_reset();

// `bytes` written as the file `leaf` of the native folder `dir`; the file's
// name in the engine's form.
std::string world_test_write(const std::string &dir, const std::string &leaf, const std::string &bytes);

// A picture of 0xAARRGGBB pixels, row by row from the top.
struct WorldPicture {
  int width = 0;
  int height = 0;
  std::vector<u32> pixels;
};
WorldPicture world_picture_solid(int width, int height, u32 argb);
// Four quadrants of the given colours (top-left, top-right, bottom-left, bottom-right).
WorldPicture world_picture_quadrants(int width, int height, u32 tl, u32 tr, u32 bl, u32 br);
// Written as PNG (RGBA, 8 bits) or as 32-bit TGA with alpha, by the name's
// extension (".png" or ".tga"); the folder is made when missing.
void world_picture_write(const std::string &native_path, const WorldPicture &picture);

// The bytes of a map file. With `saved_cell_size` > 0 the current layout
// (marker -1100, S, n); otherwise the older layout (n first).
std::string world_map_bytes(i32 saved_cell_size, const std::vector<world_object> &objects, i16 rows,
                            i16 columns, const std::vector<world_cell> &cells);
// A cell and an object as the map file holds them.
world_cell world_cell_block(i16 tile, i16 top, i16 bottom, i8 light_a = 0, i8 light_b = 15);
world_object world_object_at(i16 sprite, double x, double y, double z);
