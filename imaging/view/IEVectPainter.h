// Drawing vector objects into bitmaps: the per-object painter (pen, brush and canvas from
// the record, the shape by kind, arrow heads), the loop that composes translucent,
// blended, shadowed and highlighting objects through a cache bitmap with an alpha plane,
// and drawing into a bitmap in bitmap coordinates. A view embeds one painter next to its
// object store and supplies the coordinate mapping through TIEVectMapper.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/view/ievect.h"

class TIEVectObjects;
class TIECanvas;

// A floating-point division by zero.
PWK_DECLARE_EXCEPTION(EZeroDivide, Exception);
enum TResampleFilter : uint8_t;

// The view's side of the mapping: zoom in percent, bitmap-to-window conversion of a layer
// (Layer -1 or an invalid layer: the view's own) and the visible area (the layer's
// destination rectangle or the image's shown part, inclusive).
class TIEVectMapper {
 public:
  virtual ~TIEVectMapper() = default;
  virtual double ZoomX() const = 0;
  virtual double ZoomY() const = 0;
  virtual bool IsLayerValid(int32_t Layer) const = 0;
  virtual int32_t XBmp2Scr(int32_t X, int32_t Layer) const = 0;
  virtual int32_t YBmp2Scr(int32_t Y, int32_t Layer) const = 0;
  virtual TIERect VisibleArea(int32_t Layer) const = 0;
  // Window point -> bitmap point of a layer, and the layer under a window point (-1 none).
  virtual int32_t XScr2Bmp(int32_t X, int32_t Layer) const = 0;
  virtual int32_t YScr2Bmp(int32_t Y, int32_t Layer) const = 0;
  virtual int32_t FindLayerAt(int32_t X, int32_t Y) const = 0;
};

// A mapper without a window: the image shown at Zoom percent, scrolled by (ViewX, ViewY)
// and placed at (OffsetX, OffsetY) in a client area of ClientWidth x ClientHeight;
// window x = OffsetX + Trunc((LayerX + x) x Zoom / 100) - ViewX, where a layer adds its
// position in the image.
class TIEVectViewport : public TIEVectMapper {
 public:
  struct TLayer {
    int32_t PosX = 0, PosY = 0, Width = 0, Height = 0;
  };
  double Zoom = 100;
  int32_t ViewX = 0, ViewY = 0, OffsetX = 0, OffsetY = 0;
  int32_t ImageWidth = 0, ImageHeight = 0, ClientWidth = 0, ClientHeight = 0;
  TLayer Layers[8];
  int32_t LayersCount = 0;

  double ZoomX() const override { return Zoom; }
  double ZoomY() const override { return Zoom; }
  bool IsLayerValid(int32_t Layer) const override { return Layer >= 0 && Layer < LayersCount; }
  int32_t XBmp2Scr(int32_t X, int32_t Layer) const override;
  int32_t YBmp2Scr(int32_t Y, int32_t Layer) const override;
  TIERect VisibleArea(int32_t Layer) const override;
  int32_t XScr2Bmp(int32_t X, int32_t Layer) const override;
  int32_t YScr2Bmp(int32_t Y, int32_t Layer) const override;
  // The topmost layer whose shown area holds the point.
  int32_t FindLayerAt(int32_t X, int32_t Y) const override;
};

// The platform font of an object's font record at Height (the record's meaning of the sign)
// turned by Escapement tenths of a degree, drawn with Quality (the platform's levels).
uint32_t IEVectCreateFont(const TIELogFontW& Font, int32_t Height, int32_t Escapement, uint8_t Quality);

class TIEVectPainter {
 public:
  explicit TIEVectPainter(TIEVectObjects& Objects);
  ~TIEVectPainter();
  TIEVectPainter(const TIEVectPainter&) = delete;
  TIEVectPainter& operator=(const TIEVectPainter&) = delete;

  TIEVectMapper* Mapper = nullptr;  // not owned; null maps as zoom 100 without offsets
  bool ObjAntialias = true;
  bool ObjGraphicRender = false;
  bool AllObjectsHidden = false;
  bool ZoomObjectsWidth = true;
  bool ObjAnchorToLayers = false;
  bool ObjEnableFastDrawing = true;
  bool FastDrawing = false;
  int32_t VStable = 0;       // above 0 while the view is in an interaction
  int32_t ObjDrawed = 0;     // objects drawn by the last passes
  TResampleFilter BitmapResampleFilter;

  // Sender-free form of the draw events: hobj, destination, canvas, mapped rectangle,
  // alpha pass, handled.
  using TDrawObjectEvent = std::function<void(int32_t, TIEBitmap*, TIECanvas*, const TIERect&, bool, bool&)>;
  TDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;

