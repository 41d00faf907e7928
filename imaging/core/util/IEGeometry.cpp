/*
 * Computes fitted rectangles and sizes, hit tests, distances, angles and zoom steps from plain
 * coordinates, keeping no state between calls. Coordinate differences are taken in 64 bits or in
 * double, and results that must be 32-bit again pass through saturating helpers. The distance
 * routines build on one another: polylines, ellipses and rectangles come down to segment
 * distances, and a wide pen becomes a search for the shifted segment or ring nearest the point.
 * The fitting routines share CalcFitRect, which picks the limiting side, scales by it and then
 * places the result.
 */
#include "imaging/core/util/IEGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace {

// Halves go to the even neighbour (2.5 gives 2, 3.5 gives 4). NaN and values beyond the range are
// dealt with before the cast, because converting them to int32_t is undefined behaviour.
int32_t RoundSize(double v) {
  v = std::nearbyint(v);
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The cast drops the fraction toward zero, so a centring offset of -2.5 becomes -2. The operands
// come from 32-bit integers, so NaN cannot arrive here.
int32_t TruncOffset(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t AddSat(int32_t a, int32_t b) {
  int64_t v = int64_t(a) + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

}  // namespace

void CalcFitRect(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, int32_t BoxLeft,
                 int32_t BoxTop, bool CanEnlarge, bool CanShrink, bool CenterHorz, bool CenterVert, int32_t CropPercent,
                 bool Fill, TIERect& R) {
  if (ImageWidth == 0 || ImageHeight == 0 || BoxWidth == 0 || BoxHeight == 0) {
    R = TIERect{BoxLeft, BoxTop, 0, 0};
    return;
  }
  const double iw = ImageWidth, ih = ImageHeight, bw = BoxWidth, bh = BoxHeight;
  // The side with the larger image-to-box ratio fills the box first. A 400 x 200 image in a 100 x
  // 100 box compares 4 with 2, so the width sets the scale 0.25 and the result is 100 x 50. With
  // Fill the height sets 0.5 and the result is 200 x 100.
  bool byWidth = iw / bw > ih / bh;
  if (Fill) byWidth = !byWidth;
  // Scale factor along one side (a = that side of image and box, b = the other side).
  auto factor = [&](double ia, double ba, double ib, double bb) {
    if (CropPercent <= 0) return ba / ia;
    // A CropPercent of 100 would divide by zero, so a scale of 1000 takes its place. For 20
    // percent, an image side of 200 and a box side of 100 give 100 / 160 = 0.625, thus a side of
    // 125 with 25, a fifth, outside.
    double s = CropPercent == 100 ? 1000 : ba / ((100 - CropPercent) * ia / 100);
    // The crop gives way when the other side would outgrow the box: that side is then made to fill
    // it exactly.
    if (RoundSize(ib * s) > bb) s = bb / ib;
    return s;
  };
  // Only the limiting side decides between shrinking and enlarging. When the matching flag is off,
  // the image keeps its own size and is merely placed.
  const bool larger = byWidth ? ImageWidth > BoxWidth : ImageHeight > BoxHeight;
  int32_t w = ImageWidth, h = ImageHeight;
  if ((larger && CanShrink) || (!larger && CanEnlarge)) {
    const double s = byWidth ? factor(iw, bw, ih, bh) : factor(ih, bh, iw, bw);
    w = RoundSize(iw * s);
    h = RoundSize(ih * s);
  }
  R.Left = BoxLeft;
  if (CenterHorz) R.Left = AddSat(R.Left, TruncOffset(bw / 2 - double(w) / 2));
  R.Top = BoxTop;
  if (CenterVert) R.Top = AddSat(R.Top, TruncOffset(bh / 2 - double(h) / 2));
  // Right and Bottom are exclusive here, unlike in the inclusive hit tests further down: Right -
  // Left is the width.
  R.Right = AddSat(R.Left, w);
  R.Bottom = AddSat(R.Top, h);
}

void CalcFitSize(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, bool CanEnlarge, bool Fill,
                 TIEPoint& Size) {
  TIERect r;
  CalcFitRect(ImageWidth, ImageHeight, BoxWidth, BoxHeight, 0, 0, CanEnlarge, true, false, false, 0, Fill, r);
  Size = TIEPoint{int32_t(int64_t(r.Right) - r.Left), int32_t(int64_t(r.Bottom) - r.Top)};
}

void ScaleSizeToFit(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& NewWidth,
                    int32_t& NewHeight) {
  if (Width <= 0 || Height <= 0) return;
  const double scale = std::min(double(MaxHeight) / double(Height), double(MaxWidth) / double(Width));
  auto side = [&](int32_t v) {
    const double s = std::trunc(double(v) * scale);
    // Thin images keep at least one pixel: 1000 x 1 into 10 x 10 scales by 0.01, and the height of
    // 0.01 becomes 1.
    return s < 1 ? 1 : s > 2147483647.0 ? INT32_MAX : int32_t(s);
  };
  NewWidth = side(Width);
  NewHeight = side(Height);
}

// ---- Points, rectangles and hit tests -------------------------------------------------

namespace {

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// A finite double limited to the 32-bit range; Fallback for NaN.
int32_t Clamp32(double v, int32_t Fallback) {
  if (!(v == v)) return Fallback;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The ends may come in either order and both belong to the span.
bool InSpan(int64_t v, int64_t a, int64_t b) { return std::min(a, b) <= v && v <= std::max(a, b); }

// Two different results for "nothing near": the segment and polyline distances use FarAway, the
// ellipse and rectangle distances use NoRing.
constexpr double FarAway = 1000000.0;
constexpr double NoRing = 2147483647.0;

}  // namespace

TIERect MakeIERect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) { return TIERect{Left, Top, Right, Bottom}; }

// To collect the bounds of several points, start with all four sides on the first point; starting
// from zeros would pull the origin in as well.
TIERect ExtendRectToPoint(TIERect& R, int32_t x, int32_t y) {
  R.Left = std::min(R.Left, x);
  R.Right = std::max(R.Right, x);
  R.Top = std::min(R.Top, y);
  R.Bottom = std::max(R.Bottom, y);
  return R;
}

// The corners must be in order: with x1 > x2 or y1 > y2 no point is inside. IsPointInUnorderedBox
// accepts either order.
bool IsPointInBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

bool IsPointInRect(int32_t x, int32_t y, const TIERect& R) { return IsPointInBox(x, y, R.Left, R.Top, R.Right, R.Bottom); }

bool IsPointInUnorderedBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return InSpan(x, x1, x2) && InSpan(y, y1, y2);
}

bool BoxIntersectsRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rx1, int32_t ry1, int32_t rx2,
                       int32_t ry2) {
  // Two spans overlap when the later start is not past the earlier end. Touching counts: 0..10 and
  // 10..20 share 10.
  return std::max(std::min(x1, x2), std::min(rx1, rx2)) <= std::min(std::max(x1, x2), std::max(rx1, rx2)) &&
         std::max(std::min(y1, y2), std::min(ry1, ry2)) <= std::min(std::max(y1, y2), std::max(ry1, ry2));
}

