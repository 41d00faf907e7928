/*
 * Plays user input into the windows, either through direct calls or through a line-based script
 * that RunScript translates into the same calls. A mouse event sets the cursor position, keeps the
 * control under the mouse current, picks the receiving window and sends the message, then lets
 * pending messages run. Key and button states are changed before the message goes out, so handlers
 * and KeysParam see the new state. The driver remembers the control under the mouse and the last
 * press between calls; the latter decides double clicks.
 */
#include "platform/InputDriver.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Fonts.h"
#include "platform/SystemMetrics.h"

namespace PlatformUI {

TControl* ControlAtScreen(TPoint Screen) {
  TWinControl* w = TWinControl::FindControl(WindowFromPoint(Screen));
  if (!w) return nullptr;
  TControl* c = w->ControlAtPos(w->ScreenToClient(Screen));
  // Only a control without a window of its own is returned from here; for a windowed one, the
  // control whose window WindowFromPoint chose stands.
  if (c && !dynamic_cast<TWinControl*>(c)) return c;
  return w;
}

// The remembered control may have been freed since the last event, so the pointer is checked
// before it is handed out.
TControl* TInputDriver::MouseControl() const { return TControl::IsLive(FMouseControl) ? FMouseControl : nullptr; }

// Builds the MK_ flags from the current key state; a negative GetKeyState means the key is down.
// Press therefore marks its button down before sending, and Release marks it up before sending.
WPARAM TInputDriver::KeysParam() const {
  WPARAM k = 0;
  if (GetKeyState(VK_LBUTTON) < 0) k |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) k |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) < 0) k |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) < 0) k |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) k |= MK_CONTROL;
  return k;
}

HWND TInputDriver::Target(int32_t X, int32_t Y) const {
  const HWND c = GetCapture();
  return c != HWND::None ? c : WindowFromPoint(TPoint{X, Y});
}

void TInputDriver::UpdateMouseControl(int32_t X, int32_t Y) {
  // While a window holds the capture, the old control is taken as the new one, so no enter or
  // leave message is sent until the capture ends.
  TControl* now = GetCapture() == HWND::None ? ControlAtScreen(TPoint{X, Y}) : MouseControl();
  TControl* before = MouseControl();
  if (now == before) return;
  // Stored before the messages go out, so a handler that asks MouseControl() gets the new control.
  FMouseControl = now;
  if (before) before->Perform(CM_MOUSELEAVE);
  // The leave handler may have freed the new control, hence the second check.
  if (now && TControl::IsLive(now)) now->Perform(CM_MOUSEENTER);
}

void TInputDriver::SendMouse(uint32_t Msg, int32_t X, int32_t Y) {
  const HWND h = Target(X, Y);
  if (h == HWND::None) return;
  TPoint p{X, Y};
  // Mouse messages carry client coordinates of the receiving window; under capture they can be
  // negative or beyond its size.
  ScreenToClient(h, p);
  SendMessage(h, Msg, KeysParam(), MakePointParam(p.X, p.Y));
}

void TInputDriver::Move(int32_t X, int32_t Y) {
  SetCursorPos(TPoint{X, Y});
  UpdateMouseControl(X, Y);
  const HWND h = Target(X, Y);
  // The low word 1 is the hit-test code for the client area, the high word the mouse message that
  // caused this. It is not sent during capture.
  if (h != HWND::None && GetCapture() == HWND::None) SendMessage(h, WM_SETCURSOR, WPARAM(h), 1 | (LPARAM(WM_MOUSEMOVE) << 16));
  // SendMouse looks up the target afresh, since the WM_SETCURSOR handler may have changed the
  // capture.
  SendMouse(WM_MOUSEMOVE, X, Y);
  ProcessMessages();
}

