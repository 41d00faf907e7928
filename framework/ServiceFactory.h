// The service factory: services registered per class key and service GUID.
//
// Where the interface factory hands out one service per GUID, some services exist per kind
// of object (the translation of a preset depends on whether it is a frame, a mask, ...).
// An object names its kind with IClassKey; the service factory holds, per class key (text,
// compared exactly) and service GUID, either one shared instance or a creator that builds a
// new instance per request. The lookup routines over objects live in ServiceLookup.h.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"

PWK_DECLARE_EXCEPTION(EServiceFactory, Exception);

namespace ServiceFactoryConsts {
inline constexpr TResourceString SServiceAlreadyRegistered{"Dienst \"%s\" für Klasse \"%s\" ist bereits registriert."};
}

// The kind of an object, as the service factory knows it.
struct IClassKey : virtual IInterface {
  PWK_INTERFACE(IInterface, "{21D2926A-D64E-45F1-90F5-D7AB890FF09D}");
  virtual std::string GetClassKey() = 0;
};

// One registration, as the enumerator hands it out.
struct IServiceEntry : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DE27A12D-DC06-4880-AACA-F8A8CC8FA477}");
  virtual bool IsOnDemand() = 0;
  // The creator of an on-demand entry, else nil.
  virtual IPtr<ICreator> GetCreator() = 0;
  // The shared service of a shared entry, else nil.
  virtual IPtr<IInterface> GetService() = 0;
  virtual std::string GetClassKey() = 0;
};

// The entries of one class key; MoveNext re-reads the key each time, so a key removed
// meanwhile simply ends the enumeration.
struct IServiceEntryEnumerator : virtual IEnumerator<IServiceEntry> {
  PWK_INTERFACE_NOGUID(IEnumerator<IServiceEntry>);
  // Back to the start: the next MoveNext moves to the first entry.
  virtual void Reset() = 0;
};

struct IServiceFactory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4A1B89C1-F010-4F76-98C1-21266045906B}");
  // Both raise EServiceFactory when ServiceID is registered for the key already.
  virtual void RegisterOnDemandService(const TGUID& ServiceID, const std::string& AClassKey,
                                       const IPtr<ICreator>& ACreator) = 0;
  virtual void RegisterSingletonService(const TGUID& ServiceID, const std::string& AClassKey,
                                        const IPtr<IInterface>& AService) = 0;
  // The service (an on-demand entry builds a new one) as its interface ServiceIntf; false
  // for an empty or unknown key, an unregistered service or an unsupported interface.
  virtual bool GetService(const TGUID& ServiceID, const TGUID& ServiceIntf, const std::string& ClsKey,
                          IPtr<IInterface>& Srv) = 0;
  virtual bool HasService(const TGUID& ServiceID, const std::string& ClsKey) = 0;
  // Under every key (the keys stay, even when empty).
  virtual void UnRegisterService(const TGUID& ServiceID) = 0;
  // The key with all its entries.
  virtual void UnRegisterService(const std::string& AClassKey) = 0;
  // One entry; a key left empty goes too.
  virtual void UnRegisterService(const TGUID& ServiceID, const std::string& AClassKey) = 0;
  virtual IPtr<IServiceEntryEnumerator> GetEnumerator(const std::string& AClassKey) = 0;

  // The service as the interface I.
  template <class I>
  bool GetService(const TGUID& ServiceID, const std::string& ClsKey, IPtr<I>& Srv) {
    IPtr<IInterface> raw;
    Srv = GetService(ServiceID, I::IID, ClsKey, raw) ? Supports<I>(raw) : nullptr;
    return bool(Srv);
  }
};

// An object to ask next when an object's own class key has no service: another object or
// an IInterfaceList of objects.
struct IServiceParent : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6A0D52A5-0C51-4DB5-ABC2-A4C71AC34D9E}");
  virtual IPtr<IInterface> GetServiceParent() = 0;
};

