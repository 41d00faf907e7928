// The table of the node kinds this worker can run: one line per effect, its class GUID and
// its constructor. The effect factory and the kind-GUID creators (which re-create stored
// nodes, ReadTreeItemList and Clone) are both filled from it, so a new effect joins by one
// line in BitmapFX.Table.cpp.
#pragma once

#include <vector>

#include "effects/BitmapFX.Imp.h"

struct TBitmapFXTableEntry {
  TGUID ClassGUID;
  // A new node with default parameters.
  TBitmapFXClass Create = nullptr;
  // The recipe JSON serializer of the node joins here as a third column once the
  // serializers exist.
};

// In insertion order.
const std::vector<TBitmapFXTableEntry>& BitmapFXTable();

// The table entry of a node class: its class GUID and its constructor.
template <class T>
TBitmapFXTableEntry BitmapFXEntry() {
  return {T::FXClassGUID, []() -> IPtr<IBitmapFX> { return IPtr<IBitmapFX>(static_cast<IBitmapFX*>(::New<T>())); }};
}

// A creator that builds one node class; registered under the class GUID as a kind.
class TBitmapFXNodeCreator : public TInterfacedObject, public ICreator {
 public:
  explicit TBitmapFXNodeCreator(TBitmapFXClass Create) : FCreate(Create) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;

 private:
  TBitmapFXClass FCreate;
};

// Every node class of the table as a kind-GUID creator in the plug-in factory.
void RegisterBitmapFXKinds();
// The start-up registrations of the effect subsystem: the effect factory as the
// IBitmapFXFactory singleton, the tree creator on demand for IBitmapFXTree, and the kinds.
void RegisterBitmapFXServices();
