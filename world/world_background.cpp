// The level's background picture, drawn behind the world.
#include "gen.h"
#include "ks_bit.h"
#include "ks_dsp.h"
#include "world_shade.h"

KS_BITMAP background_picture = {};
u8 background_loaded = 0, background_allocated = 0;

void free_background(void) {
  if (background_allocated) {
    ks_bit_free(&background_picture);
    background_picture = KS_BITMAP{};
  }
  background_allocated = 0;
}

void unload_background(void) {
  free_background();
  background_loaded = 0;
}

void load_background(const char *name) {
  // A level loaded over another keeps the picture until it is unloaded.
  if (background_loaded) return;
  if (!name || !ks_bit_load(&background_picture, name, KS_BIT_LOAD_PALETTE)) {
    background_picture = KS_BITMAP{};
    ks_dsp_message_box(name ? name : "(null)", "Can't load background bitmap!", 0);
    return;
  }
  background_allocated = 1;
  background_loaded = 1;
  // Drawn at the viewport's size every frame, so it is resampled once here.
  // Without a viewport yet the picture keeps its own size and is scaled when
  // drawn; a refused resize keeps it whole as well.
  u16 w = gen_wrap_viewport.w, h = gen_wrap_viewport.h;
  if (w > 0 && h > 0 && w <= 32767 && h <= 32767 &&
      (w != (u16)background_picture.w || h != (u16)background_picture.h)) {
    KS_RECT size = {0, 0, (i16)w, (i16)h};
    ks_bit_resize(&background_picture, &size, nullptr, 0);
  }
  // The picture is a backdrop: every one of its pixels covers the cleared
  // screen. The back end turns a picture of another depth into 32 bits keeping
  // its key pixels (index 0 of a palette picture, the colour 255, 0, 255) as
  // holes, so it is made 32-bit and opaque here, once. Should that conversion
  // fail, the picture still draws as it is.
  if (background_picture.bpp != 32) ks_bit_convert(&background_picture, 32);
}

void draw_background(double, double) {
  if (!background_loaded || !background_allocated || !gen_wrap_is_ready()) return;
  KS_RECT src = {0, 0, background_picture.w, background_picture.h};
  KS_RECT dst = {0, 0, (i16)gen_wrap_viewport.w, (i16)gen_wrap_viewport.h};
  gen_wrap_bit_put(&background_picture, &dst, &src, KS_BIT_SCALE);
}
