// The view base control: resolution, the bitmap-change registry (also at destruction),
// border and 3-D styles with their windows, mouse enter and leave; the load/save and
// processing components attached to a real view; the scroll-bar routines and the primary
// button over the window table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEWindowRoutines.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEViewBase.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "platform/SystemMetrics.h"
#include "tests/support/TestSupport.h"

namespace ie_view_base_test {

using namespace PlatformUI;

namespace {

// The least concrete view: it holds a TIEBitmap and counts the resolution setters.
class TTestView : public IEViews::TIEView {
 public:
  explicit TTestView(TComponent* Owner = nullptr) : TIEView(Owner) {}
  // The view hands out whatever Image points at and never frees it, so a test swaps the view's
  // bitmap by assigning Image and must keep that bitmap alive itself.
  TIEBitmap* GetIEBitmap() override { return Image; }
  // Counts before passing the value on, so a call made with 0 is counted even though the base then
  // keeps the old resolution. The vertical setter has no such counter.
  void SetDPIX(int32_t v) override {
    ++XCalls;
    TIEView::SetDPIX(v);
  }
  TIEBitmap* Image = nullptr;
  int XCalls = 0;
};

TEST(IEViewBase, CreationDefaults) {
  TTestView v;
  EXPECT_EQ(v.Background(), clBtnFace);
  EXPECT_EQ(v.BorderStyle(), bsSingle);
  EXPECT_TRUE(v.GetCtl3D());
  EXPECT_TRUE(v.ParentCtl3D);
  EXPECT_FALSE(v.OnMouseEnter);
  EXPECT_FALSE(v.OnMouseLeave);
  const uint32_t wanted = csAcceptsControls | csOpaque | csReplicatable | csNeedsBorderPaint;
  // Masking first checks that all four flags are set and leaves the view free to carry others.
  EXPECT_EQ(v.ControlStyle & wanted, wanted);
  EXPECT_EQ(v.ControlStyle & csFramed, 0u);  // new-style controls
  EXPECT_EQ(v.GetBitmap(), nullptr);
  // The qualified name bypasses the override above, so this checks the base's own answer rather
  // than the null Image.
  EXPECT_EQ(v.TIEView::GetIEBitmap(), nullptr);
  // The abstract operations raise.
  EXPECT_THROW(v.GetAlphaChannel(), EAbstractError);
  EXPECT_THROW(v.GetHasAlphaChannel(), EAbstractError);
  EXPECT_THROW(v.RemoveAlphaChannel(true), EAbstractError);
  EXPECT_THROW(v.LockPaint(), EAbstractError);
  EXPECT_THROW(v.UnLockPaint(), EAbstractError);
  EXPECT_THROW(v.NPUnLockPaint(), EAbstractError);
}

TEST(IEViewBase, ResolutionZeroIsIgnored) {
  struct TCase {
    int32_t X, Y;  // SetDPI arguments after SetDPI(72, 72)
    // A zero leaves the 72 set beforehand on that axis alone: 0, 200 gives 72, 200. Negative
    // values are not filtered, so -5 is stored as -5, as are both ends of the 32-bit range.
    int32_t WantX, WantY;
  } cases[] = {{0, 0, 72, 72}, {0, 200, 72, 200}, {300, 0, 300, 72}, {-5, 96, -5, 96}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}};
  for (const TCase& c : cases) {
    TTestView v;
    v.SetDPI(72, 72);
    // SetDPI(72, 72) has already gone through the counting setter, so the count restarts here and
    // the single call expected below belongs to the case's own SetDPI.
    v.XCalls = 0;
    v.SetDPI(c.X, c.Y);
    EXPECT_EQ(v.DpiX(), c.WantX);
    EXPECT_EQ(v.DpiY(), c.WantY);
    EXPECT_EQ(v.DPIX(), c.WantX);
    EXPECT_EQ(v.XCalls, 1);  // SetDPI goes through the overridable setter
  }
}

TEST(IEViewBase, BitmapChangeRegistry) {
  std::vector<std::string> log;
  TTestView v, other;
  // Logs who called and whether the view is going away. The sender is compared by address with v,
  // so a call made in another view's name would log a question mark.
  auto method = [&](TObject* Sender, bool Destroying) {
    log.push_back(std::string(Sender == static_cast<::TIEView*>(&v) ? "v" : "?") + (Destroying ? " destroying" : " changed"));
  };
  // One method registered twice: two handles, two calls.
  const intptr_t h1 = v.RegisterBitmapChangeEvent(method);
  const intptr_t h2 = v.RegisterBitmapChangeEvent(method);
  EXPECT_NE(h1, 0);
  // Handles stand for registrations, not for methods; only because they differ can one of two
  // identical registrations be removed without the other.
  EXPECT_NE(h1, h2);
  v.CallBitmapChangeEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"v changed", "v changed"}));
  // Nil, foreign and unknown handles change nothing.
  const intptr_t foreign = other.RegisterBitmapChangeEvent(method);
  v.RemoveBitmapChangeEvent(0);
  v.RemoveBitmapChangeEvent(foreign);
  v.RemoveBitmapChangeEvent(12345);
  // Both counts are checked because a foreign handle must neither take a record from this view nor
  // drop the one it names in the other view.
  EXPECT_EQ(v.BitmapChangeEventCount(), 2u);
  EXPECT_EQ(other.BitmapChangeEventCount(), 1u);
  // Removing one leaves the other; removing it again is harmless.
  v.RemoveBitmapChangeEvent(h1);
  v.RemoveBitmapChangeEvent(h1);
  log.clear();
  v.CallBitmapChangeEvents();
  EXPECT_EQ(log.size(), 1u);
  // A callback that removes itself and the next one while being called: the removed one
  // is not called any more.
  log.clear();
  // Both variables exist before the callbacks because the first one captures them by reference.
  // They get their handles when registration returns, so they must be filled before the events are
  // called.
  intptr_t self = 0, next = 0;
  self = v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    log.push_back("self");
    v.RemoveBitmapChangeEvent(self);
    v.RemoveBitmapChangeEvent(next);
  });
  next = v.RegisterBitmapChangeEvent([&](TObject*, bool) { log.push_back("next"); });
  v.CallBitmapChangeEvents();
  // Three callbacks are registered at this point: h2's, then self, then next. Calls follow that
  // order, so h2's logs first, self logs and removes two records, and only h2's is left for the
  // count of 1.
  EXPECT_EQ(log, (std::vector<std::string>{"v changed", "self"}));
  EXPECT_EQ(v.BitmapChangeEventCount(), 1u);
  // Empties the list, so that in the loop below a count of 1 can only mean the newest
  // registration.
  v.RemoveBitmapChangeEvent(h2);
  // A handle kept after its removal is stale: whatever registers later (the same record
  // storage may be reused) keeps its registration when the stale handle is removed.
  for (int i = 0; i < 64; ++i) {
    const intptr_t old = v.RegisterBitmapChangeEvent(method);
    v.RemoveBitmapChangeEvent(old);
    const intptr_t mine = v.RegisterBitmapChangeEvent(method);
    EXPECT_NE(mine, old);
    v.RemoveBitmapChangeEvent(old);
    // If the stale handle matched the new record, the count would be 0 here. The assertion stops
    // at the first such round and prints its number.
    ASSERT_EQ(v.BitmapChangeEventCount(), 1u) << i;
    v.RemoveBitmapChangeEvent(mine);
  }
}

