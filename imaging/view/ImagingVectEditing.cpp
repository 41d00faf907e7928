// In-place editing of text and memo objects: the hidden one-line editor or the memo editor
// is placed over the object's window box, holds its text while the user types, and hands
// the text back when editing ends.
#include <algorithm>

#include "framework/EncodingTools.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/ietextc.h"

namespace IEViews {

namespace {

// The window box of an object, at least 1 x 1.
TRect EditorBox(TIEVectPainter& P, const TIEVObject& O) {
  const TIEPoint a = P.MapPoint(O.x1, O.y1, O.Layer, true, 1), b = P.MapPoint(O.x2, O.y2, O.Layer, true, 1);
  const int32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const int32_t r = std::max(std::max(a.x, b.x), l + 1), bt = std::max(std::max(a.y, b.y), t + 1);
  return TRect{l, t, r, bt};
}

}  // namespace

void TImagingVect::StartTextEditing() {
  if (fTextEditing < 0) return;
  TIEVObject& o = fObjects->GetObj(fTextEditing);
  if (!o.TextEditable || (o.Kind != iekTEXT && o.Kind != iekMEMO)) {
    fTextEditing = -1;
    return;
  }
  const TRect r = EditorBox(*fPainter, o);
  const std::u16string text = o.Text.value_or(std::u16string());
  if (o.Kind == iekMEMO) {
    fMemoEdit->SetParent(this);
    fMemoEdit->SetText(text);
    fMemoEdit->SetTextFormat(o.TextFormat);
    fMemoEdit->SetTextFormatRef(o.TextFormatRef);
    fMemoEdit->Init();
    fMemoEdit->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    fMemoEdit->SetVisible(true);
    if (HandleAllocated()) fMemoEdit->SetFocus();
  } else {
    fTextEdit->SetParent(this);
    fTextEdit->SetText(EncodingTools::UTF16ToUTF8(text));
    fTextEdit->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    fTextEdit->SetVisible(true);
    if (HandleAllocated()) fTextEdit->SetFocus();
  }
}

void TImagingVect::EndTextEditing() {
  if (fTextEditing < 0) return;
  const int32_t h = fTextEditing;
  fTextEditing = -1;
  const bool memo = fMemoEdit->Visible(), line = fTextEdit->Visible();
  fMemoEdit->SetVisible(false);
  fTextEdit->SetVisible(false);
  if (!memo && !line) return;
  TIEVObject* o = nullptr;
  try {
    o = &fObjects->GetObj(h);
  } catch (...) {
    return;  // the object went away while it was edited
  }
  const std::u16string text = memo ? fMemoEdit->Text() : EncodingTools::UTF8ToUTF16(fTextEdit->Text());
  bool changed = o->Text.value_or(std::u16string()) != text;
  o->Text = text;
  if (memo) {
    fMemoEdit->RemoveUnreferenced();
    changed = changed || o->TextFormatRef != fMemoEdit->TextFormatRef() || o->TextFormat.size() != fMemoEdit->TextFormat().size();
    o->TextFormatRef = fMemoEdit->TextFormatRef();
    o->TextFormatRef.resize(text.size(), 0);
    o->TextFormat = fMemoEdit->TextFormat();
  }
  if (changed) DoVectorialChanged();
  Update();
}

void TImagingVect::UpdateTextEditor() {
  if (fTextEditing < 0) return;
  const TIEVObject& o = fObjects->GetObj(fTextEditing);
  const TRect r = EditorBox(*fPainter, o);
  PlatformUI::TControl* e = fMemoEdit->Visible() ? static_cast<PlatformUI::TControl*>(fMemoEdit)
                                                 : static_cast<PlatformUI::TControl*>(fTextEdit);
  if (e->Left() != r.Left || e->Top() != r.Top || e->Width() != r.Right - r.Left || e->Height() != r.Bottom - r.Top)
    e->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

}  // namespace IEViews
