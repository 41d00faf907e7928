#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "raster/Raster32.PaintBox.h"

namespace paint_box_test {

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


// The paint box as a window on a form: the toolkit's paint cycle rebuilds the buffer and
// copies it into the window, cursor, focus and enter/leave come from the input driver.
class PaintBoxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUI::ResetInputState();
    PlatformClock::UseVirtualClock(true, 100000);
    Form = new PlatformUI::TForm(nullptr);
    Form->SetBounds(0, 0, 200, 120);
    Box = New<TCustomPaintBox32>(Form);
    Box->SetBounds(10, 20, 64, 48);
    Box->SetParent(Form);
    Box->OnPaintBuffer = [this](TObject*) {
      ++Rebuilt;
      Box->Buffer()->Clear(Fill);
    };
    Form->HandleNeeded();
  }
  void TearDown() override {
    delete Form;  // frees the box it owns
    PlatformUI::ProcessMessages();
    PlatformUI::ResetInputState();
    PlatformClock::UseVirtualClock(false);
  }
  // A pixel of the box's window ($00RRGGBB), or ~0 without one.
  uint32_t Shown(int32_t X, int32_t Y) {
    PlatformCanvas::TSurface s;
    if (!Box->HandleAllocated() || !PlatformUI::GetWindowSurface(Box->Handle(), s) || X < 0 || Y < 0 ||
        X >= s.Width || Y >= s.Height)
      return ~0u;
    return s.Bits[size_t(Y) * size_t(s.Width) + size_t(X)];
  }
  PlatformUI::TForm* Form = nullptr;
  TCustomPaintBox32* Box = nullptr;
  int Rebuilt = 0;
  TColor32 Fill = 0xFF112233u;
};

TEST_F(PaintBoxWindow, PaintCycleShowsTheBufferAndRebuildsOnlyWhenInvalid) {
  ASSERT_TRUE(Box->HandleAllocated());
  PlatformUI::ProcessMessages();
  EXPECT_EQ(Rebuilt, 1);
  EXPECT_EQ(Shown(0, 0), 0x112233u);  // the window has no alpha
  EXPECT_EQ(Shown(63, 47), 0x112233u);
  PlatformUI::ProcessMessages();
  EXPECT_EQ(Rebuilt, 1);  // nothing invalid, nothing painted

  // Invalidate: one rebuild on the next dispatcher turn, not before.
  Fill = 0xFF445566u;
  Box->Invalidate();
  EXPECT_EQ(Shown(5, 5), 0x112233u);
  PlatformUI::ProcessMessages();
  EXPECT_EQ(Rebuilt, 2);
  EXPECT_EQ(Shown(5, 5), 0x445566u);

  // A recreated window starts blank and is painted again from a rebuilt buffer.
  Box->RecreateWnd();
  EXPECT_EQ(Box->RecreateCount(), 1);
  PlatformUI::ProcessMessages();
  EXPECT_EQ(Rebuilt, 3);
  EXPECT_EQ(Shown(63, 47), 0x445566u);

  // An erase sent anyway is swallowed: the window keeps the buffer's pixels.
  const PlatformUI::HDC dc = PlatformUI::GetDC(Box->Handle());
  EXPECT_EQ(PlatformUI::SendMessage(Box->Handle(), PlatformUI::WM_ERASEBKGND, PlatformUI::WPARAM(dc), 0), 1);
  PlatformUI::ReleaseDC(Box->Handle(), dc);
  EXPECT_EQ(Shown(5, 5), 0x445566u);

  // Direct mode: a reported change reaches the window at once, through a window context;
  // an unreported one stays unseen.
  Box->SetRepaintMode(rmDirect);
  PlatformUI::ProcessMessages();
  Box->Buffer()->SetPixel(30, 30, 0xFF000000u);
  Box->Buffer()->FillRectS(2, 3, 6, 7, 0xFFFFFFFFu);
  EXPECT_EQ(Shown(2, 3), 0xFFFFFFu);
  EXPECT_EQ(Shown(5, 6), 0xFFFFFFu);
  EXPECT_EQ(Shown(6, 7), 0x445566u);
  EXPECT_EQ(Shown(30, 30), 0x445566u);
}

