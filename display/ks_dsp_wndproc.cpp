// The display's handling of the main window's messages: activation and
// minimising, the process priority, the full-screen switches, the Display,
// resolution, mode and language commands, the keys that move the picture or
// take a snapshot, and the system commands full screen swallows. The game's
// window procedure returns what this returns.
#include "ks_dsp_internal.h"
#include "win_ddraw.h"
#include "win_gdi.h"
#include "win_kernel.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_window.h"

// Ids of the single menu commands; each has its own case in ks_dsp_proc_command.
#define KS_DSP_CMD_LOWRES 50001
#define KS_DSP_CMD_HIGHRES 50002
#define KS_DSP_CMD_FULLSCREEN 50003
#define KS_DSP_CMD_COLORS 50004
#define KS_DSP_CMD_DEFAULT_SIZE 50005
// The last three are the first ids of runs: entry n of a list has the id base + n, so 50103 asks
// for entry 3 of the resolution table.
#define KS_DSP_CMD_RESOLUTION 50100
#define KS_DSP_CMD_MODE 50201
#define KS_DSP_CMD_LANGUAGE 50300
// Mode items stop short of the language ids.
#define KS_DSP_CMD_MODE_MAX 99

// A drag of the caption.
#define KS_DSP_SC_DRAGMOVE 0xF012

// With no options record set, no flag counts as set, so callers can test bits without checking the
// pointer.
static u32 ks_dsp_proc_flags(void) { return ks_dsp_video_options ? ks_dsp_video_options->flags : 0; }

static i32 ks_dsp_proc_3d_holds_screen(void) { return ks_dsp_3d_on && ks_dsp_3d_exclusive; }

// The display's own flag and the game's copy are written together here, so the two agree. The
// game's copy is skipped while no params are set.
static void ks_dsp_proc_active(i32 on) {
  ks_dsp_active = on;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->active, on);
}

// -1 means nothing is remembered, and the first caller wins. SC_MINIMIZE clears ks_dsp_fullscreen
// right after this call; a second call before the restore would otherwise replace a remembered 1
// with 0, and the game would come back in a window.
static void ks_dsp_proc_remember_fullscreen(void) {
  if (ks_dsp_minimized_fullscreen < 0) ks_dsp_minimized_fullscreen = ks_dsp_fullscreen;
}

// Reads the style back first, so bits named in neither argument survive. A bit named in both ends
// up removed.
static void ks_dsp_proc_style(HWND hwnd, DWORD add, DWORD remove) {
  DWORD style = (DWORD)GetWindowLongA(hwnd, GWL_STYLE);
  SetWindowLongA(hwnd, GWL_STYLE, (LONG)((style | add) & ~remove));
}

static void ks_dsp_proc_hide_frame(HWND hwnd) {
  ks_dsp_proc_style(hwnd, 0, WS_CAPTION | WS_SYSMENU);
  // SetMenu detaches the menu without destroying it, so the handle is kept here for
  // ks_dsp_proc_enter_loop to attach again.
  if (!ks_dsp_menu) ks_dsp_menu = GetMenu(hwnd);
  SetMenu(hwnd, nullptr);
}

// Posts a click, which ks_dsp_proc_lbuttondown answers by marking the display active and
// redrawing. Being posted, it is handled after the current message and after whatever the caller
// posted before it. A display still minimised by then ignores it.
static void ks_dsp_proc_resume(HWND hwnd) { PostMessageA(hwnd, WM_LBUTTONDOWN, 0, 0); }

// The table ends at the first entry of width 0. A null table counts as empty.
static i32 ks_dsp_proc_resolution_count(void) {
  i32 n = 0;
  for (const KS_RESOLUTION *r = ks_dsp_resolutions; r && r->width != 0; r++) n++;
  return n;
}

// ---------------------------------------------------------------------------
// Messages

