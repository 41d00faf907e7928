// The image view on headless windows: defaults, the scroll range and alignment, zoom steps
// and refused zooms, the wheel and the scroll bars, the coordinate tables, the layer list,
// back-buffer recomposition, post frames, smooth scrolling and zooming, the delayed filter
// and the messages background work posts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "tests/imaging/ViewRig.h"
#include "tests/support/TestSupport.h"

namespace imaging_view_test {

using namespace PlatformUI;
using TView = IEViews::TImagingView;

namespace {

// A view without a frame on a form; Client W x H when bars are off, less 17 per bar.
struct TRig {
  TForm form{nullptr};
  TView* view = nullptr;
  TRig(int32_t W, int32_t H, int32_t ImgW, int32_t ImgH) {
    view = viewrig::PlaceView<TView>(form, W, H);
    view->IEBitmap()->Allocate(ImgW, ImgH, ie24RGB);
    view->Update();
    ProcessMessages();
  }
  ~TRig() { ResetInputState(); }
};

void Fill(TIEBitmap* B, uint8_t V) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) B->SetPixels_ie24RGB(x, y, TRGB{V, uint8_t(x), uint8_t(y)});
}

TEST(ImagingView, CreationDefaults) {
  TForm owner(nullptr);
  auto* v = new TView(&owner);
  TView loose(nullptr);
  struct TCase {
    const char* What;
    double Got, Want;
  } cases[] = {
      {"zoom", v->Zoom(), 100},
      {"zoom y", v->ZoomY(), 100},
      {"view x", double(v->ViewX()), 0},
      {"width", double(v->Width()), 105},
      {"height", double(v->Height()), 105},
      {"cursor", double(v->CursorId()), 1785},
      {"auto cursors with owner", double(v->AutoCursors()), 1},
      {"auto cursors without owner", double(loose.AutoCursors()), 0},
      {"client width without window", double(v->GetClientWidth()), 50},
      {"client height without window", double(v->GetClientHeight()), 50},
      {"layers", double(v->LayersCount()), 1},
      {"first layer frame", double(v->Layer(0)->VisibleBox), 0},
      {"first layer locked", double(v->Layer(0)->Locked), 1},
      {"zoom filter", double(v->ZoomFilter()), rfNone},
      {"scroll bars", double(v->ScrollBars()), IEViews::ssBoth},
      {"background style", double(v->BackgroundStyle()), iebsSolid},
      {"centred", double(v->Center()), 1},
      {"chessboard", double(v->ChessboardSize()), 16},
      {"soft crop value", double(v->SoftCropValue), 60},
      {"legacy bitmap", double(v->LegacyBitmap()), 1},
      {"alpha enabled", double(v->EnableAlphaChannel()), 1},
      {"wheel value", double(v->MouseWheelParams.Value), 8},
      {"wheel action zoom", double(v->MouseWheelParams.Action), iemwZoom},
      {"line step", double(v->VScrollBarParams.LineStep), -1},
      {"dpi x", double(v->DPIX()), double(GetIEGlobalSettings().DefaultDPIX)},
      {"selection mask width", double(v->SelectionMask()->Width()), double(v->IEBitmap()->Width())},
      {"not selected", double(v->Selected()), 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;
  // The cursor table: 37 ids from 1778, two of them repeating the resource before.
  EXPECT_EQ(IEViews::ViewCursorTable().size(), 37u);
  EXPECT_EQ(IEViews::ViewCursorTable().front().Id, 1778);
  EXPECT_EQ(IEViews::ViewCursorTable().back().Id, 1814);
  EXPECT_EQ(IEViews::ViewCursorName(1796), "CROCE2-");
  EXPECT_EQ(IEViews::ViewCursorName(1806), "1803");
  EXPECT_EQ(IEViews::ViewCursorName(1797), "1795");
  EXPECT_EQ(IEViews::ViewCursorName(1777), "");
}

TEST(ImagingView, EmptinessAndClear) {
  TRig r(200, 150, 1, 5);
  EXPECT_FALSE(r.view->IsEmpty());   // only 1 x 1 and smaller both ways
  EXPECT_TRUE(r.view->IsEmpty2());   // no image was set
  r.view->IEBitmap()->Allocate(1, 1, ie24RGB);
  EXPECT_TRUE(r.view->IsEmpty());
  r.view->IEBitmap()->Allocate(8, 8, ie24RGB);
  r.view->IEBitmap()->AlphaChannel()->Fill(10);
  r.view->SetBackground(0x0000FF);  // red
  r.view->Clear();
  EXPECT_FALSE(r.view->IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(r.view->IEBitmap()->GetPixels_ie24RGB(3, 3), (TRGB{0, 0, 255}));
  r.view->ImageChange();
  EXPECT_FALSE(r.view->IsEmpty2());
  r.view->Blank();
  EXPECT_TRUE(r.view->IsEmpty2());
}

TEST(ImagingView, ScrollRangeAndAlignment) {
  struct TCase {
    const char* What;
    int32_t W, H, ImgW, ImgH;
    IEViews::TScrollStyle Bars;
    TIEHAlign HA;
    TIEVAlign VA;
    int32_t MX, MY, OffX, OffY;
  } cases[] = {
      // 400 x 300 of client once both bars show: one more image pixel on both axes.
      {"larger image, bars", 417, 317, 1000, 800, IEViews::ssBoth, iehCenter, ievCenter, 601, 501, 0, 0},
      {"larger image, no bars", 417, 317, 1000, 800, IEViews::ssNone, iehCenter, ievCenter, 583, 483, 0, 0},
      {"small image centred", 417, 317, 100, 50, IEViews::ssBoth, iehCenter, ievCenter, 0, 0, 158, 133},
      {"small image right bottom", 417, 317, 100, 50, IEViews::ssBoth, iehRight, ievBottom, 0, 0, 317, 267},
      {"small image left top", 417, 317, 100, 50, IEViews::ssBoth, iehLeft, ievTop, 0, 0, 0, 0},
      {"wider only", 300, 200, 1000, 100, IEViews::ssBoth, iehCenter, ievCenter, 701, 0, 0, 41},
  };
  for (const TCase& c : cases) {
    TRig r(c.W, c.H, c.ImgW, c.ImgH);
    r.view->SetScrollBars(c.Bars);
    r.view->SetImageHorizAlignment(c.HA);
    r.view->SetImageVertAlignment(c.VA);
    r.view->Update();
    int32_t mx = -1, my = -1;
    r.view->GetMaxViewXY(mx, my);
    EXPECT_EQ(mx, c.MX) << c.What;
    EXPECT_EQ(my, c.MY) << c.What;
    EXPECT_EQ(r.view->OffX(), c.OffX) << c.What;
    EXPECT_EQ(r.view->OffY(), c.OffY) << c.What;
    // A position beyond the range is pulled back.
    r.view->SetViewXY(1 << 30, 1 << 30);
    EXPECT_EQ(r.view->ViewX(), c.MX) << c.What;
    EXPECT_EQ(r.view->ViewY(), c.MY) << c.What;
  }
}

TEST(ImagingView, ZoomSteps) {
  // A 417 x 317 view: the 4000 x 3000 image's ideal zoom is 10.4 (never between the steps
  // below), the 379 x 100 image's 110.03 (a stop of its own).
  struct TCase {
    int32_t ImgW, ImgH;
    double From;
    bool In;
    double Want;
  } cases[] = {
      {4000, 3000, 20, true, 25},   {4000, 3000, 100, true, 125}, {4000, 3000, 300, true, 400},
      {4000, 3000, 26, true, 50},   {4000, 3000, 5, false, 1},    {4000, 3000, 100, false, 75},
      {4000, 3000, 6, false, 5},    {4000, 3000, 400, false, 300}, {379, 100, 100, true, 417.0 / 3.79},
      {379, 100, 125, false, 417.0 / 3.79},
  };
  for (const TCase& c : cases) {
    TRig r(417, 317, c.ImgW, c.ImgH);
    r.view->SetZoom(c.From);
    ASSERT_EQ(r.view->Zoom(), c.From);
    if (c.In) r.view->ZoomIn();
    else r.view->ZoomOut();
    EXPECT_DOUBLE_EQ(r.view->Zoom(), c.Want) << c.From << (c.In ? " in" : " out") << " image " << c.ImgW;
  }
}

TEST(ImagingView, RefusedZoomsLeaveTheView) {
  TRig r(300, 200, 640, 480);
  std::vector<double> announced;
  r.view->OnViewChanging = [&](TObject*, int32_t Change, double V) {
    if (Change == 2) announced.push_back(V);
  };
  const double values[] = {0, -1, std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e-4, 1e7};
  for (double v : values) {
    announced.clear();
    r.view->SetZoom(v);
    EXPECT_EQ(r.view->Zoom(), 100) << v;
    ASSERT_EQ(announced.size(), 1u) << v;  // announced before it is refused
  }
  // The current value: announced, nothing else.
  announced.clear();
  r.view->SetZoom(100);
  EXPECT_EQ(announced.size(), 1u);
  // A zoom that would make the tall image taller than the limit is refused; a smaller one not.
  r.view->IEBitmap()->Allocate(1, 65535, ie24RGB);
  r.view->Update();
  r.view->SetZoom(400);
  EXPECT_EQ(r.view->Zoom(), 400);
  r.view->SetZoom(10000);
  EXPECT_EQ(r.view->Zoom(), 400);
  // An image without pixels has no ideal zoom: ZoomIn takes the plain step.
  r.view->SetZoom(100);
  r.view->IEBitmap()->Allocate(0, 0, ie24RGB);
  r.view->Update();
  EXPECT_EQ(r.view->GetIdealZoom(), 0);
  EXPECT_EQ(r.view->GetFitValue(), 0);
  r.view->ZoomIn();
  EXPECT_EQ(r.view->Zoom(), 125);
  r.view->Fit();
  r.view->FitToWidth();
  EXPECT_EQ(r.view->Zoom(), 125);
  r.view->Invalidate();
  ProcessMessages();
}

TEST(ImagingView, NoClientAreaNoWork) {
  TRig r(0, 0, 640, 480);
  r.view->SetZoom(250);
  r.view->SetViewXY(100, 100);
  r.view->Invalidate();
  ProcessMessages();
  TIEBitmap out;
  r.view->DrawTo(&out);
  // Nothing painted: the back buffer keeps its first small size, no frame to copy.
  EXPECT_LE(r.view->BackBuffer()->Width(), 10);
  EXPECT_EQ(out.Width(), 0);
}

TEST(ImagingView, WheelZoomsByPercentageAndFiresInOrder) {
  struct TCase {
    int32_t Delta;
    bool Invert;
    double Want;
  } cases[] = {{-120, false, 108}, {120, false, 92}, {-120, true, 92}};
  for (const TCase& c : cases) {
    TRig r(300, 200, 640, 480);
    r.view->MouseWheelParams.InvertDirection = c.Invert;
    std::vector<std::string> log;
    r.view->OnViewChanging = [&](TObject*, int32_t Change, double V) { log.push_back("changing " + std::to_string(Change) + " " + std::to_string(int(V))); };
    r.view->OnViewChange = [&](TObject*, int32_t Change) { log.push_back("change " + std::to_string(Change)); };
    r.view->OnZoomIn = [&](TObject*, double& z) { log.push_back("in " + std::to_string(int(z))); };
    r.view->OnZoomOut = [&](TObject*, double& z) { log.push_back("out " + std::to_string(int(z))); };
    TInputDriver d;
    const TPoint p = r.view->ClientToScreen(TPoint{50, 50});
    d.Wheel(p.X, p.Y, c.Delta);
    EXPECT_EQ(r.view->Zoom(), c.Want) << c.Delta;
    const std::string dir = c.Want > 100 ? "in " : "out ";
    const std::vector<std::string> want = {dir + std::to_string(int(c.Want)), "changing 2 " + std::to_string(int(c.Want)), "change 2"};
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2), std::vector<std::string>(want.begin(), want.begin() + 2));
    EXPECT_EQ(log.back(), "change 2");
  }
  // The handler may change the new zoom; AutoFit turns the wheel off.
  TRig r(300, 200, 640, 480);
  r.view->OnZoomIn = [](TObject*, double& z) { z = 150; };
  TInputDriver d;
  const TPoint p = r.view->ClientToScreen(TPoint{50, 50});
  d.Wheel(p.X, p.Y, -120);
  EXPECT_EQ(r.view->Zoom(), 150);
  r.view->SetAutoFit(true);
  const double fitted = r.view->Zoom();
  d.Wheel(p.X, p.Y, -120);
  EXPECT_EQ(r.view->Zoom(), fitted);
}

TEST(ImagingView, ScrollBarCodes) {
  TRig r(417, 317, 1000, 800);  // 400 x 300 of client, range 601 x 501
  ASSERT_EQ(r.view->GetClientHeight(), 300);
  ASSERT_TRUE(IsScrollBarVisible(r.view->Handle(), SB_VERT));
  TScrollInfo si;
  si.Mask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(r.view->Handle(), SB_VERT, si));
  EXPECT_EQ(si.Max, 65535);
  const double ry = r.view->RYScroll();
  EXPECT_DOUBLE_EQ(ry, (300.0 + 501) / 65536);
  EXPECT_EQ(si.Page, uint32_t(std::trunc(300 / ry)));
  struct TCase {
    const char* What;
    uint32_t Code;
    uint32_t Pos;
    bool Tracking;
    int32_t LineStep;
    int32_t Want;
  } cases[] = {
      {"line down", 1, 0, true, -1, 101},
      {"line up", 0, 0, true, -1, 99},
      {"line down by 3", 1, 0, true, 3, 103},
      {"page down", 3, 0, true, -1, 400},
      {"page up", 2, 0, true, -1, 0},
      {"bottom", 7, 0, true, -1, 501},
      {"top", 6, 0, true, -1, 0},
      {"thumb position", 4, 30000, true, -1, int32_t(std::nearbyint(30000 * ry))},
      {"thumb track", 5, 30000, true, -1, int32_t(std::nearbyint(30000 * ry))},
      {"thumb track without tracking", 5, 30000, false, -1, 100},
      {"end of scroll", 8, 0, false, -1, 100},
  };
  for (const TCase& c : cases) {
    r.view->SetViewY(100);
    ASSERT_EQ(r.view->ViewY(), 100);
    r.view->VScrollBarParams.Tracking = c.Tracking;
    r.view->VScrollBarParams.LineStep = c.LineStep;
    SendMessage(r.view->Handle(), WM_VSCROLL, WPARAM(c.Code | (c.Pos << 16)), 0);
    EXPECT_EQ(r.view->ViewY(), c.Want) << c.What;
    si.Mask = SIF_POS;
    GetScrollInfo(r.view->Handle(), SB_VERT, si);
    EXPECT_EQ(si.Pos, int32_t(std::trunc(r.view->ViewY() / ry))) << c.What;
  }
  // Horizontally the line step follows the zoom.
  r.view->SetZoom(200);
  r.view->SetViewX(100);
  SendMessage(r.view->Handle(), WM_HSCROLL, 1, 0);
  EXPECT_EQ(r.view->ViewX(), 102);
}

