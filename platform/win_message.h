// The message queue and the window messages, as the engine calls them.
//
// One queue serves the program's window thread (the thread that creates the
// windows and runs the message loop). PostMessageA and PostQuitMessage may be
// called from any thread; everything else belongs to the window thread.
// Messages come out in the order they were posted, WM_QUIT included, so a
// WM_QUIT is delivered only after everything posted before it. WM_PAINT is not
// queued: it is made for a window whose area is invalid when nothing else
// waits, as the system does. Reading the queue on the window thread also turns
// the pending SDL events into messages (win_events.cpp).
#pragma once

#include "win_types.h"

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_DISPLAYCHANGE 0x007E
#define WM_NCDESTROY 0x0082
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_ENTERMENULOOP 0x0211
#define WM_EXITMENULOOP 0x0212
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#define WM_USER 0x0400

// WM_ACTIVATE's low word; the high word is non-zero while the window is minimised.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// WM_SIZE's wParam.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_SYSCOMMAND's wParam (the low four bits are the system's own; compare
// with them masked off).
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define SC_TASKLIST 0xF130
#define SC_SCREENSAVE 0xF140
#define SC_MONITORPOWER 0xF170

// Mouse message key flags (wParam).
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// PeekMessageA's remove flags.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xFFFF))
#define MAKELONG(a, b) ((LONG)(((WORD)(((uintptr_t)(a)) & 0xFFFF)) | ((DWORD)((WORD)(((uintptr_t)(b)) & 0xFFFF))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

// A filter of NULL takes the messages of every window (and those posted to
// no window); min = max = 0 takes every message. Returns TRUE when a message
// was found.
BOOL PeekMessageA(MSG *msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove);
// Waits for a message. Returns 0 for WM_QUIT, -1 for a bad window filter or a
// NULL record, else non-zero.
BOOL GetMessageA(MSG *msg, HWND hwnd, UINT min_filter, UINT max_filter);
// Posts WM_CHAR (WM_SYSCHAR with Alt) for a key message that makes a character,
// as the next message to be read (ahead of what is queued already).
BOOL TranslateMessage(const MSG *msg);
// Calls the message's window procedure; 0 for a message of no window or of a
// window destroyed since it was posted.
LRESULT DispatchMessageA(const MSG *msg);
// Any thread. NULL posts a message of no window to the queue. FALSE when the
// window does not exist.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window procedure at once and returns its result (window thread);
// 0 when the window does not exist.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Any thread: queues WM_QUIT with the exit code after what is already queued.
void PostQuitMessage(int exit_code);
// The default handling of a message: WM_CLOSE destroys the window (which then
// gets WM_DESTROY), WM_SYSCOMMAND minimises, restores, maximises or closes it,
// Alt+F4 (WM_SYSKEYDOWN VK_F4) closes it, WM_PAINT validates the window's area,
// WM_WINDOWPOSCHANGED sends WM_MOVE and WM_SIZE for what changed.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The time (GetTickCount) of the last message taken from the queue.
LONG GetMessageTime(void);

// Layer services, not Win32 calls.
// Drops every queued message (tests, and the window layer's reset).
void plat_message_queue_clear(void);
// The number of queued messages (tests).
int plat_message_queue_count(void);
// Drops the queued messages of one window (the window layer, when it is destroyed).
void plat_message_queue_drop_window(HWND hwnd);

// ---- Keys ---------------------------------------------------------------------
// Virtual-key codes of the key messages (wParam). Letters and digits are their
// upper-case ASCII codes ('A', '0').
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// Key messages carry in lParam: the repeat count (bits 0-15, always 1), the
// keyboard's scan code (bits 16-23, the PC set 1), the extended-key flag (bit
// 24), Alt held (bit 29), the key was down before (bit 30) and a release (bit
// 31). Keys pressed with Alt held (and Alt itself, and F10) arrive as
// WM_SYSKEYDOWN / WM_SYSKEYUP, unless Ctrl is held too.

// The high bit (0x8000 as SHORT) is set while the key is down, the low bit
// toggles at every press; from the key messages made so far.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// ---- Events and scripted input (win_events.cpp) ----------------------------------
// Turns the pending SDL events (when SDL's video runs) and the due events of
// the input script into messages; called by PeekMessageA and GetMessageA on
// the window thread. An observer, when set, sees every SDL event first (an
// `const SDL_Event *` passed as a pointer), so the input layer can read the
// events this layer takes off SDL's queue.
void plat_events_pump(void);
void plat_events_observer_set(void (*observer)(const void *sdl_event));
// Handles `count` SDL events (an `const SDL_Event *` array) as if they had
// come from SDL's queue in one pump.
void plat_events_handle(const void *sdl_events, int count);
// Whether the window system's focus changes activate and deactivate windows:
// -1 (the default) when a window manager runs, 0 never, 1 always. With no
// window manager (a bare X server) the focus wanders with the pointer and with
// windows other programs raise, so the layer's own activation holds.
void plat_events_follow_focus_set(int mode);
// A key pressed or released, as the keyboard would give it to the window with
// the focus (else the active window, else the topmost visible window): key
// state, WM_KEYDOWN / WM_SYSKEYDOWN and so on. FALSE when no window can take it.
BOOL plat_events_key(int vk, int down);

// The input script. When the environment variable KS_PLAT_INPUT_SCRIPT names
// a file, the first pump loads it and its events are played at their times.
// Format: one event a line, blank lines and lines starting with '#' ignored:
//
//     <milliseconds> <action> <key>
//
// <milliseconds>: a decimal time counted from the moment the script was loaded
// (timeGetTime's clock); lines may come in any order, equal times keep their
// order. <action>: "down", "up" or "press" (down, then up at once). <key>: a
// key name ("A".."Z", "0".."9", "F1".."F12", "RETURN" or "ENTER", "ESCAPE" or
// "ESC", "SPACE", "TAB", "BACK", "SHIFT", "CONTROL" or "CTRL", "MENU" or "ALT",
// "LEFT", "RIGHT", "UP", "DOWN", "HOME", "END", "PRIOR", "NEXT", "INSERT",
// "DELETE", "NUMPAD0".."NUMPAD9", "PAUSE"), case-insensitive, or a virtual-key
// code as a decimal or 0x-hexadecimal number from 1 to 254.
// A line that does not follow the format is reported on standard error with
// its number and the whole script is refused (nothing is played); so is a
// file that cannot be read or holds more than 100000 events.
//
// Loads a script now (replacing any other); returns the number of events, or
// -1 (with the message on standard error) when it is refused.
int plat_input_script_load(const char *path);
// Events of the loaded script not yet played.
int plat_input_script_pending(void);
// Drops the script (and stops the environment's script from loading later).
void plat_input_script_clear(void);
