// The optional link to a biofeedback device: an outside library loaded at run
// time, two readings a frame, and their minimum, maximum and running average.
#include <cstring>

#include "game.h"
#include "win_kernel.h"

namespace {

// Finds three entry points in a library at run time and passes its readings on to the game. The
// handle and the three pointers are shared state, set together by bio_load and cleared together by
// bio_forget. Until a load succeeds, bio_update gives zeros and bio_unload does nothing.
typedef i32 (*bio_init_fn)(void);
typedef i32 (*bio_read_fn)(float *readings);
typedef i32 (*bio_deinit_fn)(void);

HMODULE bio_library = nullptr;
bio_init_fn bio_dll_init = nullptr;
bio_read_fn bio_dll_update = nullptr;
bio_deinit_fn bio_dll_deinit = nullptr;

// Clears the pointers along with the handle, since they point into code that FreeLibrary may
// unmap.
void bio_forget(void) {
  if (bio_library) FreeLibrary(bio_library);
  bio_library = nullptr;
  bio_dll_init = nullptr;
  bio_dll_update = nullptr;
  bio_dll_deinit = nullptr;
}

}  // namespace

i32 bio_load(void) {
  bio_library = LoadLibraryA("biofeed\\qtx4dll.dll");
  if (!bio_library) return 0;
  bio_dll_init = reinterpret_cast<bio_init_fn>(GetProcAddress(bio_library, "bio_dll_init"));
  bio_dll_update = reinterpret_cast<bio_read_fn>(GetProcAddress(bio_library, "bio_dll_update"));
  bio_dll_deinit = reinterpret_cast<bio_deinit_fn>(GetProcAddress(bio_library, "bio_dll_deinit"));
  if (!bio_dll_init || !bio_dll_update || !bio_dll_deinit) {
    bio_forget();
    return 0;
  }
  // A zero result means failure; the library is then released without calling its deinit.
  if (!bio_dll_init()) {
    bio_forget();
    return 0;
  }
  // The first readings of a device settle slowly; a hundred reads warm them up.
  Bio_Readings scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  // Warm-up goes into scratch, so these readings never touch the caller's extremes or average.
  for (int i = 0; i < 100; i++) bio_update(&scratch);
  return 1;
}

i32 bio_update(Bio_Readings *readings) {
  if (!readings) return 0;
  if (!bio_library || !bio_dll_update) {
    readings->last_a = 0.0f;
    readings->last_b = 0.0f;
    return 0;
  }
  float values[2] = {0.0f, 0.0f};
  // A failed read zeroes only the last values; the statistics stay as they were.
  if (!bio_dll_update(values)) {
    readings->last_a = 0.0f;
    readings->last_b = 0.0f;
    return 0;
  }
  readings->last_a = values[0];
  readings->last_b = values[1];
  float *minimum[2] = {&readings->minimum_a, &readings->minimum_b};
  float *maximum[2] = {&readings->maximum_a, &readings->maximum_b};
  float *average[2] = {&readings->average_a, &readings->average_b};
  // Each new reading weighs half: from an average of 0, two readings of 8 give 4, then 6.
  for (int i = 0; i < 2; i++) {
    const float v = values[i];
    if (v < *minimum[i]) *minimum[i] = v;
    if (v > *maximum[i]) *maximum[i] = v;
    *average[i] = (v + *average[i]) * 0.5f;
  }
  return 1;
}

void bio_unload(void) {
  if (!bio_library) return;
  // Must run before bio_forget, which releases the library holding this function.
  if (bio_dll_deinit) bio_dll_deinit();
  bio_forget();
}
