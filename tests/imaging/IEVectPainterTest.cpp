// The vector painter: drawn pen widths and corners under zoom and scrolling, arrow heads,
// shapes by kind (round caps, the arc's direction, highlighter, framed bitmaps), the
// compositing loop (direct drawing, translucency through the cache, alpha targets, faint
// alpha, shadows), drawing into an empty bitmap, the draw events, layers, and hostile
// sizes that must neither hang nor write outside the target.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectArrows.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"

namespace ie_vect_painter_test {

namespace {

constexpr double Pi = 3.14159265358979323846;

class IEVectPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGDIPlusState();
    GetIEGlobalSettings().UseGDIPlus = true;
  }
  void TearDown() override { ResetGDIPlusState(); }

  static std::unique_ptr<TIEBitmap> White(int32_t W, int32_t H) {
    auto b = std::make_unique<TIEBitmap>();
    b->Allocate(W, H, ie24RGB);
    b->Fill(0xFFFFFF);
    return b;
  }
  static TRGB At(TIEBitmap* B, int32_t x, int32_t y) { return B->GetPixels_ie24RGB(x, y); }
  static bool IsWhite(TIEBitmap* B, int32_t x, int32_t y) {
    const TRGB c = At(B, x, y);
    return c.r == 255 && c.g == 255 && c.b == 255;
  }
  // The painted columns and rows (not white) as an inclusive box.
  static TIERect Ink(TIEBitmap* B) {
    TIERect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x)
        if (!IsWhite(B, x, y)) {
          r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
          r.Right = std::max(r.Right, x), r.Bottom = std::max(r.Bottom, y);
        }
    return r;
  }
  static int32_t Add(TIEVectObjects& V, TIEVObjectKind K, TIERect R, TColor Pen, int32_t Width, TColor Brush,
                     bool Filled) {
    const int32_t h = V.AddNewObject(K, R, Pen, false);
    V.SetObjPenWidth(h, Width);
    V.SetObjBrushColor(h, Brush);
    V.SetObjBrushStyle(h, Filled ? bsSolid : bsClear);
    return h;
  }
};

}  // namespace

TEST_F(IEVectPainterTest, DrawnPenWidthFollowsTheZoom) {
  TIEVectObjects v;
  TIEVectPainter p(v);
  struct {
    bool zoomWidth;
    double zoom;
    int32_t pen, want;
  } cases[] = {{true, 0.5, 3, 2}, {true, 0.1, 3, 1}, {true, 1, 1, 1}, {true, 3, 2, 6},
               {true, 1, 0, 1},   {false, 0.5, 3, 3}, {false, 3, 2, 2}};
  for (const auto& k : cases) {
    p.ZoomObjectsWidth = k.zoomWidth;
    EXPECT_EQ(p.DrawnPenWidth(k.pen, k.zoom, k.zoom), k.want) << k.zoom << " " << k.pen;
  }
}

