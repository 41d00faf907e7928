// The generic list family: TInterfacedList<T> (a reference-counted list of counted
// references), TListImp<T> (lock, range-safe First/Last, enumerator, the typed face) and
// TInterfaceList<T> (identity comparison and the untyped face). Every list the system
// creates is a TInterfaceList<T>.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/GenericInterfaceListInt.h"

namespace generic_list_detail {
[[noreturn]] inline void RangeError() { throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange); }
// Capacity is only a hint; it never makes the list reserve more than this many slots.
inline constexpr int MaxReservedCapacity = 1 << 16;
}  // namespace generic_list_detail

// A comparer made from a function, for Sort and for lists that search by another rule.
template <class T>
class TDelegatedComparer : public TInterfacedObject, public IComparer<T> {
 public:
  using TCompareFunc = std::function<int(const TValueOf<T>&, const TValueOf<T>&)>;
  explicit TDelegatedComparer(TCompareFunc compare) : FCompare(std::move(compare)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IComparer<T>)
  int Compare(const TValueOf<T>& Left, const TValueOf<T>& Right) override { return FCompare(Left, Right); }

 private:
  TCompareFunc FCompare;
};

template <class T, class F>
IPtr<IComparer<T>> MakeComparer(F&& compare) {
  return IPtr<IComparer<T>>(New<TDelegatedComparer<T>>(std::forward<F>(compare)));
}

// A reference-counted list holding one counted reference per item.
template <class T>
class TInterfacedList : public TInterfaceImp {
 public:
  using ValueType = IPtr<T>;

  // Takes the item out of FromIndex and inserts it at ToIndex of the shortened list
  // (0..Count-1 of the list before). Both indexes are checked before anything changes.
  void Move(int FromIndex, int ToIndex) {
    CheckIndex(FromIndex);
    if (ToIndex < 0 || ToIndex >= Count()) generic_list_detail::RangeError();
    if (FromIndex == ToIndex) return;
    ValueType item = std::move(FItems[size_t(FromIndex)]);
    FItems.erase(FItems.begin() + FromIndex);
    FItems.insert(FItems.begin() + ToIndex, std::move(item));
  }
  bool Exists(const ValueType& Item) { return IndexOfItem(Item) >= 0; }

  int Count() const noexcept { return int(FItems.size()); }
  // Drops the items beyond NewCapacity; a larger capacity is a reservation hint.
  void SetListCapacity(int NewCapacity) {
    if (NewCapacity < 0) generic_list_detail::RangeError();
    if (NewCapacity < Count()) {
      // The dropped references are released after the list is consistent again.
      std::vector<ValueType> dropped(std::make_move_iterator(FItems.begin() + NewCapacity),
                                     std::make_move_iterator(FItems.end()));
      FItems.resize(size_t(NewCapacity));
    } else {
      FItems.reserve(size_t(std::min(NewCapacity, generic_list_detail::MaxReservedCapacity)));
    }
  }

 protected:
  void CheckIndex(int Index) const {
    if (Index < 0 || Index >= Count()) generic_list_detail::RangeError();
  }
  const ValueType& ItemAt(int Index) const {
    CheckIndex(Index);
    return FItems[size_t(Index)];
  }
  // Searches with the list's comparer; without one the pointers are compared as they are.
  int IndexOfItem(const ValueType& Item) {
    for (size_t i = 0; i < FItems.size(); ++i) {
      if (FComparer ? FComparer->Compare(FItems[i], Item) == 0 : FItems[i].get() == Item.get()) return int(i);
    }
    return -1;
  }
  // Replaces, removes and clears so that released items are destroyed only after the
  // list is consistent again (an item's destructor may look at the list).
  void PutItem(int Index, ValueType Item) {
    CheckIndex(Index);
    std::swap(FItems[size_t(Index)], Item);
  }
  void DeleteItem(int Index) {
    CheckIndex(Index);
    ValueType old = std::move(FItems[size_t(Index)]);
    FItems.erase(FItems.begin() + Index);
  }
  void ClearItems() {
    std::vector<ValueType> old;
    old.swap(FItems);
  }

  std::vector<ValueType> FItems;
  IPtr<IComparer<T>> FComparer;
};

// The default comparer of T: the interface pointers compared as they are.
template <class T>
class TPointerComparer : public TInterfacedObject, public IComparer<T> {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IComparer<T>)
  int Compare(const TValueOf<T>& Left, const TValueOf<T>& Right) override {
    auto l = reinterpret_cast<uintptr_t>(Left.get());
    auto r = reinterpret_cast<uintptr_t>(Right.get());
    return l < r ? -1 : (l > r ? 1 : 0);
  }
};

// The typed list with its lock and enumerator.
template <class T>
class TListImp : public TInterfacedList<T>, public virtual IList<T> {
 public:
  using ValueType = IPtr<T>;
  using Base = TInterfacedList<T>;

