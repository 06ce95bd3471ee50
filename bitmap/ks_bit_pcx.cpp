// The PCX reader: 8-bit pictures with the palette in the file's tail, 24-bit
// pictures as three 8-bit planes and 4-bit pictures as four 1-bit planes with
// the palette in the header.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_mem.h"

static bool pcx_naming_on(void) { return ks_dsp_params && ks_dsp_params->debug_names; }

static u16 pcx_u16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

static i32 pcx_refuse(KS_FILE *file, const char *name) {
  snprintf(ks_error_detail_text, KS_ERROR_DETAIL_SIZE, "PCX format not supported yet. (File %s)", name);
  ks_dsp_message_box(ks_error_detail_text, "Error", 0);
  ks_io_fclose(file);
  return 0;
}

static i32 pcx_fail(KS_BITMAP *bmp, KS_FILE *file, u8 *body, u8 *line) {
  if (body) ks_mem_free(body);
  if (line) ks_mem_free(line);
  if (bmp->palette) ks_pal_free(bmp->palette);
  bmp->palette = nullptr;
  if (bmp->pixels) ks_mem_free(bmp->pixels);
  bmp->pixels = nullptr;
  ks_io_fclose(file);
  return 0;
}

// The run-length decoder over the body. A run goes on into the next call, so
// callers choose whether runs cross the ends of their lines; nothing is read
// past the body's end.
typedef struct PCX_DECODER {
  const u8 *at;
  const u8 *end;
  u32 run;  // bytes of the current run still to give
  u8 value;
} PCX_DECODER;

// Fills `count` bytes of `out`; past the body's end the rest stays as it was
// (zero in a fresh line). Returns false once the body is spent.
static bool pcx_decode(PCX_DECODER *d, u8 *out, u32 count) {
  u32 i = 0;
  while (i < count) {
    if (d->run) {
      u32 n = d->run < count - i ? d->run : count - i;
      memset(out + i, d->value, n);
      i += n;
      d->run -= n;
      continue;
    }
    if (d->at >= d->end) return false;
    u8 b = *d->at++;
    if (b >= 0xC0) {
      if (d->at >= d->end) return false;
      d->run = b & 0x3F;
      d->value = *d->at++;
    } else {
      out[i++] = b;
    }
  }
  return true;
}

