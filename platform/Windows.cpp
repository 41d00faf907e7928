/*
 * Keeps a window system in memory: a process-wide table maps handles to window records, each with
 * its pixels, invalid rectangles and scroll bars. Messages reach a window procedure through
 * Deliver, whether sent directly, taken from the posted queue by ProcessMessages or raised by a
 * change of size, focus or visibility. Painting works on a copy: BeginPaint puts the client area
 * behind a device context and EndPaint writes the invalid parts back, so the two must be paired.
 * Handlers may destroy windows, so a handle has to be looked up again after a delivery.
 */
#include "platform/Windows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/SystemColors.h"
#include "platform/SystemMetrics.h"

namespace PlatformUI {
namespace {

// State of one scroll bar. Max is inclusive, so the range holds Max - Min + 1 positions; a Page of
// 0 means that no page size is set.
struct TBar {
  int32_t Min = 0, Max = 0, Pos = 0, TrackPos = 0;
  uint32_t Page = 0;
  bool Visible = false;
  uint32_t Arrows = ESB_ENABLE_BOTH;
};

// X and Y count from the parent's client area, or from the screen for a top-level window. Children
// are ordered bottom to top: CaptureWindow draws them in order and WindowFromPoint searches from
// the end. Flat decides which of the two bar sets counts for layout and drawing.
struct TWindow {
  HWND Handle = HWND::None;
  HWND Parent = HWND::None;
  std::shared_ptr<TWndProc> Proc;
  uint32_t Style = 0, ExStyle = 0, ClassStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  std::vector<HWND> Children;
  std::vector<uint32_t> Surface;  // Width x Height when the size allows one
  std::vector<TRect> Invalid;     // client coordinates
  bool Erase = false;
  bool Painting = false;
  std::array<TBar, 2> Bars;
  std::array<TBar, 2> FlatBars;
  bool Flat = false;
  bool Destroying = false;
};

// Holds the handle and not the record, so a message whose window is destroyed before dispatch is
// dropped by Deliver.
struct TPosted {
  HWND Wnd;
  uint32_t Msg;
  WPARAM W;
  LPARAM L;
};

// Lock is recursive because CreateWindow and DestroyWindow call Find while holding it. The posted
// queue has a lock of its own. Handles only grow and the map is sorted by them, which is what
// gives AllWindows its creation order. In Keys, bit 0x80 means down and bit 1 is the toggle.
struct TTable {
  std::recursive_mutex Lock;
  std::map<uint32_t, std::shared_ptr<TWindow>> Windows;
  uint32_t NextHandle = 1;
  std::mutex PostLock;
  std::deque<TPosted> Posted;
  std::shared_ptr<TMessageSpy> Spy;
  HWND Focus = HWND::None, Capture = HWND::None;
  int32_t Cursor = 0;
  TPoint CursorPos;
  std::array<uint8_t, 256> Keys{};
};

// Never deleted, so code that runs during static destruction can still reach it.
TTable& Table() {
  static TTable* t = new TTable();  // lives to the end of the process
  return *t;
}

// The shared pointer keeps the record alive for the caller even if a handler destroys the window
// meanwhile. It does not show that the window still exists; only a new Find does.
std::shared_ptr<TWindow> Find(HWND Wnd) {
  TTable& t = Table();
  std::lock_guard<std::recursive_mutex> g(t.Lock);
  auto it = t.Windows.find(uint32_t(Wnd));
  if (it == t.Windows.end() || it->second->Destroying) return nullptr;
  return it->second;
}

// Border and client edge add up, and the one result serves all four sides.
int32_t FrameWidth(const TWindow& W) {
  int32_t f = 0;
  if (W.Style & WS_BORDER) f += PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXBORDER);
  if (W.ExStyle & WS_EX_CLIENTEDGE) f += PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXEDGE);
  return f;
}

// The set in force for layout and drawing. Bar is used as an index unchecked, so callers must pass
// SB_HORZ or SB_VERT.
const TBar& BarOf(const TWindow& W, int32_t Bar) { return W.Flat ? W.FlatBars[Bar] : W.Bars[Bar]; }

// The client rectangle inside the window rectangle (window coordinates).
TRect ClientInWindow(const TWindow& W) {
  const int32_t f = FrameWidth(W);
  const int32_t sb = PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXVSCROLL);
  // A window smaller than its frame gets an empty client area and not a negative one: with width 3
  // and a frame of 2, Right is max(2, 1) = 2, equal to Left.
  TRect r{f, f, int32_t(std::max<int64_t>(f, int64_t(W.Width) - f)), int32_t(std::max<int64_t>(f, int64_t(W.Height) - f))};
  if (BarOf(W, SB_VERT).Visible) r.Right = std::max(r.Left, r.Right - sb);
  if (BarOf(W, SB_HORZ).Visible) r.Bottom = std::max(r.Top, r.Bottom - sb);
  return r;
}

// A size that fails here leaves the window without a surface, which the drawing and capture code
// recognises by an empty vector. The product is formed in 64 bits so that it cannot overflow.
bool SurfaceAllowed(int32_t Width, int32_t Height) {
  return Width >= 1 && Height >= 1 && Width <= MaxSurfaceSide && Height <= MaxSurfaceSide &&
         int64_t(Width) * Height <= MaxSurfacePixels;
}

TRect Intersect(const TRect& A, const TRect& B) {
  TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  // Disjoint rectangles give crossed edges; the zero rectangle replaces them, so loops over the
  // result run no times and no width is negative.
  if (r.Empty()) return TRect{};
  return r;
}

bool Contains(const TRect& Outer, const TRect& Inner) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
         Inner.Bottom <= Outer.Bottom;
}

// Adds R, cut to the client area, to the invalid list. The list holds no rectangle that lies
// inside another, though partial overlaps may stay.
void AddInvalid(TWindow& W, TRect R) {
  const TRect client = ClientInWindow(W);
  R = Intersect(R, TRect{0, 0, client.Width(), client.Height()});
  if (R.Empty()) return;
  for (const TRect& e : W.Invalid)
    if (Contains(e, R)) return;
  std::erase_if(W.Invalid, [&](const TRect& e) { return Contains(R, e); });
  W.Invalid.push_back(R);
  // Keeps the list short: past 32 entries one bounding rectangle replaces them all, which may
  // repaint more than was asked but never less.
  if (W.Invalid.size() > 32) {
    TRect u = W.Invalid[0];
    for (const TRect& e : W.Invalid)
      u = TRect{std::min(u.Left, e.Left), std::min(u.Top, e.Top), std::max(u.Right, e.Right),
                std::max(u.Bottom, e.Bottom)};
    W.Invalid.assign(1, u);
  }
}

// Takes window coordinates and a $00BBGGRR colour, whose red and blue are swapped for the surface:
// 0x0000FF becomes 0xFF0000. Cutting R to the window first keeps the row fill inside the vector.
void FillSurfaceRect(TWindow& W, TRect R, uint32_t ColorRGB) {
  if (W.Surface.empty()) return;
  R = Intersect(R, TRect{0, 0, W.Width, W.Height});
  const uint32_t px = ((ColorRGB & 0xFF) << 16) | (ColorRGB & 0xFF00) | ((ColorRGB >> 16) & 0xFF);
  for (int32_t y = R.Top; y < R.Bottom; ++y)
    std::fill_n(W.Surface.data() + size_t(y) * W.Width + R.Left, R.Right - R.Left, px);
}

