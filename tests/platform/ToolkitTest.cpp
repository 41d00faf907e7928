// The control toolkit on the headless windows: messages, timers on the virtual clock, the
// paint cycle, input through the driver and its scripts, client sizes and recreation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/InputDriver.h"
#include "platform/MainThread.h"
#include "platform/SystemMetrics.h"
#include "platform/Windows.h"

namespace toolkit_test {

using namespace PlatformUI;

namespace {

// Each test starts from cleared input state, unswapped buttons and a virtual clock at 100000 ms.
// Time then moves only when a test steps it, so timer and double click results don't depend on how
// fast the machine runs.
class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInputState();
    PlatformClock::UseVirtualClock(true, 100000);
    PlatformMetrics::SetSwapButtons(false);
  }
  // Messages still queued are run while the virtual clock is on and the input state is intact. The
  // spy is taken out first so that it doesn't see them.
  void TearDown() override {
    SetMessageSpy(nullptr);
    ProcessMessages();
    ResetInputState();
    PlatformClock::UseVirtualClock(false);
  }
};

// A form whose controls log their events by name.
struct TLoggedForm {
  // Filled in by the handlers that Watch installs, in the order the events arrive. Those handlers
  // hold this object's address, so it has to stay where it is while the form lives.
  std::vector<std::string> Log;
  TForm* Form = nullptr;
  TLoggedForm() {
    Form = new TForm(nullptr);
    Form->Name = "form";
    Form->SetBounds(0, 0, 200, 100);
    Watch(Form);
  }
  // Add makes the form the owner of its controls, so deleting the form frees those that are left.
  // A control deleted earlier by a test has already dropped out.
  ~TLoggedForm() { delete Form; }
  // The name has to be set before Watch, which copies it into the handlers. The parent comes last,
  // so the control joins the form with its bounds and handlers in place.
  template <class C>
  C* Add(const std::string& Name, int32_t L, int32_t T, int32_t W, int32_t H) {
    C* c = new C(Form);
    c->Name = Name;
    c->SetBounds(L, T, W, H);
    Watch(c);
    c->SetParent(Form);
    return c;
  }
  // The name is captured by value, so a later change of Name doesn't alter the log. Positions are
  // logged as the control receives them: a press at 20,20 on a control placed at 10,10 reads "down
  // 0 10,10".
  void Watch(TControl* c) {
    const std::string n = c->Name;
    c->OnMouseDown = [this, n](TComponent*, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
      Log.push_back(n + " down " + std::to_string(b) + (s & ssDouble ? " double" : "") + " " + std::to_string(x) + "," +
                    std::to_string(y));
    };
    c->OnMouseUp = [this, n](TComponent*, TMouseButton b, TShiftState, int32_t x, int32_t y) {
      Log.push_back(n + " up " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    c->OnMouseMove = [this, n](TComponent*, TShiftState, int32_t x, int32_t y) {
      Log.push_back(n + " move " + std::to_string(x) + "," + std::to_string(y));
    };
    c->OnClick = [this, n](TComponent*) { Log.push_back(n + " click"); };
    c->OnDblClick = [this, n](TComponent*) { Log.push_back(n + " dblclick"); };
    c->OnMouseEnter = [this, n](TComponent*) { Log.push_back(n + " enter"); };
    c->OnMouseLeave = [this, n](TComponent*) { Log.push_back(n + " leave"); };
  }
};

using Log = std::vector<std::string>;

TWindowParams WP(uint32_t Style, uint32_t ExStyle, uint32_t ClassStyle, int32_t X, int32_t Y, int32_t W, int32_t H) {
  TWindowParams p;
  p.Style = Style;
  p.ExStyle = ExStyle;
  p.ClassStyle = ClassStyle;
  p.X = X;
  p.Y = Y;
  p.Width = W;
  p.Height = H;
  return p;
}

// The window procedure logs only messages from WM_USER up, which keeps creation messages out of
// the log, and returns twice its WPARAM, so each result shows which call it answers.
TEST_F(ToolkitTest, SentMessagesRunAtOncePostedOnesInOrderOnProcessing) {
  Log log;
  const HWND h = CreateWindow(WP(WS_VISIBLE, 0, 0, 0, 0, 10, 10), [&](HWND, uint32_t m, WPARAM w, LPARAM) -> LRESULT {
    if (m >= WM_USER) log.push_back(std::to_string(m - WM_USER) + ":" + std::to_string(w));
    return LRESULT(w * 2);
  });
  ASSERT_NE(h, HWND::None);
  EXPECT_TRUE(PostMessage(h, WM_USER + 1, 1));
  EXPECT_TRUE(PostMessage(h, WM_USER + 1, 2));
  // The send overtakes both posts queued before it: the log holds "2:21" alone until
  // ProcessMessages runs, and the result is 2 * 21 = 42.
  EXPECT_EQ(SendMessage(h, WM_USER + 2, 21), 42);
  EXPECT_EQ(log, (Log{"2:21"}));
  ProcessMessages();
  EXPECT_EQ(log, (Log{"2:21", "1:1", "1:2"}));

  // From a worker: posts keep their order; a send waits for the main thread and returns
  // the result there.
  log.clear();
  // Set after the result is stored, so the loop below ends only once the worker's send has come
  // back. The plain variable for the result is read after join.
  std::atomic<bool> done{false};
  LRESULT sent = 0;
  std::thread worker([&] {
    for (WPARAM i = 0; i < 5; ++i) PostMessage(h, WM_USER + 3, i);
    sent = SendMessage(h, WM_USER + 4, 50);
    done = true;
  });
  // The main thread has to keep processing here. The worker's send is answered on this thread, so
  // joining at once would leave both threads waiting for each other.
  while (!done) {
    ProcessMessages();
    TMainThread::Instance().RunOnce(std::chrono::milliseconds(1));
  }
  worker.join();
  ProcessMessages();
  EXPECT_EQ(sent, 100);
  // Only the posts are compared. Where "4:50" lands among them depends on thread timing, so it is
  // left out.
  Log posted;
  for (const std::string& s : log)
    if (s.rfind("3:", 0) == 0) posted.push_back(s);
  EXPECT_EQ(posted, (Log{"3:0", "3:1", "3:2", "3:3", "3:4"}));
  // Posting to a destroyed window is refused, and so is a made-up handle.
  DestroyWindow(h);
  EXPECT_FALSE(PostMessage(h, WM_USER));
  EXPECT_EQ(SendMessage(HWND(0x7FFFFFF0), WM_USER), 0);
}

// Handlers run in order of due time, but they read a clock that has already made the whole step.
// The fire due at 30 therefore logs "a60", just like the one due at 60.
TEST_F(ToolkitTest, TimersFireInDueOrderOnTheVirtualClock) {
  Log log;
  TTimer a(nullptr), b(nullptr), c(nullptr);
  a.SetInterval(30);
  b.SetInterval(20);
  c.SetInterval(0);  // an interval of 0 stops the timer
  a.SetOnTimer([&](TComponent*) { log.push_back("a" + std::to_string(PlatformClock::GetTickCount64() - 100000)); });
  int bCount = 0;
  // The second fire, due at 40, switches the timer off from inside its handler. The one that would
  // be due at 60 in the same step must then not come.
  b.SetOnTimer([&](TComponent*) {
    log.push_back("b");
    if (++bCount == 2) b.SetEnabled(false);  // disabled in its own handler
  });
  c.SetOnTimer([&](TComponent*) { log.push_back("c"); });
  TInputDriver d;
  d.Step(19);
  EXPECT_TRUE(log.empty());
  d.Step(1);  // 20: b
  d.Step(40);  // 30: a, 40: b (then disabled), 60: a
  EXPECT_EQ(log, (Log{"b", "a60", "b", "a60"}));
  d.Step(1000);  // a catches up one fire per interval, b stays off
  EXPECT_EQ(std::count(log.begin(), log.end(), "b"), 2);
  // The clock goes from 60 to 1060, and a is due at 90, 120 and so on up to 1050. That is 33 fires
  // on top of the 2 before.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s[0] == 'a'; }), 2 + 33);

  // Intervals of 0 (window timers: the minimum) and 2^31 ms; a clock step of 2^40 ms
  // stays bounded.
  const HWND h = CreateWindow(TWindowParams{}, [&](HWND, uint32_t m, WPARAM id, LPARAM) -> LRESULT {
    if (m == WM_TIMER) log.push_back("w" + std::to_string(id));
    return 0;
  });
  log.clear();
  // With a off, b disabled by its own handler and c never started, only the two window timers can
  // write to the log.
  a.SetEnabled(false);
  SetTimer(h, 7, 0);
  SetTimer(h, 8, 0x80000000u);
  d.Step(PlatformClock::TimerMinimum);
  EXPECT_EQ(log, (Log{"w7"}));
  d.Step(uint64_t(1) << 40);
  // The step of 2^40 ms holds 512 intervals of 2^31 ms and far more of the minimum. Both timers
  // stop at MaxCatchUp fires, and w7 has one more from the step before.
  EXPECT_EQ(std::count(log.begin(), log.end(), "w7"), 1 + PlatformClock::MaxCatchUp);
  EXPECT_EQ(std::count(log.begin(), log.end(), "w8"), PlatformClock::MaxCatchUp);
  DestroyWindow(h);  // its timers go with it
  EXPECT_FALSE(KillTimer(h, 7));
}

TEST_F(ToolkitTest, ClientSizesFollowFrameAndScrollBars) {
  // Expected client size of a 100 x 80 window. The border takes 1 pixel on each side and the
  // client edge 2, so both leave 94 x 74. A scroll bar takes 17 more from its direction: 96 - 17 =
  // 79 wide, 76 - 17 = 59 high.
  struct TCase {
    uint32_t Style, ExStyle;
    bool HBar, VBar;
    int32_t W, H;
  } cases[] = {
      {0, 0, false, false, 100, 80},
      {WS_BORDER, 0, false, false, 98, 78},
      {0, WS_EX_CLIENTEDGE, false, false, 96, 76},
      {WS_BORDER, WS_EX_CLIENTEDGE, false, false, 94, 74},
      {0, WS_EX_CLIENTEDGE, false, true, 79, 76},
      {0, WS_EX_CLIENTEDGE, true, true, 79, 59},
  };
  for (const TCase& c : cases) {
    const HWND h = CreateWindow(WP(c.Style | WS_VISIBLE, c.ExStyle, 0, 0, 0, 100, 80), nullptr);
    if (c.HBar) ShowScrollBar(h, SB_HORZ, true);
    if (c.VBar) ShowScrollBar(h, SB_VERT, true);
    TRect r;
    ASSERT_TRUE(GetClientRect(h, r));
    EXPECT_EQ(r.Width(), c.W) << c.Style << " " << c.ExStyle;
    EXPECT_EQ(r.Height(), c.H);
    DestroyWindow(h);
  }
  // Tiny and huge windows: no negative client, no surface beyond the limit.
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {INT32_MAX, INT32_MAX}, {MaxSurfaceSide + 1, 1}, {20000, 20000}}) {
    // The position is at the ends of the integer range too, so a right edge computed as X plus
    // width in 32 bits would overflow.
    const HWND wnd = CreateWindow(WP(WS_VISIBLE | WS_BORDER, WS_EX_CLIENTEDGE, 0, INT32_MAX, INT32_MIN, w, h), nullptr);
    TRect r;
    ASSERT_TRUE(GetClientRect(wnd, r));
    EXPECT_GE(r.Width(), 0);
    EXPECT_GE(r.Height(), 0);
    PlatformCanvas::TSurface s;
    // A surface is expected by the outer window size, not the client size: the 1 x 1 window has
    // one although its frame leaves no client area. The width is checked first, and the product is
    // taken in 64 bits.
    EXPECT_EQ(GetWindowSurface(wnd, s), w >= 1 && w <= MaxSurfaceSide && h >= 1 && int64_t(w) * h <= MaxSurfacePixels);
    // Invalidating and processing must also work for windows that have no surface and no
    // procedure.
    InvalidateRect(wnd, nullptr, true);
    ProcessMessages();
    DestroyWindow(wnd);
  }
}

