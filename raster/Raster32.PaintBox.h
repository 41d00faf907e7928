// The paint box: a windowed control of the platform toolkit (Controls.h) that shows a
// TBitmap32 buffer. The buffer follows the control size with an oversize margin; the
// repaint modes are full, direct (a list of changed areas) and through the micro-tiles
// optimiser. WM_PAINT runs Paint, which copies the buffer (or its invalid rectangles)
// into the window's paint context; erasing is swallowed, since the buffer covers the
// client area. A box without a window (no parent window yet) flushes onto an off-screen
// surface of the control size that stands for it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Controls.h"
#include "raster/Raster32.RepaintOpt.h"

enum TRepaintMode : uint8_t { rmFull, rmDirect, rmOptimizer };
enum : uint32_t { pboWantArrowKeys = 1, pboAutoFocus = 2 };

class TCustomPaintBox32 : public TObject, public PlatformUI::TCustomControl {
 public:
  explicit TCustomPaintBox32(PlatformUI::TComponent* Owner = nullptr);
  ~TCustomPaintBox32() override;
  void AfterConstruction() override;

  // The control's size (SetBounds keeping the position); the buffer follows.
  void SetSize(int32_t Width, int32_t Height);

  TBitmap32* Buffer() const { return FBuffer; }
  // The stand-in for the window while the box has none.
  TBitmap32* Surface() const { return FSurface; }
  int32_t BufferOversize() const { return FBufferOversize; }
  void SetBufferOversize(int32_t Value);
  bool BufferValid() const { return FBufferValid; }
  TRepaintMode RepaintMode() const { return FRepaintMode; }
  virtual void SetRepaintMode(TRepaintMode Value);
  TRectList& InvalidRects() { return FInvalidRects; }
  bool ForceFullRepaint() const { return FForceFullRepaint; }
  void ForceFull() { FForceFullRepaint = true; }
  TMicroTilesRepaintOptimizer* RepaintOptimizer() const { return FRepaintOptimizer.get(); }
  // pboAutoFocus: a press of any button focuses the box. (The toolkit has no dialog
  // navigation, so the arrow keys reach OnKeyDown whatever pboWantArrowKeys says.)
  uint32_t Options = 0;

  // The buffer must be rebuilt; the window (when there is one) is invalidated, so the
  // next paint cycle repaints.
  void Invalidate() override;
  // The repaint: rebuild an invalid buffer (then optimise unless a full repaint is forced),
  // copy the buffer (or its invalid rectangles) into the window, the overlay event, then
  // the invalid list and the force flag are cleared. Inside WM_PAINT it draws through the
  // paint context; outside, through a window context.
  void Paint() override;
  // Plain block copies of the buffer (or one rectangle of it, client coordinates) into the
  // window, or onto the stand-in surface while there is no window.
  void Flush();
  void Flush(const TRect& SrcRect);

  TNotifyEvent OnPaintBuffer;  // rebuilds the buffer's content
  TNotifyEvent OnGDIOverlay;

  void WndProc(PlatformUI::TMessage& Message) override;

 protected:
  virtual TBitmap32* CreateBuffer() { return New<TBitmap32>(); }
  virtual void DoPaintBuffer();
  void Resize() override;
  void MouseDown(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void ResizeBuffer();
  void BufferAreaChanged(const TRect& Area, uint32_t Info);
  // Copies the clipped rectangle of the buffer onto DC (a context over the client area).
  void FlushTo(PlatformCanvas::HDC DC, const TRect& R);

  TBitmap32* FBuffer = nullptr;
  TBitmap32* FSurface = nullptr;
  int32_t FBufferOversize = 40;
  bool FBufferValid = false;
  bool FRepaintPending = false;
  TRepaintMode FRepaintMode = rmFull;
  TRectList FInvalidRects;
  bool FForceFullRepaint = true;
  std::unique_ptr<TMicroTilesRepaintOptimizer> FRepaintOptimizer;
};

// The theme link. The platform has no visual-style library: no theme is ever found and no
// handle opened, so controls draw their plain forms.
class TThemeNexus : public TObject {
 public:
  bool ThemesAvailable() const { return false; }
  bool ThemesActive() const { return false; }
  uintptr_t WindowHandle() const { return FWindowHandle; }

 private:
  uintptr_t FWindowHandle = 0;
};
// The process-wide theme object, created at start-up.
TThemeNexus& ThemeNexus();
