// The drawing primitives of TCustomBitmap32: spans, lines in several accuracies, fills,
// frames, stippled lines, bevels and the whole-image operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.VectorUtils.h"
#include "raster/Raster32.h"

namespace {

using i128 = __int128;

constexpr uint32_t LineInfo = AreaInfoLine + 2;
constexpr uint32_t StippleLineInfo = AreaInfoLine + 4;

// Floor and ceiling of A / B for B > 0.
i128 FloorDiv(i128 a, i128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Integer division truncates towards zero, so negative numerators take their own branch:
// CeilDiv(-7, 2) is -(7 / 2) = -3, while FloorDiv(-7, 2) is -((7 + 1) / 2) = -4.
i128 CeilDiv(i128 a, i128 b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

int32_t FixedRoundInt(TFixed v) { return FixedToIntRound(v); }

TRect LineRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { return MakeRect(X1, Y1, X2, Y2); }

// A rectangle from 64-bit edges, each kept in the 32-bit range (coordinates near its ends
// still give an area to notify).
TRect SpanRect(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
  // The edges arrive in 64 bits so that a caller can add 1 to a coordinate of INT32_MAX without
  // overflow before it is limited here.
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return MakeRect(sat(X1), sat(Y1), sat(X2), sat(Y2));
}

TRect FixedLineRect(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2) {
  return MakeRect(FixedRoundInt(X1), FixedRoundInt(Y1), FixedRoundInt(X2), FixedRoundInt(Y2));
}

// Fraction16 is a share of 65536: alpha 200 with 32768 becomes 100. The colour channels stay as
// they are.
TColor32 ScaleAlpha(TColor32 Color, uint64_t Fraction16) {
  const uint64_t a = (Fraction16 * (Color >> 24)) >> 16;
  return (Color & 0x00FFFFFFu) | (static_cast<TColor32>(a & 0xFF) << 24);
}

// The pixels of the Bresenham line from (X1, Y1) to (X2, Y2) (dx and dy not 0) that lie
// inside Clip, each given to Plot as a pointer. The first visible pixel and its error term
// are computed directly, so the clip never shifts a pixel; the loop runs only over
// visible pixels. The major axis is x when |dx| >= |dy|. False when nothing is visible.
template <class TPlot>
bool ClippedBresenham(TCustomBitmap32& B, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, bool L, const TRect& Clip,
                      TPlot Plot) {
  // The differences of two 32-bit coordinates need up to 33 bits, and the products formed from
  // them below can exceed 64, hence the 128-bit arithmetic for the clip.
  const int64_t dx = X2 - X1, dy = Y2 - Y1;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t am = xMajor ? std::llabs(dx) : std::llabs(dy);  // major length
  const int64_t bm = xMajor ? std::llabs(dy) : std::llabs(dx);  // minor length
  const int64_t sa = (xMajor ? dx : dy) > 0 ? 1 : -1;
  const int64_t sb = (xMajor ? dy : dx) > 0 ? 1 : -1;
  // From here on the line is described by a along the major axis and b along the minor one, with
  // signs sa and sb. Pixel i lies at a1 + sa * i and b1 + sb * k, where k is the number of minor
  // steps made so far.
  const int64_t a1 = xMajor ? X1 : Y1, b1 = xMajor ? Y1 : X1;
  const int64_t aMin = xMajor ? Clip.Left : Clip.Top, aMax = (xMajor ? Clip.Right : Clip.Bottom) - 1;
  const int64_t bMin = xMajor ? Clip.Top : Clip.Left, bMax = (xMajor ? Clip.Bottom : Clip.Right) - 1;
  if (aMax < aMin || bMax < bMin) return false;

  // Pixel am is the end point, so without L the range stops one pixel before it.
  i128 iLo = 0, iHi = L ? am : am - 1;
  // Major range.
  if (sa > 0) {
    iLo = std::max<i128>(iLo, aMin - a1);
    iHi = std::min<i128>(iHi, aMax - a1);
  } else {
    iLo = std::max<i128>(iLo, a1 - aMax);
    iHi = std::min<i128>(iHi, a1 - aMin);
  }
  // Minor range: the step count k of pixel i is floor((2 bm i + am) / (2 am)).
  const i128 kLo = sb > 0 ? bMin - b1 : b1 - bMax;
  // A negative kHi means that the clip lies entirely behind the start on the minor axis, which the
  // line only moves away from.
  const i128 kHi = sb > 0 ? bMax - b1 : b1 - bMin;
  if (kHi < 0) return false;
  // The smallest i whose step count reaches kLo. With am = 10, bm = 4 and kLo = 1 this is ceil(10
  // / 8) = 2; pixel 1 has k = floor(18 / 20) = 0 and pixel 2 has k = floor(26 / 20) = 1.
  if (kLo > 0) iLo = std::max<i128>(iLo, CeilDiv(2 * i128(am) * kLo - am, 2 * i128(bm)));
  // The last i before the step count reaches kHi + 1. With the same line and kHi = 1 it is ceil(30
  // / 8) - 1 = 3, since pixel 4 is the first with k = 2.
  iHi = std::min<i128>(iHi, CeilDiv(2 * i128(am) * (kHi + 1) - am, 2 * i128(bm)) - 1);
  if (iLo > iHi) return false;

  const i128 k = FloorDiv(2 * i128(bm) * iLo + am, 2 * i128(am));
  // The error term that an unclipped walk would have on reaching iLo; it is at least 0 when the
  // next pixel takes a minor step. For am = 10 and bm = 4 it starts at -2, becomes 6 at pixel 1,
  // and so pixel 2 is the first one moved over.
  int64_t e = static_cast<int64_t>(2 * i128(bm) * (iLo + 1) - am - 2 * i128(am) * k);
  const int64_t a = a1 + sa * static_cast<int64_t>(iLo);
  const int64_t b = b1 + sb * static_cast<int64_t>(k);
  const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
  const ptrdiff_t w = B.Width();
  const ptrdiff_t stepA = xMajor ? sa : sa * w, stepB = xMajor ? sb * w : sb;
  PColor32 p = B.Bits() + x + y * w;
  const int64_t incMinor = 2 * bm - 2 * am, incPlain = 2 * bm;
  // n counts down to 0 inclusive, so iHi - iLo + 1 pixels are plotted. The pointer is advanced
  // once more after the last one but is not read there.
  for (int64_t n = static_cast<int64_t>(iHi - iLo); n >= 0; --n) {
    Plot(p);
    if (e >= 0) {
      p += stepB;
      e += incMinor;
    } else {
      e += incPlain;
    }
    p += stepA;
  }
  return true;
}

// The stepping of the anti-aliased integer lines: along the major axis one pixel per step,
// the minor axis advancing by a fraction E of 2^Bits per step. The 16-bit fraction is the
// line's own; lines beyond its range (a step below 1/65536 of a pixel, or a minor length
// from 32768 on, whose shifted length leaves 32 bits) take a 32-bit fraction, computed in
// 64 bits, so that no line walks the wrong way.
struct TAAStep {
  int Bits = 16;
  uint64_t E = 0;
  uint64_t One = 1u << 16;
  // Major must not be 0. A slope of 1 in 3 gives E = 21845 in 16 bits; 1 in 100000 would give 0,
  // so it changes to 32 bits and E = 42949. Equal lengths give E = One, which makes a minor step
  // each time and leaves the fraction at 0.
  TAAStep(uint64_t Minor, uint64_t Major) {
    E = (Minor << 16) / Major;
    if ((E == 0 && Minor != 0) || Minor >= 32768) {
      Bits = 32;
      E = static_cast<uint64_t>((static_cast<unsigned __int128>(Minor) << 32) / Major);
    }
    One = uint64_t(1) << Bits;
  }
  // The top eight bits of the fraction, whichever width is in use: half a pixel is 128.
  uint32_t Weight(uint64_t F) const { return static_cast<uint32_t>(F >> (Bits - 8)) & 0xFF; }
};

// CombineInPlace(Value, P[i], W) over a run for a weight 1..254: per channel
// ((X - Y) * W + 256 * Y + 128) >> 8, the combine formula, four pixels at a time.
void CombineRunWithWeight(TColor32 Value, PColor32 P, int32_t Count, uint32_t W) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i x16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(Value)), zero);
  // The part that depends only on Value is computed once, with the rounding 128 included. For a
  // channel the full sum is at most 255 * 256 + 128 = 65408, so it fits an unsigned 16-bit lane
  // and needs no wider arithmetic.
  const __m128i xw = _mm_add_epi16(_mm_mullo_epi16(x16, _mm_set1_epi16(static_cast<int16_t>(W))), _mm_set1_epi16(128));
  const __m128i nw = _mm_set1_epi16(static_cast<int16_t>(256 - W));
  for (; i + 4 <= Count; i += 4) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + i));
    // The shift must be the logical one, because sums from 32768 up would count as negative in an
    // arithmetic shift. After it the lanes hold 0..255, so the pack does not change them.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), nw), xw), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), nw), xw), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(P + i), _mm_packus_epi16(lo, hi));
  }
