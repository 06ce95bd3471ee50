// Video modes: the DirectDraw listing of the display's modes, the first mode
// the game starts in, and every later mode switch with its way back to the
// desktop mode when a switch fails.
#include <cstdio>
#include <cstring>

#include "ks_dsp_internal.h"
#include "ks_mem.h"
#include "win_ddraw.h"
#include "win_kernel.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_window.h"

// The DirectDraw listing grows its list in blocks of this many entries.
#define KS_DSP_MODE_GROWTH 100

// ---------------------------------------------------------------------------
// The mode list

KS_VIDEO_MODE *ks_dsp_mode_get(i32 index) {
  // Negative, past-the-end and no-list cases all give NULL, so callers use this as their validity
  // test for stored indices. The pointer goes stale when the list grows, since the block may move.
  if (!ks_dsp_mode_list || index < 0 || index >= ks_dsp_mode_count || index >= ks_dsp_mode_capacity) return nullptr;
  return &ks_dsp_mode_list[index];
}

// Returns a list index or -1. Asked for depth 8, a list holding 16 and then 8 at that size yields
// the 8-bit entry, although the 16-bit one comes first. Without an exact match the first deeper
// entry in list order wins, not the shallowest, and the refresh rate plays no part.
i32 ks_dsp_video_mode_find(u32 width, u32 height, i16 depth) {
  if (!ks_dsp_mode_list) return -1;
  // An exact depth first; else the first deeper mode of that size. Standard
  // VGA modes are never chosen: they are kept for the mode popup only.
  for (i32 i = 0; i < ks_dsp_mode_count; i++) {
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    if (m.width == width && m.height == height && !(m.type & 2) && m.bpp == depth) return i;
  }
  for (i32 i = 0; i < ks_dsp_mode_count; i++) {
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    if (m.width == width && m.height == height && !(m.type & 2) && m.bpp >= depth) return i;
  }
  return -1;
}

// Makes room for `more` entries past the capacity; the new part is zeroed.
static i32 ks_dsp_mode_list_grow(i32 more) {
  i32 capacity = ks_dsp_mode_capacity + more;
  // The result goes into its own variable so that the old list and its capacity stay valid when
  // the allocation fails.
  void *grown = ks_mem_realloc(ks_dsp_mode_list, (u32)capacity * (u32)sizeof(KS_VIDEO_MODE));
  if (!grown) return 0;
  ks_dsp_mode_list = (KS_VIDEO_MODE *)grown;
  // Zeroing starts at the old capacity, so this must come before ks_dsp_mode_capacity is raised.
  memset(ks_dsp_mode_list + ks_dsp_mode_capacity, 0, (size_t)more * sizeof(KS_VIDEO_MODE));
  ks_dsp_mode_capacity = capacity;
  return 1;
}

