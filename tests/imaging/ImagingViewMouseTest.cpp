// The image view under the mouse: mode exclusions, click zoom, drag scroll, layer move,
// rotation and resize driven by scripts of presses, moves and releases with logs of the
// layer events and cursors; grip drags and auto-scroll; the outline timer's phases and
// interval; marching ants and grips on the window against a numpy model; the rubber line;
// the navigator.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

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
    form.SetBounds(0, 0, W + 40, H + 40);
    view = new TTestView(&form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, W, H);
    view->SetParent(&form);
    form.HandleNeeded();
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

TEST(ImagingViewMouse, SelectionGripFlip) {
  struct TCase {
    TIEGrip From;
    int32_t X, Y;
    TIEGrip Want;
    int32_t L, T, R, B;
  } cases[] = {
      {ieBottomRight, 10, 10, ieTopLeft, 10, 10, 20, 20},
      {ieBottomRight, 70, 60, ieBottomRight, 20, 20, 71, 61},
      {ieRightSide, 5, 30, ieLeftSide, 5, 20, 20, 50},
      {ieTopSide, 30, 55, ieBottomSide, 20, 50, 60, 56},
      {ieTopLeft, 100, 100, ieBottomRight, 60, 50, 101, 101},
  };
  for (const TCase& c : cases) {
    TRig r(300, 200, 300, 200);  // image fills the client area at 100 %
    r.view->SelectionBase = iesbBitmap;
    r.view->Select(20, 20, 60, 50);
    const TIEGrip g = r.view->SelectionGripDrag(c.From, c.X, c.Y, false);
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
    const std::string path = testing::TempDir() + "/ants_" + std::to_string(phase) + ".raw";
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
    }
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import numpy as np,sys\n"
           "w=" << r.width << "\n"
           "a=np.fromfile(sys.argv[1],dtype=np.uint32).reshape(-1,w)&0xFFFFFF\n"
           "e=np.full(a.shape,0x808080,dtype=np.uint32)\n"
           "c=" << phase << "\n"
           "def walk(x0,y0,x1,y1):\n"
           "  global c\n"
           "  n=max(abs(x1-x0),abs(y1-y0))\n"
           "  for k in range(n):\n"
           "    t=k/n if n else 0\n"
           "    x=x0+int(np.floor((x1-x0)*t+0.5)); y=y0+int(np.floor((y1-y0)*t+0.5))\n"
           "    e[y,x]=0xFF0000 if c<4 else 0x00FF00\n"
           "    c=0 if c+1>7 else c+1\n"
           "a0,b0,f,g=10,12,69,49\n"
           "walk(a0,b0,f,b0); walk(f,b0,f,g); walk(f,g,a0,g); walk(a0,b0,a0,g)\n"
           "d=np.argwhere(a!=e)[:5]\n"
           "print(int((a!=e).sum()), [(int(y),int(x),hex(int(a[y,x])),hex(int(e[y,x]))) for y,x in d])\" "
        << path;
    int status = 0;
    const std::string out = imagingtest::RunCommand(cmd.str(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(std::stoi(out.substr(0, out.find(' '))), 0) << "phase " << phase << ": " << out;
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
    const std::string path = testing::TempDir() + "/mask_ants_" + std::to_string(ticks) + ".raw";
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 4));
    }
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import numpy as np,sys\n"
           "w=" << r.width << "\n"
           "a=np.fromfile(sys.argv[1],dtype=np.uint32).reshape(-1,w)&0xFFFFFF\n"
           "e=np.full(a.shape,0x808080,dtype=np.uint32)\n"
           "m=np.zeros(a.shape,bool); m[12:50,10:70]=True\n"
           "p=np.pad(m,1)\n"
           "inner=p[:-2,1:-1]&p[2:,1:-1]&p[1:-1,:-2]&p[1:-1,2:]\n"
           "b=m&~inner\n"
           "yy,xx=np.mgrid[0:a.shape[0],0:a.shape[1]]\n"
           "k=((xx+yy+" << counter << ")&7)<4\n"
           "e[b&k]=0xFFFFFF; e[b&~k]=0\n"
           "d=np.argwhere(a!=e)[:5]\n"
           "print(int((a!=e).sum()), [(int(y),int(x),hex(int(a[y,x])),hex(int(e[y,x]))) for y,x in d])\" "
        << path;
    int status = 0;
    const std::string out = imagingtest::RunCommand(cmd.str(), status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(std::stoi(out.substr(0, out.find(' '))), 0) << "counter " << counter << ": " << out;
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
    if (!c.Extended) EXPECT_NE(at(80, 28), 0xFFFFBAu);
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

}  // namespace
