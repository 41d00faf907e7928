// Glow ("Glühen"): the contour with a soft band that fades by smoothstep.
#pragma once

#include "effects/BitmapFX.Contour.Imp.h"

// Has no methods of its own: a query for it only tells a glow's parameters from a plain contour's.
struct IFXGlowProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{540D56BD-688F-4B48-8903-52CE7F0CD50F}");
};

// Deriving from the contour interface lets code that accepts a contour take a glow as well.
struct IFXGlow : virtual IFXContour {
  PWK_INTERFACE(IFXContour, "{5DF561BE-ABC8-4D11-BCA4-0C3B4D2BAC1E}");
};

// The contour's fields, defaults and stream form.
class TFXGlowProperty : public TFXContourProperty, public IFXGlowProperty {
 public:
  PWK_CLASS_GUID(TFXGlowProperty, "{6C1E8A52-0D3B-4E7F-9A21-5B4C3D2E1F61}");
  PWK_PROPERTY_CLASS(TFXGlowProperty)
  PWK_QUERY_INTERFACES(TFXContourProperty, IFXGlowProperty)
  IPtr<IGUIDList> GetPropertySheets() override;
};

// Overrides only the caption and the four-argument ApplyEffect; the using line keeps the inherited
// overloads visible, which that override would otherwise hide.
class TFXGlow : public TFXContour, public virtual IFXGlow {
 public:
  PWK_BITMAPFX_CLASS(TFXGlow, TFXGlowProperty, "{B1D17421-C654-48CC-8F48-2D21BD2986D8}")
  PWK_QUERY_INTERFACES(TFXContour, IFXGlow)
  using TFXContour::ApplyEffect;

  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
