// The 10 ms timer that paces the game, and the flags it shares with the
// window thread; also the quit request and the active switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ks_dsp.h"
#include "support_display.h"
#include "support_engine.h"
#include "win_kernel.h"
#include "win_message.h"
#include "win_timer.h"
#include "win_window.h"

namespace {

std::atomic<int> ticks{0};
std::atomic<int> ticks_seen_active{0};

// The game's tick callback reads its active flag as the game does.
void CALLBACK tick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  ticks.fetch_add(1);
  if (ks_dsp_params && ks_dsp_game_flag_get(ks_dsp_params->active)) ticks_seen_active.fetch_add(1);
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class DisplayTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_display_reset();
    ASSERT_TRUE(ks_test_engine_start());
    ks_test_boxes_clear();
    ks_dsp_params = &ks_test_game().params;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "KsTimerTest";
    RegisterClassA(&wc);
    ks_dsp_hwnd = CreateWindowExA(0, "KsTimerTest", "Main", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                                  nullptr);
    plat_message_queue_clear();
    ticks = 0;
    ticks_seen_active = 0;
    periods_before_ = plat_timer_periods_open();
  }
  void TearDown() override {
    EXPECT_EQ(plat_timer_periods_open(), periods_before_) << "every period request is ended";
    ks_test_engine_stop();
    ks_test_display_reset();
  }
  int closes_posted() {
    int n = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
      EXPECT_EQ(msg.hwnd, ks_dsp_hwnd);
      n++;
    }
    return n;
  }
  int periods_before_ = 0;
};

TEST_F(DisplayTimer, AFailedStartShowsTheMessagePostsTheCloseAndEndsItsPeriod) {
  struct Case {
    LPTIMECALLBACK callback;
    u32 period;
  } cases[] = {{nullptr, 10}, {tick, 0}, {tick, 2000000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.period);
    ks_test_boxes_clear();
    EXPECT_EQ(ks_dsp_timer_init(c.callback, c.period), 0u);
    ASSERT_EQ(ks_test_boxes().size(), 1u);
    EXPECT_EQ(ks_test_boxes()[0].text, "Timer Init failed. You should restart Windows and try again");
    EXPECT_EQ(ks_test_boxes()[0].caption, "Test Game");
    EXPECT_EQ(closes_posted(), 1);
    EXPECT_EQ(plat_timer_periods_open(), periods_before_);
  }
}

TEST_F(DisplayTimer, StoppingIdZeroTouchesNothing) {
  u32 id = 0;
  ks_dsp_timer_deinit(&id);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(plat_timer_periods_open(), periods_before_);  // no timeEndPeriod without a timer
  ks_dsp_timer_deinit(nullptr);
  EXPECT_TRUE(ks_test_boxes().empty());
}

TEST_F(DisplayTimer, RunsAHundredTicksASecondAndNoneAfterItsStop) {
  auto start = std::chrono::steady_clock::now();
  u32 id = ks_dsp_timer_init(tick, 10);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(ks_dsp_timer_period, 1u);  // the device's finest period is what was requested
  EXPECT_EQ(plat_timer_periods_open(), periods_before_ + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int counted = ticks.load();
  double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Absolute deadlines: the count follows the real clock however late a
  // single call runs.
  EXPECT_NEAR(counted, elapsed / 10.0, 4.0) << "after " << elapsed << " ms";

  ks_dsp_timer_deinit(&id);
  EXPECT_EQ(id, 0u);
  int at_stop = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks.load(), at_stop) << "a callback ran after the stop";
  EXPECT_TRUE(ks_test_boxes().empty());
}

// The timer thread reads the game's active flag while the window thread
// switches it: every write goes through the atomic flag access (a race here
// shows under the thread sanitizer).
TEST_F(DisplayTimer, TheActiveFlagIsSharedSafelyWithTheTimerThread) {
  u32 id = ks_dsp_timer_init(tick, 1);
  ASSERT_NE(id, 0u);
  KsTestGame &game = ks_test_game();
  for (int i = 0; i < 200; i++) {
    ks_dsp_active_set(i & 1);
    if (i % 50 == 0) ks_dsp_quit();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ks_dsp_active_set(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ks_dsp_timer_deinit(&id);
  EXPECT_GT(ticks_seen_active.load(), 0);
  EXPECT_EQ(ks_dsp_game_flag_get(&game.active), 1);
  plat_message_queue_clear();
}

TEST_F(DisplayTimer, ActiveSetSwitchesPriorityAndBothFlags) {
  KsTestGame &game = ks_test_game();
  struct Case {
    i32 value;
    DWORD priority;
    i32 flag;
  } cases[] = {{1, HIGH_PRIORITY_CLASS, 1}, {0, NORMAL_PRIORITY_CLASS, 0}, {1, HIGH_PRIORITY_CLASS, 1},
               {2, NORMAL_PRIORITY_CLASS, 0}, {-1, NORMAL_PRIORITY_CLASS, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    ks_dsp_active_set(c.value);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), c.priority);
    EXPECT_EQ(ks_dsp_active, c.flag);
    EXPECT_EQ(game.active, c.flag);
  }
  // Without a parameter record only the display's own flag changes.
  ks_dsp_params = nullptr;
  ks_dsp_active_set(1);
  EXPECT_EQ(ks_dsp_active, 1);
  EXPECT_EQ(game.active, 0);
}

TEST_F(DisplayTimer, QuitClearsBothFlagsAndPostsTheClose) {
  KsTestGame &game = ks_test_game();
  ks_dsp_active = 1;
  game.active = 1;
  EXPECT_TRUE(ks_dsp_quit());
  EXPECT_EQ(ks_dsp_active, 0);
  EXPECT_EQ(game.active, 0);
  EXPECT_EQ(closes_posted(), 1);
  // A main window that is gone: the post fails and says so.
  DestroyWindow(ks_dsp_hwnd);
  EXPECT_FALSE(ks_dsp_quit());
}

}  // namespace
