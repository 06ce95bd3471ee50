// Window geometry and full screen: the main window's size and style, the
// virtual screen's size and place, the full-screen picture rectangle, and the
// switches between full screen and windowed.
#include <cstring>

#include "ks_dsp_internal.h"
#include "ks_mem.h"
#include "win_kernel.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_timer.h"
#include "win_window.h"

#define KS_DSP_WINDOWED_STYLE (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)

static u32 ks_dsp_geometry_flags(void) { return ks_dsp_video_options ? ks_dsp_video_options->flags : 0; }

static i32 ks_dsp_geometry_keep_aspect(void) {
  return ks_dsp_params && ks_dsp_video_options && ks_dsp_video_options->keep_aspect && ks_dsp_params->design_w > 0 &&
         ks_dsp_params->design_h > 0;
}

static i32 ks_dsp_3d_holds_screen(void) { return ks_dsp_3d_on && ks_dsp_3d_exclusive; }

// The size of the mode set now; the screen's size while no mode is set.
static void ks_dsp_mode_size(i32 *width, i32 *height) {
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  if (mode) {
    *width = (i32)mode->width;
    *height = (i32)mode->height;
  } else {
    *width = GetSystemMetrics(SM_CXSCREEN);
    *height = GetSystemMetrics(SM_CYSCREEN);
  }
}

static i32 ks_dsp_abs(i32 v) { return v < 0 ? -v : v; }

static void ks_dsp_present(void) {
  if (ks_dsp_present_hook) ks_dsp_present_hook();
}

static void ks_dsp_resume_post(void) { PostMessageA(ks_dsp_hwnd, WM_LBUTTONDOWN, 0, 0); }

// ---------------------------------------------------------------------------
// The virtual screen

void ks_dsp_virtual_screen_resize(KS_BITMAP *bmp, i16 dw_in, i16 dh_in, RECT *out) {
  // The back end that holds the screen keeps its own picture size.
  if (!bmp || ks_dsp_3d_holds_screen()) return;
  KS_DSP_PARAMS *p = ks_dsp_params;
  i32 dw = dw_in, dh = dh_in;
  if (p && (ks_dsp_geometry_flags() & KS_DSP_DESIGN_SIZE)) {
    dw = p->design_w - bmp->w;
    dh = p->design_h - bmp->h;
  }
  i32 margin_x = p ? p->margin_x : 0, margin_y = p ? p->margin_y : 0;
  // Never a picture without pixels, whatever the record asks for.
  i32 min_w = p && p->min_w > 1 ? p->min_w : 1, min_h = p && p->min_h > 1 ? p->min_h : 1;
  i32 mode_w, mode_h;
  ks_dsp_mode_size(&mode_w, &mode_h);

  if (ks_dsp_fullscreen) {
    bmp->x = (i16)((mode_w - margin_x - bmp->w) >> 1);
    bmp->y = (i16)((mode_h - margin_y - bmp->h) >> 1);
    if (out) *out = RECT{bmp->x, bmp->y, bmp->x + bmp->w, bmp->y + bmp->h};
  } else {
    bmp->x = 0;
    bmp->y = 0;
  }
  if (dw == 0 && dh == 0) return;

  KS_BITMAP r = *bmp;
  i32 w = bmp->w + dw;
  if (w >= min_w && w <= mode_w - margin_x) {
    r.w = (i16)w;
    if (ks_dsp_fullscreen) {
      r.x = (i16)(r.x - (dw >> 1));
      if (out) {
        out->left = r.x;
        out->right = r.x + r.w;
      }
    }
  }
  i32 h = bmp->h + dh;
  if (h >= min_h && h <= mode_h - margin_y) {
    r.h = (i16)h;
    if (ks_dsp_fullscreen) {
      r.y = (i16)(r.y - (dh >> 1));
      if (out) {
        out->top = r.y;
        out->bottom = r.y + r.h;
      }
    }
  }
  if (r.w == bmp->w && r.h == bmp->h) return;

  if (ks_dsp_geometry_keep_aspect()) {
    if (ks_dsp_abs(r.h - bmp->h) > ks_dsp_abs(r.w - bmp->w))
      r.w = (i16)(p->design_w * r.h / p->design_h);
    else
      r.h = (i16)(p->design_h * r.w / p->design_w);
    if (r.w == bmp->w && r.h == bmp->h) return;
    if (ks_dsp_fullscreen) {
      r.x = (i16)((mode_w - margin_x - r.w) >> 1);
      r.y = (i16)((mode_h - margin_y - r.h) >> 1);
      if (out) *out = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
    }
  }
  if (r.w < 1 || r.h < 1) return;

  i32 bytes = bmp->bpp / 8 > 0 ? bmp->bpp / 8 : 1;
  u64 size = (u64)r.w * (u64)r.h * (u64)bytes;
  void *pixels = size <= 0xFFFFFFFFu ? ks_mem_realloc(bmp->pixels, (u32)size) : nullptr;
  if (!pixels) {
    ks_dsp_init_error("Sorry, I can't allocate enough memory! Please close other applications and try again");
    return;
  }
  if (p && p->debug_names) ks_mem_name(pixels, "KS_DSP resize virtual buffer");
  r.pixels = (u8 *)pixels;
  memset(pixels, 0, (size_t)size);
  *bmp = r;
  if (ks_dsp_game_screen) *ks_dsp_game_screen = r;

  ks_dsp_rect_list_rescale();
  if (ks_dsp_3d_on) {
    KS_RECT area = {bmp->x, bmp->y, bmp->w, bmp->h};
    ks_dsp_3d.ks_dsp_3d_resize(&area);
  }
  if (ks_dsp_repaint && ks_dsp_started) ks_dsp_repaint();
  if (ks_dsp_video_on) ks_dsp_redraw();
}

