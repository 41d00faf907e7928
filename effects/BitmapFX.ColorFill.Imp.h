// Colour fill ("Farbfüllung"): a colour laid over the whole picture with its own alpha,
// either keeping each pixel's transparency or merging with it.
#pragma once

#include "effects/BitmapFX.Imp.h"

// The top byte of the fill colour is its strength; there is no separate opacity parameter. The
// flag decides whether the picture's own alpha survives the fill or is merged with it.
struct IFXColorFillProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FDD8A99A-0BF6-48BF-9869-35A9F32C3F28}");
  virtual bool GetConsiderTransparency() = 0;
  virtual TColor32 GetFillColor() = 0;
  virtual void SetConsiderTransparency(bool Value) = 0;
  virtual void SetFillColor(TColor32 Value) = 0;
};

struct IFXColorFill : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{F80DBED1-9464-4581-AC7F-94ECBE1F1535}");
};

// Stream form after the base: a version-0 sub-chunk with FillColor (4 bytes) and
// ConsiderTransparency (Boolean).
class TFXColorFillProperty : public TBitmapFXProperty, public IFXColorFillProperty {
 public:
  PWK_CLASS_GUID(TFXColorFillProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D06}");
  PWK_PROPERTY_CLASS(TFXColorFillProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXColorFillProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  // Returns false without touching colour or flag when the base part cannot be read.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  bool GetConsiderTransparency() override { return FConsiderTransparency; }
  TColor32 GetFillColor() override { return FFillColor; }
  void SetConsiderTransparency(bool Value) override { FConsiderTransparency = Value; }
  // Takes the colour as it is, alpha included. With an alpha of 0 in the colour, the blend that
  // keeps transparency has a weight of 0.
  void SetFillColor(TColor32 Value) override { FFillColor = Value; }

 private:
  // White with an alpha of 0x64, which is 100 of 255 or about 39 %.
  TColor32 FFillColor = 0x64FFFFFFu;
  bool FConsiderTransparency = true;
};

// Reads colour and flag from the property object on each run.
class TFXColorFill : public TBitmapFX, public virtual IFXColorFill {
 public:
  PWK_BITMAPFX_CLASS(TFXColorFill, TFXColorFillProperty, "{B8CE0C38-AD41-406B-AAA0-57D735405CA6}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXColorFill)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Works in place and leaves the matrix as it is; a null or empty bitmap is returned unchanged.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
