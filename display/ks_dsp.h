// The display module: the main window, the video modes, the virtual screen
// the game draws into, the screen palette and the 3D interface.
#pragma once

#include "ks_bit.h"
#include "ks_types.h"
#include "win_timer.h"
#include "win_types.h"

struct KS_LIST;
struct DDSURFACEDESC;
struct IDirectDrawSurface3;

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

// One language of the language file.
typedef struct KS_LANGUAGE {
  char *name;             // the section's Name, else the section name itself
  char *abbreviation;     // NULL when missing
  char *fullscreen_text;  // label of the full-screen item while windowed; NULL when missing
  char *window_text;      // label of the same item while in full screen; NULL when missing
  i32 number;             // the language's identity in the settings
  i32 characters;
} KS_LANGUAGE;

// The language list: `count` slots, NULL for a language not included.
typedef struct KS_LANGUAGE_LIST {
  i32 count;
  i32 current;  // index into `language`
  i32 multi_languages;
  KS_LANGUAGE **language;  // `count` entries, held in the same block as the list
} KS_LANGUAGE_LIST;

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
extern HINSTANCE ks_dsp_hinstance;
extern HWND ks_dsp_hwnd;
extern HWND ks_dsp_front_window;  // kept topmost: the splash while it shows, else the main window
extern HANDLE ks_dsp_mutex;       // the single-instance mutex; 0 when it already existed
extern KS_RESOLUTION *ks_dsp_resolutions;
extern i32 ks_dsp_menu_height;
extern RECT ks_dsp_window_rect;
extern RECT ks_dsp_client_rect;
extern RECT ks_dsp_client_screen_rect;
extern RECT ks_dsp_full_rect;
extern KS_VIDEO_MODE ks_dsp_ini_mode;

extern i32 ks_dsp_started;
extern i32 ks_dsp_video_on;
extern i32 ks_dsp_mode_applied;
extern i32 ks_dsp_fullscreen;
extern i32 ks_dsp_minimized;
extern i32 ks_dsp_minimized_fullscreen;  // -1 when none is saved
extern i32 ks_dsp_active;
extern i32 ks_dsp_256_colors;
extern i32 ks_dsp_3d_on;
extern i32 ks_dsp_3d_exclusive;
extern i32 ks_dsp_skip_message_box;
extern i32 ks_dsp_placement_busy;
extern u32 ks_dsp_timer_period;
extern const char *ks_dsp_renderer;
extern const char *ks_dsp_vendor;

extern KS_BITMAP ks_dsp_virtual_screen;
extern i32 ks_dsp_virtual_bpp;        // 8 until the video starts
extern i32 ks_dsp_virtual_bytes;      // bytes per pixel of ks_dsp_virtual_bpp
extern KS_PALETTE *ks_dsp_screen_palette;
extern KS_PALETTE *ks_dsp_current_palette;
extern i32 ks_dsp_palette_changed;

// The video modes: a flat array with its count and capacity, and four
// indices into it (-1 when not set).
extern KS_VIDEO_MODE *ks_dsp_mode_list;
extern i16 ks_dsp_mode_count;
extern i32 ks_dsp_mode_capacity;
extern i16 ks_dsp_mode_current;
extern i16 ks_dsp_mode_desktop;
extern i16 ks_dsp_mode_windowed;
extern i16 ks_dsp_mode_fullscreen;

