/*
 * Keeps services registered by GUID and hands out their interfaces: one factory answers with a
 * single object, preferring the asking module's registration, the other gathers lists of plug-ins
 * by kind, owner and filter. Each guards its items with a reader-writer lock, copies counted
 * references out under it and asks the items for their interfaces only after leaving it, so a
 * service being created may call the factory again. Items taken out are released outside the lock
 * for the same reason. The process-wide factories sit in raw counted globals behind one mutex; the
 * getters create them when missing, the setters replace them and finalisation drops them.
 */
#include "framework/InterfaceFactory.h"

#include <mutex>

#include "framework/GenericInterfaceListImp.h"
#include "platform/Registry.h"

namespace {

// Takes out the items of the owner (0: every item), from the last index to the first.
// The caller holds the list's lock; the items stay alive in `removed` until it has left
// the lock, so a service released with its registration may call the factory again.
template <class List, class Item>
void TakeOwnerItems(List& list, NativeUInt OwnerInstance, std::vector<IPtr<Item>>& removed) {
  // Going down, Delete(i) shifts only items already visited. The reference is taken before the
  // delete, which may drop the list's own.
  for (int i = list.Count() - 1; i >= 0; --i) {
    Item* item = list.Items(i);
    if (OwnerInstance == 0 || item->OwnerInstance() == OwnerInstance) {
      removed.emplace_back(item);
      list.Delete(i);
    }
  }
}

IPtr<IInterfaceList> NewInterfaceList() { return IPtr<IInterfaceList>(New<TInterfaceList<IInterface>>()); }

[[noreturn]] void RaiseNotCreated(const std::string& what) {
  throw Exception(Format(IntfFacConsts::SInterfaceNotCreated, what));
}

}  // namespace

// ---- TInterfaceFactory ----------------------------------------------------------------

TInterfaceFactory::TInterfaceFactory() : FIntFacList(std::make_unique<TIntFacList>()) {}

// Owner 0 matches every item, so all registrations are released while the factory's members still
// exist.
TInterfaceFactory::~TInterfaceFactory() { Clear(0); }

// The duplicate check and the Add share one exclusive lock, so two threads offering the same
// service cannot both pass the check. makeItem runs only once the offer is accepted, and under
// that lock, so it must not call this factory.
bool TInterfaceFactory::Register(const TGUID& vGUID, IInterface* offered,
                                 const std::function<TIntFacBaseItem*()>& makeItem, NativeUInt OwnerInstance) {
  bool refused = false;
  try {
    // Declared before the lock and so destroyed after it: if Add throws, the new item is released
    // outside the lock.
    IPtr<TIntFacBaseItem> item;
    {
      std::unique_lock<std::shared_mutex> lock(FLock);
      if (!FAllowDuplicates && FIntFacList->InterfaceExists(vGUID, OwnerInstance)) {
        refused = true;
      } else {
        item = IPtr<TIntFacBaseItem>(makeItem());
        FIntFacList->Add(item.get());
        return true;
      }
    }
  } catch (...) {
    // A failure while making or adding the item is reported as false, like a refusal.
    return false;
  }
  // A refused offer that nobody holds must not leak.
  if (refused) ReleaseIfUnreferenced(offered);
  return false;
}

// The creator itself is the offered object, so a refused creator that nobody holds is freed just
// as a refused service is.
bool TInterfaceFactory::RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator,
                                         NativeUInt OwnerInstance) {
  // Capturing by reference is enough, since Register calls the lambda before it returns or not at
  // all.
  return Register(
      vGUID, ToIInterface(vCreator.get()),
      [&] { return New<TIntFacOnDemandItem>(vGUID, OwnerInstance, vCreator); }, OwnerInstance);
}

bool TInterfaceFactory::RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface,
                                          NativeUInt OwnerInstance) {
  return Register(
      vGUID, vInterface.get(), [&] { return New<TIntFacSingletonItem>(vGUID, OwnerInstance, vInterface); },
      OwnerInstance);
}

