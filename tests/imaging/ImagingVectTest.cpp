// The vector view: creation defaults, the interaction setters, drawing every tool with the
// input driver (press, move, release, double click, modifier keys), selection by click and
// by range, grip and vertex drags, rubber bands that leave no trace on the window, objects
// in the back buffer, and the angle box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/ietextc.h"
#include "framework/EncodingTools.h"
#include "tests/imaging/VectTextFixture.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"

namespace imaging_vect_test {

using namespace PlatformUI;
using TVect = IEViews::TImagingVect;

namespace {

// A vector view without frame or bars on a form, showing a white W x H image at 100 %
// from its top-left corner, so that window and bitmap coordinates are equal.
struct TRig {
  // The form is passed to the view as its owner, and nothing in the rig deletes the view. Members
  // go in reverse order, so the log is destroyed before the form; a handler that still fires while
  // the form goes down would write into a dead log.
  TForm form{nullptr};
  TVect* view = nullptr;
  TInputDriver drv;
  std::vector<std::string> log;
  // W and H size the view and the image alike, and the form is 40 larger both ways so that it does
  // not cut the view off. The tests count on the default of 320 x 240 where they index a window
  // row as y * 320 + x.
  TRig(int32_t W = 320, int32_t H = 240) {
    form.SetBounds(0, 0, W + 40, H + 40);
    view = new TVect(&form);
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(IEViews::ssNone);
    view->SetBounds(0, 0, W, H);
    view->SetParent(&form);
    form.HandleNeeded();
    view->IEBitmap()->Allocate(W, H, ie24RGB);
    view->IEBitmap()->Fill(0xFFFFFF);
    // Without centring the image stays at the corner even when a test makes it smaller than the
    // view. Centred, a 100 x 80 image in 320 x 240 would begin at (110, 80) and pointer positions
    // would no longer be bitmap coordinates.
    view->SetCenter(false);
    view->Update();
    ProcessMessages();
    // Builds a handler that logs its name and the object handle, such as "new 0". The handlers
    // capture the rig's address, so a rig must stay where it was constructed. What is kept as a
    // bare pointer, which is fine for the string literals passed here.
    auto rec = [this](const char* What) {
      return [this, What](TObject*, int32_t h) { log.push_back(std::string(What) + " " + std::to_string(h)); };
    };
    view->OnNewObject = rec("new");
    view->OnObjectClick = rec("click");
    view->OnObjectDblClick = rec("dblclick");
    view->OnUserSelectObject = rec("select");
    view->OnUserDeselectObject = rec("deselect");
    // std::to_string writes six decimals, so a test has to format its expected length the same way
    // instead of comparing numbers.
    view->OnDragLenEnd = [this](TObject*, double v) { log.push_back("draglen " + std::to_string(v)); };
  }
  // The destructor body runs before the members are destroyed, so the input state is reset while
  // the form and the driver still exist. Many tests build one rig after another, and each has to
  // start without the keys and buttons of the last.
  ~TRig() { ResetInputState(); }
  // The driver works in screen coordinates, so the helpers below convert from the view's own
  // coordinates at the moment of each call.
  TPoint S(int32_t X, int32_t Y) { return view->ClientToScreen(TPoint{X, Y}); }
  void Press(int32_t X, int32_t Y) { drv.Press(S(X, Y).X, S(X, Y).Y); }
  void Move(int32_t X, int32_t Y) { drv.Move(S(X, Y).X, S(X, Y).Y); }
  void Release(int32_t X, int32_t Y) { drv.Release(S(X, Y).X, S(X, Y).Y); }
  // A drag through the given points, pressed at the first and released at the last; the
  // clock moves on afterwards so that the next press is no double click.
  void Drag(std::vector<TPoint> Pts) {
    // The path needs at least one point, because front() and back() of an empty vector are
    // undefined. With a single point the loop is skipped and the drag is a plain click.
    Press(Pts.front().X, Pts.front().Y);
    for (size_t i = 1; i < Pts.size(); ++i) Move(Pts[i].X, Pts[i].Y);
    Release(Pts.back().X, Pts.back().Y);
    drv.Step(600);
  }
  // The clock step in Drag makes two Clicks on the same spot two single clicks. Tests that want a
  // double click call Press and Release twice themselves, with no step in between.
  void Click(int32_t X, int32_t Y) { Drag({{X, Y}}); }
  TIEVectObjects& O() { return view->Objects(); }
  // Gives the corners as the object stores them, without sorting: a line drawn from (80, 60) to
  // (20, 20) comes back as (80, 60, 20, 20).
  TIERect Box(int32_t h) {
    const TIEVObject& o = O().GetObj(h);
    return {o.x1, o.y1, o.x2, o.y2};
  }
  // A copy of what is on the window, rubber bands included, with one value per pixel and row after
  // row, so pixel (x, y) is at y * Width + x. Being a copy it stays valid after later paints, and
  // tests compare it with the view's back buffer, which does not hold the bands.
  std::vector<uint32_t> Window() {
    PlatformCanvas::TSurface s;
    EXPECT_TRUE(GetWindowSurface(view->Handle(), s));
    return std::vector<uint32_t>(s.Bits, s.Bits + size_t(s.Width) * size_t(s.Height));
  }
};

// Compares side by side without normalising, so a rectangle with swapped corners counts as
// different. The line cases rely on this to check the drawing direction.
bool SameRect(const TIERect& A, const TIERect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}
std::string Str(const TIERect& R) {
  return "(" + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) + "," +
         std::to_string(R.Bottom) + ")";
}

// The values are cast to double so that one table and one loop can check flags, enumerations and
// numbers. Small whole numbers are exact in a double, so EXPECT_EQ needs no tolerance. Handle -1
// addresses the template, the source of the settings of newly drawn objects.
TEST(ImagingVect, CreationDefaults) {
  TRig r;
  TVect& v = *r.view;
  struct TCase {
    const char* What;
    double Got, Want;
  } cases[] = {
      {"interactions", double(v.MouseInteractVt()), 0},
      {"unit", double(v.MUnit()), ieuPIXELS},
      {"scale", v.ScaleFactor(), 1},
      {"float digits", double(v.FloatDigits()), 2},
      {"float precision", double(v.FloatPrecision()), 15},
      {"measure track", double(v.MeasureTrack), 1},
      {"share bitmaps", double(v.ShareBitmaps()), 1},
      {"zoom objects width", double(v.ZoomObjectsWidth()), 1},
      {"all hidden", double(v.AllObjectsHidden()), 0},
      {"graphic render", double(v.ObjGraphicRender()), 0},
      {"resample filter", double(v.BitmapResampleFilter()), rfNone},
      {"max selection distance", double(v.MaxSelectionDistance()), -1},
      {"max moving distance", double(v.MaxMovingDistance()), 1},
      {"grip size", double(v.ObjGripSize()), 5},
      {"undo limit", double(v.ObjUndoLimit), 1},
      {"auto undo", double(v.ObjAutoUndo), 0},
      {"undo mode", double(v.ObjUndoMode), ieumSeparated},
      {"antialias", double(v.ObjAntialias()), 1},
      {"central grip", double(v.UseCentralGrip()), 0},
      {"select on mouse down", double(v.SelectOnMouseDown), 1},
      {"centre new objects", double(v.CenterNewObjects), 0},
      {"out of bitmap moving", double(v.AllowOutOfBitmapMoving), 1},
      {"out of bitmap polylines", double(v.AllowOutOfBitmapPolylines), 0},
      {"range selection", double(v.EnableRangeObjectsSelection), 1},
      {"edit on new text", double(v.ObjEditOnNewText), 1},
      {"box inner selectable", double(v.ObjBoxInnerSelectable()), 0},
      {"ending mode", double(v.PolylineEndingMode), ieemDoubleClick},
      {"closing mode", double(v.PolylineClosingMode), iecmManual},
      {"quote horizon", double(v.ObjRulerQuoteHorizon), 1},
      {"angle small", double(v.ObjAngleShowSmall), 0},
      {"fast drawing", double(v.ObjEnableFastDrawing()), 1},
      {"transparency on sel", double(v.ObjBitmapHandleTransparencyOnSel()), 1},
      {"anchor to layers", double(v.ObjAnchorToLayers()), 1},
      {"inserting pen mode", double(v.InsertingPen.Mode), PlatformUI::pmNot},
      {"inserting pen width", double(v.InsertingPen.Width), 1},
      {"inserting pen colour", double(v.InsertingPen.Color), 0},
      {"text editing", double(v.TextEditing()), -1},
      {"inserting", double(v.Inserting()), iekNONE},
      {"gripping", double(v.ObjGripping()), iegrNone},
      {"mouse over", double(v.MouseOver()), -1},
      {"template style", double(r.O().GetObj(-1).Style), IEVDefaultStyle},
      {"template ruler unit", double(r.O().GetObj(-1).RulerUnit), ieuPIXELS},
      {"template ruler type", double(r.O().GetObj(-1).RulerType), iertQUOTECENTER},
      {"template pen = canvas font colour", double(r.O().GetObjPenColor(-1)), double(v.GetCanvas().FontColor())},
      {"measure coef x", v.MeasureCoefX(), 1},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;
  EXPECT_EQ(r.O().GetObjFontName(-1), u"Arial");
  // Both editors exist from the start and are merely hidden, so the tests may call TextEdit() and
  // MemoEdit() before anything is edited.
  EXPECT_FALSE(v.TextEdit()->Visible());
  EXPECT_FALSE(v.MemoEdit()->Visible());
}

// The coefficient is the scale factor times the size of one pixel in the unit. With scale 2 and
// 200 by 100 dpi an inch gives 2 / 200 = 0.01 across and 2 / 100 = 0.02 down. Pixels ignore the
// resolution and leave just the scale, 2 both ways.
TEST(ImagingVect, MeasureUnitsFollowResolutionAndScale) {
  TRig r;
  r.view->SetDPI(200, 100);
  r.view->SetMUnit(ieuINCHES);
  r.view->SetScaleFactor(2);
  struct TCase {
    TIEUnits Unit;
    double X, Y;
  } cases[] = {{ieuINCHES, 2.0 / 200, 2.0 / 100}, {ieuCENTIMETERS, 2 * 2.54 / 200, 2 * 2.54 / 100},
               {ieuFEET, 2.0 / 200 / 12, 2.0 / 100 / 12}, {ieuPIXELS, 2, 2}};
  for (const TCase& c : cases) {
    r.view->SetMUnit(c.Unit);
    EXPECT_NEAR(r.view->MeasureCoefX(), c.X, 1e-12) << int(c.Unit);
    EXPECT_NEAR(r.view->MeasureCoefY(), c.Y, 1e-12) << int(c.Unit);
    // Setting the view's unit also sets the template's ruler unit, so rulers drawn afterwards
    // start out in the same unit.
    EXPECT_EQ(r.O().GetObj(-1).RulerUnit, c.Unit);
  }
}

TEST(ImagingVect, InteractionSetters) {
  // Steps are applied in turn to one view and Want is the value after the last. Bits that were
  // already set drop out first, then the order among the new ones decides: after miPutBox, asking
  // for miPutBox and miObjectSelect leaves miObjectSelect as the one that is new.
  struct TCase {
    const char* What;
    std::vector<TIEMouseInteractVt> Steps;
    TIEMouseInteractVt Want;
  } cases[] = {
      {"the first of the order wins", {IEVtSet(miPutBox, miObjectSelect)}, IEVtOf(miPutBox)},
      {"the newly added one wins",
       {IEVtSet(miPutBox, miObjectSelect), IEVtSet(miPutBox, miObjectSelect)},
       IEVtOf(miObjectSelect)},
      {"unstamp joins", {IEVtOf(miObjectSelect), IEVtSet(miObjectSelect, miUnStampMode)},
       IEVtSet(miObjectSelect, miUnStampMode)},
      {"unstamp leaves", {IEVtSet(miPutLine, miUnStampMode), IEVtOf(miPutLine)}, IEVtOf(miPutLine)},
      {"line label before box", {IEVtSet(miPutBox, miPutLineLabel)}, IEVtOf(miPutLineLabel)},
      {"nothing new keeps the value", {IEVtSet(miPutBox, miPutEllipse), IEVtOf(miPutBox)}, IEVtOf(miPutBox)},
      {"empty", {IEVtOf(miPutBox), 0}, 0},
  };
  for (const TCase& c : cases) {
    // A fresh view for each case, since the outcome of a setter call depends on the value before
    // it.
    TRig r;
    for (TIEMouseInteractVt s : c.Steps) r.view->SetMouseInteractVt(s);
    EXPECT_EQ(r.view->MouseInteractVt(), c.Want) << c.What;
  }
  // The view's own interactions take the tools away but leave the measuring ones.
  TRig r;
  // Both bits are new here, and the measuring one comes before the tool.
  r.view->SetMouseInteractVt(IEVtSet(miArea, miPutBox));
  EXPECT_EQ(r.view->MouseInteractVt(), IEVtOf(miArea));
  // miArea is already set, so miPutBox is the new one and displaces it, while the unstamp flag
  // joins whichever interaction wins.
  r.view->SetMouseInteractVt(IEVtSet(miArea, miPutBox, miUnStampMode));
  EXPECT_EQ(r.view->MouseInteractVt(), IEVtSet(miPutBox, miUnStampMode));
  r.view->SetMouseInteractVt(IEVtSet(miArea, miUnStampMode));
  // miArea is set from the line before, which leaves miLineLen and miPutEllipse as new; the
  // measuring one wins again. The next call shows that this value survives a change of the view's
  // own interaction.
  r.view->SetMouseInteractVt(IEVtSet(miArea, miLineLen, miUnStampMode) | IEVtOf(miPutEllipse));
  EXPECT_EQ(r.view->MouseInteractVt(), IEVtSet(miLineLen, miUnStampMode));
  r.view->SetMouseInteract(IEViews::miMoveLayers);
  EXPECT_EQ(r.view->MouseInteractVt(), IEVtSet(miLineLen, miUnStampMode));
  // The counterpart: with a tool active, the same call to SetMouseInteract clears the value to 0.
  r.view->SetMouseInteractVt(IEVtOf(miPutEllipse));
  r.view->SetMouseInteract(IEViews::miMoveLayers);
  EXPECT_EQ(r.view->MouseInteractVt(), 0u);
  // Measuring shows the hint; a tool switches it off.
  r.view->SetMouseInteractVt(IEVtOf(miArea));
  EXPECT_TRUE(r.view->MeasureHintOn());
  r.view->SetMouseInteractVt(IEVtOf(miPutBox));
  EXPECT_FALSE(r.view->MeasureHintOn());
}

TEST(ImagingVect, AngleBoxTakesTheLargerDistance) {
  // Legs to the left or upwards count as much as legs to the right or downwards.
  struct TCase {
    // P[1] is the vertex and the centre of the box; the larger horizontal and vertical distances
    // to the two other points are its half sizes. For (100, 50), (50, 50), (50, 10) these are 50
    // and 40, which gives (0, 10, 100, 90).
    TIEPoint P[3];
    // In the last case the distance of 4294966000 does not fit a signed 32-bit number. The left
    // side comes out at 2147483000 - 4294966000 = -2147483000, and the right side would pass the
    // largest value and is held at 2147483647.
    TIERect Want;
  } cases[] = {
      {{{100, 50}, {50, 50}, {50, 10}}, {0, 10, 100, 90}},
      {{{10, 50}, {50, 50}, {50, 20}}, {10, 20, 90, 80}},
      {{{60, 90}, {50, 50}, {45, 48}}, {40, 10, 60, 90}},
      {{{50, 50}, {50, 50}, {50, 50}}, {50, 50, 50, 50}},
      {{{-2147483000, 0}, {2147483000, 0}, {0, 0}}, {-2147483000, 0, 2147483647, 0}},
  };
  for (const TCase& c : cases)
    EXPECT_TRUE(SameRect(TVect::AngleBox(c.P), c.Want)) << Str(TVect::AngleBox(c.P));
}

// Each tool drawn by one drag: the object added, its kind and box, and the events.
TEST(ImagingVect, DrawingToolsByDrag) {
  // With Ctrl a line snaps to the nearer axis: 100 across and 5 down becomes horizontal at y 20. A
  // box becomes a square with the larger side, growing towards the pointer: from (60, 60) to (40,
  // 30) the distances are 20 and 30, so it is (30, 30, 60, 60). Boxes are normalised, while lines
  // keep their direction.
  struct TCase {
    const char* What;
    TIEMouseInteractVt Tools;
    std::vector<int32_t> Keys;
    std::vector<TPoint> Path;
    TIEVObjectKind Kind;
    TIERect Box;
  } cases[] = {
      {"line", IEVtOf(miPutLine), {}, {{20, 20}, {50, 40}, {80, 60}}, iekLINE, {20, 20, 80, 60}},
      {"line backwards", IEVtOf(miPutLine), {}, {{80, 60}, {20, 20}}, iekLINE, {80, 60, 20, 20}},
      {"line snapped with ctrl", IEVtOf(miPutLine), {VK_CONTROL}, {{20, 20}, {120, 25}}, iekLINE, {20, 20, 120, 20}},
      {"line label", IEVtOf(miPutLineLabel), {}, {{30, 30}, {90, 70}}, iekLINELABEL, {30, 30, 90, 70}},
      {"ruler", IEVtOf(miPutRuler), {}, {{10, 100}, {200, 100}}, iekRULER, {10, 100, 200, 100}},
      {"box", IEVtOf(miPutBox), {}, {{10, 10}, {30, 20}, {50, 30}}, iekBOX, {10, 10, 50, 30}},
      {"box normalised", IEVtOf(miPutBox), {}, {{50, 30}, {10, 10}}, iekBOX, {10, 10, 50, 30}},
      {"ctrl square", IEVtOf(miPutBox), {VK_CONTROL}, {{10, 10}, {50, 30}}, iekBOX, {10, 10, 50, 50}},
      {"ctrl square up-left", IEVtOf(miPutBox), {VK_CONTROL}, {{60, 60}, {40, 30}}, iekBOX, {30, 30, 60, 60}},
      {"ellipse", IEVtOf(miPutEllipse), {}, {{100, 100}, {160, 140}}, iekELLIPSE, {100, 100, 160, 140}},
      {"memo", IEVtOf(miPutMemo), {}, {{40, 40}, {140, 90}}, iekMEMO, {40, 40, 140, 90}},
      {"unstamp drag still adds", IEVtSet(miPutBox, miUnStampMode), {}, {{10, 10}, {20, 30}}, iekBOX,
       {10, 10, 20, 30}},
  };
  for (const TCase& c : cases) {
    TRig r;
    // A finished text object would otherwise open its editor at the release, and the memo case is
    // here to check the object alone.
    r.view->ObjEditOnNewText = false;
    r.view->SetMouseInteractVt(c.Tools);
    // The keys stay down through the whole drag, release included, because the constraint has to
    // hold for the final box and not just for the band.
    for (int32_t k : c.Keys) r.drv.KeyDown(k);
    r.Drag(c.Path);
    for (int32_t k : c.Keys) r.drv.KeyUp(k);
    // Fatal on purpose: the handle taken from index 0 below means nothing without an object.
    ASSERT_EQ(r.O().ObjectsCount(), 1) << c.What;
    const int32_t h = r.O().GetObjFromIndex(0);
    EXPECT_EQ(r.O().GetObjKind(h), c.Kind) << c.What;
    EXPECT_TRUE(SameRect(r.Box(h), c.Box)) << c.What << " " << Str(r.Box(h));
    // The whole log is compared, so the selection of the new object must not show up as a
    // selection made by the user.
    EXPECT_EQ(r.log, (std::vector<std::string>{"new " + std::to_string(h)})) << c.What;
    EXPECT_TRUE(r.O().IsSelObject(h)) << c.What;
    EXPECT_EQ(r.view->Inserting(), iekNONE) << c.What;
    EXPECT_FALSE(r.view->RubberBandShown()) << c.What;
  }
}

// The template is 64 pixels square and the corners are inclusive: from 100 to 163. Centred on the
// press it reaches 31 pixels to the left and above and 32 to the right and below, from 69 to 132.
// In unstamp mode a click without a drag adds nothing, although a drag still does.
TEST(ImagingVect, ClickPlacesTheTemplateSize) {
  struct TCase {
    const char* What;
    TIEMouseInteractVt Tools;
    bool Centre;
    int32_t Count;
    TIERect Box;
  } cases[] = {
      {"top-left at the press", IEVtOf(miPutBox), false, 1, {100, 100, 163, 163}},
      {"centred", IEVtOf(miPutBox), true, 1, {69, 69, 132, 132}},
      {"unstamped click adds nothing", IEVtSet(miPutBox, miUnStampMode), false, 0, {}},
  };
  for (const TCase& c : cases) {
    TRig r;
    r.view->CenterNewObjects = c.Centre;
    r.view->SetMouseInteractVt(c.Tools);
    r.Click(100, 100);
    ASSERT_EQ(r.O().ObjectsCount(), c.Count) << c.What;
    if (c.Count) { EXPECT_TRUE(SameRect(r.Box(r.O().GetObjFromIndex(0)), c.Box)) << c.What; }
  }
}

TEST(ImagingVect, DragLengthReportsAndCreatesNothing) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miDragLen));
  r.Drag({{10, 10}, {30, 20}, {50, 40}});
  EXPECT_EQ(r.O().ObjectsCount(), 0);
  // One entry means that the handler runs once at the end of the drag and not for the moves in
  // between.
  ASSERT_EQ(r.log.size(), 1u);
  // The measure of the last pointer position, (X - press X + 1) by (Y - press Y + 1).
  EXPECT_EQ(r.log[0], "draglen " + std::to_string(std::sqrt(41.0 * 41.0 + 31.0 * 31.0)));
  // In centimetres at 254 dpi every pixel is 0.01 cm.
  r.log.clear();
  r.view->SetDPI(254, 254);
  r.view->SetMUnit(ieuCENTIMETERS);
  // 109 - 10 + 1 = 100 pixels make 1 cm across, and the single row counts as 0.01 cm, hence the
  // square root of 1 + 0.0001, about 1.00005.
  r.Drag({{10, 10}, {109, 10}});
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0], "draglen " + std::to_string(std::sqrt(1.0 + 0.0001)));
  // The hint shows two decimals, and the unit behind the number is left out of the comparison.
  EXPECT_EQ(r.view->MeasureHintText().substr(0, 4), "1.00");
}

