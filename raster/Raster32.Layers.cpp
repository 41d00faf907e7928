/*
 * Keeps an ordered stack of layers, sends mouse input to them and reports changes to its host
 * through callbacks. A layer enters the collection when constructed with one and leaves it in its
 * own destructor, so deleting a layer is also how it is removed. The end of the list is the top:
 * hit tests start there. A pressed layer captures the mouse until its last button is released.
 * Nested update counts merge many changes into one notification.
 */
#include "raster/Raster32.Layers.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------
// TLayerCollection

TLayerCollection::~TLayerCollection() {
  // Each deleted layer calls back into RemoveItem on this collection, which shrinks FItems and so
  // ends the loop below. Callbacks left in place would be run by those removals.
  FMouseListener = nullptr;
  // The layers leave quietly: nobody listens to a collection being freed.
  OnListNotify = nullptr;
  OnChange = nullptr;
  OnChanging = nullptr;
  OnLayerUpdated = nullptr;
  OnGDIUpdate = nullptr;
  while (!FItems.empty()) delete FItems.back();
}

TCustomLayer* TLayerCollection::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

// A linear search; -1 means that the layer is not in this collection.
int32_t TLayerCollection::IndexOf(const TCustomLayer* Layer) const {
  const auto it = std::find(FItems.begin(), FItems.end(), Layer);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// The layer's destructor takes it out of the list, so nothing is erased here.
void TLayerCollection::Delete(int32_t Index) { delete Items(Index); }

void TLayerCollection::Clear() {
  // The outer update holds back the notifications of the single removals, so OnChange runs once at
  // the end. OnListNotify is not held back: it reports each layer and then lnCleared.
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
    Notify(lnCleared, nullptr, -1);
  } catch (...) {
    // Without this an exception from a callback would leave the count raised and silence OnChange
    // for good.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TLayerCollection::BeginUpdate() {
  // OnChanging runs just for the outermost call, when the count leaves zero.
  if (FUpdateCount++ == 0 && OnChanging) OnChanging(this);
}

void TLayerCollection::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, so the count cannot become negative.
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) Changed();
}

void TLayerCollection::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

TFloatPoint TLayerCollection::LocalToViewport(const TFloatPoint& P, bool Scaled) const {
  if (!Scaled) return P;
  float sx = 1, sy = 1, dx = 0, dy = 0;
  if (OnGetViewportScale) OnGetViewportScale(const_cast<TLayerCollection*>(this), sx, sy);
  if (OnGetViewportShift) OnGetViewportShift(const_cast<TLayerCollection*>(this), dx, dy);
  // Scale first, then shift: 10 with scale 2 and shift 5 becomes 25, and ViewportToLocal returns
  // (25 - 5) / 2 = 10. Callbacks that are not set leave scale 1 and shift 0.
  return {P.X * sx + dx, P.Y * sy + dy};
}

TFloatPoint TLayerCollection::ViewportToLocal(const TFloatPoint& P, bool Scaled) const {
  if (!Scaled) return P;
  float sx = 1, sy = 1, dx = 0, dy = 0;
  if (OnGetViewportScale) OnGetViewportScale(const_cast<TLayerCollection*>(this), sx, sy);
  if (OnGetViewportShift) OnGetViewportShift(const_cast<TLayerCollection*>(this), dx, dy);
  // A zero scale has no inverse; the point then stays where the shift puts it.
  return {sx != 0 ? (P.X - dx) / sx : P.X - dx, sy != 0 ? (P.Y - dy) / sy : P.Y - dy};
}

TCustomLayer* TLayerCollection::FindLayerAtPos(int32_t X, int32_t Y, uint32_t OptionsMask) const {
  // Walks from the top layer down, so the first match is the one seen in front. Every bit of
  // OptionsMask must be set in the layer; a mask of 0 accepts any visible layer.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    TCustomLayer* l = *it;
    if (l->Visible() && (l->FLayerOptions & OptionsMask) == OptionsMask && l->HitTest(X, Y)) return l;
  }
  return nullptr;
}

TCustomLayer* TLayerCollection::MouseDown(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
  if (!FMouseEvents) return nullptr;
  TCustomLayer* l = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y);
  if (l) {
    // The capture is set before the layer hears of the press, so a handler can already release or
    // move it. While it lasts, further presses reach the same layer even outside its area.
    if (l != FMouseListener) SetMouseListener(l);
    l->MouseDown(Button, Shift, X, Y);
  }
  return l;
}

