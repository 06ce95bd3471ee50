// The level file reader on arbitrary bytes: the input becomes "data\levels.txt"
// of the working folder. Whatever it holds, every table entry keeps strings
// that fit their blocks, the count stays inside the tables, and releasing the
// tables gives back every block.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game.h"
#include "ks_mem.h"
#include "support_fuzz.h"
#include "win_message.h"

namespace {

// Lines as the line reader sees them; one longer than the reader holds ends
// the program by design, so such inputs are left out.
bool fuzz_lines_fit(const uint8_t *data, size_t size) {
  size_t length = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 13 || data[i] == 0xFF) {
      if (data[i] == 13) i++;
      length = 0;
    } else if (data[i] >= 32 && ++length > GAME_LINE_SIZE - 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  static std::string file_name;
  if (!started) {
    ks_fuzz_engine_start();
    std::string dir = "/tmp/ks_fuzz_levels_" + std::to_string((long)getpid());
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/data").c_str(), 0700);
    if (chdir(dir.c_str()) != 0) abort();
    file_name = dir + "/data/levels.txt";
    started = true;
  }
  if (!fuzz_lines_fit(data, size)) return 0;
  FILE *out = fopen(file_name.c_str(), "wb");
  if (!out) return 0;
  bool whole = size == 0 || fwrite(data, 1, size, out) == size;
  fclose(out);
  if (!whole) return 0;

  i32 used = ks_mem_used_get();
  Levels_Init();
  if (level_count < 1 || level_count > GAME_LEVEL_COUNT) abort();
  for (int n = 0; n < GAME_LEVEL_COUNT; n++) {
    if (level_type[n] != 1 && level_type[n] != 2) abort();
    if (!level_bullet_kinds[n] || strlen(level_bullet_kinds[n]) > 199) abort();
    for (int r = 0; r < GAME_LEVEL_ROW_COUNT; r++)
      if (!level_rows[n][r] || strlen(level_rows[n][r]) > 16) abort();
  }
  Free_Levels();
  if (ks_mem_used_get() != used) abort();
  // A report posts a close request; nobody reads them here.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  return 0;
}
