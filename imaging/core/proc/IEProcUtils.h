// The small pure routines every part of the image library calls: integer conversion,
// minimum, maximum and clamping, exchange and rectangle ordering, colour-value conversions,
// HSL and the library's integer HSV, the nearest palette colour and the one-dimensional
// kernels of the filtered resampling. None allocates, locks or fails.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"

// ---- numbers

// Trunc(X) plus 1 when X has a positive fraction (so -1.5 gives -1). Values beyond the
// integer range (and NaN) saturate (NaN gives 0).
int32_t CeilToInt(double X);
// Trunc(X) minus 1 when X has a negative fraction; saturates like CeilToInt.
int32_t FloorToInt(double X);
// Trunc toward zero, saturated to the 32-bit range; NaN gives 0. Every float-to-integer
// conversion of outside values goes through here or IERound.
int32_t TruncToInt(double X);

inline int32_t MinOfInteger(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t MaxOfInteger(int32_t A, int32_t B) { return A > B ? A : B; }
// The first when strictly smaller (larger), else the second: ties give B.
inline double MinOfDouble(double A, double B) { return A < B ? A : B; }
inline double MaxOfDouble(double A, double B) { return A > B ? A : B; }
inline int64_t MinOfInt64(int64_t A, int64_t B) { return A < B ? A : B; }
inline int64_t MaxOfInt64(int64_t A, int64_t B) { return A > B ? A : B; }
inline uint64_t MinOfUInt64(uint64_t A, uint64_t B) { return A < B ? A : B; }
// Min when Value <= Min (Min wins over Max), Value below Max, else Max.
inline int32_t ClampInteger(int32_t Value, int32_t Min, int32_t Max) {
  if (Value <= Min) return Min;
  return Value < Max ? Value : Max;
}
inline uint8_t ClampByte(int32_t Value) { return uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }
inline uint16_t ClampWord(int32_t Value) { return uint16_t(Value < 0 ? 0 : Value > 65535 ? 65535 : Value); }

template <class T>
inline void ExchangeValues(T& A, T& B) {
  T t = A;
  A = B;
  B = t;
}
inline void ExchangeIntegers(int32_t& A, int32_t& B) { ExchangeValues(A, B); }
inline void ExchangeDoubles(double& A, double& B) { ExchangeValues(A, B); }
inline void ExchangeBytes(uint8_t& A, uint8_t& B) { ExchangeValues(A, B); }
// Swaps X1/X2 when X2 < X1 and Y1/Y2 when Y2 < Y1.
void OrderRectCoords(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2);

// ---- pixels and colours

inline bool SameRGB(const TRGB& A, const TRGB& B) { return A.r == B.r && A.g == B.g && A.b == B.b; }
// r | g << 8 | b << 16.
inline TColor TRGBToColor(const TRGB& C) { return TColor(C.r) | (TColor(C.g) << 8) | (TColor(C.b) << 16); }
// System colours are resolved first (fixed platform scheme).
TRGB ColorToTRGB(TColor Color);
TRGBA ColorToTRGBA(TColor Color, uint8_t Alpha);
// Gray level with the settings' coefficients, read at each call.
inline int32_t TRGBToGray(const TRGB& C) { return GetIEGlobalSettings().GrayOf(C.r, C.g, C.b); }
// Index of the entry nearest to Color by |dr| + |dg| + |db|; the first on ties; 0 for an
// empty palette (Count <= 0 or no entries).
int32_t FindNearestPaletteColor(const TRGB* Palette, int32_t Count, const TRGB& Color);
inline int32_t FindNearestPaletteColor(const std::vector<TRGB>& Palette, int32_t Count, const TRGB& Color) {
  return FindNearestPaletteColor(Palette.data(), Count < int32_t(Palette.size()) ? Count : int32_t(Palette.size()),
                                 Color);
}

// ---- colour spaces

// H, S, L in 0..1.
void RGBToHSL(const TRGB& C, double& H, double& S, double& L);
// H wrapped once, S and L clamped to 0..1 (NaN counts as 0).
TRGB HSLToRGB(double H, double S, double L);
double HueToChannel(double h, double m2, double m1);
// The library's integer HSV: H 0..359 degrees, S and V 0..99.
void RGBToHSV(const TRGB& C, int32_t& H, int32_t& S, int32_t& V);
void HSVToRGB(TRGB& C, int32_t H, int32_t S, int32_t V);
void MaxMin3(int32_t A, int32_t B, int32_t C, int32_t& Max, int32_t& Min);

// ---- resampling kernels

double TriangleFilter(double x);
double HermiteFilter(double x);
double BellFilter(double x);
double BSplineFilter(double x);
double Lanczos3Filter(double x);
double MitchellFilter(double x);
double BoxFilter(double x);
double LinearFilter(double x);
double SincFunction(double x);

using TResampleKernelFunc = double (*)(double);
struct TResampleFilterRow {
  TResampleKernelFunc Filter;
  double Width;  // support radius
};
// Rows for rfTriangle .. rfLinear, indexed by the filter value minus 1.
extern const TResampleFilterRow ResampleFilterTable[8];
// The row of Filter, or null for filters without one.
const TResampleFilterRow* FindResampleFilter(TResampleFilter Filter);

// ---- histograms

struct THistogramItem {
  uint32_t R = 0, G = 0, B = 0, Gray = 0;
};
using TIEHistogram = std::vector<THistogramItem>;
