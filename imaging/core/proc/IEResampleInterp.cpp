// The area-interpolating resamplers: along a reducing axis every destination pixel is the
// area-weighted average of the source pixels under its footprint (cut at source and
// destination pixel boundaries); along an enlarging axis it is the bilinear or bicubic
// interpolation at its footprint's centre. Enlarging thus interpolates and reducing
// averages, each axis on its own.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEResampleInternal.h"
#include "imaging/core/util/IEThreadPool.h"

using namespace ieresample;

namespace ieresample {

TAxis MakeAxis(int32_t SrcSize, int32_t DstSize, bool Bicubic, int32_t From, int32_t Count) {
  TAxis A;
  if (Count < 0) Count = DstSize - From;
  const double ratio = double(SrcSize) / DstSize;
  const int32_t end = From + Count;
  A.First.reserve(size_t(Count) + 1);
  if (ratio >= 1) {
    A.Sum = ratio;
    // The pieces: cut at every source boundary and every destination boundary, a
    // destination boundary within 0.0001 beyond a source boundary taken first. The walk
    // starts at the axis's start, which costs its source length at most.
    double pos = 0;
    int32_t I = 0, a = 0, cur = From - 1;
    int64_t k = 1;
    auto piece = [&](double Len, int32_t S, int32_t D) {
      if (D < From) return;
      while (cur < D) {
        A.First.push_back(int32_t(A.Idx.size()));
        ++cur;
      }
      if (Len == 0) return;  // adds nothing
      A.Idx.push_back(S);
      A.Wt.push_back(Len);
    };
    while (a < DstSize && a < end) {
      const double D = double(k) * ratio, B = double(I) + 1;
      if (D > B + 0.0001 && I < SrcSize - 1) {
        piece(B - pos, I, a);
        pos = B;
        ++I;
      } else {
        piece(D - pos, std::min(I, SrcSize - 1), a);
        pos = D;
        ++a;
        ++k;
      }
    }
    while (int32_t(A.First.size()) < Count) A.First.push_back(int32_t(A.Idx.size()));
    A.First.push_back(int32_t(A.Idx.size()));
  } else {
    A.Interp = true;
    A.Lo.reserve(size_t(Count));
    A.Hi.reserve(size_t(Count));
    const int32_t last = SrcSize - 1;
    for (int32_t a = From; a < end; ++a) {
      const double u = (a + 0.5) * ratio - 0.5;
      int32_t I = 0;
      double f = 0;
      if (u > 0) {
        I = std::min(TruncI(u), last);
        f = I < last ? u - I : 0.0;
      }
      const int32_t i1 = std::min(I + 1, last);
      A.Lo.push_back(I);
      A.Hi.push_back(i1);
      A.First.push_back(int32_t(A.Idx.size()));
      if (Bicubic) {
        const int32_t idx[4] = {std::max(I - 1, 0), I, i1, std::min(I + 2, last)};
        const double w[4] = {CubicKernel(f + 1), CubicKernel(f), CubicKernel(f - 1), CubicKernel(f - 2)};
        for (int t = 0; t < 4; ++t) {
          A.Idx.push_back(idx[t]);
          A.Wt.push_back(w[t]);
        }
      } else {
        A.Idx.push_back(I);
        A.Wt.push_back(1 - f);
        A.Idx.push_back(i1);
        A.Wt.push_back(f);
      }
    }
    A.First.push_back(int32_t(A.Idx.size()));
  }
  for (int32_t k = 0; k < Count; ++k) A.MaxTaps = std::max(A.MaxTaps, A.Taps(k));
  return A;
}

}  // namespace ieresample