extern KS_VIDEO_MODE *ks_dsp_current_mode;  // the game's record (video options)
extern KS_BITMAP *ks_dsp_game_screen;       // the game's screen bitmap (video options)
extern void (*ks_dsp_repaint)(void);
extern void (*ks_dsp_language_changed)(void);
extern KS_LIST *ks_dsp_rect_list;
extern KS_LIST *ks_dsp_point_list;
extern HMENU ks_dsp_menu;  // the menu saved while full screen keeps it detached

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
extern void (*ks_dsp_put_pixel_hook)(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
extern void (*ks_dsp_blit_hook)(DDSURFACEDESC *surface, KS_BITMAP *bmp);
extern void (*ks_dsp_clear_hook)(DDSURFACEDESC *surface, u8 value);

// Splash
extern HWND ks_dsp_splash_window;
extern i32 ks_dsp_splash_in_mode_change;

// ---------------------------------------------------------------------------
// Message box, fatal error, quit, activation and the timer

// Shows (or logs) one message; a NULL caption gives "Error". Returns the
// button pressed, or 1 when no box was shown.
i32 ks_dsp_message_box(const char *text, const char *caption, u32 type);
i32 ks_dsp_init_error(const char *text);
BOOL ks_dsp_quit(void);
void ks_dsp_active_set(i32 active);
u32 ks_dsp_timer_init(LPTIMECALLBACK callback, u32 period);
void ks_dsp_timer_deinit(u32 *timer_id);

// The game's flags that the timer thread reads too: written and read
// atomically through the record's pointers. NULL pointers are skipped.
void ks_dsp_game_flag_set(i32 *flag, i32 value);
i32 ks_dsp_game_flag_get(const i32 *flag);

// ---------------------------------------------------------------------------
// The 3D interface and the per-frame update

// Fills the 3D slots from a back end's table; NULL (or a NULL entry) puts
// the defaults back.
void ks_dsp_3d_interface_set(const KS_DSP_3D_INTERFACE *table);
i32 ks_bit_draw_pixel(KS_BITMAP *bmp, i32 x, i32 y, u32 color);
i32 ks_bit_draw_line(KS_BITMAP *bmp, i32 x0, i32 y0, i32 x1, i32 y1, u32 color);
i32 ks_bit_draw_rectangle(KS_BITMAP *bmp, KS_RECT *rect, u32 color);
i32 ks_bit_draw_circle(KS_BITMAP *bmp, i32 cx, i32 cy, i32 radius, u32 color);
u32 ks_bit_get_pixel(KS_BITMAP *bmp, i32 x, i32 y);
void ks_dsp_3d_start(void);
void ks_dsp_3d_stop(void);
void ks_dsp_3d_card_identify(void);
void ks_bit_copy_3d(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
void ks_bit_copy_transp_3d(KS_BITMAP *dst, KS_BITMAP *src, KS_RECT *dst_rect, KS_RECT *src_rect, u32 flags);
i32 ks_dsp_present_3d(void);
i32 ks_dsp_display_update(void);

// ---------------------------------------------------------------------------
// Start-up, settings and shut-down

i32 ks_dsp_init(KS_DSP_PARAMS *params);
void ks_dsp_deinit(void);
void ks_dsp_command_line_stop(KS_DSP_PARAMS *params);
i32 ks_dsp_data_init(void);
void ks_dsp_data_deinit(void);
void ks_dsp_ini_read(void);
void ks_dsp_ini_write(void);
void ks_dsp_ini_fullscreen_force(void);
i32 ks_dsp_window_create(KS_DSP_PARAMS *params);
i32 ks_sys_display_modes_enum(void);
i32 ks_sys_display_mode_exists(u32 width, u32 height, i16 depth);
void ks_dsp_video_mode_restore(void);

// ---------------------------------------------------------------------------
// Video modes

i32 ks_dsp_video_start(KS_DSP_VIDEO_OPTIONS *options);
i32 ks_dsp_video_mode_set(i16 index);
i32 ks_dsp_video_mode_apply(void);
i32 ks_dsp_video_mode_find(u32 width, u32 height, i16 depth);
void ks_dsp_video_mode_menu_check(i16 index);
i32 ks_dsp_video_modes_enumerate(void);
HRESULT ks_dsp_video_mode_enum_proc(DDSURFACEDESC *mode, void *context);

// The 16-bit pixel format.
void ks_dsp_mask_to_shift(u16 mask, i16 *shift, u8 *bits);
u8 ks_dsp_mask_bit_count(u16 mask);
u16 ks_dsp_rgb_to_pixel16(u8 r, u8 g, u8 b);

// ---------------------------------------------------------------------------
// Window geometry and full screen

void ks_dsp_virtual_screen_resize(KS_BITMAP *bmp, i16 dw, i16 dh, RECT *out);
void ks_dsp_window_size_set(i32 x, i32 y, i32 width, i32 height, RECT *out);
void ks_dsp_window_placement_update(void);
i32 ks_dsp_fullscreen_toggle(void);
i32 ks_dsp_fullscreen_lowres(void);
i32 ks_dsp_fullscreen_highres(void);
BOOL ks_dsp_fullscreen_minimize(void);
// The present hooks take no argument; the value is passed for the callers' sake.
i32 ks_dsp_present_fullscreen(i32 argument);

// ---------------------------------------------------------------------------
// Window procedure: the game's procedure returns what this returns.

LRESULT CALLBACK ks_dsp_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------
// Menus and languages

KS_LANGUAGE_LIST *ks_dsp_languages_load(const char *file_name);
i32 ks_dsp_language_select(KS_LANGUAGE_LIST *list, i32 number);
void ks_dsp_language_save(KS_LANGUAGE_LIST *list);
i32 ks_dsp_languages_free(KS_LANGUAGE_LIST *list);
// The current language, or NULL when the list names none (no list, no
// slot, or an empty current slot). Every user of the current language goes
// through here.
KS_LANGUAGE *ks_dsp_language_current(const KS_LANGUAGE_LIST *list);
void ks_dsp_menu_load(KS_DSP_PARAMS *params);
BOOL CALLBACK ks_dsp_menu_language_proc(HMODULE module, LPCSTR type, LPCSTR name, WORD language,
                                        LONG_PTR wanted);
void ks_dsp_language_menu_build(void);
void ks_dsp_resolution_menu_build(void);
void ks_dsp_display_menu_update(void);

// ---------------------------------------------------------------------------
// Splash window

i32 ks_dsp_splashon(const char *ini_name, const char *section, KS_DSP_PARAMS *params);
void ks_dsp_splashoff(void);
void ks_dsp_splash_paint(HWND hwnd);
LRESULT CALLBACK ks_dsp_splash_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------
// Resize lists: positions laid out for the design size follow the virtual screen.

typedef struct KS_DSP_POINT_FLOAT {
  float x;
  float y;
} KS_DSP_POINT_FLOAT;

i32 ks_dsp_rect_add(const char *file, i32 line, KS_RECT *rect);
i32 ks_dsp_rect_modify(const char *file, i32 line, KS_RECT *rect, i32 mode);
i32 ks_dsp_rect_remove(const char *file, i32 line, KS_RECT *rect);
i32 ks_dsp_point_float_add(const char *file, i32 line, KS_DSP_POINT_FLOAT *point);
i32 ks_dsp_point_float_modify(const char *file, i32 line, KS_DSP_POINT_FLOAT *point, i32 mode);
i32 ks_dsp_point_float_remove(const char *file, i32 line, KS_DSP_POINT_FLOAT *point);
i32 ks_dsp_rect_list_add(KS_RECT *rect);
i32 ks_dsp_point_list_add(KS_DSP_POINT_FLOAT *point);
i32 ks_dsp_rect_list_remove(KS_RECT *rect);
i32 ks_dsp_point_list_remove(KS_DSP_POINT_FLOAT *point);
void ks_dsp_rect_list_rescale(void);
void ks_dsp_point_list_rescale(void);
void ks_dsp_rect_list_free(void);
void ks_dsp_point_list_free(void);

// ---------------------------------------------------------------------------
// DirectDraw presentation path (without a 3D back end)

i32 ks_dsp_surface_lock(IDirectDrawSurface3 *surface, DDSURFACEDESC *desc);
HRESULT ks_dsp_surface_unlock(IDirectDrawSurface3 *surface, DDSURFACEDESC *desc);
HRESULT ks_dsp_surfaces_restore(void);
i32 ks_dsp_redraw(void);
i32 ks_dsp_virtual_screen_redraw(void);
void ks_dsp_bitmap_present(KS_BITMAP *bmp, u32 flags);
void ks_dsp_gdi_surface_flip(void);
void ks_dsp_directdraw_release(void);
i32 ks_dsp_present_window(void);
i32 ks_dsp_present_flip(void);
i32 ks_dsp_present_stretch(void);
// The mode apply without 3D (ks_dsp_video_mode_apply calls it when the
// options lack KS_DSP_USE_3D) and the warm-up after the first full-screen mode.
i32 ks_dsp_video_mode_apply_directdraw(void);
void ks_dsp_directdraw_warm_up(void);

void ks_dsp_put_pixel_8(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
void ks_dsp_put_pixel_16(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
void ks_dsp_put_pixel_24(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
void ks_dsp_put_pixel_32(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
void ks_dsp_put_pixel_nop(DDSURFACEDESC *surface, i32 x, i32 y, u8 index);
void ks_dsp_clear_8(DDSURFACEDESC *surface, u8 value);
void ks_dsp_clear_16(DDSURFACEDESC *surface, u8 value);
void ks_dsp_clear_24(DDSURFACEDESC *surface, u8 value);
void ks_dsp_clear_32(DDSURFACEDESC *surface, u8 value);
void ks_dsp_clear_nop(DDSURFACEDESC *surface, u8 value);
void ks_dsp_blit_8_to_8(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_8_to_16(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_8_to_24(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_8_to_32(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_16_to_16(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_16_to_24(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_16_to_32(DDSURFACEDESC *surface, KS_BITMAP *bmp);
void ks_dsp_blit_nop(DDSURFACEDESC *surface, KS_BITMAP *bmp);

// The colour tables of the presentation path.
void ks_dsp_palette_set_8(KS_PALETTE *palette);
void ks_dsp_palette_set_8_window(KS_PALETTE *palette);
void ks_dsp_palette_set_32(KS_PALETTE *palette);
void ks_dsp_palette_set_24(KS_PALETTE *palette);
void ks_dsp_palette_set_16(KS_PALETTE *palette);
void ks_dsp_palette_entry_8(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_entry_32(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_entry_24(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_entry_16(u32 index, u8 r, u8 g, u8 b);
void ks_dsp_palette_set_nop(KS_PALETTE *palette);
void ks_dsp_palette_entry_nop(u32 index, u8 r, u8 g, u8 b);
