#include "imaging/core/proc/IEResample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include <immintrin.h>

#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEResampleInternal.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEThreadPool.h"

using namespace ieresample;

// ---- contributor lists ----------------------------------------------------------------

double ResampleScale(int32_t SrcSize, int32_t DstSize) {
  if (SrcSize == 1 || DstSize == 1) return double(DstSize) / double(SrcSize);
  return double(DstSize - 1) / double(SrcSize - 1);
}

TIEContributorList BuildContributors(int32_t SrcSize, int32_t DstSize, double Scale, const TResampleFilterRow& Kernel) {
  if (SrcSize <= 0 || DstSize <= 0) {
    TIEContributorList L;
    L.First.assign(size_t(std::max(DstSize, 0)) + 1, 0);
    L.WeightSum.assign(size_t(std::max(DstSize, 0)), 0);
    return L;
  }
  return BuildContributorsRange(SrcSize, Scale, Kernel, 0, DstSize);
}

TIEContributorList BuildContributorsRange(int32_t SrcSize, double Scale, const TResampleFilterRow& Kernel,
                                          int32_t First, int32_t Count) {
  TIEContributorList L;
  L.First.reserve(size_t(Count) + 1);
  L.WeightSum.reserve(size_t(Count));
  const bool down = Scale < 1;
  const double r = down ? Kernel.Width / Scale : Kernel.Width;
  const double f = down ? 1 / Scale : 1;
  const int64_t n = SrcSize;
  for (int32_t i = First; i < First + Count; ++i) {
    L.First.push_back(int32_t(L.Pairs.size()));
    const double c = double(i) / Scale;
    const int64_t lo = int64_t(std::floor(c - r)), hi = int64_t(std::ceil(c + r));
    int32_t sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double w = down ? Kernel.Filter((c - double(j)) / f) * 256 / f : Kernel.Filter(c - double(j)) * 256;
      const int32_t weight = int32_t(std::nearbyint(w));
      if (weight == 0) continue;
      int64_t p = j < 0 ? -j : j >= n ? 2 * n - j - 1 : j;
      p = std::clamp<int64_t>(p, 0, n - 1);
      L.Pairs.push_back({int32_t(p), weight});
      sum += weight;
    }
    if (int32_t(L.Pairs.size()) == L.First.back()) {
      // Every weight rounded to 0 (a reduction finer than 1/256 of the kernel): the
      // nearest source pixel stands alone rather than the sample turning black.
      L.Pairs.push_back({int32_t(std::clamp<int64_t>(int64_t(std::floor(c + 0.5)), 0, n - 1)), 1});
      sum = 1;
    }
    L.WeightSum.push_back(sum);
  }
  L.First.push_back(int32_t(L.Pairs.size()));
  return L;
}

std::vector<std::pair<int32_t, int32_t>> ResampleBands(int32_t Height, int32_t Threads) {
  std::vector<std::pair<int32_t, int32_t>> bands;
  if (Threads < 1) Threads = 1;
  const int32_t per = Height / Threads;
  for (int32_t t = 0; t < Threads; ++t) {
    const int32_t start = t * per;
    bands.emplace_back(start, t == Threads - 1 ? Height - (Threads - 1) * per : per);
  }
  return bands;
}

// ---- shared helpers -------------------------------------------------------------------

namespace ieresample {

bool EnsureFormat(TIEBitmap* B, int32_t W, int32_t H, TIEPixelFormat Format) {
  if (!B) return false;
  if (B->Width() == W && B->Height() == H && B->PixelFormat() == Format && !B->IsEmpty()) return true;
  return B->Allocate(W, H, Format) && B->Width() == W && B->Height() == H;
}

void ReleaseRows(TIEBitmap* B) {
  // A file-backed bitmap writes its last row view back when another row is asked for. That
  // row is taken for reading: a view taken with write access alone holds no pixels, and
  // would write its empty bytes over the row when it is released in turn.
  if (B && B->Location() == ieFile && !B->IsEmpty()) {
    const TIEDataAccess access = B->Access;
    B->Access = iedRead;
    B->GetScanLine(0);
    B->Access = access;
  }
}

}  // namespace ieresample

