// Navigation, search, insertion and reporting on trees, the pre-order enumerators, and the
// integer lists that address tree items (paths).
//
// Every walk is depth-first pre-order: an item, then its children in list order, then its
// next sibling. TTreeImplement works on the interfaces of CustomTreeInt.h alone, so it
// serves every tree; it keeps no state. Nil items, lists and trees give nil, false, 0 or
// −1; only FindItem with a negative index and the lists' own index checks raise.
//
//   for (const IPtr<ITreeItem>& item : TreeItems(tree)) ...          // all items, pre-order
//   IPtr<ITreeItem> a21 = TTreeImplement::GetItem(tree, "0.1.0");   // zero-based path
//   TTreeImplement::Path(a21, false) == "1.2.1"                       // one-based path
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/CustomTreeInt.h"
#include "framework/DNFStreamInt.h"
#include "framework/InterfaceImp.h"
#include "framework/ServiceLookup.h"

// ---- Enumerators ----------------------------------------------------------------------

// A plain enumerator over every item of a tree in pre-order, for language-level loops. It
// starts before the first item; once MoveNext has answered false it stays at the end.
class TITreeEnumerator : public TObject {
 public:
  explicit TITreeEnumerator(IPtr<ITree> ATree) : Tree(std::move(ATree)) {}
  bool MoveNext();
  const IPtr<ITreeItem>& GetCurrent() const noexcept { return Item; }

  IPtr<ITreeItem> Item;
  IPtr<ITree> Tree;

 private:
  bool FDone = false;
};

// The tree's own enumerator for for-each loops; the caller owns (and frees) it.
struct IEnumeratorTree : virtual IInterface {
  PWK_INTERFACE(IInterface, "{139FB541-9E8A-475A-99D1-B3A486762D09}");
  virtual std::unique_ptr<TITreeEnumerator> GetEnumerator() = 0;
};

struct ITreeEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FD883872-B70E-4437-8B7F-82FC28394358}");
  // The current item (nil before the first MoveNext and after the last).
  virtual IPtr<ITreeItem> GetItem() = 0;
  virtual bool MoveNext() = 0;
  // The current item under the name the generic range helpers (Enumerate) use.
  IPtr<ITreeItem> GetCurrent() { return GetItem(); }
};

struct ITreeEnumerable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F95A4A36-5410-4433-9C4C-2697463D7848}");
  virtual IPtr<ITreeEnumerator> GetEnumerator() = 0;
};

class TInterfacedTreeEnumerator : public TInterfacedObject, public ITreeEnumerator {
 public:
  explicit TInterfacedTreeEnumerator(IPtr<ITree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITreeEnumerator)
  IPtr<ITreeItem> GetItem() override { return FItem; }
  bool MoveNext() override;

 private:
  IPtr<ITree> FTree;
  IPtr<ITreeItem> FItem;
  bool FDone = false;
};

// Each GetEnumerator starts a new walk over the tree.
class TITreeEnumerable : public TInterfacedObject, public ITreeEnumerable {
 public:
  explicit TITreeEnumerable(IPtr<ITree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITreeEnumerable)
  IPtr<ITreeEnumerator> GetEnumerator() override;

 private:
  IPtr<ITree> FTree;
};

// A range over a plain tree enumerator that owns it: for (auto& item : TreeItems(tree)).
class TTreeItemRange {
 public:
  explicit TTreeItemRange(std::unique_ptr<TITreeEnumerator> Enumerator) : FEnum(std::move(Enumerator)) {}

  class iterator {
   public:
    iterator() = default;
    explicit iterator(TITreeEnumerator* e) : FEnum(e) { Next(); }
    const IPtr<ITreeItem>& operator*() const { return FEnum->GetCurrent(); }
    iterator& operator++() {
      Next();
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.FEnum == b.FEnum; }

   private:
    void Next() {
      if (FEnum && !FEnum->MoveNext()) FEnum = nullptr;
    }
    TITreeEnumerator* FEnum = nullptr;
  };

  iterator begin() const { return iterator(FEnum.get()); }
  iterator end() const { return iterator(); }

 private:
  std::unique_ptr<TITreeEnumerator> FEnum;
};

// The items of a tree in pre-order through its IEnumeratorTree (a tree without one is
// walked directly); nil enumerates nothing.
TTreeItemRange TreeItems(const IPtr<ITree>& Tree);

