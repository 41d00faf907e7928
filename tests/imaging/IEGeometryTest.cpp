// The geometry, fitting and zoom routines: their edge cases as tables, and random cases
// checked against shapely, numpy and Python versions of the rules (geometry_oracle.py).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEViewParams.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_geometry_test {

namespace {

constexpr double Pi = 3.14159265358979323846;

// One row of input in the order of CalcFitRect's arguments: image size, box size, box left and
// top, then the switches. The last two numbers of want are the right and bottom edges, not a width
// and height.
struct FitCase {
  int32_t iw, ih, bw, bh, bl, bt;
  bool enlarge, shrink, chorz, cvert;
  int32_t crop;
  bool fill;
  TIERect want;
};

}  // namespace

TEST(IEGeometry, CalcFitRectCases) {
  // In the first row the scale is min(100/400, 100/200) = 0.25, giving 100x50; centring adds (100
  // - 50) / 2 = 25 to the top of 10, hence 35. With fill the larger scale 0.5 gives 200x100, and
  // the left edge becomes 10 + (100 - 200) / 2 = -40. An image without width gives the box's
  // corner with right and bottom 0. With crop 50 the 200x100 image, which would fit at 100x50,
  // grows to 200x100: half its width lies outside and its height just fills the box.
  const FitCase cases[] = {
      {400, 200, 100, 100, 10, 10, false, true, true, true, 0, false, {10, 35, 110, 85}},
      {400, 200, 100, 100, 10, 10, false, true, true, true, 0, true, {-40, 10, 160, 110}},
      {50, 50, 100, 100, 0, 0, false, true, false, false, 0, false, {0, 0, 50, 50}},
      {50, 50, 100, 100, 0, 0, true, true, false, false, 0, false, {0, 0, 100, 100}},
      {400, 200, 100, 100, 0, 0, false, false, false, false, 0, false, {0, 0, 400, 200}},
      {0, 200, 100, 100, 7, 8, true, true, true, true, 0, false, {7, 8, 0, 0}},
      // A crop enlarges so that half the limiting side lies outside, within the other side.
      {100, 100, 100, 100, 0, 0, true, true, false, false, 50, false, {0, 0, 100, 100}},
      {200, 100, 100, 100, 0, 0, true, true, false, false, 50, false, {0, 0, 200, 100}},
      // Sizes near the end of the 32-bit range neither wrap nor overflow.
      {1, 1, INT32_MAX, INT32_MAX, INT32_MAX - 5, 0, true, true, false, false, 0, false,
       {INT32_MAX - 5, 0, INT32_MAX, INT32_MAX}},
  };
  for (const auto& c : cases) {
    TIERect r;
    CalcFitRect(c.iw, c.ih, c.bw, c.bh, c.bl, c.bt, c.enlarge, c.shrink, c.chorz, c.cvert, c.crop, c.fill, r);
    EXPECT_EQ(r, c.want) << c.iw << "x" << c.ih << " in " << c.bw << "x" << c.bh << " fill " << c.fill;
  }
  TIERect r;
  // The box comes as edges here, so 10,10,110,110 is the 100x100 box at 10,10 of the first row and
  // must give the same answer.
  CalcFitRectInRect(400, 200, TIERect{10, 10, 110, 110}, false, true, true, true, 0, false, r);
  EXPECT_EQ(r, (TIERect{10, 35, 110, 85}));
}

