// Mutex objects: recursion, time-outs, ownership, names and closed handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win_sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// What another thread gets when it waits on `m` for `ms` milliseconds.
DWORD wait_elsewhere(HANDLE m, DWORD ms, double *waited_ms = nullptr) {
  // A plain variable is enough: the thread writes it and the caller reads it after join(), which
  // puts the two in order.
  DWORD result = 0;
  std::thread t([&] {
    auto start = Clock::now();
    result = WaitForSingleObject(m, ms);
    // The clock starts inside the thread, so the time needed to start the thread does not count as
    // waiting.
    if (waited_ms) *waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A mutex belongs to the thread that took it, so a successful wait is undone here. Left held,
    // it would spoil the caller's later waits on it.
    if (result == WAIT_OBJECT_0) ReleaseMutex(m);
  });
  t.join();
  return result;
}

TEST(Mutex, IsRecursiveAndReleasedAsOftenAsTaken) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  // The owner gets in again without blocking, even with a zero time-out. The hold count is now 2,
  // so two releases are needed to free the mutex.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(wait_elsewhere(m, 0), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(wait_elsewhere(m, 0), WAIT_OBJECT_0);
  // One release too many is refused.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(Mutex, WaitTimesOutWhileAnotherThreadHoldsIt) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);  // taken by this thread
  double waited = 0;
  EXPECT_EQ(wait_elsewhere(m, 50, &waited), WAIT_TIMEOUT);
  // 5 ms of slack below the 50 asked for; the upper bound tells a time-out from a stall.
  EXPECT_GE(waited, 45.0);
  EXPECT_LT(waited, 1000.0);
  // Only the owner releases it.
  std::thread([&] {
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(wait_elsewhere(m, 50), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutex, KeepsItsHoldersApart) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // Not atomic: the mutex alone keeps the two threads from losing increments, and 2 x 2000 must
  // give 4000.
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; i++) {
      ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
      // fetch_add returns the old value, so anything but 0 means the other thread is between its
      // own add and decrement.
      if (inside.fetch_add(1) != 0) overlapped = true;
      counter++;
      inside--;
      ReleaseMutex(m);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, 4000);
  CloseHandle(m);
}

TEST(Mutex, ANameOpensTheSameObject) {
  HANDLE a = CreateMutexA(nullptr, FALSE, "test mutex name");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // GetLastError tells an opened mutex from a new one, so it is read straight after the create.
  // Both creates give the same handle value but count as two handles, which is why it is closed
  // twice below.
  HANDLE b = CreateMutexA(nullptr, TRUE, "test mutex name");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(a, b);
  // Opening an existing mutex does not take it, whatever initial_owner says.
  EXPECT_EQ(wait_elsewhere(a, 0), WAIT_OBJECT_0);
  HANDLE other = CreateMutexA(nullptr, FALSE, "another name");
  EXPECT_NE(other, a);
  EXPECT_TRUE(CloseHandle(a));
  // The name lives until its last handle is closed.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(CloseHandle(b));
  HANDLE again = CreateMutexA(nullptr, FALSE, "test mutex name");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  CloseHandle(other);
}

TEST(Mutex, ClosedAndForeignHandlesFailSafely) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_FALSE(CloseHandle(m));
  int not_a_mutex = 0;
  EXPECT_EQ(WaitForSingleObject(&not_a_mutex, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
}

}  // namespace