TEST(ImagingView, CoordinateTables) {
  TRig r(300, 200, 640, 480);
  r.view->SetCenter(false);
  struct TCase {
    double Zoom;
    std::vector<int32_t> Scr2Bmp;  // the first entries of the X table at view 0
  } cases[] = {
      {400, {0, 0, 0, 0, 1, 1, 1, 1, 2}},
      {25, {0, 4, 8, 12, 16}},
      {100, {0, 1, 2, 3}},
      {150, {0, 0, 1, 2, 2, 3}},
  };
  for (const TCase& c : cases) {
    r.view->SetZoom(c.Zoom);
    r.view->SetViewXY(0, 0);
    r.view->CalcPaintCoordinates();
    r.view->UpdateCoordinateTables();
    int32_t n = 0;
    const int32_t* t = r.view->XScr2BmpTable(n);
    ASSERT_NE(t, nullptr) << c.Zoom;
    ASSERT_GE(n, int32_t(c.Scr2Bmp.size()));
    EXPECT_EQ(std::vector<int32_t>(t, t + c.Scr2Bmp.size()), c.Scr2Bmp) << c.Zoom;
    for (int32_t j = 0; j < int32_t(c.Scr2Bmp.size()); ++j) EXPECT_EQ(r.view->XScr2Bmp(j), c.Scr2Bmp[size_t(j)]);
  }
  // Back and forth for the visible columns at 100 % and more, scrolled.
  for (double z : {100.0, 137.0, 200.0, 400.0}) {
    r.view->SetZoom(z);
    r.view->SetViewXY(173, 91);
    int32_t o1x, o1y, o2x, o2y, rx, ry;
    r.view->GetRenderRectangles(o1x, o1y, o2x, o2y, rx, ry, o2x, o2y);
    r.view->PaintCoordinates(o1x, o1y, o2x, o2y, rx, ry);
    for (int32_t x = o1x; x < o1x + o2x - 1; ++x) {
      ASSERT_EQ(r.view->XScr2Bmp(r.view->XBmp2Scr(x)), x) << z << " column " << x;
      // The column's first client position.
      if (x > o1x) { ASSERT_EQ(r.view->XScr2Bmp(r.view->XBmp2Scr(x) - 1), x - 1) << z << " column " << x; }
    }
    for (int32_t y = o1y; y < o1y + o2y - 1; ++y) ASSERT_EQ(r.view->YScr2Bmp(r.view->YBmp2Scr(y)), y) << z << " row " << y;
  }
}

