// The object model: interfaces with GUIDs, intrusive reference counting, counted
// references, objects that live either by their count or by an owner, and creators.
//
// An interface is a struct deriving virtually from IInterface (directly or through its
// parent interface) that names its GUID and parent with PWK_INTERFACE. A class
// implements interfaces by deriving from TInterfaceImp (or a descendant) and from the
// interfaces, and lists them with PWK_QUERY_INTERFACES so that QueryInterface answers
// for them. Counted references are held in IPtr<T>.
//
// Objects are made with New<T>(...), which runs the construction protocol: the count is
// 1 while the constructors run, so references taken and dropped inside a constructor
// cannot free the object early, and is decremented once afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/Guid.h"
#include "framework/SysUtils.h"

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
using NativeUInt = uintptr_t;

// The program is one module; this constant stands for its instance handle wherever a
// registration or lookup names the owning module.
inline constexpr NativeUInt HInstance = 0x00400000u;
inline constexpr NativeUInt MainInstance = HInstance;

struct IInterface {
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  // On success *Obj holds a counted reference to the object's IInterface (possibly of
  // another object that answers for this one); use Supports<T>() rather than this.
  virtual HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// Inside an interface declaration: its GUID (braced text) and its parent interface.
// Generic interfaces that have no GUID pass an empty TGUID{} via PWK_INTERFACE_NOGUID.
#define PWK_INTERFACE(ParentIntf, GuidText)  \
  using InterfaceParent = ParentIntf;        \
  static constexpr TGUID IID = TGUID::Parse(GuidText)
#define PWK_INTERFACE_NOGUID(ParentIntf) \
  using InterfaceParent = ParentIntf;    \
  static constexpr TGUID IID = TGUID {}

namespace intf_detail {
template <class I>
constexpr bool Answers(const TGUID& iid) {
  if constexpr (std::is_same_v<I, IInterface>) {
    return iid == IInterface::IID;
  } else {
    return (!I::IID.IsNull() && iid == I::IID) || Answers<typename I::InterfaceParent>(iid);
  }
}
}  // namespace intf_detail

// True (with a counted reference in *Obj) when the GUID is one of Is or of their parents.
template <class... Is, class Self>
bool QueryInterfaceTable(Self* self, const TGUID& iid, IInterface** obj) {
  if ((intf_detail::Answers<Is>(iid) || ...)) {
    IInterface* p = static_cast<IInterface*>(self);
    p->_AddRef();
    *obj = p;
    return true;
  }
  return false;
}

// In a class body: QueryInterface answers for the listed interfaces, then as Base does.
#define PWK_QUERY_INTERFACES(Base, ...)                                             \
  HRESULT QueryInterface(const TGUID& IID_, IInterface** Obj_) override {           \
    if (::QueryInterfaceTable<__VA_ARGS__>(this, IID_, Obj_)) return S_OK;          \
    return Base::QueryInterface(IID_, Obj_);                                        \
  }

// A counted reference. Copying adds a reference, destruction drops it.
template <class T>
class IPtr {
 public:
  IPtr() noexcept = default;
  IPtr(std::nullptr_t) noexcept {}
  IPtr(T* p) noexcept : p_(p) {
    if (p_) Intf(p_)->_AddRef();
  }
  IPtr(const IPtr& o) noexcept : IPtr(o.p_) {}
  IPtr(IPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  IPtr(const IPtr<U>& o) noexcept : IPtr(static_cast<T*>(o.get())) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  IPtr(IPtr<U>&& o) noexcept : p_(o.Detach()) {}
  ~IPtr() {
    if (p_) Intf(p_)->_Release();
  }
  IPtr& operator=(IPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  IPtr& operator=(std::nullptr_t) noexcept {
    IPtr().swap(*this);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void swap(IPtr& o) noexcept { std::swap(p_, o.p_); }
  // Hands the reference to the caller without dropping it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }
  // Takes over a reference that the caller already counted.
  static IPtr Attach(T* p) noexcept {
    IPtr r;
    r.p_ = p;
    return r;
  }

  friend bool operator==(const IPtr& a, const IPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const IPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  static IInterface* Intf(T* p) noexcept { return static_cast<IInterface*>(p); }
  T* p_ = nullptr;
};

template <class T>
inline IInterface* ToIInterface(T* p) noexcept {
  return p ? static_cast<IInterface*>(p) : nullptr;
}

// The interface I of the object, or nil. Interfaces without a GUID are found by type.
template <class I>
IPtr<I> Supports(IInterface* src) {
  if (!src) return {};
  if constexpr (I::IID.IsNull()) {
    return IPtr<I>(dynamic_cast<I*>(src));
  } else {
    IInterface* raw = nullptr;
    if (src->QueryInterface(I::IID, &raw) != S_OK || !raw) return {};
    // Generic interfaces share one GUID for every element type: the type check keeps a
    // query for one instantiation from answering with another.
    I* typed = dynamic_cast<I*>(raw);
    if (!typed) {
      raw->_Release();
      return {};
    }
    return IPtr<I>::Attach(typed);
  }
}
template <class I, class U>
IPtr<I> Supports(const IPtr<U>& src) {
  return Supports<I>(ToIInterface(src.get()));
}
template <class I, class U>
bool Supports(const IPtr<U>& src, IPtr<I>& out) {
  out = Supports<I>(src);
  return bool(out);
}
// As Supports, but a missing interface raises EIntfCastError.
template <class I, class U>
IPtr<I> As(const IPtr<U>& src) {
  IPtr<I> r = Supports<I>(src);
  if (!r && src) throw EIntfCastError(RTLConsts::SIntfCastError);
  return r;
}

// The root of the class hierarchy: run-time class name and the two construction hooks.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class name as declared, for messages.
  virtual std::string ClassName() const;
  // Runs once after the constructors of the most derived class have finished.
  virtual void AfterConstruction() {}
  // Runs before an owner frees the object; may raise, and then the object stays alive.
  virtual void BeforeDestruction() {}
  // The owner's free: BeforeDestruction, then destruction.
  void Free();
};

// Frees an owned object (nil-safe) and clears the variable.
template <class T>
void FreeAndNil(T*& obj) {
  T* o = std::exchange(obj, nullptr);
  if (o) o->Free();
}

// Constructs T and runs the construction protocol. The caller owns an object-mode
// object; an interface-mode object lives by the references taken on it.
template <class T, class... A>
T* New(A&&... args) {
  T* o = new T(std::forward<A>(args)...);
  try {
    o->AfterConstruction();
  } catch (...) {
    delete o;
    throw;
  }
  return o;
}

// Constructs T (as New does) and holds it by a counted reference.
template <class T, class... A>
IPtr<T> Make(A&&... args) {
  return IPtr<T>(New<T>(std::forward<A>(args)...));
}

// A reference-counted object that checks at destruction that no reference is left.
class TInterfaceImp : public TObject, public virtual IInterface {
 public:
  TInterfaceImp() noexcept : FRefCount(1) {}
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override;
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  void AfterConstruction() override;
  void BeforeDestruction() override;

 protected:
  // Raises "Interface wird noch referenziert! " with the count and the class name.
  [[noreturn]] void RaiseStillReferenced(int32_t count) const;
  std::atomic<int32_t> FRefCount;
};

// The standard reference-counted object and the one whose three operations are meant to
// be overridden share the same protocol here: every C++ operation is virtual.
using TInterfacedObject = TInterfaceImp;
class TVirtualInterfacedObject : public TInterfaceImp {};

// Gives a class that already answers QueryInterface (a plain class with interfaces whose
// counting does nothing) the reference count of the object model: the count is 1 while
// the constructors run (use New<T>), 0 afterwards; the last _Release frees the object;
// Free() while references remain raises "Interface wird noch referenziert! " with the
// count and the class name.
template <class Base>
class TCountedImp : public Base {
 public:
  using Base::Base;
  int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override {
    int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  void AfterConstruction() override {
    Base::AfterConstruction();
    FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  void BeforeDestruction() override {
    int32_t c = RefCount();
    if (c != OwnerUnits()) RaiseStillReferenced(c);
    Base::BeforeDestruction();
  }

 protected:
  // The units of the count that belong to an owner rather than to references.
  virtual int32_t OwnerUnits() const { return 0; }
  [[noreturn]] void RaiseStillReferenced(int32_t count) const {
    throw Exception(std::string(RTLConsts::SIntfStillReferenced) + std::to_string(count) + " " + this->ClassName());
  }
  std::atomic<int32_t> FRefCount{1};
};

// The same for a plain class without interfaces (a stream, a list): it answers
// IInterface; descendants list theirs with PWK_QUERY_INTERFACES(TRefCountedObject<Base>, ...).
template <class Base>
class TCountedObjectBase : public Base, public virtual IInterface {
 public:
  using Base::Base;
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (::QueryInterfaceTable<IInterface>(this, IID, Obj)) return S_OK;
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
};
template <class Base>
using TRefCountedObject = TCountedImp<TCountedObjectBase<Base>>;

// Counted references without a variable, for code that hands objects across raw pointers.
inline void AddRefInterface(IInterface* intf) {
  if (intf) intf->_AddRef();
}
inline void ReleaseInterface(IInterface* intf) {
  if (intf) intf->_Release();
}
// Frees an object that nobody references (count 0); leaves every other object alone.
inline void ReleaseIfUnreferenced(IInterface* intf) {
  if (intf) {
    intf->_AddRef();
    intf->_Release();
  }
}
// True when both interfaces belong to the same object.
bool SameInterfaceObject(IInterface* a, IInterface* b);
template <class A, class B>
bool SameInterfaceObject(const IPtr<A>& a, const IPtr<B>& b) {
  return SameInterfaceObject(ToIInterface(a.get()), ToIInterface(b.get()));
}

struct ISwitchableReference : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E1BB874A-0456-434B-AFC9-AC1B1E6CB1F9}");
  virtual int32_t GetRefCount() = 0;
  virtual bool GetActAsinterface() = 0;
  virtual bool GetDefaultActAsInterface() = 0;
  virtual IPtr<IInterface> ActAsInterface() = 0;
  virtual TObject* ActAsObject() = 0;
};

struct IInterfaceModuleHandle : virtual IInterface {
  PWK_INTERFACE(IInterface, "{47222277-2867-4270-A66F-091521AB0B5E}");
  virtual NativeUInt GetModuleHandle() = 0;
};

// An object that lives either by its reference count (interface mode) or by its owner
// (object mode, where the count carries one extra unit for the owner).
class TSwitchableReference : public TInterfaceImp, public ISwitchableReference, public IInterfaceModuleHandle {
 public:
  // The mode is the class's DefaultActAsInterface, decided once construction is done.
  TSwitchableReference() noexcept : FActAsInterface(false), FModeFromDefault(true) {}
  explicit TSwitchableReference(bool actAsInterface) noexcept
      : FActAsInterface(actAsInterface), FModeFromDefault(false) {}

  PWK_QUERY_INTERFACES(TInterfaceImp, ISwitchableReference, IInterfaceModuleHandle)

  // The mode a parameterless construction chooses; object mode here.
  virtual bool DefaultActAsInterface() const { return false; }

  IPtr<IInterface> ActAsInterface() override;
  TObject* ActAsObject() override;
  int32_t GetRefCount() override { return RefCount(); }
  bool GetActAsinterface() override { return FActAsInterface; }
  bool GetDefaultActAsInterface() override { return DefaultActAsInterface(); }
  NativeUInt GetModuleHandle() override { return HInstance; }

  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  bool FActAsInterface;
  bool FModeFromDefault;
};

// Holds one counted reference per item while the item is in the list; the items' life is
// their count. Descendants watch additions and removals through Notify.
template <class T>
class TSwitchableReferenceList : public TObject {
 public:
  enum class TNotification { Added, Removed, Extracted };

  ~TSwitchableReferenceList() override {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) ReleaseInterface(ToIInterface(*it));
  }

  int Count() const { return int(FItems.size()); }
  T* Items(int index) const { return FItems.at(size_t(index)); }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == item) return int(i);
    return -1;
  }
  int Add(T* item) {
    Insert(Count(), item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange);
    FItems.insert(FItems.begin() + index, item);
    Changed(item, TNotification::Added);
  }
  void Delete(int index) { Take(index, TNotification::Removed); }
  int Remove(T* item) {
    int i = IndexOf(item);
    if (i >= 0) Take(i, TNotification::Removed);
    return i;
  }
  T* Extract(T* item) {
    int i = IndexOf(item);
    if (i < 0) return nullptr;
    Take(i, TNotification::Extracted);
    return item;
  }
  void Clear() {
    while (!FItems.empty()) Take(Count() - 1, TNotification::Removed);
  }

