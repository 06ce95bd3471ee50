// Measuring and printing texts with a loaded font: cell by cell, with each
// character as wide as its ink, or stretched and squeezed to fill an area.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ks_font.h"
#include "ks_mem.h"

// Draws texts into bitmaps and measures them in pixels: a text becomes character codes,
// ks_font_get_frame finds the picture and boxes of a code, and a ks_bit copy draws it. Printing
// formats into ks_font_text and then takes one of four paths, plain or fitted, by whole cell or by
// ink box. The fitted paths work out the widths first and draw afterwards. Measuring and printing
// decode into the same buffer, ks_font_codes, so a measurement replaces the codes of the text
// decoded before it.
void ks_font_raise(i32 code);

namespace {

typedef void (*FontCopy)(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);

i32 font_gap(u32 flags) { return (flags & KS_FONT_NO_GAP) ? 0 : 1; }

// KS_RECT is filled with 16-bit values, so a far coordinate is held at the limit; a plain cast
// would wrap 40000 to -25536.
i16 clamp16(i64 v) { return (i16)(v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v); }

// Decodes a text into the shared code buffer with the font's rules.
i32 font_decode(const KS_FONT *font, const char *text) {
  u8 flags = KS_FONT_UTF_GROW | (font->version == 2 ? KS_FONT_UTF_8 : 0);
  // The address of the buffer pointer is passed because growing can replace the buffer; read
  // ks_font_codes afresh after a decode rather than keeping a copy of the pointer.
  i32 n = ks_font_utf_8_to_unicode(&ks_font_codes, &ks_font_codes_capacity, text, flags);
  ks_font_code_count = n;
  return n;
}

// Copies a source box scaled into (x, y, w, h), cut at `right`: the part
// past the edge is dropped, with the source shrunk in proportion, so the
// glyph is cut rather than squeezed.
void copy_cut(FontCopy copy, KS_BITMAP *dst, KS_BITMAP *src, i32 x, i32 y, i32 w, i32 h, KS_RECT src_rect,
              i32 right, u32 copy_flags) {
  if (w < 1 || h < 1 || src_rect.w < 1 || src_rect.h < 1) return;
  if (x + w > right) {
    i32 kept = right - x;
    if (kept < 1) return;
    // With x 90, w 20, right 100 and a source 8 wide, 10 pixels are kept and the source becomes 8
    // * 10 / 20 = 4 wide.
    i32 sw = (i32)((i64)src_rect.w * kept / w);
    if (sw < 1) sw = 1;
    src_rect.w = (i16)sw;
    w = kept;
  }
  KS_RECT d = {clamp16(x), clamp16(y), clamp16(w), clamp16(h)};
  copy(dst, src, &d, &src_rect, copy_flags);
}

// The widths of a fitted text's characters: `r` extra (or missing) pixels go
// one each to every n-th character.
void spread_rest(i32 *widths, i32 count, i32 rest) {
  if (!rest || count < 1) return;
  i32 magnitude = rest < 0 ? -rest : rest;
  // With 10 characters and a rest of 3, n is 3 and the widths at 2, 5 and 8 change by one. A rest
  // larger than the count gives n = 1: each width changes by one and what remains is not spread.
  i32 n = count / magnitude;
  if (n < 1) n = 1;
  i32 done = 0;
  for (i32 i = 0; i < count && done < magnitude; i++) {
    if ((i + 1) % n) continue;
    widths[i] += rest < 0 ? -1 : 1;
    done++;
  }
}

}  // namespace

u32 ks_font_measure(KS_FONT *font, const char *text, KS_RECT *out, u32 flags) {
  if (out) *out = {0, 0, 0, 0};
  if (!font || !font->width || !text || !*text) return 0;
  i32 count = font_decode(font, text);
  if (count < 1) return 0;
  i32 g = font_gap(flags);
  i64 width = 0, height = 0;
  if (flags & KS_FONT_PROPORTIONAL) {
    for (i32 i = 0; i < count; i++) {
      KS_RECT boxes[3];
      if (!ks_font_get_frame(font, ks_font_codes[i], 1, boxes)) continue;
      // The last character counts its gap too, unlike in the cell branch, and a code without a
      // frame adds nothing.
      width += boxes[1].w + g;
      if (boxes[1].h > height) height = boxes[1].h;
    }
  } else {
    width = (i64)count * font->width + (i64)(count - 1) * g;
    height = font->height;
  }
  if (width < 0) width = 0;
  if (out) *out = {0, 0, clamp16(width), clamp16(height)};
  // The full width is returned; only the rectangle is limited to 16 bits.
  return (u32)width;
}

