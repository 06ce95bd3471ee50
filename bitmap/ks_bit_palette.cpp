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

// ---------------------------------------------------------------------------
// Loading: the last 768 bytes of a file, as an 8-bit PCX file ends.

KS_PALETTE *ks_pal_load(const char *name) {
  if (!name) return nullptr;
  KS_FILE *file = ks_io_fopen(name, "rb");
  if (!file) return nullptr;
  // A file shorter than a palette gives what it holds; the rest stays black.
  long size = 0;
  if (ks_io_fseek(file, 0, SEEK_END) == 0) size = ks_io_ftell(file);
  ks_io_fseek(file, size > 768 ? (i32)(size - 768) : 0, SEEK_SET);
  KS_PALETTE *palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  if (!palette) {
    ks_io_fclose(file);
    return nullptr;
  }
  if (pal_naming_on()) {
    char text[300];
    snprintf(text, sizeof(text), "(ks_pal_load (%s)", name);
    ks_mem_name(palette, text);
  }
  memset(palette->color, 0, 768);
  ks_io_fread(palette->color, 1, 768, file);
  palette->ref_count = 1;
  ks_io_fclose(file);
  return palette;
}

KS_PALETTE *ks_pal_load_dbg(const char *file, i32 line, const char *name) {
  KS_PALETTE *palette = ks_pal_load(name);
  if (palette) ks_mem_name_dbg(palette, name, file, line);
  return palette;
}

// ---------------------------------------------------------------------------
// Entry access by the palette's own entry type.

static bool pal_entry_get(const KS_PALETTE *palette, i32 i, u8 rgba[4]) {
  if (!palette || i < 0 || i >= palette->count) return false;
  if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
    rgba[0] = palette->color[i].r;
    rgba[1] = palette->color[i].g;
    rgba[2] = palette->color[i].b;
    rgba[3] = 255;
    return true;
  }
  if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
    rgba[0] = palette->color_alpha[i].r;
    rgba[1] = palette->color_alpha[i].g;
    rgba[2] = palette->color_alpha[i].b;
    rgba[3] = palette->color_alpha[i].a;
    return true;
  }
  return false;
}

// Writes r, g, b, and the alpha too in an RGBA palette.
static void pal_entry_put(KS_PALETTE *palette, i32 i, const u8 rgba[4], bool with_alpha) {
  if (!palette || i < 0 || i >= palette->count) return;
  if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
    palette->color[i] = {rgba[0], rgba[1], rgba[2]};
  } else if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
    KS_PALETTE_RGBA &e = palette->color_alpha[i];
    e.r = rgba[0];
    e.g = rgba[1];
    e.b = rgba[2];
    if (with_alpha) e.a = rgba[3];
  }
}

// ---------------------------------------------------------------------------
// The screen palette

void ks_pal_screen_entry_set(u32 index, u8 r, u8 g, u8 b) {
  if (index >= 256) return;
  u8 rgba[4] = {r, g, b, (u8)(ks_bit_translucency * 255 / 100)};
  pal_entry_put(ks_dsp_screen_palette, (i32)index, rgba, true);
  if (ks_dsp_virtual_bpp == 8) {
    if (ks_dsp_palette_hook.entry) ks_dsp_palette_hook.entry(index, r, g, b);
  } else {
    ks_dsp_palette_entry_32(index, r, g, b);
    ks_dsp_palette_entry_24(index, r, g, b);
    ks_dsp_palette_entry_16(index, r, g, b);
  }
}

void ks_pal_screen_set(KS_PALETTE *palette) {
  if (!palette) return;
  KS_PAL_RANGE all = {0, 255, 0, 0, 0, 0};
  ks_pal_range_copy(ks_dsp_screen_palette, palette, &all);
  if (ks_dsp_virtual_bpp == 8) {
    if (ks_dsp_palette_hook.set) ks_dsp_palette_hook.set(palette);
  } else {
    ks_dsp_palette_set_32(palette);
    ks_dsp_palette_set_24(palette);
    ks_dsp_palette_set_16(palette);
  }
  ks_dsp_palette_changed = 1;
}

// ---------------------------------------------------------------------------
// Fades: each call moves every channel of the range one step towards its
// target; the result says how many entries were not there yet.

static u8 pal_step_towards(u8 value, u8 target, u8 step) {
  if (value < target) return (u8)(value + step >= target ? target : value + step);
  if (value > target) return (u8)(value - step <= target ? target : value - step);
  return value;
}

// The range is held inside the palette, whose entries are read by their own
// type, so neither an RGBA palette nor a range past the end is misread.
static i32 pal_fade(KS_PALETTE *palette, u8 first, u8 count, const KS_PALETTE *target, const u8 *rgb, u8 step) {
  i32 differed = 0;
  for (i32 i = first; i < (i32)first + count && i < palette->count; i++) {
    u8 now[4], goal[4] = {0, 0, 0, 0};
    if (!pal_entry_get(palette, i, now)) break;
    if (target) {
      if (!pal_entry_get(target, i, goal)) break;
    } else {
      goal[0] = rgb[0], goal[1] = rgb[1], goal[2] = rgb[2];
    }
    if (now[0] == goal[0] && now[1] == goal[1] && now[2] == goal[2]) continue;
    differed++;
    for (i32 c = 0; c < 3; c++) now[c] = pal_step_towards(now[c], goal[c], step);
    pal_entry_put(palette, i, now, false);
  }
  return differed;
}

i32 ks_pal_fade_to_color(KS_PALETTE *palette, u8 first, u8 count, u8 *rgb, u8 step) {
  if (!palette || !rgb || count == 0) return 0;
  return pal_fade(palette, first, count, nullptr, rgb, step);
}

i32 ks_pal_fade_to_palette(KS_PALETTE *palette, u8 first, u8 count, KS_PALETTE *target, u8 step) {
  if (!palette || !target || count == 0) return 0;
  return pal_fade(palette, first, count, target, nullptr, step);
}

// ---------------------------------------------------------------------------
// Ranges

void ks_pal_range_fill(KS_PALETTE *palette, KS_PAL_RANGE *range) {
  if (!palette || !range) return;
  if (range->first < 0 || range->last < range->first || range->first >= palette->count) return;
  i32 last = range->last < palette->count - 1 ? range->last : palette->count - 1;
  const u8 rgba[4] = {range->r, range->g, range->b, range->a};
  for (i32 i = range->first; i <= last; i++) pal_entry_put(palette, i, rgba, true);
}

void ks_pal_range_copy(KS_PALETTE *dst, KS_PALETTE *src, KS_PAL_RANGE *range) {
  if (!dst) return;
  i32 first, last;
  u8 fill[4];
  if (range) {
    if (range->first < 0 || range->last < range->first || range->first >= dst->count) return;
    first = range->first;
    last = range->last;
    fill[0] = range->r, fill[1] = range->g, fill[2] = range->b, fill[3] = range->a;
  } else {
    first = 0;
    last = dst->count - 1;
    fill[0] = fill[1] = fill[2] = 0;
    fill[3] = dst->type == KS_PAL_TYPE_RGBA ? (u8)(ks_bit_translucency * 255 / 100) : 0;
  }
  if (last > dst->count - 1) last = dst->count - 1;
  for (i32 i = first; i <= last; i++) {
    u8 rgba[4];
    if (pal_entry_get(src, i, rgba)) {
      // An RGB source has no alpha of its own: the fill colour's is taken.
      if (src->type == KS_PAL_TYPE_RGB) rgba[3] = fill[3];
      pal_entry_put(dst, i, rgba, true);
    } else {
      pal_entry_put(dst, i, fill, true);
    }
  }
}
