// Transitions and playback on the image view, on the virtual clock: frames drawn mid-run
// against the effect rules in numpy, the run's event log, pan-zoom paths against a Python
// reader of the path rules, areas and letterbox of a pan-zoom run, the edge cases of the
// view's transition calls, and a 3-frame GIF (delays 0, 50, 200 ms) played with and
// without PlayLoop.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/imagingproc.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/iexTransitions.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/PlatformBitmap.h"
#include "tests/imaging/ViewRig.h"

namespace imaging_view_transition_test {

using namespace PlatformUI;
using TView = IEViews::TImagingView;

namespace {

// A borderless view W x H on a form, the virtual clock on.
struct TRig {
  TForm form{nullptr};
  TView* view = nullptr;
  TRig(int32_t W, int32_t H) {
    PlatformClock::UseVirtualClock(true, 100000);
    view = viewrig::PlaceView<TView>(form, W, H);
    ProcessMessages();
  }
  ~TRig() { PlatformClock::UseVirtualClock(false); }
};

void RandomImage(TIEBitmap* B, int32_t W, int32_t H, uint32_t Seed) {
  B->Allocate(W, H, ie24RGB);
  std::mt19937 g(Seed);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(g()), uint8_t(g()), uint8_t(g())});
}

std::string Bytes(TIEBitmap* B) {
  std::string s;
  for (int32_t y = 0; y < B->Height(); ++y) s.append(reinterpret_cast<const char*>(B->ScanLine(y)), size_t(B->Width()) * 3);
  return s;
}

std::string Bytes(Platform::TPlatformBitmap* B) {
  std::string s;
  for (int32_t y = 0; y < B->Height(); ++y) s.append(reinterpret_cast<const char*>(B->ScanLine(y)), size_t(B->Width()) * 3);
  return s;
}

// Moves the clock in Step-ms moves for Total ms, running the due timers after each.
void Advance(uint64_t Total, uint64_t Step) {
  for (uint64_t t = 0; t < Total; t += Step) {
    PlatformClock::AdvanceClock(Step);
    PlatformClock::RunDueTimers();
  }
}

}  // namespace

// Prepare, change the image, run: every frame the run draws equals the effect's rule at
// the step it reports, computed by numpy from the pictures before and after.
TEST(ImagingViewTransition, FramesMidRunMatchTheRules) {
  const int32_t W = 48, H = 32;
  const TIETransitionType effects[] = {iettCrossDissolve, iettLeftRight1, iettMoveLeftRight1};
  for (TIETransitionType effect : effects) {
    SCOPED_TRACE(int(effect));
    TRig rig(W, H);
    TView& v = *rig.view;
    TIEBitmap a, b;
    RandomImage(&a, W, H, 1 + effect);
    RandomImage(&b, W, H, 100 + effect);
    v.IEBitmap()->Assign(&a);
    v.Update();
    v.PrepareTransition();
    ASSERT_NE(v.Transition(), nullptr);
    // The image fills the client area at 100 %: the shot before is the image itself.
    EXPECT_EQ(Bytes(v.Transition()->SourceShot()), Bytes(&a));
    v.IEBitmap()->Assign(&b);
    v.Update();
    std::string frames;
    std::vector<std::string> log;
    v.SetOnTransitionPaint([&](TComponent* S, Platform::TPlatformBitmap* Bmp, TIETimedTransitionEffects*, int32_t Step) {
      log.push_back("paint " + std::to_string(Step) + (S == &v ? "" : " foreign sender"));
      if (Step == 1024 || Bmp->Width() != W || Bmp->Height() != H) return;
      frames.append(reinterpret_cast<const char*>(&Step), 4);
      frames += Bytes(Bmp);
    });
    v.SetOnTransitionStop([&](TComponent* S) { log.push_back(S == &v ? "stop" : "stop foreign sender"); });
    v.RunTransition(effect, 1000);
    EXPECT_TRUE(v.TransitionRunning());
    EXPECT_EQ(v.TransitionEffect(), iettNone);  // only set while the run is started
    EXPECT_EQ(Bytes(v.Transition()->TargetShot()), Bytes(&b));
    EXPECT_EQ(v.LockPaintCount(), 1);
    Advance(1010, 10);
    EXPECT_FALSE(v.TransitionRunning());
    EXPECT_EQ(v.LockPaintCount(), 0);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "paint 0");  // the first tick draws step 0
    EXPECT_EQ(log[1], "paint 10");  // the second draws what the first computed (10 ms)
    EXPECT_EQ(log[log.size() - 2], "paint 1024");
    EXPECT_EQ(log.back(), "stop");
    testsupport::TempDir dir;
    {
      std::ofstream(dir.File("header")) << int(effect) << ' ' << W << ' ' << H;
      std::ofstream(dir.File("source.raw"), std::ios::binary) << Bytes(&a);
      std::ofstream(dir.File("target.raw"), std::ios::binary) << Bytes(&b);
      std::ofstream(dir.File("frames.raw"), std::ios::binary) << frames;
    }
    int status = 0;
    const std::string msg = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                        "/tests/imaging/view_transition_oracle.py frames " +
                                                        dir.Path().string() + " 2>&1",
                                                    status);
    EXPECT_EQ(status, 0) << msg;
  }
}

