// DirectInput over SDL2's keyboard state, relative mouse and joysticks, and
// the fake device layer the tests drive (see win_dinput.h).
#include "win_dinput.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "win_window.h"

// Presents SDL input, or state planted by tests, as DirectInput objects. DirectInputCreateA makes
// a DiObject tied for life to either SDL or g_fake, and the devices it creates inherit that
// choice. A device needs a data format before Acquire succeeds, and its format, cooperative level
// and properties can change only while it is not acquired. GetDeviceState then fills the caller's
// block through the reader for the device's kind. Loss of the foreground or of a stick is noticed
// when the device is read or polled, after which it has to be acquired again.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 16, 0, 256, 256, nullptr};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 0, sizeof(DIMOUSESTATE), 7, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), 16, 0, sizeof(DIJOYSTATE), 44, nullptr};

// Our own identities; only this layer reads them.
const GUID GUID_SysMouse = {0x6B734D53u, 0x0001, 0x0000, {'s', 'y', 's', 'm', 'o', 'u', 's', 'e'}};
const GUID GUID_SysKeyboard = {0x6B734B42u, 0x0001, 0x0000, {'s', 'y', 's', 'k', 'e', 'y', 'b', 'd'}};
const GUID IID_IDirectInputDevice2A = {0x6B734432u, 0x0002, 0x0000, {'d', 'e', 'v', 'i', 'c', 'e', '2', 0}};
// The standard IID of IUnknown, unlike the identities around it, which have meaning only inside
// this layer.
static const GUID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID kIidDevice = {0x6B734431u, 0x0001, 0x0000, {'d', 'e', 'v', 'i', 'c', 'e', '1', 0}};
static const GUID kIidDirectInput = {0x6B734449u, 0x0001, 0x0000, {'d', 'i', 'n', 'p', 'u', 't', 0, 0}};
// Marks a GUID as one built by joystick_guid; joystick_of_guid rejects those without it.
static const DWORD kJoyGuidMark = 0x6B734A53u;

namespace {

bool same_guid(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

enum Kind { KIND_MOUSE, KIND_KEYBOARD, KIND_JOYSTICK };

// Counts living DiObject and DiDevice instances together, through their constructors and
// destructors.
int g_live = 0;
BOOL g_buttons_swapped = FALSE;

// ---- The fake device layer ------------------------------------------------

struct FakeJoy {
  int axes = 2;
  int buttons = 0;
  int raw[8] = {0};
  BYTE down[32] = {0};
  bool unplugged = false;
};

// A planned answer for one kind of call on one device. `count` is the number of calls it still
// covers.
struct Forced {
  HRESULT result;
  int count;  // -1: until cleared
};

// Everything the tests control, shared by all fake objects. Both maps are keyed by device number
// and call. Assigning a fresh Fake resets the whole of it.
struct Fake {
  bool on = false;
  bool foreground = true;
  BYTE keys[256] = {0};
  int dx = 0, dy = 0, dz = 0;
  BYTE mouse_down[4] = {0};
  std::vector<FakeJoy> joys;
  std::map<std::pair<int, int>, std::deque<Forced>> forced;
  std::map<std::pair<int, int>, int> calls;
};
Fake g_fake;

// Counts the call and answers a queued result, when one is queued.
bool fake_forced(int device, PLAT_DI_CALL call, HRESULT *result) {
  const std::pair<int, int> key(device, (int)call);
  ++g_fake.calls[key];
  auto it = g_fake.forced.find(key);
  if (it == g_fake.forced.end() || it->second.empty()) return false;
  Forced &f = it->second.front();
  *result = f.result;
  // A count of -1 fails the first test and so stays at the front, hiding whatever is queued behind
  // it. The result is copied out above because pop_front ends the life of `f`.
  if (f.count > 0 && --f.count == 0) it->second.pop_front();
  return true;
}

// ---- SDL's wheel ----------------------------------------------------------

std::atomic<int> g_wheel{0};
// Number of living real mouse devices. The first one installs the event watch and the last one
// removes it.
int g_wheel_watchers = 0;

// SDL's relative mouse state has no wheel, so its motion is gathered here until read_mouse takes
// it. Each step counts 120, so two steps up add 240; flipped scrolling is turned back first. SDL
// ignores the value a watch returns.
int SDLCALL wheel_watch(void *, SDL_Event *event) {
  if (event->type == SDL_MOUSEWHEEL) {
    int steps = event->wheel.y;
    if (event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
    g_wheel += steps * 120;
  }
  return 1;
}

// ---- The scan-code table --------------------------------------------------

struct ScanPair {
  SDL_Scancode sdl;
  BYTE dik;
};
// Maps SDL's physical key positions to DirectInput key codes. Two SDL keys may share a code, as
// BACKSLASH and NONUSHASH do with 0x2B; either one then reports that key as down.
const ScanPair kScanTable[] = {
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_KP_EQUALS, 0x8D}, {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE}, {SDL_SCANCODE_SLEEP, 0xDF}, {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_VOLUMEUP, 0xB0}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE}, {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_AUDIOPREV, 0x90}, {SDL_SCANCODE_AUDIOSTOP, 0xA4}, {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B}, {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_RGUI, 0xDC},
};

BYTE g_dik_of_sdl[SDL_NUM_SCANCODES];
bool g_dik_ready = false;

// Turns the pair list into a direct lookup on first use. Entries left at 0 mean that the key has
// no DirectInput code.
void dik_table_build() {
  if (g_dik_ready) return;
  memset(g_dik_of_sdl, 0, sizeof(g_dik_of_sdl));
  for (const ScanPair &p : kScanTable) g_dik_of_sdl[p.sdl] = p.dik;
  g_dik_ready = true;
}

// ---- Devices --------------------------------------------------------------

struct AxisProps {
  LONG min = 0;
  LONG max = 65535;
  DWORD dead_zone = 0;
  DWORD saturation = 10000;
};

// The axis slot (0..7, in SDL's axis order) an offset names, -1 when none.
int axis_of_offset(DWORD offset) {
  switch (offset) {
    case DIJOFS_X: return 0;
    case DIJOFS_Y: return 1;
    case DIJOFS_Z: return 2;
    case DIJOFS_RZ: return 3;
    case DIJOFS_RX: return 4;
    case DIJOFS_RY: return 5;
    case DIJOFS_SLIDER(0): return 6;
    case DIJOFS_SLIDER(1): return 7;
    default: return -1;
  }
}

// Walks up the parents because a device may be tied to a child window while the foreground window
// is its top-level one. A null hwnd gives false.
bool window_in_front(HWND hwnd) {
  HWND front = GetForegroundWindow();
  if (!front) return false;
  for (HWND h = hwnd; h; h = GetParent(h))
    if (h == front) return true;
  return false;
}

struct DiDevice;
// Living devices, listed but not owned; plat_dinput_fake_acquired searches them. Their lifetime is
// set by their reference counts.
std::vector<DiDevice *> g_devices;

struct DiDevice final : IDirectInputDevice2A {
  // The creator holds the first reference, so CreateDevice hands the object out without an AddRef.
  ULONG refs = 1;
  Kind kind;
  bool fake;
  int fake_id = 0;           // the fake's device number
  SDL_Joystick *stick = nullptr;
  SDL_JoystickID stick_id = -1;
  GUID instance_guid{};
  char name[MAX_PATH] = {0};
  // Null until SetDataFormat succeeds; afterwards it points to one of this layer's own constant
  // formats.
  const DIDATAFORMAT *format = nullptr;
  HWND hwnd = nullptr;
  DWORD coop = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool acquired = false;
  // Tells input that was taken away from input that was never acquired, so that readers can answer
  // DIERR_INPUTLOST rather than DIERR_NOTACQUIRED. Acquire and Unacquire clear it.
  bool lost = false;
  // True only while this device has SDL's relative mode switched on, so that a device which never
  // did so does not switch it off.
  bool relative_on = false;
  int axes = 0, buttons = 0, povs = 0;
  AxisProps props[8];

