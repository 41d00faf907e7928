#include "imaging/core/proc/IEColorReduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/util/IEGlobalSettings.h"

int32_t NearestPaletteIndex(const TRGB* Palette, int32_t Count, const TRGB& Color) {
  if (!Palette || Count <= 0) return 0;
  int32_t best = 0, bestd = INT32_MAX;
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t dr = int32_t(Palette[i].r) - Color.r, dg = int32_t(Palette[i].g) - Color.g,
                  db = int32_t(Palette[i].b) - Color.b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestd) {
      bestd = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

void QuantizeIEBitmap(TIEBitmap* Bitmap, int32_t NCol, TRGB* ColorMap, TObject* Sender,
                      const TIEProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB || NCol <= 0 || Bitmap->IsEmpty()) return;
  std::vector<TRGB> own;
  if (!ColorMap) {
    own.assign(size_t(NCol), TRGB{});
    ColorMap = own.data();
  }
  TIEQuantizer q(Bitmap, ColorMap, NCol);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const TIEKernelProgress progress(Sender, OnProgress, H);
  // The network's search is remembered per exact colour on large pictures, which repeat
  // their colours many times over.
  std::vector<int16_t> memo;
  if (q.Method() == 0 && int64_t(W) * H > (int64_t(1) << 18)) memo.assign(size_t(1) << 24, -2);
  for (int32_t y = 0; y < H; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(Bitmap->ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      int32_t i;
      if (memo.empty()) {
        i = q.GetRGBIndex(row[x]);
      } else {
        int16_t& m = memo[(size_t(row[x].r) << 16) | (size_t(row[x].g) << 8) | row[x].b];
        if (m == -2) m = int16_t(q.GetRGBIndex(row[x]));
        i = m;
      }
      // An index the map has no entry for (none can come from this image) keeps the pixel.
      if (i >= 0 && i < NCol) row[x] = ColorMap[i];
    }
    progress.Row(y);
  }
}

namespace {

// Nearest palette entries by cells of the colour cube: each cell of 8 x 8 x 8 colours keeps
// the entries that can be nearest to some colour inside it (those whose smallest distance
// to the cell is not beyond the smallest of all entries' largest distances to it), in index
// order, and a colour is searched among its cell's entries only. Any entry left out is
// farther from every colour of the cell than some kept one, so the answer, ties to the
// lower index included, is NearestPaletteIndex's. Cells are filled when first met: error
// diffusion stays in a small part of the cube, and the few short lists it walks stay in
// the processor's caches (a table per exact colour is too large for them).
class TNearestCells {
 public:
  static constexpr int32_t kShift = 3, kSide = 256 >> kShift, kCells = kSide * kSide * kSide;

  TNearestCells(const TRGB* Palette, int32_t Count) : fCount(std::clamp(Count, 0, 256)) {
    fR.resize(size_t(fCount));
    fG.resize(size_t(fCount));
    fB.resize(size_t(fCount));
    for (int32_t i = 0; i < fCount; ++i) {
      fR[size_t(i)] = Palette[i].r;
      fG[size_t(i)] = Palette[i].g;
      fB[size_t(i)] = Palette[i].b;
    }
    fFirst.assign(size_t(kCells), -1);
    fLast.assign(size_t(kCells), 0);
  }

  int32_t operator()(int32_t r, int32_t g, int32_t b) {
    if (fCount == 0) return 0;
    const size_t cell = size_t(((r >> kShift) * kSide + (g >> kShift)) * kSide + (b >> kShift));
    if (fFirst[cell] < 0) Fill(cell, r >> kShift, g >> kShift, b >> kShift);
    const TEntry* e = fEntries.data() + fFirst[cell];
    const TEntry* end = fEntries.data() + fLast[cell];
    // The distance above the index: the smallest key is the nearest entry, the lowest
    // index among equally near ones, without a branch to mispredict.
    int32_t best = INT32_MAX;
    for (; e != end; ++e) {
      const int32_t dr = e->r - r, dg = e->g - g, db = e->b - b;
      best = std::min(best, ((dr * dr + dg * dg + db * db) << 8) | e->index);
    }
    return best & 255;
  }

 private:
  struct TEntry {
    int16_t r, g, b, index;
  };

  static int32_t Gap(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; }