// Takes out the items whose positions nextIndex names, until it answers a negative number, or just
// the first one when `repeat` is false. nextIndex runs under the exclusive lock and must not call
// the factory. `removed` is declared outside the locked block, so the items are released after it.
void TInterfaceFactory::RemoveWhere(const std::function<int(const TIntFacList&)>& nextIndex, bool repeat) {
  std::vector<IPtr<TIntFacBaseItem>> removed;
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    // The position is asked for afresh after each delete because later items move down: matches at
    // 2 and 5, found in that order, are deleted at 2 and then at 4.
    for (int i = nextIndex(*FIntFacList); i >= 0; i = repeat ? nextIndex(*FIntFacList) : -1) {
      removed.emplace_back(FIntFacList->Items(i));
      FIntFacList->Delete(i);
    }
  }
}

// Takes out at most one registration per call; the overload with an owner goes on until its search
// finds none.
void TInterfaceFactory::UnregisterInterface(const TGUID& vGUID) {
  RemoveWhere([&](const TIntFacList& l) { return l.IndexOfInterface(vGUID, 0); }, false);
}

void TInterfaceFactory::UnregisterInterface(const TGUID& vGUID, NativeUInt OwnerInstance) {
  RemoveWhere([&](const TIntFacList& l) { return l.IndexOfInterface(vGUID, OwnerInstance); }, true);
}

void TInterfaceFactory::Clear(NativeUInt OwnerInstance) {
  std::vector<IPtr<TIntFacBaseItem>> removed;
  std::unique_lock<std::shared_mutex> lock(FLock);
  TakeOwnerItems(*FIntFacList, OwnerInstance, removed);
  lock.unlock();
}

// The items are copied under the shared lock and asked after it. The first item of the asking
// module is tried, and the first item of all stands in when that gives nothing: with owners 10 and
// 20, handle 20 gets the second item and handle 30 the first.
IPtr<IInterface> TInterfaceFactory::Lookup(const TGUID& vGUID, NativeUInt InstanceHandle) {
  std::vector<IPtr<TIntFacBaseItem>> items;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    items = FIntFacList->Enumerate(vGUID);
  }
  if (items.empty()) return nullptr;
  IPtr<IInterface> result;
  for (const auto& item : items)
    if (item->OwnerInstance() == InstanceHandle) {
      result = item->ProvideInterface();
      break;
    }
  // No registration of the asking module (or one that provided nothing): the first one.
  if (!result) result = items.front()->ProvideInterface();
  return result;
}

// The object comes back as its item provided it, without a query for vGUID; the overload with an
// out parameter makes that query.
IPtr<IInterface> TInterfaceFactory::CreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) {
  IPtr<IInterface> r = Lookup(vGUID, InstanceHandle);
  if (!r) RaiseNotCreated(vGUID.ToString());
  return r;
}

void TInterfaceFactory::CreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) {
  // Cleared first, so the caller holds null, not an old object, when an exception follows.
  Int = nullptr;
  IPtr<IInterface> r = CreateInterface(vGUID, InstanceHandle);
  IInterface* raw = nullptr;
  // S_OK with a null pointer counts as a failure too. Here the message carries the display name,
  // while a service that was not provided at all is named by its GUID text.
  if (r->QueryInterface(vGUID, &raw) != S_OK || !raw) RaiseNotCreated(GetInterfaceDisplayName(vGUID));
  // QueryInterface has already counted this reference; Attach takes it over without adding
  // another.
  Int = IPtr<IInterface>::Attach(raw);
}

// Answers null when nothing is provided, but an exception thrown while providing still reaches the
// caller.
IPtr<IInterface> TInterfaceFactory::TryCreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) {
  return Lookup(vGUID, InstanceHandle);
}

// False covers both a service that is not provided and an object without the asked interface; Int
// is null in either case.
bool TInterfaceFactory::TryCreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) {
  Int = nullptr;
  IPtr<IInterface> r = Lookup(vGUID, InstanceHandle);
  if (!r) return false;
  IInterface* raw = nullptr;
  if (r->QueryInterface(vGUID, &raw) != S_OK || !raw) return false;
  Int = IPtr<IInterface>::Attach(raw);
  return true;
}

// ---- TPluginInterfaceFactory ------------------------------------------------------------

TPluginInterfaceFactory::TPluginInterfaceFactory() : FPlugins(std::make_unique<TIntFacPluginList>(true)) {}

// Clear leaves FIdentDictionary alone: its creators are held by counted references of their own,
// which are dropped here.
TPluginInterfaceFactory::~TPluginInterfaceFactory() {
  Clear(0);
  FIdentDictionary.clear();
}