TEST(IEViewBase, DestructionTellsEachCallbackOnceInOrderEvenOneRemovingItself) {
  std::vector<std::string> log;
  auto* v = new TTestView();
  intptr_t second = 0;
  v->RegisterBitmapChangeEvent([&](TObject*, bool d) { log.push_back(std::string("1 ") + (d ? "true" : "false")); });
  // The pointer v is captured by value, while second is captured by reference because its handle
  // is only known once this registration has returned.
  second = v->RegisterBitmapChangeEvent([&, v](TObject*, bool d) {
    log.push_back(std::string("2 ") + (d ? "true" : "false"));
    v->RemoveBitmapChangeEvent(second);  // its record is already off the list
  });
  v->RegisterBitmapChangeEvent([&](TObject*, bool d) { log.push_back(std::string("3 ") + (d ? "true" : "false")); });
  // The callbacks run inside the delete, with log and second still in scope. Each must see true
  // for its flag, in the order of registration.
  delete v;
  EXPECT_EQ(log, (std::vector<std::string>{"1 true", "2 true", "3 true"}));
}

TEST(IEViewBase, BorderStyleAndCtl3DChooseTheFrameAndRecreateOnlyOnChange) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* v = new TTestView(&form);
  v->SetBounds(0, 0, 100, 80);
  v->SetParent(&form);
  // Creating the form's window also creates the child's, which the next assertion confirms. The
  // window has to exist before the steps, since they read styles from it and count its
  // recreations.
  form.HandleNeeded();
  ASSERT_TRUE(v->HandleAllocated());
  struct TStep {
    const char* What;
    std::function<void()> Do;
    // Recreations is the running total since the start, not the number for one step. The client
    // width is 100 less the frame on both sides: 2 pixels each for the client edge gives 96, 1
    // each for the plain border gives 98.
    int32_t Recreations, ClientWidth;
    uint32_t Style, ExStyle;
  } steps[] = {
      {"initial", [] {}, 0, 96, 0, WS_EX_CLIENTEDGE},
      {"same border", [&] { v->SetBorderStyle(bsSingle); }, 0, 96, 0, WS_EX_CLIENTEDGE},
      {"same ctl3d", [&] { v->SetCtl3D(true); }, 0, 96, 0, WS_EX_CLIENTEDGE},
      {"no 3-D", [&] { v->SetCtl3D(false); }, 1, 98, WS_BORDER, 0},
      {"no border", [&] { v->SetBorderStyle(bsNone); }, 2, 100, 0, 0},
      {"border again", [&] { v->SetBorderStyle(bsSingle); }, 3, 98, WS_BORDER, 0},
      {"3-D again", [&] { v->SetCtl3D(true); }, 4, 96, 0, WS_EX_CLIENTEDGE},
  };
  // The steps share one view and build on each other, so their order matters. Putting the border
  // back yields WS_BORDER rather than the client edge because 3-D is still off from the earlier
  // step.
  for (const TStep& s : steps) {
    s.Do();
    EXPECT_EQ(v->RecreateCount(), s.Recreations) << s.What;
    EXPECT_EQ(v->ClientWidth(), s.ClientWidth) << s.What;
    EXPECT_EQ(GetWindowStyle(v->Handle()) & WS_BORDER, s.Style) << s.What;
    EXPECT_EQ(GetWindowExStyle(v->Handle()) & WS_EX_CLIENTEDGE, s.ExStyle) << s.What;
    EXPECT_EQ(GetClassStyle(v->Handle()) & (CS_HREDRAW | CS_VREDRAW), 0u) << s.What;
  }
  // Without the redraw class styles a resize repaints only the new strip.
  ProcessMessages();
  v->SetBounds(0, 0, 130, 80);
  // The pending paint was processed before the resize, so only new damage is listed. The client
  // area grows from 96 to 126 wide (130 - 4) and is 76 high (80 - 4), which leaves the strip from
  // 96 to 126.
  EXPECT_EQ(GetUpdateRects(v->Handle()), (std::vector<TRect>{{96, 0, 126, 76}}));
  ProcessMessages();
}

