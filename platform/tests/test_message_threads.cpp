// Messages posted from other threads: nothing lost, each thread's order kept,
// the quit after what its poster sent before it, and a waiting GetMessageA
// woken at once.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support_window.h"

namespace {

using QueueThreads = WindowModel;

TEST_F(QueueThreads, PostsFromOtherThreadsArriveInTheirOrderAndQuitComesLast) {
  HWND h = make();
  const int kThreads = 3, kEach = 2000;
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // The message number tells the thread and wParam the position in that thread's posts, so the
      // reader can check each thread's order by itself.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageA(h, WM_USER + (UINT)t, (WPARAM)i, 0));
      // fetch_add returns the old value, so only the last thread to finish gets 2 + 1 = 3. By then
      // all 6000 posts are made, and the quit follows every one.
      if (done.fetch_add(1) + 1 == kThreads) PostQuitMessage(3);
    });
  std::vector<int> next(kThreads, 0);
  MSG msg;
  int quit_code = -1;
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    ASSERT_NE(got, -1);
    if (got == 0) {
      quit_code = (int)msg.wParam;
      break;
    }
    const int t = (int)(msg.message - WM_USER);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // A lost, doubled or swapped post breaks this count at once. The order between different
    // threads is left open.
    ASSERT_EQ(msg.wParam, (WPARAM)next[t]) << "thread " << t;
    ++next[t];
  }
  for (std::thread &p : posters) p.join();
  EXPECT_EQ(quit_code, 3);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "every post before the quit came first";
}

TEST_F(QueueThreads, AWaitingGetMessageWakesForAPost) {
  HWND h = make();
  std::thread poster([h] {
    // Gives the main thread time to be waiting inside GetMessageA before the post comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessageA(h, WM_CLOSE, 0, 0);
  });
  MSG msg;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_EQ(msg.message, (UINT)WM_CLOSE);
  // The limit is far above the 50 ms pause, so a busy machine passes and a missed wake-up does
  // not.
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(QueueThreads, PostingToAWindowBeingDestroyedIsRefusedOrDropped) {
  HWND h = make();
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread poster([&] {
    while (!stop.load()) {
      if (!PostMessageA(h, WM_USER, 0, 0)) {
        ++refused;
        // A refusal alone does not end the loop. The thread goes on until the window is really
        // gone.
        if (!IsWindow(h)) break;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  DestroyWindow(h);
  // Leaves the poster time to try at least one post after the window went.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.store(true);
  poster.join();
  EXPECT_GT(refused.load(), 0) << "posts after the window went are refused";
  MSG msg;
  int stale = 0;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ASSERT_EQ(DispatchMessageA(&msg), 0) << "a message that slipped in goes nowhere";
    ++stale;
  }
  // One post may have been under way while the window was destroyed, hence 1 and not 0.
  EXPECT_LE(stale, 1) << "the window's queued messages went with it";
}

}  // namespace
