// The rotation kernels and the bitmap's Rotate. Results are built in temporary memory
// bitmaps and handed back with AssignImage, so the image keeps its alpha channel object
// and storage preferences, and a refused size leaves it untouched. Rows go to threads only
// when nobody listens for progress; every row (or column) is worked out on its own, so the
// bytes do not depend on the number of threads.
#include "imaging/core/proc/IERotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEThreadPool.h"
#include "imaging/core/util/IEUtils.h"

namespace {


// Angles beyond this carry no fraction of a degree any more, and their thousandths no
// longer fit the 64-bit reduction.
bool UsableAngle(double a) { return std::isfinite(a) && std::fabs(a) <= 1e15; }


// The rows of a bitmap as stable pointers: the bitmap's own for storage that stays mapped,
// a copy (written back by Commit) for file-backed storage, whose rows are views.
class TRowTable {
 public:
  TRowTable(TIEBitmap* B, bool Write) : fB(B), fWrite(Write) {
    const int32_t h = B->Height();
    fRows.resize(size_t(h));
    fDirect = B->Location() != ieFile;
    fLen = B->Rowlen();
    if (fDirect) {
      for (int32_t y = 0; y < h; ++y) fRows[size_t(y)] = B->ScanLine(y);
    } else {
      fCopy.resize(size_t(fLen) * size_t(h));
      for (int32_t y = 0; y < h; ++y) {
        fRows[size_t(y)] = fCopy.data() + size_t(fLen) * size_t(y);
        std::memcpy(fRows[size_t(y)], B->ScanLine(y), size_t(fLen));
      }
    }
  }
  void Commit() {
    if (fDirect || !fWrite) return;
    for (size_t y = 0; y < fRows.size(); ++y) std::memcpy(fB->ScanLine(int32_t(y)), fRows[y], size_t(fLen));
  }
  uint8_t* operator[](int32_t y) const { return fRows[size_t(y)]; }

