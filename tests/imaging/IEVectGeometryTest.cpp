// Vector geometry: measures, simplification and cut-out alpha against an independent Python
// model on random polygons and masks (vect_geometry_oracle.py), the documented edge cases,
// staircase outlines traced from masks, selection measures and the rotation of points and
// objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "imaging/core/mask/IEMask.h"
#include "imaging/view/IEVectGeometry.h"
#include "imaging/view/IEVectObjects.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_geometry_test {

using namespace imagingtest;

namespace {

std::vector<TDPoint> D(const std::vector<TIEPoint>& p) {
  std::vector<TDPoint> r;
  for (const TIEPoint& q : p) r.push_back({double(q.x), double(q.y)});
  return r;
}

std::string Str(const std::vector<TIEPoint>& p) {
  std::ostringstream o;
  for (const TIEPoint& q : p) o << q.x << ' ' << q.y << ' ';
  return o.str();
}

// Distance from a point to the closed polygon's outline.
double DistToOutline(double x, double y, const std::vector<TIEPoint>& P) {
  double best = INFINITY;
  for (size_t i = 0; i < P.size(); ++i) {
    const TIEPoint a = P[i], b = P[(i + 1) % P.size()];
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    double t = l2 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
  }
  return best;
}

TIEVObject Polyline(const std::vector<TIEPoint>& pts) {
  TIEVObject o;
  o.Kind = iekPOLYLINE;
  o.PolyPoints = pts;
  NormalizePolylineBox(o);
  return o;
}

}  // namespace

TEST(IEVectGeometry, MeasureEdgeCases) {
  const TIEVObject square = Polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_DOUBLE_EQ(GetPolylineLen(square, 1, 1), 30);
  EXPECT_DOUBLE_EQ(GetPolylineArea(square, 1, 1), 100);
  EXPECT_EQ(GetPolylineCentroid(square), (TIEPoint{5, 5}));
  EXPECT_DOUBLE_EQ(GetPolylineArea(square, 0.5, 2), 100);
  // Stretched onto a box twice as wide: the measures follow the shown points.
  TIEVObject wide = square;
  wide.x2 = 20;
  EXPECT_DOUBLE_EQ(GetPolylineLen(wide, 1, 1), 50);
  EXPECT_DOUBLE_EQ(GetPolylineArea(wide, 1, 1), 200);
  TIEVObject box;
  box.Kind = iekBOX;
  box.x1 = 0, box.y1 = 0, box.x2 = 2, box.y2 = 3;
  EXPECT_DOUBLE_EQ(GetObjDiagLen(box, 1, 1), 5);
  EXPECT_DOUBLE_EQ(GetPolylineLen(box, 1, 1), 0);
  EXPECT_EQ(GetPolylineCentroid(box), (TIEPoint{0, 0}));
  EXPECT_DOUBLE_EQ(GetPolylineLen(Polyline({}), 1, 1), 0);
}

TEST(IEVectGeometry, SelectionMeasures) {
  const int32_t S = IEPolygonSeparator;
  // Two squares separated in the list, each closed on its own first point.
  const std::vector<TIEPoint> two = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {S, 0}, {20, 20}, {24, 20}, {24, 24}, {20, 24}};
  EXPECT_DOUBLE_EQ(SelectionArea(two, nullptr, 1, 1), 116);
  EXPECT_DOUBLE_EQ(SelectionArea(two, nullptr, 2, 0.5), 116);
  EXPECT_EQ(SelectionCentroid(two, nullptr), (TIEPoint{5, 5}));

  TIEMask m;
  m.AllocateBits(40, 30, 1);
  m.SetRectangle(3, 4, 6, 8, 1);  // 4 x 5 pixels
  EXPECT_DOUBLE_EQ(SelectionArea({}, &m, 1, 1), 20);
  EXPECT_DOUBLE_EQ(SelectionArea({}, &m, 0.5, 3), 30);
  // mean (4.5, 6) plus one, half to even: (6, 7)
  EXPECT_EQ(SelectionCentroid({}, &m), (TIEPoint{6, 7}));
  TIEMask empty;
  empty.AllocateBits(10, 10, 1);
  EXPECT_DOUBLE_EQ(SelectionArea({}, &empty, 1, 1), 0);
  EXPECT_EQ(SelectionCentroid({}, &empty), (TIEPoint{0, 0}));
  TIEMask eight;
  eight.AllocateBits(10, 10, 8);
  eight.SetRectangle(0, 0, 3, 3, 255);
  EXPECT_DOUBLE_EQ(SelectionArea({}, &eight, 1, 1), 0);
}

