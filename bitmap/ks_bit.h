// Bitmaps and palettes: the engine's picture record, its colour tables,
// depth conversion, rectangle copies and the image file readers and writers.
#pragma once

#include <cstdint>

#include "ks_types.h"

// A KS_BITMAP ties together pixels, an optional shared palette and the 3D back end's copy.
// ks_bit_alloc or a file reader fills the record, conversion, fill and copy calls work on it, and
// ks_bit_free releases what it holds. Palettes are counted by reference, so several bitmaps can
// share one. The translucency percent and the list of grey ramps are global to the program.
struct KS_LIST;

// ---------------------------------------------------------------------------
// Records

typedef struct KS_RECT {
  // Position and size, not two corners. ks_bit_alloc refuses a size below 1, while ks_bit_resize
  // reads sizes as unsigned, so -1 counts as 65535.
  i16 x;
  i16 y;
  i16 w;
  i16 h;
} KS_RECT;

typedef struct KS_PALETTE_RGB {
  u8 r;
  u8 g;
  u8 b;
} KS_PALETTE_RGB;

typedef struct KS_PALETTE_RGBA {
  u8 r;
  u8 g;
  u8 b;
  u8 a;
} KS_PALETTE_RGBA;

#define KS_PAL_TYPE_RGB 1
#define KS_PAL_TYPE_RGBA 2

typedef struct KS_PALETTE {
  // ks_bit_resize adds one for the new picture before it frees the old, so the colours outlive the
  // exchange.
  u32 ref_count;
  i16 count;
  // Check this before following either pointer: they share storage, and the entries are 3 or 4
  // bytes wide.
  u8 type;  // KS_PAL_TYPE_RGB or KS_PAL_TYPE_RGBA
  union {
      KS_PALETTE_RGB *color;         // type 1
      KS_PALETTE_RGBA *color_alpha;  // type 2
  };
} KS_PALETTE;

typedef struct KS_PAL_RANGE {
  i16 first;
  i16 last;
  u8 r;
  u8 g;
  u8 b;
  u8 a;
} KS_PAL_RANGE;

// Depths
#define KS_BIT_BPP4 4

// Bitmap flags
#define KS_BITMAP_GRAYSCALE 0x01  // the palette is a grey ramp made by the PNG reader
#define KS_BITMAP_HAS_KEY 0x02    // a depth conversion met transparent pixels
#define KS_BITMAP_TILED 0x04      // `texture` holds a tiled-texture object of the 3D back end
#define KS_BITMAP_DIRTY 0x08      // pixels changed: the 3D back end uploads them again

typedef struct KS_BITMAP {
  i16 x;
  i16 y;
  i16 w;
  i16 h;
  i16 bpp;
  u16 flags;
  u8 transparent;
  // The 3D back end's handle of its copy of the pixels (0 = none). It can
  // hold the address of a tiled-texture object, so it is pointer-wide.
  uintptr_t texture;
  // Set by ks_bit_bounds. In a 64 x 32 picture with opaque pixels in columns 10 to 19 and rows 5
  // to 8 and no clip, box is 10,5,10,4, box_columns is 10,0,10,32 and box_rows is 0,5,64,4.
  KS_RECT box;
  KS_RECT box_columns;
  KS_RECT box_rows;
  KS_PALETTE *palette;
  // Rows follow each other without padding: in a 24-bit picture 100 wide, pixel (3, 2) starts at
  // byte (2 * 100 + 3) * 3 = 609. A 4-bit row takes (w + 1) / 2 bytes. The value 1 is no address
  // but marks pixels that live in a tiled texture.
  u8 *pixels;
} KS_BITMAP;

// ---------------------------------------------------------------------------
// Records and palettes

// Palette allocation options
#define KS_PAL_RGB 0x01
#define KS_PAL_GRAYSCALE 0x04

extern i32 ks_bit_translucency;
extern KS_LIST *ks_pal_grayscale_list;

// Clears the record first, even if it then fails, so a bitmap still in use must be freed
// beforehand. Depth 0 means 8, and the pixels start as zeros.
i32 ks_bit_alloc(KS_BITMAP *bmp, KS_RECT *rect, u8 bpp);
i32 ks_bit_alloc_dbg(const char *file, i32 line, KS_BITMAP *bmp, KS_RECT *rect, u8 bpp);
// Releases the texture while the record is still whole, then the palette and the pixels. Sizes and
// depth stay.
void ks_bit_free(KS_BITMAP *bmp);
// Either rectangle may be null, but not both; without dst the new picture takes the size of src.
// On failure the old picture is untouched.
i32 ks_bit_resize(KS_BITMAP *bmp, KS_RECT *dst, KS_RECT *src, u32 options);
// The index is stored as it is at 8 bits, but looked up in the colour tables at 15, 16 and 32 bits
// and in the screen palette at 24.
void ks_bit_fill(KS_BITMAP *bmp, KS_RECT *rect, u8 index);
// Opaque means not 0 at 8 bits and not the key colour at higher depths; at 32 bits the fourth byte
// must also not be 0.
i32 ks_bit_bounds(KS_BITMAP *bmp, KS_RECT *clip, u32 options);
// Clamps to 0 to 100: -5 becomes 0 and 250 becomes 100.
void ks_bit_translucency_set(i32 percent);
i32 ks_bit_translucency_get(void);

