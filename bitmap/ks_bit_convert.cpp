// Depth conversion: a bitmap's pixels replaced in place by the same picture at
// another depth, with the transparent pixels carried across as the display's
// 16-bit colour key or as alpha 0.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_mem.h"

static bool conv_naming_on(void) { return ks_dsp_params && ks_dsp_params->debug_names; }

static void conv_message(const char *text) { ks_dsp_message_box(text, nullptr, 0); }

// ---------------------------------------------------------------------------
// The display's 16-bit packing, taken apart once per conversion.

struct ConvPack {
  u32 keep_r, keep_g, keep_b;
  i16 shift_r, shift_g, shift_b;
};

static u32 conv_top_bits(u8 bits) { return (0xFFu << (8 - (bits > 8 ? 8 : bits))) & 0xFFu; }

static ConvPack conv_pack_get(void) {
  const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  return {conv_top_bits(f.red_bits),  conv_top_bits(f.green_bits), conv_top_bits(f.blue_bits),
          f.red_shift,                f.green_shift,               f.blue_shift};
}

static inline u32 conv_place(u32 v, i16 shift) { return shift >= 0 ? v << shift : v >> -shift; }

static inline u16 conv_pack(const ConvPack &p, u8 r, u8 g, u8 b) {
  return (u16)(conv_place(r & p.keep_r, p.shift_r) + conv_place(g & p.keep_g, p.shift_g) +
               conv_place(b & p.keep_b, p.shift_b));
}

// ---------------------------------------------------------------------------
// Palette colours and key indices of a 4- or 8-bit source.

struct ConvPalette {
  u8 rgb[256][3];
  bool key[256];  // the index is the bitmap's transparent one, or its colour is 255, 0, 255
};

// Every entry is read by the palette's own entry type; the entries past its
// count are black, so a short palette is never read beyond its colours.
static void conv_palette_get(const KS_BITMAP *bmp, const KS_PALETTE *palette, ConvPalette *out) {
  memset(out->rgb, 0, sizeof(out->rgb));
  i32 count = palette->count < 256 ? palette->count : 256;
  for (i32 i = 0; i < count; i++) {
    if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
      out->rgb[i][0] = palette->color_alpha[i].r;
      out->rgb[i][1] = palette->color_alpha[i].g;
      out->rgb[i][2] = palette->color_alpha[i].b;
    } else if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
      out->rgb[i][0] = palette->color[i].r;
      out->rgb[i][1] = palette->color[i].g;
      out->rgb[i][2] = palette->color[i].b;
    }
  }
  for (i32 i = 0; i < 256; i++)
    out->key[i] = i == bmp->transparent || (out->rgb[i][0] == 255 && out->rgb[i][1] == 0 && out->rgb[i][2] == 255);
}

// ---------------------------------------------------------------------------
// The common frame: one new buffer, one pass, then the record takes it.

static bool conv_has_pixels(const KS_BITMAP *bmp) {
  return bmp->pixels && bmp->pixels != (u8 *)1 && bmp->w > 0 && bmp->h > 0;
}

static u8 *conv_buffer(const KS_BITMAP *bmp, u32 bytes_per_pixel, const char *name) {
  u64 size = (u64)bmp->w * (u64)bmp->h * bytes_per_pixel;
  u8 *buffer = size <= 0xFFFFFFFFull ? (u8 *)ks_mem_malloc((u32)size) : nullptr;
  if (!buffer) {
    conv_message("Not enough memory to allocate the bitmap conversion buffer.");
    return nullptr;
  }
  if (conv_naming_on()) ks_mem_name(buffer, name);
  return buffer;
}

// Old pixels freed, the new ones stored; depths without palette give their
// reference back.
static void conv_finish(KS_BITMAP *bmp, u8 *buffer, i16 bpp, bool drop_palette) {
  if (buffer) {
    if (conv_has_pixels(bmp)) ks_mem_free(bmp->pixels);
    bmp->pixels = buffer;
  }
  bmp->bpp = bpp;
  if (drop_palette && bmp->palette) {
    ks_pal_free(bmp->palette);
    bmp->palette = nullptr;
  }
}

