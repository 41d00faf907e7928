// The library's canvas: the layer's user count, both drawing modes' pixel conventions, the
// anti-aliased shapes by measure (area and centroid against the analytic shapes), text
// through the platform canvas, and hostile arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/canvas/IERasterizer.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

namespace ie_canvas_test {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr uint32_t Guard = 0xA5A5A5A5u, White = 0x00FFFFFF;

// A W x H white surface with guard rows above and below, a device context and a canvas.
struct TSurfaceFixture {
  int32_t W, H;
  std::vector<uint32_t> Buf;
  PlatformCanvas::TCanvas Canvas;
  static constexpr int32_t GuardRows = 4;
  TSurfaceFixture(int32_t AW, int32_t AH)
      : W(AW), H(AH), Buf(size_t(AW) * size_t(AH + 2 * GuardRows), Guard), Canvas(PlatformCanvas::CreateMemoryDC()) {
    std::fill(Buf.begin() + GuardRows * W, Buf.end() - GuardRows * W, White);
    PlatformCanvas::SelectSurface(Canvas.Handle(), {Bits(), W, H});
  }
  ~TSurfaceFixture() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
  uint32_t* Bits() { return Buf.data() + GuardRows * W; }
  uint32_t At(int32_t x, int32_t y) { return Bits()[size_t(y) * W + x] & 0xFFFFFF; }
  bool GuardsIntact() const {
    for (int32_t i = 0; i < GuardRows * W; ++i)
      if (Buf[size_t(i)] != Guard || Buf[Buf.size() - 1 - size_t(i)] != Guard) return false;
    return true;
  }
  // The set pixels (not white) as a bounding box; Right/Bottom one past.
  TIERect Ink() {
    TIERect r{W, H, 0, 0};
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (At(x, y) != White) {
          r.Left = std::min(r.Left, x);
          r.Top = std::min(r.Top, y);
          r.Right = std::max(r.Right, x + 1);
          r.Bottom = std::max(r.Bottom, y + 1);
        }
    return r;
  }
  // Covered area and centroid of black paint on white: coverage = 1 - value / 255.
  void Measure(double& Area, double& Cx, double& Cy) {
    Area = Cx = Cy = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const double c = 1 - double(At(x, y) & 0xFF) / 255;
        Area += c;
        Cx += c * x;
        Cy += c * y;
      }
    if (Area > 0) {
      Cx /= Area;
      Cy /= Area;
    }
  }
};

class IECanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGDIPlusState();
    GetIEGlobalSettings().UseGDIPlus = true;
  }
  void TearDown() override {
    ResetGDIPlusState();
    GetIEGlobalSettings().UseGDIPlus = true;
  }
};

TEST_F(IECanvasTest, LayerIsSharedByItsUserCount) {
  EXPECT_FALSE(IsGDIPlusLoaded());
  LoadGDIPlus();
  LoadGDIPlus();
  UnloadGDIPlus();
  EXPECT_TRUE(IsGDIPlusLoaded());
  EXPECT_TRUE(IsGDIPlusAvailable());
  UnloadGDIPlus();
  EXPECT_FALSE(IsGDIPlusLoaded());
  // An unload without a load does not drive the count below zero: one load loads again
  // and one unload unloads.
  UnloadGDIPlus();
  EXPECT_EQ(GDIPlusUserCount(), 0);
  LoadGDIPlus();
  EXPECT_TRUE(IsGDIPlusLoaded());
  UnloadGDIPlus();
  EXPECT_FALSE(IsGDIPlusLoaded());
  // The settings forbid loading.
  GetIEGlobalSettings().UseGDIPlus = false;
  LoadGDIPlus();
  EXPECT_FALSE(IsGDIPlusLoaded());
  EXPECT_EQ(GDIPlusUserCount(), 1);
  UnloadGDIPlus();
}

TEST_F(IECanvasTest, WithoutTheLayerTheCanvasFallsBackAndNeverRaises) {
  GetIEGlobalSettings().UseGDIPlus = false;
  LoadGDIPlus();
  TSurfaceFixture s(40, 30);
  TIECanvas c(&s.Canvas, true, true);
  EXPECT_FALSE(c.UsesGDIPlus());
  EXPECT_EQ(c.Pen()->GHandle(), nullptr);
  c.Brush()->SetColor(0);
  c.Rectangle(2, 3, 12, 9);
  EXPECT_EQ(s.Ink(), (TIERect{2, 3, 12, 9}));  // platform box: right and bottom excluded
  // Layer-only operations do nothing.
  c.DrawLinesPath({{0, 0}, {39, 29}});
  c.Pie(0.f, 0.f, 30.f, 20.f, 0.f, 90.f);
  c.Rotate(45);
  c.ResetTransform();
  EXPECT_TRUE(c.Transform().IsIdentity());
  EXPECT_EQ(s.Ink(), (TIERect{2, 3, 12, 9}));
  UnloadGDIPlus();
  // A canvas without a device context only fails with the layer.
  GetIEGlobalSettings().UseGDIPlus = true;
  LoadGDIPlus();
  PlatformCanvas::TCanvas none;
  try {
    TIECanvas bad(&none, true, true);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot create TIECanvas. GdipCreateFromHDC failed.");
  }
  UnloadGDIPlus();
}