#endif
  const uint32_t nw1 = 256 - W;
  // Handles the last one to three pixels, or the whole run without SSE2. Two channels share one
  // 32-bit word; since neither sum passes 65408, nothing carries into the neighbour.
  for (; i < Count; ++i) {
    const TColor32 y = P[i];
    const uint32_t rb = ((Value & 0x00FF00FFu) * W + (y & 0x00FF00FFu) * nw1 + 0x00800080u) >> 8;
    // Alpha and green were moved down by 8 bits for the multiplication, so their results already
    // stand in the right bytes and need no shift back.
    const uint32_t ag = ((Value >> 8) & 0x00FF00FFu) * W + ((y >> 8) & 0x00FF00FFu) * nw1 + 0x00800080u;
    P[i] = (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Spans

void TCustomBitmap32::HorzLine(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  // Both ends are inclusive, hence the + 1. Nothing is clipped and no change is reported, which is
  // left to the callers.
  FillLongs(GetPixelPtr(X1, Y), X2 - X1 + 1, Value);
}

// In measuring mode the span is reported as given, unclipped, and no pixel is touched. Otherwise
// the ends are put in order before clipping, and only the visible part is drawn and reported.
void TCustomBitmap32::HorzLineS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(SpanRect(X1, Y, X2, int64_t(Y) + 1), AreaInfoRect);
    return;
  }
  if (X2 < X1) std::swap(X1, X2);
  X1 = std::max(X1, FClipRect.Left);
  // X2 is inclusive while the clip's right edge is exclusive, hence the - 1.
  X2 = std::min(X2, FClipRect.Right - 1);
  if (Y >= FClipRect.Top && Y < FClipRect.Bottom && X1 <= X2) {
    HorzLine(X1, Y, X2, Value);
    Changed(SpanRect(X1, Y, X2, int64_t(Y) + 1), AreaInfoRect);
  }
}

// The blending variant of HorzLine: unclipped, both ends inclusive, without a report. An empty
// span, such as PlainLine could pass, draws nothing.
void TCustomBitmap32::HorzLineT(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  if (X2 < X1) return;
  PColor32 p = GetPixelPtr(X1, Y);
  const TBlendMem blend = BlendProc;
  for (int32_t n = X2 - X1; n >= 0; --n, ++p) blend(Value, *p);
}

void TCustomBitmap32::HorzLineTS(int32_t X1, int32_t Y, int32_t X2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(SpanRect(X1, Y, X2, int64_t(Y) + 1), AreaInfoRect);
    return;
  }
  if (X2 < X1) std::swap(X1, X2);
  X1 = std::max(X1, FClipRect.Left);
  X2 = std::min(X2, FClipRect.Right - 1);
  if (Y >= FClipRect.Top && Y < FClipRect.Bottom && X1 <= X2) {
    HorzLineT(X1, Y, X2, Value);
    Changed(SpanRect(X1, Y, X2, int64_t(Y) + 1), AreaInfoRect);
  }
}

// Walks down one column by adding the row width to the pointer. Both ends are inclusive and must
// lie inside the bitmap.
void TCustomBitmap32::VertLine(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  if (Y2 < Y1) return;
  PColor32 p = GetPixelPtr(X, Y1);
  for (int32_t n = Y2 - Y1; n >= 0; --n, p += FWidth) *p = Value;
}

// The same order as HorzLineS with the axes exchanged: measure, sort the ends, clip, draw, report.
void TCustomBitmap32::VertLineS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(SpanRect(X, Y1, int64_t(X) + 1, Y2), AreaInfoRect);
    return;
  }
  if (Y2 < Y1) std::swap(Y1, Y2);
  Y1 = std::max(Y1, FClipRect.Top);
  Y2 = std::min(Y2, FClipRect.Bottom - 1);
  if (X >= FClipRect.Left && X < FClipRect.Right && Y1 <= Y2) {
    VertLine(X, Y1, Y2, Value);
    Changed(SpanRect(X, Y1, int64_t(X) + 1, Y2), AreaInfoRect);
  }
}

void TCustomBitmap32::VertLineT(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  if (Y2 < Y1) return;
  PColor32 p = GetPixelPtr(X, Y1);
  const TBlendMem blend = BlendProc;
  for (int32_t n = Y2 - Y1; n >= 0; --n, p += FWidth) blend(Value, *p);
}

void TCustomBitmap32::VertLineTS(int32_t X, int32_t Y1, int32_t Y2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(SpanRect(X, Y1, int64_t(X) + 1, Y2), AreaInfoRect);
    return;
  }
  if (Y2 < Y1) std::swap(Y1, Y2);
  Y1 = std::max(Y1, FClipRect.Top);
  Y2 = std::min(Y2, FClipRect.Bottom - 1);
  if (X >= FClipRect.Left && X < FClipRect.Right && Y1 <= Y2) {
    VertLineT(X, Y1, Y2, Value);
    Changed(SpanRect(X, Y1, int64_t(X) + 1, Y2), AreaInfoRect);
  }
}

// A fixed-point line one pixel thick covers parts of two rows, shared out by the fraction of Y.
// Nothing is clipped here, so both rows and all columns must exist; HorzLineXS checks that before
// it comes here.
void TCustomBitmap32::HorzLineX(TFixed X1, TFixed Y, TFixed X2, TColor32 Value) {
  if (X2 < X1) std::swap(X1, X2);
  if (!FMeasuringMode && FBits) {
    const int32_t y0 = Y >> 16;
    // The upper row's share of coverage. For Y = 2.25 the fraction is 16384, so row 2 gets 49151
    // and row 3 gets 16384, or 191 and 64 as byte weights before the gamma table.
    const uint32_t c0 = 65535u - (static_cast<uint32_t>(Y) & 0xFFFFu);
    const int32_t xa = X1 >> 16, xb = X2 >> 16;
    // How much of the first and the last pixel the line covers. HorzLineXS only passes spans
    // longer than one pixel, so there the two are different pixels.
    const uint32_t fa = 65535u - (static_cast<uint32_t>(X1) & 0xFFFFu), fb = static_cast<uint32_t>(X2) & 0xFFFFu;
    for (int row = 0; row < 2; ++row) {
      const uint32_t c = row == 0 ? c0 : 65535u - c0;
      // On a whole Y the second row has no share; skipping it also avoids asking for the row below
      // the bitmap when the line lies on the last one.
      if (c == 0) continue;
      PColor32 line = GetScanLine(y0 + row);
      // Row share times end share is a product of two 16-bit values, so a shift by 24 leaves the
      // byte that indexes the table.
      const uint32_t wFirst = GammaTable[(static_cast<uint64_t>(c) * fa) >> 24];
      const uint32_t wMid = GammaTable[c >> 8];
      const uint32_t wLast = GammaTable[(static_cast<uint64_t>(c) * fb) >> 24];
      // A weight of 0 leaves the pixel alone and does not touch it.
      if (wFirst) CombineInPlace(Value, line[xa], wFirst);
      if (wMid)
        for (int32_t x = xa + 1; x < xb; ++x) CombineInPlace(Value, line[x], wMid);
      if (wLast) CombineInPlace(Value, line[xb], wLast);
    }
  }
  Changed(FixedLineRect(X1, Y, X2, Y), LineInfo);
}

// HorzLineX with the axes exchanged: two neighbouring columns share the coverage by the fraction
// of X, and the end pixels are weighted by the fractions of Y1 and Y2.
void TCustomBitmap32::VertLineX(TFixed X, TFixed Y1, TFixed Y2, TColor32 Value) {
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (!FMeasuringMode && FBits) {
    const int32_t x0 = X >> 16;
    const uint32_t c0 = 65535u - (static_cast<uint32_t>(X) & 0xFFFFu);
    const int32_t ya = Y1 >> 16, yb = Y2 >> 16;
    const uint32_t fa = 65535u - (static_cast<uint32_t>(Y1) & 0xFFFFu), fb = static_cast<uint32_t>(Y2) & 0xFFFFu;
    for (int col = 0; col < 2; ++col) {
      const uint32_t c = col == 0 ? c0 : 65535u - c0;
      // A whole X leaves the right column without a share, and it is then not addressed at all.
      if (c == 0) continue;
      const int32_t x = x0 + col;
      const uint32_t wFirst = GammaTable[(static_cast<uint64_t>(c) * fa) >> 24];
      const uint32_t wMid = GammaTable[c >> 8];
      const uint32_t wLast = GammaTable[(static_cast<uint64_t>(c) * fb) >> 24];
      if (wFirst) CombineInPlace(Value, *GetPixelPtr(x, ya), wFirst);
      if (wMid)
        for (int32_t y = ya + 1; y < yb; ++y) CombineInPlace(Value, *GetPixelPtr(x, y), wMid);
      if (wLast) CombineInPlace(Value, *GetPixelPtr(x, yb), wLast);
    }
  }
  Changed(FixedLineRect(X, Y1, X, Y2), LineInfo);
}

