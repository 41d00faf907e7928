// The image view's services: messages from background work, delayed mirroring of the image
// into another view (post frames), smooth scrolling and zooming, and the delayed-filter
// countdown with its 210 ms timer.
#include <algorithm>
#include <cmath>

#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/io/frontend/IEIOThread.h"
#include "imaging/view/imagingview.h"
#include "platform/InputDriver.h"
#include "platform/MainThread.h"

namespace IEViews {

using namespace PlatformUI;

// ---- messages from other threads -------------------------------------------------------

namespace {
// Initialising this constant registers the hook as a side effect, so background code that knows a
// view as a plain TIEView can reach PostFromWorker without a setup call. The value itself carries
// no information.
const bool kViewPosterInstalled = [] {
  IESetViewPoster([](::TIEView* View, TIEViewPost What, int32_t A, int32_t B) {
    return TImagingView::PostFromWorker(View, int32_t(What), A, B);
  });
  return true;
}();
}  // namespace

// Queues a message instead of redrawing at once, which is why PostFromWorker can use it off the
// main thread. Without a window nothing is queued.
void TImagingView::PostUpdate(bool ImageChanged) {
  (void)kViewPosterInstalled;
  if (HandleAllocated()) PostMessage(Handle(), WM_VIEWUPDATE, WPARAM(ImageChanged ? 1 : 0));
}

// Runs a notification at once on the main thread and otherwise hands it over by window message or
// by the main thread's queue. False means that View is null or not a TImagingView; true from a
// worker means handed over, not yet carried out.
bool TImagingView::PostFromWorker(::TIEView* View, int32_t What, int32_t A, int32_t B) {
  auto* v = dynamic_cast<TImagingView*>(View);
  if (!v) return false;
  auto apply = [v, What, A, B] {
    switch (What) {
      case iepUpdate:
        v->Update();
        v->ImageChange();
        break;
      case iepProgress:
        if (v->fOnProgress) v->fOnProgress(v->Self(), A);
        break;
      case iepFinishWork:
        if (v->fOnFinishWork) v->fOnFinishWork(v->Self());
        break;
      case iepDpi:
        v->LockUpdate();
        v->SetDPI(A, B);
        v->UnLockUpdateEx();
        break;
      default:
        break;
    }
  };
  if (TMainThread::Instance().IsMainThread()) {
    apply();
    return true;
  }
  // From a worker: through the window's queue when the window exists, else through the
  // main thread's; either way the view may be gone by then.
  if (v->HandleAllocated()) {
    // iepDpi carries two values and has no message of its own here, so it goes through the queue
    // below even when the window exists.
    switch (What) {
      case iepUpdate: v->PostUpdate(true); return true;
      case iepProgress: v->PostProgress(A); return true;
      case iepFinishWork: v->PostFinishWork(); return true;
      default: break;
    }
  }
  // The closure carries its own copy of the alive flag's handle and tests the flag when it runs,
  // before v is used. Testing it at posting time would say nothing about the moment of execution.
  TMainThread::Instance().Post([apply, alive = v->fAliveFlag] {
    if (*alive) apply();
  });
  return true;
}


void TImagingView::PostProgress(int32_t Percent) {
  if (HandleAllocated()) PostMessage(Handle(), WM_VIEWPROGRESS, WPARAM(Percent));
}

void TImagingView::PostFinishWork() {
  if (HandleAllocated()) PostMessage(Handle(), WM_VIEWFINISHWORK);
}

// ---- post frames -------------------------------------------------------------------------

void TImagingView::BeginPostFrames(TImagingView* Target, int32_t Delay, int32_t Interval) {
  // Ending an earlier link first leaves a target with at most one ring. It happens before the
  // arguments are checked, so a call with an unusable interval still stops the mirroring.
  EndPostFrames(Target);
  // The ring holds Delay div Interval frames: without a positive interval there is none.
  if (!Target || Target == this || Interval <= 0 || Delay < 0) return;
  // A delay of 1000 with an interval of 100 gives 12 buffers. The positions below wrap at n - 1,
  // so frames circulate through 11 of them.
  const int64_t count = int64_t(Delay / Interval) + 2;
  if (count > 4096) return;  // a ring of more frames than any display delay needs
  auto link = std::make_unique<TPostFrame>();
  link->Target = Target;
  link->Delay = Delay;
  link->Interval = Interval;
  for (int64_t i = 0; i < count; ++i) link->Buffers.push_back(std::make_unique<TIEBitmap>());
  // The raw pointer stays valid when link moves into fPostFrames, because the object itself stays
  // where it is on the heap. The object also owns the timer, so erasing the link ends the ticks
  // that use p.
  TPostFrame* p = link.get();
  link->Timer = std::make_unique<TTimer>(nullptr);
  link->Timer->SetInterval(uint32_t(Interval));
  const auto alive = fAliveFlag;
  link->Timer->SetOnTimer([this, p, alive](TComponent*) {
    if (!*alive) return;
    const size_t n = p->Buffers.size();
    // Saturates instead of wrapping to a negative number, which would halt the display of frames.
    p->Elapsed = int32_t(std::min<int64_t>(int64_t(p->Elapsed) + p->Interval, INT32_MAX));
    // Reading comes before writing, since both reach the same slot in time. With delay 1000 and
    // interval 100, tick 11 is the first to show a frame, the one stored by tick 1, ten intervals
    // earlier; tick 12 then overwrites that slot.
    if (p->Elapsed > p->Delay) {
      TIEBitmap* shown = p->Target->IEBitmap();
      if (shown) shown->Assign(p->Buffers[p->NextToRead].get());
      p->Target->Update();
      p->NextToRead = p->NextToRead + 1 >= n - 1 ? 0 : p->NextToRead + 1;
    }
    p->Buffers[p->NextToWrite]->Assign(fIEBitmap);
    p->NextToWrite = p->NextToWrite + 1 >= n - 1 ? 0 : p->NextToWrite + 1;
  });
  fPostFrames.push_back(std::move(link));
  // A target destroyed first unlinks itself (Notification), so no tick reaches it.
  Target->FreeNotification(this);
}

// Looks for a tie in either direction, through the navigator or through post frames. EndPostFrames
// asks this before it drops the free notification, which another tie may still need.
bool TImagingView::LinkedTo(const TImagingView* Other) const {
  if (!Other) return false;
  if (fNavigator == Other || Other->fNavigator == this) return true;
  for (const auto& p : fPostFrames)
    if (p->Target == Other) return true;
  for (const auto& p : Other->fPostFrames)
    if (p->Target == this) return true;
  return false;
}

// The link is erased before LinkedTo is asked, or it would itself count as a tie. The loop must
// return after the erase, because the iterator is no longer valid.
void TImagingView::EndPostFrames(TImagingView* Target) {
  for (auto it = fPostFrames.begin(); it != fPostFrames.end(); ++it)
    if ((*it)->Target == Target) {
      fPostFrames.erase(it);
      if (!LinkedTo(Target)) RemoveFreeNotification(Target);
      return;
    }
}

size_t TImagingView::PostFramesBuffers(TImagingView* Target) const {
  for (const auto& p : fPostFrames)
    if (p->Target == Target) return p->Buffers.size();
  return 0;
}

// ---- smooth scrolling and zooming ----------------------------------------------------------

void TImagingView::StopSmoothScroll() { fSmoothScrollTimer.reset(); }

// A SmoothScrollValue of zero means jumping straight there. While a scroll is running, another
// call just changes the destination and the same timer carries on towards it. The first step is
// taken at once, without waiting for the 30 ms interval.
void TImagingView::SetViewXYSmooth(int32_t X, int32_t Y) {
  if (SmoothScrollValue == 0) {
    SetViewXY(X, Y);
    return;
  }
  fSmoothScrollDestX = X;
  fSmoothScrollDestY = Y;
  if (fSmoothScrollTimer) return;
  fSmoothScrollTimer = std::make_unique<TTimer>(nullptr);
  fSmoothScrollTimer->SetInterval(30);
  const auto alive = fAliveFlag;
  fSmoothScrollTimer->SetOnTimer([this, alive](TComponent*) {
    if (*alive) SmoothScrollStep();
  });
  SmoothScrollStep();
}

void TImagingView::SmoothScrollStep() {
  if (!fSmoothScrollTimer) return;
  const double v = SmoothScrollValue;
  // Each step covers 1/v of the remaining distance: from 0 to 100 with v = 4 the positions are 25,
  // 44, 58 and so on. The subtraction is done in double so that distant coordinates cannot
  // overflow.
  const int32_t nx = int32_t(std::nearbyint(fViewX - (double(fViewX) - fSmoothScrollDestX) / v));
  const int32_t ny = int32_t(std::nearbyint(fViewY - (double(fViewY) - fSmoothScrollDestY) / v));
  const int32_t ox = fViewX, oy = fViewY;
  // SetViewXY stops a smooth scroll of its own: this one's timer is kept aside meanwhile.
  std::unique_ptr<TTimer> keep = std::move(fSmoothScrollTimer);
  SetViewXY(nx, ny);
  fSmoothScrollTimer = std::move(keep);
  // Steps below half a pixel change nothing: the animation ends short of the target.
  if ((fViewX == ox && fViewY == oy) || GetKeyState(VK_LBUTTON) < 0) {
    fSmoothScrollTimer.reset();
    // The timer is gone before the handler runs, so a handler that starts another scroll gets a
    // fresh one. The argument 0 stands for scrolling; SmoothZoomStep passes 1.
    if (OnFinishSmoothTask) OnFinishSmoothTask(Self(), 0);
  }
}

void TImagingView::SetZoomSmooth(double Value) {
  if (SmoothZoomValue == 0) {
    SetZoom(Value);
    return;
  }
  // Written as a negated comparison so that NaN is refused together with zero and negative values.
  if (!(Value > 0) || !ZoomAcceptable(Value, 2)) return;
  fSmoothZoomDest = Value;
  if (fSmoothZoomTimer) return;
  fSmoothZoomTimer = std::make_unique<TTimer>(nullptr);
  fSmoothZoomTimer->SetInterval(30);
  const auto alive = fAliveFlag;
  fSmoothZoomTimer->SetOnTimer([this, alive](TComponent*) {
    if (*alive) SmoothZoomStep();
  });
  SmoothZoomStep();
}

void TImagingView::SmoothZoomStep() {
  if (!fSmoothZoomTimer) return;
  // A signed share of the remaining distance: from 100 to 200 with SmoothZoomValue 4, d is -25 and
  // the zoom becomes 125, then 143.75.
  const double d = (fZoomX - fSmoothZoomDest) / SmoothZoomValue;
  SetZoom(fZoomX - d);
  bool end = false;
  // For a positive SmoothZoomValue this holds when the distance before the step was at most one
  // percentage point. The zoom is then set to the exact destination, which the shrinking steps
  // would approach without reaching.
  if (std::fabs(d) <= 1.0 / SmoothZoomValue) {
    SetZoom(fSmoothZoomDest);
    end = true;
  } else if (GetKeyState(VK_LBUTTON) < 0) {
    end = true;
  }
  if (end) {
    fSmoothZoomTimer.reset();
    if (OnFinishSmoothTask) OnFinishSmoothTask(Self(), 1);
  }
}

// ---- the delayed-filter countdown ----------------------------------------------------------

void TImagingView::EnsureOutlineTimer() {
  // StablePass disables the timer but keeps it, so it just needs switching on again, and repeated
  // calls do no harm.
  if (fOutlineTimer) {
    fOutlineTimer->SetEnabled(true);
    return;
  }
  fOutlineTimer = std::make_unique<TTimer>(nullptr);
  fOutlineTimer->SetInterval(210);
  const auto alive = fAliveFlag;
  fOutlineTimer->SetOnTimer([this, alive](TComponent*) {
    if (*alive) OutlinePass(iopTimer);
  });
}

void TImagingView::StablePass() {
  // The test for a positive count makes the redraw happen once, on the step from 1 to 0, and not
  // on later passes.
  if (fStable > 0) {
    --fStable;
    // The motion stopped: draw once more, now with the filter.
    if (fStable == 0) Update();
  }
  if (fStable2 > 0) --fStable2;
  // The timer rests when both counters have run out, until EnsureOutlineTimer wakes it.
  if (fOutlineTimer && fStable <= 0 && fStable2 <= 0) fOutlineTimer->SetEnabled(false);
}

// ---- cursors, hints, visible area, resolution ------------------------------------------

void TImagingView::SetTempCursor(int32_t Value, bool SetScreen) {
  int32_t c = Value;
  if (OnSetCursor) OnSetCursor(Self(), c);
  // The handler above is called even with automatic cursors off; just the view's own change is
  // skipped.
  if (!fAutoCursors) return;
  SetCursor(c);
  fCursor = c;
  if (SetScreen) {
    // Remembers the screen cursor for RestoreCursor, where -1 means that none is kept.
    fWasScreenCursor = PlatformUI::GetCursor();
    PlatformUI::SetCursor(c);
  }
}

void TImagingView::RestoreCursor() {
  SetTempCursor(fLCursor, false);
  if (fWasScreenCursor != -1) {
    PlatformUI::SetCursor(fWasScreenCursor);
    fWasScreenCursor = -1;
  }
}

void TImagingView::SetInteractionHint(const std::string& Text, int32_t X, int32_t Y, const std::string& MinText) {
  fInteractionHint = Text;
  fInteractionHintX = X;
  fInteractionHintY = Y;
  fInteractionHintMinText = MinText;
}

// Right and bottom are converted from the first screen position past the area and stepped back by
// one, so the rectangle includes its last column and row.
TRect TImagingView::GetVisibleBitmapRect() {
  return TRect{XScr2Bmp(fOffX), YScr2Bmp(fOffY), XScr2Bmp(GetClientWidth() - fOffX) - 1,
               YScr2Bmp(GetClientHeight() - fOffY) - 1};
}

void TImagingView::SetVisibleBitmapRect(const TRect& Value) {
  // Held across the zoom and both scroll calls so that the states between them are not painted.
  // The catch block releases the lock before passing the exception on, keeping the calls paired.
  LockPaint();
  try {
    TIERect r{Value.Left, Value.Top, Value.Right, Value.Bottom};
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    if (!IsEmpty()) CoverRectWithAspect(r, cw, ch, fIEBitmap->Width(), fIEBitmap->Height(), r);
    const int64_t height = int64_t(r.Bottom) - r.Top;
    if (height > 0) {
      // A client height of 600 over 300 bitmap rows gives f = 2, so the zoom is 200 and a left
      // edge at 50 becomes view position 100. The zoom is set first because the view position
      // counts zoomed pixels.
      const double f = double(ch) / double(height);
      auto nearest = [](double v) { return int32_t(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX))); };
      SetZoom(f * 100);
      SetViewX(nearest(r.Left * f));
      SetViewY(nearest(r.Top * f));
    }
  } catch (...) {
    UnLockPaint();
    throw;
  }
  UnLockPaint();
}

