// The processing component's filters on a 24-megapixel photo (6000 x 4000 ie24RGB): the
// integer Gaussian Blur at sigma 3 and 10, the 3 x 3 preset "Low Pass 2", a 5 x 5 Convolve
// and the 5 x 5 median, beside what vips and ImageMagick do for each in the same run:
// vips gaussblur (--min-ampl 0.001, the reach of our kernel), vips conv with the same
// masks, vips rank 5 5 12; convert -blur (its separable Gaussian), -morphology Correlate, -statistic
// Median. Each peer runs with as many threads as our operation uses (VIPS_CONCURRENCY,
// MAGICK_THREAD_LIMIT), on files whose plain copy time is subtracted. The summary prints
// our time as a multiple of each peer's (goal: within 1.5x of vips), in processor time
// (ours: the process's; theirs: the finished children's), which a machine shared with
// other work disturbs far less than elapsed time, and the elapsed times beside.
// FILTERS_BENCH_OURS_ONLY=1 skips the peers (for profiling our side). The BM_Setting rows
// time settings whose cost must follow the picture, not the setting (see SettingRows).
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
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchPhoto.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEThreadPool.h"

namespace {

using benchphoto::kHeight;
using benchphoto::kWidth;

TIEBitmap& Photo() {
  static TIEBitmap* b = benchphoto::MakePhoto(68);
  return *b;
}

// The 5 x 5 kernel of the Convolve row: a sharpening blur with weights of both signs.
const std::vector<double>& Kernel5() {
  static const std::vector<double> k = {1,  2, 3,  2, 1,  2, 4,  -6, 4, 2, 3, -6, 40,
                                        -6, 3, 2,  4, -6, 4, 2,  1,  2, 3, 2, 1};
  return k;
}
constexpr double kKernel5Factor = 1.0 / 80;
std::string Kernel5Text() {
  std::string t;
  for (double v : Kernel5()) t += (t.empty() ? "" : ",") + std::to_string(int(v));
  return t;
}

struct TRow {
  std::string Name;
  std::function<void(TImagingProc&)> Ours;
  bool Threaded;          // our operation splits rows over the cores
  std::string Vips;       // arguments after "vips", IN and OUT stand for the files, DIR the folder
  std::string Convert;    // arguments between the input and the output of convert
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {"Blur sigma 3", [](TImagingProc& p) { p.Blur(3); }, false,
       "gaussblur IN OUT 3 --min-ampl 0.001", "-blur 0x3"},
      {"Blur sigma 10", [](TImagingProc& p) { p.Blur(10); }, false,
       "gaussblur IN OUT 10 --min-ampl 0.001", "-blur 0x10"},
      {"Low Pass 2 (3 x 3)", [](TImagingProc& p) { p.ApplyFilterPreset(8); }, false,
       "conv IN OUT DIR/lowpass2.mat --precision integer",
       "-define convolve:scale=0.0625 -morphology Correlate 3x3:1,2,1,2,4,2,1,2,1"},
      {"Convolve 5 x 5", [](TImagingProc& p) { p.Convolve(Kernel5(), 5, 5, kKernel5Factor); }, true,
       "conv IN OUT DIR/k5.mat --precision float",
       "-define convolve:scale=0.0125 -morphology Correlate 5x5:" + Kernel5Text()},
      {"Median 5 x 5", [](TImagingProc& p) { p.MedianFilter(5, 5, 50, 50, 50, 50, mfMedianFilter); }, false,
       "rank IN OUT 5 5 12", "-statistic Median 5x5"},
  };
  return rows;
}

struct TTimes {
  double Cpu = -1, Wall = -1;
};

