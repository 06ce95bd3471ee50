// Test support: starts and stops the foundation modules in the application's
// order with every report switch off, and captures message boxes.
#pragma once

#include <string>
#include <vector>

#include "ks_io.h"
#include "ks_mem.h"

struct KsTestBox {
  std::string text;
  std::string caption;  // "(null)" when the caption was NULL
  unsigned type;
};

// Every box shown since the last ks_test_boxes_clear (the hook is installed by
// ks_test_engine_start and by ks_test_boxes_capture).
std::vector<KsTestBox> &ks_test_boxes();
void ks_test_boxes_clear();
void ks_test_boxes_capture();

// Report switches used by ks_test_engine_start (all 0 unless a test sets them
// before starting).
struct KsTestSwitches {
  u32 error = 0;
  u32 list = 0;
  u32 str = 0;
  KS_MEM_CONFIG mem = {0, 0};
  KS_IO_CONFIG io = {0, 0, nullptr, nullptr};
};
KsTestSwitches &ks_test_switches();

// error, list, mem, str, io (in that order); returns false when one fails.
bool ks_test_engine_start();
// io, str, mem, list, error (reverse order); returns ks_mem_deinit's result.
int ks_test_engine_stop();

// A fresh empty folder under the system's temporary folder (native form).
std::string ks_test_temp_dir(const char *tag);
// The Windows ('\') form of a native path.
std::string ks_test_win_path(const std::string &native);

// A whole file's bytes ("" when it cannot be read), and a whole file written
// (its folder made when missing). Native paths.
std::string ks_test_read_file(const std::string &native);
void ks_test_write_file(const std::string &native, const std::string &bytes);

// Standard output of a shell command; *status (when given) gets its exit
// status, or -1 when it could not run or did not exit.
std::string ks_test_run(const std::string &command, int *status = nullptr);
// A text quoted for the shell.
std::string ks_test_quote(const std::string &text);