// The same growth from 40 x 30 to 50 x 36 is run with and without the redraw class styles. Pixels
// marked beforehand show whether the old area was kept or painted again.
TEST_F(ToolkitTest, ResizeRepaintsOnlyTheNewStripUnlessTheClassAsksForAll) {
  for (uint32_t classStyle : {0u, uint32_t(CS_HREDRAW | CS_VREDRAW)}) {
    std::vector<std::vector<TRect>> paints;
    HWND h = HWND::None;
    h = CreateWindow(WP(WS_VISIBLE, 0, classStyle, 0, 0, 40, 30), [&](HWND w, uint32_t m, WPARAM, LPARAM) -> LRESULT {
      if (m != WM_PAINT) return 0;
      // Read before BeginPaint, which validates the update region as in Win32. Afterwards the
      // rectangles would no longer be there to record.
      paints.push_back(GetUpdateRects(w));
      TPaintStruct ps;
      const HDC dc = BeginPaint(w, ps);
      // Paints everything red; only the invalid part may reach the surface.
      PlatformCanvas::FillRect(dc, PlatformCanvas::TClip{0, 0, 1000, 1000}, 0x0000FF);
      EndPaint(w, ps);
      return 0;
    });
    ProcessMessages();
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_EQ(paints[0], (std::vector<TRect>{{0, 0, 40, 30}}));
    PlatformCanvas::TSurface s;
    ASSERT_TRUE(GetWindowSurface(h, s));
    // Mark the old area, then grow in both directions.
    std::fill_n(s.Bits, size_t(40) * 30, 0x00112233u);
    SetWindowPos(h, 0, 0, 50, 36);
    ProcessMessages();
    ASSERT_EQ(paints.size(), 2u);
    // Fetched again because the resize changes the surface. The indexes below use the new row
    // length of 50, so 5 * 50 + 5 is the pixel at 5,5.
    ASSERT_TRUE(GetWindowSurface(h, s));
    if (classStyle == 0) {
      // The right strip runs the full new height and the bottom one stops at the old width, so
      // they don't overlap: 10 * 36 + 40 * 6 = 600 pixels, exactly the growth from 1200 to 1800.
      EXPECT_EQ(paints[1], (std::vector<TRect>{{40, 0, 50, 36}, {0, 30, 40, 36}}));
      EXPECT_EQ(s.Bits[5 * 50 + 5], 0x00112233u);  // kept
    } else {
      EXPECT_EQ(paints[1], (std::vector<TRect>{{0, 0, 50, 36}}));
      // The fill colour 0x0000FF has red in its low byte, while a surface pixel has it in the high
      // one, so red reads back as 0x00FF0000.
      EXPECT_EQ(s.Bits[5 * 50 + 5], 0x00FF0000u);
    }
    EXPECT_EQ(s.Bits[35 * 50 + 49], 0x00FF0000u);
    EXPECT_EQ(s.Bits[35 * 50 + 0], 0x00FF0000u);
    DestroyWindow(h);
  }
}

