// What the benchmarks share: a reporter that keeps each benchmark's time so
// that our code and its peer, measured in the same run, can be compared.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ks_error.h"
#include "ks_io.h"
#include "ks_list.h"
#include "ks_mem.h"
#include "ks_str.h"
#include "win_msgbox.h"

// Starts the error, list, memory, string and file modules with every report
// switch off; boxes go to standard error. `first_buffer` sizes the memory
// manager's first buffer (0: its default), `archive` names the resource
// archive (engine form) or is NULL. False, after a message naming `program`,
// when a module cannot start.
inline bool bench_engine_start(const char *program, u32 first_buffer = 0, const char *archive = nullptr) {
  static u32 report = 0;
  static KS_MEM_CONFIG mem = {0, 0};
  static KS_IO_CONFIG io = {0, 0, nullptr, nullptr};
  plat_msgbox_hook_set(plat_msgbox_to_stderr);
  mem.first_buffer_size = first_buffer;
  io.archive = archive;
  bool ok = ks_error_init(&report) && ks_list_init(&report);
  if (ok && !ks_mem_init(&mem)) {
    std::fprintf(stderr, "%s: the heap could not be set up\n", program);
    return false;
  }
  ok = ok && ks_str_init(&report) && ks_io_init(&io) == 1;
  if (!ok) std::fprintf(stderr, "%s: the engine could not start\n", program);
  return ok;
}

class BenchRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio LABEL: WHAT = x" with x = time of `ours` / time of `peer`,
  // when both ran; with --benchmark_repetitions the medians are compared.
  void print_ratio(const std::string &label, const std::string &what, const std::string &ours,
                   const std::string &peer) const {
    double a = time_of(ours), b = time_of(peer);
    if (a > 0 && b > 0) std::printf("ratio %s: %s = %.2f\n", label.c_str(), what.c_str(), a / b);
  }

 private:
  double time_of(const std::string &name) const {
    auto median = times_.find(name + "_median");
    if (median != times_.end()) return median->second;
    auto single = times_.find(name);
    return single != times_.end() ? single->second : 0.0;
  }

  std::map<std::string, double> times_;
};
