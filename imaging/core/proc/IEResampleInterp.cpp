// The area-interpolating resamplers: every destination pixel is the area-weighted average
// of the source under its footprint, each piece of the footprint (cut at source and
// destination pixel boundaries) valued by a bilinear or bicubic sub-sample. Enlarging thus
// interpolates and reducing averages.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEResampleInternal.h"

using namespace ieresample;

namespace {

inline double CubicKernel(double x) {
  const double ax = x < 0 ? -x : x;
  const double x2 = x * x, x3 = ax * ax * ax;
  if (ax <= 1) return x3 - 2 * x2 + 1;
  if (ax <= 2) return -x3 + 5 * x2 - 8 * ax + 4;
  return 0;
}

// One piece of an axis: its length, the source pixel it lies in, the fraction at its end
// within that pixel, and the destination pixel it belongs to.
struct TPiece {
  double Len;
  double Frac;
  int32_t Src;
  int32_t Dst;
};

// A destination boundary within 0.0001 beyond a source boundary is taken first.
std::vector<TPiece> Pieces(int32_t SrcSize, int32_t DstSize, double Ratio) {
  std::vector<TPiece> out;
  out.reserve(size_t(SrcSize) + size_t(DstSize));
  double pos = 0;
  int32_t I = 0, a = 0;
  int64_t k = 1;
  while (a < DstSize) {
    const double D = double(k) * Ratio, B = double(I) + 1;
    if (D > B + 0.0001 && I < SrcSize - 1) {
      out.push_back({B - pos, 1.0, I, a});
      pos = B;
      ++I;
    } else {
      out.push_back({D - pos, D - I, std::min(I, SrcSize - 1), a});
      pos = D;
      ++a;
      ++k;
    }
  }
  return out;
}

template <class TS, int C>
void Interpolate(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender, const TIEProgressEvent& OnProgress,
                 int32_t Mode) {
  const int32_t W = Src->Width(), H = Src->Height(), Dw = Dst->Width(), Dh = Dst->Height();
  if (W <= 0 || H <= 0 || Dw <= 0 || Dh <= 0) return;
  constexpr double Max = sizeof(TS) == 1 ? 255.0 : 65535.0;
  const double rx = double(W) / Dw, ry = double(H) / Dh;
  const int state = rx < 1 ? (ry < 1 ? 0 : 1) : (ry < 1 ? 2 : 3);
  const bool bicubic = Mode == 1;
  // Alpha rows only count for the 8-bit colour resampler, and only when they fit.
  const bool useAlpha = C == 3 && sizeof(TS) == 1 && Alpha && !Alpha->IsEmpty() && Alpha->Width() == W &&
                        Alpha->Height() == H && Alpha->PixelFormat() == ie8g;
  const std::vector<TPiece> hp = Pieces(W, Dw, rx), none;

  // The ring: source rows J - 1 .. J + 2, border rows repeated.
  std::vector<std::vector<double>> ring(4, std::vector<double>(size_t(W) * C));
  std::vector<std::vector<double>> aring(4, std::vector<double>(size_t(W), 1.0));
  auto load = [&](int32_t slot, int32_t y) {
    y = std::clamp(y, 0, H - 1);
    const TS* s = reinterpret_cast<const TS*>(Src->ScanLine(y));
    auto& r = ring[size_t(slot)];
    if (s)
      for (size_t i = 0; i < r.size(); ++i) r[i] = s[i];
    if (useAlpha) {
      const uint8_t* a = Alpha->ScanLine(y);
      auto& ar = aring[size_t(slot)];
      if (a)
        for (int32_t x = 0; x < W; ++x) ar[size_t(x)] = a[x] / 255.0;
    }
  };
  int32_t J = 0;
  for (int32_t s = 0; s < 4; ++s) load(s, J - 1 + s);

  std::vector<double> acc(size_t(Dw) * C, 0.0);
  const double inv = 1 / (rx * ry);
  std::vector<TS> line(size_t(Dw) * C);
  double pos = 0;
  int64_t k = 1;
  int32_t row = 0;
  while (row < Dh) {
    const double D = double(k) * ry, B = double(J) + 1;
    const bool toDst = !(D > B + 0.0001 && J < H - 1);
    const double h = (toDst ? D : B) - pos;
    const double fy = toDst ? D - J : 1.0;
    const double* rm1 = ring[0].data();
    const double* r0 = ring[1].data();
    const double* r1 = ring[2].data();
    const double* r2 = ring[3].data();
    if (state == 3) {
      // Reducing both ways: every piece takes its source pixel as it is.
      double* a = acc.data();
      for (const TPiece& p : hp) {
        const double wgt = p.Len * h;
        const double* px = r0 + int64_t(p.Src) * C;
        double* out = a + int64_t(p.Dst) * C;
        for (int c = 0; c < C; ++c) out[c] += px[c] * wgt;
      }
    }
    for (const TPiece& p : state == 3 ? none : hp) {
      const int32_t I = p.Src;
      const int32_t im1 = std::max(I - 1, 0), i1 = std::min(I + 1, W - 1), i2 = std::min(I + 2, W - 1);
      const double fx = p.Frac;
      const double wgt = p.Len * h;
      double* out = acc.data() + size_t(p.Dst) * C;
      if (state == 0 && !bicubic && useAlpha) {
        const double a0 = aring[1][size_t(I)], a1 = aring[1][size_t(i1)], a2 = aring[2][size_t(I)],
                     a3 = aring[2][size_t(i1)];
        const double mn = std::min({a0, a1, a2, a3});
        const double* sel = nullptr;
        if (a0 > mn) sel = r0 + int64_t(I) * C;
        if (a1 > mn) sel = r0 + int64_t(i1) * C;
        if (a2 > mn) sel = r1 + int64_t(I) * C;
        if (a3 > mn) sel = r1 + int64_t(i1) * C;
        for (int c = 0; c < C; ++c) {
          double p00 = r0[int64_t(I) * C + c], p10 = r0[int64_t(i1) * C + c];
          double p01 = r1[int64_t(I) * C + c], p11 = r1[int64_t(i1) * C + c];
          if (sel) p00 = p10 = p01 = p11 = sel[c];
          const double v = ((1 - fx) * p00 + fx * p10) * (1 - fy) + fy * ((1 - fx) * p01 + fx * p11);
          out[c] += v * wgt;
        }
        continue;
      }
      for (int c = 0; c < C; ++c) {
        const int64_t o = int64_t(I) * C + c, om1 = int64_t(im1) * C + c, o1 = int64_t(i1) * C + c,
                      o2 = int64_t(i2) * C + c;
        double v;
        switch (state) {
          case 3: v = r0[o]; break;
          case 1:
            v = bicubic ? CubicInterpolate(r0[om1], r0[o], r0[o1], r0[o2], Max, 0, fx) : (1 - fx) * r0[o] + fx * r0[o1];
            break;
          case 2:
            v = bicubic ? CubicInterpolate(rm1[o], r0[o], r1[o], r2[o], Max, 0, fy) : (1 - fy) * r0[o] + fy * r1[o];
            break;
          default:
            if (bicubic) {
              const double q0 = RoundEven(CubicInterpolate(rm1[om1], rm1[o], rm1[o1], rm1[o2], Max, 0, fx));
              const double q1 = RoundEven(CubicInterpolate(r0[om1], r0[o], r0[o1], r0[o2], Max, 0, fx));
              const double q2 = RoundEven(CubicInterpolate(r1[om1], r1[o], r1[o1], r1[o2], Max, 0, fx));
              const double q3 = RoundEven(CubicInterpolate(r2[om1], r2[o], r2[o1], r2[o2], Max, 0, fx));
              v = CubicInterpolate(q0, q1, q2, q3, Max, 0, fy);
            } else {
              v = ((1 - fx) * r0[o] + fx * r0[o1]) * (1 - fy) + fy * ((1 - fx) * r1[o] + fx * r1[o1]);
            }
            break;
        }
        out[c] += v * wgt;
      }
    }
    pos = toDst ? D : B;
    if (toDst) {
      for (size_t i = 0; i < acc.size(); ++i) {
        const double v = RoundEven(acc[i] * inv);
        line[i] = TS(v < 0 ? 0 : v > Max ? Max : v);
        acc[i] = 0;
      }
      TS* d = reinterpret_cast<TS*>(Dst->ScanLine(row));
      if (d) std::memcpy(d, line.data(), line.size() * sizeof(TS));
      ++row;
      ++k;
      if (OnProgress) OnProgress(Sender, TruncI(double(row) / Dh * 100));
    } else {
      ++J;
      std::rotate(ring.begin(), ring.begin() + 1, ring.end());
      std::rotate(aring.begin(), aring.begin() + 1, aring.end());
      load(3, J + 2);
    }
  }
  ReleaseRows(Src);
  if (useAlpha) ReleaseRows(Alpha);
  ReleaseRows(Dst);
  Dst->SetFull(false);
}

}  // namespace

