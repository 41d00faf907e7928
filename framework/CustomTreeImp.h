// The generic tree: item lists, items and the tree root.
//
// TCustomTreeItemList holds one counted reference per stored item. A list that owns its
// items (the default) becomes each item's owner, and when an item leaves it clears the
// item's owner and frees the item's child list. TCustomTreeItem is a reference-counted
// item with a child list created on demand. TCustomTree holds the root list and reports
// every change in the tree through five thread-safe change notifiers (OnChange, OnAdded,
// OnDeleted, OnModified, OnInitItem) with a TTreeChangeNotifierInfo as event data; child
// lists report through the same notifiers when they were created while their item was
// held by a list of the tree.
//
//   IPtr<ITree> tree(New<TInterfacedTree>());
//   IPtr<ITreeItem> a(New<TMyItem>());
//   tree->GetItems()->Add(a);                      // OnInitItem, OnAdded, OnChange
//   a->CreateItems()->Add(IPtr<ITreeItem>(New<TMyItem>()));
//
// A TCustomTree lives as an owned object (freed with Free()); a TInterfacedTree lives by
// its reference count. Neither is locked: one thread changes a tree at a time; the
// notifiers deliver on the main thread (platform/MainThread.h).
#pragma once

#include <memory>

#include "framework/ChangeNotifierInt.h"
#include "framework/CustomTreeInt.h"
#include "framework/CustomTreeTools.h"
#include "framework/ObjectListEvent.h"
#include "framework/Plugins.h"

class TCustomTreeItem;

class TCustomTreeItemList : public TOwnerList<TObject>,
                            public ISelf,
                            public ITreeItemListNotifier,
                            public ITreeItemList {
  using Base = TOwnerList<TObject>;

 public:
  explicit TCustomTreeItemList(bool AOwnsObjects = true) : Base(AOwnsObjects) {}
  ~TCustomTreeItemList() override;
  PWK_QUERY_INTERFACES(Base, ISelf, ITreeItemListNotifier, ITreeItemList)

  // IHasOwner. An owner set here is a counted reference.
  IPtr<IInterface> GetOwner() override;
  void SetOwner(const IPtr<IInterface>& Value) override;
  IPtr<IInterface> Owner() { return GetOwner(); }
  // Makes the object that holds (and frees) the list its owner, without counting it: the
  // holder outlives the list, and a counted reference would keep the holder alive.
  void SetHolder(IInterface* Holder);

  // ITreeItemList
  int Count() override { return Base::Count(); }
  IPtr<ITreeItem> GetItem(int Index) override;
  void SetItem(int Index, const IPtr<ITreeItem>& Item) override;
  int Add(const IPtr<ITreeItem>& Item) override;
  void Insert(int Index, const IPtr<ITreeItem>& Item) override;
  int IndexOf(const IPtr<ITreeItem>& Item) override;
  void Delete(int Index) override;
  void Remove(const IPtr<ITreeItem>& Item) override;
  void Clear() override { Base::Clear(); }
  bool GetOwnsItems() override { return OwnsObjects(); }
  void SetOwnsItems(bool Value) override { SetOwnsObjects(Value); }
  TObject* Self() override { return this; }

  // ITreeItemListNotifier: the item's change as OnModified (nothing when it is not here).
  void DoNotify(const IPtr<ITreeItem>& Item) override;

  // The index by a linear search; −1 when absent.
  virtual int CalcIndexOf(const IPtr<ITreeItem>& Item);
  // Counts the changes that move items to other indexes; an item's cached index is valid
  // while the count it was taken at is current.
  int CurrentIndexCacheId() const noexcept { return FCurrentIndexCacheId; }

  // The inherited step; an owned item also frees its child list; the list's reference on
  // the object goes in any case.
  void ReleaseItem(TObject* Obj) override;

  // Empties and frees a list that a holder owns. A list that is still referenced elsewhere
  // is detached from its holder, stops owning items and is handed to its references
  // instead, so that its holder can always go.
  static void Dispose(TCustomTreeItemList* List) noexcept;

 private:
  void SetOwnerRef(IInterface* Value, bool Counted);

  IInterface* FOwner = nullptr;
  bool FOwnerCounted = false;
  int FCurrentIndexCacheId = 0;
};

