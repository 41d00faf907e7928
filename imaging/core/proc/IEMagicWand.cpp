// Magic-wand selections: a scan-line seed fill of the pixels similar to a seed (iterative,
// with an explicit segment stack, so a region of any size never recurses), written into a
// mask or traced as an outline on a grid four times finer than the pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEImageLimits.h"

namespace {

struct TSegment {
  int32_t y, l, r, d;
};

// A run of filled pixels l..r of row y.
struct TSpan {
  int32_t y, l, r;
};

inline bool Similar(const TRGB& a, const TRGB& b, int32_t Tol) {
  return std::abs(int32_t(a.r) - int32_t(b.r)) <= Tol && std::abs(int32_t(a.g) - int32_t(b.g)) <= Tol &&
         std::abs(int32_t(a.b) - int32_t(b.b)) <= Tol;
}

// The visited set (one bit per pixel, most significant first), the filled runs in the order
// they were filled, and the box of filled pixels.
class TWandRegion {
 public:
  TWandRegion(TIEBitmap* B, int32_t Tol) : fB(B), fW(B->Width()), fH(B->Height()), fTol(Tol) {
    fRowLen = fW / 8 + 1;
    fBits.assign(size_t(int64_t(fRowLen) * fH), 0);
    // The rows of a 24-bit picture held in memory stay where they are: one pointer per row.
    if (B->PixelFormat() == ie24RGB && B->Location() == ieMemory && !B->IsVirtual()) {
      fRows.resize(size_t(fH));
      for (int32_t y = 0; y < fH; ++y) {
        fRows[size_t(y)] = reinterpret_cast<const TRGB*>(B->ScanLine(y));
        if (!fRows[size_t(y)]) {
          fRows.clear();
          break;
        }
      }
    }
    f24 = B->PixelFormat() == ie24RGB;
  }
  int32_t W() const { return fW; }
  int32_t H() const { return fH; }
  bool Filled(int32_t x, int32_t y) const {
    return (fBits[size_t(int64_t(y) * fRowLen + (x >> 3))] & (0x80 >> (x & 7))) != 0;
  }
  const std::vector<TSpan>& Spans() const { return fSpans; }
  int32_t MinX = INT32_MAX, MinY = INT32_MAX, MaxX = -1, MaxY = -1;

  void Grow(int32_t X, int32_t Y) {
    fSeed = Pixel(X, Y);
    std::vector<TSegment> stack;
    stack.reserve(size_t(std::max(2 * fW, 16)));
    stack.push_back({Y, X, X, 1});
    stack.push_back({Y + 1, X, X, -1});
    while (!stack.empty()) {
      const TSegment s = stack.back();
      stack.pop_back();
      const int32_t y = s.y + s.d;
      if (y < 0 || y >= fH) continue;
      const TRow row = RowOf(y);
      // Leftwards from the segment's start, then rightwards: one run, filled at once.
      int32_t x = s.l;
      while (x >= 0 && row.Qualifies(x)) --x;
      int32_t l;
      if (x >= s.l) goto skip;
      l = x + 1;
      if (l < s.l) stack.push_back({y, l, s.l - 1, -s.d});
      x = s.l + 1;
      do {
        while (x < fW && row.Qualifies(x)) ++x;
        FillRun(row, y, l, x - 1);
        stack.push_back({y, l, x - 1, s.d});
        if (x > s.r + 1) stack.push_back({y, s.r + 1, x - 1, -s.d});
      skip:
        for (++x; x <= s.r && !row.Qualifies(x); ++x) {
        }
        l = x;
      } while (x <= s.r);
    }
  }

 private:
  // One row's pixels and visited bits; Qualifies: not yet filled and similar to the seed.
  struct TRow {
    const TWandRegion* reg;
    const TRGB* px;  // null: read through the bitmap
    uint8_t* bits;
    int32_t y;
    bool Qualifies(int32_t x) const {
      if (bits[x >> 3] & (0x80 >> (x & 7))) return false;
      return Similar(px ? px[x] : reg->Pixel(x, y), reg->fSeed, reg->fTol);
    }
  };
  TRow RowOf(int32_t y) {
    return TRow{this, fRows.empty() ? nullptr : fRows[size_t(y)], fBits.data() + int64_t(y) * fRowLen, y};
  }
  TRGB Pixel(int32_t x, int32_t y) const {
    if (f24) return reinterpret_cast<const TRGB*>(fB->ScanLine(y))[x];
    return fB->GetPixels(x, y);
  }
  void FillRun(const TRow& row, int32_t y, int32_t l, int32_t r) {
    if (r < l) return;
    uint8_t* b = row.bits;
    const int32_t b1 = l >> 3, b2 = r >> 3;
    const uint8_t head = uint8_t(0xFF >> (l & 7)), tail = uint8_t(0xFF << (7 - (r & 7)));
    if (b1 == b2) {
      b[b1] |= uint8_t(head & tail);
    } else {
      b[b1] |= head;
      if (b2 > b1 + 1) std::memset(b + b1 + 1, 0xFF, size_t(b2 - b1 - 1));
      b[b2] |= tail;
    }
    fSpans.push_back({y, l, r});
    MinX = std::min(MinX, l);
    MaxX = std::max(MaxX, r);
    MinY = std::min(MinY, y);
    MaxY = std::max(MaxY, y);
  }

