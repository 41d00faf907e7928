// The text control's character model and editing: formats, caret, selection, keys,
// mouse and clipboard. Layout and painting live in ietextclayout.cpp.
#include "imaging/view/ietextc.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/core/util/IEColorDialog.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"

namespace IEViews {

using namespace PlatformUI;
using namespace TextControlMessages;

namespace {
// Everything up to the blank (32) counts as space, so tabs, line feeds and other control
// characters separate words too. A no-break space (160) does not.
bool IsSpace(char16_t C) { return C < 33; }
}  // namespace

TIETextControl::TIETextControl(TComponent* Owner) : TCustomControl(Owner) {
  ControlStyle |= csOpaque;
  if (Owner) SetCursor(crIBeam);
  // The typing format must be valid from the start, because FormatOf falls back to it.
  fInsertingCharInfo = DefaultCharInfo();
}

TIETextControl::~TIETextControl() { DestroyComponents(); }

void TIETextControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Windows need not repaint the whole control on a resize by itself: WndProc answers WM_SIZE with
  // Update, which invalidates everything.
  Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

// fText always ends in a NUL that fTextLength does not count. The format references and caches are
// not touched here, so Init has to follow to bring them into line with the new text.
void TIETextControl::SetText(const std::u16string& Value) {
  fText.assign(Value.begin(), Value.end());
  fText.push_back(u'\0');
  fTextLength = int32_t(Value.size());
}

TIECharInfo TIETextControl::DefaultCharInfo() const {
  TIECharInfo f;
  f.name = fDefaultFont.Name.substr(0, 255);
  f.height = fDefaultFont.Height;
  f.style = fDefaultFont.Style;
  f.color = fDefaultFont.Color;
  f.brushColor = fDefaultFontBrush.Color;
  f.brushStyle = fDefaultFontBrush.Style;
  f.align = fDefaultAlign;
  return f;
}

// Brings text, references, formats and caches into agreement after the owner has filled them.
// Caret and selection go back to 0.
void TIETextControl::Init() {
  fInsertPos = 0;
  fSelStart = fSelStop = 0;
  // The text runs to its first NUL.
  fTextLength = int32_t(std::find(fText.begin(), fText.end(), u'\0') - fText.begin());
  fText.resize(size_t(fTextLength));
  fText.push_back(u'\0');
  // References that do not match the text one for one cannot be trusted to belong to its
  // characters, so all of them are reset to the first format.
  if (fCharRef.size() != size_t(fTextLength)) fCharRef.assign(size_t(fTextLength), 0);
  // Text without any format gets one default record, used by every character; its refcount is
  // therefore the text length.
  if (fCharInfo.empty() && fTextLength > 0) {
    TIECharInfo f = DefaultCharInfo();
    f.refcount = fTextLength;
    fCharInfo.push_back(f);
  }
  // References that point at no format go to the first one.
  for (int32_t& r : fCharRef)
    if (r < 0 || size_t(r) >= fCharInfo.size()) r = 0;
  // Every cached measure and position starts over.
  fcache_h.clear(), fcache_w.clear(), fcache_InternalLeading.clear(), fcache_Descent.clear();
  fposxarray.clear(), fposyarray.clear();
  GrowArrays();
  fLines.clear();
  fInsertingCharInfo = DefaultCharInfo();
  Invalidate();
}

// Returns a reference into the format list or to the typing format. Callers that change formats
// copy it first, since AssignFormat may grow the list and move its records.
const TIECharInfo& TIETextControl::FormatOf(int32_t I) const {
  // References come from the owner (a memo read from a file): one that points nowhere
  // reads as the typing format.
  if (I < 0 || size_t(I) >= fCharRef.size()) return fInsertingCharInfo;
  const int32_t r = fCharRef[size_t(I)];
  return r >= 0 && size_t(r) < fCharInfo.size() ? fCharInfo[size_t(r)] : fInsertingCharInfo;
}

// Equal formats share one record. A new record starts with refcount 0, because the caller,
// AssignFormat, does the counting.
int32_t TIETextControl::FindOrAddFormat(const TIECharInfo& Format) {
  for (size_t k = 0; k < fCharInfo.size(); ++k)
    if (SameFormat(fCharInfo[k], Format)) return int32_t(k);
  TIECharInfo f = Format;
  f.refcount = 0;
  fCharInfo.push_back(f);
  return int32_t(fCharInfo.size() - 1);
}

// Moves one character to another format: the old record loses a user, an equal record is found or
// added, and that one gains a user. Records that drop to 0 stay in the list, so the indices of the
// others hold until RemoveUnreferenced runs. The caches are left alone; callers follow up with
// Update.
void TIETextControl::AssignFormat(int32_t I, const TIECharInfo& Format) {
  // Copy first: Format may be a record of the list that grows below.
  const TIECharInfo copy = Format;
  int32_t& ref = fCharRef[size_t(I)];
  if (ref >= 0 && size_t(ref) < fCharInfo.size() && fCharInfo[size_t(ref)].refcount > 0)
    --fCharInfo[size_t(ref)].refcount;
  const int32_t k = FindOrAddFormat(copy);
  fCharRef[size_t(I)] = k;
  ++fCharInfo[size_t(k)].refcount;
}

void TIETextControl::ClearCachesFrom(int32_t I) {
  for (size_t k = size_t(std::max(I, 0)); k < fcache_w.size(); ++k) {
    // A size of 0 and a position of -1 mark a slot as not measured. LineUpDown, for one, skips
    // positions below 0.
    fcache_h[k] = fcache_w[k] = 0;
    fcache_InternalLeading[k] = fcache_Descent[k] = 0;
    fposxarray[k] = fposyarray[k] = -1;
  }
}

void TIETextControl::GrowArrays() {
  // There is one slot more than there are characters, for the caret position behind the last one.
  // Resizing gives the start values to new slots only; slots already there keep their contents,
  // which the callers clear where they no longer fit.
  const size_t n = size_t(fTextLength) + 1;
  fcache_h.resize(n, 0);
  fcache_w.resize(n, 0);
  fcache_InternalLeading.resize(n, 0);
  fcache_Descent.resize(n, 0);
  fposxarray.resize(n, -1);
  fposyarray.resize(n, -1);
}

// Editing relies on one reference per character and one cache slot more than that. If the text was
// changed without Init, this restores the sizes and discards all measures.
void TIETextControl::EnsureArrays() {
  if (fCharRef.size() != size_t(fTextLength)) fCharRef.resize(size_t(fTextLength), 0);
  if (fcache_w.size() != size_t(fTextLength) + 1) {
    GrowArrays();
    fcache_h.resize(size_t(fTextLength) + 1);
    fcache_w.resize(size_t(fTextLength) + 1);
    fcache_InternalLeading.resize(size_t(fTextLength) + 1);
    fcache_Descent.resize(size_t(fTextLength) + 1);
    fposxarray.resize(size_t(fTextLength) + 1);
    fposyarray.resize(size_t(fTextLength) + 1);
    ClearCachesFrom(0);
  }
}

// Inserts at the caret with the typing format. With "ab" and the caret at 1, typing X gives "aXb":
// length 3, four cache slots, slots from 1 on cleared, caret at 2.
void TIETextControl::AddChar(char16_t Key) {
  EnsureArrays();
  // A limit of 0 or less means no limit. At the limit the character is dropped with a beep and
  // nothing changes.
  if (fMaxLength > 0 && fTextLength >= fMaxLength) {
    IEMessageBeep(64);
    return;
  }
  fInsertPos = std::clamp(fInsertPos, 0, fTextLength);
  fText.insert(fText.begin() + fInsertPos, Key);
  // The placeholder -1 tells AssignFormat that this character has no earlier format, so no other
  // record's refcount is lowered by mistake.
  fCharRef.insert(fCharRef.begin() + fInsertPos, -1);
  AssignFormat(fInsertPos, fInsertingCharInfo);
  ++fTextLength;
  GrowArrays();
  // Cached values do not move along with the text, so everything from the insertion point on is
  // stale.
  ClearCachesFrom(fInsertPos);
  ++fInsertPos;
}

void TIETextControl::DeleteChar(int32_t I) {
  // Positions outside the text are ignored, so Delete with the caret at the end needs no check of
  // its own.
  if (I < 0 || I >= fTextLength) return;
  EnsureArrays();
  const int32_t r = fCharRef[size_t(I)];
  // The character's share in its format is given back before the reference is erased; afterwards
  // it could no longer be found.
  if (r >= 0 && size_t(r) < fCharInfo.size() && fCharInfo[size_t(r)].refcount > 0) --fCharInfo[size_t(r)].refcount;
  fText.erase(fText.begin() + I);
  fCharRef.erase(fCharRef.begin() + I);
  --fTextLength;
  ClearCachesFrom(I);
  GrowArrays();
  fcache_h.resize(size_t(fTextLength) + 1);
  fcache_w.resize(size_t(fTextLength) + 1);
  fcache_InternalLeading.resize(size_t(fTextLength) + 1);
  fcache_Descent.resize(size_t(fTextLength) + 1);
  fposxarray.resize(size_t(fTextLength) + 1);
  fposyarray.resize(size_t(fTextLength) + 1);
  // The caret is pulled in only when it lies past the new end. A caller that deletes in front of
  // the caret moves it itself, as Backspace and DeleteSelection do.
  if (fInsertPos > fTextLength) fInsertPos = fTextLength;
}

void TIETextControl::DeleteSelection() {
  const int32_t a = std::clamp(fSelStart, 0, fTextLength), b = std::clamp(fSelStop, 0, fTextLength);
  // Deleting runs from the back so that the remaining indices stay valid: for a selection from 2
  // to 5 it removes 4, 3 and 2. The caret then goes to 2; without a selection it stays put.
  for (int32_t i = b - 1; i >= a; --i) DeleteChar(i);
  if (a < b) fInsertPos = a;
  fSelStart = fSelStop = 0;
}

void TIETextControl::SetInsertPos(int32_t Value) { fInsertPos = std::clamp(Value, 0, fTextLength); }

void TIETextControl::SetSelection(int32_t Start, int32_t Stop) {
  // The two ends may come in either order; they are sorted and kept within the text. The stop is
  // one past the last selected character.
  fSelStart = std::clamp(std::min(Start, Stop), 0, fTextLength);
  fSelStop = std::clamp(std::max(Start, Stop), 0, fTextLength);
}

// Alignment applies to the whole paragraph around the caret, found by walking to the line feeds on
// both sides. In "ab\ncd" with the caret at 4, this covers positions 3 and 4.
void TIETextControl::InsertAlign(TIEAlignment Align) {
  int32_t a = std::clamp(fInsertPos, 0, fTextLength);
  while (a > 0 && fText[size_t(a - 1)] != u'\n') --a;
  int32_t b = fInsertPos;
  while (b < fTextLength && fText[size_t(b)] != u'\n') ++b;
  for (int32_t i = a; i < b; ++i) {
    TIECharInfo f = FormatOf(i);
    f.align = Align;
    AssignFormat(i, f);
  }
  // The typing format follows, so that an empty paragraph, where the loop finds no characters,
  // takes the alignment with the next typed one.
  fInsertingCharInfo.align = Align;
}

// Replaces name, height, style and colour of each selected character and leaves its background and
// alignment. The typing format changes too, so without a selection the font applies to what is
// typed next.
void TIETextControl::SetXFont(const TIETextFont& Fnt) {
  auto apply = [&](TIECharInfo& f) {
    f.name = Fnt.Name.substr(0, 255);
    f.height = Fnt.Height;
    f.style = Fnt.Style;
    f.color = Fnt.Color;
  };
  for (int32_t i = fSelStart; i < fSelStop && i < fTextLength; ++i) {
    TIECharInfo f = FormatOf(i);
    apply(f);
    AssignFormat(i, f);
  }
  apply(fInsertingCharInfo);
}

void TIETextControl::SetXBackColor(TColor Bk) {
  for (int32_t i = fSelStart; i < fSelStop && i < fTextLength; ++i) {
    TIECharInfo f = FormatOf(i);
    f.brushColor = Bk;
    AssignFormat(i, f);
  }
  fInsertingCharInfo.brushColor = Bk;
}

void TIETextControl::RemoveUnreferenced() {
  // Walking from the last record down keeps the indices still to be visited valid. With formats 0,
  // 1, 2 and 1 unused, record 1 goes and references to 2 become 1. No reference equals k itself as
  // long as the refcounts are right.
  for (int32_t k = int32_t(fCharInfo.size()) - 1; k >= 0; --k) {
    if (fCharInfo[size_t(k)].refcount != 0) continue;
    fCharInfo.erase(fCharInfo.begin() + k);
    for (int32_t& r : fCharRef)
      if (r > k) --r;
  }
}

// Drops all measures and positions and asks for a repaint. Changing a format alone does not clear
// the caches, so edits that may alter character sizes end with this call.
void TIETextControl::Update() {
  ClearCachesFrom(0);
  Invalidate();
}

void TIETextControl::ToggleStyle(TFontStyles Bit) {
  if (fSelStart < fSelStop && fSelStart < fTextLength) {
    // The first selected character decides for all: its style with the bit flipped is given to the
    // whole selection, so a mix of bold and plain becomes uniform. Without a selection only the
    // typing format changes.
    const TFontStyles st = FormatOf(fSelStart).style ^ Bit;
    for (int32_t i = fSelStart; i < fSelStop && i < fTextLength; ++i) {
      TIECharInfo f = FormatOf(i);
      f.style = st;
      AssignFormat(i, f);
    }
  } else {
    fInsertingCharInfo.style ^= Bit;
  }
}

void TIETextControl::StepHeight(bool Up) {
  // Heights may be negative, and a step changes the size, not the sign: up takes 12 to 13 and -12
  // to -13. The limits of the type are not passed, and a result of 0 becomes 1.
  auto step = [Up](int32_t h) {
    if (Up) h = h > 0 ? (h == INT32_MAX ? h : h + 1) : (h < 0 ? (h == INT32_MIN ? h : h - 1) : h);
    else h = h > 0 ? h - 1 : (h < 0 ? h + 1 : h);
    return h == 0 ? 1 : h;
  };
  for (int32_t i = fSelStart; i < fSelStop && i < fTextLength; ++i) {
    TIECharInfo f = FormatOf(i);
    f.height = step(f.height);
    AssignFormat(i, f);
  }
  fInsertingCharInfo.height = step(fInsertingCharInfo.height);
}

// Extends or shrinks the selection as the caret goes from Old to New with Shift held; without
// Shift it is dropped. From caret 3, Right gives 3 to 4, another Right 3 to 5, and Left brings it
// back to 3 to 4.
void TIETextControl::UpdateSelection(int32_t Old, int32_t New, TShiftState Shift) {
  if (!(Shift & ssShift)) {
    fSelStart = fSelStop = 0;
    return;
  }
  // A stop of 0 stands for "no selection", so the caret's old place becomes the first end. Moving
  // left from 3 to 2 stores 3 and 2, which the swap at the end puts in order.
  if (fSelStop == 0) {
    fSelStart = Old;
    fSelStop = New;
  } else if (Old < New) {
    if (fSelStop < New) fSelStop = New;
    else fSelStart = New;
  } else {
    if (New < fSelStart) fSelStart = New;
    else fSelStop = New;
  }
  if (fSelStop < fSelStart) std::swap(fSelStart, fSelStop);
}

// ---- caret movements over the laid-out lines ------------------------------------------

int32_t TIETextControl::LineOf(int32_t Pos) const {
  // A line's End counts as part of it. If a position fits two lines, the earlier one wins; -1
  // means that no line holds it, for example before the first layout.
  for (size_t k = 0; k < fLines.size(); ++k)
    if (Pos >= fLines[k].Start && Pos <= fLines[k].End) return int32_t(k);
  return -1;
}

int32_t TIETextControl::PrevWord(int32_t Pos) const {
  // Spaces before the caret are skipped first, then the word: in "ab cd", position 5 leads to 3
  // and position 3 leads to 0.
  int32_t p = Pos;
  while (p > 0 && IsSpace(fText[size_t(p - 1)])) --p;
  while (p > 0 && !IsSpace(fText[size_t(p - 1)])) --p;
  return std::clamp(p, 0, std::max(fTextLength - 1, 0));
}

int32_t TIETextControl::NextWord(int32_t Pos) const {
  // Skips spaces and then the word, so the caret stops behind a word and not in front of the next:
  // in "ab cd", position 0 leads to 2.
  int32_t p = Pos;
  while (p < fTextLength && IsSpace(fText[size_t(p)])) ++p;
  while (p < fTextLength && !IsSpace(fText[size_t(p)])) ++p;
  return std::clamp(p, 0, std::max(fTextLength - 1, 0));
}

int32_t TIETextControl::LineStart(int32_t Pos) const {
  const int32_t l = LineOf(Pos);
  // Without a line for the position, the caret stays where it is; LineEnd does the same.
  return l < 0 ? Pos : fLines[size_t(l)].Start;
}

int32_t TIETextControl::LineEnd(int32_t Pos) const {
  const int32_t l = LineOf(Pos);
  return l < 0 ? Pos : fLines[size_t(l)].End;
}

// Dir is -1 for the line above and 1 for the line below. The caret goes to the position there
// whose x is nearest to its own; beyond the first or last line it stays.
int32_t TIETextControl::LineUpDown(int32_t Pos, int Dir) const {
  const int32_t l = LineOf(Pos);
  if (l < 0) return Pos;
  const int32_t t = l + Dir;
  if (t < 0 || size_t(t) >= fLines.size()) return Pos;
  const TLine& line = fLines[size_t(t)];
  const int32_t x = PosX(Pos);
  int32_t best = line.Start;
  int64_t bestD = INT64_MAX;
  for (int32_t p = line.Start; p <= line.End; ++p) {
    const int32_t px = PosX(p);
    // Positions not yet measured are passed over. If the whole line is unmeasured, its start is
    // the answer.
    if (px < 0) continue;
    const int64_t d = std::abs(int64_t(px) - x);
    // With the caret at x = 50 and places at 40, 48 and 57, the one at 48 wins. On a tie the
    // earlier place is kept, since only a smaller distance replaces it.
    if (d < bestD) {
      bestD = d;
      best = p;
    }
  }
  return best;
}

int32_t TIETextControl::PosAtPoint(int32_t X, int32_t Y) const {
  if (fLines.empty()) return 0;
  // The last line whose top is not below Y is chosen, so points above the text fall on the first
  // line and points below it on the last.
  size_t l = 0;
  while (l + 1 < fLines.size() && fLines[l + 1].Top <= Y) ++l;
  const TLine& line = fLines[l];
  // The search walks back from the line's end and allows one pixel of tolerance. With places at 0,
  // 8 and 16, X = 7 still gives the one at 8, while X = 6 goes back to 0.
  int32_t p = line.End;
  while (p > line.Start && X < PosX(p) - 1) --p;
  return std::clamp(p, 0, fTextLength);
}

// ---- keys -------------------------------------------------------------------------------

void TIETextControl::KeyPress(char32_t& Key) {
  // Only characters that fit one UTF-16 unit are typed. Control codes are left out because KeyDown
  // already acts on Enter and Backspace; letting them in here would add them to the text.
  if (Key >= 32 && Key != 127 && Key <= 0xFFFF) {
    DeleteSelection();
    if (!fInsMode && fInsertPos < fTextLength) DeleteChar(fInsertPos);
    AddChar(char16_t(Key));
  }
  TCustomControl::KeyPress(Key);
  Invalidate();
}

// Works in three stages: the editing and caret keys, then the configurable shortcuts, then the
// base class. The stages do not exclude each other, so a key handled in the switch is still
// compared with the shortcuts.
void TIETextControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  // A handler or dialog below may destroy the control. This copy of the shared flag outlives it,
  // so it can be read before any member is touched again.
  const auto alive = FAlive;
  const int32_t old = fInsertPos;
  bool nav = false;
  const bool ctrl = (Shift & ssCtrl) != 0;
  switch (Key) {
    case VK_BACK:
      if (fSelStart < fSelStop) DeleteSelection();
      else if (fInsertPos > 0) DeleteChar(--fInsertPos);
      Update();
      break;
    case VK_RETURN:
      AddChar(u'\n');
      Update();
      break;
    case VK_END:
      fInsertPos = ctrl ? fTextLength : LineEnd(fInsertPos);
      nav = true;
      break;
    case VK_HOME:
      fInsertPos = ctrl ? 0 : LineStart(fInsertPos);
      nav = true;
      break;
    case VK_LEFT:
      fInsertPos = ctrl ? PrevWord(fInsertPos) : std::max(fInsertPos - 1, 0);
      nav = true;
      break;
    case VK_UP:
      fInsertPos = LineUpDown(fInsertPos, -1);
      nav = true;
      break;
    case VK_RIGHT:
      fInsertPos = ctrl ? NextWord(fInsertPos) : std::min(fInsertPos + 1, fTextLength);
      nav = true;
      break;
    case VK_DOWN:
      fInsertPos = LineUpDown(fInsertPos, 1);
      nav = true;
      break;
    case VK_INSERT:
      fInsMode = !fInsMode;
      break;
    case VK_DELETE:
      if (fSelStart < fSelStop) DeleteSelection();
      else DeleteChar(fInsertPos);
      Update();
      break;
    case VK_F1:
    case VK_F2:
      if (Shift & ssShift) {
        StepHeight(Key == VK_F2);
        Update();
      }
      break;
    default:
      break;
  }
  if (nav && fInsertPos != old) {
    // After a caret move, typing continues in the format of the character before the caret. At
    // position 0 there is none, so the current typing format stays.
    if (fInsertPos > 0) fInsertingCharInfo = FormatOf(fInsertPos - 1);
    UpdateSelection(old, fInsertPos, Shift);
    Update();
  }

