// The per-pixel colour operations of the processing component: hue, saturation and
// lightness shifts, gray and sepia, negative in every pixel format, per-channel
// intensity, contrast, blending with another picture, thresholds, colour casting, HSV
// range matching and bump mapping. Each changes a pixel from its own value and fixed
// parameters, inside the frame's rectangle (and so under the selection).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmapConvert.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// The frame's rectangle limited to the bitmap; false when nothing is left.
bool LimitRect(TIEBitmap* B, int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2) {
  // The corners are references, so the caller's own rectangle is narrowed in place. X2 and Y2 are
  // exclusive: columns 90 to 120 on a bitmap 100 wide become 90 to 100. The row loops below do no
  // bounds check of their own, so a rectangle has to pass through here before they run.
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, B->Width());
  Y2 = std::min(Y2, B->Height());
  return X2 > X1 && Y2 > Y1;
}

// A byte from a real value: rounded half-even, clamped, NaN as 0.
uint8_t ByteOf(double V) {
  // The test is written as a negation because a comparison with NaN is false: V <= 0 would let NaN
  // through to the integer conversion, which is undefined for it.
  if (!(V > 0)) return 0;
  if (V >= 255) return 255;
  return uint8_t(IERound(V));
}

// Runs F on every ie24RGB pixel of the rectangle with the standard row progress.
template <class F>
void ForEachRGB(TImagingProc* P, TIEBitmap* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, F&& Fn) {
  // The progress object is given the number of rows in the rectangle, so Row gets y - Y1, counted
  // from 0 at the top edge. Fn in contrast receives the bitmap's own coordinates; MergeIEBitmap
  // and BumpMapping depend on that.
  const TIEKernelProgress progress(P, P->OnProgress, Y2 - Y1);
  for (int32_t y = Y1; y < Y2; ++y) {
    // The cast holds only for ie24RGB rows. The operations that come here ask BeginImageProcessing
    // for IEPF(ie24RGB) alone. Fn gets a reference into the row, so assigning to it changes the
    // picture at once.
    TRGB* row = reinterpret_cast<TRGB*>(B->ScanLine(y));
    for (int32_t x = X1; x < X2; ++x) Fn(row[x], x, y);
    progress.Row(y - Y1);
  }
}

// Inverts bits From..To-1 of a 1-bit row (most significant bit first).
void InvertBits(uint8_t* Row, int32_t From, int32_t To) {
  int32_t x = From;
  // Three stages: single bits up to a byte boundary, whole bytes, then the remaining bits. For
  // From 3 and To 21, bits 3 to 7 are flipped by mask, byte 1 (bits 8 to 15) in one go, and bits
  // 16 to 20 by mask again. The bits of the edge bytes outside the range keep their value.
  for (; x < To && (x & 7); ++x) Row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
  for (; x + 8 <= To; x += 8) Row[x >> 3] = uint8_t(~Row[x >> 3]);
  for (; x < To; ++x) Row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
}

}  // namespace

