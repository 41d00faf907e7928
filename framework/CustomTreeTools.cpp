/*
 * Walks, searches and reshapes a tree purely through its interfaces, with integer lists and dotted
 * paths to name places in it. Upward steps go from an item to its owner list and from that list to
 * its owner, and a list whose owner is not an item counts as the root level. GetNextItem defines
 * the depth-first order that the enumerators, Walk, the counts and the text output share. The
 * functions keep no state between calls, so positions are looked up again as the tree changes.
 * Restructuring detaches an item with its child list intact before placing it elsewhere.
 */
#include "framework/CustomTreeTools.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "framework/Property.h"

namespace {

// One object can be reached through different interface pointers, so unequal pointers are compared
// once more by object identity. Two nils are the same; nil and an object are not.
bool Same(IInterface* a, IInterface* b) { return a == b || (a && b && SameInterfaceObject(a, b)); }
template <class A, class B>
bool Same(const IPtr<A>& a, const IPtr<B>& b) {
  return Same(ToIInterface(a.get()), ToIInterface(b.get()));
}

[[noreturn]] void RangeError() { throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange); }

// Takes the item at Index out of the list without letting an owning list release the
// item's owner and children; the flag is restored whatever happens.
void RemoveKeepingChildren(const IPtr<ITreeItemList>& List, int Index) {
  // An owning list frees the child list of an item that leaves it. With ownership off during the
  // delete, the subtree survives and the caller can put the item into another list. The caller
  // must hold its own reference, since the list gives up its own.
  bool owns = List->GetOwnsItems();
  List->SetOwnsItems(false);
  try {
    List->Delete(Index);
  } catch (...) {
    List->SetOwnsItems(owns);
    throw;
  }
  List->SetOwnsItems(owns);
}

// Follows the last child down until an item has none. The item itself comes back when it has no
// children, and nil gives nil.
IPtr<ITreeItem> LastDescendantOrSelf(IPtr<ITreeItem> Item) {
  while (Item) {
    IPtr<ITreeItemList> children = Item->GetItems();
    if (!children || children->Count() == 0) break;
    Item = children->GetItem(children->Count() - 1);
  }
  return Item;
}

// A decimal integer with an optional sign, nothing else.
bool ParseIndex(std::string_view Text, int& Value) {
  if (Text.empty()) return false;
  // from_chars reads a minus sign itself but does not accept a plus, so a leading plus is stepped
  // over here.
  size_t start = (Text[0] == '+') ? 1 : 0;
  if (start == Text.size()) return false;
  const char* first = Text.data() + start;
  const char* last = Text.data() + Text.size();
  auto [ptr, ec] = std::from_chars(first, last, Value);
  // The end check refuses trailing characters, so "3x" fails instead of reading as 3. A number too
  // large for int fails through the error code.
  return ec == std::errc() && ptr == last;
}

}  // namespace

// ---- Enumerators ----------------------------------------------------------------------------

bool TITreeEnumerator::MoveNext() {
  // The flag is needed because GetNextItem starts at the first item when given nil. Without it, a
  // call after the end would begin the walk again.
  if (FDone) return false;
  Item = TTreeImplement::GetNextItem(Tree, Item, true);
  FDone = !Item;
  return !FDone;
}

// Keeps the same end flag as TITreeEnumerator, here for callers that hold the enumerator by
// interface.
bool TInterfacedTreeEnumerator::MoveNext() {
  if (FDone) return false;
  FItem = TTreeImplement::GetNextItem(FTree, FItem, true);
  FDone = !FItem;
  return !FDone;
}

// A fresh enumerator per call lets several loops over one enumerable each start at the first item,
// independently of one another.
IPtr<ITreeEnumerator> TITreeEnumerable::GetEnumerator() {
  return IPtr<ITreeEnumerator>(New<TInterfacedTreeEnumerator>(FTree));
}

TTreeItemRange TreeItems(const IPtr<ITree>& Tree) {
  if (!Tree) return TTreeItemRange(nullptr);
  // A tree that brings its own enumerator decides the order; the generic depth-first one serves
  // the others. A nil tree gets a range without an enumerator.
  if (IPtr<IEnumeratorTree> e = Supports<IEnumeratorTree>(Tree)) return TTreeItemRange(e->GetEnumerator());
  return TTreeItemRange(std::make_unique<TITreeEnumerator>(Tree));
}

// ---- Integer lists and paths -----------------------------------------------------------------

void TIntegerList::CheckIndex(int Index) const {
  if (Index < 0 || size_t(Index) >= FList.size()) RangeError();
}

int TIntegerList::Add(int32_t Value) {
  FList.push_back(Value);
  return int(FList.size()) - 1;
}