// Chooses between the two-row span of HorzLineX and the general line, after trimming X to the
// clip.
void TCustomBitmap32::HorzLineXS(TFixed X1, TFixed Y, TFixed X2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(FixedLineRect(X1, Y, X2, Y), LineInfo);
    return;
  }
  if (X2 < X1) std::swap(X1, X2);
  X1 = std::max(X1, FFixedClipRect.Left);
  X2 = std::min(X2, FFixedClipRect.Right);
  if (X2 < X1) return;
  // HorzLineX writes row Y and the one below, so Y must be at least one whole pixel above the
  // clip's bottom. Shorter spans, and those crossing the top or bottom edge, go to LineXS, which
  // clips for itself. The differences are taken in 64 bits because fixed-point ends can be more
  // than 2^31 apart.
  if (int64_t(X2) - X1 > 65536 && Y >= FFixedClipRect.Top && int64_t(Y) <= int64_t(FFixedClipRect.Bottom) - 65536)
    HorzLineX(X1, Y, X2, Value);
  else
    LineXS(X1, Y, X2, Y, Value, true);
}

// As HorzLineXS, but here the column to the right of X must also lie inside the clip before
// VertLineX may be used.
void TCustomBitmap32::VertLineXS(TFixed X, TFixed Y1, TFixed Y2, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(FixedLineRect(X, Y1, X, Y2), LineInfo);
    return;
  }
  if (Y2 < Y1) std::swap(Y1, Y2);
  Y1 = std::max(Y1, FFixedClipRect.Top);
  Y2 = std::min(Y2, FFixedClipRect.Bottom);
  if (Y2 < Y1) return;
  if (int64_t(Y2) - Y1 > 65536 && X >= FFixedClipRect.Left && int64_t(X) <= int64_t(FFixedClipRect.Right) - 65536)
    VertLineX(X, Y1, Y2, Value);
  else
    LineXS(X, Y1, X, Y2, Value, true);
}

// ---------------------------------------------------------------------------------------
// Stipple pattern

void TCustomBitmap32::SetStipple(const TArrayOfColor32& NewStipple) {
  // A new pattern starts from its first entry, whatever position the old one had reached.
  FStipplePattern = NewStipple;
  FStippleCounter = 0;
}

void TCustomBitmap32::SetStipple(std::initializer_list<TColor32> NewStipple) {
  FStipplePattern.assign(NewStipple.begin(), NewStipple.end());
  FStippleCounter = 0;
}

namespace {

// Counter mod N in [0, N) in one step, whatever its size; NaN and infinities restart at 0.
float WrapCounter(float Counter, size_t N) {
  const double n = static_cast<double>(N);
  double c = Counter;
  if (!std::isfinite(c)) return 0;
  // Subtracting whole multiples rounded down also brings negative values into range: -0.5 with N =
  // 4 becomes 3.5.
  c -= n * std::floor(c / n);
  // A tiny negative value plus N can round to N itself, which would index past the pattern.
  if (!(c >= 0) || c >= n) c = 0;
  float r = static_cast<float>(c);
  // Rounding to Single can reach N itself.
  if (r >= static_cast<float>(n)) r = 0;
  return r;
}

}  // namespace

// Moves the pattern on by a length in pixels without drawing, for the parts of a line that
// clipping removes. Without a pattern the counter stays as it is.
void TCustomBitmap32::AdvanceStippleCounter(float LengthPixels) {
  const size_t n = FStipplePattern.size();
  if (n == 0) return;
  const float a = LengthPixels * FStippleStep;
  if (a != 0) FStippleCounter = WrapCounter(FStippleCounter + a, n);
}

// Reads the pattern at a fractional position, mixing two neighbouring entries, and then advances
// the counter by the step. So the result depends on how many colours were taken before, and
// callers must ask exactly once for a pixel they draw. Without a pattern it answers opaque black.
TColor32 TCustomBitmap32::GetStippleColor() {
  const size_t n = FStipplePattern.size();
  if (n == 0) return 0xFF000000u;
  FStippleCounter = WrapCounter(FStippleCounter, n);
  // Subtracting a half before rounding picks the entry at or below the counter. At counter 0 the
  // argument is -0.5, which may round to -1, hence the clamp.
  int32_t i = RoundToInt(FStippleCounter - 0.5f);
  i = std::clamp<int32_t>(i, 0, static_cast<int32_t>(n) - 1);
  // The share of the next entry in 0..255. At counter 1.25 the index is 1 and w is 64, so entry 1
  // gets weight 191 against entry 2.
  const int32_t w = RoundToInt((FStippleCounter - static_cast<float>(i)) * 255.0f);
  TColor32 result;
  if (w == 0)
    result = FStipplePattern[static_cast<size_t>(i)];
  else {
    // The last entry mixes with the first, so the pattern closes without a seam.
    const TColor32 next = static_cast<size_t>(i) + 1 < n ? FStipplePattern[static_cast<size_t>(i) + 1] : FStipplePattern[0];
    result = CombineValue(FStipplePattern[static_cast<size_t>(i)], next, static_cast<TColor32>(255 - w));
  }
  FStippleCounter += FStippleStep;
  return result;
}

namespace {

// Moves an end of a stippled span into [Lo, Hi) and answers how many pixels that cut off,
// so the stipple counter can advance over them and the pattern stays where it would be
// without clipping.
int64_t ClipToRange(int64_t& V, int64_t Lo, int64_t Hi) {
  // With the range 0..10, -3 moves to 0 and 12 moves to 9, and both answer 3 pixels cut. Lo must
  // be below Hi.
  if (V < Lo) {
    const int64_t cut = Lo - V;
    V = Lo;
    return cut;
  }
  if (V >= Hi) {
    const int64_t cut = V - Hi + 1;
    V = Hi - 1;
    return cut;
  }
  return 0;
}

}  // namespace

// X1 and X2 are both inclusive and are not sorted, unlike in HorzLineTS, because the pattern runs
// from X1 towards X2 and may go left. Pixels that clipping removes still advance the counter, so a
// following line continues the pattern at the right place.
void TCustomBitmap32::HorzLineTSP(int32_t X1, int32_t Y, int32_t X2) {
  if (FMeasuringMode) {
    Changed(SpanRect(std::min(X1, X2), Y, int64_t(std::max(X1, X2)) + 1, int64_t(Y) + 1), AreaInfoRect);
    return;
  }
  if (Empty()) return;
  const int64_t length = std::llabs(int64_t(X2) - X1) + 1;
  const int64_t lo = std::min(X1, X2), hi = std::max(X1, X2);
  // A line wholly outside must leave here: ClipToRange would move both its ends onto the same edge
  // pixel, which would then be drawn.
  if (Y < FClipRect.Top || Y >= FClipRect.Bottom || hi < FClipRect.Left || lo >= FClipRect.Right) {
    AdvanceStippleCounter(static_cast<float>(length));
    return;
  }
  int64_t x1 = X1, x2 = X2;
  // The pixels cut off at the start are counted before drawing; those cut at the far end only
  // after the loop, as the colours in between depend on the counter.
  AdvanceStippleCounter(static_cast<float>(ClipToRange(x1, FClipRect.Left, FClipRect.Right)));
  const int64_t cut = ClipToRange(x2, FClipRect.Left, FClipRect.Right);
  const int32_t step = x2 >= x1 ? 1 : -1;
  PColor32 p = GetPixelPtr(static_cast<int32_t>(x1), Y);
  for (int64_t n = std::llabs(x2 - x1); n >= 0; --n, p += step) BlendProc(GetStippleColor(), *p);
  Changed(SpanRect(std::min(x1, x2), Y, std::max(x1, x2) + 1, int64_t(Y) + 1), AreaInfoRect);
  AdvanceStippleCounter(static_cast<float>(cut));
}

