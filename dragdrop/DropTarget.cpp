/*
 * Registers drop targets with windows and answers the drag protocol for them. DragEnter picks the
 * control under the pointer and keeps the source's data object; DragOver, Drop and DragLeave work
 * on that state, with scrolling and the drag image updated along the way. The data is read by
 * StartGetData, either at once or on a transfer thread; while a transfer runs, FIsAsync makes new
 * drags, pastes and assignments refuse, and EndAsyncTransfer, posted to the main thread, releases
 * the state afterwards. A hidden child window or a direct call registers a control's window, and a
 * notifier removes controls that are freed.
 */
#include "dragdrop/DropTarget.h"

#include <algorithm>
#include <mutex>

#include "dragdrop/DragDropFormats.h"
#include "dragdrop/DropSource.h"
#include "framework/SysUtils.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/DragDriver.h"
#include "platform/MainThread.h"
#include "platform/SystemMetrics.h"

using Ole::ComPtr;
using Ole::Failed;
using Ole::HRESULT;
using Ole::Succeeded;
using PlatformUI::HWND;
using PlatformUI::TPoint;
using PlatformUI::TRect;
using PlatformUI::TWinControl;

namespace {

constexpr HRESULT DV_E_CLIPFORMAT = HRESULT(0x8004006Au);
constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
constexpr PlatformUI::WPARAM SB_LINEUP = 0, SB_LINEDOWN = 1, SB_LINELEFT = 0, SB_LINERIGHT = 1;

std::mutex gTargetHelperLock;
std::function<IDropTargetHelper*()> gTargetHelperFactory;

// The factory is copied under the lock and called outside it, so a factory that itself calls
// SetDropTargetHelperFactory does not deadlock on the plain mutex. The result is an empty pointer
// when no factory is installed.
ComPtr<IDropTargetHelper> CreateDropTargetHelper() {
  std::function<IDropTargetHelper*()> f;
  {
    std::lock_guard<std::mutex> g(gTargetHelperLock);
    f = gTargetHelperFactory;
  }
  return f ? ComPtr<IDropTargetHelper>(f()) : ComPtr<IDropTargetHelper>();
}

Ole::HWND OleWnd(HWND Wnd) { return Ole::HWND(uint32_t(Wnd)); }

// The left and top edges belong to the rectangle, the right and bottom edges do not: with Left 0
// and Right 10, X = 9 is inside and X = 10 is outside.
bool PtInRect(const TRect& R, TPoint P) { return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom; }

std::string Num(int64_t V) { return std::to_string(V); }

// A feedback value goes to the data object as a memory block, as the sources read them.
bool WriteFeedbackValue(TClipboardFormat& Format, Ole::IDataObject* DataObject) {
  TFormatEtc fe = Format.FormatEtc();
  fe.tymed = Ole::TYMED_HGLOBAL;
  TStgMedium m;
  return Format.SetData(DataObject, fe, m);
}

}  // namespace

// Atomic, since they can be changed while a drag or timer reads them. The delay before the first
// scroll step, the interval between steps and the sample time are milliseconds; the maximum speed
// is in pixels per second, as SampleMouse compares it.
std::atomic<uint32_t> TDropTargetScrollTuning::ScrollDelay{50};
std::atomic<uint32_t> TDropTargetScrollTuning::ScrollInterval{50};
std::atomic<uint32_t> TDropTargetScrollTuning::ScrollMaxSpeed{20};
std::atomic<uint32_t> TDropTargetScrollTuning::SampleTime{10};

void SetDropTargetHelperFactory(std::function<IDropTargetHelper*()> Factory) {
  std::lock_guard<std::mutex> g(gTargetHelperLock);
  gTargetHelperFactory = std::move(Factory);
}

// Goes through screen coordinates: a client point (5, 5) that lies at screen (108, 230) in a
// window whose corner is at (100, 200) becomes (8, 30). When either window call fails the client
// point is handed back unchanged, so WindowPoint is set in both cases.
void ClientToWindowPoint(HWND Wnd, const TPoint& ClientPoint, TPoint& WindowPoint) {
  TPoint p = ClientPoint;
  TRect r;
  if (!PlatformUI::ClientToScreen(Wnd, p) || !PlatformUI::GetWindowRect(Wnd, r)) {
    WindowPoint = ClientPoint;
    return;
  }
  WindowPoint = TPoint{int32_t(int64_t(p.X) - r.Left), int32_t(int64_t(p.Y) - r.Top)};
}

// --- the control list -----------------------------------------------------------------------

int32_t TControlList::IndexOf(const TWinControl* AControl) const {
  auto it = std::find(FList.begin(), FList.end(), AControl);
  return it == FList.end() ? -1 : int32_t(it - FList.begin());
}

// An index outside the list is clamped, not refused: a negative one inserts at the front, one
// beyond the end appends.
void TControlList::Insert(int32_t Index, TWinControl* AControl) {
  Index = std::clamp<int32_t>(Index, 0, Count());
  FList.insert(FList.begin() + Index, AControl);
}

void TControlList::Remove(TWinControl* AControl) {
  auto it = std::find(FList.begin(), FList.end(), AControl);
  if (it != FList.end()) FList.erase(it);
}

// --- the helpers on the toolkit's side ------------------------------------------------------

// Tells the drop target when one of its registered controls is freed.
class TDropTargetNotifier final : public PlatformUI::TComponent {
 public:
  explicit TDropTargetNotifier(TCustomDropTarget* Target) : PlatformUI::TComponent(nullptr), FTarget(Target) {}
  // While this destructor runs, virtual calls still reach this class's Notification; once the base
  // destructor runs they no longer do.
  ~TDropTargetNotifier() override { DestroyComponents(); }

 protected:
  void Notification(PlatformUI::TComponent* Component, PlatformUI::TOperation Operation) override {
    PlatformUI::TComponent::Notification(Component, Operation);
    // Insertions and components without a window of their own are passed over, as the target
    // registers nothing but windowed controls.
    if (Operation == PlatformUI::opRemove)
      if (auto* w = dynamic_cast<TWinControl*>(Component)) FTarget->ControlRemoved(w);
  }

 private:
  TCustomDropTarget* FTarget;
};

