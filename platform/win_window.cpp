// Window classes and windows over a model of our own, mirrored into SDL
// windows when a display is there. See win_window.h.
#include "win_window.h"
#include "win_wgl.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>

#include "win_instance.h"
#include "win_message.h"
#include "win_sync.h"

namespace {

// Fixed frame metrics of the classic window frame.
const int kCaption = 19;
// Added to the top inset while a menu is attached, which moves the client area down by 19 pixels.
const int kMenu = 19;
const int kBorder = 1;
const int kDlgFrame = 3;
const int kFrame = 4;
// Comes on top of the border on all four sides: a thick frame with a client edge is 4 + 2 = 6
// wide.
const int kClientEdge = 2;
// Where the system parks a minimised window.
const int kIconicPos = -32000;
// Outer size of a minimised window, whose rectangle thus runs from -32000 to -31840 across and to
// -31969 down.
const int kIconicW = 160;
const int kIconicH = 31;

// Size of the class table; RegisterClassA fails with error 8 once it is full.
const int kMaxClasses = 32;
// The slot number plus one has to fit the twelve-bit field that win_get reads from a handle, so
// this may not grow past 4095.
const int kMaxWindows = 256;

// These bits are kept out of PlatWindow::style. The bools visible, minimized and maximized hold
// that state, and GetWindowLongA puts the bits back.
const DWORD kStateBits = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
const DWORD kErrorInvalidWindow = 1400;
const DWORD kErrorClassExists = 1410;
const DWORD kErrorClassMissing = 1411;
const DWORD kErrorInvalidIndex = 1413;

// The strings own the text that wc's name pointers refer to, so an entry in use must not be copied
// or moved elsewhere.
struct PlatClass {
  bool used;
  ATOM atom;
  std::string name;
  std::string menu_name;
  // The menu was given as an integer id in the pointer; wc.lpszMenuName then keeps that id and
  // menu_name stays empty.
  bool menu_is_id;
  WNDCLASSA wc;
};

// A slot of the fixed window table, reused after its window is gone. A handler run by SendMessageA
// may destroy the window, so code holding a pointer to a slot checks the handle again with win_get
// before going on.
struct PlatWindow {
  // The handle's value while the window lives, 0 otherwise; read by other threads.
  std::atomic<uintptr_t> key;
  // Survives window_clear, so a slot's next window gets a different handle and old handles stop
  // matching.
  uint32_t generation;
  // Set from the start of DestroyWindow until its final window_clear. It stops a second teardown,
  // keeps the window from being activated and keeps the slot from being taken too early.
  bool destroying;
  int cls;
  std::string title;
  DWORD style;  // without the state bits
  DWORD ex_style;
  RECT rect;                  // outer rectangle, screen coordinates
  RECT insets;                // frame widths at the last frame change
  RECT restore;               // outer rectangle to return to from minimised or maximised
  bool visible, minimized, maximized;
  bool menu;
  bool invalid;
  // Cleared until the window is first shown. The position message of that first show reports both
  // a move and a size, even when the client area has not changed.
  bool shown_once;
  WNDPROC proc;
  LONG_PTR user_data;
  LONG id;
  HINSTANCE instance;
  HWND owner;
  // The owned window activated last; GetLastActivePopup checks that it is still alive, owned and
  // visible.
  HWND last_popup;
  // Higher is nearer the top, but only among windows with the same WS_EX_TOPMOST setting; topmost
  // windows come before the others.
  uint64_t z;
  // Null for child windows and whenever there is no video or SDL could not make the window; the
  // model works the same without it.
  SDL_Window *sdl;
};

PlatClass g_classes[kMaxClasses];
ATOM g_next_atom = 0xC000;
PlatWindow g_windows[kMaxWindows];
// At least as high as any z in use, so an increment gives a value above every window. z_place
// raises it whenever it shifts the others up.
uint64_t g_z_counter = 1;
HWND g_active = nullptr;
HWND g_focus = nullptr;
// Stays true while activation moves between the program's own windows, so WM_ACTIVATEAPP is sent
// only when the program as a whole gains or loses it.
bool g_app_active = false;
PLAT_WINDOW_HOOKS g_hooks = {nullptr, nullptr};

int g_video_enable = 1;
int g_video_state = 0;  // 0 not tried, 1 on, -1 failed
// A width of 0 means not known yet; screen_size fills both in on first use.
int g_screen_w = 0, g_screen_h = 0;
std::thread::id g_video_thread;

// The cursor: the system arrow is the only cursor there is.
int g_arrow_object;
// Only the address matters: it gives the arrow a handle that is not null and equals no other
// object's.
const HCURSOR kArrow = (HCURSOR)(void *)&g_arrow_object;
HCURSOR g_cursor = kArrow;
// The cursor shows at 0 or above, so each hide needs a show to undo it.
int g_cursor_count = 0;

// The low four bits are 0, the next twelve hold the slot number plus one, and the generation
// starts at bit 16. Slot 0 in generation 1 gives 0x10010; slot 255 in generation 2 gives 0x21000.
uintptr_t handle_value(int index, uint32_t generation) {
  return ((uintptr_t)generation << 16) | ((uintptr_t)(index + 1) << 4);
}

PlatWindow *win_get(HWND hwnd) {
  uintptr_t v = (uintptr_t)hwnd;
  // handle_value leaves the low four bits clear, so a value with any of them set was not made
  // here.
  if (v == 0 || (v & 0xF) != 0) return nullptr;
  uintptr_t index = ((v >> 4) & 0xFFF);
  if (index == 0 || index > (uintptr_t)kMaxWindows) return nullptr;
  PlatWindow *w = &g_windows[index - 1];
  // Comparing the whole value rejects a stale handle: 0x10010 no longer matches once slot 0 holds
  // generation 2. The acquire load pairs with the release store in CreateWindowExA, so a thread
  // that sees the key also sees the fields written before it.
  if (w->key.load(std::memory_order_acquire) != v) return nullptr;
  return w;
}

// For calls that report a bad handle through the last error. Queries such as IsWindowVisible use
// win_get and leave the last error alone.
PlatWindow *win_get_error(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  if (!w) SetLastError(kErrorInvalidWindow);
  return w;
}

// Gives null once the key is cleared, so code that may destroy the window saves the handle
// beforehand.
HWND win_handle(const PlatWindow *w) { return (HWND)w->key.load(std::memory_order_relaxed); }

bool top_level(const PlatWindow *w) { return (w->style & WS_CHILD) == 0; }

// Names match without regard to case, so registering "mainwnd" after "MainWnd" is refused as a
// duplicate.
int class_find(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kMaxClasses; ++i)
    if (g_classes[i].used && strcasecmp(g_classes[i].name.c_str(), name) == 0) return i;
  return -1;
}