TEST(IEGeometry, NextZoomStepCases) {
  // Without a snap value (0) the next fixed step counts: 100 goes in to 125 and out to 75. A snap
  // value is taken only if it lies between the zoom and that step: 110 stops the way from 100 to
  // 125, 130 does not. The zoom is truncated first, so 5.9 counts as 5 and goes out to 1. The
  // steps need not mirror each other: 299 goes in to 400, while 300 goes out to 275. A zoom that
  // is not a number restarts at 100.
  struct {
    bool in;
    double snap, zoom, want;
  } cases[] = {
      {true, 0, 100, 125}, {false, 0, 100, 75}, {true, 0, 24, 30},   {true, 0, 299, 400},
      {false, 0, 5, 1},    {true, 110, 100, 110}, {true, 130, 100, 125}, {false, 90, 100, 90},
      {true, 100.5, 100, 125},  // the same zoom once truncated is not a stop
      {false, 0, 26, 25},  {false, 0, 300, 275}, {true, 0, 1, 5},    {false, 0, 5.9, 1},
      {true, 0, NAN, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(NextZoomStep(c.in, c.snap, c.zoom), c.want) << c.in << " " << c.zoom;
}

TEST(IEGeometry, SnapTo45DegreesCases) {
  // The point is snapped about the fixed point 0,0. 100,10 is near enough to the axis to lose its
  // y, whereas -5,20 already goes to the diagonal. On a diagonal the longer side normally wins,
  // 50,40 becoming 50,50, but up and to the left the shorter one does: -50,-40 becomes -40,-40.
  struct {
    int32_t x, y, wx, wy;
  } cases[] = {
      {100, 10, 100, 0}, {50, 40, 50, 50},   {-50, -40, -40, -40}, {-40, -50, -40, -40}, {10, 100, 0, 100},
      {40, -50, 50, -50}, {-50, 40, -50, 50}, {30, 30, 30, 30},    {0, 0, 0, 0},          {-5, 20, -20, 20},
  };
  for (const auto& c : cases) {
    // x and y are both input and output, so each row works on copies.
    int32_t x = c.x, y = c.y;
    SnapTo45Degrees(0, 0, x, y);
    EXPECT_EQ(x, c.wx) << c.x << "," << c.y;
    EXPECT_EQ(y, c.wy) << c.x << "," << c.y;
  }
  // Near the end of the range the moved coordinate is limited instead of wrapping.
  int32_t x = INT32_MAX, y = 20;
  // The offsets are 5 and 20, so the diagonal asks for x = INT32_MAX + 15, which is cut to
  // INT32_MAX while y keeps its 20.
  SnapTo45Degrees(INT32_MAX - 5, 0, x, y);
  EXPECT_EQ(x, INT32_MAX);
  EXPECT_EQ(y, 20);
  x = INT32_MIN + 20;
  y = INT32_MIN;
  SnapTo45Degrees(INT32_MIN + 30, INT32_MIN + 10, x, y);  // up-left: the longer side shrinks
  EXPECT_EQ(x, INT32_MIN + 20);
  EXPECT_EQ(y, INT32_MIN);
}

TEST(IEGeometry, RectanglesAndBoxes) {
  // The arguments are edges: left, top, right, bottom.
  TIERect r = MakeIERect(5, 5, 10, 10);
  // The rectangle is changed in place as well as returned; the next check finds 10,20 inside r
  // only because its bottom has moved from 10 to 20.
  EXPECT_EQ(ExtendRectToPoint(r, 2, 20), (TIERect{2, 5, 10, 20}));
  EXPECT_TRUE(IsPointInRect(10, 20, r));  // right and bottom belong to it
  EXPECT_FALSE(IsPointInRect(11, 20, r));
  // The corners 10,10 and 0,0 are in reverse order. Only the unordered variant sorts them;
  // IsPointInBox finds nothing in such a box, so its callers must pass the smaller corner first.
  EXPECT_TRUE(IsPointInUnorderedBox(5, 5, 10, 10, 0, 0));
  EXPECT_FALSE(IsPointInBox(5, 5, 10, 10, 0, 0));
  // The whole 32-bit range as a box, with the point in one of its corners: the edges belong to the
  // box here too.
  EXPECT_TRUE(IsPointInBox(INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_TRUE(BoxIntersectsRect(20, 20, 10, 10, 0, 0, 10, 10));  // touching corners overlap
  EXPECT_FALSE(BoxIntersectsRect(20, 20, 11, 11, 0, 0, 10, 10));
  // The rows follow the corners of the second rectangle: 2 when all four lie in 0,0,10,10, edges
  // included, 1 when some do and 0 when none does. 0 therefore does not mean apart: 2,-5,8,15
  // crosses the first rectangle as a stripe and -5,-5,15,15 covers it, yet both give 0.
  struct {
    int32_t bx1, by1, bx2, by2, want;
  } cls[] = {
      {2, 2, 8, 8, 2},    {0, 0, 10, 10, 2},  {5, 5, 15, 8, 1},   {-5, 2, 5, 8, 1},  {-5, -5, 15, 15, 0},
      {20, 20, 30, 30, 0}, {2, -5, 8, 15, 0}, {5, -5, 15, 15, 0}, {5, -5, 15, 5, 1}, {-5, 5, 15, 6, 0},
  };
  for (const auto& c : cls) EXPECT_EQ(ClassifyRectInRect(0, 0, 10, 10, c.bx1, c.by1, c.bx2, c.by2), c.want) << c.bx1;
}

// The part of a segment inside the box 0..10 x 0..10, as the parameters of its ends.
TEST(IEGeometry, ClipSegmentToBoxGivesThePartInside) {
  // T0 and T1 are fractions of DX, DY. In the second row x = -10 + 40t lies within 0..10 for t
  // from 0.25 to 0.5. A true result does not yet mean that something is inside: for the segment
  // passing a corner, x allows t up to 0.25 and y needs at least 0.75, so T0 > T1 marks the empty
  // part. A caller has to compare the two.
  struct {
    const char* What;
    double X, Y, DX, DY;
    bool Want;
    double T0, T1;
  } cases[] = {
      {"wholly inside", 2, 3, 5, 4, true, 0, 1},
      {"across, both ends outside", -10, 5, 40, 0, true, 0.25, 0.5},
      {"leaving through a corner", 5, 5, 10, 10, true, 0, 0.5},
      {"entering from above", 4, -6, 0, 8, true, 0.75, 1},
      {"along an edge", -5, 10, 20, 0, true, 0.25, 0.75},
      {"parallel, outside", -5, 11, 20, 0, false, 0, 0.75},
      {"missing the box by a corner", 9, -3, 4, 4, true, 0.75, 0.25},
      {"touching a corner only", 8, -2, 4, 4, true, 0.5, 0.5},
      {"a point inside", 3, 3, 0, 0, true, 0, 1},
      {"a point outside", 3, 13, 0, 0, false, 0, 1},
  };
  for (const auto& c : cases) {
    // Values that no true row expects, so an end left unwritten shows up.
    double t0 = -1, t1 = -1;
    EXPECT_EQ(ClipSegmentToBox(c.X, c.Y, c.DX, c.DY, 0, 0, 10, 10, t0, t1), c.Want) << c.What;
    // After a false result the two parameters carry no promise, so the numbers in those rows are
    // not compared.
    if (!c.Want) continue;
    EXPECT_DOUBLE_EQ(t0, c.T0) << c.What;
    EXPECT_DOUBLE_EQ(t1, c.T1) << c.What;
  }
}

TEST(IEGeometry, DistancesAndAngles) {
  // The foot of the perpendicular lies on the segment in the first case and before its start in
  // the second, where the distance to the end point counts. A segment of no length is treated as a
  // point: 3,4 gives 5.
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(0, 10, 0, 0, 100, 0), 10);
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(-10, 0, 0, 0, 100, 0), 10);
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(3, 4, 0, 0, 0, 0), 5);
  // 1000000 is the answer for "no usable distance". The point lies on this segment and still gets
  // it, because the segment is too long; inputs that are not finite get it as well.
  EXPECT_EQ(PointToSegmentDistance(0, 0, 0, 0, 45001, 0), 1000000);
  EXPECT_EQ(PointToSegmentDistance(NAN, 0, 0, 0, 1, 0), 1000000);
  EXPECT_EQ(PointToSegmentDistance(0, 0, 0, 0, INFINITY, 0), 1000000);
  // The line runs on beyond its end points, so only the height of 5 counts, although the nearest
  // end point is farther away.
  EXPECT_DOUBLE_EQ(PointToLineDistance(-10, 5, 0, 0, 100, 0), 5);
  EXPECT_EQ(PointToPolylineDistance(0, 0, nullptr, 0, false, 1, 1, 1, 0, 0), 1000000);
  // A negative pen width finds nothing, shown by the largest 32-bit integer rather than by the
  // 1000000 of the segment routines.
  EXPECT_EQ(DistanceToEllipse(0, 0, 0, 0, 10, 10, -1, false), 2147483647);
  EXPECT_EQ(DistanceToRectangle(0, 0, 0, 0, 10, 10, -1, false), 2147483647);
  EXPECT_EQ(DistanceToRectangle(5, 5, 0, 0, 10, 10, 1, true), 0);
  EXPECT_DOUBLE_EQ(DistanceToRectangle(5, 4, 0, 0, 10, 10, 1, false), 4);
  // A wide pen is measured as nested outlines. With width 5 the innermost one has its top edge at
  // y = 2, which is 2 away from y = 4; with width 1 the only edge lies at 0 and the distance is 4.
  EXPECT_DOUBLE_EQ(DistanceToRectangle(5, 4, 0, 0, 10, 10, 5, false), 2);   // rings -2 .. 2
  EXPECT_DOUBLE_EQ(DistanceToRectangle(-3, 5, 0, 0, 10, 10, 4, false), 1);  // ring 2 lies at -2
  // A point on the outline of a circle of radius 50 lies within a segment's sag of it.
  EXPECT_LT(DistanceToEllipse(150, 100, 50, 50, 150, 150, 1, false), 1e-9);
  EXPECT_LT(DistanceToEllipse(100, 50, 50, 50, 150, 150, 1, false), 1.0);
  EXPECT_LT(DistanceToEllipse(100, 100, 50, 50, 150, 150, 1, true), 1e-9);
  EXPECT_NEAR(DistanceToEllipse(160, 100, 50, 50, 150, 150, 9, false), 6, 1e-9);  // outer ring at 154

  // Both ends of the range give 0, also -1, whose real arc cosine is Pi. Callers cannot tell a
  // reversal from the same direction by this value.
  EXPECT_EQ(ArcCosOrZero(-1), 0);
  EXPECT_EQ(ArcCosOrZero(1), 0);
  EXPECT_DOUBLE_EQ(ArcCosOrZero(0), Pi / 2);
  EXPECT_DOUBLE_EQ(AngleBetweenSegments({0, 0}, {10, 0}, {10, 10}), Pi / 2);
  EXPECT_EQ(AngleBetweenSegments({0, 0}, {0, 0}, {10, 10}), 0);
  EXPECT_EQ(AngleBetweenSegments({0, 0}, {10, 0}, {0, 0}), 0);  // straight back: cos -1 gives 0
  // Angles grow counter-clockwise as seen on a screen whose y points down, so 0,-1 is Pi / 2. A
  // vector of no length gives 0.
  struct {
    double dx, dy, want;
  } dirs[] = {{1, 0, 0}, {0, -1, Pi / 2}, {-1, 0, Pi}, {0, 1, 3 * Pi / 2}, {0, 0, 0},
              {1, -1, Pi / 4}, {-1, -1, 3 * Pi / 4}, {-1, 1, 5 * Pi / 4}, {1, 1, 7 * Pi / 4}};
  for (const auto& d : dirs) EXPECT_NEAR(VectorAngle(5, 5, 5 + d.dx, 5 + d.dy), d.want, 1e-12) << d.dx << "," << d.dy;
  // The sign of p2.x * p3.y - p2.y * p3.x decides: 10 * 10 - 0 = 100 gives 1. On one line the
  // position decides: behind the start gives -1, beyond p2 gives 1, and between the two 0. In the
  // last row the x values are farther apart than 32 bits can hold.
  struct {
    TIEPoint p2, p3;
    int32_t want;
  } turns[] = {{{10, 0}, {10, 10}, 1}, {{10, 0}, {10, -10}, -1}, {{10, 0}, {-5, 0}, -1},
               {{10, 0}, {20, 0}, 1},  {{20, 0}, {10, 0}, 0},     {{0, 0}, {0, 0}, 0},
               {{INT32_MAX, 0}, {INT32_MIN, 1}, 1}};
  for (const auto& t : turns) EXPECT_EQ(TurnDirection({0, 0}, t.p2, t.p3), t.want) << t.p2.x << "," << t.p3.x;
  // Unlike AngleBetweenSegments this tells the two sides apart: the same right angle turned the
  // other way is 3 * Pi / 2.
  EXPECT_NEAR(VertexAngle({0, 0}, {10, 0}, {10, 10}), Pi / 2, 1e-12);
  EXPECT_NEAR(VertexAngle({0, 0}, {10, 0}, {10, -10}), 3 * Pi / 2, 1e-12);
  // Whole turns are removed and the sign stays: -450 becomes -90, not 270.
  struct {
    double x, want;
  } red[] = {{370, 10}, {360, 0}, {0, 0}, {-90, -90}, {-450, -90}, {720.5, 0.5}};
  for (const auto& r : red) EXPECT_DOUBLE_EQ(ReduceAngleDegrees(r.x), r.want) << r.x;
}

TEST(IEGeometry, PolylinePenWidthMatchesEveryShift) {
  // The search over shifted segments finds what trying every shift finds.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> c(-60, 60);
  for (int n = 0; n < 300; ++n) {
    const TIEPoint pts[2] = {{c(rng), c(rng)}, {c(rng), c(rng)}};
    // Pen widths from 2 to 20, both odd and even.
    const int32_t x = c(rng), y = c(rng), w = 2 + n % 19;
    double brute = PointToSegmentDistance(x, y, pts[0].x, pts[0].y, pts[1].x, pts[1].y);
    // The pen is modelled as the segment shifted along x or along y, never both at once. The
    // division truncates toward zero, so width 5 tries the shifts -2..2.
    for (int k = -w / 2; k <= w / 2; ++k) {
      brute = std::min(brute, PointToSegmentDistance(x, y, pts[0].x + k, pts[0].y, pts[1].x + k, pts[1].y));
      brute = std::min(brute, PointToSegmentDistance(x, y, pts[0].x, pts[0].y + k, pts[1].x, pts[1].y + k));
    }
    EXPECT_NEAR(PointToPolylineDistance(x, y, pts, 2, false, w, 1, 1, 0, 0), brute, 1e-9) << n;
  }
}

TEST(IEGeometry, HugeInputsStayBoundedAndSound) {
  // Pen widths and radii of a billion pixels: the answers come back quickly and make sense.
  const int32_t big = 1000000000;
  // The point lies on the right end of the outline, so the distance has to be near 0 even with a
  // pen this wide.
  EXPECT_LT(DistanceToEllipse(big, 0, -big, -big, big, big, big, false), 2);
  EXPECT_GE(DistanceToEllipse(0, 0, -big, -big, big, big, 1, true), 0);
  EXPECT_LT(DistanceToRectangle(big, 3, -big, -big, big, big, big, false), 1);
  // From the centre the edge is big away, and half the pen width reaches inward, which leaves big
  // / 2.
  EXPECT_NEAR(DistanceToRectangle(0, 0, -big, -big, big, big, big, false), big / 2, 1);
  const TIEPoint seg[2] = {{0, 0}, {100, 0}};
  // Half of this pen covers far more than the 1000 pixels between the point and the segment.
  EXPECT_NEAR(PointToPolylineDistance(50, 1000, seg, 2, false, big, 1, 1, 0, 0), 0, 1e-9);
  TIEPoint pts[3] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {0, 0}};
  // The rotated points are not compared: the calls only have to cope with coordinates at both ends
  // of the range and with an angle that is not a number.
  RotatePoints(pts, 3, 90, INT32_MAX, INT32_MIN);
  RotatePoints(pts, 3, NAN, 0, 0);
  // A count of 0 means no polygon, whatever the pointer refers to.
  EXPECT_FALSE(PointInPolygon(0, 0, pts, 0));
  const TIEPoint wide[4] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  EXPECT_TRUE(PointInPolygon(0, 0, wide, 4));
  EXPECT_TRUE(PointInPolygon(INT32_MAX - 1, INT32_MIN + 1, wide, 4));
  ComputeBezierPoints({0, 0}, {1, 1}, {2, 2}, {3, 3}, pts, 0);  // no points, no write
  TIERect out;
  // An extreme aspect ratio must still give edges in the right order; the exact size is not
  // checked.
  CoverRectWithAspect(TIERect{-5, -5, INT32_MAX, INT32_MAX}, 1, INT32_MAX, INT32_MAX, INT32_MAX, out);
  EXPECT_LE(out.Left, out.Right);
  // Zooms and scales that are not numbers find nothing instead of something random.
  EXPECT_EQ(PointToPolylineDistance(0, 0, seg, 2, false, 1, NAN, 1, 0, 0), 1000000);
  EXPECT_FALSE(PointInScaledPolygon(0, 0, wide, 4, NAN, 1, 0, 0, 0, 0));
  EXPECT_EQ(VectorAngle(NAN, 0, 1, 1), 0);
}

