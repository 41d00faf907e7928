/*
 * Shows an off-screen buffer in a window and, when the repaint mode allows it, copies only the
 * parts that changed. Changes to the buffer arrive through its OnAreaChanged handler and go either
 * straight into FInvalidRects or to the optimiser, which was given that list. Paint rebuilds an
 * invalid buffer, copies everything or just the listed rectangles, then resets the list and flags.
 * AfterConstruction has to run before Paint and the setters that use the buffer and optimiser it
 * creates.
 */
#include "raster/Raster32.PaintBox.h"

#include <algorithm>

TCustomPaintBox32::TCustomPaintBox32(PlatformUI::TComponent* Owner) : TCustomControl(Owner) {
  // Written straight into the fields, since there is no buffer to resize yet; AfterConstruction
  // sizes it by calling Resize.
  FWidth = 192;
  FHeight = 192;
  // The buffer covers the whole client area: erasing first would only flicker.
  ControlStyle |= PlatformUI::csOpaque;
  TabStop = true;
}

void TCustomPaintBox32::AfterConstruction() {
  TObject::AfterConstruction();
  // CreateBuffer is virtual, and a call from the constructor would not reach a descendant's
  // override.
  FBuffer = CreateBuffer();
  FSurface = New<TBitmap32>();
  FRepaintOptimizer = std::make_unique<TMicroTilesRepaintOptimizer>(FBuffer, &FInvalidRects);
  Resize();
}

TCustomPaintBox32::~TCustomPaintBox32() {
  // The window goes first: its last messages must still find the buffer.
  if (Parent()) SetParent(nullptr);
  if (HandleAllocated()) DestroyWnd();
  // The optimiser was given the buffer and the list, so it goes before either; the handler is cut
  // next because it captures this box and calls the optimiser.
  FRepaintOptimizer.reset();
  if (FBuffer) FBuffer->OnAreaChanged = nullptr;
  delete FBuffer;
  FBuffer = nullptr;
  delete FSurface;
  FSurface = nullptr;
}

void TCustomPaintBox32::SetSize(int32_t Width, int32_t Height) { SetBounds(Left(), Top(), Width, Height); }

void TCustomPaintBox32::Resize() {
  // Also reached from the window's WM_SIZE during construction and destruction.
  if (!FBuffer) return;
  const PlatformUI::TRect c = ClientRect();
  FSurface->SetSize(std::max(c.Width(), 0), std::max(c.Height(), 0));
  ResizeBuffer();
  TCustomControl::Resize();
}

void TCustomPaintBox32::SetBufferOversize(int32_t Value) {
  FBufferOversize = std::max(Value, 0);
  ResizeBuffer();
}

void TCustomPaintBox32::ResizeBuffer() {
  const PlatformUI::TRect c = ClientRect();
  const int32_t w = std::max(c.Width(), 1), h = std::max(c.Height(), 1);
  const int32_t bw = FBuffer->Width(), bh = FBuffer->Height();
  // Within the margin the buffer stays; otherwise it takes the size plus the margin.
  if (bw >= w && bh >= h && int64_t(bw) <= int64_t(w) + FBufferOversize && int64_t(bh) <= int64_t(h) + FBufferOversize)
    return;
  // With the default margin of 40 a client width of 192 gives a buffer 232 wide, which then serves
  // widths from 192 to 232. The sums are made in 64 bits, so a huge oversize stops at INT32_MAX
  // instead of wrapping.
  FBuffer->SetSize(int32_t(std::min<int64_t>(int64_t(w) + FBufferOversize, INT32_MAX)),
                   int32_t(std::min<int64_t>(int64_t(h) + FBufferOversize, INT32_MAX)));
  FRepaintOptimizer->BufferResizedHandler(FBuffer->Width(), FBuffer->Height());
  FBufferValid = false;
  FForceFullRepaint = true;
}

void TCustomPaintBox32::SetRepaintMode(TRepaintMode Value) {
  if (FRepaintMode == Value) return;
  FRepaintMode = Value;
  FBuffer->OnAreaChanged = nullptr;
  FRepaintOptimizer->SetEnabled(Value == rmOptimizer);
  if (Value != rmFull)
    FBuffer->OnAreaChanged = [this](TObject*, const TRect& Area, uint32_t Info) { BufferAreaChanged(Area, Info); };
  FForceFullRepaint = true;
  Invalidate();
}

void TCustomPaintBox32::BufferAreaChanged(const TRect& Area, uint32_t Info) {
  if (FRepaintMode == rmOptimizer) {
    FRepaintOptimizer->AreaUpdateHandler(FBuffer, Area, Info);
  } else if (FRepaintMode == rmDirect) {
    TRect r = Area;
    // For a line, Area holds the end points in any order and the low 24 bits of Info a width. From
    // (10, 5) to (2, 9) with width 1 the result is 1, 4, 12, 11: the extra 1 makes right and
    // bottom exclusive.
    if (Info & AreaInfoLine) {
      const int32_t w = static_cast<int32_t>(Info & 0x00FFFFFF);
      r = {std::min(Area.Left, Area.Right) - w, std::min(Area.Top, Area.Bottom) - w,
           std::max(Area.Left, Area.Right) + w + 1, std::max(Area.Top, Area.Bottom) + w + 1};
    }
    FInvalidRects.Add(r);
    // A pending repaint will take it; otherwise it is shown at once.
    if (!FRepaintPending) Paint();
  }
}

