// The control toolkit over the headless windows of Windows.h: components with owners and
// free notifications, controls with parents and bounds, windowed controls with handles
// (made when first needed under a parent that has one, recreated on demand and counted),
// focus and capture, painting through a canvas over the paint context, graphic controls
// painted by their parent (TImage), forms, and the TTimer component.
//
// Every control lives on the main thread. A control may be freed from inside one of its
// own events: the message handling notices and touches nothing of it afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/ColorValue.h"
#include "platform/PlatformBitmap.h"
#include "platform/ShiftState.h"
#include "platform/Windows.h"

namespace PlatformUI {

class TComponent;
class TControl;
class TWinControl;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(TComponent* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TComponent* Sender, TShiftState Shift, int32_t X, int32_t Y)>;
using TMouseWheelEvent =
    std::function<void(TComponent* Sender, TShiftState Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TComponent* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TComponent* Sender, char32_t& Key)>;

enum TOperation : uint8_t { opInsert, opRemove };
enum TBorderStyle : uint8_t { bsNone, bsSingle };

// System colours as colour values (high byte 0xFF), resolved through SystemColors.h.
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clWindow = TColor(0xFF000005);
constexpr TColor clWindowText = TColor(0xFF000008);
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF;

// Cursor numbers of the component library.
enum : int32_t {
  crDefault = 0,
  crNone = -1,
  crArrow = -2,
  crCross = -3,
  crIBeam = -4,
  crSizeNWSE = -8,
  crSizeNS = -7,
  crSizeWE = -9,
  crHourGlass = -11,
  crDrag = -12,
  crHandPoint = -21,
};

// Control styles.
enum : uint32_t {
  csAcceptsControls = 0x1,
  csCaptureMouse = 0x2,
  csDesignInteractive = 0x4,
  csClickEvents = 0x8,
  csFramed = 0x10,
  csSetCaption = 0x20,
  csOpaque = 0x40,
  csDoubleClicks = 0x80,
  csFixedWidth = 0x100,
  csFixedHeight = 0x200,
  csNoDesignVisible = 0x400,
  csReplicatable = 0x800,
  csNoStdEvents = 0x1000,
  csDisplayDragImage = 0x2000,
  csReflector = 0x4000,
  csActionClient = 0x8000,
  csMenuEvents = 0x10000,
  csNeedsBorderPaint = 0x20000,
  csParentBackground = 0x40000,
};

// A message as the controls' handlers see it.
struct TMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// Owner, owned components (freed with the owner) and free notifications.
class TComponent {
 public:
  explicit TComponent(TComponent* Owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::vector<TComponent*>& Components() const { return FComponents; }
  std::string Name;
  // Asks to be told (Notification with opRemove) when Component is freed; both ways.
  void FreeNotification(TComponent* Component);
  void RemoveFreeNotification(TComponent* Component);
  bool Destroying() const { return FDestroying; }

 protected:
  virtual void Notification(TComponent* Component, TOperation Operation);
  // Frees the owned components and sends the free notifications; a derived destructor
  // calls it first, while the derived object is still whole.
  void DestroyComponents();

 private:
  void InsertComponent(TComponent* C);
  void RemoveComponent(TComponent* C);
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* Owner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* Value);

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TRect BoundsRect() const;
  virtual void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
  // The client area (0, 0, width, height), less the frame and scroll bars for windows.
  virtual TRect ClientRect() const;
  int32_t ClientWidth() const { return ClientRect().Width(); }
  int32_t ClientHeight() const { return ClientRect().Height(); }
  // Client coordinates of this control to screen coordinates and back.
  virtual TPoint ClientToScreen(TPoint P) const;
  virtual TPoint ScreenToClient(TPoint P) const;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);
  int32_t Cursor() const { return FCursor; }
  void SetCursor(int32_t Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  uint32_t ControlStyle = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  bool MouseInControl() const { return FMouseInControl; }

  // Runs the message through the control's handling at once.
  LRESULT Perform(uint32_t Msg, WPARAM W = 0, LPARAM L = 0);
  virtual void WndProc(TMessage& Message);
  virtual void Invalidate();
  void Repaint();

  TNotifyEvent OnClick, OnDblClick, OnResize, OnMouseEnter, OnMouseLeave;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;

  // For the handlers: false once the control is being freed.
  std::shared_ptr<bool> AliveToken() const { return FAlive; }
  // Every control alive now (the input driver checks a tracked control against it).
  static bool IsLive(const TControl* Control);

 protected:
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
  virtual void Click();
  virtual void DblClick();
  virtual void Resize();
  virtual bool DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos);
  // Mouse messages in client coordinates (graphic controls get them from their parent).
  void HandleMouseMessage(TMessage& M);
  friend class TWinControl;