namespace {

// Normalisation: Clamp(T div S); S = 0 as the pass prescribes.
template <class TS>
inline TS ClampSample(int64_t v) {
  constexpr int64_t mx = sizeof(TS) == 1 ? 255 : 65535;
  return TS(v < 0 ? 0 : v > mx ? mx : v);
}
template <class TS>
inline TS NormalizeShift(int64_t T, int32_t S) {
  if (S != 0) return ClampSample<TS>(T / S);
  return ClampSample<TS>(int64_t(uint32_t(T) >> 8));
}

// One row of C-channel samples through the column lists.
template <class TS, int C, bool ThreadRule>
void HorizontalRow(const TS* s, TS* d, const TIEContributorList& L, int32_t Wd) {
  for (int32_t x = 0; x < Wd; ++x) {
    const TIEContributorList::TPair* p = L.Of(x);
    const int32_t n = L.Count(x);
    int64_t acc[C] = {};
    for (int32_t k = 0; k < n; ++k) {
      const TS* px = s + int64_t(p[k].Pixel) * C;
      for (int c = 0; c < C; ++c) acc[c] += int64_t(p[k].Weight) * px[c];
    }
    const int32_t S = L.WeightSum[size_t(x)];
    for (int c = 0; c < C; ++c) {
      if (ThreadRule && S == 0) d[int64_t(x) * C + c] = ClampSample<TS>(acc[c] / 256);
      else d[int64_t(x) * C + c] = NormalizeShift<TS>(acc[c], S);
    }
  }
}

// The 8-bit three-channel row of the threaded pass, in 32-bit sums.
void HorizontalRow24(const uint8_t* s, uint8_t* d, const TIEContributorList& L, int32_t Wd) {
  for (int32_t x = 0; x < Wd; ++x) {
    const TIEContributorList::TPair* p = L.Of(x);
    const int32_t n = L.Count(x);
    int32_t b = 0, g = 0, r = 0;
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* px = s + p[k].Pixel * 3;
      const int32_t w = p[k].Weight;
      b += w * px[0];
      g += w * px[1];
      r += w * px[2];
    }
    const int32_t S = L.WeightSum[size_t(x)];
    const int32_t div = S != 0 ? S : 256;
    d[0] = ClampSample<uint8_t>(b / div);
    d[1] = ClampSample<uint8_t>(g / div);
    d[2] = ClampSample<uint8_t>(r / div);
    d += 3;
  }
}

// Division of a sum T of 8-bit samples by a weight sum S in 1 .. kFloatDivMax, truncated and
// limited to 0..255, as (T + 1/2) x (1/S) in single precision: T + 1/2 lies at least 1/(2S)
// from every multiple of S, far more than the error of the product for |T| < 2^23, so the
// truncation lands where the integer division does (a negative T gives 0 either way).
constexpr int32_t kFloatDivMax = 4096;
inline bool FloatDivides(int32_t S) { return S >= 1 && S <= kFloatDivMax; }

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// The column lists of a run in a dense form for the vector pass: each destination column
// reads Taps consecutive source pixels from Start (the pairs of one source pixel, which the
// mirrored edges give, merged; the pixels beyond the list weighted 0). The weights of taps
// 4q .. 4q + 3 are stored as 16 numbers: w0 w1 repeated four times, then w2 w3 four times,
// the layout the pixel pairs meet in the multiply-add. Usable only where Ok.
struct TPackedColumns {
  bool Ok = false;
  int32_t Taps = 0;  // a multiple of 4
  std::vector<int32_t> Start;
  std::vector<int16_t> Weights;
  std::vector<float> Inv;  // 1/S, or 0 where the integer division is kept
  int32_t TailFrom = 0;    // the first column whose reads pass the end of the source row
  int32_t TailBase = 0;    // the least source pixel of the columns from TailFrom on
};

TPackedColumns PackColumns(const TIEContributorList& L, int32_t Wd, int32_t Ws) {
  TPackedColumns P;
  int32_t span = 1;
  for (int32_t x = 0; x < Wd; ++x) {
    const TIEContributorList::TPair* p = L.Of(x);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t k = 0; k < L.Count(x); ++k) {
      lo = std::min(lo, p[k].Pixel);
      hi = std::max(hi, p[k].Pixel);
    }
    if (L.Count(x) > 0) span = std::max(span, hi - lo + 1);
  }
  // Wide spans (reductions beyond about 1:20 of the long kernels) stay with the plain pass.
  if (span > 128) return P;
  P.Taps = (span + 3) & ~3;
  P.Start.resize(size_t(Wd));
  P.Inv.resize(size_t(Wd));
  P.Weights.assign(size_t(Wd) * size_t(P.Taps) * 4, 0);
  std::vector<int32_t> dense(size_t(P.Taps));
  P.TailFrom = Wd;
  for (int32_t x = 0; x < Wd; ++x) {
    const TIEContributorList::TPair* p = L.Of(x);
    const int32_t n = L.Count(x);
    int32_t lo = INT32_MAX;
    for (int32_t k = 0; k < n; ++k) lo = std::min(lo, p[k].Pixel);
    if (n == 0) lo = 0;
    std::fill(dense.begin(), dense.end(), 0);
    for (int32_t k = 0; k < n; ++k) dense[size_t(p[k].Pixel - lo)] += p[k].Weight;
    int16_t* w = P.Weights.data() + size_t(x) * size_t(P.Taps) * 4;
    for (int32_t q = 0; q < P.Taps; q += 4) {
      for (int32_t t = 0; t < 4; ++t) {
        const int32_t v = dense[size_t(q + t)];
        if (v < INT16_MIN || v > INT16_MAX) return TPackedColumns{};
        for (int32_t r = 0; r < 4; ++r) w[(t >> 1) * 8 + r * 2 + (t & 1)] = int16_t(v);
      }
      w += 16;
    }
    P.Start[size_t(x)] = lo;
    int64_t reach = 0;  // the sum of the weights' magnitudes
    for (int32_t v : dense) reach += v < 0 ? -int64_t(v) : v;
    const int32_t S = L.WeightSum[size_t(x)];
    P.Inv[size_t(x)] = FloatDivides(S) && reach * 255 < (int64_t(1) << 23) ? 1.0f / float(S) : 0.0f;
    // A pass reads 16 bytes from each group of four taps.
    if (P.TailFrom == Wd && (int64_t(lo) + P.Taps) * 3 + 4 > int64_t(Ws) * 3) P.TailFrom = x;
  }
  // The columns from TailFrom on read a copy of the row's end, from its least Start on.
  P.TailBase = Ws;
  for (int32_t x = P.TailFrom; x < Wd; ++x) P.TailBase = std::min(P.TailBase, P.Start[size_t(x)]);
  P.Ok = true;
  return P;
}