// The frame and the scroll bars, drawn into the lasting surface.
void PaintNonClient(TWindow& W) {
  if (W.Surface.empty()) return;
  using Platform::SystemColor;
  int32_t inset = 0;
  // Draws one ring a pixel thick and moves inset inwards for the next. The bottom and right sides
  // come last, so they own the corners they share with the top and left.
  auto frameRing = [&](uint32_t TopLeft, uint32_t BottomRight) {
    const TRect r{inset, inset, W.Width - inset, W.Height - inset};
    if (r.Empty()) return;
    FillSurfaceRect(W, TRect{r.Left, r.Top, r.Right, r.Top + 1}, TopLeft);
    FillSurfaceRect(W, TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, TopLeft);
    FillSurfaceRect(W, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, BottomRight);
    FillSurfaceRect(W, TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, BottomRight);
    ++inset;
  };
  if (W.Style & WS_BORDER) frameRing(SystemColor(6), SystemColor(6));  // window frame
  if (W.ExStyle & WS_EX_CLIENTEDGE) {
    frameRing(SystemColor(16), SystemColor(20));  // shadow / highlight
    frameRing(SystemColor(21), SystemColor(22));  // dark shadow / light
  }
  const TRect c = ClientInWindow(W);
  const int32_t sb = PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXVSCROLL);
  for (int32_t bar = 0; bar < 2; ++bar) {
    const TBar& b = BarOf(W, bar);
    if (!b.Visible) continue;
    // The tracks lie just outside the client area, which ClientInWindow has already shortened for
    // them. Each spans only the client's length, so the corner between two bars is left for the
    // fill after the loop.
    TRect track = bar == SB_VERT ? TRect{c.Right, c.Top, c.Right + sb, c.Bottom} : TRect{c.Left, c.Bottom, c.Right, c.Bottom + sb};
    FillSurfaceRect(W, track, SystemColor(0));  // scroll bar
    // The thumb: its length the page's share of the range, at the position's share.
    const int64_t range = int64_t(b.Max) - b.Min + 1;
    const int64_t length = bar == SB_VERT ? track.Height() : track.Width();
    // A disabled bar shows a bare track without a thumb.
    if (range <= 0 || length <= 0 || b.Arrows == ESB_DISABLE_BOTH) continue;
    // With a range of 100, a page of 20 and a track of 200 the thumb is 200 * 20 / 100 = 40
    // pixels. Without a page it is 8.
    const int64_t thumb = std::clamp<int64_t>(b.Page ? length * int64_t(b.Page) / range : 8, 8, length);
    // The number of steps the position can take, so that the last one puts the thumb at the
    // track's end. Continuing the example, span is 80 and position 40 gives 160 * 40 / 80 = 80.
    // The minimum of 1 prevents a division by zero.
    const int64_t span = std::max<int64_t>(1, range - std::max<int64_t>(int64_t(b.Page), 1));
    const int64_t at = (length - thumb) * std::clamp<int64_t>(int64_t(b.Pos) - b.Min, 0, span) / span;
    TRect t = track;
    if (bar == SB_VERT) {
      t.Top = int32_t(track.Top + at);
      t.Bottom = int32_t(t.Top + thumb);
    } else {
      t.Left = int32_t(track.Left + at);
      t.Right = int32_t(t.Left + thumb);
    }
    FillSurfaceRect(W, t, W.Flat ? SystemColor(16) : SystemColor(15));
  }
  if (BarOf(W, SB_VERT).Visible && BarOf(W, SB_HORZ).Visible)
    FillSurfaceRect(W, TRect{c.Right, c.Bottom, c.Right + sb, c.Bottom + sb}, SystemColor(15));
}

// Re-lays the surface after a change of size or of the client area: keeps the pixels of
// the old client area where they stay, invalidates what is new.
void Relayout(TWindow& W, int32_t OldWidth, int32_t OldHeight, TRect OldClient) {
  // W must already hold its new size and bar state. The old values come as parameters, so callers
  // read ClientInWindow before they change anything.
  const TRect client = ClientInWindow(W);
  std::vector<uint32_t> old;
  // The old pixels move out first; if the new size allows no surface, W is left with none.
  old.swap(W.Surface);
  if (SurfaceAllowed(W.Width, W.Height)) {
    W.Surface.assign(size_t(W.Width) * W.Height, 0);
    if (!old.empty()) {
      // Client pixels move with the client origin.
      const int32_t cw = std::min(OldClient.Width(), client.Width());
      const int32_t ch = std::min(OldClient.Height(), client.Height());
      for (int32_t y = 0; y < ch; ++y) {
        const int32_t sy = OldClient.Top + y, dy = client.Top + y;
        if (sy >= OldHeight || dy >= W.Height) break;
        // The run must fit both surfaces. In a window narrower than its frame the client origin
        // lies past the right edge, so n turns negative and nothing is copied.
        const int32_t n = std::min({cw, OldWidth - OldClient.Left, W.Width - client.Left});
        if (n > 0)
          std::copy_n(old.data() + size_t(sy) * OldWidth + OldClient.Left, n,
                      W.Surface.data() + size_t(dy) * W.Width + client.Left);
      }
    }
  }
  const int32_t ow = OldClient.Width(), oh = OldClient.Height();
  const int32_t nw = client.Width(), nh = client.Height();
  // Everything is repainted when the class asks for it on a change of width or height, when there
  // were no old pixels, as for a new window, or when the client origin has moved.
  const bool full = ((W.ClassStyle & CS_HREDRAW) && nw != ow) || ((W.ClassStyle & CS_VREDRAW) && nh != oh) ||
                    old.empty() || OldClient.Left != client.Left || OldClient.Top != client.Top;
  if (full) {
    W.Invalid.clear();
    AddInvalid(W, TRect{0, 0, nw, nh});
    W.Erase = true;
  } else {
    std::vector<TRect> keep;
    // After shrinking, waiting rectangles are cut to the new client area and those wholly outside
    // it are dropped.
    for (const TRect& r : W.Invalid) {
      TRect k = Intersect(r, TRect{0, 0, nw, nh});
      if (!k.Empty()) keep.push_back(k);
    }
    W.Invalid = keep;
    // Growing from 100 x 50 to 120 x 60 adds the strip from x 100 to 120 over the full height,
    // then the one below from x 0 to 100 and y 50 to 60, without overlap. Erase is one flag for
    // the whole window.
    if (nw > ow) AddInvalid(W, TRect{ow, 0, nw, nh}), W.Erase = true;
    if (nh > oh) AddInvalid(W, TRect{0, oh, std::min(ow, nw), nh}), W.Erase = true;
  }
  // Only client pixels were carried over, so the frame and bars must be drawn into the new surface
  // again.
  PaintNonClient(W);
}