// Derives the frame widths from the style. One border kind counts, thick before dialog before
// plain. A caption, thick frame and menu give 4 on the sides and bottom and 4 + 19 + 19 = 42 at
// the top.
void frame_insets(DWORD style, DWORD ex_style, bool menu, RECT *ins) {
  int side = 0;
  if (style & WS_THICKFRAME)
    side = kFrame;
  else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
    side = kDlgFrame;
  else if (style & WS_BORDER)
    side = kBorder;
  if (ex_style & WS_EX_CLIENTEDGE) side += kClientEdge;
  ins->left = ins->right = ins->bottom = side;
  ins->top = side;
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present; a simple
  // non-zero test would take a plain border for a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) ins->top += kCaption;
  if (menu) ins->top += kMenu;
}

// Takes the insets off the outer rectangle. An 800 by 600 window at 0,0 with insets 4, 23, 4, 4
// has its client area from 4,23 to 796,596. A frame larger than the window gives an empty area,
// not a negative one.
void client_screen(const PlatWindow *w, RECT *r) {
  r->left = w->rect.left + w->insets.left;
  r->top = w->rect.top + w->insets.top;
  r->right = w->rect.right - w->insets.right;
  r->bottom = w->rect.bottom - w->insets.bottom;
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  // A minimised window has an empty client area, whatever its insets are.
  if (w->minimized) {
    r->right = r->left;
    r->bottom = r->top;
  }
}

void video_start() {
  // Video is tried once, and a failure is not retried. While video is disabled the state stays 0,
  // so enabling it later still allows a start.
  if (g_video_state != 0 || !g_video_enable) return;
  // SDL reads this when it starts, so it has to be set first; it keeps SDL from installing its own
  // SIGINT and SIGTERM handlers.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Keeps SDL from minimising a fullscreen window when it loses the focus.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    g_video_state = 1;
    // Remembered so that plat_window_video_thread can tell whether a caller is on the thread that
    // started video.
    g_video_thread = std::this_thread::get_id();
    // Windows are made for GL; loading the GL library once keeps it loaded
    // for the whole run, rather than with every window made and destroyed.
    SDL_GL_LoadLibrary(nullptr);
    // A window's visual is fixed when its SDL window is made: every window
    // gets the one the 3D back end's pixel format asks for (32 depth bits as
    // close as the server gets, one stencil bit, double buffered).
    plat_wgl_attributes_prepare(32, 1, 1);
  } else {
    g_video_state = -1;
  }
}

void screen_size(int *w, int *h) {
  // The first answer is kept. A size given through plat_screen_size_set is used without starting
  // video, and setting a width of 0 makes the next call measure again.
  if (g_screen_w <= 0) {
    video_start();
    SDL_DisplayMode mode;
    if (g_video_state == 1 && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
      g_screen_w = mode.w;
      g_screen_h = mode.h;
    } else {
      // Without a display the model still needs a size for default and maximised windows.
      g_screen_w = 1024;
      g_screen_h = 768;
    }
  }
  *w = g_screen_w;
  *h = g_screen_h;
}

// ---- The SDL mirror ---------------------------------------------------------

void sdl_geometry(PlatWindow *w) {
  // While minimised, rect holds the parked position, which must not reach SDL; set_restored
  // therefore clears the flag before calling this.
  if (!w->sdl || w->minimized) return;
  RECT c;
  client_screen(w, &c);
  SDL_SetWindowBordered(w->sdl, (w->style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
  int cw = c.right - c.left, ch = c.bottom - c.top;
  // SDL is given the client size without the frame, and an empty client area becomes 1 by 1.
  SDL_SetWindowSize(w->sdl, cw > 0 ? cw : 1, ch > 0 ? ch : 1);
  SDL_SetWindowPosition(w->sdl, c.left, c.top);
}

void sdl_create(PlatWindow *w) {
  // Child windows exist in the model alone and get no SDL window.
  if (!top_level(w) || !g_video_enable) return;
  video_start();
  if (g_video_state != 1) return;
  RECT c;
  client_screen(w, &c);
  // Made hidden; make_visible shows it once the program has handled WM_SHOWWINDOW.
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
  if ((w->style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
  int cw = c.right - c.left, ch = c.bottom - c.top;
  if (cw <= 0) cw = 1;
  if (ch <= 0) ch = 1;
  // The GL context is made on the main window later; a window made for GL
  // from the start saves SDL recreating it then.
  w->sdl = SDL_CreateWindow(w->title.c_str(), c.left, c.top, cw, ch, flags | SDL_WINDOW_OPENGL);
  // If no window can be made for GL, a plain one is tried, so there can still be something on
  // screen.
  if (!w->sdl) w->sdl = SDL_CreateWindow(w->title.c_str(), c.left, c.top, cw, ch, flags);
  if (w->sdl && (w->ex_style & WS_EX_TOPMOST)) SDL_SetWindowAlwaysOnTop(w->sdl, SDL_TRUE);
}

// ---- Activation ---------------------------------------------------------------

void send_app_activation(bool active, HWND other) {
  // Handlers may create or destroy windows during the loop, so each slot's key is read when its
  // turn comes.
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *w = &g_windows[i];
    if (!w->key.load() || !top_level(w)) continue;
    SendMessageA(win_handle(w), WM_ACTIVATEAPP, active ? 1 : 0, (LPARAM)(uintptr_t)other);
  }
}

// Takes activation and focus away from the present holder. next is the window of this program that
// takes over, or null when activation leaves the program.
void deactivate(HWND next) {
  HWND old = g_active;
  // Cleared before the messages go out, so a handler that asks for the active window no longer
  // gets this one.
  g_active = nullptr;
  PlatWindow *o = win_get(old);
  if (o) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    // The high word of wParam tells the handler whether the window is minimised; ShowWindow relies
    // on this when it sets the flag just for this call.
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, o->minimized ? 1 : 0), (LPARAM)next);
  }
  // WM_ACTIVATEAPP goes out only when no window of this program takes over.
  if (!next && g_app_active) {
    g_app_active = false;
    send_app_activation(false, nullptr);
  }
  if (g_focus) {
    // The global is cleared before WM_KILLFOCUS so that GetFocus gives null in the handler. The
    // copy is checked because the earlier messages may have destroyed that window.
    HWND f = g_focus;
    g_focus = nullptr;
    if (win_get(f)) SendMessageA(f, WM_KILLFOCUS, (WPARAM)next, 0);
  }
}

