// The vector view's side of drawing texts and measures: the painter takes the view's number
// format, resolution, measurement scale and options, and knows which object is being edited
// in place (its editor shows it, so the painter leaves it out).
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/ietextc.h"

namespace IEViews {

void TImagingVect::SyncTextPainter() {
  TIEVectPainter& p = *fPainter;
  p.FloatDigits = fFloatDigits;
  p.FloatPrecision = fFloatPrecision;
  p.DpiX = DPIX();
  p.DpiY = DPIY();
  p.ScaleFactor = fScale;
  p.ObjRulerQuoteHorizon = ObjRulerQuoteHorizon;
  p.ObjAngleShowSmall = ObjAngleShowSmall;
  p.TextEditing = fTextEditing;
}

TImagingVect::TIEMemoEditCharInfo TImagingVect::MemoEditingGetCharInfo() {
  TIEMemoEditCharInfo r;
  if (fTextEditing < 0 || !fMemoEdit->Visible()) return r;
  const TIECharInfo& f = fMemoEdit->InsertingCharInfo();
  r.FontName = f.name;
  r.FontHeight = f.height;
  r.FontStyle = f.style;
  r.FontColor = f.color;
  r.Align = f.align;
  return r;
}

void TImagingVect::MemoEditingSetCharInfo(const TIEMemoEditCharInfo& Info) {
  if (fTextEditing < 0 || !fMemoEdit->Visible()) return;
  TIETextFont font;
  font.Name = Info.FontName;
  font.Height = Info.FontHeight;
  font.Style = Info.FontStyle;
  font.Color = Info.FontColor;
  fMemoEdit->SetXFont(font);
  if (fMemoEdit->InsertingCharInfo().align != Info.Align) fMemoEdit->InsertAlign(Info.Align);
  fMemoEdit->Update();
  if (HandleAllocated()) fMemoEdit->SetFocus();
}

std::u16string TImagingVect::GetMemoFormattedString(int32_t hobj) {
  SyncTextPainter();
  return fPainter->GetMemoFormattedString(hobj);
}

}  // namespace IEViews
