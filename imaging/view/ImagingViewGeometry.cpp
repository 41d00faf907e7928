// The image view's geometry: zoom, scroll position and bars, the mouse wheel, fitting,
// the image extent and alignment, and the screen/bitmap coordinate mapping.
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

// Cuts toward zero and keeps the result inside 32 bits (NaN counts as 0).
int32_t Trunc32(double V) {
  // NaN is the one value that differs from itself. It has to go first, because both range tests
  // below are false for it and casting it to an integer is undefined.
  if (!(V == V)) return 0;
  const double t = std::trunc(V);
  // With both limits taken by the comparisons, the cast only sees values strictly between them:
  // 3e9 gives 2147483647, -7.9 gives -7.
  if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);
}

// The nearest integer, halves to the even neighbour, inside 32 bits.
int32_t Round32(double V) { return Trunc32(std::nearbyint(V)); }

}  // namespace

// Axis 0 tests the width alone, 1 the height alone, and 2 both. A zoom is a percentage, so 4000
// pixels at 250 count as 10000 against the side limit.
bool TImagingView::ZoomAcceptable(double Value, int32_t Axis) const {
  // NaN would pass the two comparisons, so finiteness is tested by itself.
  if (!std::isfinite(Value) || Value < MinZoom || Value > MaxZoom) return false;
  // The zoomed image, its tables and the painted extent all count in 32-bit positions.
  if (Axis != 1 && double(fMaxLayerWidth) * Value / 100.0 > double(MaxZoomedSide)) return false;
  if (Axis != 0 && double(fMaxLayerHeight) * Value / 100.0 > double(MaxZoomedSide)) return false;
  return true;
}

// Change is 0 for the horizontal position, 1 for the vertical and 2 for the zoom. The setters call
// this before they check the value, so a handler also hears of requests that are then dropped as
// unchanged or out of range.
void TImagingView::DoViewChanging(int32_t Change, double NewValue) {
  if (OnViewChanging) OnViewChanging(Self(), Change, NewValue);
}

// Runs once the new state is stored. The navigator is refreshed even when no handler is set.
void TImagingView::DoViewChange(int32_t Change) {
  if (OnViewChange) OnViewChange(Self(), Change);
  NavigatorRefresh();
}

// The first counter is reloaded only if a zoom filter is set and at least one axis is away from
// 100; the second is reloaded on every call.
void TImagingView::ArmDelayedFilter() {
  if (DelayZoomFilter && fZoomFilter != rfNone && (fZoomX != 100 || fZoomY != 100)) fStable = fStableReset;
  fStable2 = fStable2Reset;
  EnsureOutlineTimer();
}

// ---- zoom ----------------------------------------------------------------------------

void TImagingView::SetZoomNoUpdate(double Value) {
  StopSmoothScroll();
  if (!ZoomAcceptable(Value, 2)) return;
  // The bitmap point under the client centre stays where it is.
  const int32_t cx = GetClientWidth() >> 1, cy = GetClientHeight() >> 1;
  // These lines still need the old offsets and reciprocal zoom, so they come before the new zoom
  // is stored. With a client width of 800, view 200 and zoom 100, the centre is bitmap column 600;
  // at zoom 200 the view becomes 600 * 2 - 400 = 800.
  const double bx = std::nearbyint((double(cx) + fViewX - fOffX) * f100DZoomX);
  const double by = std::nearbyint((double(cy) + fViewY - fOffY) * f100DZoomY);
  fViewX = Trunc32(bx * Value / 100 - cx);
  fViewY = Trunc32(by * Value / 100 - cy);
  // The percentage, the factor and its reciprocal describe one zoom and must change together,
  // before GetMaxViewXY reads them.
  fZoomX = fZoomY = Value;
  fZoomD100X = fZoomD100Y = Value / 100;
  f100DZoomX = f100DZoomY = 100 / Value;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  fViewX = std::clamp(fViewX, 0, mx);
  fViewY = std::clamp(fViewY, 0, my);
}

