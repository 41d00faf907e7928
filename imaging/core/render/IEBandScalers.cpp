/*
 * Rescales a picture a band of rows at a time, for a chosen window of result columns, with one
 * scaler class per family of filters. MakeBandScaler checks the request and picks the class from
 * the pixel format, the filter and the scale. Constructors work out what depends on columns, and
 * Produce then works out the row positions for the rows asked for and fills the band. Some scalers
 * keep recently made rows between calls, which saves work when rows are asked for in ascending
 * order but does not change the result. A scaler holds the source by pointer, so the source must
 * outlive it.
 */
#include "imaging/core/render/IEBandScalers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/proc/IEResampleInternal.h"

// Every formula below is the engine's own, in the same order of operations, evaluated
// only where the window needs it: the whole-result routines compute position tables and
// intermediate rows for the full width and height, these compute them for the window.
namespace iebandscale {

using ieresample::CubicKernel;
using ieresample::LimitTo;
using ieresample::MakeAxis;
using ieresample::RoundClamped;
using ieresample::TAxis;
using ieresample::TruncI;

constexpr int64_t kFix = 131072;  // 17-bit fractions of the fast linear scalers


// The leftmost pixel is the highest bit of a byte: x = 10 reads byte 1 with mask 0x20.
inline bool BitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void PutBit(uint8_t* row, int64_t x, bool on) {
  if (on) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}
// a + (b - a) f / 2^17, truncating toward zero; Shift: rounding down.
template <bool Shift>
inline int64_t Lerp17(int64_t a, int64_t b, int64_t f) {
  // The two forms differ only when b is below a. With a = 10, b = 9 and f = 65536 (one half), the
  // shift gives 9 and the division gives 10, so they cannot replace each other.
  if constexpr (Shift) return a + (((b - a) * f) >> 17);
  else return a + (b - a) * f / kFix;
}

class TBase : public TIEBandScaler {
 public:
  // Relies on the sizes and the window that MakeBandScaler has already checked; the scalers divide
  // by these sizes without testing them again.
  TBase(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN)
      : fSrc(Src), fWs(Src->Width()), fHs(Src->Height()), fWd(Wd), fHd(Hd), fC0(C0), fCN(CN),
        fRow(size_t(std::max<int64_t>(Src->Rowlen(), 1))) {}

 protected:
  // A copy of source row Y (a file-backed row view lasts until the next one); nullptr when
  // the row cannot be had.
  const uint8_t* SourceRow(int32_t Y) {
    const uint8_t* s = fSrc->ScanLine(Y);
    if (!s) return nullptr;
    // There is one buffer for all rows, so a returned pointer holds its row only until the next
    // SourceRow call.
    std::memcpy(fRow.data(), s, fRow.size());
    return fRow.data();
  }
  TIEBitmap* fSrc;
  // fWs x fHs is the source's size and fWd x fHd that of the whole result, not of the window. The
  // window is the fCN result columns from fC0 on.
  int32_t fWs, fHs, fWd, fHd, fC0, fCN;
  std::vector<uint8_t> fRow;
};

// Rows of intermediate samples made from one source row each, Slots of them kept (slot
// r mod Slots holds row r when it was made): neighbouring result rows share rows.
template <class T>
struct TRowRing {
  int32_t Slots = 0;
  size_t Len = 0;
  std::vector<T> Rows;
  std::vector<int32_t> Tags;
  void Init(int32_t slots, size_t len) {
    Slots = slots;
    Len = len;
    Rows.assign(size_t(slots) * len, T{});
    // Source rows count from 0, so -1 marks a slot that holds no row yet.
    Tags.assign(size_t(slots), -1);
  }
  template <class Make>
  const T* Get(int32_t r, Make make) {
    // With two slots, rows 4 and 5 lie in slots 0 and 1, and asking for row 6 replaces row 4.
    // Pointers to two neighbouring rows can thus be used together, but a pointer is stale once
    // another row takes its slot.
    const size_t slot = size_t(r % Slots);
    T* d = Rows.data() + slot * Len;
    // The tag is set after the row is made; the row is then reused as it is, so make must give the
    // same samples for the same r each time.
    if (Tags[slot] != r) {
      make(r, d);
      Tags[slot] = r;
    }
    return d;
  }
};

// The scales and column positions of the fast linear scalers: for each window column k,
// the source column X0 it starts at and the 17-bit fraction Fx beyond it; with BoxEnds also
// the last source column X1 of its box when reducing.
class TLinearBase : public TBase {
 public:
  TLinearBase(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN, bool BoxEnds)
      : TBase(Src, Wd, Hd, C0, CN) {
    // Scales are result size over source size, so a value below 1 means reducing.
    fSx = double(fWd) / double(fWs);
    fSy = double(fHd) / double(fHs);
    fX0.resize(size_t(fCN));
    fFx.resize(size_t(fCN));
    if (BoxEnds) fX1.resize(size_t(fCN));
    for (int32_t k = 0; k < fCN; ++k) {
      // Positions are worked out from the column in the whole result, which makes a window's
      // pixels equal to the same columns of a full-width one.
      const int32_t i = fC0 + k;
      // Enlarging 100 columns to 200, result column 5 lies at 2.5: X0 is 2 and the fraction is
      // 65536, half of 2^17.
      const double c = double(i) / fSx;
      fX0[size_t(k)] = std::clamp(TruncI(c), 0, fWs - 1);
      fFx[size_t(k)] = TruncI((c - TruncI(c)) * double(kFix));
      // The box ends at the column where the next result column starts, so neighbouring boxes
      // share a column. Reducing 100 columns to 50, result column 10 takes 20 .. 22, and the last
      // one, 49, takes only 98. The 1e-10 keeps a quotient just under a whole number from dropping
      // to the column before.
      if (BoxEnds)
        fX1[size_t(k)] = std::clamp(TruncI(double(std::min(i + 1, fWd - 1)) / fSx + 1e-10), fX0[size_t(k)], fWs - 1);
    }
  }

