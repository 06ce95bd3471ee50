// The display's start-up and shut-down: one instance only, the module's
// data, the [Display] section of the settings INI, the main window, the
// display's list of modes, and the return to the desktop mode at the end.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "gen.h"
#include "ks_dsp_internal.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "win_ddraw.h"
#include "win_display.h"
#include "win_gdi.h"
#include "win_kernel.h"
#include "win_message.h"
#include "win_resource.h"
#include "win_sync.h"
#include "win_timer.h"
#include "win_window.h"

// The list the system's own mode listing starts with, and its growth.
#define KS_DSP_SYS_MODES_START 50
#define KS_DSP_SYS_MODES_GROWTH 10
// The DirectDraw listing's start capacity.
#define KS_DSP_MODES_START 100

// The window can be resized by its border but has no maximise button. The same style goes to
// AdjustWindowRect when the window is centred and to CreateWindowExA when it is made; if the two
// differed, the computed outer size would not match the real frame.
#define KS_DSP_WINDOW_STYLE (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)

static const char ks_dsp_section[] = "Display";

// The cursor of the main window, loaded once with the window.
static HCURSOR ks_dsp_cursor = nullptr;
// What the shut-down noted before it cleared the state that tells it.
static i32 ks_dsp_video_was_on = 0;

static const char *ks_dsp_ini(void) { return ks_io_ini_path_get(); }

// ---------------------------------------------------------------------------
// Module data

// A new, empty mode list of `capacity` entries in place of any earlier one.
static i32 ks_dsp_mode_list_new(i32 capacity) {
  // The capacity is 0 while there is no list, so a failed allocation leaves a null list that
  // claims no entries. The entry count and the mode indices are not touched here; each caller
  // resets them itself.
  if (ks_dsp_mode_list) ks_mem_free(ks_dsp_mode_list);
  ks_dsp_mode_capacity = 0;
  ks_dsp_mode_list = (KS_VIDEO_MODE *)ks_mem_calloc((u32)capacity, (u32)sizeof(KS_VIDEO_MODE));
  if (!ks_dsp_mode_list) return 0;
  ks_dsp_mode_capacity = capacity;
  return 1;
}

static void ks_dsp_mode_list_free(void) {
  if (ks_dsp_mode_list) ks_mem_free(ks_dsp_mode_list);
  ks_dsp_mode_list = nullptr;
  ks_dsp_mode_capacity = 0;
  ks_dsp_mode_count = 0;
  // An index of -1 makes ks_dsp_mode_get return NULL, so code that still asks for a mode after
  // this gets none rather than an entry of the freed list.
  ks_dsp_mode_current = ks_dsp_mode_desktop = ks_dsp_mode_windowed = ks_dsp_mode_fullscreen = -1;
}

// A start that failed half-way gives back what it took.
static i32 ks_dsp_data_init_failed(void) {
  // ks_dsp_data_deinit tests the buffers and lists it releases here one by one, so it copes with a
  // start that stopped at any step. It leaves the mode list alone, which is why that is freed
  // separately.
  ks_dsp_data_deinit();
  ks_dsp_mode_list_free();
  return 0;
}

