// The memory manager: fit, split, merge, growth, alignment, bad pointers,
// huge requests, tracking through failures, names, leak report, [System]
// statistics, heap checks and random traces.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "support_engine.h"

namespace {

// H is the header in front of each payload and A the step to which payloads are rounded. The
// expected sizes below are built from these two, so they follow a change of the block layout.
constexpr u32 H = KS_MEM_BLOCK_HEADER_SIZE;
constexpr u32 A = KS_MEM_ALIGNMENT;

// The mask works because A is a power of two. With A at 16, 100 becomes 115 and then 112, while 64
// stays 64. Sizes close to the u32 limit would wrap to a small value, so callers pass moderate
// ones.
u32 round_up(u32 n) { return (n + A - 1) & ~(A - 1); }

// An untracked block, the way the list module takes its nodes.
void *untracked_alloc(u32 n) {
  // The size variable is shared by the whole process, so the lock has to span setting it, the
  // request and the reset. Without it another thread's allocation could be counted as untracked. A
  // size of 0 means tracked, so untracked_alloc(0) gives an ordinary tracked block, which
  // untracked_free(p, 0) releases to match.
  ks_mem_lock();
  ks_mem_untracked_size = n;
  void *p = ks_mem_malloc(n);
  ks_mem_untracked_size = 0;
  ks_mem_unlock();
  return p;
}

// n must be the size given at the allocation. The used counter is lowered by this number and not
// by the size stored in the block, so a different value upsets the balance at exit.
void untracked_free(void *p, u32 n) {
  ks_mem_lock();
  ks_mem_untracked_size = n;
  ks_mem_free(p);
  ks_mem_untracked_size = 0;
  ks_mem_unlock();
}

KS_MEM_HEAP_STATS stats() {
  KS_MEM_HEAP_STATS s;
  ks_mem_heap_stats_get(&s);
  return s;
}

bool memory_raised(i32 code) {
  // The module number is tested for being non-negative before it is used to look up a name. Tests
  // set ks_error_code to -1 beforehand, so an error left over from an earlier step does not count.
  return ks_error_code == code && ks_error_module >= 0 &&
         std::string(ks_error_module_name(ks_error_module)) == "Memory";
}

// Counts exact matches of text and caption, so a test can also notice a message shown twice.
int boxes_with(const std::string &text, const std::string &caption) {
  int n = 0;
  for (const KsTestBox &b : ks_test_boxes())
    if (b.text == text && b.caption == caption) n++;
  return n;
}

// Unlike a fixture with a SetUp, this one lets each test start the engine itself, since the tests
// need different first buffers and some act before the start or after the stop. running_ records
// whether TearDown still has an engine to stop.
class MemTest : public ::testing::Test {
 protected:
  // Starts the engine with the given first buffer and report switch.
  void start(u32 first_buffer = 0, u32 report = 0) {
    ks_test_switches() = KsTestSwitches{};
    // The fields are the report switch and then the buffer size, the reverse of the parameter
    // order. They are set before the engine starts because the heap is created during the start.
    ks_test_switches().mem = {report, first_buffer};
    ASSERT_TRUE(ks_test_engine_start());
    running_ = true;
    // Messages and error codes from the start itself are dropped here, so that later checks see
    // what the test caused.
    ks_test_boxes_clear();
    ks_error_code = -1;
  }
  int stop() {
    // Cleared before the stop, so that TearDown does not stop the engine a second time after a
    // test has done so.
    running_ = false;
    return ks_test_engine_stop();
  }
  void TearDown() override {
    if (running_) stop();
    ks_test_switches() = KsTestSwitches{};
  }
  // Uses up the rest of every free block, so that the next request finds no room.
  std::vector<void *> fill_heap() {
    std::vector<void *> taken;
    // Each round asks for exactly the largest free payload. An exact fit is taken without a split,
    // so the number of free blocks falls by one per round and the loop ends at zero. Callers leave
    // the blocks to the engine stop.
    for (KS_MEM_HEAP_STATS s = stats(); s.free_block_count; s = stats()) {
      void *p = untracked_alloc(s.largest_free);
      EXPECT_NE(p, nullptr);
      if (!p) break;
      taken.push_back(p);
    }
    return taken;
  }
  bool running_ = false;
};

// ---- Fit ---------------------------------------------------------------------------------------
// Holes of the given payloads, separated by small blocks that stay in use.
struct Holes {
  // hole holds the addresses of the released blocks, which stay valid for comparison, and spacer
  // the live blocks between them. Without the spacers, neighbouring holes would merge into one.
  std::vector<void *> hole;
  std::vector<void *> spacer;
};

Holes make_holes(const std::vector<u32> &sizes) {
  Holes h;
  // All blocks are taken before the first one is released; releasing them along the way would let
  // a later request land in an earlier hole and spoil the layout.
  for (u32 s : sizes) {
    h.hole.push_back(untracked_alloc(s));
    h.spacer.push_back(untracked_alloc(16));
  }
  for (size_t i = 0; i < sizes.size(); i++) untracked_free(h.hole[i], sizes[i]);
  return h;
}

// The holes lie in the heap in the order listed, so an index also tells which of two equal holes
// comes first.
struct FitCase {
  const char *name;
  std::vector<u32> holes;
  u32 request;
  int expected;  // index of the hole that must be taken
};

class MemFitTest : public MemTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(MemFitTest, PicksTheBlockTheRulesName) {
  start();
  const FitCase &c = GetParam();
  Holes h = make_holes(c.holes);
  // The extra block is the unused end of the buffer. A lower count would mean that holes had
  // merged and the case no longer tests what it names.
  ASSERT_EQ(stats().free_block_count, c.holes.size() + 1);  // the holes and the buffer's tail
  // Compares the indexed choice with that of a plain walk, without allocating. It takes a payload
  // that is already rounded, unlike the allocation below.
  ASSERT_EQ(ks_mem_heap_fit_agrees(round_up(c.request)), 1);
  void *p = untracked_alloc(c.request);
  EXPECT_EQ(p, h.hole[c.expected]) << c.name;
  EXPECT_EQ(stats().consistent, 1u);
}

// An exact fit wins wherever it lies; then comes the splittable block with the smallest remainder,
// the first one on a tie; a tight block is the last choice. For 64 bytes out of {1024, 512, 2048}
// the remainders are 960, 448 and 1984, so index 1 is expected.
INSTANTIATE_TEST_SUITE_P(
    Rules, MemFitTest,
    ::testing::Values(FitCase{"exact", {256, 64, 512}, 64, 1}, FitCase{"exact_first_of_two", {256, 64, 64}, 64, 1},
                      // 96 leaves a tight remainder of 32; 400 can be split and wins though it comes later.
                      FitCase{"splittable_beats_tight_after", {96, 400}, 64, 1},
                      FitCase{"splittable_beats_tight_before", {400, 96}, 64, 0},
                      FitCase{"smallest_remainder", {1024, 512, 2048}, 64, 1},
                      FitCase{"first_among_equals", {512, 512}, 64, 0},
                      FitCase{"exact_beats_earlier_splittable", {1024, 128}, 128, 1}),
    [](const ::testing::TestParamInfo<FitCase> &i) { return std::string(i.param.name); });

TEST_F(MemTest, TightBlockIsTakenWholeWhenNothingCanBeSplit) {
  // A small first buffer keeps the filling short. The hole is released after the filling, so it is
  // the one free block and the tight fit has no rival.
  start(16384);
  void *hole = untracked_alloc(96);
  void *spacer = untracked_alloc(16);
  std::vector<void *> rest = fill_heap();
  untracked_free(hole, 96);
  ASSERT_EQ(stats().free_block_count, 1u);
  // Kept to show that the request was served from the hole and did not add a buffer.
  u32 buffers = stats().buffer_count;
  void *p = untracked_alloc(64);  // remainder 32: too small for a block of its own
  EXPECT_EQ(p, hole);
  EXPECT_EQ(ks_mem_block_payload_get(p), 96u) << "the remainder stays inside the allocation";
  EXPECT_EQ(stats().free_block_count, 0u);
  EXPECT_EQ(stats().buffer_count, buffers);
  EXPECT_EQ(stats().consistent, 1u);
  (void)spacer;
}

TEST_F(MemTest, SplitLeavesTheRestFreeBehindTheBlock) {
  start();
  KS_MEM_HEAP_STATS before = stats();
  void *p = untracked_alloc(100);
  KS_MEM_HEAP_STATS after = stats();
  EXPECT_EQ(ks_mem_block_payload_get(p), round_up(100));
  EXPECT_EQ(after.block_count, before.block_count + 1);
  // With A at 16 the payload is 112. The free side shrinks by 112 and by the header that the
  // cut-off rest now needs; the used side grows by the same sum, because headers count as used.
  EXPECT_EQ(after.heap_free, before.heap_free - round_up(100) - H);
  EXPECT_EQ(after.heap_used, before.heap_used + round_up(100) + H);
  // The next request is cut from the rest, right behind the first block.
  void *q = untracked_alloc(16);
  EXPECT_EQ((u8 *)q, (u8 *)p + round_up(100) + H);
  EXPECT_EQ(stats().consistent, 1u);
}

// ---- Merge -------------------------------------------------------------------------------------
TEST_F(MemTest, NeighboursMergeIntoOneFreeBlock) {
  start();
  void *a = untracked_alloc(64), *b = untracked_alloc(128), *c = untracked_alloc(256);
  // Keeps c from merging with the free end of the buffer, which would change the counts below.
  void *guard = untracked_alloc(16);
  u32 free_blocks = stats().free_block_count;
  u32 heap_free = stats().heap_free;

  untracked_free(a, 64);
  untracked_free(c, 256);
  // b is still in use between them, so a and c stay two separate free blocks.
  EXPECT_EQ(stats().free_block_count, free_blocks + 2);
  untracked_free(b, 128);  // between two free blocks
  KS_MEM_HEAP_STATS s = stats();
  // Releasing b joins it with both sides: two free blocks and the new one become a single block,
  // one more than at the start.
  EXPECT_EQ(s.free_block_count, free_blocks + 1);
  // The payloads add up to 448. The headers of b and c are absorbed as well, while the header of a
  // stays to describe the merged block.
  EXPECT_EQ(s.heap_free, heap_free + 64 + 128 + 256 + 2 * H) << "two headers become payload";
  EXPECT_EQ(s.consistent, 1u);
  // The merged block is one block again: it serves a request of all three.
  EXPECT_EQ(untracked_alloc(64 + 128 + 256 + 2 * H), a);
  (void)guard;
}

TEST_F(MemTest, TwoNeighboursReleasedOneAfterTheOtherBecomeOne) {
  start();
  void *a = untracked_alloc(64), *b = untracked_alloc(64);
  void *guard = untracked_alloc(16);
  u32 free_blocks = stats().free_block_count;
  untracked_free(a, 64);
  untracked_free(b, 64);
  // b joins the free block in front of it, so two releases raise the count by one.
  EXPECT_EQ(stats().free_block_count, free_blocks + 1);
  EXPECT_EQ(stats().consistent, 1u);
  (void)guard;
}

// ---- Growth -------------------------------------------------------------------------------------
TEST_F(MemTest, GrowthAddsABufferFittingALargeRequestExactly) {
  start(16384);
  std::vector<void *> full = fill_heap();
  ks_error_code = -1;
  // Two megabytes exceed the ordinary growth step, so the new buffer is sized by the request: the
  // payload plus one header.
  void *p = untracked_alloc(2 * 1048576);
  ASSERT_NE(p, nullptr);
  // Growth raises code 8 although the allocation succeeds, so this code alone does not mean that a
  // request failed.
  EXPECT_TRUE(memory_raised(8));
  KS_MEM_HEAP_STATS s = stats();
  EXPECT_EQ(s.buffer_count, 2u);
  EXPECT_EQ(ks_mem_buffer_size_get(1), 2u * 1048576 + H);
  EXPECT_EQ(ks_mem_block_payload_get(p), 2u * 1048576);
  EXPECT_EQ(s.free_block_count, 0u) << "the single block fits the request exactly";
  EXPECT_EQ(s.consistent, 1u);
}

TEST_F(MemTest, GrowthForASmallRequestAddsOneMegabyteAndAHeader) {
  start(16384);
  std::vector<void *> full = fill_heap();
  void *p = untracked_alloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(stats().buffer_count, 2u);
  // The request for 100 bytes is far below the step, so the buffer gets the standard megabyte of
  // payload plus its header.
  EXPECT_EQ(ks_mem_buffer_size_get(1), 1048576u + H);
  EXPECT_EQ(stats().consistent, 1u);
  // Tracked requests grow the same way and stay usable.
  std::vector<void *> more;
  // Three thousand blocks of 1000 bytes need about 3 MB, more than two standard buffers hold, so
  // the heap must grow repeatedly.
  for (int i = 0; i < 3000; i++) {
    void *q = ks_mem_malloc(1000);
    ASSERT_NE(q, nullptr);
    // Writes the full requested size; if a block were shorter than asked, this would overwrite a
    // neighbour's header and the consistency check at the end would fail.
    memset(q, i & 0xFF, 1000);
    more.push_back(q);
  }
  EXPECT_GT(stats().buffer_count, 2u);
  // Starts at 2 because buffer 0 has the configured size and buffer 1 was checked above.
  for (u32 i = 2; i < stats().buffer_count; i++) EXPECT_EQ(ks_mem_buffer_size_get(i), 1048576u + H);
  for (void *q : more) ks_mem_free(q);
  EXPECT_EQ(stats().consistent, 1u);
}

// ---- Alignment ---------------------------------------------------------------------------------
TEST_F(MemTest, EveryBlockIsAlignedForAnyType) {
  start();
  std::vector<void *> kept;
  // Most of these sizes are no multiple of the alignment, so a block placed directly behind an
  // unrounded one would come out misaligned.
  for (u32 size : {1u, 3u, 7u, 12u, 17u, 31u, 100u, 1000u}) {
    void *p = ks_mem_malloc(size);
    void *q = ks_mem_calloc(3, size);
    EXPECT_EQ((uintptr_t)p % alignof(max_align_t), 0u) << size;
    EXPECT_EQ((uintptr_t)q % alignof(max_align_t), 0u) << size;
    // The new size is odd again and larger than before, so the check also covers a resized block.
    p = ks_mem_realloc(p, size * 5 + 1);
    EXPECT_EQ((uintptr_t)p % alignof(max_align_t), 0u) << size;
    kept.push_back(p);
    kept.push_back(q);
  }
  for (void *p : kept) ks_mem_free(p);
}

TEST_F(MemTest, AlignmentStackAlignsTrackedBlocks) {
  start();
  // The alignment on top of the stack applies: a is made under 64, b and c under 4096, and after
  // one pop d is back under 64.
  ASSERT_EQ(ks_mem_align_push(64), 1);
  void *a = ks_mem_malloc(10);
  ASSERT_EQ(ks_mem_align_push(4096), 1);
  void *b = ks_mem_malloc(10);
  void *c = ks_mem_calloc(2, 50);
  ASSERT_EQ(ks_mem_align_pop(), 1);
  void *d = ks_mem_malloc(10);
  ASSERT_EQ(ks_mem_align_pop(), 1);
  EXPECT_EQ((uintptr_t)a % 64, 0u);
  EXPECT_EQ((uintptr_t)b % 4096, 0u);
  EXPECT_EQ((uintptr_t)c % 4096, 0u);
  EXPECT_EQ((uintptr_t)d % 64, 0u);
  // Untracked blocks are never aligned beyond the default.
  ASSERT_EQ(ks_mem_align_push(4096), 1);
  bool any_unaligned = false;
  std::vector<void *> u;
  // Untracked blocks of 16 bytes cut one after another lie much closer than 4096 bytes, so at
  // least one must be off the boundary if the pushed alignment is ignored for them.
  for (int i = 0; i < 8; i++) {
    u.push_back(untracked_alloc(16));
    any_unaligned |= ((uintptr_t)u.back() % 4096) != 0;
  }
  EXPECT_TRUE(any_unaligned);
  ASSERT_EQ(ks_mem_align_pop(), 1);
  for (void *p : u) untracked_free(p, 16);
  ks_error_code = -1;
  // Both entries of this section and the third one are popped by now, so this pop meets an empty
  // stack and is refused with code 11.
  EXPECT_EQ(ks_mem_align_pop(), 0);
  EXPECT_TRUE(memory_raised(11));
  // No alignment is in force any more, so the release has to find each block from the pointer
  // alone and not from the current setting.
  for (void *p : {a, b, c, d}) ks_mem_free(p);
  EXPECT_EQ(stats().consistent, 1u);
}

TEST_F(MemTest, AlignmentStackGrowsPastTenEntries) {
  start();
  // The pushed values cycle through 32, 64, 128 and 256. The last index is 24, and 24 % 4 is 0, so
  // 32 is on top when p is allocated.
  for (u32 i = 0; i < 25; i++) ASSERT_EQ(ks_mem_align_push(32u << (i % 4)), 1);
  void *p = ks_mem_malloc(10);
  EXPECT_EQ((uintptr_t)p % (32u << (24 % 4)), 0u);
  for (int i = 0; i < 25; i++) ASSERT_EQ(ks_mem_align_pop(), 1);
  // One pop more than there were pushes, to show that the depth was counted correctly across the
  // growth.
  EXPECT_EQ(ks_mem_align_pop(), 0);
  ks_mem_free(p);
  EXPECT_EQ(stop(), 1) << "the stack is released at exit";
}

// An aligned block resized after the alignment changed: its bytes move with
// it, and the whole new size fits behind the data.
TEST_F(MemTest, ResizeOfAnAlignedBlockMovesTheData) {
  start();
  for (u32 new_size : {100u, 40u, 300u, 5000u}) {
    // The block is made under an alignment of 256 and resized after the pop, so the old data
    // offset cannot be worked out from the setting in force at the resize.
    ASSERT_EQ(ks_mem_align_push(256), 1);
    u8 *p = (u8 *)ks_mem_malloc(100);
    ASSERT_NE(p, nullptr);
    // The step of 7 is odd, so the byte values do not repeat within 100 bytes and data copied from
    // a wrong offset is noticed.
    for (int i = 0; i < 100; i++) p[i] = (u8)(i * 7 + 1);
    ASSERT_EQ(ks_mem_align_pop(), 1);
    u32 payload = ks_mem_block_payload_get(p);
    // The entry 100 stands for the block's real payload, which includes any room used for the
    // alignment. The other sizes cover shrinking and growing.
    u32 size = new_size == 100 ? payload : new_size;  // same payload: the in-place case
    u8 *q = (u8 *)ks_mem_realloc(p, size);
    ASSERT_NE(q, nullptr);
    // Only the smaller of the two sizes is preserved: at 40 the first 40 bytes are compared, at
    // 300 all 100.
    for (u32 i = 0; i < std::min(100u, size); i++) ASSERT_EQ(q[i], (u8)(i * 7 + 1)) << size << " at " << i;
    memset(q, 0xEE, size);  // every byte of the new size is the caller's
    EXPECT_EQ(stats().consistent, 1u) << size;
    EXPECT_EQ(ks_mem_heap_check(), 2);
    ks_mem_free(q);
  }
}

// ---- Bad pointers ------------------------------------------------------------------------------
TEST_F(MemTest, DoubleFreeIsRefusedAndWarned) {
  start();
  void *p = ks_mem_malloc(40);
  void *guard = ks_mem_malloc(40);
  ks_mem_free(p);
  // Taken after the valid release, so any difference from the later snapshot comes from the second
  // one.
  KS_MEM_HEAP_STATS before = stats();
  ks_test_boxes_clear();
  ks_error_code = -1;
  EXPECT_EQ(ks_mem_free(p), 0);
  EXPECT_TRUE(memory_raised(9));
  EXPECT_EQ(boxes_with("Warning, did not add with ks_malloc()", "Alert"), 1);
  KS_MEM_HEAP_STATS after = stats();
  EXPECT_EQ(after.heap_free, before.heap_free);
  EXPECT_EQ(after.free_block_count, before.free_block_count);
  EXPECT_EQ(after.consistent, 1u);
  ks_mem_free(guard);
}

// A block merged into the free block before it loses its header; freeing it
// again must not pass as a valid block.
TEST_F(MemTest, DoubleFreeOfAMergedBlockIsRefused) {
  start();
  void *a = untracked_alloc(64), *b = untracked_alloc(64);
  void *guard = untracked_alloc(16);
  untracked_free(a, 64);
  untracked_free(b, 64);  // merges into a
  KS_MEM_HEAP_STATS before = stats();
  ks_error_code = -1;
  // b now points into the payload of the free block at a. The helper returns nothing, so the
  // refusal is read from the error code and the unchanged statistics.
  untracked_free(b, 64);
  EXPECT_TRUE(memory_raised(9));
  KS_MEM_HEAP_STATS after = stats();
  EXPECT_EQ(after.heap_free, before.heap_free);
  EXPECT_EQ(after.free_block_count, before.free_block_count);
  EXPECT_EQ(after.consistent, 1u);
  (void)guard;
}

TEST_F(MemTest, ForeignPointersAreRefusedWithoutTouchingTheHeap) {
  start();
  void *tracked = ks_mem_malloc(64);
  // Zeroed so that the word in front of tracked + 16 is null, where a real payload has the address
  // of its block. The stack array is zeroed too, which does the same for stack_array + 8.
  memset(tracked, 0, 64);
  alignas(16) u8 stack_array[64] = {0};
  void *runtime = malloc(64);
  memset(runtime, 0x5A, 64);
  // Covers a stack address, one inside the array, a block of the C runtime, and an aligned and a
  // misaligned address inside a live block.
  std::vector<void *> foreign = {stack_array, stack_array + 8, runtime, (u8 *)tracked + 16, (u8 *)tracked + 3};
  for (void *p : foreign) {
    KS_MEM_HEAP_STATS before = stats();
    ks_test_boxes_clear();
    ks_error_code = -1;
    EXPECT_EQ(ks_mem_free(p), 0);
    EXPECT_TRUE(memory_raised(9)) << p;
    EXPECT_EQ(boxes_with("Warning, did not add with ks_malloc()", "Alert"), 1);
    KS_MEM_HEAP_STATS after = stats();
    EXPECT_EQ(after.heap_free, before.heap_free);
    EXPECT_EQ(after.allocation_count, before.allocation_count);
    EXPECT_EQ(after.consistent, 1u);
  }
  free(runtime);
  ks_test_boxes_clear();
  // The block whose inside was offered twice must still be released normally, with no warning.
  ks_mem_free(tracked);
  EXPECT_EQ(ks_test_boxes().size(), 0u);
}

TEST_F(MemTest, FreeOfNullRaisesCodeZero) {
  start();
  EXPECT_EQ(ks_mem_free(nullptr), 1);
  // Null is accepted with 1 but still raises code 0. start() set the code to -1, so the 0 cannot
  // be a leftover.
  EXPECT_TRUE(memory_raised(0));
}

// ---- Huge requests ----------------------------------------------------------------------------
TEST_F(MemTest, RequestsWhoseRoundingWrapsAreRefused) {
  start();
  ASSERT_EQ(ks_mem_align_push(4096), 1);  // makes the stack's own block first
  ASSERT_EQ(ks_mem_align_pop(), 1);
  // Read after the first push and pop, so that the push further down adds no block of its own to
  // the counts.
  i32 used = ks_mem_used_get();
  i32 count = stats().allocation_count;
  u32 buffers = stats().buffer_count;
  // With A at 16, 0xFFFFFFFF + 15 wraps to 14 and rounds to 0, and 0xFFFFFFF1 + 15 wraps to 0
  // exactly. The next two leave little or no room for a header. 0x80000000 wraps nowhere here but
  // has to be refused as well.
  for (u32 size : {0xFFFFFFFFu, 0xFFFFFFF1u, 0xFFFFFFFFu - H, 0xFFFFFFFFu - H - 2 * A, 0x80000000u}) {
    ks_error_code = -1;
    EXPECT_EQ(ks_mem_malloc(size), nullptr) << size;
    EXPECT_TRUE(memory_raised(1)) << size;
    EXPECT_EQ(untracked_alloc(size), nullptr) << size;
  }
  ASSERT_EQ(ks_mem_align_push(4096), 1);
  // 0xFFFFFFFF - 4000 + 4096 wraps to 95, so without a check the caller would receive a tiny block
  // for a request of nearly 4 GB.
  EXPECT_EQ(ks_mem_malloc(0xFFFFFFFFu - 4000), nullptr) << "request plus the alignment wraps";
  ASSERT_EQ(ks_mem_align_pop(), 1);
  EXPECT_EQ(ks_mem_used_get(), used);
  EXPECT_EQ(stats().allocation_count, count);
  // The refusals must come before the heap tries to grow, so the number of buffers is unchanged.
  EXPECT_EQ(stats().buffer_count, buffers);
  EXPECT_EQ(stats().consistent, 1u);
}

TEST_F(MemTest, CallocWhoseProductOverflowsIsRefused) {
  start();
  i32 used = ks_mem_used_get();
  // Products that leave 32 bits and wrap to a small number: 0x10000 x 0x10001 gives 65536, 2 x
  // 0x80000000 gives 0, the largest pair gives 1, and 3 x 0x55555556 gives 2. An unchecked product
  // would yield a block far too small.
  struct {
    u32 count, size;
  } cases[] = {{0x10000, 0x10001}, {2, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {3, 0x55555556u}};
  for (auto c : cases) {
    ks_error_code = -1;
    EXPECT_EQ(ks_mem_calloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
    EXPECT_TRUE(memory_raised(3));
  }
  EXPECT_EQ(ks_mem_used_get(), used);
  u8 *z = (u8 *)ks_mem_calloc(7, 13);
  ASSERT_NE(z, nullptr);
  // 7 x 13 is 91, an odd total, so the last bytes of the block are checked as well.
  for (int i = 0; i < 91; i++) EXPECT_EQ(z[i], 0);
  ks_mem_free(z);
}

TEST_F(MemTest, CallocZeroesAReusedBlock) {
  start();
  void *dirty = ks_mem_malloc(200);
  memset(dirty, 0xFF, 200);
  ks_mem_free(dirty);
  // 10 x 20 asks for the same 200 bytes that were just released full of 0xFF, so the block can be
  // reused and its old content would show.
  u8 *z = (u8 *)ks_mem_calloc(10, 20);
  for (int i = 0; i < 200; i++) ASSERT_EQ(z[i], 0) << i;
  ks_mem_free(z);
}

// ---- Realloc ---------------------------------------------------------------------------------
TEST_F(MemTest, FailedReallocKeepsTheBlockTracked) {
  start();
  u8 *p = (u8 *)ks_mem_malloc(50);
  memset(p, 0x42, 50);
  ASSERT_EQ(ks_mem_name(p, "keeper"), 1);
  i32 used = ks_mem_used_get();
  i32 count = stats().allocation_count;
  ks_error_code = -1;
  // This size is already a multiple of 16, so rounding leaves it alone, but a header no longer
  // fits in 32 bits on top of it. The failed resize must not drop the old block's tracking, name
  // or data, because the caller still holds p.
  EXPECT_EQ(ks_mem_realloc(p, 0xFFFFFFF0u), nullptr);
  EXPECT_TRUE(memory_raised(10));
  EXPECT_EQ(ks_mem_used_get(), used);
  EXPECT_EQ(stats().allocation_count, count);
  EXPECT_STREQ(ks_mem_name_get(p), "keeper");
  for (int i = 0; i < 50; i++) ASSERT_EQ(p[i], 0x42);
  ks_test_boxes_clear();
  ks_mem_free(p);
  EXPECT_EQ(ks_test_boxes().size(), 0u) << "its free is an ordinary one";
  EXPECT_EQ(stop(), 1) << "nothing leaked";
}

TEST_F(MemTest, ReallocOfAnUnknownPointerGivesNull) {
  start();
  alignas(16) u8 stack_array[64];
  void *runtime = malloc(32);
  i32 used = ks_mem_used_get();
  i32 count = stats().allocation_count;
  for (void *p : {(void *)stack_array, runtime}) {
    ks_error_code = -1;
    EXPECT_EQ(ks_mem_realloc(p, 10), nullptr);
    // An untracked pointer gives code 4 and is left alone, so the runtime block can still be
    // released by free() afterwards.
    EXPECT_TRUE(memory_raised(4));
  }
  free(runtime);
  EXPECT_EQ(ks_mem_used_get(), used);
  EXPECT_EQ(stats().allocation_count, count);
}

TEST_F(MemTest, ReallocKeepsDataNameAndCounters) {
  start();
  i32 used0 = ks_mem_used_get();
  u8 *p = (u8 *)ks_mem_realloc(nullptr, 30);  // as ks_mem_malloc
  ASSERT_NE(p, nullptr);
  // A tracked block costs its size plus a tracking record and the list node that holds the record.
  EXPECT_EQ(ks_mem_used_get() - used0, (i32)(30 + sizeof(KS_MEM_ELE) + sizeof(KS_LIST_NODE)));
  for (int i = 0; i < 30; i++) p[i] = (u8)i;
  ks_mem_name(p, "grower");
  void *blocker = ks_mem_malloc(16);  // no room to grow in place
  // Grows, moves, shrinks, keeps the size and shrinks to one byte. The expected counter holds the
  // current size, the 16 bytes of the blocker, two sets of tracking and the 7 bytes of the name
  // with its terminator; a resize may change only the first of these.
  for (u32 size : {60u, 4000u, 20u, 20u, 1u}) {
    u8 *q = (u8 *)ks_mem_realloc(p, size);
    ASSERT_NE(q, nullptr);
    // Compares at most 20 bytes, because the data behind them is lost once the block has shrunk to
    // 20.
    for (u32 i = 0; i < std::min(size, 20u); i++) ASSERT_EQ(q[i], (u8)i) << size;
    EXPECT_STREQ(ks_mem_name_get(q), "grower");
    // The name's copy counts too.
    EXPECT_EQ(ks_mem_used_get() - used0,
              (i32)(size + 16 + 2 * (sizeof(KS_MEM_ELE) + sizeof(KS_LIST_NODE)) + sizeof("grower")));
    if (q != p) {
      EXPECT_EQ(ks_mem_name_get(p), nullptr) << "the old pointer is forgotten";
    }
    p = q;
    EXPECT_EQ(stats().consistent, 1u);
  }
  ks_mem_free(p);
  ks_mem_free(blocker);
  // Releasing the block also releases the copy of its name, or the counter would stay 7 bytes too
  // high.
  EXPECT_EQ(ks_mem_used_get(), used0);
}

// ---- Names -------------------------------------------------------------------------------------
TEST_F(MemTest, NamingTwiceKeepsTheFormerName) {
  start();
  void *p = ks_mem_malloc(8);
  ASSERT_EQ(ks_mem_name(p, "first"), 1);
  ASSERT_EQ(ks_mem_name(p, "second"), 1);
  EXPECT_STREQ(ks_mem_name_get(p), "second (Previously known as first)");
  ks_mem_free(p);
}

TEST_F(MemTest, NamingErrors) {
  start();
  alignas(16) u8 other[16];
  ks_error_code = -1;
  // A null pointer gives code 6, while a pointer that is not tracked gives code 7 with the name as
  // detail.
  EXPECT_EQ(ks_mem_name(nullptr, "x"), 0);
  EXPECT_TRUE(memory_raised(6));
  ks_error_code = -1;
  EXPECT_EQ(ks_mem_name(other, "nobody"), 0);
  EXPECT_TRUE(memory_raised(7));
  EXPECT_STREQ(ks_error_detail_text, "Name: nobody");
  void *p = ks_mem_malloc(8);
  // A null name is refused and the block stays unnamed.
  EXPECT_EQ(ks_mem_name(p, nullptr), 0);
  EXPECT_EQ(ks_mem_name_get(p), nullptr);
  ks_error_code = -1;
  EXPECT_EQ(ks_mem_name_get(nullptr), nullptr);
  EXPECT_TRUE(memory_raised(6));
  ks_mem_free(p);
}

TEST_F(MemTest, DebugTwinsNameWithFileAndLine) {
  start();
  void *p = ks_mem_malloc(8);
  ks_mem_name_dbg(p, "texture", "gfx.cpp", 42);
  EXPECT_STREQ(ks_mem_name_get(p), "texture (Allocated or Named in file: gfx.cpp, on line: 42)");
  // The block has no name of its own, so the stored text is an empty name followed by the place,
  // which explains the leading space.
  void *q = ks_mem_malloc_dbg("load.cpp", 7, 20);
  EXPECT_STREQ(ks_mem_name_get(q), " (Allocated or Named in file: load.cpp, on line: 7)");
  EXPECT_STREQ(ks_error_file_line_text, "(File: load.cpp, Line: 7)");
  void *z = ks_mem_calloc_dbg("z.cpp", 9, 2, 4);
  EXPECT_STREQ(ks_mem_name_get(z), " (Allocated or Named in file: z.cpp, on line: 9)");
  // A resize names only a block that had no name.
  void *r = ks_mem_realloc_dbg("r.cpp", 11, nullptr, 8);
  EXPECT_STREQ(ks_mem_name_get(r), " (Allocated or Named in file: r.cpp, on line: 11)");
  // The block was already named when it was allocated, so the text keeps load.cpp and does not
  // take the place of the resize.
  q = ks_mem_realloc_dbg("again.cpp", 12, q, 3000);
  EXPECT_STREQ(ks_mem_name_get(q), " (Allocated or Named in file: load.cpp, on line: 7)");
  // Does the same as ks_mem_name_dbg() with the arguments in another order, and keeps the former
  // text in brackets.
  ks_mem_set_name_dbg("s.cpp", 3, p, "n");
  EXPECT_STREQ(ks_mem_name_get(p),
               "n (Allocated or Named in file: s.cpp, on line: 3) (Previously known as texture (Allocated or Named "
               "in file: gfx.cpp, on line: 42))");
  // A name longer than the naming buffer grows it.
  std::string long_name(600, 'L');
  // A null file name is printed as nothing and the line number is printed as given, even when
  // negative.
  ks_mem_name_dbg(z, long_name.c_str(), nullptr, -5);
  std::string expect = " (Allocated or Named in file: z.cpp, on line: 9)";
  expect = long_name + " (Allocated or Named in file: , on line: -5) (Previously known as " + expect + ")";
  EXPECT_EQ(ks_mem_name_get(z), expect);
  for (void *b : {p, q, z, r}) ks_mem_free_dbg("f.cpp", 1, b);
  EXPECT_EQ(stop(), 1);
}

// ---- Leak report and balance ------------------------------------------------------------------------------
TEST_F(MemTest, LeakReportNamesEveryUnfreedBlock) {
  // The second argument switches the exit report on.
  start(0, 1);
  void *a = ks_mem_malloc(40);
  ks_mem_name(a, "leaky");
  void *b = ks_mem_malloc(7);
  void *c = ks_mem_malloc(9);
  // One block is released, so the report has to tell live blocks from those that were merely
  // allocated at some time.
  ks_mem_free(c);
  (void)b;
  ks_test_boxes_clear();
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(boxes_with("Pointer not freed before exit! Name: 'leaky' Size: '40'", "Memory Info"), 1);
  EXPECT_EQ(boxes_with("Pointer not freed before exit! Name: '' Size: '7'", "Memory Info"), 1);
  // 47 is 40 + 7, the two leaked sizes. Their two tracking records and the name with its
  // terminator are added. The list nodes are absent from the sum, so they are already released
  // when the message is written.
  std::string left = "Memory not all freed: " + std::to_string(47 + 2 * sizeof(KS_MEM_ELE) + sizeof("leaky")) + " bytes left";
  EXPECT_EQ(boxes_with(left, "Alert"), 1);
  int leak_boxes = 0;
  for (const KsTestBox &x : ks_test_boxes()) leak_boxes += x.caption == "Memory Info";
  // Just the two leaked blocks may be listed, so nothing of the engine's own may show up as a
  // leak.
  EXPECT_EQ(leak_boxes, 2);
}

TEST_F(MemTest, LeakReportIsSilentWithTheSwitchOff) {
  start(0, 0);
  ks_mem_malloc(40);
  ks_test_boxes_clear();
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(ks_test_boxes().size(), 0u);
}

TEST_F(MemTest, MoreFreedThanAllocatedIsReported) {
  start(0, 1);
  void *p = untracked_alloc(16);
  // The size is wrong on purpose: 16 bytes were counted in and 32 are counted out, which leaves
  // -16 at exit.
  untracked_free(p, 32);
  ks_test_boxes_clear();
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(boxes_with("More memory freed with ks_mem than allocated: -16 bytes", "Alert"), 1);
}

TEST_F(MemTest, AllFreedEndsWithOne) {
  start(0, 1);
  void *p = ks_mem_malloc(10);
  ks_mem_free(p);
  ks_test_boxes_clear();
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(ks_test_boxes().size(), 0u);
}

TEST_F(MemTest, RunTimeHeapServesOutsideInitAndDeinit) {
  void *before = ks_mem_malloc(24);
  ASSERT_NE(before, nullptr);
  // Before the engine starts there is no heap, so the C runtime serves the call. The release then
  // answers 0 even for a valid block.
  EXPECT_EQ(ks_mem_free(before), 0);  // the run-time free (a sanitizer build checks the pairing)
  start();
  stop();
  // The same holds after the stop: allocation, resize and release must all reach the runtime, or
  // the block would be handed to the wrong allocator.
  void *after = ks_mem_calloc(2, 12);
  after = ks_mem_realloc(after, 100);
  EXPECT_EQ(ks_mem_free(after), 0);
  EXPECT_EQ(ks_mem_heap_check(), 1) << "no heap";
}

// ---- [System] statistics --------------------------------------------------------------------------
TEST_F(MemTest, SystemKeysAreWrittenInOrderAtExit) {
  std::string dir = ks_test_temp_dir("mem_system");
  // Set before the start, so that the engine finds the folder for its settings file.
  setenv("U3_APP_DATA_PATH", ks_test_win_path(dir).c_str(), 1);
  ks_test_switches() = KsTestSwitches{};
  ks_test_switches().mem = {0, 65536};
  ks_test_switches().io.ini = "settings.ini";
  ASSERT_TRUE(ks_test_engine_start());
  std::vector<void *> blocks;
  // 300 x 500 is 150000 bytes, more than the first buffer of 65536, so the totals cover several
  // buffers.
  for (int i = 0; i < 300; i++) blocks.push_back(ks_mem_malloc(500));  // grows the heap
  for (void *p : blocks) ks_mem_free(p);
  // The peak and the statistics are read while the engine runs, because the stop tears down the
  // heap they describe.
  i32 peak_used = ks_mem_peak_get();
  KS_MEM_HEAP_STATS s = stats();
  u32 total = ks_mem_total_ram_get(), free_ram = ks_mem_free_ram_get();
  EXPECT_EQ(ks_test_engine_stop(), 1);
  unsetenv("U3_APP_DATA_PATH");
  // Later tests of this process must not write [System] anywhere.
  ks_test_switches() = KsTestSwitches{};

  std::ifstream in(dir + "/settings.ini");
  ASSERT_TRUE(in.good());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  // Whole lines are compared, so order and spelling both matter. UsedRAM is the peak and not the
  // current value. TotalSizeHeap leaves out one header per buffer. The RAM sizes go through i32,
  // so amounts of 2 GB and more are expected as negative numbers.
  std::vector<std::string> expected = {"[System]",
                                       "TotalRAM=" + std::to_string((i32)total),
                                       "FreeRAM=" + std::to_string((i32)free_ram),
                                       "UsedRAM=" + std::to_string(peak_used),
                                       "MaxNumberAlloc=" + std::to_string(s.allocation_peak),
                                       "NumberAlloc=0",
                                       "TotalSizeHeap=" + std::to_string(s.buffer_bytes - H * s.buffer_count),
                                       "MaxUsedHeap=" + std::to_string(s.heap_used_peak),
                                       "UsedHeap=0"};
  EXPECT_EQ(lines, expected);
  EXPECT_GT(s.buffer_count, 1u);
  // Not an exact number, because the engine may hold allocations of its own at the peak.
  EXPECT_GE(s.allocation_peak, 300);
  std::filesystem::remove_all(dir);
}

// ---- Dump ----------------------------------------------------------------------------------------
TEST_F(MemTest, NameDumpListsBlocksInTrackingOrderWithFullPointers) {
  start();
  std::string dir = ks_test_temp_dir("mem_dump");
  void *a = ks_mem_malloc(11);
  void *b = ks_mem_malloc(22);
  void *c = ks_mem_malloc(33);
  ks_mem_name(b, "bee");
  // The address changes, but the entry keeps its place in the tracking list, so a is still
  // expected before b.
  a = ks_mem_realloc(a, 5000);  // moves, keeps its place
  std::string file = ks_test_win_path(dir + "/dump.txt");
  ASSERT_EQ(ks_mem_name_dump(file.c_str()), 1);
  std::ifstream in(dir + "/dump.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Rebuilds a line of the dump with the same field widths, so that the search finds the pointer,
  // size and name only if they stand together.
  auto line = [](void *p, int size, const char *name) {
    char buf[128];
    snprintf(buf, sizeof buf, "PTR = %16llx, Size = %10d, Name = %s\n", (unsigned long long)(uintptr_t)p, size, name);
    return std::string(buf);
  };
  // Searching backwards from position 0 finds the text only at the very start of the file.
  EXPECT_EQ(text.rfind("\n\n*** ks_mem_name_dump() begin ***\n\n", 0), 0u);
  size_t pa = text.find(line(a, 5000, "(null)"));
  size_t pb = text.find(line(b, 22, "bee"));
  size_t pc = text.find(line(c, 33, "(null)"));
  ASSERT_NE(pa, std::string::npos);
  ASSERT_NE(pb, std::string::npos);
  ASSERT_NE(pc, std::string::npos);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);
  // The total is the sum of every size listed.
  long sum = 0;
  // The 7 skips the characters of the search text and the 10 is the width of the size field.
  // Leading blanks are skipped by the number conversion.
  for (size_t at = text.find("Size = "); at != std::string::npos; at = text.find("Size = ", at + 1))
    sum += std::stol(text.substr(at + 7, 10));
  // At least the three blocks are included; tracked blocks of the engine may add to the sum.
  EXPECT_GE(sum, 5000 + 22 + 33);
  EXPECT_NE(text.find("\nTotal RAM allocated: " + std::to_string(sum) + "\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n*** ks_mem_name_dump() end ***\n\n"), std::string::npos);
  for (void *p : {a, b, c}) ks_mem_free(p);

  ks_test_boxes_clear();
  std::string missing = ks_test_win_path(dir + "/no/such/folder/dump.txt");
  // The folder does not exist, so the file cannot be opened. That gives 0 and a message, and the
  // blocks are not involved.
  EXPECT_EQ(ks_mem_name_dump(missing.c_str()), 0);
  EXPECT_EQ(boxes_with("Error opening " + missing + " in ks_mem_name_dump", "(null)"), 1);
  std::filesystem::remove_all(dir);
}

// ---- Heap check ----------------------------------------------------------------------------------
TEST_F(MemTest, HeapCheckFindsDamagedMarkers) {
  // The check answers 1 without a heap, 2 for a sound heap and 0 for damage, so the result is not
  // a plain yes or no.
  EXPECT_EQ(ks_mem_heap_check(), 1);
  start();
  void *p = ks_mem_malloc(64);
  void *q = ks_mem_malloc(64);
  void *guard = ks_mem_malloc(64);
  EXPECT_EQ(ks_mem_heap_check(), 2);

  // The word directly in front of a payload holds the address of its block header.
  KS_MEM_BLOCK *block = ((KS_MEM_BLOCK **)p)[-1];
  u32 marker = block->marker;
  block->marker = 0x12345678;
  ks_test_boxes_clear();
  EXPECT_EQ(ks_mem_heap_check(), 0);
  EXPECT_EQ(boxes_with("", "ks_mem_heap_check error"), 1);
  // The marker is put back before any block is released, because a release depends on it.
  block->marker = marker;
  EXPECT_EQ(ks_mem_heap_check(), 2);

  // A free list that leads to a block outside the chain.
  ks_mem_free(q);
  KS_MEM_BLOCK *free_block = nullptr;
  // Walks the chain from p's block to the first free one; the release of q just before puts a free
  // block into the heap.
  for (KS_MEM_BLOCK *k = block; k; k = k->next)
    if (k->marker == KS_MEM_BLOCK_FREE) {
      free_block = k;
      break;
    }
  ASSERT_NE(free_block, nullptr);
  KS_MEM_BLOCK fake;
  memset(&fake, 0, sizeof fake);
  KS_MEM_BLOCK *saved = free_block->next_free;
  // The zeroed block lives on the stack and is not in the chain, so following the free list from
  // here must be reported. The link is restored below, before the next release uses the list.
  free_block->next_free = &fake;
  ks_test_boxes_clear();
  EXPECT_EQ(ks_mem_heap_check(), 0);
  EXPECT_EQ(boxes_with("", "ks_mem_heap_check free error"), 1);
  free_block->next_free = saved;
  EXPECT_EQ(ks_mem_heap_check(), 2);
  ks_mem_free(p);
  ks_mem_free(guard);
}

TEST_F(MemTest, SmallHelpers) {
  u8 a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 0};
  // The arrays agree in their first two bytes and first differ at index 2, where 3 stands against
  // 9. That byte decides the sign, although the last bytes compare the other way round.
  EXPECT_EQ(ks_mem_compare(a, b, 2), 0);
  EXPECT_EQ(ks_mem_compare(a, b, 4), -1);
  EXPECT_EQ(ks_mem_compare(b, a, 4), 1);
  // As a signed byte 0x80 would be -128 and sort below 3; unsigned it is 128 and sorts above.
  u8 c[4] = {1, 2, 0x80, 0};
  EXPECT_EQ(ks_mem_compare(c, a, 4), 1) << "bytes compare unsigned";
  ks_mem_set(a, 7, 4);
  EXPECT_EQ(a[3], 7);
  ks_mem_copy(a, b, 4);
  EXPECT_EQ(a[2], 9);
  EXPECT_EQ(ks_mem_nothing(), 0);
  EXPECT_GE(ks_mem_runtime_heap_check(), 1);
}

// ---- Random traces ----------------------------------------------------------------------------------
// Any mix of operations keeps every rule: blocks tile their buffers, free
// neighbours are merged, heap used + heap free = the buffers' sizes, the fit
// tree answers as the walk would, data survives, counters balance.
TEST_F(MemTest, RandomTracesKeepTheHeapSound) {
  // The seeds are fixed, so a failing trace can be repeated with the seed and step from its
  // message.
  for (u32 seed : {1u, 2u, 3u}) {
    start(65536);
    std::mt19937 rng(seed);
    // What the test expects of one live block: its requested size, the first value of its byte
    // pattern and how it was allocated, which also decides how it has to be released.
    struct Live {
      u32 size;
      u8 fill;
      bool untracked;
    };
    std::map<u8 *, Live> live;
    ks_mem_align_push(32);  // the stack's own block, made once
    ks_mem_align_pop();
    // Read after the first push and pop, so that the storage of the alignment stack does not
    // disturb the running sum.
    i32 used0 = ks_mem_used_get();
    i64 expect_used = 0;
    int depth = 0;
    // The bytes count up from the fill value and wrap at 256: a fill of 250 gives 250 to 255 and
    // then 0. A neighbour writing into the block breaks the sequence.
    auto check = [&](u8 *p, const Live &l) {
      for (u32 i = 0; i < l.size; i++)
        if (p[i] != (u8)(l.fill + i)) return false;
      return true;
    };
    auto fill = [](u8 *p, u32 size, u8 f) {
      for (u32 i = 0; i < size; i++) p[i] = (u8)(f + i);
    };
    for (int step = 0; step < 4000; step++) {
      // Of 100 values, 40 allocate, 35 release, 20 resize and 5 change the alignment. An empty
      // heap turns the draw into an allocation, since the other branches need a block to pick.
      int op = (int)(rng() % 100);
      // One request in eight may reach almost 20000 bytes, the others stay below 300, which mixes
      // long and short free blocks.
      u32 size = (rng() % 8 == 0) ? rng() % 20000 : rng() % 300;
      if (op < 40 || live.empty()) {
        // A size of 0 cannot be untracked, because 0 is the value that switches untracked
        // allocation off.
        bool untracked = rng() % 5 == 0 && size;
        u8 *p = (u8 *)(untracked ? untracked_alloc(size) : (op % 2 ? ks_mem_malloc(size) : ks_mem_calloc(1, size)));
        ASSERT_NE(p, nullptr);
        u8 f = (u8)rng();
        fill(p, size, f);
        live[p] = {size, f, untracked};
        expect_used += size + (untracked ? 0 : sizeof(KS_MEM_ELE) + sizeof(KS_LIST_NODE));
      } else if (op < 75) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        ASSERT_TRUE(check(it->first, it->second)) << "step " << step;
        if (it->second.untracked) untracked_free(it->first, it->second.size);
        else ks_mem_free(it->first);
        expect_used -= it->second.size + (it->second.untracked ? 0 : sizeof(KS_MEM_ELE) + sizeof(KS_LIST_NODE));
        live.erase(it);
      } else if (op < 95) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        // Untracked blocks have no record for a resize to find. Leaving the loop body here also
        // skips the periodic checks for this step.
        if (it->second.untracked) continue;
        ASSERT_TRUE(check(it->first, it->second)) << "step " << step;
        // Copied before the entry is erased, because the erase makes the iterator unusable.
        Live l = it->second;
        u8 *q = (u8 *)ks_mem_realloc(it->first, size);
        ASSERT_NE(q, nullptr);
        // The old key goes before the new one is stored. A resize in place returns the same
        // pointer, and erasing afterwards would remove the fresh entry.
        live.erase(it);
        u32 kept = std::min(l.size, size);
        for (u32 i = 0; i < kept; i++) ASSERT_EQ(q[i], (u8)(l.fill + i)) << "step " << step;
        fill(q, size, l.fill);
        // The difference is formed in 64 bits; shrinking from 300 to 100 has to give -200 and not
        // a large unsigned number.
        expect_used += (i64)size - l.size;
        live[q] = {size, l.fill, false};
      } else if (op < 98 && depth < 3) {
        // Three values out of the five push, up to a depth of 3. At full depth they pop, like the
        // other two do when there is something to pop.
        ks_mem_align_push(32u << (rng() % 4));
        depth++;
      } else if (depth > 0) {
        ks_mem_align_pop();
        depth--;
      }
      if (step % 97 == 0) {
        KS_MEM_HEAP_STATS s = stats();
        ASSERT_EQ(s.consistent, 1u) << "seed " << seed << " step " << step;
        // Added in 64 bits so that the sum cannot wrap and match by accident.
        ASSERT_EQ((u64)s.heap_used + s.heap_free, s.buffer_bytes);
        ASSERT_EQ(ks_mem_used_get() - used0, expect_used);
        for (int k = 0; k < 8; k++) ASSERT_EQ(ks_mem_heap_fit_agrees(round_up(rng() % 30000)), 1);
        ASSERT_EQ(ks_mem_heap_check(), 2);
      }
    }
    while (depth-- > 0) ks_mem_align_pop();
    for (auto &[p, l] : live) {
      ASSERT_TRUE(check(p, l));
      if (l.untracked) untracked_free(p, l.size);
      else ks_mem_free(p);
    }
    KS_MEM_HEAP_STATS s = stats();
    EXPECT_EQ(s.consistent, 1u);
    // Free neighbours merge inside a buffer but not across buffers, so one free block per buffer
    // is the lowest possible count.
    EXPECT_EQ(s.free_block_count, s.buffer_count) << "everything merged back into one block per buffer";
    EXPECT_EQ(stop(), 1);
  }
}

