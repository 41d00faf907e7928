// The automatic enhancements and tone curves on a 24-megapixel photo (6000 x 4000 ie24RGB):
// local tone mapping (AutoImaginghance3), multi-scale Retinex (AutoImaginghance2, three
// scales up to sigma 80), the HSV value equalisation (Contrast2) and the combined
// brightness/contrast/saturation curve, each one thread, beside the vips work each contains
// in the same run: vips gaussblur --precision float at the same sigmas (one float band for
// the local tone mapping's luminance, three bands for the Retinex), vips hist_equal of the
// value and vips maplut of the three channels, VIPS_CONCURRENCY=1, on .v files, the time of
// a plain "vips copy" of the same data subtracted. The summary prints our time as a multiple
// of theirs (goal: 1.5x or less each; the copy's time is kept where subtracting it would
// leave less than half) and both recursive blurs at sigma 3, 10, 40 and 80
// (goal: flat in sigma).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchPhoto.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEToneColor.h"

namespace {

using benchphoto::kHeight;
using benchphoto::kWidth;

TIEBitmap& Photo() {
  static TIEBitmap* b = benchphoto::MakePhoto(99);
  return *b;
}

std::map<std::string, double>& Ours() {
  static std::map<std::string, double> m;
  return m;
}

void Time(benchmark::State& state, const std::string& Name, const std::function<void(TIEBitmap&)>& Op) {
  TIEBitmap work;
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&Photo());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    Op(work);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  Ours()[Name] = best;
}

void Proc(TIEBitmap& B, const std::function<void(TImagingProc&)>& F) {
  auto p = TImagingProc::CreateFromBitmap(&B);
  F(*p);
}

void BM_AutoImaginghance3(benchmark::State& s) {
  Time(s, "AutoImaginghance3", [](TIEBitmap& b) { Proc(b, [](TImagingProc& p) { p.AutoImaginghance3(1.5, 120); }); });
}
void BM_AutoImaginghance2(benchmark::State& s) {
  Time(s, "AutoImaginghance2", [](TIEBitmap& b) {
    Proc(b, [](TImagingProc& p) { p.AutoImaginghance2(3, 2, 1.2, 80, false); });
  });
}
void BM_Contrast2(benchmark::State& s) {
  Time(s, "Contrast2", [](TIEBitmap& b) { Proc(b, [](TImagingProc& p) { p.Contrast2(1); }); });
}
void BM_BrightnessContrastSaturation(benchmark::State& s) {
  Time(s, "AdjustBrightnessContrastSaturation", [](TIEBitmap& b) {
    Proc(b, [](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); });
  });
}

// The two recursive blurs alone on one float plane of the photo's size.
std::vector<float>& Plane() {
  static std::vector<float> p = [] {
    std::vector<float> v(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 2654435761u >> 24) & 255);
    return v;
  }();
  return p;
}
void BM_Gauss3(benchmark::State& state) {
  const double sigma = double(state.range(0));
  std::vector<float> out(Plane().size());
  const TRecursiveGauss3 g(sigma);
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    RecursiveGaussBlur(Plane().data(), out.data(), kWidth, kHeight, g, 0);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  Ours()["third-order blur sigma " + std::to_string(state.range(0))] = best;
}
void BM_Mirrored(benchmark::State& state) {
  std::vector<float> out(Plane().size());
  TRetinexCoefs c;
  float B;
  RetinexCoefficients(double(state.range(0)), c, B);
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    RecursiveGaussian2D(Plane().data(), out.data(), kWidth, c, B, kHeight);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  Ours()["mirrored blur sigma " + std::to_string(state.range(0))] = best;
}

BENCHMARK(BM_AutoImaginghance3)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AutoImaginghance2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Contrast2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrightnessContrastSaturation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Gauss3)->Arg(3)->Arg(10)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Mirrored)->Arg(3)->Arg(10)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(2);

