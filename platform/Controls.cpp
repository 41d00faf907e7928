/*
 * Turns window messages into control events, over two separate trees: owners decide which
 * component frees which, while parents decide position, painting and whose window a child sits in.
 * A message enters through the callback given to CreateWindow, passes to the virtual WndProc, may
 * be handed on to a graphic child, and ends in an overridable method that fires the event. State
 * such as bounds, visibility and enabling lives in the fields, so it outlasts a window that is
 * destroyed and made again. A handler may free its control, so code that continues after an event
 * first tests a copy of the FAlive token. Main-thread tables of live controls and of window
 * handles let stray pointers and handles be checked.
 */
#include "platform/Controls.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/Clock.h"
#include "platform/SystemColors.h"

namespace PlatformUI {
namespace {

// Allocated once and never freed, so a control destroyed during program exit can still take itself
// off the set.
std::set<const TControl*>& LiveControls() {
  static auto* s = new std::set<const TControl*>();
  return *s;
}

std::map<uint32_t, TWinControl*>& HandleMap() {
  static auto* m = new std::map<uint32_t, TWinControl*>();
  return *m;
}

// Calls a copy of the event: the control (and so the event) may be freed by the handler.
template <class E, class... A>
void Fire(const E& Event, A&&... Args) {
  if (!Event) return;
  E copy = Event;
  copy(std::forward<A>(Args)...);
}

// Relies on the move and button messages having contiguous numbers. The wheel is not meant to pass
// here: TWinControl::WndProc gives it a case of its own.
bool IsMouseMessage(uint32_t Msg) { return Msg >= WM_MOUSEMOVE && Msg <= WM_MBUTTONDBLCLK; }

// A system colour such as clBtnFace is resolved before the mask drops the top byte, since that
// byte is what marks it as a system colour.
uint32_t RGBOf(TColor C) { return uint32_t(Platform::ColorToRGB(C)) & 0xFFFFFF; }

}  // namespace

// Keys of 5 (MK_LBUTTON and MK_SHIFT) give ssLeft and ssShift. The MK_ bits have none for Alt, so
// that one is read from the keyboard; a negative GetKeyState means the key is down.
TShiftState ShiftFromKeys(WPARAM Keys) {
  TShiftState s = 0;
  if (Keys & MK_SHIFT) s |= ssShift;
  if (Keys & MK_CONTROL) s |= ssCtrl;
  if (Keys & MK_LBUTTON) s |= ssLeft;
  if (Keys & MK_RBUTTON) s |= ssRight;
  if (Keys & MK_MBUTTON) s |= ssMiddle;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

// For key messages, whose WPARAM holds the key and no modifiers. Mouse buttons are not reported
// here.
TShiftState KeyboardShift() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

// ---- TComponent ----------------------------------------------------------------------

TComponent::TComponent(TComponent* Owner) {
  if (Owner) Owner->InsertComponent(this);
}

// RemoveComponent takes this object off its owner's list, which is what lets the owner's delete
// loop in DestroyComponents come to an end.
TComponent::~TComponent() {
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* C) {
  FComponents.push_back(C);
  C->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* C) {
  std::erase(FComponents, C);
  C->FOwner = nullptr;
}

// The link is stored in both lists, so whichever of the two is freed first can remove itself from
// the other. Null, the component itself and repeated calls add nothing.
void TComponent::FreeNotification(TComponent* Component) {
  if (!Component || Component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Component) == FFreeNotifies.end())
    FFreeNotifies.push_back(Component);
  if (std::find(Component->FFreeNotifies.begin(), Component->FFreeNotifies.end(), this) ==
      Component->FFreeNotifies.end())
    Component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* Component) {
  if (!Component) return;
  std::erase(FFreeNotifies, Component);
  std::erase(Component->FFreeNotifies, this);
}

// Runs for free notifications and also for owned components that go away. An override should still
// call this one, so that no pointer to the freed component stays in the list.
void TComponent::Notification(TComponent* Component, TOperation Operation) {
  if (Operation == opRemove) std::erase(FFreeNotifies, Component);
}

void TComponent::DestroyComponents() {
  // Several destructor levels of one object call this; the first call does the work and the flag
  // turns the later ones into no-ops.
  if (FDestroying) return;
  FDestroying = true;
  // Each one told once, taken off both lists first.
  while (!FFreeNotifies.empty()) {
    // The list is read afresh on each pass and the link is cut before the call, so a Notification
    // that changes the links does not upset the loop.
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    std::erase(c->FFreeNotifies, this);
    c->Notification(this, opRemove);
  }
  // The owner is told without having asked for it, and while this object is still in its
  // Components list.
  if (FOwner) FOwner->Notification(this, opRemove);
  while (!FComponents.empty()) delete FComponents.back();  // each removes itself
}

// ---- TControl ------------------------------------------------------------------------

TControl::TControl(TComponent* Owner) : TComponent(Owner) { LiveControls().insert(this); }

// By now the object's dynamic type is plain TControl, so the dynamic_cast in RemoveControl yields
// null and no window is destroyed there. A windowed control must have dropped its window earlier,
// in ~TWinControl.
TControl::~TControl() {
  DestroyComponents();
  *FAlive = false;
  LiveControls().erase(this);
  if (FParent) FParent->RemoveControl(this);
}

// Only compares addresses and never reads through the pointer, so it can be asked about a control
// that may already be freed.
bool TControl::IsLive(const TControl* Control) { return Control && LiveControls().count(Control) > 0; }

// Leaving the old parent destroys a windowed control's window; the new parent makes another if it
// has one itself. Null just detaches the control.
void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent || Value == this) return;
  if (FParent) FParent->RemoveControl(this);
  if (Value) Value->InsertControl(this);
}

