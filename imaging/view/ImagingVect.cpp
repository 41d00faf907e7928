// The vector view itself: creation and defaults, the interaction setters, the settings
// that forward to the store, painter and grips, the coordinate mapping it lends them,
// painting objects and grips into the back buffer, and the notifications.
#include "imaging/view/ImagingVect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectClipboard.h"  // the undo list the destructor frees
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ietextc.h"

namespace IEViews {

namespace {

// Interactions in the order in which a newly added one is looked for.
constexpr TIEMouseInteractVtItem kNewItemOrder[] = {
    miArea,     miLineLen,    miPutLine,     miPutLineLabel, miPutBox,   miPutEllipse,        miPutBitmap,   miPutText,
    miPutMemo,  miObjectSelect, miDragLen,   miPutRuler,     miPutPolyLine, miPutAngle, miPutExtendedObject, miEditPolyline};

}  // namespace

// ---- the mapping ------------------------------------------------------------------------

double TImagingVect::TMapper::ZoomX() const { return fV.Zoom(); }
double TImagingVect::TMapper::ZoomY() const { return fV.ZoomY(); }
// Chooses the route for the four conversions and VisibleArea: an index from 0 to LayersCount() - 1
// goes through that layer, anything else, such as the -1 that PaintToEx passes for unanchored
// objects, through the view's own mapping.
bool TImagingVect::TMapper::IsLayerValid(int32_t Layer) const {
  return Layer >= 0 && Layer < const_cast<TImagingVect&>(fV).LayersCount();
}
int32_t TImagingVect::TMapper::XBmp2Scr(int32_t X, int32_t Layer) const {
  TImagingVect& v = const_cast<TImagingVect&>(fV);
  return IsLayerValid(Layer) ? v.LayerConvXBmp2Scr(v.Layer(Layer), X) : v.XBmp2Scr(X);
}
int32_t TImagingVect::TMapper::YBmp2Scr(int32_t Y, int32_t Layer) const {
  TImagingVect& v = const_cast<TImagingVect&>(fV);
  return IsLayerValid(Layer) ? v.LayerConvYBmp2Scr(v.Layer(Layer), Y) : v.YBmp2Scr(Y);
}
int32_t TImagingVect::TMapper::XScr2Bmp(int32_t X, int32_t Layer) const {
  TImagingVect& v = const_cast<TImagingVect&>(fV);
  return IsLayerValid(Layer) ? v.LayerConvXScr2Bmp(v.Layer(Layer), X) : v.XScr2Bmp(X);
}
int32_t TImagingVect::TMapper::YScr2Bmp(int32_t Y, int32_t Layer) const {
  TImagingVect& v = const_cast<TImagingVect&>(fV);
  return IsLayerValid(Layer) ? v.LayerConvYScr2Bmp(v.Layer(Layer), Y) : v.YScr2Bmp(Y);
}
// The result includes its right and bottom edges, hence the - 1 on both routes. With OffX 20 and
// ExtX 100 the view spans x 20 to 119.
TIERect TImagingVect::TMapper::VisibleArea(int32_t Layer) const {
  TImagingVect& v = const_cast<TImagingVect&>(fV);
  if (IsLayerValid(Layer)) {
    // The layer's box is right and bottom exclusive.
    const TIELayerRect& b = v.Layer(Layer)->ClientAreaBox;
    // A box from Left 10 to Right 110 becomes 10 to 109.
    return {b.Left, b.Top, b.Right - 1, b.Bottom - 1};
  }
  return {v.OffX(), v.OffY(), v.OffX() + v.ExtX() - 1, v.OffY() + v.ExtY() - 1};
}
// The qualified name binds straight to the base view's search and bypasses virtual dispatch, so an
// override in a derived view does not change what the painter and grips find.
int32_t TImagingVect::TMapper::FindLayerAt(int32_t X, int32_t Y) const {
  return const_cast<TImagingVect&>(fV).TImagingView::FindLayerAt(X, Y);
}

// ---- creation -----------------------------------------------------------------------------

TImagingVect::TImagingVect(PlatformUI::TComponent* Owner)
    : TImagingView(Owner),
      fObjects(std::make_unique<TIEVectObjects>()),
      fPainter(std::make_unique<TIEVectPainter>(*fObjects)),
      fGrips(std::make_unique<TIEVectGrips>(*fObjects, *fPainter)),
      fMUnit(ieuPIXELS) {
  fTextEdit = new TIEEdit(this);
  fTextEdit->SetVisible(false);
  fMemoEdit = new TIETextControl(this);
  fMemoEdit->SetVisible(false);
  // The painter keeps a pointer to a member of this view. fMapper is already constructed when the
  // body runs, and the destructor clears the pointer again.
  fPainter->Mapper = &fMapper;
  fPainter->ObjAnchorToLayers = true;
  // The timer stays off until Paint starts it during a button drag; MouseStableTick stops it after
  // the release.
  fMouseStableTimer = new PlatformUI::TTimer(this);
  fMouseStableTimer->SetEnabled(false);
  fMouseStableTimer->SetInterval(50);
  fMouseStableTimer->SetOnTimer([this](PlatformUI::TComponent*) { MouseStableTick(); });
  // The store reports back through callbacks that capture this view. They look up the public
  // events at the moment of the call, so a handler assigned later is still reached; the destructor
  // must clear them.
  fObjects->OnUpdate = [this] { Update(); };
  fObjects->OnSelectObject = [this] {
    if (OnSelectObject) OnSelectObject(Self());
  };
  fObjects->OnVectorialChanged = [this] {
    if (OnVectorialChanged) OnVectorialChanged(Self());
  };
  // Needs fMUnit, which the initialiser list has set, and the default scale of 1.0.
  UpdateMeasureCoefs();
  // The template: its defaults, then what only creation sets.
  fObjects->InitObjectProps();
  // These values must follow InitObjectProps, which would otherwise overwrite them with its
  // defaults. New objects start from this template.
  TIEVObject& t = fObjects->Template();
  t.RulerUnit = fMUnit;
  t.RulerType = iertQUOTECENTER;
  t.Style = IEVDefaultStyle;
  TIELogFontW f;
  // A negative height asks for the character height without internal leading, here 11 units; a
  // positive one would mean the whole cell. Weight 400 is normal.
  f.lfHeight = -11;
  f.lfWeight = 400;
  fObjects->SetTemplateFont(f, TColor(Canvas().FontColor()));
  // The default picture of new bitmap objects: the system's error sign.
  fObjects->SetObjBitmapICO(IEV_TEMPLATE, 32513, 64, 64);
}

// Teardown runs in a fixed order: raise the flag, end editing while the parts still work, then cut
// the links from the store and painter back to this view. An exception from the editing step is
// swallowed, because one leaving a destructor would terminate the program.
TImagingVect::~TImagingVect() {
  fDestroyingView = true;
  // End editing while the editors and the objects are whole; the editors go with the
  // owned components.
  try {
    if (fTextEditing >= 0) EndTextEditing();
  } catch (...) {
  }
  // Set even when EndTextEditing threw, so that a later Update does not go on to UpdateTextEditor.
  fTextEditing = -1;
  // Members are destroyed in reverse order of declaration, so fMapper goes before fPainter and
  // fObjects. Without these resets the painter would hold a dangling pointer and the store could
  // call into a half-destroyed view.
  fPainter->Mapper = nullptr;
  fObjects->OnUpdate = nullptr;
  fObjects->OnSelectObject = nullptr;
  fObjects->OnVectorialChanged = nullptr;
}

// ---- interactions ------------------------------------------------------------------------

void TImagingVect::CancelInteracts() {
  fMouseOver = -1;
  fInserting = iekNONE;
  fGripping = iegrNone;
  EraseBand();
  // Editing is ended last, once the insertion, grip and band states are already reset.
  // EndTextEditing is virtual, so the index is set to -1 here whatever an override leaves in it.
  // The repaint is needed just when an editor was open.
  const bool editing = fTextEditing >= 0;
  if (editing) {
    EndTextEditing();
    fTextEditing = -1;
    Update();
  }
}

// A request normally holds the current set plus the tool just switched on. The first item of
// kNewItemOrder that is in Value but not in the old set replaces the whole set: with miPutLine
// active, asking for miPutLine and miPutBox leaves miPutBox alone. If nothing was added, Value is
// taken as it is, which is how tools are removed. Running interactions end even when the set is
// unchanged.
void TImagingVect::SetMouseInteractVt(TIEMouseInteractVt Value) {
  CancelInteracts();
  const TIEMouseInteractVt old = fMouseInteractVt;
  if (Value == old) return;
  TIEMouseInteractVt nv = Value;
  bool added = false;
  TIEMouseInteractVtItem item = miArea;
  for (TIEMouseInteractVtItem i : kNewItemOrder)
    if ((Value & IEVtOf(i)) && !(old & IEVtOf(i))) {
      nv = IEVtOf(i);
      item = i;
      added = true;
      break;
    }
  // miUnStampMode is a modifier, not a tool: it follows Value in both directions, whichever tool
  // won above.
  nv = (nv & ~IEVtOf(miUnStampMode)) | (Value & IEVtOf(miUnStampMode));
  // A newly added tool takes the mouse from the view's own interactions. miArea and miLineLen are
  // exempt because they measure alongside them. Passing 0 leaves the vector set untouched in
  // SetMouseInteract.
  if (added && item != miArea && item != miLineLen) SetMouseInteract(0);
  fMouseInteractVt = nv;
  if (nv & (IEVtOf(miArea) | IEVtOf(miLineLen))) {
    // Clearing the last value keeps ShowMeasureHint from falling back on a figure left over from
    // an earlier measurement.
    fLastHintValue = 0;
    HideMeasureHint();
    fShowHint = true;
    ShowMeasureHint(GetClientWidth() / 2, GetClientHeight() / 2);
  } else {
    // Hiding comes before the flag is cleared, since HideMeasureHint does nothing once fShowHint
    // is false.
    HideMeasureHint();
    fShowHint = false;
    fLastHintValue = 0;
  }
  // PaintToEx marks the vertices of a selected polyline while miEditPolyline is set, so entering
  // or leaving that mode needs a repaint.
  if ((old & IEVtOf(miEditPolyline)) || (added && item == miEditPolyline)) Update();
}

void TImagingVect::SetMouseInteract(uint16_t Value) {
  TImagingView::SetMouseInteract(Value);
  if (Value != 0)
    fMouseInteractVt &= IEVtOf(miArea) | IEVtOf(miLineLen) | IEVtOf(miUnStampMode);
  CancelInteracts();
}

// ---- extended objects -------------------------------------------------------------------

void TImagingVect::SetExtendedObjectToPut(const std::string& ClassName) {
  // The name is stored even when no class answers to it; ExtendedObjectToPut then returns that
  // name while the template holds no instance.
  fExtendedObjectToPut = ClassName;
  TIEVObject& t = fObjects->Template();
  t.extendedObject.reset();
  std::unique_ptr<TIEExtendedObject> e = FindExtendedObjectClass(ClassName);
  if (!e) return;
  // The parent is set first so that Initialize can already reach the view.
  e->SetParent(this);
  e->Initialize();
  t.extendedObject.reset(std::move(e));
}

// ---- settings -----------------------------------------------------------------------------

void TImagingVect::UpdateMeasureCoefs() {
  // The coefficients derive from unit, resolution and scale, so a setter that changes one of these
  // must call this before it refreshes the hint.
  IEMeasureCoefs(fMUnit, DPIX(), DPIY(), fScale, fMeasureCoefX, fMeasureCoefY);
}

// Changes the template, and so the rulers created from now on; rulers already in the store are not
// touched here.
void TImagingVect::SetMUnit(TIEUnits Value) {
  fObjects->Template().RulerUnit = Value;
  fMUnit = Value;
  UpdateMeasureCoefs();
  // -1000000 tells ShowMeasureHint to stay at its last position, so the text is rebuilt in the new
  // unit without moving the hint.
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
}
void TImagingVect::SetScaleFactor(double Value) {
  fScale = Value;
  UpdateMeasureCoefs();
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
}
void TImagingVect::SetFloatDigits(int32_t Value) {
  fFloatDigits = Value;
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
}
void TImagingVect::SetFloatPrecision(int32_t Value) {
  fFloatPrecision = Value;
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
}
void TImagingVect::SetDPIX(int32_t dpiX) {
  // The base view must take the value first, because UpdateMeasureCoefs reads it back through
  // DPIX().
  TImagingView::SetDPIX(dpiX);
  UpdateMeasureCoefs();
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
  Update();
}
void TImagingVect::SetDPIY(int32_t dpiY) {
  TImagingView::SetDPIY(dpiY);
  UpdateMeasureCoefs();
  if (fShowHint) ShowMeasureHint(-1000000, -1000000);
  Update();
}

// From here to ObjGripSize the view keeps no copy of a setting: the value lives in the store, the
// painter or the grips. Setters that alter the picture call Update; those for sharing, fast
// drawing, hit testing and distances just store the value.
bool TImagingVect::ShareBitmaps() const { return fObjects->ShareBitmaps; }
void TImagingVect::SetShareBitmaps(bool Value) { fObjects->ShareBitmaps = Value; }
bool TImagingVect::ZoomObjectsWidth() const { return fPainter->ZoomObjectsWidth; }
void TImagingVect::SetZoomObjectsWidth(bool Value) {
  fPainter->ZoomObjectsWidth = Value;
  Update();
}
bool TImagingVect::AllObjectsHidden() const { return fPainter->AllObjectsHidden; }
void TImagingVect::SetAllObjectsHidden(bool Value) {
  if (Value == fPainter->AllObjectsHidden) return;
  fPainter->AllObjectsHidden = Value;
  Update();
}
bool TImagingVect::ObjGraphicRender() const { return fPainter->ObjGraphicRender; }
void TImagingVect::SetObjGraphicRender(bool Value) {
  fPainter->ObjGraphicRender = Value;
  Update();
}
TResampleFilter TImagingVect::BitmapResampleFilter() const { return fPainter->BitmapResampleFilter; }
void TImagingVect::SetBitmapResampleFilter(TResampleFilter Value) {
  fPainter->BitmapResampleFilter = Value;
  Update();
}
bool TImagingVect::ObjAntialias() const { return fPainter->ObjAntialias; }
void TImagingVect::SetObjAntialias(bool Value) {
  if (Value == fPainter->ObjAntialias) return;
  fPainter->ObjAntialias = Value;
  Update();
}
bool TImagingVect::ObjEnableFastDrawing() const { return fPainter->ObjEnableFastDrawing; }
void TImagingVect::SetObjEnableFastDrawing(bool Value) { fPainter->ObjEnableFastDrawing = Value; }
bool TImagingVect::ObjAnchorToLayers() const { return fPainter->ObjAnchorToLayers; }
void TImagingVect::SetObjAnchorToLayers(bool Value) {
  fPainter->ObjAnchorToLayers = Value;
  Update();
}
bool TImagingVect::ObjBoxInnerSelectable() const { return fObjects->ObjBoxInnerSelectable; }
void TImagingVect::SetObjBoxInnerSelectable(bool Value) { fObjects->ObjBoxInnerSelectable = Value; }
bool TImagingVect::ObjBitmapHandleTransparencyOnSel() const { return fObjects->ObjBitmapHandleTransparencyOnSel; }
void TImagingVect::SetObjBitmapHandleTransparencyOnSel(bool Value) {
  fObjects->ObjBitmapHandleTransparencyOnSel = Value;
}
int32_t TImagingVect::MaxSelectionDistance() const { return fGrips->MaxSelectionDistance; }
void TImagingVect::SetMaxSelectionDistance(int32_t Value) { fGrips->MaxSelectionDistance = Value; }
int32_t TImagingVect::MaxMovingDistance() const { return fGrips->MaxMovingDistance; }
void TImagingVect::SetMaxMovingDistance(int32_t Value) { fGrips->MaxMovingDistance = Value; }
bool TImagingVect::UseCentralGrip() const { return fGrips->UseCentralGrip; }
void TImagingVect::SetUseCentralGrip(bool Value) {
  fGrips->UseCentralGrip = Value;
  Update();
}
int32_t TImagingVect::ObjGripSize() const { return fGrips->ObjGripSize; }
void TImagingVect::SetObjGripSize(int32_t Value) {
  fGrips->ObjGripSize = Value;
  Update();
}
void TImagingVect::SetMaxTextLength(int32_t Value) {
  // The limit is handed to both editors at once, so a change also reaches an editor that is
  // already open.
  fMaxTextLength = Value;
  fTextEdit->MaxLength = Value;
  fMemoEdit->SetMaxLength(Value);
}

// ---- measure hint ----------------------------------------------------------------------------

void TImagingVect::ShowMeasureHint(int32_t X, int32_t Y) {
  if (!fShowHint) return;
  // One coordinate with the marker value is enough to replace both by the last position.
  if (X == -1000000 || Y == -1000000) {
    X = fHintX;
    Y = fHintY;
  }
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  double value = MeasureHintValue(X, Y);
  // A zero measure counts as no new measure: the previous figure stays on show, for example when
  // the pointer gives nothing to measure.
  if (value == 0) value = fLastHintValue;
  fLastHintValue = value;
  char buf[64];
  // With 2 digits 12.3456 gives "12.35". The clamp keeps the precision within 0 to 20, and
  // snprintf cuts a longer text to the buffer.
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(fFloatDigits, 0, 20), value);
  const auto& names = GetIEGlobalSettings().MeasureUnits;
  fHintText = std::string(buf) + " " + (size_t(fMUnit) < names.size() ? names[size_t(fMUnit)] : std::string());
  // An area is in square units, so a superscript two in UTF-8 follows the unit name.
  if (HasVt(miArea)) fHintText += "\xC2\xB2";
  // Both handlers receive the text by reference and may rewrite it; OnPresentMeasure runs second
  // and sees what OnMeasureHint left. The value goes by copy, so changing it has no effect on the
  // hint.
  if (OnMeasureHint) OnMeasureHint(Self(), fHintText, value);
  if (OnPresentMeasure) OnPresentMeasure(Self(), fHintText, value, HasVt(miArea) ? ievtAREA : ievtLENGTH);
  fHintX = X;
  fHintY = Y;
  SetInteractionHint(fHintText, X, Y, fHintText);
}