  // Key and modifiers are packed the way the settings store shortcuts, so a single comparison is
  // enough.
  const TShortCut sc = TShortCut(Key | ((Shift & ssShift) ? scShift : 0) | (ctrl ? scCtrl : 0) |
                                 ((Shift & ssAlt) ? scAlt : 0));
  const TIEMemoShortCuts& cuts = GetIEGlobalSettings().MemoShortCuts;
  // An entry of 0 is an unassigned shortcut and must not match.
  auto is = [&](TIEMemoShortCut s) { return cuts[s] != 0 && cuts[s] == sc; };
  if (is(iesLEFTALIGN) || is(iesCENTERALIGN) || is(iesRIGHTALIGN) || is(iesJUSTIFIED)) {
    InsertAlign(is(iesLEFTALIGN) ? iejLeft : is(iesCENTERALIGN) ? iejCenter : is(iesRIGHTALIGN) ? iejRight : iejJustify);
    Update();
  } else if (is(iesCOPY)) {
    CopyToClipboard();
  } else if (is(iesCUT)) {
    CopyToClipboard();
    DeleteSelection();
    Update();
  } else if (is(iesPASTE)) {
    // The selection goes first, so the pasted text takes its place with the caret at its start.
    DeleteSelection();
    PasteFromClipboard();
    Update();
  } else if (is(iesFONTSELECT)) {
    if (!fFontLocked) {
      // The dialog opens with the typing format, not with that of the selection. SetXFont runs
      // only after OK and a value that could be parsed.
      TIETextFont f{fInsertingCharInfo.name, fInsertingCharInfo.height, fInsertingCharInfo.style,
                    fInsertingCharInfo.color};
      const TDialogAnswer a = ShowDialog({"font", "Font", FormatFontDialogValue(f), {mrOk, mrCancel}});
      if (!*alive) return;
      if (a.Result == mrOk && ParseFontDialogValue(a.Value, f)) SetXFont(f);
      Update();
    }
  } else if (is(iesBOLD) || is(iesITALIC) || is(iesUNDERLINE)) {
    ToggleStyle(is(iesBOLD) ? fsBold : is(iesITALIC) ? fsItalic : fsUnderline);
    Update();
  } else if (is(iesBACKCOLORSELECT)) {
    if (!fFontLocked) {
      TColor c = fInsertingCharInfo.brushColor;
      const bool ok = ShowColorDialog(c);
      // The colour dialog, too, may outlast the control, so the flag is read before the colour is
      // applied.
      if (!*alive) return;
      if (ok) SetXBackColor(c);
      Update();
    }
  }
  TCustomControl::KeyDown(Key, Shift);
}