// The points before the last are single clicks, and the last is pressed twice with no clock step,
// which ends the polyline. The second press adds no vertex, so Want holds that point once.
TEST(ImagingVect, PolylinesPointByPoint) {
  struct TCase {
    const char* What;
    // Nearness goes by each axis and not by straight distance. (23, 24) and (20, 25) are both 5
    // away from the start (20, 20); the first is 3 and 4 off and closes, the second is 5 off on
    // one axis and does not. The closing click remains a vertex of its own.
    TIEPolylineClosingMode Closing;
    std::vector<TPoint> Clicks;  // the last is clicked twice (a double click)
    std::vector<TIEPoint> Want;
    bool Closed;
  } cases[] = {
      {"open", iecmManual, {{20, 20}, {100, 30}, {60, 90}}, {{20, 20}, {100, 30}, {60, 90}}, false},
      {"near the start closes", iecmOnNearFinish, {{20, 20}, {100, 30}, {60, 90}, {23, 24}},
       {{20, 20}, {100, 30}, {60, 90}, {23, 24}}, true},
      {"five below is not near", iecmOnNearFinish, {{20, 20}, {100, 30}, {20, 25}},
       {{20, 20}, {100, 30}, {20, 25}}, false},
      {"always", iecmAlways, {{20, 20}, {100, 30}}, {{20, 20}, {100, 30}}, true},
  };
  for (const TCase& c : cases) {
    TRig r;
    r.view->PolylineClosingMode = c.Closing;
    r.view->SetMouseInteractVt(IEVtOf(miPutPolyLine));
    for (size_t i = 0; i + 1 < c.Clicks.size(); ++i) {
      r.Press(c.Clicks[i].X, c.Clicks[i].Y);
      r.Release(c.Clicks[i].X, c.Clicks[i].Y);
      r.drv.Step(600);
      EXPECT_EQ(r.view->Inserting(), iekPOLYLINE) << c.What;
    }
    const TPoint e = c.Clicks.back();
    r.Press(e.X, e.Y);
    r.Release(e.X, e.Y);
    r.Press(e.X, e.Y);  // the double click
    r.Release(e.X, e.Y);
    ASSERT_EQ(r.O().ObjectsCount(), 1) << c.What;
    const int32_t h = r.O().GetObjFromIndex(0);
    ASSERT_EQ(r.O().GetObjPolylinePointsCount(h), int32_t(c.Want.size())) << c.What;
    for (size_t i = 0; i < c.Want.size(); ++i) EXPECT_EQ(r.O().GetObjPolylinePoints(h, int32_t(i)), c.Want[i]) << c.What;
    EXPECT_EQ(r.O().GetObj(h).PolyClosed, c.Closed) << c.What;
    EXPECT_EQ(r.view->Inserting(), iekNONE) << c.What;
    // The object exists while it is being placed, but its event belongs to the end of the
    // polyline, so there must be exactly one.
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "new " + std::to_string(h)), 1) << c.What;
    EXPECT_TRUE(r.O().IsSelObject(h)) << c.What;
  }
}

