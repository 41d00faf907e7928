// The image library's resampling engine on a 24-megapixel photo (6000 x 4000 ie24RGB)
// reduced to 1224 x 816 with every filter. After our runs the same pixels go through vips
// resize with the closest kernel (VIPS_CONCURRENCY = our pool's thread count; the time of a
// plain "vips copy" of the same file is subtracted) and PIL's resize with the closest
// filter (one process, each operation timed alone), in the same run. The summary prints
// our time as a multiple of theirs. Goals: the kernel filters (threaded) within 1.2x of
// vips, the one-thread scalers (fast linear, area bilinear/bicubic, nearest, projections)
// within 1.2x of PIL. The projections read every source pixel, as PIL's box filter does,
// so that is their yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchPhoto.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEThreadPool.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kDstW = 1224, kDstH = 816;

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
        const int r = int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise);
        const int g = int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise);
        const int bl = int(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise);
        row[x * 3] = uint8_t(std::clamp(bl, 0, 255));
        row[x * 3 + 1] = uint8_t(std::clamp(g, 0, 255));
        row[x * 3 + 2] = uint8_t(std::clamp(r, 0, 255));
      }
    }
    return b;
  }();
  return *photo;
}

struct TFilterRow {
  const char* Name;
  TResampleFilter Filter;
  const char* Vips;  // closest vips kernel; null: compared with PIL
  const char* Pil;   // closest PIL filter
};

const TFilterRow kFilters[] = {
    {"Triangle", rfTriangle, "linear", "BILINEAR"},   {"Hermite", rfHermite, "linear", "BILINEAR"},
    {"Bell", rfBell, "cubic", "BICUBIC"},             {"BSpline", rfBSpline, "cubic", "BICUBIC"},
    {"Lanczos3", rfLanczos3, "lanczos3", "LANCZOS"},  {"Mitchell", rfMitchell, "mitchell", "BICUBIC"},
    {"Nearest (box kernel)", rfNearest, "linear", "BOX"}, {"Linear", rfLinear, "linear", "BILINEAR"},
    {"FastLinear", rfFastLinear, nullptr, "BOX"},     {"Bilinear (area)", rfBilinear, nullptr, "BILINEAR"},
    {"Bicubic (area)", rfBicubic, nullptr, "BICUBIC"}, {"ProjectBW", rfProjectBW, nullptr, "BOX"},
    {"ProjectWB", rfProjectWB, nullptr, "BOX"},   {"None (nearest)", rfNone, nullptr, "NEAREST"},
};

void BM_Resample(benchmark::State& state, TResampleFilter Filter) {
  TIEBitmap& src = Photo();
  TIEBitmap dst(kDstW, kDstH, ie24RGB);
  for (auto _ : state) {
    ResampleIEBitmap(&src, &dst, Filter, nullptr, nullptr);
    benchmark::DoNotOptimize(dst.ScanLine(0));
  }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (const size_t slash = name.find('/'); slash != std::string::npos) name.erase(slash);
      Seconds[name] = run.GetAdjustedRealTime() / 1e3;  // reported in ms
    }
  }
};

double TimeCommand(const std::string& Command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(Command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

double BestOf(const std::string& Command) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = TimeCommand(Command);
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  for (const TFilterRow& f : kFilters)
    benchmark::RegisterBenchmark(f.Name, BM_Resample, f.Filter)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Photo();
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string dir =
      (std::filesystem::temp_directory_path() / ("ieresample_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string ppm = dir + "/photo.ppm", v = dir + "/photo.v";
  benchphoto::WritePPM(Photo(), ppm);
  if (!std::filesystem::exists(ppm)) return 1;
  const int32_t threads = GetCoresCount();
  const std::string vips = "VIPS_CONCURRENCY=" + std::to_string(threads) + " /usr/bin/vips ";
  const double scale = double(kDstW) / kWidth;
  std::map<std::string, double> vipsSeconds, pilSeconds;
  if (std::system((vips + "copy " + ppm + " " + v + " >/dev/null 2>&1").c_str()) == 0) {
    const double base = BestOf(vips + "copy " + v + " " + dir + "/c.v");
    for (const TFilterRow& f : kFilters) {
      if (!f.Vips || vipsSeconds.count(f.Vips)) continue;
      const double s = BestOf(vips + "resize " + v + " " + dir + "/o.v " + std::to_string(scale) + " --kernel " + f.Vips);
      if (s > 0 && base > 0) vipsSeconds[f.Vips] = std::max(s - base, 1e-4);
    }
  }
  {
    const std::string py = dir + "/pil.py";
    FILE* f = std::fopen(py.c_str(), "w");
    if (f) {
      std::fprintf(f,
                   "import time,sys\nfrom PIL import Image\n"
                   "im=Image.open(sys.argv[1]).convert('RGB'); im.load()\n"
                   "for name in sys.argv[2:]:\n"
                   "  flt=getattr(Image,name); best=1e9\n"
                   "  for i in range(3):\n"
                   "    t=time.perf_counter(); im.resize((%d,%d),flt); best=min(best,time.perf_counter()-t)\n"
                   "  print(name,best)\n",
                   kDstW, kDstH);
      std::fclose(f);
      FILE* p = popen(("/usr/bin/python3 " + py + " " + ppm + " BOX BILINEAR BICUBIC LANCZOS NEAREST").c_str(), "r");
      if (p) {
        char name[32];
        double s;
        while (std::fscanf(p, "%31s %lf", name, &s) == 2) pilSeconds[name] = s;
        pclose(p);
      }
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("\n6000 x 4000 -> 1224 x 816, %d threads for the kernel filters; milliseconds\n", threads);
  std::printf("%-22s %9s %9s %-9s %9s %-9s %9s %6s\n", "", "ours", "vips", "kernel", "PIL", "filter", "ratio", "goal");
  for (const TFilterRow& f : kFilters) {
    const double ours = reporter.Seconds.count(f.Name) ? reporter.Seconds[f.Name] : 0;
    const double vs = f.Vips && vipsSeconds.count(f.Vips) ? vipsSeconds[f.Vips] : 0;
    const double ps = pilSeconds.count(f.Pil) ? pilSeconds[f.Pil] : 0;
    const double peer = f.Vips ? vs : ps;
    std::printf("%-22s %9.1f %9.1f %-9s %9.1f %-9s %8.2fx %5.1fx\n", f.Name, ours * 1e3, vs * 1e3,
                f.Vips ? f.Vips : "-", ps * 1e3, f.Pil, ours > 0 && peer > 0 ? ours / peer : 0.0, 1.2);
  }
  std::printf("(ratio: our time over vips' for the kernel filters, over PIL's for the others; the goal is at\n"
              " most 1.2x. vips: resize --kernel K minus a vips copy of the same file; PIL: resize with the\n"
              " filter named, best of three)\n");
  return 0;
}
