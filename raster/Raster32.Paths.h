// Paths: sequences of pen commands (move, line, cubic and quadratic Bezier curves, close)
// in float coordinates. TCustomPath keeps only the pen and turns curves into points;
// TFlattenedPath collects the points into closed polygons, ready to be filled. The text
// layout writes glyph outlines into a flattened path.
#pragma once

#include <cstdint>
#include <functional>

#include "raster/Raster32.VectorUtils.h"
#include "raster/Raster32.h"

// What the last segment was, for the smooth curve forms.
enum TControlPointOrigin : uint8_t { cpNone, cpCubic, cpConic };

class TCustomPath : public TThreadPersistent {
 public:
  TCustomPath() = default;

  virtual void Clear();
  virtual void MoveTo(const TFloatPoint& P);
  virtual void LineTo(const TFloatPoint& P);
  virtual void CurveTo(const TFloatPoint& C1, const TFloatPoint& C2, const TFloatPoint& P);
  // The first control point mirrors the last one of a preceding cubic curve.
  virtual void CurveTo(const TFloatPoint& C2, const TFloatPoint& P);
  virtual void ConicTo(const TFloatPoint& P1, const TFloatPoint& P);
  // The control point mirrors the last one of a preceding quadratic curve.
  virtual void ConicTo(const TFloatPoint& P);
  virtual void BeginPath() {}
  virtual void EndPath() {}
  virtual void ClosePath() {}
  // Shapes; each goes through Polygon, so each begins a new path.
  virtual void Rectangle(const TFloatRect& Rect);
  virtual void RoundRect(const TFloatRect& Rect, float Radius);
  virtual void Arc(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius);
  virtual void Ellipse(float Rx, float Ry, int32_t Steps = 0);
  virtual void Ellipse(float Cx, float Cy, float Rx, float Ry, int32_t Steps = 0);
  virtual void Circle(float Cx, float Cy, float Radius, int32_t Steps = 0);
  virtual void Circle(const TFloatPoint& Center, float Radius, int32_t Steps = 0);
  virtual void Polygon(const TArrayOfFloatPoint& APoints);

  void MoveTo(float X, float Y) { MoveTo(FloatPoint(X, Y)); }
  void LineTo(float X, float Y) { LineTo(FloatPoint(X, Y)); }
  void MoveToRelative(float X, float Y) { MoveTo(FCurrentPoint + FloatPoint(X, Y)); }
  void MoveToRelative(const TFloatPoint& P) { MoveTo(FCurrentPoint + P); }
  void LineToRelative(float X, float Y) { LineTo(FCurrentPoint + FloatPoint(X, Y)); }
  void LineToRelative(const TFloatPoint& P) { LineTo(FCurrentPoint + P); }
  void HorizontalLineTo(float X) { LineTo(FloatPoint(X, FCurrentPoint.Y)); }
  void VerticalLineTo(float Y) { LineTo(FloatPoint(FCurrentPoint.X, Y)); }
  void HorizontalLineToRelative(float X) { LineTo(FloatPoint(FCurrentPoint.X + X, FCurrentPoint.Y)); }
  void VerticalLineToRelative(float Y) { LineTo(FloatPoint(FCurrentPoint.X, FCurrentPoint.Y + Y)); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) {
    CurveTo(FloatPoint(X1, Y1), FloatPoint(X2, Y2), FloatPoint(X, Y));
  }
  void CurveTo(float X2, float Y2, float X, float Y) { CurveTo(FloatPoint(X2, Y2), FloatPoint(X, Y)); }
  void CurveToRelative(float X1, float Y1, float X2, float Y2, float X, float Y);
  void CurveToRelative(const TFloatPoint& C1, const TFloatPoint& C2, const TFloatPoint& P);
  void CurveToRelative(float X2, float Y2, float X, float Y);
  void CurveToRelative(const TFloatPoint& C2, const TFloatPoint& P);
  void ConicTo(float X1, float Y1, float X, float Y) { ConicTo(FloatPoint(X1, Y1), FloatPoint(X, Y)); }
  void ConicTo(float X, float Y) { ConicTo(FloatPoint(X, Y)); }
  void ConicToRelative(float X1, float Y1, float X, float Y);
  void ConicToRelative(const TFloatPoint& P1, const TFloatPoint& P);
  void ConicToRelative(float X, float Y);
  void ConicToRelative(const TFloatPoint& P);

  const TFloatPoint& CurrentPoint() const { return FCurrentPoint; }
  const TFloatPoint& LastControlPoint() const { return FLastControlPoint; }
  TControlPointOrigin ControlPointOrigin() const { return FControlPointOrigin; }

 protected:
  // Into another path: the pen state.
  void AssignTo(TObject* Dest) override;
  virtual void AppendPoint(const TFloatPoint& /*P*/) {}

  TFloatPoint FCurrentPoint;
  TFloatPoint FLastControlPoint;
  TControlPointOrigin FControlPointOrigin = cpNone;

 private:
  void FlattenCubic(const TFloatPoint& P0, const TFloatPoint& C1, const TFloatPoint& C2, const TFloatPoint& P3,
                    int Depth);
  void FlattenQuadratic(const TFloatPoint& P0, const TFloatPoint& P1, const TFloatPoint& P2, int Depth);
};

using TPathNotifyEvent = std::function<void(TObject* Sender)>;

class TFlattenedPath : public TCustomPath {
 public:
  void Clear() override;
  void MoveTo(const TFloatPoint& P) override;
  using TCustomPath::MoveTo;
  void BeginPath() override;
  void EndPath() override;
  void ClosePath() override;
  void Polygon(const TArrayOfFloatPoint& APoints) override;
  // Does nothing here; descendants draw the collected polygons.
  virtual void DrawPath() {}

  // The closed polygons in the order they were closed.
  const TArrayOfArrayOfFloatPoint& Path() const { return FPath; }
  // The points of the polygon being built.
  TArrayOfFloatPoint Points() const {
    return TArrayOfFloatPoint(FPoints.begin(), FPoints.begin() + FPointIndex);
  }

  TPathNotifyEvent OnBeginPath, OnEndPath, OnClosePath;

 protected:
  void AssignTo(TObject* Dest) override;
  void AppendPoint(const TFloatPoint& P) override;

  TArrayOfArrayOfFloatPoint FPath;
  TArrayOfFloatPoint FPoints;
  int32_t FPointIndex = 0;
};
