// Ruler and angle objects: the graduated ruler's ticks and labels against a Python version
// of the walk, the measure text in each unit, quote texts kept upright, the walk bounded
// for tiny units, angle values, texts and arcs, the angle points' accessors and errors, and
// the drawn box of an angle whose legs point left and up.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/VectTextFixture.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_ruler_test {

namespace {

using vecttext::DejaVu;
using vecttext::Oracle;

class IEVectRulerTest : public vecttext::PainterFixture<200> {
 protected:
  int32_t AddRuler(TIERect R, TIEUnits Unit, TIEVRulerType Type) {
    const int32_t h = V.AddNewObject(iekRULER, R, 0x000000, false);
    V.GetObj(h).LogFont = DejaVu(-13);
    V.SetObjRulerUnit(h, Unit);
    V.SetObjRulerType(h, Type);
    return h;
  }
  int32_t AddAngle(std::vector<TIEPoint> Pts) {
    const int32_t h = V.AddNewObject(iekANGLE, {0, 0, 1, 1}, 0x000000, false);
    V.GetObj(h).LogFont = DejaVu(-13);
    P.SetObjAnglePoints(h, Pts);
    return h;
  }
};

}  // namespace

// Every tick of the Python walk is drawn: on a horizontal ruler each column under the line
// is inked exactly where a tick stands; on slanted and vertical rulers both tick ends are.
TEST_F(IEVectRulerTest, GraduatedTicksFollowTheWalk) {
  struct Case {
    TIERect line;
    TIEUnits unit;
  } cases[] = {
      {{20, 100, 356, 100}, TIEUnits(1)},  // 3.5 inches left to right
      {{356, 100, 20, 100}, TIEUnits(1)},  // right to left
      {{20, 100, 300, 100}, TIEUnits(4)},  // centimetres
      {{40, 40, 240, 200}, TIEUnits(1)},   // down-right
      {{40, 220, 260, 60}, TIEUnits(1)},   // up-right
      {{250, 40, 60, 210}, TIEUnits(4)},   // down-left
      {{150, 20, 150, 230}, TIEUnits(1)},  // straight down
      {{150, 230, 150, 20}, TIEUnits(1)},  // straight up
  };
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    AddRuler(k.line, k.unit, iertRULER);
    auto bmp = White(420, 260);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
    const double coef = k.unit == TIEUnits(1) ? 1.0 / 96 : 1.0 / 96 * 2.54;
    std::ostringstream args;
    args.precision(17);
    args << "ticks " << k.line.Left << " " << k.line.Top << " " << k.line.Right << " " << k.line.Bottom << " "
         << coef * 10 << " " << coef * 10 << " 1";
    std::istringstream in(Oracle(args.str()));
    std::vector<int32_t> tickColumns;
    int32_t ticks = 0, labels = 0;
    for (int32_t idx, bx, by, sx, sy, ex, ey; in >> idx >> bx >> by >> sx >> sy >> ex >> ey;) {
      ++ticks;
      labels += idx % 10 == 0;
      tickColumns.push_back(bx);
      // Within a pixel of each end (the line's last pixel may be left out).
      EXPECT_TRUE(InkIn(bmp.get(), sx - 1, sy - 1, sx + 1, sy + 1)) << k.line.Left << "," << k.line.Top << " tick " << idx;
      EXPECT_TRUE(InkIn(bmp.get(), ex - 1, ey - 1, ex + 1, ey + 1)) << k.line.Left << "," << k.line.Top << " tick " << idx;
    }
    ASSERT_GT(ticks, 10);
    if (k.line.Top == k.line.Bottom) {
      // Below the line the labels are out of the way: a column is inked iff a tick is there.
      const int32_t y = k.line.Top + 4;
      for (int32_t x = std::min(k.line.Left, k.line.Right); x <= std::max(k.line.Left, k.line.Right); ++x) {
        const bool tick = std::find(tickColumns.begin(), tickColumns.end(), x) != tickColumns.end();
        EXPECT_EQ(Inked(bmp.get(), x, y), tick) << "column " << x << " of " << k.line.Left << ".." << k.line.Right;
      }
    }
    if (k.unit == TIEUnits(1) && k.line.Top == k.line.Bottom) {
      // 3.5 inches: labels 0, 1, 2 and 3, one above each inch tick, none at 4.
      EXPECT_EQ(labels, 4);
      const int32_t dir = k.line.Right > k.line.Left ? 1 : -1;
      for (int32_t j = 0; j < 5; ++j) {
        const int32_t x = k.line.Left + dir * 96 * j;
        EXPECT_EQ(InkIn(bmp.get(), x - 8, k.line.Top - 30, x + 8, k.line.Top - 13), j < 4) << "label " << j;
      }
    }
  }
}

