// Generic lists of interface references and their enumerators.
//
// Two faces of one list:
//  - IInterfaceListT<T> (with its parent IList<T>): the typed face, items are IPtr<T>;
//  - IInterfaceList: the untyped face, items are IPtr<IInterface>.
// TInterfaceList<T> (GenericInterfaceListImp.h) answers both; a plain
// TInterfaceList<IInterface> is the "new interface list" that code hands around:
//   IPtr<IInterfaceList> l(New<TInterfaceList<IInterface>>());
//
// Generic interfaces share one GUID for every T; Supports<I> also checks the C++ type,
// so a query for one instantiation never answers with another.
#pragma once

#include <iterator>
#include <type_traits>
#include <utility>

#include "framework/InterfaceImp.h"

// How a value of type T travels through the generic interfaces: an interface as a
// counted reference, anything else (strings, GUIDs, numbers, records) as itself.
// T must be complete where the generic interface is instantiated.
template <class T>
struct TValueOfTraits {
  using Type = std::conditional_t<std::is_class_v<T> && std::is_base_of_v<IInterface, T>, IPtr<T>, T>;
};
template <class T>
using TValueOf = typename TValueOfTraits<T>::Type;

// Orders two values: negative, 0 or positive.
template <class T>
struct IComparer : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual int Compare(const TValueOf<T>& Left, const TValueOf<T>& Right) = 0;
};

template <class T>
struct IInterfacedEnumerator : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual bool MoveNext() = 0;
  virtual TValueOf<T> GetCurrent() = 0;
};

template <class T>
struct IEnumeratorWrapper : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IInterfacedEnumerator<T>> GetEnumerator() = 0;
};

// An enumerator that is its own enumerable: GetEnumerator answers the enumerator itself.
template <class T>
struct IEnumerator : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IEnumerator<T>> GetEnumerator() = 0;
  virtual bool MoveNext() = 0;
  virtual TValueOf<T> GetCurrent() = 0;
};

// The typed list. Indexes are 0-based; an index outside the allowed range raises
// EArgumentOutOfRangeException ("Argument außerhalb des Bereichs") and changes nothing.
// No operation locks by itself: callers that share a list bracket with Lock/Unlock.
template <class T>
struct IList : virtual IEnumeratorWrapper<T> {
  PWK_INTERFACE(IEnumeratorWrapper<T>, "{31E7D47E-3BF9-46DB-AD84-632A6DFD6B5A}");
  using ValueType = TValueOf<T>;
  virtual ValueType Get(int Index) = 0;
  virtual int GetCount() = 0;
  virtual void Put(int Index, const ValueType& Item) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  virtual void Exchange(int Index1, int Index2) = 0;
  // The first item, nil when the list is empty.
  virtual ValueType First() = 0;
  // The lowest index the list's comparer finds equal to Item, else -1.
  virtual int IndexOf(const ValueType& Item) = 0;
  virtual int Add(const ValueType& Item) = 0;
  // Index in 0..Count.
  virtual void Insert(int Index, const ValueType& Item) = 0;
  // Takes the item out of FromIndex and inserts it at ToIndex of the shortened list.
  virtual void Move(int FromIndex, int ToIndex) = 0;
  // The last item, nil when the list is empty.
  virtual ValueType Last() = 0;
  // Deletes the item IndexOf finds and answers its index, or -1 without a change.
  virtual int Remove(const ValueType& Item) = 0;
  virtual bool Exists(const ValueType& Item) = 0;
  // Re-entrant for the thread that holds it; each Lock needs one Unlock.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // An unstable sort with the given comparer.
  virtual void Sort(const IPtr<IComparer<T>>& Comparer) = 0;
};

template <class T>
struct IInterfaceListT : virtual IList<T> {
  PWK_INTERFACE(IList<T>, "{0E63672D-99F3-44C8-9C9C-8EB30DA58ACF}");
};

