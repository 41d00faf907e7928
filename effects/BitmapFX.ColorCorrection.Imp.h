// Colour correction ("Farbkorrektur"): fixed offsets added to the red, green and blue
// channels, clamped to 0..255.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXColorCorrectionProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{611FF364-8EDB-473F-A54E-15AB520158A6}");
  virtual int32_t GetB() = 0;
  virtual int32_t GetG() = 0;
  virtual int32_t GetR() = 0;
  virtual void SetB(int32_t Value) = 0;
  virtual void SetG(int32_t Value) = 0;
  virtual void SetR(int32_t Value) = 0;
};

struct IFXColorCorrection : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{D5CE8C85-4571-41D1-AD29-E1CF82CF851E}");
};

// Stream form after the base: a version-0 sub-chunk with R, G, B (Integers).
class TFXColorCorrectionProperty : public TBitmapFXProperty, public IFXColorCorrectionProperty {
 public:
  PWK_CLASS_GUID(TFXColorCorrectionProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D05}");
  PWK_PROPERTY_CLASS(TFXColorCorrectionProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXColorCorrectionProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  // The base part comes first. If it fails, the result is false and the three offsets keep their
  // old values.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  int32_t GetB() override { return FB; }
  int32_t GetG() override { return FG; }
  int32_t GetR() override { return FR; }
  // Stored without a range check, so a caller reads back exactly what was set. An offset of -300
  // stays -300 and takes a channel of 200 down to 0 when the effect runs.
  void SetB(int32_t Value) override { FB = Value; }
  void SetG(int32_t Value) override { FG = Value; }
  void SetR(int32_t Value) override { FR = Value; }

 private:
  // A fresh object therefore changes no channel.
  int32_t FB = 0, FG = 0, FR = 0;
};

// Holds no offsets of its own: they are fetched from the property object on each run, so a changed
// parameter takes effect at the next ApplyEffect.
class TFXColorCorrection : public TBitmapFX, public virtual IFXColorCorrection {
 public:
  PWK_BITMAPFX_CLASS(TFXColorCorrection, TFXColorCorrectionProperty, "{4F60F5AA-8F5E-4889-9A25-9E67E8EF2B41}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXColorCorrection)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // In place, without baking the matrix.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
