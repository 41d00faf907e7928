// The drop target: the effect rule, the optimized move, registration (order, window handles,
// recreated windows, freed controls), the nearest target, auto-scroll on the virtual clock,
// drag images and drop descriptions, the asynchronous transfer, and drags run by scripts of
// the drag driver from the file drop source onto a target over a scrollable control.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "DragDropTestSupport.h"
#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropStartup.h"
#include "dragdrop/DragDropText.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "dragdrop/DropTarget.h"
#include "framework/EncodingTools.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/DragDriver.h"
#include "platform/MainThread.h"

namespace drop_target_test {

namespace {

using PlatformUI::HWND;
using PlatformUI::TPoint;

// Short names for the three effects a drop can have. The scroll bit is left out of kAll on
// purpose: masking an effect with kAll leaves the drop effect without the sign that the target is
// scrolling.
constexpr int32_t kCopy = Ole::DROPEFFECT_COPY, kMove = Ole::DROPEFFECT_MOVE, kLink = Ole::DROPEFFECT_LINK;
constexpr int32_t kAll = kCopy | kMove | kLink;
constexpr int32_t kScroll = Ole::DROPEFFECT_SCROLL;

// A control that scrolls one line per WM_VSCROLL/WM_HSCROLL step and records each step with
// the clock's time.
class TScrollBox final : public PlatformUI::TCustomControl {
 public:
  explicit TScrollBox(PlatformUI::TComponent* Owner) : PlatformUI::TCustomControl(Owner) {}
  // Shows the chosen bars with a range of 0 to 99 and a page of 10, and puts them at Pos. The
  // position decides what can scroll: at 10 there is room for steps up, at 0 there is none.
  void SetBars(bool Vertical, bool Horizontal, int32_t Pos) {
    PlatformUI::TScrollInfo si;
    si.Mask = PlatformUI::SIF_RANGE | PlatformUI::SIF_PAGE | PlatformUI::SIF_POS;
    si.Min = 0;
    si.Max = 99;
    si.Page = 10;
    si.Pos = Pos;
    if (Vertical) {
      PlatformUI::ShowScrollBar(Handle(), PlatformUI::SB_VERT, true);
      PlatformUI::SetScrollInfo(Handle(), PlatformUI::SB_VERT, si, false);
    }
    if (Horizontal) {
      PlatformUI::ShowScrollBar(Handle(), PlatformUI::SB_HORZ, true);
      PlatformUI::SetScrollInfo(Handle(), PlatformUI::SB_HORZ, si, false);
    }
  }
  // Handles the two scroll messages itself and passes the others on. It reads the bar, moves it by
  // one line, writes back only the position and records the step.
  void WndProc(PlatformUI::TMessage& M) override {
    if (M.Msg == PlatformUI::WM_VSCROLL || M.Msg == PlatformUI::WM_HSCROLL) {
      const int32_t bar = M.Msg == PlatformUI::WM_VSCROLL ? PlatformUI::SB_VERT : PlatformUI::SB_HORZ;
      PlatformUI::TScrollInfo si;
      si.Mask = PlatformUI::SIF_ALL;
      PlatformUI::GetScrollInfo(Handle(), bar, si);
      // A WParam of 0 is a line up or left and lowers the position by one. Any other value counts
      // as down or right, which is enough for the line steps these tests expect.
      si.Pos += M.WParam == 0 ? -1 : 1;
      si.Mask = PlatformUI::SIF_POS;
      PlatformUI::SetScrollInfo(Handle(), bar, si, false);
      // Writes the direction and the time since Start, so a step up after 50 ms reads "up@50". The
      // tests compare these strings and so check direction, number and timing together.
      Steps.push_back(std::string(bar == PlatformUI::SB_VERT ? (M.WParam ? "down" : "up") : (M.WParam ? "right" : "left")) +
                      "@" + std::to_string(PlatformClock::GetTickCount64() - Start));
      return;
    }
    PlatformUI::TCustomControl::WndProc(M);
  }
  std::vector<std::string> Steps;
  // The clock value from which the steps are timed. A test sets it just before the drag that it
  // measures.
  uint64_t Start = 0;
};

// A data object in memory offering Unicode text.
Ole::ComPtr<Ole::IDataObject> TextObject(const std::string& Text = "hello") {
  auto d = ddtest::NewDataObject();
  // Unicode text on the clipboard is UTF-16 ending in a zero character, so two zero bytes are
  // added to the converted text. The medium is handed over with the SetData call, so it is not
  // released here.
  Ole::TStgMedium m = ddtest::GlobalMedium(EncodingTools::UTF8ToUTF16LE(Text) + std::string(2, '\0'));
  Ole::TFormatEtc fe{Ole::CF_UNICODETEXT, nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL};
  d->SetData(fe, m, true);
  return d;
}

// A text target over a form with one scrollable control.
struct TFixture {
  PlatformUI::TForm* Form = nullptr;
  TScrollBox* Box = nullptr;
  TDropMultiTarget Target;
  TTextDataFormat* Text = nullptr;
  // Builds the form, puts the box on it and creates the windows before any target registers. The
  // text format is attached to the target so that text counts as data of interest.
  TFixture() {
    Form = new PlatformUI::TForm(nullptr);
    Form->SetBounds(100, 100, 300, 300);
    Box = new TScrollBox(Form);
    Box->SetBounds(10, 10, 200, 200);
    Box->SetParent(Form);
    Form->HandleNeeded();
    Text = new TTextDataFormat(&Target);
    Target.DragTypes = {dtCopy, dtMove, dtLink};
  }
  ~TFixture() {
    // The order matters. The registration goes first, while the control still exists, and the text
    // format is deleted while the target it is attached to is still alive. Target is a member, so
    // it is destroyed only after this body has run.
    Target.Unregister();
    delete Text;
    delete Form;
  }
  // A screen point of the box's client area.
  Ole::TPoint At(int32_t X, int32_t Y) const {
    // Drag calls carry screen points, so the tests give positions in the box and convert them
    // here. They then need not know where the form stands.
    const TPoint p = Box->ClientToScreen(TPoint{X, Y});
    return Ole::TPoint{p.X, p.Y};
  }
};

// Moves the virtual clock one millisecond at a time and handles messages after each. In one big
// jump a timer due after 50 ms would be handled only at the end, and the recorded step would carry
// the wrong time.
void Advance(uint64_t Ms) {
  for (uint64_t i = 0; i < Ms; ++i) {
    PlatformClock::AdvanceClock(1);
    PlatformUI::ProcessMessages();
  }
}

// Puts each test on a virtual clock with clean input state and an empty drag log, so that scroll
// times are exact and do not depend on the speed of the machine.
class DropTarget : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
  void SetUp() override {
    PlatformUI::ResetInputState();
    PlatformClock::UseVirtualClock(true, 100000);
    ClearDragLog();
  }
  void TearDown() override {
    Ole::SetDragScript(std::nullopt);
    SetDropTargetHelperFactory(nullptr);
    // Messages that are still waiting are handled while the virtual clock is on, so none of them
    // reaches the next test.
    PlatformUI::ProcessMessages();
    PlatformClock::UseVirtualClock(false);
  }
};

// --- the effect rule ---------------------------------------------------------------------------

TEST_F(DropTarget, EffectForKeysTypesAndHandler) {
  // Each row gives the target's drag types, the keys, the effects the source allows and the effect
  // that must come out. With shift and only copy permitted, the key asks for a move that is not
  // available, so the result falls back to copy.
  struct {
    const char* Name;
    TDragTypes Types;
    TShiftState Shift;
    int32_t Allowed;
    bool Handler;
    int32_t Expected, HandlerSaw;
  } rows[] = {
      {"fresh target", {}, {}, kAll, false, 0, 0},
      {"ctrl copies", {dtCopy, dtMove, dtLink}, ssCtrl, kAll, false, kCopy, 0},
      {"no key moves", {dtCopy, dtMove, dtLink}, {}, kAll, false, kMove, 0},
      {"ctrl+shift links", {dtCopy, dtMove, dtLink}, TShiftState{ssCtrl} + ssShift, kAll, false, kLink, 0},
      {"shift, only copy: fallback", {dtCopy}, ssShift, kAll, false, kCopy, 0},
      {"source allows only link", {dtCopy, dtMove}, ssCtrl, kLink, false, 0, 0},
      // With a handler no key rule runs first: it sees every allowed effect.
      {"handler sees all", {dtCopy, dtMove}, ssCtrl, kAll, true, kCopy | kMove, kCopy | kMove},
  };
  for (const auto& r : rows) {
    TDropMultiTarget t;
    // A target without drag types accepts nothing. The first row relies on this: the source allows
    // every effect and the answer is still 0.
    t.DragTypes = r.Types;
    int32_t saw = 0;
    // The handler only looks and leaves the effect alone. In its row it sees copy and move but no
    // link, because the value is already limited to the target's own types, although ctrl is held
    // and no key rule has picked copy.
    if (r.Handler) t.OnGetDropEffect = [&](TObject*, TShiftState, TPoint, int32_t& E) { saw = E; };
    EXPECT_EQ(t.GetValidDropEffect(r.Shift, TPoint{}, r.Allowed), r.Expected) << r.Name;
    EXPECT_EQ(saw, r.HandlerSaw) << r.Name;
  }
}

TEST_F(DropTarget, ScrollBitOnlyOutsideTheZoneOfAScrollableControl) {
  struct {
    const char* Name;
    bool Bars;
    int32_t Y;
    int32_t Expected;
  } rows[] = {
      {"edge of a scrollable control", true, 5, kCopy | kScroll},
      {"middle of it", true, 100, kCopy},
      {"edge of a plain control", false, 5, kCopy},
  };
  // The control key picks copy in each row, so a difference in the result comes from the scroll
  // bit alone. That bit needs both a scrollable control and a point near its edge: 5 pixels from
  // the top counts, 100 in the middle of 200 does not.
  for (const auto& r : rows) {
    TFixture f;
    if (r.Bars) f.Box->SetBars(true, false, 10);
    f.Target.Register(f.Box);
    auto data = TextObject();
    int32_t e = kAll;
    ASSERT_EQ(f.Target.DragEnter(data.get(), Ole::MK_LBUTTON | Ole::MK_CONTROL, f.At(50, r.Y), e), Ole::S_OK) << r.Name;
    EXPECT_EQ(e, r.Expected) << r.Name;
    // The effect goes in as what the source allows and comes out as the answer, so it has to be
    // filled again before each call. Otherwise DragOver would be offered only what DragEnter left.
    e = kAll;
    EXPECT_EQ(f.Target.DragOver(Ole::MK_LBUTTON | Ole::MK_CONTROL, f.At(50, r.Y), e), Ole::S_OK) << r.Name;
    EXPECT_EQ(e, r.Expected) << r.Name;
    f.Target.DragLeave();
  }
}

TEST_F(DropTarget, OptimizedMoveReportsCopyToTheSource) {
  // The effect returned to the source and the performed effect stored in the data object have to
  // agree. In the second row the drop is a move, but both say copy, so the source does not delete
  // data the target has already moved.
  struct {
    bool Optimized;
    int32_t Keys;
    int32_t Effect, Performed;
  } rows[] = {
      {false, 0, kMove, kMove},
      {true, 0, kCopy, kCopy},  // the target moved the data itself
      {true, Ole::MK_CONTROL, kCopy, kCopy},
      {false, Ole::MK_CONTROL | Ole::MK_SHIFT, kLink, kLink},
  };
  for (const auto& r : rows) {
    TFixture f;
    f.Target.OptimizedMove = r.Optimized;
    f.Target.Register(f.Box);
    std::string dropped;
    f.Target.OnDrop = [&](TObject*, TShiftState, TPoint, int32_t&) { dropped = f.Text->Text(); };
    auto data = TextObject("moved text");
    int32_t e = kAll;
    f.Target.DragEnter(data.get(), Ole::MK_LBUTTON | r.Keys, f.At(50, 50), e);
    e = kAll;
    // Drop gets the keys without the mouse button, as it has just been let go. The modifier keys
    // still decide the effect, so ctrl with shift gives a link.
    ASSERT_EQ(f.Target.Drop(data.get(), r.Keys, f.At(50, 50), e), Ole::S_OK);
    EXPECT_EQ(e, r.Effect);
    EXPECT_EQ(GetDataObjectDWORD(data.get(), "Performed DropEffect"), uint32_t(r.Performed));
    EXPECT_EQ(dropped, "moved text");
    // After the drop the target holds neither the data object nor the control, so the next drag
    // starts from a clean state.
    EXPECT_EQ(f.Target.DataObject(), nullptr);
    EXPECT_EQ(f.Target.Target(), nullptr);
  }
}

TEST_F(DropTarget, ProtocolAnswersWithoutTargetOrData) {
  TFixture f;
  int32_t e = kAll;
  // No drag entered: no target.
  EXPECT_EQ(f.Target.DragOver(Ole::MK_LBUTTON, f.At(5, 5), e), Ole::E_UNEXPECTED);
  // A refused call also has to set the effect to 0. Otherwise the source could take the allowed
  // effects it passed in for the answer.
  EXPECT_EQ(e, 0);
  f.Target.Register(f.Box);
  // A data object without any format of interest: effect 0, no data object kept.
  auto empty = ddtest::NewDataObject();
  e = kAll;
  EXPECT_EQ(f.Target.DragEnter(empty.get(), Ole::MK_LBUTTON, f.At(5, 5), e), Ole::S_OK);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f.Target.DataObject(), nullptr);
  e = kAll;
  // The data object was not accepted on entering, so there is nothing to drop, and the call fails
  // although a control is registered at that point.
  EXPECT_EQ(f.Target.Drop(empty.get(), 0, f.At(5, 5), e), Ole::E_UNEXPECTED);
  EXPECT_EQ(e, 0);
  f.Target.DragLeave();
}

