// The input module on the fake devices: state bytes, releases, the mouse
// directions, joysticks, activation, set-up failures and the services.
#include <cstring>
#include <string>
#include <vector>

#include "support_input.h"
#include "win_clipboard.h"
#include "win_window.h"

namespace {

struct MouseBytes {
  u8 up, down, left, right;
};

MouseBytes mouse_bytes() {
  return MouseBytes{ks_inp_held(KS_INP_MOUSE_UP), ks_inp_held(KS_INP_MOUSE_DOWN), ks_inp_held(KS_INP_MOUSE_LEFT),
                    ks_inp_held(KS_INP_MOUSE_RIGHT)};
}

}  // namespace

TEST_F(InputTest, MouseThresholdsCapsAndDiagonals) {
  struct Case {
    int dx, dy;
    u32 diagonals;
    MouseBytes want;
  } cases[] = {
      {-8, 0, 0, {0, 0, 0, 0}},      {-9, 0, 0, {0, 0, 9, 0}},      {8, 0, 0, {0, 0, 0, 0}},
      {9, 0, 0, {0, 0, 0, 9}},       {0, -9, 0, {9, 0, 0, 0}},      {0, 8, 0, {0, 0, 0, 0}},
      {-200, 0, 0, {0, 0, 128, 0}},  {0, 500, 0, {0, 128, 0, 0}},
      {-20, -10, 0, {0, 0, 20, 0}},  // x < y: up goes
      {-10, -20, 0, {20, 0, 0, 0}},  // else left goes
      {-20, -10, 1, {10, 0, 20, 0}}, {20, 20, 0, {0, 20, 0, 0}},  // x > y is false: right goes
      {30, 20, 0, {0, 0, 0, 30}},    {20, 20, 1, {0, 20, 0, 20}},
      {20, -30, 0, {30, 0, 0, 20}},  // up-right is left as it is
      {-20, 30, 0, {0, 30, 20, 0}},  // as is down-left
  };
  start();
  for (const Case &c : cases) {
    config.allow_diagonals = c.diagonals;
    poll_mouse(c.dx, c.dy);
    MouseBytes got = mouse_bytes();
    SCOPED_TRACE(testing::Message() << "move " << c.dx << "," << c.dy << " diagonals " << c.diagonals);
    EXPECT_EQ(got.up, c.want.up);
    EXPECT_EQ(got.down, c.want.down);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.right, c.want.right);
  }
  // The move as read, before clamping, and the buttons.
  plat_dinput_fake_mouse_move(-300, 4, 120);
  plat_dinput_fake_mouse_button(0, 1);
  ks_inp_update();
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_BUTTON0), 0x80);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_BUTTON1), 0);
  i32 out[4] = {0, 0, 0, 0};
  EXPECT_EQ(ks_inp_mouse_get(out), out);
  EXPECT_EQ(out[0], -300);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 120);
  EXPECT_EQ(out[3], 1);
  EXPECT_EQ(ks_inp_mouse_raw.lX, -128);
  ks_inp_buttons_swapped = 1;
  ks_inp_mouse_get(out);
  EXPECT_EQ(out[3], 2);
  EXPECT_EQ(ks_inp_mouse_get(nullptr), nullptr);
}

TEST_F(InputTest, AccumulatingMouseAndDecay) {
  start();
  ks_inp_mouse_mode_set(2);
  poll_mouse(-20, 0);
  poll_mouse(-20, 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 40);
  ks_inp_mouse_decay(15);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 25);
  ks_inp_mouse_decay(200);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);
  // Opposite directions held at once: the smaller goes, left on a tie.
  poll_mouse(-30, 0);
  poll_mouse(30, 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_RIGHT), 30);
  ks_inp_mouse_mode_set(7);  // no such mode: still accumulating
  poll_mouse(0, -10);
  poll_mouse(0, 20);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_UP), 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_DOWN), 20);
  ks_inp_mouse_clear();  // only in the clearing mode
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_DOWN), 20);
  ks_inp_mouse_mode_set(1);
  ks_inp_update();
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_DOWN), 0);
}