 private:
  TIEBitmap* fB;
  bool fWrite, fDirect = true;
  int64_t fLen = 0;
  std::vector<uint8_t*> fRows;
  std::vector<uint8_t> fCopy;
};

// As many as the other image operations take: the cores this process may run on.
int32_t WorkerThreads() { return std::clamp<int32_t>(GetCoresCount(), 1, 16); }

// Band(first, last) over 0..Count-1, split into bands on threads unless Serial.
void ForBands(int32_t Count, bool Serial, const std::function<void(int32_t, int32_t)>& Band) {
  const int32_t threads = Serial ? 1 : std::min(WorkerThreads(), std::max<int32_t>(1, Count / 16));
  if (threads <= 1) {
    Band(0, Count);
    return;
  }
  std::vector<std::thread> pool;
  std::exception_ptr error;
  std::mutex m;
  const int32_t step = (Count + threads - 1) / threads;
  for (int32_t t = 0; t < threads; ++t) {
    const int32_t a = t * step, b = std::min(Count, a + step);
    if (a >= b) break;
    pool.emplace_back([&, a, b] {
      try {
        Band(a, b);
      } catch (...) {
        std::lock_guard<std::mutex> l(m);
        if (!error) error = std::current_exception();
      }
    });
  }
  for (auto& th : pool) th.join();
  if (error) std::rethrow_exception(error);
}

// Reports Trunc(Index * 100 / Total) when assigned, only when it changed unless Every.
struct TPercent {
  TObject* Sender;
  const TIEProgressEvent& Event;
  bool Every;
  int32_t Last = -1;
  void Step(int64_t Index, int64_t Total) {
    if (!Event || Total <= 0) return;
    const int32_t p = int32_t(Index * 100 / Total);
    if (Every || p != Last) {
      Last = p;
      Event(Sender, p);
    }
  }
};

// A memory bitmap of the size and format, the palette taken from Like; false when the size
// is refused.
bool MakeTemp(TIEBitmap& T, int64_t W, int64_t H, TIEBitmap* Like) {
  if (W <= 0 || H <= 0 || W > INT32_MAX || H > INT32_MAX || !IEImageSizeAllowed(W, H, Like->BitCount())) return false;
  T.SetLocation(ieMemory);
  if (!T.Allocate(int32_t(W), int32_t(H), Like->PixelFormat())) return false;
  Like->CopyPaletteTo(&T);
  return true;
}

// Blend of the previous value p and the current value c with weight f (1/4096 of p),
// rounded to nearest. f lies in 0..4095 (see ShiftParts), so the blend never leaves the
// range of its two values.
inline uint8_t Blend(int32_t f, int32_t p, int32_t c) {
  return ClampByte((f * p + (4096 - f) * c + 2048) >> 12);
}

// A shear's shift S as the column (or row) B the first pixel goes to and the weight f (in
// 1/4096) of the pixel before it in the blend: S = B + f/4096. The weight is measured from
// the rounded shift, and when the shift was rounded up it comes out negative: a negative
// weight would extrapolate each pixel away from its neighbour, which brightens the edges
// against a dark background (and darkens them against a light one). The pixels then start
// a place to the left with the weight made positive, which puts every pixel where the
// shift puts it and blends it with its true neighbour.
inline void ShiftParts(double S, bool TruncWeight, int64_t& B, int32_t& f) {
  B = IERound(S);
  const double w = (S - double(B)) * 4096;
  f = int32_t(TruncWeight ? std::trunc(w) : double(IERound(w)));
  if (f < 0) {
    B -= 1;
    f += 4096;
  }
}

template <int N>
inline void BlendPx(uint8_t* d, int32_t f, const uint8_t* p, const uint8_t* c) {
  for (int i = 0; i < N; ++i) d[i] = Blend(f, p[i], c[i]);
}

template <int N>
inline void FillPx(uint8_t* d, int64_t Count, const uint8_t* v) {
  if (N == 1) {
    std::memset(d, v[0], size_t(Count));
    return;
  }
  for (int64_t i = 0; i < Count; ++i) std::memcpy(d + i * N, v, N);
}

// The three shears of an N-byte-per-pixel image. False (image unchanged) when a size is
// refused.
template <int N>
bool ShearRotate(TIEBitmap* Bitmap, bool Antialias, const uint8_t* Bg, TObject* Sender,
                 const TIEProgressEvent& OnProgress, double Angle, bool ReportEvery) {
  if (!UsableAngle(Angle) || !Bitmap || Bitmap->IsEmpty() || Bitmap->IsVirtual()) return false;
  double A = double(int64_t(std::trunc(Angle * 1000)) % 360000) / 1000;
  // Whole quarter turns first, each into a temporary of its own.
  std::unique_ptr<TIEBitmap> turned;
  TIEBitmap* cur = Bitmap;
  while (A > 45 || A < -45) {
    auto next = std::make_unique<TIEBitmap>();
    next->SetLocation(ieMemory);
    const bool ok = A > 45 ? QuarterTurnBackCopy(cur, next.get()) : QuarterTurnCopy(cur, next.get());
    if (!ok) return false;
    A += A > 45 ? -90 : 90;
    turned = std::move(next);
    cur = turned.get();
  }
  if (A == 0) {
    if (cur != Bitmap) Bitmap->AssignImage(cur);
    return true;
  }
  const int64_t W = cur->Width(), H = cur->Height();
  const double th = A * std::numbers::pi / 180;
  const double t = std::fabs(std::sin(th / 2) / std::cos(th / 2)), s = std::fabs(std::sin(th));
  const int64_t W1 = IERound(double(H) * t + double(W) + 1);
  const int64_t h = IERound(double(W1 - W) * s);
  const int64_t L = IERound(double(H) + s * double(W1) + 1);
  const int64_t m = IERound(t * double(L - H - h));
  const int64_t H2 = IERound(double(L - 2 * h));
  const int64_t W3 = IERound(double(W1) + t * double(H2) + 1 - double(2 * m));
  if (!IEImageSizeAllowed(W1, H, N * 8) || !IEImageSizeAllowed(W1, H2, N * 8)) return false;
  TIEBitmap out;
  if (!MakeTemp(out, W3, H2, cur)) return false;

  const bool serial = bool(OnProgress);
  TPercent progress{Sender, OnProgress, ReportEvery};
  const int64_t total = H + W1 + H2;
  const int64_t stride1 = W1 * N;
  std::vector<uint8_t> buf1(size_t(stride1 * H)), buf2(size_t(stride1 * H2));
  TRowTable src(cur, false);

  // Pass 1: rows shifted right by t per row.
  ForBands(int32_t(H), serial, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* sr = src[y];
      uint8_t* d = buf1.data() + stride1 * y;
      FillPx<N>(d, W1, Bg);
      int64_t B = 0;
      int32_t f = 0;
      ShiftParts(th <= 0 ? t * double(H - y) : t * double(y), true, B, f);
      for (int64_t k = 0; k < W; ++k) {
        const int64_t col = B + k;
        if (col < 0 || col >= W1) continue;
        if (Antialias) BlendPx<N>(d + col * N, f, k ? sr + (k - 1) * N : Bg, sr + k * N);
        else std::memcpy(d + col * N, sr + k * N, N);
      }
      if (Antialias && f > 0 && B + W < W1 && B + W >= 0) BlendPx<N>(d + (B + W) * N, f, sr + (W - 1) * N, Bg);
      progress.Step(y, total);
    }
  });

  // Pass 2: columns shifted down by s per column, walked row by row in column bands.
  ForBands(int32_t(H2), serial, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) FillPx<N>(buf2.data() + stride1 * y, W1, Bg);
  });
  std::vector<int64_t> colB(static_cast<size_t>(W1));
  std::vector<int32_t> colF(static_cast<size_t>(W1));
  for (int64_t x = 0; x < W1; ++x) {
    ShiftParts(th <= 0 ? s * double(x) : s * double(W1 - x), false, colB[size_t(x)], colF[size_t(x)]);
  }
  // Each pixel blends with the pixel above it in the column, also when that one falls
  // outside the result.
  ForBands(int32_t(W1), serial, [&](int32_t x0, int32_t x1) {
    for (int64_t k = 0; k < H; ++k) {
      const uint8_t* row = buf1.data() + stride1 * k;
      for (int32_t x = x0; x < x1; ++x) {
        const int64_t r = colB[size_t(x)] - h + k;
        if (r < 0 || r >= H2) continue;
        const uint8_t* c = row + int64_t(x) * N;
        uint8_t* d = buf2.data() + stride1 * r + int64_t(x) * N;
        if (Antialias) BlendPx<N>(d, colF[size_t(x)], k ? c - stride1 : Bg, c);
        else std::memcpy(d, c, N);
      }
    }
    const uint8_t* last = buf1.data() + stride1 * (H - 1);
    for (int32_t x = x0; x < x1; ++x) {
      const int64_t r = colB[size_t(x)] - h + H;
      if (Antialias && colF[size_t(x)] > 0 && r >= 0 && r < H2)
        BlendPx<N>(buf2.data() + stride1 * r + int64_t(x) * N, colF[size_t(x)], last + int64_t(x) * N, Bg);
    }
  });
  for (int64_t x = 0; x < W1; ++x) progress.Step(H + x, total);

  // Pass 3: rows shifted right by t per row into the result.
  TRowTable dst(&out, true);
  ForBands(int32_t(H2), serial, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* d = dst[y];
      FillPx<N>(d, W3, Bg);
      const uint8_t* sr = buf2.data() + stride1 * y;
      int64_t B = 0;
      int32_t f = 0;
      ShiftParts(th <= 0 ? t * double(H2 - y) : t * double(y), false, B, f);
      // Each pixel blends with the pixel before it in the row, also when that one fell
      // outside the result.
      const uint8_t* prev = Bg;
      for (int64_t i = 0; i < W1; ++i, prev = sr + (i - 1) * N) {
        const int64_t c = B - m + i;
        if (c < 0 || c >= W3) continue;
        if (Antialias) BlendPx<N>(d + c * N, f, prev, sr + i * N);
        else std::memcpy(d + c * N, sr + i * N, N);
      }
      const int64_t c = B - m + W1;
      if (Antialias && f > 0 && c >= 0 && c < W3) BlendPx<N>(d + c * N, f, prev, Bg);
      progress.Step(H + W1 + y, total);
    }
  });
  dst.Commit();
  Bitmap->AssignImage(&out);
  return true;
}