// ---------------------------------------------------------------------------
// The window

static i32 ks_dsp_clamp(i32 v, i32 low, i32 high) { return v < low ? low : v > high ? high : v; }

void ks_dsp_window_size_set(i32 x, i32 y, i32 w, i32 h, RECT *out) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  KS_BITMAP &vs = ks_dsp_virtual_screen;
  // The position and size can come from a damaged settings file: held to what
  // a picture's 16-bit sizes and a screen's coordinates can be, the frame and
  // position sums below stay in range and the size changes handed to the
  // virtual screen are the ones asked for.
  x = ks_dsp_clamp(x, -32767, 32767);
  y = ks_dsp_clamp(y, -32767, 32767);
  w = ks_dsp_clamp(w, 0, 32767);
  h = ks_dsp_clamp(h, 0, 32767);
  if (p && ks_dsp_video_options) {
    if (ks_dsp_video_options->flags & KS_DSP_DESIGN_SIZE) {
      w = p->design_w;
      h = p->design_h;
    }
    if (ks_dsp_geometry_keep_aspect()) {
      // The side the user moved less follows the other.
      if (ks_dsp_abs(w - vs.w) < ks_dsp_abs(h - vs.h))
        w = p->design_w * h / p->design_h;
      else
        h = p->design_h * w / p->design_w;
    }
  }
  HWND hwnd = ks_dsp_hwnd;
  RECT r;
  if (ks_dsp_fullscreen) {
    i32 mode_w, mode_h;
    ks_dsp_mode_size(&mode_w, &mode_h);
    r = RECT{0, 0, mode_w, mode_h};
    i32 dw = w - vs.w, dh = h - vs.h;
    if (vs.w + dw > mode_w) dw = mode_w - vs.w;
    if (vs.h + dh > mode_h) dh = mode_h - vs.h;
    vs.x = (i16)((mode_w - vs.w) / 2);
    vs.y = (i16)((mode_h - vs.h) / 2);
    ks_dsp_virtual_screen_resize(&vs, (i16)dw, (i16)dh, nullptr);
    if (hwnd) {
      DWORD style = (DWORD)GetWindowLongA(hwnd, GWL_STYLE);
      // Full screen has no frame to size and no box: the three go whichever
      // of them the style held (flipping them would put back those it lacked).
      if (style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX))
        style = (style & ~(WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)) | WS_BORDER;
      if (ks_dsp_3d_on || (ks_dsp_geometry_flags() & KS_DSP_USE_3D)) {
        if (style & WS_CAPTION) style &= ~(WS_MAXIMIZE | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX);
        if (!ks_dsp_menu) ks_dsp_menu = GetMenu(hwnd);
        SetMenu(hwnd, nullptr);
      }
      SetWindowLongA(hwnd, GWL_STYLE, (LONG)style);
    }
  } else {
    i32 min_w = p ? p->min_w : 0, min_h = p ? p->min_h : 0;
    i32 cw = w > min_w ? w : min_w, ch = h > min_h ? h : min_h;
    ks_dsp_virtual_screen_resize(&vs, (i16)(cw - vs.w), (i16)(ch - vs.h), nullptr);
    if (hwnd && !ks_dsp_minimized) {
      DWORD style = (DWORD)GetWindowLongA(hwnd, GWL_STYLE);
      SetWindowLongA(hwnd, GWL_STYLE, (LONG)(style | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX));
    }
    RECT m = {0, 0, cw, ch};
    AdjustWindowRect(&m, 0, TRUE);
    ks_dsp_menu_height = (m.bottom - m.top) - vs.h;

    r = RECT{0, 0, cw, ch};
    if (hwnd)
      AdjustWindowRectEx(&r, (DWORD)GetWindowLongA(hwnd, GWL_STYLE), GetMenu(hwnd) != nullptr,
                         (DWORD)GetWindowLongA(hwnd, GWL_EXSTYLE));
    else
      AdjustWindowRect(&r, KS_DSP_WINDOWED_STYLE, TRUE);
    if (r.left < 0) {
      r.right -= r.left;
      r.left = 0;
    }
    if (r.top < 0) {
      r.bottom -= r.top;
      r.top = 0;
    }
    r.left += x;
    r.right += x;
    r.top += y;
    r.bottom += y;

    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    i32 rw = r.right - r.left, rh = r.bottom - r.top;
    if (r.left < area.left) r.left = area.left;
    if (r.top < area.top) r.top = area.top;
    if (r.left > area.right) r.left = 0;
    if (r.top > area.bottom) r.top = 0;
    if (rw > area.right - area.left) rw = area.right - area.left;
    if (rh > area.bottom - area.top) rh = area.bottom - area.top;
    r.right = r.left + rw;
    r.bottom = r.top + rh;
  }

  if (out) {
    *out = r;
    return;
  }
  if (hwnd) {
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    if (!ks_dsp_minimized) {
      DrawMenuBar(hwnd);
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    }
  }
  if (ks_dsp_fullscreen && ks_dsp_video_on) ks_dsp_present();
  ks_dsp_window_placement_update();
}

