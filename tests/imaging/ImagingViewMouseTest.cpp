// The image view under the mouse: mode exclusions, click zoom, drag scroll, layer move,
// rotation and resize driven by scripts of presses, moves and releases with logs of the
// layer events and cursors; grip drags and auto-scroll; the outline timer's phases and
// interval; marching ants and grips on the window against a numpy model; the rubber line;
// the navigator.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/SystemColors.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/imaging/ViewRig.h"

namespace imaging_view_mouse_test {

using namespace PlatformUI;
using namespace IEViews;

namespace {

class TTestView : public IEViews::TImagingView {
 public:
  using TImagingView::TImagingView;
  using TImagingView::DrawRubberLine;
  int32_t MaskOutlineMs = -1;

 protected:
  void DrawMaskOutline(PlatformCanvas::HDC DC) override {
    if (MaskOutlineMs >= 0) PlatformClock::AdvanceClock(uint64_t(MaskOutlineMs));
    TImagingView::DrawMaskOutline(DC);
  }
};

struct TRig {
  TForm form{nullptr};
  TTestView* view = nullptr;
  TInputDriver drv;
  std::vector<std::string> log;
  TRig(int32_t W, int32_t H, int32_t ImgW, int32_t ImgH) {
    PlatformClock::UseVirtualClock(true);
    view = viewrig::PlaceView<TTestView>(form, W, H);
    view->IEBitmap()->Allocate(ImgW, ImgH, ie24RGB);
    view->IEBitmap()->Fill(0x808080);
    view->Update();
    ProcessMessages();
    view->OnLayerNotify = [this](TObject*, int32_t L, TIELayerEvent E) {
      static const char* names[] = {"selected", "moved",    "resized",       "moving",      "resizing",
                                    "rotating", "rotated",  "beginresizing", "beginmoving"};
      if (log.empty() || log.back() != std::string(names[E]) + " " + std::to_string(L))
        log.push_back(std::string(names[E]) + " " + std::to_string(L));
    };
  }
  ~TRig() {
    ResetInputState();
    PlatformClock::UseVirtualClock(false);
  }
  TPoint S(int32_t X, int32_t Y) { return view->ClientToScreen(TPoint{X, Y}); }
  void Press(int32_t X, int32_t Y, TMouseButton B = mbLeft) { drv.Press(S(X, Y).X, S(X, Y).Y, B); }
  void Move(int32_t X, int32_t Y) { drv.Move(S(X, Y).X, S(X, Y).Y); }
  void Release(int32_t X, int32_t Y, TMouseButton B = mbLeft) { drv.Release(S(X, Y).X, S(X, Y).Y, B); }
  std::vector<uint32_t> Frame() {
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    CaptureWindow(view->Handle(), px, w, h);
    width = w;
    return px;
  }
  int32_t width = 0;
};

// The window's frame against a numpy model: Model paints the expected frame e (grey 0x808080,
// the frame's shape; the frame itself is a, 24-bit) and the result is the number of pixels
// that differ (-1 when the model did not run) and the first few of them.
struct TNumpyDiff {
  int32_t Count = -1;
  std::string Detail;
};
TNumpyDiff FrameAgainstNumpy(const std::vector<uint32_t>& Px, int32_t Width, const std::string& Name,
                             const std::string& Model) {
  const std::string path = testing::TempDir() + "/" + Name + ".raw";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(Px.data()), std::streamsize(Px.size() * 4));
  }
  std::ostringstream cmd;
  cmd << testsupport::Python() + " -c \"import numpy as np,sys\n"
         "w=" << Width << "\n"
         "a=np.fromfile(sys.argv[1],dtype=np.uint32).reshape(-1,w)&0xFFFFFF\n"
         "e=np.full(a.shape,0x808080,dtype=np.uint32)\n"
      << Model <<
         "d=np.argwhere(a!=e)[:5]\n"
         "print(int((a!=e).sum()), [(int(y),int(x),hex(int(a[y,x])),hex(int(e[y,x]))) for y,x in d])\" "
      << path;
  int status = 0;
  TNumpyDiff r;
  r.Detail = imagingtest::RunCommand(cmd.str(), status);
  if (status == 0) r.Count = std::stoi(r.Detail.substr(0, r.Detail.find(' ')));
  return r;
}

TEST(ImagingViewMouse, ModeExclusions) {
  struct TCase {
    uint16_t Old, Set, Want;
  } cases[] = {
      {miSelectPolygon, miSelectPolygon | miSelect, miSelect},
      {miSelect, miZoom | miSelect, miZoom | miSelect},
      {0, miMoveLayers | miSelect, miSelect},
      {0, miScroll | miSelect | miMovingScroll, miScroll | miMovingScroll},
      {0, miRotateLayers | miMoveLayers | miResizeLayers, miRotateLayers | miMoveLayers},
      {0, miResizeLayers | miMoveLayers, miResizeLayers | miMoveLayers},
      {miZoom, miZoom | miSelectMagicWand, miSelectMagicWand},
      {miSelect, miSelect | miZoom | miScroll, miZoom | miScroll},
  };
  for (const TCase& c : cases) {
    TRig r(120, 100, 50, 50);
    r.view->MouseInteract = c.Old;
    r.view->SetMouseInteract(c.Set);
    EXPECT_EQ(r.view->MouseInteract, c.Want) << c.Old << " + " << c.Set;
  }
}