TEST_F(InputTest, FailedReadsClearTheMouseAndKeepTheKeys) {
  start();
  plat_dinput_fake_key(DIK_A, 1);
  poll_mouse(-20, 0);
  ASSERT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 20);
  ASSERT_EQ(ks_inp_held(DIK_A), 0x80);
  plat_dinput_fake_result(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_STATE, DIERR_GENERIC, 1);
  plat_dinput_fake_result(PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_STATE, DIERR_GENERIC, 1);
  plat_dinput_fake_key(DIK_A, 0);
  poll_mouse(-20, 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);
  EXPECT_EQ(ks_inp_held(DIK_A), 0x80);  // as last read
  EXPECT_EQ(ks_inp_released(DIK_A), 0);
}

TEST_F(InputTest, PressesAndReleasesBetweenPolls) {
  start();
  // Down and up again before the poll: never seen.
  plat_dinput_fake_key(DIK_SPACE, 1);
  plat_dinput_fake_key(DIK_SPACE, 0);
  ks_inp_update();
  EXPECT_EQ(ks_inp_held(DIK_SPACE), 0);
  EXPECT_EQ(ks_inp_released(DIK_SPACE), 0);
  // Held over two polls, then up: one release, on the poll that sees it up.
  std::vector<int> held = {1, 1, 0, 0, 0};
  std::vector<int> releases;
  for (int down : held) {
    plat_dinput_fake_key(DIK_SPACE, down);
    ks_inp_update();
    releases.push_back(ks_inp_released(DIK_SPACE));
  }
  EXPECT_EQ(releases, (std::vector<int>{0, 0, 1, 0, 0}));
  // Codes that are no input.
  for (u16 code : {256, 399, 440, 499, 540, 60000}) {
    ks_inp_set(code, 0x80);
    EXPECT_EQ(ks_inp_held(code), 0) << code;
    EXPECT_EQ(ks_inp_released(code), 0) << code;
  }
}

TEST_F(InputTest, FirstInputDown) {
  struct Case {
    std::vector<int> keys;
    int mouse_dx;
    int stick_button;  // -1: none
    u16 want;
  } cases[] = {
      {{}, 0, -1, 0},
      {{DIK_LSHIFT, DIK_A}, 0, -1, 0x1E},
      {{DIK_LSHIFT}, 0, -1, 42},
      {{DIK_LSHIFT, DIK_Q}, 0, -1, DIK_Q},  // below Left Shift: first anyway
      {{DIK_LSHIFT, DIK_UP}, 0, -1, DIK_UP},
      {{DIK_A}, -20, -1, KS_INP_MOUSE_LEFT},
      {{DIK_A}, 0, 2, 510},
      {{}, 30, 2, KS_INP_MOUSE_RIGHT},
  };
  plat_dinput_fake_joystick_add(2, 4);
  start();
  for (const Case &c : cases) {
    for (int k = 0; k < 256; ++k) plat_dinput_fake_key(k, 0);
    for (int k : c.keys) plat_dinput_fake_key(k, 1);
    for (int b = 0; b < 4; ++b) plat_dinput_fake_joystick_button(0, b, b == c.stick_button);
    poll_mouse(c.mouse_dx, 0);
    EXPECT_EQ(ks_inp_get_any(), c.want) << "case wanting " << c.want;
  }
}

TEST_F(InputTest, ActivationClearsTheBytes) {
  plat_dinput_fake_joystick_add(2, 2);
  start(false);
  EXPECT_EQ(init_result, 1);
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_MOUSE), 0);  // nothing acquired by the start
  ks_inp_activate(1);
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_MOUSE), 1);
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_KEYBOARD), 1);
  EXPECT_EQ(SetCursor(nullptr), nullptr);  // hidden
  ks_inp_update();  // acquires the stick
  plat_dinput_fake_key(DIK_RETURN, 1);
  plat_dinput_fake_joystick_button(0, 0, 1);
  poll_mouse(-50, 0);
  ASSERT_EQ(ks_inp_held(DIK_RETURN), 0x80);
  ASSERT_EQ(ks_inp_held(KS_INP_JOY_BUTTON1), 0x80);

  ks_inp_activate(0);
  EXPECT_EQ(ks_inp_inactive, 1);
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_MOUSE), 0);
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_KEYBOARD), 0);
  EXPECT_EQ(SetCursor(nullptr), LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(ks_inp_held(DIK_RETURN), 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);
  EXPECT_EQ(ks_inp_held(KS_INP_JOY_BUTTON1), 0);
  // Released during the switch: no release is seen afterwards.
  plat_dinput_fake_key(DIK_RETURN, 0);
  ks_inp_activate(1);
  EXPECT_EQ(ks_inp_inactive, 0);
  ks_inp_update();
  EXPECT_EQ(ks_inp_released(DIK_RETURN), 0);

  ks_inp_inactive = 1;
  ks_inp_reacquire();
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_KEYBOARD), 0);
  ks_inp_inactive = 0;
  ks_inp_reacquire();
  EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_KEYBOARD), 1);
}