// Calls the spy and then the window procedure, on the calling thread. Both are copied as shared
// pointers under the lock and run after it is released, so a handler may destroy its own window or
// replace the spy while it runs. An unknown window or an empty procedure gives 0.
LRESULT Deliver(HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w && Msg != WM_DESTROY) return 0;
  std::shared_ptr<TWndProc> proc;
  std::shared_ptr<TMessageSpy> spy;
  {
    TTable& t = Table();
    std::lock_guard<std::recursive_mutex> g(t.Lock);
    auto it = t.Windows.find(uint32_t(Wnd));
    if (it == t.Windows.end()) return 0;
    proc = it->second->Proc;
    spy = t.Spy;
  }
  if (spy && *spy) (*spy)(Wnd, Msg, W, L);
  return proc && *proc ? (*proc)(Wnd, Msg, W, L) : 0;
}

// Packs the client width into the low 16 bits and the height into the next 16: 300 x 200 becomes
// 0x00C8012C. It is the client size, not that of the window.
void SendSize(HWND Wnd) {
  TRect c;
  if (GetClientRect(Wnd, c))
    Deliver(Wnd, WM_SIZE, 0, LPARAM((uint32_t(c.Width()) & 0xFFFF) | ((uint32_t(c.Height()) & 0xFFFF) << 16)));
}

// Swapping the queue out lets handlers post while the batch runs: the lock is free by then, and
// their messages wait for the next batch, so one call always ends. Returns whether there was
// anything to deliver.
bool DispatchPostedBatch() {
  TTable& t = Table();
  std::deque<TPosted> batch;
  {
    std::lock_guard<std::mutex> g(t.PostLock);
    batch.swap(t.Posted);
  }
  for (const TPosted& p : batch) Deliver(p.Wnd, p.Msg, p.W, p.L);
  return !batch.empty();
}

// Windows in creation order (parents before their children).
std::vector<HWND> AllWindows() {
  TTable& t = Table();
  std::lock_guard<std::recursive_mutex> g(t.Lock);
  // A copy of the handles, so callers can deliver messages that create or destroy windows while
  // they walk the list.
  std::vector<HWND> out;
  for (auto& [h, w] : t.Windows)
    if (!w->Destroying) out.push_back(HWND(h));
  return out;
}

bool PaintPending() {
  bool painted = false;
  for (HWND h : AllWindows()) {
    // Looked up afresh, since painting an earlier window may have destroyed this one. Invisible
    // windows are passed over and keep their invalid rectangles.
    std::shared_ptr<TWindow> w = Find(h);
    if (!w || w->Invalid.empty() || !IsWindowVisible(h)) continue;
    Deliver(h, WM_PAINT, 0, 0);
    painted = true;
    // Without this a handler that never calls BeginPaint would get WM_PAINT again in every round
    // of ProcessMessages.
    if ((w = Find(h))) w->Invalid.clear(), w->Erase = false;  // painted or not, it is done
  }
  return painted;
}

// The highest position is the one where the page ends at Max: for 0 to 99 with a page of 20 it is
// 99 - 19 = 80. Pages of 0 and 1 both allow Max itself.
int32_t ClampBarPos(const TBar& B, int64_t Pos) {
  const int64_t top = int64_t(B.Max) - std::max<int64_t>(int64_t(B.Page) - 1, 0);
  return int32_t(std::clamp<int64_t>(Pos, B.Min, std::max<int64_t>(B.Min, top)));
}

// Applies range, then page, then position, because each is limited by the one before. Returns the
// position after clamping, or 0 when the window, bar or structure size is not accepted.
int32_t SetBarInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool FlatSet) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w || Info.Size != sizeof(TScrollInfo) || (Bar != SB_HORZ && Bar != SB_VERT)) return 0;
  const TRect oldClient = ClientInWindow(*w);
  // A flat call on a window without flat bars falls back to the ordinary set. An ordinary call
  // while flat bars are in force changes the set that is not shown.
  TBar& b = FlatSet && w->Flat ? w->FlatBars[Bar] : w->Bars[Bar];
  if (Info.Mask & SIF_RANGE) {
    b.Min = Info.Min;
    // A crossed range shrinks to the single position Min.
    b.Max = std::max(Info.Min, Info.Max);
  }
  const int64_t range = int64_t(b.Max) - b.Min + 1;
  if (Info.Mask & SIF_PAGE) b.Page = Info.Page;
  b.Page = uint32_t(std::min<int64_t>(b.Page, range));  // a page never exceeds the range
  if (Info.Mask & SIF_POS) b.Pos = Info.Pos;
  // Done even without SIF_POS, so a smaller range or larger page pulls the old position back
  // inside.
  b.Pos = ClampBarPos(b, b.Pos);
  b.TrackPos = b.Pos;
  if (Info.Mask & (SIF_RANGE | SIF_PAGE)) {
    // A bar shows while there is something to scroll; with SIF_DISABLENOSCROLL it stays
    // and is disabled instead.
    const bool needed = b.Max > b.Min && (b.Page == 0 || int64_t(b.Page) < range);
    // With a range of 0 to 99, a page of 100 shows everything and needs no bar, while a page of 99
    // still does.
    if (needed) {
      b.Visible = true;
      if (Info.Mask & SIF_DISABLENOSCROLL) b.Arrows = ESB_ENABLE_BOTH;
    } else if (Info.Mask & SIF_DISABLENOSCROLL) {
      // Visible is left as it was, so a bar that was hidden stays hidden.
      b.Arrows = ESB_DISABLE_BOTH;
    } else {
      b.Visible = false;
    }
  }
  // Read before SendSize, whose handler may set the bar again.
  const int32_t pos = b.Pos;
  Relayout(*w, w->Width, w->Height, oldClient);
  // WM_SIZE goes out only when showing or hiding the bar has changed the client area.
  if (!(ClientInWindow(*w) == oldClient)) SendSize(Wnd);
  return pos;
}

// Changes visibility alone; range, position and arrows stay. SB_CTL is refused because it names no
// bar of the window itself.
bool ShowBar(HWND Wnd, int32_t Bar, bool Show, bool FlatSet) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w || Bar < 0 || Bar > SB_BOTH || Bar == SB_CTL) return false;
  const TRect oldClient = ClientInWindow(*w);
  auto& bars = FlatSet && w->Flat ? w->FlatBars : w->Bars;
  if (Bar == SB_HORZ || Bar == SB_BOTH) bars[SB_HORZ].Visible = Show;
  if (Bar == SB_VERT || Bar == SB_BOTH) bars[SB_VERT].Visible = Show;
  Relayout(*w, w->Width, w->Height, oldClient);
  if (!(ClientInWindow(*w) == oldClient)) SendSize(Wnd);
  return true;
}