// One axis of the zoom (0 horizontal, 1 vertical), keeping the bitmap point under the client
// centre of that axis in place.
void TImagingView::SetAxisZoomNoUpdate(int32_t Axis, double Value) {
  if (!ZoomAcceptable(Value, Axis)) return;
  const bool x = Axis == 0;
  // A reference, so the assignments below write the member itself; the other axis keeps its zoom
  // and position.
  int32_t& view = x ? fViewX : fViewY;
  const int32_t c = (x ? GetClientWidth() : GetClientHeight()) >> 1;
  const double b = std::nearbyint((double(c) + view - (x ? fOffX : fOffY)) * (x ? f100DZoomX : f100DZoomY));
  view = Trunc32(b * Value / 100 - c);
  (x ? fZoomX : fZoomY) = Value;
  (x ? fZoomD100X : fZoomD100Y) = Value / 100;
  (x ? f100DZoomX : f100DZoomY) = 100 / Value;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  view = std::clamp(view, 0, x ? mx : my);
}

void TImagingView::SetZoomXNoUpdate(double Value) { SetAxisZoomNoUpdate(0, Value); }
void TImagingView::SetZoomYNoUpdate(double Value) { SetAxisZoomNoUpdate(1, Value); }

// Shared by the uniform and the single-axis zoom, which differ only in the setter passed in.
// Callers test the value with ZoomAcceptable first: the setter ignores a refused value silently,
// while the updates and the change event here would still run.
void TImagingView::ApplyZoom(double Value, void (TImagingView::*SetNoUpdate)(double)) {
  ArmDelayedFilter();
  LockPaint();
  (this->*SetNoUpdate)(Value);
  fUpdateReason = ieurZoomed;
  Update();
  fUpdateReason = ieurZoomed;
  Update();
  // The paint coordinates depend on the view position, the zoom and the image extent, so they are
  // worked out after those have settled and while painting is still locked.
  CalcPaintCoordinates();
  UpdateCoordinateTables();
  NPUnLockPaint();
  // Paints a pending region at once, so the window is up to date before the change event runs. It
  // must follow the unlock.
  if (HandleAllocated()) UpdateWindow(Handle());
  DoViewChange(2);
}

void TImagingView::SetZoom(double Value) {
  StopSmoothScroll();
  DoViewChanging(2, Value);
  // The negated test also catches NaN, and the 0 that GetIdealZoom and GetFitValue return for an
  // image without pixels. Both axes must match to skip the work: at 100 by 50, a request for 100
  // still evens them out.
  if (!(Value > 0) || (Value == fZoomX && Value == fZoomY)) return;
  if (!ZoomAcceptable(Value, 2)) return;
  ApplyZoom(Value, &TImagingView::SetZoomNoUpdate);
}

void TImagingView::SetZoomX(double Value) {
  DoViewChanging(2, Value);
  // Only the horizontal zoom is compared and checked, because the vertical one stays as it is.
  if (!(Value > 0) || Value == fZoomX || !ZoomAcceptable(Value, 0)) return;
  ApplyZoom(Value, &TImagingView::SetZoomXNoUpdate);
}

void TImagingView::SetZoomY(double Value) {
  DoViewChanging(2, Value);
  if (!(Value > 0) || Value == fZoomY || !ZoomAcceptable(Value, 1)) return;
  ApplyZoom(Value, &TImagingView::SetZoomYNoUpdate);
}

void TImagingView::ZoomAt(int32_t X, int32_t Y, double ZoomVal, bool Center) {
  DoViewChanging(2, X);
  DoViewChanging(2, Y);
  LockPaint();
  // The bitmap point is read before the zoom changes, since the mapping depends on it. Off centre,
  // bitmap column 300 under X = 120 at a new zoom of 200 asks for view 600 - 120 + 2 = 482, which
  // SetViewXY then limits to the valid range.
  const int32_t bx = XScr2Bmp(X), by = YScr2Bmp(Y);
  SetZoom(ZoomVal);
  // Read back from the field instead of using ZoomVal, because SetZoom may have refused the value
  // and kept the old zoom.
  const double c = fZoomX / 100;
  // Off centre the Y formula also adds the horizontal zoom's hundredth.
  if (Center)
    SetViewXY(Trunc32(c * bx - (GetClientWidth() >> 1)), Trunc32(by * c - (GetClientHeight() >> 1)));
  else
    SetViewXY(Trunc32(c * bx - X + fZoomX / 100), Trunc32(by * c - Y + fZoomX / 100));
  UnLockPaint();
  // SetViewXY stores a new position without recalculating these, so the mapping is brought in line
  // with it here.
  CalcPaintCoordinates();
  UpdateCoordinateTables();
}