// A long trace over many buffers whose free blocks fall on both sides of the
// size where the fit index changes its structure (64 KB payloads), with
// exact, tight and splittable requests and empty blocks: after every step
// batch the indexed fit must pick exactly the block the plain walk picks.
TEST_F(MemTest, IndexedFitAgreesWithTheWalkOverALongTrace) {
  start(262144);
  std::mt19937 rng(7);
  std::vector<std::pair<void *, u32>> live;
  // With A at 16 this is 65536, the payload at which the index changes its structure.
  const u32 limit = 4096 * A;
  auto request = [&]() -> u32 {
    // A sixth of the requests are empty, a sixth tiny, a sixth within two headers of the limit and
    // a sixth clearly large. The default takes two values, so a third are ordinary sizes below
    // 2048.
    switch (rng() % 6) {
      case 0: return 0;
      case 1: return rng() % 64;
      case 2: return limit - 2 * H + (rng() % (4 * H));  // around the index's limit
      case 3: return 60000 + rng() % 200000;
      default: return rng() % 2048;
    }
  };
  u32 checks = 0;
  for (int step = 0; step < 30000; step++) {
    // 52 allocations against 48 releases make the number of live blocks grow slowly, by about 1200
    // over 30000 steps, while free blocks keep appearing.
    if (live.empty() || rng() % 100 < 52) {
      u32 n = request();
      void *p = untracked_alloc(n);
      ASSERT_NE(p, nullptr);
      live.push_back({p, n});
    } else {
      size_t i = rng() % live.size();
      untracked_free(live[i].first, live[i].second);
      // The last entry fills the gap, so the removal moves nothing else. The order of the vector
      // has no meaning here.
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 50 == 0) {
      // Requests aimed at the payloads that are free right now, and at their
      // tight and splittable neighbours, as well as random ones.
      for (int k = 0; k < 12; k++) {
        u32 n = round_up(request());
        ASSERT_EQ(ks_mem_heap_fit_agrees(n), 1) << "step " << step << " request " << n;
        // The distances lie around the split rule: a free block exceeding the request by H has no
        // payload left for a rest, while one exceeding it by H + A does.
        for (u32 d : {0u, A, H, H + A}) {
          // The sizes are unsigned, so a distance larger than the request would wrap to a huge
          // value.
          if (n >= d) {
            ASSERT_EQ(ks_mem_heap_fit_agrees(n - d), 1) << "step " << step << " request " << n - d;
          }
          ASSERT_EQ(ks_mem_heap_fit_agrees(n + d), 1) << "step " << step << " request " << n + d;
        }
        checks++;
      }
    }
    if (step % 1000 == 0) {
      ASSERT_EQ(stats().consistent, 1u) << "step " << step;
    }
  }
  KS_MEM_HEAP_STATS s = stats();
  EXPECT_GT(s.buffer_count, 3u) << "the trace must spread over several buffers";
  EXPECT_EQ(s.consistent, 1u);
  EXPECT_GT(checks, 0u);
  // Each block goes back with its requested size. Empty requests carry a 0 and are thereby
  // released as tracked blocks, the way they were taken.
  for (auto &[p, n] : live) untracked_free(p, n);
  s = stats();
  EXPECT_EQ(s.consistent, 1u);
  EXPECT_EQ(s.free_block_count, s.buffer_count);
  EXPECT_EQ(stop(), 1);
}

