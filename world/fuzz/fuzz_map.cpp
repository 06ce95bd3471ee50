// The map reader on arbitrary bytes: the input is the map file of a small
// fixed level (16 x 8 cells, tiles 1 and 2, sprites 0 and 3, one animated
// object). A fatal report jumps back here; either way the lists must hold only
// placed objects, never more than a cell's room, and releasing the level must
// leave no memory behind.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks_mem.h"
#include "support_fuzz.h"
#include "win_message.h"
#include "world.h"
#include "world_map.h"

namespace {

KsFuzzFile fuzz_file;
jmp_buf fuzz_escape;

void fuzz_fatal_hook(void) { longjmp(fuzz_escape, 1); }

template <typename T> T *fuzz_table(size_t count, const char *name) {
  T *table = (T *)engine_malloc((u32)(sizeof(T) * count), name);
  if (!table) abort();
  return table;
}

void fuzz_level(void) {
  map_width = 16;
  map_depth = 8;
  cell_size = 12;
  object_count = 0;
  tiles = fuzz_table<tile_def>(WORLD_TILE_COUNT, "tiles in load level");
  sprites = fuzz_table<sprite_def>(WORLD_SPRITE_COUNT, "sprites in load level");
  objects = fuzz_table<world_object>(WORLD_OBJECT_COUNT, "objects in load level");
  Object_EStuff = fuzz_table<object_estuff>(WORLD_OBJECT_COUNT, "objects e_stuff in load level");
  Ani_Objects_Index = fuzz_table<animated_object>(WORLD_ANIMATED_OBJECT_COUNT, "ani objects index in load level");
  world = fuzz_table<world_cell>((size_t)(map_width * map_depth), "world in load level");
  tiles_obj = fuzz_table<cell_object_list>((size_t)(map_width * map_depth), "tiles obj in load level");
  for (int t : {1, 2}) {
    tiles[t].defined = 1;
    for (int f = 0; f < 6; f++) tiles[t].face[f] = -1;
  }
  sprites[0] = {1, 0, 20, 30, 0, {0}};
  sprites[3] = {1, 1, 8, 12, 1, {0}};
  Ani_Objects_Index[0].sprite = 3;
  Ani_Objects_Index[0].point_count = 1;
  Ani_Objects_Index[0].X[0] = 40;
  Ani_Objects_Index[0].Z[0] = 40;
  animated_object_count = 1;
  reset_level_tables();
}

void fuzz_check_lists(void) {
  if (object_count > WORLD_OBJECT_CREATE_LIMIT) abort();
  for (i32 i = 0; i < map_width * map_depth; i++) {
    const cell_object_list &l = tiles_obj[i];
    if (l.count < 0 || l.count > WORLD_CELL_LIST_COUNT) abort();
    for (i32 k = 0; k < l.count; k++)
      if (l.object[k] < 1 || l.object[k] > object_count) abort();
    if (world[i].light_a < 0 || world[i].light_a > 15 || world[i].light_b < 0 || world[i].light_b > 15) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    ks_fuzz_engine_start();
    fuzz_file = ks_fuzz_file("map", ".map");
    // The reader's notes on the standard output say nothing to a fuzzer.
    if (!freopen("/dev/null", "w", stdout)) abort();
    started = true;
  }
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  i32 used = ks_mem_used_get();
  fuzz_level();
  engine_set_fatal_hook(fuzz_fatal_hook);
  if (setjmp(fuzz_escape) == 0) {
    load_level_map("fuzz.def", fuzz_file.engine.c_str(), 1);
    fuzz_check_lists();
  }
  engine_set_fatal_hook(nullptr);
  free_level();
  animated_object_count = 0;
  // Each report posts a close request; nobody reads them here.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  if (ks_mem_used_get() != used) abort();
  return 0;
}