// Box corners and pen widths in window coordinates, against the mapping written out here:
// window = offset + floor((layer position + x) * zoom / 100) - scroll.
TEST_F(IEVectPainterTest, CornersUnderZoomScrollAndLayers) {
  struct {
    double zoom;
    int32_t viewX, viewY, offX, offY, layer;
  } cases[] = {{100, 0, 0, 0, 0, -1}, {50, 0, 0, 7, 3, -1}, {300, 40, 25, 0, 0, -1},
               {300, 40, 25, 0, 0, 1}, {50, 10, 0, 0, 0, 1}};
  for (const auto& k : cases) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    TIEVectViewport vp;
    vp.Zoom = k.zoom, vp.ViewX = k.viewX, vp.ViewY = k.viewY, vp.OffsetX = k.offX, vp.OffsetY = k.offY;
    vp.ImageWidth = vp.ImageHeight = 400, vp.ClientWidth = vp.ClientHeight = 300;
    vp.LayersCount = 2;
    vp.Layers[1] = {12, 6, 200, 200};
    p.Mapper = &vp;
    p.ObjAnchorToLayers = k.layer >= 0;
    const int32_t h = Add(v, iekBOX, {20, 30, 60, 50}, 0, 3, 0, false);
    v.SetObjLayer(h, std::max(k.layer, 0));
    auto target = White(300, 300);
    p.DrawObjects(false, target.get(), false, -1, -3, false);
    const int32_t lx = k.layer >= 0 ? 12 : 0, ly = k.layer >= 0 ? 6 : 0;
    auto wx = [&](int32_t x) { return k.offX + int32_t(std::floor((lx + x) * k.zoom / 100)) - k.viewX; };
    auto wy = [&](int32_t y) { return k.offY + int32_t(std::floor((ly + y) * k.zoom / 100)) - k.viewY; };
    const int32_t pw = int32_t(std::ceil(std::max(3 * k.zoom / 100, 1.0)));
    // The outline is centred on the corners: it reaches half the pen beyond them.
    const TIERect ink = Ink(target.get());
    const int32_t out = pw / 2;
    EXPECT_NEAR(ink.Left, wx(20) - out, 1) << k.zoom;
    EXPECT_NEAR(ink.Top, wy(30) - out, 1) << k.zoom;
    EXPECT_NEAR(ink.Right, wx(60) + out, 1) << k.zoom;
    EXPECT_NEAR(ink.Bottom, wy(50) + out, 1) << k.zoom;
    EXPECT_EQ(v.GetObj(h).pwidth, pw) << k.zoom;
  }
}

TEST_F(IEVectPainterTest, ArrowHeadCorners) {
  // P the arrow's end, Q the other end of the line; B lies 20 from P toward Q.
  const TIEPoint P{100, 100};
  for (int32_t d = 0; d < 8; ++d) {
    const double a = d * Pi / 4;
    const TIEPoint Q{int32_t(std::lround(100 + 80 * std::cos(a))), int32_t(std::lround(100 + 80 * std::sin(a)))};
    const double ux = (Q.x - P.x) / std::hypot(Q.x - P.x, Q.y - P.y), uy = (Q.y - P.y) / std::hypot(Q.x - P.x, Q.y - P.y);
    const double bx = P.x + 20 * ux, by = P.y + 20 * uy;
    for (TIEShape s : {iesINARROW, iesOUTARROW}) {
      TIEPoint pts[3];
      ArrowHeadPoints(20, 10, s, P, Q, pts);
      const double baseX = (pts[0].x + pts[1].x) / 2.0, baseY = (pts[0].y + pts[1].y) / 2.0;
      const double tipX = s == iesINARROW ? bx : P.x, tipY = s == iesINARROW ? by : P.y;
      const double cX = s == iesINARROW ? P.x : bx, cY = s == iesINARROW ? P.y : by;
      EXPECT_NEAR(pts[2].x, tipX, 1) << d << " " << s;
      EXPECT_NEAR(pts[2].y, tipY, 1) << d << " " << s;
      // B and the corners are each truncated toward zero.
      EXPECT_NEAR(baseX, cX, 1.5) << d << " " << s;
      EXPECT_NEAR(baseY, cY, 1.5) << d << " " << s;
      EXPECT_NEAR(std::hypot(pts[0].x - pts[1].x, pts[0].y - pts[1].y), 10, 1.5) << d << " " << s;
    }
  }
  TIERect box{};
  EXPECT_FALSE(DrawArrowHead(nullptr, box, 20, 10, iesNONE, P, P));
  EXPECT_FALSE(DrawArrowHead(nullptr, box, 20, 10, TIEShape(7), P, P));
}

