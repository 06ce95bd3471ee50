// The PCX reader on arbitrary bytes: the input becomes a file that is loaded
// with and without the palette option. A loaded picture must have the sizes
// and depth of a real one, every byte of its rows must be readable, and a
// refusal or a release must leave no memory behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ks_bit.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {

u32 fuzz_switch = 0;
KS_MEM_CONFIG fuzz_mem = {0, 0};
KS_IO_CONFIG fuzz_io = {0, 0, nullptr, nullptr};
std::string fuzz_native;
std::string fuzz_path;

int fuzz_no_box(HWND, const char *, const char *, UINT) { return IDOK; }

void fuzz_start(void) {
  plat_msgbox_hook_set(fuzz_no_box);
  ks_error_init(&fuzz_switch);
  ks_list_init(&fuzz_switch);
  ks_mem_init(&fuzz_mem);
  ks_str_init(&fuzz_switch);
  ks_io_init(&fuzz_io);
  fuzz_native = "/tmp/ks_fuzz_pcx_" + std::to_string(static_cast<long>(getpid())) + ".pcx";
  fuzz_path = fuzz_native;
  for (char &c : fuzz_path)
    if (c == '/') c = '\\';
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
  FILE *out = fopen(fuzz_native.c_str(), "wb");
  if (!out) return 0;
  if (size) fwrite(data, 1, size, out);
  fclose(out);

  for (u8 options : {(u8)0, (u8)KS_BIT_LOAD_PALETTE}) {
    i32 used = ks_mem_used_get();
    KS_BITMAP bmp;
    if (ks_bit_load_pcx(&bmp, fuzz_path.c_str(), options)) {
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