void TCustomPaintBox32::Invalidate() {
  FBufferValid = false;
  // Until Paint clears this flag, changes in direct mode are only collected, not painted one by
  // one.
  FRepaintPending = true;
  TCustomControl::Invalidate();
}

void TCustomPaintBox32::DoPaintBuffer() {
  if (OnPaintBuffer) OnPaintBuffer(this);
}

void TCustomPaintBox32::Paint() {
  // The event handlers below may destroy the box; the token outlives it and tells whether members
  // may still be touched.
  const auto alive = AliveToken();
  FRepaintOptimizer->BeginPaint();
  if (!FBufferValid) {
    FRepaintOptimizer->BeginPaintBuffer();
    DoPaintBuffer();
    if (!*alive) return;
    FRepaintOptimizer->EndPaintBuffer();
    FBufferValid = true;
    if (!FForceFullRepaint && FRepaintMode == rmOptimizer) FRepaintOptimizer->PerformOptimization();
  }
  // An empty list means everything is copied, so a paint with no recorded change still fills the
  // window.
  if (FForceFullRepaint || FRepaintMode == rmFull || FInvalidRects.Count() == 0) {
    Flush();
  } else {
    for (int32_t i = 0; i < FInvalidRects.Count(); ++i) Flush(FInvalidRects.Items(i));
  }
  // Comes after the copy, which would otherwise overwrite the overlay.
  if (OnGDIOverlay) OnGDIOverlay(this);
  if (!*alive) return;
  FRepaintOptimizer->EndPaint();
  FInvalidRects.Clear();
  FForceFullRepaint = false;
  FRepaintPending = false;
}

void TCustomPaintBox32::Flush() { Flush({0, 0, INT32_MAX, INT32_MAX}); }

void TCustomPaintBox32::FlushTo(PlatformCanvas::HDC DC, const TRect& R) {
  PlatformCanvas::TSurface s;
  if (!PlatformCanvas::GetSurface(DC, s) || !s.Bits) return;
  const int32_t l = std::max(R.Left, 0), t = std::max(R.Top, 0);
  const int32_t r = std::min({R.Right, s.Width, FBuffer->Width()}), b = std::min({R.Bottom, s.Height, FBuffer->Height()});
  // A window has no alpha: the buffer's fourth byte stays behind.
  for (int32_t y = t; y < b; ++y) {
    const TColor32* src = FBuffer->PixelPtr(l, y);
    uint32_t* dst = s.Bits + size_t(y) * size_t(s.Width) + size_t(l);
    for (int32_t x = 0; x < r - l; ++x) dst[x] = src[x] & 0x00FFFFFFu;
  }
}

void TCustomPaintBox32::Flush(const TRect& SrcRect) {
  if (HandleAllocated()) {
    // Inside WM_PAINT the canvas holds the paint context; otherwise a window context.
    if (FCanvas.Handle() != PlatformCanvas::HDC::None) {
      FlushTo(FCanvas.Handle(), SrcRect);
      return;
    }
    const PlatformUI::HWND h = Handle();
    const PlatformCanvas::HDC dc = PlatformUI::GetDC(h);
    if (dc == PlatformCanvas::HDC::None) return;
    FlushTo(dc, SrcRect);
    PlatformUI::ReleaseDC(h, dc);
    return;
  }
  const TRect r{std::max(SrcRect.Left, 0), std::max(SrcRect.Top, 0),
                std::min({SrcRect.Right, FSurface->Width(), FBuffer->Width()}),
                std::min({SrcRect.Bottom, FSurface->Height(), FBuffer->Height()})};
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    std::copy(FBuffer->PixelPtr(r.Left, y), FBuffer->PixelPtr(r.Left, y) + std::max(r.Right - r.Left, 0),
              FSurface->PixelPtr(r.Left, y));
}

void TCustomPaintBox32::MouseDown(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  const auto alive = AliveToken();
  // SetFocus can run code that destroys the box, so the token is checked before the inherited
  // handler.
  if ((Options & pboAutoFocus) && CanFocus()) SetFocus();
  if (*alive) TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomPaintBox32::WndProc(PlatformUI::TMessage& M) {
  if (M.Msg == PlatformUI::WM_ERASEBKGND) {
    M.Result = 1;  // the buffer covers the client area
    return;
  }
  TCustomControl::WndProc(M);
}

TThemeNexus& ThemeNexus() {
  static TThemeNexus nexus;
  return nexus;
}

namespace {
// Forces creation during static initialisation; an initialiser that calls ThemeNexus earlier still
// gets a finished object, as the local static is built on first use.
[[maybe_unused]] const bool gThemeNexusCreated = (ThemeNexus(), true);
}  // namespace