bool EnableBar(HWND Wnd, int32_t Bar, uint32_t Arrows, bool FlatSet) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w || Bar < 0 || Bar > SB_BOTH || Bar == SB_CTL || Arrows > ESB_DISABLE_BOTH) return false;
  auto& bars = FlatSet && w->Flat ? w->FlatBars : w->Bars;
  bool changed = false;
  // SB_BOTH matches both turns, and one differing bar is enough to report a change.
  for (int32_t b = 0; b < 2; ++b)
    if (Bar == b || Bar == SB_BOTH) {
      changed |= bars[b].Arrows != Arrows;
      bars[b].Arrows = Arrows;
    }
  // Arrows do not affect the layout, so redrawing the frame and bars is enough and no WM_SIZE is
  // needed.
  PaintNonClient(*w);
  return changed;  // as the platform: False when nothing changed
}

// Fills just the fields that Mask names and leaves the others as the caller had them. Size must be
// set beforehand.
bool GetBarInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info, bool FlatSet) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w || (Bar != SB_HORZ && Bar != SB_VERT) || Info.Size != sizeof(TScrollInfo)) return false;
  const TBar& b = FlatSet && w->Flat ? w->FlatBars[Bar] : w->Bars[Bar];
  if (Info.Mask & SIF_RANGE) Info.Min = b.Min, Info.Max = b.Max;
  if (Info.Mask & SIF_PAGE) Info.Page = b.Page;
  if (Info.Mask & SIF_POS) Info.Pos = b.Pos;
  if (Info.Mask & SIF_TRACKPOS) Info.TrackPos = b.TrackPos;
  return true;
}

}  // namespace

