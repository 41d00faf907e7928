// What later controls build on: the caret of a window, a one-line edit control and the
// dialog provider (a modal dialog nobody can see is answered by whoever a test or a tool
// installed, else cancelled).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"

namespace PlatformUI {

// ---- caret: one per thread of windows, owned by one window --------------------------
// A shown caret blinks on the clock: its rectangle (Width x Height at the caret position,
// client coordinates, clipped to the client area) is inverted in the owner's window
// surface at once, then inverted back and again every blink time. It leaves the surface
// while the owner paints (paint contexts never see it) and comes back afterwards; moving
// it shows it at the new place and starts the blink cycle again.
bool CreateCaret(HWND Wnd, int32_t Width, int32_t Height);
bool DestroyCaret();
bool SetCaretPos(int32_t X, int32_t Y);
bool GetCaretPos(TPoint& P);
// Hide and show nest: the caret shows while shows exceed hides.
bool ShowCaret(HWND Wnd);
bool HideCaret(HWND Wnd);
HWND CaretOwner();
bool CaretVisible();
// True while the caret's rectangle is inverted in the window surface (the "on" half of
// a blink).
bool CaretDrawn();
// Milliseconds per half blink (530 at start); 0 and values past the clock's limits run at
// the clock's minimum and maximum timer intervals.
uint32_t GetCaretBlinkTime();
bool SetCaretBlinkTime(uint32_t Milliseconds);

// ---- one-line edit ------------------------------------------------------------------
// Text with a caret and a selection; keys: left, right, home, end (with shift: select),
// back, delete; characters from WM_CHAR (control characters ignored) replace the
// selection, up to MaxLength characters (0: no limit). Drawn in the system font with a
// client edge; the selection inverted, the caret a line while focused.
class TEdit : public TCustomControl {
 public:
  explicit TEdit(TComponent* Owner);
  std::string Text() const;
  void SetText(const std::string& Value);
  int32_t SelStart() const { return FSelStart; }
  int32_t SelLength() const { return FSelLength; }
  void SetSel(int32_t Start, int32_t Length);
  int32_t MaxLength = 0;
  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char32_t& Key) override;
  void DoEnter() override;
  void DoExit() override;
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;

 private:
  void ReplaceSelection(std::u32string_view With);
  void Changed();
  int32_t CharAt(int32_t X) const;
  int32_t XOf(int32_t Index) const;
  std::u32string FText;
  int32_t FSelStart = 0, FSelLength = 0;
  int32_t FAnchor = 0;
};

// ---- dialog provider ----------------------------------------------------------------
enum TModalResult : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
struct TDialogRequest {
  std::string Kind;     // "message", "open", "save", "color", ...
  std::string Caption;
  std::string Text;
  std::vector<TModalResult> Buttons;
};
struct TDialogAnswer {
  TModalResult Result = mrCancel;
  std::string Value;  // a file name, a colour, ... as the dialog kind has it
};
using TDialogProvider = std::function<TDialogAnswer(const TDialogRequest&)>;
// Installs the answerer (null: every dialog is cancelled); returns the previous one.
TDialogProvider SetDialogProvider(TDialogProvider Provider);
// Shows a dialog modally: asks the provider; every request is kept in the log.
TDialogAnswer ShowDialog(const TDialogRequest& Request);
const std::vector<TDialogRequest>& DialogLog();
void ClearDialogLog();

}  // namespace PlatformUI