// A source without pixels (none yet, or moved into a tiled texture) has
// nothing to write: only the record changes.
#define CONV_BEGIN(bytes, name)                  \
  u8 *out = nullptr;                             \
  if (conv_has_pixels(bmp)) {                    \
    out = conv_buffer(bmp, bytes, name);         \
    if (!out) return 0;                          \
  }                                              \
  const i32 w = out ? bmp->w : 0;                \
  const i32 h = out ? bmp->h : 0;                \
  (void)w;                                       \
  (void)h

static inline bool conv_is_key(u8 r, u8 g, u8 b) { return r == 255 && g == 0 && b == 255; }

// ---------------------------------------------------------------------------
// 4-bit sources: rows of (w + 1) / 2 bytes, the left pixel in the high nibble.

static inline u8 conv_nibble(const u8 *row, i32 x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }

static i32 conv_4_to_8(KS_BITMAP *bmp) {
  CONV_BEGIN(1, "Bitmap 4->8 BPP Conversion");
  KS_PALETTE *wide = ks_pal_alloc(bmp->palette, 256, 0x02);
  if (!wide) {
    if (out) ks_mem_free(out);
    conv_message("Not enough memory to allocate the bitmap conversion buffer.");
    return 0;
  }
  ConvPalette pal;
  conv_palette_get(bmp, bmp->palette, &pal);
  const i32 stride = (bmp->w + 1) / 2;
  bool keyed = false;
  for (i32 y = 0; y < h; y++) {
    const u8 *row = bmp->pixels + (size_t)y * stride;
    u8 *dst = out + (size_t)y * w;
    for (i32 x = 0; x < w; x++) {
      u8 i = conv_nibble(row, x);
      keyed |= pal.key[i];
      dst[x] = i;
    }
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 8, true);
  bmp->palette = wide;
  return 1;
}

static i32 conv_4_to_wide(KS_BITMAP *bmp, u32 bytes, u8 option) {
  CONV_BEGIN(bytes, bytes == 3 ? "Bitmap 4->24 BPP Conversion" : "Bitmap 4->32 BPP Conversion");
  ConvPalette pal;
  conv_palette_get(bmp, bmp->palette, &pal);
  const bool keep = (option & KS_BIT_KEEP_TRANSPARENCY) != 0;
  const i32 stride = (bmp->w + 1) / 2;
  bool keyed = false;
  for (i32 y = 0; y < h; y++) {
    const u8 *row = bmp->pixels + (size_t)y * stride;
    u8 *dst = out + (size_t)y * w * bytes;
    for (i32 x = 0; x < w; x++, dst += bytes) {
      u8 i = conv_nibble(row, x);
      dst[0] = pal.rgb[i][0];
      dst[1] = pal.rgb[i][1];
      dst[2] = pal.rgb[i][2];
      if (bytes == 3) {
        keyed |= pal.key[i];
      } else if (keep && pal.key[i]) {
        dst[3] = 0;
        keyed = true;
      } else {
        dst[3] = 255;
      }
    }
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, bytes == 3 ? 24 : 32, true);
  return 1;
}

// ---------------------------------------------------------------------------
// 8-bit sources: one table look-up per pixel.

static i32 conv_8_to_16(KS_BITMAP *bmp, const KS_PALETTE *palette, bool keyed_copy) {
  CONV_BEGIN(2, "Bitmap 8->16 BPP Conversion");
  ConvPalette pal;
  conv_palette_get(bmp, palette, &pal);
  ConvPack pack = conv_pack_get();
  u16 table[256];
  for (i32 i = 0; i < 256; i++) table[i] = conv_pack(pack, pal.rgb[i][0], pal.rgb[i][1], pal.rgb[i][2]);
  bool keyed = false;
  if (keyed_copy) {
    for (i32 i = 0; i < 256; i++)
      if (pal.key[i]) table[i] = ks_dsp_color_key16;
  }
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u16 *dst = (u16 *)out;
  const u8 transparent = bmp->transparent;
  for (size_t k = 0; k < n; k++) {
    u8 i = src[k];
    // Without the key option only the transparent index counts.
    keyed |= keyed_copy ? pal.key[i] : i == transparent;
    dst[k] = table[i];
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 16, true);
  return 1;
}