int32_t ClassifyRectInRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                           int32_t by2) {
  // Counts how many of B's two x and two y coordinates lie within A's spans. With A at 0..10 both
  // ways, B at x 5..15, y 2..8 counts 1 and 2 and gives 1. A bar at x -5..15, y 2..8 counts 0 and
  // 2 and gives 0, although it passes through A.
  const int nx = int(InSpan(bx1, ax1, ax2)) + int(InSpan(bx2, ax1, ax2));
  const int ny = int(InSpan(by1, ay1, ay2)) + int(InSpan(by2, ay1, ay2));
  if ((nx == 1 && ny >= 1) || (nx >= 1 && ny == 1)) return 1;
  if (nx == 2 && ny == 2) return 2;
  return 0;
}

bool EqualGUIDs(const TGUID& A, const TGUID& B) { return A.ToBytes() == B.ToBytes(); }

void SnapTo45Degrees(int32_t X0, int32_t Y0, int32_t& X, int32_t& Y) {
  const int64_t dx = int64_t(X) - X0, dy = int64_t(Y) - Y0;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // Dragging from (0, 0): (50, 10) becomes (50, 0), (30, 20) becomes (30, 30), and (-30, -20)
  // becomes (-20, -20). Equal differences are a diagonal already and match no branch.
  if (ay - ax > 30) {
    X = X0;
  } else if (ax - ay > 30) {
    Y = Y0;
  } else if (dx < 0 && dy < 0) {
    // Up and to the left the longer side gives way.
    if (ax > ay) X = Clamp32(int64_t(X0) - ay);
    else Y = Clamp32(int64_t(Y0) - ax);
  } else if (ax > ay) {
    // A difference of 0 counts as positive, so (20, 0) from the origin becomes (20, 20).
    Y = Clamp32(int64_t(Y0) + (dy < 0 ? -ax : ax));
  } else if (ay > ax) {
    X = Clamp32(int64_t(X0) + (dx < 0 ? -ay : ay));
  }
}