TCustomLayer* TLayerCollection::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
  if (!FMouseEvents) return nullptr;
  TCustomLayer* l = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y);
  if (l) l->MouseMove(Shift, X, Y);
  return l;
}

TCustomLayer* TLayerCollection::MouseUp(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
  if (!FMouseEvents) return nullptr;
  TCustomLayer* l = FMouseListener ? FMouseListener : FindLayerAtPos(X, Y);
  if (l) {
    l->MouseUp(Button, Shift, X, Y);
    // The capture ends with the last button (the layer may have left meanwhile).
    if (FMouseListener && (FMouseListener->FLayerStates & (lsMouseLeft | lsMouseRight | lsMouseMiddle)) == 0)
      SetMouseListener(nullptr);
  }
  return l;
}

void TLayerCollection::SetMouseListener(TCustomLayer* Value) {
  if (FMouseListener == Value) return;
  // A layer that loses the capture may never see the release, so its pressed buttons are forgotten
  // here.
  if (FMouseListener) FMouseListener->FLayerStates &= ~(lsMouseLeft | lsMouseRight | lsMouseMiddle);
  FMouseListener = Value;
}

void TLayerCollection::InsertItem(TCustomLayer* Layer) {
  BeginUpdate();
  // New layers go on top. OnListNotify is not called for insertions, just OnChanging and OnChange.
  FItems.push_back(Layer);
  Layer->FLayerCollection = this;
  EndUpdate();
}

void TLayerCollection::RemoveItem(TCustomLayer* Layer) {
  const int32_t index = IndexOf(Layer);
  if (index < 0) return;
  BeginUpdate();
  try {
    if (FMouseListener == Layer) SetMouseListener(nullptr);
    // The layer is detached before the notification, so a handler sees the shortened list and gets
    // the position the layer had. Changes it makes to the layer then reach no collection.
    FItems.erase(FItems.begin() + index);
    Layer->FLayerCollection = nullptr;
    Notify(lnLayerDeleted, Layer, index);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TLayerCollection::Notify(TLayerListNotification Action, TCustomLayer* Layer, int32_t Index) {
  if (OnListNotify) OnListNotify(this, Action, Layer, Index);
}

// ---------------------------------------------------------------------------------------
// TCustomLayer

TCustomLayer::TCustomLayer(TLayerCollection* Collection) { SetLayerCollection(Collection); }

TCustomLayer::~TCustomLayer() {
  // Listeners may remove themselves while being told: take the list first.
  std::vector<TCustomLayer*> notifies = std::move(FFreeNotifies);
  // Listeners are told first, newest first, and then OnDestroy runs; the layer leaves the
  // collection last, so until then its index and collection are still valid.
  for (auto it = notifies.rbegin(); it != notifies.rend(); ++it) (*it)->Notification(this);
  if (OnDestroy) OnDestroy(this);
  SetLayerCollection(nullptr);
}

int32_t TCustomLayer::Index() const { return FLayerCollection ? FLayerCollection->IndexOf(this) : -1; }

// Values outside the list are clamped to its ends. Moving a hidden layer sends no notification,
// since nothing visible changes.
void TCustomLayer::SetIndex(int32_t Value) {
  if (!FLayerCollection) return;
  auto& items = FLayerCollection->FItems;
  const int32_t cur = Index();
  Value = std::clamp(Value, 0, static_cast<int32_t>(items.size()) - 1);
  if (cur < 0 || Value == cur) return;
  const bool visible = Visible();
  if (visible) FLayerCollection->BeginUpdate();
  items.erase(items.begin() + cur);
  // Value is the final position, because the layer has already been taken out: moving A to 2 in A
  // B C D gives B C D, then B C A D.
  items.insert(items.begin() + Value, this);
  if (visible) FLayerCollection->EndUpdate();
}

void TCustomLayer::BringToFront() {
  if (FLayerCollection) SetIndex(FLayerCollection->Count() - 1);
}

void TCustomLayer::SendToBack() { SetIndex(0); }

// A visible layer reports itself and then the collection. A hidden one reports itself only under
// LOB_FORCE_UPDATE, and a hidden overlay asks for OnGDIUpdate instead of a collection change.
void TCustomLayer::Changed() {
  if (FUpdateCount > 0 || !FLayerCollection || (FLayerOptions & LOB_NO_UPDATE)) return;
  const bool visible = Visible();
  if (visible || (FLayerOptions & LOB_FORCE_UPDATE)) {
    if (FLayerCollection->OnLayerUpdated) FLayerCollection->OnLayerUpdated(FLayerCollection, this);
  }
  if (visible)
    FLayerCollection->Changed();
  else if ((FLayerOptions & LOB_GDI_OVERLAY) && FLayerCollection->OnGDIUpdate)
    FLayerCollection->OnGDIUpdate(FLayerCollection);
  TNotifiablePersistent::Changed();
}

void TCustomLayer::Changed(const TRect& Area, uint32_t Info) {
  if (FUpdateCount > 0 || !FLayerCollection || (FLayerOptions & LOB_NO_UPDATE)) return;
  // The area goes out before the general change, so a host can collect it before OnChange arrives.
  if (FLayerCollection->OnAreaUpdated) FLayerCollection->OnAreaUpdated(FLayerCollection, Area, Info);
  Changed();
}

void TCustomLayer::SetVisible(bool Value) {
  if (Visible() == Value) return;
  if (Value) {
    FLayerOptions |= LOB_VISIBLE;
    Changed();
  } else {
    // By the time Changed() runs the layer already counts as hidden; the temporary flag still lets
    // OnLayerUpdated through, so the host can redraw the place it covered.
    FLayerOptions |= LOB_FORCE_UPDATE;
    FLayerOptions &= ~LOB_VISIBLE;
    Changed();
    FLayerOptions &= ~LOB_FORCE_UPDATE;
  }
}

void TCustomLayer::SetLayerOptions(uint32_t Value) {
  if (FLayerOptions == Value) return;
  FLayerOptions = Value;
  Changed();
}

void TCustomLayer::SetLayerCollection(TLayerCollection* Value) {
  if (FLayerCollection == Value) return;
  // Leaving comes first: RemoveItem sets FLayerCollection to null and would wipe out the new
  // collection if the order were reversed.
  if (FLayerCollection) FLayerCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this);
}

void TCustomLayer::AddNotification(TCustomLayer* Layer) {
  // Each listener is kept once, so it is told once and a single RemoveNotification is enough.
  if (Layer && std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Layer) == FFreeNotifies.end())
    FFreeNotifies.push_back(Layer);
}

