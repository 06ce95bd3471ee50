// The display module: the main window, the video modes, the virtual screen
// the game draws into, the screen palette and the 3D interface.
#pragma once

#include "ks_bit.h"
#include "ks_types.h"
#include "win_types.h"

struct KS_LIST;
struct KS_LANGUAGE_LIST;

// ---------------------------------------------------------------------------
// Records

typedef struct KS_RESOLUTION {
  i16 width;
  i16 height;
  u16 flags;  // 1 low-res full screen, 2 high-res full screen
} KS_RESOLUTION;

typedef struct KS_VIDEO_MODE {
  u32 width;
  u32 height;
  i16 bpp;
  u32 refresh;
  u32 type;
  u32 card_id;
  u32 card_memory;
  u32 card_depth;
} KS_VIDEO_MODE;

typedef struct KS_DSP_PARAMS {
  u32 debug_names;
  const char *class_name;  // `class`, a reserved word here
  const char *title;
  const char *menu;
  const char *spare;
  const char *icon;
  const char *cursor;
  KS_RESOLUTION *resolutions;
  i16 x;
  i16 y;
  i16 design_w;
  i16 design_h;
  i16 min_w;
  i16 margin_x;
  i16 min_h;
  i16 margin_y;
  i32 game_menu;
  i32 language_item;
  KS_LANGUAGE_LIST *languages;
  void (*language_changed)(void);
  i32 display_menu;
  i32 resolution_item;
  i32 mode_menu;
  i32 mode_offset;
  i32 fullscreen_default;
  i32 *active;
  i32 *video_on;
  i32 *fullscreen;
  i32 *lowres;
  i32 *highres;
  HINSTANCE hinstance;
  char *cmdline;
  i32 show;
  WNDPROC wndproc;
  HWND out;
} KS_DSP_PARAMS;

// Video option flags
#define KS_DSP_USE_3D 0x01
#define KS_DSP_DESIGN_SIZE 0x02
#define KS_DSP_WINDOWED_ONLY 0x04
#define KS_DSP_FULLSCREEN_ONLY 0x08

typedef struct KS_DSP_VIDEO_OPTIONS {
  u32 debug;
  KS_VIDEO_MODE *current_mode;
  KS_BITMAP *screen;
  void (*repaint)(void);
  i32 keep_aspect;
  u32 flags;
  i32 depth;
} KS_DSP_VIDEO_OPTIONS;

// The display's 16-bit pixel format: bit count and shift of each channel
// (a negative shift is a right shift).
typedef struct KS_DSP_PIXEL_FORMAT16 {
  u8 red_bits;
  i16 red_shift;
  u8 green_bits;
  i16 green_shift;
  u8 blue_bits;
  i16 blue_shift;
} KS_DSP_PIXEL_FORMAT16;

// Palette index to pixel, one table per surface depth.
typedef struct KS_DSP_COLOR_TABLES {
  u32 table32[256];  // 0x00RRGGBB
  u32 table24[256];  // 0x00RRGGBB, the low three bytes used
  u16 table16[256];  // the display's 16-bit format
} KS_DSP_COLOR_TABLES;

// The two palette hooks of the presentation path.
typedef struct KS_DSP_PALETTE_HOOK {
  void (*set)(KS_PALETTE *palette);
  void (*entry)(u32 index, u8 r, u8 g, u8 b);
} KS_DSP_PALETTE_HOOK;

// ---------------------------------------------------------------------------
// The 3D interface: fifteen slots a back end hands over at start-up.