std::string MessageName(uint32_t Msg) {
  static const std::map<uint32_t, const char*> names = {
      {WM_NULL, "WM_NULL"},
      {WM_CREATE, "WM_CREATE"},
      {WM_DESTROY, "WM_DESTROY"},
      {WM_MOVE, "WM_MOVE"},
      {WM_SIZE, "WM_SIZE"},
      {WM_SETFOCUS, "WM_SETFOCUS"},
      {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ENABLE, "WM_ENABLE"},
      {WM_PAINT, "WM_PAINT"},
      {WM_ERASEBKGND, "WM_ERASEBKGND"},
      {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_SETCURSOR, "WM_SETCURSOR"},
      {WM_NCHITTEST, "WM_NCHITTEST"},
      {WM_NCPAINT, "WM_NCPAINT"},
      {WM_KEYDOWN, "WM_KEYDOWN"},
      {WM_KEYUP, "WM_KEYUP"},
      {WM_CHAR, "WM_CHAR"},
      {WM_GESTURE, "WM_GESTURE"},
      {WM_GESTURENOTIFY, "WM_GESTURENOTIFY"},
      {WM_TIMER, "WM_TIMER"},
      {WM_HSCROLL, "WM_HSCROLL"},
      {WM_VSCROLL, "WM_VSCROLL"},
      {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
      {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
      {WM_LBUTTONUP, "WM_LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"},
      {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"},
      {WM_RBUTTONUP, "WM_RBUTTONUP"},
      {WM_RBUTTONDBLCLK, "WM_RBUTTONDBLCLK"},
      {WM_MBUTTONDOWN, "WM_MBUTTONDOWN"},
      {WM_MBUTTONUP, "WM_MBUTTONUP"},
      {WM_MBUTTONDBLCLK, "WM_MBUTTONDBLCLK"},
      {WM_MOUSEWHEEL, "WM_MOUSEWHEEL"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
      {CM_ENABLEDCHANGED, "CM_ENABLEDCHANGED"},
      {CM_COLORCHANGED, "CM_COLORCHANGED"},
      {CM_CURSORCHANGED, "CM_CURSORCHANGED"},
      {CM_CTL3DCHANGED, "CM_CTL3DCHANGED"},
      {CM_MOUSEENTER, "CM_MOUSEENTER"},
      {CM_MOUSELEAVE, "CM_MOUSELEAVE"},
      {CM_ENTER, "CM_ENTER"},
      {CM_EXIT, "CM_EXIT"},
      {CM_RECREATEWND, "CM_RECREATEWND"},
  };
  auto it = names.find(Msg);
  if (it != names.end()) return it->second;
  char buf[16];
  // Names outside the table come out as hexadecimal with at least four digits, such as 0x0400; the
  // longest value, eight digits, still fits the buffer.
  std::snprintf(buf, sizeof buf, "0x%04X", Msg);
  return buf;
}

// Registers the window, then delivers WM_CREATE and WM_SIZE in that order. Returns None when the
// parent is given but does not exist, or when a handler destroys the window during creation.
HWND CreateWindow(const TWindowParams& Params, TWndProc Proc) {
  TTable& t = Table();
  auto w = std::make_shared<TWindow>();
  {
    std::lock_guard<std::recursive_mutex> g(t.Lock);
    if (Params.Parent != HWND::None && !Find(Params.Parent)) return HWND::None;
    // The counter wraps to 0 after the last 32-bit value; creation then fails from there on, so no
    // handle is ever used twice.
    if (t.NextHandle == 0) return HWND::None;
    w->Handle = HWND(t.NextHandle++);
    w->Parent = Params.Parent;
    w->Proc = std::make_shared<TWndProc>(std::move(Proc));
    w->Style = Params.Style;
    w->ExStyle = Params.ExStyle;
    w->ClassStyle = Params.ClassStyle;
    w->X = Params.X;
    w->Y = Params.Y;
    w->Width = std::max(0, Params.Width);
    w->Height = std::max(0, Params.Height);
    // The style bits decide the bars only at the start; later the Visible flags do, and
    // GetWindowStyle derives the bits from them.
    w->Bars[SB_HORZ].Visible = (Params.Style & WS_HSCROLL) != 0;
    w->Bars[SB_VERT].Visible = (Params.Style & WS_VSCROLL) != 0;
    // The record enters the table and the parent's list before WM_CREATE, so the handler can
    // already use its handle.
    t.Windows[uint32_t(w->Handle)] = w;
    if (auto p = Find(Params.Parent)) p->Children.push_back(w->Handle);
    // An old size of zero with no old pixels makes Relayout invalidate the whole client area for
    // the first paint.
    Relayout(*w, 0, 0, TRect{});
  }
  const HWND h = w->Handle;
  Deliver(h, WM_CREATE, 0, 0);
  // The WM_CREATE handler may have destroyed the window, and so may the WM_SIZE handler, hence the
  // two checks.
  if (IsWindow(h)) SendSize(h);
  return IsWindow(h) ? h : HWND::None;
}

// Takes the window down in a fixed order: children, capture, focus, WM_DESTROY, timers, and the
// table last. The messages are sent while the handle is still valid, so handlers can query the
// window.
bool DestroyWindow(HWND Wnd) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w) return false;
  // Walks a copy because each child removes itself from this list as it goes.
  for (HWND c : std::vector<HWND>(w->Children)) DestroyWindow(c);
  TTable& t = Table();
  if (t.Capture == Wnd) ReleaseCapture();
  if (t.Focus == Wnd) {
    // Cleared before the message, so the handler no longer sees itself as the focus.
    t.Focus = HWND::None;
    Deliver(Wnd, WM_KILLFOCUS, 0, 0);
  }
  Deliver(Wnd, WM_DESTROY, 0, 0);
  PlatformClock::KillTimers(uintptr_t(Wnd));
  std::lock_guard<std::recursive_mutex> g(t.Lock);
  w->Destroying = true;
  if (auto p = Find(w->Parent)) std::erase(p->Children, Wnd);
  t.Windows.erase(uint32_t(Wnd));
  return true;
}

bool IsWindow(HWND Wnd) { return Find(Wnd) != nullptr; }

HWND GetParent(HWND Wnd) {
  auto w = Find(Wnd);
  return w ? w->Parent : HWND::None;
}

// Returns a copy in bottom-to-top order, empty for an unknown window.
std::vector<HWND> GetChildren(HWND Wnd) {
  auto w = Find(Wnd);
  return w ? w->Children : std::vector<HWND>{};
}

// Moves and sizes in one step; negative sizes become 0. An unchanged position and size send no
// message at all, yet count as success.
bool SetWindowPos(HWND Wnd, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  std::shared_ptr<TWindow> w = Find(Wnd);
  if (!w) return false;
  Width = std::max(0, Width);
  Height = std::max(0, Height);
  const bool moved = w->X != X || w->Y != Y;
  const bool sized = w->Width != Width || w->Height != Height;
  if (!moved && !sized) return true;
  // Must be read before the fields change, since Relayout needs the old layout to find the pixels
  // it keeps.
  const TRect oldClient = ClientInWindow(*w);
  const int32_t ow = w->Width, oh = w->Height;
  w->X = X;
  w->Y = Y;
  w->Width = Width;
  w->Height = Height;
  if (sized) Relayout(*w, ow, oh, oldClient);
  if (moved) Deliver(Wnd, WM_MOVE, 0, LPARAM((uint32_t(X) & 0xFFFF) | ((uint32_t(Y) & 0xFFFF) << 16)));
  // The WM_MOVE handler may have destroyed the window.
  if (sized && IsWindow(Wnd)) SendSize(Wnd);
  return true;
}

// In the parent's client coordinates, as SetWindowPos takes them; GetWindowRect gives screen
// coordinates. The far edges are added in 64 bits and clamped, so they cannot wrap.
bool GetWindowBounds(HWND Wnd, TRect& R) {
  auto w = Find(Wnd);
  if (!w) return false;
  R = TRect{w->X, w->Y, int32_t(std::clamp<int64_t>(int64_t(w->X) + w->Width, INT32_MIN, INT32_MAX)),
            int32_t(std::clamp<int64_t>(int64_t(w->Y) + w->Height, INT32_MIN, INT32_MAX))};
  return true;
}

namespace {
// The screen position of a window's top-left corner, 64-bit.
bool ScreenOrigin(HWND Wnd, int64_t& X, int64_t& Y) {
  X = Y = 0;
  int guard = 0;
  // Climbs to the top-level window, adding each position and the parent's client offset. A child
  // at (10, 10) in a window at (100, 50) with a 2-pixel frame starts at (112, 62).
  for (auto w = Find(Wnd); w; w = Find(w->Parent)) {
    X += w->X;
    Y += w->Y;
    if (auto p = Find(w->Parent)) {
      const TRect c = ClientInWindow(*p);
      X += c.Left;
      Y += c.Top;
    }
    // Ends the walk on a chain of more than 10000 windows and reports failure.
    if (++guard > 10000) return false;
  }
  return IsWindow(Wnd);
}
// Stops at the 32-bit limits where a plain cast would wrap to the other side.
int32_t Clamp32(int64_t V) { return int32_t(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX)); }
}  // namespace

bool GetWindowRect(HWND Wnd, TRect& R) {
  int64_t x, y;
  auto w = Find(Wnd);
  if (!w || !ScreenOrigin(Wnd, x, y)) return false;
  R = TRect{Clamp32(x), Clamp32(y), Clamp32(x + w->Width), Clamp32(y + w->Height)};
  return true;
}

// Left and Top are always 0; the place of the client area within the window comes from
// GetClientOrigin.
bool GetClientRect(HWND Wnd, TRect& R) {
  auto w = Find(Wnd);
  if (!w) return false;
  const TRect c = ClientInWindow(*w);
  R = TRect{0, 0, c.Width(), c.Height()};
  return true;
}

bool GetClientOrigin(HWND Wnd, TPoint& P) {
  auto w = Find(Wnd);
  if (!w) return false;
  const TRect c = ClientInWindow(*w);
  P = TPoint{c.Left, c.Top};
  return true;
}

// Adds the window's screen origin and the client offset to P. P is changed only on success.
bool ClientToScreen(HWND Wnd, TPoint& P) {
  int64_t x, y;
  auto w = Find(Wnd);
  if (!w || !ScreenOrigin(Wnd, x, y)) return false;
  const TRect c = ClientInWindow(*w);
  P = TPoint{Clamp32(x + c.Left + P.X), Clamp32(y + c.Top + P.Y)};
  return true;
}

// The inverse of ClientToScreen as long as no coordinate was clamped on the way. Points outside
// the client area are converted as well and may come out negative.
bool ScreenToClient(HWND Wnd, TPoint& P) {
  int64_t x, y;
  auto w = Find(Wnd);
  if (!w || !ScreenOrigin(Wnd, x, y)) return false;
  const TRect c = ClientInWindow(*w);
  P = TPoint{Clamp32(int64_t(P.X) - x - c.Left), Clamp32(int64_t(P.Y) - y - c.Top)};
  return true;
}

uint32_t GetWindowStyle(HWND Wnd) {
  auto w = Find(Wnd);
  if (!w) return 0;
  // The stored scroll bits date from creation, so they are masked out and replaced by what the
  // bars in force show now.
  uint32_t s = w->Style & ~(WS_HSCROLL | WS_VSCROLL);
  if (BarOf(*w, SB_HORZ).Visible) s |= WS_HSCROLL;
  if (BarOf(*w, SB_VERT).Visible) s |= WS_VSCROLL;
  return s;
}
uint32_t GetWindowExStyle(HWND Wnd) {
  auto w = Find(Wnd);
  return w ? w->ExStyle : 0;
}
uint32_t GetClassStyle(HWND Wnd) {
  auto w = Find(Wnd);
  return w ? w->ClassStyle : 0;
}

// Returns whether the window was shown before, not whether the call worked. WM_SHOWWINDOW is sent
// only on a real change, and the invalid rectangles are left alone.
bool ShowWindow(HWND Wnd, bool Show) {
  auto w = Find(Wnd);
  if (!w) return false;
  const bool was = (w->Style & WS_VISIBLE) != 0;
  if (was == Show) return was;
  w->Style = Show ? (w->Style | WS_VISIBLE) : (w->Style & ~WS_VISIBLE);
  Deliver(Wnd, WM_SHOWWINDOW, Show ? 1 : 0, 0);
  return was;
}

// A window counts as visible only when it and all its ancestors carry WS_VISIBLE.
bool IsWindowVisible(HWND Wnd) {
  int guard = 0;
  auto w = Find(Wnd);
  if (!w) return false;
  for (; w; w = Find(w->Parent)) {
    if (!(w->Style & WS_VISIBLE)) return false;
    if (++guard > 10000) return false;
  }
  return true;
}

// Returns whether the window was disabled before, so false stands both for an enabled window and
// for an unknown one.
bool EnableWindow(HWND Wnd, bool Enable) {
  auto w = Find(Wnd);
  if (!w) return false;
  const bool wasDisabled = (w->Style & WS_DISABLED) != 0;
  // Already in the wanted state: enabling a window that is not disabled compares false with false
  // and sends nothing.
  if (wasDisabled == !Enable) return wasDisabled;
  w->Style = Enable ? (w->Style & ~WS_DISABLED) : (w->Style | WS_DISABLED);
  Deliver(Wnd, WM_ENABLE, Enable ? 1 : 0, 0);
  return wasDisabled;
}

// Looks at the window's own flag and not at its ancestors.
bool IsWindowEnabled(HWND Wnd) {
  auto w = Find(Wnd);
  return w && !(w->Style & WS_DISABLED);
}

// Delivers directly on the main thread, or on any thread once the main loop has stopped. Otherwise
// the call is handed over; the lambda refers to locals here, so this depends on Send returning
// only after it has run.
LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L) {
  TMainThread& mt = TMainThread::Instance();
  if (mt.IsMainThread() || mt.Stopped()) return Deliver(Wnd, Msg, W, L);
  LRESULT result = 0;
  mt.Send([&] { result = Deliver(Wnd, Msg, W, L); });
  return result;
}