// The library's zoom steps, the ideal zoom an extra stop.
void TImagingView::ZoomIn() { SetZoom(::NextZoomStep(true, GetIdealZoom(), fZoomX)); }
// Steps start from the horizontal zoom, and SetZoom then gives both axes the result, so zooms that
// differed become equal.
void TImagingView::ZoomOut() { SetZoom(::NextZoomStep(false, GetIdealZoom(), fZoomX)); }

double TImagingView::GetIdealZoom() {
  // An image without pixels has no ideal zoom.
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return 0;
  // The smaller percentage lets the whole image fit. A 500 by 400 component and a 1000 by 500
  // image give min(80, 50) = 50. Borders are not subtracted, unlike in GetFitValue.
  return std::min(Height() / (fMaxLayerHeight / 100.0), Width() / (fMaxLayerWidth / 100.0));
}

// The margin of one side in pixels. A background style with its own edge decides first, whatever
// HalfDifference says; only then do the client area or the border style count.
int32_t TImagingView::XMargin(bool HalfDifference) {
  switch (fBackgroundStyle) {
    case iebsCropped: return GetIEGlobalSettings().EdgeX;
    case iebsCropShadow: return 5;
    case iebsSoftShadow: return 9;
    default: break;
  }
  // Covers everything outside the client area, including a visible vertical scroll bar: width 320
  // with client width 300 gives 10.
  if (HalfDifference) return (Width() - GetClientWidth()) / 2;
  if (BorderStyle() == bsNone) return 0;
  return GetCtl3D() ? GetIEGlobalSettings().EdgeX : GetIEGlobalSettings().BorderX;
}

// Follows the same order of cases as XMargin. GetFitValue and Stretch use the two together, so a
// change to a style belongs in both.
int32_t TImagingView::YMargin(bool HalfDifference) {
  switch (fBackgroundStyle) {
    case iebsCropped: return GetIEGlobalSettings().EdgeY;
    case iebsCropShadow: return 5;
    case iebsSoftShadow: return 9;
    default: break;
  }
  if (HalfDifference) return (Height() - GetClientHeight()) / 2;
  if (BorderStyle() == bsNone) return 0;
  return GetCtl3D() ? GetIEGlobalSettings().EdgeY : GetIEGlobalSettings().BorderY;
}

double TImagingView::GetFitValue() {
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return 0;
  const int32_t mx = XMargin(false), my = YMargin(false);
  // The margin counts once for each side: height 420 with margin 10 and an image 1000 high gives
  // 400 / 10 = 40. A component smaller than its margins gives a negative value, which SetZoom
  // ignores.
  return std::min((Height() - 2.0 * my) / (fMaxLayerHeight / 100.0), (Width() - 2.0 * mx) / (fMaxLayerWidth / 100.0));
}

void TImagingView::Fit() {
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return;
  // The fit is measured on the whole component less its margins, with no room kept for scroll
  // bars, so they are hidden first.
  ShowBar(SB_HORZ, false);
  ShowBar(SB_VERT, false);
  SetZoom(GetFitValue());
}

void TImagingView::Stretch() {
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return;
  ShowBar(SB_HORZ, false);
  ShowBar(SB_VERT, false);
  const int32_t mx = XMargin(false), my = YMargin(false);
  LockPaint();
  // Each axis gets its own fit, so proportions are not kept: a 1000 by 200 image in 500 by 400
  // without margins becomes 50 by 200 percent. The lock keeps the state between the two calls off
  // the screen.
  SetZoomX((Width() - 2.0 * mx) / (fMaxLayerWidth / 100.0));
  SetZoomY((Height() - 2.0 * my) / (fMaxLayerHeight / 100.0));
  UnLockPaint();
  // The updates inside the two zoom calls may have shown the bars again.
  ShowBar(SB_HORZ, false);
  ShowBar(SB_VERT, false);
}

void TImagingView::FitToWidth() {
  if (fMaxLayerWidth <= 0) return;
  LockPaint();
  // Both axes get this zoom, so the height may end up larger than the client area and need a
  // vertical bar.
  SetZoom((Width() - 2.0 * XMargin(true)) / (fMaxLayerWidth / 100.0));
  // Again for a scroll bar that came or went with the first zoom.
  SetZoom(GetClientWidth() / (fMaxLayerWidth / 100.0));
  UnLockPaint();
}

