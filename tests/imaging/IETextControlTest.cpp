// The text control driven like a user would (keys, clicks, drags through the input driver):
// the character and format model, caret movements and selection, the shortcuts and their
// dialogs, the clipboard block (read back by a Python struct reader) and damaged blocks;
// layout and painting onto a canvas: margins, alignment, justification, wrapping, zoom,
// the formatted string, automatic height, and glyphs against PIL's DejaVu Sans.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/core/util/IEColorDialog.h"
#include "imaging/view/ietextc.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_text_control_test {

using namespace IEViews;
using namespace IEViews::TextControlMessages;
using namespace PlatformUI;

namespace {

constexpr uint32_t CF_UNICODETEXT = 13;

std::u16string U16(const std::string& S) { return std::u16string(S.begin(), S.end()); }
std::string Narrow(const std::u16string& S) { return std::string(S.begin(), S.end()); }

std::vector<uint8_t> ClipData(uint32_t Format) {
  if (!Platform::OpenClipboard()) return {};
  std::vector<uint8_t> d = Platform::GetClipboardData(Format);
  Platform::CloseClipboard();
  return d;
}

std::vector<int32_t> RefCounts(TIETextControl& C) {
  std::vector<int32_t> r;
  for (const TIECharInfo& f : C.TextFormat()) r.push_back(f.refcount);
  return r;
}

// A form with one focused text control of DejaVu Sans at 20 pixels.
struct TEditorFixture {
  TForm Form{nullptr};
  TIETextControl* C;
  TInputDriver D;
  explicit TEditorFixture(int32_t W = 300, int32_t H = 120) {
    ResetInputState();
    InitTextMemoUnit();
    Form.SetBounds(0, 0, W + 40, H + 40);
    C = new TIETextControl(&Form);
    C->Name = "memo";
    C->DefaultFont().Name = "DejaVu Sans";
    C->DefaultFont().Height = -20;
    C->BorderPen().Style = psClear;
    C->SetBounds(10, 10, W, H);
    C->SetParent(&Form);
    C->Init();
    Form.HandleNeeded();
    C->SetFocus();
    ProcessMessages();
  }
  ~TEditorFixture() { ResetInputState(); }
  void Run(const std::string& Script) {
    D.RunScript(Script, &Form);
    ProcessMessages();
  }
  void SetText(const std::string& T) {
    C->SetText(U16(T));
    C->TextFormat().clear();
    C->TextFormatRef().clear();
    C->Init();
    ProcessMessages();
  }
  // Screen point of the left edge of character I, in its line's middle.
  TPoint At(int32_t I, int32_t Dx = 1) {
    const TPoint p = C->ClientToScreen({C->PosX(I) + Dx, C->PosY(I) + 5});
    return p;
  }
};

std::string Keys(std::initializer_list<const char*> Names, const char* Mod = nullptr) {
  std::string s;
  if (Mod) s += std::string("keydown ") + Mod + "\n";
  for (const char* k : Names) s += std::string("keydown ") + k + "\nkeyup " + k + "\n";
  if (Mod) s += std::string("keyup ") + Mod + "\n";
  return s;
}

// ---- the character model -------------------------------------------------------------

TEST(IETextControl, TypingEditingAndSharedFormats) {
  TEditorFixture f;
  struct Step {
    std::string Script;
    std::string Text;
    std::vector<int32_t> Refcounts;
    int32_t Caret, SelStart, SelStop;
  };
  const Step steps[] = {
      // One format for all four characters, the line break included.
      {"type ab\n" + Keys({"return"}) + "type c\n", "ab\nc", {4}, 4, 0, 0},
      // Select "b" and make it bold: a second format.
      {Keys({"home"}, "ctrl") + Keys({"right"}) + Keys({"right"}, "shift"), "ab\nc", {4}, 2, 1, 2},
      {Keys({"b"}, "ctrl"), "ab\nc", {3, 1}, 2, 1, 2},
      // Deleting the selection leaves the bold format unused.
      {Keys({"delete"}), "a\nc", {3, 0}, 1, 0, 0},
      // Backspace at the start does nothing; overwrite mode replaces.
      {Keys({"home"}, "ctrl") + Keys({"back"}), "a\nc", {3, 0}, 0, 0, 0},
      {Keys({"45"}) + "type xy\n", "xyc", {3, 0}, 2, 0, 0},
      {Keys({"45"}) + "type z\n", "xyzc", {4, 0}, 3, 0, 0},
  };
  for (const Step& s : steps) {
    f.Run(s.Script);
    SCOPED_TRACE(s.Script);
    EXPECT_EQ(Narrow(f.C->Text()), s.Text);
    EXPECT_EQ(RefCounts(*f.C), s.Refcounts);
    EXPECT_EQ(f.C->InsertPos(), s.Caret);
    EXPECT_EQ(f.C->SelStart(), s.SelStart);
    EXPECT_EQ(f.C->SelStop(), s.SelStop);
  }
  // Control characters typed are no text.
  f.D.Type(U"\x01\x7f\t");
  EXPECT_EQ(Narrow(f.C->Text()), "xyzc");
  // The bold format goes; the references follow the renumbering.
  f.C->SetInsertPos(4);
  f.C->InsertingCharInfo().style = fsItalic;
  f.C->AddChar(u'!');
  f.C->RemoveUnreferenced();
  ASSERT_EQ(f.C->TextFormat().size(), 2u);
  EXPECT_EQ(f.C->TextFormat()[1].style, fsItalic);
  EXPECT_EQ(f.C->CharRef(4), 1);
  EXPECT_EQ(f.C->CharRef(0), 0);
}

TEST(IETextControl, CaretMovementsAndSelection) {
  TEditorFixture f;
  struct Case {
    const char* Text;
    int32_t From;
    std::string Script;
    int32_t Caret, SelStart, SelStop;
  };
  const Case cases[] = {
      {"hello big world", 8, Keys({"left"}, "ctrl"), 6, 0, 0},
      {"hello big world", 6, Keys({"left"}, "ctrl"), 0, 0, 0},
      {"hello big world", 0, Keys({"right"}, "ctrl"), 5, 0, 0},
      {"hello big world", 12, Keys({"right"}, "ctrl"), 14, 0, 0},
      {"ab\ncde\nf", 4, Keys({"home"}), 3, 0, 0},
      {"ab\ncde\nf", 4, Keys({"end"}), 6, 0, 0},
      {"ab\ncde\nf", 5, Keys({"up"}), 2, 0, 0},
      {"ab\ncde\nf", 1, Keys({"down"}), 4, 0, 0},
      {"ab\ncde\nf", 1, Keys({"up"}), 1, 0, 0},
      {"ab\ncde\nf", 4, Keys({"end"}, "ctrl"), 8, 0, 0},
      {"ab\ncde\nf", 0, Keys({"right", "right"}, "shift"), 2, 0, 2},
      {"ab\ncde\nf", 4, Keys({"right", "right", "left", "left", "left"}, "shift"), 3, 3, 4},
      {"ab\ncde\nf", 2, Keys({"left"}), 1, 0, 0},
      {"ab\ncde\nf", 0, Keys({"left"}), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " from " + std::to_string(c.From) + ": " + c.Script);
    f.SetText(c.Text);
    f.C->SetInsertPos(c.From);
    f.C->Invalidate();
    ProcessMessages();
    f.Run(c.Script);
    EXPECT_EQ(f.C->InsertPos(), c.Caret);
    EXPECT_EQ(f.C->SelStart(), c.SelStart);
    EXPECT_EQ(f.C->SelStop(), c.SelStop);
  }
}

TEST(IETextControl, HeightStepsTowardAndAwayFromZero) {
  TEditorFixture f;
  struct Case {
    int32_t From;
    const char* Key;
    int32_t To;
  };
  const Case cases[] = {{-12, "f2", -13}, {1, "f1", 1}, {12, "f1", 11}, {-1, "f1", 1},
                        {12, "f2", 13},   {0, "f2", 1}, {INT32_MIN, "f2", INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " " + c.Key);
    f.C->InsertingCharInfo().height = c.From;
    const uint16_t key = std::string(c.Key) == "f1" ? VK_F1 : VK_F2;
    uint16_t k = key;
    f.C->KeyDown(k, ssShift);
    EXPECT_EQ(f.C->InsertingCharInfo().height, c.To);
    // Without Shift the key does nothing.
    k = key;
    f.C->KeyDown(k, 0);
    EXPECT_EQ(f.C->InsertingCharInfo().height, c.To);
  }
  // Applied to the selected characters' formats.
  f.SetText("abc");
  f.C->SetSelection(0, 2);
  uint16_t k = VK_F2;
  f.C->KeyDown(k, ssShift);
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(0))].height, -21);
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(2))].height, -20);
}

