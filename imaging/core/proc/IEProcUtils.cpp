/*
 * Pure numeric helpers: saturating conversions from floating point to integer, colour conversions
 * to and from HSL and a coarse integer HSV, and the kernels used for resampling. CeilToInt and
 * FloorToInt build on TruncToInt, and HSLToRGB obtains each channel from HueToChannel. The
 * resampling code reaches the kernels through ResampleFilterTable, where each is paired with the
 * radius to scan. Nothing here keeps state between calls.
 */
#include "imaging/core/proc/IEProcUtils.h"

#include <cmath>
#include <limits>

#include "imaging/core/util/IEUtils.h"
#include "platform/SystemColors.h"

int32_t TruncToInt(double X) {
  // The range is tested before the cast because converting NaN or an out-of-range double to
  // int32_t is undefined in C++.
  if (std::isnan(X)) return 0;
  if (X >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (X <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(X);
}

int32_t CeilToInt(double X) {
  const int32_t t = TruncToInt(X);
  // 2.1 truncates to 2 and leaves 0.1, giving 3; -1.5 truncates to -1 and leaves -0.5, so -1
  // stays. The limit test keeps t + 1 from overflowing on a saturated value.
  return (X - double(t) > 0 && t < std::numeric_limits<int32_t>::max()) ? t + 1 : t;
}

int32_t FloorToInt(double X) {
  const int32_t t = TruncToInt(X);
  return (X - double(t) < 0 && t > std::numeric_limits<int32_t>::min()) ? t - 1 : t;
}

void OrderRectCoords(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2) {
  if (X2 < X1) ExchangeIntegers(X1, X2);
  if (Y2 < Y1) ExchangeIntegers(Y1, Y2);
}

TRGB ColorToTRGB(TColor Color) {
  const uint32_t c = uint32_t(Platform::ColorToRGB(Color));
  return MakeRGB(uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF));
}

TRGBA ColorToTRGBA(TColor Color, uint8_t Alpha) {
  const TRGB c = ColorToTRGB(Color);
  return MakeRGBA(c.r, c.g, c.b, Alpha);
}

int32_t FindNearestPaletteColor(const TRGB* Palette, int32_t Count, const TRGB& Color) {
  // 1000 exceeds the largest possible distance, 3 x 255 = 765, so the first entry always replaces
  // it.
  int32_t best = 1000, index = 0;
  if (!Palette) return 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TRGB& p = Palette[i];
    const int32_t d = std::abs(int32_t(p.r) - Color.r) + std::abs(int32_t(p.g) - Color.g) +
                      std::abs(int32_t(p.b) - Color.b);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

// ---- HSL

void RGBToHSL(const TRGB& C, double& H, double& S, double& L) {
  const double r = C.r / 255.0, g = C.g / 255.0, b = C.b / 255.0;
  const double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
  L = (mx + mn) / 2;
  if (mx == mn) {
    H = S = 0;
    return;
  }
  const double d = mx - mn;
  // Neither divisor can be 0 here: black and white have equal channels and have already returned.
  S = L >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  if (mx == r) H = (g - b) / d;
  else if (mx == g) H = (b - r) / d + 2;
  else H = (r - g) / d + 4;
  H /= 6;
  // Only the red branch can go negative: magenta gives (0 - 1) / 1 = -1, then -1/6, which wraps to
  // 5/6.
  if (H < 0) H += 1;
}

namespace {

inline double WrapOnce(double h) { return h < 0 ? h + 1 : h > 1 ? h - 1 : h; }
inline double Clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0
inline uint8_t ChannelByte(double v) {
  const double r = std::nearbyint(v * 255);
  return uint8_t(r > 0 ? (r < 255 ? r : 255) : 0);  // NaN gives 0
}

}  // namespace

// h may lie up to a third outside 0..1, as HSLToRGB passes H + 1/3 and H - 1/3. m2 is the upper
// channel level and m1 the lower; the result ramps up over the first sixth, holds m2 until 1/2,
// falls until 2/3 and then stays at m1.
double HueToChannel(double h, double m2, double m1) {
  h = WrapOnce(h);
  if (6 * h < 1) return m1 + (m2 - m1) * 6 * h;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
  return m1;
}

TRGB HSLToRGB(double H, double S, double L) {
  H = std::isnan(H) ? 0 : WrapOnce(H);
  S = Clamp01(S);
  L = Clamp01(L);
  if (S == 0) return MakeRGB(ChannelByte(L), ChannelByte(L), ChannelByte(L));
  // For H = 0, S = 1, L = 0.5 this gives m2 = 1 and m1 = 0, and the three calls below yield pure
  // red.
  const double m2 = L > 0.5 ? L + S - L * S : L * (1 + S), m1 = 2 * L - m2;
  return MakeRGB(ChannelByte(HueToChannel(H + 1.0 / 3, m2, m1)), ChannelByte(HueToChannel(H, m2, m1)),
                 ChannelByte(HueToChannel(H - 1.0 / 3, m2, m1)));
}

// ---- integer HSV

void MaxMin3(int32_t A, int32_t B, int32_t C, int32_t& Max, int32_t& Min) {
  Max = A;
  Min = A;
  if (B > Max) Max = B;
  if (B < Min) Min = B;
  if (C > Max) Max = C;
  if (C < Min) Min = C;
}

// Channels are first rounded to 0..99, so close colours can share one HSV value. (255, 128, 0)
// becomes 99, 50, 0, hence V = 99, S = 99 and H = 50 * 60 / 99 = 30.
void RGBToHSV(const TRGB& C, int32_t& H, int32_t& S, int32_t& V) {
  const int32_t r = int32_t(IERound(C.r / 255.0 * 99)), g = int32_t(IERound(C.g / 255.0 * 99)),
                b = int32_t(IERound(C.b / 255.0 * 99));
  int32_t mx, mn;
  MaxMin3(r, g, b, mx, mn);
  V = mx;
  S = mx == 0 ? 0 : (mx - mn) * 99 / mx;
  // As mx is at most 99, any difference of 1 or more gives S >= 1. S is therefore 0 exactly when
  // all three channels agree, and d below is never 0.
  if (S == 0) {
    H = 0;
    return;
  }
  const int32_t d = mx - mn;
  if (r == mx) H = (g - b) * 60 / d;
  else if (g == mx) H = (b - r) * 60 / d + 120;
  else H = (r - g) * 60 / d + 240;
  if (H < 0) H += 360;
}

void HSVToRGB(TRGB& C, int32_t H, int32_t S, int32_t V) {
  if (H < 0) H += 360;
  else if (H > 359) H -= 360;
  if (H < 0 || H > 360) H = ((H % 360) + 360) % 360;  // far outside: wrapping once is not enough
  S = ClampInteger(S, 0, 99);
  V = ClampInteger(V, 0, 99);
  int32_t r, g, b;
  if (S == 0) {
    r = g = b = V;
  } else {
    // An input of 720 is still 360 after one wrap and would otherwise land in sector 6.
    if (H == 360) H = 0;
    const int32_t sector = H / 60, f = H % 60;
    // 5940 is 99 * 60, the scale of S times the degrees in a sector. H = 30, S = V = 99 gives p =
    // 0 and t = 99 - 49 = 50, which scales to 129: a round trip from 128 is not exact.
    const int32_t p = V - S * V / 99, q = V - S * V * f / 5940, t = V - S * V * (60 - f) / 5940;
    switch (sector) {
      case 0: r = V, g = t, b = p; break;
      case 1: r = q, g = V, b = p; break;
      case 2: r = p, g = V, b = t; break;
      case 3: r = p, g = q, b = V; break;
      case 4: r = t, g = p, b = V; break;
      default: r = V, g = p, b = q; break;
    }
  }
  auto scale = [](int32_t v) { return ClampByte(int32_t(IERound(v / 99.0 * 255))); };
  C = MakeRGB(scale(r), scale(g), scale(b));
}

// ---- kernels

double TriangleFilter(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double HermiteFilter(double x) {
  x = std::fabs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

double BellFilter(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}

// The pieces meet at x = 1 with 1/6. The centre weighs only 2/3, so this kernel smooths even when
// sampled exactly on a pixel.
double BSplineFilter(double x) {
  x = std::fabs(x);
  if (x < 1) return x * x * x / 2 - x * x + 2.0 / 3;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}

double SincFunction(double x) {
  // The limit at 0, where the quotient would be 0 / 0.
  if (x == 0) return 1;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

double Lanczos3Filter(double x) { return std::fabs(x) < 3 ? SincFunction(x) * SincFunction(x / 3) : 0; }

double MitchellFilter(double x) {
  x = std::fabs(x);
  const double x2 = x * x, x3 = x2 * x;
  if (x < 1) return (7 * x3 - 12 * x2 + 16.0 / 3) / 6;
  if (x < 2) return (-7.0 / 3 * x3 + 12 * x2 - 20 * x + 32.0 / 3) / 6;
  return 0;
}

// Half open, so a sample midway between two pixels takes just one of them: 0.5 counts, -0.5 does
// not.
double BoxFilter(double x) { return (x > -0.5 && x <= 0.5) ? 1 : 0; }

double LinearFilter(double x) {
  if (x >= -1 && x < 0) return x + 1;
  if (x >= 0 && x < 1) return 1 - x;
  return 0;
}

// Row order must follow the enum from rfTriangle to rfLinear. Width bounds the pixels
// BuildContributors visits, so a value below the kernel's real reach would cut off its tails.
const TResampleFilterRow ResampleFilterTable[8] = {
    {TriangleFilter, 1.0}, {HermiteFilter, 1.0},  {BellFilter, 1.5}, {BSplineFilter, 2.0},
    {Lanczos3Filter, 3.0}, {MitchellFilter, 2.0}, {BoxFilter, 1.0},  {LinearFilter, 1.0},
};

const TResampleFilterRow* FindResampleFilter(TResampleFilter Filter) {
  // This check also guards the index below; callers treat null as a filter that needs another
  // routine.
  if (Filter < rfTriangle || Filter > rfLinear) return nullptr;
  return &ResampleFilterTable[Filter - 1];
}
