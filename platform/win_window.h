// Window classes and windows, their styles and geometry, the cursor.
//
// Every window is first of all a model kept by this layer: class, title,
// styles, the outer and client rectangles, visibility, minimised state, owner,
// z-order and activation. When SDL's video can be started (a display is there)
// a visible top-level window also gets an SDL window whose size is the client
// area and whose position is the client's top-left corner; without a display
// the model alone runs, so the engine's logic works headless. A window made
// without WS_VISIBLE stays hidden until ShowWindow.
//
// The frame is modelled with fixed metrics (GetSystemMetrics), so the rectangle
// arithmetic the engine does with AdjustWindowRect holds on every machine.
// Calls that change the geometry or the activation send their messages to the
// window procedure before they return: WM_WINDOWPOSCHANGED (whose default
// handling sends WM_MOVE and WM_SIZE), WM_SHOWWINDOW, WM_ACTIVATEAPP,
// WM_NCACTIVATE, WM_ACTIVATE and WM_SETFOCUS/WM_KILLFOCUS. Showing a window
// activates it even when no window manager hands out the focus (as under Xvfb).
//
// Everything here belongs to the window thread, except IsWindow.
// Remote handles of FindWindowA may be used from any thread.
#pragma once

#include "win_types.h"

// Class styles.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_OWNDC 0x0020u

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_CLIENTEDGE 0x00000200u

// Get/SetWindowLongA indices.
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_USERDATA GWL_USERDATA

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos flags and z-order places.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOCLIENTSIZE 0x0800u
#define SWP_NOCLIENTMOVE 0x1000u
#define HWND_TOP ((HWND)(intptr_t)0)
#define HWND_BOTTOM ((HWND)(intptr_t)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)

// RedrawWindow flags.
#define RDW_INVALIDATE 0x0001u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_UPDATENOW 0x0100u
#define RDW_FRAME 0x0400u

// GetSystemMetrics indices.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYMENU 15
#define SM_CXFRAME 32
#define SM_CYFRAME 33

#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA;

// WM_WINDOWPOSCHANGED's lParam points to one of these.
typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS;

// WM_CREATE's lParam points to one of these.
typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA;

#define CW_USEDEFAULT ((int)0x80000000)

// Returns the class atom, 0 when the record, its name or its procedure is
// missing or a class of that name exists.
ATOM RegisterClassA(const WNDCLASSA *wc);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
// The class is found by name (case-insensitive, as the system does). The
// window procedure gets WM_CREATE (returning -1 refuses the window), then the
// window is shown when the style has WS_VISIBLE. NULL when the class does not
// exist, the table is full or WM_CREATE refused. CW_USEDEFAULT places the
// window at (0, 0) and sizes it to half the screen.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowA(c, t, s, x, y, w, h, p, m, i, prm) CreateWindowExA(0, c, t, s, x, y, w, h, p, m, i, prm)
// Sends WM_DESTROY and WM_NCDESTROY, then forgets the window and every message
// queued for it; the windows it owns go first.
BOOL DestroyWindow(HWND hwnd);
// Any thread.
BOOL IsWindow(HWND hwnd);
// Either name may be NULL (any); the class name is compared without regard to
// case, the title exactly. Only top-level windows are found. A class name with
// no title that finds no window here is also looked for in the other processes
// of the user (win_instance.h), giving a remote handle; IsWindow, IsIconic,
// GetLastActivePopup, BringWindowToTop, SetForegroundWindow and PostMessageA
// accept such handles, every other call fails on them as on a destroyed window.
HWND FindWindowA(LPCSTR class_name, LPCSTR title);

LONG GetWindowLongA(HWND hwnd, int index);
// GWL_STYLE and GWL_EXSTYLE change the styles only; the frame follows at the
// next SetWindowPos that moves, sizes or passes SWP_FRAMECHANGED.
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

