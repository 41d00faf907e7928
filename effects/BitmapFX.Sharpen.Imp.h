// Sharpen ("Schärfen"): a sharpened copy laid over the picture with a master alpha.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXSharpenProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{29A3D5B5-2568-41E1-A67C-7E728012516E}");
  virtual int32_t GetSharpenValue() = 0;
  virtual void SetSharpenValue(int32_t Value) = 0;
};

struct IFXSharpen : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{59D8272A-2F12-4391-A112-1DE6EA0A1998}");
};

// Stream form after the base: a version-0 sub-chunk with SharpenValue (Integer).
class TFXSharpenProperty : public TBitmapFXProperty, public IFXSharpenProperty {
 public:
  PWK_CLASS_GUID(TFXSharpenProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D08}");
  PWK_PROPERTY_CLASS(TFXSharpenProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXSharpenProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  int32_t GetSharpenValue() override { return FSharpenValue; }
  void SetSharpenValue(int32_t Value) override { FSharpenValue = Value; }

 private:
  int32_t FSharpenValue = 100;
};

class TFXSharpen : public TBitmapFX, public virtual IFXSharpen {
 public:
  PWK_BITMAPFX_CLASS(TFXSharpen, TFXSharpenProperty, "{21532581-69C9-40EA-B706-24FD99CF147D}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXSharpen)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // The copy is drawn in the bitmap's own draw mode: blended with weight SharpenValue
  // (limited to 0..255) in dmBlend, replacing the picture in dmOpaque.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