// The sums are made in 64 bits and clamped, so a far-off control cannot wrap: Left 2147483600 with
// Width 100 gives a right edge of 2147483647, not a negative one.
TRect TControl::BoundsRect() const {
  return TRect{FLeft, FTop, int32_t(std::clamp<int64_t>(int64_t(FLeft) + FWidth, INT32_MIN, INT32_MAX)),
               int32_t(std::clamp<int64_t>(int64_t(FTop) + FHeight, INT32_MIN, INT32_MAX))};
}

void TControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  Width = std::max(0, Width);
  Height = std::max(0, Height);
  if (Left == FLeft && Top == FTop && Width == FWidth && Height == FHeight) return;
  if (FParent) FParent->Invalidate();
  // Compared before the fields are overwritten; a pure move therefore does not fire OnResize.
  const bool sized = Width != FWidth || Height != FHeight;
  FLeft = Left;
  FTop = Top;
  FWidth = Width;
  FHeight = Height;
  if (FParent) FParent->Invalidate();
  if (sized) Resize();
}

TRect TControl::ClientRect() const { return TRect{0, 0, FWidth, FHeight}; }

// Adds this control's corner and lets the parent continue, up to the first ancestor with a window,
// which asks the window layer, or to the root of the tree.
TPoint TControl::ClientToScreen(TPoint P) const {
  const TPoint local{int32_t(std::clamp<int64_t>(int64_t(P.X) + FLeft, INT32_MIN, INT32_MAX)),
                     int32_t(std::clamp<int64_t>(int64_t(P.Y) + FTop, INT32_MIN, INT32_MAX))};
  return FParent ? FParent->ClientToScreen(local) : local;
}

TPoint TControl::ScreenToClient(TPoint P) const {
  const TPoint local = FParent ? FParent->ScreenToClient(P) : P;
  return TPoint{int32_t(std::clamp<int64_t>(int64_t(local.X) - FLeft, INT32_MIN, INT32_MAX)),
                int32_t(std::clamp<int64_t>(int64_t(local.Y) - FTop, INT32_MIN, INT32_MAX))};
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (FParent) FParent->Invalidate();
}

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Perform(CM_ENABLEDCHANGED);
}

