// Vector objects drawn into a 1920 x 1080 view by the object painter beside cairo drawing
// the same shapes on an RGB24 surface, one run each: 10,000 objects (lines of width 1 to 4
// with an arrow head, filled boxes, filled ellipses, arcs and 20-point polylines), once
// opaque and once at 50 % opacity (the painter then draws translucent pens straight, and
// the cache is cleared only where the last object drew). Goal: within 2x of cairo for
// both sets.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"

namespace {

// The object count divides by the five kinds that Shapes hands out in turn, so a set holds 2,000
// of each.
constexpr int32_t kW = 1920, kH = 1080, kObjects = 10000;
constexpr double Pi = 3.14159265358979323846;

struct TShape {
  TIEVObjectKind Kind;
  TIERect Box;
  int32_t Width;
  TColor Pen, Brush;
  std::vector<TIEPoint> Points;
};

// Built once, at the first call, from a fixed seed, so both painters draw the same list. The
// numbers come from one generator in sequence: adding, removing or reordering a draw changes the
// shapes that follow and with them the frame digests.
const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> shapes = [] {
    std::mt19937 rng(11);
    // Positions stop 130 short of the view and sizes at 120, so boxes stay inside it: the
    // rightmost edge is 1790 + 120 = 1910 of 1920, the lowest 950 + 120 = 1070 of 1080.
    std::uniform_int_distribution<int32_t> ux(0, kW - 130), uy(0, kH - 130), us(10, 120), uw(1, 4), uc(0, 0xFFFFFF);
    const TIEVObjectKind kinds[] = {iekLINE, iekBOX, iekELLIPSE, iekARC, iekPOLYLINE};
    std::vector<TShape> v(kObjects);
    for (int32_t i = 0; i < kObjects; ++i) {
      TShape& s = v[size_t(i)];
      s.Kind = kinds[i % 5];
      s.Box.Left = ux(rng), s.Box.Top = uy(rng);
      s.Box.Right = s.Box.Left + us(rng), s.Box.Bottom = s.Box.Top + us(rng);
      s.Width = uw(rng);
      s.Pen = TColor(uc(rng)), s.Brush = TColor(uc(rng));
      // The points lie 0 to 119 pixels from the box's top left corner whatever its size, so they
      // may pass its right and bottom edges. The other kinds leave Points empty.
      if (s.Kind == iekPOLYLINE)
        for (int32_t k = 0; k < 20; ++k)
          s.Points.push_back({s.Box.Left + int32_t(rng() % 120), s.Box.Top + int32_t(rng() % 120)});
    }
    return v;
  }();
  return shapes;
}

// Results by label, filled by the benchmarks and read by main. The labels are plain strings
// spelled out at both ends, so a changed one must be changed in both.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

// A digest of the drawn frame, printed beside the figures: a change that makes the
// painter faster must leave it as it was.
std::map<std::string, uint64_t>& Digests() {
  static std::map<std::string, uint64_t> d;
  return d;
}

// Each byte is xored in and the sum multiplied, wrapping at 64 bits, so the value depends on the
// order of the bytes as well as on their values. Three bytes are read per pixel, so the bitmap
// must be a 24-bit one; padding after a row is not read.
uint64_t Digest(TIEBitmap& B) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t y = 0; y < B.Height(); ++y) {
    const uint8_t* r = B.ScanLine(y);
    for (int32_t x = 0; x < B.Width() * 3; ++x) h = (h ^ r[x]) * 1099511628211ull;
  }
  return h;
}

// The painter's objects drawn into a white target once per iteration, the drawing alone
// timed; the seconds of the last drawing.
double TimedDraws(benchmark::State& State, TIEVectPainter& Painter, TIEBitmap& Target) {
  double s = 0;
  for (auto _ : State) {
    // White again before the clock starts: translucent objects blend with what lies below, so a
    // second pass over an old frame would give another digest.
    Target.Fill(0xFFFFFF);
    const auto t0 = std::chrono::steady_clock::now();
    Painter.DrawObjects(false, &Target, false, -1, -3, true);
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    State.SetIterationTime(s);
  }
  return s;
}

