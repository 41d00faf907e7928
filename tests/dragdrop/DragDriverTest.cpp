// The scripted drag loop: what the source is asked, which target gets which calls, how the
// drag ends, and what a scripted target writes back into the data object.
#include <gtest/gtest.h>

#include "dragdrop/DragDropFormats.h"
#include "platform/ClipboardFormats.h"
#include "platform/Clock.h"
#include "platform/DragDriver.h"
#include "platform/Windows.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace drag_driver_test {

namespace {

// A source as the desktop's default: Escape cancels, released buttons drop.
class TRecordingSource final : public Ole::IDropSource {
  OLE_COUNTED_OBJECT

 public:
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  // The state is recorded before the decision, so the call that ends the drag appears in Keys as
  // well. Escape is tested first and wins even when the buttons are up; either mouse button keeps
  // the drag going.
  Ole::HRESULT QueryContinueDrag(bool Escape, int32_t KeyState) override {
    Keys.push_back(KeyState);
    if (Escape) return Ole::DRAGDROP_S_CANCEL;
    if (!(KeyState & (Ole::MK_LBUTTON | Ole::MK_RBUTTON))) return Ole::DRAGDROP_S_DROP;
    return Ole::S_OK;
  }
  // Keeps each effect the loop reports, in order, so a test can compare the whole sequence.
  Ole::HRESULT GiveFeedback(int32_t Effect) override {
    Feedback.push_back(Effect);
    return Ole::DRAGDROP_S_USEDEFAULTCURSORS;
  }
  std::vector<int32_t> Keys, Feedback;
};

class TRecordingTarget final : public Ole::IDropTarget {
  OLE_COUNTED_OBJECT

 public:
  explicit TRecordingTarget(int32_t Answer) : FAnswer(Answer) {}
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  // Writes the x coordinate into the log to show which move caused the entry. The effect is
  // masked, not replaced: an offer of copy and move (3) answered with move (2) leaves 2, and an
  // answer of 0 refuses everything.
  Ole::HRESULT DragEnter(Ole::IDataObject*, int32_t, Ole::TPoint Pt, int32_t& Effect) override {
    Calls += "enter(" + std::to_string(Pt.X) + ") ";
    Effect &= FAnswer;
    return Ole::S_OK;
  }
  Ole::HRESULT DragOver(int32_t, Ole::TPoint, int32_t& Effect) override {
    Calls += "over ";
    Effect &= FAnswer;
    return Ole::S_OK;
  }
  Ole::HRESULT DragLeave() override {
    Calls += "leave ";
    return Ole::S_OK;
  }
  // The mask is applied again at the drop, and what remains here is the effect the drag reports to
  // its caller.
  Ole::HRESULT Drop(Ole::IDataObject*, int32_t, Ole::TPoint, int32_t& Effect) override {
    Calls += "drop ";
    Effect &= FAnswer;
    return Ole::S_OK;
  }
  std::string Calls;