// The quote's text: the length in the ruler's unit with two decimals and the unit's name,
// handed to OnPresentMeasure, which may replace it.
TEST_F(IEVectRulerTest, QuoteMeasureText) {
  struct Case {
    TIEUnits unit;
    TIERect line;
    double value;
    std::string text;
  } cases[] = {
      {TIEUnits(0), {10, 50, 106, 50}, 96, "96.00 pixels"},
      {TIEUnits(1), {10, 50, 106, 50}, 1, "1.00 inches"},
      {TIEUnits(4), {10, 50, 106, 50}, 2.54, "2.54 cm"},
      {TIEUnits(5), {10, 10, 58, 74}, 80 * 25.4 / 96, "21.17 mm"},
  };
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    AddRuler(k.line, k.unit, iertQUOTECENTER);
    std::vector<std::pair<std::string, double>> seen;
    P.OnPresentMeasure = [&](std::string& T, double Value) { seen.push_back({T, Value}); };
    auto bmp = White(200, 120);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, k.text);
    EXPECT_NEAR(seen[0].second, k.value, 1e-9);
  }
  // A replaced text is what is drawn: an empty one leaves only the line and its end bars.
  V.RemoveAllObjects();
  AddRuler({20, 50, 180, 50}, TIEUnits(0), iertQUOTECENTER);
  P.OnPresentMeasure = [](std::string& T, double) { T.clear(); };
  auto bmp = White(200, 120);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  EXPECT_FALSE(InkIn(bmp.get(), 30, 53, 170, 110));
  P.OnPresentMeasure = nullptr;
  bmp = White(200, 120);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  EXPECT_TRUE(InkIn(bmp.get(), 30, 53, 170, 110));
}

// A quote drawn right to left with upright texts matches the one drawn left to right;
// without the option its text is upside down (above the line).
TEST_F(IEVectRulerTest, QuoteTextKeptUpright) {
  for (TIEVRulerType type : {iertQUOTEBEGIN, iertQUOTECENTER, iertQUOTEEND}) {
    auto draw = [&](TIERect R, bool horizon) {
      V.RemoveAllObjects();
      AddRuler(R, TIEUnits(0), type);
      P.ObjRulerQuoteHorizon = horizon;
      auto bmp = White(260, 120);
      P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
      return bmp;
    };
    auto l2r = draw({30, 60, 230, 60}, true), r2l = draw({230, 60, 30, 60}, true);
    auto turned = draw({230, 60, 30, 60}, false);
    if (type == iertQUOTECENTER) {
      int32_t diff = 0;
      for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 260; ++x) diff += Inked(l2r.get(), x, y) != Inked(r2l.get(), x, y);
      EXPECT_EQ(diff, 0);
    }
    // Upright: the text hangs below the line; turned, it stands above it.
    EXPECT_TRUE(InkIn(r2l.get(), 0, 63, 259, 119)) << type;
    EXPECT_FALSE(InkIn(r2l.get(), 0, 0, 259, 50)) << type;
    EXPECT_TRUE(InkIn(turned.get(), 0, 0, 259, 50)) << type;
    EXPECT_FALSE(InkIn(turned.get(), 0, 70, 259, 119)) << type;
  }
  P.ObjRulerQuoteHorizon = true;
}

