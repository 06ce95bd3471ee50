// The high-score reader on arbitrary bytes: every name stays a string of at
// most four characters in its block, and a table saved and read back is the
// same table.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "game.h"
#include "ks_io_internal.h"
#include "ks_mem.h"
#include "support_fuzz.h"
#include "win_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  static std::string table, user_dir;
  if (!started) {
    ks_fuzz_engine_start();
    // The table is the user's: a data folder of this process's own.
    KsFuzzFile folder = ks_fuzz_file("hiscore", "");
    mkdir(folder.native.c_str(), 0700);
    table = folder.native + "/highscor.dat";
    user_dir = folder.engine + "\\";
    ks_io_user_dir = user_dir.data();
    started = true;
  }
  FILE *out = fopen(table.c_str(), "wb");
  if (!out) return 0;
  bool whole = size == 0 || fwrite(data, 1, size, out) == size;
  if (fclose(out) != 0 || !whole) return 0;

  Load_Hi_Scores();
  if (!hi_score_names_loaded) abort();
  i32 values[GAME_HI_SCORE_COUNT];
  char names[GAME_HI_SCORE_COUNT][5];
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    if (!hi_score_name[i] || strnlen(hi_score_name[i], 100) > 4) abort();
    values[i] = hi_score_value[i];
    memcpy(names[i], hi_score_name[i], 5);
  }
  Save_Hi_Scores();
  Free_Hi_Score_Names();
  Load_Hi_Scores();
  for (int i = 0; i < GAME_HI_SCORE_COUNT; i++) {
    if (hi_score_value[i] != values[i]) abort();
    // Bytes after a name's 0 are not part of it.
    if (strcmp(hi_score_name[i], names[i]) != 0) abort();
  }
  Free_Hi_Score_Names();
  // A report posts a close request; nobody reads them here.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  return 0;
}