// The quantised mapping shared by the 1-bit and one-byte nearest kernels: for destination
// (i, y) the source column bx[y] + px[i] and row by[y] + py[i].
struct TCutMapping {
  int64_t Wd = 0, Hd = 0;
  std::vector<int64_t> px, py;
  double C = 0, S = 0, W = 0, H = 0;
  bool Make(int64_t Width, int64_t Height, double Angle) {
    const double phi = -Angle * std::numbers::pi / 180;
    C = std::trunc(std::cos(phi) * 10000) / 10000;
    S = std::trunc(std::sin(phi) * 10000) / 10000;
    W = double(Width);
    H = double(Height);
    // A picture of one pixel would shrink to nothing with the cut sine and cosine.
    Wd = std::max<int64_t>(1, int64_t(std::trunc(std::fabs(W * C) + std::fabs(H * S))));
    Hd = std::max<int64_t>(1, int64_t(std::trunc(std::fabs(S * W) + std::fabs(C * H))));
    if (!IEImageSizeAllowed(Wd, Hd, 8)) return false;
    px.resize(size_t(Wd));
    py.resize(size_t(Wd));
    const double ox = double(Wd) / 2 - 0.5;
    for (int64_t i = 0; i < Wd; ++i) {
      px[size_t(i)] = int64_t(std::trunc(C * (double(i) - ox)));
      py[size_t(i)] = int64_t(std::trunc(-S * (double(i) - ox)));
    }
    return true;
  }
  void Row(int64_t y, int64_t& bx, int64_t& by) const {
    const double u = double(y) - (double(Hd) / 2 - 0.5);
    bx = int64_t(std::trunc(S * u + (W / 2 - 0.5)));
    by = int64_t(std::trunc(C * u + (H / 2 - 0.5)));
  }
};

// The exact turn of an angle in whole quarter turns: 1 counter-clockwise, 2 half, 3
// clockwise, 0 none; -1 for any other angle.
int32_t ExactTurn(double Angle) {
  if (Angle != std::trunc(Angle)) return -1;
  const int64_t a = int64_t(Angle);
  if (a % 90 != 0) return -1;
  return int32_t(((a / 90) % 4 + 4) % 4);
}