// Shifts each pixel through HSL and back. The frame used here recurs below: when
// BeginImageProcessing fails nothing has been opened and the method just returns; once it
// succeeds, EndImageProcessing and DoFinishWork run even if LimitRect finds nothing to change.
void TImagingProc::HSLvar(int32_t oHue, int32_t oSat, int32_t oLum) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("HSLvar %d, %d, %d", oHue, oSat, oLum), bmp,
                            mask))
    return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // RGBToHSL works in fractions, so degrees become parts of a turn and percentages parts of 1:
    // oHue 90 adds 0.25, oSat -20 adds -0.2. The sums are not limited here; HSLToRGB gets them as
    // they come.
    const double dh = oHue / 360.0, ds = oSat / 100.0, dl = oLum / 100.0;
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      double h, s, l;
      RGBToHSL(c, h, s, l);
      c = HSLToRGB(h + dh, s + ds, l + dl);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::HSVvar(int32_t oHue, int32_t oSat, int32_t oVal) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("HSVvar %d, %d, %d", oHue, oSat, oVal), bmp,
                            mask))
    return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // Saturation and value clamp to 0..99 anyway; the hue is taken modulo a turn so the
    // sum never leaves the integer range.
    const int32_t dh = oHue % 360, ds = std::clamp(oSat, -1000, 1000), dv = std::clamp(oVal, -1000, 1000);
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      int32_t h, s, v;
      RGBToHSV(c, h, s, v);
      HSVToRGB(c, h + dh, s + ds, v + dv);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::ConvertToGray() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "ConvertToGray", bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      // The gray follows the weighting in the global settings, as in BumpMapping, whereas
      // ConvertToSepia takes the plain mean of the three channels.
      const uint8_t g = ClampByte(gs.GrayOf(c.r, c.g, c.b));
      c = MakeRGB(g, g, g);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::ConvertToSepia(int32_t Depth) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "ConvertToSepia", bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // Only the low byte of Depth counts: 256 acts as 0 and -1 as 255. That keeps d below 256,
    // which the wrap test below relies on.
    const int32_t d = Depth & 255;
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      const int32_t g = (c.r + c.g + c.b) / 3;
      // The sums wrap as bytes; a wrapped (smaller) value means the channel overflowed.
      const int32_t gr = (g + d) & 255, rd = (g + 2 * d) & 255;
      // Blue keeps the gray, green gains d and red twice d. With d 40 and g 200, green is 240; red
      // would be 280, wraps to 24, and since 24 is below 80 it becomes 255. A d of 128 or more
      // makes red 255 for every gray.
      c.b = uint8_t(g);
      c.g = uint8_t(gr < d ? 255 : gr);
      c.r = uint8_t(rd < 2 * d ? 255 : rd);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::Negative() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(0, x1, y1, x2, y2, "Negative", bmp, mask)) return;
  // BeginImageProcessing was given 0 instead of a set of formats, so the bitmap need not be 24-bit
  // here. Its format decides which arithmetic the switch applies.
  const TIEPixelFormat pf = bmp->PixelFormat();
  if (pf == ie8p) {
    // The colours live in the palette: the indices stay.
    for (int32_t i = 0; i < bmp->GetPaletteLength(); ++i) {
      // A palette entry serves each pixel that holds its index, wherever it lies, so this branch
      // does not use the rectangle.
      const TRGB c = bmp->GetPalette(i);
      bmp->SetPalette(i, MakeRGB(uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)));
    }
  } else if (LimitRect(bmp, x1, y1, x2, y2)) {
    const TIEKernelProgress progress(this, OnProgress, y2 - y1);
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      switch (pf) {
        // Eight pixels share a byte in this format, so the rectangle can begin or end inside one;
        // InvertBits treats those edges bit by bit.
        case ie1g: InvertBits(row, x1, x2); break;
        case ie8g:
          for (int32_t x = x1; x < x2; ++x) row[x] = uint8_t(255 - row[x]);
          break;
        case ie24RGB:
          // The three channels are treated alike, so the loop runs over bytes rather than pixels:
          // columns 2 to 4 are bytes 6 to 14. The 64-bit index keeps the product with 3 from
          // overflowing.
          for (int64_t i = int64_t(x1) * 3; i < int64_t(x2) * 3; ++i) row[i] = uint8_t(255 - row[i]);
          break;
        case ie16g:
        case ie48RGB: {
          // The same idea in 16-bit words: one word per pixel for ie16g, three for ie48RGB.
          // Because k is 64-bit, x1 * k and x2 * k are computed in 64 bits too.
          const int64_t k = pf == ie16g ? 1 : 3;
          uint16_t* w = reinterpret_cast<uint16_t*>(row);
          for (int64_t i = x1 * k; i < x2 * k; ++i) w[i] = uint16_t(65535 - w[i]);
          break;
        }
        case ie32f: {
          float* f = reinterpret_cast<float*>(row);
          // White counts as 1.0. Values outside 0 to 1 are not clamped, so 1.5 becomes -0.5, and a
          // second negative brings them back apart from float rounding.
          for (int32_t x = x1; x < x2; ++x) f[x] = 1.0f - f[x];
          break;
        }
        case ie32RGB:
          // A pixel takes four bytes here, and only the first three are inverted; the fourth keeps
          // its value.
          for (int32_t x = x1; x < x2; ++x)
            for (int k = 0; k < 3; ++k) row[int64_t(x) * 4 + k] = uint8_t(255 - row[int64_t(x) * 4 + k]);
          break;
        case ieCMYK:
          for (int32_t x = x1; x < x2; ++x) {
            // The negative is defined on the RGB colour, so the pixel is converted, inverted and
            // converted back; inverting the four ink bytes themselves would give another colour.
            // The memcpy calls move the pixel without assuming that the row address suits the
            // struct's alignment.
            TCMYK c;
            std::memcpy(&c, row + int64_t(x) * 4, 4);
            TRGB r = IECMYKToRGB(c);
            r = MakeRGB(uint8_t(255 - r.r), uint8_t(255 - r.g), uint8_t(255 - r.b));
            c = IERGBToCMYK(r);
            std::memcpy(row + int64_t(x) * 4, &c, 4);
          }
          break;
        case ieCIELab:
          for (int32_t x = x1; x < x2; ++x) {
            // Goes through RGB for the same reason as CMYK, with three bytes per pixel instead of
            // four. Rounding in the two conversions means that a second negative need not restore
            // the exact bytes.
            TCIELab c;
            std::memcpy(&c, row + int64_t(x) * 3, 3);
            TRGB r = CIELabToRGB(c);
            r = MakeRGB(uint8_t(255 - r.r), uint8_t(255 - r.g), uint8_t(255 - r.b));
            c = RGBToCIELab(r);
            std::memcpy(row + int64_t(x) * 3, &c, 3);
          }
          break;
        default: break;
      }
      progress.Row(y - y1);
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::IntensityRGBAll(int32_t r, int32_t g, int32_t b) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("IntensityRGBAll %d, %d, %d", r, g, b), bmp,
                            mask))
    return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    uint8_t tr[256], tg[256], tb[256];
    // Offsets beyond a full level range act as that range (no integer overflow).
    const int32_t dr = std::clamp(r, -256, 256), dg = std::clamp(g, -256, 256), db = std::clamp(b, -256, 256);
    for (int32_t i = 0; i < 256; ++i) {
      // The sum is computed once per level and clamped, so the pixel loop only looks values up. An
      // offset of 40 takes level 230 to 255, and an offset of -40 takes level 30 to 0.
      tr[i] = ClampByte(i + dr);
      tg[i] = ClampByte(i + dg);
      tb[i] = ClampByte(i + db);
    }
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      c.r = tr[c.r];
      c.g = tg[c.g];
      c.b = tb[c.b];
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// Scales each level's distance from its channel's average by a factor k, through one table per
// channel. The check for a finite number comes before BeginImageProcessing, so a refused call has
// nothing to close.
void TImagingProc::Contrast(double vv) {
  // A contrast that is no number names no table.
  if (!std::isfinite(vv)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("Contrast %.2f", vv), bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // The pivot is the whole image's average even when a selection limits the change.
    int32_t ar, ag, ab;
    CalcAverageColor(fIEBitmap, ar, ag, ab);
    // The two signs use different curves that meet at k = 1 for vv 0. A vv of 10 doubles the
    // distances, -25 halves them (1 - 5 / 10), and -100 gives k = 0, where each level falls on the
    // average. Below -100 k turns negative and the levels are mirrored about the average.
    const double k = vv < 0 ? 1 - std::sqrt(-vv) / 10 : vv / 10 + 1;
    uint8_t t[3][256];
    const int32_t avg[3] = {ar, ag, ab};
    // With an average of 100 and k = 2, level 130 becomes 160, level 100 stays, and level 40 would
    // be -20 and is cut to 0 by ByteOf.
    for (int c = 0; c < 3; ++c)
      for (int32_t i = 0; i < 256; ++i) t[c][i] = ByteOf(avg[c] + (i - avg[c]) * k);
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      c.r = t[0][c.r];
      c.g = t[1][c.g];
      c.b = t[2][c.b];
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::MergeIEBitmap(TIEBitmap* DBitmap, int32_t pcf) {
  // Nothing to blend with: nothing changes.
  if (!DBitmap || DBitmap->IsEmpty()) return;
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("Merge %d", pcf), bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // The percentage is the weight of the picture being edited: 100 keeps it as it is and 0
    // replaces it with the other one. At 70, levels 200 and 100 give 140 + 30 = 170.
    const int32_t p = std::clamp(pcf, 0, 100), q = 100 - p;
    // A picture of another format is blended from its 24-bit copy.
    TIEBitmap copy;
    // src points either at the caller's bitmap or at the local copy, so the caller's picture keeps
    // its own format. The copy is declared outside the if because src is still used after it.
    TIEBitmap* src = DBitmap;
    if (DBitmap->PixelFormat() != ie24RGB) {
      copy.Assign(DBitmap);
      copy.SetPixelFormat(ie24RGB);
      src = &copy;
    }
    TIEBitmap scaled;
    // The second picture is stretched to the size of the rectangle, not laid over the whole
    // bitmap. The format is tested again in case the conversion of the copy did not succeed.
    if (src->PixelFormat() == ie24RGB && scaled.Allocate(x2 - x1, y2 - y1, ie24RGB)) {
      ResampleNearest(src, &scaled, nullptr, nullptr);
      // The loop below reads scaled with no bounds check, so its size and format must still be
      // those of the rectangle after resampling.
      if (scaled.Width() == x2 - x1 && scaled.Height() == y2 - y1 && scaled.PixelFormat() == ie24RGB) {
        ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t x, int32_t y) {
          // x and y are bitmap coordinates while scaled begins at the rectangle's corner, hence
          // the subtraction.
          const TRGB s = reinterpret_cast<const TRGB*>(scaled.ScanLine(y - y1))[x - x1];
          c.r = ByteOf(c.r * p / 100.0 + s.r * q / 100.0);
          c.g = ByteOf(c.g * p / 100.0 + s.g * q / 100.0);
          c.b = ByteOf(c.b * p / 100.0 + s.b * q / 100.0);
        });
      }
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::Merge(TBitmap* DBitmap, int32_t pcf) {
  if (!DBitmap) return;
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(DBitmap, false);
  MergeIEBitmap(&wrap, pcf);
  // MergeIEBitmap returns before its own DoFinishWork when the wrapped bitmap is empty; this call
  // runs in either case.
  DoFinishWork();
}

void TImagingProc::Threshold(const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal, const TRGB& UpVal) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "Threshold", bmp, mask)) return;
  // Limits of black and white mean that no threshold applies. Without this test level 0 would
  // still satisfy v <= lo and be replaced by DownVal.
  const bool identity = SameRGB(DownLimit, MakeRGB(0, 0, 0)) && SameRGB(UpLimit, MakeRGB(255, 255, 255));
  if (!identity && LimitRect(bmp, x1, y1, x2, y2)) {
    auto one = [](uint8_t v, uint8_t lo, uint8_t hi, uint8_t dv, uint8_t uv) {
      // The lower limit itself is replaced but the upper one is kept: with limits 50 and 200,
      // level 50 takes DownVal while 51 and 200 stay. The second test sees the result of the
      // first, so a DownVal above the upper limit ends as UpVal.
      if (v <= lo) v = dv;
      if (v > hi) v = uv;
      return v;
    };
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      c.r = one(c.r, DownLimit.r, UpLimit.r, DownVal.r, UpVal.r);
      c.g = one(c.g, DownLimit.g, UpLimit.g, DownVal.g, UpVal.g);
      c.b = one(c.b, DownLimit.b, UpLimit.b, DownVal.b, UpVal.b);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "Threshold2", bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // A threshold of 0 cannot be a divisor, so 255 is used in its place.
    const double klo = LoThreshold == 0 ? 255 : 255.0 / LoThreshold;
    const double khi = HiThreshold == 0 ? 255 : 255.0 / HiThreshold;
    uint8_t t[256];
    for (int32_t i = 0; i < 256; ++i) {
      // With thresholds 51 and 204, klo is 5 and khi is 1.25. Level 155 is lifted to 155 + 20 =
      // 175, which is above 51 and so is divided down to 140. Level 0 is lifted to exactly 51 and
      // stays there.
      const int32_t h = ClampByte(TruncToInt(i + (255 - i) / klo));
      t[i] = h > LoThreshold ? ClampByte(TruncToInt(h / khi)) : uint8_t(h);
    }
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      if (Red) c.r = t[c.r];
      if (Green) c.g = t[c.g];
      if (Blue) c.b = t[c.b];
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::CastColorRange(const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "CastColorRange", bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      // Both ends belong to the range and all three channels must lie in it. If BeginColor exceeds
      // EndColor in one channel, no pixel matches.
      if (BeginColor.r <= c.r && c.r <= EndColor.r && BeginColor.g <= c.g && c.g <= EndColor.g &&
          BeginColor.b <= c.b && c.b <= EndColor.b)
        c = CastColor;
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// Counts the pixels of the rectangle whose hue, saturation and value all lie in the given ranges,
// and can recolour the matching ones, the others, or both. With both flags false the pixels stay
// as they are and only the count is delivered. The answer is also 0 when processing cannot begin.
int32_t TImagingProc::MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd,
                                    int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched, const TRGB& MatchColor,
                                    bool ColorizeNonMatched, const TRGB& NonMatchColor) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "MatchHSVRange", bmp, mask)) return 0;
  int32_t count = 0;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t, int32_t) {
      int32_t h, s, v;
      RGBToHSV(c, h, s, v);
      // The ends are inclusive, and the hue range does not wrap: HueBegin 350 with HueEnd 10
      // matches nothing. The HSV values were taken before any recolouring, so the count does not
      // depend on the flags.
      if (HueBegin <= h && h <= HueEnd && SatBegin <= s && s <= SatEnd && ValBegin <= v && v <= ValEnd) {
        ++count;
        if (ColorizeMatched) c = MatchColor;
      } else if (ColorizeNonMatched) {
        c = NonMatchColor;
      }
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
  return count;
}

