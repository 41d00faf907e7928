/*
 * Routes the glow through ApplyEffect_SDF with true as the last argument, and supplies the caption
 * and the property sheet; Bitmap and Matrix go on by reference, so changes made there reach the
 * caller.
 */
#include "effects/BitmapFX.Glow.Imp.h"

#include "framework/Gettext.h"

IPtr<IGUIDList> TFXGlowProperty::GetPropertySheets() {
  // Its own sheet only, not the contour's.
  IPtr<IGUIDList> sheets;
  GetInterfaceFactory()->CreateInterface(sheets, HInstance);
  sheets->Add(TGUID::Parse("{B7DBF666-961F-4250-B42B-2F9D2DA631E7}"));
  return sheets;
}

std::string TFXGlow::GetText() { return LoadResString("Glühen"); }

void TFXGlow::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                          const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  ApplyEffect_SDF(Bitmap, Matrix, true);
}
