// Fitting an image into a box: the rectangle a view or a paste gives an image of one size
// inside a box of another.
#pragma once

#include <cstdint>

#include "framework/Guid.h"
#include "imaging/core/IEBaseTypes.h"

// The image scaled along its limiting side (the side that fills the box first; the other
// one with Fill, so that the image covers the box) when it is larger than the box and
// CanShrink, or not larger and CanEnlarge; CropPercent > 0 enlarges so that that share
// of the limiting side lies outside, kept within the other side of the box. Sizes are
// rounded to nearest (halves to even) and limited to the 32-bit range; the centring
// offsets are truncated. A size of 0 anywhere gives (BoxLeft, BoxTop, 0, 0).
void CalcFitRect(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, int32_t BoxLeft,
                 int32_t BoxTop, bool CanEnlarge, bool CanShrink, bool CenterHorz, bool CenterVert, int32_t CropPercent,
                 bool Fill, TIERect& R);
// The size of CalcFitRect with the box at (0, 0), shrinking allowed, no centring, no crop.
void CalcFitSize(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight, bool CanEnlarge, bool Fill,
                 TIEPoint& Size);
// The largest size of the image's aspect ratio inside MaxWidth x MaxHeight, scaled up or
// down: scale = min(MaxWidth / Width, MaxHeight / Height), sizes truncated and at least 1.
// A Width or Height of 0 (or less) leaves NewWidth and NewHeight as they are.
void ScaleSizeToFit(int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight, int32_t& NewWidth,
                    int32_t& NewHeight);

// ---- Points, rectangles and hit tests -------------------------------------------------
// Rectangles given to these routines are inclusive on all four sides. Coordinates are
// worked out in 64 bits, so values near the ends of the 32-bit range do not wrap; results
// that leave that range are limited to it.

// (Named apart from the raster library's MakeRect, which makes its TRect.)
TIERect MakeIERect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// Grows R so that it contains (x, y); returns the grown rectangle.
TIERect ExtendRectToPoint(TIERect& R, int32_t x, int32_t y);
bool IsPointInBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool IsPointInRect(int32_t x, int32_t y, const TIERect& R);
bool IsPointInUnorderedBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Whether the box spanned by two corners (any order) overlaps the rectangle (corners in
// any order as well).
bool BoxIntersectsRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rx1, int32_t ry1, int32_t rx2,
                       int32_t ry2);
// 1 when B crosses A's boundary (exactly one of B's x coordinates lies in A's x span and at
// least one y in the y span, or the other way round), 2 when B lies inside A, else 0.
int32_t ClassifyRectInRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                           int32_t by2);

// Byte comparison of two identifiers (layers are looked up by them during undo).
bool EqualGUIDs(const TGUID& A, const TGUID& B);

// Constrains the end (X, Y) of a drag from (X0, Y0) to the horizontal, the vertical or a
// diagonal: an axis wins when the other difference is more than 30 pixels smaller; else
// the shorter difference grows to the longer one, except up and to the left of the
// anchor, where the longer one shrinks.
void SnapTo45Degrees(int32_t X0, int32_t Y0, int32_t& X, int32_t& Y);
// Rotates the points by Angle degrees around (cx, cy), counter-clockwise on the screen
// (y down); results truncated toward zero. A non-finite angle leaves them as they are.
void RotatePoints(TIEPoint* Points, int32_t Count, double Angle, int32_t cx, int32_t cy);
// Even-odd test over the closed polygon (exact integer arithmetic).
bool PointInPolygon(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count);
// The same test with each vertex mapped per axis as (p - Origin) * Scale + Offset.
bool PointInScaledPolygon(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count, double ScaleX, double ScaleY,
                          int32_t OffsetX, int32_t OffsetY, int32_t OriginX, int32_t OriginY);
// Count points of the cubic Bezier curve at t = 1/Count .. 1, rounded to nearest (halves
// to even); nothing for a Count of 0 or less.
void ComputeBezierPoints(TIEPoint P0, TIEPoint P1, TIEPoint P2, TIEPoint P3, TIEPoint* Points, int32_t Count);

// ---- Segments and boxes ----------------------------------------------------------------

