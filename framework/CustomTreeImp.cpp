/*
 * Implements a tree of reference-counted items whose levels are item lists that report their
 * changes upward. A tree holds the root list; an item creates its child list on demand and copies
 * the parent list's handlers into it, so list events end in the tree's Fire, which packs them for
 * the matching notifier. A list points back at its holder without counting, while an item's owner
 * pointer is counted. Items cache their position and check it against a counter kept by the owning
 * list. Teardown runs through Dispose, which detaches handlers and holder before it empties the
 * list.
 */
#include "framework/CustomTreeImp.h"

#include "framework/ChangeNotifierImp.h"

namespace {

IInterface* AsInterface(TObject* Obj) { return Obj ? dynamic_cast<IInterface*>(Obj) : nullptr; }

// The tree-item face of a stored object; nil for nil or for an object without one.
IPtr<ITreeItem> TreeItemOf(TObject* Obj) {
  if (!Obj) return nullptr;
  if (auto* item = dynamic_cast<TCustomTreeItem*>(Obj)) return IPtr<ITreeItem>(static_cast<ITreeItem*>(item));
  return Supports<ITreeItem>(AsInterface(Obj));
}

TObject* ObjectOf(const IPtr<ITreeItem>& Item) { return Item ? Item->Self() : nullptr; }

}  // namespace

// ---- TCustomTreeItemList -------------------------------------------------------------------

TCustomTreeItemList::~TCustomTreeItemList() { SetOwnerRef(nullptr, false); }

// The new owner is referenced before the old one is released, so setting the same owner again
// cannot drop its count to zero in between. The fields change before the release too, because
// _Release may destroy the old owner and run code that reads this list.
void TCustomTreeItemList::SetOwnerRef(IInterface* Value, bool Counted) {
  IInterface* old = FOwner;
  bool oldCounted = FOwnerCounted;
  if (Value && Counted) Value->_AddRef();
  FOwner = Value;
  FOwnerCounted = Counted;
  if (old && oldCounted) old->_Release();
}

IPtr<IInterface> TCustomTreeItemList::GetOwner() { return IPtr<IInterface>(FOwner); }

void TCustomTreeItemList::SetOwner(const IPtr<IInterface>& Value) { SetOwnerRef(Value.get(), true); }

// Stores the back pointer without a reference: the holder keeps this list in its FItems, and a
// counted pointer back would form a cycle that keeps both alive. It must be reset before the
// holder is gone, as Dispose does.
void TCustomTreeItemList::SetHolder(IInterface* Holder) { SetOwnerRef(Holder, false); }

IPtr<ITreeItem> TCustomTreeItemList::GetItem(int Index) {
  TObject* obj = Items(Index);
  if (!obj) return nullptr;
  auto* item = dynamic_cast<TCustomTreeItem*>(obj);
  // Only the list the item names as its owner keeps the item's index cache.
  if (item && OwnsObjects() && item->FOwner.get() == static_cast<IInterface*>(this)) {
    item->FItemIndex = Index;
    item->FItemIndexCacheId = FCurrentIndexCacheId;
  }
  return TreeItemOf(obj);
}

void TCustomTreeItemList::SetItem(int Index, const IPtr<ITreeItem>& Item) {
  // The index is checked before a reference is taken, so a bad index leaves the item's count
  // unchanged. Storing the object that is already there takes no further reference.
  CheckIndex(Index);
  TObject* obj = ObjectOf(Item);
  if (obj != FList[size_t(Index)]) AddRefInterface(ToIInterface(Item.get()));
  Base::SetItem(Index, obj);
}

int TCustomTreeItemList::Add(const IPtr<ITreeItem>& Item) {
  // This is the list's own reference on the item; ReleaseItem gives it back when the item leaves.
  AddRefInterface(ToIInterface(Item.get()));
  return Base::Add(ObjectOf(Item));
}

void TCustomTreeItemList::Insert(int Index, const IPtr<ITreeItem>& Item) {
  if (Index < 0 || Index > Base::Count()) RangeError();
  ++FCurrentIndexCacheId;
  AddRefInterface(ToIInterface(Item.get()));
  Base::Insert(Index, ObjectOf(Item));
}

int TCustomTreeItemList::IndexOf(const IPtr<ITreeItem>& Item) {
  // An item that names this list as its owner answers from its cached index; other items, and one
  // whose lookup gives -1, go through the search in CalcIndexOf.
  auto* item = dynamic_cast<TCustomTreeItem*>(ObjectOf(Item));
  if (item && item->FOwner.get() == static_cast<IInterface*>(this)) {
    int i = item->ItemIndex();
    if (i != -1) return i;
  }
  return CalcIndexOf(Item);
}

void TCustomTreeItemList::Delete(int Index) {
  ++FCurrentIndexCacheId;
  Base::Delete(Index);
}

void TCustomTreeItemList::Remove(const IPtr<ITreeItem>& Item) {
  ++FCurrentIndexCacheId;
  Base::Remove(ObjectOf(Item));
}