void TCustomLayer::RemoveNotification(TCustomLayer* Layer) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), Layer), FFreeNotifies.end());
}

bool TCustomLayer::HitTest(int32_t X, int32_t Y) {
  bool passed = DoHitTest(X, Y);
  // The layer's own test comes first; OnHitTest then runs whatever its result.
  if (OnHitTest) OnHitTest(this, X, Y, passed);
  return passed;
}

namespace {
uint32_t StateOf(TLayerMouseButton Button) {
  return Button == mbLeft ? lsMouseLeft : Button == mbRight ? lsMouseRight : lsMouseMiddle;
}
}  // namespace

void TCustomLayer::MouseDown(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
  if (Button == mbLeft) {
    // The second press of a double click does not arm FClicked, so its release causes no further
    // Click.
    if (Shift & ssDouble)
      DblClick();
    else
      FClicked = true;
  }
  FLayerStates |= StateOf(Button);
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomLayer::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TCustomLayer::MouseUp(TLayerMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
  // Cleared before the handlers run; the collection looks at these bits afterwards to decide
  // whether the capture ends.
  FLayerStates &= ~StateOf(Button);
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
  // Click follows OnMouseUp and needs an earlier left press on this layer. The release position is
  // not checked, so a captured layer is clicked even when the button comes up outside it.
  if (Button == mbLeft && FClicked) {
    FClicked = false;
    Click();
  }
}

void TCustomLayer::Paint(TBitmap32* Buffer) {
  if (OnPaint) OnPaint(this, Buffer);
}

void TCustomLayer::Click() {
  FClicked = false;
  if (OnClick) OnClick(this);
}

void TCustomLayer::DblClick() {
  FClicked = false;
  if (OnDblClick) OnDblClick(this);
}