 protected:
  virtual void Notify(T* /*item*/, TNotification /*action*/) {}

 private:
  void Take(int index, TNotification action) {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange);
    T* item = FItems[size_t(index)];
    FItems.erase(FItems.begin() + index);
    Changed(item, action);
  }
  // A temporary reference keeps an item alive until its notification is complete, so an
  // item that nobody else holds is destroyed at the end of its removal, never inside it.
  void Changed(T* item, TNotification action) {
    IPtr<IInterface> keep(ToIInterface(item));
    if (action == TNotification::Added)
      AddRefInterface(ToIInterface(item));
    else
      ReleaseInterface(ToIInterface(item));
    Notify(item, action);
  }

  std::vector<T*> FItems;
};

struct ICreator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6F7A8098-4216-4931-B010-2DCE8FE24921}");
  virtual IPtr<IInterface> CreateInterface() = 0;
};

struct IFastCreator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4AD44946-28C2-40EE-8F1E-7D9CCADAA507}");
  virtual IPtr<IInterface> CreateInterfaceFast() = 0;
};

struct IInterfaceIdent : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E29ED39E-B3FA-480C-AB79-FBC230464A19}");
  virtual TGUID InterfaceIdent() = 0;
};

// A class with two virtual constructors: Create, and CreateFast (which may skip work and
// defaults to Create). A class reference (ClassOf<T>()) builds any descendant.
class TCreateableObject : public TInterfacedObject {
 public:
  virtual void Create() {}
  virtual void CreateFast() { Create(); }
};
class TCreateableInterfaceImpObject : public TInterfaceImp {
 public:
  virtual void Create() {}
  virtual void CreateFast() { Create(); }
};

