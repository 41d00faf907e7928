// Automatic enhancements: colour equalisation on a subsampled copy carried back by a local
// tone-mapping transfer, local tone mapping of the luminance with two recursive Gaussian
// surrounds, and the multi-scale Retinex with colour restoration. Both recursive Gaussians
// cost the same whatever the sigma.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEConvolve.h"
#include "imaging/core/proc/IEProcRound.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEThreadPool.h"
#include "imaging/core/util/IEUtils.h"

namespace {


// Lines are filtered in blocks of kLanes, interleaved (sample k of lane l at k * kLanes + l),
// so that the independent recursions of a block run side by side and every row read is one
// short contiguous run.
constexpr int32_t kLanes = 8;

// Runs Filter(in, out, n, lanes) on every block of rows and then on every block of columns of
// a float plane; Add is added to every output of the column pass. Src and Dst may be the same.
template <class TFilterLanes>
void Separable(const float* Src, float* Dst, int32_t W, int32_t H, TFilterLanes&& Filter, float Add) {
  const size_t longest = size_t(std::max(W, H));
  std::vector<double> in(longest * kLanes), out(longest * kLanes);
  for (int32_t y0 = 0; y0 < H; y0 += kLanes) {
    const int32_t nl = std::min(kLanes, H - y0);
    for (int32_t l = 0; l < nl; ++l) {
      const float* s = Src + int64_t(y0 + l) * W;
      for (int32_t x = 0; x < W; ++x) in[size_t(x) * kLanes + size_t(l)] = s[x];
    }
    Filter(in.data(), out.data(), W, nl);
    for (int32_t l = 0; l < nl; ++l) {
      float* d = Dst + int64_t(y0 + l) * W;
      for (int32_t x = 0; x < W; ++x) d[x] = float(out[size_t(x) * kLanes + size_t(l)]);
    }
  }
  for (int32_t x0 = 0; x0 < W; x0 += kLanes) {
    const int32_t nl = std::min(kLanes, W - x0);
    for (int32_t y = 0; y < H; ++y) {
      const float* r = Dst + int64_t(y) * W + x0;
      for (int32_t l = 0; l < nl; ++l) in[size_t(y) * kLanes + size_t(l)] = r[l];
    }
    Filter(in.data(), out.data(), H, nl);
    for (int32_t y = 0; y < H; ++y) {
      float* r = Dst + int64_t(y) * W + x0;
      for (int32_t l = 0; l < nl; ++l) r[l] = float(out[size_t(y) * kLanes + size_t(l)] + Add);
    }
  }
}

bool PlaneAllowed(int64_t W, int64_t H) { return W > 0 && H > 0 && IEImageBytesAllowed(W * H * 4); }

}  // namespace

// ---- third-order recursive Gaussian ---------------------------------------------------------

TRecursiveGauss3::TRecursiveGauss3(double Sigma) {
  const double q = Sigma < 3.556 ? 0.0561 * Sigma * Sigma + 0.5784 * Sigma - 0.2568 : 2.5091 + 0.9804 * (Sigma - 3.556);
  const double scale = (q + 1.1668) * (q * q + 2.21566 * q + 3.2037296485);
  a1 = q * (3 * q * q + 6.76492 * q + 5.7889617365) / scale;
  a2 = -q * q * (3 * q + 3.38246) / scale;
  a3 = q * q * q / scale;
  Alpha = 3.7381117538698 / scale;
  // The boundary matrix: the backward pass's first three values (at n = N-1, N, N+1) as a
  // linear function of the forward pass's last three deviations (at N-1, N-2, N-3) from
  // the steady state, for a line that continues with its last value. Each column is that
  // continuation of a unit deviation, run forward until it has died out and back again.
  const int32_t K = int32_t(std::min(1.0e6, 48 * std::fabs(q) + 256));
  std::vector<double> yv(size_t(K) + 3), zv(size_t(K) + 6);
  for (int j = 0; j < 3; ++j) {
    std::fill(yv.begin(), yv.end(), 0.0);
    std::fill(zv.begin(), zv.end(), 0.0);
    yv[size_t(2 - j)] = 1;
    for (size_t k = 3; k < yv.size(); ++k) yv[k] = a1 * yv[k - 1] + a2 * yv[k - 2] + a3 * yv[k - 3];
    for (size_t k = yv.size() - 1; k >= 2; --k) zv[k] = yv[k] + a1 * zv[k + 1] + a2 * zv[k + 2] + a3 * zv[k + 3];
    for (int r = 0; r < 3; ++r) M[r][j] = zv[size_t(2 + r)];
  }
}