void TImagingView::FitToHeight() {
  if (fMaxLayerHeight <= 0) return;
  LockPaint();
  SetZoom((Height() - 2.0 * YMargin(true)) / (fMaxLayerHeight / 100.0));
  // The second pass measures the client height again, as a horizontal scroll bar may have changed
  // it.
  SetZoom(GetClientHeight() / (fMaxLayerHeight / 100.0));
  UnLockPaint();
}

double TImagingView::AutomaticZoom(int32_t W, int32_t H, int32_t CW, int32_t CH) {
  // Keeps the divisions below from a zero client side; an empty image or client area gets 100.
  if (W == 0 || H == 0 || CW == 0 || CH == 0) return 100;
  // The axis with the larger image-to-client ratio decides. An image of 1000 by 300 in 500 by 400
  // compares 2 with 0.75, so the width counts and the image is too big. An exact match counts as
  // not too big and is handled by the stretch options.
  const bool tooBig = double(W) / CW > double(H) / CH ? CW < W : CH < H;
  if (tooBig && (fAutoShrink || fAutoFit)) return GetFitValue();
  if (!tooBig && (fAutoStretch || fAutoFit)) return GetFitValue();
  return 100;
}

int32_t TImagingView::IdealComponentWidth() {
  // One pixel is added to the truncated size, so 1000 pixels at 50 give 501. The sum is kept in 64
  // bits because Trunc32 may already return the largest 32-bit value.
  int64_t w = Trunc32(fMaxLayerWidth / 100.0 * fZoomX) + int64_t(1);
  if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) w += Width() - GetClientWidth();
  return int32_t(std::clamp<int64_t>(w, 0, std::numeric_limits<int32_t>::max()));
}

int32_t TImagingView::IdealComponentHeight() {
  int64_t h = Trunc32(fMaxLayerHeight / 100.0 * fZoomY) + int64_t(1);
  if (fScrollBars == ssVertical || fScrollBars == ssBoth) h += Height() - GetClientHeight();
  return int32_t(std::clamp<int64_t>(h, 0, std::numeric_limits<int32_t>::max()));
}

// Alignments outside the type's range are refused (the view state could not be read back).
void TImagingView::SetImageHorizAlignment(TIEHAlign Value) {
  if (fImageHorizAlignment == Value || Value > iehRight) return;
  fImageHorizAlignment = Value;
  fUpdateReason = ieurScrolled;
  Update();
}

void TImagingView::SetImageVertAlignment(TIEVAlign Value) {
  if (fImageVertAlignment == Value || Value > ievBottom) return;
  fImageVertAlignment = Value;
  fUpdateReason = ieurScrolled;
  Update();
}

void TImagingView::SetCenter(bool Value) {
  // False selects left and top; an earlier alignment is not restored. Each setter that finds a
  // change runs its own Update.
  SetImageHorizAlignment(Value ? iehCenter : iehLeft);
  SetImageVertAlignment(Value ? ievCenter : ievTop);
}

// ---- position ------------------------------------------------------------------------

void TImagingView::GetMaxViewXY(int32_t& MX, int32_t& MY) {
  // The largest scroll position is the zoomed size less the client area. Neither result is ever
  // negative, which callers rely on when they clamp with 0 as the lower bound.
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  int64_t w = Trunc32(fMaxLayerWidth * fZoomD100X), h = Trunc32(fMaxLayerHeight * fZoomD100Y);
  // One more image pixel where the image is larger than the client area, so that the last
  // column and row can be scrolled fully into view.
  if (fZoomX != fZoomY) {
    // With different zooms each axis decides alone; with equal zooms one oversized axis enlarges
    // both, provided scroll bars are enabled. At 200, an image 1000 wide in a client of 600 counts
    // as 2002, so the limit is 1402.
    if (w - cw > 10) w = Trunc32((fMaxLayerWidth + 1.0) * fZoomD100X);
    if (h - ch > 10) h = Trunc32((fMaxLayerHeight + 1.0) * fZoomD100Y);
  } else if ((w - cw > 10 || h - ch > 10) && fScrollBars != ssNone) {
    w = Trunc32((fMaxLayerWidth + 1.0) * fZoomD100X);
    h = Trunc32((fMaxLayerHeight + 1.0) * fZoomD100Y);
  }
  int64_t mx = 0, my = 0;
  if (w >= 1 && h >= 1) {
    mx = w - cw;
    my = h - ch;
    // A distance that still maps to bitmap column 0 is less than one image pixel and not worth
    // scrolling. At 800 with no offsets, 5 screen pixels map to 0.625, so the limit becomes 0.
    if (mx < 0 || XScr2Bmp(int32_t(std::min<int64_t>(mx, std::numeric_limits<int32_t>::max()))) == 0) mx = 0;
    if (my < 0 || YScr2Bmp(int32_t(std::min<int64_t>(my, std::numeric_limits<int32_t>::max()))) == 0) my = 0;
  }
  if (fZoomX != fZoomY) {
    // Compared with the full component rather than the client area, so an image that would fit
    // without scroll bars does not scroll. Equal zooms require both axes to fit.
    if (Width() >= w) mx = 0;
    if (Height() >= h) my = 0;
  } else if (Width() >= w && Height() >= h) {
    mx = my = 0;
  }
  MX = int32_t(std::clamp<int64_t>(mx, 0, std::numeric_limits<int32_t>::max()));
  MY = int32_t(std::clamp<int64_t>(my, 0, std::numeric_limits<int32_t>::max()));
}