void TIntegerList::Insert(int Index, int32_t Value) {
  // An index equal to the size is allowed and appends, unlike in CheckIndex, which needs an
  // existing element.
  if (Index < 0 || size_t(Index) > FList.size()) RangeError();
  FList.insert(FList.begin() + Index, Value);
}

int TIntegerList::IndexOf(int32_t Value) {
  auto it = std::find(FList.begin(), FList.end(), Value);
  return it == FList.end() ? -1 : int(it - FList.begin());
}

int32_t TIntegerList::GetListItem(int Index) {
  CheckIndex(Index);
  return FList[size_t(Index)];
}

void TIntegerList::SetListItem(int Index, int32_t Value) {
  CheckIndex(Index);
  FList[size_t(Index)] = Value;
}

void TIntegerList::AddValues(int32_t FromValue, int32_t ToValue, int32_t Step) {
  // A step of 0 never reaches ToValue and a range that runs downwards holds no value
  // above FromValue: both add nothing rather than loop.
  if (Step == 0 || ToValue < FromValue) return;
  // Only the size of the step counts, so −3 fills upwards just as 3 does. Widening to 64 bits
  // first lets the absolute value of the lowest 32-bit number fit.
  const int64_t step = std::llabs(int64_t(Step));
  // From 1 to 10 in steps of 3 this gives 9 / 3 + 1 = 4 values: 1, 4, 7 and 10.
  const int64_t n = (int64_t(ToValue) - FromValue) / step + 1;
  // The size has to stay within int, the type of the indexes. Checking before the loop means a
  // refused range adds nothing.
  if (n > int64_t(std::numeric_limits<int32_t>::max()) - int64_t(FList.size())) RangeError();
  // The 64-bit counter can step past the highest 32-bit value and end the loop, where a 32-bit one
  // would overflow.
  for (int64_t v = FromValue; v <= ToValue; v += step) FList.push_back(int32_t(v));
}

void TIntegerList::Delete(int Index) {
  CheckIndex(Index);
  FList.erase(FList.begin() + Index);
}

// Takes out the first match only; later duplicates stay. Answers the index it had, or −1 when the
// value is absent.
int TIntegerList::Remove(int32_t Value) {
  int i = IndexOf(Value);
  if (i >= 0) FList.erase(FList.begin() + i);
  return i;
}

// The copy is made through NewInstance and filled through the interface, value by value. ClonePath
// relies on the result also supporting IPath when the source is a path.
IPtr<IIntegerList> TIntegerList::Clone() {
  IPtr<IIntegerList> r(static_cast<IIntegerList*>(NewInstance()));
  r->Assign(IPtr<IIntegerList>(this));
  return r;
}

void TIntegerList::Assign(const IPtr<IIntegerList>& Src) {
  // Must come before Clear, or assigning a list to itself would empty it. A nil source leaves the
  // list empty.
  if (Src.get() == static_cast<IIntegerList*>(this)) return;
  Clear();
  if (!Src) return;
  for (int i = 0, n = Src->Count(); i < n; ++i) Add(Src->GetListItem(i));
}

void TIntegerList::Sort() { std::sort(FList.begin(), FList.end()); }

int32_t TIntegerList::Average() {
  if (FList.empty()) return 0;
  int64_t sum = 0;
  for (int32_t v : FList) sum += v;
  // The 64-bit sum keeps large values from overflowing, and the division drops the fraction toward
  // zero: 1 and 2 give 1, −1 and −2 give −1.
  return int32_t(sum / int64_t(FList.size()));
}

void TIntegerList::SetCapacity(int Value) {
  if (Value < 0) RangeError();
  // A capacity below the current size cuts off the values at the end.
  if (FList.size() > size_t(Value)) FList.resize(size_t(Value));
  if (FList.capacity() != size_t(Value)) {
    // A vector does not shrink through reserve, so the values are moved to a new one with the
    // wanted reservation and the two are swapped.
    std::vector<int32_t> resized;
    resized.reserve(size_t(Value));
    resized.assign(FList.begin(), FList.end());
    FList.swap(resized);
  }
}

IPtr<IPath> TPath::ClonePath() { return Supports<IPath>(Clone()); }

// Writes the count and then the values, the layout LoadFromStream reads back. An exception becomes
// false, and whatever was written before it stays in the stream.
bool TPath::SaveToStream(const IPtr<IDNFStream>& DNF) {
  try {
    DNF->WriteInteger(int32_t(FList.size()));
    for (int32_t v : FList) DNF->WriteInteger(v);
    return true;
  } catch (...) {
    return false;
  }
}

