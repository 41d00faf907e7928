/*
 * Checks the geometry helpers for line clipping, curve points and polygon offsets, and the path
 * object that collects polygons. Expected values are worked out by hand on small shapes, while
 * huge and non-finite input is only checked for a bounded number of points. A path gathers points
 * in an open polygon and moves them to its finished list on closing, so the tests look at the open
 * points before a close and at the list after it.
 */
#include "raster/Raster32.VectorUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "raster/Raster32.Paths.h"

namespace vector_utils_test {

namespace {

TEST(VectorUtilsClip, Cases) {
  struct TCase {
    // Two input ends, then the ends expected afterwards. A rejected line may still come back
    // changed: (0, 1) to (3, -2) has its second end moved to the top border at (1, 0), and only
    // then are both ends seen to lie left of x = 2.
    int32_t x1, y1, x2, y2;
    bool visible;
    int32_t ex1, ey1, ex2, ey2;
  } cases[] = {
      {0, 5, 20, 5, true, 2, 5, 10, 5},          // across, both ends moved onto the border
      {-5, 1, -1, 8, false, -5, 1, -1, 8},       // wholly left: unchanged
      {4, 4, 6, 6, true, 4, 4, 6, 6},            // inside
      {6, -4, 6, 14, true, 6, 0, 6, 10},         // vertical through
      {0, 2, 4, -2, true, 2, 0, 2, 0},           // through the top-left corner point itself
      {0, 1, 3, -2, false, 0, 1, 1, 0},          // past the corner: both codes stay set
      {-2000000000, 5, 2000000000, 5, true, 2, 5, 10, 5},  // near the ends of the range
  };
  for (const TCase& c : cases) {
    // The ends are clipped in place, so copies are passed and the case keeps its input. In the
    // last case x2 - x1 is 4000000000, more than 32 signed bits hold.
    int32_t x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    EXPECT_EQ(ClipLineToRect(x1, y1, x2, y2, 2, 0, 10, 10), c.visible) << c.x1 << "," << c.y1;
    {
      EXPECT_EQ(x1, c.ex1);
      EXPECT_EQ(y1, c.ey1);
      EXPECT_EQ(x2, c.ex2);
      EXPECT_EQ(y2, c.ey2);
    }
  }
}

TEST(VectorUtilsCurves, PointCounts) {
  EXPECT_EQ(ArcPoints({0, 0}, 0, static_cast<float>(M_PI / 2), 1).size(), 6u);
  // The automatic count grows with the radius, but far more slowly: a hundred times the radius
  // takes 16 points instead of 6.
  EXPECT_EQ(ArcPoints({0, 0}, 0, static_cast<float>(M_PI / 2), 100).size(), 16u);
  // For a circle a count of 0 asks for the automatic one; an arc given 0 explicitly returns
  // nothing.
  EXPECT_EQ(CirclePoints({0, 0}, 10, 0).size(), 19u);
  EXPECT_EQ(ArcPoints({0, 0}, 0, 1, 5, 1).size(), 1u);
  EXPECT_TRUE(ArcPoints({0, 0}, 0, 1, 5, 0).empty());
  // Huge or non-finite radii and sweeps stay bounded.
  EXPECT_LE(ArcPoints({0, 0}, 0, 1e30f, 1e30f).size(), static_cast<size_t>(MaxCurvePoints));
  EXPECT_LE(CirclePoints({0, 0}, 1e30f, 0).size(), static_cast<size_t>(MaxCurvePoints));
  EXPECT_LE(CirclePoints({0, 0}, std::nanf(""), 0).size(), static_cast<size_t>(MaxCurvePoints));
  EXPECT_EQ(ArcPoints({0, 0}, 0, std::nanf(""), 3).size(), 6u);
  // A count asked for by the caller is capped as well, not just the automatic one.
  EXPECT_LE(EllipsePoints({0, 0}, {1, 1}, std::numeric_limits<int32_t>::max()).size(),
            static_cast<size_t>(MaxCurvePoints));
}

TEST(VectorUtilsCurves, PointsLieOnTheCurve) {
  // An arc includes both ends, so three points over 90 degrees lie 45 degrees apart, and the
  // middle one is at 5 + 2 * cos 45 = 5 + sqrt(2).
  const auto arc = ArcPoints({5, 5}, 0, static_cast<float>(M_PI / 2), 2, 3);
  EXPECT_NEAR(arc[0].X, 7, 1e-5);
  EXPECT_NEAR(arc[0].Y, 5, 1e-5);
  EXPECT_NEAR(arc[1].X, 5 + std::sqrt(2.0), 1e-5);
  EXPECT_NEAR(arc[2].X, 5, 1e-5);
  EXPECT_NEAR(arc[2].Y, 7, 1e-5);
  // A closed curve does not repeat its start: four points lie 90 degrees apart, at 0, 90, 180 and
  // 270.
  const auto e = EllipsePoints({0, 0}, {4, 2}, 4);
  EXPECT_NEAR(e[0].X, 4, 1e-5);
  EXPECT_NEAR(e[1].Y, 2, 1e-5);
  EXPECT_NEAR(e[2].X, -4, 1e-5);
  const auto c = CirclePoints({1, 1}, 3, 4);
  EXPECT_NEAR(c[3].Y, -2, 1e-5);
}

TEST(VectorUtilsOffset, NormalsOfARepeatedPointAreZero) {
  // Normal i belongs to the edge from point i to the next and is (dy, -dx) over the length. The
  // second edge has length zero and gets a zero normal instead of a division by zero.
  const auto n = EdgeNormals({{0, 0}, {10, 0}, {10, 0}, {10, 10}});
  EXPECT_EQ(n[0], FloatPoint(0.0f, -1.0f));
  EXPECT_EQ(n[1], FloatPoint(0.0f, 0.0f));
  EXPECT_NEAR(n[2].X, 1, 1e-6);
}

TEST(VectorUtilsOffset, SquareMitreStaysSquareRoundGetsRadius) {
  const TArrayOfFloatPoint square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Each side moves out by 2 and neighbouring sides meet in one point, so the corner (0, 0) goes
  // to (-2, -2).
  const auto mitre = OffsetPolygon(square, 2, jsMiter, true, 4);
  ASSERT_EQ(mitre.size(), 4u);
  EXPECT_EQ(mitre[0], FloatPoint(-2.0f, -2.0f));
  EXPECT_EQ(mitre[1], FloatPoint(12.0f, -2.0f));
  EXPECT_EQ(mitre[2], FloatPoint(12.0f, 12.0f));
  EXPECT_EQ(mitre[3], FloatPoint(-2.0f, 12.0f));
  const auto round = OffsetPolygon(square, 2, jsRound, true, 4);
  // A plain bevel already has two points per corner, eight in total; an arc needs more.
  EXPECT_GT(round.size(), 8u);
  // Every point lies at distance 2 from the square's nearest corner or edge.
  for (const TFloatPoint& p : round) {
    // Clamping to the square gives its nearest point, so the distance to it covers sides and
    // corners alike.
    const float cx = std::clamp(p.X, 0.0f, 10.0f), cy = std::clamp(p.Y, 0.0f, 10.0f);
    EXPECT_NEAR(std::hypot(p.X - cx, p.Y - cy), 2, 1e-3) << p.X << "," << p.Y;
  }
  const auto bevel = OffsetPolygon(square, 2, jsBevel, true, 4);
  EXPECT_EQ(bevel.size(), 8u);
  // Repeated points are skipped; fewer than two points give nothing.
  EXPECT_EQ(OffsetPolygon({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, 2, jsMiter, true, 4).size(), 4u);
  EXPECT_TRUE(OffsetPolygon({{1, 1}}, 2, jsMiter, true, 4).empty());
  EXPECT_LE(OffsetPolygon(square, 1e30f, jsRound, true, 4).size(), static_cast<size_t>(MaxCurvePoints));
}

// ---------------------------------------------------------------------------------------

struct TPathDeleter {
  // Deletes through the base type, which relies on TCustomPath having a virtual destructor.
  void operator()(TCustomPath* p) const { delete p; }
};
std::unique_ptr<TFlattenedPath, TPathDeleter> NewFlat() {
  return std::unique_ptr<TFlattenedPath, TPathDeleter>(New<TFlattenedPath>());
}

TEST(Paths, LineToStartsAPolygonAndMoveToClosesIt) {
  auto p = NewFlat();
  int closes = 0;
  p->OnClosePath = [&](TObject*) { ++closes; };
  p->LineTo(3, 4);
  p->LineTo(5, 6);
  EXPECT_EQ(p->Points(), (TArrayOfFloatPoint{{3, 4}, {5, 6}}));
  p->MoveTo(1, 1);
  p->MoveTo(2, 2);  // the first move becomes a one-point polygon
  p->ClosePath();
  p->ClosePath();  // nothing open: no polygon, still the callback
  ASSERT_EQ(p->Path().size(), 3u);
  EXPECT_EQ(p->Path()[1], (TArrayOfFloatPoint{{1, 1}}));
  EXPECT_EQ(p->Path()[2], (TArrayOfFloatPoint{{2, 2}}));
  // One callback for each of the two moves, which close what was open, and one for each ClosePath
  // call.
  EXPECT_EQ(closes, 4);
}

TEST(Paths, FlatteningAtAQuarterPixel) {
  auto p = NewFlat();
  p->MoveTo(0, 0);
  p->ConicTo(5, 5, 10, 10);  // control on the chord: start and end only
  // A curve adds its own start point, so the point set by MoveTo appears twice.
  EXPECT_EQ(p->Points(), (TArrayOfFloatPoint{{0, 0}, {0, 0}, {10, 10}}));
  p->Clear();
  p->MoveTo(0, 0);
  p->LineTo(4, 0);
  p->ConicTo(8, 0);  // after LineTo the control is the current point: a straight piece
  const auto straight = p->Points();
  ASSERT_GE(straight.size(), 4u);
  EXPECT_EQ(straight[2], FloatPoint(4.0f, 0.0f));
  EXPECT_EQ(straight.back(), FloatPoint(8.0f, 0.0f));
  // Neighbouring points may be equal because of the repeated curve start, hence no strict
  // increase.
  for (size_t i = 1; i < straight.size(); ++i) {
    EXPECT_EQ(straight[i].Y, 0.0f);
    EXPECT_GE(straight[i].X, straight[i - 1].X);
  }
  p->Clear();
  p->MoveTo(0, 0);
  p->CurveTo(0, 10, 10, 10, 10, 0);
  const auto pts = p->Points();
  // Each flat piece has F < 0.25: the points follow the curve closely.
  ASSERT_GT(pts.size(), 8u);
  // Points 0 and 1 are both the start. The height is 30t(1 - t), which peaks at 7.5 for t = 0.5,
  // and x rises throughout. The last point is checked exactly below.
  for (size_t i = 2; i + 1 < pts.size(); ++i) {
    // The curve's y is at most 7.5.
    EXPECT_LE(pts[i].Y, 7.5f + 1e-4f);
    EXPECT_GE(pts[i].X, pts[i - 1].X);
  }
  EXPECT_EQ(pts.back(), FloatPoint(10.0f, 0.0f));
  EXPECT_EQ(p->ControlPointOrigin(), cpCubic);
  EXPECT_EQ(p->LastControlPoint(), FloatPoint(10.0f, 10.0f));
}

TEST(Paths, ShapesReplaceEarlierPolygons) {
  auto p = NewFlat();
  p->MoveTo(0, 0);
  p->LineTo(1, 1);
  p->ClosePath();
  p->Circle(5, 5, 10);
  ASSERT_EQ(p->Path().size(), 1u);
  // The same 19 points as CirclePoints picks for radius 10.
  EXPECT_EQ(p->Path()[0].size(), 19u);
  p->Rectangle(FloatRect(1, 2, 3, 4));
  ASSERT_EQ(p->Path().size(), 1u);
  EXPECT_EQ(p->Path()[0], (TArrayOfFloatPoint{{1, 2}, {3, 2}, {3, 4}, {1, 4}}));
  p->RoundRect(FloatRect(0, 0, 20, 10), 3);
  ASSERT_EQ(p->Path().size(), 1u);
  for (const TFloatPoint& q : p->Path()[0]) {
    EXPECT_GE(q.X, -1e-3f);
    EXPECT_LE(q.X, 20 + 1e-3f);
  }
}

TEST(Paths, AssignCopiesPolygonsAndPen) {
  auto a = NewFlat(), b = NewFlat();
  a->Polygon({{0, 0}, {4, 0}, {4, 4}});
  a->MoveTo(9, 9);  // open polygon: not copied
  b->Assign(a.get());
  EXPECT_EQ(b->Path(), a->Path());
  EXPECT_TRUE(b->Points().empty());
  EXPECT_EQ(b->CurrentPoint(), FloatPoint(9.0f, 9.0f));
  // The base class accepts a flattened path as source too and takes over the pen position.
  TCustomPath* plain = New<TCustomPath>();
  plain->Assign(a.get());
  EXPECT_EQ(plain->CurrentPoint(), FloatPoint(9.0f, 9.0f));
  delete plain;
}

TEST(Paths, HugeCurvesStayBounded) {
  auto p = NewFlat();
  p->MoveTo(-3e38f, 0);
  // The distance between these points, 6e38, overflows a float to infinity, and comparisons with
  // NaN are false. A flatness test alone might thus not end the splitting, so the number of points
  // needs a limit of its own.
  p->CurveTo(3e38f, 3e38f, -3e38f, -3e38f, 3e38f, 1);
  p->ConicTo(std::nanf(""), 1, 2, 3);
  EXPECT_LE(p->Points().size(), 3u << 20);
}

}  // namespace

}  // namespace vector_utils_test
