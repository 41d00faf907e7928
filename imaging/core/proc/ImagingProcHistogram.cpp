// The analysis operations of the processing component (histograms, colour count, palette,
// average colour, standard deviation) and the two histogram equalisations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// The box origin of an analysis copy, whose mask keeps image coordinates.
void MaskOrigin(TIEBitmap* Image, TIEBitmap* Proc, TIEMask* Mask, int32_t& OX, int32_t& OY) {
  OX = OY = 0;
  if (Proc != Image && Mask && !Mask->IsEmpty()) {
    // Pixel (x, y) of a box copy answers to mask point (x + OX, y + OY): with a mask starting at
    // column 40, column 3 of the copy tests mask column 43. When Proc is the image itself the
    // origin stays 0, since the coordinates already agree.
    OX = std::clamp(Mask->X1(), 0, Image->Width());
    OY = std::clamp(Mask->Y1(), 0, Image->Height());
  }
}

inline bool MaskHas(TIEMask* Mask, int32_t x, int32_t y) { return !Mask || Mask->IsEmpty() || Mask->IsPointInside(x, y); }

// The 64-bit clamp to -1..256 comes before the narrowing to 32 bits, so a huge quotient cannot
// wrap into a plausible byte. ClampByte then settles the two values just outside the range.
inline uint8_t RoundByte(double v) { return ClampByte(int32_t(std::clamp<int64_t>(IERound(v), -1, 256))); }

}  // namespace

// The far corner arrives as Y2 then X2, after the mask, so calls must keep that order. Both are
// exclusive, the rectangle is clipped to the bitmap, and the mask is asked in Bitmap's own
// coordinates.
void ComputeHistogram(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, TIEHistogram& Hist, TIEMask* Mask, int32_t Y2,
                      int32_t X2) {
  Hist.clear();
  if (!Bitmap) return;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  const int32_t ch = std::max<int32_t>(Bitmap->ChannelCount(), 1), bits = Bitmap->BitCount() / ch;
  // Levels of a channel; formats with wider samples than 16 bits count nothing anyway.
  Hist.assign(bits >= 1 && bits <= 16 ? size_t(1) << bits : 256, THistogramItem{});
  // A format that is not counted leaves a table of zeros, whereas a null Bitmap leaves an empty
  // one.
  if (pf != ie8g && pf != ie16g && pf != ie24RGB) return;
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  const int32_t x1 = std::max(X1, 0), y1 = std::max(Y1, 0);
  const int32_t x2 = std::min(X2, Bitmap->Width()), y2 = std::min(Y2, Bitmap->Height());
  const bool all = !Mask || Mask->IsEmpty();
  for (int32_t y = y1; y < y2; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    for (int32_t x = x1; x < x2; ++x) {
      if (!all && !Mask->IsPointInside(x, y)) continue;
      if (pf == ie24RGB) {
        const TRGB& c = reinterpret_cast<const TRGB*>(row)[x];
        ++Hist[c.r].R;
        ++Hist[c.g].G;
        ++Hist[c.b].B;
        // Gray is tallied apart from the channels, using the weights of the global settings. The
        // range test keeps a result outside the table from being used as an index.
        const int32_t g = gs.GrayOf(c.r, c.g, c.b);
        if (g >= 0 && size_t(g) < Hist.size()) ++Hist[size_t(g)].Gray;
      } else {
        uint32_t v = row[x];
        if (pf == ie16g) {
          uint16_t w;
          std::memcpy(&w, row + 2 * int64_t(x), 2);
          v = w;
        }
        // A gray sample counts in all four columns. No bound check is needed because the table has
        // one entry for every value the sample can hold, 65536 of them for ie16g.
        THistogramItem& it = Hist[v];
        ++it.R;
        ++it.G;
        ++it.B;
        ++it.Gray;
      }
    }
  }
}

