// Picture files as a whole: loading by extension, the red-blue exchange of
// TGA pixels, saving as PCX or TGA, and the numbered screen snapshots.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_io.h"
#include "ks_mem.h"
#include "win_file.h"

// ---------------------------------------------------------------------------
// Loading

#define BIT_FILE_NAME_MAX 255

i32 ks_bit_load(KS_BITMAP *bmp, const char *name, u32 options) {
  if (!bmp || !name) return 0;
  size_t length = strlen(name);
  // The extension is looked for in a copy of 256 bytes: a longer name would not fit it.
  if (length > BIT_FILE_NAME_MAX) return 0;
  char upper[BIT_FILE_NAME_MAX + 1];
  for (size_t i = 0; i <= length; i++) upper[i] = (char)toupper((unsigned char)name[i]);
  // Searched anywhere in the name, so "title.pcx.bak" is still a PCX picture.
  if (strstr(upper, ".PCX") || strstr(upper, ".PCC")) return ks_bit_load_pcx(bmp, name, (u8)options);
  if (strstr(upper, ".PNG")) return ks_bit_load_png(bmp, name, options);
  if (strstr(upper, ".TGA")) return ks_bit_load_tga(bmp, name, (u8)options);
  if (strstr(upper, ".JPG") || strstr(upper, ".JPE")) return ks_bit_load_jpeg(bmp, name, options);
  return 0;
}

i32 ks_bit_load_dbg(const char *file, i32 line, KS_BITMAP *bmp, const char *name, u32 options) {
  if (!ks_bit_load(bmp, name, options)) return 0;
  ks_mem_name_dbg(bmp->pixels, name, file, line);
  return 1;
}