// Columns X0 .. X1 - 1 of a row through the packed lists; Base is the source pixel that S
// points at. The sums are exact, so they equal the plain pass's; the normalisation is the
// same division.
__attribute__((target("avx2"))) void PackedRow24Avx2(const uint8_t* S, int32_t Base, uint8_t* D,
                                                     const TPackedColumns& P, const TIEContributorList& L, int32_t X0,
                                                     int32_t X1, int32_t Wd) {
  // Low lane: taps 0, 1 of a group as (b0 b1 g0 g1 r0 r1 0 0) in 16 bits; high lane: taps 2, 3.
  const __m256i shuffle = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                           6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  const int32_t groups = P.Taps / 4;
  for (int32_t x = X0; x < X1; ++x) {
    const uint8_t* p = S + int64_t(P.Start[size_t(x)] - Base) * 3;
    const __m256i* w = reinterpret_cast<const __m256i*>(P.Weights.data() + size_t(x) * size_t(P.Taps) * 4);
    __m256i acc = _mm256_setzero_si256();
    for (int32_t q = 0; q < groups; ++q, p += 12) {
      const __m256i px =
          _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), shuffle);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(w + q)));
    }
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    uint8_t* d = D + int64_t(x) * 3;
    const float inv = P.Inv[size_t(x)];
    if (inv > 0) {
      __m128 f = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), _mm_set1_ps(inv));
      f = _mm_min_ps(_mm_max_ps(f, zero), top);
      __m128i q = _mm_cvttps_epi32(f);
      q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
      const uint32_t v = uint32_t(_mm_cvtsi128_si32(q));
      // The fourth byte is the next column's, written over next.
      if (x + 1 < Wd) std::memcpy(d, &v, 4);
      else std::memcpy(d, &v, 3);
    } else {
      const int32_t s = L.WeightSum[size_t(x)];
      const int32_t div = s != 0 ? s : 256;
      d[0] = ClampSample<uint8_t>(_mm_cvtsi128_si32(sum) / div);
      d[1] = ClampSample<uint8_t>(_mm_extract_epi32(sum, 1) / div);
      d[2] = ClampSample<uint8_t>(_mm_extract_epi32(sum, 2) / div);
    }
  }
}

// One row of the horizontal pass: the packed vector pass where it can run, else the plain
// one. Tail: room for the last columns' reads beyond the row.
void HorizontalRowFast24(const uint8_t* s, uint8_t* d, const TIEContributorList& L, const TPackedColumns& P,
                         int32_t Ws, int32_t Wd, std::vector<uint8_t>& Tail) {
  if (!P.Ok || !kHaveAvx2) {
    HorizontalRow24(s, d, L, Wd);
    return;
  }
  PackedRow24Avx2(s, 0, d, P, L, 0, P.TailFrom, Wd);
  if (P.TailFrom < Wd) {
    const int32_t base = P.TailBase;
    const size_t have = size_t(Ws - base) * 3;
    Tail.assign(size_t(P.Taps) * 3 + have + 16, 0);
    std::memcpy(Tail.data(), s + int64_t(base) * 3, have);
    PackedRow24Avx2(Tail.data(), base, d, P, L, P.TailFrom, Wd, Wd);
  }
}

// The vertical pass: destination row y from the work rows listed for it. Samples per row
// N = Wd x channels; Out receives N samples.
template <class TS>
void VerticalRow(const TIEWorkBitmap& Work, const TIEContributorList& L, int32_t y, int32_t Hs, int64_t N,
                 std::vector<int64_t>& acc, TS* Out) {
  std::fill(acc.begin(), acc.end(), 0);
  const TIEContributorList::TPair* p = L.Of(y);
  const int32_t n = L.Count(y);
  for (int32_t k = 0; k < n; ++k) {
    const TS* row = reinterpret_cast<const TS*>(Work.GetScanline(std::clamp(p[k].Pixel, 0, Hs - 1)));
    const int64_t w = p[k].Weight;
    for (int64_t i = 0; i < N; ++i) acc[size_t(i)] += w * row[i];
  }
  const int32_t S = L.WeightSum[size_t(y)];
  for (int64_t i = 0; i < N; ++i) Out[i] = NormalizeShift<TS>(acc[size_t(i)], S);
}

