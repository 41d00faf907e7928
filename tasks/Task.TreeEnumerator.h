// A pre-order walk over a recipe's effect tree that yields its effect nodes, and typed
// access to a node's parameter object.
#pragma once

#include <cstdint>

#include "effects/BitmapFXInt.h"
#include "framework/InterfaceImp.h"
#include "framework/PropertiesInt.h"
#include "tasks/Task.Utils.h"

struct IBitmapFXTreeEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1598E2BD-214B-45D2-9450-2758A14EF4EB}");
  // Steps to the pre-order successor (children before the next sibling); false at the
  // end of the tree and at an item that is no effect node, which ends the walk.
  virtual bool MoveNext() = 0;
  // The node last stepped to; nil before the first MoveNext.
  virtual IPtr<IBitmapFX> GetCurrent() = 0;
};

struct IBitmapFXTreeEnumerable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BBE1CE4D-66E4-40AC-B588-7DEB90168B28}");
  // A new walk over the same tree.
  virtual IPtr<IBitmapFXTreeEnumerator> GetEnumerator() = 0;
  // Items at all levels.
  virtual int32_t NodeCount() = 0;
  // The item Index steps after the first in pre-order (Index 0 or below: the first);
  // nil past the end or when that item is no effect node.
  virtual IPtr<IBitmapFX> GetNode(int32_t Index) = 0;
};

class TBitmapFXTreeEnumerator : public TInterfacedObject, public IBitmapFXTreeEnumerator {
 public:
  explicit TBitmapFXTreeEnumerator(IPtr<IBitmapFXTree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXTreeEnumerator)
  bool MoveNext() override;
  IPtr<IBitmapFX> GetCurrent() override { return FCurrent; }

 private:
  IPtr<IBitmapFXTree> FTree;
  IPtr<IBitmapFX> FCurrent;
  bool FDone = false;
};

class TBitmapFXTreeEnumerable : public TInterfacedObject, public IBitmapFXTreeEnumerable {
 public:
  explicit TBitmapFXTreeEnumerable(IPtr<IBitmapFXTree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXTreeEnumerable)
  IPtr<IBitmapFXTreeEnumerator> GetEnumerator() override;
  int32_t NodeCount() override;
  IPtr<IBitmapFX> GetNode(int32_t Index) override;

 private:
  IPtr<IBitmapFXTree> FTree;
};

// True when the node's parameter object answers T (Intf then holds it).
template <class T>
bool SupportsEffectProperty(const IPtr<IInterface>& Effect, IPtr<T>& Intf) {
  IPtr<IProperty> prop = GetEffectProperty(Effect);
  Intf = prop ? Supports<T>(prop) : nullptr;
  return Intf != nullptr;
}