TEST_F(InputTest, WindowMessages) {
  struct Case {
    UINT message;
    WPARAM wparam;
    int inactive_after;  // -1: unchanged
    bool posts_resume;
  } cases[] = {
      {WM_ACTIVATE, WA_ACTIVE, 0, false},
      {WM_ACTIVATE, WA_INACTIVE, 1, false},
      {WM_ACTIVATE, WA_CLICKACTIVE, 0, false},
      {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 1, false},  // deactivated while minimised
      {WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 1, false},    // activated but still minimised
      {WM_KILLFOCUS, 0, 1, false},
      {KS_INP_RESUME_MESSAGE, 0, 0, false},
      {WM_ENTERMENULOOP, 0, 1, false},
      {WM_SETFOCUS, 0, -1, true},
      {WM_ENTERSIZEMOVE, 0, 1, false},
      {WM_LBUTTONDOWN, 0, -1, true},
      {WM_SYSCOMMAND, SC_RESTORE, 0, false},
      {WM_SYSCOMMAND, SC_MINIMIZE | 2, 1, false},
      {WM_SYSCOMMAND, SC_RESTORE | 1, 0, false},
      {WM_SYSCOMMAND, SC_CLOSE, -1, false},
      {WM_PAINT, 0, -1, false},
  };
  start();
  for (const Case &c : cases) {
    const int before = ks_inp_inactive;
    plat_message_queue_clear();
    EXPECT_EQ(ks_inp_hook(nullptr, c.message, c.wparam, 0), 1);
    SCOPED_TRACE(testing::Message() << "message " << c.message << " wParam " << c.wparam);
    EXPECT_EQ(ks_inp_inactive, c.inactive_after < 0 ? before : c.inactive_after);
    EXPECT_EQ(plat_dinput_fake_acquired(PLAT_DI_FAKE_MOUSE), ks_inp_inactive == 0);
    MSG msg;
    const bool posted = PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(posted, c.posts_resume);
    if (posted) { EXPECT_EQ(msg.message, (UINT)KS_INP_RESUME_MESSAGE); }
  }
  // The cursor follows the activation.
  ks_inp_activate(0);
  SetCursor(nullptr);
  ks_inp_hook(nullptr, WM_SETCURSOR, 0, 0);
  EXPECT_EQ(SetCursor(nullptr), LoadCursorA(nullptr, IDC_ARROW));
  ks_inp_activate(1);
  ks_inp_hook(nullptr, WM_SETCURSOR, 0, 0);
  EXPECT_EQ(SetCursor(nullptr), nullptr);
}

