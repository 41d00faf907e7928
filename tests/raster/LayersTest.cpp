/*
 * Checks what a layer collection reports to its listeners, how it orders layers, and how it routes
 * the mouse and maps coordinates. TLog hooks the collection's callbacks and turns each into a line
 * of text, so a test compares an ordered transcript and the order of calls matters as much as
 * their presence. Steps build on the state left by earlier ones, so removing a Take or a move
 * changes what the next expectation sees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/Raster32.Layers.h"

namespace layers_test {

namespace {

// Keeps the bare pointers it is told about. They serve only for comparison, since the layer may be
// gone by the time a test looks.
class TLoggedLayer : public TCustomLayer {
 public:
  using TCustomLayer::TCustomLayer;
  void Notification(TCustomLayer* Layer) override { Told.push_back(Layer); }
  std::vector<TCustomLayer*> Told;
};

// The callbacks capture this, so a TLog must stay at one address once Attach has run.
struct TLog {
  std::vector<std::string> Lines;
  void Attach(TLayerCollection& c) {
    c.OnChanging = [this](TObject*) { Lines.push_back("changing"); };
    c.OnChange = [this](TObject*) { Lines.push_back("change"); };
    c.OnGDIUpdate = [this](TObject*) { Lines.push_back("gdi"); };
    c.OnLayerUpdated = [this](TObject*, TCustomLayer*) { Lines.push_back("layer"); };
    c.OnListNotify = [this](TLayerCollection*, TLayerListNotification a, TCustomLayer*, int32_t i) {
      // Indexed by the notification value, so this order must follow the enumerators.
      static const char* names[] = {"added", "inserted", "deleted", "cleared"};
      Lines.push_back(std::string(names[a]) + " " + std::to_string(i));
    };
  }
  // Hands over the lines and leaves the log empty, so each expectation covers only what happened
  // since the last call.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }
};

using V = std::vector<std::string>;

TEST(Layers, ListNotificationsAndBrackets) {
  TLayerCollection c;
  TLog log;
  log.Attach(c);
  TCustomLayer* a = c.Add<TCustomLayer>();
  // Add announces the new item after the bracket has closed, while Insert, Delete and Clear
  // announce inside it.
  EXPECT_EQ(log.Take(), (V{"changing", "change", "added 0"}));
  c.Add<TCustomLayer>();
  log.Take();
  TCustomLayer* i = c.Insert<TCustomLayer>(-5);  // clamped to the front
  EXPECT_EQ(i->Index(), 0);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(log.Take(), (V{"changing", "inserted 0", "change"}));
  c.Delete(1);  // a
  EXPECT_EQ(log.Take(), (V{"changing", "deleted 1", "change"}));
  EXPECT_EQ(c.Count(), 2);
  c.Clear();
  // Clear removes from the last index down, so every reported index is valid at that moment, then
  // sends one "cleared" with -1. A single bracket surrounds it all.
  EXPECT_EQ(log.Take(), (V{"changing", "deleted 1", "deleted 0", "cleared -1", "change"}));
  EXPECT_EQ(c.Count(), 0);
}

TEST(Layers, SetIndexClampsAndBracketsVisibleMoves) {
  TLayerCollection c;
  TCustomLayer* l[3] = {c.Add<TCustomLayer>(), c.Add<TCustomLayer>(), c.Add<TCustomLayer>()};
  TLog log;
  log.Attach(c);
  struct {
    int layer, to, want;
  } cases[] = {{0, 99, 2}, {0, -3, 0}, {1, 1, 1}, {2, 1, 1}};
  // The moves run on one list: order 0,1,2 becomes 1,2,0, then 0,1,2 again, stays, and ends as
  // 0,2,1.
  for (const auto& k : cases) {
    l[k.layer]->SetIndex(k.to);
    EXPECT_EQ(l[k.layer]->Index(), k.want);
  }
  // Four calls give three brackets, because moving layer 1 to the index it already has reports
  // nothing.
  EXPECT_EQ(log.Take(), (V{"changing", "change", "changing", "change", "changing", "change"}));
  l[0]->SetVisible(false);
  log.Take();
  l[0]->BringToFront();  // an invisible layer moves without a collection change
  EXPECT_EQ(l[0]->Index(), 2);
  EXPECT_TRUE(log.Take().empty());
  l[0]->SendToBack();
  EXPECT_EQ(l[0]->Index(), 0);
}

TEST(Layers, ChangeOrderVisibilityAndOverlay) {
  TLayerCollection c;
  TCustomLayer* l = c.Add<TCustomLayer>();
  TLog log;
  log.Attach(c);
  l->OnChange = [&](TObject*) { log.Lines.push_back("own"); };
  l->Changed();
  EXPECT_EQ(log.Take(), (V{"layer", "change", "own"}));
  l->SetVisible(false);  // forced: the area it leaves is repainted
  EXPECT_EQ(log.Take(), (V{"layer", "own"}));
  // The force flag lasts for one update only; left set, the hidden layer would go on reporting to
  // the collection.
  EXPECT_EQ(l->LayerOptions() & LOB_FORCE_UPDATE, 0u);
  l->Changed();
  EXPECT_EQ(log.Take(), (V{"own"}));
  // The layer is still hidden here, yet an overlay reports through OnGDIUpdate instead of the
  // layer and change callbacks.
  l->SetLayerOptions(l->LayerOptions() | LOB_GDI_OVERLAY);
  EXPECT_EQ(log.Take(), (V{"gdi", "own"}));
  l->SetLayerOptions(LOB_VISIBLE | LOB_NO_UPDATE);
  log.Take();
  // LOB_NO_UPDATE silences even the layer's own handler, which hiding does not.
  l->Changed();
  EXPECT_TRUE(log.Take().empty());
  l->SetLayerOptions(LOB_VISIBLE);
  log.Take();
  l->BeginUpdate();
  l->Changed();
  EXPECT_TRUE(log.Take().empty());
  l->EndUpdate();
}

TEST(Layers, ClicksCaptureAndFreeNotifications) {
  TLayerCollection c;
  TLoggedLayer* back = c.Add<TLoggedLayer>();
  TLoggedLayer* front = c.Add<TLoggedLayer>();
  front->SetLayerOptions(LOB_VISIBLE | LOB_MOUSE_EVENTS);
  back->SetLayerOptions(LOB_VISIBLE | LOB_MOUSE_EVENTS);
  // Front answers only for X below 10, so a press at 5 hits it and a press at 50 falls through to
  // back.
  front->OnHitTest = [](TObject*, int32_t X, int32_t, bool& passed) { passed = X < 10; };
  int clicks = 0, doubles = 0;
  front->OnClick = [&](TObject*) { ++clicks; };
  front->OnDblClick = [&](TObject*) { ++doubles; };
  EXPECT_EQ(c.MouseDown(mbLeft, ssLeft, 5, 5), front);
  EXPECT_EQ(c.MouseListener(), front);
  EXPECT_EQ(front->LayerStates(), lsMouseLeft);
  EXPECT_EQ(c.MouseMove(ssLeft, 50, 5), front);  // captured even outside
  EXPECT_EQ(c.MouseUp(mbLeft, 0, 50, 5), front);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(c.MouseListener(), nullptr);
  c.MouseDown(mbLeft, ssLeft | ssDouble, 5, 5);
  c.MouseUp(mbLeft, 0, 5, 5);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(clicks, 1);  // the double click's release is no click
  EXPECT_EQ(c.MouseDown(mbRight, ssRight, 50, 5), back);
  // The right button was never released, so handing the capture over must itself clear the old
  // listener's button state.
  c.SetMouseListener(front);
  EXPECT_EQ(back->LayerStates(), 0u);

  TLoggedLayer* third = c.Add<TLoggedLayer>();
  third->AddNotification(back);
  third->AddNotification(front);
  // This touches front's own list, not third's, so both layers are still told when third goes.
  front->RemoveNotification(back);
  c.Delete(third->Index());
  EXPECT_EQ(front->Told, std::vector<TCustomLayer*>{third});
  EXPECT_EQ(back->Told, std::vector<TCustomLayer*>{third});
  c.Delete(front->Index());  // the capturing layer leaves: the capture ends
  EXPECT_EQ(c.MouseListener(), nullptr);

  const TFloatPoint p{3, 4};
  EXPECT_EQ(c.LocalToViewport(p, true), p);
  c.OnGetViewportScale = [](TObject*, float& sx, float& sy) { sx = 2, sy = 0.5f; };
  c.OnGetViewportShift = [](TObject*, float& dx, float& dy) { dx = 10, dy = -1; };
  // Scale comes before shift: 3 * 2 + 10 = 16 and 4 * 0.5 - 1 = 1. The inverse below undoes the
  // shift first.
  EXPECT_EQ(c.LocalToViewport(p, true), (TFloatPoint{16, 1}));
  EXPECT_EQ(c.LocalToViewport(p, false), p);
  EXPECT_EQ(c.ViewportToLocal(TFloatPoint{16, 1}, true), p);
}

}  // namespace

}  // namespace layers_test