TEST(IEVectGeometry, RandomPolygonsAndMasksAgainstPythonModel) {
  int status = 0;
  const std::string out = RunCommand(
      testsupport::Python() + " " + (testsupport::SourceDir() / "tests/imaging/vect_geometry_oracle.py").string() + " geom 7",
      status);
  ASSERT_EQ(status, 0);
  std::istringstream in(out);
  std::string line;
  std::vector<TIEPoint> poly;
  double cx = 1, cy = 1;
  std::vector<uint8_t> alpha;
  int32_t w = 0, h = 0;
  int polys = 0, masks = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "poly") {
      size_t n;
      ls >> n;
      poly.resize(n);
      for (TIEPoint& p : poly) ls >> p.x >> p.y;
      ++polys;
    } else if (word == "coef") {
      ls >> cx >> cy;
    } else if (word == "len") {
      double v;
      ls >> v;
      EXPECT_NEAR(PolylineLength(D(poly), cx, cy), v, 1e-6) << Str(poly);
    } else if (word == "area") {
      double v;
      ls >> v;
      EXPECT_NEAR(PolygonArea(D(poly), cx, cy), v, 1e-6) << Str(poly);
    } else if (word == "centroid") {
      TIEPoint c;
      ls >> c.x >> c.y;
      EXPECT_EQ(PolygonCentroid(D(poly)), c) << Str(poly);
    } else if (word == "simp") {
      int32_t maxp;
      size_t n;
      ls >> maxp >> n;
      std::vector<TIEPoint> want(n);
      for (TIEPoint& p : want) ls >> p.x >> p.y;
      EXPECT_EQ(Str(SimplifyToMaxPoints(poly, maxp)), Str(want)) << "max " << maxp << ": " << Str(poly);
    } else if (word == "alpha") {
      int32_t feather, smooth;
      ls >> w >> h >> feather >> smooth;
      alpha.resize(size_t(w) * h);
      for (uint8_t& a : alpha) {
        int v;
        ls >> v;
        a = uint8_t(v);
      }
      if (feather > 0) FeatherAlpha(alpha.data(), w, h, w, feather);
      if (smooth) SmoothAlpha(alpha.data(), w, h, w);
      ++masks;
      (void)feather;
    } else if (word == "want") {
      std::ostringstream got, want;
      for (uint8_t a : alpha) got << int(a) << ' ';
      for (int v; ls >> v;) want << v << ' ';
      EXPECT_EQ(got.str(), want.str()) << w << "x" << h;
    }
  }
  EXPECT_GT(polys, 0);
  EXPECT_GT(masks, 0);
}

TEST(IEVectGeometry, FeatherRampsAndBounds) {
  struct Case {
    int32_t feather;
    std::vector<int> want;  // alphas from the left edge of a long selected row
  };
  const Case cases[] = {
      {4, {64, 128, 192, 255, 255}},
      {1, {255, 255, 255, 255, 255}},
      {128, {2, 4, 6, 8, 10}},
      // Beyond 256 the step stays 1: a faint ramp rather than an invisible cut-out.
      {300, {1, 2, 3, 4, 5}},
      {1000000, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    const int32_t W = 600, H = 600;
    std::vector<uint8_t> a(size_t(W) * H, 255);
    FeatherAlpha(a.data(), W, H, W, c.feather);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(int(a[size_t(W) * 300 + i]), c.want[i]) << "feather " << c.feather << " pixel " << i;
  }
}

TEST(IEVectGeometry, SimplifyEnds) {
  std::vector<TIEPoint> circle;
  for (int i = 0; i < 200; ++i)
    circle.push_back({int32_t(std::lround(5000 * std::cos(i * 0.0314))), int32_t(std::lround(5000 * std::sin(i * 0.0314)))});
  // Limits below two end at the first and last point, even on a wide polygon.
  for (int32_t maxp : {-5, 0, 1, 2}) {
    const auto r = SimplifyToMaxPoints(circle, maxp);
    EXPECT_EQ(Str(r), Str({circle.front(), circle.back()})) << maxp;
  }
  // A larger limit still runs one pass at 0.1: repeated points go.
  const std::vector<TIEPoint> dup = {{0, 0}, {0, 0}, {5, 0}, {5, 0}, {5, 5}};
  EXPECT_EQ(Str(SimplifyToMaxPoints(dup, 100)), Str({{0, 0}, {5, 0}, {5, 5}}));
  TIEVObject o = Polyline({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 3}});
  SimplifyPolygon(o, 100);
  EXPECT_EQ(Str(o.PolyPoints), Str({{0, 0}, {3, 0}, {3, 3}}));
  EXPECT_EQ((std::vector<int32_t>{o.PolyBaseX1, o.PolyBaseY1, o.PolyBaseX2, o.PolyBaseY2}),
            (std::vector<int32_t>{0, 0, 3, 3}));
}

