// Rectangle helpers: rounding a rectangle of doubles, area tests, and fitting or filling
// one rectangle with another's aspect ratio (thumbnails, the bitmap cache).
#pragma once

#include "raster/Raster32.Types.h"

struct TDoubleRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Each edge rounded to nearest, ties to even.
TRect RoundDoubleRect(const TDoubleRect& R);
// Both extents at least 1.
bool RectHasArea(const TRect& R);
// Left = Right and Top = Bottom (one zero extent alone is not zero size).
bool RectIsZeroSize(const TRect& R);

// The largest rectangle of Src's aspect ratio inside Target: at Target's top-left corner,
// or centred. An empty Src gives Target; a Target of width 0 gives 1 x 1; no extent
// below 1 or above Target's.
TRect ScaleRectToFit(const TRect& Src, const TRect& Target, bool Center);
// The smallest rectangle of Src's aspect ratio that covers Target (it may extend beyond
// Target; centred offsets may be negative). An empty Src gives Target.
TRect ScaleRectToFill(const TRect& Src, const TRect& Target, bool Center);