TEST_F(ToolkitTest, PressMoveReleaseCaptureEnterLeaveAndClicks) {
  TLoggedForm f;
  auto* a = f.Add<TCustomControl>("a", 10, 10, 50, 50);
  auto* img = f.Add<TImage>("img", 100, 10, 40, 40);
  (void)img;
  f.Form->HandleNeeded();
  ASSERT_TRUE(a->HandleAllocated());
  TInputDriver d;
  d.Move(20, 20);
  d.Press(20, 20);
  EXPECT_EQ(GetCapture(), a->Handle());
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0x8000);
  d.Move(120, 30);  // captured: a still gets it, no enter into img
  // Released outside a, so a gets the up but no click. Only now, with the capture gone, can the
  // next move log a leave for a and an enter for img.
  d.Release(120, 30);
  EXPECT_EQ(GetCapture(), HWND::None);
  d.Move(110, 20);
  d.Click(110, 20);
  d.Move(190, 90);
  // A click is logged before the up that completes it, as "img click" and "img up" show. Presses
  // at the spot the mouse is already on add no further move.
  EXPECT_EQ(f.Log, (Log{"a enter", "a move 10,10", "a down 0 10,10", "a move 110,20", "a up 0 110,20", "a leave",
                        "img enter", "img move 10,10", "img down 0 10,10", "img click", "img up 0 10,10",
                        "img leave", "form enter", "form move 190,90"}));

  // Double click: second press within 500 ms and 2 pixels; a third press starts again;
  // too late or too far is no double click.
  f.Log.clear();
  d.Click(20, 20);
  d.Step(100);
  d.Press(22, 18);
  d.Release(22, 18);
  d.Press(22, 18);
  d.Release(22, 18);
  d.Step(501);
  d.Press(22, 18);
  d.Release(22, 18);
  d.Step(10);
  d.Press(25, 18);
  Log downs;
  for (const std::string& s : f.Log)
    if (s.find(" down ") != std::string::npos || s.find("dblclick") != std::string::npos) downs.push_back(s);
  // The second press, 100 ms later and 2 pixels away in both directions, is the double one, and
  // its dblclick comes before its down. The third follows at once but counts as a first press, the
  // fourth comes 501 ms later, and the fifth is 3 pixels off.
  EXPECT_EQ(downs, (Log{"a down 0 10,10", "a dblclick", "a down 0 double 12,8", "a down 0 12,8", "a down 0 12,8",
                        "a down 0 15,8"}));
  d.Release(25, 18);
}