// Boxes: the platform fills and outlines L..R-1; the layer (no smoothing) fills
// (L, T, R - L - 1, B - T - 1), pixel centres at integer coordinates: L..R-2.
TEST_F(IECanvasTest, BoxesExact) {
  struct Case {
    bool Layer;
    bool FillOnly;
    TIERect Box, Ink;
  } cases[] = {
      {false, true, {5, 4, 15, 10}, {5, 4, 15, 10}},
      {false, true, {15, 10, 5, 4}, {5, 4, 15, 10}},  // corners in any order
      {false, false, {5, 4, 15, 10}, {5, 4, 15, 10}},
      {true, true, {5, 4, 15, 10}, {5, 4, 14, 9}},
      {true, true, {15, 10, 5, 4}, {5, 4, 14, 9}},
  };
  for (const Case& k : cases) {
    if (k.Layer) LoadGDIPlus();
    TSurfaceFixture s(30, 20);
    {
      TIECanvas c(&s.Canvas, false, k.Layer);
      c.Brush()->SetColor(0x0000FF);
      c.Pen()->SetColor(0);
      if (k.FillOnly) c.FillRect(k.Box);
      else c.Rectangle(k.Box);
    }
    EXPECT_EQ(s.Ink(), k.Ink) << k.Layer << k.FillOnly;
    if (!k.FillOnly) {
      // The platform outline is the box's border; the inside has the brush.
      EXPECT_EQ(s.At(5, 4), 0u);
      EXPECT_EQ(s.At(14, 9), 0u);
      EXPECT_EQ(s.At(6, 5), 0xFF0000u);
    }
    if (k.Layer) UnloadGDIPlus();
  }
}

// The eleven steps of the wide-pen ellipse box, for widths 1..6 in both corner orders,
// against the steps worked by hand (d = width / 2 rounded half to even).
TEST_F(IECanvasTest, EllipseBoxForWidePens) {
  LoadGDIPlus();
  struct Case {
    float Width;
    TIERect Box, Ink;
  };
  // (10, 10, 50, 40): box (L, T, R-L-1, B-T-1) = (10, 10, 39, 29) for every width whose
  // d is below the box; the ink is the box grown by half the width.
  const Case cases[] = {
      {1, {10, 10, 50, 40}, {10, 10, 50, 40}},
      {3, {10, 10, 50, 40}, {9, 9, 51, 41}},
      {5, {10, 10, 50, 40}, {8, 8, 52, 42}},
      // Reversed corners: steps 1 and 4 move L and T up by d; step 11 moves L back by d
      // and R by d - 1 but has no vertical twin, so columns span R - d + 1 .. 50 and rows
      // 9 .. 40 + d: width 2 (d 1) 9..50 x 9..41, width 4 (d 2) 8..50 x 9..42, width 6
      // (d 3) 7..50 x 9..43; the pen adds half its width outside.
      {2, {50, 40, 10, 10}, {9, 9, 51, 42}},
      {4, {50, 40, 10, 10}, {7, 8, 52, 44}},
      {6, {50, 40, 10, 10}, {5, 7, 53, 46}},
  };
  for (const Case& k : cases) {
    TSurfaceFixture s(80, 60);
    {
      TIECanvas c(&s.Canvas, false, true);
      c.Brush()->SetStyle(bsClear);
      c.Pen()->SetColor(0);
      c.Pen()->SetWidth(k.Width);
      c.EllipseRect(k.Box);
    }
    const TIERect ink = s.Ink();
    EXPECT_NEAR(ink.Left, k.Ink.Left, 1) << k.Width;
    EXPECT_NEAR(ink.Top, k.Ink.Top, 1) << k.Width;
    EXPECT_NEAR(ink.Right, k.Ink.Right, 1) << k.Width;
    EXPECT_NEAR(ink.Bottom, k.Ink.Bottom, 1) << k.Width;
  }
  UnloadGDIPlus();
}