TEST(ImagingView, LayerList) {
  // [background, A, mask of A, B, C]
  auto build = [](TRig& r) {
    r.view->Layer(0)->Name = "bg";
    for (const char* n : {"A", "mA", "B", "C"}) {
      r.view->LayersAdd(8, 8, ie24RGB, 0, 0);
      r.view->CurrentLayer()->Name = n;
      r.view->CurrentLayer()->IsMask = std::string(n) == "mA";
    }
  };
  auto names = [](TRig& r) {
    std::string s;
    for (int32_t i = 0; i < r.view->LayersCount(); ++i) s += (i ? "," : "") + r.view->Layer(i)->Name;
    return s;
  };
  struct TCase {
    const char* What;
    std::function<void(TView*)> Do;
    std::string Want;
    std::string Current;
  } cases[] = {
      {"remove A with B current",
       [](TView* v) {
         v->SetLayersCurrent(3);
         v->LayersRemove(1);
       },
       "bg,B,C", "B"},
      {"A one up", [](TView* v) { v->LayersMove(1, -7); }, "bg,B,A,mA,C", "C"},
      {"A to the top", [](TView* v) { v->LayersMove(1, -6); }, "bg,B,C,A,mA", "C"},
      {"A to the bottom", [](TView* v) { v->LayersMove(1, -9); }, "A,mA,bg,B,C", "C"},
      {"layer 0 one down", [](TView* v) { v->LayersMove(0, -8); }, "bg,A,mA,B,C", "C"},
      {"outside target", [](TView* v) { v->LayersMove(2, 9); }, "bg,A,mA,B,C", "C"},
      {"last layer stays", [](TView* v) { for (int i = 0; i < 9; ++i) v->LayersRemove(0); }, "C", "C"},
      {"not selectable walks down",
       [](TView* v) {
         v->Layer(3)->Selectable = false;
         v->Layer(2)->Selectable = false;
         v->SetLayersCurrent(0);
         v->SetLayersCurrent(3);
       },
       "bg,A,mA,B,C", "A"},
      {"clear",
       [](TView* v) {
         v->Layer(0)->Transparency = 9;
         v->LayersClear();
       },
       "bg", "bg"},
      {"insert below a mask's layer",
       [](TView* v) {
         v->SetLayersCurrent(4);
         v->LayersInsert(2);
         v->CurrentLayer()->Name = "new";
       },
       "bg,new,A,mA,B,C", "new"},
  };
  for (const TCase& c : cases) {
    TRig r(200, 150, 16, 16);
    build(r);
    c.Do(r.view);
    EXPECT_EQ(names(r), c.Want) << c.What;
    EXPECT_EQ(r.view->CurrentLayer()->Name, c.Current) << c.What;
    EXPECT_EQ(r.view->IEBitmap(), r.view->CurrentLayer()->Bitmap) << c.What;
  }
  TRig r(200, 150, 16, 16);
  build(r);
  r.view->LayersClear();
  EXPECT_FALSE(r.view->Layer(0)->VisibleBox);
  EXPECT_TRUE(r.view->Layer(0)->Locked);
  EXPECT_EQ(r.view->Layer(0)->Transparency, 255);
  EXPECT_THROW(r.view->LayersInsert(r.view->LayersCount()), EListError);
  EXPECT_THROW(r.view->Layer(5), EListError);
  EXPECT_THROW(r.view->GetLayer(-1), EListError);
}

