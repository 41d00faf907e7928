// Grips of selected vector objects: the grip square, the grip under a point with the
// style rules, resizing with the aspect kept, polyline vertex handles, cursors, the
// nearest object at a window point under zoom, and the measurement coefficients.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"

namespace ie_vect_grips_test {

namespace {

// Members are constructed in declaration order and Grips is built from both others, so Objects
// must stay first and Painter second; reordering them would hand out references to objects not yet
// constructed.
struct TFixture {
  TIEVectObjects Objects;
  TIEVectPainter Painter{Objects};
  TIEVectGrips Grips{Objects, Painter};
};

}  // namespace

// The square is half open around the grip at (50, 50): an offset of -5 still hits and +5 misses,
// so it covers 45 to 54 on each axis.
TEST(IEVectGripsTest, GripSquare) {
  TFixture f;
  struct {
    int32_t dx, dy;
    bool inside;
  } cases[] = {{0, 0, true}, {-5, 0, true}, {5, 0, false}, {4, 4, true}, {0, -5, true}, {0, 5, false}, {-6, 0, false}};
  for (const auto& k : cases) EXPECT_EQ(f.Grips.IsOnGrip(50, 50, 50 + k.dx, 50 + k.dy), k.inside) << k.dx << "," << k.dy;
}

// The box has inclusive corners, so the middle grips are found at the truncated mean: x = (10 +
// 109) / 2 = 59 and y = (10 + 59) / 2 = 34. A hit returns 0 here, a miss returns -4 together with
// iegrNone.
TEST(IEVectGripsTest, GripUnderThePointFollowsTheStyle) {
  struct {
    TIEVStyle style;
    int32_t x, y;
    TIEVGripping want;
    int32_t position;
  } cases[] = {
      {IEVDefaultStyle, 10, 10, iegrTopLeft, 0},
      {IEVDefaultStyle, 109, 59, iegrBottomRight, 0},
      {IEVDefaultStyle, 109, 10, iegrTopRight, 0},
      {IEVDefaultStyle, 59, 59, iegrBottom, 0},
      {IEVDefaultStyle, 10, 34, iegrLeft, 0},
      {IEVDefaultStyle, 40, 10, iegrTranslation, 0},  // on the outline, no grip
      {IEVDefaultStyle, 40, 30, iegrNone, -4},         // inside a hollow box
      {IEVDefaultStyle & ~IEVStyleOf(ievsSizeable), 10, 10, iegrTranslation, 0},
      {IEVDefaultStyle & ~IEVStyleOf(ievsSizeable) & ~IEVStyleOf(ievsMoveable), 10, 10, iegrNone, -4},
  };
  for (const auto& k : cases) {
    TFixture f;
    const int32_t h = f.Objects.AddNewObject(iekBOX, {10, 10, 109, 59}, 0, false);
    f.Objects.AddSelObject(h);
    // The style is replaced after the object was selected, so the hit test has to go by the style
    // in force at the time of the call.
    f.Objects.SetObjStyle(h, k.style);
    TIEVGripping g;
    EXPECT_EQ(f.Grips.HitTestGrips(k.x, k.y, g), k.position) << k.x << "," << k.y;
    EXPECT_EQ(g, k.want) << k.x << "," << k.y;
  }
}

// Corners are inclusive, so width is x2 - x1 + 1. First row: x2 = 99 + 50 = 149, y2 = Round(149 x
// 49 / 99) = 74, which gives 150 x 75.
TEST(IEVectGripsTest, ResizeKeepsTheAspectOfThePressBox) {
  struct {
    TIEVGripping grip;
    bool keep;
    int32_t dx, dy, w, h;
  } cases[] = {
      {iegrBottomRight, true, 50, 50, 150, 75},  // 100 x 50 dragged by (+50, +50) with Alt
      {iegrBottomRight, false, 50, 50, 150, 100},
      {iegrRight, true, 100, 0, 200, 99},     // y2 = Round(199 x 49 / 99) = 98
      {iegrBottom, true, 0, 50, 201, 100},    // x2 = Round(99 x 99 / 49) = 200
      {iegrTopLeft, true, -100, 0, 200, 99},  // y1 = Round(49 - 199 x 49 / 99) = -49
  };
  for (const auto& k : cases) {
    TFixture f;
    const int32_t h = f.Objects.AddNewObject(iekBOX, {0, 0, 99, 49}, 0, false);
    // The aspect comes from this saved box, so it must be recorded before ResizeObject runs with
    // the aspect kept.
    f.Grips.SavePressBox(h);
    f.Grips.ResizeObject(h, k.grip, k.keep, k.dx, k.dy, k.dx, k.dy);
    EXPECT_EQ(f.Objects.GetObjWidth(h), k.w) << int(k.grip) << " " << k.keep;
    EXPECT_EQ(f.Objects.GetObjHeight(h), k.h) << int(k.grip) << " " << k.keep;
  }
  // A press box of no width changes only the dragged coordinates.
  TFixture f;
  // With x1 = x2 = 5 the aspect would need a division by zero. The plain sums are expected
  // instead: 5 + 10 = 15 and 49 + 10 = 59.
  const int32_t h = f.Objects.AddNewObject(iekBOX, {5, 0, 5, 49}, 0, false);
  f.Grips.SavePressBox(h);
  f.Grips.ResizeObject(h, iegrBottomRight, true, 10, 10, 10, 10);
  EXPECT_EQ(f.Objects.GetObj(h).x2, 15);
  EXPECT_EQ(f.Objects.GetObj(h).y2, 59);
  f.Grips.MoveObject(h, -5, 3);
  EXPECT_EQ(f.Objects.GetObj(h).x1, 0);
  EXPECT_EQ(f.Objects.GetObj(h).y2, 62);
}

TEST(IEVectGripsTest, PolylineVertexHandles) {
  TFixture f;
  const int32_t h = f.Objects.AddNewObject(iekPOLYLINE, {0, 0, 0, 0}, 0, false);
  f.Objects.SetObjPolylinePoints(h, {{10, 10}, {50, 10}, {50, 40}});
  f.Objects.AddSelObject(h);
  TIEBitmap t;
  t.Allocate(64, 64, ie24RGB);
  // FindPolylineVertexGrip works on the vertices noted while drawing, so the lookups below need
  // this call first.
  f.Painter.DrawObjects(false, &t, false, -1, -3, true);  // records the drawn vertices
  // Vertex 1 lies at (50, 10): three pixels off on both axes still hits, four pixels off on one
  // axis misses.
  EXPECT_EQ(f.Grips.FindPolylineVertexGrip(53, 13), 1);
  EXPECT_EQ(f.Grips.FindPolylineVertexGrip(54, 10), -1);
  EXPECT_EQ(f.Grips.FindPolylineSegment(30, 11), 0);
  EXPECT_EQ(f.Grips.FindPolylineSegment(30, 25), -1);
  f.Objects.SetObjPolylineClosed(h, true);
  // (30, 25) is the exact midpoint between the last point (50, 40) and the first (10, 10), so it
  // hits as soon as the outline is closed.
  EXPECT_EQ(f.Grips.FindPolylineSegment(30, 25), 2);  // the closing segment
  EXPECT_TRUE(f.Grips.RemovePolylineVertex(h, 1));
  EXPECT_EQ(f.Objects.GetObjPolylinePointsCount(h), 2);
  // Two points are left, and a removal that would go below that is refused without changing the
  // count.
  EXPECT_FALSE(f.Grips.RemovePolylineVertex(h, 0));
  EXPECT_EQ(f.Objects.GetObjPolylinePointsCount(h), 2);
  const int32_t other = f.Objects.AddNewObject(iekBOX, {0, 0, 5, 5}, 0, false);
  f.Objects.AddSelObject(other);
  EXPECT_EQ(f.Grips.FindPolylineVertexGrip(10, 10), -1);  // two selected: no handles
}

// Opposite corners share one cursor, as the equal values for iegrTopLeft and iegrBottomRight show.
TEST(IEVectGripsTest, CursorsByGrip) {
  struct {
    TIEVGripping g;
    int32_t cursor;
  } cases[] = {{iegrNone, 0},     {iegrTopLeft, 1786}, {iegrBottomRight, 1786}, {iegrTranslation, 1790},
               {iegrLeft, 1789},  {iegrUpper, 1787},   {iegrTopRight, 1788},    {iegrAngle2, 1788}};
  for (const auto& k : cases) EXPECT_EQ(TIEVectGrips::GripCursor(k.g), k.cursor) << int(k.g);
}

// A window point maps to (x + ViewX) x 100 / Zoom: 60 at 200 gives 30, and so does 40 with ViewX
// 20. At 50, x = 40 maps to 80, which is 40 image pixels but 20 window pixels right of the box; a
// limit of 20 accepts it, so the limit counts window pixels.
TEST(IEVectGripsTest, ObjectAtAWindowPointUnderZoom) {
  struct {
    double zoom;
    int32_t viewX, x, y, maxDistance;
    bool found;
  } cases[] = {{100, 0, 30, 30, -1, true}, {200, 0, 60, 60, -1, true}, {200, 20, 40, 60, -1, true},
               {50, 0, 15, 15, -1, true},  {50, 0, 40, 15, 5, false},  {50, 0, 40, 15, 20, true}};
  for (const auto& k : cases) {
    TFixture f;
    TIEVectViewport vp;
    vp.Zoom = k.zoom, vp.ViewX = k.viewX;
    vp.ImageWidth = vp.ImageHeight = 200, vp.ClientWidth = vp.ClientHeight = 400;
    f.Painter.Mapper = &vp;
    f.Grips.MaxSelectionDistance = k.maxDistance;
    const int32_t h = f.Objects.AddNewObject(iekBOX, {20, 20, 40, 40}, 0, false);
    // The solid brush makes the interior count as part of the object; image point (30, 30) is ten
    // pixels away from the outline.
    f.Objects.SetObjBrushStyle(h, bsSolid);
    double d = -1;
    // -3 stands for no object found, unlike the -4 that HitTestGrips returns.
    EXPECT_EQ(f.Grips.FindObjectAt(k.x, k.y, d), k.found ? h : -3) << k.zoom << " " << k.x;
  }
}

// A coefficient is the unit's length of one inch divided by the dpi and multiplied by the scale:
// 25.4 / 254 = 0.1 mm, 1 / 100 x 2 = 0.02 inches, 1 / 12 / 12 = 1 / 144 feet. Pixels ignore the
// dpi.
TEST(IEVectGripsTest, MeasureCoefficients) {
  struct {
    TIEUnits unit;
    double dpi, scale, want;
  } cases[] = {{ieuPIXELS, 254, 1, 1},        {ieuMILLIMETERS, 254, 1, 0.1}, {ieuCENTIMETERS, 254, 1, 0.01},
               {ieuINCHES, 100, 1, 0.01},     {ieuINCHES, 100, 2, 0.02},     {ieuFEET, 12, 1, 1.0 / 144},
               {ieuMETERS, 254, 1, 0.0001}};
  for (const auto& k : cases) {
    double cx, cy;
    IEMeasureCoefs(k.unit, k.dpi, k.dpi, k.scale, cx, cy);
    EXPECT_NEAR(cx, k.want, 1e-12) << int(k.unit);
    EXPECT_NEAR(cy, k.want, 1e-12) << int(k.unit);
  }
}

}  // namespace ie_vect_grips_test