TEST_F(IECanvasTest, PenClearKeepsAlphaZeroUntilColourIsSetAgain) {
  LoadGDIPlus();
  TIEPen pen(nullptr);
  pen.SetColor(0x123456);
  EXPECT_EQ(pen.GHandle()->Color >> 24, 255u);
  pen.SetStyle(psClear);
  EXPECT_EQ(pen.GHandle()->Color >> 24, 0u);
  pen.SetStyle(psSolid);
  EXPECT_EQ(pen.GHandle()->Color >> 24, 0u);  // leaving psClear keeps alpha 0
  pen.SetTransparency(200);
  EXPECT_EQ(pen.GHandle()->Color >> 24, 200u);
  EXPECT_EQ(pen.GHandle()->Color & 0xFFFFFF, 0x563412u);  // 0xAARRGGBB from $00BBGGRR
  TIEBrush brush(nullptr);
  brush.SetStyle(bsDiagCross);
  EXPECT_EQ(brush.GHandle()->Hatch, 5);
  brush.SetStyle(bsClear);
  EXPECT_EQ(brush.GHandle()->Fore >> 24, 0u);
  UnloadGDIPlus();
}

TEST_F(IECanvasTest, DrawLineWithoutTheLayerDrawsBothEnds) {
  TSurfaceFixture s(20, 10);
  TIECanvas c(&s.Canvas, false, false);
  c.Pen()->SetColor(0);
  c.DrawLine(2, 3, 12, 3);
  EXPECT_EQ(s.At(2, 3), 0u);
  EXPECT_EQ(s.At(12, 3), 0u);
  EXPECT_EQ(s.Ink(), (TIERect{2, 3, 13, 4}));
  // LineTo leaves its end point out.
  TSurfaceFixture t(20, 10);
  TIECanvas d(&t.Canvas, false, false);
  d.Pen()->SetColor(0);
  d.MoveTo(2, 3);
  d.LineTo(12, 3);
  EXPECT_EQ(t.Ink(), (TIERect{2, 3, 12, 4}));
  EXPECT_EQ(d.PenPos(), (TIEPoint{12, 3}));
}

// Pen modes: the pixels a copy-mode pen reaches (drawn black on white) are the ones every
// other mode changes, each to what the mode makes of the picture under it; the rest stay.
TEST_F(IECanvasTest, PenModesChangeExactlyThePenPixels) {
  // A new pen over a canvas whose mode was never set copies; a set mode round-trips.
  {
    TSurfaceFixture s(4, 4);
    TIECanvas c(&s.Canvas, false, false);
    EXPECT_EQ(c.Pen()->Mode(), pmCopy);
    c.Pen()->SetMode(pmNot);
    TIEPen again(&s.Canvas);
    EXPECT_EQ(again.Mode(), pmNot);
    TIEPen none(nullptr);
    EXPECT_EQ(none.Mode(), pmCopy);
  }
  auto background = [](int32_t x, int32_t y) { return uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 53) & 0xFF) << 8 | 0x5A; };
  auto expected = [](uint32_t Dst, uint32_t Pen, TIEPenMode M) -> uint32_t {
    switch (M) {
      case pmBlack: return 0;
      case pmWhite: return 0xFFFFFF;
      case pmNop: return Dst;
      case pmNot: return ~Dst & 0xFFFFFF;
      case pmNotCopy: return ~Pen & 0xFFFFFF;
      default: return Pen;
    }
  };
  using TDraw = void (*)(TIECanvas&);
  struct Shape {
    const char* Name;
    bool Layer;
    TDraw Draw;
  };
  const Shape shapes[] = {
      {"platform LineTo", false, [](TIECanvas& c) { c.MoveTo(3, 4); c.LineTo(40, 25); c.LineTo(10, 28); }},
      {"platform wide polyline", false, [](TIECanvas& c) { c.Pen()->SetWidth(3); c.Polyline({{2, 2}, {45, 10}, {20, 28}}); }},
      {"platform rectangle", false, [](TIECanvas& c) { c.Brush()->SetStyle(bsClear); c.Rectangle(5, 5, 30, 20); }},
      {"platform ellipse", false, [](TIECanvas& c) { c.Brush()->SetStyle(bsClear); c.Ellipse(5, 3, 40, 27); }},
      {"layer polyline", true, [](TIECanvas& c) { c.Pen()->SetWidth(2); c.Polyline({{2, 2}, {45, 10}, {20, 28}}); }},
      {"layer ellipse", true, [](TIECanvas& c) { c.Brush()->SetStyle(bsClear); c.Ellipse(5, 3, 40, 27); }},
  };
  const uint32_t pen = 0x3060C0;  // $00BBGGRR: red 0xC0, green 0x60, blue 0x30
  const uint32_t penSurface = 0xC06030;
  for (const Shape& sh : shapes) {
    if (sh.Layer) LoadGDIPlus();
    TSurfaceFixture ref(48, 32);
    {
      TIECanvas c(&ref.Canvas, false, sh.Layer);
      c.Pen()->SetColor(0);
      sh.Draw(c);
    }
    for (TIEPenMode mode : {pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy}) {
      TSurfaceFixture s(48, 32);
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x) s.Bits()[y * 48 + x] = background(x, y);
      {
        TIECanvas c(&s.Canvas, false, sh.Layer);
        c.Pen()->SetColor(pen);
        c.Pen()->SetMode(mode);
        sh.Draw(c);
      }
      int64_t inked = 0;
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x) {
          const bool on = ref.At(x, y) != White;
          inked += on;
          const uint32_t want = on ? expected(background(x, y), penSurface, mode) : background(x, y);
          ASSERT_EQ(s.At(x, y), want) << sh.Name << " mode " << int(mode) << " at " << x << "," << y;
        }
      ASSERT_GT(inked, 20) << sh.Name;
      EXPECT_TRUE(s.GuardsIntact());
    }
    if (sh.Layer) UnloadGDIPlus();
  }
}