void TImagingView::SetViewXY(int32_t X, int32_t Y) {
  StopSmoothScroll();
  DoViewChanging(0, X);
  DoViewChanging(1, Y);
  if (X == fViewX && Y == fViewY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  X = std::clamp(X, 0, mx);
  Y = std::clamp(Y, 0, my);
  // Tested again after clamping: a request past the end while the view is already there causes no
  // repaint and no change event.
  if (X == fViewX && Y == fViewY) return;
  fViewX = X;
  fViewY = Y;
  ArmDelayedFilter();
  fDBToDraw = true;
  fFullUpdateRequest = true;
  if (HandleAllocated()) {
    // Invalidates the whole client area without erasing the background, then paints at once, so
    // handlers of the change event find the new position on screen.
    InvalidateRect(Handle(), nullptr, false);
    UpdateWindow(Handle());
  }
  // A single event with code 0 stands for a move on either axis or both.
  DoViewChange(0);
  if (HandleAllocated()) {
    TScrollInfo si;
    si.Mask = SIF_POS;
    auto set = fFlatScrollBars ? FlatSB_SetScrollInfo : SetScrollInfo;
    if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) {
      // The bar counts in its own 65536 steps, and fRXScroll is the number of view pixels per
      // step. With a client of 600 and a limit of 1400, view 1000 becomes 1000 / (2000 / 65536) =
      // 32768.
      si.Pos = Trunc32(fViewX / fRXScroll);
      set(Handle(), SB_HORZ, si, true);
    }
    if (fScrollBars == ssVertical || fScrollBars == ssBoth) {
      si.Pos = Trunc32(fViewY / fRYScroll);
      set(Handle(), SB_VERT, si, true);
    }
  }
}

// Axis 0 moves the view horizontally, 1 vertically.
void TImagingView::SetViewAxis(int32_t Axis, int32_t Value) {
  // A reference to the member of the chosen axis. Unlike SetViewXY, this path does not stop a
  // smooth scroll.
  int32_t& view = Axis == 0 ? fViewX : fViewY;
  DoViewChanging(Axis, Value);
  if (Value == view) return;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  Value = std::clamp(Value, 0, Axis == 0 ? mx : my);
  if (Value == view) return;
  view = Value;
  ArmDelayedFilter();
  fDBToDraw = true;
  fFullUpdateRequest = true;
  if (HandleAllocated()) {
    InvalidateRect(Handle(), nullptr, false);
    UpdateWindow(Handle());
  }
  DoViewChange(Axis);
  if (HandleAllocated() && (fScrollBars == (Axis == 0 ? ssHorizontal : ssVertical) || fScrollBars == ssBoth)) {
    TScrollInfo si;
    si.Mask = SIF_POS;
    si.Pos = Trunc32(Axis == 0 ? fViewX / fRXScroll : fViewY / fRYScroll);
    (fFlatScrollBars ? FlatSB_SetScrollInfo : SetScrollInfo)(Handle(), Axis == 0 ? SB_HORZ : SB_VERT, si, true);
  }
}

void TImagingView::SetViewX(int32_t Value) { SetViewAxis(0, Value); }
void TImagingView::SetViewY(int32_t Value) { SetViewAxis(1, Value); }

