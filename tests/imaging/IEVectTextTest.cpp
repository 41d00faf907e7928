// Text objects: widths and auto-sized boxes against PIL's DejaVu Sans, straight texts
// against PIL's drawing on the same baseline, curved texts placed along a Python version
// of the walk, the curve shapes, curves from polylines, memos through the text control
// (their laid-out text and their formats), the object being edited, and hostile input.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <cstdio>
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
#include "imaging/view/ietextc.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/VectTextFixture.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_text_test {

namespace {

using vecttext::DejaVu;
using vecttext::Oracle;

constexpr double Pi = 3.14159265358979323846;

// PIL's advance of Text and the font's ascent and descent at Size pixels.
struct TPilText {
  double Width = 0;
  int32_t Ascent = 0, Descent = 0;
};
TPilText Pil(int32_t Size, const std::string& Text) {
  std::istringstream in(Oracle("widths " + std::to_string(Size) + " '" + Text + "'"));
  TPilText r;
  in >> r.Width >> r.Ascent >> r.Descent;
  return r;
}

class IEVectTextTest : public vecttext::PainterFixture<160> {
 protected:
  int32_t AddText(TIERect R, const std::u16string& Text, int32_t Height, int32_t Escapement = 0,
                  TIEVObjectKind Kind = iekTEXT) {
    const int32_t h = V.AddNewObject(Kind, R, 0x000000, false);
    V.GetObj(h).LogFont = DejaVu(Height, Escapement);
    V.SetObjPenStyle(h, psClear);
    V.SetObjBrushStyle(h, bsClear);
    V.SetObjText(h, Text);
    return h;
  }
  static void WritePpm(TIEBitmap* B, const std::string& File) {
    FILE* f = std::fopen(File.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", B->Width(), B->Height());
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x) {
        const TRGB c = B->GetPixels_ie24RGB(x, y);
        const uint8_t px[3] = {c.r, c.g, c.b};
        std::fwrite(px, 1, 3, f);
      }
    std::fclose(f);
  }
};

}  // namespace

// The box fitted to a text is as wide as PIL's advance and as high as ascent + descent.
TEST_F(IEVectTextTest, StretchTextRectAgainstPil) {
  for (const std::string text : {"Hello", "Vector text", "WWW iii 0123", "x"}) {
    const int32_t h = AddText({10, 20, 11, 21}, std::u16string(text.begin(), text.end()), -20);
    P.StretchTextRect(h);
    const TPilText pil = Pil(20, text);
    const TIEVObject& o = V.GetObj(h);
    EXPECT_NEAR(o.x2 - o.x1, pil.Width, 1.0) << text;
    EXPECT_NEAR(o.y2 - o.y1, pil.Ascent + pil.Descent, 1.0) << text;
    EXPECT_EQ(o.x1, 10);
    EXPECT_EQ(o.y1, 20);
  }
}

// Auto-sized texts: the drawn box is |cos r cx| + |sin r cy| wide and |sin r cx| + |cos r cy|
// high; turned by 90 degrees it is cy wide and cx high.
TEST_F(IEVectTextTest, AutoSizedBoxes) {
  const std::string text = "Auto size";
  const TPilText pil = Pil(20, text);
  const double cx = std::round(pil.Width), cy = pil.Ascent + pil.Descent;
  for (int32_t esc : {0, 900, 450, 1800, 2700}) {
    V.RemoveAllObjects();
    const int32_t h = AddText({30, 40, 31, 41}, u"Auto size", -20, esc);
    V.SetObjTextAutoSize(h, true);
    auto bmp = White(300, 300);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    const double r = esc / 10.0 * Pi / 180;
    const TIERect& b = V.GetObj(h).plim;
    EXPECT_NEAR(b.Right, 30 + std::abs(std::cos(r) * cx) + std::abs(std::sin(r) * cy), 2) << esc;
    EXPECT_NEAR(b.Bottom, 40 + std::abs(std::sin(r) * cx) + std::abs(std::cos(r) * cy), 2) << esc;
  }
}