TEST(IETextControl, ShortcutsDialogsAndFontLock) {
  TEditorFixture f;
  ClearDialogLog();
  SetDialogProvider([](const TDialogRequest& r) {
    return r.Kind == "font" ? TDialogAnswer{mrOk, "DejaVu Serif;-30;2;255"} : TDialogAnswer{};
  });
  IESetColorDialogAnswer({TColor(0x00FF00), {}});
  f.SetText("abc def");
  f.C->SetSelection(4, 7);
  f.C->SetIsFontLocked(true);
  f.Run(Keys({"f", "g"}, "ctrl"));
  EXPECT_TRUE(DialogLog().empty());
  EXPECT_EQ(f.C->TextFormat().size(), 1u);
  // Bold still toggles in the formats.
  f.Run(Keys({"b"}, "ctrl"));
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(5))].style, fsBold);
  f.C->SetIsFontLocked(false);
  f.Run(Keys({"f"}, "ctrl"));
  ASSERT_EQ(DialogLog().size(), 1u);
  EXPECT_EQ(DialogLog()[0].Text, "DejaVu Sans;-20;0;0");
  const TIECharInfo& sel = f.C->TextFormat()[size_t(f.C->CharRef(5))];
  EXPECT_EQ(sel.name, "DejaVu Serif");
  EXPECT_EQ(sel.height, -30);
  EXPECT_EQ(sel.style, fsItalic);
  EXPECT_EQ(sel.color, 255);
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(0))].name, "DejaVu Sans");
  f.Run(Keys({"g"}, "ctrl"));
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(6))].brushColor, 0x00FF00);
  EXPECT_EQ(f.C->InsertingCharInfo().brushColor, 0x00FF00);
  // Italic of a selection takes the first selected character's style, bit inverted.
  f.C->SetSelection(3, 7);
  f.Run(Keys({"i"}, "ctrl"));
  for (int32_t i = 3; i < 7; ++i) EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(i))].style, fsItalic) << i;
  // Alignment: every character of the caret's line and the typing format.
  f.SetText("ab\ncd");
  f.C->SetInsertPos(4);
  f.Run(Keys({"e"}, "ctrl"));
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(3))].align, iejCenter);
  EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(0))].align, iejLeft);
  EXPECT_EQ(f.C->InsertingCharInfo().align, iejCenter);
  SetDialogProvider(nullptr);
  IESetColorDialogAnswer({});
  ClearDialogLog();
}