// Many free blocks of one size: a size class that outgrows its small array
// and shrinks again must keep answering in address order, across buffers.
TEST_F(MemTest, CrowdedSizeClassKeepsAddressOrder) {
  start(65536);
  // A multiple of the alignment, so the payload of a hole is exactly the size requested again
  // later.
  const u32 size = 48;
  std::vector<void *> holes, spacers;
  // Enough holes of one payload to pass any small-array limit, spread over
  // several buffers: the first one is small, the rest are 1 MB each.
  for (int i = 0; i < 3000; i++) {
    holes.push_back(untracked_alloc(size));
    // A live block behind each hole prevents merging; otherwise the holes would not stay in one
    // size class.
    spacers.push_back(untracked_alloc(8));
    ASSERT_NE(holes.back(), nullptr);
    ASSERT_NE(spacers.back(), nullptr);
  }
  // 3000 pairs need at least 192000 bytes of payload, while the first buffer has 65536, so the
  // order across buffers is tested too.
  ASSERT_GT(stats().buffer_count, 1u);
  std::mt19937 rng(11);
  std::vector<size_t> order(holes.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Released in random order, the holes reach the index unsorted. An index that kept them in order
  // of release would fail the loop below.
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t k = 0; k < order.size(); k++) {
    untracked_free(holes[order[k]], size);
    if (k % 97 == 0) {
      ASSERT_EQ(ks_mem_heap_fit_agrees(round_up(size)), 1) << k;
      ASSERT_EQ(stats().consistent, 1u) << k;
    }
  }
  ASSERT_EQ(stats().consistent, 1u);
  // Taking them back one by one must hand out the holes in heap order:
  // buffers in chain order, addresses ascending inside each.
  std::vector<void *> again;
  for (size_t k = 0; k < holes.size(); k++) {
    ASSERT_EQ(ks_mem_heap_fit_agrees(round_up(size)), 1) << k;
    void *p = untracked_alloc(size);
    // The holes were allocated one after another, so holes[k] is the k-th in heap order and must
    // be the k-th handed out.
    ASSERT_EQ(p, holes[k]) << k;
    again.push_back(p);
    if (k % 101 == 0) {
      ASSERT_EQ(stats().consistent, 1u) << k;
    }
  }
  // Released again from the back, then every other one taken again.
  for (size_t k = again.size(); k-- > 0;) untracked_free(again[k], size);
  ASSERT_EQ(stats().consistent, 1u);
  for (size_t k = 0; k < holes.size(); k += 2) {
    void *p = untracked_alloc(size);
    // Nothing is released in between, so 1500 requests receive the first 1500 holes in a row: k =
    // 4 is the third request and gets holes[2].
    ASSERT_EQ(p, holes[k / 2]) << k;
  }
  ASSERT_EQ(stats().consistent, 1u);
  // Uses the same index k / 2 as above, so exactly the holes just taken go back.
  for (size_t k = 0; k < holes.size(); k += 2) untracked_free(holes[k / 2], size);
  // 8 is the size requested for the spacers, although their payload was rounded up; the counter
  // works with the requested size.
  for (void *p : spacers) untracked_free(p, 8);
  KS_MEM_HEAP_STATS s = stats();
  EXPECT_EQ(s.consistent, 1u);
  // With the spacers gone, no live block separates the holes, and each buffer has to end as one
  // free block.
  EXPECT_EQ(s.free_block_count, s.buffer_count);
  EXPECT_EQ(stop(), 1);
}

}  // namespace
