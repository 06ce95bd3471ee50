// The input module on the real devices under an X display: keys, mouse moves,
// the wheel and buttons sent with xdotool arrive as state bytes and as the
// player's action bytes. Each test runs on an X server of its own, so no other
// test program takes its keys. Skipped without Xvfb or without xdotool.
#include <SDL.h>
#include <unistd.h>

#include <string>

#include "ks_dsp.h"
#include "ks_play.h"
#include "support_input.h"
#include "support_xserver.h"
#include "win_window.h"

namespace {

struct LiveDevices : ::testing::Test {
  KS_INP_CONFIG config = {0, 0};
  KS_PLAY_CONFIG play_config = {0};
  KS_PLAYER player;
  HWND hwnd = nullptr;
  std::string title;
  std::string x_window;
  bool started = false;

  void SetUp() override {
    int status = -1;
    ks_test_run("command -v xdotool", &status);
    if (status != 0) GTEST_SKIP() << "no xdotool";
    // The server lives as long as the program: the window module keeps its
    // display connection to the end.
    static KsTestXServer server;
    if (server.display.empty() && !server.start("640x480x24")) GTEST_SKIP() << "no X server of the test's own";
    setenv("DISPLAY", server.display.c_str(), 1);
    ASSERT_TRUE(ks_test_engine_start());
    started = true;
    plat_dinput_fake_enable(0);
    plat_window_reset();
    plat_window_video_enable(1);
    if (!plat_window_video_on()) GTEST_SKIP() << "SDL video does not start";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Input Live Test";
    ASSERT_NE(RegisterClassA(&wc), 0);
    title = "Input live test " + std::to_string(getpid());
    hwnd = CreateWindowExA(0, "Input Live Test", title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    if (!plat_window_sdl(hwnd)) GTEST_SKIP() << "no SDL window";
    pump(20);
    std::string found = ks_test_run("xdotool search --sync --name " + ks_test_quote("^" + title + "$"), &status);
    ASSERT_EQ(status, 0) << "the window is not found";
    x_window = found.substr(0, found.find('\n'));
    xdotool("windowfocus --sync " + x_window);
    pump(10);
    ASSERT_EQ(GetForegroundWindow(), hwnd);
    ks_dsp_hwnd = hwnd;
    SwapMouseButton(FALSE);
    ASSERT_EQ(ks_inp_init(&config), 1);
    ASSERT_NE(ks_inp_mouse_device, nullptr);
    ASSERT_NE(ks_inp_keyboard_device, nullptr);
    ks_inp_activate(1);
    ASSERT_EQ(ks_play_init(&play_config), 1);
    ASSERT_EQ(ks_play_register(&player), 1);
  }

  void TearDown() override {
    if (started) {
      ks_test_run("xdotool keyup a Up b Control_R 2>/dev/null; xdotool mouseup 1 2>/dev/null");
      ks_play_deinit();
      ks_inp_deinit();
      ks_dsp_hwnd = nullptr;
      plat_window_reset();
      ks_test_engine_stop();
    }
  }

  // The message loop for a while, as the program runs it between frames.
  void pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      SDL_Delay(10);
    }
  }

  void frame() {
    pump(1);
    ks_inp_update();
    ks_play_update();
  }