void TImagingVect::HideMeasureHint() {
  // Clears the text on the window but leaves fShowHint set, so the next ShowMeasureHint brings the
  // hint back. To switch it off the caller clears the flag afterwards.
  if (!fShowHint) return;
  SetInteractionHint("", fHintX, fHintY, "");
}

// ---- painting --------------------------------------------------------------------------------

void TImagingVect::Update() {
  TImagingView::Update();
  // An open editor is brought in line with the view after each update, for instance when zoom or
  // scrolling moved its object.
  if (fTextEditing >= 0) UpdateTextEditor();
}

bool TImagingVect::MouseStableTimerRunning() const { return fMouseStableTimer->Enabled(); }

void TImagingVect::MouseStableTick() {
  // While the button is held the timer just keeps ticking. The first tick after the release stops
  // it, leaves fast drawing and repaints, so full quality returns about 50 ms later at most.
  if (fButtonDown) return;
  fMouseStableTimer->SetEnabled(false);
  fPainter->FastDrawing = false;
  Update();
}

void TImagingVect::Paint() {
  // The first paint of a drag switches to fast drawing and starts the timer that will end it;
  // further paints of the same drag find both set and change nothing.
  if (!fMouseStableTimer->Enabled() && !fPainter->FastDrawing && fButtonDown) {
    fPainter->FastDrawing = true;
    fMouseStableTimer->SetEnabled(true);
  }
  // The paint puts the back buffer over the window, and with it over a band that was on
  // the window: the band is drawn again so that the next erase still finds it.
  const bool band = fBandShown;
  // With pmNot the band is taken off first, so that what the paint leaves uncovered is clean.
  if (band && InsertingPen.Mode == PlatformUI::pmNot && Canvas().HandleAllocated())
    DrawBandFigure(Canvas().Handle());
  TImagingView::Paint();
  if (band && Canvas().HandleAllocated()) DrawBandFigure(Canvas().Handle());
}