// ---- mouse ---------------------------------------------------------------------------

TEST(IETextControl, ClicksDragsAndDoubleClicks) {
  TEditorFixture f;
  f.SetText("one two three");
  int moved = 0;
  f.C->OnCursorMoved = [&](TComponent*) { ++moved; };
  TPoint p = f.At(5);
  f.D.Click(p.X, p.Y);
  EXPECT_EQ(f.C->InsertPos(), 5);
  EXPECT_EQ(moved, 1);
  // Shift+click extends from the previous press point.
  p = f.At(9);
  f.D.KeyDown(VK_SHIFT);
  f.D.Click(p.X, p.Y);
  f.D.KeyUp(VK_SHIFT);
  EXPECT_EQ(f.C->InsertPos(), 9);
  EXPECT_EQ(f.C->SelStart(), 5);
  EXPECT_EQ(f.C->SelStop(), 9);
  // A drag selects between press and current point; a plain press clears.
  const TPoint a = f.At(2), b = f.At(11);
  f.D.Press(a.X, a.Y);
  EXPECT_EQ(f.C->SelStop(), 0);
  f.D.Move(b.X, b.Y);
  f.D.Release(b.X, b.Y);
  EXPECT_EQ(f.C->SelStart(), 2);
  EXPECT_EQ(f.C->SelStop(), 11);
  // A double click selects the word, trailing space excluded.
  f.D.Step(1000);
  p = f.At(5, 3);
  f.D.Click(p.X, p.Y);
  f.D.Click(p.X, p.Y);
  EXPECT_EQ(f.C->SelStart(), 4);
  EXPECT_EQ(f.C->SelStop(), 7);
  // A click beyond the line's end puts the caret at the end.
  const TPoint end = f.C->ClientToScreen({250, f.C->PosY(0) + 5});
  f.D.Step(1000);
  f.D.Click(end.X, end.Y);
  EXPECT_EQ(f.C->InsertPos(), 13);
  // The painted caret is the control's, where layout put it.
  EXPECT_EQ(CaretOwner(), f.C->Handle());
  TPoint cp;
  ASSERT_TRUE(GetCaretPos(cp));
  EXPECT_EQ(cp, (TPoint{f.C->CaretX(), f.C->CaretY()}));
}

// ---- clipboard -----------------------------------------------------------------------

TEST(IETextControl, CopyBlockReadByStructAndPasteRoundTrip) {
  TEditorFixture f;
  f.SetText("xa\nby");
  f.C->SetSelection(1, 2);
  f.Run(Keys({"b"}, "ctrl"));
  f.C->SetSelection(1, 4);
  f.Run(Keys({"c"}, "ctrl"));
  const uint32_t memo = IETextMemoClipboardFormat();
  ASSERT_NE(memo, 0u);
  std::vector<uint8_t> block = ClipData(memo);
  ASSERT_EQ(block.size(), 848u);
  const std::vector<uint8_t> plain = ClipData(CF_UNICODETEXT);
  EXPECT_EQ(plain, (std::vector<uint8_t>{'a', 0, 13, 0, 10, 0, 'b', 0, 0, 0}));
  const std::string file = testing::TempDir() + "/textc_memo.bin";
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  const std::string decoded =
      imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/textc_oracle.py memo " + file);
  EXPECT_EQ(decoded,
            "'a\\nb'\n"
            "1 DejaVu Sans -20 1 0 16777215 1 0\n"
            "4 DejaVu Sans -20 0 0 16777215 1 0\n"
            "4 DejaVu Sans -20 0 0 16777215 1 0\n");
  // Pasted into another control, the formats come along.
  TEditorFixture g;
  g.Run(Keys({"v"}, "ctrl"));
  EXPECT_EQ(Narrow(g.C->Text()), "a\nb");
  EXPECT_EQ(g.C->TextFormat()[size_t(g.C->CharRef(0))].style, fsBold);
  EXPECT_EQ(g.C->TextFormat()[size_t(g.C->CharRef(2))].style, 0);
  EXPECT_EQ(RefCounts(*g.C), (std::vector<int32_t>{1, 2}));
  // Cut through the window message: the selection leaves the text.
  f.C->SetSelection(0, 2);
  f.C->Perform(WM_CUT);
  EXPECT_EQ(Narrow(f.C->Text()), "\nby");
  EXPECT_EQ(ClipData(memo).size(), 2u * 282 + 2);
  // Without a selection copy leaves the clipboard alone.
  f.C->Perform(WM_COPY);
  EXPECT_EQ(ClipData(memo).size(), 2u * 282 + 2);
}

