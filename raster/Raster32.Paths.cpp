/*
 * Turns pen commands, curves and shapes into points. Curves are halved until nearly straight; each
 * piece hands its start to AppendPoint, and CurveTo or ConicTo adds the final end. In the base
 * class AppendPoint does nothing and only the pen state changes, while TFlattenedPath gathers
 * points in FPoints and moves them to FPath when the polygon is closed. Shapes pass through
 * Polygon, whose BeginPath drops whatever a flattened path had collected.
 */
#include "raster/Raster32.Paths.h"

#include <cmath>

namespace {

// Compared with the summed absolute second differences of the control points, not with a distance:
// a quadratic below it strays from its chord by less than a quarter of that, 0.0625.
constexpr float Tolerance = 0.25f;
// Halving stops here: a curve from outside with huge or non-finite coordinates would
// otherwise split without end (2^20 pieces at most per curve).
constexpr int MaxDepth = 20;

TFloatPoint Mid(const TFloatPoint& a, const TFloatPoint& b) { return {(a.X + b.X) * 0.5f, (a.Y + b.Y) * 0.5f}; }
TFloatPoint Mirror(const TFloatPoint& center, const TFloatPoint& p) { return {2 * center.X - p.X, 2 * center.Y - p.Y}; }

}  // namespace

void TCustomPath::AssignTo(TObject* Dest) {
  auto* path = dynamic_cast<TCustomPath*>(Dest);
  if (!path) return TThreadPersistent::AssignTo(Dest);
  path->FCurrentPoint = FCurrentPoint;
  path->FLastControlPoint = FLastControlPoint;
  path->FControlPointOrigin = FControlPointOrigin;
}

void TCustomPath::Clear() { FControlPointOrigin = cpNone; }

void TCustomPath::MoveTo(const TFloatPoint& P) {
  FCurrentPoint = P;
  FControlPointOrigin = cpNone;
}

void TCustomPath::LineTo(const TFloatPoint& P) {
  AppendPoint(P);
  FCurrentPoint = P;
  FControlPointOrigin = cpNone;
}

void TCustomPath::FlattenCubic(const TFloatPoint& P0, const TFloatPoint& C1, const TFloatPoint& C2,
                               const TFloatPoint& P3, int Depth) {
  const float f = std::fabs(P0.X + C2.X - 2 * C1.X) + std::fabs(P0.Y + C2.Y - 2 * C1.Y) +
                  std::fabs(C1.X + P3.X - 2 * C2.X) + std::fabs(C1.Y + P3.Y - 2 * C2.Y);
  // A NaN fails every comparison with the tolerance, so without the f == f test it would be halved
  // down to MaxDepth. Only P0 is appended: P3 starts the next piece or is added by CurveTo.
  if (f < Tolerance || !(f == f) || Depth >= MaxDepth) {
    AppendPoint(P0);
    return;
  }
  const TFloatPoint p01 = Mid(P0, C1), p12 = Mid(C1, C2), p23 = Mid(C2, P3);
  const TFloatPoint p012 = Mid(p01, p12), p123 = Mid(p12, p23);
  const TFloatPoint p0123 = Mid(p012, p123);
  // The first half goes first to keep the points in order; p0123 lies on the curve and joins the
  // halves.
  FlattenCubic(P0, p01, p012, p0123, Depth + 1);
  FlattenCubic(p0123, p123, p23, P3, Depth + 1);
}

void TCustomPath::FlattenQuadratic(const TFloatPoint& P0, const TFloatPoint& P1, const TFloatPoint& P2, int Depth) {
  const float f = std::fabs(P0.X + P2.X - 2 * P1.X) + std::fabs(P0.Y + P2.Y - 2 * P1.Y);
  if (f < Tolerance || !(f == f) || Depth >= MaxDepth) {
    AppendPoint(P0);
    return;
  }
  // Each halving divides f by four. For (0, 0), (1, 1), (2, 0) it goes 2, 0.5, 0.125, so two
  // levels give four pieces, starting at (0, 0), (0.5, 0.375), (1, 0.5) and (1.5, 0.375).
  const TFloatPoint p01 = Mid(P0, P1), p12 = Mid(P1, P2);
  const TFloatPoint p012 = Mid(p01, p12);
  FlattenQuadratic(P0, p01, p012, Depth + 1);
  FlattenQuadratic(p012, p12, P2, Depth + 1);
}