// Units far below a pixel, zoom 0 and huge coordinates: the walk ends (at most ten steps
// per pixel) and nothing is written outside the target.
TEST_F(IEVectRulerTest, HostileRulersEnd) {
  struct Case {
    TIEUnits unit;
    TIERect line;
    double zoom;
  } cases[] = {
      {TIEUnits(7), {10, 50, 990, 50}, 100},  // nanometres
      {TIEUnits(6), {10, 10, 900, 300}, 100},  // microns
      {TIEUnits(1), {10, 50, 200, 50}, 0},
      {TIEUnits(1), {-2147483000, 50, 2147483000, 60}, 100},
      {TIEUnits(0), {5, 5, 5, 5}, 100},
  };
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddRuler(k.line, k.unit, iertRULER);
    TIEVectViewport vp;
    vp.Zoom = k.zoom;
    vp.ImageWidth = vp.ImageHeight = vp.ClientWidth = vp.ClientHeight = 400;
    P.Mapper = &vp;
    auto bmp = White(1000, 400);
    P.DrawObjects(false, bmp.get(), false, -1, IEV_ALL, false);
    V.SetObjRulerType(h, iertQUOTEEND);
    P.DrawObjects(false, bmp.get(), false, -1, IEV_ALL, true);
    P.Mapper = nullptr;
  }
  // Straight to the ruler: zoom 0, 1000 and not a number.
  for (double z : {0.0, 10.0, std::nan("")}) {
    auto bmp = White(300, 100);
    TIECanvas c(bmp->Canvas(), false, true);
    TIERect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (TIEVRulerType t : {iertRULER, iertQUOTEBEGIN, iertQUOTECENTER, iertQUOTEEND})
      P.DrawRuler(&c, 10, 50, 290, 50, DejaVu(-13), box, z, z, t, 1, 0, TIEUnits(1), -1);
  }
  // A nanometre ruler still draws its line and ticks where the walk went.
  V.RemoveAllObjects();
  AddRuler({10, 50, 990, 50}, TIEUnits(7), iertRULER);
  auto bmp = White(1000, 100);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  EXPECT_TRUE(Inked(bmp.get(), 500, 50));
  EXPECT_TRUE(Inked(bmp.get(), 10, 45));
}

// The value at the vertex, as GetAngleValue gives it and as the text shows it (two decimals
// and the degree sign, 360 - a for large angles with ObjAngleShowSmall); the text's width
// against PIL's DejaVu Sans, the arc of radius a quarter of the shorter leg on the side the
// shown angle opens to.
TEST_F(IEVectRulerTest, AngleValueTextAndArc) {
  struct Case {
    std::vector<TIEPoint> pts;
    bool small;
    double value;
    const char* text;
    TIEPoint arcProbe;  // a point of the arc
    TIEPoint notArc;    // a point on the same circle the arc leaves out
  } cases[] = {
      {{{160, 60}, {60, 60}, {60, 160}}, true, 270, "90.00\xC2\xB0", {78, 78}, {42, 42}},
      {{{160, 60}, {60, 60}, {60, 160}}, false, 270, "270.00\xC2\xB0", {42, 42}, {78, 78}},
      {{{60, 160}, {60, 60}, {160, 60}}, true, 90, "90.00\xC2\xB0", {78, 78}, {42, 42}},
      {{{160, 60}, {60, 60}, {160, 160}}, true, 315, "45.00\xC2\xB0", {84, 70}, {42, 42}},
  };
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddAngle(k.pts);
    P.ObjAngleShowSmall = k.small;
    EXPECT_NEAR(P.GetAngleValue(h), k.value, 1e-9);
    auto bmp = White(240, 240);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
    std::istringstream in(Oracle(std::string("widths 13 '") + k.text + "'"));
    double width = 0;
    in >> width;
    // The text's top-left corner is the vertex: its last inked column in the text's band,
    // right of the arc.
    int32_t last = -1;
    for (int32_t x = 60; x < 240; ++x)
      for (int32_t y = 62; y < 74; ++y)
        if (Inked(bmp.get(), x, y) && !(x <= 60 + 26 && y <= 60 + 26 && k.small)) last = std::max(last, x);
    EXPECT_NEAR(last, 60 + width, 3) << k.text;
    EXPECT_TRUE(InkIn(bmp.get(), k.arcProbe.x - 1, k.arcProbe.y - 1, k.arcProbe.x + 1, k.arcProbe.y + 1)) << k.text;
    EXPECT_FALSE(InkIn(bmp.get(), k.notArc.x - 1, k.notArc.y - 1, k.notArc.x + 1, k.notArc.y + 1)) << k.text;
  }
  P.ObjAngleShowSmall = false;
}