// Moves activation in a fixed order: the old window is told first, then the program if it was
// inactive, then the new window, which gets the focus last. It does not change the z-order of the
// model or make a window visible.
void activate(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  // Only top-level windows are activated; a child shares its parent's activation.
  if (!w || w->destroying || g_active == hwnd || !top_level(w)) return;
  HWND old = g_active;
  if (old) deactivate(hwnd);
  g_active = hwnd;
  // Recorded on the owner so that GetLastActivePopup can return this window.
  if (w->owner) {
    PlatWindow *o = win_get(w->owner);
    if (o) o->last_popup = hwnd;
  }
  if (!g_app_active) {
    g_app_active = true;
    send_app_activation(true, nullptr);
  }
  // The messages so far may have destroyed the window or activated another one, and the rest must
  // not be sent then.
  if (!win_get(hwnd) || g_active != hwnd) return;
  SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
  SendMessageA(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->minimized ? 1 : 0), (LPARAM)old);
  // The focus follows only if the window is still the active one after its own WM_ACTIVATE
  // handler.
  if (win_get(hwnd) && g_active == hwnd) {
    g_focus = hwnd;
    SendMessageA(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
  }
  if (w->sdl && w->visible && !w->minimized) SDL_RaiseWindow(w->sdl);
}

// The visible top-level window highest in the z-order, other than `except`.
HWND topmost_visible(HWND except) {
  PlatWindow *best = nullptr;
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *w = &g_windows[i];
    if (!w->key.load() || w->destroying || !top_level(w) || !w->visible || w->minimized) continue;
    if (win_handle(w) == except) continue;
    bool w_top = (w->ex_style & WS_EX_TOPMOST) != 0;
    if (!best) {
      best = w;
      continue;
    }
    bool b_top = (best->ex_style & WS_EX_TOPMOST) != 0;
    // A topmost window with z 3 beats an ordinary one with z 9; within the same band the higher z
    // wins.
    if ((w_top && !b_top) || (w_top == b_top && w->z > best->z)) best = w;
  }
  return best ? win_handle(best) : nullptr;
}

// ---- Geometry --------------------------------------------------------------

// Sends WM_WINDOWPOSCHANGED for the window's present geometry; the default
// handling turns it into WM_MOVE and WM_SIZE for what changed.
void send_pos_changed(PlatWindow *w, HWND after, UINT flags, const RECT &old_client, bool force_client) {
  RECT c;
  client_screen(w, &c);
  // The client area before and after decides what is reported: a plain move sets SWP_NOCLIENTSIZE.
  // With force_client neither flag is added, so both a move and a size are reported.
  if (!force_client) {
    if (c.left == old_client.left && c.top == old_client.top) flags |= SWP_NOCLIENTMOVE;
    if (c.right - c.left == old_client.right - old_client.left &&
        c.bottom - c.top == old_client.bottom - old_client.top)
      flags |= SWP_NOCLIENTSIZE;
  }
  // Lives on the stack, so a handler must not keep the pointer after it returns.
  WINDOWPOS pos;
  pos.hwnd = win_handle(w);
  pos.hwndInsertAfter = after;
  pos.x = w->rect.left;
  pos.y = w->rect.top;
  pos.cx = w->rect.right - w->rect.left;
  pos.cy = w->rect.bottom - w->rect.top;
  pos.flags = flags;
  SendMessageA(pos.hwnd, WM_WINDOWPOSCHANGED, 0, (LPARAM)&pos);
}