TEST_F(DropTarget, PasteAndAssignReadDataObjects) {
  struct {
    const char* Name;
    bool Text;
    uint32_t Preferred;
    bool CanPaste;
    int32_t Result;
  } rows[] = {
      {"text, preferred copy", true, kCopy, true, kCopy},
      {"text, preferred move", true, kMove, true, kMove},
      {"text, no preference", true, 0, true, 0},
      {"nothing of interest", false, kCopy, false, 0},
  };
  for (const auto& r : rows) {
    TFixture f;
    auto data = r.Text ? TextObject("pasted") : ddtest::NewDataObject();
    // A preference of 0 is not written at all, so that row tests a data object without the format
    // rather than one that holds a zero.
    if (r.Preferred) SetDataObjectDWORD(data.get(), "Preferred DropEffect", r.Preferred, true);
    ASSERT_TRUE(Platform::OleSetClipboard(data.get()));
    EXPECT_EQ(f.Target.CanPasteFromClipboard(), r.CanPaste) << r.Name;
    std::string dropped;
    f.Target.OnDrop = [&](TObject*, TShiftState, TPoint, int32_t&) { dropped = f.Text->Text(); };
    EXPECT_EQ(f.Target.PasteFromClipboard(), r.Result) << r.Name;
    EXPECT_EQ(dropped, r.Text ? "pasted" : "") << r.Name;
    // The target reports the pasted effect back to the source of the data, which needs it to
    // finish a cut. Where no preference was given, or nothing could be read, the value is 0.
    EXPECT_EQ(GetDataObjectDWORD(data.get(), "Paste Succeeded"), uint32_t(r.Result)) << r.Name;
    EXPECT_EQ(f.Target.DataObject(), nullptr) << r.Name;
    // The clipboard is emptied before Assign is tested, so the text read next comes from the data
    // object that is passed in.
    Platform::OleSetClipboard(nullptr);
    // Assign reads a data object directly and refuses one it cannot read.
    if (r.Text) {
      f.Target.Assign(data.get());
      EXPECT_EQ(f.Text->Text(), "pasted") << r.Name;
    } else {
      EXPECT_THROW(f.Target.Assign(data.get()), EConvertError) << r.Name;
    }
    EXPECT_EQ(f.Target.DataObject(), nullptr) << r.Name;
  }
}