// Lost input comes back through the poll while the module is active; a stick
// is acquired again whenever its poll finds it lost or not acquired.
TEST_F(InputTest, Reacquisition) {
  plat_dinput_fake_joystick_add(2, 2);
  start();
  const int acquires = plat_dinput_fake_calls(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_ACQUIRE);
  plat_dinput_fake_result(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_STATE, DIERR_NOTACQUIRED, 1);
  poll_mouse(-20, 0);
  EXPECT_EQ(plat_dinput_fake_calls(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_ACQUIRE), acquires);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);

  plat_dinput_fake_result(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_STATE, DIERR_INPUTLOST, 1);
  poll_mouse(-20, 0);
  EXPECT_EQ(plat_dinput_fake_calls(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_ACQUIRE), acquires + 1);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 40);  // read again at once: both moves

  // Lost for real: the window is not in front, the acquisition fails and the
  // frame goes without the mouse; in front again, the next poll has it back.
  plat_dinput_fake_foreground(0);
  poll_mouse(-20, 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 0);
  plat_dinput_fake_foreground(1);
  poll_mouse(-20, 0);
  EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), 40);

  // Inactive: no acquisition on a lost input.
  ks_inp_activate(0);
  const int keyboard_acquires = plat_dinput_fake_calls(PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_ACQUIRE);
  plat_dinput_fake_result(PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_STATE, DIERR_INPUTLOST, 1);
  ks_inp_update();
  EXPECT_EQ(plat_dinput_fake_calls(PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_ACQUIRE), keyboard_acquires);
  ks_inp_activate(1);

  // The stick: not acquired, then acquired by that poll and read by the next.
  plat_dinput_fake_joystick_button(0, 1, 1);
  plat_dinput_fake_result(0, PLAT_DI_CALL_POLL, DIERR_NOTACQUIRED, 1);
  const int stick_acquires = plat_dinput_fake_calls(0, PLAT_DI_CALL_ACQUIRE);
  EXPECT_EQ(ks_inp_poll_joy(0), 0);
  EXPECT_EQ(plat_dinput_fake_calls(0, PLAT_DI_CALL_ACQUIRE), stick_acquires + 1);
  EXPECT_EQ(ks_inp_joy[0][9], 0);
  EXPECT_EQ(ks_inp_poll_joy(0), 1);
  EXPECT_EQ(ks_inp_joy[0][9], 0x80);
  // Lost during the read: acquired again; a failing acquisition is reported.
  plat_dinput_fake_result(0, PLAT_DI_CALL_STATE, DIERR_INPUTLOST, 1);
  plat_dinput_fake_result(0, PLAT_DI_CALL_ACQUIRE, DIERR_GENERIC, 1);
  EXPECT_EQ(ks_inp_poll_joy(0), 0);
  EXPECT_EQ(ks_error_module, ks_inp_module);
  EXPECT_EQ(ks_error_code, 14);
  EXPECT_EQ(ks_inp_joy_reacquire(5), 0);
  EXPECT_EQ(ks_error_code, 15);
  EXPECT_EQ(ks_inp_joy_reacquire(-1), 0);
  EXPECT_EQ(ks_inp_poll_joy(16), 0);
  EXPECT_EQ(ks_inp_joy_reacquire(0), 1);
}

TEST_F(InputTest, JoystickAxesButtonsAndDeadZone) {
  plat_dinput_fake_joystick_add(4, 32);
  plat_dinput_fake_joystick_add(2, 4);
  start();
  ASSERT_EQ(ks_inp_joy_count, 2);
  struct Case {
    int axis;  // SDL order: X, Y, Z, Rz
    int raw;
    int byte;  // the byte that gets the value (-1: none)
    u8 value;
  } cases[] = {
      {1, -32768, 0, 128}, {1, 32767, 1, 128}, {0, -32768, 2, 128}, {0, 32767, 3, 128},
      {2, -32768, 4, 128}, {2, 32767, 5, 128}, {3, -32768, 6, 128}, {3, 32767, 7, 128},
      {0, 24576, 3, 64},   // half-way past the dead zone
      {0, 16000, -1, 0},   // inside the dead zone of 5000
      {1, -16384, -1, 0},  {0, 0, -1, 0},
  };
  for (const Case &c : cases) {
    for (int a = 0; a < 4; ++a) plat_dinput_fake_joystick_axis(0, a, a == c.axis ? c.raw : 0);
    ks_inp_update();
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(ks_inp_joy[0][b], b == c.byte ? c.value : 0) << "axis " << c.axis << " raw " << c.raw << " byte " << b;
  }
  for (int a = 0; a < 4; ++a) plat_dinput_fake_joystick_axis(0, a, 0);
  // Buttons 1..32 on bytes 8..39; the held byte is the first stick's that has it.
  plat_dinput_fake_joystick_button(0, 31, 1);
  plat_dinput_fake_joystick_button(1, 0, 1);
  plat_dinput_fake_joystick_axis(1, 0, -32768);
  ks_inp_update();
  EXPECT_EQ(ks_inp_held(539), 0x80);
  EXPECT_EQ(ks_inp_held(KS_INP_JOY_BUTTON1), 0x80);
  EXPECT_EQ(ks_inp_held_joy(0, KS_INP_JOY_BUTTON1), 0);
  EXPECT_EQ(ks_inp_held_joy(1, KS_INP_JOY_BUTTON1), 0x80);
  EXPECT_EQ(ks_inp_held(KS_INP_JOY_LEFT), 128);
  EXPECT_EQ(ks_inp_held_joy(7, KS_INP_JOY_LEFT), 0);
  // Button 1 released on the second stick: released on any stick.
  plat_dinput_fake_joystick_button(1, 0, 0);
  ks_inp_update();
  EXPECT_EQ(ks_inp_released(KS_INP_JOY_BUTTON1), 1);
  EXPECT_EQ(ks_inp_released(539), 0);
  ks_inp_set(KS_INP_JOY_BUTTON1, 0x80);
  EXPECT_EQ(ks_inp_held_joy(0, KS_INP_JOY_BUTTON1), 0x80);
}