// DirectDraw calls this once for each mode. Each call fills the entry at ks_dsp_mode_count and
// leaves at least one free entry behind, or cancels the listing when memory runs out.
HRESULT CALLBACK ks_dsp_video_mode_enum_proc(DDSURFACEDESC *mode, void *context) {
  (void)context;
  if (!mode) return DDENUMRET_OK;
  if (!ks_dsp_mode_list || ks_dsp_mode_count >= ks_dsp_mode_capacity) {
    // No room at all (no list yet): the list is made here.
    if (!ks_dsp_mode_list_grow(KS_DSP_MODE_GROWTH)) {
      ks_dsp_message_box("Can't allocate memory for list of video modes", nullptr, 0);
      return DDENUMRET_CANCEL;
    }
  }
  KS_VIDEO_MODE &entry = ks_dsp_mode_list[ks_dsp_mode_count];
  memset(&entry, 0, sizeof(entry));
  entry.width = mode->dwWidth;
  entry.height = mode->dwHeight;
  entry.bpp = (i16)mode->ddpfPixelFormat.dwRGBBitCount;
  entry.refresh = mode->dwRefreshRate;
  // Type 2 marks the standard VGA modes that ks_dsp_video_mode_find skips through its type & 2
  // test; Mode X entries, type 1, can still be chosen.
  if (mode->ddsCaps.dwCaps & DDSCAPS_STANDARDVGAMODE)
    entry.type = 2;
  else if (mode->ddsCaps.dwCaps & DDSCAPS_MODEX)
    entry.type = 1;
  else
    entry.type = 0;
  // Only ordinary modes may set the layout; a palette table built earlier is not rebuilt here.
  if (entry.type == 0 && entry.bpp == 16) {
    // The display's 16-bit layout comes from its modes; the last one listed decides.
    KS_DSP_PIXEL_FORMAT16 &f = ks_dsp_pixel_format16;
    ks_dsp_mask_to_shift((u16)mode->ddpfPixelFormat.dwRBitMask, &f.red_shift, &f.red_bits);
    ks_dsp_mask_to_shift((u16)mode->ddpfPixelFormat.dwGBitMask, &f.green_shift, &f.green_bits);
    ks_dsp_mask_to_shift((u16)mode->ddpfPixelFormat.dwBBitMask, &f.blue_shift, &f.blue_bits);
    // Magenta must be converted again after each layout change, or the key would no longer equal
    // the pixels it is compared with. In a 5-6-5 layout it is 0xF81F.
    ks_dsp_color_key16 = ks_dsp_rgb_to_pixel16(255, 0, 255);
  }
  ks_dsp_mode_count++;
  // Grows as soon as the list is full: storing the 100th entry at once asks for room for 200.
  if (ks_dsp_mode_count >= ks_dsp_mode_capacity && !ks_dsp_mode_list_grow(KS_DSP_MODE_GROWTH)) {
    // The list keeps what it has, less the entry that found it full.
    ks_dsp_mode_count--;
    ks_dsp_message_box("Can't allocate memory for list of video modes", nullptr, 0);
    return DDENUMRET_CANCEL;
  }
  return DDENUMRET_OK;
}

// Shared exit for listing errors: releases whichever interfaces the caller still holds, then
// reports through ks_dsp_init_error, which posts WM_CLOSE and returns 0 for the caller to pass on.
static i32 ks_dsp_listing_failed(IDirectDraw *first, IDirectDraw2 *draw, const char *text) {
  if (draw) draw->Release();
  if (first) first->Release();
  return ks_dsp_init_error(text);
}

