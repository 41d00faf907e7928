// The image library's canvas with its anti-aliased layer on a 4000 x 3000 surface beside
// cairo drawing the same on an ARGB32 surface in the same run: 10,000 lines of width 1 and
// of width 3, 10,000 filled ellipses, 10,000 filled polygons of 10 to 30 points, and 2,000
// strings in DejaVu Sans at 16 pixels. The summary gives each pair's time ratio. Goals:
// shapes within 1.5x of cairo, text within 2x.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/canvas/IECanvas.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr int kShapes = 10000, kTexts = 2000;

struct TLine {
  int32_t X1, Y1, X2, Y2;
};

// The list is built on the first call and kept in a static, so main can generate it before timing
// starts and both sides draw identical lines. The fixed seed repeats the list from run to run with
// the same standard library.
const std::vector<TLine>& Lines() {
  static const std::vector<TLine> lines = [] {
    std::mt19937 rng(3);
    // Start points lie on the surface, but an offset of up to 200 either way can carry the end
    // outside it: a start at x 3999 may end at 4199, so clipping is part of the timed work.
    std::uniform_int_distribution<int32_t> ux(0, kWidth - 1), uy(0, kHeight - 1), ud(-200, 200);
    std::vector<TLine> v(kShapes);
    for (TLine& l : v) {
      l.X1 = ux(rng);
      l.Y1 = uy(rng);
      l.X2 = l.X1 + ud(rng);
      l.Y2 = l.Y1 + ud(rng);
    }
    return v;
  }();
  return lines;
}

const std::vector<TIERect>& Boxes() {
  static const std::vector<TIERect> boxes = [] {
    std::mt19937 rng(4);
    // Left edges stop at 3880 and sides at 110, so right edges stop at 3990 and no box leaves the
    // surface. Sides of at least 10 also keep the cairo ellipse's scale factors above zero.
    std::uniform_int_distribution<int32_t> ux(0, kWidth - 120), uy(0, kHeight - 120), us(10, 110);
    std::vector<TIERect> v(kShapes);
    for (TIERect& b : v) {
      b.Left = ux(rng);
      b.Top = uy(rng);
      b.Right = b.Left + us(rng);
      b.Bottom = b.Top + us(rng);
    }
    return v;
  }();
  return boxes;
}

const std::vector<std::vector<TIEPoint>>& Polygons() {
  static const std::vector<std::vector<TIEPoint>> polys = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> ux(60, kWidth - 60), uy(60, kHeight - 60), ur(5, 60), ua(0, 6.2831853);
    std::vector<std::vector<TIEPoint>> v(kShapes);
    for (auto& p : v) {
      const double cx = ux(rng), cy = uy(rng);
      const int n = 10 + int(rng() % 21);
      // Each vertex takes a fresh random angle instead of the next one round the centre, so the
      // outlines generally cross themselves and the fill rule decides which parts are filled.
      for (int i = 0; i < n; ++i) {
        const double a = ua(rng), r = ur(rng);
        p.push_back({int32_t(cx + r * std::cos(a)), int32_t(cy + r * std::sin(a))});
      }
    }
    return v;
  }();
  return polys;
}

const std::vector<std::pair<TIEPoint, std::string>>& Texts() {
  static const std::vector<std::pair<TIEPoint, std::string>> texts = [] {
    std::mt19937 rng(6);
    std::uniform_int_distribution<int32_t> ux(0, kWidth - 300), uy(0, kHeight - 30);
    std::vector<std::pair<TIEPoint, std::string>> v;
    for (int i = 0; i < kTexts; ++i) v.push_back({{ux(rng), uy(rng)}, "The quick brown fox " + std::to_string(i)});
    return v;
  }();
  return texts;
}

// Our surface, context, canvas and layer canvas.
struct TOurs {
  // White with a zero top byte, 48 MB in all. The surface is given the vector's raw data pointer,
  // so the vector must not be resized while the context draws into it.
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0x00FFFFFF);
  PlatformCanvas::TCanvas Canvas{PlatformCanvas::CreateMemoryDC()};
  std::unique_ptr<TIECanvas> C;
  TOurs() {
    PlatformCanvas::SelectSurface(Canvas.Handle(), {Pixels.data(), kWidth, kHeight});
    LoadGDIPlus();
    C = std::make_unique<TIECanvas>(&Canvas, true, true);
    C->Pen()->SetColor(0x302010);
    C->Brush()->SetColor(0x803020);
  }
  ~TOurs() {
    // The layer canvas was built on Canvas, so it goes first. Left to the automatic member
    // destruction, it would be destroyed only after this body, when GDI+ is unloaded and the
    // context deleted.
    C.reset();
    UnloadGDIPlus();
    PlatformCanvas::DeleteDC(Canvas.Handle());
  }
};

// Surface must stay declared before Cr, because Cr's initialiser uses it. The colour left set by
// the constructor is the one used by the cairo strokes, fills and text below.
struct TCairo {
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* Cr = cairo_create(Surface);
  TCairo() {
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
    cairo_set_source_rgb(Cr, 0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0);
  }
  ~TCairo() {
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
  }
};

