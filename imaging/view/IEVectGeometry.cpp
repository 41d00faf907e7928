/*
 * Measures, simplifies, straightens and rotates vector objects, and builds new objects from bitmap
 * edges and selection masks. A polyline keeps its points in the coordinates of a base box;
 * PolylineBitmapPoints maps them to the current box, and the length, area and centroid functions
 * work on that mapped list. Functions that reshape a polyline round the mapped points, compute a
 * new list and store it through SetPoints, which makes both boxes equal again. The creating
 * functions fill a copy of the store's template and add it, while both rotation entry points send
 * each object through RotateOne.
 */
#include "imaging/view/IEVectGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"

namespace {

using IEVectMath::Pi;

// Truncates toward zero and saturates at the int32 limits. The first test is negated so that NaN,
// which fails any comparison, ends at INT32_MIN instead of reaching the cast, where it would be
// undefined behaviour.
int32_t GeomSat(double v) {
  if (!(v > double(INT32_MIN))) return INT32_MIN;
  if (v > double(INT32_MAX)) return INT32_MAX;
  return int32_t(v);
}
// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t GeomRoundEven(double v) { return GeomSat(std::nearbyint(v)); }

// Sums the cross products of the edges, starting with the closing edge from the last point to the
// first. a2 is twice the signed area, and its sign cancels in the division, so the winding
// direction does not matter. For the square (0,0), (4,0), (4,4), (0,4), a2 is 32 and cx is 192, so
// x is 192 / 96 = 2.
TIEPoint CentroidOf(const TDPoint* P, size_t n) {
  double a2 = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < n; ++i) {
    const TDPoint& pj = P[i == 0 ? n - 1 : i - 1];
    const TDPoint& pi = P[i];
    const double m = pj.X * pi.Y - pi.X * pj.Y;
    a2 += m, cx += m * (pj.X + pi.X), cy += m * (pi.Y + pj.Y);
  }
  // Also covers an empty list and points on one line, where the division below would have a zero
  // divisor.
  if (a2 == 0) return {0, 0};
  return {GeomSat(std::trunc(cx / (3 * a2))), GeomSat(std::trunc(cy / (3 * a2)))};
}

double SqDist(const TIEPoint& a, const TIEPoint& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
  return dx * dx + dy * dy;
}

// Squared distance from p to the segment a..b (to an end when the projection falls beyond).
double SqSegDist(const TIEPoint& p, const TIEPoint& a, const TIEPoint& b) {
  double x = a.x, y = a.y;
  double dx = double(b.x) - x, dy = double(b.y) - y;
  // A segment of zero length has no direction to project on; the distance is then the one to a.
  if (dx != 0 || dy != 0) {
    const double t = ((p.x - x) * dx + (p.y - y) * dy) / (dx * dx + dy * dy);
    if (t > 1) x = b.x, y = b.y;
    else if (t > 0) x += dx * t, y += dy * t;
  }
  dx = p.x - x, dy = p.y - y;
  return dx * dx + dy * dy;
}

std::vector<TIEPoint> BitmapPointsRounded(const TIEVObject& O) {
  std::vector<TIEPoint> r;
  for (const TDPoint& p : PolylineBitmapPoints(O)) r.push_back({GeomRoundEven(p.X), GeomRoundEven(p.Y)});
  return r;
}

// Points become the object's own, its box and base box their bounds.
void SetPoints(TIEVObject& O, const std::vector<TIEPoint>& P) {
  // P must not be the object's own PolyPoints, since that list is emptied before P is read.
  O.PolyPoints.clear();
  // The bounds start reversed so that the first point replaces them; with an empty P the box stays
  // reversed.
  O.x1 = 1000000, O.y1 = 1000000, O.x2 = -1000000, O.y2 = -1000000;
  for (const TIEPoint& p : P) {
    // Only neighbouring duplicates are dropped, so a closing point equal to the first one
    // survives.
    if (!O.PolyPoints.empty() && O.PolyPoints.back() == p) continue;
    O.PolyPoints.push_back(p);
    O.x1 = std::min(O.x1, p.x), O.x2 = std::max(O.x2, p.x);
    O.y1 = std::min(O.y1, p.y), O.y2 = std::max(O.y2, p.y);
  }
  // With the base box equal to the box, PolylineBitmapPoints scales by 1 and gives these points
  // back unchanged.
  O.PolyBaseX1 = O.x1, O.PolyBaseY1 = O.y1, O.PolyBaseX2 = O.x2, O.PolyBaseY2 = O.y2;
}

}  // namespace

