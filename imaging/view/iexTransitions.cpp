/*
 * Plays a transition between two pictures on a control, paced by the clock, and computes the
 * rectangles a pan-zoom move starts and ends with. Run copies both shots, hands them to the base
 * engine, locks the owner's painting if it is a TIEView and starts the timer. Each tick renders
 * one step into fFrame, draws it straight on the control and derives the next step, 0 to 1024,
 * from the elapsed time. When the duration is over, Stop ends the run, releases the lock and
 * notifies the listener. Handlers may stop a run from inside a tick, so fRunning is tested again
 * after they are called.
 */
#include "imaging/view/iexTransitions.h"

#include "imaging/view/IEViewBase.h"
#include "imaging/view/imagingview.h"
#include "imaging/core/bitmap/IEBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/PlatformBitmap.h"
#include "platform/Windows.h"

TIETimedTransitionEffects::TIETimedTransitionEffects(PlatformUI::TWinControl* Owner)
    : fOwner(Owner), fFrame(std::make_unique<TBitmap>()) {
  // The timer is this object's own, so a control freed first cannot take it along.
  fTimer = std::make_unique<PlatformUI::TTimer>(nullptr);
  fTimer->SetEnabled(false);
  // Progress is taken from the clock in TimerStep, not from the number of ticks, so late ticks
  // skip steps instead of lengthening the run.
  fTimer->SetInterval(1);
  fTimer->SetOnTimer([this](PlatformUI::TComponent*) { TimerStep(); });
}

// The timer goes first because its callback holds this object and uses members that are about to
// be destroyed.
TIETimedTransitionEffects::~TIETimedTransitionEffects() { fTimer.reset(); }

IEViews::TIEView* TIETimedTransitionEffects::OwnerView() const { return dynamic_cast<IEViews::TIEView*>(fOwner); }

// The order matters: Stop sets the base size to 1 by 1 when it ends a run, which would overwrite
// the new size if it came second.
void TIETimedTransitionEffects::SetSizes(int32_t Width, int32_t Height) {
  Stop();
  TIETransitionEffects::SetSizes(Width, Height);
}

namespace {

// A copy of a 24-bit shot (the engine takes its pictures by copy when a run starts).
std::unique_ptr<Platform::TPlatformBitmap> CopyShot(Platform::TPlatformBitmap& Src) {
  auto c = std::make_unique<Platform::TPlatformBitmap>();
  c->SetBitCount(24);
  if (!c->SetSize(Src.Width(), Src.Height())) return nullptr;
  for (int32_t y = 0; y < Src.Height(); ++y) std::memcpy(c->ScanLine(y), Src.ScanLine(y), size_t(Src.RowLen()));
  return c;
}

}  // namespace

void TIETimedTransitionEffects::Run(bool UpdateOnStop) {
  if (Transition() == iettNone) return;
  // A restart during a run gives back the earlier lock first, so each LockPaint stays paired with
  // one unlock.
  if (fRunning && fPaintLocked) {
    if (IEViews::TIEView* h = OwnerView()) h->NPUnLockPaint();
    fPaintLocked = false;
  }
  fUpdateOnStop = UpdateOnStop;
  fRunning = true;
  fNextStep = 0;
  TBitmap* src = SourceShot();
  TBitmap* tgt = TargetShot();
  const int32_t w = CurrentView()->Width(), h = CurrentView()->Height();
  // Both shots must match the current view in size and be 24-bit. A 1 by 1 view, the size Stop
  // requests, is refused.
  const bool startable = (w >= 2 || h >= 2) && src->Height() == h && src->Width() == w && tgt->Width() == w &&
                         tgt->Height() == h && src->BitCount() == 24 && tgt->BitCount() == 24;
  std::unique_ptr<TBitmap> s, t;
  if (startable) {
    s = CopyShot(*src);
    t = CopyShot(*tgt);
  }
  // No new lock has been taken at this point, so there is none to release; OnTransitionStop is not
  // called for a run that could not start.
  if (!s || !t) {
    fRunning = false;
    fTimer->SetEnabled(false);
    return;
  }
  // Resets the progress, the frame count and the random effects' accumulator with the same
  // pictures in place.
  PrepareBitmap(s.get(), t.get());
  if (IEViews::TIEView* hk = OwnerView()) {
    hk->LockPaint();
    fPaintLocked = true;
  }
  // Read after the copying and preparation, so their time does not count towards the duration.
  fStartTick = PlatformClock::GetTickCount();
  fTimer->SetEnabled(true);
}

