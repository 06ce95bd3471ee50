// DirectInput as the input module uses it: the object, device enumeration,
// the keyboard, the mouse and joysticks with their data formats, cooperative
// levels, capabilities, the range and dead-zone properties, acquisition,
// Poll and GetDeviceState; and SwapMouseButton.
//
// Devices are read as state, never rebuilt from events: GetDeviceState hands
// out what the keyboard, mouse and sticks hold at that moment, so a key
// pressed and released between two reads is never seen.
//
// Over SDL2:
// - Keyboard: SDL's keyboard state, turned into the 256 DIK_* bytes by a table
//   from SDL scan codes (extended keys are 0x80 plus their code: Up 0xC8,
//   Down 0xD0, Left 0xCB, Right 0xCD, keypad Enter 0x9C, Right Ctrl 0x9D).
// - Mouse: the relative motion since the last read (lX, lY; SDL's relative
//   mode while an exclusive mouse is acquired), the wheel as lZ in steps of
//   120 per notch (positive away from the user), and the physical buttons:
//   0 left, 1 right, 2 middle, 3 the first side button.
// - Joysticks: SDL joysticks, enumerated in SDL's order. Axis mapping: SDL
//   axis 0 is X, 1 is Y, 2 is Z, 3 is Rz, 4 is Rx, 5 is Ry, 6 and 7 the two
//   sliders; GetCapabilities reports min(SDL's axis count, 8) axes, so a stick
//   with three axes has X, Y and Z and no Rz (SetProperty on Rz answers
//   DIERR_OBJECTNOTFOUND). Each axis is scaled from SDL's -32768..32767 to its
//   range (default 0..65535), with the dead zone and the saturation applied
//   as fractions of the half range (0..10000): inside the dead zone the axis
//   reads its centre, between dead zone and saturation the remaining travel
//   is spread over the whole half range. Buttons 0..31 give 0x80 while down;
//   SDL's hats are the POV values (hundredths of degrees clockwise from
//   north, 0xFFFFFFFF centred).
//
// Acquisition: a device with DISCL_FOREGROUND can be acquired only while its
// window is the foreground window (else DIERR_OTHERAPPHASPRIO). When the
// window loses the foreground the device loses its input: Poll and
// GetDeviceState answer DIERR_INPUTLOST until it is acquired again (or
// unacquired, after which they answer DIERR_NOTACQUIRED). A successful
// Acquire is never followed at once by another DIERR_INPUTLOST.
//
// The interfaces are abstract classes with the methods the engine calls, so
// the engine's code reads `device->GetDeviceState(...)`. Every object starts
// with one reference; Release frees it at zero.
//
// For tests a fake device layer stands in for SDL (plat_dinput_fake_*): it
// sets what the next reads return and the result codes of the next calls.
#pragma once

#include "win_types.h"

#define DIRECTINPUT_VERSION_500 0x0500

// Result codes.
#define DI_OK ((HRESULT)0)
#define DI_NOTATTACHED ((HRESULT)1)
#define DI_BUFFEROVERFLOW ((HRESULT)1)
#define DI_PROPNOEFFECT ((HRESULT)1)
#define DI_NOEFFECT ((HRESULT)1)
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047E)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481)
#define DIERR_BADDRIVERVER ((HRESULT)0x80070077)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154)
#define DIERR_NOTFOUND ((HRESULT)0x80070002)
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002)
#define DIERR_INVALIDPARAM ((HRESULT)0x80070057)
#define DIERR_NOINTERFACE ((HRESULT)0x80004002)
#define DIERR_GENERIC ((HRESULT)0x80004005)
#define DIERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DIERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015)
#define DIERR_ALREADYINITIALIZED ((HRESULT)0x800704DF)
#define DIERR_NOAGGREGATION ((HRESULT)0x80040110)
#define DIERR_OTHERAPPHASPRIO ((HRESULT)0x80070005)
#define DIERR_INPUTLOST ((HRESULT)0x8007001E)
#define DIERR_ACQUIRED ((HRESULT)0x800700AA)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000C)

// Cooperative levels.
#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u

// Device types (low byte of dwDevType) and enumeration.
#define DIDEVTYPE_DEVICE 1
#define DIDEVTYPE_MOUSE 2
#define DIDEVTYPE_KEYBOARD 3
#define DIDEVTYPE_JOYSTICK 4
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

// Capability flags.
#define DIDC_ATTACHED 0x00000001u
#define DIDC_POLLEDDEVICE 0x00000002u

// Properties. The property argument is an identity compared by address, not
// a GUID to read.
#define DIPROP_BUFFERSIZE ((const GUID *)(uintptr_t)1)
#define DIPROP_AXISMODE ((const GUID *)(uintptr_t)2)
#define DIPROP_RANGE ((const GUID *)(uintptr_t)4)
#define DIPROP_DEADZONE ((const GUID *)(uintptr_t)5)
#define DIPROP_SATURATION ((const GUID *)(uintptr_t)6)
#define DIPH_DEVICE 0u
#define DIPH_BYOFFSET 1u
#define DIPH_BYID 2u
#define DIPROPRANGE_NOMIN ((LONG)0x80000000)
#define DIPROPRANGE_NOMAX ((LONG)0x7FFFFFFF)