  // Draws one object into Target; True when it was drawn or handed to the events.
  bool PaintObject(TIEVObject& Obj, int32_t hobj, bool UseROICanvas, bool BlendBitmap, int32_t Layer,
                   bool AlphaPass, int32_t Scale, bool ToScreen, bool OnlyVisible, TIEBitmap* Target);
  // Object hobj, or every object in drawing order for -3, into Target; ToBitmapCoords
  // False draws in window coordinates of the mapper, only what is visible.
  void DrawObjects(bool ToBitmapCoords, TIEBitmap* Target, bool UseROICanvas, int32_t Layer, int32_t hobj,
                   bool Antialias);
  // All objects (or one) in bitmap coordinates; an empty target is first allocated as large
  // as the objects' extents.
  void DrawObjectsToBitmap(TIEBitmap* Target, bool Antialias, bool AdaptBitmapPixelFormat);
  void DrawOneObjectToBitmap(int32_t hobj, TIEBitmap* Target, bool Antialias, bool AdaptBitmapPixelFormat);
  // Not hidden, visible style, and the mapped box meets the visible area.
  bool ObjIsVisible(int32_t hobj);
  // The drawn pen width for a zoom (factors, 1 = 100 %).
  int32_t DrawnPenWidth(int32_t PenWidth, double ZoomX, double ZoomY) const;
  // Window position of a bitmap point of a layer (Layer -1: the view's).
  TIEPoint MapPoint(int32_t X, int32_t Y, int32_t Layer, bool ToScreen, int32_t Scale) const;

  TIEBitmap* CacheBitmap() const { return fCache.get(); }

  // Rulers, angles and texts
  // Measures: fixed-point numbers of FloatPrecision significant and FloatDigits decimal
  // digits; units per pixel from the image resolution and the measurement scale.
  int32_t FloatPrecision = 15, FloatDigits = 2;
  double DpiX = 96, DpiY = 96, ScaleFactor = 1;
  bool ObjRulerQuoteHorizon = true;  // quote texts kept upright
  bool ObjAngleShowSmall = false;    // 360 - angle for angles of 180 degrees or more
  // May replace the text of a measure (Value in the ruler's unit).
  std::function<void(std::string& Text, double Value)> OnPresentMeasure;
  // The text or memo being edited in place (-1 none): its editor shows it instead.
  int32_t TextEditing = -1;
  // The memo whose laid-out text the next drawing keeps in MemoFormattedString (-1 none).
  int32_t MemoWriteFormattedString = -1;
  std::u16string MemoFormattedString;

  // A ruler in target coordinates: graduated or a quote with its length; Length in the
  // unit, or -1 to measure it here. Box grows by what was drawn.
  void DrawRuler(TIECanvas* C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TIELogFontW& Font, TIERect& Box,
                 double ZoomX, double ZoomY, TIEVRulerType RulerType, int32_t PenWidth, TColor Color,
                 TIEUnits RulerUnit, double Length);
  // An angle: the legs through the placed points (bitmap coordinates of Layer), the value
  // at the vertex and its arc.
  void DrawAngle(TIECanvas* C, const TIEPoint (&Points)[3], int32_t Layer, const TIELogFontW& Font, double Zoom,
                 int32_t Scale, bool ToScreen, TIERect& Box, int32_t PenWidth, TColor Color);
  // A text or memo in target coordinates; MeasureOnly grows Box without drawing.
  void DrawTextObject(TIECanvas* C, TIEVObject& Obj, int32_t hobj, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      bool MeasureOnly, TIERect& Box, bool AlphaPass, double ZoomX, double ZoomY);
  // Vertex angle in degrees (0 .. 360), 0 while a point is unset.
  double GetAngleValue(int32_t hobj);
  // Exactly three points; the box becomes their bounds.
  void SetObjAnglePoints(int32_t hobj, const std::vector<TIEPoint>& Points);
  // The memo's text as laid out in its box at zoom 1, each line ended by a line feed.
  std::u16string GetMemoFormattedString(int32_t hobj);
  // A straight text's box fitted to its text.
  void StretchTextRect(int32_t hobj);
  // The curve a text follows, in units of its box (0 .. 1).
  void SetObjTextCurve(int32_t hobj, double x, double y);
  void SetObjTextCurveShape(int32_t hobj, TIECurve Shape, int32_t Phase, bool DForward);
  // The curve from a polyline's points; a polyline whose base box is zero wide or high
  // raises EIEException.
  void SetObjTextCurveFromPolyline(int32_t hobj, int32_t Source);

 private:
  void DrawThroughCache(TIEVObject& Obj, int32_t hobj, bool UseROICanvas, int32_t Layer, bool ToScreen,
                        bool OnlyVisible, TIEBitmap* Target);
  // Without the anti-aliased layer and with anti-aliasing asked for: the object drawn at
  // twice the size into a cache of twice the target's size, then averaged down.
  void DrawSupersampled(TIEVObject& Obj, int32_t hobj, int32_t Layer, bool ToScreen, bool OnlyVisible,
                        TIEBitmap* Target);
  void DrawByKind(TIEVObject& O, TIECanvas* C, const TIERect& M, double ZoomX, double ZoomY, bool BlendBitmap,
                  bool AlphaPass, int32_t Scale, bool ToScreen, int32_t Layer, TIEBitmap* Target);
  void DrawBitmapObject(TIEVObject& O, TIECanvas* C, TIERect Box, bool BlendBitmap, TIEBitmap* Target);
  void DrawLineLabel(TIEVObject& O, TIECanvas* C, const TIERect& M, double ZoomY, bool ToScreen, int32_t Scale);

  TIEVectObjects& fObjects;
  bool fPassAntialias = true;  // the Antialias of the running DrawObjects
  std::unique_ptr<TIEBitmap> fCache;
  std::unique_ptr<TIEBitmap> fCache2;  // twice the target's size
  TIERect fCacheDirty{0, 0, -1, -1};  // where the last object left paint in the cache
  int32_t fPaintingHandle = -1;  // the handle of the object being drawn by kind
};