 protected:
  double fSx = 1, fSy = 1;
  std::vector<int32_t> fX0, fX1;
  std::vector<int64_t> fFx;
};

// ---- fast linear, 24 bits --------------------------------------------------------------

class TFastLinear24 : public TLinearBase {
 public:
  // Each source row is first scaled across and kept in the ring, then rows are combined downwards.
  // Each direction chooses averaging or interpolation by its own scale, so a picture made narrower
  // but taller uses both.
  TFastLinear24(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN)
      : TLinearBase(Src, Wd, Hd, C0, CN, true) {
    fRing.Init(2, size_t(fCN) * 3);
    fAcc.resize(size_t(fCN) * 3);
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    const size_t N = size_t(fCN) * 3;
    auto make = [this](int32_t r, uint8_t* d) { Horizontal(r, d); };
    for (int32_t y = 0; y < Rows; ++y) {
      const int32_t j = Y + y;
      uint8_t* d = Band->ScanLine(y);
      if (!d) continue;
      if (fSy < 1) {
        // The box of source rows, shared at its ends like the column boxes: reducing 100 rows to
        // 50, result row 10 takes 20 .. 22 and row 11 takes 22 .. 24, with row 22 still in the
        // ring. The row form has no 1e-10, so it is not interchangeable with the column form.
        const int32_t r0 = std::clamp(TruncI(double(j) / fSy), 0, fHs - 1);
        const int32_t r1 = std::clamp(TruncI(double(std::min(j + 1, fHd - 1)) / fSy), r0, fHs - 1);
        std::fill(fAcc.begin(), fAcc.end(), 0);
        // One ring row is used at a time, so two slots are enough however tall the box is.
        for (int32_t r = r0; r <= r1; ++r) {
          const uint8_t* w = fRing.Get(r, make);
          for (size_t i = 0; i < N; ++i) fAcc[i] += w[i];
        }
        const uint64_t n = uint64_t(r1 - r0 + 1);
        for (size_t i = 0; i < N; ++i) d[i] = uint8_t(fAcc[i] / n);
      } else {
        // Enlarging or keeping the height blends the row at the truncated position with the one
        // below it.
        const double c = double(j) / fSy;
        const int32_t r = std::clamp(TruncI(c), 0, fHs - 1);
        const int64_t fy = TruncI((c - TruncI(c)) * double(kFix));
        const uint8_t* a = fRing.Get(r, make);
        // The last source row has none below it and is blended with itself.
        const uint8_t* b = fRing.Get(r + 1 < fHs ? r + 1 : r, make);
        for (size_t i = 0; i < N; ++i) d[i] = uint8_t(Lerp17<false>(a[i], b[i], fy));
      }
    }
  }

