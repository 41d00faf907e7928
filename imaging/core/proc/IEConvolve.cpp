// The linear filters: the threaded kernel convolution and the 3 x 3 table filter.
#include "imaging/core/proc/IEConvolve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEThreadPool.h"
#include "imaging/core/util/IEUtils.h"

namespace {

uint8_t RoundToByte(double V) {
  if (!(V > 0)) return 0;  // NaN too
  if (V >= 255) return 255;
  return uint8_t(IERound(V));
}

// What every worker of one convolution shares; all of it is read only except the output,
// of which each worker writes its own rows.
struct TConvolveShared {
  TIEBitmap* Bitmap;
  bool RowsStay;  // row pointers stay valid (memory storage) and may be held at once
  const double* Kernel;
  int32_t KW, KH;
  double Factor;
  int32_t X1, X2, Y1;  // columns X1..X2-1; output row 0 is image row Y1
  uint8_t* Out;
  int64_t OutRowLen;
  TObject* Sender;
  TIEProgressEvent OnProgress;
};

// Acc[i] += K * A[i], one rounding per product and per sum (never fused), so the result
// is the same whichever form runs.
[[gnu::always_inline]] inline void MacDoubleBody(double* __restrict Acc, const uint8_t* __restrict A, double K,
                                                 size_t N) {
#ifdef __clang__  // gcc never fuses here: the avx2 target has no fused multiply-add
#pragma STDC FP_CONTRACT OFF
#endif
  for (size_t i = 0; i < N; ++i) {
    const double t = K * double(A[i]);
    Acc[i] += t;
  }
}
__attribute__((target("avx2"))) void MacDoubleAvx2(double* Acc, const uint8_t* A, double K, size_t N) {
  MacDoubleBody(Acc, A, K, N);
}
void MacDoublePlain(double* Acc, const uint8_t* A, double K, size_t N) { MacDoubleBody(Acc, A, K, N); }
const auto kMacDouble = __builtin_cpu_supports("avx2") ? MacDoubleAvx2 : MacDoublePlain;

class TConvolveThread : public TIEThread {
 public:
  TConvolveThread(const TConvolveShared& S, int32_t First, int32_t Last, int32_t Index)
      : fS(S), fFirst(First), fLast(Last), fIndex(Index) {}

 protected:
  void Execute() override {
    const TConvolveShared& s = fS;
    const int32_t cols = s.X2 - s.X1, H = s.Bitmap->Height(), W = s.Bitmap->Width();
    const int32_t ry = s.KH / 2, rx = s.KW / 2;
    // Each kernel row's source row, columns X1 - rx .. X2 - 1 + rx with the edge pixels
    // repeated past the picture: tap i of output column x reads padded column x + i.
    const size_t padLen = (size_t(cols) + 2 * size_t(rx)) * 3;
    std::vector<uint8_t> pads(padLen * size_t(s.KH));
    std::vector<int32_t> srcCol(padLen / 3);
    for (size_t p = 0; p < srcCol.size(); ++p)
      srcCol[p] = std::clamp(int32_t(int64_t(s.X1) - rx + int64_t(p)), 0, W - 1);
    constexpr size_t kBlock = 1024;
    std::vector<double> acc(kBlock);
    int32_t last = -1;
    for (int32_t y = fFirst; y <= fLast; ++y) {
      for (int32_t j = 0; j < s.KH; ++j) {
        const uint8_t* row = s.Bitmap->ScanLine(std::clamp(y + j - ry, 0, H - 1));
        uint8_t* p = pads.data() + size_t(j) * padLen;
        // The run inside the picture in one copy, the repeated edges pixel by pixel.
        const int32_t in0 = std::max(0, rx - s.X1), in1 = int32_t(srcCol.size()) - std::max(0, s.X2 + rx - W);
        if (in1 > in0) std::memcpy(p + size_t(in0) * 3, row + size_t(srcCol[size_t(in0)]) * 3, size_t(in1 - in0) * 3);
        for (int32_t q = 0; q < int32_t(srcCol.size()); ++q)
          if (q < in0 || q >= in1) std::memcpy(p + size_t(q) * 3, row + size_t(srcCol[size_t(q)]) * 3, 3);
      }
      uint8_t* out = s.Out + (y - s.Y1) * s.OutRowLen;
      const size_t n3 = size_t(cols) * 3;
      for (size_t b0 = 0; b0 < n3; b0 += kBlock) {
        const size_t n = std::min(kBlock, n3 - b0);
        std::fill(acc.begin(), acc.begin() + ptrdiff_t(n), 0.0);
        // Per pixel the terms are added in kernel order (rows from the top, then columns).
        for (int32_t j = 0; j < s.KH; ++j)
          for (int32_t i = 0; i < s.KW; ++i)
            kMacDouble(acc.data(), pads.data() + size_t(j) * padLen + size_t(i) * 3 + b0,
                       s.Kernel[size_t(j) * size_t(s.KW) + size_t(i)], n);
        for (size_t k = 0; k < n; ++k) out[b0 + k] = RoundToByte(acc[k] * s.Factor);
      }
      if (fIndex == 0 && s.OnProgress) {
        // A one-row band is complete after its row.
        const int32_t per = fLast == fFirst ? 100 : TruncToInt(double(y - fFirst) / (fLast - fFirst) * 100);
        if (per != last) {
          last = per;
          s.OnProgress(s.Sender, per);
        }
      }
    }
  }

