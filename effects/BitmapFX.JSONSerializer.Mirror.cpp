/*
 * Stores a mirror effect's single setting in a recipe node as a name, after the base class has
 * handled the shared keys. One table serves both directions, so its order must follow TMirrorType.
 */
#include "effects/BitmapFX.JSONSerializer.Mirror.h"

namespace {
const char* const MirrorNames[] = {"horizontallycentered", "verticallycentered", "left", "right", "top", "bottom"};
}

TMirrorType JSONNameToMirrorType(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  // Starts at 1 because entry 0, "horizontallycentered", is also the result for an unknown name.
  for (int i = 1; i <= int(mtBottom); ++i)
    if (n == MirrorNames[i]) return TMirrorType(i);
  return mtHorizontallyCentered;
}

std::string MirrorTypeToJSONName(TMirrorType T) {
  // A value past mtBottom is written as the centred default, which keeps the index inside the
  // table.
  return T <= mtBottom ? MirrorNames[T] : MirrorNames[mtHorizontallyCentered];
}

bool TFXMirrorJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXMirrorProperty> p = FXParameters<IFXMirrorProperty>(Fx);
  if (!p) return true;
  p->SetMirrorType(JSONNameToMirrorType(ReadJSONString(JSON, "mirrortype", "horizontallycentered")));
  return true;
}

bool TFXMirrorJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXMirrorProperty> p = FXParameters<IFXMirrorProperty>(AFx);
  if (!ok || !p) return ok;
  JSON->AsObject()->PutS("mirrortype", MirrorTypeToJSONName(p->GetMirrorType()));
  return true;
}