// Src turned by whole quarters into Dst (any format).
bool TurnInto(TIEBitmap* Src, TIEBitmap* Dst, int32_t Quarters) {
  if (Quarters == 1) return QuarterTurnBackCopy(Src, Dst);
  if (Quarters == 3) return QuarterTurnCopy(Src, Dst);
  if (Quarters == 0) {
    Dst->Assign(Src);
    return !Dst->IsEmpty();
  }
  Dst->SetLocation(ieMemory);
  if (!Dst->Allocate(Src->Width(), Src->Height(), Src->PixelFormat())) return false;
  Src->CopyPaletteTo(Dst);
  const int32_t W = Src->Width(), H = Src->Height();
  const bool bits = Src->PixelFormat() == ie1g;
  const int32_t pb = Src->BitCount() / 8;
  TRowTable s(Src, false), d(Dst, true);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* sr = s[H - 1 - y];
    uint8_t* dr = d[y];
    if (bits) std::memset(dr, 0, size_t((W + 7) / 8));
    for (int32_t x = 0; x < W; ++x) {
      if (bits) SetBitAt(dr, uint32_t(x), GetBitAt(sr, uint32_t(W - 1 - x)) != 0);
      else std::memcpy(dr + int64_t(x) * pb, sr + int64_t(W - 1 - x) * pb, size_t(pb));
    }
  }
  d.Commit();
  return true;
}

// The quantised nearest mapping into a new bitmap of the source's format: 1-bit (set
// outside when BgSet) or one byte per pixel (Bg outside).
bool CutMappingRotate(TIEBitmap* Bitmap, double Angle, bool BgSet, uint8_t Bg, TObject* Sender,
                      const TIEProgressEvent& OnProgress) {
  const int32_t turn = Angle == 90 ? 1 : (Angle == -90 || Angle == 270) ? 3 : (Angle == 180 || Angle == -180) ? 2 : -1;
  if (turn > 0) {
    TIEBitmap t;
    t.SetLocation(ieMemory);
    if (!TurnInto(Bitmap, &t, turn)) return false;
    Bitmap->AssignImage(&t);
    return true;
  }
  // A whole number of turns leaves the picture as it is (the cut mapping would smear it).
  if (ExactTurn(Angle) == 0) return true;
  TCutMapping map;
  const int64_t W = Bitmap->Width(), H = Bitmap->Height();
  if (!map.Make(W, H, Angle)) return false;
  TIEBitmap out;
  if (!MakeTemp(out, map.Wd, map.Hd, Bitmap)) return false;
  const bool bits = Bitmap->PixelFormat() == ie1g;
  TRowTable s(Bitmap, false), d(&out, true);
  TPercent progress{Sender, OnProgress, false};
  for (int64_t y = 0; y < map.Hd; ++y) {
    uint8_t* dr = d[int32_t(y)];
    if (bits) std::memset(dr, 0, size_t((map.Wd + 7) / 8));
    int64_t bx, by;
    map.Row(y, bx, by);
    for (int64_t i = 0; i < map.Wd; ++i) {
      const int64_t sx = bx + map.px[size_t(i)], sy = by + map.py[size_t(i)];
      const bool inside = sx >= 0 && sy >= 0 && sx < W && sy < H;
      if (bits) {
        if (inside ? GetBitAt(s[int32_t(sy)], uint32_t(sx)) != 0 : BgSet) SetBitAt(dr, uint32_t(i), true);
      } else {
        dr[i] = inside ? s[int32_t(sy)][sx] : Bg;
      }
    }
    progress.Step(y, map.Hd);
  }
  d.Commit();
  Bitmap->AssignImage(&out);
  return true;
}

// The rotated size and per-column/per-row parts of the centred mappings.
struct TCentred {
  double c = 0, s = 0, scx = 0, scy = 0, dcx = 0, dcy = 0;
  void Make(double Angle, int64_t W, int64_t H, int64_t Wd, int64_t Hd) {
    const double th = Angle * std::numbers::pi / 180;
    c = std::cos(th);
    s = std::sin(th);
    scx = double(W - 1) / 2;
    scy = double(H - 1) / 2;
    dcx = double(Wd - 1) / 2;
    dcy = double(Hd - 1) / 2;
  }
};

