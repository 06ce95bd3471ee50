// The input module's start and end, and the set-up of each joystick.
#include "ks_inp_internal.h"

#include <cstring>

#include "ks_dsp.h"
#include "ks_error.h"
#include "win_msgbox.h"

// Creates the DirectInput object, prepares joysticks, mouse and keyboard on it, and holds the
// state that the poll and the queries share. ks_inp_init clears that state, has the enumeration
// call ks_inp_init_joy for the attached sticks, then prepares mouse and keyboard through
// ks_inp_device_setup. Failures go through ks_inp_raise, which uses the module number registered
// early in ks_inp_init. The ks_dsp window and instance must exist before ks_inp_init, and
// ks_inp_deinit must run before a second one, because the device pointers are overwritten without
// a release.
KS_INP_CONFIG *ks_inp_config = nullptr;
i32 ks_inp_module = -1;
IDirectInput *ks_inp_dinput = nullptr;
IDirectInputDevice *ks_inp_mouse_device = nullptr;
IDirectInputDevice *ks_inp_keyboard_device = nullptr;
// A slot below ks_inp_joy_count may be null: a stick without the second interface, or one dropped
// by the calibration test, keeps its index.
IDirectInputDevice2 *ks_inp_joy_devices[KS_INP_MAX_JOYSTICKS];
i32 ks_inp_joy_count = 0;
u8 ks_inp_keys[256];
u8 ks_inp_keys_prev[256];
u8 ks_inp_mouse[KS_INP_MOUSE_BYTES];
u8 ks_inp_mouse_prev[KS_INP_MOUSE_BYTES];
u8 ks_inp_joy[KS_INP_MAX_JOYSTICKS][KS_INP_JOY_BYTES];
u8 ks_inp_joy_prev[KS_INP_MAX_JOYSTICKS][KS_INP_JOY_BYTES];
DIMOUSESTATE ks_inp_mouse_raw;
KS_INP_MOUSE_LAST_STATE ks_inp_mouse_last;
// 0 lets a poll take back a mouse or keyboard whose input was lost.
i32 ks_inp_inactive = 0;
i32 ks_inp_buttons_swapped = 0;
// 0: idle; 1: shortcut seen, paste not yet taken; 2: paste taken, waiting for V to come up.
i32 ks_inp_paste_state = 0;
// 1 clears the mouse bytes before a poll, 0 lets them accumulate; ks_inp_mouse_mode_set stores its
// argument 2 as 0.
i32 ks_inp_mouse_mode = 1;
// Movement has to exceed this: with 8, a step of 8 is ignored and a step of 9 counts as 9.
i32 ks_inp_mouse_threshold = 8;

// The position is the code given to ks_inp_raise, so 4 is a joystick's failed CreateDevice. Add
// new texts at the end, or the numbers in the calls no longer match.
static const char *const ks_inp_messages[] = {
    "Couldn't create DirectInput!",
    "Couldn't initialize keyboard!",
    "Couldn't initialize joystick",
    "Couldn't initialize mouse",
    "Joystick IDInput::CreateDevice FAILED\n!",
    "Joystick IDInputDevice SetDataFormat FAILED!",
    "Joystick IDInputDevice SetCooperativeLevel FAILED!",
    "Joystick IDInputDevice SetProperty Range FAILED for X!",
    "Joystick IDInputDevice SetProperty Range  FAILED for Y!",
    "Joystick IDInputDevice SetProperty Range  FAILED for Z!",
    "Joystick IDInputDevice SetProperty Deadzone FAILED for X!",
    "Joystick IDInputDevice SetProperty Deadzone FAILED for Y!",
    "Joystick IDInputDevice SetProperty Deadzone FAILED for Z!",
    "Joystick couldn't convert to Device2!",
    "Joystick acquisition failed",
    "Don't have a current joystick device",
    "Mouse SetDataFormat",
    "Mouse SetCooperativeLevel",
    "Keyboard SetDataFormat",
    "Keyboard SetCooperativeLevel",
};

void ks_inp_raise(i32 code) {
  ks_error_raise(ks_inp_module, code, ks_inp_config ? &ks_inp_config->report : nullptr);
}

HRESULT ks_inp_set_property(IDirectInputDevice *device, const GUID *property, DWORD object, DWORD how,
                            DWORD value) {
  if (!device) return DIERR_INVALIDPARAM;
  DIPROPDWORD p;
  // DirectInput checks both sizes: the first is the whole structure, the second the header alone.
  p.diph.dwSize = sizeof(DIPROPDWORD);
  p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  p.diph.dwObj = object;
  p.diph.dwHow = how;
  p.dwData = value;
  return device->SetProperty(property, &p.diph);
}