TEST(ImagingVect, PlacedObjectsRemovedMidway) {
  // A polyline or an angle whose object goes away while it is placed starts anew.
  struct TCase {
    TIEMouseInteractVtItem Tool;
    TIEVObjectKind Kind;
  } cases[] = {{miPutPolyLine, iekPOLYLINE}, {miPutAngle, iekANGLE}};
  for (const TCase& c : cases) {
    TRig r;
    r.view->SetMouseInteractVt(IEVtOf(c.Tool));
    r.Click(20, 20);
    r.Click(60, 30);
    // Takes the object away while the view is still placing its points. The move and click that
    // follow must not use the old handle; the click begins a new object of the same kind, so the
    // count is 1 again.
    r.O().RemoveAllObjects();
    r.Move(80, 80);
    r.Click(100, 40);
    ASSERT_EQ(r.O().ObjectsCount(), 1) << int(c.Tool);
    EXPECT_EQ(r.O().GetObjKind(r.O().GetObjFromIndex(0)), c.Kind);
  }
}

// A plug-in object that notes what reaches it.
class TRecorder : public TIEExtendedObject {
 public:
  // The log is borrowed, not owned.
  explicit TRecorder(std::vector<std::string>* Log) : fLog(Log) {}
  // Drawing an object clones the template's recorder. The clone gets the same log pointer, so what
  // reaches the placed object ends up in the vector the test reads.
  std::unique_ptr<TIEExtendedObject> Clone() const override { return std::make_unique<TRecorder>(fLog); }
  void Draw(TIEBitmap*, int32_t, int32_t, int32_t, int32_t, bool, double, double) override {}
  void MouseDown(::TMouseButton, TShiftState, int32_t X, int32_t Y) override { Note("down", X, Y); }
  void MouseUp(::TMouseButton, TShiftState, int32_t X, int32_t Y) override { Note("up", X, Y); }
  void MouseMove(TShiftState, int32_t X, int32_t Y) override { Note("move", X, Y); }
  // HOBJ() is asked when the event arrives, so the note names the object that the recorder belongs
  // to at that time and not the template it was cloned from.
  void MouseEnter() override { fLog->push_back("enter " + std::to_string(HOBJ())); }
  void MouseLeave() override { fLog->push_back("leave " + std::to_string(HOBJ())); }

 private:
  void Note(const char* What, int32_t X, int32_t Y) {
    fLog->push_back(std::string(What) + " " + std::to_string(HOBJ()) + " " + std::to_string(X) + "," +
                    std::to_string(Y));
  }
  std::vector<std::string>* fLog;
};

TEST(ImagingVect, ExtendedObjectsPlacedAndFed) {
  TRig r;
  std::vector<std::string> got;
  // The tool draws from the template, so the recorder is put there first and the drag below places
  // a clone of it.
  r.O().Template().extendedObject.reset(std::make_unique<TRecorder>(&got));
  r.view->SetMouseInteractVt(IEVtOf(miPutExtendedObject));
  r.Drag({{40, 40}, {90, 70}, {120, 100}});
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  const int32_t h = r.O().GetObjFromIndex(0);
  EXPECT_EQ(r.O().GetObjKind(h), iekEXTENDED);
  EXPECT_TRUE(SameRect(r.Box(h), (TIERect{40, 40, 120, 100})));
  ASSERT_NE(r.O().GetObjExtendedObject(h), nullptr);
  EXPECT_EQ(r.O().GetObjExtendedObject(h)->HOBJ(), h);
  // Drops what was noted during the placing, so that just the selection mode is checked.
  got.clear();
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  // Puts the pointer outside the box first, so that the next move is a real entry.
  r.Move(200, 200);
  r.Move(80, 70);
  r.Press(80, 70);
  r.Release(80, 70);
  r.Move(250, 200);
  // The entry is noted before the move that caused it, and the move out of the box is noted as a
  // leave without a move of its own.
  EXPECT_EQ(got, (std::vector<std::string>{"enter 0", "move 0 80,70", "down 0 80,70", "up 0 80,70", "leave 0"}));
}

TEST(ImagingVect, FreeHandPolylineEndsAtTheRelease) {
  TRig r;
  // In this mode one press with its moves draws the whole line: each new pointer position becomes
  // a vertex and the release ends it, with no double click.
  r.view->PolylineEndingMode = ieemMouseUp;
  r.view->SetMouseInteractVt(IEVtOf(miPutPolyLine));
  const std::vector<TPoint> path{{10, 10}, {12, 15}, {20, 22}, {20, 22}, {35, 30}, {50, 28}};
  r.Drag(path);
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  const int32_t h = r.O().GetObjFromIndex(0);
  // Every pointer position once (the repeated one is dropped).
  const std::vector<TIEPoint> want{{10, 10}, {12, 15}, {20, 22}, {35, 30}, {50, 28}};
  ASSERT_EQ(r.O().GetObjPolylinePointsCount(h), int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.O().GetObjPolylinePoints(h, int32_t(i)), want[i]);
  EXPECT_EQ(r.log, (std::vector<std::string>{"new 0"}));
  EXPECT_EQ(r.view->Inserting(), iekNONE);
}

TEST(ImagingVect, PolylineOutsideTheImageIsClamped) {
  TRig r(320, 240);
  // The image is now smaller than the view, so (200, 150) is inside the window but outside the
  // picture. The vertex is held at the last pixel, (99, 79), since polylines outside the bitmap
  // are off by default.
  r.view->IEBitmap()->Allocate(100, 80, ie24RGB);
  r.view->Update();
  ProcessMessages();
  r.view->SetMouseInteractVt(IEVtOf(miPutPolyLine));
  r.Click(20, 20);
  r.Press(200, 150);
  r.Release(200, 150);
  r.Press(200, 150);
  r.Release(200, 150);
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  EXPECT_EQ(r.O().GetObjPolylinePoints(0, 1), (TIEPoint{99, 79}));
}

TEST(ImagingVect, AngleByThreeClicks) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miPutAngle));
  r.Click(100, 100);
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  // The handle is fetched while the angle is still being placed, and the finished points are
  // checked through it further down. One click has set point 0, so point 1 still has the unset
  // mark.
  const int32_t h = r.view->InsertingAngleObject();
  EXPECT_EQ(r.O().GetObjAnglePoints(h, 1), (TIEPoint{IEVUnsetPoint, IEVUnsetPoint}));
  // A move places nothing; it just stretches the band from the first point to the pointer. The
  // vertex comes with the next click, at another position.
  r.Move(60, 80);
  EXPECT_TRUE(r.view->RubberBandShown());
  r.Click(60, 100);  // the vertex
  r.Press(60, 60);   // the third point ends the angle
  r.Release(60, 60);
  EXPECT_EQ(r.view->Inserting(), iekNONE);
  r.Press(60, 60);  // a double click places nothing and starts no new angle
  r.Release(60, 60);
  r.drv.Step(600);
  const TIEPoint want[3] = {{100, 100}, {60, 100}, {60, 60}};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(r.O().GetObjAnglePoints(h, i), want[i]) << i;
  EXPECT_EQ(r.view->Inserting(), iekNONE);
  // The box: vertex (60, 100), the larger distances 40 across and 40 down.
  EXPECT_TRUE(SameRect(r.Box(h), (TIERect{20, 60, 100, 140}))) << Str(r.Box(h));
  EXPECT_TRUE(r.O().IsSelObject(h));
  EXPECT_EQ(r.log, (std::vector<std::string>{"new 0"}));
  EXPECT_EQ(r.O().ObjectsCount(), 1);
  EXPECT_FALSE(r.view->RubberBandShown());
}

TEST(ImagingVect, FastDrawingWhileDragging) {
  TRig r;
  const int32_t h = r.O().AddNewObject(iekBOX, {100, 100, 200, 150}, 0x000000, false);
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  // The box is not filled, so the click has to hit its border, here the upper side.
  r.Click(150, 100);
  ASSERT_TRUE(r.O().IsSelObject(h));
  EXPECT_FALSE(r.view->Painter().FastDrawing);
  // The lower border between two grips, so that the drag moves the box.
  r.Press(120, 150);
  r.Move(130, 160);  // the drag repaints: fast from now on
  EXPECT_TRUE(r.view->Painter().FastDrawing);
  EXPECT_TRUE(r.view->MouseStableTimerRunning());
  r.drv.Step(200);  // still held: stays fast
  EXPECT_TRUE(r.view->Painter().FastDrawing);
  r.Release(130, 160);
  // The release lets the timer finish: 60 is enough now, while 200 with the button held was not. A
  // full-quality repaint must not wait for another pointer event.
  r.drv.Step(60);
  EXPECT_FALSE(r.view->Painter().FastDrawing);
  EXPECT_FALSE(r.view->MouseStableTimerRunning());
}