static void ks_dsp_proc_activate(HWND hwnd, WPARAM wparam) {
  // The minimised state in the high word makes the value another one: only
  // plain activations and deactivations are handled, the whole value compared.
  if (wparam > WA_CLICKACTIVE) return;
  i32 active = wparam != WA_INACTIVE;
  // Activating a minimised display becomes a restore. The active flag is left alone here, because
  // the SC_RESTORE case sets it together with the return to full screen.
  if (active && ks_dsp_minimized) {
    PostMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    return;
  }
  ks_dsp_proc_active(active);
  // Losing the activation while the picture is up asks for a minimise and leaves the priority as
  // it is.
  if (!active && !ks_dsp_minimized) {
    PostMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return;
  }
  // Two cases get here: activation of a display that is not minimised, and deactivation of one
  // that is.
  ks_dsp_minimized = !active;
  if (ks_dsp_minimized) ks_dsp_proc_remember_fullscreen();
  // The background process drops to idle priority, so other programs get the processor first.
  SetPriorityClass(GetCurrentProcess(), active ? HIGH_PRIORITY_CLASS : IDLE_PRIORITY_CLASS);
  if (active && ks_dsp_video_on) {
    if (ks_dsp_fullscreen && ks_dsp_3d_on) ks_dsp_proc_hide_frame(hwnd);
    // Another program may have changed the system palette in the meantime, so 256-colour modes set
    // theirs again before the redraw.
    if (ks_dsp_256_colors) ks_dsp_palette_hook.set(ks_dsp_current_palette);
    ks_dsp_redraw();
  }
}

static void ks_dsp_proc_display_change(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  if (!ks_dsp_video_on) return;
  if (ks_dsp_proc_flags() & KS_DSP_FULLSCREEN_ONLY) {
    // Another program changed the mode: a full-screen-only game steps aside.
    PostMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return;
  }
  // The message packs the new width and height into lparam and brings the colour depth in wparam.
  u32 width = LOWORD(lparam), height = HIWORD(lparam);
  i16 depth = (i16)wparam;
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  // The display's own switches are reported here too. A report that matches the current mode ends
  // here, or each switch would start another.
  if (mode && mode->width == width && mode->height == height && mode->bpp == depth) return;
  i32 index = ks_dsp_video_mode_find(width, height, depth);
  if (index >= 0) ks_dsp_video_mode_set((i16)index);
}

static void ks_dsp_proc_keydown(HWND hwnd, WPARAM key) {
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
      if (ks_dsp_fullscreen) {
        // One key changes one side by 12: '1' and '2' make the picture narrower and wider, '3' and
        // '4' lower and taller.
        i16 dw = key == '1' ? -12 : key == '2' ? 12 : 0;
        i16 dh = key == '3' ? -12 : key == '4' ? 12 : 0;
        ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, dw, dh, &ks_dsp_full_rect);
      }
      break;
    case VK_F4:
      // F4 is passed on as Alt+Enter, so the rules in ks_dsp_proc_syskeydown hold for both. The
      // click is posted second and finds the switch already made.
      PostMessageA(hwnd, WM_SYSKEYDOWN, VK_RETURN, 0);
      ks_dsp_proc_resume(hwnd);
      break;
    case VK_F9:
      ks_bit_snapshot();
      break;
    default:
      break;
  }
}

static void ks_dsp_proc_syskeydown(HWND hwnd, WPARAM key) {
  if (key == VK_TAB) {
    if (ks_dsp_fullscreen && !ks_dsp_minimized) {
      PostMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      // Full screen is remembered before the toggle. The minimise posted above is handled later,
      // finds a value already remembered and keeps it.
      ks_dsp_proc_remember_fullscreen();
      ks_dsp_minimized = 1;
      ks_dsp_fullscreen_toggle();
    }
  } else if (key == VK_RETURN) {
    u32 flags = ks_dsp_proc_flags();
    // A minimised display toggles whatever its flags. Otherwise options must exist and allow both
    // states; the pointer is tested as well because missing options also read as flags 0.
    if (ks_dsp_minimized ||
        (ks_dsp_video_options && !(flags & KS_DSP_WINDOWED_ONLY) && !(flags & KS_DSP_FULLSCREEN_ONLY)))
      ks_dsp_fullscreen_toggle();
  }
}

// Runs for real clicks and for those ks_dsp_proc_resume posts.
static void ks_dsp_proc_lbuttondown(HWND hwnd) {
  ks_dsp_proc_active(1);
  ks_dsp_minimized = 0;
  if (ks_dsp_proc_flags() & KS_DSP_FULLSCREEN_ONLY) {
    // A full-screen-only game that was left in a window goes back to full screen at the click.
    if (!ks_dsp_fullscreen) ks_dsp_fullscreen_toggle();
  }
  if (ks_dsp_fullscreen && ks_dsp_3d_on) ks_dsp_proc_hide_frame(hwnd);
  if (ks_dsp_video_on) ks_dsp_redraw();
  ks_dsp_proc_active(1);
}