// A straight text against PIL drawing the same text from the same baseline: left, right and
// centred in its box, the text vertically centred (PSNR over the box at least 30 dB).
TEST_F(IEVectTextTest, StraightTextAgainstPil) {
  const std::string text = "Vector 42 ok";
  const TPilText pil = Pil(20, text);
  const int32_t cy = pil.Ascent + pil.Descent, cx = int32_t(std::lround(pil.Width));
  const TIERect box{10, 10, 300, 50};
  struct {
    TIEAlignment align;
    int32_t x;
  } cases[] = {{iejLeft, 10}, {iejRight, 10 + (290 - cx)}, {iejCenter, 10 + (290 - cx) / 2}};
  for (const auto& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddText(box, u"Vector 42 ok", -20);
    V.SetObjTextAlign(h, k.align);
    auto bmp = White(320, 60);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    const int32_t baseline = 10 + (40 - cy) / 2 + pil.Ascent;
    const std::string ppm = testing::TempDir() + "/vect_text_straight.ppm";
    WritePpm(bmp.get(), ppm);
    const double psnr = std::stod(Oracle("psnr " + ppm + " 20 " + std::to_string(k.x) + " " + std::to_string(baseline) +
                                         " 10 10 300 50 '" + text + "'"));
    EXPECT_GE(psnr, 30) << k.align;
  }
}

// Turned by 180 degrees the text lies left of its box and is clipped away, unless the
// alignment is kept on rotation.
TEST_F(IEVectTextTest, MaintainAlignmentOnRotate) {
  for (bool keep : {false, true}) {
    V.RemoveAllObjects();
    const int32_t h = AddText({100, 20, 260, 60}, u"Upside", -20, 1800);
    V.SetObjTextMaintainAlignmentOnRotate(h, keep);
    auto bmp = White(300, 80);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    EXPECT_EQ(InkIn(bmp.get(), 0, 0, 299, 79), keep) << keep;
  }
}

// Ten characters on a straight curve of 100 pixels stand 10 pixels apart.
TEST_F(IEVectTextTest, CurvedTextSpacing) {
  const int32_t h = AddText({20, 40, 120, 80}, u"llllllllll", -20);
  V.SetObjFontQuality(h, iefqNonAntialiased);
  P.SetObjTextCurveShape(h, iecHorizontal, 0, true);
  auto bmp = White(160, 100);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  // Centres of the inked runs on a row above the baseline (y = 60).
  std::vector<double> centres;
  for (int32_t x = 0, start = -1; x <= 160; ++x) {
    const bool ink = x < 160 && Inked(bmp.get(), x, 52);
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) centres.push_back((start + x - 1) / 2.0), start = -1;
  }
  ASSERT_EQ(centres.size(), 10u);
  for (size_t i = 0; i < centres.size(); ++i) EXPECT_NEAR(centres[i], 20 + 10.0 * i, 1.0) << i;
}

// Along an ellipse and down a vertical line: each character of the Python walk is drawn
// there, turned as the walk says (the bar of an H lies half its height above the baseline,
// on the character's up side).
TEST_F(IEVectTextTest, CurvedTextFollowsTheWalk) {
  struct Case {
    TIECurve shape;
    bool forward;
    TIERect box;
    int32_t count;
  } cases[] = {
      {iecEllipse, false, {40, 40, 240, 240}, 14},
      {iecEllipse, true, {40, 60, 260, 200}, 12},
      {iecVertical, true, {100, 20, 140, 230}, 4},
      {iecArc, false, {40, 40, 240, 240}, 6},
  };
  for (const Case& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddText(k.box, std::u16string(size_t(k.count), u'H'), -20);
    P.SetObjTextCurveShape(h, k.shape, 0, k.forward);
    auto bmp = White(300, 260);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    std::ostringstream args;
    args.precision(17);
    args << "curve " << (k.box.Right - k.box.Left) << " " << (k.box.Bottom - k.box.Top) << " " << k.count;
    for (const TDPoint& p : V.GetObj(h).CurvedPos) args << " " << p.X << "," << p.Y;
    std::istringstream in(Oracle(args.str()));
    int32_t placed = 0;
    for (double x, y; in >> x;) {
      int32_t rot = 0;
      in >> y >> rot;
      ++placed;
      const double a = rot * Pi / 1800;
      // Half the cap height (about 7.3 pixels at 20) up from the baseline point.
      const double px = k.box.Left + x - 7 * std::sin(a), py = k.box.Top + y - 7 * std::cos(a);
      EXPECT_TRUE(InkIn(bmp.get(), int32_t(px) - 1, int32_t(py) - 1, int32_t(px) + 1, int32_t(py) + 1))
          << k.shape << " char " << placed << " at " << x << "," << y << " rot " << rot;
    }
    EXPECT_EQ(placed, k.count) << k.shape;
    if (k.shape == iecVertical) {
      // Top to bottom on the centre line, the characters' tops facing right.
      EXPECT_FALSE(InkIn(bmp.get(), 0, 0, 116, 259));
      EXPECT_TRUE(InkIn(bmp.get(), 121, 20, 140, 40));
    }
  }
}