namespace {

// Lines through both passes, interleaved by kLanes (Lanes of them in use). Work holds
// 2 (n + 3) kLanes doubles.
void Gauss3Lanes(const double* In, double* Out, int32_t n, int32_t Lanes, const TRecursiveGauss3& G, double* Work) {
  constexpr size_t L = kLanes;
  double* y = Work;                    // y[(k + 3) L + l]: forward output at k; three steady values before
  double* z = Work + (size_t(n) + 3) * L;  // z[k L + l]: backward output at k, k = 0 .. n + 2
  const double a1 = G.a1, a2 = G.a2, a3 = G.a3, alpha = G.Alpha;
  for (int32_t l = 0; l < Lanes; ++l) y[l] = y[L + l] = y[2 * L + l] = In[l] / alpha;
  for (size_t k = 0; k < size_t(n); ++k) {
    const double* x = In + k * L;
    double* o = y + (k + 3) * L;
    const double *p1 = o - L, *p2 = o - 2 * L, *p3 = o - 3 * L;
    for (size_t l = 0; l < L; ++l) o[l] = x[l] + a1 * p1[l] + a2 * p2[l] + a3 * p3[l];
  }
  for (int32_t l = 0; l < Lanes; ++l) {
    const double yss = In[size_t(n - 1) * L + size_t(l)] / alpha, zss = yss / alpha;
    const double dev[3] = {y[(size_t(n) + 2) * L + size_t(l)] - yss, y[(size_t(n) + 1) * L + size_t(l)] - yss,
                           y[size_t(n) * L + size_t(l)] - yss};
    for (int r = 0; r < 3; ++r)
      z[(size_t(n) - 1 + size_t(r)) * L + size_t(l)] =
          G.M[r][0] * dev[0] + G.M[r][1] * dev[1] + G.M[r][2] * dev[2] + zss;
  }
  for (int64_t k = int64_t(n) - 2; k >= 0; --k) {
    double* o = z + size_t(k) * L;
    const double* x = y + (size_t(k) + 3) * L;
    const double *n1 = o + L, *n2 = o + 2 * L, *n3 = o + 3 * L;
    for (size_t l = 0; l < L; ++l) o[l] = x[l] + a1 * n1[l] + a2 * n2[l] + a3 * n3[l];
  }
  const double gain = alpha * alpha;
  for (size_t i = 0; i < size_t(n) * L; ++i) Out[i] = z[i] * gain;
}

}  // namespace

void RecursiveGaussBlur(const float* Src, float* Dst, int32_t Width, int32_t Height, const TRecursiveGauss3& G,
                        float Offset) {
  if (Width <= 0 || Height <= 0) return;
  std::vector<double> work((2 * size_t(std::max(Width, Height)) + 6) * kLanes);
  Separable(
      Src, Dst, Width, Height,
      [&](const double* in, double* out, int32_t n, int32_t lanes) { Gauss3Lanes(in, out, n, lanes, G, work.data()); },
      Offset);
}

// ---- mirrored-extension recursive Gaussian --------------------------------------------------

void RetinexCoefficients(double Sigma, TRetinexCoefs& Coefs, float& B) {
  double q;
  if (Sigma >= 2.5) q = 0.98711 * Sigma - 0.9633;
  else if (Sigma >= 0.5) q = 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * Sigma);
  else q = double(0.1147705f);
  const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
  Coefs.b1 = float((2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0);
  Coefs.b2 = float(-(1.4281 * q * q + 1.26661 * q * q * q) / b0);
  Coefs.b3 = float(0.422205 * q * q * q / b0);
  B = float(1 - (double(Coefs.b1) + double(Coefs.b2) + double(Coefs.b3)));
}

