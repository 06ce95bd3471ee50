// The per-frame poll and the queries on the state bytes.
#include <cstring>

#include "ks_inp_internal.h"

// Turns the devices' readings into state bytes and answers queries on them by input code.
// ks_inp_update saves the current bytes as the previous ones, then polls joysticks, mouse and
// keyboard, and last moves the paste state on. The queries read only the stored bytes, so their
// answers stay the same between updates unless ks_inp_set, a decay or a direct joystick poll
// changes them. A release is found by comparing the two sets, so ks_inp_update should run once per
// frame.
static bool ks_inp_is_key(u16 code) { return code <= 255; }
static bool ks_inp_is_mouse(u16 code) { return code >= KS_INP_MOUSE_FIRST && code <= KS_INP_MOUSE_LAST; }
static bool ks_inp_is_joy(u16 code) { return code >= KS_INP_JOY_FIRST && code <= KS_INP_JOY_LAST; }

static i32 ks_inp_joy_slots(void) {
  return ks_inp_joy_count < KS_INP_MAX_JOYSTICKS ? ks_inp_joy_count : KS_INP_MAX_JOYSTICKS;
}

i32 ks_inp_joy_reacquire(i32 joystick) {
  if (joystick < 0 || joystick >= KS_INP_MAX_JOYSTICKS || !ks_inp_joy_devices[joystick]) {
    ks_inp_raise(15);
    return 0;
  }
  if (FAILED(ks_inp_joy_devices[joystick]->Acquire())) {
    ks_inp_raise(14);
    return 0;
  }
  return 1;
}

// Splits a signed axis into a negative and a positive byte: -100 gives 100 and 0. A zero writes
// neither, so the caller must have cleared both.
static void ks_inp_axis_pair(u8 *bytes, LONG v) {
  if (v < -128) v = -128;
  if (v > 128) v = 128;
  if (v < 0) bytes[0] = (u8)-v;
  if (v > 0) bytes[1] = (u8)v;
}

i32 ks_inp_poll_joy(i32 joystick) {
  if (joystick < 0 || joystick >= KS_INP_MAX_JOYSTICKS) return 0;
  u8 *bytes = ks_inp_joy[joystick];
  // Cleared before the device is looked at, so a missing or failing stick reads as centred with no
  // button down.
  memset(bytes, 0, KS_INP_JOY_BYTES);
  IDirectInputDevice2 *device = ks_inp_joy_devices[joystick];
  if (!device) return 0;
  HRESULT hr = device->Poll();
  // The set-up doesn't acquire the stick, so a first poll may end here; the data then comes with a
  // later poll.
  if (hr == DIERR_NOTACQUIRED || hr == DIERR_INPUTLOST) {
    device->Acquire();
    return 0;
  }
  if (FAILED(hr)) return 0;
  DIJOYSTATE state;
  hr = device->GetDeviceState(sizeof(DIJOYSTATE), &state);
  if (hr == DIERR_INPUTLOST) {
    ks_inp_joy_reacquire(joystick);
    return 0;
  }
  if (FAILED(hr)) return 0;
  // Y comes before X to match the codes: lY = -100 puts 100 in byte 0, which is code 500.
  ks_inp_axis_pair(bytes + 0, state.lY);
  ks_inp_axis_pair(bytes + 2, state.lX);
  ks_inp_axis_pair(bytes + 4, state.lZ);
  ks_inp_axis_pair(bytes + 6, state.lRz);
  // Buttons fill bytes 8 to 39, the exact end of KS_INP_JOY_BYTES.
  for (int b = 0; b < 32; ++b)
    if (state.rgbButtons[b] & 0x80) bytes[8 + b] = 0x80;
  return 1;
}

// A read that re-acquires a device whose input was lost while the module is
// active, for as long as the acquisition succeeds.
static HRESULT ks_inp_read(IDirectInputDevice *device, DWORD size, void *data) {
  HRESULT hr = device->GetDeviceState(size, data);
  // Only DIERR_INPUTLOST is retried. DIERR_NOTACQUIRED goes back to the caller, so a device that
  // was never acquired isn't acquired here.
  while (hr == DIERR_INPUTLOST && ks_inp_inactive == 0 && SUCCEEDED(device->Acquire()))
    hr = device->GetDeviceState(size, data);
  return hr;
}

// Adds and stops at 128: 100 + 60 gives 128. The sum is made in i32 so that it can't wrap in the
// byte.
static void ks_inp_mouse_add(u8 *byte, i32 amount) {
  i32 v = *byte + amount;
  *byte = (u8)(v > 128 ? 128 : v);
}

