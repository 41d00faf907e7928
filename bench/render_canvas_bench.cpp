// Printing a 24-megapixel photo: TIEBitmap::RenderToCanvas of 6000 x 4000 onto a 3000 x 2000
// canvas with the triangle filter and gamma 2.2, beside python3-pil's resize(BILINEAR)
// followed by point(lut) with the same gamma table, in the same run. The photo's memory
// limit (MinFileSize) is 32 MiB, the library's own value when the machine's memory is
// unknown, which gives strips of 932 rows. Goals: at most 1.5x PIL's time, and the memory
// the call adds at its peak (resident set, the photo and the canvas already in place)
// below one full-height 24-bit copy of the destination (18,000,000 bytes).
//
// Zoomed views: a 16000 x 16000 destination of which a 200 x 100 canvas shows the middle,
// through the filters with routines of their own (area, fast linear, projections) for the
// photo, and through several filters for a 16000 x 16000 1-bit picture at its own size.
// Only the visible part is made, so each view costs about what a 200 x 100 drawing costs:
// goal under 50 ms each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchPhoto.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/render/IECanvasRender.h"
#include "imaging/core/util/IEThreadPool.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/Canvas.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kDstW = 3000, kDstH = 2000;
constexpr double kGamma = 2.2;

// Smooth gradients, soft blobs and fine texture: the mix of a photo.
TIEBitmap& Photo() {
  static TIEBitmap* photo = [] {
    auto* b = new TIEBitmap(kWidth, kHeight, ie24RGB);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int((seed >> 24) & 15) - 8;
        const double fx = x / double(kWidth), fy = y / double(kHeight);
        row[x * 3] = uint8_t(std::clamp(int(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise), 0, 255));
        row[x * 3 + 1] = uint8_t(std::clamp(int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise), 0, 255));
        row[x * 3 + 2] = uint8_t(std::clamp(int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise), 0, 255));
      }
    }
    b->MinFileSize = 33554432;
    return b;
  }();
  return *photo;
}

struct TCanvasFixture {
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(size_t(kDstW) * kDstH, 0x00FFFFFF);
  PlatformCanvas::TCanvas Canvas{PlatformCanvas::CreateMemoryDC()};
  TCanvasFixture() { PlatformCanvas::SelectSurface(Canvas.Handle(), {Pixels.data(), kDstW, kDstH}); }
  ~TCanvasFixture() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
};

// The timed loop of both drawings: the picture drawn into the fixture's canvas.
template <class Fixture>
void DrawLoop(benchmark::State& state, TIEBitmap& Src, Fixture& C, int32_t X, int32_t Y, int32_t W, int32_t H,
              TResampleFilter Filter, double Gamma) {
  for (auto _ : state) {
    Src.RenderToCanvas(&C.Canvas, X, Y, W, H, Filter, Gamma);
    benchmark::DoNotOptimize(C.Pixels.data());
  }
}

void BM_RenderToCanvas(benchmark::State& state) {
  TCanvasFixture c;
  DrawLoop(state, Photo(), c, 0, 0, kDstW, kDstH, rfTriangle, kGamma);
}
BENCHMARK(BM_RenderToCanvas)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A 16000 x 16000 1-bit picture: blobs with a little noise.
TIEBitmap& Mono() {
  static TIEBitmap* mono = [] {
    auto* b = new TIEBitmap(16000, 16000, ie1g);
    uint32_t seed = 777;
    for (int32_t y = 0; y < b->Height(); ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int32_t i = 0; i < int32_t(b->Rowlen()); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t x = i * 8;
        const bool on = std::sin(x / 97.0) * std::cos(y / 83.0) > 0;
        row[i] = uint8_t((on ? 0xF7 : 0x08) ^ ((seed >> 24) & 0x11));
      }
    }
    return b;
  }();
  return *mono;
}

constexpr int32_t kView = 16000, kCanvasW = 200, kCanvasH = 100;

struct TViewFixture {
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(size_t(kCanvasW) * kCanvasH, 0x00FFFFFF);
  PlatformCanvas::TCanvas Canvas{PlatformCanvas::CreateMemoryDC()};
  TViewFixture() { PlatformCanvas::SelectSurface(Canvas.Handle(), {Pixels.data(), kCanvasW, kCanvasH}); }
  ~TViewFixture() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
};

