// Blending throughput on a 24-megapixel row set (6000 rows of 4000 pixels), next to a
// memcpy of the same bytes in the same run. Every benchmark reports the bytes of one
// row set per iteration, so the GB/s figures compare directly; the counter x_memcpy is
// the time per row set divided by memcpy's.
//
// Forms: "bound" is what callers get through the binding variables; "portable" and "SSE2"
// are the other registered implementations. Data: "random" has uniformly random pixels
// (almost no group is wholly transparent or opaque); "overlay" has runs of transparent,
// opaque and partly transparent pixels, as a picture with a soft-edged mask has.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 6000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int64_t kBytes = static_cast<int64_t>(kPixels) * 4;

struct TRowSet {
  std::vector<TColor32> Src, Dst;
};

TRowSet& Data(int kind) {
  static TRowSet sets[2];
  TRowSet& s = sets[kind];
  if (s.Src.empty()) {
    std::mt19937 rng(1234 + kind);
    s.Src.resize(kPixels);
    s.Dst.resize(kPixels);
    if (kind == 0) {
      for (auto& p : s.Src) p = rng();
    } else {
      // Runs of 16..2000 pixels: 40% transparent, 40% opaque, 20% soft.
      size_t i = 0;
      while (i < kPixels) {
        const size_t run = std::min<size_t>(kPixels - i, 16 + rng() % 1985);
        const uint32_t kindOfRun = rng() % 5;
        for (size_t k = 0; k < run; ++k, ++i) {
          const uint32_t rgb = rng() & 0xFFFFFF;
          const uint32_t a = kindOfRun < 2 ? 0 : kindOfRun < 4 ? 255 : rng() & 255;
          s.Src[i] = (a << 24) | rgb;
        }
      }
    }
    for (auto& p : s.Dst) p = rng() | 0xFF000000u;
  }
  return s;
}

double gMemcpySeconds = 0;

template <class Body>
void RunRowSet(benchmark::State& state, Body body) {
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  const double perIteration = n ? seconds / static_cast<double>(n) : 0;
  if (gMemcpySeconds > 0) state.counters["x_memcpy"] = perIteration / gMemcpySeconds;
}

void BM_Memcpy(benchmark::State& state) {
  TRowSet& d = Data(0);
  double seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(d.Dst.data() + static_cast<size_t>(y) * kWidth, d.Src.data() + static_cast<size_t>(y) * kWidth,
                  kWidth * sizeof(TColor32));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++n;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  gMemcpySeconds = seconds / static_cast<double>(n);
  state.counters["x_memcpy"] = 1.0;
}

TCPUFeatures gExact;
int32_t ExactPriority(const TFunctionInfo& info) { return info.CPUFeatures == gExact ? 0 : UnusablePriority; }

struct TForm {
  const char* Name;
  bool Bound;
  TCPUFeatures Features;
};

const TForm kForms[] = {{"bound", true, {}}, {"portable", false, {}}, {"SSE2", false, {ciSSE2}}};

template <class F>
F Pick(uint32_t fid, const TForm& form, F boundVariable) {
  if (form.Bound) return boundVariable;
  gExact = form.Features;
  return BlendRegistry().FindFunctionAs<F>(fid, &ExactPriority);
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
  const char* dataNames[2] = {"random", "overlay"};
  for (int kind = 0; kind < 2; ++kind)
    for (const TForm& form : kForms) {
      if (!DetectedCPUFeatures().ContainsAll(form.Features)) continue;
      const std::string suffix = std::string("/") + form.Name + "/" + dataNames[kind];
      auto add = [&](const char* op, auto fn) {
        benchmark::RegisterBenchmark((op + suffix).c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
      };
      if (auto f = Pick(BlendFID::BlendLine, form, BlendLine))
        add("BlendLine", [f, kind](benchmark::State& s) {
          TRowSet& d = Data(kind);
          RunRowSet(s, [&] {
            for (int32_t y = 0; y < kHeight; ++y) f(d.Src.data() + size_t(y) * kWidth, d.Dst.data() + size_t(y) * kWidth, kWidth);
          });
        });
      if (auto f = Pick(BlendFID::BlendLineEx, form, BlendLineEx))
        add("BlendLineEx", [f, kind](benchmark::State& s) {
          TRowSet& d = Data(kind);
          RunRowSet(s, [&] {
            for (int32_t y = 0; y < kHeight; ++y)
              f(d.Src.data() + size_t(y) * kWidth, d.Dst.data() + size_t(y) * kWidth, kWidth, 200);
          });
        });
      if (auto f = Pick(BlendFID::MergeRow, form, MergeRow))
        add("MergeRow", [f, kind](benchmark::State& s) {
          TRowSet& d = Data(kind);
          RunRowSet(s, [&] {
            for (int32_t y = 0; y < kHeight; ++y) f(d.Src.data() + size_t(y) * kWidth, d.Dst.data() + size_t(y) * kWidth, kWidth);
          });
        });
      if (auto f = Pick(BlendFID::MergeRowEx, form, MergeRowEx))
        add("MergeRowEx", [f, kind](benchmark::State& s) {
          TRowSet& d = Data(kind);
          RunRowSet(s, [&] {
            for (int32_t y = 0; y < kHeight; ++y)
              f(d.Src.data() + size_t(y) * kWidth, d.Dst.data() + size_t(y) * kWidth, kWidth, 200);
          });
        });
      if (auto f = Pick(BlendFID::CombineRow, form, CombineRow))
        add("CombineRow", [f, kind](benchmark::State& s) {
          TRowSet& d = Data(kind);
          RunRowSet(s, [&] {
            for (int32_t y = 0; y < kHeight; ++y)
              f(d.Src.data() + size_t(y) * kWidth, d.Dst.data() + size_t(y) * kWidth, kWidth, 100);
          });
        });
      if (kind == 0) {
        if (auto f = Pick(BlendFID::BlendRun, form, BlendRun))
          add("BlendRun", [f](benchmark::State& s) {
            TRowSet& d = Data(0);
            RunRowSet(s, [&] {
              for (int32_t y = 0; y < kHeight; ++y) f(0x80336699u, d.Dst.data() + size_t(y) * kWidth, kWidth);
            });
          });
        // The single-pixel merge through its binding, as per-pixel drawing calls it.
        if (auto f = Pick(BlendFID::MergeInPlace, form, MergeInPlace))
          add("MergeInPlace", [f](benchmark::State& s) {
            TRowSet& d = Data(0);
            RunRowSet(s, [&] {
              for (size_t i = 0; i < kPixels; ++i) f(d.Src[i], d.Dst[i]);
            });
          });
      }
    }
  // memcpy once more at the end, to see the machine did not change speed meanwhile.
  benchmark::RegisterBenchmark("Memcpy/again", BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  Data(0);
  Data(1);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ClearMMXState();
  return 0;
}
