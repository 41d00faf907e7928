// The rotation ("Drehen"): a transformation that by default rotates the pixels themselves
// and scales the rotated picture up until it covers the whole canvas, keeping its size.
#pragma once

#include "effects/BitmapFX.Transformation.Imp.h"

// Carried by nodes the host keeps out of its own lists; nothing here queries it.
struct IInternalHidden : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CDA3EF34-1E21-4643-B436-AB89D1F00CE2}");
};

struct IFXRotationProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C931CF35-B338-4410-9FB4-1CE577288D33}");
  virtual bool GetCropStretchInnerRect() = 0;
  virtual void SetCropStretchInnerRect(bool Value) = 0;
};

struct IFXRotation : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{AA0CCAA9-2D9C-4249-9EC9-968AEEF3AAC2}");
};

// Stream form: the transformation's, then a version-0 sub-chunk with CropStretchInnerRect
// (read only from property version 1 on).
class TFXRotationProperty : public TFXTransformationProperty, public virtual IFXRotationProperty {
 public:
  TFXRotationProperty();
  PWK_CLASS_GUID(TFXRotationProperty, "{2F5DBEF0-6D11-4BA2-84CE-327B19B0E82C}");
  PWK_PROPERTY_CLASS(TFXRotationProperty)
  PWK_QUERY_INTERFACES(TFXTransformationProperty, IFXRotationProperty)
  using TFXTransformationProperty::LoadFromStream;
  using TFXTransformationProperty::SaveToStream;

  int32_t PropertyVersion() override { return 1; }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  bool GetCropStretchInnerRect() override { return FCropStretchInnerRect; }
  void SetCropStretchInnerRect(bool Value) override { FCropStretchInnerRect = Value; }

 private:
  bool FCropStretchInnerRect = true;
};

class TFXRotation : public TFXTransformation, public virtual IFXRotation, public virtual IInternalHidden {
 public:
  PWK_BITMAPFX_CLASS(TFXRotation, TFXRotationProperty, "{503637C4-26DC-4B7C-9681-8AF27694A0BF}")
  PWK_QUERY_INTERFACES(TFXTransformation, IFXRotation, IInternalHidden)
  using TFXTransformation::ApplyEffect;
  std::string GetText() override;
  // A picture without pixels stays as it is.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
