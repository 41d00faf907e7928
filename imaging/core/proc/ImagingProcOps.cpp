// The small operations of the processing component: channel extraction, fill, dot
// pattern, isolated pixels, histograms, comparison, gamma and the pen marker.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"

namespace {

inline int32_t Gray(const TRGB& c) { return TRGBToGray(c); }

// The standard per-row progress of a kernel over rows first..last.
struct TRowProgress {
  TObject* Sender;
  const TIEProgressEvent& Event;
  int32_t First;
  double Step;
  void Row(int32_t y) const {
    if (Event) Event(Sender, TruncToInt((y - First + 1) * Step));
  }
};

}  // namespace

// ---- channel extraction ---------------------------------------------------------------------

void TImagingProc::ChannelBitmaps(TIEBitmap* const Out[3], bool Hsv, int32_t Which) {
  // fIEBitmap must already be prepared as ie24RGB, because its rows are read as TRGB without a
  // check. A Which of 0 or more sends that one component to every output; a negative Which sends
  // component i to output i.
  const int32_t W = fIEBitmap->Width(), H = fIEBitmap->Height();
  TIEBitmap* out[3];
  for (int i = 0; i < 3; ++i) {
    // An output whose storage cannot be had stays as it is.
    out[i] = Out[i] && Out[i]->Allocate(W, H, ie24RGB) ? Out[i] : nullptr;
  }
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* src = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(y));
    uint8_t* dst[3];
    for (int i = 0; i < 3; ++i) dst[i] = out[i] ? out[i]->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < W; ++x) {
      uint8_t v[3];
      if (Hsv) {
        int32_t h, s, vv;
        RGBToHSV(src[x], h, s, vv);
        // The divisors stretch hue 0..359 and saturation and value 0..99 over a whole byte,
        // dropping the fraction: hue 180 gives 127 and saturation 50 gives 128.
        v[0] = uint8_t(TruncToInt(h / 359.0 * 255));
        v[1] = uint8_t(TruncToInt(s / 99.0 * 255));
        v[2] = uint8_t(TruncToInt(vv / 99.0 * 255));
      } else {
        v[0] = src[x].r;
        v[1] = src[x].g;
        v[2] = src[x].b;
      }
      for (int i = 0; i < 3; ++i)
        if (dst[i]) {
          const uint8_t c = v[Which >= 0 ? Which : i];
          // Writing the component to all three bytes makes the output a gray picture in 24-bit
          // form.
          dst[i][x * 3] = dst[i][x * 3 + 1] = dst[i][x * 3 + 2] = c;
        }
    }
    // Progress is taken before counting the current row, so it starts at 0; with 200 rows the last
    // report is 99.
    if (OnProgress && H > 0) OnProgress(this, TruncToInt(y * 100.0 / H));
  }
}

std::unique_ptr<TIEBitmap> TImagingProc::GetRGBChannel(TIEChannel ch) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return nullptr;
  // Preparation has already succeeded here, so the refusal still goes through DoFinishWork before
  // returning null.
  if (ch > iecBlue) {
    DoFinishWork();
    return nullptr;
  }
  auto r = std::make_unique<TIEBitmap>();
  // Only the first slot is filled; ChannelBitmaps skips the null ones. The channel's number then
  // indexes red, green, blue directly, so the enumeration must keep that order from 0.
  TIEBitmap* out[3] = {r.get(), nullptr, nullptr};
  ChannelBitmaps(out, false, int32_t(ch));
  DoFinishWork();
  return r;
}

std::unique_ptr<TIEBitmap> TImagingProc::GetHSVChannel(int32_t ch) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return nullptr;
  // The object is returned even if its storage could not be allocated, so a non-null result does
  // not prove that it holds pixels.
  auto r = std::make_unique<TIEBitmap>();
  TIEBitmap* out[3] = {r.get(), nullptr, nullptr};
  // Any number other than 1 (saturation) or 2 (value) selects hue, which keeps the index within
  // the three components.
  ChannelBitmaps(out, true, ch == 1 || ch == 2 ? ch : 0);
  DoFinishWork();
  return r;
}

void TImagingProc::GetRGBChannelAll(TIEBitmap* BitmapR, TIEBitmap* BitmapG, TIEBitmap* BitmapB) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  // Any of the three bitmaps may be null when the caller does not want that channel.
  TIEBitmap* out[3] = {BitmapR, BitmapG, BitmapB};
  ChannelBitmaps(out, false, -1);
  DoFinishWork();
}