TEST(ImagingViewMouse, ClickZoom) {
  struct TCase {
    double From;
    TMouseButton Button;
    int32_t ReleaseDX;
    double Want;
  } cases[] = {
      {40, mbLeft, 0, 50},  {40, mbRight, 0, 33},  {2, mbRight, 0, 2},   {150, mbLeft, 0, 250},
      {250, mbRight, 0, 150}, {1, mbLeft, 0, 2},   {40, mbLeft, 3, 40},  // released off the press point
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 400, 300);
    r.view->SetMouseInteract(miZoom);
    r.view->SetZoom(c.From);
    ProcessMessages();
    // A point inside the image at every zoom of the table.
    const int32_t x = r.view->OffX() + 1, y = r.view->OffY() + 1;
    r.Press(x, y, c.Button);
    r.Release(x + c.ReleaseDX, y, c.Button);
    EXPECT_DOUBLE_EQ(r.view->Zoom(), c.Want) << c.From << " button " << int(c.Button) << " off " << c.ReleaseDX;
  }
}

TEST(ImagingViewMouse, DragScrollAndHandCursor) {
  struct TCase {
    double Rate;
    int32_t DX, DY, WantX, WantY;
  } cases[] = {{1.0, 30, 20, 70, 80}, {1.0, -30, -20, 130, 120}, {2.0, 10, 5, 80, 90}, {0.5, 31, 0, 85, 100}};
  for (const TCase& c : cases) {
    TRig r(300, 200, 1000, 800);
    r.view->SetMouseInteract(miScroll);
    r.view->MouseScrollRate = c.Rate;
    r.view->SetViewXY(100, 100);
    r.Press(150, 100);
    EXPECT_EQ(r.view->CursorId(), 1782);
    r.Move(150 + c.DX, 100 + c.DY);
    EXPECT_EQ(r.view->ViewX(), c.WantX);
    EXPECT_EQ(r.view->ViewY(), c.WantY);
    r.Release(150 + c.DX, 100 + c.DY);
    EXPECT_EQ(r.view->ViewX(), c.WantX);
    EXPECT_EQ(r.view->CursorId(), 1785);
  }
}

TEST(ImagingViewMouse, LayerMoveScript) {
  TRig r(300, 200, 300, 200);
  r.view->LayersAdd(50, 40, ie24RGB, 10, 10);
  r.view->Layer(1)->Selectable = true;
  r.view->SetLayersCurrent(0);
  r.view->SetMouseInteract(miMoveLayers);
  ProcessMessages();
  std::vector<int32_t> cursors;
  r.Move(20, 20);
  cursors.push_back(r.view->CursorId());
  r.Press(20, 20);
  cursors.push_back(r.view->CursorId());
  r.Move(27, 25);
  EXPECT_EQ(r.view->InteractionHint(), "X=17 Y=15");
  r.Move(30, 25);
  r.Release(30, 25);
  cursors.push_back(r.view->CursorId());
  EXPECT_EQ(r.view->Layer(1)->PosX, 20);
  EXPECT_EQ(r.view->Layer(1)->PosY, 15);
  EXPECT_EQ(r.view->InteractionHint(), "");
  const std::vector<std::string> want = {"selected 1", "beginmoving 1", "moving 1", "moved 1"};
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(cursors, (std::vector<int32_t>{1790, 1790, 1785}));
  // A click on the locked background neither moves nor reports a move.
  r.log.clear();
  r.Press(250, 150);
  r.Release(250, 150);
  EXPECT_EQ(r.log, (std::vector<std::string>{"selected 0", "beginmoving 0"}));
}

TEST(ImagingViewMouse, RotationStepsWithShift) {
  TRig r(300, 200, 300, 200);
  r.view->LayersAdd(40, 40, ie24RGB, 130, 80);
  r.view->SetMouseInteract(miRotateLayers);
  ProcessMessages();
  r.drv.KeyDown(VK_SHIFT);
  // Down the right side of the rotation centre: a quarter of each step's bitmap move,
  // negated there, sums to -1.5 per step; Shift keeps whole steps of 45.
  r.Press(290, 10);
  std::vector<double> seen;
  for (int i = 1; i <= 40; ++i) {
    r.Move(290, 10 + 6 * i);
    seen.push_back(r.view->Layer(1)->Rotate());
  }
  r.Release(290, 250);
  r.drv.KeyUp(VK_SHIFT);
  bool turned = false;
  for (double a : seen) {
    EXPECT_EQ(std::fmod(a, 45.0), 0.0) << a;
    turned = turned || a != 0;
  }
  EXPECT_TRUE(turned);
  EXPECT_EQ(r.log.back(), "rotated 1");
  // Cursors outside the layer by quadrant around the rotation centre (150, 100).
  struct TQ {
    int32_t X, Y, Cursor;
  } q[] = {{20, 20, 1814}, {20, 180, 1811}, {280, 20, 1812}, {280, 180, 1813}};
  r.view->Layer(1)->SetRotate(0);
  r.view->Update();
  for (const TQ& c : q) {
    r.Move(c.X, c.Y);
    EXPECT_EQ(r.view->CursorId(), c.Cursor) << c.X << "," << c.Y;
  }
}