// Returns 1 when the message is swallowed (result 0).
static i32 ks_dsp_proc_enter_loop(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  if (ks_dsp_proc_3d_holds_screen()) {
    // No menu and no sizing over a screen the back end holds.
    PostMessageA(hwnd, WM_EXITMENULOOP, 0, 0);
    if (ks_dsp_fullscreen) {
      SetCursor(nullptr);
      ks_dsp_proc_resume(hwnd);
    }
    return 1;
  }
  // The display counts as inactive while the menu or sizing loop runs. ks_dsp_window_proc then
  // lets Windows paint the frame and takes note of moves.
  ks_dsp_proc_active(0);
  if (!ks_dsp_fullscreen) return 0;
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  // One short side is enough: 640x400 fails on its height, while 640x480 passes.
  if (mode && (mode->width < 640 || mode->height < 480)) {
    // The menu does not fit a mode this small: the desktop's size first, then the loop again.
    KS_VIDEO_MODE *desktop = ks_dsp_mode_get(ks_dsp_mode_desktop);
    i32 index = desktop ? ks_dsp_video_mode_find(desktop->width, desktop->height, ks_dsp_menu_lookup_depth()) : -1;
    // When the desktop's size has no mode at the menu's depth, the desktop mode itself is used at
    // its own depth.
    if (index < 0) index = ks_dsp_mode_desktop;
    // Asked again only after a switch that took: a refused one would ask for ever.
    if (ks_dsp_video_mode_set((i16)index)) PostMessageA(hwnd, WM_ENTERMENULOOP, wparam, lparam);
  } else {
    // GDI draws the menu on its own surface, which after page flips may not be the one on show.
    // This brings it to the front first.
    if (ks_dsp_ddraw2) ks_dsp_ddraw2->FlipToGDISurface();
    ks_dsp_proc_style(hwnd, WS_CAPTION, 0);
    if (!GetMenu(hwnd) && ks_dsp_menu) SetMenu(hwnd, ks_dsp_menu);
    DrawMenuBar(hwnd);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Commands

static void ks_dsp_proc_colors(HWND hwnd) {
  // The flag is flipped before the search and flipped back if the current size has no mode at the
  // new depth, so it keeps matching the mode in use.
  ks_dsp_256_colors = !ks_dsp_256_colors;
  i16 depth;
  if (ks_dsp_256_colors) {
    depth = ks_dsp_menu_lookup_depth();
  } else {
    KS_VIDEO_MODE *desktop = ks_dsp_mode_get(ks_dsp_mode_desktop);
    depth = desktop ? desktop->bpp : ks_dsp_menu_lookup_depth();
  }
  KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current);
  i32 index = mode ? ks_dsp_video_mode_find(mode->width, mode->height, depth) : -1;
  if (index < 0) {
    ks_dsp_256_colors = !ks_dsp_256_colors;
    ks_dsp_message_box("This resolution isn't supported!", nullptr, 0);
  } else {
    ks_dsp_video_mode_set((i16)index);
  }
  ks_dsp_proc_resume(hwnd);
}

static void ks_dsp_proc_default_size(HWND hwnd) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  if (p) {
    // A window is given its size outright, but the virtual screen takes the change in size: with a
    // design width of 800 and a picture now 776 wide, 24 is passed.
    if (!ks_dsp_fullscreen)
      ks_dsp_window_size_set(ks_dsp_window_rect.left, ks_dsp_window_rect.top, p->design_w + p->x + 1,
                             p->design_h + p->y + 1, nullptr);
    else
      ks_dsp_virtual_screen_resize(&ks_dsp_virtual_screen, (i16)(p->design_w - ks_dsp_virtual_screen.w),
                                   (i16)(p->design_h - ks_dsp_virtual_screen.h), &ks_dsp_full_rect);
  }
  ks_dsp_proc_resume(hwnd);
}