// Sampling of the interpolating kernels: N bytes per pixel; Clamp24 reads the edge up to
// one position outside (24 bits), else only inside positions read the picture.
template <int N, bool Clamp24>
struct TSampler {
  const TRowTable& rows;
  int32_t W, H;
  const uint8_t* Bg;
  inline const uint8_t* At(int32_t i, int32_t j) const {
    if (Clamp24) {
      if (i < -1 || i > W || j < -1 || j > H) return Bg;
      i = std::clamp(i, 0, W - 1);
      j = std::clamp(j, 0, H - 1);
    } else if (i < 0 || j < 0 || i >= W || j >= H) {
      return Bg;
    }
    return rows[j] + int64_t(i) * N;
  }
  inline void Bilinear(double sx, double sy, uint8_t* d) const {
    const int32_t x0 = FloorToInt(sx), y0 = FloorToInt(sy);
    const double fx = sx - x0, fy = sy - y0;
    const uint8_t *p00, *p10, *p01, *p11;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < W && y0 + 1 < H) {
      p00 = rows[y0] + int64_t(x0) * N;
      p10 = p00 + N;
      p01 = rows[y0 + 1] + int64_t(x0) * N;
      p11 = p01 + N;
    } else {
      p00 = At(x0, y0);
      p10 = At(x0 + 1, y0);
      p01 = At(x0, y0 + 1);
      p11 = At(x0 + 1, y0 + 1);
    }
    for (int k = 0; k < N; ++k) {
      const double top = p00[k] + (p10[k] - p00[k]) * fx;
      const double bottom = p01[k] + (p11[k] - p01[k]) * fx;
      d[k] = uint8_t(std::clamp(std::trunc(top + (bottom - top) * fy), 0.0, 255.0));
    }
  }
  static inline void Weights(double t, double* w) {
    const double u = 1 - t;
    w[0] = -t * u * u;
    w[1] = 1 - 2 * t * t + t * t * t;
    w[2] = t + t * t - t * t * t;
    w[3] = -u * t * t;
  }
  inline void Bicubic(double sx, double sy, uint8_t* d) const {
    const int32_t x0 = FloorToInt(sx), y0 = FloorToInt(sy);
    double wx[4], wy[4];
    Weights(sx - x0, wx);
    Weights(sy - y0, wy);
    double acc[N] = {};
    for (int r = 0; r < 4; ++r) {
      double row[N] = {};
      for (int q = 0; q < 4; ++q) {
        const uint8_t* p = At(x0 - 1 + q, y0 - 1 + r);
        for (int k = 0; k < N; ++k) row[k] += wx[q] * p[k];
      }
      for (int k = 0; k < N; ++k) acc[k] += wy[r] * row[k];
    }
    for (int k = 0; k < N; ++k) d[k] = ClampByte(int32_t(std::clamp<int64_t>(IERound(acc[k]), -1, 256)));
  }
};

// Where each pixel of an interpolated turn of a W x H picture samples it: the turned size
// (from W - 1 and H - 1) and the centred mapping, per column parts computed once.
struct TInterpolatedMap {
  int64_t Wd = 0, Hd = 0;
  TCentred k;
  std::vector<double> cx, cy;
  // False when the turned size cannot be held.
  bool Make(double Angle, int64_t W, int64_t H, int32_t BitCount) {
    const double th = Angle * std::numbers::pi / 180;
    const double ac = std::fabs(std::cos(th)), as = std::fabs(std::sin(th));
    // The size comes from W - 1 and H - 1; a picture that would vanish keeps one pixel.
    Wd = std::max<int64_t>(1, IERound(ac * double(W - 1) + as * double(H - 1)));
    Hd = std::max<int64_t>(1, IERound(as * double(W - 1) + ac * double(H - 1)));
    if (Wd > INT32_MAX || Hd > INT32_MAX || !IEImageSizeAllowed(Wd, Hd, BitCount)) return false;
    k.Make(Angle, W, H, Wd, Hd);
    cx.resize(size_t(Wd));
    cy.resize(size_t(Wd));
    for (int64_t x = 0; x < Wd; ++x) {
      cx[size_t(x)] = (double(x) - k.dcx) * k.c + k.scx;
      cy[size_t(x)] = (double(x) - k.dcx) * k.s + k.scy;
    }
    return true;
  }
  // Calls Sample(x, sx, sy) for every pixel x of row y, left to right.
  template <class F>
  void Row(int32_t y, F&& Sample) const {
    const double ry = (double(y) - k.dcy) * k.s, rx = (double(y) - k.dcy) * k.c;
    for (int64_t x = 0; x < Wd; ++x) Sample(x, cx[size_t(x)] - ry, cy[size_t(x)] + rx);
  }
};

