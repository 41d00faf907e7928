// Drawing on a 4000 x 3000 bitmap beside cairo drawing the same on an ARGB32 surface in
// the same run: 100,000 anti-aliased 1-pixel lines (LineAS with integer end points,
// LineXS with 16.16 fixed ones; cairo strokes of width 1), 10,000 translucent rectangle
// fills (FillRectTS; cairo_rectangle + fill) and 2,000 text strings in DejaVu Sans at 16
// pixels (RenderText with the antialiased quality; cairo_show_text). The summary gives
// each pair's time ratio. Goals: lines and fills within 1.2x of cairo, text within 2x.
// Polygons: 10,000 random polygons of 10 to 100 points and one 20,000-point star, filled
// with every polygon renderer under both fill rules beside cairo_fill with the same rule
// (default antialias); goals: VPR within 1.3x of cairo, the other renderers within 2x.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
constexpr int kLines = 100000;
constexpr int kRects = 10000;
constexpr int kTexts = 2000;

struct TLine {
  int32_t X1, Y1, X2, Y2;
};
struct TBox {
  int32_t X, Y, W, H;
};

// Lines of up to 300 pixels, a tenth of them starting outside the bitmap.
const std::vector<TLine>& Lines() {
  // Built once on the first call and then shared, so our side and cairo draw the same lines. The
  // fixed seed makes the list repeatable with the same standard library.
  static const std::vector<TLine> lines = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int32_t> x(-200, kWidth + 200), y(-200, kHeight + 200), d(-300, 300);
    std::vector<TLine> v;
    // Lines that are exactly horizontal or vertical are dropped and drawn again from the
    // generator, so only sloping ones are timed. Looping on the size rather than a counter still
    // ends with exactly kLines entries, the number the item rates assume.
    while (v.size() < kLines) {
      const int32_t x1 = x(rng), y1 = y(rng), x2 = x1 + d(rng), y2 = y1 + d(rng);
      if (x1 != x2 && y1 != y2) v.push_back({x1, y1, x2, y2});
    }
    return v;
  }();
  return lines;
}

const std::vector<TBox>& Boxes() {
  static const std::vector<TBox> boxes = [] {
    std::mt19937 rng(7);
    // Boxes may hang over any edge or miss the bitmap altogether: x -50 with width 4 ends at -46,
    // and x 4000 starts just past the last column. Both sides therefore also spend time on
    // clipping.
    std::uniform_int_distribution<int32_t> x(-50, kWidth), y(-50, kHeight), s(4, 120);
    std::vector<TBox> v;
    for (int i = 0; i < kRects; ++i) v.push_back({x(rng), y(rng), s(rng), s(rng)});
    return v;
  }();
  return boxes;
}

const std::vector<std::pair<TPoint, std::string>>& Texts() {
  static const std::vector<std::pair<TPoint, std::string>> texts = [] {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> x(0, kWidth - 300), y(0, kHeight - 30);
    const char* words[] = {"Plenwick", "Photo effects", "Frame 12", "Border", "Glow and contour", "2026-12-12"};
    std::vector<std::pair<TPoint, std::string>> v;
    for (int i = 0; i < kTexts; ++i) v.push_back({Point(x(rng), y(rng)), words[i % 6]});
    return v;
  }();
  return texts;
}

// Deletes through the base class, so the same deleter serves the bitmap and every polygon renderer
// made with New.
struct TDelete {
  void operator()(TObject* o) const { delete o; }
};

std::unique_ptr<TBitmap32, TDelete> NewCanvas() {
  std::unique_ptr<TBitmap32, TDelete> b(New<TBitmap32>(kWidth, kHeight));
  // An opaque white background gives the translucent colours something to blend with. Each
  // benchmark function makes its own canvas before its loop, so the clearing is not timed.
  b->Clear(0xFFFFFFFFu);
  return b;
}

// Cr is initialised from Surface, so the two members must keep this order. The white paint matches
// NewCanvas; the source colour stays white until a benchmark sets its own.
struct TCairo {
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* Cr = cairo_create(Surface);
  TCairo() {
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
  }
  ~TCairo() {
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
  }
};

// Alpha is the top byte, then red, green and blue: 0xC0 is about 75 percent opacity. The cairo
// line benchmark spells out the same four bytes as fractions of 255, so a change here has to be
// repeated there.
constexpr TColor32 kLineColor = 0xC0203080u;