// The objects are built before the timed loop, so their set-up costs nothing in the figures. A
// Transparency of 255 files the result as opaque, any other value as translucent.
void Ours(benchmark::State& State, int32_t Transparency) {
  ResetGDIPlusState();
  TIEVectObjects v;
  TIEVectPainter painter(v);
  for (const TShape& s : Shapes()) {
    const int32_t h = v.AddNewObject(s.Kind, s.Box, s.Pen, false);
    v.SetObjPenWidth(h, s.Width);
    v.SetObjTransparency(h, Transparency);
    if (s.Kind == iekLINE) {
      // The head is filled in the pen's colour, as the cairo side does with its triangle.
      v.SetObjEndShape(h, iesOUTARROW);
      v.SetObjBrushColor(h, s.Pen);
      v.SetObjBrushStyle(h, bsSolid);
    } else if (s.Kind == iekBOX || s.Kind == iekELLIPSE) {
      v.SetObjBrushColor(h, s.Brush);
      v.SetObjBrushStyle(h, bsSolid);
    } else if (s.Kind == iekARC) {
      v.SetObjArcEndingAngle(h, Pi);
    } else if (s.Kind == iekPOLYLINE) {
      v.SetObjPolylinePoints(h, s.Points);
    }
  }
  TIEBitmap target;
  target.Allocate(kW, kH, ie24RGB);
  Seconds()[Transparency == 255 ? "ours opaque" : "ours translucent"] = TimedDraws(State, painter, target);
  // Read after TimedDraws, while the target still holds the last frame.
  Digests()[Transparency == 255 ? "opaque" : "translucent"] = Digest(target);
}

