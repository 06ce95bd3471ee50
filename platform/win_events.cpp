// SDL's events turned into window messages, the key state, and the scripted
// input that integration tests play. See win_message.h.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "win_message.h"
#include "win_timer.h"
#include "win_window.h"

namespace {

// One physical key in its three codings. Both lookups scan the table from the top and stop at the
// first match, so where two keys share a vk, the one listed first supplies the scan code:
// VK_RETURN gives 0x1C with extended 0 from the main key, not the keypad's extended entry.
struct KeyInfo {
  SDL_Scancode sdl;
  int vk;
  int scan;       // PC set 1
  int extended;   // the E0-prefixed keys
  // Name a script may use, compared without regard to case. It is nullptr for the second key of a
  // shared vk (right shift, keypad enter, right control, right alt), and key_from_name skips those
  // entries.
  const char *name;
};

// Keys other than the letters and digits (those are made from their codes).
const KeyInfo kKeys[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, 0, "ESCAPE"},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, 0, "OEM_MINUS"},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, 0, "OEM_PLUS"},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, 0, "BACK"},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, 0, "TAB"},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, 0, "OEM_4"},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, 0, "OEM_6"},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, 0, "RETURN"},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, 0, "CONTROL"},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, 0, "OEM_1"},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, 0, "OEM_7"},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, 0, "OEM_3"},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, 0, "SHIFT"},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, 0, "OEM_5"},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, 0, "OEM_COMMA"},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, 0, "OEM_PERIOD"},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, 0, "OEM_2"},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, 0, nullptr},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, 0, "MULTIPLY"},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, 0, "MENU"},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, 0, "SPACE"},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, 0, "CAPITAL"},
    {SDL_SCANCODE_F1, VK_F1, 0x3B, 0, "F1"},
    {SDL_SCANCODE_F2, VK_F2, 0x3C, 0, "F2"},
    {SDL_SCANCODE_F3, VK_F3, 0x3D, 0, "F3"},
    {SDL_SCANCODE_F4, VK_F4, 0x3E, 0, "F4"},
    {SDL_SCANCODE_F5, VK_F5, 0x3F, 0, "F5"},
    {SDL_SCANCODE_F6, VK_F6, 0x40, 0, "F6"},
    {SDL_SCANCODE_F7, VK_F7, 0x41, 0, "F7"},
    {SDL_SCANCODE_F8, VK_F8, 0x42, 0, "F8"},
    {SDL_SCANCODE_F9, VK_F9, 0x43, 0, "F9"},
    {SDL_SCANCODE_F10, VK_F10, 0x44, 0, "F10"},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, 0, "NUMLOCK"},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, 0, "SCROLL"},
    {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, 0x47, 0, "NUMPAD7"},
    {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, 0x48, 0, "NUMPAD8"},
    {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, 0x49, 0, "NUMPAD9"},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, 0, "SUBTRACT"},
    {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, 0x4B, 0, "NUMPAD4"},
    {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, 0x4C, 0, "NUMPAD5"},
    {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, 0x4D, 0, "NUMPAD6"},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, 0, "ADD"},
    {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, 0x4F, 0, "NUMPAD1"},
    {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, 0x50, 0, "NUMPAD2"},
    {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, 0x51, 0, "NUMPAD3"},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, 0, "NUMPAD0"},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, 0, "DECIMAL"},
    {SDL_SCANCODE_F11, VK_F11, 0x57, 0, "F11"},
    {SDL_SCANCODE_F12, VK_F12, 0x58, 0, "F12"},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, 1, nullptr},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, 1, nullptr},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, 1, "DIVIDE"},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, 1, "SNAPSHOT"},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, 1, nullptr},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, 0, "PAUSE"},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, 1, "HOME"},
    {SDL_SCANCODE_UP, VK_UP, 0x48, 1, "UP"},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, 1, "PRIOR"},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, 1, "LEFT"},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, 1, "RIGHT"},
    {SDL_SCANCODE_END, VK_END, 0x4F, 1, "END"},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, 1, "DOWN"},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, 1, "NEXT"},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, 1, "INSERT"},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, 1, "DELETE"},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, 1, "LWIN"},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, 1, "RWIN"},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, 1, "APPS"},
};