bool TPath::LoadFromStream(const IPtr<IDNFStream>& DNF) {
  try {
    // The old values go before the first read, so a failed load does not bring them back; the list
    // then holds the values read up to the failure.
    Clear();
    // No reservation by the stored count: a damaged count ends in a read error, not in a
    // huge allocation.
    int32_t n = DNF->ReadInteger();
    for (int32_t i = 0; i < n; ++i) Add(DNF->ReadInteger());
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Relations ---------------------------------------------------------------------------------

IPtr<ITreeItemList> TTreeImplement::OwnerTreeItemList(const IPtr<ITreeItem>& Item) {
  // Nil for a nil item, for one without an owner, and for one whose owner is not a list. The
  // climbing functions rely on this to end without further checks.
  return Item ? Supports<ITreeItemList>(Item->GetOwner()) : nullptr;
}

IPtr<ITreeItem> TTreeImplement::ParentItem(const IPtr<ITreeItem>& Item) {
  return ParentItem(OwnerTreeItemList(Item));
}

bool TTreeImplement::ParentItem(const IPtr<ITreeItem>& Item, IPtr<ITreeItem>& Parent) {
  Parent = ParentItem(Item);
  return bool(Parent);
}

IPtr<ITreeItem> TTreeImplement::ParentItem(const IPtr<ITreeItemList>& ItemList) {
  // The root list is owned by the tree, not by an item, so the query yields nil there. That nil is
  // what marks the top in the loops over ParentItem.
  return ItemList ? Supports<ITreeItem>(ItemList->GetOwner()) : nullptr;
}

IPtr<ITreeItemList> TTreeImplement::ParentItemList(const IPtr<ITreeItemList>& ItemList) {
  return OwnerTreeItemList(ParentItem(ItemList));
}

// Climbs to the topmost item and asks the owner of its list for the tree. A subtree whose top list
// has no tree as owner gives nil.
IPtr<ITree> TTreeImplement::OwnerTree(const IPtr<ITreeItem>& Item) {
  if (!Item) return nullptr;
  IPtr<ITreeItem> top = Item;
  while (IPtr<ITreeItem> p = ParentItem(top)) top = p;
  IPtr<ITreeItemList> list = OwnerTreeItemList(top);
  return list ? Supports<ITree>(list->GetOwner()) : nullptr;
}

IPtr<ITree> TTreeImplement::OwnerTree(const IPtr<ITreeItemList>& ItemList) {
  if (!ItemList) return nullptr;
  if (IPtr<ITreeItem> parent = ParentItem(ItemList)) return OwnerTree(parent);
  return Supports<ITree>(ItemList->GetOwner());
}

int TTreeImplement::ItemIndex(const IPtr<ITreeItem>& Item) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(Item);
  return list ? list->IndexOf(Item) : -1;
}

// Counts the ancestors, so a root item has level 0 and its children level 1.
int TTreeImplement::Level(const IPtr<ITreeItem>& Item) {
  int n = 0;
  for (IPtr<ITreeItem> p = ParentItem(Item); p; p = ParentItem(p)) ++n;
  return n;
}

bool TTreeImplement::IsChildOf(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& Parent, bool AllLevels) {
  if (!Item) return false;
  // A nil parent stands for the root level: with AllLevels an item counts as below it at any
  // depth, otherwise only when it has no parent item.
  if (!Parent) return AllLevels || !ParentItem(Item);
  for (IPtr<ITreeItem> p = ParentItem(Item); p; p = ParentItem(p)) {
    if (Same(p, Parent)) return true;
    if (!AllLevels) break;
  }
  return false;
}

// Tests the item's own list first and then, with AllLevels, the lists holding its ancestors. A nil
// list matches nothing here, unlike a nil parent item in the other overload.
bool TTreeImplement::IsChildOf(const IPtr<ITreeItem>& Item, const IPtr<ITreeItemList>& Parent, bool AllLevels) {
  if (!Item || !Parent) return false;
  for (IPtr<ITreeItem> cur = Item; cur; cur = ParentItem(cur)) {
    IPtr<ITreeItemList> list = OwnerTreeItemList(cur);
    if (list && Same(list, Parent)) return true;
    if (!AllLevels) break;
  }
  return false;
}

// Decides by whether the next item in walk order still lies below Parent. If Parent holds A and B,
// and B holds C, then B is last without WithChildren, because C is stepped over, but not with it.
// At the end of the tree there is no next item, so the item's own place decides.
bool TTreeImplement::IsLastChild(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& Parent, bool WithChildren) {
  IPtr<ITreeItem> next = GetNextItem(nullptr, Item, WithChildren);
  if (next) return !IsChildOf(next, Parent, true);
  return IsChildOf(Item, Parent, true);
}

bool TTreeImplement::ItemOrParentSupports(const IPtr<ITreeItem>& Item, const TGUID& IID) {
  IPtr<ITreeItem> found;
  return ItemOrParentSupports(Item, IID, found);
}

// Starts at the item itself and goes up, so the nearest supporter is answered; SupportingItem is
// nil when none is found.
bool TTreeImplement::ItemOrParentSupports(const IPtr<ITreeItem>& Item, const TGUID& IID,
                                          IPtr<ITreeItem>& SupportingItem) {
  SupportingItem = nullptr;
  for (IPtr<ITreeItem> cur = Item; cur; cur = ParentItem(cur)) {
    IInterface* raw = nullptr;
    if (cur->QueryInterface(IID, &raw) == S_OK && raw) {
      // A successful query hands over a counted reference. Only the answer matters here, so it is
      // given back at once to keep the count balanced.
      raw->_Release();
      SupportingItem = cur;
      return true;
    }
  }
  return false;
}

bool TTreeImplement::ItemInTreeSupports(const IPtr<ITree>& Tree, const TGUID& IID) {
  for (IPtr<ITreeItem> cur = First(Tree); cur; cur = GetNextItem(Tree, cur, true)) {
    IInterface* raw = nullptr;
    if (cur->QueryInterface(IID, &raw) == S_OK && raw) {
      // Releases the reference gained by the query, as in ItemOrParentSupports, before the walk
      // stops at the first match.
      raw->_Release();
      return true;
    }
  }
  return false;
}

bool TTreeImplement::HasItems(const IPtr<ITree>& Tree) {
  if (!Tree) return false;
  IPtr<ITreeItemList> root = Tree->GetItems();
  return root && root->Count() > 0;
}

// ---- Walk order ----------------------------------------------------------------------------------

IPtr<ITreeItem> TTreeImplement::First(const IPtr<ITree>& Tree) {
  if (!Tree) return nullptr;
  IPtr<ITreeItemList> root = Tree->GetItems();
  return root && root->Count() > 0 ? root->GetItem(0) : nullptr;
}

IPtr<ITreeItem> TTreeImplement::Last(const IPtr<ITree>& Tree) {
  if (!Tree) return nullptr;
  IPtr<ITreeItemList> root = Tree->GetItems();
  if (!root || root->Count() == 0) return nullptr;
  return LastDescendantOrSelf(root->GetItem(root->Count() - 1));
}

// The deepest last item below Item, nil when it has no children. GetPrevItem tells the two cases
// apart by that nil.
IPtr<ITreeItem> TTreeImplement::Last(const IPtr<ITreeItem>& Item) { return LastDescendantOrSelf(GetLastChild(Item)); }

IPtr<ITreeItem> TTreeImplement::GetFirstChild(const IPtr<ITreeItem>& Item) {
  if (!Item) return nullptr;
  IPtr<ITreeItemList> children = Item->GetItems();
  return children && children->Count() > 0 ? children->GetItem(0) : nullptr;
}

IPtr<ITreeItem> TTreeImplement::GetLastChild(const IPtr<ITreeItem>& Item) {
  if (!Item) return nullptr;
  IPtr<ITreeItemList> children = Item->GetItems();
  return children && children->Count() > 0 ? children->GetItem(children->Count() - 1) : nullptr;
}

// Nil after the last sibling, and also for an item in no list or one its owner list no longer
// contains.
IPtr<ITreeItem> TTreeImplement::GetNextItemSameLevel(const IPtr<ITreeItem>& Item) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(Item);
  if (!list) return nullptr;
  int i = list->IndexOf(Item);
  return i >= 0 && i < list->Count() - 1 ? list->GetItem(i + 1) : nullptr;
}