void TCustomTreeItemList::DoNotify(const IPtr<ITreeItem>& Item) {
  int i = IndexOf(Item);
  if (i >= 0) DoModified(i);
}

int TCustomTreeItemList::CalcIndexOf(const IPtr<ITreeItem>& Item) { return Base::IndexOf(ObjectOf(Item)); }

void TCustomTreeItemList::ReleaseItem(TObject* Obj) {
  // Whatever leaves, the cached indexes of the others may be stale now.
  ++FCurrentIndexCacheId;
  if (!Obj) return;
  IInterface* intf = AsInterface(Obj);
  // Keeps the object alive until the release is complete.
  IPtr<IInterface> keep(intf);
  ReleaseInterface(intf);
  Base::ReleaseItem(Obj);
  // Clearing the owner drops the item's counted reference on this list, which would otherwise keep
  // the two tied together. FreeItems then disposes of the child list, so an item still referenced
  // elsewhere survives without owner and children.
  if (OwnsObjects()) {
    if (IPtr<IHasOwner> o = Supports<IHasOwner>(intf)) o->SetOwner(nullptr);
    if (IPtr<ITreeItem> item = Supports<ITreeItem>(intf)) item->FreeItems();
  }
}

// Callers set their own FItems to nil beforehand. Events are cleared first so that emptying the
// list calls no handlers, and the holder pointer is reset because it is uncounted and would
// dangle. Destructors call this, so exceptions from Clear or Free are swallowed here.
void TCustomTreeItemList::Dispose(TCustomTreeItemList* List) noexcept {
  if (!List) return;
  List->ClearAllEvents();
  List->SetHolder(nullptr);
  // The items go with their holder; an owned item's owner reference on the list goes too.
  try {
    List->Clear();
  } catch (...) {
  }
  try {
    if (List->RefCount() <= 1 && !List->ActsAsInterface()) {
      List->Free();
      return;
    }
  } catch (...) {
    // Referenced after all: handed over below.
  }
  // A free-standing list from now on: it owns nothing, so nothing it takes can hold it.
  List->SetOwnsObjects(false);
  List->ActAsInterface();
}

// ---- TCustomTreeItem --------------------------------------------------------------------------

TCustomTreeItem::~TCustomTreeItem() {
  // FItems is set to nil before the disposal, so GetItems or HasChildren called meanwhile find no
  // children instead of a list being taken apart.
  TCustomTreeItemList* items = FItems;
  FItems = nullptr;
  TCustomTreeItemList::Dispose(items);
}

void TCustomTreeItem::SetOwner(const IPtr<IInterface>& Value) {
  FOwner = Value;
  // The cached index belonged to the previous list. The ids of two lists can coincide, for example
  // both at 3, so the id comparison in ItemIndex alone would not notice the move.
  FItemIndex = -1;
}

TCustomTreeItemList* TCustomTreeItem::OwnerList() const {
  return FOwner ? dynamic_cast<TCustomTreeItemList*>(FOwner.get()) : nullptr;
}

void TCustomTreeItem::Change() {
  IPtr<ITreeItemListNotifier> notifier = Supports<ITreeItemListNotifier>(FOwner);
  if (notifier && Supports<ITreeItemList>(FOwner)) notifier->DoNotify(IPtr<ITreeItem>(this));
}

IPtr<ITreeItemList> TCustomTreeItem::CreateItems() {
  if (!FItems) {
    TCustomTreeItemList* parent = nullptr;
    if (IPtr<ISelf> self = Supports<ISelf>(FOwner)) parent = dynamic_cast<TCustomTreeItemList*>(self->Self());
    // The child list owns its items exactly when the parent list does; without a parent list it
    // owns them.
    auto* list = New<TCustomTreeItemList>(!parent || parent->OwnsObjects());
    if (parent) {
      // Changes at every depth reach the handlers of the list that holds this item.
      list->OnChange = parent->OnChange;
      list->OnAdded = parent->OnAdded;
      list->OnDeleted = parent->OnDeleted;
      list->OnModified = parent->OnModified;
      list->OnInitObject = parent->OnInitObject;
    }
    list->SetHolder(static_cast<IInterface*>(static_cast<ITreeItem*>(this)));
    FItems = list;
  }
  return IPtr<ITreeItemList>(FItems);
}

void TCustomTreeItem::FreeItems() {
  TCustomTreeItemList* items = FItems;
  FItems = nullptr;
  TCustomTreeItemList::Dispose(items);
}

IPtr<ITreeItemList> TCustomTreeItem::GetItems() { return IPtr<ITreeItemList>(FItems); }

bool TCustomTreeItem::HasChildren() { return FItems && FItems->Count() > 0; }

int TCustomTreeItem::ItemIndex() {
  TCustomTreeItemList* list = OwnerList();
  if (!list) return -1;
  // For example, an item caches index 2 under id 5; Delete(0) on its list raises the id, the
  // comparison fails, and the search yields 1.
  if (FItemIndex == -1 || FItemIndexCacheId != list->CurrentIndexCacheId()) {
    // The id is read before the search, so a list change during it leaves the cache stale rather
    // than wrongly current. The search must be CalcIndexOf, since IndexOf would call back into
    // ItemIndex.
    int id = list->CurrentIndexCacheId();
    FItemIndex = list->CalcIndexOf(IPtr<ITreeItem>(this));
    FItemIndexCacheId = id;
  }
  return FItemIndex;
}