 private:
  // Scales one source row across for the window. A row that cannot be had becomes black, and stays
  // so in the ring while its slot keeps it.
  void Horizontal(int32_t r, uint8_t* d) {
    const uint8_t* s = SourceRow(r);
    if (!s) {
      std::memset(d, 0, size_t(fCN) * 3);
      return;
    }
    for (int32_t k = 0; k < fCN; ++k) {
      const int32_t a = fX0[size_t(k)];
      uint8_t* o = d + size_t(k) * 3;
      // When reducing, the plain average of the box, rounded down, is taken, and the fraction fFx
      // is not used.
      if (fSx < 1) {
        const int32_t b = fX1[size_t(k)];
        uint64_t sum[3] = {};
        for (int32_t x = a; x <= b; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += s[int64_t(x) * 3 + c];
        const uint64_t n = uint64_t(b - a + 1);
        for (int c = 0; c < 3; ++c) o[c] = uint8_t(sum[c] / n);
      } else {
        // The last source column is its own right neighbour, which keeps the read inside the row.
        const int32_t b = std::min(a + 1, fWs - 1);
        for (int c = 0; c < 3; ++c)
          o[c] = uint8_t(Lerp17<false>(s[int64_t(a) * 3 + c], s[int64_t(b) * 3 + c], fFx[size_t(k)]));
      }
    }
  }
  TRowRing<uint8_t> fRing;
  std::vector<uint64_t> fAcc;
};

// ---- area interpolation, 24 bits -------------------------------------------------------

class TArea24 : public TBase {
 public:
  TArea24(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN, bool Bicubic)
      : TBase(Src, Wd, Hd, C0, CN), fBicubic(Bicubic) {
    // In an axis table the entries First[k] .. First[k + 1] - 1 of Idx and Wt give the source
    // positions and weights of result position k.
    fAx = MakeAxis(fWs, fWd, Bicubic, fC0, fCN);
    // The source columns the window reads.
    fLo = fWs - 1;
    fHi = 0;
    for (int32_t v : fAx.Idx) {
      fLo = std::min(fLo, v);
      fHi = std::max(fHi, v);
    }
    // A table without entries would leave the range reversed; it becomes the single column 0, so
    // that fVert still gets a valid size.
    if (fLo > fHi) fLo = fHi = 0;
    fRing.Init(6, size_t(fCN) * 3);
    fLine.resize(size_t(fCN) * 3);
    fVert.resize(size_t(fHi - fLo + 1) * 3);
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    // Row weights are built for just the rows asked for, so each Produce call stands on its own.
    const TAxis ay = MakeAxis(fHs, fHd, fBicubic, Y, Rows);
    // Rounding the intermediate samples is part of what the ring stores, so this choice has to be
    // the same for each Produce call of one scaler.
    const bool roundFirst = fBicubic && fAx.Interp && ay.Interp;
    // Weights are applied as they stand, and the totals of both axes are divided out once, when
    // the final bytes are written.
    const double inv = 1 / (fAx.Sum * ay.Sum);
    const size_t N = size_t(fCN) * 3;
    for (int32_t y = 0; y < Rows; ++y) {
      const int32_t t0 = ay.First[size_t(y)], t1 = ay.First[size_t(y) + 1];
      // The order of the two passes depends on the column axis. If it interpolates, rows are
      // scaled across first and can be reused from the ring; otherwise the source rows are summed
      // downwards first, over columns fLo .. fHi only, and scaled across once per result row.
      if (fAx.Interp) {
        std::fill(fLine.begin(), fLine.end(), 0.0);
        for (int32_t t = t0; t < t1; ++t) {
          const double* h = fRing.Get(ay.Idx[size_t(t)], [&](int32_t r, double* d) {
            const uint8_t* s = SourceRow(r);
            if (s) Horizontal(s, 0, d, fBicubic, roundFirst);
            else std::fill_n(d, N, 0.0);
          });
          const double w = ay.Wt[size_t(t)];
          double* l = fLine.data();
          for (size_t i = 0; i < N; ++i) l[i] += w * h[i];
        }
        // Cubic interpolation can overshoot the range of a byte, so the sums are limited before
        // they are scaled and rounded.
        if (fBicubic && ay.Interp)
          for (double& v : fLine) v = LimitTo(v, 255.0);
      } else {
        std::fill(fVert.begin(), fVert.end(), 0.0);
        const size_t M = fVert.size();
        for (int32_t t = t0; t < t1; ++t) {
          // The row is used up before the next one is requested, so no copy through SourceRow is
          // needed here.
          const uint8_t* s = fSrc->ScanLine(ay.Idx[size_t(t)]);
          // A missing row adds nothing, yet its weight still counts in the final division, so the
          // result turns darker there.
          if (!s) continue;
          s += int64_t(fLo) * 3;
          const double w = ay.Wt[size_t(t)];
          double* v = fVert.data();
          for (size_t i = 0; i < M; ++i) v[i] += w * double(s[i]);
        }
        if (fBicubic && ay.Interp)
          for (double& v : fVert) v = LimitTo(v, 255.0);
        // Entry 0 of fVert is source column fLo, which is passed as the base. Limiting has already
        // been done above, so both flags are off.
        Horizontal(fVert.data(), fLo, fLine.data(), false, false);
      }
      uint8_t* d = Band->ScanLine(y);
      if (!d) continue;
      for (size_t i = 0; i < N; ++i) d[i] = uint8_t(RoundClamped(fLine[i] * inv, 255.0));
    }
  }