// A dashed path far longer than the picture stays dashed where it shows, however many
// dashes it holds in all, and costs only what the picture shows.
TEST_F(IECanvasTest, LongDashedPathsStayDashed) {
  LoadGDIPlus();
  for (int32_t far : {1000, 10000000, 1000000000}) {
    TSurfaceFixture s(100, 12);
    TIECanvas c(&s.Canvas, false, true);
    c.Pen()->SetColor(0);
    c.Pen()->SetStyle(psDash);  // 3 on, 1 off
    c.Polyline({{-far, 5}, {far, 5}, {far, 8}, {-far, 8}});
    for (int32_t row : {5, 8}) {
      int32_t ink = 0, gaps = 0, run = 0;
      for (int32_t x = 0; x < 100; ++x) {
        if (s.At(x, row) != White) {
          ++ink;
          ++run;
        } else {
          ++gaps;
          EXPECT_LE(run, 4) << far << " row " << row << " x " << x;
          run = 0;
        }
      }
      EXPECT_GT(gaps, 15) << far << " row " << row;
      EXPECT_GT(ink, 55) << far << " row " << row;
    }
  }
  UnloadGDIPlus();
}

// A brush bitmap fills with its pixels tiled from the surface's origin, on both paths.
TEST_F(IECanvasTest, BrushBitmapsTile) {
  TIEBitmap pattern(3, 2, ie24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) pattern.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(40 * x + 10), uint8_t(100 * y + 5), 77));
  for (bool layer : {false, true}) {
    if (layer) LoadGDIPlus();
    TSurfaceFixture s(30, 20);
    {
      TIECanvas c(&s.Canvas, false, layer);
      c.Brush()->SetBitmap(&pattern);
      EXPECT_EQ(c.Brush()->Bitmap(), &pattern);
      c.Pen()->SetStyle(psClear);
      c.FillRect({4, 3, 20, 15});
      c.Polygon({{22, 2}, {29, 2}, {29, 18}, {22, 18}});
    }
    int64_t painted = 0;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) {
        if (s.At(x, y) == White) continue;
        ++painted;
        const TRGB p = pattern.GetPixels_ie24RGB(x % 3, y % 2);
        ASSERT_EQ(s.At(x, y), uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b) << layer << " at " << x << "," << y;
      }
    EXPECT_GT(painted, 150) << layer;
    if (layer) UnloadGDIPlus();
  }
}

// Right-to-left reading on a right-to-left canvas lays the run out from the right, ending
// at X + TextWidth + 1, and keeps the letters of Latin text in their order (the text as
// drawn from X + 1 left to right, never reversed). Either condition alone changes nothing.
TEST_F(IECanvasTest, RightToLeftTextRect) {
  PlatformFonts::TLogFont lf;
  lf.Height = -20;
  lf.FaceName = "DejaVu Sans";
  auto draw = [&](const char* Text, int32_t X, bool Flag, bool Rtl, bool Ex) {
    auto s = std::make_unique<TSurfaceFixture>(160, 40);
    s->Canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
    TIECanvas c(&s->Canvas, false, false);
    c.Brush()->SetStyle(bsClear);
    c.SetTextFlags(Flag ? TIECanvas::ieRTLReading : 0);
    c.SetRightToLeft(Rtl);
    if (Ex) c.TextRectEx({0, 0, 160, 40}, X, 5, Text);
    else c.TextRect({0, 0, 160, 40}, X, 5, Text);
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 160; ++x) px.push_back(s->At(x, y));
    return px;
  };
  for (bool ex : {false, true}) {
    EXPECT_EQ(draw("Lwk", 20, true, true, ex), draw("Lwk", 21, false, false, ex)) << ex;
    EXPECT_NE(draw("Lwk", 20, true, true, ex), draw("kwL", 21, false, false, ex)) << ex;
    EXPECT_NE(draw("Lwk", 20, true, true, ex), draw("Lwk", 20, false, false, ex)) << ex;
    EXPECT_EQ(draw("Lwk", 20, true, false, ex), draw("Lwk", 20, false, false, ex)) << ex;
    EXPECT_EQ(draw("Lwk", 20, false, true, ex), draw("Lwk", 20, false, false, ex)) << ex;
  }
}