void TImagingVect::OffsetMouseCoordinates(int32_t DX, int32_t DY) {
  TImagingView::OffsetMouseCoordinates(DX, DY);
  // The points are in window coordinates and must stay on the same image spot: when the content
  // scrolls by DX 10, a press at x 100 moves to 90.
  fPressX -= DX, fPressY -= DY;
  fBandX0 -= DX, fBandY0 -= DY;
  fInsertingPolylineLastX -= DX, fInsertingPolylineLastY -= DY;
}

void TImagingVect::Resize() {
  TImagingView::Resize();
  // CancelInteracts repaints just when it closed an editor, hence the separate Update after it.
  CancelInteracts();
  Update();
}

void TImagingVect::PaintToEx(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, bool DrawBackground, bool DrawGadgets) {
  // The base view composes the image first, then unanchored objects go on top, then the grips,
  // then the vertex marks. Changing the order would let a later part cover an earlier one. A
  // positive fObjLockPaint stops after the image.
  TImagingView::PaintToEx(ABitmap, UpdRect, DrawBackground, DrawGadgets);
  if (fObjLockPaint > 0 || !ABitmap) return;
  if (!(DrawBackground || DrawGadgets || fObjects->ObjectsCount() > 0)) return;
  fPainter->ObjDrawed = 0;
  SyncTextPainter();
  // Layer -1 draws the unanchored objects in one pass through the view's mapping. Anchored objects
  // are left to PaintOverlayTo, which draws them layer by layer; the two conditions exclude each
  // other, so nothing is drawn twice.
  if (!fPainter->ObjAnchorToLayers)
    fPainter->DrawObjects(false, ABitmap, false, -1, IEV_ALL, fPainter->ObjAntialias);
  fGrips->DrawSelectionGrips(ABitmap);
  if (HasVt(miEditPolyline) && fObjects->SelObjectsCount() == 1) {
    const TIEVObject& o = fObjects->GetObj(fObjects->GetSelObjects(0));
    if (o.Kind == iekPOLYLINE) {
      TIECanvas c(ABitmap->Canvas(), false, false);
      c.Pen()->SetColor(0x000000);
      c.Pen()->SetWidth(1);
      c.Pen()->SetStyle(::psSolid);
      c.Brush()->SetColor(0x0000FF);
      c.Brush()->SetStyle(::bsSolid);
      // DrawnPoints are used as bitmap positions without mapping. A vertex at 50,40 gets a circle
      // in the box 47,37 to 53,43.
      for (const TIEPoint& p : o.DrawnPoints) c.Ellipse(p.x - 3, p.y - 3, p.x + 3, p.y + 3);
    }
  }
}