TEST_F(ToolkitTest, WheelGoesToFocusKeysToFocusAndSwappedButtons) {
  TLoggedForm f;
  auto* a = f.Add<TCustomControl>("a", 10, 10, 50, 50);
  auto* b = f.Add<TCustomControl>("b", 70, 10, 50, 50);
  f.Form->HandleNeeded();
  Log log;
  // Reports only upward turns as handled. The turn of 120 ends here, while -240 goes on to the
  // form. The logged 80 shows that the point is not relative to a, where it would be 70.
  a->OnMouseWheel = [&](TComponent*, TShiftState, int32_t delta, TPoint p, bool& handled) {
    log.push_back("a wheel " + std::to_string(delta) + " " + std::to_string(p.X));
    handled = delta > 0;
  };
  f.Form->OnMouseWheel = [&](TComponent*, TShiftState, int32_t delta, TPoint, bool& handled) {
    log.push_back("form wheel " + std::to_string(delta));
    handled = true;
  };
  a->OnEnter = [&](TComponent*) { log.push_back("a enter"); };
  a->OnExit = [&](TComponent*) { log.push_back("a exit"); };
  b->OnKeyDown = [&](TComponent*, uint16_t& k, TShiftState s) { log.push_back("b key " + std::to_string(k) + (s & ssShift ? " shift" : "")); };
  b->OnKeyPress = [&](TComponent*, char32_t& c) { log.push_back(std::string("b char ") + char(c)); };
  TInputDriver d;
  a->SetFocus();
  d.Wheel(80, 20, 120);   // over b, but a has focus
  d.Wheel(80, 20, -240);  // a does not handle it: its parent gets it
  b->SetFocus();
  d.KeyDown(VK_SHIFT);
  d.KeyDown('X');
  d.Type(U"x");
  d.KeyUp('X');
  d.KeyUp(VK_SHIFT);
  // Shift already counts as held in its own key down. Type delivers the character alone, so "b
  // char x" has no further key line with it.
  EXPECT_EQ(log, (Log{"a enter", "a wheel 120 80", "a wheel -240 80", "form wheel -240", "a exit", "b key 16 shift",
                      "b key 88 shift", "b char x"}));
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);

  // With swapped buttons the primary (left) press is reported on the right button's key.
  PlatformMetrics::SetSwapButtons(true);
  d.Press(20, 20);
  EXPECT_NE(GetAsyncKeyState(VK_RBUTTON), 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
  d.Release(20, 20);
  PlatformMetrics::SetSwapButtons(false);
}

