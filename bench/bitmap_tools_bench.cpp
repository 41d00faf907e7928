// The program bitmap's heavy paths beside vips and PIL in one run: a 20 degree rotation of
// a 12-megapixel bitmap through the IBitmap32 transformer with the linear stretch filter
// (beside "vips affine" with one thread and bilinear interpolation), and the brightness /
// contrast tables on 24 megapixels (beside PIL's Image.point on the same pixels).
// Goals: the transform within 2x of vips, the tables within 1.5x of PIL. The summary
// prints each time and ours as a multiple of theirs (below 1 is faster).
//
// vips runs as a program on a .v file; the time of "vips avg" of that file (reading it)
// is subtracted. PIL is timed inside one Python process, best of three.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"

namespace {

IPtr<IBitmap32> Photo(int32_t W, int32_t H) {
  IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  b->SetOptions(boSetMemoryBackend);
  b->SetSize(W, H);
  uint32_t seed = 99;
  for (int32_t y = 0; y < H; ++y) {
    PColor32 row = b->GetScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int((seed >> 24) & 15);
      row[x] = 0xFF000000u | uint32_t((x / 7 + n) & 255) << 16 | uint32_t((y / 5 + n) & 255) << 8 |
               uint32_t(((x + y) / 9) & 255);
    }
  }
  return b;
}

constexpr int32_t kTW = 4000, kTH = 3000;  // 12 MP
constexpr int32_t kPW = 6000, kPH = 4000;  // 24 MP

IPtr<IBitmap32>& TransformSource() {
  static IPtr<IBitmap32> b = [] {
    IPtr<IBitmap32> p = Photo(kTW, kTH);
    p->SetStretchFilter(sfLinear);
    return p;
  }();
  return b;
}
IPtr<IBitmap32>& ToneSource() {
  static IPtr<IBitmap32> b = Photo(kPW, kPH);
  return b;
}

void BM_Transform20(benchmark::State& State) {
  IPtr<IBitmap32> src = TransformSource();
  IPtr<IBitmap32> dst(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  dst->SetOptions(boSetMemoryBackend);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  RotateMatrix(m, kTW / 2.f, kTH / 2.f, 20);
  TRect bounds;
  TransformedRectBounds(FloatRect(0, 0, kTW, kTH), m, false, bounds);
  TranslateMatrix(m, -float(bounds.Left), -float(bounds.Top));
  dst->SetSize(bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  TBitmap32Transformer t;
  for (auto _ : State) {
    t.Transform(src, dst, m, false, IPtr<IRasterizer>());
    benchmark::DoNotOptimize(dst->GetBits());
  }
}

void BM_ToneTables(benchmark::State& State) {
  IPtr<IBitmap32> b = ToneSource();
  for (auto _ : State) {
    ApplyBrightnessContrast(b, 10, 20);
    benchmark::DoNotOptimize(b->GetBits());
  }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.str();
      if (const size_t slash = name.find('/'); slash != std::string::npos) name.erase(slash);
      Seconds[name] = run.GetAdjustedRealTime() / 1e3;
    }
  }
};

double BestOf(const std::string& Command) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(Command.c_str()) != 0) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Transform 20 linear 12MP", BM_Transform20)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Tone tables 24MP", BM_ToneTables)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bitmap_tools_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string tbmp = (dir / "t.bmp").string(), pbmp = (dir / "p.bmp").string(), tv = (dir / "t.v").string();
  TransformSource()->SaveToFile(tbmp);
  ToneSource()->SaveToFile(pbmp);

  double vips = -1, pil = -1;
  const std::string v = "VIPS_CONCURRENCY=1 /usr/bin/vips ";
  if (std::system((v + "copy " + tbmp + " " + tv + " >/dev/null 2>&1").c_str()) == 0) {
    const double base = BestOf(v + "avg " + tv + " >/dev/null");
    const double a = std::cos(20 * M_PI / 180), s = std::sin(20 * M_PI / 180);
    char matrix[128];
    std::snprintf(matrix, sizeof matrix, "\"%.9f %.9f %.9f %.9f\"", a, s, -s, a);
    const double t = BestOf(v + "affine " + tv + " " + (dir / "o.v").string() + " " + matrix +
                            " --interpolate bilinear >/dev/null 2>&1");
    if (t > 0 && base > 0) vips = std::max(t - base, 1e-4);
  }
  const std::string py = (dir / "point.py").string();
  if (FILE* f = std::fopen(py.c_str(), "w")) {
    std::fputs(
        "import sys, time\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB'); im.load()\n"
        "lut = [min(255, max(0, i)) for i in range(256)] * 3\n"
        "best = 1e9\n"
        "for _ in range(3):\n"
        "    t0 = time.perf_counter(); im.point(lut); best = min(best, time.perf_counter() - t0)\n"
        "print(best)\n",
        f);
    std::fclose(f);
    if (FILE* p = popen(("/usr/bin/python3 " + py + " " + pbmp).c_str(), "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, p)) pil = std::atof(buf);
      if (pclose(p) != 0) pil = -1;
    }
  }
  fs::remove_all(dir);

  const double ot = reporter.Seconds["Transform 20 linear 12MP"], op = reporter.Seconds["Tone tables 24MP"];
  std::printf("\n%-26s %10s %10s %12s %8s\n", "", "ours [s]", "theirs [s]", "ours/theirs", "goal");
  std::printf("%-26s %10.4f %10.4f %12.2f %8s\n", "Transform 20 vs vips", ot, vips, vips > 0 ? ot / vips : 0, "<= 2");
  std::printf("%-26s %10.4f %10.4f %12.2f %8s\n", "Tone tables vs PIL point", op, pil, pil > 0 ? op / pil : 0,
              "<= 1.5");
  return 0;
}
