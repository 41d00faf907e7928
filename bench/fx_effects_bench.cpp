// The tonal and blur effects on a 24-megapixel RGBA photo (6000 x 4000): the full-quality
// blur at Factor 0.1 (101 taps) beside "vips gaussblur" at sigma 28 (101 taps as well) with
// --precision approximate and float, and the table-driven brightness/contrast, gamma and
// colour correction beside OpenCV's LUT with a four-channel table. vips runs on .v files
// with VIPS_CONCURRENCY = our pool's thread count; the time of a plain "vips copy" of the
// input is subtracted, so that what remains is the operation. A table lookup costs less than
// the noise of such a difference (a copy reads and writes as much as maplut does), so the
// tables' peer is timed inside its own process around the lookup alone: cv2.LUT on the photo
// held in memory, with as many threads as our pool, best of 5 after a warm-up run.
// Goals: the blur within 1.5x of vips' approximate gaussblur, the tables within 1.5x of
// OpenCV's LUT.
//
// The overlay node lays a 6000 x 4000 picture with varying alpha over the photo (read through
// the bitmap cache, as the worker does), beside "vips composite2 photo overlay over" on the
// same .v files, the plain copy subtracted the same way. Goal: within 1.5x of vips.
// The frame: the sample frame of the gallery (tools/gallery/sample_frame.py) with its
// background tile around the photo with alpha, beside "vips composite" of the three layers
// it stacks (the tiled background, the photo, the frame's pieces; mode "over"), the layers
// made here at the framed size. Goal: within 1.5x of vips.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.Frame.Imp.h"
#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.Overlay.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "raster/MultiThreadImp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

#ifndef PWK_SOURCE_DIR
#define PWK_SOURCE_DIR "."
#endif

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
const char* const kBlur = "Blur factor 0.1 (101 taps)";
const char* const kBC = "Brightness and contrast";
const char* const kGamma = "Gamma";
const char* const kShift = "Colour correction";
const char* const kFrame = "Frame with background tile";

// The sample frame's description, drawn into a scratch folder before the benchmarks run.
std::string& SampleFrame() {
  static std::string name;
  return name;
}

void Register() {
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
  // The frame reads its description and pieces through the virtual file system and keeps
  // the pieces in the bitmap cache.
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())), HInstance);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), HInstance,
      nullptr);
  // Room for the overlay picture twice over (the cached decode and the clone the overlay
  // draws) and the frame's pieces.
  RegisterSingletonByTypeInfo<IBitmap32Cache>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmap32Cache2*>(
          New<TBitmap32Cache>(int64_t(kWidth) * kHeight * 4 * 2 + (int64_t(10) << 20), false)))),
      HInstance);
}

// Smooth colour fields with fine detail and a varying alpha.
IPtr<IBitmap32>& Photo() {
  static IPtr<IBitmap32> b = [] {
    IPtr<IBitmap32> p = NewBitmap32();
    p->SetSize(kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      TColor32* row = p->GetScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x)
        row[x] = (uint32_t((x + 2 * y) & 0xFF) << 24) | (uint32_t((x * 255) / kWidth) << 16) |
                 (uint32_t((y * 255) / kHeight) << 8) | uint32_t((x ^ y) & 0xFF);
    }
    return p;
  }();
  return b;
}

template <class FX>
void RunEffect(benchmark::State& state, IPtr<FX> fx) {
  IPtr<IBitmap32> work = Photo()->Clone();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(Photo()->GetBits(), Photo()->GetBits() + int64_t(kWidth) * kHeight, work->GetBits());
    state.ResumeTiming();
    TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    fx->ApplyEffect(work, m, nullptr, nullptr);
    benchmark::DoNotOptimize(work->GetBits());
  }
}