// Steps of 250 ms: one frame per tick, each showing the step the tick before computed.
TEST(ImagingViewTransition, QuarterSecondTicksLog) {
  TRig rig(20, 10);
  TView& v = *rig.view;
  v.IEBitmap()->Allocate(20, 10, ie24RGB);
  v.Update();
  v.PrepareTransition();
  std::vector<int32_t> steps;
  v.SetOnTransitionStep([&](TComponent*, int32_t Step) { steps.push_back(Step); });
  v.RunTransition(iettFadeOut, 1000);
  // Each 250 ms move fires the 10 ms timer 25 times on one clock reading: the first of
  // them draws the step of the reading before.
  for (int i = 0; i < 4; ++i) {
    PlatformClock::AdvanceClock(250);
    PlatformClock::RunDueTimers();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), i == 0 ? 0 : 256 * i) << i;
    steps.clear();
  }
  EXPECT_FALSE(v.TransitionRunning());
}

TEST(ImagingViewTransition, EdgeCases) {
  {  // No client area: nothing, no object.
    TRig rig(40, 30);
    rig.view->SetBounds(0, 0, 0, 0);
    ProcessMessages();
    rig.view->RunTransition(iettCrossDissolve, 500);
    rig.view->PrepareTransition();
    EXPECT_EQ(rig.view->Transition(), nullptr);
  }
  {  // Duration 0 runs for 1 ms; events read nil before use and create the object when set.
    TRig rig(40, 30);
    TView& v = *rig.view;
    EXPECT_FALSE(bool(v.OnTransitionStop()));
    EXPECT_FALSE(bool(v.OnTransitionPaint()));
    EXPECT_EQ(v.Transition(), nullptr);
    EXPECT_FALSE(v.TransitionRunning());
    int stops = 0;
    v.SetOnTransitionStop([&](TComponent*) { ++stops; });
    ASSERT_NE(v.Transition(), nullptr);
    EXPECT_TRUE(bool(v.OnTransitionStop()));
    v.SetTransitionTiming(iettLogarithmic);
    EXPECT_EQ(v.TransitionTiming(), iettLogarithmic);
    v.PrepareTransition();
    v.RunTransition(iettCrossDissolve, 0);
    EXPECT_EQ(v.TransitionDuration(), 1);
    EXPECT_EQ(v.Transition()->Duration(), 1);
    EXPECT_TRUE(v.TransitionRunning());
    Advance(20, 10);
    EXPECT_FALSE(v.TransitionRunning());
    EXPECT_EQ(stops, 1);
  }
  {  // Resizing the view and Blank stop a run; AbortTransition too.
    TRig rig(40, 30);
    TView& v = *rig.view;
    int stops = 0;
    v.SetOnTransitionStop([&](TComponent*) { ++stops; });
    v.PrepareTransition();
    v.RunTransition(iettCrossDissolve, 1000);
    ASSERT_TRUE(v.TransitionRunning());
    v.SetBounds(0, 0, 50, 30);
    ProcessMessages();
    EXPECT_FALSE(v.TransitionRunning());
    v.PrepareTransition();
    v.RunTransition(iettCrossDissolve, 1000);
    ASSERT_TRUE(v.TransitionRunning());
    v.Blank();
    EXPECT_FALSE(v.TransitionRunning());
    v.PrepareTransition();
    v.RunTransition(iettCrossDissolve, 1000);
    v.AbortTransition();
    EXPECT_FALSE(v.TransitionRunning());
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(v.LockPaintCount(), 0);
  }
  {  // A view destroyed mid-run leaves no timer behind.
    PlatformClock::UseVirtualClock(true, 100000);
    const size_t before = PlatformClock::TimerCount();
    {
      TRig rig(40, 30);
      rig.view->PrepareTransition();
      rig.view->RunTransition(iettCrossDissolve, 1000);
      ASSERT_TRUE(rig.view->TransitionRunning());
    }
    EXPECT_EQ(PlatformClock::TimerCount(), before);
    PlatformClock::UseVirtualClock(false);
  }
}