// Does nothing when no run is active, so a second call sends no second notification. fRunning is
// cleared before the listener is called, which also lets a handler call Stop again without
// recursion.
void TIETimedTransitionEffects::Stop() {
  if (!fRunning || Transition() == iettNone) return;
  fTimer->SetEnabled(false);
  fRunning = false;
  // The base version is named explicitly because this class's own SetSizes would call Stop again.
  TIETransitionEffects::SetSizes(1, 1);
  if (!fOwner) return;
  IEViews::TIEView* h = OwnerView();
  if (h && fPaintLocked) h->NPUnLockPaint();
  fPaintLocked = false;
  if (fUpdateOnStop) {
    if (h) h->Update();
    else fOwner->Invalidate();
  }
  if (OnTransitionStop) OnTransitionStop(fOwner);
}

// Maps the elapsed fraction t to a step. At t = 0.5 linear timing gives 512 and logarithmic 886;
// exponential timing runs from 6 at t = 0 to 1003 at t = 1.
int32_t TIETimedTransitionEffects::TimingStep(TIETransitionTiming Timing, double t) {
  double v;
  switch (Timing) {
    case iettExponential: v = std::exp(5 * t - 2.718) / 10 * 1024; break;
    case iettLogarithmic: v = (std::log(10 * t) + 2.718) / 5 * 1024; break;
    default: v = t * 1024; break;
  }
  // std::clamp would pass a NaN through, and converting that to an integer is undefined. The
  // infinity from log(0) needs no such test, as it clamps to 0.
  if (std::isnan(v)) return 0;
  return int32_t(std::trunc(std::clamp(v, 0.0, 1024.0)));
}