namespace {

// Lines (interleaved by kLanes): mirror, line, mirror; forward over all 3n samples,
// backward over the last 2n; the middle n are the result. Work holds 6n + 3 kLanes-wide
// samples.
void RetinexLanes(const double* In, double* Out, int32_t n, const TRetinexCoefs& C, double Bg, double* Work) {
  constexpr size_t L = kLanes;
  const double b1 = C.b1, b2 = C.b2, b3 = C.b3;
  const size_t m = 3 * size_t(n);
  // Three zero samples before w and after v carry the start rule (missing terms are 0).
  double* w = Work + 3 * L;
  double* v = Work + (m + 6) * L;
  std::fill(Work, Work + 3 * L, 0.0);
  std::fill(v + m * L, v + (m + 3) * L, 0.0);
  for (size_t k = 0; k < m; ++k) {
    const size_t src = k < size_t(n) ? size_t(n) - 1 - k : k < 2 * size_t(n) ? k - size_t(n) : m - 1 - k;
    const double* x = In + src * L;
    double* o = w + k * L;
    const double* o1 = o - L;  // the three samples before, as their own rows
    const double* o2 = o - 2 * L;
    const double* o3 = o - 3 * L;
    for (size_t l = 0; l < L; ++l) o[l] = Bg * x[l] + b1 * o1[l] + b2 * o2[l] + b3 * o3[l];
  }
  for (size_t k = m; k-- > size_t(n);) {
    double* o = v + k * L;
    const double* x = w + k * L;
    for (size_t l = 0; l < L; ++l) o[l] = Bg * x[l] + b1 * o[l + L] + b2 * o[l + 2 * L] + b3 * o[l + 3 * L];
  }
  std::copy(v + size_t(n) * L, v + 2 * size_t(n) * L, Out);
}

}  // namespace

void RecursiveGaussian2D(const float* Src, float* Dst, int32_t Width, const TRetinexCoefs& Coefs, float B,
                         int32_t Height) {
  if (Width <= 0 || Height <= 0) return;
  std::vector<double> work((6 * size_t(std::max(Width, Height)) + 12) * kLanes);
  Separable(
      Src, Dst, Width, Height,
      [&](const double* in, double* out, int32_t n, int32_t) { RetinexLanes(in, out, n, Coefs, B, work.data()); }, 0.0f);
}

double LogPositive(double X) {
  return X > 0 ? std::log(X) : std::log(std::numeric_limits<double>::denorm_min());
}

void PlaneMeanStdDev(const float* Plane, int64_t Count, double& Mean, double& StdDev) {
  Mean = StdDev = 0;
  if (Count <= 0) return;
  double s = 0, s2 = 0;
  for (int64_t i = 0; i < Count; ++i) {
    s += Plane[i];
    s2 += double(Plane[i]) * Plane[i];
  }
  Mean = s / double(Count);
  StdDev = std::sqrt(std::max(0.0, s2 / double(Count) - Mean * Mean));
}

// ---- colour equalisation --------------------------------------------------------------------