// HorzLineTSP for a column: it runs from Y1 towards Y2 in either direction and keeps the counter
// in step over the clipped parts.
void TCustomBitmap32::VertLineTSP(int32_t X, int32_t Y1, int32_t Y2) {
  if (FMeasuringMode) {
    Changed(SpanRect(X, std::min(Y1, Y2), int64_t(X) + 1, int64_t(std::max(Y1, Y2)) + 1), AreaInfoRect);
    return;
  }
  if (Empty()) return;
  const int64_t length = std::llabs(int64_t(Y2) - Y1) + 1;
  const int64_t lo = std::min(Y1, Y2), hi = std::max(Y1, Y2);
  if (X < FClipRect.Left || X >= FClipRect.Right || hi < FClipRect.Top || lo >= FClipRect.Bottom) {
    AdvanceStippleCounter(static_cast<float>(length));
    return;
  }
  int64_t y1 = Y1, y2 = Y2;
  AdvanceStippleCounter(static_cast<float>(ClipToRange(y1, FClipRect.Top, FClipRect.Bottom)));
  const int64_t cut = ClipToRange(y2, FClipRect.Top, FClipRect.Bottom);
  // Widened before the sign is changed, so the pointer can walk upwards a row at a time.
  const ptrdiff_t step = y2 >= y1 ? FWidth : -static_cast<ptrdiff_t>(FWidth);
  PColor32 p = GetPixelPtr(X, static_cast<int32_t>(y1));
  for (int64_t n = std::llabs(y2 - y1); n >= 0; --n, p += step) BlendProc(GetStippleColor(), *p);
  Changed(SpanRect(X, std::min(y1, y2), int64_t(X) + 1, std::max(y1, y2) + 1), AreaInfoRect);
  AdvanceStippleCounter(static_cast<float>(cut));
}

// ---------------------------------------------------------------------------------------
// Integer lines

namespace {

// The plain stepping of Line and LineT; Plot receives pixel pointers.
template <class TPlot, class TSpanH, class TSpanV>
void PlainLine(TCustomBitmap32& B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, bool L, TPlot Plot, TSpanH SpanH,
               TSpanV SpanV) {
  // The differences are 32-bit here, unlike in LineS, which is enough for ends that both lie in
  // the bitmap, as this stepping requires.
  const int32_t dx = X2 - X1, dy = Y2 - Y1;
  // Axis-parallel lines become spans that leave the end point out, whichever way they run: from x
  // = 5 to x = 2 the span is 3..5, and pixel 2 is plotted only with L. A zero-length line plots
  // its single point only with L.
  if (dx == 0 || dy == 0) {
    if (dx == 0) {
      if (dy > 0)
        SpanV(X1, Y1, Y2 - 1);
      else if (dy < 0)
        SpanV(X1, Y2 + 1, Y1);
    } else {
      if (dx > 0)
        SpanH(X1, Y1, X2 - 1);
      else
        SpanH(X2 + 1, Y1, X1);
    }
    if (L) Plot(B.GetPixelPtr(X2, Y2));
    return;
  }
  const ptrdiff_t w = B.Width();
  const ptrdiff_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? w : -w;
  const int32_t ax = std::abs(dx), ay = std::abs(dy);
  PColor32 p = B.GetPixelPtr(X1, Y1);
  if (ay < ax) {
    // Starting at half the major length puts the minor steps in the middle of their runs. With ax
    // = 10 and ay = 4, e goes 5, 9, 13, so the third pixel is the first on the next row, exactly
    // as in ClippedBresenham; clipped and unclipped lines therefore match.
    int32_t e = ax / 2;
    for (int32_t n = ax; n > 0; --n) {
      Plot(p);
      e += ay;
      p += sx;
      if (e >= ax) {
        p += sy;
        e -= ax;
      }
    }
  } else {
    int32_t e = ay / 2;
    for (int32_t n = ay; n > 0; --n) {
      Plot(p);
      e += ax;
      p += sy;
      if (e >= ay) {
        p += sx;
        e -= ay;
      }
    }
  }
  // After the loop the pointer stands on (X2, Y2), which has not been plotted yet.
  if (L) Plot(p);
}

}  // namespace

// Unclipped: both ends must lie inside the bitmap. The local object reports the line's area from
// its destructor, so the report comes after the drawing and also on the early return of measuring
// mode.
void TCustomBitmap32::Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  struct TNotify {
    TCustomBitmap32* B;
    TRect R;
    ~TNotify() { B->Changed(R, LineInfo); }
  } notify{this, LineRect(X1, Y1, X2, Y2)};
  if (FMeasuringMode) return;
  PlainLine(
      *this, X1, Y1, X2, Y2, L, [Value](PColor32 p) { *p = Value; },
      [this, Value](int32_t a, int32_t y, int32_t b) { HorzLine(a, y, b, Value); },
      [this, Value](int32_t x, int32_t a, int32_t b) { VertLine(x, a, b, Value); });
}

// As Line, but blended. Because PlainLine keeps the end point out of its spans, no pixel is
// blended twice.
void TCustomBitmap32::LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  struct TNotify {
    TCustomBitmap32* B;
    TRect R;
    ~TNotify() { B->Changed(R, LineInfo); }
  } notify{this, LineRect(X1, Y1, X2, Y2)};
  if (FMeasuringMode) return;
  // Looked up once and captured by value, so the inner loop does not fetch it again.
  const TBlendMem blend = BlendProc;
  PlainLine(
      *this, X1, Y1, X2, Y2, L, [Value, blend](PColor32 p) { blend(Value, *p); },
      [this, Value](int32_t a, int32_t y, int32_t b) { HorzLineT(a, y, b, Value); },
      [this, Value](int32_t x, int32_t a, int32_t b) { VertLineT(x, a, b, Value); });
}

// The clipped version of Line. The ends may be anywhere in the 32-bit range, so the differences
// are taken in 64 bits.
void TCustomBitmap32::LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  if (FMeasuringMode) {
    Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
    return;
  }
  if (Empty()) return;
  const int64_t dx = int64_t(X2) - X1, dy = int64_t(Y2) - Y1;
  // Axis-parallel lines go through the clipped spans, since ClippedBresenham needs both
  // differences to be non-zero. Subtracting 1 from the larger end or adding 1 to the smaller
  // cannot overflow, because the other end lies beyond it.
  if (dx == 0 || dy == 0) {
    if (dx == 0) {
      if (dy > 0)
        VertLineS(X1, Y1, Y2 - 1, Value);
      else if (dy < 0)
        VertLineS(X1, Y2 + 1, Y1, Value);
    } else {
      if (dx > 0)
        HorzLineS(X1, Y1, X2 - 1, Value);
      else
        HorzLineS(X2 + 1, Y1, X1, Value);
    }
    if (L) SetPixelS(X2, Y2, Value);
    Changed();
    return;
  }
  // The report covers the whole line as given, but is made only when at least one pixel was
  // visible.
  if (ClippedBresenham(*this, X1, Y1, X2, Y2, L, FClipRect, [Value](PColor32 p) { *p = Value; }))
    Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
}

// The blended counterpart of LineS. The span stops before the end point, and SetPixelTS adds that
// point only with L, so it is blended once.
void TCustomBitmap32::LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  if (FMeasuringMode) {
    Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
    return;
  }
  if (Empty()) return;
  const int64_t dx = int64_t(X2) - X1, dy = int64_t(Y2) - Y1;
  if (dx == 0 || dy == 0) {
    if (dx == 0) {
      if (dy > 0)
        VertLineTS(X1, Y1, Y2 - 1, Value);
      else if (dy < 0)
        VertLineTS(X1, Y2 + 1, Y1, Value);
    } else {
      if (dx > 0)
        HorzLineTS(X1, Y1, X2 - 1, Value);
      else
        HorzLineTS(X2 + 1, Y1, X1, Value);
    }
    if (L) SetPixelTS(X2, Y2, Value);
    return;
  }
  const TBlendMem blend = BlendProc;
  if (ClippedBresenham(*this, X1, Y1, X2, Y2, L, FClipRect, [Value, blend](PColor32 p) { blend(Value, *p); }))
    Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
}