 private:
  int32_t FAnswer;
};

class DragDriver : public testing::Test {
 protected:
  // The script and the registrations belong to the process, not to the fixture, so they are
  // withdrawn after each test. Windows 7 and 8 are revoked even if the test registered nothing
  // under them.
  void TearDown() override {
    Ole::SetDragScript(std::nullopt);
    Ole::RevokeDragDrop(7);
    Ole::RevokeDragDrop(8);
  }
  // Sets the script and runs the whole drag before returning. Source is shared by all runs of one
  // test, and its Keys and Feedback keep growing from run to run.
  Ole::HRESULT Run(const std::string& Script, int32_t Allowed, int32_t& Effect) {
    Ole::SetDragScript(Script);
    return Ole::DoDragDrop(Data.get(), &Source, Allowed, &Effect);
  }
  Ole::ComPtr<Ole::IDataObject> Data = ddtest::NewDataObject();
  TRecordingSource Source;
};

TEST_F(DragDriver, WithoutAScriptTheDragIsCancelledAtOnce) {
  Source.AddRef();  // lives on the stack
  // With no script set, the loop looks at this variable, so one left in the environment would
  // start a real scripted drag.
  unsetenv("DN_DRAG_SCRIPT");
  // The odd start value shows that a cancelled drag writes 0 instead of leaving the variable
  // alone.
  int32_t effect = 9;
  EXPECT_EQ(Ole::DoDragDrop(Data.get(), &Source, 7, &effect), Ole::DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, 0);
  EXPECT_TRUE(Source.Keys.empty());
}

TEST_F(DragDriver, ScriptsEndAsTheirStepsSay) {
  // The extra reference keeps the count above zero when the loop lets go of the source, which is a
  // member of the fixture and not a heap object.
  Source.AddRef();
  auto* move = new TRecordingTarget(Ole::DROPEFFECT_MOVE);
  // Holds the target while the raw pointer is used to read and clear its log.
  Ole::ComPtr<Ole::IDropTarget> keepMove(move);
  auto* none = new TRecordingTarget(0);
  Ole::ComPtr<Ole::IDropTarget> keepNone(none);
  ASSERT_EQ(Ole::RegisterDragDrop(7, move), Ole::S_OK);
  ASSERT_EQ(Ole::RegisterDragDrop(8, none), Ole::S_OK);
  // A window takes one target at a time. Even the same target is refused until the window is
  // revoked.
  EXPECT_EQ(Ole::RegisterDragDrop(7, move), Ole::DRAGDROP_E_ALREADYREGISTERED);
  // The first move onto a window brings an enter, and later steps inside it bring overs without a
  // second enter. A drop without a target, or on one that answers 0, ends as a cancel, and Escape
  // sends a leave first.
  const struct {
    const char* What;
    std::string Script;
    Ole::HRESULT Result;
    int32_t Effect;
    std::string MoveCalls;
  } cases[] = {
      {"escape cancels", "over 10 10 hwnd 7\nescape\n", Ole::DRAGDROP_S_CANCEL, 0, "enter(10) leave "},
      {"a move target drops with move", "over 10 10 hwnd 7\nwait 1\nover 12 12 hwnd 7\ndrop\n", Ole::DRAGDROP_S_DROP,
       Ole::DROPEFFECT_MOVE, "enter(10) over over drop "},
      {"no target cancels", "over 1 1\ndrop\n", Ole::DRAGDROP_S_CANCEL, 0, ""},
      {"a refusing target cancels", "over 1 1 hwnd 8\n", Ole::DRAGDROP_S_CANCEL, 0, ""},
      {"leaving a target", "over 5 5 hwnd 7\nover 6 6\n", Ole::DRAGDROP_S_CANCEL, 0, "enter(5) leave "},
  };
  for (const auto& c : cases) {
    // The target lives through all cases, so its log must start empty for each.
    move->Calls.clear();
    // No case expects -1, so the value shows that the loop writes the effect on every way out.
    int32_t effect = -1;
    EXPECT_EQ(Run(c.Script, Ole::DROPEFFECT_COPY | Ole::DROPEFFECT_MOVE, effect), c.Result) << c.What;
    EXPECT_EQ(effect, c.Effect) << c.What;
    EXPECT_EQ(move->Calls, c.MoveCalls) << c.What;
  }
}

TEST_F(DragDriver, KeyStatesReachTheSourceAndEffectsItsFeedback) {
  Source.AddRef();
  int32_t effect = 0;
  // The target names no effect, so the keys choose it. The last line drops the mouse button from
  // the state, which makes the source answer with a drop even though the script has no drop step.
  EXPECT_EQ(Run("target t\nkeys left+ctrl\nover 1 1 target t\nkeys left+shift+ctrl\nkeys shift+ctrl\n",
                Ole::DROPEFFECT_COPY | Ole::DROPEFFECT_LINK, effect),
            Ole::DRAGDROP_S_DROP);
  // One query for each step after the target definition, four in all. Feedback has only three
  // entries, because the fourth query ends the drag before another effect is reported.
  EXPECT_EQ(Source.Keys, (std::vector<int32_t>{Ole::MK_LBUTTON | Ole::MK_CONTROL, Ole::MK_LBUTTON | Ole::MK_CONTROL,
                                               Ole::MK_LBUTTON | Ole::MK_SHIFT | Ole::MK_CONTROL,
                                               Ole::MK_SHIFT | Ole::MK_CONTROL}));
  // No target, then copy (Ctrl), then link (Ctrl and Shift), which the drop keeps.
  EXPECT_EQ(Source.Feedback, (std::vector<int32_t>{0, Ole::DROPEFFECT_COPY, Ole::DROPEFFECT_LINK}));
  EXPECT_EQ(effect, Ole::DROPEFFECT_LINK);
}

TEST_F(DragDriver, AScriptedTargetsFeedbackReachesTheDataObject) {
  Source.AddRef();
  // The target below accepts only data objects that offer this format, so it must be there before
  // the drag begins.
  SetDataObjectDWORD(Data.get(), "Preferred DropEffect", Ole::DROPEFFECT_MOVE, false);
  int32_t effect = 0;
  // The allowed 3 and the target's effect 2 leave move. Each quoted name=value pair is written
  // into the data object as a DWORD, which the checks below read back by name.
  ASSERT_EQ(Run("target shell accept \"Preferred DropEffect\" effect 2 feedback \"Performed DropEffect=2\" "
                "\"Paste Succeeded=2\"\nover 3 3 target shell\ndrop\n",
                Ole::DROPEFFECT_COPY | Ole::DROPEFFECT_MOVE, effect),
            Ole::DRAGDROP_S_DROP);
  EXPECT_EQ(effect, Ole::DROPEFFECT_MOVE);
  EXPECT_EQ(GetDataObjectDWORD(Data.get(), "Performed DropEffect"), 2u);
  EXPECT_EQ(GetDataObjectDWORD(Data.get(), "Paste Succeeded"), 2u);
  // A target that wants a format the data object lacks refuses the drop.
  effect = 0;
  EXPECT_EQ(Run("target picky accept CF_HDROP,15\nover 3 3 target picky\n", 7, effect), Ole::DRAGDROP_S_CANCEL);
}

TEST_F(DragDriver, ScriptsNameThePredefinedFormats) {
  Source.AddRef();
  // The data object offers files (CF_HDROP, 15) and a DIB (CF_DIB, 8).
  for (uint16_t cf : {uint16_t(Ole::CF_HDROP), uint16_t(8)}) {
    Ole::TFormatEtc fe{cf, nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL};
    Ole::TStgMedium m;
    m.tymed = Ole::TYMED_HGLOBAL;
    // The block is just four zero bytes: acceptance depends on whether the format is present, not
    // on its contents.
    m.hGlobal = Ole::GlobalAlloc(Ole::GHND, 4);
    // The data object takes over the block with this call, so the test does not free it.
    ASSERT_EQ(Data->SetData(fe, m, true), Ole::S_OK);
  }
  // A format can be named in any letter case or given as a number. CF_TEXT is a valid name that
  // the object does not offer, and CF_HDROPX shows that a name must match as a whole, not by its
  // beginning.
  const struct {
    const char* Accept;
    Ole::HRESULT Result;
  } cases[] = {
      {"CF_HDROP", Ole::DRAGDROP_S_DROP}, {"cf_hdrop", Ole::DRAGDROP_S_DROP}, {"CF_DIB", Ole::DRAGDROP_S_DROP},
      {"15", Ole::DRAGDROP_S_DROP},       {"CF_TEXT", Ole::DRAGDROP_S_CANCEL}, {"CF_HDROPX", Ole::DRAGDROP_S_CANCEL},
  };
  for (const auto& c : cases) {
    int32_t effect = 0;
    // The effect is fixed at 1, so only the accepted format decides between drop and cancel.
    EXPECT_EQ(Run(std::string("target t accept ") + c.Accept + " effect 1\nover 3 3 target t\ndrop\n", 7, effect),
              c.Result)
        << c.Accept;
  }
  // The names read back as the platform spells them; registered names as registered.
  EXPECT_EQ(ClipboardFormatToString(Ole::CF_HDROP), "CF_HDROP");
  EXPECT_EQ(Platform::PredefinedClipboardFormat("cf_unicodetext"), 13);
  // Registered in the platform's spelling first (a name keeps the spelling of its first
  // registration for the whole process), then found in any case.
  const auto shellIDList = Platform::RegisterClipboardFormatName("Shell IDList Array");
  EXPECT_EQ(Platform::ClipboardFormatByName("shell idlist array"), shellIDList);
  EXPECT_EQ(Platform::RegisterClipboardFormatName("SHELL IDLIST ARRAY"), shellIDList);
}

TEST_F(DragDriver, PlainMovesFindTargetsByTheWindowHitTest) {
  Source.AddRef();
  auto proc = [](PlatformUI::HWND, uint32_t, PlatformUI::WPARAM, PlatformUI::LPARAM) { return PlatformUI::LRESULT(0); };
  PlatformUI::TWindowParams top;
  top.Style = PlatformUI::WS_VISIBLE;
  top.X = 5000;
  top.Y = 5000;
  top.Width = 200;
  top.Height = 200;
  const PlatformUI::HWND parent = PlatformUI::CreateWindow(top, proc);
  PlatformUI::TWindowParams inner;
  // The child's position counts from its parent, so it covers 5010 to 5060 on the screen in both
  // directions.
  inner.Style = PlatformUI::WS_VISIBLE | PlatformUI::WS_CHILD;
  inner.Parent = parent;
  inner.X = 10;
  inner.Y = 10;
  inner.Width = 50;
  inner.Height = 50;
  const PlatformUI::HWND child = PlatformUI::CreateWindow(inner, proc);
  ASSERT_NE(child, PlatformUI::HWND::None);
  auto* target = new TRecordingTarget(Ole::DROPEFFECT_COPY);
  Ole::ComPtr<Ole::IDropTarget> keep(target);
  // Only the parent gets a target. A hit on the child has to climb to the parent to find one.
  ASSERT_EQ(Ole::RegisterDragDrop(Ole::HWND(uint32_t(parent)), target), Ole::S_OK);
  // The point 5020, 5020 lies in the child and 5150, 5150 in the parent beside it, while 4000,
  // 4000 lies in neither. In the last case the target gets a leave on the way out and a fresh
  // enter when the pointer returns.
  const struct {
    const char* What;
    std::string Script;
    Ole::HRESULT Result;
    std::string Calls;
  } cases[] = {
      {"a child without a target: its parent's", "over 5020 5020\ndrop\n", Ole::DRAGDROP_S_DROP, "enter(5020) drop "},
      {"the registered window itself", "over 5150 5150\ndrop\n", Ole::DRAGDROP_S_DROP, "enter(5150) drop "},
      {"nothing there", "over 4000 4000\ndrop\n", Ole::DRAGDROP_S_CANCEL, ""},
      {"out and in again", "over 5150 5150\nover 1 1\nover 5020 5020\ndrop\n", Ole::DRAGDROP_S_DROP,
       "enter(5150) leave enter(5020) drop "},
  };
  for (const auto& c : cases) {
    target->Calls.clear();
    int32_t effect = 0;
    EXPECT_EQ(Run(c.Script, 7, effect), c.Result) << c.What;
    EXPECT_EQ(target->Calls, c.Calls) << c.What;
  }
  // Plain moves really move the cursor, and it stays where the last case left it.
  EXPECT_EQ(PlatformUI::GetCursorPos(), (PlatformUI::TPoint{5020, 5020}));
  // The target is withdrawn while its window still exists, and destroying the parent comes last.
  Ole::RevokeDragDrop(Ole::HWND(uint32_t(parent)));
  PlatformUI::DestroyWindow(parent);
}

TEST_F(DragDriver, PausesMoveTheVirtualClockThroughItsTimers) {
  Source.AddRef();
  PlatformClock::UseVirtualClock(true, 5000);
  std::vector<uint64_t> fired;
  int owner = 0;
  // The address of the local variable is the key under which the timer is set and later removed.
  // The callback stores the clock's time at each firing.
  PlatformClock::SetTimer(uintptr_t(&owner), 1, 30, [&](uintptr_t) { fired.push_back(PlatformClock::GetTickCount64()); });
  int32_t effect = 0;
  // From 5000 the pause runs to 5100. A period of 30 fires at 5030, 5060 and 5090; the next one,
  // 5120, lies beyond the pause.
  Run("wait 100\n", 7, effect);
  PlatformClock::KillTimers(uintptr_t(&owner));
  // The time is read before the virtual clock is switched off, since afterwards the call no longer
  // reports virtual time.
  const uint64_t now = PlatformClock::GetTickCount64();
  PlatformClock::UseVirtualClock(false);
  EXPECT_EQ(now, 5100u);
  // Each firing at its own time, not all at the end of the pause.
  EXPECT_EQ(fired, (std::vector<uint64_t>{5030, 5060, 5090}));
}

TEST_F(DragDriver, ScriptsAreCheckedAndTheEnvironmentFileIsRead) {
  Source.AddRef();
  // The check returns a message with the line number of the problem, or an empty string for a good
  // script. A target must be defined before a move can name it.
  EXPECT_EQ(Ole::CheckDragScript("over 1 1 target nowhere\n"), "line 1: unknown target nowhere");
  EXPECT_EQ(Ole::CheckDragScript("wait 99999\n"), "line 1: bad wait");
  EXPECT_EQ(Ole::CheckDragScript("keys left+meta\n"), "line 1: unknown key in left+meta");
  // Comment lines and blank lines are allowed and do nothing.
  EXPECT_EQ(Ole::CheckDragScript("# comment\n\ntarget a effect 1\nover 0 0 target a\ndrop\n"), "");
  int32_t effect = 0;
  EXPECT_EQ(Run("jump\n", 7, effect), Ole::DRAGDROP_S_CANCEL);  // a broken script drags nowhere
  const std::string path = testing::TempDir() + "dd_script.txt";
  {
    // The inner block closes the file, so its text is written out before the drag reads it.
    std::ofstream f(path);
    f << "target t effect 1\nover 0 0 target t\n";
  }
  // A script set directly would be used instead of the file, so the one from the previous run is
  // cleared first.
  Ole::SetDragScript(std::nullopt);
  setenv("DN_DRAG_SCRIPT", path.c_str(), 1);
  // The file has no drop step: a script that runs out over an accepting target ends as a drop.
  EXPECT_EQ(Ole::DoDragDrop(Data.get(), &Source, 7, &effect), Ole::DRAGDROP_S_DROP);
  EXPECT_EQ(effect, Ole::DROPEFFECT_COPY);
  unsetenv("DN_DRAG_SCRIPT");
  // Initialisation nests per thread; the model's start-up may already hold one level on
  // this thread (whichever test first made a component), so the count is taken as found.
  const int32_t before = Ole::OleInitializeCount();
  // Only the first level on a thread returns S_OK, and deeper ones return S_FALSE. Both results
  // count as a level, so each needs its own OleUninitialize: starting from 0, the count goes to 2
  // and back to 0.
  EXPECT_EQ(Ole::OleInitialize(), before == 0 ? Ole::S_OK : Ole::S_FALSE);
  EXPECT_EQ(Ole::OleInitialize(), Ole::S_FALSE);
  EXPECT_EQ(Ole::OleInitializeCount(), before + 2);
  Ole::OleUninitialize();
  Ole::OleUninitialize();
  EXPECT_EQ(Ole::OleInitializeCount(), before);
}

}  // namespace

}  // namespace drag_driver_test