static void ks_inp_mouse_bytes(void) {
  // Copied before the clamping below, so ks_inp_mouse_get reports the full movement: an lX of 300
  // stays 300 here while the right byte gets at most 128.
  ks_inp_mouse_last.x = ks_inp_mouse_raw.lX;
  ks_inp_mouse_last.y = ks_inp_mouse_raw.lY;
  ks_inp_mouse_last.z = ks_inp_mouse_raw.lZ;
  memcpy(ks_inp_mouse_last.buttons, ks_inp_mouse_raw.rgbButtons, 4);
  LONG x = ks_inp_mouse_raw.lX, y = ks_inp_mouse_raw.lY;
  x = x < -128 ? -128 : x > 128 ? 128 : x;
  y = y < -128 ? -128 : y > 128 ? 128 : y;
  ks_inp_mouse_raw.lX = x;
  ks_inp_mouse_raw.lY = y;
  u8 *up = &ks_inp_mouse[0], *down = &ks_inp_mouse[1], *left = &ks_inp_mouse[2], *right = &ks_inp_mouse[3];
  const i32 t = ks_inp_mouse_threshold;
  if (x < -t) ks_inp_mouse_add(left, -x);
  if (x > t) ks_inp_mouse_add(right, x);
  if (y < -t) ks_inp_mouse_add(up, -y);
  if (y > t) ks_inp_mouse_add(down, y);
  // Buttons are assigned, not added, so they follow the last read even while the movement
  // accumulates.
  for (int b = 0; b < 4; ++b) ks_inp_mouse[8 + b] = ks_inp_mouse_raw.rgbButtons[b] & 0x80;
  if (!ks_inp_config || ks_inp_config->allow_diagonals == 0) {
    // Left and up are both negative, so the smaller value is the stronger: x = -50, y = -20 clears
    // up. On a tie left is cleared.
    if (*left && *up) {
      if (x < y)
        *up = 0;
      else
        *left = 0;
    }
    if (*right && *down) {
      if (x > y)
        *down = 0;
      else
        *right = 0;
    }
  }
  // One read moves an axis one way only, so opposite bytes meet when movement accumulates. The
  // weaker is dropped, not subtracted: left 40 and right 60 leave right at 60. A tie keeps right,
  // and below it keeps down.
  if (*left && *right) {
    if (*left <= *right)
      *left = 0;
    else
      *right = 0;
  }
  if (*up && *down) {
    if (*up <= *down)
      *up = 0;
    else
      *down = 0;
  }
}

void ks_inp_update(void) {
  // The copies must come before the clearing and the polls, or the previous state would be lost
  // and no release could be seen.
  memcpy(ks_inp_mouse_prev, ks_inp_mouse, sizeof(ks_inp_mouse));
  memcpy(ks_inp_joy_prev, ks_inp_joy, sizeof(ks_inp_joy));
  memcpy(ks_inp_keys_prev, ks_inp_keys, sizeof(ks_inp_keys));
  ks_inp_mouse_clear();
  for (i32 i = 0; i < ks_inp_joy_slots(); ++i) ks_inp_poll_joy(i);
  if (ks_inp_mouse_device) {
    DIMOUSESTATE state;
    // After a failed read the bytes stay as ks_inp_mouse_clear left them: zero in mode 1, the
    // accumulated values in mode 0.
    if (SUCCEEDED(ks_inp_read(ks_inp_mouse_device, sizeof(DIMOUSESTATE), &state))) {
      ks_inp_mouse_raw = state;
      ks_inp_mouse_bytes();
    }
  }
  if (ks_inp_keyboard_device) {
    // The device writes the current array only when the read succeeds, so a
    // failed read leaves the bytes of the last one.
    u8 keys[256];
    if (SUCCEEDED(ks_inp_read(ks_inp_keyboard_device, sizeof(keys), keys))) memcpy(ks_inp_keys, keys, 256);
  }
  const bool v = ks_inp_keys[DIK_V] != 0;
  const bool ctrl = ks_inp_keys[DIK_LCONTROL] || ks_inp_keys[DIK_RCONTROL];
  const bool win = ks_inp_keys[DIK_LWIN] || ks_inp_keys[DIK_RWIN];
  const bool shortcut = v && (ctrl || win);
  // A held shortcut counts once: after the paste, state 2 lasts until V is up, even if Ctrl or Win
  // is let go first. State 1 stays until ks_inp_paste takes it, even when the keys are already up.
  if (shortcut && ks_inp_paste_state == 0)
    ks_inp_paste_state = 1;
  else if (!shortcut && ks_inp_paste_state == 2 && !v)
    ks_inp_paste_state = 0;
}

u8 ks_inp_held(u16 code) {
  if (ks_inp_is_key(code)) return ks_inp_keys[code];
  if (ks_inp_is_mouse(code)) return ks_inp_mouse[code - KS_INP_MOUSE_FIRST];
  // The first stick with a non-zero byte answers, not the one pushed furthest.
  if (ks_inp_is_joy(code)) {
    for (i32 i = 0; i < ks_inp_joy_slots(); ++i)
      if (ks_inp_joy[i][code - KS_INP_JOY_FIRST]) return ks_inp_joy[i][code - KS_INP_JOY_FIRST];
  }
  return 0;
}