void BM_Blur(benchmark::State& state) {
  IPtr<TFXBlur> fx(New<TFXBlur>());
  fx->Properties()->SetFactor(0.1f);
  RunEffect(state, fx);
}
void BM_BrightnessContrast(benchmark::State& state) {
  IPtr<TFXBrightnessContrast> fx(New<TFXBrightnessContrast>());
  fx->Properties()->SetBrightness(0.2f);
  fx->Properties()->SetContrast(0.3f);
  RunEffect(state, fx);
}
void BM_Gamma(benchmark::State& state) {
  IPtr<TFXGammaCorrection> fx(New<TFXGammaCorrection>());
  fx->Properties()->SetGammaR(2.2f);
  fx->Properties()->SetGammaG(1.8f);
  fx->Properties()->SetGammaB(0.7f);
  RunEffect(state, fx);
}
void BM_Shift(benchmark::State& state) {
  IPtr<TFXColorCorrection> fx(New<TFXColorCorrection>());
  fx->Properties()->SetR(20);
  fx->Properties()->SetG(-15);
  fx->Properties()->SetB(7);
  RunEffect(state, fx);
}

IPtr<TFXFrame> SampleFrameFX() {
  IPtr<TFXFrame> fx(New<TFXFrame>());
  fx->SetDPI(96);
  TFXFrameProperty* p = fx->Properties();
  p->SetFileName(SampleFrame());
  p->SetFillBackground(true);
  p->SetUseBackgroundImage(true);
  p->SetPaintCompletePieces(true);
  p->SetDistance(TUnitValue::Create(TFXFrameProperty::LengthUnitSystem(), 12, utPixel, 96));
  return fx;
}

// The frame makes a new, larger bitmap: each iteration frames a fresh reference to the photo.
void BM_Frame(benchmark::State& state) {
  IPtr<TFXFrame> fx = SampleFrameFX();
  for (auto _ : state) {
    IPtr<IBitmap32> work = Photo();
    work->SetDrawMode(dmOpaque);
    TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    fx->ApplyEffect(work, m, nullptr, nullptr);
    benchmark::DoNotOptimize(work->GetBits());
  }
}