 private:
  // The window's columns from a row of samples whose entry 0 is source column Base.
  template <class TS>
  void Horizontal(const TS* S, int32_t Base, double* D, bool Limit, bool Round) const {
    // Idx holds columns of the whole source, so Base is taken off first: with Base 10, column 12
    // is read 6 entries into S.
    for (int32_t k = 0; k < fCN; ++k) {
      const int32_t t0 = fAx.First[size_t(k)], t1 = fAx.First[size_t(k) + 1];
      double acc[3] = {};
      for (int32_t t = t0; t < t1; ++t) {
        const TS* p = S + int64_t(fAx.Idx[size_t(t)] - Base) * 3;
        const double w = fAx.Wt[size_t(t)];
        for (int c = 0; c < 3; ++c) acc[c] += w * double(p[c]);
      }
      for (int c = 0; c < 3; ++c) {
        double v = acc[c];
        if (Limit) v = LimitTo(v, 255.0);
        if (Round) v = RoundClamped(v, 255.0);
        D[int64_t(k) * 3 + c] = v;
      }
    }
  }
  bool fBicubic;
  TAxis fAx;
  int32_t fLo = 0, fHi = 0;
  TRowRing<double> fRing;
  std::vector<double> fLine, fVert;
};

// ---- projections to 1 bit --------------------------------------------------------------

class TProjection : public TBase {
 public:
  // A single winning pixel in a result pixel's box decides it. Mode 1 sets a bit on a clear
  // background when a bright pixel is found; the other mode clears a bit on a set background when
  // a dark one is.
  TProjection(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN, int32_t Mode)
      : TBase(Src, Wd, Hd, C0, CN), fMode(Mode), fRgb(Src->PixelFormat() == ie24RGB) {
    auto X = [this](int32_t k) { return std::clamp(TruncI(double(fWs) / double(fWd) * k), 0, fWs - 1); };
    fC0s.resize(size_t(fCN));
    fC1s.resize(size_t(fCN));
    for (int32_t kk = 0; kk < fCN; ++kk) {
      const int32_t k = fC0 + kk;
      // Column k covers the source from the previous column's start to its own: reducing 100 to
      // 50, column 10 takes 18 .. 20 and column 11 takes 20 .. 22. Column 0 has none before it and
      // looks at source column 0 alone.
      const int32_t c0 = k == 0 ? 0 : X(k - 1), c1 = k == 0 ? 0 : std::max(X(k), c0);
      fC0s[size_t(kk)] = c0;
      fC1s[size_t(kk)] = c1;
    }
    // Starts never decrease along the window, so its first and last columns bound the source
    // range. This needs a window of at least one column.
    fLo = fC0s.front();
    fHi = std::max(fC1s.back(), fLo);
    fHits.resize(size_t(fHi - fLo + 1));
    fLine.resize(size_t((int64_t(fCN) + 7) / 8));
  }
  TIEPixelFormat Format() const override { return ie1g; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    const double r = double(fHs) / double(fHd);
    for (int32_t y = 0; y < Rows; ++y) {
      const int32_t j = Y + y;
      // Rows use the same rule as the columns, with result row 0 looking at source row 0 alone.
      const int32_t y0 = j == 0 ? 0 : std::clamp(TruncI(r * (j - 1)), 0, fHs - 1);
      const int32_t y1 = j == 0 ? 0 : std::clamp(TruncI(r * j), y0, fHs - 1);
      std::fill(fHits.begin(), fHits.end(), 0);
      for (int32_t sy = y0; sy <= y1; ++sy) {
        const uint8_t* s = fSrc->ScanLine(sy);
        if (!s) continue;
        // Hits are gathered per source column over all rows of the box, so the column boxes below
        // need to look at one line only.
        for (int32_t x = fLo; x <= fHi; ++x) fHits[size_t(x - fLo)] |= uint8_t(Wins(s, x));
      }
      std::fill(fLine.begin(), fLine.end(), fMode == 1 ? 0 : 0xFF);
      for (int32_t kk = 0; kk < fCN; ++kk) {
        bool hit = false;
        for (int32_t x = fC0s[size_t(kk)]; x <= fC1s[size_t(kk)] && !hit; ++x) hit = fHits[size_t(x - fLo)] != 0;
        if (hit) PutBit(fLine.data(), kk, fMode == 1);
      }
      // Whole bytes are copied, so unused bits at the end of the last byte carry the background
      // value.
      if (uint8_t* d = Band->ScanLine(y)) std::memcpy(d, fLine.data(), fLine.size());
    }
  }

