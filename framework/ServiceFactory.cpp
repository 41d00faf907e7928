/*
 * Keeps services in a table under class key text and service GUID, and answers a request with
 * either the stored instance or one built by the stored creator. Both registration methods end in
 * Register, while GetService, HasService and GetServiceEntry search through FindEntry. FLock
 * guards the table: readers share it, changes hold it alone. What a reader needs is copied out
 * under the lock, so foreign code such as a creator runs without it. Enumeration holds no lock
 * between steps and asks for one index at a time.
 */
#include "framework/ServiceFactory.h"

#include <mutex>

TServiceFactory::~TServiceFactory() {
  // The services and creators are released here, with the tables.
  FServices.clear();
}

void TServiceFactory::Register(const TGUID& ServiceID, const std::string& AClassKey, TServiceEntry Entry) {
  std::unique_lock<std::shared_mutex> lock(FLock);
  // Creates the key when it is new. The duplicate error below cannot leave such a new key behind
  // empty, because a duplicate needs an entry that is already there.
  TKeyServices& services = FServices[AClassKey];
  for (const auto& [id, entry] : services)
    if (id == ServiceID)
      throw EServiceFactory(Format(ServiceFactoryConsts::SServiceAlreadyRegistered, ServiceID.ToString(), AClassKey));
  // Appending keeps registration order, which GetServiceEntryAt exposes through its index.
  services.emplace_back(ServiceID, std::move(Entry));
}

void TServiceFactory::RegisterOnDemandService(const TGUID& ServiceID, const std::string& AClassKey,
                                              const IPtr<ICreator>& ACreator) {
  Register(ServiceID, AClassKey, TServiceEntry{true, IPtr<IInterface>(ToIInterface(ACreator.get()))});
}

void TServiceFactory::RegisterSingletonService(const TGUID& ServiceID, const std::string& AClassKey,
                                               const IPtr<IInterface>& AService) {
  Register(ServiceID, AClassKey, TServiceEntry{false, AService});
}

// The caller must hold FLock, shared or alone. The result points into the key's vector, so it must
// be used or copied before the lock is left.
const TServiceEntry* TServiceFactory::FindEntry(const std::string& Key, const TGUID& ServiceID) const {
  auto k = FServices.find(Key);
  if (k == FServices.end()) return nullptr;
  for (const auto& [id, entry] : k->second)
    if (id == ServiceID) return &entry;
  return nullptr;
}

bool TServiceFactory::GetService(const TGUID& ServiceID, const TGUID& ServiceIntf, const std::string& ClsKey,
                                 IPtr<IInterface>& Srv) {
  Srv = nullptr;
  if (ClsKey.empty()) return false;
  TServiceEntry entry;
  {
    std::shared_lock<std::shared_mutex> lock(FLock);
    const TServiceEntry* found = FindEntry(ClsKey, ServiceID);
    if (!found) return false;
    // The copy holds its own reference, so the service or creator survives if another thread
    // unregisters it once the lock is gone.
    entry = *found;
  }
  // A creator runs outside the lock: it may look up services itself.
  IPtr<IInterface> service;
  if (entry.OnDemand) {
    // An entry whose object does not offer ICreator leaves service nil and ends in False below.
    IPtr<ICreator> creator = Supports<ICreator>(entry.ServiceIntf);
    if (creator) service = creator->CreateInterface();
  } else {
    service = entry.ServiceIntf;
  }
  if (!service) return false;
  IInterface* raw = nullptr;
  if (service->QueryInterface(ServiceIntf, &raw) != S_OK || !raw) return false;
  // QueryInterface has already counted the reference in raw; Attach takes it over without counting
  // again.
  Srv = IPtr<IInterface>::Attach(raw);
  return true;
}

bool TServiceFactory::HasService(const TGUID& ServiceID, const std::string& ClsKey) {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FindEntry(ClsKey, ServiceID) != nullptr;
}

void TServiceFactory::UnRegisterService(const TGUID& ServiceID) {
  std::vector<TServiceEntry> removed;  // released after the lock is left
  std::unique_lock<std::shared_mutex> lock(FLock);
  for (auto& [key, services] : FServices)
    for (auto it = services.begin(); it != services.end(); ++it)
      if (it->first == ServiceID) {
        removed.push_back(std::move(it->second));
        // Erasing invalidates the iterator, so the loop over this key must end here. Nothing is
        // missed, since Register admits a GUID once per key.
        services.erase(it);
        break;
      }
  lock.unlock();
}

void TServiceFactory::UnRegisterService(const std::string& AClassKey) {
  TKeyServices removed;
  std::unique_lock<std::shared_mutex> lock(FLock);
  auto k = FServices.find(AClassKey);
  if (k == FServices.end()) return;
  // Moving the whole vector out lets the key vanish under the lock while its services are released
  // later, when their destructors may call this factory again.
  removed = std::move(k->second);
  FServices.erase(k);
  lock.unlock();
}

void TServiceFactory::UnRegisterService(const TGUID& ServiceID, const std::string& AClassKey) {
  TServiceEntry removed;
  std::unique_lock<std::shared_mutex> lock(FLock);
  auto k = FServices.find(AClassKey);
  if (k == FServices.end()) return;
  TKeyServices& services = k->second;
  for (auto it = services.begin(); it != services.end(); ++it)
    if (it->first == ServiceID) {
      removed = std::move(it->second);
      services.erase(it);
      break;
    }
  // This also drops a key that was empty before the call, as the removal by GUID alone can leave
  // one, even if ServiceID was not found.
  if (services.empty()) FServices.erase(k);
  lock.unlock();
}

IPtr<IServiceEntry> TServiceFactory::GetServiceEntry(const TGUID& ServiceID, const std::string& Key) {
  std::shared_lock<std::shared_mutex> lock(FLock);
  const TServiceEntry* entry = FindEntry(Key, ServiceID);
  if (!entry) return nullptr;
  // The result is a snapshot with its own reference; unregistering the service later does not
  // change it.
  return IPtr<IServiceEntry>(New<TServiceEntryEnum>(entry->OnDemand, entry->ServiceIntf, Key));
}

bool TServiceFactory::HasClassKey(const std::string& Key) const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FServices.count(Key) != 0;
}

IPtr<IServiceEntry> TServiceFactory::GetServiceEntryAt(const std::string& Key, size_t Index) {
  std::shared_lock<std::shared_mutex> lock(FLock);
  auto k = FServices.find(Key);
  // Index counts the entries as they stand now: once A is removed from A, B, C, index 1 means C.
  if (k == FServices.end() || Index >= k->second.size()) return nullptr;
  const TServiceEntry& entry = k->second[Index].second;
  return IPtr<IServiceEntry>(New<TServiceEntryEnum>(entry.OnDemand, entry.ServiceIntf, Key));
}

IPtr<IServiceEntryEnumerator> TServiceFactory::GetEnumerator(const std::string& AClassKey) {
  // The key is not checked here; for an unknown one the first MoveNext returns False.
  return IPtr<IServiceEntryEnumerator>(New<TServiceFactoryEnumerator>(IPtr<TServiceFactory>(this), AClassKey));
}

bool TServiceFactoryEnumerator::MoveNext() {
  // At the end FCurrent becomes nil and FNext stays put, so a later call asks for the same index
  // again and finds an entry registered in the meantime.
  FCurrent = FFactory->GetServiceEntryAt(FClassKey, FNext);
  if (!FCurrent) return false;
  ++FNext;
  return true;
}