TEST(IEVectGeometry, StaircasesFromMasksBecomeFewerStraightSegments) {
  std::mt19937 rng(5);
  for (int n = 0; n < 25; ++n) {
    TIEMask m;
    m.AllocateBits(120, 120, 1);
    if (n % 2) {
      m.SetEllipse(60, 60, 20 + int32_t(rng() % 70), 20 + int32_t(rng() % 70), 1);
    } else {
      // a convex polygon with slanted sides
      std::vector<TIEPoint> p;
      const int k = 3 + int(rng() % 6);
      for (int i = 0; i < k; ++i) {
        const double a = 6.2831853 * i / k + (rng() % 100) / 400.0;
        p.push_back({60 + int32_t(50 * std::cos(a)), 60 + int32_t(50 * std::sin(a))});
      }
      m.DrawPolygon(1, p.data(), int32_t(p.size()));
    }
    m.SyncRect();
    const auto outlines = PolygonsFromMask(&m);
    ASSERT_EQ(outlines.size(), 1u) << n;
    const std::vector<TIEPoint>& stair = outlines[0];
    std::vector<TIEPoint> straight;
    ASSERT_TRUE(StraightenStaircase(stair, straight)) << n;
    EXPECT_LT(straight.size(), stair.size()) << n;
    EXPECT_GT(straight.size(), 2u) << n;
    for (const TIEPoint& v : straight) EXPECT_LE(DistToOutline(v.x, v.y, stair), 1.0) << n;
    // The staircase's corners stay within a pixel of the straight outline too.
    for (const TIEPoint& p : stair) EXPECT_LE(DistToOutline(p.x, p.y, straight), 1.5) << n;
    // Area kept within the half-pixel band around the outline.
    EXPECT_NEAR(PolygonArea(D(straight), 1, 1), PolygonArea(D(stair), 1, 1), PolylineLength(D(stair), 1, 1)) << n;
  }
  // Too few points, and the object form: other kinds are refused.
  std::vector<TIEPoint> out;
  EXPECT_FALSE(StraightenStaircase({{0, 0}, {1, 0}}, out));
  TIEVObject box;
  box.Kind = iekBOX;
  EXPECT_FALSE(RemovePolygonJaggedEdges(box));
  // A square stays a square (no more vertices than it had).
  TIEVObject sq = Polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_TRUE(RemovePolygonJaggedEdges(sq));
  EXPECT_LE(sq.PolyPoints.size(), 4u);
}

TEST(IEVectGeometry, PolygonFromColourRegion) {
  TIEBitmap bmp;
  bmp.Allocate(30, 20, ie24RGB);
  bmp.Fill(TColor(0));
  for (int32_t y = 5; y < 12; ++y)
    for (int32_t x = 4; x < 15; ++x) bmp.SetPixels_ie24RGB(x, y, TRGB{255, 255, 255});
  const std::vector<TIEPoint> p = PolygonFromEdge(&bmp, 6, 6, false, 0);
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(p.front(), p.back());
  std::vector<TIEPoint> open(p.begin(), p.end() - 1);
  EXPECT_DOUBLE_EQ(PolygonArea(D(open), 1, 1), 11 * 7);
  EXPECT_TRUE(PolygonFromEdge(&bmp, 100, 100, false, 0).empty());
}

