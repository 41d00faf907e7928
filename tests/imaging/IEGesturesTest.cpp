// Touch gestures on the image view through the toolkit's gesture source: the options'
// defaults and mutual switching, the configuration a view asks for, and gesture scripts
// (begin, zoom, pan, inertia, rotate, end) with their limits, multipliers and snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/startup/IELibServices.h"
#include "imaging/view/imagingview.h"
#include "platform/Gestures.h"

namespace ie_gestures_test {

using namespace PlatformUI;
using TView = IEViews::TImagingView;

namespace {

// A form with a 100x80 view on a 400x300 image, which leaves room to scroll, and a second layer
// for the move and rotate gestures. The gesture source and the log are shared by the whole
// process, so the constructor sets both before the view exists and the destructor turns the source
// off again for the next test.
struct TRig {
  TForm form{nullptr};
  TView* view = nullptr;
  explicit TRig(bool Source = true) {
    UseToolkitGestureSource(Source);
    ClearGestureLog();
    form.SetBounds(0, 0, 200, 200);
    view = new TView(&form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 100, 80);
    view->SetParent(&form);
    form.HandleNeeded();
    view->IEBitmap()->Allocate(400, 300, ie24RGB);
    view->Update();
    // A layer above the image to move and turn.
    auto* b = new TIEBitmap(50, 40, ie24RGB);
    view->LayersAdd(b, false);
    ProcessMessages();
  }
  ~TRig() {
    UseToolkitGestureSource(false);
    ClearGestureLog();
  }
  // Packs the records one after another, GestureRecordSize bytes each, and feeds them in one call.
  // The message loop has to run afterwards, so that the view has acted on them before the test
  // looks at it.
  void Feed(const std::vector<TGestureInfo>& Records) {
    std::vector<uint8_t> bytes(Records.size() * GestureRecordSize);
    for (size_t i = 0; i < Records.size(); ++i) GestureInfoToBytes(Records[i], bytes.data() + i * GestureRecordSize);
    const TGestureFeedResult r = FeedGestureRecords(bytes.data(), bytes.size());
    EXPECT_EQ(r.Error, "");
    ProcessMessages();
  }
  // Every record is aimed at the view's handle. Args holds the distance between the fingers for a
  // zoom and the encoded angle for a rotation.
  TGestureInfo G(uint32_t Id, uint32_t Flags, int16_t X, int16_t Y, uint64_t Args = 0) const {
    TGestureInfo g;
    g.ID = Id;
    g.Flags = Flags;
    g.Target = view->Handle();
    g.X = X;
    g.Y = Y;
    g.Arguments = Args;
    return g;
  }
};

// The rotate argument of an angle in degrees.
uint64_t RotateArg(double Degrees) {
  // Maps -360..360 degrees to 0..65535, so 0 degrees lies in the middle, near 32768. One unit is
  // about 0.011 degrees, and the rounding is why the scripts compare angles with a tolerance.
  return uint64_t(std::llround((Degrees * M_PI / 180 + 6.2831853) / (4 * 3.14159265) * 65535));
}

}  // namespace

TEST(IEGestures, Defaults) {
  TIEViewerGestures g;
  // lowest() is the most negative double; min() would be the smallest positive one.
  const double lo = std::numeric_limits<double>::lowest(), hi = std::numeric_limits<double>::max();
  // The whole 32-bit range, which means no limit on the position.
  const TIERect box{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const struct {
    const char* Name;
    TIEGestureOptions* O;
    bool Inertia, Snap;
    double Delta;
  } rows[] = {
      {"pan", g.Pan(), true, false, 0},
      {"zoom", g.Zoom(), true, true, 5},
      {"rotate", g.LayerRotate(), false, true, 5},
      {"move", g.LayerMove(), false, true, 5},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(r.O->Enabled()) << r.Name;
    EXPECT_EQ(r.O->Inertia, r.Inertia) << r.Name;
    EXPECT_EQ(r.O->SnapValues, r.Snap) << r.Name;
    EXPECT_EQ(r.O->SnapDelta, r.Delta) << r.Name;
    EXPECT_EQ(r.O->Multiplier, 1.0) << r.Name;
  }
  EXPECT_EQ(g.Pan()->BoundingBox, box);
  EXPECT_EQ(g.LayerMove()->BoundingBox, box);
  EXPECT_EQ(g.Zoom()->Min, 1.0);
  EXPECT_EQ(g.Zoom()->Max, 8000.0);
  EXPECT_EQ(g.LayerRotate()->Min, lo);
  EXPECT_EQ(g.LayerRotate()->Max, hi);
  EXPECT_FALSE(g.Enabled());
  // Pan and layer move exclude each other; the others stay.
  g.LayerMove()->SetEnabled(true);
  g.Zoom()->SetEnabled(true);
  g.Pan()->SetEnabled(true);
  // The option switched on last wins: enabling pan has turned layer move off, and enabling layer
  // move below turns pan off again.
  EXPECT_FALSE(g.LayerMove()->Enabled());
  EXPECT_TRUE(g.Zoom()->Enabled());
  g.LayerMove()->SetEnabled(true);
  EXPECT_FALSE(g.Pan()->Enabled());
  EXPECT_TRUE(g.Enabled());
  EXPECT_FALSE(GesturesAvailable());  // the worker itself has no touch functions
}

TEST(IEGestures, ConfigurationEntries) {
  // The entries come in the order pan, zoom, rotate, and only for enabled options. Layer move has
  // no entry of its own: it asks for the same one as pan, as the second row shows.
  const struct {
    bool Pan, Zoom, Rotate, Move, Source;
    std::vector<TGestureConfig> Want;
  } cases[] = {
      {true, true, true, false, true, {{4, 23, 8}, {3, 1, 0}, {5, 1, 0}}},
      {false, false, false, true, true, {{4, 23, 8}}},
      {false, true, false, false, true, {{3, 1, 0}}},
      {false, false, false, false, true, {}},
      {true, true, true, false, false, {}},  // no gesture source: no configuration
  };
  for (const auto& c : cases) {
    TRig rig(c.Source);
    TIEViewerGestures* g = rig.view->Gestures();
    g->Pan()->SetEnabled(c.Pan);
    g->Zoom()->SetEnabled(c.Zoom);
    g->LayerRotate()->SetEnabled(c.Rotate);
    if (c.Move) g->LayerMove()->SetEnabled(true);
    // The view sets its configuration in answer to the begin message, so the options must be set
    // before this and the configuration read after it.
    rig.Feed({rig.G(GID_BEGIN, GF_BEGIN, 10, 10)});
    EXPECT_EQ(GetGestureConfig(rig.view->Handle()), c.Want) << c.Pan << c.Zoom << c.Rotate << c.Move << c.Source;
    const std::vector<std::string> log = GestureLog();
    if (c.Want.empty()) {
      // With nothing to ask for, the view makes no call at all. The rig cleared the log, so any
      // entry would come from this case.
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 2u);
      // The window has to give up raw touch input first, so this call must come before the other
      // one in the log.
      EXPECT_EQ(log[0], "UnregisterTouchWindow " + std::to_string(uint32_t(rig.view->Handle())));
    }
  }
}

// Scripts: what the options are, the messages after a begin, and where zoom, scroll,
// layer position and angle end.
TEST(IEGestures, Scripts) {
  // The state after the script. ViewX and ViewY can also hold the marks -1 and -2, explained where
  // they are compared.
  struct TEnd {
    double Zoom;
    int32_t ViewX, ViewY, PosX, PosY;
    double Rotate;
  };
  using TSetup = std::function<void(TView&)>;
  // For the row that keeps the default options, in which every gesture is off.
  const TSetup none = [](TView&) {};
  // A zoom is the zoom at the begin times the new distance over the first: 100 * 300 / 200 = 150.
  // 150 * 205 / 300 = 102.5 lies within 5 of 100 and snaps to it. The limits have the last word:
  // 100.5 would snap to 100, but a Min of 101 holds it at 101. A begin at distance 0 offers no
  // ratio, so the zoom stays.
  const struct {
    const char* Name;
    // Runs on a new view before the first record, and may change the zoom or the layer's angle as
    // well as the options.
    TSetup Setup;
    // Builds the records only once the rig exists, because each needs the view's handle. It is a
    // plain function pointer, so these lambdas cannot capture anything.
    std::vector<TGestureInfo> (*Script)(const TRig&);
    // A pan counts from its begin, not from the last record: 100 to 70 scrolls 30. Layer moves are
    // divided by the zoom: 30 pixels at zoom 200 move 15, and 8 pixels make 4, which snaps to 0.
    // Multiplied values are still limited: 40 * 4 = 160 stops at 100. Angles add to the layer's
    // own without being reduced, 300 + 120 = 420, and 21 * 2 = 42, which would snap to 45, stops
    // at the Max of 30.
    TEnd Want;
  } cases[] = {
      {"pinch 200 -> 300", [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 200), r.G(GID_ZOOM, 0, 50, 50, 300), r.G(GID_ZOOM, GF_END, 50, 50, 300)}; },
       {150, -2, -2, 0, 0, 0}},
      {"pinch to 102.5 snaps to 100", [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); v.SetZoom(150); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 300), r.G(GID_ZOOM, 0, 50, 50, 205)}; },
       {100, -2, -2, 0, 0, 0}},
      {"pinch to 9000 limited", [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 100), r.G(GID_ZOOM, 0, 50, 50, 9000)}; },
       {8000, -2, -2, 0, 0, 0}},
      {"multiplied zoom stays under Max",
       [](TView& v) { auto* z = v.Gestures()->Zoom(); z->SetEnabled(true); z->Multiplier = 2; z->Max = 4000; },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 200), r.G(GID_ZOOM, 0, 50, 50, 4500)}; },
       {4000, -2, -2, 0, 0, 0}},
      {"snapped zoom stays over Min",
       [](TView& v) { auto* z = v.Gestures()->Zoom(); z->SetEnabled(true); z->Min = 101; },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 200), r.G(GID_ZOOM, 0, 50, 50, 201)}; },
       {101, -2, -2, 0, 0, 0}},
      {"pinch begun at distance 0", [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 0), r.G(GID_ZOOM, 0, 50, 50, 300)}; },
       {100, -1, -1, 0, 0, 0}},
      {"zoom inertia (on by default)", [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 100), r.G(GID_ZOOM, GF_INERTIA, 50, 50, 300)}; },
       {300, -2, -2, 0, 0, 0}},
      {"zoom not enabled", none,
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ZOOM, GF_BEGIN, 50, 50, 100), r.G(GID_ZOOM, 0, 50, 50, 300)}; },
       {100, -1, -1, 0, 0, 0}},
      {"pan scrolls", [](TView& v) { v.Gestures()->Pan()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, 0, 90, 95), r.G(GID_PAN, 0, 70, 80)}; },
       {100, 30, 20, 0, 0, 0}},
      {"pan inertia moves the view", [](TView& v) { v.Gestures()->Pan()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, GF_INERTIA, 60, 100)}; },
       {100, 40, 0, 0, 0, 0}},
      {"multiplied pan stays in the box",
       [](TView& v) { auto* p = v.Gestures()->Pan(); p->SetEnabled(true); p->Multiplier = 3; p->BoundingBox = {0, 0, 50, 10}; },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, 0, 70, 90)}; },
       {100, 50, 10, 0, 0, 0}},
      {"layer move at zoom 200",
       [](TView& v) { v.Gestures()->LayerMove()->SetEnabled(true); v.SetZoom(200); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, 0, 130, 60)}; },
       {200, -1, -1, 15, -20, 0}},
      {"layer move snaps near 0",
       [](TView& v) { v.Gestures()->LayerMove()->SetEnabled(true); v.SetZoom(200); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, 0, 108, 92)}; },
       {200, -1, -1, 0, 0, 0}},
      {"layer move inertia off by default",
       [](TView& v) { v.Gestures()->LayerMove()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, GF_INERTIA, 130, 60)}; },
       {100, -1, -1, 0, 0, 0}},
      {"multiplied layer move stays in the box",
       [](TView& v) { auto* m = v.Gestures()->LayerMove(); m->SetEnabled(true); m->Multiplier = 4; m->BoundingBox = {-1000, -25, 100, 1000}; },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_PAN, GF_BEGIN, 100, 100), r.G(GID_PAN, 0, 140, 90)}; },
       {100, -1, -1, 100, -25, 0}},
      {"rotate to 43 snaps to 45", [](TView& v) { v.Gestures()->LayerRotate()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ROTATE, GF_BEGIN, 0, 0, RotateArg(0)), r.G(GID_ROTATE, 0, 0, 0, RotateArg(43))}; },
       {100, -1, -1, 0, 0, 45}},
      {"rotate to -88 snaps to -90", [](TView& v) { v.Gestures()->LayerRotate()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ROTATE, GF_BEGIN, 0, 0, RotateArg(0)), r.G(GID_ROTATE, 0, 0, 0, RotateArg(-88))}; },
       {100, -1, -1, 0, 0, -90}},
      {"420 degrees stays", [](TView& v) { v.Gestures()->LayerRotate()->SetEnabled(true); v.CurrentLayer()->SetRotate(300); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ROTATE, GF_BEGIN, 0, 0, RotateArg(0)), r.G(GID_ROTATE, 0, 0, 0, RotateArg(120))}; },
       {100, -1, -1, 0, 0, 420}},
      {"multiplied, snapped angle stays under Max",
       [](TView& v) { auto* o = v.Gestures()->LayerRotate(); o->SetEnabled(true); o->Multiplier = 2; o->Max = 30; },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(GID_ROTATE, GF_BEGIN, 0, 0, RotateArg(0)), r.G(GID_ROTATE, 0, 0, 0, RotateArg(21))}; },
       {100, -1, -1, 0, 0, 30}},
      {"unknown id changes nothing",
       [](TView& v) { v.Gestures()->Zoom()->SetEnabled(true); v.Gestures()->Pan()->SetEnabled(true); },
       [](const TRig& r) { return std::vector<TGestureInfo>{r.G(9, GF_BEGIN, 0, 0, 100), r.G(9, 0, 50, 50, 300), r.G(GID_TWOFINGERTAP, 0, 5, 5, 7)}; },
       {100, -1, -1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new rig for each row, so that no zoom, scroll position or option carries over.
    TRig rig;
    TView& v = *rig.view;
    // The layer gestures act on the current layer, which must be the added one and not the image
    // at index 0.
    ASSERT_EQ(v.LayersCurrent(), 1);
    c.Setup(v);
    // Read after Setup, since a zoom set there can move the scroll position too.
    const int32_t vx = v.ViewX(), vy = v.ViewY();
    rig.Feed(c.Script(rig));
    EXPECT_DOUBLE_EQ(v.Zoom(), c.Want.Zoom);
    // -1: the script leaves the scroll position; -2: a zoom moved it (about the centre).
    if (c.Want.ViewX != -2) { EXPECT_EQ(v.ViewX(), c.Want.ViewX == -1 ? vx : c.Want.ViewX); }
    // The braces keep the macro's own if and else apart from this if.
    if (c.Want.ViewY != -2) { EXPECT_EQ(v.ViewY(), c.Want.ViewY == -1 ? vy : c.Want.ViewY); }
    EXPECT_EQ(v.CurrentLayer()->PosX, c.Want.PosX);
    EXPECT_EQ(v.CurrentLayer()->PosY, c.Want.PosY);
    EXPECT_NEAR(v.CurrentLayer()->Rotate(), c.Want.Rotate, 0.01);
    // Each gesture handle the view received must be closed again, also for gestures it ignores.
    EXPECT_EQ(OpenGestureInfoCount(), 0u);
  }
}

