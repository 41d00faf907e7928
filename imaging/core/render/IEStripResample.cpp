#include "imaging/core/render/IEStripResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/render/IEBandScalers.h"
#include "imaging/core/util/IEThreadPool.h"

namespace {

// Trunc toward zero into the 32-bit range (NaN gives 0), as the nearest scaler maps.
int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

uint8_t Clamp8(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

bool HasOwnRoutine(TResampleFilter F) {
  return F == rfBilinear || F == rfBicubic || F == rfFastLinear || F == rfProjectBW || F == rfProjectWB;
}

// The horizontal pass of the engine's 8-bit three-channel convolution: 32-bit sums divided
// by the weight sum (256 when it is 0), truncated, clamped.
void StripHorizontalRow24(const uint8_t* s, uint8_t* d, const TIEContributorList& L, int32_t Wd) {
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
    d[0] = Clamp8(b / div);
    d[1] = Clamp8(g / div);
    d[2] = Clamp8(r / div);
    d += 3;
  }
}

// The contributors of destination indexes First .. First + Count - 1 (entry 0 = First),
// made exactly as BuildContributors makes them for the whole axis.
TIEContributorList ContributorsRange(int32_t SrcSize, int32_t DstSize, const TResampleFilterRow& Kernel, int32_t First,
                                     int32_t Count) {
  return BuildContributorsRange(SrcSize, ResampleScale(SrcSize, DstSize), Kernel, First, Count);
}

// At most this many bytes of horizontally filtered rows are kept per band.
constexpr int64_t RingBudget = 4 << 20;

}  // namespace

// Horizontally filtered source rows, slot p mod Count holding row p (Tag) when it was made.
struct TIEStripResampler::TRing {
  int32_t Count = 0;
  int64_t RowBytes = 0;
  std::vector<uint8_t> Rows;
  std::vector<int32_t> Tags;
};

struct TIEStripResampler::TTables {
  TIEContributorList Cols;
  std::vector<TRing> Rings;
  std::vector<size_t> NearestCols;  // byte offset of each destination column's source pixel
  double NearestRowScale = 0;
};

bool TIEStripResampler::Supports(TIEBitmap* Src, TResampleFilter Filter) {
  if (!Src || Src->IsEmpty()) return false;
  const TIEPixelFormat pf = Src->PixelFormat();
  (void)Filter;
  return pf != ienull && Src->Width() > 0 && Src->Height() > 0;
}