// Changes the order by renumbering z, and only HWND_TOPMOST and HWND_NOTOPMOST change the topmost
// flag.
void z_place(PlatWindow *w, HWND after) {
  if (after == HWND_TOPMOST) {
    w->ex_style |= WS_EX_TOPMOST;
    w->z = ++g_z_counter;
  } else if (after == HWND_NOTOPMOST) {
    w->ex_style &= ~WS_EX_TOPMOST;
    w->z = ++g_z_counter;
  } else if (after == HWND_TOP) {
    w->z = ++g_z_counter;
  } else if (after == HWND_BOTTOM) {
    // Example: the window has z 5 and the others 3 and 4. The lowest is 3, the others become 4 and
    // 5, and the window takes 3.
    uint64_t low = w->z;
    for (int i = 0; i < kMaxWindows; ++i)
      if (g_windows[i].key.load() && g_windows[i].z < low) low = g_windows[i].z;
    // Shift everyone up by one so the window can sit below the lowest.
    for (int i = 0; i < kMaxWindows; ++i)
      if (g_windows[i].key.load()) g_windows[i].z += 1;
    g_z_counter += 1;
    w->z = low;
  } else {
    PlatWindow *a = win_get(after);
    // An unknown window, or the window itself, leaves the order as it is.
    if (!a || a == w) return;
    // The window takes the z of the one it goes below, and that one and those above move up. With
    // windows at 5 and 7, going below 5 gives 6 and 8 and leaves 5 free.
    uint64_t below = a->z;
    for (int i = 0; i < kMaxWindows; ++i)
      if (g_windows[i].key.load() && g_windows[i].z >= below && &g_windows[i] != w) g_windows[i].z += 1;
    g_z_counter += 1;
    w->z = below;
  }
  if (w->sdl) {
    SDL_SetWindowAlwaysOnTop(w->sdl, (w->ex_style & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    // A window sent to the bottom is not raised, since that would bring it to the front on screen.
    if (w->visible && !w->minimized && after != HWND_BOTTOM) SDL_RaiseWindow(w->sdl);
  }
}

// The flag is set before WM_SHOWWINDOW, so the handler already finds the window visible; the SDL
// window appears only afterwards.
void make_visible(PlatWindow *w) {
  if (w->visible) return;
  w->visible = true;
  w->invalid = true;
  SendMessageA(win_handle(w), WM_SHOWWINDOW, TRUE, 0);
  // If the handler destroyed the window, win_handle gives null, the check fails and SDL is left
  // alone.
  if (w->sdl && win_get(win_handle(w))) SDL_ShowWindow(w->sdl);
}

void make_hidden(PlatWindow *w) {
  if (!w->visible) return;
  // Saved first, because the handle can no longer be read from the slot if the WM_SHOWWINDOW
  // handler destroys the window.
  HWND h = win_handle(w);
  SendMessageA(h, WM_SHOWWINDOW, FALSE, 0);
  if (!win_get(h)) return;
  w->visible = false;
  if (w->sdl) SDL_HideWindow(w->sdl);
  if (g_active == h) {
    // A hidden window cannot stay active: the next visible one takes over, or the program loses
    // the activation.
    HWND next = topmost_visible(h);
    if (next)
      activate(next);
    else
      deactivate(nullptr);
  }
}

// by_system means the window manager has already minimised the SDL window, so only the model
// changes.
void set_minimized(PlatWindow *w, bool by_system) {
  if (w->minimized) return;
  RECT old_client;
  client_screen(w, &old_client);
  // A maximised window has its normal rectangle in restore already; saving rect here would
  // overwrite it with the full-screen one.
  if (!w->maximized) w->restore = w->rect;
  w->maximized = false;
  w->minimized = true;
  w->rect.left = kIconicPos;
  w->rect.top = kIconicPos;
  w->rect.right = kIconicPos + kIconicW;
  w->rect.bottom = kIconicPos + kIconicH;
  if (w->sdl && !by_system) SDL_MinimizeWindow(w->sdl);
  send_pos_changed(w, nullptr, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, old_client, false);
}

void set_restored(PlatWindow *w, bool by_system) {
  if (!w->minimized && !w->maximized) return;
  RECT old_client;
  client_screen(w, &old_client);
  // Both flags are cleared before sdl_geometry, which ignores a minimised window.
  w->minimized = false;
  w->maximized = false;
  w->rect = w->restore;
  w->invalid = true;
  if (w->sdl && !by_system) {
    SDL_RestoreWindow(w->sdl);
    // The geometry is sent along with the restore because SetWindowPos may have changed the
    // rectangle while the window was minimised.
    sdl_geometry(w);
  }
  // Forced, so the program hears its position and size again even where the numbers are equal.
  send_pos_changed(w, nullptr, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, old_client, true);
}

void set_maximized(PlatWindow *w) {
  if (w->maximized) return;
  RECT old_client;
  client_screen(w, &old_client);
  // While minimised, rect is the parked place and restore already holds the normal rectangle.
  if (!w->minimized) w->restore = w->rect;
  w->minimized = false;
  w->maximized = true;
  int sw, sh;
  screen_size(&sw, &sh);
  frame_insets(w->style, w->ex_style, w->menu, &w->insets);
  // The frame lies outside the screen so that the client area fills it. On 1024 by 768 with insets
  // 4, 23, 4, 4, the outer rectangle runs from -4,-23 to 1028,772.
  w->rect.left = -w->insets.left;
  w->rect.top = -w->insets.top;
  w->rect.right = sw + w->insets.right;
  w->rect.bottom = sh + w->insets.bottom;
  w->invalid = true;
  if (w->sdl) {
    // Takes the SDL window out of the minimised state; the full size then comes from sdl_geometry
    // rather than from SDL's own maximising.
    SDL_RestoreWindow(w->sdl);
    sdl_geometry(w);
  }
  send_pos_changed(w, nullptr, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, old_client, false);
}

// Leaves key and generation alone: DestroyWindow clears the key itself, and the generation must
// carry over to the slot's next window.
void window_clear(PlatWindow *w) {
  w->destroying = false;
  w->cls = -1;
  w->title.clear();
  w->style = w->ex_style = 0;
  w->rect = w->insets = w->restore = RECT{0, 0, 0, 0};
  w->visible = w->minimized = w->maximized = w->menu = w->invalid = w->shown_once = false;
  w->proc = nullptr;
  w->user_data = 0;
  w->id = 0;
  w->instance = nullptr;
  w->owner = w->last_popup = nullptr;
  w->z = 0;
  w->sdl = nullptr;
}

void apply_cursor() {
  // Before video is on, the cursor and its count are only recorded.
  if (g_video_state != 1) return;
  SDL_ShowCursor((g_cursor && g_cursor_count >= 0) ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace

// ---- Classes ------------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA *wc) {
  // The class name must be real text, not an integer id in the pointer, and a window procedure is
  // required.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
    SetLastError(87);
    return 0;
  }
  if (class_find(wc->lpszClassName) >= 0) {
    SetLastError(kErrorClassExists);
    return 0;
  }
  for (int i = 0; i < kMaxClasses; ++i) {
    PlatClass &c = g_classes[i];
    if (c.used) continue;
    c.used = true;
    // Numbers start at 0xC000 and go up by one with each class; unregistering a class does not
    // free its number.
    c.atom = g_next_atom++;
    c.name = wc->lpszClassName;
    c.menu_is_id = wc->lpszMenuName && IS_INTRESOURCE(wc->lpszMenuName);
    c.menu_name = (wc->lpszMenuName && !c.menu_is_id) ? wc->lpszMenuName : "";
    c.wc = *wc;
    // The copied structure still points to the caller's text. Pointing it at the strings of this
    // entry lets the caller's buffers go after the call. An integer menu id stays as it was given.
    c.wc.lpszClassName = c.name.c_str();
    if (wc->lpszMenuName && !c.menu_is_id) c.wc.lpszMenuName = c.menu_name.c_str();
    return c.atom;
  }
  SetLastError(8);
  return 0;
}

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE) {
  int ci = class_find(class_name);
  if (ci < 0) {
    SetLastError(kErrorClassMissing);
    return FALSE;
  }
  // Windows refer to their class by slot number, so a slot with live windows must not be freed for
  // another class.
  for (int i = 0; i < kMaxWindows; ++i)
    if (g_windows[i].key.load() && g_windows[i].cls == ci) {
      SetLastError(1412);  // the class still has windows
      return FALSE;
    }
  g_classes[ci].used = false;
  g_classes[ci].name.clear();
  g_classes[ci].menu_name.clear();
  return TRUE;
}

LPCSTR plat_window_class_menu_name(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  if (!w || w->cls < 0 || !g_classes[w->cls].used) return nullptr;
  // May be an integer id instead of text. Text belongs to the class entry and lasts until the
  // class is unregistered.
  return g_classes[w->cls].wc.lpszMenuName;
}

// ---- Windows --------------------------------------------------------------------

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The checks come before a slot is touched, so a refused call changes nothing but the last
  // error.
  int ci = class_find(class_name);
  if (ci < 0) {
    SetLastError(kErrorClassMissing);
    return nullptr;
  }
  if (parent && !win_get(parent)) {
    SetLastError(kErrorInvalidWindow);
    return nullptr;
  }
  int slot = -1;
  for (int i = 0; i < kMaxWindows; ++i)
    if (!g_windows[i].key.load() && !g_windows[i].destroying) {
      slot = i;
      break;
    }
  if (slot < 0) {
    SetLastError(1158);  // no more window handles
    return nullptr;
  }
  PlatWindow *w = &g_windows[slot];
  window_clear(w);
  // Kept to 24 bits; after 0xFFFFFF the count starts again at 1.
  w->generation = (w->generation + 1) & 0xFFFFFFu;
  if (w->generation == 0) w->generation = 1;
  w->cls = ci;
  w->title = title ? title : "";
  // WS_VISIBLE is not stored here: it is acted on at the end, through ShowWindow.
  w->style = style & ~kStateBits;
  w->ex_style = ex_style;
  w->proc = g_classes[ci].wc.lpfnWndProc;
  w->instance = instance;
  w->owner = parent;  // the parent of a child, the owner of any other window
  // For a child window the menu argument carries its id.
  if (style & WS_CHILD) w->id = (LONG)(intptr_t)menu;
  int sw, sh;
  screen_size(&sw, &sh);
  // A default x discards the given y as well.
  if (x == CW_USEDEFAULT) x = y = 0;
  // A default width replaces the height too: half the screen each way, 512 by 384 on 1024 by 768.
  if (width == CW_USEDEFAULT) {
    width = sw / 2;
    height = sh / 2;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  w->rect = RECT{x, y, x + width, y + height};
  // No menu counts yet; plat_window_menu_attached_set adds its height later.
  frame_insets(w->style, w->ex_style, false, &w->insets);
  w->restore = w->rect;
  w->z = ++g_z_counter;
  const uintptr_t value = handle_value(slot, w->generation);
  // From here win_get accepts the handle, so the fields above must be filled in before this store.
  w->key.store(value, std::memory_order_release);
  HWND hwnd = (HWND)value;
  sdl_create(w);
  // Runs before WM_CREATE, so the hook knows the window before the program's procedure first sees
  // it.
  if (g_hooks.created) g_hooks.created(hwnd);

  CREATESTRUCTA cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  // Position and size are the ones after defaults were resolved, while the style is passed as
  // asked, state bits included.
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = (LONG)style;
  cs.lpszName = title;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  // A handler that returns -1 refuses the window, which is then destroyed in the usual way with
  // its messages.
  if (SendMessageA(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(hwnd);
    SetLastError(1400);
    return nullptr;
  }
  // The handler may have destroyed the window itself.
  if (!win_get(hwnd)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  if (!win_get(hwnd)) return nullptr;
  // A process with a top-level window can be found by the other processes of the user.
  if (top_level(w)) plat_instance_serve();
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // A handler that destroys the window again during teardown gets TRUE, and nothing is done twice.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // The windows it owns, and its children, go first.
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *o = &g_windows[i];
    // owner stands for both parent and owner, so one test finds children and owned windows; each
    // call removes its own dependants in turn.
    if (o != w && o->key.load() && (o->owner == hwnd)) DestroyWindow(win_handle(o));
  }
  // Hidden directly, without the WM_SHOWWINDOW that make_hidden would send.
  if (w->visible) {
    w->visible = false;
    if (w->sdl) SDL_HideWindow(w->sdl);
  }
  // Activation moves on while the handle is still valid, so this window still hears that it lost
  // it.
  if (g_active == hwnd) {
    HWND next = topmost_visible(hwnd);
    if (next)
      activate(next);
    else
      deactivate(nullptr);
  }
  if (g_focus == hwnd) g_focus = nullptr;
  // The key stays set through both messages and the hook, so they can still use the handle.
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  if (g_hooks.destroyed) g_hooks.destroyed(hwnd);
  // No other window may go on naming the dead one as its last popup.
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *o = &g_windows[i];
    if (o->last_popup == hwnd) o->last_popup = nullptr;
  }
  w->key.store(0, std::memory_order_release);
  plat_message_queue_drop_window(hwnd);
  if (w->sdl) SDL_DestroyWindow(w->sdl);
  w->sdl = nullptr;
  // Comes last because it clears destroying, after which CreateWindowExA may take the slot.
  window_clear(w);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  // Handles that stand for another process's window are not in this table, so that question comes
  // first.
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_is_window(hwnd);
  return win_get(hwnd) != nullptr;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title) {
  HWND here = plat_window_find_local(class_name, title);
  // Other processes are asked only when a class name is given without a title and nothing matched
  // here.
  if (here || title || !class_name || IS_INTRESOURCE(class_name)) return here;
  return plat_instance_find(class_name);
}

// Walks top-level windows from the top of the z-order down, so the uppermost match wins. The class
// ignores case, while the title must match exactly.
HWND plat_window_find_local(LPCSTR class_name, LPCSTR title) {
  if (class_name && IS_INTRESOURCE(class_name)) return nullptr;
  for (int i = 0;; ++i) {
    HWND h = plat_window_z_order(i);
    if (!h) return nullptr;
    PlatWindow *w = win_get(h);
    if (w->destroying) continue;
    if (class_name && strcasecmp(g_classes[w->cls].name.c_str(), class_name) != 0) continue;
    if (title && w->title != title) continue;
    return h;
  }
}

// Index 0 is the topmost window, and null marks the end. Each round picks the highest window below
// the previous pick, so a topmost window with z 3 and ordinary ones with z 9 and 5 come out as 3,
// 9, 5. Hidden windows count too.
HWND plat_window_z_order(int index) {
  // Topmost band first, each band from the highest z down.
  uint64_t last_band_z = UINT64_MAX;
  // Above both real bands, 1 and 0, so the first round leaves no window out.
  int last_band = 2;
  for (int n = 0; n <= index; ++n) {
    PlatWindow *best = nullptr;
    int best_band = -1;
    for (int i = 0; i < kMaxWindows; ++i) {
      PlatWindow *w = &g_windows[i];
      if (!w->key.load() || !top_level(w)) continue;
      int band = (w->ex_style & WS_EX_TOPMOST) ? 1 : 0;
      // Only windows after the previous one in the order.
      if (band > last_band || (band == last_band && w->z >= last_band_z)) continue;
      if (!best || band > best_band || (band == best_band && w->z > best->z)) {
        best = w;
        best_band = band;
      }
    }
    if (!best) return nullptr;
    if (n == index) return win_handle(best);
    last_band = best_band;
    last_band_z = best->z;
  }
  return nullptr;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      return (LONG)(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0) |
                    (w->maximized ? WS_MAXIMIZE : 0));
    case GWL_EXSTYLE:
      return (LONG)w->ex_style;
    case GWL_ID:
      return w->id;
    case GWL_USERDATA:
      // Cut to 32 bits; GetWindowLongPtrA gives the full value.
      return (LONG)w->user_data;
    default:
      // Pointers do not fit: GetWindowLongPtrA answers those.
      SetLastError(kErrorInvalidIndex);
      return 0;
  }
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return 0;
  // Read through the getter, so an old style comes back with its state bits.
  LONG old = GetWindowLongA(hwnd, index);
  switch (index) {
    // The insets are not recomputed here; the new frame takes effect with a later move or resize,
    // or with SWP_FRAMECHANGED.
    case GWL_STYLE:
      // The state bits are the window's state, changed by ShowWindow alone.
      w->style = (DWORD)value & ~kStateBits;
      return old;
    case GWL_EXSTYLE:
      w->ex_style = (DWORD)value;
      return old;
    case GWL_ID:
      w->id = value;
      return old;
    case GWL_USERDATA:
      w->user_data = value;
      return old;
    default:
      SetLastError(kErrorInvalidIndex);
      return 0;
  }
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC:
      return (LONG_PTR)w->proc;
    case GWL_HINSTANCE:
      return (LONG_PTR)w->instance;
    case GWL_USERDATA:
      return w->user_data;
    default:
      // The remaining indexes hold 32-bit values, and an unknown one gets its error there.
      return GetWindowLongA(hwnd, index);
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  switch (index) {
    case GWL_WNDPROC:
      // Null is refused, so the window keeps the procedure it had.
      if (!value) {
        SetLastError(87);
        return 0;
      }
      w->proc = (WNDPROC)value;
      return old;
    case GWL_HINSTANCE:
      w->instance = (HINSTANCE)value;
      return old;
    case GWL_USERDATA:
      w->user_data = value;
      return old;
    default:
      return SetWindowLongA(hwnd, index, (LONG)value);
  }
}

