// The timed transition on the virtual clock: the timing curves, when a run starts, driver
// scripts stepping the clock by 1 and 250 ms with their event logs, the frames in the
// owner's window, the painting lock of a view owner, and the end of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/PlatformBitmap.h"
#include "platform/Windows.h"
#include "imaging/view/IEViewBase.h"
#include "imaging/view/iexTransitions.h"

namespace ie_timed_transition_test {

using namespace PlatformUI;

namespace {

// A control that keeps a view's painting lock and update in the log.
class TLoggedView : public IEViews::TIEView {
 public:
  explicit TLoggedView(TComponent* Owner, std::vector<std::string>& Log) : TIEView(Owner), fLog(Log) {}
  void LockPaint() override { fLog.push_back("lock"); }
  int32_t NPUnLockPaint() override {
    fLog.push_back("unlock");
    return 0;
  }
  void Update() override { fLog.push_back("update"); }

 private:
  std::vector<std::string>& fLog;
};

void Paint(Platform::TPlatformBitmap& b, uint8_t B, uint8_t G, uint8_t R) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      uint8_t* p = b.ScanLine(y) + x * 3;
      p[0] = B;
      p[1] = G;
      p[2] = R;
    }
}

class IETimedTransition : public testing::Test {
 protected:
  void SetUp() override {
    PlatformClock::UseVirtualClock(true, 50000);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 200, 150);
    view = new TLoggedView(form, log);
    view->SetBounds(0, 0, 40, 30);
    view->SetParent(form);
    form->HandleNeeded();
    ProcessMessages();
  }
  void TearDown() override {
    delete form;
    ProcessMessages();
    PlatformClock::UseVirtualClock(false);
  }

  // A run of W x H from blue to red with every event logged.
  std::unique_ptr<TIETimedTransitionEffects> Make(TIETransitionType Type, int32_t W, int32_t H,
                                                  int32_t Duration = 1000) {
    auto t = std::make_unique<TIETimedTransitionEffects>(view);
    t->SetTransition(Type);
    t->SetDuration(Duration);
    t->SetSizes(W, H);
    Paint(*t->SourceShot(), 255, 0, 0);
    Paint(*t->TargetShot(), 0, 0, 255);
    t->OnTransitionStep = [this](TComponent* s, int32_t step) {
      log.push_back("step " + std::to_string(step) + (s == view ? "" : " wrong sender"));
    };
    t->SetOnTransitionPaint([this](TComponent*, Platform::TPlatformBitmap* b, TIETimedTransitionEffects*, int32_t step) {
      log.push_back("paint " + std::to_string(step) + " " + std::to_string(b->Width()));
    });
    t->OnTransitionStop = [this](TComponent* s) { log.push_back(s == view ? "stop" : "stop wrong sender"); };
    return t;
  }

  // Moves the clock in Step-ms moves for Total ms, running the due timers after each.
  static void Advance(uint64_t Total, uint64_t Step) {
    for (uint64_t t = 0; t < Total; t += Step) {
      PlatformClock::AdvanceClock(Step);
      PlatformClock::RunDueTimers();
    }
  }

  uint32_t ClientPixel(int32_t x, int32_t y) {
    PlatformCanvas::TSurface s;
    EXPECT_TRUE(GetWindowSurface(view->Handle(), s));
    const int32_t border = (s.Width - view->ClientWidth()) / 2;
    return s.Bits[size_t(y + border) * size_t(s.Width) + size_t(x + border)] & 0xFFFFFF;
  }

  std::vector<std::string> log;
  TForm* form = nullptr;
  TLoggedView* view = nullptr;
};

}  // namespace

