// Contour ("Kontur"): a band of colour along the outline of the picture's opaque shape,
// inside it, outside it or across it, coloured from a signed distance field. Bands outside
// the shape grow the canvas by their width; the pending matrix moves to match.
#pragma once

#include "effects/BitmapFX.Imp.h"
#include "raster/PixelUnits.h"

enum TContourType : uint8_t { ctInner, ctOuter, ctBoth };

struct IFXContourProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{294A2153-7BB7-427E-AB3F-641A0F958086}");
  virtual TColor32 GetBorderColor() = 0;
  virtual TContourType GetContourType() = 0;
  virtual float GetShapeOpacity() = 0;
  virtual TUnitValue GetWidth() = 0;
  virtual void SetBorderColor(TColor32 Value) = 0;
  virtual void SetContourType(TContourType Value) = 0;
  virtual void SetShapeOpacity(float Value) = 0;
  virtual void SetWidth(const TUnitValue& Value) = 0;
};

struct IFXContour : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{9E10FD17-2CE6-4A61-BF98-F48F474363D4}");
};

// Stream form after the base: a version-2 sub-chunk with Width (a unit value), BorderColor
// (Integer), ShapeOpacity (Single) and ContourType (1 byte). Older sub-chunks hold the width
// as a Single in centimetres; version 0 has three dropped Singles instead of the opacity.
class TFXContourProperty : public TBitmapFXProperty, public IFXContourProperty {
 public:
  TFXContourProperty();
  PWK_CLASS_GUID(TFXContourProperty, "{6C1E8A52-0D3B-4E7F-9A21-5B4C3D2E1F60}");
  PWK_PROPERTY_CLASS(TFXContourProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXContourProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TColor32 GetBorderColor() override { return FBorderColor; }
  TContourType GetContourType() override { return FContourType; }
  float GetShapeOpacity() override { return FShapeOpacity; }
  TUnitValue GetWidth() override { return FWidth; }
  void SetBorderColor(TColor32 Value) override { FBorderColor = Value; }
  void SetContourType(TContourType Value) override { FContourType = Value; }
  void SetShapeOpacity(float Value) override { FShapeOpacity = Value; }
  void SetWidth(const TUnitValue& Value) override { FWidth = Value; }

  // The unit system of the width.
  static IPtr<IUnitSystem> UnitSystem();

 private:
  TUnitValue FWidth;
  TColor32 FBorderColor = 0xFFFF0000u;
  TContourType FContourType = ctOuter;
  float FShapeOpacity = 1.0f;
};

class TFXContour : public TBitmapFX, public virtual IFXContour {
 public:
  PWK_BITMAPFX_CLASS(TFXContour, TFXContourProperty, "{0126FF7D-BFC4-4A6B-B381-58A62C9417E8}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXContour)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
  // Bakes the matrix, grows the canvas by the band's margin and colours it: the contour
  // shaders, or the glow shaders when Glow. A width that is not finite or a canvas past the
  // per-image limit raises EBitmapFXError before anything is sized.
  void ApplyEffect_SDF(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, bool Glow = false);
};

// The band width in pixels of a W x H picture at DPI for the contour type.
float ContourBandWidth(const TUnitValue& Width, TContourType Type, int32_t W, int32_t H, float DPI);
