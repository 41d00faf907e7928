/*
 * Translates a border node's parameters to and from JSON. Deserialize lets the base serializer run
 * first, then sets each border parameter from its key or from a default, so a missing key
 * overwrites the earlier value. Serialize writes the same keys back, turning the style and
 * direction enums into names that the two lookup functions here can read.
 */
#include "effects/BitmapFX.JSONSerializer.Border.h"

namespace {

// Text that matches no name becomes bsSimple, so an unknown style does not fail the node.
TBorderStyle StyleOf(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "gradient") return bsGradient;
  // The comparison is in lower case, so the "3D" that Serialize writes is read back as bs3D.
  if (n == "3d") return bs3D;
  if (n == "stipple") return bsStipple;
  return bsSimple;
}

TGradientDirection DirectionOf(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "vertical") return gdVert;
  if (n == "horizontal") return gdHorz;
  return gdCenter;
}

// Both tables are indexed by enum value, so their order must follow TBorderStyle and
// TGradientDirection.
const char* const StyleNames[] = {"simple", "gradient", "3D", "stipple"};
const char* const DirectionNames[] = {"vertical", "horizontal", "center"};

}  // namespace

bool TFXBorderJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXBorderProperty> p = FXParameters<IFXBorderProperty>(Fx);
  if (!p) return true;
  // One zero length serves as the default for all four sides and for the simple size.
  const TUnitValue zero = TUnitValue::Create(TFXBorderProperty::UnitSystem(), 0, utCentimeter, 0);
  p->SetBorderSize(ReadJSONUnitValueRect(JSON, "size", TUnitValueRect::Create(zero, zero, zero, zero)));
  p->SetBorderStyle(StyleOf(ReadJSONString(JSON, "style", "simple")));
  p->SetComplex(ReadJSONBoolean(JSON, "complex", false));
  p->SetEndColor(ReadJSONInteger(JSON, "endcolor", uint32_t(0)));
  p->SetGradientDirection(DirectionOf(ReadJSONString(JSON, "gradientdirection", "center")));
  p->SetSimpleBorderSize(ReadJSONUnitValue(JSON, "simplesize", zero));
  p->SetStartColor(ReadJSONInteger(JSON, "startcolor", uint32_t(0)));
  p->SetStippleRepeatCount(ReadJSONInteger(JSON, "stipplerepeatcount", int32_t(0)));
  return true;
}

bool TFXBorderJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXBorderProperty> p = FXParameters<IFXBorderProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  o->PutO("size", UnitValueRectToJSON(p->GetBorderSize()));
  const uint8_t style = p->GetBorderStyle(), direction = p->GetGradientDirection();
  // A value past bsStipple would index beyond the table, so it is written as "simple": 2 gives
  // "3D", 9 gives "simple".
  o->PutS("style", StyleNames[style <= uint8_t(bsStipple) ? style : uint8_t(bsSimple)]);
  o->PutB("complex", p->GetComplex());
  PutJSONCardinal(JSON, "endcolor", p->GetEndColor());
  o->PutS("gradientdirection", DirectionNames[direction <= uint8_t(gdCenter) ? direction : uint8_t(gdCenter)]);
  o->PutO("simplesize", UnitValueToJSON(p->GetSimpleBorderSize()));
  PutJSONCardinal(JSON, "startcolor", p->GetStartColor());
  o->PutI("stipplerepeatcount", p->GetStippleRepeatCount());
  return true;
}
