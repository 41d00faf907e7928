/*
 * Translates a crop node's sides, margins, offset and angle to and from JSON. The sides are a bit
 * set in the parameter object but an array of names in the JSON. Deserialize builds the whole set
 * before it calls a crop setter, so an overlong list raises with the crop values untouched.
 */
#include "effects/BitmapFX.JSONSerializer.Crop.h"

namespace {
// Serialize indexes this by TCropPosition value, so the order must match the enum.
const char* const SideNames[] = {"left", "top", "right", "bottom"};

// A margin nobody set: non-converting pixels current, percent and centimetres stored, all 0.
TUnitValue EmptyMargin() {
  TUnitValue v = TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion);
  v.SetStoredValue(0, 0, utPercent, false);
  v.SetStoredValue(0, 0, utCentimeter, false);
  // Stored last and with true, which makes this the current unit; the two values before it are
  // only kept beside it.
  v.SetStoredValue(0, 0, utPixelNonConv, true);
  return v;
}

// A set has at most four members; a longer list is no crop a host writes.
constexpr int32_t MaxCropPositions = 64;
}  // namespace

bool TFXCropJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXCropProperty> p = FXParameters<IFXCropProperty>(Fx);
  if (!p) return true;
  TCropPositionSet set = 0;
  if (TJsonArray* a = ReadJSONArray(JSON, "croppositions")) {
    // A list of 64 names is still accepted and one of 65 raises.
    if (a->Length() > MaxCropPositions) throw EBitmapFXJSONValue("\"croppositions\" is too long");
    for (int32_t i = 0; i < a->Length(); ++i) {
      const std::string n = JSONLowerCase(a->GetS(i));
      // Left is the starting value, so "left" needs no test of its own, and a name that matches no
      // side also counts as left.
      TCropPosition c = cpLeft;
      if (n == "top") c = cpTop;
      else if (n == "right") c = cpRight;
      else if (n == "bottom") c = cpBottom;
      // Repeated names do no harm: ["top", "top"] sets the same bit twice.
      set |= CropPos(c);
    }
  }
  // Without the key the set is empty, which clears sides set earlier.
  p->SetCropPositions(set);
  const TUnitValue m = EmptyMargin();
  p->SetCropSize(ReadJSONUnitValueRect(JSON, "cropsize", TUnitValueRect::Create(m, m, m, m)));
  p->SetCropOffset(ReadJSONUnitValueSize(JSON, "cropoffset", TUnitValueSize::Create(m, m)));
  p->SetCropRotAngle(
      ReadJSONUnitValue(JSON, "croprotangle", TUnitValue::Create(PixelUnitSystems().Angle, 0, utDegree, 0)));
  return true;
}

bool TFXCropJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXCropProperty> p = FXParameters<IFXCropProperty>(AFx);
  if (!ok || !p) return ok;
  // The names come out in enum order, whatever order the list had when it was read.
  IPtr<IJsonObject> sides = TJsonObject::Create(stArray);
  const TCropPositionSet set = p->GetCropPositions();
  for (int i = 0; i < 4; ++i)
    if (set & CropPos(TCropPosition(i))) sides->AsArray()->Add(SideNames[i]);
  TJsonTableString* o = JSON->AsObject();
  o->PutO("croppositions", sides);
  o->PutO("cropsize", UnitValueRectToJSON(p->GetCropSize()));
  o->PutO("cropoffset", UnitValueSizeToJSON(p->GetCropOffset()));
  o->PutO("croprotangle", UnitValueToJSON(p->GetCropRotAngle()));
  return true;
}
