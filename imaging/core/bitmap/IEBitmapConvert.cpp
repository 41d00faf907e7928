// Pixel-format conversion between the eleven formats and rectangle copies between bitmaps.
// Every conversion works row by row through ScanLine of both bitmaps (each keeps its own
// row view), so memory, fragmented and file storage are all served the same way.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap/IEBitmapConvert.h"

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/color/IEColorSpace.h"
#include "framework/SysUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/bitmap/IEBitRow.h"

namespace {

// The standard 8 x 8 Bayer matrix; entry [x and 7][y and 7].
constexpr uint8_t Bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// Gray weights in hundredths, taken from the global settings. The division truncates: with weights
// of 30, 59 and 11, pure red gives 7650 / 100 = 76. The clamp matters when the weights are
// negative or add up to more than 100.
struct GrayCoef {
  int32_t r, g, b;
  uint8_t Gray8(uint8_t R, uint8_t G, uint8_t B) const {
    return uint8_t(std::clamp((R * r + G * g + B * b) / 100, 0, 255));
  }
};

// Fixed weights that ignore the global settings. They add up to 1000, so white stays 65535, and
// the largest sum, 65535000, fits 32 bits.
inline uint16_t Gray16(uint32_t R, uint32_t G, uint32_t B) { return uint16_t((R * 212 + G * 713 + B * 75) / 1000); }
// Takes samples on the 0 to 255 scale and returns 0 to 1.
inline float GrayF(double r, double g, double b) { return float((r * 0.2126 + g * 0.7152 + b * 0.0722) / 255.0); }

// Pixels of 3 or 6 bytes start at addresses that need not suit T's alignment, so values are moved
// with memcpy instead of through a cast pointer.
template <class T>
inline T Ld(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void St(uint8_t* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

// Truncation of v x scale stored into a narrower integer: values outside the range wrap,
// as the stored format always did; NaN gives 0.
inline int64_t TruncWrap(double v) {
  // Converting a double outside the range of int64_t is undefined, so such values, infinities
  // included, give 0 as NaN does. Within the range the caller's narrowing does the wrapping: 300.7
  // becomes 300 here and 44 in a uint8_t.
  if (!(v == v) || v >= 9.2e18 || v <= -9.2e18) return 0;
  return int64_t(v);
}

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, mask 0x20. The other bits
// of the byte are kept.
inline void SetBit(uint8_t* row, int32_t x, bool white) {
  if (white) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// A 1-bit target by the target's dither method: error diffusion has no 1-bit form here,
// so it gives the ordered result rather than leaving the bits undefined.
void ConvertTo1Bit(TIEBitmap* Dst, TIEBitmap* Source);

}  // namespace

// ---- black-and-white kernels ----------------------------------------------------------------

namespace {

// A pixel's colour as the black-and-white kernels read it. Exact: ie48RGB samples scaled
// by 255 / 65535 (the average colour); otherwise their high bytes (the threshold).
struct TPixelReader {
  TIEPixelFormat pf;
  bool Exact;
  TRGB pal[256];
  TPixelReader(TIEBitmap* B, bool AExact) : pf(B->PixelFormat()), Exact(AExact) {
    // The palette is copied once, before the pixel loops. All 256 entries are filled, those past
    // the palette's length with TRGB{}, so no index byte can read outside or find an unset entry.
    if (pf == ie8p)
      for (int32_t i = 0; i < 256; ++i) pal[i] = i < B->GetPaletteLength() ? B->GetPalette(i) : TRGB{};
  }
  static TRGB Gray(uint8_t v) { return MakeRGB(v, v, v); }
  TRGB operator()(const uint8_t* s, int32_t x) const {
    switch (pf) {
      case ie1g: return Gray(GetBit(s, x) ? 255 : 0);
      case ie8p: return pal[s[x]];
      case ie8g: return Gray(s[x]);
      case ie16g: return Gray(uint8_t(Ld<uint16_t>(s + 2 * int64_t(x)) >> 8));
      case ie24RGB: return Ld<TRGB>(s + 3 * int64_t(x));
      case ie32f:
        // Clamped, so 1.5 reads as 255. CopyAndConvertFormat wraps such values instead.
        return Gray(uint8_t(std::clamp(TruncWrap(double(Ld<float>(s + 4 * int64_t(x))) * 255.0), int64_t(0), int64_t(255))));
      case ieCMYK: return IEProcCMYKToRGB(Ld<TCMYK>(s + 4 * int64_t(x)));
      case ie48RGB: {
        const TRGB48 p = Ld<TRGB48>(s + 6 * int64_t(x));
        // 65535 is 255 x 257, so this divides by 257 and truncates. The two modes differ slightly:
        // a sample of 65280 gives 254 here and 255 by its high byte.
        if (Exact) return MakeRGB(uint8_t(p.r * 255u / 65535u), uint8_t(p.g * 255u / 65535u), uint8_t(p.b * 255u / 65535u));
        return MakeRGB(uint8_t(p.r >> 8), uint8_t(p.g >> 8), uint8_t(p.b >> 8));
      }
      case ieCIELab: return CIELabToRGB(Ld<TCIELab>(s + 3 * int64_t(x)));
      // Only the first three bytes are read; the fourth has no influence on the black-and-white
      // result.
      case ie32RGB: return Ld<TRGB>(s + 4 * int64_t(x));
      default: return TRGB{};
    }
  }
};

inline int32_t GrayOfRGB(const TIEImagingGlobalSettings& gs, const TRGB& c) { return gs.GrayOf(c.r, c.g, c.b); }

// The result of an in-place kernel replaces the image (platform storage keeps its own).
void ReplaceWith(TIEBitmap* Bitmap, TIEBitmap* Result) { Bitmap->Assign(Result); }

// Probes both ends of the table's layout: byte 1 has only its eighth pixel set, whose three bytes
// start at 21, and byte 0x80 only its first, which starts at 0. Expand1BitRowTo24 falls back to
// single bits while either probe fails.
bool ExpandTableReady() { return ExpandTable1To24[1][21] == 0xFF && ExpandTable1To24[0x80][0] == 0xFF; }

}  // namespace

// The mean is taken per row and then over the rows, truncating both times, so a channel can come
// out lower than the true mean, by less than 2. Sums are 64-bit, so large images do not overflow
// them.
void CalcAverageColor(TIEBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B) {
  // Preset so that a null or empty bitmap, or a row that cannot be read, leaves mid-gray in all
  // three outputs. The real values are stored only after the last row.
  R = G = B = 128;
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const TPixelReader read(Bitmap, true);
  int64_t tr = 0, tg = 0, tb = 0;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = Bitmap->ScanLine(y);
    if (!s) return;  // rows that cannot be read: the neutral answer
    int64_t sr = 0, sg = 0, sb = 0;
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = read(s, x);
      sr += c.r;
      sg += c.g;
      sb += c.b;
    }
    tr += sr / W;
    tg += sg / W;
    tb += sb / W;
  }
  R = int32_t(tr / H);
  G = int32_t(tg / H);
  B = int32_t(tb / H);
}

// Picks the threshold that maximises the combined entropy of the two classes it creates. Hist
// holds 256 counts and Total is their sum. A threshold t puts levels 0 to t - 1 in the dark class,
// which matches the "gray >= t is white" test in ThresholdTo1Bit.
int32_t MaxEntropyThreshold(const uint32_t* Hist, double Total) {
  // Returned unchanged when there is nothing to split: an empty histogram, a single gray level, or
  // no split that scores above 0.
  int32_t threshold = IEThresholdEntropy;
  if (!(Total > 0)) return threshold;
  double p[256], htotal = 0;
  for (int32_t i = 0; i < 256; ++i) {
    p[i] = Hist[i] / Total;
    // Empty levels are skipped because log(0) is minus infinity and 0 times that is NaN, which
    // would spoil the whole sum.
    if (p[i] > 0) htotal -= p[i] * std::log(p[i]);
  }
  double P = 0, hb = 0, best = 0;
  for (int32_t t = 1; t < 256; ++t) {
    P += p[t - 1];
    if (p[t - 1] > 0) hb -= p[t - 1] * std::log(p[t - 1]);
    // Both classes must hold something: at P = 0 or P = 1 the score would divide by zero and take
    // the logarithm of zero.
    if (P > 0 && P < 1) {
      // P - P * P is P(1 - P), the shares of the two classes multiplied. hb is the part of the
      // total entropy collected below t, so htotal - hb belongs to the bright class without a
      // second loop.
      const double score = std::log(P - P * P) + hb / P + (htotal - hb) / (1 - P);
      // Empty levels leave P and hb unchanged, so the thresholds across a gap in the histogram
      // tie; the strict comparison keeps the lowest of them.
      if (score > best) {
        best = score;
        threshold = t;
      }
    }
  }
  return threshold;
}

// Writes the overlap of the two sizes into Dst, which must already be an ie1g bitmap other than
// Src. Threshold is a gray level or one of the two constants IEThresholdEntropy and
// IEThresholdAverage, which are resolved from the image before the pixel loop. Pixels at or above
// the threshold become white.
void ThresholdTo1Bit(TIEBitmap* Src, TIEBitmap* Dst, int32_t Threshold, const TIEKernelProgress* Progress) {
  if (!Src || !Dst || Src == Dst || Dst->PixelFormat() != ie1g) return;
  const int32_t W = std::min(Src->Width(), Dst->Width()), H = std::min(Src->Height(), Dst->Height());
  if (W <= 0 || H <= 0) return;
  // A 1-bit source is copied as it is: the threshold is not applied and Progress is not called.
  // Row lengths may differ, so the shorter one limits the copy.
  if (Src->PixelFormat() == ie1g) {
    const int64_t n = std::min(Src->Rowlen(), Dst->Rowlen());
    for (int32_t y = 0; y < H; ++y) std::memcpy(Dst->ScanLine(y), Src->ScanLine(y), size_t(n));
    return;
  }
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  const TPixelReader read(Src, false);
  int32_t t = Threshold;
  if (t == IEThresholdEntropy) {
    uint32_t hist[256] = {};
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* s = Src->ScanLine(y);
      // The clamp keeps the index inside hist even when the configured weights give a gray outside
      // 0 to 255.
      for (int32_t x = 0; x < W; ++x) ++hist[std::clamp(GrayOfRGB(gs, read(s, x)), 0, 255)];
    }
    // The product is formed in double because W * H could overflow 32 bits. It equals the sum of
    // the histogram, as each pixel was counted once.
    t = MaxEntropyThreshold(hist, double(W) * H);
  } else if (t == IEThresholdAverage) {
    int32_t r, g, b;
    // The average covers all of Src, even where Dst is smaller, and is turned into one gray level
    // with the same configured weights.
    CalcAverageColor(Src, r, g, b);
    t = (r * gs.RedToGrayCoef + g * gs.GreenToGrayCoef + b * gs.BlueToGrayCoef) / 100;
  }
  // 24-bit rows are read directly, without the format switch per pixel. Their bytes lie in the
  // order blue, green, red, hence s[2] as red below.
  const bool fast = Src->PixelFormat() == ie24RGB;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = Src->ScanLine(y);
    uint8_t* d = Dst->ScanLine(y);
    // Clears the bytes that hold W pixels, so the loops need to set white bits only. For W = 10
    // that is 2 bytes.
    std::memset(d, 0, size_t((int64_t(W) + 7) / 8));
    if (fast) {
      for (int32_t x = 0; x < W; ++x, s += 3)
        if (gs.GrayOf(s[2], s[1], s[0]) >= t) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else {
      for (int32_t x = 0; x < W; ++x)
        if (GrayOfRGB(gs, read(s, x)) >= t) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    if (Progress) Progress->Row(y);
  }
}

// Replaces Bitmap by its 1-bit version. Any format but ie24RGB is left alone, and so is the
// picture when the temporary result cannot be allocated. The separate result is needed because
// ThresholdTo1Bit refuses to work in place.
void ThresholdIEBitmapTo1Bit(TIEBitmap* Bitmap, int32_t Threshold, const TIEKernelProgress* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap out;
  if (!out.Allocate(Bitmap->Width(), Bitmap->Height(), ie1g)) return;
  ThresholdTo1Bit(Bitmap, &out, Threshold, Progress);
  ReplaceWith(Bitmap, &out);
}

// Compares each pixel's gray, reduced to 0 to 63, with the matrix entry for its position. No error
// is carried between pixels, so each result depends on that pixel and its coordinates alone.
void OrderedDitherTo1Bit(TIEBitmap* Src, TIEBitmap* Dst, const TIEKernelProgress* Progress) {
  if (!Src || !Dst || Src == Dst || Dst->PixelFormat() != ie1g) return;
  const int32_t W = std::min(Src->Width(), Dst->Width()), H = std::min(Src->Height(), Dst->Height());
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  const TPixelReader read(Src, false);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = Src->ScanLine(y);
    uint8_t* d = Dst->ScanLine(y);
    std::memset(d, 0, size_t((int64_t(W) + 7) / 8));
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = read(s, x);
      // Near-white counts as 64, above every matrix entry, so white stays white.
      const int32_t level = c.r >= 251 && c.g >= 251 && c.b >= 251 ? 64 : std::clamp(GrayOfRGB(gs, c), 0, 255) >> 2;
      // Gray 128 gives level 32, which exceeds the entries 0 to 31, so half of an 8 x 8 tile turns
      // white. Level 63 still fails at entry 63, which is why near-white needs the special 64.
      if (level > Bayer[x & 7][y & 7]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    if (Progress) Progress->Row(y);
  }
}

// The counterpart of ThresholdIEBitmapTo1Bit for the ordered dither, with the same conditions:
// ie24RGB only, and no change when the allocation fails.
void DitherTo1BitOrdered(TIEBitmap* Bitmap, const TIEKernelProgress* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB) return;
  TIEBitmap out;
  if (!out.Allocate(Bitmap->Width(), Bitmap->Height(), ie1g)) return;
  OrderedDitherTo1Bit(Bitmap, &out, Progress);
  ReplaceWith(Bitmap, &out);
}

