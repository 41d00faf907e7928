// The input driver: what a user would do to the headless windows, done by a test or a
// script. Each event goes where the platform would send it (the capturing window, else
// the window under the point; keys to the focused window), updates the cursor, the key
// and button states and the control under the mouse (CM_MOUSELEAVE / CM_MOUSEENTER), and
// then the messages it caused are processed. Coordinates are screen coordinates.
//
// A second press of the same button within the double-click time (500 ms) and inside
// the double-click rectangle (4 x 4 pixels centred on the first press: at most 2 pixels
// off per axis) on the same window is a double click when the window's class asks for
// them (CS_DBLCLKS); a third press starts again.
//
// Scripts: one event per line, blank lines and lines starting with '#' skipped:
//   move X Y | press X Y [left|right|middle] | release X Y [button] | click X Y [button]
//   wheel X Y DELTA | keydown KEY | keyup KEY | type TEXT | clock MS
//   resize NAME W H | focus NAME
// KEY is a number or a name (shift, ctrl, alt, return, escape, space, tab, back, delete,
// left, right, up, down, home, end, or one letter or digit); NAME a control's Name in the
// form ("form" is the form itself). A bad line raises EScriptError naming its line number.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Controls.h"

namespace PlatformUI {

class EScriptError : public std::runtime_error {
 public:
  EScriptError(int Line, const std::string& What)
      : std::runtime_error("line " + std::to_string(Line) + ": " + What), FLine(Line) {}
  int Line() const { return FLine; }

 private:
  int FLine;
};

class TInputDriver {
 public:
  void Move(int32_t X, int32_t Y);
  void Press(int32_t X, int32_t Y, TMouseButton Button = mbLeft);
  void Release(int32_t X, int32_t Y, TMouseButton Button = mbLeft);
  void Click(int32_t X, int32_t Y, TMouseButton Button = mbLeft);
  // Delta in wheel units (120 a notch), positive away from the user.
  void Wheel(int32_t X, int32_t Y, int32_t Delta);
  void KeyDown(int32_t VirtualKey);
  void KeyUp(int32_t VirtualKey);
  void Type(std::u32string_view Text);
  void Resize(TControl* Control, int32_t Width, int32_t Height);
  // Moves the virtual clock (switched on when it is not) and processes what fell due.
  void Step(uint64_t Milliseconds);

  void RunScript(std::string_view Script, TWinControl* Form);

  // The control under the mouse as the driver last saw it (null when none or freed).
  TControl* MouseControl() const;

 private:
  void UpdateMouseControl(int32_t X, int32_t Y);
  HWND Target(int32_t X, int32_t Y) const;
  WPARAM KeysParam() const;
  void SendMouse(uint32_t Msg, int32_t X, int32_t Y);

  TControl* FMouseControl = nullptr;
  struct TLastPress {
    bool Valid = false;
    TMouseButton Button = mbLeft;
    HWND Wnd = HWND::None;
    int32_t X = 0, Y = 0;
    uint64_t Time = 0;
  } FLast;
};

// The control under a screen point: the window's control, or its graphic child there.
TControl* ControlAtScreen(TPoint Screen);

}  // namespace PlatformUI
