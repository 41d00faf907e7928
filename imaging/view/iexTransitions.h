// The timed transition: the frame engine of IETransitions.h run live on a window. A timer
// advances the progress from 0 to 1024 over Duration milliseconds by the chosen timing curve
// and each tick draws one frame into the owner's client area. The owner is any windowed
// control; a view (IEViews::TIEView) keeps its painting locked while the frames are drawn
// and is updated at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/core/canvas/IETransitions.h"
#include "imaging/view/IEViewTransitionTypes.h"

namespace PlatformUI {
class TComponent;
class TWinControl;
class TTimer;
}  // namespace PlatformUI
namespace IEViews {
class TIEView;
}

class TIETimedTransitionEffects : public TIETransitionEffects {
 public:
  // Owner: the control drawn on, or null (then only the offline frames of the engine).
  explicit TIETimedTransitionEffects(PlatformUI::TWinControl* Owner);
  ~TIETimedTransitionEffects();

  PlatformUI::TWinControl* Owner() const { return fOwner; }
  bool Running() const { return fRunning; }
  // The step the next timer frame shows.
  int32_t Step() const { return fRunning ? fNextStep : TIETransitionEffects::Step(); }
  PlatformUI::TTimer* Timer() const { return fTimer.get(); }

  // Stops a run first; then the engine's frame size.
  void SetSizes(int32_t Width, int32_t Height);
  // Starts the timed run from the source shot to the target shot (both of the frame size):
  // nothing for iettNone; a frame of less than 2 pixels both ways, or shots of another
  // size, does not start.
  void Run(bool UpdateOnStop);
  // Ends a run: the timer stops, the shots shrink to 1 x 1, the owner's painting lock is
  // released, the owner updated when asked for, and OnTransitionStop fires.
  void Stop();

  // The step of a timing curve at t = elapsed / duration, limited to 0..1024.
  static int32_t TimingStep(TIETransitionTiming Timing, double t);

  TIETransitionStopEvent OnTransitionStop;
  TIETransitionStepEvent OnTransitionStep;
  const TIEOnTransitionPaint& OnTransitionPaint() const { return fOnTransitionPaint; }
  void SetOnTransitionPaint(TIEOnTransitionPaint Value) { fOnTransitionPaint = std::move(Value); }

 protected:
  // A letterboxed pan-zoom frame is cleared with the owner's background when the owner is
  // an image view (its style, not only its colour).
  void ClearPanZoomFrame(TBitmap& Frame) override;

 private:
  void TimerStep();
  void DrawOnOwner(TBitmap& Frame);
  IEViews::TIEView* OwnerView() const;

  PlatformUI::TWinControl* fOwner = nullptr;
  std::unique_ptr<PlatformUI::TTimer> fTimer;
  std::unique_ptr<TBitmap> fFrame;
  bool fRunning = false;
  bool fUpdateOnStop = false;
  bool fPaintLocked = false;
  int32_t fNextStep = 0;
  uint32_t fStartTick = 0;
  TIEOnTransitionPaint fOnTransitionPaint;
};

// The start and end rectangles (image pixels) of a pan-zoom path for a display of
// DisplayWidth x DisplayHeight over an image of ImageWidth x ImageHeight; ZoomLevel is the
// percentage the zoomed rectangles lose (below 2: 20). Sizes that leave no area inside the
// 2-pixel margin, or an unknown type, give two empty rectangles.
void GetPanZoomRects(int32_t DisplayWidth, int32_t DisplayHeight, int32_t ImageWidth, int32_t ImageHeight,
                     TIEPanZoomType PanZoomType, int32_t ZoomLevel, TIERect& StartRect, TIERect& EndRect);
