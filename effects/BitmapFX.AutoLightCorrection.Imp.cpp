/*
 * Bakes the matrix into the bitmap, measures the levels from the result and hands them to the
 * shared histogram correction.
 */
#include "effects/BitmapFX.AutoLightCorrection.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "framework/Gettext.h"

std::string TFXAutoLightCorrection::GetText() { return LoadResString("Belichtung-Autokorrektur"); }

void TFXAutoLightCorrection::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                                         const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                         const IPtr<IInterface>& /*Owner*/) {
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  // Fills the effect's own parameters, which the next call reads.
  Properties()->AutoFindBlackWhite(Bitmap);
  ApplyHistogramCorrectionOf(Bitmap, Properties());
}