double CubicInterpolate(double pm1, double p0, double p1, double p2, double Max, double Min, double t) {
  const double v = pm1 * CubicKernel(t + 1) + p0 * CubicKernel(t) + p1 * CubicKernel(t - 1) + p2 * CubicKernel(t - 2);
  if (v < Min) return Min;
  if (v > Max) return Max;
  return v;
}

void ResampleInterpolated(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender,
                          const TIEProgressEvent& OnProgress, int32_t Mode) {
  if (!Src || !Dst || Src->IsEmpty()) return;
  const TIEPixelFormat pf = Src->PixelFormat();
  if (pf != ie8g && pf != ie24RGB) return;
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), pf)) return;
  if (pf == ie8g) Interpolate<uint8_t, 1>(Src, Dst, nullptr, Sender, OnProgress, Mode);
  else Interpolate<uint8_t, 3>(Src, Dst, Alpha, Sender, OnProgress, Mode);
}

void ResampleInterpolated16(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender,
                            const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->IsEmpty()) return;
  const TIEPixelFormat pf = Src->PixelFormat();
  if (pf != ie16g && pf != ie48RGB) return;
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), pf)) return;
  if (pf == ie16g) Interpolate<uint16_t, 1>(Src, Dst, nullptr, Sender, OnProgress, Mode);
  else Interpolate<uint16_t, 3>(Src, Dst, nullptr, Sender, OnProgress, Mode);
}
