/*
 * Reads and writes the shadow parameters: three values with units, four colour bytes and a flag.
 * Both methods let the base class do its part first and then work on the IFXShadowProperty of the
 * effect; where there is none, the base result stands.
 */
#include "effects/BitmapFX.JSONSerializer.Shadow.h"

bool TFXShadowJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXShadowProperty> p = FXParameters<IFXShadowProperty>(Fx);
  if (!p) return true;
  const IPtr<IUnitSystem> length = TFXShadowProperty::LengthUnitSystem();
  // Distance and size share one length unit system, while the angle has its own. Missing keys give
  // 0.2 cm, 45 degrees and 0.1 cm.
  p->SetDistance(ReadJSONUnitValue(JSON, "distance", TUnitValue::Create(length, 0.2f, utCentimeter, 0)));
  p->SetAngle(ReadJSONUnitValue(JSON, "angle", TUnitValue::Create(TFXShadowProperty::AngleUnitSystem(), 45, utDegree, 0)));
  p->SetShadowSize(ReadJSONUnitValue(JSON, "size", TUnitValue::Create(length, 0.1f, utCentimeter, 0)));
  // Bytes keep the low 8 bits of the number.
  p->SetAlpha(uint8_t(ReadJSONInteger(JSON, "alpha", int32_t(0))));
  // Out-of-range numbers wrap instead of being clamped: 300 becomes 44 (300 - 256) and -1 becomes
  // 255.
  p->SetRed(uint8_t(ReadJSONInteger(JSON, "red", int32_t(0))));
  p->SetGreen(uint8_t(ReadJSONInteger(JSON, "green", int32_t(0))));
  p->SetBlue(uint8_t(ReadJSONInteger(JSON, "blue", int32_t(0))));
  p->SetUseImageColors(ReadJSONBoolean(JSON, "useImageColors", false));
  return true;
}

bool TFXShadowJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXShadowProperty> p = FXParameters<IFXShadowProperty>(AFx);
  if (!ok || !p) return ok;
  TJsonTableString* o = JSON->AsObject();
  o->PutO("distance", UnitValueToJSON(p->GetDistance()));
  o->PutO("angle", UnitValueToJSON(p->GetAngle()));
  o->PutO("size", UnitValueToJSON(p->GetShadowSize()));
  // The getters return bytes, so the numbers written lie in 0 to 255 and survive the narrowing on
  // reading.
  PutJSONCardinal(JSON, "alpha", p->GetAlpha());
  PutJSONCardinal(JSON, "red", p->GetRed());
  PutJSONCardinal(JSON, "green", p->GetGreen());
  PutJSONCardinal(JSON, "blue", p->GetBlue());
  o->PutB("useImageColors", p->GetUseImageColors());
  return true;
}