namespace {

// Both passes are separable: the interpolating axis goes first (a bicubic sample is limited
// to 0..Max before the other axis averages it; on an axis enlarged both ways the four
// horizontal cubics are rounded before the vertical one), a reducing one last. Destination
// rows are made in bands over worker threads when both bitmaps stay in memory and nobody
// follows the progress.
template <class TS, int C>
void Interpolate(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender, const TIEProgressEvent& OnProgress,
                 int32_t Mode) {
  const int32_t W = Src->Width(), H = Src->Height(), Dw = Dst->Width(), Dh = Dst->Height();
  if (W <= 0 || H <= 0 || Dw <= 0 || Dh <= 0) return;
  constexpr double Max = sizeof(TS) == 1 ? 255.0 : 65535.0;
  const bool bicubic = Mode == 1;
  const TAxis ax = MakeAxis(W, Dw, bicubic), ay = MakeAxis(H, Dh, bicubic);
  // Alpha rows only count for the 8-bit colour resampler, and only when they fit.
  const bool useAlpha = C == 3 && sizeof(TS) == 1 && !bicubic && ax.Interp && ay.Interp && Alpha &&
                        !Alpha->IsEmpty() && Alpha->Width() == W && Alpha->Height() == H &&
                        Alpha->PixelFormat() == ie8g;
  const bool roundFirst = bicubic && ax.Interp && ay.Interp;
  const bool xFirst = ax.Interp;
  const double inv = 1 / (ax.Sum * ay.Sum);
  const int64_t srcN = int64_t(W) * C, dstN = int64_t(Dw) * C;

  // The horizontal pass of one row of samples (S: W x C samples) into D (Dw x C).
  auto horizontal = [&](auto* S, double* D, bool Limit, bool Round) {
    for (int32_t a = 0; a < Dw; ++a) {
      const int32_t t0 = ax.First[size_t(a)], t1 = ax.First[size_t(a) + 1];
      double acc[C] = {};
      for (int32_t t = t0; t < t1; ++t) {
        const auto* p = S + int64_t(ax.Idx[size_t(t)]) * C;
        const double w = ax.Wt[size_t(t)];
        for (int c = 0; c < C; ++c) acc[c] += w * double(p[c]);
      }
      for (int c = 0; c < C; ++c) {
        double v = acc[c];
        if (Limit) v = LimitTo(v, Max);
        if (Round) v = RoundClamped(v, Max);
        D[int64_t(a) * C + c] = v;
      }
    }
  };
  auto store = [&](const double* V, TS* out) {
    for (int64_t i = 0; i < dstN; ++i) out[i] = TS(RoundClamped(V[i] * inv, Max));
  };

  // Destination rows First .. First + Count - 1.
  auto band = [&](int32_t First, int32_t Count) {
    std::vector<double> line(static_cast<size_t>(dstN));
    std::vector<TS> out(static_cast<size_t>(dstN));
    if (xFirst) {
      // Horizontally made source rows, slot J mod n holding row J (the rows one destination
      // row reads are consecutive and at most n).
      const int32_t n = ay.MaxTaps + 1;
      std::vector<double> ring(size_t(n) * size_t(dstN));
      std::vector<int32_t> tags(size_t(n), -1);
      std::vector<uint8_t> r0, r1;
      auto hrow = [&](int32_t J) {
        const size_t slot = size_t(J % n);
        double* d = ring.data() + slot * size_t(dstN);
        if (tags[slot] != J) {
          const TS* s = reinterpret_cast<const TS*>(Src->ScanLine(J));
          if (s) horizontal(s, d, bicubic, roundFirst);
          else std::fill_n(d, dstN, 0.0);
          tags[slot] = J;
        }
        return static_cast<const double*>(d);
      };
      for (int32_t y = First; y < First + Count; ++y) {
        const int32_t t0 = ay.First[size_t(y)], t1 = ay.First[size_t(y) + 1];
        std::fill(line.begin(), line.end(), 0.0);
        for (int32_t t = t0; t < t1; ++t) {
          const double* h = hrow(ay.Idx[size_t(t)]);
          const double w = ay.Wt[size_t(t)];
          double* l = line.data();
          for (int64_t i = 0; i < dstN; ++i) l[i] += w * h[i];
        }
        if (bicubic && ay.Interp)
          for (double& v : line) v = LimitTo(v, Max);
        store(line.data(), out.data());
        if (useAlpha) {
          // Where the four neighbours' alphas differ, the sample is the colour of the last
          // of them (in the order (I, J), (I + 1, J), (I, J + 1), (I + 1, J + 1)) whose
          // alpha is above the least: a transparent pixel's colour is not blended in.
          const int32_t J0 = ay.Lo[size_t(y)], J1 = ay.Hi[size_t(y)];
          const uint8_t* a0 = Alpha->ScanLine(J0);
          const uint8_t* a1 = Alpha->ScanLine(J1);
          if (a0 && a1) {
            // Copies: a file-backed bitmap's row views may not both stay.
            r0.assign(a0, a0 + W);
            r1.assign(a1, a1 + W);
            for (int32_t x = 0; x < Dw; ++x) {
              const int32_t I0 = ax.Lo[size_t(x)], I1 = ax.Hi[size_t(x)];
              const uint8_t al[4] = {r0[size_t(I0)], r0[size_t(I1)], r1[size_t(I0)], r1[size_t(I1)]};
              const uint8_t mn = std::min({al[0], al[1], al[2], al[3]});
              int sel = -1;
              for (int k = 0; k < 4; ++k)
                if (al[k] > mn) sel = k;
              if (sel < 0) continue;
              const TS* s = reinterpret_cast<const TS*>(Src->ScanLine(sel < 2 ? J0 : J1));
              if (!s) continue;
              const TS* px = s + int64_t(sel % 2 == 0 ? I0 : I1) * C;
              for (int c = 0; c < C; ++c) out[size_t(int64_t(x) * C + c)] = px[c];
            }
          }
        }
        TS* d = reinterpret_cast<TS*>(Dst->ScanLine(y));
        if (d) std::memcpy(d, out.data(), out.size() * sizeof(TS));
        if (OnProgress) OnProgress(Sender, TruncI(double(y + 1) / Dh * 100));
      }
    } else {
      std::vector<double> vert(static_cast<size_t>(srcN));
      for (int32_t y = First; y < First + Count; ++y) {
        const int32_t t0 = ay.First[size_t(y)], t1 = ay.First[size_t(y) + 1];
        std::fill(vert.begin(), vert.end(), 0.0);
        for (int32_t t = t0; t < t1; ++t) {
          const TS* s = reinterpret_cast<const TS*>(Src->ScanLine(ay.Idx[size_t(t)]));
          if (!s) continue;
          const double w = ay.Wt[size_t(t)];
          double* v = vert.data();
          for (int64_t i = 0; i < srcN; ++i) v[i] += w * double(s[i]);
        }
        if (bicubic && ay.Interp)
          for (double& v : vert) v = LimitTo(v, Max);
        horizontal(vert.data(), line.data(), false, false);
        store(line.data(), out.data());
        TS* d = reinterpret_cast<TS*>(Dst->ScanLine(y));
        if (d) std::memcpy(d, out.data(), out.size() * sizeof(TS));
        if (OnProgress) OnProgress(Sender, TruncI(double(y + 1) / Dh * 100));
      }
    }
  };

  int32_t threads = 1;
  // Rows of memory and platform-bitmap storage stay where they are, so threads may read and
  // write them at once; a file-backed or virtual bitmap hands out one row at a time.
  auto inPlace = [](TIEBitmap* b) {
    return (b->Location() == ieMemory || b->Location() == ieTBitmap) && !b->IsVirtual();
  };
  if (!OnProgress && inPlace(Src) && inPlace(Dst) && (!useAlpha || inPlace(Alpha))) {
    // Enough work per thread to pay for starting it.
    const int64_t work = int64_t(Dh) * (xFirst ? dstN : srcN);
    threads = int32_t(std::clamp<int64_t>(work / (1 << 18), 1, std::min(GetCoresCount(), 16)));
    threads = std::min(threads, Dh);
  }
  if (threads <= 1) {
    band(0, Dh);
  } else {
    TIEThreadPool pool;
    for (const auto& [first, count] : ResampleBands(Dh, threads))
      pool.Add(new TIEFunctionThread([&band, first = first, count = count] { band(first, count); }));
    pool.Join();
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