TEST(IETimedTransitionTiming, CurvesAndLimits) {
  const struct {
    TIETransitionTiming timing;
    double t;
    int32_t step;
  } cases[] = {
      {iettLinear, 0, 0},          {iettLinear, 0.25, 256},      {iettLinear, 1, 1024},
      {iettLinear, 1.5, 1024},     {iettLinear, -1, 0},          {iettExponential, 0, 6},
      {iettExponential, 1, 1003},  {iettExponential, 2, 1024},   {iettLogarithmic, 0, 0},
      {iettLogarithmic, 0.006, 0}, {iettLogarithmic, 0.1, 556},  {iettLogarithmic, 1, 1024},
      {iettLinear, std::nan(""), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TIETimedTransitionEffects::TimingStep(c.timing, c.t), c.step) << int(c.timing) << " " << c.t;
}

TEST_F(IETimedTransition, RunStartsOnlyWithAFrameAndMatchingShots) {
  const struct {
    const char* what;
    TIETransitionType type;
    int32_t w, h;
    bool shrinkTarget;
    bool starts;
  } cases[] = {
      {"none", iettNone, 8, 8, false, false},      {"1 x 1", iettCrossDissolve, 1, 1, false, false},
      {"2 x 1", iettCrossDissolve, 2, 1, false, true}, {"1 x 2", iettLeftRight1, 1, 2, false, true},
      {"target of another size", iettCrossDissolve, 8, 8, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    auto t = Make(c.type, c.w, c.h);
    if (c.shrinkTarget) t->TargetShot()->SetSize(c.w - 1, c.h);
    t->Run(false);
    EXPECT_EQ(t->Running(), c.starts);
    EXPECT_EQ(t->Timer()->Enabled(), c.starts);
    EXPECT_EQ(log, c.starts ? std::vector<std::string>{"lock"} : std::vector<std::string>{});
    t->Stop();
    EXPECT_FALSE(t->Running());
    EXPECT_FALSE(t->Timer()->Enabled());
  }
}

TEST_F(IETimedTransition, ScriptIn250msSteps) {
  auto t = Make(iettCrossDissolve, 4, 3);
  t->Run(true);
  // 250 ms: 25 ticks of the 10 ms timer come due together; each reads the clock at 250.
  // The first draws step 0 (a run's first frame), the others the step the first computed.
  Advance(250, 250);
  EXPECT_EQ(t->Step(), 256);
  std::vector<std::string> expected{"lock", "step 0", "paint 0 4"};
  for (int i = 1; i < 25; ++i) expected.insert(expected.end(), {"step 256", "paint 256 4"});
  EXPECT_EQ(log, expected);
  EXPECT_EQ(t->Frames(), 25);
  // The client area shows the frame of step 256.
  const uint8_t* f = t->CurrentView()->ScanLine(1) + 2 * 3;
  EXPECT_EQ(ClientPixel(2, 1), uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16);
  EXPECT_NE(ClientPixel(2, 1), 0x0000FFu);

  // 750 ms more: the first tick sees 1000 ms, draws its frame, then the target and stops;
  // the ticks still due do not fire.
  log.clear();
  Advance(750, 750);
  EXPECT_EQ(log, (std::vector<std::string>{"step 256", "paint 256 4", "paint 1024 4", "unlock", "update", "stop"}));
  EXPECT_FALSE(t->Running());
  EXPECT_EQ(ClientPixel(3, 2), 0xFF0000u);  // the target's red, as 0x00RRGGBB
  EXPECT_EQ(t->SourceShot()->Width(), 1);
  EXPECT_EQ(t->TargetShot()->Height(), 1);
  EXPECT_EQ(t->CurrentView()->Width(), 1);
  log.clear();
  Advance(100, 10);
  EXPECT_TRUE(log.empty());
  t->Stop();  // not running: no second stop event
  EXPECT_TRUE(log.empty());
}

TEST_F(IETimedTransition, ScriptIn1msSteps) {
  for (TIETransitionTiming timing : {iettLinear, iettExponential, iettLogarithmic}) {
    SCOPED_TRACE(int(timing));
    log.clear();
    auto t = Make(iettLeftRight1, 6, 2);
    t->SetTiming(timing);
    t->Run(false);
    Advance(1200, 1);
    // A tick every 10 ms; the frame of tick k shows the step of tick k-1 (0 at the first),
    // at t = 10 (k-1) / 1000. The tick at 1000 ms draws and ends the run.
    std::vector<std::string> expected{"lock"};
    for (int k = 1; k <= 100; ++k) {
      const double tt = (k - 1) * 10 / 1000.0;
      double v = timing == iettLinear ? tt * 1024
                 : timing == iettExponential ? std::exp(5 * tt - 2.718) / 10 * 1024
                                              : (std::log(10 * tt) + 2.718) / 5 * 1024;
      if (!(v > 0)) v = 0;
      const int32_t step = k == 1 ? 0 : int32_t(std::min(v, 1024.0));
      expected.push_back("step " + std::to_string(step));
      expected.push_back("paint " + std::to_string(step) + " 6");
    }
    expected.insert(expected.end(), {"unlock", "stop"});  // no update, no target frame
    EXPECT_EQ(log, expected);
    EXPECT_EQ(t->Frames(), 100);
  }
}

TEST_F(IETimedTransition, RestartStopAndEndings) {
  // A second Run while running releases the first run's lock, and starts from step 0.
  auto t = Make(iettCrossDissolve, 5, 5);
  t->Run(false);
  Advance(300, 10);
  log.clear();
  t->Run(false);
  EXPECT_EQ(log, (std::vector<std::string>{"unlock", "lock"}));
  EXPECT_EQ(t->Step(), 0);
  EXPECT_EQ(t->Frames(), 0);
  log.clear();
  t->Stop();
  EXPECT_EQ(log, (std::vector<std::string>{"unlock", "stop"}));

  // Pan-zoom with UpdateOnStop: the view is updated but no target frame is drawn.
  log.clear();
  auto p = Make(iettPanZoom, 5, 5, 20);
  p->Run(true);
  Advance(30, 10);
  ASSERT_FALSE(p->Running());
  EXPECT_EQ(std::count(log.begin(), log.end(), "paint 1024 5"), 0);
  EXPECT_EQ(log.back(), "stop");
  EXPECT_EQ(log[log.size() - 2], "update");

  // A duration of 0 (or less) ends at the first tick without dividing by it.
  for (int32_t d : {0, -5}) {
    log.clear();
    auto z = Make(iettFadeOut, 3, 3, d);
    z->Run(true);
    Advance(10, 10);
    EXPECT_EQ(log, (std::vector<std::string>{"lock", "step 0", "paint 0 3", "paint 1024 3", "unlock", "update", "stop"}));
  }

  // Without an owner the run draws nothing on a window and still ends.
  auto n = std::make_unique<TIETimedTransitionEffects>(nullptr);
  n->SetTransition(iettCrossDissolve);
  n->SetSizes(3, 3);
  int stops = 0;
  n->OnTransitionStop = [&](TComponent*) { ++stops; };
  n->Run(true);
  ASSERT_TRUE(n->Running());
  Advance(1010, 10);
  EXPECT_FALSE(n->Running());
  EXPECT_EQ(stops, 0);  // the stop event goes to an owner
}

}  // namespace ie_timed_transition_test
