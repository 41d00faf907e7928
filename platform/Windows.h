// Headless windows: the window table the controls of Controls.h live on. Nothing is shown;
// each window keeps a lasting pixel surface (its whole rectangle, frame included) that
// paints go into and tests read.
//
//  - Handles are small numbers looked up in one process-wide table: a destroyed or made-up
//    handle is refused (False, 0) instead of being followed.
//  - Geometry: a window's rectangle is relative to its parent's client area (top-level
//    windows: to the screen). The client area is the rectangle less the frame (WS_BORDER 1
//    pixel, WS_EX_CLIENTEDGE 2 pixels, both when both are set) and less the visible scroll
//    bars (17 pixels, right and bottom).
//  - Messages: SendMessage runs the window procedure at once on the main thread (from
//    another thread it waits for the main thread's dispatcher); PostMessage queues from any
//    thread; ProcessMessages (main thread) delivers the queued messages, the dispatcher's
//    queued calls, the paints and the due timers, until nothing is left.
//  - Paint cycle: invalidated rectangles (client coordinates) collect per window; a paint
//    sends WM_PAINT, whose BeginPaint hands out a context over the client area with
//    WM_ERASEBKGND sent first when erasing was asked for, and EndPaint copies only the
//    pixels of the invalid rectangles into the lasting surface. A resize keeps the old
//    pixels and invalidates only the new strips, unless the class style asks for a full
//    repaint (CS_HREDRAW for a width change, CS_VREDRAW for a height change).
//  - A surface exists only for sizes of 1..MaxSurfaceSide per side and at most
//    MaxSurfacePixels pixels; larger or empty windows have no surface and draw nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Canvas.h"

namespace PlatformUI {

using PlatformCanvas::HDC;
enum class HWND : uint32_t { None = 0 };
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A rectangle, Right and Bottom exclusive.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return int32_t(int64_t(Right) - Left); }
  int32_t Height() const { return int32_t(int64_t(Bottom) - Top); }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

constexpr int32_t MaxSurfaceSide = 32767;
constexpr int64_t MaxSurfacePixels = int64_t(1) << 24;

// Window messages under their platform ids.
enum : uint32_t {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_PAINT = 0x000F,
  WM_ERASEBKGND = 0x0014,
  WM_SHOWWINDOW = 0x0018,
  WM_SETCURSOR = 0x0020,
  WM_NCHITTEST = 0x0084,
  WM_NCPAINT = 0x0085,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_GESTURE = 0x0119,
  WM_GESTURENOTIFY = 0x011A,
  WM_TIMER = 0x0113,
  WM_HSCROLL = 0x0114,
  WM_VSCROLL = 0x0115,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_CAPTURECHANGED = 0x0215,
  WM_USER = 0x0400,
  // The component library's own messages.
  CM_BASE = 0xB000,
  CM_ENABLEDCHANGED = CM_BASE + 12,
  CM_COLORCHANGED = CM_BASE + 13,
  CM_CURSORCHANGED = CM_BASE + 15,
  CM_CTL3DCHANGED = CM_BASE + 16,
  CM_MOUSEENTER = CM_BASE + 19,
  CM_MOUSELEAVE = CM_BASE + 20,
  CM_ENTER = CM_BASE + 26,
  CM_EXIT = CM_BASE + 27,
  CM_RECREATEWND = CM_BASE + 51,
};
// The name of a message id ("WM_PAINT"), or its number in hexadecimal.
std::string MessageName(uint32_t Msg);

// Styles.
enum : uint32_t {
  WS_CHILD = 0x40000000,
  WS_VISIBLE = 0x10000000,
  WS_DISABLED = 0x08000000,
  WS_CLIPSIBLINGS = 0x04000000,
  WS_CLIPCHILDREN = 0x02000000,
  WS_BORDER = 0x00800000,
  WS_VSCROLL = 0x00200000,
  WS_HSCROLL = 0x00100000,
  WS_TABSTOP = 0x00010000,
};
enum : uint32_t { WS_EX_CLIENTEDGE = 0x00000200 };
enum : uint32_t { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008 };

