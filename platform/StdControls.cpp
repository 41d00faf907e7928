/*
 * Keeps one caret for all windows, a one-line edit control and the record of dialogs. Calls, the
 * blink timer and the paint observer change the caret's state, and SyncCaret then decides whether
 * its rectangle has to be inverted again in the owner's surface. The edit creates the caret on
 * gaining focus, places it while painting and destroys it on losing focus; changes of its text end
 * in Changed. Nothing here is locked, so callers must stay on one thread.
 */
#include "platform/StdControls.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Fonts.h"
#include "platform/WindowCanvas.h"

namespace PlatformUI {
namespace {

// Owner, Pos and the size must not change while Drawn is true, or the second inversion would hit
// other pixels and leave a mark.
struct TCaret {
  HWND Owner = HWND::None;
  int32_t Width = 0, Height = 0;
  TPoint Pos;
  int32_t Shows = 0;  // visible while > 0
  bool Phase = false;     // the "on" half of the blink
  bool Drawn = false;     // inverted in the owner's surface now
  int32_t Painting = 0;   // paints of the owner in progress
};

TCaret& Caret() {
  static TCaret c;
  return c;
}

uint32_t& BlinkTime() {
  static uint32_t t = 530;
  return t;
}

// The clock's timers are grouped by a key; the caret's is its own state.
uintptr_t BlinkKey() { return reinterpret_cast<uintptr_t>(&Caret()); }

// Inverts the caret's rectangle, clipped to the owner's client area, in its surface.
void InvertCaret(const TCaret& c) {
  PlatformCanvas::TSurface s;
  TPoint origin;
  TRect client;
  if (!GetWindowSurface(c.Owner, s) || !GetClientOrigin(c.Owner, origin) || !GetClientRect(c.Owner, client)) return;
  // Worked out in 64 bits, so that position plus size cannot overflow. With X = -1 and Width = 3,
  // l is 0 and r is 2: two columns remain.
  const int64_t l = std::max<int64_t>(c.Pos.X, 0), t = std::max<int64_t>(c.Pos.Y, 0);
  const int64_t r = std::min<int64_t>(int64_t(c.Pos.X) + c.Width, client.Right);
  const int64_t b = std::min<int64_t>(int64_t(c.Pos.Y) + c.Height, client.Bottom);
  for (int64_t y = t; y < b; ++y) {
    const int64_t sy = origin.Y + y;
    if (sy < 0 || sy >= s.Height) continue;
    for (int64_t x = l; x < r; ++x) {
      const int64_t sx = origin.X + x;
      // Flipping the 24 colour bits twice gives the old pixel back, so the same code draws and
      // erases.
      if (sx >= 0 && sx < s.Width) s.Bits[size_t(sy) * size_t(s.Width) + size_t(sx)] ^= 0x00FFFFFFu;
    }
  }
}

// Makes the surface agree with the caret's state.
void SyncCaret() {
  TCaret& c = Caret();
  const bool want = c.Owner != HWND::None && IsWindow(c.Owner) && c.Shows > 0 && c.Phase && c.Painting == 0;
  if (want != c.Drawn) {
    InvertCaret(c);
    c.Drawn = want;
  }
}

void Blink(uintptr_t);

// A shown caret starts in its "on" half and blinks from now; a hidden one stops.
void RestartBlink() {
  TCaret& c = Caret();
  if (c.Owner != HWND::None && c.Shows > 0) {
    c.Phase = true;
    PlatformClock::SetTimer(BlinkKey(), 1, BlinkTime(), Blink);
  } else {
    c.Phase = false;
    PlatformClock::KillTimers(BlinkKey());
  }
  SyncCaret();
}

void Blink(uintptr_t) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None || !IsWindow(c.Owner) || c.Shows <= 0) {
    PlatformClock::KillTimers(BlinkKey());
    return;
  }
  c.Phase = !c.Phase;
  SyncCaret();
}

// The caret leaves the owner's pixels while a paint context holds them.
void WatchPaints() {
  static const bool installed = [] {
    SetPaintObserver([](HWND Wnd, bool Begin) {
      TCaret& c = Caret();
      if (Wnd != c.Owner || c.Owner == HWND::None) return;
      // Paints are counted, as they may nest. An end without a counted begin, as when the caret
      // was created during a paint, leaves the count at 0.
      if (Begin) {
        ++c.Painting;
      } else if (c.Painting > 0) {
        --c.Painting;
      }
      SyncCaret();
    });
    return true;
  }();
  (void)installed;
}

// Takes the caret off the surface and forgets it.
void ClearCaret() {
  // SyncCaret needs the old owner and position to find the pixels, so the state is reset only
  // after it.
  TCaret& c = Caret();
  c.Phase = false;
  c.Painting = 0;
  SyncCaret();
  PlatformClock::KillTimers(BlinkKey());
  c = TCaret{};
}

std::string EncodeUtf8(std::u32string_view Text) {
  std::string out;
  for (char32_t c : Text) {
    // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD. U+20AC takes the
    // three-byte branch and gives E2 82 AC.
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
  // An invalid window leaves the present caret alone. A new caret starts with Shows at 0, so it
  // needs a ShowCaret to appear.
  if (!IsWindow(Wnd)) return false;
  WatchPaints();
  ClearCaret();
  // No caret wider or taller than a window can be.
  Caret() = TCaret{Wnd, std::clamp(Width, 1, MaxSurfaceSide), std::clamp(Height, 1, MaxSurfaceSide), TPoint{}, 0};
  return true;
}

bool DestroyCaret() {
  if (Caret().Owner == HWND::None) return false;
  ClearCaret();
  return true;
}

bool SetCaretPos(int32_t X, int32_t Y) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None) return false;
  // The same place returns early and keeps the blink cycle running, so repaints that place the
  // caret again do not hold it in its "on" half.
  if (c.Pos == TPoint{X, Y}) return true;
  const bool wasPhase = c.Phase;
  c.Phase = false;
  SyncCaret();  // off the old place
  c.Pos = TPoint{X, Y};
  c.Phase = wasPhase;
  if (c.Shows > 0) RestartBlink();
  return true;
}

