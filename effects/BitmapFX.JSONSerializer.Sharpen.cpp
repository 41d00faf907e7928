/*
 * Adds the one key "sharpenvalue" to what the base class reads and writes for a sharpen node.
 */
#include "effects/BitmapFX.JSONSerializer.Sharpen.h"

bool TFXSharpenJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXSharpenProperty> p = FXParameters<IFXSharpenProperty>(Fx);
  if (!p) return true;
  // The number is passed on as read, with no range check here; a missing key sets 0 rather than
  // keeping the effect's own default.
  p->SetSharpenValue(ReadJSONInteger(JSON, "sharpenvalue", int32_t(0)));
  return true;
}

bool TFXSharpenJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXSharpenProperty> p = FXParameters<IFXSharpenProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  o->PutI("sharpenvalue", p->GetSharpenValue());
  return true;
}
