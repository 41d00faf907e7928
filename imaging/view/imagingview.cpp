// The image view's state: creation, defaults, destruction, the attached components, the
// small setters and the window messages that are not geometry or painting.
#include "imaging/view/imagingview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "platform/Clock.h"
#include "platform/SystemColors.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

}  // namespace

// The component's layer interface over one of the view's layers: the undo store keeps and
// restores layers through it as layer records.
class TImagingView::TLayerHandle : public TIEViewLayer {
 public:
  TLayerHandle(TImagingView* V, TIELayer* L) : Layer(L), View(V) {}
  TIEBitmap* Bitmap() override { return Live()->Bitmap; }
  std::array<uint8_t, 16> GUID() override { return Live()->GUID.ToBytes(); }
  void SaveInfo(TStream& Stream, bool SaveBitmap) override {
    TIELayer* L = Live();
    // A record its reader would refuse is not written: the undo would fail on it.
    if (!std::isfinite(L->Opacity) || !std::isfinite(L->Magnify.Rate) || !std::isfinite(L->Rotate()) ||
        !std::isfinite(L->RotateCenterX) || !std::isfinite(L->RotateCenterY))
      throw EWriteError("Layer record: a setting of layer " + std::to_string(View->LayerIndex(L)) +
                        " is not a finite number");
    if (L->Magnify.Style > iemEllipse || L->Magnify.Source > iemCanvas || L->Operation > ielLuminosity2 ||
        L->ResampleFilter > rfWICFant)
      throw EWriteError("Layer record: a setting of layer " + std::to_string(View->LayerIndex(L)) + " is out of range");
    // The layer's bitmap may lag behind the working bitmap when it is the current one.
    View->CommitCurrentBitmap();
    L->SaveInfo(Stream, SaveBitmap);
  }
  void LoadInfo(TStream& Stream) override {
    TIELayer* L = Live();
    View->CommitCurrentBitmap();
    // The record reads into the layer's own bitmap object, so the working bitmap stays the
    // current layer's; a changed size reaches the selection mask with the next update.
    L->LoadInfo(Stream);
    L->FreeCachedLayerMask();
  }
  TIELayer* Layer;

 private:
  // A handle outliving its layer (the list changed) must not reach freed memory.
  TIELayer* Live() {
    if (View->LayerIndex(Layer) < 0) throw EInvalidOperation("The layer is no longer in the view");
    return Layer;
  }
  TImagingView* View;
};

const std::vector<TIEViewCursor>& ViewCursorTable() {
  // Ids 1796 and 1806 repeat the resource before them: there is no resource "1804".
  static const std::vector<TIEViewCursor> table = {
      {1778, "ZOOMMENO"}, {1779, "ZOOMPIU"}, {1780, "CROCE"},   {1781, "GOMMA"},   {1782, "MANO"},
      {1783, "PENNA"},    {1784, "CROCE1"},  {1785, "CROCE3"},  {1786, "MOVE2"},   {1787, "MOVEY"},
      {1788, "MOVE1"},    {1789, "MOVEX"},   {1790, "MOVE"},    {1791, "CROCE3+"}, {1792, "CROCE3-"},
      {1793, "CROCE2"},   {1794, "CROCE2+"}, {1795, "CROCE2-"}, {1796, "CROCE2-"}, {1797, "1795"},
      {1798, "1796"},     {1799, "1797"},    {1800, "1798"},    {1801, "1799"},    {1802, "1800"},
      {1803, "1801"},     {1804, "1802"},    {1805, "1803"},    {1806, "1803"},    {1807, "1805"},
      {1808, "1806"},     {1809, "1807"},    {1810, "1808"},    {1811, "ROT1"},    {1812, "ROT2"},
      {1813, "ROT3"},     {1814, "ROT4"}};
  return table;
}

TRGB ViewColor(TColor Value) {
  const TColor c = Platform::ColorToRGB(Value);
  return TRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)};
}

std::string ViewCursorName(int32_t Id) {
  for (const TIEViewCursor& c : ViewCursorTable())
    if (c.Id == Id) return c.Name;
  return "";
}

