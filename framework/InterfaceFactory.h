// The process-wide interface factory and the plug-in interface factory.
//
// Every service is obtained by interface GUID from the interface factory: a registration
// is a ready instance (a singleton) or an ICreator that builds a new object per request
// (on demand). Every registration and lookup names the owning module's instance handle; a
// lookup prefers the asking module's registration and otherwise takes the first one
// registered. The plug-in factory keeps any number of providers per GUID and hands them
// out as lists, the program module's own registrations first (newest first), then the
// others in registration order.
//
//   RegisterSingletonByTypeInfo<IFoo>(IPtr<IInterface>(New<TFoo>()), HInstance);
//   IPtr<IFoo> foo;
//   GetInterfaceFactory()->CreateInterface(foo, HInstance);   // raises when missing
//
// The factories are created by InitializeInterfaceFactories() at framework start-up, or
// on first use of GetInterfaceFactory()/GetPluginInterfaceFactory(), so the order of
// static initialisation never matters. FinalizeInterfaceFactories() clears the globals.
//
// Both factories take a lock of their own around their tables; providers, creators and
// filters are called outside it, so a service built on demand may itself ask the factory,
// and a lookup running while another thread clears the factory stays safe.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"

namespace IntfFacConsts {
inline constexpr TResourceString SInterfaceNotCreated{"Interface konnte nicht erstellt werden. (%s)"};
// The current user's key below which interfaces are described (one subkey per GUID).
inline constexpr const char* SInterfaceRegistryKey = "\\Software\\Dorneval\\InterfaceRegistry\\Interfaces\\";
}  // namespace IntfFacConsts

// Descriptive data a plug-in may carry.
struct IPluginExtInfo : virtual IInterface {
  PWK_INTERFACE(IInterface, "{504CAA17-EEB0-4239-AAC0-988FDF6A4044}");
};

// One registration: what it provides for a lookup.
struct IFactoryItem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BFB32987-73E8-4615-AED8-9E11872B3788}");
  virtual IPtr<IInterface> ProvideInterface() = 0;
};

struct IInterfaceFactory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4228F958-D4F2-4CFF-8768-4BA35D2CB8E4}");
  // False (and the offered creator or instance freed when nobody references it) when the
  // GUID is already registered for this owner; an owner of 0 matches any owner.
  virtual bool RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator, NativeUInt OwnerInstance) = 0;
  virtual bool RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface, NativeUInt OwnerInstance) = 0;
  // Removes the first registration of the GUID, whatever its owner.
  virtual void UnregisterInterface(const TGUID& vGUID) = 0;
  // 0 removes every registration; otherwise those of that owner.
  virtual void Clear(NativeUInt OwnerInstance) = 0;
  // Raises "Interface konnte nicht erstellt werden. (<GUID>)" when nothing is provided.
  virtual IPtr<IInterface> CreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) = 0;
  // As above; Int holds the provided object's interface of vGUID. An object that does not
  // support vGUID raises the same text with the interface's display name.
  virtual void CreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) = 0;
  // Nil when nothing is provided.
  virtual IPtr<IInterface> TryCreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) = 0;
  virtual bool TryCreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) = 0;

  // Typed forms over the interface's own GUID.
  template <class I>
  void CreateInterface(IPtr<I>& Int, NativeUInt InstanceHandle = HInstance);
  template <class I>
  bool TryCreateInterface(IPtr<I>& Int, NativeUInt InstanceHandle = HInstance);
};

struct IInterfaceFactory2 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8DA34A98-90D5-4C37-8146-4B3EB705783C}");
  // Removes every registration of the GUID for that owner (0: for every owner).
  virtual void UnregisterInterface(const TGUID& vGUID, NativeUInt OwnerInstance) = 0;
};

enum class TPluginType : uint8_t { ptOnDemand, ptSingleton };
inline constexpr TPluginType ptOnDemand = TPluginType::ptOnDemand;
inline constexpr TPluginType ptSingleton = TPluginType::ptSingleton;

// Answers for the provided interface of a registration whether to keep it.
using TFilterFunc = std::function<bool(IInterface*)>;