// The scroll-bar codes (0 thumb, 1 end, 2 home, 3/4 line down/up, 5/6 page down/up) on one axis.
void TImagingView::ScrollAction(int32_t Axis, int32_t Code, int32_t Value) {
  const bool x = Axis == 0;
  const TIEScrollBarParams& params = x ? HScrollBarParams : VScrollBarParams;
  const int32_t view = x ? fViewX : fViewY;
  int32_t mx = 0, my = 0;
  // One unit is an image pixel on screen, cut to whole pixels but at least 1, so that small zooms
  // still scroll: 250 gives 2, 50 gives 1. A step of -1 selects the default, one unit for a line
  // and the client size for a page.
  const int64_t unit = std::max(Trunc32(x ? fZoomD100X : fZoomD100Y), 1);
  const int64_t line = params.LineStep == -1 ? unit : unit * params.LineStep;
  const int64_t page = params.PageStep == -1 ? (x ? GetClientWidth() : GetClientHeight()) : unit * params.PageStep;
  auto to = [&](int64_t v) {
    // Sums are formed in 64 bits and only cut to 32 here; SetViewAxis then limits them to the
    // scroll range.
    SetViewAxis(Axis, int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  };
  switch (Code) {
    // Value is taken as a view position in pixels, not in scroll-bar steps.
    case 0: to(Value); break;
    case 1: GetMaxViewXY(mx, my); to(x ? mx : my); break;
    case 2: to(0); break;
    case 3: to(view + line); break;
    case 4: to(view - line); break;
    case 5: to(view + page); break;
    case 6: to(view - page); break;
    default: break;
  }
}

void TImagingView::VScrollAction(int32_t Code, int32_t Value) { ScrollAction(1, Code, Value); }
void TImagingView::HScrollAction(int32_t Code, int32_t Value) { ScrollAction(0, Code, Value); }

void TImagingView::SetFlatScrollBars(bool Value) {
  if (Value == fFlatScrollBars) return;
  // Stored even without a window. It comes before the ShowBar calls below, which choose the flat
  // or the standard functions by this flag.
  fFlatScrollBars = Value;
  if (!HandleAllocated()) return;
  if (!Value) {
    UninitializeFlatSB(Handle());
    return;
  }
  TScrollInfo si;
  si.Mask = SIF_RANGE;
  SetScrollInfo(Handle(), SB_HORZ, si, false);
  SetScrollInfo(Handle(), SB_VERT, si, false);
  InitializeFlatSB(Handle());
  // Hidden until the next update shows what the image needs.
  ShowBar(SB_HORZ, false);
  ShowBar(SB_VERT, false);
}

void TImagingView::ShowBar(int32_t Bar, bool Show) {
  // Without a window the visibility flags stay unchanged too.
  if (!HandleAllocated()) return;
  if (fFlatScrollBars) FlatSB_ShowScrollBar(Handle(), Bar, Show);
  else ShowScrollBar(Handle(), Bar, Show);
  if (Bar == SB_HORZ) fHScrollBarVisible = Show;
  else fVScrollBarVisible = Show;
}

// MX and MY are the scroll limits, as GetMaxViewXY gives them. A bar that fScrollBars does not
// include is left alone.
void TImagingView::UpdateScrollBars(int32_t MX, int32_t MY) {
  const HWND h = Handle();
  auto set = fFlatScrollBars ? FlatSB_SetScrollInfo : SetScrollInfo;
  auto enable = fFlatScrollBars ? FlatSB_EnableScrollBar : EnableScrollBar;
  auto one = [&](int32_t Bar, int32_t M, int32_t Client, double& R, int32_t View, bool& Visible) {
    // With nothing to scroll, the bar is either shown disabled or hidden, and hidden only if it
    // was visible.
    if (M < 1) {
      if (fScrollBarsAlwaysVisible) {
        Visible = true;
        enable(h, Bar, ESB_DISABLE_BOTH);
        ShowBar(Bar, true);
      } else if (Visible) {
        ShowBar(Bar, false);
      }
      return;
    }
    Visible = true;
    // The range is fixed at 0 to 65535, so R is the number of view pixels per step. Client 600 and
    // limit 1400 give a page of 19660, and view 1400 gives position 45875; together they fill the
    // bar, so the thumb reaches its end.
    R = (double(Client) + M) / 65536;
    TScrollInfo si;
    si.Mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.Min = 0;
    si.Max = 65535;
    si.Page = uint32_t(std::max(Trunc32(Client / R), 0));
    si.Pos = Trunc32(View / R);
    set(h, Bar, si, true);
    enable(h, Bar, ESB_ENABLE_BOTH);
    ShowBar(Bar, true);
  };
  if (fScrollBars == ssHorizontal || fScrollBars == ssBoth)
    one(SB_HORZ, MX, GetClientWidth(), fRXScroll, fViewX, fHScrollBarVisible);
  if (fScrollBars == ssVertical || fScrollBars == ssBoth)
    one(SB_VERT, MY, GetClientHeight(), fRYScroll, fViewY, fVScrollBarVisible);
}

void TImagingView::MouseWheelMessage(int32_t Delta, int32_t X, int32_t Y, bool Sideways) {
  const TIEMouseWheelParams& p = MouseWheelParams;
  // Automatic fitting turns the wheel off for every action, navigation included.
  if (p.Action == iemwNone || fAutoFit) return;
  // Only the sign of Delta counts, so a larger delta still makes one step. A positive one moves
  // toward the start, zooms out or seeks the prior image unless the direction is inverted.
  int32_t d = Delta < 1 ? 1 : -1;
  if (p.InvertDirection) d = -d;
  switch (p.Action) {
    case iemwVScroll: {
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      // An ordinary wheel scrolls sideways when only the horizontal axis has room to move.
      const bool horiz = Sideways || (mx > 0 && my == 0);
      const double zoom = horiz ? fZoomX : fZoomY;
      const int32_t client = horiz ? GetClientWidth() : GetClientHeight();
      // An absolute value counts image pixels: 3 at zoom 250 moves 3 * 2 = 6. Otherwise it is a
      // percentage of the client side, 10 of 600 giving 60, and at least 1 so that the wheel has
      // an effect.
      int64_t step = p.Variation == iemwAbsolute ? int64_t(p.Value) * std::max(Trunc32(zoom / 100), 1)
                                                 : std::max(Round32(double(client) * p.Value / 100), 1);
      const int64_t v = int64_t(horiz ? fViewX : fViewY) + d * step;
      const int32_t nv = int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
      if (horiz) SetViewX(nv);
      else SetViewY(nv);
      break;
    }
    case iemwZoom: {
      // The relative step is a percentage of the current horizontal zoom, at least 1: value 10 at
      // zoom 80 leads to 88 or 72. A result of zero or less is dropped by SetZoom.
      double z = p.Variation == iemwAbsolute ? fZoomX + d * double(p.Value)
                                             : fZoomX + d * double(std::max(Round32(fZoomX * p.Value / 100), 1));
      if (z > fZoomX && OnZoomIn) OnZoomIn(Self(), z);
      else if (z < fZoomX && OnZoomOut) OnZoomOut(Self(), z);
      if (p.ZoomPosition == iemwMouse) ZoomAt(X, Y, z, false);
      else SetZoom(z);
      break;
    }
    case iemwNavigate:
      IO()->Seek(d < 0 ? ieioSeekPrior : ieioSeekNext);
      break;
    default: break;
  }
}

// ---- extent, paint coordinates, mapping ------------------------------------------------

void TImagingView::CalcImageExtent() {
  // Sets the full zoomed size, the part of it that fits the client area, and the offset of that
  // part. CalcPaintCoordinates and the coordinate mapping build on these values.
  fZZWW = Round32(fMaxLayerWidth * fZoomD100X);
  fZZHH = Round32(fMaxLayerHeight * fZoomD100Y);
  fOffX = fOffY = 0;
  const int32_t cw = std::max(GetClientWidth(), 0), ch = std::max(GetClientHeight(), 0);
  fExtX = std::min(fZZWW, cw);
  fExtY = std::min(fZZHH, ch);
  // Alignment matters only where the image leaves space. An extent of 500 in a client of 800 is
  // offset by 150 when centred and 300 when right-aligned.
  if (fExtX < cw) {
    if (fImageHorizAlignment == iehCenter) fOffX = (cw - fExtX) >> 1;
    else if (fImageHorizAlignment == iehRight) fOffX = cw - fExtX;
  }
  if (fExtY < ch) {
    if (fImageVertAlignment == ievCenter) fOffY = (ch - fExtY) >> 1;
    else if (fImageVertAlignment == ievBottom) fOffY = ch - fExtY;
  }
}

void TImagingView::CalcPaintCoordinates() {
  // fo1x is the first bitmap column painted, fo2x the number of columns and frx their width on
  // screen. They stay 0 when the zoomed width is 0, which also avoids the division below.
  fo1x = fo2x = frx = 0;
  if (fZZWW > 0) {
    const double r = double(fMaxLayerWidth) / fZZWW;
    fo1x = Round32(CorrectViewPosX(fViewX) * r);
    fo2x = Round32(r * fExtX);
    // Start and count are rounded separately, so together they can pass the last column by one.
    if (int64_t(fo1x) + fo2x > fMaxLayerWidth) --fo2x;
    if (fZoomX > 100) {
      // When enlarging, the painted width follows whole bitmap columns. At 250 with an extent of
      // 601, 240 columns cover only 600, so one more is taken if the image has it, and the width
      // becomes 602, slightly past the extent.
      frx = Trunc32(fo2x * fZoomD100X);
      if (frx < fExtX && int64_t(fo1x) + fo2x + 1 <= fMaxLayerWidth) {
        ++fo2x;
        frx = Trunc32(fo2x * fZoomD100X);
      }
    } else {
      frx = fExtX;
    }
  }
  // The rows follow the same steps with the vertical zoom and extent.
  fo1y = fo2y = fry = 0;
  if (fZZHH > 0) {
    const double r = double(fMaxLayerHeight) / fZZHH;
    fo1y = Round32(CorrectViewPosY(fViewY) * r);
    fo2y = Round32(r * fExtY);
    if (int64_t(fo1y) + fo2y > fMaxLayerHeight) --fo2y;
    if (fZoomY > 100) {
      fry = Trunc32(fo2y * fZoomD100Y);
      if (fry < fExtY && int64_t(fo1y) + fo2y + 1 <= fMaxLayerHeight) {
        ++fo2y;
        fry = Trunc32(fo2y * fZoomD100Y);
      }
    } else {
      fry = fExtY;
    }
  }
}

int32_t TImagingView::XScr2Bmp(int32_t X) {
  const int64_t x = int64_t(X) - fOffX;
  // The table holds positions counted from the left edge of the painted image. Outside it the
  // column is calculated and not limited to the bitmap, so callers may get a negative column or
  // one past the end.
  if (x >= 0 && x < fXScr2BmpSize && fXScr2Bmp) return fXScr2Bmp[x];
  // At zoom 200 with offset 20 and first column 50, X = 120 gives 100 * 0.5 + 50 = 100.
  return Trunc32(double(x) * f100DZoomX + fo1x);
}

int32_t TImagingView::YScr2Bmp(int32_t Y) {
  const int64_t y = int64_t(Y) - fOffY;
  if (y >= 0 && y < fYScr2BmpSize && fYScr2Bmp) return fYScr2Bmp[y];
  return Trunc32(double(y) * f100DZoomY + fo1y);
}

int32_t TImagingView::XBmp2Scr(int32_t X) {
  const int64_t i = int64_t(X) - fo1x;
  // The table starts at the first painted column, so it serves only columns from there on, and
  // only while the lookup is usable (K not negative).
  if (i >= 0 && i < fXBmp2ScrSize && fLutX.K >= 0) return fOffX + fLutX.Bmp2Scr(fXBmp2ScrFrom + i) - fXBmp2ScrShift;
  // The scroll position is turned into whole bitmap pixels before scaling. At zoom 200, a
  // corrected view position of 100 gives a shift of -50, so column 80 lands at 60 plus the offset.
  const double shift = std::nearbyint(-double(CorrectViewPosX(fViewX)) * f100DZoomX);
  return Round32((double(X) + shift) * fZoomD100X + fOffX);
}

int32_t TImagingView::YBmp2Scr(int32_t Y) {
  // Counted from the first painted row; rows outside the table use the formula below, which can
  // give positions outside the client area.
  const int64_t i = int64_t(Y) - fo1y;
  if (i >= 0 && i < fYBmp2ScrSize && fLutY.K >= 0) return fOffY + fLutY.Bmp2Scr(fYBmp2ScrFrom + i) - fYBmp2ScrShift;
  const double shift = std::nearbyint(-double(CorrectViewPosY(fViewY)) * f100DZoomY);
  return Round32((double(Y) + shift) * fZoomD100Y + fOffY);
}

}  // namespace IEViews
