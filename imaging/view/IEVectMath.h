#pragma once
// Numeric helpers the vector object files and the view share: coordinates kept far inside the
// 32-bit range before they reach a canvas, saturating narrowing, rounding half to even, box
// growth.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/util/IEUtils.h"

namespace IEVectMath {

inline constexpr double Pi = 3.14159265358979323846;

// Canvas coordinates: NaN and infinities become 0, the rest is clamped to +-1e9 and truncated.
inline int32_t Coord(double v) {
  if (!std::isfinite(v)) return 0;
  return int32_t(std::trunc(std::clamp(v, -1e9, 1e9)));
}

inline int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A double to int32: truncated toward zero, saturated; NaN becomes 0.
inline int32_t TruncSat(double v) { return SaturatedWhole(v); }

// Rounds half to even and saturates; NaN and infinities become 0.
inline int32_t RoundEven(double v) {
  if (!std::isfinite(v)) return 0;
  return int32_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

inline void Grow(TIERect& R, int32_t x, int32_t y) {
  R.Left = std::min(R.Left, x);
  R.Top = std::min(R.Top, y);
  R.Right = std::max(R.Right, x);
  R.Bottom = std::max(R.Bottom, y);
}

}  // namespace IEVectMath
