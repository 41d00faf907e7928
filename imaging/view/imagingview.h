// The image view: one image (a stack of layers whose current layer's bitmap is the working
// image), shown zoomed and scrolled in the client area of a headless window.
//
//  - Geometry: a zoom in percent per axis and a scroll position in zoomed pixels place the
//    image; an image smaller than the client area is aligned inside it. Screen (client)
//    and bitmap coordinates convert through lookup tables inside the painted area and
//    through arithmetic outside it.
//  - Update recomputes the geometry, the scroll bars and the automatic zoom and asks for a
//    repaint; Paint copies a back buffer to the window, recomposing it (PaintToEx: the
//    background and each visible layer scaled, positioned, masked and blended) only when
//    something marked it stale.
//  - Zooms that are not finite and positive, below MinZoom or above MaxZoom, or that
//    would make the zoomed image wider or higher than MaxZoomedSide pixels are refused
//    like 0: the view stays as it was.
//  - Layers: layer 0 is the background; the list never becomes empty. A layer above
//    another one with IsMask bounds that layer's alpha.
//  - Background work reaches the view only through its messages: WM_VIEWUPDATE (Update),
//    WM_VIEWPROGRESS (OnProgress with the first parameter) and WM_VIEWFINISHWORK
//    (OnFinishWork), posted to the window from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/core/util/IEViewParams.h"
#include "imaging/view/IEViewBase.h"
#include "imaging/view/IEViewTransitionTypes.h"
#include "imaging/view/IEViewerGestures.h"
#include "platform/WindowCanvas.h"

class TImagingIO;
class TImagingProc;
namespace PlatformUI {
struct TGestureInfo;
}

namespace IEViews {

using PlatformUI::TRect;
using PlatformUI::TPoint;
// The view base of this namespace (the component interface of the same name is ::TIEView).
using ViewBase = IEViews::TIEView;

enum TIEUpdateReason : uint8_t { ieurDefault, ieurScrolled, ieurZoomed, ieurSelectionChanged, ieurComponentStuffChanged };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TIESoftCropMode : uint8_t { iesfNone, iesfAlphaBlend, iesfGrid, iesfAdd };
enum TIEGrip : uint8_t {
  ieNone, ieTopLeft, ieTopRight, ieBottomRight, ieBottomLeft, ieLeftSide, ieRightSide, ieTopSide, ieBottomSide,
  ieRotationCenter
};
// Mouse interaction, marching ants and the navigator
// Interaction modes: a set, one bit per mode.
enum TIEMouseInteractItem : uint16_t {
  miZoom = 1 << 0, miScroll = 1 << 1, miSelect = 1 << 2, miSelectPolygon = 1 << 3, miSelectCircle = 1 << 4,
  miSelectZoom = 1 << 5, miSelectMagicWand = 1 << 6, miSelectLasso = 1 << 7, miMoveLayers = 1 << 8,
  miResizeLayers = 1 << 9, miRotateLayers = 1 << 10, miMovingScroll = 1 << 11
};
enum TIELayerEvent : uint8_t {
  ielSelected, ielMoved, ielResized, ielMoving, ielResizing, ielRotating, ielRotated, ielBeginResizing, ielBeginMoving
};
enum TIELayersResizeAspectRatio : uint8_t { iearDisabled, iearALTKey, iearAlways, iearAlwaysOnCornerGrip };
// Navigator options: a set.
enum TIENavigatorOption : uint8_t { ienoMouseWheelZoom = 1, ienoMarkOuter = 2 };
// After each outline edge: the polygon's index, the point's index and its client position.
using TIEOnDrawPolygon =
    std::function<void(TObject* Sender, int32_t Polygon, int32_t Point, PlatformUI::TWindowCanvas& Canvas, int32_t X, int32_t Y)>;
using TIELayerNotify = std::function<void(TObject* Sender, int32_t Layer, TIELayerEvent Event)>;
using TIEMouseInResizingGripEvent = std::function<void(TObject* Sender, TIEGrip Grip)>;

// The view's private messages.
enum : uint32_t { WM_VIEWUPDATE = 0x1F58, WM_VIEWPROGRESS = 0x1F5B, WM_VIEWFINISHWORK = 0x1F5C };

// Change codes of OnViewChanging / OnViewChange: 0 horizontal position, 1 vertical, 2 zoom.
using TViewChangeEvent = std::function<void(TObject* Sender, int32_t Change)>;
using TViewChangingEvent = std::function<void(TObject* Sender, int32_t Change, double NewValue)>;
using TIEZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TIEViewNotifyEvent = std::function<void(TObject* Sender)>;
using TIEOnDrawLayer = std::function<void(TObject* Sender, TIEBitmap* Dest, int32_t LayerIndex)>;
using TIEOnDrawBackground = std::function<void(TObject* Sender, TIEBitmap* Dest, const TRect& Rect, bool& Handled)>;

// One row of cursor ids and the names of the program's cursor resources.
struct TIEViewCursor {
  int32_t Id;
  const char* Name;
};
// The 37 cursors a view with an owner registers (ids 1778..1814).
const std::vector<TIEViewCursor>& ViewCursorTable();
// The name registered under Id ("" for none).
std::string ViewCursorName(int32_t Id);

// A colour value (system colours resolved) as the b, g, r bytes of a 24-bit pixel.
TRGB ViewColor(TColor Value);

// Selections (types)
enum TIESelOp : uint8_t { iespReplace, iespAdd };
enum TIESelectionBase : uint8_t { iesbClientArea, iesbBitmap };
enum TIEMagicWandMode : uint8_t { iewInclusive, iewExclusive, iewGlobal };
// The selection options as bits of a set.
enum TIESelectionOption : uint16_t {
  iesoAnimated = 1 << 0, iesoSizeable = 1 << 1, iesoMoveable = 1 << 2, iesoFilled = 1 << 3, iesoCutBorders = 1 << 4,
  iesoMarkOuter = 1 << 5, iesoCanScroll = 1 << 6, iesoSelectTranspLayers = 1 << 7, iesoRightButtonSelectLayers = 1 << 8,
  iesoRightButtonTerminatePolySelect = 1 << 9, iesoDisableOneClickDeselect = 1 << 10, iesoDisableNewSelection = 1 << 11
};
using TIESelectionOptions = uint16_t;
// A point of a selection polygon with this x and y separates two sub-polygons.
inline constexpr int32_t IESelBreak = 0xFFFFF;
inline bool IESelIsBreak(const TIEPoint& P) { return P.x == IESelBreak && P.y == IESelBreak; }
// A polygon drawn over the image (the selection is the first): points in bitmap coordinates
// of the current layer, breaks included, and the bounding box of its points (breaks left
// out; X2/Y2 one past the last column/row for rectangles).
struct TIEAnimPoly {
  std::vector<TIEPoint> Points;
  TColor Color1 = 0, Color2 = 0xFFFFFF;
  bool Animated = true;
  int32_t Phase = 0, DashCounter = 0;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Enabled = true, Sizeable = true;
  int32_t Count() const { return int32_t(Points.size()); }
};
// A rectangle as position and size.
struct TIERectangle {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TIERectangle&, const TIERectangle&) = default;
};

class TImagingView : public ViewBase, public ::TImagingView {
 public:
  static constexpr double MinZoom = 0.01;
  static constexpr double MaxZoom = 100000.0;
  static constexpr int64_t MaxZoomedSide = int64_t(1) << 22;

  explicit TImagingView(PlatformUI::TComponent* Owner);
  ~TImagingView() override;