// The caller has checked that the params and the list exist and that i lies below the list's
// count.
static void ks_dsp_proc_language(i32 i) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  KS_LANGUAGE_LIST *list = p->languages;
  if (!list->multi_languages || !list->language) return;
  KS_LANGUAGE *wanted = list->language[i];
  if (!wanted) return;  // a slot no language fills
  KS_LANGUAGE *current = ks_dsp_language_current(list);
  // Languages are compared by number and not by slot, so picking the one in use does not reload
  // the menu.
  if (current && current->number == wanted->number) return;
  list->current = i;
  ks_dsp_menu_load(p);
}

static void ks_dsp_proc_command(HWND hwnd, WPARAM wparam) {
  // The high word tells a menu choice from an accelerator key; both are handled alike.
  i32 id = LOWORD(wparam);
  KS_DSP_PARAMS *p = ks_dsp_params;
  switch (id) {
    case KS_DSP_CMD_LOWRES:
      ks_dsp_fullscreen_lowres();
      return;
    case KS_DSP_CMD_HIGHRES:
      ks_dsp_fullscreen_highres();
      return;
    case KS_DSP_CMD_FULLSCREEN:
      PostMessageA(hwnd, WM_SYSKEYDOWN, VK_RETURN, 0);
      ks_dsp_proc_resume(hwnd);
      return;
    case KS_DSP_CMD_COLORS:
      ks_dsp_proc_colors(hwnd);
      return;
    case KS_DSP_CMD_DEFAULT_SIZE:
      ks_dsp_proc_default_size(hwnd);
      return;
    default:
      break;
  }
  // Without a language list the count is 0, and the test below fails for every id.
  i32 languages = p && p->languages ? p->languages->count : 0;
  // The runs are tested from the highest base down, since an id such as 50300 also lies above the
  // bases of modes and resolutions.
  if (id >= KS_DSP_CMD_LANGUAGE && id - KS_DSP_CMD_LANGUAGE < languages) {
    ks_dsp_proc_language(id - KS_DSP_CMD_LANGUAGE);
  } else if (id >= KS_DSP_CMD_MODE && id - KS_DSP_CMD_MODE < ks_dsp_mode_count &&
             id - KS_DSP_CMD_MODE < KS_DSP_CMD_MODE_MAX) {
    // Without a mode menu the id is still taken as a mode's, but nothing switches.
    if (p && p->mode_menu) ks_dsp_video_mode_set((i16)(id - KS_DSP_CMD_MODE));
  } else if (id >= KS_DSP_CMD_RESOLUTION && id - KS_DSP_CMD_RESOLUTION < ks_dsp_proc_resolution_count()) {
    const KS_RESOLUTION &entry = ks_dsp_resolutions[id - KS_DSP_CMD_RESOLUTION];
    // The casts keep the low 16 bits of each side and stop a sign from spreading into the u32.
    i32 index = ks_dsp_video_mode_find((u32)(u16)entry.width, (u32)(u16)entry.height, ks_dsp_menu_lookup_depth());
    if (index >= 0) ks_dsp_video_mode_set((i16)index);
  }
  // The game's and the sound module's own commands are resumed too.
  ks_dsp_proc_resume(hwnd);
}

