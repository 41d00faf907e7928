/*
 * Implements a counted string list, a list of untyped pointers and a GUID list that owns heap
 * copies of its values. Pointer list changes update the vector first and then report non-null
 * items through Notify, which is where TGUIDList frees a removed copy. GUID additions pass the
 * duplicate check before anything is allocated, and sorting swaps pointers without notifications.
 */
#include "framework/InterfacedLists.h"

#include <memory>

#include "framework/GUIDTools.h"

// TInterfacedStringList ----------------------------------------------------------------------

TInterfacedStringList::TInterfacedStringList(const TStrings& CopyFromStrings) {
  if (GetCapacity() < CopyFromStrings.GetCount()) SetCapacity(CopyFromStrings.GetCount());
  for (int32_t i = 0, n = CopyFromStrings.GetCount(); i < n; ++i) TStringList::Add(CopyFromStrings.Get(i));
}

TInterfacedStringList* TInterfacedStringList::CreateFromText(std::string_view CopyFromText) {
  auto* list = New<TInterfacedStringList>();
  try {
    list->TStringList::SetText(CopyFromText);
  } catch (...) {
    // The count is still 0 here, so no _Release would ever free the list.
    delete list;
    throw;
  }
  return list;
}

void TInterfacedStringList::Add(IStringList* List) {
  if (!List) return;
  // Counted first, so adding a list to itself copies what it held before.
  IPtr<IStringList> keep(List);
  int32_t n = List->GetCount();
  for (int32_t i = 0; i < n; ++i) TStringList::Add(List->Get(i));
}

// The comparer is kept in the member before sorting, and the lambda calls it from there. An empty
// one clears the stored comparer and leaves the order alone.
void TInterfacedStringList::CustomSort(TIStringListSortCompare Compare) {
  CustomSortProc = std::move(Compare);
  if (!CustomSortProc) return;
  IStringList* self = this;
  TStringList::CustomSort([&](TStringList&, int32_t a, int32_t b) { return CustomSortProc(self, a, b); });
}

// TInterfacedPtrList -------------------------------------------------------------------------

void TInterfacedPtrList::IndexError(int32_t Index) const {
  throw EListError(Format(RTLConsts::SListIndexError, Index));
}

void TInterfacedPtrList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
}

void* TInterfacedPtrList::Items(int32_t Index) const {
  CheckIndex(Index);
  return FList[size_t(Index)];
}

void TInterfacedPtrList::SetItems(int32_t Index, void* Item) {
  CheckIndex(Index);
  void* old = FList[size_t(Index)];
  // Without this exit, storing the same pointer again would report lnDeleted for an item still in
  // the list, and an owning descendant would free it.
  if (old == Item) return;
  FList[size_t(Index)] = Item;
  if (old) Notify(old, TListNotification::lnDeleted);
  if (Item) Notify(Item, TListNotification::lnAdded);
}

int32_t TInterfacedPtrList::Add(void* Item) {
  int32_t i = Count();
  Insert(i, Item);
  return i;
}

void TInterfacedPtrList::Insert(int32_t Index, void* Item) {
  // An Index equal to Count is valid and appends.
  if (Index < 0 || Index > Count()) IndexError(Index);
  FList.insert(FList.begin() + Index, Item);
  if (Item) Notify(Item, TListNotification::lnAdded);
}

void TInterfacedPtrList::Delete(int32_t Index) {
  CheckIndex(Index);
  void* p = FList[size_t(Index)];
  // Erased before Notify, so the list no longer holds the pointer when a descendant frees its
  // target.
  FList.erase(FList.begin() + Index);
  if (p) Notify(p, TListNotification::lnDeleted);
}

// Reports lnExtracted rather than lnDeleted, so ownership passes to the caller. Extracting nullptr
// removes the first null entry, yet returns the same value as a failed search.
void* TInterfacedPtrList::Extract(void* Item) {
  int32_t i = IndexOf(Item);
  if (i < 0) return nullptr;
  FList.erase(FList.begin() + i);
  if (Item) Notify(Item, TListNotification::lnExtracted);
  return Item;
}

