// Scalers without convolution: fast linear (box average when reducing, interpolation in
// 17-bit fixed point when enlarging), projections to 1 bit and the box reduction of 1-bit
// images to gray.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEResampleInternal.h"

using namespace ieresample;

namespace {

// The shift by 17 in Blend64 is the same power of two, so the two must change together. Fractions
// run from 0 to 131071, so a blend stops just short of its second sample.
constexpr int64_t FixOne = 131072;  // 17-bit fractions

// Holds the caller's event by reference, so it must not outlive the call that made it. An empty
// event is skipped.
struct TProgress {
  TObject* Sender;
  const TIEProgressEvent& Event;
  void operator()(int32_t per) const {
    if (Event) Event(Sender, per);
  }
};

// Division of sums of up to N values of at most Max by N, truncating: a multiplication by
// the rounded-up reciprocal where that is exact (Max x N x N < 2^32), else a division.
struct TDivider {
  // M is 2^32 / N rounded up. While Max x N x N stays below 2^32, the excess this adds to a
  // quotient is less than 1/N, too little to reach the next integer. That holds up to N = 4104 for
  // 8-bit samples and N = 256 for 16-bit ones. With N = 3, M is 1431655766 and a sum of 10 gives
  // 3.
  uint64_t N, M;
  bool Exact;
  // A count below 1 is taken as 1, so neither the reciprocal nor the plain division can divide by
  // zero.
  TDivider(int64_t n, uint64_t Max) : N(uint64_t(std::max<int64_t>(n, 1))) {
    Exact = Max * N * N < (uint64_t(1) << 32);
    M = ((uint64_t(1) << 32) + N - 1) / N;
  }
  uint64_t operator()(uint64_t sum) const { return Exact ? (sum * M) >> 32 : sum / N; }
};

// The leftmost pixel sits in the top bit of its byte: x = 10 tests mask 0x20 of byte 1.
inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

// The linear blend a + (b - a) x f / 2^17: truncating toward zero, or rounding down (an
// arithmetic shift) for 16-bit samples.
template <bool Shift>
inline int64_t Blend64(int64_t a, int64_t b, int64_t f) {
  // The two forms differ where b is below a: with a = 10, b = 9 and f = 65536 the shift gives 9,
  // the division 10. A 16-bit difference times a fraction can pass 32 bits, hence the 64-bit
  // arguments.
  if constexpr (Shift) return a + (((b - a) * f) >> 17);
  else return a + (b - a) * f / FixOne;
}

// Works in two passes: every source row is first brought to the destination width in a work bitmap
// of Wd x Hs, then the work rows are combined vertically into Dst. Each axis chooses averaging or
// interpolation by its own scale. TS is the sample type and C the samples per pixel; Dst must
// already have that layout, which the callers ensure.
template <class TS, int C, bool Shift>
void FastLinear(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  if (Ws <= 0 || Hs <= 0 || Wd <= 0 || Hd <= 0) return;
  const double sx = double(Wd) / double(Ws), sy = double(Hd) / double(Hs);
  if (sx == 1 && sy == 1) {
    Dst->Assign(Src);
    return;
  }
  const TProgress progress{Sender, OnProgress};
  // Both passes count as steps, Hs rows and then Hd rows; the extra 0.5 keeps the last reported
  // percentage below 100.
  const double total = double(Hs) + double(Hd) + 0.5;
  std::vector<int32_t> x0(static_cast<size_t>(Wd)), x1(static_cast<size_t>(Wd));
  std::vector<int64_t> fx(static_cast<size_t>(Wd));
  // Maps each destination column back to the source once, for use by every row. Enlarging 4
  // columns to 10, i = 3 lies at 1.2: x0 is 1 and fx is 26214.
  for (int32_t i = 0; i < Wd; ++i) {
    const double c = double(i) / sx;
    x0[size_t(i)] = std::clamp(TruncI(c), 0, Ws - 1);
    fx[size_t(i)] = TruncI((c - TruncI(c)) * double(FixOne));
    // The last column of the box, inclusive, is where the next destination column starts: reducing
    // 10 columns to 5, i = 1 covers 2 to 4. The 1e-10 lifts quotients that rounding left just
    // under an integer, and the lower limit x0 keeps at least one column in the box.
    x1[size_t(i)] = std::clamp(TruncI(double(std::min(i + 1, Wd - 1)) / sx + 1e-10), x0[size_t(i)], Ws - 1);
  }
  constexpr uint64_t Max = sizeof(TS) == 1 ? 255 : 65535;
  // Box widths can vary by column, so each has its own divider, built once rather than per row.
  std::vector<TDivider> colDiv;
  colDiv.reserve(size_t(Wd));
  for (int32_t i = 0; i < Wd; ++i) colDiv.emplace_back(x1[size_t(i)] - x0[size_t(i)] + 1, Max);
  TIEWorkBitmap work(Wd, Hs, int32_t(sizeof(TS) * 8 * C));
  // Reducing averages boxes (neighbouring boxes share a column); otherwise, the same size
  // included, the columns are interpolated (at the same size: copied).
  const bool boxX = sx < 1, boxY = sy < 1;
  for (int32_t y = 0; y < Hs; ++y) {
    const TS* s = reinterpret_cast<const TS*>(Src->ScanLine(y));
    TS* d = reinterpret_cast<TS*>(work.GetScanline(y));
    if (s) {
      for (int32_t i = 0; i < Wd; ++i) {
        const int32_t a = x0[size_t(i)];
        if (boxX) {
          const int32_t b = x1[size_t(i)];
          uint64_t sum[C] = {};
          for (int32_t k = a; k <= b; ++k)
            for (int c = 0; c < C; ++c) sum[c] += s[int64_t(k) * C + c];
          const TDivider& div = colDiv[size_t(i)];
          for (int c = 0; c < C; ++c) d[int64_t(i) * C + c] = TS(div(sum[c]));
        } else {
          // At the last source column both samples are the same one, so the edge pixel is repeated
          // and nothing past the row is read.
          const int32_t b = std::min(a + 1, Ws - 1);
          for (int c = 0; c < C; ++c)
            d[int64_t(i) * C + c] = TS(Blend64<Shift>(s[int64_t(a) * C + c], s[int64_t(b) * C + c], fx[size_t(i)]));
        }
      }
    }
    progress(TruncI(double(y) * 100 / total));
  }
  // The second pass reads the work bitmap alone, so the source's row view can go before
  // destination rows are fetched.
  ReleaseRows(Src);
  const int64_t N = int64_t(Wd) * C;
  std::vector<int64_t> acc(static_cast<size_t>(N));
  for (int32_t j = 0; j < Hd; ++j) {
    TS* d = reinterpret_cast<TS*>(Dst->ScanLine(j));
    if (d) {
      if (boxY) {
        // The rows follow the same rule as the columns: reducing 8 rows to 4, j = 1 sums work rows
        // 2 to 4 and divides by 3. The work rows were already truncated to samples, so a box is
        // truncated once per pass.
        const int32_t r0 = std::clamp(TruncI(double(j) / sy), 0, Hs - 1);
        const int32_t r1 = std::clamp(TruncI(double(std::min(j + 1, Hd - 1)) / sy), r0, Hs - 1);
        std::fill(acc.begin(), acc.end(), 0);
        for (int32_t r = r0; r <= r1; ++r) {
          const TS* w = reinterpret_cast<const TS*>(work.GetScanline(r));
          for (int64_t k = 0; k < N; ++k) acc[size_t(k)] += w[k];
        }
        const TDivider div(r1 - r0 + 1, Max);
        for (int64_t k = 0; k < N; ++k) d[k] = TS(div(uint64_t(acc[size_t(k)])));
      } else {
        const double c = double(j) / sy;
        const int32_t r = std::clamp(TruncI(c), 0, Hs - 1);
        const int64_t fy = TruncI((c - TruncI(c)) * double(FixOne));
        const TS* a = reinterpret_cast<const TS*>(work.GetScanline(r));
        // Below the last work row there is none to blend with, so that row stands in for its
        // successor.
        const TS* b = reinterpret_cast<const TS*>(work.GetScanline(r + 1 < Hs ? r + 1 : r));
        for (int64_t k = 0; k < N; ++k) d[k] = TS(Blend64<Shift>(a[k], b[k], fy));
      }
    }
    progress(TruncI((double(Hs) + j) * 100 / total));
  }
  ReleaseRows(Dst);
  Dst->SetFull(false);
}

}  // namespace

