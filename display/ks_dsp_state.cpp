// The display module's shared state, the 16-bit pixel format and the colour
// tables of the presentation path.
#include "ks_dsp.h"

#include <atomic>

// Holds the display's state as plain globals and turns palette colours into ready pixel values. A
// palette set routine walks indices 0 to 255, reads each colour and passes it to the entry routine
// of its depth, which fills that depth's table. The 16-bit path works from shifts and bit counts
// taken from the display's channel masks, so ks_dsp_pixel_format16 must be filled before table16
// is built. Empty routines fill the palette, pixel, blit and clear hooks at start, while the
// present hook starts null.
KS_DSP_PARAMS *ks_dsp_params = nullptr;
KS_DSP_VIDEO_OPTIONS *ks_dsp_video_options = nullptr;
HINSTANCE ks_dsp_hinstance = nullptr;
HWND ks_dsp_hwnd = nullptr;
HWND ks_dsp_front_window = nullptr;
HANDLE ks_dsp_mutex = nullptr;
KS_RESOLUTION *ks_dsp_resolutions = nullptr;
i32 ks_dsp_menu_height = 0;
RECT ks_dsp_window_rect = {};
RECT ks_dsp_client_rect = {};
RECT ks_dsp_client_screen_rect = {};
RECT ks_dsp_full_rect = {};
KS_VIDEO_MODE ks_dsp_ini_mode = {};

i32 ks_dsp_started = 0;
i32 ks_dsp_video_on = 0;
i32 ks_dsp_mode_applied = 0;
i32 ks_dsp_fullscreen = 0;
i32 ks_dsp_minimized = 0;
i32 ks_dsp_minimized_fullscreen = -1;
i32 ks_dsp_active = 0;
i32 ks_dsp_256_colors = 0;
i32 ks_dsp_3d_on = 0;
i32 ks_dsp_3d_exclusive = 0;
i32 ks_dsp_skip_message_box = 0;
i32 ks_dsp_placement_busy = 0;
// The value given to timeBeginPeriod; timeEndPeriod must get the same one, so it is kept here
// between timer init and deinit.
u32 ks_dsp_timer_period = 0;
const char *ks_dsp_renderer = nullptr;
const char *ks_dsp_vendor = nullptr;

KS_VIDEO_MODE *ks_dsp_mode_list = nullptr;
i16 ks_dsp_mode_count = 0;
i32 ks_dsp_mode_capacity = 0;
// -1 means no mode: ks_dsp_mode_get answers NULL for it, so an unset index needs no test of its
// own.
i16 ks_dsp_mode_current = -1;
i16 ks_dsp_mode_desktop = -1;
i16 ks_dsp_mode_windowed = -1;
i16 ks_dsp_mode_fullscreen = -1;

KS_VIDEO_MODE *ks_dsp_current_mode = nullptr;
KS_BITMAP *ks_dsp_game_screen = nullptr;
void (*ks_dsp_repaint)(void) = nullptr;
void (*ks_dsp_language_changed)(void) = nullptr;
KS_LIST *ks_dsp_rect_list = nullptr;
KS_LIST *ks_dsp_point_list = nullptr;
HMENU ks_dsp_menu = nullptr;

HWND ks_dsp_splash_window = nullptr;
i32 ks_dsp_splash_in_mode_change = 0;

KS_BITMAP ks_dsp_virtual_screen = {};
i32 ks_dsp_virtual_bpp = 8;
i32 ks_dsp_virtual_bytes = 1;
KS_PALETTE *ks_dsp_screen_palette = nullptr;
KS_PALETTE *ks_dsp_current_palette = nullptr;
i32 ks_dsp_palette_changed = 0;

KS_DSP_COLOR_TABLES ks_dsp_color_tables = {};
KS_DSP_PIXEL_FORMAT16 ks_dsp_pixel_format16 = {};
u16 ks_dsp_color_key16 = 0;

u8 *ks_bit_scale_line_buffer = nullptr;
u32 ks_bit_scale_line_size = 0;

KS_BIT_COPY_FN ks_bit_copy_hook = nullptr;
KS_BIT_COPY_FN ks_bit_copy_transp_hook = nullptr;
// Null until ks_dsp_video_start picks the routines for the game's depth;
// ks_dsp_video_mode_apply_finish then copies them into the hooks above when 3D is off.
KS_BIT_COPY_FN ks_bit_copy_soft = nullptr;
KS_BIT_COPY_FN ks_bit_copy_transp_soft = nullptr;
KS_DSP_PALETTE_HOOK ks_dsp_palette_hook = {ks_dsp_palette_set_nop, ks_dsp_palette_entry_nop};
i32 (*ks_dsp_present_hook)(void) = nullptr;
void (*ks_dsp_put_pixel_hook)(DDSURFACEDESC *, i32, i32, u8) = ks_dsp_put_pixel_nop;
void (*ks_dsp_blit_hook)(DDSURFACEDESC *, KS_BITMAP *) = ks_dsp_blit_nop;
void (*ks_dsp_clear_hook)(DDSURFACEDESC *, u8) = ks_dsp_clear_nop;