TEST(ImagingViewMouse, LayerResizeNeverBelowOne) {
  TRig r(300, 200, 300, 200);
  r.view->LayersAdd(40, 30, ie24RGB, 100, 80);
  r.view->SetMouseInteract(miResizeLayers);
  ProcessMessages();
  const TIELayerRect b = r.view->Layer(1)->ClientAreaBox;
  // The bottom-right grip dragged far above and left of the layer.
  r.Press(b.Right, b.Bottom);
  r.Move(b.Right - 5, b.Bottom - 4);
  EXPECT_EQ(r.view->Layer(1)->ResizedWidth, 35);
  EXPECT_EQ(r.view->Layer(1)->ResizedHeight, 26);
  r.Move(2, 2);
  EXPECT_EQ(r.view->Layer(1)->ResizedWidth, 1);
  EXPECT_EQ(r.view->Layer(1)->ResizedHeight, 1);
  r.Release(2, 2);
  EXPECT_EQ(r.log.front(), "beginresizing 1");
  EXPECT_EQ(r.log.back(), "resized 1");
}

// With LayersAutoUndo each move, rotation and resize by the mouse first keeps an undo entry
// of the layers; undoing it puts the layer back where, as large and as turned as it was.
TEST(ImagingViewMouse, LayerDragsKeepUndoEntries) {
  struct TCase {
    const char* What;
    uint16_t Mode;
    std::function<void(TRig&)> Drag;
  } cases[] = {
      {"move", miMoveLayers, [](TRig& r) { r.Press(110, 90); r.Move(120, 95); r.Move(135, 104); r.Release(135, 104); }},
      {"rotate", miRotateLayers,
       [](TRig& r) {
         r.Press(290, 10);
         for (int i = 1; i <= 10; ++i) r.Move(290, 10 + 6 * i);
         r.Release(290, 70);
       }},
      {"resize", miResizeLayers,
       [](TRig& r) {
         const TIELayerRect b = r.view->Layer(1)->ClientAreaBox;
         r.Press(b.Right, b.Bottom);
         r.Move(b.Right + 6, b.Bottom + 4);
         r.Move(b.Right + 12, b.Bottom + 9);
         r.Release(b.Right + 12, b.Bottom + 9);
       }},
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 300, 200);
    r.view->LayersAdd(40, 30, ie24RGB, 100, 80);
    r.view->LayersAutoUndo = true;
    r.view->Proc()->UndoLimit = 4;
    r.view->SetMouseInteract(c.Mode);
    ProcessMessages();
    TIELayer* L = r.view->Layer(1);
    auto state = [&] {
      return std::vector<double>{double(L->PosX), double(L->PosY), L->Rotate(), double(L->Width()), double(L->Height())};
    };
    const std::vector<double> before = state();
    EXPECT_NO_THROW(c.Drag(r)) << c.What;
    EXPECT_NE(state(), before) << c.What;
    ASSERT_EQ(r.view->Proc()->UndoCount(), 1) << c.What;
    r.view->Proc()->Undo();
    EXPECT_EQ(state(), before) << c.What;
    EXPECT_EQ(r.view->IEBitmap(), r.view->CurrentLayer()->Bitmap) << c.What;
  }
}

// Scripts of the driver in client coordinates (converted to the screen here) against
// the log of selection events and cursors, and the selection they leave.
TEST(ImagingViewMouse, SelectionScripts) {
  struct TCase {
    const char* What;
    uint16_t Modes;
    uint16_t Options;
    const char* Script;
    const char* Log;
    int32_t MinPoints;  // polygon points at the end (-1: not checked)
    bool Selected;
  } cases[] = {
      {"rectangle", miSelect, 0, "press 20 20\nmove 40 30\nmove 60 50\nrelease 60 50\n",
       "before changing change", 4, true},
      {"lasso", miSelectLasso, 0, "press 20 20\nmove 60 20\nmove 60 60\nmove 25 60\nrelease 25 60\n",
       "before changing change", 4, true},
      {"polygon by clicks and a double click", miSelectPolygon, 0,
       "click 20 20\nclock 600\nclick 80 20\nclock 600\nclick 80 70\nclock 100\nclick 80 70\n",
       "before changing before changing before changing before changing change", 3, true},
      {"ellipse", miSelectCircle, 0, "press 60 50\nmove 70 55\nmove 90 70\nrelease 90 70\n",
       "before changing change", 50, true},
      {"unmoved click deselects", miSelect, 0, "press 20 20\nmove 60 50\nrelease 60 50\nclick 100 90\n",
       "before changing change before changing change", -1, false},
      {"unmoved click kept", miSelect, iesoDisableOneClickDeselect,
       "press 20 20\nmove 60 50\nrelease 60 50\nclick 100 90\n", "before changing change before changing", 4, true},
      {"selection moved", miSelect, iesoMoveable,
       "press 20 20\nmove 60 50\nrelease 60 50\npress 30 30\nmove 40 35\nrelease 40 35\n",
       "before changing change before changing change", 4, true},
  };
  for (const TCase& c : cases) {
    TRig r(200, 150, 200, 150);
    r.view->SetMouseInteract(c.Modes);
    r.view->SetSelectionOptions(c.Options | iesoAnimated | iesoSizeable);
    std::vector<std::string> log;
    bool maskDuringDrag = false;
    int32_t changings = 0;
    auto add = [&](const char* e) {
      if (log.empty() || log.back() != e) log.push_back(e);
    };
    r.view->OnBeforeSelectionChange = [&](TObject*) {
      add("before");
      changings = 0;
    };
    r.view->OnSelectionChanging = [&](TObject*) {
      add("changing");
      // Once the rectangle follows the mouse, the mask waits for the release.
      if (++changings > 1 && r.view->RectSelecting() && !r.view->SelectionMask()->IsEmpty()) maskDuringDrag = true;
    };
    r.view->OnSelectionChange = [&](TObject*) { add("change"); };
    std::istringstream in(c.Script);
    std::ostringstream script;
    std::string verb;
    while (in >> verb) {
      if (verb == "clock") {
        int32_t ms;
        in >> ms;
        script << "clock " << ms << "\n";
        continue;
      }
      int32_t x, y;
      in >> x >> y;
      const TPoint p = r.S(x, y);
      script << verb << " " << p.X << " " << p.Y << "\n";
    }
    r.drv.RunScript(script.str(), &r.form);
    std::string joined;
    for (const std::string& e : log) joined += (joined.empty() ? "" : " ") + e;
    EXPECT_EQ(joined, c.Log) << c.What;
    EXPECT_FALSE(maskDuringDrag) << c.What;
    EXPECT_EQ(r.view->Selected(), c.Selected) << c.What;
    EXPECT_EQ(!r.view->SelectionMask()->IsEmpty(), c.Selected) << c.What;
    EXPECT_FALSE(r.view->PolySelecting()) << c.What;
    if (c.MinPoints >= 0) { EXPECT_GE(r.view->SelectionPolygon()->Count(), c.MinPoints) << c.What; }
  }
}