TEST_F(InputTest, StickSetUpByAxisCount) {
  const int two = plat_dinput_fake_joystick_add(2, 2);
  const int three = plat_dinput_fake_joystick_add(3, 2);  // X, Y and Z, no Rz
  const int four = plat_dinput_fake_joystick_add(4, 2);
  start();
  EXPECT_EQ(init_result, 1);
  ASSERT_EQ(ks_inp_joy_count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(ks_inp_joy_devices[i], nullptr) << i;
  EXPECT_EQ(plat_dinput_fake_calls(two, PLAT_DI_CALL_RANGE), 2);
  EXPECT_EQ(plat_dinput_fake_calls(two, PLAT_DI_CALL_DEADZONE), 2);
  EXPECT_EQ(plat_dinput_fake_calls(three, PLAT_DI_CALL_RANGE), 4);
  EXPECT_EQ(plat_dinput_fake_calls(three, PLAT_DI_CALL_DEADZONE), 3);  // none tried on the missing Rz
  EXPECT_EQ(plat_dinput_fake_calls(four, PLAT_DI_CALL_DEADZONE), 4);
  // Z of the three-axis stick has its range and dead zone.
  plat_dinput_fake_joystick_axis(three, 2, 16000);
  ks_inp_update();
  EXPECT_EQ(ks_inp_joy[1][5], 0);
  plat_dinput_fake_joystick_axis(three, 2, 32767);
  ks_inp_update();
  EXPECT_EQ(ks_inp_joy[1][5], 128);
}

TEST_F(InputTest, StickSetUpFailures) {
  struct Case {
    PLAT_DI_CALL call;
    HRESULT result;
    int code;
    int count;        // sticks set up (of three; the first fails)
    bool stops;       // the sticks after it are not set up
  } cases[] = {
      {PLAT_DI_CALL_CREATE, DIERR_GENERIC, 4, 2, false},
      {PLAT_DI_CALL_DATA_FORMAT, DIERR_GENERIC, 5, 2, false},
      {PLAT_DI_CALL_COOPERATIVE, DIERR_GENERIC, 6, 2, false},
      {PLAT_DI_CALL_RANGE, DIERR_GENERIC, 7, 0, true},
      {PLAT_DI_CALL_DEADZONE, DIERR_GENERIC, 10, 0, true},
      {PLAT_DI_CALL_QUERY, DIERR_NOINTERFACE, 13, 3, false},  // counted, its slot empty
      {PLAT_DI_CALL_CAPABILITIES, DIERR_GENERIC, -1, 3, false},  // taken as two axes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "failing call " << c.call);
    plat_dinput_fake_enable(1);
    for (int i = 0; i < 3; ++i) plat_dinput_fake_joystick_add(4, 2);
    plat_dinput_fake_result(0, c.call, c.result, 1);
    ks_error_code = -1;
    start();
    EXPECT_EQ(ks_inp_joy_count, c.count);
    if (c.code >= 0) { EXPECT_EQ(ks_error_code, c.code); }
    EXPECT_EQ(plat_dinput_fake_calls(1, PLAT_DI_CALL_CREATE), c.stops ? 0 : 1);
    if (c.call == PLAT_DI_CALL_QUERY) { EXPECT_EQ(ks_inp_joy_devices[0], nullptr); }
    if (c.call == PLAT_DI_CALL_CAPABILITIES) { EXPECT_EQ(plat_dinput_fake_calls(0, PLAT_DI_CALL_RANGE), 2); }
    ks_inp_update();  // an empty slot is skipped
    ks_inp_deinit();
    EXPECT_EQ(plat_dinput_live_objects(), live_before);
  }
  // The Y and Z steps name their axes; a real refusal on Rz ends the set-up too.
  struct AxisCase {
    PLAT_DI_CALL call;
    int good_calls;
    int code;
  } axis_cases[] = {
      {PLAT_DI_CALL_RANGE, 1, 8}, {PLAT_DI_CALL_RANGE, 2, 9}, {PLAT_DI_CALL_RANGE, 3, 9},
      {PLAT_DI_CALL_DEADZONE, 1, 11}, {PLAT_DI_CALL_DEADZONE, 3, 12},
  };
  for (const AxisCase &c : axis_cases) {
    plat_dinput_fake_enable(1);
    plat_dinput_fake_joystick_add(4, 2);
    plat_dinput_fake_joystick_add(4, 2);
    plat_dinput_fake_result(0, c.call, DI_OK, c.good_calls);
    plat_dinput_fake_result(0, c.call, DIERR_GENERIC, 1);
    start();
    EXPECT_EQ(ks_inp_joy_count, 0) << c.code;
    EXPECT_EQ(ks_error_code, c.code);
    EXPECT_EQ(plat_dinput_fake_calls(1, PLAT_DI_CALL_CREATE), 0);
    ks_inp_deinit();
  }
}

TEST_F(InputTest, SixteenSticksAtMost) {
  struct Case {
    int sticks;
    int boxes;
  } cases[] = {{15, 0}, {16, 0}, {17, 1}, {20, 1}};
  for (const Case &c : cases) {
    plat_dinput_fake_enable(1);
    ks_test_boxes_clear();
    for (int i = 0; i < c.sticks; ++i) plat_dinput_fake_joystick_add(2, 2);
    start();
    EXPECT_EQ(ks_inp_joy_count, c.sticks < 16 ? c.sticks : 16) << c.sticks;
    ASSERT_EQ((int)ks_test_boxes().size(), c.boxes) << c.sticks;
    if (c.boxes) {
      EXPECT_EQ(ks_test_boxes()[0].text,
                "More than 16 joysticks connected to this computer!?!? You must be kidding!");
      EXPECT_EQ(ks_test_boxes()[0].caption, "ks_inp_init_joy ()");
    }
    EXPECT_EQ(plat_dinput_fake_calls(16, PLAT_DI_CALL_CREATE), 0);
    ks_inp_update();
    ks_inp_deinit();
    EXPECT_EQ(plat_dinput_live_objects(), live_before);
  }
}

// One device's failure leaves the others working; the start still says so.
TEST_F(InputTest, DeviceSetUpFailures) {
  struct Case {
    int device;
    PLAT_DI_CALL call;
    int code;
  } cases[] = {
      {PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_CREATE, 3},       {PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_DATA_FORMAT, 16},
      {PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_COOPERATIVE, 17}, {PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_CREATE, 1},
      {PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_DATA_FORMAT, 18},
      {PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_COOPERATIVE, 19},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " call " << c.call);
    plat_dinput_fake_enable(1);
    plat_dinput_fake_joystick_add(2, 2);
    plat_dinput_fake_result(c.device, c.call, DIERR_GENERIC, 1);
    start();
    EXPECT_EQ(init_result, 0);
    EXPECT_EQ(ks_error_module, ks_inp_module);
    EXPECT_EQ(ks_error_code, c.code);
    const bool mouse_failed = c.device == PLAT_DI_FAKE_MOUSE;
    // A device that was made is kept, however far its set-up got.
    EXPECT_EQ(ks_inp_mouse_device != nullptr, !(mouse_failed && c.call == PLAT_DI_CALL_CREATE));
    EXPECT_EQ(ks_inp_keyboard_device != nullptr, !(!mouse_failed && c.call == PLAT_DI_CALL_CREATE));
    EXPECT_EQ(ks_inp_joy_count, 1);
    plat_dinput_fake_key(DIK_W, 1);
    plat_dinput_fake_joystick_button(0, 0, 1);
    poll_mouse(-30, 0);
    // Without its data format a device cannot be read; one whose cooperative
    // level was refused keeps the default level and still reads.
    const bool unreadable = c.call != PLAT_DI_CALL_COOPERATIVE;
    EXPECT_EQ(ks_inp_held(DIK_W), !mouse_failed && unreadable ? 0 : 0x80);
    EXPECT_EQ(ks_inp_held(KS_INP_MOUSE_LEFT), mouse_failed && unreadable ? 0 : 30);
    EXPECT_EQ(ks_inp_held(KS_INP_JOY_BUTTON1), 0x80);
    ks_inp_deinit();
    EXPECT_EQ(plat_dinput_live_objects(), live_before);
  }
  // No DirectInput at all: every query still answers.
  plat_dinput_fake_enable(1);
  plat_dinput_fake_result(PLAT_DI_FAKE_SYSTEM, PLAT_DI_CALL_CREATE, DIERR_GENERIC, 1);
  start();
  EXPECT_EQ(init_result, 0);
  EXPECT_EQ(ks_error_code, 0);
  EXPECT_EQ(ks_inp_dinput, nullptr);
  ks_inp_update();
  EXPECT_EQ(ks_inp_get_any(), 0);
  ks_inp_hook(nullptr, WM_ACTIVATE, WA_ACTIVE, 0);
  ks_inp_deinit();
  ks_inp_deinit();
  EXPECT_EQ(ks_inp_init(nullptr), 0);
}