// ---- mouse ------------------------------------------------------------------------------

void TIETextControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  // Setting the focus and the OnCursorMoved handler both run other code that may destroy the
  // control; the flag is tested after each.
  const auto alive = FAlive;
  // The second press of a double click selected its word (DblClick runs first): keep it.
  if (Shift & ssDouble) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    return;
  }
  if (CanFocus()) SetFocus();
  if (!*alive) return;
  if (Shift & ssShift) {
    // With Shift the selection reaches from the last press to this one. The old point is turned
    // into a text position again, so it has to be read before fMouseDownX and fMouseDownY are
    // replaced below.
    const int32_t old = PosAtPoint(fMouseDownX, fMouseDownY);
    fInsertPos = PosAtPoint(X, Y);
    // An empty selection may sit at a place other than 0, but UpdateSelection recognises "none" by
    // a stop of 0, so it is brought to that form first.
    if (fSelStart == fSelStop) fSelStart = fSelStop = 0;
    UpdateSelection(old, fInsertPos, ssShift);
  } else {
    fSelStart = fSelStop = 0;
    fInsertPos = PosAtPoint(X, Y);
  }
  if (fInsertPos > 0) fInsertingCharInfo = FormatOf(fInsertPos - 1);
  fMouseDownX = X;
  fMouseDownY = Y;
  Update();
  if (OnCursorMoved) OnCursorMoved(this);
  if (!*alive) return;
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TIETextControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (Shift & ssLeft) {
    // While the left button is held, the selection spans the press point and the pointer, in
    // either direction.
    const int32_t a = PosAtPoint(fMouseDownX, fMouseDownY), b = PosAtPoint(X, Y);
    // Moves that stay on the same text position change nothing, so they cause neither a repaint
    // nor an event.
    if (b != fInsertPos || fSelStart != std::min(a, b) || fSelStop != std::max(a, b)) {
      fInsertPos = b;
      fSelStart = std::min(a, b);
      fSelStop = std::max(a, b);
      if (fInsertPos > 0) fInsertingCharInfo = FormatOf(fInsertPos - 1);
      Update();
      const auto alive = FAlive;
      if (OnCursorMoved) OnCursorMoved(this);
      if (!*alive) return;
    }
  }
  TCustomControl::MouseMove(Shift, X, Y);
}

void TIETextControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TIETextControl::DblClick() {
  if (fTextLength > 0) {
    // The word is found by walking back from the caret to a space and then forward to the next: in
    // "ab cd" with the caret at 4 it is 3 to 5. Between two spaces the selection comes out empty.
    int32_t s = std::clamp(fInsertPos, 0, fTextLength);
    while (s > 0 && !IsSpace(fText[size_t(s - 1)])) --s;
    int32_t e = s;
    while (e < fTextLength && !IsSpace(fText[size_t(e)])) ++e;
    // Spaces after the word stay out of it.
    while (e > s && e <= fTextLength && IsSpace(fText[size_t(e - 1)])) --e;
    fSelStart = s;
    fSelStop = e;
    fInsertPos = e;
    // Typing after the double click replaces the word, so it takes over the format of the word's
    // first character.
    if (s < fTextLength) fInsertingCharInfo = FormatOf(s);
    Update();
  }
  TCustomControl::DblClick();
}

// ---- clipboard ----------------------------------------------------------------------------

bool TIETextControl::OpenClipboardRetrying() {
  // Another program may hold the clipboard for a moment. Ten attempts with 20 ms between them give
  // up after about 180 ms; there is no wait after the last.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (Platform::OpenClipboard(0)) return true;
    if (attempt == 9) break;
    // The wait runs on the toolkit's clock: a test's virtual clock moves instead of sleeping.
    if (PlatformClock::VirtualClockActive())
      PlatformClock::AdvanceClock(20);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Puts the selection on the clipboard twice: as plain Unicode text for other programs and as a
// memo block that keeps the formats. An empty selection leaves the clipboard's contents alone.
void TIETextControl::CopyToClipboard() {
  const int32_t a = std::clamp(fSelStart, 0, fTextLength), b = std::clamp(fSelStop, 0, fTextLength);
  if (a >= b) return;
  if (!OpenClipboardRetrying()) return;
  Platform::EmptyClipboard();
  std::u16string sel(fText.begin() + a, fText.begin() + b);
  std::vector<TIECharInfo> formats;
  std::vector<uint8_t> plain;
  // One format per character, in the same order as sel; the paste side reads them by the same
  // index.
  for (int32_t i = a; i < b; ++i) formats.push_back(FormatOf(i));
  for (char16_t c : sel) {
    // The control stores line ends as a single line feed, while Windows text expects CR LF. Each
    // unit is written low byte first, so "a\n" becomes 61 00 0D 00 0A 00, and the closing NUL
    // follows after the loop.
    if (c == u'\n') plain.insert(plain.end(), {13, 0});
    plain.push_back(uint8_t(c));
    plain.push_back(uint8_t(c >> 8));
  }
  plain.insert(plain.end(), {0, 0});
  Platform::SetClipboardData(13 /* CF_UNICODETEXT */, std::move(plain));
  if (const uint32_t fmt = IETextMemoClipboardFormat()) Platform::SetClipboardData(fmt, EncodeTextMemo(sel, formats));
  Platform::CloseClipboard();
}

void TIETextControl::PasteFromClipboard() {
  if (!OpenClipboardRetrying()) return;
  const uint32_t fmt = IETextMemoClipboardFormat();
  std::u16string text;
  std::vector<TIECharInfo> formats;
  bool done = false;
  // The memo block is preferred because it carries formats. If it is absent or cannot be decoded,
  // done stays false and the plain text is used.
  if (fmt && Platform::IsClipboardFormatAvailable(fmt)) {
    const std::vector<uint8_t> block = Platform::GetClipboardData(fmt);
    if (DecodeTextMemo(block.data(), block.size(), text, formats)) {
      for (size_t i = 0; i < text.size(); ++i) {
        // AddChar takes its format from the typing format, so that is set for each character.
        // After the paste, typing goes on in the format of the last pasted one.
        fInsertingCharInfo = formats[i];
        AddChar(text[i]);
      }
      done = true;
    }
  }
  if (!done && Platform::IsClipboardFormatAvailable(13)) {
    const std::vector<uint8_t> block = Platform::GetClipboardData(13);
    // Bytes are read in pairs, low byte first; a single byte left at the end is ignored, and a NUL
    // ends the text.
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
      const char16_t c = char16_t(block[i] | (block[i + 1] << 8));
      if (c == 0) break;
      // Dropping the carriage return turns CR LF back into the single line feed used inside the
      // control. The characters take the current typing format.
      if (c != u'\r') AddChar(c);
    }
  }
  Platform::CloseClipboard();
}