TEST_F(IEVectPainterTest, ShapesByKind) {
  TIEVectObjects v;
  TIEVectPainter p(v);
  // A wide line has round ends: paint one pixel beyond its end point on the axis.
  Add(v, iekLINE, {20, 20, 60, 20}, 0x000000, 6, 0, false);
  // A thin line: nothing beyond.
  Add(v, iekLINE, {20, 60, 60, 60}, 0x000000, 1, 0, false);
  // The arc from 0 to pi goes over the top.
  const int32_t arc = Add(v, iekARC, {100, 20, 180, 80}, 0x000000, 2, 0, false);
  v.SetObjArcEndingAngle(arc, Pi);
  // A filled box: the inside is the brush colour exactly.
  Add(v, iekBOX, {20, 100, 60, 140}, 0x000000, 1, RGBColor(10, 200, 30), true);
  // A polyline whose base box is a point draws nothing.
  const int32_t dot = Add(v, iekPOLYLINE, {0, 0, 0, 0}, 0x000000, 3, 0, false);
  v.SetObjPolylinePoints(dot, {{150, 150}});
  auto t = White(200, 200);
  p.DrawObjectsToBitmap(t.get(), true, true);
  EXPECT_LT(At(t.get(), 62, 20).r, 128);   // round cap
  EXPECT_TRUE(IsWhite(t.get(), 62, 60));   // plain end
  EXPECT_LT(At(t.get(), 140, 20).r, 160);  // the top of the arc
  EXPECT_TRUE(IsWhite(t.get(), 140, 80));  // the bottom is not drawn
  EXPECT_EQ(At(t.get(), 40, 120), MakeRGB(10, 200, 30));
  for (int32_t y = 140; y < 160; ++y)
    for (int32_t x = 140; x < 160; ++x) ASSERT_TRUE(IsWhite(t.get(), x, y)) << x << "," << y;
}

TEST_F(IEVectPainterTest, LineLabel) {
  struct {
    TIELabelPos pos;
    TIERect line;
    bool leftOfPoint, abovePoint;  // where the box lies from the labelled point
  } cases[] = {{ielEnd, {60, 60, 110, 30}, false, true},
               {ielBegin, {60, 60, 110, 30}, true, false},
               {ielEnd, {110, 30, 60, 60}, true, false}};
  for (const auto& k : cases) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    const int32_t h = v.AddNewObject(iekLINELABEL, k.line, 0, false);
    v.SetObjFontName(h, u"DejaVu Sans");
    v.SetObjFontHeight(h, -14);
    v.SetObjText(h, u"Label");
    v.SetObjLabelPos(h, k.pos);
    v.SetObjLabelBrushColor(h, RGBColor(255, 255, 0));
    auto t = White(200, 100);
    p.DrawObjectsToBitmap(t.get(), true, true);
    const TIERect b = v.GetObj(h).DrawnLabelBox;
    ASSERT_TRUE(b.Left >= 0 && b.Right < 200 && b.Top >= 0 && b.Bottom < 100);
    const int32_t px = k.pos == ielEnd ? k.line.Right : k.line.Left, py = k.pos == ielEnd ? k.line.Bottom : k.line.Top;
    EXPECT_GT(b.Right - b.Left, 20) << int(k.pos);
    EXPECT_GT(b.Bottom - b.Top, 10) << int(k.pos);
    EXPECT_EQ(k.leftOfPoint ? b.Right : b.Left, px) << int(k.pos);
    EXPECT_EQ(k.abovePoint ? b.Bottom : b.Top, py) << int(k.pos);
    int32_t brush = 0, ink = 0;
    for (int32_t y = b.Top + 1; y < b.Bottom; ++y)
      for (int32_t x = b.Left + 1; x < b.Right; ++x) {
        const TRGB c = At(t.get(), x, y);
        brush += c == MakeRGB(255, 255, 0);
        ink += c.r < 100 && c.g < 100;
      }
    const int32_t area = (b.Right - b.Left - 1) * (b.Bottom - b.Top - 1);
    EXPECT_GT(brush, area / 3) << int(k.pos) << " " << k.line.Left;
    EXPECT_GT(ink, 10) << int(k.pos);  // the text
    EXPECT_EQ(At(t.get(), b.Left, (b.Top + b.Bottom) / 2), MakeRGB(0, 0, 0)) << int(k.pos);  // the frame
    // The label box is part of the object for the hit test.
    EXPECT_EQ(v.ObjectDistance(v.GetObj(h), (b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2), 0) << int(k.pos);
  }
}