void TransferToneMapping(TIEBitmap* SmallSource, TIEBitmap* SmallResult, TIEBitmap* Target, double ProgressScale,
                         double ProgressBase, TObject* Sender, const TIEProgressEvent& OnProgress, int32_t Neighbour) {
  const int32_t w = SmallSource->Width(), h = SmallSource->Height();
  const int32_t W = Target->Width(), H = Target->Height();
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
  const double b = double(W) / w;
  int32_t last = INT32_MIN;
  for (int32_t y = 0; y < H; ++y) {
    const int32_t sy = TruncToInt(y / b);
    const int32_t r1 = std::max(0, sy - 1), r2 = std::min(h - 1, sy + 1);
    TRGB* row = reinterpret_cast<TRGB*>(Target->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const int32_t sx = TruncToInt(x / b);
      const int32_t c1 = int32_t(std::max<int64_t>(0, int64_t(sx) - Neighbour));
      const int32_t c2 = int32_t(std::min<int64_t>(w - 1, int64_t(sx) + Neighbour));
      uint8_t* px = reinterpret_cast<uint8_t*>(&row[x]);
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t c = px[ch];
        int32_t A = 0, a = 0, Z = 255, z = 255, bestLo = INT32_MAX, bestHi = INT32_MAX;
        for (int32_t yy = r1; yy <= r2; ++yy) {
          const uint8_t* src = SmallSource->ScanLine(yy);
          const uint8_t* res = SmallResult->ScanLine(yy);
          for (int32_t xx = c1; xx <= c2; ++xx) {
            const int32_t v = src[xx * 3 + ch];
            if (v <= c && c - v < bestLo) {
              bestLo = c - v;
              A = v;
              a = res[xx * 3 + ch];
            }
            if (v >= c && v - c < bestHi) {
              bestHi = v - c;
              Z = v;
              z = res[xx * 3 + ch];
            }
          }
        }
        px[ch] = ClampByte(RoundI(double(z - a) * (c - A) / std::max(1, Z - A) + a));
      }
    }
    const int32_t per = TruncToInt(double(y) / H * ProgressScale + ProgressBase);
    if (per != last && OnProgress) OnProgress(Sender, per);
    last = per;
  }
}