// Argument 0: the filter; argument 1: 1 for the 1-bit picture, 0 for the photo.
void BM_ZoomedView(benchmark::State& state) {
  const auto filter = TResampleFilter(state.range(0));
  TIEBitmap& src = state.range(1) ? Mono() : Photo();
  TViewFixture c;
  DrawLoop(state, src, c, -(kView - kCanvasW) / 2 - 3, -(kView - kCanvasH) / 2 - 7, kView, kView, filter, 1);
}
BENCHMARK(BM_ZoomedView)
    ->ArgsProduct({{rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB}, {0}})
    ->ArgsProduct({{rfTriangle, rfFastLinear, rfBilinear, rfProjectWB}, {1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// kB of a /proc/self/status line.
int64_t StatusKB(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Key, 0) == 0) return std::atoll(line.c_str() + std::strlen(Key));
  return -1;
}

// The resident memory one call adds at its peak, in bytes (-1 when the kernel cannot
// reset the peak).
int64_t PeakAddedBytes() {
  TIEBitmap& src = Photo();
  TCanvasFixture c;
  std::fill(c.Pixels.begin(), c.Pixels.end(), 0u);  // resident before the call
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset) return -1;
  }
  const int64_t before = StatusKB("VmRSS:");
  src.RenderToCanvas(&c.Canvas, 0, 0, kDstW, kDstH, rfTriangle, kGamma);
  const int64_t peak = StatusKB("VmHWM:");
  return before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
}

double PilSeconds() {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("render_canvas_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm", py = dir + "/pil.py";
  double best = -1;
  benchphoto::WritePPM(Photo(), ppm);
  if (!std::filesystem::exists(ppm)) return -1;
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fprintf(f,
                 "import time,sys\nfrom PIL import Image\n"
                 "im=Image.open(sys.argv[1]).convert('RGB'); im.load()\n"
                 "lut=[min(255,max(0,round(255*(i/255.0)**(1/%g)))) for i in range(256)]*3\n"
                 "best=1e9\n"
                 "for i in range(5):\n"
                 "  t=time.perf_counter(); im.resize((%d,%d),Image.BILINEAR).point(lut)\n"
                 "  best=min(best,time.perf_counter()-t)\n"
                 "print(best)\n",
                 kGamma, kDstW, kDstH);
    std::fclose(f);
    if (FILE* p = popen(("/usr/bin/python3 " + py + " " + ppm).c_str(), "r")) {
      if (std::fscanf(p, "%lf", &best) != 1) best = -1;
      pclose(p);
    }
  }
  std::filesystem::remove_all(dir);
  return best;
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  double Seconds = 0;
  std::vector<std::pair<std::string, double>> Views;  // name, milliseconds
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      if (run.benchmark_name().rfind("BM_ZoomedView", 0) == 0) Views.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
      else Seconds = run.GetAdjustedRealTime() / 1e3;
    }
  }
};

const char* FilterName(int32_t F) {
  switch (F) {
    case rfTriangle: return "triangle";
    case rfFastLinear: return "fastlinear";
    case rfBilinear: return "bilinear";
    case rfBicubic: return "bicubic";
    case rfProjectBW: return "projectbw";
    case rfProjectWB: return "projectwb";
    default: return "?";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Photo();
  const int64_t peak = PeakAddedBytes();
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double pil = PilSeconds();
  const double copy = double(kDstW) * kDstH * 3;
  std::printf("\n6000 x 4000 -> 3000 x 2000 canvas, triangle filter, gamma %.1f, %d threads; milliseconds\n", kGamma,
              GetCoresCount());
  std::printf("%-36s %9.1f\n", "RenderToCanvas", reporter.Seconds * 1e3);
  std::printf("%-36s %9.1f\n", "PIL resize(BILINEAR) + point(lut)", pil * 1e3);
  std::printf("%-36s %8.2fx  (goal at most 1.5x)\n", "ratio", pil > 0 ? reporter.Seconds / pil : 0.0);
  std::printf("%-36s %9.1f MB = %.2f of a full-height 24-bit destination copy (goal below 1)\n", "peak memory added",
              peak / 1e6, peak / copy);
  std::printf("\n16000 x 16000 destination, 200 x 100 canvas showing its middle; milliseconds (goal under 50)\n");
  for (const auto& [name, ms] : reporter.Views) {
    int32_t f = 0, mono = 0;
    std::sscanf(name.c_str(), "BM_ZoomedView/%d/%d", &f, &mono);
    std::printf("%-36s %9.1f\n", (std::string(mono ? "1-bit 16000x16000 " : "photo 6000x4000 ") + FilterName(f)).c_str(), ms);
  }
  return 0;
}