TEST(ImagingView, HitTestsAndLayerConversions) {
  TRig r(300, 200, 200, 100);
  r.view->SetCenter(false);
  r.view->LayersAdd(20, 10, ie24RGB, 30, 40);
  TIELayer* L = r.view->CurrentLayer();
  L->Bitmap->AlphaChannel()->Fill(255);
  L->Bitmap->AlphaChannel()->ScanLine(0)[0] = 0;  // one clear pixel at the corner
  r.view->Invalidate();
  ProcessMessages();
  EXPECT_EQ(L->ClientAreaBox.Left, 30);
  EXPECT_EQ(r.view->FindLayerAt(35, 45), 1);
  EXPECT_EQ(r.view->FindLayerAt(30, 40), 0);  // the clear pixel lets layer 0 through
  EXPECT_EQ(r.view->FindLayerAt(299, 199), -1);
  EXPECT_TRUE(r.view->IsPointInsideLayer(30, 40, 1));
  EXPECT_FALSE(r.view->IsPointInsideLayer(30, 40, -1));
  // At 200 % a layer resized to twice its bitmap converts with its position doubled.
  r.view->SetZoom(200);
  r.view->SetViewXY(0, 0);
  L->PosX = 10;
  L->ResizedWidth = 40;
  EXPECT_EQ(r.view->LayerConvXBmp2Scr(L, 0), r.view->XBmp2Scr(0) + 20);
  EXPECT_EQ(r.view->LayerConvXBmp2Scr(L, 5), r.view->XBmp2Scr(10) + 20);
  // An empty bitmap has no scale: its scaled position counts as 0, nothing divides by 0.
  TIELayer empty(nullptr, nullptr, false);
  empty.PosX = 7;
  EXPECT_EQ(r.view->LayerConvXBmp2Scr(&empty, 3), r.view->XBmp2Scr(0) + 14);
  EXPECT_EQ(r.view->LayerConvYBmp2Scr(&empty, 3), r.view->YBmp2Scr(0));
  EXPECT_EQ(r.view->LayerConvXScr2Bmp(&empty, 3), 0);
  // Layers at the ends of 32 bits and a huge rotated one paint without harm.
  L->PosX = std::numeric_limits<int32_t>::max();
  L->PosY = std::numeric_limits<int32_t>::min();
  r.view->Invalidate();
  ProcessMessages();
  L->PosX = L->PosY = 0;
  L->ResizedWidth = std::numeric_limits<int32_t>::max();
  L->SetRotate(30);
  r.view->Update();
  ProcessMessages();
}

TEST(ImagingView, LayerBakingAndContent) {
  TRig r(300, 200, 100, 80);
  r.view->LayersAdd(20, 10, ie24RGB, 30, 40);
  TIELayer* L = r.view->CurrentLayer();
  Fill(L->Bitmap, 90);
  L->Bitmap->AlphaChannel()->Fill(255);
  // Display size into pixels.
  L->ResizedWidth = 40;
  L->ResizedHeight = 20;
  r.view->LayersFixSizes(-1);
  EXPECT_EQ(L->Bitmap->Width(), 40);
  EXPECT_EQ(L->Bitmap->Height(), 20);
  EXPECT_EQ(L->ResizedWidth, 0);
  EXPECT_EQ(r.view->LayersCurrent(), 1);
  // A quarter turn: width and height exchanged, the position moved to the turned box.
  r.view->LayersFixSizes(-1);
  L->SetRotate(90);
  r.view->LayersFixRotations(1);
  EXPECT_EQ(L->Rotate(), 0);
  EXPECT_EQ(L->Bitmap->Width(), 20);
  EXPECT_EQ(L->Bitmap->Height(), 40);
  EXPECT_EQ(L->PosX, 30 + 10);  // corners turned around (20, 10)
  EXPECT_EQ(L->PosY, 40 - 10);
  // A failed load removes the layer it added.
  const int32_t before = r.view->LayersCount();
  EXPECT_EQ(r.view->LayersCreateFromFile("/nonexistent/picture.png"), -1);
  EXPECT_EQ(r.view->LayersCount(), before);
  // The alpha channel as a layer, and an image into a layer's alpha.
  const int32_t a = r.view->LayersCreateFromAlpha();
  EXPECT_EQ(r.view->Layer(a)->Bitmap->PixelFormat(), ie8g);
  r.view->SetLayersCurrent(0);
  Fill(r.view->IEBitmap(), 7);
  r.view->LayersCopyToAlpha(1);
  EXPECT_EQ(L->Bitmap->AlphaChannel()->Width(), 20);
  // An external bitmap is shown, not owned (freeing it twice would be reported).
  TIEBitmap external(12, 9, ie24RGB);
  r.view->SetExternalBitmap(&external);
  EXPECT_EQ(r.view->IEBitmap(), &external);
  EXPECT_EQ(r.view->MaxLayerWidth(), 12);
  r.view->SetExternalBitmap(nullptr);
  EXPECT_NE(r.view->IEBitmap(), &external);
  // The whole content to another view.
  TRig other(200, 100, 5, 5);
  const int32_t count = r.view->LayersCount();
  r.view->MoveContentTo(other.view);
  EXPECT_EQ(other.view->LayersCount(), count);
  EXPECT_EQ(r.view->LayersCount(), 1);
  EXPECT_EQ(r.view->IEBitmap()->Width(), 0);
  EXPECT_EQ(other.view->IEBitmap(), other.view->CurrentLayer()->Bitmap);
  // The moved layers belong to the destination now.
  EXPECT_EQ(other.view->Layer(1)->GetIndex(), 1);
  EXPECT_EQ(other.view->Layer(1)->Bitmap->Width(), 20);
  other.view->Invalidate();
  ProcessMessages();
}