void TImagingProc::GetHSVChannelAll(TIEBitmap* BitmapH, TIEBitmap* BitmapS, TIEBitmap* BitmapV) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  TIEBitmap* out[3] = {BitmapH, BitmapS, BitmapV};
  ChannelBitmaps(out, true, -1);
  DoFinishWork();
}

// ---- fill, dots, isolated pixels ------------------------------------------------------------

void TImagingProc::Fill(const TRGB& FillColor) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(0, x1, y1, x2, y2, Caption("Fill (%d, %d, %d)", FillColor.r, FillColor.g, FillColor.b),
                            bmp, mask))
    return;
  // From here x2 and y2 are exclusive and within the bitmap, as the direct row writes below
  // require.
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const TIEPixelFormat pf = bmp->PixelFormat();
  const double step = 100.0 / (y2 - 1 - y1 + 0.5);
  if (x2 > x1 && y2 > y1) {
    if (pf == ie1g || pf == ie8g || pf == ie24RGB) {
      const uint8_t gray = uint8_t(Gray(FillColor));
      for (int32_t y = y1; y < y2; ++y) {
        uint8_t* row = bmp->ScanLine(y);
        if (pf == ie1g) {
          for (int32_t x = x1; x < x2; ++x) {
            // For a 1-bit bitmap the red component alone decides: any non-zero red sets the bits.
            // Each write masks one bit, so neighbours sharing a byte at the rectangle's edges are
            // kept.
            if (FillColor.r != 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          }
        } else if (pf == ie8g) {
          std::memset(row + x1, gray, size_t(x2 - x1));
        } else {
          TRGB* p = reinterpret_cast<TRGB*>(row);
          std::fill(p + x1, p + x2, FillColor);
        }
        if (OnProgress) OnProgress(this, TruncToInt((y - y1 + 1) * step));
      }
    } else {
      // The remaining formats go through FillRect, which is given the last column and row, hence
      // the - 1 on both exclusive ends. This path raises no progress event.
      bmp->FillRect(x1, y1, x2 - 1, y2 - 1, double(TRGBToColor(FillColor)));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::PaintMark(int32_t Frequency, const TRGB& Color) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("PaintMark %d, (%d, %d, %d)", Frequency, Color.r, Color.g, Color.b), bmp, mask))
    return;
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const int32_t rows = y2 - y1;
  // rc and cc count the rows and columns since the last dot; 0 means one is due. They start at the
  // rectangle's corner, so the pattern is anchored there and not at the image origin.
  int32_t rc = 0;
  for (int32_t y = y1; y < y2; ++y) {
    if (rc == 0) {
      TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
      int32_t cc = 0;
      for (int32_t x = x1; x < x2; ++x) {
        if (cc == 0) p[x] = Color;
        // The spacing is Frequency + 1: with 2, cc runs 0, 1, 2, 0 and the dots fall on x1, x1 +
        // 3, x1 + 6. A Frequency of 0 or less paints every pixel.
        cc = cc >= Frequency ? 0 : cc + 1;
      }
    }
    rc = rc >= Frequency ? 0 : rc + 1;
    if (OnProgress) OnProgress(this, TruncToInt((y - y1 + 1) * 100.0 / (rows - 1 + 0.5)));
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie1g), x1, y1, x2, y2,
                            Caption("RemoveIsolatedPixels %d, %d", NoiseColor, PixelsCount), bmp, mask))
    return;
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  if (PixelsCount != 0 && x2 > x1 && y2 > y1) {
    const bool noise = NoiseColor != 0;
    // The count grid has a one-cell border, so a pixel at the rectangle's edge can add to all its
    // neighbours without bounds checks.
    const int64_t cw = int64_t(x2 - x1) + 2, ch = int64_t(y2 - y1) + 2;
    std::vector<uint8_t> cnt(size_t(cw * ch), 0);
    auto isNoise = [&](const uint8_t* row, int32_t x) { return ((row[x >> 3] & (0x80 >> (x & 7))) != 0) == noise; };
    for (int32_t y = y1; y < y2; ++y) {
      const uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x)
        if (isNoise(row, x))
          for (int64_t dy = 0; dy < 3; ++dy)
            for (int64_t dx = 0; dx < 3; ++dx) ++cnt[size_t((y - y1 + dy) * cw + (x - x1 + dx))];
    }
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x) {
        const int32_t c = cnt[size_t((y - y1 + 1) * cw + (x - x1 + 1))];
        // The count includes the pixel itself: a PixelsCount of 1 removes only pixels standing
        // alone, 2 also those with one noisy neighbour. All counts were taken before the first
        // flip, so removing one pixel does not make its neighbour look isolated. The XOR clears or
        // sets as needed, since the pixel is known to have the noise colour.
        if (c >= 1 && c <= PixelsCount && isNoise(row, x)) row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
      }
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::CalcDensityHistogram(std::vector<int32_t>& VertHist, std::vector<int32_t>& HorizHist,
                                        int32_t norm_vert, int32_t norm_horiz) {
  if (!PrepareBitmap(0)) return;
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) mask = nullptr;
  TIEBitmap* bmp = fIEBitmap;
  std::unique_ptr<TIEBitmap> copy;
  if (mask && !mask->IsEmpty() && x2 > x1 && y2 > y1) {
    // With a mask, the work moves to a copy of the box, and the coordinates restart at 0 to match.
    // The unique_ptr owns the copy and must outlive the scan through bmp.
    copy.reset(CopyOfBoxForAnalysis(x1, y1, x2, y2));
    bmp = copy.get();
    x1 = y1 = 0;
    x2 = bmp->Width();
    y2 = bmp->Height();
  }
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const int32_t w = std::max(x2 - x1, 0), h = std::max(y2 - y1, 0);
  const TIEPixelFormat pf = bmp->PixelFormat();
  if (pf == ie24RGB || pf == ie1g) {
    VertHist.assign(size_t(h), 0);
    HorizHist.assign(size_t(w), 0);
    for (int32_t y = y1; y < y2; ++y) {
      const uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x) {
        // A pixel weighs its gray level in ie24RGB and 1 or 0 in ie1g. The same weight goes to its
        // column in HorizHist and its row in VertHist.
        const int32_t v = pf == ie24RGB ? Gray(reinterpret_cast<const TRGB*>(row)[x])
                                        : ((row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0);
        HorizHist[size_t(x - x1)] += v;
        VertHist[size_t(y - y1)] += v;
      }
      if (OnProgress && h > 0) OnProgress(this, TruncToInt((y - y1 + 1) * 100.0 / h));
    }
    auto scale = [](std::vector<int32_t>& a, int32_t norm) {
      int32_t mx = 0;
      for (int32_t v : a) mx = std::max(mx, v);
      // An all-zero histogram has no peak to divide by and stays zero.
      if (mx == 0) return;
      // The highest entry becomes norm and the others keep their proportion, truncated: with a
      // peak of 400 and a norm of 50, 100 becomes 12. Working in double keeps the product from
      // overflowing.
      for (int32_t& v : a) v = TruncToInt(double(v) / mx * norm);
    };
    scale(HorizHist, norm_horiz);
    scale(VertHist, norm_vert);
  } else {
    VertHist.resize(size_t(h), 0);
    HorizHist.resize(size_t(w), 0);
  }
  DoFinishWork();
}

