// An object list that reports its changes, and its owner-aware variant.
//
// TObjectListEvent<T> keeps T* (T a TObject class) in order and reports every change
// through events: OnInitObject and OnAdded for a stored object, OnDeleted before an object
// leaves, OnModified for a replaced slot, OnChange after each of these (for a deletion also
// while the object is still stored, so every listener sees the same list), OnBeginUpdate and OnEndUpdate around an update. While an
// update is open (BeginUpdate) the item events and OnChange are held back (OnInitObject is
// not); the outermost EndUpdate reports one OnChange when anything changed meanwhile. A
// list that owns its objects frees an object that leaves it.
//
// Its lifetime is switchable: it starts as an owned object (count 1, freed with Free());
// ActAsInterface hands it to its reference count, ActAsObject takes it back. Freeing it
// while references remain raises "Interface wird noch referenziert! <n> Klasse: <class>".
//
// TOwnerList<T> makes itself the owner (IHasOwner) of each object it owns, and hands a
// leaving object to ReleaseItem instead of freeing it.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/CollectionNotification.h"
#include "framework/InterfaceImp.h"
#include "framework/OwnerInt.h"

template <class T>
class TObjectListEvent : public TObject, public virtual IInterface {
 public:
  using TNotifyEvent = std::function<void(TObject* Sender)>;
  using TOnItemChangeEvent = std::function<void(TObject* Sender, int Index)>;

  TObjectListEvent() : TObjectListEvent(true) {}
  explicit TObjectListEvent(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) { ResetEventsHere(); }

  ~TObjectListEvent() override {
    ClearAllEvents();
    // What is still stored (a descendant normally empties the list before) goes the way
    // the plain list lets it go; nothing may escape a destructor.
    std::vector<T*> rest = std::move(FList);
    if (!FOwnsObjects) return;
    for (T* o : rest) {
      if (!o) continue;
      try {
        o->Free();
      } catch (...) {
      }
    }
  }