bool AutoEnhanceACE(TIEBitmap* Bitmap, int32_t SubsampledSize, int32_t Slope, TObject* Sender,
                    const TIEProgressEvent& OnProgress, int32_t Neighbour, int32_t Cut) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (SubsampledSize <= 0 || W <= 0 || H <= 0) return false;
  const double k = std::tan(Slope * M_PI / 180);
  const double limit = Cut / 100.0 * (k * 255);
  // The copy is SubsampledSize wide; a picture more than four times taller than wide is
  // reduced by its height as well, since the work grows with the square of the copy's
  // pixels (a 100 x 100000 strip would otherwise never finish).
  int32_t g = std::max(1, W / SubsampledSize);
  const int64_t byHeight = H / (4 * int64_t(SubsampledSize));
  if (byHeight > g) g = int32_t(std::min<int64_t>(byHeight, W));
  // A copy of more than kMaxCopy pixels would not finish in any useful time (a sample size
  // as wide as a photo means 10^12 comparisons and more): the copy is kept to that size.
  constexpr int64_t kMaxCopy = 40000;
  if (int64_t(W / g) * (H / g) > kMaxCopy) {
    g = std::max<int32_t>(g, int32_t(std::ceil(std::sqrt(double(W) * double(H) / double(kMaxCopy)))));
    while (g < W && int64_t(W / g) * (H / g) > kMaxCopy) ++g;
  }
  const int32_t w = W / g, h = H / g;
  if (w <= 0 || h <= 0 || !PlaneAllowed(3 * int64_t(w), h)) return false;
  TIEBitmap small;
  if (!small.Allocate(w, h, ie24RGB)) return false;
  ResampleIEBitmap(Bitmap, &small, rfNone, nullptr, nullptr);

  std::vector<float> D(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) D[size_t(y) * size_t(w) + size_t(x)] = float(std::sqrt(double(x) * x + double(y) * y));
  D[0] = 1000000.0f;

  const int64_t n = int64_t(w) * h;
  std::vector<uint8_t> I(size_t(n) * 3);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&I[size_t(y) * size_t(w) * 3], small.ScanLine(y), size_t(w) * 3);
  std::vector<float> raw(size_t(n) * 3);
  // Every centre against every pixel: the centres' rows are split over the cores, each
  // worker with its own distances and extremes (the sums of one centre are taken in the
  // same order whatever the split, so the result does not depend on it).
  const auto bands = ConvolveWorkerRows(0, h - 1, GetCoresCount());
  struct TBand {
    double mn[3] = {100000, 100000, 100000}, mx[3] = {-100000, -100000, -100000};
  };
  std::vector<TBand> found(bands.size());
  // The channel's extremes in the copy: r is monotonic in the pixel's value, so the largest
  // |r| of a centre is that of one of them.
  int32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int64_t p = 0; p < n; ++p)
    for (int ch = 0; ch < 3; ++ch) {
      lo[ch] = std::min<int32_t>(lo[ch], I[size_t(p * 3 + ch)]);
      hi[ch] = std::max<int32_t>(hi[ch], I[size_t(p * 3 + ch)]);
    }
  auto band = [&](size_t Index) {
    const int32_t first = bands[Index].first, last = bands[Index].second;
    TBand& f = found[Index];
    std::vector<double> dist(static_cast<size_t>(n));
    for (int32_t y0 = first; y0 <= last; ++y0) {
      for (int32_t x0 = 0; x0 < w; ++x0) {
        for (int32_t y = 0; y < h; ++y) {
          const float* drow = &D[size_t(std::abs(y0 - y)) * size_t(w)];
          double* out = &dist[size_t(y) * size_t(w)];
          for (int32_t x = 0; x < w; ++x) out[x] = drow[std::abs(x0 - x)];
        }
        double inv = 0;
        for (int64_t p = 0; p < n; ++p) inv += 1 / dist[size_t(p)];
        const int64_t p0 = int64_t(y0) * w + x0;
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t i0 = I[size_t(p0 * 3 + ch)];
          const double a = std::max(std::fabs(std::clamp((i0 - lo[ch]) * k, -limit, limit)),
                                    std::fabs(std::clamp((i0 - hi[ch]) * k, -limit, limit)));
          double num = 0;
          const uint8_t* v = &I[size_t(ch)];
          for (int64_t p = 0; p < n; ++p) num += std::clamp((i0 - v[size_t(p) * 3]) * k, -limit, limit) / dist[size_t(p)];
          const double den = a * inv;
          const float R = float(den != 0 ? num / den : num);
          raw[size_t(p0 * 3 + ch)] = R;
          f.mn[ch] = std::min(f.mn[ch], double(R));
          f.mx[ch] = std::max(f.mx[ch], double(R));
        }
      }
      if (Index == 0 && OnProgress) OnProgress(Sender, TruncToInt(double(y0 - first + 1) / (last - first + 1) * 50));
    }
  };
  {
    TIEThreadPool pool;
    for (size_t i = 1; i < bands.size(); ++i) pool.Add(new TIEFunctionThread([&band, i] { band(i); }));
    band(0);
    pool.Join();
  }
  double mn[3] = {100000, 100000, 100000}, mx[3] = {-100000, -100000, -100000};
  for (const TBand& f : found)
    for (int ch = 0; ch < 3; ++ch) {
      mn[ch] = std::min(mn[ch], f.mn[ch]);
      mx[ch] = std::max(mx[ch], f.mx[ch]);
    }

  TIEBitmap result;
  if (!result.Allocate(w, h, ie24RGB)) return false;
  for (int ch = 0; ch < 3; ++ch) {
    // A channel with no contrast in the copy has nothing to equalise: mapping each value to
    // itself keeps it through the transfer.
    const bool flat = mx[ch] == mn[ch];
    const double s = 255 / (mx[ch] - mn[ch]);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* dst = result.ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(ch);
        dst[x * 3 + ch] = flat ? I[i] : ClampByte(RoundI(s * (double(raw[i]) - mn[ch])));
      }
    }
  }
  TransferToneMapping(&small, &result, Bitmap, 50, 50, Sender, OnProgress, Neighbour);
  return true;
}

// ---- local tone mapping ---------------------------------------------------------------------