void TImagingProc::GetHistogram(THistogramItem* Hist) {
  // Hist must have room for 256 items, and it is left untouched when the bitmap cannot be
  // prepared. Accepting ie24RGB alone keeps the table at 256 levels.
  if (!Hist || !PrepareBitmap(IEPF(ie24RGB))) return;
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  // The mask counts even without an active selection (it is empty then).
  GetReSel(x1, y1, x2, y2, poly, n, mask);
  TIEHistogram h;
  ComputeHistogram(fIEBitmap, x1, y1, h, mask, y2, x2);
  std::copy_n(h.begin(), std::min<size_t>(256, h.size()), Hist);
}

TIEHistogram TImagingProc::GetHistogram() {
  TIEHistogram h;
  // The size of the result tells the depth: 256 levels for 8-bit samples, 65536 for ie16g, and
  // empty when preparation fails.
  if (!PrepareBitmap(IEPF(ie8g) | IEPF(ie16g) | IEPF(ie24RGB))) return h;
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, n, mask);
  ComputeHistogram(fIEBitmap, x1, y1, h, mask, y2, x2);
  return h;
}

int32_t TImagingProc::CalcImageNumColors() {
  if (!PrepareBitmap(0)) return 0;
  const TIEPixelFormat pf = fIEBitmap->PixelFormat();
  if (pf == ie1g) return 2;
  if (pf != ie24RGB) return 0;
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, n, mask);
  x2 = std::min(x2, fIEBitmap->Width());
  y2 = std::min(y2, fIEBitmap->Height());
  // One bit per possible colour (2 MB) counts as a hash set would, in fewer steps.
  std::vector<uint64_t> seen(size_t(1) << 18, 0);
  int32_t count = 0;
  for (int32_t y = std::max(y1, 0); y < y2; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(y));
    for (int32_t x = std::max(x1, 0); x < x2; ++x) {
      // The 24-bit colour is split into a word index (upper 18 bits) and a bit number (lower 6).
      // Colour (1, 2, 3) gives k = 66051, which is bit 3 of word 1032.
      const uint32_t k = (uint32_t(row[x].r) << 16) | (uint32_t(row[x].g) << 8) | row[x].b;
      uint64_t& w = seen[k >> 6];
      const uint64_t bit = uint64_t(1) << (k & 63);
      if (!(w & bit)) {
        w |= bit;
        ++count;
      }
    }
  }
  return count;
}

void TImagingProc::CalcImagePalette(std::vector<TRGB>& Palette, int32_t MaxCol) {
  if (MaxCol <= 0 || !PrepareBitmap(IEPF(ie24RGB))) return;
  // The palette grows to MaxCol but is not shortened when it is longer. Resizing must precede
  // data(), because it may move the storage whose address the quantizer receives.
  if (Palette.size() < size_t(MaxCol)) Palette.resize(size_t(MaxCol));
  TIEQuantizer q(fIEBitmap, Palette.data(), MaxCol);
}

TRGB TImagingProc::CalcAverageRGB() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageAnalysis(IEPF(ie24RGB), x1, y1, x2, y2, bmp, mask)) return TRGB{};
  int32_t ox, oy;
  MaskOrigin(fIEBitmap, bmp, mask, ox, oy);
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  int64_t sr = 0, sg = 0, sb = 0, count = 0;
  for (int32_t y = y1; y < y2; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bmp->ScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      if (!MaskHas(mask, x + ox, y + oy)) continue;
      // 64-bit sums hold any bitmap's total. The division below drops the fraction, so samples 10
      // and 11 average to 10.
      sr += row[x].r;
      sg += row[x].g;
      sb += row[x].b;
      ++count;
    }
  }
  EndImageAnalysis(bmp);
  TRGB r{};
  // When the mask or an empty rectangle admits no pixel, the zero-initialised colour is returned
  // instead of dividing by zero.
  if (count > 0) r = MakeRGB(uint8_t(sr / count), uint8_t(sg / count), uint8_t(sb / count));
  DoFinishWork();
  return r;
}