void TIETimedTransitionEffects::DrawOnOwner(TBitmap& Frame) {
  if (!fOwner || Frame.Width() <= 0 || Frame.Height() <= 0 || Frame.BitCount() != 24) return;
  const PlatformUI::HWND wnd = fOwner->Handle();
  const PlatformCanvas::HDC dc = PlatformUI::GetDC(wnd);
  if (dc == PlatformCanvas::HDC::None) return;
  std::vector<uint32_t> px(size_t(Frame.Width()) * size_t(Frame.Height()));
  for (int32_t y = 0; y < Frame.Height(); ++y) {
    const uint8_t* p = Frame.ScanLine(y);
    uint32_t* o = px.data() + size_t(y) * size_t(Frame.Width());
    // Packs three bytes into one 32-bit pixel, the first in the lowest bits: 10, 20, 30 become
    // 0x001E140A. Reading by ScanLine keeps row padding out of px.
    for (int32_t x = 0; x < Frame.Width(); ++x, p += 3) o[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  PlatformCanvas::SetDIBitsToDevice(dc, 0, 0, PlatformCanvas::TSurface{px.data(), Frame.Width(), Frame.Height()});
  PlatformUI::ReleaseDC(wnd, dc);
}

void TIETimedTransitionEffects::TimerStep() {
  if (!fRunning) return;
  // Kept in a local so that the handlers and the frame agree on the step even if a handler
  // restarts the run and resets fNextStep.
  const int32_t step = fNextStep;
  if (OnTransitionStep) OnTransitionStep(fOwner, step);
  if (!fRunning) return;  // the handler stopped the run
  // The step as a percentage converts back to exactly this step (25 * step / 256 is exact).
  CreateBitmap(float(step) * 100.0f / 1024.0f, fFrame.get());
  DrawOnOwner(*fFrame);
  if (fOnTransitionPaint) fOnTransitionPaint(fOwner, CurrentView(), this, step);
  if (!fRunning) return;
  // Unsigned 32-bit subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
  // gives 32.
  const uint32_t elapsed = PlatformClock::GetTickCount() - fStartTick;
  // Compared as signed 64-bit values, so a zero or negative duration ends after the first frame
  // and never reaches the division below.
  if (int64_t(elapsed) >= int64_t(Duration())) {
    // Steps follow the clock and may never land on 1024, so the finished target is drawn here. A
    // pan-zoom is left on its last frame instead.
    if (fUpdateOnStop && Transition() != iettPanZoom) {
      DrawOnOwner(*TargetShot());
      if (fOnTransitionPaint) fOnTransitionPaint(fOwner, TargetShot(), this, 1024);
    }
    Stop();
    return;
  }
  fNextStep = TimingStep(Timing(), double(elapsed) / double(Duration()));
}

void TIETimedTransitionEffects::ClearPanZoomFrame(TBitmap& Frame) {
  auto* view = dynamic_cast<IEViews::TImagingView*>(fOwner);
  if (!view || Frame.BitCount() != 24 || Frame.Width() <= 0 || Frame.Height() <= 0) {
    TIETransitionEffects::ClearPanZoomFrame(Frame);
    return;
  }
  // The view's own background painter over the frame's pixels, with no image area.
  TIEBitmap wrap;
  // The wrapper lets the view paint into Frame's own pixels; if its format or size differs from
  // the frame's, the base class clears the frame instead.
  wrap.EncapsulateTBitmap(&Frame, false);
  if (wrap.PixelFormat() != ie24RGB || wrap.Width() != Frame.Width() || wrap.Height() != Frame.Height()) {
    TIETransitionEffects::ClearPanZoomFrame(Frame);
    return;
  }
  view->PaintBackgroundTo(&wrap, PlatformUI::TRect{0, 0, 0, 0});
}

// ---- pan-zoom paths ------------------------------------------------------------------

namespace {

// a * b / c to the nearest integer, halves away from zero (0 for c = 0).
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  // Calculated in double because the product of two 64-bit values could overflow.
  const double v = double(a) * double(b) / double(c);
  return int64_t(std::round(v));
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// Both rectangles stay empty when a size is not positive, the image is too small or the type is
// out of range. Otherwise they are in image pixels.
void GetPanZoomRects(int32_t DisplayWidth, int32_t DisplayHeight, int32_t ImageWidth, int32_t ImageHeight,
                     TIEPanZoomType PanZoomType, int32_t ZoomLevel, TIERect& StartRect, TIERect& EndRect) {
  StartRect = EndRect = TIERect{};
  // Leaves out 2 pixels at the left and top and 4 at the right and bottom: a width of 806 gives
  // 800, from 2 to 802.
  const int64_t al = 2, at = 2, aw = int64_t(ImageWidth) - 4 - al, ah = int64_t(ImageHeight) - 4 - at;
  if (DisplayWidth <= 0 || DisplayHeight <= 0 || aw <= 0 || ah <= 0 || int32_t(PanZoomType) >= IEPanZoomTypeCount)
    return;
  const double dw = DisplayWidth, dh = DisplayHeight;
  const bool sameAspect = std::fabs(dw / dh - double(aw) / double(ah)) <= 0.01;
  const bool portrait = ImageHeight > ImageWidth;
  const int64_t Z = ZoomLevel < 2 ? 20 : ZoomLevel;
  // True when the usable area is taller in proportion than the display, so its width limits the
  // box. An 800 by 1000 area on a 400 by 300 display gives fw = 800 and fh = 600.
  const bool tall = double(ah) / dh > double(aw) / dw;
  int64_t fw, fh;
  if (tall) {
    fw = aw;
    fh = int64_t(std::nearbyint(double(aw) * dh / dw));
  } else {
    fh = ah;
    fw = int64_t(std::nearbyint(double(ah) * dw / dh));
  }
  // Position p counts the cells of a 3 by 3 grid row by row: 0 is top left, 4 the centre, 8 bottom
  // right.
  auto place = [&](int p, int64_t w, int64_t h) {
    const int col = p % 3, row = p / 3;
    const int64_t left = col == 0 ? al : col == 2 ? al + aw - w : al + (aw - w) / 2;
    const int64_t top = row == 0 ? at : row == 2 ? at + ah - h : at + (ah - h) / 2;
    return TIERect{Clamp32(left), Clamp32(top), Clamp32(left + w), Clamp32(top + h)};
  };
  auto fit = [&](int p) { return place(p, fw, fh); };
  // Z is the percentage taken off each side length: with Z = 20, 800 by 600 shrinks to 640 by 480.
  auto zoomed = [&](int p) { return place(p, MulDivRound(fw, 100 - Z, 100), MulDivRound(fh, 100 - Z, 100)); };
  auto full = [&] { return place(4, aw, ah); };
  auto fullZoomed = [&](int p) { return place(p, MulDivRound(aw, 100 - Z, 100), MulDivRound(ah, 100 - Z, 100)); };

  const int t = int(PanZoomType);
  // Each path once; its reverse swaps start and end.
  int base = t;
  bool reverse = false;
  // An entry that differs from its index marks a reverse: type 3 maps to 0 and so moves from
  // bottom right to top left.
  static const int reverseOf[18] = {0, 1, 1, 0, 4, 5, 6, 7, 4, 5, 6, 7, 12, 13, 14, 12, 13, 14};
  if (t < 18) {
    base = reverseOf[t];
    reverse = base != t;
  } else if (t >= 23 && t <= 27) {
    base = t - 5;
    reverse = true;
  } else if (t >= 37) {
    base = t - 9;
    reverse = true;
  }
  TIERect s{}, e{};
  switch (base) {
    case 0: s = zoomed(0); e = zoomed(8); break;
    case 1: s = zoomed(2); e = zoomed(6); break;
    case 4: s = zoomed(0); e = zoomed(4); break;
    case 5: s = zoomed(2); e = zoomed(4); break;
    case 6: s = zoomed(6); e = zoomed(4); break;
    case 7: s = zoomed(8); e = zoomed(4); break;
    case 12:
    case 13:
    case 14: {
      // Along the image's long way: vertical for a portrait picture of the display's
      // proportions or a picture taller than the display, else horizontal.
      const bool vertical = sameAspect ? portrait : tall;
      // Base 12 goes from one edge to the opposite one, 13 from the first edge to the centre and
      // 14 from the far edge to the centre.
      const int from = base == 14 ? (vertical ? 7 : 5) : (vertical ? 1 : 3);
      const int to = base == 12 ? (vertical ? 7 : 5) : 4;
      // With matching proportions the fitted box nearly fills the area and has almost no room to
      // travel, so the smaller zoomed box is moved instead.
      if (sameAspect) {
        s = zoomed(from);
        e = zoomed(to);
      } else {
        s = fit(from);
        e = fit(to);
      }
      break;
    }
    case 18: case 19: case 20: case 21: case 22: {
      // Yields 0, 2, 4, 6 and 8, the four corners and the centre.
      const int p = (base - 18) * 2;
      s = fit(p);
      e = zoomed(p);
      break;
    }
    default:  // 28..36
      // Starts from the whole usable area and shrinks towards one of the nine positions, keeping
      // the area's proportions rather than the display's.
      s = full();
      e = fullZoomed(base - 28);
      break;
  }
  if (reverse) std::swap(s, e);
  StartRect = s;
  EndRect = e;
}