bool AutoEnhanceLocalTone(TIEBitmap* Bitmap, int32_t Saturation, TObject* Sender, const TIEProgressEvent& OnProgress,
                          double Gamma) {
  if (!(Gamma > 0) || !std::isfinite(Gamma)) return false;
  const int32_t W0 = Bitmap->Width(), H0 = Bitmap->Height();
  if (W0 <= 0 || H0 <= 0) return false;
  // The working canvas: 8 more columns on the left and 8 more rows at the bottom, black, so
  // that the surround of the picture's edges sees a dark border.
  const int32_t W = W0 + 8, H = H0 + 8;
  if (!PlaneAllowed(W, H)) return false;
  const int64_t n = int64_t(W) * H;
  // Two planes: the luminance, then the second stage's result; and the surround, then the
  // first stage's result.
  std::unique_ptr<float[]> Y(new float[size_t(n)]), P(new float[size_t(n)]);
  // The integer luminance of every pixel, for the colour pass.
  std::unique_ptr<uint8_t[]> lum(new uint8_t[size_t(W0) * size_t(H0)]);
  for (int32_t y = 0; y < H; ++y) {
    float* out = &Y[size_t(int64_t(y) * W)];
    std::fill(out, out + (y < H0 ? 8 : W), 0.0f);
    if (y >= H0) continue;
    const TRGB* p = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W0; ++x) {
      int32_t yy, cb, cr;
      RGBToYCbCr(TRGBToColor(p[x]), yy, cb, cr);
      lum[size_t(y) * size_t(W0) + size_t(x)] = uint8_t(yy);
      out[x + 8] = float(yy / 255.0);
    }
  }
  double base = 0;
  auto step = [&]() {
    base += 9;
    if (OnProgress) OnProgress(Sender, TruncToInt(base));
  };
  auto halfMean = [&](const float* Plane) {
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += Plane[i];
    return s * 0.5 / ((double(W) - 1) * (double(H) - 1));
  };
  // Two stages of adaptation: each value against its surround (plus half the mean).
  auto adapt = [&](const float* V, float* L) {
    for (int64_t i = 0; i < n; ++i) {
      const double yv = V[i], lv = L[i];
      L[i] = yv + lv <= 0 ? 0.0f : float(yv * (lv + 1) / (yv + lv));
    }
  };
  step();
  RecursiveGaussBlur(Y.get(), P.get(), W, H, TRecursiveGauss3(3), float(halfMean(Y.get())));
  step();
  step();
  adapt(Y.get(), P.get());  // P: the first stage
  step();
  RecursiveGaussBlur(P.get(), Y.get(), W, H, TRecursiveGauss3(1.5), float(halfMean(P.get())));
  step();
  step();
  {
    // Y: the second stage, from the first stage and its surround.
    float* L2 = Y.get();
    const float* Y1 = P.get();
    for (int64_t i = 0; i < n; ++i) {
      const double yv = Y1[i], lv = L2[i];
      L2[i] = yv + lv <= 0 ? 0.0f : float(yv * (lv + 1) / (yv + lv));
    }
  }
  step();
  P.reset();
  const float* Y2 = Y.get();

  uint8_t lin[256], out[256];
  for (int i = 0; i < 256; ++i) {
    lin[i] = ClampByte(RoundI(std::pow(i / 255.0, 1 / 2.2) * 255));
    out[i] = ClampByte(RoundI(std::pow(i / 255.0, 1 / Gamma) * 255));
  }
  lin[0] = 1;
  // Trunc(Y * 255) of the stored float luminance Y = yy / 255, per integer yy.
  uint8_t linIndex[256];
  for (int i = 0; i < 256; ++i) linIndex[i] = uint8_t(std::clamp(TruncToInt(double(float(i / 255.0)) * 255), 0, 255));
  auto Level = [](double v) -> uint8_t { return v >= 255 ? 255 : v > 0 ? uint8_t(int32_t(v)) : 0; };
  for (int32_t y = 0; y < H0; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    const float* y2 = Y2 + int64_t(y) * W + 8;
    for (int32_t x = 0; x < W0; ++x) {
      const int32_t yy = lum[size_t(y) * size_t(W0) + size_t(x)];
      const int32_t l = lin[linIndex[yy]];
      const double f = double(y2[x]) * 255 / l;
      p[x].r = out[Level(lin[p[x].r] * f)];
      p[x].g = out[Level(lin[p[x].g] * f)];
      p[x].b = out[Level(lin[p[x].b] * f)];
    }
  }
  step();
  TIEProgressRec pr{OnProgress, Sender, base, 0.01};
  SaturationBitmap(Bitmap, Saturation, pr);
  return true;
}

