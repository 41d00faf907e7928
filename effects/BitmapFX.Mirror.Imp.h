// The mirrors ("Spiegeln"): the picture flipped about its centre line or one of its edges.
// With an edge as axis the flipped picture is moved by its own width or height in the
// pending matrix, so that it lies next to where the unflipped one was. The H and V variants
// differ only in their default axis.
#pragma once

#include "effects/BitmapFX.Imp.h"

enum TMirrorType : uint8_t {
  mtHorizontallyCentered = 0,
  mtVerticallyCentered = 1,
  mtLeft = 2,
  mtRight = 3,
  mtTop = 4,
  mtBottom = 5
};

struct IFXMirrorProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{671B2F36-5A7A-40B2-A71F-E92FB83E0604}");
  virtual TMirrorType GetMirrorType() = 0;
  virtual void SetMirrorType(TMirrorType Value) = 0;
};
struct IFXMirrorHProperty : virtual IFXMirrorProperty {
  PWK_INTERFACE(IFXMirrorProperty, "{FB4A9335-94A9-4BB3-A56A-6DAB32538C57}");
};
struct IFXMirrorVProperty : virtual IFXMirrorProperty {
  PWK_INTERFACE(IFXMirrorProperty, "{781F3D90-46F5-407C-850C-E4A5103F5A80}");
};

struct IFXMirror : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{59673C0B-331C-4B05-B80C-4FC6EA9F775F}");
};
struct IFXMirrorH : virtual IFXMirror {
  PWK_INTERFACE(IFXMirror, "{C1B7378F-5521-4EA5-BAF1-07A09F404DE6}");
};
struct IFXMirrorV : virtual IFXMirror {
  PWK_INTERFACE(IFXMirror, "{25FAD010-F204-485B-915C-8E3E4FE44820}");
};

// Stream form after the base: a version-0 sub-chunk with the mirror type as one byte.
class TFXMirrorProperty : public TBitmapFXProperty, public virtual IFXMirrorProperty {
 public:
  PWK_CLASS_GUID(TFXMirrorProperty, "{7A9C2E41-0B3D-4F6A-8E15-2C4D6B8A0F31}");
  PWK_PROPERTY_CLASS(TFXMirrorProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXMirrorProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TMirrorType GetMirrorType() override { return FAlign; }
  void SetMirrorType(TMirrorType Value) override { FAlign = Value; }

 protected:
  TMirrorType FAlign = mtHorizontallyCentered;
};

class TFXMirrorHProperty : public TFXMirrorProperty, public virtual IFXMirrorHProperty {
 public:
  PWK_CLASS_GUID(TFXMirrorHProperty, "{7A9C2E41-0B3D-4F6A-8E15-2C4D6B8A0F32}");
  PWK_PROPERTY_CLASS(TFXMirrorHProperty)
  PWK_QUERY_INTERFACES(TFXMirrorProperty, IFXMirrorHProperty)
  IPtr<IGUIDList> GetPropertySheets() override { return nullptr; }
};

class TFXMirrorVProperty : public TFXMirrorProperty, public virtual IFXMirrorVProperty {
 public:
  TFXMirrorVProperty() { FAlign = mtVerticallyCentered; }
  PWK_CLASS_GUID(TFXMirrorVProperty, "{7A9C2E41-0B3D-4F6A-8E15-2C4D6B8A0F33}");
  PWK_PROPERTY_CLASS(TFXMirrorVProperty)
  PWK_QUERY_INTERFACES(TFXMirrorProperty, IFXMirrorVProperty)
  IPtr<IGUIDList> GetPropertySheets() override { return nullptr; }
};

class TFXMirror : public TBitmapFX, public virtual IFXMirror {
 public:
  PWK_BITMAPFX_CLASS(TFXMirror, TFXMirrorProperty, "{226EFAF1-E75F-469E-8464-C2FB4515B155}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXMirror)
  using TBitmapFX::ApplyEffect;
  std::string GetText() override;
  // Bakes the pending matrix, flips, and for an edge axis moves the matrix by the size.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

class TFXMirrorH : public TFXMirror, public virtual IFXMirrorH {
 public:
  PWK_BITMAPFX_CLASS(TFXMirrorH, TFXMirrorHProperty, "{067AF836-FF6E-4A99-8AC4-257D50672B9C}")
  PWK_QUERY_INTERFACES(TFXMirror, IFXMirrorH)
};

class TFXMirrorV : public TFXMirror, public virtual IFXMirrorV {
 public:
  PWK_BITMAPFX_CLASS(TFXMirrorV, TFXMirrorVProperty, "{BB9E0390-4603-4DB5-9A10-1A7F968B7900}")
  PWK_QUERY_INTERFACES(TFXMirror, IFXMirrorV)
};
