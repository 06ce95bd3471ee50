// Engine pools, array sets, the host callbacks, the generator and the CRC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mus_internal.h"
#include "support_engine.h"

namespace {

// Checks pool allocation, arrays laid out together in one pool block, the random generators and
// the CRC against exact expected values. Each PoolTest case runs between an engine start and stop
// and creates its own pool, so a final destroy returning 1 also shows that nothing was left
// allocated. The array tests share file-level counts and pointers that outlive a test, so each
// sets the counts it needs before allocating. The generator and CRC tests need no engine and seed
// their state first.
class PoolTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so the stop call also
  // follows a failed start.
  void SetUp() override { ASSERT_TRUE(ks_test_engine_start()); }
  void TearDown() override {
    // Disarms a failure that a test set up but left unused by ending early, so it cannot hit an
    // allocation of the next test.
    mus_pool_fail_countdown = 0;
    ks_test_engine_stop();
  }
};

TEST_F(PoolTest, SeventeenthAllocationChainsABlockThatStaysAfterItIsFreed) {
  // Taken before the pool exists, so the last check covers the pool itself and its chained block
  // as well as the allocations.
  i32 before = ks_mem_used_get();
  MUS_POOL *pool = mus_pool_create();
  ASSERT_NE(pool, nullptr);
  std::vector<void *> blocks;
  for (int i = 0; i < 16; i++) blocks.push_back(mus_pool_alloc(pool, 10, 4, 0));
  EXPECT_EQ(mus_pool_block_count(pool), 1u);
  void *seventeenth = mus_pool_alloc(pool, 10, 4, 0);
  ASSERT_NE(seventeenth, nullptr);
  EXPECT_EQ(mus_pool_block_count(pool), 2u);
  EXPECT_EQ(mus_pool_free(pool, seventeenth), 1);
  EXPECT_EQ(mus_pool_block_count(pool), 2u);
  EXPECT_EQ(mus_pool_free(pool, seventeenth), 0) << "a pointer freed twice is not found";
  EXPECT_EQ(mus_pool_free(pool, nullptr), 0);
  // A refused destroy leaves the pool intact: the sixteen frees that follow still find their
  // blocks.
  EXPECT_EQ(mus_pool_destroy(pool), 0) << "allocations remain";
  for (void *p : blocks) EXPECT_EQ(mus_pool_free(pool, p), 1);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
  EXPECT_EQ(mus_pool_destroy(nullptr), 0);
  EXPECT_EQ(ks_mem_used_get(), before);
}