// Paths of all 46 types over display and image sizes, against the Python reader of the
// path rules; and the documented corner values.
TEST(ImagingViewTransition, PanZoomRects) {
  const struct {
    int32_t DW, DH, IW, IH;
    TIEPanZoomType T;
    int32_t Z;
    TIERect S, E;
  } cases[] = {
      {500, 500, 1000, 1000, iepzZoomInToCenter, 0, {2, 2, 996, 996}, {101, 101, 896, 896}},
      {500, 500, 1000, 1000, iepzZoomInToCenter, 1, {2, 2, 996, 996}, {101, 101, 896, 896}},
      {500, 500, 1000, 1000, iepzZoomOutFromCenter, 20, {101, 101, 896, 896}, {2, 2, 996, 996}},
      // Same proportions, landscape: from the middle of the left edge to that of the right.
      {1600, 900, 1600, 900, iepzPanLeftToRightOrTopToBottom, 20, {2, 91, 1273, 806}, {325, 91, 1596, 806}},
      // A portrait picture on a landscape display: the full width from top to bottom.
      {1600, 900, 900, 1600, iepzPanLeftToRightOrTopToBottom, 20, {2, 2, 896, 505}, {2, 1093, 896, 1596}},
      {1600, 900, 900, 1600, iepzPanRightToLeftOrBottomToTop, 20, {2, 1093, 896, 1596}, {2, 2, 896, 505}},
      // No area inside the margin, no display: empty rectangles.
      {500, 500, 6, 100, iepzZoomInToCenter, 20, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {0, 500, 1000, 1000, iepzZoomInToCenter, 20, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TIERect s{-1, -1, -1, -1}, e{-1, -1, -1, -1};
    GetPanZoomRects(c.DW, c.DH, c.IW, c.IH, c.T, c.Z, s, e);
    EXPECT_EQ(s, c.S) << int(c.T) << " " << c.IW << "x" << c.IH;
    EXPECT_EQ(e, c.E) << int(c.T) << " " << c.IW << "x" << c.IH;
  }
  testsupport::TempDir dir;
  {
    std::ofstream out(dir.File("paths.txt"));
    std::mt19937 g(5);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    const int sizes[][4] = {{500, 500, 1000, 1000}, {1600, 900, 1600, 900}, {1600, 900, 900, 1600},
                            {640, 480, 3000, 2000}, {300, 600, 1200, 800}, {800, 600, 807, 605}};
    for (const auto& sz : sizes)
      for (int t = 0; t < IEPanZoomTypeCount; ++t)
        for (int z : {0, 20, 35, 50}) {
          TIERect s, e;
          GetPanZoomRects(sz[0], sz[1], sz[2], sz[3], TIEPanZoomType(t), z, s, e);
          out << sz[0] << ' ' << sz[1] << ' ' << sz[2] << ' ' << sz[3] << ' ' << t << ' ' << z << " | " << s.Left << ' '
              << s.Top << ' ' << s.Right << ' ' << s.Bottom << ' ' << e.Left << ' ' << e.Top << ' ' << e.Right << ' '
              << e.Bottom << '\n';
        }
    for (int n = 0; n < 400; ++n) {
      const int dw = u(16, 2000), dh = u(16, 2000), iw = u(16, 5000), ih = u(16, 5000), t = u(0, 45), z = u(0, 60);
      TIERect s, e;
      GetPanZoomRects(dw, dh, iw, ih, TIEPanZoomType(t), z, s, e);
      out << dw << ' ' << dh << ' ' << iw << ' ' << ih << ' ' << t << ' ' << z << " | " << s.Left << ' ' << s.Top << ' '
          << s.Right << ' ' << s.Bottom << ' ' << e.Left << ' ' << e.Top << ' ' << e.Right << ' ' << e.Bottom << '\n';
    }
  }
  int status = 0;
  const std::string msg = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/view_transition_oracle.py panzoom " +
                                                      dir.File("paths.txt") + " 2>&1",
                                                  status);
  EXPECT_EQ(status, 0) << msg;
}

// A pan-zoom run keeps the areas it was given (the path's end, not the visible area);
// the two-argument form ends at the visible area; a letterboxed frame is cleared with
// the view's own background painter.
TEST(ImagingViewTransition, PanZoomRunOnTheView) {
  TRig rig(100, 50);
  TView& v = *rig.view;
  v.SetScrollBars(IEViews::ssNone);  // the client area stays 100 x 50
  TIEBitmap img;
  RandomImage(&img, 400, 200, 9);
  v.IEBitmap()->Assign(&img);
  v.Update();
  v.PrepareTransition();
  v.RunTransition(iettPanZoom, 1000, iepzZoomInToCenter, 20);
  TIERect s, e;
  GetPanZoomRects(100, 50, 400, 200, iepzZoomInToCenter, 20, s, e);
  ASSERT_TRUE(v.TransitionRunning());
  EXPECT_EQ(v.Transition()->StartRect(), s);
  EXPECT_EQ(v.Transition()->EndRect(), e);
  v.AbortTransition();

  // Aspect adaption: 100 x 100 on a 2:1 client widens to 200 x 100, centred.
  v.PrepareTransition();
  v.RunTransition(iettPanZoom, 1000, TIERect{100, 50, 200, 150}, TIERect{-20, 0, 180, 40}, true);
  EXPECT_EQ(v.Transition()->StartRect(), (TIERect{50, 50, 250, 150}));
  // Left raised to 0, then 200 x 40 heightened to 200 x 100 about its centre.
  EXPECT_EQ(v.Transition()->EndRect(), (TIERect{0, -30, 200, 70}));
  v.AbortTransition();

  v.PrepareTransition();
  v.RunTransition(iettPanZoom, 1000);
  const TRect vis = v.GetVisibleBitmapRect();
  EXPECT_EQ(v.Transition()->EndRect(), (TIERect{vis.Left, vis.Top, vis.Right, vis.Bottom}));
  v.AbortTransition();

  // An area taller than the image is clamped (adjusted) and letterboxed: the frame is
  // first cleared by the view's own background painter.
  v.SetBackground(0x2040C0);
  v.SetBackgroundStyle(iebsDiagonals);
  std::string frame;
  v.SetOnTransitionPaint([&](TComponent*, Platform::TPlatformBitmap* B, TIETimedTransitionEffects*, int32_t Step) {
    if (Step == 0) frame = Bytes(B);
  });
  TIEBitmap bg(100, 50, ie24RGB);
  v.PaintBackgroundTo(&bg, TRect{0, 0, 0, 0});
  const std::string want = Bytes(&bg);
  v.PrepareTransition();
  v.RunTransition(iettPanZoom, 1000, TIERect{0, -100, 200, 300}, TIERect{0, -100, 200, 300}, false);
  Advance(10, 10);
  ASSERT_EQ(frame.size(), want.size());
  // y clamps to 0, height 200 (adjusted): a 200 x 200 area in a 100 x 50 frame is drawn
  // 50 x 50 at x 25; columns 0..24 and 75..99 keep the background painter's pixels.
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x : {0, 10, 24, 75, 90, 99}) {
      const size_t o = (size_t(y) * 100 + size_t(x)) * 3;
      ASSERT_EQ(frame.compare(o, 3, want, o, 3), 0) << x << "," << y;
    }
  v.AbortTransition();
}