// --- registration ------------------------------------------------------------------------------

Ole::IDropTarget* RegisteredAt(HWND W) {
  Ole::IDropTarget* t = Ole::RegisteredDropTarget(Ole::HWND(uint32_t(W)));
  if (t) t->Release();
  return t;
}

TEST_F(DropTarget, RegistrationOrderAndReplacement) {
  PlatformUI::TForm form(nullptr);
  form.SetBounds(0, 0, 300, 300);
  auto* outer = new PlatformUI::TCustomControl(&form);
  outer->SetBounds(0, 0, 200, 200);
  outer->SetParent(&form);
  auto* inner = new PlatformUI::TCustomControl(&form);
  inner->SetBounds(10, 10, 100, 100);
  inner->SetParent(outer);
  auto* other = new PlatformUI::TCustomControl(&form);
  other->SetBounds(210, 0, 50, 50);
  other->SetParent(&form);
  form.HandleNeeded();
  using V = std::vector<PlatformUI::TWinControl*>;
  // Each row registers controls in the given order and states the list that must result. In the
  // second, inner arrives last but goes directly behind its ancestor outer, in front of other.
  struct {
    const char* Name;
    bool Multi;
    V Order, Expected;
  } rows[] = {
      {"single: the last replaces", false, {outer, inner}, {inner}},
      {"a child behind its ancestor", true, {outer, other, inner}, {outer, inner, other}},
      {"a parent after its child", true, {inner, outer}, {inner, outer}},
      {"twice is once", true, {other, other}, {other}},
  };
  for (const auto& r : rows) {
    TDropMultiTarget t;
    t.MultiTarget = r.Multi;
    // Without MultiTarget each Register replaces the one before, so outer then inner leaves only
    // inner. With it the list grows, and a control registered twice is kept once.
    for (auto* c : r.Order) t.Register(c);
    V got;
    for (int32_t i = 0; i < t.Targets().Count(); ++i) got.push_back(t.Targets().GetControl(i));
    EXPECT_EQ(got, r.Expected) << r.Name;
    // Registered windows are exactly the listed controls'.
    for (auto* c : {outer, inner, other})
      EXPECT_EQ(RegisteredAt(c->Handle()) == &t, std::find(got.begin(), got.end(), c) != got.end()) << r.Name;
    t.Unregister();
    for (auto* c : {outer, inner, other}) EXPECT_EQ(RegisteredAt(c->Handle()), nullptr) << r.Name;
  }
}

