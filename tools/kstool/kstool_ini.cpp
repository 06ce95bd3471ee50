// kstool ini: reads and writes INI keys with the engine's own reader and writer.
#include <cstdio>
#include <cstring>
#include <string>

#include "kstool.h"
#include "ks_io.h"

namespace {

// Looks up or changes one key of an INI file, with the file path put into the engine's form and
// section, key and value passed on as typed. The words are checked before the engine starts, so a
// wrong call costs nothing but the usage text.
void ini_usage(void) {
  fprintf(stderr,
          "usage: kstool ini get FILE SECTION KEY\n"
          "       kstool ini set FILE SECTION KEY VALUE\n");
}

}  // namespace

int kstool_ini(int argc, char **argv) {
  // The count includes "ini" itself and must match exactly, so argv[5] is read only for set, where
  // it exists.
  bool get = argc == 5 && strcmp(argv[1], "get") == 0;
  bool set = argc == 6 && strcmp(argv[1], "set") == 0;
  if (!get && !set) {
    ini_usage();
    return 1;
  }
  if (!kstool_engine_start(nullptr)) {
    fprintf(stderr, "kstool ini: the engine could not be started\n");
    return 1;
  }
  std::string file = kstool_engine_path(argv[2]);
  const char *section = argv[3];
  const char *key = argv[4];
  int status = 0;
  if (get) {
    // The reader handles lines of up to 1,023 characters.
    static char value[1024 + 1];
    ks_io_ini_get_string(section, key, value, 1024, file.c_str());
    // Absence is asked of the reader, not judged from the text in value.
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
  kstool_engine_stop();
  return status;
}