// Measures the open line: the stretch from the last point back to the first is not counted. Each
// axis is scaled before the root, so pixels need not be square.
double PolylineLength(const std::vector<TDPoint>& P, double CoefX, double CoefY) {
  double len = 0;
  for (size_t i = 1; i < P.size(); ++i) {
    const double dx = std::fabs(P[i].X - P[i - 1].X) * CoefX, dy = std::fabs(P[i].Y - P[i - 1].Y) * CoefY;
    len += std::sqrt(dx * dx + dy * dy);
  }
  return len;
}

// Trapezoid sum over the edges, closed by the modulo; a repeated first point at the end adds
// nothing. The sum is twice the signed area, hence the final division by 2.
double PolygonArea(const std::vector<TDPoint>& P, double CoefX, double CoefY) {
  double s = 0;
  for (size_t i = 0; i < P.size(); ++i) {
    const TDPoint& a = P[i];
    const TDPoint& b = P[(i + 1) % P.size()];
    s += (a.X - b.X) * (a.Y + b.Y);
  }
  return std::fabs(s) * CoefX * CoefY / 2;
}

TIEPoint PolygonCentroid(const std::vector<TDPoint>& P) { return CentroidOf(P.data(), P.size()); }

// Both end pixels count, hence the + 1: a box from (0,0) to (2,3) is 3 by 4 pixels, and its
// diagonal is 5 with coefficients of 1.
double BoxDiagLen(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double CoefX, double CoefY) {
  const double dx = std::fabs(double(x2) - x1 + 1) * CoefX, dy = std::fabs(double(y2) - y1 + 1) * CoefY;
  return std::sqrt(dx * dx + dy * dy);
}

// Moves each point from the base box to the current box. With a base of 0..10 and a box of
// 100..120, x = 5 becomes 100 + 5 * 2 = 110. Other kinds of object give an empty list.
std::vector<TDPoint> PolylineBitmapPoints(const TIEVObject& O) {
  std::vector<TDPoint> r;
  if (O.Kind != iekPOLYLINE) return r;
  const double bw = double(O.PolyBaseX2) - O.PolyBaseX1, bh = double(O.PolyBaseY2) - O.PolyBaseY1;
  // A base box without width, as a vertical line has, cannot give a ratio; a scale of 1 then only
  // shifts the points.
  const double sx = bw == 0 ? 1 : (double(O.x2) - O.x1) / bw;
  const double sy = bh == 0 ? 1 : (double(O.y2) - O.y1) / bh;
  r.reserve(O.PolyPoints.size());
  for (const TIEPoint& p : O.PolyPoints)
    r.push_back({O.x1 + (double(p.x) - O.PolyBaseX1) * sx, O.y1 + (double(p.y) - O.PolyBaseY1) * sy});
  return r;
}

double GetPolylineLen(const TIEVObject& O, double CoefX, double CoefY) {
  return PolylineLength(PolylineBitmapPoints(O), CoefX, CoefY);
}
double GetPolylineArea(const TIEVObject& O, double CoefX, double CoefY) {
  return PolygonArea(PolylineBitmapPoints(O), CoefX, CoefY);
}
TIEPoint GetPolylineCentroid(const TIEVObject& O) { return PolygonCentroid(PolylineBitmapPoints(O)); }
double GetObjDiagLen(const TIEVObject& O, double CoefX, double CoefY) {
  return BoxDiagLen(O.x1, O.y1, O.x2, O.y2, CoefX, CoefY);
}