// RoundRect with the layer: a corner of 20 is drawn as 21 with the box one less, so the
// right edge stays where a corner of 19 puts it; a corner beyond the box is the box.
TEST_F(IECanvasTest, RoundRectCorners) {
  LoadGDIPlus();
  auto draw = [](int32_t Corner, TSurfaceFixture& S) {
    TIECanvas c(&S.Canvas, false, true);
    c.Pen()->SetStyle(psClear);
    c.Brush()->SetColor(0);
    c.RoundRect(10, 10, 70, 50, Corner, Corner);
  };
  TSurfaceFixture a(100, 70), b(100, 70), big(100, 70), box(100, 70);
  draw(20, a);
  draw(19, b);
  EXPECT_EQ(a.Ink().Right, b.Ink().Right);
  EXPECT_EQ(a.Ink().Bottom, b.Ink().Bottom);
  EXPECT_EQ(a.Ink().Left, 10);
  draw(1000, big);
  {
    TIECanvas c(&box.Canvas, false, true);
    c.Pen()->SetStyle(psClear);
    c.Brush()->SetColor(0);
    c.RoundRect(10, 10, 70, 50, 60, 40);
  }
  EXPECT_EQ(big.Buf, box.Buf);
  UnloadGDIPlus();
}

// Anti-aliased shapes by measure: covered area within 1 % of the analytic area and the
// centroid within half a pixel (pixel x's centre lies at x).
TEST_F(IECanvasTest, AntiAliasedShapesByMeasure) {
  LoadGDIPlus();
  struct Case {
    const char* Name;
    std::function<void(TIECanvas&)> Draw;
    double Area, Cx, Cy;
  };
  const double r = 50.5, qc = 4 * r / (3 * Pi);
  const Case cases[] = {
      {"ellipse", [](TIECanvas& c) { c.Ellipse(20, 30, 141, 91); }, Pi * 120 * 60 / 4, 20 + 60.0, 30 + 30.0},
      {"small ellipse", [](TIECanvas& c) { c.Ellipse(7, 9, 28, 40); }, Pi * 20 * 30 / 4, 7 + 10.0, 9 + 15.0},
      {"triangle", [](TIECanvas& c) { c.Polygon({{10, 10}, {110, 30}, {40, 90}}); },
       std::fabs((100.0 * 80 - 20.0 * 30) / 2), (10 + 110 + 40) / 3.0, (10 + 30 + 90) / 3.0},
      {"quarter pie", [](TIECanvas& c) { c.Pie(0, 0, 100, 100, 100, 50, 50, 0); }, Pi * r * r / 4, 50.5 + qc,
       50.5 - qc},
      {"half pie by angles", [](TIECanvas& c) { c.Pie(30.f, 20.f, 80.f, 80.f, 0.f, 180.f); }, Pi * 40 * 40 / 2, 70,
       60 + 4 * 40 / (3 * Pi)},
  };
  for (const Case& k : cases) {
    TSurfaceFixture s(200, 140);
    {
      TIECanvas c(&s.Canvas, true, true);
      c.Pen()->SetStyle(psClear);
      c.Brush()->SetColor(0);
      k.Draw(c);
    }
    double area, cx, cy;
    s.Measure(area, cx, cy);
    EXPECT_NEAR(area, k.Area, k.Area * 0.01) << k.Name;
    EXPECT_NEAR(cx, k.Cx, 0.5) << k.Name;
    EXPECT_NEAR(cy, k.Cy, 0.5) << k.Name;
  }
  // A stroked line of width 3 covers its length times its width.
  TSurfaceFixture s(200, 140);
  {
    TIECanvas c(&s.Canvas, true, true);
    c.Pen()->SetColor(0);
    c.Pen()->SetWidth(3);
    c.DrawLine(20, 20, 140, 110);
  }
  double area, cx, cy;
  s.Measure(area, cx, cy);
  EXPECT_NEAR(area, 150.0 * 3, 450 * 0.01);
  EXPECT_NEAR(cx, 80, 0.5);
  EXPECT_NEAR(cy, 65, 0.5);
  UnloadGDIPlus();
}

TEST_F(IECanvasTest, TransformsTurnAndMove) {
  LoadGDIPlus();
  TSurfaceFixture s(100, 100);
  {
    TIECanvas c(&s.Canvas, false, true);
    c.Pen()->SetStyle(psClear);
    c.Brush()->SetColor(0);
    c.Translate(50, 50);
    c.Rotate(90);
    c.FillRect({0, 0, 31, 11});  // 30 x 10 at the origin, turned a quarter clockwise
    c.ResetTransform();
  }
  const TIERect ink = s.Ink();
  EXPECT_EQ(ink.Right - ink.Left, 10);
  EXPECT_EQ(ink.Bottom - ink.Top, 30);
  EXPECT_EQ(ink.Top, 50);
  UnloadGDIPlus();
}

