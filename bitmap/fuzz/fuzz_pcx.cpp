// The PCX reader on arbitrary bytes: the input becomes a file that is loaded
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
  fuzz_file = ks_fuzz_file("pcx", ".pcx");
}

bool fuzz_depth_valid(i32 bpp) {
  switch (bpp) {
    case 4: case 8: case 24: return true;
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
  // Pictures of many millions of pixels are valid, and the unit tests load
  // their headers; here they would only spend the run on clearing memory.
  if (size >= 12) {
    u64 w = (u64)(data[8] | (data[9] << 8)) + 1;
    u64 h = (u64)(data[10] | (data[11] << 8)) + 1;
    if (w * h > (1u << 20)) return 0;
  }
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  for (u8 options : {(u8)0, (u8)KS_BIT_LOAD_PALETTE}) {
    i32 used = ks_mem_used_get();
    KS_BITMAP bmp;
    if (ks_bit_load_pcx(&bmp, fuzz_file.engine.c_str(), options)) {
      if (bmp.w < 1 || bmp.h < 1 || !fuzz_depth_valid(bmp.bpp) || !bmp.pixels) abort();
      size_t bytes = bmp.bpp == 4 ? (size_t)(bmp.w + 1) / 2 * (size_t)bmp.h
                                  : (size_t)((bmp.bpp + 7) / 8) * (size_t)bmp.w * (size_t)bmp.h;
      volatile u32 sum = 0;
      for (size_t i = 0; i < bytes; i++) sum = sum + bmp.pixels[i];
      if (bmp.palette && (bmp.palette->count < 1 || bmp.palette->count > 256)) abort();
      if ((options & KS_BIT_LOAD_PALETTE) == 0 && bmp.palette) abort();
      ks_bit_free(&bmp);
    } else if (bmp.pixels || bmp.palette) {
      abort();
    }
    if (ks_mem_used_get() != used) abort();
  }
  return 0;
}
