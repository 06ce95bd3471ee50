// DirectInput's stand-in: result codes, data formats, cooperative levels,
// properties, acquisition and focus loss, on the fake devices and on SDL's
// own (a virtual joystick, the keyboard and mouse without a display).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win_dinput.h"
#include "win_message.h"
#include "win_window.h"

namespace {

// Drives the DirectInput interfaces through their COM-style calls and checks the codes and state
// that come back. The fixture switches to fake devices, creates a version 0x0500 interface and, at
// the end, demands that the live object count is back where it began, so a test must release each
// device it makes. Input is injected through the plat_dinput_fake calls and read back with
// GetDeviceState. A device needs a data format and a cooperative level before it is acquired, and
// its settings are fixed until it is released again. The plain tests check the conversion
// functions alone, and the last one uses an SDL virtual joystick instead of the fakes.
struct Dinput : ::testing::Test {
  IDirectInput *di = nullptr;
  int live_before = 0;

  void SetUp() override {
    // Counted before the interface exists, so that TearDown's comparison covers it as well as the
    // devices.
    live_before = plat_dinput_live_objects();
    plat_dinput_fake_enable(1);
    ASSERT_EQ(DirectInputCreateA(nullptr, 0x0500, &di, nullptr), DI_OK);
  }
  void TearDown() override {
    // The interface is released before the count is compared. It can be null here, because
    // TearDown still runs when the assertion in SetUp fails.
    if (di) di->Release();
    plat_dinput_fake_enable(0);
    EXPECT_EQ(plat_dinput_live_objects(), live_before);
  }

  // Returns a device that is configured but not acquired, with one reference that the caller must
  // release. The null window is accepted by the fakes; the SDL-backed test shows it refused for a
  // foreground level.
  IDirectInputDevice *make(const GUID &guid, const DIDATAFORMAT *format, DWORD coop) {
    IDirectInputDevice *d = nullptr;
    EXPECT_EQ(di->CreateDevice(guid, &d, nullptr), DI_OK);
    if (!d) return nullptr;
    EXPECT_EQ(d->SetDataFormat(format), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(nullptr, coop), DI_OK);
    return d;
  }

  // The instance GUIDs of the attached joysticks, in enumeration order.
  std::vector<GUID> sticks() {
    std::vector<GUID> out;
    // A lambda without captures is needed to convert to the plain callback pointer, so the vector
    // travels through the context argument.
    di->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](const DIDEVICEINSTANCEA *inst, void *ctx) -> BOOL {
          ((std::vector<GUID> *)ctx)->push_back(inst->guidInstance);
          return DIENUM_CONTINUE;
        },
        &out, DIEDFL_ATTACHEDONLY);
    return out;
  }
};

// Passes the HRESULT straight back so that tests can check refusals too. dwSize covers the whole
// structure and dwHeaderSize only its header; the offset is a byte position within the device's
// data format.
HRESULT set_range(IDirectInputDevice *d, DWORD offset, LONG lo, LONG hi, DWORD how = DIPH_BYOFFSET) {
  DIPROPRANGE r;
  r.diph.dwSize = sizeof(r);
  r.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  r.diph.dwObj = offset;
  r.diph.dwHow = how;
  r.lMin = lo;
  r.lMax = hi;
  return d->SetProperty(DIPROP_RANGE, &r.diph);
}

HRESULT set_dword(IDirectInputDevice *d, const GUID *prop, DWORD offset, DWORD value) {
  DIPROPDWORD p;
  p.diph.dwSize = sizeof(p);
  p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  p.diph.dwObj = offset;
  p.diph.dwHow = DIPH_BYOFFSET;
  p.dwData = value;
  return d->SetProperty(prop, &p.diph);
}

}  // namespace