void TImagingView::CenterImage() {
  // Half the overhang is scrolled away: 1000 columns at 150 percent in a client 800 wide give
  // (1500 - 800) / 2 = 350. A smaller image gives a negative value, which is left to SetViewXY.
  const double w = fIEBitmap->Width() * fZoomX / 100, h = fIEBitmap->Height() * fZoomY / 100;
  auto t = [](double v) { return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX))); };
  SetViewXY(t((w - GetClientWidth()) / 2), t((h - GetClientHeight()) / 2));
}

void TImagingView::SetHighlightedPixel(TPoint Value) {
  // A negative coordinate means that no pixel is highlighted, so there is no old mark to repaint.
  if (HighlightedPixel.X >= 0 && HighlightedPixel.Y >= 0 && HandleAllocated()) {
    TIELayer* L = CurrentLayer();
    const TRect r{L ? LayerConvXBmp2Scr(L, HighlightedPixel.X) - 5 : 0, L ? LayerConvYBmp2Scr(L, HighlightedPixel.Y) - 5 : 0,
                  L ? LayerConvXBmp2Scr(L, HighlightedPixel.X + 1) + 5 : 0, L ? LayerConvYBmp2Scr(L, HighlightedPixel.Y + 1) + 5 : 0};
    fDBToDraw = true;
    InvalidateRect(Handle(), &r, false);
    HighlightedPixel = TPoint{-1, -1};
  }
  HighlightedPixel = Value;
  fDBToDraw = true;
  if (HandleAllocated()) {
    InvalidateRect(Handle(), nullptr, false);
    fFullUpdateRequest = true;
    UpdateWindow(Handle());
  }
}

// Resamples in proportion to the vertical resolution: 1000 rows at 100 DPI become 3000 at 300. The
// ratio between the axes is kept, so 200 by 100 DPI becomes 600 by 300. Both old values are read
// first, because the setters replace them.
void TImagingView::ChangeResolution(int32_t NewDPI, TResampleFilter Filter) {
  const int32_t dx = DPIX(), dy = DPIY();
  if (dx == 0 || dy == 0 || NewDPI <= 0) return;
  const double h = std::nearbyint(double(fIEBitmap->Height()) / dy * NewDPI);
  if (h >= 1 && h <= 1e6) {
    auto proc = TImagingProc::CreateFromBitmap(fIEBitmap);
    proc->OnProgress = fOnProgress;
    proc->Resample(-1, int32_t(h), Filter, false);
  }
  SetDPIY(NewDPI);
  SetDPIX(int32_t(std::nearbyint(double(NewDPI) * dx / dy)));
  CallBitmapChangeEvents();
  Update();
}

}  // namespace IEViews