// Needs ks_dsp_params to be set already, because the virtual screen takes its size from the design
// size there. Without parameters the screen is 0 by 0.
i32 ks_dsp_data_init(void) {
  ks_dsp_mode_count = 0;
  ks_dsp_mode_current = ks_dsp_mode_desktop = ks_dsp_mode_windowed = ks_dsp_mode_fullscreen = -1;
  if (!ks_dsp_mode_list_new(KS_DSP_MODES_START)) return 0;

  ks_dsp_screen_palette = ks_pal_alloc(nullptr, 256, KS_PAL_RGB);
  if (!ks_dsp_screen_palette) return ks_dsp_data_init_failed();
  // The current palette is only a second pointer to the screen palette at first, not a copy, so
  // the two must not both be freed.
  ks_dsp_current_palette = ks_dsp_screen_palette;

  KS_DSP_PARAMS *p = ks_dsp_params;
  memset(&ks_dsp_virtual_screen, 0, sizeof(ks_dsp_virtual_screen));
  ks_dsp_virtual_screen.w = p ? p->design_w : 0;
  ks_dsp_virtual_screen.h = p ? p->design_h : 0;
  ks_dsp_virtual_screen.bpp = (i16)ks_dsp_virtual_bpp;
  // The casts through u16 keep a side above 32767 from turning into a huge number by sign
  // extension. At one byte a pixel, 640 by 480 gives 307200 bytes.
  u32 size = (u32)(u16)ks_dsp_virtual_screen.w * (u32)(u16)ks_dsp_virtual_screen.h * (u32)ks_dsp_virtual_bytes;
  // A size of 0 still asks for one byte, so that a null result can only mean that memory ran out.
  ks_dsp_virtual_screen.pixels = (u8 *)ks_mem_malloc(size ? size : 1);
  if (!ks_dsp_virtual_screen.pixels) return ks_dsp_data_init_failed();
  if (p && p->debug_names) ks_mem_name(ks_dsp_virtual_screen.pixels, "KS_DSP virtual buffer.");
  memset(ks_dsp_virtual_screen.pixels, 0, size);

  ks_bit_scale_line_buffer = (u8 *)ks_mem_malloc(KS_BIT_SCALE_LINE_START);
  if (!ks_bit_scale_line_buffer) return ks_dsp_data_init_failed();
  ks_mem_name(ks_bit_scale_line_buffer, "KS_DSP scale line buffer.");
  ks_bit_scale_line_size = KS_BIT_SCALE_LINE_START;

  // Both hooks start empty. ks_dsp_init fills in the language hook from its parameters later, so
  // this function has to run before that assignment.
  ks_dsp_repaint = nullptr;
  ks_dsp_language_changed = nullptr;
  return 1;
}

void ks_dsp_data_deinit(void) {
  ks_bit_free(&ks_dsp_virtual_screen);
  if (ks_bit_scale_line_buffer) ks_mem_free(ks_bit_scale_line_buffer);
  ks_bit_scale_line_buffer = nullptr;
  ks_bit_scale_line_size = 0;
  // The items are freed before the list that holds them, since the list is needed to reach them.
  // The null tests matter because ks_dsp_init creates the rectangle and point lists late, long
  // after other data that may need releasing.
  if (ks_dsp_rect_list) {
    ks_dsp_rect_list_free();
    ks_list_destroy(ks_dsp_rect_list);
    ks_dsp_rect_list = nullptr;
  }
  if (ks_dsp_point_list) {
    ks_dsp_point_list_free();
    ks_list_destroy(ks_dsp_point_list);
    ks_dsp_point_list = nullptr;
  }
  if (ks_pal_grayscale_list) {
    ks_pal_grayscale_free_all();
    ks_list_destroy(ks_pal_grayscale_list);
    ks_pal_grayscale_list = nullptr;
  }
  // The shared pointer is dropped before the palette is freed, or it would be left dangling. A
  // current palette that is some other one is left as it is.
  if (ks_dsp_current_palette == ks_dsp_screen_palette) ks_dsp_current_palette = nullptr;
  if (ks_dsp_screen_palette) ks_pal_free(ks_dsp_screen_palette);
  ks_dsp_screen_palette = nullptr;
}

// ---------------------------------------------------------------------------
// The [Display] section

// One key's text; 0 when the key is missing.
static i32 ks_dsp_ini_text(const char *key, char *text, u32 size) {
  text[0] = '\0';
  ks_io_ini_get_string(ks_dsp_section, key, text, size - 1, ks_dsp_ini());
  // The missing flag tells of the lookup just made, so it has to be read before any other INI
  // call.
  return ks_io_ini_missing_get(1) ? 0 : 1;
}