// A curve without characters, a curve far shorter than its text and a text on a
// single-point curve draw without a fault; the first draws nothing.
TEST_F(IEVectTextTest, CurvedTextDegenerate) {
  const int32_t h = AddText({20, 20, 120, 80}, u"", -20);
  P.SetObjTextCurveShape(h, iecEllipse, 0, false);
  auto bmp = White(160, 100);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
  EXPECT_FALSE(InkIn(bmp.get(), 0, 0, 159, 99));
  struct {
    TIERect box;
    size_t chars;
    std::vector<TDPoint> curve;
  } cases[] = {{{20, 20, 23, 22}, 100, {{0, 0}, {1, 1}}},
               {{20, 20, 120, 80}, 5, {{0.5, 0.5}}},
               {{20, 20, 120, 80}, 5, {{0.5, 0.5}, {0.5, 0.5}}},
               {{20, 20, 120, 80}, 100000, {{0, 0}, {1, 1}}}};
  for (const auto& k : cases) {
    V.RemoveAllObjects();
    const int32_t t = AddText(k.box, std::u16string(k.chars, u'a'), -20);
    V.GetObj(t).CurvedPos = k.curve;
    auto b = White(160, 100);
    P.DrawObjects(true, b.get(), false, -1, IEV_ALL, false);
  }
}

TEST_F(IEVectTextTest, CurveShapes) {
  const int32_t h = AddText({0, 0, 99, 99}, u"abc", -20);
  struct Case {
    TIECurve shape;
    int32_t phase;
    bool forward;
    size_t count;
    TDPoint first, last;
  } cases[] = {
      {iecEllipse, 0, false, 360, {0.5, 1}, {std::sin(359 * 0.01745329252) / 2 + 0.5, std::cos(359 * 0.01745329252) / 2 + 0.5}},
      {iecEllipse, 90, true, 360, {1, 0.5}, {std::sin(Pi / 2 + 1 * 0.01745329252) / 2 + 0.5, std::cos(Pi / 2 + 0.01745329252) / 2 + 0.5}},
      {iecArc, 0, false, 180, {0, 0.5}, {std::sin(89 * 0.01745329252) / 2 + 0.5, std::cos(89 * 0.01745329252) / 2 + 0.5}},
      {iecCosine, 0, false, 360, {1 / 360.0, 1}, {1, std::cos(1 * 0.01745329252) / 2 + 0.5}},
      {iecVertical, 0, true, 2, {0.5, 0}, {0.5, 1}},
      {iecVertical, 0, false, 2, {0.5, 1}, {0.5, 0}},
      {iecHorizontal, 0, true, 2, {0, 0.5}, {1, 0.5}},
      {iecHorizontal, 0, false, 2, {1, 0.5}, {0, 0.5}},
      {iecNone, 0, false, 0, {}, {}},
  };
  for (const Case& k : cases) {
    P.SetObjTextCurve(h, 0.3, 0.3);  // cleared by the shape
    P.SetObjTextCurveShape(h, k.shape, k.phase, k.forward);
    const std::vector<TDPoint>& c = V.GetObj(h).CurvedPos;
    ASSERT_EQ(c.size(), k.count) << k.shape << " " << k.forward;
    if (c.empty()) continue;
    EXPECT_NEAR(c.front().X, k.first.X, 1e-6) << k.shape;
    EXPECT_NEAR(c.front().Y, k.first.Y, 1e-6) << k.shape;
    EXPECT_NEAR(c.back().X, k.last.X, 1e-6) << k.shape;
    EXPECT_NEAR(c.back().Y, k.last.Y, 1e-6) << k.shape;
  }
  P.SetObjTextCurve(h, 0.25, 0.75);
  ASSERT_EQ(V.GetObj(h).CurvedLen(), 1);
  EXPECT_EQ(V.GetObj(h).CurvedPos[0].Y, 0.75);
}