TEST(IETextControl, DamagedMemoBlocksFallBackToPlainText) {
  TEditorFixture f;
  const uint32_t memo = IETextMemoClipboardFormat();
  std::vector<TIECharInfo> one(1);
  one[0].name = "DejaVu Sans";
  one[0].height = -40;
  const std::vector<uint8_t> good = EncodeTextMemo(u"Q", one);
  auto patched = [&](size_t Offset, uint8_t V) {
    std::vector<uint8_t> b = good;
    b[Offset] = V;
    return b;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Block;
    const char* Pasted;
    int32_t Height;  // of the pasted first character
  };
  std::vector<uint8_t> aaa(1 << 20, 'A');
  std::vector<uint8_t> short281(281, 0);
  short281[0] = 'a';
  const Case cases[] = {
      {"good", good, "Q", -40},
      {"empty", {}, "xy", -20},
      {"one byte", {0}, "xy", -20},
      {"281 bytes", short281, "xy", -20},
      {"record cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "xy", -20},
      {"no NUL in 2^20 bytes", aaa, "xy", -20},
      {"style", patched(4 + 264, 0x10), "xy", -20},
      {"brush style", patched(4 + 276, 8), "xy", -20},
      {"alignment", patched(4 + 277, 4), "xy", -20},
      {"nothing but NUL", {0, 0}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    f.SetText("");
    ASSERT_TRUE(Platform::OpenClipboard());
    Platform::EmptyClipboard();
    Platform::SetClipboardData(memo, c.Block);
    Platform::SetClipboardData(CF_UNICODETEXT, {'x', 0, 13, 0, 'y', 0, 0, 0});
    Platform::CloseClipboard();
    f.C->Perform(WM_PASTE);
    EXPECT_EQ(Narrow(f.C->Text()), c.Pasted);
    if (c.Height != 0) { EXPECT_EQ(f.C->TextFormat()[size_t(f.C->CharRef(0))].height, c.Height); }
  }
  // The decoder itself never reads past the block.
  std::u16string t;
  std::vector<TIECharInfo> fm;
  EXPECT_FALSE(DecodeTextMemo(nullptr, 0, t, fm));
  EXPECT_FALSE(DecodeTextMemo(good.data(), good.size() - 280, t, fm));
  EXPECT_TRUE(DecodeTextMemo(good.data(), good.size() + 0, t, fm));
  EXPECT_EQ(fm[0].height, -40);
}

TEST(IETextControl, MaxLengthBeepsPerRefusedCharacter) {
  TEditorFixture f;
  f.C->SetMaxLength(3);
  const int32_t before = IEMessageBeepCount();
  f.Run("type abcde\n");
  EXPECT_EQ(Narrow(f.C->Text()), "abc");
  EXPECT_EQ(IEMessageBeepCount() - before, 2);
  ASSERT_TRUE(Platform::OpenClipboard());
  Platform::EmptyClipboard();
  Platform::SetClipboardData(CF_UNICODETEXT, {'1', 0, '2', 0, '3', 0, 0, 0});
  Platform::CloseClipboard();
  f.C->Perform(WM_PASTE);
  EXPECT_EQ(Narrow(f.C->Text()), "abc");
  EXPECT_EQ(IEMessageBeepCount() - before, 5);
  // A clipboard held elsewhere is tried 10 times 20 ms apart on the toolkit's clock, then
  // given up: nothing pasted.
  f.C->SetMaxLength(0);
  PlatformClock::UseVirtualClock(true, 5000);
  ASSERT_TRUE(Platform::OpenClipboard());
  f.C->Perform(WM_PASTE);
  Platform::CloseClipboard();
  EXPECT_EQ(PlatformClock::GetTickCount64(), 5000u + 9 * 20);
  PlatformClock::UseVirtualClock(false);
  EXPECT_EQ(Narrow(f.C->Text()), "abc");
}

TEST(IETextControl, SpecialKeyQueriesAndTheOneLineEdit) {
  TEditorFixture f;
  struct Case {
    uint16_t Key;
    LRESULT Wanted;
  };
  const Case cases[] = {{VK_TAB, 1}, {33, 1}, {VK_LEFT, 1}, {VK_DOWN, 1}, {41, 0}, {VK_RETURN, 0}, {'A', 0}};
  auto* edit = new TIEEdit(&f.Form);
  edit->SetBounds(10, 140, 150, 24);
  edit->SetParent(&f.Form);
  for (const Case& c : cases) {
    EXPECT_EQ(f.C->Perform(CM_WANTSPECIALKEY, c.Key), c.Wanted) << c.Key;
    EXPECT_EQ(edit->Perform(CM_WANTSPECIALKEY, c.Key), c.Wanted) << c.Key;
  }
  // The notification form of a character types, and answers 1.
  EXPECT_EQ(f.C->Perform(CN_CHAR, 'k'), 1);
  EXPECT_EQ(Narrow(f.C->Text()), "k");
  // The one-line edit swallows Tab before anyone sees it.
  std::u32string seen;
  edit->OnKeyPress = [&](TComponent*, char32_t& K) { seen.push_back(K); };
  edit->SetFocus();
  f.D.Type(U"a\tb\x01");
  EXPECT_EQ(edit->Text(), "ab");
  EXPECT_EQ(seen, U"ab\x01");
}

// ---- layout and painting -------------------------------------------------------------

// A white 32-bit surface with a canvas over it.
struct TSurface {
  int32_t W, H;
  std::vector<uint32_t> Px;
  PlatformCanvas::HDC DC;
  PlatformCanvas::TCanvas PC;
  TIECanvas C;
  TSurface(int32_t w, int32_t h)
      : W(w), H(h), Px(size_t(w) * size_t(h), 0xFFFFFFFF), DC(PlatformCanvas::CreateMemoryDC()), PC(DC),
        C(&PC, false, false) {
    PlatformCanvas::SelectSurface(DC, PlatformFonts::TSurface{Px.data(), W, H});
  }
  ~TSurface() { PlatformCanvas::DeleteDC(DC); }
  uint32_t At(int32_t X, int32_t Y) const { return Px[size_t(Y) * size_t(W) + size_t(X)] & 0xFFFFFF; }
  bool Blank() const {
    for (uint32_t p : Px)
      if ((p & 0xFFFFFF) != 0xFFFFFF) return false;
    return true;
  }
};

// A text control without a window, laid out by PaintTo alone.
struct TLayoutFixture {
  TIETextControl C{nullptr};
  explicit TLayoutFixture(const std::string& Text, TIEAlignment Align = iejLeft, int32_t Height = -20) {
    C.DefaultFont().Name = "DejaVu Sans";
    C.DefaultFont().Height = Height;
    C.SetDefaultAlign(Align);
    C.BorderPen().Style = psClear;
    C.Brush().Style = bsClear;
    C.SetText(U16(Text));
    C.Init();
  }
  void Paint(TSurface& S, int32_t W, int32_t H, int32_t X = 0, int32_t Y = 0) { C.PaintTo(&S.C, X, Y, W, H); }
  int32_t Width(int32_t I) const {
    int32_t w = 0, h = 0;
    PlatformFonts::TLogFont lf;
    lf.FaceName = "DejaVu Sans";
    lf.Height = -20;
    lf.Quality = PlatformFonts::fqAntialiased;
    const char32_t ch = char32_t(C.Text()[size_t(I)]);
    PlatformFonts::TextExtent(PlatformFonts::CreateFontIndirect(lf), std::u32string_view(&ch, 1), w, h);
    return w;
  }
};

TEST(IETextControlLayout, MarginsAndAlignment) {
  // Margins of 10 % of 200: inner width 158 from the left offset 21.
  struct Case {
    TIEAlignment Align;
    double Margin;
    int32_t Left, InnerW;
  };
  const Case cases[] = {{iejLeft, 10, 21, 158}, {iejRight, 10, 21, 158}, {iejCenter, 10, 21, 158},
                        {iejLeft, 0, 1, 198},   {iejRight, 0, 1, 198},   {iejCenter, 25, 51, 98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.Align)) + " margin " + std::to_string(c.Margin));
    TLayoutFixture f("Tiny", c.Align);
    f.C.MarginLeft = f.C.MarginRight = f.C.MarginTop = f.C.MarginBottom = c.Margin;
    TSurface s(220, 120);
    f.Paint(s, 200, 100);
    int32_t natural = 0;
    for (int32_t i = 0; i < 4; ++i) natural += f.Width(i);
    const int32_t start = c.Align == iejLeft ? c.Left : c.Align == iejRight ? c.Left + c.InnerW - natural - 1
                                                                           : c.Left + (c.InnerW - natural) / 2;
    EXPECT_EQ(f.C.PosX(0), start);
    EXPECT_EQ(f.C.PosX(4), start + natural);
    EXPECT_EQ(f.C.PosY(0), int32_t(100 * c.Margin / 100) + 1);
    // Ink stays inside the inner area.
    for (int32_t y = 0; y < s.H; ++y)
      for (int32_t x = 0; x < s.W; ++x)
        if (s.At(x, y) != 0xFFFFFF) {
          ASSERT_GE(x, c.Left);
          ASSERT_LT(x, c.Left + c.InnerW);
        }
  }
}