// Returns false only for a window that does not exist at the time of posting; true says the
// message is queued, not that it will be handled.
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L) {
  if (!IsWindow(Wnd)) return false;
  TTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.PostLock);
    t.Posted.push_back(TPosted{Wnd, Msg, W, L});
  }
  // A serving main loop delivers it on its next turn as well.
  TMainThread& mt = TMainThread::Instance();
  // The posted task empties the whole queue, not just this message. Whoever dispatches first takes
  // everything, and a later task finds an empty queue.
  if (!mt.IsMainThread()) mt.Post([] { DispatchPostedBatch(); });
  return true;
}

size_t PostedCount() {
  TTable& t = Table();
  std::lock_guard<std::mutex> g(t.PostLock);
  return t.Posted.size();
}

void ProcessMessages() {
  TMainThread& mt = TMainThread::Instance();
  // Bounded: messages that keep producing messages are left for the next call.
  for (int round = 0; round < 64; ++round) {
    bool any = false;
    // At most 16 main-thread tasks per round, so tasks that keep posting others cannot hold up
    // messages, painting and timers.
    for (int turn = 0; turn < 16 && mt.IsMainThread() && mt.RunOnce(std::chrono::milliseconds(0)); ++turn) any = true;
    any |= DispatchPostedBatch();
    // Painting follows the posted messages, so what they invalidate is drawn in the same round.
    any |= PaintPending();
    any |= PlatformClock::RunDueTimers() > 0;
    // A round in which no stage had work ends the call early.
    if (!any) break;
  }
}

// Installs a new shared object; a spy being called at that moment lives on through the copy held
// by Deliver. An empty function removes the spy.
void SetMessageSpy(TMessageSpy Spy) {
  TTable& t = Table();
  std::lock_guard<std::recursive_mutex> g(t.Lock);
  t.Spy = Spy ? std::make_shared<TMessageSpy>(std::move(Spy)) : nullptr;
}

// A null Rect means the whole client area. The rectangle is only recorded here; painting waits for
// ProcessMessages or UpdateWindow.
bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase) {
  auto w = Find(Wnd);
  if (!w) return false;
  const TRect c = ClientInWindow(*w);
  AddInvalid(*w, Rect ? *Rect : TRect{0, 0, c.Width(), c.Height()});
  // Once asked for, erasing stays due: a later call with false does not cancel it.
  w->Erase |= Erase;
  return true;
}

bool ValidateRect(HWND Wnd, const TRect* Rect) {
  auto w = Find(Wnd);
  if (!w) return false;
  if (!Rect)
    w->Invalid.clear();
  else
    std::erase_if(w->Invalid, [&](const TRect& r) { return Contains(*Rect, r); });
  return true;
}

// Gives the bounding rectangle, which may include parts that are not invalid; GetUpdateRects has
// the exact list. R is untouched when nothing is invalid.
bool GetUpdateRect(HWND Wnd, TRect& R) {
  auto w = Find(Wnd);
  if (!w || w->Invalid.empty()) return false;
  R = w->Invalid[0];
  for (const TRect& e : w->Invalid)
    R = TRect{std::min(R.Left, e.Left), std::min(R.Top, e.Top), std::max(R.Right, e.Right),
              std::max(R.Bottom, e.Bottom)};
  return true;
}

std::vector<TRect> GetUpdateRects(HWND Wnd) {
  auto w = Find(Wnd);
  return w ? w->Invalid : std::vector<TRect>{};
}

// Sends WM_PAINT at once, ahead of messages still in the queue, and then marks the window as
// painted just as PaintPending does.
void UpdateWindow(HWND Wnd) {
  auto w = Find(Wnd);
  if (!w || w->Invalid.empty()) return;
  Deliver(Wnd, WM_PAINT, 0, 0);
  if ((w = Find(Wnd))) w->Invalid.clear(), w->Erase = false;
}

namespace {
// The scratch pixels a paint draws into: a copy of the client area.
struct TPaintScratch {
  // The device context points into this vector, so it must not be resized while the context
  // exists.
  std::vector<uint32_t> Pixels;
  int32_t Width = 0, Height = 0;
  // The invalid rectangles as they were at BeginPaint, in client coordinates; EndPaint copies back
  // nothing else.
  std::vector<TRect> Region;
};
// Paints in progress, keyed by device context, so several can be open at once, even on one window.
std::map<uint32_t, std::unique_ptr<TPaintScratch>>& Scratches() {
  static auto* m = new std::map<uint32_t, std::unique_ptr<TPaintScratch>>();
  return *m;
}
}  // namespace

namespace {
TPaintObserver& PaintObserver() {
  static TPaintObserver o;
  return o;
}
void TellPaintObserver(HWND Wnd, bool Begin) {
  if (TPaintObserver o = PaintObserver()) o(Wnd, Begin);  // a copy: it may replace itself
}
}  // namespace

void SetPaintObserver(TPaintObserver Observer) { PaintObserver() = std::move(Observer); }