using TWndProc = std::function<LRESULT(HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L)>;

struct TWindowParams {
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  uint32_t ClassStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  HWND Parent = HWND::None;
  std::string Caption;
};

// A new window (WM_CREATE, then WM_SIZE are sent); HWND::None when the parent is not a
// window.
HWND CreateWindow(const TWindowParams& Params, TWndProc Proc);
// Destroys the children first, then the window (WM_DESTROY), its timers, focus, capture.
bool DestroyWindow(HWND Wnd);
bool IsWindow(HWND Wnd);
HWND GetParent(HWND Wnd);
// The children in z-order (the first is the bottom one).
std::vector<HWND> GetChildren(HWND Wnd);
// Moves and sizes the window (WM_MOVE, WM_SIZE when they change).
bool SetWindowPos(HWND Wnd, int32_t X, int32_t Y, int32_t Width, int32_t Height);
// The rectangle relative to the parent's client area; in screen coordinates.
bool GetWindowBounds(HWND Wnd, TRect& R);
bool GetWindowRect(HWND Wnd, TRect& R);
// (0, 0, client width, client height); the client origin inside the window rectangle.
bool GetClientRect(HWND Wnd, TRect& R);
bool GetClientOrigin(HWND Wnd, TPoint& P);
bool ClientToScreen(HWND Wnd, TPoint& P);
bool ScreenToClient(HWND Wnd, TPoint& P);
uint32_t GetWindowStyle(HWND Wnd);
uint32_t GetWindowExStyle(HWND Wnd);
uint32_t GetClassStyle(HWND Wnd);
bool ShowWindow(HWND Wnd, bool Show);
bool IsWindowVisible(HWND Wnd);  // this window and all its parents
bool EnableWindow(HWND Wnd, bool Enable);
bool IsWindowEnabled(HWND Wnd);

LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM W = 0, LPARAM L = 0);
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM W = 0, LPARAM L = 0);
// Main thread: delivers what is queued, paints, fires due timers, until nothing is left
// (bounded: a window that keeps posting to itself does not hold the caller forever).
void ProcessMessages();
size_t PostedCount();

// Every delivered message passes this observer first (null: none).
using TMessageSpy = std::function<void(HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L)>;
void SetMessageSpy(TMessageSpy Spy);

// ---- paint cycle ----
// Null Rect: the whole client area.
bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase);
bool ValidateRect(HWND Wnd, const TRect* Rect);
// The bounding box of the invalid rectangles; False when there are none.
bool GetUpdateRect(HWND Wnd, TRect& R);
std::vector<TRect> GetUpdateRects(HWND Wnd);
// Sends WM_PAINT when the window has something to paint.
void UpdateWindow(HWND Wnd);
struct TPaintStruct {
  HDC DC = HDC::None;
  TRect Paint;
  bool Erase = false;
};
// Context over the client area, its pixels those of the lasting surface.
HDC BeginPaint(HWND Wnd, TPaintStruct& PS);
bool EndPaint(HWND Wnd, const TPaintStruct& PS);
// Told before a paint context (BeginPaint, GetDC) takes a window's pixels (Begin true)
// and after EndPaint or ReleaseDC gave them back (Begin false), so what is drawn over
// the surface outside the paint cycle (the caret) can leave it meanwhile. Null: none.
using TPaintObserver = std::function<void(HWND Wnd, bool Begin)>;
void SetPaintObserver(TPaintObserver Observer);
// A context over the client area outside a paint; ReleaseDC writes its pixels back into
// the client area of the lasting surface (and nowhere else).
HDC GetDC(HWND Wnd);
bool ReleaseDC(HWND Wnd, HDC DC);
// The lasting surface (the whole window rectangle); False without one.
bool GetWindowSurface(HWND Wnd, PlatformCanvas::TSurface& Surface);
// A copy of the window with its visible children drawn over it.
bool CaptureWindow(HWND Wnd, std::vector<uint32_t>& Pixels, int32_t& Width, int32_t& Height);

