// Finding the service for an object: by the object's class key in the service factory,
// then, when the object offers IServiceParent, by the class keys of its parents.
#pragma once

#include "framework/ServiceFactory.h"

// The service factory registered with the interface factory, kept after the first
// successful ask; nil while none is registered.
void GetServiceFactory(IPtr<IServiceFactory>& Factory);
IPtr<IServiceFactory> GetServiceFactory();
// Releases the kept service factory (the framework's finalisation; tests that install
// fresh factories call it too).
void FinalizeServiceLookup();

// The service ServiceID for the class key, as the interface IID. A found service that
// offers IServiceContext is told the object it serves (ClassKey).
bool TryGetClassKeyService(const IPtr<IClassKey>& ClassKey, const TGUID& ServiceID, const TGUID& IID,
                           IPtr<IInterface>& Intf);
// Searches the service parent of Parent: an IInterfaceList (the elements' class keys in
// list order, then the elements' own parents), or one object (its class key, then its
// parent). Parents already visited are not searched again, and the search gives up
// below MaxServiceParentDepth levels.
bool SearchServiceParents(const IPtr<IServiceParent>& Parent, const TGUID& ServiceID, const TGUID& IID,
                          IPtr<IInterface>& Intf);
// The class key's own service, else one found through its parents.
bool GetServiceByClassKey(const IPtr<IClassKey>& ClassKey, const TGUID& ServiceID, const TGUID& IID,
                          IPtr<IInterface>& Intf);
// For an object with IClassKey: its service ServiceID, asked for as the interface of the
// same GUID. False for objects without IClassKey.
bool GetItemService(const IPtr<IInterface>& Item, const TGUID& ServiceID, IPtr<IInterface>& Intf);

// The service whose GUID is the interface I's own.
template <class I>
bool GetItemService(const IPtr<IInterface>& Item, IPtr<I>& Intf) {
  IPtr<IInterface> raw;
  Intf = GetItemService(Item, I::IID, raw) ? Supports<I>(raw) : nullptr;
  return bool(Intf);
}

inline constexpr int MaxServiceParentDepth = 256;
