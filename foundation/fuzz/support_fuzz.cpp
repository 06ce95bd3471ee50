/*
 * Starts the engine once, then carries each fuzz input through one scratch file, written by its
 * native path and read back by its engine path.
 */
#include "support_fuzz.h"

#include <unistd.h>

#include <cstdio>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {

u32 fuzz_switch = 0;
KS_MEM_CONFIG fuzz_mem = {0, 0};
// ks_io_init keeps this address, so the config must outlive the call.
KS_IO_CONFIG fuzz_io = {0, 0, nullptr, nullptr};

int fuzz_no_box(HWND, const char *, const char *, UINT) { return IDOK; }

}  // namespace

void ks_fuzz_engine_start(void) {
  static bool started = false;
  if (started) return;
  started = true;
  plat_msgbox_hook_set(fuzz_no_box);
  // Clears the module registry, so it must run before ks_io_init registers there.
  ks_error_init(&fuzz_switch);
  ks_list_init(&fuzz_switch);
  ks_mem_init(&fuzz_mem);
  ks_str_init(&fuzz_switch);
  ks_io_init(&fuzz_io);
}

KsFuzzFile ks_fuzz_file(const char *stem, const char *extension) {
  KsFuzzFile file;
  file.native = std::string("/tmp/ks_fuzz_") + stem + "_" + std::to_string(static_cast<long>(getpid())) + extension;
  file.engine = file.native;
  for (char &c : file.engine)
    if (c == '/') c = '\\';
  return file;
}

bool ks_fuzz_file_write(const KsFuzzFile &file, const uint8_t *data, size_t size) {
  FILE *out = fopen(file.native.c_str(), "wb");
  if (!out) return false;
  bool whole = size == 0 || fwrite(data, 1, size, out) == size;
  // Closing comes first so a short write still releases the stream; buffered data can also fail
  // here.
  return fclose(out) == 0 && whole;
}