// ---- window timers: WM_TIMER on dispatcher turns ----
uintptr_t SetTimer(HWND Wnd, uintptr_t Id, uint32_t Interval);
bool KillTimer(HWND Wnd, uintptr_t Id);

// ---- scroll bars (plain and flat) ----
enum : int32_t { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3 };
enum : uint32_t {
  SIF_RANGE = 1,
  SIF_PAGE = 2,
  SIF_POS = 4,
  SIF_DISABLENOSCROLL = 8,
  SIF_TRACKPOS = 16,
  SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS,
};
enum : uint32_t { ESB_ENABLE_BOTH = 0, ESB_DISABLE_LTUP = 1, ESB_DISABLE_RTDN = 2, ESB_DISABLE_BOTH = 3 };
struct TScrollInfo {
  uint32_t Size = 28;
  uint32_t Mask = 0;
  int32_t Min = 0, Max = 0;
  uint32_t Page = 0;
  int32_t Pos = 0, TrackPos = 0;
};
// The bar's position after the change (0 for an unknown window or a bad size).
int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw);
bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info);
bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);
bool EnableScrollBar(HWND Wnd, int32_t Bar, uint32_t Arrows);
bool IsScrollBarVisible(HWND Wnd, int32_t Bar);
uint32_t ScrollBarArrows(HWND Wnd, int32_t Bar);
// Flat scroll bars: a window set up for them keeps a second set of bars (drawn flat)
// that the flat calls address; the flat calls on a window without that set act on the
// plain bars, as the platform's do.
bool InitializeFlatSB(HWND Wnd);
bool UninitializeFlatSB(HWND Wnd);
bool FlatSBInitialized(HWND Wnd);
int32_t FlatSB_SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw);
bool FlatSB_GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info);
bool FlatSB_ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);
bool FlatSB_EnableScrollBar(HWND Wnd, int32_t Bar, uint32_t Arrows);

// ---- focus, capture, hit test, cursor, input state ----
// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new window; returns the old one.
HWND SetFocus(HWND Wnd);
HWND GetFocus();
HWND SetCapture(HWND Wnd);
bool ReleaseCapture();
HWND GetCapture();
// The deepest visible, enabled window whose rectangle holds the screen point (the top
// one among siblings).
HWND WindowFromPoint(TPoint Screen);
// Cursors are the component library's cursor numbers (crDefault 0, crArrow -2, ...).
int32_t SetCursor(int32_t Cursor);
int32_t GetCursor();
TPoint GetCursorPos();
void SetCursorPos(TPoint Screen);
// Virtual key codes of the mouse buttons and the modifier keys.
enum : int32_t {
  VK_LBUTTON = 1,
  VK_RBUTTON = 2,
  VK_MBUTTON = 4,
  VK_BACK = 8,
  VK_TAB = 9,
  VK_RETURN = 13,
  VK_SHIFT = 16,
  VK_CONTROL = 17,
  VK_MENU = 18,
  VK_ESCAPE = 27,
  VK_SPACE = 32,
  VK_END = 35,
  VK_HOME = 36,
  VK_LEFT = 37,
  VK_UP = 38,
  VK_RIGHT = 39,
  VK_DOWN = 40,
  VK_DELETE = 46,
};
// Bit 0x8000 (as a negative value): down; bit 1: toggled.
int16_t GetKeyState(int32_t VirtualKey);
int16_t GetAsyncKeyState(int32_t VirtualKey);
// The input driver's report of a key or button going down or up.
void SetKeyDown(int32_t VirtualKey, bool Down);
// Releases every key and button, forgets focus, capture and cursor (between tests).
void ResetInputState();

}  // namespace PlatformUI