 private:
  bool Wins(const uint8_t* row, int32_t x) const {
    if (!fRgb) return BitAt(row, x) == (fMode == 1);
    const uint8_t* p = row + int64_t(x) * 3;
    // All three channels must lie on the same side of 128, and the comparisons are strict: a pixel
    // with a channel of exactly 128 wins in neither mode.
    if (fMode == 1) return p[0] > 128 && p[1] > 128 && p[2] > 128;
    return p[0] < 128 && p[1] < 128 && p[2] < 128;
  }
  int32_t fMode;
  bool fRgb;
  std::vector<int32_t> fC0s, fC1s;
  int32_t fLo = 0, fHi = 0;
  std::vector<uint8_t> fHits, fLine;
};

// ---- 1-bit pictures into gray ----------------------------------------------------------

// Writes gray value g into the three bytes of 24-bit pixel k.
inline void PutGray(uint8_t* d, int32_t k, int g) { std::memset(d + int64_t(k) * 3, g, 3); }

// The box reduction (both ways smaller).
class TMonoBox : public TBase {
 public:
  // Each result pixel is the share of set bits in its box as a gray value. Counting uses running
  // sums along the row, so a wide box costs no more than a narrow one.
  TMonoBox(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN) : TBase(Src, Wd, Hd, C0, CN) {
    const double g = double(fWs) / fWd;
    fB0.resize(size_t(fCN));
    fB1.resize(size_t(fCN));
    for (int32_t kk = 0; kk < fCN; ++kk) {
      const int32_t i = fC0 + kk;
      // The box is centred on g * i: reducing 100 columns to 50, column 10 takes 19 .. 21. At
      // column 0 the start of -1 is limited to 0.
      fB0[size_t(kk)] = int32_t(std::clamp<int64_t>(TruncI(g * i - g / 2), 0, fWs - 1));
      fB1[size_t(kk)] = int32_t(std::clamp<int64_t>(TruncI(g / 2 + g * i), 0, fWs - 1));
    }
    fLo = *std::min_element(fB0.begin(), fB0.end());
    fHi = std::max(*std::max_element(fB1.begin(), fB1.end()), fLo);
    // One entry more than the columns, because entry 0 must stay 0 as the sum before the first
    // column; nothing writes to it.
    fPrefix.resize(size_t(fHi - fLo) + 2);
    fCount.resize(size_t(fCN));
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    const double e = double(fHs) / fHd;
    // The lower end of a row box adds half of the whole part of e, unlike the columns, which add
    // half of the full ratio. Reducing 14 rows to 5, e is 2.8 and row 1 takes source rows 1 .. 3,
    // where half of 2.8 would have given row 4.
    const double f = double(TruncI(e));
    for (int32_t y = 0; y < Rows; ++y) {
      const int32_t i = Y + y;
      const int32_t r0 = int32_t(std::clamp<int64_t>(TruncI(e * i - e / 2), 0, fHs - 1));
      const int32_t r1 = int32_t(std::clamp<int64_t>(TruncI(f / 2 + e * i), 0, fHs - 1));
      std::fill(fCount.begin(), fCount.end(), 0);
      for (int32_t r = r0; r <= r1; ++r) {
        const uint8_t* s = fSrc->ScanLine(r);
        if (!s) continue;
        // Entry m counts the set bits among the first m columns from fLo. Bits 1, 0, 1, 1 give 0,
        // 1, 1, 2, 3, and the last three columns hold 3 - 1 = 2 set bits.
        for (int32_t x = fLo; x <= fHi; ++x) fPrefix[size_t(x - fLo) + 1] = fPrefix[size_t(x - fLo)] + (BitAt(s, x) ? 1 : 0);
        for (int32_t k = 0; k < fCN; ++k) {
          const int32_t a = fB0[size_t(k)], b = fB1[size_t(k)];
          if (b >= a) fCount[size_t(k)] += fPrefix[size_t(b - fLo) + 1] - fPrefix[size_t(a - fLo)];
        }
      }
      uint8_t* d = Band->ScanLine(y);
      if (!d) continue;
      // Rows that could not be read still count here, so they weigh in as clear bits.
      const int64_t rowsN = r1 >= r0 ? r1 - r0 + 1 : 0;
      for (int32_t k = 0; k < fCN; ++k) {
        const int32_t a = fB0[size_t(k)], b = fB1[size_t(k)];
        const int64_t n = rowsN * (b >= a ? b - a + 1 : 0);
        // Three set bits in a box of 9 pixels give 255 * 3 / 9 = 85. An empty box gives black
        // instead of a division by zero.
        PutGray(d, k, n > 0 ? int(255 * fCount[size_t(k)] / n) : 0);
      }
    }
  }