  // ---- the component's view interfaces --------------------------------------------
  TIEBitmap* IEBitmap() override { return fIEBitmap; }
  TBitmap* Bitmap() override { return nullptr; }
  TColor Background() override { return ViewBase::Background(); }
  void SetBackground(TColor Value) override;
  int32_t DPIX() override { return ViewBase::DPIX(); }
  int32_t DPIY() override { return ViewBase::DPIY(); }
  void Update() override;
  void ImageChange() override;
  intptr_t RegisterBitmapChangeEvent(TIEBitmapChangeEvent Callback) override {
    return ViewBase::RegisterBitmapChangeEvent(std::move(Callback));
  }
  void RemoveBitmapChangeEvent(intptr_t H) override { ViewBase::RemoveBitmapChangeEvent(H); }
  TIEMask* SelectionMask() override { return fSelectionMask.get(); }
  bool Selected() override { return fSel; }
  const TIEPoint* PolySelPoints() override;
  int32_t PolySelCount() override;
  bool SelectionsInScreenCoords() override { return false; }
  bool LegacyBitmap() override { return fLegacyBitmap; }
  void SetLegacyBitmap(bool Value) override;
  int32_t LayersCurrent() override { return fLayersCurrent; }
  int32_t LayersCount() override { return int32_t(fLayers.size()); }
  TIEViewLayer* GetLayer(int32_t Index) override;
  void LayersSaveToStream(TStream& Stream, int32_t CompressionFormat) override;
  bool LayersLoadFromStream(TStream& Stream) override;
  void SaveSelectionToStream(TStream& Stream) override;
  bool LoadSelectionFromStream(TStream& Stream, TIERestoreSelectionOptions Options) override;
  int32_t XBmp2Scr(int32_t X) override;
  int32_t YBmp2Scr(int32_t Y) override;
  int32_t XScr2Bmp(int32_t X) override;
  int32_t YScr2Bmp(int32_t Y) override;
  double ZoomX() override { return fZoomX; }
  void UpdateRect(const TIERect& Rect) override;

  // ---- TIEView operations ----------------------------------------------------------
  TIEBitmap* GetIEBitmap() override { return fIEBitmap; }
  TIEBitmap* GetAlphaChannel() override;
  bool GetHasAlphaChannel() override;
  void RemoveAlphaChannel(bool Merge) override;
  void LockPaint() override { ++fLockPaint; }
  int32_t UnLockPaint() override;
  int32_t NPUnLockPaint() override;
  int32_t LockPaintCount() const { return fLockPaint; }

  // ---- state, creation and defaults -------------------------------------------------
  void Clear();
  void Blank();
  bool IsEmpty();
  bool IsEmpty2();
  virtual int32_t GetClientWidth();
  virtual int32_t GetClientHeight();
  virtual bool HasParentWindow();
  TIEUpdateReason UpdateReason() const { return fUpdateReason; }
  TImagingIO* IO();
  TImagingProc* Proc();
  void SetOnProgress(TIEProgressEvent Value);
  void SetOnFinishWork(TIEViewNotifyEvent Value);
  const TIEProgressEvent& OnProgress() const { return fOnProgress; }
  const TIEViewNotifyEvent& OnFinishWork() const { return fOnFinishWork; }
  int32_t CursorId() const { return fCursor; }
  bool AutoCursors() const { return fAutoCursors; }
  bool ImageSet() const { return fImageSet; }
  virtual void SetScrollBars(TScrollStyle Value);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  void SetBackgroundStyle(TIEBackgroundStyle Value);
  TIEBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetZoomFilter(TResampleFilter Value);
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  bool DelayZoomFilter = false;
  void SetEnableAlphaChannel(bool Value);
  bool EnableAlphaChannel() const { return fEnableAlphaChannel; }
  void SetDisplayGrid(bool Value);
  bool DisplayGrid() const { return fDisplayGrid; }
  void SetDisplayGridLyr(int32_t Value);
  void SetScrollBarsAlwaysVisible(bool Value);
  void SetChessboardStyle(int32_t Size, PlatformUI::TBrushStyle Style);
  int32_t ChessboardSize() const { return fChessboardSize; }
  TColor GradientEndColor = 0xFF0000;
  bool DoubleBuffer = true;
  bool OffScreenPaint = false;
  bool UpdateInvalidate = true;
  TPoint HighlightedPixel{-1, -1};
  TColor HighlightedPixelColor = 0x0000FF;
  int32_t MinBitmapSize = 2;
  TIESoftCropMode SoftCrop = iesfNone;
  int32_t SoftCropValue = 60;
  uint16_t MouseInteract = 0;
  bool LayersDrawBox = false;
  bool LayersSelectConstrains = true;
  TIEScrollBarParams HScrollBarParams, VScrollBarParams;
  TIEMouseWheelParams MouseWheelParams{iemwZoom};

  // ---- zoom, scrolling, fitting and coordinate mapping --------------------------------
  double Zoom() const { return fZoomX; }
  double ZoomY() const { return fZoomY; }
  void SetZoom(double Value);
  void SetZoomX(double Value);
  void SetZoomY(double Value);
  virtual void SetZoomNoUpdate(double Value);
  virtual void SetZoomXNoUpdate(double Value);
  virtual void SetZoomYNoUpdate(double Value);
  void ZoomAt(int32_t X, int32_t Y, double ZoomVal, bool Center);
  void ZoomIn();
  void ZoomOut();
  // 0 for an image or a control without area.
  double GetIdealZoom();
  double GetFitValue();
  void Fit();
  void Stretch();
  void FitToWidth();
  void FitToHeight();
  int32_t IdealComponentWidth();
  int32_t IdealComponentHeight();
  int32_t ViewX() const { return fViewX; }
  int32_t ViewY() const { return fViewY; }
  void SetViewX(int32_t Value);
  void SetViewY(int32_t Value);
  void SetViewXY(int32_t X, int32_t Y);
  void GetMaxViewXY(int32_t& MX, int32_t& MY);
  // Scroll actions: 0 absolute, 1 end, 2 start, 3/4 line down/up, 5/6 page down/up.
  void VScrollAction(int32_t Code, int32_t Value);
  void HScrollAction(int32_t Code, int32_t Value);
  bool AutoFit() const { return fAutoFit; }
  void SetAutoFit(bool Value);
  void SetAutoStretch(bool Value);
  void SetAutoShrink(bool Value);
  TIEHAlign ImageHorizAlignment() const { return fImageHorizAlignment; }
  TIEVAlign ImageVertAlignment() const { return fImageVertAlignment; }
  void SetImageHorizAlignment(TIEHAlign Value);
  void SetImageVertAlignment(TIEVAlign Value);
  bool Center() const { return fImageHorizAlignment == iehCenter && fImageVertAlignment == ievCenter; }
  void SetCenter(bool Value);
  virtual void CalcImageExtent();
  virtual void CalcPaintCoordinates();
  void DoViewChange(int32_t Change);
  void DoViewChanging(int32_t Change, double NewValue);
  // The geometry as the last computation left it.
  int32_t OffX() const { return fOffX; }
  int32_t OffY() const { return fOffY; }
  int32_t ExtX() const { return fExtX; }
  int32_t ExtY() const { return fExtY; }
  int32_t ZoomedWidth() const { return fZZWW; }
  int32_t ZoomedHeight() const { return fZZHH; }
  void PaintCoordinates(int32_t& o1x, int32_t& o1y, int32_t& o2x, int32_t& o2y, int32_t& rx, int32_t& ry) const {
    o1x = fo1x; o1y = fo1y; o2x = fo2x; o2y = fo2y; rx = frx; ry = fry;
  }
  double RXScroll() const { return fRXScroll; }
  double RYScroll() const { return fRYScroll; }
  int32_t Stable() const { return fStable; }
  int32_t Stable2() const { return fStable2; }