namespace {

// A 3-frame GIF from PIL with the given delays (ms), frames coloured 10, 20, 30.
std::string MakeGif(testsupport::TempDir& Dir) {
  const std::string path = Dir.File("three.gif");
  const std::string py =
      "from PIL import Image\n"
      "fr = [Image.new('P', (8, 6), i) for i in range(3)]\n"
      "for i, f in enumerate(fr): f.putpalette([10 * (k % 3 + 1) * (i + 1) % 256 for k in range(768)])\n"
      "fr[0].save('" + path + "', save_all=True, append_images=fr[1:], duration=[0, 50, 200], loop=0, disposal=1)\n";
  std::ofstream(Dir.File("gif.py")) << py;
  int status = 0;
  const std::string out = imagingtest::RunCommand(testsupport::Python() + " " + Dir.File("gif.py") + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  return path;
}

}  // namespace

TEST(ImagingViewPlayback, ThreeFrameGif) {
  testsupport::TempDir dir;
  const std::string gif = MakeGif(dir);
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop ? "loop" : "once");
    TRig rig(40, 30);
    TView& v = *rig.view;
    ASSERT_TRUE(v.IO()->LoadFromFile(gif));
    ASSERT_EQ(v.IO()->Params().ImageCount(), 3);
    std::vector<std::pair<uint64_t, int32_t>> shown;
    const uint64_t t0 = PlatformClock::GetTickCount64();
    v.OnImageChange = [&](TObject*) { shown.push_back({PlatformClock::GetTickCount64() - t0, v.IO()->Params().ImageIndex()}); };
    v.PlayLoop = loop;
    v.SetPlaying(true);
    EXPECT_NE(v.PlayTimer(), 0u);
    Advance(790, 10);
    // Frame 0 (no delay) holds 100 ms, frame 1 50 ms, frame 2 200 ms.
    std::vector<std::pair<uint64_t, int32_t>> want = {{100, 1}, {150, 2}, {350, 0}};
    if (loop) want.insert(want.end(), {{450, 1}, {500, 2}, {700, 0}});
    EXPECT_EQ(shown, want);
    EXPECT_EQ(v.Playing(), loop);
    EXPECT_EQ(v.PlayTimer() != 0, loop);
    v.SetPlaying(false);
    EXPECT_EQ(v.PlayTimer(), 0u);
    shown.clear();
    Advance(500, 10);
    EXPECT_TRUE(shown.empty());
  }
}