void TControl::SetCursor(int32_t Value) {
  if (FCursor == Value) return;
  FCursor = Value;
  Perform(CM_CURSORCHANGED);
}

void TControl::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Perform(CM_COLORCHANGED);
}

// Calls WndProc directly, without the window, so it works for graphic controls and before a handle
// exists.
LRESULT TControl::Perform(uint32_t Msg, WPARAM W, LPARAM L) {
  TMessage m{Msg, W, L, 0};
  WndProc(m);
  return m.Result;
}

void TControl::Invalidate() {
  if (FParent) FParent->Invalidate();
}

// A graphic control has no window to update, so its parent's is updated instead. Without a handle
// nothing is painted now.
void TControl::Repaint() {
  Invalidate();
  TWinControl* p = dynamic_cast<TWinControl*>(this);
  if (!p) p = FParent;
  if (p && p->HandleAllocated()) UpdateWindow(p->Handle());
}

void TControl::WndProc(TMessage& M) {
  const auto alive = FAlive;
  switch (M.Msg) {
    case CM_MOUSEENTER:
      FMouseInControl = true;
      Fire(OnMouseEnter, this);
      return;
    case CM_MOUSELEAVE:
      FMouseInControl = false;
      Fire(OnMouseLeave, this);
      return;
    case CM_COLORCHANGED:
      Invalidate();
      return;
    default:
      break;
  }
  if (IsMouseMessage(M.Msg)) HandleMouseMessage(M);
  (void)alive;
}