  // Enumerates the list by index. It does not keep the list alive: whoever enumerates
  // keeps it (Enumerate() over a counted reference does).
  class TEnumerator : public TInterfacedObject, public IInterfacedEnumerator<T> {
   public:
    explicit TEnumerator(TListImp* model) : Model(model) {}
    PWK_QUERY_INTERFACES(TInterfacedObject, IInterfacedEnumerator<T>)
    bool MoveNext() override {
      ++Index;
      return Index < Model->Count();
    }
    ValueType GetCurrent() override { return Model->ItemAt(Index); }

    int Index = -1;
    TListImp* Model;
  };

  PWK_QUERY_INTERFACES(TInterfacedList<T>, IList<T>)

  void AfterConstruction() override {
    this->FComparer = CreateComparer();
    Base::AfterConstruction();
  }

  // The comparer every search of the list uses.
  virtual IPtr<IComparer<T>> CreateComparer() { return IPtr<IComparer<T>>(New<TPointerComparer<T>>()); }

  IPtr<IInterfacedEnumerator<T>> GetEnumerator() override {
    return IPtr<IInterfacedEnumerator<T>>(New<TEnumerator>(this));
  }
  ValueType Get(int Index) override { return this->ItemAt(Index); }
  int GetCount() override { return this->Count(); }
  void Put(int Index, const ValueType& Item) override { this->PutItem(Index, Item); }
  void Clear() override { this->ClearItems(); }
  void Delete(int Index) override { this->DeleteItem(Index); }
  void Exchange(int Index1, int Index2) override {
    this->CheckIndex(Index1);
    this->CheckIndex(Index2);
    std::swap(this->FItems[size_t(Index1)], this->FItems[size_t(Index2)]);
  }
  ValueType First() override { return this->FItems.empty() ? nullptr : this->FItems.front(); }
  ValueType Last() override { return this->FItems.empty() ? nullptr : this->FItems.back(); }
  int IndexOf(const ValueType& Item) override { return this->IndexOfItem(Item); }
  int Add(const ValueType& Item) override {
    this->FItems.push_back(Item);
    return this->Count() - 1;
  }
  void Insert(int Index, const ValueType& Item) override {
    if (Index < 0 || Index > this->Count()) generic_list_detail::RangeError();
    this->FItems.insert(this->FItems.begin() + Index, Item);
  }
  void Move(int FromIndex, int ToIndex) override { Base::Move(FromIndex, ToIndex); }
  int Remove(const ValueType& Item) override {
    int i = this->IndexOfItem(Item);
    if (i >= 0) this->DeleteItem(i);
    return i;
  }
  bool Exists(const ValueType& Item) override { return Base::Exists(Item); }
  void Lock() override { FCs.lock(); }
  void Unlock() override { FCs.unlock(); }
  // An unstable quicksort. A comparer that contradicts itself leaves the items in some
  // order, never lost, duplicated or read out of range.
  void Sort(const IPtr<IComparer<T>>& Comparer) override {
    IPtr<IComparer<T>> c = Comparer ? Comparer : this->FComparer;
    if (c && this->Count() > 1) QuickSort(0, this->Count() - 1, c.get());
  }

 private:
  void QuickSort(int lo, int hi, IComparer<T>* c) {
    auto& items = this->FItems;
    while (lo < hi) {
      ValueType pivot = items[size_t(lo + (hi - lo) / 2)];
      int i = lo, j = hi;
      while (i <= j) {
        while (i <= hi && c->Compare(items[size_t(i)], pivot) < 0) ++i;
        while (j >= lo && c->Compare(items[size_t(j)], pivot) > 0) --j;
        if (i <= j) {
          if (i != j) std::swap(items[size_t(i)], items[size_t(j)]);
          ++i;
          --j;
        }
      }
      // Only a contradicting comparer leaves one side as large as the whole range.
      if (j >= hi || i <= lo) return;
      if (j - lo < hi - i) {
        QuickSort(lo, j, c);
        lo = i;
      } else {
        QuickSort(i, hi, c);
        hi = j;
      }
    }
  }

  std::recursive_mutex FCs;
};

template <class T>
class TInterfaceList;

