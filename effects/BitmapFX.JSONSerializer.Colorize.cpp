/*
 * Carries the colorize switch and the three signed colour adjustments between JSON and the
 * parameter object, after the base serializer has handled its own keys.
 */
#include "effects/BitmapFX.JSONSerializer.Colorize.h"

bool TFXColorizeJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXColorizeProperty> p = FXParameters<IFXColorizeProperty>(Fx);
  if (!p) return true;
  // This key has the same text as the node's own type name but holds a Boolean; when it is missing
  // the switch is turned off, whatever it was before.
  p->SetColorize(ReadJSONBoolean(JSON, "colorize", false));
  p->SetHue(ReadJSONInteger(JSON, "hue", int32_t(0)));
  p->SetSaturation(ReadJSONInteger(JSON, "saturation", int32_t(0)));
  p->SetLightness(ReadJSONInteger(JSON, "lightness", int32_t(0)));
  return true;
}

bool TFXColorizeJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXColorizeProperty> p = FXParameters<IFXColorizeProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  o->PutB("colorize", p->GetColorize());
  o->PutI("hue", p->GetHue());
  o->PutI("saturation", p->GetSaturation());
  o->PutI("lightness", p->GetLightness());
  return true;
}