TEST(ImagingViewMouse, ShiftAddingCursorAndGripCursors) {
  TRig r(200, 150, 200, 150);
  r.view->SetMouseInteract(miSelect);
  std::vector<int32_t> cursors;
  r.view->OnSetCursor = [&](TObject*, int32_t& C) {
    if (cursors.empty() || cursors.back() != C) cursors.push_back(C);
  };
  r.view->SelectionBase = iesbBitmap;
  r.view->Select(40, 30, 120, 100);
  r.view->SelectionBase = iesbClientArea;
  r.view->SetFocus();
  r.Move(10, 10);
  r.drv.KeyDown(VK_SHIFT);
  r.drv.KeyUp(VK_SHIFT);
  r.Move(40, 30);    // top-left grip
  r.Move(120, 65);   // right side
  r.Move(80, 100);   // bottom side
  r.Move(120, 30);   // top-right
  r.Move(80, 65);    // inside a movable selection
  r.Move(180, 140);  // outside
  EXPECT_EQ(cursors, (std::vector<int32_t>{1785, 1791, 1785, 1786, 1789, 1787, 1788, 1790, 1785}));
}

TEST(ImagingViewMouse, SelectionGripFlip) {
  struct TCase {
    TIEGrip From;
    int32_t X, Y;
    TIEGrip Want;
    int32_t L, T, R, B;
    double Ratio;  // > 0: the aspect is kept (height / width)
  } cases[] = {
      {ieBottomRight, 10, 10, ieTopLeft, 10, 10, 20, 20, -1},
      {ieBottomRight, 70, 60, ieBottomRight, 20, 20, 71, 61, -1},
      {ieRightSide, 5, 30, ieLeftSide, 5, 20, 20, 50, -1},
      {ieTopSide, 30, 55, ieBottomSide, 20, 50, 60, 56, -1},
      {ieTopLeft, 100, 100, ieBottomRight, 60, 50, 101, 101, -1},
      // Width 2 : height 1 from the fixed top-left corner; a side grip acts as the corner.
      {ieBottomRight, 80, 90, ieBottomRight, 20, 20, 81, 51, 0.5},
      {ieRightSide, 80, 35, ieBottomRight, 20, 20, 81, 51, 0.5},
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 300, 200);  // image fills the client area at 100 %
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(20, 20, 60, 50);
    r.view->SelectionAspectRatio = c.Ratio;
    const TIEGrip g = r.view->SelectionGripDrag(c.From, c.X, c.Y, c.Ratio > 0);
    EXPECT_EQ(g, c.Want) << int(c.From);
    const TIEAnimPoly* p = r.view->SelectionPolygon();
    ASSERT_EQ(p->Count(), 4);
    EXPECT_EQ(p->Points[0], (TIEPoint{c.L, c.T})) << int(c.From);
    EXPECT_EQ(p->Points[2], (TIEPoint{c.R, c.B})) << int(c.From);
  }
}

TEST(ImagingViewMouse, AutoScrollReachesTheEdgeInOneMove) {
  struct TCase {
    int32_t CX, CY, ViewX, ViewY, WantX, WantY;
  } cases[] = {
      {-15, 50, 100, 100, 0, 100},   // left of the image: back to 0 in steps of 15
      {320, 50, 500, 100, -1, 100},  // right: up to the maximum
      {50, -3, 10, 10, 10, 0},
      {50, 50, 100, 100, 100, 100},   // inside: nothing
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 1000, 800);
    r.view->SetViewXY(c.ViewX, c.ViewY);
    SetCursorPos(r.S(c.CX, c.CY));
    r.view->MouseAutoScroll();
    int32_t mx = 0, my = 0;
    r.view->GetMaxViewXY(mx, my);
    EXPECT_EQ(r.view->ViewX(), c.WantX < 0 ? mx : c.WantX) << c.CX;
    EXPECT_EQ(r.view->ViewY(), c.WantY) << c.CY;
  }
}