// Writes exactly 3 x Count bytes to Dst, white for a set bit and black for a clear one.
void Expand1BitRowTo24(const uint8_t* Src, uint8_t* Dst, int32_t Count) {
  if (!Src || !Dst || Count <= 0) return;
  if (!ExpandTableReady()) {
    // Before the processing unit has started, bit by bit.
    for (int32_t x = 0; x < Count; ++x) std::memset(Dst + 3 * int64_t(x), GetBit(Src, x) ? 255 : 0, 3);
    return;
  }
  // Each source byte selects a ready-made run of eight 3-byte pixels. Count = 10 copies one full
  // run of 24 bytes and then the first 6 bytes of the next, so nothing is written past the last
  // pixel.
  const int32_t whole = Count / 8, rest = Count % 8;
  for (int32_t i = 0; i < whole; ++i) std::memcpy(Dst + 24 * int64_t(i), ExpandTable1To24[Src[i]], 24);
  if (rest) std::memcpy(Dst + 24 * int64_t(whole), ExpandTable1To24[Src[whole]], size_t(3 * rest));
}

// Expands by bit value alone: Src's colour table is not consulted, so set bits become white
// whatever colour it gives them. On a false return after the first checks, Dst may already have
// lost its content.
bool Convert1BitTBitmapTo24(TBitmap* Src, TBitmap* Dst, const TIEKernelProgress* Progress) {
  if (!Src || !Dst || Src == Dst || Src->BitCount() != 1) return false;
  const int32_t W = Src->Width(), H = Src->Height();
  // Dst shrinks to one pixel before its depth changes, so the change does not have to deal with a
  // picture that is about to be replaced. The real size comes last, at the new depth.
  if (!Dst->SetSize(1, 1) || !Dst->SetBitCount(24) || !Dst->SetSize(W, H)) return false;
  for (int32_t y = 0; y < H; ++y) {
    Expand1BitRowTo24(Src->ScanLine(y), Dst->ScanLine(y), W);
    if (Progress) Progress->Row(y);
  }
  return true;
}