TEST(ImagingView, ResizeAndBitmapChangesFollowedByUpdate) {
  TRig r(417, 317, 1000, 800);
  r.view->SetViewXY(601, 501);
  std::vector<std::string> log;
  r.view->OnViewChanging = [&](TObject*, int32_t c, double v) { log.push_back("changing " + std::to_string(c) + " " + std::to_string(int(v))); };
  r.view->OnViewChange = [&](TObject*, int32_t c) { log.push_back("change " + std::to_string(c)); };
  // A larger window shrinks the range: the position is pulled back and announced.
  TInputDriver d;
  d.Resize(r.view, 617, 417);
  int32_t mx = 0, my = 0;
  r.view->GetMaxViewXY(mx, my);
  EXPECT_EQ(r.view->ViewX(), mx);
  EXPECT_EQ(r.view->ViewY(), my);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "changing 0 " + std::to_string(mx));
  EXPECT_EQ(log[1], "changing 1 " + std::to_string(my));
  EXPECT_EQ(log[2], "change 0");
  // A new bitmap size: the inactive selection mask and an alpha channel of the old size
  // follow it, the alpha fully opaque.
  r.view->IEBitmap()->AlphaChannel()->Fill(3);
  r.view->IEBitmap()->Allocate(50, 40, ie24RGB);
  r.view->IEBitmap()->AlphaChannel()->Allocate(7, 7, ie8g);
  r.view->Update();
  EXPECT_EQ(r.view->SelectionMask()->Width(), 50);
  EXPECT_EQ(r.view->SelectionMask()->Height(), 40);
  TIEBitmap* a = r.view->IEBitmap()->AlphaChannel();
  EXPECT_EQ(a->Width(), 50);
  EXPECT_EQ(a->Height(), 40);
  EXPECT_EQ(a->ScanLine(39)[49], 255);
  // The conversions follow the smaller image at once, before any paint.
  for (int32_t x = r.view->OffX(); x < r.view->OffX() + r.view->ExtX(); ++x) ASSERT_EQ(r.view->XScr2Bmp(x), x - r.view->OffX()) << x;
  for (int32_t y = r.view->OffY(); y < r.view->OffY() + r.view->ExtY(); ++y) ASSERT_EQ(r.view->YScr2Bmp(y), y - r.view->OffY()) << y;
  // Updates wait while locked; the second unlock updates.
  int draws = 0;
  r.view->OnDrawBackBuffer = [&](TObject*) { ++draws; };
  ProcessMessages();
  draws = 0;
  r.view->LockUpdate();
  r.view->LockUpdate();
  r.view->IEBitmap()->Allocate(60, 40, ie24RGB);
  r.view->Update();
  EXPECT_EQ(r.view->UnLockUpdate(), 1);
  ProcessMessages();
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(r.view->SelectionMask()->Width(), 50);
  EXPECT_EQ(r.view->UnLockUpdate(), 0);
  ProcessMessages();
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(r.view->SelectionMask()->Width(), 60);
}

TEST(ImagingView, MaskCacheAndSwap) {
  TRig r(300, 200, 100, 80);
  r.view->SetCenter(false);
  Fill(r.view->IEBitmap(), 0);
  r.view->LayersAdd(20, 10, ie24RGB, 10, 10);
  r.view->IEBitmap()->Fill(255);
  r.view->LayersAdd(20, 10, ie8g, 10, 10);
  r.view->CurrentLayer()->IsMask = true;
  r.view->IEBitmap()->Fill(255);
  r.view->IEBitmap()->FillRect(0, 0, 9, 9, 0);  // the left half clear
  r.view->Update();
  ProcessMessages();
  // Fill(255) makes the layer red; the background layer's red is its row, 12.
  auto at = [&](int32_t x) { return int(r.view->BackBuffer()->GetPixels_ie24RGB(x, 12).r); };
  EXPECT_EQ(at(12), 12);   // masked away
  EXPECT_GE(at(25), 250);  // shown (blended at alpha 255)
  // The mask moved: the kept masked alpha still holds until an update drops it.
  r.view->CurrentLayer()->PosX = 20;
  r.view->UpdateRect(TIERect{0, 0, 300, 200});
  ProcessMessages();
  EXPECT_GE(at(25), 250);
  r.view->Update();
  ProcessMessages();
  EXPECT_EQ(at(25), 12);  // now the mask's clear half lies there
  // Swapping the working layer's image into another layer of the list makes that one current.
  TRig s(200, 100, 30, 20);
  s.view->LayersAdd(8, 6, ie24RGB, 0, 0);
  TIEBitmap* layer1 = s.view->CurrentLayer()->Bitmap;
  s.view->Layer(0)->Swap(s.view->Layer(1));
  EXPECT_EQ(s.view->LayersCurrent(), 0);
  EXPECT_EQ(s.view->IEBitmap(), s.view->Layer(0)->Bitmap);
  EXPECT_EQ(s.view->IEBitmap()->Width(), 8);
  EXPECT_EQ(s.view->Layer(1)->Bitmap, layer1);
  EXPECT_EQ(layer1->Width(), 0);
  s.view->Update();
  ProcessMessages();
}

TEST(ImagingView, ViewServices) {
  TRig r(417, 317, 1000, 800);  // 400 x 300 of client
  r.view->CenterImage();
  EXPECT_EQ(r.view->ViewX(), 300);
  EXPECT_EQ(r.view->ViewY(), 250);
  const TRect vis = r.view->GetVisibleBitmapRect();
  EXPECT_EQ(vis, (TRect{300, 250, 699, 549}));
  // Cursors: a temporary one for an interaction, then back.
  r.view->SetViewCursor(1790);
  EXPECT_EQ(r.view->Cursor(), 1790);
  r.view->SetTempCursor(1782, true);
  EXPECT_EQ(r.view->Cursor(), 1782);
  EXPECT_EQ(GetCursor(), 1782);
  r.view->RestoreCursor();
  EXPECT_EQ(r.view->Cursor(), 1790);
  EXPECT_NE(GetCursor(), 1782);
  // The handler may change the cursor chosen.
  r.view->OnSetCursor = [](TObject*, int32_t& c) { c = 1785; };
  r.view->SetViewCursor(1790);
  EXPECT_EQ(r.view->Cursor(), 1785);
  // Keys reach OnVirtualKey, down and up.
  std::vector<std::string> keys;
  r.view->OnVirtualKey = [&](TObject*, uint32_t k, uint32_t, bool down) { keys.push_back(std::to_string(k) + (down ? " down" : " up")); };
  r.view->SetFocus();
  TInputDriver d;
  d.KeyDown(VK_LEFT);
  d.KeyUp(VK_LEFT);
  EXPECT_EQ(keys, (std::vector<std::string>{"37 down", "37 up"}));
  // A new resolution resamples: the height follows, the width keeps the aspect.
  r.view->IEBitmap()->Allocate(300, 200, ie24RGB);
  r.view->SetDPI(300, 300);
  r.view->ChangeResolution(150, rfNone);
  EXPECT_EQ(r.view->IEBitmap()->Width(), 150);
  EXPECT_EQ(r.view->IEBitmap()->Height(), 100);
  EXPECT_EQ(r.view->DPIX(), 150);
  EXPECT_EQ(r.view->DPIY(), 150);
}