  TWinControl* FParent = nullptr;
  int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true, FEnabled = true;
  int32_t FCursor = crDefault;
  TColor FColor = clBtnFace;
  bool FMouseInControl = false;
  bool FClicked = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// A control without a window, painted on its parent's canvas (TImage).
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* Owner) : TControl(Owner) {}
  // Paints onto the parent's paint context, its origin at the control's corner.
  virtual void PaintOn(PlatformCanvas::TCanvas& Canvas, int32_t OriginX, int32_t OriginY) = 0;
  void Invalidate() override;
};

// Shows a platform bitmap: its pixels (24 or 32 bits) at the top-left corner, or
// stretched over the control.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* Owner);
  // The picture's bitmap (the control's own).
  Platform::TPlatformBitmap& Bitmap() { return FBitmap; }
  bool Stretch = false;
  void PaintOn(PlatformCanvas::TCanvas& Canvas, int32_t OriginX, int32_t OriginY) override;

 private:
  Platform::TPlatformBitmap FBitmap;
};

struct TCreateParams {
  std::string Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = HWND::None;
  uint32_t WindowClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* Owner);
  ~TWinControl() override;

  // The window, made first when needed (its parent's first); HWND::None while the control
  // has no parent window and is no form.
  HWND Handle();
  bool HandleAllocated() const { return FHandle != HWND::None; }
  void HandleNeeded() { Handle(); }
  // Destroys the window (and those of the children) and makes it again at once when it
  // existed; counted.
  void RecreateWnd();
  int32_t RecreateCount() const { return FRecreateCount; }
  int32_t CreateCount() const { return FCreateCount; }

  // The children in z-order (the first is the bottom one); TControl::SetParent keeps it.
  const std::vector<TControl*>& Controls() const { return FControls; }
  // The child holding the client point (the top one), or null.
  TControl* ControlAtPos(TPoint P, bool AllowDisabled = false) const;
  // The control of a window, or null.
  static TWinControl* FindControl(HWND Wnd);

  void SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) override;
  TRect ClientRect() const override;
  TPoint ClientToScreen(TPoint P) const override;
  TPoint ScreenToClient(TPoint P) const override;
  void SetVisible(bool Value) override;
  void SetEnabled(bool Value) override;
  void Invalidate() override;

  bool Focused() const;
  virtual bool CanFocus() const;
  void SetFocus();
  bool Ctl3D() const { return FCtl3D; }
  virtual void SetCtl3D(bool Value);
  bool ParentCtl3D = true;
  bool TabStop = false;

  TNotifyEvent OnEnter, OnExit;
  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;

  void WndProc(TMessage& Message) override;

 protected:
  friend class TControl;
  virtual void CreateParams(TCreateParams& Params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void PaintWindow(HDC DC);
  // Erases with the control's colour.
  virtual void EraseBackground(HDC DC);
  virtual void DoEnter();
  virtual void DoExit();
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char32_t& Key);
  void PaintControls(HDC DC);
  void InsertControl(TControl* C);
  void RemoveControl(TControl* C);
  // Whether the control is a top-level window (forms).
  virtual bool IsTopLevel() const { return false; }

  HWND FHandle = HWND::None;
  std::vector<TControl*> FControls;
  TControl* FMouseControl = nullptr;  // the graphic child a press went to
  int32_t FRecreateCount = 0;
  int32_t FCreateCount = 0;
  bool FCtl3D = true;
};

// A windowed control that paints itself through Canvas in Paint.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* Owner);
  // The canvas of the paint in progress (its handle is None outside a paint).
  PlatformCanvas::TCanvas& Canvas() { return FCanvas; }
  std::function<void(TCustomControl* Sender)> OnPaint;

 protected:
  virtual void Paint();
  void PaintWindow(HDC DC) override;
  PlatformCanvas::TCanvas FCanvas;
};

// A top-level window at screen position (Left, Top).
class TForm : public TCustomControl {
 public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;
  std::string Caption;
  // The focused child (or the form).
  TWinControl* ActiveControl() const;

 protected:
  bool IsTopLevel() const override { return true; }
  void Paint() override;
};

// A component that fires OnTimer every Interval ms while Enabled (on dispatcher turns).
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* Owner);
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  // 0 stops the timer.
  void SetInterval(uint32_t Value);
  void SetOnTimer(TNotifyEvent Value);

 private:
  void Update();
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Packs and unpacks the mouse position of a message (signed 16-bit halves).
inline LPARAM MakePointParam(int32_t X, int32_t Y) {
  return LPARAM(uint32_t(uint16_t(int16_t(X))) | (uint32_t(uint16_t(int16_t(Y))) << 16));
}
inline TPoint PointFromParam(LPARAM L) { return TPoint{int16_t(uint16_t(L & 0xFFFF)), int16_t(uint16_t((L >> 16) & 0xFFFF))}; }
// The modifier and button state of a mouse message's WPARAM, and of the keyboard now.
enum : uint32_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10 };
TShiftState ShiftFromKeys(WPARAM Keys);
TShiftState KeyboardShift();

}  // namespace PlatformUI
