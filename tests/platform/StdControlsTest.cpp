// The one-line edit driven by keys and the mouse, its caret and painted selection; the
// dialog provider's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/InputDriver.h"
#include "platform/StdControls.h"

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