// ---- multi-scale Retinex --------------------------------------------------------------------

std::vector<float> RetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh) {
  std::vector<float> s;
  if (ScaleCount < 1) return s;
  if (ScaleCount > 2 && (ScaleCurve < 0 || ScaleCurve > 2 || ScaleHigh <= 2)) return s;
  s.assign(size_t(std::max(ScaleCount, 2)), 0.0f);
  s[0] = float(ScaleHigh / 2.0);
  s[1] = float(ScaleHigh);
  if (ScaleCount > 2)
    for (int32_t i = 0; i < ScaleCount; ++i) {
      const double hi = ScaleHigh;
      switch (ScaleCurve) {
        case 0: s[size_t(i)] = float(std::pow(10.0, std::log(hi - 2) / ScaleCount * i / std::log(10.0)) + 2); break;
        case 1: s[size_t(i)] = float(hi - std::pow(hi - 2, double(i) / ScaleCount)); break;
        default: s[size_t(i)] = float(hi / ScaleCount * i + 2); break;
      }
    }
  s.resize(size_t(ScaleCount));
  return s;
}

bool MultiScaleRetinex(TIEBitmap* Bitmap, int32_t ScaleCount, int32_t ScaleCurve, TObject* Sender,
                       const TIEProgressEvent& OnProgress, bool Luminance, int32_t ScaleHigh, double Variance) {
  const std::vector<float> scales = RetinexScales(ScaleCount, ScaleCurve, ScaleHigh);
  if (scales.empty() || !std::isfinite(Variance)) return false;
  for (float s : scales)
    if (!std::isfinite(s)) return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (!PlaneAllowed(W, H)) return false;
  const int64_t n = int64_t(W) * H;
  const int planes = Luminance ? 1 : 3;
  auto report = [&](int32_t per) {
    if (OnProgress) OnProgress(Sender, per);
  };
  report(0);
  // Inputs are the channel values (or luminance) plus 1; they are read again from the
  // bitmap rather than kept as planes.
  auto inputRow = [&](int c, int32_t y, int32_t* out) {
    const TRGB* p = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      if (Luminance) {
        int32_t yy, cb, cr;
        RGBToYCbCr(TRGBToColor(p[x]), yy, cb, cr);
        out[x] = yy + 1;
      } else {
        out[x] = (c == 0 ? p[x].b : c == 1 ? p[x].g : p[x].r) + 1;
      }
    }
  };
  double logOf[257];
  for (int i = 0; i < 257; ++i) logOf[i] = LogPositive(i);
  std::vector<int32_t> row(static_cast<size_t>(W));
  std::vector<std::vector<float>> sum(size_t(planes), std::vector<float>(size_t(n), 0.0f));
  std::vector<float> blur(static_cast<size_t>(n));
  report(10);
  const int32_t count = int32_t(scales.size());
  const double share = 1.0 / count;
  for (int32_t i = 0; i < count; ++i) {
    report(TruncToInt(double(i) / count * 50 + 20));
    TRetinexCoefs coefs;
    float B;
    RetinexCoefficients(scales[size_t(i)], coefs, B);
    for (int c = 0; c < planes; ++c) {
      for (int32_t y = 0; y < H; ++y) {
        inputRow(c, y, row.data());
        float* b = &blur[size_t(int64_t(y) * W)];
        for (int32_t x = 0; x < W; ++x) b[x] = float(row[size_t(x)]);
      }
      RecursiveGaussian2D(blur.data(), blur.data(), W, coefs, B, H);
      for (int32_t y = 0; y < H; ++y) {
        inputRow(c, y, row.data());
        float* s = &sum[size_t(c)][size_t(int64_t(y) * W)];
        const float* b = &blur[size_t(int64_t(y) * W)];
        for (int32_t x = 0; x < W; ++x) s[x] = float(s[x] + share * (logOf[row[size_t(x)]] - LogPositive(b[x])));
      }
    }
  }
  report(80);
  std::vector<float>().swap(blur);
  // Colour restoration.
  std::vector<int32_t> rows3(size_t(W) * 3);
  for (int32_t y = 0; y < H; ++y) {
    for (int c = 0; c < planes; ++c) inputRow(c, y, rows3.data() + size_t(c) * size_t(W));
    for (int32_t x = 0; x < W; ++x) {
      const size_t k = size_t(int64_t(y) * W + x);
      if (Luminance) {
        const double p0 = rows3[size_t(x)];
        sum[0][k] = float(sum[0][k] * (std::log(128 * p0) - std::log(p0)));
      } else {
        const double p[3] = {double(rows3[size_t(x)]), double(rows3[size_t(W) + size_t(x)]),
                             double(rows3[2 * size_t(W) + size_t(x)])};
        const double f = std::log(p[0] + p[1] + p[2]);
        for (int c = 0; c < 3; ++c) sum[size_t(c)][k] = float(sum[size_t(c)][k] * (std::log(128 * p[c]) - f));
      }
    }
  }
  double m = 0, d = 0;
  if (Luminance) {
    PlaneMeanStdDev(sum[0].data(), n, m, d);
  } else {
    double s = 0, s2 = 0;
    for (int c = 0; c < 3; ++c)
      for (float v : sum[size_t(c)]) {
        s += v;
        s2 += double(v) * v;
      }
    m = s / (3.0 * double(n));
    d = std::sqrt(std::max(0.0, s2 / (3.0 * double(n)) - m * m));
  }
  const double low = m - Variance * d;
  double range = (m + Variance * d) - low;
  if (range == 0 || !std::isfinite(range)) range = 1;
  report(90);
  auto level = [&](float v) { return ClampByte(TruncToInt((double(v) - low) * 255 / range)); };
  for (int32_t y = 0; y < H; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const int64_t k = int64_t(y) * W + x;
      if (Luminance) {
        int32_t yy, cb, cr;
        RGBToYCbCr(TRGBToColor(p[x]), yy, cb, cr);
        YCbCrToRGB(p[x], level(sum[0][size_t(k)]), cb, cr);
      } else {
        p[x].b = level(sum[0][size_t(k)]);
        p[x].g = level(sum[1][size_t(k)]);
        p[x].r = level(sum[2][size_t(k)]);
      }
    }
  }
  report(100);
  return true;
}