TImagingView::TImagingView(TComponent* Owner) : ViewBase(Owner) {
  ++fUpdateLocked;
  auto* bmp = new TIEBitmap();
  bmp->SetLocation(ieTBitmap);  // LegacyBitmap: the image lives in a platform bitmap
  bmp->Allocate(std::max(Width(), 1), std::max(Height(), 1), ie24RGB);
  fLayers.push_back(std::make_unique<TIELayer>(LayerOwner(), bmp, true));
  fLayers[0]->FreeBitmapOnDestroy = true;
  fLayers[0]->VisibleBox = false;
  fLayers[0]->Locked = true;
  fIEBitmap = bmp;
  fAutoCursors = Owner != nullptr;
  SetBounds(Left(), Top(), 105, 105);
  const TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  ViewBase::SetDPI(g.DefaultDPIX, g.DefaultDPIY);
  fTBitmap = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
  fSelectionMask = std::make_unique<TIEMask>();
  fSelectionMask->AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), 1);
  fMaxLayerWidth = fIEBitmap->Width();
  fMaxLayerHeight = fIEBitmap->Height();
  --fUpdateLocked;
}

TImagingView::~TImagingView() {
  *fAliveFlag = false;
  ReleaseTransitionAndPlayback();
  fPostFrames.clear();
  fSmoothScrollTimer.reset();
  fSmoothZoomTimer.reset();
  fOutlineTimer.reset();
  delete fImagingIO;
  fImagingIO = nullptr;
  delete fImagingProc;
  fImagingProc = nullptr;
  fLayerHandles.clear();
  fLayers.clear();
  fIEBitmap = nullptr;
}

// ---- the component's interfaces ------------------------------------------------------

TIEViewLayer* TImagingView::GetLayer(int32_t Index) {
  TIELayer* l = Layer(Index);
  for (auto& h : fLayerHandles)
    if (static_cast<TLayerHandle*>(h.get())->Layer == l) return h.get();
  fLayerHandles.push_back(std::make_unique<TLayerHandle>(this, l));
  return fLayerHandles.back().get();
}


TIEBitmap* TImagingView::GetAlphaChannel() { return fIEBitmap->AlphaChannel(); }
bool TImagingView::GetHasAlphaChannel() { return fIEBitmap->HasAlphaChannel(); }

void TImagingView::RemoveAlphaChannel(bool Merge) {
  fIEBitmap->RemoveAlphaChannel(Merge, Background());
  Update();
}

int32_t TImagingView::UnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) Update();
  return fLockPaint;
}

int32_t TImagingView::NPUnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

int32_t TImagingView::UnLockUpdate() {
  if (fUpdateLocked > 0) --fUpdateLocked;
  if (fUpdateLocked == 0) Update();
  return fUpdateLocked;
}

int32_t TImagingView::UnLockUpdateEx() {
  if (fUpdateLocked > 0) --fUpdateLocked;
  return fUpdateLocked;
}

// ---- state ---------------------------------------------------------------------------

TImagingIO* TImagingView::IO() {
  if (!fImagingIO) {
    fImagingIO = new TImagingIO(nullptr);
    fImagingIO->SetAttachedImaging(static_cast<ViewBase*>(this));
    fImagingIO->OnProgress = fOnProgress;
    fImagingIO->OnFinishWork = fOnFinishWork;
    fImagingIO->OnAcquireBitmap = fOnAcquireBitmap;
  }
  return fImagingIO;
}

TImagingProc* TImagingView::Proc() {
  if (!fImagingProc) {
    fImagingProc = new TImagingProc(Self());
    fImagingProc->SetAttachedImaging(static_cast<ViewBase*>(this));
    fImagingProc->OnProgress = fOnProgress;
    fImagingProc->OnFinishWork = fOnFinishWork;
  }
  return fImagingProc;
}

void TImagingView::SetOnProgress(TIEProgressEvent Value) {
  fOnProgress = std::move(Value);
  if (fImagingIO) fImagingIO->OnProgress = fOnProgress;
  if (fImagingProc) fImagingProc->OnProgress = fOnProgress;
}

