/*
 * Converts a mask effect's file name, flags and channel to and from a recipe node. The base class
 * runs first and supplies the effect or the JSON object. The channel travels as a name through the
 * two conversion functions, which share red as their fallback.
 */
#include "effects/BitmapFX.JSONSerializer.Mask.h"

std::string MaskChannelToJSONName(TMaskChannel C) {
  switch (C) {
    case mcAlpha: return "alpha";
    case mcGreen: return "green";
    case mcBlue: return "blue";
    // Covers mcRed and any value without a case, so the reader turns both into mcRed.
    default: return "red";
  }
}

TMaskChannel JSONNameToMaskChannel(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "green") return mcGreen;
  if (n == "blue") return mcBlue;
  if (n == "alpha") return mcAlpha;
  return mcRed;
}

bool TFXMaskJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXMaskProperty> p = FXParameters<IFXMaskProperty>(Fx);
  // The effect already exists with its shared keys set, so lacking mask parameters is no failure.
  if (!p) return true;
  p->SetFileName(ReadJSONString(JSON, "filename", ""));
  p->SetInvert(ReadJSONBoolean(JSON, "invert", false));
  p->SetUseInputAsMask(ReadJSONBoolean(JSON, "useinput", false));
  p->SetChannel(JSONNameToMaskChannel(ReadJSONString(JSON, "channel", "red")));
  return true;
}

bool TFXMaskJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXMaskProperty> p = FXParameters<IFXMaskProperty>(AFx);
  if (!ok || !p) return ok;
  TJsonTableString* o = JSON->AsObject();
  o->PutS("filename", p->GetFileName());
  o->PutB("invert", p->GetInvert());
  o->PutB("useinput", p->GetUseInputAsMask());
  o->PutS("channel", MaskChannelToJSONName(p->GetChannel()));
  return true;
}