// 8-bit vertical rows in 32-bit sums (the common case, kept vectorisable).
__attribute__((always_inline)) inline void VerticalRow8Body(const TIEWorkBitmap& Work, const TIEContributorList& L,
                                                            int32_t y, int32_t Hs, int64_t N, int32_t* a,
                                                            uint8_t* Out) {
  std::fill_n(a, N, 0);
  const TIEContributorList::TPair* p = L.Of(y);
  const int32_t n = L.Count(y);
  int64_t reach = 0;  // the sum of the weights' magnitudes
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* row = Work.GetScanline(std::clamp(p[k].Pixel, 0, Hs - 1));
    const int32_t w = p[k].Weight;
    reach += w < 0 ? -int64_t(w) : w;
    for (int64_t i = 0; i < N; ++i) a[i] += w * row[i];
  }
  const int32_t S = L.WeightSum[size_t(y)];
  if (FloatDivides(S) && reach * 255 < (int64_t(1) << 23)) {
    const float inv = 1.0f / float(S);
    for (int64_t i = 0; i < N; ++i) {
      const float f = std::min(std::max((float(a[i]) + 0.5f) * inv, 0.0f), 255.0f);
      Out[i] = uint8_t(int32_t(f));
    }
  } else if (S != 0) {
    for (int64_t i = 0; i < N; ++i) Out[i] = ClampSample<uint8_t>(a[i] / S);
  } else {
    for (int64_t i = 0; i < N; ++i) Out[i] = ClampSample<uint8_t>(int64_t(uint32_t(a[i]) >> 8));
  }
}

void VerticalRow8Plain(const TIEWorkBitmap& Work, const TIEContributorList& L, int32_t y, int32_t Hs, int64_t N,
                       int32_t* a, uint8_t* Out) {
  VerticalRow8Body(Work, L, y, Hs, N, a, Out);
}

__attribute__((target("avx2"))) void VerticalRow8Avx2(const TIEWorkBitmap& Work, const TIEContributorList& L,
                                                      int32_t y, int32_t Hs, int64_t N, int32_t* a, uint8_t* Out) {
  VerticalRow8Body(Work, L, y, Hs, N, a, Out);
}

void VerticalRow8(const TIEWorkBitmap& Work, const TIEContributorList& L, int32_t y, int32_t Hs, int64_t N,
                  std::vector<int32_t>& acc, uint8_t* Out) {
  if (kHaveAvx2) VerticalRow8Avx2(Work, L, y, Hs, N, acc.data(), Out);
  else VerticalRow8Plain(Work, L, y, Hs, N, acc.data(), Out);
}

// Contributor lists are built for one run of destination indexes at a time: a list costs
// about a hundred bytes per index, so a whole axis of a very wide result would cost far
// more than the result itself.
constexpr int32_t kContributorRun = 1 << 16;

// The contributors of destination indexes First .. First + Count - 1 of an axis of
// DstSize, as the whole axis has them.
TIEContributorList RunContributors(int32_t SrcSize, int32_t DstSize, const TResampleFilterRow& K, int32_t First,
                                   int32_t Count) {
  if (SrcSize <= 0) {
    TIEContributorList L;
    L.First.assign(size_t(Count) + 1, 0);
    L.WeightSum.assign(size_t(Count), 0);
    return L;
  }
  return BuildContributorsRange(SrcSize, ResampleScale(SrcSize, DstSize), K, First, Count);
}

struct TResampleHorizSharedFields {
  int32_t ThreadsCount = 1;
  int32_t DstWidth = 0;
  int32_t DstOffset = 0;  // the run's first destination column
  const TIEContributorList* Columns = nullptr;
  const TPackedColumns* Packed = nullptr;
  int32_t SrcWidth = 0;
  TIEBitmap* Src = nullptr;
  TIEWorkBitmap* Work = nullptr;
  double ProgressStep = 0;
  TIEProgressEvent OnProgress;
  TObject* Sender = nullptr;
};

class TResampleHorizThread : public TIEThread {
 public:
  TResampleHorizThread(int32_t StartY, int32_t RowCount, const TResampleHorizSharedFields& Shared, int32_t ThreadIndex)
      : fStartY(StartY), fRowCount(RowCount), fShared(Shared), fThreadIndex(ThreadIndex) {}

 protected:
  void Execute() override {
    int32_t last = -1;
    std::vector<uint8_t> tail;
    for (int32_t row = 0; row < fRowCount; ++row) {
      const int32_t y = fStartY + row;
      const uint8_t* s = fShared.Src->ScanLine(y);
      uint8_t* d = fShared.Work->GetScanline(y);
      if (s && d)
        HorizontalRowFast24(s, d + int64_t(fShared.DstOffset) * 3, *fShared.Columns, *fShared.Packed,
                            fShared.SrcWidth, fShared.DstWidth, tail);
      if (fThreadIndex == 0 && fShared.OnProgress) {
        int32_t per = TruncI((double(row) * fShared.ThreadsCount + 1) * fShared.ProgressStep);
        if (per != last) {
          last = per;
          fShared.OnProgress(fShared.Sender, per);
        }
      }
    }
  }

 private:
  int32_t fStartY, fRowCount;
  TResampleHorizSharedFields fShared;
  int32_t fThreadIndex;
};