// A service that wants to know the object it was found for.
struct IServiceContext : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FEC4880B-BC3B-4BFC-ACB3-CA4B4E7C1F8F}");
  virtual void SetServiceContext(const IPtr<IInterface>& Obj) = 0;
};

struct TServiceEntry {
  bool OnDemand = false;
  // The shared service, or the ICreator of an on-demand entry.
  IPtr<IInterface> ServiceIntf;
};

class TServiceEntryEnum : public TInterfacedObject, public IServiceEntry {
 public:
  TServiceEntryEnum(bool IsOnDemand, IPtr<IInterface> Intf, std::string ClsKey)
      : FIsOnDemand(IsOnDemand), FIntf(std::move(Intf)), FClsKey(std::move(ClsKey)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceEntry)
  bool IsOnDemand() override { return FIsOnDemand; }
  IPtr<ICreator> GetCreator() override { return FIsOnDemand ? Supports<ICreator>(FIntf) : nullptr; }
  IPtr<IInterface> GetService() override { return FIsOnDemand ? nullptr : FIntf; }
  std::string GetClassKey() override { return FClsKey; }

 private:
  bool FIsOnDemand;
  IPtr<IInterface> FIntf;
  std::string FClsKey;
};

class TServiceFactory : public TInterfacedObject, public IServiceFactory {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceFactory)
  ~TServiceFactory() override;

  void RegisterOnDemandService(const TGUID& ServiceID, const std::string& AClassKey,
                               const IPtr<ICreator>& ACreator) override;
  void RegisterSingletonService(const TGUID& ServiceID, const std::string& AClassKey,
                                const IPtr<IInterface>& AService) override;
  bool GetService(const TGUID& ServiceID, const TGUID& ServiceIntf, const std::string& ClsKey,
                  IPtr<IInterface>& Srv) override;
  using IServiceFactory::GetService;
  bool HasService(const TGUID& ServiceID, const std::string& ClsKey) override;
  void UnRegisterService(const TGUID& ServiceID) override;
  void UnRegisterService(const std::string& AClassKey) override;
  void UnRegisterService(const TGUID& ServiceID, const std::string& AClassKey) override;
  IPtr<IServiceEntryEnumerator> GetEnumerator(const std::string& AClassKey) override;

  // The entry as IServiceEntry, nil when absent.
  IPtr<IServiceEntry> GetServiceEntry(const TGUID& ServiceID, const std::string& Key);
  // Whether the key is registered (possibly without entries).
  bool HasClassKey(const std::string& Key) const;
  // The Index-th entry of the key in registration order, nil past the end or when the key
  // is not registered.
  IPtr<IServiceEntry> GetServiceEntryAt(const std::string& Key, size_t Index);

 private:
  // The services of one class key, in registration order (a key has a handful).
  using TKeyServices = std::vector<std::pair<TGUID, TServiceEntry>>;

  void Register(const TGUID& ServiceID, const std::string& AClassKey, TServiceEntry Entry);
  const TServiceEntry* FindEntry(const std::string& Key, const TGUID& ServiceID) const;

  mutable std::shared_mutex FLock;
  std::unordered_map<std::string, TKeyServices> FServices;
};

// Enumerates the entries of one class key. Holds the factory, so the two may be released
// in any order.
class TServiceFactoryEnumerator : public TInterfacedObject, public IServiceEntryEnumerator {
 public:
  TServiceFactoryEnumerator(IPtr<TServiceFactory> Factory, std::string ClassKey)
      : FFactory(std::move(Factory)), FClassKey(std::move(ClassKey)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceEntryEnumerator)

  IPtr<IEnumerator<IServiceEntry>> GetEnumerator() override {
    return IPtr<IEnumerator<IServiceEntry>>(this);
  }
  bool MoveNext() override;
  IPtr<IServiceEntry> GetCurrent() override { return FCurrent; }
  void Reset() override {
    FNext = 0;
    FCurrent = nullptr;
  }

 private:
  IPtr<TServiceFactory> FFactory;
  std::string FClassKey;
  size_t FNext = 0;
  IPtr<IServiceEntry> FCurrent;
};