double TImagingProc::CalcStdDev() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageAnalysis(IEPF(ie24RGB), x1, y1, x2, y2, bmp, mask)) return 0;
  int32_t ox, oy;
  MaskOrigin(fIEBitmap, bmp, mask, ox, oy);
  const int32_t W = bmp->Width(), H = bmp->Height();
  // Channel means over the whole processing bitmap, zero samples left out.
  double sum[3] = {0, 0, 0}, nonzero[3] = {0, 0, 0};
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = bmp->ScanLine(y);
    // The byte index modulo 3 names the channel because each row starts on a pixel; stopping at W
    // * 3 keeps row padding out.
    for (int32_t i = 0; i < W * 3; ++i)
      if (p[i]) {
        sum[i % 3] += p[i];
        nonzero[i % 3] += 1;
      }
  }
  double mean[3];
  // A channel with no non-zero sample has nothing to divide: its mean is 0.
  for (int c = 0; c < 3; ++c) mean[c] = nonzero[c] > 0 ? sum[c] / nonzero[c] : 0.0;
  double sq[3] = {0, 0, 0}, n = 0;
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  for (int32_t y = y1; y < y2; ++y) {
    const uint8_t* p = bmp->ScanLine(y);
    for (int32_t x = x1; x < x2; ++x) {
      if (!MaskHas(mask, x + ox, y + oy)) continue;
      for (int c = 0; c < 3; ++c) {
        // Zero samples do count here, although they were left out of the mean. For an unmasked
        // channel holding 0, 10 and 20 the mean is 15, the squares are 225, 25 and 25, and the
        // deviation is sqrt(275 / 3), about 9.57.
        const double d = p[3 * x + c] - mean[c];
        sq[c] += d * d;
      }
      n += 1;
    }
  }
  EndImageAnalysis(bmp);
  double s[3];
  for (int c = 0; c < 3; ++c) s[c] = n > 0 ? std::sqrt(sq[c] / n) : 0.0;
  DoFinishWork();
  return (s[0] + s[1] + s[2]) / 3;  // bytes are blue, green, red
}