void TInputDriver::Press(int32_t X, int32_t Y, TMouseButton Button) {
  SetCursorPos(TPoint{X, Y});
  UpdateMouseControl(X, Y);
  // The three tables are indexed by TMouseButton and must keep its order: left, right, middle.
  static const int32_t vk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const uint32_t downMsg[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const uint32_t dblMsg[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
  // The primary button is the left one unless the buttons are swapped.
  int32_t physical = Button;
  if (PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_SWAPBUTTON) && Button != mbMiddle)
    physical = Button == mbLeft ? mbRight : mbLeft;
  // The key state follows the physical button, the message the logical one: with swapped buttons,
  // pressing mbLeft marks VK_RBUTTON down but still sends WM_LBUTTONDOWN.
  SetKeyDown(vk[physical], true);
  const HWND h = Target(X, Y);
  const uint64_t now = PlatformClock::GetTickCount64();
  const int64_t halfW = PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CXDOUBLECLK) / 2;
  const int64_t halfH = PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_CYDOUBLECLK) / 2;
  // Differences are taken in 64 bits so that far-apart coordinates cannot overflow. With a 4-pixel
  // rectangle the half is 2: after a press at X 100, one at 102 can pair with it, one at 103
  // cannot.
  const bool dbl = FLast.Valid && FLast.Button == Button && FLast.Wnd == h &&
                   now - FLast.Time <= PlatformMetrics::DoubleClickTime &&
                   std::llabs(int64_t(X) - FLast.X) <= halfW && std::llabs(int64_t(Y) - FLast.Y) <= halfH &&
                   (GetClassStyle(h) & CS_DBLCLKS);
  // A press that does not pair becomes the new reference. Presses at X 100, 103 and 105 in quick
  // succession give single, single, double, because 105 is measured from 103.
  if (dbl)
    FLast.Valid = false;
  else
    FLast = TLastPress{true, Button, h, X, Y, now};
  SendMouse(dbl ? dblMsg[Button] : downMsg[Button], X, Y);
  ProcessMessages();
}

