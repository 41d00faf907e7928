// The interfaces of the generic tree that effect trees and toolbox trees are built on.
//
// A tree (ITree) holds a root list (ITreeItemList); every item (ITreeItem) may hold a
// child list of its own. An item's owner is the list that holds it; a list's owner is the
// item or the tree that holds it. Changes surface as five change notifiers on the tree
// (ITreeChangeNotifier), each notification carrying a TTreeChangeNotifierInfo by address.
#pragma once

#include "framework/ChangeNotifierInt.h"
#include "framework/InterfaceImp.h"
#include "framework/OwnerInt.h"

struct ITreeItemList;

// The implementing object itself.
struct ISelf : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6A675CAD-3648-4D0E-B412-0FFD04F2B23A}");
  virtual TObject* Self() = 0;
};

struct ITreeItem : virtual IHasOwner {
  PWK_INTERFACE(IHasOwner, "{E1F9B94B-F002-4377-A07A-7DEAF85707B0}");
  // The child list, created empty when the item has none yet.
  virtual IPtr<ITreeItemList> CreateItems() = 0;
  // Frees the child list with its items.
  virtual void FreeItems() = 0;
  // The child list, nil when none was created.
  virtual IPtr<ITreeItemList> GetItems() = 0;
  virtual TObject* Self() = 0;
  // A child list exists and holds at least one item.
  virtual bool HasChildren() = 0;
};

// Indexes are 0-based; an index outside the list raises EArgumentOutOfRangeException and
// changes nothing.
struct ITreeItemList : virtual IHasOwner {
  PWK_INTERFACE(IHasOwner, "{5AB19E6D-3FA0-4C64-831E-42ADFE4E88CA}");
  virtual int Count() = 0;
  virtual IPtr<ITreeItem> GetItem(int Index) = 0;
  virtual void SetItem(int Index, const IPtr<ITreeItem>& Item) = 0;
  // Appends; answers the new index.
  virtual int Add(const IPtr<ITreeItem>& Item) = 0;
  // Index in 0..Count.
  virtual void Insert(int Index, const IPtr<ITreeItem>& Item) = 0;
  // −1 when the item is not in the list.
  virtual int IndexOf(const IPtr<ITreeItem>& Item) = 0;
  virtual void Delete(int Index) = 0;
  // Nothing happens for an item that is not in the list.
  virtual void Remove(const IPtr<ITreeItem>& Item) = 0;
  virtual void Clear() = 0;
  virtual bool GetOwnsItems() = 0;
  virtual void SetOwnsItems(bool Value) = 0;
  virtual TObject* Self() = 0;
};

struct ITree : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1AECDD0C-1461-412C-A8D6-F6DFB86194B7}");
  // The root list.
  virtual IPtr<ITreeItemList> GetItems() = 0;
  virtual TObject* Self() = 0;
  // A new free-standing list that does not own its items (for results of searches).
  virtual IPtr<ITreeItemList> CreateTreeItemList() = 0;
};

struct ITreeChangeNotifierV1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0ACAC188-07B7-4E4A-B643-EB13BBB1A61E}");
  virtual IPtr<IChangeNotifier> OnChange() = 0;
  virtual IPtr<IChangeNotifier> OnAdded() = 0;
  virtual IPtr<IChangeNotifier> OnDeleted() = 0;
  virtual IPtr<IChangeNotifier> OnModified() = 0;
  virtual IPtr<IChangeNotifier> OnInitItem() = 0;
};

// Between BeginUpdate and the matching EndUpdate the tree holds back OnChange (only), and
// reports one OnChange at the outermost EndUpdate.
struct ITreeChangeNotifier : virtual ITreeChangeNotifierV1 {
  PWK_INTERFACE(ITreeChangeNotifierV1, "{1CEE3E5C-9DEC-4F06-812C-9A28E2DF3262}");
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
};

// A list that can report a change of one of its items (as OnModified).
struct ITreeItemListNotifier : virtual IInterface {
  PWK_INTERFACE(IInterface, "{52BF1F92-9E95-441D-BF89-14B639E62635}");
  virtual void DoNotify(const IPtr<ITreeItem>& Item) = 0;
};

// An item that reports its own change through the list that holds it.
struct ITreeItemNotifier : virtual IInterface {
  PWK_INTERFACE(IInterface, "{35C95FF1-CF1D-406B-8CBD-CD56D877EC57}");
  virtual void Change() = 0;
};

struct ICloneable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5229FC00-B588-4CA1-8DEA-9C34732C9804}");
  virtual IPtr<IInterface> Clone() = 0;
};

// The event data of every tree notification, passed by address (void*). Item is nil for
// OnChange and OnDeleted; ItemIndex is −1 for OnChange.
struct TTreeChangeNotifierInfo {
  IPtr<ITree> Tree;
  IPtr<ITreeItemList> ItemList;
  IPtr<ITreeItem> Item;
  int ItemIndex = -1;
};