// The kernel convolution of an ie24RGB source into an ie24RGB destination.
void ConvolveRGB(TIEBitmap* Src, TIEBitmap* Dst, const TResampleFilterRow& K, TObject* Sender,
                 const TIEProgressEvent& OnProgress, int32_t Threads) {
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  const double P = 100.0 / (double(Wd) + double(Hs) + 0.5);
  TIEWorkBitmap work(Wd, Hs, 24);
  for (int32_t first = 0; first < Wd; first += kContributorRun) {
    const int32_t count = std::min(kContributorRun, Wd - first);
    TIEContributorList cols = RunContributors(Ws, Wd, K, first, count);
    const TPackedColumns packed = PackColumns(cols, count, Ws);
    int32_t n = Threads > 0 ? Threads : GetCoresCount();
    // Rows of a file-backed or virtual source come through one shared view: one thread.
    if (Src->Location() == ieFile || Src->IsVirtual()) n = 1;
    TResampleHorizSharedFields shared;
    shared.ThreadsCount = n;
    shared.DstWidth = count;
    shared.DstOffset = first;
    shared.Columns = &cols;
    shared.Packed = &packed;
    shared.SrcWidth = Ws;
    shared.Src = Src;
    shared.Work = &work;
    shared.ProgressStep = P;
    // Progress follows the first run only, so that it never goes back.
    if (first == 0) shared.OnProgress = OnProgress;
    shared.Sender = Sender;
    if (n == 1) {
      // Run in the calling thread: no second thread for one band.
      struct TRunner : TResampleHorizThread {
        using TResampleHorizThread::Execute;
        using TResampleHorizThread::TResampleHorizThread;
      };
      TRunner(0, Hs, shared, 0).Execute();
      ReleaseRows(Src);
    } else {
      TIEThreadPool pool;
      const auto bands = ResampleBands(Hs, n);
      for (size_t t = 0; t < bands.size(); ++t)
        pool.Add(new TResampleHorizThread(bands[t].first, bands[t].second, shared, int32_t(t)));
      pool.Join();
    }
  }
  TIEContributorList rows;
  const int64_t N = int64_t(Wd) * 3;
  std::vector<int32_t> acc(static_cast<size_t>(N));
  int32_t last = -1;
  for (int32_t y = 0; y < Hd; ++y) {
    if (y % kContributorRun == 0) rows = RunContributors(Hs, Hd, K, y, std::min(kContributorRun, Hd - y));
    uint8_t* out = Dst->ScanLine(y);
    if (out) VerticalRow8(work, rows, y % kContributorRun, Hs, N, acc, out);
    if (OnProgress) {
      int32_t per = TruncI((double(Hs) + y + 1) * P);
      if (per != last) {
        last = per;
        OnProgress(Sender, per);
      }
    }
  }
  ReleaseRows(Dst);
}

// The single-threaded convolution of one-channel images: 8-bit (Mono: a 1-bit source read
// as 0/255, written as 24-bit gray) or 16-bit.
template <class TS>
void ConvolveGray(TIEBitmap* Src, TIEBitmap* Dst, const TResampleFilterRow& K, bool Mono) {
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  TIEWorkBitmap work(Wd, Hs, int32_t(sizeof(TS) * 8));
  std::vector<uint8_t> bits(Mono ? size_t(Ws) : 0);
  for (int32_t first = 0; first < Wd; first += kContributorRun) {
    const int32_t count = std::min(kContributorRun, Wd - first);
    TIEContributorList cols = RunContributors(Ws, Wd, K, first, count);
    for (int32_t y = 0; y < Hs; ++y) {
      const uint8_t* row = Src->ScanLine(y);
      TS* d = reinterpret_cast<TS*>(work.GetScanline(y));
      if (!row || !d) continue;
      const TS* s = reinterpret_cast<const TS*>(row);
      if (Mono) {
        for (int32_t x = 0; x < Ws; ++x) bits[size_t(x)] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        s = reinterpret_cast<const TS*>(bits.data());
      }
      HorizontalRow<TS, 1, false>(s, d + first, cols, count);
    }
  }
  ReleaseRows(Src);
  TIEContributorList rows;
  std::vector<int64_t> acc(static_cast<size_t>(Wd));
  std::vector<TS> line(static_cast<size_t>(Wd));
  for (int32_t y = 0; y < Hd; ++y) {
    if (y % kContributorRun == 0) rows = RunContributors(Hs, Hd, K, y, std::min(kContributorRun, Hd - y));
    VerticalRow<TS>(work, rows, y % kContributorRun, Hs, Wd, acc, line.data());
    uint8_t* out = Dst->ScanLine(y);
    if (!out) continue;
    if (Mono) {
      for (int32_t x = 0; x < Wd; ++x) std::memset(out + int64_t(x) * 3, line[size_t(x)], 3);
    } else {
      std::memcpy(out, line.data(), size_t(Wd) * sizeof(TS));
    }
  }
  ReleaseRows(Dst);
}

bool IsAreaFilter(TResampleFilter F) { return F == rfBilinear || F == rfBicubic; }

// The filter that stands in for rfBilinear/rfBicubic where the area resamplers do not
// apply: the global default, or the triangle kernel when the default is itself one of
// them (or has no routine of its own).
TResampleFilter AreaFallback() {
  TResampleFilter f = GetIEGlobalSettings().DefaultResampleFilter;
  if (IsAreaFilter(f) || (!FindResampleFilter(f) && f != rfFastLinear && f != rfProjectBW && f != rfProjectWB))
    return rfTriangle;
  return f;
}

}  // namespace

// ---- entry points ---------------------------------------------------------------------

void FillFromFirstPixel(TIEBitmap* Src, TIEBitmap* Dst) {
  if (!Src || !Dst || Src->IsEmpty() || Dst->IsEmpty()) return;
  const TRGB c = Src->GetPixels(0, 0);
  Dst->Fill(double(uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16)));
}