  DiDevice(Kind k, bool is_fake) : kind(k), fake(is_fake) {
    ++g_live;
    g_devices.push_back(this);
  }
  ~DiDevice() {
    for (size_t i = 0; i < g_devices.size(); ++i)
      if (g_devices[i] == this) {
        g_devices.erase(g_devices.begin() + (long)i);
        break;
      }
    --g_live;
  }

  // For a real device this is false without touching the call counts or the queues.
  bool forced(PLAT_DI_CALL call, HRESULT *result) { return fake && fake_forced(fake_id, call, result); }

  // The mouse and the keyboard count as always present. For a fake stick the range test also
  // covers one whose entry vanished when the fake layer was reset.
  bool unplugged() {
    if (kind != KIND_JOYSTICK) return false;
    if (fake) return fake_id < 0 || fake_id >= (int)g_fake.joys.size() || g_fake.joys[fake_id].unplugged;
    return !stick || !SDL_JoystickGetAttached(stick);
  }

  // A background device keeps its input whatever window is in front.
  bool in_front() {
    if (!(coop & DISCL_FOREGROUND)) return true;
    if (fake) return g_fake.foreground;
    return window_in_front(hwnd);
  }

  void relative_mode(bool on) {
    if (on == relative_on) return;
    if (on) {
      // Only a real mouse in exclusive mode hides and captures the pointer, and SDL's video calls
      // belong on the video thread. Otherwise the request is dropped and relative_on stays false.
      if (fake || kind != KIND_MOUSE || !(coop & DISCL_EXCLUSIVE) || !plat_window_video_thread()) return;
      if (SDL_SetRelativeMouseMode(SDL_TRUE) == 0) relative_on = true;
    } else {
      SDL_SetRelativeMouseMode(SDL_FALSE);
      relative_on = false;
    }
  }

  // A device in the foreground that lost the foreground (or a stick that was
  // unplugged) loses its input.
  void check_lost() {
    // Runs only from GetDeviceState and Poll, so `acquired` can stay true for a while after the
    // foreground has gone.
    if (acquired && (!in_front() || unplugged())) {
      acquired = false;
      lost = true;
      relative_mode(false);
    }
  }

  void fresh_sdl_state() {
    // SDL allows event pumping only on the thread that set up video. Sticks are left out because
    // Poll refreshes them.
    if (!fake && kind != KIND_JOYSTICK && plat_window_video_thread()) SDL_PumpEvents();
  }