namespace generic_list_detail {
// The untyped face of TInterfaceList<T>, forwarding to its typed face. It lives in its
// own base so that the two faces' readers, which differ only in the result type, each
// have their own implementation.
template <class T>
class TUntypedInterfaceListFace : public virtual IInterfaceList {
 public:
  IPtr<IInterface> Get(int Index) override { return ToIntf(Typed()->Get(Index)); }
  int GetCapacity() override { return Typed()->GetCount(); }
  int GetCount() override { return Typed()->GetCount(); }
  void Put(int Index, const IPtr<IInterface>& Item) override { Typed()->Put(Index, FromIntf(Item)); }
  void SetCapacity(int NewCapacity) override { Self()->SetListCapacity(NewCapacity); }
  void SetCount(int /*NewCount*/) override {}
  void Clear() override { Typed()->Clear(); }
  void Delete(int Index) override { Typed()->Delete(Index); }
  void Exchange(int Index1, int Index2) override { Typed()->Exchange(Index1, Index2); }
  IPtr<IInterface> First() override { return ToIntf(Typed()->First()); }
  int IndexOf(const IPtr<IInterface>& Item) override { return Typed()->IndexOf(Lookup(Item)); }
  int Add(const IPtr<IInterface>& Item) override { return Typed()->Add(FromIntf(Item)); }
  void Insert(int Index, const IPtr<IInterface>& Item) override { Typed()->Insert(Index, FromIntf(Item)); }
  IPtr<IInterface> Last() override { return ToIntf(Typed()->Last()); }
  int Remove(const IPtr<IInterface>& Item) override { return Typed()->Remove(Lookup(Item)); }
  void Lock() override { Typed()->Lock(); }
  void Unlock() override { Typed()->Unlock(); }

 private:
  TInterfaceList<T>* Self() { return static_cast<TInterfaceList<T>*>(this); }
  IList<T>* Typed() { return Self(); }
  static IPtr<IInterface> ToIntf(const IPtr<T>& p) { return IPtr<IInterface>(ToIInterface(p.get())); }
  // Items stored through this face must be of the element interface: the object itself
  // or, failing that, what it answers for T. Anything else raises EIntfCastError.
  static IPtr<T> FromIntf(const IPtr<IInterface>& p) {
    if (!p) return nullptr;
    if (T* direct = dynamic_cast<T*>(p.get())) return IPtr<T>(direct);
    IPtr<T> answered = Supports<T>(p);
    if (!answered) throw EIntfCastError(RTLConsts::SIntfCastError);
    return answered;
  }
  // A search key: what is not a T cannot be in the list, but the comparer compares
  // identity, so any reference to the object will do.
  static IPtr<T> Lookup(const IPtr<IInterface>& p) {
    if (!p) return nullptr;
    if (T* direct = dynamic_cast<T*>(p.get())) return IPtr<T>(direct);
    return Supports<T>(p);
  }
};
}  // namespace generic_list_detail

// The list every part of the system creates: searches compare object identity, and it
// answers both IInterfaceListT<T> and the untyped IInterfaceList.
template <class T>
class TInterfaceList : public TListImp<T>,
                       public virtual IInterfaceListT<T>,
                       public generic_list_detail::TUntypedInterfaceListFace<T> {
 public:
  using ValueType = IPtr<T>;

  // Compares the IInterface identities of both sides, so two different references to
  // one object are equal.
  class TInterfaceComparer : public TInterfacedObject, public IComparer<T> {
   public:
    PWK_QUERY_INTERFACES(TInterfacedObject, IComparer<T>)
    int Compare(const ValueType& Left, const ValueType& Right) override {
      auto l = Identity(Left), r = Identity(Right);
      return l < r ? -1 : (l > r ? 1 : 0);
    }

   private:
    static uintptr_t Identity(const ValueType& p) {
      if (!p) return 0;
      return reinterpret_cast<uintptr_t>(Supports<IInterface>(ToIInterface(p.get())).get());
    }
  };

  PWK_QUERY_INTERFACES(TListImp<T>, IInterfaceListT<T>, IInterfaceList)

  IPtr<IComparer<T>> CreateComparer() override { return IPtr<IComparer<T>>(New<TInterfaceComparer>()); }

  // Direct calls on the class use the typed face.
  using TListImp<T>::Get;
  using TListImp<T>::GetCount;
  using TListImp<T>::Put;
  using TListImp<T>::Clear;
  using TListImp<T>::Delete;
  using TListImp<T>::Exchange;
  using TListImp<T>::First;
  using TListImp<T>::IndexOf;
  using TListImp<T>::Add;
  using TListImp<T>::Insert;
  using TListImp<T>::Move;
  using TListImp<T>::Last;
  using TListImp<T>::Remove;
  using TListImp<T>::Exists;
  using TListImp<T>::Lock;
  using TListImp<T>::Unlock;
};

// Lets a for-each loop run over an enumerator obtained elsewhere.
template <class T>
class TEnumeratorWrapper : public TInterfacedObject, public IEnumeratorWrapper<T> {
 public:
  explicit TEnumeratorWrapper(IPtr<IInterfacedEnumerator<T>> AEnumerator) : FEnumerator(std::move(AEnumerator)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IEnumeratorWrapper<T>)
  IPtr<IInterfacedEnumerator<T>> GetEnumerator() override { return FEnumerator; }

 private:
  IPtr<IInterfacedEnumerator<T>> FEnumerator;
};