 private:
  const TConvolveShared& fS;
  int32_t fFirst, fLast, fIndex;
};

// Acc[i] += W * (A[i] + B[i]): the sums are integers, so the order of the taps does not
// change them; the loops run over whole runs so they vectorise.
[[gnu::always_inline]] inline void MacBody(uint32_t* __restrict Acc, const uint8_t* __restrict A,
                                           const uint8_t* __restrict B, uint32_t W, size_t N) {
  if (B) {
    for (size_t i = 0; i < N; ++i) Acc[i] += W * uint32_t(uint16_t(A[i] + B[i]));
  } else {
    for (size_t i = 0; i < N; ++i) Acc[i] += W * uint32_t(A[i]);
  }
}

__attribute__((target("avx2"))) void MacAvx2(uint32_t* Acc, const uint8_t* A, const uint8_t* B, uint32_t W,
                                             size_t N) {
  MacBody(Acc, A, B, W, N);
}
void MacPlain(uint32_t* Acc, const uint8_t* A, const uint8_t* B, uint32_t W, size_t N) { MacBody(Acc, A, B, W, N); }

using TMacProc = void (*)(uint32_t*, const uint8_t*, const uint8_t*, uint32_t, size_t);
const TMacProc kMac = __builtin_cpu_supports("avx2") ? MacAvx2 : MacPlain;

// The rows of a 3 x 3 filter whose sums cannot leave 32 bits (sum of |coefficient| x 255
// below 2^31): the nine taps are added over blocks of each row, then |sum| div Divisor by
// an exact multiply-and-shift. Rows are written in place, the filter reading copies of the
// original rows above and below. Same bytes as the 64-bit path.
template <int Channels>
bool Filter3x3Rows32(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                     const TIEKernelProgress* Progress) {
  int64_t reach = 0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) reach += std::abs(int64_t(Filter.Values[j][i])) * 255;
  if (reach >= (int64_t(1) << 31)) return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int64_t div = Filter.Divisor == 0 ? 1 : Filter.Divisor;
  // a div d = (a * M) >> Shift for every a below 2^31, with l = ceil(log2 d) and
  // M = ceil(2^(31 + l) / d) (below 2^33: the product stays within 64 bits).
  const uint64_t d = uint64_t(div < 0 ? -div : div);
  int32_t l = 0;
  while ((uint64_t(1) << l) < d) ++l;
  const int32_t shift = 31 + l;
  const uint64_t M = ((uint64_t(1) << shift) + d - 1) / d;
  const int32_t cols = X2 - X1;
  const size_t rowBytes = size_t(cols) * Channels;
  // Three source rows, each with its edge pixel repeated on both sides.
  const size_t padLen = (size_t(W) + 2) * Channels;
  std::vector<uint8_t> store(padLen * 3);
  uint8_t* rows[3] = {store.data(), store.data() + padLen, store.data() + 2 * padLen};
  auto load = [&](uint8_t* p, int32_t y) {
    const uint8_t* s = Bitmap->ScanLine(std::clamp(y, 0, H - 1));
    std::memcpy(p + Channels, s, size_t(W) * Channels);
    std::memcpy(p, s, Channels);
    std::memcpy(p + (size_t(W) + 1) * Channels, s + size_t(W - 1) * Channels, Channels);
  };
  load(rows[0], Y1 - 1);
  load(rows[1], Y1);
  constexpr size_t kBlock = 2048;
  std::vector<uint32_t> acc(kBlock);
  int32_t lastReport = -1;
  for (int32_t y = Y1; y < Y2; ++y) {
    load(rows[2], y + 1);  // not written yet: rows are written from the top
    uint8_t* o = Bitmap->ScanLine(y) + size_t(X1) * Channels;
    for (size_t b0 = 0; b0 < rowBytes; b0 += kBlock) {
      const size_t n = std::min(kBlock, rowBytes - b0);
      std::fill(acc.begin(), acc.begin() + ptrdiff_t(n), 0u);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const int32_t c = Filter.Values[j][i];
          // Output column X1 + k reads padded column X1 + k + i (source column X1 + k + i - 1).
          if (c) kMac(acc.data(), rows[j] + (size_t(X1) + size_t(i)) * Channels + b0, nullptr, uint32_t(c), n);
        }
      if (div < 0) {
        std::fill(o + b0, o + b0 + n, uint8_t(0));  // |sum| div a negative divisor is never above 0
      } else {
        for (size_t k = 0; k < n; ++k) {
          const int32_t v = int32_t(acc[k]);
          const uint64_t a = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
          const uint64_t q = (a * M) >> shift;
          o[b0 + k] = q >= 255 ? 255 : uint8_t(q);
        }
      }
    }
    std::rotate(rows, rows + 1, rows + 3);
    if (Progress && Progress->OnProgress) {
      const int32_t per = int32_t(Progress->Step * (y - Y1 + 1));
      if (per != lastReport) {
        lastReport = per;
        Progress->OnProgress(Progress->Sender, per);
      }
    }
  }
  return true;
}

