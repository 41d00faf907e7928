// The image view's transitions and playback: the pictures before and after a change are
// shots of the view as it looks (background and gadgets included), the timed transition
// draws the frames between them on the view's window, and the frame timer steps the
// view's load/save component through the frames of a multi-frame file.
#include <algorithm>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/iexTransitions.h"
#include "imaging/view/imagingview.h"
#include "platform/PlatformBitmap.h"
#include "platform/Windows.h"

namespace IEViews {

using namespace PlatformUI;

// Deleting needs the complete type, which iexTransitions.h supplies here; code that merely holds
// the pointer can do with a declaration.
void TImagingView::TTransitionDeleter::operator()(TIETimedTransitionEffects* T) const { delete T; }

// The effects object is created on first need and then kept, so handlers, timing and the source
// shot survive from one call to the next. Release drops it, after which the next call starts with
// a fresh one.
TIETimedTransitionEffects* TImagingView::EnsureTransition() {
  if (!fTransition) fTransition.reset(new TIETimedTransitionEffects(this));
  return fTransition.get();
}

void TImagingView::ShotView(Platform::TPlatformBitmap* Shot) {
  // PaintToEx writes 24-bit pixels through the wrapper, so a shot of another depth or without any
  // area is left untouched.
  if (!Shot || Shot->BitCount() != 24 || Shot->Width() <= 0 || Shot->Height() <= 0) return;
  // The shot's own pixels are painted through a wrapper: no copy of the client area.
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Shot, false);
  if (wrap.PixelFormat() != ie24RGB) return;
  PaintToEx(&wrap, nullptr, true, true);
}

// Call this while the view still shows the old picture. It stores the "before" shot; after the
// caller changes the view, RunTransition takes the "after" shot. The sizes are set before the shot
// because ShotView ignores a bitmap without area.
void TImagingView::PrepareTransition() {
  const int32_t w = GetClientWidth(), h = GetClientHeight();
  if (w <= 0 || h <= 0) return;
  TIETimedTransitionEffects* t = EnsureTransition();
  t->SetSizes(w, h);
  ShotView(t->SourceShot());
}

// All the RunTransition overloads end here. Effect, duration, background, target shot and full
// image are handed over before Run, so the run starts with its complete input.
void TImagingView::StartTransitionRun(TIETransitionType Effect, int32_t Duration, bool EndAtVisibleRect) {
  TIETimedTransitionEffects* t = EnsureTransition();
  fTransitionEffect = Effect;
  // A duration of zero or less becomes 1, so the effects object is never given an empty time span
  // from here.
  fTransitionDuration = Duration <= 0 ? 1 : Duration;
  t->SetTransition(Effect);
  t->SetDuration(fTransitionDuration);
  t->SetBackground(Background());
  ShotView(t->TargetShot());
  t->SetFullImage(fIEBitmap);
  t->Run(true);
  if (Effect == iettPanZoom && EndAtVisibleRect) {
    const TRect r = GetVisibleBitmapRect();
    t->SetEndRect(TIERect{r.Left, r.Top, r.Right, r.Bottom});
  }
  // fTransitionEffect names an effect just while this call is at work; fTransitionDuration keeps
  // its value afterwards.
  fTransitionEffect = iettNone;
}

void TImagingView::RunTransition(TIETransitionType Effect, int32_t Duration) {
  if (GetClientWidth() <= 0 || GetClientHeight() <= 0) return;
  StartTransitionRun(Effect, Duration, true);
}

void TImagingView::RunTransition(TIETransitionType Effect, int32_t Duration, const TIERect& StartRect,
                                 const TIERect& EndRect, bool bMaintainAspectRatio) {
  TIETimedTransitionEffects* t = EnsureTransition();
  TIERect s = StartRect, e = EndRect;
  // The areas are fitted to the client area's proportions, within the image's size. An empty image
  // has no proportions to work with, so the rectangles then pass as given.
  if (bMaintainAspectRatio && !IsEmpty()) {
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    CoverRectWithAspect(StartRect, cw, ch, fIEBitmap->Width(), fIEBitmap->Height(), s);
    CoverRectWithAspect(EndRect, cw, ch, fIEBitmap->Width(), fIEBitmap->Height(), e);
  }
  // The areas are stored before the client size is tested, so they are kept even when the window
  // is too small for a run.
  t->SetStartRect(s);
  t->SetEndRect(e);
  // The areas asked for are the run's: the visible area does not replace the end.
  if (GetClientWidth() <= 0 || GetClientHeight() <= 0) return;
  StartTransitionRun(Effect, Duration, false);
}

void TImagingView::RunTransition(TIETransitionType Effect, int32_t Duration, TIEPanZoomType PanZoomEffect,
                                 int32_t iZoomLevel) {
  // The named pan or zoom is turned into a start and an end rectangle, and the overload above does
  // the rest with the aspect ratio maintained.
  TIERect s{}, e{};
  GetPanZoomRects(GetClientWidth(), GetClientHeight(), fIEBitmap->Width(), fIEBitmap->Height(), PanZoomEffect, iZoomLevel,
                  s, e);
  RunTransition(Effect, Duration, s, e, true);
}

void TImagingView::AbortTransition() {
  // With no effects object there is nothing to stop, and none is created for it.
  if (fTransition) fTransition->Stop();
}

bool TImagingView::TransitionRunning() const { return fTransition && fTransition->Running(); }

