// Fuzz target: any bytes as "resource.dat". Init must either refuse the file
// or give a table whose every entry opens and reads inside its bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_io_internal.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {
int quiet_box(HWND, const char *, const char *, UINT) { return IDOK; }
u32 report_off = 0;
KS_MEM_CONFIG mem_config = {0, 0};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/ks_fuzz_archive_" + std::to_string(getpid()) + ".dat";
  static std::string engine_path = [] {
    std::string p = path;
    for (char &c : p)
      if (c == '/') c = '\\';
    return p;
  }();
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) return 0;
  if (size) fwrite(data, 1, size, out);
  fclose(out);

  plat_msgbox_hook_set(quiet_box);
  ks_error_init(&report_off);
  ks_list_init(&report_off);
  ks_mem_init(&mem_config);
  ks_str_init(&report_off);
  KS_IO_CONFIG config = {0, 0, engine_path.c_str(), nullptr};
  if (ks_io_init(&config) == 1 && ks_io_toc) {
    for (u32 row = 0; row < ks_io_toc_count && row < 64; row++) {
      KS_FILE *file = ks_io_fopen(ks_io_toc[row].name1, "rb");
      if (!file) continue;
      char buffer[256];
      while (ks_io_fgets(buffer, sizeof buffer, file)) {
      }
      ks_io_rewind(file);
      while (ks_io_fread(buffer, 3, 50, file) > 0) {
      }
      ks_io_fseek(file, -5, SEEK_END);
      ks_io_fgetc(file);
      ks_io_fseek(file, -1000, SEEK_CUR);
      ks_io_feof(file);
      // The position kept in the record must be the stream's own.
      if (ftell(file->stream) != (long)file->entry_start + ks_io_ftell(file)) abort();
      ks_io_fclose(file);
    }
  }
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return 0;
}
