// The one-line edit driven by keys and the mouse, its caret and painted selection; the
// dialog provider's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/StdControls.h"

namespace std_controls_test {

using namespace PlatformUI;

namespace {

TEST(StdControls, EditTypingSelectionAndLimits) {
  ResetInputState();
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 60);
  auto* edit = new TEdit(&form);
  edit->SetBounds(10, 10, 150, 24);
  edit->SetParent(&form);
  int changes = 0;
  edit->OnChange = [&](TComponent*) { ++changes; };
  form.HandleNeeded();
  TInputDriver d;
  d.Click(20, 20);
  EXPECT_TRUE(edit->Focused());
  EXPECT_EQ(CaretOwner(), edit->Handle());
  EXPECT_TRUE(CaretVisible());
  d.RunScript("type Hallo Welt\n"
              "keydown shift\nkeydown left\nkeyup left\nkeydown left\nkeyup left\nkeyup shift\n"
              "type ä\n"
              "keydown home\nkeydown delete\nkeydown end\nkeydown back\n",
              &form);
  EXPECT_EQ(edit->Text(), "allo We");
  EXPECT_EQ(changes, 10 + 1 + 1 + 1);
  // Control characters are not text; the limit cuts what does not fit.
  edit->MaxLength = 9;
  d.Type(U"\x01\x1b" U"xyz");
  EXPECT_EQ(edit->Text(), "allo Wexy");
  // Shift+Home selects back to the start; the selection paints inverted.
  d.RunScript("keydown shift\nkeydown home\nkeyup shift\n", &form);
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 9);
  ProcessMessages();
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(CaptureWindow(edit->Handle(), px, w, h));
  // Client row 1 (window row 3, under the 2-pixel edge) lies in the leading above the
  // glyphs: white there, inverted to black under the selection.
  int dark = 0;
  for (int32_t x = 4; x < 34; ++x) dark += (px[size_t(3) * w + x] & 0xFFFFFF) == 0;
  EXPECT_EQ(dark, 30);
  d.Type(U"Z");
  EXPECT_EQ(edit->Text(), "Z");
  // Focus elsewhere takes the caret.
  form.SetFocus();
  EXPECT_EQ(CaretOwner(), HWND::None);
  ResetInputState();
}

// The caret blinks on the virtual clock by inverting its rectangle in the window surface;
// paints never see it and it survives them; hiding, moving and destroying put the pixels
// back.
class CaretBlink : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInputState();
    PlatformClock::UseVirtualClock(true, 5000);
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 120, 80);
    Box = new TCustomControl(Form);
    Box->SetBounds(10, 10, 50, 30);
    Box->ControlStyle |= csOpaque;  // no erasing: a paint starts from the window's pixels
    Box->SetParent(Form);
    Box->OnPaint = [this](TCustomControl* c) {
      PlatformCanvas::TSurface s;
      if (PlatformCanvas::GetSurface(c->Canvas().Handle(), s) && s.Width > 5 && s.Height > 4)
        SeenByPaint.push_back(s.Bits[size_t(4) * size_t(s.Width) + 5] & 0xFFFFFF);
      PlatformCanvas::FillRect(c->Canvas().Handle(), PlatformCanvas::TClip{0, 0, 50, 30}, 0xFFFFFF);
    };
    Form->HandleNeeded();
    ProcessMessages();
  }
  void TearDown() override {
    DestroyCaret();
    delete Form;
    SetCaretBlinkTime(530);
    ProcessMessages();
    PlatformClock::UseVirtualClock(false);
    ResetInputState();
  }
  uint32_t Px(int32_t X, int32_t Y) {
    PlatformCanvas::TSurface s;
    if (!GetWindowSurface(Box->Handle(), s)) return ~0u;
    return s.Bits[size_t(Y) * size_t(s.Width) + size_t(X)] & 0xFFFFFF;
  }
  void Step(uint64_t Ms) {
    PlatformClock::AdvanceClock(Ms);
    ProcessMessages();
  }
  TForm* Form = nullptr;
  TCustomControl* Box = nullptr;
  std::vector<uint32_t> SeenByPaint;
};

