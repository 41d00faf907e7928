// Sharpening by the neighbourhood mean, unsharp masking, sharpening weighted by an edge
// map, and red-eye removal, on ie24RGB bitmaps.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/proc/IEGaussian.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// The neighbourhood means of one row after another (rows ascending): running column sums
// over the window's rows and prefix sums along the row give each window's total in constant
// time, whatever its size; the centre row and column are taken out exactly as a direct sum
// would leave them out.
class TNeighbourRows {
 public:
  // The half-size is held between 0 and the longer image side, so y + fh and x + fh cannot
  // overflow. The prefix arrays hold one extra pixel, whose three zeros stand for the empty sum
  // left of column 0.
  TNeighbourRows(TIEBitmap* Bitmap, int32_t h)
      : fBitmap(Bitmap), fW(Bitmap->Width()), fH(Bitmap->Height()),
        fh(std::clamp(h, 0, std::max(Bitmap->Width(), Bitmap->Height()))), fCol(size_t(fW) * 3, 0),
        fBox(size_t(fW + 1) * 3, 0), fRow(size_t(fW + 1) * 3, 0) {}

  // Must run before Mean, which works on the row set here. With fh = 2, going from row 5 to row 6
  // takes off row 3 and adds row 8. The first call, a step that moves the window up, or a jump
  // past its end rebuilds the column sums.
  void MoveTo(int32_t y) {
    const int32_t r1 = std::max(y - fh, 0), r2 = std::min(y + fh, fH - 1);
    if (fR1 < 0 || r1 < fR1 || r1 > fR2 + 1) {
      std::fill(fCol.begin(), fCol.end(), 0);
      for (int32_t r = r1; r <= r2; ++r) AddRow(r, 1);
    } else {
      for (int32_t r = fR1; r < r1; ++r) AddRow(r, -1);
      for (int32_t r = fR2 + 1; r <= r2; ++r) AddRow(r, 1);
    }
    fR1 = r1;
    fR2 = r2;
    fY = y;
    const uint8_t* p = fBitmap->ScanLine(y);
    // The channels are interleaved, so the running sum of one channel sits three entries back.
    for (int32_t x = 0; x < fW; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t(x) * 3 + size_t(c);
        fBox[i + 3] = fBox[i] + fCol[i];
        fRow[i + 3] = fRow[i] + p[i];
      }
  }

  // The channel means (blue, green, red bytes) at column x of the current row.
  void Mean(int32_t x, int32_t out[3]) const {
    const int32_t c1 = std::max(x - fh, 0), c2 = std::min(x + fh, fW - 1);
    // The centre row and column don't count: an inner window with fh = 2 gives 4 * 4 = 16 pixels,
    // one at an image corner 2 * 2 = 4. A window of a single row or column gives 0, and the means
    // are then 0.
    const int64_t count = int64_t(c2 - c1) * (fR2 - fR1);
    const uint8_t* p = fBitmap->ScanLine(fY);
    for (int c = 0; c < 3; ++c) {
      if (count == 0) {
        out[c] = 0;
        continue;
      }
      const size_t a = size_t(c1) * 3 + size_t(c), b = size_t(c2 + 1) * 3 + size_t(c);
      // The centre pixel lies in both the row and the column taken off, so it is added back once.
      const int64_t total =
          (fBox[b] - fBox[a]) - (fRow[b] - fRow[a]) - fCol[size_t(x) * 3 + size_t(c)] + p[size_t(x) * 3 + size_t(c)];
      out[c] = int32_t(total / count);
    }
  }

 private:
  // A row leaving the window is read again from the bitmap, so the pixels must stay unchanged
  // while the sums are in use; the callers write to a separate result.
  void AddRow(int32_t r, int64_t sign) {
    const uint8_t* p = fBitmap->ScanLine(r);
    for (size_t i = 0; i < fCol.size(); ++i) fCol[i] += sign * p[i];
  }

  TIEBitmap* fBitmap;
  int32_t fW, fH, fh;
  // The negative fR1 marks that no window has been summed yet.
  int32_t fR1 = -1, fR2 = -2, fY = 0;
  std::vector<int64_t> fCol, fBox, fRow;
};

