// Small geometric routines: clipping an integer line against a rectangle, the point lists
// of arcs, circles and ellipses, the edge normals of a polygon and offsetting a polygon
// outward or inward with mitred, bevelled or rounded corners. All are stateless.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/Raster32.Types.h"

using TArrayOfFloatPoint = std::vector<TFloatPoint>;
using TArrayOfArrayOfFloatPoint = std::vector<TArrayOfFloatPoint>;

// Corner style of OffsetPolygon (stored as one byte).
enum TJoinStyle : uint8_t { jsMiter = 0, jsBevel = 1, jsRound = 2 };

// Moves the end points onto the border of (MinX, MinY, MaxX, MaxY) (all inclusive); True
// when some part of the line lies in the rectangle. A line found to miss it keeps the
// points the clipping had reached.
bool ClipLineToRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, int32_t MinX, int32_t MinY, int32_t MaxX,
                    int32_t MaxY);

// The points of an arc (radians, +x towards +y), the count chosen from radius and sweep
// (at least 6).
TArrayOfFloatPoint ArcPoints(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius);
// Exactly Steps points from StartAngle to EndAngle inclusive.
TArrayOfFloatPoint ArcPoints(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius, int32_t Steps);
// Steps points around P, the first at (P.X + Radius, P.Y); Steps < 1 chooses the count.
TArrayOfFloatPoint CirclePoints(const TFloatPoint& P, float Radius, int32_t Steps = 0);
// Steps points around P with the radii R, the first at (P.X + R.X, P.Y).
TArrayOfFloatPoint EllipsePoints(const TFloatPoint& P, const TFloatPoint& R, int32_t Steps);
// One normal per point, for the edge to the next point (the last to the first).
TArrayOfFloatPoint EdgeNormals(const TArrayOfFloatPoint& Points);
// The outline of Points moved by Delta along the edge normals, corners joined by
// JoinStyle (mitres longer than MiterLimit become two points).
TArrayOfFloatPoint OffsetPolygon(const TArrayOfFloatPoint& Points, float Delta, TJoinStyle JoinStyle, bool Closed,
                                 float MiterLimit);

// Point counts that the routines above never exceed, so that huge radii or sweeps from
// outside cannot ask for unbounded memory.
inline constexpr int32_t MaxCurvePoints = 1 << 20;
