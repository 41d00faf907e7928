/*
 * Supplies class names for messages, the two ways an object's life can end, and creators that
 * forward to class references. One atomic count governs both ends: _Release deletes at zero, while
 * Free has BeforeDestruction check that only the units expected in the current mode remain.
 * Switching a TSwitchableReference between modes moves one owner's unit in or out of that count.
 */
#include "framework/InterfaceImp.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Namespaces are not part of the system's class names; template arguments are.
  size_t angle = name.find('<');
  // Searching backwards from the first '<' skips qualifiers inside template arguments:
  // "a::TList<b::TItem>" becomes "TList<b::TItem>".
  size_t scope = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

HRESULT TInterfaceImp::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IInterface>(this, IID, Obj)) return S_OK;
  *Obj = nullptr;
  return E_NOINTERFACE;
}

int32_t TInterfaceImp::_Release() {
  int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// A plain subtraction, because _Release would delete a new object that nobody references yet.
void TInterfaceImp::AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_acq_rel); }

void TInterfaceImp::BeforeDestruction() {
  int32_t c = RefCount();
  if (c != 0) RaiseStillReferenced(c);
}

void TInterfaceImp::RaiseStillReferenced(int32_t count) const {
  throw Exception(std::string(RTLConsts::SIntfStillReferenced) + std::to_string(count) + " " + ClassName());
}

// Pointers to different interfaces of one object can differ, so both are resolved to IInterface
// first. Two nulls compare equal.
bool SameInterfaceObject(IInterface* a, IInterface* b) {
  IPtr<IInterface> ia = Supports<IInterface>(a);
  IPtr<IInterface> ib = Supports<IInterface>(b);
  return ia.get() == ib.get();
}

// With only the owner's unit the count goes 1, 0, then 1 again for the returned reference.
IPtr<IInterface> TSwitchableReference::ActAsInterface() {
  if (!FActAsInterface) {
    FActAsInterface = true;
    // The owner's unit goes; the reference returned below keeps the object alive.
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  return IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfaceImp*>(this)));
}

TObject* TSwitchableReference::ActAsObject() {
  if (FActAsInterface) {
    FActAsInterface = false;
    FRefCount.fetch_add(1, std::memory_order_acq_rel);
  }
  return this;
}

void TSwitchableReference::AfterConstruction() {
  // Asked here because a virtual call in the constructor would miss a descendant's override.
  if (FModeFromDefault) FActAsInterface = DefaultActAsInterface();
  // Object mode keeps the construction unit as the owner's.
  if (FActAsInterface) TInterfaceImp::AfterConstruction();
}

void TSwitchableReference::BeforeDestruction() {
  int32_t c = RefCount();
  if (c != (FActAsInterface ? 0 : 1)) RaiseStillReferenced(c);
}

IPtr<IInterface> TCreatorImplement::CreateInterface() {
  if (FObjImpClass) return FObjImpClass.Create();
  if (FObjClass) return FObjClass.Create();
  return nullptr;
}

IPtr<IInterface> TCreatorImplement::CreateInterfaceFast() {
  if (FObjImpClass) return FObjImpClass.CreateFast();
  if (FObjClass) return FObjClass.CreateFast();
  return nullptr;
}

IPtr<IInterface> TInterfaceIdent::CreateInterfaceFast() {
  if (!Creator) return nullptr;
  // A creator without IFastCreator falls back to its ordinary creation.
  if (IPtr<IFastCreator> fast = Supports<IFastCreator>(Creator)) return fast->CreateInterfaceFast();
  return Creator->CreateInterface();
}