// Opens a paint: takes over the invalid region, copies the client pixels and returns a context
// that draws on the copy. Returns None when the window does not exist or no context can be made.
HDC BeginPaint(HWND Wnd, TPaintStruct& PS) {
  PS = TPaintStruct{};
  if (IsWindow(Wnd)) TellPaintObserver(Wnd, true);
  // Looked up after the observer has run, since that may have destroyed the window.
  auto w = Find(Wnd);
  if (!w) return HDC::None;
  const TRect c = ClientInWindow(*w);
  auto scratch = std::make_unique<TPaintScratch>();
  scratch->Width = c.Width();
  scratch->Height = c.Height();
  // Must be saved before the list is cleared below, or EndPaint would have nothing to copy back.
  scratch->Region = w->Invalid;
  GetUpdateRect(Wnd, PS.Paint);
  PS.Erase = w->Erase;
  w->Invalid.clear();
  w->Erase = false;
  const HDC dc = PlatformCanvas::CreateMemoryDC();
  if (dc == HDC::None) {
    TellPaintObserver(Wnd, false);  // no EndPaint will follow
    return HDC::None;
  }
  // Without a surface or client area the context gets no pixels, but it is still registered, so
  // EndPaint can close it.
  if (!w->Surface.empty() && scratch->Width > 0 && scratch->Height > 0) {
    scratch->Pixels.resize(size_t(scratch->Width) * scratch->Height);
    for (int32_t y = 0; y < scratch->Height; ++y)
      std::copy_n(w->Surface.data() + size_t(c.Top + y) * w->Width + c.Left, scratch->Width,
                  scratch->Pixels.data() + size_t(y) * scratch->Width);
    PlatformCanvas::SelectSurface(dc, PlatformCanvas::TSurface{scratch->Pixels.data(), scratch->Width, scratch->Height});
  }
  PS.DC = dc;
  // Moving the pointer leaves the pixel buffer where it is, so the address given to the context
  // stays valid.
  Scratches()[uint32_t(dc)] = std::move(scratch);
  // A nonzero answer means the handler has erased the background. PS.Erase stays true only if it
  // did not, which leaves the erasing to the caller.
  if (PS.Erase) PS.Erase = Deliver(Wnd, WM_ERASEBKGND, WPARAM(dc), 0) == 0;
  return dc;
}

bool EndPaint(HWND Wnd, const TPaintStruct& PS) {
  auto it = Scratches().find(uint32_t(PS.DC));
  if (it == Scratches().end()) return false;
  // The destructor reports the end of the paint on every return below, after the pixels have been
  // copied.
  struct TTell {
    HWND W;
    ~TTell() {
      if (IsWindow(W)) TellPaintObserver(W, false);
    }
  } tell{Wnd};
  std::unique_ptr<TPaintScratch> scratch = std::move(it->second);
  Scratches().erase(it);
  // The context goes before the scratch pixels it points to are freed at the end of the function.
  PlatformCanvas::DeleteDC(PS.DC);
  auto w = Find(Wnd);
  // A window destroyed during the paint gives false; one without pixels has nothing to copy and
  // gives true.
  if (!w || w->Surface.empty() || scratch->Pixels.empty()) return w != nullptr;
  const TRect c = ClientInWindow(*w);
  // The window may have changed size since BeginPaint, so only the area common to both sizes is
  // copied, to the present client origin.
  const TRect bounds{0, 0, std::min(scratch->Width, c.Width()), std::min(scratch->Height, c.Height())};
  for (const TRect& r0 : scratch->Region) {
    const TRect r = Intersect(r0, bounds);
    for (int32_t y = r.Top; y < r.Bottom; ++y)
      std::copy_n(scratch->Pixels.data() + size_t(y) * scratch->Width + r.Left, r.Width(),
                  w->Surface.data() + size_t(c.Top + y) * w->Width + c.Left + r.Left);
  }
  return true;
}

// Borrows the paint path for drawing outside WM_PAINT. The drawing reaches the window only at
// ReleaseDC.
HDC GetDC(HWND Wnd) {
  auto w = Find(Wnd);
  if (!w) return HDC::None;
  const std::vector<TRect> invalid = w->Invalid;
  const bool erase = w->Erase;
  const TRect c = ClientInWindow(*w);
  // The whole client area is marked invalid for a moment so that BeginPaint records all of it for
  // copying back; with Erase off, no WM_ERASEBKGND is sent.
  w->Invalid.assign(1, TRect{0, 0, c.Width(), c.Height()});
  w->Erase = false;
  TPaintStruct ps;
  const HDC dc = BeginPaint(Wnd, ps);
  w->Invalid = invalid;  // what waits for a paint still does
  w->Erase = erase;
  return dc;
}

// EndPaint finds everything else by the context, so the other fields can keep their defaults.
bool ReleaseDC(HWND Wnd, HDC DC) {
  TPaintStruct ps;
  ps.DC = DC;
  return EndPaint(Wnd, ps);
}

// Hands out the live pixels of the whole window, frame included. The pointer holds only until
// Relayout replaces the buffer, which any change of size or scroll bar does.
bool GetWindowSurface(HWND Wnd, PlatformCanvas::TSurface& Surface) {
  Surface = PlatformCanvas::TSurface{};
  auto w = Find(Wnd);
  if (!w || w->Surface.empty()) return false;
  Surface = PlatformCanvas::TSurface{w->Surface.data(), w->Width, w->Height};
  return true;
}

// Builds a picture of the window with its visible descendants. Each child is captured by recursion
// and laid over its parent, later children on top. The window itself need not be visible, but it
// must have a surface.
bool CaptureWindow(HWND Wnd, std::vector<uint32_t>& Pixels, int32_t& Width, int32_t& Height) {
  auto w = Find(Wnd);
  if (!w || w->Surface.empty()) return false;
  Width = w->Width;
  Height = w->Height;
  Pixels = w->Surface;
  const TRect c = ClientInWindow(*w);
  for (HWND ch : w->Children) {
    auto cw = Find(ch);
    if (!cw || !(cw->Style & WS_VISIBLE)) continue;
    std::vector<uint32_t> sub;
    int32_t sw = 0, sh = 0;
    if (!CaptureWindow(ch, sub, sw, sh)) continue;
    // Children draw inside the client area only.
    for (int32_t y = 0; y < sh; ++y) {
      // Child positions count from the client origin, and the sum is 64-bit so that a far-off
      // child cannot wrap into view.
      const int64_t dy = int64_t(c.Top) + cw->Y + y;
      if (dy < c.Top || dy >= c.Bottom) continue;
      for (int32_t x = 0; x < sw; ++x) {
        const int64_t dx = int64_t(c.Left) + cw->X + x;
        if (dx < c.Left || dx >= c.Right) continue;
        Pixels[size_t(dy) * Width + size_t(dx)] = sub[size_t(y) * sw + x];
      }
    }
  }
  return true;
}

// The callback goes through SendMessage, so WM_TIMER is handled on the main thread while its loop
// runs. It keeps just the handle, so a late call for a destroyed window does nothing.
uintptr_t SetTimer(HWND Wnd, uintptr_t Id, uint32_t Interval) {
  if (!IsWindow(Wnd)) return 0;
  return PlatformClock::SetTimer(uintptr_t(Wnd), Id, Interval,
                                 [Wnd](uintptr_t TimerId) { SendMessage(Wnd, WM_TIMER, TimerId, 0); });
}

bool KillTimer(HWND Wnd, uintptr_t Id) { return PlatformClock::KillTimer(uintptr_t(Wnd), Id); }

int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool) { return SetBarInfo(Wnd, Bar, Info, false); }
bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info) { return GetBarInfo(Wnd, Bar, Info, false); }
bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) { return ShowBar(Wnd, Bar, Show, false); }
bool EnableScrollBar(HWND Wnd, int32_t Bar, uint32_t Arrows) { return EnableBar(Wnd, Bar, Arrows, false); }