std::map<std::string, TTimes>& Ours() {
  static std::map<std::string, TTimes> m;
  return m;
}

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_Filter(benchmark::State& state) {
  const TRow& row = Rows()[size_t(state.range(0))];
  TIEBitmap work;
  TTimes best{1e9, 1e9};
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&Photo());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ProcessCpu();
    auto p = TImagingProc::CreateFromBitmap(&work);
    p->AutoUndo = false;
    row.Ours(*p);
    best.Cpu = std::min(best.Cpu, ProcessCpu() - c0);
    best.Wall = std::min(best.Wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  state.SetLabel(row.Name);
  Ours()[row.Name] = best;
}
BENCHMARK(BM_Filter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2);

// Settings whose cost once grew with the setting rather than the picture: a motion blur
// whose trail is far longer than the picture, a local median threshold with windows from
// 15 to 1000 pixels, and the colour equalisation with a sample as wide as the picture.
// Ours only (no peer has these operations); the picture is the photo's top-left corner
// of the size named in the row. FILTERS_BENCH_SETTINGS=0 skips them.
struct TSettingRow {
  std::string Name;
  int32_t W, H;
  std::function<void(TImagingProc&)> Ours;
};

const std::vector<TSettingRow>& SettingRows() {
  static const std::vector<TSettingRow> rows = {
      {"MotionBlur 30 r=2^31-1 s=2^31-1 2000x2000", 2000, 2000,
       [](TImagingProc& p) { p.MotionBlur(30, INT32_MAX, INT32_MAX); }},
      {"MotionBlur 0 r=2^31-1 s=2^31-1 2000x2000", 2000, 2000,
       [](TImagingProc& p) { p.MotionBlur(0, INT32_MAX, INT32_MAX); }},
      {"MotionBlur 30 r=20000 s=5000 2000x2000", 2000, 2000, [](TImagingProc& p) { p.MotionBlur(30, 20000, 5000); }},
      {"LocalThreshold Median 15 3000x2000", 3000, 2000,
       [](TImagingProc& p) { p.ConvertToBWLocalThreshold(15, ietMedian, 0); }},
      {"LocalThreshold Median 101 3000x2000", 3000, 2000,
       [](TImagingProc& p) { p.ConvertToBWLocalThreshold(101, ietMedian, 0); }},
      {"LocalThreshold Median 1000 3000x2000", 3000, 2000,
       [](TImagingProc& p) { p.ConvertToBWLocalThreshold(1000, ietMedian, 0); }},
      {"AutoImaginghance1 sample=width 2000x2000", 2000, 2000,
       [](TImagingProc& p) { p.AutoImaginghance1(2000, 45, 100, 2); }},
  };
  return rows;
}