TIEStripResampler::TIEStripResampler(TIEBitmap* Src, int32_t DstWidth, int32_t DstHeight, TResampleFilter Filter,
                                     int32_t ColFirst, int32_t ColCount, int32_t Threads)
    : fSrc(Src), fDstWidth(std::max(DstWidth, 0)), fDstHeight(std::max(DstHeight, 0)), fTables(new TTables) {
  if (!Supports(Src, Filter) || fDstWidth == 0 || fDstHeight == 0) return;
  fColFirst = std::clamp(ColFirst, 0, fDstWidth);
  fColCount = ColCount < 0 ? fDstWidth - fColFirst : int32_t(std::min<int64_t>(ColCount, fDstWidth - fColFirst));
  if (fColCount <= 0) return;
  const int32_t Ws = Src->Width(), Hs = Src->Height();
  if (Src->PixelFormat() == ie1g || (Src->PixelFormat() == ie24RGB && HasOwnRoutine(Filter))) {
    fScaler = MakeBandScaler(Src, fDstWidth, fDstHeight, Filter, fColFirst, fColCount);
    if (fScaler) fFormat = fScaler->Format();
    return;
  }
  fFormat = Src->PixelFormat();
  fKernel = fFormat == ie24RGB ? FindResampleFilter(Filter) : nullptr;
  if (fKernel) {
    fConvolve = true;
    fSinglePixel = Ws == 1 && Hs == 1;
    if (fSinglePixel) return;
    fTables->Cols = ContributorsRange(Ws, fDstWidth, *fKernel, fColFirst, fColCount);
    fThreads = Threads > 0 ? Threads : GetCoresCount();
    // Rows of a file-backed or virtual source come through one shared view.
    if (Src->Location() == ieFile || Src->IsVirtual()) fThreads = 1;
    fThreads = std::clamp(fThreads, 1, 64);
    // Enough slots for the source rows one destination row reads (those within the kernel's
    // reach r: at most 2r + 3 consecutive rows, the mirrored edges among them); fewer when
    // they would pass the budget: rows are then made again, the result is the same.
    const double scale = ResampleScale(Hs, fDstHeight);
    const double reach = scale < 1 ? fKernel->Width / scale : fKernel->Width;
    const int64_t span = int64_t(std::min(std::floor(2 * reach) + 3, double(Hs) + 1));
    const int64_t rowBytes = int64_t(fColCount) * 3;
    const int64_t slots = std::clamp<int64_t>(std::min<int64_t>(span, RingBudget / rowBytes), 1, span);
    fTables->Rings.resize(size_t(fThreads));
    for (TRing& r : fTables->Rings) {
      r.Count = int32_t(slots);
      r.RowBytes = rowBytes;
    }
    return;
  }
  // Nearest in the source's format.
  const int32_t bpp = Src->BitCount() / 8;
  const double rx = double(Ws) / double(fDstWidth);
  fTables->NearestCols.resize(size_t(fColCount));
  for (int32_t i = 0; i < fColCount; ++i)
    fTables->NearestCols[size_t(i)] =
        size_t(std::clamp(TruncToInt32(rx * (fColFirst + i)), 0, Ws - 1)) * size_t(bpp);
  fTables->NearestRowScale = double(Hs) / double(fDstHeight);
}

TIEStripResampler::~TIEStripResampler() = default;

void TIEStripResampler::Produce(int32_t Y, TIEBitmap* Band) {
  if (fFormat == ienull || !Band || Band->IsEmpty() || Band->Width() != fColCount || Band->PixelFormat() != fFormat ||
      Y < 0 || Y >= fDstHeight)
    return;
  // The source is only read: a row view of a file-backed source is never written back.
  struct TAccess {
    TIEBitmap* b;
    TIEDataAccess a;
    ~TAccess() { b->Access = a; }
  } restore{fSrc, fSrc->Access};
  fSrc->Access = iedRead;
  if (fScaler) fScaler->Produce(Y, std::min(Band->Height(), fDstHeight - Y), Band);
  else if (fConvolve) ProduceConvolved(Y, Band);
  else ProduceNearest(Y, Band);
  Band->SetFull(false);
}