class TCustomTreeItem : public TInterfacedObject, public ISelf, public ITreeItemNotifier, public ITreeItem {
 public:
  TCustomTreeItem() = default;
  ~TCustomTreeItem() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, ISelf, ITreeItemNotifier, ITreeItem)

  // IHasOwner: the list that holds the item (a counted reference).
  IPtr<IInterface> GetOwner() override { return FOwner; }
  void SetOwner(const IPtr<IInterface>& Value) override;
  // ITreeItemNotifier: reports the item's change through its list (ending in OnModified).
  void Change() override;
  // ITreeItem
  IPtr<ITreeItemList> CreateItems() override;
  void FreeItems() override;
  IPtr<ITreeItemList> GetItems() override;
  TObject* Self() override { return this; }
  bool HasChildren() override;

  int32_t GetRefCount() const noexcept { return RefCount(); }
  // The index in the owner list, cached while that list has not moved its items; −1 when
  // the item is in no list.
  int ItemIndex();

 protected:
  IPtr<IInterface> FOwner;
  TCustomTreeItemList* FItems = nullptr;
  int FItemIndex = -1;
  int FItemIndexCacheId = 0;

 private:
  friend class TCustomTreeItemList;
  TCustomTreeItemList* OwnerList() const;
};

class TCustomTree : public TInterfacedPlugin,
                    public IEnumeratorTree,
                    public ITreeChangeNotifier,
                    public ISelf,
                    public IHasOwner,
                    public ITree {
 public:
  TCustomTree();
  ~TCustomTree() override;
  PWK_QUERY_INTERFACES(TInterfacedPlugin, IEnumeratorTree, ITreeChangeNotifier, ISelf, IHasOwner, ITree)

  // ITreeChangeNotifier
  IPtr<IChangeNotifier> OnChange() override { return FOnChange; }
  IPtr<IChangeNotifier> OnAdded() override { return FOnAdded; }
  IPtr<IChangeNotifier> OnDeleted() override { return FOnDeleted; }
  IPtr<IChangeNotifier> OnModified() override { return FOnModified; }
  IPtr<IChangeNotifier> OnInitItem() override { return FOnInitItem; }
  void BeginUpdate() override { ++FUpdateCount; }
  // The outermost EndUpdate reports one OnChange (an unmatched one does nothing).
  void EndUpdate() override;

  // IHasOwner: the object that keeps the tree (a counted reference).
  IPtr<IInterface> GetOwner() override { return FOwner; }
  void SetOwner(const IPtr<IInterface>& Value) override { FOwner = Value; }
  // ITree
  IPtr<ITreeItemList> GetItems() override;
  TObject* Self() override { return this; }
  IPtr<ITreeItemList> CreateTreeItemList() override;
  // IEnumeratorTree
  std::unique_ptr<TITreeEnumerator> GetEnumerator() override;

  TCustomTreeItemList* Items() const noexcept { return FItems; }
  bool GetOwnsObjects() const { return FItems->OwnsObjects(); }
  void SetOwnsObjects(bool Value) { FItems->SetOwnsObjects(Value); }
  virtual void Clear();

 protected:
  virtual void ItemsChange(TObject* Sender);
  virtual void ItemsAdded(TObject* Sender, int Index);
  virtual void ItemsDeleted(TObject* Sender, int Index);
  virtual void ItemsModified(TObject* Sender, int Index);
  virtual void ItemsInitItem(TObject* Sender, int Index);

 private:
  void Fire(const IPtr<IChangeNotifier>& Notifier, TObject* Sender, int Index, bool WithItem);

  IPtr<IInterface> FOwner;
  IPtr<IChangeNotifier> FOnModified, FOnInitItem, FOnDeleted, FOnChange, FOnAdded;
  int FUpdateCount = 0;
  TCustomTreeItemList* FItems = nullptr;
  // The lists' events reach the tree through this link, which the tree cuts when it goes,
  // so a child list that outlives its tree reports nowhere instead of into a freed tree.
  std::shared_ptr<TCustomTree*> FLink;
};

// A tree that lives by its reference count from construction.
class TInterfacedTree : public TCustomTree {
 public:
  TInterfacedTree() { SetActAsInterface(true); }
};