// Returns 1 when the command is swallowed, with its result in *result.
static i32 ks_dsp_proc_syscommand(HWND hwnd, WPARAM wparam, LRESULT *result) {
  // Windows uses the low four bits of a system command itself, so they are masked off before
  // comparing.
  u32 command = (u32)wparam & 0xFFF0u;
  // Masked, 0xF012 would read as SC_MOVE, so the drag is recognised by the whole value. It then
  // runs the restore steps, and returning 0 leaves the move itself to Windows.
  if (wparam == KS_DSP_SC_DRAGMOVE) command = SC_RESTORE;
  switch (command) {
    case SC_MINIMIZE:
      ks_dsp_proc_active(0);
      // Must come before the next line clears ks_dsp_fullscreen, or a window would be remembered.
      ks_dsp_proc_remember_fullscreen();
      ks_dsp_fullscreen = 0;
      ks_dsp_minimized = 1;
      ks_dsp_proc_style(hwnd, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0);
      // Windows does the minimising itself, through DefWindowProcA.
      return 0;
    case SC_MAXIMIZE:
      // The window is never maximised: the command means low-res full screen.
      ks_dsp_fullscreen_lowres();
      ks_dsp_proc_resume(hwnd);
      *result = 0;
      return 1;
    case SC_RESTORE: {
      ks_dsp_proc_active(1);
      ks_dsp_minimized = 0;
      // Only a state remembered at the minimise is returned to: with none
      // remembered, a drag of the caption must not switch.
      i32 remembered = ks_dsp_minimized_fullscreen >= 0 && ks_dsp_fullscreen != ks_dsp_minimized_fullscreen;
      i32 back_to_full = (ks_dsp_proc_flags() & KS_DSP_FULLSCREEN_ONLY) && !ks_dsp_fullscreen;
      // Both reasons can hold at once, and two toggles would cancel out, so they share one. With 1
      // remembered and ks_dsp_fullscreen at 0 it switches; with 0 remembered it does so only for a
      // full-screen-only game.
      if (remembered || back_to_full) ks_dsp_fullscreen_toggle();
      ks_dsp_minimized_fullscreen = -1;
      if (ks_dsp_video_on) ks_dsp_redraw();
      ks_dsp_proc_resume(hwnd);
      return 0;
    }
    case SC_NEXTWINDOW:
    case SC_PREVWINDOW:
    case SC_TASKLIST:
      // Task switching is blocked while the 3D back end holds a full screen, and for
      // full-screen-only games in any state.
      if ((ks_dsp_proc_3d_holds_screen() && ks_dsp_fullscreen) || (ks_dsp_proc_flags() & KS_DSP_FULLSCREEN_ONLY)) {
        *result = 1;
        return 1;
      }
      return 0;
    // The screen saver and monitor power-off are refused in a window as well.
    case SC_SCREENSAVE:
    case SC_MONITORPOWER:
      *result = 0;
      return 1;
    default:
      return 0;
  }
}

// A case that breaks still passes its message on to DefWindowProcA; one that returns keeps it from
// Windows.
LRESULT CALLBACK ks_dsp_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      if (ks_dsp_active) {
        PAINTSTRUCT paint;
        // BeginPaint marks the area as painted even when nothing is drawn; without it Windows
        // would go on sending WM_PAINT.
        BeginPaint(hwnd, &paint);
        if (ks_dsp_video_on && !ks_dsp_fullscreen && ks_dsp_splash_window && ks_dsp_present_hook)
          ks_dsp_present_hook();
        EndPaint(hwnd, &paint);
        return 1;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_SIZE:
      // Neither size is one to record as the window's placement.
      if (wparam == SIZE_MINIMIZED || wparam == SIZE_MAXIMIZED) break;
      [[fallthrough]];
    case WM_MOVE:
      if (!ks_dsp_active) ks_dsp_window_placement_update();
      break;
    case WM_ACTIVATE:
      ks_dsp_proc_activate(hwnd, wparam);
      break;
    case WM_DISPLAYCHANGE:
      ks_dsp_proc_display_change(hwnd, wparam, lparam);
      break;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      // Skipping the default handling keeps Windows from drawing caption and border over the
      // picture.
      if (ks_dsp_active && ks_dsp_video_on && (ks_dsp_fullscreen || ks_dsp_splash_window)) return 0;
      break;
    case WM_KEYDOWN:
      ks_dsp_proc_keydown(hwnd, wparam);
      break;
    case WM_SYSKEYDOWN:
      ks_dsp_proc_syskeydown(hwnd, wparam);
      break;
    case WM_COMMAND:
      ks_dsp_proc_command(hwnd, wparam);
      break;
    case WM_SYSCOMMAND: {
      LRESULT result = 0;
      if (ks_dsp_proc_syscommand(hwnd, wparam, &result)) return result;
      break;
    }
    case WM_LBUTTONDOWN:
      if (!ks_dsp_minimized) ks_dsp_proc_lbuttondown(hwnd);
      break;
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      if (ks_dsp_proc_enter_loop(hwnd, wparam, lparam)) return 0;
      break;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
      // WM_PALETTECHANGED names the window that caused it. Answering its own change could set off
      // the next one.
      if (message == WM_PALETTECHANGED && (HWND)wparam == hwnd) break;
      if (!(ks_dsp_proc_flags() & KS_DSP_USE_3D) && ks_dsp_ddraw_palette && ks_dsp_primary_surface)
        ks_dsp_primary_surface->SetPalette(ks_dsp_ddraw_palette);
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}
