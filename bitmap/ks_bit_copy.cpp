// Rectangle copies between bitmaps: the dispatch to the display's copy hooks
// and the software blitters, an opaque and a colour-keyed member for each of
// 8, 15/16, 24 and 32 bits per pixel. The blitters clip to the destination,
// centre, double, scale with 16.16 fixed-point steps, leave scan lines and
// skip key pixels.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_mem.h"

namespace {

// The two areas of a copy, widened to 32 bits so that no clipping step wraps.
struct KS_BIT_AREAS {
  i32 sx, sy, sw, sh;
  i32 dx, dy, dw, dh;
};

// The key of a colour-keyed member: a test and the value stored in the line
// buffer in place of a key pixel.
struct KS_BIT_KEY {
  i32 keyed;
  u8 value[4];
};

// A pixels pointer of 1 marks pixels that went into the pieces of a tiled
// texture (and the 3D back end's screen): there is nothing here to read or write.
inline bool ks_bit_has_pixels(const KS_BITMAP *bmp) { return bmp->pixels && bmp->pixels != (u8 *)1; }

// Common start: the two areas, and whether anything can be drawn at all.
// The source area must lie inside the source bitmap: callers place it there,
// and a copy that would read outside the picture draws nothing.
i32 ks_bit_copy_areas(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, KS_BIT_AREAS *a) {
  if (!dst || !src || !ks_bit_has_pixels(dst) || !ks_bit_has_pixels(src)) return 0;
  if (src_rect) {
    a->sx = src_rect->x;
    a->sy = src_rect->y;
    a->sw = (u16)src_rect->w;  // sizes count as unsigned 16-bit values
    a->sh = (u16)src_rect->h;
  } else {
    a->sx = 0;
    a->sy = 0;
    a->sw = src->w;
    a->sh = src->h;
  }
  if (dst_rect) {
    a->dx = dst_rect->x;
    a->dy = dst_rect->y;
    a->dw = (u16)dst_rect->w;
    a->dh = (u16)dst_rect->h;
  } else {
    a->dx = 0;
    a->dy = 0;
    a->dw = dst->w;
    a->dh = dst->h;
  }
  if (a->dw <= 0 || a->dh <= 0) return 0;
  if (a->dx >= dst->w || a->dx + a->dw <= 0) return 0;
  if (a->dy >= dst->h || a->dy + a->dh <= 0) return 0;
  if (a->sw <= 0 || a->sh <= 0) return 0;
  if (a->sx < 0 || a->sy < 0 || a->sx + a->sw > src->w || a->sy + a->sh > src->h) return 0;
  return 1;
}

// Makes the shared line buffer hold at least `bytes`; it only ever grows.
i32 ks_bit_line_buffer_ensure(u32 bytes) {
  if (ks_bit_scale_line_buffer && ks_bit_scale_line_size >= bytes) return 1;
  u8 *fresh = (u8 *)ks_mem_realloc(ks_bit_scale_line_buffer, bytes);
  if (!fresh) return 0;  // the old buffer, if any, stays as it was
  ks_bit_scale_line_buffer = fresh;
  ks_bit_scale_line_size = bytes;
  if (ks_dsp_params && ks_dsp_params->debug_names)
    ks_mem_name(fresh, "KS_DSP bit_copy_transp_soft realloc scale line buffer");
  return 1;
}

template <int B>
inline bool ks_bit_is_key(const u8 *p, const KS_BIT_KEY &key) {
  if (!key.keyed) return false;
  if constexpr (B == 1) {
    return p[0] == key.value[0];
  } else if constexpr (B == 2) {
    return p[0] == key.value[0] && p[1] == key.value[1];
  } else if constexpr (B == 3) {
    return p[0] == key.value[0] && p[1] == key.value[1] && p[2] == key.value[2];
  } else {
    return false;
  }
}

template <int B>
inline void ks_bit_put(u8 *d, const u8 *s) {
  if constexpr (B == 1) {
    d[0] = s[0];
  } else if constexpr (B == 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else {
    std::memcpy(d, s, B);
  }
}

// Writes n pixels of a rendered row (key entries hold the key value) into the
// destination, leaving the pixels under key entries as they were.
template <int B>
void ks_bit_row_keyed(u8 *d, const u8 *s, i32 n, const KS_BIT_KEY &key) {
  for (i32 i = 0; i < n; i++, d += B, s += B)
    if (!ks_bit_is_key<B>(s, key)) ks_bit_put<B>(d, s);
}

// Plain copy: centre, clip, then min(dw, sw) pixels in min(dh, sh) rows.
template <int B>
void ks_bit_copy_plain(KS_BITMAP *dst, KS_BITMAP *src, KS_BIT_AREAS a, u32 flags, const KS_BIT_KEY &key) {
  if (flags & KS_BIT_CENTER) {
    if (a.dw < a.sw)
      a.sx += (a.sw - a.dw) / 2;
    else
      a.dx += (a.dw - a.sw) / 2;
    if (a.dh < a.sh)
      a.sy += (a.sh - a.dh) / 2;
    else
      a.dy += (a.dh - a.sh) / 2;
  }
  if (a.dx + a.dw > dst->w) a.dw = dst->w - a.dx;
  if (a.dy + a.dh > dst->h) a.dh = dst->h - a.dy;
  if (a.dx < 0) {
    a.sx -= a.dx;
    a.sw += a.dx;
    a.dw += a.dx;
    a.dx = 0;
  }
  if (a.dy < 0) {
    a.sy -= a.dy;
    a.sh += a.dy;
    a.dh += a.dy;
    a.dy = 0;
  }
  i32 w = a.dw < a.sw ? a.dw : a.sw;
  i32 h = a.dh < a.sh ? a.dh : a.sh;
  if (w <= 0 || h <= 0) return;  // clipped away entirely

  size_t src_pitch = (size_t)src->w * B, dst_pitch = (size_t)dst->w * B;
  const u8 *s = src->pixels + (size_t)a.sy * src_pitch + (size_t)a.sx * B;
  u8 *d = dst->pixels + (size_t)a.dy * dst_pitch + (size_t)a.dx * B;
  for (i32 y = 0; y < h; y++, s += src_pitch, d += dst_pitch) {
    if (key.keyed)
      ks_bit_row_keyed<B>(d, s, w, key);
    else
      std::memmove(d, s, (size_t)w * B);
  }
}

// Renders columns [from, from + n) of a source row doubled: column c shows
// source pixel c / 2.
template <int B>
void ks_bit_row_double(u8 *d, const u8 *s, i32 from, i32 n) {
  const u8 *p = s + (size_t)(from / 2) * B;
  i32 c = from;
  if (c & 1) {
    ks_bit_put<B>(d, p);
    d += B;
    p += B;
    c++;
    n--;
  }
  for (; n >= 2; n -= 2, d += 2 * B, p += B) {
    ks_bit_put<B>(d, p);
    ks_bit_put<B>(d + B, p);
  }
  if (n > 0) ks_bit_put<B>(d, p);
}

// Doubled copy: each source pixel covers 2 x 2 destination pixels.
template <int B>
void ks_bit_copy_double(KS_BITMAP *dst, KS_BITMAP *src, KS_BIT_AREAS a, u32 flags, const KS_BIT_KEY &key) {
  if (a.dx + a.dw > dst->w) a.dw = dst->w - a.dx;
  if (a.dy + a.dh > dst->h) a.dh = dst->h - a.dy;
  if (flags & KS_BIT_CENTER) {
    if (a.dw < 2 * a.sw)
      a.sx += (a.sw - a.dw / 2) / 2;
    else
      a.dx += (a.dw - 2 * a.sw) / 2;
    if (a.dh < 2 * a.sh)
      a.sy += (a.sh - a.dh / 2) / 2;
    else
      a.dy += (a.dh - 2 * a.sh) / 2;
  }
  i32 w = a.dw / 2 < a.sw ? a.dw / 2 : a.sw;
  i32 h = a.dh / 2 < a.sh ? a.dh / 2 : a.sh;
  if (w <= 0 || h <= 0) return;

  // An area that starts left of or above the bitmap shows the part of the
  // doubled picture that falls inside it: the first visible column (row) of
  // the area may be the second half of a source pixel (row).
  i32 col0 = a.dx < 0 ? -a.dx : 0;
  i32 row0 = a.dy < 0 ? -a.dy : 0;
  i32 cols = 2 * w - col0;
  i32 rows = 2 * h - row0;
  if (cols <= 0 || rows <= 0) return;
  if (a.dx + col0 + cols > dst->w) cols = dst->w - (a.dx + col0);
  if (a.dy + row0 + rows > dst->h) rows = dst->h - (a.dy + row0);
  if (cols <= 0 || rows <= 0) return;

  size_t row_bytes = (size_t)cols * B;
  if (key.keyed && !ks_bit_line_buffer_ensure((u32)(2 * w * B))) return;

  size_t src_pitch = (size_t)src->w * B, dst_pitch = (size_t)dst->w * B;
  const u8 *s0 = src->pixels + (size_t)a.sy * src_pitch + (size_t)a.sx * B;
  u8 *d0 = dst->pixels + (size_t)(a.dy + row0) * dst_pitch + (size_t)(a.dx + col0) * B;
  i32 scanlines = (flags & KS_BIT_SCANLINES) != 0;

  i32 r = row0;
  while (r < row0 + rows) {
    i32 pair = r / 2;
    const u8 *s = s0 + (size_t)pair * src_pitch;
    u8 *first = d0 + (size_t)(r - row0) * dst_pitch;
    // Rows of this pair that are visible and written: the first row always,
    // the second unless scan lines are left.
    i32 write_first = (r & 1) == 0;
    i32 write_second = !scanlines && (r & 1 ? 1 : r + 1 < row0 + rows);
    if (key.keyed) {
      u8 *line = ks_bit_scale_line_buffer;
      ks_bit_row_double<B>(line, s, col0, cols);
      if (write_first) ks_bit_row_keyed<B>(first, line, cols, key);
      if (write_second) ks_bit_row_keyed<B>(write_first ? first + dst_pitch : first, line, cols, key);
    } else if (write_first) {
      ks_bit_row_double<B>(first, s, col0, cols);
      if (write_second) std::memcpy(first + dst_pitch, first, row_bytes);
    } else if (write_second) {
      ks_bit_row_double<B>(first, s, col0, cols);
    }
    r = (r | 1) + 1;
  }
}

// Scaled copy: nearest neighbour with 16.16 fixed-point steps.
template <int B>
void ks_bit_copy_scale(KS_BITMAP *dst, KS_BITMAP *src, KS_BIT_AREAS a, u32 flags, const KS_BIT_KEY &key) {
  // Clip to the destination and shrink the source in proportion.
  if (a.dx + a.dw > dst->w) {
    i32 dw = dst->w - a.dx;
    a.sw = a.sw * dw / a.dw;
    a.dw = dw;
  }
  if (a.dy + a.dh > dst->h) {
    i32 dh = dst->h - a.dy;
    a.sh = a.sh * dh / a.dh;
    a.dh = dh;
  }
  if (a.dx < 0) {
    i32 dw = a.dw + a.dx;
    i32 sw = a.sw * dw / a.dw;
    a.sx += a.sw - sw;
    a.sw = sw;
    a.dw = dw;
    a.dx = 0;
  }
  if (a.dy < 0) {
    i32 dh = a.dh + a.dy;
    i32 sh = a.sh * dh / a.dh;
    a.sy += a.sh - sh;
    a.sh = sh;
    a.dh = dh;
    a.dy = 0;
  }
  if (a.dw <= 0 || a.dh <= 0 || a.sw <= 0 || a.sh <= 0) return;  // nothing left to show

  i32 step_x = (i32)(((i64)a.sw << 16) / a.dw);
  i32 step_y = (i32)(((i64)a.sh << 16) / a.dh);
  i32 n = a.dw;
  if (flags & KS_BIT_KEEP_ASPECT) {
    // The vertical ratio for both axes; the row ends at the source area's
    // last column and the rest of the destination row stays as it was.
    step_x = step_y;
    i64 reach = (((i64)a.sw << 16) + step_x - 1) / step_x;
    if (reach < n) n = (i32)reach;
  }
  if (key.keyed && !ks_bit_line_buffer_ensure((u32)(a.dw * B))) return;

  size_t src_pitch = (size_t)src->w * B, dst_pitch = (size_t)dst->w * B;
  const u8 *s0 = src->pixels + (size_t)a.sy * src_pitch + (size_t)a.sx * B;
  u8 *d = dst->pixels + (size_t)a.dy * dst_pitch + (size_t)a.dx * B;
  size_t row_bytes = (size_t)n * B;
  i32 scanlines = (flags & KS_BIT_SCANLINES) != 0;

  u32 pos_y = 0;
  i32 rendered = -1;   // source row held by the line buffer (keyed) or by `last`
  u8 *last = nullptr;  // last destination row written (opaque)
  for (i32 j = 0; j < a.dh; j++, d += dst_pitch, pos_y += (u32)step_y) {
    if (scanlines && (j & 1)) continue;
    i32 row = (i32)(pos_y >> 16);
    if (key.keyed) {
      u8 *line = ks_bit_scale_line_buffer;
      if (row != rendered) {
        const u8 *s = s0 + (size_t)row * src_pitch;
        u32 pos_x = 0;
        for (i32 i = 0; i < n; i++, pos_x += (u32)step_x)
          ks_bit_put<B>(line + (size_t)i * B, s + (size_t)(pos_x >> 16) * B);
        rendered = row;
      }
      ks_bit_row_keyed<B>(d, line, n, key);
    } else if (row == rendered && last) {
      std::memcpy(d, last, row_bytes);  // the same source row as the row above
      last = d;
    } else {
      const u8 *s = s0 + (size_t)row * src_pitch;
      u32 pos_x = 0;
      u8 *p = d;
      for (i32 i = 0; i < n; i++, p += B, pos_x += (u32)step_x)
        ks_bit_put<B>(p, s + (size_t)(pos_x >> 16) * B);
      rendered = row;
      last = d;
    }
  }
}

template <int B>
void ks_bit_copy_modes(KS_BITMAP *dst, KS_BITMAP *src, const KS_BIT_AREAS &a, u32 flags,
                       const KS_BIT_KEY &key) {
  if (flags & KS_BIT_SCALE)
    ks_bit_copy_scale<B>(dst, src, a, flags, key);
  else if (flags & KS_BIT_DOUBLE)
    ks_bit_copy_double<B>(dst, src, a, flags, key);
  else
    ks_bit_copy_plain<B>(dst, src, a, flags, key);
}

const KS_BIT_KEY ks_bit_no_key = {0, {0, 0, 0, 0}};

KS_BIT_KEY ks_bit_key16(void) {
  KS_BIT_KEY key = {1, {0, 0, 0, 0}};
  std::memcpy(key.value, &ks_dsp_color_key16, 2);
  return key;
}

i32 ks_bit_depth16(const KS_BITMAP *bmp) { return bmp->bpp == 16 || bmp->bpp == 15; }

i32 ks_bit_format16_known(void) {
  return ks_dsp_pixel_format16.red_bits || ks_dsp_pixel_format16.green_bits ||
         ks_dsp_pixel_format16.blue_bits;
}

// The 16-bit members' preparation: 1 when the copy goes on at 16 bits.
i32 ks_bit_prepare16(KS_BITMAP *dst, KS_BITMAP *src, u8 option) {
  if (ks_bit_format16_known()) {
    if (dst->bpp != 16) ks_bit_convert(dst, option);
    if (src->bpp != 16) ks_bit_convert(src, option);
  }
  // A refused conversion, or no known format to convert with, leaves a
  // bitmap whose pixels are not two bytes wide: copying then would read or
  // write past its buffer.
  return ks_bit_depth16(dst) && ks_bit_depth16(src);
}

i32 ks_bit_prepare32(KS_BITMAP *dst, KS_BITMAP *src, u8 option) {
  if (dst->bpp != 32) ks_bit_convert(dst, option);
  if (src->bpp != 32) ks_bit_convert(src, option);
  return dst->bpp == 32 && src->bpp == 32;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

void ks_bit_copy(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  if (!dst || !src || !dst->pixels || !src->pixels) return;
  if (ks_dsp_video_on && !(flags & KS_BIT_SOFTWARE) && ks_bit_copy_hook)
    ks_bit_copy_hook(dst, src, dst_rect, src_rect, flags);
  else
    ks_bit_copy_soft_bitmap(dst, src, dst_rect, src_rect, flags);
}

void ks_bit_copy_transp(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  if (!dst || !src || !dst->pixels || !src->pixels) return;
  if (ks_dsp_video_on && !(flags & KS_BIT_SOFTWARE) && ks_bit_copy_transp_hook)
    ks_bit_copy_transp_hook(dst, src, dst_rect, src_rect, flags);
  else
    ks_bit_copy_transp_soft_bitmap(dst, src, dst_rect, src_rect, flags);
}

void ks_bit_copy_dbg(const char *file, i32 line, KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect,
                     KS_RECT *src_rect, u32 flags) {
  snprintf(ks_error_detail_text, sizeof ks_error_detail_text, "ks_bit_copy (), file %s, line %d",
           file ? file : "", (int)line);
  ks_bit_copy(dst, src, dst_rect, src_rect, flags);
}

void ks_bit_copy_transp_dbg(const char *file, i32 line, KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect,
                            KS_RECT *src_rect, u32 flags) {
  snprintf(ks_error_detail_text, sizeof ks_error_detail_text, "ks_bit_copy_transp (), file %s, line %d",
           file ? file : "", (int)line);
  ks_bit_copy_transp(dst, src, dst_rect, src_rect, flags);
}

void ks_bit_copy_soft_bitmap(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                             u32 flags) {
  if (!src) return;
  switch (src->bpp) {
    case 8: ks_bit_copy_soft_8(dst, src, dst_rect, src_rect, flags); break;
    case 15:
    case 16: ks_bit_copy_soft_16(dst, src, dst_rect, src_rect, flags); break;
    case 24: ks_bit_copy_soft_24(dst, src, dst_rect, src_rect, flags); break;
    case 32: ks_bit_copy_soft_32(dst, src, dst_rect, src_rect, flags); break;
    case KS_BIT_BPP4:
      ks_dsp_message_box("KS_BIT_BPP4 isn't implemented yet in ks_bit_copy ()", nullptr, 0);
      break;
    default: ks_dsp_message_box("Unknown bitmap type in ks_bit_copy_soft_bitmap ()", nullptr, 0); break;
  }
}

void ks_bit_copy_transp_soft_bitmap(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                                    u32 flags) {
  if (!src) return;
  switch (src->bpp) {
    case 8: ks_bit_copy_transp_soft_8(dst, src, dst_rect, src_rect, flags); break;
    case 15:
    case 16: ks_bit_copy_transp_soft_16(dst, src, dst_rect, src_rect, flags); break;
    case 24: ks_bit_copy_transp_soft_24(dst, src, dst_rect, src_rect, flags); break;
    case 32: ks_bit_copy_transp_soft_32(dst, src, dst_rect, src_rect, flags); break;
    case KS_BIT_BPP4:
      ks_dsp_message_box("KS_BIT_BPP4 isn't implemented yet in ks_bit_copy ()", nullptr, 0);
      break;
    default:
      ks_dsp_message_box("Unknown bitmap type in ks_bit_copy_transp_soft_bitmap ()", nullptr, 0);
      break;
  }
}

// ---------------------------------------------------------------------------
// The members. Each copies only between bitmaps of its own depth (after its
// conversions): pixels of another width would be read or written past the
// end of a buffer.

void ks_bit_copy_soft_8(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp != 8 || src->bpp != 8) return;
  ks_bit_copy_modes<1>(dst, src, a, flags, ks_bit_no_key);
}

void ks_bit_copy_transp_soft_8(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                               u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp != 8 || src->bpp != 8) return;
  const KS_BIT_KEY key = {1, {0, 0, 0, 0}};  // index 0 is the key
  ks_bit_copy_modes<1>(dst, src, a, flags, key);
}

void ks_bit_copy_soft_16(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp == 8 && src->bpp == 8) {
    ks_bit_copy_soft_8(dst, src, dst_rect, src_rect, flags);
    return;
  }
  if (!ks_bit_prepare16(dst, src, 16)) return;
  ks_bit_copy_modes<2>(dst, src, a, flags, ks_bit_no_key);
}