TEST_F(IEVectPainterTest, HighlighterAndFramedBitmap) {
  TIEVectObjects v;
  TIEVectPainter p(v);
  Add(v, iekBOX, {0, 0, 19, 39}, 0, 1, 0, true);  // black bar on the left half
  const int32_t hl = Add(v, iekBOX, {5, 10, 35, 20}, RGBColor(255, 255, 0), 5, RGBColor(255, 255, 0), true);
  v.SetObjBoxHighLight(hl, true);
  TIEBitmap pic;
  pic.Allocate(2, 2, ie24RGB);
  pic.Fill(0);
  pic.SetPixels_ie24RGB(0, 0, MakeRGB(0, 0, 255));
  const int32_t bm = Add(v, iekBITMAP, {50, 0, 69, 19}, RGBColor(255, 0, 0), 3, 0, false);
  v.SetObjBitmap(bm, &pic);
  v.SetObjBitmapBorder(bm, true);
  auto t = White(80, 40);
  p.DrawObjectsToBitmap(t.get(), true, true);
  EXPECT_EQ(v.GetObjPenWidth(hl), 1);  // a highlighter draws with pen width 1
  EXPECT_EQ(At(t.get(), 30, 15), MakeRGB(255, 255, 0));  // white turned yellow
  EXPECT_EQ(At(t.get(), 10, 15), MakeRGB(0, 0, 0));      // black stays black
  EXPECT_TRUE(IsWhite(t.get(), 30, 25));
  // A 3-pixel frame, then the picture scaled into the 14 x 14 left inside.
  for (int32_t x : {50, 51, 52, 67, 68, 69}) EXPECT_EQ(At(t.get(), x, 10), MakeRGB(255, 0, 0)) << x;
  EXPECT_EQ(At(t.get(), 53, 3), MakeRGB(0, 0, 255));
  EXPECT_EQ(At(t.get(), 66, 16), MakeRGB(0, 0, 0));
}

TEST_F(IEVectPainterTest, TranslucencyDirectAndThroughTheCache) {
  for (bool alphaTarget : {false, true}) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    const int32_t blue = Add(v, iekBOX, {0, 0, 39, 39}, RGBColor(0, 0, 255), 1, RGBColor(0, 0, 255), true);
    auto t = White(60, 60);
    if (alphaTarget) t->AlphaChannel()->Fill(255);
    p.DrawObjectsToBitmap(t.get(), true, false);
    // An opaque object on a 24-bit target never touches the cache; on an alpha target it does.
    EXPECT_EQ(p.CacheBitmap() != nullptr, alphaTarget);
    EXPECT_EQ(At(t.get(), 20, 20), MakeRGB(0, 0, 255));
    v.RemoveObject(blue);
    const int32_t red = Add(v, iekBOX, {10, 10, 49, 49}, RGBColor(255, 0, 0), 1, RGBColor(255, 0, 0), true);
    v.SetObjTransparency(red, 128);
    p.DrawObjectsToBitmap(t.get(), true, false);
    // A translucent shape that is no text is drawn straight with a translucent pen and
    // brush on a 24-bit target; an alpha target always takes the cache.
    EXPECT_EQ(p.CacheBitmap() != nullptr, alphaTarget);
    EXPECT_EQ(v.GetObjTransparency(red), 128);  // restored after the passes
    const double a = 128 / 255.0;
    struct {
      int32_t x, y;
      double r, g, b;
    } px[] = {{20, 20, 255 * a, 0, 255 * (1 - a)},  // over blue
              {45, 45, 255, 255 * (1 - a), 255 * (1 - a)},  // over white
              {55, 55, 255, 255, 255}};  // outside
    for (const auto& k : px) {
      const TRGB c = At(t.get(), k.x, k.y);
      EXPECT_NEAR(c.r, k.r, 2) << alphaTarget << " " << k.x;
      EXPECT_NEAR(c.g, k.g, 2) << alphaTarget << " " << k.x;
      EXPECT_NEAR(c.b, k.b, 2) << alphaTarget << " " << k.x;
    }
  }
}

