// The text control: a small windowed editor in which every character carries its own
// format (font face, height, style, colour, background and the alignment of the line that
// follows it), with a caret, a selection, keyboard and mouse editing and the clipboard
// exchange of formatted text under the registered format "IMAGING TEXTMEMO". PaintTo lays
// the text out (wrapping, alignment, justification, margins, line spacing, zoom) onto a
// TIECanvas; the control paints itself through it and the vector view draws memo objects
// with it. TIEEdit is the one-line editor of text objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/canvas/IECanvas.h"
#include "imaging/view/IETextFormat.h"  // TIEAlignment and TIECharInfo, shared with the objects
#include "platform/FontStyles.h"
#include "platform/StdControls.h"

namespace IEViews {

using ::TIEAlignment;

using ::TIECharInfo;
// Every field but the reference count equal.
bool SameFormat(const TIECharInfo& A, const TIECharInfo& B);

// The font, brush and pen settings the control keeps for its defaults and its frame.
struct TIETextFont {
  std::string Name = "DejaVu Sans";
  int32_t Height = -13;
  TFontStyles Style = 0;
  TColor Color = 0;
};
struct TIETextBrush {
  TColor Color = 0xFFFFFF;
  TIEBrushStyle Style = ::bsSolid;
};
struct TIETextPen {
  TColor Color = 0;
  TIEPenStyle Style = ::psSolid;
};

// ---- the clipboard block of "IMAGING TEXTMEMO" ---------------------------------------
// The n characters (UTF-16), a NUL, then one 280-byte record per character.
inline constexpr size_t kTextMemoRecordSize = 280;
std::vector<uint8_t> EncodeTextMemo(const std::u16string& Text, const std::vector<TIECharInfo>& Formats);
// False (outputs cleared) for a block that is too short for its text, has no NUL, or holds
// a style, brush style or alignment byte out of range.
bool DecodeTextMemo(const uint8_t* Data, size_t Size, std::u16string& Text, std::vector<TIECharInfo>& Formats);

// ---- window messages and keys the control answers beyond the toolkit's --------------
// (in their own namespace: the platform's names, which other views may declare too)
namespace TextControlMessages {
enum : uint32_t {
  WM_CUT = 0x0300,
  WM_COPY = 0x0301,
  WM_PASTE = 0x0302,
  CM_WANTSPECIALKEY = PlatformUI::CM_BASE + 57,
  CN_BASE = 0xBC00,
  CN_CHAR = CN_BASE + PlatformUI::WM_CHAR,
};
// Virtual keys beyond the toolkit's list.
enum : uint16_t { VK_INSERT = 45, VK_F1 = 112, VK_F2 = 113 };
}  // namespace TextControlMessages

// The platform beep (the asterisk sound is 64): counted, nothing sounds.
void IEMessageBeep(uint32_t Kind);
int32_t IEMessageBeepCount();

// The font dialog of the control goes to the dialog provider as kind "font"; its text and
// answer value are "name;height;style;color" (style the style bits, colour $BBGGRR as a
// decimal number).
std::string FormatFontDialogValue(const TIETextFont& Font);
bool ParseFontDialogValue(const std::string& Value, TIETextFont& Font);

class TIETextControl : public PlatformUI::TCustomControl {
 public:
  explicit TIETextControl(PlatformUI::TComponent* Owner);
  ~TIETextControl() override;

  // ---- the text and its formats (set them, then call Init) ---------------------------
  std::u16string Text() const { return std::u16string(fText.data(), size_t(fTextLength)); }
  void SetText(const std::u16string& Value);
  std::vector<TIECharInfo>& TextFormat() { return fCharInfo; }
  void SetTextFormat(std::vector<TIECharInfo> Value) { fCharInfo = std::move(Value); }
  std::vector<int32_t>& TextFormatRef() { return fCharRef; }
  void SetTextFormatRef(std::vector<int32_t> Value) { fCharRef = std::move(Value); }
  TIECharInfo& InsertingCharInfo() { return fInsertingCharInfo; }
  TIETextFont& DefaultFont() { return fDefaultFont; }
  TIETextBrush& DefaultFontBrush() { return fDefaultFontBrush; }
  TIEAlignment DefaultAlign() const { return fDefaultAlign; }
  void SetDefaultAlign(TIEAlignment Value) { fDefaultAlign = Value; }
  TIETextPen& BorderPen() { return fBorderPen; }
  TIETextBrush& Brush() { return fBrush; }
  bool IsFontLocked() const { return fFontLocked; }
  void SetIsFontLocked(bool Value) { fFontLocked = Value; }
  double Zoom() const { return fZoom; }
  void SetZoom(double Value) { fZoom = Value; }
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool Value) { fAutoSize = Value; }
  int32_t GlobalLineSpace() const { return fLineSpace; }
  void SetGlobalLineSpace(int32_t Value) { fLineSpace = Value; }
  int32_t GlobalFixedHeight() const { return fFixedHeight; }
  void SetGlobalFixedHeight(int32_t Value) { fFixedHeight = Value; }
  int32_t MaxLength() const { return fMaxLength; }
  void SetMaxLength(int32_t Value) { fMaxLength = Value; }
  bool ForceDefaultColors = false;
  bool IsDrawingAlpha = false;
  // Collect the text as laid out (each line followed by #10) in FormattedString.
  bool WriteFormattedString = false;
  const std::u16string& FormattedString() const { return fFormattedString; }
  // The picture under the control, shown through a background that is not solid: a 32-bit
  // top-down surface in the parent's client coordinates (not owned).
  PlatformFonts::TSurface UnderBuffer;
  PlatformUI::TNotifyEvent OnCursorMoved;

