// Cell-walking polygon renderers. Built with -frounding-math: the floating-point renderer
// runs under downward rounding.
#include "raster/Raster32.Polygons.Cells.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>

#include "raster/Raster32.LowLevel.h"
#include "raster/Raster32.Math.h"

namespace {

class TRoundDownScope {
 public:
  TRoundDownScope() : FSaved(std::fegetround()) { std::fesetround(FE_DOWNWARD); }
  ~TRoundDownScope() { std::fesetround(FSaved); }
  TRoundDownScope(const TRoundDownScope&) = delete;
  TRoundDownScope& operator=(const TRoundDownScope&) = delete;

 private:
  int FSaved;
};

inline void Widen(TIntSpan& s, int32_t v) {
  if (v < s.Min) s.Min = v;
  if (v > s.Max) s.Max = v;
}

inline int32_t FloorInt(double v) { return static_cast<int32_t>(std::floor(v)); }

void ClampInto(TArrayOfFloatPoint& Points, const TFloatRect& R) {
  for (auto& p : Points) {
    p.X = std::clamp(p.X, R.Left, R.Right);
    p.Y = std::clamp(p.Y, R.Top, R.Bottom);
  }
}

// The 16.16 forms of the colour fill procedures.
template <bool EvenOdd>
void IntColorAlpha(const int32_t* Coverage, TColor32* AlphaValues, int32_t Count, TColor32 Color) {
  const uint32_t M = (Color >> 24) * 257u;
  const TColor32 rgb = Color & 0x00FFFFFFu;
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t v = Coverage[i];
    uint32_t V = static_cast<uint32_t>(v < 0 ? -v : v);
    if (EvenOdd) {
      V &= 0x1FFFF;
      if (V >= 0x10000) V ^= 0x1FFFF;
    } else {
      V = std::min<uint32_t>(V, 0xFFFF);
    }
    AlphaValues[i] = rgb | (static_cast<TColor32>(GammaTable[(V * M) >> 24]) << 24);
  }
}

}  // namespace

TIntSpan ClipPixelSpan(float Lo, float Hi) {
  TIntSpan s;
  s.Min = FloorInt(Lo);
  s.Max = static_cast<int32_t>(std::ceil(Hi)) - 1;
  return s;
}

void IntegerCumulativeSum(int32_t* Values, int32_t Count) {
  for (int32_t i = 1; i < Count; ++i)
    Values[i] = static_cast<int32_t>(static_cast<uint32_t>(Values[i]) + static_cast<uint32_t>(Values[i - 1]));
}

void IntColorAlphaEvenOdd(const int32_t* C, TColor32* A, int32_t N, TColor32 Color) { IntColorAlpha<true>(C, A, N, Color); }
void IntColorAlphaNonZero(const int32_t* C, TColor32* A, int32_t N, TColor32 Color) {
  IntColorAlpha<false>(C, A, N, Color);
}

