// The tile world's small readers on arbitrary bytes: the first byte picks the
// 8-bit PCX reader, the colour tables or the editor font, the rest is the
// file. A fatal report jumps back here; a file read must give whole results,
// and nothing read may stay behind in memory once released.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "ks_mem.h"
#include "support_fuzz.h"
#include "world.h"
#include "world_shade.h"

namespace {

KsFuzzFile fuzz_file;
jmp_buf fuzz_back;

void fuzz_fatal(void) { longjmp(fuzz_back, 1); }

void fuzz_pcx(void) {
  world_pcx_picture picture;
  load_pcx_file(fuzz_file.engine.c_str(), 4, 8, 20, &picture);
  if (picture.width < 1 || picture.height < 1 || !picture.pixels) abort();
  volatile u32 sum = 0;
  for (size_t i = 0; i < (size_t)picture.width * (size_t)picture.height; i++) sum = sum + picture.pixels[i];
  engine_free(picture.pixels);
}

void fuzz_tables(void) {
  load_transparency_tables(fuzz_file.engine.c_str());
  if (transparency_table_count < 0 || transparency_table_count > WORLD_SHADE_TABLE_SLOTS) abort();
  for (i32 i = 0; i < WORLD_SHADE_TABLE_SLOTS; i++)
    if ((transparency_tables[i] != nullptr) != (i < transparency_table_count)) abort();
}

void fuzz_font(void) {
  load_editor_font(fuzz_file.engine.c_str());
  if (!editor_font) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    ks_fuzz_engine_start();
    fuzz_file = ks_fuzz_file("shade", ".bin");
    engine_set_fatal_hook(fuzz_fatal);
    started = true;
  }
  if (size < 1) return 0;
  u8 reader = data[0] % 3;
  data++, size--;
  // A header asking for more lines than its data can fill is refused before
  // the picture's block is taken, so huge sizes are fed as they come.
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;
  i32 used = ks_mem_used_get();
  if (setjmp(fuzz_back) == 0) {
    if (reader == 0) fuzz_pcx();
    if (reader == 1) fuzz_tables();
    if (reader == 2) fuzz_font();
  }
  free_transparency_tables();
  free_editor_font();
  if (ks_mem_used_get() != used) abort();
  return 0;
}
