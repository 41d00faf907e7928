// The image view's wallpaper and shadow backgrounds, the background drawn on its own, and
// where the current image is stored (a platform bitmap or plain memory).
#include <algorithm>
#include <cstdint>

#include "imaging/core/util/IEViewUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"
#include "platform/PlatformBitmap.h"

namespace IEViews {

using namespace PlatformUI;

// ---- wallpaper -----------------------------------------------------------------------------

void TImagingView::SetWallPaper(TIEBitmap* Value) {
  auto pic = std::make_unique<TIEBitmap>();
  if (Value && Value != fWallPaper.get() && !Value->IsEmpty()) {
    pic->Assign(Value);
    // The painter works on 24-bit pixels; an alpha channel, when there is one, stays.
    if (pic->PixelFormat() != ie24RGB) pic->SetPixelFormat(ie24RGB);
    if (pic->PixelFormat() != ie24RGB) pic = std::make_unique<TIEBitmap>();
  } else if (Value == fWallPaper.get()) {
    return;
  }
  fWallPaper = std::move(pic);
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetWallPaperStyle(TIEWallPaperStyle Value) {
  if (Value == fWallPaperStyle) return;
  fWallPaperStyle = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::PaintWallPaper(TIEBitmap* B) {
  TIEBitmap* wp = fWallPaper.get();
  if (!wp || wp->IsEmpty() || wp->PixelFormat() != ie24RGB || !B || B->PixelFormat() != ie24RGB) return;
  const int64_t W = B->Width(), H = B->Height(), ww = wp->Width(), wh = wp->Height();
  TIEBitmap* a = wp->AlphaChannelOpt();
  const bool blend = a && !a->Full() && a->Width() == ww && a->Height() == wh;
  // The picture's pixel that lands on (x, y); false where it does not reach.
  auto source = [&](int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
    switch (fWallPaperStyle) {
      case iewoStretch: sx = x * ww / W; sy = y * wh / H; return true;
      case iewoTile: sx = x % ww; sy = y % wh; return true;
      default: sx = x; sy = y; return x < ww && y < wh;
    }
  };
  const int64_t x1 = fWallPaperStyle == iewoNormal ? std::min(W, ww) : W;
  const int64_t y1 = fWallPaperStyle == iewoNormal ? std::min(H, wh) : H;
  for (int64_t y = 0; y < y1; ++y) {
    TRGB* dst = reinterpret_cast<TRGB*>(B->ScanLine(int32_t(y)));
    for (int64_t x = 0; x < x1; ++x) {
      int64_t sx = 0, sy = 0;
      if (!source(x, y, sx, sy)) continue;
      const TRGB& p = reinterpret_cast<const TRGB*>(wp->ScanLine(int32_t(sy)))[sx];
      if (!blend) {
        dst[x] = p;
        continue;
      }
      const int32_t al = a->ScanLine(int32_t(sy))[sx];
      auto mix = [al](uint8_t s, uint8_t d) { return uint8_t((int32_t(s) * al + int32_t(d) * (255 - al)) / 255); };
      dst[x] = TRGB{mix(p.b, dst[x].b), mix(p.g, dst[x].g), mix(p.r, dst[x].r)};
    }
  }
}

void TImagingView::DrawBackgroundToCanvas(TIEBitmap* Dest, int32_t Width, int32_t Height) {
  if (!Dest) return;
  if (Width == -1 && Height == -1) {
    Width = this->Width();
    Height = this->Height();
  }
  if (Width <= 0 || Height <= 0 || !Dest->Allocate(Width, Height, ie24RGB)) return;
  PaintBackgroundTo(Dest, TRect{});
}

// ---- shadow backgrounds ------------------------------------------------------------------

void TImagingView::PaintShadowBackground(TIEBitmap* B, const TRect& Img) {
  // The routines reach at most 11 pixels beyond the image (the soft shadow's mask): only
  // that part of the buffer goes through a platform bitmap, shifted to its origin (both
  // routines depend on positions relative to the image alone).
  constexpr int64_t kReach = 12;
  const int64_t x0 = std::max<int64_t>(int64_t(Img.Left) - kReach, 0);
  const int64_t y0 = std::max<int64_t>(int64_t(Img.Top) - kReach, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(Img.Right) + kReach, B->Width());
  const int64_t y1 = std::min<int64_t>(int64_t(Img.Bottom) + kReach, B->Height());
  if (x1 <= x0 || y1 <= y0) return;
  Platform::TPlatformBitmap pb;
  if (!pb.SetBitCount(24) || !pb.SetSize(int32_t(x1 - x0), int32_t(y1 - y0))) return;
  for (int64_t y = y0; y < y1; ++y)
    std::copy_n(B->ScanLine(int32_t(y)) + x0 * 3, (x1 - x0) * 3, pb.ScanLine(int32_t(y - y0)));
  auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int64_t l = int64_t(Img.Left) - x0, t = int64_t(Img.Top) - y0;
  const int64_t r = int64_t(Img.Right) - x0, b = int64_t(Img.Bottom) - y0;
  if (fBackgroundStyle == iebsCropShadow) {
    // Blended strips: right of the image from its top to 3 pixels below its bottom, and
    // below it from its left to 4 pixels right of its right edge.
    DrawVerticalShadow(nullptr, &pb, c(r), c(t), c(r + 5), c(b + 3), 2);
    DrawHorizontalShadow(nullptr, &pb, c(l), c(b), c(r + 4), c(b + 5), 2);
  } else {
    DrawSoftShadow(&pb, c(l), c(t), c(r - 1), c(b - 1));
  }
  for (int64_t y = y0; y < y1; ++y)
    std::copy_n(pb.ScanLine(int32_t(y - y0)), (x1 - x0) * 3, B->ScanLine(int32_t(y)) + x0 * 3);
}

// ---- storage of the current image ---------------------------------------------------------

TBitmap* TImagingView::PlatformBitmap() {
  return fIEBitmap && fIEBitmap->Location() == ieTBitmap && !fIEBitmap->IsEmpty() ? fIEBitmap->VclBitmap() : nullptr;
}

void TImagingView::SetLegacyBitmap(bool Value) {
  if (fLegacyBitmap == Value) return;
  if (Value) {
    // Into a platform bitmap. A format such a bitmap cannot hold (floating point, 48-bit,
    // CMYK, Lab) stays where it is, and so does the flag: the pixels are never dropped.
    fIEBitmap->SetLocation(ieTBitmap);
    if (fIEBitmap->Location() != ieTBitmap) return;
  } else {
    fIEBitmap->SetLocation(ieFile);
  }
  fLegacyBitmap = Value;
  CallBitmapChangeEvents();
  Update();
}

// ---- small settings ------------------------------------------------------------------------

bool TImagingView::PaletteChanged(bool) {
  // A true-colour surface realises no palette: repaint so that nothing stale stays.
  if (HandleAllocated()) Invalidate();
  return true;
}

void TImagingView::SetOnAcquireBitmap(TIEAcquireBitmapEvent Value) {
  fOnAcquireBitmap = std::move(Value);
  if (fImagingIO) fImagingIO->OnAcquireBitmap = fOnAcquireBitmap;
}

void TImagingView::SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color) {
  MarkOuterAlpha = Alpha;
  MarkOuterColor = Color;
}

void TImagingView::SetSelectionAspectRatio(double Value) {
  if (Value == SelectionAspectRatio) return;
  SelectionAspectRatio = Value;
  SetSelectionOptions(Value > 0 ? TIESelectionOptions(fSelectionOptions | iesoSizeable)
                                : TIESelectionOptions(fSelectionOptions & ~iesoSizeable));
}

void TImagingView::SetGradientEndColor(TColor Value) {
  GradientEndColor = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetSoftCrop(TIESoftCropMode Value) {
  SoftCrop = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetSoftCropValue(int32_t Value) {
  SoftCropValue = Value;
  fUpdateReason = ieurComponentStuffChanged;
  Update();
}

void TImagingView::SetDrawVersion(bool Value) {
  DrawVersion = Value;
  Paint();
}

}  // namespace IEViews