namespace {

void ConvertTo1Bit(TIEBitmap* Dst, TIEBitmap* Source) {
  if (Dst->DefaultDitherMethod == ieThreshold) ThresholdTo1Bit(Source, Dst, IEThresholdAverage);
  else OrderedDitherTo1Bit(Source, Dst);
}

}  // namespace

// Fills this bitmap, already allocated in its target format, from Source. Nothing happens, not
// even for the alpha channel, when the sizes differ or this bitmap has platform storage, which
// ChangeTBitmapFormat serves. Source is not read-only here: some format pairs convert it first.
void TIEBitmap::CopyAndConvertFormat(TIEBitmap* Source) {
  if (!Source || Source == this) return;
  if (Width() != Source->Width() || Height() != Source->Height() || fLocation == ieTBitmap) return;
  const auto& gs = GetIEGlobalSettings();
  const GrayCoef gc{gs.RedToGrayCoef, gs.GreenToGrayCoef, gs.BlueToGrayCoef};
  const TIEPixelFormat sf = Source->PixelFormat(), df = PixelFormat();
  const int32_t W = fWidth, H = fHeight;
  if (sf != ienull && df != ienull) {
    if (sf == df) {
      // Equal formats are a plain copy (the target would otherwise keep undefined content).
      const int64_t n = std::min(Rowlen(), Source->Rowlen());
      for (int32_t y = 0; y < H; ++y) std::memcpy(ScanLine(y), Source->ScanLine(y), size_t(n));
      if (df == ie8p) {
        // The palette has to follow the index bytes, or the copied pixels would show this bitmap's
        // former colours.
        if (fRGBPalette.size() != 256) fRGBPalette.assign(256, TRGB{});
        for (int32_t i = 0; i < 256; ++i) fRGBPalette[size_t(i)] = Source->GetPalette(i);
      }
    } else {
      // Marks the pairs the loops below have no direct case for. For example, ie16g to ieCMYK
      // first becomes ie24RGB, and ie48RGB to ie8p does so because the quantiser branch takes
      // ie24RGB only. A new format pair needs either a direct case or an entry here.
      bool via24 = false;
      switch (sf) {
        case ie24RGB: break;
        case ie48RGB: via24 = df == ie8p || df == ieCMYK || df == ieCIELab; break;
        case ieCMYK:
        case ieCIELab: via24 = df != ie24RGB && df != ie32RGB; break;
        case ie32RGB: via24 = df != ie24RGB; break;
        default: via24 = df == ieCMYK || df == ieCIELab; break;
      }
      if (via24) {
        // This converts Source itself, and it stays ie24RGB afterwards; callers that need the
        // original format must pass a copy.
        Source->SetPixelFormat(ie24RGB);
        if (Source->PixelFormat() != ie24RGB) return;  // no storage for the intermediate
        // Goes one level deep only: the source is now ie24RGB, for which via24 stays false. That
        // call also copies the alpha channel, so returning right after it loses nothing.
        CopyAndConvertFormat(Source);
        return;
      }
      if (df == ie1g) {
        ConvertTo1Bit(this, Source);
      } else if (df == ie8p && sf == ie24RGB) {
        // Colour reduction; palette entries the quantiser leaves unset become black.
        std::vector<TRGB> map(256, TRGB{});
        // The number of colours asked for is GetPaletteUsed when it lies in 1 to 256, otherwise
        // the full 256.
        TIEQuantizer q(Source, map.data(), GetPaletteUsed() > 0 && GetPaletteUsed() <= 256 ? GetPaletteUsed() : 256);
        fRGBPalette = map;
        for (int32_t y = 0; y < H; ++y) {
          const TRGB* s = reinterpret_cast<const TRGB*>(Source->ScanLine(y));
          uint8_t* d = ScanLine(y);
          // A negative index from the quantiser becomes entry 0; without the max, -1 would be
          // stored as 255.
          for (int32_t x = 0; x < W; ++x) d[x] = uint8_t(std::max(0, q.GetRGBIndex(s[x])));
        }
      } else {
        if (df == ie8p) {
          // Sources other than ie24RGB need no colour reduction, just a palette that suits the
          // stored bytes: black and white at 0 and 1 for ie1g, otherwise a gray ramp where index
          // and level are the same.
          if (fRGBPalette.size() != 256) fRGBPalette.assign(256, TRGB{});
          if (sf == ie1g) {
            fRGBPalette[0] = MakeRGB(0, 0, 0);
            fRGBPalette[1] = MakeRGB(255, 255, 255);
          } else {
            for (int32_t i = 0; i < 256; ++i) fRGBPalette[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
          }
        }
        // BlackValue and WhiteValue form a gray window that is applied only when 8 or 16-bit gray
        // turns into ie24RGB. Equal values mean no window, which also keeps the division by range
        // away from zero.
        const bool stretch = df == ie24RGB && (sf == ie8g || sf == ie16g) && (WhiteValue - BlackValue) != 0;
        const double range = WhiteValue - BlackValue;
        const int64_t B = TruncWrap(BlackValue), Wv = TruncWrap(WhiteValue);
        std::vector<TRGB> pal;
        if (sf == ie8p)
          for (int32_t i = 0; i < 256; ++i) pal.push_back(Source->GetPalette(i));
        for (int32_t y = 0; y < H; ++y) {
          const uint8_t* s = Source->ScanLine(y);
          uint8_t* d = ScanLine(y);
          if (sf == ie1g && df == ie24RGB) {
            Expand1BitRowTo24(s, d, W);
            continue;
          }
          if (sf == ie8g && df == ie8p) {
            // With the gray ramp set above, a gray level is its own index, so the rows can be
            // copied unchanged.
            std::memcpy(d, s, size_t(std::min(Rowlen(), Source->Rowlen())));
            continue;
          }
          // The two conversions every loader and saver runs get loops of their own.
          if (sf == ie24RGB && df == ie8g) {
            // This condition keeps the weighted sum within 0 to 25500, the range the shortcut
            // needs. For a sum of 7650, 7650 x 5243 = 40108950, and shifting right by 19 gives 76.
            // Other weights take Gray8 with its clamp.
            if (gc.r >= 0 && gc.g >= 0 && gc.b >= 0 && gc.r + gc.g + gc.b <= 100) {
              // Division by 100 as a multiply and shift, exact for sums up to 25500.
              for (int32_t x = 0; x < W; ++x, s += 3)
                d[x] = uint8_t(((s[2] * gc.r + s[1] * gc.g + s[0] * gc.b) * 5243u) >> 19);
            } else {
              for (int32_t x = 0; x < W; ++x, s += 3) d[x] = gc.Gray8(s[2], s[1], s[0]);
            }
            continue;
          }
          if (sf == ie32RGB && df == ie24RGB) {
            for (int32_t x = 0; x < W; ++x) {
              // Both formats store blue, green and red in the same order, so the fourth byte is
              // simply dropped.
              d[3 * x] = s[4 * x];
              d[3 * x + 1] = s[4 * x + 1];
              d[3 * x + 2] = s[4 * x + 2];
            }
            continue;
          }
          for (int32_t x = 0; x < W; ++x) {
            // Every remaining source is first read as either a gray level or a colour.
            switch (sf) {
              case ie1g: {
                const bool w = GetBit(s, x);
                switch (df) {
                  // Indexes 0 and 1 refer to the black and white entries written to the palette
                  // before the loop.
                  case ie8p: d[x] = w ? 1 : 0; break;
                  case ie8g: d[x] = w ? 255 : 0; break;
                  case ie16g: St<uint16_t>(d + 2 * x, w ? 65535 : 0); break;
                  case ie24RGB: std::memset(d + 3 * x, w ? 255 : 0, 3); break;
                  case ie32f: St<float>(d + 4 * x, w ? 1.0f : 0.0f); break;
                  case ie48RGB: std::memset(d + 6 * x, w ? 255 : 0, 6); break;
                  // The fourth byte is set to 255, as for the other sources converted to ie32RGB
                  // here, and not left undefined.
                  case ie32RGB: std::memset(d + 4 * x, w ? 255 : 0, 3); d[4 * x + 3] = 255; break;
                  default: break;
                }
                break;
              }
              case ie8p: {
                const TRGB& c = pal[s[x]];
                switch (df) {
                  case ie8g: d[x] = gc.Gray8(c.r, c.g, c.b); break;
                  // Multiplying by 257 repeats the byte in both halves, 0x80 to 0x8080, so 255
                  // reaches exactly 65535.
                  case ie16g: St<uint16_t>(d + 2 * x, Gray16(c.r * 257u, c.g * 257u, c.b * 257u)); break;
                  case ie24RGB: St<TRGB>(d + 3 * x, c); break;
                  case ie32f: St<float>(d + 4 * x, GrayF(c.r, c.g, c.b)); break;
                  case ie48RGB: St<TRGB48>(d + 6 * x, MakeRGB48(uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257))); break;
                  case ie32RGB: St<TRGBA>(d + 4 * x, TRGBA{c.b, c.g, c.r, 255}); break;
                  default: break;
                }
                break;
              }
              case ie8g:
              case ie16g: {
                const uint32_t v = sf == ie8g ? s[x] : Ld<uint16_t>(s + 2 * x);
                // Both widths are prepared once: 16 to 8 bits keeps the high byte, 8 to 16 repeats
                // the byte. The window below works on v itself, so for ie16g its limits are in
                // 16-bit units.
                const uint32_t v8 = sf == ie8g ? v : v >> 8, v16 = sf == ie8g ? v * 257 : v;
                switch (df) {
                  case ie8p:
                  case ie8g: d[x] = uint8_t(v8); break;
                  case ie16g: St<uint16_t>(d + 2 * x, uint16_t(v16)); break;
                  case ie24RGB: {
                    uint8_t g = uint8_t(v8);
                    if (stretch) {
                      // With black 50 and white 150, level 100 gives 50 / 100 x 255 = 127, and
                      // levels of 50 or less give 0. The min and max allow black above white: both
                      // differences are then negative and the picture comes out inverted.
                      const int64_t c = std::clamp<int64_t>(v, std::min(B, Wv), std::max(B, Wv));
                      g = uint8_t(TruncWrap(double(c - B) / range * 255.0));
                    }
                    std::memset(d + 3 * x, g, 3);
                    break;
                  }
                  case ie32f: St<float>(d + 4 * x, sf == ie8g ? float(v) / 255.0f : float(v) / 65535.0f); break;
                  case ie48RGB: St<TRGB48>(d + 6 * x, MakeRGB48(uint16_t(v16), uint16_t(v16), uint16_t(v16))); break;
                  case ie32RGB: std::memset(d + 4 * x, int(v8), 3); d[4 * x + 3] = 255; break;
                  default: break;
                }
                break;
              }
              case ie24RGB: {
                const TRGB c = Ld<TRGB>(s + 3 * x);
                switch (df) {
                  case ie8g: d[x] = gc.Gray8(c.r, c.g, c.b); break;
                  case ie16g: St<uint16_t>(d + 2 * x, Gray16(c.r * 257u, c.g * 257u, c.b * 257u)); break;
                  case ie32f: St<float>(d + 4 * x, GrayF(c.r, c.g, c.b)); break;
                  case ieCMYK: St<TCMYK>(d + 4 * x, IERGBToCMYK(c)); break;
                  case ie48RGB: St<TRGB48>(d + 6 * x, MakeRGB48(uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257))); break;
                  case ieCIELab: St<TCIELab>(d + 3 * x, RGBToCIELab(c)); break;
                  case ie32RGB: St<TRGBA>(d + 4 * x, TRGBA{c.b, c.g, c.r, 255}); break;
                  default: break;
                }
                break;
              }
              case ie32f: {
                const double v = Ld<float>(s + 4 * x);
                // No clamp here: 1.5 gives 382, stored as 126.
                const uint8_t b8 = uint8_t(TruncWrap(v * 255.0));
                const uint16_t w16 = uint16_t(TruncWrap(v * 65535.0));
                switch (df) {
                  case ie8p:
                  case ie8g: d[x] = b8; break;
                  case ie16g: St<uint16_t>(d + 2 * x, w16); break;
                  case ie24RGB: std::memset(d + 3 * x, b8, 3); break;
                  case ie48RGB: St<TRGB48>(d + 6 * x, MakeRGB48(w16, w16, w16)); break;
                  case ie32RGB: std::memset(d + 4 * x, b8, 3); d[4 * x + 3] = 255; break;
                  default: break;
                }
                break;
              }
              case ieCMYK: {
                const TRGB c = IECMYKToRGB(Ld<TCMYK>(s + 4 * x));
                if (df == ie24RGB) St<TRGB>(d + 3 * x, c);
                else if (df == ie32RGB) St<TRGBA>(d + 4 * x, TRGBA{c.b, c.g, c.r, 255});
                break;
              }
              case ie48RGB: {
                const TRGB48 p = Ld<TRGB48>(s + 6 * x);
                const uint8_t r = uint8_t(p.r >> 8), g = uint8_t(p.g >> 8), b = uint8_t(p.b >> 8);
                switch (df) {
                  // 8-bit gray uses the high bytes with the configured weights, while ie16g below
                  // uses the full samples with the fixed weights of Gray16, so the two need not
                  // agree.
                  case ie8g: d[x] = gc.Gray8(r, g, b); break;
                  case ie16g: St<uint16_t>(d + 2 * x, Gray16(p.r, p.g, p.b)); break;
                  case ie24RGB: St<TRGB>(d + 3 * x, MakeRGB(r, g, b)); break;
                  case ie32f: St<float>(d + 4 * x, GrayF(p.r / 256.0, p.g / 256.0, p.b / 256.0)); break;
                  case ie32RGB: St<TRGBA>(d + 4 * x, TRGBA{b, g, r, 255}); break;
                  default: break;
                }
                break;
              }
              case ieCIELab: {
                const TRGB c = CIELabToRGB(Ld<TCIELab>(s + 3 * x));
                if (df == ie24RGB) St<TRGB>(d + 3 * x, c);
                else if (df == ie32RGB) St<TRGBA>(d + 4 * x, TRGBA{c.b, c.g, c.r, 255});
                break;
              }
              case ie32RGB: St<TRGB>(d + 3 * x, Ld<TRGB>(s + 4 * x)); break;
              default: break;
            }
          }
        }
        // The window is now part of the pixels. Equal values switch it off, so that a later
        // conversion does not stretch the picture a second time.
        if (stretch) BlackValue = WhiteValue = 0;
      }
    }
    fFull = false;
    ReleaseWorkingView();
    Source->ReleaseWorkingView();
  }
  // Reached for equal formats as well. Source is tested first, so AlphaChannel() of this bitmap is
  // asked for only when there is something to copy.
  if (Source->HasAlphaChannel() && AlphaChannel()) AlphaChannel()->Assign(Source->AlphaChannelOpt());
}