// Uses the outline when it has at least three entries, separators included, and otherwise counts
// the set pixels of a 1-bit mask.
double SelectionArea(const std::vector<TIEPoint>& Poly, TIEMask* Mask, double CoefX, double CoefY) {
  if (Poly.size() >= 3) {
    double s = 0;
    size_t first = 0;
    // The index runs one past the end so that the last polygon, which has no separator after it,
    // is closed too.
    for (size_t i = 0; i <= Poly.size(); ++i) {
      if (i < Poly.size() && Poly[i].x != IEPolygonSeparator) continue;
      // The polygon first..i-1, closed back to its own first point.
      for (size_t k = first; k + 1 < i + 1 && k < i; ++k) {
        const TIEPoint& a = Poly[k];
        const TIEPoint& b = Poly[k + 1 < i ? k + 1 : first];
        // The signed sums of all polygons are added before the absolute value is taken, so a
        // polygon of opposite direction subtracts. A 10 x 10 square with a reversed 4 x 4 one
        // gives 200 - 32 = 168, halved to 84.
        s += (double(a.x) - b.x) * (double(a.y) + b.y);
      }
      first = i + 1;
    }
    return std::fabs(s * CoefX * CoefY / 2);
  }
  if (!Mask || Mask->BitsPerPixel() != 1 || Mask->IsEmpty() || !Mask->HasBits()) return 0;
  int64_t n = 0;
  for (int32_t y = Mask->Y1(); y <= Mask->Y2(); ++y)
    for (int32_t x = Mask->X1(); x <= Mask->X2(); ++x) n += Mask->GetPixel(x, y) != 0;
  return double(n) * CoefX * CoefY;
}

TIEPoint SelectionCentroid(const std::vector<TIEPoint>& Poly, TIEMask* Mask) {
  if (Poly.size() > 2) {
    std::vector<TDPoint> p;
    for (const TIEPoint& q : Poly) {
      // Only the first polygon decides the centroid; those after a separator are ignored.
      if (q.x == IEPolygonSeparator) break;
      p.push_back({double(q.x), double(q.y)});
    }
    return PolygonCentroid(p);
  }
  if (!Mask || Mask->BitsPerPixel() != 1 || Mask->IsEmpty() || !Mask->HasBits()) return {0, 0};
  double sx = 0, sy = 0;
  int64_t n = 0;
  for (int32_t y = Mask->Y1(); y <= Mask->Y2(); ++y)
    for (int32_t x = Mask->X1(); x <= Mask->X2(); ++x)
      if (Mask->GetPixel(x, y) != 0) sx += x, sy += y, ++n;
  if (n == 0) return {0, 0};
  return {GeomRoundEven(sx / double(n) + 1), GeomRoundEven(sy / double(n) + 1)};
}

namespace {

// One simplification pass; MinChange gets the squared distance below which nothing would
// change with a larger tolerance: the nearest neighbours of the radial pass and the
// smallest distance that kept a point in the Douglas-Peucker pass.
std::vector<TIEPoint> SimplifyPass(const std::vector<TIEPoint>& P, double T, double& RadialMin, double& SplitMin) {
  RadialMin = SplitMin = INFINITY;
  if (P.size() <= 2) return P;
  const double t2 = T * T;
  std::vector<TIEPoint> r{P.front()};
  for (size_t i = 1; i + 1 < P.size(); ++i) {
    const double d = SqDist(P[i], r.back());
    // Distances are measured from the last point kept, not from the previous input point. With T =
    // 2 and x at 0, 1, 2, 3, point 1 goes and point 2 stays.
    if (d >= t2) r.push_back(P[i]), RadialMin = std::min(RadialMin, d);
  }
  // The last point is kept whatever its distance, so the ends of the outline never move.
  r.push_back(P.back());
  std::vector<char> keep(r.size(), 0);
  keep.front() = keep.back() = 1;
  // An explicit stack: a long outline would otherwise recurse as deep as it has points.
  std::vector<std::pair<size_t, size_t>> stack{{0, r.size() - 1}};
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    double best = -1;
    size_t at = 0;
    for (size_t k = i + 1; k < j; ++k) {
      const double d = SqSegDist(r[k], r[i], r[j]);
      if (d > best) best = d, at = k;
    }
    // The point farthest from the chord survives and splits the range in two; otherwise everything
    // between i and j is dropped. Neighbouring indices leave best at -1 and end the branch.
    if (best > t2) {
      keep[at] = 1, SplitMin = std::min(SplitMin, best);
      stack.push_back({at, j});
      stack.push_back({i, at});
    }
  }
  std::vector<TIEPoint> out;
  for (size_t k = 0; k < r.size(); ++k)
    if (keep[k]) out.push_back(r[k]);
  return out;
}

}  // namespace