void ResampleFiltered(TIEBitmap* Src, TIEBitmap* Dst, TIEBitmap* Alpha, TObject* Sender,
                      const TIEProgressEvent& OnProgress, TResampleFilter Filter, int32_t Threads) {
  if (!Src || !Dst || Src->Width() <= 0 || Src->Height() <= 0 || Dst->Width() <= 0 || Dst->Height() <= 0) return;
  const int32_t Wd = Dst->Width(), Hd = Dst->Height();
  const TIEPixelFormat sf = Src->PixelFormat(), df = Dst->PixelFormat();
  if (Src->Width() == 1 && Src->Height() == 1) {
    FillFromFirstPixel(Src, Dst);
    return;
  }
  if (IsAreaFilter(Filter)) {
    const int32_t mode = Filter == rfBilinear ? 0 : 1;
    if ((sf == ie24RGB || sf == ie8g) && df == sf) {
      ResampleInterpolated(Src, Dst, Alpha, Sender, OnProgress, mode);
      return;
    }
    if ((sf == ie48RGB || sf == ie16g) && df == sf) {
      ResampleInterpolated16(Src, Dst, mode, Sender, OnProgress);
      return;
    }
    Filter = AreaFallback();
  }
  if (sf == ie8g && df == ie8g) {
    ResampleGray8(Src, Dst, Filter);
    return;
  }
  if (sf == ie16g && df == ie16g) {
    ResampleGray16(Src, Dst, Filter);
    return;
  }
  const TResampleFilterRow* K = FindResampleFilter(Filter);
  const bool fast = Filter == rfFastLinear || Filter == rfProjectBW || Filter == rfProjectWB;
  if (!K && !fast && sf == df) {
    // rfNone and the WIC filters have no kernel: nearest neighbour in the source's format.
    ResampleNearest(Src, Dst, Sender, OnProgress);
    return;
  }
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* work = Src;
  if (sf != ie24RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->MinFileSize = Src->MinFileSize;
    if (!copy->Allocate(Src->Width(), Src->Height(), ie24RGB)) return;
    copy->CopyAndConvertFormat(Src);
    copy->RemoveAlphaChannel(false, 0);
    work = copy.get();
  }
  if (Filter == rfProjectBW || Filter == rfProjectWB) {
    ProjectRGBToMonochrome(work, Dst, Filter == rfProjectBW ? 0 : 1, Sender, OnProgress);
    return;
  }
  // Every other routine writes 3-byte pixels.
  if (!EnsureFormat(Dst, Wd, Hd, ie24RGB)) return;
  if (Filter == rfFastLinear) {
    FastLinearResample24(work, Dst, Sender, OnProgress);
    return;
  }
  if (!K) {
    ResampleNearest(work, Dst, Sender, OnProgress);
    return;
  }
  ConvolveRGB(work, Dst, *K, Sender, OnProgress, Threads);
}

void ResampleGray8(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter) {
  if (!Src || !Dst || Src->Width() <= 0 || Src->Height() <= 0 || Dst->Width() <= 0 || Dst->Height() <= 0) return;
  if (Src->PixelFormat() != ie8g) return;
  if (IsAreaFilter(Filter)) {
    if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie8g)) return;
    ResampleFiltered(Src, Dst, Src->AlphaChannelOpt(), nullptr, nullptr, Filter);
    return;
  }
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie8g)) return;
  if (Filter == rfFastLinear || Filter == rfProjectBW || Filter == rfProjectWB) {
    FastLinearResample8(Src, Dst, nullptr, nullptr);
    return;
  }
  const TResampleFilterRow* K = FindResampleFilter(Filter);
  if (!K) {
    ResampleNearest(Src, Dst, nullptr, nullptr);
    return;
  }
  if (Src->Width() == 1 && Src->Height() == 1) {
    FillFromFirstPixel(Src, Dst);
    return;
  }
  ConvolveGray<uint8_t>(Src, Dst, *K, false);
}

void ResampleGray16(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter) {
  if (!Src || !Dst || Src->Width() <= 0 || Src->Height() <= 0 || Dst->Width() <= 0 || Dst->Height() <= 0) return;
  if (Src->PixelFormat() != ie16g) return;
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie16g)) return;
  if (IsAreaFilter(Filter)) {
    ResampleFiltered(Src, Dst, Src->AlphaChannelOpt(), nullptr, nullptr, Filter);
    return;
  }
  if (Filter == rfFastLinear || Filter == rfProjectBW || Filter == rfProjectWB) {
    FastLinearResample16(Src, Dst, nullptr, nullptr);
    return;
  }
  const TResampleFilterRow* K = FindResampleFilter(Filter);
  if (!K) {
    ResampleNearest(Src, Dst, nullptr, nullptr);
    return;
  }
  if (Src->Width() == 1 && Src->Height() == 1) {
    FillFromFirstPixel(Src, Dst);
    return;
  }
  ConvolveGray<uint16_t>(Src, Dst, *K, false);
}