  HRESULT QueryInterface(REFIID iid, void **out) override {
    HRESULT forced_result;
    // Only a forced failure ends the call; a forced success is used up and the normal query goes
    // on.
    if (forced(PLAT_DI_CALL_QUERY, &forced_result) && FAILED(forced_result)) {
      if (out) *out = nullptr;
      return forced_result;
    }
    if (!out) return DIERR_INVALIDPARAM;
    if (same_guid(iid, IID_IDirectInputDevice2A) || same_guid(iid, kIidDevice) || same_guid(iid, kIidUnknown)) {
      AddRef();
      *out = static_cast<IDirectInputDevice2A *>(this);
      return DI_OK;
    }
    *out = nullptr;
    return DIERR_NOINTERFACE;
  }

  ULONG AddRef() override { return ++refs; }

  ULONG Release() override {
    ULONG left = --refs;
    if (left == 0) {
      // A device may be released while still acquired, so the pointer has to be given back here.
      relative_mode(false);
      // Gives up the reference to SDL's joystick subsystem that CreateDevice took for this stick,
      // after closing the stick that depends on it.
      if (stick) {
        SDL_JoystickClose(stick);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
      }
      if (kind == KIND_MOUSE && !fake && --g_wheel_watchers == 0) SDL_DelEventWatch(wheel_watch, nullptr);
      delete this;
    }
    return left;
  }

  HRESULT GetCapabilities(DIDEVCAPS *caps) override {
    HRESULT forced_result;
    if (forced(PLAT_DI_CALL_CAPABILITIES, &forced_result) && FAILED(forced_result)) return forced_result;
    // The caller must fill in dwSize first; the block is cleared and written only when that
    // matches.
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    memset(caps, 0, sizeof(*caps));
    caps->dwSize = sizeof(DIDEVCAPS);
    caps->dwFlags = unplugged() ? 0 : DIDC_ATTACHED;
    switch (kind) {
      case KIND_MOUSE:
        caps->dwDevType = DIDEVTYPE_MOUSE;
        caps->dwAxes = 3;
        caps->dwButtons = 4;
        break;
      case KIND_KEYBOARD:
        caps->dwDevType = DIDEVTYPE_KEYBOARD;
        caps->dwButtons = 128;
        break;
      case KIND_JOYSTICK:
        caps->dwDevType = DIDEVTYPE_JOYSTICK;
        caps->dwFlags |= DIDC_POLLEDDEVICE;
        caps->dwAxes = (DWORD)axes;
        caps->dwButtons = (DWORD)buttons;
        caps->dwPOVs = (DWORD)povs;
        break;
    }
    return DI_OK;
  }

  // The axis slots a property header names; DIERR_* when it names none.
  HRESULT property_axes(const DIPROPHEADER *h, int *first, int *last) {
    if (h->dwHow == DIPH_DEVICE) {
      if (h->dwObj != 0) return DIERR_INVALIDPARAM;
      *first = 0;
      *last = axes - 1;
      return DI_OK;
    }
    if (h->dwHow != DIPH_BYOFFSET) return DIERR_UNSUPPORTED;
    int a = axis_of_offset(h->dwObj);
    if (a < 0 || a >= axes) return DIERR_OBJECTNOTFOUND;
    *first = *last = a;
    return DI_OK;
  }