std::vector<TIEPoint> SimplifyPoints(const std::vector<TIEPoint>& P, double T) {
  double a, b;
  return SimplifyPass(P, T, a, b);
}

// Each pass works on the result of the previous one with a tolerance 0.1 larger, until the limit
// is met. At least one pass runs, so points that lie on a straight line can go even when the list
// is already short enough.
std::vector<TIEPoint> SimplifyToMaxPoints(const std::vector<TIEPoint>& P, int32_t MaxPoints) {
  // Simplification never goes below its first and last point: a smaller limit would loop.
  const size_t limit = size_t(std::max(MaxPoints, 2));
  std::vector<TIEPoint> cur = P;
  double t = 0.1;
  for (;;) {
    double radialMin, splitMin;
    std::vector<TIEPoint> next = SimplifyPass(cur, t, radialMin, splitMin);
    const bool same = next.size() == cur.size();
    cur = std::move(next);
    t += 0.1;
    if (cur.size() <= limit) break;
    // A pass that removed something may have changed which distances decide, so the values it
    // reported cannot be used for skipping.
    if (!same) continue;
    // The pass changed nothing: every tolerance up to the nearest distance that decides a
    // point gives the same list again, so skip those passes (a polygon hundreds of pixels
    // across would otherwise take thousands of them).
    for (uint32_t k = 0; k < 10000000 && t * t <= radialMin && t * t < splitMin; ++k) t += 0.1;
    while (t * t <= radialMin && t * t < splitMin) t *= 1.5;
  }
  return cur;
}

// Simplifies in bitmap coordinates, so MaxPoints applies to the shape as it is currently scaled.
void SimplifyPolygon(TIEVObject& O, int32_t MaxPoints) {
  if (O.Kind != iekPOLYLINE) return;
  SetPoints(O, SimplifyToMaxPoints(BitmapPointsRounded(O), MaxPoints));
}

// Fits the box to the mapped points and the base box to the stored ones, leaving PolyPoints as
// they are. It needs a polyline with points: if nothing is mapped, the box keeps its reversed
// start values.
void NormalizePolylineBox(TIEVObject& O) {
  // The mapping depends on both boxes, so it has to be taken before either is overwritten.
  const std::vector<TIEPoint> mapped = BitmapPointsRounded(O);
  int32_t x1 = 1000000, y1 = 1000000, x2 = -1000000, y2 = -1000000;
  for (const TIEPoint& p : mapped) x1 = std::min(x1, p.x), y1 = std::min(y1, p.y), x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
  int32_t bx1 = 1000000, by1 = 1000000, bx2 = -1000000, by2 = -1000000;
  for (const TIEPoint& p : O.PolyPoints)
    bx1 = std::min(bx1, p.x), by1 = std::min(by1, p.y), bx2 = std::max(bx2, p.x), by2 = std::max(by2, p.y);
  O.x1 = x1, O.y1 = y1, O.x2 = x2, O.y2 = y2;
  O.PolyBaseX1 = bx1, O.PolyBaseY1 = by1, O.PolyBaseX2 = bx2, O.PolyBaseY2 = by2;
}