TEST_F(IEVectRulerTest, AnglePointsAccessors) {
  const int32_t h = AddAngle({{30, 80}, {90, 20}, {10, 50}});
  TIERect r;
  V.GetObjRect(h, r);
  EXPECT_EQ(r.Left, 10);
  EXPECT_EQ(r.Top, 20);
  EXPECT_EQ(r.Right, 90);
  EXPECT_EQ(r.Bottom, 80);
  EXPECT_EQ(V.GetObjAnglePoints(h, 1).x, 90);
  EXPECT_EQ(V.GetObjAnglePoints(h, 2).y, 50);
  struct {
    std::vector<TIEPoint> pts;
  } bad[] = {{{}}, {{{1, 1}, {2, 2}}}, {{{1, 1}, {2, 2}, {3, 3}, {4, 4}}}};
  for (const auto& k : bad) {
    try {
      P.SetObjAnglePoints(h, k.pts);
      ADD_FAILURE() << k.pts.size();
    } catch (const EIEException& e) {
      EXPECT_EQ(e.Message(), "Invalid Points array size");
    }
  }
  EXPECT_EQ(V.GetObjAnglePoints(h, 0).x, 30);  // unchanged by the refused calls
  for (int32_t index : {-1, 3}) {
    try {
      V.GetObjAnglePoints(h, index);
      ADD_FAILURE() << index;
    } catch (const EIEException& e) {
      EXPECT_EQ(e.Message(), "Invalid object index");
    }
  }
  // A point not placed yet: no value.
  P.SetObjAnglePoints(h, {{30, 80}, {90, 20}, {IEVUnsetPoint, IEVUnsetPoint}});
  EXPECT_EQ(P.GetAngleValue(h), 0);
}

// Two points placed: one leg, no text and no arc.
TEST_F(IEVectRulerTest, AngleWithTwoPointsDrawsOneLeg) {
  const int32_t h = AddAngle({{20, 100}, {120, 100}, {IEVUnsetPoint, IEVUnsetPoint}});
  auto bmp = White(200, 200);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  EXPECT_TRUE(Inked(bmp.get(), 70, 100));
  EXPECT_FALSE(InkIn(bmp.get(), 0, 0, 199, 97));
  EXPECT_FALSE(InkIn(bmp.get(), 0, 103, 199, 199));
  (void)h;
}

// Legs pointing left and up from the vertex: a translucent angle goes through the cache,
// which keeps only the drawn box; the whole of both legs must come out.
TEST_F(IEVectRulerTest, AngleBoxWithLegsLeftAndUp) {
  for (int32_t t : {255, 128}) {
    V.RemoveAllObjects();
    const int32_t h = AddAngle({{20, 150}, {150, 150}, {150, 20}});
    V.SetObjTransparency(h, t);
    auto bmp = White(200, 200);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    EXPECT_TRUE(Inked(bmp.get(), 25, 150)) << t;
    EXPECT_TRUE(Inked(bmp.get(), 150, 25)) << t;
    EXPECT_TRUE(Inked(bmp.get(), 85, 150)) << t;
    const TIERect& b = V.GetObj(h).plim;
    EXPECT_LE(b.Left, 20);
    EXPECT_LE(b.Top, 20);
    EXPECT_GE(b.Right, 150);
    EXPECT_GE(b.Bottom, 150);
  }
}