// The program sees every message first; when it handles one the view does nothing.
TEST(IEGestures, HandledByTheProgram) {
  TRig rig;
  TView& v = *rig.view;
  v.Gestures()->Zoom()->SetEnabled(true);
  std::vector<std::string> seen;
  // The handler sees this by reference, so changing it later switches the same handler from
  // handling to passing on.
  bool handle = true;
  v.OnImagingGesture = [&](TObject*, TIEGestureFlags F, TIEGestureID Id, TIESmallPoint P, int32_t Value, int32_t IX,
                           int32_t IY, int32_t Dist, bool& Handled) {
    // Notes the values as the program gets them, already taken apart from the raw record.
    seen.push_back(std::to_string(F) + " " + std::to_string(Id) + " " + std::to_string(P.X) + "," + std::to_string(P.Y) +
                   " " + std::to_string(Value) + " " + std::to_string(IX) + " " + std::to_string(IY) + " " +
                   std::to_string(Dist));
    Handled = handle;
  };
  // The low half of the arguments, 0x123, arrives as 291. The high half 0x0002FFFE arrives twice:
  // as two signed words, -2 and 2, and as one number, 2 * 65536 + 65534 = 196606. The extra flag
  // bit 8 does not reach the program, whose flags read 2.
  rig.Feed({rig.G(GID_ZOOM, GF_BEGIN, 3, 4, 100), rig.G(GID_ZOOM, GF_INERTIA | 8, -7, 9, 0x0002FFFE00000123ull)});
  EXPECT_EQ(seen, (std::vector<std::string>{"1 2 3,4 100 0 0 0", "2 2 -7,9 291 -2 2 196606"}));
  // The pinch option is on, so only the handler's answer keeps the zoom at 100.
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);
  // Not handled by the program: the begin above captured distance 100 at zoom 100.
  handle = false;
  rig.Feed({rig.G(GID_ZOOM, GF_BEGIN, 3, 4, 100), rig.G(GID_ZOOM, 0, 3, 4, 250)});
  // 100 * 250 / 100 = 250: the view now acts although a handler is still attached.
  EXPECT_DOUBLE_EQ(v.Zoom(), 250);
}