  void Fill(size_t Cell, int32_t cr, int32_t cg, int32_t cb) {
    const int32_t span = (1 << kShift) - 1;
    const int32_t r0 = cr << kShift, g0 = cg << kShift, b0 = cb << kShift;
    int32_t limit = INT32_MAX;
    for (int32_t i = 0; i < fCount; ++i) {
      const int32_t er = std::max(std::abs(fR[size_t(i)] - r0), std::abs(fR[size_t(i)] - r0 - span));
      const int32_t eg = std::max(std::abs(fG[size_t(i)] - g0), std::abs(fG[size_t(i)] - g0 - span));
      const int32_t eb = std::max(std::abs(fB[size_t(i)] - b0), std::abs(fB[size_t(i)] - b0 - span));
      limit = std::min(limit, er * er + eg * eg + eb * eb);
    }
    fFirst[Cell] = int32_t(fEntries.size());
    for (int32_t i = 0; i < fCount; ++i) {
      const int32_t dr = Gap(fR[size_t(i)], r0, r0 + span), dg = Gap(fG[size_t(i)], g0, g0 + span),
                    db = Gap(fB[size_t(i)], b0, b0 + span);
      if (dr * dr + dg * dg + db * db <= limit)
        fEntries.push_back({int16_t(fR[size_t(i)]), int16_t(fG[size_t(i)]), int16_t(fB[size_t(i)]), int16_t(i)});
    }
    fLast[Cell] = int32_t(fEntries.size());
  }

  int32_t fCount;
  std::vector<int32_t> fR, fG, fB;
  std::vector<int32_t> fFirst, fLast;  // each cell's entries: fEntries[first, last)
  std::vector<TEntry> fEntries;
};

}  // namespace

bool DitherToPaletteFS(TIEBitmap* Src, TIEBitmap* Dst, int32_t NCol) {
  if (!Src || !Dst || Src == Dst || Src->PixelFormat() != ie24RGB || NCol < 1 || NCol > 256) return false;
  const int32_t W = Src->Width(), H = Src->Height();
  std::vector<TRGB> pal(size_t(NCol), TRGB{});
  {
    TIEQuantizer q(Src, pal.data(), NCol);
  }
  if (!Dst->Allocate(W, H, ie8p)) return false;
  Dst->SetPaletteUsed(NCol);
  for (int32_t i = 0; i < NCol; ++i) Dst->SetPalette(i, pal[size_t(i)]);
  if (W <= 0 || H <= 0) return true;
  // The rows being diffused, one int32 per channel (r, g, b), always within 0..255.
  std::vector<int32_t> cur(size_t(W) * 3), next(size_t(W) * 3);
  auto load = [&](std::vector<int32_t>& buf, int32_t y) {
    const TRGB* s = reinterpret_cast<const TRGB*>(Src->ScanLine(y));
    int32_t* d = buf.data();
    for (int32_t x = 0; x < W; ++x, d += 3) d[0] = s[x].r, d[1] = s[x].g, d[2] = s[x].b;
  };
  load(cur, 0);
  if (H > 1) load(next, 1);
  const bool cells = int64_t(W) * H > 4096;
  std::unique_ptr<TNearestCells> nearest;
  if (cells) nearest = std::make_unique<TNearestCells>(pal.data(), NCol);
  std::vector<int32_t> pr(static_cast<size_t>(NCol)), pg(static_cast<size_t>(NCol)), pb(static_cast<size_t>(NCol));
  for (int32_t i = 0; i < NCol; ++i) pr[size_t(i)] = pal[size_t(i)].r, pg[size_t(i)] = pal[size_t(i)].g, pb[size_t(i)] = pal[size_t(i)].b;
  auto add = [](int32_t& v, int32_t d) { v = std::clamp(v + d, 0, 255); };
  for (int32_t y = 0; y < H; ++y) {
    const bool hasNext = y + 1 < H;
    uint8_t* d = Dst->ScanLine(y);
    int32_t* c = cur.data();
    int32_t* n = next.data();
    for (int32_t x = 0; x < W; ++x) {
      int32_t* v = c + size_t(x) * 3;
      const int32_t idx = cells ? (*nearest)(v[0], v[1], v[2])
                                : NearestPaletteIndex(pal.data(), NCol, MakeRGB(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])));
      d[x] = uint8_t(idx);
      const int32_t err[3] = {v[0] - pr[size_t(idx)], v[1] - pg[size_t(idx)], v[2] - pb[size_t(idx)]};
      int32_t* below = n + size_t(x) * 3;
      const bool right = x + 1 < W, left = x >= 1;
      for (int k = 0; k < 3; ++k) {
        const int32_t e = err[k];
        if (right) add(v[3 + k], e * 7 / 16);
        if (hasNext) {
          if (left) add(below[k - 3], e * 3 / 16);
          add(below[k], e * 5 / 16);
          if (right) add(below[3 + k], e / 16);
        }
      }
    }
    std::swap(cur, next);
    if (y + 2 < H) load(next, y + 2);
  }
  return true;
}

