/*
 * Carries the three channel gammas and two flags between a recipe node and the effect's parameter
 * object. The base class runs first in both directions, as it creates the effect or JSON object
 * that the rest fills.
 */
#include "effects/BitmapFX.JSONSerializer.GammaCorrection.h"

bool TFXGammaCorrectionJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXGammaCorrectionProperty> p = FXParameters<IFXGammaCorrectionProperty>(Fx);
  if (!p) return true;
  p->SetGammaB(ReadJSONSingle(JSON, "blue", 0.0f));
  p->SetGammaG(ReadJSONSingle(JSON, "green", 0.0f));
  p->SetGammaR(ReadJSONSingle(JSON, "red", 0.0f));
  p->SetInverted(ReadJSONBoolean(JSON, "inverted", false));
  p->SetLinked(ReadJSONBoolean(JSON, "linked", false));
  return true;
}

bool TFXGammaCorrectionJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXGammaCorrectionProperty> p = FXParameters<IFXGammaCorrectionProperty>(AFx);
  if (!ok || !p) return ok;
  auto* o = JSON->AsObject();
  // Widening a float to double is exact, so ReadJSONSingle narrows the number back to the same
  // gamma.
  PutJSONSingle(JSON, "blue", p->GetGammaB());
  PutJSONSingle(JSON, "green", p->GetGammaG());
  PutJSONSingle(JSON, "red", p->GetGammaR());
  o->PutB("inverted", p->GetInverted());
  o->PutB("linked", p->GetLinked());
  return true;
}
