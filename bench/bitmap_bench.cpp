// The bitmap's store on a 24-megapixel image (6000 x 4000, 96 MB): SetSize + Clear, and a
// line-parallel fill over the thread pool with 1, 2 and all processors, each next to a
// memset of the same bytes in the same run. Every benchmark reports the bytes of one
// image per iteration in wall-clock time, so the GB/s figures compare directly; the
// summary at the end gives each as a share of memset's bandwidth. The goal: the fill on
// all processors reaches at least 80% of memset.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "raster/MultiThreadImp.h"
#include "raster/Raster32.LowLevel.h"
#include "raster/Raster32.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int64_t kBytes = int64_t(kWidth) * kHeight * 4;

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};

void BM_Memset(benchmark::State& state) {
  static std::vector<uint8_t> buffer(static_cast<size_t>(kBytes), 1);  // touched once, outside the timing
  for (auto _ : state) {
    std::memset(buffer.data(), static_cast<int>(state.iterations() & 0xFF), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// A fresh store (filled opaque black by the backend) and a Clear of every pixel.
void BM_SetSizeClear(benchmark::State& state) {
  std::unique_ptr<TCustomBitmap32, TBitmapDeleter> bitmap(New<TCustomBitmap32>());
  for (auto _ : state) {
    bitmap->SetSize(kWidth, kHeight);
    bitmap->Clear(0xFF336699u);
    benchmark::DoNotOptimize(bitmap->Bits());
    state.PauseTiming();
    bitmap->SetSize(0, 0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// Every row filled by the pool's threads, taking rows from the shared line counter.
void BM_ParallelFill(benchmark::State& state) {
  std::unique_ptr<TCustomBitmap32, TBitmapDeleter> bitmap(New<TCustomBitmap32>(kWidth, kHeight));
  const int32_t threads = static_cast<int32_t>(state.range(0));
  TColor32 color = 0;
  for (auto _ : state) {
    ++color;
    RunLineParallel(
        kHeight, [&](int32_t y) { FillLongs(bitmap->ScanLine(y), kWidth, color); }, false, threads);
    benchmark::DoNotOptimize(bitmap->Bits());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// Keeps the console output and remembers each benchmark's bandwidth for the summary.
class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> BytesPerSecond;
  std::vector<std::string> Order;

  // With repetitions the median stands for the benchmark; otherwise its one run.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.str();
      if (!BytesPerSecond.count(name)) Order.push_back(name);
      BytesPerSecond[name] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int32_t all = GetThreadPool().ProcessorCount();
  benchmark::RegisterBenchmark("memset", BM_Memset)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SetSize+Clear", BM_SetSizeClear)->UseRealTime()->Unit(benchmark::kMillisecond);
  std::vector<int32_t> counts = {1, 2};
  if (all > 2) counts.push_back(all);
  for (int32_t n : counts)
    benchmark::RegisterBenchmark(("ParallelFill/threads:" + std::to_string(n)).c_str(), BM_ParallelFill)
        ->Arg(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto find = [&](const std::string& prefix) -> double {
    for (const auto& [name, value] : reporter.BytesPerSecond)
      if (name == prefix || name.rfind(prefix + "/", 0) == 0) return value;
    return 0;
  };
  const double memset = find("memset");
  if (memset <= 0) return 0;
  std::printf("\n%-32s %10s %12s\n", "24 MP store (96 MB)", "GB/s", "of memset");
  for (const std::string& name : reporter.Order) {
    const double v = reporter.BytesPerSecond[name];
    std::printf("%-32s %10.2f %11.0f%%\n", name.c_str(), v / 1e9, 100.0 * v / memset);
  }
  const double full = find("ParallelFill/threads:" + std::to_string(all));
  if (full > 0)
    std::printf("parallel fill on %d processors: %.0f%% of memset (goal: at least 80%%) %s\n", all,
                100.0 * full / memset, full >= 0.8 * memset ? "- met" : "- NOT met");
  return 0;
}