TIEBitmap* TImagingProc::CopyOfBoxForAnalysis(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // The caller owns the result and must delete it. It is never null, but stays without pixels when
  // the allocation fails. X2 and Y2 are exclusive.
  auto* copy = new TIEBitmap();
  copy->SetLocation(ieMemory);
  if (copy->Allocate(X2 - X1, Y2 - Y1, fIEBitmap->PixelFormat())) {
    // The palette goes along so that index values in the copy still mean the same colours.
    fIEBitmap->CopyPaletteTo(copy);
    fIEBitmap->CopyRectTo(copy, X1, Y1, 0, 0, X2 - X1, Y2 - Y1);
  }
  return copy;
}

// ---- histograms -----------------------------------------------------------------------------

void CalcGrayHistogram(TIEBitmap* Bitmap, int32_t* Hist) {
  if (!Hist) return;
  // Hist must hold 256 entries. Clearing it first means a null or empty bitmap yields zeros rather
  // than old counts.
  std::fill(Hist, Hist + 256, 0);
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (pf == ie1g) {
    int64_t on = 0;
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* row = Bitmap->ScanLine(y);
      // Whole bytes are counted at once and the rest bit by bit, so padding bits are left out: a
      // width of 19 takes two bytes, then pixels 16 to 18. The clear pixels follow by subtraction.
      for (int32_t i = 0; i < W / 8; ++i) on += __builtin_popcount(row[i]);
      for (int32_t x = W & ~7; x < W; ++x) on += (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
    }
    Hist[1] = int32_t(on);
    Hist[0] = int32_t(int64_t(W) * H - on);
    return;
  }
  const int32_t pal = Bitmap->GetPaletteLength();
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      int32_t g = 0;
      switch (pf) {
        // An index beyond the palette counts as level 0 instead of being looked up.
        case ie8p: g = row[x] < pal ? Gray(Bitmap->GetPalette(row[x])) : 0; break;
        case ie8g: g = row[x]; break;
        case ie16g: {
          uint16_t v;
          std::memcpy(&v, row + x * 2, 2);
          // The high byte is the 8-bit level: 4660 (0x1234) counts as 18.
          g = v >> 8;
          break;
        }
        case ie24RGB: g = Gray(reinterpret_cast<const TRGB*>(row)[x]); break;
        case ie32f: {
          float v;
          std::memcpy(&v, row + int64_t(x) * 4, 4);
          // Samples are scaled from 0..1, and anything outside is held at the ends.
          g = std::clamp(TruncToInt(double(v) * 255), 0, 255);  // NaN gives 0
          break;
        }
        case ieCMYK: {
          TCMYK c;
          std::memcpy(&c, row + int64_t(x) * 4, 4);
          g = Gray(IEProcCMYKToRGB(c));
          break;
        }
        case ie48RGB: {
          TRGB48 c;
          std::memcpy(&c, row + int64_t(x) * 6, 6);
          g = Gray(MakeRGB(uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8)));
          break;
        }
        case ieCIELab: {
          TCIELab c;
          std::memcpy(&c, row + int64_t(x) * 3, 3);
          g = Gray(CIELabToRGB(c));
          break;
        }
        case ie32RGB: g = Gray(*reinterpret_cast<const TRGB*>(row + int64_t(x) * 4)); break;
        // A format without a case counts as level 0, so the histogram still adds up to width times
        // height.
        default: break;
      }
      ++Hist[std::clamp(g, 0, 255)];
    }
  }
}

