// Changed areas tracked in 32 x 32 pixel tiles. Each tile keeps one rectangle, the bounds
// of everything added inside it, packed into 32 bits (Left in bits 24..31, Top 16..23,
// Right 8..15, Bottom 0..7, relative to the tile, right and bottom exclusive): empty is 0,
// full is 0x2020. A set of tiles turns back into a short list of rectangles for repainting.
// The tile union and the conversion to rectangles are bound at start-up through the
// "Raster32_MicroTiles bindings" registry.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/Raster32.Containers.h"
#include "raster/Raster32.Types.h"

class TFunctionRegistry;

using TMicroTile = uint32_t;

inline constexpr int32_t MicroTileShift = 5;
inline constexpr int32_t MicroTileSize = 1 << MicroTileShift;
inline constexpr TMicroTile MicroTileEmpty = 0;
inline constexpr TMicroTile MicroTileFull = 0x2020;

inline constexpr TMicroTile MakeMicroTile(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  return (static_cast<TMicroTile>(Left) << 24) | (static_cast<TMicroTile>(Top) << 16) |
         (static_cast<TMicroTile>(Right) << 8) | static_cast<TMicroTile>(Bottom);
}
inline constexpr int32_t MicroTileLeft(TMicroTile T) { return static_cast<int32_t>(T >> 24); }
inline constexpr int32_t MicroTileTop(TMicroTile T) { return static_cast<int32_t>((T >> 16) & 0xFF); }
inline constexpr int32_t MicroTileRight(TMicroTile T) { return static_cast<int32_t>((T >> 8) & 0xFF); }
inline constexpr int32_t MicroTileBottom(TMicroTile T) { return static_cast<int32_t>(T & 0xFF); }

struct TMicroTiles {
  TRect BoundsRect;
  int32_t Columns = 0, Rows = 0;  // (extent div 32) + 1 each
  TRect BoundsUsedTiles;           // the tile rectangle in use (exclusive right and bottom)
  int32_t Count = 0;               // (Columns + 1) * (Rows + 1) slots
  std::vector<TMicroTile> Tiles;   // row by row, Columns per row
};

// Dst := the bounds of Dst and Src; an empty Src or a full Dst leaves Dst as it is.
using TMicroTileUnionProc = void (*)(TMicroTile& Dst, TMicroTile Src);
extern TMicroTileUnionProc MicroTileUnion;
// Appends the rectangles covering the tiles' rectangles (absolute coordinates) to
// DstRects, runs of tiles merged; with RoundToWholeTiles every used tile counts whole.
// Returns the number of rectangles (nothing is appended with CountOnly).
using TMicroTilesCalcRectsProc = int32_t (*)(const TMicroTiles& Tiles, TRectList* DstRects, bool CountOnly,
                                             bool RoundToWholeTiles);
extern TMicroTilesCalcRectsProc MicroTilesCalcRects;

namespace MicroTilesFID {
inline constexpr uint32_t MicroTileUnion = 0;
inline constexpr uint32_t MicroTilesCalcRects = 1;
}  // namespace MicroTilesFID
TFunctionRegistry& MicroTilesRegistry();

// Sizes the set for BoundsRect and empties it.
void MicroTilesSetSize(TMicroTiles& Tiles, const TRect& BoundsRect);
void MicroTilesClear(TMicroTiles& Tiles);
// Every tile := MicroTileFull.
void MicroTilesClearUsed(TMicroTiles& Tiles);
// Adds Rect (clipped to the bounds), tile by tile; with RoundToWholeTiles every touched
// tile becomes full.
void MicroTilesAddRect(TMicroTiles& Tiles, const TRect& Rect, bool RoundToWholeTiles = false);
// Adds the line (X1, Y1) - (X2, Y2) as a chain of segments of at most one tile, each
// widened by twice LineWidth on every side.
void MicroTilesAddLine(TMicroTiles& Tiles, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t LineWidth,
                       bool RoundToWholeTiles = false);
// Dst := the tile-wise union of Dst and Src (same size).
void MicroTilesUnion(TMicroTiles& Dst, const TMicroTiles& Src, bool RoundToWholeTiles = false);