IPtr<IPluginExtInfo> TPluginInterfaceFactory::GetPluginInfo(const std::string& /*vID*/) { return nullptr; }

// Adds without a duplicate check, so one GUID can have many plug-ins, even from one owner. `keep`
// holds the new item before the lock is taken: if Add throws, the item is freed after the lock is
// left. Failures leave as exceptions, which both callers turn into false.
bool TPluginInterfaceFactory::Register(TIntFacPlugin* item) {
  IPtr<TIntFacPlugin> keep(item);
  std::unique_lock<std::shared_mutex> lock(FLock);
  FPlugins->Add(item);
  return true;
}

bool TPluginInterfaceFactory::RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator,
                                               NativeUInt OwnerInstance, const IPtr<IPluginExtInfo>& vPluginInfo) {
  try {
    return Register(New<TIntFacPluginOnDemand>(vGUID, OwnerInstance, vCreator, vPluginInfo));
  } catch (...) {
    return false;
  }
}

bool TPluginInterfaceFactory::RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface,
                                                NativeUInt OwnerInstance) {
  try {
    Register(New<TIntFacPluginSingleton>(vGUID, OwnerInstance, vInterface));
    // A service registered under the IID of IInterfaceIdent that is also a creator gets a second
    // entry, by the kind GUID it reports. CreateByInterfaceIdent finds creators through that
    // entry.
    if (vGUID == IInterfaceIdent::IID) {
      IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(vInterface);
      IPtr<ICreator> creator = Supports<ICreator>(vInterface);
      if (ident && creator) {
        // Asked before the lock, since this runs the service's own code.
        TGUID kind = ident->InterfaceIdent();
        // Outlives the lock, so the creator that was in the slot is released outside it. The last
        // registration of a kind wins.
        IPtr<ICreator> replaced;
        std::unique_lock<std::shared_mutex> lock(FLock);
        IPtr<ICreator>& slot = FIdentDictionary[kind];
        replaced = std::move(slot);
        slot = std::move(creator);
        lock.unlock();
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Selects the items of one GUID that pass the kind, owner and filter tests, in that order. The
// filter comes last because it needs the provided interface, which is then asked for only where
// the cheaper tests passed. That interface is not kept; Provided asks the item again.
std::unique_ptr<TIntFacPluginList> TPluginInterfaceFactory::Gather(TPluginType PluginType, const TGUID& vGUID,
                                                                   const TFilterFunc& Filter,
                                                                   NativeUInt OwnerInstance) {
  std::vector<IPtr<TIntFacPlugin>> items;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    items = FPlugins->Enumerate(vGUID);
  }
  auto gathered = std::make_unique<TIntFacPluginList>(false);
  for (const auto& item : items) {
    // The item's class tells its kind; a PluginType other than ptOnDemand selects singletons.
    bool ofKind = PluginType == ptOnDemand ? dynamic_cast<TIntFacPluginOnDemand*>(item.get()) != nullptr
                                           : dynamic_cast<TIntFacPluginSingleton*>(item.get()) != nullptr;
    if (!ofKind) continue;
    // Owner 0 lets every owner through.
    if (OwnerInstance != 0 && item->OwnerInstance() != OwnerInstance) continue;
    if (Filter && !Filter(item->ProvideInterface().get())) continue;
    // Items of this module go to the front one by one, which reverses them: own A1, foreign B, own
    // A2, foreign C come out as A2, A1, B, C.
    if (item->OwnerInstance() == HInstance)
      gathered->Insert(0, item.get());
    else
      gathered->Add(item.get());
  }
  return gathered;
}

// Keeps the order set by Gather, with this module's plug-ins first. The interfaces are asked for
// outside the factory's lock.
IPtr<IInterfaceList> TPluginInterfaceFactory::Provided(TPluginType PluginType, const TGUID& vGUID,
                                                       const TFilterFunc& Filter, NativeUInt OwnerInstance) {
  std::unique_ptr<TIntFacPluginList> gathered = Gather(PluginType, vGUID, Filter, OwnerInstance);
  IPtr<IInterfaceList> result = NewInterfaceList();
  for (int i = 0; i < gathered->Count(); ++i) result->Add(gathered->Items(i)->ProvideInterface());
  return result;
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetOnDemandPlugins(const TGUID& vGUID) {
  return Provided(ptOnDemand, vGUID, nullptr, 0);
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetSingletonPlugins(const TGUID& vGUID) {
  return Provided(ptSingleton, vGUID, nullptr, 0);
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetOnDemandPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) {
  return Provided(ptOnDemand, vGUID, nullptr, OwnerInstance);
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) {
  return Provided(ptSingleton, vGUID, nullptr, OwnerInstance);
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance,
                                                                  const TFilterFunc& Filter) {
  return Provided(ptSingleton, vGUID, Filter, OwnerInstance);
}

// Both passes walk backwards, so the result reverses the gathered order and, within a kind, the
// item gathered last wins. With P1, X, Y, P2 gathered, P preferred and X and Y of one kind unlike
// P's, the result is P2, P1, Y.
IPtr<IInterfaceList> TPluginInterfaceFactory::Unique(TPluginType PluginType, const TGUID& vGUID,
                                                     NativeUInt PreferredOwnerInstance) {
  std::unique_ptr<TIntFacPluginList> gathered = Gather(PluginType, vGUID, nullptr, 0);
  IPtr<IInterfaceList> result = NewInterfaceList();
  // The preferred owner's plug-ins, all of them.
  for (int i = gathered->Count() - 1; i >= 0; --i) {
    TIntFacPlugin* item = gathered->Items(i);
    if (item->OwnerInstance() == PreferredOwnerInstance) {
      result->Add(item->ProvideInterface());
      // Leaves only the other owners' items for the second pass; walking backwards keeps the
      // remaining indexes valid.
      gathered->Delete(i);
    }
  }
  // The others: one per kind GUID; those without a kind GUID all.
  for (int i = gathered->Count() - 1; i >= 0; --i) {
    // The kind is known only from the provided object, so an item dropped as a duplicate has been
    // asked for its interface as well.
    IPtr<IInterface> provided = gathered->Items(i)->ProvideInterface();
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(provided);
    if (!ident) {
      result->Add(provided);
      continue;
    }
    TGUID kind = ident->InterfaceIdent();
    bool known = false;
    // The result already holds the preferred owner's plug-ins, so their kinds shut out the same
    // kinds of others. Entries without IInterfaceIdent match nothing.
    for (int j = 0; j < result->GetCount() && !known; ++j) {
      IPtr<IInterfaceIdent> other = Supports<IInterfaceIdent>(result->Get(j));
      known = other && other->InterfaceIdent() == kind;
    }
    if (!known) result->Add(provided);
  }
  return result;
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetUniqueOnDemandPlugins(const TGUID& vGUID,
                                                                       NativeUInt PreferredOwnerInstance) {
  return Unique(ptOnDemand, vGUID, PreferredOwnerInstance);
}

IPtr<IInterfaceList> TPluginInterfaceFactory::GetUniqueSingletonPlugins(const TGUID& vGUID,
                                                                        NativeUInt PreferredOwnerInstance) {
  return Unique(ptSingleton, vGUID, PreferredOwnerInstance);
}

// Hands out the registration items themselves, not their services: with no filter given, Gather
// does not ask any item for its interface.
IPtr<IInterfaceList> TPluginInterfaceFactory::GetPluginItems(TPluginType PluginType, const TGUID& vGUID,
                                                             NativeUInt OwnerInstance) {
  std::unique_ptr<TIntFacPluginList> gathered = Gather(PluginType, vGUID, nullptr, OwnerInstance);
  IPtr<IInterfaceList> result = NewInterfaceList();
  for (int i = 0; i < gathered->Count(); ++i) result->Add(IPtr<IInterface>(ToIInterface(gathered->Items(i))));
  return result;
}

// The counted copy is made under the lock, so the creator stays alive for the caller even if
// another registration replaces it. An unknown kind gives null.
IPtr<ICreator> TPluginInterfaceFactory::FindByInterfaceIdent(const TGUID& InterfaceIdentGUID) {
  std::shared_lock<std::shared_mutex> lock(FLock);
  auto it = FIdentDictionary.find(InterfaceIdentGUID);
  return it != FIdentDictionary.end() ? it->second : nullptr;
}

// Works on a counted copy of the list so that the objects are compared outside the lock, and takes
// the exclusive lock only to remove the match. One call takes out one registration; false means
// that no singleton item holds this object.
bool TPluginInterfaceFactory::RemoveSingleton(const IPtr<IInterface>& Instance) {
  for (;;) {
    std::vector<IPtr<TIntFacPlugin>> items;
    {
      std::shared_lock<std::shared_mutex> lock(FLock);
      items.reserve(size_t(FPlugins->Count()));
      for (int i = 0; i < FPlugins->Count(); ++i) items.emplace_back(FPlugins->Items(i));
    }
    TIntFacPlugin* found = nullptr;
    for (const auto& item : items) {
      auto* single = dynamic_cast<TIntFacPluginSingleton*>(item.get());
      if (single && SameInterfaceObject(single->StoredInterface().get(), Instance.get())) {
        found = item.get();
        break;
      }
    }
    if (!found) return false;
    // `items` still holds a reference, so `found` stays valid even if another thread removed it,
    // and the removed item is released only after the lock.
    std::unique_lock<std::shared_mutex> lock(FLock);
    // Another thread may have taken it out meanwhile; then look again.
    if (FPlugins->Remove(found) >= 0) return true;
  }
}

void TPluginInterfaceFactory::Clear(NativeUInt OwnerInstance) {
  std::vector<IPtr<TIntFacPlugin>> removed;
  std::unique_lock<std::shared_mutex> lock(FLock);
  TakeOwnerItems(*FPlugins, OwnerInstance, removed);
  lock.unlock();
}

// ---- Globals -------------------------------------------------------------------------------

namespace {

// Raw counted pointers rather than IPtr globals: nothing runs at program exit, so no
// service is released after the units it needs have gone; finalisation clears them.
std::mutex gFactoryLock;
IInterfaceFactory* gInterfaceFactory = nullptr;
IPluginInterfaceFactory* gPluginFactory = nullptr;
// The same factory under its extended interface, with a reference of its own; null when a
// replacement does not support that interface.
IPluginInterfaceFactoryEx* gPluginFactoryEx = nullptr;

// Swaps a new counted value into a global; the old one is released by the caller's
// IPtr after the lock is left.
template <class I>
IPtr<I> Exchange(I*& global, const IPtr<I>& value) {
  // Attach takes over the reference the global held, and Detach leaves the new value's reference
  // with the global. Each non-null global thus owns exactly one.
  IPtr<I> old = IPtr<I>::Attach(global);
  global = IPtr<I>(value).Detach();
  return old;
}

// The caller holds gFactoryLock, so two threads cannot each create a factory. That mutex is not
// recursive, so the constructor must not call the getters.
void EnsureInterfaceFactoryLocked() {
  if (!gInterfaceFactory) gInterfaceFactory = IPtr<IInterfaceFactory>(New<TInterfaceFactory>()).Detach();
}

void EnsurePluginFactoryLocked() {
  // One pointer is enough to stop here: after a replacement without the extended interface,
  // creating one would leave the two globals naming different factories.
  if (gPluginFactory || gPluginFactoryEx) return;
  IPtr<TPluginInterfaceFactory> f(New<TPluginInterfaceFactory>());
  gPluginFactory = IPtr<IPluginInterfaceFactory>(f).Detach();
  gPluginFactoryEx = IPtr<IPluginInterfaceFactoryEx>(f).Detach();
}

}  // namespace

// Creates both factories up front; the getters would otherwise do so on first use.
void InitializeInterfaceFactories() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  EnsureInterfaceFactoryLocked();
  EnsurePluginFactoryLocked();
}

// Drops only the globals' references: a factory someone still holds lives on, and a getter called
// later creates a new, empty one.
void FinalizeInterfaceFactories() {
  IPtr<IInterfaceFactory> f;
  IPtr<IPluginInterfaceFactory> p;
  IPtr<IPluginInterfaceFactoryEx> px;
  std::lock_guard<std::mutex> lock(gFactoryLock);
  f = Exchange<IInterfaceFactory>(gInterfaceFactory, nullptr);
  p = Exchange<IPluginInterfaceFactory>(gPluginFactory, nullptr);
  px = Exchange<IPluginInterfaceFactoryEx>(gPluginFactoryEx, nullptr);
  // The lock guard is destroyed before f, p and px: the factories end outside the lock.
}

void GetInterfaceFactory(IPtr<IInterfaceFactory>& Factory) { Factory = GetInterfaceFactory(); }

// The reference is counted under the lock, so the caller's factory survives a replacement by
// another thread.
IPtr<IInterfaceFactory> GetInterfaceFactory() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  EnsureInterfaceFactoryLocked();
  return IPtr<IInterfaceFactory>(gInterfaceFactory);
}

void SetInterfaceFactory(const IPtr<IInterfaceFactory>& Factory) {
  // Declared before the lock guard so that the old factory ends after the lock is left; its
  // services may call the getters while they are released. Setting null makes the next getter
  // create a new factory.
  IPtr<IInterfaceFactory> old;
  std::lock_guard<std::mutex> lock(gFactoryLock);
  old = Exchange(gInterfaceFactory, Factory);
}

// Only looks, whereas GetInterfaceFactory would create the factory.
bool InterfaceFactoryAssigned() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  return gInterfaceFactory != nullptr;
}

void GetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>& Factory) { Factory = GetPluginInterfaceFactory(); }

IPtr<IPluginInterfaceFactory> GetPluginInterfaceFactory() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  EnsurePluginFactoryLocked();
  return IPtr<IPluginInterfaceFactory>(gPluginFactory);
}

IPtr<IPluginInterfaceFactoryEx> GetPluginInterfaceFactoryEx() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  EnsurePluginFactoryLocked();
  return IPtr<IPluginInterfaceFactoryEx>(gPluginFactoryEx);
}