// Copies a rectangle, cut to both bitmaps, into another bitmap. Equal formats work, as do ie1g to
// ie24RGB and, when OnRenderVirtualPixel is set, any format to ie24RGB. The formats cannot change
// between rows, so an unsupported pair returns in the first pass with nothing written.
void TIEBitmap::CopyRectTo(TIEBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY, int32_t RectWidth,
                           int32_t RectHeight) {
  if (!Dest || Dest == this || Width() <= 0 || Height() <= 0 || Dest->Width() <= 0 || Dest->Height() <= 0) return;
  auto clampi = [](int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); };
  // A rectangle that starts beyond either bitmap copies nothing (rather than being pulled
  // onto the last column or row).
  if (DstX >= Dest->Width() || DstY >= Dest->Height() || int64_t(SrcX) - std::min(DstX, 0) >= Width() ||
      int64_t(SrcY) - std::min(DstY, 0) >= Height())
    return;
  const int64_t dx = clampi(DstX, 0, Dest->Width() - 1), dy = clampi(DstY, 0, Dest->Height() - 1);
  // A negative destination moves the source start and shortens the copy: DstX = -3, SrcX = 5 and
  // RectWidth = 10 copy 7 columns from column 8 to column 0. A negative SrcX is only raised to 0;
  // the destination and the width stay as given.
  const int64_t sx = clampi(int64_t(SrcX) - std::min(DstX, 0), 0, Width() - 1);
  const int64_t sy = clampi(int64_t(SrcY) - std::min(DstY, 0), 0, Height() - 1);
  int64_t w = int64_t(RectWidth) + std::min(DstX, 0), h = int64_t(RectHeight) + std::min(DstY, 0);
  w = std::min({w, Width() - sx, Dest->Width() - dx});
  h = std::min({h, Height() - sy, Dest->Height() - dy});
  if (w <= 0 || h <= 0) return;
  const TIEPixelFormat sf = PixelFormat(), df = Dest->PixelFormat();
  for (int64_t i = 0; i < h; ++i) {
    const int32_t srow = int32_t(sy + i), drow = int32_t(dy + i);
    // The handler supplies each pixel in place of the stored ones. It gets the position in this
    // bitmap and writes straight into Dest's pixel, so this test must come before the branches
    // that read the stored pixels.
    if (OnRenderVirtualPixel && df == ie24RGB) {
      for (int64_t j = 0; j < w; ++j) {
        TRGB* p = Dest->GetPPixels_ie24RGB(int32_t(dx + j), drow);
        OnRenderVirtualPixel(this, int32_t(sx + j), srow, *p);
      }
    } else if (sf == ie1g && df == ie1g) {
      const uint8_t* s = ScanLine(srow);
      uint8_t* d = Dest->ScanLine(drow);
      // Source and destination columns can fall on different bits of a byte, so bits are moved one
      // at a time. This also keeps Dest's neighbouring pixels in shared bytes.
      for (int64_t j = 0; j < w; ++j) SetBit(d, int32_t(dx + j), GetBit(s, int32_t(sx + j)));
    } else if (sf == ie1g && df == ie24RGB) {
      const uint8_t* s = ScanLine(srow);
      uint8_t* d = Dest->ScanLine(drow);
      for (int64_t j = 0; j < w; ++j) std::memset(d + 3 * (dx + j), GetBit(s, int32_t(sx + j)) ? 255 : 0, 3);
    } else if (sf == df) {
      // ie1g to ie1g was handled above, so the bit count is that of a format with whole bytes per
      // pixel.
      const int64_t bpp = BitCount() / 8;
      const void* s = GetSegment(srow, int32_t(sx), int32_t(w));
      void* d = Dest->GetSegment(drow, int32_t(dx), int32_t(w));
      // A row for which either bitmap gives no segment is skipped, and the loop goes on with the
      // next.
      if (s && d) std::memmove(d, s, size_t(w * bpp));
    } else {
      return;
    }
  }
  Dest->fFull = false;
  ReleaseWorkingView();
  Dest->ReleaseWorkingView();
}