void TImagingView::SetOnFinishWork(TIEViewNotifyEvent Value) {
  fOnFinishWork = std::move(Value);
  if (fImagingIO) fImagingIO->OnFinishWork = fOnFinishWork;
  if (fImagingProc) fImagingProc->OnFinishWork = fOnFinishWork;
}

void TImagingView::ImageChange() {
  ViewBase::ImageChange();
  if (OnImageChange) OnImageChange(Self());
  if (fUpdateReason != ieurComponentStuffChanged) fImageSet = true;
  // Each shown frame of a playing file is held for its own delay.
  PlayFrameTimerStart();
}

void TImagingView::Clear() {
  if (fIEBitmap->PixelFormat() == ie24RGB) {
    const TRGB rgb = ViewColor(Background());
    for (int32_t y = 0; y < fIEBitmap->Height(); ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(fIEBitmap->ScanLine(y));
      if (row) std::fill_n(row, fIEBitmap->Width(), rgb);
    }
  } else {
    fIEBitmap->Fill(0);
  }
  fIEBitmap->RemoveAlphaChannel(false, Background());
  Update();
}

void TImagingView::Blank() {
  StopTransitionAndPlayback();
  fIEBitmap->Allocate(1, 1, fIEBitmap->PixelFormat() == ienull ? ie24RGB : fIEBitmap->PixelFormat());
  Clear();
  fImageSet = false;
}

bool TImagingView::IsEmpty() { return fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2; }

bool TImagingView::IsEmpty2() {
  if (fImageSet) return false;
  if (fIEBitmap->Width() <= 1 || fIEBitmap->Height() <= 1) return true;
  if (fIEBitmap->Width() == Width() && fIEBitmap->Height() == Height() && fIEBitmap->PixelFormat() == ie24RGB) {
    return fIEBitmap->GetPixels_ie24RGB(0, 0) == ViewColor(Background());
  }
  return false;
}

bool TImagingView::HasParentWindow() { return Parent() != nullptr; }

int32_t TImagingView::GetClientWidth() {
  if (OffScreenPaint) return Width();
  if (HasParentWindow() && HandleAllocated()) return ClientWidth();
  return 50;
}

int32_t TImagingView::GetClientHeight() {
  if (OffScreenPaint) return Height();
  if (HasParentWindow() && HandleAllocated()) return ClientHeight();
  return 50;
}

void TImagingView::SetBackground(TColor Value) {
  ViewBase::SetBackground(Value);
  fUpdateReason = ieurComponentStuffChanged;
  Update();
  fUpdateReason = ieurComponentStuffChanged;
  ImageChange();
  fUpdateReason = ieurDefault;
}