// Joystick state offsets (DIPH_BYOFFSET).
#define DIJOFS_X 0u
#define DIJOFS_Y 4u
#define DIJOFS_Z 8u
#define DIJOFS_RX 12u
#define DIJOFS_RY 16u
#define DIJOFS_RZ 20u
#define DIJOFS_SLIDER(n) (24u + 4u * (n))
#define DIJOFS_POV(n) (32u + 4u * (n))
#define DIJOFS_BUTTON(n) (48u + (n))

// DIK_* scan codes the engine names.
#define DIK_ESCAPE 0x01
#define DIK_1 0x02
#define DIK_0 0x0B
#define DIK_BACK 0x0E
#define DIK_TAB 0x0F
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_L 0x26
#define DIK_LSHIFT 0x2A
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_RSHIFT 0x36
#define DIK_SPACE 0x39
#define DIK_F1 0x3B
#define DIK_F5 0x3F
#define DIK_NUMPADENTER 0x9C
#define DIK_RCONTROL 0x9D
#define DIK_UP 0xC8
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_DOWN 0xD0
#define DIK_LWIN 0xDB
#define DIK_RWIN 0xDC

typedef struct DIPROPHEADER {
  DWORD dwSize;
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
} DIPROPHEADER;

typedef struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
} DIPROPDWORD;

typedef struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
} DIPROPRANGE;

// dwSize must be sizeof(DIDEVCAPS) (44 bytes).
typedef struct DIDEVCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
} DIDEVCAPS;

typedef struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  CHAR tszInstanceName[MAX_PATH];
  CHAR tszProductName[MAX_PATH];
} DIDEVICEINSTANCEA;

typedef struct DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE;

typedef struct DIJOYSTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];
  BYTE rgbButtons[32];
} DIJOYSTATE;

// A data format names what GetDeviceState writes; the three standard ones are
// the only formats this layer knows (a device accepts the one of its kind).
typedef struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  const void *rgodf;
} DIDATAFORMAT;
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 bytes
extern const DIDATAFORMAT c_dfDIMouse;     // DIMOUSESTATE, 16 bytes
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE, 80 bytes

extern const GUID GUID_SysMouse;
extern const GUID GUID_SysKeyboard;
extern const GUID IID_IDirectInputDevice2A;

typedef BOOL(CALLBACK *LPDIENUMDEVICESCALLBACKA)(const DIDEVICEINSTANCEA *instance, void *context);

struct IDirectInputDeviceA {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCapabilities(DIDEVCAPS *caps) = 0;
  // DIPROP_RANGE, DIPROP_DEADZONE and DIPROP_SATURATION on the axes of a
  // joystick (by offset, or DIPH_DEVICE for every axis); the header's sizes
  // must match the property. Not while acquired (DIERR_ACQUIRED).
  virtual HRESULT GetProperty(const GUID *property, DIPROPHEADER *header) = 0;
  virtual HRESULT SetProperty(const GUID *property, const DIPROPHEADER *header) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  // `size` must be the data format's size; the state is written whole.
  virtual HRESULT GetDeviceState(DWORD size, void *data) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT *format) = 0;
  // Exactly one of DISCL_EXCLUSIVE / DISCL_NONEXCLUSIVE and one of
  // DISCL_FOREGROUND / DISCL_BACKGROUND, else DIERR_INVALIDPARAM; the window
  // must exist (the fake takes any window). An exclusive background keyboard
  // or mouse is refused (DIERR_UNSUPPORTED). Not while acquired.
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA *instance) = 0;

 protected:
  ~IDirectInputDeviceA() = default;
};
typedef IDirectInputDeviceA IDirectInputDevice;

struct IDirectInputDevice2A : IDirectInputDeviceA {
  // Reads the device's hardware now: DI_OK, DIERR_NOTACQUIRED or DIERR_INPUTLOST.
  virtual HRESULT Poll() = 0;

 protected:
  ~IDirectInputDevice2A() = default;
};
typedef IDirectInputDevice2A IDirectInputDevice2;

struct IDirectInputA {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // GUID_SysMouse, GUID_SysKeyboard or a joystick's instance GUID from EnumDevices.
  virtual HRESULT CreateDevice(const GUID &guid, IDirectInputDeviceA **out, void *outer) = 0;
  // Device type 0 lists every device (mouse, keyboard, then the joysticks).
  virtual HRESULT EnumDevices(DWORD device_type, LPDIENUMDEVICESCALLBACKA callback, void *context,
                              DWORD flags) = 0;
  // DI_OK when attached, DI_NOTATTACHED when not, DIERR_DEVICENOTREG when unknown.
  virtual HRESULT GetDeviceStatus(const GUID &guid) = 0;