TEST(ImagingVect, ResizingEndsTheDrag) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miPutBox));
  r.Press(10, 10);
  r.Move(40, 40);
  EXPECT_EQ(r.view->Inserting(), iekBOX);
  EXPECT_TRUE(r.view->RubberBandShown());
  // The size changes while the button is down. The gesture is dropped together with its band, and
  // the move and release that still arrive from the held button must not bring it back or add a
  // box.
  r.drv.Resize(r.view, 300, 200);
  EXPECT_EQ(r.view->Inserting(), iekNONE);
  EXPECT_FALSE(r.view->RubberBandShown());
  r.Move(60, 60);
  r.Release(60, 60);
  EXPECT_EQ(r.O().ObjectsCount(), 0);
}

TEST(ImagingVect, NewTextStartsEditing) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miPutText));
  r.Drag({{20, 20}, {120, 50}});
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  // The first object of a view has handle 0, which is a valid handle; -1 stands for no editing.
  EXPECT_EQ(r.view->TextEditing(), 0);
  EXPECT_TRUE(r.view->TextEdit()->Visible());
  // The line editor lies over the text's box: left side 20 and width 120 - 20 = 100, the same
  // numbers in the window because the zoom is 100 %.
  EXPECT_EQ(r.view->TextEdit()->Left(), 20);
  EXPECT_EQ(r.view->TextEdit()->Width(), 100);
  r.drv.Type(U"Hi");
  // Another interaction ends editing and keeps the text.
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  EXPECT_EQ(r.view->TextEditing(), -1);
  EXPECT_FALSE(r.view->TextEdit()->Visible());
  EXPECT_EQ(r.O().GetObjText(0), u"Hi");
}

// Click and range selection over three boxes: events and the selection after each step.
TEST(ImagingVect, SelectionByClickAndRange) {
  TRig r;
  auto add = [&](TIERect R) {
    const int32_t h = r.O().AddNewObject(iekBOX, R, 0x000000, false);
    // A solid brush makes the inside of the box clickable. Without it just the border would be hit
    // and the clicks at (30, 30) and (120, 30) would find nothing.
    r.O().SetObjBrushStyle(h, ::bsSolid);
    return h;
  };
  const int32_t a = add({10, 10, 50, 50}), b = add({100, 10, 140, 50}), c = add({200, 100, 260, 160});
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  r.view->SetMaxSelectionDistance(3);
  // The steps share one view, so each begins with the selection the last one left and their order
  // matters. Objects caught by a range fire no select event, but those that lose their selection
  // to a range or to a click on empty space do fire deselect. A Shift-click that removes an object
  // still counts as a click on it.
  struct TStep {
    const char* What;
    std::vector<int32_t> Keys;
    std::vector<TPoint> Path;
    std::set<int32_t> Selected;
    std::vector<std::string> Log;
  } steps[] = {
      {"click a", {}, {{30, 30}}, {a}, {"select 0", "click 0"}},
      {"click b", {}, {{120, 30}}, {b}, {"deselect 0", "select 1", "click 1"}},
      {"shift adds a", {VK_SHIFT}, {{30, 30}}, {a, b}, {"select 0", "click 0"}},
      {"shift toggles b", {VK_SHIFT}, {{120, 30}}, {a}, {"deselect 1", "click 1"}},
      {"empty clears", {}, {{300, 220}}, {}, {"deselect 0"}},
      {"range over a and b", {}, {{5, 5}, {80, 40}, {150, 60}}, {a, b}, {}},
      {"shift range adds c", {VK_SHIFT}, {{190, 90}, {270, 170}}, {a, b, c}, {}},
      {"range clears without shift", {}, {{190, 90}, {270, 170}}, {c}, {"deselect 0", "deselect 1", "deselect 2"}},
  };
  for (const TStep& s : steps) {
    r.log.clear();
    for (int32_t k : s.Keys) r.drv.KeyDown(k);
    r.Drag(s.Path);
    for (int32_t k : s.Keys) r.drv.KeyUp(k);
    // A set, because the order in which objects were selected is not part of this check.
    std::set<int32_t> got;
    for (int32_t i = 0; i < r.O().SelObjectsCount(); ++i) got.insert(r.O().GetSelObjects(i));
    EXPECT_EQ(got, s.Selected) << s.What;
    EXPECT_EQ(r.log, s.Log) << s.What;
    EXPECT_FALSE(r.view->RubberBandShown()) << s.What;
  }
}

TEST(ImagingVect, GripDrags) {
  // With Alt the box keeps its 2 : 1 shape: dragged to x 250 it is 150 wide and so 75 high, with
  // its bottom at 175. Pulling the bottom-right grip to (60, 90), past the opposite corner (100,
  // 100), swaps the sides and gives (60, 90, 100, 100). A press on the border between grips moves
  // the box by the pointer's distance, here 20 and 20.
  struct TCase {
    const char* What;
    TIERect Start;
    std::vector<int32_t> Keys;
    std::vector<TPoint> Path;
    TIERect Want;
  } cases[] = {
      {"bottom-right grip", {100, 100, 200, 150}, {}, {{200, 150}, {220, 155}, {230, 170}}, {100, 100, 230, 170}},
      {"top-left grip", {100, 100, 200, 150}, {}, {{100, 100}, {90, 80}}, {90, 80, 200, 150}},
      {"upper side", {100, 100, 200, 150}, {}, {{150, 100}, {150, 70}}, {100, 70, 200, 150}},
      {"alt keeps the aspect", {100, 100, 200, 150}, {VK_MENU}, {{200, 150}, {250, 150}}, {100, 100, 250, 175}},
      {"inverted and normalised", {100, 100, 200, 150}, {}, {{200, 150}, {60, 90}}, {60, 90, 100, 100}},
      {"moving the border", {100, 100, 200, 150}, {}, {{120, 150}, {140, 170}}, {120, 120, 220, 170}},
  };
  for (const TCase& c : cases) {
    TRig r;
    const int32_t h = r.O().AddNewObject(iekBOX, c.Start, 0x000000, false);
    r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
    r.Click(150, 100);  // on the border: selects
    ASSERT_TRUE(r.O().IsSelObject(h)) << c.What;
    for (int32_t k : c.Keys) r.drv.KeyDown(k);
    r.Drag(c.Path);
    for (int32_t k : c.Keys) r.drv.KeyUp(k);
    EXPECT_TRUE(SameRect(r.Box(h), c.Want)) << c.What << " " << Str(r.Box(h));
    EXPECT_EQ(r.view->ObjGripping(), iegrNone) << c.What;
  }
}

TEST(ImagingVect, MoveResizeEventCanChangeTheStep) {
  TRig r;
  const int32_t h = r.O().AddNewObject(iekBOX, {100, 100, 200, 150}, 0x000000, false);
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  r.Click(150, 100);
  std::vector<int32_t> grips;
  // The offsets come in by reference and are applied after the handler returns. The pointer moves
  // by 10 and 20; the handler makes that 20 and 0, so the box goes from x 100 to 120 and keeps its
  // height. One move gives one call, and the release adds none.
  r.view->OnObjectMoveResize = [&](TObject*, int32_t, int32_t Grip, int32_t& OX, int32_t& OY) {
    grips.push_back(Grip);
    OY = 0;
    OX *= 2;
  };
  r.Drag({{120, 150}, {130, 170}});
  EXPECT_EQ(grips, (std::vector<int32_t>{iegrTranslation}));
  EXPECT_TRUE(SameRect(r.Box(h), (TIERect{120, 100, 220, 150}))) << Str(r.Box(h));
}

// A press saves an undo step with automatic undo; a gesture that changed nothing drops it
// again, in the view's own list or, shared, as the newest object step of the processor.
TEST(ImagingVect, PressSavesAnUndoStepThatAnIdleGestureDrops) {
  for (const TIEObjUndoMode mode : {ieumSeparated, ieumShared}) {
    // Names the undo mode in a failure message, since both modes run through the same checks.
    SCOPED_TRACE(mode);
    TRig r;
    const int32_t h = r.O().AddNewObject(iekBOX, {100, 100, 200, 150}, 0x000000, false);
    r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
    // Switched on after the box was added, so that the counts below start from zero steps.
    r.view->ObjAutoUndo = true;
    r.view->ObjUndoMode = mode;
    r.view->ObjUndoLimit = 5;
    TImagingProc* p = r.view->Proc();
    p->UndoLimit = 5;
    // The separated mode keeps steps in the view's own list, the shared one in the list of the
    // image processor, so the count comes from where the mode puts them.
    auto steps = [&] { return mode == ieumSeparated ? r.view->ObjUndoCount() : p->UndoCount(); };
    r.Click(120, 100);  // on the border between grips, selects: nothing changed, no step kept
    ASSERT_TRUE(r.O().IsSelObject(h));
    EXPECT_EQ(steps(), 0);
    r.Drag({{120, 150}, {130, 170}});  // moves the box: one step
    EXPECT_TRUE(SameRect(r.Box(h), (TIERect{110, 120, 210, 170}))) << Str(r.Box(h));
    ASSERT_EQ(steps(), 1);
    r.Click(300, 230);  // empty space
    // The click clears the selection, yet no object changed, so the step saved by its press is
    // dropped and the one of the move stays.
    EXPECT_EQ(steps(), 1);
    if (mode == ieumSeparated) {
      r.view->ObjUndo();
    } else {
      // An image step taken during the gesture stays; the object step of the press goes.
      r.Press(300, 230);
      // The processor's list now holds the move's object step, the press's object step and this
      // image step. The release has to take out the middle one although it is not the newest,
      // which leaves object and image at 0 and 1.
      p->SaveUndo(ieuImage);
      r.Release(300, 230);
      r.drv.Step(600);
      ASSERT_EQ(p->UndoCount(), 2);
      EXPECT_EQ(p->UndoPeekAt(0), ieuObject);
      EXPECT_EQ(p->UndoPeekAt(1), ieuImage);
      // Takes the image step off the end, so that the Undo after it reaches the object step and
      // restores the box.
      p->ClearUndo();
      p->Undo();
    }
    EXPECT_TRUE(SameRect(r.Box(h), (TIERect{100, 100, 200, 150}))) << Str(r.Box(h));
  }
}

TEST(ImagingVect, PolylineVertexEditing) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miEditPolyline));
  const int32_t h = r.O().AddNewObject(iekPOLYLINE, {0, 0, 0, 0}, 0x000000, false);
  r.O().SetObjPolylinePoints(h, {{20, 20}, {120, 20}, {120, 100}});
  // The polyline is selected from code, so the first step can grab a vertex without a selecting
  // click before it.
  r.O().AddSelObject(h);
  r.view->Update();
  ProcessMessages();
  auto pts = [&] {
    std::vector<TIEPoint> v;
    for (int32_t i = 0; i < r.O().GetObjPolylinePointsCount(h); ++i) v.push_back(r.O().GetObjPolylinePoints(h, i));
    return v;
  };
  // The steps build on one another. A dragged vertex moves by the pointer's distance and does not
  // jump to the pointer: pressed at (121, 19), released at (141, 41), (120, 20) moves by 20 and 22
  // to (140, 42). The new vertex (130, 71) is the middle of the segment from (140, 42) to (120,
  // 100). With two vertices left Ctrl removes nothing more.
  struct TStep {
    const char* What;
    std::vector<int32_t> Keys;
    std::vector<TPoint> Path;
    std::vector<TIEPoint> Want;
  } steps[] = {
      {"drag the middle vertex", {}, {{121, 19}, {130, 30}, {141, 41}}, {{20, 20}, {140, 42}, {120, 100}}},
      {"click on a segment inserts", {}, {{130, 71}}, {{20, 20}, {140, 42}, {130, 71}, {120, 100}}},
      {"ctrl-click removes", {VK_CONTROL}, {{140, 42}}, {{20, 20}, {130, 71}, {120, 100}}},
      {"ctrl-click removes again", {VK_CONTROL}, {{130, 71}}, {{20, 20}, {120, 100}}},
      {"two vertices stay", {VK_CONTROL}, {{20, 20}}, {{20, 20}, {120, 100}}},
  };
  for (const TStep& s : steps) {
    for (int32_t k : s.Keys) r.drv.KeyDown(k);
    r.Drag(s.Path);
    for (int32_t k : s.Keys) r.drv.KeyUp(k);
    EXPECT_EQ(pts(), s.Want) << s.What;
  }
}

