/*
 * Rounds and tests rectangles, and scales one to another's bounds at its own aspect ratio. Both
 * scalers try Target's full width first, switch to its full height when the computed height is too
 * large (fit) or too small (fill), then let Place position the result.
 */
#include "raster/RectTools.h"

#include <cstdint>

#include <algorithm>
#include <cmath>

namespace {

// Round to nearest, ties to even, in extended precision.
int32_t RoundExt(long double v) { return static_cast<int32_t>(std::llrint(v)); }
// Truncates, saturating at the 32-bit range instead of leaving the conversion undefined.
int32_t TruncExt(long double v) {
  // The negated test also catches NaN, which compares false and becomes 0.
  if (!(v > -2147483648.0L)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0L) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The platform's empty-rectangle test: no positive width or height.
bool IsEmptyRect(const TRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }

TRect Place(const TRect& Target, int32_t W, int32_t H, bool Center) {
  int32_t left = Target.Left, top = Target.Top;
  if (Center) {
    // Division truncates toward zero: a W of 133 in a width of 100 moves left by 16.
    left += (Target.Width() - W) / 2;
    top += (Target.Height() - H) / 2;
  }
  return {left, top, left + W, top + H};
}

}  // namespace

TRect RoundDoubleRect(const TDoubleRect& R) {
  return {static_cast<int32_t>(std::llrint(R.Left)), static_cast<int32_t>(std::llrint(R.Top)),
          static_cast<int32_t>(std::llrint(R.Right)), static_cast<int32_t>(std::llrint(R.Bottom))};
}

bool RectHasArea(const TRect& R) { return R.Bottom - R.Top >= 1 && R.Right - R.Left >= 1; }

bool RectIsZeroSize(const TRect& R) { return R.Left == R.Right && R.Top == R.Bottom; }

TRect ScaleRectToFit(const TRect& Src, const TRect& Target, bool Center) {
  if (IsEmptyRect(Src)) return Target;
  const long double sw = Src.Width(), sh = Src.Height();
  const int32_t tw = Target.Width(), th = Target.Height();
  int32_t w = 1, h = 1;
  if (tw != 0) {
    h = RoundExt(sh / sw * tw);
    w = tw;
    // A 100x200 source in 50x50 first gives height 100, so height becomes 50 and width 25.
    if (th < h) {
      w = RoundExt(sw / sh * th);
      h = th;
    }
    // A very flat source can round to 0: 1000x1 in 100x100 gives height 0.1, raised to 1.
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    h = std::min(h, th);
    w = std::min(w, tw);
  }
  return Place(Target, w, h, Center);
}

TRect ScaleRectToFill(const TRect& Src, const TRect& Target, bool Center) {
  if (IsEmptyRect(Src)) return Target;
  const long double sw = Src.Width(), sh = Src.Height();
  const int32_t tw = Target.Width(), th = Target.Height();
  int32_t w = tw;
  int32_t h = TruncExt(sh / sw * w);
  // A 200x100 source over 50x50 first gives height 25, too low, so width becomes 100.
  if (h < th) {
    w = TruncExt(sw / sh * th);
    h = th;
  }
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  return Place(Target, w, h, Center);
}
