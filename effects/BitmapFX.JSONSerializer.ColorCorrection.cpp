/*
 * Carries the three channel offsets between JSON and the parameter object as integers, after the
 * base serializer has handled its own keys.
 */
#include "effects/BitmapFX.JSONSerializer.ColorCorrection.h"

bool TFXColorCorrectionJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXColorCorrectionProperty> p = FXParameters<IFXColorCorrectionProperty>(Fx);
  if (!p) return true;
  // The default is typed int32_t because offsets are signed; a missing channel is set to 0, so
  // {"red": 10} also clears green and blue.
  p->SetR(ReadJSONInteger(JSON, "red", int32_t(0)));
  p->SetG(ReadJSONInteger(JSON, "green", int32_t(0)));
  p->SetB(ReadJSONInteger(JSON, "blue", int32_t(0)));
  return true;
}

bool TFXColorCorrectionJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXColorCorrectionProperty> p = FXParameters<IFXColorCorrectionProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  o->PutI("red", p->GetR());
  o->PutI("green", p->GetG());
  o->PutI("blue", p->GetB());
  return true;
}