void ks_bit_swap_rb(KS_BITMAP *bmp) {
  // Only pixels of three or four bytes have a byte 2 of their own; in
  // narrower ones it would belong to the next pixel, or lie past the buffer.
  if (!bmp || !bmp->pixels || bmp->w < 1 || bmp->h < 1) return;
  if (bmp->bpp != 24 && bmp->bpp != 32) return;
  size_t step = (size_t)bmp->bpp / 8;
  size_t count = (size_t)bmp->w * (size_t)bmp->h;
  u8 *p = bmp->pixels;
  for (size_t i = 0; i < count; i++, p += step) {
    u8 t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A file being written: every failed write is remembered, so the file is
// judged once at its end.
struct BitWriter {
  FILE *out;
  bool ok;
};

void bit_put(BitWriter *w, const void *data, size_t size) {
  if (w->ok && size && fwrite(data, 1, size, w->out) != size) w->ok = false;
}

void bit_put8(BitWriter *w, u8 value) { bit_put(w, &value, 1); }

void bit_put16(BitWriter *w, u16 value) {
  u8 b[2] = {(u8)value, (u8)(value >> 8)};
  bit_put(w, b, 2);
}

void bit_put_tga_header(BitWriter *w, i32 width, i32 height, u8 depth, u8 descriptor) {
  bit_put8(w, 0);  // no ID field
  bit_put8(w, 0);  // no colour map
  bit_put8(w, 2);  // true colour
  bit_put16(w, 0);
  bit_put16(w, 0);
  bit_put8(w, 0);
  bit_put16(w, 0);
  bit_put16(w, 0);
  bit_put16(w, (u16)width);
  bit_put16(w, (u16)height);
  bit_put8(w, depth);
  bit_put8(w, descriptor);
}

// The palette's own colours as r, g, b, `count` entries, zeros past its end
// (an RGBA palette gives up its alpha).
void bit_palette_rgb(const KS_PALETTE *palette, u8 *out, u32 count) {
  memset(out, 0, (size_t)count * 3);
  if (!palette || palette->count < 1) return;
  u32 n = (u32)palette->count < count ? (u32)palette->count : count;
  for (u32 i = 0; i < n; i++) {
    if (palette->type == KS_PAL_TYPE_RGBA) {
      if (!palette->color_alpha) return;
      out[3 * i] = palette->color_alpha[i].r;
      out[3 * i + 1] = palette->color_alpha[i].g;
      out[3 * i + 2] = palette->color_alpha[i].b;
    } else {
      if (!palette->color) return;
      out[3 * i] = palette->color[i].r;
      out[3 * i + 1] = palette->color[i].g;
      out[3 * i + 2] = palette->color[i].b;
    }
  }
}

void bit_put_pcx_header(BitWriter *w, i32 width, i32 height, u8 bits, u8 planes, u16 line_bytes,
                        const u8 *palette16) {
  u8 h[128];
  memset(h, 0, sizeof(h));
  h[0] = 10;
  h[1] = 5;
  h[2] = 1;
  h[3] = bits;
  h[8] = (u8)(width - 1);
  h[9] = (u8)((width - 1) >> 8);
  h[10] = (u8)(height - 1);
  h[11] = (u8)((height - 1) >> 8);
  h[12] = (u8)width;
  h[13] = (u8)(width >> 8);
  h[14] = (u8)height;
  h[15] = (u8)(height >> 8);
  if (palette16) memcpy(h + 16, palette16, 48);
  h[65] = planes;
  h[66] = (u8)line_bytes;
  h[67] = (u8)(line_bytes >> 8);
  h[68] = 1;
  bit_put(w, h, sizeof(h));
}

// PCX run-length code of one sequence: runs of 2 to 63 equal bytes as a count
// byte and the value, lone bytes that would read as a count behind 0xC1.
void bit_put_pcx_rle(BitWriter *w, const u8 *data, u32 size) {
  u32 i = 0;
  while (i < size) {
    u8 v = data[i];
    u32 j = i + 1;
    while (j < size && data[j] == v && j - i < 63) j++;
    u32 n = j - i;
    if (n >= 2) {
      bit_put8(w, (u8)(0xC0 + n));
      bit_put8(w, v);
    } else if (v >= 0xC0) {
      bit_put8(w, 0xC1);
      bit_put8(w, v);
    } else {
      bit_put8(w, v);
    }
    i = j;
  }
}

// One channel of a display pixel back to its top bits in a byte.
u32 bit_channel8(u32 pixel, u8 bits, i16 shift) {
  u32 c = shift >= 0 ? pixel >> shift : pixel << -shift;
  u32 keep = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
  return c & keep;
}

bool bit_format_is_555(void) {
  const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  return f.red_bits == 5 && f.green_bits == 5 && f.blue_bits == 5 && f.red_shift == 7 && f.green_shift == 2 &&
         f.blue_shift == -3;
}

bool bit_write_body(BitWriter *w, KS_BITMAP *bmp, const KS_RECT &r) {
  const i32 bw = bmp->w;
  const u8 *pixels = bmp->pixels;
  const KS_PALETTE *palette = bmp->palette ? bmp->palette : ks_dsp_screen_palette;
  switch (bmp->bpp) {
    case 16:
    case 24:
    case 32: {
      u32 bytes = (u32)bmp->bpp / 8;
      u8 *row = (u8 *)ks_mem_malloc((u32)r.w * bytes);
      if (!row) return false;
      bit_put_tga_header(w, r.w, r.h, (u8)bmp->bpp, bmp->bpp == 32 ? 8 : 0);
      bool same = bmp->bpp == 16 && bit_format_is_555();
      const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
      for (i32 y = r.y + r.h - 1; y >= r.y && w->ok; y--) {
        const u8 *src = pixels + ((size_t)y * bw + r.x) * bytes;
        if (bmp->bpp == 16) {
          for (i32 x = 0; x < r.w; x++) {
            u32 p = (u32)(src[2 * x] | (src[2 * x + 1] << 8));
            if (!same) {
              u32 r5 = bit_channel8(p, f.red_bits, f.red_shift) >> 3;
              u32 g5 = bit_channel8(p, f.green_bits, f.green_shift) >> 3;
              u32 b5 = bit_channel8(p, f.blue_bits, f.blue_shift) >> 3;
              p = (r5 << 10) + (g5 << 5) + b5;
            }
            row[2 * x] = (u8)p;
            row[2 * x + 1] = (u8)(p >> 8);
          }
        } else {
          for (i32 x = 0; x < r.w; x++) {
            const u8 *s = src + (size_t)x * bytes;
            u8 *d = row + (size_t)x * bytes;
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bytes == 4) d[3] = s[3];
          }
        }
        bit_put(w, row, (size_t)r.w * bytes);
      }
      ks_mem_free(row);
      return w->ok;
    }
    case 8: {
      bit_put_pcx_header(w, r.w, r.h, 8, 1, (u16)r.w, nullptr);
      for (i32 y = r.y; y < r.y + r.h && w->ok; y++) bit_put_pcx_rle(w, pixels + (size_t)y * bw + r.x, (u32)r.w);
      u8 tail[768];
      bit_palette_rgb(palette, tail, 256);
      bit_put8(w, 0x0C);
      bit_put(w, tail, sizeof(tail));
      return w->ok;
    }
    case 4: {
      u8 colors[48];
      bit_palette_rgb(palette, colors, 16);
      // Each plane line holds one bit of every pixel, so it needs the width
      // rounded up to whole bytes; readers refuse shorter lines.
      u32 line_bytes = ((u32)r.w + 7) / 8;
      u8 *planes = (u8 *)ks_mem_malloc(4 * line_bytes);
      if (!planes) return false;
      bit_put_pcx_header(w, r.w, r.h, 1, 4, (u16)line_bytes, colors);
      const size_t row_bytes = ((size_t)bw + 1) / 2;
      for (i32 y = r.y; y < r.y + r.h && w->ok; y++) {
        memset(planes, 0, 4 * line_bytes);
        const u8 *src = pixels + (size_t)y * row_bytes;
        for (i32 i = 0; i < r.w; i++) {
          i32 x = r.x + i;
          u32 value = (x & 1) ? (src[x / 2] & 15) : (src[x / 2] >> 4);
          for (u32 k = 0; k < 4; k++)
            if (value & (1u << k)) planes[k * line_bytes + i / 8] |= (u8)(0x80 >> (i % 8));
        }
        bit_put_pcx_rle(w, planes, 4 * line_bytes);
      }
      ks_mem_free(planes);
      bit_put8(w, 0x0C);
      return w->ok;
    }
    default: return false;
  }
}

}  // namespace