IPtr<ITreeItem> TTreeImplement::GetPrevItemSameLevel(const IPtr<ITreeItem>& Item) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(Item);
  if (!list) return nullptr;
  int i = list->IndexOf(Item);
  return i > 0 ? list->GetItem(i - 1) : nullptr;
}

IPtr<ITreeItem> TTreeImplement::GetNextItemSameOrDeeperLevel(const IPtr<ITreeItem>& Item) {
  if (!Item) return nullptr;
  if (IPtr<ITreeItem> child = GetFirstChild(Item)) return child;
  return GetNextItemSameLevel(Item);
}

// Goes to the first child, else the next sibling, else the next sibling of the nearest ancestor
// that has one. With roots A and D, and B and C below A, the order is A, B, C, D, nil. A nil item
// starts the walk; a nil Tree is fine when Item is given, because the climb uses owners only.
IPtr<ITreeItem> TTreeImplement::GetNextItem(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& Item,
                                            bool AllowChildren) {
  if (Tree && !HasItems(Tree)) return nullptr;
  if (!Item) return First(Tree);
  if (AllowChildren && Item->HasChildren()) return GetFirstChild(Item);
  IPtr<ITreeItem> cur = Item;
  for (;;) {
    IPtr<ITreeItemList> list = OwnerTreeItemList(cur);
    if (!list) return nullptr;
    int i = list->IndexOf(cur);
    // An item that names a list it is no longer in has no place in the walk.
    if (i < 0) return nullptr;
    if (i < list->Count() - 1) return list->GetItem(i + 1);
    // The list is used up, so the search goes on beside its parent item. The root list's owner is
    // not an item, which ends the walk.
    cur = Supports<ITreeItem>(list->GetOwner());
    if (!cur) return nullptr;
  }
}