TEST(IETextControlLayout, WrappingJustificationAndFormattedString) {
  const std::string text = "aaa bbb ccc ddd eee fff";
  TLayoutFixture left(text), just(text, iejJustify);
  left.C.WriteFormattedString = true;
  TSurface s1(130, 200), s2(130, 200);
  left.Paint(s1, 130, 200);
  just.Paint(s2, 130, 200);
  // Words wrap at spaces: three lines.
  EXPECT_EQ(Narrow(left.C.FormattedString()), "aaa bbb \nccc ddd \neee fff\n");
  const int32_t second = 8, third = 16;
  EXPECT_GT(left.C.PosY(second), left.C.PosY(0));
  EXPECT_GT(left.C.PosY(third), left.C.PosY(second));
  // Justified: the first line is stretched so that its trailing space starts at the inner
  // width; the last line keeps its natural positions.
  const int32_t innerW = 128, lastOfFirst = 6;
  EXPECT_GE(just.C.PosX(lastOfFirst + 1), 1 + innerW - 3);
  EXPECT_LE(just.C.PosX(lastOfFirst + 1), 1 + innerW);
  EXPECT_LT(left.C.PosX(lastOfFirst + 1), 1 + innerW - 30);
  EXPECT_GT(just.C.PosX(lastOfFirst), left.C.PosX(lastOfFirst));
  EXPECT_EQ(just.C.PosX(0), left.C.PosX(0));
  for (int32_t i = third; i < int32_t(text.size()); ++i) EXPECT_EQ(just.C.PosX(i), left.C.PosX(i)) << i;
  // A word longer than the line is broken inside it.
  TLayoutFixture word("WWWWWWWWWWWW");
  TSurface s3(100, 200);
  word.Paint(s3, 100, 200);
  int32_t breaks = 0;
  for (int32_t i = 1; i < 12; ++i) breaks += word.C.PosY(i) > word.C.PosY(i - 1);
  EXPECT_GE(breaks, 1);
  EXPECT_EQ(word.C.PosX(0), 1);
  // With the formatted string, layout stops at the first line below the inner area.
  TLayoutFixture cut(text);
  cut.C.WriteFormattedString = true;
  TSurface s4(130, 40);
  cut.Paint(s4, 130, 40);
  EXPECT_EQ(Narrow(cut.C.FormattedString()), "aaa bbb \n");
  EXPECT_EQ(cut.C.PosX(second), -1);
}