// The part [T0, T1] of the segment from (X, Y) to (X + DX, Y + DY), T running from 0 to 1,
// that lies in the box Left..Right x Top..Bottom (Liang-Barsky). False when the segment runs
// parallel to an edge on its outer side; otherwise T0 > T1 when it misses the box, T0 == T1
// when it only touches it.
bool ClipSegmentToBox(double X, double Y, double DX, double DY, double Left, double Top, double Right,
                      double Bottom, double& T0, double& T1);

// ---- Distances and angles -------------------------------------------------------------

double PointDistance(double x1, double y1, double x2, double y2);
// Distance to the infinite line through (x1, y1) and (x2, y2); to the point itself when
// the two coincide.
double PointToLineDistance(double x, double y, double x1, double y1, double x2, double y2);
// Distance to the segment; 1000000 when a coordinate difference involved exceeds 45000 or
// the arithmetic fails (NaN, infinity).
double PointToSegmentDistance(double x, double y, double x1, double y1, double x2, double y2);
// Each vertex is mapped to view coordinates (p - Origin) * Zoom + Offset, rounded to
// nearest; the smallest segment distance over the polyline (with the closing segment when
// Closed). A PenWidth above 1 also measures the segments moved by up to PenWidth / 2
// pixels along each axis. 1000000 without points.
double PointToPolylineDistance(int32_t x, int32_t y, const TIEPoint* Points, int32_t Count, bool Closed,
                               int32_t PenWidth, double ZoomX, double ZoomY, double OffsetX, double OffsetY,
                               double OriginX = 0, double OriginY = 0);
// Distance to the ellipse inscribed in the box, drawn with pen width W (one ring per pixel
// of the width, as an outline polygon, or a fan of radii when Filled); 2147483647 when
// there is no ring. Work is bounded whatever the sizes.
double DistanceToEllipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W, bool Filled);
// Distance to the box's outline drawn with pen width W; 0 for a point inside a filled box;
// 2147483647 when there is no ring.
double DistanceToRectangle(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                           bool Filled);
// acos(x), except that 1 and -1 both give 0.
double ArcCosOrZero(double x);
// The angle between P1->P2 and P2->P3; 0 for a zero-length segment.
double AngleBetweenSegments(TIEPoint P1, TIEPoint P2, TIEPoint P3);
// Direction of (x1, y1) -> (x2, y2) in radians 0 .. 2 pi, counter-clockwise on the screen.
double VectorAngle(double x1, double y1, double x2, double y2);
// 1 or -1 by the side P3 lies on seen from P1 -> P2; collinear: -1 when P2 and P3 lie in
// opposite directions from P1, else 1 when P2 is nearer than P3, else 0.
int32_t TurnDirection(TIEPoint P1, TIEPoint P2, TIEPoint P3);
// The angle at P2 (law of cosines), 2 pi minus it when TurnDirection is -1.
double VertexAngle(TIEPoint P1, TIEPoint P2, TIEPoint P3);
// x reduced into 0 .. 360, keeping the sign of a negative x (-90 stays -90, -450 is -90).
double ReduceAngleDegrees(double x);

// ---- Fitting and zoom -------------------------------------------------------------------

// CalcFitRect with Box's Left, Top and its width and height (Right - Left, Bottom - Top).
void CalcFitRectInRect(int32_t ImageWidth, int32_t ImageHeight, const TIERect& Box, bool CanEnlarge, bool CanShrink,
                       bool CenterHorz, bool CenterVert, int32_t CropPercent, bool Fill, TIERect& R);
// The rectangle of aspect Width : Height that covers R (origin clamped at 0, size limited
// to MaxWidth x MaxHeight), centred on it. A Width or Height of 0 gives that area.
void CoverRectWithAspect(const TIERect& R, int32_t Width, int32_t Height, int32_t MaxWidth, int32_t MaxHeight,
                         TIERect& Out);
// The next zoom (percent) in or out: steps of 5 below 26, of 25 up to 300, of 100 above;
// out from below 6 gives 1. A SnapZoom lying between the old and the new zoom is taken
// instead. A zoom that is not a number gives 100.
double NextZoomStep(bool ZoomIn, double SnapZoom, double Zoom);