void FastLinearResample24(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie24RGB || Src->IsEmpty()) return;
  // The format is settled before scaling because FastLinear writes three bytes per pixel without
  // looking at it. A source of another format leaves Dst untouched.
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie24RGB)) return;
  FastLinear<uint8_t, 3, false>(Src, Dst, Sender, OnProgress);
}

void FastLinearResample8(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie8g || Src->IsEmpty()) return;
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie8g)) return;
  FastLinear<uint8_t, 1, false>(Src, Dst, Sender, OnProgress);
}

void FastLinearResample16(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie16g || Src->IsEmpty()) return;
  if (!EnsureFormat(Dst, Dst->Width(), Dst->Height(), ie16g)) return;
  // The 16-bit case takes the shifting blend, so falling gradients round down here where the 8-bit
  // scalers truncate toward zero.
  FastLinear<uint16_t, 1, true>(Src, Dst, Sender, OnProgress);
}

void FastLinearMonochromeToGray(TIEBitmap* Src, TIEBitmap* Dst, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie1g || Src->IsEmpty() || Dst->Width() <= 0 || Dst->Height() <= 0) return;
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  const double sx = double(Wd) / double(Ws), sy = double(Hd) / double(Hs);
  if (sx == 1 && sy == 1) {
    Dst->Assign(Src);
    return;
  }
  if (!EnsureFormat(Dst, Wd, Hd, ie24RGB)) return;
  // Boxes are used only when both axes shrink, and that path reports no progress. If just one axis
  // shrinks, the code below still interpolates both, reading two neighbours per axis.
  if (sx < 1 && sy < 1) {
    ScaleMonochromeRectToGray(Src, 0, 0, Ws - 1, Hs - 1, Dst);
    return;
  }
  const TProgress progress{Sender, OnProgress};
  const double total = double(Hs) + double(Hd) + 0.5;
  std::vector<int32_t> x0(static_cast<size_t>(Wd));
  std::vector<int64_t> fx(static_cast<size_t>(Wd));
  for (int32_t i = 0; i < Wd; ++i) {
    const double c = double(i) / sx;
    x0[size_t(i)] = std::clamp(TruncI(c), 0, Ws - 1);
    fx[size_t(i)] = TruncI((c - TruncI(c)) * double(FixOne));
  }
  // Gray is kept as one byte per pixel here and tripled only when the destination row is written.
  TIEWorkBitmap work(Wd, Hs, 8);
  for (int32_t y = 0; y < Hs; ++y) {
    const uint8_t* s = Src->ScanLine(y);
    uint8_t* d = work.GetScanline(y);
    if (s) {
      for (int32_t i = 0; i < Wd; ++i) {
        const int32_t a = x0[size_t(i)], b = std::min(a + 1, Ws - 1);
        // Bits become 255 or 0 before blending. Halfway between a set and a clear pixel the result
        // is 127 in either direction, because the shift rounds down.
        d[i] = uint8_t(Blend64<true>(Bit(s, a) ? 255 : 0, Bit(s, b) ? 255 : 0, fx[size_t(i)]));
      }
    }
    progress(TruncI(double(y) * 100 / total));
  }
  ReleaseRows(Src);
  for (int32_t j = 0; j < Hd; ++j) {
    uint8_t* d = Dst->ScanLine(j);
    if (d) {
      const double c = double(j) / sy;
      const int32_t r = std::clamp(TruncI(c), 0, Hs - 1);
      const int64_t fy = TruncI((c - TruncI(c)) * double(FixOne));
      const uint8_t* a = work.GetScanline(r);
      const uint8_t* b = work.GetScanline(r + 1 < Hs ? r + 1 : r);
      for (int32_t i = 0; i < Wd; ++i) std::memset(d + int64_t(i) * 3, int(Blend64<true>(a[i], b[i], fy)), 3);
    }
    progress(TruncI((double(Hs) + j) * 100 / total));
  }
  ReleaseRows(Dst);
  Dst->SetFull(false);
}

