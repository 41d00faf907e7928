// The best wall time of a few runs, the figure the one-run benchmarks print beside a peer's.
#pragma once

#include <algorithm>
#include <chrono>

namespace benchtiming {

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

}  // namespace benchtiming
