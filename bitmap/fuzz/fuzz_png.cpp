// The PNG reader on arbitrary bytes: the input becomes a file that is loaded
// with and without the palette option. A loaded picture must have the sizes
// and depth of a real one, every byte of its rows must be readable, and a
// refusal or a release must leave no memory behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ks_bit.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "support_fuzz.h"

namespace {

KsFuzzFile fuzz_file;

void fuzz_start(void) {
  ks_fuzz_engine_start();
  fuzz_file = ks_fuzz_file("png", ".png");
  // The grey ramps live on in their cache once asked for.
  ks_pal_free(ks_pal_grayscale_get(16));
  ks_pal_free(ks_pal_grayscale_get(256));
}

bool fuzz_depth_valid(i32 bpp) {
  switch (bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 48: case 64: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzz_start();
    started = true;
  }
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  for (u32 options : {0u, (u32)KS_BIT_LOAD_PALETTE}) {
    i32 used = ks_mem_used_get();
    KS_BITMAP bmp;
    if (ks_bit_load_png(&bmp, fuzz_file.engine.c_str(), options)) {
      if (bmp.w < 1 || bmp.h < 1 || !fuzz_depth_valid(bmp.bpp) || !bmp.pixels) abort();
      size_t bytes = ((size_t)bmp.bpp * (size_t)bmp.w + 7) / 8 * (size_t)bmp.h;
      volatile u32 sum = 0;
      for (size_t i = 0; i < bytes; i++) sum = sum + bmp.pixels[i];
      if (bmp.palette && (bmp.palette->count < 1 || bmp.palette->count > 256)) abort();
      if ((options & KS_BIT_LOAD_PALETTE) == 0 && bmp.palette) abort();
      ks_bit_free(&bmp);
    } else if (bmp.pixels || bmp.palette || bmp.w || bmp.h || bmp.bpp) {
      abort();
    }
    if (ks_mem_used_get() != used) abort();
  }
  return 0;
}