TEST_F(IECanvasTest, HostileArgumentsDrawNothingOutside) {
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (bool layer : {false, true}) {
    if (layer) LoadGDIPlus();
    TSurfaceFixture s(64, 48);
    {
      TIECanvas c(&s.Canvas, true, layer);
      c.Pen()->SetColor(0);
      c.Brush()->SetColor(0x00FF00);
      c.Rectangle(small, small, big, big);
      c.Ellipse(small, small, big, big);
      c.EllipseRect({big, big, small, small});
      c.RoundRect(small, small, big, big, big, big);
      c.Arc(small, small, big, big, big, 0, small, 0);
      c.Pie(small, small, big, big, 0, big, 0, small);
      c.Polygon({{small, small}, {big, 0}, {0, big}});
      c.DrawLine(small, small, big, big);
      c.Pen()->SetWidth(1e9f);
      c.Polyline({{0, 0}, {10, 10}, {0, 20}});
      c.Pen()->SetWidth(nan);
      c.DrawLine(0, 0, 63, 47);
      c.Pen()->SetWidth(2);
      c.Pie(nan, 0.f, 10.f, 10.f, nan, nan);
      c.Pie(0.f, 0.f, 1e30f, 1e30f, 0.f, 1e30f);
      c.Rotate(nan);
      c.FillRect({0, 0, 64, 48});
      c.ResetTransform();
      c.Translate(nan, 1e30f);
      c.TextOut(big, small, "x");
    }
    EXPECT_TRUE(s.GuardsIntact()) << layer;
    if (layer) UnloadGDIPlus();
  }
}

// Text goes through the platform canvas: its extent is the platform's, a region canvas's
// translation moves it, and the layer changes nothing about it.
TEST_F(IECanvasTest, TextThroughThePlatformCanvas) {
  PlatformFonts::TLogFont lf;
  lf.Height = -20;
  lf.FaceName = "DejaVu Sans";
  TSurfaceFixture s(200, 60);
  s.Canvas.SetFont(PlatformFonts::CreateFontIndirect(lf));
  TIECanvas c(&s.Canvas, true, false);
  int32_t w = 0, h = 0;
  PlatformFonts::TextExtent(s.Canvas.Font(), PlatformFonts::DecodeUtf8("Hello"), w, h);
  EXPECT_EQ(c.TextExtent("Hello"), (TIEPoint{w, h}));
  EXPECT_EQ(c.TextWidth("Hello"), w);
  c.Translate(100, 0);
  c.TextOut(0, 10, "Hello");
  EXPECT_GE(s.Ink().Left, 100);
  // Invalid UTF-8 and a long text are measured and drawn without harm.
  const std::string bad("\xff\xfe\xc3", 3);
  EXPECT_GT(c.TextWidth(bad), 0);
  c.TextOut(-5, 0, std::string(100000, 'W'));
  EXPECT_TRUE(s.GuardsIntact());
}

// The interaction hint by pixel probes on a dark grey canvas: a translucent yellow box
// (half of $60FFFF over the grey with the layer, solid without), white left and top edges,
// grey bottom and right ones, black text, nothing outside; negative corners are raised to
// 0, large ones are not lowered.
TEST_F(IECanvasTest, InteractionHintBox) {
  constexpr uint32_t Dark = 0x404040;
  auto ink = [&](TSurfaceFixture& S) {
    TIERect r{S.W, S.H, 0, 0};
    for (int32_t y = 0; y < S.H; ++y)
      for (int32_t x = 0; x < S.W; ++x)
        if (S.At(x, y) != Dark) r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
    return r;
  };
  for (bool layer : {false, true}) {
    if (layer) LoadGDIPlus();
    TSurfaceFixture s(300, 80);
    std::fill(s.Bits(), s.Bits() + 300 * 80, Dark);
    int32_t x = -20, y = -5;
    DrawInteractionHintBox(&s.Canvas, x, y, "A much longer sample text", "Hint");
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    const TIERect box = ink(s);
    int32_t sw = 0, sh = 0, tw = 0, th = 0;
    s.Canvas.TextExtent("A much longer sample text", sw, sh);
    s.Canvas.TextExtent("Hint", tw, th);
    EXPECT_EQ(box, (TIERect{6, 6, sw + 12, th + 12})) << layer;  // (X + 6 .. X + w), w = sample + 12
    const uint32_t inside = s.At(box.Right - 4, box.Bottom - 4);
    EXPECT_EQ(inside, layer ? 0xA0A050u : 0xFFFF60u) << std::hex << inside;
    EXPECT_EQ(s.At(6, 20), 0xFFFFFFu) << layer;             // left edge light
    EXPECT_EQ(s.At(20, 6), 0xFFFFFFu) << layer;             // top edge light
    EXPECT_EQ(s.At(box.Right - 1, 20), 0x808080u) << layer; // right edge shadow
    EXPECT_EQ(s.At(40, box.Bottom - 1), 0x808080u) << layer;
    bool dark = false;
    for (int32_t py = 9; py < box.Bottom; ++py)
      for (int32_t px = 9; px < 9 + tw; ++px) dark |= (s.At(px, py) & 0xFF) < 40;
    EXPECT_TRUE(dark) << layer;
    // No upper clamp: a box past the right edge is cut, not moved.
    TSurfaceFixture t(100, 40);
    std::fill(t.Bits(), t.Bits() + 100 * 40, Dark);
    x = 90;
    y = 30;
    DrawInteractionHintBox(&t.Canvas, x, y, "", "Hint");
    EXPECT_EQ(x, 90);
    EXPECT_EQ(ink(t).Left, 96);
    EXPECT_TRUE(t.GuardsIntact());
    if (layer) UnloadGDIPlus();
  }
}

