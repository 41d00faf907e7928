// The library's drawing canvas: pens, brushes and shapes over a platform canvas, in two
// modes. With the anti-aliased layer (loaded by LoadGDIPlus, shared by a user count)
// shapes are drawn with coverage, transparency, dashes, joins, hatches and a 2 x 3
// transform, pixel centres at integer coordinates. Without it the platform canvas's own
// conventions hold: lines leave out their end point, boxes exclude the right and bottom
// edge, polygons close. Text always goes through the platform canvas.
//
// A canvas, pen or brush belongs to one thread; loading and unloading the layer happen on
// the thread that creates and destroys the views.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/canvas/IERasterizer.h"

namespace PlatformCanvas {
class TCanvas;
}

// ---- the anti-aliased layer

bool IsGDIPlusLoaded();
// The settings' UseGDIPlus and the layer loaded.
bool IsGDIPlusAvailable();
// One more user; loads the layer when UseGDIPlus allows and it is not loaded.
void LoadGDIPlus();
// One user less; the last one unloads the layer.
void UnloadGDIPlus();
// The library's start: not loaded, no users.
void ResetGDIPlusState();
// The number of users (for tests).
int32_t GDIPlusUserCount();

enum TIEPenStyle : uint8_t {
  psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle, psAlternate
};
enum TIEPenMode : uint8_t { pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy };
enum TIEBrushStyle : uint8_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};
enum TIECanvasPenLineJoin : uint8_t { ieljMiter, ieljBevel, ieljRound, ieljMiterClipped };
enum TIECanvasSmoothingMode : uint8_t {
  iesmInvalid, iesmDefault, iesmBestPerformance, iesmBestRenderingQuality, iesmNone, iesmAntialias
};

// The layer's pen: colour, alpha, width, dash style, join.
// Colours are 0xAARRGGBB.
struct TIEGPen {
  uint32_t Color = 0;
  double Width = 1;
  int32_t DashStyle = 0;
  TIECanvasPenLineJoin LineJoin = ieljMiter;
};
// The layer's brush: a solid colour or a hatch (0..5) on a background.
struct TIEGBrush {
  int32_t Hatch = -1;
  uint32_t Fore = 0, Back = 0;
};

// The viewer's interaction hint on Canvas: Text (the box as wide as the wider of Text
// and SampleText) in a translucent yellow box with a light-and-shadow frame at (X + 6,
// Y + 6), drawn through a TIECanvas (anti-aliased, the layer when loaded). X and Y are
// raised to 0 when negative and returned; there is no upper clamp, the box may leave the
// canvas.
void DrawInteractionHintBox(PlatformCanvas::TCanvas* Canvas, int32_t& X, int32_t& Y, std::string_view SampleText,
                            std::string_view Text);

class TIEBitmap;
class TIECanvas;
// A canvas over a 24-bit copy of the inclusive rectangle Rect of Bitmap (corners in any
// order, clipped to the bitmap), translated so the caller draws in Bitmap's coordinates
// (logical rows, top first). Freeing the canvas writes the drawing back into the
// rectangle: an ie24RGB region whole, other formats only the pixels the drawing changed,
// converted back (nearest palette entry for ie8p, the fourth byte of ie32RGB kept), and
// nothing when Bitmap's format or size no longer holds the rectangle. Null for an empty
// rectangle or bitmap, a virtual bitmap, or a region beyond the per-image limit. Bitmap
// must outlive the canvas.
TIECanvas* CreateROICanvas(TIEBitmap* Bitmap, TIERect Rect, bool AntiAlias, bool UseGDIPlus);

class TIEPen {
 public:
  // Pen: the platform canvas whose pen this mirrors (not owned), or null.
  explicit TIEPen(PlatformCanvas::TCanvas* Pen);
  ~TIEPen();
  TIEPen(const TIEPen&) = delete;
  TIEPen& operator=(const TIEPen&) = delete;

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  float Width() const { return FWidth; }
  void SetWidth(float Value);
  TIEPenStyle Style() const { return FStyle; }
  void SetStyle(TIEPenStyle Value);
  TIEPenMode Mode() const { return FMode; }
  void SetMode(TIEPenMode Value);
  TIECanvasPenLineJoin LineJoin() const { return FLineJoin; }
  void SetLineJoin(TIECanvasPenLineJoin Value);
  // The layer's pen; null when the pen was made without the layer.
  const TIEGPen* GHandle() const { return FGHandle.get(); }
  PlatformCanvas::TCanvas* Handle() const { return FPen; }
  void SetHandle(PlatformCanvas::TCanvas* Value) { FPen = Value; }

