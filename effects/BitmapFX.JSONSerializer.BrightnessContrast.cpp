/*
 * Carries a node's brightness and contrast between JSON and its parameter object as plain floats,
 * on top of the base serializer's keys.
 */
#include "effects/BitmapFX.JSONSerializer.BrightnessContrast.h"

bool TFXBrightnessContrastJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXBrightnessContrastProperty> p = FXParameters<IFXBrightnessContrastProperty>(Fx);
  if (!p) return true;
  // The setters run for missing keys too, so an absent key resets its value to 0 instead of
  // keeping the earlier one.
  p->SetBrightness(ReadJSONSingle(JSON, "brightness", 0.0f));
  p->SetContrast(ReadJSONSingle(JSON, "contrast", 0.0f));
  return true;
}

bool TFXBrightnessContrastJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXBrightnessContrastProperty> p = FXParameters<IFXBrightnessContrastProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  (void)o;
  PutJSONSingle(JSON, "brightness", p->GetBrightness());
  PutJSONSingle(JSON, "contrast", p->GetContrast());
  return true;
}
