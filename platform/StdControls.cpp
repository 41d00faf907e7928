#include "platform/StdControls.h"

#include <algorithm>

#include "platform/Fonts.h"
#include "platform/WindowCanvas.h"

namespace PlatformUI {
namespace {

struct TCaret {
  HWND Owner = HWND::None;
  int32_t Width = 0, Height = 0;
  TPoint Pos;
  int32_t Shows = 0;  // visible while > 0
};

TCaret& Caret() {
  static TCaret c;
  return c;
}

std::string EncodeUtf8(std::u32string_view Text) {
  std::string out;
  for (char32_t c : Text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

struct TDialogState {
  TDialogProvider Provider;
  std::vector<TDialogRequest> Log;
};
TDialogState& Dialogs() {
  static TDialogState s;
  return s;
}

}  // namespace

bool CreateCaret(HWND Wnd, int32_t Width, int32_t Height) {
  if (!IsWindow(Wnd)) return false;
  Caret() = TCaret{Wnd, std::max(1, Width), std::max(1, Height), TPoint{}, 0};
  return true;
}

bool DestroyCaret() {
  if (Caret().Owner == HWND::None) return false;
  Caret() = TCaret{};
  return true;
}

bool SetCaretPos(int32_t X, int32_t Y) {
  if (Caret().Owner == HWND::None) return false;
  Caret().Pos = TPoint{X, Y};
  return true;
}

bool GetCaretPos(TPoint& P) {
  P = Caret().Pos;
  return Caret().Owner != HWND::None;
}

bool ShowCaret(HWND Wnd) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None || (Wnd != HWND::None && Wnd != c.Owner)) return false;
  ++c.Shows;
  return true;
}

bool HideCaret(HWND Wnd) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None || (Wnd != HWND::None && Wnd != c.Owner)) return false;
  --c.Shows;
  return true;
}

HWND CaretOwner() {
  if (!IsWindow(Caret().Owner)) Caret() = TCaret{};
  return Caret().Owner;
}

bool CaretVisible() { return CaretOwner() != HWND::None && Caret().Shows > 0; }

// ---- TEdit ---------------------------------------------------------------------------

TEdit::TEdit(TComponent* Owner) : TCustomControl(Owner) {
  TabStop = true;
  FColor = clWindow;
  FCursor = crIBeam;
  FWidth = 121;
  FHeight = 21;
}

std::string TEdit::Text() const { return EncodeUtf8(FText); }

void TEdit::SetText(const std::string& Value) {
  std::u32string t = PlatformFonts::DecodeUtf8(Value);
  if (MaxLength > 0 && t.size() > size_t(MaxLength)) t.resize(size_t(MaxLength));
  if (t == FText) return;
  FText = std::move(t);
  FSelStart = FAnchor = int32_t(FText.size());
  FSelLength = 0;
  Changed();
}

void TEdit::SetSel(int32_t Start, int32_t Length) {
  const int32_t n = int32_t(FText.size());
  Start = std::clamp(Start, 0, n);
  Length = std::clamp(Length, 0, n - Start);
  FSelStart = Start;
  FSelLength = Length;
  FAnchor = Start;
  Invalidate();
}

void TEdit::CreateParams(TCreateParams& P) {
  TCustomControl::CreateParams(P);
  P.ExStyle |= WS_EX_CLIENTEDGE;
}

void TEdit::Changed() {
  Invalidate();
  if (OnChange) {
    auto copy = OnChange;
    copy(this);
  }
}

void TEdit::ReplaceSelection(std::u32string_view With) {
  std::u32string t = FText;
  t.replace(size_t(FSelStart), size_t(FSelLength), With);
  if (MaxLength > 0 && t.size() > size_t(MaxLength)) {
    const size_t room = size_t(MaxLength) - std::min(size_t(MaxLength), FText.size() - size_t(FSelLength));
    With = With.substr(0, room);
    t = FText;
    t.replace(size_t(FSelStart), size_t(FSelLength), With);
  }
  FText = std::move(t);
  FSelStart = FAnchor = FSelStart + int32_t(With.size());
  FSelLength = 0;
  Changed();
}

void TEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  const int32_t n = int32_t(FText.size());
  const int32_t caret = FSelStart + FSelLength == FAnchor ? FSelStart : FSelStart + FSelLength;
  int32_t to = -1;
  switch (Key) {
    case VK_LEFT: to = std::max(0, caret - 1); break;
    case VK_RIGHT: to = std::min(n, caret + 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n; break;
    case VK_BACK:
    case VK_DELETE:
      if (FSelLength == 0) {
        if (Key == VK_BACK && FSelStart > 0) FSelStart -= 1, FSelLength = 1;
        else if (Key == VK_DELETE && FSelStart < n) FSelLength = 1;
      }
      if (FSelLength > 0) ReplaceSelection(U"");
      return;
    default:
      return;
  }
  if (Shift & ssShift) {
    FSelStart = std::min(FAnchor, to);
    FSelLength = std::abs(to - FAnchor);
  } else {
    FSelStart = FAnchor = to;
    FSelLength = 0;
  }
  Invalidate();
}

void TEdit::KeyPress(char32_t& Key) {
  TCustomControl::KeyPress(Key);
  if (Key < 0x20 || Key == 0x7F) return;
  const char32_t one[1] = {Key};
  ReplaceSelection(std::u32string_view(one, 1));
}

void TEdit::DoEnter() {
  CreateCaret(Handle(), 1, ClientHeight() - 2);
  ShowCaret(Handle());
  Invalidate();
  TCustomControl::DoEnter();
}

void TEdit::DoExit() {
  DestroyCaret();
  Invalidate();
  TCustomControl::DoExit();
}

int32_t TEdit::XOf(int32_t Index) const {
  const PlatformFonts::HFONT f = PlatformFonts::StockSystemFont();
  return 2 + int32_t((PlatformFonts::TextAdvance64(f, std::u32string_view(FText).substr(0, size_t(Index))) + 32) / 64);
}

int32_t TEdit::CharAt(int32_t X) const {
  int32_t best = 0;
  for (int32_t i = 0; i <= int32_t(FText.size()); ++i)
    if (std::abs(XOf(i) - X) < std::abs(XOf(best) - X)) best = i;
  return best;
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  const auto alive = AliveToken();
  if (Button == mbLeft) {
    SetFocus();
    if (!*alive) return;
    SetSel(CharAt(X), 0);
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TEdit::Paint() {
  const HDC dc = Canvas().Handle();
  const TRect c = ClientRect();
  PlatformCanvas::FillRect(dc, PlatformCanvas::TClip{0, 0, c.Right, c.Bottom}, 0xFFFFFF);
  PlatformCanvas::SelectFont(dc, PlatformFonts::StockSystemFont());
  PlatformCanvas::SetTextColor(dc, 0x000000);
  PlatformCanvas::SetBkMode(dc, PlatformCanvas::TRANSPARENT);
  PlatformCanvas::TClip clip{0, 0, c.Right, c.Bottom};
  PlatformCanvas::ExtTextOut(dc, 2, 1, &clip, FText);
  TWindowCanvas wc(dc);
  if (FSelLength > 0) {
    // The selection inverted.
    wc.PenMode = pmNot;
    const int32_t x0 = XOf(FSelStart), x1 = XOf(FSelStart + FSelLength);
    for (int32_t y = 1; y < c.Bottom - 1; ++y) {
      wc.MoveTo(x0, y);
      wc.LineTo(x1, y);
    }
  } else if (Focused()) {
    wc.PenColor = 0x000000;
    const int32_t x = XOf(FSelStart);
    SetCaretPos(x, 1);
    wc.MoveTo(x, 1);
    wc.LineTo(x, c.Bottom - 1);
  }
  TCustomControl::Paint();
}

// ---- dialogs -------------------------------------------------------------------------

TDialogProvider SetDialogProvider(TDialogProvider Provider) { return std::exchange(Dialogs().Provider, std::move(Provider)); }

TDialogAnswer ShowDialog(const TDialogRequest& Request) {
  Dialogs().Log.push_back(Request);
  TDialogProvider p = Dialogs().Provider;  // a provider may replace itself
  return p ? p(Request) : TDialogAnswer{};
}

const std::vector<TDialogRequest>& DialogLog() { return Dialogs().Log; }
void ClearDialogLog() { Dialogs().Log.clear(); }

}  // namespace PlatformUI