// The window's outer rectangle, its client rectangle and the client on the screen.
static void ks_dsp_window_rects_read(void) {
  HWND hwnd = ks_dsp_hwnd;
  GetWindowRect(hwnd, &ks_dsp_window_rect);
  GetClientRect(hwnd, &ks_dsp_client_rect);
  POINT a = {ks_dsp_client_rect.left, ks_dsp_client_rect.top};
  POINT b = {ks_dsp_client_rect.right, ks_dsp_client_rect.bottom};
  ClientToScreen(hwnd, &a);
  ClientToScreen(hwnd, &b);
  ks_dsp_client_screen_rect = RECT{a.x, a.y, b.x, b.y};
}

void ks_dsp_window_placement_update(void) {
  if (ks_dsp_placement_busy || ks_dsp_minimized || !ks_dsp_mode_applied || !ks_dsp_hwnd) return;
  HWND hwnd = ks_dsp_hwnd;
  if (ks_dsp_fullscreen) {
    i32 mode_w, mode_h;
    ks_dsp_mode_size(&mode_w, &mode_h);
    SetWindowPos(hwnd, nullptr, 0, 0, mode_w, mode_h, SWP_NOZORDER | SWP_NOACTIVATE);
    ks_dsp_redraw();
    return;
  }
  KS_DSP_PARAMS *p = ks_dsp_params;
  i32 min_w = p ? p->min_w : 0, min_h = p ? p->min_h : 0;
  ks_dsp_window_rects_read();
  i32 cw = ks_dsp_client_rect.right - ks_dsp_client_rect.left;
  i32 ch = ks_dsp_client_rect.bottom - ks_dsp_client_rect.top;
  if (cw >= min_w && ch >= min_h) {
    if (ks_dsp_geometry_keep_aspect() && ch > 0 &&
        (float)cw / (float)ch != (float)p->design_w / (float)p->design_h) {
      // The correction moves the window again; the nested update it causes has nothing to add.
      ks_dsp_placement_busy = 1;
      ks_dsp_window_size_set(ks_dsp_window_rect.left, ks_dsp_window_rect.top, cw, ch, nullptr);
      ks_dsp_window_rects_read();
      ks_dsp_placement_busy = 0;
      cw = ks_dsp_client_rect.right - ks_dsp_client_rect.left;
      ch = ks_dsp_client_rect.bottom - ks_dsp_client_rect.top;
    }
    ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(cw - ks_dsp_virtual_screen.w),
                                 (i16)(ch - ks_dsp_virtual_screen.h), nullptr);
    ks_dsp_present();
  } else {
    // A work area too small for the minimum keeps the client small whatever
    // is asked: the size set's own update must not ask again and again.
    ks_dsp_placement_busy = 1;
    ks_dsp_window_size_set(ks_dsp_window_rect.left, ks_dsp_window_rect.top, cw > min_w ? cw : min_w,
                           ch > min_h ? ch : min_h, nullptr);
    ks_dsp_placement_busy = 0;
    ks_dsp_present();
  }
}

// ---------------------------------------------------------------------------
// Full screen and windowed

// Set while a switch from windowed to full screen sets its mode. The flag
// tells the mode set which way it goes before the screen has gone there, so a
// message the mode set shows (a refused mode) would find "full screen" on a
// windowed screen and toggle around its box, into the same refusal again,
// without end: a toggle asked for during such a switch leaves the screen as
// it is.
static i32 ks_dsp_switching = 0;