void TImagingVect::PaintOverlayTo(int32_t LayerIndex, TIEBitmap* ABitmap, const TIEUpdRect* UpdRect) {
  TImagingView::PaintOverlayTo(LayerIndex, ABitmap, UpdRect);
  if (fObjLockPaint > 0 || !ABitmap || !fPainter->ObjAnchorToLayers || fObjects->ObjectsCount() == 0) return;
  SyncTextPainter();
  fPainter->DrawObjects(false, ABitmap, false, LayerIndex, IEV_ALL, fPainter->ObjAntialias);
}

void TImagingVect::LayersRemove(int32_t Index) {
  // The layer's objects go first, while Index still names that layer. The loop runs downwards so
  // that a removal cannot shift an object not yet visited onto an index already passed.
  for (int32_t i = fObjects->ObjectsCount() - 1; i >= 0; --i) {
    const int32_t h = fObjects->GetObjFromIndex(i);
    if (h >= 0 && fObjects->GetObj(h).Layer == Index) fObjects->RemoveObject(h);
  }
  TImagingView::LayersRemove(Index);
  Update();
}

int32_t TImagingVect::FindObjectAt(int32_t X, int32_t Y, double& Distance) {
  // An empty store reports distance 0 together with IEV_ALL, which here means that nothing was
  // found; callers must test the handle before they use the distance.
  Distance = 0;
  if (fObjects->ObjectsCount() == 0) return IEV_ALL;
  return fGrips->FindObjectAt(X, Y, Distance);
}