TEST(ImagingVect, DoubleClickOnTextEdits) {
  TRig r;
  const int32_t box = r.O().AddNewObject(iekBOX, {200, 150, 260, 200}, 0x000000, false);
  const int32_t t = r.O().AddNewObject(iekTEXT, {20, 20, 120, 60}, 0x000000, false);
  r.O().SetObjText(t, u"abc");
  // Another object is selected beforehand, so the check that the text ends up as the single
  // selection means something.
  r.O().AddSelObject(box);
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  r.log.clear();
  r.Press(50, 40);
  r.Release(50, 40);
  // The second press follows with no clock step and counts as a double click. Editing starts at
  // this press and does not wait for the release.
  r.Press(50, 40);
  EXPECT_EQ(r.view->TextEditing(), t);
  EXPECT_TRUE(r.view->TextEdit()->Visible());
  EXPECT_EQ(r.view->TextEdit()->Text(), "abc");
  EXPECT_EQ(r.O().SelObjectsCount(), 1);
  EXPECT_TRUE(r.O().IsSelObject(t));
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "dblclick 1"), r.log.end());
  // The release while editing changes nothing more.
  const size_t n = r.log.size();
  r.Release(50, 40);
  EXPECT_EQ(r.log.size(), n);
  EXPECT_EQ(r.view->TextEditing(), t);
  // A press elsewhere ends editing.
  r.drv.Step(600);
  r.Click(300, 10);
  EXPECT_EQ(r.view->TextEditing(), -1);
  EXPECT_FALSE(r.view->TextEdit()->Visible());
}

TEST(ImagingVect, FirstMoveAfterADoubleClickIsIgnored) {
  // A range drag started by a double click: its first move selects nothing yet.
  TRig r;
  const int32_t h = r.O().AddNewObject(iekBOX, {100, 100, 140, 140}, 0x000000, false);
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  r.view->SetMaxSelectionDistance(3);
  r.Press(10, 10);
  r.Release(10, 10);
  r.Press(10, 10);
  // The range from (10, 10) already encloses the box from 100 to 140, so it stays unselected just
  // because this move is ignored. One pixel further the next move selects it.
  r.Move(200, 200);
  EXPECT_FALSE(r.O().IsSelObject(h));
  r.Move(201, 201);
  EXPECT_TRUE(r.O().IsSelObject(h));
  r.Release(201, 201);
  // Without the double click the first move counts.
  r.drv.Step(600);
  // A click on empty space clears the selection for the second half.
  r.Click(300, 220);
  EXPECT_FALSE(r.O().IsSelObject(h));
  r.Press(10, 10);
  r.Move(200, 200);
  EXPECT_TRUE(r.O().IsSelObject(h));
  r.Release(200, 200);
}

// The window while a band is drawn: the back buffer with exactly the current figure's
// pixels inverted, also after paints in between; nothing of it after the release.
TEST(ImagingVect, RubberBandsLeaveNoTrace) {
  // The pixels of a one-pixel frame between two corners given in either order. Being a set it
  // holds each corner pixel once although two sides share it, as a pixel inverted twice would look
  // untouched.
  auto outline = [](TPoint A, TPoint B) {
    std::set<std::pair<int32_t, int32_t>> s;
    const int32_t l = std::min(A.X, B.X), r = std::max(A.X, B.X), t = std::min(A.Y, B.Y), b = std::max(A.Y, B.Y);
    for (int32_t x = l; x <= r; ++x) s.insert({x, t}), s.insert({x, b});
    for (int32_t y = t; y <= b; ++y) s.insert({l, y}), s.insert({r, y});
    return s;
  };
  struct TCase {
    const char* What;
    TIEMouseInteractVt Tools;
    std::vector<TPoint> Path;
    bool PaintBetween;
  } cases[] = {
      {"box", IEVtOf(miPutBox), {{10, 10}, {60, 40}, {90, 70}, {40, 80}}, false},
      {"box with paints between", IEVtOf(miPutBox), {{10, 10}, {60, 40}, {90, 70}, {40, 80}}, true},
      {"range selection", IEVtOf(miObjectSelect), {{150, 10}, {200, 60}, {170, 90}, {220, 120}}, false},
  };
  for (const TCase& c : cases) {
    TRig r;
    // A filled green box gives the bands something other than white to cross: in the range case
    // the frame with its right side at x 170 cuts through it.
    const int32_t h = r.O().AddNewObject(iekBOX, {160, 20, 190, 50}, 0x0000FF, false);
    r.O().SetObjBrushStyle(h, ::bsSolid);
    r.O().SetObjBrushColor(h, 0x00FF00);
    r.view->Update();
    ProcessMessages();
    r.view->SetMouseInteractVt(c.Tools);
    r.view->ObjEditOnNewText = false;
    r.Press(c.Path[0].X, c.Path[0].Y);
    for (size_t i = 1; i < c.Path.size(); ++i) {
      r.Move(c.Path[i].X, c.Path[i].Y);
      if (c.PaintBetween) {
        // Forces a real paint while the band is up. The paint replaces window pixels, and the band
        // must afterwards be there once, neither lost nor inverted a second time.
        r.view->Invalidate();
        ProcessMessages();
      }
      // The expected window: the back buffer, the band's outline inverted.
      const std::vector<uint32_t> w = r.Window();
      // Read after the move, because a range can select the box during the drag and its grips then
      // change the back buffer too.
      TIEBitmap* bb = r.view->BackBuffer();
      // Just the frame from the press to the current point is expected, so pixels left over from
      // an earlier step count as bad.
      const auto band = outline(c.Path[0], c.Path[i]);
      // Counting the wrong pixels gives one message per step instead of one for each of up to
      // 76800 pixels.
      int32_t bad = 0;
      for (int32_t y = 0; y < bb->Height(); ++y)
        for (int32_t x = 0; x < bb->Width(); ++x) {
          const TRGB p = bb->GetPixels_ie24RGB(x, y);
          uint32_t want = (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
          // Inverting turns white into black. The mask keeps the unused top byte out of the
          // comparison, here and for the window's pixel.
          if (band.count({x, y})) want = ~want & 0xFFFFFF;
          if ((w[size_t(y) * size_t(bb->Width()) + size_t(x)] & 0xFFFFFF) != want) ++bad;
        }
      EXPECT_EQ(bad, 0) << c.What << " step " << i;
    }
    r.Release(c.Path.back().X, c.Path.back().Y);
    ProcessMessages();
    // After the release the window is the back buffer.
    const std::vector<uint32_t> w = r.Window();
    TIEBitmap* bb = r.view->BackBuffer();
    int32_t bad = 0;
    for (int32_t y = 0; y < bb->Height(); ++y)
      for (int32_t x = 0; x < bb->Width(); ++x) {
        const TRGB p = bb->GetPixels_ie24RGB(x, y);
        if ((w[size_t(y) * size_t(bb->Width()) + size_t(x)] & 0xFFFFFF) !=
            ((uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b))
          ++bad;
      }
    EXPECT_EQ(bad, 0) << c.What;
    EXPECT_FALSE(r.view->RubberBandShown()) << c.What;
  }
}

TEST(ImagingVect, ObjectsAndGripsInTheBackBuffer) {
  TRig r;
  const int32_t h = r.O().AddNewObject(iekBOX, {40, 40, 100, 90}, 0x000000, false);
  r.O().SetObjBrushStyle(h, ::bsSolid);
  r.O().SetObjBrushColor(h, 0x0000FF);  // red
  // There is no Update() here: adding the object and setting its brush have to bring about the
  // repaint themselves.
  ProcessMessages();
  // TRGB lists blue first, so {0, 0, 255} is red, like the colour value 0x0000FF with red in its
  // low byte.
  const TRGB red{0, 0, 255};
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(70, 65), red);
  // Locked twice, unlocked once: still without objects.
  r.view->ObjLockPaint();
  r.view->ObjLockPaint();
  r.view->ObjUnLockPaint();
  r.view->Update();
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(70, 65), (TRGB{255, 255, 255}));
  // This matches the last lock; from here on the flag of the next line is what hides the box.
  r.view->ObjUnLockPaint();
  r.view->SetAllObjectsHidden(true);
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(70, 65), (TRGB{255, 255, 255}));
  r.view->SetAllObjectsHidden(false);
  ProcessMessages();
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(70, 65), red);
  // A selected object shows its grips: the corner grip's centre takes the grip brush.
  const TRGB before = r.view->BackBuffer()->GetPixels_ie24RGB(100, 90);
  r.O().AddSelObject(h);
  r.view->Update();
  ProcessMessages();
  EXPECT_NE(r.view->BackBuffer()->GetPixels_ie24RGB(100, 90), before);
  // At zoom 200, scrolled to the corner, the box's centre moves with the zoom.
  r.view->SetZoom(200);
  r.view->SetViewXY(0, 0);
  ProcessMessages();
  // At 200 % the point (70, 65) inside the box is found at (140, 130).
  EXPECT_EQ(r.view->BackBuffer()->GetPixels_ie24RGB(140, 130), red);
}

TEST(ImagingVect, RemovingALayerRemovesItsObjects) {
  TRig r;
  r.view->LayersAdd(50, 50, ie24RGB, 10, 10);
  const int32_t a = r.O().AddNewObject(iekBOX, {1, 1, 5, 5}, 0, false);
  const int32_t b = r.O().AddNewObject(iekBOX, {1, 1, 5, 5}, 0, false);
  // Objects start on the base layer 0, and b alone is moved to the added layer. Removing that
  // layer takes b with it, while a keeps its handle.
  r.O().SetObjLayer(b, 1);
  r.view->LayersRemove(1);
  EXPECT_EQ(r.O().ObjectsCount(), 1);
  EXPECT_EQ(r.O().GetObjFromIndex(0), a);
  EXPECT_EQ(r.view->LayersCount(), 1);
}

TEST(ImagingVect, EmptyViewAndOtherButtonsDoNothing) {
  TRig r;
  r.view->SetMouseInteractVt(IEVtOf(miPutBox));
  // The box tool is active, so a drag with the left button would add a box; with the right one it
  // must not.
  r.drv.Press(r.S(10, 10).X, r.S(10, 10).Y, mbRight);
  r.drv.Move(r.S(50, 50).X, r.S(50, 50).Y);
  r.drv.Release(r.S(50, 50).X, r.S(50, 50).Y, mbRight);
  EXPECT_EQ(r.O().ObjectsCount(), 0);
  r.view->Clear();
  // An image of no size at all. The drag over it must add no object and, with the right-button
  // drag before it, fire no event.
  r.view->IEBitmap()->Allocate(0, 0, ie24RGB);
  r.view->Update();
  r.Drag({{10, 10}, {50, 50}});
  EXPECT_EQ(r.O().ObjectsCount(), 0);
  EXPECT_TRUE(r.log.empty());
}