TEST_F(DropTarget, RegistrationFollowsRecreatedAndFreedControls) {
  // The two ways of registering differ in what they survive. Only with AutoRegister is the target
  // expected to follow a control whose window is created anew, so only that row recreates it.
  struct {
    const char* Name;
    bool AutoRegister;
  } rows[] = {{"through the proxy window", true}, {"directly", false}};
  for (const auto& r : rows) {
    PlatformUI::TForm form(nullptr);
    form.SetBounds(0, 0, 300, 300);
    auto* box = new PlatformUI::TCustomControl(&form);
    box->SetBounds(0, 0, 100, 100);
    box->SetParent(&form);
    form.HandleNeeded();
    TDropMultiTarget t;
    t.SetAutoRegister(r.AutoRegister);
    t.SetTarget(box);
    EXPECT_EQ(t.Target(), box);
    const HWND before = box->Handle();
    EXPECT_EQ(RegisteredAt(before), &t) << r.Name;
    if (r.AutoRegister) {
      // Recreating gives the control a new window handle. The old handle must lose its
      // registration and the new one gain it, without any call on the target.
      box->RecreateWnd();
      EXPECT_NE(box->Handle(), before);
      EXPECT_EQ(RegisteredAt(before), nullptr) << r.Name;
      EXPECT_EQ(RegisteredAt(box->Handle()), &t) << r.Name;
    }
    // The handle has to be read before the control is deleted, because the check that its
    // registration is gone comes afterwards.
    const HWND now = box->Handle();
    delete box;  // the target hears of it and forgets the control
    EXPECT_EQ(t.Targets().Count(), 0) << r.Name;
    EXPECT_EQ(t.Target(), nullptr) << r.Name;
    EXPECT_EQ(RegisteredAt(now), nullptr) << r.Name;
  }
}

TEST_F(DropTarget, WinTargetReplacesRevokesAndIsRevokedOnDestruction) {
  PlatformUI::TForm a(nullptr), b(nullptr);
  a.SetBounds(0, 0, 10, 10);
  b.SetBounds(20, 0, 10, 10);
  const HWND wa = a.Handle(), wb = b.Handle();
  ddtest::TRecordingTarget* foreign = new ddtest::TRecordingTarget(kCopy, {});
  foreign->AddRef();
  struct {
    const char* Name;
    bool Taken;  // another target holds window a first
  } rows[] = {{"a free window", false}, {"a window with a target", true}};
  for (const auto& r : rows) {
    // In the second row another target already holds the window, and SetWinTarget has to replace
    // it instead of failing.
    if (r.Taken) { ASSERT_EQ(Ole::RegisterDragDrop(Ole::HWND(uint32_t(wa)), foreign), Ole::S_OK); }
    {
      // The inner scope ends the target's life before the last check, which shows that the
      // destructor revokes the registration without an explicit call.
      TDropMultiTarget t;
      t.SetWinTarget(wa);
      // Naming a window directly switches automatic registration off, since there is no control
      // whose window could be followed.
      EXPECT_FALSE(t.AutoRegister());
      EXPECT_EQ(RegisteredAt(wa), &t) << r.Name;
      // Moving to another window lets go of the first.
      t.SetWinTarget(wb);
      EXPECT_EQ(RegisteredAt(wa), nullptr) << r.Name;
      EXPECT_EQ(RegisteredAt(wb), &t) << r.Name;
    }
    // Freed: the window layer keeps no reference to it.
    EXPECT_EQ(RegisteredAt(wb), nullptr) << r.Name;
  }
  foreign->Release();
}

TEST_F(DropTarget, NearestTargetAndTies) {
  PlatformUI::TForm form(nullptr);
  form.SetBounds(0, 0, 400, 400);
  // Places a control of 100 by 100 pixels on the form. The two used here cover 0 to 100 and 200 to
  // 300 across, which leaves a gap of 100 pixels between them.
  auto add = [&](int32_t L, int32_t T) {
    auto* c = new PlatformUI::TCustomControl(&form);
    c->SetBounds(L, T, 100, 100);
    c->SetParent(&form);
    return c;
  };
  auto* left = add(0, 0);
  auto* right = add(200, 0);
  form.HandleNeeded();
  TDropMultiTarget t;
  // With no control registered there is no nearest one, and the answer is null.
  EXPECT_EQ(t.FindNearestTarget(TPoint{150, 50}), nullptr);
  t.MultiTarget = true;
  t.Register(left);
  t.Register(right);
  // Points are relative to the form. At x 150 both controls are 50 pixels away and the one
  // registered first wins. At 160 the right one is closer, with 40 pixels against 60.
  struct {
    TPoint P;
    PlatformUI::TWinControl* Expected;
  } rows[] = {
      {{50, 50}, left},
      {{100, 100}, left},   // the grown pixel still counts as inside
      {{150, 50}, left},    // equal distance: the earlier one
      {{160, 50}, right},
      {{250, 300}, right},
  };
  for (const auto& r : rows) EXPECT_EQ(t.FindNearestTarget(form.ClientToScreen(r.P)), r.Expected) << r.P.X << "," << r.P.Y;
}

// --- auto-scroll -------------------------------------------------------------------------------