// An invisible child window of zero width in a registered control: its window's creation
// registers the control's window and its destruction revokes it, so the registration follows
// the control's window whenever the toolkit makes it again.
class TWinControlProxy final : public TWinControl {
 public:
  explicit TWinControlProxy(TCustomDropTarget* Owner) : TWinControl(nullptr), FDropTarget(Owner) {}
  ~TWinControlProxy() override {
    DestroyComponents();
    Revoke();
  }
  TCustomDropTarget* DropTarget() const { return FDropTarget; }

  void WndProc(PlatformUI::TMessage& Message) override {
    // The parent's window goes first to its children: the registration goes with it.
    if (Message.Msg == PlatformUI::WM_DESTROY) Revoke();
    TWinControl::WndProc(Message);
  }

 protected:
  void CreateParams(PlatformUI::TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    Params.ExStyle |= WS_EX_TRANSPARENT;
  }
  // The window registered is the parent's, not the proxy's own, so the call has to wait until both
  // exist. The proxy is hidden and made zero wide afterwards and takes no room in the control.
  void CreateWnd() override {
    TWinControl::CreateWnd();
    if (!HandleAllocated() || !Parent()) return;
    const HWND parent = Parent()->Handle();
    const HRESULT hr = Ole::RegisterDragDrop(OleWnd(parent), FDropTarget);
    if (Failed(hr)) throw EOleSysError("RegisterDragDrop failed", hr);
    // Set after the registration has succeeded, so a failed one leaves nothing for Revoke to undo.
    // The handle is stored because the parent may have a different window by the time of the
    // revoke.
    FRegistered = parent;
    SetVisible(false);
    SetBounds(Left(), Top(), 0, Height());
  }
  void DestroyWnd() override {
    Revoke();
    // Undoes the hiding done in CreateWnd, before the base class takes the window down.
    SetVisible(true);
    TWinControl::DestroyWnd();
  }

 private:
  // May be called several times for one window, by WM_DESTROY, DestroyWnd and the destructor: the
  // first call clears FRegistered and the later ones return at once.
  void Revoke() {
    if (FRegistered == HWND::None) return;
    // Only our own registration: another target may own the window by now.
    if (Ole::IDropTarget* t = Ole::RegisteredDropTarget(OleWnd(FRegistered))) {
      if (t == static_cast<Ole::IDropTarget*>(FDropTarget)) Ole::RevokeDragDrop(OleWnd(FRegistered));
      // RegisteredDropTarget hands out a reference, which is given back whether or not the target
      // found is ours.
      t->Release();
    }
    FRegistered = HWND::None;
  }
  TCustomDropTarget* FDropTarget;
  HWND FRegistered = HWND::None;
};

// --- construction ---------------------------------------------------------------------------

TCustomDropTarget::TCustomDropTarget() {
  // Notifier and timer both hold a plain pointer back to this object, so the destructor deletes
  // them with it. The timer starts disabled and is switched on by DragOver when the pointer is in
  // a scroll zone.
  FNotifier = new TDropTargetNotifier(this);
  FScrollTimer = new PlatformUI::TTimer(nullptr);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetOnTimer([this](PlatformUI::TComponent*) { ScrollTimerTick(); });
}

TCustomDropTarget::~TCustomDropTarget() {
  *FAlive = false;
  // A transfer still running reads this object: it finishes first.
  if (FTransferThread.joinable()) FTransferThread.join();
  // Released after the join, because the transfer thread reads through this member until it ends.
  FDataObject = nullptr;
  FDropTargetHelper = nullptr;
  Unregister(nullptr);
  // A window registered by handle is not left to the window layer with a freed target.
  if (FWinTarget != HWND::None) {
    if (Ole::IDropTarget* t = Ole::RegisteredDropTarget(OleWnd(FWinTarget))) {
      if (t == static_cast<Ole::IDropTarget*>(this)) Ole::RevokeDragDrop(OleWnd(FWinTarget));
      t->Release();
    }
  }
  // Deleted after the controls have been unregistered, since Unregister still calls the notifier
  // for each of them.
  delete FScrollTimer;
  delete FNotifier;
}

HRESULT TCustomDropTarget::QueryInterface(const Ole::TGUID& IID, void** Obj) {
  if (!Obj) return Ole::E_POINTER;
  if (IID == Ole::IDropTarget::IID || IID == Ole::IID_IUnknown) {
    *Obj = static_cast<Ole::IDropTarget*>(this);
    return Ole::S_OK;
  }
  *Obj = nullptr;
  return Ole::E_NOINTERFACE;
}

void TCustomDropTarget::GetCompatibleClipboardFormats(TDataFormatClass DataFormatClass,
                                                      TClipboardFormats& ClipboardFormats) {
  TDataFormatMap::GetClipboardFormats(DataFormatClass, ClipboardFormats, ddtTarget);
}

// Fills the target from a data object without a drag, as if copied. It refuses while a transfer
// runs, because that transfer owns FDataObject, and throws when the object offers no data
// interface or no data could be read.
void TCustomDropTarget::Assign(Ole::IUnknown* Source) {
  if (FIsAsync) throw EInvalidOperation("A data transfer of " + ClassName() + " is still running");
  Ole::IDataObject* data = nullptr;
  if (!Source || Failed(Source->QueryInterface(Ole::IDataObject::IID, reinterpret_cast<void**>(&data))) || !data)
    throw EConvertError("Cannot assign a nil or foreign object to a " + ClassName());
  // Attach takes over the reference that QueryInterface returned, so no Release follows here.
  FDataObject = ComPtr<Ole::IDataObject>::Attach(data);
  bool ok = false;
  try {
    ok = StartGetData(Ole::DROPEFFECT_COPY);
  } catch (...) {
    if (!FIsAsync) FDataObject = nullptr;
    throw;
  }
  // When the read has moved to the transfer thread the data object must stay in place;
  // EndAsyncTransfer releases it then.
  if (!FIsAsync) FDataObject = nullptr;
  if (!ok) throw EConvertError("Cannot assign a data object to a " + ClassName());
}

// --- registration ---------------------------------------------------------------------------