TEST(ImagingVect, TemplateBitmapAndBitmapTool) {
  TRig r;
  // The template's picture: the 64 x 64 error sign, a red disc with a white cross.
  TIEBitmap* t = r.O().GetObjBitmap(-1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Width(), 64);
  EXPECT_EQ(t->Height(), 64);
  // Three samples fix the picture: the middle lies on the white cross, (32, 8) on the red disc
  // above the cross, and the corner outside the disc.
  const TRGB centre = t->GetPixels_ie24RGB(32, 32), top = t->GetPixels_ie24RGB(32, 8), corner = t->GetPixels_ie24RGB(0, 0);
  EXPECT_GT(std::min({centre.r, centre.g, centre.b}), 200);
  EXPECT_GT(top.r, 150);
  EXPECT_LT(top.g, 80);
  EXPECT_EQ(corner, (TRGB{0, 0, 0}));
  // Drawn with Alt the box keeps the picture's proportions.
  r.view->SetMouseInteractVt(IEVtOf(miPutBitmap));
  r.drv.KeyDown(VK_MENU);
  // The drag spans 50 by 20, and the square picture raises the height to 50, so the box ends at
  // (60, 60).
  r.Drag({{10, 10}, {40, 20}, {60, 30}});
  r.drv.KeyUp(VK_MENU);
  ASSERT_EQ(r.O().ObjectsCount(), 1);
  EXPECT_TRUE(SameRect(r.Box(0), (TIERect{10, 10, 60, 60}))) << Str(r.Box(0));
  EXPECT_EQ(r.O().GetObjKind(0), iekBITMAP);
  ASSERT_NE(r.O().GetObjBitmap(0), nullptr);
  // The drawn object has the template's picture, which the same middle pixel shows.
  EXPECT_EQ(r.O().GetObjBitmap(0)->GetPixels_ie24RGB(32, 32), centre);
  // A missing icon leaves the bitmap black at the asked size.
  r.O().SetObjBitmapICO(0, 12345, 20, 10);
  EXPECT_EQ(r.O().GetObjBitmap(0)->Width(), 20);
  EXPECT_EQ(r.O().GetObjBitmap(0)->GetPixels_ie24RGB(10, 5), (TRGB{0, 0, 0}));
}

TEST(ImagingVect, BitmapAlphaFontAndMemoFormats) {
  // The object list is used on its own here, without a view or window.
  TIEVectObjects o;
  const int32_t h = o.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
  TIEBitmap alpha;
  alpha.Allocate(2, 2, ie8g);
  alpha.Fill(77);
  o.SetObjBitmapAlpha(h, &alpha);  // no bitmap yet: nothing
  EXPECT_EQ(o.GetObjBitmap(h), nullptr);
  TIEBitmap pic;
  pic.Allocate(8, 4, ie24RGB);
  o.SetObjBitmap(h, &pic);
  // The 2 x 2 alpha is brought to the picture's 8 x 4 size. The last pixel of the last row is
  // checked, as it would be the first to lack a value if the alpha had kept its own size.
  o.SetObjBitmapAlpha(h, &alpha);
  TIEBitmap* a = o.GetObjBitmapAlpha(h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Width(), 8);
  EXPECT_EQ(a->Height(), 4);
  EXPECT_EQ(static_cast<const uint8_t*>(a->ScanLine(3))[7], 77);
  // The font and its colour.
  TIELogFontW f;
  f.lfHeight = -20;
  f.lfWeight = 700;
  // One call sets the height, the style and the colour. The weight of 700 comes back as bold, and
  // the negative height is kept with its sign.
  o.SetObjFont(h, f, 0x0000FF);
  EXPECT_EQ(o.GetObjFontHeight(h), -20);
  EXPECT_EQ(o.GetObjFontStyles(h), fsBold);
  EXPECT_EQ(o.GetObjPenColor(h), 0x0000FFu);
  // Memo formats travel with a copy, one reference per character; a new text drops them.
  TIEVObject m;
  m.Kind = iekMEMO;
  m.Text = u"abc";
  // Three characters need three references; the missing one is filled up with 0, which gives {0,
  // 1, 0}.
  m.TextFormatRef = {0, 1};  // shorter than the text
  m.TextFormat.resize(2);
  m.TextFormat[1].name = "DejaVu Sans";
  const int32_t mh = o.AddObjectFromRecord(m);
  EXPECT_EQ(o.GetObj(mh).TextFormatRef, (std::vector<int32_t>{0, 1, 0}));
  ASSERT_EQ(o.GetObj(mh).TextFormat.size(), 2u);
  EXPECT_EQ(o.GetObj(mh).TextFormat[1].name, "DejaVu Sans");
  // The same record as another kind: formats belong to memos, so the copy does not take them
  // along.
  m.Kind = iekBOX;
  const int32_t bh = o.AddObjectFromRecord(m);
  EXPECT_TRUE(o.GetObj(bh).TextFormat.empty());
  o.SetObjText(mh, u"x\r\ny");
  EXPECT_EQ(o.GetObjText(mh), u"x\ny");
  EXPECT_TRUE(o.GetObj(mh).TextFormatRef.empty());
  EXPECT_TRUE(o.GetObj(mh).TextFormat.empty());
}

TEST(ImagingVect, MemoEditingKeepsItsFormats) {
  TRig r;
  const int32_t h = r.O().AddNewObject(iekMEMO, {20, 20, 200, 120}, 0x000000, false);
  r.O().SetObjText(h, u"ab");
  // A reference into the stored object, so these lines change the memo itself. The formats are set
  // after the text, because SetObjText drops them.
  TIEVObject& m = r.O().GetObj(h);
  m.TextFormat.resize(2);
  m.TextFormat[0].name = "DejaVu Sans", m.TextFormat[0].height = -12, m.TextFormat[0].refcount = 1;
  m.TextFormat[1].name = "DejaVu Sans", m.TextFormat[1].height = -30, m.TextFormat[1].refcount = 1;
  // "a" has format 0 and "b" format 1; the heights -12 and -30 tell them apart later.
  m.TextFormatRef = {0, 1};
  r.view->SetMouseInteractVt(IEVtOf(miObjectSelect));
  r.Press(100, 70);
  r.Release(100, 70);
  r.Press(100, 70);
  r.Release(100, 70);
  ASSERT_EQ(r.view->TextEditing(), h);
  EXPECT_TRUE(r.view->MemoEdit()->Visible());
  EXPECT_EQ(r.view->MemoEdit()->CharRef(1), 1);
  // Behind the last character, so that "c" is added at the end and the references of "a" and "b"
  // do not shift.
  r.view->MemoEdit()->SetInsertPos(2);
  r.drv.Type(U"c");
  r.view->CancelInteracts();
  EXPECT_EQ(r.O().GetObjText(h), u"abc");
  ASSERT_EQ(r.O().GetObj(h).TextFormatRef.size(), 3u);
  // The height is looked up through the character's reference and no fixed index is expected, so
  // the formats may be renumbered when editing ends as long as "b" keeps its own.
  EXPECT_EQ(r.O().GetObj(h).TextFormat[size_t(r.O().GetObj(h).TextFormatRef[1])].height, -30);
}

// ---- in-place editing: keys, events, focus --------------------------------------------

// A rig whose log also records the editing events, with one text and one memo object.
struct TEditRig : TRig {
  // The constructor adds box, text and memo in this order to an empty list, so their handles are
  // 0, 1 and 2. Expected entries such as "edit 1 line" and "edit 2 memo" rely on that order.
  int32_t text = -1, memo = -1, box = -1;
  TEditRig() {
    box = O().AddNewObject(iekBOX, {200, 150, 260, 200}, 0x000000, false);
    text = O().AddNewObject(iekTEXT, {20, 20, 120, 50}, 0x000000, false);
    O().SetObjText(text, u"abc");
    memo = O().AddNewObject(iekMEMO, {20, 100, 180, 160}, 0x000000, false);
    O().SetObjText(memo, u"ab");
    view->OnActivateTextEdit = [this](TObject*) { log.push_back("activate"); };
    view->OnDeactivateTextEdit = [this](TObject*) { log.push_back("deactivate"); };
    view->OnTextEdit = [this](TObject*, int32_t h, TWinControl* e) {
      log.push_back(std::string("edit ") + std::to_string(h) + (e == view->TextEdit() ? " line" : " memo"));
    };
    view->OnVectorialChanged = [this](TObject*) { log.push_back("changed"); };
    view->OnSelectObject = [this](TObject*) { log.push_back("selection"); };
    // Key is passed by reference, and setting it to 0 keeps the editor from acting on it. The key
    // is logged first, so a swallowed one shows up as well. With SwallowKey at 0 no key is held
    // back.
    view->OnTextKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
      log.push_back("key " + std::to_string(Key));
      if (Key == SwallowKey) Key = 0;
    };
    ProcessMessages();
  }
  // Editing ends while the log is still there to take the events.
  ~TEditRig() { view->CancelInteracts(); }
  uint16_t SwallowKey = 0;
};

// Enter closes the line editor and keeps the text, Esc restores the old one. In a memo Enter is a
// line break and Esc closes it with the text kept. The key is logged before its effect, and the
// change event comes twice when Enter keeps a text but once after Esc.
TEST(ImagingVect, EditingKeys) {
  struct TCase {
    const char* What;
    bool Memo;
    std::u32string Typed;
    std::vector<int32_t> Keys;
    uint16_t Swallow;
    std::u16string WantText;
    bool StillEditing;
    std::vector<std::string> WantLog;
  } cases[] = {
      {"enter ends and keeps", false, U"XY", {VK_RETURN}, 0, u"abcXY", false,
       {"key 13", "deactivate", "changed", "changed"}},
      {"esc gives the text back", false, U"XY", {VK_ESCAPE}, 0, u"abc", false, {"key 27", "deactivate", "changed"}},
      {"esc gives deleted characters back", false, U"", {VK_BACK, VK_BACK, VK_ESCAPE}, 0, u"abc", false,
       {"key 8", "key 8", "key 27", "deactivate", "changed"}},
      {"the key event may swallow enter", false, U"Z", {VK_RETURN}, VK_RETURN, u"abcZ", true, {"key 13"}},
      {"enter is a new line in a memo", true, U"c", {VK_RETURN}, 0, u"abc\n", true, {"key 13"}},
      {"esc ends a memo and keeps its text", true, U"cd", {VK_RETURN, VK_ESCAPE}, 0, u"abcd\n", false,
       {"key 13", "key 27", "deactivate", "changed"}},
  };
  for (const TCase& c : cases) {
    TEditRig r;
    r.SwallowKey = c.Swallow;
    const int32_t h = c.Memo ? r.memo : r.text;
    r.view->SetObjTextEditMode(h);
    ASSERT_EQ(r.view->ObjTextEditMode(), h) << c.What;
    // The memo is told to type behind "ab"; the line editor needs no such call to add its
    // characters after "abc".
    if (c.Memo) r.view->MemoEdit()->SetInsertPos(2);
    r.log.clear();
    // Typed characters leave no "key" entry; those come from the KeyDown calls below.
    r.drv.Type(c.Typed);
    for (int32_t k : c.Keys) {
      r.drv.KeyDown(k);
      r.drv.KeyUp(k);
    }
    if (c.StillEditing) {
      EXPECT_EQ(r.view->ObjTextEditMode(), h) << c.What;
      // While editing goes on the new text is read from the editor. The memo holds UTF-16 and the
      // line editor UTF-8, so the latter is converted before the comparison.
      const std::u16string shown = c.Memo ? r.view->MemoEdit()->Text()
                                          : EncodingTools::UTF8ToUTF16(r.view->TextEdit()->Text());
      EXPECT_EQ(shown, c.WantText) << c.What;
    } else {
      EXPECT_EQ(r.view->ObjTextEditMode(), -1) << c.What;
      EXPECT_FALSE(r.view->TextEdit()->Visible()) << c.What;
      EXPECT_FALSE(r.view->MemoEdit()->Visible()) << c.What;
      EXPECT_EQ(r.O().GetObjText(h), c.WantText) << c.What;
      // The view has the focus back.
      EXPECT_EQ(GetFocus(), r.view->Handle()) << c.What;
    }
    EXPECT_EQ(r.log, c.WantLog) << c.What;
  }
}

