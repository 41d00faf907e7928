/*
 * Converts a frame effect's settings to and from a recipe node. The base class creates the effect
 * or the JSON object and handles the shared keys, then the frame's own keys pass through its
 * parameter interface. Reading sets each parameter, so a missing key resets it to the default
 * given here.
 */
#include "effects/BitmapFX.JSONSerializer.Frame.h"

bool TFXFrameJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXFrameProperty> p = FXParameters<IFXFrameProperty>(Fx);
  if (!p) return true;
  // The default passed to ReadJSONUnitValue also supplies the unit system of the result, so the
  // two lengths need this one while the scaling needs the percent system.
  const IPtr<IUnitSystem> length = TFXFrameProperty::LengthUnitSystem();
  p->SetBackgroundOffset(ReadJSONUnitValue(JSON, "bgoffset", TUnitValue::Create(length, 0, utCentimeter, 0)));
  p->SetDistance(ReadJSONUnitValue(JSON, "distance", TUnitValue::Create(length, 0, utCentimeter, 0)));
  // The file name first: setting it forgets the redirections, which JSON does not carry.
  p->SetFileName(ReadJSONString(JSON, "filename", std::string()));
  p->SetFillBackground(ReadJSONBoolean(JSON, "fillbackground", false));
  // The uint32_t default selects the unsigned overload, so a colour such as 4294967295 comes back
  // as PutJSONCardinal wrote it.
  p->SetFillColor(ReadJSONInteger(JSON, "fillcolor", uint32_t(0)));
  p->SetName(ReadJSONString(JSON, "name", std::string()));
  p->SetPaintCompletePieces(ReadJSONBoolean(JSON, "paintcompletepieces", true));
  // A node without "scaling" gets 0 percent (pieces of one pixel), not the parameter
  // object's 100 percent: stored recipes rely on it.
  p->SetScaling(ReadJSONUnitValue(
      JSON, "scaling", TUnitValue::Create(TFXFrameProperty::PercentUnitSystem(), 0, utPercent, 1)));
  p->SetUseBackgroundImage(ReadJSONBoolean(JSON, "usebackgroundimage", false));
  return true;
}

bool TFXFrameJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXFrameProperty> p = FXParameters<IFXFrameProperty>(AFx);
  // The base keys are already in JSON here, so an effect without frame parameters still yields a
  // node.
  if (!ok || !p) return ok;
  TJsonTableString* o = JSON->AsObject();
  o->PutO("bgoffset", UnitValueToJSON(p->GetBackgroundOffset()));
  o->PutO("distance", UnitValueToJSON(p->GetDistance()));
  o->PutS("filename", p->GetFileName());
  o->PutB("fillbackground", p->GetFillBackground());
  PutJSONCardinal(JSON, "fillcolor", p->GetFillColor());
  o->PutS("name", p->GetName());
  o->PutB("paintcompletepieces", p->GetPaintCompletePieces());
  o->PutO("scaling", UnitValueToJSON(p->GetScaling()));
  o->PutB("usebackgroundimage", p->GetUseBackgroundImage());
  return true;
}