TEST_F(PaintBoxWindow, ResizeGrowsWindowAndBuffer) {
  struct Step {
    int32_t W, H, BufferW, BufferH;
  };
  const Step steps[] = {{100, 60, 104, 88}, {120, 90, 160, 130}, {0, 0, 41, 41}, {150, 30, 190, 70}};
  for (const Step& s : steps) {
    Box->SetBounds(10, 20, s.W, s.H);
    PlatformUI::ProcessMessages();
    PlatformUI::TRect c;
    ASSERT_TRUE(PlatformUI::GetClientRect(Box->Handle(), c));
    EXPECT_EQ(c.Width(), s.W);
    EXPECT_EQ(c.Height(), s.H);
    EXPECT_EQ(Box->Buffer()->Width(), s.BufferW) << s.W;
    EXPECT_EQ(Box->Buffer()->Height(), s.BufferH) << s.W;
    if (s.W > 0) { EXPECT_EQ(Shown(s.W - 1, s.H - 1), 0x112233u) << s.W; }
  }
}

TEST_F(PaintBoxWindow, FocusCursorAndMouseTracking) {
  struct Case {
    uint32_t Options;
    bool Focused;
  };
  for (const Case& k : {Case{0, false}, Case{pboAutoFocus, true}, Case{pboAutoFocus | pboWantArrowKeys, true}}) {
    PlatformUI::SetFocus(Form->Handle());
    Box->Options = k.Options;
    std::vector<std::string> log;
    Box->OnMouseEnter = [&](PlatformUI::TComponent*) { log.push_back("enter"); };
    Box->OnMouseLeave = [&](PlatformUI::TComponent*) { log.push_back("leave"); };
    Box->OnMouseDown = [&](PlatformUI::TComponent*, PlatformUI::TMouseButton, TShiftState, int32_t x, int32_t y) {
      log.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    };
    Box->OnKeyDown = [&](PlatformUI::TComponent*, uint16_t& key, TShiftState) {
      log.push_back("key " + std::to_string(key));
    };
    Box->SetCursor(PlatformUI::crCross);
    PlatformUI::TInputDriver d;
    d.Move(150, 100);
    d.Move(15, 25);
    EXPECT_EQ(PlatformUI::GetCursor(), PlatformUI::crCross);
    EXPECT_TRUE(Box->MouseInControl());
    d.Click(15, 25);
    EXPECT_EQ(Box->Focused(), k.Focused) << k.Options;
    d.KeyDown(PlatformUI::VK_LEFT);
    d.KeyUp(PlatformUI::VK_LEFT);
    d.Move(150, 100);
    EXPECT_EQ(PlatformUI::GetCursor(), PlatformUI::crArrow);
    std::vector<std::string> expected{"enter", "down 5,5"};
    if (k.Focused) expected.push_back("key 37");
    expected.push_back("leave");
    EXPECT_EQ(log, expected) << k.Options;
    Box->OnMouseEnter = Box->OnMouseLeave = nullptr;
    Box->OnMouseDown = nullptr;
    Box->OnKeyDown = nullptr;
  }
}

// A box freed from inside its own buffer painting: the paint cycle touches nothing of it
// afterwards (ASan would report it).
TEST_F(PaintBoxWindow, FreedWhilePaintingItsBuffer) {
  Box->OnPaintBuffer = [this](TObject*) {
    ++Rebuilt;
    delete Box;
  };
  PlatformUI::ProcessMessages();
  EXPECT_EQ(Rebuilt, 1);
  EXPECT_TRUE(Form->Controls().empty());
}

}  // namespace

}  // namespace paint_box_test
