// Palettes: reference-counted colour tables, the grey cache, the screen
// palette, fades and ranges.
#include <cstdio>
#include <cstring>

#include "ks_bit.h"
#include "ks_dsp.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"

i32 ks_bit_translucency = 0;
KS_LIST *ks_pal_grayscale_list = nullptr;

static bool pal_naming_on(void) { return ks_dsp_params && ks_dsp_params->debug_names; }

// ---------------------------------------------------------------------------
// Allocation and release

KS_PALETTE *ks_pal_alloc(KS_PALETTE *source, i32 count, u8 options) {
  // The count lands in an i16 field and sizes the colour array: a count that
  // does not fit there would describe a table that was never allocated.
  if (count < 1 || count > 32767) return nullptr;
  KS_PALETTE *palette = (KS_PALETTE *)ks_mem_malloc(sizeof(KS_PALETTE));
  if (!palette) return nullptr;
  if (pal_naming_on()) ks_mem_name(palette, "KS_DSP pal_alloc mypalette buffer");
  memset(palette, 0, sizeof(*palette));

  bool rgb = (options & KS_PAL_RGB) != 0;
  u32 bytes = (u32)count * (rgb ? sizeof(KS_PALETTE_RGB) : sizeof(KS_PALETTE_RGBA));
  void *colors = ks_mem_malloc(bytes);
  if (!colors) {
    // A palette without colours would be read as if it had them.
    ks_mem_free(palette);
    return nullptr;
  }
  if (pal_naming_on())
    ks_mem_name(colors, rgb ? "KS_DSP pal_alloc mypalette->color buffer"
                            : "KS_DSP pal_alloc mypalette->color_alpha buffer");
  memset(colors, 0, bytes);
  if (rgb)
    palette->color = (KS_PALETTE_RGB *)colors;
  else
    palette->color_alpha = (KS_PALETTE_RGBA *)colors;

  if (!source && (options & KS_PAL_GRAYSCALE)) {
    // One colour has no ramp to step along: it stays black.
    i32 step = count > 1 ? 256 / (count - 1) : 0;
    for (i32 i = 0; i < count; i++) {
      u8 v = (u8)(i * step);
      if (rgb) {
        palette->color[i] = {v, v, v};
      } else {
        palette->color_alpha[i] = {v, v, v, 255};
      }
    }
  } else if (source) {
    i32 n = source->count < count ? source->count : count;
    bool from_rgb = source->type == KS_PAL_TYPE_RGB;
    const void *from = from_rgb ? (const void *)source->color : (const void *)source->color_alpha;
    if (!from || (source->type != KS_PAL_TYPE_RGB && source->type != KS_PAL_TYPE_RGBA)) n = 0;
    for (i32 i = 0; i < n; i++) {
      if (from_rgb) {
        const KS_PALETTE_RGB &c = source->color[i];
        if (rgb)
          palette->color[i] = c;
        else
          palette->color_alpha[i] = {c.r, c.g, c.b, 255};
      } else {
        const KS_PALETTE_RGBA &c = source->color_alpha[i];
        if (rgb)
          palette->color[i] = {c.r, c.g, c.b};
        else
          palette->color_alpha[i] = c;
      }
    }
  }
  palette->count = (i16)count;
  palette->type = rgb ? KS_PAL_TYPE_RGB : KS_PAL_TYPE_RGBA;
  palette->ref_count = 1;
  return palette;
}

KS_PALETTE *ks_pal_alloc_dbg(const char *file, i32 line, KS_PALETTE *source, i32 count, u8 options) {
  KS_PALETTE *palette = ks_pal_alloc(source, count, options);
  if (!palette) return nullptr;
  ks_mem_name_dbg(palette, "ks_pal_alloc (KS_PALETTE *)", file, line);
  if (palette->type == KS_PAL_TYPE_RGB)
    ks_mem_name_dbg(palette->color, "ks_pal_alloc (KS_PALETTE_RGB *)", file, line);
  else
    ks_mem_name_dbg(palette->color_alpha, "ks_pal_alloc (KS_PALETTE_RGBA *)", file, line);
  return palette;
}

void ks_pal_free(KS_PALETTE *palette) {
  if (!palette) return;
  if (palette->ref_count > 1) {
    palette->ref_count--;
    return;
  }
  palette->ref_count = 0;
  if (palette->type == KS_PAL_TYPE_RGB) {
    if (palette->color) ks_mem_free(palette->color);
  } else if (palette->type == KS_PAL_TYPE_RGBA) {
    if (palette->color_alpha) ks_mem_free(palette->color_alpha);
  } else {
    ks_dsp_message_box("Wrong palette type", nullptr, 0);
  }
  ks_mem_free(palette);
}

// ---------------------------------------------------------------------------
// The grey cache: one shared ramp per size, each holding a reference of the
// cache's own.

KS_PALETTE *ks_pal_grayscale_get(i32 count) {
  if (!ks_pal_grayscale_list && !ks_list_create(&ks_pal_grayscale_list)) return nullptr;
  ks_list_rewind(ks_pal_grayscale_list);
  while (ks_list_has_more(ks_pal_grayscale_list)) {
    KS_PALETTE *palette = (KS_PALETTE *)ks_list_next(ks_pal_grayscale_list);
    if (palette && palette->count == count) {
      palette->ref_count++;
      return palette;
    }
  }
  KS_PALETTE *palette = ks_pal_alloc(nullptr, count, KS_PAL_RGB | KS_PAL_GRAYSCALE);
  if (!palette) return nullptr;
  palette->ref_count++;
  if (ks_dsp_video_options && ks_dsp_video_options->debug) ks_mem_name(palette, "ks_pal_grayscale_get");
  if (!ks_list_append(ks_pal_grayscale_list, palette)) {
    // Not cached: the caller's reference is the only one.
    palette->ref_count = 1;
  }
  return palette;
}

void ks_pal_grayscale_free_all(void) {
  if (!ks_pal_grayscale_list) return;
  while (ks_list_count(ks_pal_grayscale_list) > 0) {
    KS_PALETTE *palette = (KS_PALETTE *)ks_list_pop_front(ks_pal_grayscale_list);
    if (!palette) continue;
    // Whoever else still holds it loses it here: the display is going away.
    palette->ref_count = 1;
    ks_pal_free(palette);
  }
}