TEST_F(DropTarget, AutoScrollStepsOnTheClock) {
  // Each row gives a starting position, a height in the box, the kind of movement and the steps
  // expected. Scrolling comes every 50 ms while the pointer rests near an edge. It does not happen
  // at the end of the range, during fast movement, or when the handler clears the directions.
  struct {
    const char* Name;
    int32_t Pos;
    int32_t Y;
    bool Fast;
    bool EmptyingHandler;
    std::vector<std::string> Expected;
  } rows[] = {
      {"rest near the top", 10, 5, false, false, {"up@50", "up@100", "up@150"}},
      {"rest near the bottom", 10, 194, false, false, {"down@50", "down@100", "down@150"}},
      {"at the top already", 0, 5, false, false, {}},
      {"moving fast", 10, 5, true, false, {}},
      {"handler empties the step", 10, 5, false, true, {}},
  };
  for (const auto& r : rows) {
    TFixture f;
    f.Box->SetBars(true, false, r.Pos);
    f.Target.Register(f.Box);
    int handlerCalls = 0;
    if (r.EmptyingHandler)
      f.Target.OnScroll = [&](TObject*, TPoint, TScrollDirections& S, int32_t&) {
        ++handlerCalls;
        S = {};
      };
    auto data = TextObject();
    int32_t e = kAll;
    const Ole::TPoint at = f.At(50, r.Y);
    // The cursor is put where the drag point is. In the resting rows no further drag call arrives
    // while the clock runs, so the two have to agree from the start.
    PlatformUI::SetCursorPos(TPoint{at.X, at.Y});
    f.Target.DragEnter(data.get(), Ole::MK_LBUTTON, at, e);
    // The virtual clock has not moved since DragEnter, so times counted from here also count from
    // the moment the drag entered the margin.
    f.Box->Start = PlatformClock::GetTickCount64();
    e = kAll;
    f.Target.DragOver(Ole::MK_LBUTTON, at, e);
    EXPECT_TRUE(e & kScroll) << r.Name;
    // Sixteen rounds of 10 ms make 160 ms, enough for steps at 50, 100 and 150 and too short for
    // one at 200.
    for (int step = 0; step < 16; ++step) {
      Advance(10);
      if (r.Fast) {
        // 10 pixels per 10 ms, inside the margin all along.
        const Ole::TPoint p = f.At(50 + (step % 2 ? 10 : 0), r.Y);
        PlatformUI::SetCursorPos(TPoint{p.X, p.Y});
        e = kAll;
        f.Target.DragOver(Ole::MK_LBUTTON, p, e);
      }
    }
    EXPECT_EQ(f.Box->Steps, r.Expected) << r.Name;
    if (r.EmptyingHandler) {
      // Clearing the directions also stops the timer. The handler is therefore called once and not
      // again every 50 ms.
      EXPECT_EQ(handlerCalls, 1) << r.Name;
      EXPECT_FALSE(f.Target.ScrollTimerRunning()) << r.Name;
    }
    f.Target.DragLeave();
    EXPECT_FALSE(f.Target.ScrollTimerRunning()) << r.Name;
  }
}

// --- drag images and drop descriptions ---------------------------------------------------------

class TRecordingHelper final : public IDropTargetHelper {
  OLE_COUNTED_OBJECT

 public:
  explicit TRecordingHelper(std::vector<std::string>* Log) : FLog(Log) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT DragEnter(HWND, Ole::IDataObject*, const Ole::TPoint& Pt, int32_t E) override {
    FLog->push_back("enter " + std::to_string(Pt.X) + " " + std::to_string(E & kAll));
    return Ole::S_OK;
  }
  Ole::HRESULT DragLeave() override {
    FLog->push_back("leave");
    return Ole::S_OK;
  }
  Ole::HRESULT DragOver(const Ole::TPoint& Pt, int32_t E) override {
    FLog->push_back("over " + std::to_string(Pt.X) + " " + std::to_string(E & kAll));
    return Ole::S_OK;
  }
  Ole::HRESULT Drop(Ole::IDataObject*, const Ole::TPoint&, int32_t E) override {
    FLog->push_back("drop " + std::to_string(E & kAll));
    return Ole::S_OK;
  }
  Ole::HRESULT Show(bool S) override {
    FLog->push_back(S ? "show" : "hide");
    return Ole::S_OK;
  }

 private:
  std::vector<std::string>* FLog;
};

TEST_F(DropTarget, DragImageObjectFollowsTheDragAndANoTargetDragChangesNothingLater) {
  std::vector<std::string> log;
  // The factory makes a new helper each time it is asked, and all of them write to the same log,
  // which is declared before the fixture so that it outlives it.
  SetDropTargetHelperFactory([&] { return new TRecordingHelper(&log); });
  TFixture f;
  f.Target.Register(f.Box);
  auto data = TextObject();
  // A drag entering where no registered control is: no image for it, nothing turned off.
  int32_t e = kAll;
  f.Target.DragEnter(data.get(), Ole::MK_LBUTTON, Ole::TPoint{5000, 5000}, e);
  // Entering outside any registered control still answers with an effect, here a move, since no
  // key is held. Only the image and the scrolling depend on the control.
  EXPECT_EQ(e, kMove);
  f.Target.DragLeave();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(f.Target.ShowImage());
  EXPECT_TRUE(f.Target.AutoScroll());
  // The next drag over the control shows the image and scrolls at the edge.
  f.Box->SetBars(true, false, 10);
  e = kAll;
  f.Target.DragEnter(data.get(), Ole::MK_LBUTTON, f.At(50, 5), e);
  EXPECT_EQ(e, kMove | kScroll);
  f.Target.DragLeave();
  // The drag just made has filled the log. It is cleared so that the comparison below covers only
  // the one complete drag that follows.
  log.clear();
  const Ole::TPoint at = f.At(50, 100), near = f.At(60, 100);
  e = kAll;
  f.Target.DragEnter(data.get(), Ole::MK_LBUTTON, at, e);
  e = kAll;
  f.Target.DragOver(Ole::MK_LBUTTON, near, e);
  e = kAll;
  f.Target.Drop(data.get(), 0, near, e);
  // The 2 in these lines is the move effect. There is no "leave" line, because the helper's Drop
  // ends the image on its own.
  const std::vector<std::string> expected{"enter " + std::to_string(at.X) + " 2", "over " + std::to_string(near.X) + " 2",
                                          "drop 2"};
  EXPECT_EQ(log, expected);
  // Without a drag-image object no image-list image runs either (none was started).
  EXPECT_TRUE(DragLog().empty());
}

TEST_F(DropTarget, ClientToWindowPointCountsTheFrame) {
  // The frame widths add up: a border takes 1 pixel and a client edge 2, so with both the client
  // point 5, 7 becomes the window point 8, 10.
  struct {
    const char* Name;
    uint32_t Style, ExStyle;
    int32_t Frame;
  } rows[] = {
      {"plain", 0, 0, 0},
      {"border", PlatformUI::WS_BORDER, 0, 1},
      {"client edge", 0, PlatformUI::WS_EX_CLIENTEDGE, 2},
      {"both", PlatformUI::WS_BORDER, PlatformUI::WS_EX_CLIENTEDGE, 3},
  };
  for (const auto& r : rows) {
    PlatformUI::TWindowParams wp;
    wp.Style = r.Style | PlatformUI::WS_VISIBLE;
    wp.ExStyle = r.ExStyle;
    wp.X = 30;
    wp.Y = 40;
    wp.Width = 100;
    wp.Height = 80;
    const HWND w = PlatformUI::CreateWindow(wp, [](HWND, uint32_t, PlatformUI::WPARAM, PlatformUI::LPARAM) { return 0; });
    ASSERT_NE(w, HWND::None);
    TPoint out;
    ClientToWindowPoint(w, TPoint{5, 7}, out);
    EXPECT_EQ(out, (TPoint{5 + r.Frame, 7 + r.Frame})) << r.Name;
    PlatformUI::DestroyWindow(w);
  }
}