bool GetCaretPos(TPoint& P) {
  P = Caret().Pos;
  return Caret().Owner != HWND::None;
}

bool ShowCaret(HWND Wnd) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None || (Wnd != HWND::None && Wnd != c.Owner)) return false;
  // Only the step to 1 starts the blink. After CreateCaret, one hide and one show give -1 and 0,
  // and the caret appears with the second show.
  if (++c.Shows == 1) RestartBlink();
  return true;
}

bool HideCaret(HWND Wnd) {
  TCaret& c = Caret();
  if (c.Owner == HWND::None || (Wnd != HWND::None && Wnd != c.Owner)) return false;
  if (--c.Shows == 0) RestartBlink();
  return true;
}

HWND CaretOwner() {
  // A caret whose window is gone is dropped at this query.
  if (!IsWindow(Caret().Owner)) ClearCaret();
  return Caret().Owner;
}

bool CaretDrawn() { return CaretOwner() != HWND::None && Caret().Drawn; }

uint32_t GetCaretBlinkTime() { return BlinkTime(); }

bool SetCaretBlinkTime(uint32_t Milliseconds) {
  BlinkTime() = std::clamp(Milliseconds, PlatformClock::TimerMinimum, PlatformClock::TimerMaximum);
  if (Caret().Owner != HWND::None && Caret().Shows > 0) RestartBlink();
  return true;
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
  // The limit counts code points after decoding, not bytes, so the cut cannot split a UTF-8
  // sequence.
  if (MaxLength > 0 && t.size() > size_t(MaxLength)) t.resize(size_t(MaxLength));
  if (t == FText) return;
  FText = std::move(t);
  FSelStart = FAnchor = int32_t(FText.size());
  FSelLength = 0;
  Changed();
}

void TEdit::SetSel(int32_t Start, int32_t Length) {
  const int32_t n = int32_t(FText.size());
  // Keeps the range inside the text, on which ReplaceSelection relies: with 5 characters,
  // SetSel(3, 10) selects 2.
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
    // The copy keeps the function alive if the handler assigns OnChange anew while it runs.
    auto copy = OnChange;
    copy(this);
  }
}

void TEdit::ReplaceSelection(std::u32string_view With) {
  std::u32string t = FText;
  t.replace(size_t(FSelStart), size_t(FSelLength), With);
  if (MaxLength > 0 && t.size() > size_t(MaxLength)) {
    // The limit less the unselected text: limit 10, 9 characters, 2 selected and 5 inserted give
    // 10 - 7 = 3 characters taken. The min keeps the unsigned difference from wrapping when the
    // text is already longer than a lowered limit; room is then 0.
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
  // The caret is the end of the selection opposite the anchor. With anchor 5 and 3 to 5 selected
  // it is at 3, so a further shift+left goes to 2.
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
        // Without a selection the key first selects the one neighbouring character, so both cases
        // end in ReplaceSelection; at the text's edge nothing changes.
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
  // KeyDown does the deleting; the characters 0x08 and 0x7F are dropped here, or they would be
  // inserted as text.
  if (Key < 0x20 || Key == 0x7F) return;
  const char32_t one[1] = {Key};
  ReplaceSelection(std::u32string_view(one, 1));
}

void TEdit::DoEnter() {
  // The caret starts at the client origin; the repaint asked for below lets Paint move it to its
  // place in the text.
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
  // Advances are in 1/64 pixel, and adding 32 rounds to the nearest: 1000 gives 16, so the result
  // is 18. The 2 must match the left margin at which Paint draws the text.
  return 2 + int32_t((PlatformFonts::TextAdvance64(f, std::u32string_view(FText).substr(0, size_t(Index))) + 32) / 64);
}

int32_t TEdit::CharAt(int32_t X) const {
  // Finds the nearest gap between characters; on a tie the strict comparison keeps the left one.
  // With gaps at 2 and 10, X = 6 gives 0 and X = 7 gives 1.
  int32_t best = 0;
  for (int32_t i = 0; i <= int32_t(FText.size()); ++i)
    if (std::abs(XOf(i) - X) < std::abs(XOf(best) - X)) best = i;
  return best;
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  const auto alive = AliveToken();
  if (Button == mbLeft) {
    SetFocus();
    // A focus change can run handlers that destroy this control, so the token is checked before a
    // member is touched.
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
    // The caret blinks there, drawn by itself over the painted text.
    SetCaretPos(XOf(FSelStart), 1);
  }
  TCustomControl::Paint();
}

// ---- dialogs -------------------------------------------------------------------------

TDialogProvider SetDialogProvider(TDialogProvider Provider) { return std::exchange(Dialogs().Provider, std::move(Provider)); }

TDialogAnswer ShowDialog(const TDialogRequest& Request) {
  // Logged before the provider is asked, so the request is kept even if the provider throws.
  Dialogs().Log.push_back(Request);
  TDialogProvider p = Dialogs().Provider;  // a provider may replace itself
  return p ? p(Request) : TDialogAnswer{};
}

const std::vector<TDialogRequest>& DialogLog() { return Dialogs().Log; }
void ClearDialogLog() { Dialogs().Log.clear(); }

}  // namespace PlatformUI