void TImagingVect::CopyObjectsToBack(bool Antialias, bool AdaptBitmapPixelFormat) {
  CopyObjectToBack(IEV_ALL, Antialias, AdaptBitmapPixelFormat);
}

void TImagingVect::CopyObjectToBack(int32_t hobj, bool Antialias, bool AdaptBitmapPixelFormat) {
  std::vector<int32_t> hs;
  // The selection is expanded into handles, whereas IEV_ALL stays a single entry that the painter
  // resolves itself.
  if (hobj == IEV_SELECTED)
    for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) hs.push_back(fObjects->GetSelObjects(i));
  else hs.push_back(hobj);
  const bool anchored = fPainter->ObjAnchorToLayers;
  SyncTextPainter();
  for (int32_t h : hs) {
    if (anchored) {
      // Each layer receives only the objects of its own index.
      for (int32_t l = 0; l < LayersCount(); ++l) {
        TIELayer* L = Layer(l);
        if (!L || !L->Bitmap) continue;
        fPainter->ObjAnchorToLayers = true;
        // Antialiased output needs the graphic renderer, so it is forced on for this one draw and
        // the user's setting is put back afterwards.
        const bool savedRender = fPainter->ObjGraphicRender;
        if (Antialias) fPainter->ObjGraphicRender = true;
        if (AdaptBitmapPixelFormat && L->Bitmap->PixelFormat() != ie24RGB) L->Bitmap->SetPixelFormat(ie24RGB);
        fPainter->DrawObjects(true, L->Bitmap, true, l, h, Antialias);
        fPainter->ObjGraphicRender = savedRender;
      }
    } else {
      fPainter->DrawOneObjectToBitmap(h, IEBitmap(), Antialias, AdaptBitmapPixelFormat);
    }
  }
  Update();
  // The pixels themselves have changed, so the view is told of an image change besides the
  // repaint. The objects stay in the store.
  ImageChange();
}

