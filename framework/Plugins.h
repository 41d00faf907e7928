// The plug-in object list and the plug-in base classes.
//
// A plug-in object registers itself once per class name with the program module's handle
// (RegisterObjectPlugin); FindPlugin<T>() finds the first registered object that is a T.
// The list is the IObjectPlugins singleton of the interface factory, created by
// RegisterObjectPluginList (InitializeObjectPlugins() at framework start-up).
#pragma once

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/PluginInt.h"

struct TPluginVersion {
  std::string MajorVersion;
  std::string MinorVersion;
};

// A plug-in object with descriptive data (all empty here). A plug-in that was registered
// takes itself out of the plug-in list when it is destroyed, so the list never points at
// a freed object.
class TPlugin : public TObject {
 public:
  ~TPlugin() override;
  virtual std::string Caption() { return {}; }
  virtual void CleanUp() {}
  virtual std::string Copyright() { return {}; }
  virtual std::string Description() { return {}; }
  virtual TPluginVersion Version() { return {}; }
  // Copies nothing here; descendants copy their settings.
  virtual void Assign(TObject* /*Source*/) {}

 private:
  friend void RegisterObjectPlugin(TObject* Obj);
  bool FPluginRegistered = false;
};

// A plug-in that lives either as an owned object (the start: the count holds the owner's
// unit) or, after SetActAsInterface(true), by its reference count.
class TInterfacedPlugin : public TPlugin, public IProperties {
 public:
  TInterfacedPlugin() noexcept;
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override;
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

  bool GetActAsInterface() const { return FActAsInterface; }
  // True drops the owner's unit, False adds it back; no change does nothing.
  void SetActAsInterface(bool Value);

  IPtr<IInterfaceList> GetPropertyList(const IPtr<IInterface>& Context, const IPtr<IInterfaceList>& List) override;

  void AfterConstruction() override;
  // Raises "Interface wird noch referenziert! <count> <class>" unless the count is 0 in
  // interface mode or 1 in object mode.
  void BeforeDestruction() override;

 protected:
  std::atomic<int32_t> FRefCount;
  bool FActAsInterface;
};

struct TObjectRecord {
  TObject* Obj = nullptr;
  NativeUInt Handle = 0;
};

class THandleObjectList : public TInterfacedObject, public IHandleObjectList {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IHandleObjectList)
  void AddObject(TObject* Obj, NativeUInt Handle) override { List.push_back({Obj, Handle}); }
  void Delete(int Index) override;
  void Remove(TObject* Obj) override;
  int IndexOf(TObject* Obj) override;
  int Count() override { return int(List.size()); }
  TObject* GetObject(int Index, NativeUInt Handle) override;
  void SetObject(int Index, TObject* Obj, NativeUInt Handle) override;

  std::vector<TObjectRecord> List;

 private:
  void CheckIndex(int Index) const;
};

class TObjectPlugins : public TInterfacedObject, public IObjectPlugins {
 public:
  TObjectPlugins() : List(New<THandleObjectList>()) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IObjectPlugins)
  IPtr<IHandleObjectList> Plugins() override { return List; }

  IPtr<IHandleObjectList> List;
};

// Registers a new plug-in list as the IObjectPlugins singleton of the program module,
// unless the interface factory provides one already.
void RegisterObjectPluginList();
// Adds Obj with the program module's handle, unless an object of the same class name is
// registered for it already. Raises the factory's "Interface konnte nicht erstellt
// werden." when no plug-in list is registered. A nil Obj is ignored.
void RegisterObjectPlugin(TObject* Obj);
// Removes every record of Obj from the plug-in list (nothing when there is no list).
void UnregisterObjectPlugin(TObject* Obj);
// The plug-in list's objects, nil when no plug-in list is registered.
IPtr<IHandleObjectList> GetObjectPluginList();
// The framework start-up of the plug-in list: registers it at once when the interface
// factory is installed, else queues the registration on the deferred start-up list.
void InitializeObjectPlugins();

// The first object registered for the program module that is a T (or descends from it);
// nil when T is not a plug-in class, when there is no plug-in list, or when none is.
template <class T>
T* FindPlugin() {
  if constexpr (!std::is_base_of_v<TPlugin, T>) {
    return nullptr;
  } else {
    IPtr<IHandleObjectList> list = GetObjectPluginList();
    if (!list) return nullptr;
    for (int i = 0, n = list->Count(); i < n; ++i)
      if (T* found = dynamic_cast<T*>(list->GetObject(i, HInstance))) return found;
    return nullptr;
  }
}

template <class T>
bool TryFindPlugin(T*& Plugin) {
  Plugin = FindPlugin<T>();
  return Plugin != nullptr;
}
