// The input module: the keyboard, the mouse and up to 16 joysticks polled
// once a frame into state bytes addressed by input codes.
//
// Input codes: 0..255 keys by DirectInput scan code (0x80 while down);
// 400..403 mouse up, down, left, right (the movement's size past the
// threshold, up to 128), 408..411 mouse buttons 0..3 (0x80); 500..507 joystick
// -Y, +Y, -X, +X, -Z, +Z, -Rz, +Rz (the axis value's size, 1..128), 508..539
// joystick buttons 1..32 (0x80). Every other code is no input: queries answer
// 0 and setters ignore it.
//
// The current and the previous poll are kept, so a release is a byte that
// was non-zero and is zero now. Main thread only.
#pragma once

#include "ks_types.h"
#include "win_dinput.h"
#include "win_message.h"

#define KS_INP_MAX_JOYSTICKS 16
#define KS_INP_MOUSE_FIRST 400
#define KS_INP_MOUSE_LAST 439
#define KS_INP_JOY_FIRST 500
#define KS_INP_JOY_LAST 539
#define KS_INP_MOUSE_BYTES 40
#define KS_INP_JOY_BYTES 40

// Mouse and joystick codes by name.
#define KS_INP_MOUSE_UP 400
#define KS_INP_MOUSE_DOWN 401
#define KS_INP_MOUSE_LEFT 402
#define KS_INP_MOUSE_RIGHT 403
#define KS_INP_MOUSE_BUTTON0 408
#define KS_INP_MOUSE_BUTTON1 409
#define KS_INP_JOY_UP 500
#define KS_INP_JOY_DOWN 501
#define KS_INP_JOY_LEFT 502
#define KS_INP_JOY_RIGHT 503
#define KS_INP_JOY_BUTTON1 508

// The private message that re-activates the input once a menu or a click
// has been handled.
#define KS_INP_RESUME_MESSAGE (WM_USER + 0x45)

typedef struct KS_INP_CONFIG {
  u32 report;            // non-zero: failures are shown
  u32 allow_diagonals;   // 0: of two perpendicular mouse directions only the stronger remains
} KS_INP_CONFIG;

typedef struct KS_INP_MOUSE_LAST_STATE {
  i32 x, y, z;
  u8 buttons[4];
} KS_INP_MOUSE_LAST_STATE;

extern KS_INP_CONFIG *ks_inp_config;
extern i32 ks_inp_module;
extern IDirectInput *ks_inp_dinput;
extern IDirectInputDevice *ks_inp_mouse_device;
extern IDirectInputDevice *ks_inp_keyboard_device;
extern IDirectInputDevice2 *ks_inp_joy_devices[KS_INP_MAX_JOYSTICKS];
extern i32 ks_inp_joy_count;
extern u8 ks_inp_keys[256];
extern u8 ks_inp_keys_prev[256];
extern u8 ks_inp_mouse[KS_INP_MOUSE_BYTES];
extern u8 ks_inp_mouse_prev[KS_INP_MOUSE_BYTES];
extern u8 ks_inp_joy[KS_INP_MAX_JOYSTICKS][KS_INP_JOY_BYTES];
extern u8 ks_inp_joy_prev[KS_INP_MAX_JOYSTICKS][KS_INP_JOY_BYTES];
extern DIMOUSESTATE ks_inp_mouse_raw;
extern KS_INP_MOUSE_LAST_STATE ks_inp_mouse_last;
extern i32 ks_inp_inactive;
extern i32 ks_inp_buttons_swapped;
extern i32 ks_inp_paste_state;
extern i32 ks_inp_mouse_mode;
extern i32 ks_inp_mouse_threshold;

// 1 when every device was set up; 0 when DirectInput or a device failed (the
// devices that worked are kept and used; the message of the last failure is
// in the error state).
i32 ks_inp_init(KS_INP_CONFIG *config);
void ks_inp_deinit(void);
void ks_inp_update(void);

u8 ks_inp_held(u16 code);
u8 ks_inp_held_joy(i32 joystick, u16 code);
u8 ks_inp_released(u16 code);
u16 ks_inp_get_any(void);
void ks_inp_set(u16 code, u8 value);

void ks_inp_activate(i32 active);
LRESULT ks_inp_hook(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// out[0..2]: x, y and z movement of the last poll as read; out[3]: the button
// bits (bits 0 and 1 exchanged while the buttons are swapped). Returns out.
i32 *ks_inp_mouse_get(i32 *out);
void ks_inp_mouse_swap_query(void);
i32 ks_inp_mouse_swapped(void);
// 1: the mouse bytes are cleared before each poll; 2: they accumulate.
void ks_inp_mouse_mode_set(u8 mode);
void ks_inp_mouse_clear(void);
void ks_inp_mouse_decay(u8 amount);
void ks_inp_reacquire(void);
i32 ks_inp_joy_reacquire(i32 joystick);
i32 ks_inp_poll_joy(i32 joystick);
HRESULT ks_inp_set_property(IDirectInputDevice *device, const GUID *property, DWORD object, DWORD how,
                            DWORD value);

// Bit 0 of flags: shifted. 0 for a code without a character.
u8 ks_inp_scan_to_char(u16 code, u8 flags);
i32 ks_inp_paste_pending(void);
// Appends the clipboard's text when the paste shortcut is pending; returns the
// text's length (capacity counts the terminator).
i32 ks_inp_paste(char *text, i32 capacity);
// 0 when a joystick seems uncalibrated (it is then dropped), else 1.
i32 ks_inp_check_calibration(void);
BOOL CALLBACK ks_inp_init_joy(const DIDEVICEINSTANCEA *instance, void *context);