TEST_F(IEVectTextTest, CurveFromPolyline) {
  const int32_t t = AddText({0, 0, 99, 99}, u"abc", -20);
  const int32_t p = V.AddNewObject(iekPOLYLINE, {0, 0, 1, 1}, 0, false);
  V.SetObjPolylinePoints(p, {{10, 10}, {50, 30}, {90, 10}});
  P.SetObjTextCurveFromPolyline(t, p);
  const std::vector<TDPoint> want = {{0, 0}, {0.5, 1}, {1, 0}};
  ASSERT_EQ(V.GetObj(t).CurvedLen(), 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(V.GetObj(t).CurvedPos[i].X, want[i].X);
    EXPECT_DOUBLE_EQ(V.GetObj(t).CurvedPos[i].Y, want[i].Y);
  }
  // A base box without width or without height: a division error, the curve kept.
  for (const std::vector<TIEPoint>& pts : {std::vector<TIEPoint>{{10, 10}, {10, 50}},
                                           std::vector<TIEPoint>{{10, 10}, {60, 10}}}) {
    V.SetObjPolylinePoints(p, pts);
    EXPECT_THROW(P.SetObjTextCurveFromPolyline(t, p), EZeroDivide);
    EXPECT_EQ(V.GetObj(t).CurvedLen(), 3);
  }
}

// A memo is laid out by the text control: its laid-out text wraps in a narrow box and not
// in a wide one, and its character formats colour its characters.
TEST_F(IEVectTextTest, MemoLayoutAndFormats) {
  struct {
    TIERect box;
    std::u16string want;
  } cases[] = {{{10, 10, 400, 100}, u"one two three\n"}, {{10, 10, 70, 200}, u"one \ntwo \nthree\n"}};
  for (const auto& k : cases) {
    V.RemoveAllObjects();
    const int32_t h = AddText(k.box, u"one two three", -20, 0, iekMEMO);
    V.SetObjMemoBorderStyle(h, psClear);
    EXPECT_EQ(P.GetMemoFormattedString(h), k.want);
    EXPECT_EQ(P.MemoWriteFormattedString, -1);
  }
  V.RemoveAllObjects();
  const int32_t h = AddText({10, 10, 200, 60}, u"RRRBBB", -30, 0, iekMEMO);
  V.SetObjMemoBorderStyle(h, psClear);
  V.SetObjFontLocked(h, false);  // a locked memo draws every character in its own font
  TIEVObject& o = V.GetObj(h);
  TIECharInfo red, blue;
  red.name = blue.name = "DejaVu Sans";
  red.height = blue.height = -30;
  red.color = 0x0000FF;
  blue.color = 0xFF0000;
  red.refcount = blue.refcount = 3;
  red.brushStyle = blue.brushStyle = bsClear;
  o.TextFormat = {red, blue};
  o.TextFormatRef = {0, 0, 0, 1, 1, 1};
  auto bmp = White(240, 80);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  int32_t reds = 0, blues = 0, redRight = 0, blueLeft = INT32_MAX;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 240; ++x) {
      const TRGB c = bmp->GetPixels_ie24RGB(x, y);
      if (c.r > 200 && c.g < 60 && c.b < 60) ++reds, redRight = std::max(redRight, x);
      if (c.b > 200 && c.g < 60 && c.r < 60) ++blues, blueLeft = std::min(blueLeft, x);
    }
  EXPECT_GT(reds, 50);
  EXPECT_GT(blues, 50);
  EXPECT_LT(redRight, blueLeft);  // red characters first
  // The formats came back to the memo.
  EXPECT_EQ(o.TextFormat.size(), 2u);
  EXPECT_EQ(o.TextFormatRef.size(), 6u);
  // References that do not fit the text are not used: the memo draws in its own colour.
  o.TextFormatRef = {0, 7};
  bmp = White(240, 80);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, false);
  EXPECT_TRUE(InkIn(bmp.get(), 10, 10, 200, 60));
}