// Answers for the set in force, so flat bars count once they are initialised.
bool IsScrollBarVisible(HWND Wnd, int32_t Bar) {
  auto w = Find(Wnd);
  return w && (Bar == SB_HORZ || Bar == SB_VERT) && BarOf(*w, Bar).Visible;
}

uint32_t ScrollBarArrows(HWND Wnd, int32_t Bar) {
  auto w = Find(Wnd);
  return w && (Bar == SB_HORZ || Bar == SB_VERT) ? BarOf(*w, Bar).Arrows : ESB_DISABLE_BOTH;
}

// The flat set starts as a copy, so ranges, positions and visibility carry over. Returns false if
// flat bars are already in force.
bool InitializeFlatSB(HWND Wnd) {
  auto w = Find(Wnd);
  if (!w || w->Flat) return false;
  const TRect oldClient = ClientInWindow(*w);
  w->FlatBars = w->Bars;
  w->Flat = true;
  Relayout(*w, w->Width, w->Height, oldClient);
  return true;
}

bool UninitializeFlatSB(HWND Wnd) {
  auto w = Find(Wnd);
  if (!w || !w->Flat) return false;
  const TRect oldClient = ClientInWindow(*w);
  // Copies the state back, so changes made through the flat calls survive; anything set on the
  // ordinary bars meanwhile is overwritten.
  w->Bars = w->FlatBars;
  w->Flat = false;
  Relayout(*w, w->Width, w->Height, oldClient);
  return true;
}

bool FlatSBInitialized(HWND Wnd) {
  auto w = Find(Wnd);
  return w && w->Flat;
}

int32_t FlatSB_SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool) {
  return SetBarInfo(Wnd, Bar, Info, true);
}
bool FlatSB_GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info) { return GetBarInfo(Wnd, Bar, Info, true); }
bool FlatSB_ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) { return ShowBar(Wnd, Bar, Show, true); }
bool FlatSB_EnableScrollBar(HWND Wnd, int32_t Bar, uint32_t Arrows) { return EnableBar(Wnd, Bar, Arrows, true); }

// Returns the previous focus even when the new handle is refused. None takes the focus away from
// all windows.
HWND SetFocus(HWND Wnd) {
  TTable& t = Table();
  const HWND old = t.Focus;
  if (Wnd != HWND::None && !IsWindow(Wnd)) return old;
  if (old == Wnd) return old;
  // Set before the messages, so handlers calling GetFocus see the new state.
  t.Focus = Wnd;
  if (old != HWND::None) Deliver(old, WM_KILLFOCUS, WPARAM(Wnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere; WM_SETFOCUS then no longer
  // applies to this window.
  if (Wnd != HWND::None && t.Focus == Wnd) Deliver(Wnd, WM_SETFOCUS, WPARAM(old), 0);
  return old;
}

HWND GetFocus() {
  TTable& t = Table();
  if (!IsWindow(t.Focus)) t.Focus = HWND::None;
  return t.Focus;
}

// Returns the previous capture. Taking it again for the same window sends nothing, and an unknown
// handle changes nothing.
HWND SetCapture(HWND Wnd) {
  TTable& t = Table();
  const HWND old = t.Capture;
  if (!IsWindow(Wnd)) return old;
  t.Capture = Wnd;
  if (old != HWND::None && old != Wnd) Deliver(old, WM_CAPTURECHANGED, 0, LPARAM(Wnd));
  return old;
}

bool ReleaseCapture() {
  TTable& t = Table();
  const HWND old = t.Capture;
  // Cleared before the message, so a handler that releases again finds no capture and does not
  // start a loop.
  t.Capture = HWND::None;
  if (old != HWND::None) Deliver(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  TTable& t = Table();
  if (!IsWindow(t.Capture)) t.Capture = HWND::None;
  return t.Capture;
}

HWND WindowFromPoint(TPoint Screen) {
  // The top-most top-level window holding the point, then down its children.
  std::vector<HWND> tops;
  for (HWND h : AllWindows())
    if (GetParent(h) == HWND::None) tops.push_back(h);
  auto holds = [&](HWND h) {
    TRect r;
    return IsWindowVisible(h) && GetWindowRect(h, r) && Screen.X >= r.Left && Screen.X < r.Right &&
           Screen.Y >= r.Top && Screen.Y < r.Bottom;
  };
  HWND found = HWND::None;
  // Handles come in creation order, so walking backwards makes the newest window the top-most.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if (holds(*it)) {
      found = *it;
      break;
    }
  for (int depth = 0; found != HWND::None && depth < 10000; ++depth) {
    const std::vector<HWND> children = GetChildren(found);
    HWND next = HWND::None;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (holds(*it)) {
        // ScreenToClient overwrites its argument, so each test works on a copy of the point.
        TPoint p = Screen;
        TRect c;
        // Only a point inside the parent's client area reaches a child.
        if (ScreenToClient(found, p) && GetClientRect(found, c) && p.X >= 0 && p.Y >= 0 && p.X < c.Right &&
            p.Y < c.Bottom) {
          next = *it;
          break;
        }
      }
    // No child holds the point, so the present window is the deepest one.
    if (next == HWND::None) break;
    found = next;
  }
  while (found != HWND::None && !IsWindowEnabled(found)) found = GetParent(found);
  // By now a disabled window has given way to its nearest enabled ancestor; with none, the result
  // is None.
  return found;
}

int32_t SetCursor(int32_t Cursor) { return std::exchange(Table().Cursor, Cursor); }
int32_t GetCursor() { return Table().Cursor; }
TPoint GetCursorPos() { return Table().CursorPos; }
void SetCursorPos(TPoint Screen) { Table().CursorPos = Screen; }

// The down state is the sign bit, so the result is negative while the key is held; bit 0 is the
// toggle. A held and toggled key gives 0x8001.
int16_t GetKeyState(int32_t VirtualKey) {
  if (VirtualKey < 0 || VirtualKey > 255) return 0;
  const uint8_t k = Table().Keys[size_t(VirtualKey)];
  return int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// Reports the down state alone, without the toggle bit.
int16_t GetAsyncKeyState(int32_t VirtualKey) {
  if (VirtualKey < 0 || VirtualKey > 255) return 0;
  return int16_t((Table().Keys[size_t(VirtualKey)] & 0x80) ? 0x8000 : 0);
}

void SetKeyDown(int32_t VirtualKey, bool Down) {
  if (VirtualKey < 0 || VirtualKey > 255) return;
  uint8_t& k = Table().Keys[size_t(VirtualKey)];
  // Only the change from up to down counts, so a repeated down call while the key is held does not
  // flip the toggle.
  if (Down && !(k & 0x80)) k ^= 1;  // each press toggles
  k = Down ? uint8_t(k | 0x80) : uint8_t(k & ~0x80);
}

// Resets keys, focus, capture and cursor without sending any message; windows and posted messages
// stay.
void ResetInputState() {
  TTable& t = Table();
  t.Keys.fill(0);
  t.Focus = HWND::None;
  t.Capture = HWND::None;
  t.Cursor = 0;
  t.CursorPos = TPoint{};
}

}  // namespace PlatformUI
