// Colorize ("Einfärben"): hue, saturation and lightness moved per pixel, or the picture
// toned in one hue.
#pragma once

#include "effects/BitmapFX.Imp.h"

// When Colorize is off, Hue is a shift in degrees that wraps around, and Saturation is a shift
// where 255 is the full range. When it is on, both set the tone outright and the pixel's own hue
// and saturation are dropped. Lightness is a shift either way.
struct IFXColorizeProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{067DFC1B-2F03-47BD-9675-CB3DED629A21}");
  virtual bool GetColorize() = 0;
  virtual int32_t GetHue() = 0;
  virtual int32_t GetLightness() = 0;
  virtual int32_t GetSaturation() = 0;
  virtual void SetColorize(bool Value) = 0;
  virtual void SetHue(int32_t Value) = 0;
  virtual void SetLightness(int32_t Value) = 0;
  virtual void SetSaturation(int32_t Value) = 0;
};

struct IFXColorize : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{FEFC19B2-F4E8-44C3-97F6-609D04B7FCC1}");
};

// Stream form after the base: a version-0 sub-chunk with Colorize (Boolean), Hue,
// Saturation and Lightness (Integers); older data ends before Lightness.
class TFXColorizeProperty : public TBitmapFXProperty, public IFXColorizeProperty {
 public:
  PWK_CLASS_GUID(TFXColorizeProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D07}");
  PWK_PROPERTY_CLASS(TFXColorizeProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXColorizeProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  bool GetColorize() override { return FColorize; }
  int32_t GetHue() override { return FHue; }
  int32_t GetLightness() override { return FLightness; }
  int32_t GetSaturation() override { return FSaturation; }
  void SetColorize(bool Value) override { FColorize = Value; }
  // Not wrapped here: 370 reads back as 370, and only the pixel rule turns it into a shift of 10
  // degrees.
  void SetHue(int32_t Value) override { FHue = Value; }
  void SetLightness(int32_t Value) override { FLightness = Value; }
  void SetSaturation(int32_t Value) override { FSaturation = Value; }

 private:
  bool FColorize = false;
  // With Colorize off, these zeros are the neutral setting, for which ApplyEffect returns before
  // it touches the bitmap.
  int32_t FHue = 0, FSaturation = 0, FLightness = 0;
};

// Takes its four parameters from the property object during the run and keeps no copy.
class TFXColorize : public TBitmapFX, public virtual IFXColorize {
 public:
  PWK_BITMAPFX_CLASS(TFXColorize, TFXColorizeProperty, "{17ECD36A-C31E-45E5-8A44-87339D5713F4}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXColorize)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Works in place, keeps alpha and leaves the matrix alone. With Colorize on, zeros are not
  // neutral: the picture is toned in hue 0 at about half saturation. A null or empty bitmap stays
  // as it is.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// One pixel through the colorize rule (alpha kept).
TColor32 ColorizePixel(TColor32 Pixel, bool Colorize, int32_t Hue, int32_t Saturation, int32_t Lightness);
