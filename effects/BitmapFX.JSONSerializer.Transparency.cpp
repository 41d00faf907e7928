/*
 * Adds the one key "masteralpha" to what the base class reads and writes for a transparency node.
 */
#include "effects/BitmapFX.JSONSerializer.Transparency.h"

bool TFXTransparencyJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXTransparencyProperty> p = FXParameters<IFXTransparencyProperty>(Fx);
  if (!p) return true;
  // The default is passed as uint32_t, matching the unsigned factor; the value is handed on
  // without a range check here.
  p->SetMasterAlpha(ReadJSONInteger(JSON, "masteralpha", uint32_t(0)));
  return true;
}

bool TFXTransparencyJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXTransparencyProperty> p = FXParameters<IFXTransparencyProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  (void)o;
  PutJSONCardinal(JSON, "masteralpha", p->GetMasterAlpha());
  return true;
}
