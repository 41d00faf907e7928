// The vector view's side of drawing texts and measures: the painter takes the view's number
// format, resolution, measurement scale and options, and knows which object is being edited
// in place (its editor shows it, so the painter leaves it out).
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"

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

}  // namespace IEViews