// ---- operations -----------------------------------------------------------------------------

void TImagingProc::AutoImaginghance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour) {
  // No copy size, nothing to equalise: refused before anything is saved or reported.
  if (SubsampledSize <= 0) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("AutoImaginghance1 %d, %d, %d, %d", SubsampledSize, Slope, Cut, Neighbour), bmp,
                            mask))
    return;
  if (!AutoEnhanceACE(bmp, SubsampledSize, Slope, this, OnProgress, Neighbour, Cut)) Refuse();
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AutoImaginghance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance, int32_t ScaleHigh,
                                     bool Luminance) {
  // Undefined scales are refused before anything is saved or reported.
  if (RetinexScales(ScaleCount, ScaleCurve, ScaleHigh).empty() || !std::isfinite(Variance)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AutoImaginghance2"), bmp, mask)) return;
  if (!MultiScaleRetinex(bmp, ScaleCount, ScaleCurve, this, OnProgress, Luminance, ScaleHigh, Variance)) Refuse();
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::AutoImaginghance3(double Gamma, int32_t Saturation) {
  if (!(Gamma > 0) || !std::isfinite(Gamma)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, Caption("AutoImaginghance3 %f, %d", Gamma, Saturation), bmp,
                            mask))
    return;
  if (!AutoEnhanceLocalTone(bmp, Saturation, this, OnProgress, Gamma)) Refuse();
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