TEST(IETextControlLayout, ZoomCaretAndDegenerateDestinations) {
  TLayoutFixture f("ab\ncd");
  f.C.SetInsertPos(4);
  TSurface s(400, 300);
  f.Paint(s, 150, 100);
  const int32_t x1 = f.C.CaretX(), y1 = f.C.CaretY(), h1 = f.C.CaretH();
  EXPECT_GT(y1, 0);
  EXPECT_EQ(x1, f.C.PosX(3) + f.Width(3));
  f.C.SetZoom(2);
  TSurface s2(400, 300);
  f.Paint(s2, 150, 100);
  EXPECT_EQ(f.C.CaretX(), 2 * x1);
  EXPECT_EQ(f.C.CaretY(), 2 * y1);
  EXPECT_EQ(f.C.CaretH(), 2 * h1);
  EXPECT_FALSE(s2.Blank());
  // Width or height 1: nothing drawn, the caret and positions stay.
  const int32_t p3 = f.C.PosX(3);
  for (auto [w, h] : {std::pair{1, 100}, std::pair{150, 1}, std::pair{0, 0}, std::pair{-5, 100}}) {
    TSurface s3(400, 300);
    f.Paint(s3, w, h);
    EXPECT_TRUE(s3.Blank());
    EXPECT_EQ(f.C.CaretX(), 2 * x1);
    EXPECT_EQ(f.C.PosX(3), p3);
  }
  // A caret after a final line break sits on the empty line below.
  TLayoutFixture g("ab\n");
  g.C.SetInsertPos(3);
  TSurface s4(200, 100);
  g.Paint(s4, 200, 100);
  EXPECT_EQ(g.C.CaretX(), 1);
  EXPECT_GT(g.C.CaretY(), g.C.PosY(0));
  // An empty text: the caret at the inner area's corner.
  TLayoutFixture e("");
  e.C.MarginLeft = e.C.MarginTop = 10;
  TSurface s5(200, 100);
  e.Paint(s5, 200, 100);
  EXPECT_EQ(e.C.CaretX(), 21);
  EXPECT_EQ(e.C.CaretY(), 11);
  EXPECT_GT(e.C.CaretH(), 0);
}

TEST(IETextControlLayout, ParagraphAlignmentAndZoomedOffsets) {
  // Centring the second paragraph (its characters carry the alignment) centres that line
  // only; the line break before it belongs to the first paragraph.
  TEditorFixture f(200, 80);
  f.SetText("ab\ncd");
  f.C->SetInsertPos(4);
  f.Run(Keys({"e"}, "ctrl"));
  EXPECT_EQ(f.C->PosX(0), 1);
  EXPECT_GT(f.C->PosX(3), 60);
  f.C->SetInsertPos(1);
  f.Run(Keys({"r"}, "ctrl"));
  EXPECT_GT(f.C->PosX(0), 120);
  // Zoomed text drawn at an offset stays inside its own rectangle.
  for (double zoom : {1.0, 2.0, 0.5}) {
    SCOPED_TRACE(zoom);
    TLayoutFixture g("Memo");
    g.C.SetZoom(zoom);
    TSurface s(400, 300);
    g.Paint(s, 100, 40, 150, 120);
    int32_t l = s.W, t = s.H, r = -1, b = -1;
    for (int32_t y = 0; y < s.H; ++y)
      for (int32_t x = 0; x < s.W; ++x)
        if (s.At(x, y) != 0xFFFFFF) {
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        }
    ASSERT_GE(r, 0);
    EXPECT_GE(l, 150);
    EXPECT_GE(t, 120);
    EXPECT_LT(r, 150 + int32_t(100 * zoom));
    EXPECT_LT(b, 120 + int32_t(40 * zoom));
    EXPECT_LT(l, 150 + int32_t(10 * zoom));
  }
}