// The three layers the frame stacks, each at the framed size, as BMP files: the background
// (the frame applied to a clear picture with only its tile), the photo at its place, and
// the pieces (the frame applied to a clear picture without background).
bool WriteFrameLayers(const std::string& Dir) {
  IPtr<TFXFrame> fx = SampleFrameFX();
  IPtr<IBitmap32> clear = NewBitmap32();
  clear->SetSize(kWidth, kHeight);
  clear->Clear(0);
  IPtr<IBitmap32> background = clear;
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  fx->ApplyEffect(background, m, nullptr, nullptr);
  if (background.get() == clear.get()) return false;
  const int32_t x = -int32_t(m[2][0]), y = -int32_t(m[2][1]);
  fx->Properties()->SetFillBackground(false);
  IPtr<IBitmap32> pieces = clear;
  TFloatMatrix m2 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  fx->ApplyEffect(pieces, m2, nullptr, nullptr);
  // The background layer keeps only what lies inside the frame's opening.
  for (int32_t row = 0; row < background->GetHeight(); ++row) {
    TColor32* b = background->GetScanLine(row);
    const TColor32* f = pieces->GetScanLine(row);
    for (int32_t col = 0; col < background->GetWidth(); ++col)
      if (f[col] >> 24) b[col] = 0;
  }
  IPtr<IBitmap32> photo = NewBitmap32();
  photo->SetSize(background->GetWidth(), background->GetHeight());
  photo->Clear(0);
  Photo()->SetDrawMode(dmOpaque);
  Photo()->DrawTo(photo, x, y);
  background->SaveToFile(Dir + "/bg.bmp");
  photo->SaveToFile(Dir + "/ph.bmp");
  pieces->SaveToFile(Dir + "/fr.bmp");
  return true;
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

// cv2.LUT of a four-channel table over the BMP photo, timed around the lookup alone (best of
// 5 after a warm-up run) by /usr/bin/python3 in a process of its own; -1 when it does not run.
double OpenCVLut(const std::string& Bmp, int32_t Threads) {
  const std::string script =
      "import sys, time, cv2, numpy as np\n"
      "cv2.setNumThreads(int(sys.argv[2]))\n"
      "img = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)\n"
      "img = img if img.ndim == 3 and img.shape[2] == 4 else cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)\n"
      "lut = np.dstack([(np.arange(256) * f).clip(0, 255).astype(np.uint8) for f in (0.9, 1.1, 1.2, 1.0)])\n"
      "lut = lut.reshape(1, 256, 4)\n"
      "out = cv2.LUT(img, lut)\n"
      "best = None\n"
      "for _ in range(5):\n"
      "    t0 = time.perf_counter(); out = cv2.LUT(img, lut); t = time.perf_counter() - t0\n"
      "    best = t if best is None or t < best else best\n"
      "print('%.9f' % best)\n";
  const std::string dir = std::filesystem::path(Bmp).parent_path().string();
  const std::string py = dir + "/lut.py";
  {
    std::FILE* f = std::fopen(py.c_str(), "w");
    if (!f) return -1;
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::FILE* p = popen(("/usr/bin/python3 " + py + " " + Bmp + " " + std::to_string(Threads) + " 2>/dev/null").c_str(),
                       "r");
  if (!p) return -1;
  double seconds = -1;
  if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(p) != 0) return -1;
  return seconds > 0 ? seconds : -1;
}

// ---- The overlay beside vips composite2 ---------------------------------------------------------

const char* const kOverlay = "Overlay 6000 x 4000";

// The folder of the overlay picture (BMP for us, .v for vips), made before the runs.
const std::string& OverlayDir() {
  static const std::string dir =
      (std::filesystem::temp_directory_path() / ("fx_effects_bench_overlay." + std::to_string(getpid()))).string();
  return dir;
}

// Files come through the virtual file system's plain-file handler and the bitmap cache that
// Register() sets up (once: a second plain-file handler makes every file URI ambiguous);
// the overlay picture is written once.
void RegisterOverlayBench() {
  std::filesystem::create_directories(OverlayDir());
  IPtr<IBitmap32> o = NewBitmap32();
  o->SetSize(kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    TColor32* row = o->GetScanLine(y);
    for (int32_t x = 0; x < kWidth; ++x)
      row[x] = (uint32_t((3 * x + y) & 0xFF) << 24) | (uint32_t((y * 255) / kHeight) << 16) |
               (uint32_t((x ^ (2 * y)) & 0xFF) << 8) | uint32_t((x * 255) / kWidth);
  }
  o->SaveToFile(OverlayDir() + "/overlay.bmp");
}

void BM_Overlay(benchmark::State& state) {
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  IPtr<IOverlayItem> item = fx->Properties()->GetOverlays()->GetItem(0);
  item->GetFiles()->Add(OverlayDir() + "/overlay.bmp");
  item->SetScaleFromBounds(false);
  item->SetScaleX(TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, 1,
                                     utPercent, 0));
  item->SetScaleY(item->GetScaleX());
  // The first application decodes the picture into the cache, as a worker's first recipe
  // does; the runs time the cached road.
  IPtr<IBitmap32> warm = Photo()->Clone();
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  fx->ApplyEffect(warm, m, nullptr, nullptr);
  RunEffect(state, fx);
}

// vips composite2 of the photo and the overlay, less a plain copy; -1 when vips does not run.
double VipsOverlay(const std::string& Vips, const std::string& Dir, const std::string& PhotoV, double CopySeconds) {
  const std::string over = Dir + "/overlay.v";
  if (std::system((Vips + "copy " + OverlayDir() + "/overlay.bmp " + over + " >/dev/null 2>&1").c_str()) != 0)
    return -1;
  const double t = BestOf(Vips + "composite2 " + PhotoV + " " + over + " " + Dir + "/ov.v over");
  return t > 0 && CopySeconds > 0 ? std::max(t - CopySeconds, 1e-4) : -1;
}

