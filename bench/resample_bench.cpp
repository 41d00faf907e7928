// Resampling on a 24-megapixel photo (6000 x 4000): shrunk to 25 % with the Lanczos kernel
// and with the draft resampler, enlarged 2x with the linear resampler, and rotated 20
// degrees through Transform with the linear resampler. After our runs the same pixels go
// through vips (VIPS_CONCURRENCY = our pool's thread count) and PIL in the same process
// run, and the summary prints megapixels per second (of the source) and our speed as a
// share of theirs. The goal: the Lanczos shrink within 1.5x of vips.
//
// vips runs as a program on its own .v file; the time of a plain "vips copy" of that file
// is subtracted, so that what remains is the operation. PIL runs in one Python process
// that times each operation alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "raster/MultiThreadImp.h"
#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.Transforms.h"
#include "raster/Raster32.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr double kSourceMP = kWidth * double(kHeight) / 1e6;

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;

// Smooth gradients, soft blobs and fine texture: the mix of a photo.
TCustomBitmap32& Photo() {
  static TBitmapPtr photo = [] {
    TBitmapPtr b(New<TCustomBitmap32>(kWidth, kHeight));
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      TColor32* row = b->GetScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>((seed >> 24) & 15) - 8;
        const double fx = x / double(kWidth), fy = y / double(kHeight);
        const int r = static_cast<int>(128 + 90 * std::sin(fx * 9.1 + fy * 3.3) + noise);
        const int g = static_cast<int>(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0) + noise);
        const int bl = static_cast<int>(128 + 70 * std::cos(fx * 13.0 * fy + 0.5) + noise);
        row[x] = 0xFF000000u | uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 |
                 uint32_t(std::clamp(bl, 0, 255));
      }
    }
    return b;
  }();
  return *photo;
}

void Stretch(benchmark::State& state, const char* Filter, int32_t W, int32_t H) {
  TCustomBitmap32& src = Photo();
  if (std::string(Filter) == "draft")
    New<TDraftResampler>(&src);
  else if (std::string(Filter) == "linear")
    New<TLinearResampler>(&src);
  else {
    TKernelResampler* r = New<TKernelResampler>(&src);
    r->SetKernelClassName(Filter);
  }
  TBitmapPtr dst(New<TCustomBitmap32>(W, H));
  for (auto _ : state) {
    src.DrawTo(dst.get(), dst->BoundsRect());
    benchmark::DoNotOptimize(dst->Bits());
  }
  src.SetDrawMode(dmOpaque);
}

void BM_ShrinkLanczos(benchmark::State& state) { Stretch(state, "TLanczosKernel", kWidth / 4, kHeight / 4); }
void BM_ShrinkDraft(benchmark::State& state) { Stretch(state, "draft", kWidth / 4, kHeight / 4); }
void BM_EnlargeLinear(benchmark::State& state) { Stretch(state, "linear", kWidth * 2, kHeight * 2); }