double Seconds(const std::string& Cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system((Cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
double BestOf(const std::string& Cmd, int N = 3) {
  double best = 1e9;
  for (int i = 0; i < N; ++i) {
    const double s = Seconds(Cmd);
    if (s < 0) return -1;
    best = std::min(best, s);
  }
  return best;
}

void Summary() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("enhance_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm";
  benchphoto::WritePPM(Photo(), ppm);
  const std::string vips = "VIPS_CONCURRENCY=1 /usr/bin/vips ";
  const std::string v = dir + "/p.v", lum = dir + "/l.v", f3 = dir + "/f3.v", val = dir + "/val.v", lut = dir + "/lut.v";
  std::map<std::string, double> theirs;
  bool ok = Seconds(vips + "copy " + ppm + " " + v) >= 0 && Seconds(vips + "colourspace " + v + " " + lum + " b-w") >= 0 &&
            Seconds(vips + "cast " + lum + " " + dir + "/lf.v float") >= 0 &&
            Seconds(vips + "cast " + v + " " + f3 + " float") >= 0;
  // A one-band 8-bit plane of the photo for the equalisation (its cost does not depend on
  // which plane it is).
  ok = ok && Seconds(vips + "bandbool " + v + " " + val + " or") >= 0;
  ok = ok && Seconds(vips + "identity " + lut) >= 0;
  if (ok) {
    const double base1 = BestOf(vips + "copy " + dir + "/lf.v " + dir + "/c1.v");
    const double base3 = BestOf(vips + "copy " + f3 + " " + dir + "/c3.v");
    const double base8 = BestOf(vips + "copy " + v + " " + dir + "/c8.v");
    const double baseV = BestOf(vips + "copy " + val + " " + dir + "/cv.v");
    // The copy's time is taken off only where it is a small part (timings on a shared
    // machine vary by more than a fast operation takes).
    auto net = [](double s, double base) { return s <= 0 ? -1 : s - base > 0.5 * s ? s - base : s; };
    auto blur = [&](const std::string& in, double sigma, double base) {
      return net(BestOf(vips + "gaussblur " + in + " " + dir + "/o.v " + std::to_string(sigma) +
                        " --precision float --min-ampl 0.001", sigma > 20 ? 1 : 3),
                 base);
    };
    // Local tone: blurs at 3 and 1.5 of one luminance plane.
    theirs["AutoImaginghance3"] = blur(dir + "/lf.v", 3, base1) + blur(dir + "/lf.v", 1.5, base1);
    // Retinex: the three scales of the default curve on three float bands.
    double r = 0;
    for (float s : RetinexScales(3, 2, 80)) r += blur(f3, s, base3);
    theirs["AutoImaginghance2"] = r;
    const double he = BestOf(vips + "hist_equal " + val + " " + dir + "/o.v");
    theirs["Contrast2"] = net(he, baseV);
    const double ml = BestOf(vips + "maplut " + v + " " + dir + "/o.v " + lut);
    theirs["AdjustBrightnessContrastSaturation"] = net(ml, base8);
    for (int s : {3, 10, 40, 80}) theirs["vips blur sigma " + std::to_string(s)] = blur(dir + "/lf.v", s, base1);
  }
  std::filesystem::remove_all(dir);

  std::printf("\n6000 x 4000, one thread each (vips: VIPS_CONCURRENCY=1, copy time subtracted); milliseconds\n");
  std::printf("%-36s %9s %9s %7s %6s\n", "", "ours", "vips", "ratio", "goal");
  for (const char* n : {"AutoImaginghance3", "AutoImaginghance2", "Contrast2", "AdjustBrightnessContrastSaturation"}) {
    const double o = Ours().count(n) ? Ours()[n] : -1, t = theirs.count(n) ? theirs[n] : -1;
    std::printf("%-36s %9.1f %9.1f %7.2f %6s\n", n, o * 1000, t * 1000, t > 0 && o > 0 ? o / t : 0.0, "1.5");
  }
  std::printf("\nblurs of one float plane, milliseconds by sigma\n%-36s", "");
  for (int s : {3, 10, 40, 80}) std::printf(" %9d", s);
  for (const char* kind : {"third-order blur sigma ", "mirrored blur sigma ", "vips blur sigma "}) {
    std::printf("\n%-36s", kind);
    for (int s : {3, 10, 40, 80}) {
      const std::string k = kind + std::to_string(s);
      const double v2 = Ours().count(k) ? Ours()[k] : theirs.count(k) ? theirs[k] : -1;
      std::printf(" %9.1f", v2 * 1000);
    }
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  InitImagingProcUnit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // ENHANCE_BENCH_OURS_ONLY=1 skips the vips yardsticks (for profiling our side).
  if (!std::getenv("ENHANCE_BENCH_OURS_ONLY")) Summary();
  benchmark::Shutdown();
  return 0;
}