void ks_bit_copy_transp_soft_16(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                                u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp == 8 && src->bpp == 8) {
    ks_bit_copy_transp_soft_8(dst, src, dst_rect, src_rect, flags);
    return;
  }
  if (!ks_bit_prepare16(dst, src, 16 + KS_BIT_KEEP_TRANSPARENCY)) return;
  ks_bit_copy_modes<2>(dst, src, a, flags, ks_bit_key16());
}

void ks_bit_copy_soft_24(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp != 24 || src->bpp != 24) return;
  ks_bit_copy_modes<3>(dst, src, a, flags, ks_bit_no_key);
}

void ks_bit_copy_transp_soft_24(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                                u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp != 24 || src->bpp != 24) return;
  const KS_BIT_KEY key = {1, {255, 0, 255, 0}};
  ks_bit_copy_modes<3>(dst, src, a, flags, key);
}

void ks_bit_copy_soft_32(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp == 8 && src->bpp == 8) {
    ks_bit_copy_soft_8(dst, src, dst_rect, src_rect, flags);
    return;
  }
  if (!ks_bit_prepare32(dst, src, 32)) return;
  ks_bit_copy_modes<4>(dst, src, a, flags, ks_bit_no_key);
}

// The key travels in the alpha channel: every pixel is copied as it is.
void ks_bit_copy_transp_soft_32(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                                u32 flags) {
  KS_BIT_AREAS a;
  if (!ks_bit_copy_areas(dst, src, dst_rect, src_rect, &a)) return;
  if (dst->bpp == 8 && src->bpp == 8) {
    ks_bit_copy_transp_soft_8(dst, src, dst_rect, src_rect, flags);
    return;
  }
  if (!ks_bit_prepare32(dst, src, 32 + KS_BIT_KEEP_TRANSPARENCY)) return;
  ks_bit_copy_modes<4>(dst, src, a, flags, ks_bit_no_key);
}