// Stopping with empty places anywhere: no mouse, no keyboard, a stick slot
// that stayed empty.
TEST_F(InputTest, DeinitWithEmptyDevices) {
  plat_dinput_fake_joystick_add(2, 2);
  plat_dinput_fake_joystick_add(2, 2);
  plat_dinput_fake_result(PLAT_DI_FAKE_MOUSE, PLAT_DI_CALL_CREATE, DIERR_GENERIC, 1);
  plat_dinput_fake_result(PLAT_DI_FAKE_KEYBOARD, PLAT_DI_CALL_CREATE, DIERR_GENERIC, 1);
  plat_dinput_fake_result(0, PLAT_DI_CALL_QUERY, DIERR_NOINTERFACE, 1);
  start();
  ASSERT_EQ(ks_inp_mouse_device, nullptr);
  ASSERT_EQ(ks_inp_keyboard_device, nullptr);
  ASSERT_EQ(ks_inp_joy_count, 2);
  ASSERT_EQ(ks_inp_joy_devices[0], nullptr);
  ASSERT_NE(ks_inp_joy_devices[1], nullptr);
  ks_inp_activate(1);
  ks_inp_activate(0);
  ks_inp_deinit();
  EXPECT_EQ(ks_inp_joy_devices[1], nullptr);
  EXPECT_EQ(ks_inp_dinput, nullptr);
  EXPECT_EQ(plat_dinput_live_objects(), live_before);
}