// ---- Integer lists and paths ------------------------------------------------------------

// Indexes are 0-based; an index outside the list raises EArgumentOutOfRangeException.
struct IIntegerList : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4954D42A-64D6-465A-A23E-AE0D313886BA}");
  // Appends; answers the new index.
  virtual int Add(int32_t Value) = 0;
  // Index in 0..Count.
  virtual void Insert(int Index, int32_t Value) = 0;
  // The first index of the value, else −1.
  virtual int IndexOf(int32_t Value) = 0;
  virtual int32_t GetListItem(int Index) = 0;
  virtual void SetListItem(int Index, int32_t Value) = 0;
  // From FromValue upwards in steps of |Step| while the value is ≤ ToValue. A step of 0
  // or a ToValue below FromValue adds nothing.
  virtual void AddValues(int32_t FromValue, int32_t ToValue, int32_t Step) = 0;
  virtual int Count() = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  // Deletes the first occurrence; its former index, else −1.
  virtual int Remove(int32_t Value) = 0;
  // A new list of the same class with the same items.
  virtual IPtr<IIntegerList> Clone() = 0;
  // Clear, then every item of Src in order.
  virtual void Assign(const IPtr<IIntegerList>& Src) = 0;
  // Ascending.
  virtual void Sort() = 0;
  // The sum (64 bits) divided by the count, truncated toward zero; 0 for an empty list.
  virtual int32_t Average() = 0;
  // Cuts the list to Value items when it holds more, then reserves Value.
  virtual void SetCapacity(int Value) = 0;
  virtual int GetCapacity() = 0;
};

// A tree path: the child indexes from the root level downwards. Stored in a DNF stream as
// the Integer count followed by that many Integers, with no sub-chunk of its own.
struct IPath : virtual IIntegerList {
  PWK_INTERFACE(IIntegerList, "{8E4FF6B9-D279-4A81-8883-47437440B8C2}");
  virtual IPtr<IPath> ClonePath() = 0;
  // False when the stream fails.
  virtual bool SaveToStream(const IPtr<IDNFStream>& DNF) = 0;
  // Replaces the items; false when the stream fails (the items read so far stay).
  virtual bool LoadFromStream(const IPtr<IDNFStream>& DNF) = 0;
};

class TIntegerList : public TInterfacedObject, public virtual IIntegerList {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IIntegerList)

  int Add(int32_t Value) override;
  void Insert(int Index, int32_t Value) override;
  int IndexOf(int32_t Value) override;
  int32_t GetListItem(int Index) override;
  void SetListItem(int Index, int32_t Value) override;
  void AddValues(int32_t FromValue, int32_t ToValue, int32_t Step) override;
  int Count() override { return int(FList.size()); }
  void Clear() override { FList.clear(); }
  void Delete(int Index) override;
  int Remove(int32_t Value) override;
  IPtr<IIntegerList> Clone() override;
  void Assign(const IPtr<IIntegerList>& Src) override;
  void Sort() override;
  int32_t Average() override;
  void SetCapacity(int Value) override;
  int GetCapacity() override { return int(FList.capacity()); }

 protected:
  // A new, empty instance of the object's own class.
  virtual TIntegerList* NewInstance() const { return New<TIntegerList>(); }
  void CheckIndex(int Index) const;

  std::vector<int32_t> FList;
};

class TPath : public TIntegerList, public virtual IPath, public virtual IDNFStreamable {
 public:
  PWK_QUERY_INTERFACES(TIntegerList, IPath, IDNFStreamable)

  IPtr<IPath> ClonePath() override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override;

 protected:
  TIntegerList* NewInstance() const override { return New<TPath>(); }
};

// ---- The tree toolbox --------------------------------------------------------------------

// Negative when Item1 sorts before Item2, 0 when equal, positive after.
using TTreeNodeCompare = std::function<int(const IPtr<ITreeItem>& Item1, const IPtr<ITreeItem>& Item2)>;
// A walk callback; a result other than 0 stops the walk.
using TTreeNodeProc = int (*)(const IPtr<ITreeItem>& Item, void* CustomData);
using TTreeNodeMethod = std::function<int(const IPtr<ITreeItem>& Item, void* CustomData)>;

class TTreeImplement {
 public:
  TTreeImplement() = delete;

