// Automatic exposure correction ("Belichtung-Autokorrektur"): the levels correction with
// the black and white points taken from the darkest and brightest pixel of the image on
// every application; the colours found are stored in the parameters.
#pragma once

#include "effects/BitmapFX.HistogramCorrection.Imp.h"

struct IFXAutoLightCorrection : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{9961668F-F1C5-4E97-B74F-26642AB61DBD}");
};

// The fields and stream form of the levels correction; no editor page of its own.
class TFXAutoLightCorrectionProperty : public TFXHistogramCorrectionProperty {
 public:
  PWK_CLASS_GUID(TFXAutoLightCorrectionProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D02}");
  PWK_PROPERTY_CLASS(TFXAutoLightCorrectionProperty)
  IPtr<IGUIDList> GetPropertySheets() override { return TBitmapFXProperty::GetPropertySheets(); }
};

class TFXAutoLightCorrection : public TBitmapFX, public virtual IFXAutoLightCorrection {
 public:
  PWK_BITMAPFX_CLASS(TFXAutoLightCorrection, TFXAutoLightCorrectionProperty, "{6523681F-AC68-4DAA-A1D9-E24402C0C8C9}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXAutoLightCorrection)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
