/*
 * Builds a signed distance field from a bitmap's alpha channel and uses it to draw contour or glow
 * bands along the shape's outline. The generator seeds each pixel from its alpha, spreads
 * distances in two sweeps, then makes those of fully transparent pixels negative. The shading
 * methods walk bitmap and field in step, choosing a blend by the pixel's alpha and a strength by
 * its distance. They overwrite the alpha they test, so the field has to be generated first, from a
 * bitmap of the same size, and the padding passed in has to match the field's.
 */
#include "raster/Bitmap32.SDF.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "raster/Raster32.Blend.h"

namespace {

// Adding a step of 1 or kDiag to FLT_MAX rounds back to FLT_MAX, so unreached cells stay at this
// value instead of becoming infinite.
constexpr float kFar = FLT_MAX;
constexpr float kDiag = 1.4142135f;

inline uint32_t AlphaOf(TColor32 C) { return C >> 24; }
inline TColor32 WithAlpha(TColor32 C, uint32_t A) { return (C & 0x00FFFFFFu) | (A << 24); }

// The band colour with alpha X x Ca / 255 (fraction dropped).
inline TColor32 K(TColor32 C, uint32_t X) { return WithAlpha(C, (X * AlphaOf(C) * 65794u) >> 24); }

// Float to 0..255 by the nearest integer (ties to even); limiting first keeps huge or
// infinite values away from the integer conversion.
inline uint32_t Clamp255(float V) {
  // Written as a negated comparison so that NaN also gives 0 and never reaches the integer
  // conversion.
  if (!(V > 0.0f)) return 0;
  if (V >= 255.0f) return 255;
  return uint32_t(std::nearbyint(V));
}

// Full strength up to distance W, then a linear fall to 0 at W + 1: with W = 2, S = 2.5 gives
// 127.5, rounded to 128. RampOut is the mirror image for the negative distances outside the shape.
inline uint32_t RampIn(float W, float S) { return Clamp255((W + 1.0f - S) * 255.0f); }
inline uint32_t RampOut(float W, float S) { return Clamp255((W + 1.0f + S) * 255.0f); }

// Smoothstep over 0..W. A width of 0 takes the limit of the ramp: nothing at the outline
// and full strength beyond it.
inline uint32_t Smooth(float W, float T) {
  if (!(W > 0.0f)) return T > 0.0f ? 255u : 0u;
  float q = T / W;
  // Distances on the wrong side of the outline count as 0. For example, W = 4 and T = 1 give q =
  // 0.25 and a result of 40.
  if (!(q > 0.0f)) q = 0.0f;
  if (q > 1.0f) q = 1.0f;
  return Clamp255(255.0f * q * q * (3.0f - 2.0f * q));
}

// Source-over in fixed point on premultiplied channels, back to straight colours.
inline TColor32 PMerge(TColor32 F, TColor32 B) {
  const uint32_t fa = AlphaOf(F), ba = AlphaOf(B);
  const uint32_t k = (255u - fa) * 65794u;
  const uint32_t A = fa + ((ba * k) >> 24);
  if (A == 0) return 0;
  TColor32 r = A << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t fc = (((F >> shift) & 0xFFu) * fa * 65794u) >> 24;
    const uint32_t bc = (((B >> shift) & 0xFFu) * ba * 65794u) >> 24;
    const uint32_t c = fc + ((bc * k) >> 24);
    // Neither premultiplied channel exceeds its own alpha, so c is at most A and the quotient
    // stays within 255, without spilling into the next channel.
    r |= ((c * 255u) / A) << shift;
  }
  return r;
}

template <class Fn>
void Shade(const IPtr<IBitmap32>& Bitmap, const float* SDF, int32_t P, Fn&& F) {
  if (!Bitmap || !SDF) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const size_t stride = size_t(w) + 2 * size_t(P);
  for (int32_t y = 0; y < h; ++y) {
    TColor32* line = Bitmap->GetScanLine(y);
    // Skips P padding rows and P padding cells, so row[x] belongs to line[x]. A different P from
    // the field's would shift both the stride and the start.
    const float* row = SDF + (size_t(y) + P) * stride + P;
    for (int32_t x = 0; x < w; ++x) F(line[x], row[x]);
  }
  ClearMMXState();
}