// Replaces the pixel steps of a closed outline by longer straight segments. Out is written only on
// success, and the result does not repeat its first point. It fails for degenerate or very large
// outlines and when the result would have more points than P.
bool StraightenStaircase(const std::vector<TIEPoint>& P, std::vector<TIEPoint>& Out) {
  if (P.size() < 3) return false;
  // The outline cut into steps of at most one pixel; their midpoints are the chain the
  // segments must pass within half a pixel of.
  std::vector<TDPoint> mid;
  for (size_t i = 0; i < P.size(); ++i) {
    const TIEPoint& a = P[i];
    const TIEPoint& b = P[(i + 1) % P.size()];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double n = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
    if (n == 0) continue;
    if (n > 1 << 24 || mid.size() > size_t(1) << 24) return false;
    // An edge from (0,0) to (3,0) gives x = 0.5, 1.5 and 2.5. Midpoints hide the steps: the
    // staircase (0,0), (1,0), (1,1), (2,1) gives (0.5,0), (1,0.5), (1.5,1), which lie on one line.
    for (double k = 0; k < n; ++k) mid.push_back({a.x + dx * (k + 0.5) / n, a.y + dy * (k + 0.5) / n});
  }
  const size_t m = mid.size();
  if (m < 3) return false;
  // From chain index s, the farthest index reachable by one straight segment: every
  // midpoint on the way lies within half a pixel of it (the cone of allowed directions
  // narrows with each midpoint passed).
  auto reach = [&](size_t s, size_t limit) {
    const TDPoint o = mid[s % m];
    double lo = -Pi, hi = Pi, ref = 0;
    bool haveRef = false;
    // At least one index of progress is guaranteed, which is what makes the walk below end.
    size_t last = s + 1;
    for (size_t k = s + 1; k <= limit; ++k) {
      const TDPoint q = mid[k % m];
      const double dx = q.X - o.X, dy = q.Y - o.Y, d = std::hypot(dx, dy);
      // A midpoint this close lies within half a pixel of any segment leaving the origin, so it
      // sets no limit. Skipping it also keeps 0.5 / d below 1 for the asin.
      if (d <= 0.5) {
        last = k;
        continue;
      }
      // Angles are taken relative to the first usable direction and wrapped to -Pi..Pi, so a
      // segment pointing left, where atan2 jumps, is compared correctly.
      if (!haveRef) ref = std::atan2(dy, dx), haveRef = true;
      double th = std::atan2(dy, dx) - ref;
      if (th > Pi) th -= 2 * Pi;
      if (th < -Pi) th += 2 * Pi;
      if (th < lo || th > hi) break;
      // Half the angle under which a circle of radius 0.5 is seen from the origin: 30 degrees at
      // distance 1, and less farther out, so distant midpoints narrow the cone more.
      const double w = std::asin(0.5 / d);
      lo = std::max(lo, th - w), hi = std::min(hi, th + w);
      last = k;
    }
    return last;
  };
  // The start: the first midpoint or one of the next few, the one whose first segment
  // reaches farthest (the earliest of equals).
  size_t start = 0, bestReach = 0;
  for (size_t s = 0; s < std::min<size_t>(m, 16); ++s) {
    const size_t r = reach(s, s + m) - s;
    if (r > bestReach) bestReach = r, start = s;
  }
  std::vector<TIEPoint> v;
  size_t s = start;
  // One full turn of the chain, with indices taken modulo m. The limit start + m stops the last
  // segment at the starting midpoint.
  while (s < start + m) {
    v.push_back({GeomRoundEven(mid[s % m].X), GeomRoundEven(mid[s % m].Y)});
    if (v.size() > P.size()) return false;
    s = reach(s, start + m);
  }
  // Rounding can land neighbours on the same pixel.
  std::vector<TIEPoint> r;
  for (const TIEPoint& p : v)
    if (r.empty() || !(r.back() == p)) r.push_back(p);
  while (r.size() > 1 && r.front() == r.back()) r.pop_back();
  if (r.size() <= 2 || r.size() > P.size()) return false;
  Out = std::move(r);
  return true;
}

// The object stays untouched when False is returned.
bool RemovePolygonJaggedEdges(TIEVObject& O) {
  if (O.Kind != iekPOLYLINE) return false;
  std::vector<TIEPoint> out;
  if (!StraightenStaircase(BitmapPointsRounded(O), out)) return false;
  SetPoints(O, out);
  return true;
}

std::vector<TIEPoint> PolygonFromEdge(TIEBitmap* Bitmap, int32_t x, int32_t y, bool MaxFilter, int32_t Tolerance) {
  int32_t count = 0;
  std::vector<TIEPoint> p = MagicWandOutline(Bitmap, x, y, count, Tolerance, MaxFilter);
  // Only the first count entries are outline points; the clamp keeps an odd count from enlarging
  // the list.
  p.resize(size_t(std::clamp<int64_t>(count, 0, int64_t(p.size()))));
  // The outline is closed explicitly by repeating its first point.
  if (!p.empty() && !(p.back() == p.front())) p.push_back(p.front());
  return p;
}