// The reverse of GetNextItem with children. With roots A and D, and B and C below A, D leads back
// to C, the deepest last item under its previous sibling, C to B, and B to its parent A.
IPtr<ITreeItem> TTreeImplement::GetPrevItem(const IPtr<ITree>& /*Tree*/, const IPtr<ITreeItem>& Item) {
  if (!Item) return nullptr;
  if (IPtr<ITreeItem> sibling = GetPrevItemSameLevel(Item)) {
    IPtr<ITreeItem> last = Last(sibling);
    return last ? last : sibling;
  }
  return ParentItem(Item);
}

// Keeps a walk inside one subtree: the first item outside Parent becomes nil. With a nil Parent it
// runs to the end of the tree.
IPtr<ITreeItem> TTreeImplement::GetNextItemWithinParent(const IPtr<ITreeItem>& Parent, const IPtr<ITreeItem>& Item) {
  IPtr<ITreeItem> next = GetNextItem(nullptr, Item, true);
  return next && IsChildOf(next, Parent, true) ? next : nullptr;
}

int TTreeImplement::TotalCount(const IPtr<ITree>& Tree) {
  int n = 0;
  for (IPtr<ITreeItem> cur = First(Tree); cur; cur = GetNextItem(Tree, cur, true)) ++n;
  return n;
}

int TTreeImplement::TotalChildCount(const IPtr<ITreeItem>& Item) {
  if (!Item) return 0;
  // Every list below the item once, without climbing back through the ancestors.
  int n = 0;
  // Lists still to be counted, used as a stack. Their order does not affect the sum, and deep
  // trees need no recursion.
  std::vector<IPtr<ITreeItemList>> pending;
  if (IPtr<ITreeItemList> children = Item->GetItems()) pending.push_back(children);
  while (!pending.empty()) {
    IPtr<ITreeItemList> list = std::move(pending.back());
    pending.pop_back();
    for (int i = 0, c = list->Count(); i < c; ++i) {
      ++n;
      IPtr<ITreeItem> child = list->GetItem(i);
      if (child)
        if (IPtr<ITreeItemList> grand = child->GetItems()) pending.push_back(grand);
    }
  }
  return n;
}

// The position in walk order, from 0. With roots A and D, and B and C below A, D gets 1 + 2 = 3
// for A and its two children; C gets 1 for B and 1 for its parent A, so 2. An item in no list
// gives 0.
int TTreeImplement::FlatIndex(const IPtr<ITreeItem>& Item) {
  // Each earlier sibling counts with its subtree, each ancestor with itself.
  int index = 0;
  IPtr<ITreeItem> cur = Item;
  while (cur) {
    IPtr<ITreeItemList> list = OwnerTreeItemList(cur);
    if (!list) break;
    int i = list->IndexOf(cur);
    for (int j = 0; j < i; ++j) index += 1 + TotalChildCount(list->GetItem(j));
    cur = Supports<ITreeItem>(list->GetOwner());
    if (cur) ++index;
  }
  return index;
}

// Counts how many of the items have each ancestor above them; one counted for all of them is
// shared. Ancestors are stored from the first item upwards, nearest first, so the first full count
// is the deepest shared one. An item is not its own ancestor, so a single item yields its parent,
// and a root item among them makes the result nil.
IPtr<ITreeItem> TTreeImplement::AncestorOf(const std::vector<IPtr<ITreeItem>>& Items) {
  if (Items.empty()) return nullptr;
  std::vector<IPtr<ITreeItem>> ancestors;
  std::vector<size_t> counts;
  for (const IPtr<ITreeItem>& item : Items) {
    for (IPtr<ITreeItem> p = ParentItem(item); p; p = ParentItem(p)) {
      size_t k = 0;
      while (k < ancestors.size() && !Same(ancestors[k], p)) ++k;
      if (k == ancestors.size()) {
        ancestors.push_back(p);
        counts.push_back(1);
      } else {
        ++counts[k];
      }
    }
  }
  for (size_t k = 0; k < ancestors.size(); ++k)
    if (counts[k] == Items.size()) return ancestors[k];
  return nullptr;
}