KS_PALETTE *ks_pal_alloc(KS_PALETTE *source, i32 count, u8 options);
KS_PALETTE *ks_pal_alloc_dbg(const char *file, i32 line, KS_PALETTE *source, i32 count, u8 options);
void ks_pal_free(KS_PALETTE *palette);
KS_PALETTE *ks_pal_grayscale_get(i32 count);
void ks_pal_grayscale_free_all(void);
KS_PALETTE *ks_pal_load(const char *name);
KS_PALETTE *ks_pal_load_dbg(const char *file, i32 line, const char *name);
void ks_pal_screen_entry_set(u32 index, u8 r, u8 g, u8 b);
void ks_pal_screen_set(KS_PALETTE *palette);
i32 ks_pal_fade_to_color(KS_PALETTE *palette, u8 first, u8 count, u8 *rgb, u8 step);
i32 ks_pal_fade_to_palette(KS_PALETTE *palette, u8 first, u8 count, KS_PALETTE *target, u8 step);
void ks_pal_range_fill(KS_PALETTE *palette, KS_PAL_RANGE *range);
void ks_pal_range_copy(KS_PALETTE *dst, KS_PALETTE *src, KS_PAL_RANGE *range);

// ---------------------------------------------------------------------------
// Depth conversion

// Option byte: the target depth in the low six bits, plus this bit.
#define KS_BIT_KEEP_TRANSPARENCY 0x40

// For example 24 | KS_BIT_KEEP_TRANSPARENCY is 0x58.
i32 ks_bit_convert(KS_BITMAP *bmp, u8 option);
i32 ks_bit_convert_dbg(const char *file, i32 line, KS_BITMAP *bmp, u8 option);

// ---------------------------------------------------------------------------
// Rectangle copies

#define KS_BIT_CENTER 0x01
#define KS_BIT_SCALE 0x02
#define KS_BIT_SCANLINES 0x04
#define KS_BIT_DOUBLE 0x08
#define KS_BIT_KEEP_ASPECT 0x10
#define KS_BIT_TRANSLUCENT 0x40
#define KS_BIT_SOFTWARE 0x80
// From here on the flags no longer fit in a byte, so they must travel as u32.
#define KS_BIT_TRANSPARENT 0x100
#define KS_BIT_MIRROR_X 0x200
#define KS_BIT_MIRROR_Y 0x400

typedef void (*KS_BIT_COPY_FN)(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                             u32 flags);

// ks_bit_resize passes a null dst_rect to cover the whole destination.
void ks_bit_copy(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_transp(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_dbg(const char *file, i32 line, KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect,
                   KS_RECT *src_rect, u32 flags);
void ks_bit_copy_transp_dbg(const char *file, i32 line, KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect,
                          KS_RECT *src_rect, u32 flags);
void ks_bit_copy_soft_bitmap(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_transp_soft_bitmap(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                                  u32 flags);

void ks_bit_copy_soft_8(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_soft_16(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_soft_24(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_soft_32(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_transp_soft_8(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                             u32 flags);
void ks_bit_copy_transp_soft_16(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                              u32 flags);
void ks_bit_copy_transp_soft_24(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                              u32 flags);
void ks_bit_copy_transp_soft_32(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect,
                              u32 flags);

// ---------------------------------------------------------------------------
// Image files

#define KS_BIT_LOAD_PALETTE 0x01

i32 ks_bit_load(KS_BITMAP *bmp, const char *name, u32 options);
i32 ks_bit_load_dbg(const char *file, i32 line, KS_BITMAP *bmp, const char *name, u32 options);
// Without KS_BIT_LOAD_PALETTE the bitmap must come back with no palette; a refusal must leave
// pixels, palette, sizes and depth at zero.
i32 ks_bit_load_png(KS_BITMAP *bmp, const char *name, u32 options);
i32 ks_bit_load_jpeg(KS_BITMAP *bmp, const char *name, u32 options);
i32 ks_bit_load_tga(KS_BITMAP *bmp, const char *name, u8 options);
i32 ks_bit_load_pcx(KS_BITMAP *bmp, const char *name, u8 options);
void ks_bit_swap_rb(KS_BITMAP *bmp);
i32 ks_bit_save(KS_BITMAP *bmp, const char *name, KS_RECT *rect, u8 flags);
i32 ks_bit_snapshot(void);
