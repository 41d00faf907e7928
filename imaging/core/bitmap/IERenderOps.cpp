/*
 * Combines one source pixel with one destination pixel and writes the result over the destination.
 * BlendPixelRGB handles the operations that need the whole pixel or the row number, such as the
 * HSL, stereo and luminosity ones; the others treat red, green and blue independently and go
 * through Channel. Nothing is kept between calls, though some operations read the global gray
 * coefficients or the cosine table.
 */
#include "imaging/core/bitmap/IERenderOps.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdlib>

#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// Round half to even, as the library's rounding always did.
inline double RoundHalfEven(double v) { return std::nearbyint(v); }
// The cast cuts off the fraction, so callers round first; the clamp must come before it because a
// value outside 0..255 does not convert to a byte reliably.
inline uint8_t ClampRealByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// Blends one channel, s and d both 0..255, in integer arithmetic apart from screen and soft light.
// Results are cut to a byte by the caller, so each formula has to end within 0..255 by itself or
// by its min and max.
inline int32_t Channel(int32_t s, int32_t d, TIERenderOperation op) {
  switch (op) {
    case ielAdd: return std::min(255, s + d);
    case ielSub: return std::abs(d - s);
    // A source of 0 divides by 1 and leaves d as it is.
    case ielDiv: return std::min(255, d / std::max(1, s));
    // Divides by 256 rather than 255, so white on white gives 254.
    case ielMul: return (d * s) >> 8;
    case ielOR: return d | s;
    case ielAND: return d & s;
    case ielXOR: return d ^ s;
    case ielMAX: return std::max(d, s);
    case ielMIN: return std::min(d, s);
    case ielAverage: return (d + s) >> 1;
    case ielScreen: return int32_t(255.0 - double(255 - d) * (255 - s) / 255.0);
    case ielNegation: return 255 - std::abs(255 - s - d);
    case ielExclusion: return s + d - ((s * d) >> 7);
    // The destination decides between darkening and lightening; ielHardLight is the same formula
    // decided by the source. With s = 200 and d = 100 overlay gives 20000 >> 7 = 156, hard light
    // 255 - 66 = 189.
    case ielOverlay: return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case ielHardLight: return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    // A black source squares the destination and a white one takes its square root, on a 0..1
    // scale: d = 64 becomes 16 or 127.
    case ielSoftLight: {
      const double a = s / 255.0, b = d / 255.0;
      const double x = a < 0.5 ? (1 - 2 * a) * b * b + 2 * a * b : std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a);
      return int32_t(255 * x);
    }
    // Mixes the product m and the screen c by the destination itself: dark pixels lean to m,
    // bright ones to c.
    case ielXFader: {
      const int32_t m = (d * s) >> 8, c = 255 - (((255 - d) * (255 - s)) >> 8);
      return m + (((c - m) * d) >> 8);
    }
    // In this group the equality tests catch the divisor that would be zero, and min or max
    // catches quotients beyond a byte.
    case ielColorEdge: return s == 255 ? 255 : std::min(255, (d << 8) / (255 - s));
    case ielColorBurn: return s == 0 ? 0 : std::max(0, 255 - ((255 - d) << 8) / s);
    case ielInverseColorDodge: return d == 255 ? 255 : std::min(255, (s << 8) / (255 - d));
    case ielInverseColorBurn: return d == 0 ? 0 : std::max(0, 255 - ((255 - s) << 8) / d);
    case ielSoftDodge:
      if (s + d < 256) return s == 255 ? 255 : std::min(255, (d << 7) / (255 - s));
      // Here s + d is at least 256, so d cannot be 0; the same holds for s in ielSoftBurn.
      return std::max(0, 255 - ((255 - s) << 7) / d);
    case ielSoftBurn:
      if (s + d < 256) return d == 255 ? 255 : std::min(255, (s << 7) / (255 - d));
      return std::max(0, 255 - ((255 - d) << 7) / s);
    case ielReflect: return s == 255 ? 255 : std::min(255, d * d / (255 - s));
    case ielGlow: return d == 255 ? 255 : std::min(255, s * s / (255 - d));
    case ielFreeze: return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
    case ielEat: return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
    case ielSubtractive: return std::clamp(s + d - 256, 0, 255);
    // The start-up's cosine weights (filled before any picture is drawn).
    case ielInterpolation: return std::min(255, IECosineTab[s] + IECosineTab[d]);
    case ielStamp: return std::clamp(d + 2 * s - 256, 0, 255);
    default: return d;
  }
}

}  // namespace

