// The transformation ("Transformation"): one of translate, rotate, scale or skew, mostly as a
// factor of the pending matrix; scaling can resample the pixels at once instead.
#pragma once

#include "effects/BitmapFX.Imp.h"
#include "effects/BitmapFX.TransformationData.h"
#include "effects/RandomGenerator.h"

enum TTransformationType : uint8_t { ttTranslate = 0, ttRotate = 1, ttScale = 2, ttSkew = 3 };

struct IFXTransformationProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{13FBAB4E-C5BD-4348-BDCE-2FB8488549C5}");
  virtual bool GetInvertIfPortrait() = 0;
  virtual TUnitValue GetRandomRotAngle() = 0;
  virtual TUnitValue GetRotAngle() = 0;
  virtual TUnitValue GetRotCenterX() = 0;
  virtual TUnitValue GetRotCenterY() = 0;
  virtual bool GetScaleRelative() = 0;
  virtual TUnitValue GetScaleX() = 0;
  virtual TUnitValue GetScaleY() = 0;
  virtual TScaleMode GetScaleMode() = 0;
  virtual TUnitValue GetSkewX() = 0;
  virtual TUnitValue GetSkewY() = 0;
  virtual TTransformationData GetTransformation() = 0;
  virtual TTransformationType GetTransformationType() = 0;
  virtual TUnitValue GetTransX() = 0;
  virtual TUnitValue GetTransY() = 0;
  virtual void SetInvertIfPortrait(bool Value) = 0;
  virtual void SetRandomRotAngle(const TUnitValue& Value) = 0;
  virtual void SetRotAngle(const TUnitValue& Value) = 0;
  virtual void SetRotCenterX(const TUnitValue& Value) = 0;
  virtual void SetRotCenterY(const TUnitValue& Value) = 0;
  virtual void SetScaleRelative(bool Value) = 0;
  virtual void SetScaleX(const TUnitValue& Value) = 0;
  virtual void SetScaleY(const TUnitValue& Value) = 0;
  virtual void SetScaleMode(TScaleMode Value) = 0;
  virtual void SetSkewX(const TUnitValue& Value) = 0;
  virtual void SetSkewY(const TUnitValue& Value) = 0;
  virtual void SetTransformation(const TTransformationData& Value) = 0;
  virtual void SetTransformationType(TTransformationType Value) = 0;
  virtual void SetTransX(const TUnitValue& Value) = 0;
  virtual void SetTransY(const TUnitValue& Value) = 0;
};

struct IFXTransformation : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{9092B32E-AA90-476F-9CFE-B800242B59C2}");
};