struct IPluginInterfaceFactory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8067296C-2934-4248-A578-17969B2F2610}");
  // Nil for every identifier: plug-ins are not looked up by name.
  virtual IPtr<IPluginExtInfo> GetPluginInfo(const std::string& vID) = 0;
  virtual bool RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator, NativeUInt OwnerInstance,
                                const IPtr<IPluginExtInfo>& vPluginInfo) = 0;
  // Under the GUID of IInterfaceIdent, an instance that is also an ICreator is recorded
  // for its kind GUID (FindByInterfaceIdent).
  virtual bool RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface, NativeUInt OwnerInstance) = 0;
  // New lists of what the registrations provide; on-demand plug-ins build new objects.
  virtual IPtr<IInterfaceList> GetOnDemandPlugins(const TGUID& vGUID) = 0;
  virtual IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID) = 0;
  virtual void Clear(NativeUInt OwnerInstance) = 0;
  virtual IPtr<IInterfaceList> GetOnDemandPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) = 0;
  virtual IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) = 0;
  // The preferred owner's plug-ins, then the others with one per kind GUID
  // (IInterfaceIdent) among those that carry one.
  virtual IPtr<IInterfaceList> GetUniqueOnDemandPlugins(const TGUID& vGUID, NativeUInt PreferredOwnerInstance) = 0;
  virtual IPtr<IInterfaceList> GetUniqueSingletonPlugins(const TGUID& vGUID, NativeUInt PreferredOwnerInstance) = 0;
  virtual IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance,
                                                   const TFilterFunc& Filter) = 0;
};

struct IPluginInterfaceFactoryEx : virtual IPluginInterfaceFactory {
  PWK_INTERFACE(IPluginInterfaceFactory, "{531C9879-4F9A-46C2-9CD1-3CDBAF08B4FC}");
  // The registration items themselves (IFactoryItem), not what they provide.
  virtual IPtr<IInterfaceList> GetPluginItems(TPluginType PluginType, const TGUID& vGUID,
                                              NativeUInt OwnerInstance) = 0;
  virtual IPtr<ICreator> FindByInterfaceIdent(const TGUID& InterfaceIdentGUID) = 0;
  // Removes the first singleton registration of that object.
  virtual bool RemoveSingleton(const IPtr<IInterface>& Instance) = 0;
};

// ---- Registration items -------------------------------------------------------------

// A registration. Items act as interfaces: they live while a list or a caller holds them.
class TIntFacBaseItem : public TSwitchableReference, public IFactoryItem {
 public:
  TIntFacBaseItem(const TGUID& vGUID, NativeUInt OwnerInstance) : FGUID(vGUID), FOwnerInstance(OwnerInstance) {}
  PWK_QUERY_INTERFACES(TSwitchableReference, IFactoryItem)
  bool DefaultActAsInterface() const override { return true; }

  const TGUID& GUID() const { return FGUID; }
  NativeUInt OwnerInstance() const { return FOwnerInstance; }

 protected:
  TGUID FGUID;
  NativeUInt FOwnerInstance;
};

class TIntFacOnDemandItem : public TIntFacBaseItem {
 public:
  TIntFacOnDemandItem(const TGUID& vGUID, NativeUInt OwnerInstance, IPtr<ICreator> Creator)
      : TIntFacBaseItem(vGUID, OwnerInstance), FCreator(std::move(Creator)) {}
  // A new object each time.
  IPtr<IInterface> ProvideInterface() override { return FCreator ? FCreator->CreateInterface() : nullptr; }

 private:
  IPtr<ICreator> FCreator;
};

class TIntFacSingletonItem : public TIntFacBaseItem {
 public:
  TIntFacSingletonItem(const TGUID& vGUID, NativeUInt OwnerInstance, IPtr<IInterface> Stored)
      : TIntFacBaseItem(vGUID, OwnerInstance), FStoredInterface(std::move(Stored)) {}
  IPtr<IInterface> ProvideInterface() override { return FStoredInterface; }

 private:
  IPtr<IInterface> FStoredInterface;
};

class TIntFacPlugin : public TIntFacBaseItem {
 public:
  using TIntFacBaseItem::TIntFacBaseItem;
  virtual IPtr<IPluginExtInfo> ProvideInfo() = 0;

 protected:
  IPtr<IPluginExtInfo> FInfo;
};