  // The service identifier under which item localizers are registered per class key.
  static constexpr TGUID LocalizerServiceID = TGUID::Parse("{E8629963-845E-4E60-AF72-ECC1DD4ECC1C}");

  // ---- Changing the tree ----
  // Moves (or, with Clone, copies where the item is ICloneable) every item of SourceList,
  // in order, into DestList at InsertIndex and the following positions, or appends them
  // when InsertIndex is −1. An item held by another list is taken out of it first (keeping
  // its children); an item held by SourceList itself stays there as well. A clone that is
  // no tree item, and an item that would move below itself, are skipped.
  static void Insert(const IPtr<ITreeItemList>& SourceList, const IPtr<ITreeItemList>& DestList, int InsertIndex,
                     bool Clone);
  // Into InsertBefore's list at InsertBefore's index; nothing when InsertBefore is in no list.
  static void Insert(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& InsertBefore);
  // Behind InsertAfter (appended when it is the last of its list); nothing when it is in no list.
  static void InsertAfter(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& InsertAfter);
  // Before the first item E of DestList with CompareTreeItem(E, Src) ≥ 0, else at the end.
  static void InsertSorted(const IPtr<ITreeItem>& Src, const IPtr<ITreeItemList>& DestList,
                           const TTreeNodeCompare& CompareTreeItem);
  // With ChildItem, Item takes ChildItem's place and becomes its parent; with ChildItem nil,
  // Item becomes the single root item above all former root items. Nothing when ChildItem
  // is in no list.
  static void InsertAsParent(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& ChildItem);
  // The children take Parent's place in their order; Parent leaves its list. Nothing when
  // Parent is in no list.
  static void RemoveParent(const IPtr<ITreeItem>& Parent);
  // Clears the caller's reference, then deletes the item from its list (so it is freed at
  // once when the list held the last other reference).
  static void DeleteItem(IPtr<ITreeItem>& Item);
  static void RemoveItem(const IPtr<ITreeItem>& Item);
  static void Clear(const IPtr<ITree>& Tree);

  // ---- Walk order ----
  static IPtr<ITreeItem> First(const IPtr<ITree>& Tree);
  // The last item in pre-order.
  static IPtr<ITreeItem> Last(const IPtr<ITree>& Tree);
  // The last item in pre-order below Item; nil when it has no children.
  static IPtr<ITreeItem> Last(const IPtr<ITreeItem>& Item);
  static IPtr<ITreeItem> GetFirstChild(const IPtr<ITreeItem>& Item);
  static IPtr<ITreeItem> GetLastChild(const IPtr<ITreeItem>& Item);
  static IPtr<ITreeItem> GetNextItemSameLevel(const IPtr<ITreeItem>& Item);
  static IPtr<ITreeItem> GetPrevItemSameLevel(const IPtr<ITreeItem>& Item);
  // The first child, else the next sibling; never climbs.
  static IPtr<ITreeItem> GetNextItemSameOrDeeperLevel(const IPtr<ITreeItem>& Item);
  // The pre-order successor; nil Item gives the first root item. Without AllowChildren the
  // walk skips the starting item's subtree.
  static IPtr<ITreeItem> GetNextItem(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& Item, bool AllowChildren);
  // The pre-order predecessor.
  static IPtr<ITreeItem> GetPrevItem(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& Item);
  // The successor while it lies below Parent, else nil.
  static IPtr<ITreeItem> GetNextItemWithinParent(const IPtr<ITreeItem>& Parent, const IPtr<ITreeItem>& Item);
  static int TotalCount(const IPtr<ITree>& Tree);
  // The number of descendants.
  static int TotalChildCount(const IPtr<ITreeItem>& Item);
  // The zero-based pre-order position in the whole tree.
  static int FlatIndex(const IPtr<ITreeItem>& Item);
  // The nearest item that is an ancestor of every given item; nil when there is none.
  static IPtr<ITreeItem> AncestorOf(const std::vector<IPtr<ITreeItem>>& Items);

