// Device contexts and the canvas of bitmaps: the device-context, canvas and paint services
// of the section backend, and the operations of TBitmap32 that reach them. Every copy is a
// memory copy or stretch of the off-screen canvas (platform/Canvas.h).
#include <algorithm>
#include <memory>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Helpers.h"
#include "raster/Raster32.Resamplers.h"
#include "raster/Raster32.h"

namespace {

// An extent that fits 32 bits, else 0 (nothing is drawn); negative extents give 0 too.
int32_t Extent(int32_t A, int32_t B) {
  const int64_t e = int64_t(B) - A;
  return e > 0 && e <= INT32_MAX ? static_cast<int32_t>(e) : 0;
}

// The largest side of the tiles TileTo draws through.
constexpr int32_t TileSize = 1024;

}  // namespace

// ---------------------------------------------------------------------------------------
// TGDIBackend: device context, canvas, painting

void TGDIBackend::Changed() {
  if (FCanvas) FCanvas->SetHandle(FHDC);
  TCustomBackend::Changed();
}

void TGDIBackend::Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) {
  if (!FOwner || FOwner->Empty()) return;
  if (!FOwner->MeasuringMode())
    PlatformCanvas::StretchBlt(FHDC, DstRect.Left, DstRect.Top, Extent(DstRect.Left, DstRect.Right),
                               Extent(DstRect.Top, DstRect.Bottom), hSrc, SrcRect.Left, SrcRect.Top,
                               Extent(SrcRect.Left, SrcRect.Right), Extent(SrcRect.Top, SrcRect.Bottom));
  FOwner->Changed(DstRect, AreaInfoRect);
}

void TGDIBackend::DrawTo(HDC hDst, int32_t DstX, int32_t DstY) {
  if (!FOwner || !FBits) return;
  PlatformCanvas::SetDIBitsToDevice(hDst, DstX, DstY, {FBits, FOwner->Width(), FOwner->Height()});
}

void TGDIBackend::DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) {
  PlatformCanvas::StretchBlt(hDst, DstRect.Left, DstRect.Top, Extent(DstRect.Left, DstRect.Right),
                             Extent(DstRect.Top, DstRect.Bottom), FHDC, SrcRect.Left, SrcRect.Top,
                             Extent(SrcRect.Left, SrcRect.Right), Extent(SrcRect.Top, SrcRect.Bottom));
}

TCanvas* TGDIBackend::GetCanvas() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TCanvas>(FHDC);
    FCanvas->OnChange = [this](TCanvas*) {
      if (FOnCanvasChange) FOnCanvasChange(this);
    };
  }
  return FCanvas.get();
}

void TGDIBackend::DeleteCanvas() {
  if (!FCanvas) return;
  FCanvas->SetHandle(HDC::None);
  FCanvas.reset();
}

void TGDIBackend::DoPaint(TBitmap32* ABuffer, TRectList* AInvalidRects, TCanvas* ACanvas, const TRect& AViewportRect) {
  if (!ABuffer || !ACanvas) return;
  const HDC src = ABuffer->Handle();
  auto copy = [&](const TRect& R) {
    PlatformCanvas::BitBlt(ACanvas->Handle(), R.Left, R.Top, Extent(R.Left, R.Right), Extent(R.Top, R.Bottom), src,
                           R.Left, R.Top);
  };
  if (!AInvalidRects || AInvalidRects->Count() == 0) {
    copy(AViewportRect);
    return;
  }
  for (int32_t i = 0; i < AInvalidRects->Count(); ++i) copy(AInvalidRects->Items(i));
}

// ---------------------------------------------------------------------------------------
// TBitmap32: device contexts and the canvas

HDC TBitmap32::Handle() { return Require<IDeviceContextSupport>(this)->GetHandle(); }

void TBitmap32::Draw(const TRect& DstRect, const TRect& SrcRect, HDC hSrc) {
  Require<IDeviceContextSupport>(this)->Draw(DstRect, SrcRect, hSrc);
}

void TBitmap32::DrawTo(HDC hDst, int32_t DstX, int32_t DstY) {
  IPtr<IDeviceContextSupport> dc = Require<IDeviceContextSupport>(this);
  if (Empty()) return;
  dc->DrawTo(hDst, DstX, DstY);
}

void TBitmap32::DrawTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) {
  IPtr<IDeviceContextSupport> dc = Require<IDeviceContextSupport>(this);
  if (Empty()) return;
  dc->DrawTo(hDst, DstRect, SrcRect);
}

void TBitmap32::TileTo(HDC hDst, const TRect& DstRect, const TRect& SrcRect) {
  const int64_t width = int64_t(DstRect.Right) - DstRect.Left, height = int64_t(DstRect.Bottom) - DstRect.Top;
  if (width <= 0 || height <= 0) return;
  // Tiles that fall outside the destination's pixels would change nothing: only the ones
  // over its surface are drawn, so a huge rectangle costs no more than the surface.
  PlatformCanvas::TSurface target;
  if (!PlatformCanvas::GetSurface(hDst, target) || !target.Bits) return;
  const int64_t firstCol = std::max<int64_t>(0, (0 - int64_t(DstRect.Left)) / TileSize);
  const int64_t firstRow = std::max<int64_t>(0, (0 - int64_t(DstRect.Top)) / TileSize);
  const int64_t cols = (width + TileSize - 1) / TileSize, rows = (height + TileSize - 1) / TileSize;
  std::unique_ptr<TBitmap32> tile;
  for (int64_t row = firstRow; row < rows; ++row) {
    const int64_t top = int64_t(DstRect.Top) + row * TileSize;
    if (top >= target.Height) break;
    const int64_t th = std::min<int64_t>(TileSize, int64_t(DstRect.Bottom) - top);
    for (int64_t col = firstCol; col < cols; ++col) {
      const int64_t left = int64_t(DstRect.Left) + col * TileSize;
      if (left >= target.Width) break;
      const int64_t tw = std::min<int64_t>(TileSize, int64_t(DstRect.Right) - left);
      // The whole destination rectangle seen from the tile's corner; a rectangle too far
      // from it for 32 bits is not drawn.
      const int64_t l = int64_t(DstRect.Left) - left, t = int64_t(DstRect.Top) - top;
      const int64_t r = int64_t(DstRect.Right) - left, b = int64_t(DstRect.Bottom) - top;
      if (l < INT32_MIN || t < INT32_MIN || r > INT32_MAX || b > INT32_MAX) continue;
      if (!tile) tile.reset(New<TBitmap32>());
      tile->SetSize(static_cast<int32_t>(tw), static_cast<int32_t>(th));
      tile->Clear(0);
      TransferStretched(tile.get(),
                        MakeRect(static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                                 static_cast<int32_t>(b)),
                        tile->BoundsRect(), this, SrcRect, Resampler(), DrawMode(), OnPixelCombine);
      tile->DrawTo(hDst, static_cast<int32_t>(left), static_cast<int32_t>(top));
    }
  }
}

TCanvas* TBitmap32::Canvas() { return Require<ICanvasSupport>(this)->GetCanvas(); }

bool TBitmap32::CanvasAllocated() { return Require<ICanvasSupport>(this)->CanvasAllocated(); }

void TBitmap32::DeleteCanvas() {
  if (IPtr<ICanvasSupport> c = Supports<ICanvasSupport>(static_cast<IInterface*>(this))) c->DeleteCanvas();
}