TEST(IETextControlLayout, LineSpacingFixedHeightAndDrawingFlags) {
  // The second line's top: the first line's height plus the extra spacing, or the fixed
  // height (with no descent, the baseline sits on the line's bottom).
  TLayoutFixture plain("ab\ncd");
  TSurface s0(200, 100);
  plain.Paint(s0, 200, 100);
  const int32_t lineH = plain.C.PosY(3) - plain.C.PosY(0);
  ASSERT_GT(lineH, 15);
  struct Case {
    int32_t LineSpace, FixedHeight, Step;
  };
  const Case cases[] = {{0, 0, lineH}, {7, 0, lineH + 7}, {0, 30, 30}, {-4, 0, lineH - 4}, {3, 12, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.LineSpace) + " " + std::to_string(c.FixedHeight));
    TLayoutFixture f("ab\ncd");
    f.C.SetGlobalLineSpace(c.LineSpace);
    f.C.SetGlobalFixedHeight(c.FixedHeight);
    TSurface s(200, 100);
    f.Paint(s, 200, 100);
    EXPECT_EQ(f.C.PosY(3) - f.C.PosY(0), c.Step);
  }
  // Font-locked: every character takes the default font, whatever its own format says.
  TLayoutFixture locked("abcd");
  for (int32_t i = 0; i < 4; ++i) locked.C.TextFormatRef()[size_t(i)] = 1;
  TIECharInfo big = locked.C.TextFormat()[0];
  big.height = -40;
  big.style = fsBold;
  big.color = 0x0000FF;
  locked.C.TextFormat().push_back(big);
  TSurface s1(200, 100), s2(200, 100);
  locked.Paint(s1, 200, 100);
  const int32_t bigEnd = locked.C.PosX(4);
  locked.C.SetIsFontLocked(true);
  locked.C.Update();
  locked.Paint(s2, 200, 100);
  EXPECT_GT(bigEnd, locked.C.PosX(4));
  TLayoutFixture reference("abcd");
  TSurface s9(200, 100);
  reference.Paint(s9, 200, 100);
  EXPECT_EQ(locked.C.PosX(4), reference.C.PosX(4));
  bool red = false, dark = false;
  for (uint32_t p : s1.Px) red |= (p & 0xFFFFFF) == 0xFF0000u;  // $0000FF (BGR) is red
  for (uint32_t p : s2.Px) dark |= (p & 0xFFFFFF) == 0;
  EXPECT_TRUE(red);
  EXPECT_TRUE(dark);
  // Forced colours: the canvas's own font colour draws every character.
  TLayoutFixture forced("abcd");
  forced.C.ForceDefaultColors = true;
  TSurface s3(200, 100);
  s3.PC.SetFontColor(0x00FF00);
  forced.Paint(s3, 200, 100);
  bool green = false, black = false;
  for (uint32_t p : s3.Px) green |= (p & 0xFFFFFF) == 0x00FF00u, black |= (p & 0xFFFFFF) == 0;
  EXPECT_TRUE(green);
  EXPECT_FALSE(black);
}

TEST(IETextControlLayout, FirstCharacterThatDoesNotFitEndsLayout) {
  // An inner area narrower than one character: nothing is laid out or drawn.
  TLayoutFixture f("Wide text");
  f.C.MarginLeft = 45;
  f.C.MarginRight = 45;
  TSurface s(200, 100);
  f.Paint(s, 200, 100);
  for (int32_t i = 1; i < 9; ++i) EXPECT_EQ(f.C.PosX(i), -1) << i;
  EXPECT_TRUE(s.Blank());
  // A second line whose first character no longer fits stops there (the line after a break).
  TLayoutFixture g("ii\nWWWW");
  TSurface s2(200, 100);
  g.Paint(s2, 22, 100);
  EXPECT_GE(g.C.PosX(0), 0);
  EXPECT_EQ(g.C.PosX(3), -1);
}