void BM_Setting(benchmark::State& state) {
  const TSettingRow& row = SettingRows()[size_t(state.range(0))];
  TIEBitmap part(row.W, row.H, ie24RGB), work;
  Photo().CopyRectTo(&part, 0, 0, 0, 0, row.W, row.H);
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(&part);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto p = TImagingProc::CreateFromBitmap(&work);
    p->AutoUndo = false;
    row.Ours(*p);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  state.SetLabel(row.Name);
  state.counters["elapsed_s"] = best;
}
const bool kSettingsRegistered = [] {
  const char* e = std::getenv("FILTERS_BENCH_SETTINGS");
  if (!e || std::string(e) != "0")
    benchmark::RegisterBenchmark("BM_Setting", BM_Setting)
        ->DenseRange(0, int(SettingRows().size()) - 1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  return true;
}();

// Processor and elapsed seconds of a command; both -1 when it fails.
TTimes Seconds(const std::string& Cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ChildrenCpu();
  if (std::system((Cmd + " >/dev/null 2>&1").c_str()) != 0) return {};
  return {ChildrenCpu() - c0, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}
TTimes BestOf(const std::string& Cmd, int N) {
  TTimes best{1e9, 1e9};
  for (int i = 0; i < N; ++i) {
    const TTimes s = Seconds(Cmd);
    if (s.Cpu < 0) return {};
    best.Cpu = std::min(best.Cpu, s.Cpu);
    best.Wall = std::min(best.Wall, s.Wall);
  }
  return best;
}

std::string Replace(std::string S, const std::string& From, const std::string& To) {
  for (size_t at = S.find(From); at != std::string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

void Summary() {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("filters_bench_" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm", v = dir + "/photo.v";
  benchphoto::WritePPM(Photo(), ppm);
  if (FILE* f = std::fopen((dir + "/lowpass2.mat").c_str(), "w")) {
    std::fprintf(f, "3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n");
    std::fclose(f);
  }
  if (FILE* f = std::fopen((dir + "/k5.mat").c_str(), "w")) {
    std::fprintf(f, "5 5 %.17g 0\n", 1 / kKernel5Factor);
    for (size_t i = 0; i < 25; ++i) std::fprintf(f, "%g%c", Kernel5()[i], i % 5 == 4 ? '\n' : ' ');
    std::fclose(f);
  }
  const int32_t cores = GetCoresCount();
  auto vips = [&](int32_t Threads) { return "VIPS_CONCURRENCY=" + std::to_string(Threads) + " /usr/bin/vips "; };
  auto magick = [&](int32_t Threads) {
    return "MAGICK_THREAD_LIMIT=" + std::to_string(Threads) + " /usr/bin/convert ";
  };
  const bool ok = Seconds(vips(1) + "copy " + ppm + " " + v).Cpu >= 0;
  // The copy's time is taken off only where it is a small part (timings on a shared
  // machine vary by more than a fast operation takes).
  auto netOf = [](double s, double base) { return s <= 0 ? -1 : s - base > 0.5 * s ? s - base : s; };
  auto net = [&](const TTimes& s, const TTimes& base) {
    return TTimes{netOf(s.Cpu, base.Cpu), netOf(s.Wall, base.Wall)};
  };
  std::map<std::string, TTimes> theirVips, theirMagick;
  if (ok) {
    for (const TRow& row : Rows()) {
      const int32_t t = row.Threaded ? cores : 1;
      const TTimes vbase = BestOf(vips(t) + "copy " + v + " " + dir + "/c.v", 3);
      const std::string va = Replace(Replace(Replace(row.Vips, "IN", v), "OUT", dir + "/o.v"), "DIR", dir);
      theirVips[row.Name] = net(BestOf(vips(t) + va, 3), vbase);
      const TTimes mbase = BestOf(magick(t) + ppm + " " + dir + "/c.ppm", 1);
      const std::string ma = Replace(row.Convert, "DIR", dir);
      theirMagick[row.Name] = net(BestOf(magick(t) + ppm + " " + ma + " " + dir + "/o.ppm", 1), mbase);
    }
  }
  std::filesystem::remove_all(dir);

  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  auto get = [](std::map<std::string, TTimes>& m, const std::string& k) { return m.count(k) ? m[k] : TTimes{}; };
  std::printf("\n6000 x 4000 ie24RGB, processor milliseconds (elapsed in brackets); peers with our thread count,\n"
              "their file copy subtracted; goal: ours / vips within 1.5\n");
  std::printf("%-20s %3s %17s %17s %6s %19s %6s\n", "", "thr", "ours", "vips", "/vips", "convert", "/conv");
  for (const TRow& row : Rows()) {
    const TTimes o = get(Ours(), row.Name), tv = get(theirVips, row.Name), tm = get(theirMagick, row.Name);
    std::printf("%-20s %3d %8.1f (%6.1f) %8.1f (%6.1f) %6.2f %9.1f (%7.1f) %6.2f\n", row.Name.c_str(),
                row.Threaded ? cores : 1, o.Cpu * 1000, o.Wall * 1000, tv.Cpu * 1000, tv.Wall * 1000,
                ratio(o.Cpu, tv.Cpu), tm.Cpu * 1000, tm.Wall * 1000, ratio(o.Cpu, tm.Cpu));
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitImagingProcUnit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!std::getenv("FILTERS_BENCH_OURS_ONLY")) Summary();
  benchmark::Shutdown();
  return 0;
}