class TIntFacPluginOnDemand : public TIntFacPlugin {
 public:
  TIntFacPluginOnDemand(const TGUID& vGUID, NativeUInt OwnerInstance, IPtr<ICreator> Creator,
                        IPtr<IPluginExtInfo> Info)
      : TIntFacPlugin(vGUID, OwnerInstance), FCreator(std::move(Creator)) {
    FInfo = std::move(Info);
  }
  IPtr<IInterface> ProvideInterface() override { return FCreator ? FCreator->CreateInterface() : nullptr; }
  IPtr<IPluginExtInfo> ProvideInfo() override { return FInfo; }

 private:
  IPtr<ICreator> FCreator;
};

class TIntFacPluginSingleton : public TIntFacPlugin {
 public:
  TIntFacPluginSingleton(const TGUID& vGUID, NativeUInt OwnerInstance, IPtr<IInterface> Stored)
      : TIntFacPlugin(vGUID, OwnerInstance), FStoredInterface(std::move(Stored)) {}
  IPtr<IInterface> ProvideInterface() override { return FStoredInterface; }
  // The stored instance's own description, when it has one.
  IPtr<IPluginExtInfo> ProvideInfo() override { return Supports<IPluginExtInfo>(FStoredInterface); }
  const IPtr<IInterface>& StoredInterface() const { return FStoredInterface; }

 private:
  IPtr<IInterface> FStoredInterface;
};

// ---- Registration lists -------------------------------------------------------------

// Items in registration order, each counted while listed, and (with the lookup) the
// items of every GUID in registration order.
template <class T>
class TIntFacListBase : public TSwitchableReferenceList<T> {
  using Base = TSwitchableReferenceList<T>;

 public:
  explicit TIntFacListBase(bool AUseLookup) : FUseLookup(AUseLookup) {}

  // The GUID's items as they are now (a later change of the list does not alter it);
  // empty without the lookup or without registrations.
  std::vector<IPtr<T>> Enumerate(const TGUID& vGUID) const {
    std::vector<IPtr<T>> r;
    auto it = FLookup.find(vGUID);
    if (it != FLookup.end()) r.assign(it->second.begin(), it->second.end());
    return r;
  }
  // The first index with that GUID and, unless OwnerInstance is 0, that owner; -1 if none.
  int IndexOfInterface(const TGUID& vGUID, NativeUInt OwnerInstance) const {
    for (int i = 0; i < this->Count(); ++i) {
      T* item = this->Items(i);
      if (item->GUID() == vGUID && (OwnerInstance == 0 || item->OwnerInstance() == OwnerInstance)) return i;
    }
    return -1;
  }
  bool InterfaceExists(const TGUID& vGUID, NativeUInt OwnerInstance) const {
    return IndexOfInterface(vGUID, OwnerInstance) != -1;
  }

 protected:
  void Notify(T* item, typename Base::TNotification action) override {
    if (!FUseLookup) return;
    if (action == Base::TNotification::Added) {
      FLookup[item->GUID()].push_back(item);
      return;
    }
    auto it = FLookup.find(item->GUID());
    if (it == FLookup.end()) return;
    auto& items = it->second;
    for (auto p = items.begin(); p != items.end(); ++p)
      if (*p == item) {
        items.erase(p);
        break;
      }
    if (items.empty()) FLookup.erase(it);
  }

 private:
  bool FUseLookup;
  std::unordered_map<TGUID, std::vector<T*>> FLookup;
};

class TIntFacList : public TIntFacListBase<TIntFacBaseItem> {
 public:
  TIntFacList() : TIntFacListBase(true) {}
};

class TIntFacPluginList : public TIntFacListBase<TIntFacPlugin> {
 public:
  explicit TIntFacPluginList(bool AUseLookup) : TIntFacListBase(AUseLookup) {}
};

// ---- The factories ------------------------------------------------------------------

