// kstool image: a picture read by the engine's readers, expanded to 32 bits
// and written as a 32-bit TGA by the engine's writer.
#include <cstdio>
#include <string>

#include "kstool.h"
#include "ks_bit.h"
#include "ks_dsp.h"

int kstool_image(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kstool image IN OUT\n");
    return 1;
  }
  if (!kstool_engine_start(nullptr)) {
    fprintf(stderr, "kstool image: the engine could not start\n");
    kstool_engine_stop();
    return 1;
  }
  const std::string in = kstool_engine_path(argv[1]);
  const std::string out = kstool_engine_path(argv[2]);
  int result = 1;
  KS_BITMAP bmp = {};
  if (!ks_bit_load(&bmp, in.c_str(), KS_BIT_LOAD_PALETTE)) {
    fprintf(stderr, "kstool image: cannot load '%s'\n", argv[1]);
  } else {
    i32 w = bmp.w, h = bmp.h, bpp = bmp.bpp;
    // Without the key option every palette colour is expanded as it is and
    // pictures without alpha come out opaque.
    if (!ks_bit_convert(&bmp, 32)) {
      fprintf(stderr, "kstool image: cannot convert '%s' (%d bits) to 32 bits\n", argv[1], (int)bpp);
    } else if (!ks_bit_save(&bmp, out.c_str(), nullptr, KS_BIT_SOFTWARE)) {
      fprintf(stderr, "kstool image: cannot write '%s'\n", argv[2]);
    } else {
      printf("%dx%d %d\n", (int)w, (int)h, (int)bpp);
      result = 0;
    }
  }
  ks_bit_free(&bmp);
  kstool_engine_stop();
  return result;
}