void TCustomDropTarget::Register(TWinControl* ATarget) {
  // Registering a control twice changes nothing. Without MultiTarget a new control replaces those
  // registered before, and a null one just clears the list.
  if (ATarget && FTargets.IndexOf(ATarget) >= 0) return;
  if (!MultiTarget) Unregister(nullptr);
  if (!ATarget) return;
  // Directly behind its last registered ancestor; appended when it has none.
  int32_t at = -1;
  // Searches from the end for an entry that is an ancestor of the new control. With the list Form,
  // Panel, Other and a button inside Panel, Other does not match, Panel at index 1 does, and the
  // button goes to index 2, between Panel and Other.
  for (int32_t i = FTargets.Count() - 1; i >= 0 && at < 0; --i)
    for (TWinControl* p = ATarget->Parent(); p; p = p->Parent())
      if (p == FTargets.GetControl(i)) {
        at = i + 1;
        break;
      }
  if (at >= 0)
    FTargets.Insert(at, ATarget);
  else
    FTargets.Add(ATarget);
  FNotifier->FreeNotification(ATarget);
  try {
    // Without automatic registration the control's present window is registered directly and is
    // not followed if the toolkit makes it again. The proxy does follow it, by registering from
    // its own CreateWnd.
    if (!FAutoRegister) {
      const HRESULT hr = Ole::RegisterDragDrop(OleWnd(ATarget->Handle()), this);
      if (Failed(hr)) throw EOleSysError("RegisterDragDrop failed", hr);
    } else {
      auto* proxy = new TWinControlProxy(this);
      try {
        // Taking a parent can create the proxy's window and so run the registration, whose failure
        // arrives here as an exception; the proxy is then not left behind in memory.
        proxy->SetParent(ATarget);
      } catch (...) {
        delete proxy;
        throw;
      }
    }
  } catch (...) {
    // Undoes the list entry and the free notification, so a failed registration leaves no control
    // that is listed without a registered window.
    FTargets.Remove(ATarget);
    FNotifier->RemoveFreeNotification(ATarget);
    throw;
  }
}

void TCustomDropTarget::Unregister(TWinControl* ATarget) {
  // Null removes every control, last to first. Each inner call takes one entry out of the list,
  // which is what ends the loop.
  if (!ATarget) {
    while (FTargets.Count() > 0) Unregister(FTargets.GetControl(FTargets.Count() - 1));
    return;
  }
  if (FTargets.IndexOf(ATarget) < 0) return;
  // Cleared along with the registration, so later calls of the running drag do not use a control
  // that is no longer a target.
  if (FTarget == ATarget) FTarget = nullptr;
  FTargets.Remove(ATarget);
  FNotifier->RemoveFreeNotification(ATarget);
  // Two registrations may share a control (one per drop target): only our own proxy goes.
  const std::vector<PlatformUI::TControl*>& children = ATarget->Controls();
  TWinControlProxy* proxy = nullptr;
  for (auto it = children.rbegin(); it != children.rend() && !proxy; ++it)
    if (auto* p = dynamic_cast<TWinControlProxy*>(*it); p && p->DropTarget() == this) proxy = p;
  if (proxy) {
    // Detached from its parent before it is deleted. The proxy revokes the window's registration
    // itself, so the direct revoke below is for controls that were registered without a proxy.
    proxy->SetParent(nullptr);
    delete proxy;
  } else if (!FAutoRegister && ATarget->HandleAllocated()) {
    Ole::RevokeDragDrop(OleWnd(ATarget->Handle()));
  }
}

// Reached from the notifier when a control goes away. Unregister clears FTarget for a listed
// control; the second test covers a current target that is not in the list.
void TCustomDropTarget::ControlRemoved(TWinControl* Control) {
  if (FTargets.IndexOf(Control) >= 0) Unregister(Control);
  if (FTarget == Control) FTarget = nullptr;
}

void TCustomDropTarget::SetTarget(TWinControl* Value) {
  // An unchanged value returns early only while it is still registered; a target that has dropped
  // out of the list is registered again.
  if (Value == FTarget && (!Value || FTargets.IndexOf(Value) >= 0)) return;
  // Register clears the list by itself when MultiTarget is off, so this is needed just for the
  // multi-target case: setting a target leaves that one control registered.
  if (MultiTarget) Unregister(nullptr);
  Register(Value);
  FTarget = nullptr;
  if (Value && FTargets.IndexOf(Value) >= 0) FTarget = Value;
}

// Uses a bare window instead of a control. FTarget plays no part here, so points for such a target
// stay in screen coordinates.
void TCustomDropTarget::SetWinTarget(HWND Value) {
  if (Value == FWinTarget) return;
  FAutoRegister = false;
  // The previous window is revoked: the window layer must not keep a target that moved on.
  if (FWinTarget != HWND::None) {
    if (Ole::IDropTarget* t = Ole::RegisteredDropTarget(OleWnd(FWinTarget))) {
      if (t == static_cast<Ole::IDropTarget*>(this)) Ole::RevokeDragDrop(OleWnd(FWinTarget));
      t->Release();
    }
  }
  FWinTarget = Value;
  if (Value == HWND::None) return;
  HRESULT hr = Ole::RegisterDragDrop(OleWnd(Value), this);
  // A window that already has a drop target is taken over: its registration is revoked and the
  // call is repeated.
  if (hr == Ole::DRAGDROP_E_ALREADYREGISTERED) {
    Ole::RevokeDragDrop(OleWnd(Value));
    hr = Ole::RegisterDragDrop(OleWnd(Value), this);
    if (Failed(hr)) throw EOleSysError("RegisterDragDrop failed", hr);
  }
}

// First climbs the window tree to the nearest window that belongs to a toolkit control, then
// climbs that control's parents to a registered one. The innermost registered control wins; null
// means that none encloses the point.
TWinControl* TCustomDropTarget::FindTarget(TPoint P) const {
  TWinControl* c = nullptr;
  for (HWND w = PlatformUI::WindowFromPoint(P); w != HWND::None && !c; w = PlatformUI::GetParent(w))
    c = TWinControl::FindControl(w);
  for (; c; c = c->Parent())
    if (FTargets.IndexOf(c) >= 0) return c;
  return nullptr;
}

