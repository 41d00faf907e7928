/*
 * Records areas inside a bounding rectangle as a grid of tiles, each holding one box in tile-local
 * coordinates, and turns the grid back into rectangles. MicroTilesSetSize must lay out the grid
 * first; rectangles, lines and other grids are then merged in through the bound MicroTileUnion
 * pointer. Along the way BoundsUsedTiles grows to enclose the touched tiles, and
 * MicroTilesCalcRects scans only that part. Tile rows lie Columns entries apart, and right and
 * bottom edges are exclusive throughout.
 */
#include "raster/Raster32.MicroTiles.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.VectorUtils.h"

namespace {

// The result is the bounding box of both areas, so it can cover pixels that neither had: (2,2,5,5)
// with (8,1,9,3) gives (2,1,9,5). An empty Dst takes Src whole, which keeps its own edges out of
// the min and max.
void MicroTileUnion_Pas(TMicroTile& Dst, TMicroTile Src) {
  if (Src == MicroTileEmpty || Dst == MicroTileFull) return;
  if (Dst == MicroTileEmpty) {
    Dst = Src;
    return;
  }
  Dst = MakeMicroTile(std::min(MicroTileLeft(Dst), MicroTileLeft(Src)), std::min(MicroTileTop(Dst), MicroTileTop(Src)),
                      std::max(MicroTileRight(Dst), MicroTileRight(Src)),
                      std::max(MicroTileBottom(Dst), MicroTileBottom(Src)));
}

// Joins tiles into runs along each row, then joins runs downwards, and returns the number of
// rectangles left after cutting to the bounds. DstRects is appended to, not cleared; with
// CountOnly or a null list only the count is produced.
int32_t MicroTilesCalcRects_Pas(const TMicroTiles& Tiles, TRectList* DstRects, bool CountOnly,
                                bool RoundToWholeTiles) {
  const TRect& used = Tiles.BoundsUsedTiles;
  // A freshly cleared grid has Right = 0 and Bottom = 0 here, so it ends at once.
  if (used.Right <= used.Left || used.Bottom <= used.Top) return 0;
  const int32_t ox = Tiles.BoundsRect.Left, oy = Tiles.BoundsRect.Top;
  std::vector<TRect> out;
  // Rectangles that end on a row line, by (Left, Right, Bottom): a run below with the same
  // columns extends them downward.
  std::map<std::tuple<int32_t, int32_t, int32_t>, size_t> open;
  for (int32_t r = used.Top; r < used.Bottom; ++r) {
    int32_t c = used.Left;
    while (c < used.Right) {
      TMicroTile t = Tiles.Tiles[static_cast<size_t>(r) * Tiles.Columns + c];
      if (t == MicroTileEmpty) {
        ++c;
        continue;
      }
      if (RoundToWholeTiles) t = MicroTileFull;
      TRect run{c * MicroTileSize + MicroTileLeft(t), r * MicroTileSize + MicroTileTop(t),
                c * MicroTileSize + MicroTileRight(t), r * MicroTileSize + MicroTileBottom(t)};
      ++c;
      // Neighbours that continue the run: it reaches the tile's right edge, the next
      // starts at its left edge with the same rows.
      while (c < used.Right && run.Right == c * MicroTileSize) {
        TMicroTile n = Tiles.Tiles[static_cast<size_t>(r) * Tiles.Columns + c];
        if (n == MicroTileEmpty) break;
        if (RoundToWholeTiles) n = MicroTileFull;
        if (MicroTileLeft(n) != 0 || r * MicroTileSize + MicroTileTop(n) != run.Top ||
            r * MicroTileSize + MicroTileBottom(n) != run.Bottom)
          break;
        run.Right = c * MicroTileSize + MicroTileRight(n);
        ++c;
      }
      // Looks for a rectangle whose Bottom equals this run's Top. The match is exact, so a gap of
      // one pixel row or a different column edge starts a new rectangle.
      auto it = open.find({run.Left, run.Right, run.Top});
      if (it != open.end()) {
        const size_t i = it->second;
        // Bottom is part of the key, so the entry has to be removed and stored again when the
        // rectangle grows. The map holds indexes because push_back may move the elements of out.
        open.erase(it);
        out[i].Bottom = run.Bottom;
        open[{run.Left, run.Right, run.Bottom}] = i;
      } else {
        out.push_back(run);
        open[{run.Left, run.Right, run.Bottom}] = out.size() - 1;
      }
    }
  }
  int32_t n = 0;
  const int32_t w = Tiles.BoundsRect.Right - Tiles.BoundsRect.Left, h = Tiles.BoundsRect.Bottom - Tiles.BoundsRect.Top;
  for (TRect r : out) {
    // Whole tiles can reach past the right and bottom of the bounds. The cut comes after the
    // joining, and what has no area left is not counted. Until here coordinates are relative to
    // the bounds; ox and oy make them absolute.
    r.Right = std::min(r.Right, w);
    r.Bottom = std::min(r.Bottom, h);
    if (r.Right <= r.Left || r.Bottom <= r.Top) continue;
    ++n;
    if (!CountOnly && DstRects) DstRects->Add({r.Left + ox, r.Top + oy, r.Right + ox, r.Bottom + oy});
  }
  return n;
}

TFunctionRegistry& BuildMicroTilesRegistry() {
  TFunctionRegistry& r = CreateFunctionRegistry("Raster32_MicroTiles bindings");
  r.RegisterBinding(MicroTilesFID::MicroTileUnion, &MicroTileUnion);
  r.RegisterBinding(MicroTilesFID::MicroTilesCalcRects, &MicroTilesCalcRects);
  r.Add(MicroTilesFID::MicroTileUnion, &MicroTileUnion_Pas);
  r.Add(MicroTilesFID::MicroTilesCalcRects, &MicroTilesCalcRects_Pas);
  r.RebindAll();
  return r;
}

}  // namespace

