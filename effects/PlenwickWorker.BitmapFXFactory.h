// The effect factory: a fixed table from class GUID to constructor for every node kind this
// worker can run (filled from the effect table). One instance is registered at start-up as
// the IBitmapFXFactory singleton; the table is read-only afterwards, so concurrent calls
// need no lock.
#pragma once

#include <unordered_map>

#include "effects/BitmapFX.Table.h"

class TPlenwickWorkerBitmapFXFactory : public TInterfacedObject, public IBitmapFXFactory {
 public:
  TPlenwickWorkerBitmapFXFactory();
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXFactory)
  // A new, independent node with default parameters; nil and false for an unknown GUID.
  bool CreateBitmapFX(const TGUID& AClassGuid, IPtr<IBitmapFX>& Fx) override;

 private:
  std::unordered_map<TGUID, TBitmapFXClass> FDirectory;
};