// ---- Changing the tree ---------------------------------------------------------------------------

void TTreeImplement::Insert(const IPtr<ITreeItemList>& SourceList, const IPtr<ITreeItemList>& DestList,
                            int InsertIndex, bool Clone) {
  if (!SourceList || !DestList) return;
  const IPtr<ITreeItem> destParent = ParentItem(DestList);
  // The items as they are now, held while they move.
  std::vector<IPtr<ITreeItem>> items;
  // Moving items can change SourceList, so a loop over live indexes could skip some. The
  // references also keep an item alive while it is between lists.
  for (int i = 0, n = SourceList->Count(); i < n; ++i) items.push_back(SourceList->GetItem(i));

  for (const IPtr<ITreeItem>& item : items) {
    if (!item) continue;
    IPtr<ITreeItem> inserted = item;
    // An item that does not support ICloneable is moved even when Clone is set; nil here selects
    // the moving branch.
    IPtr<ICloneable> cloneable = Clone ? Supports<ICloneable>(item) : nullptr;
    if (cloneable) {
      inserted = Supports<ITreeItem>(cloneable->Clone());
      if (!inserted) continue;
    } else {
      // An item cannot move below itself: it would hold itself and leave the tree.
      if (destParent && (Same(destParent, item) || IsChildOf(destParent, item, true))) continue;
      IPtr<ITreeItemList> owner = OwnerTreeItemList(item);
      // SourceList may be a list that does not own its items, such as search results. The list
      // that does own the item must then give it up, or the item would stand in two places in the
      // tree.
      if (owner && !Same(owner, SourceList)) {
        int old = owner->IndexOf(item);
        if (old >= 0) {
          // Removing an earlier item of the same list shifts the target down. Moving index 1 to
          // position 3 must insert at 2 after the removal.
          if (Same(owner, DestList) && InsertIndex != -1 && old < InsertIndex) --InsertIndex;
          RemoveKeepingChildren(owner, old);
        }
      }
    }
    if (InsertIndex == -1) {
      DestList->Add(inserted);
    } else {
      DestList->Insert(InsertIndex, inserted);
      // Advancing the position keeps the items in source order; without it they would end up
      // reversed.
      ++InsertIndex;
    }
  }
}

void TTreeImplement::Insert(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& InsertBefore) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(InsertBefore);
  if (!list || !Item) return;
  // Inserting at this index gives Item the place of InsertBefore, which moves one further.
  int i = list->IndexOf(InsertBefore);
  if (i >= 0) list->Insert(i, Item);
}

void TTreeImplement::InsertAfter(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& InsertAfter) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(InsertAfter);
  if (!list || !Item) return;
  int i = list->IndexOf(InsertAfter);
  if (i < 0) return;
  if (i == list->Count() - 1)
    list->Add(Item);
  else
    list->Insert(i + 1, Item);
}

// Places Src before the first item that compares equal or greater, so it goes ahead of its equals:
// 3 into 1, 3, 5 lands at index 1. DestList must already be in the same order. Without a
// comparison Src is appended.
void TTreeImplement::InsertSorted(const IPtr<ITreeItem>& Src, const IPtr<ITreeItemList>& DestList,
                                  const TTreeNodeCompare& CompareTreeItem) {
  if (!Src || !DestList) return;
  if (CompareTreeItem)
    for (int i = 0, n = DestList->Count(); i < n; ++i)
      if (CompareTreeItem(DestList->GetItem(i), Src) >= 0) {
        DestList->Insert(i, Src);
        return;
      }
  DestList->Add(Src);
}