void TControl::HandleMouseMessage(TMessage& M) {
  // The copied pointer keeps the flag itself in memory after the control is freed, so it can still
  // be read when a handler returns.
  const auto alive = FAlive;
  const TPoint p = PointFromParam(M.LParam);
  const TShiftState s = ShiftFromKeys(M.WParam);
  TMouseButton button = mbLeft;
  switch (M.Msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      button = mbRight;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      button = mbMiddle;
      break;
    default:
      break;
  }
  switch (M.Msg) {
    case WM_MOUSEMOVE:
      MouseMove(s, p.X, p.Y);
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (button == mbLeft) FClicked = true;
      MouseDown(button, s, p.X, p.Y);
      return;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (button == mbLeft) {
        FClicked = true;
        // FClicked is set before DblClick, so the release that follows also counts as a click. The
        // press is then reported as a MouseDown with ssDouble added.
        DblClick();
        if (!*alive) return;
      }
      MouseDown(button, s | ssDouble, p.X, p.Y);
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      // A click needs a left press on this control and a release inside its client area: with a
      // width of 50, X = 49 clicks and X = 50 does not. Click runs before MouseUp, and the flag is
      // cleared first so that one press gives one click.
      if (button == mbLeft && FClicked) {
        FClicked = false;
        const TRect c = ClientRect();
        if (p.X >= 0 && p.Y >= 0 && p.X < c.Right && p.Y < c.Bottom) {
          Click();
          if (!*alive) return;
        }
      }
      MouseUp(button, s, p.X, p.Y);
      return;
    }
    default:
      return;
  }
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  Fire(OnMouseDown, this, Button, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  Fire(OnMouseUp, this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) { Fire(OnMouseMove, this, Shift, X, Y); }
void TControl::Click() { Fire(OnClick, this); }
void TControl::DblClick() { Fire(OnDblClick, this); }
void TControl::Resize() { Fire(OnResize, this); }

bool TControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  bool handled = false;
  // Fire forwards handled as a reference, so the handler's answer lands in this local. Without a
  // handler it stays false and the wheel goes on to the parent.
  Fire(OnMouseWheel, this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

// Marks only the control's own rectangle, in the parent's client coordinates, and asks for an
// erase, because the parent's background has to be redrawn beneath it.
void TGraphicControl::Invalidate() {
  if (FParent && FParent->HandleAllocated()) {
    const TRect r = BoundsRect();
    InvalidateRect(FParent->Handle(), &r, true);
  }
}

// ---- TImage --------------------------------------------------------------------------

TImage::TImage(TComponent* Owner) : TGraphicControl(Owner) {
  ControlStyle |= csReplicatable;
  FWidth = FHeight = 105;
}

void TImage::PaintOn(PlatformCanvas::TCanvas& Canvas, int32_t OriginX, int32_t OriginY) {
  if (FBitmap.Width() <= 0 || FBitmap.Height() <= 0 || !FBitmap.Bits()) return;
  PlatformCanvas::TDIBSource src;
  src.Bits = FBitmap.Bits();
  src.BitsSize = size_t(FBitmap.RowLen()) * size_t(FBitmap.Height());
  src.Width = FBitmap.Width();
  src.Height = FBitmap.Height();  // bottom-up, as the bitmap stores its rows
  src.BitCount = FBitmap.BitCount() == 0 ? 24 : FBitmap.BitCount();
  if (!FBitmap.ColorTable().empty()) {
    src.Colors = FBitmap.ColorTable().data();
    src.ColorCount = int32_t(FBitmap.ColorTable().size());
  }
  // Without Stretch the smaller of control and bitmap is copied pixel for pixel: a 200 by 100
  // bitmap in a 105 by 105 control draws a 105 by 100 part. With Stretch the whole 200 by 100 is
  // scaled to 105 by 105.
  const int32_t w = Stretch ? FWidth : std::min(FWidth, FBitmap.Width());
  const int32_t h = Stretch ? FHeight : std::min(FHeight, FBitmap.Height());
  if (w <= 0 || h <= 0) return;
  const int32_t sw = Stretch ? FBitmap.Width() : w, sh = Stretch ? FBitmap.Height() : h;
  PlatformCanvas::StretchDIBits(Canvas.Handle(), OriginX, OriginY, w, h, 0, 0, sw, sh, src);
}

// ---- TWinControl ---------------------------------------------------------------------

TWinControl::TWinControl(TComponent* Owner) : TControl(Owner) {}

TWinControl::~TWinControl() {
  DestroyComponents();
  // The window's last messages (capture, focus, destroy) find the control gone.
  const auto alive = FAlive;
  // The children still parented here go with it.
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    // Removing the child first shortens the list, so the loop ends, and clears its parent, so its
    // destructor does not call back into this half-destroyed object.
    RemoveControl(c);
    delete c;
  }
  *alive = false;
  // The callback now answers 0 without reaching WndProc, so DestroyWnd itself clears the handle
  // map. Being called from a destructor, it is not an override in a derived class that runs.
  if (HandleAllocated()) DestroyWnd();
}

TWinControl* TWinControl::FindControl(HWND Wnd) {
  auto it = HandleMap().find(uint32_t(Wnd));
  return it == HandleMap().end() ? nullptr : it->second;
}

HWND TWinControl::Handle() {
  // A control that is being destroyed gets no new window, even if a notification or handler asks
  // for its handle.
  if (FHandle == HWND::None && !Destroying()) {
    if (IsTopLevel() || (FParent && FParent->Handle() != HWND::None)) CreateWnd();
  }
  return FHandle;
}

// Reads the current fields, so whatever was set while there was no window takes effect on
// creation. Derived classes override this to change the style before CreateWnd uses it.
void TWinControl::CreateParams(TCreateParams& P) {
  P.Caption = Name;
  P.Style = (IsTopLevel() ? 0u : uint32_t(WS_CHILD)) | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  if (FVisible) P.Style |= WS_VISIBLE;
  if (!FEnabled) P.Style |= WS_DISABLED;
  if (TabStop) P.Style |= WS_TABSTOP;
  P.X = FLeft;
  P.Y = FTop;
  P.Width = FWidth;
  P.Height = FHeight;
  P.WndParent = FParent ? FParent->FHandle : HWND::None;
  // Without CS_DBLCLKS a window gets the second press of a double click as an ordinary
  // button-down, so csDoubleClicks decides whether DblClick can run.
  P.WindowClassStyle = CS_VREDRAW | CS_HREDRAW | ((ControlStyle & csDoubleClicks) ? uint32_t(CS_DBLCLKS) : 0u);
}

void TWinControl::CreateWnd() {
  TCreateParams p;
  CreateParams(p);
  TWindowParams wp;
  wp.Style = p.Style;
  wp.ExStyle = p.ExStyle;
  wp.ClassStyle = p.WindowClassStyle;
  wp.X = p.X;
  wp.Y = p.Y;
  wp.Width = p.Width;
  wp.Height = p.Height;
  wp.Parent = p.WndParent;
  wp.Caption = p.Caption;
  const auto alive = FAlive;
  const HWND h = CreateWindow(wp, [this, alive](HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L) -> LRESULT {
    if (!*alive) return 0;
    // The handle is recorded during WM_CREATE, before CreateWindow returns, so handlers that run
    // while the window is being made already find it.
    if (FHandle == HWND::None && Msg == WM_CREATE) {
      FHandle = Wnd;
      HandleMap()[uint32_t(Wnd)] = this;
    }
    if (FHandle != Wnd) return 0;  // a window this control no longer owns
    TMessage m{Msg, W, L, 0};
    WndProc(m);
    return m.Result;
  });
  if (!*alive) return;
  if (h == HWND::None) {
    FHandle = HWND::None;
    return;
  }
  ++FCreateCount;
  // Gives windowed children that have no handle their windows, which restores the whole subtree
  // after a recreate. Graphic children need none and are skipped.
  for (TControl* c : std::vector<TControl*>(FControls))
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
  Invalidate();
}

void TWinControl::DestroyWnd() {
  // Kept in a local because handling WM_DESTROY resets FHandle while DestroyWindow runs, and the
  // map entry must be erased under the old value.
  const HWND h = FHandle;
  if (h == HWND::None) return;
  DestroyWindow(h);
  // WM_DESTROY has cleared it; a window already gone leaves the entry behind.
  HandleMap().erase(uint32_t(h));
  FHandle = HWND::None;
}

void TWinControl::RecreateWnd() {
  if (HandleAllocated()) Perform(CM_RECREATEWND);
}

// Appending puts the new child on top of the z-order.
void TWinControl::InsertControl(TControl* C) {
  FControls.push_back(C);
  C->FParent = this;
  if (auto* w = dynamic_cast<TWinControl*>(C)) {
    if (HandleAllocated()) w->HandleNeeded();
  } else {
    C->Invalidate();
  }
}

void TWinControl::RemoveControl(TControl* C) {
  if (FMouseControl == C) FMouseControl = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(C))
    if (w->HandleAllocated()) w->DestroyWnd();
  // Must come before FParent is cleared: a graphic control reaches the window to repaint through
  // its parent.
  if (!dynamic_cast<TWinControl*>(C)) C->Invalidate();
  std::erase(FControls, C);
  C->FParent = nullptr;
}

