/*
 * Carries a fill's colour and transparency switch between JSON and its parameter object, on top of
 * the base serializer's keys.
 */
#include "effects/BitmapFX.JSONSerializer.ColorFill.h"

bool TFXColorFillJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXColorFillProperty> p = FXParameters<IFXColorFillProperty>(Fx);
  if (!p) return true;
  p->SetConsiderTransparency(ReadJSONBoolean(JSON, "considertransparency", false));
  // Colours are read and written as unsigned numbers, since one with the top bit set, such as
  // 4278190080, does not fit int32_t.
  p->SetFillColor(ReadJSONInteger(JSON, "fillcolor", uint32_t(0)));
  return true;
}

bool TFXColorFillJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXColorFillProperty> p = FXParameters<IFXColorFillProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  o->PutB("considertransparency", p->GetConsiderTransparency());
  PutJSONCardinal(JSON, "fillcolor", p->GetFillColor());
  return true;
}