// With ChildItem, Item takes its place and ChildItem goes below it. Without one, Item becomes the
// single root item and the former root items become its children in their old order.
void TTreeImplement::InsertAsParent(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& Item,
                                    const IPtr<ITreeItem>& ChildItem) {
  if (!Item) return;
  if (ChildItem) {
    IPtr<ITreeItemList> list = OwnerTreeItemList(ChildItem);
    if (!list) return;
    int i = list->IndexOf(ChildItem);
    if (i < 0) return;
    // Holds the child while it is in neither list.
    IPtr<ITreeItem> child = ChildItem;
    list->Insert(i, Item);
    // Item now stands where the child was and the child has moved, so its index is looked up
    // again.
    RemoveKeepingChildren(list, list->IndexOf(child));
    Item->CreateItems()->Add(child);
    return;
  }
  if (!Tree) return;
  IPtr<ITreeItemList> root = Tree->GetItems();
  if (!root) return;
  root->Add(Item);
  // The root items are noted first, since moving them out shortens the list being read.
  std::vector<IPtr<ITreeItem>> others;
  for (int i = 0, n = root->Count(); i < n; ++i) {
    IPtr<ITreeItem> other = root->GetItem(i);
    if (!Same(other, Item)) others.push_back(other);
  }
  IPtr<ITreeItemList> children = Item->CreateItems();
  for (const IPtr<ITreeItem>& other : others) {
    // Indexes shift with each removal, so the place is looked up anew; an item that has left the
    // root list meanwhile is skipped.
    int i = root->IndexOf(other);
    if (i < 0) continue;
    RemoveKeepingChildren(root, i);
    children->Add(other);
  }
}

// Puts the children in the parent's place. X, P, Y with A and B below P becomes X, A, P, Y, then
// X, A, B, P, Y, and finally X, A, B, Y.
void TTreeImplement::RemoveParent(const IPtr<ITreeItem>& Parent) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(Parent);
  if (!list) return;
  // An own reference keeps the parent usable until the end, even if the caller's reference is
  // changed on the way.
  IPtr<ITreeItem> parent = Parent;
  if (IPtr<ITreeItemList> children = parent->GetItems()) {
    while (children->Count() > 0) {
      IPtr<ITreeItem> child = children->GetItem(0);
      RemoveKeepingChildren(children, 0);
      // Each insertion pushes the parent back by one, so looking it up again puts the next child
      // behind the previous one. If the parent is gone, the children are appended.
      int at = list->IndexOf(parent);
      if (at < 0) at = list->Count();
      list->Insert(at, child);
    }
  }
  // Comes last, when the parent's child list is empty, so releasing that list takes no children
  // with it.
  list->Remove(parent);
}

void TTreeImplement::DeleteItem(IPtr<ITreeItem>& Item) {
  IPtr<ITreeItemList> list = OwnerTreeItemList(Item);
  if (!list) return;
  int i = list->IndexOf(Item);
  if (i < 0) return;
  // The caller's reference goes before the delete, so the list's own may be the last one and the
  // item can be freed there. If the item was not found, the reference stays as it was.
  Item = nullptr;
  list->Delete(i);
}

void TTreeImplement::RemoveItem(const IPtr<ITreeItem>& Item) {
  // DeleteItem sets its argument to nil; the copy takes that, and the caller's reference stays.
  IPtr<ITreeItem> copy = Item;
  DeleteItem(copy);
}

void TTreeImplement::Clear(const IPtr<ITree>& Tree) {
  if (!Tree) return;
  if (IPtr<ITreeItemList> root = Tree->GetItems()) root->Clear();
}

// ---- Paths ---------------------------------------------------------------------------------------

namespace {

// The item's index per level, from the item's level up to (and without) the level below
// Stop; the climb ends at the root level when Stop is not an ancestor.
std::vector<int> IndexesUpwards(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& Stop) {
  std::vector<int> indexes;
  IPtr<ITreeItem> cur = Item;
  while (cur) {
    IPtr<ITreeItemList> list = TTreeImplement::OwnerTreeItemList(cur);
    if (!list) break;
    indexes.push_back(list->IndexOf(cur));
    cur = Supports<ITreeItem>(list->GetOwner());
    // Ends below Stop, so the indexes are relative to it. A nil Stop gives the path from the root.
    if (Stop && cur && Same(cur, Stop)) break;
  }
  return indexes;
}

// The indexes come deepest first and are read backwards. For the second child of the third root
// item they are 1, 2, which gives "3.2" with offset 1 and "2.1" with offset 0.
std::string JoinPath(const std::vector<int>& Upwards, int Offset) {
  std::string r;
  for (auto it = Upwards.rbegin(); it != Upwards.rend(); ++it) {
    if (!r.empty()) r += '.';
    r += std::to_string(*it + Offset);
  }
  return r;
}

}  // namespace

std::string TTreeImplement::Path(const IPtr<ITreeItem>& Item, bool ZeroBased) {
  return JoinPath(IndexesUpwards(Item, nullptr), ZeroBased ? 0 : 1);
}

// For the second child of FromItem this is "2". When FromItem is nil or not an ancestor, the
// result is the full path counted from 1.
std::string TTreeImplement::PathFrom(const IPtr<ITreeItem>& FromItem, const IPtr<ITreeItem>& Item) {
  return JoinPath(IndexesUpwards(Item, FromItem), 1);
}