i32 ks_bit_save(KS_BITMAP *bmp, const char *name, KS_RECT *rect, u8 flags) {
  if (!bmp || !name || !*name) return 0;
  KS_RECT r = {0, 0, bmp->w, bmp->h};
  if (rect) {
    i32 x = rect->x, y = rect->y, w = rect->w, h = rect->h;
    // A rectangle that starts at or past the right or bottom edge holds no
    // pixel of the bitmap.
    if (w < 1 || h < 1 || x >= bmp->w || y >= bmp->h || x + w < 1 || y + h < 1) return 0;
    if (x < 0) {
      w += x;
      x = 0;
    }
    if (y < 0) {
      h += y;
      y = 0;
    }
    if (x + w > bmp->w) w = bmp->w - x;
    if (y + h > bmp->h) h = bmp->h - y;
    r = {(i16)x, (i16)y, (i16)w, (i16)h};
  }
  if (r.w < 1 || r.h < 1) return 0;

  // The back end reads the screen itself and writes the file when it can.
  if (ks_dsp_3d_on && !(flags & KS_BIT_SOFTWARE))
    return ks_dsp_3d.ks_bit_3d_save ? ks_dsp_3d.ks_bit_3d_save(name, &r, 0) : 0;

  // Everything that can refuse the picture comes before any file is made.
  switch (bmp->bpp) {
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return 0;
  }
  if (!bmp->pixels || bmp->pixels == (u8 *)1) return 0;

  char folder[1024];
  std::string target;
  if (ks_io_write_dir_get(name, folder, sizeof(folder))) target = std::string(folder) + name;
  else target = name;
  // Written beside the target and moved over it once whole: a failed save
  // leaves neither a broken picture nor a broken earlier one.
  std::string temp = target + "." + std::to_string((long)getpid()) + ".tmp";
  BitWriter w = {plat_fopen(temp.c_str(), "wb"), true};
  if (!w.out) return 0;
  bool ok = bit_write_body(&w, bmp, r);
  if (fflush(w.out) != 0) ok = false;
  if (fclose(w.out) != 0) ok = false;
  if (ok && plat_rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    plat_remove(temp.c_str());
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Snapshots

#define BIT_SNAPSHOT_MAX 10000

i32 ks_bit_snapshot(void) {
  if (ks_dsp_3d_on && ks_dsp_vendor && strcmp(ks_dsp_vendor, "SGI") == 0 && ks_dsp_renderer &&
      strstr(ks_dsp_renderer, "Generic")) {
    ks_dsp_message_box(
        "Sorry, it's not possible to take a snapshot under SGI's implementation of OpenGL.dll or OpenGL32.dll. "
        "I'm really sorry to have to say that you should replace it with Microsoft's OpenGL32.dll to take the "
        "pictures. Then you should put SGI's version back because it's much faster.",
        "Error", 0);
    return 0;
  }
  bool tga = ks_dsp_3d_on || ks_dsp_virtual_bpp > 8;
  for (i32 n = 0; n < BIT_SNAPSHOT_MAX; n++) {
    char name[32];
    snprintf(name, sizeof(name), tga ? "Snap%04d.tga" : "Snap%04d.pcx", (int)n);
    if (ks_io_exists(name, 2) & 2) continue;
    return ks_bit_save(&ks_dsp_virtual_screen, name, nullptr, 0);
  }
  ks_dsp_message_box(
      "Sorry, there are already 10000 snapshots in this directory. Please delete a few of them if you want to "
      "take new ones.",
      "Error", 0);
  return 0;
}