// Draws without clipping, and writes a neighbour on the minor side as well as the pixel itself, so
// both must lie inside the bitmap along the whole line. LineAS is the one to use when that is not
// certain.
void TCustomBitmap32::LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  const int64_t dx = int64_t(X2) - X1, dy = int64_t(Y2) - Y1;
  if (dx == 0 || dy == 0) {
    LineT(X1, Y1, X2, Y2, Value, L);
    return;
  }
  struct TNotify {
    TCustomBitmap32* B;
    TRect R;
    ~TNotify() { B->Changed(R, LineInfo); }
  } notify{this, LineRect(X1, Y1, X2, Y2)};
  if (FMeasuringMode) return;
  const bool merge = FCombineMode == cmMerge;
  const TBlendMemEx blendEx = BlendMemExOf(FCombineMode);
  PColor32 p = GetPixelPtr(X1, Y1);
  // The start lies exactly on a pixel, so it is drawn at full strength and the loop begins with
  // the first step after it.
  if (merge)
    MergeInPlace(Value, *p);
  else
    BlendInPlace(Value, *p);
  const bool yMajor = std::llabs(dy) > std::llabs(dx);
  const uint64_t major = static_cast<uint64_t>(yMajor ? std::llabs(dy) : std::llabs(dx));
  const uint64_t minor = static_cast<uint64_t>(yMajor ? std::llabs(dx) : std::llabs(dy));
  const ptrdiff_t w = FWidth;
  const ptrdiff_t stepMajor = yMajor ? (dy > 0 ? w : -w) : (dx > 0 ? 1 : -1);
  const ptrdiff_t stepMinor = yMajor ? (dx > 0 ? 1 : -1) : (dy > 0 ? w : -w);
  const TAAStep st(minor, major);
  uint64_t f = 0;
  const uint8_t* G = GammaTable;
  // Major steps lead from the start to the end point; without L the last one is left out.
  for (uint64_t n = L ? major : major - 1; n > 0; --n) {
    f += st.E;
    if (f >= st.One) {
      f -= st.One;
      p += stepMinor;
    }
    p += stepMajor;
    // The fraction is the neighbour's share and its complement the pixel's own: a quarter gives 64
    // for the neighbour and 64 ^ 255 = 191 for the pixel, both then passed through the gamma
    // table.
    const uint32_t wt = st.Weight(f);
    blendEx(Value, *p, G[wt ^ 255]);
    blendEx(Value, p[stepMinor], G[wt]);
  }
}

// The clipped form of LineA. It works out which steps can touch the clip and starts directly at
// the first of them with the fraction the whole line would have there, so clipping does not change
// the shading.
void TCustomBitmap32::LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
  if (FMeasuringMode) {
    Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
    return;
  }
  if (RectIsEmpty(FClipRect) || !FBits) return;
  const int64_t dx = int64_t(X2) - X1, dy = int64_t(Y2) - Y1;
  // An exact diagonal meets pixel centres at each step and has no fraction to share out, so the
  // plain clipped line gives it.
  if (std::llabs(dx) == std::llabs(dy)) {
    LineTS(X1, Y1, X2, Y2, Value, L);
    return;
  }
  if (dx == 0 || dy == 0) {
    if (dx == 0) {
      if (dy > 0)
        VertLineTS(X1, Y1, Y2 - 1, Value);
      else
        VertLineTS(X1, Y2 + 1, Y1, Value);
    } else {
      if (dx > 0)
        HorzLineTS(X1, Y1, X2 - 1, Value);
      else
        HorzLineTS(X2 + 1, Y1, X1, Value);
    }
    if (L) SetPixelTS(X2, Y2, Value);
    return;
  }
  // The stepping of LineA on the whole line, its start taken as a step of fraction 0; only
  // the steps whose pixel or neighbour lies inside the clip are visited, the others are
  // skipped arithmetically.
  const bool xMajor = std::llabs(dx) > std::llabs(dy);
  const int64_t du = xMajor ? std::llabs(dx) : std::llabs(dy);
  const int64_t dv = xMajor ? std::llabs(dy) : std::llabs(dx);
  const int64_t sa = (xMajor ? dx : dy) > 0 ? 1 : -1, sb = (xMajor ? dy : dx) > 0 ? 1 : -1;
  const int64_t a1 = xMajor ? X1 : Y1, b1 = xMajor ? Y1 : X1;
  const int64_t aMin = xMajor ? FClipRect.Left : FClipRect.Top, aMax = (xMajor ? FClipRect.Right : FClipRect.Bottom) - 1;
  const int64_t bMin = xMajor ? FClipRect.Top : FClipRect.Left, bMax = (xMajor ? FClipRect.Bottom : FClipRect.Right) - 1;
  // E cannot be 0 here: dv is at least 1, and where 16 bits would give 0 the 32-bit fraction is
  // taken. The divisions by E below rely on it.
  const TAAStep st(static_cast<uint64_t>(dv), static_cast<uint64_t>(du));

  // Steps are counted from 0 at the start point to du at the end point; the major range of the
  // clip limits them first.
  i128 jLo = 0, jHi = L ? du : du - 1;
  if (sa > 0) {
    jLo = std::max<i128>(jLo, aMin - a1);
    jHi = std::min<i128>(jHi, aMax - a1);
  } else {
    jLo = std::max<i128>(jLo, a1 - aMax);
    jHi = std::min<i128>(jHi, a1 - aMin);
  }
  // Minor offsets (in steps of sb) of the clip's rows.
  const int64_t mLo = sb > 0 ? bMin - b1 : b1 - bMax;
  // m counts minor steps away from the start, so the clip's range is turned round when the line
  // runs towards smaller coordinates.
  const int64_t mHi = sb > 0 ? bMax - b1 : b1 - bMin;
  if (mHi < 0) return;
  // The pixel's offset m or its neighbour's m + 1 must lie in [mLo, mHi].
  if (mLo - 1 > 0) jLo = std::max<i128>(jLo, CeilDiv(i128(mLo - 1) << st.Bits, st.E));
  // The last step whose offset is still at most mHi. With dv = 1, du = 4 and mHi = 0, E is 16384
  // and this gives 65536 / 16384 - 1 = 3; step 4 would be on offset 1.
  jHi = std::min<i128>(jHi, CeilDiv(i128(mHi + 1) << st.Bits, st.E) - 1);
  if (jLo > jHi) return;

  // The total minor advance up to step jLo: its low bits are the fraction and the rest is the
  // number of whole minor steps.
  const i128 prod = jLo * i128(st.E);
  uint64_t f = static_cast<uint64_t>(prod & (i128(st.One) - 1));
  int64_t m = static_cast<int64_t>(prod >> st.Bits);
  const int64_t a = a1 + sa * static_cast<int64_t>(jLo);
  const int64_t b = b1 + sb * m;
  const ptrdiff_t w = FWidth;
  const ptrdiff_t stepA = xMajor ? sa : sa * w, stepB = xMajor ? sb * w : sb;
  const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
  // The pointer may address a row or column just outside the store; it is only
  // dereferenced for pixels inside the clip.
  uintptr_t p = reinterpret_cast<uintptr_t>(FBits) + static_cast<uintptr_t>((x + y * w) * 4);
  const TBlendMemEx blendEx = BlendMemExOf(FCombineMode);
  const uint8_t* G = GammaTable;
  for (int64_t n = static_cast<int64_t>(jHi - jLo); n >= 0; --n) {
    const uint32_t wt = st.Weight(f);
    // The pixel and its neighbour are tested separately, because where the line crosses the clip's
    // edge only one of them may be inside.
    if (m >= mLo && m <= mHi) blendEx(Value, *reinterpret_cast<PColor32>(p), G[wt ^ 255]);
    if (m + 1 >= mLo && m + 1 <= mHi)
      blendEx(Value, *reinterpret_cast<PColor32>(p + static_cast<uintptr_t>(stepB * 4)), G[wt]);
    f += st.E;
    if (f >= st.One) {
      f -= st.One;
      ++m;
      p += static_cast<uintptr_t>(stepB * 4);
    }
    p += static_cast<uintptr_t>(stepA * 4);
  }
  Changed(LineRect(X1, Y1, X2, Y2), LineInfo);
}

// ---------------------------------------------------------------------------------------
// Fixed-point lines

