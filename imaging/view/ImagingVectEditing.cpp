// In-place editing of text and memo objects: the hidden one-line editor or the memo editor
// is placed over the object's window box, holds its text while the user types, and hands
// the text back when editing ends. Enter ends a text's editing, Esc gives the text back as
// it was; the view passes its focus on to the editor while one is shown.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "framework/EncodingTools.h"
#include "framework/Gettext.h"
#include "imaging/core/util/IEViewUtils.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/ietextc.h"
#include "platform/Fonts.h"
#include "platform/Windows.h"

namespace IEViews {

namespace {

using IEVectMath::Sat;

// The window box of an object, at least 1 x 1.
TRect EditorBox(TIEVectPainter& P, const TIEVObject& O) {
  // The corners are mapped one by one and may come out in either order, so they are sorted here.
  // Mapped x values 50 and 20 give left 20 and right 50; two equal values of 20 give 20 and 21.
  const TIEPoint a = P.MapPoint(O.x1, O.y1, O.Layer, true, 1), b = P.MapPoint(O.x2, O.y2, O.Layer, true, 1);
  const int32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const int32_t r = std::max(std::max(a.x, b.x), l + 1), bt = std::max(std::max(a.y, b.y), t + 1);
  return TRect{l, t, r, bt};
}

std::string FaceName(const TIELogFontW& F) {
  // A name that fills all 32 units has no terminator, so the scan also stops at the end of the
  // field.
  size_t n = 0;
  while (n < 32 && F.lfFaceName[n]) ++n;
  return EncodingTools::UTF16ToUTF8(std::u16string_view(F.lfFaceName, n));
}

// Greek and Russian systems get their own character set for typed text.
uint8_t CharSetForSystemLanguage(uint8_t Current) {
  std::string lang = GetSystemLanguage();
  // Lowering the case lets "EL" match as well as "el". The cast matters because tolower is
  // undefined for negative char values.
  for (char& c : lang) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lang.compare(0, 2, "el") == 0) return 161;
  if (lang.compare(0, 2, "ru") == 0) return 204;
  return Current;
}

// x1 + Trunc(Width / Zoom) (zoom in percent), saturated.
int32_t RightFor(int32_t X1, double Width, double Zoom) {
  // Written as a negated test so that a NaN zoom also ends here; the box then has no width.
  if (!(Zoom > 0)) return X1;
  // With x1 at 10, a width of 90 pixels at zoom 150 becomes 60 units and the result is 70. The
  // clamp below comes before the cast because converting an out-of-range double is undefined, and
  // 4e9 is still wide enough for Sat to saturate.
  const double v = std::trunc(Width * 100.0 / Zoom);
  return Sat(int64_t(X1) + int64_t(std::clamp(v, -4e9, 4e9)));
}

}  // namespace

// Measures in window pixels with the font of the object named by fTextEditing, so that handle must
// be set during the call. EndTextEditing puts it back briefly for this reason.
int32_t TImagingVect::EditTextWidth(const std::u16string& Text) {
  if (fTextEditing < 0) return 0;
  const TIEVObject& o = fObjects->GetObj(fTextEditing);
  TIELogFontW f = o.LogFont.value_or(TIELogFontW());
  const TRect box = EditorBox(*fPainter, o);
  const double zy = ZoomY() > 0 ? ZoomY() / 100.0 : 1.0;
  // A font height of 0 falls back to the height of the object's box. Otherwise the height is
  // scaled by the zoom and keeps its sign: -20 at 150 percent becomes -30.
  const int32_t height = f.lfHeight == 0 ? std::max<int32_t>(box.Bottom - box.Top, 1)
                                         : int32_t(std::clamp(std::trunc(double(f.lfHeight) * zy), -1e5, 1e5));
  // The editor shows the text straight, whatever the object's turn.
  const PlatformFonts::HFONT hf = IEVectCreateFont(f, height, 0, 4);
  int32_t cx = 0, cy = 0;
  PlatformFonts::TextExtent(hf, PlatformFonts::DecodeUtf16(Text), cx, cy);
  return cx;
}