  TIEBitmap* fB;
  int32_t fW, fH, fTol, fRowLen = 0;
  bool f24 = false;
  TRGB fSeed;
  std::vector<uint8_t> fBits;
  std::vector<const TRGB*> fRows;
  std::vector<TSpan> fSpans;
};

bool Inside(TIEBitmap* B, int32_t X, int32_t Y) {
  return B && X >= 0 && Y >= 0 && X < B->Width() && Y < B->Height();
}

}  // namespace

void MagicWandToMask(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TIEMask* Mask, int32_t Tolerance,
                     bool MaxFilter) {
  if (!Mask || !Inside(Bitmap, X, Y)) return;
  if (Mask->BitsPerPixel() != 1 && Mask->BitsPerPixel() != 8) return;
  TWandRegion reg(Bitmap, Tolerance);
  reg.Grow(X, Y);
  if (reg.MaxX < 0) return;
  const int32_t W = reg.W(), H = reg.H(), MW = Mask->Width(), MH = Mask->Height();
  // The span writer sets a 1-bit mask's bits for 1 only (any other value clears them), where
  // a single pixel is set by any value but 0.
  const int32_t spanValue = Mask->BitsPerPixel() == 1 ? (Intensity != 0 ? 1 : 0) : Intensity;
  // The span writer leaves the mask's box and Full flag alone: the extreme pixels written
  // are set once more pixel by pixel, which updates both as every pixel would have.
  TIEPoint lo{INT32_MAX, 0}, hi{-1, 0}, top{0, INT32_MAX}, bottom{0, -1};
  auto put = [&](int32_t y, int32_t l, int32_t r) {
    l = std::max(l, 0);
    r = std::min(r, MW - 1);
    if (y < 0 || y >= MH || r < l) return;
    Mask->DrawHorizontalSpan(spanValue, l, y, r);
    if (l < lo.x) lo = {l, y};
    if (r > hi.x) hi = {r, y};
    if (y < top.y) top = {l, y};
    if (y > bottom.y) bottom = {l, y};
  };
  for (const TSpan& sp : reg.Spans()) {
    if (!MaxFilter) {
      put(sp.y, sp.l, sp.r);
      continue;
    }
    const int32_t l = std::max(0, sp.l - 1), r = std::min(W - 1, sp.r + 1);
    for (int32_t yy = std::max(0, sp.y - 1); yy <= std::min(H - 1, sp.y + 1); ++yy) put(yy, l, r);
  }
  if (hi.x < 0) return;
  for (const TIEPoint& p : {lo, hi, top, bottom}) Mask->SetPixel(p.x, p.y, Intensity);
}