// Dead zone and saturation are in ten-thousandths of half the axis travel. A dead zone of 5000
// ends at 16384, so 16000 gives the centre, while 24576 is halfway from there to the end and gives
// 64 of 128. Saturation at 8000 is reached at about 26214, which already gives the full 128. Input
// beyond 32767 is clamped.
TEST(DinputScale, AxisRangeDeadZoneAndSaturation) {
  struct Case {
    int raw;
    LONG lo, hi;
    DWORD dead, sat;
    LONG want;
  } cases[] = {
      {0, -128, 128, 0, 10000, 0},          {32767, -128, 128, 0, 10000, 128},
      {-32768, -128, 128, 0, 10000, -128},  {16384, -128, 128, 0, 10000, 64},
      {16000, -128, 128, 5000, 10000, 0},   // inside the dead zone
      {24576, -128, 128, 5000, 10000, 64},  // half of what is left past it
      {-24576, -128, 128, 5000, 10000, -64},
      {32767, -128, 128, 5000, 10000, 128}, {26214, -128, 128, 0, 8000, 128},  // saturated
      {0, 0, 65535, 0, 10000, 32768},       {-32768, 0, 65535, 0, 10000, 0},
      {32767, 0, 65535, 0, 10000, 65535},   {40000, -128, 128, 0, 10000, 128},  // out of SDL's range
  };
  for (const Case &c : cases)
    EXPECT_EQ(plat_dinput_axis_scale(c.raw, c.lo, c.hi, c.dead, c.sat), c.want)
        << "raw " << c.raw << " dead " << c.dead << " sat " << c.sat;
}