namespace {

// Turns the touched rows of an opacity map into pixels: each row's cells are summed
// left to right from its first touched cell to one past its last, coloured and blended,
// then reset, so the map is all zero between fills. Rounding leaves a residue in the
// column after the last touched cell and may carry a walk a cell past the clip: only the
// pixels the clip rectangle touches (DrawX, DrawY) are drawn. The map's extra column only
// collects the right-hand share of the bitmap's last column and is never drawn.
template <class TMap, class TSum, class TColorize>
void FlushCellRows(TCustomBitmap32* Bitmap, TMap& Map, const std::vector<TIntSpan>& XSpan, TIntSpan& YSpan,
                   const TIntSpan& DrawX, const TIntSpan& DrawY, TSum Sum, TColorize Colorize) {
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  std::vector<TColor32> buffer(static_cast<size_t>(W));
  YSpan.Max = std::min(YSpan.Max, H - 1);
  for (int32_t y = std::max(YSpan.Min, 0); y <= YSpan.Max; ++y) {
    TIntSpan s = XSpan[static_cast<size_t>(y)];
    const bool extra = s.Min <= s.Max && s.Max + 1 >= W;
    s.Max = std::min(s.Max + 1, W - 1);
    if (s.Max < s.Min) continue;
    const int32_t n = s.Max - s.Min + 1;
    auto* cells = Map.ValPtr(s.Min, y);
    Sum(cells, n);
    const int32_t x0 = std::max(s.Min, DrawX.Min), x1 = std::min(s.Max, DrawX.Max);
    if (x0 <= x1 && y >= DrawY.Min && y <= DrawY.Max) {
      Colorize(cells + (x0 - s.Min), buffer.data() + x0, x1 - x0 + 1);
      BlendLine(buffer.data() + x0, Bitmap->PixelPtr(x0, y), x1 - x0 + 1);
    }
    std::fill(cells, cells + n, 0);
    if (extra) *Map.ValPtr(W, y) = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Floating point

TPolygonRenderer32VPR2::TPolygonRenderer32VPR2() : FOpacityMap(New<TFloatMap>()) {}

TPolygonRenderer32VPR2::TPolygonRenderer32VPR2(TCustomBitmap32* Bitmap, TPolyFillMode FillMode)
    : TPolygonRenderer32(Bitmap, FillMode), FOpacityMap(New<TFloatMap>()) {}

TPolygonRenderer32VPR2::~TPolygonRenderer32VPR2() { delete FOpacityMap; }

void TPolygonRenderer32VPR2::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) {
  if (!FBitmap || FBitmap->Width() <= 0 || FBitmap->Height() <= 0) return;
  FYSpan = {};
  TRoundDownScope rounding;
  if (FOpacityMap->SetSize(FBitmap->Width() + 1, FBitmap->Height())) FOpacityMap->Clear();
  TFloatRect R = BitmapClip(ClipRect);
  FDrawX = ClipPixelSpan(R.Left, R.Right);
  FDrawY = ClipPixelSpan(R.Top, R.Bottom);
  // A point on the clip's right or bottom edge then lies in the last column or row inside.
  R.Right -= 0.0001f;
  R.Bottom -= 0.0001f;
  FXSpan.assign(static_cast<size_t>(FBitmap->Height()), TIntSpan{});
  if (R.Right > R.Left && R.Bottom > R.Top) {
    for (const auto& poly : Points) {
      if (!PointsFinite(poly)) continue;
      TArrayOfFloatPoint Q = ClipPolygonToRect(poly, R);
      if (Q.size() < 2) continue;
      ClampInto(Q, R);
      const size_t n = Q.size();
      for (size_t i = 0; i + 1 < n; ++i) AddEdgeCells(Q[i].X, Q[i].Y, Q[i + 1].X, Q[i + 1].Y);
      AddEdgeCells(Q[n - 1].X, Q[n - 1].Y, Q[0].X, Q[0].Y);
    }
  }
  FlushOpacityMap();
}

void TPolygonRenderer32VPR2::AddCellPiece(int32_t Cx, int32_t Cy, double Xa, double Ya, double Xb, double Yb) {
  if (Cx < 0 || Cx >= FBitmap->Width() || Cy < 0 || Cy >= FBitmap->Height()) return;
  const float m = static_cast<float>((Xa + Xb) / 2);
  const float f = m - std::floor(m);
  const float dy = static_cast<float>(Yb - Ya);
  const float e = f * dy;
  float* cell = FOpacityMap->ValPtr(Cx, Cy);
  cell[0] += dy - e;
  cell[1] += e;
}

void TPolygonRenderer32VPR2::AddEdgeCells(float X1f, float Y1f, float X2f, float Y2f) {
  double X1 = X1f, Y1 = Y1f, X2 = X2f, Y2 = Y2f;
  const double Dx = X2 - X1, Dy = Y2 - Y1;
  if (Dy == 0) return;
  int32_t cx = FloorInt(X1), cy = FloorInt(Y1);
  Widen(FYSpan, cy);
  const int32_t sx = Dx < 0 ? -1 : 1, sy = Dy < 0 ? -1 : 1;
  if (Dx < 0) {
    X1 -= 1;
    X2 -= 1;
  }
  if (Dy < 0) {
    Y1 -= 1;
    Y2 -= 1;
  }
  // The walk visits at most the cells between the end points; the bound only guards
  // against rounding that would carry it further.
  const int64_t maxSteps = std::llabs(static_cast<int64_t>(FloorInt(X2f)) - cx) +
                           std::llabs(static_cast<int64_t>(FloorInt(Y2f)) - cy) + 3;
  const int32_t H = FBitmap->Height();
  auto widenX = [&](int32_t y, int32_t x) {
    // Rounding may carry a walk one cell past the map; such cells are neither written nor flushed.
    // A row the walk wrote must be flushed, which resets it, even when rounding carried
    // the walk past the rows of its end points.
    if (y >= 0 && y < H && x >= 0 && x < FBitmap->Width()) {
      Widen(FXSpan[static_cast<size_t>(y)], x);
      Widen(FYSpan, y);
    }
  };
  if (Dx == 0) {
    double y = Y1, y2 = Y1;
    int32_t cellY = cy;
    int64_t steps = 0;
    do {
      widenX(cy, cx);
      cellY = cy;
      cy += sy;
      y2 = cy;
      AddCellPiece(cx, cellY, X1, y, X1, y2);
      y = y2;
    } while (std::fabs(Dy) > std::fabs(Y1 - y2) + 0.0001 && ++steps < maxSteps);
    AddCellPiece(cx, cellY, X1, y2, X1, Y2);
    return;
  }
  const double kx = Dy / Dx, ky = Dx / Dy;
  double tx = (cx + sx) - X1;
  double ty = ((cy + sy) - Y1) * ky;
  double px = X1, py = Y1, nx = X1, ny = Y1;
  int32_t cellX = cx, cellY = cy;
  // The stop tolerance is meant along the edge: for a steep edge it shrinks with the
  // slope, or an edge moving less than 0.0001 in X would stop after its first row and
  // leave the rows below it uncovered.
  const double tol = 0.0001 * std::min(1.0, std::fabs(Dx) / std::fabs(Dy));
  double d = 0;
  int64_t steps = 0;
  do {
    widenX(cy, cx);
    cellX = cx;
    cellY = cy;
    if (std::fabs(ty) < std::fabs(tx)) {
      cy += sy;
      d = ty;
      ty += sy * ky;
    } else {
      cx += sx;
      d = tx;
      tx += sx;
    }
    nx = X1 + d;
    ny = Y1 + d * kx;
    AddCellPiece(cellX, cellY, px, py, nx, ny);
    px = nx;
    py = ny;
  } while (std::fabs(Dx) > std::fabs(d) + tol && ++steps < maxSteps);
  AddCellPiece(cellX, cellY, nx, ny, X2, Y2);
}

void TPolygonRenderer32VPR2::FlushOpacityMap() {
  const TFillProc proc = FFillMode == pfAlternate ? ColorAlphaEvenOdd : ColorAlphaNonZero;
  FlushCellRows(FBitmap, *FOpacityMap, FXSpan, FYSpan, FDrawX, FDrawY, CumulativeSum,
                [&](const float* c, TColor32* out, int32_t n) { proc(c, out, n, FColor); });
}

// ---------------------------------------------------------------------------------------
// 16.16 fixed point

TPolygonRenderer32VPR2X::TPolygonRenderer32VPR2X() : FOpacityMap(New<TIntegerMap>()) {}

TPolygonRenderer32VPR2X::TPolygonRenderer32VPR2X(TCustomBitmap32* Bitmap, TPolyFillMode FillMode)
    : TPolygonRenderer32(Bitmap, FillMode), FOpacityMap(New<TIntegerMap>()) {}

TPolygonRenderer32VPR2X::~TPolygonRenderer32VPR2X() { delete FOpacityMap; }

void TPolygonRenderer32VPR2X::PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) {
  if (!FBitmap || FBitmap->Width() <= 0 || FBitmap->Height() <= 0) return;
  FYSpan = {};
  if (FOpacityMap->SetSize(FBitmap->Width() + 1, FBitmap->Height())) FOpacityMap->Clear(0);
  TFloatRect R = BitmapClip(ClipRect);
  FDrawX = ClipPixelSpan(R.Left, R.Right);
  FDrawY = ClipPixelSpan(R.Top, R.Bottom);
  FXSpan.assign(static_cast<size_t>(FBitmap->Height()), TIntSpan{});
  if (R.Right > R.Left && R.Bottom > R.Top) {
    // The polygons are cut at the clip rectangle itself, so the pixels along its edges keep
    // the coverage an unclipped fill gives them (a rectangle shrunk by a margin would take
    // that margin off every edge pixel). In fixed point the right and bottom edges are then
    // held one unit inside: a point on them lies in the last column or row of the clip and
    // its right-hand share goes to the column just past it, which sums to nothing.
    auto fix = [](float v) { return static_cast<int64_t>(std::nearbyint(static_cast<double>(v) * 65536.0)); };
    const int64_t left = fix(R.Left), top = fix(R.Top);
    const int64_t right = std::max(fix(R.Right) - 1, left), bottom = std::max(fix(R.Bottom) - 1, top);
    auto fx = [&](float v) { return std::clamp(fix(v), left, right); };
    auto fy = [&](float v) { return std::clamp(fix(v), top, bottom); };
    for (const auto& poly : Points) {
      if (!PointsFinite(poly)) continue;
      TArrayOfFloatPoint Q = ClipPolygonToRect(poly, R);
      if (Q.size() < 2) continue;
      ClampInto(Q, R);
      const size_t n = Q.size();
      for (size_t i = 0; i < n; ++i) {
        const TFloatPoint& a = Q[i];
        const TFloatPoint& b = Q[i + 1 < n ? i + 1 : 0];
        AddEdgeCellsFixed(fx(a.X), fy(a.Y), fx(b.X), fy(b.Y));
      }
    }
  }
  FlushOpacityMapFixed();
}

void TPolygonRenderer32VPR2X::AddCellPieceFixed(int32_t Cx, int32_t Cy, int64_t Xa, int64_t Ya, int64_t Xb, int64_t Yb) {
  if (Cx < 0 || Cx >= FBitmap->Width() || Cy < 0 || Cy >= FBitmap->Height()) return;
  const int64_t f = ((Xa + Xb) >> 1) & 0xFFFF;
  // A piece stays inside one cell: its height is at most one unit.
  const int32_t dy = static_cast<int32_t>(Yb - Ya);
  const int32_t e = FixedMultiply(static_cast<TFixed>(f), dy);
  int32_t* cell = FOpacityMap->ValPtr(Cx, Cy);
  cell[0] += dy - e;
  cell[1] += e;
}

void TPolygonRenderer32VPR2X::AddEdgeCellsFixed(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
  if (Y1 == Y2) return;
  const int32_t H = FBitmap->Height();
  auto widenX = [&](int32_t y, int32_t x) {
    // A row the walk wrote must be flushed, which resets it; cells outside the map are
    // neither written nor flushed.
    if (y >= 0 && y < H && x >= 0 && x < FBitmap->Width()) {
      Widen(FXSpan[static_cast<size_t>(y)], x);
      Widen(FYSpan, y);
    }
  };
  Widen(FYSpan, static_cast<int32_t>(Y1 >> 16));
  // The edge is cut exactly where it crosses each column line and each row line, the cuts
  // taken in the order they lie along the edge and their points computed in 64 bits (with
  // 128-bit products). A slope rounded to 16.16 would move each row line's crossing by up to
  // the row's length in units, so that beside a long shallow edge whole rows came out too
  // light or too dark; exact cuts leave each piece in its own cell.
  const int64_t Dx = X2 - X1, Dy = Y2 - Y1;
  const int64_t adx = Dx < 0 ? -Dx : Dx, ady = Dy < 0 ? -Dy : Dy;
  const int64_t sx = Dx < 0 ? -1 : 1, sy = Dy < 0 ? -1 : 1;
  // The next line crossed in each direction, and the last one: going right the lines
  // floor(X1) + 1 .. floor(X2), going left floor(X1) down to floor(X2) + 1 (alike for rows).
  int64_t col = Dx < 0 ? (X1 >> 16) : (X1 >> 16) + 1, lastCol = Dx < 0 ? (X2 >> 16) + 1 : (X2 >> 16);
  int64_t row = Dy < 0 ? (Y1 >> 16) : (Y1 >> 16) + 1, lastRow = Dy < 0 ? (Y2 >> 16) + 1 : (Y2 >> 16);
  bool cols = Dx != 0 && (Dx > 0 ? col <= lastCol : col >= lastCol);
  bool rows = Dy > 0 ? row <= lastRow : row >= lastRow;
  int64_t px = X1, py = Y1;
  auto piece = [&](int64_t nx, int64_t ny) {
    const int32_t cellX = static_cast<int32_t>(((px + nx) >> 1) >> 16);
    const int32_t cellY = static_cast<int32_t>(((py + ny) >> 1) >> 16);
    widenX(cellY, cellX);
    AddCellPieceFixed(cellX, cellY, px, py, nx, ny);
    px = nx;
    py = ny;
  };
  while (cols || rows) {
    // Along the edge, column line c lies at |c - X1| / |Dx| and row line r at |r - Y1| / |Dy|.
    bool takeCol = cols;
    if (cols && rows) {
      const __int128 tc = static_cast<__int128>(((col << 16) - X1) * sx) * ady;
      const __int128 tr = static_cast<__int128>(((row << 16) - Y1) * sy) * adx;
      takeCol = tc <= tr;
    }
    if (takeCol) {
      const int64_t x = col << 16;
      piece(x, Y1 + static_cast<int64_t>(static_cast<__int128>(x - X1) * Dy / Dx));
      col += sx;
      cols = Dx > 0 ? col <= lastCol : col >= lastCol;
    } else {
      const int64_t y = row << 16;
      piece(Dx == 0 ? X1 : X1 + static_cast<int64_t>(static_cast<__int128>(y - Y1) * Dx / Dy), y);
      row += sy;
      rows = Dy > 0 ? row <= lastRow : row >= lastRow;
    }
  }
  piece(X2, Y2);
}

void TPolygonRenderer32VPR2X::FlushOpacityMapFixed() {
  const bool evenOdd = FFillMode == pfAlternate;
  FlushCellRows(FBitmap, *FOpacityMap, FXSpan, FYSpan, FDrawX, FDrawY, IntegerCumulativeSum,
                [&](const int32_t* c, TColor32* out, int32_t n) {
                  if (evenOdd)
                    IntColorAlphaEvenOdd(c, out, n, FColor);
                  else
                    IntColorAlphaNonZero(c, out, n, FColor);
                });
}
