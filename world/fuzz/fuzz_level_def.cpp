// The level definition reader on arbitrary bytes: the input becomes the
// definition file of a load without a map. A fatal report jumps back here;
// whatever the load left (its file, its line buffer, the tables) is released,
// and no memory may stay behind.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ks_mem.h"
#include "support_fuzz.h"
#include "world.h"
#include "world_level.h"

namespace {

KsFuzzFile fuzz_file;
jmp_buf fuzz_jump;

void fuzz_fatal(void) { longjmp(fuzz_jump, 1); }

// The largest sizes a run may ask for: they only multiply allocations, and
// large ones are refused by the memory limit of the fuzzer, not by the reader.
i64 fuzz_size_limit(char letter) {
  switch (letter) {
    case 'a':
    case 'b': return 256;
    case 'd':
    case 'e':
    case 'f': return 64;
    default: return -1;
  }
}

// The lines as the line reader sees them (CR ends a line and takes the next
// byte along, 0xFF ends one, other control bytes vanish); false when a line
// sets a grid or atlas size above the run's limit.
bool fuzz_sizes_small(const uint8_t *data, size_t size) {
  std::string line;
  for (size_t i = 0; i <= size; i++) {
    bool end = i == size || data[i] == 13 || data[i] == 0xFF;
    if (!end) {
      if (data[i] >= 32) line.push_back((char)data[i]);
      continue;
    }
    if (i < size && data[i] == 13) i++;
    if (line.size() >= 2 && line[0] == '@' && fuzz_size_limit(line[1]) >= 0) {
      i64 limit = fuzz_size_limit(line[1]);
      size_t p = 2;
      while (p < line.size() && line[p] == ' ') p++;
      if (p < line.size() && (line[p] == '+' || line[p] == '-')) p++;
      i64 value = 0;
      for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && value <= limit; p++)
        value = value * 10 + (line[p] - '0');
      if (value > limit) return false;
    }
    line.clear();
  }
  return true;
}

// Each run starts from the parameters of a first load.
void fuzz_defaults(void) {
  background_scale_x = background_scale_y = 150;
  cell_size = 12, floor_tile_size = 32, wall_tile_width = 32, wall_tile_height = 256;
  def_param_g = 10, def_param_h = 10, map_width = 100, map_depth = 100, def_param_i = 100;
  object_count = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    ks_fuzz_engine_start();
    engine_set_fatal_hook(fuzz_fatal);
    fuzz_file = ks_fuzz_file("level_def", ".def");
    started = true;
  }
  if (!fuzz_sizes_small(data, size)) return 0;
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;
  fuzz_defaults();
  i32 used = ks_mem_used_get();
  if (setjmp(fuzz_jump) == 0) {
    u8 result = Load_Level(fuzz_file.engine.c_str(), nullptr, 1);
    if (result != 0) abort();  // the file is there: only a complete load returns
    if (!world || !tiles_obj || !tiles || !sprites) abort();
    if (bitmap_count > WORLD_BITMAP_COUNT || sprite_bitmap_count >= WORLD_SPRITE_BITMAP_COUNT ||
        animated_bitmap_count >= WORLD_ANIMATED_BITMAP_COUNT || moving_cell_count > WORLD_MOVING_CELL_COUNT ||
        animated_object_count > WORLD_ANIMATED_OBJECT_COUNT)
      abort();
    for (i32 i = 0; i < moving_cell_count; i++) {
      const moving_cell &m = mov_cell_index[i];
      if (m.row < 0 || m.row >= map_depth || m.column < 0 || m.column >= map_width) abort();
      if (m.frame_count < 2 || m.frame_count > WORLD_MOVING_CELL_FRAMES) abort();
    }
    for (i32 i = 0; i < animated_object_count; i++) {
      const animated_object &o = Ani_Objects_Index[i];
      if (o.point_count < 1 || o.point_count > WORLD_PATH_POINTS) abort();
      for (i32 k = 0; k < o.point_count; k++)
        if (o.dX[k] != o.dX[k] || o.dY[k] != o.dY[k] || o.dZ[k] != o.dZ[k] || o.travel_time[k] != o.travel_time[k])
          abort();  // NaN: a division of nothing by nothing
    }
  }
  level_load_abandon();
  free_level();
  bitmap_count = sprite_bitmap_count = animated_bitmap_count = moving_cell_count = animated_object_count = 0;
  if (ks_mem_used_get() != used) abort();
  return 0;
}