void ResampleMonochrome(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter) {
  if (!Src || !Dst || Src->PixelFormat() != ie1g || Src->Width() <= 0 || Src->Height() <= 0 || Dst->Width() <= 0 ||
      Dst->Height() <= 0)
    return;
  const int32_t Wd = Dst->Width(), Hd = Dst->Height();
  if (Filter == rfProjectBW || Filter == rfProjectWB) {
    ProjectMonochrome(Src, Dst, Filter == rfProjectBW ? 0 : 1, nullptr, nullptr);
    return;
  }
  if (Filter == rfFastLinear || IsAreaFilter(Filter)) {
    if (!EnsureFormat(Dst, Wd, Hd, ie24RGB)) return;
    FastLinearMonochromeToGray(Src, Dst, nullptr, nullptr);
    return;
  }
  if (!EnsureFormat(Dst, Wd, Hd, ie24RGB)) return;
  if (Src->Width() == 1 && Src->Height() == 1) {
    FillFromFirstPixel(Src, Dst);
    return;
  }
  const TResampleFilterRow* K = FindResampleFilter(Filter);
  if (!K) {
    // rfNone and the WIC filters: nearest source pixel, as gray.
    const int32_t Ws = Src->Width(), Hs = Src->Height();
    std::vector<int32_t> X(static_cast<size_t>(Wd));
    for (int32_t i = 0; i < Wd; ++i) X[size_t(i)] = std::clamp(TruncI(double(Ws) / Wd * i), 0, Ws - 1);
    std::vector<uint8_t> srow(size_t(Src->Rowlen()));
    for (int32_t y = 0; y < Hd; ++y) {
      const uint8_t* s = Src->ScanLine(std::clamp(TruncI(double(Hs) / Hd * y), 0, Hs - 1));
      if (!s) continue;
      std::memcpy(srow.data(), s, srow.size());
      uint8_t* d = Dst->ScanLine(y);
      if (!d) continue;
      for (int32_t x = 0; x < Wd; ++x) {
        const int32_t sx = X[size_t(x)];
        std::memset(d + int64_t(x) * 3, (srow[size_t(sx >> 3)] & (0x80 >> (sx & 7))) ? 255 : 0, 3);
      }
    }
    ReleaseRows(Dst);
    return;
  }
  ConvolveGray<uint8_t>(Src, Dst, *K, true);
}