void RotatePoints(TIEPoint* Points, int32_t Count, double Angle, int32_t cx, int32_t cy) {
  if (!Points || Count <= 0 || !std::isfinite(Angle)) return;
  // The angle is negated because y runs down: 90 degrees takes (10, 0) around the origin to (0,
  // -10), which is up on the screen.
  const double a = -Angle * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  for (int32_t i = 0; i < Count; ++i) {
    // Both differences are taken before x is overwritten, since the new y depends on the old x
    // too.
    const double dx = double(Points[i].x) - cx, dy = double(Points[i].y) - cy;
    Points[i].x = Clamp32(std::trunc(cx + dx * c - dy * s), Points[i].x);
    Points[i].y = Clamp32(std::trunc(cy + dx * s + dy * c), Points[i].y);
  }
}

bool PointInPolygon(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count) {
  if (!Points || Count < 3) return false;
  bool inside = false;
  for (int32_t i = 0, j = Count - 1; i < Count; j = i++) {
    const int64_t xi = Points[i].x, yi = Points[i].y, xj = Points[j].x, yj = Points[j].y;
    // Treating one end as open counts a vertex lying on the scan line once for the two edges of an
    // outline passing through it. Horizontal edges never pass, so yj - yi is not zero below.
    if ((yi > y) != (yj > y)) {
      // x < xi + (xj - xi) * (y - yi) / (yj - yi), without division (products need 65 bits).
      const __int128 lhs = __int128(x - xi) * (yj - yi), rhs = __int128(xj - xi) * (y - yi);
      // Multiplying the inequality by yj - yi turns it round when that difference is negative,
      // hence the two comparisons.
      if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
    }
  }
  return inside;
}