i32 ks_font_print(KS_FONT *font, KS_BITMAP *dst, KS_RECT *area, u32 flags, const char *format, ...) {
  if (!font || !font->width || !format || !*format || !dst || !ks_font_text) return 0;
  KS_RECT a = area ? *area : KS_RECT{0, 0, dst->w, (i16)font->height};
  if (a.w < 1 || a.h < 1) return 0;
  if (a.x > dst->w || a.x + a.w < 1 || a.y > dst->h || a.y + a.h < 1) return 0;

  va_list args;
  va_start(args, format);
  int n = vsnprintf(ks_font_text, (size_t)ks_font_text_size, format, args);
  va_end(args);
  if (n < 0) return 0;
  // The text is cut to the print buffer; what did not fit is reported.
  if (n >= ks_font_text_size) ks_font_raise(KS_FONT_ERR_TEXT_LONG);

  FontCopy copy = (flags & KS_FONT_TRANSPARENT) ? ks_bit_copy_transp : ks_bit_copy;
  u32 copy_flags = ((flags & KS_FONT_TRANSPARENT) ? KS_BIT_TRANSLUCENT : 0) |
                   ((flags & KS_FONT_SCANLINES) ? KS_BIT_SCANLINES : 0);
  i32 count = font_decode(font, ks_font_text);
  if (count < 1) return 0;
  i32 g = font_gap(flags);
  i32 x = a.x, y = a.y, w = a.w, h = a.h;
  KS_RECT boxes[3];

  if (!(flags & KS_FONT_FIT)) {
    if (!(flags & KS_FONT_PROPORTIONAL)) {
      for (i32 i = 0; i < count && w > 0; i++) {
        KS_BITMAP *src = ks_font_get_frame(font, ks_font_codes[i], 1, boxes);
        if (src) {
          KS_RECT d = {clamp16(x), (i16)y, clamp16(w), (i16)h};
          copy(dst, src, &d, &boxes[0], copy_flags);
        }
        // x and w move by the same amount, so x + w stays at the area's right edge. A code without
        // a frame still takes up its cell.
        x += font->width + g;
        w -= font->width + g;
      }
    } else {
      if (flags & KS_FONT_CENTER) {
        i32 tw = (i32)ks_font_measure(font, ks_font_text, nullptr,
                                      (flags & (KS_FONT_NO_GAP | KS_FONT_KEEP_ASPECT)) | KS_FONT_PROPORTIONAL);
        if (tw < w) {
          x += (w - tw) / 2;
          w = tw;
        }
        // Measuring decoded the same text again; the codes are the same.
      }
      for (i32 i = 0; i < count && w > 0; i++) {
        KS_BITMAP *src = ks_font_get_frame(font, ks_font_codes[i], 1, boxes);
        i32 advance = (src ? boxes[1].w : 0) + g;
        if (src) {
          KS_RECT d = {clamp16(x), (i16)y, clamp16(w), (i16)h};
          copy(dst, src, &d, &boxes[1], copy_flags);
        }
        x += advance;
        w -= advance;
      }
    }
    return x - a.x;
  }

  copy_flags |= KS_BIT_SCALE;
  bool keep = (flags & KS_FONT_KEEP_ASPECT) != 0;
  i32 *widths = (i32 *)ks_mem_calloc((u32)count, (u32)sizeof(i32));
  if (!widths) return 0;
  i32 right = a.x + a.w;

  if (!(flags & KS_FONT_PROPORTIONAL)) {
    if (!ks_font_measure(font, ks_font_text, nullptr, flags | KS_FONT_PROPORTIONAL)) {
      ks_mem_free(widths);
      return 0;
    }
    font_decode(font, ks_font_text);
    if (keep) copy_flags |= KS_BIT_KEEP_ASPECT;
    i32 s;
    if (!keep) {
      // With w 100, 8 characters and a gap of 1, s is 12 and the rest is 100 - 13 * 8 = -4, so
      // every second width drops to 11, and widths and gaps together fill the 100.
      s = w / count;
      for (i32 i = 0; i < count; i++) widths[i] = s;
      spread_rest(widths, count, w - (s + g) * count);
    } else {
      // One pixel is taken off for the gap: an 8 by 16 font at h 32 gives 15, which advances by 16
      // with the gap.
      s = (i32)((i64)h * font->width / font->height) - 1;
      for (i32 i = 0; i < count; i++) widths[i] = s;
    }
    for (i32 i = 0; i < count && x < right; i++) {
      i32 cw = widths[i];
      KS_BITMAP *src = ks_font_get_frame(font, ks_font_codes[i], 1, boxes);
      if (src) {
        KS_RECT cell = boxes[0];
        i32 dx = x, dw = cw;
        if (cell.w < font->width) {
          // A narrower cell keeps its share of the font's cell, centred.
          dw = (i32)((i64)cell.w * s / font->width);
          // In a font 16 wide with s 12, a cell 8 wide is drawn 6 wide and starts 3 pixels in.
          dx = x + (cw - dw) / 2;
        }
        copy_cut(copy, dst, src, dx, y, dw, h, cell, right, copy_flags);
      }
      x += cw + g;
    }
  } else {
    KS_RECT m;
    i32 tw = (i32)ks_font_measure(font, ks_font_text, &m, flags);
    i32 th = m.h;
    if (!tw || th < 1) {
      ks_mem_free(widths);
      return 0;
    }
    font_decode(font, ks_font_text);
    if (keep && (flags & KS_FONT_CENTER)) {
      // Width of the text once its tallest ink is scaled to h: 50 by 10 at h 20 gives 100. A
      // narrower result is centred; a wider one gives up the aspect and is squeezed into w.
      i32 sw = (i32)((i64)tw * h / th);
      if (sw < w) {
        x += (w - sw) / 2;
        w = sw;
      } else if (sw > w) {
        keep = false;
      }
    }
    if (keep) copy_flags |= KS_BIT_KEEP_ASPECT;
    i64 sum = 0;
    for (i32 i = 0; i < count; i++) {
      if (!ks_font_get_frame(font, ks_font_codes[i], 1, boxes)) continue;
      i64 ink_w = boxes[1].w, ink_h = boxes[1].h;
      // Source pixels per target pixel in 16.16 fixed point. Without the aspect the characters
      // share tw / w; with it each goes by its own ink height, so ink of 6 by 8 at h 16 gives 0.5
      // and a width of 12.
      i64 f;
      if (!keep) {
        f = ((i64)tw << 16) / (w > 0 ? w : 1);
      } else if (ink_h != th && ink_h > 0) {
        f = (ink_h << 16) / h;
      } else {
        f = ((i64)th << 16) / h;
      }
      if (f < 1) f = 1;
      widths[i] = (i32)((ink_w << 16) / f);
      sum += widths[i];
    }
    // The scaled widths rarely add up to w, since tw included the gaps and the divisions round
    // down; the difference is spread at one pixel per character at most.
    if (!keep) spread_rest(widths, count, (i32)(w - sum - (i64)g * (count - 1)));
    // Centring may have moved x and narrowed w, so the cutting edge is worked out again.
    right = x + w;
    for (i32 i = 0; i < count && x < right; i++) {
      KS_BITMAP *src = ks_font_get_frame(font, ks_font_codes[i], 1, boxes);
      if (src) copy_cut(copy, dst, src, x, y, widths[i], h, boxes[1], right, copy_flags);
      x += widths[i] + g;
    }
  }
  ks_mem_free(widths);
  return x - a.x;
}

