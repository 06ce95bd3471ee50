// Test support for the window layer: a window procedure that logs what it
// receives, and a fixture that starts each test from no windows at all.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_message.h"
#include "win_window.h"

struct LoggedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

inline std::vector<LoggedMessage> &message_log() {
  static std::vector<LoggedMessage> log;
  return log;
}

// Messages the tests do not look at, kept out of the log so that orders stay readable.
inline bool message_logged(UINT m) { return m != WM_NCACTIVATE && m != WM_CREATE && m != WM_NCDESTROY; }

// Logs the message, then does what the system does by default.
inline LRESULT CALLBACK logging_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message_logged(message)) message_log().push_back(LoggedMessage{hwnd, message, wparam, lparam});
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// As the program's own procedure: WM_DESTROY ends the message loop.
inline LRESULT CALLBACK quitting_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return logging_proc(hwnd, message, wparam, lparam);
}

inline std::vector<UINT> logged_ids(HWND only = nullptr) {
  std::vector<UINT> ids;
  for (const LoggedMessage &m : message_log())
    if (!only || m.hwnd == only) ids.push_back(m.message);
  return ids;
}

inline const LoggedMessage *logged_first(UINT message, HWND only = nullptr) {
  for (const LoggedMessage &m : message_log())
    if (m.message == message && (!only || m.hwnd == only)) return &m;
  return nullptr;
}

inline int logged_count(UINT message, HWND only = nullptr) {
  int n = 0;
  for (const LoggedMessage &m : message_log())
    if (m.message == message && (!only || m.hwnd == only)) ++n;
  return n;
}

// The main window's style as the display makes it.
const DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;

class WindowModel : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_window_video_enable(0);
    plat_window_reset();
    plat_screen_size_set(1024, 768);
    plat_input_script_clear();
    message_log().clear();
    WNDCLASSA wc = {};
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
    wc.lpfnWndProc = logging_proc;
    wc.lpszClassName = "Test Main";
    ASSERT_NE(RegisterClassA(&wc), 0);
    wc.lpfnWndProc = quitting_proc;
    wc.lpszClassName = "Test Quitting";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    plat_window_reset();
    plat_window_video_enable(1);
  }
  // A hidden main-style window whose client area is `cw` x `ch` at (x, y).
  HWND make(const char *cls = "Test Main", int x = 100, int y = 50, int cw = 800, int ch = 600,
            DWORD style = kMainStyle, HWND owner = nullptr) {
    RECT r = {0, 0, cw, ch};
    AdjustWindowRect(&r, style, FALSE);
    HWND h = CreateWindowExA(0, cls, "Test", style, x, y, r.right - r.left, r.bottom - r.top, owner, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Takes and dispatches every queued message; returns how many.
  int drain(HWND filter = nullptr) {
    MSG msg;
    int n = 0;
    while (n < 1000 && PeekMessageA(&msg, filter, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return n;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      ++n;
    }
    return n;
  }
};