TEST(IEGeometry, RotateBezierAndCover) {
  TIEPoint p[2] = {{10, 0}, {0, 10}};
  RotatePoints(p, 2, 90, 0, 0);  // counter-clockwise on screen: right goes up
  EXPECT_EQ(p[0], (TIEPoint{0, -10}));
  EXPECT_EQ(p[1], (TIEPoint{10, 0}));
  TIEPoint q[1] = {{3, 0}};
  // 3 * cos 45 is about 2.12 for both coordinates. Truncation gives 2 and -2, where rounding down
  // would make y -3.
  RotatePoints(q, 1, 45, 0, 0);  // 2.12.. truncated toward zero
  EXPECT_EQ(q[0], (TIEPoint{2, -2}));
  TIEPoint b[2];
  // The start point is not written: two points stand for t = 0.5 and t = 1. At 0.5 the weights are
  // 1, 3, 3, 1 over 8, so x = (300 + 100) / 8 = 50 and y = (300 + 300) / 8 = 75.
  ComputeBezierPoints({0, 0}, {0, 100}, {100, 100}, {100, 0}, b, 2);
  EXPECT_EQ(b[0], (TIEPoint{50, 75}));
  EXPECT_EQ(b[1], (TIEPoint{100, 0}));
  const TIEPoint tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  // Scaled by 2 and moved by 10 the triangle has the corners 10,10, 30,10 and 10,30, so 15,12 is
  // inside and 5,5 is left of it.
  EXPECT_TRUE(PointInScaledPolygon(15, 12, tri, 3, 2, 2, 10, 10, 0, 0));
  EXPECT_FALSE(PointInScaledPolygon(5, 5, tri, 3, 2, 2, 10, 10, 0, 0));
  TIERect out;
  // The negative left edge is cut to 0. A 1:1 shape has to cover the width of 110, so the height
  // grows from 50 to 110 about its centre 25, from -30 to 80.
  CoverRectWithAspect(TIERect{-10, 0, 100, 50}, 1, 1, 1000, 1000, out);  // area 0,0 110x50
  EXPECT_EQ(out, (TIERect{0, -30, 110, 80}));
  // The limit of 60 applies to the width, not to the right edge: the area runs from 10 to 70 with
  // its centre at 40, and a width of 100 about it gives -10..90.
  CoverRectWithAspect(TIERect{10, 10, 110, 60}, 2, 1, 60, 1000, out);  // area 60x50 -> 100x50
  EXPECT_EQ(out, (TIERect{-10, 10, 90, 60}));
}

