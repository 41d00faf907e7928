// Shen-Castan edges (infinite symmetric exponential filter, zero crossings of the bi-level
// Laplacian, adaptive gradient, hysteresis) and the skew search by a Hough transform of the
// edge map. The filter works in 32-bit floats; products are never fused, so the results
// are the same on every machine.
#ifdef __clang__
#pragma clang fp contract(off)
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"

namespace {

constexpr int32_t kMargin = IEShenCastanMargin;
constexpr int32_t kBand = IEShenCastanBand;

void Report(TObject* Sender, const TIEProgressEvent& OnProgress, int32_t per) {
  if (OnProgress) OnProgress(Sender, per);
}

// The working images of one edge search, W + 54 by H + 54.
struct TEdgeWork {
  int32_t nc = 0, nr = 0;
  std::vector<uint8_t> gray;  // the embedded gray picture
  std::vector<float> smooth;  // the filtered picture
  std::vector<float> lap;     // the adaptive gradient at zero crossings
  std::vector<uint8_t> bli;   // the bi-level Laplacian
  std::vector<uint8_t> edges;
  size_t At(int32_t r, int32_t c) const { return size_t(r) * size_t(nc) + size_t(c); }
};

int32_t WrapIndex(int64_t v, int32_t n) {
  const int64_t m = v % n;
  return int32_t(m < 0 ? m + n : m);
}

// The picture with a wrap-around margin on each side (a picture narrower than the margin
// wraps more than once).
void Embed(TIEBitmap* Src, TEdgeWork& w) {
  const int32_t W = Src->Width(), H = Src->Height();
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  std::vector<uint8_t> g(size_t(W) * size_t(H));
  for (int32_t y = 0; y < H; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(Src->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) g[size_t(y) * size_t(W) + size_t(x)] = uint8_t(gs.GrayOf(row[x].r, row[x].g, row[x].b));
  }
  std::vector<int32_t> cols(size_t(w.nc));
  for (int32_t c = 0; c < w.nc; ++c) cols[size_t(c)] = WrapIndex(int64_t(c) + W - kMargin, W);
  for (int32_t r = 0; r < w.nr; ++r) {
    const uint8_t* src = g.data() + size_t(WrapIndex(int64_t(r) + H - kMargin, H)) * size_t(W);
    uint8_t* dst = w.gray.data() + w.At(r, 0);
    for (int32_t c = 0; c < w.nc; ++c) dst[c] = src[cols[size_t(c)]];
  }
}

// The causal and anti-causal recursions, down the columns (all columns at once, row by
// row) and then along each row.
void ExponentialFilter(TEdgeWork& w, double Smooth) {
  const float b = float(Smooth);
  const float b1 = float((1.0 - Smooth) / (1.0 + Smooth));
  const float b2 = b * b1;
  const int32_t nr = w.nr, nc = w.nc;
  float* s = w.smooth.data();
  // Columns: A in place, then B running upwards while y = A + B(next) is written.
  for (int32_t c = 0; c < nc; ++c) s[c] = b1 * float(w.gray[size_t(c)]);
  for (int32_t r = 1; r < nr; ++r) {
    const float* prev = s + w.At(r - 1, 0);
    float* cur = s + w.At(r, 0);
    const uint8_t* x = w.gray.data() + w.At(r, 0);
    for (int32_t c = 0; c < nc; ++c) cur[c] = b1 * float(x[c]) + b * prev[c];
  }
  std::vector<float> bnext(static_cast<size_t>(nc));
  {
    const uint8_t* x = w.gray.data() + w.At(nr - 1, 0);
    for (int32_t c = 0; c < nc; ++c) bnext[size_t(c)] = b2 * float(x[c]);
  }
  for (int32_t r = nr - 2; r >= 0; --r) {
    float* cur = s + w.At(r, 0);
    const uint8_t* x = w.gray.data() + w.At(r, 0);
    for (int32_t c = 0; c < nc; ++c) {
      const float a = cur[c];
      cur[c] = a + bnext[size_t(c)];
      bnext[size_t(c)] = b2 * float(x[c]) + b * bnext[size_t(c)];
    }
  }
  // Rows.
  std::vector<float> a(static_cast<size_t>(nc));
  for (int32_t r = 0; r < nr; ++r) {
    float* y = s + w.At(r, 0);
    a[0] = b1 * y[0];
    for (int32_t c = 1; c < nc; ++c) a[size_t(c)] = b1 * y[c] + b * a[size_t(c - 1)];
    float bn = b2 * y[nc - 1];
    y[nc - 1] = a[size_t(nc - 1)];
    for (int32_t c = nc - 2; c >= 0; --c) {
      const float x = y[c];
      y[c] = a[size_t(c)] + bn;
      bn = b2 * x + b * bn;
    }
  }
}

void BiLevelLaplacian(TEdgeWork& w) {
  for (int32_t r = kBand; r <= w.nr - kBand - 1; ++r)
    for (int32_t c = kBand; c <= w.nc - kBand - 1; ++c) {
      const size_t i = w.At(r, c);
      w.bli[i] = w.smooth[i] - float(w.gray[i]) > 0 ? 1 : 0;
    }
}

bool IsCandidateEdge(const TEdgeWork& w, int32_t r, int32_t c) {
  const uint8_t* L = w.bli.data();
  const float* S = w.smooth.data();
  if (L[w.At(r, c)] != 1) return false;
  if (L[w.At(r + 1, c)] == 0) return S[w.At(r + 1, c)] - S[w.At(r - 1, c)] > 0;
  if (L[w.At(r, c + 1)] == 0) return S[w.At(r, c + 1)] - S[w.At(r, c - 1)] > 0;
  if (L[w.At(r - 1, c)] == 0) return S[w.At(r + 1, c)] - S[w.At(r - 1, c)] < 0;
  if (L[w.At(r, c - 1)] == 0) return S[w.At(r, c + 1)] - S[w.At(r, c - 1)] < 0;
  return false;
}

// The adaptive gradient: over the window (limited to the working image) the mean of the
// smoothed picture outside the Laplacian's regions minus the mean inside. The window sums
// come from running column sums (the rows entering the window added, those leaving it
// taken off, in row order) added up from the left; a mean over no pixel is 0.
void ZeroCrossings(TEdgeWork& w, int32_t WindowSize) {
  std::fill(w.lap.begin(), w.lap.end(), 0.0f);
  const int32_t h = WindowSize / 2, nc = w.nc;
  std::vector<double> colOn(static_cast<size_t>(nc), 0.0), colOff(static_cast<size_t>(nc), 0.0);
  std::vector<int32_t> cntOn(static_cast<size_t>(nc), 0);
  auto change = [&](int32_t i, bool add) {
    const uint8_t* L = w.bli.data() + w.At(i, 0);
    const float* S = w.smooth.data() + w.At(i, 0);
    for (int32_t c = 0; c < nc; ++c) {
      const double s = S[c];
      const bool on = L[c] != 0;
      if (add) {
        colOn[size_t(c)] += on ? s : 0.0;
        colOff[size_t(c)] += on ? 0.0 : s;
        cntOn[size_t(c)] += on;
      } else {
        colOn[size_t(c)] -= on ? s : 0.0;
        colOff[size_t(c)] -= on ? 0.0 : s;
        cntOn[size_t(c)] -= on;
      }
    }
  };
  int32_t R1 = -1, R2 = -2;
  for (int32_t r = kBand; r <= w.nr - kBand - 1; ++r) {
    const int32_t r1 = std::max(r - h, 0), r2 = std::min(r + h, w.nr - 1);
    if (R1 < 0) {
      for (int32_t i = r1; i <= r2; ++i) change(i, true);
    } else {
      for (int32_t i = R1; i < r1; ++i) change(i, false);
      for (int32_t i = R2 + 1; i <= r2; ++i) change(i, true);
    }
    R1 = r1;
    R2 = r2;
    for (int32_t c = kBand; c <= nc - kBand - 1; ++c) {
      if (!IsCandidateEdge(w, r, c)) continue;
      const int32_t c1 = std::max(c - h, 0), c2 = std::min(c + h, nc - 1);
      double sumOn = 0, sumOff = 0;
      int32_t numOn = 0;
      for (int32_t j = c1; j <= c2; ++j) {
        sumOn += colOn[size_t(j)];
        sumOff += colOff[size_t(j)];
        numOn += cntOn[size_t(j)];
      }
      const int32_t numOff = (r2 - r1 + 1) * (c2 - c1 + 1) - numOn;
      const double avgOff = numOff > 0 ? sumOff / numOff : 0;
      const double avgOn = numOn > 0 ? sumOn / numOn : 0;
      w.lap[w.At(r, c)] = float(avgOff - avgOn);
    }
  }
}

void EstimateThresholds(const TEdgeWork& w, double Ratio, double& low, double& high) {
  float vmin = std::fabs(w.lap[w.At(20, 20)]), vmax = vmin;
  for (int32_t r = kBand; r <= w.nr - kBand - 1; ++r)
    for (int32_t c = kBand; c <= w.nc - kBand - 1; ++c) {
      const float x = w.lap[w.At(r, c)];
      if (vmin > x) vmin = x;
      if (vmax < x) vmax = x;
    }
  int64_t hist[256] = {};
  const double scale = 256.0 / (double(vmax) - double(vmin) + 1.0);
  for (int32_t r = kBand; r <= w.nr - kBand - 1; ++r)
    for (int32_t c = kBand; c <= w.nc - kBand - 1; ++c) {
      const int32_t k = TruncToInt((double(w.lap[w.At(r, c)]) - double(vmin)) * scale);
      ++hist[std::clamp(k, 0, 255)];
    }
  const int64_t limit = int64_t(std::trunc(Ratio * w.nr * w.nc));
  int32_t k = 255;
  int64_t count = hist[255];
  while (count < limit) {
    --k;
    if (k < 0) break;
    count += hist[k];
  }
  high = k / scale + double(vmin);
  low = high / 2;
}

// The hysteresis walk from (r, c): each accepted pixel continues with its first acceptable
// neighbour (right, left, lower right, below, lower left, upper left, above, upper right),
// so the walk is one chain and needs no stack.
void WalkChain(TEdgeWork& w, int32_t r, int32_t c, double low, int32_t ThinFactor) {
  static constexpr int32_t kDr[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  static constexpr int32_t kDc[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  auto acceptable = [&](int32_t i, int32_t j) {
    if (i < 0 || j < 0 || i >= w.nr || j >= w.nc) return false;
    const size_t at = w.At(i, j);
    return w.edges[at] == 0 && w.lap[at] != 0;
  };
  if (!acceptable(r, c)) return;
  int64_t level = 0;
  for (;;) {
    const size_t at = w.At(r, c);
    w.edges[at] = double(w.lap[at]) > low ? 1 : 255;
    int32_t n = 0;
    while (n < 8 && !acceptable(r + kDr[n], c + kDc[n])) ++n;
    if (n == 8) break;
    // A pixel whose chain goes on is thinned out at the levels ThinFactor does not divide.
    if (level > 0 && ThinFactor > 0 && level % ThinFactor != 0) w.edges[at] = 255;
    r += kDr[n];
    c += kDc[n];
    ++level;
  }
}

void Hysteresis(TEdgeWork& w, double low, double high, int32_t ThinFactor) {
  std::fill(w.edges.begin(), w.edges.end(), uint8_t(0));
  for (int32_t r = kBand; r <= w.nr - kBand - 1; ++r)
    for (int32_t c = kBand; c <= w.nc - kBand - 1; ++c)
      if (double(w.lap[w.At(r, c)]) > high) WalkChain(w, r, c, low, ThinFactor);
  for (uint8_t& e : w.edges)
    if (e == 255) e = 0;
}

}  // namespace

bool ShenCastanParamsValid(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor) {
  return Ratio >= 0 && Ratio <= 1 && Smooth >= 0 && Smooth <= 1 && WindowSize >= 0 &&
         WindowSize <= IEShenCastanMaxWindow && ThinFactor >= 0;
}

bool ShenCastanEdges(TIEBitmap* Src, TIEBitmap* Dst, int32_t WindowSize, TObject* Sender,
                     const TIEProgressEvent& OnProgress, bool DoHysteresis, int32_t ThinFactor, double Smooth,
                     double Ratio) {
  if (!Src || !Dst || Src->IsEmpty() || !ShenCastanParamsValid(Ratio, Smooth, WindowSize, ThinFactor)) return false;
  const int32_t W = Src->Width(), H = Src->Height();
  TEdgeWork w;
  w.nc = W + 2 * kMargin;
  w.nr = H + 2 * kMargin;
  // Five working images: two of floats, three of bytes.
  if (!IEImageSizeAllowed(w.nc, w.nr, 32) || !IEImageBytesAllowed(int64_t(w.nc) * w.nr * 11)) return false;
  std::unique_ptr<TIEBitmap> rgb;
  TIEBitmap* src = Src;
  if (Src->PixelFormat() != ie24RGB) {
    rgb = std::make_unique<TIEBitmap>();
    rgb->SetLocation(ieMemory);
    if (!rgb->Allocate(W, H, ie24RGB)) return false;
    rgb->CopyAndConvertFormat(Src);
    src = rgb.get();
  }
  const size_t n = size_t(w.nc) * size_t(w.nr);
  w.gray.assign(n, 0);
  Embed(src, w);
  rgb.reset();
  Report(Sender, OnProgress, TruncToInt(1 * 100.0 / 6));
  w.smooth.assign(n, 0.0f);
  ExponentialFilter(w, Smooth);
  Report(Sender, OnProgress, TruncToInt(2 * 100.0 / 6));
  w.bli.assign(n, 0);
  BiLevelLaplacian(w);
  Report(Sender, OnProgress, TruncToInt(3 * 100.0 / 6));
  w.lap.assign(n, 0.0f);
  ZeroCrossings(w, WindowSize);
  Report(Sender, OnProgress, TruncToInt(4 * 100.0 / 6));
  double low, high;
  EstimateThresholds(w, Ratio, low, high);
  if (!DoHysteresis) low = high;
  w.bli = std::vector<uint8_t>();
  Report(Sender, OnProgress, TruncToInt(5 * 100.0 / 6));
  w.edges.assign(n, 0);
  Hysteresis(w, low, high, ThinFactor);
  // Edges become clear bits on a set background.
  TIEBitmap out;
  out.SetLocation(ieMemory);
  if (!out.Allocate(W, H, ie1g)) return false;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = out.ScanLine(y);
    const int64_t bytes = (int64_t(W) + 7) / 8;
    if (y == H - 1) {
      std::fill(row, row + bytes, uint8_t(0xFF));
      continue;
    }
    std::fill(row, row + bytes, uint8_t(0));
    row[0] |= 0x80;
    const uint8_t* e = w.edges.data() + w.At(y + kMargin, kMargin);
    for (int32_t x = 1; x < W; ++x)
      if (e[x] != 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  Dst->Assign(&out);
  Report(Sender, OnProgress, 100);
  return true;
}

double HoughSkewAngle(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress, int32_t AngleRange,
                      double Precision) {
  if (!Bitmap || Bitmap->PixelFormat() != ie1g || Bitmap->IsEmpty()) return 0;
  const double c = TruncToInt(Precision * 10) / 10.0;
  if (!(c >= 0.1 && c <= 1) || AngleRange < 0 || AngleRange > 180) return 0;
  const int32_t s = int32_t(IERound(1 / c));
  const int32_t n = AngleRange * s / 2;
  if (n == 0) return 0;  // no direction to weigh
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t f = TruncToInt(std::sqrt(double(W) * W + double(H) * H) / 2);
  // Each product is rounded on its own, so a vote can land one column past the ends: the
  // counters keep two spare columns on each side.
  const int32_t spare = 2;
  const int64_t cols = 2 * int64_t(f) + 1 + 2 * spare;
  const int32_t first = 90 * s - n, rows = 2 * n;
  if (!IEImageSizeAllowed(cols, rows, 32)) return 0;
  std::vector<int32_t> S(1800), C(1800);
  for (int32_t i = 0; i < 1800; ++i) {
    const double theta = i * (1.0 / s) * 0.017453292519444445;
    S[size_t(i)] = int32_t(std::trunc(std::sin(theta) * 131072));
    C[size_t(i)] = int32_t(std::trunc(std::cos(theta) * 131072));
  }
  auto fixedRound = [](int64_t v) -> int32_t {
    return int32_t(v >= 0 ? (v + 65536) >> 17 : -((-v + 65536) >> 17));
  };
  std::vector<uint32_t> acc(size_t(cols) * size_t(rows), 0);
  std::vector<int32_t> ys(static_cast<size_t>(rows));
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    const int64_t dy = int64_t(y) - H / 2;
    for (int32_t l = 0; l < rows; ++l) ys[size_t(l)] = fixedRound(S[size_t(first + l)] * dy) + f + spare;
    for (int32_t bx = 0; bx < (W + 7) / 8; ++bx) {
      if (row[bx] == 0xFF) continue;
      for (int32_t bit = 0; bit < 8; ++bit) {
        const int32_t x = bx * 8 + bit;
        if (x >= W) break;
        if (row[bx] & (0x80 >> bit)) continue;
        const int64_t dx = int64_t(x) - W / 2;
        uint32_t* a = acc.data();
        for (int32_t l = 0; l < rows; ++l, a += cols) ++a[ys[size_t(l)] + fixedRound(C[size_t(first + l)] * dx)];
      }
    }
    Report(Sender, OnProgress, TruncToInt(y * 100.0 / H));
  }
  int64_t best = -1;
  int32_t h = first;
  for (int32_t l = 0; l < rows; ++l) {
    const uint32_t* a = acc.data() + size_t(l) * size_t(cols);
    for (int64_t k = 0; k < cols; ++k)
      if (int64_t(a[k]) > best) {
        best = a[k];
        h = first + l;
      }
  }
  return double(h) / s - 90;
}

double DetectSkew(TIEBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange, TObject* Sender,
                  const TIEProgressEvent& OnProgress, bool EdgeDetect, double Precision) {
  if (!Bitmap || Bitmap->IsEmpty()) return 0;
  // What the Hough search refuses is refused before any edges are made.
  const double c = TruncToInt(Precision * 10) / 10.0;
  if (!(c >= 0.1 && c <= 1) || AngleRange < 0 || AngleRange > 180) return 0;
  const double ratio = 0.99, smooth = 0.9;
  const int32_t window = 7, thin = 0;
  const TIEProgressEvent none;
  const bool mono = Bitmap->PixelFormat() == ie1g;
  TIEBitmap work;
  work.SetLocation(ieMemory);
  TIEBitmap* target = &work;
  if (ResampleWidth < 1 || ResampleWidth == Bitmap->Width()) {
    if (!mono) {
      if (!ShenCastanEdges(Bitmap, &work, window, Sender, none, true, thin, smooth, ratio)) return 0;
    } else if (EdgeDetect) {
      if (!ShenCastanEdges(Bitmap, &work, window, Sender, none, true, thin, smooth, ratio)) return 0;
    } else {
      target = Bitmap;
    }
  } else {
    const int64_t rh = int64_t(ResampleWidth) * Bitmap->Height() / Bitmap->Width();
    if (rh < 1 || !IEImageSizeAllowed(ResampleWidth, rh, 24)) return 0;
    TIEBitmap reduced;
    reduced.SetLocation(ieMemory);
    const TResampleFilter filter = GetIEGlobalSettings().DefaultResampleFilter;
    if (!mono) {
      if (!reduced.Allocate(ResampleWidth, int32_t(rh), Bitmap->PixelFormat())) return 0;
      ResampleFiltered(Bitmap, &reduced, nullptr, Sender, none, filter);
    } else if (EdgeDetect) {
      if (!reduced.Allocate(ResampleWidth, int32_t(rh), ie24RGB)) return 0;
      ResampleMonochrome(Bitmap, &reduced, filter);
    } else {
      if (!reduced.Allocate(ResampleWidth, int32_t(rh), ie1g)) return 0;
      ResampleNearest(Bitmap, &reduced, Sender, none);
    }
    if (EdgeDetect) {
      if (!ShenCastanEdges(&reduced, &work, window, Sender, none, true, thin, smooth, ratio)) return 0;
    } else {
      work.Assign(&reduced);
    }
  }
  return HoughSkewAngle(target, Sender, OnProgress, AngleRange, Precision);
}