// Searches from the end, so the topmost child wins. Right and bottom edges are outside: a child at
// Left 10 with Width 20 holds X from 10 to 29.
TControl* TWinControl::ControlAtPos(TPoint P, bool AllowDisabled) const {
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    if (!c->Visible() || (!AllowDisabled && !c->Enabled())) continue;
    const TRect r = c->BoundsRect();
    if (P.X >= r.Left && P.X < r.Right && P.Y >= r.Top && P.Y < r.Bottom) return c;
  }
  return nullptr;
}

void TWinControl::SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  Width = std::max(0, Width);
  Height = std::max(0, Height);
  if (Left == FLeft && Top == FTop && Width == FWidth && Height == FHeight) return;
  const bool sized = Width != FWidth || Height != FHeight;
  // The fields are written before the window is moved, so a Resize triggered by WM_SIZE already
  // sees the new bounds.
  FLeft = Left;
  FTop = Top;
  FWidth = Width;
  FHeight = Height;
  if (HandleAllocated())
    SetWindowPos(FHandle, Left, Top, Width, Height);  // WM_SIZE runs Resize
  else if (sized)
    Resize();
}

TRect TWinControl::ClientRect() const {
  TRect r;
  if (FHandle != HWND::None && GetClientRect(FHandle, r)) return r;
  return TRect{0, 0, FWidth, FHeight};
}