static i32 conv_8_to_24(KS_BITMAP *bmp, const KS_PALETTE *palette) {
  CONV_BEGIN(3, "Bitmap 8->24 BPP Conversion");
  ConvPalette pal;
  conv_palette_get(bmp, palette, &pal);
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u8 *dst = out;
  bool keyed = false;
  for (size_t k = 0; k < n; k++, dst += 3) {
    u8 i = src[k];
    keyed |= pal.key[i];
    dst[0] = pal.rgb[i][0];
    dst[1] = pal.rgb[i][1];
    dst[2] = pal.rgb[i][2];
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 24, true);
  return 1;
}

// Two pixels as one u64 whose memory holds `first` and then `second`.
static inline u64 conv_pair(u64 first, u64 second) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return first << 32 | second;
#else
  return first | second << 32;
#endif
}

// A table look-up per pixel is no work for vector units without a gather:
// left to them, the compiler spends more moving lanes than the plain loop costs.
#if defined(__GNUC__) && !defined(__clang__)
#define CONV_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define CONV_SCALAR_LOOP
#endif

CONV_SCALAR_LOOP static i32 conv_8_to_32(KS_BITMAP *bmp, const KS_PALETTE *palette, u8 option) {
  CONV_BEGIN(4, "Bitmap 8->32 BPP Conversion");
  ConvPalette pal;
  conv_palette_get(bmp, palette, &pal);
  const bool keep = (option & KS_BIT_KEEP_TRANSPARENCY) != 0;
  // Each index maps to its four output bytes, built once. Only a key entry
  // has alpha 0, so the alpha of all pixels ANDed together tells whether a
  // key was met, without a second look-up per pixel.
  u32 table[256];
  for (i32 i = 0; i < 256; i++) {
    u8 px[4];
    if (keep && pal.key[i]) {
      px[0] = px[1] = px[2] = 0x7F;
      px[3] = 0;
    } else {
      px[0] = pal.rgb[i][0];
      px[1] = pal.rgb[i][1];
      px[2] = pal.rgb[i][2];
      px[3] = 255;
    }
    std::memcpy(&table[i], px, 4);
  }

  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u8 *dst = out;
  u64 seen = ~0ull;  // the AND of every pixel written, two at a time
  size_t k = 0;
  // Eight indices read at once; two output pixels stored together.
  for (; k + 8 <= n; k += 8) {
    u64 idx;
    std::memcpy(&idx, src + k, 8);
    const u64 p0 = table[idx & 0xFF], p1 = table[(idx >> 8) & 0xFF];
    const u64 p2 = table[(idx >> 16) & 0xFF], p3 = table[(idx >> 24) & 0xFF];
    const u64 p4 = table[(idx >> 32) & 0xFF], p5 = table[(idx >> 40) & 0xFF];
    const u64 p6 = table[(idx >> 48) & 0xFF], p7 = table[idx >> 56];
    // Pixel k + 1 lands behind pixel k in memory, whichever way round the
    // machine orders the bytes of a u64.
    const u64 q0 = conv_pair(p0, p1), q1 = conv_pair(p2, p3), q2 = conv_pair(p4, p5), q3 = conv_pair(p6, p7);
    seen &= q0 & q1 & q2 & q3;
    std::memcpy(dst + 4 * k, &q0, 8);
    std::memcpy(dst + 4 * k + 8, &q1, 8);
    std::memcpy(dst + 4 * k + 16, &q2, 8);
    std::memcpy(dst + 4 * k + 24, &q3, 8);
  }
  for (; k < n; k++) {
    const u32 p = table[src[k]];
    seen &= conv_pair(p, p);
    std::memcpy(dst + 4 * k, &p, 4);
  }
  const u8 alpha_bytes[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  u64 alpha;
  std::memcpy(&alpha, alpha_bytes, 8);
  if (keep && n > 0 && (seen & alpha) != alpha) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 32, true);
  return 1;
}

