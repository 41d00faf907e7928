/*
 * Keeps plain object pointers tagged with a module handle, and gives a plug-in two lifetimes,
 * owned or counted. The routines at the end reach the shared list through the interface factory,
 * so a list has to be registered there before an object can be added. Registering marks a TPlugin,
 * and its destructor uses that mark to take the pointer out again. The list holds bare pointers
 * and frees none of them.
 */
#include "framework/Plugins.h"

#include "framework/AfterInitialization.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceFactory.h"

// ---- TPlugin ------------------------------------------------------------------------------

TPlugin::~TPlugin() {
  if (!FPluginRegistered) return;
  try {
    UnregisterObjectPlugin(this);
  } catch (...) {
    // The list is gone or failing: nothing is left pointing at this object then either.
  }
}

// ---- TInterfacedPlugin ---------------------------------------------------------------------

TInterfacedPlugin::TInterfacedPlugin() noexcept : FRefCount(1), FActAsInterface(false) {
  // Object mode: the owner's unit, on top of the construction unit.
  FRefCount.fetch_add(1, std::memory_order_acq_rel);
}

HRESULT TInterfacedPlugin::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IProperties>(this, IID, Obj)) return S_OK;
  *Obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TInterfacedPlugin::_Release() {
  // fetch_sub answers the old count, hence the −1. The result stays in a local because no member
  // may be touched after delete.
  int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// With two references out, object mode counts 3; switching to True leaves 2, and releasing both
// deletes the object. The switch itself never deletes: without references the count just becomes
// 0, so take a reference first.
void TInterfacedPlugin::SetActAsInterface(bool Value) {
  if (Value == FActAsInterface) return;
  FActAsInterface = Value;
  if (Value)
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  else
    FRefCount.fetch_add(1, std::memory_order_acq_rel);
}

IPtr<IInterfaceList> TInterfacedPlugin::GetPropertyList(const IPtr<IInterface>& /*Context*/,
                                                         const IPtr<IInterfaceList>& List) {
  if (List) return List;
  return IPtr<IInterfaceList>(New<TInterfaceList<IInterface>>());
}

// Drops the construction unit: 1 + 1 from the constructor becomes 1. Until then, a reference taken
// and released during construction cannot bring the count to 0.
void TInterfacedPlugin::AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_acq_rel); }

void TInterfacedPlugin::BeforeDestruction() {
  int32_t c = RefCount();
  if (c != (FActAsInterface ? 0 : 1))
    throw Exception(std::string(RTLConsts::SIntfStillReferenced) + std::to_string(c) + " " + ClassName());
}

// ---- THandleObjectList ---------------------------------------------------------------------

void THandleObjectList::CheckIndex(int Index) const {
  if (Index < 0 || size_t(Index) >= List.size()) throw EListError(Format(RTLConsts::SListIndexError, Index));
}

void THandleObjectList::Delete(int Index) {
  CheckIndex(Index);
  List.erase(List.begin() + Index);
}

void THandleObjectList::Remove(TObject* Obj) {
  int i = IndexOf(Obj);
  if (i >= 0) List.erase(List.begin() + i);
}

int THandleObjectList::IndexOf(TObject* Obj) {
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i].Obj == Obj) return int(i);
  return -1;
}

TObject* THandleObjectList::GetObject(int Index, NativeUInt Handle) {
  CheckIndex(Index);
  const TObjectRecord& r = List[size_t(Index)];
  // For a record with handle 5, asking with 0 or 5 gives the object, with 7 nil.
  return (Handle == 0 || Handle == r.Handle) ? r.Obj : nullptr;
}

void THandleObjectList::SetObject(int Index, TObject* Obj, NativeUInt Handle) {
  CheckIndex(Index);
  List[size_t(Index)] = {Obj, Handle};
}

// ---- Routines ------------------------------------------------------------------------------

void RegisterObjectPluginList() {
  IPtr<IObjectPlugins> existing;
  // Looking first keeps the existing list and its records when this runs again.
  if (GetInterfaceFactory()->TryCreateInterface(existing, HInstance)) return;
  RegisterSingletonByTypeInfo<IObjectPlugins>(IPtr<IInterface>(New<TObjectPlugins>()), HInstance);
}

IPtr<IHandleObjectList> GetObjectPluginList() {
  IPtr<IObjectPlugins> plugins;
  if (!GetInterfaceFactory()->TryCreateInterface(plugins, HInstance)) return nullptr;
  return plugins->Plugins();
}

void RegisterObjectPlugin(TObject* Obj) {
  if (!Obj) return;
  IPtr<IObjectPlugins> plugins;
  GetInterfaceFactory()->CreateInterface(plugins, HInstance);
  IPtr<IHandleObjectList> list = plugins->Plugins();
  const std::string name = Obj->ClassName();
  for (int i = 0, n = list->Count(); i < n; ++i) {
    TObject* o = list->GetObject(i, HInstance);
    // Only an exact class name under this handle blocks, so a descendant gets its own record. A
    // rejected object returns here unmarked.
    if (o && o->ClassName() == name) return;
  }
  list->AddObject(Obj, HInstance);
  if (auto* plugin = dynamic_cast<TPlugin*>(Obj)) plugin->FPluginRegistered = true;
}

void UnregisterObjectPlugin(TObject* Obj) {
  // Late in shut-down the factory may be gone; no new one is made just for this.
  if (!InterfaceFactoryAssigned()) return;
  IPtr<IHandleObjectList> list = GetObjectPluginList();
  if (!list) return;
  // Each deletion shifts later records, so the search starts afresh: from A, B, A it deletes index
  // 0, then 1, then ends at −1.
  for (int i = list->IndexOf(Obj); i >= 0; i = list->IndexOf(Obj)) list->Delete(i);
}

void InitializeObjectPlugins() {
  if (InterfaceFactoryAssigned())
    RegisterObjectPluginList();
  else
    GetAfterInitialization()->AddProcedure(&RegisterObjectPluginList);
}