// The joystick number matters only for joystick codes; keys and mouse are answered by ks_inp_held.
u8 ks_inp_held_joy(i32 joystick, u16 code) {
  if (ks_inp_is_joy(code)) {
    if (joystick < 0 || joystick >= KS_INP_MAX_JOYSTICKS) return 0;
    return ks_inp_joy[joystick][code - KS_INP_JOY_FIRST];
  }
  return ks_inp_held(code);
}

u8 ks_inp_released(u16 code) {
  if (ks_inp_is_key(code)) return ks_inp_keys_prev[code] && !ks_inp_keys[code];
  if (ks_inp_is_mouse(code)) {
    const int i = code - KS_INP_MOUSE_FIRST;
    return ks_inp_mouse_prev[i] && !ks_inp_mouse[i];
  }
  // One stick letting go is enough, even if another still holds the same input.
  if (ks_inp_is_joy(code)) {
    const int i = code - KS_INP_JOY_FIRST;
    for (i32 j = 0; j < ks_inp_joy_slots(); ++j)
      if (ks_inp_joy_prev[j][i] && !ks_inp_joy[j][i]) return 1;
  }
  return 0;
}

// Mouse comes first, then joystick 0, then keys, so movement past the threshold hides a pressed
// key. Key 0 isn't tried, because 0 means that nothing is active.
u16 ks_inp_get_any(void) {
  for (int i = 0; i < KS_INP_MOUSE_BYTES; ++i)
    if (ks_inp_mouse[i]) return (u16)(KS_INP_MOUSE_FIRST + i);
  for (int i = 0; i < KS_INP_JOY_BYTES; ++i)
    if (ks_inp_joy[0][i]) return (u16)(KS_INP_JOY_FIRST + i);
  // Left Shift comes with the key it shifts: the other key wins.
  bool above_shift = false;
  // Keys below Left Shift (0x2A) are found first anyway; only higher ones need this. With Shift
  // and Z (0x2C) down, Shift is skipped and 0x2C returned.
  for (int k = DIK_LSHIFT + 1; k < 256; ++k)
    if (ks_inp_keys[k]) above_shift = true;
  for (int k = 1; k < 256; ++k) {
    if (!ks_inp_keys[k]) continue;
    if (k == DIK_LSHIFT && above_shift) continue;
    return (u16)k;
  }
  return 0;
}

// Writes the current bytes only, and joystick codes go to stick 0. The next update saves the value
// as previous, so if its poll then reads zero, a release is reported.
void ks_inp_set(u16 code, u8 value) {
  if (ks_inp_is_key(code))
    ks_inp_keys[code] = value;
  else if (ks_inp_is_mouse(code))
    ks_inp_mouse[code - KS_INP_MOUSE_FIRST] = value;
  else if (ks_inp_is_joy(code))
    ks_inp_joy[0][code - KS_INP_JOY_FIRST] = value;
}

void ks_inp_mouse_mode_set(u8 mode) {
  if (mode == 1) ks_inp_mouse_mode = 1;
  if (mode == 2) ks_inp_mouse_mode = 0;
}

void ks_inp_mouse_clear(void) {
  // Without a mouse device nothing would refill the bytes, so values written by ks_inp_set are
  // kept.
  if (ks_inp_mouse_mode == 1 && ks_inp_mouse_device) memset(ks_inp_mouse, 0, sizeof(ks_inp_mouse));
}

void ks_inp_mouse_decay(u8 amount) {
  if (ks_inp_mouse_mode != 0 || !ks_inp_mouse_device) return;
  // Only the four directions fade, stopping at zero: 5 less 8 gives 0 instead of wrapping.
  for (int i = 0; i < 4; ++i) ks_inp_mouse[i] = ks_inp_mouse[i] > amount ? (u8)(ks_inp_mouse[i] - amount) : 0;
}

i32 *ks_inp_mouse_get(i32 *out) {
  // Without a device out is left untouched, so the caller must fill it beforehand if it reads it
  // regardless.
  if (!out || !ks_inp_mouse_device) return out;
  out[0] = ks_inp_mouse_last.x;
  out[1] = ks_inp_mouse_last.y;
  out[2] = ks_inp_mouse_last.z;
  i32 bits = 0;
  for (int b = 0; b < 4; ++b)
    if (ks_inp_mouse_last.buttons[b] & 0x80) bits |= 1 << b;
  // Exchanges bits 0 and 1 and keeps the rest: 5 (buttons 0 and 2) becomes 6. The bytes behind
  // codes 408 and 409 aren't exchanged.
  if (ks_inp_buttons_swapped) bits = (bits & ~3) | ((bits & 1) << 1) | ((bits >> 1) & 1);
  out[3] = bits;
  return out;
}
