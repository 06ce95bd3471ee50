// The recorded-game reader on arbitrary bytes: whatever the counts say, the
// tables keep within their sizes, the counts kept match what was read, and
// the replay never draws past the numbers kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "game.h"
#include "ks_mem.h"
#include "support_fuzz.h"
#include "win_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KsFuzzFile file;
  static bool started = false;
  if (!started) {
    ks_fuzz_engine_start();
    file = ks_fuzz_file("demo", ".dem");
    Rand_Table = (i32 *)engine_malloc(sizeof(i32) * GAME_RAND_TABLE_COUNT, "rand table");
    Player_Movement_Table = (u8 *)engine_malloc(GAME_MOVEMENT_TABLE_SIZE, "player movement table");
    if (!Rand_Table || !Player_Movement_Table) abort();
    started = true;
  }
  if (!ks_fuzz_file_write(file, data, size)) return 0;
  if (Demo_Load_File(file.engine.c_str()) != 1) abort();
  if (demo_step_count < 0 || demo_step_count > GAME_MOVEMENT_TABLE_SIZE) abort();
  if (rand_count < 0 || rand_count > GAME_RAND_TABLE_COUNT) abort();
  if (size >= 12 && (size_t)demo_step_count > size - 12) abort();
  demo_playback = 1;
  rand_index = 0;
  for (i32 i = 0; i <= rand_count; i++) Demo_Rand();
  if (rand_index != rand_count || Demo_Rand() != 0) abort();
  demo_playback = 0;
  // A report posts a close request; nobody reads them here.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  return 0;
}
