// What the tests of the window geometry and of the window procedure share: the
// foundation started in a private folder, the game's records kept by the
// display, a main window of the game's class (its procedure chains to the
// display's), a mode list, a virtual screen at the design size, the fake 3D
// back end, and readers of what was posted.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ks_dsp.h"
#include "ks_dsp_internal.h"
#include "ks_mem.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_menu.h"
#include "win_message.h"
#include "win_window.h"

#define KS_TEST_WINDOWED_STYLE (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX)

// Mode list indices of the fixture.
enum { MODE_320 = 0, MODE_640 = 1, MODE_800 = 2, MODE_1024 = 3, MODE_DESKTOP = 4 };

class DisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_w_ = GetSystemMetrics(SM_CXSCREEN);
    screen_h_ = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_TRUE(workspace_.enter("dsp_window", false));
    plat_screen_size_set(1600, 1200);

    KsTestGame &g = ks_test_game();
    ks_dsp_params = &g.params;
    ks_dsp_video_options = &g.options;
    ks_dsp_resolutions = g.params.resolutions;
    ks_dsp_current_mode = &g.current_mode;
    ks_dsp_game_screen = &g.screen;

    modes_ = {mode(320, 240, 16), mode(640, 480, 16), mode(800, 600, 16), mode(1024, 768, 16),
              mode(1600, 1200, 32)};
    modes_use();
    ks_dsp_mode_desktop = MODE_DESKTOP;
    ks_dsp_mode_windowed = MODE_DESKTOP;
    ks_dsp_mode_fullscreen = MODE_800;
    ks_dsp_mode_current = MODE_DESKTOP;

    ks_dsp_virtual_bpp = 16;
    ks_dsp_virtual_bytes = 2;
    ks_dsp_virtual_screen = {};
    ks_dsp_virtual_screen.w = 800;
    ks_dsp_virtual_screen.h = 600;
    ks_dsp_virtual_screen.bpp = 16;
    ks_dsp_virtual_screen.pixels = (u8 *)ks_mem_calloc(800 * 600, 2);
    ASSERT_NE(ks_dsp_virtual_screen.pixels, nullptr);

    ks_test_fake_3d_install();
    ks_dsp_3d_on = 1;
    ks_dsp_3d_exclusive = 0;
    ks_dsp_started = 1;
    ks_dsp_mode_applied = 1;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = ks_test_game_window_proc;
    wc.lpszClassName = g.params.class_name;
    ASSERT_NE(RegisterClassA(&wc), 0);
    RECT r = {0, 0, 800, 600};
    AdjustWindowRectEx(&r, KS_TEST_WINDOWED_STYLE, FALSE, 0);
    ks_dsp_hwnd = CreateWindowExA(0, g.params.class_name, g.params.title, KS_TEST_WINDOWED_STYLE, 100, 100,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ks_dsp_hwnd, nullptr);
    GetWindowRect(ks_dsp_hwnd, &ks_dsp_window_rect);
    GetClientRect(ks_dsp_hwnd, &ks_dsp_client_rect);
    plat_message_queue_clear();
  }

  void TearDown() override {
    plat_message_queue_clear();
    if (ks_dsp_virtual_screen.pixels) ks_mem_free(ks_dsp_virtual_screen.pixels);
    ks_dsp_virtual_screen = {};
    ks_dsp_mode_list = nullptr;
    EXPECT_EQ(workspace_.leave(), 1) << "nothing left allocated";
    plat_screen_size_set(screen_w_, screen_h_);
  }

  static KS_VIDEO_MODE mode(u32 w, u32 h, i16 bpp) {
    KS_VIDEO_MODE m = {};
    m.width = w;
    m.height = h;
    m.bpp = bpp;
    m.refresh = 60;
    return m;
  }
  // Hands `modes_` to the display as its mode list.
  void modes_use() {
    ks_dsp_mode_list = modes_.data();
    ks_dsp_mode_count = (i16)modes_.size();
    ks_dsp_mode_capacity = (i32)modes_.size();
  }

  KsTestGame &game() { return ks_test_game(); }
  KsFake3d &fake() { return ks_test_fake_3d(); }
  HWND hwnd() { return ks_dsp_hwnd; }

  // Full screen in the mode at `index`, the window already without its frame.
  void fullscreen_in(int index) {
    ks_dsp_fullscreen = 1;
    ks_dsp_mode_current = (i16)index;
    ks_dsp_mode_fullscreen = (i16)index;
  }

  // The messages waiting in the queue, taken out. WM_PAINT is made while
  // the window's area is invalid, not posted: the area is validated instead.
  std::vector<MSG> posted() {
    std::vector<MSG> out;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_PAINT)
        ValidateRect(msg.hwnd, nullptr);
      else
        out.push_back(msg);
    }
    return out;
  }
  // The message ids of posted().
  std::vector<UINT> posted_ids() {
    std::vector<UINT> ids;
    for (const MSG &m : posted()) ids.push_back(m.message);
    return ids;
  }
  // Dispatches what waits in the queue (and what that posts), at most `limit` messages.
  int pump(int limit = 50) {
    int n = 0;
    MSG msg;
    while (n < limit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
      n++;
    }
    return n;
  }

  LRESULT send(UINT message, WPARAM wparam, LPARAM lparam = 0) {
    return SendMessageA(ks_dsp_hwnd, message, wparam, lparam);
  }

  RECT client() {
    RECT r;
    GetClientRect(ks_dsp_hwnd, &r);
    return r;
  }
  RECT outer() {
    RECT r;
    GetWindowRect(ks_dsp_hwnd, &r);
    return r;
  }
  DWORD style() { return (DWORD)GetWindowLongA(ks_dsp_hwnd, GWL_STYLE); }

  std::vector<KS_VIDEO_MODE> modes_;
  KsTestWorkspace workspace_;
  const std::string &folder_ = workspace_.folder;

 private:
  int screen_w_ = 1024;
  int screen_h_ = 768;
};