static HRESULT ks_inp_set_range(IDirectInputDevice *device, DWORD offset) {
  DIPROPRANGE r;
  r.diph.dwSize = sizeof(DIPROPRANGE);
  r.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  r.diph.dwObj = offset;
  r.diph.dwHow = DIPH_BYOFFSET;
  // Symmetric about 0, so the size of a deflection to either side is at most 128 and fits a state
  // byte.
  r.lMin = -128;
  r.lMax = 128;
  return device->SetProperty(DIPROP_RANGE, &r.diph);
}

// Runs inside EnumDevices, once per stick found. A stick that fails before its axes are set is
// released and the next one is tried; the count grows only at the end, so such a stick leaves no
// gap in the table.
BOOL CALLBACK ks_inp_init_joy(const DIDEVICEINSTANCEA *instance, void *context) {
  IDirectInput *dinput = (IDirectInput *)context;
  if (!instance || !dinput) return DIENUM_CONTINUE;
  // The table holds 16 sticks. The warning belongs to the one that finds no
  // room, and nothing after it is set up.
  if (ks_inp_joy_count >= KS_INP_MAX_JOYSTICKS) {
    MessageBoxA(ks_dsp_hwnd, "More than 16 joysticks connected to this computer!?!? You must be kidding!",
                "ks_inp_init_joy ()", 0);
    return DIENUM_STOP;
  }
  IDirectInputDevice *device = nullptr;
  if (FAILED(dinput->CreateDevice(instance->guidInstance, &device, nullptr)) || !device) {
    ks_inp_raise(4);
    return DIENUM_CONTINUE;
  }
  // The data format comes before the properties, since DIPH_BYOFFSET names an axis by its offset
  // in that format.
  if (FAILED(device->SetDataFormat(&c_dfDIJoystick))) {
    ks_inp_raise(5);
    device->Release();
    return DIENUM_CONTINUE;
  }
  if (FAILED(device->SetCooperativeLevel(ks_dsp_hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND))) {
    ks_inp_raise(6);
    device->Release();
    return DIENUM_CONTINUE;
  }
  DIDEVCAPS caps;
  memset(&caps, 0, sizeof(caps));
  caps.dwSize = sizeof(DIDEVCAPS);
  // If the capabilities can't be read, two axes are assumed and only X and Y are set up.
  DWORD axes = SUCCEEDED(device->GetCapabilities(&caps)) ? caps.dwAxes : 2;

  // X and Y must take the range and the dead zone. Z and Rz are set on a stick
  // with more axes, where either may be missing: an axis the stick does not
  // have is skipped, any other refusal ends the set-up of the sticks.
  struct AxisStep {
    DWORD offset;
    i32 range_message;
    i32 dead_zone_message;
    bool optional;
  };
  const AxisStep steps[4] = {{DIJOFS_X, 7, 10, false},
                             {DIJOFS_Y, 8, 11, false},
                             {DIJOFS_Z, 9, 12, true},
                             {DIJOFS_RZ, 9, 12, true}};
  const int step_count = axes > 2 ? 4 : 2;
  // Remembers which optional axes refused the range as missing, so that the second loop doesn't
  // ask for their dead zone.
  bool present[4] = {true, true, true, true};
  for (int i = 0; i < step_count; ++i) {
    HRESULT hr = ks_inp_set_range(device, steps[i].offset);
    if (hr == DIERR_OBJECTNOTFOUND && steps[i].optional) {
      present[i] = false;
      continue;
    }
    if (FAILED(hr)) {
      ks_inp_raise(steps[i].range_message);
      device->Release();
      return DIENUM_STOP;
    }
  }
  for (int i = 0; i < step_count; ++i) {
    if (!present[i]) continue;
    // DirectInput counts a dead zone in ten-thousandths of the travel from the centre, so up to
    // 5000, half way out, the axis reads as centred.
    HRESULT hr = ks_inp_set_property(device, DIPROP_DEADZONE, steps[i].offset, DIPH_BYOFFSET, 5000);
    if (hr == DIERR_OBJECTNOTFOUND && steps[i].optional) continue;
    if (FAILED(hr)) {
      ks_inp_raise(steps[i].dead_zone_message);
      device->Release();
      return DIENUM_STOP;
    }
  }
  void *second = nullptr;
  // A stick without this interface still takes a slot, as a null pointer that ks_inp_poll_joy
  // passes over.
  if (FAILED(device->QueryInterface(IID_IDirectInputDevice2A, &second))) {
    ks_inp_raise(13);
    second = nullptr;
  }
  ks_inp_joy_devices[ks_inp_joy_count] = (IDirectInputDevice2 *)second;
  ++ks_inp_joy_count;
  // The second interface keeps the device.
  device->Release();
  return DIENUM_CONTINUE;
}