TEST_F(ToolkitTest, RecreationIsCountedAndRebuildsTheChildren) {
  TLoggedForm f;
  auto* a = f.Add<TCustomControl>("a", 10, 10, 50, 50);
  auto* inner = new TCustomControl(f.Form);
  inner->SetBounds(1, 1, 5, 5);
  EXPECT_FALSE(a->HandleAllocated());  // no parent window yet
  inner->SetParent(a);
  f.Form->HandleNeeded();
  ASSERT_TRUE(inner->HandleAllocated());
  // Both handles are kept because recreating a also destroys the window of the control inside it.
  // Afterwards neither old handle may still name a window.
  const HWND before = a->Handle(), innerBefore = inner->Handle();
  a->RecreateWnd();
  EXPECT_EQ(a->RecreateCount(), 1);
  // One creation from HandleNeeded and one from RecreateWnd.
  EXPECT_EQ(a->CreateCount(), 2);
  EXPECT_NE(a->Handle(), before);
  EXPECT_FALSE(IsWindow(before));
  EXPECT_FALSE(IsWindow(innerBefore));
  EXPECT_TRUE(IsWindow(inner->Handle()));
  EXPECT_EQ(GetParent(inner->Handle()), a->Handle());
  EXPECT_EQ(TWinControl::FindControl(a->Handle()), a);
  // A control without a window is not recreated.
  TCustomControl loose(nullptr);
  loose.RecreateWnd();
  EXPECT_EQ(loose.RecreateCount(), 0);
}