// The untyped list of interfaces.
struct IInterfaceList : virtual IInterface {
  PWK_INTERFACE(IInterface, "{285DEA8A-B865-11D1-AAA7-00C04FB17A72}");
  virtual IPtr<IInterface> Get(int Index) = 0;
  // Answers the number of items, as GetCount does.
  virtual int GetCapacity() = 0;
  virtual int GetCount() = 0;
  virtual void Put(int Index, const IPtr<IInterface>& Item) = 0;
  // Drops the items beyond NewCapacity.
  virtual void SetCapacity(int NewCapacity) = 0;
  // Does nothing: the count follows the items.
  virtual void SetCount(int NewCount) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  virtual void Exchange(int Index1, int Index2) = 0;
  virtual IPtr<IInterface> First() = 0;
  virtual int IndexOf(const IPtr<IInterface>& Item) = 0;
  virtual int Add(const IPtr<IInterface>& Item) = 0;
  virtual void Insert(int Index, const IPtr<IInterface>& Item) = 0;
  virtual IPtr<IInterface> Last() = 0;
  virtual int Remove(const IPtr<IInterface>& Item) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Range-for over an enumerator:
//   for (const IPtr<IFoo>& x : Enumerate(list)) ...
// Given a counted reference, the range holds one to what it enumerates (and to the
// enumerator), so a temporary list lives until the loop ends.
template <class E>
class TEnumeratorRange {
 public:
  using ValueType = decltype(std::declval<E&>().GetCurrent());

  explicit TEnumeratorRange(IPtr<E> enumerator, IPtr<IInterface> keep = nullptr)
      : FEnumerator(std::move(enumerator)), FKeep(std::move(keep)) {}

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ValueType;
    using difference_type = std::ptrdiff_t;
    using pointer = const ValueType*;
    using reference = const ValueType&;

    iterator() = default;
    explicit iterator(E* e) : FEnum(e) { Next(); }
    const ValueType& operator*() const { return FCurrent; }
    const ValueType* operator->() const { return &FCurrent; }
    iterator& operator++() {
      Next();
      return *this;
    }
    void operator++(int) { Next(); }
    friend bool operator==(const iterator& a, const iterator& b) { return a.FEnum == b.FEnum; }

   private:
    void Next() {
      if (FEnum && FEnum->MoveNext())
        FCurrent = FEnum->GetCurrent();
      else
        FEnum = nullptr;
    }
    E* FEnum = nullptr;
    ValueType FCurrent{};
  };

  iterator begin() const { return iterator(FEnumerator.get()); }
  iterator end() const { return iterator(); }

 private:
  IPtr<E> FEnumerator;
  IPtr<IInterface> FKeep;
};

namespace intf_detail {
template <class P>
struct TPtrTarget;
template <class X>
struct TPtrTarget<IPtr<X>> {
  using Type = X;
};
template <class L>
using TEnumeratorOf = typename TPtrTarget<decltype(std::declval<L&>().GetEnumerator())>::Type;
}  // namespace intf_detail

// Over anything with GetEnumerator (a list face, an enumerator wrapper, an IEnumerator);
// nil enumerates nothing.
template <class L>
TEnumeratorRange<intf_detail::TEnumeratorOf<L>> Enumerate(const IPtr<L>& enumerable) {
  if (!enumerable) return TEnumeratorRange<intf_detail::TEnumeratorOf<L>>(nullptr);
  return TEnumeratorRange<intf_detail::TEnumeratorOf<L>>(enumerable->GetEnumerator(),
                                                          IPtr<IInterface>(ToIInterface(enumerable.get())));
}
// Over an object its owner keeps alive (for example a list owned as an object): no
// reference is taken on it.
template <class L>
TEnumeratorRange<intf_detail::TEnumeratorOf<L>> Enumerate(L* enumerable) {
  return TEnumeratorRange<intf_detail::TEnumeratorOf<L>>(enumerable ? enumerable->GetEnumerator() : nullptr);
}