// ---- copying between views, removal -------------------------------------------------------

int32_t TImagingVect::CopyObjectTo(int32_t hobj, TImagingVect* Dest) {
  if (!Dest) return IEV_ALL;
  TIEVObject rec = fObjects->GetObj(hobj);  // the store copies what the record owns
  // The copy starts without user data, so the two objects do not refer to the same block.
  rec.UserData = nullptr;
  rec.UserDataLength = 0;
  // BitmapIdx counts just for these two kinds. It is an index into this view's list and means
  // nothing in Dest, hence the reset to -1 below.
  const bool shows = rec.Kind == iekBITMAP || (rec.Kind == iekMEMO && rec.MemoHasBitmap);
  TIEBitmap* pic = shows ? fObjects->SlotBitmap(rec.BitmapIdx) : nullptr;
  rec.BitmapIdx = -1;
  TIEVectObjects& D = *Dest->fObjects;
  int32_t slot = -1;
  if (pic) {
    // The destination's own copy, in its first free entry or a new one, used by this object
    // alone: sharing it with an equal picture there would tie the two objects together.
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(pic);
    // An entry is free when it holds no picture and has no users. With entries used, free, used
    // the copy lands in 1; with three used ones a fourth is appended.
    for (int32_t i = 0; i < D.BitmapSlots() && slot < 0; ++i)
      if (!D.SlotBitmap(i) && D.SlotRefCount(i) <= 0) slot = i;
    if (slot < 0) slot = D.AppendBitmapSlots(1);
    D.PutSlotBitmap(slot, std::move(copy));
    rec.BitmapIdx = slot;
  }
  const bool share = D.ShareBitmaps;
  D.ShareBitmaps = true;  // the record takes the entry itself, not a further copy of it
  int32_t h;
  try {
    h = D.AddObjectFromRecord(rec);
  } catch (...) {
    // On failure the sharing switch is restored and the entry reserved for the picture is released
    // before the exception goes on, so Dest keeps neither a changed setting nor an orphaned
    // picture.
    D.ShareBitmaps = share;
    if (slot >= 0) D.FreeUnusedSlots(slot, 1);
    throw;
  }
  D.ShareBitmaps = share;
  if (rec.Kind == iekBITMAP && rec.Text && !rec.Text->empty()) D.GetObj(h).Text = rec.Text;  // its caption
  Dest->AdoptExtended(h);
  Dest->Update();
  return h;
}