// A class reference: builds new instances through the class's virtual constructors.
struct TCreateableClass {
  IPtr<IInterface> (*Create)() = nullptr;
  IPtr<IInterface> (*CreateFast)() = nullptr;
  explicit operator bool() const { return Create != nullptr; }
};

namespace intf_detail {
template <class T, bool Fast>
IPtr<IInterface> Construct() {
  T* o = new T();
  try {
    if constexpr (Fast)
      o->CreateFast();
    else
      o->Create();
    o->AfterConstruction();
  } catch (...) {
    delete o;
    throw;
  }
  return IPtr<IInterface>(static_cast<IInterface*>(o));
}
}  // namespace intf_detail

template <class T>
TCreateableClass ClassOf() {
  static_assert(std::is_base_of_v<TCreateableObject, T> || std::is_base_of_v<TCreateableInterfaceImpObject, T>);
  return {&intf_detail::Construct<T, false>, &intf_detail::Construct<T, true>};
}

// A creator over class references: an object class, an implementation class or both
// (then the implementation class wins); with neither, nil.
class TCreatorImplement : public TInterfacedObject, public ICreator, public IFastCreator {
 public:
  TCreatorImplement(TCreateableClass objClass, TCreateableClass objImpClass = {})
      : FObjClass(objClass), FObjImpClass(objImpClass) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator, IFastCreator)
  IPtr<IInterface> CreateInterface() override;
  IPtr<IInterface> CreateInterfaceFast() override;

 private:
  TCreateableClass FObjClass, FObjImpClass;
};

// A creator whose CreateInterface the concrete creator provides.
class TICreatorImplement : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { throw EAbstractError(RTLConsts::SAbstractError); }
};

// Builds a new T with its parameterless constructor for every request.
template <class T>
class TCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { return IPtr<IInterface>(static_cast<IInterface*>(New<T>())); }
};

// A creator known under a kind GUID, so that stored objects can be re-created from it.
class TInterfaceIdent : public TInterfacedObject, public ICreator, public IFastCreator, public IInterfaceIdent {
 public:
  TInterfaceIdent(const TGUID& ident, IPtr<ICreator> creator) : Ident(ident), Creator(std::move(creator)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator, IFastCreator, IInterfaceIdent)
  IPtr<IInterface> CreateInterface() override { return Creator ? Creator->CreateInterface() : nullptr; }
  IPtr<IInterface> CreateInterfaceFast() override;
  TGUID InterfaceIdent() override { return Ident; }

  TGUID Ident;
  IPtr<ICreator> Creator;
};
