// Border ("Rand"): a margin added around the picture, painted plain, as a two-colour
// gradient, as a raised frame or as a stipple pattern. The picture keeps its place in the
// composition: the pending matrix moves by the left and top margins.
#pragma once

#include "effects/BitmapFX.Imp.h"

enum TBorderStyle : uint8_t { bsSimple, bsGradient, bs3D, bsStipple };
enum TGradientDirection : uint8_t { gdVert, gdHorz, gdCenter };

struct IFXBorderProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F3DA1D65-D00E-4FF8-982C-9C256020521A}");
  virtual TUnitValueRect GetBorderSize() = 0;
  virtual TBorderStyle GetBorderStyle() = 0;
  virtual bool GetComplex() = 0;
  virtual TColor32 GetEndColor() = 0;
  virtual TGradientDirection GetGradientDirection() = 0;
  virtual TUnitValue GetSimpleBorderSize() = 0;
  virtual TColor32 GetStartColor() = 0;
  virtual int32_t GetStippleRepeatCount() = 0;
  virtual void SetBorderSize(const TUnitValueRect& Value) = 0;
  virtual void SetBorderSize(const TUnitValue& vLeft, const TUnitValue& vTop, const TUnitValue& vRight,
                             const TUnitValue& vBottom) = 0;
  virtual void SetBorderStyle(TBorderStyle Value) = 0;
  virtual void SetComplex(bool Value) = 0;
  virtual void SetEndColor(TColor32 Value) = 0;
  virtual void SetGradientDirection(TGradientDirection Value) = 0;
  virtual void SetSimpleBorderSize(const TUnitValue& Value) = 0;
  virtual void SetStartColor(TColor32 Value) = 0;
  virtual void SetStippleRepeatCount(int32_t Value) = 0;
};

struct IFXBorder : virtual IBitmapFX {
  PWK_INTERFACE_NOGUID(IBitmapFX);
};

// Stream form after the base: a version-1 sub-chunk with Complex, SimpleBorderSize (a unit
// value), BorderSize (a unit value rectangle), StartColor, EndColor, BorderStyle (1 byte),
// GradientDirection (1 byte) and StippleRepeatCount (Integer). Version-0 data holds a Single
// and four Doubles instead of the unit values, in the legacy unit.
class TFXBorderProperty : public TBitmapFXProperty, public IFXBorderProperty {
 public:
  TFXBorderProperty();
  PWK_CLASS_GUID(TFXBorderProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D0B}");
  PWK_PROPERTY_CLASS(TFXBorderProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXBorderProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  TUnitValueRect GetBorderSize() override { return FBorderSize; }
  TBorderStyle GetBorderStyle() override { return FBorderStyle; }
  bool GetComplex() override { return FComplex; }
  TColor32 GetEndColor() override { return FEndColor; }
  TGradientDirection GetGradientDirection() override { return FGradientDirection; }
  TUnitValue GetSimpleBorderSize() override { return FSimpleBorderSize; }
  TColor32 GetStartColor() override { return FStartColor; }
  int32_t GetStippleRepeatCount() override { return FStippleRepeatCount; }
  void SetBorderSize(const TUnitValueRect& Value) override { FBorderSize = Value; }
  void SetBorderSize(const TUnitValue& vLeft, const TUnitValue& vTop, const TUnitValue& vRight,
                     const TUnitValue& vBottom) override {
    FBorderSize = TUnitValueRect::Create(vLeft, vTop, vRight, vBottom);
  }
  void SetBorderStyle(TBorderStyle Value) override { FBorderStyle = Value; }
  void SetComplex(bool Value) override { FComplex = Value; }
  void SetEndColor(TColor32 Value) override { FEndColor = Value; }
  void SetGradientDirection(TGradientDirection Value) override { FGradientDirection = Value; }
  void SetSimpleBorderSize(const TUnitValue& Value) override { FSimpleBorderSize = Value; }
  void SetStartColor(TColor32 Value) override { FStartColor = Value; }
  void SetStippleRepeatCount(int32_t Value) override { FStippleRepeatCount = Value; }

  // The unit system of the widths.
  static IPtr<IUnitSystem> UnitSystem();

 private:
  TUnitValueRect FBorderSize;
  TBorderStyle FBorderStyle = bsSimple;
  bool FComplex = false;
  TColor32 FEndColor = 0xFF000000u;
  TGradientDirection FGradientDirection = gdHorz;
  TUnitValue FSimpleBorderSize;
  TColor32 FStartColor = 0xFFFF0000u;
  int32_t FStippleRepeatCount = 2;
};

class TFXBorder : public TBitmapFX, public virtual IFXBorder {
 public:
  PWK_BITMAPFX_CLASS(TFXBorder, TFXBorderProperty, "{02953A6A-2F6C-4151-946A-168A7E345FB1}")
  PWK_QUERY_INTERFACES(TBitmapFX)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // Bakes the matrix, replaces Bitmap with the larger canvas and moves the matrix. A canvas
  // past the per-image limit raises EBitmapFXError before anything is sized.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// The width in pixels of V on a W x H picture at DPI: 0 for exactly 0 (or a failed
// conversion), otherwise at least 1.
int32_t BorderWidthPixels(const TUnitValue& V, int32_t W, int32_t H, float DPI);