void TImagingVect::CopyAllObjectsTo(TImagingVect* Dest) {
  const std::vector<int32_t> hs = fObjects->DrawOrder();  // Dest may be this view
  for (int32_t h : hs) CopyObjectTo(h, Dest);
}

void TImagingVect::CopySelectedObjectsTo(TImagingVect* Dest) {
  // The handles are gathered before the first copy, because Dest may be this view and adding
  // objects could alter the selection during the walk.
  std::vector<int32_t> hs;
  for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) hs.push_back(fObjects->GetSelObjects(i));
  for (int32_t h : hs) CopyObjectTo(h, Dest);
}

// The order matters: editing and dragging end first, then the undo step records the objects as
// they stand, and the removal comes last. A snapshot taken after the removal could not bring the
// object back.
void TImagingVect::RemoveObject(int32_t hobj) {
  if (hobj != IEV_SELECTED) fObjects->GetObj(hobj);  // a bad handle raises before anything changes
  CancelInteracts();
  fSavedUndo = SaveUndoIfAuto();
  fObjects->RemoveObject(hobj);
  Update();
}

void TImagingVect::RemoveAllObjects() {
  CancelInteracts();
  fSavedUndo = SaveUndoIfAuto();
  fObjects->RemoveAllObjects();
  Update();
}

