// Anti-aliased polygon filling. A fill takes a set of rings (the last point of a ring joins
// its first) filled together under the even-odd or the non-zero rule. The scanline
// rasterizer turns the rings into exact signed pixel coverage row by row and hands each row
// to a span handler; the fill procedures turn coverage into alpha through GammaTable, for
// whole pixels or for three horizontal sub-pixels per pixel (one per colour channel).
//
// The rasterizer runs with the thread's rounding mode set downward (restored on every
// exit), so every rounding to an integer inside it is floor. Rings with a coordinate that
// is not finite are skipped whole. Work and memory are bounded by the clip rectangle and
// the process-wide per-image limit: a fill that would exceed it raises EPolygonTooLarge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/Raster32.Containers.h"
#include "raster/Raster32.VectorUtils.h"
#include "raster/Raster32.h"

class TTransformation;

PWK_DECLARE_EXCEPTION(EPolygonTooLarge, Exception);

// The fill rules (stored as one byte).
enum TPolyFillMode : uint8_t { pfAlternate = 0, pfWinding = 1 };

// A piece of a polygon edge inside one pixel row: X absolute, Y local to the row (0 the
// row's top line, 1 its bottom line). It keeps the direction of its edge.
struct TLineSegment {
  TFloatPoint P1, P2;
};
using TLineSegmentArray = std::vector<TLineSegment>;

struct TScanLine {
  TLineSegmentArray Segments;  // capacity computed when the scanlines are built
  int32_t Count = 0;
  int32_t Y = 0;
};
using TScanLines = std::vector<TScanLine>;

// Columns X1..X2 (both inclusive) of one row; Values[0] is the coverage of column X1.
struct TValueSpan {
  int32_t X1 = 0, X2 = 0;
  const float* Values = nullptr;
};