// Pixel carries red in bits 16 to 23, then green, then blue. Bits are written from the highest
// down, and a gray equal to Threshold sets the bit. Only the current bit of *Out changes, and Out
// moves on after the eighth pixel, so Out must point at writable storage whenever another pixel is
// put.
void TIEThresholdBitWriter::Put(uint32_t Pixel) {
  const TRGB c = MakeRGB(uint8_t(Pixel >> 16), uint8_t(Pixel >> 8), uint8_t(Pixel));
  const uint8_t m = uint8_t(0x80 >> Bit);
  if (TRGBToGray(c) < Threshold) *Out &= uint8_t(~m);
  else *Out |= m;
  if (++Bit > 7) {
    Bit = 0;
    ++Out;
  }
}

// ---- comparison and gamma -------------------------------------------------------------------

bool TImagingProc::ComputeImageEquality(TIEBitmap* SecondImage, double& psnr_min, double& psnr_max, double& mse_min,
                                        double& mse_max, double& rmse_min, double& rmse_max, double& pae_min,
                                        double& pae_max, double& mae_min, double& mae_max) {
  // On this and the next refusal the ten results keep whatever the caller had in them; false alone
  // does not show that they were computed.
  if (!PrepareBitmap(0) || !SecondImage) return false;
  TIEBitmap* a = fIEBitmap;
  if (a->PixelFormat() != ie24RGB || SecondImage->PixelFormat() != ie24RGB || a->Width() != SecondImage->Width() ||
      a->Height() != SecondImage->Height())
    return false;
  const int32_t W = a->Width(), H = a->Height();
  const double N = double(W) * H;
  double sq[3] = {0, 0, 0}, ab[3] = {0, 0, 0};
  int32_t pae[3] = {0, 0, 0};
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = a->ScanLine(y);
    const uint8_t* q = SecondImage->ScanLine(y);
    for (int32_t x = 0; x < W * 3; ++x) {
      // The rows are walked as bytes, with the remainder by 3 naming the channel, so each error is
      // gathered separately for the three channels.
      const int32_t d = int32_t(q[x]) - p[x], c = x % 3;
      sq[c] += double(d) * d;
      ab[c] += std::abs(d);
      pae[c] = std::max(pae[c], std::abs(d));
    }
  }
  // The starting values lie outside what the first channel produces, so it sets the minimum; the
  // later channels can only widen the span.
  psnr_min = mse_min = rmse_min = pae_min = mae_min = 1000000000;
  psnr_max = mse_max = rmse_max = pae_max = mae_max = 0;
  bool equal = true;
  for (int c = 0; c < 3; ++c) {
    // An empty image has nothing that differs.
    const double mse = N > 0 ? sq[c] / N : 0, mae = N > 0 ? ab[c] / N : 0, rmse = std::sqrt(mse);
    // Without any error the ratio would be infinite, and 0 is reported instead. If every sample of
    // a channel differs by 5, mse is 25, rmse is 5 and psnr is 20 * log10(51), about 34.15.
    const double psnr = mse != 0 ? 20 * std::log10(255 / rmse) : 0;
    auto upd = [](double v, double& mn, double& mx) {
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    };
    upd(psnr, psnr_min, psnr_max);
    upd(mse, mse_min, mse_max);
    upd(rmse, rmse_min, rmse_max);
    upd(pae[c], pae_min, pae_max);
    upd(mae, mae_min, mae_max);
    // Equality is exact: a single sample that differs by 1 in any channel makes the result false.
    if (pae[c] != 0) equal = false;
  }
  DoFinishWork();
  return equal;
}