TEST(IETextControlLayout, HostileSizesAndHeights) {
  struct Case {
    const char* Name;
    double Zoom, Margin;
    int32_t Height;
    size_t Length;
  };
  const Case cases[] = {
      {"zoom 0", 0, 0, -20, 20},          {"zoom 1000", 1000, 0, -20, 20},
      {"margins 100 %", 1, 100, -20, 20}, {"margins -50 %", 1, -50, -20, 20},
      {"height min", 1, 0, INT32_MIN, 5}, {"height max", 1, 0, INT32_MAX, 5},
      {"100,000 characters", 1, 0, -12, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text;
    for (size_t i = 0; i < c.Length; ++i) text += (i % 7 == 6) ? ' ' : char('a' + i % 26);
    TLayoutFixture f(text, iejJustify, c.Height);
    f.C.SetZoom(c.Zoom);
    f.C.MarginLeft = f.C.MarginTop = f.C.MarginRight = f.C.MarginBottom = c.Margin;
    f.C.SetInsertPos(int32_t(c.Length));
    TSurface s(300, 200);
    f.Paint(s, 300, 200);
    f.Paint(s, 300, 200, INT32_MAX - 10, INT32_MIN + 10);
    EXPECT_EQ(f.C.TextLength(), int32_t(c.Length));
  }
}

TEST(IETextControlLayout, OwnerDataThatDoesNotMatch) {
  // References beyond the formats, a reference list of the wrong length, a text set without
  // Init: laid out with the typing format, edited without harm.
  struct Case {
    const char* Name;
    std::vector<int32_t> Refs;
    bool CallInit;
  };
  const Case cases[] = {{"beyond", {5, -1, 0}, true}, {"short", {0}, true}, {"no init", {0, 0, 0, 0, 0, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLayoutFixture f("abc");
    f.C.SetTextFormatRef(c.Refs);
    if (c.CallInit) f.C.Init();
    f.C.SetText(u"abcd");
    TSurface s(200, 60);
    f.Paint(s, 200, 60);
    EXPECT_FALSE(s.Blank());
    f.C.SetInsertPos(2);
    f.C.AddChar(u'x');
    uint16_t del = VK_DELETE;
    f.C.KeyDown(del, 0);
    EXPECT_EQ(Narrow(f.C.Text()), "abxd");
    f.Paint(s, 200, 60);
    EXPECT_GE(f.C.PosX(3), f.C.PosX(2));
  }
}

TEST(IETextControlLayout, SelectionInvertsAndAutoHeightGrows) {
  TLayoutFixture f("abc def");
  f.C.SetSelection(4, 7);
  TSurface s(200, 60);
  f.Paint(s, 200, 60);
  // The selected cell is black (white inverted) where no glyph covers it; before it, white.
  const int32_t y = f.C.PosY(4) + 1;
  EXPECT_EQ(s.At(f.C.PosX(4) + 1, y), 0x000000u);
  EXPECT_EQ(s.At(f.C.PosX(0) + 1, y), 0xFFFFFFu);
  // A control with automatic height grows to show a text that wraps below it.
  TEditorFixture e(120, 30);
  e.C->SetAutoSize(true);
  e.SetText("one two three four five six");
  EXPECT_GT(e.C->Height(), 30);
  EXPECT_GE(e.C->Height(), e.C->PosY(e.C->TextLength() - 1) + 20);
}

// Widths against PIL's getlength and glyphs against ImageDraw.text on the same baselines.
TEST(IETextControlLayout, GlyphsAgainstPil) {
  const std::string text = "Hello, Wayfarer! 42";
  TLayoutFixture f(text);
  f.C.Brush().Style = bsSolid;
  TSurface s(320, 60);
  f.Paint(s, 320, 60);
  const std::string widths = imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                             "/tests/imaging/textc_oracle.py widths 20 '" + text + "'");
  std::istringstream in(widths);
  for (int32_t i = 0; i < int32_t(text.size()); ++i) {
    double w = 0;
    ASSERT_TRUE(in >> w) << widths;
    EXPECT_NEAR(f.C.PosX(i + 1) - f.C.PosX(i), w, 1.0) << text[size_t(i)];
  }
  // Our pixels as a PPM, and each character's position for the reference drawing.
  const std::string ppm = testing::TempDir() + "/textc_glyphs.ppm";
  FILE* out = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fprintf(out, "P6\n%d %d\n255\n", s.W, s.H);
  for (uint32_t p : s.Px) {
    const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
  PlatformFonts::TTextMetrics tm;
  PlatformFonts::TLogFont lf;
  lf.FaceName = "DejaVu Sans";
  lf.Height = -20;
  ASSERT_TRUE(PlatformFonts::GetTextMetrics(PlatformFonts::CreateFontIndirect(lf), tm));
  const int32_t baseline = f.C.PosY(0) + tm.Height - tm.Descent;
  std::string lines;
  for (int32_t i = 0; i < int32_t(text.size()); ++i)
    lines += std::to_string(int(text[size_t(i)])) + " " + std::to_string(f.C.PosX(i)) + " " + std::to_string(baseline) + "\n";
  const std::string linesFile = testing::TempDir() + "/textc_glyphs.txt";
  FILE* lf2 = std::fopen(linesFile.c_str(), "w");
  ASSERT_NE(lf2, nullptr);
  std::fputs(lines.c_str(), lf2);
  std::fclose(lf2);
  const std::string box = "0 " + std::to_string(f.C.PosY(0)) + " " + std::to_string(f.C.PosX(int32_t(text.size()))) +
                          " " + std::to_string(f.C.PosY(0) + tm.Height);
  const std::string psnr = imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                           "/tests/imaging/textc_oracle.py psnr " + ppm + " 20 " + box + " < " + linesFile);
  EXPECT_GE(std::stod(psnr), 30.0) << psnr;
}

}  // namespace

}  // namespace ie_text_control_test
