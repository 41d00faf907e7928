/*
 * Carries a blur node's strength between its JSON object and its parameter object, in both
 * directions, after the base serializer has handled its own keys.
 */
#include "effects/BitmapFX.JSONSerializer.Blur.h"

bool TFXBlurJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  // A node that does not offer the blur parameters still counts as read, with the base keys alone.
  IPtr<IFXBlurProperty> p = FXParameters<IFXBlurProperty>(Fx);
  if (!p) return true;
  p->SetFactor(ReadJSONSingle(JSON, "factor", 0.0f));
  return true;
}

bool TFXBlurJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXBlurProperty> p = FXParameters<IFXBlurProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  (void)o;
  PutJSONSingle(JSON, "factor", p->GetFactor());
  return true;
}