// The test below looks only at the logged image list calls and not at pixels, so this image has a
// size but draws nothing.
class TOneImage final : public TDragImageList {
 public:
  int32_t Count() const override { return 1; }
  int32_t Width() const override { return 32; }
  int32_t Height() const override { return 32; }
  uint32_t BkColor() const override { return 0x1FFFFFFF; }
  void Draw(int32_t, Platform::TPlatformBitmap&) const override {}
};

TEST_F(DropTarget, ImageListImageOfTheSourceFollowsTheTarget) {
  TFixture f;
  f.Target.Register(f.Box);
  TOneImage images;
  TDropFileSource source(nullptr);
  // The text format is declared after the source it attaches to, so it is destroyed first, while
  // the source still exists.
  TTextDataFormat text(&source);
  text.SetText("with an image");
  source.ShowImage = true;
  source.ImageHotSpotX = 4;
  source.ImageHotSpotY = 6;
  source.SetImages(&images);
  source.SetImageIndex(0);
  const TPoint a = f.Box->ClientToScreen(TPoint{50, 60}), b = f.Box->ClientToScreen(TPoint{70, 90});
  // Two "over" lines give one point that enters the box and one that moves within it. The log
  // needs both to show an enter followed by a move.
  Ole::SetDragScript("over " + std::to_string(a.X) + " " + std::to_string(a.Y) + "\nover " + std::to_string(b.X) +
                     " " + std::to_string(b.Y) + "\ndrop\n");
  EXPECT_EQ(source.Execute(), drDropCopy);
  const std::string box = std::to_string(int64_t(f.Box->Handle()));
  // The box has no frame: window points are its client points.
  const std::vector<std::string> expected{"ImageList_BeginDrag 0 4 6",
                                          "ImageList_SetDragCursorImage 0 4 6",
                                          "ImageList_DragEnter " + box + " 50 60",
                                          "ImageList_DragMove 70 90",
                                          "ImageList_DragLeave " + box,
                                          "ImageList_EndDrag"};
  EXPECT_EQ(DragLog(), expected);
  // With ShowImage off the target draws nothing.
  ClearDragLog();
  f.Target.SetShowImage(false);
  // The same source and script run again. What remains in the log are the source's own two calls,
  // so the four in between came from the target.
  EXPECT_EQ(source.Execute(), drDropCopy);
  EXPECT_EQ(DragLog(), (std::vector<std::string>{"ImageList_BeginDrag 0 4 6", "ImageList_EndDrag"}));
}

TEST_F(DropTarget, DropDescriptionsWhenTheSourceAllowsThem) {
  struct {
    const char* Name;
    uint32_t Layered, Flags;
    bool Written;
  } rows[] = {{"layered image with text", 1, 1, true}, {"no layered image", 0, 1, false}, {"text not allowed", 1, 0, false}};
  // Both values are set in the data object before the drag enters, because the target reads from
  // there whether it may write a description. If either is 0, the handler's text must not reach
  // the source.
  for (const auto& r : rows) {
    TFixture f;
    f.Target.Register(f.Box);
    f.Target.OnDropDescription = [](int32_t, TDropDescriptionStyle& S, int32_t& Img, std::string& Msg, std::string&) {
      S = ddsText;
      Img = 1;
      Msg = "Copy here";
    };
    auto data = TextObject();
    SetDataObjectDWORD(data.get(), "IsShowingLayered", r.Layered, true);
    SetDataObjectDWORD(data.get(), "DragSourceHelperFlags", r.Flags, true);
    int32_t e = kAll;
    f.Target.DragEnter(data.get(), Ole::MK_LBUTTON, f.At(50, 50), e);
    e = kAll;
    f.Target.DragOver(Ole::MK_LBUTTON, f.At(50, 50), e);
    // 99 and the empty text are not what the handler sets, so a call that finds no description
    // cannot pass for one that was written.
    int32_t img = 99;
    std::string msg, ins;
    const bool got = GetDropDescription(data.get(), img, msg, ins);
    EXPECT_EQ(got && msg == "Copy here" && img == 1, r.Written) << r.Name;
    f.Target.DragLeave();
    // Leaving clears the description the source shows.
    img = 99;
    msg = "x";
    if (r.Written) {
      ASSERT_TRUE(GetDropDescription(data.get(), img, msg, ins)) << r.Name;
      // The description is not removed but overwritten with the invalid image and an empty text.
      // It can therefore still be read after leaving, and the source falls back to its normal
      // cursors.
      EXPECT_EQ(img, DROPIMAGE_INVALID) << r.Name;
      EXPECT_EQ(msg, "") << r.Name;
    }
  }
}

// --- the asynchronous transfer -----------------------------------------------------------------

// A data object that offers an asynchronous operation and records its end.
class TAsyncData final : public Ole::IDataObject, public IAsyncOperation {
 public:
  explicit TAsyncData(bool Async) : FInner(TextObject("async text")), FAsync(Async) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override {
    // The asynchronous interface is given out only while FOffer is set, so a row can act as a
    // source that does not know it at all.
    if (IID == IAsyncOperation::IID && FOffer) {
      *Obj = static_cast<IAsyncOperation*>(this);
      AddRef();
      return Ole::S_OK;
    }
    if (IID == Ole::IDataObject::IID) {
      *Obj = static_cast<Ole::IDataObject*>(this);
      AddRef();
      return Ole::S_OK;
    }
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++FRefs; }
  // Counts down but does not delete, because the test keeps this object on the stack. Deleting it
  // at zero would free memory that was never allocated.
  uint32_t Release() override { return --FRefs; }
  Ole::HRESULT GetData(const Ole::TFormatEtc& Fe, Ole::TStgMedium& M) override { return FInner->GetData(Fe, M); }
  Ole::HRESULT GetDataHere(const Ole::TFormatEtc& Fe, Ole::TStgMedium& M) override { return FInner->GetDataHere(Fe, M); }
  Ole::HRESULT QueryGetData(const Ole::TFormatEtc& Fe) override { return FInner->QueryGetData(Fe); }
  Ole::HRESULT SetData(const Ole::TFormatEtc& Fe, Ole::TStgMedium& M, bool R) override { return FInner->SetData(Fe, M, R); }
  Ole::HRESULT SetAsyncMode(int32_t) override { return Ole::S_OK; }
  Ole::HRESULT GetAsyncMode(int32_t* P) override {
    *P = FAsync ? -1 : 0;
    return Ole::S_OK;
  }
  // Only notes that the transfer was started, which lets the synchronous rows check that the
  // target left it alone.
  Ole::HRESULT StartOperation(void*) override {
    Started = true;
    return Ole::S_OK;
  }
  Ole::HRESULT InOperation(int32_t* P) override {
    *P = Started;
    return Ole::S_OK;
  }
  Ole::HRESULT EndOperation(Ole::HRESULT Hr, void*, uint32_t Effect) override {
    EndResult = Hr;
    EndEffect = Effect;
    Ended = true;
    return Ole::S_OK;
  }
  bool FOffer = true;
  std::atomic<bool> Started{false}, Ended{false};
  // Starts with a value other than S_OK, so the later check proves that the target passed a result
  // to EndOperation.
  std::atomic<Ole::HRESULT> EndResult{1};
  std::atomic<uint32_t> EndEffect{0};

