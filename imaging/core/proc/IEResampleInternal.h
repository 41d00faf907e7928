// Helpers the resampling routines share (not for other callers): the whole-result
// routines here and the band scalers that make a window of the same results.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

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

// The bicubic kernel of the area-interpolating resamplers.
inline double CubicKernel(double x) {
  const double ax = x < 0 ? -x : x;
  const double x2 = x * x, x3 = ax * ax * ax;
  if (ax <= 1) return x3 - 2 * x2 + 1;
  if (ax <= 2) return -x3 + 5 * x2 - 8 * ax + 4;
  return 0;
}

// v limited to 0..Max and rounded to nearest, halves to even (the default rounding of
// the addition; exact for every value below 2^51).
inline double RoundClamped(double v, double Max) {
  if (!(v > 0)) return 0;
  if (v >= Max) return Max;
  constexpr double Magic = 6755399441055744.0;  // 2^52 + 2^51
  return (v + Magic) - Magic;
}

inline double LimitTo(double v, double Max) { return v < 0 ? 0 : v > Max ? Max : v; }

// How one axis of the area-interpolating resamplers makes destination samples from source
// samples, for destination indexes From .. From + Count - 1 (entry k is index From + k):
// the taps First[k] .. First[k + 1] - 1 (source index, weight), summed in that order. A
// reducing (or equal) axis averages the source pixels under the footprint by the lengths
// of their pieces (the sums are Ratio times the average). An enlarging axis interpolates
// at the footprint's centre, (a + 0.5) Ratio - 0.5 in source pixel indexes (pixel i's
// centre lies at i), the border pixel repeated beyond the ends; Lo and Hi are then the two
// pixels a bilinear sample lies between.
struct TAxis {
  bool Interp = false;
  double Sum = 1;  // what each destination's weights add up to
  std::vector<int32_t> First, Idx, Lo, Hi;
  std::vector<double> Wt;
  int32_t MaxTaps = 0;
  int32_t Taps(int32_t k) const { return First[size_t(k) + 1] - First[size_t(k)]; }
};
// Count < 0: to the axis's end.
TAxis MakeAxis(int32_t SrcSize, int32_t DstSize, bool Bicubic, int32_t From = 0, int32_t Count = -1);

}  // namespace ieresample