 private:
  std::vector<int32_t> fB0, fB1;
  int32_t fLo = 0, fHi = 0;
  std::vector<int64_t> fPrefix, fCount;
};

// Linear interpolation both ways (fast linear, bilinear and bicubic of a 1-bit picture
// that is not reduced both ways).
class TMonoLinear : public TLinearBase {
 public:
  // Box ends are not asked for: this class interpolates even in a direction that is reduced, as
  // happens when only the other one grows or stays.
  TMonoLinear(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN)
      : TLinearBase(Src, Wd, Hd, C0, CN, false) {
    fRing.Init(2, size_t(fCN));
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    auto make = [this](int32_t r, uint8_t* d) {
      const uint8_t* s = SourceRow(r);
      if (!s) {
        std::memset(d, 0, size_t(fCN));
        return;
      }
      for (int32_t k = 0; k < fCN; ++k) {
        const int32_t a = fX0[size_t(k)], b = std::min(a + 1, fWs - 1);
        // Bits are blended as 0 and 255 with the form that rounds down, so halfway between them is
        // 127 whichever side is set; truncating toward zero would give 128 when going from 255 to
        // 0.
        d[k] = uint8_t(Lerp17<true>(BitAt(s, a) ? 255 : 0, BitAt(s, b) ? 255 : 0, fFx[size_t(k)]));
      }
    };
    for (int32_t y = 0; y < Rows; ++y) {
      const double c = double(Y + y) / fSy;
      const int32_t r = std::clamp(TruncI(c), 0, fHs - 1);
      const int64_t fy = TruncI((c - TruncI(c)) * double(kFix));
      const uint8_t* a = fRing.Get(r, make);
      const uint8_t* b = fRing.Get(r + 1 < fHs ? r + 1 : r, make);
      uint8_t* d = Band->ScanLine(y);
      if (!d) continue;
      for (int32_t k = 0; k < fCN; ++k) PutGray(d, k, int(Lerp17<true>(a[k], b[k], fy)));
    }
  }

 private:
  TRowRing<uint8_t> fRing;
};

// A 1-bit picture at its own size through the fast linear and area filters: itself.
class TMonoCopy : public TBase {
 public:
  using TBase::TBase;
  TIEPixelFormat Format() const override { return ie1g; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    for (int32_t y = 0; y < Rows; ++y) {
      const uint8_t* s = SourceRow(Y + y);
      uint8_t* d = Band->ScanLine(y);
      // A row that cannot be had leaves the band's row as it was, not cleared.
      if (!s || !d) continue;
      // Bits are moved one by one because the window may start in the middle of a source byte.
      for (int32_t k = 0; k < fCN; ++k) PutBit(d, k, BitAt(s, int64_t(fC0) + k));
    }
  }
};

// The nearest source pixel as gray (the filters without a kernel of their own).
class TMonoNearest : public TBase {
 public:
  // Positions are truncated, not rounded: reducing 100 columns to 40, column 3 lies at 7.5 and
  // reads source column 7.
  TMonoNearest(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN) : TBase(Src, Wd, Hd, C0, CN) {
    fX.resize(size_t(fCN));
    for (int32_t k = 0; k < fCN; ++k)
      fX[size_t(k)] = std::clamp(TruncI(double(fWs) / fWd * (fC0 + k)), 0, fWs - 1);
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    for (int32_t y = 0; y < Rows; ++y) {
      const uint8_t* s = SourceRow(std::clamp(TruncI(double(fHs) / fHd * (Y + y)), 0, fHs - 1));
      uint8_t* d = Band->ScanLine(y);
      if (!s || !d) continue;
      for (int32_t k = 0; k < fCN; ++k) PutGray(d, k, BitAt(s, fX[size_t(k)]) ? 255 : 0);
    }
  }