TEST_F(InputTest, ScanCodesToCharacters) {
  struct Case {
    u16 code;
    u8 flags;
    u8 want;
  } cases[] = {
      {0x1C, 0, 0x13}, {0x1E, 1, 'A'}, {0x1E, 0, 'a'}, {0x3B, 0, 0},   {0x0B, 0, '0'},  {0x0B, 1, ')'},
      {0x02, 1, '!'},  {0x0A, 1, '('}, {0x29, 1, '~'}, {0x28, 1, '"'}, {0x2B, 0, '\\'}, {0x2B, 1, '|'},
      {0x39, 1, ' '},  {0x01, 1, 1},   {0x0E, 0, 8},   {0x0F, 3, 9},   {0x37, 1, '*'},  {0x2C, 0, 'z'},
      {0x32, 1, 'M'},  {0, 0, 0},      {256, 0, 0},    {0xC8, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ks_inp_scan_to_char(c.code, c.flags), c.want) << "code " << c.code << " flags " << (int)c.flags;
}

TEST_F(InputTest, PasteShortcutAndClipboard) {
  start();
  plat_clipboard_reset();
  plat_clipboard_text_set("abc");
  char text[8] = "xy";
  EXPECT_EQ(ks_inp_paste(nullptr, 8), 0);
  EXPECT_EQ(ks_inp_paste(text, sizeof(text)), 2);  // nothing pending
  EXPECT_STREQ(text, "xy");

  struct Step {
    std::vector<int> keys;
    int state;
  } steps[] = {
      {{DIK_V}, 0},
      {{DIK_LCONTROL, DIK_V}, 1},
      {{}, 1},  // pending until pasted
  };
  for (const Step &s : steps) {
    for (int k : {DIK_V, DIK_LCONTROL, DIK_RCONTROL, DIK_LWIN, DIK_RWIN}) plat_dinput_fake_key(k, 0);
    for (int k : s.keys) plat_dinput_fake_key(k, 1);
    ks_inp_update();
    EXPECT_EQ(ks_inp_paste_state, s.state);
  }
  EXPECT_EQ(ks_inp_paste_pending(), 1);
  // Only what fits with the terminator.
  char small[5] = "xy";
  EXPECT_EQ(ks_inp_paste(small, sizeof(small)), 4);
  EXPECT_STREQ(small, "xyab");
  EXPECT_EQ(ks_inp_paste_state, 2);
  EXPECT_EQ(ks_inp_paste_pending(), 1);
  // Held on: not pending again. Let go: idle.
  plat_dinput_fake_key(DIK_RWIN, 1);
  plat_dinput_fake_key(DIK_V, 1);
  ks_inp_update();
  EXPECT_EQ(ks_inp_paste_state, 2);
  plat_dinput_fake_key(DIK_RWIN, 0);
  ks_inp_update();
  EXPECT_EQ(ks_inp_paste_state, 2);  // V still down
  plat_dinput_fake_key(DIK_V, 0);
  ks_inp_update();
  EXPECT_EQ(ks_inp_paste_state, 0);
  EXPECT_EQ(ks_inp_paste_pending(), 0);

  // A full buffer, or one with no terminator, gets nothing.
  plat_dinput_fake_key(DIK_RCONTROL, 1);
  plat_dinput_fake_key(DIK_V, 1);
  ks_inp_update();
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(ks_inp_paste(full, sizeof(full)), 4);
  EXPECT_EQ(std::string(full, 4), "wxyz");
  EXPECT_EQ(ks_inp_paste_state, 2);
  plat_clipboard_reset();
}

TEST_F(InputTest, CalibrationCheck) {
  plat_dinput_fake_joystick_add(2, 2);
  plat_dinput_fake_joystick_add(2, 2);
  start();
  EXPECT_EQ(ks_inp_check_calibration(), 1);
  EXPECT_TRUE(ks_test_boxes().empty());
  // The second stick leans to one side all the time.
  plat_dinput_fake_joystick_axis(1, 0, 30000);
  const int live = plat_dinput_live_objects();
  EXPECT_EQ(ks_inp_check_calibration(), 0);
  ASSERT_EQ(ks_test_boxes().size(), 1u);
  EXPECT_EQ(ks_test_boxes()[0].caption, "Warning!");
  EXPECT_EQ(ks_test_boxes()[0].text,
            "Warning!  Your joystick appears to be uncalibrated!\nYou should either calibrate it or disable it."
            "\n\nUntil your joystick is successfully calibrated, you will not be able to use the joystick with "
            "this program.");
  EXPECT_NE(ks_inp_joy_devices[0], nullptr);
  EXPECT_EQ(ks_inp_joy_devices[1], nullptr);
  EXPECT_EQ(plat_dinput_live_objects(), live - 1);  // the dropped stick is released
  EXPECT_EQ(ks_inp_check_calibration(), 1);
}

TEST_F(InputTest, SwappedButtonsAreQueriedAndKept) {
  struct Case {
    BOOL setting;
  } cases[] = {{FALSE}, {TRUE}};
  for (const Case &c : cases) {
    SwapMouseButton(c.setting);
    start();
    EXPECT_EQ(ks_inp_mouse_swapped(), c.setting);
    // The setting is as it was before the query.
    EXPECT_EQ(SwapMouseButton(c.setting), c.setting);
    ks_inp_deinit();
  }
}

// The module's texts, and a failure shown with them once the report switch is on.
TEST_F(InputTest, MessagesAndTheReportSwitch) {
  static const char *const want[] = {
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
  start();
  ASSERT_GE(ks_inp_module, 0);
  EXPECT_EQ(ks_error_module_name(ks_inp_module), std::string("Input"));
  const char *const *texts = ks_error_module_messages(ks_inp_module);
  ASSERT_NE(texts, nullptr);
  for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i) EXPECT_STREQ(texts[i], want[i]) << i;
  // Silent by default; shown with the switch.
  EXPECT_EQ(ks_inp_joy_reacquire(3), 0);
  EXPECT_TRUE(ks_test_boxes().empty());
  config.report = 1;
  EXPECT_EQ(ks_inp_joy_reacquire(3), 0);
  ASSERT_FALSE(ks_test_boxes().empty());  // the report, then the error module's call-stack box
  EXPECT_EQ(ks_test_boxes()[0].caption, "Alert");
  EXPECT_NE(ks_test_boxes()[0].text.find("Input"), std::string::npos);
  EXPECT_NE(ks_test_boxes()[0].text.find("Don't have a current joystick device"), std::string::npos);
}