// Without the anti-aliased layer every object goes through a cache (of twice the size when
// anti-aliased): translucency still mixes as the formula says, on a 24-bit and on an alpha
// target.
TEST_F(IEVectPainterTest, TranslucencyWithoutTheLayer) {
  GetIEGlobalSettings().UseGDIPlus = false;
  for (int32_t run = 0; run < 4; ++run) {
    const bool alphaTarget = run & 1, aa = run & 2;
    TIEVectObjects v;
    TIEVectPainter p(v);
    ASSERT_FALSE(IsGDIPlusAvailable());
    Add(v, iekBOX, {0, 0, 39, 39}, RGBColor(0, 0, 255), 1, RGBColor(0, 0, 255), true);
    const int32_t red = Add(v, iekBOX, {10, 10, 49, 49}, RGBColor(255, 0, 0), 1, RGBColor(255, 0, 0), true);
    v.SetObjTransparency(red, 128);
    auto t = White(60, 60);
    if (alphaTarget) t->AlphaChannel()->Fill(255);
    p.DrawObjectsToBitmap(t.get(), aa, false);
    EXPECT_EQ(p.CacheBitmap() != nullptr, !aa);  // anti-aliased: the double-size cache instead
    const double a = 128 / 255.0;
    const TRGB over = At(t.get(), 20, 20), alone = At(t.get(), 5, 5), outside = At(t.get(), 55, 55);
    EXPECT_NEAR(over.r, 255 * a, 2) << run;
    EXPECT_NEAR(over.b, 255 * (1 - a), 2) << run;
    EXPECT_EQ(alone, MakeRGB(0, 0, 255)) << run;
    EXPECT_EQ(outside, MakeRGB(255, 255, 255)) << run;
  }
}

// Without the layer, anti-aliasing draws at twice the size and averages down: a slanted
// line gets intermediate values; without anti-aliasing only its two colours.
TEST_F(IEVectPainterTest, SupersampledWithoutTheLayer) {
  GetIEGlobalSettings().UseGDIPlus = false;
  for (bool aa : {true, false}) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    Add(v, iekLINE, {5, 5, 50, 30}, 0, 1, 0, false);
    auto t = White(60, 40);
    p.DrawObjectsToBitmap(t.get(), aa, false);
    int32_t partial = 0, full = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const TRGB c = At(t.get(), x, y);
        partial += c.r > 0 && c.r < 255;
        full += c.r == 0;
      }
    EXPECT_EQ(partial > 20, aa) << aa;
    EXPECT_GT(partial + full, 40) << aa;
    EXPECT_TRUE(IsWhite(t.get(), 55, 5)) << aa;
  }
}

TEST_F(IEVectPainterTest, BlendOperationThroughTheCache) {
  struct {
    TIERenderOperation op;
    TRGB want;
  } cases[] = {{ielNormal, MakeRGB(200, 100, 50)}, {ielMIN, MakeRGB(60, 100, 50)}, {ielMAX, MakeRGB(200, 120, 80)}};
  for (const auto& k : cases) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    auto t = White(20, 20);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) t->SetPixels_ie24RGB(x, y, MakeRGB(60, 120, 80));
    const int32_t h = Add(v, iekBOX, {2, 2, 17, 17}, RGBColor(200, 100, 50), 1, RGBColor(200, 100, 50), true);
    v.SetObjBlendOperation(h, k.op);
    p.DrawObjectsToBitmap(t.get(), true, false);
    const TRGB c = At(t.get(), 10, 10);
    EXPECT_NEAR(c.r, k.want.r, 1) << int(k.op);
    EXPECT_NEAR(c.g, k.want.g, 1) << int(k.op);
    EXPECT_NEAR(c.b, k.want.b, 1) << int(k.op);
    EXPECT_EQ(At(t.get(), 0, 0), MakeRGB(60, 120, 80)) << int(k.op);
  }
}

