// The memory manager entered from several threads at once: tracked blocks on
// two threads beside the list module's untracked sequences on a third. Run
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ks_list.h"
#include "ks_mem.h"
#include "support_engine.h"

namespace {

class MemThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ks_test_switches() = KsTestSwitches{};
    ks_test_switches().mem = {0, 262144};  // small, so that the threads also grow the heap
    ASSERT_TRUE(ks_test_engine_start());
  }
  void TearDown() override { ks_test_engine_stop(); }
};

// Each thread keeps a window of live blocks filled with its own pattern and
// checks the pattern before every resize and release.
void tracked_worker(int id, int rounds, std::atomic<int> *damaged) {
  std::vector<u8 *> live;
  std::vector<u32> sizes;
  u32 state = 12345u + (u32)id;
  auto next = [&state] {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
  };
  auto intact = [&](size_t i) {
    for (u32 k = 0; k < sizes[i]; k++)
      if (live[i][k] != (u8)(id * 31 + k)) return false;
    return true;
  };
  for (int r = 0; r < rounds; r++) {
    u32 op = next() % 10;
    if (op < 5 || live.empty()) {
      u32 size = 1 + next() % 400;
      u8 *p = (u8 *)(op == 0 ? ks_mem_calloc(1, size) : ks_mem_malloc(size));
      if (!p) {
        damaged->fetch_add(1);
        continue;
      }
      for (u32 k = 0; k < size; k++) p[k] = (u8)(id * 31 + k);
      if (op == 1) ks_mem_name(p, id ? "worker one" : "worker zero");
      live.push_back(p);
      sizes.push_back(size);
    } else if (op < 8) {
      size_t i = next() % live.size();
      if (!intact(i)) damaged->fetch_add(1);
      ks_mem_free(live[i]);
      live[i] = live.back();
      sizes[i] = sizes.back();
      live.pop_back();
      sizes.pop_back();
    } else {
      size_t i = next() % live.size();
      if (!intact(i)) damaged->fetch_add(1);
      u32 size = 1 + next() % 800;
      u8 *q = (u8 *)ks_mem_realloc(live[i], size);
      if (!q) {
        damaged->fetch_add(1);
        continue;
      }
      for (u32 k = 0; k < size; k++) q[k] = (u8)(id * 31 + k);
      live[i] = q;
      sizes[i] = size;
    }
  }
  for (size_t i = 0; i < live.size(); i++) {
    if (!intact(i)) damaged->fetch_add(1);
    ks_mem_free(live[i]);
  }
}

// The list module's own blocks: every node and header is an untracked
// sequence (size set, allocate or release, size reset) under the lock.
void list_worker(int rounds, std::atomic<int> *damaged) {
  static int items[64];
  for (int r = 0; r < rounds; r++) {
    KS_LIST *list = nullptr;
    if (!ks_list_create(&list)) {
      damaged->fetch_add(1);
      continue;
    }
    for (int i = 0; i < 64; i++) ks_list_append(list, &items[i]);
    for (int i = 0; i < 64; i += 2) ks_list_remove(list, &items[i]);
    if (ks_list_count(list) != 32) damaged->fetch_add(1);
    ks_list_destroy(list);
    // And the sequence written out, as the module does it.
    ks_mem_lock();
    ks_mem_untracked_size = 48;
    void *p = ks_mem_malloc(48);
    ks_mem_untracked_size = 0;
    ks_mem_unlock();
    if (!p) {
      damaged->fetch_add(1);
      continue;
    }
    memset(p, 0x77, 48);
    ks_mem_lock();
    ks_mem_untracked_size = 48;
    ks_mem_free(p);
    ks_mem_untracked_size = 0;
    ks_mem_unlock();
  }
}

TEST_F(MemThreadsTest, TwoAllocatingThreadsBesideTheListModule) {
  i32 used0 = ks_mem_used_get();
  KS_MEM_HEAP_STATS before;
  ks_mem_heap_stats_get(&before);
  std::atomic<int> damaged{0};
  std::thread a(tracked_worker, 0, 20000, &damaged);
  std::thread b(tracked_worker, 1, 20000, &damaged);
  std::thread c(list_worker, 1500, &damaged);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(ks_mem_used_get(), used0) << "every tracked and untracked byte came back";
  KS_MEM_HEAP_STATS after;
  ks_mem_heap_stats_get(&after);
  EXPECT_EQ(after.consistent, 1u);
  EXPECT_EQ(after.allocation_count, before.allocation_count);
  EXPECT_EQ((u64)after.heap_used + after.heap_free, after.buffer_bytes);
  EXPECT_GT(ks_mem_peak_get(), used0);
  EXPECT_EQ(ks_mem_heap_check(), 2);
}

}  // namespace