i32 ks_font_draw_char(KS_FONT *font, u32 code, i16 frame, KS_BITMAP *dst, KS_RECT *rect, u32 flags) {
  if (!font || !dst || !rect) return 0;
  KS_RECT boxes[3];
  KS_BITMAP *src = ks_font_get_frame(font, code, frame, boxes);
  if (!src) return 0;
  bool proportional = (flags & KS_FONT_PROPORTIONAL) != 0;
  bool keep = (flags & KS_FONT_KEEP_ASPECT) != 0;
  KS_RECT source = proportional ? boxes[1] : boxes[0];
  if (source.w < 1 || source.h < 1) return 0;
  u32 copy_flags = ((flags & KS_FONT_SCANLINES) ? KS_BIT_SCANLINES : 0) |
                   ((flags & KS_FONT_TRANSPARENT) ? KS_BIT_TRANSLUCENT : 0);
  KS_RECT r = *rect;
  if (flags & KS_FONT_FIT) {
    copy_flags |= KS_BIT_SCALE;
    if (!proportional) {
      // The height decides and the given width is dropped: an 8 by 16 cell in a rectangle 32 high
      // becomes 16 wide.
      if (keep) r.w = clamp16((i64)r.h * source.w / source.h);
    } else if (keep && (flags & KS_FONT_CENTER)) {
      i32 wk = (i32)((i64)r.h * source.w / source.h);
      if (wk < r.w) {
        r.x = clamp16(r.x + (r.w - wk) / 2);
        r.w = (i16)wk;
      } else if (wk > r.w) {
        keep = false;
      }
    }
    if (keep) copy_flags |= KS_BIT_KEEP_ASPECT;
  } else {
    // A proportional character is its ink box; copying the whole cell into a
    // rectangle as wide as the ink would show the cell's left edge instead.
    i32 limit = source.w;
    if (keep) limit = (i32)((i64)source.w * r.h / boxes[0].h);
    if (r.w > limit) r.w = clamp16(limit);
  }
  if (r.w < 1 || r.h < 1) return 0;
  // Printing picks its copy function by KS_FONT_TRANSPARENT; here the flag only adds
  // KS_BIT_TRANSLUCENT.
  ks_bit_copy_transp(dst, src, &r, &source, copy_flags);
  return r.w;
}