TPoint TWinControl::ClientToScreen(TPoint P) const {
  // The namespace is spelled out because the member function hides the free function of the same
  // name. With no window, or if the call fails, the position is summed along the parents.
  if (FHandle != HWND::None && PlatformUI::ClientToScreen(FHandle, P)) return P;
  return TControl::ClientToScreen(P);
}

TPoint TWinControl::ScreenToClient(TPoint P) const {
  if (FHandle != HWND::None && PlatformUI::ScreenToClient(FHandle, P)) return P;
  return TControl::ScreenToClient(P);
}

void TWinControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (HandleAllocated()) ShowWindow(FHandle, Value);
}

void TWinControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  if (HandleAllocated()) EnableWindow(FHandle, Value);
  Perform(CM_ENABLEDCHANGED);
}

void TWinControl::Invalidate() {
  // An opaque control covers its whole area itself, so its background is not erased first.
  if (HandleAllocated()) InvalidateRect(FHandle, nullptr, !(ControlStyle & csOpaque));
}

bool TWinControl::Focused() const { return FHandle != HWND::None && GetFocus() == FHandle; }

// One hidden or disabled ancestor is enough to refuse the focus, even when the control itself is
// visible and enabled.
bool TWinControl::CanFocus() const {
  for (const TWinControl* c = this; c; c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) return;
  const HWND h = Handle();
  if (h != HWND::None) PlatformUI::SetFocus(h);
}

void TWinControl::SetCtl3D(bool Value) {
  // Setting the value it already has leaves ParentCtl3D as it was; only a real change detaches the
  // control from its parent's setting.
  if (FCtl3D == Value) return;
  FCtl3D = Value;
  ParentCtl3D = false;
  Perform(CM_CTL3DCHANGED);
}

void TWinControl::EraseBackground(HDC DC) {
  const TRect c = ClientRect();
  PlatformCanvas::FillRect(DC, PlatformCanvas::TClip{c.Left, c.Top, c.Right, c.Bottom}, RGBOf(FColor));
}

void TWinControl::PaintWindow(HDC) {}

void TWinControl::PaintControls(HDC DC) {
  PlatformCanvas::TCanvas canvas(DC);
  // Drawn in list order, so later children cover earlier ones, matching the search in
  // ControlAtPos. Windowed children are left out, as they paint in their own WM_PAINT. The loop
  // uses a copy in case painting changes the list.
  for (TControl* c : std::vector<TControl*>(FControls)) {
    auto* g = dynamic_cast<TGraphicControl*>(c);
    if (g && g->Visible()) g->PaintOn(canvas, g->Left(), g->Top());
  }
}

void TWinControl::DoEnter() { Fire(OnEnter, this); }
void TWinControl::DoExit() { Fire(OnExit, this); }
void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) { Fire(OnKeyDown, this, Key, Shift); }
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) { Fire(OnKeyUp, this, Key, Shift); }
void TWinControl::KeyPress(char32_t& Key) { Fire(OnKeyPress, this, Key); }