double TImagingProc::CompareWith(TIEBitmap* SecondImage, TIEBitmap* DiffBitmap) {
  if (!PrepareBitmap(0)) return 0;
  TIEBitmap* a = fIEBitmap;
  if (!SecondImage || a->PixelFormat() != ie24RGB || SecondImage->PixelFormat() != ie24RGB) {
    DoFinishWork();
    return 0;
  }
  // Images of different size are compared over their common upper-left area only.
  const int32_t w = std::min(a->Width(), SecondImage->Width()), h = std::min(a->Height(), SecondImage->Height());
  // A difference picture is made only in an 8-bit bitmap; one of another format is left untouched.
  // An accepted one is resized to the common area and keeps its format.
  const bool diff = DiffBitmap && (DiffBitmap->PixelFormat() == ie8g || DiffBitmap->PixelFormat() == ie8p);
  // No common area: nothing is alike.
  if (w <= 0 || h <= 0) {
    DoFinishWork();
    return 0;
  }
  if (diff) {
    DiffBitmap->Allocate(w, h, DiffBitmap->PixelFormat());
    DiffBitmap->Fill(255);
  }
  double sum = 0;
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(a->ScanLine(y));
    const TRGB* q = reinterpret_cast<const TRGB*>(SecondImage->ScanLine(y));
    uint8_t* d = diff ? DiffBitmap->ScanLine(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // Only gray levels are compared, so two different colours of equal gray count as alike.
      const int32_t v = std::abs(Gray(p[x]) - Gray(q[x]));
      sum += v;
      if (d) d[x] = uint8_t(v);
    }
  }
  DoFinishWork();
  // The result is 1 for equal grays and 0 for black against white throughout. Two pixels with
  // differences 51 and 0 give 1 - 0.2 / 2 = 0.9.
  return 1 - (sum / 255) / (double(w) * h);
}