TEST(ImagingViewMouse, TimerPhasesAndHeldWhileDragging) {
  TRig r(300, 200, 300, 200);
  r.view->SelectionBase = iesbBitmap;
  r.view->Select(20, 20, 60, 50);
  ProcessMessages();
  ASSERT_TRUE(r.view->OutlineTimerEnabled());
  EXPECT_EQ(r.view->OutlineTimerInterval(), 210u);
  std::vector<int32_t> phases;
  const int32_t p0 = r.view->SelectionPolygon()->Phase;
  for (int i = 0; i < 11; ++i) {
    r.drv.Step(210);
    phases.push_back(r.view->SelectionPolygon()->Phase);
  }
  std::vector<int32_t> want;
  for (int i = 1; i <= 11; ++i) want.push_back((p0 + i) % 10);
  EXPECT_EQ(phases, want);
  // While a rectangle is drawn the dashes stand still.
  r.view->SetMouseInteract(miSelect);
  r.Press(100, 100);
  r.Move(150, 130);
  const int32_t held = r.view->SelectionPolygon()->Phase;
  r.drv.Step(210 * 3);
  EXPECT_EQ(r.view->SelectionPolygon()->Phase, held);
  r.Release(150, 130);
  r.drv.Step(210);
  EXPECT_EQ(r.view->SelectionPolygon()->Phase, (held + 1) % 10);
}

TEST(ImagingViewMouse, IntervalAdaptsToTheMaskOutline) {
  struct TCase {
    int32_t Ms;
    uint32_t Want;
  } cases[] = {{100, 500}, {10, 210}, {42, 210}, {60, 300}};
  for (const TCase& c : cases) {
    TRig r(300, 200, 300, 200);
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(20, 20, 60, 50);
    ProcessMessages();
    r.view->MaskOutlineMs = c.Ms;
    r.view->OutlinePass(IEViews::TImagingView::iopPlain);
    EXPECT_EQ(r.view->OutlineTimerInterval(), c.Want) << c.Ms;
  }
}

// The window pixels of a rectangle polygon's ants, from a numpy model of the dashed walk.
TEST(ImagingViewMouse, RectangleAntsAgainstNumpy) {
  for (int32_t phase : {0, 5}) {
    TRig r(120, 100, 120, 100);
    TIEAnimPoly* ap = r.view->AnimPolygonNew(0x0000FF, 0x00FF00, false, false);
    ap->Phase = phase;
    for (TIEPoint p : {TIEPoint{10, 12}, TIEPoint{70, 12}, TIEPoint{70, 50}, TIEPoint{10, 50}})
      r.view->PolyAddPoint(ap, p.x, p.y);
    r.view->Invalidate();
    ProcessMessages();
    const std::vector<uint32_t> px = r.Frame();
    std::ostringstream model;
    model << "c=" << phase << "\n"
           "def walk(x0,y0,x1,y1):\n"
           "  global c\n"
           "  n=max(abs(x1-x0),abs(y1-y0))\n"
           "  for k in range(n):\n"
           "    t=k/n if n else 0\n"
           "    x=x0+int(np.floor((x1-x0)*t+0.5)); y=y0+int(np.floor((y1-y0)*t+0.5))\n"
           "    e[y,x]=0xFF0000 if c<4 else 0x00FF00\n"
           "    c=0 if c+1>7 else c+1\n"
           "a0,b0,f,g=10,12,69,49\n"
           "walk(a0,b0,f,b0); walk(f,b0,f,g); walk(f,g,a0,g); walk(a0,b0,a0,g)\n";
    const TNumpyDiff d = FrameAgainstNumpy(px, r.width, "ants_" + std::to_string(phase), model.str());
    EXPECT_EQ(d.Count, 0) << "phase " << phase << ": " << d.Detail;
  }
}

// A selected rectangle's ants come from the mask: its border pixels, dashed 4 + 4 along
// the diagonals from the phase of the view's counter.
TEST(ImagingViewMouse, MaskAntsAgainstNumpy) {
  for (int32_t ticks : {0, 5}) {
    TRig r(120, 100, 120, 100);
    r.view->SetSelectionOptions(iesoAnimated | iesoMoveable);  // no grips
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(10, 12, 70, 50);
    for (int32_t i = 0; i < ticks; ++i) r.view->OutlinePass(IEViews::TImagingView::iopTimer);
    const int32_t counter = r.view->AniCounter();
    EXPECT_EQ(counter, ticks);
    r.view->Invalidate();
    ProcessMessages();
    const std::vector<uint32_t> px = r.Frame();
    std::ostringstream model;
    model << "m=np.zeros(a.shape,bool); m[12:50,10:70]=True\n"
           "p=np.pad(m,1)\n"
           "inner=p[:-2,1:-1]&p[2:,1:-1]&p[1:-1,:-2]&p[1:-1,2:]\n"
           "b=m&~inner\n"
           "yy,xx=np.mgrid[0:a.shape[0],0:a.shape[1]]\n"
           "k=((xx+yy+" << counter << ")&7)<4\n"
           "e[b&k]=0xFFFFFF; e[b&~k]=0\n";
    const TNumpyDiff d = FrameAgainstNumpy(px, r.width, "mask_ants_" + std::to_string(ticks), model.str());
    EXPECT_EQ(d.Count, 0) << "counter " << counter << ": " << d.Detail;
    // The rectangle the ants enclose, for a navigator's marker.
    EXPECT_EQ(r.view->NavigatorActualRect().Left, 11);
  }
}