// Other names the script accepts.
struct KeyAlias {
  const char *name;
  int vk;
};
const KeyAlias kAliases[] = {{"ENTER", VK_RETURN}, {"ESC", VK_ESCAPE}, {"CTRL", VK_CONTROL},
                             {"ALT", VK_MENU},     {"PGUP", VK_PRIOR}, {"PGDN", VK_NEXT},
                             {"BACKSPACE", VK_BACK}};

// Set-1 scan codes of the letters, in 'A'..'Z' order, and of '1'..'9', '0'.
const unsigned char kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                       0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                       0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Indexed by virtual-key code, mouse buttons included. It changes when an event is handled, not
// when the program takes the posted message from its queue.
unsigned char g_keys[256];  // bit 7: down; bit 0: toggled
// Gets a pointer to each SDL_Event before it is translated. The event sits in a temporary vector,
// so the pointer holds only during the call.
void (*g_observer)(const void *) = nullptr;

// One key transition. A "press" line of a script becomes two of these with the same time, down and
// then up.
struct ScriptEvent {
  // Milliseconds after g_script_start.
  DWORD at;
  int vk;
  int down;
};
std::vector<ScriptEvent> g_script;
// Index of the first event not yet played; equal to g_script.size() when the script is done.
size_t g_script_next = 0;
DWORD g_script_start = 0;
// Set once the environment's script has been tried, and also by an explicit load or clear, so the
// environment can't later replace what a caller chose.
bool g_script_env_checked = false;

const int kMaxScriptEvents = 100000;

int g_follow_focus = -1;  // -1: when a window manager runs; 0 never; 1 always
int g_wm_present = -1;    // -1: not looked at yet

// Whether a window manager runs on the window's X display: one that does
// names its check window on the root window. Without one (a bare X server such
// as Xvfb) the keyboard focus wanders with the pointer and with every window
// another program raises, which says nothing about which window the user
// works in; the layer's own activation holds then.
int window_manager_present(SDL_Window *window) {
  // Only an answer that came from asking X is cached. The early returns below leave g_wm_present
  // at -1, so a later call with a usable window asks again.
  if (g_wm_present >= 0) return g_wm_present;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // No window yet, or a video driver other than X11: assume a window manager, so focus events are
  // followed.
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 1;
  // RTLD_NOLOAD only takes a handle to a libX11 that is already in the process, and so avoids
  // linking against it. The handle still counts as a reference, which the dlclose below gives
  // back.
  void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return 1;
  typedef Atom (*InternAtom)(Display *, const char *, Bool);
  typedef int (*GetWindowProperty)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *,
                                   unsigned long *, unsigned long *, unsigned char **);
  typedef int (*Free)(void *);
  typedef Window (*DefaultRoot)(Display *);
  InternAtom intern = (InternAtom)dlsym(x11, "XInternAtom");
  GetWindowProperty get_property = (GetWindowProperty)dlsym(x11, "XGetWindowProperty");
  Free x_free = (Free)dlsym(x11, "XFree");
  DefaultRoot root_of = (DefaultRoot)dlsym(x11, "XDefaultRootWindow");
  // Stays 1 if one of the functions can't be found, the same answer as for a missing library.
  int present = 1;
  if (intern && get_property && x_free && root_of) {
    Display *display = info.info.x11.display;
    // True means "only if it exists": None says that no client of this X server has ever created
    // the atom, so no window manager has announced itself and present stays 0.
    Atom check = intern(display, "_NET_SUPPORTING_WM_CHECK", True);
    present = 0;
    if (check != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char *data = nullptr;
      const Atom kWindowType = 33;  // XA_WINDOW
      // Asks for one item at offset 0. A missing property also returns Success, but with type None
      // and count 0, so type and count have to be checked as well.
      if (get_property(display, root_of(display), check, 0, 1, False, kWindowType, &type, &format, &count, &after,
                       &data) == Success &&
          type == kWindowType && count == 1)
        present = 1;
      // Xlib allocates the data even when the type or count turns out wrong, so it is freed
      // whatever the verdict.
      if (data) x_free(data);
    }
  }
  dlclose(x11);
  g_wm_present = present;
  return present;
}

// A forced mode (0 or 1) wins over detection, and then the X server is not asked at all.
bool follow_focus(SDL_Window *window) {
  if (g_follow_focus >= 0) return g_follow_focus != 0;
  return window_manager_present(window) != 0;
}

