// The effect engine on a 24-megapixel photo (6000 x 4000): BakeMatrix of a pending 20 degree
// rotation beside the bare Transform it wraps, and a collage of two merged layers (the second
// with varying alpha) beside the same work in vips. After our runs the same pixels go through
// "vips rotate" and "vips composite2 ... over" (VIPS_CONCURRENCY = our pool's thread count)
// in the same process run, and the summary prints the ratios.
// Goals: the bake within 1.1x of the bare transform, the collage within 1.5x of vips.
//
// vips runs as a program on its own .v files; the time of a plain "vips avg" of the input is
// subtracted, so that what remains is the operation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/MultiThreadImp.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
const char* const kBake = "BakeMatrix rotate 20";
const char* const kTransform = "Bare Transform rotate 20";
const char* const kCollage = "Collage merge of 2 layers";

void Register() {
  static bool done = false;
  if (done) return;
  done = true;
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
}

// A photo-like picture: smooth colour fields with fine detail, opaque.
IPtr<IBitmap32> Photo(bool WithAlpha) {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    TColor32* row = b->GetScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint32_t r = uint32_t((x * 255) / kWidth), g = uint32_t((y * 255) / kHeight), bl = uint32_t((x ^ y) & 0xFF);
      const uint32_t a = WithAlpha ? uint32_t((x + 2 * y) & 0xFF) : 255u;
      row[x] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
  }
  return b;
}

IPtr<IBitmap32>& Source() {
  static IPtr<IBitmap32> s = Photo(false);
  return s;
}
IPtr<IBitmap32>& Top() {
  static IPtr<IBitmap32> s = Photo(true);
  return s;
}

void Rotation(TFloatMatrix& M) {
  CopyMatrix(M, IdentityMatrix);
  RotateMatrix(M, 0, 0, 20);
}

void BM_BakeMatrix(benchmark::State& state) {
  for (auto _ : state) {
    IPtr<IBitmap32> b = Source();
    TFloatMatrix m;
    Rotation(m);
    BakeMatrix(b, m, 0, 0);
    benchmark::DoNotOptimize(b->GetBits());
  }
}

// The transform alone, into a target of the same bounds that was sized and cleared before.
void BM_BareTransform(benchmark::State& state) {
  TFloatMatrix m;
  Rotation(m);
  TFloatRect bounds;
  GetTransformedFloatBounds(FloatRect(Source()->BoundsRect()), m, bounds);
  TranslateMatrix(m, -std::floor(bounds.Left), -std::floor(bounds.Top));
  IPtr<IBitmap32> target = NewBitmap32();
  target->SetSize(int32_t(std::ceil(bounds.Right) - std::floor(bounds.Left)),
                  int32_t(std::ceil(bounds.Bottom) - std::floor(bounds.Top)));
  target->Clear(0);
  IPtr<IBitmap32Transformer> transformer;
  GetInterfaceFactory()->CreateInterface(transformer, HInstance);
  Source()->SetCombineMode(cmMerge);
  for (auto _ : state) {
    transformer->Transform(Source(), target, m, false, nullptr);
    benchmark::DoNotOptimize(target->GetBits());
  }
}

void BM_Collage(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<TBitmapItem>> items;
    items.push_back(std::make_unique<TBitmapItem>(Source(), IdentityMatrix, fboMerge));
    items.push_back(std::make_unique<TBitmapItem>(Top(), IdentityMatrix, fboMerge));
    TFXApplyEffectData data;
    InitApplyEffectData(data);
    data.Bitmap = NewBitmap32();
    ComposeBitmapItems(items, data);
    benchmark::DoNotOptimize(data.Bitmap->GetBits());
  }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Seconds;
  std::map<std::string, double> CpuSeconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (const size_t slash = name.find('/'); slash != std::string::npos) name.erase(slash);
      Seconds[name] = run.GetAdjustedRealTime() / 1e3;  // reported in ms
      CpuSeconds[name] = run.GetAdjustedCPUTime() / 1e3;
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
  Register();
  benchmark::RegisterBenchmark(kBake, BM_BakeMatrix)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kTransform, BM_BareTransform)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kCollage, BM_Collage)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Source();
  Top();
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string dir =
      (std::filesystem::temp_directory_path() / ("fx_engine_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string bmp = dir + "/photo.bmp", topBmp = dir + "/top.bmp", v = dir + "/photo.v", tv = dir + "/top.v";
  Source()->SaveToFile(bmp);
  Top()->SaveToFile(topBmp);
  const int32_t threads = GetThreadPool().ProcessorCount();
  const std::string vips = "VIPS_CONCURRENCY=" + std::to_string(threads) + " /usr/bin/vips ";
  double vipsRotate = -1, vipsComposite = -1;
  if (std::system((vips + "copy " + bmp + " " + v + " >/dev/null 2>&1").c_str()) == 0 &&
      std::system((vips + "copy " + topBmp + " " + tv + " >/dev/null 2>&1").c_str()) == 0) {
    const double base = BestOf(vips + "avg " + v + " >/dev/null");
    const double rotate = BestOf(vips + "rotate " + v + " " + dir + "/o.v 20 --interpolate bilinear");
    if (rotate > 0) vipsRotate = std::max(rotate - base, 1e-4);
    const double composite = BestOf(vips + "composite2 " + v + " " + tv + " " + dir + "/o.v over");
    if (composite > 0) vipsComposite = std::max(composite - base, 1e-4);
  }
  std::filesystem::remove_all(dir);

  auto seconds = [&](const char* name) {
    auto it = reporter.Seconds.find(name);
    return it == reporter.Seconds.end() ? -1.0 : it->second;
  };
  const double bake = seconds(kBake), bare = seconds(kTransform), collage = seconds(kCollage);
  std::printf("\nSummary (6000 x 4000, %d threads for vips):\n", threads);
  if (bake > 0 && bare > 0) {
    std::printf("  %-28s %8.1f ms   bare Transform %8.1f ms   ratio %.2fx (goal <= 1.10x)\n", kBake, bake * 1e3,
                bare * 1e3, bake / bare);
    // The processor time of the calling thread: the bake's own work beside the transform,
    // without the waits for fresh memory that only the bake's new target pays.
    const double bakeCpu = reporter.CpuSeconds[kBake], bareCpu = reporter.CpuSeconds[kTransform];
    if (bakeCpu > 0 && bareCpu > 0)
      std::printf("  %-28s %8.1f ms   bare Transform %8.1f ms   processor time ratio %.2fx\n", kBake, bakeCpu * 1e3,
                  bareCpu * 1e3, bakeCpu / bareCpu);
  }
  if (bake > 0 && vipsRotate > 0)
    std::printf("  %-28s %8.1f ms   vips rotate    %8.1f ms   ratio %.2fx\n", kBake, bake * 1e3, vipsRotate * 1e3,
                bake / vipsRotate);
  if (collage > 0 && vipsComposite > 0)
    std::printf("  %-28s %8.1f ms   vips composite2 over %8.1f ms   ratio %.2fx (goal <= 1.50x)\n", kCollage,
                collage * 1e3, vipsComposite * 1e3, collage / vipsComposite);
  if (vipsRotate < 0 || vipsComposite < 0) std::printf("  vips did not run: no comparison with vips\n");
  return 0;
}