TEST(ImagingViewMouse, GripsByTheirCentres) {
  struct TCase {
    bool Extended;
    int32_t Grips;
  } cases[] = {{false, 4}, {true, 8}};
  for (const TCase& c : cases) {
    TRig r(200, 150, 200, 150);
    r.view->ExtendedGrips = c.Extended;
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(40, 30, 120, 100);
    r.view->Invalidate();
    ProcessMessages();
    const std::vector<uint32_t> px = r.Frame();
    auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * r.width + x] & 0xFFFFFF; };
    // Each grip is checked off the selection's border, which the mask outline draws over:
    // the brush two pixels outward from its centre, the pen GripSize pixels outward.
    struct TGrip {
      int32_t X, Y, OX, OY;
    } grips[8] = {{40, 30, -1, -1}, {120, 30, 1, -1}, {120, 100, 1, 1}, {40, 100, -1, 1},
                  {80, 30, 0, -1},  {120, 65, 1, 0},  {80, 100, 0, 1},  {40, 65, -1, 0}};
    const int32_t g = r.view->GripSize;
    int32_t found = 0;
    for (int32_t i = 0; i < c.Grips; ++i) {
      const TGrip& p = grips[i];
      const int32_t px1 = p.X + 2 * p.OX, py1 = p.Y + 2 * p.OY;
      const int32_t px2 = p.OX ? p.X + g * p.OX : p.X, py2 = p.OX ? p.Y : p.Y + g * p.OY;
      if (at(px1, py1) == 0xFFFFBA && at(px2, py2) == 0)
        ++found;
      else
        ADD_FAILURE() << p.X << "," << p.Y << " " << std::hex << at(px1, py1) << " " << at(px2, py2);
    }
    EXPECT_EQ(found, c.Grips);
    // Without extended grips the midpoints show the image.
    if (!c.Extended) { EXPECT_NE(at(80, 28), 0xFFFFBAu); }
  }
  // A polygon that is not a rectangle has no grips.
  TRig r(200, 150, 200, 150);
  r.view->SelectionBase = iesbBitmap;
  r.view->AddSelPoint(40, 30);
  r.view->AddSelPoint(120, 30);
  r.view->AddSelPoint(80, 100);
  r.view->EndSelect();
  r.view->Invalidate();
  ProcessMessages();
  const std::vector<uint32_t> px = r.Frame();
  for (const TPoint& p : {TPoint{40, 30}, TPoint{120, 30}, TPoint{80, 100}})
    EXPECT_NE(px[size_t(p.Y) * r.width + p.X] & 0xFFFFFF, 0xFFFFBAu);
}

TEST(ImagingViewMouse, RubberLineDrawnTwiceLeavesNoTrace) {
  TRig r(200, 150, 200, 150);
  r.view->SetMouseInteract(miSelectPolygon);
  r.Press(30, 30);
  r.Release(30, 30);
  EXPECT_TRUE(r.view->PolySelecting());
  const std::vector<uint32_t> f0 = r.Frame();
  r.Move(120, 90);  // the line from (30, 30) to the mouse
  const std::vector<uint32_t> f1 = r.Frame();
  EXPECT_NE(f0, f1);
  r.view->DrawRubberLine();  // the same line again: gone
  EXPECT_EQ(r.Frame(), f0);
  r.view->DrawRubberLine();
  EXPECT_EQ(r.Frame(), f1);
}

TEST(ImagingViewMouse, NavigatorAtUnequalZooms) {
  struct TCase {
    double ZX, ZY;
    int32_t SX, SY, WantX, WantY;
  } cases[] = {{200, 100, 50, 50, 100, 50}, {150, 300, 50, 50, 75, 150}, {100, 100, 30, 10, 30, 10}};
  for (const TCase& c : cases) {
    TRig r(200, 150, 400, 300);
    auto* nav = new IEViews::TImagingView(&r.form);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(0, 160, 100, 75);
    nav->SetParent(&r.form);
    ProcessMessages();
    r.view->SetZoomX(c.ZX);
    r.view->SetZoomY(c.ZY);
    r.view->SetNavigator(nav, ienoMouseWheelZoom);
    EXPECT_TRUE(nav->IsNavigator());
    EXPECT_EQ(nav->IEBitmap(), r.view->IEBitmap());
    nav->SelectionBase = iesbBitmap;
    nav->Select(c.SX, c.SY, c.SX + 20, c.SY + 20);
    ASSERT_TRUE(nav->OnSelectionChanging);
    nav->OnSelectionChanging(nav->Self());
    EXPECT_EQ(r.view->ViewX(), c.WantX) << c.ZX << "x" << c.ZY;
    EXPECT_EQ(r.view->ViewY(), c.WantY) << c.ZX << "x" << c.ZY;
    // The view's visible area came back as the navigator's selection.
    EXPECT_EQ(nav->GetSelX1(), r.view->XScr2Bmp(r.view->OffX()));
    r.view->SetNavigator(nullptr, 0);
    EXPECT_FALSE(nav->IsNavigator());
  }
}