class TInterfaceFactory : public TInterfacedObject, public IInterfaceFactory, public IInterfaceFactory2 {
 public:
  TInterfaceFactory();
  ~TInterfaceFactory() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IInterfaceFactory, IInterfaceFactory2)

  bool RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator, NativeUInt OwnerInstance) override;
  bool RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface, NativeUInt OwnerInstance) override;
  void UnregisterInterface(const TGUID& vGUID) override;
  void UnregisterInterface(const TGUID& vGUID, NativeUInt OwnerInstance) override;
  void Clear(NativeUInt OwnerInstance) override;
  IPtr<IInterface> CreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) override;
  void CreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) override;
  IPtr<IInterface> TryCreateInterface(const TGUID& vGUID, NativeUInt InstanceHandle) override;
  bool TryCreateInterface(const TGUID& vGUID, IPtr<IInterface>& Int, NativeUInt InstanceHandle) override;
  using IInterfaceFactory::CreateInterface;
  using IInterfaceFactory::TryCreateInterface;

  // Never set by the system; when True a GUID may be registered twice for one owner.
  bool FAllowDuplicates = false;

 private:
  IPtr<IInterface> Lookup(const TGUID& vGUID, NativeUInt InstanceHandle);
  bool Register(const TGUID& vGUID, IInterface* offered, const std::function<TIntFacBaseItem*()>& makeItem,
                NativeUInt OwnerInstance);
  // Removes items (chosen under the lock) and lets them go after the lock is left.
  void RemoveWhere(const std::function<int(const TIntFacList&)>& nextIndex, bool repeat);

  mutable std::shared_mutex FLock;
  std::unique_ptr<TIntFacList> FIntFacList;
};

class TPluginInterfaceFactory : public TInterfacedObject, public IPluginInterfaceFactoryEx {
 public:
  TPluginInterfaceFactory();
  ~TPluginInterfaceFactory() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IPluginInterfaceFactoryEx)

  IPtr<IPluginExtInfo> GetPluginInfo(const std::string& vID) override;
  bool RegisterOnDemand(const TGUID& vGUID, const IPtr<ICreator>& vCreator, NativeUInt OwnerInstance,
                        const IPtr<IPluginExtInfo>& vPluginInfo) override;
  bool RegisterSingleton(const TGUID& vGUID, const IPtr<IInterface>& vInterface, NativeUInt OwnerInstance) override;
  IPtr<IInterfaceList> GetOnDemandPlugins(const TGUID& vGUID) override;
  IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID) override;
  void Clear(NativeUInt OwnerInstance) override;
  IPtr<IInterfaceList> GetOnDemandPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) override;
  IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance) override;
  IPtr<IInterfaceList> GetUniqueOnDemandPlugins(const TGUID& vGUID, NativeUInt PreferredOwnerInstance) override;
  IPtr<IInterfaceList> GetUniqueSingletonPlugins(const TGUID& vGUID, NativeUInt PreferredOwnerInstance) override;
  IPtr<IInterfaceList> GetSingletonPlugins(const TGUID& vGUID, NativeUInt OwnerInstance,
                                           const TFilterFunc& Filter) override;
  IPtr<IInterfaceList> GetPluginItems(TPluginType PluginType, const TGUID& vGUID, NativeUInt OwnerInstance) override;
  IPtr<ICreator> FindByInterfaceIdent(const TGUID& InterfaceIdentGUID) override;
  bool RemoveSingleton(const IPtr<IInterface>& Instance) override;

 private:
  // The GUID's items of the kind (and owner, and filter), the program module's first in
  // reverse registration order, then the others in registration order.
  std::unique_ptr<TIntFacPluginList> Gather(TPluginType PluginType, const TGUID& vGUID, const TFilterFunc& Filter,
                                            NativeUInt OwnerInstance);
  IPtr<IInterfaceList> Provided(TPluginType PluginType, const TGUID& vGUID, const TFilterFunc& Filter,
                                NativeUInt OwnerInstance);
  IPtr<IInterfaceList> Unique(TPluginType PluginType, const TGUID& vGUID, NativeUInt PreferredOwnerInstance);
  bool Register(TIntFacPlugin* item);

  mutable std::shared_mutex FLock;
  std::unique_ptr<TIntFacPluginList> FPlugins;
  std::unordered_map<TGUID, IPtr<ICreator>> FIdentDictionary;
};

// ---- Global access ------------------------------------------------------------------

// Installs a new interface factory and plug-in factory where none is installed.
void InitializeInterfaceFactories();
// Clears the globals (the interface factory, the plug-in factory and its Ex face); the
// factories end when nobody else holds them.
void FinalizeInterfaceFactories();