namespace {

// The projections: RowWins(row, Count, Out) sets Out[x] to 1 where source pixel x of a
// row wins, else 0, for x < Count.
template <class TRowWins>
void Project(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender, const TIEProgressEvent& OnProgress,
             TRowWins RowWins) {
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  if (Ws <= 0 || Hs <= 0 || Wd <= 0 || Hd <= 0) return;
  if (!EnsureFormat(Dst, Wd, Hd, ie1g)) return;
  const TIEDataAccess sa = Src->Access, da = Dst->Access;
  Src->Access = iedRead;
  Dst->Access = iedWrite;
  // Puts both access modes back on whichever way the function is left from here on.
  struct TRestore {
    TIEBitmap *s, *d;
    TIEDataAccess sa, da;
    ~TRestore() {
      s->Access = sa;
      d->Access = da;
    }
  } restore{Src, Dst, sa, da};
  const TProgress progress{Sender, OnProgress};
  std::vector<int32_t> X(static_cast<size_t>(Wd));
  // X never decreases. Destination column k later looks at source columns X[k - 1] to X[k], both
  // included: from 10 columns to 4, X is 0, 2, 5, 7 and k = 2 looks at 2 to 5.
  for (int32_t k = 0; k < Wd; ++k) X[size_t(k)] = std::clamp(TruncI(double(Ws) / double(Wd) * k), 0, Ws - 1);
  const double r = double(Hs) / double(Hd);
  const int64_t rowLen = Dst->Rowlen();
  std::vector<uint8_t> line(static_cast<size_t>(rowLen));
  // Per destination row: which source columns hold a winning pixel in the row's block
  // (one pass along each source row), then each destination column looks at its columns.
  // Neighbouring blocks share their boundary row: its wins are kept, not made again.
  const int32_t lastCol = X[size_t(Wd) - 1];
  const size_t cols = size_t(lastCol) + 1;
  std::vector<uint8_t> hits(cols), wins(cols);
  // Names the source row whose wins are in the buffer; -1 means none yet.
  int32_t winsRow = -1;
  for (int32_t j = 0; j < Hd; ++j) {
    // Row 0 looks at source row 0 alone; later rows span from the previous row's position to their
    // own. From 10 rows to 5, j = 1 reads rows 0 to 2 and j = 2 rows 2 to 4, with row 2 taken from
    // the buffer.
    const int32_t y0 = j == 0 ? 0 : std::clamp(TruncI(r * (j - 1)), 0, Hs - 1);
    const int32_t y1 = j == 0 ? 0 : std::clamp(TruncI(r * j), y0, Hs - 1);
    std::fill(hits.begin(), hits.end(), 0);
    for (int32_t y = y0; y <= y1; ++y) {
      if (y != winsRow) {
        const uint8_t* s = Src->ScanLine(y);
        // The row number is recorded only after the wins are made, so a row that cannot be read
        // leaves the buffer and its number in agreement.
        if (!s) continue;
        RowWins(s, int32_t(cols), wins.data());
        winsRow = y;
      }
      uint8_t* h = hits.data();
      const uint8_t* w = wins.data();
      for (size_t x = 0; x < cols; ++x) h[x] |= w[x];
    }
    // The line starts with the losing value in every bit and a hit flips a single bit, so the
    // padding bits keep the fill.
    std::fill(line.begin(), line.end(), Mode == 1 ? 0 : 0xFF);
    for (int32_t k = 0; k < Wd; ++k) {
      const int32_t c0 = k == 0 ? 0 : X[size_t(k) - 1], c1 = k == 0 ? 0 : std::max(X[size_t(k)], c0);
      bool hit = false;
      for (int32_t x = c0; x <= c1 && !hit; ++x) hit = hits[size_t(x)] != 0;
      if (!hit) continue;
      if (Mode == 1) line[size_t(k >> 3)] |= uint8_t(0x80 >> (k & 7));
      else line[size_t(k >> 3)] &= uint8_t(~(0x80 >> (k & 7)));
    }
    uint8_t* d = Dst->ScanLine(j);
    if (d) std::memcpy(d, line.data(), line.size());
    progress(TruncI(double(j) * 100 / (double(Hd) + 0.5)));
  }
  ReleaseRows(Src);
  ReleaseRows(Dst);
  Dst->SetFull(false);
}

// The wins of a 24-bit row, without a branch per pixel: dark (mode 0) where no channel has
// its top bit, bright (mode 1) where the least channel is above 128.
template <int Mode>
__attribute__((always_inline)) inline void RgbWinsBody(const uint8_t* Row, int32_t Count, uint8_t* Out) {
  for (int32_t x = 0; x < Count; ++x) {
    const uint8_t* p = Row + int64_t(x) * 3;
    if constexpr (Mode == 0) {
      // The inverted OR has its top bit set only if all three channels are below 128: (100, 50,
      // 127) gives 1, (128, 0, 0) gives 0.
      Out[x] = uint8_t(uint8_t(~(p[0] | p[1] | p[2])) >> 7);
    } else {
      // A pixel whose least channel is exactly 128 wins in neither mode.
      Out[x] = uint8_t(std::min(std::min(p[0], p[1]), p[2]) > 128);
    }
  }
}
template <int Mode>
void RgbWinsPlain(const uint8_t* Row, int32_t Count, uint8_t* Out) {
  RgbWinsBody<Mode>(Row, Count, Out);
}
// The shared body is inlined here so that it is built with AVX2 instructions. This may run only on
// a processor that has them, which ProjectRGBToMonochrome checks before choosing it.
template <int Mode>
__attribute__((target("avx2"))) void RgbWinsAvx2(const uint8_t* Row, int32_t Count, uint8_t* Out) {
  RgbWinsBody<Mode>(Row, Count, Out);
}

}  // namespace

