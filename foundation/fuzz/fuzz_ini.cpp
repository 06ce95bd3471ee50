// The INI reader on arbitrary bytes: the input becomes a file, and several
// sections and keys are read from it, once opening it per lookup and once kept
// open, in and out of file order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {

u32 fuzz_switch = 0;
KS_MEM_CONFIG fuzz_mem = {0, 0};
KS_IO_CONFIG fuzz_io = {0, 0, nullptr, nullptr};
std::string fuzz_path;

int fuzz_no_box(HWND, const char *, const char *, UINT) { return IDOK; }

void fuzz_start(void) {
  plat_msgbox_hook_set(fuzz_no_box);
  ks_error_init(&fuzz_switch);
  ks_list_init(&fuzz_switch);
  ks_mem_init(&fuzz_mem);
  ks_str_init(&fuzz_switch);
  ks_io_init(&fuzz_io);
  char name[64];
  snprintf(name, sizeof(name), "\\tmp\\ks_fuzz_ini_%ld.ini", static_cast<long>(getpid()));
  fuzz_path = name;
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
  std::string native = fuzz_path;
  for (char &c : native)
    if (c == '\\') c = '/';
  FILE *f = fopen(native.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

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