TEST(ImagingView, HighlightedPixelAndHint) {
  TRig r(300, 200, 64, 48);
  r.view->SetCenter(false);
  Fill(r.view->IEBitmap(), 0);
  r.view->SetZoom(400);
  r.view->SetViewXY(0, 0);
  r.view->SetHighlightedPixel(TPoint{2, 3});
  ProcessMessages();
  // Without the grid no frame; with it a red frame around the pixel's 4 x 4 square.
  EXPECT_NE(r.view->BackBuffer()->GetPixels_ie24RGB(8, 12), (TRGB{0, 0, 255}));
  r.view->SetDisplayGrid(true);
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(8, 12), (TRGB{0, 0, 255}));
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(12, 16), (TRGB{0, 0, 255}));
  // A hint box goes over the window, not into the back buffer.
  PlatformCanvas::TSurface surf;
  ASSERT_TRUE(GetWindowSurface(r.view->Handle(), surf));
  const uint32_t before = surf.Bits[150 * surf.Width + 150];
  r.view->SetInteractionHint("Hint", 140, 140, "A longer sample");
  r.view->Invalidate();
  ProcessMessages();
  ASSERT_TRUE(GetWindowSurface(r.view->Handle(), surf));
  EXPECT_NE(surf.Bits[150 * surf.Width + 150], before);
  r.view->EnableInteractionHints = false;
  r.view->Invalidate();
  ProcessMessages();
  ASSERT_TRUE(GetWindowSurface(r.view->Handle(), surf));
  EXPECT_EQ(surf.Bits[150 * surf.Width + 150], before);
}

TEST(ImagingView, LensOverLayerZeroKeepsItsPictureAtTheEdge) {
  TRig r(300, 200, 100, 80);
  r.view->SetCenter(false);
  Fill(r.view->IEBitmap(), 200);  // blue 200 everywhere on layer 0
  r.view->LayersAdd(20, 10, ie24RGB, 85, 72);
  TIELayer* L = r.view->CurrentLayer();
  L->Bitmap->Fill(0);
  L->Magnify.Enabled = true;
  L->Magnify.Source = iemBackgroundLayer;
  r.view->Update();
  ProcessMessages();
  // The sample area reaches past layer 0: the lens keeps its last (black) picture.
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(90, 75), (TRGB{0, 0, 0}));
  // Inside layer 0 it shows the area under its centre, enlarged.
  L->PosX = 10;
  L->PosY = 10;
  r.view->Update();
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(15, 12).b, 200);
  // Moved back to the edge it shows that last picture again, not black.
  L->PosX = 85;
  L->PosY = 72;
  r.view->Update();
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(90, 75).b, 200);
}

TEST(ImagingView, LayerGrips) {
  TRig r(300, 200, 200, 100);
  r.view->SetCenter(false);
  r.view->LayersAdd(40, 20, ie24RGB, 30, 40);  // box (30, 40, 70, 60)
  r.view->IEBitmap()->Fill(0);
  r.view->Invalidate();
  ProcessMessages();
  struct TCase {
    int32_t X, Y;
    uint16_t Interact;
    IEViews::TIEGrip Want;
  } cases[] = {
      {30, 40, 0, IEViews::ieTopLeft},      {75, 40, 0, IEViews::ieTopRight},   {70, 65, 0, IEViews::ieBottomRight},
      {25, 60, 0, IEViews::ieBottomLeft},   {30, 50, 0, IEViews::ieLeftSide},   {70, 50, 0, IEViews::ieRightSide},
      {50, 35, 0, IEViews::ieTopSide},      {50, 60, 0, IEViews::ieBottomSide}, {36, 47, 0, IEViews::ieNone},
      {50, 50, 0, IEViews::ieNone},         {50, 50, IEViews::miRotateLayers, IEViews::ieRotationCenter},
      {24, 40, 0, IEViews::ieNone},
  };
  for (const TCase& c : cases) {
    r.view->MouseInteract = c.Interact;
    EXPECT_EQ(r.view->FindLayerGrip(c.X, c.Y), c.Want) << c.X << "," << c.Y;
  }
  double d = 0;
  EXPECT_EQ(r.view->FindLayerGripDist(72, 41, d), IEViews::ieTopRight);
  EXPECT_NEAR(d, std::hypot(2.0, 1.0), 1e-9);
  // With a grip handler the view draws none itself: nine calls per framed layer.
  int calls = 0;
  r.view->OnDrawLayerGrip = [&](TObject*, TIEBitmap*, int32_t, IEViews::TIEGrip, const TRect&) { ++calls; };
  r.view->MouseInteract = IEViews::miResizeLayers;
  r.view->CurrentLayer()->Locked = false;
  r.view->Update();
  ProcessMessages();
  EXPECT_EQ(calls, 9);
  // Drawn grips change the pixels at the corners; none while the layer is locked.
  r.view->OnDrawLayerGrip = nullptr;
  r.view->Update();
  ProcessMessages();
  const TRGB withGrip = r.view->BackBuffer()->GetPixels_ie24RGB(30, 40);
  r.view->CurrentLayer()->Locked = true;
  r.view->MouseInteract = 0;
  r.view->Update();
  ProcessMessages();
  EXPECT_NE(r.view->BackBuffer()->GetPixels_ie24RGB(30, 40), withGrip);
  // The grip's fill follows its brush style: solid, none (the black layer shows), or a
  // hatch on lines every 8 pixels (the row y = 40, the column x = 32).
  r.view->CurrentLayer()->Locked = false;
  r.view->MouseInteract = IEViews::miResizeLayers;
  r.view->LyrGripShape = TView::iegsBox;
  const TRGB fill = IEViews::ViewColor(r.view->LyrGripColor2), black{0, 0, 0};
  struct TStyle {
    PlatformUI::TBrushStyle Style;
    bool Row40, Column32;
  } styles[] = {{PlatformUI::bsSolid, true, true},       {PlatformUI::bsClear, false, false},
                {PlatformUI::bsHorizontal, true, false}, {PlatformUI::bsVertical, false, true},
                {PlatformUI::bsCross, true, true}};
  for (const TStyle& st : styles) {
    r.view->LyrGripBrushStyle = st.Style;
    r.view->Update();
    ProcessMessages();
    EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(33, 40), st.Row40 ? fill : black) << int(st.Style);
    EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(32, 41), st.Column32 ? fill : black) << int(st.Style);
  }
}