void InnerShade(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 C, int32_t P, uint8_t O,
                uint32_t (*Strength)(float, float), float W) {
  Shade(Bitmap, SDF, P, [&](TColor32& p, float s) {
    const uint32_t a = AlphaOf(p);
    if (a == 0) return;
    // Partly covered edge pixels take the band colour outright, keeping their coverage as alpha;
    // the distance is not consulted.
    if (a < 255) {
      p = K(C, a);
      return;
    }
    const TColor32 f = K(C, Strength(W, s));
    if (O == 255)
      MergeInPlace(f, p);
    else
      p = MergeValue(f, WithAlpha(p, O));
  });
}

}  // namespace

void TCamfer3SignedDistanceFieldGenerator::GenerateSDF(const IPtr<IBitmap32>& Bitmap, TSDFType SDFType) {
  FSDFPadding = 1;
  FSDF.clear();
  if (!Bitmap) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return;
  const size_t stride = size_t(w) + 2, rows = size_t(h) + 2;
  // The one-cell border stays at kFar, so the sweeps can read all neighbours of edge pixels
  // without bounds checks, and the border never supplies a smaller distance.
  FSDF.assign(stride * rows, kFar);
  float* f = FSDF.data();

  for (int32_t y = 0; y < h; ++y) {
    const TColor32* line = Bitmap->GetScanLine(y);
    const TColor32* up = y > 0 ? Bitmap->GetScanLine(y - 1) : nullptr;
    const TColor32* down = y + 1 < h ? Bitmap->GetScanLine(y + 1) : nullptr;
    float* cell = f + (size_t(y) + 1) * stride + 1;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = AlphaOf(line[x]);
      float v;
      switch (SDFType) {
        case sdfInside:
          // Seeds are 0 on transparent pixels, so opaque ones measure their depth into the shape.
          // sdfOutside does the reverse, and the default case seeds the outline to measure both
          // ways.
          v = a == 255 ? kFar : a == 0 ? 0.0f : float(a) / 255.0f;
          break;
        case sdfOutside:
          v = a == 0 ? kFar : a == 255 ? 0.0f : float(255 - a) / 255.0f;
          break;
        default: {
          if (a == 0) {
            v = kFar;
          } else if (a < 255) {
            // Lower coverage puts the pixel further from the outline: alpha 64 gives 191 / 255,
            // about 0.75.
            v = float(255 - a) / 255.0f;
          } else {
            // Neighbours outside the picture count as equal.
            const bool edge = (x > 0 && AlphaOf(line[x - 1]) != a) || (x + 1 < w && AlphaOf(line[x + 1]) != a) ||
                              (up && AlphaOf(up[x]) != a) || (down && AlphaOf(down[x]) != a);
            v = edge ? 0.0f : kFar;
          }
          break;
        }
      }
      cell[x] = v;
    }
  }

  // The first sweep carries distances down and to the right. It works in place, relying on the row
  // above and the cell to the left being finished.
  for (int32_t y = 0; y < h; ++y) {
    float* c = f + (size_t(y) + 1) * stride + 1;
    const float* u = c - stride;
    for (int32_t x = 0; x < w; ++x) {
      float v = c[x];
      v = std::min(v, float(u[x - 1] + kDiag));
      v = std::min(v, float(u[x] + 1.0f));
      v = std::min(v, float(u[x + 1] + kDiag));
      v = std::min(v, float(c[x - 1] + 1.0f));
      c[x] = v;
    }
  }
  // The second sweep runs in exactly the opposite order and starts from the first one's results,
  // bringing in distances from below and from the right. A cell two across and one down from a
  // seed ends at 1 + 1.4142, about 2.41.
  for (int32_t y = h - 1; y >= 0; --y) {
    float* c = f + (size_t(y) + 1) * stride + 1;
    const float* d = c + stride;
    for (int32_t x = w - 1; x >= 0; --x) {
      float v = c[x];
      v = std::min(v, float(c[x + 1] + 1.0f));
      v = std::min(v, float(d[x - 1] + kDiag));
      v = std::min(v, float(d[x] + 1.0f));
      v = std::min(v, float(d[x + 1] + kDiag));
      c[x] = v;
    }
  }
  // The sign comes last because a negative value would win every minimum in the sweeps. A bitmap
  // without any seed keeps kFar, or -kFar where transparent.
  for (int32_t y = 0; y < h; ++y) {
    const TColor32* line = Bitmap->GetScanLine(y);
    float* c = f + (size_t(y) + 1) * stride + 1;
    for (int32_t x = 0; x < w; ++x)
      if (AlphaOf(line[x]) == 0) c[x] = -c[x];
  }
}

