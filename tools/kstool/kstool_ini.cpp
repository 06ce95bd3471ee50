// kstool ini: reads and writes INI keys with the engine's own reader and writer.
#include <cstdio>
#include <cstring>
#include <string>

#include "kstool.h"
#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {

u32 ini_error_switch = 0;
u32 ini_list_switch = 0;
u32 ini_str_switch = 0;
KS_MEM_CONFIG ini_mem_config = {0, 0};
KS_IO_CONFIG ini_io_config = {0, 0, nullptr, nullptr};

void ini_usage(void) {
  fprintf(stderr,
          "usage: kstool ini get FILE SECTION KEY\n"
          "       kstool ini set FILE SECTION KEY VALUE\n");
}

bool ini_engine_start(void) {
  plat_msgbox_hook_set(plat_msgbox_to_stderr);
  if (!ks_error_init(&ini_error_switch)) return false;
  if (!ks_list_init(&ini_list_switch)) return false;
  if (!ks_mem_init(&ini_mem_config)) return false;
  if (!ks_str_init(&ini_str_switch)) return false;
  ks_io_init(&ini_io_config);  // no archive: every file is a disk file
  return true;
}

void ini_engine_stop(void) {
  ks_io_deinit();
  ks_str_deinit();
  ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
}

// The engine's form of a path as the user typed it.
std::string ini_engine_path(const char *path) {
  std::string out = path;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

int kstool_ini(int argc, char **argv) {
  bool get = argc == 5 && strcmp(argv[1], "get") == 0;
  bool set = argc == 6 && strcmp(argv[1], "set") == 0;
  if (!get && !set) {
    ini_usage();
    return 1;
  }
  if (!ini_engine_start()) {
    fprintf(stderr, "kstool ini: the engine could not be started\n");
    return 1;
  }
  std::string file = ini_engine_path(argv[2]);
  const char *section = argv[3];
  const char *key = argv[4];
  int status = 0;
  if (get) {
    // The reader handles lines of up to 1,023 characters.
    static char value[1024 + 1];
    ks_io_ini_get_string(section, key, value, 1024, file.c_str());
    if (ks_io_ini_missing_get(1)) {
      fprintf(stderr, "kstool ini: [%s]%s not found in %s\n", section, key, argv[2]);
      status = 1;
    } else {
      printf("%s\n", value);
    }
  } else if (!ks_io_ini_set_string(section, key, argv[5], file.c_str())) {
    fprintf(stderr, "kstool ini: could not write [%s]%s to %s\n", section, key, argv[2]);
    status = 1;
  }
  fflush(stdout);
  ini_engine_stop();
  return status;
}
