/*
 * Moves a file source's name and rotation flag between a recipe node and the effect's parameter
 * object, around the keys the base class handles. Reading creates the effect first; an effect
 * without this parameter interface still succeeds with the base keys alone.
 */
#include "effects/BitmapFX.JSONSerializer.FileSource.h"

bool TFXFileSourceJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXFileSourceProperty> p = FXParameters<IFXFileSourceProperty>(Fx);
  if (!p) return true;
  p->SetFileName(ReadJSONString(JSON, "filename", std::string()));
  p->SetAutoAdjustRotation(ReadJSONBoolean(JSON, "autoadjustorientation", true));
  return true;
}

bool TFXFileSourceJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXFileSourceProperty> p = FXParameters<IFXFileSourceProperty>(AFx);
  if (!ok || !p) return ok;
  JSON->AsObject()->PutS("filename", p->GetFileName());
  JSON->AsObject()->PutB("autoadjustorientation", p->GetAutoAdjustRotation());
  return true;
}