namespace {

// The splats of LineX: one pixel apart along the line, the last one partial. Colors gives
// the colour of each write (the stipple pattern, or one colour).
template <class TColorOf>
void FixedLineSplats(TCustomBitmap32& B, TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L, bool Safe,
                     TColorOf ColorOf) {
  // Lengths and positions are 16.16 fixed point, so 65536 is one pixel.
  const int64_t dx = int64_t(X2) - X1, dy = int64_t(Y2) - Y1;
  const int64_t len = std::llrint(std::hypot(static_cast<double>(dx), static_cast<double>(dy)));
  // Drawing the end point makes the line one pixel longer.
  const int64_t total = len + (L ? 65536 : 0);
  // Less than 1/256 of a pixel leaves nothing to draw, and no stipple colour is taken.
  if (total <= 255) return;
  const int64_t count = total >> 16;
  // The 127 rounds the later shift from 16 to 8 fractional bits to the nearest value instead of
  // always down.
  int64_t px = int64_t(X1) + 127, py = int64_t(Y1) + 127;
  int64_t stx = dx, sty = dy;
  auto write = [&](int64_t x256, int64_t y256, TColor32 c) {
    if (Safe)
      B.SafeSubPixelWrite(static_cast<int32_t>(x256), static_cast<int32_t>(y256), c);
    else
      B.SubPixelWrite(static_cast<int32_t>(x256), static_cast<int32_t>(y256), c);
  };
  if (count > 0) {
    // A zero-length line drawn with its end point (L) has no direction: its step is the
    // whole (zero) difference.
    if (len > 0) {
      const float s = 65536.0f / static_cast<float>(len);
      stx = std::llrint(static_cast<float>(dx) * s);
      sty = std::llrint(static_cast<float>(dy) * s);
    }
    for (int64_t i = 0; i < count; ++i) {
      write(px >> 8, py >> 8, ColorOf());
      px += stx;
      py += sty;
    }
  }
  // The remainder of the length below one pixel scales the last splat's alpha: 2.5 pixels without
  // L give two full splats and one at half strength. Its colour is always fetched, so a stippled
  // line takes count + 1 colours.
  const TColor32 last = ScaleAlpha(ColorOf(), static_cast<uint64_t>(total - count * 65536));
  // The position is the mean of px and X2 - stx; shifting by 9 instead of 8 does the halving. When
  // count is 0 the step is still the whole difference, so the mean falls on the start.
  write((px + X2 - stx + 127) >> 9, (py + Y2 - sty + 127) >> 9, last);
}

// Decides whether the unchecked SubPixelWrite may be used. Two whole pixels are kept free at the
// right and bottom. When both ends pass, so does the stretch between them, as the region is a
// rectangle.
bool StrictlyInside(TFixed X, TFixed Y, const TFixedRect& R) {
  return X > R.Left && int64_t(X) < int64_t(R.Right) - 2 * 65536 && Y > R.Top &&
         int64_t(Y) < int64_t(R.Bottom) - 2 * 65536;
}

}  // namespace

// Unclipped: the ends must leave room for the splats inside the bitmap. The area is reported even
// when nothing is drawn, which is how measuring mode gets its result.
void TCustomBitmap32::LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
  if (!FMeasuringMode && FBits) FixedLineSplats(*this, X1, Y1, X2, Y2, L, false, [Value] { return Value; });
  Changed(FixedLineRect(X1, Y1, X2, Y2), LineInfo);
}

void TCustomBitmap32::LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
  LineX(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), Value, L);
}

void TCustomBitmap32::LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
  if (FMeasuringMode) {
    Changed(FixedLineRect(X1, Y1, X2, Y2), LineInfo);
    return;
  }
  if (!FBits) return;
  const TFixedRect& r = FFixedClipRect;
  int32_t cx1 = X1, cy1 = Y1, cx2 = X2, cy2 = Y2;
  // The clip is widened by one pixel at the left and top, so a line just outside those edges still
  // reaches FixedLineSplats. Such a line fails StrictlyInside and is written with the checked
  // call. The limit keeps the widened edge within 32 bits.
  const int32_t minX = static_cast<int32_t>(std::max<int64_t>(int64_t(r.Left) - 65536, INT32_MIN));
  const int32_t minY = static_cast<int32_t>(std::max<int64_t>(int64_t(r.Top) - 65536, INT32_MIN));
  if (!ClipLineToRect(cx1, cy1, cx2, cy2, minX, minY, r.Right, r.Bottom)) return;
  // When the far end was cut, the new end is a point in the middle of the line and must be drawn,
  // whatever the caller asked for the real end.
  if (cx2 != X2 || cy2 != Y2) L = true;
  // Tested on the clipped ends, since those are what is drawn. A line that passes avoids the
  // checked write for its splats.
  const bool inside = StrictlyInside(cx1, cy1, r) && StrictlyInside(cx2, cy2, r);
  FixedLineSplats(*this, cx1, cy1, cx2, cy2, L, !inside, [Value] { return Value; });
  Changed(FixedLineRect(X1, Y1, X2, Y2), LineInfo);
}

void TCustomBitmap32::LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
  LineXS(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), Value, L);
}

// Takes its colours from the stipple pattern, which goes on from where the previous stippled
// drawing stopped. Like LineX it does not clip.
void TCustomBitmap32::LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
  if (!FMeasuringMode && FBits) FixedLineSplats(*this, X1, Y1, X2, Y2, L, false, [this] { return GetStippleColor(); });
  Changed(FixedLineRect(X1, Y1, X2, Y2), LineInfo);
}

void TCustomBitmap32::LineFP(float X1, float Y1, float X2, float Y2, bool L) {
  LineXP(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), L);
}

// LineXS with the stipple pattern. The counter is moved on over the parts that clipping removes,
// before and after the drawing, so the pattern does not slide when the clip changes.
void TCustomBitmap32::LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
  if (FMeasuringMode) {
    Changed(FixedLineRect(X1, Y1, X2, Y2), StippleLineInfo);
    return;
  }
  if (!FBits) return;
  // The length of a stretch in pixels, from fixed-point ends; the differences are 64-bit and the
  // root is taken in double.
  auto pixels = [](int64_t a1, int64_t b1, int64_t a2, int64_t b2) {
    return static_cast<float>(std::hypot((a2 - a1) / 65536.0, (b2 - b1) / 65536.0));
  };
  const TFixedRect& r = FFixedClipRect;
  int32_t cx1 = X1, cy1 = Y1, cx2 = X2, cy2 = Y2;
  const int32_t minX = static_cast<int32_t>(std::max<int64_t>(int64_t(r.Left) - 65536, INT32_MIN));
  const int32_t minY = static_cast<int32_t>(std::max<int64_t>(int64_t(r.Top) - 65536, INT32_MIN));
  if (!ClipLineToRect(cx1, cy1, cx2, cy2, minX, minY, r.Right, r.Bottom)) {
    // Kept in step with the whole line, although nothing of it shows.
    AdvanceStippleCounter(pixels(X1, Y1, X2, Y2));
    return;
  }
  // This must come before the splats, as they read the counter for their first colour.
  if (cx1 != X1 || cy1 != Y1) AdvanceStippleCounter(pixels(X1, Y1, cx1, cy1));
  // Remembered separately from L, which the caller may already have set, because only a moved end
  // leaves a remainder to skip afterwards.
  const bool endMoved = cx2 != X2 || cy2 != Y2;
  if (endMoved) L = true;
  const bool inside = StrictlyInside(cx1, cy1, r) && StrictlyInside(cx2, cy2, r);
  FixedLineSplats(*this, cx1, cy1, cx2, cy2, L, !inside, [this] { return GetStippleColor(); });
  if (endMoved) AdvanceStippleCounter(pixels(cx2, cy2, X2, Y2));
  Changed(FixedLineRect(X1, Y1, X2, Y2), StippleLineInfo);
}

void TCustomBitmap32::LineFSP(float X1, float Y1, float X2, float Y2, bool L) {
  LineXSP(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), L);
}

// ---------------------------------------------------------------------------------------
// Current point

void TCustomBitmap32::MoveTo(int32_t X, int32_t Y) {
  // The integer current point is kept apart from the fixed-point one of MoveToX, so moving one
  // does not move the other.
  RasterX = X;
  RasterY = Y;
}

// Draws from the current point in the pen colour and then moves there. The move has to come last,
// or the line would have no length. The other LineTo methods follow the same order.
void TCustomBitmap32::LineToS(int32_t X, int32_t Y) {
  LineS(RasterX, RasterY, X, Y, FPenColor);
  MoveTo(X, Y);
}

void TCustomBitmap32::LineToTS(int32_t X, int32_t Y) {
  LineTS(RasterX, RasterY, X, Y, FPenColor);
  MoveTo(X, Y);
}

void TCustomBitmap32::LineToAS(int32_t X, int32_t Y) {
  LineAS(RasterX, RasterY, X, Y, FPenColor);
  MoveTo(X, Y);
}

// Sets the start for LineToXS, LineToXSP and their float forms, which convert and come through
// here.
void TCustomBitmap32::MoveToX(TFixed X, TFixed Y) {
  RasterXF = X;
  RasterYF = Y;
}

void TCustomBitmap32::MoveToF(float X, float Y) { MoveToX(FloatToFixed(X), FloatToFixed(Y)); }

