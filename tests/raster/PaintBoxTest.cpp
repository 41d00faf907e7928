#include <gtest/gtest.h>

#include <memory>

#include "raster/Raster32.PaintBox.h"

namespace {

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};

TEST(PaintBox, BufferFollowsTheSizeWithItsMargin) {
  std::unique_ptr<TCustomPaintBox32, TDelete> p(New<TCustomPaintBox32>());
  EXPECT_EQ(p->Width(), 192);
  EXPECT_EQ(p->BufferOversize(), 40);
  struct {
    int w, h, bw, bh;
  } steps[] = {
      {192, 192, 232, 232},  // the start size
      {200, 230, 232, 232},  // within the margin: unchanged
      {300, 100, 340, 140},  // too small: size plus margin
      {310, 120, 340, 140},
      {100, 100, 140, 140},  // far larger than needed
      {0, 0, 41, 41},        // at least 1 x 1
  };
  for (const auto& s : steps) {
    p->SetSize(s.w, s.h);
    EXPECT_EQ(p->Buffer()->Width(), s.bw) << s.w;
    EXPECT_EQ(p->Buffer()->Height(), s.bh) << s.w;
  }
}

TEST(PaintBox, RepaintModesPaintAndFlush) {
  std::unique_ptr<TCustomPaintBox32, TDelete> p(New<TCustomPaintBox32>());
  p->SetSize(64, 48);
  int rebuilt = 0, overlays = 0;
  p->OnPaintBuffer = [&](TObject*) {
    ++rebuilt;
    p->Buffer()->Clear(0xFF112233u);
  };
  p->OnGDIOverlay = [&](TObject*) { ++overlays; };
  p->Paint();
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(overlays, 1);
  EXPECT_EQ(p->Surface()->GetPixel(63, 47), 0xFF112233u);
  EXPECT_FALSE(p->ForceFullRepaint());

  // Direct mode: a changed area is recorded and shown at once, the rest stays.
  p->SetRepaintMode(rmDirect);
  p->Paint();
  p->Buffer()->SetPixel(20, 20, 0xFF000000u);  // unreported: unseen until a full repaint
  p->Buffer()->FillRectS(5, 6, 9, 10, 0xFFFFFFFFu);
  EXPECT_EQ(p->Surface()->GetPixel(5, 6), 0xFFFFFFFFu);
  EXPECT_EQ(p->Surface()->GetPixel(20, 20), 0xFF112233u);
  EXPECT_EQ(p->InvalidRects().Count(), 0);

  // Optimiser mode: changed areas go to the optimiser and come back as tiles.
  p->SetRepaintMode(rmOptimizer);
  p->Paint();
  EXPECT_TRUE(p->RepaintOptimizer()->Enabled());
  p->Buffer()->FillRectS(40, 2, 44, 4, 0xFF00FF00u);
  EXPECT_TRUE(p->RepaintOptimizer()->UpdatesAvailable());

  p->Buffer()->Clear(0xFF445566u);
  p->Flush({0, 0, 10, 10});
  EXPECT_EQ(p->Surface()->GetPixel(9, 9), 0xFF445566u);
  EXPECT_NE(p->Surface()->GetPixel(10, 10), 0xFF445566u);
  p->Flush({-100, -100, 1000, 1000});  // clipped to surface and buffer
  EXPECT_EQ(p->Surface()->GetPixel(63, 47), 0xFF445566u);
  EXPECT_FALSE(ThemeNexus().ThemesActive());
  EXPECT_EQ(ThemeNexus().WindowHandle(), 0u);
}

}  // namespace