BOOL AdjustWindowRect(RECT *rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(RECT *rect, DWORD style, BOOL menu, DWORD ex_style);
// Screen coordinates of the outer rectangle.
BOOL GetWindowRect(HWND hwnd, RECT *rect);
// Client coordinates: (0, 0, width, height).
BOOL GetClientRect(HWND hwnd, RECT *rect);
BOOL ClientToScreen(HWND hwnd, POINT *point);
BOOL ScreenToClient(HWND hwnd, POINT *point);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow(void);
HWND GetActiveWindow(void);
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus(void);
// The owned popup that was active last, else the window itself.
HWND GetLastActivePopup(HWND hwnd);
HWND GetParent(HWND hwnd);
// FindWindowA within this process only.
HWND plat_window_find_local(LPCSTR class_name, LPCSTR title);
// The top-level windows in z-order: `index` 0 is the topmost (tests and the
// layer's own search); NULL past the end.
HWND plat_window_z_order(int index);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
int GetClassNameA(HWND hwnd, LPSTR buffer, int size);

// The area to repaint; WM_PAINT comes when the queue has nothing else.
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT *rect);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT *update, void *region, UINT flags);

int GetSystemMetrics(int index);

// The system arrow for IDC_ARROW with no instance; NULL for any other name
// (the program has no cursors of its own).
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// NULL hides the cursor; returns the cursor set before.
HCURSOR SetCursor(HCURSOR cursor);
// The display counter: the cursor shows while it is 0 or more. Returns the new count.
int ShowCursor(BOOL show);

// Layer services, not Win32 calls.

// The screen the windows are placed on: SDL's desktop size when a display is
// there, else 1024 x 768. The display-mode layer sets it when it changes the mode.
void plat_screen_size_set(int width, int height);
// 0 keeps every window a model only (no SDL windows even with a display); 1
// (the default) makes SDL windows when SDL's video starts. Set before windows exist.
void plat_window_video_enable(int enable);
// 1 when SDL's video runs and windows are backed by SDL windows.
int plat_window_video_on(void);
// 1 when SDL's video runs and the caller is the thread that started it.
int plat_window_video_thread(void);
// Whether the window currently has a menu bar: the menu layer tells it (SetMenu),
// and the client area, AdjustWindowRectEx's callers and the frame follow it.
void plat_window_menu_attached_set(HWND hwnd, BOOL attached);
BOOL plat_window_menu_attached(HWND hwnd);
// The class's menu name as registered (NULL when none), for the menu layer.
LPCSTR plat_window_class_menu_name(HWND hwnd);
// Observers of window creation and destruction (the menu layer loads a class
// menu at creation and destroys a window's menu with it). NULL removes one.
typedef struct {
  void (*created)(HWND hwnd);
  void (*destroyed)(HWND hwnd);
} PLAT_WINDOW_HOOKS;
void plat_window_hooks_set(const PLAT_WINDOW_HOOKS *hooks);
// Destroys every window and class and clears the queue and the cursor state
// (tests; the program's end).
void plat_window_reset(void);
// The window's SDL window (an SDL_Window*), NULL when it is a model only.
void *plat_window_sdl(HWND hwnd);
// The window whose SDL window has this id, NULL when none (events layer).
HWND plat_window_from_sdl_id(uint32_t id);
// Whether the window's area waits for WM_PAINT (tests, the queue).
BOOL plat_window_needs_paint(HWND hwnd);
// The first visible window that waits for WM_PAINT and matches the filter (the queue).
HWND plat_window_paint_pending(HWND filter);
// Marks the window active and focused and sends what a change of activation
// sends (the events layer, on focus from the window manager).
void plat_window_activate(HWND hwnd, int send_messages);
// The window was deactivated by the window manager (focus lost).
void plat_window_deactivate_app(void);
// The window manager moved, sized, minimised or restored the window; the model
// follows and the window procedure gets its messages.
void plat_window_moved_by_system(HWND hwnd, int client_x, int client_y);
void plat_window_sized_by_system(HWND hwnd, int client_w, int client_h);
void plat_window_minimized_by_system(HWND hwnd);
void plat_window_restored_by_system(HWND hwnd);
