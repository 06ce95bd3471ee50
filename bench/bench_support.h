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