bool PointInScaledPolygon(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count, double ScaleX, double ScaleY,
                          int32_t OffsetX, int32_t OffsetY, int32_t OriginX, int32_t OriginY) {
  if (!Points || Count < 3) return false;
  auto mx = [&](int32_t i) { return (double(Points[i].x) - OriginX) * ScaleX + OffsetX; };
  auto my = [&](int32_t i) { return (double(Points[i].y) - OriginY) * ScaleY + OffsetY; };
  bool inside = false;
  for (int32_t i = 0, j = Count - 1; i < Count; j = i++) {
    const double xi = mx(i), yi = my(i), xj = mx(j), yj = my(j);
    // The first condition rules out yi == yj, and being tested first it also keeps the division
    // from running with a zero divisor.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

void ComputeBezierPoints(TIEPoint P0, TIEPoint P1, TIEPoint P2, TIEPoint P3, TIEPoint* Points, int32_t Count) {
  if (!Points || Count <= 0) return;
  for (int32_t i = 1; i <= Count; ++i) {
    // t starts at 1/Count, so P0 itself is not written and a caller drawing the curve must supply
    // it. At i == Count u is 0, which makes the last point exactly P3.
    const double t = double(i) / Count, u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
    Points[i - 1].x = Clamp32(std::nearbyint(b0 * P0.x + b1 * P1.x + b2 * P2.x + b3 * P3.x), 0);
    Points[i - 1].y = Clamp32(std::nearbyint(b0 * P0.y + b1 * P1.y + b2 * P2.y + b3 * P3.y), 0);
  }
}

// ---- Distances and angles -------------------------------------------------------------

double PointDistance(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }

double PointToLineDistance(double x, double y, double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
  if (len == 0) return PointDistance(x, y, x1, y1);
  // The cross product is twice the area of the triangle formed with the point; divided by the base
  // length it leaves the height.
  return std::fabs(dx * (y1 - y) - dy * (x1 - x)) / len;
}

bool ClipSegmentToBox(double X, double Y, double DX, double DY, double Left, double Top, double Right,
                      double Bottom, double& T0, double& T1) {
  T0 = 0;
  T1 = 1;
  bool inside = true;
  // P: how T moves the point across the edge (inwards when negative); Q: how far inside it
  // starts.
  auto edge = [&](double P, double Q) {
    if (P == 0) {
      if (Q < 0) inside = false;
      return;
    }
    const double r = Q / P;
    // Entering edges raise T0 and leaving edges lower T1. With X = -5, DX = 20 and a box of 0..10,
    // the left edge gives -5 / -20 = 0.25 and the right edge 15 / 20 = 0.75.
    if (P < 0) T0 = std::max(T0, r);
    else T1 = std::min(T1, r);
  };
  edge(-DX, X - Left);
  edge(DX, Right - X);
  edge(-DY, Y - Top);
  edge(DY, Bottom - Y);
  return inside;
}

double PointToSegmentDistance(double x, double y, double x1, double y1, double x2, double y2) {
  // The comparison is negated so that NaN, which fails every ordering, also ends up as FarAway.
  for (double d : {x2 - x1, y2 - y1, x - x1, y - y1, x - x2, y - y2})
    if (!(std::fabs(d) <= 45000)) return FarAway;
  const double dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
  double r;
  if (len2 == 0) {
    r = PointDistance(x, y, x1, y1);
  } else {
    // t is where the perpendicular from the point meets the line, 0 at the first end and 1 at the
    // second. For the segment (0, 0)-(10, 0), the point (3, 4) has t 0.3 and distance 4; (13, 4)
    // has t 1.3 and is measured to the end, giving 5.
    const double t = ((x - x1) * dx + (y - y1) * dy) / len2;
    if (t <= 0) r = PointDistance(x, y, x1, y1);
    else if (t >= 1) r = PointDistance(x, y, x2, y2);
    else r = PointToLineDistance(x, y, x1, y1, x2, y2);
  }
  return std::isfinite(r) ? r : FarAway;
}

namespace {

// The plain distance to a segment, without the 45000-pixel limit: searches over shifted
// segments and rings need a measure that keeps falling toward the nearest one.
double RawSegmentDistance(double x, double y, double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
  // A segment of zero length takes u = 0, which avoids dividing by len2 and measures to its single
  // point.
  const double u = len2 == 0 ? 0 : std::clamp(((x - x1) * dx + (y - y1) * dy) / len2, 0.0, 1.0);
  const double r = std::hypot(x - (x1 + u * dx), y - (y1 + u * dy));
  return std::isfinite(r) ? r : FarAway;
}

// The smallest distance from (x, y) to the segment moved by k pixels along one axis, k in
// -h .. h. The distance is convex in k (distance to a convex set along a line), so an
// integer ternary search finds it in logarithmic steps whatever the pen width.
double MinOverShift(double x, double y, double x1, double y1, double x2, double y2, int64_t h, bool alongX) {
  auto f = [&](int64_t k) {
    const double ox = alongX ? double(k) : 0, oy = alongX ? 0 : double(k);
    return RawSegmentDistance(x, y, x1 + ox, y1 + oy, x2 + ox, y2 + oy);
  };
  int64_t lo = -h, hi = h;
  // The loop must end at a span of 2: there a third is 0 in integer division, m1 and m2 would
  // equal lo and hi, and the span might never shrink. The remaining values are tried one by one.
  while (hi - lo > 2) {
    const int64_t m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (f(m1) <= f(m2)) hi = m2;
    else lo = m1;
  }
  double best = f(lo);
  for (int64_t k = lo + 1; k <= hi; ++k) best = std::min(best, f(k));
  return best;
}

}  // namespace

double PointToPolylineDistance(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count, bool Closed,
                               int32_t PenWidth, double ZoomX, double ZoomY, double OffsetX, double OffsetY,
                               double OriginX, double OriginY) {
  if (!Points || Count <= 0) return FarAway;
  // Vertices are rounded to whole view pixels before measuring: x 3 with zoom 1.5, offset 10 and
  // origin 0 maps to 14.5 and is taken as 14.
  auto vx = [&](int32_t i) { return std::nearbyint((Points[i].x - OriginX) * ZoomX + OffsetX); };
  auto vy = [&](int32_t i) { return std::nearbyint((Points[i].y - OriginY) * ZoomY + OffsetY); };
  // A pen of 5 gives shifts of -2..2, and so does a pen of 4; widths of 1 or less add no shifts.
  const int64_t h = PenWidth > 1 ? PenWidth / 2 : 0;
  double best = FarAway;
  auto segment = [&](int32_t a, int32_t b) {
    const double x1 = vx(a), y1 = vy(a), x2 = vx(b), y2 = vy(b);
    best = std::min(best, PointToSegmentDistance(x, y, x1, y1, x2, y2));
    if (h > 0) {
      best = std::min(best, MinOverShift(x, y, x1, y1, x2, y2, h, true));
      best = std::min(best, MinOverShift(x, y, x1, y1, x2, y2, h, false));
    }
  };
  // A lone point is measured as a segment of zero length, because the loop below would not run for
  // it.
  if (Count == 1) segment(0, 0);
  for (int32_t i = 0; i + 1 < Count; ++i) segment(i, i + 1);
  // With two points the closing segment would only retrace the first one.
  if (Closed && Count > 2) segment(Count - 1, 0);
  return best;
}

namespace {

// Distance from (x, y) to one ring of the ellipse centred at (cx, cy) with radii rx, ry.
// Segment counts are capped: beyond 4096 the polygon lies within a millionth of the
// radius of the curve, and the cap keeps huge radii from costing unbounded work.
double EllipseRing(double x, double y, double cx, double cy, double rx, double ry, bool Filled) {
  const double r = std::min(rx, ry);
  // The smaller radius sets the detail: a radius of 100 has a circumference of 628, giving 628
  // spokes when filled or 78 outline edges of roughly 8 pixels.
  const double exact = Filled ? std::trunc(2 * std::numbers::pi * r) : std::trunc(2 * std::numbers::pi * r / 8);
  const int64_t n = exact < 2 ? 2 : exact > 4096 ? 4096 : int64_t(exact);
  double best = NoRing;
  double px = cx + rx, py = cy;
  for (int64_t i = 1; i <= n; ++i) {
    const double a = 2 * std::numbers::pi * double(i) / double(n);
    const double qx = cx + rx * std::cos(a), qy = cy - ry * std::sin(a);
    // The filled shape is a fan of spokes from the centre, so a point inside gets its distance to
    // the nearest spoke, not a flat 0 as in DistanceToRectangle.
    if (Filled) best = std::min(best, RawSegmentDistance(x, y, cx, cy, qx, qy));
    else best = std::min(best, RawSegmentDistance(x, y, px, py, qx, qy));
    px = qx;
    py = qy;
  }
  return best;
}

// The smallest f(i) over i in lo .. hi: every ring when there are few, else a ternary
// search (the distance to concentric rings falls and then rises with i) with a local check.
template <class F>
double MinOverRings(int64_t lo, int64_t hi, F f) {
  if (lo > hi) return NoRing;
  if (hi - lo <= 64) {
    double best = NoRing;
    for (int64_t i = lo; i <= hi; ++i) best = std::min(best, f(i));
    return best;
  }
  int64_t a = lo, b = hi;
  // Stops with at most 9 candidates and tries them all, because an ellipse's segment count changes
  // with its radius and can make f slightly uneven near its minimum.
  while (b - a > 8) {
    const int64_t m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
    if (f(m1) <= f(m2)) b = m2;
    else a = m1;
  }
  double best = NoRing;
  for (int64_t i = a; i <= b; ++i) best = std::min(best, f(i));
  return std::min({best, f(lo), f(hi)});
}

}  // namespace

double DistanceToEllipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W, bool Filled) {
  if (W < 0) return NoRing;
  const double cx = (double(x1) + x2) / 2, cy = (double(y1) + y2) / 2;
  const double rx = std::fabs(double(x2) - x1) / 2, ry = std::fabs(double(y2) - y1) / 2;
  const int64_t h = W / 2;
  // Rings that would have a negative radius do not exist.
  const int64_t lo = std::max<int64_t>(-h, -int64_t(std::floor(std::min(rx, ry))));
  return MinOverRings(lo, h, [&](int64_t i) {
    const double a = rx + double(i), b = ry + double(i);
    return EllipseRing(x, y, cx, cy, a, b, Filled);
  });
}

double DistanceToRectangle(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                           bool Filled) {
  if (W < 0) return NoRing;
  // From outside, a filled box is measured to its outline just like an empty one.
  if (Filled && IsPointInUnorderedBox(x, y, x1, y1, x2, y2)) return 0;
  // The sides are sorted first so that a positive ring number moves them outwards and a negative
  // one inwards, whichever corners were given.
  const double l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  // Sides far apart are measured directly: the 45000-pixel limit of the segment distance
  // does not apply to a rectangle's outline.
  auto side = [&](double sx1, double sy1, double sx2, double sy2) { return RawSegmentDistance(x, y, sx1, sy1, sx2, sy2); };
  const int64_t h = W / 2;
  // Rings shrunk past the box's centre do not exist.
  const int64_t lo = std::max<int64_t>(-h, -int64_t(std::floor(std::min(r - l, b - t) / 2)));
  return MinOverRings(lo, h, [&](int64_t i) {
    const double L = l - double(i), R = r + double(i), T = t - double(i), B = b + double(i);
    return std::min({side(L, T, R, T), side(R, T, R, B), side(L, B, R, B), side(L, T, L, B)});
  });
}

double ArcCosOrZero(double x) {
  if (x == 1 || x == -1) return 0;
  return std::acos(x);
}

double AngleBetweenSegments(TIEPoint P1, TIEPoint P2, TIEPoint P3) {
  const double ax = double(P2.x) - P1.x, ay = double(P2.y) - P1.y;
  const double bx = double(P3.x) - P2.x, by = double(P3.y) - P2.y;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  if (la == 0 || lb == 0) return 0;
  // This is the change of direction, not the inner angle: going straight on gives 0 here, while
  // VertexAngle gives pi for the same points.
  const double c = (ax * bx + ay * by) / (la * lb);
  // Rounding can carry the cosine slightly past 1 or -1, where acos has no value; such results
  // count as 0, as does NaN.
  if (!(c >= -1 && c <= 1)) return 0;
  return ArcCosOrZero(c);
}

double VectorAngle(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  if (!(dx == dx) || !(dy == dy) || (dx == 0 && dy == 0)) return 0;
  // dy is negated because y runs down, so a vector pointing straight up gives pi / 2.
  double a = std::atan2(-dy, dx);
  if (a < 0) a += 2 * std::numbers::pi;
  // A tiny negative angle plus 2 pi can round to 2 pi itself; returning 0 keeps the result below a
  // full turn.
  return a >= 2 * std::numbers::pi ? 0 : a;
}

int32_t TurnDirection(TIEPoint P1, TIEPoint P2, TIEPoint P3) {
  const int64_t ax = int64_t(P2.x) - P1.x, ay = int64_t(P2.y) - P1.y;
  const int64_t bx = int64_t(P3.x) - P1.x, by = int64_t(P3.y) - P1.y;
  // Differences can take 33 bits with the sign, so their products may exceed 64 bits. With y down,
  // a positive value is a clockwise turn: (0, 0), (10, 0), (10, 10) gives 100 and thus 1.
  const __int128 cross = __int128(ax) * by - __int128(ay) * bx;
  if (cross > 0) return 1;
  if (cross < 0) return -1;
  if (__int128(ax) * bx + __int128(ay) * by < 0) return -1;
  return __int128(ax) * ax + __int128(ay) * ay < __int128(bx) * bx + __int128(by) * by ? 1 : 0;
}

double VertexAngle(TIEPoint P1, TIEPoint P2, TIEPoint P3) {
  auto len = [](TIEPoint a, TIEPoint b) {
    const double d = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
    // A length of 1 replaces 0 so that coinciding points do not divide by zero in the cosine
    // formula.
    return d == 0 ? 1.0 : d;
  };
  const double a = len(P1, P2), b = len(P2, P3), c = len(P1, P3);
  const double cosv = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
  const double angle = std::acos(cosv);
  // acos covers 0 to pi only; the turn direction supplies the other half. (0, 0), (10, 0), (10,
  // -10) turns the negative way, so pi / 2 becomes 3 pi / 2.
  return TurnDirection(P1, P2, P3) == -1 ? 2 * std::numbers::pi - angle : angle;
}

double ReduceAngleDegrees(double x) {
  // For -90 the floor is -1, so r is 270 and subtracting 360 restores -90. A negative multiple of
  // 360 gives -360, while a positive one gives 0.
  const double r = x - std::floor(x / 360) * 360;
  return x < 0 ? r - 360 : r;
}

// ---- Fitting and zoom -------------------------------------------------------------------

void CalcFitRectInRect(int32_t ImageWidth, int32_t ImageHeight, const TIERect& Box, bool CanEnlarge, bool CanShrink,
                       bool CenterHorz, bool CenterVert, int32_t CropPercent, bool Fill, TIERect& R) {
  CalcFitRect(ImageWidth, ImageHeight, Clamp32(int64_t(Box.Right) - Box.Left), Clamp32(int64_t(Box.Bottom) - Box.Top),
              Box.Left, Box.Top, CanEnlarge, CanShrink, CenterHorz, CenterVert, CropPercent, Fill, R);
}

void CoverRectWithAspect(const TIERect& R, int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight,
                         TIERect& Out) {
  // Clamping the origin moves the area instead of trimming it: Left -10 and Right 90 give an
  // origin of 0 and still a width of 100.
  const int64_t left = std::max<int64_t>(R.Left, 0), top = std::max<int64_t>(R.Top, 0);
  const int64_t aw = std::max<int64_t>(0, std::min<int64_t>(int64_t(R.Right) - R.Left, MaxWidth));
  const int64_t ah = std::max<int64_t>(0, std::min<int64_t>(int64_t(R.Bottom) - R.Top, MaxHeight));
  int64_t cw = aw, ch = ah;
  if (Width > 0 && Height > 0 && aw > 0 && ah > 0) {
    // The side too short for the aspect grows and the other stays. An area of 100 x 100 with
    // aspect 2:1 becomes 200 x 100 and moves 50 to the left. The maximum sizes were applied before
    // this, so the grown side may exceed them.
    if (double(aw) * Height > double(ah) * Width) ch = int64_t(std::nearbyint(double(aw) * Height / Width));
    else cw = int64_t(std::nearbyint(double(ah) * Width / Height));
  }
  Out.Left = Clamp32(left - (cw - aw) / 2);
  Out.Top = Clamp32(top - (ch - ah) / 2);
  Out.Right = Clamp32(int64_t(Out.Left) + cw);
  Out.Bottom = Clamp32(int64_t(Out.Top) + ch);
}

double NextZoomStep(bool ZoomIn, double SnapZoom, double Zoom) {
  if (!std::isfinite(Zoom)) return 100;
  double result;
  // Below 6 the rounding further down would arrive at 0 percent, hence the fixed 1.
  if (!ZoomIn && Zoom < 6) {
    result = 1;
  } else {
    // Moving by 1 first keeps a zoom already on a step from returning itself: out from 100 uses 99
    // and gives 75, in from 25 uses 26 and gives 50.
    const double v = ZoomIn ? Zoom + 1 : Zoom - 1;
    const double step = v < 26 ? 5 : v >= 300 ? 100 : 25;
    result = std::floor(v / step) * step + (ZoomIn ? step : 0);
  }
  if (SnapZoom > 0 && SnapZoom != Zoom && std::trunc(SnapZoom) != std::trunc(Zoom)) {
    const double a = std::trunc(Zoom), b = std::trunc(result), s = std::trunc(SnapZoom);
    // Whole percents are compared strictly, so a zoom already at the snap value moves on. In from
    // 30 the step would be 50; a SnapZoom of 33.3 lies between and is returned with its fraction.
    if (std::min(a, b) < s && s < std::max(a, b)) return SnapZoom;
  }
  return result;
}
