/*
 * Translates the band parameters to and from JSON for contour nodes, and for glow nodes too, whose
 * serializer inherits both methods unchanged. The band's position travels as a name through the
 * two conversion functions, and the other values as numbers or unit values.
 */
#include "effects/BitmapFX.JSONSerializer.Contour.h"

std::string ContourTypeToJSONName(TContourType T) {
  switch (T) {
    case ctInner:
      return "inner";
    case ctBoth:
      return "both";
    // An enum value outside the known ones is written as "outer", matching the fallback used when
    // reading.
    default:
      return "outer";
  }
}

TContourType JSONNameToContourType(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "inner") return ctInner;
  if (n == "both") return ctBoth;
  return ctOuter;
}

bool TFXContourJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXContourProperty> p = FXParameters<IFXContourProperty>(Fx);
  if (!p) return true;
  p->SetBorderColor(ReadJSONInteger(JSON, "color", uint32_t(0)));
  p->SetContourType(JSONNameToContourType(ReadJSONString(JSON, "contourtype", "outer")));
  // The default is 1, not 0, so a node without this key keeps its shape fully opaque.
  p->SetShapeOpacity(ReadJSONSingle(JSON, "shapeopacity", 1.0f));
  p->SetWidth(ReadJSONUnitValue(JSON, "size", TUnitValue::Create(TFXContourProperty::UnitSystem(), 0, utCentimeter, 0)));
  return true;
}

bool TFXContourJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXContourProperty> p = FXParameters<IFXContourProperty>(AFx);
  if (!ok || !p) return ok;
  PutJSONCardinal(JSON, "color", p->GetBorderColor());
  JSON->AsObject()->PutS("contourtype", ContourTypeToJSONName(p->GetContourType()));
  PutJSONSingle(JSON, "shapeopacity", p->GetShapeOpacity());
  JSON->AsObject()->PutO("size", UnitValueToJSON(p->GetWidth()));
  return true;
}