 private:
  std::vector<int32_t> fX;
};

// The kernel convolution of a 1-bit picture (set bits 255, clear bits 0) into gray.
class TMonoConvolve : public TBase {
 public:
  // Works in two passes like the linear scalers: source rows are convolved across into bytes, kept
  // in the ring, then weighted downwards. The kernel is held by reference and is read again in
  // each Produce call, so it must outlive the scaler.
  TMonoConvolve(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN, const TResampleFilterRow& K)
      : TBase(Src, Wd, Hd, C0, CN), fKernel(K) {
    fCols = BuildContributorsRange(fWs, ResampleScale(fWs, fWd), K, fC0, fCN);
    const double scale = ResampleScale(fHs, fHd);
    // When reducing, the kernel widens by the inverse of the scale: a width of 3 at scale 0.5
    // reaches 6 rows either way, and span becomes 15, or the source height plus 1 if that is less.
    const double reach = scale < 1 ? K.Width / scale : K.Width;
    const int64_t span = int64_t(std::min(std::floor(2 * reach) + 3, double(fHs) + 1));
    // At most about 4 MiB of filtered rows: rows are made again past that, alike.
    fRing.Init(int32_t(std::clamp<int64_t>(std::min<int64_t>(span, (int64_t(4) << 20) / fCN), 1, span)), size_t(fCN));
    fAcc.resize(size_t(fCN));
  }
  TIEPixelFormat Format() const override { return ie24RGB; }
  void Produce(int32_t Y, int32_t Rows, TIEBitmap* Band) override {
    const TIEContributorList rows = BuildContributorsRange(fHs, ResampleScale(fHs, fHd), fKernel, Y, Rows);
    auto make = [this](int32_t r, uint8_t* d) {
      const uint8_t* s = SourceRow(r);
      if (!s) {
        std::memset(d, 0, size_t(fCN));
        return;
      }
      for (int32_t k = 0; k < fCN; ++k) {
        const TIEContributorList::TPair* p = fCols.Of(k);
        const int32_t n = fCols.Count(k);
        int64_t acc = 0;
        // Weights may be negative, so the sum is signed and may leave the byte range until
        // Normalize limits it.
        for (int32_t t = 0; t < n; ++t) acc += int64_t(p[t].Weight) * (BitAt(s, p[t].Pixel) ? 255 : 0);
        d[k] = Normalize(acc, fCols.WeightSum[size_t(k)]);
      }
    };
    for (int32_t y = 0; y < Rows; ++y) {
      const TIEContributorList::TPair* p = rows.Of(y);
      const int32_t n = rows.Count(y);
      std::fill(fAcc.begin(), fAcc.end(), 0);
      for (int32_t t = 0; t < n; ++t) {
        // Row numbers are kept inside the source before they reach the ring, which cannot take a
        // negative one.
        const uint8_t* h = fRing.Get(std::clamp(p[t].Pixel, 0, fHs - 1), make);
        const int64_t w = p[t].Weight;
        for (int32_t k = 0; k < fCN; ++k) fAcc[size_t(k)] += w * h[k];
      }
      uint8_t* d = Band->ScanLine(y);
      if (!d) continue;
      // The divisor is this row's own weight sum, not a total shared by all rows.
      const int32_t S = rows.WeightSum[size_t(y)];
      for (int32_t k = 0; k < fCN; ++k) PutGray(d, k, Normalize(fAcc[size_t(k)], S));
    }
  }

