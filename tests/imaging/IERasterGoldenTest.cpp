// The scan converter and the strokers under it, pixel for pixel: a table of
// ordinary shapes (polylines, polygons with holes and self-intersections, wide
// and dashed pens, both fill rules, with and without antialiasing, translucent
// paint, hatches, turned canvases, polyline objects, and long paths folded many
// times over the picture) drawn the way the canvas and the object painter draw
// them, each frame's digest compared with the one the earlier scan converter
// gave. A faster scan or stroker must not move a single byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/canvas/IERasterizer.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "platform/Canvas.h"

namespace ie_raster_golden_test {

namespace {

// Draws fixed shapes and checks the resulting pixels. Three tests go through the scan converter,
// the canvas pen and the vector object painter in turn, run every table row aliased and
// antialiased, and compare a hash of the picture with a stored digest. Two more need no digests:
// one measures coverage against a slow, direct calculation, the other compares runs on several
// threads with a run on one. The picture size, the background, the hash and the point generators
// all feed the digests, so a change to any of them calls for new ones.
constexpr int32_t W = 72, H = 60;

// Xors each byte in before multiplying, with the product wrapping modulo 2^64. Passing an earlier
// result as h continues the hash, which lets a picture be hashed row by row.
uint64_t Fnv(const uint8_t *P, size_t N, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < N; ++i) h = (h ^ P[i]) * 1099511628211ull;
  return h;
}

// A pale, not quite uniform background so translucent paint shows its mixing.
std::vector<uint32_t> Background() {
  // The same amount, 0 to 31, is taken from all three colour bytes. The smallest byte is 0xE0, so
  // nothing borrows from its neighbour: at x = 1, y = 0 the amount is 3 and E0F0FF becomes DDEDFC.
  std::vector<uint32_t> b(size_t(W) * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b[size_t(y) * W + x] = 0x00E0F0FFu - uint32_t((x * 3 + y * 5) % 32) * 0x010101u;
  return b;
}

// Hashes the pixel words as they lie in memory, so the digests also depend on the byte order of
// the machine.
uint64_t Digest(const std::vector<uint32_t> &B) {
  return Fnv(reinterpret_cast<const uint8_t *>(B.data()), B.size() * sizeof(uint32_t));
}

using IERaster::TContour;

// Points of a pseudo-random walk folded into the picture (a fixed generator:
// the same points on every platform).
TContour Folded(size_t N, uint32_t Seed, double Step) {
  // The standard fixes the output of mt19937 but not that of its distributions, so the steps below
  // are made from raw draws with plain arithmetic. Drawing x and y in separate statements fixes
  // their order as well.
  std::mt19937 rng(Seed);
  TContour c;
  double x = W / 2.0, y = H / 2.0;
  for (size_t i = 0; i < N; ++i) {
    // The remainder 0 to 2000 becomes a step between -1 and 1, then is scaled by Step.
    x += (double(rng() % 2001) / 1000 - 1) * Step;
    y += (double(rng() % 2001) / 1000 - 1) * Step;
    // Folds the position back into the range from -3 up to W + 3, so that paths also cross the
    // picture's edges: an x of -5 becomes 5 and then 2, and an x of 80 becomes 80 - 78 - 3 = -1.
    x = std::fmod(std::fabs(x), W + 6.0) - 3;
    y = std::fmod(std::fabs(y), H + 6.0) - 3;
    c.push_back({x, y});
  }
  return c;
}

// Halves round away from zero, so -2.5 becomes -3. Neighbouring points can land on the same pixel,
// which gives the strokers segments of no length.
std::vector<TIEPoint> IntPoints(const TContour &C) {
  std::vector<TIEPoint> v;
  for (const auto &p : C) v.push_back({int32_t(std::lround(p.X)), int32_t(std::lround(p.Y))});
  return v;
}

// ---- straight to the scan converter

struct TFillCase {
  const char *Name;
  // A function rather than stored points: the contours are built afresh on each call, so no
  // drawing can disturb the input of the next.
  std::function<std::vector<TContour>()> Shape;
  IERaster::TFillRule Rule;
  IERaster::TPaint Paint;
  uint64_t Aliased, Antialiased;
};

// Seven points joined three apart, which makes a star that crosses itself. The middle is wound
// three times and the ring around it twice, so the alternate rule leaves that ring empty while the
// winding rule fills it.
std::vector<TContour> Star() {
  TContour c;
  for (int32_t i = 0; i < 7; ++i) {
    const double a = i * 3 * 2 * 3.14159265358979323846 / 7;
    c.push_back({36 + 27 * std::sin(a), 30 - 26 * std::cos(a)});
  }
  return {c};
}

// Outline and hole are listed in the same direction. Unreversed, the hole has winding number 2:
// the winding rule fills it and the alternate rule leaves it open. Reversed, the two cancel to 0
// and the winding rule leaves it open too.
std::vector<TContour> BoxWithHole(bool HoleReversed) {
  TContour outer{{5.3, 4.7}, {66.6, 6.2}, {63.1, 55.4}, {7.9, 52.05}};
  TContour hole{{20.25, 18.5}, {50.5, 20.75}, {47.125, 40.3}, {22.6, 38.9}};
  if (HoleReversed) std::reverse(hole.begin(), hole.end());
  return {outer, hole};
}

std::vector<TContour> Overlaps() {
  std::vector<TContour> v{IERaster::EllipseContour(4.2, 6.1, 40.3, 35.7),
                          IERaster::EllipseContour(26.5, 17.25, 41, 39),
                          {{2, 58}, {70, 2}, {71, 20}, {10, 59.5}}};
  return v;
}

// The last triangle lies wholly inside pixel 30, 30 and is a tenth of a pixel high, so it meets
// just two of sixteen evenly spaced sample rows.
std::vector<TContour> Thin() {
  // Slivers and needles: spans within one pixel, nearly horizontal and vertical
  // edges.
  return {{{1.1, 1.2}, {70.9, 2.05}, {70.9, 2.3}, {1.1, 1.6}},
          {{10.45, 3}, {10.55, 57}, {11.05, 57}, {10.95, 3}},
          {{20, 10}, {60, 50}, {60.3, 50}, {20.2, 10}},
          {{30.5, 30.5}, {30.7, 30.5}, {30.7, 30.6}}};
}

std::vector<TContour> FoldedPolygon() { return {Folded(600, 7, 9)}; }

// Builds the table once, on the first call. In each row the aliased digest comes before the
// antialiased one, and two rows with the same shape and different rules check that the rule
// reaches the scan.
const std::vector<TFillCase> &FillCases() {
  auto solid = [](uint32_t c, uint8_t a) {
    IERaster::TPaint p;
    p.Color = c;
    p.Alpha = a;
    return p;
  };
  IERaster::TPaint hatch = solid(0x203080, 255);
  hatch.Hatch = 5;
  hatch.BackColor = 0x90FF40;
  hatch.BackAlpha = 100;
  static const std::vector<TFillCase> cases{
      {"star alternate", Star, IERaster::frAlternate, solid(0x102030, 255), 0x31cf6e78b45ee45bull,
       0x3188b7df2ca21497ull},
      {"star winding", Star, IERaster::frWinding, solid(0x102030, 255), 0x835cb2758465526cull, 0x424834e0c2019a50ull},
      {"hole same direction, winding", [] { return BoxWithHole(false); }, IERaster::frWinding, solid(0x4080C0, 180),
       0x839f4d5b9697b98aull, 0x812d614b37312d44ull},
      {"hole same direction, alternate", [] { return BoxWithHole(false); }, IERaster::frAlternate, solid(0x4080C0, 180),
       0x417e7ca1a98fa946ull, 0x24d455555258b2b4ull},
      {"hole reversed, winding", [] { return BoxWithHole(true); }, IERaster::frWinding, solid(0x0000FF, 255),
       0x0b96f873d5d999bfull, 0x7a5fddef5cc7935eull},
      {"overlaps winding", Overlaps, IERaster::frWinding, solid(0x00A000, 90), 0xe56ab6a0a9069ff3ull,
       0xd521ea0e88098e4bull},
      {"overlaps alternate hatched", Overlaps, IERaster::frAlternate, hatch, 0x6aa3d06f87e2bbf2ull,
       0x2caedcf1d4e895d6ull},
      {"slivers", Thin, IERaster::frWinding, solid(0x000000, 255), 0x717593cbda96c994ull, 0x03257b61f838a0b4ull},
      {"folded polygon alternate", FoldedPolygon, IERaster::frAlternate, solid(0x601010, 200), 0xec9fe2b6e4a1ff67ull,
       0x4fadc267760ebd77ull},
      {"folded polygon winding", FoldedPolygon, IERaster::frWinding, solid(0x601010, 200), 0xc782681419295ed8ull,
       0xf7a3b282bc9c7cb2ull},
  };
  return cases;
}

TEST(IERasterGoldenTest, FilledShapes) {
  const std::vector<uint32_t> background = Background();
  for (const TFillCase &c : FillCases())
    for (bool aa : {false, true}) {
      std::vector<uint32_t> b = Background();
      IERaster::FillContours(IERaster::WholeSurface(b.data(), W, H), c.Shape(), c.Rule, c.Paint, aa);
      // A clip inside the surface: nothing outside it changes.
      std::vector<uint32_t> clipped = Background();
      // The clip spans columns 9 to 60 and rows 7 to 54, its right and bottom limits being
      // exclusive.
      const IERaster::TTarget t{clipped.data(), W, H, 9, 7, W - 11, H - 5};
      IERaster::FillContours(t, c.Shape(), c.Rule, c.Paint, aa);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const bool in = x >= 9 && x < W - 11 && y >= 7 && y < H - 5;
          // Inside the clip the pixels must equal those of the unclipped drawing, so edges that
          // lie left of the clip still have to count towards the fill. The assertion stops the
          // test at the first differing pixel instead of reporting thousands.
          ASSERT_EQ(clipped[size_t(y) * W + x], in ? b[size_t(y) * W + x] : background[size_t(y) * W + x])
              << c.Name << (aa ? " antialiased" : " aliased") << " at " << x << ", " << y;
        }
      // The message prints the digest that was obtained, in the same hexadecimal form as the
      // table.
      EXPECT_EQ(Digest(b), aa ? c.Antialiased : c.Aliased)
          << c.Name << (aa ? " antialiased" : " aliased") << ": 0x" << std::hex << Digest(b);
    }
}

// ---- strokes through the canvas (its pen: width, joins, dashes, translucency)

struct TStrokeCase {
  const char *Name;
  float Width;
  TIECanvasPenLineJoin Join;
  TIEPenStyle Style;
  int32_t Transparency;
  // Chooses Polygon over Polyline, so the last point is joined to the first.
  bool Closed;
  float Turn;  // degrees, about the picture's centre
  std::function<std::vector<TIEPoint>()> Points;
  uint64_t Aliased, Antialiased;
};

std::vector<TIEPoint> Zigzag() {
  return {{4, 50}, {14, 8}, {22, 52}, {30, 10}, {31, 50}, {52, 30}, {68, 31}, {60, 56}};
}
// The first turn is under 4 degrees. A full miter there would be nearly 150 pixels long at width
// 5, far beyond the picture, so the way joins are limited decides many pixels.
std::vector<TIEPoint> Hairpins() { return {{6, 10}, {66, 12}, {8, 14}, {64, 40}, {10, 36}, {12, 56}, {13, 20}}; }
// Four hundred points with steps of up to 14 pixels cross the same pixels again and again, which
// shows whether translucent paint mixes once or several times.
std::vector<TIEPoint> FoldedInts() { return IntPoints(Folded(400, 3, 14)); }

const std::vector<TStrokeCase> &StrokeCases() {
  static const std::vector<TStrokeCase> cases{
      {"hairline zigzag", 1, ieljMiter, psSolid, 255, false, 0, Zigzag, 0xd9b77f9101295c6eull, 0x8e558b236fa77256ull},
      {"wide miter zigzag", 7, ieljMiter, psSolid, 255, false, 0, Zigzag, 0xbda77f28402aa7b2ull, 0xec98c282073744e3ull},
      {"wide bevel zigzag", 7, ieljBevel, psSolid, 200, false, 0, Zigzag, 0xdf2b9866c62c41a3ull, 0xc40736122cc4e927ull},
      {"wide round zigzag", 7.5, ieljRound, psSolid, 150, false, 0, Zigzag, 0x3d7d207c161cc0beull,
       0x65452a1e80f4022dull},
      {"clipped miter hairpins", 5, ieljMiterClipped, psSolid, 255, false, 0, Hairpins, 0xb7f0bc2a9f577d2aull,
       0x758efa624d86665dull},
      {"closed round hairpins", 4, ieljRound, psSolid, 120, true, 0, Hairpins, 0x3bd459f00b6bfb7eull,
       0xb7e9d2adb539b57bull},
      {"dashed zigzag", 3, ieljMiter, psDash, 255, false, 0, Zigzag, 0x603326d4b26e4074ull, 0xf69ae598f810d37full},
      {"dotted hairpins", 2, ieljRound, psDot, 180, true, 0, Hairpins, 0x2b8df0e85dcc3a09ull, 0x89f89028e96e76eeull},
      {"dash-dot turned", 3, ieljBevel, psDashDot, 255, false, 21, Zigzag, 0xee94691030fa4a95ull,
       0x7f954d55da1bbe40ull},
      {"dash-dot-dot turned", 1.5f, ieljMiter, psDashDotDot, 255, true, -33, Hairpins, 0x52f6543306645908ull,
       0x60bf9ac17be5254cull},
      {"folded hairline", 1, ieljMiter, psSolid, 255, false, 0, FoldedInts, 0x0228b15a19a9a359ull,
       0x5ee93369a480d41bull},
      {"folded wide round", 3, ieljRound, psSolid, 160, false, 0, FoldedInts, 0xa208f69ca31c243aull,
       0x5d6e5258895f5a3bull},
      {"folded dashed", 2, ieljBevel, psDash, 255, true, 0, FoldedInts, 0x535f9a28ea3f99aeull, 0x42b222f308c34adeull},
  };
  return cases;
}

TEST(IERasterGoldenTest, CanvasStrokes) {
  // The state is reset before the setting is made and GDI+ is loaded after it, so what an earlier
  // test left behind does not choose the drawing path.
  ResetGDIPlusState();
  GetIEGlobalSettings().UseGDIPlus = true;
  LoadGDIPlus();
  for (const TStrokeCase &c : StrokeCases())
    for (bool aa : {false, true}) {
      std::vector<uint32_t> b = Background();
      PlatformCanvas::TCanvas dc(PlatformCanvas::CreateMemoryDC());
      // The context draws straight into the memory of b, so the vector must neither be resized nor
      // go away while the surface is selected.
      PlatformCanvas::SelectSurface(dc.Handle(), {b.data(), W, H});
      {
        // The inner block ends the canvas before the context it draws on is deleted, and before
        // the pixels are hashed.
        TIECanvas cv(&dc, aa, true);
        cv.Pen()->SetColor(TColor(0x2050A0));
        cv.Pen()->SetWidth(c.Width);
        cv.Pen()->SetLineJoin(c.Join);
        cv.Pen()->SetStyle(c.Style);
        cv.Pen()->SetTransparency(c.Transparency);
        // With a clear brush Polygon draws its outline alone, so the digest depends on the stroker
        // and not on a fill.
        cv.Brush()->SetStyle(bsClear);
        if (c.Turn != 0) {
          // Read from the last call to the first, as the points meet them: the centre 36, 30 moves
          // to the origin, the turn is made there, and the centre moves back. Any other order
          // would swing the shape away from the middle.
          cv.Translate(W / 2.0f, H / 2.0f);
          cv.Rotate(c.Turn);
          cv.Translate(-W / 2.0f, -H / 2.0f);
        }
        if (c.Closed) cv.Polygon(c.Points());
        else cv.Polyline(c.Points());
      }
      PlatformCanvas::DeleteDC(dc.Handle());
      EXPECT_EQ(Digest(b), aa ? c.Antialiased : c.Aliased)
          << c.Name << (aa ? " antialiased" : " aliased") << ": 0x" << std::hex << Digest(b);
    }
  ResetGDIPlusState();
}

// ---- polyline objects through the object painter

struct TObjectCase {
  const char *Name;
  int32_t Width;
  bool Closed;
  TIEBrushStyle Brush;
  int32_t Transparency;
  std::function<std::vector<TIEPoint>()> Points;
  uint64_t Aliased, Antialiased;
};

const std::vector<TObjectCase> &ObjectCases() {
  static const std::vector<TObjectCase> cases{
      {"open hairline", 1, false, bsClear, 255, Zigzag, 0xec163809a15273cbull, 0xa4d92f1a10a22088ull},
      {"open width 2", 2, false, bsClear, 255, Hairpins, 0xe4f34880e9407aa3ull, 0x9e9328fa0a40d253ull},
      {"open width 5 translucent", 5, false, bsClear, 140, Zigzag, 0x863032ed2dfdf103ull, 0x869da7bf624964f6ull},
      {"closed filled", 3, true, bsSolid, 255, Hairpins, 0x1a128efe444bd11bull, 0xe177f306b6fde16full},
      {"closed hatched", 1, true, bsDiagCross, 255, Zigzag, 0x44b6b34204cf56cbull, 0x20598e62c230e008ull},
      {"folded hairline", 1, false, bsClear, 255, FoldedInts, 0x88996629a8fa3f63ull, 0xcb6bafec8b58638dull},
      {"folded width 4 translucent", 4, false, bsClear, 100, FoldedInts, 0xb6147d568767c245ull, 0xc8d70ba99ff1312eull},
  };
  return cases;
}

TEST(IERasterGoldenTest, PolylineObjects) {
  ResetGDIPlusState();
  GetIEGlobalSettings().UseGDIPlus = true;
  for (const TObjectCase &c : ObjectCases())
    for (bool aa : {false, true}) {
      TIEVectObjects objects;
      TIEVectPainter painter(objects);
      // The object starts with an empty rectangle; its geometry comes from the points set on the
      // next line.
      const int32_t h = objects.AddNewObject(iekPOLYLINE, TIERect{0, 0, 0, 0}, TColor(0x3060C0), false);
      objects.SetObjPolylinePoints(h, c.Points());
      objects.SetObjPenWidth(h, c.Width);
      objects.SetObjPolylineClosed(h, c.Closed);
      objects.SetObjBrushColor(h, TColor(0x30C090));
      objects.SetObjBrushStyle(h, c.Brush);
      objects.SetObjTransparency(h, c.Transparency);
      TIEBitmap target;
      target.Allocate(W, H, ie24RGB);
      target.Fill(0xF0E8D0);
      painter.DrawObjects(false, &target, false, -1, -3, aa);
      uint64_t d = 1469598103934665603ull;
      // Takes 72 * 3 = 216 bytes from each scan line, top to bottom, and carries the hash on from
      // row to row. This way the digest does not depend on row padding or on the order in which
      // the bitmap stores its rows.
      for (int32_t y = 0; y < H; ++y) d = Fnv(target.ScanLine(y), size_t(W) * 3, d);
      EXPECT_EQ(d, aa ? c.Antialiased : c.Aliased)
          << c.Name << (aa ? " antialiased" : " aliased") << ": 0x" << std::hex << d;
    }
  ResetGDIPlusState();
}

// ---- coverage against a plain reference: every crossing of every sample row sorted and
// walked by the fill rule, the covered length summed per pixel in double precision. Dense
// strokes (pixels covered by dozens of pieces, where the scan decides most pixels from
// counts alone), both windings overlapping, shapes reaching past the clip's left side and
// both fill rules.

std::vector<double> ReferenceCoverage(const IERaster::TTarget &T, const IERaster::TShape &S, IERaster::TFillRule Rule) {
  // Turns the shape into upward-sorted edges, then for sixteen sample rows per pixel row collects
  // the crossings, sorts them and adds up the filled lengths. It is slow but has no shortcuts, and
  // the result has one value per pixel of the clip, row by row.
  const int32_t w = T.ClipRight - T.ClipLeft, h = T.ClipBottom - T.ClipTop;
  std::vector<double> out(size_t(w) * size_t(h), 0.0);
  struct TSeg {
    double X0, Y0, X1, Y1;
    int Dir;
  };
  std::vector<TSeg> segs;
  IERaster::TContour scratch;
  for (size_t i = 0; i < S.Count(); ++i) {
    size_t n = 0;
    const IERaster::TPointF *c = S.Piece(i, n, scratch);
    for (size_t j = 0; j < n; ++j) {
      // The remainder joins the last point to the first, so pieces are closed. Edges are stored
      // with the smaller Y first and their original direction in Dir; horizontal ones are dropped
      // because no sample row can cross them.
      const IERaster::TPointF a = c[j], b = c[(j + 1) % n];
      if (a.Y < b.Y) segs.push_back({a.X, a.Y, b.X, b.Y, 1});
      else if (a.Y > b.Y) segs.push_back({b.X, b.Y, a.X, a.Y, -1});
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t k = 0; k < 16; ++k) {
      // Samples lie in the middle of their sixteenths: 0.03125, 0.09375 and so on below the top of
      // the pixel.
      const double sy = T.ClipTop + y + (k + 0.5) / 16;
      std::vector<std::pair<double, int>> xs;
      // An edge owns its upper end but not its lower one, so a sample row through a vertex shared
      // by two edges running on downwards counts one crossing, not two.
      for (const TSeg &e : segs)
        if (e.Y0 <= sy && sy < e.Y1) xs.push_back({e.X0 + (sy - e.Y0) * (e.X1 - e.X0) / (e.Y1 - e.Y0), e.Dir});
      std::sort(xs.begin(), xs.end());
      int winding = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        // The alternate rule counts crossings and looks at their parity; the winding rule sums
        // directions and fills wherever the sum is not zero.
        winding += Rule == IERaster::frAlternate ? 1 : xs[i].second;
        if (Rule == IERaster::frAlternate ? (winding & 1) == 0 : winding == 0) continue;
        // A span wholly outside the clip gives limits for which the loop below does not run.
        const double a = std::max(xs[i].first, double(T.ClipLeft)), b = std::min(xs[i + 1].first, double(T.ClipRight));
        for (int32_t x = int32_t(std::floor(a)); x < b; ++x) {
          // The part of the span inside this pixel: a span from 10.25 to 12.5 adds 0.75, 1 and 0.5
          // to pixels 10, 11 and 12, each divided by the sixteen rows.
          const double l = std::max(a, double(x)), r = std::min(b, x + 1.0);
          if (r > l && x >= T.ClipLeft) out[size_t(y) * size_t(w) + size_t(x - T.ClipLeft)] += (r - l) / 16;
        }
      }
    }
  return out;
}

TEST(IERasterGoldenTest, CoverageEqualsTheSortedCrossings) {
  struct TCase {
    const char *Name;
    std::function<std::unique_ptr<IERaster::TShape>()> Shape;
    IERaster::TFillRule Rule;
  };
  // Static, so the inputs are generated once and stay the same if the test is repeated in one
  // process.
  static std::vector<TContour> dense{Folded(1200, 5, 6)}, wound;
  static IERaster::TContour grid;
  if (wound.empty()) {
    // Pieces wound both ways over one another: the winding number passes through zero
    // inside pixels that many pieces cross.
    std::mt19937 rng(17);
    for (int i = 0; i < 400; ++i) {
      // Small quadrilaterals one to four pixels in size, some beginning up to 4 pixels left of the
      // picture.
      const double x = rng() % 7000 / 100.0 - 4, y = rng() % 6000 / 100.0, s = 1 + rng() % 300 / 100.0;
      TContour c{{x, y}, {x + s, y + 0.3}, {x + s * 0.8, y + s}, {x - 0.2, y + s * 0.9}};
      // One piece in three runs the other way, so overlapping pieces can cancel under the winding
      // rule.
      if (i % 3 == 0) std::reverse(c.begin(), c.end());
      wound.push_back(c);
    }
    // A straight run folded on itself: joins that are empty, pieces that meet edge to edge.
    for (int i = 0; i < 800; ++i) grid.push_back({double((i * 3) % 67) + 2.5, double((i * 7) % 53) + 3.5});
  }
  IERaster::TStroke hair, wide;
  wide.Width = 2.5;
  wide.Join = IERaster::ljRound;
  const std::vector<TCase> cases{
      {"dense hairline", [&] { return std::make_unique<IERaster::TStrokeShape>(dense[0], false, hair); },
       IERaster::frWinding},
      {"dense wide round", [&] { return std::make_unique<IERaster::TStrokeShape>(dense[0], true, wide); },
       IERaster::frWinding},
      {"straight runs folded", [&] { return std::make_unique<IERaster::TStrokeShape>(grid, false, hair); },
       IERaster::frWinding},
      {"both windings", [&] { return std::make_unique<IERaster::TContourShape>(wound); }, IERaster::frWinding},
      {"both windings alternate", [&] { return std::make_unique<IERaster::TContourShape>(wound); },
       IERaster::frAlternate},
  };
  // The second clip begins at column 13 and row 9, so winding gathered to its left has to be
  // carried in. The pixel pointer is null because coverage is measured without painting.
  for (const TCase &c : cases)
    for (const IERaster::TTarget t : {IERaster::TTarget{nullptr, W, H, 0, 0, W, H}, IERaster::TTarget{nullptr, W, H, 13, 9, 50, 41}}) {
      const auto shape = c.Shape();
      const std::vector<float> got = IERaster::Coverage(t, *shape, c.Rule, true);
      const std::vector<double> want = ReferenceCoverage(t, *shape, c.Rule);
      ASSERT_EQ(got.size(), want.size()) << c.Name;
      double worst = 0;
      // The reference can pass 1 by rounding, so it is capped before the comparison.
      for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::fabs(double(got[i]) - std::min(1.0, want[i])));
      // One sample row weighs a sixteenth, so a span end misplaced by 0.00016 of a pixel in a
      // single row already reaches this limit.
      EXPECT_LT(worst, 1e-5) << c.Name << " clip " << t.ClipLeft;
    }
}