std::vector<std::vector<TIEPoint>> PolygonsFromMask(TIEMask* Mask) {
  std::vector<std::vector<TIEPoint>> out;
  if (!Mask || Mask->IsEmpty()) return out;
  const std::vector<TIEPoint> list = TraceMaskOutlines(Mask, Mask->X1(), Mask->Y1(), Mask->X2(), Mask->Y2(), 4);
  std::vector<TIEPoint> cur;
  bool open = false;
  auto finish = [&] {
    if (open && cur.size() >= 3) out.push_back(cur);
    cur.clear();
  };
  for (const TIEPoint& p : list) {
    // INT32_MAX in x marks the start of an outline. It finishes the one before, and points ahead
    // of the first marker are ignored.
    if (p.x == INT32_MAX) {
      finish();
      open = true;
      continue;
    }
    if (open && (cur.empty() || !(cur.back() == p))) cur.push_back(p);
  }
  finish();
  return out;
}

// Fades the edges inward with one sweep in each of four directions, each limiting how fast alpha
// may rise. With Feather = 4 the step is 64, and a row of 255 starts 64, 128, 192, 255. The
// integer division can lengthen the ramp: Feather = 100 gives a step of 2 and takes 128 pixels.
void FeatherAlpha(uint8_t* Alpha, int32_t Width, int32_t Height, int64_t Stride, int32_t Feather) {
  if (Feather <= 0 || Width <= 0 || Height <= 0) return;
  // Above 256 the integer step would be 0 and every edge would stay at 0 alpha.
  const int32_t step = std::max(256 / Feather, 1);
  auto sweep = [&](uint8_t* p, int64_t inc, int32_t n) {
    // Starting from 0 treats the outside of the plane as transparent, so a shape touching the
    // border fades there too.
    int32_t v = 0;
    for (int32_t i = 0; i < n; ++i, p += inc) {
      const int32_t c = *p;
      if (v < c) {
        v = std::min(v + step, 255);
        *p = uint8_t(v);
      } else {
        // Where alpha is level or falling the sweep follows it, so the next rise is limited from
        // that value on.
        v = c;
      }
    }
  };
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = Alpha + y * Stride;
    sweep(row, 1, Width);
    sweep(row + Width - 1, -1, Width);
  }
  for (int32_t x = 0; x < Width; ++x) {
    sweep(Alpha + x, Stride, Height);
    sweep(Alpha + (Height - 1) * Stride + x, -Stride, Height);
  }
}

// Works in place, so the left and upper neighbours are already smoothed when a pixel is computed.
// Beyond the border the nearest edge pixel is used.
void SmoothAlpha(uint8_t* Alpha, int32_t Width, int32_t Height, int64_t Stride) {
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t x = 0; x < Width; ++x) {
      uint8_t* p = Alpha + y * Stride + x;
      // Fully transparent pixels stay so, which keeps the shape from growing outward.
      if (*p == 0) continue;
      auto at = [&](int32_t xx, int32_t yy) {
        return int32_t(Alpha[std::clamp(yy, 0, Height - 1) * Stride + std::clamp(xx, 0, Width - 1)]);
      };
      *p = uint8_t((at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) >> 2);
    }
}

// Brings an angle in degrees into 0..360, with 360 itself left as it is: -450 has the remainder
// -90 and becomes 270. NaN and infinity become 0.
double NormalizeAngle(double Angle) {
  if (!std::isfinite(Angle)) return 0;
  // A remainder, not repeated subtraction: 1e20 minus 360 is 1e20 again.
  if (Angle > 360 || Angle < -360) Angle = std::fmod(Angle, 360);
  if (Angle < 0) Angle += 360;
  return Angle;
}

// A positive angle turns counterclockwise on the screen, where Y points down: (10,0) turned by 90
// about (0,0) becomes (0,-10).
TIEPoint RotatePoint(TIEPoint P, double Angle, TIEPoint Center) {
  const double r = NormalizeAngle(Angle) * Pi / 180, c = std::cos(r), s = std::sin(r);
  const double a = Center.x, b = Center.y;
  return {GeomSat(a + std::nearbyint(c * (P.x - a) + s * (P.y - b))),
          GeomSat(b + std::nearbyint(s * (a - P.x) + c * (P.y - b)))};
}