TEST_F(ToolkitTest, ControlFreedInItsOwnMessage) {
  TLoggedForm f;
  auto* a = f.Add<TCustomControl>("a", 10, 10, 50, 50);
  auto* img = f.Add<TImage>("img", 100, 10, 40, 40);
  // The handler deletes the control that is calling it and touches nothing afterwards. The release
  // half of the click then arrives with the control gone.
  a->OnMouseDown = [a](TComponent*, TMouseButton, TShiftState, int32_t, int32_t) { delete a; };
  img->OnClick = [img](TComponent*) { delete img; };
  // The timer has no owner, so the delete in its handler is the one that frees it. The step of 100
  // ms covers ten intervals, of which only the first may reach the handler.
  auto* t = new TTimer(nullptr);
  t->SetInterval(10);
  t->SetOnTimer([t](TComponent*) { delete t; });
  f.Form->HandleNeeded();
  TInputDriver d;
  d.Click(20, 20);
  d.Click(110, 20);
  d.Step(100);
  EXPECT_TRUE(f.Form->Controls().empty());
  EXPECT_EQ(PlatformClock::TimerCount(), 0u);
  d.Move(20, 20);  // the driver's tracked control is gone: no stale enter/leave
  EXPECT_EQ(d.MouseControl(), f.Form);
}