void TInputDriver::Release(int32_t X, int32_t Y, TMouseButton Button) {
  SetCursorPos(TPoint{X, Y});
  static const int32_t vk[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const uint32_t upMsg[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  int32_t physical = Button;
  if (PlatformMetrics::GetSystemMetrics(PlatformMetrics::SM_SWAPBUTTON) && Button != mbMiddle)
    physical = Button == mbLeft ? mbRight : mbLeft;
  SetKeyDown(vk[physical], false);
  SendMouse(upMsg[Button], X, Y);
  // Comes after the up message: a handler that gives up the capture there lets the control now
  // under the mouse get its enter message at once.
  UpdateMouseControl(X, Y);
  ProcessMessages();
}

// Two calls at one point within the double-click time make the second press a double click, as
// Press keeps its memory between calls.
void TInputDriver::Click(int32_t X, int32_t Y, TMouseButton Button) {
  Press(X, Y, Button);
  Release(X, Y, Button);
}

void TInputDriver::Wheel(int32_t X, int32_t Y, int32_t Delta) {
  SetCursorPos(TPoint{X, Y});
  // The focused window gets the wheel wherever the mouse is; the window under the point is used
  // only when nothing has the focus.
  HWND h = GetFocus();
  if (h == HWND::None) h = WindowFromPoint(TPoint{X, Y});
  if (h == HWND::None) return;
  // The keys go in the low word and the signed delta in the high word: -120 without keys gives
  // 0xFF880000. Clamping keeps a large delta from wrapping to the other sign.
  const WPARAM w = (KeysParam() & 0xFFFF) | (WPARAM(uint16_t(int16_t(std::clamp(Delta, -32768, 32767)))) << 16);
  // Unlike the other mouse messages, this one carries screen coordinates.
  SendMessage(h, WM_MOUSEWHEEL, w, MakePointParam(X, Y));
  ProcessMessages();
}

void TInputDriver::KeyDown(int32_t VirtualKey) {
  SetKeyDown(VirtualKey, true);
  const HWND h = GetFocus();
  // The LParam is a repeat count of 1.
  if (h != HWND::None) SendMessage(h, WM_KEYDOWN, WPARAM(uint32_t(VirtualKey) & 0xFF), 1);
  ProcessMessages();
}

void TInputDriver::KeyUp(int32_t VirtualKey) {
  SetKeyDown(VirtualKey, false);
  const HWND h = GetFocus();
  // The two top bits say that the key was down before and is now being released; the low word is a
  // repeat count of 1.
  if (h != HWND::None) SendMessage(h, WM_KEYUP, WPARAM(uint32_t(VirtualKey) & 0xFF), LPARAM(0xC0000001));
  ProcessMessages();
}

void TInputDriver::Type(std::u32string_view Text) {
  for (char32_t ch : Text) {
    // Asked for every character, because handling one may move the focus. Only WM_CHAR is sent;
    // the key state stays as it was.
    const HWND h = GetFocus();
    if (h != HWND::None) SendMessage(h, WM_CHAR, WPARAM(ch), 1);
    ProcessMessages();
  }
}

void TInputDriver::Resize(TControl* Control, int32_t Width, int32_t Height) {
  if (!TControl::IsLive(Control)) return;
  Control->SetBounds(Control->Left(), Control->Top(), Width, Height);
  ProcessMessages();
}

void TInputDriver::Step(uint64_t Milliseconds) {
  if (!PlatformClock::VirtualClockActive()) PlatformClock::UseVirtualClock(true);
  PlatformClock::AdvanceClock(Milliseconds);
  ProcessMessages();
}

namespace {

// The words are views into Line, so its text must outlive them. A carriage return counts as a
// blank, which lets scripts with CRLF line ends work.
std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < Line.size()) {
    while (i < Line.size() && std::isspace(static_cast<unsigned char>(Line[i]))) ++i;
    size_t j = i;
    while (j < Line.size() && !std::isspace(static_cast<unsigned char>(Line[j]))) ++j;
    // Trailing blanks leave an empty range here, which is not a word.
    if (j > i) out.push_back(Line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ParseInt(std::string_view S, int64_t Min, int64_t Max, int64_t& Out) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(S.data(), S.data() + S.size(), v);
  // The whole word must be a number: "12px" stops early and is refused, as is "+5", since
  // from_chars takes no plus sign. Out is left alone on failure.
  if (ec != std::errc() || p != S.data() + S.size() || v < Min || v > Max) return false;
  Out = v;
  return true;
}

bool ParseKey(std::string_view S, int32_t& Key) {
  static const std::pair<const char*, int32_t> names[] = {
      {"shift", VK_SHIFT}, {"ctrl", VK_CONTROL}, {"alt", VK_MENU},    {"return", VK_RETURN}, {"escape", VK_ESCAPE},
      {"space", VK_SPACE}, {"tab", VK_TAB},      {"back", VK_BACK},   {"delete", VK_DELETE}, {"left", VK_LEFT},
      {"right", VK_RIGHT}, {"up", VK_UP},        {"down", VK_DOWN},   {"home", VK_HOME},     {"end", VK_END},
  };
  for (const auto& [name, vk] : names)
    if (S == name) return Key = vk, true;
  // Tested before the numeric form, so "5" is the key of the digit 5 (code 53), while "13" is read
  // as key code 13. Letters give their upper-case code: "a" is 65.
  if (S.size() == 1 && std::isalnum(static_cast<unsigned char>(S[0])))
    return Key = std::toupper(static_cast<unsigned char>(S[0])), true;
  int64_t v;
  if (!ParseInt(S, 1, 255, v)) return false;
  Key = int32_t(v);
  return true;
}

// Searches depth first and returns the first match, so with duplicate names the earlier branch
// wins. Names are case-sensitive.
TControl* FindByName(TWinControl* Root, std::string_view Name) {
  if (!Root) return nullptr;
  if (Name == "form" || Root->Name == Name) return Root;
  for (TControl* c : Root->Controls()) {
    if (c->Name == Name) return c;
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (TControl* f = FindByName(w, Name); f && f != w) return f;
  }
  return nullptr;
}

}  // namespace

// Lines run as they are read: when a bad line throws, the events of the lines before it have
// already happened.
void TInputDriver::RunScript(std::string_view Script, TWinControl* Form) {
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= Script.size()) {
    size_t end = Script.find('\n', pos);
    if (end == std::string_view::npos) end = Script.size();
    std::string_view line = Script.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    const std::vector<std::string_view> w = Words(line);
    if (w.empty() || w[0][0] == '#') {
      if (end == Script.size()) break;
      continue;
    }
    // Throws, so no code after a call to fail runs; the returns that follow it only satisfy the
    // compiler.
    auto fail = [&](const std::string& why) { throw EScriptError(lineNo, why + ": \"" + std::string(line) + "\""); };
    // The default range is that of int32_t, so the casts at the callers lose nothing.
    auto num = [&](size_t i, int64_t Min = INT32_MIN, int64_t Max = INT32_MAX) {
      int64_t v = 0;
      if (i >= w.size() || !ParseInt(w[i], Min, Max, v)) fail("bad or missing number");
      return v;
    };
    auto button = [&](size_t i) {
      if (i >= w.size() || w[i] == "left") return mbLeft;
      if (w[i] == "right") return mbRight;
      if (w[i] == "middle") return mbMiddle;
      fail("unknown button");
      return mbLeft;
    };
    const std::string_view cmd = w[0];
    if (cmd == "move") {
      if (w.size() != 3) fail("move takes X Y");
      Move(int32_t(num(1)), int32_t(num(2)));
    } else if (cmd == "press" || cmd == "release" || cmd == "click") {
      if (w.size() < 3 || w.size() > 4) fail(std::string(cmd) + " takes X Y [button]");
      // All arguments are parsed before the first event, so a line with a bad button sends
      // nothing.
      const int32_t x = int32_t(num(1)), y = int32_t(num(2));
      const TMouseButton b = button(3);
      if (cmd == "press")
        Press(x, y, b);
      else if (cmd == "release")
        Release(x, y, b);
      else
        Click(x, y, b);
    } else if (cmd == "wheel") {
      if (w.size() != 4) fail("wheel takes X Y DELTA");
      Wheel(int32_t(num(1)), int32_t(num(2)), int32_t(num(3, -32768, 32767)));
    } else if (cmd == "keydown" || cmd == "keyup") {
      int32_t key = 0;
      if (w.size() != 2 || !ParseKey(w[1], key)) fail("unknown key");
      if (cmd == "keydown")
        KeyDown(key);
      else
        KeyUp(key);
    } else if (cmd == "type") {
      // Taken from the raw line, since splitting into words would lose blanks. Exactly one
      // character after the command is skipped: "type" followed by two blanks and "a" types a
      // blank and "a". A bare "type" types nothing.
      const size_t at = line.find("type") + 4;
      std::string_view text = line.substr(std::min(line.size(), at + 1));
      Type(PlatformFonts::DecodeUtf8(text));
    } else if (cmd == "clock") {
      if (w.size() != 2) fail("clock takes MS");
      // The lower bound of 0 keeps a negative number from becoming a huge unsigned step.
      Step(uint64_t(num(1, 0, INT64_C(1) << 40)));
    } else if (cmd == "resize") {
      if (w.size() != 4) fail("resize takes NAME W H");
      TControl* c = FindByName(Form, w[1]);
      if (!c) fail("no control of that name");
      Resize(c, int32_t(num(2, 0, INT32_MAX)), int32_t(num(3, 0, INT32_MAX)));
    } else if (cmd == "focus") {
      if (w.size() != 2) fail("focus takes NAME");
      // The cast passes null through, so an unknown name and a control without a window end in the
      // same error.
      auto* c = dynamic_cast<TWinControl*>(FindByName(Form, w[1]));
      if (!c) fail("no windowed control of that name");
      c->SetFocus();
      ProcessMessages();
    } else {
      fail("unknown command");
    }
    // The last line has no newline after it; without this check the end of the script would be
    // looked for again.
    if (end == Script.size()) break;
  }
}

}  // namespace PlatformUI
