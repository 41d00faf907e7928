// Shadow ("Schatten"): a soft drop shadow behind the picture, offset by a distance and an
// angle. The canvas grows so that both fit; the pending matrix moves so that the picture
// keeps its place.
#pragma once

#include "effects/BitmapFX.Imp.h"
#include "raster/PixelUnits.h"

struct IFXShadowProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EC8E12DB-3C6A-426E-940E-1EC2570B9EDE}");
  virtual uint8_t GetAlpha() = 0;
  virtual TUnitValue GetAngle() = 0;
  virtual uint8_t GetBlue() = 0;
  virtual TColor32 GetColor() = 0;
  virtual TUnitValue GetDistance() = 0;
  virtual uint8_t GetGreen() = 0;
  virtual uint8_t GetRed() = 0;
  virtual TUnitValue GetShadowSize() = 0;
  virtual bool GetUseImageColors() = 0;
  virtual void SetAlpha(uint8_t Value) = 0;
  virtual void SetAngle(const TUnitValue& Value) = 0;
  virtual void SetBlue(uint8_t Value) = 0;
  virtual void SetColor(TColor32 Value) = 0;
  virtual void SetDistance(const TUnitValue& Value) = 0;
  virtual void SetGreen(uint8_t Value) = 0;
  virtual void SetRed(uint8_t Value) = 0;
  virtual void SetShadowSize(const TUnitValue& Value) = 0;
  virtual void SetUseImageColors(bool Value) = 0;
};

struct IFXShadow : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{605C481B-F7EF-4B7B-8394-4F00C2AFE7B3}");
};

// Stream form after the base: a version-2 sub-chunk with Angle, Distance, ShadowSize (unit
// values), Alpha, Red, Green, Blue (bytes) and UseImageColors. Older sub-chunks hold three
// Singles for the unit values; version 0 has no colour bytes.
class TFXShadowProperty : public TBitmapFXProperty, public IFXShadowProperty {
 public:
  TFXShadowProperty();
  PWK_CLASS_GUID(TFXShadowProperty, "{6C1E8A52-0D3B-4E7F-9A21-5B4C3D2E1F62}");
  PWK_PROPERTY_CLASS(TFXShadowProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXShadowProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  uint8_t GetAlpha() override { return FAlpha; }
  TUnitValue GetAngle() override { return FAngle; }
  uint8_t GetBlue() override { return FBlue; }
  TColor32 GetColor() override {
    return (TColor32(FAlpha) << 24) | (TColor32(FRed) << 16) | (TColor32(FGreen) << 8) | FBlue;
  }
  TUnitValue GetDistance() override { return FDistance; }
  uint8_t GetGreen() override { return FGreen; }
  uint8_t GetRed() override { return FRed; }
  TUnitValue GetShadowSize() override { return FShadowSize; }
  bool GetUseImageColors() override { return FUseImageColors; }
  void SetAlpha(uint8_t Value) override { FAlpha = Value; }
  void SetAngle(const TUnitValue& Value) override { FAngle = Value; }
  void SetBlue(uint8_t Value) override { FBlue = Value; }
  void SetColor(TColor32 Value) override {
    FAlpha = uint8_t(Value >> 24);
    FRed = uint8_t(Value >> 16);
    FGreen = uint8_t(Value >> 8);
    FBlue = uint8_t(Value);
  }
  void SetDistance(const TUnitValue& Value) override { FDistance = Value; }
  void SetGreen(uint8_t Value) override { FGreen = Value; }
  void SetRed(uint8_t Value) override { FRed = Value; }
  void SetShadowSize(const TUnitValue& Value) override { FShadowSize = Value; }
  void SetUseImageColors(bool Value) override { FUseImageColors = Value; }

  // The unit systems of the lengths and of the angle.
  static IPtr<IUnitSystem> LengthUnitSystem();
  static IPtr<IUnitSystem> AngleUnitSystem();

 private:
  TUnitValue FDistance, FAngle, FShadowSize;
  uint8_t FAlpha = 170, FRed = 0, FGreen = 0, FBlue = 0;
  bool FUseImageColors = false;
};

class TFXShadow : public TBitmapFX, public virtual IFXShadow {
 public:
  PWK_BITMAPFX_CLASS(TFXShadow, TFXShadowProperty, "{C32F6BAC-6485-4BA3-8ADA-05CC7AA5469B}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXShadow)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Sizes that are not finite, or canvases past the per-image limit, raise EBitmapFXError
  // before anything is sized; a size below one pixel draws no shadow.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// The shadow's offset and radius in pixels for a W x H picture at DPI; false when a value
// is not finite or lies past 32 bits.
bool ShadowGeometry(TFXShadowProperty* P, int32_t W, int32_t H, float DPI, int32_t& Dx, int32_t& Dy, int32_t& R);