  void xdotool(const std::string &args) {
    int status = -1;
    ks_test_run("xdotool " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << args;
  }

  // Keys go to the window with the X focus, which the window takes before each.
  void keys(const std::string &args) { xdotool("windowfocus --sync " + x_window + " " + args); }

  // Frames until the condition holds, at most a thousand.
  template <typename F>
  bool frames_until(F condition) {
    // Up to 10 s: the X server answers late while many test programs run.
    for (int i = 0; i < 1000; ++i) {
      frame();
      if (condition()) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(LiveDevices, KeysArriveAsStateAndActionBytes) {
  keys("keydown a");
  ASSERT_TRUE(frames_until([] { return ks_inp_held(DIK_A) == 0x80; }));
  keys("keydown Up");
  ASSERT_TRUE(frames_until([&] { return player.action[0] == 0x80; }));
  EXPECT_EQ(ks_inp_held(DIK_UP), 0x80);
  EXPECT_EQ(ks_inp_held(DIK_A), 0x80);
  EXPECT_EQ(ks_inp_get_any(), DIK_A);
  keys("keyup a");
  int releases = 0;
  ASSERT_TRUE(frames_until([&] {
    releases += ks_inp_released(DIK_A);
    return ks_inp_held(DIK_A) == 0;
  }));
  for (int i = 0; i < 5; ++i) {
    frame();
    releases += ks_inp_released(DIK_A);
  }
  EXPECT_EQ(releases, 1);
  keys("keyup Up");
  ASSERT_TRUE(frames_until([&] { return player.action[0] == 0; }));

  // Down and up between two polls: the poll reads the state, which is up.
  keys("key b");
  SDL_Delay(100);
  int seen = 0;
  for (int i = 0; i < 10; ++i) {
    frame();
    seen += ks_inp_held(DIK_B) != 0;
    seen += ks_inp_released(DIK_B);
  }
  EXPECT_EQ(seen, 0);

  // A key with the extended code.
  keys("keydown Control_R");
  EXPECT_TRUE(frames_until([] { return ks_inp_held(DIK_RCONTROL) == 0x80; }));
  keys("keyup Control_R");
  EXPECT_TRUE(frames_until([] { return ks_inp_held(DIK_RCONTROL) == 0; }));
}

TEST_F(LiveDevices, MouseMovesButtonsAndWheel) {
  frame();
  // 40 to the left: the moves read over the next frames add up to it, and the
  // left byte and the player's action 2 show them.
  xdotool("mousemove_relative -- -40 0");
  int total_x = 0, most_left = 0, most_action = 0;
  frames_until([&] {
    i32 m[4];
    ks_inp_mouse_get(m);
    total_x += m[0];
    if (ks_inp_held(KS_INP_MOUSE_LEFT) > most_left) most_left = ks_inp_held(KS_INP_MOUSE_LEFT);
    if (player.action[2] > most_action) most_action = player.action[2];
    return total_x <= -40;
  });
  EXPECT_EQ(total_x, -40);
  EXPECT_GE(most_left, 9);
  EXPECT_EQ(most_action, most_left);
  // Small moves stay under the threshold.
  frame();
  xdotool("mousemove_relative -- 0 5");
  int total_y = 0, any_down = 0;
  frames_until([&] {
    i32 m[4];
    ks_inp_mouse_get(m);
    total_y += m[1];
    any_down |= ks_inp_held(KS_INP_MOUSE_DOWN);
    return total_y >= 5;
  });
  EXPECT_EQ(total_y, 5);
  EXPECT_EQ(any_down, 0);

  xdotool("mousedown 1");
  ASSERT_TRUE(frames_until([&] { return ks_inp_held(KS_INP_MOUSE_BUTTON0) == 0x80; }));
  EXPECT_EQ(player.action[6], 0x80);
  xdotool("mouseup 1");
  ASSERT_TRUE(frames_until([&] { return ks_inp_held(KS_INP_MOUSE_BUTTON0) == 0; }));
  EXPECT_EQ(ks_inp_released(KS_INP_MOUSE_BUTTON0), 1);

  // One notch away from the user is +120.
  xdotool("click 4");
  int total_z = 0;
  frames_until([&] {
    i32 m[4];
    ks_inp_mouse_get(m);
    total_z += m[2];
    return total_z != 0;
  });
  for (int i = 0; i < 5; ++i) {
    frame();
    i32 m[4];
    ks_inp_mouse_get(m);
    total_z += m[2];
  }
  EXPECT_EQ(total_z, 120);
}

// Deactivated, the devices read nothing; active again, they read once more.
TEST_F(LiveDevices, ActivationReleasesTheDevices) {
  keys("keydown a");
  ASSERT_TRUE(frames_until([] { return ks_inp_held(DIK_A) == 0x80; }));
  ks_inp_hook(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(ks_inp_held(DIK_A), 0);
  EXPECT_EQ(ks_inp_released(DIK_A), 0);
  ks_inp_hook(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
  EXPECT_TRUE(frames_until([] { return ks_inp_held(DIK_A) == 0x80; }));
  keys("keyup a");
  EXPECT_TRUE(frames_until([] { return ks_inp_held(DIK_A) == 0; }));
}