TEST(IEViewBase, MouseEnterAndLeaveNameTheView) {
  // The input state is shared by the tests of this program, so it is reset before the first move
  // and again at the end; otherwise a pointer position left over could add or hide a crossing.
  ResetInputState();
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* v = new TTestView(&form);
  v->SetBounds(10, 10, 100, 80);
  v->SetParent(&form);
  form.HandleNeeded();
  std::vector<std::string> log;
  v->OnMouseEnter = [&](TComponent* s) { log.push_back(s == v ? "enter view" : "enter ?"); };
  v->OnMouseLeave = [&](TComponent* s) { log.push_back(s == v ? "leave view" : "leave ?"); };
  TInputDriver d;
  d.Move(5, 5);
  // The first move stays outside the view, this one enters it, the next stays within it and the
  // last ends to its right. Only crossings raise events, so four moves give two log entries.
  d.Move(50, 50);
  d.Move(60, 50);
  d.Move(250, 150);
  EXPECT_EQ(log, (std::vector<std::string>{"enter view", "leave view"}));
  ResetInputState();
}

// The components' view edge cases with a real view control.
TEST(IEViewBase, AttachedComponentsFollowTheView) {
  testsupport::TempDir dir;
  const std::string file = dir.File("a.png");
  {
    TImagingIO maker;
    // The 21 by 13 size differs from the 2 by 2 bitmap each case starts with, so a width of 21 in
    // the view's bitmap can only come from the file.
    maker.IEBitmap()->Allocate(21, 13, ie24RGB);
    maker.SaveToFilePNG(file);
  }
  struct TCase {
    const char* What;
    // The view is passed as a reference to its owning pointer so that a case can destroy it.
    // Attached and Registered describe only the TImagingIO afterwards; the TImagingProc keeps its
    // own registration as long as the view lives.
    std::function<void(TImagingIO&, std::unique_ptr<TTestView>&)> Do;
    bool Attached, Registered;
  } cases[] = {
      {"loads go into the view",
       [&](TImagingIO& io, std::unique_ptr<TTestView>& v) {
         ASSERT_TRUE(io.LoadFromFilePNG(file));
         EXPECT_EQ(v->Image->Width(), 21);
       },
       true, true},
      {"nil attached bitmap keeps the view, unnotified",
       [&](TImagingIO& io, std::unique_ptr<TTestView>&) { io.SetAttachedIEBitmap(nullptr); }, true, false},
      {"nil view gives an own empty bitmap",
       [&](TImagingIO& io, std::unique_ptr<TTestView>&) {
         io.SetAttachedImaging(nullptr);
         EXPECT_TRUE(io.OwnsBitmap());
         EXPECT_TRUE(io.IEBitmap()->IsEmpty());
       },
       false, false},
      {"a destroyed view is forgotten", [&](TImagingIO&, std::unique_ptr<TTestView>& v) { v.reset(); }, false, false},
      {"a replaced bitmap is followed with the resolution",
       [&](TImagingIO& io, std::unique_ptr<TTestView>& v) {
         // Static, because the view and the attached component still point at this bitmap after
         // the lambda returns and until the loop detaches them.
         static TIEBitmap other(4, 4, ie24RGB);
         v->Image = &other;
         // The new bitmap and the resolution are both in place before the callbacks run, so one
         // notification lets the component pick up both.
         v->SetDPI(150, 75);
         v->CallBitmapChangeEvents();
         EXPECT_EQ(io.IEBitmap(), &other);
         EXPECT_EQ(io.Params().DpiX(), 150);
         EXPECT_EQ(io.Params().DpiY(), 75);
       },
       true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Declared before the view and the components, so it is destroyed after them and their
    // pointers to it stay valid to the end of the round.
    TIEBitmap image(2, 2, ie24RGB);
    auto v = std::make_unique<TTestView>();
    v->Image = &image;
    TImagingIO io;
    TImagingProc proc;
    io.SetAttachedImaging(v.get());
    proc.SetAttachedImaging(v.get());
    EXPECT_EQ(v->BitmapChangeEventCount(), 2u);
    c.Do(io, v);
    EXPECT_EQ(io.AttachedImaging() != nullptr, c.Attached);
    if (v) {
      // Two registrations mean both components are still listening; one means only the
      // TImagingProc is.
      EXPECT_EQ(v->BitmapChangeEventCount(), c.Registered ? 2u : 1u);
      proc.SetAttachedImaging(nullptr);
      io.SetAttachedImaging(nullptr);
      EXPECT_EQ(v->BitmapChangeEventCount(), 0u);
    } else {
      // The case touched only the TImagingIO, so this shows that the view's destruction reached
      // the other component as well.
      EXPECT_EQ(proc.AttachedImaging(), nullptr);
    }
  }
}

TEST(IEWindowRoutines, ScrollBarsPlainAndFlat) {
  TWindowParams p;
  p.Style = WS_VISIBLE;
  p.Width = 200;
  p.Height = 100;
  const HWND h = CreateWindow(p, nullptr);
  SetScrollBarInfo(h, SB_HORZ, 0, 999, 200, 950, true, false);
  TScrollInfo si;
  si.Mask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(h, SB_HORZ, si));
  EXPECT_EQ(si.Min, 0);
  EXPECT_EQ(si.Max, 999);
  EXPECT_EQ(si.Page, 200u);
  // The request was 950, but a page of 200 in 0 to 999 leaves 999 - 200 + 1 = 800 as the last
  // position.
  EXPECT_EQ(si.Pos, 800);  // at most Max - Page + 1
  EXPECT_TRUE(IsScrollBarVisible(h, SB_HORZ));
  TRect c;
  GetClientRect(h, c);
  // The visible horizontal bar takes 17 pixels from the height of 100. The vertical bar shown
  // further down takes the same from the width, 200 - 17 = 183.
  EXPECT_EQ(c.Height(), 83);
  SetScrollBarPos(h, SB_HORZ, 10, true, false);
  SetScrollBarRange(h, SB_HORZ, 0, 99, true, false);  // the range only: page and position stay
  GetScrollInfo(h, SB_HORZ, si);
  // The range 0 to 99 holds 100 units, so the page of 200 shrinks to 100. That leaves 99 - 100 + 1
  // = 0 as the highest position, and the 10 set just before becomes 0.
  EXPECT_EQ(si.Page, 100u);  // the page is kept within the new range
  EXPECT_EQ(si.Pos, 0);      // and the position within what the page leaves
  EXPECT_FALSE(IsScrollBarVisible(h, SB_HORZ));  // nothing to scroll
  EXPECT_TRUE(ShowScrollBarEx(h, SB_VERT, true, false));
  EXPECT_TRUE(EnableScrollBarEx(h, SB_VERT, ESB_DISABLE_BOTH, false));
  EXPECT_EQ(ScrollBarArrows(h, SB_VERT), uint32_t(ESB_DISABLE_BOTH));
  GetClientRect(h, c);
  EXPECT_EQ(c.Width(), 183);

  // Flat: once the window has flat bars the flat calls address them.
  ASSERT_TRUE(InitializeFlatSB(h));
  // The last argument selects the flat calls, which is why the flat bars must be initialized
  // first.
  SetScrollBarInfo(h, SB_VERT, 0, 50, 10, 5, true, true);
  TScrollInfo flat;
  flat.Mask = SIF_ALL;
  ASSERT_TRUE(FlatSB_GetScrollInfo(h, SB_VERT, flat));
  EXPECT_EQ(flat.Max, 50);
  EXPECT_EQ(flat.Pos, 5);
  EXPECT_TRUE(ShowScrollBarEx(h, SB_VERT, false, true));
  EXPECT_FALSE(IsScrollBarVisible(h, SB_VERT));
  UninitializeFlatSB(h);
  ASSERT_TRUE(GetScrollInfo(h, SB_VERT, si));
  // The maximum set through the flat call is still there for the plain query after the flat bars
  // are gone.
  EXPECT_EQ(si.Max, 50);
  // A bad handle or bar does nothing.
  SetScrollBarInfo(HWND(0x7FFFFFF0), SB_VERT, 0, 1, 1, 1, true, false);
  SetScrollBarInfo(h, 7, 0, 1, 1, 1, true, false);
  EXPECT_FALSE(ShowScrollBarEx(h, 7, true, false));
  DestroyWindow(h);
}

TEST(IEWindowRoutines, PrimaryMouseButtonFollowsTheSwapSetting) {
  struct TCase {
    // No case holds both buttons, so each result shows which one was consulted: with Swap set, the
    // right button alone gives true and the left alone gives false.
    bool Swap, Left, Right, Want;
  } cases[] = {{false, true, false, true}, {false, false, true, false}, {true, true, false, false}, {true, false, true, true}};
  for (const TCase& c : cases) {
    ResetInputState();
    PlatformMetrics::SetSwapButtons(c.Swap);
    SetKeyDown(VK_LBUTTON, c.Left);
    SetKeyDown(VK_RBUTTON, c.Right);
    EXPECT_EQ(IsPrimaryMouseButtonDown(), c.Want) << c.Swap << c.Left << c.Right;
  }
  // The swap setting is global, so it is put back for the tests that follow.
  PlatformMetrics::SetSwapButtons(false);
  ResetInputState();
  EXPECT_FALSE(IsPrimaryMouseButtonDown());
}

}  // namespace

}  // namespace ie_view_base_test
