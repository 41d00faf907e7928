/*
 * Creates effect nodes by looking up constructors gathered from the effect table at construction.
 */
#include "effects/PlenwickWorker.BitmapFXFactory.h"

TPlenwickWorkerBitmapFXFactory::TPlenwickWorkerBitmapFXFactory() {
  // emplace keeps the first entry if two share a GUID.
  for (const TBitmapFXTableEntry& e : BitmapFXTable())
    if (e.InFactory) FDirectory.emplace(e.ClassGUID, e.Create);
}

bool TPlenwickWorkerBitmapFXFactory::CreateBitmapFX(const TGUID& AClassGuid, IPtr<IBitmapFX>& Fx) {
  Fx = nullptr;
  auto it = FDirectory.find(AClassGuid);
  if (it == FDirectory.end() || !it->second) return false;
  Fx = it->second();
  return bool(Fx);
}