// The watcher owns neither component and hears of their end only through FreeNotification. It logs
// the name from inside Notification, so the name must still be readable then.
TEST_F(ToolkitTest, FreeNotificationsAndOwnership) {
  Log log;
  struct TWatcher : TComponent {
    Log* L;
    TWatcher(Log* l) : TComponent(nullptr), L(l) {}
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove) L->push_back("removed " + C->Name);
    }
  } watcher(&log);
  auto* owner = new TComponent(nullptr);
  auto* child = new TComponent(owner);
  child->Name = "child";
  owner->Name = "owner";
  child->FreeNotification(&watcher);
  owner->FreeNotification(&watcher);
  EXPECT_EQ(owner->Components().size(), 1u);
  delete owner;  // frees the child too, each told once
  // The owner announces its own removal before it frees its components, hence this order.
  EXPECT_EQ(log, (Log{"removed owner", "removed child"}));
}

TEST_F(ToolkitTest, ScriptsReplayAgainstTheExpectedLog) {
  TLoggedForm f;
  f.Add<TCustomControl>("a", 10, 10, 50, 50);
  f.Form->HandleNeeded();
  int resized = 0;
  f.Form->OnResize = [&](TComponent*) { ++resized; };
  TInputDriver d;
  d.RunScript("# a click, a wheel, a resize and a clock step\n"
              "move 20 20\n"
              "press 20 20\n"
              "\n"
              "release 21 21 left\n"
              "clock 600\n"
              "resize form 300 120\n"
              "move 250 110\n",
              f.Form);
  // Pressed at 20,20 and released at 21,21, still inside a, so it counts as a click. The last move
  // at 250,110 lies outside the original 200 x 100 form and reaches it only because of the resize.
  EXPECT_EQ(f.Log, (Log{"a enter", "a move 10,10", "a down 0 10,10", "a click", "a up 0 11,11", "a leave", "form enter",
                        "form move 250,110"}));
  EXPECT_EQ(f.Form->Width(), 300);
  EXPECT_EQ(resized, 1);

  struct TBad {
    const char* Script;
    int Line;
  } bad[] = {
      {"move 1\n", 1},
      {"move 1 2\njump 3 4\n", 2},
      {"\n\npress 1 2 thumb\n", 3},
      {"move 99999999999 0\n", 1},
      {"resize nobody 10 10\n", 1},
      {"keydown notakey\n", 1},
      {"clock -5\n", 1},
  };
  for (const TBad& b : bad) {
    try {
      d.RunScript(b.Script, f.Form);
      ADD_FAILURE() << b.Script;
    } catch (const EScriptError& e) {
      // The line number has to be there twice, as a value for code and in the message text for
      // whoever reads it.
      EXPECT_EQ(e.Line(), b.Line) << b.Script;
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(b.Line)), std::string::npos);
    }
  }
  // Events at the far ends of the coordinate range go nowhere and break nothing.
  d.RunScript("move 2147483647 -2147483648\npress -2147483648 2147483647\nrelease 0 0\nwheel 2147483647 0 120\n", f.Form);
}

}  // namespace

namespace {

// The main loop's turn waits no longer than the next timer and then fires it.
TEST_F(ToolkitTest, MainLoopTurnWaitsOnlyUntilTheNextTimer) {
  int fired = 0;
  PlatformClock::SetTimer(0x5151, 1, 40, [&](uintptr_t) { ++fired; });
  // The timer is due before the turn starts, so the turn has nothing to wait for.
  PlatformClock::AdvanceClock(40);
  TMainThread& mt = TMainThread::Instance();
  ASSERT_FALSE(mt.Stopped());
  // Without the limit this turn would wait an hour.
  mt.RunOnce(std::chrono::hours(1));
  EXPECT_EQ(fired, 1);
  // Counted from now, not as a clock value: the timer has just fired and is due again a full
  // interval later. With no timer left the answer is -1.
  EXPECT_EQ(PlatformClock::NextTimerDue(), 40);
  EXPECT_TRUE(PlatformClock::KillTimer(0x5151, 1));
  EXPECT_EQ(PlatformClock::NextTimerDue(), -1);
}

}  // namespace

}  // namespace toolkit_test