// The object being edited shows only a frame one pixel outside its box (a text), or nothing
// (a memo): its editor shows the text.
TEST_F(IEVectTextTest, ObjectBeingEdited) {
  for (TIEVObjectKind kind : {iekTEXT, iekMEMO}) {
    V.RemoveAllObjects();
    const int32_t h = AddText({20, 20, 180, 60}, u"Editing", -20, 0, kind);
    V.SetObjPenStyle(h, psSolid);
    V.SetObjMemoBorderStyle(h, psClear);
    auto drawn = White(200, 80);
    P.DrawObjects(true, drawn.get(), false, -1, IEV_ALL, false);
    EXPECT_TRUE(InkIn(drawn.get(), 22, 22, 178, 58)) << kind;
    P.TextEditing = h;
    auto editing = White(200, 80);
    P.DrawObjects(true, editing.get(), false, -1, IEV_ALL, false);
    EXPECT_FALSE(InkIn(editing.get(), 21, 21, 179, 59)) << kind;
    EXPECT_EQ(Inked(editing.get(), 19, 40), kind == iekTEXT) << kind;
    P.TextEditing = -1;
  }
}

// Font heights at the ends of the range, zoom 0 and 1000, margins of 100 % and -50 % and a
// text of 100,000 characters: drawn without a fault or a write outside the target.
TEST_F(IEVectTextTest, HostileTexts) {
  for (int32_t height : {INT32_MIN, INT32_MAX, 0, -1}) {
    for (TIEVObjectKind kind : {iekTEXT, iekMEMO}) {
      V.RemoveAllObjects();
      const int32_t h = AddText({5, 5, 90, 40}, u"abc", height, 0, kind);
      V.SetObjTextAutoSize(h, true);
      auto bmp = White(100, 50);
      P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
      P.StretchTextRect(h);
    }
  }
  // Margins are percentages of the box: huge ones leave no room (and convert to no
  // integer past its range), one that is no number counts as none and the text shows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double margin : {100.0, -50.0, 1e308, -1e308, nan}) {
    V.RemoveAllObjects();
    const int32_t h = AddText({5, 5, 90, 40}, u"margins", -12, 0, iekMEMO);
    V.SetObjMemoMarginLeft(h, margin);
    V.SetObjMemoMarginTop(h, margin);
    V.SetObjMemoMarginRight(h, margin);
    V.SetObjMemoMarginBottom(h, margin);
    auto bmp = White(100, 50);
    P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
    if (std::isnan(margin)) {
      EXPECT_TRUE(InkIn(bmp.get(), 7, 7, 88, 38)) << "no margin";
    }
  }
  for (double zoom : {0.0, 1000.0}) {
    V.RemoveAllObjects();
    AddText({5, 5, 90, 40}, u"zoomed", -12, 0, iekTEXT);
    AddText({5, 5, 90, 40}, u"zoomed memo", -12, 0, iekMEMO);
    const int32_t c = AddText({5, 5, 90, 40}, u"curved", -12, 0, iekTEXT);
    P.SetObjTextCurveShape(c, iecArc, 0, false);
    TIEVectViewport vp;
    vp.Zoom = zoom;
    vp.ImageWidth = vp.ImageHeight = 100;
    vp.ClientWidth = vp.ClientHeight = 200;
    P.Mapper = &vp;
    auto bmp = White(200, 200);
    P.DrawObjects(false, bmp.get(), false, -1, IEV_ALL, true);
    P.Mapper = nullptr;
  }
  V.RemoveAllObjects();
  const std::u16string big(100000, u'w');
  AddText({5, 5, 90, 40}, big, -12, 0, iekTEXT);
  AddText({5, 5, 90, 40}, big, -12, 0, iekMEMO);
  auto bmp = White(100, 50);
  P.DrawObjects(true, bmp.get(), false, -1, IEV_ALL, true);
  EXPECT_TRUE(InkIn(bmp.get(), 5, 5, 90, 40));
}