// Gives the set-1 scan code for a virtual key. Letters and digits are computed: 'C' takes
// kLetterScan[2] = 0x2E, '5' gives 0x02 + 4 = 0x06. For an unknown key both outputs are set to 0
// and the result is false, so a caller may ignore the result and still use them.
bool vk_info(int vk, int *scan, int *extended) {
  if (vk >= 'A' && vk <= 'Z') {
    *scan = kLetterScan[vk - 'A'];
    *extended = 0;
    return true;
  }
  if (vk >= '1' && vk <= '9') {
    *scan = 0x02 + (vk - '1');
    *extended = 0;
    return true;
  }
  // '0' sits after '9' on the keyboard (0x0B follows 0x0A) but before '1' in character order, so
  // the formula above doesn't fit it.
  if (vk == '0') {
    *scan = 0x0B;
    *extended = 0;
    return true;
  }
  for (const KeyInfo &k : kKeys)
    if (k.vk == vk) {
      *scan = k.scan;
      *extended = k.extended;
      return true;
    }
  *scan = 0;
  *extended = 0;
  return false;
}

// Returns 0 for a key without a mapping. In that case scan and extended are left unset, and the
// caller must test the result before using them. side_vk is the left or right code of a modifier
// and 0 for other keys.
int vk_from_sdl(SDL_Scancode sc, int *scan, int *extended, int *side_vk) {
  *side_vk = 0;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    int vk = 'A' + (sc - SDL_SCANCODE_A);
    vk_info(vk, scan, extended);
    return vk;
  }
  // SDL orders these scancodes 1 to 9 and then 0, so the range ends at SDL_SCANCODE_0 and that one
  // needs its own case.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) {
    int vk = sc == SDL_SCANCODE_0 ? '0' : '1' + (sc - SDL_SCANCODE_1);
    vk_info(vk, scan, extended);
    return vk;
  }
  for (const KeyInfo &k : kKeys)
    if (k.sdl == sc) {
      *scan = k.scan;
      *extended = k.extended;
      switch (sc) {
        case SDL_SCANCODE_LSHIFT: *side_vk = VK_LSHIFT; break;
        case SDL_SCANCODE_RSHIFT: *side_vk = VK_RSHIFT; break;
        case SDL_SCANCODE_LCTRL: *side_vk = VK_LCONTROL; break;
        case SDL_SCANCODE_RCTRL: *side_vk = VK_RCONTROL; break;
        case SDL_SCANCODE_LALT: *side_vk = VK_LMENU; break;
        case SDL_SCANCODE_RALT: *side_vk = VK_RMENU; break;
        default: break;
      }
      return k.vk;
    }
  return 0;
}

// Picks the window for a key message: the focus window, else the active one, else the first
// visible window in z-order. The last step lets scripted keys arrive even when no window has been
// activated. Returns nullptr when there is none.
HWND key_target() {
  HWND h = GetFocus();
  if (!h || !IsWindow(h)) h = GetActiveWindow();
  if (!h || !IsWindow(h)) {
    for (int i = 0;; ++i) {
      HWND z = plat_window_z_order(i);
      if (!z) break;
      if (IsWindowVisible(z)) {
        h = z;
        break;
      }
    }
  }
  return (h && IsWindow(h)) ? h : nullptr;
}

void key_state_set(int vk, int side_vk, int down) {
  if (down) {
    // The toggle bit flips only on the change from up to down. Auto-repeat sends further downs
    // with bit 7 already set, and flipping on those would make the toggle state depend on how long
    // the key was held.
    if (!(g_keys[vk] & 0x80)) g_keys[vk] ^= 1;
    g_keys[vk] |= 0x80;
    if (side_vk) g_keys[side_vk] |= 0x80;
  } else {
    g_keys[vk] &= 0x7F;
    if (side_vk) g_keys[side_vk] &= 0x7F;
  }
}