// The installed interface factory; one is created and installed when there is none.
void GetInterfaceFactory(IPtr<IInterfaceFactory>& Factory);
IPtr<IInterfaceFactory> GetInterfaceFactory();
// Installs Factory (nil clears the global).
void SetInterfaceFactory(const IPtr<IInterfaceFactory>& Factory);
// Whether a factory is installed (without creating one).
bool InterfaceFactoryAssigned();

void GetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>& Factory);
IPtr<IPluginInterfaceFactory> GetPluginInterfaceFactory();
// The Ex face of the installed plug-in factory; nil when it has none.
IPtr<IPluginInterfaceFactoryEx> GetPluginInterfaceFactoryEx();
// Installs Factory and keeps its Ex face in a second global.
void SetPluginInterfaceFactory(const IPtr<IPluginInterfaceFactory>& Factory);

// Registration under the interface type's GUID with the global factory; whether the
// factory accepted it is not reported.
template <class I>
void RegisterSingletonByTypeInfo(const IPtr<IInterface>& Instance, NativeUInt OwnerInstance) {
  static_assert(!I::IID.IsNull(), "the interface type has no GUID");
  GetInterfaceFactory()->RegisterSingleton(I::IID, Instance, OwnerInstance);
}
template <class I>
void RegisterOnDemandByTypeInfo(const IPtr<ICreator>& Creator, NativeUInt OwnerInstance) {
  static_assert(!I::IID.IsNull(), "the interface type has no GUID");
  GetInterfaceFactory()->RegisterOnDemand(I::IID, Creator, OwnerInstance);
}

// ---- Class GUIDs --------------------------------------------------------------------

// In a class body: tags the class with its own GUID.
//   class TBlurFX : public TBitmapFX { PWK_CLASS_GUID(TBlurFX, "{...}"); ... };
#define PWK_CLASS_GUID(Class, GuidText)  \
  using ClassGUIDDeclaredOn = Class;     \
  static constexpr TGUID ClassGUID = TGUID::Parse(GuidText)

// The GUID tagged on T itself; the null GUID when T has none of its own (a descendant
// does not inherit its ancestor's tag).
template <class T>
constexpr TGUID GetClassGUID() {
  if constexpr (requires { typename T::ClassGUIDDeclaredOn; }) {
    if constexpr (std::is_same_v<typename T::ClassGUIDDeclaredOn, T>) return T::ClassGUID;
  }
  return TGUID{};
}

// ---- Creation by kind GUID and interface descriptions --------------------------------

// The object made by the creator registered for the kind GUID (FindByInterfaceIdent),
// through CreateInterfaceFast when Fast and the creator offers it. False (Intf nil) when
// no creator is known or the object does not support IID.
bool CreateByInterfaceIdent(const TGUID& IdentGUID, const TGUID& IID, bool Fast, IPtr<IInterface>& Intf);
template <class I>
bool CreateByInterfaceIdent(const TGUID& IdentGUID, bool Fast, IPtr<I>& Intf) {
  IPtr<IInterface> raw;
  Intf = CreateByInterfaceIdent(IdentGUID, I::IID, Fast, raw) ? Supports<I>(raw) : nullptr;
  return bool(Intf);
}

struct TInterfaceInfo {
  std::string Name;
  std::string DeclaringUnit;
};

// The description of the interface in the current user's registry, key
// SInterfaceRegistryKey + "{GUID}" (its default value is the name, "DeclaringUnit" the
// unit); false when the key is missing.
bool TryGetInterfaceInfo(const TGUID& GUID, TInterfaceInfo& Info);
// The registered name, or the GUID text when the registry has none.
std::string GetInterfaceDisplayName(const TGUID& GUID);

// ---- Template members -----------------------------------------------------------------

template <class I>
void IInterfaceFactory::CreateInterface(IPtr<I>& Int, NativeUInt InstanceHandle) {
  IPtr<IInterface> raw;
  CreateInterface(I::IID, raw, InstanceHandle);
  Int = Supports<I>(raw);
  if (!Int) throw Exception(Format(IntfFacConsts::SInterfaceNotCreated, GetInterfaceDisplayName(I::IID)));
}

template <class I>
bool IInterfaceFactory::TryCreateInterface(IPtr<I>& Int, NativeUInt InstanceHandle) {
  Int = nullptr;
  IPtr<IInterface> raw;
  if (!TryCreateInterface(I::IID, raw, InstanceHandle)) return false;
  Int = Supports<I>(raw);
  return bool(Int);
}
