// Density profiles and the orientation and fine skew measures built on them, the Sobel
// magnitude and the histogram distances.
#include "imaging/core/proc/IEAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IERotate.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"

// Horiz gets one entry per column and Vert one per row: the sum of grey values for 24-bit pixels,
// the count of set bits for 1-bit ones. Any other format returns false with both lists empty.
bool DensityProfiles(TIEBitmap* Bitmap, std::vector<int32_t>& Horiz, std::vector<int32_t>& Vert, TObject* Sender,
                     const TIEProgressEvent& OnProgress) {
  Horiz.clear();
  Vert.clear();
  if (!Bitmap) return false;
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  if (pf != ie24RGB && pf != ie1g) return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  // Sums are 64-bit because grey values of up to 255 can pass 2^31 after about 8.4 million pixels.
  std::vector<int64_t> h(size_t(std::max(W, 0)), 0), v(size_t(std::max(H, 0)), 0);
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    int64_t sum = 0;
    if (pf == ie24RGB) {
      const TRGB* p = reinterpret_cast<const TRGB*>(row);
      for (int32_t x = 0; x < W; ++x) {
        const int32_t g = gs.GrayOf(p[x].r, p[x].g, p[x].b);
        h[size_t(x)] += g;
        sum += g;
      }
    } else {
      for (int32_t x = 0; x < W; ++x)
        if (row[x >> 3] & (0x80 >> (x & 7))) {
          ++h[size_t(x)];
          ++sum;
        }
    }
    v[size_t(y)] = sum;
    if (OnProgress) OnProgress(Sender, TruncToInt((y + 1) * 100.0 / H));
  }
  // Each profile is scaled by its own maximum, so the two are not comparable with each other: sums
  // 50, 200, 100 become 250, 1000, 500. An all-zero profile stays zero instead of dividing by
  // zero.
  auto scale = [](const std::vector<int64_t>& a, std::vector<int32_t>& out) {
    int64_t mx = 0;
    for (int64_t x : a) mx = std::max(mx, x);
    out.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = mx == 0 ? 0 : TruncToInt(double(a[i]) / double(mx) * 1000);
  };
  scale(h, Horiz);
  scale(v, Vert);
  return true;
}

// Squaring favours abrupt steps: 0, 1000, 0 gives 2,000,000, while the gradual 0, 500, 1000 gives
// 500,000. Fewer than two entries give 0.
int64_t ProfileVariation(const std::vector<int32_t>& Profile) {
  int64_t s = 0;
  for (size_t i = 1; i < Profile.size(); ++i) {
    const int64_t d = int64_t(Profile[i]) - Profile[i - 1];
    s += d * d;
  }
  return s;
}

// Only the row profile counts. Level text lines make rows alternate sharply between ink and gap,
// which raises the score; a tilt smears them together and lowers it.
int64_t SkewQuality(TIEBitmap* Bitmap) {
  std::vector<int32_t> h, v;
  if (!DensityProfiles(Bitmap, h, v, nullptr, TIEProgressEvent())) return 0;
  return ProfileVariation(v);
}

namespace {

// SkewQuality of the centred w x h window of Bitmap.
int64_t WindowQuality(TIEBitmap* Bitmap, int32_t w, int32_t h) {
  w = std::min(w, Bitmap->Width());
  h = std::min(h, Bitmap->Height());
  TIEBitmap window;
  window.SetLocation(ieMemory);
  // A failure scores 0, which can never become the best candidate in SkewSearchFine.
  if (w < 1 || h < 1 || !window.Allocate(w, h, Bitmap->PixelFormat())) return 0;
  // When the margin is odd the extra pixel falls on the right or bottom: a 50-pixel window in 101
  // starts at 25.
  Bitmap->CopyRectTo(&window, (Bitmap->Width() - w) / 2, (Bitmap->Height() - h) / 2, 0, 0, w, h);
  return SkewQuality(&window);
}

}  // namespace

