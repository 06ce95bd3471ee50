// The run-time's random numbers: the classic sequence from the first draw,
// a seed starting it over, and one state per thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win_crt.h"

namespace {

const int kFirstDraws[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};

std::vector<int> draws(size_t n) {
  std::vector<int> out;
  for (size_t i = 0; i < n; i++) out.push_back(plat_rand());
  return out;
}

TEST(CrtRand, AThreadThatNeverSeedsDrawsTheClassicSequence) {
  // A fresh thread has a state of its own, unseeded.
  std::vector<int> got;
  std::thread([&] { got = draws(std::size(kFirstDraws)); }).join();
  EXPECT_EQ(std::vector<int>(std::begin(kFirstDraws), std::end(kFirstDraws)), got);
}

TEST(CrtRand, SeedOneStartsTheSequenceOverAndOtherSeedsDiffer) {
  plat_srand(1);
  std::vector<int> first = draws(10);
  EXPECT_EQ(std::vector<int>(std::begin(kFirstDraws), std::end(kFirstDraws)), first);
  plat_srand(2);
  EXPECT_NE(first, draws(10));
  plat_srand(0);
  EXPECT_EQ(38, plat_rand());  // (2531011 >> 16) & 0x7FFF
}

TEST(CrtRand, DrawsStayInRange) {
  plat_srand(12345);
  for (int i = 0; i < 100000; i++) {
    int r = plat_rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, PLAT_RAND_MAX);
  }
}

TEST(CrtRand, ThreadsDoNotDisturbEachOther) {
  plat_srand(1);
  EXPECT_EQ(41, plat_rand());
  std::thread([] {
    plat_srand(99);
    for (int i = 0; i < 1000; i++) plat_rand();
  }).join();
  EXPECT_EQ(18467, plat_rand());
}

}  // namespace
