// The JPEG decoder on arbitrary bytes: the input becomes a file that is
// loaded. A loaded picture must have the sizes and depth of a real one, every
// byte of it must be readable, and a refusal or a release must leave no
// memory behind. Frames of more than half a million pixels are passed over, so
// that each input decodes quickly.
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
  fuzz_file = ks_fuzz_file("jpeg", ".jpg");
}

// The largest frame any FF C0 in the input declares, in pixels.
uint64_t fuzz_largest_frame(const uint8_t *data, size_t size) {
  uint64_t largest = 0;
  for (size_t i = 0; i + 9 <= size; i++)
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      uint64_t h = ((uint64_t)data[i + 5] << 8) | data[i + 6];
      uint64_t w = ((uint64_t)data[i + 7] << 8) | data[i + 8];
      if (w * h > largest) largest = w * h;
    }
  return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzz_start();
    started = true;
  }
  if (fuzz_largest_frame(data, size) > 512u * 1024) return 0;
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  i32 used = ks_mem_used_get();
  KS_BITMAP bmp;
  if (ks_bit_load_jpeg(&bmp, fuzz_file.engine.c_str(), 0)) {
    if (bmp.w < 1 || bmp.h < 1 || bmp.bpp != 24 || !bmp.pixels || bmp.palette) abort();
    size_t bytes = (size_t)bmp.w * (size_t)bmp.h * 3;
    volatile u32 sum = 0;
    for (size_t i = 0; i < bytes; i++) sum = sum + bmp.pixels[i];
    ks_bit_free(&bmp);
  } else if (bmp.pixels || bmp.palette || bmp.w || bmp.h || bmp.bpp) {
    abort();
  }
  if (ks_mem_used_get() != used) abort();
  return 0;
}
