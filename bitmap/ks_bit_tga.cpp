// The TGA reader: colour-mapped (type 1), true-colour (type 2) and run-length
// true-colour (type 10) pictures, stored top to bottom or bottom to top.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_mem.h"

static bool tga_naming_on(void) { return ks_dsp_params && ks_dsp_params->debug_names; }

static i32 tga_refuse(KS_FILE *file, const char *name) {
  snprintf(ks_error_detail_text, KS_ERROR_DETAIL_SIZE, "TGA format not supported yet. (File %s)", name);
  ks_dsp_message_box(ks_error_detail_text, "Error", 0);
  ks_io_fclose(file);
  return 0;
}

static u16 tga_u16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

// Gives up what a failed load had taken, so the caller sees neither.
static i32 tga_fail(KS_BITMAP *bmp, KS_FILE *file) {
  if (bmp->palette) ks_pal_free(bmp->palette);
  bmp->palette = nullptr;
  if (bmp->pixels) ks_mem_free(bmp->pixels);
  bmp->pixels = nullptr;
  ks_io_fclose(file);
  return 0;
}

// Bytes a file's map entry or pixel takes; 15- and 16-bit values take two.
static u32 tga_bytes_of(u32 bits) { return (bits + 7) / 8; }

// One colour-map entry as r, g, b: 24 and 32 bits are stored B, G, R (A),
// 15 and 16 bits as 5-5-5 with blue in the low bits.
static KS_PALETTE_RGB tga_map_entry(const u8 *p, u32 bytes) {
  KS_PALETTE_RGB c;
  if (bytes == 2) {
    u16 v = tga_u16(p);
    u8 r = (u8)((v >> 10) & 31), g = (u8)((v >> 5) & 31), b = (u8)(v & 31);
    c.r = (u8)((r << 3) | (r >> 2));
    c.g = (u8)((g << 3) | (g >> 2));
    c.b = (u8)((b << 3) | (b >> 2));
  } else {
    c.r = p[2];
    c.g = p[1];
    c.b = p[0];
  }
  return c;
}

// Reads the colour map into the palette: at most 256 entries; the rest of a
// longer map is skipped so the pixels are found behind it.
static bool tga_read_map(KS_FILE *file, KS_PALETTE *palette, u32 length, u32 entry_bytes) {
  u32 kept = length < 256 ? length : 256;
  u8 entry[4];
  for (u32 i = 0; i < kept; i++) {
    if (ks_io_fread(entry, 1, entry_bytes, file) != entry_bytes) return true;  // short map: black rest
    palette->color[i] = tga_map_entry(entry, entry_bytes);
  }
  u32 rest = (length - kept) * entry_bytes;
  return rest == 0 || ks_io_fseek(file, (i32)rest, SEEK_CUR) == 0;
}

i32 ks_bit_load_tga(KS_BITMAP *bmp, const char *name, u8 options) {
  if (!bmp) return 0;
  memset(bmp, 0, sizeof(*bmp));
  if (!name) return 0;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;

  u8 header[18];
  if (ks_io_fread(header, 1, sizeof(header), file) != sizeof(header)) return tga_refuse(file, name);
  u8 id_length = header[0];
  u8 map_type = header[1];
  u8 type = header[2];
  u32 map_length = tga_u16(header + 5);
  u32 map_bits = header[7];
  u32 w = tga_u16(header + 12);
  u32 h = tga_u16(header + 14);
  u32 depth = header[16];
  bool top_down = (header[17] & 0x20) != 0;
  if (type != 1 && type != 2 && type != 10) return tga_refuse(file, name);

  // A depth of 15 or 16 takes two bytes a pixel, not depth / 8; colour-mapped
  // pictures hold 8-bit indices, the only kind an 8-bit bitmap can keep.
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return tga_refuse(file, name);
  if (type == 1 && depth != 8) return tga_refuse(file, name);
  // The record's sizes are 16-bit signed.
  if (w < 1 || w > 32767 || h < 1 || h > 32767) return tga_refuse(file, name);
  u32 map_bytes = 0;
  if (map_type == 1 && map_length > 0) {
    if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return tga_refuse(file, name);
    map_bytes = tga_bytes_of(map_bits);
  }
  u32 bytes = tga_bytes_of(depth);
  u8 bpp = (u8)(depth == 16 ? 15 : depth);

  KS_RECT area = {0, 0, (i16)w, (i16)h};
  // The allocation starts zeroed, so what a short file does not hold stays black.
  if (!ks_bit_alloc(bmp, &area, bpp)) {
    memset(bmp, 0, sizeof(*bmp));
    bmp->w = (i16)w;
    bmp->h = (i16)h;
    bmp->bpp = bpp;
    ks_io_fclose(file);
    return 0;
  }
  if (tga_naming_on()) ks_mem_name(bmp->pixels, name);

  if (id_length && ks_io_fseek(file, id_length, SEEK_CUR) != 0) return tga_fail(bmp, file);

  if (map_bytes) {
    if ((options & KS_BIT_LOAD_PALETTE) && type == 1) {
      bmp->palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
      if (!bmp->palette) return tga_fail(bmp, file);
      if (tga_naming_on()) ks_mem_name(bmp->palette, name);
      if (!tga_read_map(file, bmp->palette, map_length, map_bytes)) return tga_fail(bmp, file);
    } else if (ks_io_fseek(file, (i32)(map_length * map_bytes), SEEK_CUR) != 0) {
      return tga_fail(bmp, file);
    }
  } else if ((options & KS_BIT_LOAD_PALETTE) && type == 1) {
    // A colour-mapped picture without a map: its indices point at black.
    bmp->palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
    if (!bmp->palette) return tga_fail(bmp, file);
    if (tga_naming_on()) ks_mem_name(bmp->palette, name);
  }

  u32 row_bytes = w * bytes;
  if (type != 10) {
    if (top_down) {
      ks_io_fread(bmp->pixels, 1, (size_t)row_bytes * h, file);
    } else {
      for (u32 y = h; y-- > 0;)
        if (ks_io_fread(bmp->pixels + (size_t)y * row_bytes, 1, row_bytes, file) != row_bytes) break;
    }
  } else {
    u8 *packet = (u8 *)ks_mem_malloc(128 * 4);
    if (!packet) return tga_fail(bmp, file);
    u64 total = (u64)w * h;
    u64 placed = 0;
    while (placed < total) {
      u8 head;
      if (ks_io_fread(&head, 1, 1, file) != 1) break;
      u32 n = (u32)(head & 127) + 1;
      bool run = head >= 128;
      u32 stored = run ? 1 : n;
      size_t got = ks_io_fread(packet, bytes, stored, file);
      if (run && got != 1) break;
      if (!run) n = (u32)got;  // a cut packet places what it holds
      for (u32 i = 0; i < n && placed < total; i++, placed++) {
        u32 x = (u32)(placed % w);
        u32 y = (u32)(placed / w);
        if (!top_down) y = h - 1 - y;
        memcpy(bmp->pixels + (size_t)y * row_bytes + (size_t)x * bytes, packet + (run ? 0 : i * bytes), bytes);
      }
      if (!run && got != stored) break;
    }
    ks_mem_free(packet);
  }
  ks_io_fclose(file);
  if (depth == 24 || depth == 32) ks_bit_swap_rb(bmp);
  return 1;
}