  // IInterface
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (::QueryInterfaceTable<IInterface>(this, IID, Obj)) return S_OK;
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override {
    int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) {
      // References taken while the list takes itself apart must not start a second end.
      FRefCount.store(1, std::memory_order_release);
      try {
        PrepareDestroy();
      } catch (...) {
      }
      delete this;
    }
    return r;
  }

  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  bool ActsAsInterface() const noexcept { return FActAsInterface; }

  // Hands the list to its reference count (the owner's unit goes) and answers a reference.
  virtual IPtr<IInterface> ActAsInterface() {
    if (!FActAsInterface) {
      FActAsInterface = true;
      FRefCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    return IPtr<IInterface>(static_cast<IInterface*>(this));
  }
  virtual TObject* ActAsObject() {
    if (FActAsInterface) {
      FActAsInterface = false;
      FRefCount.fetch_add(1, std::memory_order_acq_rel);
    }
    return this;
  }
  virtual bool SupportsInterface(const TGUID& IID) {
    IInterface* raw = nullptr;
    if (QueryInterface(IID, &raw) != S_OK || !raw) return false;
    raw->_Release();
    return true;
  }

  // Clears the held events, then refuses to go while references remain.
  void BeforeDestruction() override {
    PrepareDestroy();
    int32_t c = RefCount();
    if (FActAsInterface ? c != 0 : c > 1)
      throw Exception(std::string(RTLConsts::SIntfStillReferenced) + std::to_string(c) + " Klasse: " + ClassName());
  }

  // ---- Events ---------------------------------------------------------------------------
  TNotifyEvent OnChange;
  TOnItemChangeEvent OnAdded, OnDeleted, OnModified, OnInitObject;
  TNotifyEvent OnBeginUpdate, OnEndUpdate;

  // The change, added, deleted and modified events go; the update state starts anew.
  virtual void ResetEvents() { ResetEventsHere(); }
  void ClearAllEvents() {
    OnChange = nullptr;
    OnAdded = OnDeleted = OnModified = OnInitObject = nullptr;
    OnBeginUpdate = OnEndUpdate = nullptr;
  }

  virtual void BeginUpdate() {
    if (BeginUpdateCount == 0) {
      if (OnBeginUpdate) OnBeginUpdate(this);
      Changed = false;
    }
    ++BeginUpdateCount;
  }
  virtual void EndUpdate() {
    if (BeginUpdateCount <= 0) return;
    if (--BeginUpdateCount != 0) return;
    if (OnEndUpdate) OnEndUpdate(this);
    if (Changed) {
      DoChange();
      Changed = false;
    }
  }

  // ---- The list -------------------------------------------------------------------------
  int Count() const noexcept { return int(FList.size()); }
  T* Items(int Index) const {
    CheckIndex(Index);
    return FList[size_t(Index)];
  }
  int IndexOf(const T* AObject) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == AObject) return int(i);
    return -1;
  }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }

  virtual int Add(T* AObject) {
    FList.push_back(AObject);
    int index = Count() - 1;
    Notify(AObject, TCollectionNotification::cnAdded);
    DoInitObject(index);
    DoAdded(index);
    return index;
  }
  // Index in 0..Count.
  virtual void Insert(int Index, T* AObject) {
    if (Index < 0 || Index > Count()) RangeError();
    FList.insert(FList.begin() + Index, AObject);
    Notify(AObject, TCollectionNotification::cnAdded);
    DoInitObject(Index);
    DoAdded(Index);
  }
  // OnDeleted comes while the object is still in the list.
  virtual void Delete(int Index) { DeleteAt(Index); }
  // The object's former index, −1 (and nothing reported) when it is not in the list.
  virtual int Remove(T* AObject) {
    int i = IndexOf(AObject);
    if (i < 0) return -1;
    DeleteAt(i);
    return i;
  }
  // Replacing a stored object lets the old one leave as by a removal; OnModified in both cases.
  virtual void SetItem(int Index, T* Value) {
    CheckIndex(Index);
    T* old = FList[size_t(Index)];
    if (old != Value) {
      FList[size_t(Index)] = Value;
      Notify(old, TCollectionNotification::cnRemoved);
      Notify(Value, TCollectionNotification::cnAdded);
      DoInitObject(Index);
    }
    DoModified(Index);
  }
  // Every object leaves without an OnDeleted of its own; one OnChange reports it.
  virtual void Clear() {
    BeginUpdate();
    std::exception_ptr failure;
    std::vector<T*> gone = std::move(FList);
    FList.clear();
    for (T* o : gone) {
      try {
        Notify(o, TCollectionNotification::cnRemoved);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    try {
      DoChange();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    EndUpdate();
    if (failure) std::rethrow_exception(failure);
  }

 protected:
  virtual void DoChange() {
    if (BeginUpdateCount == 0 && OnChange) OnChange(this);
    Changed = true;
  }
  virtual void DoAdded(int Index) {
    if (BeginUpdateCount == 0 && OnAdded) OnAdded(this, Index);
    DoChange();
  }
  // Both reports come while the object is still stored: listeners of either event see
  // the list, its count and the object alike.
  virtual void DoDeleted(int Index) {
    if (BeginUpdateCount == 0 && OnDeleted) OnDeleted(this, Index);
    DoChange();
  }
  virtual void DoModified(int Index) {
    if (BeginUpdateCount == 0 && OnModified) OnModified(this, Index);
    DoChange();
  }
  // Also inside an update; reports no change by itself.
  virtual void DoInitObject(int Index) {
    if (OnInitObject) OnInitObject(this, Index);
  }

  // An object entered or left the list; a leaving object is freed when the list owns it.
  virtual void Notify(T* Item, TCollectionNotification Action) {
    if (Action == TCollectionNotification::cnRemoved && FOwnsObjects && Item) Item->Free();
  }

  // Runs before the list goes (by Free or by its last reference): the events go first,
  // so that taking the list apart reports nothing.
  virtual void PrepareDestroy() { ClearAllEvents(); }

  void DeleteAt(int Index) {
    CheckIndex(Index);
    T* o = FList[size_t(Index)];
    DoDeleted(Index);
    // A listener may have changed the list meanwhile: the object leaves from where it is.
    if (Index >= Count() || FList[size_t(Index)] != o) {
      Index = IndexOf(o);
      if (Index < 0) return;
    }
    FList.erase(FList.begin() + Index);
    Notify(o, TCollectionNotification::cnRemoved);
  }
  void CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) RangeError();
  }
  [[noreturn]] static void RangeError() { throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange); }

  int BeginUpdateCount = 0;
  bool Changed = false;
  std::vector<T*> FList;

 private:
  void ResetEventsHere() {
    BeginUpdateCount = 0;
    Changed = false;
    OnChange = nullptr;
    OnAdded = OnDeleted = OnModified = nullptr;
  }

  std::atomic<int32_t> FRefCount{1};
  bool FActAsInterface = false;
  bool FOwnsObjects;
};

template <class T>
class TOwnerList : public TObjectListEvent<T> {
  using Base = TObjectListEvent<T>;

 public:
  using Base::Base;

  // Only clears the owner of an owned object that knows its owner; the object is not freed.
  virtual void ReleaseItem(T* Obj) {
    if (!this->OwnsObjects()) return;
    if (IPtr<IHasOwner> o = OwnerFace(Obj)) o->SetOwner(nullptr);
  }

 protected:
  // The list becomes the owner of an object it owns.
  void DoInitObject(int Index) override {
    Base::DoInitObject(Index);
    if (!this->OwnsObjects() || Index < 0 || Index >= this->Count()) return;
    if (IPtr<IHasOwner> o = OwnerFace(this->FList[size_t(Index)]))
      o->SetOwner(IPtr<IInterface>(static_cast<IInterface*>(this)));
  }
  void Notify(T* Item, TCollectionNotification Action) override {
    if (Action == TCollectionNotification::cnRemoved) ReleaseItem(Item);
  }
  void PrepareDestroy() override {
    this->ClearAllEvents();
    this->Clear();
  }

  static IPtr<IHasOwner> OwnerFace(T* Obj) {
    return Obj ? Supports<IHasOwner>(dynamic_cast<IInterface*>(Obj)) : nullptr;
  }
};