void TCustomBitmap32::LineToXS(TFixed X, TFixed Y) {
  LineXS(RasterXF, RasterYF, X, Y, FPenColor);
  MoveToX(X, Y);
}

void TCustomBitmap32::LineToFS(float X, float Y) { LineToXS(FloatToFixed(X), FloatToFixed(Y)); }

// The colours come from the stipple pattern and not the pen; as the counter carries over, the
// pattern runs on through a chain of such lines.
void TCustomBitmap32::LineToXSP(TFixed X, TFixed Y) {
  LineXSP(RasterXF, RasterYF, X, Y);
  MoveToX(X, Y);
}

void TCustomBitmap32::LineToFSP(float X, float Y) { LineToXSP(FloatToFixed(X), FloatToFixed(Y)); }

// ---------------------------------------------------------------------------------------
// Rectangles

void TCustomBitmap32::FillRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  // X2 and Y2 are exclusive. Empty or reversed rectangles and those wholly outside the clip are
  // not drawn, though the call still reports their area.
  if (!FMeasuringMode && X1 < X2 && Y1 < Y2 && X1 < FClipRect.Right && Y1 < FClipRect.Bottom &&
      FClipRect.Left < X2 && FClipRect.Top < Y2) {
    X1 = std::max(X1, FClipRect.Left);
    Y1 = std::max(Y1, FClipRect.Top);
    X2 = std::min(X2, FClipRect.Right);
    Y2 = std::min(Y2, FClipRect.Bottom);
    FillRect(X1, Y1, X2, Y2, Value);
  }
  // After drawing these are the clipped edges; otherwise they are the ones passed in.
  Changed(MakeRect(X1, Y1, X2, Y2), AreaInfoRect);
}

void TCustomBitmap32::FillRectS(const TRect& ARect, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(ARect, AreaInfoRect);
    return;
  }
  FillRectS(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Value);
}

void TCustomBitmap32::FillRectT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  const uint32_t alpha = Value >> 24;
  // An opaque colour is a plain fill and a fully transparent one changes nothing, so what remains
  // is an alpha of 1..254, the range CombineRunWithWeight expects.
  if (alpha == 255) {
    FillRect(X1, Y1, X2, Y2, Value);
    return;
  }
  // Returns without a report, in measuring mode too.
  if (alpha == 0) return;
  if (!FMeasuringMode && FBits && Y1 < Y2 && X1 < X2) {
    const bool merge = FCombineMode == cmMerge;
    // The combine mode is read once before the rows. Merging goes pixel by pixel, while blending
    // handles a whole row with the colour's alpha as its weight.
    for (int32_t y = Y1; y < Y2; ++y) {
      PColor32 p = GetPixelPtr(X1, y);
      if (merge)
        for (int32_t n = X2 - X1; n > 0; --n, ++p) MergeInPlace(Value, *p);
      else
        CombineRunWithWeight(Value, p, X2 - X1, alpha);
    }
  }
  Changed(MakeRect(X1, Y1, X2, Y2), AreaInfoRect);
}

// Clips as FillRectS does and leaves the choice by alpha to FillRectT. When something is drawn,
// FillRectT may already have reported the same area.
void TCustomBitmap32::FillRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  if (!FMeasuringMode && X1 < X2 && Y1 < Y2 && X1 < FClipRect.Right && Y1 < FClipRect.Bottom &&
      FClipRect.Left < X2 && FClipRect.Top < Y2) {
    X1 = std::max(X1, FClipRect.Left);
    Y1 = std::max(Y1, FClipRect.Top);
    X2 = std::min(X2, FClipRect.Right);
    Y2 = std::min(Y2, FClipRect.Bottom);
    FillRectT(X1, Y1, X2, Y2, Value);
  }
  Changed(MakeRect(X1, Y1, X2, Y2), AreaInfoRect);
}

void TCustomBitmap32::FillRectTS(const TRect& ARect, TColor32 Value) {
  if (FMeasuringMode) {
    Changed(ARect, AreaInfoRect);
    return;
  }
  FillRectTS(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Value);
}

namespace {

// Right and bottom edges are exclusive on both sides, so rectangles that only touch do not
// overlap: one starting at x = 10 misses a clip that ends at 10.
bool OverlapsClip(const TRect& Clip, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return X1 < Clip.Right && Y1 < Clip.Bottom && Clip.Left < X2 && Clip.Top < Y2;
}

}  // namespace

// The top and bottom rows take the corners, and the side columns run only from Y1 + 1 to Y2 - 2.
// The conditions drop the second row or column when the rectangle is a single pixel high or wide.
void TCustomBitmap32::FrameRectS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  if (X1 >= X2 || Y1 >= Y2 || !OverlapsClip(FClipRect, X1, Y1, X2, Y2)) return;
  const int32_t r = X2 - 1;
  HorzLineS(X1, Y1, r, Value);
  if (Y1 < Y2 - 1) HorzLineS(X1, Y2 - 1, r, Value);
  if (Y1 + 1 < Y2 - 1) {
    VertLineS(X1, Y1 + 1, Y2 - 2, Value);
    if (X1 < r) VertLineS(r, Y1 + 1, Y2 - 2, Value);
  }
}

void TCustomBitmap32::FrameRectS(const TRect& ARect, TColor32 Value) {
  FrameRectS(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Value);
}

// The same layout as FrameRectS, and here it matters for the result: a pixel drawn by both a row
// and a column would be blended twice and look stronger.
void TCustomBitmap32::FrameRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value) {
  if (X1 >= X2 || Y1 >= Y2 || !OverlapsClip(FClipRect, X1, Y1, X2, Y2)) return;
  const int32_t r = X2 - 1;
  HorzLineTS(X1, Y1, r, Value);
  if (Y1 < Y2 - 1) HorzLineTS(X1, Y2 - 1, r, Value);
  if (Y1 + 1 < Y2 - 1) {
    VertLineTS(X1, Y1 + 1, Y2 - 2, Value);
    if (X1 < r) VertLineTS(r, Y1 + 1, Y2 - 2, Value);
  }
}

void TCustomBitmap32::FrameRectTS(const TRect& ARect, TColor32 Value) {
  FrameRectTS(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Value);
}

// Tests against the whole bitmap and not the clip, so a frame outside the clip but on the bitmap
// still advances the pattern.
void TCustomBitmap32::FrameRectTSP(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (X1 >= X2 || Y1 >= Y2 || X1 >= FWidth || Y1 >= FHeight || X2 <= 0 || Y2 <= 0) return;
  if (int64_t(X2) - X1 == 1 && int64_t(Y2) - Y1 == 1) {
    // The colour is taken even in measuring mode, so the counter moves on by one step there as
    // well.
    const TColor32 c = GetStippleColor();
    if (!FMeasuringMode) SetPixelTS(X1, Y1, c);
    Changed(MakeRect(X1, Y1, X2, Y2), AreaInfoRect);
    return;
  }
  // Frames one pixel wide or high are a single line; going round them would pass over the same
  // pixels twice.
  if (int64_t(X2) - X1 == 1) {
    VertLineTSP(X1, Y1, Y2 - 1);
    return;
  }
  if (int64_t(Y2) - Y1 == 1) {
    HorzLineTSP(X1, Y1, X2 - 1);
    return;
  }
  // Clockwise, so that the pattern runs on round the corners.
  HorzLineTSP(X1, Y1, X2 - 2);
  // The four sides stop one pixel short of the next corner, so a corner belongs to one side only.
  // For a frame 4 wide and 3 high they have 3, 2, 3 and 2 pixels, the 10 of its outline.
  VertLineTSP(X2 - 1, Y1, Y2 - 2);
  HorzLineTSP(X2 - 1, Y2 - 1, X1 + 1);
  VertLineTSP(X1, Y2 - 1, Y1 + 1);
}

// Draws a bevel with translucent white and black edges. A positive contrast lightens the top and
// left and darkens the bottom and right, so the area looks raised; a negative one exchanges them.
void TCustomBitmap32::RaiseRectTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Contrast) {
  if (X1 >= X2 || Y1 >= Y2 || Contrast == 0 || !OverlapsClip(FClipRect, X1, Y1, X2, Y2)) return;
  // Takes m as the alpha for a contrast of 100 percent and limits the result to a byte. Contrast
  // 20 gives 102 for the white edges and 51 for the black ones; from 50 on the white is fully
  // opaque.
  auto k = [Contrast](int32_t m) {
    return static_cast<TColor32>(std::clamp<int64_t>(int64_t(Contrast) * m / 100, 0, 255));
  };
  TColor32 topLeft, bottomRight;
  if (Contrast > 0) {
    topLeft = (k(512) << 24) | 0x00FFFFFFu;
    bottomRight = k(255) << 24;
  } else {
    // The factors are negative here because Contrast is too, so the product is a positive alpha.
    topLeft = k(-255) << 24;
    bottomRight = (k(-512) << 24) | 0x00FFFFFFu;
  }
  HorzLineTS(X1, Y1, X2 - 1, topLeft);
  HorzLineTS(X1, Y2 - 1, X2 - 1, bottomRight);
  // A one-row rectangle at the bottom of the range has no inner rows to draw.
  if (int64_t(Y2) - 2 < INT32_MIN) return;
  VertLineTS(X1, Y1 + 1, Y2 - 2, topLeft);
  VertLineTS(X2 - 1, Y1 + 1, Y2 - 2, bottomRight);
}