// The event getters answer with an empty handler when no effects object exists; asking does not
// create one.
TIETransitionStopEvent TImagingView::OnTransitionStop() const {
  return fTransition ? fTransition->OnTransitionStop : TIETransitionStopEvent();
}
void TImagingView::SetOnTransitionStop(TIETransitionStopEvent Value) {
  // The handlers live in the effects object, so setting one, even an empty one, creates that
  // object.
  EnsureTransition()->OnTransitionStop = std::move(Value);
}
TIETransitionStepEvent TImagingView::OnTransitionStep() const {
  return fTransition ? fTransition->OnTransitionStep : TIETransitionStepEvent();
}
void TImagingView::SetOnTransitionStep(TIETransitionStepEvent Value) {
  EnsureTransition()->OnTransitionStep = std::move(Value);
}
TIEOnTransitionPaint TImagingView::OnTransitionPaint() const {
  return fTransition ? fTransition->OnTransitionPaint() : TIEOnTransitionPaint();
}
void TImagingView::SetOnTransitionPaint(TIEOnTransitionPaint Value) {
  EnsureTransition()->SetOnTransitionPaint(std::move(Value));
}
// Unlike the event getters, this one creates the effects object, since the timing it reports is
// stored there. That is why it is not const.
TIETransitionTiming TImagingView::TransitionTiming() { return EnsureTransition()->Timing(); }
void TImagingView::SetTransitionTiming(TIETransitionTiming Value) { EnsureTransition()->SetTiming(Value); }

// ---- playback ------------------------------------------------------------------------

void TImagingView::SetPlaying(bool Value) {
  // Setting the same value again does nothing, so a running frame's delay is not restarted.
  if (Value == fPlaying) return;
  fPlaying = Value;
  if (Value) PlayFrameTimerStart();
  else PlayFrameTimerStop();
}

void TImagingView::PlayFrameTimerStart() {
  // The old timer is always dropped first, so at most one is running. Each start covers one frame:
  // PlayTimerTick stops it, moves on and starts it again with the new frame's own delay.
  PlayFrameTimerStop();
  if (!fPlaying) return;
  int32_t delay = 0;
  if (fImagingIO) {
    const TIOParamsVals& p = fImagingIO->Params();
    // Fewer than two images leave the delay at 0 and no timer is set. With more, a missing or
    // negative delay counts as 100 ms.
    if (p.ImageCount() >= 2) {
      delay = p.ImageDelayTime();
      if (delay <= 0) delay = 100;
    }
  }
  // Timer number 1 is the one that TransitionGestureMessage looks for. Without a parent window no
  // timer starts, though fPlaying stays set.
  if (delay > 0 && HasParentWindow()) fPlayTimer = SetTimer(Handle(), 1, uint32_t(delay));
}

void TImagingView::PlayFrameTimerStop() {
  if (fPlayTimer == 0) return;
  // The timer belongs to the window, so it is killed only while a handle exists; fPlayTimer is
  // cleared either way.
  if (HandleAllocated()) KillTimer(Handle(), 1);
  fPlayTimer = 0;
}

void TImagingView::PlayTimerTick() {
  PlayFrameTimerStop();
  if (!fImagingIO) return;
  const TIOParamsVals& p = fImagingIO->Params();
  // With three images the index runs 0, 1, 2; at 2 the test fails and playback goes back to the
  // first. Without PlayLoop it stops there, showing the first image and not the last.
  if (p.ImageIndex() < p.ImageCount() - 1) {
    fImagingIO->Seek(ieioSeekNext);
  } else {
    fImagingIO->Seek(ieioSeekFirst);
    if (!PlayLoop) {
      SetPlaying(false);
      return;
    }
  }
  // If the load was aborted, the next tick is not scheduled.
  if (!fImagingIO->Aborting()) PlayFrameTimerStart();
}

void TImagingView::StopTransitionAndPlayback() {
  if (fTransition) fTransition->Stop();
  // Only the timer stops here; fPlaying keeps its value, so PlayFrameTimerStart can resume.
  // ReleaseTransitionAndPlayback below clears the flag as well.
  PlayFrameTimerStop();
}

void TImagingView::ReleaseTransitionAndPlayback() {
  PlayFrameTimerStop();
  fPlaying = false;
  // The transition lets go of the view without stopping through it (no update, no event).
  fTransition.reset();
}

// A result of true means the message is finished with; false lets the caller go on handling it. A
// resize is therefore passed on after stopping the transition, whose shots were made for the old
// client size.
bool TImagingView::TransitionGestureMessage(TMessage& M) {
  switch (M.Msg) {
    case WM_SIZE:
      if (fTransition) fTransition->Stop();
      return false;
    case WM_TIMER:
      // Timers with another number are not the playback's and are left to the caller.
      if (M.WParam != 1) return false;
      PlayTimerTick();
      M.Result = 0;
      return true;
    case WM_GESTURENOTIFY:
      // The base class handles the notification first, then the view adds its own gesture setup.
      ViewBase::WndProc(M);
      GestureNotifyMessage();
      return true;
    case WM_GESTURE:
      // Result is set to 1 before the gesture is tried and becomes 0 once it was handled, so a
      // refused gesture leaves with 1.
      M.Result = 1;
      if (!GestureMessage(uint32_t(M.LParam))) return false;
      M.Result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace IEViews