// Four numbers "a,b,c,d"; 0 unless all four parse.
static i32 ks_dsp_ini_four(const char *text, long v[4]) {
  // sscanf returns how many numbers it converted. "10,20,640" gives 3 and so a result of 0, but
  // the first three places of v have been overwritten by then; callers use v only on success.
  return sscanf(text, "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) == 4;
}

void ks_dsp_ini_read(void) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  i32 design_w = p ? p->design_w : 0, design_h = p ? p->design_h : 0;
  char text[300];

  // A resolution that is missing or malformed leaves the whole mode at zero. "640x480x16" is taken
  // over, while "640x480" converts only two numbers and is ignored.
  memset(&ks_dsp_ini_mode, 0, sizeof(ks_dsp_ini_mode));
  if (ks_dsp_ini_text("Resolution", text, sizeof(text))) {
    int w, h, d;
    if (sscanf(text, "%dx%dx%d", &w, &h, &d) == 3) {
      ks_dsp_ini_mode.width = (u32)w;
      ks_dsp_ini_mode.height = (u32)h;
      ks_dsp_ini_mode.bpp = (i16)d;
    }
  }

  // With no frame style and the menu argument set, the rectangle grows only by the menu bar, so
  // the growth is the menu's height. If the bar takes 20 pixels, a design height of 480 becomes
  // 500, and 500 - 480 leaves 20.
  RECT menu_rect = {0, 0, design_w, design_h};
  AdjustWindowRect(&menu_rect, 0, TRUE);
  ks_dsp_menu_height = (menu_rect.bottom - menu_rect.top) - design_h;

  // Centred at the design size when the settings say nothing else.
  RECT outer = {0, 0, design_w, design_h};
  AdjustWindowRect(&outer, KS_DSP_WINDOW_STYLE, TRUE);
  // A position of 0 or more in the parameters wins; a negative one means centred. On a screen 1024
  // wide with an outer width of 648, x is (1024 - 648) >> 1 = 188.
  long x = p && p->x >= 0 ? p->x : (long)((GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) >> 1);
  long y = p && p->y >= 0 ? p->y : (long)((GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) >> 1);
  char fallback[100];
  // The text has the same form as the INI values, so the default runs through the same parser as a
  // stored position. Its width and height are those of the picture, not of the framed window.
  snprintf(fallback, sizeof(fallback), "%ld,%ld,%ld,%ld", x, y, (long)design_w, (long)design_h);

  long v[4];
  if (!ks_dsp_ini_text("WindowPosition", text, sizeof(text))) snprintf(text, sizeof(text), "%s", fallback);
  // The window rectangle is worked out with the flag at 0; the real value follows from the
  // Fullscreen key below. A stored text that does not parse leaves the rectangle unchanged.
  ks_dsp_fullscreen = 0;
  if (ks_dsp_ini_four(text, v)) ks_dsp_window_size_set((i32)v[0], (i32)v[1], (i32)v[2], (i32)v[3], &ks_dsp_window_rect);

  i32 fullscreen = 0;
  ks_io_ini_get_int(ks_dsp_section, "Fullscreen", &fullscreen, ks_dsp_ini());
  ks_dsp_fullscreen = ks_io_ini_missing_get(1) ? (p ? p->fullscreen_default : 0) : fullscreen;

  // The INI holds position and size, the rectangle holds edges: "100,50,640,480" becomes left 100,
  // top 50, right 740, bottom 530.
  if (!ks_dsp_ini_text("FullPosition", text, sizeof(text))) snprintf(text, sizeof(text), "%s", fallback);
  if (ks_dsp_ini_four(text, v))
    ks_dsp_full_rect = RECT{(LONG)v[0], (LONG)v[1], (LONG)(v[0] + v[2]), (LONG)(v[1] + v[3])};

  const char *ini = ks_dsp_ini();
  ks_io_ini_set_mode(ini, 4);
  i32 skip = 0;
  ks_io_ini_get_int(ks_dsp_section, "SkipMessageBox", &skip, ini);
  ks_dsp_skip_message_box = ks_io_ini_missing_get(1) ? 0 : skip;
  ks_io_ini_set_mode(ini, 8);
}

// Changes only the INI, not ks_dsp_fullscreen. ks_dsp_init calls it after the settings were read,
// so the running start keeps the value it found. With debug_names set the file is left alone.
void ks_dsp_ini_fullscreen_force(void) {
  if (ks_dsp_params && ks_dsp_params->debug_names) return;
  ks_io_ini_set_int(ks_dsp_section, "Fullscreen", 1, ks_dsp_ini());
}