// With c = 100, mean = 90 and f = 0.5 the result is 105; a pixel equal to its mean stays as it is.
uint8_t SharpenChannel(int32_t c, int32_t mean, double f) { return ClampByte(TruncToInt(c + (c - mean) * f)); }

// Rounds halves to even, limited to the byte range first so no value can overflow.
uint8_t RoundToByteEven(double v) {
  // Written as a negated comparison so that NaN also ends up as 0.
  if (!(v > -1)) return 0;
  if (v > 256) return 255;
  return ClampByte(int32_t(IERound(v)));
}

}  // namespace

// Gives the same mean as TNeighbourRows but sums the window directly, so the cost grows with h;
// (x, y) must lie inside the bitmap. Without neighbours to count, the result is all zeros.
TRGB NeighbourMean(TIEBitmap* Bitmap, int32_t x, int32_t y, int32_t h) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  h = std::clamp(h, 0, std::max(W, H));
  const int32_t c1 = std::max(x - h, 0), c2 = std::min(x + h, W - 1);
  const int32_t r1 = std::max(y - h, 0), r2 = std::min(y + h, H - 1);
  int64_t s[3] = {0, 0, 0};
  for (int32_t r = r1; r <= r2; ++r) {
    if (r == y) continue;
    const uint8_t* p = Bitmap->ScanLine(r);
    for (int32_t c = c1; c <= c2; ++c) {
      if (c == x) continue;
      for (int k = 0; k < 3; ++k) s[k] += p[size_t(c) * 3 + size_t(k)];
    }
  }
  const int64_t n = int64_t(c2 - c1) * (r2 - r1);
  TRGB m{};
  if (n > 0) {
    m.b = uint8_t(s[0] / n);
    m.g = uint8_t(s[1] / n);
    m.r = uint8_t(s[2] / n);
  }
  return m;
}

// x2 and y2 are exclusive, and the rectangle is clipped to the bitmap. Intensity counts in tenths,
// and Neighbourhood is the full window width, so 4 and 5 both reach two pixels each way. Pixels
// outside the rectangle still count in the means.
void SharpenByNeighbourMean(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Intensity,
                            int32_t Neighbourhood, TObject* Sender, const TIEProgressEvent& OnProgress) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t X2 = std::min(x2, W), Y2 = std::min(y2, H);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  const double f = Intensity / 10.0;
  // Pixels outside the rectangle keep the source's values.
  TIEBitmap result;
  result.SetLocation(ieMemory);
  result.Assign(Bitmap);
  TNeighbourRows sums(Bitmap, Neighbourhood / 2);
  for (int32_t y = y1; y < Y2; ++y) {
    sums.MoveTo(y);
    const uint8_t* src = Bitmap->ScanLine(y);
    uint8_t* dst = result.ScanLine(y);
    for (int32_t x = x1; x < X2; ++x) {
      int32_t mean[3];
      sums.Mean(x, mean);
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = SharpenChannel(src[x * 3 + c], mean[c], f);
    }
    if (OnProgress) OnProgress(Sender, TruncToInt((y - y1 + 1) * 100.0 / (Y2 - 1 - y1 + 0.5)));
  }
  Bitmap->AssignImage(&result);
}

// Adds Amount times the difference from a blurred copy. Working in place is possible because a
// byte depends on nothing but itself and its blurred counterpart. Non-finite parameters leave the
// bitmap unchanged.
void UnsharpMaskBitmap(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Radius, double Amount,
                       double Threshold, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!std::isfinite(Radius) || !std::isfinite(Amount) || !std::isfinite(Threshold)) return;
  const int32_t X2 = std::min(x2, Bitmap->Width()), Y2 = std::min(y2, Bitmap->Height());
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  TIEBitmap blurred;
  blurred.SetLocation(ieMemory);
  blurred.Assign(Bitmap);
  GaussianBlurBitmap(&blurred, Sender, OnProgress, Radius);
  const double limit = Threshold * 255;
  for (int32_t y = y1; y < Y2; ++y) {
    uint8_t* p = Bitmap->ScanLine(y);
    const uint8_t* q = blurred.ScanLine(y);
    for (int32_t i = x1 * 3; i < X2 * 3; ++i) {
      const int32_t d = int32_t(p[i]) - q[i];
      // With Threshold 0.1 the limit is 25.5, so a difference of 13 passes (26) and 12 does not
      // (24). For p = 100, d = 13 and Amount 0.5, 106.5 becomes 106.
      if (std::abs(2 * d) >= limit) p[i] = RoundToByteEven(p[i] + d * Amount);
    }
  }
}

