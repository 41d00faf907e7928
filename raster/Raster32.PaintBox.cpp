#include "raster/Raster32.PaintBox.h"

#include <algorithm>

TCustomPaintBox32::TCustomPaintBox32() = default;

void TCustomPaintBox32::AfterConstruction() {
  TObject::AfterConstruction();
  FBuffer = CreateBuffer();
  FSurface = New<TBitmap32>();
  FRepaintOptimizer = std::make_unique<TMicroTilesRepaintOptimizer>(FBuffer, &FInvalidRects);
  SetSize(FWidth, FHeight);
}

TCustomPaintBox32::~TCustomPaintBox32() {
  FRepaintOptimizer.reset();
  if (FBuffer) FBuffer->OnAreaChanged = nullptr;
  delete FBuffer;
  delete FSurface;
}

void TCustomPaintBox32::SetSize(int32_t Width, int32_t Height) {
  FWidth = std::max(Width, 0);
  FHeight = std::max(Height, 0);
  FSurface->SetSize(FWidth, FHeight);
  ResizeBuffer();
}

void TCustomPaintBox32::SetBufferOversize(int32_t Value) {
  FBufferOversize = std::max(Value, 0);
  ResizeBuffer();
}

void TCustomPaintBox32::ResizeBuffer() {
  const int32_t w = std::max(FWidth, 1), h = std::max(FHeight, 1);
  const int32_t bw = FBuffer->Width(), bh = FBuffer->Height();
  // Within the margin the buffer stays; otherwise it takes the size plus the margin.
  if (bw >= w && bh >= h && bw <= w + FBufferOversize && bh <= h + FBufferOversize) return;
  FBuffer->SetSize(w + FBufferOversize, h + FBufferOversize);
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
  FRepaintPending = true;
}

void TCustomPaintBox32::DoPaintBuffer() {
  if (OnPaintBuffer) OnPaintBuffer(this);
}

void TCustomPaintBox32::Paint() {
  FRepaintOptimizer->BeginPaint();
  if (!FBufferValid) {
    FRepaintOptimizer->BeginPaintBuffer();
    DoPaintBuffer();
    FRepaintOptimizer->EndPaintBuffer();
    FBufferValid = true;
    if (!FForceFullRepaint && FRepaintMode == rmOptimizer) FRepaintOptimizer->PerformOptimization();
  }
  if (FForceFullRepaint || FRepaintMode == rmFull || FInvalidRects.Count() == 0) {
    Flush();
  } else {
    for (int32_t i = 0; i < FInvalidRects.Count(); ++i) Flush(FInvalidRects.Items(i));
  }
  if (OnGDIOverlay) OnGDIOverlay(this);
  FRepaintOptimizer->EndPaint();
  FInvalidRects.Clear();
  FForceFullRepaint = false;
  FRepaintPending = false;
}

void TCustomPaintBox32::Flush() { Flush({0, 0, FWidth, FHeight}); }

void TCustomPaintBox32::Flush(const TRect& SrcRect) {
  const TRect r{std::max(SrcRect.Left, 0), std::max(SrcRect.Top, 0),
                std::min({SrcRect.Right, FWidth, FBuffer->Width()}), std::min({SrcRect.Bottom, FHeight, FBuffer->Height()})};
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    std::copy(FBuffer->PixelPtr(r.Left, y), FBuffer->PixelPtr(r.Left, y) + std::max(r.Right - r.Left, 0),
              FSurface->PixelPtr(r.Left, y));
}

TThemeNexus& ThemeNexus() {
  static TThemeNexus nexus;
  return nexus;
}

namespace {
[[maybe_unused]] const bool gThemeNexusCreated = (ThemeNexus(), true);
}  // namespace