void TCustomBitmap32::RaiseRectTS(const TRect& ARect, int32_t Contrast) {
  RaiseRectTS(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Contrast);
}

// ---------------------------------------------------------------------------------------
// Whole-image operations

void TCustomBitmap32::Roll(int32_t Dx, int32_t Dy, bool FillBack, TColor32 FillColor) {
  if (Empty() || (Dx == 0 && Dy == 0)) return;
  // A shift by the full width or height moves the whole picture out. Only the fill is left to do,
  // and without it the bitmap stays unchanged.
  if (std::llabs(Dx) >= FWidth || std::llabs(Dy) >= FHeight) {
    if (FillBack) Clear(FillColor);
    return;
  }
  const int64_t total = int64_t(FWidth) * FHeight;
  // The shift as a distance in the pixel array: on a bitmap 10 wide, one right and one down is 11.
  // Source and target overlap, which is why memmove is needed.
  const int64_t s = int64_t(Dx) + int64_t(Dy) * FWidth;
  // One block move of the whole array: horizontal shifts carry pixels into the
  // neighbouring row.
  if (s > 0)
    std::memmove(FBits + s, FBits, static_cast<size_t>(total - s) * sizeof(TColor32));
  else if (s < 0)
    std::memmove(FBits, FBits - s, static_cast<size_t>(total + s) * sizeof(TColor32));
  if (FillBack) {
    TRect r;
    // r is where the old picture still shows. The strips around it are filled: first a full-width
    // band above or below, then the side strip in r's rows only. On 10 x 8 with Dx = 3 and Dy =
    // -2, r is 3..10 by 0..6, so rows 6..7 and then columns 0..2 are filled. This also covers
    // pixels carried over from the neighbouring rows.
    IntersectRects(r, MakeRect(Dx, Dy, Dx + FWidth, Dy + FHeight), BoundsRect());
    if (r.Top > 0)
      FillRect(0, 0, FWidth, r.Top, FillColor);
    else
      FillRect(0, r.Bottom, FWidth, FHeight, FillColor);
    if (r.Left > 0)
      FillRect(0, r.Top, r.Left, r.Bottom, FillColor);
    else
      FillRect(r.Right, r.Top, FWidth, r.Bottom, FillColor);
  }
  Changed();
}

// Without a destination, or with the bitmap itself, the rows are reversed in place; otherwise Dst
// is resized and receives the mirrored copy, and the source is left alone.
void TCustomBitmap32::FlipHorz(TCustomBitmap32* Dst) {
  if (!Dst || Dst == this) {
    for (int32_t y = 0; y < FHeight; ++y) std::reverse(GetScanLine(y), GetScanLine(y) + FWidth);
    Changed();
    return;
  }
  Dst->BeginUpdate();
  try {
    Dst->SetSize(FWidth, FHeight);
  } catch (...) {
    // Keeps BeginUpdate and EndUpdate paired when SetSize throws; the exception then goes on to
    // the caller.
    Dst->EndUpdate();
    throw;
  }
  Dst->EndUpdate();
  if (Dst->Bits())
    for (int32_t y = 0; y < FHeight; ++y) std::reverse_copy(GetScanLine(y), GetScanLine(y) + FWidth, Dst->GetScanLine(y));
  Dst->Changed();
}

void TCustomBitmap32::FlipVert(TCustomBitmap32* Dst) {
  if (!Dst || Dst == this) {
    // One row of scratch space is enough, as rows are exchanged in pairs from the outside in.
    std::vector<TColor32> row(static_cast<size_t>(std::max(FWidth, 0)));
    // Half the height suffices because two rows are handled at once; the middle row of an odd
    // height stays where it is.
    for (int32_t y = 0; y < FHeight / 2; ++y) {
      PColor32 a = GetScanLine(y), b = GetScanLine(FHeight - 1 - y);
      std::memcpy(row.data(), a, row.size() * sizeof(TColor32));
      std::memcpy(a, b, row.size() * sizeof(TColor32));
      std::memcpy(b, row.data(), row.size() * sizeof(TColor32));
    }
    Changed();
    return;
  }
  Dst->BeginUpdate();
  try {
    Dst->SetSize(FWidth, FHeight);
  } catch (...) {
    Dst->EndUpdate();
    throw;
  }
  Dst->EndUpdate();
  if (Dst->Bits())
    for (int32_t y = 0; y < FHeight; ++y)
      std::memcpy(Dst->GetScanLine(FHeight - 1 - y), GetScanLine(y), static_cast<size_t>(FWidth) * sizeof(TColor32));
  Dst->Changed();
}

namespace {

struct TBitmapDelete {
  void operator()(TCustomBitmap32* b) const { delete b; }
};

// Source (x, y) to Dst(Map(x, y)) over a Dst of DW x DH; in place through a temporary
// memory bitmap copied back.
template <class TMap>
void Rotate(TCustomBitmap32* Src, TCustomBitmap32* Dst, int32_t DW, int32_t DH, TMap Map) {
  std::unique_ptr<TCustomBitmap32, TBitmapDelete> temp;
  TCustomBitmap32* target = Dst;
  // Rotating in place needs a second bitmap: a pixel's new place usually holds one not yet read,
  // and the width and height change over.
  if (!Dst) {
    temp.reset(New<TCustomBitmap32>(&CreateBackendOf<TMemoryBackend>));
    target = temp.get();
  }
  target->BeginUpdate();
  try {
    target->SetSize(DW, DH);
  } catch (...) {
    target->EndUpdate();
    throw;
  }
  target->EndUpdate();
  if (target->Bits() && Src->Bits())
    for (int32_t y = 0; y < Src->Height(); ++y) {
      const TColor32* s = Src->GetScanLine(y);
      for (int32_t x = 0; x < Src->Width(); ++x) {
        const TPoint d = Map(x, y);
        // The map must answer a point inside DW x DH for all source pixels, as SetPixel is given
        // it without a check here.
        target->SetPixel(d.X, d.Y, s[x]);
      }
    }
  if (Dst)
    Dst->Changed();
  else
    target->CopyPixelsTo(Src);
}

}  // namespace

// A quarter turn clockwise: in a picture 3 wide and 2 high, the pixel at (0, 0) goes to (1, 0),
// the top right of the 2 x 3 result.
void TCustomBitmap32::Rotate90(TCustomBitmap32* Dst) {
  const int32_t h = FHeight;
  Rotate(this, Dst, FHeight, FWidth, [h](int32_t x, int32_t y) { return Point(h - 1 - y, x); });
}

// A quarter turn anticlockwise: in a picture 3 wide and 2 high, (0, 0) goes to (0, 2), the bottom
// left of the result.
void TCustomBitmap32::Rotate270(TCustomBitmap32* Dst) {
  const int32_t w = FWidth;
  Rotate(this, Dst, FHeight, FWidth, [w](int32_t x, int32_t y) { return Point(y, w - 1 - x); });
}

// Reversing the whole pixel array is a half turn: index y * w + x becomes n - 1 - (y * w + x),
// which is the pixel (w - 1 - x, h - 1 - y). This relies on the rows following one another without
// gaps.
void TCustomBitmap32::Rotate180(TCustomBitmap32* Dst) {
  // Zero for an empty bitmap, so the pixel pointers are not used then, while the change is still
  // reported.
  const size_t n = Empty() ? 0 : static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  if (!Dst || Dst == this) {
    if (n) std::reverse(FBits, FBits + n);
    Changed();
    return;
  }
  Dst->BeginUpdate();
  try {
    Dst->SetSize(FWidth, FHeight);
  } catch (...) {
    Dst->EndUpdate();
    throw;
  }
  Dst->EndUpdate();
  if (n && Dst->Bits()) std::reverse_copy(FBits, FBits + n, Dst->Bits());
  Dst->Changed();
}