// Turns Dest into a copy of this picture, reduced to 8-bit gray for ie16g and ie32f. The three
// formats without a counterpart throw, and by then Dest has already been cut to 1 x 1.
void TIEBitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  const TIEPixelFormat f = PixelFormat();
  // The depth is changed while the bitmap is a single pixel; the full size follows once depth and
  // colour table are set.
  Dest->SetSize(1, 1);
  auto grayTable = [&] {
    Dest->ColorTable().resize(256);
    for (uint32_t i = 0; i < 256; ++i) Dest->ColorTable()[i] = (i << 16) | (i << 8) | i;
  };
  switch (f) {
    case ieCMYK: throw Exception("CMYK to TBitmap not supported");
    case ie48RGB: throw Exception("RGB48 to TBitmap not supported");
    case ieCIELab: throw Exception("CIELab to TBitmap not supported");
    case ie1g:
      Dest->SetBitCount(1);
      Dest->ColorTable() = {0x000000u, 0xFFFFFFu};
      break;
    case ie8p:
      Dest->SetBitCount(8);
      Dest->ColorTable().resize(256);
      for (int32_t i = 0; i < 256; ++i) {
        const TRGB c = GetPalette(i);
        Dest->ColorTable()[size_t(i)] = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
      }
      break;
    case ie8g:
    case ie16g:
    case ie32f:
      Dest->SetBitCount(8);
      grayTable();
      break;
    case ie24RGB: Dest->SetBitCount(24); break;
    case ie32RGB: Dest->SetBitCount(32); break;
    default: return;
  }
  if (!Dest->SetSize(Width(), Height())) return;
  const int64_t n = std::min(Rowlen(), Dest->RowLen());
  for (int32_t y = 0; y < Height(); ++y) {
    const uint8_t* s = ScanLine(y);
    uint8_t* d = Dest->ScanLine(y);
    if (!d) break;
    // 16-bit gray keeps its high byte. Floats are scaled by 255 and, outside 0 to 1, wrap as in
    // CopyAndConvertFormat. Other formats have the same row layout on both sides.
    if (f == ie16g)
      for (int32_t x = 0; x < Width(); ++x) d[x] = uint8_t(Ld<uint16_t>(s + 2 * x) >> 8);
    else if (f == ie32f)
      for (int32_t x = 0; x < Width(); ++x) d[x] = uint8_t(TruncWrap(double(Ld<float>(s + 4 * x)) * 255.0));
    else
      std::memcpy(d, s, size_t(n));
  }
  ReleaseWorkingView();
}

