// The geometric parameters of a recipe step as one value record: an offset, a rotation with
// a random spread and a centre, a target size or scale factor with its options, and a skew.
// The transformation and rotation effects keep one in their parameter object; its stream and
// JSON forms are here.
#pragma once

#include <cstdint>

#include "framework/DNFStreamInt.h"
#include "json/jsonobject.h"
#include "raster/PixelUnits.h"

enum TScaleOption : uint8_t { soInvertIfPortrait = 0, soRelative = 1 };
// Bit 0 soInvertIfPortrait, bit 1 soRelative.
using TScaleOptions = uint8_t;
inline constexpr TScaleOptions ScaleOpt(TScaleOption O) { return TScaleOptions(1u << O); }

enum TScaleMode : uint8_t { smStretch = 0, smProportional = 1, smProportionalMax = 2, smProportionalCrop = 3 };

struct TTransformationData {
  TUnitValue TransX, TransY, RotAngle, RandomRotAngle, RotCenterX, RotCenterY, ScaleX, ScaleY;
  TScaleOptions ScaleOptions = 0;
  TScaleMode ScaleMode = smStretch;
  TUnitValue SkewX, SkewY;

  static TTransformationData Create(const IPtr<IUnitSystem>& RotUnitSystem, const IPtr<IUnitSystem>& RotCenterUnitSystem,
                                    const IPtr<IUnitSystem>& TranslationUnitSystem,
                                    const IPtr<IUnitSystem>& ScaleUnitSystem, const IPtr<IUnitSystem>& SkewUnitSystem);
  // The systems the effects use (angle, percent, length with pixels twice, length with angle).
  static TTransformationData CreateDefault();

  // One version-3 sub-chunk; false on an error (the sub-chunk closed all the same).
  bool SaveToStream(const IPtr<IDNFStream>& DNF) const;
  // The legacy form (inside the caller's sub-chunk) or the current sub-chunk; false on an
  // error. Transformationtype receives the type older versions kept inside the data, -1 when
  // none; ScaleFromBounds the overlay flag of the legacy form.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, bool Legacy, bool AssumeOverlay, int32_t& Transformationtype,
                      bool& ScaleFromBounds);
  void SaveToJSON(const IPtr<IJsonObject>& JSON) const;
  // Raises EBitmapFXJSONValue for a unit value that cannot be held.
  static TTransformationData LoadFromJSON(const IPtr<IJsonObject>& JSON, const TTransformationData& Def);
};

std::string ScaleModeToJSONName(TScaleMode M);
TScaleMode JSONNameToScaleMode(const std::string& Name);