  // DIPROP_* values are told apart by the pointer itself; the GUID behind it is never read. The
  // size check has to come before either caller casts the header to the larger structure.
  HRESULT check_property(const GUID *property, const DIPROPHEADER *h) {
    if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (property == DIPROP_RANGE) {
      if (h->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
    } else if (property == DIPROP_DEADZONE || property == DIPROP_SATURATION) {
      if (h->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
    } else {
      return DIERR_UNSUPPORTED;
    }
    // The mouse's axes are relative and the keyboard has none: nothing to range.
    if (kind != KIND_JOYSTICK) return DIERR_UNSUPPORTED;
    return DI_OK;
  }

  HRESULT GetProperty(const GUID *property, DIPROPHEADER *header) override {
    HRESULT hr = check_property(property, header);
    if (FAILED(hr)) return hr;
    int first, last;
    hr = property_axes(header, &first, &last);
    if (FAILED(hr)) return hr;
    if (first > last) return DIERR_OBJECTNOTFOUND;
    // A query for the whole device answers with the values of the first axis.
    const AxisProps &p = props[first];
    if (property == DIPROP_RANGE) {
      DIPROPRANGE *r = (DIPROPRANGE *)header;
      r->lMin = p.min;
      r->lMax = p.max;
    } else {
      ((DIPROPDWORD *)header)->dwData = property == DIPROP_DEADZONE ? p.dead_zone : p.saturation;
    }
    return DI_OK;
  }

  HRESULT SetProperty(const GUID *property, const DIPROPHEADER *header) override {
    HRESULT forced_result;
    // Forced results exist for the range and the dead zone, not for saturation. They are tried
    // before validation, so even a malformed request counts as a call.
    if (property == DIPROP_RANGE && forced(PLAT_DI_CALL_RANGE, &forced_result) && FAILED(forced_result))
      return forced_result;
    if (property == DIPROP_DEADZONE && forced(PLAT_DI_CALL_DEADZONE, &forced_result) && FAILED(forced_result))
      return forced_result;
    HRESULT hr = check_property(property, header);
    if (FAILED(hr)) return hr;
    if (acquired) return DIERR_ACQUIRED;
    int first, last;
    hr = property_axes(header, &first, &last);
    if (FAILED(hr)) return hr;
    if (property == DIPROP_RANGE) {
      const DIPROPRANGE *r = (const DIPROPRANGE *)header;
      // An empty or reversed range is refused, which keeps min below max for the scaling in
      // read_joystick.
      if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
      for (int a = first; a <= last; ++a) {
        props[a].min = r->lMin;
        props[a].max = r->lMax;
      }
    } else {
      DWORD v = ((const DIPROPDWORD *)header)->dwData;
      if (v > 10000) return DIERR_INVALIDPARAM;
      // The conditional picks the field to assign to, so one loop serves both properties.
      for (int a = first; a <= last; ++a) (property == DIPROP_DEADZONE ? props[a].dead_zone : props[a].saturation) = v;
    }
    return DI_OK;
  }

  HRESULT Acquire() override {
    HRESULT forced_result;
    bool have_forced = forced(PLAT_DI_CALL_ACQUIRE, &forced_result);
    if (have_forced && FAILED(forced_result)) return forced_result;
    // The checks run in a fixed order: format, presence, foreground, and only then whether the
    // device is already acquired. So a repeated Acquire from the background gives
    // DIERR_OTHERAPPHASPRIO, not DI_NOEFFECT.
    if (!format) return DIERR_INVALIDPARAM;
    if (unplugged()) return DIERR_GENERIC;
    if (!in_front()) return DIERR_OTHERAPPHASPRIO;
    if (acquired) return DI_NOEFFECT;
    acquired = true;
    lost = false;
    if (!fake && kind == KIND_MOUSE) {
      // Motion from before the acquisition belongs to nobody.
      if (plat_window_video_thread()) {
        SDL_PumpEvents();
        // Reading the relative state also resets it, which throws away the motion gathered so far.
        // The pump before it brings in motion that is still waiting.
        SDL_GetRelativeMouseState(nullptr, nullptr);
      }
      g_wheel = 0;
      relative_mode(true);
    }
    return have_forced ? forced_result : DI_OK;
  }

  HRESULT Unacquire() override {
    // Clearing this first means that reads after an Unacquire report DIERR_NOTACQUIRED, even if
    // the input had been lost before.
    lost = false;
    if (!acquired) return DI_NOEFFECT;
    acquired = false;
    relative_mode(false);
    return DI_OK;
  }

  void read_keyboard(BYTE *out) {
    memset(out, 0, 256);
    if (fake) {
      memcpy(out, g_fake.keys, 256);
      return;
    }
    // Without SDL video there is no keyboard state to read, so every key stays up and the call
    // still succeeds.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    dik_table_build();
    int n = 0;
    const Uint8 *state = SDL_GetKeyboardState(&n);
    if (!state) return;
    if (n > SDL_NUM_SCANCODES) n = SDL_NUM_SCANCODES;
    // Keys without a code are skipped; otherwise they would all land on entry 0. A pressed key is
    // marked by the high bit, 0x80.
    for (int sc = 0; sc < n; ++sc)
      if (state[sc] && g_dik_of_sdl[sc]) out[g_dik_of_sdl[sc]] = 0x80;
  }

  void read_mouse(DIMOUSESTATE *out) {
    memset(out, 0, sizeof(*out));
    if (fake) {
      out->lX = g_fake.dx;
      out->lY = g_fake.dy;
      out->lZ = g_fake.dz;
      // Motion is relative, so reading consumes it: two moves of 3 give 6 on the first read and 0
      // on the next. All fake mice draw on the same totals.
      g_fake.dx = g_fake.dy = g_fake.dz = 0;
      for (int i = 0; i < 4; ++i) out->rgbButtons[i] = g_fake.mouse_down[i] ? 0x80 : 0;
      return;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    int x = 0, y = 0;
    Uint32 b = SDL_GetRelativeMouseState(&x, &y);
    out->lX = x;
    out->lY = y;
    // Takes the wheel total and zeroes it in one atomic step, so a wheel event arriving at that
    // moment is counted in this read or the next but not lost.
    out->lZ = g_wheel.exchange(0);
    out->rgbButtons[0] = (b & SDL_BUTTON_LMASK) ? 0x80 : 0;
    out->rgbButtons[1] = (b & SDL_BUTTON_RMASK) ? 0x80 : 0;
    out->rgbButtons[2] = (b & SDL_BUTTON_MMASK) ? 0x80 : 0;
    out->rgbButtons[3] = (b & SDL_BUTTON_X1MASK) ? 0x80 : 0;
  }

  void read_joystick(DIJOYSTATE *out) {
    memset(out, 0, sizeof(*out));
    // All bits set means a centred hat or one the stick does not have. The switch below leaves
    // that value alone for SDL's centred position.
    for (DWORD &pov : out->rgdwPOV) pov = 0xFFFFFFFFu;
    // Slots in SDL's axis order, the same as in axis_of_offset.
    LONG *fields[8] = {&out->lX,  &out->lY,  &out->lZ,           &out->lRz,
                       &out->lRx, &out->lRy, &out->rglSlider[0], &out->rglSlider[1]};
    for (int a = 0; a < axes; ++a) {
      // Indexing the fake stick relies on the unplugged() test that check_lost has just made
      // through GetDeviceState.
      int raw = fake ? g_fake.joys[fake_id].raw[a] : SDL_JoystickGetAxis(stick, a);
      *fields[a] = plat_dinput_axis_scale(raw, props[a].min, props[a].max, props[a].dead_zone, props[a].saturation);
    }
    for (int b = 0; b < buttons; ++b) {
      bool down = fake ? g_fake.joys[fake_id].down[b] != 0 : SDL_JoystickGetButton(stick, b) != 0;
      out->rgbButtons[b] = down ? 0x80 : 0;
    }
    // Fake sticks keep povs at 0, so SDL is not called here with their null stick. Angles are in
    // hundredths of a degree clockwise from up: right is 9000.
    for (int p = 0; p < povs; ++p) {
      switch (SDL_JoystickGetHat(stick, p)) {
        case SDL_HAT_UP: out->rgdwPOV[p] = 0; break;
        case SDL_HAT_RIGHTUP: out->rgdwPOV[p] = 4500; break;
        case SDL_HAT_RIGHT: out->rgdwPOV[p] = 9000; break;
        case SDL_HAT_RIGHTDOWN: out->rgdwPOV[p] = 13500; break;
        case SDL_HAT_DOWN: out->rgdwPOV[p] = 18000; break;
        case SDL_HAT_LEFTDOWN: out->rgdwPOV[p] = 22500; break;
        case SDL_HAT_LEFT: out->rgdwPOV[p] = 27000; break;
        case SDL_HAT_LEFTUP: out->rgdwPOV[p] = 31500; break;
        default: break;
      }
    }
  }

  HRESULT GetDeviceState(DWORD size, void *data) override {
    HRESULT forced_result;
    bool have_forced = forced(PLAT_DI_CALL_STATE, &forced_result);
    if (have_forced && FAILED(forced_result)) return forced_result;
    // The size has to match the chosen format exactly, since the readers write a whole fixed
    // structure into `data`.
    if (!data || !format || size != format->dwDataSize) return DIERR_INVALIDPARAM;
    // Has to come before the tests of `lost` and `acquired`, because it is what updates them. The
    // lost test goes first since losing input also clears `acquired`.
    check_lost();
    if (lost) return DIERR_INPUTLOST;
    if (!acquired) return DIERR_NOTACQUIRED;
    fresh_sdl_state();
    switch (kind) {
      case KIND_KEYBOARD: read_keyboard((BYTE *)data); break;
      case KIND_MOUSE: read_mouse((DIMOUSESTATE *)data); break;
      case KIND_JOYSTICK: read_joystick((DIJOYSTATE *)data); break;
    }
    return have_forced ? forced_result : DI_OK;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT *f) override {
    HRESULT forced_result;
    if (forced(PLAT_DI_CALL_DATA_FORMAT, &forced_result) && FAILED(forced_result)) return forced_result;
    if (acquired) return DIERR_ACQUIRED;
    const DIDATAFORMAT *mine =
        kind == KIND_MOUSE ? &c_dfDIMouse : kind == KIND_KEYBOARD ? &c_dfDIKeyboard : &c_dfDIJoystick;
    // Only the sizes and the object count are compared. The layer's own format is then stored
    // instead of the caller's, so the caller's structure need not outlive the call.
    if (!f || f->dwSize != sizeof(DIDATAFORMAT) || f->dwDataSize != mine->dwDataSize ||
        f->dwNumObjs != mine->dwNumObjs)
      return DIERR_INVALIDPARAM;
    format = mine;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    HRESULT forced_result;
    if (forced(PLAT_DI_CALL_COOPERATIVE, &forced_result) && FAILED(forced_result)) return forced_result;
    if (acquired) return DIERR_ACQUIRED;
    const DWORD share = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Exactly one flag of each pair is required: neither or both is refused, and so is any bit
    // outside the four.
    if ((share != DISCL_EXCLUSIVE && share != DISCL_NONEXCLUSIVE) ||
        (place != DISCL_FOREGROUND && place != DISCL_BACKGROUND) ||
        (flags & ~(DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND)))
      return DIERR_INVALIDPARAM;
    if (!fake && (!window || !IsWindow(window))) return DIERR_INVALIDPARAM;
    // The mouse and the keyboard cannot be held exclusively from the background; a stick can.
    if (kind != KIND_JOYSTICK && share == DISCL_EXCLUSIVE && place == DISCL_BACKGROUND) return DIERR_UNSUPPORTED;
    hwnd = window;
    coop = flags;
    return DI_OK;
  }

  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA *instance) override {
    if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    instance->guidInstance = instance_guid;
    instance->guidProduct = instance_guid;
    instance->dwDevType = kind == KIND_MOUSE ? DIDEVTYPE_MOUSE
                          : kind == KIND_KEYBOARD ? DIDEVTYPE_KEYBOARD
                                                  : DIDEVTYPE_JOYSTICK;
    snprintf(instance->tszInstanceName, sizeof(instance->tszInstanceName), "%s", name);
    snprintf(instance->tszProductName, sizeof(instance->tszProductName), "%s", name);
    return DI_OK;
  }

  // This is where a real stick's values are refreshed; GetDeviceState does not do it. Callers
  // should therefore poll a stick before each read.
  HRESULT Poll() override {
    HRESULT forced_result;
    bool have_forced = forced(PLAT_DI_CALL_POLL, &forced_result);
    if (have_forced && FAILED(forced_result)) return forced_result;
    check_lost();
    if (lost) return DIERR_INPUTLOST;
    if (!acquired) return DIERR_NOTACQUIRED;
    // The keyboard and the mouse deliver their state without polling.
    if (kind != KIND_JOYSTICK) return DI_NOEFFECT;
    if (!fake) SDL_JoystickUpdate();
    return have_forced ? forced_result : DI_OK;
  }
};

// Packs the stick's id into the GUID, low byte first: id 258 is stored as 02 01 00 00. data2 keeps
// real and fake sticks apart, so neither kind of DiObject accepts the other's GUIDs.
GUID joystick_guid(bool fake, int id) {
  GUID g{};
  g.data1 = kJoyGuidMark;
  g.data2 = fake ? 1 : 0;
  for (int i = 0; i < 4; ++i) g.data4[i] = (BYTE)(((uint32_t)id >> (8 * i)) & 0xFF);
  return g;
}

bool joystick_of_guid(const GUID &g, bool fake, int *id) {
  if (g.data1 != kJoyGuidMark || g.data2 != (fake ? 1 : 0)) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)g.data4[i] << (8 * i);
  *id = (int)v;
  return true;
}

struct DiObject final : IDirectInputA {
  ULONG refs = 1;
  bool fake;
  // True only if this object took its own reference to SDL's joystick subsystem. The destructor
  // gives back just that one, and without it no real sticks are listed or created.
  bool joystick_system = false;