static i32 ks_dsp_switch_to_fullscreen(i32 index) {
  i32 was = ks_dsp_switching;
  ks_dsp_switching = 1;
  i32 ok = ks_dsp_video_mode_set((i16)index);
  ks_dsp_switching = was;
  return ok;
}

i32 ks_dsp_fullscreen_toggle(void) {
  if (ks_dsp_switching) return ks_dsp_fullscreen ? 0 : 1;
  if (ks_dsp_3d_holds_screen()) {
    ks_dsp_fullscreen = !ks_dsp_fullscreen;
    ks_dsp_video_mode_set(ks_dsp_minimized ? ks_dsp_mode_windowed : ks_dsp_mode_fullscreen);
    return 0;
  }
  u32 flags = ks_dsp_geometry_flags();
  if (ks_dsp_video_options) {
    if ((flags & KS_DSP_WINDOWED_ONLY) && !ks_dsp_fullscreen) return 0;
    if ((flags & KS_DSP_FULLSCREEN_ONLY) && ks_dsp_fullscreen && !ks_dsp_minimized) return 0;
  }
  ks_dsp_fullscreen = !ks_dsp_fullscreen;
  if (!ks_dsp_fullscreen) {
    if (ks_dsp_menu && ks_dsp_hwnd) SetMenu(ks_dsp_hwnd, ks_dsp_menu);
    if (!ks_dsp_video_mode_set(ks_dsp_mode_windowed)) ks_dsp_fullscreen = !ks_dsp_fullscreen;
    if (ks_dsp_active && ks_dsp_video_on && ks_dsp_256_colors && !ks_dsp_3d_on) {
      ks_dsp_palette_hook.set(ks_dsp_current_palette);
      ks_dsp_redraw();
    }
    ks_dsp_present();
  } else if (!ks_dsp_switch_to_fullscreen(ks_dsp_mode_fullscreen)) {
    // No full-screen mode to go to (none chosen, or one refused): the window
    // stays as it is and must not be taken for full screen.
    ks_dsp_fullscreen = 0;
  }
  ks_dsp_resume_post();
  return ks_dsp_fullscreen ? 0 : 1;
}

// Full screen in the resolution-list entry that carries `flag`; a list in
// which no entry carries it stands for its first entry, as the menu's low-res
// and high-res entries do until one is found.
static i32 ks_dsp_fullscreen_entry(u16 flag) {
  if (ks_dsp_3d_holds_screen()) return 1;
  const KS_RESOLUTION *entry = nullptr;
  for (const KS_RESOLUTION *e = ks_dsp_resolutions; e && e->width != 0; e++)
    if (e->flags & flag) {
      entry = e;
      break;
    }
  if (!entry && ks_dsp_resolutions && ks_dsp_resolutions[0].width != 0) entry = &ks_dsp_resolutions[0];
  if (entry) {
    i16 depth = (i16)(ks_dsp_3d_on ? 16 : ks_dsp_virtual_bpp);
    i32 index = ks_dsp_video_mode_find((u32)(u16)entry->width, (u32)(u16)entry->height, depth);
    KS_VIDEO_MODE *mode = ks_dsp_mode_get(index);
    if (mode) {
      i32 width = (i32)mode->width, height = (i32)mode->height;
      i32 was = ks_dsp_fullscreen;
      ks_dsp_fullscreen = 1;
      if (was ? ks_dsp_video_mode_set((i16)index) : ks_dsp_switch_to_fullscreen(index))
        ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(width - ks_dsp_virtual_screen.w),
                                     (i16)(height - ks_dsp_virtual_screen.h), &ks_dsp_full_rect);
      else
        ks_dsp_fullscreen = was;
    }
  }
  ks_dsp_resume_post();
  return 1;
}

i32 ks_dsp_fullscreen_lowres(void) { return ks_dsp_fullscreen_entry(1); }

i32 ks_dsp_fullscreen_highres(void) { return ks_dsp_fullscreen_entry(2); }

BOOL ks_dsp_fullscreen_minimize(void) {
  if (ks_dsp_fullscreen) {
    ks_dsp_minimized = 1;
    ks_dsp_fullscreen = 0;
    ks_dsp_active = 0;
    if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, 0);
    ks_dsp_video_mode_set(ks_dsp_mode_windowed);
    ks_dsp_fullscreen = 1;
    ks_dsp_minimized = 0;
    ks_dsp_minimized_fullscreen = -1;
  }
  return PostMessageA(ks_dsp_hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

i32 ks_dsp_present_fullscreen(i32 argument) {
  (void)argument;  // the present hooks take none
  (void)GetTickCount();
  if (ks_dsp_fullscreen && ks_dsp_present_hook) return ks_dsp_present_hook();
  return 0;
}
