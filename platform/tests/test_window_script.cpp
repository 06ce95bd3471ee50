// The input script named by the environment: loaded by the first look at the
// queue, played to the window that has the focus.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support_window.h"

namespace {

std::string script_path() {
  return (std::filesystem::temp_directory_path() / ("ks_plat_env_script_" + std::to_string(getpid()) + ".txt"))
      .string();
}

// Set before any test looks at the queue, as the test command sets it before
// the program starts.
struct ScriptFromEnvironment {
  ScriptFromEnvironment() {
    std::ofstream(script_path(), std::ios::binary) << "# typed at once\n0 press Q\n0 down MENU\n0 press F4\n";
    setenv("KS_PLAT_INPUT_SCRIPT", script_path().c_str(), 1);
  }
  ~ScriptFromEnvironment() { std::filesystem::remove(script_path()); }
} script_from_environment;

TEST(ScriptFromEnvironment, TheFirstLookAtTheQueuePlaysItToTheFocusedWindow) {
  plat_window_video_enable(0);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = quitting_proc;
  wc.lpszClassName = "Scripted";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, "Scripted", "x", kMainStyle, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOW);
  message_log().clear();
  MSG msg;
  int quit = -1;
  for (int i = 0; i < 100 && quit < 0; ++i) {
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) {
      quit = (int)msg.wParam;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(plat_input_script_pending(), 0);
  const LoggedMessage *q = logged_first(WM_CHAR);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->wparam, (WPARAM)'q');
  EXPECT_EQ(quit, 0) << "Alt+F4 from the script closed the window";
  EXPECT_FALSE(IsWindow(h));
  plat_window_reset();
  plat_window_video_enable(1);
}

}  // namespace
