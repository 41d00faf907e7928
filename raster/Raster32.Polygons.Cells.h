// Polygon renderers that accumulate coverage in an opacity map the size of the bitmap (one
// extra column for the right-hand share of the last column) instead of building scanlines.
// Each edge is walked through the pixel cells it crosses; afterwards every touched row is
// integrated from left to right, turned into alpha under the fill rule and blended onto the
// bitmap in the renderer's colour. TPolygonRenderer32VPR2 walks in floating point (downward
// rounding, restored on every exit), TPolygonRenderer32VPR2X in 16.16 fixed point. Neither
// takes a filler. Between fills every map cell is 0.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/Raster32.Maps.h"
#include "raster/Raster32.Polygons.h"

// A closed range of rows or columns; empty while Min > Max.
struct TIntSpan {
  int32_t Min = INT32_MAX;
  int32_t Max = 0;
};

class TPolygonRenderer32VPR2 : public TPolygonRenderer32 {
 public:
  TPolygonRenderer32VPR2();
  TPolygonRenderer32VPR2(TCustomBitmap32* Bitmap, TPolyFillMode FillMode);
  ~TPolygonRenderer32VPR2() override;

  using TPolygonRenderer32::PolyPolygonFS;
  void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) override;

  TFloatMap* OpacityMap() const { return FOpacityMap; }

 private:
  void AddEdgeCells(float X1, float Y1, float X2, float Y2);
  void AddCellPiece(int32_t Cx, int32_t Cy, double Xa, double Ya, double Xb, double Yb);
  void FlushOpacityMap();

  TFloatMap* FOpacityMap = nullptr;
  std::vector<TIntSpan> FXSpan;
  TIntSpan FYSpan;
  TIntSpan FDrawX, FDrawY;  // the pixels the clip rectangle touches: nothing is drawn outside
};

class TPolygonRenderer32VPR2X : public TPolygonRenderer32 {
 public:
  TPolygonRenderer32VPR2X();
  TPolygonRenderer32VPR2X(TCustomBitmap32* Bitmap, TPolyFillMode FillMode);
  ~TPolygonRenderer32VPR2X() override;

  using TPolygonRenderer32::PolyPolygonFS;
  void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) override;

  TIntegerMap* OpacityMap() const { return FOpacityMap; }

 private:
  // 16.16 fixed point held in 64 bits, so that cells past column or row 32767 are reached.
  void AddEdgeCellsFixed(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);
  void AddCellPieceFixed(int32_t Cx, int32_t Cy, int64_t Xa, int64_t Ya, int64_t Xb, int64_t Yb);
  void FlushOpacityMapFixed();

  TIntegerMap* FOpacityMap = nullptr;
  std::vector<TIntSpan> FXSpan;
  TIntSpan FYSpan;
  TIntSpan FDrawX, FDrawY;  // the pixels the clip rectangle touches: nothing is drawn outside
};

// The columns or rows a clip range [Lo, Hi) touches (Hi past Lo).
TIntSpan ClipPixelSpan(float Lo, float Hi);

// v[i] := v[i] + v[i - 1] for i = 1 .. Count - 1, in place.
void IntegerCumulativeSum(int32_t* Values, int32_t Count);
// The integer colour forms over 16.16 coverage.
void IntColorAlphaEvenOdd(const int32_t* Coverage, TColor32* AlphaValues, int32_t Count, TColor32 Color);
void IntColorAlphaNonZero(const int32_t* Coverage, TColor32* AlphaValues, int32_t Count, TColor32 Color);