void BM_LineAS(benchmark::State& state) {
  auto b = NewCanvas();
  for (auto _ : state)
    for (const TLine& l : Lines()) b->LineAS(l.X1, l.Y1, l.X2, l.Y2, kLineColor, true);
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_LineXS(benchmark::State& state) {
  auto b = NewCanvas();
  // In 16.16 fixed point 0x8000 is one half, so x 100 becomes 0x648000, or 100.5, the same end
  // point the cairo strokes use. End points stay within -500 to 4500, well inside the format's
  // range.
  for (auto _ : state)
    for (const TLine& l : Lines())
      b->LineXS(IntToFixed(l.X1) + 0x8000, IntToFixed(l.Y1) + 0x8000, IntToFixed(l.X2) + 0x8000,
                IntToFixed(l.Y2) + 0x8000, kLineColor, true);
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_CairoLines(benchmark::State& state) {
  TCairo c;
  cairo_set_antialias(c.Cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_width(c.Cr, 1.0);
  cairo_set_source_rgba(c.Cr, 0x20 / 255.0, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
  for (auto _ : state)
    for (const TLine& l : Lines()) {
      cairo_move_to(c.Cr, l.X1 + 0.5, l.Y1 + 0.5);
      cairo_line_to(c.Cr, l.X2 + 0.5, l.Y2 + 0.5);
      cairo_stroke(c.Cr);
    }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_FillRectTS(benchmark::State& state) {
  auto b = NewCanvas();
  // This call takes two corners where cairo_rectangle takes a width and height, hence the sums.
  // All edges are whole numbers, so cairo has no partly covered border pixels to blend.
  for (auto _ : state)
    for (const TBox& r : Boxes()) b->FillRectTS(r.X, r.Y, r.X + r.W, r.Y + r.H, 0x80C04020u);
  state.SetItemsProcessed(state.iterations() * kRects);
}

void BM_CairoFills(benchmark::State& state) {
  TCairo c;
  cairo_set_source_rgba(c.Cr, 0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0, 0x80 / 255.0);
  for (auto _ : state)
    for (const TBox& r : Boxes()) {
      cairo_rectangle(c.Cr, r.X, r.Y, r.W, r.H);
      cairo_fill(c.Cr);
    }
  state.SetItemsProcessed(state.iterations() * kRects);
}

void BM_RenderText(benchmark::State& state) {
  auto b = NewCanvas();
  b->Font()->SetName("DejaVu Sans");
  // A negative height in the Windows font convention is the character size without the extra
  // leading, which corresponds to cairo's font size of 16.
  b->Font()->SetHeight(-16);
  for (auto _ : state)
    for (const auto& [p, s] : Texts()) b->RenderText(p.X, p.Y, s, -1, 0xFF202020u);
  state.SetItemsProcessed(state.iterations() * kTexts);
}

void BM_CairoText(benchmark::State& state) {
  TCairo c;
  cairo_select_font_face(c.Cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(c.Cr, 16);
  cairo_set_source_rgba(c.Cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0, 1);
  for (auto _ : state)
    for (const auto& [p, s] : Texts()) {
      // Cairo places text by its baseline, so 15 pixels are added to bring the letters below p.Y,
      // where the other side's text is meant to start.
      cairo_move_to(c.Cr, p.X, p.Y + 15);
      cairo_show_text(c.Cr, s.c_str());
    }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

const TArrayOfArrayOfFloatPoint& RandomPolygons() {
  static const TArrayOfArrayOfFloatPoint polys = [] {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ux(0, kWidth), uy(0, kHeight), ur(5, 120), ua(0, 6.2831853f);
    TArrayOfArrayOfFloatPoint p(10000);
    for (auto& ring : p) {
      const float cx = ux(rng), cy = uy(rng);
      // The remainder is 0 to 90, giving 10 to 100 points. Their angles are random and unsorted,
      // so the rings generally cross themselves and the two fill rules cover different areas.
      // Centres can lie near an edge with radii up to 120, so parts are clipped.
      const int n = 10 + static_cast<int>(rng() % 91);
      for (int i = 0; i < n; ++i) {
        const float a = ua(rng), r = ur(rng);
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
      }
    }
    return p;
  }();
  return polys;
}

const TArrayOfArrayOfFloatPoint& Star() {
  static const TArrayOfArrayOfFloatPoint star = [] {
    TArrayOfFloatPoint ring;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      // Even points lie 300 pixels from the centre and odd ones 1400, which makes 10,000 spikes
      // whose tips are about 0.9 pixels apart. The star spans y 100 to 2900, inside the bitmap,
      // and many edges cross each row. As the angle only grows, the outline does not cross itself
      // and both fill rules cover the same area.
      const float a = i * 6.2831853f / n, r = (i % 2) ? 1400.0f : 300.0f;
      ring.push_back({2000 + r * std::cos(a), 1500 + r * std::sin(a)});
    }
    return TArrayOfArrayOfFloatPoint{ring};
  }();
  return star;
}

// R is the renderer class under test. The renderer is constructed on the bitmap and declared after
// it, so it is destroyed first. The star goes through the call for a set of rings, the random
// polygons through the single-ring call, one at a time.
template <class R>
void BM_Polygons(benchmark::State& state, TPolyFillMode mode, bool star) {
  auto b = NewCanvas();
  std::unique_ptr<R, TDelete> r(New<R>(b.get(), mode));
  r->SetColor(0xC0203080u);
  for (auto _ : state) {
    if (star)
      r->PolyPolygonFS(Star());
    else
      for (const auto& p : RandomPolygons()) r->PolygonFS(p);
  }
}

void BM_CairoPolygons(benchmark::State& state, TPolyFillMode mode, bool star) {
  TCairo c;
  cairo_set_antialias(c.Cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_fill_rule(c.Cr, mode == pfWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgba(c.Cr, 0x20 / 255.0, 0x30 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
  // Each ring is filled on its own, and cairo_fill clears the path, so the next ring starts afresh
  // and rings do not combine under the fill rule. Reading ring[0] requires a non-empty ring; the
  // generators give at least 10 points.
  auto path = [&](const TArrayOfFloatPoint& ring) {
    cairo_move_to(c.Cr, ring[0].X, ring[0].Y);
    for (size_t i = 1; i < ring.size(); ++i) cairo_line_to(c.Cr, ring[i].X, ring[i].Y);
    cairo_close_path(c.Cr);
    cairo_fill(c.Cr);
  };
  for (auto _ : state) {
    if (star)
      path(Star()[0]);
    else
      for (const auto& p : RandomPolygons()) path(p);
  }
}

class TCollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregate rows are skipped, so only real measurements are stored. The conversion relies on
    // every benchmark being registered in milliseconds.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        Seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e3;  // milliseconds -> s
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The inputs are generated here, ahead of the runs, so that no benchmark's first pass pays for
  // it. The polygon sets get the same treatment further down.
  Lines();
  Boxes();
  Texts();
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
  };
  reg("LineAS", BM_LineAS);
  reg("LineXS", BM_LineXS);
  reg("cairo lines", BM_CairoLines);
  reg("FillRectTS", BM_FillRectTS);
  reg("cairo fills", BM_CairoFills);
  reg("RenderText", BM_RenderText);
  reg("cairo text", BM_CairoText);
  RandomPolygons();
  Star();
  // Two shapes, two fill rules and six drawers give 24 benchmarks, with names such as "VPR star
  // nonzero". The summary rebuilds these names from its own lists, so a renamed or added one must
  // be changed in both places.
  for (int star = 0; star < 2; ++star)
    for (int rule = 0; rule < 2; ++rule) {
      const TPolyFillMode mode = rule ? pfWinding : pfAlternate;
      const std::string suffix = std::string(star ? " star" : " polygons") + (rule ? " nonzero" : " evenodd");
      auto add = [&](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn, mode, star != 0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
      };
      add("VPR" + suffix, BM_Polygons<TPolygonRenderer32VPR>);
      add("LCD" + suffix, BM_Polygons<TPolygonRenderer32LCD>);
      add("LCD2" + suffix, BM_Polygons<TPolygonRenderer32LCD2>);
      add("VPR2" + suffix, BM_Polygons<TPolygonRenderer32VPR2>);
      add("VPR2X" + suffix, BM_Polygons<TPolygonRenderer32VPR2X>);
      add("cairo" + suffix, BM_CairoPolygons);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TCollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto t = [&](const char* n) {
    // Registered names come back with settings appended, so only the beginning is compared. The
    // space after the kind keeps "VPR polygons" from matching "VPR2 polygons". A benchmark that
    // did not run yields 0.
    for (const auto& [name, v] : reporter.Seconds)
      if (name.rfind(n, 0) == 0) return v;
    return 0.0;
  };
  struct TPair {
    const char* Ours;
    const char* Cairo;
    double Goal;
  } pairs[] = {{"LineAS", "cairo lines", 1.2},
               {"LineXS", "cairo lines", 1.2},
               {"FillRectTS", "cairo fills", 1.2},
               {"RenderText", "cairo text", 2.0}};
  std::printf("\n%-24s %12s %12s %8s %6s\n", "4000 x 3000", "ours (ms)", "cairo (ms)", "ratio", "goal");
  auto row = [&](const std::string& ours, const std::string& cairo, double goal) {
    const double a = t(ours.c_str()), c = t(cairo.c_str());
    // A filtered-out side leaves no ratio to compute, so the row is omitted. Otherwise 120 ms
    // against 100 ms prints 1.20x.
    if (a <= 0 || c <= 0) return;
    std::printf("%-24s %12.1f %12.1f %7.2fx %5.1fx %s\n", ours.c_str(), a * 1e3, c * 1e3, a / c, goal,
                a / c <= goal ? "met" : "NOT met");
  };
  for (const TPair& p : pairs) row(p.Ours, p.Cairo, p.Goal);
  // All five renderers of a shape and rule are compared with the same cairo time. The kind is
  // turned into a std::string for the goal, because comparing the char pointers would not compare
  // the text.
  for (const char* set : {" polygons", " star"})
    for (const char* rule : {" evenodd", " nonzero"})
      for (const char* kind : {"VPR", "LCD", "LCD2", "VPR2", "VPR2X"})
        row(std::string(kind) + set + rule, std::string("cairo") + set + rule, std::string(kind) == "VPR" ? 1.3 : 2.0);
  return 0;
}