// For quarter turns the centre is chosen so that the turned image starts at (0,0) again. With W =
// 100 and H = 40, a turn by 90 about (50,50) takes the corner (100,0) to (0,0), and the area
// becomes 40 x 100. Fractions are cut, so 90.5 is treated as 90.
TIEPoint ImageRotationCenter(double Angle, int32_t W, int32_t H) {
  const int32_t whole = int32_t(NormalizeAngle(Angle));
  if (whole == 90) return {W / 2, W / 2};
  if (whole == 270) return {H / 2, H / 2};
  return {W / 2, H / 2};
}

void RotateObjectGeometry(TIEVObject& O, double Angle, TIEPoint Center, bool ObjectCenter) {
  const double angle = NormalizeAngle(Angle);
  // Taken before the corners move, and summed in 64 bits because two int32 coordinates can
  // overflow.
  if (ObjectCenter) Center = {int32_t((int64_t(O.x1) + O.x2) / 2), int32_t((int64_t(O.y1) + O.y2) / 2)};
  auto rot = [&](int32_t& x, int32_t& y) {
    const TIEPoint p = RotatePoint({x, y}, angle, Center);
    x = p.x, y = p.y;
  };
  rot(O.x1, O.y1);
  rot(O.x2, O.y2);
  if (O.Kind == iekPOLYLINE) {
    for (TIEPoint& p : O.PolyPoints) rot(p.x, p.y);
    // The base box turns together with the points and the box; if the two boxes were equal, they
    // stay equal and the mapping still changes nothing.
    rot(O.PolyBaseX1, O.PolyBaseY1);
    rot(O.PolyBaseX2, O.PolyBaseY2);
  }
  for (TIEPoint& p : O.AnglePoints)
    if (p.x != IEVUnsetPoint) rot(p.x, p.y);
  // Turning can exchange the corners, and these kinds need an ordered box. Lines are left alone,
  // because swapping their coordinates would change their direction or slope.
  switch (O.Kind) {
    case iekMEMO:
    case iekBOX:
    case iekELLIPSE:
    case iekARC:
    case iekBITMAP:
    case iekEXTENDED:
    case iekTEXT:
      if (O.x1 > O.x2) std::swap(O.x1, O.x2);
      if (O.y1 > O.y2) std::swap(O.y1, O.y2);
      break;
    default:
      break;
  }
  if (O.Kind == iekTEXT) {
    // lfEscapement counts tenths of a degree, so a turn by 90 adds 900 to what earlier turns left
    // there.
    if (O.LogFont) O.LogFont->lfEscapement += int32_t(std::trunc(angle * 10));
    O.MaintainTextAlignmentOnRotate = true;
  }
}

namespace {

// Turns the geometry first and then, for a bitmap object that has a picture, the pixels as well.
// It does not call OnUpdate; the callers do that once after their loop.
void RotateOne(TIEVectObjects& Objects, int32_t hobj, double Angle, TIERotateCenter Center, int32_t W, int32_t H) {
  TIEVObject& O = Objects.GetObj(hobj);
  RotateObjectGeometry(O, Angle, ImageRotationCenter(Angle, W, H), Center == ierObject);
  if (O.Kind != iekBITMAP) return;
  TIEBitmap* shared = Objects.GetObjBitmap(hobj);
  if (!shared) return;
  // A turned copy: other objects may share the stored bitmap.
  TIEBitmap turned;
  turned.Assign(shared);
  turned.AlphaChannel();
  turned.Rotate(NormalizeAngle(Angle), ierFast, TColor(0));
  Objects.SetObjBitmap(hobj, &turned);
}

}  // namespace

void RotateObject(TIEVectObjects& Objects, int32_t hobj, double Angle, TIERotateCenter Center, int32_t W, int32_t H) {
  if (hobj == IEV_SELECTED) {
    for (int32_t i = 0; i < Objects.SelObjectsCount(); ++i)
      RotateOne(Objects, Objects.GetSelObjects(i), Angle, Center, W, H);
  } else {
    RotateOne(Objects, hobj, Angle, Center, W, H);
  }
  if (Objects.OnUpdate) Objects.OnUpdate();
}