void BM_Rotate20(benchmark::State& state) {
  TCustomBitmap32& src = Photo();
  New<TLinearResampler>(&src);
  std::unique_ptr<TAffineTransformation> t(New<TAffineTransformation>());
  t->SetSrcRect(FloatRect(src.BoundsRect()));
  t->Rotate(20);
  const TFloatRect b = t->GetTransformedBounds();
  t->Translate(-b.Left, -b.Top);
  const TRect size = MakeRect(b, rrOutside);
  TBitmapPtr dst(New<TCustomBitmap32>(size.Width(), size.Height()));
  for (auto _ : state) {
    Transform(dst.get(), &src, t.get());
    benchmark::DoNotOptimize(dst->Bits());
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

// The best of three runs.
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
  const char* names[] = {"Lanczos shrink 25%", "Draft shrink 25%", "Linear enlarge 2x", "Rotate 20 linear"};
  benchmark::RegisterBenchmark(names[0], BM_ShrinkLanczos)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names[1], BM_ShrinkDraft)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names[2], BM_EnlargeLinear)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(names[3], BM_Rotate20)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Photo();
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The same pixels for vips and PIL.
  const std::string dir = (std::filesystem::temp_directory_path() / ("resample_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string bmp = dir + "/photo.bmp", v = dir + "/photo.v";
  Photo().SaveToFile(bmp);
  const int32_t threads = GetThreadPool().ProcessorCount();
  const std::string env = "VIPS_CONCURRENCY=" + std::to_string(threads) + " ";
  const std::string vips = env + "/usr/bin/vips ";
  std::map<std::string, double> vipsSeconds, pilSeconds;
  if (std::system((vips + "copy " + bmp + " " + v + " >/dev/null 2>&1").c_str()) == 0) {
    // What reading the file costs vips, without any operation.
    const double base = BestOf(vips + "avg " + v + " >/dev/null");
    const std::string ops[] = {
        "reduce " + v + " " + dir + "/o.v 4 4 --kernel lanczos3",
        "shrink " + v + " " + dir + "/o.v 4 4",
        "resize " + v + " " + dir + "/o.v 2 --kernel linear",
        "rotate " + v + " " + dir + "/o.v 20 --interpolate bilinear",
    };
    for (int i = 0; i < 4; ++i) {
      const double s = BestOf(vips + ops[i]);
      if (s > 0) vipsSeconds[names[i]] = std::max(s - base, 1e-4);
    }
    const double resize = BestOf(vips + "resize " + v + " " + dir + "/o.v 0.25 --kernel lanczos3");
    if (resize > 0) vipsSeconds["vips resize 25% lanczos3"] = std::max(resize - base, 1e-4);
  }
  {
    const std::string script =
        "import time,sys\n"
        "from PIL import Image\n"
        "im=Image.open(sys.argv[1]).convert('RGB'); im.load(); w,h=im.size\n"
        "import math\n"
        "c,s=math.cos(math.radians(20)),math.sin(math.radians(20))\n"
        "ops=[lambda: im.resize((w//4,h//4),Image.LANCZOS), lambda: im.reduce(4),\n"
        "     lambda: im.resize((w*2,h*2),Image.BILINEAR), lambda: im.rotate(20,Image.BILINEAR,expand=True)]\n"
        "for op in ops:\n"
        "  best=1e9\n"
        "  for i in range(3):\n"
        "    t=time.perf_counter(); op(); best=min(best,time.perf_counter()-t)\n"
        "  print(best)\n";
    const std::string py = dir + "/pil.py";
    FILE* f = std::fopen(py.c_str(), "w");
    if (f) {
      std::fputs(script.c_str(), f);
      std::fclose(f);
      FILE* p = popen(("/usr/bin/python3 " + py + " " + bmp).c_str(), "r");
      if (p) {
        for (int i = 0; i < 4; ++i) {
          double s;
          if (std::fscanf(p, "%lf", &s) == 1) pilSeconds[names[i]] = s;
        }
        pclose(p);
      }
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("\n24 MP source, %d threads; MP/s of source pixels\n", threads);
  std::printf("%-22s %10s %10s %10s %12s %12s\n", "", "ours", "vips", "PIL", "vips/ours", "PIL/ours");
  for (const char* n : names) {
    const double ours = reporter.Seconds.count(n) ? reporter.Seconds[n] : 0;
    const double vs = vipsSeconds.count(n) ? vipsSeconds[n] : 0, ps = pilSeconds.count(n) ? pilSeconds[n] : 0;
    auto mps = [](double s) { return s > 0 ? kSourceMP / s : 0.0; };
    std::printf("%-22s %10.1f %10.1f %10.1f %11.2fx %11.2fx\n", n, mps(ours), mps(vs), mps(ps),
                ours > 0 && vs > 0 ? ours / vs : 0.0, ours > 0 && ps > 0 ? ours / ps : 0.0);
  }
  if (vipsSeconds.count("vips resize 25% lanczos3"))
    std::printf("%-22s %10s %10.1f\n", "(vips resize 25%)", "", kSourceMP / vipsSeconds["vips resize 25% lanczos3"]);
  std::printf("(vips/ours, PIL/ours: our time as a multiple of theirs; below 1 is faster. vips: reduce 4 4\n"
              " lanczos3, shrink 4 4, resize 2 linear, rotate 20 bilinear, each minus the time of reading its\n"
              " file (vips avg); PIL: resize LANCZOS, reduce(4), resize BILINEAR, rotate BILINEAR)\n");
  return 0;
}