  void CreateGDIPlusPen();
  uint32_t GetGDIPlusColor() const;

 private:
  std::unique_ptr<TIEGPen> FGHandle;
  PlatformCanvas::TCanvas* FPen = nullptr;
  TColor FColor = 0xFFFFFF;
  int32_t FTransparency = 255;
  float FWidth = 1;
  TIEPenStyle FStyle = psSolid;
  TIEPenMode FMode = pmCopy;
  TIECanvasPenLineJoin FLineJoin = ieljMiter;
};

class TIEBrush {
 public:
  explicit TIEBrush(PlatformCanvas::TCanvas* Brush);
  ~TIEBrush();
  TIEBrush(const TIEBrush&) = delete;
  TIEBrush& operator=(const TIEBrush&) = delete;

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor Value);
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  int32_t BackTransparency() const { return FBackTransparency; }
  void SetBackTransparency(int32_t Value);
  TIEBrushStyle Style() const { return FStyle; }
  void SetStyle(TIEBrushStyle Value);
  // The pattern bitmap (not owned; null: none). While one is set, fills paint it tiled
  // from the surface's origin instead of the colour or hatch (a clear brush still fills
  // nothing); the layer applies Transparency to it.
  TIEBitmap* Bitmap() const { return FBitmap; }
  void SetBitmap(TIEBitmap* Value) { FBitmap = Value; }
  const TIEGBrush* GHandle() const { return FGHandle.get(); }

  void CreateGDIPlusBrush();
  uint32_t GetGDIPlusColor() const;

 private:
  bool FWithGDIPlus = false;
  std::unique_ptr<TIEGBrush> FGHandle;
  PlatformCanvas::TCanvas* FBrush = nullptr;
  TColor FColor = 0xFFFFFF, FBackColor = 0;
  int32_t FTransparency = 255, FBackTransparency = 0;
  TIEBrushStyle FStyle = bsSolid;
  TIEBitmap* FBitmap = nullptr;
};

class TIECanvas {
 public:
  using TNotifyEvent = std::function<void(TIECanvas* Sender)>;

  // Canvas (not owned) must have a device context with a surface selected; Bitmap, when
  // given, is the object the surface belongs to (only recorded).
  TIECanvas(PlatformCanvas::TCanvas* Canvas, bool AntiAlias = true, bool UseGDIPlus = true, void* Bitmap = nullptr);
  ~TIECanvas();
  TIECanvas(const TIECanvas&) = delete;
  TIECanvas& operator=(const TIECanvas&) = delete;

  TIECanvasSmoothingMode SmoothingMode() const { return FSmoothingMode; }
  void SetSmoothingMode(TIECanvasSmoothingMode Value);
  TIEPoint PenPos() const { return FPenPos; }
  void SetPenPos(TIEPoint Value);
  TIEPen* Pen() { return FPen.get(); }
  TIEBrush* Brush() { return FBrush.get(); }
  PlatformCanvas::TCanvas* GDICanvas() { return FCanvas; }
  // The platform canvas's device context and font.
  uint32_t Handle() const;
  uint32_t Font() const;
  void SetFont(uint32_t Value);
  bool UsesGDIPlus() const { return FUseGDIPlus; }
  void* ROIBitmap() const { return FROIBitmap; }
  void SetROIBitmap(void* Value) { FROIBitmap = Value; }
  TNotifyEvent OnDestroy;

  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void DrawLinesPath(const std::vector<TIEPoint>& Points);
  void FillRect(const TIERect& Rect);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Rectangle(const TIERect& Rect) { Rectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) { EllipseRect({X1, Y1, X2, Y2}); }
  void EllipseRect(TIERect Rect);
  void Polygon(const std::vector<TIEPoint>& Points);
  void Polyline(const std::vector<TIEPoint>& Points);
  void Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void Pie(float X, float Y, float Width, float Height, float StartAngle, float SweepAngle);
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
  void Rotate(float Angle);
  void Translate(float Dx, float Dy);
  void ResetTransform();
  const IERaster::TMatrix& Transform() const { return FTransform; }