// A region canvas draws in the bitmap's coordinates and writes its drawing back when
// freed, only inside its rectangle.
TEST_F(IECanvasTest, RegionCanvasWritesItsDrawingBack) {
  for (bool layer : {false, true}) {
    if (layer) LoadGDIPlus();
    TIEBitmap bmp(60, 40, ie24RGB);
    for (int32_t y = 0; y < 40; ++y) std::memset(bmp.ScanLine(y), 0xFF, 180);
    TIECanvas* c = CreateROICanvas(&bmp, {50, 30, 10, 5}, false, layer);  // corners reversed
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ROIBitmap(), &bmp);
    c->Brush()->SetColor(0x0000FF);
    c->Pen()->SetStyle(psClear);
    c->FillRect({0, 0, 60, 40});  // the whole bitmap, clipped to the region
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetColor(0);
    c->DrawLine(20, 10, 40, 10);
    EXPECT_EQ(bmp.ScanLine(10)[20 * 3], 0xFF);  // nothing written before the canvas is freed
    delete c;
    auto px = [&](int32_t x, int32_t y) {
      const uint8_t* p = bmp.ScanLine(y) + x * 3;
      return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(px(10, 5), 0xFF0000u) << layer;  // red inside the rectangle
    EXPECT_EQ(px(50, 30), 0xFF0000u) << layer;                       // inclusive corner
    EXPECT_EQ(px(51, 30), 0xFFFFFFu) << layer;
    EXPECT_EQ(px(9, 5), 0xFFFFFFu) << layer;
    EXPECT_EQ(px(30, 31), 0xFFFFFFu) << layer;
    EXPECT_EQ(px(30, 10), 0u) << layer;  // the line, in the bitmap's coordinates
    if (layer) UnloadGDIPlus();
  }
  TIEBitmap rgb(10, 10, ie24RGB);
  EXPECT_EQ(CreateROICanvas(&rgb, {20, 20, 30, 30}, true, false), nullptr);
}

// The platform canvas's viewport origin moves fills, lines and text but not block copies;
// the halftone stretch averages each destination pixel's footprint.
TEST(PlatformCanvasTest, ViewportOriginAndHalftoneStretch) {
  std::vector<uint32_t> dst(8 * 4, 0), src{10, 20, 30, 40, 50, 60, 70, 81};  // 4 x 2, blue only
  const PlatformCanvas::HDC d = PlatformCanvas::CreateMemoryDC(), s = PlatformCanvas::CreateMemoryDC();
  PlatformCanvas::SelectSurface(d, {dst.data(), 8, 4});
  PlatformCanvas::SelectSurface(s, {src.data(), 4, 2});
  ASSERT_TRUE(PlatformCanvas::HalftoneStretchBlt(d, 0, 0, 2, 1, s, 0, 0, 4, 2));
  EXPECT_EQ(dst[0], 35u);  // (10 + 20 + 50 + 60) / 4
  EXPECT_EQ(dst[1], 55u);  // (30 + 40 + 70 + 81) / 4 = 55.25
  // Enlarging: every footprint is one source pixel.
  ASSERT_TRUE(PlatformCanvas::HalftoneStretchBlt(d, 0, 2, 8, 2, s, 0, 0, 4, 2));
  EXPECT_EQ(dst[2 * 8 + 7], 40u);
  EXPECT_EQ(dst[3 * 8 + 0], 50u);
  // A source rectangle outside the source draws nothing.
  EXPECT_TRUE(PlatformCanvas::HalftoneStretchBlt(d, 0, 0, 2, 1, s, 3, 0, 4, 2));
  EXPECT_EQ(dst[0], 35u);
  int32_t ox = 0, oy = 0;
  PlatformCanvas::SetViewportOrgEx(d, 3, 1);
  PlatformCanvas::FillRect(d, {0, 0, 2, 1}, 0x0000FF);
  EXPECT_EQ(dst[1 * 8 + 3], 0xFF0000u);  // red, moved to (3, 1)
  EXPECT_EQ(dst[0] & 0xFFFFFF, 35u);
  PlatformCanvas::OffsetViewportOrgEx(d, INT32_MAX, INT32_MIN);
  PlatformCanvas::GetViewportOrgEx(d, ox, oy);
  EXPECT_EQ(ox, INT32_MAX);  // saturated
  EXPECT_EQ(oy, INT32_MIN + 1);
  PlatformCanvas::FillRect(d, {0, 0, 8, 4}, 0);  // far off the surface: nothing
  EXPECT_EQ(dst[1 * 8 + 3], 0xFF0000u);
  PlatformCanvas::DeleteDC(d);
  PlatformCanvas::DeleteDC(s);
}