void Convert1BitIEBitmapTo24(TIEBitmap* Src, TIEBitmap* Dst, const TIEKernelProgress* Progress) {
  if (!Src || !Dst || Src == Dst || Src->PixelFormat() != ie1g) return;
  const int32_t W = Src->Width(), H = Src->Height();
  if (!Dst->Allocate(W, H, ie24RGB)) return;
  for (int32_t y = 0; y < H; ++y) {
    Expand1BitRowTo24(Src->ScanLine(y), Dst->ScanLine(y), W);
    if (Progress) Progress->Row(y);
  }
}

void FloydSteinbergBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->PixelFormat() != ie24RGB) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TIEBitmap out;
  if (!out.Allocate(W, H, ie1g)) return;
  const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  std::vector<double> cur(size_t(std::max(W, 0)), 0.0), next(size_t(std::max(W, 0)), 0.0);
  int32_t dir = 1;
  for (int32_t y = 0; y < H; ++y) {
    std::fill(next.begin(), next.end(), 0.0);
    const TRGB* s = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y));
    uint8_t* d = out.ScanLine(y);
    std::memset(d, 0, size_t((int64_t(W) + 7) / 8));
    for (int32_t i = 0; i < W; ++i) {
      const int32_t x = dir > 0 ? i : W - 1 - i;
      const double v = gs.GrayOf(s[x].r, s[x].g, s[x].b) + cur[size_t(x)];
      const double o = std::floor(v + 0.5) >= 128 ? 255 : 0;
      if (o > 0) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      const double e = v - o;
      next[size_t(x)] += e * 5 / 16;
      const int32_t a = x + dir, b = x - dir;
      if (a >= 0 && a < W) {
        cur[size_t(a)] += e * 7 / 16;
        next[size_t(a)] += e * 1 / 16;
      }
      if (b >= 0 && b < W) next[size_t(b)] += e * 3 / 16;
    }
    std::swap(cur, next);
    dir = -dir;
    if (OnProgress) OnProgress(Sender, int32_t(y * (100.0 / H)));
  }
  Bitmap->Assign(&out);
}

namespace {

// Minimum and maximum of every window rows y - h + 1 .. y + h, columns x - h + 1 .. x + h
// (clipped to the image) by sliding deques: separable, linear in the image size.
void WindowMinMax(const std::vector<uint8_t>& G, int32_t W, int32_t H, int32_t h, std::vector<uint8_t>& Mn,
                  std::vector<uint8_t>& Mx) {
  const size_t n = size_t(W) * size_t(H);
  std::vector<uint8_t> rmn(n), rmx(n);
  Mn.assign(n, 0);
  Mx.assign(n, 0);
  std::vector<int32_t> qa(size_t(std::max(W, H)) + 1), qb(size_t(std::max(W, H)) + 1);
  // One line of Len values at Get(i): out(i) = min/max over i - h + 1 .. i + h.
  auto slide = [&](int32_t Len, auto Get, auto PutMin, auto PutMax) {
    int32_t ha = 0, ta = 0, hb = 0, tb = 0, added = 0;
    for (int32_t i = 0; i < Len; ++i) {
      const int64_t hiEdge = std::min<int64_t>(int64_t(i) + h, Len - 1);
      while (added <= hiEdge) {
        const uint8_t v = Get(added);
        while (ta > ha && Get(qa[size_t(ta - 1)]) >= v) --ta;
        qa[size_t(ta++)] = added;
        while (tb > hb && Get(qb[size_t(tb - 1)]) <= v) --tb;
        qb[size_t(tb++)] = added;
        ++added;
      }
      const int64_t lo = int64_t(i) - h + 1;
      while (qa[size_t(ha)] < lo) ++ha;
      while (qb[size_t(hb)] < lo) ++hb;
      PutMin(i, Get(qa[size_t(ha)]));
      PutMax(i, Get(qb[size_t(hb)]));
    }
  };
  for (int32_t y = 0; y < H; ++y) {
    const size_t o = size_t(y) * size_t(W);
    slide(
        W, [&](int32_t i) { return G[o + size_t(i)]; }, [&](int32_t i, uint8_t v) { rmn[o + size_t(i)] = v; },
        [&](int32_t i, uint8_t v) { rmx[o + size_t(i)] = v; });
  }
  for (int32_t x = 0; x < W; ++x) {
    slide(
        H, [&](int32_t i) { return rmn[size_t(i) * size_t(W) + size_t(x)]; },
        [&](int32_t i, uint8_t v) { Mn[size_t(i) * size_t(W) + size_t(x)] = v; }, [](int32_t, uint8_t) {});
    slide(
        H, [&](int32_t i) { return rmx[size_t(i) * size_t(W) + size_t(x)]; }, [](int32_t, uint8_t) {},
        [&](int32_t i, uint8_t v) { Mx[size_t(i) * size_t(W) + size_t(x)] = v; });
  }
}

}  // namespace