 private:
  Ole::ComPtr<Ole::IDataObject> FInner;
  bool FAsync;
  std::atomic<uint32_t> FRefs{1};
};

TEST_F(DropTarget, AsynchronousTransferEndsOnTheMainThread) {
  // Three conditions must all hold for an asynchronous drop: the target allows it, the data object
  // offers the interface, and the source has the mode on. Each of the other rows takes one away
  // and expects the ordinary drop.
  struct {
    const char* Name;
    bool Allow, Offer, SourceAsync;
    bool ExpectAsync;
  } rows[] = {
      {"allowed and offered", true, true, true, true},
      {"not allowed", false, true, true, false},
      {"no asynchronous operation", true, false, true, false},
      {"source answers synchronous", true, true, false, false},
  };
  for (const auto& r : rows) {
    TFixture f;
    f.Target.Register(f.Box);
    f.Target.SetAllowAsyncTransfer(r.Allow);
    TAsyncData data(r.SourceAsync);
    data.FOffer = r.Offer;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by the mutex and waited for by the drop handler. It holds the transfer open until
    // the test has finished its checks.
    bool release = false;
    std::thread::id dropThread, endThread;
    std::string text;
    int started = 0, ended = 0;
    f.Target.OnStartAsyncTransfer = [&](TObject*) { ++started; };
    f.Target.OnDrop = [&](TObject*, TShiftState, TPoint, int32_t&) {
      dropThread = std::this_thread::get_id();
      text = f.Text->Text();
      // In a synchronous drop the handler runs on the test's own thread. Waiting there would block
      // for good, since that same thread sets the release flag later.
      if (!r.ExpectAsync) return;
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return release; });
    };
    f.Target.OnEndAsyncTransfer = [&](TObject*) {
      ++ended;
      endThread = std::this_thread::get_id();
    };
    int32_t e = kAll;
    f.Target.DragEnter(&data, Ole::MK_LBUTTON | Ole::MK_CONTROL, f.At(50, 50), e);
    e = kAll;
    ASSERT_EQ(f.Target.Drop(&data, Ole::MK_CONTROL, f.At(50, 50), e), Ole::S_OK) << r.Name;
    // Drop has already returned while the handler may still be waiting, so this flag is how a
    // caller learns that the data is still in use.
    EXPECT_EQ(f.Target.AsyncTransfer(), r.ExpectAsync) << r.Name;
    if (r.ExpectAsync) {
      // Another drag while the transfer runs is refused and leaves the transfer's object alone.
      auto other = TextObject("other");
      int32_t e2 = kAll;
      EXPECT_EQ(f.Target.DragEnter(other.get(), Ole::MK_LBUTTON, f.At(50, 50), e2), Ole::S_OK);
      EXPECT_EQ(e2, 0);
      EXPECT_EQ(f.Target.DataObject(), static_cast<Ole::IDataObject*>(&data));
      e2 = kAll;
      f.Target.DragOver(Ole::MK_LBUTTON, f.At(50, 50), e2);
      EXPECT_EQ(e2, 0);
      EXPECT_EQ(f.Target.DragLeave(), Ole::S_OK);
      // Leaving with the refused drag must not let go of the running transfer's data object, which
      // the other thread is still reading.
      EXPECT_EQ(f.Target.DataObject(), static_cast<Ole::IDataObject*>(&data));
      {
        std::lock_guard<std::mutex> g(m);
        release = true;
      }
      cv.notify_all();
      // The end event is delivered through the main thread's queue, so the test has to run that
      // queue itself. The limit of 2000 rounds of 5 ms, about ten seconds, keeps a lost event from
      // hanging the test.
      for (int i = 0; i < 2000 && ended == 0; ++i) {
        TMainThread::Instance().RunOnce(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(data.Ended) << r.Name;
      EXPECT_EQ(data.EndResult.load(), Ole::S_OK) << r.Name;
      EXPECT_EQ(data.EndEffect.load(), uint32_t(kCopy)) << r.Name;
      // The drop handler ran on a thread of its own and the end handler on this one, so the end
      // handler may use controls directly.
      EXPECT_NE(dropThread, std::this_thread::get_id()) << r.Name;
      EXPECT_EQ(endThread, std::this_thread::get_id()) << r.Name;
      EXPECT_FALSE(f.Target.AsyncTransfer()) << r.Name;
      EXPECT_EQ(f.Target.DataObject(), nullptr) << r.Name;
    } else {
      EXPECT_EQ(dropThread, std::this_thread::get_id()) << r.Name;
      EXPECT_FALSE(data.Started) << r.Name;
    }
    EXPECT_EQ(text, "async text") << r.Name;
    EXPECT_EQ(started, r.ExpectAsync ? 1 : 0) << r.Name;
    EXPECT_EQ(ended, r.ExpectAsync ? 1 : 0) << r.Name;
  }
}

// --- virtual files through the target ----------------------------------------------------------

