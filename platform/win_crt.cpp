/*
 * plat_rand advances the calling thread's state; plat_srand replaces it, restarting the sequence.
 */
#include "win_crt.h"

namespace {
thread_local unsigned rand_state = 1;
}  // namespace

int plat_rand(void) {
  rand_state = rand_state * 214013u + 2531011u;
  return static_cast<int>((rand_state >> 16) & PLAT_RAND_MAX);
}

void plat_srand(unsigned seed) { rand_state = seed; }