void TIEStripResampler::ProduceConvolved(int32_t Y, TIEBitmap* Band) {
  const int32_t rows = std::min(Band->Height(), fDstHeight - Y);
  const size_t outBytes = size_t(fColCount) * 3;
  if (fSinglePixel) {
    const TRGB c = fSrc->GetPixels(0, 0);
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* d = Band->ScanLine(y);
      for (int32_t x = 0; x < fColCount; ++x) std::memcpy(d + size_t(x) * 3, &c, 3);
    }
    return;
  }
  const int32_t Hs = fSrc->Height();
  TTables& T = *fTables;
  // The contributors of this band's rows only: tables for the whole height could be far
  // larger than the rows drawn.
  const TIEContributorList rowList = ContributorsRange(Hs, fDstHeight, *fKernel, Y, rows);
  auto band = [&, this](TRing& ring, int32_t first, int32_t count) {
    if (ring.Rows.empty()) {
      ring.Rows.assign(size_t(ring.Count) * size_t(ring.RowBytes), 0);
      ring.Tags.assign(size_t(ring.Count), -1);
    }
    auto fetch = [&](int32_t sy) {
      const size_t slot = size_t(sy % ring.Count);
      uint8_t* hrow = ring.Rows.data() + slot * size_t(ring.RowBytes);
      if (ring.Tags[slot] != sy) {
        const uint8_t* s = fSrc->ScanLine(sy);
        if (s) StripHorizontalRow24(s, hrow, T.Cols, fColCount);
        else std::memset(hrow, 0, size_t(ring.RowBytes));
        ring.Tags[slot] = sy;
      }
      return hrow;
    };
    // The sums of a block of samples at a time, so a thread holds no row of sums.
    constexpr int64_t Block = 4096;
    int32_t acc[Block];
    const int64_t N = int64_t(outBytes);
    for (int32_t y = first; y < first + count; ++y) {
      const TIEContributorList::TPair* p = rowList.Of(y);
      const int32_t n = rowList.Count(y);
      const int32_t S = rowList.WeightSum[size_t(y)];
      uint8_t* d = Band->ScanLine(y);  // the band is not asked for another row meanwhile
      if (!d) continue;
      for (int64_t i0 = 0; i0 < N; i0 += Block) {
        const int64_t m = std::min(Block, N - i0);
        std::fill_n(acc, m, 0);
        for (int32_t k = 0; k < n; ++k) {
          // Each row is fetched again here: a ring smaller than the rows one destination
          // row reads may have made another in its slot meanwhile.
          const uint8_t* hrow = fetch(std::clamp(p[k].Pixel, 0, Hs - 1)) + i0;
          const int32_t w = p[k].Weight;
          for (int64_t i = 0; i < m; ++i) acc[i] += w * hrow[i];
        }
        uint8_t* out = d + i0;
        if (S != 0) {
          for (int64_t i = 0; i < m; ++i) out[i] = Clamp8(acc[i] / S);
        } else {
          for (int64_t i = 0; i < m; ++i) out[i] = uint8_t(std::min<uint32_t>(uint32_t(acc[i]) >> 8, 255));
        }
      }
    }
  };
  // Threads share the band's rows only when they stay where they are.
  int32_t n = Band->Location() == ieMemory ? fThreads : 1;
  n = int32_t(std::min<int64_t>(n, std::max<int64_t>(1, int64_t(rows) * fColCount / 4096)));
  n = std::min(n, rows);
  if (n <= 1) {
    band(T.Rings[0], 0, rows);
    return;
  }
  TIEThreadPool pool;
  const int32_t per = rows / n;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t first = t * per, count = t == n - 1 ? rows - first : per;
    TRing* ring = &T.Rings[size_t(t)];
    pool.Add(new TIEFunctionThread([&band, ring, first, count] { band(*ring, first, count); }));
  }
  pool.Join();
}

void TIEStripResampler::ProduceNearest(int32_t Y, TIEBitmap* Band) {
  const int32_t rows = std::min(Band->Height(), fDstHeight - Y);
  const int32_t Hs = fSrc->Height();
  const int32_t bpp = fSrc->BitCount() / 8;
  if (fFormat == ie8p) fSrc->CopyPaletteTo(Band);
  const size_t srcLen = size_t(fSrc->Rowlen());
  std::vector<uint8_t> srow(srcLen), out(size_t(fColCount) * size_t(bpp));
  const std::vector<size_t>& xb = fTables->NearestCols;
  int32_t last = -1;
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t sy = std::clamp(TruncToInt32(fTables->NearestRowScale * (Y + y)), 0, Hs - 1);
    if (sy != last) {
      // A copy of the row: a file-backed or virtual source's row is only valid until the
      // next one is asked for.
      const uint8_t* s = fSrc->ScanLine(sy);
      if (!s) continue;
      std::memcpy(srow.data(), s, srcLen);
      for (int32_t x = 0; x < fColCount; ++x)
        std::memcpy(out.data() + size_t(x) * size_t(bpp), srow.data() + xb[size_t(x)], size_t(bpp));
      last = sy;
    }
    if (uint8_t* d = Band->ScanLine(y)) std::memcpy(d, out.data(), out.size());
  }
}