  // ---- layers -------------------------------------------------------------------------
  TIELayer* Layer(int32_t Index);
  TIELayer* CurrentLayer() { return Layer(fLayersCurrent); }
  virtual void SetLayersCurrent(int32_t Index);
  int32_t MaxLayerWidth() const { return fMaxLayerWidth; }
  int32_t MaxLayerHeight() const { return fMaxLayerHeight; }
  int32_t LayersAdd();
  int32_t LayersAdd(int32_t Width, int32_t Height, TIEPixelFormat PixelFormat, int32_t PosX, int32_t PosY);
  int32_t LayersAdd(TIEBitmap* Bitmap, bool DoCopy);
  int32_t LayersInsert(int32_t Position);
  // A new layer loaded from the file through the view's load/save component.
  int32_t LayersAdd(const std::string& FileName, int32_t PosX, int32_t PosY);
  // As LayersAdd(FileName) at (0, 0), but a failed load removes the layer again: -1.
  int32_t LayersCreateFromFile(const std::string& FileName);
  // A new layer holding a copy of the current bitmap's alpha channel.
  int32_t LayersCreateFromAlpha();
  // The current image, as 8-bit gray at DestLayer's bitmap size, becomes that layer's alpha.
  void LayersCopyToAlpha(int32_t DestLayer);
  // Bake display size, transparent border and rotation into the pixels (-1: every layer).
  void LayersFixSizes(int32_t LayerIndex);
  void LayersFixBorders(int32_t LayerIndex);
  void LayersFixRotations(int32_t LayerIndex);
  // The current layer shows Bmp without owning it (null: a new empty bitmap of its own).
  void SetExternalBitmap(TIEBitmap* Bmp);
  // Destination takes the layers and the current index; this view starts empty.
  void MoveContentTo(TImagingView* Destination);
  bool LayersRotationAntialias() const { return fLayersRotationAntialias; }
  void SetLayersRotationFilter(TIEAntialiasMode Filter, bool Antialias) {
    fLayersRotationFilter = Filter;
    fLayersRotationAntialias = Antialias;
  }
  virtual void LayersRemove(int32_t Index);
  void LayersClear();
  // NewIndex -9 bottom, -8 one down, -7 one up, -6 top.
  void LayersMove(int32_t CurIndex, int32_t NewIndex);
  int32_t FindLayerAt(int32_t X, int32_t Y, bool SelectablesOnly = true);
  bool IsPointInsideLayer(int32_t X, int32_t Y, int32_t Index);
  void SyncLayers();
  bool LayersSync() const { return fLayersSync; }
  void SetLayersSync(bool Value);
  void SetLayersDrawBox(bool Value);
  // A layer's screen/bitmap conversions through this view (the layer's position and its
  // display size count; a layer without width or bitmap converts to 0).
  int32_t LayerConvXScr2Bmp(TIELayer* L, int32_t X);
  int32_t LayerConvYScr2Bmp(TIELayer* L, int32_t Y);
  int32_t LayerConvXBmp2Scr(TIELayer* L, int32_t X);
  int32_t LayerConvYBmp2Scr(TIELayer* L, int32_t Y);
  int32_t LayerIndex(const TIELayer* L) const;