// Lists the modes, then finds the desktop's and the settings' mode among them. ks_dsp_hwnd and
// ks_dsp_ini_mode must be set beforehand. Returns 1 only when both the current and the desktop
// index name an entry.
i32 ks_dsp_video_modes_enumerate(void) {
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->video_on, 0);
  // A new listing replaces the old one whole: the indices an earlier listing
  // set would point into a list that may now be shorter.
  ks_dsp_mode_count = 0;
  ks_dsp_mode_current = -1;
  ks_dsp_mode_desktop = -1;
  ks_dsp_mode_windowed = -1;
  ks_dsp_mode_fullscreen = -1;
  i32 found = -1;

  IDirectDraw *first = nullptr;
  if (DirectDrawCreate(nullptr, &first, nullptr) != DD_OK || !first)
    return ks_dsp_listing_failed(nullptr, nullptr, "DirectDraw Init FAILED 01");
  IDirectDraw2 *draw = nullptr;
  if (first->QueryInterface(IID_IDirectDraw2, (void **)&draw) != DD_OK || !draw)
    return ks_dsp_listing_failed(first, nullptr, "DirectDraw Init FAILED 02");
  // The second interface holds its own reference, so the first can go now; later failures
  // therefore pass nullptr for it to avoid a double release.
  first->Release();

  // Exclusive full-screen level with Mode X allowed, so that such modes can be part of the
  // listing.
  if (draw->SetCooperativeLevel(ks_dsp_hwnd, DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES |
                                                 DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX) != DD_OK)
    return ks_dsp_listing_failed(nullptr, draw, "DirectDraw Init FAILED 03");

  DDCAPS caps;
  memset(&caps, 0, sizeof(caps));
  // DirectDraw rejects a structure whose dwSize is not filled in; the same goes for the surface
  // description below.
  caps.dwSize = sizeof(caps);
  if (draw->GetCaps(&caps, nullptr) != DD_OK) return ks_dsp_listing_failed(nullptr, draw, "DirectDraw Init FAILED 03A");

  // Lists each refresh rate as a separate mode. Without this flag the rate comparisons below could
  // not tell such entries apart.
  DWORD flags = DDEDM_REFRESHRATES;
  if (caps.ddsCaps.dwCaps & DDSCAPS_STANDARDVGAMODE) flags |= DDEDM_STANDARDVGAMODES;
  if (draw->EnumDisplayModes(flags, nullptr, nullptr, ks_dsp_video_mode_enum_proc) != DD_OK)
    return ks_dsp_listing_failed(nullptr, draw, "DirectDraw Init FAILED 03B");

  DDSURFACEDESC desktop;
  memset(&desktop, 0, sizeof(desktop));
  desktop.dwSize = sizeof(desktop);
  // No mode has been switched by this function yet, so what is read here is still the mode the
  // desktop runs.
  if (draw->GetDisplayMode(&desktop) != DD_OK) return ks_dsp_listing_failed(nullptr, draw, "DirectDraw Init FAILED 03C");

  // The mode of the settings first, at the desktop's refresh rate.
  for (i32 i = 0; i < ks_dsp_mode_count && found < 0; i++) {
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    if (m.width == ks_dsp_ini_mode.width && m.height == ks_dsp_ini_mode.height && m.bpp == ks_dsp_ini_mode.bpp &&
        m.refresh == desktop.dwRefreshRate)
      found = i;
  }
  // Also supplies the starting mode when the settings matched nothing. There is no early stop, so
  // if two entries match, the desktop index takes the last one while found keeps the first.
  for (i32 i = 0; i < ks_dsp_mode_count; i++) {
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    if (m.width == desktop.dwWidth && m.height == desktop.dwHeight &&
        (u32)m.bpp == desktop.ddpfPixelFormat.dwRGBBitCount && m.refresh == desktop.dwRefreshRate) {
      ks_dsp_mode_desktop = (i16)i;
      if (found < 0) found = i;
    }
  }
  if (found >= 0) ks_dsp_mode_current = (i16)found;
  // Windowed play starts from the desktop's mode, full screen from the chosen one; each is then
  // remembered separately by ks_dsp_video_mode_set.
  ks_dsp_mode_windowed = ks_dsp_mode_desktop;
  ks_dsp_mode_fullscreen = ks_dsp_mode_current;
  draw->Release();

  // Returns 0 without posting WM_CLOSE here, unlike the failures above, so ending or trying again
  // is left to the caller.
  if (!ks_dsp_mode_get(ks_dsp_mode_current) || !ks_dsp_mode_get(ks_dsp_mode_desktop)) {
    ks_dsp_message_box(
        "We could not determine the graphic mode. You probably tried to run this programm from a fullscreen DOS "
        "shell. Now that we are back into windows mode we are going to check the video modes one last time. If "
        "you get this message again then there is something we cannot figure out on your system and this "
        "program will quit.You should try to run it again by double clicking on its icon...",
        nullptr, 0);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Applying a mode

static u32 ks_dsp_option_flags(void) { return ks_dsp_video_options ? ks_dsp_video_options->flags : 0; }

// The entry of the resolution list that carries `flag`, or NULL.
static const KS_RESOLUTION *ks_dsp_resolution_flagged(u16 flag) {
  // An entry with width 0 ends the list; a null list simply gives NULL.
  for (const KS_RESOLUTION *r = ks_dsp_resolutions; r && r->width != 0; r++)
    if (r->flags & flag) return r;
  return nullptr;
}

// Going through u16 keeps a size with its top bit set from being sign-extended before the
// comparison. A missing mode or entry gives 0, so the matching game flag is cleared.
static i32 ks_dsp_mode_is_entry(const KS_VIDEO_MODE *mode, const KS_RESOLUTION *entry) {
  return mode && entry && mode->width == (u32)(u16)entry->width && mode->height == (u32)(u16)entry->height;
}

// Second half of applying a mode: sizes the window and virtual screen, draws, and only then hands
// mode and screen to the game. The 3D path calls it after the back end has set the mode and the
// presentation hooks are in place, because drawing happens in here. Returns 0 if there is no
// current mode or the redraw fails.
i32 ks_dsp_video_mode_apply_finish(i32 reduced_colors) {
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (!mode) return 0;
  KS_DSP_PARAMS *p = ks_dsp_params;
  i32 design_w = p ? p->design_w : 0, design_h = p ? p->design_h : 0;
  i32 margin_x = p ? p->margin_x : 0, margin_y = p ? p->margin_y : 0;

  ks_dsp_mode_applied = 1;
  ks_dsp_256_colors = reduced_colors;

  // An empty client rectangle, as before the first window sizing, falls back to the design size.
  if (ks_dsp_client_rect.right - ks_dsp_client_rect.left < 1 || ks_dsp_client_rect.bottom - ks_dsp_client_rect.top < 1)
    ks_dsp_client_rect = RECT{0, 0, design_w, design_h};
  ks_dsp_window_size_set(ks_dsp_window_rect.left, ks_dsp_window_rect.top,
                         ks_dsp_client_rect.right - ks_dsp_client_rect.left,
                         ks_dsp_client_rect.bottom - ks_dsp_client_rect.top, nullptr);
  ks_dsp_display_menu_update();

  if (ks_dsp_fullscreen) {
    i32 mode_w = (i32)mode->width, mode_h = (i32)mode->height;
    // Shrinks the picture only when it does not fit. With mode width 640, margin 20 and a
    // rectangle 800 wide, 620 < 800, so it becomes 10 to 630. A rectangle that fits keeps its
    // place. The height follows the same rule.
    if (mode_w - margin_x < ks_dsp_full_rect.right - ks_dsp_full_rect.left) {
      ks_dsp_full_rect.left = margin_x >> 1;
      ks_dsp_full_rect.right = mode_w - (margin_x >> 1);
    }
    if (mode_h - margin_y < ks_dsp_full_rect.bottom - ks_dsp_full_rect.top) {
      ks_dsp_full_rect.top = margin_y >> 1;
      ks_dsp_full_rect.bottom = mode_h - (margin_y >> 1);
    }
    // The resize takes differences, not sizes: a virtual screen 640 wide and a rectangle 620 wide
    // give dw = -20.
    i32 dw = (ks_dsp_full_rect.right - ks_dsp_full_rect.left) - ks_dsp_virtual_screen.w;
    i32 dh = (ks_dsp_full_rect.bottom - ks_dsp_full_rect.top) - ks_dsp_virtual_screen.h;
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)dw, (i16)dh, &ks_dsp_full_rect);
    ks_dsp_present_fullscreen(0);
  }

  // A minimized window skips the drawing but still completes the steps below. A failed redraw
  // leaves before video_on is raised.
  if (!ks_dsp_minimized && !ks_dsp_redraw()) return 0;

  if (ks_dsp_current_mode) *ks_dsp_current_mode = *mode;
  // Copies the bitmap record after the resize, so the game gets the new dimensions; a copy taken
  // earlier would describe the old screen.
  if (ks_dsp_game_screen) *ks_dsp_game_screen = ks_dsp_virtual_screen;

  ks_dsp_video_on = 1;
  if (p) {
    ks_dsp_game_flag_set(p->fullscreen, ks_dsp_fullscreen);
    // Raised after the mode and screen copies are written, so another thread that sees 1 here does
    // not find them half filled.
    ks_dsp_game_flag_set(p->video_on, 1);
    // Matched by size: the list's entries carry no depth.
    ks_dsp_game_flag_set(p->lowres, ks_dsp_mode_is_entry(mode, ks_dsp_resolution_flagged(1)));
    ks_dsp_game_flag_set(p->highres, ks_dsp_mode_is_entry(mode, ks_dsp_resolution_flagged(2)));
  }

  // From here on the game's bitmap copies go either to the 3D back end or to the software routines
  // chosen by depth in ks_dsp_video_start.
  if (ks_dsp_3d_on) {
    ks_bit_copy_hook = ks_bit_copy_3d;
    ks_bit_copy_transp_hook = ks_bit_copy_transp_3d;
  } else {
    ks_bit_copy_hook = ks_bit_copy_soft;
    ks_bit_copy_transp_hook = ks_bit_copy_transp_soft;
  }
  return 1;
}

