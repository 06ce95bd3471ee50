// The multimedia timer: periods, one thread for every callback, exact average
// periods, and kills that stop a timer for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "win_timer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by a test and the timer thread, which gets its address as the user value, so it must
// outlive the timer. The lock covers times, thread and one_thread as they are written; the atomics
// can be polled while a callback runs.
struct Record {
  std::mutex lock;
  std::vector<Clock::time_point> times;
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> sleep_ms{0};
  std::thread::id thread;
  bool one_thread = true;
};

void CALLBACK record_tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  Record *r = reinterpret_cast<Record *>(user);
  // inside stays raised until the last line of the callback, so a nonzero old value means that
  // another call has not finished yet.
  if (r->inside.fetch_add(1) != 0) r->overlapped = true;
  {
    std::lock_guard<std::mutex> hold(r->lock);
    r->times.push_back(Clock::now());
    if (r->times.size() == 1)
      r->thread = std::this_thread::get_id();
    else if (r->thread != std::this_thread::get_id())
      r->one_thread = false;
  }
  // The exchange takes the pause and clears it, so one store by the test delays a single call.
  int pause = r->sleep_ms.exchange(0);
  if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  // Counted after the pause: while a call sleeps, times already has its entry but calls does not.
  r->calls++;
  r->inside--;
}

TEST(Timer, DeviceCapsAndPeriods) {
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  // 4 bytes are too few for the two UINT fields of TIMECAPS.
  EXPECT_EQ(timeGetDevCaps(&caps, 4), (MMRESULT)MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), (MMRESULT)MMSYSERR_INVALPARAM);

  // The count is compared with its value at the start, because other code in the process may hold
  // a period open.
  int open = plat_timer_periods_open();
  EXPECT_EQ(timeBeginPeriod(0), (MMRESULT)TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(plat_timer_periods_open(), open + 1);
  EXPECT_EQ(timeEndPeriod(1), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(plat_timer_periods_open(), open);
  // An end without its begin is refused rather than counted below zero.
  if (open == 0) {
    EXPECT_EQ(timeEndPeriod(1), (MMRESULT)TIMERR_NOCANDO);
  }
}

TEST(Timer, RefusesBadRequests) {
  Record r;
  DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&r);
  EXPECT_EQ(timeSetEvent(10, 1, nullptr, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeSetEvent(0, 1, record_tick, user, TIME_PERIODIC), 0u);
  EXPECT_EQ(timeKillEvent(0xFFFFFFF0u), (MMRESULT)MMSYSERR_INVALPARAM);
}

TEST(Timer, PeriodicKeepsAnExactAveragePeriodOnOneThread) {
  Record r;
  UINT id = timeSetEvent(10, 10, record_tick, reinterpret_cast<DWORD_PTR>(&r), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Were the later deadlines pushed back, the average would show it: 35 gaps of 10 ms and one of
  // 35 ms make 385 ms over 36 gaps, about 10.7 ms and outside the 0.3 allowed.
  r.sleep_ms = 35;  // one late call: the deadlines after it stay where they were
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(timeKillEvent(id), (MMRESULT)TIMERR_NOERROR);
  std::lock_guard<std::mutex> hold(r.lock);
  // About 40 calls are due in 400 ms. Asking for 20 tolerates a slow machine and keeps the
  // division below away from zero gaps.
  ASSERT_GE(r.times.size(), 20u);
  double span = std::chrono::duration<double, std::milli>(r.times.back() - r.times.front()).count();
  double average = span / (double)(r.times.size() - 1);
  EXPECT_NEAR(average, 10.0, 0.3) << r.times.size() << " calls over " << span << " ms";
  EXPECT_TRUE(r.one_thread);
  EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(Timer, OneShotFiresOnce) {
  Record r;
  UINT id = timeSetEvent(5, 1, record_tick, reinterpret_cast<DWORD_PTR>(&r), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  // Twelve times the delay, long enough for a timer that repeats to be caught.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(r.calls.load(), 1);
  // A fired one-shot timer is gone already.
  EXPECT_EQ(timeKillEvent(id), (MMRESULT)MMSYSERR_INVALPARAM);
}

TEST(Timer, CallbacksOfSeveralTimersNeverOverlap) {
  Record r;
  r.sleep_ms = 0;
  DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&r);
  UINT a = timeSetEvent(1, 1, record_tick, user, TIME_PERIODIC);
  UINT b = timeSetEvent(1, 1, record_tick, user, TIME_PERIODIC);
  UINT c = timeSetEvent(2, 1, record_tick, user, TIME_PERIODIC);
  for (int i = 0; i < 20; i++) {
    // A 2 ms pause outlasts the 1 ms period of a and b, so other callbacks fall due while one is
    // still sleeping. Callbacks run on separate threads would overlap here.
    r.sleep_ms = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timeKillEvent(a);
  timeKillEvent(b);
  timeKillEvent(c);
  EXPECT_GT(r.calls.load(), 10);
  EXPECT_FALSE(r.overlapped.load());
  EXPECT_TRUE(r.one_thread);
}

TEST(Timer, NoCallbackRunsAfterTheKillReturns) {
  for (int round = 0; round < 5; round++) {
    // A new Record on the stack for each round: a callback that came after the kill would write
    // into an object that may be gone.
    Record r;
    UINT id = timeSetEvent(1, 1, record_tick, reinterpret_cast<DWORD_PTR>(&r), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    while (r.calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.sleep_ms = 20;  // the next call is likely to be running while we kill
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(timeKillEvent(id), (MMRESULT)TIMERR_NOERROR);
    // The kill has to wait for a call in progress; returning during the 20 ms pause would leave
    // inside at 1.
    EXPECT_EQ(r.inside.load(), 0);
    int after = r.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(r.calls.load(), after);
  }
}

// Globals, since kill_self is registered with a user value of 0. They are atomic because the test
// and the timer thread both use them.
std::atomic<UINT> self_id{0};
std::atomic<int> self_calls{0};
void CALLBACK kill_self(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  self_calls++;
  EXPECT_EQ(id, self_id.load());
  // This kill comes from inside the timer's own call, so it must return without waiting for that
  // call to end.
  timeKillEvent(id);
}

TEST(Timer, ACallbackCanKillItsOwnTimer) {
  self_calls = 0;
  // The id is known before the first call can arrive (1 ms at the earliest).
  self_id = timeSetEvent(20, 1, kill_self, 0, TIME_PERIODIC);
  ASSERT_NE(self_id.load(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A 20 ms timer would have fired about five times in 100 ms if the kill had not worked.
  EXPECT_EQ(self_calls.load(), 1);
}

TEST(Timer, ClockCountsMilliseconds) {
  DWORD a = timeGetTime();
  Sleep(30);
  DWORD b = GetTickCount();
  // The two functions must share one origin for this difference to mean anything. 29 rather than
  // 30 allows for rounding to whole milliseconds.
  EXPECT_GE(b - a, 29u);
  EXPECT_LT(b - a, 500u);
}

DWORD fixed_clock(void) { return 123456; }

TEST(Timer, ATestCanStepTheClockByHand) {
  plat_clock_source_set(fixed_clock);
  EXPECT_EQ(timeGetTime(), 123456u);
  EXPECT_EQ(GetTickCount(), 123456u);
  // The source is shared by the whole process, so the fixed clock has to be taken out before other
  // tests measure time.
  plat_clock_source_set(nullptr);
  // 12,345,600 ms is about 3.4 hours, far longer than a test run.
  EXPECT_LT(timeGetTime(), 123456u * 100);  // the real clock again: it started with the process
}

}  // namespace