  // ---- compositing --------------------------------------------------------------------
  virtual void UpdateCoordinateTables();
  int32_t CorrectViewPosX(int32_t V);
  int32_t CorrectViewPosY(int32_t V);
  // Composes the view into ABitmap (ie24RGB, client-sized); UpdRect edges inclusive.
  virtual void PaintToEx(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, bool DrawBackground, bool DrawGadgets);
  virtual void PaintOverlayTo(int32_t LayerIndex, TIEBitmap* ABitmap, const TIEUpdRect* UpdRect);
  void GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc, int32_t& ySrc,
                           int32_t& dxSrc, int32_t& dySrc);
  void DrawLayerOuter(TIEBitmap* ABitmap, int32_t Index);
  // The nine grips of a layer (TIEGrip order less one: four corners, four sides, the
  // rotation centre), each the square of half size LyrGripSize around its point.
  void CalcLayerGripCoords(int32_t Index, TRect (&Coords)[9]);
  // The current layer's first grip holding the point (edges included); the rotation
  // centre only with miRotateLayers.
  TIEGrip FindLayerGrip(int32_t X, int32_t Y);
  // The current layer's grip whose centre is nearest to the point, and the distance.
  TIEGrip FindLayerGripDist(int32_t X, int32_t Y, double& Distance);
  void DrawLayerGrips(TIEBitmap* ABitmap, int32_t Index);
  void DrawLayerRotationCenter(TIEBitmap* ABitmap, int32_t Index);
  int32_t LyrGripSize = 5;
  TColor LyrGripColor1 = 0x000000, LyrGripColor2 = 0xBAFFFF;
  // The fill of a layer grip: solid, none (the picture shows through) or a hatch of
  // LyrGripColor2 on an 8-pixel pattern anchored at the bitmap's origin.
  PlatformUI::TBrushStyle LyrGripBrushStyle = PlatformUI::bsSolid;
  enum TIEGripShape : uint8_t { iegsBox, iegsCircle };
  TIEGripShape LyrGripShape = iegsCircle;
  std::function<void(TObject* Sender, TIEBitmap* Dest, int32_t Layer)> OnDrawLayerBox;
  std::function<void(TObject* Sender, TIEBitmap* Dest, int32_t Layer, TIEGrip Grip, const TRect& Rect)> OnDrawLayerGrip;
  void DrawLayerBox(TIEBitmap* ABitmap, int32_t Index);
  void DrawPixelGrid(TIEBitmap* ABitmap);
  // The background painter over a whole ie24RGB buffer; ImageRect is where the image lies.
  void PaintBackgroundTo(TIEBitmap* ABitmap, const TRect& ImageRect);
  // The table of screen column j (from OffX) to bitmap column, and the size; row alike.
  const int32_t* XScr2BmpTable(int32_t& Size) const { Size = fXScr2BmpSize; return fXScr2Bmp; }
  const int32_t* YScr2BmpTable(int32_t& Size) const { Size = fYScr2BmpSize; return fYScr2Bmp; }
  TIEBitmap* BackBuffer() { return fTBitmap.get(); }
  // The view as the sender of its events.
  TObject* Self() { return static_cast<::TIEView*>(static_cast<ViewBase*>(this)); }

  // ---- update and painting ------------------------------------------------------------
  void UpdateNoPaint();
  // "Imaging Version ..." at the bottom-right corner of every paint.
  bool DrawVersion = false;
  static std::string VersionText();
  void PaintRect(const TRect& Rect);
  // Copies the painted image area of the back buffer to Dest (ie24RGB, resized to it).
  void DrawTo(TIEBitmap* Dest);
  void LockUpdate() { ++fUpdateLocked; }
  int32_t UnLockUpdate();
  int32_t UnLockUpdateEx();
  int32_t UpdateLockCount() const { return fUpdateLocked; }

  // Selections
  // Coordinates given to the selection methods are client coordinates converted through
  // the current layer (iesbClientArea) or bitmap coordinates (iesbBitmap).
  TIESelectionBase SelectionBase = iesbClientArea;
  double SelectionAspectRatio = -1.0;  // -1 free, 0 fixed SelectionAbsWidth x Height, > 0 height/width
  int32_t SelectionAbsWidth = 100, SelectionAbsHeight = 100;
  int32_t MagicWandTolerance = 15;
  bool MagicWandMaxFilter = false;
  TIEMagicWandMode MagicWandMode = iewInclusive;
  bool EnableShiftKey = true;
  bool ZoomSelectionAspectRatio = true;
  virtual void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op = iespReplace);
  void SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, TIESelOp Op = iespReplace);
  void SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t RoundWidth, int32_t RoundHeight,
                       TIESelOp Op = iespReplace);
  void SelectMagicWand(int32_t x, int32_t y, TIESelOp Op = iespReplace);
  void SelectColors(TRGB StartColor, TRGB FinalColor, TIESelOp Op = iespReplace);
  void SelectColors(TRGB Color, TIESelOp Op = iespReplace);
  void SelectColors(int32_t ColorIndex, TIESelOp Op = iespReplace);
  void SelectCustom();
  void DeSelect();
  virtual void EndSelect();
  void InvertSelection();
  virtual void AddSelPoint(int32_t x, int32_t y);
  void DelLastSelPoint();
  void AddSelBreak();
  void MoveSelection(int32_t OffsetX, int32_t OffsetY);
  int32_t GetSelX1();
  int32_t GetSelY1();
  int32_t GetSelX2();
  int32_t GetSelY2();
  TIERectangle GetSelectedRect();
  TIEPoint GetPolySel(int32_t idx);
  bool IsPointInsideSelection(int32_t x, int32_t y);
  TIESelectionOptions SelectionOptions() const { return fSelectionOptions; }
  void SetSelectionOptions(TIESelectionOptions Value);
  bool VisibleSelection() const { return fVisibleSelection; }
  void SetVisibleSelection(bool Value);
  TColor SelColor1() const { return fSelColor1; }
  TColor SelColor2() const { return fSelColor2; }
  void SetSelColor1(TColor Value);
  void SetSelColor2(TColor Value);
  int32_t SelectionGridWidth = 1, SelectionGridHeight = 1;
  int32_t SelectionGridSize() const { return SelectionGridWidth > SelectionGridHeight ? SelectionGridWidth : SelectionGridHeight; }
  void SetSelectionGridSize(int32_t Value) { SelectionGridWidth = SelectionGridHeight = Value; }
  // Depth (1 or 8) of a newly allocated selection mask, and the value selected pixels take.
  int32_t SelectionMaskDepth() const { return fSelectionMaskDepth; }
  void SetSelectionMaskDepth(int32_t Value);
  int32_t SelectionIntensity() const { return fSelectionIntensity; }
  // With a selection in an 8-bit mask its selected pixels take the new value too.
  void SetSelectionIntensity(int32_t Value);
  // Softens the edge of a selection in an 8-bit mask by a grey blur of the given radius.
  void MakeSelectionFeather(double radius);
  // Shading of the unselected area with iesoMarkOuter (-1: grey checkerboard).
  int32_t MarkOuterAlpha = -1;
  TColor MarkOuterColor = 0x000000;
  TIEAnimPoly* SelectionPolygon() { return fHPolySel; }
  // The polygon is an axis-aligned rectangle: 4 points, edges alternately vertical and
  // horizontal (the closing edge included).
  static bool IsRectanglePolygon(const TIEAnimPoly* P);
  // Zooms and scrolls so that the selection fills the client area; deselects.
  void ZoomSelection(bool AspectRatio);
  // A new layer holding the selected area (or the whole image), made current.
  int32_t LayersCreateFromSelection();
  TIEViewNotifyEvent OnBeforeSelectionChange, OnSelectionChanging, OnSelectionChange;
  // Ends a polygon drawn by the mouse: with DropLast its last point goes; the mask is
  // emptied unless Add (and EnableShiftKey); the mask is built.
  void FinishPolygonSelection(bool Add, bool DropLast);
  // The rectangle core shared with the mouse.
  void SelectRectCore(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op, bool InsideShift, bool Square);
  // The move core shared with the mouse.
  void MoveSelectionCore(int32_t dx, int32_t dy, bool Cut);
  // Polygon operations (sel polygon unless given): bounding box upkeep, breaks, moves.
  void PolyAddPoint(TIEAnimPoly* P, int32_t x, int32_t y);
  void PolyAddBreak(TIEAnimPoly* P);
  void PolyClear(TIEAnimPoly* P);
  void PolyDelLastPoint(TIEAnimPoly* P);
  void PolyRemoveLastSub(TIEAnimPoly* P);
  void PolyMove(TIEAnimPoly* P, int32_t dx, int32_t dy, int32_t Width, int32_t Height, bool Cut);
  void ShowSelectionPolygon();
  void HideSelectionPolygon();
  // Selection stream, its files and the saved-selection stack. The loaders raise
  // EReadError for a stream that is cut or names sizes it cannot hold, selection unchanged.
  bool MergeSelectionFromStream(TStream& Stream);
  void SaveSelectionToFile(const std::string& FileName);
  bool LoadSelectionFromFile(const std::string& FileName, TIERestoreSelectionOptions Options);
  bool MergeSelectionFromFile(const std::string& FileName);
  void SaveSelection();
  bool RestoreSelection(bool Remove, TIERestoreSelectionOptions Options);
  bool DiscardSavedSelection();
  int32_t SavedSelectionsCount() const { return int32_t(fSavedSelection.size()); }
  // Pixel transfer: views, platform bitmaps and image controls, with or without the selection.
  virtual void Assign(TObject* Source);
  void Assign(TImagingView* Source);
  void Assign(TBitmap* Source);
  void Assign(TIEBitmap* Source);
  void AssignSelTo(TImagingView* Dest);
  void AssignSelTo(TBitmap* Dest);
  void AssignSelTo(PlatformUI::TImage* Dest);
  // Objects of Assign
  // What a derived view takes from Source besides its image when assigned (null: clears).
  virtual void AssignObjects(TImagingView* Source) { (void)Source; }
  void CopySelectionToBitmap(TBitmap* DestBitmap);
  void CopySelectionToIEBitmap(TIEBitmap* DestBitmap, bool FillBackground);
  void CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY);
  void CopyFromPolygon(TBitmap* Source, const TPoint* Polygon, int32_t PolygonLen, const TPoint& Position);
  void CopyToPolygon(TBitmap* Dest, const TPoint* Polygon, int32_t PolygonLen, const TPoint& Position);
  void SetSelectedAreaAlpha(int32_t Alpha);
  void SetSelectedPixelsColor(TRGB color);
  void SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color);
  // The filled and outer-area overlays of the selection, over a composed client buffer.
  void DrawSelectionOverlay(TIEBitmap* ABitmap);

 protected:
  // Selections (state)
  bool fPolySelecting = false, fLassoSelecting = false, fRectSelecting = false, fCircSelecting = false;
  TIEGrip fRectResizing = ieNone;
  bool fRectMoving = false;
  int32_t fSelectMoving = -1;
  TIESelectionBase fSavedSelectionBase = iesbClientArea;
  TIESelectionOptions fSelectionOptions = iesoAnimated | iesoSizeable | iesoMoveable | iesoCanScroll;
  bool fVisibleSelection = true;
  TColor fSelColor1 = 0x000000, fSelColor2 = 0xFFFFFF;
  int32_t fSelectionMaskDepth = 1, fSelectionIntensity = 1;
  std::vector<std::unique_ptr<TIEAnimPoly>> fAnimPoly = MakeSelectionPolygonList();
  TIEAnimPoly* fHPolySel = fAnimPoly.front().get();
  std::vector<std::vector<uint8_t>> fSavedSelection;  // selection streams, last pushed at the end
  static std::vector<std::unique_ptr<TIEAnimPoly>> MakeSelectionPolygonList();
  // Client to bitmap (and size) conversions of the selection base.
  int32_t SelXToBmp(int32_t x);
  int32_t SelYToBmp(int32_t y);
  int32_t ClampX(int32_t x) const;
  int32_t ClampY(int32_t y) const;
  void SelectionRepaint();
  // Reads a selection stream fully and checks it before anything changes.
  struct TSelectionRecord;
  static void ReadSelectionRecord(TStream& Stream, TSelectionRecord& R);
  // The stored selection at the stream's position, checked and read past but not applied:
  // its bytes, to be pushed as a saved selection.
  static std::vector<uint8_t> ReadSelectionBytes(TStream& Stream);

 public:

  // ---- view services --------------------------------------------------------------
  // Sends WM_VIEWUPDATE/PROGRESS/FINISHWORK from any thread (posted: the caller does not wait).
  void PostUpdate(bool ImageChanged = false);
  // Carries out (on the main thread) or posts (from another) what the load/save component
  // has for an attached view: a TIEViewPost of IEIOThread.h. False for views of other kinds.
  static bool PostFromWorker(::TIEView* View, int32_t What, int32_t A, int32_t B);
  void PostProgress(int32_t Percent);
  void PostFinishWork();
  // Target shows this view's image Delay ms late: every Interval ms a copy of the image
  // joins a ring of Delay div Interval + 2 frames and, once Delay has passed, the oldest
  // goes to Target. An interval of 0 or less links nothing.
  void BeginPostFrames(TImagingView* Target, int32_t Delay, int32_t Interval);
  void EndPostFrames(TImagingView* Target);
  size_t PostFramesCount() const { return fPostFrames.size(); }
  // The ring size of the link to Target (0 without one).
  size_t PostFramesBuffers(TImagingView* Target) const;
  // Whether a navigator or post-frames link joins this view and Other (either way).
  bool LinkedTo(const TImagingView* Other) const;
  // Scrolls (zooms) in 30 ms steps of 1/SmoothScrollValue (1/SmoothZoomValue) of the
  // remaining way; 0 jumps at once.
  void SetViewXYSmooth(int32_t X, int32_t Y);
  void SetZoomSmooth(double Value);
  int32_t SmoothScrollValue = 8;
  int32_t SmoothZoomValue = 8;
  bool SmoothRunning() const { return fSmoothScrollTimer != nullptr || fSmoothZoomTimer != nullptr; }
  std::function<void(TObject* Sender, int32_t Task)> OnFinishSmoothTask;  // 0 scroll, 1 zoom
  void StopSmoothScroll();
  // The cursor this view applies: the OnSetCursor handler may change it.
  void SetViewCursor(int32_t Value);
  // A cursor for the time of an interaction (only with AutoCursors), optionally also on the
  // screen; RestoreCursor goes back to the last SetViewCursor value and screen cursor.
  void SetTempCursor(int32_t Value, bool SetScreen);
  void RestoreCursor();
  // A hint box drawn over the view at (X, Y) after each paint, sized for MinText too.
  void SetInteractionHint(const std::string& Text, int32_t X, int32_t Y, const std::string& MinText);
  bool EnableInteractionHints = true;
  // The bitmap area the client area shows (inclusive), and scrolling the image's centre
  // into the centre of the client area.
  TRect GetVisibleBitmapRect();
  void CenterImage();
  // The pixel framed by the grid's highlight ((-1, -1): none); repaints.
  void SetHighlightedPixel(TPoint Value);
  // Resamples the image to NewDPI (height follows, width keeps the aspect) and stores
  // the new resolution; nothing without a resolution.
  void ChangeResolution(int32_t NewDPI, TResampleFilter Filter);
  // Key-down and key-up of the view: the virtual key, the key data, down or up.
  std::function<void(TObject* Sender, uint32_t VirtualKey, uint32_t KeyData, bool KeyDown)> OnVirtualKey;
  std::function<void(TObject* Sender, int32_t& Cursor)> OnSetCursor;

  // ---- layer merging, layers files and view state -------------------------------------
  // Puts Upper (shaped by Mask when given) over Lower into Dest: ie24RGB at the covered
  // extent (Lower's area alone for a cropped Upper without KeepExtents), with an alpha
  // channel unless the result is opaque. Raises when the extent passes the image limit.
  static void MergeLayerPair(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask, bool KeepExtents, TColor Background,
                             TResampleFilter Filter, TIEBitmap* Dest);
  void LayersMergeTo(int32_t Layer1, int32_t Layer2, TIEBitmap* Destination);
  void LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer);
  // The listed non-mask layers (empty: all) merged in list order, each with its mask; the
  // result takes the first merged layer's place and becomes current. A list naming a layer
  // outside the list or one layer twice raises EListError, a pair past the image limit
  // EOutOfMemory; either way before the list changes.
  void LayersMerge(const std::vector<int32_t>& LayerList);
  // Every layer flattened at 100 % into Destination, grown to hold them all.
  void LayersDrawTo(TIEBitmap* Destination) override;
  void LayersMergeAll();
  // A new current layer holding the clipboard's image; its index.
  int32_t LayersCreateFromClipboard();
  // A new current layer holding the text (white made transparent, an optional soft shadow,
  // the transparent border cropped); its index.
  int32_t LayersCreateFromText(const std::string& sText, const std::string& sFontName, int32_t iFontSize,
                               TColor cFontColor, TFontStyles Style, bool bAddShadow, int32_t iBlurRadius,
                               int32_t iShadowOffset, int32_t Angle, bool bAntiAlias);
  // Layers files: CompressionFormat -1 zlib raw, -2 raw, else a file type of the I/O
  // component (a view format or an unknown one is refused before anything is written, as
  // is a layer setting the reader would refuse). Loading checks every count, length and
  // offset against the bytes left and reads the whole file aside first: a cut or damaged
  // file raises EReadError and leaves the open layers as they were.
  void LayersSaveToFile(const std::string& FileName, int32_t CompressionFormat) override;
  bool LayersLoadFromFile(const std::string& FileName) override;
  // The tag and a positive version at the position (which is restored).
  static bool ProbeLayersStream(TStream& Stream);
  TIELayer* LayerAt(int32_t Index) override { return Layer(Index); }
  void BeginReaderLayers(bool Replace) override;
  void TakeReaderLayers(std::vector<TIELayer*>& Layers, bool Replace, int32_t Width, int32_t Height) override;
  // Zoom, scrolling, display settings, selection and layers together.
  void SaveState(TStream& Stream);
  void SaveState(const std::string& FileName);
  // False (nothing changed) without the tag or with a version of 0 or less.
  bool LoadState(TStream& Stream);
  bool LoadState(const std::string& FileName);
  void ResetState();

  // Events.
  TViewChangeEvent OnViewChange;
  TViewChangingEvent OnViewChanging;
  TIEZoomEvent OnZoomIn, OnZoomOut;
  TIEViewNotifyEvent OnImageChange, OnDrawBackBuffer, OnPaint;
  TIEOnDrawLayer OnDrawLayer;
  TIEOnDrawBackground OnDrawBackground;

  // Transitions, playback and gestures
  // The view as it looks now (background and gadgets) becomes the picture a transition
  // starts from; then change the image and RunTransition. Nothing without a client area.
  void PrepareTransition();
  // Animates from the prepared picture to the view as it looks now (Duration <= 0: 1 ms);
  // the frames are drawn by the transition's timer afterwards. For iettPanZoom the run
  // ends at the visible bitmap area.
  void RunTransition(TIETransitionType Effect, int32_t Duration);
  // A pan-zoom run between two bitmap areas; with bMaintainAspectRatio each is first
  // widened or heightened (centred) to the client area's proportions.
  void RunTransition(TIETransitionType Effect, int32_t Duration, const TIERect& StartRect, const TIERect& EndRect,
                     bool bMaintainAspectRatio);
  // A pan-zoom run along a named path (GetPanZoomRects) at a zoom level.
  void RunTransition(TIETransitionType Effect, int32_t Duration, TIEPanZoomType PanZoomEffect, int32_t iZoomLevel);
  void AbortTransition();
  bool TransitionRunning() const;
  // The transition object (null before the first use).
  TIETimedTransitionEffects* Transition() const { return fTransition.get(); }
  TIETransitionType TransitionEffect() const { return fTransitionEffect; }
  int32_t TransitionDuration() const { return fTransitionDuration; }
  // The getters give an empty handler while no transition object exists; the setters
  // create it.
  TIETransitionStopEvent OnTransitionStop() const;
  void SetOnTransitionStop(TIETransitionStopEvent Value);
  TIETransitionStepEvent OnTransitionStep() const;
  void SetOnTransitionStep(TIETransitionStepEvent Value);
  TIEOnTransitionPaint OnTransitionPaint() const;
  void SetOnTransitionPaint(TIEOnTransitionPaint Value);
  TIETransitionTiming TransitionTiming();
  void SetTransitionTiming(TIETransitionTiming Value);
  // Plays the frames of the loaded multi-frame file through the view's I/O component, each
  // for its delay (100 ms when it has none).
  bool Playing() const { return fPlaying; }
  void SetPlaying(bool Value);
  bool PlayLoop = true;
  // The frame timer's id while armed, else 0.
  uintptr_t PlayTimer() const { return fPlayTimer; }
  TIEViewerGestures* Gestures() { return fGestures.get(); }
  TIEImagingGestureEvent OnImagingGesture;
  virtual void DoImagingGesture(const PlatformUI::TGestureInfo& Info, bool& Handled);

 protected:
  void Paint() override;
  void WndProc(PlatformUI::TMessage& Message) override;
  void CreateParams(PlatformUI::TCreateParams& Params) override;
  void SetBoundsHook();
  int32_t XMargin(bool HalfDifference);
  int32_t YMargin(bool HalfDifference);
  bool ZoomAcceptable(double Value, int32_t Axis) const;
  double AutomaticZoom(int32_t W, int32_t H, int32_t CW, int32_t CH);
  void UpdateScrollBars(int32_t MX, int32_t MY);
  void ShowBar(int32_t Bar, bool Show);
  void MouseWheelMessage(int32_t Delta, int32_t X, int32_t Y, bool Sideways);
  void ArmDelayedFilter();
  void ApplyZoom(double Value, void (TImagingView::*SetNoUpdate)(double));
  void SetViewAxis(int32_t Axis, int32_t Value);
  void SetAxisZoomNoUpdate(int32_t Axis, double Value);
  void ScrollAction(int32_t Axis, int32_t Code, int32_t Value);
  void CommitCurrentBitmap();
  // The selection mask takes the working bitmap's size (a selection keeps its pixels).
  void FitSelectionMask();
  bool HasCurrentLayer() const { return fLayersCurrent >= 0 && fLayersCurrent < int32_t(fLayers.size()); }
  // Before the layer list changes under the current layer (removal, clearing, merging, a
  // load): the selection is saved against that layer while it still exists, and the next
  // SetLayersCurrent from "no current layer" puts it back over the new one.
  void HoldSelectionForLayerChange();
  bool fSelectionHeld = false;
  void FreeTables();
  TIEBitmap* DrawLayer(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, int32_t Index, bool First, bool DrawBackground);
  void PaintLayerBackground(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, TIELayer* L, bool Always);
  // The layer's alpha bounded by its mask: kept by the layer until the next update.
  TIEBitmap* MaskedAlpha(TIELayer* L, TIELayer* Mask);
  std::unique_ptr<TIEBitmap> ComputeMaskedAlpha(TIELayer* L, TIELayer* Mask);

  // image
  bool fLegacyBitmap = true;
  TIEBitmap* fIEBitmap = nullptr;
  std::vector<std::unique_ptr<TIELayer>> fLayers;
  int32_t fLayersCurrent = 0;
  int32_t fMaxLayerWidth = 0, fMaxLayerHeight = 0;
  bool fLayersSync = false;
  TIEAntialiasMode fLayersRotationFilter = ierFast;
  bool fLayersRotationAntialias = false;
  std::unique_ptr<TIEMask> fSelectionMask;
  bool fSel = false;
  bool fImageSet = false;
  int32_t fBitmapWidth = 0, fBitmapHeight = 0;
  // cursors and events
  int32_t fLCursor = 1785, fCursor = 1785, fWasScreenCursor = -1;
  bool fAutoCursors = false, fFirstTimeSetCursor = true;
  TIEProgressEvent fOnProgress;
  TIEViewNotifyEvent fOnFinishWork;
  TImagingIO* fImagingIO = nullptr;
  TImagingProc* fImagingProc = nullptr;
  // settings
  TIEHAlign fImageHorizAlignment = iehCenter;
  TIEVAlign fImageVertAlignment = ievCenter;
  TResampleFilter fZoomFilter = rfNone, fSaveZoomFilter = rfNone;
  TIEBackgroundStyle fBackgroundStyle = iebsSolid;
  bool fEnableAlphaChannel = true;
  bool fDisplayGrid = false;
  int32_t fDisplayGridLyr = -1;
  bool fScrollBarsAlwaysVisible = false;
  bool fVScrollBarVisible = false, fHScrollBarVisible = false;
  bool fFlatScrollBars = false;
  TScrollStyle fScrollBars = ssBoth;
  int32_t fChessboardSize = 16;
  PlatformUI::TBrushStyle fChessboardBrushStyle = PlatformUI::bsSolid;
  bool fAutoFit = false, fAutoStretch = false, fAutoShrink = false;
  // update and paint state
  int32_t fLockPaint = 0;
  int32_t fUpdateLocked = 0;
  TIEUpdateReason fUpdateReason = ieurDefault;
  bool fInsideUpdate = false, fUpdateInsideUpdate = false, fBlockPaint = false;
  bool fFullUpdateRequest = true, fDBToDraw = true;
  int32_t fStable = 0, fStable2 = 0, fStableReset = 4, fStable2Reset = 2;
  std::unique_ptr<TIEBitmap> fTBitmap;
  PlatformUI::HWND fOldHandle = PlatformUI::HWND::None;
  TRect fPaintClip;
  // geometry
  double fRXScroll = 1.0, fRYScroll = 1.0;
  int32_t fViewX = 0, fViewY = 0;
  double fZoomX = 100.0, fZoomY = 100.0;
  double fZoomD100X = 1.0, f100DZoomX = 1.0, fZoomD100Y = 1.0, f100DZoomY = 1.0;
  int32_t fOffX = 0, fOffY = 0, fExtX = 0, fExtY = 0, fZZWW = 0, fZZHH = 0;
  int32_t fo1x = 0, fo1y = 0, fo2x = 0, fo2y = 0, frx = 0, fry = 0;
  // Lookup tables. The whole-image mappings (screen to bitmap and back, along each axis)
  // are computed entry by entry where they are needed (a table of them holds an entry per
  // zoomed or bitmap column: 1 GB each for a row of a quarter of a billion pixels); the
  // screen-to-bitmap windows of the current position, a client area's width, are kept.
  struct TAxisLut {
    double Zoom = 100;
    int64_t J = -1, K = -1;  // the last screen and bitmap positions of the mappings
    int32_t Last = 0;        // the last bitmap position a screen position maps to
    int32_t Scr2Bmp(int64_t S) const;
    int32_t Bmp2Scr(int64_t B) const;
    int64_t Scr2BmpSize() const { return J + 2; }
    int64_t Bmp2ScrSize() const { return K + 2; }
  };
  TAxisLut fLutX, fLutY;
  std::vector<int32_t> fXScr2BmpWin, fYScr2BmpWin;
  int64_t fXBmp2ScrFrom = 0, fYBmp2ScrFrom = 0;  // the bitmap position of the working windows' first entry
  const int32_t* fXScr2Bmp = nullptr;
  const int32_t* fYScr2Bmp = nullptr;
  int32_t fXScr2BmpSize = 0, fYScr2BmpSize = 0, fXBmp2ScrSize = 0, fYBmp2ScrSize = 0;
  int32_t fXBmp2ScrShift = 0, fYBmp2ScrShift = 0;
  double fLutLastZoomX = -1, fLutLastZoomY = -1;
  int32_t fLutLastFRX = -1, fLutLastFRY = -1, fLutLastMaxLayerWidth = -1, fLutLastMaxLayerHeight = -1;
  // view services
  struct TPostFrame {
    TImagingView* Target = nullptr;
    int32_t Delay = 0, Interval = 0, Elapsed = 0;
    size_t NextToRead = 0, NextToWrite = 0;
    std::vector<std::unique_ptr<TIEBitmap>> Buffers;
    std::unique_ptr<PlatformUI::TTimer> Timer;
  };
  std::vector<std::unique_ptr<TPostFrame>> fPostFrames;
  std::unique_ptr<PlatformUI::TTimer> fSmoothScrollTimer, fSmoothZoomTimer, fOutlineTimer;
  int32_t fSmoothScrollDestX = 0, fSmoothScrollDestY = 0;
  double fSmoothZoomDest = 100;
  void SmoothScrollStep();
  void SmoothZoomStep();
  // One pass of the delayed-filter countdowns (each paint and each outline-timer tick).
  void StablePass();
  void EnsureOutlineTimer();
  std::unique_ptr<TIEBitmap> RotatedLayerBitmap(TIELayer* L);
  // Fills a magnifying layer's bitmap with what lies under its centre, enlarged; False
  // when the lens cannot be drawn.
  bool Magnify(TIEBitmap* ABitmap, TIELayer* L, int32_t Filter);
  void PaintVersionText();
  void CopyThroughTables(TIEBitmap* Src, TIEBitmap* Dest, const std::vector<int32_t>& XT, const std::vector<int32_t>& YT,
                         const TIEUpdRect* UpdRect);
  std::string fInteractionHint, fInteractionHintMinText;
  int32_t fInteractionHintX = 0, fInteractionHintY = 0;
  std::shared_ptr<bool> fAliveFlag = std::make_shared<bool>(true);
  // The component's handles of layers (GetLayer): each reaches its layer only while the
  // layer is in the list.
  class TLayerHandle;
  std::vector<std::unique_ptr<TIEViewLayer>> fLayerHandles;
  // What the layers see of their owner view (the layers' owner object).
  class TLayerOwner : public TObject, public TIELayerOwner {
   public:
    explicit TLayerOwner(TImagingView* V) : View(V) {}
    int32_t XScr2Bmp(int32_t x) override { return View->XScr2Bmp(x); }
    int32_t YScr2Bmp(int32_t y) override { return View->YScr2Bmp(y); }
    int32_t XBmp2Scr(int32_t x) override { return View->XBmp2Scr(x); }
    int32_t YBmp2Scr(int32_t y) override { return View->YBmp2Scr(y); }
    double GetZoomX() override { return View->fZoomX; }
    double GetZoomY() override { return View->fZoomY; }
    int32_t GetLayersCount() override { return View->LayersCount(); }
    TIELayer* GetLayer(int32_t idx) override { return View->Layer(idx); }
    TIEBitmap* IEBitmap() override { return View->fIEBitmap; }
    void SetLayerWorkingBitmap(TIEBitmap* B, TBitmap*) override { View->TakeLayerWorkingBitmap(B); }
    TImagingView* View;
  };
  TLayerOwner fLayerOwner{this};
  TObject* LayerOwner() { return &fLayerOwner; }
  // A layer of the list took over the working image (a swap): it becomes the current one.
  // A bitmap of no listed layer is not taken, so that no two layers share a bitmap.
  void TakeLayerWorkingBitmap(TIEBitmap* B);

  // Mouse interaction, marching ants, shaping motions and the navigator
 public:
  // Animated polygons: the selection polygon is the first of them.
  TIEAnimPoly* AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated, bool VSizeable);
  void AnimPolygonDel(TIEAnimPoly* ap);
  void AnimPolygonClear(TIEAnimPoly* ap);
  void AnimPolygonAddPt(TIEAnimPoly* ap, int32_t X, int32_t Y);
  void AnimPolygonEnabled(TIEAnimPoly* ap, bool Value);
  int32_t AnimPolygonCount() const { return int32_t(fAnimPoly.size()); }
  TIEAnimPoly* AnimPolygon(int32_t Index) const;
  enum TOutlinePassKind : uint8_t { iopPlain, iopPaint, iopTimer };
  // Draws grips, polygon outlines and the mask outline over the window, and keeps the
  // outline timer running while something animates or a countdown is pending.
  void OutlinePass(TOutlinePassKind Kind);
  virtual void DrawSelectionGrid(PlatformUI::TWindowCanvas& C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  TColor GripColor1 = 0x000000, GripColor2 = 0xBAFFFF;
  PlatformUI::TBrushStyle GripBrushStyle = PlatformUI::bsSolid;
  int32_t GripSize = 5;
  TIEGripShape GripShape = iegsCircle;
  bool ExtendedGrips = true;
  bool DelayDisplaySelection = true;
  // Below 0: the outline timer's interval adapts to -100 / DelayTimer times the time the
  // mask outline takes (at least 210 ms); above 0: the interval itself.
  int32_t DelayTimer() const { return fDelayTimer; }
  void SetDelayTimer(int32_t Value);
  int32_t AniCounter() const { return fAniCounter; }
  uint32_t OutlineTimerInterval() const;
  bool OutlineTimerEnabled() const;
  TRect NavigatorActualRect() const { return fNavigatorActualRect; }
  TIEOnDrawPolygon OnDrawPolygon;

  // Mouse modes (MouseInteract is the set), grips, cursors, hints.
  virtual void SetMouseInteract(uint16_t Value);
  TIEGrip GetGripAt(int32_t X, int32_t Y);
  double MouseScrollRate = 1.0;
  bool ForceALTkey = false;
  TIELayersResizeAspectRatio LayersResizeAspectRatio = iearALTKey;
  int32_t LayersRotateStep = 45;
  bool LayersAutoUndo = false;
  bool LayersRotationDelayFilterOnPreview = true;
  bool AutoFixRotationBorders = true;
  bool PolySelecting() const { return fPolySelecting; }
  bool RectSelecting() const { return fRectSelecting; }
  TIEGrip RectResizing() const { return fRectResizing; }
  int32_t SelectMoving() const { return fSelectMoving; }
  const std::string& InteractionHint() const { return fInteractionHint; }
  virtual void DoLayerNotify(int32_t Layer, TIELayerEvent Event);
  TIELayerNotify OnLayerNotify;
  TIEMouseInResizingGripEvent OnMouseInResizingGrip;
  TIEViewNotifyEvent OnMouseInSel;

  // Shaping motions under a held button.
  virtual void OffsetMouseCoordinates(int32_t DX, int32_t DY);
  void MouseAutoScroll();
  TIEGrip SelectionGripDrag(TIEGrip Grip, int32_t X, int32_t Y, bool KeepAspect);
  void LayerGripDrag(TIEGrip Grip, int32_t X, int32_t Y, bool Alt);
  void RectRubberBand(int32_t X, int32_t Y, ::TShiftState Shift);
  void EllipseRubberBand(int32_t X, int32_t Y, ::TShiftState Shift);

  // The navigator: a second view that shows this view's image with the visible area as
  // its selection.
  void SetNavigator(TImagingView* Nav, uint8_t Options);
  TImagingView* Navigator() const { return fNavigator; }
  bool IsNavigator() const { return fIsNavigator; }
  uint8_t NavigatorOptions() const { return fNavigatorOptions; }
  void NavigatorRefresh();

 protected:
  void MouseDown(PlatformUI::TMouseButton Button, ::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(PlatformUI::TMouseButton Button, ::TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, ::TShiftState Shift) override;
  void KeyUp(uint16_t& Key, ::TShiftState Shift) override;
  void Notification(PlatformUI::TComponent* Component, PlatformUI::TOperation Operation) override;
  void ClampToLayerBox(int32_t X, int32_t Y, int32_t& CX, int32_t& CY);
  bool Captured();
  int32_t SelectMoveTest(int32_t X, int32_t Y, ::TShiftState Shift);
  void DrawPolygonOutline(PlatformUI::TWindowCanvas& C, TIEAnimPoly* ap, int32_t Index);
  // The border of the selected pixels, dashed with phase AniCounter, over the painted area.
  virtual void DrawMaskOutline(PlatformCanvas::HDC DC);
  void DrawGrips(PlatformUI::TWindowCanvas& C, TIEAnimPoly* ap);
  void DrawRubberLine();
  void ShowAddingCursor();
  void LayerMotion(::TShiftState Shift, int32_t X, int32_t Y);
  void SwapSelectionBaseFire(const std::function<void()>& F);
  int32_t fDelayTimer = -20;
  int32_t fAniCounter = 0;
  TRect fNavigatorActualRect{};
  bool fMouseAutoScrolling = false;
  int32_t fMouseDownX = 0, fMouseDownY = 0, fHSX0 = 0, fHSY0 = 0, fHSX1 = 0, fHSY1 = 0, fHSVX1 = 0, fHSVY1 = 0;
  int32_t fPredX = 0, fPredY = 0, fPredLX = 0, fPredLY = 0, fMMoveX = 0, fMMoveY = 0;
  int32_t fStartingPolyCount = 0;
  int32_t flx1 = 0, fly1 = 0, flx2 = 0, fly2 = 0;
  bool fLeftDown = false;
  bool fLayerMoved = false, fMovResRotLayerStarted = false;
  int32_t fMovingLayer = -1, fRotatingLayer = -1, fMovingRotationCenter = -1;
  double fRotatingLayerValue = 0;
  TIEGrip fLayerResizing = ieNone;
  TIELayerRect fLyrResizingClientAreaBox;
  double fLayersResizingAR = 0;
  bool fRubberLineShown = false;
  int32_t fRubberX0 = 0, fRubberY0 = 0, fRubberX1 = 0, fRubberY1 = 0;
  // navigator link
  TImagingView* fNavigator = nullptr;
  TImagingView* fNavigatorOwner = nullptr;
  uint8_t fNavigatorOptions = 0;
  bool fNavigatorInside = false, fIsNavigator = false;
  // Transitions, playback and gestures
  struct TTransitionDeleter {
    void operator()(TIETimedTransitionEffects* T) const;
  };
  TIETimedTransitionEffects* EnsureTransition();
  // Renders the view as it looks now into a shot of the client size.
  void ShotView(Platform::TPlatformBitmap* Shot);
  void StartTransitionRun(TIETransitionType Effect, int32_t Duration, bool EndAtVisibleRect);
  // Messages of transitions, playback and gestures; True when fully handled here.
  bool TransitionGestureMessage(PlatformUI::TMessage& M);
  void PlayFrameTimerStart();
  void PlayFrameTimerStop();
  void PlayTimerTick();
  // Blank: the transition and the frame timer stop. Destruction: both are let go.
  void StopTransitionAndPlayback();
  void ReleaseTransitionAndPlayback();
  void GestureNotifyMessage();
  bool GestureMessage(uint32_t Handle);
  std::unique_ptr<TIETimedTransitionEffects, TTransitionDeleter> fTransition;
  TIETransitionType fTransitionEffect{};
  int32_t fTransitionDuration = 1000;
  bool fPlaying = false;
  uintptr_t fPlayTimer = 0;
  std::unique_ptr<TIEViewerGestures> fGestures = std::make_unique<TIEViewerGestures>();
  int32_t fGestureStartValue = 0, fGestureStartX = 0, fGestureStartY = 0;
  double fGestureBaseZoom = 100;
  int32_t fGestureBaseViewX = 0, fGestureBaseViewY = 0;
  double fGestureBaseRotate = 0;
  int32_t fGestureBasePosX = 0, fGestureBasePosY = 0;

  // Wallpaper, platform-bitmap storage, flat scroll bars, the visible area and the canvas hook
 public:
  enum TIEWallPaperStyle : uint8_t { iewoNormal, iewoStretch, iewoTile };
  // The picture painted over every background style: a copy of Value (null: none, an
  // empty picture). iewoNormal puts it at (0, 0), iewoStretch over the whole buffer,
  // iewoTile repeats it from (0, 0). A picture with an alpha channel blends through it.
  void SetWallPaper(TIEBitmap* Value);
  TIEBitmap* WallPaper() { return fWallPaper.get(); }
  TIEWallPaperStyle WallPaperStyle() const { return fWallPaperStyle; }
  void SetWallPaperStyle(TIEWallPaperStyle Value);
  // The view's background (style, colours, wallpaper) over (0, 0, Width, Height) of Dest,
  // which becomes ie24RGB of that size; -1, -1 take the control's size. No image area.
  void DrawBackgroundToCanvas(TIEBitmap* Dest, int32_t Width, int32_t Height);
  // The platform bitmap the current image is kept in, or null (storage in memory).
  TBitmap* PlatformBitmap();
  // Zooms and scrolls so that the bitmap area (widened or heightened, centred, to the
  // client's proportions) fills the client area's height; nothing for an empty height.
  void SetVisibleBitmapRect(const TRect& Value);
  bool FlatScrollBars() const { return fFlatScrollBars; }
  // On: the window's flat bars are set up (range 0..0) and hidden until the next update
  // shows them; off: they are removed.
  void SetFlatScrollBars(bool Value);
  // After each paint of the back buffer: the window's canvas and the whole client area.
  std::function<void(TObject* Sender, PlatformCanvas::TCanvas& Canvas, const TRect& Rect)> OnDrawCanvas;
  // The palette of the display changed (WM_PALETTECHANGED, or WM_QUERYNEWPALETTE with
  // Foreground): a true-colour surface has none to realise, so the control is repainted;
  // always True.
  enum : uint32_t { WM_QUERYNEWPALETTE = 0x030F, WM_PALETTECHANGED = 0x0311 };
  bool PaletteChanged(bool Foreground);
  static std::string ImagingVersion() { return "5.2.0"; }
  // Handed to the view's I/O component, now and when it is made.
  using TIEAcquireBitmapEvent = std::function<void(TObject* Sender, TIEBitmap* ABitmap, bool& Handled)>;
  void SetOnAcquireBitmap(TIEAcquireBitmapEvent Value);
  const TIEAcquireBitmapEvent& OnAcquireBitmap() const { return fOnAcquireBitmap; }
  void SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color);
  // A positive ratio makes the selection sizeable, zero or below fixes its size.
  void SetSelectionAspectRatio(double Value);
  void SetGradientEndColor(TColor Value);
  void SetSoftCrop(TIESoftCropMode Value);
  void SetSoftCropValue(int32_t Value);
  void SetDrawVersion(bool Value);

 protected:
  std::unique_ptr<TIEBitmap> fWallPaper = std::make_unique<TIEBitmap>();
  TIEAcquireBitmapEvent fOnAcquireBitmap;
  TIEWallPaperStyle fWallPaperStyle = iewoNormal;
  // The navigator's second buffer for the outer-area copy (client-sized, made on demand).
  std::vector<uint32_t> fNavigatorBuffer;
  int32_t fNavigatorBufferWidth = 0, fNavigatorBufferHeight = 0;
  void PaintWallPaper(TIEBitmap* ABitmap);
  // The crop-shadow and soft-shadow bands around the image through the library's shadow
  // routines.
  void PaintShadowBackground(TIEBitmap* ABitmap, const TRect& ImageRect);
  // Copies Rc of the back buffer to the window surface, with the navigator's outer area
  // darkened when asked.
  void CopyToWindow(const TRect& Rc, int32_t ClientWidth, int32_t ClientHeight);

  // Layer merging: the navigator is let go for the time of a merge and linked again after.
  class TNavigatorDetached {
   public:
    explicit TNavigatorDetached(TImagingView* View);
    ~TNavigatorDetached();
    TNavigatorDetached(const TNavigatorDetached&) = delete;
    TNavigatorDetached& operator=(const TNavigatorDetached&) = delete;

   private:
    TImagingView* fView;
    TImagingView* fNavigator;
    uint8_t fOptions = 0;
  };
};

}  // namespace IEViews
