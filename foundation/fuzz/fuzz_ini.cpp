// The INI reader on arbitrary bytes: the input becomes a file, and several
// sections and keys are read from it, once opening it per lookup and once kept
// open, in and out of file order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks_io.h"
#include "ks_mem.h"
#include "support_fuzz.h"

namespace {

KsFuzzFile fuzz_file;
std::string fuzz_path;

void fuzz_start(void) {
  ks_fuzz_engine_start();
  fuzz_file = ks_fuzz_file("ini", ".ini");
  fuzz_path = fuzz_file.engine;
}

// The names the input itself uses, so that lookups reach its keys: the first
// section header and the first key of each line kind.
void fuzz_names(const std::string &text, std::string *section, std::string *key) {
  size_t open = text.find('[');
  size_t close = open == std::string::npos ? open : text.find(']', open);
  if (close != std::string::npos && close - open < 200) *section = text.substr(open + 1, close - open - 1);
  size_t eq = text.find('=');
  if (eq != std::string::npos) {
    size_t start = text.rfind('\n', eq);
    start = start == std::string::npos ? 0 : start + 1;
    if (eq - start < 200) *key = text.substr(start, eq - start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzz_start();
    started = true;
  }
  if (!ks_fuzz_file_write(fuzz_file, data, size)) return 0;

  std::string text(reinterpret_cast<const char *>(data), size);
  std::string section = "S", key = "K";
  fuzz_names(text, &section, &key);
  if (section.find('\0') != std::string::npos) section = "S";
  if (key.find('\0') != std::string::npos) key = "K";
  const char *sections[] = {section.c_str(), "S", "Display", ""};
  const char *keys[] = {key.c_str(), "K", "Width", ""};
  u32 sizes[] = {0, 1, 16, 1023};

  char buffer[1024 + 1];
  for (int kept = 0; kept < 2; ++kept) {
    if (kept && !ks_io_ini_set_mode(fuzz_path.c_str(), KEEP_OPEN)) break;
    for (int round = 0; round < 2; ++round)
      for (const char *s : sections)
        for (const char *k : keys)
          for (u32 n : sizes) {
            memset(buffer, 0x55, sizeof(buffer));
            int count = ks_io_ini_get_string(s, k, buffer, n, fuzz_path.c_str());
            if (count < 0 || static_cast<u32>(count) > n || strlen(buffer) != static_cast<size_t>(count)) abort();
            if (count > 0 && ks_io_ini_missing_get(1)) abort();
          }
    i32 value = 0;
    float real = 0.0f;
    ks_io_ini_get_int(section.c_str(), key.c_str(), &value, fuzz_path.c_str());
    ks_io_ini_get_float(section.c_str(), key.c_str(), &real, fuzz_path.c_str());
    if (kept) ks_io_ini_set_mode(fuzz_path.c_str(), KEEP_CLOSE);
  }
  return 0;
}