void TImagingVect::AssignObjects(TImagingView* Source) {
  if (!Source) {
    RemoveAllObjects();
    return;
  }
  auto* v = dynamic_cast<TImagingVect*>(Source);
  // A source that is not a vector view leaves the objects alone. Assigning a view to itself must
  // stop here, since the removal below would empty the source before it is copied.
  if (!v || v == this) return;
  RemoveAllObjects();
  v->CopyAllObjectsTo(this);
  SetScaleFactor(v->ScaleFactor());
  DoVectorialChanged();
  Update();
}

// ---- notifications -------------------------------------------------------------------------

void TImagingVect::DoVectorialChanged() {
  // Ends a change begun with DoVectorialChanging and rearms it for the next one.
  fVectorialChanged = true;
  fVectorialChanging = false;
  if (OnVectorialChanged) OnVectorialChanged(Self());
}
// Reports the start of a change once: repeated calls during a drag return early until
// DoVectorialChanged clears the flag. Start and end raise the same event.
void TImagingVect::DoVectorialChanging() {
  if (fVectorialChanging) return;
  fVectorialChanging = true;
  if (OnVectorialChanged) OnVectorialChanged(Self());
}
// The offsets are passed by reference so that a handler can limit or redirect the movement;
// without a handler they stay as given.
void TImagingVect::DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY) {
  if (OnObjectMoveResize) OnObjectMoveResize(Self(), hobj, Grip, OffsetX, OffsetY);
}
void TImagingVect::DoObjectClick(int32_t hobj) {
  if (OnObjectClick) OnObjectClick(Self(), hobj);
}
void TImagingVect::DoObjectDblClick(int32_t hobj) {
  if (OnObjectDblClick) OnObjectDblClick(Self(), hobj);
}
void TImagingVect::DoObjectOver(int32_t hobj) {
  if (OnObjectOver) OnObjectOver(Self(), hobj);
}
void TImagingVect::DoNewObject(int32_t hobj) {
  if (OnNewObject) OnNewObject(Self(), hobj);
  fImageSet = true;
}
void TImagingVect::DoUserSelectObject(int32_t hobj) {
  if (OnUserSelectObject) OnUserSelectObject(Self(), hobj);
}
void TImagingVect::DoUserDeselectObject(int32_t hobj) {
  if (OnUserDeselectObject) OnUserDeselectObject(Self(), hobj);
}


}  // namespace IEViews
