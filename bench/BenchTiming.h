// Timing helpers of the benchmarks that print their own figures beside a peer's: the best
// wall time of a few runs of a piece of work or of a peer's command, and the times Google
// Benchmark measured, collected by name.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchtiming {

// The best wall time of Runs runs of Work, in milliseconds.
template <class F>
double BestMs(F&& Work, int Runs = 5) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The best wall time of Runs runs of a shell command (a peer tool: its start-up included),
// in milliseconds; -1 when a run fails.
inline double BestCommandMs(const std::string& Command, int Runs = 1) {
  bool failed = false;
  const double best = BestMs(
      [&] {
        if (!failed && std::system(Command.c_str()) != 0) failed = true;
      },
      Runs);
  return failed ? -1 : best;
}

// Prints as the console reporter does and keeps the mean real time of every run, in the
// run's own time unit, by the benchmark's name: Times["name"].
class TTimeCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) Times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  // The time of the named benchmark, -1 when it did not run.
  double Of(const std::string& Name) const {
    const auto it = Times.find(Name);
    return it == Times.end() ? -1.0 : it->second;
  }
  std::map<std::string, double> Times;
};

}  // namespace benchtiming