// Replaces this picture by Source's, choosing the nearest format this bitmap's storage can hold. A
// depth that is not handled or an empty Source leaves the picture as it is.
void TIEBitmap::CopyFromTBitmap(TBitmap* Source) {
  if (!Source) return;
  const int32_t w = Source->Width(), h = Source->Height();
  const int32_t bits = Source->BitCount() == 0 ? 24 : Source->BitCount();
  const auto& table = Source->ColorTable();
  auto entry = [&](size_t i) {
    // An index past the end of the colour table gives black instead of reading outside it.
    const uint32_t c = i < table.size() ? table[i] : 0;
    TRGB v;
    v.r = uint8_t(c >> 16);
    v.g = uint8_t(c >> 8);
    v.b = uint8_t(c);
    return v;
  };
  // A two-colour bitmap is monochrome when its table is black then white.
  const bool mono = bits == 1 && table.size() >= 2 && (table[0] & 0xFFFFFFu) == 0 && (table[1] & 0xFFFFFFu) == 0xFFFFFFu;
  TIEPixelFormat target;
  if (fLocation == ieTBitmap) {
    // The platform bitmap keeps 1, 24 or 32 bits; every other depth is expanded to 24 bits
    // here (the caller's bitmap is left as it is).
    target = bits == 1 ? ie1g : bits == 32 ? ie32RGB : ie24RGB;
  } else {
    switch (bits) {
      // Two colours other than black and white cannot be expressed by ie1g, so such a picture
      // becomes ie8p, where the palette keeps them.
      case 1: target = mono ? ie1g : ie8p; break;
      case 4:
      case 8: target = ie8p; break;
      case 16:
      case 24: target = ie24RGB; break;
      case 32: target = ie32RGB; break;
      default: return;  // no other layout is known
    }
  }
  if (w <= 0 || h <= 0) return;
  // Kept palette entries of an ie8p result survive the allocation, which clears them.
  std::vector<TRGB> oldPalette = fRGBPalette;
  if (!Allocate(w, h, target)) return;
  if (target == ie8p) {
    oldPalette.resize(256);
    fRGBPalette = oldPalette;
    const size_t n = std::min<size_t>(table.size(), 256);
    // Only the entries Source's table has are replaced. After a 16-entry table, entries 16 to 255
    // keep the former palette, or TRGB{} if there was none.
    for (size_t i = 0; i < n; ++i) fRGBPalette[i] = entry(i);
  } else if (target == ie1g && fLocation == ieTBitmap && fBitmap) {
    // On platform storage the two colours live in the bitmap's own table, so they are carried over
    // there, which is why this branch does not need the black-and-white test.
    auto& own = fBitmap->ColorTable();
    for (size_t i = 0; i < own.size() && i < table.size(); ++i) own[i] = table[i];
  }
  // Where depth and layout agree, rows are copied whole; the remaining pairs are unpacked pixel by
  // pixel below.
  const bool sameLayout = (target == ie1g && bits == 1) || (target == ie8p && bits == 8) ||
                          (target == ie24RGB && bits == 24) || (target == ie32RGB && bits == 32);
  const int64_t n = std::min(Rowlen(), Source->RowLen());
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Source->ScanLine(y);
    uint8_t* d = ScanLine(y);
    if (!s || !d) break;
    if (sameLayout) {
      std::memcpy(d, s, size_t(n));
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      // Stays -1 for pixels that carry their own colour. Otherwise it is stored as an index in
      // ie8p or looked up in the table for ie24RGB.
      int32_t index = -1;
      TRGB c;
      switch (bits) {
        case 1: index = (s[x >> 3] >> (7 - (x & 7))) & 1; break;
        // The left pixel of each pair is in the high half of the byte.
        case 4: index = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4); break;
        case 8: index = s[x]; break;
        case 16: {
          // 5-6-5 with red in the high bits.
          const uint16_t v = Ld<uint16_t>(s + 2 * x);
          // The low bits are left at zero, so full white arrives as 248, 252, 248 and not as 255.
          c.r = uint8_t(((v >> 11) & 0x1F) * 8);
          c.g = uint8_t(((v >> 5) & 0x3F) * 4);
          c.b = uint8_t((v & 0x1F) * 8);
          break;
        }
        case 24: c = Ld<TRGB>(s + 3 * x); break;
        default: break;
      }
      if (target == ie8p)
        d[x] = uint8_t(index);
      else if (index >= 0)
        St(d + 3 * int64_t(x), entry(size_t(index)));
      else
        St(d + 3 * int64_t(x), c);
    }
  }
  fFull = false;
  ReleaseWorkingView();
}