void TImagingProc::BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf,
                               const TRGB& Color) {
  // Both lamp sizes are divisors in the along helper, so a zero is turned away before anything is
  // opened.
  if (LampX == 0 || LampY == 0) return;
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "BumpMapping", bmp, mask)) return;
  if (LimitRect(bmp, x1, y1, x2, y2)) {
    // The light: a cone bright at the centre, its top wrapping to 0 and smoothed from
    // the diagonal neighbours.
    std::vector<uint8_t> light(256 * 256);
    for (int32_t i = 0; i < 256; ++i)
      for (int32_t j = 0; j < 256; ++j) {
        // Brightness falls in a straight line from the centre (128, 128) to 0 at a distance of 128
        // entries, and the corners beyond that stay 0. At the centre v is 1, so 256 & 255 gives 0;
        // that single entry is repaired after the loop.
        const double nx = (i - 128) / 128.0, ny = (j - 128) / 128.0;
        const double v = std::max(0.0, 1 - std::sqrt(nx * nx + ny * ny));
        light[size_t(i) * 256 + size_t(j)] = uint8_t(TruncToInt(v * 256) & 255);
      }
    // The two diagonal neighbours both hold 253, so the centre becomes 253 as well.
    light[128 * 256 + 128] = uint8_t((light[129 * 256 + 129] + light[127 * 256 + 127]) / 2);
    // The gray of the whole picture: the gradient's upper neighbour may lie above the
    // rectangle.
    const int32_t W = bmp->Width(), H = bmp->Height();
    // The grays are copied before any pixel changes. ForEachRGB writes in place, and without the
    // copy the left and upper neighbours would already be lit when their gradient is taken.
    std::vector<uint8_t> gray(size_t(W) * size_t(H));
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(bmp->ScanLine(y));
      for (int32_t x = 0; x < W; ++x) gray[size_t(y) * size_t(W) + size_t(x)] = ClampByte(gs.GrayOf(row[x].r, row[x].g, row[x].b));
    }
    auto G = [&](int32_t x, int32_t y) { return int32_t(gray[size_t(y) * size_t(W) + size_t(x)]); };
    const double kr = Color.r / 255.0, kg = Color.g / 255.0, kb = Color.b / 255.0;
    const int32_t p = std::clamp(pcf, 0, 100);
    // pcf weighs the picture against the light: 100 leaves the pixels as they are, 0 shows the
    // light alone.
    const double f1 = p / 100.0, f2 = (100 - p) / 100.0;
    auto along = [](int64_t d, int32_t pos, int32_t light, int32_t lamp) {
      // Turns a slope and a position into a table index, where 128 is the middle of the light.
      // With the light at 100 and a lamp of 50, a flat spot at 125 gives t = 64 and index 64. The
      // clamp to -1..256 makes the narrowing to 32 bits harmless, and ClampByte then brings the
      // ends to 0 and 255.
      const int64_t t = TruncToInt(double(int64_t(pos) - light) / lamp * 128);
      return ClampByte(int32_t(std::clamp<int64_t>(d - t + 128, -1, 256)));
    };
    ForEachRGB(this, bmp, x1, y1, x2, y2, [&](TRGB& c, int32_t x, int32_t y) {
      // At an edge the pixel itself takes the place of the neighbour beyond it. The left, right
      // and lower neighbours stop at the rectangle, while the upper one stops only at the bitmap's
      // first row.
      const int32_t dx = G(std::min(x + 1, x2 - 1), y) - G(std::max(x - 1, x1), y);
      const int32_t dy = G(x, std::min(y + 1, y2 - 1)) - G(x, std::max(y - 1, 0));
      const uint8_t lx = along(dx, x, LightX, LampX), ly = along(dy, y, LightY, LampY);
      // Take a pixel at the light's centre with dx 20 and dy 0: the indices are 148 and 128, and
      // the table holds 216. With pcf 40 that gives L = 129.6, and a red of 100 under a white
      // light becomes 40 + 129.6, rounded to 170.
      const double L = light[size_t(lx) * 256 + ly] * f2;
      c.r = ByteOf(c.r * f1 + L * kr);
      c.g = ByteOf(c.g * f1 + L * kg);
      c.b = ByteOf(c.b * f1 + L * kb);
    });
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
