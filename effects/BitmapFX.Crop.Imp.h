// The crop ("Zuschneiden"): a rectangle cut out of the picture. Four margins (percent of the
// side, pixels, or lengths at the node's resolution), the set of sides that are cropped at
// all, and an offset by which the cut-out moves in the pending matrix. The rotation angle is
// kept and stored but does not take part in rendering.
#pragma once

#include "effects/BitmapFX.Imp.h"
#include "raster/RectTools.h"

enum TCropPosition : uint8_t { cpLeft = 0, cpTop = 1, cpRight = 2, cpBottom = 3 };
// Bit n for TCropPosition n.
using TCropPositionSet = uint8_t;
inline constexpr TCropPositionSet CropPos(TCropPosition P) { return TCropPositionSet(1u << P); }
inline constexpr TCropPositionSet AllCropPositions = 0x0F;

struct IFXCropProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{595CA71D-0AE9-4C77-A950-6CD3EB3377BA}");
  virtual TUnitValueSize GetCropOffset() = 0;
  virtual TCropPositionSet GetCropPositions() = 0;
  virtual TUnitValue GetCropRotAngle() = 0;
  virtual TUnitValueRect GetCropSize() = 0;
  virtual void SetCropOffset(const TUnitValueSize& Value) = 0;
  virtual void SetCropPositions(TCropPositionSet Value) = 0;
  virtual void SetCropRotAngle(const TUnitValue& Value) = 0;
  virtual void SetCropSize(const TUnitValueRect& Value) = 0;
};

struct IFXCrop : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{26859E45-E9E3-412C-8331-60D649804F8C}");
};

// Stream form after the base: a version-1 sub-chunk with the margins (rectangle), the
// positions (one byte), the offset (size) and the angle. Version 0 is the older fixed layout
// of pixel, centimetre and percent numbers.
class TFXCropProperty : public TBitmapFXProperty, public virtual IFXCropProperty {
 public:
  TFXCropProperty() { ResetCropDefaults(); }
  PWK_CLASS_GUID(TFXCropProperty, "{4C1D8E52-7A3B-4E69-9F20-1B5C6D7E8F90}");
  PWK_PROPERTY_CLASS(TFXCropProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXCropProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  int32_t PropertyVersion() override { return 3; }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TUnitValueSize GetCropOffset() override { return FCropOffset; }
  TCropPositionSet GetCropPositions() override { return FCropPositions; }
  TUnitValue GetCropRotAngle() override { return FCropRotAngle; }
  TUnitValueRect GetCropSize() override { return FCropSize; }
  void SetCropOffset(const TUnitValueSize& Value) override { FCropOffset = Value; }
  void SetCropPositions(TCropPositionSet Value) override { FCropPositions = Value; }
  void SetCropRotAngle(const TUnitValue& Value) override { FCropRotAngle = Value; }
  // Pixel sides snap outwards: Left and Top down, Right and Bottom up.
  void SetCropSize(const TUnitValueRect& Value) override;
  virtual void ResetCropDefaults();

 private:
  bool LoadLegacy(const IPtr<IDNFStream>& DNF, int32_t Size, int32_t HeaderVersion);
  TUnitValueRect FCropSize;
  TCropPositionSet FCropPositions = AllCropPositions;
  TUnitValueSize FCropOffset;
  TUnitValue FCropRotAngle;
};

struct TCropOffset {
  float X = 0, Y = 0;
};
// The cut-out of the parameters for a Width x Height picture; the outputs stay untouched
// when the object offers no IFXProperty (the DPI comes from there).
void CalcCropGeometry(const IPtr<IFXCropProperty>& Crop, int32_t Width, int32_t Height, TDoubleRect& Rect,
                      TCropOffset& Offset);

class TFXCrop : public TBitmapFX, public virtual IFXCrop {
 public:
  PWK_BITMAPFX_CLASS(TFXCrop, TFXCropProperty, "{FE922B55-6282-48FA-9B9F-6E43BE733996}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXCrop)
  using TBitmapFX::ApplyEffect;
  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};