// Angle points near the ends of the integer range draw without a fault.
TEST_F(IEVectRulerTest, HostileAnglePoints) {
  // The angle from the first leg to the second, clockwise on the screen (y down), in
  // degrees, from the legs' directions in long double: a model of the convention the
  // value table above pins (east then south is 270).
  auto model = [](TIEPoint A, TIEPoint V, TIEPoint B) {
    const long double a = std::atan2((long double)A.y - V.y, (long double)A.x - V.x);
    const long double b = std::atan2((long double)B.y - V.y, (long double)B.x - V.x);
    long double d = (a - b) * 180 / 3.14159265358979323846L;
    while (d < 0) d += 360;
    while (d >= 360) d -= 360;
    return double(d);
  };
  struct Case {
    std::vector<TIEPoint> pts;
    TIEPoint onLeg;  // a pixel of a leg inside the 100 x 100 bitmap, or x < 0 for none
  } cases[] = {
      {{{INT32_MIN + 1, 0}, {0, 0}, {INT32_MAX, INT32_MAX}}, {70, 70}},
      {{{2147483000, -2147483000}, {-2147483000, 2147483000}, {0, 0}}, {-1, -1}},
      {{{5, 5}, {5, 5}, {5, 5}}, {-1, -1}},
      {{{90, 50}, {50, 50}, {50, INT32_MAX}}, {50, 90}},
  };
  EXPECT_NEAR(model({160, 60}, {60, 60}, {60, 160}), 270, 1e-9);  // the model agrees with the table
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddAngle(k.pts);
    const double value = P.GetAngleValue(h);
    const bool degenerate = k.pts[0] == k.pts[1] || k.pts[1] == k.pts[2];
    if (degenerate) {
      // Legs of no length have no direction: any angle will do, but a number of degrees.
      EXPECT_TRUE(value >= 0 && value < 360) << value;
    } else {
      EXPECT_NEAR(value, model(k.pts[0], k.pts[1], k.pts[2]), 1e-6) << k.pts[0].x;
    }
    TIERect r;
    V.GetObjRect(h, r);
    EXPECT_EQ(r.Left, std::min({k.pts[0].x, k.pts[1].x, k.pts[2].x}));
    EXPECT_EQ(r.Bottom, std::max({k.pts[0].y, k.pts[1].y, k.pts[2].y}));
    auto bmp = White(100, 100);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
    if (k.onLeg.x >= 0) {
      EXPECT_TRUE(InkIn(bmp.get(), k.onLeg.x - 1, k.onLeg.y - 1, k.onLeg.x + 1, k.onLeg.y + 1)) << k.pts[0].x;
    }
  }
}

// In a vector view the angle follows the view's own options: the arc opens to the side the
// shown value says, and the value's decimals follow FloatDigits.
TEST(IEVectRulerView, ViewOptionsReachTheDrawing) {
  using namespace PlatformUI;
  TForm form{nullptr};
  form.SetBounds(0, 0, 280, 280);
  auto* view = new IEViews::TImagingVect(&form);
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(IEViews::ssNone);
  view->SetBounds(0, 0, 240, 240);
  view->SetParent(&form);
  form.HandleNeeded();
  view->IEBitmap()->Allocate(240, 240, ie24RGB);
  view->IEBitmap()->Fill(0xFFFFFF);
  view->SetCenter(false);
  const int32_t h = view->Objects().AddNewObject(iekANGLE, {0, 0, 1, 1}, 0x000000, false);
  view->Objects().GetObj(h).LogFont = DejaVu(-13);
  view->Painter().SetObjAnglePoints(h, {{160, 60}, {60, 60}, {60, 160}});
  auto inkNear = [&](int32_t X, int32_t Y) {
    PlatformCanvas::TSurface s;
    EXPECT_TRUE(GetWindowSurface(view->Handle(), s));
    for (int32_t y = Y - 1; y <= Y + 1; ++y)
      for (int32_t x = X - 1; x <= X + 1; ++x)
        if ((s.Bits[size_t(y) * size_t(s.Width) + size_t(x)] & 0xFF) < 160) return true;
    return false;
  };
  struct {
    bool small;
    int32_t digits;
    bool upperLeftArc;
    const char* text;
  } cases[] = {{false, 2, true, "270.00\xC2\xB0"}, {true, 2, false, "90.00\xC2\xB0"}, {true, 0, false, "90\xC2\xB0"}};
  for (const auto& k : cases) {
    view->ObjAngleShowSmall = k.small;
    view->SetFloatDigits(k.digits);
    view->Update();
    ProcessMessages();
    EXPECT_EQ(inkNear(42, 42), k.upperLeftArc) << k.text;
    EXPECT_EQ(inkNear(78, 78), !k.upperLeftArc) << k.text;
    // The value's last inked column right of the arc, against PIL's width of the text (a
    // text ending within the arc's reach shows none there).
    PlatformCanvas::TSurface s;
    ASSERT_TRUE(GetWindowSurface(view->Handle(), s));
    int32_t last = 0;
    for (int32_t y = 62; y < 74; ++y)
      for (int32_t x = 88; x < 200; ++x)
        if ((s.Bits[size_t(y) * size_t(s.Width) + size_t(x)] & 0xFF) < 160) last = std::max(last, x);
    std::istringstream in(Oracle(std::string("widths 13 '") + k.text + "'"));
    double w = 0;
    in >> w;
    if (60 + w < 88) { EXPECT_EQ(last, 0) << k.text; }
    else EXPECT_NEAR(last, 60 + w, 3) << k.text;
  }
}

}  // namespace ie_vect_ruler_test