TEST_F(DropTarget, GetStreamGoesThroughTheOwningTarget) {
  TDropFileSource source(nullptr);
  TVirtualFileStreamDataFormat offered(&source);
  offered.FileNames().Add("a.txt");
  offered.FileNames().Add("b.txt");
  // One content is short and the other has 100000 bytes, so the comparison also covers a long
  // stream.
  const std::string contents[] = {"first file", std::string(100000, 'z')};
  offered.SetOnGetStream([&](TFileContentsStreamOnDemandClipboardFormat*, int32_t I, Ole::IStream*& S) {
    // For an index outside the two files the stream is left unset, and the target's GetStream then
    // returns null.
    if (I < 0 || I > 1) return;
    Ole::TStgMedium m = ddtest::StreamMedium(contents[I]);
    S = m.stm;
  });
  TFixture f;
  TVirtualFileStreamDataFormat received(&f.Target);
  f.Target.Register(f.Box);
  std::vector<std::string> got;
  f.Target.OnDrop = [&](TObject*, TShiftState, TPoint, int32_t&) {
    // Goes one past the last file on purpose. With two files received, index 2 has no stream and
    // adds "none" to the list.
    for (int32_t i = 0; i < received.Count() + 1; ++i) {
      Ole::IStream* s = received.FileContentsClipboardFormat()->GetStream(i);
      got.push_back(s ? received.FileNames().Get(i) + "=" + ddtest::ReadAll(s) : "none");
      // Each stream comes with a reference of its own, which the reader has to give back.
      if (s) s->Release();
    }
  };
  // The cast picks the data object side of the source, which is what a target receives in a real
  // drag.
  auto* data = static_cast<Ole::IDataObject*>(&source);
  int32_t e = kCopy;
  f.Target.DragEnter(data, Ole::MK_LBUTTON, f.At(50, 50), e);
  EXPECT_EQ(e, kCopy);
  e = kCopy;
  f.Target.Drop(data, 0, f.At(50, 50), e);
  const std::vector<std::string> expected{"a.txt=" + contents[0], "b.txt=" + contents[1], "none"};
  EXPECT_EQ(got, expected);
  // A data format whose owner is no drop target cannot fetch.
  TVirtualFileStreamDataFormat loose(dfdProvider);
  EXPECT_THROW(loose.FileContentsClipboardFormat()->GetStream(0), EInvalidCast);
}

// --- drags by script ---------------------------------------------------------------------------

TEST_F(DropTarget, ScriptedDragsFromTheFileSourceOntoAScrollableControl) {
  const auto dir = std::filesystem::temp_directory_path() / ("dd-target-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string one = (dir / "one.txt").string();
  std::ofstream(one) << "one";
  // The three rows cover files, plain text and virtual files on the same path. Control makes the
  // drop a copy, and with no modifier key it becomes a move, which the source's drag types permit.
  struct {
    const char* Name;
    bool Files, Text, Virtual;
    const char* Keys;
    int32_t Effect;
  } rows[] = {
      {"files, ctrl", true, false, false, "left+ctrl", kCopy},
      {"text, no keys", false, true, false, "left", kMove},
      {"virtual files", false, false, true, "left+ctrl", kCopy},
  };
  for (const auto& r : rows) {
    TFixture f;
    f.Box->SetBars(true, false, 20);
    // These formats are attached to the target for one row only, so nothing received in one row
    // can be mistaken for the data of the next.
    TFileDataFormat files(&f.Target);
    TVirtualFileStreamDataFormat virt(&f.Target);
    f.Target.Register(f.Box);
    std::string arrived;
    f.Target.OnDrop = [&](TObject*, TShiftState, TPoint, int32_t&) {
      // Reads only the format the row is about. The data has to be read inside the handler,
      // because the target lets go of the data object when the drop is over.
      if (r.Files && files.Files().Count() > 0) arrived = files.Files().Get(0);
      if (r.Text) arrived = f.Text->Text();
      if (r.Virtual && virt.Count() > 0) {
        Ole::IStream* s = virt.FileContentsClipboardFormat()->GetStream(0);
        arrived = virt.FileNames().Get(0) + "=" + (s ? ddtest::ReadAll(s) : "");
        if (s) s->Release();
      }
    };
    TDropFileSource source(nullptr);
    source.DragTypes = {dtCopy, dtMove};
    TTextDataFormat text(&source);
    TVirtualFileStreamDataFormat offered(&source);
    if (r.Files) source.Files().Add(one);
    if (r.Text) text.SetText("dragged text");
    if (r.Virtual) {
      offered.FileNames().Add("v.bin");
      offered.SetOnGetStream([](TFileContentsStreamOnDemandClipboardFormat*, int32_t, Ole::IStream*& S) {
        S = ddtest::StreamMedium("virtual bytes").stm;
      });
    }
    std::vector<int32_t> feedback;
    // Near the edge the feedback also carries the scroll bit. It is masked out, so the last entry
    // can be compared with the plain effect.
    source.OnFeedback = [&](TCustomDropSource*, int32_t E, bool&) { feedback.push_back(E & kAll); };
    // Enter near the top edge of the box, rest there, move to the middle, drop.
    const TPoint top = f.Box->ClientToScreen(TPoint{50, 5}), mid = f.Box->ClientToScreen(TPoint{50, 100});
    const std::string overTop = "over " + std::to_string(top.X) + " " + std::to_string(top.Y) + "\n";
    // The point near the top is given twice: the first enters the box and the second is a drag
    // over the same spot, so the pointer counts as resting. The wait of 120 ms then allows the
    // steps at 50 and 100 but not the one at 150.
    Ole::SetDragScript(std::string("keys ") + r.Keys + "\n" + overTop + overTop + "wait 120\nover " + std::to_string(mid.X) + " " +
                       std::to_string(mid.Y) + "\ndrop\n");
    f.Box->Start = PlatformClock::GetTickCount64();
    const TDragResult result = source.Execute();
    EXPECT_EQ(result, r.Effect == kCopy ? drDropCopy : drDropMove) << r.Name;
    // Two steps while resting (at 50 and 100 ms), none after leaving the margin.
    EXPECT_EQ(f.Box->Steps, (std::vector<std::string>{"up@50", "up@100"})) << r.Name;
    ASSERT_FALSE(feedback.empty()) << r.Name;
    // The last feedback before the drop has to match the effect the drop reports, so the cursor
    // the user saw told the truth.
    EXPECT_EQ(feedback.back(), r.Effect) << r.Name;
    const std::string expected = r.Files ? one : r.Text ? "dragged text" : "v.bin=virtual bytes";
    EXPECT_EQ(arrived, expected) << r.Name;
    EXPECT_EQ(f.Target.DataObject(), nullptr) << r.Name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace drop_target_test