template <int Channels>
void Filter3x3(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
               const TIEKernelProgress* Progress) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, W);
  Y2 = std::min(Y2, H);
  if (X2 <= X1 || Y2 <= Y1) return;
  if (Filter3x3Rows32<Channels>(Bitmap, Filter, X1, Y1, X2, Y2, Progress)) return;
  // Coefficient times level, for each of the nine positions.
  std::vector<int64_t> table(9 * 256);
  for (int k = 0; k < 9; ++k)
    for (int v = 0; v < 256; ++v) table[size_t(k) * 256 + size_t(v)] = int64_t(Filter.Values[k / 3][k % 3]) * v;
  const int64_t div = Filter.Divisor == 0 ? 1 : Filter.Divisor;
  const int32_t cols = X2 - X1;
  const size_t rowBytes = size_t(cols) * Channels;
  std::vector<uint8_t> out(rowBytes * size_t(Y2 - Y1));
  std::vector<uint8_t> rows(size_t(W) * Channels * 3);
  int32_t lastReport = -1;
  for (int32_t y = Y1; y < Y2; ++y) {
    // The three rows as copies: a file-backed row is only valid until the next is asked for.
    for (int j = 0; j < 3; ++j)
      std::memcpy(rows.data() + size_t(j) * size_t(W) * Channels, Bitmap->ScanLine(std::clamp(y + j - 1, 0, H - 1)),
                  size_t(W) * Channels);
    uint8_t* o = out.data() + size_t(y - Y1) * rowBytes;
    for (int32_t x = X1; x < X2; ++x) {
      const int32_t xs[3] = {std::max(x - 1, 0), x, std::min(x + 1, W - 1)};
      for (int c = 0; c < Channels; ++c) {
        int64_t sum = 0;
        for (int j = 0; j < 3; ++j) {
          const uint8_t* r = rows.data() + size_t(j) * size_t(W) * Channels;
          for (int i = 0; i < 3; ++i) sum += table[size_t(j * 3 + i) * 256 + r[size_t(xs[i]) * Channels + c]];
        }
        const int64_t v = (sum < 0 ? -sum : sum) / div;
        o[size_t(x - X1) * Channels + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    if (Progress && Progress->OnProgress) {
      const int32_t per = int32_t(Progress->Step * (y - Y1 + 1));
      if (per != lastReport) {
        lastReport = per;
        Progress->OnProgress(Progress->Sender, per);
      }
    }
  }
  for (int32_t y = Y1; y < Y2; ++y)
    std::memcpy(Bitmap->ScanLine(y) + size_t(X1) * Channels, out.data() + size_t(y - Y1) * rowBytes, rowBytes);
}

}  // namespace

void MacBytes(uint32_t* Acc, const uint8_t* A, const uint8_t* B, uint32_t W, size_t N) { kMac(Acc, A, B, W, N); }

std::vector<std::pair<int32_t, int32_t>> ConvolveWorkerRows(int32_t First, int32_t Last, int32_t Workers) {
  std::vector<std::pair<int32_t, int32_t>> bands;
  if (Last < First) return bands;
  Workers = std::clamp<int64_t>(Workers, 1, int64_t(Last) - First + 1);
  const int32_t per = int32_t((int64_t(Last) - First) / Workers);
  int64_t start = First;
  for (int32_t w = 0; w < Workers && start <= Last; ++w) {
    int64_t end = w == Workers - 1 ? Last : std::min<int64_t>(start + per, Last);
    bands.emplace_back(int32_t(start), int32_t(end));
    start = end + 1;
  }
  return bands;
}

bool ConvolveIEBitmap(TIEBitmap* Bitmap, const double* Kernel, int64_t KernelCount, int32_t KernelWidth,
                      int32_t KernelHeight, double Factor, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      TObject* Sender, const TIEProgressEvent& OnProgress, int32_t Threads) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || Bitmap->IsEmpty() || !Kernel) return false;
  // Only odd, positive sizes name a centred kernel; the coefficients must all be there.
  if (KernelWidth <= 0 || KernelHeight <= 0 || KernelWidth % 2 == 0 || KernelHeight % 2 == 0 ||
      KernelCount < int64_t(KernelWidth) * KernelHeight || !std::isfinite(Factor))
    return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, W);
  Y2 = std::min(Y2, H);
  if (X2 <= X1 || Y2 <= Y1) return true;
  // A kernel wider than the picture reads its edge columns again and again: the offsets
  // beyond the picture's own size add nothing new, but stay correct through the map.
  const int32_t cols = X2 - X1;
  TConvolveShared s{Bitmap, Bitmap->Location() != ieFile && !Bitmap->IsVirtual(), Kernel, KernelWidth, KernelHeight,
                    Factor, X1, X2, Y1, nullptr, int64_t(cols) * 3, Sender, OnProgress};
  std::vector<uint8_t> out(size_t(cols) * 3 * size_t(Y2 - Y1));
  s.Out = out.data();
  // A file-backed picture maps its rows one at a time: one worker.
  int32_t n = !s.RowsStay ? 1 : Threads > 0 ? Threads : GetCoresCount();
  const auto bands = ConvolveWorkerRows(Y1, Y2 - 1, n);
  {
    TIEThreadPool pool;
    for (size_t w = 0; w < bands.size(); ++w)
      pool.Add(new TConvolveThread(s, bands[w].first, bands[w].second, int32_t(w)));
    pool.Join();
  }
  for (int32_t y = Y1; y < Y2; ++y)
    std::memcpy(Bitmap->ScanLine(y) + size_t(X1) * 3, out.data() + size_t(y - Y1) * size_t(cols) * 3,
                size_t(cols) * 3);
  return true;
}

void ApplyFilter3x3(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                    const TIEKernelProgress* Progress) {
  if (Bitmap && Bitmap->PixelFormat() == ie24RGB) Filter3x3<3>(Bitmap, Filter, X1, Y1, X2, Y2, Progress);
}

void ApplyFilterGray8(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      const TIEKernelProgress* Progress) {
  if (Bitmap && Bitmap->PixelFormat() == ie8g) Filter3x3<1>(Bitmap, Filter, X1, Y1, X2, Y2, Progress);
}
