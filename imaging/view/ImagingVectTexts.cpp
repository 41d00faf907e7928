// The vector view's side of drawing texts and measures: the painter takes the view's number
// format, resolution, measurement scale and options, and knows which object is being edited
// in place (its editor shows it, so the painter leaves it out).
#include <cmath>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/view/IEVectGeometry.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/ietextc.h"

namespace IEViews {

// Copies the view's current settings into the painter. Later changes to the view's fields don't
// reach the painter until this runs again, so code about to use the painter for text should call
// it first.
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
  // The callback captures this view, so the painter must not call it once the view is gone.
  // Clearing it in the other branch drops a handler left by an earlier sync.
  if (OnPresentMeasure)
    p.OnPresentMeasure = [this](std::string& Text, double Value) { OnPresentMeasure(Self(), Text, Value, ievtLENGTH); };
  else
    p.OnPresentMeasure = nullptr;
}

double TImagingVect::GetSelectionLen() {
  const TIEPoint* pts = PolySelPoints();
  const int32_t n = pts ? PolySelCount() : 0;
  const bool drawing = PolySelecting();
  const int32_t layer = LayersCurrent();
  // The mouse position is in screen pixels, so it is mapped through the current layer to bitmap
  // coordinates. It counts towards the length only while a selection is being drawn with
  // MeasureTrack on.
  const TIEPoint pointer{fMapper.XScr2Bmp(fMovX, layer), fMapper.YScr2Bmp(fMovY, layer)};
  return SelectionOutlineLength(pts, n, drawing, drawing && MeasureTrack ? &pointer : nullptr, fMeasureCoefX,
                                fMeasureCoefY);
}

double TImagingVect::GetSelectionArea() {
  const TIEPoint* pts = PolySelPoints();
  // Without points the count is forced to zero, which keeps the range below valid and the polygon
  // empty.
  const int32_t n = pts ? PolySelCount() : 0;
  const std::vector<TIEPoint> poly(pts, pts + n);
  return SelectionArea(poly, SelectionMask(), fMeasureCoefX, fMeasureCoefY);
}

// When several measure flags are set, area wins over selection length, and selection length over
// drag length.
double TImagingVect::MeasureHintValue(int32_t X, int32_t Y) {
  if (HasVt(miArea)) return GetSelectionArea();
  if (HasVt(miLineLen)) return GetSelectionLen();
  if (HasVt(miDragLen) && fInserting != iekNONE) {
    // Zoom is a percentage: at 200 the factor is 0.5, so a drag from 10 to 29 spans 20 screen
    // pixels and counts as 10 before the measure coefficient.
    const double zx = Zoom() > 0 ? 100.0 / Zoom() : 1, zy = ZoomY() > 0 ? 100.0 / ZoomY() : 1;
    const double dx = (double(X) - fPressX + 1) * fMeasureCoefX * zx;
    const double dy = (double(Y) - fPressY + 1) * fMeasureCoefY * zy;
    const double v = std::sqrt(dx * dx + dy * dy);
    return std::isfinite(v) ? v : 0;
  }
  return 0;
}

TImagingVect::TIEMemoEditCharInfo TImagingVect::MemoEditingGetCharInfo() {
  TIEMemoEditCharInfo r;
  // With no visible editor the caller gets the default-constructed record.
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
  // The font carries no alignment, so it is applied separately, and only when it differs.
  if (fMemoEdit->InsertingCharInfo().align != Info.Align) fMemoEdit->InsertAlign(Info.Align);
  fMemoEdit->Update();
  if (HandleAllocated()) fMemoEdit->SetFocus();
}

std::u16string TImagingVect::GetMemoFormattedString(int32_t hobj) {
  SyncTextPainter();
  return fPainter->GetMemoFormattedString(hobj);
}

}  // namespace IEViews