// Grows a client rectangle to the outer one, using the same frame_insets as real windows. With a
// caption, a thick frame and no menu, 0,0,640,480 becomes -4,-23,644,484.
BOOL AdjustWindowRectEx(RECT *rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) return FALSE;
  RECT ins;
  frame_insets(style, ex_style, menu != 0, &ins);
  rect->left -= ins.left;
  rect->top -= ins.top;
  rect->right += ins.right;
  rect->bottom += ins.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(RECT *rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL GetWindowRect(HWND hwnd, RECT *rect) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT *rect) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w || !rect) return FALSE;
  RECT c;
  client_screen(w, &c);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

// With the outer corner at 100,100 and insets of 4 left and 23 top, client point 10,10 becomes
// 114,133. ScreenToClient takes the same offset away.
BOOL ClientToScreen(HWND hwnd, POINT *point) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w || !point) return FALSE;
  RECT c;
  client_screen(w, &c);
  point->x += c.left;
  point->y += c.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT *point) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w || !point) return FALSE;
  RECT c;
  client_screen(w, &c);
  point->x -= c.left;
  point->y -= c.top;
  return TRUE;
}

// Applies the order first, then the geometry, visibility and activation, and reports them in one
// WM_WINDOWPOSCHANGED at the end. If a handler destroys the window on the way, the call stops and
// still returns TRUE.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  if (!(flags & SWP_NOZORDER)) z_place(w, insert_after);
  const bool moving = !(flags & SWP_NOMOVE), sizing = !(flags & SWP_NOSIZE);
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  RECT old_client;
  client_screen(w, &old_client);
  if (w->minimized) {
    // A minimised window keeps its place in the corner; the change is for
    // when it is restored.
    RECT &r = w->restore;
    if (moving) {
      // The far edges move by the same distance, so this must run before left and top change. A
      // span of 100 to 300 moved to 150 becomes 150 to 350.
      r.right += x - r.left;
      r.bottom += y - r.top;
      r.left = x;
      r.top = y;
    }
    // Sizing follows moving, so the width and height count from the new corner.
    if (sizing) {
      r.right = r.left + width;
      r.bottom = r.top + height;
    }
  } else {
    // An explicit move or resize ends the maximised state.
    if (moving || sizing) w->maximized = false;
    if (moving) {
      w->rect.right += x - w->rect.left;
      w->rect.bottom += y - w->rect.top;
      w->rect.left = x;
      w->rect.top = y;
    }
    if (sizing) {
      w->rect.right = w->rect.left + width;
      w->rect.bottom = w->rect.top + height;
    }
    if (moving || sizing || (flags & SWP_FRAMECHANGED)) frame_insets(w->style, w->ex_style, w->menu, &w->insets);
    sdl_geometry(w);
  }
  if (flags & SWP_SHOWWINDOW) make_visible(w);
  if (!win_get(hwnd)) return TRUE;
  if (flags & SWP_HIDEWINDOW) make_hidden(w);
  if (!win_get(hwnd)) return TRUE;
  if (!(flags & SWP_NOREDRAW) && (sizing || (flags & SWP_FRAMECHANGED))) w->invalid = true;
  if (!(flags & SWP_NOACTIVATE) && w->visible && !w->minimized && top_level(w)) activate(hwnd);
  if (!win_get(hwnd)) return TRUE;
  // The first time the window is visible, position and size are both reported, even if neither
  // changed.
  const bool first = w->visible && !w->shown_once;
  if (first) w->shown_once = true;
  send_pos_changed(w, insert_after, flags, old_client, first);
  return TRUE;
}

