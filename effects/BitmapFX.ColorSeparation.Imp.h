// Colour separation ("Farbseparation"): the picture as a mosaic of pure red, green and
// blue sub-pixels, opaque.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXColorSeparation : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{57EB3449-731C-4DF7-8751-61655DEDA8D0}");
};

// No parameters beyond the common ones.
class TFXColorSeparation : public TBitmapFX, public virtual IFXColorSeparation {
 public:
  PWK_BITMAPFX_CLASS(TFXColorSeparation, TBitmapFXProperty, "{204C7404-1276-4FF5-A3FB-C12F929A9A0E}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXColorSeparation)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Replaces Bitmap with the new mosaic of its size.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