// Rotations that are no number are refused where they enter; huge ones and absurd centres
// are drawn without converting them to integers unchecked (the sanitizer watches): a
// rotation of 1e308 degrees is a whole number of turns plus some angle, a centre of 1e308
// is held far off.
TEST(ImagingView, HostileLayerRotations) {
  TRig r(120, 90, 60, 40);
  r.view->LayersAdd(20, 10, ie24RGB, 10, 10);
  TIELayer* L = r.view->CurrentLayer();
  L->SetRotate(30);
  L->SetRotate(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(L->Rotate(), 30);
  L->SetRotate(std::numeric_limits<double>::infinity());
  EXPECT_EQ(L->Rotate(), 30);
  struct TCase {
    double Angle, CX, CY;
  } cases[] = {{1e308, 0.5, 0.5}, {-1e300, 0.5, 0.5}, {45, 1e308, -1e308},
               {45, std::numeric_limits<double>::quiet_NaN(), 0.5}, {90, std::numeric_limits<double>::infinity(), 0}};
  for (const TCase& c : cases) {
    L->SetRotate(c.Angle);
    L->RotateCenterX = c.CX;
    L->RotateCenterY = c.CY;
    r.view->MouseInteract = IEViews::miRotateLayers | IEViews::miResizeLayers;
    L->Locked = false;
    r.view->Update();
    r.view->Invalidate();
    ProcessMessages();
    TIEBitmap frame(120, 90, ie24RGB);
    r.view->PaintToEx(&frame, nullptr, true, true);
    (void)r.view->FindLayerGrip(30, 20);
  }
}

TEST(ImagingView, BackBufferRecomposedOnlyWhenStale) {
  TRig r(300, 200, 640, 480);
  int draws = 0;
  r.view->OnDrawBackBuffer = [&](TObject*) { ++draws; };
  struct TStep {
    const char* What;
    std::function<void()> Do;
    int Draws;
  } steps[] = {
      {"update", [&] { r.view->Update(); }, 1},
      {"uncovered window", [&] { InvalidateRect(r.view->Handle(), nullptr, false); }, 0},
      {"small rectangle", [&] { r.view->UpdateRect(TIERect{10, 10, 20, 20}); }, 1},
      {"scroll", [&] { r.view->SetViewXY(50, 40); }, 1},
      {"zoom", [&] { r.view->SetZoom(200); }, 1},
      {"two updates under a lock",
       [&] {
         r.view->LockPaint();
         r.view->Update();
         r.view->Update();
         EXPECT_EQ(r.view->UnLockPaint(), 0);
       },
       1},
  };
  for (const TStep& s : steps) {
    draws = 0;
    s.Do();
    ProcessMessages();
    EXPECT_EQ(draws, s.Draws) << s.What;
  }
  // The window shows the back buffer.
  PlatformCanvas::TSurface surf;
  ASSERT_TRUE(GetWindowSurface(r.view->Handle(), surf));
  const TRGB p = r.view->BackBuffer()->GetPixels_ie24RGB(5, 7);
  EXPECT_EQ(surf.Bits[7 * surf.Width + 5] & 0xFFFFFF, (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b);
  // Unlocking at 0 stays at 0; NPUnLockPaint never updates.
  EXPECT_EQ(r.view->NPUnLockPaint(), 0);
  EXPECT_EQ(r.view->UnLockPaint(), 0);
}

TEST(ImagingView, PostFrames) {
  PlatformClock::UseVirtualClock(true, 1000);
  TRig src(100, 80, 16, 16);
  TRig dst(100, 80, 4, 4);
  Fill(src.view->IEBitmap(), 200);
  for (int32_t bad : {0, -5}) {
    src.view->BeginPostFrames(dst.view, 1000, bad);
    EXPECT_EQ(src.view->PostFramesCount(), 0u) << bad;
  }
  src.view->BeginPostFrames(dst.view, 1000, 100);
  ASSERT_EQ(src.view->PostFramesCount(), 1u);
  EXPECT_EQ(src.view->PostFramesBuffers(dst.view), 12u);
  TInputDriver d;
  for (int tick = 1; tick <= 10; ++tick) d.Step(100);
  EXPECT_EQ(dst.view->IEBitmap()->Width(), 4);  // not yet
  d.Step(100);
  EXPECT_EQ(dst.view->IEBitmap()->Width(), 16);
  EXPECT_EQ(dst.view->IEBitmap()->GetPixels_ie24RGB(3, 2), (TRGB{200, 3, 2}));
  // A second link to the same target replaces the first.
  src.view->BeginPostFrames(dst.view, 500, 100);
  EXPECT_EQ(src.view->PostFramesCount(), 1u);
  src.view->EndPostFrames(dst.view);
  EXPECT_EQ(src.view->PostFramesCount(), 0u);
  // A target destroyed while frames are posted to it unlinks itself; the clock goes on.
  {
    TForm form{nullptr};
    TView* gone = viewrig::PlaceView<TView>(form, 50, 40);
    TView* stays = viewrig::PlaceView<TView>(form, 50, 40);
    src.view->BeginPostFrames(gone, 100, 100);
    src.view->BeginPostFrames(stays, 100, 100);
    ASSERT_EQ(src.view->PostFramesCount(), 2u);
    delete gone;
    EXPECT_EQ(src.view->PostFramesCount(), 1u);
    EXPECT_EQ(src.view->PostFramesBuffers(stays), 3u);
    for (int tick = 1; tick <= 5; ++tick) d.Step(100);
    EXPECT_EQ(stays->IEBitmap()->Width(), 16);
  }
  // And the other way round: the form took the targets, the source ticks on unharmed.
  EXPECT_EQ(src.view->PostFramesCount(), 0u);
  d.Step(100);
  PlatformClock::UseVirtualClock(false);
}

TEST(ImagingView, SmoothScrollAndZoom) {
  PlatformClock::UseVirtualClock(true, 1000);
  {
    TRig r(200, 150, 2000, 1500);
    r.view->SetCenter(false);
    std::vector<int32_t> finished;
    r.view->OnFinishSmoothTask = [&](TObject*, int32_t t) { finished.push_back(t); };
    r.view->SetViewXYSmooth(100, 0);
    EXPECT_EQ(r.view->ViewX(), 12);  // nearest(100 / 8) at once
    TInputDriver d;
    for (int i = 0; i < 100 && r.view->SmoothRunning(); ++i) d.Step(30);
    EXPECT_FALSE(r.view->SmoothRunning());
    EXPECT_LT(r.view->ViewX(), 100);  // stops short
    EXPECT_GT(r.view->ViewX(), 90);
    EXPECT_EQ(finished, std::vector<int32_t>{0});
    r.view->SetZoomSmooth(200);
    for (int i = 0; i < 200 && r.view->SmoothRunning(); ++i) d.Step(30);
    EXPECT_EQ(r.view->Zoom(), 200);  // exactly
    EXPECT_EQ(finished, (std::vector<int32_t>{0, 1}));
    // 0 jumps at once.
    r.view->SmoothScrollValue = 0;
    r.view->SetViewXYSmooth(300, 10);
    EXPECT_EQ(r.view->ViewX(), 300);
  }
  PlatformClock::UseVirtualClock(false);
}

TEST(ImagingView, DelayedFilterCountsDownThenRedraws) {
  PlatformClock::UseVirtualClock(true, 1000);
  {
    TRig r(200, 150, 640, 480);
    // Alternating columns: at 300% a replicated pixel is a uniform 3-wide run, a bilinear
    // one blends its neighbours.
    for (int32_t y = 0; y < 480; ++y)
      for (int32_t x = 0; x < 640; ++x) {
        const uint8_t v = x % 2 ? 255 : 0;
        r.view->IEBitmap()->SetPixels_ie24RGB(x, y, TRGB{v, v, v});
      }
    int draws = 0;
    r.view->OnDrawBackBuffer = [&](TObject*) { ++draws; };
    r.view->SetZoomFilter(rfBilinear);
    r.view->DelayZoomFilter = true;
    r.view->SetZoom(200);
    r.view->SetZoom(300);  // armed: the zoom before was not 100
    EXPECT_GT(r.view->Stable(), 0);
    // Greys other than black and white in the middle row of the back buffer.
    auto blended = [&] {
      r.view->Invalidate();
      ProcessMessages();
      TIEBitmap* b = r.view->BackBuffer();
      int32_t n = 0;
      const int32_t y = b->Height() / 2;
      for (int32_t x = 0; x < b->Width(); ++x) {
        const uint8_t g = b->GetPixels_ie24RGB(x, y).g;
        if (g != 0 && g != 255) ++n;
      }
      return n;
    };
    EXPECT_EQ(blended(), 0) << "unfiltered while the countdown runs";
    TInputDriver d;
    draws = 0;
    for (int i = 0; i < 8; ++i) d.Step(210);
    EXPECT_EQ(r.view->Stable(), 0);
    EXPECT_EQ(r.view->Stable2(), 0);
    EXPECT_EQ(draws, 1);  // the filtered redraw, once
    EXPECT_GT(blended(), 50) << "filtered after it";
  }
  PlatformClock::UseVirtualClock(false);
}

// A picture written by PIL at a given resolution.
std::string PilPicture(const testsupport::TempDir& Dir, const char* Name, int32_t Dpi) {
  const std::string path = (Dir.Path() / Name).string();
  const std::string cmd = testsupport::Python() + " -c \"from PIL import Image; Image.new('RGB', (30, 20), (200, 10, 10)).save('" +
                          path + "', dpi=(" + std::to_string(Dpi) + ", " + std::to_string(Dpi) + "))\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return path;
}

// The view takes the resolution of the picture it loads, so that it shows and prints it
// at its size.
TEST(ImagingView, LoadingTakesThePicturesResolution) {
  testsupport::TempDir dir;
  TRig r(100, 80, 8, 8);
  ASSERT_EQ(r.view->DpiX(), 300);
  struct TCase {
    const char* Name;
    int32_t Dpi;
  } cases[] = {{"a.png", 72}, {"b.png", 150}, {"c.jpg", 96}};
  for (const TCase& c : cases) {
    ASSERT_TRUE(r.view->IO()->LoadFromFile(PilPicture(dir, c.Name, c.Dpi))) << c.Name;
    EXPECT_EQ(r.view->DpiX(), c.Dpi) << c.Name;
    EXPECT_EQ(r.view->DpiY(), c.Dpi) << c.Name;
  }
}

// An asynchronous load runs the codec on an I/O thread; the view hears of it (repaint,
// changed image, progress, end of work) on the main thread only, through its queue.
TEST(ImagingView, AsynchronousLoadPostsToTheView) {
  testsupport::TempDir dir;
  const std::string path = PilPicture(dir, "async.png", 72);
  TRig r(100, 80, 8, 8);
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> offMain;
  int changes = 0, finishes = 0, progress = 0;
  auto where = [&](const char* What) {
    if (std::this_thread::get_id() != main) offMain.push_back(What);
  };
  r.view->OnImageChange = [&](TObject*) { where("image change"), ++changes; };
  r.view->OnDrawBackBuffer = [&](TObject*) { where("draw"); };
  r.view->SetOnProgress([&](TObject*, int32_t) { where("progress"), ++progress; });
  r.view->SetOnFinishWork([&](TObject*) { where("finish"), ++finishes; });
  r.view->IO()->SetAsyncMode(true);
  ASSERT_TRUE(r.view->IO()->LoadFromFile(path));
  r.view->IO()->WaitThreads(false);
  r.view->IO()->SetAsyncMode(false);
  EXPECT_EQ(offMain, std::vector<std::string>{});
  for (int i = 0; i < 20; ++i) ProcessMessages();
  EXPECT_EQ(offMain, std::vector<std::string>{});
  EXPECT_GE(changes, 1);
  EXPECT_GE(finishes, 1);
  EXPECT_GE(progress, 1);
  EXPECT_EQ(r.view->IEBitmap()->Width(), 30);
  EXPECT_EQ(r.view->DpiX(), 72);
}

TEST(ImagingView, MessagesFromAWorkerThread) {
  TRig r(200, 150, 64, 48);
  std::vector<std::string> log;
  r.view->SetOnProgress([&](TObject*, int32_t p) { log.push_back("progress " + std::to_string(p)); });
  r.view->SetOnFinishWork([&](TObject*) { log.push_back("finish"); });
  int draws = 0;
  r.view->OnDrawBackBuffer = [&](TObject*) { ++draws; };
  std::thread worker([&] {
    r.view->PostProgress(42);
    r.view->PostProgress(100);
    r.view->PostFinishWork();
    r.view->PostUpdate();
  });
  worker.join();
  EXPECT_TRUE(log.empty());  // nothing runs on the worker
  ProcessMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"progress 42", "progress 100", "finish"}));
  EXPECT_EQ(draws, 1);
  // The handlers reach the load/save component created later too.
  EXPECT_TRUE(bool(r.view->IO()->OnProgress));
}

}  // namespace

}  // namespace imaging_view_test