void ProjectMonochrome(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie1g) return;
  // Mode 1: a set bit wins; Mode 0: a clear bit wins.
  Project(Src, Dst, Mode, Sender, OnProgress, [Mode](const uint8_t* row, int32_t Count, uint8_t* Out) {
    // Any mode other than 1 behaves as mode 0.
    for (int32_t x = 0; x < Count; ++x) Out[x] = uint8_t(Bit(row, x) == (Mode == 1));
  });
}

void ProjectRGBToMonochrome(TIEBitmap* Src, TIEBitmap* Dst, int32_t Mode, TObject* Sender,
                            const TIEProgressEvent& OnProgress) {
  if (!Src || !Dst || Src->PixelFormat() != ie24RGB) return;
  // The processor is asked once, on the first call, and the answer is kept.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  using TWins = void (*)(const uint8_t*, int32_t, uint8_t*);
  const TWins wins = Mode == 1 ? (avx2 ? RgbWinsAvx2<1> : RgbWinsPlain<1>) : (avx2 ? RgbWinsAvx2<0> : RgbWinsPlain<0>);
  Project(Src, Dst, Mode, Sender, OnProgress, wins);
}

void ScaleMonochromeRectToGray(TIEBitmap* Src, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TIEBitmap* Dst) {
  if (!Src || !Dst || Src->PixelFormat() != ie1g) return;
  const int32_t Ws = Src->Width(), Hs = Src->Height(), Wd = Dst->Width(), Hd = Dst->Height();
  if (Ws <= 0 || Hs <= 0 || Wd <= 0 || Hd <= 0) return;
  if (!EnsureFormat(Dst, Wd, Hd, ie24RGB)) return;
  // Source rows per destination row, the rectangle's ends included. Converting to double first
  // keeps the subtraction from overflowing.
  const double e = (double(Y2) - Y1 + 1) / Hd;
  const double f = double(TruncI(e));
  const double g = (double(X2) - X1 + 1) / Wd;
  std::vector<int32_t> c0(static_cast<size_t>(Wd)), c1(static_cast<size_t>(Wd));
  for (int32_t i = 0; i < Wd; ++i) {
    // A box is centred on g x i and reaches g / 2 to either side, limited to the bitmap's columns.
    // With X1 = 0 and g = 4, column 0 covers 0 to 2 and column 1 covers 2 to 6, so neighbours
    // overlap.
    c0[size_t(i)] = std::clamp<int64_t>(int64_t(X1) + TruncI(g * i - g / 2), 0, Ws - 1);
    c1[size_t(i)] = std::clamp<int64_t>(int64_t(X1) + TruncI(g / 2 + g * i), 0, Ws - 1);
  }
  // Set bits per source row, summed cumulatively along the row: a box is two look-ups.
  std::vector<int64_t> count(static_cast<size_t>(Wd));
  for (int32_t i = 0; i < Hd; ++i) {
    const int32_t r0 = int32_t(std::clamp<int64_t>(int64_t(Y1) + TruncI(e * i - e / 2), 0, Hs - 1));
    // The lower reach uses the whole part of the row ratio: with Y1 = 0 and e = 2.5, f is 2 and
    // row 1 covers source rows 1 to 3.
    const int32_t r1 = int32_t(std::clamp<int64_t>(int64_t(Y1) + TruncI(f / 2 + e * i), 0, Hs - 1));
    std::fill(count.begin(), count.end(), 0);
    // Entry x + 1 holds the set bits in columns 0 to x, and entry 0 stays 0 so that a box starting
    // at column 0 needs no special case. Bits 1, 0, 1, 1 give 0, 1, 1, 2, 3, and columns 1 to 3
    // hold 3 - 1 = 2.
    std::vector<int32_t> prefix(size_t(Ws) + 1);
    for (int32_t r = r0; r <= r1; ++r) {
      const uint8_t* s = Src->ScanLine(r);
      if (!s) continue;
      for (int32_t x = 0; x < Ws; ++x) prefix[size_t(x) + 1] = prefix[size_t(x)] + (Bit(s, x) ? 1 : 0);
      for (int32_t k = 0; k < Wd; ++k)
        if (c1[size_t(k)] >= c0[size_t(k)]) count[size_t(k)] += prefix[size_t(c1[size_t(k)]) + 1] - prefix[size_t(c0[size_t(k)])];
    }
    uint8_t* d = Dst->ScanLine(i);
    if (!d) continue;
    const int64_t rowsN = r1 >= r0 ? r1 - r0 + 1 : 0;
    for (int32_t k = 0; k < Wd; ++k) {
      // The pixels in the box; when there are none the result is black rather than a division by
      // zero. Otherwise the share of set bits is scaled to 255 and truncated: 4 of 9 gives 113.
      const int64_t n = rowsN * (c1[size_t(k)] >= c0[size_t(k)] ? c1[size_t(k)] - c0[size_t(k)] + 1 : 0);
      std::memset(d + int64_t(k) * 3, n > 0 ? int(255 * count[size_t(k)] / n) : 0, 3);
    }
  }
  ReleaseRows(Src);
  ReleaseRows(Dst);
  Dst->SetFull(false);
}