// A dashed pen cuts at most 100,000 dashes out of the length it draws, clip or no clip: a
// pen of a tiny width draws solid instead of making a piece for each dash. Counted in
// pieces: a solid line is one.
TEST(IERasterizerTest, DashesAreBoundedByTheLengthDrawn) {
  struct TCase {
    const char* name;
    double width;
    bool clip;
    double clipRight;
    size_t minPieces, maxPieces;
  };
  const TCase cases[] = {
      {"tiny width, no clip", 1e-4, false, 0, 1, 1},
      {"tiny width, clip over the line", 1e-4, true, 200, 1, 1},
      {"tiny width, clip over part of it", 1e-4, true, 50, 1, 1},
      {"pen of 1, clip over the line", 1, true, 200, 20, 30},
      {"small width, a part shown", 1e-3, true, 10, 2000, 4000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    IERaster::TStroke pen;
    pen.Width = c.width;
    pen.Dashes = {3, 1};
    pen.HasClip = c.clip;
    pen.ClipLeft = -200;
    pen.ClipTop = -10;
    pen.ClipRight = c.clipRight;
    pen.ClipBottom = 10;
    IERaster::TStrokeShape shape(IERaster::TContour{{0, 0}, {100, 0}}, false, pen);
    EXPECT_GE(shape.Count(), c.minPieces);
    EXPECT_LE(shape.Count(), c.maxPieces);
  }
}

// A dashed anti-aliased line of a tiny pen width through the canvas (which always clips to
// its surface) paints along its row only.
TEST_F(IECanvasTest, DashedLineOfATinyWidthStaysOnItsRow) {
  LoadGDIPlus();
  TSurfaceFixture s(120, 12);
  {
    TIECanvas c(&s.Canvas, true, true);
    c.Pen()->SetColor(0);
    c.Pen()->SetWidth(1e-4f);
    c.Pen()->SetStyle(psDash);
    c.DrawLine(10, 5, 110, 5);
  }
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 120; ++x)
      if (s.At(x, y) != White) EXPECT_TRUE(y >= 4 && y <= 6 && x >= 9 && x <= 111) << x << "," << y;
  EXPECT_TRUE(s.GuardsIntact());
  UnloadGDIPlus();
}

TEST(IERasterizerTest, CoverageIsExactForAxisAlignedBoxes) {
  // A box from (1.25, 2) to (3.75, 3): the end columns a quarter covered each side.
  std::vector<float> buf(6 * 5, 0);
  const IERaster::TTarget t{nullptr, 6, 5, 0, 0, 6, 5};
  const auto cov = IERaster::Coverage(t, {{{1.25, 2}, {3.75, 2}, {3.75, 3}, {1.25, 3}}}, IERaster::frAlternate, true);
  ASSERT_EQ(cov.size(), 30u);
  EXPECT_NEAR(cov[2 * 6 + 1], 0.75, 1e-6);
  EXPECT_NEAR(cov[2 * 6 + 2], 1.0, 1e-6);
  EXPECT_NEAR(cov[2 * 6 + 3], 0.75, 1e-6);
  EXPECT_EQ(cov[1 * 6 + 2], 0.0f);
  // Winding: two overlapping squares of the same direction fill their union once; the
  // alternate rule leaves the overlap empty.
  const std::vector<IERaster::TContour> two{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 0}, {6, 0}, {6, 4}, {2, 4}}};
  const auto wind = IERaster::Coverage(t, two, IERaster::frWinding, false);
  const auto alt = IERaster::Coverage(t, two, IERaster::frAlternate, false);
  EXPECT_EQ(wind[1 * 6 + 3], 1.0f);
  EXPECT_EQ(alt[1 * 6 + 3], 0.0f);
  EXPECT_EQ(alt[1 * 6 + 1], 1.0f);
}

}  // namespace

}  // namespace ie_canvas_test