// One device made and prepared. A device whose preparation fails is kept as
// far as it got (its reads then fail and are skipped); 0 names the failure.
static i32 ks_inp_device_setup(const GUID &guid, IDirectInputDevice **device, const DIDATAFORMAT *format,
                               DWORD cooperation, i32 create_message, i32 format_message, i32 coop_message) {
  // The caller's pointer is set to null on failure, which is what the poll and ks_inp_device_drop
  // test for.
  if (FAILED(ks_inp_dinput->CreateDevice(guid, device, nullptr)) || !*device) {
    *device = nullptr;
    ks_inp_raise(create_message);
    return 0;
  }
  if (FAILED((*device)->SetDataFormat(format))) {
    ks_inp_raise(format_message);
    return 0;
  }
  if (FAILED((*device)->SetCooperativeLevel(ks_dsp_hwnd, cooperation))) {
    ks_inp_raise(coop_message);
    return 0;
  }
  return 1;
}

// The config is kept by pointer, not copied, so it must outlive the module's use; a change to its
// switches takes effect at once.
i32 ks_inp_init(KS_INP_CONFIG *config) {
  if (!config) return 0;
  ks_inp_config = config;
  ks_inp_module = ks_error_register("Input", ks_inp_messages);
  ks_inp_dinput = nullptr;
  ks_inp_mouse_device = nullptr;
  ks_inp_keyboard_device = nullptr;
  ks_inp_joy_count = 0;
  ks_inp_inactive = 0;
  ks_inp_paste_state = 0;
  ks_inp_mouse_mode = 1;
  ks_inp_mouse_threshold = 8;
  memset(ks_inp_joy_devices, 0, sizeof(ks_inp_joy_devices));
  // Current and previous bytes both start at zero, so the first poll can't show a release.
  memset(ks_inp_keys, 0, sizeof(ks_inp_keys));
  memset(ks_inp_keys_prev, 0, sizeof(ks_inp_keys_prev));
  memset(ks_inp_mouse, 0, sizeof(ks_inp_mouse));
  memset(ks_inp_mouse_prev, 0, sizeof(ks_inp_mouse_prev));
  memset(ks_inp_joy, 0, sizeof(ks_inp_joy));
  memset(ks_inp_joy_prev, 0, sizeof(ks_inp_joy_prev));
  memset(&ks_inp_mouse_raw, 0, sizeof(ks_inp_mouse_raw));
  memset(&ks_inp_mouse_last, 0, sizeof(ks_inp_mouse_last));

  if (FAILED(DirectInputCreateA(ks_dsp_hinstance, 0x0500, &ks_inp_dinput, nullptr)) || !ks_inp_dinput) {
    ks_inp_dinput = nullptr;
    ks_inp_raise(0);
    return 0;
  }
  // The callback has finished with the sticks when this returns. Its failures are raised but don't
  // change the result of ks_inp_init.
  ks_inp_dinput->EnumDevices(DIDEVTYPE_JOYSTICK, ks_inp_init_joy, ks_inp_dinput, DIEDFL_ATTACHEDONLY);

  // Each device on its own: a mouse that fails leaves the keyboard working.
  i32 ok = 1;
  // Exclusive use of the mouse takes the system cursor and mouse messages away from Windows while
  // it is acquired. Foreground use means the device is lost when the window is no longer in front,
  // which is why the reads can acquire again.
  if (!ks_inp_device_setup(GUID_SysMouse, &ks_inp_mouse_device, &c_dfDIMouse, DISCL_EXCLUSIVE | DISCL_FOREGROUND,
                           3, 16, 17))
    ok = 0;
  if (!ks_inp_device_setup(GUID_SysKeyboard, &ks_inp_keyboard_device, &c_dfDIKeyboard,
                           DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, 1, 18, 19))
    ok = 0;
  ks_inp_mouse_swap_query();
  return ok;
}

// Does nothing for a null pointer and leaves null behind, so a repeated ks_inp_deinit is harmless.
static void ks_inp_device_drop(IDirectInputDevice **device) {
  if (!*device) return;
  (*device)->Unacquire();
  (*device)->Release();
  *device = nullptr;
}

void ks_inp_deinit(void) {
  ks_inp_device_drop(&ks_inp_mouse_device);
  ks_inp_device_drop(&ks_inp_keyboard_device);
  for (i32 i = 0; i < ks_inp_joy_count && i < KS_INP_MAX_JOYSTICKS; ++i) {
    IDirectInputDevice *d = ks_inp_joy_devices[i];
    // This clears only the local copy, so the table's slot is set to null separately.
    ks_inp_device_drop(&d);
    ks_inp_joy_devices[i] = nullptr;
  }
  ks_inp_joy_count = 0;
  // Released last, after the devices made from it.
  if (ks_inp_dinput) {
    ks_inp_dinput->Release();
    ks_inp_dinput = nullptr;
  }
}