// The loop stops after the highest set bit, so zeros + count is that bit's position plus one, and
// taking 8 away gives the move for an 8-bit channel. Mask 0xF800 gives 5 bits and shift 8, 0x07E0
// gives 6 and 3, 0x001F gives 5 and -3. A zero mask gives 0 bits and shift -8.
void ks_dsp_mask_to_shift(u16 mask, i16 *shift, u8 *bits) {
  u8 count = 0;
  i16 zeros = 0;
  u32 m = mask;
  while (m != 0) {
    if (m & 1)
      count++;
    else
      zeros++;
    m >>= 1;
  }
  if (bits) *bits = count;
  if (shift) *shift = (i16)(zeros + count - 8);
}

u8 ks_dsp_mask_bit_count(u16 mask) {
  u8 count = 0;
  for (u32 m = mask; m != 0; m >>= 1) count += (u8)(m & 1);
  return count;
}

static u32 channel_to_pixel(u8 value, u8 bits, i16 shift) {
  // Clears the low bits the channel has no room for, so they cannot spill into the neighbouring
  // field: 5 bits keep value & 0xF8. Bits are capped at 8 to keep the shift count from going
  // negative, and 0 bits keep nothing.
  u32 kept = value & (u32)((255u << (8 - (bits > 8 ? 8 : bits))) & 255u);
  return shift >= 0 ? kept << shift : kept >> -shift;
}

// The sum works as an OR because the channel fields do not overlap. With a 5-6-5 layout, (255, 0,
// 255) gives 0xF800 + 0 + 0x001F = 0xF81F.
u16 ks_dsp_rgb_to_pixel16(u8 r, u8 g, u8 b) {
  const KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
  return (u16)(channel_to_pixel(r, f.red_bits, f.red_shift) + channel_to_pixel(g, f.green_bits, f.green_shift) +
               channel_to_pixel(b, f.blue_bits, f.blue_shift));
}

// Colour i of a palette as r, g, b whatever its entry type; black past its
// colours, so a short palette never reads beyond its array.
static void palette_color(const KS_PALETTE *palette, u32 i, u8 *r, u8 *g, u8 *b) {
  *r = *g = *b = 0;
  if (!palette || (i32)i >= palette->count) return;
  if (palette->type == KS_PAL_TYPE_RGB && palette->color) {
    *r = palette->color[i].r;
    *g = palette->color[i].g;
    *b = palette->color[i].b;
  } else if (palette->type == KS_PAL_TYPE_RGBA && palette->color_alpha) {
    *r = palette->color_alpha[i].r;
    *g = palette->color_alpha[i].g;
    *b = palette->color_alpha[i].b;
  }
}

void ks_dsp_palette_entry_32(u32 index, u8 r, u8 g, u8 b) {
  if (index < 256) ks_dsp_color_tables.table32[index] = ((u32)r << 16) | ((u32)g << 8) | b;
}

void ks_dsp_palette_entry_24(u32 index, u8 r, u8 g, u8 b) {
  if (index < 256) ks_dsp_color_tables.table24[index] = ((u32)r << 16) | ((u32)g << 8) | b;
}

// The pixel is stored in the layout known at this moment, so a later change of
// ks_dsp_pixel_format16 leaves the table stale until the palette is set again.
void ks_dsp_palette_entry_16(u32 index, u8 r, u8 g, u8 b) {
  if (index < 256) ks_dsp_color_tables.table16[index] = ks_dsp_rgb_to_pixel16(r, g, b);
}

static void palette_set(KS_PALETTE *palette, void (*entry)(u32, u8, u8, u8)) {
  if (!palette) return;
  // Runs past a short palette's end on purpose: the remaining entries turn black instead of
  // keeping the previous palette's colours.
  for (u32 i = 0; i < 256; i++) {
    u8 r, g, b;
    palette_color(palette, i, &r, &g, &b);
    entry(i, r, g, b);
  }
}

void ks_dsp_palette_set_32(KS_PALETTE *palette) { palette_set(palette, ks_dsp_palette_entry_32); }
void ks_dsp_palette_set_24(KS_PALETTE *palette) { palette_set(palette, ks_dsp_palette_entry_24); }
void ks_dsp_palette_set_16(KS_PALETTE *palette) { palette_set(palette, ks_dsp_palette_entry_16); }

void ks_dsp_palette_set_nop(KS_PALETTE *) {}
void ks_dsp_palette_entry_nop(u32, u8, u8, u8) {}

// The game's active and video-on flags are read by the timer thread too.
void ks_dsp_game_flag_set(i32 *flag, i32 value) {
  if (flag) std::atomic_ref<i32>(*flag).store(value);
}

i32 ks_dsp_game_flag_get(const i32 *flag) {
  // The const_cast is needed because the atomic_ref is made on a plain i32; the flag is only read.
  // A null flag reads as 0.
  return flag ? std::atomic_ref<i32>(*const_cast<i32 *>(flag)).load() : 0;
}

// The presentation hooks installed while a 3D back end owns the screen.
void ks_dsp_put_pixel_nop(DDSURFACEDESC *, i32, i32, u8) {}
void ks_dsp_blit_nop(DDSURFACEDESC *, KS_BITMAP *) {}
void ks_dsp_clear_nop(DDSURFACEDESC *, u8) {}