IPtr<IPath> TTreeImplement::PathOf(const IPtr<ITreeItem>& Item, bool ZeroBased) {
  IPtr<IPath> path(New<TPath>());
  std::vector<int> up = IndexesUpwards(Item, nullptr);
  for (auto it = up.rbegin(); it != up.rend(); ++it) path->Add(*it + (ZeroBased ? 0 : 1));
  return path;
}

// Reads the parts as indexes from 0, so it matches Path with ZeroBased set. Empty parts are
// skipped, which makes "0..1" the same as "0.1". A part that is no number or outside its list
// gives nil, not an exception.
IPtr<ITreeItem> TTreeImplement::GetItem(const IPtr<ITree>& Tree, const std::string& Path) {
  if (!Tree) return nullptr;
  std::vector<std::string_view> parts;
  std::string_view rest(Path);
  while (!rest.empty()) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (!part.empty()) parts.push_back(part);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.empty()) return nullptr;
  IPtr<ITreeItemList> list = Tree->GetItems();
  for (size_t k = 0; k < parts.size(); ++k) {
    int index = 0;
    if (!list || !ParseIndex(parts[k], index) || index < 0 || index >= list->Count()) return nullptr;
    IPtr<ITreeItem> item = list->GetItem(index);
    if (k + 1 == parts.size()) return item;
    if (!item || !item->HasChildren()) return nullptr;
    list = item->GetItems();
  }
  return nullptr;
}

IPtr<ITreeItem> TTreeImplement::FindItem(const IPtr<ITree>& Tree, const IPtr<IPath>& Path) {
  return Tree ? FindItem(Tree->GetItems(), Path) : nullptr;
}

// Goes one list deeper per index, counted from 0 as PathOf gives with ZeroBased. An empty path, an
// index past the end or a missing child list gives nil.
IPtr<ITreeItem> TTreeImplement::FindItem(const IPtr<ITreeItemList>& ItemList, const IPtr<IPath>& Path) {
  if (!Path || !ItemList) return nullptr;
  IPtr<ITreeItemList> list = ItemList;
  IPtr<ITreeItem> item;
  for (int k = 0, n = Path->Count(); k < n; ++k) {
    int index = Path->GetListItem(k);
    if (index >= list->Count()) return nullptr;
    item = list->GetItem(index);  // a negative index raises here
    if (k + 1 == n) break;
    list = item ? item->GetItems() : nullptr;
    if (!list) return nullptr;
  }
  return item;
}

// ---- Walking and reporting -------------------------------------------------------------------------

int TTreeImplement::Walk(const IPtr<ITree>& ATree, TTreeNodeProc ANodeProc, void* CustomData, bool AllowChildren) {
  if (!ANodeProc) return 0;
  return Walk(ATree, TTreeNodeMethod(ANodeProc), CustomData, AllowChildren);
}

// A nonzero result from the method stops the walk and is returned. The next item is sought from
// the current one after the method has run, so moving or removing that item there changes where
// the walk goes on or ends. Without AllowChildren only the root items are visited.
int TTreeImplement::Walk(const IPtr<ITree>& ATree, const TTreeNodeMethod& ANodeMethod, void* CustomData,
                         bool AllowChildren) {
  if (!ANodeMethod) return 0;
  for (IPtr<ITreeItem> cur = First(ATree); cur; cur = GetNextItem(ATree, cur, AllowChildren))
    if (int r = ANodeMethod(cur, CustomData)) return r;
  return 0;
}

std::unique_ptr<TStringList> TTreeImplement::ToText(const IPtr<ITree>& Tree, bool Numerize) {
  auto lines = std::make_unique<TStringList>();
  for (IPtr<ITreeItem> cur = First(Tree); cur; cur = GetNextItem(Tree, cur, true)) {
    int level = Level(cur);
    std::string line;
    // An item at level 2 gets " | |-" in front, a root item nothing. With Numerize the path
    // counted from 1 follows, such as "1.2.1 ".
    for (int i = 0; i < level; ++i) line += " |";
    if (level > 0) line += '-';
    if (Numerize) line += Path(cur, false) + ' ';
    line += GetInterfaceText(IPtr<IInterface>(cur));
    lines->Add(line);
  }
  return lines;
}

std::string TTreeImplement::ToString(const IPtr<ITree>& Tree, bool Numerize) {
  return ToText(Tree, Numerize)->GetText();
}

IPtr<ITreeEnumerable> TTreeImplement::Enum(const IPtr<ITree>& ATree) {
  return IPtr<ITreeEnumerable>(New<TITreeEnumerable>(ATree));
}