// Asking for the object already being edited changes nothing, and a negative handle goes no
// further than cancelling what is in progress. The handle is stored before StartTextEditing, which
// reads it from there.
void TImagingVect::SetObjTextEditMode(int32_t hobj) {
  if (hobj == fTextEditing) return;
  CancelInteracts();
  if (hobj < 0) return;
  fObjects->GetObj(hobj);  // an unknown handle raises before anything changes
  fObjects->UnSelAllObjects();
  fObjects->AddSelObject(hobj);
  fTextEditing = hobj;
  StartTextEditing();
  Update();
}

// The caller stores the handle in fTextEditing first. If the object is not editable or is neither
// text nor memo, the handle is reset to -1, so callers can't take it for granted that editing has
// begun.
void TImagingVect::StartTextEditing() {
  if (fTextEditing < 0) return;
  TIEVObject& o = fObjects->GetObj(fTextEditing);
  if (!o.TextEditable || (o.Kind != iekTEXT && o.Kind != iekMEMO)) {
    fTextEditing = -1;
    return;
  }
  const std::u16string text = o.Text.value_or(std::u16string());
  // An object without text is edited as an empty string. The copy is what TextEditKeyDown puts
  // back on Esc.
  fEditOriginalText = text;
  PlatformUI::TWinControl* editor = nullptr;
  if (o.Kind == iekMEMO) {
    fMemoEdit->SetParent(this);
    // Position, margins, default font and zoom are set before the text and its formats are loaded,
    // and the editor is made visible last.
    UpdateTextEditor();
    if (HandleAllocated()) fMemoEdit->SetFocus();
    fFontCharSet = CharSetForSystemLanguage(fFontCharSet);
    fMemoEdit->OnKeyDown = [this](PlatformUI::TComponent*, uint16_t& Key, TShiftState Shift) {
      MemoEditKeyDown(Key, Shift);
    };
    fMemoEdit->SetText(text);
    fMemoEdit->SetTextFormat(o.TextFormat);
    fMemoEdit->SetTextFormatRef(o.TextFormatRef);
    fMemoEdit->Init();
    fMemoEdit->SetVisible(true);
    editor = fMemoEdit;
  } else {
    fTextEdit->SetParent(this);
    UpdateTextEditor();
    if (HandleAllocated()) fTextEdit->SetFocus();
    fFontCharSet = CharSetForSystemLanguage(fFontCharSet);
    fTextEdit->OnKeyDown = [this](PlatformUI::TComponent*, uint16_t& Key, TShiftState Shift) {
      TextEditKeyDown(Key, Shift);
    };
    fTextEdit->OnChange = [this](PlatformUI::TComponent*) { TextEditChanged(); };
    fTextEdit->SetText(EncodingTools::UTF16ToUTF8(text));
    fTextEdit->SetVisible(true);
    editor = fTextEdit;
  }
  // The editor may have been shown before its window existed.
  if (HandleAllocated() && !editor->Focused() && editor->CanFocus()) editor->SetFocus();
  // Both events come after the editor is filled and shown, so a handler can work on the editor it
  // is given.
  if (OnActivateTextEdit) OnActivateTextEdit(Self());
  if (OnTextEdit) OnTextEdit(Self(), fTextEditing, editor);
}