 private:
  // T div S limited to a byte; S = 0: T shifted right by 8 as an unsigned 32-bit number.
  static uint8_t Normalize(int64_t T, int32_t S) {
    // With S = 256, T = 70000 gives 273 and ends as 255, while T = -500 gives -1 and ends as 0.
    const int64_t v = S != 0 ? T / S : int64_t(uint32_t(T) >> 8);
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  const TResampleFilterRow& fKernel;
  TIEContributorList fCols;
  TRowRing<uint8_t> fRing;
  std::vector<int64_t> fAcc;
};

// A 1 x 1 picture: every pixel is its colour, as the engine fills it.
class TFillFirst : public TBase {
 public:
  // No position matters for a single colour, so Produce ignores the rows asked for and fills the
  // whole band. The caller chooses the format, since a projection gives 1 bit and the other
  // filters 24.
  TFillFirst(TIEBitmap* Src, int32_t Wd, int32_t Hd, int32_t C0, int32_t CN, TIEPixelFormat F)
      : TBase(Src, Wd, Hd, C0, CN), fFormat(F) {}
  TIEPixelFormat Format() const override { return fFormat; }
  void Produce(int32_t, int32_t, TIEBitmap* Band) override { FillFromFirstPixel(fSrc, Band); }

 private:
  TIEPixelFormat fFormat;
};

}  // namespace iebandscale

std::unique_ptr<TIEBandScaler> MakeBandScaler(TIEBitmap* Src, int32_t DstWidth, int32_t DstHeight,
                                              TResampleFilter Filter, int32_t ColFirst, int32_t ColCount) {
  using namespace iebandscale;
  // nullptr means that no band scaler serves the request, either because of these arguments or
  // because of the format and filter below, so callers must test for it. The window's end is added
  // in 64 bits, as ColFirst + ColCount could overflow.
  if (!Src || Src->IsEmpty() || Src->Width() <= 0 || Src->Height() <= 0 || DstWidth <= 0 || DstHeight <= 0 ||
      ColFirst < 0 || ColCount <= 0 || int64_t(ColFirst) + ColCount > DstWidth)
    return nullptr;
  const TIEPixelFormat pf = Src->PixelFormat();
  const bool projection = Filter == rfProjectBW || Filter == rfProjectWB;
  const int32_t mode = Filter == rfProjectBW ? 0 : 1;
  const int32_t W = DstWidth, H = DstHeight, C0 = ColFirst, CN = ColCount;
  const bool single = Src->Width() == 1 && Src->Height() == 1;
  if (pf == ie24RGB) {
    // The single-pixel case has to come before the filter classes, which would otherwise take it.
    // It covers only the filters that a 24-bit picture has a scaler for here; the rest still end
    // in nullptr.
    if (single && (projection || Filter == rfFastLinear || Filter == rfBilinear || Filter == rfBicubic))
      return std::make_unique<TFillFirst>(Src, W, H, C0, CN, projection ? ie1g : ie24RGB);
    if (projection) return std::make_unique<TProjection>(Src, W, H, C0, CN, mode);
    if (Filter == rfFastLinear) return std::make_unique<TFastLinear24>(Src, W, H, C0, CN);
    if (Filter == rfBilinear || Filter == rfBicubic)
      return std::make_unique<TArea24>(Src, W, H, C0, CN, Filter == rfBicubic);
    return nullptr;
  }
  if (pf != ie1g) return nullptr;
  // Projections are settled before the single-pixel test further down, so a 1 x 1 picture of 1 bit
  // is projected like a larger one.
  if (projection) return std::make_unique<TProjection>(Src, W, H, C0, CN, mode);
  if (Filter == rfFastLinear || Filter == rfBilinear || Filter == rfBicubic) {
    const double sx = double(W) / double(Src->Width()), sy = double(H) / double(Src->Height());
    // Equal size is tested first and stays at 1 bit; the quotient of equal numbers is exactly 1,
    // so comparing doubles works. Reducing both ways takes the box, and mixed cases such as half
    // the width at the same height fall to interpolation.
    if (sx == 1 && sy == 1) return std::make_unique<TMonoCopy>(Src, W, H, C0, CN);
    if (sx < 1 && sy < 1) return std::make_unique<TMonoBox>(Src, W, H, C0, CN);
    return std::make_unique<TMonoLinear>(Src, W, H, C0, CN);
  }
  if (single) return std::make_unique<TFillFirst>(Src, W, H, C0, CN, ie24RGB);
  // Filters found in the kernel table are convolved; whatever is left takes the nearest pixel, so
  // a 1-bit picture with a valid window is never refused.
  if (const TResampleFilterRow* K = FindResampleFilter(Filter)) return std::make_unique<TMonoConvolve>(Src, W, H, C0, CN, *K);
  return std::make_unique<TMonoNearest>(Src, W, H, C0, CN);
}