template <int N, bool Clamp24>
bool InterpolatedRotate(TIEBitmap* Src, TIEBitmap* Dst, const uint8_t* Bg, TObject* Sender,
                        const TIEProgressEvent& OnProgress, TIEAntialiasMode Mode, double Angle) {
  if (!UsableAngle(Angle) || !Src || !Dst || Src == Dst || Src->IsEmpty() || Src->IsVirtual()) return false;
  if (Mode != ierBilinear && Mode != ierBicubic) return false;
  const int64_t W = Src->Width(), H = Src->Height();
  TInterpolatedMap map;
  if (!map.Make(Angle, W, H, Src->BitCount())) return false;
  Dst->SetLocation(ieMemory);
  if (!Dst->Allocate(int32_t(map.Wd), int32_t(map.Hd), Src->PixelFormat())) return false;
  Src->CopyPaletteTo(Dst);
  TRowTable s(Src, false), d(Dst, true);
  const TSampler<N, Clamp24> sampler{s, int32_t(W), int32_t(H), Bg};
  TPercent progress{Sender, OnProgress, true};
  ForBands(int32_t(map.Hd), bool(OnProgress), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* dr = d[y];
      if (Mode == ierBilinear)
        map.Row(y, [&](int64_t x, double sx, double sy) { sampler.Bilinear(sx, sy, dr + x * N); });
      else
        map.Row(y, [&](int64_t x, double sx, double sy) { sampler.Bicubic(sx, sy, dr + x * N); });
      progress.Step(y, map.Hd);
    }
  });
  d.Commit();
  return true;
}

// The cover of an interpolated turn of a W x H plane: Full where the pixel's kernel gives
// weight to no position that the picture's sampler fills with the background (with the
// 24-bit rule the edge pixel also stands one position outside), else 0. It is worked out
// from the turn's own mapping and the kernel's reach instead of by turning a plane of Full:
// a plane sampled by another edge rule than the picture misplaces the edge by a pixel, and
// the weights a bicubic kernel gives the outside can cancel out in the plane's sum while the
// picture's pixel takes the background in.
template <bool Clamp24>
bool InterpolatedCover(TIEBitmap* Plane, TIEAntialiasMode Mode, double Angle, uint8_t Full) {
  if (!UsableAngle(Angle) || !Plane || Plane->IsEmpty()) return false;
  if (Mode != ierBilinear && Mode != ierBicubic) return false;
  const int64_t W = Plane->Width(), H = Plane->Height();
  TInterpolatedMap map;
  if (!map.Make(Angle, W, H, 8)) return false;
  TIEBitmap t;
  t.SetLocation(ieMemory);
  if (!t.Allocate(int32_t(map.Wd), int32_t(map.Hd), ie8g)) return false;
  const int64_t lo = Clamp24 ? -1 : 0, hiX = Clamp24 ? W : W - 1, hiY = Clamp24 ? H : H - 1;
  // The first and last position a kernel weighs along one axis: bilinear weighs p0 and, off
  // the grid, p0 + 1; bicubic weighs p0 - 1 to p0 + 2 off the grid and p0 alone on it.
  const bool cubic = Mode == ierBicubic;
  auto reach = [cubic](double s, int64_t& a, int64_t& b) {
    const int64_t p0 = FloorToInt(s);
    const bool off = s != double(p0);
    a = cubic && off ? p0 - 1 : p0;
    b = off ? (cubic ? p0 + 2 : p0 + 1) : p0;
  };
  TRowTable d(&t, true);
  for (int32_t y = 0; y < int32_t(map.Hd); ++y) {
    uint8_t* dr = d[y];
    map.Row(y, [&](int64_t x, double sx, double sy) {
      int64_t x1, x2, y1, y2;
      reach(sx, x1, x2);
      reach(sy, y1, y2);
      dr[x] = x1 >= lo && x2 <= hiX && y1 >= lo && y2 <= hiY ? Full : 0;
    });
  }
  d.Commit();
  Plane->AssignImage(&t);
  return true;
}

}  // namespace

uint8_t GetBitAt(const void* Buf, uint32_t Index) {
  return uint8_t(static_cast<const uint8_t*>(Buf)[Index >> 3] & (0x80u >> (Index & 7)));
}

void SetBitAt(void* Buf, uint32_t Index, bool Value) {
  uint8_t& b = static_cast<uint8_t*>(Buf)[Index >> 3];
  if (Value) b = uint8_t(b | (0x80u >> (Index & 7)));
  else b = uint8_t(b & ~(0x80u >> (Index & 7)));
}

bool RotateRGBShear(TIEBitmap* Bitmap, bool Antialias, TObject* Sender, const TIEProgressEvent& OnProgress,
                    const TRGB& Background, double Angle) {
  if (!Bitmap || !UsableAngle(Angle)) return false;
  if (Bitmap->PixelFormat() != ie24RGB)
    return RotateMonochrome(Bitmap, Background.r != 0 && Background.g != 0 && Background.b != 0, Sender, OnProgress,
                            Angle);
  const uint8_t bg[3] = {Background.b, Background.g, Background.r};
  return ShearRotate<3>(Bitmap, Antialias, bg, Sender, OnProgress, Angle, false);
}

bool RotateByteShear(TIEBitmap* Bitmap, bool Antialias, uint8_t Background, TObject* Sender,
                     const TIEProgressEvent& OnProgress, double Angle) {
  if (!Bitmap || Angle == 0 || (Bitmap->PixelFormat() != ie8g && Bitmap->PixelFormat() != ie8p)) return false;
  return ShearRotate<1>(Bitmap, Antialias, &Background, Sender, OnProgress, Angle, true);
}