void TImagingProc::GammaCorrect(double Gamma, TIEChannels Channel) {
  // The exponent is 1 / Gamma: only a positive finite Gamma names one.
  if (!(Gamma > 0) || !std::isfinite(Gamma)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB) | IEPF(ie48RGB), x1, y1, x2, y2, Caption("GammaCorrect"), bmp, mask))
    return;
  const double e = 1 / Gamma;
  const int32_t H = bmp->Height();
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, H);
  const bool r = Channel & IECH(iecRed), g = Channel & IECH(iecGreen), b = Channel & IECH(iecBlue);
  if (bmp->PixelFormat() == ie24RGB) {
    uint8_t t[256];
    // A table replaces a power per sample. Levels 0 and 255 stay fixed and a Gamma above 1
    // brightens those between: with Gamma 2, level 64 becomes sqrt(64 / 255) * 255, rounded to
    // 128.
    for (int i = 0; i < 256; ++i) t[i] = ClampByte(int32_t(IERound(std::pow(i / 255.0, e) * 255)));
    for (int32_t y = y1; y < y2; ++y) {
      TRGB* p = reinterpret_cast<TRGB*>(bmp->ScanLine(y));
      for (int32_t x = x1; x < x2; ++x) {
        if (r) p[x].r = t[p[x].r];
        if (g) p[x].g = t[p[x].g];
        if (b) p[x].b = t[p[x].b];
      }
      // Progress follows the row's place in the whole bitmap, so a selection lower down does not
      // start at 0.
      if (OnProgress && H > 0) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
  } else if (bmp->PixelFormat() == ie48RGB) {
    // One entry for each 16-bit value means no sample can index past the end.
    std::vector<uint16_t> t(65536);
    for (int i = 0; i < 65536; ++i)
      t[size_t(i)] = uint16_t(ClampInteger(int32_t(IERound(std::pow(i / 65535.0, e) * 65535)), 0, 65535));
    for (int32_t y = y1; y < y2; ++y) {
      uint8_t* row = bmp->ScanLine(y);
      for (int32_t x = x1; x < x2; ++x) {
        TRGB48 c;
        // The six-byte pixel is copied out and back with memcpy, so the row needs no particular
        // alignment for TRGB48.
        std::memcpy(&c, row + int64_t(x) * 6, 6);
        if (r) c.r = t[c.r];
        if (g) c.g = t[c.g];
        if (b) c.b = t[c.b];
        std::memcpy(row + int64_t(x) * 6, &c, 6);
      }
      if (OnProgress && H > 0) OnProgress(this, TruncToInt(y * 100.0 / H));
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- pen marker -----------------------------------------------------------------------------

void TImagingProc::PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color, TColor BackgroundColor,
                                  int32_t Tolerance) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  TIEBitmap* bmp = fIEBitmap;
  const int32_t W = bmp->Width(), H = bmp->Height();
  // A centre outside the image paints nothing, while rings that reach over the edge are clamped
  // further down.
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const TRGB col = ColorToTRGB(Color), bg = ColorToTRGB(BackgroundColor);
  const bool alpha = bmp->HasAlphaChannel();
  auto paint = [&](int32_t px, int32_t py) {
    TRGB* p = bmp->GetPPixels_ie24RGB(px, py);
    // The channel furthest from the background decides: against white, a pixel (250, 240, 255) is
    // 15 away and needs a Tolerance of at least 15. Painting a pixel twice does no harm, which
    // matters because the rings visit many pixels more than once.
    const int32_t d = std::max({std::abs(p->r - bg.r), std::abs(p->g - bg.g), std::abs(p->b - bg.b)});
    if (d <= Tolerance) {
      *p = col;
      if (alpha) bmp->AlphaChannel()->SetPixels_ie8(px, py, 255);
    }
  };
  paint(x, y);
  // Rings beyond the image's diagonal land on the same clamped border pixels as the first
  // ring outside it, so the walk stops there.
  const int32_t radius =
      std::min<int64_t>(Width / 2, int64_t(std::ceil(std::hypot(double(W), double(H)))) + 1);
  for (int32_t i = 1; i <= radius; ++i) {
    // Two steps per pixel of circumference put neighbouring points about half a pixel apart, so
    // rounding leaves no gaps along a ring. Ring 1 has 12 steps and ring 10 has 126.
    const int64_t n = 2 * IERound(2 * M_PI * i);
    for (int64_t k = 0; k < n; ++k) {
      const double a = double(k) * 2 * M_PI / double(n);
      paint(ClampInteger(int32_t(IERound(i * std::cos(a) + x)), 0, W - 1),
            ClampInteger(int32_t(IERound(i * std::sin(a) + y)), 0, H - 1));
    }
  }
  if (TImagingView* v = FullView()) {
    const int32_t cx = v->XBmp2Scr(x), cy = v->YBmp2Scr(y);
    // Half the marker's width plus one pixel is scaled by the zoom to cover the painted disc on
    // screen: Width 20 at 200 % gives 22. The clamp keeps an extreme zoom or width within 32 bits.
    const int32_t d = TruncToInt(double(IERound(std::clamp(v->ZoomX() / 100 * (Width / 2 + 1), -1e9, 1e9))));
    v->UpdateRect(TIERect{cx - d, cy - d, cx + d + 1, cy + d + 1});
  }
}