void LocalThresholdBitmap(TIEBitmap* Source, TIEBitmap* Dest, int32_t WinSize, TObject* Sender,
                          const TIEProgressEvent& OnProgress, int32_t Offset, TIEThreshMode Mode) {
  // Below 2 the window holds no pixel: there is no threshold to take.
  if (!Source || !Dest || Source->PixelFormat() != ie24RGB || WinSize < 2) return;
  const int32_t W = Source->Width(), H = Source->Height();
  TIEBitmap grayBmp;
  if (!grayBmp.Allocate(W, H, ie8g)) return;
  grayBmp.CopyAndConvertFormat(Source);
  if (!Dest->Allocate(W, H, ie1g)) return;
  if (W <= 0 || H <= 0) return;
  std::vector<uint8_t> g(size_t(W) * size_t(H));
  for (int32_t y = 0; y < H; ++y) std::memcpy(&g[size_t(y) * size_t(W)], grayBmp.ScanLine(y), size_t(W));
  // A window larger than the image covers the whole image: the half size is limited to it.
  const int32_t h = int32_t(std::min<int64_t>(WinSize / 2, int64_t(std::max(W, H)) + 1));
  auto rowsOf = [&](int32_t y, int32_t& a, int32_t& b) {
    a = std::max(y - h + 1, 0);
    b = std::min<int64_t>(int64_t(y) + h, H - 1);
  };
  std::vector<int64_t> sat;           // summed-area table for the mean
  std::vector<uint8_t> mn, mx;        // window minimum and maximum
  if (Mode == ietMean) {
    sat.assign(size_t(W + 1) * size_t(H + 1), 0);
    for (int32_t y = 0; y < H; ++y) {
      int64_t rs = 0;
      for (int32_t x = 0; x < W; ++x) {
        rs += g[size_t(y) * size_t(W) + size_t(x)];
        sat[size_t(y + 1) * size_t(W + 1) + size_t(x + 1)] = sat[size_t(y) * size_t(W + 1) + size_t(x + 1)] + rs;
      }
    }
  } else if (Mode == ietMeanMinMax) {
    WindowMinMax(g, W, H, h, mn, mx);
  }
  int32_t lastProgress = -1;
  // The median's window histogram: 256 levels and 16 groups of 16 beside them, so that the
  // middle value is found in at most 32 steps.
  std::vector<uint32_t> hist(256), coarse(16);
  // A short window takes its entering and leaving columns pixel by pixel. A taller one keeps
  // one histogram per column, updated by one pixel in and one out per row, and moves whole
  // column histograms: the cost per pixel is then bounded whatever the window's size.
  const bool columnHists = Mode == ietMedian && int64_t(h) * 2 > 32;
  std::vector<uint32_t> colHist, colCoarse;
  if (columnHists) {
    colHist.assign(size_t(W) * 256, 0u);
    colCoarse.assign(size_t(W) * 16, 0u);
  }
  auto columnRow = [&](int32_t Row, uint32_t Step) {
    const uint8_t* r = &g[size_t(Row) * size_t(W)];
    for (int32_t x = 0; x < W; ++x) {
      colHist[size_t(x) * 256 + r[x]] += Step;
      colCoarse[size_t(x) * 16 + (r[x] >> 4)] += Step;
    }
  };
  // Adds (Step 1) or takes away (Step -1 as uint32) column X of rows R0..R1.
  auto moveColumn = [&](int32_t X, int32_t R0, int32_t R1, uint32_t Step) {
    if (columnHists) {
      const uint32_t* ch = &colHist[size_t(X) * 256];
      const uint32_t* cc = &colCoarse[size_t(X) * 16];
      if (Step == 1) {
        for (size_t v = 0; v < 256; ++v) hist[v] += ch[v];
        for (size_t v = 0; v < 16; ++v) coarse[v] += cc[v];
      } else {
        for (size_t v = 0; v < 256; ++v) hist[v] -= ch[v];
        for (size_t v = 0; v < 16; ++v) coarse[v] -= cc[v];
      }
      return;
    }
    for (int32_t yy = R0; yy <= R1; ++yy) {
      const uint8_t v = g[size_t(yy) * size_t(W) + size_t(X)];
      hist[v] += Step;
      coarse[v >> 4] += Step;
    }
  };
  int32_t cr0 = 0, cr1 = -1;  // rows held by the column histograms
  for (int32_t y = 0; y < H; ++y) {
    int32_t r0, r1;
    rowsOf(y, r0, r1);
    uint8_t* d = Dest->ScanLine(y);
    std::memset(d, 0, size_t((int64_t(W) + 7) / 8));
    if (Mode == ietMedian) {
      std::fill(hist.begin(), hist.end(), 0u);
      std::fill(coarse.begin(), coarse.end(), 0u);
    }
    if (columnHists) {
      for (; cr1 < r1; ++cr1) columnRow(cr1 + 1, 1u);
      for (; cr0 < r0; ++cr0) columnRow(cr0, uint32_t(-1));
    }
    int32_t hc0 = 0, hc1 = -1;  // columns in the median's histogram
    for (int32_t x = 0; x < W; ++x) {
      const int32_t c0 = std::max(x - h + 1, 0), c1 = int32_t(std::min<int64_t>(int64_t(x) + h, W - 1));
      const int64_t count = int64_t(r1 - r0 + 1) * (c1 - c0 + 1);
      // In 64 bits: an offset near either end of the 32-bit range does not wrap round.
      int64_t t;
      if (Mode == ietMean) {
        const size_t s = size_t(W + 1);
        const int64_t sum = sat[size_t(r1 + 1) * s + size_t(c1 + 1)] - sat[size_t(r0) * s + size_t(c1 + 1)] -
                            sat[size_t(r1 + 1) * s + size_t(c0)] + sat[size_t(r0) * s + size_t(c0)];
        t = sum / count - Offset;
      } else if (Mode == ietMedian) {
        // The window's histogram slides along the row: columns enter on the right and
        // leave on the left.
        for (; hc1 < c1; ++hc1) moveColumn(hc1 + 1, r0, r1, 1u);
        for (; hc0 < c0; ++hc0) moveColumn(hc0, r0, r1, uint32_t(-1));
        // The smallest level whose count from the bottom passes count div 2: the group
        // first, then the level inside it (the window holds count > rank values, so both
        // walks stop inside their tables).
        const int64_t rank = count / 2;
        int64_t acc = 0;
        int32_t grp = 0;
        while (grp < 15 && acc + coarse[size_t(grp)] <= rank) acc += coarse[size_t(grp++)];
        int32_t v = grp * 16;
        while (v < 255 && acc + hist[size_t(v)] <= rank) acc += hist[size_t(v++)];
        t = v - int64_t(Offset);
      } else {
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        t = ((int32_t(mn[i]) + mx[i]) >> 1) - int64_t(Offset);
      }
      if (g[size_t(y) * size_t(W) + size_t(x)] >= t) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    const int32_t p = int32_t(double(y) / H * 100);
    if (p != lastProgress) {
      lastProgress = p;
      if (OnProgress) OnProgress(Sender, p);
    }
  }
}