// ---- TCustomTree -------------------------------------------------------------------------------

TCustomTree::TCustomTree() : FLink(std::make_shared<TCustomTree*>(this)) {
  FOnModified = IPtr<IChangeNotifier>(New<TThreadSafeChangeNotifier>());
  FOnInitItem = IPtr<IChangeNotifier>(New<TThreadSafeChangeNotifier>());
  FOnDeleted = IPtr<IChangeNotifier>(New<TThreadSafeChangeNotifier>());
  FOnChange = IPtr<IChangeNotifier>(New<TThreadSafeChangeNotifier>());
  FOnAdded = IPtr<IChangeNotifier>(New<TThreadSafeChangeNotifier>());

  FItems = New<TCustomTreeItemList>(true);
  // The handlers capture this shared link rather than the tree itself. Child lists hold copies of
  // them and may outlive the tree; the destructor sets the linked pointer to nil, after which they
  // do nothing.
  std::shared_ptr<TCustomTree*> link = FLink;
  FItems->OnChange = [link](TObject* Sender) {
    if (*link) (*link)->ItemsChange(Sender);
  };
  FItems->OnAdded = [link](TObject* Sender, int Index) {
    if (*link) (*link)->ItemsAdded(Sender, Index);
  };
  FItems->OnDeleted = [link](TObject* Sender, int Index) {
    if (*link) (*link)->ItemsDeleted(Sender, Index);
  };
  FItems->OnModified = [link](TObject* Sender, int Index) {
    if (*link) (*link)->ItemsModified(Sender, Index);
  };
  FItems->OnInitObject = [link](TObject* Sender, int Index) {
    if (*link) (*link)->ItemsInitItem(Sender, Index);
  };
  FItems->SetHolder(static_cast<IInterface*>(static_cast<ITree*>(this)));
}

TCustomTree::~TCustomTree() {
  // References taken and dropped while the items go must not end the tree a second time.
  FRefCount.store(1 << 30, std::memory_order_release);
  *FLink = nullptr;
  TCustomTreeItemList* items = FItems;
  FItems = nullptr;
  TCustomTreeItemList::Dispose(items);
}

void TCustomTree::EndUpdate() {
  if (FUpdateCount <= 0) return;
  // Only the step from 1 to 0 fires, so nested updates end in a single change event for the root
  // list; going from 2 to 1 stays silent.
  if (--FUpdateCount == 0 && FItems && FOnChange) ItemsChange(FItems);
}

IPtr<ITreeItemList> TCustomTree::GetItems() { return IPtr<ITreeItemList>(FItems); }

IPtr<ITreeItemList> TCustomTree::CreateTreeItemList() {
  auto* list = New<TCustomTreeItemList>(false);
  // Keeps the new list referenced until the returned pointer has taken its own reference.
  IPtr<IInterface> held = list->ActAsInterface();
  return IPtr<ITreeItemList>(static_cast<ITreeItemList*>(list));
}

std::unique_ptr<TITreeEnumerator> TCustomTree::GetEnumerator() {
  return std::make_unique<TITreeEnumerator>(IPtr<ITree>(this));
}

void TCustomTree::Clear() {
  if (FItems) FItems->Clear();
}

void TCustomTree::Fire(const IPtr<IChangeNotifier>& Notifier, TObject* Sender, int Index, bool WithItem) {
  if (!Notifier) return;
  TTreeChangeNotifierInfo info;
  info.Tree = IPtr<ITree>(this);
  if (auto* list = dynamic_cast<TCustomTreeItemList*>(Sender)) {
    info.ItemList = IPtr<ITreeItemList>(static_cast<ITreeItemList*>(list));
    // The range check also covers the -1 that ItemsChange passes; Item then stays nil.
    if (WithItem && Index >= 0 && Index < list->Count()) info.Item = list->GetItem(Index);
  }
  info.ItemIndex = Index;
  Notifier->Notify(&info, IPtr<IInterface>(static_cast<IInterface*>(static_cast<ITree*>(this))));
}

void TCustomTree::ItemsChange(TObject* Sender) {
  // An open update holds back only this event; added, deleted, modified and init events still go
  // out at once.
  if (FUpdateCount == 0) Fire(FOnChange, Sender, -1, false);
}

void TCustomTree::ItemsAdded(TObject* Sender, int Index) { Fire(FOnAdded, Sender, Index, true); }

void TCustomTree::ItemsDeleted(TObject* Sender, int Index) { Fire(FOnDeleted, Sender, Index, false); }

void TCustomTree::ItemsModified(TObject* Sender, int Index) { Fire(FOnModified, Sender, Index, true); }

void TCustomTree::ItemsInitItem(TObject* Sender, int Index) { Fire(FOnInitItem, Sender, Index, true); }
