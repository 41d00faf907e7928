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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/core/util/IEViewParams.h"
#include "imaging/view/IEViewBase.h"
#include "platform/WindowCanvas.h"

class TImagingIO;
class TImagingProc;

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
enum TIEMouseInteractItem : uint16_t { miMoveLayers = 1, miResizeLayers = 2, miRotateLayers = 4 };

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
  const TIEPoint* PolySelPoints() override { return nullptr; }
  int32_t PolySelCount() override { return 0; }
  bool SelectionsInScreenCoords() override { return false; }
  bool LegacyBitmap() override { return fLegacyBitmap; }
  void SetLegacyBitmap(bool Value) override;
  int32_t LayersCurrent() override { return fLayersCurrent; }
  int32_t LayersCount() override { return int32_t(fLayers.size()); }
  TIEViewLayer* GetLayer(int32_t Index) override;
  // Selection streams are not kept by this view: these raise EInvalidOperation.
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
  const int32_t* XBmp2ScrTable(int32_t& Size) const { Size = fXBmp2ScrSize; return fXBmp2Scr; }
  const int32_t* YBmp2ScrTable(int32_t& Size) const { Size = fYBmp2ScrSize; return fYBmp2Scr; }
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

  // ---- view services --------------------------------------------------------------
  // Sends WM_VIEWUPDATE/PROGRESS/FINISHWORK from any thread (posted: the caller does not wait).
  void PostUpdate();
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
  // The listed non-mask layers in list order into the first listed index (empty: all).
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
  // component. Loading checks every count, length and offset against the bytes left; a
  // damaged file raises EReadError and leaves layer 0 alone in the list.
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
  // lookup tables: the whole-image ones own their entries, the working ones are windows
  std::vector<int32_t> fGXScr2Bmp, fGYScr2Bmp, fGXBmp2Scr, fGYBmp2Scr;
  const int32_t* fXScr2Bmp = nullptr;
  const int32_t* fYScr2Bmp = nullptr;
  const int32_t* fXBmp2Scr = nullptr;
  const int32_t* fYBmp2Scr = nullptr;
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
};

}  // namespace IEViews