// ---------------------------------------------------------------------------
// 15- and 16-bit sources, read as 5-5-5.

static inline void conv_expand_555(u16 p, u8 *r, u8 *g, u8 *b) {
  *r = (u8)((p >> 7) & 0xF8);
  *g = (u8)((p >> 2) & 0xF8);
  *b = (u8)((p & 0x1F) << 3);
}

static i32 conv_15_to_16(KS_BITMAP *bmp) {
  const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  if (f.red_bits == 5 && f.green_bits == 5 && f.blue_bits == 5 && f.red_shift == 7 && f.green_shift == 2 &&
      f.blue_shift == -3) {
    // The display already is 5-5-5: the pixels are right as they stand.
    bmp->bpp = 16;
    return 1;
  }
  CONV_BEGIN(2, "Bitmap 15->16 BPP Conversion");
  ConvPack pack = conv_pack_get();
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u16 *dst = (u16 *)out;
  for (size_t k = 0; k < n; k++) {
    u16 p;
    memcpy(&p, src + 2 * k, 2);
    u8 r, g, b;
    conv_expand_555(p, &r, &g, &b);
    dst[k] = conv_pack(pack, r, g, b);
  }
  conv_finish(bmp, out, 16, false);
  return 1;
}

static i32 conv_15_to_wide(KS_BITMAP *bmp, u32 bytes, u8 option) {
  CONV_BEGIN(bytes, bytes == 3 ? "Bitmap 15->24 BPP Conversion" : "Bitmap 15->32 BPP Conversion");
  const bool keep = (option & KS_BIT_KEEP_TRANSPARENCY) != 0;
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u8 *dst = out;
  bool keyed = false;
  for (size_t k = 0; k < n; k++, dst += bytes) {
    u16 p;
    memcpy(&p, src + 2 * k, 2);
    u8 r, g, b;
    conv_expand_555(p, &r, &g, &b);
    u8 a = 255;
    if (r == 248 && g == 0 && b == 248) {
      // The 5-5-5 key is written as the full key colour.
      r = b = 255;
      if (bytes == 3) {
        keyed = true;
      } else if (keep) {
        a = 0;
        keyed = true;
      }
    }
    dst[0] = r;
    dst[1] = g;
    dst[2] = b;
    if (bytes == 4) dst[3] = a;
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, bytes == 3 ? 24 : 32, false);
  return 1;
}

// ---------------------------------------------------------------------------
// 24- and 32-bit sources.

static i32 conv_rgb_to_16(KS_BITMAP *bmp, u32 src_bytes) {
  CONV_BEGIN(2, src_bytes == 3 ? "Bitmap 24->16 BPP Conversion" : "Bitmap 32->16 BPP Conversion");
  ConvPack pack = conv_pack_get();
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u16 *dst = (u16 *)out;
  for (size_t k = 0; k < n; k++, src += src_bytes) dst[k] = conv_pack(pack, src[0], src[1], src[2]);
  conv_finish(bmp, out, 16, false);
  return 1;
}

static i32 conv_24_to_32(KS_BITMAP *bmp, u8 option) {
  CONV_BEGIN(4, "Bitmap 24->32 BPP Conversion");
  const bool keep = (option & KS_BIT_KEEP_TRANSPARENCY) != 0;
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u8 *dst = out;
  bool keyed = false;
  for (size_t k = 0; k < n; k++, src += 3, dst += 4) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    if (keep && conv_is_key(src[0], src[1], src[2])) {
      dst[3] = 0;
      keyed = true;
    } else {
      dst[3] = 255;
    }
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 32, false);
  return 1;
}

static i32 conv_32_to_24(KS_BITMAP *bmp) {
  CONV_BEGIN(3, "Bitmap 32->24 BPP Conversion");
  const size_t n = (size_t)w * h;
  const u8 *src = bmp->pixels;
  u8 *dst = out;
  bool keyed = false;
  for (size_t k = 0; k < n; k++, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    keyed |= conv_is_key(src[0], src[1], src[2]);
  }
  if (keyed) bmp->flags |= KS_BITMAP_HAS_KEY;
  conv_finish(bmp, out, 24, false);
  return 1;
}