// ---- a large shape's rows split into bands on threads: the same bytes whatever the count.
// Dense random polylines over a tall picture (pieces begun above a band that reach into it,
// edges starting inside it and waiting for a later row), stroked thin and wide, and random
// polygons filled by both rules; antialiased and not, on the whole surface and a clip;
// bands of one row up to one band per thread the machine has.

TEST(IERasterGoldenTest, BandsOnThreadsGiveTheSameBytes) {
  constexpr int32_t BW = 90, BH = 170;
  // One generator feeds all the shapes, so the order of the walk calls below decides their points.
  std::mt19937 rng(91);
  auto walk = [&](size_t N, bool Integers) {
    TContour c;
    for (size_t i = 0; i < N; ++i) {
      // Points reach about 3 pixels past the picture on all sides, so edges enter from above and
      // from the left.
      double x = rng() % 9600 / 100.0 - 3, y = rng() % 17600 / 100.0 - 3;
      if (Integers) {
        // Half-pixel coordinates: edges ending exactly on sample rows and on band edges.
        x = std::floor(x) + 0.5;
        y = std::floor(y) + 0.5;
      }
      c.push_back({x, y});
    }
    return c;
  };
  const TContour thinPath = walk(250, false), halfPath = walk(200, true);
  std::vector<TContour> polygons;
  for (int i = 0; i < 6; ++i) polygons.push_back(walk(60, i % 2 == 0));
  IERaster::TStroke hair, wide;
  wide.Width = 3.5;
  wide.Join = IERaster::ljRound;
  struct TCase {
    const char *Name;
    std::function<std::unique_ptr<IERaster::TShape>()> Shape;
    IERaster::TFillRule Rule;
  };
  const std::vector<TCase> cases{
      {"dense hairline", [&] { return std::make_unique<IERaster::TStrokeShape>(thinPath, false, hair); },
       IERaster::frWinding},
      {"dense wide round", [&] { return std::make_unique<IERaster::TStrokeShape>(thinPath, true, wide); },
       IERaster::frWinding},
      {"half-pixel hairline", [&] { return std::make_unique<IERaster::TStrokeShape>(halfPath, false, hair); },
       IERaster::frWinding},
      {"polygons winding", [&] { return std::make_unique<IERaster::TContourShape>(polygons); }, IERaster::frWinding},
      {"polygons alternate", [&] { return std::make_unique<IERaster::TContourShape>(polygons); },
       IERaster::frAlternate},
  };
  IERaster::TPaint paint;
  paint.Color = 0x3060A0;
  // Translucent paint shows a row painted twice by neighbouring bands, which opaque paint would
  // hide.
  paint.Alpha = 170;
  for (const TCase &c : cases)
    for (const bool aa : {true, false})
      for (const IERaster::TTarget clip : {IERaster::TTarget{nullptr, BW, BH, 0, 0, BW, BH},
                                           IERaster::TTarget{nullptr, BW, BH, 7, 23, 71, 150}}) {
        const auto shape = c.Shape();
        std::vector<uint32_t> one(size_t(BW) * BH, 0x00F0E0D0u);
        // The copy gets the pixel pointer, while clip keeps its null pointer and serves the
        // coverage calls.
        IERaster::TTarget t = clip;
        t.Bits = one.data();
        IERaster::FillShape(t, *shape, c.Rule, paint, aa, 1);
        const std::vector<float> cover = IERaster::Coverage(clip, *shape, c.Rule, aa, 1);
        // Makes sure something was drawn; otherwise blank pictures would agree with one another
        // and prove nothing.
        ASSERT_NE(std::count(one.begin(), one.end(), 0x00F0E0D0u), std::ptrdiff_t(one.size())) << c.Name;
        // Neither the 170 rows of the whole picture nor the 127 of the clip divide by 3, so the
        // bands cannot all be equally high.
        for (const int32_t threads : {2, 3, 0}) {
          std::vector<uint32_t> many(size_t(BW) * BH, 0x00F0E0D0u);
          t.Bits = many.data();
          IERaster::FillShape(t, *shape, c.Rule, paint, aa, threads);
          EXPECT_TRUE(many == one) << c.Name << (aa ? " antialiased" : " aliased") << " clip " << clip.ClipTop
                                   << " threads " << threads;
          const std::vector<float> got = IERaster::Coverage(clip, *shape, c.Rule, aa, threads);
          EXPECT_EQ(got.size(), cover.size());
          // Compares bit patterns, so 0.0 and -0.0 count as different. Passing both ends of both
          // ranges keeps a length mismatch from reading past the end.
          EXPECT_TRUE(std::equal(got.begin(), got.end(), cover.begin(), cover.end(),
                                 [](float A, float B) { return std::memcmp(&A, &B, sizeof A) == 0; }))
              << c.Name << (aa ? " antialiased" : " aliased") << " clip " << clip.ClipTop << " threads " << threads;
        }
      }
}

}  // namespace

}  // namespace ie_raster_golden_test