TEST(ImagingVect, EditModeSetterF2AndFocus) {
  TEditRig r;
  r.O().AddSelObject(r.box);
  r.log.clear();
  // The setter: the object becomes the only selected one, its editor is shown and focused.
  r.view->SetObjTextEditMode(r.text);
  EXPECT_EQ(r.view->ObjTextEditMode(), r.text);
  EXPECT_TRUE(r.view->IsEditMode());
  EXPECT_EQ(r.O().SelObjectsCount(), 1);
  EXPECT_TRUE(r.O().IsSelObject(r.text));
  EXPECT_TRUE(r.view->TextEdit()->Visible());
  EXPECT_EQ(r.view->TextEdit()->Text(), "abc");
  EXPECT_EQ(GetFocus(), r.view->TextEdit()->Handle());
  EXPECT_NE(std::find(r.log.begin(), r.log.end(), "selection"), r.log.end());
  // The selection events come first and vary with what was selected, so just the last two entries
  // are fixed: the editor is activated and then reported with its object.
  const std::vector<std::string> tail(r.log.end() - 2, r.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"activate", "edit 1 line"}));
  // The view handing on its focus while an editor is shown.
  r.view->SetFocus();
  ProcessMessages();
  EXPECT_EQ(GetFocus(), r.view->TextEdit()->Handle());
  // Setting the same handle again changes nothing; another one ends this editing first.
  r.log.clear();
  r.view->SetObjTextEditMode(r.text);
  EXPECT_TRUE(r.log.empty());
  // The log has to begin with the text editor's end and finish with the memo's start, which shows
  // that two editors are not open at once.
  r.view->SetObjTextEditMode(r.memo);
  EXPECT_EQ(r.view->ObjTextEditMode(), r.memo);
  EXPECT_FALSE(r.view->TextEdit()->Visible());
  EXPECT_TRUE(r.view->MemoEdit()->Visible());
  EXPECT_EQ(r.view->MemoEdit()->Text(), u"ab");
  EXPECT_EQ(r.log.front(), "deactivate");
  EXPECT_EQ(r.log.back(), "edit 2 memo");
  r.view->SetObjTextEditMode(-1);
  EXPECT_EQ(r.view->ObjTextEditMode(), -1);
  EXPECT_FALSE(r.view->MemoEdit()->Visible());
  // A text that may not be edited leaves edit mode at once.
  r.O().SetObjTextEditable(r.text, false);
  r.view->SetObjTextEditMode(r.text);
  EXPECT_EQ(r.view->ObjTextEditMode(), -1);
  EXPECT_FALSE(r.view->TextEdit()->Visible());
  // Undone again because the F2 steps below edit this text.
  r.O().SetObjTextEditable(r.text, true);
  // F2 on the view edits the first selected object when it is a text or memo.
  struct TStep {
    const char* What;
    std::vector<int32_t> Selected;
    int32_t Want;
  } steps[] = {{"a box", {r.box, r.text}, -1}, {"a text", {r.text, r.box}, r.text}, {"a memo", {r.memo}, r.memo},
               {"nothing selected", {}, -1}};
  for (const TStep& s : steps) {
    // Ends the editing begun by the previous step, so that an expected -1 is the result of this
    // step's own F2.
    r.view->CancelInteracts();
    r.O().UnSelAllObjects();
    for (int32_t h : s.Selected) r.O().AddSelObject(h);
    // Keys go to the window with the focus, and F2 has to arrive at the view itself.
    r.view->SetFocus();
    r.drv.KeyDown(IEViews::TextControlMessages::VK_F2);
    r.drv.KeyUp(IEViews::TextControlMessages::VK_F2);
    EXPECT_EQ(r.view->ObjTextEditMode(), s.Want) << s.What;
  }
}

TEST(ImagingVect, EscapeFinishesThePolylineBeingPlaced) {
  struct TCase {
    TIEPolylineEndingMode Mode;
    bool Finished;
  } cases[] = {{ieemDoubleClick, true}, {ieemManual, false}};
  for (const TCase& c : cases) {
    TRig r;
    r.view->PolylineEndingMode = c.Mode;
    r.view->SetMouseInteractVt(IEVtOf(miPutPolyLine));
    r.Click(10, 10);
    r.Click(60, 20);
    // Leaves a loose segment from (60, 20) to the pointer. Esc does not turn it into a vertex, so
    // the count stays at 2 in both modes.
    r.Move(90, 50);
    r.log.clear();
    r.view->SetFocus();
    r.drv.KeyDown(VK_ESCAPE);
    r.drv.KeyUp(VK_ESCAPE);
    ASSERT_EQ(r.O().ObjectsCount(), 1);
    EXPECT_EQ(r.O().GetObjPolylinePointsCount(0), 2);
    // With manual ending Esc changes nothing: the polyline is still being placed, its band stays
    // up, and neither the event nor the selection has happened.
    EXPECT_EQ(r.view->Inserting() == iekNONE, c.Finished) << int(c.Mode);
    EXPECT_EQ(r.log, c.Finished ? std::vector<std::string>{"new 0"} : std::vector<std::string>{}) << int(c.Mode);
    EXPECT_EQ(r.O().IsSelObject(0), c.Finished);
    EXPECT_EQ(r.view->RubberBandShown(), !c.Finished);
  }
}

// Auto-sized texts follow their text while it is typed (with room for one more "M") and fit
// it when editing ends; widths are DejaVu Sans advances from PIL.
TEST(ImagingVect, AutoSizeWhileTyping) {
  // Asks the external oracle for the width of Text at a font size and reads the first number of
  // its answer. If the answer holds no number, w stays 0 and the comparisons fail. Text is put
  // between single quotes and must not contain one.
  auto pil = [](int32_t Size, const std::string& Text) {
    std::istringstream in(vecttext::Oracle("widths " + std::to_string(Size) + " '" + Text + "'"));
    double w = 0;
    in >> w;
    return w;
  };
  struct TCase {
    double Zoom;
    // At 200 % the font of height 20 is drawn at 40. The widths are measured at that size and
    // divided by the zoom to get back to bitmap coordinates.
    int32_t Size;  // the font height on the screen
  } cases[] = {{100, 20}, {200, 40}};
  for (const TCase& c : cases) {
    TEditRig r;
    r.O().SetObjFont(r.text, vecttext::DejaVu(-20), 0x000000);
    r.O().SetObjTextAutoSize(r.text, true);
    r.O().SetObjText(r.text, u"");
    r.view->SetZoom(c.Zoom);
    r.view->SetViewXY(0, 0);
    ProcessMessages();
    r.view->SetObjTextEditMode(r.text);
    r.drv.Type(U"Hello");
    const double z = c.Zoom / 100;
    const double typing = std::trunc((pil(c.Size, "Hello") + pil(c.Size, "M")) / z);
    // The left side stays at 20 and the right side moves with the text. The tolerance lets the
    // result be one pixel off through rounding.
    EXPECT_NEAR(r.O().GetObj(r.text).x2, 20 + typing, 1.01) << c.Zoom;
    // The editor's width is in window pixels, so it is not divided by the zoom.
    EXPECT_NEAR(r.view->TextEdit()->Width(), pil(c.Size, "Hello"), 1.01) << c.Zoom;
    r.drv.KeyDown(VK_RETURN);
    r.drv.KeyUp(VK_RETURN);
    // When editing ends the room for the extra "M" is given up and the box ends at the text.
    EXPECT_NEAR(r.O().GetObj(r.text).x2, 20 + std::trunc(pil(c.Size, "Hello") / z), 1.01) << c.Zoom;
    EXPECT_EQ(r.O().GetObjText(r.text), u"Hello");
  }
  // Without auto-size the box stays.
  TEditRig r;
  r.view->SetObjTextEditMode(r.text);
  r.drv.Type(U"Hello world, a long line");
  r.drv.KeyDown(VK_RETURN);
  EXPECT_EQ(r.O().GetObj(r.text).x2, 120);
}

TEST(ImagingVect, AutoSizedMemoTakesTheEditorsHeight) {
  for (double zoom : {100.0, 200.0}) {
    TEditRig r;
    // The memo's top stays at 100, so its bottom is 100 plus the editor's inner height divided by
    // the zoom. An inner height of 90 would give 190 at 100 % and 145 at 200 %.
    r.O().SetObjTextAutoSize(r.memo, true);
    r.view->SetZoom(zoom);
    r.view->SetViewXY(0, 0);
    ProcessMessages();
    r.view->SetObjTextEditMode(r.memo);
    // The editor grows with its lines; the memo's bottom follows it at the zoom.
    IEViews::TIETextControl* m = r.view->MemoEdit();
    m->SetBounds(m->Left(), m->Top(), m->Width(), 90);
    // The inner height is read before Esc closes the editor, and taken from the editor itself
    // because a frame could make it smaller than the 90 just set.
    const int32_t ch = r.view->MemoEdit()->ClientRect().Bottom;
    r.drv.KeyDown(VK_ESCAPE);
    EXPECT_EQ(r.O().GetObj(r.memo).y2, 100 + int32_t(std::trunc(ch * 100.0 / zoom))) << zoom;
  }
}

TEST(ImagingVect, CharacterSetFollowsTheSystemLanguage) {
  const char* saved = std::getenv("LANG");
  // Copied at once, because setenv may invalidate the string getenv returned. Afterwards saved
  // just tells whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  struct TCase {
    const char* Lang;
    uint8_t Want;
  } cases[] = {{"el_GR.UTF-8", 161}, {"ru_RU.UTF-8", 204}, {"de_DE.UTF-8", 1}};
  for (const TCase& c : cases) {
    // Set before the rig is built. The view starts with 1 whatever the language is and takes the
    // language's value when editing begins.
    setenv("LANG", c.Lang, 1);
    TEditRig r;
    EXPECT_EQ(r.view->FontCharSet(), 1) << c.Lang;
    r.view->SetObjTextEditMode(r.text);
    EXPECT_EQ(r.view->FontCharSet(), c.Want) << c.Lang;
  }
  // The variable belongs to the whole process, so later tests would see a changed one. The checks
  // in the loop are EXPECTs, which carry on after a failure and so do not skip this.
  if (saved) setenv("LANG", keep.c_str(), 1);
  else unsetenv("LANG");
}

// ---- measures: hint values and the presenter ------------------------------------------