i32 ks_bit_load_pcx(KS_BITMAP *bmp, const char *name, u8 options) {
  if (!bmp) return 0;
  memset(bmp, 0, sizeof(*bmp));
  if (!name) return 0;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return 0;
  long size = -1;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
  ks_io_rewind(file);

  u8 header[128];
  if (size < 128 || size > 0x7FFFFFFFL || ks_io_fread(header, 1, sizeof(header), file) != sizeof(header)) return pcx_refuse(file, name);
  u32 bits = header[3];
  u32 planes = header[65];
  u32 bpp = bits * planes;
  if (header[0] != 10 || header[1] != 5) return pcx_refuse(file, name);
  // Only the three layouts the decoder knows; another split of the same depth
  // would be decoded as something it is not.
  bool layout = (bits == 8 && planes == 1) || (bits == 8 && planes == 3) || (bits == 1 && planes == 4);
  if (!layout) return pcx_refuse(file, name);
  u32 w = (u32)pcx_u16(header + 8) + 1;
  u32 h = (u32)pcx_u16(header + 10) + 1;
  u32 line_bytes = pcx_u16(header + 66);
  bmp->w = (i16)(w > 32767 ? 0 : w);
  bmp->h = (i16)(h > 32767 ? 0 : h);
  bmp->bpp = (i16)bpp;
  if (w > 32767 || h > 32767) return pcx_refuse(file, name);
  // Each row is copied out of a plane line: a line shorter than the row would be read past.
  u32 need = bpp == 4 ? (w + 7) / 8 : w;
  if (line_bytes < need) return pcx_refuse(file, name);

  KS_RECT area = {0, 0, (i16)w, (i16)h};
  if (!ks_bit_alloc(bmp, &area, (u8)bpp)) {
    bmp->w = (i16)w;
    bmp->h = (i16)h;
    bmp->bpp = (i16)bpp;
    ks_io_fclose(file);
    return 0;
  }
  if (pcx_naming_on()) ks_mem_name(bmp->pixels, name);

  bool want_palette = (options & KS_BIT_LOAD_PALETTE) && bpp != 24;
  if (want_palette) {
    bmp->palette = ks_pal_alloc(nullptr, bpp == 8 ? 256 : 16, KS_PAL_RGB);
    if (!bmp->palette) return pcx_fail(bmp, file, nullptr, nullptr);
    if (pcx_naming_on()) ks_mem_name(bmp->palette, name);
  }

  // The body runs from the header to the palette tail of a one-plane file; a
  // file too short to hold that tail has an empty body rather than a negative one.
  u32 body_size = (u32)size - 128;
  bool has_tail = planes == 1 && body_size >= 768;
  if (planes == 1) body_size = has_tail ? body_size - 768 : 0;
  u8 *body = (u8 *)ks_mem_malloc(body_size ? body_size : 1);
  u8 *line = (u8 *)ks_mem_malloc(planes * line_bytes);  // line_bytes >= 1: w >= 1
  if (!body || !line) return pcx_fail(bmp, file, body, line);
  u32 got = body_size ? (u32)ks_io_fread(body, 1, body_size, file) : 0;
  PCX_DECODER d = {body, body + got, 0, 0};

  u8 *pixels = bmp->pixels;
  if (bpp == 8) {
    for (u32 y = 0; y < h; y++) {
      memset(line, 0, line_bytes);
      bool more = pcx_decode(&d, line, line_bytes);
      d.run = 0;  // a run is cut at the line's end
      memcpy(pixels + (size_t)y * w, line, w);
      if (!more) break;
    }
  } else if (bpp == 24) {
    for (u32 y = 0; y < h; y++) {
      memset(line, 0, 3 * line_bytes);
      bool more = pcx_decode(&d, line, 3 * line_bytes);
      d.run = 0;  // a new row starts afresh
      u8 *row = pixels + (size_t)y * w * 3;
      for (u32 x = 0; x < w; x++) {
        row[3 * x] = line[x];
        row[3 * x + 1] = line[line_bytes + x];
        row[3 * x + 2] = line[2 * line_bytes + x];
      }
      if (!more) break;
    }
  } else {
    u32 row_bytes = (w + 1) / 2;
    for (u32 y = 0; y < h; y++) {
      memset(line, 0, 4 * line_bytes);
      bool more = pcx_decode(&d, line, 4 * line_bytes);
      u8 *row = pixels + (size_t)y * row_bytes;
      for (u32 x = 0; x < w; x++) {
        u32 value = 0;
        for (u32 k = 0; k < 4; k++) value |= (u32)((line[k * line_bytes + x / 8] >> (7 - x % 8)) & 1) << k;
        row[x / 2] |= (u8)(x % 2 ? value : value << 4);
      }
      if (!more) break;
    }
  }

  if (want_palette) {
    KS_PALETTE_RGB *color = bmp->palette->color;
    if (bpp == 8) {
      u8 tail[768];
      if (has_tail && ks_io_fseek(file, (i32)(size - 768), SEEK_SET) == 0 &&
          ks_io_fread(tail, 1, sizeof(tail), file) == sizeof(tail)) {
        for (u32 i = 0; i < 256; i++) color[i] = {tail[3 * i], tail[3 * i + 1], tail[3 * i + 2]};
      }
    } else {
      for (u32 i = 0; i < 16; i++) color[i] = {header[16 + 3 * i], header[17 + 3 * i], header[18 + 3 * i]};
    }
  }
  ks_mem_free(body);
  ks_mem_free(line);
  ks_io_fclose(file);
  return 1;
}
