// The collage ("Vervielfachen"): each child branch runs on its own copy of the picture and
// the branch results are laid over each other (the engine composes them). Its parameters:
// whether the untouched input is the first layer, and how later layers are combined.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXCollageProperty1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CF7221A6-86A8-425C-95D2-C2A82063C066}");
  virtual bool GetKeepOriginal() = 0;
  virtual void SetKeepOriginal(bool Value) = 0;
};

struct IFXCollageProperty : virtual IFXCollageProperty1 {
  PWK_INTERFACE(IFXCollageProperty1, "{78F6F512-D052-4E4E-B3C9-5D71518FA7FE}");
  virtual TFXBlendOp GetBlendOp() = 0;
  virtual void SetBlendOp(TFXBlendOp Value) = 0;
};

struct IFXCollage : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{7D2C536C-07D1-41D6-BC03-8FE13BE2316D}");
};

// Stream form after the base: a version-1 sub-chunk with KeepOriginal (Boolean) and BlendOp
// (one byte). Version 0 holds KeepOriginal only (BlendOp reads as fboMerge); a blend byte
// outside the enumeration reads as fboMerge too.
class TFXCollageProperty : public TBitmapFXProperty, public IFXCollageProperty {
 public:
  PWK_CLASS_GUID(TFXCollageProperty, "{A168587A-EBCD-4122-B852-2BAA4D6D7B2A}");
  PWK_PROPERTY_CLASS(TFXCollageProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXCollageProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  bool GetKeepOriginal() override { return FKeepOriginal; }
  void SetKeepOriginal(bool Value) override { FKeepOriginal = Value; }
  TFXBlendOp GetBlendOp() override { return FBlendOp; }
  void SetBlendOp(TFXBlendOp Value) override { FBlendOp = Value; }

 private:
  bool FKeepOriginal = false;
  TFXBlendOp FBlendOp = fboMerge;
};

class TFXCollage : public TBitmapFXCustomCollage, public virtual IFXCollage, public virtual IBitmapFXBlendOp {
 public:
  PWK_BITMAPFX_CLASS(TFXCollage, TFXCollageProperty, "{0DC04F91-8A92-4626-A423-1208A8B0EB29}")
  PWK_QUERY_INTERFACES(TBitmapFXCustomCollage, IFXCollage, IBitmapFXBlendOp)
  using TBitmapFXCustomCollage::ApplyEffect;

  std::string GetText() override;
  // Both read the parameter object at the moment of the call.
  bool KeepOriginal() override { return Properties()->GetKeepOriginal(); }
  TFXBlendOp GetBlendOp() override { return Properties()->GetBlendOp(); }
};
