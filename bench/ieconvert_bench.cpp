// Pixel-format conversion of a 24-megapixel image (ie24RGB -> ie8g, ie32RGB -> ie24RGB)
// beside python3-pil's Image.convert of the same picture ("L" and "RGBA" -> "RGB"), timed
// in the same run; the PIL side reports its own best-of-N in-process time. Prints the
// ratios against the goal (within 1.5x of PIL). Also the 2x nearest render beside PIL's
// resize(NEAREST) and the 1:1 render beside memcpy (goal 1.2x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"

namespace {

// Times conversions, renders and a memcpy on 24-megapixel targets, then compares them with PIL or
// with the copy. The benchmarks keep their fastest iteration, not the mean, in gSeconds, because
// the PIL scripts also report a minimum. After all benchmarks have run, main starts Python child
// processes for the PIL figures and prints one line per pair. A PIL figure of zero stands for a
// failed measurement.
constexpr int32_t kW = 6000, kH = 4000;  // 24 MP
std::map<std::string, double> gSeconds;
using Clock = std::chrono::steady_clock;

// Gives every pixel byte a value that varies along and across rows, wrapping at 256: byte 40 of
// row 2 is 280 + 26 = 306, stored as 50. It needs a format of at least 8 bits per pixel, since a
// smaller BitCount divides to zero and nothing is written.
void Pattern(TIEBitmap& b) {
  const int32_t bpp = b.BitCount() / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int64_t i = 0; i < int64_t(b.Width()) * bpp; ++i) r[i] = uint8_t(i * 7 + y * 13);
  }
}

// Both bitmaps are allocated and the source is filled before the loop, so only the conversion is
// timed. The call names no format; the target is the one dst was allocated with.
void Convert(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to, const char* key) {
  TIEBitmap src;
  src.SetLocation(ieMemory);
  src.Allocate(kW, kH, from);
  Pattern(src);
  TIEBitmap dst;
  dst.SetLocation(ieMemory);
  dst.Allocate(kW, kH, to);
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    dst.CopyAndConvertFormat(&src);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  // A repeated call by the benchmark library replaces the earlier value, so this is the best of
  // the last call, not of all calls.
  gSeconds[key] = best;
}

void BM_Convert_ie24RGB_to_ie8g(benchmark::State& st) { Convert(st, ie24RGB, ie8g, "24to8g"); }
void BM_Convert_ie32RGB_to_ie24RGB(benchmark::State& st) { Convert(st, ie32RGB, ie24RGB, "32to24"); }
BENCHMARK(BM_Convert_ie24RGB_to_ie8g)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Convert_ie32RGB_to_ie24RGB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The 2x nearest-neighbour render (3000 x 2000 -> 24 MP) and the 1:1 render of 24 MP.
void Render(benchmark::State& state, int32_t sw, int32_t sh, const char* key) {
  TIEBitmap src, dst;
  src.SetLocation(ieMemory);
  src.Allocate(sw, sh, ie24RGB);
  Pattern(src);
  dst.SetLocation(ieMemory);
  dst.Allocate(kW, kH, ie24RGB);
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The scale follows from the two rectangles: the target is always 6000 x 4000, so a 3000 x
    // 2000 source is doubled and a 6000 x 4000 source is drawn 1:1.
    src.RenderToTIEBitmapEx(&dst, 0, 0, kW, kH, 0, 0, sw, sh, 255, 0, ielNormal, 1);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  gSeconds[key] = best;
}

void BM_Render_2x_nearest(benchmark::State& st) { Render(st, kW / 2, kH / 2, "render2x"); }
void BM_Render_1to1(benchmark::State& st) { Render(st, kW, kH, "render1"); }
void BM_Memcpy_24MP(benchmark::State& state) {
  // Both vectors are initialised here, so their memory has been written before the clock starts.
  // Each holds 72,000,000 bytes, the pixel data of the 1:1 render.
  std::vector<uint8_t> a(size_t(kW) * kH * 3, 1), b(a.size());
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  gSeconds["memcpy"] = best;
}
BENCHMARK(BM_Render_2x_nearest)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Render_1to1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Memcpy_24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The script times five resizes inside its own process and prints the smallest in seconds, which
// leaves interpreter start-up and image creation out of the figure. The line breaks within the
// quoted script are needed, because Python does not accept a for loop after a semicolon.
double PilResize() {
  FILE* p = ::popen(
      "/usr/bin/python3 -c \"import time; from PIL import Image; im = Image.new('RGB', (3000, 2000), (1, 2, 3)); "
      "b = 1e9\nfor _ in range(5):\n t = time.perf_counter(); im.resize((6000, 4000), Image.NEAREST); "
      "b = min(b, time.perf_counter() - t)\nprint(b)\"",
      "r");
  if (!p) return 0;
  double v = 0;
  // popen can succeed even when Python or PIL is missing, since it only starts a shell; the pipe
  // then holds no number and the result becomes 0.
  if (std::fscanf(p, "%lf", &v) != 1) v = 0;
  ::pclose(p);
  return v;
}

// mode and target are put between quotes in the script, while fill goes in as a bare Python tuple
// and needs one value per channel of mode: three for RGB, four for RGBA.
double Pil(const char* mode, const char* fill, const char* target) {
  // The script with main's arguments fits with room to spare; a longer one would be cut by
  // snprintf and reach the shell incomplete.
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "/usr/bin/python3 -c \"import time; from PIL import Image; im = Image.new('%s', (6000, 4000), %s); "
                "b = 1e9\nfor _ in range(5):\n t = time.perf_counter(); im.convert('%s'); b = min(b, time.perf_counter() - t)\n"
                "print(b)\"",
                mode, fill, target);
  FILE* p = ::popen(cmd, "r");
  if (!p) return 0;
  double v = 0;
  if (std::fscanf(p, "%lf", &v) != 1) v = 0;
  ::pclose(p);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double pil8 = Pil("RGB", "(1, 2, 3)", "L"), pil24 = Pil("RGBA", "(1, 2, 3, 4)", "RGB");
  std::printf("\n");
  // A peer time of zero gives ratio 0, which would pass the limit, so the verdict also demands a
  // positive peer time. For example, 30 ms against 24 ms is 1.25x and counts as met.
  auto line = [](const char* what, double ours, double theirs) {
    const double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf("%-28s ours %8.1f ms  PIL %8.1f ms  ratio %5.2fx  goal 1.50x  %s\n", what, ours * 1e3, theirs * 1e3, ratio,
                theirs > 0 && ratio <= 1.5 ? "met" : "NOT met");
  };
  line("ie24RGB -> ie8g / L", gSeconds["24to8g"], pil8);
  line("ie32RGB -> ie24RGB / RGB", gSeconds["32to24"], pil24);
  // PilResize runs while the arguments are evaluated, so its Python process finishes before this
  // line is printed.
  line("2x nearest render / resize", gSeconds["render2x"], PilResize());
  {
    const double ours = gSeconds["render1"], mc = gSeconds["memcpy"], ratio = mc > 0 ? ours / mc : 0;
    std::printf("%-28s ours %8.1f ms  memcpy %5.1f ms  ratio %5.2fx  goal 1.20x  %s\n", "1:1 render / memcpy",
                ours * 1e3, mc * 1e3, ratio, mc > 0 && ratio <= 1.2 ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return 0;
}