void ks_dsp_ini_write(void) {
  const char *ini = ks_dsp_ini();
  char text[100];
  ks_io_ini_set_int(ks_dsp_section, "Fullscreen", ks_dsp_fullscreen, ini);
  // Without a mode there is no resolution to remember.
  if (KS_VIDEO_MODE *mode = ks_dsp_mode_get(ks_dsp_mode_current)) {
    // Same form as ks_dsp_ini_read parses, so the two have to change together.
    snprintf(text, sizeof(text), "%dx%dx%d", (int)mode->width, (int)mode->height, (int)mode->bpp);
    ks_io_ini_set_string(ks_dsp_section, "Resolution", text, ini);
  }
  // The position comes from the outer window but the size from the client area, matching the
  // fallback text, which pairs an outer corner with the design size.
  snprintf(text, sizeof(text), "%d,%d,%d,%d", (int)ks_dsp_window_rect.left, (int)ks_dsp_window_rect.top,
           (int)(ks_dsp_client_rect.right - ks_dsp_client_rect.left),
           (int)(ks_dsp_client_rect.bottom - ks_dsp_client_rect.top));
  ks_io_ini_set_string(ks_dsp_section, "WindowPosition", text, ini);
  snprintf(text, sizeof(text), "%d,%d,%d,%d", (int)ks_dsp_full_rect.left, (int)ks_dsp_full_rect.top,
           (int)(ks_dsp_full_rect.right - ks_dsp_full_rect.left),
           (int)(ks_dsp_full_rect.bottom - ks_dsp_full_rect.top));
  ks_io_ini_set_string(ks_dsp_section, "FullPosition", text, ini);
}

// ---------------------------------------------------------------------------
// The main window

i32 ks_dsp_window_create(KS_DSP_PARAMS *params) {
  // Needs ks_dsp_window_rect, ks_dsp_fullscreen and ks_dsp_menu_height, so ks_dsp_ini_read has to
  // run first.
  if (!params) return 0;
  ks_dsp_hinstance = params->hinstance;

  WNDCLASSA wc;
  memset(&wc, 0, sizeof(wc));
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
  wc.lpfnWndProc = params->wndproc;
  wc.hInstance = params->hinstance;
  if (params->icon) {
    char name[300];
    snprintf(name, sizeof(name), "\"%s\"", params->icon);
    wc.hIcon = (HICON)LoadImageA(params->hinstance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  }
  // Without a class cursor Windows does not put a pointer shape back on every mouse move over the
  // client area, so a shape set by the program stays.
  wc.hCursor = nullptr;
  wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
  wc.lpszMenuName = params->menu;
  wc.lpszClassName = params->class_name;
  if (!RegisterClassA(&wc)) return 0;

  // The style lacks WS_VISIBLE, so the window is created hidden. The window procedure already gets
  // its creation messages inside this call, while ks_dsp_hwnd does not hold the new handle yet.
  HWND hwnd = CreateWindowExA(0, params->class_name, params->title, KS_DSP_WINDOW_STYLE, ks_dsp_window_rect.left,
                              ks_dsp_window_rect.top, ks_dsp_window_rect.right - ks_dsp_window_rect.left,
                              ks_dsp_window_rect.bottom - ks_dsp_window_rect.top, nullptr, nullptr,
                              params->hinstance, nullptr);
  if (!hwnd) return 0;
  ks_dsp_hwnd = hwnd;

  SetWindowPos(hwnd, ks_dsp_fullscreen ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Read back because the system may have given the window another size or place than was asked
  // for.
  GetWindowRect(hwnd, &ks_dsp_window_rect);
  GetClientRect(hwnd, &ks_dsp_client_rect);
  ks_dsp_client_rect.bottom -= ks_dsp_menu_height;

  ks_dsp_cursor = params->cursor ? LoadCursorA(params->hinstance, params->cursor) : LoadCursorA(nullptr, IDC_ARROW);

  // The caller gets the handle through the parameters. A front window that was chosen earlier is
  // kept.
  params->out = hwnd;
  if (!ks_dsp_front_window) ks_dsp_front_window = hwnd;
  return 1;
}

// ---------------------------------------------------------------------------
// The system's own mode listing

i32 ks_sys_display_modes_enum(void) {
  // Every listing starts afresh: listing twice must not list a mode twice,
  // nor keep indices into the entries of an earlier listing.
  if (!ks_dsp_mode_list && !ks_dsp_mode_list_new(KS_DSP_SYS_MODES_START)) return 0;
  ks_dsp_mode_count = 0;
  ks_dsp_mode_current = ks_dsp_mode_desktop = ks_dsp_mode_windowed = ks_dsp_mode_fullscreen = -1;

  // The limits pass through u16 so that they compare as plain positive numbers with the unsigned
  // sizes Windows reports.
  u32 min_w = ks_dsp_params ? (u32)(u16)ks_dsp_params->min_w : 0;
  u32 min_h = ks_dsp_params ? (u32)(u16)ks_dsp_params->min_h : 0;

  DEVMODEA desktop;
  memset(&desktop, 0, sizeof(desktop));
  desktop.dmSize = sizeof(desktop);
  // If the current settings cannot be read, the smallest allowed size at the virtual screen's
  // depth stands in for the desktop, so a listed mode can still match below.
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &desktop)) {
    desktop.dmPelsWidth = min_w;
    desktop.dmPelsHeight = min_h;
    desktop.dmBitsPerPel = (DWORD)ks_dsp_virtual_bpp;
  }

  DEVMODEA mode;
  // Windows numbers its modes from 0 and fails for the first number past the last one, which ends
  // the loop.
  for (DWORD n = 0;; n++) {
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(nullptr, n, &mode)) break;
    if ((i32)mode.dmBitsPerPel < ks_dsp_virtual_bpp || mode.dmPelsWidth < min_w || mode.dmPelsHeight < min_h) continue;
    if (ks_dsp_mode_count >= ks_dsp_mode_capacity) {
      i32 capacity = ks_dsp_mode_capacity + KS_DSP_SYS_MODES_GROWTH;
      // The result goes into a separate pointer because a failed realloc leaves the old block
      // valid; assigning it directly would lose the list. A full list of 100 grows to 110.
      void *grown = ks_mem_realloc(ks_dsp_mode_list, (u32)capacity * (u32)sizeof(KS_VIDEO_MODE));
      if (!grown) break;  // the list keeps what it has
      ks_dsp_mode_list = (KS_VIDEO_MODE *)grown;
      memset(ks_dsp_mode_list + ks_dsp_mode_capacity, 0,
             (size_t)KS_DSP_SYS_MODES_GROWTH * sizeof(KS_VIDEO_MODE));
      ks_dsp_mode_capacity = capacity;
    }
    // Taken only after the growth step, since realloc may have moved the list.
    KS_VIDEO_MODE &entry = ks_dsp_mode_list[ks_dsp_mode_count];
    memset(&entry, 0, sizeof(entry));
    entry.width = mode.dmPelsWidth;
    entry.height = mode.dmPelsHeight;
    entry.bpp = (i16)mode.dmBitsPerPel;
    entry.refresh = mode.dmDisplayFrequency;
    entry.type = mode.dmDisplayFlags;
    // The refresh rate is not compared, so one size and depth listed at several rates matches
    // several times and the last match stays. If entries 7 and 8 differ only in their rate, all
    // four indices end at 8.
    if (mode.dmBitsPerPel == desktop.dmBitsPerPel && mode.dmPelsWidth == desktop.dmPelsWidth &&
        mode.dmPelsHeight == desktop.dmPelsHeight)
      ks_dsp_mode_current = ks_dsp_mode_desktop = ks_dsp_mode_windowed = ks_dsp_mode_fullscreen = ks_dsp_mode_count;
    ks_dsp_mode_count++;
  }
  // Success means that the desktop's mode was found, not just that modes were listed. On 0 the
  // entries collected so far stay in the list.
  return ks_dsp_mode_get(ks_dsp_mode_current) ? 1 : 0;
}

