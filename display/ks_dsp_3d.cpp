// The 3D interface: the slots a back end fills, and the defaults that stand
// in each slot until it does. A default says which slot was reached too early.
#include <cstring>

#include "ks_dsp_internal.h"
#include "ks_mem.h"
#include "win_message.h"
#include "win_window.h"

static i32 slot_box(const char *text) { return ks_dsp_message_box(text, nullptr, 0); }

static u32 ks_dsp_3d_init_default(HWND, KS_RECT *, const char **, const char **) {
  slot_box("ks_dsp_3d_init_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_deinit_default(void) {
  return slot_box("ks_dsp_3d_deinit_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_dsp_3d_video_mode_set_default(KS_VIDEO_MODE *, i32) {
  slot_box("ks_dsp_3d_video_mode_set_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_resize_default(KS_RECT *) {
  slot_box("ks_dsp_3d_resize_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_flush_default(void) {
  return slot_box("ks_dsp_3d_flush_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d_put_default(KS_BITMAP *, KS_RECT *, KS_RECT *, i32) {
  slot_box("ks_bit_3d_put called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_bit_3d_save_default(const char *, KS_RECT *, i32) {
  slot_box("ks_bit_3d_save called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_bit_3d_free_default(KS_BITMAP *) {
  slot_box("ks_bit_3d_free_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}
static i32 ks_dsp_3d_screen_clear_default(void) {
  return slot_box("ks_dsp_3d_screen_clear_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_dsp_3d_display_update_default(void) {
  return slot_box("ks_dsp_3d_display_update_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d_draw_pixel_default(KS_BITMAP *, i32, i32, u32) {
  return slot_box("ks_bit_3d_draw_pixel_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_line_default(KS_BITMAP *, i32, i32, i32, i32, u32) {
  return slot_box("ks_bit_3d__draw_line_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_rectangle_default(KS_BITMAP *, KS_RECT *, u32) {
  return slot_box("ks_bit_3d__draw_rectangle_default called before calling ks_dsp_3d_interface_set ()");
}
static i32 ks_bit_3d__draw_circle_default(KS_BITMAP *, i32, i32, i32, u32) {
  return slot_box("ks_bit_3d__draw_circle_default called before calling ks_dsp_3d_interface_set ()");
}
static u32 ks_bit_3d_get_pixel_default(KS_BITMAP *, i32, i32) {
  slot_box("ks_bit_3d_get_pixel_default called before calling ks_dsp_3d_interface_set ()");
  return 0;
}

static constexpr KS_DSP_3D_INTERFACE ks_dsp_3d_defaults = {
    ks_dsp_3d_init_default,           ks_dsp_3d_deinit_default,         ks_dsp_3d_video_mode_set_default,
    ks_dsp_3d_resize_default,         ks_dsp_3d_flush_default,          ks_bit_3d_put_default,
    ks_bit_3d_save_default,           ks_bit_3d_free_default,           ks_dsp_3d_screen_clear_default,
    ks_dsp_3d_display_update_default, ks_bit_3d_draw_pixel_default,     ks_bit_3d__draw_line_default,
    ks_bit_3d__draw_rectangle_default, ks_bit_3d__draw_circle_default, ks_bit_3d_get_pixel_default,
};

// Every slot holds its default from program start, so that a call that comes
// before the display init installs the back end's table reports itself
// instead of jumping through an empty slot.
KS_DSP_3D_INTERFACE ks_dsp_3d = ks_dsp_3d_defaults;

#define KS_DSP_3D_SLOT(name) ks_dsp_3d.name = table && table->name ? table->name : ks_dsp_3d_defaults.name

void ks_dsp_3d_interface_set(const KS_DSP_3D_INTERFACE *table) {
  KS_DSP_3D_SLOT(ks_dsp_3d_init);
  KS_DSP_3D_SLOT(ks_dsp_3d_deinit);
  KS_DSP_3D_SLOT(ks_dsp_3d_video_mode_set);
  KS_DSP_3D_SLOT(ks_dsp_3d_resize);
  KS_DSP_3D_SLOT(ks_dsp_3d_flush);
  KS_DSP_3D_SLOT(ks_bit_3d_put);
  KS_DSP_3D_SLOT(ks_bit_3d_save);
  KS_DSP_3D_SLOT(ks_bit_3d_free);
  KS_DSP_3D_SLOT(ks_dsp_3d_screen_clear);
  KS_DSP_3D_SLOT(ks_dsp_3d_display_update);
  KS_DSP_3D_SLOT(ks_bit_3d_draw_pixel);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_line);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_rectangle);
  KS_DSP_3D_SLOT(ks_bit_3d__draw_circle);
  KS_DSP_3D_SLOT(ks_bit_3d_get_pixel);
}

// ---------------------------------------------------------------------------
// Drawing forwarders: the back end alone knows what its arguments mean.

i32 ks_bit_draw_pixel(KS_BITMAP *bmp, i32 x, i32 y, u32 color) {
  return ks_dsp_3d.ks_bit_3d_draw_pixel(bmp, x, y, color);
}

i32 ks_bit_draw_line(KS_BITMAP *bmp, i32 x0, i32 y0, i32 x1, i32 y1, u32 color) {
  return ks_dsp_3d.ks_bit_3d__draw_line(bmp, x0, y0, x1, y1, color);
}

i32 ks_bit_draw_rectangle(KS_BITMAP *bmp, KS_RECT *rect, u32 color) {
  return ks_dsp_3d.ks_bit_3d__draw_rectangle(bmp, rect, color);
}

i32 ks_bit_draw_circle(KS_BITMAP *bmp, i32 cx, i32 cy, i32 radius, u32 color) {
  return ks_dsp_3d.ks_bit_3d__draw_circle(bmp, cx, cy, radius, color);
}

u32 ks_bit_get_pixel(KS_BITMAP *bmp, i32 x, i32 y) { return ks_dsp_3d.ks_bit_3d_get_pixel(bmp, x, y); }

// ---------------------------------------------------------------------------
// Start, stop and card identification

void ks_dsp_3d_start(void) {
  if (!ks_dsp_3d_on) {
    KS_RECT area = {0, 0, ks_dsp_virtual_screen.w, ks_dsp_virtual_screen.h};
    if (ks_dsp_fullscreen && ks_dsp_mode_list && ks_dsp_mode_current >= 0 &&
        ks_dsp_mode_current < ks_dsp_mode_count) {
      // The picture sits in the middle of a larger mode.
      const KS_VIDEO_MODE &mode = ks_dsp_mode_list[ks_dsp_mode_current];
      area.x = (i16)(((i32)mode.width - (i32)(u16)area.w) / 2);
      area.y = (i16)(((i32)mode.height - (i32)(u16)area.h) / 2);
    }
    u32 result = ks_dsp_3d.ks_dsp_3d_init(ks_dsp_hwnd, &area, &ks_dsp_renderer, &ks_dsp_vendor);
    ks_dsp_3d_on = 1;
    if (result & 8) {
      ks_dsp_3d_exclusive = 1;
      if (ks_dsp_current_mode) {
        ks_dsp_current_mode->type |= 8;
        ks_dsp_3d_card_identify();
      }
    } else {
      ks_dsp_3d_exclusive = 0;
    }
  }
  // A later mode change only puts the copy hooks back.
  ks_bit_copy_hook = ks_bit_copy_3d;
  ks_bit_copy_transp_hook = ks_bit_copy_transp_3d;
}

void ks_dsp_3d_stop(void) {
  if (!ks_dsp_3d_on) return;
  ks_dsp_3d.ks_dsp_3d_deinit();
  ks_dsp_3d_on = 0;
}

typedef struct KS_DSP_CARD {
  const char *word;
  u32 id;
  u32 memory;
  u32 depth;
} KS_DSP_CARD;

// Searched in this order; the first word found wins, so the longer names of
// a family come before a word they contain.
static const KS_DSP_CARD ks_dsp_cards[] = {
    {"VOODOO2", 3, 4, 16},      {"VOODOO3", 4, 8, 16}, {"VOODOO4", 5, 16, 16},
    {"VOODOO5", 6, 16, 32},     {"BANSHEE", 1, 8, 16}, {"TNT", 32, 16, 32},
    {"GEFORCE 256", 33, 16, 32}, {"NVIDIA", 32, 16, 32}, {"RAGE 128", 61, 16, 32},
};

void ks_dsp_3d_card_identify(void) {
  KS_VIDEO_MODE *mode = ks_dsp_current_mode;
  if (!mode) return;
  mode->card_id = 0;
  mode->card_memory = 0;
  if (!ks_dsp_renderer) return;
  size_t length = strlen(ks_dsp_renderer);
  char *upper = (char *)ks_mem_malloc((u32)length + 1);
  if (!upper) return;
  if (ks_dsp_params && ks_dsp_params->debug_names) ks_mem_name(upper, "KS_DSP 3D card identification");
  for (size_t i = 0; i <= length; i++) {
    char c = ks_dsp_renderer[i];
    upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  for (const KS_DSP_CARD &card : ks_dsp_cards) {
    if (strstr(upper, card.word)) {
      mode->card_id = card.id;
      mode->card_memory = card.memory;
      mode->card_depth = card.depth;
      break;
    }
  }
  ks_mem_free(upper);
}

// ---------------------------------------------------------------------------
// The copy front ends: clip a copy to the destination bitmap and hand it to
// the put slot. Positions are signed, sizes unsigned 16-bit values; all the
// arithmetic runs in 32 and 64 bits so that nothing wraps on the way.

typedef struct KS_DSP_CLIP {
  i32 x, y, w, h;
} KS_DSP_CLIP;

static KS_DSP_CLIP ks_dsp_clip_from(const KS_RECT &r) { return {r.x, r.y, (u16)r.w, (u16)r.h}; }

static KS_RECT ks_dsp_clip_to(const KS_DSP_CLIP &c) { return {(i16)c.x, (i16)c.y, (i16)c.w, (i16)c.h}; }

static i32 ks_dsp_min(i32 a, i32 b) { return a < b ? a : b; }

// Scaled copy: the source shrinks in proportion to what is cut off.
static void ks_dsp_clip_scaled(KS_DSP_CLIP &d, KS_DSP_CLIP &s, i32 dw_max, i32 dh_max, u32 flags) {
  i32 cut = 0;
  if (d.x + d.w > dw_max) {
    i32 w = dw_max - d.x;
    i32 sw = (i32)((i64)s.w * w / d.w);
    cut = s.w - sw;
    s.w = sw;
    d.w = w;
  }
  if (d.y + d.h > dh_max) {
    i32 h = dh_max - d.y;
    s.h = (i32)((i64)s.h * h / d.h);
    d.h = h;
  }
  if (d.x < 0) {
    i32 v = d.x + d.w;
    i32 sw = (i32)((i64)s.w * v / d.w);
    s.x += s.w - sw;
    cut = s.w - sw;
    s.w = sw;
    d.x = 0;
    d.w = v;
  }
  if (d.y < 0) {
    i32 v = d.y + d.h;
    i32 sh = (i32)((i64)s.h * v / d.h);
    s.y += s.h - sh;
    s.h = sh;
    d.y = 0;
    d.h = v;
  }
  if (flags & KS_BIT_KEEP_ASPECT) {
    s.w = ks_dsp_min(s.w, s.h - cut);
    if (s.w < 0) s.w = 0;
  }
}

// A doubled copy cut `cut` destination pixels short at its left (or top):
// the source pixels that fell there go, half as many, from the source's own
// start, which is where the destination's start shows it. A source pixel
// only half inside goes too, and the destination then starts one pixel in,
// so every pixel stays where it belongs. A centred source as large as the
// destination is cut the same way (the centring then picks from what is
// left); a smaller centred one is only moved, by the centring.
static void ks_dsp_clip_doubled_start(i32 &dpos, i32 &dsize, i32 &spos, i32 &ssize, i32 centred) {
  i32 cut = -dpos;
  i32 whole = dsize;
  dpos = 0;
  dsize -= cut;
  if (centred && 2 * ssize <= whole) return;
  i32 gone = (cut + 1) >> 1;
  if (gone >= ssize) {
    ssize = 0;
    return;
  }
  spos += gone;
  ssize -= gone;
  dpos = 2 * gone - cut;
  dsize -= dpos;
}

// Doubled copy: each source pixel covers two destination pixels each way, so
// the source is always half the destination and what is cut off the
// destination is cut off the source at half its size.
static void ks_dsp_clip_doubled(KS_DSP_CLIP &d, KS_DSP_CLIP &s, i32 dw_max, i32 dh_max, u32 flags) {
  if (d.x + d.w > dw_max) d.w = dw_max - d.x;
  if (d.y + d.h > dh_max) d.h = dh_max - d.y;
  i32 centred = (flags & KS_BIT_CENTER) != 0;
  if (d.x < 0) ks_dsp_clip_doubled_start(d.x, d.w, s.x, s.w, centred);
  if (d.y < 0) ks_dsp_clip_doubled_start(d.y, d.h, s.y, s.h, centred);
  if (flags & KS_BIT_CENTER) {
    if (2 * s.w > d.w)
      s.x += (s.w - (d.w >> 1)) >> 1;
    else
      d.x += (d.w - 2 * s.w) >> 1;
    if (2 * s.h > d.h)
      s.y += (s.h - (d.h >> 1)) >> 1;
    else
      d.y += (d.h - 2 * s.h) >> 1;
  }
  s.w = ks_dsp_min(s.w, d.w >> 1);
  s.h = ks_dsp_min(s.h, d.h >> 1);
  d.w = 2 * s.w;
  d.h = 2 * s.h;
}

// Plain copy: one source pixel per destination pixel, so both rectangles
// keep the same size through every clip, whatever the mirroring.
static void ks_dsp_clip_plain(KS_DSP_CLIP &d, KS_DSP_CLIP &s, i32 dw_max, i32 dh_max, u32 flags) {
  if (flags & KS_BIT_CENTER) {
    if (s.w > d.w)
      s.x += (s.w - d.w) / 2;
    else
      d.x += (d.w - s.w) / 2;
    if (s.h > d.h)
      s.y += (s.h - d.h) / 2;
    else
      d.y += (d.h - s.h) / 2;
  }
  d.w = s.w = ks_dsp_min(d.w, s.w);
  d.h = s.h = ks_dsp_min(d.h, s.h);

  if (flags & KS_BIT_MIRROR_Y) {
    // Rows run upwards: the destination's bottom shows the source's top.
    // Columns are left to the back end.
    if (d.y + d.h > dh_max) {
      s.y += d.h - dh_max + d.y;
      d.h = dh_max - d.y;
      s.h = d.h;
    }
    if (d.y < 0) {
      i32 v = d.h + d.y;
      s.h += d.y;
      d.h = v;
      d.y = 0;
    }
  } else if (flags & KS_BIT_MIRROR_X) {
    // Columns run leftwards: the destination's right shows the source's left.
    if (d.x + d.w > dw_max) {
      i32 cut = d.w - dw_max + d.x;
      s.x += cut;
      s.w -= cut;
      d.w = dw_max - d.x;
    }
    if (d.y + d.h > dh_max) d.h = dh_max - d.y;
    if (d.x < 0) {
      i32 v = d.w + d.x;
      s.w += v - d.w;
      d.w = v;
      d.x = 0;
    }
    if (d.y < 0) {
      i32 v = d.h + d.y;
      s.y -= d.y;
      s.h += d.y;
      d.h = v;
      d.y = 0;
    }
  } else {
    if (d.x + d.w > dw_max) d.w = dw_max - d.x;
    if (d.y + d.h > dh_max) d.h = dh_max - d.y;
    if (d.x < 0) {
      s.x -= d.x;
      s.w += d.x;
      d.w += d.x;
      d.x = 0;
    }
    if (d.y < 0) {
      s.y -= d.y;
      s.h += d.y;
      d.h += d.y;
      d.y = 0;
    }
  }
  d.w = s.w = ks_dsp_min(d.w, s.w);
  d.h = s.h = ks_dsp_min(d.h, s.h);
}

static void ks_dsp_copy_3d(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags,
                           i32 extra_flags) {
  if (!dst || !src) return;
  const i32 dw_max = (u16)dst->w, dh_max = (u16)dst->h;
  KS_DSP_CLIP s = src_rect ? ks_dsp_clip_from(*src_rect) : KS_DSP_CLIP{0, 0, (u16)src->w, (u16)src->h};
  KS_DSP_CLIP d = dst_rect ? ks_dsp_clip_from(*dst_rect) : KS_DSP_CLIP{0, 0, dw_max, dh_max};

  if (d.w == 0 || d.h == 0) return;
  if (d.x >= dw_max || d.x + d.w <= 0) return;
  if (d.y >= dh_max || d.y + d.h <= 0) return;
  if ((flags & KS_BIT_TRANSLUCENT) && ks_bit_translucency == 100) return;

  if (flags & KS_BIT_SCALE)
    ks_dsp_clip_scaled(d, s, dw_max, dh_max, flags);
  else if (flags & KS_BIT_DOUBLE)
    ks_dsp_clip_doubled(d, s, dw_max, dh_max, flags);
  else
    ks_dsp_clip_plain(d, s, dw_max, dh_max, flags);

  // What is left may be nothing (a one-pixel sliver of a doubled copy, a
  // scaled source cut to no column): the back end divides by these sizes.
  if (d.w <= 0 || d.h <= 0 || s.w <= 0 || s.h <= 0) return;

  KS_RECT put_dst = ks_dsp_clip_to(d);
  KS_RECT put_src = ks_dsp_clip_to(s);
  // In 3D every copy lands on the screen; the destination bitmap only
  // bounds the clipping.
  ks_dsp_3d.ks_bit_3d_put(src, &put_dst, &put_src, (i32)(i16)(flags & 0xFFFF) | extra_flags);
}

void ks_bit_copy_3d(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  ks_dsp_copy_3d(dst, src, dst_rect, src_rect, flags, 0);
}

void ks_bit_copy_transp_3d(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags) {
  ks_dsp_copy_3d(dst, src, dst_rect, src_rect, flags, KS_BIT_TRANSPARENT);
}

// ---------------------------------------------------------------------------
// Presenting a frame

i32 ks_dsp_present_3d(void) {
  ks_dsp_3d.ks_dsp_3d_display_update();
  return 1;
}

i32 ks_dsp_display_update(void) {
  // A full-screen-only game of the design size cannot share the screen: when
  // another window has come to the front, act as Alt+Tab would and step aside.
  if (ks_dsp_video_on && ks_dsp_video_options && (ks_dsp_video_options->flags & KS_DSP_FULLSCREEN_ONLY) &&
      (ks_dsp_video_options->flags & KS_DSP_DESIGN_SIZE) && GetForegroundWindow() != ks_dsp_hwnd)
    PostMessageA(ks_dsp_hwnd, WM_SYSKEYDOWN, VK_TAB, 0);
  if (!ks_dsp_3d_on) ks_dsp_bitmap_present(&ks_dsp_virtual_screen, 1);
  if (ks_dsp_present_hook) return ks_dsp_present_hook();
  return 0;
}