TEST(IEGeometry, OptionDefaultsAndGuids) {
  const TGUID a = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  TGUID b = a;
  EXPECT_TRUE(EqualGUIDs(a, b));
  // A single bit in the last byte must be enough to make the two differ.
  b.D4[7] ^= 1;
  EXPECT_FALSE(EqualGUIDs(a, b));
  TIEScrollBarParams s;
  EXPECT_EQ(s.LineStep, -1);
  EXPECT_EQ(s.PageStep, -1);
  EXPECT_TRUE(s.Tracking);
  TIEMouseWheelParams m(iemwZoom);
  EXPECT_EQ(m.Action, iemwZoom);
  EXPECT_FALSE(m.InvertDirection);
  EXPECT_EQ(m.Variation, iemwPercentage);
  EXPECT_EQ(m.Value, 8);
  EXPECT_EQ(m.ZoomPosition, iemwCenter);
}

TEST(IEGeometry, RandomCasesMatchShapelyNumpyAndModels) {
  testsupport::TempDir dir;
  // Each line holds the routine's name, its inputs, a bar and the result. The script works the
  // result out again from the inputs, so a change to the fields here needs the same change there.
  const std::string file = dir.File("cases.txt");
  std::ofstream out(file);
  std::mt19937 rng(63);
  // Both limits are included. All cases draw from one generator, so adding or removing a draw
  // changes every case after it.
  auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 400; ++n) {
    const int iw = u(0, 3000), ih = u(0, 3000), bw = u(0, 1000), bh = u(0, 1000), bl = u(-50, 50), bt = u(-50, 50);
    const bool e = u(0, 1), s = u(0, 1), ch = u(0, 1), cv = u(0, 1), f = u(0, 1);
    // About a quarter of the cases draw a crop; the others test plain fitting.
    const int crop = u(0, 3) == 0 ? u(0, 100) : 0;
    TIERect r;
    CalcFitRect(iw, ih, bw, bh, bl, bt, e, s, ch, cv, crop, f, r);
    out << "fit " << iw << ' ' << ih << ' ' << bw << ' ' << bh << ' ' << bl << ' ' << bt << ' ' << e << ' ' << s << ' '
        << ch << ' ' << cv << ' ' << crop << ' ' << f << " | " << r.Left << ' ' << r.Top << ' ' << r.Right << ' '
        << r.Bottom << '\n';
  }
  for (int n = 0; n < 400; ++n) {
    const bool in = u(0, 1);
    // Quarter zooms exercise the truncation, and a snap of 0 means none. Quarters and halves of
    // this size print exactly with the stream's default six digits.
    const double zoom = u(1, 2000) / (u(0, 1) ? 1.0 : 4.0), snap = u(0, 2) ? u(1, 1000) / 2.0 : 0;
    out << "zoom " << in << ' ' << snap << ' ' << zoom << " | " << NextZoomStep(in, snap, zoom) << '\n';
  }
  for (int n = 0; n < 300; ++n) {
    // Star-shaped, hence simple, polygons around a centre.
    const int k = u(3, 12), cx = u(-100, 100), cy = u(-100, 100);
    std::vector<TIEPoint> pts;
    for (int i = 0; i < k; ++i) {
      // Each vertex stays within the first 80 percent of its own slice of the circle, so the
      // angles always increase.
      const double a = 2 * Pi * (i + u(0, 80) / 100.0) / k, rad = u(5, 200);
      pts.push_back({cx + int(rad * std::cos(a)), cy + int(rad * std::sin(a))});
    }
    for (int m = 0; m < 5; ++m) {
      // The polygons reach at most 300 from the origin on either axis, so this range yields points
      // well outside as well as inside.
      const int x = u(-320, 320), y = u(-320, 320);
      out << "poly " << x << ' ' << y;
      for (auto p : pts) out << ' ' << p.x << ' ' << p.y;
      out << " | " << PointInPolygon(x, y, pts.data(), k) << '\n';
    }
  }
  // 17 digits carry a double through text unchanged, which the distances below need.
  out.precision(17);
  for (int n = 0; n < 300; ++n) {
    const int x = u(-500, 500), y = u(-500, 500), x1 = u(-500, 500), y1 = u(-500, 500);
    // Every tenth segment shrinks to a point. The others are at most about 1414 long, far below
    // the length that gives the 1000000 answer.
    const int x2 = n % 10 == 0 ? x1 : u(-500, 500), y2 = n % 10 == 0 ? y1 : u(-500, 500);
    out << "seg " << x << ' ' << y << ' ' << x1 << ' ' << y1 << ' ' << x2 << ' ' << y2 << " | "
        << PointToSegmentDistance(x, y, x1, y1, x2, y2) << '\n';
  }
  for (int n = 0; n < 200; ++n) {
    const int k = u(2, 8);
    // Only three or more points can be closed.
    const bool closed = k > 2 && u(0, 1);
    const double zx = u(1, 16) / 4.0, zy = u(1, 16) / 4.0, ox = u(-30, 30), oy = u(-30, 30);
    const int px = u(-300, 300), py = u(-300, 300);
    std::vector<TIEPoint> pts;
    for (int i = 0; i < k; ++i) pts.push_back({u(-100, 100), u(-100, 100)});
    out << "polyline " << closed << ' ' << zx << ' ' << zy << ' ' << ox << ' ' << oy << ' ' << px << ' ' << py;
    for (auto p : pts) out << ' ' << p.x << ' ' << p.y;
    // The pen width is fixed at 1 and is not among the written inputs.
    out << " | " << PointToPolylineDistance(px, py, pts.data(), k, closed, 1, zx, zy, ox, oy) << '\n';
  }
  for (int n = 0; n < 100; ++n) {
    const int count = u(1, 40);
    const TIEPoint c[4] = {{u(-999, 999), u(-999, 999)}, {u(-999, 999), u(-999, 999)}, {u(-999, 999), u(-999, 999)},
                           {u(-999, 999), u(-999, 999)}};
    std::vector<TIEPoint> pts(static_cast<size_t>(count));
    ComputeBezierPoints(c[0], c[1], c[2], c[3], pts.data(), count);
    out << "bezier " << count;
    for (auto p : c) out << ' ' << p.x << ' ' << p.y;
    out << " |";
    for (auto p : pts) out << ' ' << p.x << ' ' << p.y;
    out << '\n';
  }
  // The file must be flushed and closed before the script reads it, or the last lines could be
  // missing.
  out.close();
  int status = 0;
  // Error output is merged into the text, so a failing case appears in the test's message.
  const std::string msg = imagingtest::RunCommand(
      testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/geometry_oracle.py " + file + " 2>&1",
      status);
  EXPECT_EQ(status, 0) << msg;
}

}  // namespace ie_geometry_test