TEST(ImagingVect, HintMeasuresTheSelection) {
  TRig r;
  std::vector<std::string> presented;
  // Text arrives complete with number and unit and may be rewritten; the view shows what the
  // handler leaves in it. Value is the bare number, so the handler need not parse the text.
  r.view->OnPresentMeasure = [&](TObject*, std::string& Text, double Value, TIEMeasureValueType T) {
    presented.push_back(Text + (T == ievtAREA ? " area " : " length ") + std::to_string(int(Value)));
    Text = "[" + Text + "]";
  };
  // A finished triangle (30, 40, 50) and, after a break, a 10-pixel square.
  r.view->AddSelPoint(0, 0);
  r.view->AddSelPoint(30, 0);
  r.view->AddSelPoint(0, 40);
  r.view->AddSelBreak();
  r.view->AddSelPoint(100, 100);
  r.view->AddSelPoint(110, 100);
  r.view->AddSelPoint(110, 110);
  r.view->AddSelPoint(100, 110);
  r.view->EndSelect();
  // The closing side counts once the selection has ended: 30 + 50 + 40 for the triangle and 4 * 10
  // for the square. The areas are 30 * 40 / 2 = 600 and 100. The break keeps the stretch between
  // the two figures out of the sum.
  EXPECT_DOUBLE_EQ(r.view->GetSelectionLen(), 120 + 40);
  EXPECT_DOUBLE_EQ(r.view->GetSelectionArea(), 600 + 100);
  r.view->SetMouseInteractVt(IEVtOf(miLineLen));
  EXPECT_EQ(r.view->MeasureHintText(), "[160.00 pixels]");
  r.view->SetMouseInteractVt(IEVtOf(miArea));
  EXPECT_EQ(r.view->MeasureHintText(), "[700.00 pixels\xC2\xB2]");
  // Two entries for two interactions: asking for the length, the area or the hint text does not
  // call the handler again.
  EXPECT_EQ(presented, (std::vector<std::string>{"160.00 pixels length 160", "700.00 pixels\xC2\xB2 area 700"}));
  // Millimetres at 254 dpi: a tenth per pixel, a hundredth per square pixel.
  r.view->SetDPI(254, 254);
  r.view->SetMUnit(ieuMILLIMETERS);
  EXPECT_NEAR(r.view->GetSelectionLen(), 16, 1e-9);
  EXPECT_NEAR(r.view->GetSelectionArea(), 7, 1e-9);
  // While a polygon is drawn click by click, the segment to the pointer counts.
  TRig p;
  p.view->SetMouseInteractVt(IEVtOf(miLineLen));
  // Set after the measuring interaction, which survives it, so the hint measures the polygon while
  // it is being selected.
  p.view->SetMouseInteract(IEViews::miSelectPolygon);
  ASSERT_EQ(p.view->MouseInteractVt(), IEVtOf(miLineLen));
  p.Click(10, 10);
  p.Click(40, 10);
  p.Move(40, 50);
  ASSERT_TRUE(p.view->PolySelecting());
  EXPECT_DOUBLE_EQ(p.view->GetSelectionLen(), 30 + 40);
  EXPECT_EQ(p.view->MeasureHintText(), "70.00 pixels");
  // Without tracking the segment of 40 to the pointer is left out and just the finished side of 30
  // remains.
  p.view->MeasureTrack = false;
  EXPECT_DOUBLE_EQ(p.view->GetSelectionLen(), 30);
}

TEST(ImagingVect, RulersPresentTheirMeasureThroughTheView) {
  TRig r;
  const int32_t h = r.O().AddNewObject(iekRULER, {20, 100, 220, 100}, 0x000000, false);
  r.O().SetObjFont(h, vecttext::DejaVu(-14), 0x000000);
  r.O().GetObj(h).RulerType = iertQUOTECENTER;
  r.view->Update();
  ProcessMessages();
  // Kept from before the handler is installed, as the picture of the ruler with its text.
  const std::vector<uint32_t> plain = r.Window();
  std::vector<std::string> seen;
  r.view->OnPresentMeasure = [&](TObject* Sender, std::string& Text, double Value, TIEMeasureValueType T) {
    EXPECT_EQ(Sender, r.view->Self());
    seen.push_back(Text + " " + std::to_string(int(Value)) + (T == ievtLENGTH ? " length" : " area"));
    // An emptied text makes the ruler draw without its quote, which the pixel count at the end can
    // detect.
    Text.clear();
  };
  r.view->Update();
  ProcessMessages();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "200.00 pixels 200 length");
  // Without its text the quote draws fewer dark pixels.
  auto dark = [](const std::vector<uint32_t>& W) {
    return std::count_if(W.begin(), W.end(), [](uint32_t p) { return (p & 0xFF) < 128; });
  };
  EXPECT_LT(dark(r.Window()), dark(plain) - 20);
}

// ---- rubber bands of rulers, angles and wide pens ----------------------------------------

TEST(ImagingVect, RulerAndAngleBandsDrawTheTemplate) {
  // Despite its name this returns nothing: it sets Bad to the number of pixels where window and
  // back buffer differ, starting again from 0 on each call.
  auto same = [](const std::vector<uint32_t>& W, TIEBitmap* B, int32_t& Bad) {
    Bad = 0;
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x) {
        const TRGB p = B->GetPixels_ie24RGB(x, y);
        if ((W[size_t(y) * size_t(B->Width()) + size_t(x)] & 0xFFFFFF) !=
            ((uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b))
          ++Bad;
      }
  };
  // Counts the darker pixels in a rectangle whose right and bottom edges are included. Width is
  // the row length of the window copy, 320 for the default rig.
  auto ink = [](const std::vector<uint32_t>& W, int32_t Width, int32_t L, int32_t T, int32_t R, int32_t B) {
    int32_t n = 0;
    for (int32_t y = T; y <= B; ++y)
      for (int32_t x = L; x <= R; ++x) n += (W[size_t(y) * size_t(Width) + size_t(x)] & 0xFF) < 160;
    return n;
  };
  {
    // A graduated ruler: ticks stand above the line every 10 pixels (tenths of an inch at
    // 100 dpi); a label sits under the line.
    TRig r;
    r.view->SetDPI(100, 100);
    r.view->SetMUnit(ieuINCHES);
    r.O().SetObjFont(-1, vecttext::DejaVu(-12), 0x000000);
    // Set on the template, because the band shows the figure as it will be drawn and not a plain
    // line.
    r.O().GetObj(-1).RulerType = iertRULER;
    r.view->SetMouseInteractVt(IEVtOf(miPutRuler));
    r.Press(20, 100);
    // Goes further than the final point first, so that a longer figure has to be taken away again.
    r.Move(300, 100);
    r.Move(220, 100);
    EXPECT_TRUE(r.view->RubberBandShown());
    const std::vector<uint32_t> w = r.Window();
    // From 20 to 220 are 200 pixels or 2 inches, so there are 21 ticks counting both ends. Tick 3,
    // for example, is sought in columns 49 to 51. The rows 95 to 97 keep clear of the line at y
    // 100.
    for (int32_t k = 0; k <= 20; ++k) EXPECT_GT(ink(w, 320, 20 + 10 * k - 1, 95, 20 + 10 * k + 1, 97), 0) << k;
    // Between the ticks nothing stands above the line; the first move's longer figure is gone.
    EXPECT_EQ(ink(w, 320, 34, 90, 36, 97), 0);
    EXPECT_EQ(ink(w, 320, 230, 80, 319, 130), 0);
    r.Release(220, 100);
    ProcessMessages();
    int32_t bad = 0;
    same(r.Window(), r.view->BackBuffer(), bad);
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(r.view->RubberBandShown());
  }
  {
    // An angle: after two clicks the pointer is the third point; the value and arc show.
    TRig r;
    r.drv.Step(600);  // the driver's clock on, so that only the clicks' own spacing counts
    r.O().SetObjFont(-1, vecttext::DejaVu(-14), 0x000000);
    r.view->SetMouseInteractVt(IEVtOf(miPutAngle));
    r.Click(200, 100);
    r.Click(100, 100);
    r.Move(100, 20);
    const std::vector<uint32_t> w = r.Window();
    // The value's text right of and below the vertex, the arc inside the right angle.
    EXPECT_GT(ink(w, 320, 101, 101, 160, 125), 10);
    EXPECT_GT(ink(w, 320, 102, 70, 130, 98), 0);
    int32_t bad = 0;
    same(w, r.view->BackBuffer(), bad);
    // The band is on the window but not in the back buffer, so the two must differ while the angle
    // is being placed.
    EXPECT_GT(bad, 0);
    // Moving on leaves nothing of the earlier figure outside the new one.
    r.Move(40, 160);
    // This strip holds most of the earlier leg from (100, 100) up to (100, 20); the new leg goes
    // down to the left and does not touch it.
    EXPECT_EQ(ink(r.Window(), 320, 98, 20, 102, 60), 0);
    r.Click(40, 160);
    ProcessMessages();
    same(r.Window(), r.view->BackBuffer(), bad);
    EXPECT_EQ(bad, 0);
  }
}

TEST(ImagingVect, WidePenBands) {
  struct TCase {
    PlatformUI::TPenMode Mode;
    int32_t Width;
  } cases[] = {{PlatformUI::pmNot, 3}, {PlatformUI::pmNot, 4}, {PlatformUI::pmCopy, 5}};
  for (const TCase& c : cases) {
    TRig r;
    r.view->InsertingPen.Mode = c.Mode;
    r.view->InsertingPen.Width = c.Width;
    r.view->InsertingPen.Color = 0x0000FF;
    r.view->SetMouseInteractVt(IEVtOf(miPutBox));
    r.view->ObjEditOnNewText = false;
    r.Press(40, 40);
    // A first, smaller figure that the next move has to remove in its full pen width.
    r.Move(100, 80);
    r.Move(140, 120);
    const std::vector<uint32_t> w = r.Window();
    // Across the left side at mid height: Width pixels taken by the pen, the rest white.
    const int32_t lo = 40 - (c.Width - 1) / 2, hi = 40 + c.Width / 2;
    for (int32_t x = 30; x <= 50; ++x) {
      const uint32_t p = w[size_t(80) * 320 + size_t(x)] & 0xFFFFFF;
      // pmNot inverts the white ground to black and ignores the pen colour. pmCopy paints the red
      // itself, which is 0x0000FF as a pen colour and 0xFF0000 as a window pixel.
      const uint32_t want = x < lo || x > hi ? 0xFFFFFF : c.Mode == PlatformUI::pmNot ? 0x000000 : 0xFF0000;
      EXPECT_EQ(p, want) << c.Width << " x " << x;
    }
    // The first figure is gone entirely: its bottom-right corner area is white again.
    EXPECT_EQ(w[size_t(80) * 320 + 100] & 0xFFFFFF, 0xFFFFFFu) << c.Width;
    // The column just right of the first figure's corner, seven rows high. A removal that took
    // back a line one pixel wide would leave the rest of the wide pen here.
    for (int32_t d = -3; d <= 3; ++d) EXPECT_EQ(w[size_t(80 + d) * 320 + 101] & 0xFFFFFF, 0xFFFFFFu) << c.Width;
    r.Release(140, 120);
    ProcessMessages();
    // Nothing of the band stays: the window is the back buffer, which holds the box.
    const std::vector<uint32_t> after = r.Window();
    TIEBitmap* bb = r.view->BackBuffer();
    int32_t bad = 0;
    for (int32_t y = 0; y < bb->Height(); ++y)
      for (int32_t x = 0; x < bb->Width(); ++x) {
        const TRGB p = bb->GetPixels_ie24RGB(x, y);
        bad += (after[size_t(y) * 320 + size_t(x)] & 0xFFFFFF) != ((uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b);
      }
    EXPECT_EQ(bad, 0) << c.Width;
  }
}

}  // namespace

}  // namespace imaging_vect_test