// Takes the edited text back into the object and hides the editor. The handle is cleared before
// anything else, so a nested call made from an event or a focus change returns at the first test.
void TImagingVect::EndTextEditing() {
  if (fTextEditing < 0) return;
  const int32_t h = fTextEditing;
  fTextEditing = -1;
  // The visible editor, not the object's kind, decides where the text is read from. With neither
  // visible there is nothing to take back.
  const bool memo = fMemoEdit->Visible(), line = fTextEdit->Visible();
  fTextEdit->OnChange = nullptr;
  if (!memo && !line) return;
  TIEVObject* o = nullptr;
  try {
    o = &fObjects->GetObj(h);
  } catch (...) {
    fMemoEdit->SetVisible(false);
    fTextEdit->SetVisible(false);
    return;  // the object went away while it was edited
  }
  if (memo) {
    // This has to run before the formats and their references are moved out below, so that the
    // object receives the result.
    fMemoEdit->RemoveUnreferenced();
    if (o->TextAutoSize) {
      // The editor's client height goes back from pixels to object units. With y1 at 40, a height
      // of 300 pixels at 150 percent gives 200 units, so y2 becomes 240.
      const double z = ZoomY();
      if (z > 0)
        o->y2 = Sat(int64_t(o->y1) + int64_t(std::trunc(double(fMemoEdit->ClientRect().Bottom) * 100.0 / z)));
    }
    const std::u16string text = fMemoEdit->Text();
    o->Text = text;
    o->TextFormatRef = std::move(fMemoEdit->TextFormatRef());
    // The references are brought to one per UTF-16 unit of the text; added ones are 0 and surplus
    // ones are cut.
    o->TextFormatRef.resize(text.size(), 0);
    o->TextFormat = std::move(fMemoEdit->TextFormat());
    // The vectors were moved from, which leaves their contents unspecified, so the editor gets
    // empty ones explicitly.
    fMemoEdit->SetTextFormat({});
    fMemoEdit->SetTextFormatRef({});
    fMemoEdit->SetVisible(false);
  } else {
    const std::u16string text = EncodingTools::UTF8ToUTF16(fTextEdit->Text());
    // No measuring is done while the view is being destroyed. Otherwise the box is fitted to the
    // text itself, without the extra "M" that TextEditChanged adds during typing.
    if (o->TextAutoSize && !fDestroyingView) {
      fTextEditing = h;  // the width is measured in the edited object's font
      const int32_t w = EditTextWidth(text);
      fTextEditing = -1;
      o->x2 = RightFor(o->x1, w, Zoom());
    }
    o->Text = text;
    fTextEdit->SetVisible(false);
  }
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(Self());
  // During destruction the object still gets its text, but focus, change notice and repaint are
  // left out.
  if (!fDestroyingView) {
    if (HandleAllocated() && CanFocus()) SetFocus();
    DoVectorialChanged();
    Update();
  }
}

void TImagingVect::UpdateTextEditor() {
  if (fTextEditing < 0) return;
  const TIEVObject& o = fObjects->GetObj(fTextEditing);
  TRect r = EditorBox(*fPainter, o);
  PlatformUI::TControl* e = fTextEdit;
  if (o.Kind == iekMEMO) {
    e = fMemoEdit;
    // The memo editor covers one pixel more to the right and below than the mapped box.
    r.Right += 1, r.Bottom += 1;
    const TIELogFontW f = o.LogFont.value_or(TIELogFontW());
    TIETextControl& m = *fMemoEdit;
    m.MarginLeft = o.MemoMarginLeft, m.MarginTop = o.MemoMarginTop;
    m.MarginRight = o.MemoMarginRight, m.MarginBottom = o.MemoMarginBottom;
    m.DefaultFont().Name = FaceName(f);
    m.DefaultFont().Style = LogFontToFontStyles(&f);
    m.DefaultFont().Color = o.PenColor;
    // The height is passed unscaled, since the zoom goes to the editor separately as a factor: 150
    // percent becomes 1.5.
    m.DefaultFont().Height = f.lfHeight;
    m.DefaultFontBrush() = {o.BrushColor, o.MemoCharsBrushStyle};
    m.SetDefaultAlign(TIEAlignment(o.TextAlign));
    m.Brush() = {o.BrushColor, o.BrushStyle};
    m.SetIsFontLocked(o.FontLocked);
    m.SetAutoSize(o.TextAutoSize);
    m.SetGlobalLineSpace(o.LineSpace);
    m.BorderPen() = {o.MemoBorderColor, o.MemoBorderStyle};
    m.SetGlobalFixedHeight(o.MemoFixedHeight);
    m.SetZoom(ZoomY() / 100.0);
  } else if (o.TextAutoSize && fTextEdit->Visible()) {
    // While typing the editor is as wide as its text.
    const int32_t w = EditTextWidth(EncodingTools::UTF8ToUTF16(fTextEdit->Text()));
    // This applies once the line editor is visible. On the first call from StartTextEditing it is
    // still hidden and takes the object's own box.
    r.Right = std::max<int32_t>(r.Left + 1, Sat(int64_t(r.Left) + w));
  }
  // The bounds are set only when they differ, which spares the editor needless moves and resizes.
  if (e->Left() != r.Left || e->Top() != r.Top || e->Width() != r.Right - r.Left || e->Height() != r.Bottom - r.Top)
    e->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void TImagingVect::TextEditChanged() {
  if (fTextEditing < 0) return;
  TIEVObject& o = fObjects->GetObj(fTextEditing);
  if (!o.TextAutoSize) return;
  const std::u16string text = EncodingTools::UTF8ToUTF16(fTextEdit->Text());
  const int32_t w = EditTextWidth(text);
  // The object's box is kept one "M" wider than the text, while the editor below is set to the
  // text's width alone. A text of 80 pixels and an "M" of 10 at 200 percent make the box 45 units
  // wide.
  o.x2 = RightFor(o.x1, double(w) + EditTextWidth(u"M"), Zoom());
  fTextEdit->SetBounds(fTextEdit->Left(), fTextEdit->Top(), std::max(w, 1), fTextEdit->Height());
  Update();
}

void TImagingVect::TextEditKeyDown(uint16_t& Key, TShiftState Shift) {
  // The event comes before Enter and Esc are acted on.
  if (OnTextKeyDown) OnTextKeyDown(Self(), Key, Shift);
  if (Key == PlatformUI::VK_RETURN) {
    CancelInteracts();
    DoVectorialChanged();
  } else if (Key == PlatformUI::VK_ESCAPE) {
    // The text as it was when editing began.
    fTextEdit->SetText(EncodingTools::UTF16ToUTF8(fEditOriginalText));
    // By now the editor holds the original text, so an ending that reads the editor, as
    // EndTextEditing does, writes that text to the object.
    CancelInteracts();
  }
}

void TImagingVect::MemoEditKeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnTextKeyDown) OnTextKeyDown(Self(), Key, Shift);
  if (Key == PlatformUI::VK_ESCAPE) CancelInteracts();
}