bool RotateMonochrome(TIEBitmap* Bitmap, bool BackgroundSet, TObject* Sender, const TIEProgressEvent& OnProgress,
                      double Angle) {
  if (!Bitmap || !UsableAngle(Angle) || Bitmap->IsEmpty() || Bitmap->IsVirtual() || Bitmap->PixelFormat() != ie1g)
    return false;
  return CutMappingRotate(Bitmap, Angle, BackgroundSet, 0, Sender, OnProgress);
}

bool RotateByteNearest(TIEBitmap* Bitmap, uint8_t Background, double Angle) {
  if (!Bitmap || !UsableAngle(Angle) || Bitmap->IsEmpty() || Bitmap->IsVirtual() ||
      (Bitmap->PixelFormat() != ie8g && Bitmap->PixelFormat() != ie8p))
    return false;
  return CutMappingRotate(Bitmap, Angle, false, Background, nullptr, nullptr);
}

bool RotateNearestInto(TIEBitmap* Src, TIEBitmap* Dst, double Background, TObject* Sender,
                       const TIEProgressEvent& OnProgress, double Angle) {
  if (!Src || !Dst || Src == Dst || !UsableAngle(Angle) || Src->IsEmpty() || Src->IsVirtual()) return false;
  const int32_t turn = ExactTurn(Angle);
  if (turn >= 0) return TurnInto(Src, Dst, turn);
  const int64_t W = Src->Width(), H = Src->Height();
  const double th = Angle * std::numbers::pi / 180;
  const double as = std::fabs(std::sin(th)), ac = std::fabs(std::cos(th));
  const int64_t Wd = std::max<int64_t>(1, IERound(as * double(H) + ac * double(W)));
  const int64_t Hd = std::max<int64_t>(1, IERound(as * double(W) + ac * double(H)));
  if (Wd > INT32_MAX || Hd > INT32_MAX || !IEImageSizeAllowed(Wd, Hd, Src->BitCount())) return false;
  Dst->SetLocation(ieMemory);
  if (!Dst->Allocate(int32_t(Wd), int32_t(Hd), Src->PixelFormat())) return false;
  Src->CopyPaletteTo(Dst);
  const bool bits = Src->PixelFormat() == ie1g;
  Dst->Fill(bits ? 0 : Background);
  TCentred k;
  k.Make(Angle, W, H, Wd, Hd);
  std::vector<int64_t> X(static_cast<size_t>(Wd)), Y(static_cast<size_t>(Wd));
  for (int64_t i = 0; i < Wd; ++i) {
    X[size_t(i)] = IERound((double(i) - k.dcx) * k.c + k.scx);
    Y[size_t(i)] = IERound((double(i) - k.dcx) * k.s + k.scy);
  }
  const int32_t pb = Src->BitCount() / 8;
  TRowTable s(Src, false), d(Dst, true);
  TPercent progress{Sender, OnProgress, false};
  ForBands(int32_t(Hd), bool(OnProgress), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const int64_t P = IERound((double(y) - k.dcy) * k.s), Q = IERound((double(y) - k.dcy) * k.c);
      uint8_t* dr = d[y];
      for (int64_t i = 0; i < Wd; ++i) {
        const int64_t sx = X[size_t(i)] - P, sy = Y[size_t(i)] + Q;
        if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
        const uint8_t* sr = s[int32_t(sy)];
        if (bits) {
          if (GetBitAt(sr, uint32_t(sx))) SetBitAt(dr, uint32_t(i), true);
        } else if (pb == 3) {
          std::memcpy(dr + i * 3, sr + sx * 3, 3);
        } else if (pb == 1) {
          dr[i] = sr[sx];
        } else {
          std::memcpy(dr + i * pb, sr + sx * pb, size_t(pb));
        }
      }
      progress.Step(y, Hd);
    }
  });
  d.Commit();
  return true;
}

bool RotateNearestInPlace(TIEBitmap* Bitmap, double Background, TObject* Sender, const TIEProgressEvent& OnProgress,
                          double Angle) {
  if (!Bitmap) return false;
  TIEBitmap t;
  if (!RotateNearestInto(Bitmap, &t, Background, Sender, OnProgress, Angle)) return false;
  Bitmap->AssignImage(&t);
  return true;
}

bool RotateRGBInterpolated(TIEBitmap* Src, TIEBitmap* Dst, TColor Background, TObject* Sender,
                           const TIEProgressEvent& OnProgress, TIEAntialiasMode Mode, double Angle) {
  if (!Src || Src->PixelFormat() != ie24RGB) return false;
  const TRGB c = ColorToTRGB(Background);
  const uint8_t bg[3] = {c.b, c.g, c.r};
  return InterpolatedRotate<3, true>(Src, Dst, bg, Sender, OnProgress, Mode, Angle);
}

