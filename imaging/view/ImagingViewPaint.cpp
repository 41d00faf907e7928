// The image view's update and painting: Update recomputes the geometry and the scroll bars
// and asks for a repaint; Paint copies the back buffer (recomposed only when stale) to the
// window; the background painter fills a buffer by the background style.
#include <algorithm>
#include <cmath>

#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEViewUtils.h"
#include "imaging/view/imagingview.h"
#include "platform/Fonts.h"
#include "platform/SystemColors.h"

namespace IEViews {

using namespace PlatformUI;

// Carries a view from changed geometry to pixels on the window. Update marks the back buffer stale
// and invalidates the window; Paint then picks a rectangle, PaintRect recomposes fTBitmap if
// fDBToDraw is set, and CopyToWindow converts it to the 32-bit surface. fFullUpdateRequest widens
// the next paint to the whole client area, whereas UpdateRect leaves it alone so that a smaller
// area can do. The background painter works on any 24-bit bitmap and needs only the image's
// rectangle in it.
void TImagingView::Update() {
  if (fUpdateLocked != 0 || Destroying()) return;
  fInsideUpdate = true;
  try {
    // 1. Masked alphas are recomputed after every update.
    for (auto& l : fLayers) l->FreeCachedLayerMask();
    // 2.
    SyncLayers();
    // 3. Automatic zoom.
    if ((fAutoStretch || fAutoShrink || fAutoFit) && fMaxLayerWidth != 0 && fMaxLayerHeight != 0) {
      DoViewChanging(2, fZoomX);
      int32_t mx, my;
      // The margin is taken off on both sides, so that the fitted image leaves room for its edge
      // or shadow: with a soft shadow a client width of 400 leaves 400 - 18 = 382 for the image.
      switch (fBackgroundStyle) {
        case iebsCropped: mx = GetIEGlobalSettings().EdgeX; my = GetIEGlobalSettings().EdgeY; break;
        case iebsCropShadow: mx = my = 5; break;
        case iebsSoftShadow: mx = my = 9; break;
        default: mx = (Width() - GetClientWidth()) / 2; my = (Height() - GetClientHeight()) / 2; break;
      }
      // An image of at most one pixel each way stays at 100 instead of being blown up to fill the
      // window.
      double z = fMaxLayerWidth <= 1 && fMaxLayerHeight <= 1
                     ? 100
                     : AutomaticZoom(fMaxLayerWidth, fMaxLayerHeight, GetClientWidth() - 2 * mx, GetClientHeight() - 2 * my);
      // Written as a negated test so that a NaN also ends up at the minimum of 1.
      if (!(z >= 1)) z = 1;
      SetZoomNoUpdate(z);
      CalcPaintCoordinates();
      UpdateCoordinateTables();
      DoViewChange(2);
      fStable = fStable2 = 0;
    }
    // 4. The selection mask and the alpha channel follow the bitmap's size, whatever
    // changed it (a load, a layer sync, a merge or a layer made current while updates were
    // locked).
    FitSelectionMask();
    fBitmapWidth = fIEBitmap->Width();
    fBitmapHeight = fIEBitmap->Height();
    if (fIEBitmap->HasAlphaChannel()) {
      TIEBitmap* a = fIEBitmap->AlphaChannel();
      // An alpha channel of another size is not rescaled: its old values are dropped and the image
      // becomes fully opaque.
      if (a->Width() != fBitmapWidth || a->Height() != fBitmapHeight) {
        a->Allocate(fBitmapWidth, fBitmapHeight, ie8g);
        a->Fill(255);
        a->SetFull(true);
      }
    }
    // 5. Window side.
    if (HandleAllocated()) {
      if (HasParentWindow()) {
        const int32_t cw = GetClientWidth(), ch = GetClientHeight();
        int32_t mx = 0, my = 0;
        GetMaxViewXY(mx, my);
        bool changed = false;
        // A smaller image or lower zoom can leave the position past the new end: at 500 with a
        // maximum of 300 it moves back to 300. DoViewChanging gets the new value before the field
        // changes, and DoViewChange runs once after both axes.
        if (fViewX > mx) {
          DoViewChanging(0, mx);
          fViewX = mx;
          changed = true;
        }
        if (fViewY > my) {
          DoViewChanging(1, my);
          fViewY = my;
          changed = true;
        }
        if (changed) DoViewChange(0);
        // A failure in the scroll bars must not stop the extent and tables below from being
        // brought up to date.
        try {
          UpdateScrollBars(mx, my);
        } catch (...) {
        }
        // The flag allows one nested pass only; without it, bars that appear and vanish in turn
        // could recurse without end.
        if ((cw != GetClientWidth() || ch != GetClientHeight()) && !fUpdateInsideUpdate) {
          // A bar came or went: once more with the new client size.
          fUpdateInsideUpdate = true;
          try {
            Update();
          } catch (...) {
            fUpdateInsideUpdate = false;
            throw;
          }
          fUpdateInsideUpdate = false;
          // The nested call cleared this on its way out, but the outer update is still running.
          fInsideUpdate = true;
        }
      }
      CalcImageExtent();
      // The tables follow the extent at once, so that conversions before the next paint
      // stay inside the image.
      CalcPaintCoordinates();
      UpdateCoordinateTables();
      // Both flags are set even if the invalidation below is held back, so the next paint,
      // whatever triggers it, recomposes everything.
      fDBToDraw = true;
      fFullUpdateRequest = true;
      if (HasParentWindow() && !fBlockPaint && UpdateInvalidate) InvalidateRect(Handle(), nullptr, false);
    }
  } catch (...) {
    fUpdateReason = ieurDefault;
    fInsideUpdate = false;
    throw;
  }
  fUpdateReason = ieurDefault;
  fInsideUpdate = false;
}

void TImagingView::FitSelectionMask() {
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  if (fSelectionMask->Width() == w && fSelectionMask->Height() == h) return;
  // A selection keeps its pixels at their place; without one the mask is only made anew.
  if (fSel) {
    fSelectionMask->Resize(w, h);
  } else {
    // The mask keeps its bit depth; one that has no depth yet gets 1 bit.
    const int32_t depth = fSelectionMask->BitsPerPixel() > 0 ? fSelectionMask->BitsPerPixel() : 1;
    fSelectionMask->AllocateBits(w, h, depth);
  }
}

// Does the full update but holds back the invalidation through fBlockPaint; the flag is lowered on
// failure too, or later updates would never ask for a repaint.
void TImagingView::UpdateNoPaint() {
  fBlockPaint = true;
  try {
    Update();
  } catch (...) {
    fBlockPaint = false;
    throw;
  }
  fBlockPaint = false;
}

void TImagingView::UpdateRect(const TIERect& Rect) {
  // Without fFullUpdateRequest, Paint limits the recomposition to its clip rectangle.
  fDBToDraw = true;
  if (HandleAllocated()) {
    const TRect r{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom};
    InvalidateRect(Handle(), &r, false);
  }
}

void TImagingView::Paint() {
  if (!HandleAllocated()) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (!((HasParentWindow() && cw > 0 && ch > 0) || OffScreenPaint)) return;
  // An exception from composing or from a handler ends this block only; the version text, the hint
  // and the first cursor still follow.
  try {
    if (fLockPaint == 0) {
      TRect r{0, 0, cw, ch};
      if (!fFullUpdateRequest) {
        // A clip with a zero right or bottom edge counts as not set and means the whole client
        // area.
        r = fPaintClip;
        if (r.Right == 0 || r.Bottom == 0) r = TRect{0, 0, cw, ch};
      }
      PaintRect(r);
      if (OnDrawCanvas) OnDrawCanvas(Self(), Canvas(), TRect{0, 0, cw, ch});
    }
    // PaintRect reads this flag, so it can be lowered only after the call.
    fFullUpdateRequest = false;
    OutlinePass(iopPaint);
    if (OnPaint) OnPaint(Self());
  } catch (...) {
  }
  if (DrawVersion) PaintVersionText();
  if (!fInteractionHint.empty() && EnableInteractionHints && Canvas().HandleAllocated()) {
    int32_t x = fInteractionHintX, y = fInteractionHintY;
    DrawInteractionHintBox(&Canvas(), x, y, fInteractionHintMinText, fInteractionHint);
  }
  if (fFirstTimeSetCursor && fAutoCursors) {
    fFirstTimeSetCursor = false;
    SetViewCursor(fCursor);
  }
}

std::string TImagingView::VersionText() { return "Imaging Version 5.2.0 - 20/10/2014"; }

void TImagingView::PaintVersionText() {
  const HDC dc = Canvas().Handle();
  if (dc == HDC::None) return;
  PlatformFonts::TLogFont lf;
  lf.FaceName = "Arial";
  lf.Height = 13;
  const PlatformFonts::HFONT font = PlatformFonts::CreateFontIndirect(lf);
  const PlatformFonts::HFONT old = PlatformCanvas::SelectFont(dc, font);
  const std::u32string text = PlatformFonts::DecodeUtf8(VersionText());
  int32_t tw = 0, th = 0;
  // The font has to be selected before measuring, as the size decides the position: text 180 wide
  // in a 640 client area starts at x = 460.
  PlatformCanvas::GetTextExtent(dc, text, tw, th);
  // Black on white, touching the client area's right and bottom edges.
  PlatformCanvas::SetTextColor(dc, 0x000000);
  PlatformCanvas::SetBkColor(dc, 0xFFFFFF);
  PlatformCanvas::SetBkMode(dc, PlatformCanvas::OPAQUE);
  PlatformCanvas::ExtTextOut(dc, GetClientWidth() - tw, GetClientHeight() - th, nullptr, text);
  PlatformCanvas::SelectFont(dc, old);
}

void TImagingView::PaintRect(const TRect& Rc) {
  if (!HasParentWindow() && !OffScreenPaint) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  // A new allocation holds no composed image, so it has to be marked stale even if nothing else
  // changed.
  if (fTBitmap->Width() != cw || fTBitmap->Height() != ch || fTBitmap->PixelFormat() != ie24RGB) {
    fTBitmap->Allocate(cw, ch, ie24RGB);
    fDBToDraw = true;
  }
  if (fDBToDraw) {
    const TIEUpdRect upd{Rc.Left, Rc.Top, Rc.Right, Rc.Bottom};
    PaintToEx(fTBitmap.get(), fFullUpdateRequest ? nullptr : &upd, true, true);
    if (OnDrawBackBuffer) OnDrawBackBuffer(Self());
    // Lowered last, so that an exception while composing leaves the buffer stale for the next
    // paint.
    fDBToDraw = false;
  }
  if (!HandleAllocated()) return;
  CopyToWindow(Rc, cw, ch);
  fOldHandle = Handle();
}

void TImagingView::CopyToWindow(const TRect& Rc, int32_t cw, int32_t ch) {
  // During a paint the canvas already has a device context; otherwise one is borrowed here, and
  // only that one is released at the end.
  const bool inPaint = Canvas().HandleAllocated();
  const HDC dc = inPaint ? Canvas().Handle() : GetDC(Handle());
  PlatformCanvas::TSurface s;
  if (PlatformCanvas::GetSurface(dc, s) && s.Bits) {
    // Clipped to the rectangle, the client area and the surface at once, since the loops below
    // index the rows unchecked.
    const int32_t x0 = std::max(Rc.Left, 0), y0 = std::max(Rc.Top, 0);
    const int32_t x1 = std::min({Rc.Right, cw, s.Width}), y1 = std::min({Rc.Bottom, ch, s.Height});
    // Stride counts pixels, not bytes. Red 0x12, green 0x34 and blue 0x56 become 0x00123456.
    auto copyRows = [&](uint32_t* Dst, int32_t Stride) {
      for (int32_t y = y0; y < y1; ++y) {
        const TRGB* src = reinterpret_cast<const TRGB*>(fTBitmap->ScanLine(y));
        uint32_t* dst = Dst + int64_t(y) * Stride;
        for (int32_t x = x0; x < x1; ++x) dst[x] = (uint32_t(src[x].r) << 16) | (uint32_t(src[x].g) << 8) | src[x].b;
      }
    };
    if (fIsNavigator && (fNavigatorOptions & ienoMarkOuter) && x0 < x1 && y0 < y1) {
      // The navigator darkens what lies outside the main view's visible area: the
      // rectangle goes through a buffer of its own, so the back buffer stays as composed.
      if (fNavigatorBufferWidth != cw || fNavigatorBufferHeight != ch) {
        fNavigatorBuffer.assign(size_t(cw) * size_t(ch), 0xFFFFFFu);
        fNavigatorBufferWidth = cw;
        fNavigatorBufferHeight = ch;
      }
      copyRows(fNavigatorBuffer.data(), cw);
      const HDC mem = PlatformCanvas::CreateMemoryDC();
      // Without a memory context the image is still shown, just not darkened.
      if (mem != HDC::None) {
        PlatformCanvas::SelectSurface(mem, PlatformCanvas::TSurface{fNavigatorBuffer.data(), cw, ch});
        PlatformCanvas::TCanvas c(mem);
        // Only the pixels of this copy are darkened, each once.
        const TIEDrawingInfo& di = CurrentLayer()->DrawingInfo;
        const TIERect outer{std::max(di.XDst, x0), std::max(di.YDst, y0),
                            int32_t(std::min<int64_t>(int64_t(di.XDst) + di.WidthDst, x1)),
                            int32_t(std::min<int64_t>(int64_t(di.YDst) + di.HeightDst, y1))};
        const TRect& a = fNavigatorActualRect;
        // The right and bottom of fNavigatorActualRect are inclusive while DimOutsideRect is given
        // exclusive ones, so 99 becomes 100; the 64-bit sum keeps INT32_MAX from wrapping.
        const TIERect inner{a.Left, a.Top, int32_t(std::min<int64_t>(int64_t(a.Right) + 1, INT32_MAX)),
                            int32_t(std::min<int64_t>(int64_t(a.Bottom) + 1, INT32_MAX))};
        if (outer.Left < outer.Right && outer.Top < outer.Bottom) DimOutsideRect(&c, outer, inner);
        PlatformCanvas::DeleteDC(mem);
      }
      // Only the requested columns and rows are copied, as the rest of the buffer may date from an
      // earlier paint.
      for (int32_t y = y0; y < y1; ++y)
        std::copy(fNavigatorBuffer.begin() + int64_t(y) * cw + x0, fNavigatorBuffer.begin() + int64_t(y) * cw + x1,
                  s.Bits + int64_t(y) * s.Width + x0);
    } else {
      copyRows(s.Bits, s.Width);
    }
  }
  if (!inPaint) ReleaseDC(Handle(), dc);
}

// Copies the image part out of the back buffer as last composed, without recomposing it. Dest is
// reallocated as 24-bit; a null Dest or an empty extent leaves everything untouched.
void TImagingView::DrawTo(TIEBitmap* Dest) {
  if (!Dest || frx <= 0 || fry <= 0) return;
  Dest->Allocate(frx, fry, ie24RGB);
  fTBitmap->CopyRectTo(Dest, fOffX, fOffY, 0, 0, frx, fry);
}

// ---- the background painter -----------------------------------------------------------

namespace {

void FillArea(TIEBitmap* B, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, const TRGB& C) {
  X0 = std::max(X0, 0);
  Y0 = std::max(Y0, 0);
  X1 = std::min(X1, B->Width());
  Y1 = std::min(Y1, B->Height());
  for (int32_t y = Y0; y < Y1; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(B->ScanLine(y));
    // Clipping can leave X1 below X0, for an area wholly off the bitmap; the max turns that into
    // an empty range instead of a reversed one.
    std::fill(row + X0, row + std::max(X0, X1), C);
  }
}

// Points off the bitmap are ignored, which lets callers draw frames that hang partly outside it.
void Plot(TIEBitmap* B, int64_t X, int64_t Y, const TRGB& C) {
  if (X < 0 || Y < 0 || X >= B->Width() || Y >= B->Height()) return;
  reinterpret_cast<TRGB*>(B->ScanLine(int32_t(Y)))[X] = C;
}

// Each channel becomes 255 minus itself, 0x20 giving 0xDF; the casts cut off the high bits that ~
// sets after promotion to int.
TRGB Complement(const TRGB& C) { return TRGB{uint8_t(~C.b), uint8_t(~C.g), uint8_t(~C.r)}; }

}  // namespace

void TImagingView::PaintBackgroundTo(TIEBitmap* B, const TRect& Img) {
  if (!B || B->PixelFormat() != ie24RGB) return;
  const int32_t W = B->Width(), H = B->Height();
  const TRGB bg = ViewColor(Background());
  // An image under 2 pixels either way gets no edge or shadow.
  const bool big = Img.Width() >= 2 && Img.Height() >= 2;
  switch (fBackgroundStyle) {
    case iebsHorizontal: case iebsVertical: case iebsFDiagonal: case iebsBDiagonal: case iebsCross:
    case iebsDiagCross: {
      // Hatch lines in the background colour over white, every 8 pixels from (0, 0).
      const TRGB white{255, 255, 255};
      for (int32_t y = 0; y < H; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(B->ScanLine(y));
        const int32_t v = y & 7;
        for (int32_t x = 0; x < W; ++x) {
          const int32_t u = x & 7;
          bool on = false;
          switch (fBackgroundStyle) {
            case iebsHorizontal: on = v == 0; break;
            case iebsVertical: on = u == 0; break;
            // The position within the 8 by 8 cell decides: (10, 2) gives u = 2 and v = 2, a point
            // on the falling diagonal.
            case iebsFDiagonal: on = u == v; break;
            case iebsBDiagonal: on = u + v == 7; break;
            case iebsCross: on = u == 0 || v == 0; break;
            default: on = u == v || u + v == 7; break;
          }
          row[x] = on ? bg : white;
        }
      }
      break;
    }
    case iebsDiagonals: {
      FillArea(B, 0, 0, W, H, bg);
      const TRGB c = Complement(bg);
      // Stepping along the longer side leaves no gaps: for 101 by 51, n is 101 and step 50 lands
      // on (50, 25). The second point is its mirror image.
      const int64_t n = std::max(W, H);
      for (int64_t i = 0; i < n; ++i) {
        const int64_t x = W > 1 ? i * (W - 1) / std::max<int64_t>(n - 1, 1) : 0;
        const int64_t y = H > 1 ? i * (H - 1) / std::max<int64_t>(n - 1, 1) : 0;
        Plot(B, x, y, c);
        Plot(B, W - 1 - x, y, c);
      }
      break;
    }
    case iebsCropped: {
      FillArea(B, 0, 0, W, H, ViewColor(clBtnFace));
      if (big) {
        // A sunken edge around the image widened by the edge sizes.
        const int32_t ex = GetIEGlobalSettings().EdgeX, ey = GetIEGlobalSettings().EdgeY;
        const TRGB shadow = ViewColor(TColor(0xFF000010)), light = ViewColor(TColor(0xFF000014));
        // All four are inclusive: an image from 10 to 110 with an edge of 2 gives columns 8 and
        // 111.
        const int32_t l = Img.Left - ex, t = Img.Top - ey, r = Img.Right + ex - 1, b = Img.Bottom + ey - 1;
        for (int32_t x = l; x <= r; ++x) { Plot(B, x, t, shadow); Plot(B, x, b, light); }
        // Drawn after the horizontal lines, so the sides decide the corners: bottom left ends up
        // in shadow, top right in light.
        for (int32_t y = t; y <= b; ++y) { Plot(B, l, y, shadow); Plot(B, r, y, light); }
      }
      break;
    }
    case iebsCropShadow:
    case iebsSoftShadow:
      FillArea(B, 0, 0, W, H, bg);
      if (big) PaintShadowBackground(B, Img);
      break;
    case iebsGradient: {
      const TRGB e = ViewColor(GradientEndColor);
      for (int32_t y = 0; y < H; ++y) {
        auto mix = [&](uint8_t a, uint8_t b) {
          // Multiplying by 257 spreads 0..255 over 0..65535, so the shift returns both end colours
          // exactly. From 0 to 200 over 101 rows, row 50 gives 25700 >> 8 = 100. A single row
          // shows the start colour.
          const int64_t a16 = int64_t(a) * 257, b16 = int64_t(b) * 257;
          return uint8_t((a16 + (b16 - a16) * y / std::max(H - 1, 1)) >> 8);
        };
        FillArea(B, 0, y, W, y + 1, TRGB{mix(bg.b, e.b), mix(bg.g, e.g), mix(bg.r, e.r)});
      }
      break;
    }
    case iebsPhotoLike: {
      FillArea(B, 0, 0, W, H, TRGB{0xB0, 0xB0, 0xB0});
      const TRGB black{0, 0, 0};
      // The frame lies just outside the image, whose right and bottom are exclusive: for 10 to 110
      // it takes columns 9 and 110.
      for (int32_t x = Img.Left - 1; x <= Img.Right; ++x) { Plot(B, x, Img.Top - 1, black); Plot(B, x, Img.Bottom, black); }
      for (int32_t y = Img.Top - 1; y <= Img.Bottom; ++y) { Plot(B, Img.Left - 1, y, black); Plot(B, Img.Right, y, black); }
      [[fallthrough]];
    }
    case iebsChessboard: {
      const bool photo = fBackgroundStyle == iebsPhotoLike;
      // The photo style arrives here from above and fills only the image's rectangle, clipped to
      // the bitmap, so that its grey surround and frame survive.
      const int32_t x0 = photo ? std::max(Img.Left, 0) : 0, y0 = photo ? std::max(Img.Top, 0) : 0;
      const int32_t x1 = photo ? std::min(Img.Right, W) : W, y1 = photo ? std::min(Img.Bottom, H) : H;
      // At least 1, since the size is used as a divisor.
      const int32_t sq = std::max(fChessboardSize, 1);
      const TRGB c = Complement(bg);
      for (int32_t y = y0; y < y1; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(B->ScanLine(y));
        // Squares are counted from the area's corner: with size 8, offset (10, 3) gives 1 + 0,
        // which is odd and takes the complement.
        for (int32_t x = x0; x < x1; ++x) row[x] = (((x - x0) / sq + (y - y0) / sq) & 1) ? c : bg;
      }
      break;
    }
    default:
      FillArea(B, 0, 0, W, H, bg);
      break;
  }
  // Comes after every style, so the wallpaper goes on top of the finished background.
  PaintWallPaper(B);
}

}  // namespace IEViews