// Goes through Delete from the back, so each non-null item is notified and no remaining items have
// to shift.
void TInterfacedPtrList::Clear() {
  while (!FList.empty()) Delete(Count() - 1);
  FList.shrink_to_fit();
}

void TInterfacedPtrList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FList[size_t(Index1)], FList[size_t(Index2)]);
}

int32_t TInterfacedPtrList::IndexOf(const void* Item) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == Item) return int32_t(i);
  return -1;
}

void TInterfacedListEx::Sort() {
  classes_detail::SortByIndex(
      Count(), [this](int32_t a, int32_t b) { return Compare(a, b); },
      [this](int32_t a, int32_t b) { Exchange(a, b); });
}

// TGUIDList ----------------------------------------------------------------------------------

TGUIDList::~TGUIDList() { TInterfacedPtrList::Clear(); }

// Only lnDeleted frees the copy. The destructor of this class must do the clearing, since during
// the base destructor calls would reach the base's empty Notify and the copies would leak.
void TGUIDList::Notify(void* Ptr, TListNotification Action) {
  if (Action == TListNotification::lnDeleted) delete static_cast<TGUID*>(Ptr);
}

// Existing receives the index of the match, or -1 when there is none or when dupAccept skips the
// search.
bool TGUIDList::CheckDuplicate(const TGUID& Value, int32_t& Existing) {
  Existing = -1;
  if (FDuplicates == dupAccept) return true;
  Existing = IndexOf(Value);
  if (Existing < 0) return true;
  if (FDuplicates == dupError) throw EListError(RTLConsts::SDuplicateItem);
  return false;
}

int32_t TGUIDList::Add(const TGUID& Value) {
  int32_t existing;
  // An ignored duplicate yields the index of the element already present.
  if (!CheckDuplicate(Value, existing)) return existing;
  // The unique_ptr owns the copy until the list has stored it, so a failed insertion does not
  // leak.
  auto copy = std::make_unique<TGUID>(Value);
  int32_t i = TInterfacedPtrList::Add(copy.get());
  copy.release();
  return i;
}

void TGUIDList::Insert(int32_t Index, const TGUID& Value) {
  int32_t existing;
  // The duplicate check precedes the range check, so an ignored duplicate returns quietly even
  // with an invalid Index.
  if (!CheckDuplicate(Value, existing)) return;
  auto copy = std::make_unique<TGUID>(Value);
  TInterfacedPtrList::Insert(Index, copy.get());
  copy.release();
}

int32_t TGUIDList::IndexOf(const TGUID& G) {
  const IPtr<IComparer<TGUID>>& cmp = GUIDTools::Comparer();
  for (int32_t i = 0, n = TInterfacedPtrList::Count(); i < n; ++i)
    if (cmp->Compare(*static_cast<const TGUID*>(Items(i)), G) == 0) return i;
  return -1;
}

TGUID TGUIDList::Get(int32_t Index) { return *static_cast<const TGUID*>(Items(Index)); }

// Overwrites the owned copy in place: the stored pointer stays the same, Notify does not run and
// the duplicate policy is not consulted.
void TGUIDList::Put(int32_t Index, const TGUID& Value) { *static_cast<TGUID*>(Items(Index)) = Value; }

int TGUIDList::Compare(int32_t Index1, int32_t Index2) {
  return GUIDTools::Comparer()->Compare(*static_cast<const TGUID*>(Items(Index1)),
                                        *static_cast<const TGUID*>(Items(Index2)));
}

IPtr<IInterface> TIGUIDListCreator::CreateInterface() {
  // New leaves the count at 0; the returned IPtr takes the first reference.
  return IPtr<IInterface>(static_cast<IInterface*>(New<TGUIDList>()));
}