// Turns a copy of the picture by a series of angles in degrees around StartingAngle and returns
// the one with the highest SkewQuality. StartingAngle itself comes back for unusable arguments or
// when no candidate scores above 0.
double SkewSearchFine(TIEBitmap* Bitmap, int32_t range, bool maxQuality, TObject* Sender,
                      const TIEProgressEvent& OnProgress, double resolution, double StartingAngle) {
  // The number of rotations is close to range / resolution, so the step limit bounds the running
  // time.
  if (!Bitmap || Bitmap->IsEmpty() || range <= 0 || !std::isfinite(StartingAngle) || !std::isfinite(resolution) ||
      resolution <= 0 || range / resolution > IESkewFineMaxSteps)
    return StartingAngle;
  TIEBitmap work;
  work.SetLocation(ieMemory);
  if (maxQuality) {
    work.Assign(Bitmap);
  } else {
    // The search runs on an eighth of the width, but at least 256 pixels: 4000 x 3000 is scored at
    // 500 x 375.
    const int32_t w = std::max(Bitmap->Width() / 8, 256);
    const int64_t h = int64_t(std::trunc(double(Bitmap->Height()) / Bitmap->Width() * w));
    if (h < 1 || !IEImageSizeAllowed(w, h, 24) || !work.Allocate(w, int32_t(h), ie24RGB)) return StartingAngle;
    const TResampleFilter filter = GetIEGlobalSettings().DefaultResampleFilter;
    if (Bitmap->PixelFormat() == ie1g) ResampleMonochrome(Bitmap, &work, filter);
    else ResampleFiltered(Bitmap, &work, nullptr, Sender, TIEProgressEvent(), filter);
  }
  const double half = range / 2.0;
  // Every candidate is scored over one centred window that the turned picture covers at the
  // steepest candidate: the black corners of a turn would otherwise score too (a slight
  // turn puts a sharp dark sliver at the top and bottom, which outweighs any text line).
  const double steepest = std::min((std::fabs(StartingAngle) + half) * M_PI / 180, M_PI / 4);
  const double W0 = work.Width(), H0 = work.Height(), cs = std::cos(steepest), sn = std::sin(steepest);
  // The largest factor at which the window, turned by the steepest angle, still fits inside the
  // picture both ways. For 1000 x 1000 and 5 degrees it is about 0.923, giving a window of 923 x
  // 923.
  const double k = std::min(W0 / (W0 * cs + H0 * sn), H0 / (W0 * sn + H0 * cs));
  const int32_t ww = std::max(TruncToInt(W0 * k), 1), wh = std::max(TruncToInt(H0 * k), 1);
  int64_t bestScore = 0;
  double bestOffset = 0;
  TIEBitmap turned;
  turned.SetLocation(ieMemory);
  const TRGB black{0, 0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass runs from 0 downwards and the second starts at 1, so the zero offset is
    // scored once. With range 10 and resolution 0.5 the offsets are 0 to -4.5 and then 0.5 to 4.5,
    // 19 in all.
    for (int64_t k = pass == 0 ? 0 : 1;; ++k) {
      const double offset = (pass == 0 ? -double(k) : double(k)) * resolution;
      // The ends are excluded: an offset of exactly half the range is not tried.
      if (!(std::fabs(offset) < half)) break;
      // Each candidate starts from the unturned copy, so resampling losses do not build up from
      // one angle to the next.
      turned.Assign(&work);
      RotateRGBShear(&turned, false, Sender, TIEProgressEvent(), black, StartingAngle + offset);
      const int64_t q = WindowQuality(&turned, ww, wh);
      // On a tie the earlier candidate stays, which prefers the smaller offset within a pass and
      // the negative side between passes.
      if (q > bestScore) {
        bestScore = q;
        bestOffset = offset;
      }
      // Each pass fills half of the scale: with range 10, offset -2 reports 20 and offset 2
      // reports 70.
      if (OnProgress)
        OnProgress(Sender, TruncToInt((pass == 0 ? std::fabs(offset) : half + std::fabs(offset)) / range * 100));
    }
  }
  return StartingAngle + bestOffset;
}