// Without a gesture source (the worker's own case) the view leaves the messages to the
// default handling: an enabled pinch changes nothing.
TEST(IEGestures, NoSourceNoChange) {
  TRig rig(false);
  TView& v = *rig.view;
  v.Gestures()->Zoom()->SetEnabled(true);
  // Counts calls without setting Handled, so the handler itself never stops the view.
  int events = 0;
  v.OnImagingGesture = [&](TObject*, TIEGestureFlags, TIEGestureID, TIESmallPoint, int32_t, int32_t, int32_t, int32_t,
                           bool&) { ++events; };
  rig.Feed({rig.G(GID_ZOOM, GF_BEGIN, 3, 4, 100), rig.G(GID_ZOOM, 0, 3, 4, 300)});
  EXPECT_DOUBLE_EQ(v.Zoom(), 100);
  // Without a source the program is not asked either, so not even the event fires.
  EXPECT_EQ(events, 0);
  // The same view picks up the source at the next message and need not be created again. The
  // second pinch then gives 100 * 300 / 100 = 300, with one event for each record.
  UseToolkitGestureSource(true);
  rig.Feed({rig.G(GID_ZOOM, GF_BEGIN, 3, 4, 100), rig.G(GID_ZOOM, 0, 3, 4, 300)});
  EXPECT_DOUBLE_EQ(v.Zoom(), 300);
  EXPECT_EQ(events, 2);
}

}  // namespace ie_gestures_test