// The setters below refuse a value outside their type's range (the view stays as it was):
// the view state stores these settings, and its reader refuses such values.
void TImagingView::SetScrollBars(TScrollStyle Value) {
  if (Value > ssBoth) return;
  fScrollBars = Value;
  if (HandleAllocated()) {
    if (Value == ssNone || Value == ssHorizontal) ShowBar(SB_VERT, false);
    if (Value == ssNone || Value == ssVertical) ShowBar(SB_HORZ, false);
  }
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetBackgroundStyle(TIEBackgroundStyle Value) {
  if (Value > iebsPhotoLike) return;
  fBackgroundStyle = Value;
  Invalidate();
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetZoomFilter(TResampleFilter Value) {
  if (Value > rfWICFant) return;
  fSaveZoomFilter = Value;
  if (fZoomFilter == Value) return;
  fZoomFilter = Value;
  Update();
}

void TImagingView::SetEnableAlphaChannel(bool Value) {
  if (fEnableAlphaChannel == Value) return;
  fEnableAlphaChannel = Value;
  Update();
}

void TImagingView::SetDisplayGrid(bool Value) {
  fDisplayGrid = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetDisplayGridLyr(int32_t Value) {
  fDisplayGridLyr = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetScrollBarsAlwaysVisible(bool Value) {
  fScrollBarsAlwaysVisible = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetChessboardStyle(int32_t Size, TBrushStyle Style) {
  fChessboardSize = Size;
  fChessboardBrushStyle = Style;
}

void TImagingView::SetAutoFit(bool Value) {
  if (fAutoFit == Value) return;
  fAutoFit = Value;
  Update();
}

void TImagingView::SetAutoStretch(bool Value) {
  if (fAutoStretch == Value) return;
  fAutoStretch = Value;
  Update();
}

void TImagingView::SetAutoShrink(bool Value) {
  if (fAutoShrink == Value) return;
  fAutoShrink = Value;
  Update();
}

void TImagingView::SetViewCursor(int32_t Value) {
  int32_t c = Value;
  if (OnSetCursor) OnSetCursor(Self(), c);
  fCursor = c;
  fLCursor = Value;
  SetCursor(c);
}

void TImagingView::CreateParams(TCreateParams& Params) {
  ViewBase::CreateParams(Params);
  // The view draws every pixel itself: nothing is erased before a paint.
  Params.WindowClassStyle &= ~(CS_VREDRAW | CS_HREDRAW);
}

void TImagingView::WndProc(TMessage& M) {
  if (TransitionGestureMessage(M)) return;
  switch (M.Msg) {
    case WM_ERASEBKGND:
      M.Result = 0;
      return;
    case WM_PAINT:
      // The clip of this paint, before BeginPaint validates it.
      if (!GetUpdateRect(Handle(), fPaintClip)) fPaintClip = TRect{};
      ViewBase::WndProc(M);
      return;
    case WM_SIZE: {
      ViewBase::WndProc(M);
      if (!fInsideUpdate) {
        fUpdateReason = ieurComponentStuffChanged;
        Update();
      }
      return;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ViewBase::WndProc(M);
      Invalidate();
      return;
    case WM_VIEWUPDATE:
      Update();
      if (M.WParam == 1) ImageChange();
      return;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
      M.Result = PaletteChanged(M.Msg == WM_QUERYNEWPALETTE) ? 1 : 0;
      return;
    case WM_VIEWPROGRESS:
      if (fOnProgress) fOnProgress(Self(), int32_t(M.WParam));
      return;
    case WM_VIEWFINISHWORK:
      if (fOnFinishWork) fOnFinishWork(Self());
      return;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      ViewBase::WndProc(M);
      const bool vert = M.Msg == WM_VSCROLL;
      const int32_t code = int32_t(M.WParam & 0xFFFF);
      const int32_t pos16 = int32_t(uint16_t((M.WParam >> 16) & 0xFFFF));
      const TIEScrollBarParams& p = vert ? VScrollBarParams : HScrollBarParams;
      const double r = vert ? fRYScroll : fRXScroll;
      auto act = [&](int32_t c, int32_t v) { vert ? VScrollAction(c, v) : HScrollAction(c, v); };
      // Scroll codes: 0 line up, 1 line down, 2 page up, 3 page down, 4 thumb position,
      // 5 thumb track, 6 top, 7 bottom, 8 end of scroll.
      switch (code) {
        case 0: act(4, 0); break;
        case 1: act(3, 0); break;
        case 2: act(6, 0); break;
        case 3: act(5, 0); break;
        case 6: act(2, 0); break;
        case 7: act(1, 0); break;
        case 4: act(0, int32_t(std::nearbyint(pos16 * r))); break;
        case 5:
          if (p.Tracking) act(0, int32_t(std::nearbyint(pos16 * r)));
          break;
        default: act(0, vert ? fViewY : fViewX); break;
      }
      return;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
      const uint32_t key = uint32_t(M.WParam), data = uint32_t(M.LParam);
      const bool down = M.Msg == WM_KEYDOWN;
      ViewBase::WndProc(M);
      if (OnVirtualKey) OnVirtualKey(Self(), key, data, down);
      return;
    }
    case WM_MOUSEWHEEL: {
      ViewBase::WndProc(M);
      // A handler that took the wheel (a navigator zooming its main view) has the last word.
      if (M.Result != 0) return;
      const int32_t delta = int16_t(uint16_t((M.WParam >> 16) & 0xFFFF));
      const TPoint p = ScreenToClient(PointFromParam(M.LParam));
      MouseWheelMessage(delta, p.X, p.Y, GetKeyState(VK_CONTROL) < 0);
      return;
    }
    default:
      ViewBase::WndProc(M);
  }
}

}  // namespace IEViews