TEST_F(IEVectPainterTest, FaintAlphaIsCleared) {
  TIEBitmap a;
  a.Allocate(16, 1, ie8g);
  for (int32_t x = 0; x < 16; ++x) a.SetPixels_ie8(x, 0, uint8_t(x));
  ClearFaintAlpha(&a);
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(a.GetPixels_ie8(x, 0), x <= 7 ? 0 : x) << x;
}

TEST_F(IEVectPainterTest, ShadowStaysInsideTheTarget) {
  struct {
    TIERect box;
    double radius;
    int32_t offset;
  } cases[] = {{{30, 30, 60, 60}, 4, 6}, {{50, 50, 79, 79}, 8, 20}, {{0, 0, 79, 79}, 1e6, 3}};
  for (const auto& k : cases) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    const int32_t h = Add(v, iekBOX, k.box, 0, 1, RGBColor(0, 160, 0), true);
    TIEVSoftShadow& s = v.GetObjSoftShadow(h);
    s.Enabled = true, s.Radius = k.radius, s.OffsetX = s.OffsetY = k.offset;
    auto t = White(80, 80);
    p.DrawObjectsToBitmap(t.get(), true, false);
    EXPECT_EQ(At(t.get(), (k.box.Left + k.box.Right) / 2, (k.box.Top + k.box.Bottom) / 2), MakeRGB(0, 160, 0));
    if (k.radius < 100) {
      // Darker beside the box on the shadow's side, white far away on the other.
      const TRGB c = At(t.get(), std::min(k.box.Right + k.offset / 2 + 1, 79), (k.box.Top + k.box.Bottom) / 2 + 4);
      EXPECT_LT(c.r, 250) << k.radius;
      EXPECT_TRUE(IsWhite(t.get(), 2, 2)) << k.radius;
    }
  }
}

TEST_F(IEVectPainterTest, EmptyTargetTakesTheExtents) {
  TIEVectObjects v;
  TIEVectPainter p(v);
  Add(v, iekLINE, {10, 20, 30, 5}, 0, 1, 0, false);
  TIEBitmap t;
  p.DrawObjectsToBitmap(&t, true, true);
  EXPECT_EQ(t.Width(), 32);
  EXPECT_EQ(t.Height(), 22);
  EXPECT_EQ(t.PixelFormat(), ie24RGB);
}