TEST_F(PoolTest, AllocationsAreAlignedAndUsable) {
  MUS_POOL *pool = mus_pool_create();
  for (u32 alignment : {1u, 2u, 4u, 8u, 16u, 64u, 256u}) {
    u8 *p = (u8 *)mus_pool_alloc(pool, 100, alignment, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % alignment, 0u) << alignment;
    memset(p, 0xAB, 100);  // the sanitizer sees a write past the block
    EXPECT_EQ(mus_pool_free(pool, p), 1);
  }
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

TEST_F(PoolTest, RollbackFreesExactlyTheFlaggedBlocksAndCommitKeepsThem) {
  MUS_POOL *pool = mus_pool_create();
  void *kept = mus_pool_alloc(pool, 8, 4, 0);
  std::vector<void *> flagged;
  // With the kept block this makes 21 allocations, more than the 16 slots of one block, so the
  // rollback has to reach into a chained block too.
  for (int i = 0; i < 20; i++) flagged.push_back(mus_pool_alloc(pool, 8, 4, 1));
  EXPECT_EQ(mus_pool_flagged_count(pool), 20u);
  mus_pool_rollback(pool);
  EXPECT_EQ(mus_pool_used_count(pool), 1u);
  EXPECT_EQ(mus_pool_free(pool, kept), 1);

  void *a = mus_pool_alloc(pool, 8, 4, 1);
  mus_pool_commit(pool);
  EXPECT_EQ(mus_pool_flagged_count(pool), 0u);
  mus_pool_rollback(pool);
  EXPECT_EQ(mus_pool_used_count(pool), 1u) << "a committed block survives a rollback";
  EXPECT_EQ(mus_pool_free(pool, a), 1);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

TEST_F(PoolTest, ASlotReusedWithoutTheFlagDoesNotInheritAStaleFlag) {
  MUS_POOL *pool = mus_pool_create();
  void *temporary = mus_pool_alloc(pool, 8, 4, 1);
  EXPECT_EQ(mus_pool_free(pool, temporary), 1);
  // The same slot now holds an allocation made without the flag (as the
  // voice arrays are): a later failed load must not free it.
  void *voice_arrays = mus_pool_alloc(pool, 8, 4, 0);
  EXPECT_EQ(mus_pool_flagged_count(pool), 0u);
  mus_pool_rollback(pool);
  EXPECT_EQ(mus_pool_used_count(pool), 1u);
  EXPECT_EQ(mus_pool_free(pool, voice_arrays), 1);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

TEST_F(PoolTest, FailedAllocationLeavesThePoolConsistent) {
  MUS_POOL *pool = mus_pool_create();
  // A countdown of 1 fails the very next allocation and is then spent, so the later null result
  // comes from the size alone: 0xFFFFFFF0 + 64 is 48 in 32 bits.
  mus_pool_fail_countdown = 1;
  EXPECT_EQ(mus_pool_alloc(pool, 8, 4, 1), nullptr);
  EXPECT_EQ(mus_pool_used_count(pool), 0u);
  EXPECT_EQ(mus_pool_alloc(pool, 0xFFFFFFF0u, 64, 1), nullptr) << "size plus alignment wraps";
  void *p = mus_pool_alloc(pool, 8, 4, 1);
  EXPECT_NE(p, nullptr);
  // Stands in for freeing p by itself; without it the destroy below would return 0.
  mus_pool_free_all(pool);
  EXPECT_EQ(mus_pool_used_count(pool), 0u);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

// A set shaped like the voice set: per voice a record and a row of slots.
struct Rec {
  u32 a, b;
};
// The plain counts are what a test asks for; the _laid twins hold what the current block was laid
// out with. A resize needs both, to find old rows and place new ones.
u32 set_count = 0, set_count_laid = 0, set_slots = 0, set_slots_laid = 0, set_b = 0, set_b_laid = 0;
u8 *set_bytes = nullptr;
Rec *set_recs = nullptr;
u16 *set_slot_array = nullptr;
u32 *set_cube = nullptr;
// The outer dimension comes from the set, the inner ones from each entry's count pairs. The byte
// array stands first so that an odd count forces padding before the records.
const MUS_ARRAY_ENTRY set_entries[] = {
    {MUS_ARRAY_1D, 1, nullptr, nullptr, nullptr, nullptr, (void **)&set_bytes},
    {MUS_ARRAY_1D, sizeof(Rec), nullptr, nullptr, nullptr, nullptr, (void **)&set_recs},
    {MUS_ARRAY_2D, sizeof(u16), &set_slots, &set_slots_laid, nullptr, nullptr, (void **)&set_slot_array},
    {MUS_ARRAY_3D, sizeof(u32), &set_slots, &set_slots_laid, &set_b, &set_b_laid, (void **)&set_cube},
    {MUS_ARRAY_END, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
const MUS_ARRAY_SET test_set = {&set_count, &set_count_laid, set_entries};

TEST_F(PoolTest, ArraySetLayoutAlignsEveryArrayToItsElementSize) {
  MUS_POOL *pool = mus_pool_create();
  set_count = 3;
  set_slots = 2;
  set_b = 2;
  // 3 bytes, pad to 8 for the 8-byte records, 3 x 8, then 3 x 2 u16, then 3 x 2 x 2 u32
  EXPECT_EQ(mus_arrays_size(&test_set), 3u + 5 + 24 + 12 + 48);
  ASSERT_EQ(mus_arrays_alloc(&test_set, pool, 0), 0);
  EXPECT_EQ(mus_arrays_block(&test_set), (void *)set_bytes);
  // Alignment follows the element size, 8, not the 4 that Rec's u32 fields need; otherwise the
  // records would start at 4. Offsets 32 and 44 already suit u16 and u32, so no more padding
  // follows.
  EXPECT_EQ((u8 *)set_recs - set_bytes, 8);
  EXPECT_EQ((u8 *)set_slot_array - set_bytes, 32);
  EXPECT_EQ((u8 *)set_cube - set_bytes, 44);
  EXPECT_EQ(set_recs[2].a, 0u) << "zeroed";
  mus_arrays_free(&test_set, pool);
  EXPECT_EQ(set_bytes, nullptr);
  EXPECT_EQ(set_cube, nullptr);
  EXPECT_EQ(set_count_laid, 0u);
  set_count = 0;
  ASSERT_EQ(mus_arrays_alloc(&test_set, pool, 0), 0);
  EXPECT_EQ(set_recs, nullptr) << "a total of 0 bytes leaves every pointer null";
  // Succeeds with no mus_arrays_free before it, because the empty set took no allocation from the
  // pool.
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

TEST_F(PoolTest, ResizeFromOneToFiveSlotsKeepsEveryRowsFirstSlotAtItsStart) {
  MUS_POOL *pool = mus_pool_create();
  set_count = 4;
  set_slots = 1;
  set_b = 3;
  ASSERT_EQ(mus_arrays_alloc(&test_set, pool, 0), 0);
  for (u32 v = 0; v < 4; v++) {
    set_recs[v] = {v + 100, v + 200};
    set_slot_array[v] = (u16)(v + 1);
    // An element [v][s][k] lies at (v * slots + s) * set_b + k; with one slot that is v * 3 + k.
    for (u32 k = 0; k < 3; k++) set_cube[v * 3 + k] = v * 10 + k;
  }
  set_slots = 5;
  ASSERT_EQ(mus_arrays_resize(&test_set, pool, 0), 0);
  for (u32 v = 0; v < 4; v++) {
    EXPECT_EQ(set_recs[v].a, v + 100);
    // Row v now starts at v * 5: voice 1's value moves from index 1 to 5, which a flat copy of the
    // old array would miss.
    EXPECT_EQ(set_slot_array[v * 5], v + 1);
    for (u32 s = 1; s < 5; s++) EXPECT_EQ(set_slot_array[v * 5 + s], 0u);
    for (u32 k = 0; k < 3; k++) EXPECT_EQ(set_cube[(v * 5 + 0) * 3 + k], v * 10 + k);
  }
  // Shrinking the outer count and the innermost one keeps what still fits.
  set_count = 2;
  set_b = 1;
  ASSERT_EQ(mus_arrays_resize(&test_set, pool, 0), 0);
  // Voice 1, slot 0, k 0 is now at (1 * 5 + 0) * 1 = 5 and still holds 1 * 10 + 0.
  EXPECT_EQ(set_cube[5 * 1 * 1], 10u);
  EXPECT_EQ(set_recs[1].b, 201u);
  // A failed resize keeps the old block and layout.
  u8 *old = set_bytes;
  set_count = 50;
  mus_pool_fail_countdown = 1;
  EXPECT_NE(mus_arrays_resize(&test_set, pool, 0), 0);
  EXPECT_EQ(set_bytes, old);
  EXPECT_EQ(set_count_laid, 2u);
  // Brings the wanted count back in line with the two-voice block that is still held.
  set_count = 2;
  mus_arrays_clear(&test_set);
  EXPECT_EQ(set_recs[1].b, 0u);
  mus_arrays_free(&test_set, pool);
  EXPECT_EQ(mus_pool_destroy(pool), 1);
}

TEST(PoolGenerator, ParkMillerSequenceAndSeeds) {
  mus_rand_seed(1);
  EXPECT_EQ(mus_rand_next(), 16807u);
  EXPECT_EQ(mus_rand_next(), 282475249u);
  // The minimal standard generator's published check: seed 1, 10000 steps.
  mus_rand_seed(1);
  u32 v = 0;
  for (int i = 0; i < 10000; i++) v = mus_rand_next();
  EXPECT_EQ(v, 1043618065u);
  // Against the division form, from seeds that exercise both folds.
  for (u32 seed : {2u, 0x7FFFFFFEu, 123456789u, 0x40000000u}) {
    mus_rand_seed(seed);
    u64 ref = seed;
    for (int i = 0; i < 100; i++) {
      // The product is formed in 64 bits, so the plain remainder is exact.
      ref = ref * 16807 % 2147483647;
      ASSERT_EQ(mus_rand_next(), (u32)ref) << seed;
    }
  }
  mus_rand_seed(0);
  // Zero would stay zero under multiplication, so it is replaced by 1.
  EXPECT_EQ(mus_rand_get_seed(), 1u);
  mus_api_rand_seed(0x80000005u);
  // The top bit is masked off; a remainder by 2147483647 would give 6 instead.
  EXPECT_EQ(mus_rand_get_seed(), 5u);
  u32 before = mus_rand_get_seed();
  EXPECT_EQ(mus_rand(0), 0u);
  EXPECT_EQ(mus_rand_get_seed(), before) << "mus_rand(0) does not advance";
  for (int i = 0; i < 100; i++) EXPECT_LT(mus_rand(7), 7u);
}

TEST(PoolGenerator, HostRandomSeedUsesTheClassicRuntimeGeneratorOfItsOwn) {
  mus_host_random_state_set(1);
  u32 state = 1;
  auto crt = [&state]() {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 5; i++) {
    // The declarators are evaluated left to right, which matters because each draw has its own
    // place in the result.
    u32 r1 = crt(), r2 = crt(), r3 = crt();
    u32 got = 0;
    mus_host_random_seed(&got);
    EXPECT_EQ(got, ((r1 * 4 + r2) << 15) + r3);
  }
  // The first values of the classic generator from state 1: 41, 18467, 6334.
  mus_host_random_state_set(1);
  u32 got = 0;
  mus_host_random_seed(&got);
  // 41 * 4 + 18467 = 18631; shifted by 15 and with 6334 added, that is 610506942. Larger draws may
  // pass 32 bits and wrap.
  EXPECT_EQ(got, ((41u * 4 + 18467u) << 15) + 6334u);
}

TEST(PoolCrc, StandardCheckValueAndContinuation) {
  const char *text = "123456789";
  EXPECT_EQ(mus_crc32(text, 9), 0xCBF43926u);
  EXPECT_EQ(mus_crc32(text, 0), 0u);
  u32 part = mus_crc32(text, 4);
  // The update takes the finished CRC of the first four bytes, so data can be fed in pieces
  // without separate state.
  EXPECT_EQ(mus_crc32_update(text + 4, 5, part), 0xCBF43926u);
  EXPECT_EQ(mus_crc32_update(text, 0, 0x12345678u), 0x12345678u);
  u8 zeros[32] = {0};
  EXPECT_EQ(mus_crc32(zeros, 32), 0x190A55ADu);
}

}  // namespace
