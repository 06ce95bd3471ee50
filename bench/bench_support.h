// What the benchmarks share: a reporter that keeps each benchmark's time so
// that our code and its peer, measured in the same run, can be compared.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio LABEL: WHAT = x" with x = time of `ours` / time of `peer`,
  // when both ran.
  void print_ratio(const std::string &label, const std::string &what, const std::string &ours,
                   const std::string &peer) const {
    auto a = times_.find(ours), b = times_.find(peer);
    if (a != times_.end() && b != times_.end() && b->second > 0)
      std::printf("ratio %s: %s = %.2f\n", label.c_str(), what.c_str(), a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};