TEST_F(CaretBlink, BlinksOnTheClockAndStaysOutOfPaints) {
  ASSERT_EQ(Px(5, 4), 0xFFFFFFu);
  ASSERT_TRUE(CreateCaret(Box->Handle(), 2, 10));
  ASSERT_TRUE(SetCaretPos(5, 4));
  EXPECT_FALSE(CaretDrawn());  // created hidden
  ASSERT_TRUE(ShowCaret(Box->Handle()));
  struct Half {
    uint64_t Ms;
    bool Drawn;
  };
  // Shown at once, then each half blink of 530 ms.
  EXPECT_TRUE(CaretDrawn());
  for (const Half& s : {Half{529, true}, Half{1, false}, Half{529, false}, Half{1, true}, Half{530, false}, Half{530, true}}) {
    Step(s.Ms);
    EXPECT_EQ(CaretDrawn(), s.Drawn) << s.Ms;
    EXPECT_EQ(Px(5, 4), s.Drawn ? 0u : 0xFFFFFFu);
    EXPECT_EQ(Px(6, 13), s.Drawn ? 0u : 0xFFFFFFu);  // the far corner of 2 x 10
    EXPECT_EQ(Px(7, 4), 0xFFFFFFu);
    EXPECT_EQ(Px(5, 14), 0xFFFFFFu);
  }
  // A paint while the caret is on: the paint context sees the plain pixels, and the caret
  // is back over them afterwards, inverted once.
  Box->Invalidate();
  ProcessMessages();
  ASSERT_FALSE(SeenByPaint.empty());
  EXPECT_EQ(SeenByPaint.back(), 0xFFFFFFu);
  EXPECT_TRUE(CaretDrawn());
  EXPECT_EQ(Px(5, 4), 0u);
  // Moving: the old place is restored, the new one shown and the cycle starts again.
  Step(300);
  ASSERT_TRUE(SetCaretPos(20, 4));
  EXPECT_EQ(Px(5, 4), 0xFFFFFFu);
  EXPECT_EQ(Px(20, 4), 0u);
  Step(529);
  EXPECT_TRUE(CaretDrawn());
  // Hidden: restored and no more blinking; nested hides need as many shows.
  HideCaret(Box->Handle());
  HideCaret(Box->Handle());
  EXPECT_EQ(Px(20, 4), 0xFFFFFFu);
  Step(2000);
  EXPECT_FALSE(CaretDrawn());
  ShowCaret(Box->Handle());
  EXPECT_FALSE(CaretDrawn());
  ShowCaret(Box->Handle());
  EXPECT_TRUE(CaretDrawn());
  // Destroyed while on: restored, and its timer is gone.
  const size_t timers = PlatformClock::TimerCount();
  ASSERT_TRUE(DestroyCaret());
  EXPECT_EQ(Px(20, 4), 0xFFFFFFu);
  EXPECT_EQ(PlatformClock::TimerCount(), timers - 1);
}

TEST_F(CaretBlink, BlinkTimesSizesAndAFreedOwner) {
  struct Case {
    uint32_t Set, Used;
  };
  for (const Case& k : {Case{0, PlatformClock::TimerMinimum}, Case{100, 100}, Case{0xFFFFFFFFu, PlatformClock::TimerMaximum}}) {
    SetCaretBlinkTime(k.Set);
    EXPECT_EQ(GetCaretBlinkTime(), k.Used);
  }
  SetCaretBlinkTime(100);
  // Sizes and places at the ends of the integers: clipped to the client area.
  ASSERT_TRUE(CreateCaret(Box->Handle(), INT32_MAX, INT32_MAX));
  SetCaretPos(INT32_MIN, INT32_MIN);  // ends left of and above the client area
  ShowCaret(Box->Handle());
  EXPECT_EQ(Px(0, 0), 0xFFFFFFu);
  SetCaretPos(-100, -100);
  EXPECT_EQ(Px(0, 0), 0u);  // the whole client area, inverted
  EXPECT_EQ(Px(49, 29), 0u);
  SetCaretPos(INT32_MAX, INT32_MAX);
  EXPECT_EQ(Px(0, 0), 0xFFFFFFu);
  EXPECT_EQ(Px(49, 29), 0xFFFFFFu);
  SetCaretPos(48, 28);
  EXPECT_EQ(Px(49, 29), 0u);
  Step(100);
  EXPECT_EQ(Px(49, 29), 0xFFFFFFu);
  // The owner freed while the caret blinks: forgotten, the timer stops.
  delete Box;
  Box = nullptr;
  Step(1000);
  EXPECT_EQ(CaretOwner(), HWND::None);
  EXPECT_FALSE(CaretDrawn());
  EXPECT_EQ(PlatformClock::TimerCount(), 0u);
}

TEST(StdControls, DialogsAreAnsweredByTheProviderElseCancelled) {
  ClearDialogLog();
  TDialogRequest r{"message", "Frage", "Speichern?", {mrYes, mrNo, mrCancel}};
  EXPECT_EQ(ShowDialog(r).Result, mrCancel);
  SetDialogProvider([](const TDialogRequest& q) {
    return TDialogAnswer{q.Kind == "open" ? mrOk : mrNo, q.Kind == "open" ? "/tmp/a.png" : ""};
  });
  EXPECT_EQ(ShowDialog(r).Result, mrNo);
  const TDialogAnswer a = ShowDialog(TDialogRequest{"open", "Öffnen", "", {}});
  EXPECT_EQ(a.Result, mrOk);
  EXPECT_EQ(a.Value, "/tmp/a.png");
  SetDialogProvider(nullptr);
  ASSERT_EQ(DialogLog().size(), 3u);
  EXPECT_EQ(DialogLog()[2].Kind, "open");
  EXPECT_EQ(DialogLog()[0].Text, "Speichern?");
}

}  // namespace

}  // namespace std_controls_test
