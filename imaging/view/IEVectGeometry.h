// Geometry of the vector view on point lists, alpha planes and masks: lengths, areas and
// centroids in a measurement unit (coefficients per pixel given by the caller), polygon
// simplification, straightening of staircase outlines, polylines traced from a colour region
// or a selection mask, feathered and smoothed cut-out alpha, and the rotation of points and
// objects.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/view/ievect.h"

class TIEMask;
class TIEBitmap;

// ---- measures (coefficients: measurement units per pixel along x and y)
// Sum of the segment lengths, the closing segment not included.
double PolylineLength(const std::vector<TDPoint>& P, double CoefX, double CoefY);
// |shoelace| / 2, the last point paired with the first.
double PolygonArea(const std::vector<TDPoint>& P, double CoefX, double CoefY);
// The area centroid truncated to integers; (0, 0) for a polygon without area.
TIEPoint PolygonCentroid(const std::vector<TDPoint>& P);
double BoxDiagLen(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double CoefX, double CoefY);

// A polyline's stored points on the bitmap (its base box stretched onto its object box),
// unrounded; empty for other kinds.
std::vector<TDPoint> PolylineBitmapPoints(const TIEVObject& O);
double GetPolylineLen(const TIEVObject& O, double CoefX, double CoefY);
double GetPolylineArea(const TIEVObject& O, double CoefX, double CoefY);
TIEPoint GetPolylineCentroid(const TIEVObject& O);
double GetObjDiagLen(const TIEVObject& O, double CoefX, double CoefY);

// Selection measures: the polygon list (x = IEPolygonSeparator between polygons) when it has
// at least three points, else the set pixels of a 1-bit mask (Mask may be null).
double SelectionArea(const std::vector<TIEPoint>& Poly, TIEMask* Mask, double CoefX, double CoefY);
TIEPoint SelectionCentroid(const std::vector<TIEPoint>& Poly, TIEMask* Mask);

// ---- polygon tools
// Radial pass then Douglas-Peucker with tolerance T (pixels).
std::vector<TIEPoint> SimplifyPoints(const std::vector<TIEPoint>& P, double T);
// Simplifies with tolerances 0.1, 0.2, ... (one pass at least) until at most MaxPoints
// remain; a MaxPoints below 2 stops at two points.
std::vector<TIEPoint> SimplifyToMaxPoints(const std::vector<TIEPoint>& P, int32_t MaxPoints);
// A polyline object simplified in place (its points become bitmap positions and its base box
// their bounds); nothing for other kinds.
void SimplifyPolygon(TIEVObject& O, int32_t MaxPoints);
// The closed staircase outline P turned into straight segments, each vertex within a pixel
// of the outline. False (Out untouched) when the result would have more vertices than P or
// 2 or fewer.
bool StraightenStaircase(const std::vector<TIEPoint>& P, std::vector<TIEPoint>& Out);
// The same on a polyline object; False for other kinds.
bool RemovePolygonJaggedEdges(TIEVObject& O);
// Recomputes a polyline's object box from its mapped points and its base box from its
// stored points.
void NormalizePolylineBox(TIEVObject& O);

// Outlines: the magic-wand region around (x, y) as a closed point list (empty when none);
// the selection mask's outlines within its bounds, each with at least three points.
std::vector<TIEPoint> PolygonFromEdge(TIEBitmap* Bitmap, int32_t x, int32_t y, bool MaxFilter, int32_t Tolerance);
std::vector<std::vector<TIEPoint>> PolygonsFromMask(TIEMask* Mask);

// ---- cut-out alpha (an 8-bit plane, Stride bytes per row)
// Ramps the alpha up over Feather pixels inside every edge; step 256 div Feather, at least 1.
void FeatherAlpha(uint8_t* Alpha, int32_t Width, int32_t Height, int64_t Stride, int32_t Feather);
// Each pixel with alpha above 0 becomes the mean of its four neighbours (clamped at the
// borders), in row order with already smoothed values.
void SmoothAlpha(uint8_t* Alpha, int32_t Width, int32_t Height, int64_t Stride);

// ---- rotation (degrees, counter-clockwise on screen)
// The angle reduced to 0..360 by a floating remainder; 0 for an angle that is not finite.
double NormalizeAngle(double Angle);
// (a + round(c (x - a) + s (y - b)), b + round(s (a - x) + c (y - b))), half to even.
TIEPoint RotatePoint(TIEPoint P, double Angle, TIEPoint Center);
// The centre that keeps objects on a W x H image rotated by the same angle: (W div 2,
// W div 2) for 90, (H div 2, H div 2) for 270, (W div 2, H div 2) for any other angle.
TIEPoint ImageRotationCenter(double Angle, int32_t W, int32_t H);
// Rotates an object's corners, polyline points and base box and angle points about Center
// (ObjectCenter: the object's own box centre instead); boxes, memos, texts and extended
// objects get ordered corners, texts their escapement raised by trunc(angle x 10).
void RotateObjectGeometry(TIEVObject& O, double Angle, TIEPoint Center, bool ObjectCenter);

// ---- on the object store
class TIEVectObjects;
// Rotates one object (IEV_SELECTED: every selected one) or, with RotateAllObjects, every
// object; ierImage turns about ImageRotationCenter of the W x H image. Repaints.
void RotateObject(TIEVectObjects& Objects, int32_t hobj, double Angle, TIERotateCenter Center, int32_t W, int32_t H);
void RotateAllObjects(TIEVectObjects& Objects, double Angle, TIERotateCenter Center, int32_t W, int32_t H);
// A closed polyline object (from the template) around the colour region at bitmap point
// (x, y); -1 when there is no region.
int32_t CreatePolygonFromEdge(TIEVectObjects& Objects, TIEBitmap* Bitmap, int32_t x, int32_t y, bool MaxFilter,
                              int32_t Tolerance);
// A polyline object per outline of the selection mask; the number added.
int32_t CreatePolygonsFromSelection(TIEVectObjects& Objects, TIEMask* Mask);
// A bitmap object cut out of Image over the bounds of the selection Mask: its pixels, alpha
// 255 where the mask is set and 0 elsewhere, then feathered (Feather > 0) and smoothed; the
// box is the mask's bounds. -1 for an empty or missing selection.
int32_t CreateImageFromSelectedArea(TIEVectObjects& Objects, TIEBitmap* Image, TIEMask* Mask, int32_t Feather,
                                    bool Smooth);