void TCustomPath::CurveTo(const TFloatPoint& C1, const TFloatPoint& C2, const TFloatPoint& P) {
  FlattenCubic(FCurrentPoint, C1, C2, P, 0);
  // The pieces begin with the pen position, so a flattened path holds that point twice when a
  // curve follows MoveTo or LineTo.
  AppendPoint(P);
  FCurrentPoint = P;
  FLastControlPoint = C2;
  FControlPointOrigin = cpCubic;
}

void TCustomPath::CurveTo(const TFloatPoint& C2, const TFloatPoint& P) {
  // With the pen at (5, 5) and the last control point at (3, 4), c1 is (7, 6), which continues the
  // tangent. After anything but a cubic, c1 is the pen itself.
  const TFloatPoint c1 = FControlPointOrigin == cpCubic ? Mirror(FCurrentPoint, FLastControlPoint) : FCurrentPoint;
  CurveTo(c1, C2, P);
}

void TCustomPath::ConicTo(const TFloatPoint& P1, const TFloatPoint& P) {
  FlattenQuadratic(FCurrentPoint, P1, P, 0);
  AppendPoint(P);
  FCurrentPoint = P;
  FLastControlPoint = P1;
  FControlPointOrigin = cpConic;
}

void TCustomPath::ConicTo(const TFloatPoint& P) {
  const TFloatPoint p1 = FControlPointOrigin == cpConic ? Mirror(FCurrentPoint, FLastControlPoint) : FCurrentPoint;
  ConicTo(p1, P);
}

void TCustomPath::CurveToRelative(float X1, float Y1, float X2, float Y2, float X, float Y) {
  CurveToRelative(FloatPoint(X1, Y1), FloatPoint(X2, Y2), FloatPoint(X, Y));
}

void TCustomPath::CurveToRelative(const TFloatPoint& C1, const TFloatPoint& C2, const TFloatPoint& P) {
  const TFloatPoint o = FCurrentPoint;
  CurveTo(C1 + o, C2 + o, P + o);
}

void TCustomPath::CurveToRelative(float X2, float Y2, float X, float Y) {
  CurveToRelative(FloatPoint(X2, Y2), FloatPoint(X, Y));
}

void TCustomPath::CurveToRelative(const TFloatPoint& C2, const TFloatPoint& P) {
  const TFloatPoint o = FCurrentPoint;
  CurveTo(C2 + o, P + o);
}

void TCustomPath::ConicToRelative(float X1, float Y1, float X, float Y) {
  ConicToRelative(FloatPoint(X1, Y1), FloatPoint(X, Y));
}

void TCustomPath::ConicToRelative(const TFloatPoint& P1, const TFloatPoint& P) {
  const TFloatPoint o = FCurrentPoint;
  ConicTo(P1 + o, P + o);
}

void TCustomPath::ConicToRelative(float X, float Y) { ConicToRelative(FloatPoint(X, Y)); }

void TCustomPath::ConicToRelative(const TFloatPoint& P) { ConicTo(P + FCurrentPoint); }

void TCustomPath::Rectangle(const TFloatRect& Rect) {
  Polygon({{Rect.Left, Rect.Top}, {Rect.Right, Rect.Top}, {Rect.Right, Rect.Bottom}, {Rect.Left, Rect.Bottom}});
}

void TCustomPath::RoundRect(const TFloatRect& Rect, float Radius) {
  // The rectangle is shrunk by Radius and then offset by the same amount with round joins: 0, 0,
  // 100, 50 with Radius 10 starts from 10, 10, 90, 40. Radius is expected to be at most half the
  // shorter side.
  const TArrayOfFloatPoint inner = {{Rect.Left + Radius, Rect.Top + Radius},
                                    {Rect.Right - Radius, Rect.Top + Radius},
                                    {Rect.Right - Radius, Rect.Bottom - Radius},
                                    {Rect.Left + Radius, Rect.Bottom - Radius}};
  Polygon(OffsetPolygon(inner, Radius, jsRound, true, 4));
}