void TImagingProc::HistEqualize(const TRGB& LoThresh, const TRGB& HiThresh) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "HistEqualize", bmp, mask)) return;
  // Each upper threshold is a divisor in the tables below, so 0 is raised to 1.
  const TRGB hi = MakeRGB(std::max<uint8_t>(HiThresh.r, 1), std::max<uint8_t>(HiThresh.g, 1),
                          std::max<uint8_t>(HiThresh.b, 1));
  // Equal thresholds leave the pixels alone, but the closing calls at the end still run to match
  // BeginImageProcessing.
  if (!SameRGB(hi, LoThresh)) {
    // Tables per byte position of a pixel: blue, green, red.
    uint8_t table[3][256];
    const uint8_t lo3[3] = {LoThresh.b, LoThresh.g, LoThresh.r}, hi3[3] = {hi.b, hi.g, hi.r};
    for (int c = 0; c < 3; ++c) {
      const double d = lo3[c] == 255 ? 1 : 255 - lo3[c];
      uint8_t t1[256];
      // First stretch: the low threshold goes to 0 and 255 stays 255, with anything below the
      // threshold cut to 0.
      for (int v = 0; v < 256; ++v) t1[v] = RoundByte((v - lo3[c]) / d * 255);
      // The high threshold applies to the already stretched level, not to the original one. With
      // low 55 and high 170, level 135 becomes 80 / 200 * 255 = 102, then 102 / 170 * 255 = 153.
      for (int v = 0; v < 256; ++v) table[c][v] = RoundByte(t1[v] / double(hi3[c]) * 255);
    }
    x2 = std::min(x2, bmp->Width());
    y2 = std::min(y2, bmp->Height());
    const double step = 100.0 / (y2 - y1 - 1 + 0.5);
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* p = bmp->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x)
        for (int c = 0; c < 3; ++c) p[3 * x + c] = table[c][p[3 * x + c]];
      if (OnProgress) OnProgress(this, TruncToInt((y - y1 + 1) * step));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::HistAutoEqualize() {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "HistAutoEqualize", bmp, mask)) return;
  const int32_t W = bmp->Width(), H = bmp->Height();
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 > x1 && y2 > y1) {
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    TIEHistogram hist;
    // The distribution comes from the whole processing bitmap, even when only a smaller rectangle
    // is rewritten.
    ComputeHistogram(bmp, 0, 0, hist, nullptr, H, W);
    // This is the number of pixels each of the 256 output levels would hold if they were spread
    // evenly.
    const double target = double(W) * H / 256;
    uint8_t left[256], right[256];
    double acc = 0;
    int32_t i = 0;
    for (int32_t L = 0; L < 256; ++L) {
      // Each input level gets an interval of output levels, from left to right. With a target of
      // 100 and 250 pixels at level 0, i moves to 2 and 50 remain, so level 0 spans 0..2 and level
      // 1 starts at 2.
      left[L] = ClampByte(i);
      acc += hist[size_t(L)].Gray;
      while (acc > target) {
        acc -= target;
        ++i;
      }
      right[L] = ClampByte(i);
    }
    // Results go to a separate bitmap because each window must read unchanged neighbours. If it
    // cannot be allocated, the pixels stay as they were.
    TIEBitmap out;
    if (out.Allocate(x2 - x1, y2 - y1, ie24RGB)) {
      const double step = 100.0 / (y2 - y1 - 1 + 0.5);
      for (int32_t y = y1; y < y2; ++y) {
        // Neighbours are clamped to the bitmap, not to the rectangle, so pixels just outside the
        // selection contribute. Border pixels repeat to keep nine samples, which is what makes the
        // division by 9 right.
        const TRGB* rows[3] = {reinterpret_cast<const TRGB*>(bmp->ScanLine(std::max(y - 1, 0))),
                               reinterpret_cast<const TRGB*>(bmp->ScanLine(y)),
                               reinterpret_cast<const TRGB*>(bmp->ScanLine(std::min(y + 1, H - 1)))};
        TRGB* d = reinterpret_cast<TRGB*>(out.ScanLine(y - y1));
        for (int32_t x = x1; x < x2; ++x) {
          const int32_t xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, W - 1)};
          int32_t s[3] = {0, 0, 0};
          for (const TRGB* r : rows)
            for (int32_t xx : xs) {
              s[0] += r[xx].r;
              s[1] += r[xx].g;
              s[2] += r[xx].b;
            }
          const TRGB m = MakeRGB(ClampByte(s[0] / 9), ClampByte(s[1] / 9), ClampByte(s[2] / 9));
          const TRGB& px = rows[1][x];
          const int32_t g = std::clamp(gs.GrayOf(px.r, px.g, px.b), 0, 255);
          const int32_t gm = gs.GrayOf(m.r, m.g, m.b);
          // A single-level interval is a plain lookup. Otherwise the gray of the 3 x 3 mean picks:
          // with an interval of 2..5, a mean of 9 takes the right table, 1 takes the left one, and
          // 3 stores the mean colour itself.
          if (left[g] == right[g]) d[x - x1] = MakeRGB(left[px.r], left[px.g], left[px.b]);
          else if (gm > right[g]) d[x - x1] = MakeRGB(right[px.r], right[px.g], right[px.b]);
          else if (gm < left[g]) d[x - x1] = MakeRGB(left[px.r], left[px.g], left[px.b]);
          else d[x - x1] = m;
        }
        if (OnProgress) OnProgress(this, TruncToInt((y - y1 + 1) * step));
      }
      out.CopyRectTo(bmp, 0, 0, x1, y1, x2 - x1, y2 - y1);
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
