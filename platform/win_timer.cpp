// The multimedia timer over one scheduling thread and the steady clock.
#include "win_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Finer timers than this are not offered, as on the system the engine was
// written for.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

// A timer that has fallen this far behind (a suspended machine, a debugger)
// starts its deadlines again from now instead of firing a burst of calls.
constexpr auto kResyncLag = std::chrono::seconds(1);

struct Timer {
  UINT id;
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  Clock::duration period;  // zero for a one-shot timer
  Clock::time_point deadline;
  bool killed;
};

struct Scheduler {
  std::mutex lock;
  std::condition_variable wake;      // the thread: a timer was added or killed
  std::condition_variable finished;  // killers: a callback returned
  std::vector<Timer> timers;
  std::thread worker;
  bool worker_running = false;
  bool stopping = false;
  UINT next_id = 1;
  UINT running_id = 0;  // the timer whose callback runs now (0 = none)
  std::thread::id worker_id;
  int periods_open = 0;

  ~Scheduler() {
    std::unique_lock<std::mutex> hold(lock);
    stopping = true;
    wake.notify_all();
    hold.unlock();
    if (worker.joinable()) worker.join();
  }
};

Scheduler &scheduler() {
  static Scheduler s;
  return s;
}

const Clock::time_point clock_start = Clock::now();

void run(Scheduler &s) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.worker_id = std::this_thread::get_id();
  for (;;) {
    // Forget killed timers; leave when none is left, so an idle program has
    // no thread of ours.
    for (size_t i = 0; i < s.timers.size();) {
      if (s.timers[i].killed)
        s.timers.erase(s.timers.begin() + (long)i);
      else
        i++;
    }
    if (s.timers.empty() || s.stopping) break;
    size_t next = 0;
    for (size_t i = 1; i < s.timers.size(); i++)
      if (s.timers[i].deadline < s.timers[next].deadline) next = i;
    Clock::time_point due = s.timers[next].deadline;
    if (Clock::now() < due) {
      s.wake.wait_until(hold, due);
      continue;  // the set may have changed meanwhile
    }
    Timer fire = s.timers[next];
    if (fire.period == Clock::duration::zero()) {
      s.timers[next].killed = true;
    } else {
      Clock::time_point following = due + fire.period;
      if (Clock::now() - following > kResyncLag) following = Clock::now() + fire.period;
      s.timers[next].deadline = following;
    }
    s.running_id = fire.id;
    hold.unlock();
    fire.callback(fire.id, 0, fire.user, 0, 0);
    hold.lock();
    s.running_id = 0;
    s.finished.notify_all();
  }
  s.worker_running = false;
  s.worker_id = std::thread::id();
}

}  // namespace

MMRESULT timeGetDevCaps(TIMECAPS *caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return MMSYSERR_INVALPARAM;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  Scheduler &s = scheduler();
  std::lock_guard<std::mutex> hold(s.lock);
  s.periods_open++;
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  Scheduler &s = scheduler();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.periods_open == 0) return TIMERR_NOCANDO;
  s.periods_open--;
  return TIMERR_NOERROR;
}

int plat_timer_periods_open(void) {
  Scheduler &s = scheduler();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.periods_open;
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  (void)resolution;  // every timer is served as finely as the clock allows
  if (!callback || delay < kPeriodMin || delay > kPeriodMax) return 0;
  Scheduler &s = scheduler();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.stopping) return 0;
  UINT id = s.next_id++;
  if (s.next_id == 0) s.next_id = 1;
  Clock::duration step = std::chrono::milliseconds(delay);
  s.timers.push_back(Timer{id, callback, user, (flags & TIME_PERIODIC) ? step : Clock::duration::zero(),
                           Clock::now() + step, false});
  if (!s.worker_running) {
    // A thread that ran out of timers has left its loop; collect it first.
    if (s.worker.joinable()) s.worker.join();
    s.worker_running = true;
    s.worker = std::thread(run, std::ref(s));
  } else {
    s.wake.notify_all();
  }
  return id;
}

MMRESULT timeKillEvent(UINT id) {
  Scheduler &s = scheduler();
  std::unique_lock<std::mutex> hold(s.lock);
  bool found = false;
  for (Timer &t : s.timers) {
    if (t.id == id && !t.killed) {
      t.killed = true;
      found = true;
    }
  }
  if (!found) return MMSYSERR_INVALPARAM;
  s.wake.notify_all();
  // A callback of this timer that is running now must end before the kill
  // returns, unless the callback itself is the one killing its timer.
  if (std::this_thread::get_id() != s.worker_id)
    s.finished.wait(hold, [&] { return s.running_id != id; });
  return TIMERR_NOERROR;
}

std::atomic<DWORD (*)(void)> clock_source{nullptr};

void plat_clock_source_set(DWORD (*source)(void)) { clock_source = source; }

DWORD timeGetTime(void) {
  DWORD (*source)(void) = clock_source.load();
  if (source) return source();
  return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock_start).count();
}

DWORD GetTickCount(void) { return timeGetTime(); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