// Ends a polyline in the same steps as the double click in PlacePolylinePoint. The band is erased
// first, and the inserting state is reset even if the polyline has gone away meanwhile.
void TImagingVect::EndPolylineByKey() {
  EraseBand();
  if (Live(fInsertingPolylineObject)) {
    const TIEVObject& o = fObjects->GetObj(fInsertingPolylineObject);
    TIEVObject& t = fObjects->Template();
    t.x1 = o.x1, t.y1 = o.y1, t.x2 = o.x2, t.y2 = o.y2;
    FinishPolyline(fInsertingPolylineObject);
    fObjects->AddSelObject(fInsertingPolylineObject);
    DoVectorialChanged();
    fVectorialChanged = false;
    DoNewObject(fInsertingPolylineObject);
  }
  fInserting = iekNONE;
  Update();
}

void TImagingVect::KeyDown(uint16_t& Key, TShiftState Shift) {
  TImagingView::KeyDown(Key, Shift);
  if (Key == PlatformUI::VK_ESCAPE) {
    // With manual ending, Esc leaves the polyline in progress alone and goes on to the text
    // editing test.
    if (fInserting == iekPOLYLINE && PolylineEndingMode != ieemManual) {
      EndPolylineByKey();
    } else if (fTextEditing >= 0) {
      EndTextEditing();
      fTextEditing = -1;
    }
  } else if (Key == TextControlMessages::VK_F2 && fTextEditing < 0 && fObjects->SelObjectsCount() > 0) {
    // F2 looks at the first selected object alone, however many are selected.
    const int32_t h = fObjects->GetSelObjects(0);
    const TIEVObjectKind k = fObjects->GetObj(h).Kind;
    if (k == iekTEXT || k == iekMEMO) {
      fTextEditing = h;
      StartTextEditing();
      Update();
    }
  }
}

void TImagingVect::DoEnter() {
  TImagingView::DoEnter();
  if (fTextEditing >= 0) {
    PlatformUI::TWinControl* e = fMemoEdit->Visible() ? static_cast<PlatformUI::TWinControl*>(fMemoEdit)
                                                      : static_cast<PlatformUI::TWinControl*>(fTextEdit);
    // The focus moves on only to an editor that is shown and able to take it; otherwise it stays
    // with the view.
    if (e->Visible() && e->CanFocus()) e->SetFocus();
  }
  Invalidate();
}

void TImagingVect::DoExit() {
  TImagingView::DoExit();
  Invalidate();
}

}  // namespace IEViews