// Applies the mode at ks_dsp_mode_current, windowed or full screen by ks_dsp_fullscreen; callers
// set both first. Without KS_DSP_USE_3D the whole job goes to the DirectDraw version.
i32 ks_dsp_video_mode_apply(void) {
  if (!(ks_dsp_option_flags() & KS_DSP_USE_3D)) return ks_dsp_video_mode_apply_directdraw();

  // The flags drop before the mode is touched, so the game and its timer thread see video as off
  // during the switch. If the switch fails they stay 0.
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->video_on, 0);

  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (!mode) return 0;
  if (!ks_dsp_3d.ks_dsp_3d_video_mode_set(mode, ks_dsp_fullscreen)) return 0;
  // While minimized this counts as success, yet video_on stays 0 and neither the hooks nor the
  // finishing step are touched.
  if (ks_dsp_minimized) return 1;

  // The back end draws everything: the presentation path's hooks stay empty.
  ks_dsp_put_pixel_hook = ks_dsp_put_pixel_nop;
  ks_dsp_blit_hook = ks_dsp_blit_nop;
  ks_dsp_palette_hook.set = ks_dsp_palette_set_nop;
  ks_dsp_palette_hook.entry = ks_dsp_palette_entry_nop;
  ks_dsp_clear_hook = ks_dsp_clear_nop;
  ks_dsp_present_hook = ks_dsp_present_3d;

  // A 16-bit mode sets ks_dsp_256_colors to 1 and a 32-bit one to 0, replacing what
  // ks_dsp_video_mode_menu_check worked out earlier.
  if (!ks_dsp_video_mode_apply_finish(mode->bpp == 16)) return 0;
  ks_dsp_3d_start();
  if (ks_dsp_splash_window) {
    // The flag is up only around this paint, which lets it be told apart from the plain splash
    // paint in ks_dsp_video_start.
    ks_dsp_splash_in_mode_change = 1;
    ks_dsp_splash_paint(ks_dsp_splash_window);
    ks_dsp_splash_in_mode_change = 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Switching modes

static HMENU ks_dsp_menu_now(void) { return ks_dsp_menu ? ks_dsp_menu : GetMenu(ks_dsp_hwnd); }

static void ks_dsp_style_change(DWORD add, DWORD remove) {
  if (!ks_dsp_hwnd) return;
  DWORD style = (DWORD)GetWindowLongA(ks_dsp_hwnd, GWL_STYLE);
  // Removal comes last, so a bit given in both add and remove ends up cleared.
  SetWindowLongA(ks_dsp_hwnd, GWL_STYLE, (LONG)((style | add) & ~remove));
}

// Full screen shows no menu bar: the menu is kept aside while the window goes without it.
static void ks_dsp_menu_detach(void) {
  if (!ks_dsp_hwnd) return;
  // Asks the window only when no handle is kept yet. On a second call the window has no menu any
  // more, and asking again would overwrite the kept handle with NULL.
  if (!ks_dsp_menu) ks_dsp_menu = GetMenu(ks_dsp_hwnd);
  SetMenu(ks_dsp_hwnd, nullptr);
}

static void ks_dsp_refused_message(const KS_VIDEO_MODE &mode) {
  char text[160];
  snprintf(text, sizeof(text), "Requested video mode resolution was: %dx%dx%d.", (int)mode.width, (int)mode.height,
           (int)mode.bpp);
  ks_dsp_message_box(text, nullptr, 0);
}

// Returns 1 also when the requested mode failed but the desktop mode could be applied instead, so
// a caller that needs to know must look at ks_dsp_mode_current. 0 means the request was refused or
// nothing could be shown.
i32 ks_dsp_video_mode_set(i16 index) {
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(index);
  if (!mode) return 0;
  KS_VIDEO_MODE requested = *mode;
  i32 min_w = ks_dsp_params ? ks_dsp_params->min_w : 0;
  i32 min_h = ks_dsp_params ? ks_dsp_params->min_h : 0;
  // Refuses before any state changes, so the running mode carries on. With a 16-bit virtual
  // screen, a 640x480x8 mode is turned down on depth alone.
  if ((i32)requested.width < min_w || (i32)requested.height < min_h || requested.bpp < ks_dsp_virtual_bpp) {
    char text[160];
    snprintf(text, sizeof(text), "New video mode resolution must be at least equal to %dx%dx%d.", min_w, min_h,
             ks_dsp_virtual_bpp);
    ks_dsp_message_box(text, nullptr, 0);
    ks_dsp_refused_message(requested);
    return 0;
  }

  // Must come before ks_dsp_mode_current changes, because it unticks the entry that index names,
  // and before the branch below, because it can switch ks_dsp_fullscreen on for small modes.
  ks_dsp_video_mode_menu_check(index);
  if (ks_dsp_fullscreen) {
    if (ks_dsp_3d_on) {
      // The back end is flushed before the window loses its menu and caption.
      ks_dsp_3d.ks_dsp_3d_flush();
      ks_dsp_menu_detach();
      ks_dsp_style_change(0, WS_CAPTION | WS_SYSMENU);
      if (ks_dsp_hwnd) SetWindowPos(ks_dsp_hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    ks_dsp_mode_fullscreen = index;
  } else {
    if (ks_dsp_3d_on) {
      ks_dsp_3d.ks_dsp_3d_flush();
      if (!ks_dsp_minimized) {
        // Puts back the menu that ks_dsp_menu_detach kept aside; a minimized window is left as it
        // is.
        if (ks_dsp_menu && ks_dsp_hwnd) SetMenu(ks_dsp_hwnd, ks_dsp_menu);
        ks_dsp_style_change(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0);
      }
    }
    ks_dsp_mode_windowed = index;
  }

  ks_dsp_mode_current = index;
  if (ks_dsp_video_mode_apply()) return 1;

  // Back to the desktop, windowed.
  u32 flags = ks_dsp_option_flags();
  // Messages are held back only when both flags are set; either one alone still shows them.
  i32 quiet = (flags & KS_DSP_FULLSCREEN_ONLY) && (flags & KS_DSP_DESIGN_SIZE);
  // Both values must change before the second apply, which reads them to decide what to set.
  ks_dsp_fullscreen = 0;
  ks_dsp_mode_current = ks_dsp_mode_desktop;
  if (!ks_dsp_mode_get(ks_dsp_mode_current) || !ks_dsp_video_mode_apply()) {
    // Nothing can be shown: the program must end, whether or not it may say so.
    if (!quiet) ks_dsp_message_box("Error switching mode, Quitting!", "Fatal Error", 0);
    PostMessageA(ks_dsp_hwnd, WM_CLOSE, 0, 0);
    return 0;
  }
  if (!quiet) {
    ks_dsp_message_box("An error occured while switching video mode. Using default video mode.", nullptr, 0);
    ks_dsp_refused_message(requested);
  }
  return 1;
}

// Moves the tick in the mode popup to index, and also updates ks_dsp_256_colors and may force full
// screen. None of this happens when the parameters name no mode menu.
void ks_dsp_video_mode_menu_check(i16 index) {
  if (!ks_dsp_params || ks_dsp_params->mode_menu == 0) return;
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(index);
  if (!mode) return;
  HMENU popup = GetSubMenu(ks_dsp_menu_now(), ks_dsp_params->mode_menu);
  // Menu positions are list indices moved by this offset: index 3 with offset 2 is the item at
  // position 5.
  i32 offset = ks_dsp_params->mode_offset;
  if (ks_dsp_mode_get(ks_dsp_mode_current))
    CheckMenuItem(popup, (UINT)(ks_dsp_mode_current + offset), MF_BYPOSITION | MF_UNCHECKED);
  // With 3D on, 16 bits or fewer count as reduced. Otherwise the virtual depth is the limit: an
  // 8-bit virtual screen gives 0 in a 16-bit mode and 1 in an 8-bit mode.
  ks_dsp_256_colors = ks_dsp_3d_on ? mode->bpp <= 16 : mode->bpp <= ks_dsp_virtual_bpp;
  CheckMenuItem(popup, (UINT)(index + offset), MF_BYPOSITION | MF_CHECKED);
  // Either side being too small is enough: 320x240 and 640x400 both force full screen. Larger
  // modes leave the setting alone.
  if (mode->width < 640 || mode->height < 480) ks_dsp_fullscreen = 1;
  // Greys the modes that ks_dsp_video_mode_set would refuse for their depth.
  for (i32 i = 0; i < ks_dsp_mode_count; i++)
    if (ks_dsp_mode_list[i].bpp < ks_dsp_virtual_bpp)
      EnableMenuItem(popup, (UINT)(i + offset), MF_BYPOSITION | MF_GRAYED | MF_DISABLED);
}

// ---------------------------------------------------------------------------
// The first mode

// A mode index that names an entry, else the desktop's: a size the display
// does not offer (no such mode, or no size in the settings) starts the game
// in the mode the desktop already runs.
static i16 ks_dsp_mode_or_desktop(i32 index) {
  // Turns the -1 of a failed search into the desktop index. The cast loses nothing, as valid
  // indices stay below the i16 mode count.
  return ks_dsp_mode_get(index) ? (i16)index : ks_dsp_mode_desktop;
}

// Sets up the game's depth, picks the first mode, applies it and then dresses the window and menu.
// The modes must have been listed before, since the choice uses that list and its desktop and
// windowed indices.
i32 ks_dsp_video_start(KS_DSP_VIDEO_OPTIONS *options) {
  if (!options) return 0;
  ks_dsp_started = 1;
  // Keeps the pointer, not a copy: later mode switches read its flags again, so the options must
  // outlive the display.
  ks_dsp_video_options = options;
  ks_dsp_repaint = options->repaint;
  ks_dsp_current_mode = options->current_mode;
  ks_dsp_game_screen = options->screen;
  KS_DSP_PARAMS *p = ks_dsp_params;
  u32 flags = options->flags;

  // Bits, bytes per pixel and the two software copy routines must change together. An unlisted
  // depth leaves the previous set in place.
  switch (options->depth) {
    case 8:
      ks_dsp_virtual_bpp = 8;
      ks_dsp_virtual_bytes = 1;
      ks_bit_copy_soft = ks_bit_copy_soft_8;
      ks_bit_copy_transp_soft = ks_bit_copy_transp_soft_8;
      break;
    case 16:
      ks_dsp_virtual_bpp = 16;
      ks_dsp_virtual_bytes = 2;
      ks_bit_copy_soft = ks_bit_copy_soft_16;
      ks_bit_copy_transp_soft = ks_bit_copy_transp_soft_16;
      if (ks_dsp_virtual_screen.bpp != 16) ks_bit_convert(&ks_dsp_virtual_screen, 16);
      break;
    case 24:
      ks_dsp_virtual_bpp = 24;
      ks_dsp_virtual_bytes = 3;
      ks_bit_copy_soft = ks_bit_copy_soft_24;
      ks_bit_copy_transp_soft = ks_bit_copy_transp_soft_24;
      break;
    case 32:
      ks_dsp_virtual_bpp = 32;
      ks_dsp_virtual_bytes = 4;
      ks_bit_copy_soft = ks_bit_copy_soft_32;
      ks_bit_copy_transp_soft = ks_bit_copy_transp_soft_32;
      break;
    default:
      break;
  }

  // The game's records stay zero until ks_dsp_video_mode_apply_finish fills them, so a failed
  // start leaves no stale mode or bitmap behind.
  if (ks_dsp_current_mode) memset(ks_dsp_current_mode, 0, sizeof(*ks_dsp_current_mode));
  if (ks_dsp_game_screen) memset(ks_dsp_game_screen, 0, sizeof(*ks_dsp_game_screen));

  // KS_DSP_FULLSCREEN_ONLY wins if both flags are set, while KS_DSP_WINDOWED_ONLY overrides a
  // full-screen setting. With neither flag and no full screen, the mode chosen by the listing
  // stays.
  if ((flags & KS_DSP_FULLSCREEN_ONLY) || (ks_dsp_fullscreen && !(flags & KS_DSP_WINDOWED_ONLY))) {
    ks_dsp_fullscreen = 1;
    i16 depth = (i16)(options->depth > ks_dsp_ini_mode.bpp ? options->depth : ks_dsp_ini_mode.bpp);
    i32 design_w = p ? p->design_w : 0, design_h = p ? p->design_h : 0;
    // With design size 640x480 and depth 8 asked, settings of 800x600x16 are used, but 800x600x8
    // gives way to the design size because it is not deeper.
    i32 choice;
    // The settings' mode wins over the design size only when it is larger
    // both ways and deeper than asked.
    if ((flags & KS_DSP_DESIGN_SIZE) && !((i32)ks_dsp_ini_mode.width > design_w &&
                                          (i32)ks_dsp_ini_mode.height > design_h && ks_dsp_ini_mode.bpp > options->depth))
      choice = ks_dsp_video_mode_find((u32)design_w, (u32)design_h, depth);
    else
      choice = ks_dsp_video_mode_find(ks_dsp_ini_mode.width, ks_dsp_ini_mode.height, depth);
    ks_dsp_mode_fullscreen = ks_dsp_mode_current = ks_dsp_mode_or_desktop(choice);
  } else if (flags & KS_DSP_WINDOWED_ONLY) {
    ks_dsp_mode_current = ks_dsp_mode_windowed;
    ks_dsp_fullscreen = 0;
  }

  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  // A mode shallower than the game's depth is traded for one of the same size: a 16-bit desktop
  // with depth 32 asked looks for a 32-bit mode of that width and height.
  if (mode && mode->bpp < options->depth)
    ks_dsp_mode_current = ks_dsp_mode_or_desktop(ks_dsp_video_mode_find(mode->width, mode->height, (i16)options->depth));

  // The result is kept for the end, since the input, menu and window steps below run even when the
  // mode could not be applied.
  i32 result = ks_dsp_video_mode_apply();

  if (ks_dsp_splash_window) ks_dsp_splash_paint(ks_dsp_splash_window);
  // Tells Windows that a screen saver is running, which on older Windows keeps key combinations
  // such as Alt+Tab from pulling the player out of the full-screen game.
  if ((ks_dsp_3d_on && ks_dsp_3d_exclusive && ks_dsp_fullscreen) || (flags & KS_DSP_FULLSCREEN_ONLY))
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 1, nullptr, 0);

  ks_dsp_input_activate(1);
  ks_dsp_menu_load(p);

  // While 3D runs every copy reaches the screen through the back end and the
  // virtual screen's pixels are not drawn from; they are kept all the same,
  // because the game's screen bitmap shares them and every apply hands the
  // record over again.

  if (result && ks_dsp_fullscreen && !ks_dsp_3d_on) ks_dsp_directdraw_warm_up();

  // Read again here because applying the mode comes in between; the index in use is stored for the
  // matching kind of display.
  if (ks_dsp_fullscreen) {
    ks_dsp_mode_fullscreen = ks_dsp_mode_current;
    ks_dsp_style_change(0, WS_CAPTION | WS_SYSMENU);
    ks_dsp_menu_detach();
  } else {
    ks_dsp_mode_windowed = ks_dsp_mode_current;
  }
  // Works even after the menu was detached, because ks_dsp_menu_now prefers the kept handle to the
  // window's own.
  ks_dsp_video_mode_menu_check(ks_dsp_mode_current);
  // Any one of these flags fixes how the game is displayed, so the display menu is greyed out as a
  // whole.
  if (p && (flags & (KS_DSP_USE_3D | KS_DSP_WINDOWED_ONLY | KS_DSP_FULLSCREEN_ONLY)))
    EnableMenuItem(ks_dsp_menu_now(), (UINT)p->display_menu, MF_BYPOSITION | MF_GRAYED | MF_DISABLED);
  return result;
}