TEST(ImagingViewMouse, NavigatorWheelZoomsTheView) {
  struct TCase {
    uint8_t Options;
    int32_t Delta;
    bool Invert;
    double Want;
  } cases[] = {{ienoMouseWheelZoom, -120, false, 108}, {ienoMouseWheelZoom, 120, false, 92},
               {ienoMouseWheelZoom, -120, true, 92}, {0, -120, false, 100}};
  for (const TCase& c : cases) {
    TRig r(200, 150, 400, 300);
    auto* nav = new IEViews::TImagingView(&r.form);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(0, 160, 100, 75);
    nav->SetParent(&r.form);
    ProcessMessages();
    r.view->SetNavigator(nav, c.Options);
    nav->MouseWheelParams.InvertDirection = c.Invert;
    // Without fitting, a wheel the navigator did not hand on would zoom the navigator itself.
    nav->SetAutoFit(false);
    const double navZoom = nav->Zoom();
    std::vector<double> zooms;
    r.view->OnZoomIn = [&](TObject*, double& z) { zooms.push_back(z); };
    r.view->OnZoomOut = [&](TObject*, double& z) { zooms.push_back(-z); };
    nav->SetFocus();  // the wheel goes to the focused window
    const TPoint p = nav->ClientToScreen(TPoint{50, 30});
    r.drv.Wheel(p.X, p.Y, c.Delta);
    EXPECT_DOUBLE_EQ(r.view->Zoom(), c.Want) << int(c.Options) << " " << c.Delta;
    if (c.Want != 100) { EXPECT_EQ(zooms, (std::vector<double>{c.Want > 100 ? c.Want : -c.Want})); }
    if (c.Options & ienoMouseWheelZoom) { EXPECT_DOUBLE_EQ(nav->Zoom(), navZoom) << "the navigator zoomed itself too"; }
    else EXPECT_NE(nav->Zoom(), navZoom) << "a navigator without wheel zoom keeps its own wheel";
    // The navigator's marker follows: its selection is the view's visible area.
    EXPECT_EQ(nav->GetSelX2() - nav->GetSelX1() + 1, r.view->XScr2Bmp(r.view->OffX() + r.view->ExtX()) -
                                                         r.view->XScr2Bmp(r.view->OffX()));
  }
}

// Merging frees the bitmap a linked navigator shows: the navigator is let go during the
// merge and shows the merged layer afterwards, with its options kept.
TEST(ImagingViewMerge, NavigatorShowsTheMergedLayer) {
  struct TCase {
    const char* What;
    std::function<void(TTestView*)> Merge;
  } cases[] = {
      {"pair, upper removed", [](TTestView* v) { v->LayersMerge(0, 1, true); }},
      {"pair, upper kept", [](TTestView* v) { v->LayersMerge(1, 2, false); }},
      {"list", [](TTestView* v) { v->LayersMerge(std::vector<int32_t>{0, 2}); }},
      {"every layer", [](TTestView* v) { v->LayersMerge(std::vector<int32_t>{}); }},
  };
  for (const TCase& c : cases) {
    TRig r(200, 150, 400, 300);
    r.view->LayersAdd(60, 40, ie24RGB, 30, 20);
    r.view->IEBitmap()->Fill(0x2040C0);
    r.view->LayersAdd(50, 50, ie24RGB, 100, 90);
    r.view->IEBitmap()->Fill(0xC04020);
    r.view->SetLayersCurrent(0);
    auto* nav = new IEViews::TImagingView(&r.form);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(0, 160, 100, 75);
    nav->SetParent(&r.form);
    ProcessMessages();
    r.view->SetNavigator(nav, ienoMouseWheelZoom);
    ASSERT_EQ(nav->IEBitmap(), r.view->IEBitmap());
    c.Merge(r.view);
    EXPECT_EQ(r.view->Navigator(), nav) << c.What;
    EXPECT_TRUE(nav->IsNavigator()) << c.What;
    EXPECT_EQ(nav->IEBitmap(), r.view->IEBitmap()) << c.What;
    EXPECT_EQ(nav->NavigatorOptions(), ienoMouseWheelZoom) << c.What;
    EXPECT_TRUE(nav->OnMouseWheel) << c.What;
    // The navigator paints what it shows now (a freed bitmap would be read here).
    nav->Invalidate();
    ProcessMessages();
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    CaptureWindow(nav->Handle(), px, w, h);
    EXPECT_GT(w, 0) << c.What;
    r.view->SetNavigator(nullptr, 0);
  }
}

// A press over a clear pixel of the top layer picks the layer below it, unless the options
// pick layers through their transparent pixels too.
TEST(ImagingViewMouse, LayerPickThroughClearPixels) {
  struct TCase {
    bool Transparent;
    int32_t X, Y, Want;
  } cases[] = {{false, 20, 20, 0}, {true, 20, 20, 1}, {false, 40, 30, 1}, {true, 40, 30, 1}, {true, 5, 5, 0}};
  for (const TCase& c : cases) {
    TRig r(300, 200, 300, 200);
    r.view->LayersAdd(50, 40, ie24RGB, 10, 10);
    TIEBitmap* a = r.view->IEBitmap()->AlphaChannel();
    a->Fill(255);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) a->ScanLine(y)[x] = 0;  // clear at client 10..29
    a->SyncFull();
    r.view->SetLayersCurrent(0);
    if (c.Transparent) r.view->SetSelectionOptions(r.view->SelectionOptions() | iesoSelectTranspLayers);
    r.view->SetMouseInteract(miMoveLayers);
    r.view->Invalidate();
    ProcessMessages();
    EXPECT_EQ(r.view->FindLayerAt(c.X, c.Y, true), c.Want) << c.Transparent << " " << c.X;
    r.Press(c.X, c.Y);
    r.Release(c.X, c.Y);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.front(), "selected " + std::to_string(c.Want)) << c.Transparent << " " << c.X;
    EXPECT_EQ(r.view->LayersCurrent(), c.Want);
  }
}