 protected:
  ~IDirectInputA() = default;
};
typedef IDirectInputA IDirectInput;

// Versions 0x0300 to 0x0700 are accepted; newer ones answer
// DIERR_BETADIRECTINPUTVERSION, older ones DIERR_OLDDIRECTINPUTVERSION.
HRESULT WINAPI DirectInputCreateA(HINSTANCE instance, DWORD version, IDirectInputA **out, void *outer);

// Returns whether the primary and secondary mouse buttons were swapped before
// the call, and swaps them (TRUE) or restores them (FALSE). The setting is
// remembered by this layer (no Linux counterpart).
BOOL SwapMouseButton(BOOL swap);

// ---- Layer services, not DirectInput calls ----------------------------------

// DirectInput objects and devices not yet released (tests).
int plat_dinput_live_objects(void);
// The scaling of one joystick axis: SDL's raw value to the axis range with
// the dead zone and saturation (0..10000) applied.
LONG plat_dinput_axis_scale(int raw, LONG min, LONG max, DWORD dead_zone, DWORD saturation);
// The DIK_* code of an SDL scan code (an SDL_Scancode as int), 0 when none.
int plat_dinput_dik_from_sdl(int sdl_scancode);

// The fake device layer. While it is on (from plat_dinput_fake_enable(1) to
// plat_dinput_fake_enable(0)), DirectInputCreateA makes objects whose devices
// read the fake's state instead of SDL: one keyboard, one mouse and the
// joysticks added here. Turning it on (or off) empties it: no joysticks,
// nothing held, no queued results, the window counted as foreground.
void plat_dinput_fake_enable(int on);
int plat_dinput_fake_on(void);

// Which device of the fake a call is about.
#define PLAT_DI_FAKE_SYSTEM (-3)  // the DirectInput object itself
#define PLAT_DI_FAKE_MOUSE (-2)
#define PLAT_DI_FAKE_KEYBOARD (-1)
// Joysticks are 0, 1, ... in the order added.

typedef enum PLAT_DI_CALL {
  PLAT_DI_CALL_CREATE = 0,       // DirectInputCreateA (system) or CreateDevice (a device)
  PLAT_DI_CALL_DATA_FORMAT,      // SetDataFormat
  PLAT_DI_CALL_COOPERATIVE,      // SetCooperativeLevel
  PLAT_DI_CALL_CAPABILITIES,     // GetCapabilities
  PLAT_DI_CALL_RANGE,            // SetProperty DIPROP_RANGE
  PLAT_DI_CALL_DEADZONE,         // SetProperty DIPROP_DEADZONE
  PLAT_DI_CALL_QUERY,            // QueryInterface
  PLAT_DI_CALL_ACQUIRE,          // Acquire
  PLAT_DI_CALL_POLL,             // Poll
  PLAT_DI_CALL_STATE,            // GetDeviceState
  PLAT_DI_CALL_COUNT
} PLAT_DI_CALL;

// The next `count` calls of that kind on that device answer `result` (-1:
// every call until plat_dinput_fake_result with count 0 clears that kind).
// A failure code is answered without doing the call's work; a success code
// (DI_NOEFFECT for Poll, say) does the work and answers that code. Queued
// results of one kind are used up in the order given.
void plat_dinput_fake_result(int device, PLAT_DI_CALL call, HRESULT result, int count);
// How many calls of that kind the device has seen since the fake was turned on.
int plat_dinput_fake_calls(int device, PLAT_DI_CALL call);
// Whether the device is acquired now (0 for an unknown device).
int plat_dinput_fake_acquired(int device);
// Whether the cooperative window counts as the foreground window (default 1).
// Turning it off makes acquired foreground devices lose their input.
void plat_dinput_fake_foreground(int on);

// Adds a joystick with `axes` axes (mapped as SDL axes are, 1..8) and `buttons`
// buttons (up to 32); returns its number.
int plat_dinput_fake_joystick_add(int axes, int buttons);
// A joystick axis (0..7 as mapped above) in SDL's raw units -32768..32767, and
// a button.
void plat_dinput_fake_joystick_axis(int joystick, int axis, int raw);
void plat_dinput_fake_joystick_button(int joystick, int button, int down);
// Unplugs a joystick: its reads answer DIERR_INPUTLOST and Acquire fails.
void plat_dinput_fake_joystick_unplug(int joystick);

// A keyboard key (DIK_* code) down or up; stays so until changed.
void plat_dinput_fake_key(int dik, int down);
// Mouse motion for the next read (added to what is pending; a read takes it
// and starts again from 0), and a button held or not.
void plat_dinput_fake_mouse_move(int dx, int dy, int dz);
void plat_dinput_fake_mouse_button(int button, int down);