void RotateAllObjects(TIEVectObjects& Objects, double Angle, TIERotateCenter Center, int32_t W, int32_t H) {
  // A copy of the order, so the loop does not depend on the store's own list while objects are
  // being changed.
  const std::vector<int32_t> order = Objects.DrawOrder();
  for (int32_t h : order) RotateOne(Objects, h, Angle, Center, W, H);
  if (Objects.OnUpdate) Objects.OnUpdate();
}

// Gives the handle of the new polyline, or -1 without calling OnUpdate when no outline was found.
int32_t CreatePolygonFromEdge(TIEVectObjects& Objects, TIEBitmap* Bitmap, int32_t x, int32_t y, bool MaxFilter,
                              int32_t Tolerance) {
  std::vector<TIEPoint> p = PolygonFromEdge(Bitmap, x, y, MaxFilter, Tolerance);
  if (p.empty()) return -1;
  TIEVObject rec = Objects.Template();
  rec.Kind = iekPOLYLINE;
  SetPoints(rec, p);
  const int32_t h = Objects.AddObjectFromRecord(rec);
  if (Objects.OnUpdate) Objects.OnUpdate();
  return h;
}

// Adds one polyline per traced outline and gives the number added; OnUpdate is called even when
// that is 0.
int32_t CreatePolygonsFromSelection(TIEVectObjects& Objects, TIEMask* Mask) {
  int32_t n = 0;
  for (const std::vector<TIEPoint>& p : PolygonsFromMask(Mask)) {
    TIEVObject rec = Objects.Template();
    rec.Kind = iekPOLYLINE;
    SetPoints(rec, p);
    if (rec.PolyPointsCount() < 3) continue;
    Objects.AddObjectFromRecord(rec);
    ++n;
  }
  if (Objects.OnUpdate) Objects.OnUpdate();
  return n;
}

// Cuts the mask's bounding box out of the image and uses the mask, optionally softened, as the
// alpha of a new bitmap object. Gives its handle, or -1 when there is no usable selection.
int32_t CreateImageFromSelectedArea(TIEVectObjects& Objects, TIEBitmap* Image, TIEMask* Mask, int32_t Feather,
                                    bool Smooth) {
  if (!Image || !Mask || Mask->IsEmpty() || !Mask->HasBits()) return -1;
  const int32_t x1 = Mask->X1(), y1 = Mask->Y1(), x2 = Mask->X2(), y2 = Mask->Y2();
  // The mask bounds are inclusive: x from 5 to 7 is a width of 3.
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (w <= 0 || h <= 0) return -1;
  TIEBitmap cut;
  cut.Allocate(w, h, Image->PixelFormat());
  if (Feather <= 0 && !Smooth) cut.Fill(TColor(0));
  Image->CopyRectTo(&cut, x1, y1, 0, 0, w, h);
  std::vector<uint8_t> plane(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) plane[size_t(y) * w + x] = Mask->GetPixel(x + x1, y + y1) ? 255 : 0;
  // Feathering comes first, so that smoothing evens out the finished ramps.
  if (Feather > 0) FeatherAlpha(plane.data(), w, h, w, Feather);
  if (Smooth) SmoothAlpha(plane.data(), w, h, w);
  TIEBitmap* alpha = cut.AlphaChannel();
  // Copied row by row, because the plane is packed at w bytes a row while the bitmap has its own
  // row layout.
  for (int32_t y = 0; y < h; ++y) std::copy_n(plane.data() + size_t(y) * w, w, alpha->ScanLine(y));
  TIEVObject rec = Objects.Template();
  rec.Kind = iekBITMAP;
  // Clears any bitmap index taken over from the template; the picture is attached below, once the
  // object has a handle.
  rec.BitmapIdx = -1;
  rec.x1 = x1, rec.y1 = y1, rec.x2 = x2, rec.y2 = y2;
  const int32_t hobj = Objects.AddObjectFromRecord(rec);
  Objects.SetObjBitmap(hobj, &cut);
  return hobj;
}