// Keeps the z-order and activation; without repaint the window is not marked for painting.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

// Returns whether the window was visible before the call, not whether the command worked.
BOOL ShowWindow(HWND hwnd, int command) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  const BOOL was_visible = w->visible ? TRUE : FALSE;
  RECT old_client;
  client_screen(w, &old_client);
  bool activates = false;
  switch (command) {
    case SW_HIDE:
      if (!was_visible) return FALSE;
      make_hidden(w);
      if (win_get(hwnd)) send_pos_changed(w, nullptr, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER,
                                          old_client, false);
      return was_visible;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_SHOWMINIMIZED:
      make_visible(w);
      if (!win_get(hwnd)) return was_visible;
      w->shown_once = true;
      // SW_SHOWMINIMIZED keeps the minimised window active; the other two hand the activation on.
      if (command != SW_SHOWMINIMIZED && g_active == hwnd) {
        // Minimising passes the activation on; with no other window of ours
        // the program loses it.
        HWND next = topmost_visible(hwnd);
        if (next) {
          // Minimised before the switch, so its WM_ACTIVATE reports the minimised state.
          set_minimized(w, false);
          if (win_get(hwnd)) activate(next);
          return was_visible;
        }
        w->minimized = true;  // so that WM_ACTIVATE carries the minimised state
        deactivate(nullptr);
        // Put back, because set_minimized does nothing for a window that already counts as
        // minimised.
        w->minimized = false;
        if (!win_get(hwnd)) return was_visible;
      }
      set_minimized(w, false);
      if (command == SW_SHOWMINIMIZED && win_get(hwnd)) activate(hwnd);
      return was_visible;
    case SW_MAXIMIZE:
      make_visible(w);
      if (!win_get(hwnd)) return was_visible;
      activate(hwnd);
      if (!win_get(hwnd)) return was_visible;
      w->shown_once = true;
      set_maximized(w);
      return was_visible;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      activates = command != SW_SHOWNOACTIVATE;
      make_visible(w);
      if (!win_get(hwnd)) return was_visible;
      // set_restored sends its own position message, so this path returns without the one at the
      // end.
      if (w->minimized || w->maximized) {
        w->shown_once = true;
        set_restored(w, false);
        if (!win_get(hwnd)) return was_visible;
        if (activates) activate(hwnd);
        return was_visible;
      }
      break;
    case SW_SHOW:
      activates = true;
      make_visible(w);
      break;
    case SW_SHOWNA:
      make_visible(w);
      break;
    default:
      SetLastError(87);
      return was_visible;
  }
  if (!win_get(hwnd)) return was_visible;
  // SW_SHOW leaves a minimised window minimised, and such a window is not activated here.
  if (activates && !w->minimized) activate(hwnd);
  if (!win_get(hwnd)) return was_visible;
  const bool first = !w->shown_once;
  w->shown_once = true;
  send_pos_changed(w, nullptr, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, old_client, first);
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  return (w && w->visible) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_is_iconic(hwnd);
  PlatWindow *w = win_get(hwnd);
  return (w && w->minimized) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  return (w && w->maximized) ? TRUE : FALSE;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_bring_to_top(hwnd);
  // SWP_NOACTIVATE is absent, so a visible top-level window that is not minimised also becomes
  // active.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_set_foreground(hwnd);
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // Raised within its own band: a topmost window stays topmost and an ordinary one stays ordinary.
  z_place(w, (w->ex_style & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP);
  if (w->visible) activate(hwnd);
  return TRUE;
}

