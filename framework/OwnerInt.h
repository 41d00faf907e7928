// Objects that know who holds them: a tree item its list, a list its item or tree, a tree
// the object that keeps it.
#pragma once

#include "framework/InterfaceImp.h"

struct IHasOwner : virtual IInterface {
  PWK_INTERFACE(IInterface, "{318EC4C7-FBFF-46BF-A533-7609DD9A0893}");
  virtual IPtr<IInterface> GetOwner() = 0;
  virtual void SetOwner(const IPtr<IInterface>& Value) = 0;
};