  // ---- caret, selection and layout results --------------------------------------------
  int32_t TextLength() const { return fTextLength; }
  int32_t InsertPos() const { return fInsertPos; }
  void SetInsertPos(int32_t Value);
  int32_t SelStart() const { return fSelStart; }
  int32_t SelStop() const { return fSelStop; }
  void SetSelection(int32_t Start, int32_t Stop);
  bool InsMode() const { return fInsMode; }
  int32_t CaretX() const { return fCaretX; }
  int32_t CaretY() const { return fCaretY; }
  int32_t CaretH() const { return fCaretH; }
  // Left and line top of character I (I = TextLength: the caret); -1 when not laid out.
  int32_t PosX(int32_t I) const { return I >= 0 && size_t(I) < fposxarray.size() ? fposxarray[size_t(I)] : -1; }
  int32_t PosY(int32_t I) const { return I >= 0 && size_t(I) < fposyarray.size() ? fposyarray[size_t(I)] : -1; }
  // Format index of character I.
  int32_t CharRef(int32_t I) const { return I >= 0 && size_t(I) < fCharRef.size() ? fCharRef[size_t(I)] : -1; }

  // ---- operations ---------------------------------------------------------------------
  void Init();
  void AddChar(char16_t Key);
  void InsertAlign(TIEAlignment Align);
  void SetXFont(const TIETextFont& Fnt);
  void SetXBackColor(TColor Bk);
  void RemoveUnreferenced();
  void Update();
  void CopyToClipboard();
  void PasteFromClipboard();
  void PaintTo(TIECanvas* DestCanvas, int32_t DestX, int32_t DestY, int32_t NonZoomDestWidth,
               int32_t NonZoomDestHeight);

  void WndProc(PlatformUI::TMessage& Message) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char32_t& Key) override;

 protected:
  void Paint() override;
  void CreateParams(PlatformUI::TCreateParams& Params) override;
  void MouseDown(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(PlatformUI::TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void DblClick() override;

 private:
  struct TLine {
    int32_t Start = 0, Next = 0, End = 0;  // first character, first of the next line, caret end
    int32_t Top = 0, Height = 0;
  };
  void AssignFormat(int32_t I, const TIECharInfo& Format);
  int32_t FindOrAddFormat(const TIECharInfo& Format);
  void DeleteChar(int32_t I);
  void DeleteSelection();
  void ClearCachesFrom(int32_t I);
  void GrowArrays();
  // The references and caches sized to the text (an owner may set the text without Init).
  void EnsureArrays();
  TIECharInfo DefaultCharInfo() const;
  const TIECharInfo& FormatOf(int32_t I) const;
  void UpdateSelection(int32_t Old, int32_t New, TShiftState Shift);
  void ToggleStyle(TFontStyles Bit);
  void StepHeight(bool Up);
  int32_t LineOf(int32_t Pos) const;
  int32_t PrevWord(int32_t Pos) const;
  int32_t NextWord(int32_t Pos) const;
  int32_t LineStart(int32_t Pos) const;
  int32_t LineEnd(int32_t Pos) const;
  int32_t LineUpDown(int32_t Pos, int Dir) const;
  int32_t PosAtPoint(int32_t X, int32_t Y) const;
  void MeasureChar(int32_t I);
  bool ApplyFormat(TIECanvas* C, const TIECharInfo& F, double Zoom);
  TIEAlignment LineAlign(int32_t LineStart) const;
  void DrawChar(TIECanvas* C, int32_t I, int32_t X, int32_t Baseline, const PlatformFonts::TClip& Clip,
                int32_t GapTo);
  bool OpenClipboardRetrying();

  std::vector<char16_t> fText{u'\0'};
  int32_t fTextLength = 0;
  int32_t fInsertPos = 0;
  int32_t fMaxLength = 0;
  std::vector<TIECharInfo> fCharInfo;
  std::vector<int32_t> fCharRef;
  TIECharInfo fInsertingCharInfo;
  int32_t fSelStart = 0, fSelStop = 0;
  bool fInsMode = true;
  int32_t fCaretX = 0, fCaretY = 0, fCaretH = 0;
  int32_t fMouseDownX = 0, fMouseDownY = 0;
  std::vector<uint16_t> fcache_h, fcache_w;
  std::vector<uint8_t> fcache_InternalLeading, fcache_Descent;
  std::vector<int32_t> fposxarray, fposyarray;
  std::vector<TLine> fLines;
  TIETextFont fDefaultFont;
  TIETextBrush fDefaultFontBrush{0xFFFFFF, ::bsClear};
  TIEAlignment fDefaultAlign = iejLeft;
  bool fFontLocked = false;
  TIETextPen fBorderPen;
  TIETextBrush fBrush;
  std::vector<uint32_t> fBackbuf;
  double fZoom = 1.0;
  bool fAutoSize = false;
  int32_t fLineSpace = 0, fFixedHeight = 0;
  std::u16string fFormattedString;
};

// The one-line editor of text objects: Tab is not typed, and the arrows and Tab stay with
// the control.
class TIEEdit : public PlatformUI::TEdit {
 public:
  explicit TIEEdit(PlatformUI::TComponent* Owner) : PlatformUI::TEdit(Owner) {}
  void WndProc(PlatformUI::TMessage& Message) override;

 protected:
  void KeyPress(char32_t& Key) override;
};

}  // namespace IEViews