void TCustomPath::Arc(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius) {
  Polygon(ArcPoints(P, StartAngle, EndAngle, Radius));
}

void TCustomPath::Ellipse(float Rx, float Ry, int32_t Steps) {
  // The pen is the centre, but a flattened path leaves it on the outline's first point, so a
  // second call is not concentric.
  Polygon(EllipsePoints(FCurrentPoint, FloatPoint(Rx, Ry), Steps));
}

void TCustomPath::Ellipse(float Cx, float Cy, float Rx, float Ry, int32_t Steps) {
  Polygon(EllipsePoints(FloatPoint(Cx, Cy), FloatPoint(Rx, Ry), Steps));
}

void TCustomPath::Circle(float Cx, float Cy, float Radius, int32_t Steps) {
  Polygon(CirclePoints(FloatPoint(Cx, Cy), Radius, Steps));
}

void TCustomPath::Circle(const TFloatPoint& Center, float Radius, int32_t Steps) {
  Polygon(CirclePoints(Center, Radius, Steps));
}

void TCustomPath::Polygon(const TArrayOfFloatPoint& APoints) {
  if (APoints.empty()) return;
  BeginPath();
  MoveTo(APoints[0]);
  for (size_t i = 1; i < APoints.size(); ++i) LineTo(APoints[i]);
  ClosePath();
  EndPath();
}

// ---------------------------------------------------------------------------------------

void TFlattenedPath::AppendPoint(const TFloatPoint& P) {
  // FPointIndex counts the points in use; FPoints grows by 128 and may hold spare entries behind
  // them.
  if (static_cast<size_t>(FPointIndex) >= FPoints.size()) FPoints.resize(FPoints.size() + 128);
  FPoints[static_cast<size_t>(FPointIndex)] = P;
  ++FPointIndex;
}

void TFlattenedPath::BeginPath() {
  FPath.clear();
  FPoints.clear();
  FPointIndex = 0;
  if (OnBeginPath) OnBeginPath(this);
}

void TFlattenedPath::EndPath() {
  if (OnEndPath) OnEndPath(this);
}

void TFlattenedPath::ClosePath() {
  if (FPointIndex > 0) {
    // Read before FPoints is cleared; relative commands after closing then start from the
    // polygon's first point.
    FCurrentPoint = FPoints[0];
    FPath.emplace_back(FPoints.begin(), FPoints.begin() + FPointIndex);
    FPoints.clear();
    FPointIndex = 0;
  }
  if (OnClosePath) OnClosePath(this);
}

void TFlattenedPath::MoveTo(const TFloatPoint& P) {
  // An open polygon is closed implicitly, even one of a single point, and OnClosePath fires.
  if (FPointIndex > 0) ClosePath();
  FCurrentPoint = P;
  FControlPointOrigin = cpNone;
  AppendPoint(P);
}

void TFlattenedPath::Clear() {
  FControlPointOrigin = cpNone;
  FPath.clear();
  FPoints.clear();
  FPointIndex = 0;
}

void TFlattenedPath::Polygon(const TArrayOfFloatPoint& APoints) {
  if (APoints.empty()) return;
  // BeginPath empties FPath, so APoints must not be an element of this path's own Path().
  BeginPath();
  for (const TFloatPoint& p : APoints) AppendPoint(p);
  FCurrentPoint = APoints.back();
  ClosePath();
  EndPath();
}

void TFlattenedPath::AssignTo(TObject* Dest) {
  TCustomPath::AssignTo(Dest);
  if (auto* flat = dynamic_cast<TFlattenedPath*>(Dest)) {
    // Replaces the target's polygons and raises its begin and end events; points of a polygon
    // still open here are not carried over.
    flat->BeginPath();
    flat->FPath = FPath;
    flat->EndPath();
  }
}