// Extended keys carry the high bit: left control is 0x1D and right control 0x9D, keypad 4 is 0x4B
// and the left arrow 0xCB. Unknown codes and indexes just outside either end of SDL's range must
// give 0.
TEST(DinputScan, SdlScanCodesToDirectInputCodes) {
  struct Case {
    int sdl;
    int dik;
  } cases[] = {
      {SDL_SCANCODE_A, 0x1E},       {SDL_SCANCODE_Z, 0x2C},        {SDL_SCANCODE_1, 0x02},
      {SDL_SCANCODE_0, 0x0B},       {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_RETURN, 0x1C},
      {SDL_SCANCODE_SPACE, 0x39},   {SDL_SCANCODE_LSHIFT, 0x2A},   {SDL_SCANCODE_RSHIFT, 0x36},
      {SDL_SCANCODE_LCTRL, 0x1D},   {SDL_SCANCODE_RCTRL, 0x9D},    {SDL_SCANCODE_UP, 0xC8},
      {SDL_SCANCODE_DOWN, 0xD0},    {SDL_SCANCODE_LEFT, 0xCB},     {SDL_SCANCODE_RIGHT, 0xCD},
      {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_F1, 0x3B},      {SDL_SCANCODE_F12, 0x58},
      {SDL_SCANCODE_LGUI, 0xDB},    {SDL_SCANCODE_RGUI, 0xDC},     {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_UNKNOWN, 0},    {-1, 0},                       {SDL_NUM_SCANCODES, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(plat_dinput_dik_from_sdl(c.sdl), c.dik) << "SDL scan code " << c.sdl;
  // No two SDL keys land on one code except the two backslash positions.
  std::vector<int> seen(256, -1);
  // Each entry of seen holds the last SDL key that produced that code, or -1. The code is used as
  // an index, so the mapping has to stay below 256.
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    int d = plat_dinput_dik_from_sdl(sc);
    // Many SDL keys have no counterpart and share the result 0, which would otherwise count as a
    // collision.
    if (!d) continue;
    if (seen[d] >= 0 && d != 0x2B) ADD_FAILURE() << "code " << d << " from " << seen[d] << " and " << sc;
    seen[d] = sc;
  }
}

TEST(DinputSwap, QueryAndRestore) {
  // SwapMouseButton returns the previous setting, so this first call only sets a known start and
  // its result is ignored. The last two calls put the setting back to unswapped.
  SwapMouseButton(FALSE);
  EXPECT_FALSE(SwapMouseButton(TRUE));
  EXPECT_TRUE(SwapMouseButton(TRUE));
  EXPECT_TRUE(SwapMouseButton(FALSE));
  EXPECT_FALSE(SwapMouseButton(FALSE));
}

TEST_F(Dinput, CreationAndEnumeration) {
  IDirectInput *other = nullptr;
  // Versions on both sides of the supported one are refused with different codes, 0x0200 as too
  // old and 0x0800 as too new.
  EXPECT_EQ(DirectInputCreateA(nullptr, 0x0200, &other, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInputCreateA(nullptr, 0x0800, &other, nullptr), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(DirectInputCreateA(nullptr, 0x0500, nullptr, nullptr), DIERR_INVALIDPARAM);
  EXPECT_EQ(other, nullptr);
  // The final argument is how many calls the forced result lasts, here one. It shows that a failed
  // creation leaves the output pointer null even when the arguments are good.
  plat_dinput_fake_result(PLAT_DI_FAKE_SYSTEM, PLAT_DI_CALL_CREATE, DIERR_GENERIC, 1);
  EXPECT_EQ(DirectInputCreateA(nullptr, 0x0500, &other, nullptr), DIERR_GENERIC);
  EXPECT_EQ(other, nullptr);

  IDirectInputDevice *d = nullptr;
  const GUID unknown = {1, 2, 3, {4}};
  EXPECT_EQ(di->CreateDevice(unknown, &d, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(di->CreateDevice(GUID_SysMouse, nullptr, nullptr), DIERR_INVALIDPARAM);
  EXPECT_EQ(di->EnumDevices(0, nullptr, nullptr, 0), DIERR_INVALIDPARAM);

  // The arguments are axes, then buttons. Unplugging index 1 leaves the first and third sticks, so
  // list[1] below is the one with 3 axes and 2 buttons.
  plat_dinput_fake_joystick_add(2, 4);
  plat_dinput_fake_joystick_add(4, 8);
  plat_dinput_fake_joystick_add(3, 2);
  plat_dinput_fake_joystick_unplug(1);
  std::vector<GUID> list = sticks();
  ASSERT_EQ(list.size(), 2u);  // the unplugged one is not attached
  EXPECT_EQ(di->GetDeviceStatus(list[0]), DI_OK);
  EXPECT_EQ(di->GetDeviceStatus(GUID_SysKeyboard), DI_OK);

  // Every device, and a callback that stops after the first.
  int all = 0;
  di->EnumDevices(
      0, [](const DIDEVICEINSTANCEA *, void *ctx) -> BOOL { return ++*(int *)ctx, DIENUM_CONTINUE; }, &all, 0);
  // Keyboard, mouse and the two sticks still plugged in. The unplugged one is left out even
  // without the attached-only flag.
  EXPECT_EQ(all, 4);
  int stopped = 0;
  di->EnumDevices(
      0, [](const DIDEVICEINSTANCEA *, void *ctx) -> BOOL { return ++*(int *)ctx, DIENUM_STOP; }, &stopped, 0);
  EXPECT_EQ(stopped, 1);

  // A stick's capabilities and its second interface, which keeps it alive.
  ASSERT_EQ(di->CreateDevice(list[1], &d, nullptr), DI_OK);
  DIDEVCAPS caps;
  memset(&caps, 0, sizeof(caps));
  // The caller states the structure size before the call. The full 44 bytes are accepted below,
  // and 40 must be refused.
  caps.dwSize = 40;
  EXPECT_EQ(d->GetCapabilities(&caps), DIERR_INVALIDPARAM);
  caps.dwSize = sizeof(DIDEVCAPS);
  ASSERT_EQ(sizeof(DIDEVCAPS), 44u);
  EXPECT_EQ(d->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 3u);
  EXPECT_EQ(caps.dwButtons, 2u);
  // Only the low byte holds the device type; the bits above it carry further detail and have to be
  // masked off.
  EXPECT_EQ(caps.dwDevType & 0xFF, (DWORD)DIDEVTYPE_JOYSTICK);
  void *second = nullptr;
  EXPECT_EQ(d->QueryInterface(unknown, &second), DIERR_NOINTERFACE);
  ASSERT_EQ(d->QueryInterface(IID_IDirectInputDevice2A, &second), DI_OK);
  // Both interface pointers share one counted object. Releasing the first returns 1 and leaves the
  // live count alone; releasing the second returns 0 and lowers it by one.
  const int live = plat_dinput_live_objects();
  EXPECT_EQ(d->Release(), 1u);
  EXPECT_EQ(plat_dinput_live_objects(), live);
  EXPECT_EQ(((IDirectInputDevice2 *)second)->Release(), 0u);
  EXPECT_EQ(plat_dinput_live_objects(), live - 1);
}

TEST_F(Dinput, FormatsAndCooperativeLevels) {
  IDirectInputDevice *d = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &d, nullptr), DI_OK);
  BYTE keys[256];
  EXPECT_EQ(d->Acquire(), DIERR_INVALIDPARAM);  // no format yet
  // The format has to suit the device, so the mouse layout is refused on a keyboard.
  EXPECT_EQ(d->SetDataFormat(&c_dfDIMouse), DIERR_INVALIDPARAM);
  EXPECT_EQ(d->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
  EXPECT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  struct Case {
    DWORD flags;
    HRESULT want;
  } levels[] = {
      {0, DIERR_INVALIDPARAM},
      {DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
      {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, DIERR_INVALIDPARAM},
      {DISCL_NONEXCLUSIVE, DIERR_INVALIDPARAM},
      {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | 0x100, DIERR_INVALIDPARAM},
      {DISCL_EXCLUSIVE | DISCL_BACKGROUND, DIERR_UNSUPPORTED},
      {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DI_OK},
  };
  // Valid flags hold exactly one of exclusive and nonexclusive, exactly one of foreground and
  // background, and no other bits. Exclusive with background is well formed but gets its own code,
  // DIERR_UNSUPPORTED. The accepted row comes last and leaves the level that the Acquire below
  // relies on.
  for (const Case &c : levels) EXPECT_EQ(d->SetCooperativeLevel(nullptr, c.flags), c.want) << c.flags;
  EXPECT_EQ(d->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
  EXPECT_EQ(d->Acquire(), DI_OK);
  // DI_NOEFFECT is a success code, so callers using FAILED() treat a repeated Acquire as fine.
  EXPECT_EQ(d->Acquire(), DI_NOEFFECT);
  // Format and level are locked while the device is acquired; it has to be unacquired before
  // either can change.
  EXPECT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
  EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DIERR_ACQUIRED);
  // The size must equal that of the chosen format, 256 bytes for the keyboard, so one byte less is
  // refused.
  EXPECT_EQ(d->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
  EXPECT_EQ(d->GetDeviceState(sizeof(keys), nullptr), DIERR_INVALIDPARAM);
  plat_dinput_fake_key(DIK_UP, 1);
  ASSERT_EQ(d->GetDeviceState(sizeof(keys), keys), DI_OK);
  // A pressed key sets the high bit of the byte at its DIK index, and a key that is up reads 0.
  EXPECT_EQ(keys[DIK_UP], 0x80);
  EXPECT_EQ(keys[DIK_DOWN], 0);
  EXPECT_EQ(d->Unacquire(), DI_OK);
  EXPECT_EQ(d->Unacquire(), DI_NOEFFECT);
  d->Release();
}

// Losing the foreground loses the input until an Acquire succeeds, and the
// read after a successful Acquire is not lost again.
TEST_F(Dinput, ForegroundLossAndReacquire) {
  IDirectInputDevice *m = make(GUID_SysMouse, &c_dfDIMouse, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_NE(m, nullptr);
  DIMOUSESTATE s;
  plat_dinput_fake_foreground(0);
  // A foreground device cannot be acquired while another application is in front, and the refused
  // call leaves nothing to undo.
  EXPECT_EQ(m->Acquire(), DIERR_OTHERAPPHASPRIO);
  plat_dinput_fake_foreground(1);
  ASSERT_EQ(m->Acquire(), DI_OK);
  plat_dinput_fake_mouse_move(5, -7, 240);
  plat_dinput_fake_mouse_button(1, 1);
  ASSERT_EQ(m->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 5);
  EXPECT_EQ(s.lY, -7);
  EXPECT_EQ(s.lZ, 240);
  EXPECT_EQ(s.rgbButtons[0], 0);
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  // Motion is taken by the read; buttons stay.
  ASSERT_EQ(m->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lZ, 0);
  EXPECT_EQ(s.rgbButtons[1], 0x80);

  plat_dinput_fake_foreground(0);
  EXPECT_EQ(m->GetDeviceState(sizeof(s), &s), DIERR_INPUTLOST);
  // The lost state is not used up by reporting it: each read keeps giving DIERR_INPUTLOST until
  // the device is acquired again or given up.
  EXPECT_EQ(m->GetDeviceState(sizeof(s), &s), DIERR_INPUTLOST);
  // The loss itself lets go of the underlying mouse, without any Unacquire from the caller.
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_MOUSE), 0);
  EXPECT_EQ(m->Acquire(), DIERR_OTHERAPPHASPRIO);
  plat_dinput_fake_foreground(1);
  EXPECT_EQ(m->Acquire(), DI_OK);
  EXPECT_EQ(m->GetDeviceState(sizeof(s), &s), DI_OK);
  // Lost, then given up: not acquired.
  plat_dinput_fake_foreground(0);
  EXPECT_EQ(m->GetDeviceState(sizeof(s), &s), DIERR_INPUTLOST);
  // An explicit Unacquire clears the lost state, so the next read reports DIERR_NOTACQUIRED
  // instead of DIERR_INPUTLOST.
  m->Unacquire();
  EXPECT_EQ(m->GetDeviceState(sizeof(s), &s), DIERR_NOTACQUIRED);
  m->Release();

  // A background device keeps its input.
  IDirectInputDevice *k = make(GUID_SysKeyboard, &c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  BYTE keys[256];
  // The foreground is still away from the mouse part above, so this Acquire succeeds only because
  // the level is background.
  EXPECT_EQ(k->Acquire(), DI_OK);
  EXPECT_EQ(k->GetDeviceState(sizeof(keys), keys), DI_OK);
  k->Release();
}

TEST_F(Dinput, JoystickPropertiesAndState) {
  plat_dinput_fake_joystick_add(3, 4);
  std::vector<GUID> list = sticks();
  ASSERT_EQ(list.size(), 1u);
  IDirectInputDevice *d = make(list[0], &c_dfDIJoystick, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(set_range(d, DIJOFS_X, -128, 128), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_Y, -128, 128), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_Z, -100, 100), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_RZ, -128, 128), DIERR_OBJECTNOTFOUND);  // three axes: no Rz
  // Buttons have no range, so their offsets are treated like those of a missing axis.
  EXPECT_EQ(set_range(d, DIJOFS_BUTTON(0), -128, 128), DIERR_OBJECTNOTFOUND);
  // The upper limit must lie above the lower one; an empty range is refused.
  EXPECT_EQ(set_range(d, DIJOFS_X, 10, 10), DIERR_INVALIDPARAM);
  // DIPH_DEVICE addresses the whole device and needs an object value of 0, so the 3 makes the
  // header invalid.
  EXPECT_EQ(set_range(d, 3, -1, 1, DIPH_DEVICE), DIERR_INVALIDPARAM);
  EXPECT_EQ(set_dword(d, DIPROP_DEADZONE, DIJOFS_X, 5000), DI_OK);
  // The dead zone may not go past 10000, the full travel.
  EXPECT_EQ(set_dword(d, DIPROP_DEADZONE, DIJOFS_Y, 10001), DIERR_INVALIDPARAM);
  // Only immediate reads are offered, so asking for an event buffer is refused.
  EXPECT_EQ(set_dword(d, DIPROP_BUFFERSIZE, 0, 16), DIERR_UNSUPPORTED);
  // Header sizes that do not fit the property.
  DIPROPRANGE bad;
  memset(&bad, 0, sizeof(bad));
  // Each size is wrong in turn while the other is right, so both checks are exercised separately.
  bad.diph.dwSize = sizeof(DIPROPDWORD);
  bad.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  bad.diph.dwHow = DIPH_BYOFFSET;
  EXPECT_EQ(d->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_INVALIDPARAM);
  bad.diph.dwSize = sizeof(DIPROPRANGE);
  bad.diph.dwHeaderSize = 20;
  EXPECT_EQ(d->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_INVALIDPARAM);
  EXPECT_EQ(d->SetProperty(DIPROP_RANGE, nullptr), DIERR_INVALIDPARAM);
  DIPROPRANGE got;
  memset(&got, 0, sizeof(got));
  // GetProperty reads the header to learn which object is meant, so it has to be filled in before
  // the call just as for SetProperty.
  got.diph.dwSize = sizeof(got);
  got.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  got.diph.dwObj = DIJOFS_Z;
  got.diph.dwHow = DIPH_BYOFFSET;
  ASSERT_EQ(d->GetProperty(DIPROP_RANGE, &got.diph), DI_OK);
  EXPECT_EQ(got.lMin, -100);
  EXPECT_EQ(got.lMax, 100);

  IDirectInputDevice2 *d2 = nullptr;
  ASSERT_EQ(d->QueryInterface(IID_IDirectInputDevice2A, (void **)&d2), DI_OK);
  // The second interface now holds the only reference. Ranges and the dead zone set through d
  // still apply, as the reads through d2 show.
  d->Release();
  DIJOYSTATE s;
  EXPECT_EQ(d2->Poll(), DIERR_NOTACQUIRED);
  ASSERT_EQ(d2->Acquire(), DI_OK);
  // Properties are locked during acquisition in the same way as the format and the level.
  EXPECT_EQ(set_range(d2, DIJOFS_X, -1, 1), DIERR_ACQUIRED);
  plat_dinput_fake_joystick_axis(0, 0, 16000);   // inside the dead zone
  plat_dinput_fake_joystick_axis(0, 1, -32768);
  plat_dinput_fake_joystick_axis(0, 2, 32767);
  plat_dinput_fake_joystick_button(0, 3, 1);
  EXPECT_EQ(d2->Poll(), DI_OK);
  ASSERT_EQ(d2->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 0);
  // Full travel reaches the ends of each axis's own range: -32768 gives -128 on Y, and 32767 gives
  // 100 on Z.
  EXPECT_EQ(s.lY, -128);
  EXPECT_EQ(s.lZ, 100);
  // This stick has no Rz axis, so the field stays 0.
  EXPECT_EQ(s.lRz, 0);
  EXPECT_EQ(s.rgbButtons[3], 0x80);
  EXPECT_EQ(s.rgbButtons[0], 0);
  // All bits set is the value for a hat that is centred or, as on this stick, not there.
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);
  // Forced results: a success code still reads, a failure does not.
  plat_dinput_fake_result(0, PLAT_DI_CALL_POLL, DI_NOEFFECT, 1);
  EXPECT_EQ(d2->Poll(), DI_NOEFFECT);
  // Lasts for two calls, so the third read below gets the real state again.
  plat_dinput_fake_result(0, PLAT_DI_CALL_STATE, DIERR_GENERIC, 2);
  EXPECT_EQ(d2->GetDeviceState(sizeof(s), &s), DIERR_GENERIC);
  EXPECT_EQ(d2->GetDeviceState(sizeof(s), &s), DIERR_GENERIC);
  EXPECT_EQ(d2->GetDeviceState(sizeof(s), &s), DI_OK);
  // One ordinary read, two forced failures and one read after them: calls count even when their
  // result was forced.
  EXPECT_EQ(plat_dinput_fake_calls(0, PLAT_DI_CALL_STATE), 4);
  // Unplugged: lost, and it cannot be acquired again.
  plat_dinput_fake_joystick_unplug(0);
  EXPECT_EQ(d2->Poll(), DIERR_INPUTLOST);
  // Only failure is required here, not a particular code.
  EXPECT_TRUE(FAILED(d2->Acquire()));
  d2->Release();
}

// The real layer: SDL's virtual joystick stands in for a stick, a model window
// for the foreground; keyboard and mouse read nothing without a display.
TEST(DinputSdl, VirtualJoystickAndForeground) {
  plat_dinput_fake_enable(0);
  plat_window_reset();
  plat_window_video_enable(0);
  const int live_before = plat_dinput_live_objects();
  // Set before the subsystem starts, so that SDL leaves the process's signal handlers alone.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) GTEST_SKIP() << "SDL joysticks do not start";
  // Three axes, six buttons and one hat; the capability checks below expect the same numbers.
  const int device_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, 6, 1);
  ASSERT_GE(device_index, 0) << SDL_GetError();
  // The test's own handle on the stick, used to feed it values while the DirectInput device reads
  // them.
  SDL_Joystick *feed = SDL_JoystickOpen(device_index);
  ASSERT_NE(feed, nullptr);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Dinput Test";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, "Dinput Test", "Dinput", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // Creating a visible window brings it to the front, and the foreground level used below depends
  // on that.
  ASSERT_EQ(GetForegroundWindow(), hwnd);

  IDirectInput *di = nullptr;
  ASSERT_EQ(DirectInputCreateA(nullptr, 0x0500, &di, nullptr), DI_OK);
  std::vector<GUID> list;
  di->EnumDevices(
      DIDEVTYPE_JOYSTICK,
      [](const DIDEVICEINSTANCEA *inst, void *ctx) -> BOOL {
        ((std::vector<GUID> *)ctx)->push_back(inst->guidInstance);
        return DIENUM_CONTINUE;
      },
      &list, DIEDFL_ATTACHEDONLY);
  ASSERT_GE(list.size(), 1u);
  IDirectInputDevice *d = nullptr;
  // Real sticks may be attached to the machine as well. The virtual one was added last, so the end
  // of the list is taken, and the capabilities then confirm the choice.
  ASSERT_EQ(di->CreateDevice(list.back(), &d, nullptr), DI_OK);
  DIDEVCAPS caps;
  memset(&caps, 0, sizeof(caps));
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(d->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 3u);
  EXPECT_EQ(caps.dwButtons, 6u);
  EXPECT_EQ(caps.dwPOVs, 1u);
  ASSERT_EQ(d->SetDataFormat(&c_dfDIJoystick), DI_OK);
  // Outside the fakes, a foreground level needs a window whose foreground state can be followed,
  // so null is refused.
  EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DIERR_INVALIDPARAM);
  ASSERT_EQ(d->SetCooperativeLevel(hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_X, -128, 128), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_Z, -128, 128), DI_OK);
  EXPECT_EQ(set_range(d, DIJOFS_RZ, -128, 128), DIERR_OBJECTNOTFOUND);
  EXPECT_EQ(set_dword(d, DIPROP_DEADZONE, DIJOFS_X, 5000), DI_OK);
  IDirectInputDevice2 *d2 = nullptr;
  ASSERT_EQ(d->QueryInterface(IID_IDirectInputDevice2A, (void **)&d2), DI_OK);
  d->Release();
  ASSERT_EQ(d2->Acquire(), DI_OK);

  // SDL holds values set on a virtual stick until its next joystick update, so the Poll has to
  // come before the state is read.
  SDL_JoystickSetVirtualAxis(feed, 0, 24576);
  SDL_JoystickSetVirtualAxis(feed, 1, -32768);
  SDL_JoystickSetVirtualAxis(feed, 2, 8000);
  SDL_JoystickSetVirtualButton(feed, 5, 1);
  SDL_JoystickSetVirtualHat(feed, 0, SDL_HAT_LEFT);
  ASSERT_EQ(d2->Poll(), DI_OK);
  DIJOYSTATE s;
  ASSERT_EQ(d2->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 64);     // past the dead zone: half of the rest
  EXPECT_EQ(s.lY, 0);      // default range 0..65535
  EXPECT_EQ(s.lZ, 31);     // 8000 / 32767 of 128
  EXPECT_EQ(s.rgbButtons[5], 0x80);
  // Hat directions are in hundredths of a degree clockwise from up, so left is 270 * 100.
  EXPECT_EQ(s.rgdwPOV[0], 27000u);

  // Another window in front: the stick loses its input, and comes back with
  // the foreground.
  HWND other = CreateWindowExA(0, "Dinput Test", "Other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
  // The new window takes the foreground from hwnd simply by being created visible.
  ASSERT_EQ(GetForegroundWindow(), other);
  EXPECT_EQ(d2->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(d2->Acquire(), DIERR_OTHERAPPHASPRIO);
  SetForegroundWindow(hwnd);
  // Getting the foreground back does not restore the input by itself; the device has to be
  // acquired again before Poll succeeds.
  EXPECT_EQ(d2->Acquire(), DI_OK);
  EXPECT_EQ(d2->Poll(), DI_OK);

  // The keyboard and the mouse work without a display and read nothing.
  IDirectInputDevice *k = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &k, nullptr), DI_OK);
  ASSERT_EQ(k->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(k->SetCooperativeLevel(hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  ASSERT_EQ(k->Acquire(), DI_OK);
  BYTE keys[256];
  // Filled with a non-zero pattern so that the zeros checked below prove the read wrote all 256
  // bytes.
  memset(keys, 0xAA, sizeof(keys));
  ASSERT_EQ(k->GetDeviceState(sizeof(keys), keys), DI_OK);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(keys[i], 0) << i;
  k->Release();

  // Both interfaces go before the count is compared, and SDL's side is then undone in reverse:
  // close the handle, detach the stick, stop the subsystem.
  d2->Release();
  di->Release();
  EXPECT_EQ(plat_dinput_live_objects(), live_before);
  SDL_JoystickClose(feed);
  SDL_JoystickDetachVirtual(device_index);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  plat_window_reset();
}
