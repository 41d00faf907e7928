// Gamma correction ("Gamma") per colour channel; the inverted form bends the curve from the
// white end.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXGammaCorrectionProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A71528CD-7553-4E95-9848-A4C111A56A57}");
  virtual float GetGammaB() = 0;
  virtual float GetGammaG() = 0;
  virtual float GetGammaR() = 0;
  virtual bool GetInverted() = 0;
  virtual bool GetLinked() = 0;
  virtual void SetGammaB(float Value) = 0;
  virtual void SetGammaG(float Value) = 0;
  virtual void SetGammaR(float Value) = 0;
  virtual void SetInverted(bool Value) = 0;
  virtual void SetLinked(bool Value) = 0;
};

struct IFXGammaCorrection : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{A64C55AC-4B0F-44B1-9CE7-C439977C9076}");
};

// Stream form after the base: a version-0 sub-chunk with GammaR, GammaG, GammaB (Singles),
// Linked and Inverted (Booleans). Linked only ties the values together in an editor.
class TFXGammaCorrectionProperty : public TBitmapFXProperty, public IFXGammaCorrectionProperty {
 public:
  PWK_CLASS_GUID(TFXGammaCorrectionProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D04}");
  PWK_PROPERTY_CLASS(TFXGammaCorrectionProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXGammaCorrectionProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  // Its page comes first.
  IPtr<IGUIDList> GetPropertySheets() override;

  float GetGammaB() override { return FGammaB; }
  float GetGammaG() override { return FGammaG; }
  float GetGammaR() override { return FGammaR; }
  bool GetInverted() override { return FInverted; }
  bool GetLinked() override { return FLinked; }
  void SetGammaB(float Value) override { FGammaB = Value; }
  void SetGammaG(float Value) override { FGammaG = Value; }
  void SetGammaR(float Value) override { FGammaR = Value; }
  void SetInverted(bool Value) override { FInverted = Value; }
  void SetLinked(bool Value) override { FLinked = Value; }

 private:
  float FGammaB = 1.0f, FGammaG = 1.0f, FGammaR = 1.0f;
  bool FLinked = true;
  bool FInverted = true;
};

class TFXGammaCorrection : public TBitmapFX, public virtual IFXGammaCorrection {
 public:
  PWK_BITMAPFX_CLASS(TFXGammaCorrection, TFXGammaCorrectionProperty, "{C9942C5B-DF85-47BD-9FCC-2D445CE459A3}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXGammaCorrection)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Bakes the matrix, then corrects in place.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