TEST(ImagingViewPlayback, SingleFrameAndBlank) {
  testsupport::TempDir dir;
  const std::string gif = MakeGif(dir);
  TRig rig(40, 30);
  TView& v = *rig.view;
  v.SetPlaying(true);  // no file: no timer
  EXPECT_EQ(v.PlayTimer(), 0u);
  v.SetPlaying(false);
  imagingtest::Sh("/usr/bin/convert +dither -size 8x6 xc:red " + dir.File("one.gif"));  // (no dithering table)
  ASSERT_TRUE(v.IO()->LoadFromFile(dir.File("one.gif")));
  v.SetPlaying(true);
  EXPECT_TRUE(v.Playing());
  EXPECT_EQ(v.PlayTimer(), 0u);
  v.SetPlaying(false);
  ASSERT_TRUE(v.IO()->LoadFromFile(gif));
  v.SetPlaying(true);
  EXPECT_NE(v.PlayTimer(), 0u);
  v.Blank();
  EXPECT_EQ(v.PlayTimer(), 0u);
}

// Resetting the state stops playback for good (a later multi-frame image does not start it
// again), ends the selection with its outline, and leaves one blank layer at zoom 100.
TEST(ImagingViewPlayback, ResetStateStopsPlaybackAndDeselects) {
  testsupport::TempDir dir;
  const std::string gif = MakeGif(dir);
  TRig rig(40, 30);
  TView& v = *rig.view;
  ASSERT_TRUE(v.IO()->LoadFromFile(gif));
  v.SetPlaying(true);
  ASSERT_NE(v.PlayTimer(), 0u);
  v.SelectionBase = IEViews::iesbBitmap;
  v.Select(1, 1, 6, 5);
  ASSERT_TRUE(v.Selected());
  v.LayersAdd(4, 4, ie24RGB, 2, 2);
  v.SetZoom(300);
  v.Proc()->SaveUndo();
  v.ResetState();
  EXPECT_FALSE(v.Playing());
  EXPECT_EQ(v.PlayTimer(), 0u);
  EXPECT_FALSE(v.Selected());
  EXPECT_EQ(v.PolySelCount(), 0);
  EXPECT_TRUE(v.SelectionMask()->IsEmpty());
  EXPECT_EQ(v.LayersCount(), 1);
  EXPECT_EQ(v.Zoom(), 100);
  EXPECT_EQ(v.Proc()->UndoCount(), 0);
  int32_t changes = 0;
  v.OnImageChange = [&](TObject*) { ++changes; };
  ASSERT_TRUE(v.IO()->LoadFromFile(gif));
  const int32_t afterLoad = changes;
  EXPECT_EQ(v.PlayTimer(), 0u);
  Advance(500, 10);
  EXPECT_EQ(changes, afterLoad) << "frames went on after the reset";
}

}  // namespace imaging_view_transition_test
