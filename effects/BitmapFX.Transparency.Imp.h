// Transparency ("Transparenz"): the picture's master alpha scaled; the pixels stay as they
// are until the engine bakes the master alpha.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXTransparencyProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2848C94C-DA8D-4493-B553-E158753CF640}");
  virtual uint32_t GetMasterAlpha() = 0;
  virtual void SetMasterAlpha(uint32_t Value) = 0;
};

struct IFXTransparency : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{251AB8F4-EAD5-443A-AD97-60E0596B377A}");
};

// Stream form after the base: a version-0 sub-chunk with MasterAlpha (Cardinal).
class TFXTransparencyProperty : public TBitmapFXProperty, public IFXTransparencyProperty {
 public:
  PWK_CLASS_GUID(TFXTransparencyProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D09}");
  PWK_PROPERTY_CLASS(TFXTransparencyProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXTransparencyProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  uint32_t GetMasterAlpha() override { return FMasterAlpha; }
  void SetMasterAlpha(uint32_t Value) override { FMasterAlpha = Value; }

 private:
  uint32_t FMasterAlpha = 128;
};

class TFXTransparency : public TBitmapFX, public virtual IFXTransparency {
 public:
  PWK_BITMAPFX_CLASS(TFXTransparency, TFXTransparencyProperty, "{42C59B53-2B34-4D88-BD87-A984E4E34A54}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXTransparency)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Master alpha := master alpha · MasterAlpha div 255, in 64 bits and at most 255.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// The scaled master alpha: Current · Factor div 255, at most 255.
uint32_t ScaledMasterAlpha(uint32_t Current, uint32_t Factor);