  explicit DiObject(bool is_fake) : fake(is_fake) {
    ++g_live;
    if (!fake) {
      // The layer decides about the foreground itself; SDL must not drop a
      // stick's motion while no SDL window has the focus.
      SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
      SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      joystick_system = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
  }
  ~DiObject() {
    if (joystick_system) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    --g_live;
  }

  HRESULT QueryInterface(REFIID iid, void **out) override {
    if (!out) return DIERR_INVALIDPARAM;
    if (same_guid(iid, kIidDirectInput) || same_guid(iid, kIidUnknown)) {
      AddRef();
      *out = static_cast<IDirectInputA *>(this);
      return DI_OK;
    }
    *out = nullptr;
    return DIERR_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateDevice(const GUID &guid, IDirectInputDeviceA **out, void *outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    Kind kind;
    int id = 0;
    if (same_guid(guid, GUID_SysMouse)) {
      kind = KIND_MOUSE;
      id = PLAT_DI_FAKE_MOUSE;
    } else if (same_guid(guid, GUID_SysKeyboard)) {
      kind = KIND_KEYBOARD;
      id = PLAT_DI_FAKE_KEYBOARD;
    } else if (joystick_of_guid(guid, fake, &id)) {
      kind = KIND_JOYSTICK;
    } else {
      return DIERR_DEVICENOTREG;
    }
    // The forced result is tried before a fake stick is looked up, so attempts on a missing stick
    // are counted too.
    HRESULT forced_result;
    if (fake && fake_forced(id, PLAT_DI_CALL_CREATE, &forced_result) && FAILED(forced_result)) return forced_result;
    DiDevice *d = nullptr;
    if (kind == KIND_JOYSTICK) {
      if (fake) {
        if (id < 0 || id >= (int)g_fake.joys.size() || g_fake.joys[id].unplugged) return DIERR_DEVICENOTREG;
        d = new DiDevice(kind, true);
        d->axes = g_fake.joys[id].axes;
        d->buttons = g_fake.joys[id].buttons;
        snprintf(d->name, sizeof(d->name), "Test stick %d", id);
      } else {
        if (!joystick_system) return DIERR_DEVICENOTREG;
        int index = -1;
        // The GUID carries SDL's instance id, which stays with a stick while it is connected,
        // whereas SDL opens by list position, which may shift. The id is therefore looked up again
        // for each creation.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
          if (SDL_JoystickGetDeviceInstanceID(i) == (SDL_JoystickID)id) index = i;
        // The device takes its own reference to the subsystem, so the stick keeps working after
        // the DiObject that made it is released. DiDevice::Release gives it back, as does the
        // failure path below.
        if (index < 0 || SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return DIERR_DEVICENOTREG;
        SDL_Joystick *stick = SDL_JoystickOpen(index);
        if (!stick) {
          SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
          return DIERR_DEVICENOTREG;
        }
        d = new DiDevice(kind, false);
        d->stick = stick;
        d->stick_id = (SDL_JoystickID)id;
        int axes = SDL_JoystickNumAxes(stick);
        // The limits are those of DIJOYSTATE: 8 axes, 32 buttons and 4 hats. The loops in
        // read_joystick index fixed arrays by these counts.
        d->axes = axes < 0 ? 0 : axes > 8 ? 8 : axes;
        int buttons = SDL_JoystickNumButtons(stick);
        d->buttons = buttons < 0 ? 0 : buttons > 32 ? 32 : buttons;
        int hats = SDL_JoystickNumHats(stick);
        d->povs = hats < 0 ? 0 : hats > 4 ? 4 : hats;
        const char *n = SDL_JoystickName(stick);
        snprintf(d->name, sizeof(d->name), "%s", n ? n : "Joystick");
      }
      d->instance_guid = guid;
    } else {
      d = new DiDevice(kind, fake);
      d->instance_guid = guid;
      snprintf(d->name, sizeof(d->name), "%s", kind == KIND_MOUSE ? "Mouse" : "Keyboard");
      // The count goes up only for a real mouse, matching the decrement in DiDevice::Release; the
      // two conditions must stay alike.
      if (kind == KIND_MOUSE && !fake && g_wheel_watchers++ == 0) SDL_AddEventWatch(wheel_watch, nullptr);
    }
    // Set for real devices as well, but read only where `fake` is true.
    d->fake_id = id;
    *out = d;
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, void *context, DWORD) override {
    if (!callback) return DIERR_INVALIDPARAM;
    // Only the low byte, the device class, selects; 0 lists every class. The last parameter, the
    // flags, has no effect.
    const DWORD want = type & 0xFF;
    std::vector<DIDEVICEINSTANCEA> list;
    auto add = [&](const GUID &g, DWORD dev_type, const char *n) {
      DIDEVICEINSTANCEA inst;
      memset(&inst, 0, sizeof(inst));
      inst.dwSize = sizeof(inst);
      inst.guidInstance = g;
      inst.guidProduct = g;
      inst.dwDevType = dev_type;
      snprintf(inst.tszInstanceName, sizeof(inst.tszInstanceName), "%s", n);
      snprintf(inst.tszProductName, sizeof(inst.tszProductName), "%s", n);
      list.push_back(inst);
    };
    if (want == 0 || want == DIDEVTYPE_MOUSE) add(GUID_SysMouse, DIDEVTYPE_MOUSE, "Mouse");
    if (want == 0 || want == DIDEVTYPE_KEYBOARD) add(GUID_SysKeyboard, DIDEVTYPE_KEYBOARD, "Keyboard");
    if (want == 0 || want == DIDEVTYPE_JOYSTICK) {
      // The list is taken before the first callback, which may create devices.
      if (fake) {
        for (int i = 0; i < (int)g_fake.joys.size(); ++i) {
          if (g_fake.joys[i].unplugged) continue;
          char n[32];
          snprintf(n, sizeof(n), "Test stick %d", i);
          add(joystick_guid(true, i), DIDEVTYPE_JOYSTICK, n);
        }
      } else if (joystick_system) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
          const char *n = SDL_JoystickNameForIndex(i);
          add(joystick_guid(false, (int)SDL_JoystickGetDeviceInstanceID(i)), DIDEVTYPE_JOYSTICK,
              n ? n : "Joystick");
        }
      }
    }
    // The entries live in a local list, so the pointer a callback receives is good only until
    // EnumDevices returns.
    for (const DIDEVICEINSTANCEA &inst : list)
      if (callback(&inst, context) == DIENUM_STOP) break;
    return DI_OK;
  }

  HRESULT GetDeviceStatus(const GUID &guid) override {
    if (same_guid(guid, GUID_SysMouse) || same_guid(guid, GUID_SysKeyboard)) return DI_OK;
    int id;
    if (!joystick_of_guid(guid, fake, &id)) return DIERR_DEVICENOTREG;
    if (fake) {
      if (id < 0 || id >= (int)g_fake.joys.size()) return DIERR_DEVICENOTREG;
      return g_fake.joys[id].unplugged ? DI_NOTATTACHED : DI_OK;
    }
    // A well-formed stick GUID that is not in SDL's list counts as detached rather than unknown,
    // as does any real stick when the subsystem did not start.
    for (int i = 0; joystick_system && i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == (SDL_JoystickID)id) return DI_OK;
    return DI_NOTATTACHED;
  }
};

// Null for an index out of range. The pointer goes stale when a stick is added or the fake layer
// is reset, so use it at once.
FakeJoy *fake_joy(int n) { return (n >= 0 && n < (int)g_fake.joys.size()) ? &g_fake.joys[n] : nullptr; }

}  // namespace

HRESULT WINAPI DirectInputCreateA(HINSTANCE, DWORD version, IDirectInputA **out, void *outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  HRESULT forced_result;
  if (g_fake.on && fake_forced(PLAT_DI_FAKE_SYSTEM, PLAT_DI_CALL_CREATE, &forced_result) && FAILED(forced_result))
    return forced_result;
  if (outer) return DIERR_NOAGGREGATION;
  if (version < 0x0300) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > 0x0700) return DIERR_BETADIRECTINPUTVERSION;
  *out = new DiObject(g_fake.on);
  return DI_OK;
}

// Records the setting and returns the one before it, FALSE at first.
BOOL SwapMouseButton(BOOL swap) {
  BOOL before = g_buttons_swapped;
  g_buttons_swapped = swap ? TRUE : FALSE;
  return before;
}

int plat_dinput_live_objects(void) { return g_live; }

// Maps a raw SDL position to the axis range in two halves around the centre. With range -1000 to
// 1000, dead zone 1000 and saturation 9000, raw -16384 is a deflection of 5000, so f is (5000 -
// 1000) / 8000 = 0.5 and the result is -500.
LONG plat_dinput_axis_scale(int raw, LONG min, LONG max, DWORD dead_zone, DWORD saturation) {
  if (raw < -32768) raw = -32768;
  if (raw > 32767) raw = 32767;
  if (dead_zone > 10000) dead_zone = 10000;
  if (saturation > 10000) saturation = 10000;
  // Worked in double because the sum of two LONG limits could overflow. For the default range the
  // centre is 32767.5, so raw 0 gives 32768 after rounding.
  const double centre = ((double)min + (double)max) / 2.0;
  // The deflection as a fraction of the half range, in ten-thousandths.
  const double m = raw < 0 ? -raw * 10000.0 / 32768.0 : raw * 10000.0 / 32767.0;
  double f;
  // The order matters: the second test also catches a saturation at or below the dead zone, where
  // the axis jumps straight to full, so the division never meets a zero or negative divisor.
  if (m <= dead_zone || raw == 0)
    f = 0.0;
  else if (m >= saturation || saturation <= dead_zone)
    f = 1.0;
  else
    f = (m - dead_zone) / (double)(saturation - dead_zone);
  const double v = raw < 0 ? centre - f * (centre - (double)min) : centre + f * ((double)max - centre);
  return (LONG)std::lround(v);
}

int plat_dinput_dik_from_sdl(int sdl_scancode) {
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  dik_table_build();
  return g_dik_of_sdl[sdl_scancode];
}

// Both switching on and switching off wipe the sticks, keys, queued results and call counts. Set
// up the fake state after this call, not before.
void plat_dinput_fake_enable(int on) {
  g_fake = Fake();
  g_fake.on = on != 0;
}

int plat_dinput_fake_on(void) { return g_fake.on ? 1 : 0; }

// Results for the same device and call are used in the order queued: one with count 2 and then one
// with count 1 cover three calls, and the fourth behaves normally. Count 0 empties the queue and
// adds nothing.
void plat_dinput_fake_result(int device, PLAT_DI_CALL call, HRESULT result, int count) {
  std::deque<Forced> &q = g_fake.forced[std::make_pair(device, (int)call)];
  if (count == 0) {
    q.clear();
    return;
  }
  q.push_back(Forced{result, count < 0 ? -1 : count});
}

// Includes calls that were answered with a forced result. It looks up with find so that asking
// does not create an entry.
int plat_dinput_fake_calls(int device, PLAT_DI_CALL call) {
  auto it = g_fake.calls.find(std::make_pair(device, (int)call));
  return it == g_fake.calls.end() ? 0 : it->second;
}

// Reports the device's own flag, which changes only when the device is used: after the foreground
// is taken away it still gives 1 until the next read or poll.
int plat_dinput_fake_acquired(int device) {
  for (DiDevice *d : g_devices)
    if (d->fake && d->fake_id == device && d->acquired) return 1;
  return 0;
}

void plat_dinput_fake_foreground(int on) { g_fake.foreground = on != 0; }

// Returns the stick's number, which stays valid until the fake layer is reset, since unplugging
// only marks the entry. Counts are clamped to what DIJOYSTATE holds, with at least one axis.
int plat_dinput_fake_joystick_add(int axes, int buttons) {
  FakeJoy j;
  j.axes = axes < 1 ? 1 : axes > 8 ? 8 : axes;
  j.buttons = buttons < 0 ? 0 : buttons > 32 ? 32 : buttons;
  g_fake.joys.push_back(j);
  return (int)g_fake.joys.size() - 1;
}

void plat_dinput_fake_joystick_axis(int joystick, int axis, int raw) {
  FakeJoy *j = fake_joy(joystick);
  // The raw value is stored as given; plat_dinput_axis_scale clamps it when read. An axis beyond
  // the stick's own count is stored but not reported.
  if (j && axis >= 0 && axis < 8) j->raw[axis] = raw;
}

void plat_dinput_fake_joystick_button(int joystick, int button, int down) {
  FakeJoy *j = fake_joy(joystick);
  if (j && button >= 0 && button < 32) j->down[button] = down ? 1 : 0;
}

void plat_dinput_fake_joystick_unplug(int joystick) {
  FakeJoy *j = fake_joy(joystick);
  if (j) j->unplugged = true;
}

void plat_dinput_fake_key(int dik, int down) {
  if (dik >= 0 && dik < 256) g_fake.keys[dik] = down ? 0x80 : 0;
}

// Moves add up until a fake mouse is read. Acquire discards earlier motion only for a real mouse,
// so motion planted before it still arrives.
void plat_dinput_fake_mouse_move(int dx, int dy, int dz) {
  g_fake.dx += dx;
  g_fake.dy += dy;
  g_fake.dz += dz;
}

void plat_dinput_fake_mouse_button(int button, int down) {
  if (button >= 0 && button < 4) g_fake.mouse_down[button] = down ? 1 : 0;
}