// AA arrives as the band width W. The field needs real depths in opaque pixels: one made with
// sdfOutside holds 0 there, which would put the whole shape at full band strength.
void TSignedDistanceFieldShader::InnerContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                              int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  InnerShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity, &RampIn, AA);
}

void TSignedDistanceFieldShader::InnerGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                           int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  InnerShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity,
             [](float W, float S) -> uint32_t { return 255u - Smooth(W, S); }, AA);
}

namespace {

void OuterShade(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 C, int32_t P, uint8_t O, bool Glow,
                float W) {
  Shade(Bitmap, SDF, P, [&](TColor32& p, float s) {
    const uint32_t a = AlphaOf(p);
    if (a == 0) {
      // Distances are negative here, so Smooth gets -s while RampOut takes s as it is.
      p = K(C, Glow ? 255u - Smooth(W, -s) : RampOut(W, s));
    } else if (a < 255) {
      // At full opacity the edge pixel is merged with the band colour using its own alpha.
      // Otherwise the band colour, weighted by the missing coverage 255 - a, goes over the shape
      // at opacity O.
      if (O == 255)
        p = MergeValue(p, C);
      else
        p = PMerge(WithAlpha(C, 255u - a), WithAlpha(p, O));
    } else if (O < 255) {
      p = WithAlpha(p, O);
    }
  });
}

void MiddleShade(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 C, int32_t P, uint8_t O, bool Glow,
                 float W) {
  Shade(Bitmap, SDF, P, [&](TColor32& p, float s) {
    const uint32_t a = AlphaOf(p);
    if (a == 0) {
      p = K(C, Glow ? 255u - Smooth(W, -s) : RampOut(W, s));
    } else if (a < 255) {
      // Partly covered pixels lie on the outline, in the middle of the band, so they become the
      // plain band colour.
      p = C;
    } else if (Glow) {
      // In this branch g is the weight of the shape, growing from 0 at the outline to 255 at depth
      // W; in the contour branch below it is the weight of the band, hence the swapped
      // complements.
      const uint32_t g = Smooth(W, s);
      if (O == 255)
        p = MergeValue(WithAlpha(p, g), C);
      else
        p = PMerge(WithAlpha(C, 255u - g), WithAlpha(p, O));
    } else {
      const uint32_t g = RampIn(W, s);
      if (O == 255)
        p = MergeValue(WithAlpha(p, 255u - g), C);
      else
        p = PMerge(WithAlpha(C, g), WithAlpha(p, O));
    }
  });
}

}  // namespace

void TSignedDistanceFieldShader::MiddleContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                               int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  MiddleShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity, false, AA);
}

void TSignedDistanceFieldShader::MiddleGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                            int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  MiddleShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity, true, AA);
}

void TSignedDistanceFieldShader::OuterContour(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                              int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  OuterShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity, false, AA);
}

void TSignedDistanceFieldShader::OuterGlow(const IPtr<IBitmap32>& Bitmap, const float* SDF, TColor32 Color,
                                           int32_t SDFPadding, float AA, uint8_t ShapeOpacity) {
  OuterShade(Bitmap, SDF, Color, SDFPadding, ShapeOpacity, true, AA);
}