// One key message for a key that went down or up.
BOOL key_message(int vk, int side_vk, int scan, int extended, int down) {
  HWND target = key_target();
  // Must be read before key_state_set below overwrites it; it becomes bit 30 of lParam, which
  // tells a repeat from a first press.
  const bool was_down = (g_keys[vk & 0xFF] & 0x80) != 0;
  key_state_set(vk & 0xFF, side_vk, down);
  // The key state is already updated here, so GetKeyState stays right even when no window can take
  // the message.
  if (!target) return FALSE;
  // Releasing Alt has just cleared its own bit, so that case is added by hand; otherwise Alt's
  // release would go out as WM_KEYUP after a WM_SYSKEYDOWN.
  const bool alt = (g_keys[VK_MENU] & 0x80) != 0 || (vk == VK_MENU && !down);
  const bool ctrl = (g_keys[VK_CONTROL] & 0x80) != 0;
  // Control with Alt makes ordinary key messages. F10 is a system key with or without Alt.
  const bool sys = (alt && !ctrl) || vk == VK_F10;
  // lParam as Windows lays it out: repeat count 1 in the low word, scan code in bits 16 to 23,
  // then the flags. For 'A' (scan 0x1E) the first down is 0x001E0001, a repeat 0x401E0001 and the
  // release 0xC01E0001; the left arrow's first down is 0x014B0001.
  DWORD lp = 1u | ((DWORD)(scan & 0xFF) << 16);
  if (extended) lp |= 1u << 24;
  if (alt && !ctrl) lp |= 1u << 29;
  // A key going up was by definition down before, so bit 30 is set on every release.
  if (down ? was_down : true) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  return PostMessageA(target, message, (WPARAM)vk, (LPARAM)lp);
}