void ResampleNearest(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Dst->Width() <= 0 || Dst->Height() <= 0 || Src->Width() <= 0 || Src->Height() <= 0) return;
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  const TIEPixelFormat pf = Src->PixelFormat();
  if (pf == ienull || !EnsureFormat(Dst, Wd, Hd, pf)) return;
  if (pf == ie8p) Src->CopyPaletteTo(Dst);
  const TIEDataAccess sa = Src->Access, da = Dst->Access;
  Src->Access = iedRead;
  Dst->Access = iedWrite;
  struct TRestore {
    TIEBitmap *s, *d;
    TIEDataAccess sa, da;
    ~TRestore() {
      s->Access = sa;
      d->Access = da;
    }
  } restore{Src, Dst, sa, da};
  const double rx = double(Ws) / double(Wd), ry = double(Hs) / double(Hd);
  const int32_t bpp = Src->BitCount() / 8;
  // Source column of each destination column (as a byte offset for whole-byte pixels).
  std::vector<int32_t> X(static_cast<size_t>(Wd));
  std::vector<size_t> XB(static_cast<size_t>(Wd));
  for (int32_t i = 0; i < Wd; ++i) {
    X[size_t(i)] = std::clamp(TruncI(rx * i), 0, Ws - 1);
    XB[size_t(i)] = size_t(X[size_t(i)]) * size_t(bpp);
  }
  // Rows of memory and platform-bitmap storage stay where they are, so they are read and
  // written in place; a file-backed or virtual bitmap's row is only valid until the next
  // one is asked for, so it goes through a copy.
  const bool srcInPlace = Src->Location() != ieFile && !Src->IsVirtual();
  const bool dstInPlace = Dst->Location() != ieFile && !Dst->IsVirtual();
  const size_t srcLen = size_t(Src->Rowlen()), dstLen = size_t(Dst->Rowlen());
  std::vector<uint8_t> srow(srcInPlace ? 0 : srcLen), drow(dstInPlace ? 0 : dstLen);
  // 3-byte pixels move as 4-byte words (the extra byte is the next pixel's, written over
  // right after) while the word stays inside the source row.
  int32_t words = Wd - 1;
  while (words > 0 && XB[size_t(words) - 1] + 4 > srcLen) --words;
  // Next: the source row the following destination row reads (null when none or the
  // same); its cache lines are fetched while this row is gathered.
  auto gatherRow = [&](const uint8_t* sr, uint8_t* d, const uint8_t* next) {
    const size_t* xb = XB.data();
    switch (bpp) {
      case 0:  // ie1g
        std::memset(d, 0, dstLen);
        for (int32_t x = 0; x < Wd; ++x) {
          const int32_t sx = X[size_t(x)];
          if (sr[size_t(sx >> 3)] & (0x80 >> (sx & 7))) d[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
        break;
      case 1:
        for (int32_t x = 0; x < Wd; ++x) d[x] = sr[xb[x]];
        break;
      case 3: {
        int32_t x = 0;
        if (next) {
          for (; x + 4 <= words; x += 4) {
            __builtin_prefetch(next + xb[x]);
            for (int32_t k = 0; k < 4; ++k) {
              uint32_t v;
              std::memcpy(&v, sr + xb[x + k], 4);
              std::memcpy(d + size_t(x + k) * 3, &v, 4);
            }
          }
        }
        for (; x < words; ++x) {
          uint32_t v;
          std::memcpy(&v, sr + xb[x], 4);
          std::memcpy(d + size_t(x) * 3, &v, 4);
        }
        for (; x < Wd; ++x) std::memcpy(d + size_t(x) * 3, sr + xb[x], 3);
        break;
      }
      case 2:
        for (int32_t x = 0; x < Wd; ++x) std::memcpy(d + size_t(x) * 2, sr + xb[x], 2);
        break;
      case 4:
        for (int32_t x = 0; x < Wd; ++x) std::memcpy(d + size_t(x) * 4, sr + xb[x], 4);
        break;
      default:
        for (int32_t x = 0; x < Wd; ++x) std::memcpy(d + size_t(x) * size_t(bpp), sr + xb[x], size_t(bpp));
        break;
    }
  };
  int32_t last = -1, lastRow = -1;
  uint8_t* prev = nullptr;  // the destination row made from lastRow
  for (int32_t y = 0; y < Hd; ++y) {
    const int32_t sy = std::clamp(TruncI(ry * y), 0, Hs - 1);
    uint8_t* d = dstInPlace ? Dst->ScanLine(y) : drow.data();
    if (!d) continue;
    if (sy != lastRow || !prev) {
      const uint8_t* s = Src->ScanLine(sy);
      if (!s) continue;
      if (!srcInPlace) {
        std::memcpy(srow.data(), s, srcLen);
        s = srow.data();
      }
      const uint8_t* next = nullptr;
      if (srcInPlace && y + 1 < Hd) {
        const int32_t ny = std::clamp(TruncI(ry * (y + 1)), 0, Hs - 1);
        if (ny != sy) next = Src->ScanLine(ny);
      }
      gatherRow(s, d, next);
      lastRow = sy;
      prev = d;
    } else if (d != prev) {
      // The same source row again: the row just made.
      std::memcpy(d, prev, dstLen);
      prev = d;
    }
    if (!dstInPlace) {
      if (uint8_t* t = Dst->ScanLine(y)) std::memcpy(t, drow.data(), dstLen);
    }
    if (OnProgress) {
      int32_t per = TruncI(double(y) * 100 / (double(Hd) + 0.5));
      if (per != last) {
        last = per;
        OnProgress(Sender, per);
      }
    }
  }
  ReleaseRows(Src);
  ReleaseRows(Dst);
  Dst->SetFull(false);
}

// ---- dispatch -------------------------------------------------------------------------

void ComputeResampleSize(int32_t& W, int32_t& H, int32_t SrcW, int32_t SrcH, bool KeepAspect) {
  if (W < 0 && H < 0) return;
  if (SrcW <= 0 || SrcH <= 0) return;
  const bool keep = KeepAspect && W > 0 && H > 0;
  auto limit = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 1, INT32_MAX)); };
  auto side = [&](int64_t v, int64_t src, int64_t other, int64_t otherSrc) -> int32_t {
    if (v == -1) return limit(src * other / otherSrc);
    if (v == 0) return limit(src);
    if (v < 0) return limit(-v);
    return limit(v);
  };
  W = side(W, SrcW, H, SrcH);
  H = side(H, SrcH, W, SrcW);
  if (keep) {
    TIEPoint size;
    CalcFitSize(SrcW, SrcH, W, H, true, false, size);
    W = std::max<int32_t>(size.x, 1);
    H = std::max<int32_t>(size.y, 1);
  }
}

void ResampleIEBitmap(TIEBitmap* Src, TIEBitmap* Dst, TResampleFilter Filter, TObject* Sender,
                      const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->IsEmpty() || Dst->Width() <= 0 || Dst->Height() <= 0) return;
  if (Src->Width() == Dst->Width() && Src->Height() == Dst->Height()) {
    Dst->Assign(Src);
    return;
  }
  if (Filter == rfNone) {
    ResampleNearest(Src, Dst, Sender, OnProgress);
  } else if (Src->PixelFormat() == ie1g) {
    const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
    if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), project ? ie1g : ie24RGB)) return;
    ResampleMonochrome(Src, Dst, Filter);
  } else {
    ResampleFiltered(Src, Dst, Src->AlphaChannelOpt(), Sender, OnProgress, Filter);
  }
  if (TIEBitmap* sa = Src->AlphaChannelOpt()) {
    TIEBitmap* da = Dst->AlphaChannel();
    if (!da) return;
    if (!EnsureFormat(da, Dst->Width(), Dst->Height(), ie8g)) return;
    if (Filter != rfNone) ResampleGray8(sa, da, Filter);
    else ResampleNearest(sa, da, nullptr, nullptr);
    da->SetFull(sa->Full());
  }
}

void ResampleIEBitmapInPlace(TIEBitmap* Bitmap, TResampleFilter Filter, int32_t NewWidth, int32_t NewHeight,
                             TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->IsEmpty() || NewWidth <= 0 || NewHeight <= 0) return;
  TIEBitmap copy;
  copy.Assign(Bitmap);
  if (copy.IsEmpty()) return;
  Bitmap->Resize(NewWidth, NewHeight, 0, 255, iehLeft, ievTop);
  if (Bitmap->Width() != NewWidth || Bitmap->Height() != NewHeight) return;
  ResampleIEBitmap(&copy, Bitmap, Filter, Sender, OnProgress);
}
