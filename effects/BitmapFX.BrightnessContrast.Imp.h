// Brightness and contrast ("Helligkeit/Kontrast"), both in units of 100 %, through one
// lookup table on the colour channels.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXBrightnessContrastProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{AB8AAB31-B7D7-4256-B717-E104E6F9695E}");
  virtual float GetBrightness() = 0;
  virtual float GetContrast() = 0;
  virtual void SetBrightness(float Value) = 0;
  virtual void SetContrast(float Value) = 0;
};

struct IFXBrightnessContrast : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{FAB17BF4-5BFF-4CF5-805E-29983EA4ECA7}");
};

// Stream form after the base: a version-0 sub-chunk with Brightness and Contrast (Singles).
class TFXBrightnessContrastProperty : public TBitmapFXProperty, public IFXBrightnessContrastProperty {
 public:
  PWK_CLASS_GUID(TFXBrightnessContrastProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D03}");
  PWK_PROPERTY_CLASS(TFXBrightnessContrastProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXBrightnessContrastProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  float GetBrightness() override { return FBrightness; }
  float GetContrast() override { return FContrast; }
  void SetBrightness(float Value) override { FBrightness = Value; }
  void SetContrast(float Value) override { FContrast = Value; }

 private:
  float FBrightness = 0;
  float FContrast = 0;
};

class TFXBrightnessContrast : public TBitmapFX, public virtual IFXBrightnessContrast {
 public:
  PWK_BITMAPFX_CLASS(TFXBrightnessContrast, TFXBrightnessContrastProperty, "{420038DF-7B1B-4E8A-B896-2EE224B85472}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXBrightnessContrast)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // In place, without baking the matrix. A value with no Integer percentage (NaN, past
  // 32 bits) raises EBitmapFXError.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