void mouse_message(const SDL_MouseButtonEvent &e) {
  HWND h = plat_window_from_sdl_id(e.windowID);
  if (!h) return;
  UINT message;
  int vk;
  switch (e.button) {
    case SDL_BUTTON_LEFT:
      message = e.state == SDL_PRESSED ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      vk = VK_LBUTTON;
      break;
    case SDL_BUTTON_RIGHT:
      message = e.state == SDL_PRESSED ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      vk = VK_RBUTTON;
      break;
    case SDL_BUTTON_MIDDLE:
      message = e.state == SDL_PRESSED ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      vk = VK_MBUTTON;
      break;
    default:
      return;
  }
  // Done before the flags are built, so a button-down message carries its own MK_ flag and the
  // button-up message no longer does.
  key_state_set(vk, 0, e.state == SDL_PRESSED);
  WPARAM flags = 0;
  if (g_keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (g_keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (g_keys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  if (g_keys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (g_keys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  // The casts through int16_t keep negative client coordinates: x = -5 becomes 0xFFFB, which reads
  // back as -5 when the receiver takes the word as signed.
  PostMessageA(h, message, flags, MAKELPARAM((WORD)(int16_t)e.x, (WORD)(int16_t)e.y));
}

// focus_follows matters only for FOCUS_LOST: it says that a window of this program gains the focus
// later in the same batch.
void window_event(const SDL_WindowEvent &e, bool focus_follows) {
  HWND h = plat_window_from_sdl_id(e.windowID);
  if (!h) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_MOVED:
      plat_window_moved_by_system(h, e.data1, e.data2);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      plat_window_sized_by_system(h, e.data1, e.data2);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      plat_window_minimized_by_system(h);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      plat_window_restored_by_system(h);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      // Only marks the client area as needing paint; the drawing happens when the program answers
      // the paint request.
      InvalidateRect(h, nullptr, FALSE);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // A hidden or minimized window is not activated even if the system gives it the focus.
      if (follow_focus((SDL_Window *)plat_window_sdl(h)) && IsWindowVisible(h) && !IsIconic(h))
        plat_window_activate(h, 1);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Focus moving between our own windows is no loss for the program.
      if (follow_focus((SDL_Window *)plat_window_sdl(h)) && !focus_follows && GetActiveWindow() == h)
        plat_window_deactivate_app();
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // Posted, not acted on: the window procedure decides whether the window closes.
      PostMessageA(h, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

// Translates a whole batch in order. It takes the batch rather than single events because a
// FOCUS_LOST can only be judged by looking ahead for a matching FOCUS_GAINED.
void handle_events(const std::vector<SDL_Event> &events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const SDL_Event &ev = events[i];
    if (g_observer) g_observer(&ev);
    switch (ev.type) {
      case SDL_WINDOWEVENT: {
        bool follows = false;
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
          for (size_t j = i + 1; j < events.size(); ++j)
            if (events[j].type == SDL_WINDOWEVENT && events[j].window.event == SDL_WINDOWEVENT_FOCUS_GAINED &&
                plat_window_from_sdl_id(events[j].window.windowID))
              follows = true;
        window_event(ev.window, follows);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int scan, extended, side;
        int vk = vk_from_sdl(ev.key.keysym.scancode, &scan, &extended, &side);
        // SDL's auto-repeat downs come through here too; key_message marks them from the stored
        // key state.
        if (vk) key_message(vk, side, scan, extended, ev.type == SDL_KEYDOWN);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        mouse_message(ev.button);
        break;
      case SDL_MOUSEMOTION: {
        HWND h = plat_window_from_sdl_id(ev.motion.windowID);
        if (h) {
          WPARAM flags = 0;
          if (g_keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
          if (g_keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
          PostMessageA(h, WM_MOUSEMOVE, flags, MAKELPARAM((WORD)(int16_t)ev.motion.x, (WORD)(int16_t)ev.motion.y));
        }
        break;
      }
      default:
        break;
    }
  }
}

// Drains SDL's queue completely before handling anything, so that both halves of a focus change
// between two of the program's windows land in one batch.
void pump_sdl() {
  SDL_PumpEvents();
  std::vector<SDL_Event> events;
  SDL_Event e;
  while (SDL_PollEvent(&e)) events.push_back(e);
  handle_events(events);
}

// Turns a script's key word into a virtual-key code, 0 if unknown. The word must not be empty.
int key_from_name(const char *name) {
  char *end = nullptr;
  // Two or more characters starting with a digit are a numeric code, while a single digit is the
  // key of that digit: "5" is 0x35. Base 0 accepts hexadecimal and octal, so "13" and "0x0D" both
  // mean VK_RETURN, and "010" means 8, VK_BACK.
  if (name[0] >= '0' && name[0] <= '9' && name[1] != 0) {
    errno = 0;
    long v = strtol(name, &end, 0);
    if (errno || *end || v < 1 || v > 254) return 0;
    return (int)v;
  }
  if (name[1] == 0) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  for (const KeyInfo &k : kKeys)
    if (k.name && strcasecmp(k.name, name) == 0) return k.vk;
  for (const KeyAlias &a : kAliases)
    if (strcasecmp(a.name, name) == 0) return a.vk;
  return 0;
}

// Sends the events that are due, several in one call if time has passed since the last pump. The
// environment's script is loaded on the first call, so its times count from that first pump rather
// than from program start.
void script_play() {
  if (!g_script_env_checked) {
    g_script_env_checked = true;
    const char *path = getenv("KS_PLAT_INPUT_SCRIPT");
    if (path && *path) plat_input_script_load(path);
  }
  if (g_script_next >= g_script.size()) return;
  // Unsigned subtraction, so the elapsed time stays right when the millisecond clock wraps past
  // 2^32.
  const DWORD now = timeGetTime() - g_script_start;
  while (g_script_next < g_script.size() && g_script[g_script_next].at <= now) {
    const ScriptEvent &ev = g_script[g_script_next];
    // An event waits until some window can take it.
    if (!key_target()) return;
    plat_events_key(ev.vk, ev.down);
    ++g_script_next;
  }
}

}  // namespace

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  unsigned char k = g_keys[vk];
  // 0x8000 makes the SHORT negative, so callers may test the sign as well as the bit.
  return (SHORT)(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reads the same table as GetKeyState rather than the hardware, so it changes only when events are
// pumped. The toggle bit is not reported.
SHORT GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return (SHORT)((g_keys[vk] & 0x80) ? 0x8000 : 0);
}

void plat_events_observer_set(void (*observer)(const void *)) { g_observer = observer; }

// Injects a key without SDL and takes the same path as a real one. A code unknown to vk_info is
// still sent, with scan code 0. The shared modifier codes count as the left key, so
// GetKeyState(VK_LSHIFT) also reports a scripted SHIFT.
BOOL plat_events_key(int vk, int down) {
  if (vk < 1 || vk > 254) return FALSE;
  int scan, extended;
  vk_info(vk, &scan, &extended);
  int side = 0;
  if (vk == VK_SHIFT) side = VK_LSHIFT;
  if (vk == VK_CONTROL) side = VK_LCONTROL;
  if (vk == VK_MENU) side = VK_LMENU;
  return key_message(vk, side, scan, extended, down);
}

// sdl_events is an array of count SDL_Event structures. They are handled as one batch, so a focus
// loss and the gain that follows must be passed in the same call.
void plat_events_handle(const void *sdl_events, int count) {
  if (!sdl_events || count <= 0) return;
  const SDL_Event *events = (const SDL_Event *)sdl_events;
  handle_events(std::vector<SDL_Event>(events, events + count));
}

// Any negative mode returns to detection; any positive one means always.
void plat_events_follow_focus_set(int mode) { g_follow_focus = mode < 0 ? -1 : mode ? 1 : 0; }

void plat_events_pump(void) {
  // SDL's events may only be pumped on the thread that set up its video. The script is played on
  // whichever thread calls.
  if (plat_window_video_thread()) pump_sdl();
  script_play();
}

// Replaces the current script and returns its number of events, or -1 after a message on stderr or
// a read error. The old script is dropped first, so after a failure none is loaded.
int plat_input_script_load(const char *path) {
  g_script_env_checked = true;
  g_script.clear();
  g_script_next = 0;
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    fprintf(stderr, "input script %s: cannot be read\n", path ? path : "(none)");
    return -1;
  }
  std::vector<ScriptEvent> events;
  char line[512];
  int number = 0;
  bool bad = false;
  while (fgets(line, sizeof line, f)) {
    ++number;
    size_t len = strlen(line);
    // A full buffer without a line end means the line goes on; its remainder would otherwise be
    // read as a line of its own.
    if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(f)) {
      fprintf(stderr, "input script %s, line %d: too long\n", path, number);
      bad = true;
      break;
    }
    char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0) continue;
    char time_text[32], action[32], key[64], extra[8];
    // The fourth field exists only to catch surplus text: with it n is 4 and the line is refused.
    // A comment after a command is refused for the same reason.
    int n = sscanf(p, "%31s %31s %63s %7s", time_text, action, key, extra);
    char *end = nullptr;
    errno = 0;
    unsigned long at = strtoul(time_text, &end, 10);
    int vk = n >= 3 ? key_from_name(key) : 0;
    bool down = strcasecmp(action, "down") == 0, up = strcasecmp(action, "up") == 0,
         press = strcasecmp(action, "press") == 0;
    // strtoul accepts a minus sign and wraps the value, hence the separate test for '-'. The upper
    // limit also catches an overflowing time, which strtoul returns as ULONG_MAX, even if
    // key_from_name has reset errno since.
    if (n != 3 || errno || *end || time_text[0] == '-' || at > 0x7FFFFFFFul || !vk || !(down || up || press)) {
      fprintf(stderr, "input script %s, line %d: expected \"<milliseconds> down|up|press <key>\"\n", path, number);
      bad = true;
      break;
    }
    // A press adds two events, so room for two is required before either push: 99,998 events held
    // still pass.
    if ((int)events.size() + 2 > kMaxScriptEvents) {
      fprintf(stderr, "input script %s: more than %d events\n", path, kMaxScriptEvents);
      bad = true;
      break;
    }
    if (down || press) events.push_back(ScriptEvent{(DWORD)at, vk, 1});
    if (up || press) events.push_back(ScriptEvent{(DWORD)at, vk, 0});
  }
  if (ferror(f)) bad = true;
  fclose(f);
  if (bad) return -1;
  // Lines need not be in time order. The sort must be stable, since a press has its down and up at
  // the same time and the down has to stay first.
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent &a, const ScriptEvent &b) { return a.at < b.at; });
  // The events are installed only here, once the whole file has parsed, so a script with an error
  // in its last line plays nothing. The clock starts now as well.
  g_script = events;
  g_script_start = timeGetTime();
  return (int)g_script.size();
}

// Includes events that are due but waiting for a window. The environment's script counts only
// after the first pump has loaded it.
int plat_input_script_pending(void) { return (int)(g_script.size() - g_script_next); }

void plat_input_script_clear(void) {
  // Without this the next pump could still load the script named by the environment.
  g_script_env_checked = true;
  g_script.clear();
  g_script_next = 0;
}