void BlendPixelRGB(const TRGB* Source, TRGB* Dest, TIERenderOperation Operation, int32_t Row) {
  // A copy, so the result is right even when Source and Dest are the same pixel.
  const TRGB s = *Source;
  TRGB& d = *Dest;
  switch (Operation) {
    case ielNormal: d = s; return;
    case ielRed: d.r = s.r; return;
    case ielGreen: d.g = s.g; return;
    case ielBlue: d.b = s.b; return;
    case ielHue:
    case ielSaturation:
    case ielColor:
    case ielLuminosity: {
      double sh, ss, sl, dh, ds, dl;
      RGBToHSL(s, sh, ss, sl);
      RGBToHSL(d, dh, ds, dl);
      // The operation names the component taken from the source; the rest stays the destination's,
      // except that ielColor takes both hue and saturation.
      if (Operation == ielHue) d = HSLToRGB(sh, ds, dl);
      else if (Operation == ielSaturation) d = HSLToRGB(dh, ss, dl);
      else if (Operation == ielColor) d = HSLToRGB(sh, ss, dl);
      else d = HSLToRGB(dh, ds, sl);
      return;
    }
    case ielStereoBW: {
      const auto& gs = GetIEGlobalSettings();
      auto gray = [&](const TRGB& c) {
        return uint8_t(std::clamp((c.r * gs.RedToGrayCoef + c.g * gs.GreenToGrayCoef + c.b * gs.BlueToGrayCoef) / 100, 0, 255));
      };
      const uint8_t gd = gray(d), gsrc = gray(s);
      // Red carries the destination's gray and the other two channels the source's, so both
      // pictures remain separable by colour.
      d.r = gd;
      d.g = d.b = gsrc;
      return;
    }
    case ielStereoColor: d.g = s.g; d.b = s.b; return;
    case ielStereoColorDubois: {
      // All six inputs are read before d is overwritten, as each output channel depends on every
      // one of them.
      const double dR = d.r, dG = d.g, dB = d.b, sR = s.r, sG = s.g, sB = s.b;
      const double R = 0.4561 * dR + 0.500484 * dG + 0.176381 * dB - 0.0434706 * sR - 0.0879388 * sG - 0.00155529 * sB;
      const double G = -0.0400822 * dR - 0.0378246 * dG - 0.0157589 * dB + 0.378476 * sR + 0.73364 * sG - 0.0184503 * sB;
      const double B = -0.0152161 * dR - 0.0205971 * dG - 0.00546856 * dB - 0.0721527 * sR - 0.112961 * sG + 1.2264 * sB;
      // The negative weights can push a sum below zero: white on black gives about -34 for red,
      // which is clamped to 0.
      d = MakeRGB(ClampRealByte(RoundHalfEven(R)), ClampRealByte(RoundHalfEven(G)), ClampRealByte(RoundHalfEven(B)));
      return;
    }
    // Source rows replace every second destination row, counted from 0; the rows between keep the
    // destination.
    case ielStereoEven: if ((Row & 1) == 0) d = s; return;
    case ielStereoOdd: if ((Row & 1) != 0) d = s; return;
    case ielLuminosity2: {
      int32_t sy, scb, scr, dy, dcb, dcr;
      // The colours are packed with red in the lowest byte. Brightness then comes from the source
      // and both chroma values from the destination.
      RGBToYCbCr(TColor(s.r | (s.g << 8) | (s.b << 16)), sy, scb, scr);
      RGBToYCbCr(TColor(d.r | (d.g << 8) | (d.b << 16)), dy, dcb, dcr);
      YCbCrToRGB(d, sy, dcb, dcr);
      return;
    }
    default:
      // Rejects numbers outside the enumeration before Channel is called three times; the
      // operations handled above do not get this far.
      if (Operation < ielNormal || Operation > ielLuminosity2) return;
      d.r = uint8_t(Channel(s.r, d.r, Operation));
      d.g = uint8_t(Channel(s.g, d.g, Operation));
      d.b = uint8_t(Channel(s.b, d.b, Operation));
      return;
  }
}
