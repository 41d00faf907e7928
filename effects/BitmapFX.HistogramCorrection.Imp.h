// Levels correction ("Histogramm"): each chosen channel is stretched between the levels at
// the histogram percentiles that the black and white point colours name.
#pragma once

#include "effects/BitmapFX.Imp.h"
#include "raster/BitmapTools.h"

struct IFXHistogramCorrectionProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CD08ADB2-64E3-4D93-8BCF-5B00BC70D930}");
  virtual TColor32 GetBlackPoint() = 0;
  virtual TDNHistogramChannelCombineMode GetChannelCombineMode() = 0;
  virtual TDNHistogramChannels GetChannels() = 0;
  virtual TColor32 GetWhitePoint() = 0;
  virtual void SetBlackPoint(TColor32 Value) = 0;
  virtual void SetChannelCombineMode(TDNHistogramChannelCombineMode Value) = 0;
  virtual void SetChannels(TDNHistogramChannels Value) = 0;
  virtual void SetWhitePoint(TColor32 Value) = 0;
};

struct IFXHistogramCorrection : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{8233B0E9-01B9-4950-9627-C4E38F36C0A6}");
};

// Stream form after the base: a version-0 sub-chunk with BlackPoint and WhitePoint (4 bytes
// each), the combine mode (1 byte), the channel count and one byte per channel ordinal.
class TFXHistogramCorrectionProperty : public TBitmapFXProperty, public IFXHistogramCorrectionProperty {
 public:
  PWK_CLASS_GUID(TFXHistogramCorrectionProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D01}");
  PWK_PROPERTY_CLASS(TFXHistogramCorrectionProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXHistogramCorrectionProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TColor32 GetBlackPoint() override { return FBlackPoint; }
  TDNHistogramChannelCombineMode GetChannelCombineMode() override { return FChannelCombineMode; }
  TDNHistogramChannels GetChannels() override { return FChannels; }
  TColor32 GetWhitePoint() override { return FWhitePoint; }
  void SetBlackPoint(TColor32 Value) override { FBlackPoint = Value; }
  void SetChannelCombineMode(TDNHistogramChannelCombineMode Value) override { FChannelCombineMode = Value; }
  void SetChannels(TDNHistogramChannels Value) override { FChannels = Value; }
  void SetWhitePoint(TColor32 Value) override { FWhitePoint = Value; }

  // BlackPoint and WhitePoint := the darkest and brightest colours of Src.
  void AutoFindBlackWhite(const IPtr<IBitmap32>& Src);

 protected:
  TColor32 FBlackPoint = 0xFF000000u;
  TColor32 FWhitePoint = 0xFFFFFFFFu;
  TDNHistogramChannels FChannels = hgcsRGB;
  TDNHistogramChannelCombineMode FChannelCombineMode = hgccmMiddle;
};

class TFXHistogramCorrection : public TBitmapFX, public virtual IFXHistogramCorrection {
 public:
  PWK_BITMAPFX_CLASS(TFXHistogramCorrection, TFXHistogramCorrectionProperty, "{FDFB1754-B8F5-47AF-8900-C214EE43DE16}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXHistogramCorrection)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Bakes the matrix, then leaves the corrected copy in Bitmap.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// The levels stretch of a baked bitmap with the parameters of P (shared with the automatic
// exposure correction). Bitmap is nil when the channel set is refused.
void ApplyHistogramCorrectionOf(IPtr<IBitmap32>& Bitmap, TFXHistogramCorrectionProperty* P);