// Handles what needs a window or children; other messages, such as CM_MOUSEENTER and
// CM_COLORCHANGED, fall through to TControl::WndProc. An override should pass on what it does not
// consume.
void TWinControl::WndProc(TMessage& M) {
  const auto alive = FAlive;
  switch (M.Msg) {
    case WM_PAINT: {
      // A paint handler may free the control, so the handle is held in a local and EndPaint still
      // closes the paint that BeginPaint opened.
      const HWND h = FHandle;
      TPaintStruct ps;
      BeginPaint(h, ps);
      PaintWindow(ps.DC);
      if (*alive) PaintControls(ps.DC);
      EndPaint(h, ps);
      return;
    }
    case WM_ERASEBKGND:
      EraseBackground(HDC(M.WParam));
      M.Result = 1;
      return;
    case WM_SIZE:
      Resize();
      return;
    case WM_SETFOCUS:
      // Goes through WndProc again as CM_ENTER, so a derived control can react to that message as
      // well as override DoEnter.
      Perform(CM_ENTER);
      return;
    case WM_KILLFOCUS:
      Perform(CM_EXIT);
      return;
    case CM_ENTER:
      DoEnter();
      return;
    case CM_EXIT:
      DoExit();
      return;
    case WM_DESTROY:
      HandleMap().erase(uint32_t(FHandle));
      // Clearing the handle lets Handle make a new window later, and keeps later calls from using
      // the dead one.
      FHandle = HWND::None;
      FMouseControl = nullptr;
      return;
    case CM_RECREATEWND:
      if (HandleAllocated()) {
        DestroyWnd();
        ++FRecreateCount;
        if (*alive) HandleNeeded();
      }
      return;
    case CM_CTL3DCHANGED:
      Invalidate();
      return;
    case WM_SETCURSOR: {
      TPoint p = ScreenToClient(GetCursorPos());
      TControl* under = ControlAtPos(p);
      // A graphic child under the pointer supplies the cursor. If its own is crDefault the result
      // is the arrow, not this control's cursor.
      int32_t cursor = under && !dynamic_cast<TWinControl*>(under) ? under->Cursor() : FCursor;
      PlatformUI::SetCursor(cursor == crDefault ? crArrow : cursor);
      M.Result = 1;
      return;
    }
    case WM_MOUSEWHEEL: {
      const TPoint screen = PointFromParam(M.LParam);
      // The high word is signed: 0xFF88 becomes -120, a turn towards the user.
      const int32_t delta = int16_t(uint16_t((M.WParam >> 16) & 0xFFFF));
      if (DoMouseWheel(ShiftFromKeys(M.WParam & 0xFFFF), delta, screen)) {
        M.Result = 1;
        return;
      }
      // Sent on unchanged, which works because the position is in screen coordinates. Each parent
      // repeats this until one handles it or no parent with a window is left.
      if (*alive && FParent && FParent->HandleAllocated()) M.Result = SendMessage(FParent->FHandle, M.Msg, M.WParam, M.LParam);
      return;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
      uint16_t key = uint16_t(M.WParam);
      if (M.Msg == WM_KEYDOWN)
        KeyDown(key, KeyboardShift());
      else
        KeyUp(key, KeyboardShift());
      return;
    }
    case WM_CHAR: {
      char32_t ch = char32_t(M.WParam);
      KeyPress(ch);
      return;
    }
    case WM_CAPTURECHANGED:
      FMouseControl = nullptr;
      return;
    default:
      break;
  }
  if (IsMouseMessage(M.Msg)) {
    const TPoint p = PointFromParam(M.LParam);
    const bool down = M.Msg == WM_LBUTTONDOWN || M.Msg == WM_RBUTTONDOWN || M.Msg == WM_MBUTTONDOWN ||
                      M.Msg == WM_LBUTTONDBLCLK || M.Msg == WM_RBUTTONDBLCLK || M.Msg == WM_MBUTTONDBLCLK;
    const bool up = M.Msg == WM_LBUTTONUP || M.Msg == WM_RBUTTONUP || M.Msg == WM_MBUTTONUP;
    TControl* target = nullptr;
    // After a press, the same graphic child gets the moves and the release even when the pointer
    // has left it. IsLive is tested before Parent, since the stored child may have been freed in
    // the meantime.
    if (FMouseControl && IsLive(FMouseControl) && FMouseControl->Parent() == this)
      target = FMouseControl;
    else if (TControl* c = ControlAtPos(p); c && !dynamic_cast<TWinControl*>(c))
      target = c;
    if (down && (ControlStyle & csCaptureMouse) && FHandle != HWND::None) PlatformUI::SetCapture(FHandle);
    if (target) {
      // Set after SetCapture, because a WM_CAPTURECHANGED arriving during that call would clear
      // it.
      if (down) FMouseControl = target;
      // Shifted to the child's own corner: a press at (130, 45) on a child at (100, 40) arrives as
      // (30, 5).
      TMessage sub{M.Msg, M.WParam, MakePointParam(p.X - target->Left(), p.Y - target->Top()), 0};
      target->WndProc(sub);
      if (!*alive) return;
      if (up) FMouseControl = nullptr;
    } else {
      HandleMouseMessage(M);
      if (!*alive) return;
    }
    // Capture is kept while another button is still down: releasing the left one with MK_RBUTTON
    // still set in WParam does not let go.
    if (up && FHandle != HWND::None && GetCapture() == FHandle && !(M.WParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
      ReleaseCapture();
    return;
  }
  TControl::WndProc(M);
}

// ---- TCustomControl, TForm -----------------------------------------------------------

TCustomControl::TCustomControl(TComponent* Owner) : TWinControl(Owner) {}

void TCustomControl::Paint() {
  if (OnPaint) {
    auto copy = OnPaint;
    copy(this);
  }
}

// The canvas is bound to the paint's DC only while Paint runs. The token is tested because a paint
// handler may free the control, and FCanvas with it.
void TCustomControl::PaintWindow(HDC DC) {
  const auto alive = FAlive;
  FCanvas.SetHandle(DC);
  Paint();
  if (*alive) FCanvas.SetHandle(HDC::None);
}

TForm::TForm(TComponent* Owner) : TCustomControl(Owner) {
  FWidth = 320;
  FHeight = 240;
}

// Frees the children and the window while the object is still a form. FAlive is still true here,
// so the closing window's messages reach WndProc, and ~TWinControl then finds nothing left to do.
TForm::~TForm() {
  DestroyComponents();
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    RemoveControl(c);
    delete c;
  }
  if (HandleAllocated()) DestroyWnd();
}

void TForm::Paint() { TCustomControl::Paint(); }

// Climbs from the focused control to its ancestors and returns it only if this form is among them;
// the result is null when the focus is elsewhere.
TWinControl* TForm::ActiveControl() const {
  TWinControl* c = FindControl(GetFocus());
  for (TWinControl* p = c; p; p = p->Parent())
    if (p == this) return c;
  return nullptr;
}

// ---- TTimer --------------------------------------------------------------------------

TTimer::TTimer(TComponent* Owner) : TComponent(Owner) {}

TTimer::~TTimer() {
  DestroyComponents();
  *FAlive = false;
  // The clock knows this timer by its address, so the entry must go before that address can belong
  // to another object.
  PlatformClock::KillTimers(uintptr_t(this));
}

void TTimer::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Update();
}

void TTimer::SetInterval(uint32_t Value) {
  if (FInterval == Value) return;
  FInterval = Value;
  Update();
}

// Restarts the interval on every call, even with the same handler; an empty one stops the timer.
void TTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  Update();
}

// Kills before setting, so any change starts a full new interval. The fixed id 1 is enough because
// each timer is its own owner key. An interval of 5 is kept as 5 here, but the clock runs it at
// its minimum of 10 ms.
void TTimer::Update() {
  PlatformClock::KillTimers(uintptr_t(this));
  if (!FEnabled || FInterval == 0 || !FOnTimer) return;
  const auto alive = FAlive;
  PlatformClock::SetTimer(uintptr_t(this), 1, FInterval, [this, alive](uintptr_t) {
    if (*alive) Fire(FOnTimer, this);
  });
}

}  // namespace PlatformUI