  // The text output flags (ieRTLReading) and the canvas's reading direction.
  static constexpr uint32_t ieRTLReading = 0x80;
  uint32_t TextFlags() const { return FTextFlags; }
  void SetTextFlags(uint32_t Value) { FTextFlags = Value; }
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool Value) { FRightToLeft = Value; }

  // Text through the platform canvas (UTF-8).
  void TextOut(int32_t X, int32_t Y, std::string_view Text);
  void TextOut2(int32_t X, int32_t Y, std::string_view Text) { TextOut(X, Y, Text); }
  TIEPoint TextExtent(std::string_view Text);
  int32_t TextWidth(std::string_view Text) { return TextExtent(Text).x; }
  int32_t TextHeight(std::string_view Text) { return TextExtent(Text).y; }
  // Text clipped to Rect, the cell filled with the brush colour unless the brush is clear.
  // With ieRTLReading in TextFlags on a right-to-left canvas the text reads from right to
  // left: its first character on the right, the run ending at X + TextWidth(Text) + 1.
  void TextRect(const TIERect& Rect, int32_t X, int32_t Y, std::string_view Text);
  // TextRect that never fills.
  void TextRectEx(const TIERect& Rect, int32_t X, int32_t Y, std::string_view Text);

 private:
  bool AntiAliased() const;
  IERaster::TTarget Target(int32_t& OrgX, int32_t& OrgY) const;
  // Layer drawing: contours in user coordinates, transformed, moved by the pixel-centre
  // offset and the viewport origin.
  void GFill(std::vector<IERaster::TContour> Contours, IERaster::TFillRule Rule);
  void GStroke(const IERaster::TContour& Points, bool Closed);
  void GEllipse(double L, double T, double W, double H);
  // A device shape painted with the pen (colour 0xAARRGGBB) in the pen's mode.
  void GPenPaint(const IERaster::TTarget& T, const IERaster::TShape& Device, IERaster::TFillRule Rule, uint32_t Argb);
  // A device shape filled with the brush's pattern bitmap at Alpha.
  void PatternPaint(const IERaster::TTarget& T, const IERaster::TShape& Device, IERaster::TFillRule Rule,
                    bool AntiAlias, int32_t Alpha);
  // Platform lines through Points (device position = point + viewport origin) in a pen
  // mode other than copy: the platform's pixels of the lines, each changed once.
  void PModeLines(const std::vector<TIEPoint>& Points, bool Closed);
  // Platform drawing: the pixel conventions of the platform canvas.
  void PFill(std::vector<IERaster::TContour> Contours, IERaster::TFillRule Rule);
  // Row spans of the platform shapes given by Inside(px, py) on pixel centres, within the
  // box [L, R) x [T, B) moved by the viewport origin.
  template <class F>
  void PPaintWhere(int64_t L, int64_t T, int64_t R, int64_t B, bool Brush, F&& Inside);
  void PPolyline(const std::vector<TIEPoint>& Points, bool Closed);
  void PRectangle(int32_t L, int32_t T, int32_t R, int32_t B, bool Fill);
  void PEllipse(int32_t L, int32_t T, int32_t R, int32_t B);
  void PArc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4);
  void PRoundRect(int32_t L, int32_t T, int32_t R, int32_t B, int32_t CW, int32_t CH);
  void Changing();
  void Changed();

  TIECanvasSmoothingMode FSmoothingMode = iesmInvalid;
  PlatformCanvas::TCanvas* FCanvas;
  std::unique_ptr<TIEPen> FPen;
  TIEPoint FPenPos{};
  std::unique_ptr<TIEBrush> FBrush;
  bool FUseGDIPlus = false;
  // The viewport origin when the canvas was made: the layer keeps it, later changes of
  // the platform canvas's origin move only platform drawing.
  int32_t FGOrgX = 0, FGOrgY = 0;
  void* FROIBitmap = nullptr;
  IERaster::TMatrix FTransform;
  uint32_t FTextFlags = 0;
  bool FRightToLeft = false;
};
