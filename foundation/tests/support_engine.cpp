/*
 * Brings the engine's base modules up and down for tests and supplies the file and process helpers
 * around them. Starting first hooks the message box, so that boxes land in a shared list and are
 * answered with OK instead of waiting for a user. The modules then start in order of dependence
 * and stop in reverse, using one shared set of switches. The recorded boxes outlast a stop, so a
 * test clears them itself.
 */
#include "support_engine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ks_error.h"
#include "ks_list.h"
#include "ks_str.h"
#include "win_msgbox.h"

namespace {
int capture_box(HWND, const char *text, const char *caption, UINT type) {
  ks_test_boxes().push_back({text ? text : "(null)", caption ? caption : "(null)", type});
  return IDOK;
}
}  // namespace

std::vector<KsTestBox> &ks_test_boxes() {
  // Built on first use, so it is ready even when called during static initialization.
  static std::vector<KsTestBox> boxes;
  return boxes;
}

void ks_test_boxes_clear() { ks_test_boxes().clear(); }

void ks_test_boxes_capture() { plat_msgbox_hook_set(capture_box); }

KsTestSwitches &ks_test_switches() {
  static KsTestSwitches switches;
  return switches;
}

bool ks_test_engine_start() {
  ks_test_boxes_capture();
  KsTestSwitches &s = ks_test_switches();
  if (!ks_error_init(&s.error)) return false;
  if (!ks_list_init(&s.list)) return false;
  if (!ks_mem_init(&s.mem)) return false;
  if (!ks_str_init(&s.str)) return false;
  ks_io_init(&s.io);  // 0 only means "no archive"; the module runs either way
  return true;
}

int ks_test_engine_stop() {
  ks_io_deinit();
  ks_str_deinit();
  // Only the memory manager's result is passed on; the modules above it have stopped by then.
  int result = ks_mem_deinit();
  ks_list_deinit();
  ks_error_deinit();
  return result;
}

std::string ks_test_temp_dir(const char *tag) {
  std::string base = std::filesystem::temp_directory_path().string() + "/ks_test_" + tag + "_" +
                     std::to_string(getpid());
  // The process id separates parallel test programs, and the serial separates calls within one.
  static int serial = 0;
  base += '_';
  base += std::to_string(serial++);
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base;
}

std::string ks_test_win_path(const std::string &native) {
  std::string out = native;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string ks_test_read_file(const std::string &native) {
  std::ifstream in(native, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ks_test_write_file(const std::string &native, const std::string &bytes) {
  std::filesystem::path parent = std::filesystem::path(native).parent_path();
  // A bare file name has no parent, and there is nothing to create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(native, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ks_test_run(const std::string &command, int *status) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  // An exit code exists only after a normal exit; a command ended by a signal reports -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string ks_test_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    // Single quotes cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