// The selection's own polygon lives as long as the view: deleting it is refused, so the
// selection keeps drawing into a live record; other polygons go.
TEST(ImagingViewMouse, SelectionPolygonOutlivesDeletion) {
  TRig r(200, 150, 200, 150);
  r.view->SelectionBase = iesbBitmap;
  TIEAnimPoly* own = r.view->SelectionPolygon();
  TIEAnimPoly* extra = r.view->AnimPolygonNew(0x0000FF, 0x00FF00, true, false);
  ASSERT_EQ(r.view->AnimPolygonCount(), 2);
  r.view->AnimPolygonDel(own);
  EXPECT_EQ(r.view->AnimPolygonCount(), 2);
  EXPECT_EQ(r.view->AnimPolygon(0), own);
  r.view->Select(20, 20, 60, 50);
  EXPECT_EQ(r.view->PolySelCount(), 4);
  EXPECT_EQ(r.view->SelectionMask()->X2(), 59);
  r.view->Invalidate();
  ProcessMessages();
  r.view->AnimPolygonDel(extra);
  EXPECT_EQ(r.view->AnimPolygonCount(), 1);
  r.view->AnimPolygonDel(nullptr);
  EXPECT_EQ(r.view->AnimPolygonCount(), 1);
  EXPECT_TRUE(r.view->Selected());
}

TEST(ImagingViewMouse, SelectionGridLines) {
  struct TCase {
    int32_t GW, GH;
    std::vector<int32_t> Columns, Rows;  // client columns and rows of grid lines
  } cases[] = {{3, 1, {66, 93}, {}}, {1, 1, {}, {}}, {2, 4, {80}, {47, 65, 82}}};
  const uint32_t grid = uint32_t(Platform::ColorToRGB(GetIEGlobalSettings().SelectionGridColor)) & 0xFFFFFF;
  const uint32_t gridPx = ((grid & 0xFF) << 16) | (grid & 0xFF00) | ((grid >> 16) & 0xFF);
  for (const TCase& c : cases) {
    TRig r(200, 150, 200, 150);
    r.view->SelectionGridWidth = c.GW;
    r.view->SelectionGridHeight = c.GH;
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(40, 30, 120, 100);
    r.view->Invalidate();
    ProcessMessages();
    const std::vector<uint32_t> px = r.Frame();
    auto at = [&](int32_t x, int32_t y) { return px[size_t(y) * r.width + x] & 0xFFFFFF; };
    // Grid lines span the corners' box (40, 30)-(120, 100); sample between the grips.
    std::vector<int32_t> cols, rows;
    for (int32_t x = 41; x < 120; ++x)
      if (at(x, 50) == gridPx && at(x, 80) == gridPx) cols.push_back(x);
    for (int32_t y = 31; y < 100; ++y)
      if (at(60, y) == gridPx && at(100, y) == gridPx) rows.push_back(y);
    EXPECT_EQ(cols, c.Columns) << c.GW << "x" << c.GH;
    EXPECT_EQ(rows, c.Rows) << c.GW << "x" << c.GH;
  }
}

// A mouse ellipse reaching 2^31 pixels away keeps a bounded number of points inside the
// bitmap, and a rotation step of 0 with Shift leaves the angle finite.
TEST(ImagingViewMouse, HostileShapesStayBounded) {
  TRig r(200, 150, 200, 150);
  r.view->SetMouseInteract(miSelectCircle);
  r.Press(100, 75);
  r.view->EllipseRubberBand(2147483647, -2147483647 - 1, 0);
  const TIEAnimPoly* p = r.view->SelectionPolygon();
  EXPECT_GE(p->Count(), 50);
  EXPECT_LE(p->Count(), 1 << 20);
  for (const TIEPoint& q : p->Points) {
    ASSERT_TRUE(q.x >= 0 && q.x <= 200 && q.y >= 0 && q.y <= 150) << q.x << "," << q.y;
  }
  r.Release(100, 75);

  TRig t(300, 200, 300, 200);
  t.view->LayersAdd(40, 40, ie24RGB, 130, 80);
  t.view->SetMouseInteract(miRotateLayers);
  t.view->LayersRotateStep = 0;
  ProcessMessages();
  t.drv.KeyDown(VK_SHIFT);
  t.Press(290, 10);
  for (int i = 1; i <= 10; ++i) t.Move(290, 10 + 15 * i);
  t.Release(290, 160);
  t.drv.KeyUp(VK_SHIFT);
  EXPECT_TRUE(std::isfinite(t.view->Layer(1)->Rotate()));
  EXPECT_NE(t.view->Layer(1)->Rotate(), 0.0);
}

}  // namespace

}  // namespace imaging_view_mouse_test
