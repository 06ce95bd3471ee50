// Activation: the devices follow the main window's activation, and the
// cursor hides while the game has the input.
#include <cstring>

#include "ks_inp_internal.h"
#include "win_window.h"

void ks_inp_mouse_swap_query(void) {
  // Asking means swapping: the answer is the setting before, which is put
  // back when it was not swapped.
  ks_inp_buttons_swapped = SwapMouseButton(TRUE) ? 1 : 0;
  if (!ks_inp_buttons_swapped) SwapMouseButton(FALSE);
}

i32 ks_inp_mouse_swapped(void) { return ks_inp_buttons_swapped; }

void ks_inp_reacquire(void) {
  IDirectInputDevice *devices[2] = {ks_inp_mouse_device, ks_inp_keyboard_device};
  for (IDirectInputDevice *d : devices) {
    if (!d) continue;
    if (ks_inp_inactive == 0)
      d->Acquire();
    else
      d->Unacquire();
  }
}

void ks_inp_activate(i32 active) {
  if (active) {
    if (ks_inp_mouse_device) {
      ks_inp_mouse_swap_query();
      ks_inp_mouse_device->Acquire();
      SetCursor(nullptr);
    }
    if (ks_inp_keyboard_device) ks_inp_keyboard_device->Acquire();
  } else {
    if (ks_inp_mouse_device) {
      ks_inp_mouse_device->Unacquire();
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    }
    if (ks_inp_keyboard_device) ks_inp_keyboard_device->Unacquire();
  }
  // A key held across the switch must not come back as a release.
  memset(ks_inp_keys, 0, sizeof(ks_inp_keys));
  memset(ks_inp_mouse, 0, sizeof(ks_inp_mouse));
  memset(ks_inp_joy[0], 0, sizeof(ks_inp_joy[0]));
  ks_inp_inactive = active == 0;
}

LRESULT ks_inp_hook(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_ACTIVATE:
      // The high word is the minimised flag: a minimised window is never the
      // one that takes the input, whatever the low word says.
      ks_inp_activate(LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0);
      break;
    case WM_SETFOCUS:
    case WM_LBUTTONDOWN:
      PostMessageA(window, KS_INP_RESUME_MESSAGE, 0, 0);
      break;
    case WM_KILLFOCUS:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      ks_inp_activate(0);
      break;
    case WM_SETCURSOR:
      SetCursor(ks_inp_inactive ? LoadCursorA(nullptr, IDC_ARROW) : nullptr);
      break;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_MINIMIZE) ks_inp_activate(0);
      if ((wparam & 0xFFF0) == SC_RESTORE) ks_inp_activate(1);
      break;
    case KS_INP_RESUME_MESSAGE:
      ks_inp_activate(1);
      break;
    default:
      break;
  }
  return 1;
}
