// MessageBoxA over SDL's message boxes, with a hook for tests and tools and a
// standard-error fallback when there is no display to show a box on.
#include "win_msgbox.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<PLAT_MSGBOX_HOOK> msgbox_hook{nullptr};

bool have_display() {
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool boxes_to_stderr() {
  const char *mode = std::getenv("KS_MSGBOX");
  return mode && std::strcmp(mode, "stderr") == 0;
}

struct ButtonSet {
  int count;
  SDL_MessageBoxButtonData buttons[3];
};

// The button row that a MessageBox type's low nibble asks for. SDL lists them
// left to right; the return key picks the first, escape the last.
ButtonSet buttons_for(UINT type) {
  const Uint32 ret = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  const Uint32 esc = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  switch (type & 0x0Fu) {
    case 0x1:  // OK, Cancel
      return {2, {{ret, IDOK, "OK"}, {esc, IDCANCEL, "Cancel"}, {}}};
    case 0x2:  // Abort, Retry, Ignore
      return {3, {{0, 3, "Abort"}, {ret, 4, "Retry"}, {esc, 5, "Ignore"}}};
    case 0x3:  // Yes, No, Cancel
      return {3, {{ret, IDYES, "Yes"}, {0, IDNO, "No"}, {esc, IDCANCEL, "Cancel"}}};
    case 0x4:  // Yes, No
      return {2, {{ret, IDYES, "Yes"}, {esc, IDNO, "No"}, {}}};
    case 0x5:  // Retry, Cancel
      return {2, {{ret, 4, "Retry"}, {esc, IDCANCEL, "Cancel"}, {}}};
    default:
      return {1, {{ret | esc, IDOK, "OK"}, {}, {}}};
  }
}

Uint32 icon_for(UINT type) {
  switch (type & 0xF0u) {
    case MB_ICONHAND: return SDL_MESSAGEBOX_ERROR;
    case MB_ICONEXCLAMATION: return SDL_MESSAGEBOX_WARNING;
    default: return SDL_MESSAGEBOX_INFORMATION;
  }
}

}  // namespace

PLAT_MSGBOX_HOOK plat_msgbox_hook_set(PLAT_MSGBOX_HOOK hook) { return msgbox_hook.exchange(hook); }

int plat_msgbox_to_stderr(HWND, const char *text, const char *caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  return IDOK;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (PLAT_MSGBOX_HOOK hook = msgbox_hook.load()) return hook(owner, text, caption, type);
  if (!have_display() || boxes_to_stderr()) return plat_msgbox_to_stderr(owner, text, caption, type);

  ButtonSet set = buttons_for(type);
  SDL_MessageBoxData data = {};
  data.flags = icon_for(type);
  data.window = nullptr;
  data.title = caption ? caption : "Error";
  data.message = text ? text : "";
  data.numbuttons = set.count;
  data.buttons = set.buttons;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    // No box could be shown: the message still reaches the user, and the
    // answer is the default button's.
    plat_msgbox_to_stderr(owner, text, caption, type);
    return set.buttons[0].buttonid;
  }
  // Closed without a button: the same as escape.
  if (pressed < 0) return set.buttons[set.count - 1].buttonid;
  return pressed;
}
