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

// ---------------------------------------------------------------------------
// Resize

static i32 bit_resize_refuse(const char *text) {
  ks_dsp_message_box(text, nullptr, 0);
  return 0;
}

// The depths the software copies read; any other would leave the new picture blank.
static bool bit_copyable(const KS_BITMAP *bmp) {
  if (!bmp->pixels || bmp->pixels == (u8 *)1) return false;
  switch (bmp->bpp) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
  }
}

i32 ks_bit_resize(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, u32 options) {
  (void)options;
  // Every refusal comes before anything is allocated or freed, so the caller's
  // picture stays as it was.
  if (!bmp || !bit_copyable(bmp)) return bit_resize_refuse("Invalid bitmap pointer in ks_bit_resize\n");
  if (!dst && !src) return bit_resize_refuse("Invalid rectangle pointers in ks_bit_resize\n");
  if (dst && ((u16)dst->w == 0 || (u16)dst->h == 0))
    return bit_resize_refuse("Invalid rectangle destination size in ks_bit_resize\n");
  if (src) {
    // Sizes are unsigned: a negative one is a huge one, which no bitmap holds.
    i32 sw = (u16)src->w, sh = (u16)src->h;
    if (sw == 0 || sh == 0 || src->x < 0 || src->y < 0 || src->x + sw > bmp->w || src->y + sh > bmp->h)
      return bit_resize_refuse("Invalid rectangle source size in ks_bit_resize\n");
  }
  KS_BITMAP fresh;
  if (!ks_bit_alloc(&fresh, dst ? dst : src, (u8)(bmp->bpp & 0xFF)))
    return bit_resize_refuse("Can't allocate bitmap in ks_bit_resize\n");
  fresh.palette = bmp->palette;
  if (fresh.palette) fresh.palette->ref_count++;
  // Always in software: the new picture is a bitmap, never the screen.
  ks_bit_copy(&fresh, bmp, nullptr, src, KS_BIT_SCALE | KS_BIT_SOFTWARE);
  ks_bit_free(bmp);
  *bmp = fresh;
  return 1;
}

// ---------------------------------------------------------------------------
// Fill and the box of the opaque pixels

// A rectangle cut to the bitmap; false when nothing of it lies inside.
static bool bit_clip(const KS_BITMAP *bmp, const KS_RECT *rect, i32 *x, i32 *y, i32 *w, i32 *h) {
  *x = 0;
  *y = 0;
  *w = bmp->w;
  *h = bmp->h;
  if (rect) {
    *x = rect->x;
    *y = rect->y;
    *w = rect->w;
    *h = rect->h;
    if (*x > bmp->w || *x + *w < 1 || *y > bmp->h || *y + *h < 1) return false;
    if (*x + *w > bmp->w) *w = bmp->w - *x;
    if (*y + *h > bmp->h) *h = bmp->h - *y;
    if (*x < 0) {
      *w += *x;
      *x = 0;
    }
    if (*y < 0) {
      *h += *y;
      *y = 0;
    }
  }
  return *w > 0 && *h > 0;
}

