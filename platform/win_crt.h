// The C run-time's random numbers as the engine was written against them.
// glibc's rand gives other numbers; here every machine draws the same
// sequence, so a run, a recorded game and a test's expectation come out alike.
// State starts at 1; each draw: state = state * 214013 + 2531011, result the
// state's bits 16..30 (0..PLAT_RAND_MAX). Each thread keeps its own state, as
// the run-time the engine knew did.
#pragma once

#define PLAT_RAND_MAX 0x7FFF

int plat_rand(void);
void plat_srand(unsigned seed);