// Both pointers start with constant addresses, so they are set before any start-up code runs and
// can be called before the registry is built.
TMicroTileUnionProc MicroTileUnion = &MicroTileUnion_Pas;
TMicroTilesCalcRectsProc MicroTilesCalcRects = &MicroTilesCalcRects_Pas;

// Builds the registry on the first call, whether that comes from the start-up constant below or
// from another unit's initialiser.
TFunctionRegistry& MicroTilesRegistry() {
  static TFunctionRegistry& registry = BuildMicroTilesRegistry();
  return registry;
}

namespace {
[[maybe_unused]] const bool gMicroTilesBound = (MicroTilesRegistry(), true);
}  // namespace

// Drops earlier marks and sizes the grid. Bounds with a negative width or height count as 0, which
// still gives one column or row.
void MicroTilesSetSize(TMicroTiles& Tiles, const TRect& BoundsRect) {
  Tiles.BoundsRect = BoundsRect;
  const int64_t w = std::max<int64_t>(0, int64_t(BoundsRect.Right) - BoundsRect.Left);
  const int64_t h = std::max<int64_t>(0, int64_t(BoundsRect.Bottom) - BoundsRect.Top);
  // The extra column takes a partial last tile; when the width is an exact multiple of the tile
  // size it lies wholly outside the bounds.
  Tiles.Columns = static_cast<int32_t>((w >> MicroTileShift) + 1);
  Tiles.Rows = static_cast<int32_t>((h >> MicroTileShift) + 1);
  Tiles.Count = (Tiles.Columns + 1) * (Tiles.Rows + 1);
  Tiles.Tiles.assign(static_cast<size_t>(Tiles.Count), MicroTileEmpty);
  // An inside-out rectangle means nothing is used: the first min and max against it give exactly
  // the tiles added.
  Tiles.BoundsUsedTiles = {Tiles.Columns, Tiles.Rows, 0, 0};
}

void MicroTilesClear(TMicroTiles& Tiles) {
  std::fill(Tiles.Tiles.begin(), Tiles.Tiles.end(), MicroTileEmpty);
  Tiles.BoundsUsedTiles = {Tiles.Columns, Tiles.Rows, 0, 0};
}

// Marks the whole grid as used, the opposite of MicroTilesClear, so that MicroTilesCalcRects
// covers the entire bounds.
void MicroTilesClearUsed(TMicroTiles& Tiles) {
  std::fill(Tiles.Tiles.begin(), Tiles.Tiles.end(), MicroTileFull);
  Tiles.BoundsUsedTiles = {0, 0, Tiles.Columns, Tiles.Rows};
}