// Allocates this bitmap and fills it from SrcHeight rows spaced SrcRowLen bytes apart. The buffer
// is only read, and must hold that many rows in the given pixel format.
bool TIEBitmap::CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight, TIEPixelFormat SrcPixelFormat,
                               TIEBitmapOrigin SrcOrigin, int32_t SrcRowLen) {
  if (!SrcBuffer || SrcRowLen <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return false;
  if (!Allocate(SrcWidth, SrcHeight, SrcPixelFormat)) return false;
  // A caller's row longer than ours is cut, not written past our row.
  const int64_t n = std::min<int64_t>(SrcRowLen, Rowlen());
  const auto* base = static_cast<const uint8_t*>(SrcBuffer);
  for (int32_t y = 0; y < SrcHeight; ++y) {
    // Row 0 here is the top. For a buffer stored bottom row first and 3 rows high, row 0 is read
    // from buffer row 2. The 64-bit type keeps r * SrcRowLen from overflowing for large images.
    const int64_t r = SrcOrigin == ieboTOPLEFT ? y : SrcHeight - 1 - y;
    std::memcpy(ScanLine(y), base + r * SrcRowLen, size_t(n));
  }
  fFull = false;
  ReleaseWorkingView();
  return true;
}

// ---- device-independent bitmaps --------------------------------------------------------

void TIEBitmap::CopyFromTDibBitmap(TIEDibbitmap* Source) {
  if (!Source) return;
  const int32_t w = Source->GetWidth(), h = Source->GetHeight(), bits = Source->GetBitCount();
  TIEPixelFormat target;
  if (fLocation == ieTBitmap) {
    target = bits == 1 ? ie1g : bits == 24 ? ie24RGB : PixelFormat();
  } else {
    switch (bits) {
      case 1: target = ie1g; break;
      // Eight bits are taken as gray levels; no palette is read from Source.
      case 8: target = ie8g; break;
      case 24: target = ie24RGB; break;
      // Nothing is allocated, so nothing may be copied either: the rows of this bitmap
      // need not be as many or as long as Source's.
      default: return;
    }
  }
  if (w <= 0 || h <= 0 || !Allocate(w, h, target)) return;
  // The two row lengths may be padded differently, so the shorter one limits the copy.
  const int64_t n = std::min(Rowlen(), Source->GetRowLen());
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(Source->GetScanLine(y));
    uint8_t* d = ScanLine(y);
    if (!s || !d) break;
    std::memcpy(d, s, size_t(n));
  }
  ReleaseWorkingView();
}