  // ---- Relations ----
  static IPtr<ITreeItemList> OwnerTreeItemList(const IPtr<ITreeItem>& Item);
  // Nil for root items.
  static IPtr<ITreeItem> ParentItem(const IPtr<ITreeItem>& Item);
  static bool ParentItem(const IPtr<ITreeItem>& Item, IPtr<ITreeItem>& Parent);
  // The item that holds the list.
  static IPtr<ITreeItem> ParentItem(const IPtr<ITreeItemList>& ItemList);
  // The list that holds the list's parent item.
  static IPtr<ITreeItemList> ParentItemList(const IPtr<ITreeItemList>& ItemList);
  static IPtr<ITree> OwnerTree(const IPtr<ITreeItem>& Item);
  static IPtr<ITree> OwnerTree(const IPtr<ITreeItemList>& ItemList);
  // −1 when the item is in no list.
  static int ItemIndex(const IPtr<ITreeItem>& Item);
  // The number of ancestors.
  static int Level(const IPtr<ITreeItem>& Item);
  // Parent is the item's parent (with AllLevels: any ancestor). A nil Parent stands above
  // the root items.
  static bool IsChildOf(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& Parent, bool AllLevels);
  // The item's list is Parent (with AllLevels: the list of the item or of an ancestor).
  static bool IsChildOf(const IPtr<ITreeItem>& Item, const IPtr<ITreeItemList>& Parent, bool AllLevels);
  static bool IsLastChild(const IPtr<ITreeItem>& Item, const IPtr<ITreeItem>& Parent, bool WithChildren);
  static bool ItemOrParentSupports(const IPtr<ITreeItem>& Item, const TGUID& IID);
  static bool ItemOrParentSupports(const IPtr<ITreeItem>& Item, const TGUID& IID, IPtr<ITreeItem>& SupportingItem);
  static bool ItemInTreeSupports(const IPtr<ITree>& Tree, const TGUID& IID);
  static bool HasItems(const IPtr<ITree>& Tree);

  // ---- Paths ----
  // The indexes from the root level to the item joined with "." (one-based unless ZeroBased).
  static std::string Path(const IPtr<ITreeItem>& Item, bool ZeroBased = false);
  // The one-based path of the levels below FromItem (the whole path when FromItem is no
  // ancestor of Item).
  static std::string PathFrom(const IPtr<ITreeItem>& FromItem, const IPtr<ITreeItem>& Item);
  static IPtr<IPath> PathOf(const IPtr<ITreeItem>& Item, bool ZeroBased = false);
  // The item at a zero-based path text ("0.1.0"); nil when the path leads nowhere.
  static IPtr<ITreeItem> GetItem(const IPtr<ITree>& Tree, const std::string& Path);
  // The item at the zero-based path; a negative index raises EArgumentOutOfRangeException.
  static IPtr<ITreeItem> FindItem(const IPtr<ITree>& Tree, const IPtr<IPath>& Path);
  static IPtr<ITreeItem> FindItem(const IPtr<ITreeItemList>& ItemList, const IPtr<IPath>& Path);

  // ---- Walking and reporting ----
  // Calls the callback per item (root items only without AllowChildren) until one answers
  // non-zero, and answers that; 0 without a callback or when every call answered 0.
  static int Walk(const IPtr<ITree>& ATree, TTreeNodeProc ANodeProc, void* CustomData, bool AllowChildren);
  static int Walk(const IPtr<ITree>& ATree, const TTreeNodeMethod& ANodeMethod, void* CustomData,
                  bool AllowChildren);
  // One line per item: " |" per level, "-" below the root level, with Numerize the
  // one-based path and a blank, then the item's text.
  static std::unique_ptr<TStringList> ToText(const IPtr<ITree>& Tree, bool Numerize);
  // The lines of ToText, each followed by CR LF.
  static std::string ToString(const IPtr<ITree>& Tree, bool Numerize);
  // Lets the localizer registered for each item's class key translate the item, in
  // pre-order. TLocalizer is the localizer interface (its GUID is LocalizerServiceID) with
  // Translate(const IPtr<IInterface>& Item).
  template <class TLocalizer>
  static void Localize(const IPtr<ITree>& Tree);
  static IPtr<ITreeEnumerable> Enum(const IPtr<ITree>& ATree);
};

template <class TLocalizer>
void TTreeImplement::Localize(const IPtr<ITree>& Tree) {
  static_assert(TLocalizer::IID == LocalizerServiceID, "the localizer interface is the localizer service");
  for (const IPtr<ITreeItem>& item : TreeItems(Tree)) {
    IPtr<TLocalizer> localizer;
    if (GetItemService<TLocalizer>(IPtr<IInterface>(item), localizer)) localizer->Translate(IPtr<IInterface>(item));
  }
}
