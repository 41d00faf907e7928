#include "imaging/view/iexTransitions.h"

#include "imaging/view/IEViewBase.h"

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
  fTimer->SetInterval(1);
  fTimer->SetOnTimer([this](PlatformUI::TComponent*) { TimerStep(); });
}

TIETimedTransitionEffects::~TIETimedTransitionEffects() { fTimer.reset(); }

IEViews::TIEView* TIETimedTransitionEffects::OwnerView() const { return dynamic_cast<IEViews::TIEView*>(fOwner); }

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
  const bool startable = (w >= 2 || h >= 2) && src->Height() == h && src->Width() == w && tgt->Width() == w &&
                         tgt->Height() == h && src->BitCount() == 24 && tgt->BitCount() == 24;
  std::unique_ptr<TBitmap> s, t;
  if (startable) {
    s = CopyShot(*src);
    t = CopyShot(*tgt);
  }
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
  fStartTick = PlatformClock::GetTickCount();
  fTimer->SetEnabled(true);
}

void TIETimedTransitionEffects::Stop() {
  if (!fRunning || Transition() == iettNone) return;
  fTimer->SetEnabled(false);
  fRunning = false;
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

int32_t TIETimedTransitionEffects::TimingStep(TIETransitionTiming Timing, double t) {
  double v;
  switch (Timing) {
    case iettExponential: v = std::exp(5 * t - 2.718) / 10 * 1024; break;
    case iettLogarithmic: v = (std::log(10 * t) + 2.718) / 5 * 1024; break;
    default: v = t * 1024; break;
  }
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
    for (int32_t x = 0; x < Frame.Width(); ++x, p += 3) o[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  PlatformCanvas::SetDIBitsToDevice(dc, 0, 0, PlatformCanvas::TSurface{px.data(), Frame.Width(), Frame.Height()});
  PlatformUI::ReleaseDC(wnd, dc);
}

void TIETimedTransitionEffects::TimerStep() {
  if (!fRunning) return;
  const int32_t step = fNextStep;
  if (OnTransitionStep) OnTransitionStep(fOwner, step);
  if (!fRunning) return;  // the handler stopped the run
  // The step as a percentage converts back to exactly this step (25 * step / 256 is exact).
  CreateBitmap(float(step) * 100.0f / 1024.0f, fFrame.get());
  DrawOnOwner(*fFrame);
  if (fOnTransitionPaint) fOnTransitionPaint(fOwner, CurrentView(), this, step);
  if (!fRunning) return;
  const uint32_t elapsed = PlatformClock::GetTickCount() - fStartTick;
  if (int64_t(elapsed) >= int64_t(Duration())) {
    if (fUpdateOnStop && Transition() != iettPanZoom) {
      DrawOnOwner(*TargetShot());
      if (fOnTransitionPaint) fOnTransitionPaint(fOwner, TargetShot(), this, 1024);
    }
    Stop();
    return;
  }
  fNextStep = TimingStep(Timing(), double(elapsed) / double(Duration()));
}