// Stream form after the base: a version-3 sub-chunk with the transformation data sub-chunk,
// HQScale (Boolean) and the type (one byte). Version 0 holds the legacy data inline.
class TFXTransformationProperty : public TBitmapFXProperty, public virtual IFXTransformationProperty {
 public:
  TFXTransformationProperty();
  PWK_CLASS_GUID(TFXTransformationProperty, "{826D5C18-C766-432A-B064-48F9F483B6BD}");
  PWK_PROPERTY_CLASS(TFXTransformationProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXTransformationProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  bool GetInvertIfPortrait() override { return FTransformation.ScaleOptions & ScaleOpt(soInvertIfPortrait); }
  TUnitValue GetRandomRotAngle() override { return FTransformation.RandomRotAngle; }
  TUnitValue GetRotAngle() override { return FTransformation.RotAngle; }
  TUnitValue GetRotCenterX() override { return FTransformation.RotCenterX; }
  TUnitValue GetRotCenterY() override { return FTransformation.RotCenterY; }
  bool GetScaleRelative() override { return FTransformation.ScaleOptions & ScaleOpt(soRelative); }
  TUnitValue GetScaleX() override { return FTransformation.ScaleX; }
  TUnitValue GetScaleY() override { return FTransformation.ScaleY; }
  TScaleMode GetScaleMode() override { return FTransformation.ScaleMode; }
  TUnitValue GetSkewX() override { return FTransformation.SkewX; }
  TUnitValue GetSkewY() override { return FTransformation.SkewY; }
  TTransformationData GetTransformation() override { return FTransformation; }
  TTransformationType GetTransformationType() override { return FTransformationType; }
  TUnitValue GetTransX() override { return FTransformation.TransX; }
  TUnitValue GetTransY() override { return FTransformation.TransY; }
  void SetInvertIfPortrait(bool Value) override { SetOption(soInvertIfPortrait, Value); }
  void SetRandomRotAngle(const TUnitValue& Value) override { FTransformation.RandomRotAngle = Value; }
  void SetRotAngle(const TUnitValue& Value) override { FTransformation.RotAngle = Value; }
  void SetRotCenterX(const TUnitValue& Value) override { FTransformation.RotCenterX = Value; }
  void SetRotCenterY(const TUnitValue& Value) override { FTransformation.RotCenterY = Value; }
  void SetScaleRelative(bool Value) override { SetOption(soRelative, Value); }
  void SetScaleX(const TUnitValue& Value) override { FTransformation.ScaleX = Value; }
  void SetScaleY(const TUnitValue& Value) override { FTransformation.ScaleY = Value; }
  void SetScaleMode(TScaleMode Value) override { FTransformation.ScaleMode = Value; }
  void SetSkewX(const TUnitValue& Value) override { FTransformation.SkewX = Value; }
  void SetSkewY(const TUnitValue& Value) override { FTransformation.SkewY = Value; }
  void SetTransformation(const TTransformationData& Value) override { FTransformation = Value; }
  void SetTransformationType(TTransformationType Value) override { FTransformationType = Value; }
  void SetTransX(const TUnitValue& Value) override { FTransformation.TransX = Value; }
  void SetTransY(const TUnitValue& Value) override { FTransformation.TransY = Value; }
  bool GetHQScale() const { return FHQScale; }
  void SetHQScale(bool Value) { FHQScale = Value; }

  // The matrix of the node's one transformation for a picture occupying Rect.
  void Matrix(float DPI, const TRect& Rect, TRandom& Random, TFloatMatrix& M);

 protected:
  void SetOption(TScaleOption O, bool On) {
    if (On)
      FTransformation.ScaleOptions |= ScaleOpt(O);
    else
      FTransformation.ScaleOptions &= TScaleOptions(~ScaleOpt(O));
  }
  TTransformationData FTransformation;
  TTransformationType FTransformationType = ttRotate;
  bool FHQScale = true;
};

// The scale values of a picture (exchanged for a portrait one when asked).
void ScaleValuesFor(const TTransformationData& T, int32_t W, int32_t H, TUnitValue& VX, TUnitValue& VY);
// The growth in pixels that a relative scale value asks for: its difference to 5 cm in its own
// unit, measured at the node's resolution (pixels count at that resolution too).
double ScaleGrowthPixels(const TUnitValue& V, float DPI);

// The number of quarter turns (0..3, counter-clockwise on screen as the matrix turns a
// positive angle) that Degrees makes when it is a whole multiple of 90 degrees, within
// the noise of a unit conversion; -1 for any other angle.
int QuarterTurns(double Degrees);
// Bitmap turned counter-clockwise by Quarters quarter turns as a permutation of its pixels
// (nothing resampled, every pixel kept), in a new bitmap with Bitmap's draw settings;
// Bitmap itself for no turn or no pixels.
IPtr<IBitmap32> TurnedByQuarters(const IPtr<IBitmap32>& Bitmap, int Quarters);

class TFXTransformation : public TBitmapFX, public virtual IFXTransformation, public virtual IRandomSeed {
 public:
  PWK_BITMAPFX_CLASS(TFXTransformation, TFXTransformationProperty, "{5D69A182-F5EA-4FE3-9287-C4957DDC3CB0}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXTransformation, IRandomSeed)
  using TBitmapFX::ApplyEffect;
  std::string GetText() override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
  int64_t GetSeed() override { return FSeed; }
  void SetSeed(int64_t Value) override { FSeed = Value; }

 protected:
  // Resamples the picture to the requested size (raises EBitmapFXError for a size that is
  // not finite, negative or beyond the per-image limit).
  void ApplyHQScale(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, float DPI);
  // A turn by a whole number of quarter turns and nothing else (no random spread): the
  // pixels are permuted at once and Matrix (a pure translation) takes only the whole-pixel
  // place where a baked turn would have put them. False, changing nothing, for any other
  // node or a picture without pixels.
  bool ApplyQuarterTurn(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix);
  TFXTransformationProperty* TransformationProperties() const {
    return static_cast<TFXTransformationProperty*>(FProperties);
  }
  int64_t FSeed = 0;
};
