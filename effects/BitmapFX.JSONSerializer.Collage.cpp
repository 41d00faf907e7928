/*
 * Carries a collage's layer settings between JSON and its parameter object, after the base
 * serializer has handled its own keys.
 */
#include "effects/BitmapFX.JSONSerializer.Collage.h"

bool TFXCollageJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXCollageProperty> p = FXParameters<IFXCollageProperty>(Fx);
  if (!p) return true;
  p->SetKeepOriginal(ReadJSONBoolean(JSON, "keeporiginal", false));
  // The blend operation travels as a name; a missing key goes through the same conversion as the
  // text "merge".
  p->SetBlendOp(JSONNameToBlendOp(ReadJSONString(JSON, "blendop", "merge")));
  return true;
}

bool TFXCollageJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXCollageProperty> p = FXParameters<IFXCollageProperty>(AFx);
  // Without collage parameters the base result stands alone.
  if (!ok || !p) return ok;
  JSON->AsObject()->PutB("keeporiginal", p->GetKeepOriginal());
  JSON->AsObject()->PutS("blendop", BlendOpToJSONName(p->GetBlendOp()));
  return true;
}