using TFillProc = void (*)(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
// Colours Length pixels from Dst on (the first is (DstX, DstY)), each weighted by its entry
// of AlphaValues.
using TFillLineEvent = std::function<void(PColor32 Dst, int32_t DstX, int32_t DstY, int32_t Length,
                                          const TColor32* AlphaValues)>;
using TSpanHandler = void (*)(void* Data, const TValueSpan& Span, int32_t DstY);

// [row][fill mode]: colour, filler, sub-pixel, sub-pixel filtered twice.
extern const TFillProc FillProcTable[4][2];

void ColorAlphaEvenOdd(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void ColorAlphaNonZero(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void FillerAlphaEvenOdd(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void FillerAlphaNonZero(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void SubpixelAlphaEvenOdd(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void SubpixelAlphaNonZero(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void SubpixelAlphaEvenOdd2(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);
void SubpixelAlphaNonZero2(const float* Coverage, void* AlphaValues, int32_t Count, TColor32 Color);

// Point lists.
// Points itself, or, when it has at least 2 points and its last differs from its first, a
// copy with the first point appended.
TArrayOfFloatPoint EnsureClosed(const TArrayOfFloatPoint& Points);
// The part of the ring inside Rect, as a ring; Points itself when every point is inside,
// empty when every point lies outside one edge.
TArrayOfFloatPoint ClipPolygonToRect(const TArrayOfFloatPoint& Points, const TFloatRect& Rect);
// (least X, least Y, greatest X, greatest Y); (0, 0, 0, 0) for no points.
TFloatRect PointsBounds(const TArrayOfFloatPoint& Points);
TArrayOfFloatPoint ScalePoints(const TArrayOfFloatPoint& Points, float Sx, float Sy);
TArrayOfArrayOfFloatPoint ScalePointLists(const TArrayOfArrayOfFloatPoint& Polygons, float Sx, float Sy);
TArrayOfFloatPoint TransformPoints(const TArrayOfFloatPoint& Points, TTransformation* Transformation);
TArrayOfArrayOfFloatPoint TransformPointLists(const TArrayOfArrayOfFloatPoint& Polygons,
                                              TTransformation* Transformation);
// True when every coordinate is finite.
bool PointsFinite(const TArrayOfFloatPoint& Points);

// Calls Handler(Data, span, row) once for every row with coverage, top row first. The
// coverage of a column is the signed fraction of the pixel covered, counted with winding.
// Only columns floor(Left) .. ceil(Right) - 1 and rows floor(Top) .. ceil(Bottom) - 1 of
// ClipRect are handed out.
void RasterizePolyPolygon(const TArrayOfArrayOfFloatPoint& Polygons, const TFloatRect& ClipRect,
                          TSpanHandler Handler, void* Data);

// Count pixels from Dst, each weighted by the 32-bit word at Weights + 3i (byte 3i lowest)
// through the per-channel weighted blend; an all-ones word copies Color.
void CombineSubpixelLine(const uint8_t* Weights, PColor32 Dst, TColor32 Color, int32_t Count);

// ---------------------------------------------------------------------------------------
// Renderers.

class TCustomPolygonFiller : public TObject {
 public:
  virtual TFillLineEvent GetFillLine() = 0;
  virtual void BeginRendering() {}
  virtual void EndRendering() {}
};

class TCustomPolygonRenderer : public TThreadPersistent {
 public:
  virtual void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect,
                             TTransformation* Transformation);
  virtual void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& /*Points*/, const TFloatRect& /*ClipRect*/) {}
  virtual void PolygonFS(const TArrayOfFloatPoint& Points, const TFloatRect& ClipRect,
                         TTransformation* Transformation);
  virtual void PolygonFS(const TArrayOfFloatPoint& Points, const TFloatRect& ClipRect);
};

class TPolygonRenderer32 : public TCustomPolygonRenderer {
 public:
  TPolygonRenderer32() = default;
  TPolygonRenderer32(TCustomBitmap32* Bitmap, TPolyFillMode FillMode) : FBitmap(Bitmap), FFillMode(FillMode) {}

  using TCustomPolygonRenderer::PolygonFS;
  using TCustomPolygonRenderer::PolyPolygonFS;
  // Over the bitmap's clip rectangle.
  virtual void PolygonFS(const TArrayOfFloatPoint& Points);
  virtual void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points);

  TCustomBitmap32* Bitmap() const { return FBitmap; }
  virtual void SetBitmap(TCustomBitmap32* Value);
  TPolyFillMode FillMode() const { return FFillMode; }
  TColor32 Color() const { return FColor; }
  void SetColor(TColor32 Value);
  TCustomPolygonFiller* Filler() const { return FFiller; }
  void SetFiller(TCustomPolygonFiller* Value);

 protected:
  // ClipRect intersected with the bitmap's bounds (the bitmap bounds every write).
  TFloatRect BitmapClip(const TFloatRect& ClipRect) const;
  // The bitmap's Changed for the bounds of every ring with a point, unless it is updating.
  void NotifyPolygons(const TArrayOfArrayOfFloatPoint& Points);

  TCustomBitmap32* FBitmap = nullptr;
  TPolyFillMode FFillMode = pfAlternate;
  TColor32 FColor = 0;
  TCustomPolygonFiller* FFiller = nullptr;
};

class TPolygonRenderer32VPR : public TPolygonRenderer32 {
 public:
  using TPolygonRenderer32::TPolygonRenderer32;
  using TPolygonRenderer32::PolyPolygonFS;
  void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) override;

  virtual void RenderSpan(const TValueSpan& Span, int32_t DstY);
  virtual void FillerSpan(const TValueSpan& Span, int32_t DstY);
  // FillerSpan when a filler is assigned, else RenderSpan (both virtual).
  virtual TSpanHandler SpanHandler();

 protected:
  TFillProc FFillProc = nullptr;
};

class TPolygonRenderer32LCD : public TPolygonRenderer32VPR {
 public:
  using TPolygonRenderer32VPR::TPolygonRenderer32VPR;
  using TPolygonRenderer32VPR::PolyPolygonFS;
  void PolyPolygonFS(const TArrayOfArrayOfFloatPoint& Points, const TFloatRect& ClipRect) override;
  void RenderSpan(const TValueSpan& Span, int32_t DstY) override;

 protected:
  void RenderSubpixels(const TValueSpan& Span, int32_t DstY, TFillProc Proc, int32_t Shift);
};

class TPolygonRenderer32LCD2 : public TPolygonRenderer32LCD {
 public:
  using TPolygonRenderer32LCD::TPolygonRenderer32LCD;
  void RenderSpan(const TValueSpan& Span, int32_t DstY) override;
};

// A renderer class: its name and its no-argument constructor.
struct TPolygonRendererClassInfo {
  std::string Name;
  TCustomPolygonRenderer* (*Create)();
  const std::string& ClassName() const { return Name; }
};
using TCustomPolygonRendererClass = const TPolygonRendererClassInfo*;

template <class T>
TCustomPolygonRendererClass PolygonRendererClassOf() {
  static const TPolygonRendererClassInfo info{ClassNameOf(typeid(T)),
                                              []() -> TCustomPolygonRenderer* { return New<T>(); }};
  return &info;
}

// The renderer classes offered to the program: VPR, LCD, LCD2, VPR2, VPR2X in this order,
// registered when the library is loaded.
TClassList<TCustomPolygonRendererClass>& RendererClasses();
void AddRendererClass(TCustomPolygonRendererClass RendererClass);