typedef struct KS_DSP_3D_INTERFACE {
  u32 (*ks_dsp_3d_init)(HWND window, KS_RECT *area, const char **renderer, const char **vendor);
  i32 (*ks_dsp_3d_deinit)(void);
  i32 (*ks_dsp_3d_video_mode_set)(KS_VIDEO_MODE *mode, i32 fullscreen);
  i32 (*ks_dsp_3d_resize)(KS_RECT *area);
  i32 (*ks_dsp_3d_flush)(void);
  i32 (*ks_bit_3d_put)(KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, i32 flags);
  i32 (*ks_bit_3d_save)(const char *name, KS_RECT *rect, i32 zero);
  i32 (*ks_bit_3d_free)(KS_BITMAP *bmp);
  i32 (*ks_dsp_3d_screen_clear)(void);
  i32 (*ks_dsp_3d_display_update)(void);
  i32 (*ks_bit_3d_draw_pixel)(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
  i32 (*ks_bit_3d__draw_line)(KS_BITMAP *bmp, i32 x0, i32 y0, i32 x1, i32 y1, u32 color);
  i32 (*ks_bit_3d__draw_rectangle)(KS_BITMAP *bmp, KS_RECT *rect, u32 color);
  i32 (*ks_bit_3d__draw_circle)(KS_BITMAP *bmp, i32 cx, i32 cy, i32 radius, u32 color);
  u32 (*ks_bit_3d_get_pixel)(KS_BITMAP *bmp, i32 x, i32 y);
} KS_DSP_3D_INTERFACE;

// The module's slots; each holds its default until a back end fills it.
extern KS_DSP_3D_INTERFACE ks_dsp_3d;

// ---------------------------------------------------------------------------
// Module state

extern KS_DSP_PARAMS *ks_dsp_params;
extern KS_DSP_VIDEO_OPTIONS *ks_dsp_video_options;

extern i32 ks_dsp_video_on;
extern i32 ks_dsp_fullscreen;
extern i32 ks_dsp_3d_on;
extern i32 ks_dsp_3d_exclusive;
extern const char *ks_dsp_renderer;
extern const char *ks_dsp_vendor;

extern KS_BITMAP ks_dsp_virtual_screen;
extern i32 ks_dsp_virtual_bpp;        // 8 until the video starts
extern i32 ks_dsp_virtual_bytes;      // bytes per pixel of ks_dsp_virtual_bpp
extern KS_PALETTE *ks_dsp_screen_palette;
extern KS_PALETTE *ks_dsp_current_palette;
extern i32 ks_dsp_palette_changed;

extern KS_DSP_COLOR_TABLES ks_dsp_color_tables;
extern KS_DSP_PIXEL_FORMAT16 ks_dsp_pixel_format16;
extern u16 ks_dsp_color_key16;

// Line buffer of the scaled colour-keyed software copies.
extern u8 *ks_bit_scale_line_buffer;
extern u32 ks_bit_scale_line_size;
#define KS_BIT_SCALE_LINE_START 3000

// Hooks
extern KS_BIT_COPY_FN ks_bit_copy_hook;
extern KS_BIT_COPY_FN ks_bit_copy_transp_hook;
extern KS_BIT_COPY_FN ks_bit_copy_soft;
extern KS_BIT_COPY_FN ks_bit_copy_transp_soft;
extern KS_DSP_PALETTE_HOOK ks_dsp_palette_hook;
extern i32 (*ks_dsp_present_hook)(void);

// ---------------------------------------------------------------------------
// Functions

// Shows (or logs) one message; a NULL caption gives "Error". Returns the
// button pressed, or 1 when no box was shown.
i32 ks_dsp_message_box(const char *text, const char *caption, u32 type);

// The 16-bit pixel format.
void ks_dsp_mask_to_shift(u16 mask, i16 *shift, u8 *bits);
u8 ks_dsp_mask_bit_count(u16 mask);
u16 ks_dsp_rgb_to_pixel16(u8 r, u8 g, u8 b);

// The colour tables of the presentation path.
void ks_dsp_palette_set_32(KS_PALETTE *palette);
void ks_dsp_palette_set_24(KS_PALETTE *palette);
void ks_dsp_palette_set_16(KS_PALETTE *palette);
void ks_dsp_palette_entry_32(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_entry_24(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_entry_16(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_set_nop(KS_PALETTE *palette);
void ks_dsp_palette_entry_nop(u32 index, u8 r, u8 g, u8 b);

// Fills the 3D slots from a back end's table; NULL (or a NULL entry) puts
// the defaults back.
void ks_dsp_3d_interface_set(const KS_DSP_3D_INTERFACE *table);