void Cairo(benchmark::State& State, double Alpha) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(surf);
  // Channels go from 0..255 to cairo's 0..1, and the run's alpha is applied to pens and brushes
  // alike.
  auto rgb = [&](TColor c) {
    cairo_set_source_rgba(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0, Alpha);
  };
  for (auto _ : State) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const auto t0 = std::chrono::steady_clock::now();
    for (const TShape& s : Shapes()) {
      // The half pixel moves whole coordinates to pixel centres. A vertical line of width 1 at x =
      // 10 then covers 10.0 to 11.0, one full column, where without it two columns would be half
      // covered.
      const double x1 = s.Box.Left + 0.5, y1 = s.Box.Top + 0.5, x2 = s.Box.Right + 0.5, y2 = s.Box.Bottom + 0.5;
      cairo_set_line_width(cr, s.Width);
      cairo_set_line_cap(cr, s.Width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      switch (s.Kind) {
        case iekLINE: {
          cairo_move_to(cr, x1, y1);
          cairo_line_to(cr, x2, y2);
          rgb(s.Pen);
          cairo_stroke(cr);
          // The angle points from the line's end back to its start; the head's two corners lie 20
          // back along it and 5 to either side. For a line from (0, 0) to (100, 0) the angle is Pi
          // and the corners are (80, -5) and (80, 5).
          const double a = std::atan2(y1 - y2, x1 - x2);
          cairo_move_to(cr, x2, y2);
          cairo_line_to(cr, x2 + 20 * std::cos(a) - 5 * std::sin(a), y2 + 20 * std::sin(a) + 5 * std::cos(a));
          cairo_line_to(cr, x2 + 20 * std::cos(a) + 5 * std::sin(a), y2 + 20 * std::sin(a) - 5 * std::cos(a));
          cairo_close_path(cr);
          cairo_fill_preserve(cr);
          cairo_set_line_width(cr, 1);
          cairo_stroke(cr);
          break;
        }
        case iekBOX:
          cairo_rectangle(cr, x1, y1, x2 - x1, y2 - y1);
          rgb(s.Brush);
          cairo_fill_preserve(cr);
          rgb(s.Pen);
          cairo_stroke(cr);
          break;
        case iekELLIPSE:
        case iekARC:
          // A unit circle is scaled to the box, and the restore comes before the stroke: the path
          // keeps its shape, but the pen is no longer scaled and has the same width all round. The
          // sides are at least 10, so the scale is not zero.
          cairo_save(cr);
          cairo_translate(cr, (x1 + x2) / 2, (y1 + y2) / 2);
          cairo_scale(cr, (x2 - x1) / 2, (y2 - y1) / 2);
          // The y axis points down, so going from 0 to -Pi traces the upper half of the ellipse.
          if (s.Kind == iekELLIPSE) cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
          else cairo_arc_negative(cr, 0, 0, 1, 0, -Pi);
          cairo_restore(cr);
          if (s.Kind == iekELLIPSE) {
            rgb(s.Brush);
            cairo_fill_preserve(cr);
          }
          rgb(s.Pen);
          cairo_stroke(cr);
          break;
        // Takes the polylines. It reads Points[0] unchecked, so a kind without points needs a case
        // of its own.
        default:
          cairo_move_to(cr, s.Points[0].x + 0.5, s.Points[0].y + 0.5);
          for (size_t k = 1; k < s.Points.size(); ++k) cairo_line_to(cr, s.Points[k].x + 0.5, s.Points[k].y + 0.5);
          rgb(s.Pen);
          cairo_stroke(cr);
          break;
      }
    }
    // Inside the timed span, so drawing that cairo may have put off is counted too.
    cairo_surface_flush(surf);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    State.SetIterationTime(s);
    Seconds()[Alpha >= 1 ? "cairo opaque" : "cairo translucent"] = s;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

// One polyline of N points zigzagging over a 300 x 300 view: its cost should follow its
// points, not their square (a tenth of the points, about a tenth of the time). Redrawn:
// timed the second time it is drawn, as a view repainting it does.
void LongPolyline(benchmark::State& State, size_t N, bool Redrawn = false) {
  ResetGDIPlusState();
  TIEVectObjects objects;
  TIEVectPainter painter(objects);
  const int32_t h = objects.AddNewObject(iekPOLYLINE, TIERect{0, 0, 0, 0}, TColor(0x2040C0), false);
  std::vector<TIEPoint> pts(N);
  // Steps of 3 and 7 wrapped at the primes 293 and 283 keep the points inside the 300 x 300
  // target. The pairs repeat only after 293 * 283 = 82,919 points, so the path crosses itself
  // densely.
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {int32_t((i * 3) % 293), int32_t((i * 7) % 283)};
  objects.SetObjPolylinePoints(h, pts);
  objects.SetObjPenWidth(h, 1);
  TIEBitmap target;
  target.Allocate(300, 300, ie24RGB);
  // An untimed first drawing with the same painter; TimedDraws wipes its pixels, so what carries
  // over is what the painter itself keeps.
  if (Redrawn) painter.DrawObjects(false, &target, false, -1, -3, true);
  const std::string name = "polyline " + std::to_string(N) + (Redrawn ? " redrawn" : "");
  Seconds()[name] = TimedDraws(State, painter, target);
  Digests()[name] = Digest(target);
}

BENCHMARK_CAPTURE(Ours, Opaque, 255)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cairo, Opaque, 1.0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The same opacity on both sides: 128 of 255 here, 128 / 255.0 as cairo's alpha.
BENCHMARK_CAPTURE(Ours, Translucent, 128)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cairo, Translucent, 128 / 255.0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The CPU column counts every thread of the process: a long path is scanned on several.
BENCHMARK_CAPTURE(LongPolyline, 100k, size_t(100000))
    ->Iterations(1)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongPolyline, 1M, size_t(1000000))
    ->Iterations(1)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LongPolyline, 1M_redrawn, size_t(1000000), true)
    ->Iterations(1)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& s = Seconds();
  for (const char* set : {"opaque", "translucent"}) {
    // A benchmark left out by a command-line filter has no entry, and the lookup then yields 0;
    // the test on peer drops the line and avoids a division by zero.
    const double ours = s[std::string("ours ") + set], peer = s[std::string("cairo ") + set];
    if (peer > 0)
      std::printf("%-12s ours %8.1f ms  cairo %8.1f ms  ratio %.2f (goal <= 2.00)  frame digest %016llx\n", set,
                  ours * 1000, peer * 1000, ours / peer, static_cast<unsigned long long>(Digests()[set]));
  }
  if (s.count("polyline 1000000"))
    std::printf("polyline of 1,000,000 points at 300 x 300: %.1f ms (goal < 1000 ms)  frame digest %016llx\n",
                s["polyline 1000000"] * 1000, static_cast<unsigned long long>(Digests()["polyline 1000000"]));
  if (s.count("polyline 1000000 redrawn"))
    std::printf("polyline of 1,000,000 points drawn again: %.1f ms  frame digest %016llx\n",
                s["polyline 1000000 redrawn"] * 1000,
                static_cast<unsigned long long>(Digests()["polyline 1000000 redrawn"]));
  // Ten times the points should give a factor near 10; a cost growing with the square would give
  // about 100.
  if (s.count("polyline 100000") && s.count("polyline 1000000") && s["polyline 100000"] > 0)
    std::printf(
        "polyline of 100,000 points: %.1f ms (frame digest %016llx); 1,000,000 / 100,000 points: time x %.1f (linear: "
        "about 10)\n",
        s["polyline 100000"] * 1000, static_cast<unsigned long long>(Digests()["polyline 100000"]),
        s["polyline 1000000"] / s["polyline 100000"]);
  // A missed goal shows only in the printed figures; the exit code stays 0.
  return 0;
}
