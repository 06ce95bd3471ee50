// Two starts of the display in two real processes: the second finds the
// first one's window, raises it (or restores it when minimised) and ends;
// with "-STOP" it also closes the first and waits for its window to go.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../../platform/tests/support_process.h"
#include "start_fixture.h"
#include "win_instance.h"
#include "win_sync.h"

namespace {

// The same test program plays both parts, and this environment variable tells it which:
// SecondStartRaisesOrStopsTheFirst launches a child process with the variable set, and the child
// runs FirstStart. The child reports window messages as lines of text and takes orders back, while
// the parent waits for "ready", makes its own start and compares the reports. Both find each other
// through the folder in KS_PLAT_INSTANCE_DIR, which the parent creates and the child inherits.
const char *kRole = "KS_TEST_DISPLAY_FIRST";

// It stays null until the start is complete, so first_proc reports nothing of the messages that
// arrive while the window is being created.
HWND g_first_window;

// The first instance's window procedure: reports what a second start does to it.
LRESULT CALLBACK first_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  char line[64];
  if (hwnd == g_first_window) {
    switch (message) {
      case WM_ACTIVATE:
        // The low word of wparam holds the activation state and the high word tells whether the
        // window is minimised, so only the low word is compared.
        if ((wparam & 0xFFFF) != WA_INACTIVE) plat_test_report("activate");
        break;
      case WM_SYSCOMMAND:
        // The command is written in hexadecimal: SC_RESTORE is 0xF120 and arrives at the parent as
        // "sys f120".
        std::snprintf(line, sizeof line, "sys %x", static_cast<unsigned>(wparam));
        plat_test_report(line);
        break;
      case WM_CLOSE:
        // The message still goes on to DefWindowProcA, which destroys the window. That is why
        // "destroyed" follows "close" in the reports.
        plat_test_report("close");
        break;
      case WM_DESTROY:
        plat_test_report("destroyed");
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class InstanceProcess : public DisplayStart {
 protected:
  void SetUp() override {
    // Only the parent makes a folder. A child that made its own would not be visible to the second
    // start.
    if (!std::getenv(kRole)) {
      instance_folder_ = folder_for_instances();
      setenv("KS_PLAT_INSTANCE_DIR", instance_folder_.c_str(), 1);
    }
    plat_instance_reset();
    DisplayStart::SetUp();
  }
  void TearDown() override {
    if (ks_dsp_mutex) CloseHandle(ks_dsp_mutex);
    ks_dsp_mutex = nullptr;
    DisplayStart::TearDown();
    plat_instance_reset();
    // The name is empty in the child, which must leave the folder alone because the parent still
    // uses it.
    if (!instance_folder_.empty()) {
      setenv("KS_PLAT_INSTANCE_DIR", "off", 1);
      std::filesystem::remove_all(instance_folder_);
    }
  }
  static std::string folder_for_instances() {
    std::string path = ks_test_temp_dir("dsp_instances");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  std::string instance_folder_;
};

// The first instance: a full start, its window shown as the splash leaves it
// and then put behind another window, so that a raise shows.
TEST_F(InstanceProcess, FirstStart) {
  const char *role = std::getenv(kRole);
  if (!role) GTEST_SKIP() << "the first instance of the two-process tests";
  ks_test_modes_default();
  KS_DSP_PARAMS &p = game().params;
  // The procedure has to be in place before ks_dsp_init, which creates the window with it.
  p.wndproc = first_proc;
  ASSERT_EQ(ks_dsp_init(&p), 1);
  g_first_window = ks_dsp_hwnd;
  ShowWindow(ks_dsp_hwnd, SW_SHOW);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Other Program";
  RegisterClassA(&wc);
  CreateWindowExA(0, "Other Program", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                  nullptr, nullptr);
  // Minimising comes last, after the other window has taken the front.
  if (std::string(role) == "minimized") ShowWindow(ks_dsp_hwnd, SW_MINIMIZE);
  char line[64];
  // This line goes out only when the windows stand as the case needs them, so the parent cannot
  // start too early. The handle's value lets it check later that it found this very window.
  std::snprintf(line, sizeof line, "ready %llx", static_cast<unsigned long long>(uintptr_t(ks_dsp_hwnd)));
  plat_test_report(line);
  for (int rounds = 0; rounds < 3000; ++rounds) {  // 30 s at most
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // Each round empties the message queue and then waits up to 10 ms for an order, so 3000 rounds
    // make the 30 seconds. The "eof" answer ends the loop when the parent is gone.
    const std::string order = plat_test_order(10);
    if (order == "exit" || order == "eof") break;
  }
  ks_dsp_deinit();
}

TEST_F(InstanceProcess, SecondStartRaisesOrStopsTheFirst) {
  if (std::getenv(kRole)) GTEST_SKIP();
  // With "-STOP" the first window is still raised before it is closed, so the third case expects
  // "activate" as well.
  struct Case {
    const char *role;
    const char *cmdline;
    const char *raised;  // what the first instance's window gets
    bool stop;
  } cases[] = {
      {"shown", "game.exe", "activate", false},
      {"minimized", "game.exe", "sys f120", false},
      {"shown", "game.exe -STOP", "activate", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.cmdline);
    PlatTestProcess first;
    ASSERT_TRUE(first.start("InstanceProcess.FirstStart", kRole, c.role));
    unsigned long long first_value = 0;
    ASSERT_EQ(std::sscanf(first.until("ready ").c_str(), "ready %llx", &first_value), 1);

    ks_test_display_reset();
    KS_DSP_PARAMS &p = game().params;
    std::snprintf(game().cmdline, sizeof game().cmdline, "%s", c.cmdline);
    // The pointer is set again after the reset, so that this start reads the line just written.
    p.cmdline = game().cmdline;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ks_dsp_init(&p), 0) << "a second start ends";
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ks_dsp_mutex, nullptr) << "the first one holds the mutex";
    EXPECT_EQ(ks_dsp_hwnd, nullptr) << "no window of its own";
    pid_t pid = 0;
    uintptr_t value = 0;
    // The window belongs to another process, so its handle here need not equal the child's. It is
    // resolved to a process id and the handle's value over there, and both are compared.
    ASSERT_TRUE(plat_instance_remote_target(p.out, &pid, &value)) << "out is the first one's window";
    EXPECT_EQ(pid, first.pid);
    EXPECT_EQ(value, first_value);
    EXPECT_TRUE(first.expect(c.raised));
    if (c.stop) {
      EXPECT_TRUE(first.expect("close"));
      EXPECT_TRUE(first.expect("destroyed"));
      EXPECT_FALSE(IsWindow(p.out)) << "the second start waited until it was gone";
      // The wait sleeps about a second before it looks; 900 ms leaves some room for the clock.
      EXPECT_GE(took, std::chrono::milliseconds(900)) << "it waited for the window to go";
      EXPECT_LT(took, std::chrono::seconds(5)) << "and no longer than it took";
    } else {
      EXPECT_TRUE(IsWindow(p.out)) << "the first one runs on";
      EXPECT_LT(took, std::chrono::seconds(2));
    }
    // The order is needed after a stop too: the child's loop goes on without its window until it
    // is told to end.
    first.order("exit");
    EXPECT_EQ(first.wait(), 0) << "the first instance shut down cleanly";
    EXPECT_FALSE(IsWindow(p.out));
  }
}

}  // namespace