void MicroTilesAddRect(TMicroTiles& Tiles, const TRect& Rect, bool RoundToWholeTiles) {
  const TRect& B = Tiles.BoundsRect;
  // Clipped edges are relative to the bounds and held in 64 bits, as the difference of two 32-bit
  // coordinates may not fit in 32.
  const int64_t l = std::max<int64_t>(Rect.Left, B.Left) - B.Left, t = std::max<int64_t>(Rect.Top, B.Top) - B.Top;
  const int64_t r = std::min<int64_t>(Rect.Right, B.Right) - B.Left,
                b = std::min<int64_t>(Rect.Bottom, B.Bottom) - B.Top;
  if (r <= l || b <= t || Tiles.Tiles.empty()) return;
  // Right is exclusive, hence r - 1: a rectangle ending exactly on a tile edge does not touch the
  // next tile.
  const int32_t c0 = static_cast<int32_t>(l >> MicroTileShift), c1 = static_cast<int32_t>((r - 1) >> MicroTileShift);
  const int32_t r0 = static_cast<int32_t>(t >> MicroTileShift), r1 = static_cast<int32_t>((b - 1) >> MicroTileShift);
  for (int32_t row = r0; row <= r1; ++row)
    for (int32_t col = c0; col <= c1; ++col) {
      const int64_t cx = int64_t(col) << MicroTileShift, cy = int64_t(row) << MicroTileShift;
      // Cuts the rectangle to this tile. With tile size S, a span from 4 to S + 6 gives 4..S in
      // the first column and 0..6 in the second.
      const TMicroTile part =
          RoundToWholeTiles ? MicroTileFull
                            : MakeMicroTile(static_cast<int32_t>(std::max<int64_t>(l - cx, 0)),
                                            static_cast<int32_t>(std::max<int64_t>(t - cy, 0)),
                                            static_cast<int32_t>(std::min<int64_t>(r - cx, MicroTileSize)),
                                            static_cast<int32_t>(std::min<int64_t>(b - cy, MicroTileSize)));
      MicroTileUnion(Tiles.Tiles[static_cast<size_t>(row) * Tiles.Columns + col], part);
    }
  TRect& u = Tiles.BoundsUsedTiles;
  u = {std::min(u.Left, c0), std::min(u.Top, r0), std::max(u.Right, c1 + 1), std::max(u.Bottom, r1 + 1)};
}

// Covers the line with a chain of small boxes instead of one bounding box, so a long diagonal
// marks only the tiles near it.
void MicroTilesAddLine(TMicroTiles& Tiles, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t LineWidth,
                       bool RoundToWholeTiles) {
  // The margin on each side is twice the line width, and a negative width counts as 0. With width
  // 1, a single point at 10 covers 8 up to but not including 13.
  const int32_t grow = 2 * std::clamp(LineWidth, 0, 1 << 20);
  const TRect& B = Tiles.BoundsRect;
  // Only the part of the line near the bounds can add anything: clip it first, so that a
  // line of any length costs at most the tiles it crosses.
  const int64_t minX = int64_t(B.Left) - grow - 1, minY = int64_t(B.Top) - grow - 1;
  const int64_t maxX = int64_t(B.Right) + grow, maxY = int64_t(B.Bottom) + grow;
  auto clampI = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  int32_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
  if (!ClipLineToRect(x1, y1, x2, y2, clampI(minX), clampI(minY), clampI(maxX), clampI(maxY))) return;
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  // One piece more than the longer side holds whole tiles, so no piece advances by more than a
  // tile on either axis. A line of zero length still gets one piece.
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy)) / MicroTileSize + 1;
  int64_t px = x1, py = y1;
  for (int64_t i = 1; i <= n; ++i) {
    // Each point is computed from the start rather than from the previous point, so truncation
    // does not add up and the last piece ends exactly on (x2, y2).
    const int64_t nx = x1 + dx * i / n, ny = y1 + dy * i / n;
    const int64_t l = std::min(px, nx) - grow, t = std::min(py, ny) - grow;
    const int64_t r = std::max(px, nx) + grow + 1, b = std::max(py, ny) + grow + 1;
    MicroTilesAddRect(Tiles, {clampI(l), clampI(t), clampI(r), clampI(b)}, RoundToWholeTiles);
    px = nx;
    py = ny;
  }
}

// Tiles are paired by index, not by position, so both grids need the same bounds for the result to
// make sense. The smaller size only limits the loop.
void MicroTilesUnion(TMicroTiles& Dst, const TMicroTiles& Src, bool RoundToWholeTiles) {
  const size_t n = std::min(Dst.Tiles.size(), Src.Tiles.size());
  for (size_t i = 0; i < n; ++i)
    if (Src.Tiles[i] != MicroTileEmpty) MicroTileUnion(Dst.Tiles[i], RoundToWholeTiles ? MicroTileFull : Src.Tiles[i]);
  const TRect& s = Src.BoundsUsedTiles;
  // With nothing used in Src, the used area of Dst stays as it is.
  if (s.Right <= s.Left || s.Bottom <= s.Top) return;
  TRect& u = Dst.BoundsUsedTiles;
  u = {std::min(u.Left, s.Left), std::min(u.Top, s.Top), std::max(u.Right, s.Right), std::max(u.Bottom, s.Bottom)};
}
