// The FLI/FLC player on arbitrary bytes: the input becomes a file opened in
// both FLIC modes. An opened animation must count no more frames than its
// chunks hold, every frame it plays must stay inside its buffer and palette,
// and closing (or a refusal) must leave no memory behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ks_anim.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "support_fuzz.h"

namespace {

KsFuzzFile fuzz_file;
volatile u32 fuzz_sink;

void fuzz_start(void) {
  ks_fuzz_engine_start();
  fuzz_file = ks_fuzz_file("flic", ".flc");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzz_start();
    started = true;
  }
  // Frames of millions of pixels are valid; here they would only spend the
  // run on clearing memory.
  if (size >= 12 && (u32)(data[8] | data[9] << 8) * (u32)(data[10] | data[11] << 8) > (1u << 16)) return 0;
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  i32 used = ks_mem_used_get();
  for (u8 mode = KS_ANIM_FLI; mode <= KS_ANIM_FLC; mode++) {
    KS_ANIM anim;
    if (ks_anim_open(&anim, fuzz_file.engine.c_str(), mode) != 1) {
      if (ks_mem_used_get() != used) abort();
      continue;
    }
    u16 header_frames = size >= 8 ? (u16)(data[6] | data[7] << 8) : 0;
    if (anim.frame_count > header_frames || anim.size != (u32)anim.width * anim.height) abort();
    // Enough steps to loop once over the frames a small input can hold.
    u32 steps = (u32)anim.frame_count + 3;
    if (steps > 40) steps = 40;
    for (u32 i = 0; i < steps; i++) {
      i32 r = ks_anim_next_frame(&anim, 1);
      if (r != 0 && r != 1) abort();
      if (anim.current_frame < 1 || (anim.frame_count && anim.current_frame > anim.frame_count)) abort();
      if (anim.current_chunk < anim.data || anim.current_chunk > anim.data + anim.data_size) abort();
      u32 sum = 0;
      for (u32 p = 0; p < anim.size; p++) sum += anim.pixels[p];
      for (int c = 0; c < 256; c++) sum += anim.palette->color[c].r + anim.palette->color[c].b;
      fuzz_sink = sum;
    }
    KS_BITMAP bmp;
    KS_RECT rect = {0, 0, 16, 16};
    if (ks_bit_alloc(&bmp, &rect, 8)) {
      ks_anim_draw(&anim, &bmp, 2);
      ks_anim_draw(&anim, &bmp, 0);
      ks_bit_free(&bmp);
    }
    ks_anim_rewind(&anim);
    ks_anim_clear(&anim);
    ks_anim_close(&anim);
    if (ks_mem_used_get() != used) abort();
  }
  return 0;
}