// ---- window messages ----------------------------------------------------------------------

void TIETextControl::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_SIZE:
      Update();
      TCustomControl::WndProc(M);
      return;
    case WM_ERASEBKGND:
      // Reports the background as erased, so Windows does not clear it before each paint, which
      // would flicker.
      M.Result = 1;
      return;
    case WM_KILLFOCUS:
      // A thread has one caret at a time, so it is destroyed only if this window still owns it;
      // the caret may already belong to the window that got the focus.
      if (CaretOwner() == FHandle && FHandle != HWND::None) {
        HideCaret(FHandle);
        DestroyCaret();
      }
      break;
    case CM_WANTSPECIALKEY: {
      uint16_t key = uint16_t(M.WParam);
      KeyUp(key, KeyboardShift());
      // Claims Tab and the codes 33 to 40, Page Up to the Down arrow, so that they reach the
      // control instead of moving the focus in the dialog.
      if (key == VK_TAB || (key >= 33 && key <= 40)) M.Result = 1;
      return;
    }
    case CN_CHAR: {
      char32_t ch = char32_t(M.WParam);
      // The character goes straight to KeyPress and the message ends here; passing it on to the
      // base class could handle it a second time.
      KeyPress(ch);
      M.Result = 1;
      return;
    }
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE: {
      // The clipboard messages are replayed as the key press of the matching shortcut, so KeyDown
      // holds the one implementation. The low byte of the shortcut is the key, the flags above it
      // are the modifiers. An unassigned shortcut gives key 0, which matches nothing there.
      const TIEMemoShortCut which = M.Msg == WM_CUT ? iesCUT : M.Msg == WM_COPY ? iesCOPY : iesPASTE;
      const TShortCut sc = GetIEGlobalSettings().MemoShortCuts[which];
      uint16_t key = uint16_t(sc & 0xFF);
      const TShiftState shift =
          ((sc & scShift) ? TShiftState(ssShift) : TShiftState(0)) | ((sc & scCtrl) ? TShiftState(ssCtrl) : TShiftState(0)) |
          ((sc & scAlt) ? TShiftState(ssAlt) : TShiftState(0));
      KeyDown(key, shift);
      return;
    }
    default:
      break;
  }
  TCustomControl::WndProc(M);
}

// ---- TIEEdit --------------------------------------------------------------------------------

void TIEEdit::KeyPress(char32_t& Key) {
  // Tab is swallowed: the key is zeroed and the base class does not see it, so no tab character
  // enters the text.
  if (Key == 9) {
    Key = 0;
    return;
  }
  TEdit::KeyPress(Key);
}

void TIEEdit::WndProc(TMessage& M) {
  // The same claim as in TIETextControl: Tab and the paging and arrow keys come to the edit
  // itself. KeyPress above then discards the Tab character.
  if (M.Msg == CM_WANTSPECIALKEY) {
    uint16_t key = uint16_t(M.WParam);
    KeyUp(key, KeyboardShift());
    if (key == VK_TAB || (key >= 33 && key <= 40)) M.Result = 1;
    return;
  }
  TEdit::WndProc(M);
}

}  // namespace IEViews
