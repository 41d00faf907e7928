// Helpers the resampling routines share (not for other callers).
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"

namespace ieresample {

// Trunc toward zero into the 32-bit range (NaN gives 0).
inline int32_t TruncI(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}
// Round to nearest, halves to even.
inline double RoundEven(double v) { return std::nearbyint(v); }

// B holds W x H of Format (re-allocated when it does not); False when it cannot.
bool EnsureFormat(TIEBitmap* B, int32_t W, int32_t H, TIEPixelFormat Format);
// Hands a file-backed bitmap's last row view back.
void ReleaseRows(TIEBitmap* B);

}  // namespace ieresample