// Sharpens most near edges: the edge map is blurred into a smooth weight for the 5 by 5
// neighbourhood mean. A rate outside 0 to 1 or an empty bitmap fails in ShenCastanEdges, and on
// false the bitmap is unchanged.
bool AutoSharpBitmap(TIEBitmap* Bitmap, int32_t Intensity, double rate, TObject* Sender,
                     const TIEProgressEvent& OnProgress) {
  TIEBitmap edges;
  edges.SetLocation(ieMemory);
  if (!ShenCastanEdges(Bitmap, &edges, 7, nullptr, TIEProgressEvent(), true, 0, 0.9, rate)) return false;
  // The edge map has one bit per pixel; it needs gray levels before the blur can spread the edges
  // into a gradual transition.
  edges.SetPixelFormat(ie8g);
  GaussianBlurBitmap(&edges, nullptr, TIEProgressEvent(), 4);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEBitmap result;
  result.SetLocation(ieMemory);
  if (!result.Allocate(W, H, ie24RGB)) return false;
  TNeighbourRows sums(Bitmap, 2);
  for (int32_t y = 0; y < H; ++y) {
    sums.MoveTo(y);
    const uint8_t* src = Bitmap->ScanLine(y);
    const uint8_t* e = edges.ScanLine(y);
    uint8_t* dst = result.ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      // Edges are dark in the map, so 0 gives the full Intensity and 255 none. With Intensity 20,
      // a value of 155 gives 7.84, rounded to 8, and f = 0.8.
      const int64_t s = IERound((255 - e[x]) / 255.0 * Intensity);
      const double f = double(s) / 10;
      int32_t mean[3];
      sums.Mean(x, mean);
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = SharpenChannel(src[x * 3 + c], mean[c], f);
    }
    if (OnProgress) OnProgress(Sender, TruncToInt(double(y) / H * 100));
  }
  // Handed over after the last row, since the sums read the source pixels until then.
  Bitmap->AssignImage(&result);
  return true;
}

// Darkens pixels whose red outweighs green and blue together, in place and one pixel at a time.
// The rows are read as TRGB, so the bitmap must be ie24RGB.
void RemoveRedEyesBitmap(TIEBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TObject* Sender,
                         const TIEProgressEvent& OnProgress) {
  const int32_t X2 = std::min(x2, Bitmap->Width()), Y2 = std::min(y2, Bitmap->Height());
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  const int32_t rows = Y2 - y1;
  for (int32_t y = y1; y < Y2; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = x1; x < X2; ++x) {
      TRGB& c = p[x];
      const double R = c.r, G = c.g, B = c.b;
      // The separate case for G below 2 avoids dividing by zero; the clamp keeps the blue to green
      // ratio from dominating the measure.
      double k = G < 2 ? std::sqrt(B) : std::sqrt(B / G);
      k = std::clamp(k, 0.5, 1.5);
      const double g = R / std::max(G + B, 1.0) * k;
      // At g = 0.7 this is exactly 1, so the correction starts without a visible step; from about
      // 2.03 on it is 0, which removes red entirely, halves blue and leaves three quarters of
      // green.
      const double m = std::max(1.525 - 0.75 * g, 0.0);
      if (g > 0.7) {
        const double o = m * m;
        // For R = 200, G = 60, B = 60: k = 1, g is about 1.67, m = 0.275 and o about 0.076, giving
        // red 15, blue 32 and green 46.
        c.r = RoundToByteEven(R * o);
        c.b = RoundToByteEven(B * (1 - (1 - o) / 2));
        c.g = RoundToByteEven(G * (1 - (1 - o) / 4));
      }
    }
    if (OnProgress) OnProgress(Sender, TruncToInt((y - y1 + 1) * 100.0 / (rows - 0.5)));
  }
}