// ---------------------------------------------------------------------------
// The matrix

static i32 conv_invalid(void) {
  conv_message("Invalid BPP conversion parameter in function ks_bit_convert.");
  return 0;
}

i32 ks_bit_convert(KS_BITMAP *bmp, u8 option) {
  if (!bmp) return 0;
  const i32 wanted = option & 0x3F;
  if (bmp->bpp == wanted) return 1;
  if (bmp->texture) {
    // The back end's copy shows the old pixels; it is made again at the next use.
    if (ks_dsp_3d.ks_bit_3d_free) ks_dsp_3d.ks_bit_3d_free(bmp);
    bmp->texture = 0;
  }

  switch (bmp->bpp) {
    case 1:
      switch (option & 0x3C) {
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
          conv_message("1->4, 8, 16, 24, 32 BPP conversion parameter in function ks_bit_convert"
                       " isn't supported yet.");
          return 0;
        default: return conv_invalid();
      }
    case 4:
      if (!bmp->palette) {
        conv_message("Can't convert from 4 bpp without a palette");
        return 0;
      }
      switch (option & 0x3C) {
        case 4: return 1;
        case 8: return conv_4_to_8(bmp);
        case 16:
          conv_message("4->16 BPP conversion parameter in function ks_bit_convert isn't supported yet.");
          return 0;
        case 24: return conv_4_to_wide(bmp, 3, option);
        case 32: return conv_4_to_wide(bmp, 4, option);
        default: return conv_invalid();
      }
    case 8: {
      // The virtual screen has no palette of its own: it shows the screen's.
      const KS_PALETTE *palette = bmp->palette;
      if (!palette && bmp == &ks_dsp_virtual_screen) palette = ks_dsp_screen_palette;
      if (!palette) {
        conv_message("Can't convert from 8 bpp without a palette");
        return 0;
      }
      switch (option & 0x38) {
        case 8: return 1;
        case 16: return conv_8_to_16(bmp, palette, (option & KS_BIT_KEEP_TRANSPARENCY) != 0);
        case 24: return conv_8_to_24(bmp, palette);
        case 32: return conv_8_to_32(bmp, palette, option);
        default: return conv_invalid();
      }
    }
    case 15:
    case 16:
      switch (option & 0x38) {
        case 8:
          conv_message("15->8 BPP conversion parameter in function ks_bit_convert isn't supported yet.");
          return 0;
        case 16: return bmp->bpp == 16 ? 1 : conv_15_to_16(bmp);
        case 24: return conv_15_to_wide(bmp, 3, option);
        case 32: return conv_15_to_wide(bmp, 4, option);
        default: return conv_invalid();
      }
    case 24:
      switch (option & 0x38) {
        case 8:
          conv_message("24->8 BPP conversion parameter in function ks_bit_convert isn't supported yet.");
          return 0;
        case 16: return conv_rgb_to_16(bmp, 3);
        case 24: return 1;
        case 32: return conv_24_to_32(bmp, option);
        default: return conv_invalid();
      }
    case 32:
      switch (option & 0x38) {
        case 8:
          conv_message("32 -> 8 BPP conversion parameter in function ks_bit_convert isn't supported yet.");
          return 0;
        case 16: return conv_rgb_to_16(bmp, 4);
        case 24: return conv_32_to_24(bmp);
        case 32: return 1;
        default: return conv_invalid();
      }
    default:
      snprintf(ks_error_detail_text, sizeof(ks_error_detail_text),
               "Invalid conversion from %d to %d BPP in function ks_bit_convert.", (int)bmp->bpp, (int)wanted);
      conv_message(ks_error_detail_text);
      return 0;
  }
}

i32 ks_bit_convert_dbg(const char *file, i32 line, KS_BITMAP *bmp, u8 option) {
  if (!ks_bit_convert(bmp, option)) return 0;
  if (conv_has_pixels(bmp)) {
    char name[300];
    snprintf(name, sizeof(name), "ks_bit_convert () from %s, line %d\n", file ? file : "", (int)line);
    ks_mem_name(bmp->pixels, name);
  }
  return 1;
}