std::vector<TIEPoint> MagicWandOutline(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t& Count, int32_t Tolerance,
                                       bool MaxFilter) {
  Count = 0;
  std::vector<TIEPoint> pts;
  if (!Inside(Bitmap, X, Y)) return pts;
  TWandRegion reg(Bitmap, Tolerance);
  reg.Grow(X, Y);
  if (reg.MaxX < 0) return pts;
  const int32_t bw = reg.MaxX - reg.MinX + 1, bh = reg.MaxY - reg.MinY + 1;
  const int64_t gw = 4 * int64_t(bw) + 4, gh = 4 * int64_t(bh) + 4;
  if (!IEImageSizeAllowed(gw, gh, 8)) return pts;

  // The region inside its box, dilated when asked.
  std::vector<uint8_t> region(size_t(int64_t(bw) * bh), 0);
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      if (!reg.Filled(x + reg.MinX, y + reg.MinY)) continue;
      if (!MaxFilter) {
        region[size_t(int64_t(y) * bw + x)] = 1;
        continue;
      }
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(bh - 1, y + 1); ++yy)
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(bw - 1, x + 1); ++xx)
          region[size_t(int64_t(yy) * bw + xx)] = 1;
    }

  std::vector<uint8_t> g(size_t(gw * gh), 0);
  auto cell = [&](int64_t cx, int64_t cy) -> uint8_t& { return g[size_t(cy * gw + cx)]; };
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x)
      if (region[size_t(int64_t(y) * bw + x)])
        for (int64_t cy = 4 * int64_t(y) + 2; cy <= 4 * int64_t(y) + 5; ++cy)
          std::memset(&cell(4 * int64_t(x) + 2, cy), 1, 4);
  region.clear();
  region.shrink_to_fit();

  // Outline cells: the empty cells just before and after every run of set cells, along rows
  // and along columns.
  for (int64_t cy = 0; cy < gh; ++cy) {
    for (int64_t cx = 1; cx < gw; ++cx)
      if (cell(cx, cy) == 1 && cell(cx - 1, cy) != 1) cell(cx - 1, cy) = 3;
    for (int64_t cx = gw - 2; cx >= 0; --cx)
      if (cell(cx, cy) == 1 && cell(cx + 1, cy) != 1) cell(cx + 1, cy) = 3;
  }
  for (int64_t cx = 0; cx < gw; ++cx) {
    for (int64_t cy = 1; cy < gh; ++cy)
      if (cell(cx, cy) == 1 && cell(cx, cy - 1) != 1) cell(cx, cy - 1) = 3;
    for (int64_t cy = gh - 2; cy >= 0; --cy)
      if (cell(cx, cy) == 1 && cell(cx, cy + 1) != 1) cell(cx, cy + 1) = 3;
  }

  // The start: the outline cell nearest the top-left corner of the outline's box.
  int64_t bx1 = INT64_MAX, by1 = INT64_MAX;
  for (int64_t cy = 0; cy < gh; ++cy)
    for (int64_t cx = 1; cx < gw; ++cx)
      if (cell(cx, cy) == 3) {
        bx1 = std::min(bx1, cx);
        by1 = std::min(by1, cy);
      }
  if (bx1 == INT64_MAX) return pts;
  int64_t sx = 0, sy = 0, best = INT64_MAX;
  for (int64_t cy = 0; cy < gh; ++cy)
    for (int64_t cx = 1; cx < gw; ++cx)
      if (cell(cx, cy) == 3) {
        const int64_t d = (cx - bx1) * (cx - bx1) + (cy - by1) * (cy - by1);
        if (d < best) {
          best = d;
          sx = cx;
          sy = cy;
        }
      }

  // Chain walk: keep the direction while possible, else take the first free neighbour in
  // table order.
  static const int32_t dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};  // by code
  static const int32_t dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  static const int32_t order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  auto free_at = [&](int64_t x, int64_t y, int32_t c) {
    const int64_t nx = x + dx[c], ny = y + dy[c];
    return nx >= 0 && ny >= 0 && nx < gw && ny < gh && cell(nx, ny) == 3;
  };
  std::vector<uint8_t> codes;
  int64_t cx = sx, cy = sy;
  cell(cx, cy) = 2;
  int32_t dir = 1;
  for (;;) {
    if (free_at(cx, cy, dir)) {
      cx += dx[dir];
      cy += dy[dir];
      cell(cx, cy) = 2;
      codes.push_back(uint8_t(dir));
    }
    int32_t found = -1;
    for (int32_t c : order)
      if (free_at(cx, cy, c)) {
        found = c;
        break;
      }
    if (found < 0) break;
    cx += dx[found];
    cy += dy[found];
    cell(cx, cy) = 2;
    codes.push_back(uint8_t(found));
    dir = found;
  }
  for (int32_t c = 0; c < 8; ++c)
    if (cx + dx[c] == sx && cy + dy[c] == sy && (cx != sx || cy != sy)) {
      codes.push_back(uint8_t(c));
      break;
    }

  // Corner points where the chain turns, back on the pixel grid.
  int64_t px = sx + 4 * int64_t(reg.MinX) - 1, py = sy + 4 * int64_t(reg.MinY) - 1;
  std::vector<TIEPoint> cells;
  cells.push_back({int32_t(px), int32_t(py)});
  int32_t prev = codes.empty() ? -1 : codes[0];
  for (uint8_t c : codes) {
    if (c != prev) cells.push_back({int32_t(px), int32_t(py)});
    prev = c;
    px += dx[c];
    py += dy[c];
  }
  for (TIEPoint& p : cells) {
    p.x /= 4;
    p.y /= 4;
  }
  Count = int32_t(cells.size());
  return cells;
}

void SelectSimilarColors(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TIEMask* Mask,
                         int32_t Tolerance) {
  if (!Mask || !Inside(Bitmap, X, Y)) return;
  const TRGB seed = Bitmap->GetPixels(X, Y);
  const bool is24 = Bitmap->PixelFormat() == ie24RGB;
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    const TRGB* row = is24 ? reinterpret_cast<const TRGB*>(Bitmap->ScanLine(y)) : nullptr;
    for (int32_t x = 0; x < Bitmap->Width(); ++x)
      if (Similar(row ? row[x] : Bitmap->GetPixels(x, y), seed, Tolerance)) Mask->SetPixel(x, y, Intensity);
  }
}
