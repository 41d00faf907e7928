// The table of the node kinds this worker can run: one line per effect, its class GUID, its
// constructor and its recipe JSON serializer. The effect factory, the kind-GUID creators
// (which re-create stored nodes, ReadTreeItemList and Clone) and the serializer registry are
// all filled from it, so a new effect joins by one line in BitmapFX.Table.cpp:
//
//   BitmapFXEntry<TFXBlur, TFXBlurJSONSerializer>(),
#pragma once

#include <type_traits>
#include <vector>

#include "effects/BitmapFX.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"

struct TBitmapFXTableEntry {
  TGUID ClassGUID;
  // A new node with default parameters.
  TBitmapFXClass Create = nullptr;
  // The recipe JSON serializer, registered for writing and reading; nil for a kind that
  // has none.
  TBitmapFXJSONSerializerClass Serializer = nullptr;
  // Further JSON ids that read into this kind (registered for reading only).
  std::vector<TBitmapFXJSONSerializerClass> ReaderAliases;
  // Whether the effect factory makes this kind; a kind outside it (the group) is only
  // re-created from stored trees.
  bool InFactory = true;
};

// In insertion order.
const std::vector<TBitmapFXTableEntry>& BitmapFXTable();

// The table entry of a node class: its class GUID, its constructor and, when given, its
// serializer class S and the serializer classes of its read-only JSON ids.
template <class T, class S = void, class... Aliases>
TBitmapFXTableEntry BitmapFXEntry() {
  TBitmapFXTableEntry e;
  e.ClassGUID = T::FXClassGUID;
  e.Create = []() -> IPtr<IBitmapFX> { return IPtr<IBitmapFX>(static_cast<IBitmapFX*>(::New<T>())); };
  if constexpr (!std::is_void_v<S>) e.Serializer = SerializerClassOf<S>();
  (e.ReaderAliases.push_back(SerializerClassOf<Aliases>()), ...);
  return e;
}

// A kind the stored trees may hold but the factory does not make.
template <class T>
TBitmapFXTableEntry BitmapFXKindEntry() {
  TBitmapFXTableEntry e = BitmapFXEntry<T>();
  e.InFactory = false;
  return e;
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