void SetPluginInterfaceFactory(const IPtr<IPluginInterfaceFactory>& Factory) {
  // Asked before the lock, as it runs the factory's code. Both globals are then swapped under one
  // lock, so readers do not see a mixed pair.
  IPtr<IPluginInterfaceFactoryEx> ex = Supports<IPluginInterfaceFactoryEx>(Factory);
  IPtr<IPluginInterfaceFactory> old;
  IPtr<IPluginInterfaceFactoryEx> oldEx;
  std::lock_guard<std::mutex> lock(gFactoryLock);
  old = Exchange(gPluginFactory, Factory);
  oldEx = Exchange(gPluginFactoryEx, ex);
}

// ---- Creation by kind GUID and interface descriptions ---------------------------------------

bool CreateByInterfaceIdent(const TGUID& IdentGUID, const TGUID& IID, bool Fast, IPtr<IInterface>& Intf) {
  // Every return of false leaves Intf null.
  Intf = nullptr;
  IPtr<IPluginInterfaceFactoryEx> plugins = GetPluginInterfaceFactoryEx();
  if (!plugins) return false;
  // IdentGUID chooses the creator, while IID names the interface wanted from the object it makes.
  IPtr<ICreator> creator = plugins->FindByInterfaceIdent(IdentGUID);
  if (!creator) return false;
  IPtr<IInterface> obj;
  // Fast is a preference: a creator without IFastCreator is used the ordinary way. A fast creation
  // that returns null is not retried.
  IPtr<IFastCreator> fast = Fast ? Supports<IFastCreator>(creator) : nullptr;
  obj = fast ? fast->CreateInterfaceFast() : creator->CreateInterface();
  if (!obj) return false;
  IInterface* raw = nullptr;
  if (obj->QueryInterface(IID, &raw) != S_OK || !raw) return false;
  Intf = IPtr<IInterface>::Attach(raw);
  return true;
}

// True means that the key exists; the results of the reads are not checked, so callers test the
// fields they need, as GetInterfaceDisplayName does.
bool TryGetInterfaceInfo(const TGUID& GUID, TInterfaceInfo& Info) {
  Info = {};
  std::string key = std::string(IntfFacConsts::SInterfaceRegistryKey) + GUID.ToString();
  if (!RegKeyExists(HKEY_CURRENT_USER, key)) return false;
  RegReadString(HKEY_CURRENT_USER, key, "", Info.Name);
  RegReadString(HKEY_CURRENT_USER, key, "DeclaringUnit", Info.DeclaringUnit);
  return true;
}

std::string GetInterfaceDisplayName(const TGUID& GUID) {
  TInterfaceInfo info;
  // A key without a name would leave the message without any identification.
  if (TryGetInterfaceInfo(GUID, info) && !info.Name.empty()) return info.Name;
  return GUID.ToString();
}
