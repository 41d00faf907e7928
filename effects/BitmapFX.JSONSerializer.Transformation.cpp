/*
 * Reads and writes transformation nodes, and rotation nodes as an extension of them. The calls
 * form a chain: the rotation serializer runs the transformation serializer, which runs the base
 * class, and each step adds its own keys to the same effect or node object. The transformation
 * data lies directly in the node, not in an object of its own.
 */
#include "effects/BitmapFX.JSONSerializer.Transformation.h"

TTransformationType JSONNameToTransformationType(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "rotate") return ttRotate;
  if (n == "scale") return ttScale;
  if (n == "skew") return ttSkew;
  // "offset" has no test of its own, so it ends here together with unknown and empty names:
  // "Rotate" gives ttRotate, "turn" gives ttTranslate.
  return ttTranslate;
}

std::string TransformationTypeToJSONName(TTransformationType T) {
  switch (T) {
    case ttRotate: return "rotate";
    case ttScale: return "scale";
    case ttSkew: return "skew";
    // Values without a case are written as "offset", which reads back as ttTranslate.
    default: return "offset";
  }
}

namespace {
// The serializer's own defaults: skews in centimetres, everything else as the record's.
TTransformationData JSONDefaults() {
  TTransformationData d = TTransformationData::CreateDefault();
  const IPtr<IUnitSystem>& skew = PixelUnitSystems().LengthWithPixelAbsPixelAndAngle;
  // A node without skew keys ends with zero skews whose unit is the centimetre, not the unit
  // CreateDefault gives them.
  d.SkewX = TUnitValue::Create(skew, 0, utCentimeter, 0);
  d.SkewY = TUnitValue::Create(skew, 0, utCentimeter, 0);
  return d;
}
}  // namespace

bool TFXTransformationJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXTransformationProperty> p = FXParameters<IFXTransformationProperty>(Fx);
  if (!p) return true;
  p->SetTransformation(TTransformationData::LoadFromJSON(JSON, JSONDefaults()));
  p->SetTransformationType(JSONNameToTransformationType(ReadJSONString(JSON, "transformationtype", "offset")));
  return true;
}

bool TFXTransformationJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXTransformationProperty> p = FXParameters<IFXTransformationProperty>(AFx);
  if (!ok || !p) return ok;
  p->GetTransformation().SaveToJSON(JSON);
  JSON->AsObject()->PutS("transformationtype", TransformationTypeToJSONName(p->GetTransformationType()));
  return true;
}

bool TFXRotationJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  // The parent call creates the effect and fills the transformation; calling the base class here
  // as well would run its part twice.
  if (!TFXTransformationJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXRotationProperty> p = FXParameters<IFXRotationProperty>(Fx);
  if (!p) return true;
  p->SetCropStretchInnerRect(ReadJSONBoolean(JSON, "cropstretchinnerrect", false));
  return true;
}

bool TFXRotationJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TFXTransformationJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXRotationProperty> p = FXParameters<IFXRotationProperty>(AFx);
  if (!ok || !p) return ok;
  JSON->AsObject()->PutB("cropstretchinnerrect", p->GetCropStretchInnerRect());
  return true;
}