void PrintOverlaySummary(double Ours, double Vips) {
  if (Ours > 0 && Vips > 0)
    std::printf("  %-28s %8.1f ms   vips composite2 over           %8.1f ms   ratio %.2fx (goal <= 1.50x)\n",
                kOverlay, Ours * 1e3, Vips * 1e3, Ours / Vips);
  std::filesystem::remove_all(OverlayDir());
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::RegisterBenchmark(kBlur, BM_Blur)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kBC, BM_BrightnessContrast)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kGamma, BM_Gamma)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(kShift, BM_Shift)->UseRealTime()->Unit(benchmark::kMillisecond);
  RegisterOverlayBench();
  benchmark::RegisterBenchmark(kOverlay, BM_Overlay)->UseRealTime()->Unit(benchmark::kMillisecond);
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("fx_effects_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const bool sample = std::system(("/usr/bin/python3 " PWK_SOURCE_DIR "/tools/gallery/sample_frame.py " + dir +
                                   "/sample.dnpkg " + dir + "/frames >/dev/null 2>&1")
                                      .c_str()) == 0;
  if (sample) {
    SampleFrame() = dir + "/frames/Sample.ini";
    benchmark::RegisterBenchmark(kFrame, BM_Frame)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Photo();
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string bmp = dir + "/photo.bmp", v = dir + "/photo.v";
  Photo()->SaveToFile(bmp);
  const int32_t threads = GetThreadPool().ProcessorCount();
  const std::string vips = "VIPS_CONCURRENCY=" + std::to_string(threads) + " /usr/bin/vips ";
  double approx = -1, precise = -1, composite = -1;
  const double lut = OpenCVLut(bmp, threads);
  if (std::system((vips + "copy " + bmp + " " + v + " >/dev/null 2>&1").c_str()) == 0) {
    const double base = BestOf(vips + "copy " + v + " " + dir + "/c.v");
    const double a = BestOf(vips + "gaussblur " + v + " " + dir + "/o.v 28 --precision approximate");
    if (a > 0) approx = std::max(a - base, 1e-4);
    const double f = BestOf(vips + "gaussblur " + v + " " + dir + "/o.v 28 --precision float");
    if (f > 0) precise = std::max(f - base, 1e-4);
    composite = VipsOverlay(vips, dir, v, base);
  }
  // The frame's three layers composited "over" (mode 2) by vips, less a copy of one layer.
  if (sample && WriteFrameLayers(dir)) {
    bool ok = true;
    for (const char* layer : {"bg", "ph", "fr"})
      ok = ok && std::system((vips + "copy " + dir + "/" + layer + ".bmp " + dir + "/" + layer + ".v >/dev/null 2>&1")
                                 .c_str()) == 0;
    if (ok) {
      const double base = BestOf(vips + "copy " + dir + "/bg.v " + dir + "/c.v");
      const double c = BestOf(vips + "composite \"" + dir + "/bg.v " + dir + "/ph.v " + dir + "/fr.v\" " + dir +
                              "/o.v \"2 2\"");
      if (c > 0 && base > 0) composite = std::max(c - base, 1e-4);
    }
  }
  std::filesystem::remove_all(dir);

  auto seconds = [&](const char* name) {
    auto it = reporter.Seconds.find(name);
    return it == reporter.Seconds.end() ? -1.0 : it->second;
  };
  std::printf("\nSummary (6000 x 4000 RGBA, %d threads for vips):\n", threads);
  const double blur = seconds(kBlur);
  if (blur > 0 && approx > 0)
    std::printf("  %-28s %8.1f ms   vips gaussblur 28 approximate %8.1f ms   ratio %.2fx (goal <= 1.50x)\n", kBlur,
                blur * 1e3, approx * 1e3, blur / approx);
  if (blur > 0 && precise > 0)
    std::printf("  %-28s %8.1f ms   vips gaussblur 28 float       %8.1f ms   ratio %.2fx\n", kBlur, blur * 1e3,
                precise * 1e3, blur / precise);
  for (const char* name : {kBC, kGamma, kShift}) {
    const double s = seconds(name);
    if (s > 0 && lut > 0)
      std::printf("  %-28s %8.1f ms   OpenCV LUT (4 channels)        %8.1f ms   ratio %.2fx (goal <= 1.50x)\n", name,
                  s * 1e3, lut * 1e3, s / lut);
  }
  PrintOverlaySummary(seconds(kOverlay), composite);
  const double frame = seconds(kFrame);
  if (frame > 0 && composite > 0)
    std::printf("  %-28s %8.1f ms   vips composite of 3 layers over %6.1f ms   ratio %.2fx (goal <= 1.50x)\n",
                kFrame, frame * 1e3, composite * 1e3, frame / composite);
  if (approx < 0) std::printf("  vips did not run: no comparison with vips\n");
  if (lut < 0) std::printf("  OpenCV did not run: no comparison for the tables\n");
  if (frame > 0 && composite < 0) std::printf("  vips composite did not run: no comparison for the frame\n");
  return 0;
}