// While a memo drawn in a vector view is edited in place, the editor's character format can
// be read and set: the font reaches what is typed next and the line takes the alignment;
// the memo keeps the formats when editing ends. Without an edited memo nothing changes.
TEST(IEVectTextView, MemoEditingCharInfo) {
  using namespace PlatformUI;
  TForm form{nullptr};
  form.SetBounds(0, 0, 360, 280);
  auto* view = new IEViews::TImagingVect(&form);
  view->SetBorderStyle(bsNone);
  view->SetScrollBars(IEViews::ssNone);
  view->SetBounds(0, 0, 320, 240);
  view->SetParent(&form);
  form.HandleNeeded();
  view->IEBitmap()->Allocate(320, 240, ie24RGB);
  view->IEBitmap()->Fill(0xFFFFFF);
  view->SetCenter(false);
  view->Update();
  ProcessMessages();
  TInputDriver drv;

  IEViews::TImagingVect::TIEMemoEditCharInfo info;
  info.FontName = "DejaVu Sans";
  info.FontHeight = -24;
  info.FontStyle = fsBold;
  info.FontColor = 0x0000FF;
  info.Align = iejCenter;
  view->MemoEditingSetCharInfo(info);  // nothing edited: ignored
  EXPECT_EQ(view->MemoEditingGetCharInfo().FontName, "");

  view->SetMouseInteractVt(IEVtOf(miPutMemo));
  const TPoint a = view->ClientToScreen(TPoint{20, 20}), b = view->ClientToScreen(TPoint{200, 120});
  drv.Press(a.X, a.Y);
  drv.Move(b.X, b.Y);
  drv.Release(b.X, b.Y);
  drv.Step(600);
  ASSERT_EQ(view->TextEditing(), 0);
  ASSERT_TRUE(view->MemoEdit()->Visible());
  view->MemoEditingSetCharInfo(info);
  drv.Type(U"ab");
  const auto got = view->MemoEditingGetCharInfo();
  EXPECT_EQ(got.FontName, "DejaVu Sans");
  EXPECT_EQ(got.FontHeight, -24);
  EXPECT_EQ(got.FontStyle, fsBold);
  EXPECT_EQ(got.FontColor, TColor(0x0000FF));
  EXPECT_EQ(got.Align, iejCenter);

  view->SetMouseInteractVt(IEVtOf(miObjectSelect));  // ends editing
  EXPECT_EQ(view->TextEditing(), -1);
  const TIEVObject& o = view->Objects().GetObj(0);
  EXPECT_EQ(o.Text.value_or(u""), u"ab");
  ASSERT_EQ(o.TextFormatRef.size(), 2u);
  for (int32_t r : o.TextFormatRef) {
    ASSERT_LT(size_t(r), o.TextFormat.size());
    EXPECT_EQ(o.TextFormat[size_t(r)].color, TColor(0x0000FF));
    EXPECT_EQ(o.TextFormat[size_t(r)].height, -24);
    EXPECT_EQ(o.TextFormat[size_t(r)].align, iejCenter);
  }
  // The memo laid out in its box: one line.
  EXPECT_EQ(view->GetMemoFormattedString(0), u"ab\n");
}

}  // namespace ie_vect_text_test