void BM_OurLines(benchmark::State& state, int Width) {
  TOurs o;
  o.C->Pen()->SetWidth(float(Width));
  // One iteration draws the whole list over what is already there, so a reported time covers
  // 10,000 lines. Creating the surface and setting the pen happen before the loop and are not
  // timed.
  for (auto _ : state)
    for (const TLine& l : Lines()) o.C->DrawLine(l.X1, l.Y1, l.X2, l.Y2);
}
void BM_CairoLines(benchmark::State& state, int Width) {
  TCairo c;
  cairo_set_line_width(c.Cr, Width);
  cairo_set_line_cap(c.Cr, CAIRO_LINE_CAP_BUTT);
  for (auto _ : state)
    for (const TLine& l : Lines()) {
      // Whole numbers in cairo are pixel corners, so the half moves the end points to pixel
      // centres. A horizontal line of width 1 at y 10 then covers row 10 exactly instead of half
      // of rows 9 and 10.
      cairo_move_to(c.Cr, l.X1 + 0.5, l.Y1 + 0.5);
      cairo_line_to(c.Cr, l.X2 + 0.5, l.Y2 + 0.5);
      cairo_stroke(c.Cr);
    }
}

void BM_OurEllipses(benchmark::State& state) {
  TOurs o;
  // Without an outline only the fill is timed, matching the cairo side, which never strokes its
  // ellipses.
  o.C->Pen()->SetStyle(psClear);
  for (auto _ : state)
    for (const TIERect& b : Boxes()) o.C->EllipseRect(b);
}
void BM_CairoEllipses(benchmark::State& state) {
  TCairo c;
  for (auto _ : state)
    for (const TIERect& b : Boxes()) {
      // The ellipse runs between the centres of the box's outermost pixels. For Left 100 and Right
      // 150, w is 49, the centre is 125 and the radius 24.5, giving 100.5 to 149.5.
      const double w = b.Right - b.Left - 1, h = b.Bottom - b.Top - 1;
      cairo_save(c.Cr);
      cairo_translate(c.Cr, b.Left + 0.5 + w / 2, b.Top + 0.5 + h / 2);
      cairo_scale(c.Cr, w / 2, h / 2);
      cairo_arc(c.Cr, 0, 0, 1, 0, 6.283185307179586);
      // The path already holds transformed points and is not part of the saved state, so restoring
      // here keeps the ellipse and stops the scale from reaching the next one.
      cairo_restore(c.Cr);
      cairo_fill(c.Cr);
    }
}

void BM_OurPolygons(benchmark::State& state) {
  TOurs o;
  o.C->Pen()->SetStyle(psClear);
  for (auto _ : state)
    for (const auto& p : Polygons()) o.C->Polygon(p);
}
void BM_CairoPolygons(benchmark::State& state) {
  TCairo c;
  // Cairo's default is the nonzero rule, which would fill more of these self-crossing outlines.
  cairo_set_fill_rule(c.Cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (auto _ : state)
    for (const auto& p : Polygons()) {
      cairo_move_to(c.Cr, p[0].x + 0.5, p[0].y + 0.5);
      for (size_t i = 1; i < p.size(); ++i) cairo_line_to(c.Cr, p[i].x + 0.5, p[i].y + 0.5);
      cairo_close_path(c.Cr);
      cairo_fill(c.Cr);
    }
}

void BM_OurText(benchmark::State& state) {
  TOurs o;
  PlatformFonts::TLogFont lf;
  lf.Height = -16;
  lf.FaceName = "DejaVu Sans";
  lf.Quality = PlatformFonts::fqAntialiased;
  o.Canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
  for (auto _ : state)
    for (const auto& [p, s] : Texts()) o.C->TextOut(p.x, p.y, s);
}
void BM_CairoText(benchmark::State& state) {
  TCairo c;
  cairo_select_font_face(c.Cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(c.Cr, 16);
  for (auto _ : state)
    for (const auto& [p, s] : Texts()) {
      // Cairo takes y as the baseline, so it is moved 15 pixels down to put the letters below p.y
      // instead of above it.
      cairo_move_to(c.Cr, p.x, p.y + 15);
      cairo_show_text(c.Cr, s.c_str());
    }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only measured runs are kept, not aggregates such as the mean. The adjusted time is per
    // iteration in the registered unit, milliseconds, so 250 becomes 0.25 s. With repetitions
    // under one name the last one stays.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) Seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // These calls fill the static lists now; otherwise the first benchmark to use a list would
  // include its generation in its time.
  Lines();
  Boxes();
  Polygons();
  Texts();
  auto reg = [](const char* name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
  };
  reg("lines w1", BM_OurLines, 1);
  reg("cairo lines w1", BM_CairoLines, 1);
  reg("lines w3", BM_OurLines, 3);
  reg("cairo lines w3", BM_CairoLines, 3);
  reg("ellipses", BM_OurEllipses);
  reg("cairo ellipses", BM_CairoEllipses);
  reg("polygons", BM_OurPolygons);
  reg("cairo polygons", BM_CairoPolygons);
  reg("text", BM_OurText);
  reg("cairo text", BM_CairoText);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto t = [&](const std::string& n) {
    // The library appends its settings to the registered name, such as "/real_time", so the match
    // is on the start of the name. "lines w1" does not find "cairo lines w1", since only position
    // 0 counts.
    for (const auto& [name, v] : reporter.Seconds)
      if (name.rfind(n, 0) == 0) return v;
    return 0.0;
  };
  std::printf("\n%-16s %12s %12s %8s %6s\n", "4000 x 3000", "ours (ms)", "cairo (ms)", "ratio", "goal");
  for (const char* n : {"lines w1", "lines w3", "ellipses", "polygons", "text"}) {
    const double a = t(n), c = t(std::string("cairo ") + n), goal = std::string(n) == "text" ? 2.0 : 1.5;
    // A pair with a side that did not run, for example because of a filter option, has time 0 and
    // gets no row; this also avoids dividing by zero.
    if (a <= 0 || c <= 0) continue;
    std::printf("%-16s %12.1f %12.1f %7.2fx %5.1fx %s\n", n, a * 1e3, c * 1e3, a / c, goal,
                a / c <= goal ? "met" : "NOT met");
  }
  return 0;
}
