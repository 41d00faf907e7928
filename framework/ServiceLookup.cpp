#include "framework/ServiceLookup.h"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "framework/InterfaceFactory.h"

namespace {

std::mutex gServiceLock;
// A raw counted pointer: nothing is released at program exit (see InterfaceFactory.cpp).
IServiceFactory* gServiceFactory = nullptr;

struct TSearch {
  const TGUID& ServiceID;
  const TGUID& IID;
  std::unordered_set<IInterface*> Visited;  // identities of the parents searched so far
  // The parents searched so far, kept alive until the search ends: a parent made anew
  // by GetServiceParent and freed again would otherwise leave its address to a later,
  // different parent, which would then be taken for one already searched.
  std::vector<IPtr<IInterface>> Keep;
};

bool Search(TSearch& s, const IPtr<IServiceParent>& parent, int depth, IPtr<IInterface>& intf);

// Searches the parent `obj` unless it was searched already or the chain is too deep.
bool SearchParent(TSearch& s, const IPtr<IServiceParent>& obj, int depth, IPtr<IInterface>& intf) {
  if (depth >= MaxServiceParentDepth) return false;
  IPtr<IInterface> identity = Supports<IInterface>(ToIInterface(obj.get()));
  if (!s.Visited.insert(identity.get()).second) return false;
  s.Keep.push_back(identity);
  return Search(s, obj, depth, intf);
}

bool Search(TSearch& s, const IPtr<IServiceParent>& parent, int depth, IPtr<IInterface>& intf) {
  IPtr<IInterface> p = parent->GetServiceParent();
  if (!p) return false;
  if (IPtr<IInterfaceList> list = Supports<IInterfaceList>(p)) {
    int count = list->GetCount();
    for (int i = 0; i < count; ++i)
      if (IPtr<IClassKey> key = Supports<IClassKey>(list->Get(i)))
        if (TryGetClassKeyService(key, s.ServiceID, s.IID, intf)) return true;
    for (int i = 0; i < count; ++i)
      if (IPtr<IServiceParent> next = Supports<IServiceParent>(list->Get(i)))
        if (SearchParent(s, next, depth + 1, intf)) return true;
    return false;
  }
  if (IPtr<IClassKey> key = Supports<IClassKey>(p))
    if (TryGetClassKeyService(key, s.ServiceID, s.IID, intf)) return true;
  if (IPtr<IServiceParent> next = Supports<IServiceParent>(p)) return SearchParent(s, next, depth + 1, intf);
  return false;
}

}  // namespace

IPtr<IServiceFactory> GetServiceFactory() {
  {
    std::lock_guard<std::mutex> lock(gServiceLock);
    if (gServiceFactory) return IPtr<IServiceFactory>(gServiceFactory);
  }
  IPtr<IServiceFactory> f;
  if (!GetInterfaceFactory()->TryCreateInterface(f, HInstance)) return nullptr;
  std::lock_guard<std::mutex> lock(gServiceLock);
  // Another thread may have been first; keep the one kept already.
  if (gServiceFactory) return IPtr<IServiceFactory>(gServiceFactory);
  gServiceFactory = IPtr<IServiceFactory>(f).Detach();
  return f;
}

void GetServiceFactory(IPtr<IServiceFactory>& Factory) { Factory = GetServiceFactory(); }

void FinalizeServiceLookup() {
  IPtr<IServiceFactory> old;
  std::lock_guard<std::mutex> lock(gServiceLock);
  old = IPtr<IServiceFactory>::Attach(gServiceFactory);
  gServiceFactory = nullptr;
}

bool TryGetClassKeyService(const IPtr<IClassKey>& ClassKey, const TGUID& ServiceID, const TGUID& IID,
                           IPtr<IInterface>& Intf) {
  Intf = nullptr;
  if (!ClassKey) return false;
  IPtr<IServiceFactory> factory = GetServiceFactory();
  if (!factory) return false;
  if (!factory->GetService(ServiceID, IID, ClassKey->GetClassKey(), Intf)) return false;
  if (IPtr<IServiceContext> context = Supports<IServiceContext>(Intf))
    context->SetServiceContext(IPtr<IInterface>(ToIInterface(ClassKey.get())));
  return true;
}

bool SearchServiceParents(const IPtr<IServiceParent>& Parent, const TGUID& ServiceID, const TGUID& IID,
                          IPtr<IInterface>& Intf) {
  Intf = nullptr;
  if (!Parent) return false;
  TSearch s{ServiceID, IID, {}, {}};
  s.Visited.insert(Supports<IInterface>(ToIInterface(Parent.get())).get());
  return Search(s, Parent, 0, Intf);
}

bool GetServiceByClassKey(const IPtr<IClassKey>& ClassKey, const TGUID& ServiceID, const TGUID& IID,
                          IPtr<IInterface>& Intf) {
  if (TryGetClassKeyService(ClassKey, ServiceID, IID, Intf)) return true;
  if (IPtr<IServiceParent> parent = Supports<IServiceParent>(ClassKey))
    return SearchServiceParents(parent, ServiceID, IID, Intf);
  return false;
}

bool GetItemService(const IPtr<IInterface>& Item, const TGUID& ServiceID, IPtr<IInterface>& Intf) {
  Intf = nullptr;
  IPtr<IClassKey> key = Supports<IClassKey>(Item);
  if (!key) return false;
  return GetServiceByClassKey(key, ServiceID, ServiceID, Intf);
}