// Pastes Source with its top left corner at x, y, which may lie outside this bitmap. Nothing is
// converted: only 1-bit onto ie1g and 24-bit onto ie24RGB are accepted, and other pairs change
// nothing.
void TIEBitmap::MergeFromTDibBitmap(TIEDibbitmap* Source, int32_t x, int32_t y) {
  if (!Source) return;
  const int32_t bits = Source->GetBitCount();
  const TIEPixelFormat f = PixelFormat();
  if (!((bits == 1 && f == ie1g) || (bits == 24 && f == ie24RGB))) return;
  // Positions left of or above this bitmap cut the Source's first columns and rows.
  const int64_t sx = std::max<int64_t>(0, -int64_t(x)), sy = std::max<int64_t>(0, -int64_t(y));
  const int64_t dx = std::max<int64_t>(0, x), dy = std::max<int64_t>(0, y);
  const int64_t w = std::min<int64_t>(Source->GetWidth() - sx, Width() - dx);
  const int64_t h = std::min<int64_t>(Source->GetHeight() - sy, Height() - dy);
  if (w <= 0 || h <= 0) return;
  for (int64_t i = 0; i < h; ++i) {
    const auto* s = static_cast<const uint8_t*>(Source->GetScanLine(int32_t(sy + i)));
    uint8_t* d = ScanLine(int32_t(dy + i));
    if (!s || !d) break;
    if (bits == 1)
      for (int64_t j = 0; j < w; ++j) SetBit(d, int32_t(dx + j), GetBit(s, int32_t(sx + j)));
    else
      std::memcpy(d + 3 * dx, s + 3 * sx, size_t(3 * w));
  }
  fFull = false;
  ReleaseWorkingView();
}

// Copies a part of this picture into Dest, whose size and depth stay as they are. The depths must
// match as in MergeFromTDibBitmap.
void TIEBitmap::CopyToTDibBitmap(TIEDibbitmap* Dest, int32_t source_x, int32_t source_y, int32_t sourceWidth,
                                 int32_t sourceHeight) {
  if (!Dest) return;
  const int32_t bits = Dest->GetBitCount();
  const TIEPixelFormat f = PixelFormat();
  if (!((bits == 1 && f == ie1g) || (bits == 24 && f == ie24RGB))) return;
  // The rectangle as asked (cut to Dest's size), then without the parts outside this
  // bitmap; Dest keeps the place each copied pixel has in the rectangle.
  const int64_t rw = std::min<int64_t>(Dest->GetWidth(), sourceWidth);
  const int64_t rh = std::min<int64_t>(Dest->GetHeight(), sourceHeight);
  const int64_t x0 = std::max<int64_t>(source_x, 0), y0 = std::max<int64_t>(source_y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(source_x) + rw, Width());
  const int64_t y1 = std::min<int64_t>(int64_t(source_y) + rh, Height());
  if (x0 >= x1 || y0 >= y1) return;
  // With source_x = -2 and a width of 10, x0 is 0, x1 is 8 and ox is 2: eight columns are copied,
  // and Dest's first two keep their content.
  const int64_t w = x1 - x0, ox = x0 - source_x;
  for (int64_t r = y0; r < y1; ++r) {
    auto* d = static_cast<uint8_t*>(Dest->GetScanLine(int32_t(r - source_y)));
    if (!d) break;
    if (bits == 1) {
      const uint8_t* s = ScanLine(int32_t(r));
      if (!s) break;
      for (int64_t j = 0; j < w; ++j) SetBit(d, int32_t(ox + j), GetBit(s, int32_t(x0 + j)));
    } else {
      const void* s = GetSegment(int32_t(r), int32_t(x0), int32_t(w));
      if (!s) break;
      std::memcpy(d + 3 * ox, s, size_t(3 * w));
    }
  }
  ReleaseWorkingView();
}

// ---- pixel-format change on platform-bitmap storage -------------------------------------

bool TIEBitmap::ChangeTBitmapFormat(TIEPixelFormat Value) {
  TBitmap* pb = fBitmap;
  const int32_t w = pb->Width(), h = pb->Height();
  const int32_t bits = pb->BitCount() == 0 ? 24 : pb->BitCount();
  ReleaseWorkingView();
  bool done = false;
  // An empty bitmap has no pixels to convert, so setting the depth is enough.
  if (w == 0 || h == 0) {
    if (Value == ie1g || Value == ie24RGB) done = pb->SetBitCount(Value == ie1g ? 1 : 24);
  } else if ((bits == 8 && Value == ie24RGB) || (bits == 24 && Value == ie32RGB)) {
    done = pb->ConvertBitCount(Value == ie24RGB ? 24 : 32);
  } else if ((bits == 1 && Value == ie24RGB) || (bits == 24 && (Value == ie1g || Value == ie8g))) {
    // The result is made beside the platform bitmap and takes its place only when it is
    // complete, so a failed allocation leaves the picture as it was.
    TBitmap out;
    const int32_t outBits = Value == ie24RGB ? 24 : Value == ie1g ? 1 : 8;
    // The same order as in Convert1BitTBitmapTo24: one pixel, then depth, then full size.
    if (!out.SetSize(1, 1) || !out.SetBitCount(outBits) || !out.SetSize(w, h)) return false;
    if (Value == ie24RGB) {
      if (!Convert1BitTBitmapTo24(pb, &out)) return false;
    } else if (Value == ie8g) {
      const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
      const GrayCoef gc{gs.RedToGrayCoef, gs.GreenToGrayCoef, gs.BlueToGrayCoef};
      auto& table = out.ColorTable();
      table.resize(256);
      // A gray ramp makes each stored byte display as its own level.
      for (uint32_t i = 0; i < 256; ++i) table[i] = (i << 16) | (i << 8) | i;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = pb->ScanLine(y);
        uint8_t* d = out.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const TRGB c = Ld<TRGB>(s + 3 * int64_t(x));
          d[x] = gc.Gray8(c.r, c.g, c.b);
        }
      }
    } else {
      // Both platform bitmaps seen as images, for the kernels the other storages use.
      TIEBitmap src, dst;
      // src and dst work on the platform bitmaps' own pixels, so what the kernel writes through
      // dst ends up in out. The depth of out had to be set before, since the kernels accept only
      // an ie1g target.
      src.EncapsulateTBitmap(pb, false);
      dst.EncapsulateTBitmap(&out, false);
      // ConvertTo1Bit reads the method from its target, so this bitmap's choice must be handed to
      // the temporary one.
      dst.DefaultDitherMethod = DefaultDitherMethod;
      ConvertTo1Bit(&dst, &src);
    }
    // Contents are exchanged, not pointers: fBitmap keeps its address for those who hold it, and
    // the old pixels are released together with out.
    pb->Swap(out);
    done = true;
  }
  if (!done) return false;
  // The cached fields are read back from the platform bitmap because the row length changed with
  // the depth. The row-pointer cache comes last, as its former entries point into the replaced
  // pixels.
  fWidth = pb->Width();
  fHeight = pb->Height();
  fPixelFormat = Value;
  fBitCount = IEBitsPerPixel(Value);
  fChannelCount = IEChannelsPerPixel(Value);
  fRowLen = pb->RowLen();
  RebuildScanlineCache();
  return true;
}