void ks_bit_fill(KS_BITMAP *bmp, KS_RECT *rect, u8 index) {
  if (!bmp || !bmp->pixels || bmp->pixels == (u8 *)1) return;
  i32 x, y, w, h;
  if (!bit_clip(bmp, rect, &x, &y, &w, &h)) return;
  const size_t stride = (size_t)bmp->w;
  switch (bmp->bpp) {
    case 8:
      for (i32 r = 0; r < h; r++) memset(bmp->pixels + (size_t)(y + r) * stride + x, index, (size_t)w);
      break;
    case 15:
    case 16: {
      const u16 v = ks_dsp_color_tables.table16[index];
      for (i32 r = 0; r < h; r++) {
        u8 *p = bmp->pixels + ((size_t)(y + r) * stride + x) * 2;
        for (i32 c = 0; c < w; c++, p += 2) memcpy(p, &v, 2);
      }
      break;
    }
    case 24: {
      // The display's 24-bit surface keeps blue first.
      u8 bgr[3] = {0, 0, 0};
      const KS_PALETTE *pal = ks_dsp_screen_palette;
      if (pal && index < pal->count) {
        if (pal->type == KS_PAL_TYPE_RGB && pal->color) {
          bgr[0] = pal->color[index].b, bgr[1] = pal->color[index].g, bgr[2] = pal->color[index].r;
        } else if (pal->type == KS_PAL_TYPE_RGBA && pal->color_alpha) {
          bgr[0] = pal->color_alpha[index].b, bgr[1] = pal->color_alpha[index].g;
          bgr[2] = pal->color_alpha[index].r;
        }
      }
      for (i32 r = 0; r < h; r++) {
        u8 *p = bmp->pixels + ((size_t)(y + r) * stride + x) * 3;
        for (i32 c = 0; c < w; c++, p += 3) {
          p[0] = bgr[0];
          p[1] = bgr[1];
          p[2] = bgr[2];
        }
      }
      break;
    }
    case 32: {
      const u32 v = ks_dsp_color_tables.table32[index];
      for (i32 r = 0; r < h; r++) {
        u8 *p = bmp->pixels + ((size_t)(y + r) * stride + x) * 4;
        for (i32 c = 0; c < w; c++, p += 4) memcpy(p, &v, 4);
      }
      break;
    }
    default: break;  // 4-bit pixels are not filled
  }
}

static bool bit_opaque(const u8 *p, i32 bpp) {
  switch (bpp) {
    case 8: return p[0] != 0;
    case 15: return (u16)(p[0] | (p[1] << 8)) != 0x7C1F;
    case 16: return (u16)(p[0] | (p[1] << 8)) != ks_dsp_color_key16;
    case 24: return !(p[0] == 255 && p[1] == 0 && p[2] == 255);
    default: return !(p[0] == 255 && p[1] == 0 && p[2] == 255) && p[3] != 0;
  }
}

i32 ks_bit_bounds(KS_BITMAP *bmp, KS_RECT *clip, u32 options) {
  (void)options;
  if (!bmp || !bmp->pixels || bmp->pixels == (u8 *)1) return 0;
  i32 bytes;
  switch (bmp->bpp) {
    case 8: bytes = 1; break;
    case 15:
    case 16: bytes = 2; break;
    case 24: bytes = 3; break;
    case 32: bytes = 4; break;
    default: return 0;
  }
  bmp->box = {0, 0, 0, 0};
  i32 x0 = 0, y0 = 0, w = bmp->w, h = bmp->h;
  if (clip) {
    if (clip->x > bmp->w || clip->x + clip->w < 1 || clip->y > bmp->h || clip->y + clip->h < 1) return 0;
    if (!bit_clip(bmp, clip, &x0, &y0, &w, &h)) w = h = 0;
  }
  i32 left = bmp->w, top = bmp->h, right = 0, bottom = 0;
  const size_t stride = (size_t)bmp->w * bytes;
  for (i32 r = y0; r < y0 + h; r++) {
    const u8 *p = bmp->pixels + (size_t)r * stride + (size_t)x0 * bytes;
    for (i32 c = x0; c < x0 + w; c++, p += bytes) {
      if (!bit_opaque(p, bmp->bpp)) continue;
      if (c < left) left = c;
      if (c > right) right = c;
      if (r < top) top = r;
      if (r > bottom) bottom = r;
    }
  }
  if (right == 0)
    bmp->box = {0, 0, bmp->w, bmp->h};
  else
    bmp->box = {(i16)left, (i16)top, (i16)(right - left + 1), (i16)(bottom - top + 1)};
  bmp->box_columns = bmp->box;
  bmp->box_columns.y = clip ? clip->y : 0;
  bmp->box_columns.h = clip && clip->h < bmp->h ? clip->h : bmp->h;
  bmp->box_rows = bmp->box;
  bmp->box_rows.x = clip ? clip->x : 0;
  bmp->box_rows.w = clip && clip->w < bmp->w ? clip->w : bmp->w;
  return 1;
}

// ---------------------------------------------------------------------------
// Translucency

void ks_bit_translucency_set(i32 percent) {
  ks_bit_translucency = percent < 1 ? 0 : percent >= 100 ? 100 : percent;
}

i32 ks_bit_translucency_get(void) { return ks_bit_translucency; }
