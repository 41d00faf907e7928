#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "raster/Raster32.RepaintOpt.h"

namespace repaint_opt_test {

namespace {

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};

// A layer painting one rectangle.
class TRectLayer : public TCustomLayer {
 public:
  using TCustomLayer::TCustomLayer;
  void Paint(TBitmap32* Buffer) override { Buffer->FillRectS(R.Left, R.Top, R.Right, R.Bottom, 0xFF00FF00u); }
  TRect R{0, 0, 0, 0};
};

// The pixels of a rectangle list.
std::vector<int> Cover(TRectList& rects, int w, int h) {
  std::vector<int> c(w * h, 0);
  for (int i = 0; i < rects.Count(); ++i) {
    const TRect r = rects.Items(i);
    for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, h); ++y)
      for (int x = std::max(r.Left, 0); x < std::min(r.Right, w); ++x) c[y * w + x] = 1;
  }
  return c;
}

TEST(RepaintOptimizer, OldAndNewLayerAreasAfterAMove) {
  std::unique_ptr<TBitmap32, TDelete> buffer(New<TBitmap32>(200, 150));
  TRectList invalid;
  TMicroTilesRepaintOptimizer opt(buffer.get(), &invalid);
  opt.SetAdaptiveMode(false);
  TLayerCollection layers;
  opt.RegisterLayerCollection(&layers);
  opt.SetEnabled(true);
  TRectLayer* l = layers.Add<TRectLayer>();
  EXPECT_TRUE(opt.UpdatesAvailable());
  opt.PerformOptimization();  // the first pass: the whole buffer after the reset
  ASSERT_EQ(invalid.Count(), 1);
  EXPECT_EQ(invalid.Items(0), (TRect{0, 0, 200, 150}));
  invalid.Clear();
  EXPECT_FALSE(opt.UpdatesAvailable());

  l->R = {10, 10, 30, 25};
  l->Changed();
  EXPECT_NE(l->LayerOptions() & LOB_INVALID, 0u);
  opt.PerformOptimization();
  EXPECT_EQ(l->LayerOptions() & LOB_INVALID, 0u);
  std::vector<int> want(200 * 150, 0);
  auto mark = [&](TRect r) {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) want[y * 200 + x] = 1;
  };
  mark({10, 10, 30, 25});
  EXPECT_EQ(Cover(invalid, 200, 150), want);
  invalid.Clear();

  // Moved: both the old and the new area are invalid.
  l->R = {100, 60, 140, 90};
  l->Changed();
  opt.PerformOptimization();
  mark({100, 60, 140, 90});
  EXPECT_EQ(Cover(invalid, 200, 150), want);
  invalid.Clear();

  // A buffer area change and the area a deleted layer leaves.
  opt.AreaUpdateHandler(buffer.get(), {150, 5, 160, 9}, AreaInfoRect);
  layers.Delete(0);
  opt.PerformOptimization();
  std::vector<int> want2(200 * 150, 0);
  for (int y = 5; y < 9; ++y)
    for (int x = 150; x < 160; ++x) want2[y * 200 + x] = 1;
  for (int y = 60; y < 90; ++y)
    for (int x = 100; x < 140; ++x) want2[y * 200 + x] = 1;
  EXPECT_EQ(Cover(invalid, 200, 150), want2);
  opt.SetEnabled(false);
}

TEST(RepaintOptimizer, AdaptiveLevelsFollowTheClock) {
  std::unique_ptr<TBitmap32, TDelete> buffer(New<TBitmap32>(100, 100));
  TRectList invalid;
  TMicroTilesRepaintOptimizer opt(buffer.get(), &invalid);
  int64_t now = 0;
  opt.Clock = [&] { return now; };
  opt.SetEnabled(true);
  // A full repaint takes 10 ms.
  opt.BeginPaintBuffer();
  now += 10;
  opt.EndPaintBuffer();
  EXPECT_EQ(opt.PerformanceLevel(), 0);
  // Optimised repaints taking longer raise the level (at most 2), the delta by 250 ms.
  invalid.Add({0, 0, 5, 5});
  for (int i = 0; i < 3; ++i) {
    opt.BeginPaintBuffer();
    now += 20;
    opt.EndPaintBuffer();
  }
  EXPECT_EQ(opt.PerformanceLevel(), 2);
  EXPECT_EQ(opt.TimeDelta(), 1750);
  // At level 2 the list is emptied: a full repaint.
  opt.AreaUpdateHandler(nullptr, {1, 1, 3, 3}, AreaInfoRect);
  opt.PerformOptimization();
  EXPECT_EQ(invalid.Count(), 0);
  // Once the next check time has passed, the level drops.
  now += 5000;
  opt.AreaUpdateHandler(nullptr, {1, 1, 3, 3}, AreaInfoRect);
  opt.PerformOptimization();
  EXPECT_EQ(opt.PerformanceLevel(), 1);
  EXPECT_EQ(opt.TimeDelta(), 1000);
  ASSERT_EQ(invalid.Count(), 1);
  EXPECT_EQ(invalid.Items(0), (TRect{0, 0, 32, 32}));  // level 1 rounds to whole tiles
}

}  // namespace

}  // namespace repaint_opt_test