HWND GetForegroundWindow(void) { return g_app_active ? g_active : nullptr; }
HWND GetActiveWindow(void) { return g_active; }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = g_active;
  if (!win_get_error(hwnd)) return nullptr;
  activate(hwnd);
  // The previously active window is returned even when activate declines, as it does for a child.
  return old;
}

HWND GetFocus(void) { return g_focus; }

HWND GetLastActivePopup(HWND hwnd) {
  if (plat_instance_is_remote(hwnd)) return plat_instance_remote_last_active_popup(hwnd);
  PlatWindow *w = win_get(hwnd);
  if (!w) return nullptr;
  PlatWindow *p = win_get(w->last_popup);
  // Falls back to the window itself when the recorded popup is gone, hidden or owned by another
  // window.
  if (p && p->owner == hwnd && p->visible) return w->last_popup;
  return hwnd;
}

HWND GetParent(HWND hwnd) {
  PlatWindow *w = win_get_error(hwnd);
  return w ? w->owner : nullptr;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  w->title = text ? text : "";
  if (w->sdl) SDL_SetWindowTitle(w->sdl, w->title.c_str());
  return TRUE;
}

// Copies at most size - 1 characters and ends them with a zero: a five-letter title in a buffer of
// 4 gives three letters and returns 3.
static int copy_out(const std::string &s, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = (int)s.size();
  if (n > size - 1) n = size - 1;
  memcpy(buffer, s.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) {
    // A bad handle still leaves an empty string in the caller's buffer.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return copy_out(w->title, buffer, size);
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return 0;
  return copy_out(g_classes[w->cls].name, buffer, size);
}

// ---- Painting ---------------------------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT *, BOOL) {
  // A null handle marks every live window.
  if (!hwnd) {
    for (int i = 0; i < kMaxWindows; ++i)
      if (g_windows[i].key.load()) g_windows[i].invalid = true;
    return TRUE;
  }
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // There is one flag for each window and no region, so the rectangle is ignored and the whole
  // window counts as needing paint.
  w->invalid = true;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // Until the flag is cleared, plat_window_paint_pending goes on reporting a visible window.
  w->invalid = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // Sent directly rather than queued. The flag is not cleared here; that is left to the painting
  // code.
  if (w->invalid && w->visible && !w->minimized) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT *, void *, UINT flags) {
  PlatWindow *w = win_get_error(hwnd);
  if (!w) return FALSE;
  // When both flags are given, validation comes second and wins, so RDW_UPDATENOW then paints
  // nothing.
  if (flags & RDW_INVALIDATE) w->invalid = true;
  if (flags & RDW_VALIDATE) w->invalid = false;
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return TRUE;
}

BOOL plat_window_needs_paint(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  return (w && w->invalid) ? TRUE : FALSE;
}

// Goes by slot number, not z-order. The filter matches one exact window and does not take in its
// children.
HWND plat_window_paint_pending(HWND filter) {
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *w = &g_windows[i];
    if (!w->key.load() || w->destroying || !w->invalid || !w->visible || w->minimized) continue;
    HWND h = win_handle(w);
    if (filter && filter != h) continue;
    return h;
  }
  return nullptr;
}