i32 ks_sys_display_mode_exists(u32 width, u32 height, i16 depth) {
  for (i32 i = 0; ks_dsp_mode_list && i < ks_dsp_mode_count; i++) {
    const KS_VIDEO_MODE &m = ks_dsp_mode_list[i];
    if (m.width == width && m.height == height && m.bpp == depth) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Start-up

void ks_dsp_command_line_stop(KS_DSP_PARAMS *params) {
  // Cuts the command line into words in place, so the caller's text is changed for good.
  // params->out must already hold the running instance's window, since that is what "-stop"
  // closes.
  if (!params || !params->cmdline) return;
  char *word = params->cmdline;
  while (*word) {
    while (*word == ' ' || *word == '\t') *word++ = '\0';
    if (!*word) break;
    char *end = word;
    while (*end && *end != ' ' && *end != '\t') end++;
    // The next start is taken before the word is terminated. At the end of the text it stays on
    // the final zero, which ends the outer loop.
    char *next = *end ? end + 1 : end;
    *end = '\0';
    if (strcasecmp(word, "-stop") == 0) {
      // Posting returns at once, before the other instance has reacted, hence the wait that
      // follows.
      PostMessageA(params->out, WM_CLOSE, 0, 0);
      // The other instance gets up to eleven seconds to close its window.
      for (i32 sleeps = 1;; sleeps++) {
        Sleep(1000);
        if (sleeps >= 11 || !IsWindow(params->out)) break;
      }
    }
    word = next;
  }
}

// On 0 the caller can look at params->out to learn whether another instance was the reason. The
// order of the steps matters: parameters before data, settings before the window, the window
// before the DirectDraw listing.
i32 ks_dsp_init(KS_DSP_PARAMS *params) {
  if (!params) return 0;

  // CreateMutexA returns a valid handle even when the mutex exists and reports that only through
  // the last error, so an older error code must not be left standing.
  SetLastError(ERROR_SUCCESS);
  ks_dsp_mutex = CreateMutexA(nullptr, TRUE, params->class_name);
  // The mutex existed already: another instance owns it.
  if (GetLastError() != ERROR_SUCCESS) ks_dsp_mutex = nullptr;

  HWND running = FindWindowA(params->class_name, nullptr);
  if (running) {
    BringWindowToTop(running);
    // An open dialog of the running instance is raised too, or it could stay hidden behind other
    // windows while it blocks its owner.
    HWND popup = GetLastActivePopup(running);
    if (popup && popup != running) BringWindowToTop(popup);
    if (IsIconic(running))
      PostMessageA(running, WM_SYSCOMMAND, SC_RESTORE, 0);
    else
      SetForegroundWindow(running);
    params->out = running;
    // This start ends with 0 whether or not "-stop" closed the other instance.
    ks_dsp_command_line_stop(params);
    return 0;
  }
  // The value 1 stored below is a marker and not a window, so it must not be passed to window
  // functions.
  if (!ks_dsp_mutex) {
    // Another instance is starting and has no window yet.
    params->out = (HWND)(uintptr_t)1;
    return 0;
  }

  ks_dsp_params = params;
  ks_dsp_resolutions = params->resolutions;

  if (!ks_dsp_data_init()) return 0;

  // The result is ignored here, because the listing after the window is made decides whether the
  // start can go on.
  ks_sys_display_modes_enum();
  ks_dsp_ini_read();
  ks_dsp_ini_fullscreen_force();
  if (!ks_dsp_window_create(params)) return 0;

  if (!ks_dsp_video_modes_enumerate()) {
    // The DirectDraw listing gets a second try, and the system's own listing runs only if that
    // fails as well. The start gives up when all of them fail.
    if (!ks_dsp_video_modes_enumerate() && !ks_sys_display_modes_enum()) return 0;
    // A failed listing asked the window to close; the start goes on with the
    // listing that worked, so that request no longer stands.
    MSG msg;
    // Takes the close requests out of the queue without dispatching them, so the window procedure
    // never sees them.
    while (PeekMessageA(&msg, ks_dsp_hwnd, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    }
  }

  ks_list_create(&ks_dsp_rect_list);
  ks_list_create(&ks_dsp_point_list);

  ks_dsp_language_changed = params->language_changed;
  ks_dsp_menu_load(params);

  // The preferred full-screen mode: the high-res entry of the resolution
  // list (the first entry when none is marked) at the depth the picture needs.
  KS_VIDEO_MODE *current = ks_dsp_mode_get(ks_dsp_mode_current);
  // The desktop's depth is used unless the game runs in 256 colours; then it is 16 bits with 3D on
  // and the virtual screen's depth without.
  i16 depth = current ? current->bpp : (i16)ks_dsp_virtual_bpp;
  if (ks_dsp_256_colors) depth = ks_dsp_3d_on ? 16 : (i16)ks_dsp_virtual_bpp;
  const KS_RESOLUTION *entry = nullptr;
  for (const KS_RESOLUTION *r = ks_dsp_resolutions; r && r->width != 0 && !entry; r++)
    if (r->flags & 2) entry = r;
  if (!entry && ks_dsp_resolutions && ks_dsp_resolutions[0].width != 0) entry = &ks_dsp_resolutions[0];
  // With no resolution list the index is -1, which ks_dsp_mode_get turns down, so the desktop's
  // mode is used.
  i32 preferred = entry ? ks_dsp_video_mode_find((u32)(u16)entry->width, (u32)(u16)entry->height, depth) : -1;
  // A display without that size goes full screen in the desktop's own mode.
  ks_dsp_mode_fullscreen = ks_dsp_mode_get(preferred) ? (i16)preferred : ks_dsp_mode_desktop;

  // The OpenGL back end fills the 3D slots.
  ks_dsp_3d_interface_set(gen_wrap_get_3d_interface());

  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  return 1;
}

// ---------------------------------------------------------------------------
// Shut-down

void ks_dsp_video_mode_restore(void) {
  KS_DSP_PARAMS *p = ks_dsp_params;
  // ks_dsp_deinit has cleared ks_dsp_video_on by now, so the noted copy is tested. The settings
  // are written first because the steps below overwrite the current mode and the full-screen flag,
  // and those values would be saved instead.
  if (ks_dsp_video_was_on) {
    ks_dsp_ini_write();
    ks_dsp_language_save(p ? p->languages : nullptr);
    ks_bit_fill(&ks_dsp_virtual_screen, nullptr, 0);
    ks_dsp_redraw();
  }

  u32 flags = ks_dsp_video_options ? ks_dsp_video_options->flags : 0;
  KS_VIDEO_MODE *desktop = ks_dsp_mode_get(ks_dsp_mode_desktop);
  // Only the path without 3D switches back through the module's own mode change; with 3D the back
  // end is stopped instead.
  if (desktop && ks_dsp_mode_current != ks_dsp_mode_desktop && ks_dsp_video_options && !(flags & KS_DSP_USE_3D) &&
      (desktop->width >= 640 || desktop->height >= 480)) {
    ks_dsp_mode_current = ks_dsp_mode_desktop;
    ks_dsp_fullscreen = 0;
    if (!ks_dsp_video_mode_apply()) ks_dsp_message_box("Error restoring video mode!", nullptr, 0);
  }
  if (flags & KS_DSP_USE_3D) ks_dsp_3d_stop();

  // The desktop's entry outlives the list below.
  KS_VIDEO_MODE saved = {};
  i32 have_desktop = 0;
  if ((desktop = ks_dsp_mode_get(ks_dsp_mode_desktop))) {
    saved = *desktop;
    have_desktop = 1;
  }
  ks_dsp_directdraw_release();
  ks_dsp_data_deinit();

  if (have_desktop) {
    DEVMODEA dm;
    memset(&dm, 0, sizeof(dm));
    dm.dmSize = sizeof(dm);
    // The first listed mode only fills the structure with valid values. The four fields named in
    // dmFields are then replaced by the saved desktop entry.
    EnumDisplaySettingsA(nullptr, 0, &dm);
    dm.dmBitsPerPel = (DWORD)saved.bpp;
    dm.dmPelsWidth = saved.width;
    dm.dmPelsHeight = saved.height;
    dm.dmDisplayFrequency = saved.refresh;
    dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    // CDS_FULLSCREEN makes the change temporary, so the user's stored display settings are not
    // rewritten.
    ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN);
    EnumDisplaySettingsA(nullptr, 0, &dm);
  }
  ks_dsp_mode_list_free();
}

void ks_dsp_deinit(void) {
  KS_DSP_VIDEO_OPTIONS *options = ks_dsp_video_options;
  // Noted before the flags are cleared, because ks_dsp_video_mode_restore decides by it whether to
  // save the settings and draw a last empty picture.
  ks_dsp_video_was_on = ks_dsp_video_on;
  // Also read early, since the flag is taken out of the options a few lines below.
  i32 fullscreen_only = options && (options->flags & KS_DSP_FULLSCREEN_ONLY);
  // The back end stops below; whether it held the screen is noted now.
  i32 held_screen = ks_dsp_3d_on && ks_dsp_3d_exclusive && ks_dsp_fullscreen;
  if (options) options->flags &= ~(u32)KS_DSP_FULLSCREEN_ONLY;

  ks_dsp_started = 0;
  ks_dsp_video_on = 0;
  ks_dsp_mode_applied = 0;
  if (ks_dsp_params) ks_dsp_game_flag_set(ks_dsp_params->video_on, 0);

  ks_dsp_video_mode_restore();
  ks_dsp_video_was_on = 0;

  if (held_screen || fullscreen_only) SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, 0, nullptr, 0);

  // The mutex goes last: until its handle is closed, a new start finds it and gives up, so no
  // second instance begins while the desktop mode is still being restored.
  if (ks_dsp_mutex) CloseHandle(ks_dsp_mutex);
  ks_dsp_mutex = nullptr;
}