// Replaces the picture by its gradient strength, as 24-bit grey for a bitmap located in ieTBitmap
// and as 8-bit grey otherwise.
void SobelBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEBitmap gray;
  gray.SetLocation(ieMemory);
  if (!gray.Allocate(W, H, ie8g)) return;
  // The grey copy has to be taken first, because Bitmap is reallocated below and its pixels are
  // then overwritten.
  gray.CopyAndConvertFormat(Bitmap);
  const bool rgb = Bitmap->Location() == ieTBitmap;
  if (!Bitmap->Allocate(W, H, rgb ? ie24RGB : ie8g)) return;
  const int64_t rowBytes = rgb ? int64_t(W) * 3 : W;
  // The loops below skip the outermost pixels, which lack a full set of neighbours, so this fill
  // is what makes the border black. A picture under 3 pixels wide or high becomes black
  // altogether.
  for (int32_t y = 0; y < H; ++y) std::fill(Bitmap->ScanLine(y), Bitmap->ScanLine(y) + rowBytes, uint8_t(0));
  for (int32_t y = 1; y < H - 1; ++y) {
    const uint8_t* t = gray.ScanLine(y - 1);
    const uint8_t* m = gray.ScanLine(y);
    const uint8_t* b = gray.ScanLine(y + 1);
    uint8_t* out = Bitmap->ScanLine(y);
    for (int32_t x = 1; x < W - 1; ++x) {
      // A vertical edge from 0 to 255 gives gx = 4 * 255 = 1020 and gy = 0, hence 1020 / 4 = 255.
      // A corner with both at 765 gives 1081 / 4 = 270, which is why the result is capped.
      const int32_t gx = t[x + 1] + 2 * m[x + 1] + b[x + 1] - t[x - 1] - 2 * m[x - 1] - b[x - 1];
      const int32_t gy = b[x - 1] + 2 * b[x] + b[x + 1] - t[x - 1] - 2 * t[x] - t[x + 1];
      // Trunc(Sqrt(v) / 4) is the integer square root divided by 4; below 2^22 the float
      // square root, correctly rounded, never reaches the next integer.
      const int32_t v = std::min(int32_t(std::sqrt(float(gx * gx + gy * gy))) >> 2, 255);
      if (rgb) out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = uint8_t(v);
      else out[x] = uint8_t(v);
    }
    if (OnProgress) OnProgress(Sender, TruncToInt(y * 100.0 / H));
  }
}

// Compares only the bins both histograms have; with none the result is 0. The scales run opposite
// ways: 0 means equal for RMSE and Hamming, while covariance grows as the histograms vary together
// and can be negative.
double HistogramDistance(const TIEHistogram& Hist1, const TIEHistogram& Hist2, TIECmpMode Mode, int32_t Channel) {
  const size_t n = std::min(Hist1.size(), Hist2.size());
  if (n == 0) return 0;
  auto at = [Channel](const THistogramItem& it) -> double {
    switch (Channel) {
      case 0: return it.R;
      case 1: return it.G;
      case 2: return it.B;
      // Any channel number other than 0, 1 or 2 selects grey.
      default: return it.Gray;
    }
  };
  switch (Mode) {
    case iecmpRMSE: {
      // The error is divided by the spread of values over both histograms: 0, 10 against 10, 0 has
      // a root mean square of 10 and a spread of 10, so the distance is 1.
      double sum = 0, mx = at(Hist1[0]), mn = mx;
      for (size_t i = 0; i < n; ++i) {
        const double a = at(Hist1[i]), b = at(Hist2[i]);
        sum += (a - b) * (a - b);
        mx = std::max({mx, a, b});
        mn = std::min({mn, a, b});
      }
      // Flat histograms have no spread to measure against: they are alike.
      if (mx == mn) return 0;
      return std::sqrt(sum / double(n)) / (mx - mn);
    }
    case iecmpHamming: {
      // Counts differing bins whatever the size of the difference: 5, 0, 3, 7 against 5, 1, 3, 9
      // gives 2 / 4 = 0.5.
      size_t d = 0;
      for (size_t i = 0; i < n; ++i)
        if (at(Hist1[i]) != at(Hist2[i])) ++d;
      return double(d) / double(n);
    }
    case iecmpCovariance: {
      // Both means must be complete before the deviations can be formed, hence two loops.
      double m1 = 0, m2 = 0;
      for (size_t i = 0; i < n; ++i) {
        m1 += at(Hist1[i]);
        m2 += at(Hist2[i]);
      }
      m1 /= double(n);
      m2 /= double(n);
      double r = 0;
      for (size_t i = 0; i < n; ++i) {
        const double p = (at(Hist1[i]) - m1) * (at(Hist2[i]) - m2);
        // Running mean of the products, so no large total builds up: products 4, 8, 3 take r
        // through 4, 6, 5. The divisor is n, not n - 1.
        r += (p - r) / double(i + 1);
      }
      return r;
    }
  }
  // Reached only for a mode outside the three cases.
  return 0;
}