TEST_F(IEVectPainterTest, DrawEventsLayersAndVisibility) {
  TIEVectObjects v;
  TIEVectPainter p(v);
  const int32_t a = Add(v, iekBOX, {2, 2, 10, 10}, 0, 1, 0, true);
  const int32_t b = Add(v, iekBOX, {20, 2, 28, 10}, 0, 1, 0, true);
  v.SetObjLayer(b, 2);
  std::vector<int32_t> before, after;
  p.OnBeforeDrawObject = [&](int32_t h, TIEBitmap*, TIECanvas*, const TIERect&, bool, bool& handled) {
    before.push_back(h);
    handled = h == a;
  };
  p.OnAfterDrawObject = [&](int32_t h, TIEBitmap*, TIECanvas*, const TIERect&, bool, bool& handled) {
    after.push_back(h);
    EXPECT_EQ(handled, h == a);
  };
  auto t = White(40, 20);
  p.DrawObjectsToBitmap(t.get(), true, true);
  EXPECT_EQ(before, (std::vector<int32_t>{a, b}));
  EXPECT_EQ(after, (std::vector<int32_t>{a, b}));
  EXPECT_TRUE(IsWhite(t.get(), 6, 6));     // handled by the event: not drawn
  EXPECT_FALSE(IsWhite(t.get(), 24, 6));
  // Painting layer 1 with anchoring skips the object of layer 2.
  p.OnBeforeDrawObject = nullptr;
  p.OnAfterDrawObject = nullptr;
  p.ObjAnchorToLayers = true;
  auto l1 = White(40, 20);
  p.DrawObjects(true, l1.get(), true, 1, -3, true);
  EXPECT_TRUE(IsWhite(l1.get(), 24, 6));
  p.DrawObjects(true, l1.get(), true, 2, -3, true);
  EXPECT_FALSE(IsWhite(l1.get(), 24, 6));
  // Visibility.
  TIEVectViewport vp;
  vp.ImageWidth = vp.ImageHeight = vp.ClientWidth = vp.ClientHeight = 100;
  p.Mapper = &vp;
  p.ObjAnchorToLayers = false;
  EXPECT_TRUE(p.ObjIsVisible(a));
  vp.ViewX = 50;  // scrolled past it
  EXPECT_FALSE(p.ObjIsVisible(a));
  vp.ViewX = 0;
  v.SetObjStyle(a, IEVDefaultStyle & ~IEVStyleOf(ievsVisible));
  EXPECT_FALSE(p.ObjIsVisible(a));
  p.AllObjectsHidden = true;
  EXPECT_FALSE(p.ObjIsVisible(b));
}

// Sizes far beyond the target: each draws clipped or not at all, in bounded time; the
// sanitiser reports any write outside the target.
TEST_F(IEVectPainterTest, HostileSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* what;
    TIEVObjectKind kind;
    TIERect box;
    int32_t pen, shapeWidth;
    double a1;
    int32_t transparency;
  } cases[] = {
      {"wide pen", iekLINE, {5, 5, 50, 50}, 1000000, 10, 0, 255},
      {"huge box", iekBOX, {INT32_MIN + 2, INT32_MIN + 2, INT32_MAX - 2, INT32_MAX - 2}, 3, 10, 0, 255},
      {"huge ellipse", iekELLIPSE, {-2000000000, -2000000000, 2000000000, 2000000000}, 2, 10, 0, 128},
      {"nan arc", iekARC, {5, 5, 50, 50}, 2, 10, nan, 255},
      {"huge head", iekLINE, {5, 5, 50, 50}, 1, INT32_MAX, 0, 128},
      {"far line", iekLINE, {INT32_MIN, 0, INT32_MAX, 60}, 4, 10, 0, 255},
  };
  for (const auto& k : cases) {
    TIEVectObjects v;
    TIEVectPainter p(v);
    const int32_t h = Add(v, k.kind, k.box, 0, k.pen, 0, true);
    v.SetObjShapeWidth(h, k.shapeWidth);
    v.SetObjShapeHeight(h, k.shapeWidth);
    v.SetObjEndShape(h, iesOUTARROW);
    v.SetObjArcStartingAngle(h, k.a1);
    v.SetObjTransparency(h, k.transparency);
    auto t = White(64, 64);
    EXPECT_NO_THROW(p.DrawObjectsToBitmap(t.get(), true, false)) << k.what;
  }
  // A polyline of many points.
  TIEVectObjects v;
  TIEVectPainter p(v);
  const int32_t h = Add(v, iekPOLYLINE, {0, 0, 0, 0}, 0, 1, 0, false);
  std::vector<TIEPoint> pts(20000);
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {int32_t(i % 97), int32_t((i * 7) % 61)};
  v.SetObjPolylinePoints(h, pts);
  auto t = White(64, 64);
  p.DrawObjectsToBitmap(t.get(), false, false);
  EXPECT_EQ(v.GetObj(h).DrawnPoints.size(), pts.size());
}

}  // namespace ie_vect_painter_test