bool RotateRGBInterpolatedInPlace(TIEBitmap* Bitmap, TColor Background, TIEAntialiasMode Mode, TObject* Sender,
                                  const TIEProgressEvent& OnProgress, double Angle) {
  if (!Bitmap) return false;
  TIEBitmap t;
  if (!RotateRGBInterpolated(Bitmap, &t, Background, Sender, OnProgress, Mode, Angle)) return false;
  Bitmap->AssignImage(&t);
  return true;
}

bool RotateByteInterpolated(TIEBitmap* Src, TIEBitmap* Dst, uint8_t Background, TIEAntialiasMode Mode,
                            double Angle) {
  if (!Src || Src->BitCount() != 8) return false;
  return InterpolatedRotate<1, false>(Src, Dst, &Background, nullptr, nullptr, Mode, Angle);
}

bool RotateByteInterpolatedInPlace(TIEBitmap* Bitmap, uint8_t Background, TIEAntialiasMode Mode, double Angle) {
  if (!Bitmap) return false;
  TIEBitmap t;
  if (!RotateByteInterpolated(Bitmap, &t, Background, Mode, Angle)) return false;
  Bitmap->AssignImage(&t);
  return true;
}

// ---- the bitmap's own rotation ----------------------------------------------------------

void TIEBitmap::Rotate(double Angle, TIEAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  RotateEx(Angle, AntiAliasMode, BackgroundColor, nullptr, nullptr);
}

namespace {

// The three families RotateEx chooses from, by mode and pixel format.
enum class TRotateFamily { Nearest, Shear, Interpolated };

TRotateFamily FamilyOf(TIEPixelFormat Format, TIEAntialiasMode Mode, double Angle) {
  if (Mode == ierNone || (Format != ie24RGB && Format != ie1g)) return TRotateFamily::Nearest;
  if (ExactTurn(Angle) >= 0 || Mode == ierFast || Format == ie1g) return TRotateFamily::Shear;
  return TRotateFamily::Interpolated;
}

}  // namespace

bool RotateAlphaPlane(TIEBitmap* Plane, TIEPixelFormat ImageFormat, TIEAntialiasMode Mode, double Angle) {
  if (!Plane) return false;
  switch (FamilyOf(ImageFormat, Mode, Angle)) {
    case TRotateFamily::Nearest: return RotateNearestInPlace(Plane, 0, nullptr, nullptr, Angle);
    case TRotateFamily::Shear:
      return ImageFormat == ie1g ? RotateByteNearest(Plane, 0, Angle)
                                 : RotateByteShear(Plane, true, 0, nullptr, nullptr, Angle);
    case TRotateFamily::Interpolated: return RotateByteInterpolatedInPlace(Plane, 0, Mode, Angle);
  }
  return false;
}

bool RotateCoverPlane(TIEBitmap* Plane, TIEPixelFormat ImageFormat, TIEAntialiasMode Mode, double Angle,
                      uint8_t Full) {
  if (!Plane) return false;
  if (FamilyOf(ImageFormat, Mode, Angle) == TRotateFamily::Interpolated)
    return ImageFormat == ie24RGB ? InterpolatedCover<true>(Plane, Mode, Angle, Full)
                                  : InterpolatedCover<false>(Plane, Mode, Angle, Full);
  Plane->Fill(Full);
  return RotateAlphaPlane(Plane, ImageFormat, Mode, Angle);
}

bool TIEBitmap::RotateEx(double Angle, TIEAntialiasMode AntialiasMode, TColor BackgroundColor,
                         const std::function<void(TObject*, int32_t)>& OnProgress, TObject* Sender) {
  if (!UsableAngle(Angle) || IsEmpty() || IsVirtual()) return false;
  TIEBitmap* alpha = fIsAlpha ? nullptr : fAlphaChannel;
  const TIEPixelFormat pf = fPixelFormat;
  // The picture first: when its rotated size is refused the alpha channel stays matching.
  bool turned = false;
  switch (FamilyOf(pf, AntialiasMode, Angle)) {
    case TRotateFamily::Nearest:
      turned = RotateNearestInPlace(this, double(BackgroundColor), Sender, OnProgress, Angle);
      break;
    case TRotateFamily::Shear:
      turned = RotateRGBShear(this, true, Sender, OnProgress, ColorToTRGB(BackgroundColor), Angle);
      break;
    case TRotateFamily::Interpolated:
      turned = RotateRGBInterpolatedInPlace(this, BackgroundColor, AntialiasMode, Sender, OnProgress, Angle);
      break;
  }
  if (!turned) return false;
  if (alpha) {
    RotateAlphaPlane(alpha, pf, AntialiasMode, Angle);
    alpha->SetFull(false);
  }
  return true;
}