// ---- Metrics and cursor -----------------------------------------------------------

int GetSystemMetrics(int index) {
  int w, h;
  switch (index) {
    case SM_CXSCREEN:
      screen_size(&w, &h);
      return w;
    case SM_CYSCREEN:
      screen_size(&w, &h);
      return h;
    case SM_CYCAPTION:
      return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return kDlgFrame;
    case SM_CYMENU:
      return kMenu;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return kFrame;
    // An unknown index gives 0 and leaves the last error alone.
    default:
      return 0;
  }
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // IDC_ARROW is an integer id in a pointer, so the values are compared and not the text.
  if (!instance && name == IDC_ARROW) return kArrow;
  SetLastError(1813);  // the resource does not exist
  return nullptr;
}

// A null cursor hides the pointer whatever the count is.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor;
  g_cursor = cursor;
  apply_cursor();
  return old;
}

int ShowCursor(BOOL show) {
  // From 0, two hides give -2, and two shows are needed before the pointer is back.
  g_cursor_count += show ? 1 : -1;
  apply_cursor();
  return g_cursor_count;
}

// ---- Layer services -------------------------------------------------------------

void plat_screen_size_set(int width, int height) {
  // Affects later questions only; a window that is already maximised keeps its rectangle.
  g_screen_w = width;
  g_screen_h = height;
}

// Turning video off stops new SDL windows from being made; those that exist stay.
void plat_window_video_enable(int enable) { g_video_enable = enable ? 1 : 0; }

int plat_window_video_on(void) {
  // Asking may itself start video, on the calling thread.
  video_start();
  return g_video_enable && g_video_state == 1;
}

void plat_window_menu_attached_set(HWND hwnd, BOOL attached) {
  PlatWindow *w = win_get(hwnd);
  // An unchanged state returns early, so the program gets no needless position message.
  if (!w || w->menu == (attached != 0)) return;
  w->menu = attached != 0;
  // The client area gives the menu bar its room, as a frame change does.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

BOOL plat_window_menu_attached(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  return (w && w->menu) ? TRUE : FALSE;
}

void plat_window_hooks_set(const PLAT_WINDOW_HOOKS *hooks) {
  g_hooks = hooks ? *hooks : PLAT_WINDOW_HOOKS{nullptr, nullptr};
}

void plat_window_reset(void) {
  // The second pass catches windows that handlers created, during the first, in slots already gone
  // by.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kMaxWindows; ++i)
      if (g_windows[i].key.load() && !g_windows[i].destroying) DestroyWindow(win_handle(&g_windows[i]));
  for (int i = 0; i < kMaxClasses; ++i) {
    g_classes[i].used = false;
    g_classes[i].name.clear();
    g_classes[i].menu_name.clear();
  }
  // Cleared after the windows are gone, since destroying them passes the activation around.
  g_active = g_focus = nullptr;
  g_app_active = false;
  g_cursor = kArrow;
  g_cursor_count = 0;
  apply_cursor();
  plat_message_queue_clear();
}

void *plat_window_sdl(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  // Null also for a live window that has no SDL window.
  return w ? (void *)w->sdl : nullptr;
}

HWND plat_window_from_sdl_id(uint32_t id) {
  for (int i = 0; i < kMaxWindows; ++i) {
    PlatWindow *w = &g_windows[i];
    if (w->key.load() && w->sdl && SDL_GetWindowID(w->sdl) == id) return win_handle(w);
  }
  return nullptr;
}

void plat_window_activate(HWND hwnd, int send_messages) {
  PlatWindow *w = win_get(hwnd);
  if (!w) return;
  if (send_messages) {
    activate(hwnd);
  } else {
    // Records the state silently: neither this window nor the one active before gets a message.
    g_active = g_focus = hwnd;
    g_app_active = true;
  }
}

void plat_window_deactivate_app(void) {
  if (g_active || g_app_active) deactivate(nullptr);
}

void plat_window_moved_by_system(HWND hwnd, int client_x, int client_y) {
  PlatWindow *w = win_get(hwnd);
  if (!w || w->minimized) return;
  RECT c;
  client_screen(w, &c);
  // An unchanged position returns early, so SDL reporting a place the model already holds causes
  // no message.
  if (c.left == client_x && c.top == client_y) return;
  RECT old_client = c;
  // The reported point is the client corner, while rect is the outer frame, so the whole frame
  // moves by the difference. From 104,123 to 204,173 it shifts by 100 and 50.
  int dx = client_x - c.left, dy = client_y - c.top;
  w->rect.left += dx;
  w->rect.right += dx;
  w->rect.top += dy;
  w->rect.bottom += dy;
  send_pos_changed(w, nullptr, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE, old_client, false);
}

void plat_window_sized_by_system(HWND hwnd, int client_w, int client_h) {
  PlatWindow *w = win_get(hwnd);
  if (!w || w->minimized) return;
  RECT c;
  client_screen(w, &c);
  if (c.right - c.left == client_w && c.bottom - c.top == client_h) return;
  RECT old_client = c;
  // Builds the outer size from the client size: 800 by 600 with insets 4, 23, 4, 4 makes 808 by
  // 627. SDL is not called, as its window already has this size.
  w->rect.right = w->rect.left + w->insets.left + client_w + w->insets.right;
  w->rect.bottom = w->rect.top + w->insets.top + client_h + w->insets.bottom;
  w->invalid = true;
  send_pos_changed(w, nullptr, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE, old_client, false);
}

void plat_window_minimized_by_system(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  if (!w || w->minimized) return;
  // As a click on the minimise box: the program hears SC_MINIMIZE first.
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  // Looked up again because the handler may have destroyed the window, or minimised it through
  // ShowWindow.
  w = win_get(hwnd);
  if (w && !w->minimized) {
    // The program swallowed the command; the window manager has minimised
    // the window all the same, so the model follows.
    set_minimized(w, true);
  }
}

void plat_window_restored_by_system(HWND hwnd) {
  PlatWindow *w = win_get(hwnd);
  if (!w || !w->minimized) return;
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  w = win_get(hwnd);
  // Reached when the program did not act on SC_RESTORE; SDL's window is already back, so only the
  // model changes.
  if (w && w->minimized) set_restored(w, true);
}

int plat_window_video_thread(void) {
  // False on every thread until video has started.
  return g_video_state == 1 && std::this_thread::get_id() == g_video_thread;
}