TEST(IEVectGeometry, RotationEdgeCases) {
  struct Case {
    double angle;
    TIEPoint p, center, want;
  };
  const Case cases[] = {
      {90, {10, 20}, ImageRotationCenter(90, 200, 100), {20, 190}},
      {-90, {10, 20}, {0, 0}, {-20, 10}},
      {270, {10, 20}, {0, 0}, {-20, 10}},
      {450, {10, 20}, {0, 0}, {20, -10}},
      {90, {10, 20}, {0, 0}, {20, -10}},
      {180, {10, 20}, ImageRotationCenter(180, 200, 100), {190, 80}},
      {720, {10, 20}, {3, 3}, {10, 20}},
      // Far-off angles reduce by their exact remainder instead of looping: 10^20 is 280
      // degrees past a whole turn (10^20 = 0 mod 40, 1 mod 9), the double nearest -10^300
      // a whole number of turns (Python: int(-1e300) % 360 == 0).
      {1e20, {10, 20}, {0, 0}, {-18, 13}},
      {-1e300, {10, 20}, {0, 0}, {10, 20}},
      {NAN, {10, 20}, {0, 0}, {10, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(RotatePoint(c.p, c.angle, c.center), c.want) << c.angle;
  EXPECT_EQ(ImageRotationCenter(270, 200, 100), (TIEPoint{50, 50}));
  EXPECT_EQ(ImageRotationCenter(45, 200, 100), (TIEPoint{100, 50}));
  EXPECT_DOUBLE_EQ(NormalizeAngle(-90), 270);
  EXPECT_DOUBLE_EQ(NormalizeAngle(450), 90);
  EXPECT_DOUBLE_EQ(NormalizeAngle(360), 360);
}

TEST(IEVectGeometry, RotateObjects) {
  TIEVObject line;
  line.Kind = iekLINE;
  line.x1 = 10, line.y1 = 20, line.x2 = 30, line.y2 = 20;
  RotateObjectGeometry(line, 90, ImageRotationCenter(90, 200, 100), false);
  EXPECT_EQ((std::vector<int32_t>{line.x1, line.y1, line.x2, line.y2}), (std::vector<int32_t>{20, 190, 20, 170}));

  TIEVObject box;
  box.Kind = iekBOX;
  box.x1 = 0, box.y1 = 0, box.x2 = 40, box.y2 = 20;
  RotateObjectGeometry(box, 90, {}, true);  // about (20, 10)
  EXPECT_EQ((std::vector<int32_t>{box.x1, box.y1, box.x2, box.y2}), (std::vector<int32_t>{10, -10, 30, 30}));

  TIEVObject poly = Polyline({{0, 0}, {10, 0}, {10, 5}});
  RotateObjectGeometry(poly, 180, {0, 0}, false);
  EXPECT_EQ(Str(poly.PolyPoints), Str({{0, 0}, {-10, 0}, {-10, -5}}));
  // The base box turned with the points: the shown points are the stored ones.
  std::vector<TIEPoint> shown;
  for (const TDPoint& p : PolylineBitmapPoints(poly)) shown.push_back({int32_t(p.X), int32_t(p.Y)});
  EXPECT_EQ(Str(shown), Str({{0, 0}, {-10, 0}, {-10, -5}}));

  TIEVObject text;
  text.Kind = iekTEXT;
  text.LogFont.emplace();
  text.LogFont->lfEscapement = 100;
  RotateObjectGeometry(text, 45.57, {0, 0}, true);
  EXPECT_EQ(text.LogFont->lfEscapement, 555);
  EXPECT_TRUE(text.MaintainTextAlignmentOnRotate);
  EXPECT_LE(text.x1, text.x2);
  EXPECT_LE(text.y1, text.y2);
}

TEST(IEVectGeometry, StoreOperations) {
  TIEVectObjects v;
  int updates = 0;
  v.OnUpdate = [&] { ++updates; };
  v.Template().PenColor = 0x00FF00;
  // Two separate selected rectangles give two polylines with the template's pen.
  TIEMask m;
  m.AllocateBits(50, 40, 1);
  m.SetRectangle(2, 3, 9, 12, 1);
  m.SetRectangle(20, 20, 30, 25, 1);
  m.SyncRect();
  EXPECT_EQ(CreatePolygonsFromSelection(v, &m), 2);
  ASSERT_EQ(v.ObjectsCount(), 2);
  double area = 0;
  for (int32_t i = 0; i < 2; ++i) {
    const TIEVObject& o = v.GetObj(v.GetObjFromIndex(i));
    EXPECT_EQ(o.Kind, iekPOLYLINE);
    EXPECT_EQ(o.PenColor, TColor(0x00FF00));
    area += GetPolylineArea(o, 1, 1);
  }
  // The traced outlines run through the boundary pixels' positions.
  EXPECT_DOUBLE_EQ(area, 7 * 9 + 10 * 5);
  TIEMask none;
  none.AllocateBits(10, 10, 1);
  EXPECT_EQ(CreatePolygonsFromSelection(v, &none), 0);
  EXPECT_EQ(v.ObjectsCount(), 2);

  TIEBitmap bmp;
  bmp.Allocate(30, 20, ie24RGB);
  bmp.Fill(TColor(0));
  EXPECT_GE(CreatePolygonFromEdge(v, &bmp, 3, 3, false, 0), 0);
  EXPECT_DOUBLE_EQ(GetPolylineArea(v.GetObj(IEV_LAST), 1, 1), 30 * 20);
  EXPECT_EQ(CreatePolygonFromEdge(v, &bmp, -1, 3, false, 0), -1);

  // Rotation: every object, then only the selected one about its own centre.
  const int32_t line = v.AddNewObject(iekLINE, {10, 20, 30, 20}, 0, false);
  const int32_t box = v.AddNewObject(iekBOX, {0, 0, 40, 20}, 0, false);
  RotateAllObjects(v, 90, ierImage, 200, 100);
  EXPECT_EQ((std::vector<int32_t>{v.GetObj(line).x1, v.GetObj(line).y1, v.GetObj(line).x2, v.GetObj(line).y2}),
            (std::vector<int32_t>{20, 190, 20, 170}));
  v.AddSelObject(box);
  TIERect before;
  v.GetObjRect(box, before);
  updates = 0;
  RotateObject(v, IEV_SELECTED, 180, ierObject, 200, 100);
  TIERect after;
  v.GetObjRect(box, after);
  EXPECT_EQ((std::vector<int32_t>{after.Left, after.Top, after.Right, after.Bottom}),
            (std::vector<int32_t>{before.Left, before.Top, before.Right, before.Bottom}));
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(v.GetObj(line).y1, 190);  // not selected: untouched

  // A bitmap object's picture turns with it; another object sharing it keeps its own.
  TIEBitmap pic;
  pic.Allocate(20, 10, ie24RGB);
  pic.Fill(TColor(0x3366CC));
  const int32_t b1 = v.AddNewObject(iekBITMAP, {0, 0, 19, 9}, 0, false);
  v.SetObjBitmap(b1, &pic);
  const int32_t b2 = v.AddNewObject(iekBITMAP, {50, 50, 69, 59}, 0, false);
  v.SetObjBitmap(b2, &pic);
  RotateObject(v, b1, 90, ierObject, 200, 100);
  EXPECT_EQ(v.GetObjBitmap(b1)->Width(), 10);
  EXPECT_EQ(v.GetObjBitmap(b1)->Height(), 20);
  EXPECT_TRUE(v.GetObjBitmap(b1)->HasAlphaChannel());
  EXPECT_EQ(v.GetObjBitmap(b2)->Width(), 20);
  EXPECT_EQ(v.GetObj(b1).x2 - v.GetObj(b1).x1, 9);
}

TEST(IEVectGeometry, CutOutFromSelection) {
  TIEBitmap img;
  img.Allocate(80, 60, ie24RGB);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      TRGB c;
      c.r = uint8_t(x * 3), c.g = uint8_t(y * 4), c.b = 77;
      img.SetPixels_ie24RGB(x, y, c);
    }
  struct Case {
    int32_t feather;
    bool smooth;
    std::vector<int> row;  // alphas from the selection's left edge on its middle row
  };
  const Case cases[] = {
      {0, false, {255, 255, 255, 255, 255}},
      {4, false, {64, 128, 192, 255, 255}},
      {64, false, {4, 8, 12, 16, 20}},
      {1000, false, {1, 2, 3, 4, 5}},
      // Smoothed: compared with the whole plane below.
      {0, true, {}},
      {4, true, {}},
  };
  for (const Case& c : cases) {
    TIEVectObjects v;
    TIEMask m;
    m.AllocateBits(80, 60, 1);
    m.SetRectangle(10, 5, 69, 54, 1);
    m.SetRectangle(30, 20, 35, 25, 0);  // a hole off the sampled row
    m.SyncRect();
    const int32_t h = CreateImageFromSelectedArea(v, &img, &m, c.feather, c.smooth);
    ASSERT_GE(h, 0);
    const TIEVObject& o = v.GetObj(h);
    EXPECT_EQ(o.Kind, iekBITMAP);
    EXPECT_EQ((std::vector<int32_t>{o.x1, o.y1, o.x2, o.y2}), (std::vector<int32_t>{10, 5, 69, 54}));
    TIEBitmap* b = v.GetObjBitmap(h);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width(), 60);
    ASSERT_EQ(b->Height(), 50);
    const TRGB p = b->GetPixels_ie24RGB(7, 9);
    EXPECT_EQ((std::vector<int>{p.r, p.g, p.b}), (std::vector<int>{17 * 3, 14 * 4, 77}));
    ASSERT_TRUE(b->HasAlphaChannel());
    std::vector<int> row;
    for (int32_t x = 0; x < 5; ++x) row.push_back(b->AlphaChannel()->ScanLine(25)[x]);
    if (!c.smooth) {
      EXPECT_EQ(row, c.row) << "feather " << c.feather;
    }
    // The whole plane against the mask. Unselected pixels are transparent (smoothing leaves
    // zeros alone). Unsmoothed, a selected pixel whose chessboard distance to the nearest
    // unselected one (the hole, or outside the box) is past the feather is opaque, and none
    // is transparent. Smoothed without feather: the 0/255 plane with each non-zero pixel
    // replaced, in row order, by the mean of its four neighbours (edges repeated).
    const int32_t reach = std::max(c.feather, 1);
    auto selected = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < 60 && y < 50 && m.GetPixel(x + 10, y + 5) != 0; };
    std::vector<int> model(60 * 50);
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 60; ++x) model[size_t(y) * 60 + x] = selected(x, y) ? 255 : 0;
    if (c.smooth && c.feather == 0)
      for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 60; ++x) {
          if (model[size_t(y) * 60 + x] == 0) continue;
          auto at = [&](int32_t xx, int32_t yy) { return model[size_t(std::clamp(yy, 0, 49)) * 60 + size_t(std::clamp(xx, 0, 59))]; };
          model[size_t(y) * 60 + x] = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4;
        }
    int32_t wrong = 0;
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const int a = b->AlphaChannel()->ScanLine(y)[x];
        if (!selected(x, y)) {
          wrong += a != 0;
          continue;
        }
        if (c.smooth) {
          if (c.feather == 0) wrong += a != model[size_t(y) * 60 + x];
          continue;
        }
        int32_t d = 0;
        while (d < reach) {
          bool all = true;
          for (int32_t j = -(d + 1); j <= d + 1 && all; ++j)
            for (int32_t i = -(d + 1); i <= d + 1 && all; ++i) all = selected(x + i, y + j);
          if (!all) break;
          ++d;
        }
        wrong += d >= reach ? a != 255 : a == 0;
      }
    EXPECT_EQ(wrong, 0) << "feather " << c.feather << (c.smooth ? " smoothed" : "");
  }
  TIEVectObjects v;
  TIEMask empty;
  empty.AllocateBits(80, 60, 1);
  EXPECT_EQ(CreateImageFromSelectedArea(v, &img, &empty, 0, false), -1);
  EXPECT_EQ(v.ObjectsCount(), 0);
}

}  // namespace ie_vect_geometry_test
