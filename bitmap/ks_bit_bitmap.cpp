// Bitmaps: allocation, release, resizing, filling, the box of the opaque
// pixels and the global translucency percent.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_mem.h"

// Memory names cost time and heap; they are given only when the game asks for them.
static bool bit_naming_on(void) { return ks_dsp_params && ks_dsp_params->debug_names; }

// Bytes of a pixel buffer, or 0 for a depth this module does not know.
static u64 bit_buffer_size(i32 w, i32 h, i32 bpp) {
  switch (bpp) {
    case 4: return (u64)h * (u64)((w + 1) / 2);
    case 8: return (u64)w * (u64)h;
    case 15:
    case 16: return 2ull * (u64)w * (u64)h;
    case 24: return 3ull * (u64)w * (u64)h;
    case 32: return 4ull * (u64)w * (u64)h;
    default: return 0;
  }
}

i32 ks_bit_alloc(KS_BITMAP *bmp, KS_RECT *rect, u8 bpp) {
  if (!bmp || !rect) return 0;
  memset(bmp, 0, sizeof(*bmp));
  // Both sizes must be positive: two negative sizes multiply to a positive area
  // but describe no picture.
  if (rect->w < 1 || rect->h < 1) return 0;
  if (bpp == 0) bpp = 8;
  u64 size = bit_buffer_size(rect->w, rect->h, bpp);
  if (size == 0) {
    // A buffer sized for an unknown depth would be too small for whatever the
    // caller meant to write into it.
    ks_dsp_message_box("Invalid options in parameter of ks_bit_alloc ()", nullptr, 0);
    return 0;
  }
  if (size > 0xFFFFFFFFull) return 0;
  u8 *pixels = (u8 *)ks_mem_malloc((u32)size);
  if (!pixels) return 0;
  if (bit_naming_on()) ks_mem_name(pixels, "KS_DSP bit_alloc bitmap buffer");
  bmp->x = rect->x;
  bmp->y = rect->y;
  bmp->w = rect->w;
  bmp->h = rect->h;
  bmp->bpp = bpp;
  memset(pixels, 0, (size_t)size);
  bmp->pixels = pixels;
  return 1;
}

i32 ks_bit_alloc_dbg(const char *file, i32 line, KS_BITMAP *bmp, KS_RECT *rect, u8 bpp) {
  if (!ks_bit_alloc(bmp, rect, bpp)) return 0;
  char name[64];
  snprintf(name, sizeof(name), "%dx%dx%d", (int)bmp->w, (int)bmp->h, (int)bmp->bpp);
  ks_mem_name_dbg(bmp->pixels, name, file, line);
  return 1;
}

// The back end's copy of the pixels goes first. Before a back end has filled
// the slot there is nothing it could hold.
static void bit_texture_release(KS_BITMAP *bmp) {
  if (ks_dsp_3d.ks_bit_3d_free) ks_dsp_3d.ks_bit_3d_free(bmp);
  bmp->texture = 0;
}

void ks_bit_free(KS_BITMAP *bmp) {
  if (!bmp) return;
  if (bmp->texture) bit_texture_release(bmp);
  if (bmp->palette) {
    ks_pal_free(bmp->palette);
    bmp->palette = nullptr;
  }
  if (bmp->pixels) {
    // A pixels pointer of 1 means the pixels went into the pieces of a tiled
    // texture, which the back end released above.
    if (bmp->pixels != (u8 *)1) ks_mem_free(bmp->pixels);
    bmp->pixels = nullptr;
  }
}
