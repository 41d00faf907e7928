// The paint box, built headless: a TBitmap32 buffer that follows the control size with an
// oversize margin, the repaint modes (full, direct with a list of changed areas, through
// the micro-tiles optimiser) and Paint and Flush onto an off-screen surface of the control
// size that stands for its window.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/Raster32.RepaintOpt.h"

enum TRepaintMode : uint8_t { rmFull, rmDirect, rmOptimizer };
enum : uint32_t { pboWantArrowKeys = 1, pboAutoFocus = 2 };

class TCustomPaintBox32 : public TObject {
 public:
  TCustomPaintBox32();
  ~TCustomPaintBox32() override;
  void AfterConstruction() override;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The control's size; the buffer follows (Resized).
  void SetSize(int32_t Width, int32_t Height);

  TBitmap32* Buffer() const { return FBuffer; }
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
  uint32_t Options = 0;

  // The buffer must be rebuilt; a repaint is pending.
  void Invalidate();
  // The repaint: rebuild an invalid buffer (then optimise unless a full repaint is forced),
  // copy the buffer (or its invalid rectangles) onto the surface, the overlay event, then
  // the invalid list and the force flag are cleared.
  virtual void Paint();
  // Plain block copies of the buffer (or one rectangle of it) onto the surface.
  void Flush();
  void Flush(const TRect& SrcRect);

  TNotifyEvent OnPaintBuffer;  // rebuilds the buffer's content
  TNotifyEvent OnGDIOverlay, OnMouseEnter, OnMouseLeave;

 protected:
  virtual TBitmap32* CreateBuffer() { return New<TBitmap32>(); }
  virtual void DoPaintBuffer();
  void ResizeBuffer();
  void BufferAreaChanged(const TRect& Area, uint32_t Info);

  TBitmap32* FBuffer = nullptr;
  TBitmap32* FSurface = nullptr;
  int32_t FWidth = 192, FHeight = 192;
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