// Returns the control that contains the point, or else the one with the smallest squared distance
// to its client area; on a tie the earlier entry stays. Null comes back only for an empty list.
TWinControl* TCustomDropTarget::FindNearestTarget(TPoint P) const {
  TWinControl* best = nullptr;
  int64_t bestDistance = 0;
  for (int32_t i = 0; i < FTargets.Count(); ++i) {
    TWinControl* c = FTargets.GetControl(i);
    TRect r = c->ClientRect();
    // Widened by one pixel, so a point lying exactly on the right or bottom edge still counts as a
    // hit. With an original Right of 100 the limit is 101; X = 103 lies outside and gives dx = 103
    // - 100 = 3, which adds 9 to the squared distance.
    r.Right += 1;
    r.Bottom += 1;
    const TPoint p = c->ScreenToClient(P);
    if (PtInRect(r, p)) return c;
    const int64_t dx = p.X < r.Left ? int64_t(r.Left) - p.X : p.X >= r.Right ? int64_t(p.X) - (r.Right - 1) : 0;
    const int64_t dy = p.Y < r.Top ? int64_t(r.Top) - p.Y : p.Y >= r.Bottom ? int64_t(p.Y) - (r.Bottom - 1) : 0;
    const int64_t d = dx * dx + dy * dy;
    if (!best || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

// --- the protocol ---------------------------------------------------------------------------

HWND TCustomDropTarget::TargetWindow() const {
  // A control takes precedence over the window target. Its handle is asked for only when it
  // exists, so a query does not make the control create a window.
  if (FTarget) return FTarget->HandleAllocated() ? const_cast<TWinControl*>(FTarget)->Handle() : HWND::None;
  return FWinTarget;
}

TPoint TCustomDropTarget::ClientPointOf(Ole::TPoint Pt) const {
  const TPoint p{Pt.X, Pt.Y};
  return FTarget ? FTarget->ScreenToClient(p) : p;
}

// Takes a point as ClientPointOf returns it, client coordinates for a control and screen
// coordinates otherwise, and makes it relative to the window's corner for the drag image.
TPoint TCustomDropTarget::WindowPointOf(TPoint Point) const {
  const HWND wnd = TargetWindow();
  if (FTarget) {
    TPoint w;
    ClientToWindowPoint(wnd, Point, w);
    return w;
  }
  // A window target's points are screen points.
  TRect r;
  if (!PlatformUI::GetWindowRect(wnd, r)) return Point;
  return TPoint{int32_t(int64_t(Point.X) - r.Left), int32_t(int64_t(Point.Y) - r.Top)};
}

// Narrows the source's offer to what the target accepts: an offer of copy and move (3) with copy
// alone allowed leaves 1. Without a handler one effect is then chosen from the shift state; with a
// handler the full remaining set is passed on.
int32_t TCustomDropTarget::GetValidDropEffect(TShiftState ShiftState, TPoint APoint, int32_t Effect) {
  int32_t result = Effect & DragTypesToDropEffect(DragTypes);
  if (!OnGetDropEffect) result = ChooseDropEffect(ShiftState, result, true);
  // The scroll flag is decided here alone and drives the timer in DragOver. Without scroll bars it
  // is left alone, since the zone is computed just for windows that have them.
  if (EffectiveAutoScroll() && !FScrollBars.empty()) {
    if (PtInRect(FNoScrollZone, APoint))
      result &= ~Ole::DROPEFFECT_SCROLL;
    else
      result |= Ole::DROPEFFECT_SCROLL;
  }
  // Called last, so the handler has the final say over the effect and the scroll flag.
  if (OnGetDropEffect) OnGetDropEffect(this, ShiftState, APoint, result);
  return result;
}

HRESULT TCustomDropTarget::DragEnter(Ole::IDataObject* DataObj, int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) {
  // The data object and target belong to the transfer still running: this drag is refused.
  if (FIsAsync) {
    Effect = Ole::DROPEFFECT_NONE;
    return Ole::S_OK;
  }
  try {
    FNoTargetDrag = false;
    if (FEnabled) {
      // Data of an earlier drag goes before the new object is kept, so the formats cannot show old
      // content during this drag.
      ClearDropData();
      FDataObject = DataObj;
    }
    // The target comes first, because the client point, the scroll zone and the image window below
    // are all worked out from it.
    FTarget = FindTarget(TPoint{Pt.X, Pt.Y});
    if (!FTarget && FWinTarget == HWND::None)
      FNoTargetDrag = true;
    else
      FLastPoint = ClientPointOf(Pt);
    // Starts the speed measurement afresh, so the way the mouse took before it entered does not
    // count.
    SampleMouse(TPoint{Pt.X, Pt.Y}, true);
    if (FEnabled && HasValidFormats(FDataObject.get())) {
      ResetScrollZone();
      // With GetDataOnEnter the data is read now, so handlers can look at it during the drag; Drop
      // then does not read it again. If the read fails the drag is refused.
      if (GetDataOnEnter && !StartGetData(Effect)) {
        FDataObject = nullptr;
        Effect = Ole::DROPEFFECT_NONE;
        return DV_E_CLIPFORMAT;
      }
      const TShiftState shift = KeyStateToShiftState(KeyState);
      Effect = GetValidDropEffect(shift, FLastPoint, Effect);
      DoEnter(shift, FLastPoint, Effect);
      // The scroll flag alone is not an offer to drop. Letting go of the data object is how the
      // refusal is remembered: DragOver and Drop test it and reject the drag.
      if ((Effect & ~Ole::DROPEFFECT_SCROLL) == 0) FDataObject = nullptr;
    } else {
      FDataObject = nullptr;
      Effect = Ole::DROPEFFECT_NONE;
    }
    // Gets the caller's object and not FDataObject, which may be null by now: the drag image is
    // shown over a target that refuses, too.
    ImageEnter(DataObj, Pt, Effect);
    return Ole::S_OK;
  } catch (...) {
    FDataObject = nullptr;
    Effect = Ole::DROPEFFECT_NONE;
    return Ole::E_UNEXPECTED;
  }
}

HRESULT TCustomDropTarget::DragOver(int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) {
  if (FIsAsync) {
    Effect = Ole::DROPEFFECT_NONE;
    return DV_E_CLIPFORMAT;
  }
  if (!FTarget && FWinTarget == HWND::None) {
    Effect = Ole::DROPEFFECT_NONE;
    return Ole::E_UNEXPECTED;
  }
  try {
    const TPoint point = ClientPointOf(Pt);
    const TShiftState shift = KeyStateToShiftState(KeyState);
    // Recomputed on each move, as the control's size and scroll bars can change during a drag; a
    // zone set through SetNoScrollZone is left as it is.
    if (!FCustomScrollZone) ResetScrollZone();
    Effect = GetValidDropEffect(shift, point, Effect);
    HRESULT result = DV_E_CLIPFORMAT;
    if (FEnabled && FDataObject) {
      DoDragOver(shift, point, Effect);
      UpdateDropDescription(Effect);
      result = Ole::S_OK;
    }
    const bool slow = SampleMouse(TPoint{Pt.X, Pt.Y}, false);
    // The delay applies when the timer starts; one already running keeps its interval, so moving
    // inside the zone does not stretch it. A fast pointer switches the timer off, so crossing the
    // edge does not scroll.
    if (Effect & Ole::DROPEFFECT_SCROLL) {
      if (!FScrollTimer->Enabled()) FScrollTimer->SetInterval(TDropTargetScrollTuning::ScrollDelay);
      FScrollTimer->SetEnabled(slow);
    } else {
      StopScrollTimer();
    }
    // Must precede the update of FLastPoint: ImageOver compares the two points to see whether the
    // pointer moved, and would see no movement if they were already equal.
    ImageOver(point, Pt, Effect);
    FLastPoint = point;
    return result;
  } catch (...) {
    // With the data object gone, a following Drop is refused too.
    FDataObject = nullptr;
    Effect = Ole::DROPEFFECT_NONE;
    return Ole::E_UNEXPECTED;
  }
}

HRESULT TCustomDropTarget::DragLeave() {
  if (FIsAsync) return Ole::S_OK;
  try {
    StopScrollTimer();
    // Takes this target's text back while the data object is still held; the next window would
    // otherwise find it there.
    if (FDataObject && DropDescriptionAllowed()) SetDropDescription(FDataObject.get(), DROPIMAGE_INVALID, "", "");
    ClearDropData();
    FDataObject = nullptr;
    // The target and the helper are still needed by ImageLeave and by the OnLeave handler, so they
    // are cleared when this scope ends, even if one of those throws.
    struct TAfter {
      TCustomDropTarget* T;
      ~TAfter() {
        T->FTarget = nullptr;
        T->FDropTargetHelper = nullptr;
      }
    } after{this};
    ImageLeave(nullptr, Ole::TPoint{}, 0, false);
    DoLeave();
    return Ole::S_OK;
  } catch (...) {
    FDataObject = nullptr;
    return Ole::E_UNEXPECTED;
  }
}

HRESULT TCustomDropTarget::Drop(Ole::IDataObject* DataObj, int32_t KeyState, Ole::TPoint Pt, int32_t& Effect) {
  if (FIsAsync) {
    Effect = Ole::DROPEFFECT_NONE;
    return Ole::E_UNEXPECTED;
  }
  StopScrollTimer();
  HRESULT result;
  // Needs the data object kept by DragEnter; a drag refused there, or one that failed since, ends
  // with no effect. The DataObj argument is used for the drag image alone.
  if (FEnabled && FDataObject) {
    try {
      const TShiftState shift = KeyStateToShiftState(KeyState);
      const TPoint point = ClientPointOf(Pt);
      Effect = GetValidDropEffect(shift, point, Effect);
      if (GetDataOnEnter || StartGetData(Effect)) {
        // If StartGetData has started a transfer, its thread calls DoDrop once the data is there,
        // so it is not called here.
        if (!FIsAsync) DoDrop(shift, point, Effect);
      } else {
        Effect = Ole::DROPEFFECT_NONE;
      }
      result = Ole::S_OK;
    } catch (...) {
      Effect = Ole::DROPEFFECT_NONE;
      result = Ole::E_UNEXPECTED;
    }
  } else {
    Effect = Ole::DROPEFFECT_NONE;
    result = Ole::E_UNEXPECTED;
  }
  try {
    // Exceptions are swallowed: the data has been handled by now, and a failing image must not
    // change the result given to the source.
    ImageLeave(DataObj, Pt, Effect, true);
  } catch (...) {
  }
  // During a transfer these members are still in use; EndAsyncTransfer clears them instead.
  if (!FIsAsync) {
    ClearDropData();
    FDataObject = nullptr;
    FTarget = nullptr;
  }
  FDropTargetHelper = nullptr;
  return result;
}

void TCustomDropTarget::DoEnter(TShiftState ShiftState, TPoint APoint, int32_t& Effect) {
  if (OnEnter) OnEnter(this, ShiftState, APoint, Effect);
}

void TCustomDropTarget::DoDragOver(TShiftState ShiftState, TPoint APoint, int32_t& Effect) {
  if (OnDragOver) OnDragOver(this, ShiftState, APoint, Effect);
}

// The handler may change Effect; 0 means nothing was done and nothing is reported to the source.
// Effect takes the reported value only if the data object accepted it.
void TCustomDropTarget::DoDrop(TShiftState ShiftState, TPoint APoint, int32_t& Effect) {
  if (OnDrop) OnDrop(this, ShiftState, APoint, Effect);
  if (Effect == 0) return;
  // A move the target made itself is reported as a copy, so the source deletes nothing.
  const int32_t performed = OptimizedMove && Effect == Ole::DROPEFFECT_MOVE ? Ole::DROPEFFECT_COPY : Effect;
  if (SetPerformedDropEffect(performed)) Effect = performed;
}

void TCustomDropTarget::DoLeave() {
  if (OnLeave) OnLeave(this);
}

// A paste is a drop without keys at point (0, 0). The success value is written after DoDrop, so it
// carries the effect the handler settled on, and is left out when that is 0.
void TCustomDropTarget::DoPaste(int32_t& Effect) {
  DoDrop(TShiftState{}, TPoint{}, Effect);
  if (Effect != 0) SetPasteSucceeded(Effect);
}

void TCustomDropTarget::DoScroll(TPoint APoint, TScrollDirections& Scroll, int32_t& Interval) {
  if (OnScroll) OnScroll(this, APoint, Scroll, Interval);
}

int32_t TCustomDropTarget::GetPreferredDropEffect() {
  if (!FDataObject) return 0;
  TPreferredDropEffectClipboardFormat f;
  return f.GetData(FDataObject.get()) ? int32_t(f.Value()) : 0;
}

bool TCustomDropTarget::SetPerformedDropEffect(int32_t Effect) {
  if (!FDataObject) return false;
  TPerformedDropEffectClipboardFormat f;
  f.SetValue(uint32_t(Effect));
  return WriteFeedbackValue(f, FDataObject.get());
}

bool TCustomDropTarget::SetPasteSucceeded(int32_t Effect) {
  if (!FDataObject) return false;
  TPasteSucceededClipboardFormat f;
  f.SetValue(uint32_t(Effect));
  return WriteFeedbackValue(f, FDataObject.get());
}

int32_t TCustomDropTarget::PasteFromClipboard() {
  if (FIsAsync) throw EInvalidOperation("A data transfer of " + ClassName() + " is still running");
  // A paste has no control under a pointer, so a target left from earlier must not be used.
  FTarget = nullptr;
  Ole::IDataObject* clip = Platform::OleGetClipboard();
  if (!clip) throw EOleSysError("The clipboard cannot be opened", Ole::E_FAIL);
  FDataObject = ComPtr<Ole::IDataObject>::Attach(clip);
  int32_t result = 0;
  try {
    const int32_t effect = GetPreferredDropEffect();
    // The source's preferred effect is used when data was read, otherwise 0. The handler is called
    // in both cases and can still change the result, which is what the caller gets.
    result = StartGetData(effect) ? effect : 0;
    DoPaste(result);
  } catch (...) {
    if (!FIsAsync) FDataObject = nullptr;
    throw;
  }
  if (!FIsAsync) FDataObject = nullptr;
  return result;
}

bool TCustomDropTarget::CanPasteFromClipboard() {
  Ole::IDataObject* clip = Platform::OleGetClipboard();
  if (!clip) throw EOleSysError("The clipboard cannot be opened", Ole::E_FAIL);
  // Holds the clipboard's reference until return. FDataObject is not touched, so asking does not
  // disturb a drag that is under way.
  ComPtr<Ole::IDataObject> keep = ComPtr<Ole::IDataObject>::Attach(clip);
  return HasValidFormats(clip);
}

// --- auto-scroll ----------------------------------------------------------------------------

void TCustomDropTarget::SetNoScrollZone(const TRect& Value) {
  FNoScrollZone = Value;
  // Keeps DragOver from recomputing the zone. The flag is cleared by the next ResetScrollZone,
  // which DragEnter calls for an accepted drag, so a zone set by hand lasts no longer than that.
  FCustomScrollZone = true;
}

// The zone is the client area less a margin on each axis that has a scroll bar. With a height of
// 100 and a metric of 17 the margin is 34, leaving rows 34 to 65. At a height of 60 the edges
// cross (34 and 26), no point is inside, and every position scrolls.
void TCustomDropTarget::ResetScrollZone() {
  FCustomScrollZone = false;
  FScrollBars = {};
  if (!EffectiveAutoScroll() || !FTarget || !FTarget->HandleAllocated()) return;
  const uint32_t style = PlatformUI::GetWindowStyle(FTarget->Handle());
  if (style & PlatformUI::WS_HSCROLL) FScrollBars.insert(sbHorizontal);
  if (style & PlatformUI::WS_VSCROLL) FScrollBars.insert(sbVertical);
  if (FScrollBars.empty()) return;
  FNoScrollZone = FTarget->ClientRect();
  if (FScrollBars.Contains(sbVertical)) {
    const int32_t m = 2 * PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CYHSCROLL);
    FNoScrollZone.Top += m;
    FNoScrollZone.Bottom -= m;
  }
  if (FScrollBars.Contains(sbHorizontal)) {
    const int32_t m = 2 * PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXHSCROLL);
    FNoScrollZone.Left += m;
    FNoScrollZone.Right -= m;
  }
}

// Tells whether the pointer is slow enough to scroll. Two samples are kept: speed is measured from
// the older, while the newer waits until it is old enough to replace it, so the span measured is
// not shortened by frequent calls. Too short a span counts as slow.
bool TCustomDropTarget::SampleMouse(TPoint APoint, bool Reset) {
  const uint32_t now = PlatformClock::GetTickCount();
  const uint32_t sampleTime = TDropTargetScrollTuning::SampleTime;
  if (Reset) {
    FMouseSample = TMouseSample{now, APoint};
    FMouseNextSample.Time = 0;
    return true;
  }
  bool result = true;
  // Unsigned subtraction, so the age stays right when the tick counter wraps around.
  const uint32_t age = now - FMouseSample.Time;
  // The second test prevents a division by zero when the sample time is set to 0.
  if (age >= sampleTime && age > 0) {
    const double dx = double(APoint.X) - FMouseSample.Pos.X, dy = double(APoint.Y) - FMouseSample.Pos.Y;
    // Squared pixels per second, which saves the root. Moving 3 pixels in 100 ms gives 9 * 1000000
    // / 10000 = 900, above the limit 20 * 20 = 400, so too fast; 1 pixel gives 100 and is slow.
    const double speed2 = (dx * dx + dy * dy) * 1000000.0 / (double(age) * double(age));
    const double limit = TDropTargetScrollTuning::ScrollMaxSpeed;
    result = speed2 <= limit * limit;
  }
  // Time 0 marks the waiting sample as empty, as a reset leaves it.
  if (FMouseNextSample.Time == 0) {
    FMouseNextSample = TMouseSample{now, APoint};
  } else if (now - FMouseNextSample.Time >= sampleTime) {
    FMouseSample = FMouseNextSample;
    FMouseNextSample = TMouseSample{now, APoint};
  }
  return result;
}

bool TCustomDropTarget::ScrollTimerRunning() const { return FScrollTimer->Enabled(); }

void TCustomDropTarget::StopScrollTimer() { FScrollTimer->SetEnabled(false); }

void TCustomDropTarget::ScrollTimerTick() {
  // Works as a one-shot: the timer is enabled again only after a completed scroll step. If nothing
  // scrolled, a later DragOver in the zone starts it anew.
  FScrollTimer->SetEnabled(false);
  int32_t interval = int32_t(TDropTargetScrollTuning::ScrollInterval.load());
  TScrollDirections scroll;
  const HWND wnd = FTarget && FTarget->HandleAllocated() ? FTarget->Handle() : HWND::None;
  if (wnd == HWND::None) return;
  // The zone is tested with the point of the last DragOver, the speed with the cursor's present
  // position, because no DragOver need have arrived since.
  if (!PtInRect(FNoScrollZone, FLastPoint) && SampleMouse(PlatformUI::GetCursorPos(), false)) {
    PlatformUI::TScrollInfo si;
    si.Mask = PlatformUI::SIF_RANGE | PlatformUI::SIF_PAGE | PlatformUI::SIF_POS;
    if (FScrollBars.Contains(sbVertical) && PlatformUI::GetScrollInfo(wnd, PlatformUI::SB_VERT, si)) {
      // Scrolls only while there is room. The last position is Max - Page + 1: with Max 99 and
      // Page 10, position 89 still moves down (99 <= 99) and 90 does not. The sum is taken in 64
      // bits so it cannot overflow.
      if (FLastPoint.Y < FNoScrollZone.Top && si.Pos > si.Min)
        scroll.insert(sdUp);
      else if (FLastPoint.Y >= FNoScrollZone.Bottom && int64_t(si.Pos) + si.Page <= si.Max)
        scroll.insert(sdDown);
    }
    // Emptied so that no value of the vertical bar is taken for the horizontal one.
    si = PlatformUI::TScrollInfo{};
    si.Mask = PlatformUI::SIF_RANGE | PlatformUI::SIF_PAGE | PlatformUI::SIF_POS;
    if (FScrollBars.Contains(sbHorizontal) && PlatformUI::GetScrollInfo(wnd, PlatformUI::SB_HORZ, si)) {
      if (FLastPoint.X < FNoScrollZone.Left && si.Pos > si.Min)
        scroll.insert(sdLeft);
      else if (FLastPoint.X >= FNoScrollZone.Right && int64_t(si.Pos) + si.Page <= si.Max)
        scroll.insert(sdRight);
    }
  }
  if (!scroll.empty()) DoScroll(FLastPoint, scroll, interval);
  // Tested after DoScroll, since the handler can remove directions and so stop the scrolling.
  if (scroll.empty()) return;
  // The image is taken off the window while its content moves, and put back on both ways out,
  // including an exception.
  HideImageForScroll(false);
  try {
    // If a handler has set opposite directions, up wins over down and left over right.
    if (scroll.Contains(sdUp))
      PlatformUI::SendMessage(wnd, PlatformUI::WM_VSCROLL, SB_LINEUP);
    else if (scroll.Contains(sdDown))
      PlatformUI::SendMessage(wnd, PlatformUI::WM_VSCROLL, SB_LINEDOWN);
    if (scroll.Contains(sdLeft))
      PlatformUI::SendMessage(wnd, PlatformUI::WM_HSCROLL, SB_LINELEFT);
    else if (scroll.Contains(sdRight))
      PlatformUI::SendMessage(wnd, PlatformUI::WM_HSCROLL, SB_LINERIGHT);
  } catch (...) {
    HideImageForScroll(true);
    throw;
  }
  HideImageForScroll(true);
  // The interval may come from the handler; a negative one becomes 0 instead of a huge unsigned
  // value.
  FScrollTimer->SetInterval(uint32_t(std::max(interval, 0)));
  FScrollTimer->SetEnabled(true);
}

// --- drag images and drop descriptions ------------------------------------------------------

void TCustomDropTarget::ImageEnter(Ole::IDataObject* DataObj, Ole::TPoint Pt, int32_t Effect) {
  FDragImageHandle = 0;
  if (!EffectiveShowImage()) return;
  FDropTargetHelper = CreateDropTargetHelper();
  // A helper that refuses the drag is dropped, and the image list is tried as if there had been
  // none.
  if (FDropTargetHelper && Failed(FDropTargetHelper->DragEnter(TargetWindow(), DataObj, Pt, Effect)))
    FDropTargetHelper = nullptr;
  if (FDropTargetHelper) return;
  int32_t hx = 0, hy = 0;
  if (!ImageListDragImage(hx, hy)) return;
  // Used as a flag: nonzero means that the image list's image is shown here and needs moves and a
  // leave.
  FDragImageHandle = 1;
  FImageHotSpot = TPoint{hx, hy};
  LogDragImage("ImageList_SetDragCursorImage 0 " + Num(hx) + " " + Num(hy));
  const TPoint w = WindowPointOf(FLastPoint);
  LogDragImage("ImageList_DragEnter " + Num(int64_t(TargetWindow())) + " " + Num(w.X) + " " + Num(w.Y));
}

void TCustomDropTarget::ImageOver(TPoint Point, Ole::TPoint Pt, int32_t Effect) {
  if (FDropTargetHelper) {
    const HRESULT hr = FDropTargetHelper->DragOver(Pt, Effect);
    // DragOver catches this and ends the drag for this target.
    if (Failed(hr)) throw EOleSysError("The drag image could not follow", hr);
  } else if (FDragImageHandle && !(Point == FLastPoint)) {
    const TPoint w = WindowPointOf(Point);
    LogDragImage("ImageList_DragMove " + Num(w.X) + " " + Num(w.Y));
  }
}

void TCustomDropTarget::ImageLeave(Ole::IDataObject* DataObj, Ole::TPoint Pt, int32_t Effect, bool Dropped) {
  if (FDropTargetHelper) {
    if (Dropped)
      FDropTargetHelper->Drop(DataObj, Pt, Effect);
    else
      FDropTargetHelper->DragLeave();
  } else if (FDragImageHandle) {
    LogDragImage("ImageList_DragLeave " + Num(int64_t(TargetWindow())));
  }
  // Stops further image-list moves. The helper is not released here; DragLeave and Drop do that
  // after this call.
  FDragImageHandle = 0;
}

// The image list has no show call in use here, so hiding is a leave, and showing is an enter at
// the last known point.
void TCustomDropTarget::HideImageForScroll(bool Show) {
  if (FDropTargetHelper) {
    FDropTargetHelper->Show(Show);
  } else if (FDragImageHandle) {
    if (Show) {
      const TPoint w = WindowPointOf(FLastPoint);
      LogDragImage("ImageList_DragEnter " + Num(int64_t(TargetWindow())) + " " + Num(w.X) + " " + Num(w.Y));
    } else {
      LogDragImage("ImageList_DragLeave " + Num(int64_t(TargetWindow())));
    }
  }
}

void TCustomDropTarget::SetShowImage(bool Value) {
  FShowImage = Value;
  if (FDropTargetHelper)
    FDropTargetHelper->Show(Value);
  else if (FDataObject)
    LogDragImage(std::string("ImageList_DragShowNolock ") + (Value ? "1" : "0"));
}

// Both values come from the data object: the source must be showing a layered image and must have
// allowed description text.
bool TCustomDropTarget::DropDescriptionAllowed() {
  return FDataObject && GetDataObjectDWORD(FDataObject.get(), "IsShowingLayered") != 0 &&
         (GetDataObjectDWORD(FDataObject.get(), "DragSourceHelperFlags") & DSH_ALLOWDROPDESCRIPTIONTEXT) != 0;
}

void TCustomDropTarget::UpdateDropDescription(int32_t Effect) {
  if (!OnDropDescription || !DropDescriptionAllowed()) return;
  int32_t image = DROPIMAGE_INVALID;
  std::string message, insert;
  GetDropDescription(FDataObject.get(), image, message, insert);
  TDropDescriptionStyle style = image == DROPIMAGE_INVALID ? ddsCursor : ddsText;
  const TDropDescriptionStyle oldStyle = style;
  int32_t newImage = image;
  std::string newMessage = message, newInsert = insert;
  OnDropDescription(Effect, style, newImage, newMessage, newInsert);
  // Nothing is written when the handler changed nothing, which spares the data object a write on
  // each mouse move.
  if (style == oldStyle && newImage == image && newMessage == message && newInsert == insert) return;
  // The cursor style means no description, so an image the handler may have set is overridden.
  if (style == ddsCursor) newImage = DROPIMAGE_INVALID;
  SetDropDescription(FDataObject.get(), newImage, newMessage, newInsert);
}

// --- reading the data, at once or on the transfer thread ------------------------------------

bool TCustomDropTarget::StartGetData(int32_t Effect) {
  ClearDropData();
  if (FAllowAsync && FDataObject) {
    IAsyncOperation* raw = nullptr;
    if (Succeeded(FDataObject->QueryInterface(IAsyncOperation::IID, reinterpret_cast<void**>(&raw))) && raw) {
      ComPtr<IAsyncOperation> async(raw);
      raw->Release();  // the query's own reference; the pointer keeps one
      int32_t mode = 0;
      if (Succeeded(async->GetAsyncMode(&mode)) && mode && Succeeded(async->StartOperation(nullptr))) {
        try {
          if (OnStartAsyncTransfer) OnStartAsyncTransfer(this);
          // The previous thread must be joined before the assignment below, because assigning to a
          // joinable std::thread terminates the program.
          if (FTransferThread.joinable()) FTransferThread.join();
          // Set before the thread starts, so that no call on this side touches the data object
          // while the thread is reading.
          FIsAsync = true;
          // The thread captures its own counted pointers, a copy of the effect, as the caller's
          // variable may be gone, and the shared alive flag, which outlives this object.
          ComPtr<Ole::IDataObject> data = FDataObject;
          const auto alive = FAlive;
          FTransferThread = std::thread([this, data, async, Effect, alive] {
            HRESULT hr = Ole::S_OK;
            int32_t effect = Effect;
            try {
              ReadDropData();
              DoDrop(TShiftState{}, TPoint{}, effect);
            } catch (const EOleSysError& e) {
              // Keeps the original error code, so the source learns why the transfer failed; other
              // exceptions become a general failure.
              hr = e.ErrorCode();
            } catch (...) {
              hr = Ole::E_UNEXPECTED;
            }
            // Called after success and failure alike, so the source is not left waiting for an
            // operation it agreed to start.
            async->EndOperation(hr, nullptr, uint32_t(effect));
            // The end notice runs where the drop target lives.
            TMainThread::Instance().Post([this, alive] {
              if (*alive) EndAsyncTransfer();
            });
          });
          return true;
        } catch (...) {
          // Reached when the start handler throws or no thread can be made. StartOperation has
          // already succeeded, so the source is told that the operation ended in failure.
          FIsAsync = false;
          async->EndOperation(Ole::E_UNEXPECTED, nullptr, 0);
          return false;
        }
      }
    }
  }
  return ReadDropData();
}

void TCustomDropTarget::EndAsyncTransfer() {
  // The notice is posted as the thread's last step, so this waits briefly at most.
  if (FTransferThread.joinable()) FTransferThread.join();
  FDataObject = nullptr;
  FTarget = nullptr;
  FIsAsync = false;
  // The formats are emptied before the event, so the data has to be taken in OnDrop. FIsAsync is
  // already false, and the handler may begin a new paste or assignment.
  ClearDropData();
  if (OnEndAsyncTransfer) OnEndAsyncTransfer(this);
}

// --- the multi-format target ----------------------------------------------------------------

bool TDropMultiTarget::ReadDropData() {
  // One format that found data is enough for success, yet all are read. The call stands to the
  // left of the or for that reason: the other way round, the formats after the first success would
  // be skipped.
  bool result = false;
  for (int32_t i = 0; i < DataFormats()->Count(); ++i)
    result = DataFormats()->GetFormat(i)->GetData(DataObject()) || result;
  return result;
}

void TDropMultiTarget::ClearDropData() {
  for (int32_t i = 0; i < DataFormats()->Count(); ++i) DataFormats()->GetFormat(i)->Clear();
}

// Asks without reading the data and stops at the first format that matches; a null object has
// none.
bool TDropMultiTarget::HasValidFormats(Ole::IDataObject* ADataObject) {
  if (!ADataObject) return false;
  for (int32_t i = 0; i < DataFormats()->Count(); ++i)
    if (DataFormats()->GetFormat(i)->HasValidFormats(ADataObject)) return true;
  return false;
}
