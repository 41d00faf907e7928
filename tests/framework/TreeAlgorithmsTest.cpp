/*
 * Exercises the tree algorithms of TTreeImplement, and the integer lists and paths that go with
 * them, up to the byte layout of a stored path. Most tests share a fixture that builds the same
 * five-node tree anew each time, so a test may rearrange it freely. Results are compared by node
 * name or by object identity, and a global counter of destroyed nodes shows when items are really
 * freed. The localizer test works with global service registrations instead and clears them when
 * it is done.
 */
#include "framework/CustomTreeTools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "framework/CustomTreeImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/Property.h"
#include "framework/ServiceFactory.h"
#include "framework/ServiceLookup.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"

namespace tree_algorithms_test {

namespace {

// Counts destroyed nodes, derived ones included. It is global, so a test that relies on it must
// first set it to zero.
int gFreed = 0;

// Has no methods: it exists only so that a query by IID can find the one node that supports it.
struct IMarker : virtual IInterface {
  PWK_INTERFACE(IInterface, "{7D0A3A52-3C4B-4A55-9B0E-0C1D2E3F4A5B}");
};

// A tree item with a name, which it gives out as its text so that tests can identify it. Being
// cloneable, it lets Insert copy it instead of moving it.
class TNode : public TCustomTreeItem, public ITextReadOnly, public ICloneable {
 public:
  explicit TNode(std::string name) : Name(std::move(name)) {}
  ~TNode() override { ++gFreed; }
  PWK_QUERY_INTERFACES(TCustomTreeItem, ITextReadOnly, ICloneable)
  std::string GetText() override { return Name; }
  // The added apostrophe tells a copy from its original: A1 becomes A1'. Only the name is carried
  // over, not the children.
  IPtr<IInterface> Clone() override { return IPtr<IInterface>(static_cast<ITreeItem*>(New<TNode>(Name + "'"))); }
  std::string Name;
};

// The fixture uses this type for A alone, so a search for IMarker has exactly one right answer.
class TMarkedNode : public TNode, public IMarker {
 public:
  using TNode::TNode;
  PWK_QUERY_INTERFACES(TNode, IMarker)
};

IPtr<ITreeItem> Node(const std::string& name) { return IPtr<ITreeItem>(New<TNode>(name)); }
// A missing item gives "nil", so lookups that find nothing can be compared as text too.
std::string Name(const IPtr<ITreeItem>& item) { return item ? GetInterfaceText(IPtr<IInterface>(item)) : "nil"; }

// A null list gives an empty vector, the same as a list without items.
std::vector<std::string> Names(const IPtr<ITreeItemList>& list) {
  std::vector<std::string> r;
  for (int i = 0; list && i < list->Count(); ++i) r.push_back(Name(list->GetItem(i)));
  return r;
}

// The tree A(A1, A2(A21)), B.
class TreeAlgorithmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before any node is created; the tree itself already exists, as member initialisers run
    // before SetUp.
    TMainThread::Instance().MarkMainThread();
    // The nodes of the test before were freed with its fixture and have raised the counter.
    gFreed = 0;
    A = IPtr<ITreeItem>(static_cast<ITreeItem*>(New<TMarkedNode>("A")));
    A1 = Node("A1");
    A2 = Node("A2");
    A21 = Node("A21");
    B = Node("B");
    root->Add(A);
    root->Add(B);
    // A new item has no child list. CreateItems makes one for the first child, and GetItems then
    // returns that list for the second.
    A->CreateItems()->Add(A1);
    A->GetItems()->Add(A2);
    A2->CreateItems()->Add(A21);
  }

  // Lists each parent before its children, the order that the other walks and the flat indexes are
  // measured against.
  std::vector<std::string> PreOrder() {
    std::vector<std::string> r;
    for (const IPtr<ITreeItem>& item : TreeItems(tree)) r.push_back(Name(item));
    return r;
  }

  // Must stay declared before root, whose initialiser calls it: members are initialised in the
  // order of their declaration.
  IPtr<ITree> tree{New<TInterfacedTree>()};
  IPtr<ITreeItemList> root = tree->GetItems();
  IPtr<ITreeItem> A, A1, A2, A21, B;
};

using TI = TTreeImplement;

TEST_F(TreeAlgorithmsTest, WalkOrder) {
  EXPECT_EQ(PreOrder(), (std::vector<std::string>{"A", "A1", "A2", "A21", "B"}));
  // The flag says whether the walk may enter children. A21 has none and no later sibling, and
  // neither has A2, so the walk climbs two levels to B.
  EXPECT_EQ(TI::GetNextItem(tree, A21, true), B);
  EXPECT_EQ(TI::GetNextItem(tree, A, false), B) << "without children the subtree is skipped";
  EXPECT_EQ(TI::GetNextItem(tree, A1, false), A2);
  EXPECT_EQ(TI::GetNextItem(tree, B, true), nullptr);
  // A null item stands for the place before the first one, so a loop can start with null.
  EXPECT_EQ(TI::GetNextItem(tree, nullptr, true), A);
  EXPECT_EQ(TI::GetNextItem(nullptr, nullptr, true), nullptr);
  // The step back from B goes to the deepest last item below A, not to A itself, as a true reverse
  // of the walk must.
  EXPECT_EQ(TI::GetPrevItem(tree, B), A21);
  EXPECT_EQ(TI::GetPrevItem(tree, A1), A);
  EXPECT_EQ(TI::GetPrevItem(tree, A2), A1);
  EXPECT_EQ(TI::GetPrevItem(tree, A), nullptr);
  EXPECT_EQ(TI::First(tree), A);
  EXPECT_EQ(TI::Last(tree), B);
  // Last of an item is its last descendant, A21, while GetLastChild below stays one level down and
  // gives A2. For B, which has no children, both give null.
  EXPECT_EQ(TI::Last(A), A21);
  EXPECT_EQ(TI::Last(B), nullptr);
  EXPECT_EQ(TI::GetFirstChild(A), A1);
  EXPECT_EQ(TI::GetLastChild(A), A2);
  EXPECT_EQ(TI::GetLastChild(B), nullptr);
  EXPECT_EQ(TI::GetNextItemSameLevel(A1), A2);
  EXPECT_EQ(TI::GetNextItemSameLevel(A2), nullptr);
  EXPECT_EQ(TI::GetPrevItemSameLevel(A2), A1);
  EXPECT_EQ(TI::GetPrevItemSameLevel(A), nullptr);
  EXPECT_EQ(TI::GetNextItemSameOrDeeperLevel(A), A1);
  EXPECT_EQ(TI::GetNextItemSameOrDeeperLevel(A1), A2);
  EXPECT_EQ(TI::GetNextItemSameOrDeeperLevel(A21), nullptr) << "never climbs";
  EXPECT_EQ(TI::GetNextItemWithinParent(A, A1), A2);
  // After A21 the full walk would go on to B, but B is not below A, so the walk within A ends.
  EXPECT_EQ(TI::GetNextItemWithinParent(A, A21), nullptr);
  // Starting at the parent itself gives its first child, which is how a walk over a subtree
  // begins.
  EXPECT_EQ(TI::GetNextItemWithinParent(A2, A2), A21);

  IPtr<ITree> empty(New<TInterfacedTree>());
  EXPECT_EQ(TI::First(empty), nullptr);
  EXPECT_EQ(TI::Last(empty), nullptr);
  EXPECT_EQ(TI::GetNextItem(empty, A, true), nullptr) << "a tree with no items has no successor";
  EXPECT_EQ(TI::TotalCount(empty), 0);
}

TEST_F(TreeAlgorithmsTest, CountsLevelsAndFlatIndexes) {
  EXPECT_EQ(TI::TotalCount(tree), 5);
  // Counts descendants at every depth: A1, A2 and A21 make 3, A itself not included.
  EXPECT_EQ(TI::TotalChildCount(A), 3);
  EXPECT_EQ(TI::TotalChildCount(A2), 1);
  EXPECT_EQ(TI::TotalChildCount(B), 0);
  EXPECT_EQ(TI::Level(A21), 2);
  EXPECT_EQ(TI::Level(A), 0);
  int position = 0;
  // The flat index is the position in the pre-order walk: A 0, A1 1, A2 2, A21 3, B 4.
  for (const IPtr<ITreeItem>& item : TreeItems(tree)) EXPECT_EQ(TI::FlatIndex(item), position++) << Name(item);
  EXPECT_EQ(TI::FlatIndex(B), 4);
  EXPECT_EQ(TI::ItemIndex(A2), 1);
  // An item that is in no list has no index, so the answer is -1 rather than an exception.
  EXPECT_EQ(TI::ItemIndex(Node("loose")), -1);
  EXPECT_TRUE(TI::HasItems(tree));
  EXPECT_FALSE(TI::HasItems(nullptr));
}

TEST_F(TreeAlgorithmsTest, PathsBothWays) {
  // A21 is the first child of the second child of the first root item: 1.2.1 counted from one,
  // 0.1.0 counted from zero. The flag chooses zero, and without it counting starts at one.
  EXPECT_EQ(TI::Path(A21, false), "1.2.1");
  EXPECT_EQ(TI::Path(A21, true), "0.1.0");
  EXPECT_EQ(TI::Path(B), "2");
  EXPECT_EQ(TI::Path(Node("loose")), "");
  // The part that leads to A is left out: from 1.2.1 only 2.1 remains.
  EXPECT_EQ(TI::PathFrom(A, A21), "2.1");
  EXPECT_EQ(TI::PathFrom(A2, A21), "1");
  EXPECT_EQ(TI::PathFrom(B, A21), "1.2.1") << "FromItem is no ancestor: the whole path";

  struct Case {
    const char* path;
    const char* expected;  // the item's name, "nil" for none
  };
  // GetItem counts from zero. Empty parts are skipped, so "0..1" and ".0.1." both mean 0.1. A part
  // that is not wholly a number fails the whole path: "0.1x" is not cut to 0.1. An index beyond
  // the list, or a step below a leaf, gives nil as well.
  const Case cases[] = {
      {"0.1.0", "A21"}, {"0", "A"},     {"1", "B"},          {"0..1", "A2"}, {".0.1.", "A2"},
      {"0.5", "nil"},   {"", "nil"},    {"x", "nil"},        {"-1", "nil"},  {"1.0", "nil"},
      {"0.1.0.0", "nil"}, {"0.1x", "nil"}, {"2", "nil"},     {"+1", "B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(TI::GetItem(tree, c.path)), c.expected) << "path \"" << c.path << "\"";

  IPtr<IPath> p = TI::PathOf(A21, false);
  ASSERT_EQ(p->Count(), 3);
  EXPECT_EQ(p->GetListItem(0), 1);
  EXPECT_EQ(p->GetListItem(1), 2);
  EXPECT_EQ(p->GetListItem(2), 1);
  // FindItem counts from zero like the text form, so the one-based path above would lead
  // elsewhere.
  IPtr<IPath> zero = TI::PathOf(A21, true);
  EXPECT_EQ(TI::FindItem(tree, zero), A21);
  // Read from A's child list, 0 is A1, and A1 has no item 1, so nothing is found.
  EXPECT_EQ(TI::FindItem(A->GetItems(), TI::PathOf(A21, true)), nullptr) << "a path from the root, not from A";
  zero->SetListItem(1, 7);
  EXPECT_EQ(TI::FindItem(tree, zero), nullptr);
  IPtr<IPath> intoLeaf(New<TPath>());
  intoLeaf->Add(1);
  intoLeaf->Add(0);
  EXPECT_EQ(TI::FindItem(tree, intoLeaf), nullptr) << "B has no child list";
  EXPECT_EQ(TI::FindItem(tree, IPtr<IPath>()), nullptr);
  IPtr<IPath> negative(New<TPath>());
  negative->Add(-1);
  // An index that is too large gives null, but a negative one in a path object throws, unlike "-1"
  // in the text form above.
  EXPECT_THROW(TI::FindItem(tree, negative), EArgumentOutOfRangeException);
}

TEST_F(TreeAlgorithmsTest, TextForm) {
  auto numbered = TI::ToText(tree, true);
  std::vector<std::string> lines;
  for (int i = 0; i < numbered->Count(); ++i) lines.push_back(numbered->Strings(i));
  // Each level adds " |" and a dash joins the item to it, so A21 on level 2 gets " | |-". The
  // numbers are the one-based paths.
  EXPECT_EQ(lines, (std::vector<std::string>{"1 A", " |-1.1 A1", " |-1.2 A2", " | |-1.2.1 A21", "2 B"}));
  // Every line is closed with CR LF, the last one too.
  EXPECT_EQ(TI::ToString(tree, false), "A\r\n |-A1\r\n |-A2\r\n | |-A21\r\nB\r\n");
  EXPECT_EQ(TI::ToString(nullptr, true), "");
}

TEST_F(TreeAlgorithmsTest, RelationsAndAncestors) {
  // The result is the nearest item that stands above all the given ones. An item is not its own
  // ancestor, so A21 alone, or given twice, yields its parent A2.
  EXPECT_EQ(TI::AncestorOf({A1, A21}), A);
  EXPECT_EQ(TI::AncestorOf({A1, B}), nullptr);
  EXPECT_EQ(TI::AncestorOf({A21}), A2);
  EXPECT_EQ(TI::AncestorOf({A21, A21}), A2);
  EXPECT_EQ(TI::AncestorOf({}), nullptr);

  EXPECT_EQ(TI::ParentItem(A21), A2);
  EXPECT_EQ(TI::ParentItem(A), nullptr);
  IPtr<ITreeItem> parent;
  // This form returns whether there is a parent and hands it out through the second argument.
  EXPECT_TRUE(TI::ParentItem(A1, parent));
  EXPECT_EQ(parent, A);
  EXPECT_FALSE(TI::ParentItem(B, parent));
  // For a child list the parent is the item the list belongs to, and ParentItemList is the list
  // that this item sits in.
  EXPECT_EQ(TI::ParentItem(A2->GetItems()), A2);
  EXPECT_TRUE(SameInterfaceObject(TI::ParentItemList(A2->GetItems()), A->GetItems()));
  EXPECT_TRUE(SameInterfaceObject(TI::OwnerTreeItemList(B), root));
  EXPECT_TRUE(SameInterfaceObject(TI::OwnerTree(A21), tree));
  EXPECT_TRUE(SameInterfaceObject(TI::OwnerTree(A2->GetItems()), tree));
  EXPECT_TRUE(SameInterfaceObject(TI::OwnerTree(root), tree));
  EXPECT_EQ(TI::OwnerTree(Node("loose")), nullptr);

  const IPtr<ITreeItem> none;
  // The last argument allows any depth; without it only the direct parent counts. So A21 is a
  // child of A only when it is true.
  EXPECT_TRUE(TI::IsChildOf(A21, A2, false));
  EXPECT_FALSE(TI::IsChildOf(A21, A, false));
  EXPECT_TRUE(TI::IsChildOf(A21, A, true));
  EXPECT_FALSE(TI::IsChildOf(B, A, true));
  EXPECT_TRUE(TI::IsChildOf(A, none, false)) << "nil stands above the root items";
  EXPECT_FALSE(TI::IsChildOf(A21, none, false));
  EXPECT_TRUE(TI::IsChildOf(A21, none, true));
  EXPECT_FALSE(TI::IsChildOf(none, A, true));
  // With a list in place of an item the same rule holds: the item must be in the list itself or,
  // with the flag, anywhere below it.
  EXPECT_TRUE(TI::IsChildOf(A21, A2->GetItems(), false));
  EXPECT_FALSE(TI::IsChildOf(A21, A->GetItems(), false));
  EXPECT_TRUE(TI::IsChildOf(A21, A->GetItems(), true));
  EXPECT_TRUE(TI::IsChildOf(A21, root, true));
  EXPECT_FALSE(TI::IsChildOf(A21, IPtr<ITreeItemList>(), true));

  EXPECT_TRUE(TI::IsLastChild(A21, A, true)) << "after A21 comes B, which is not below A";
  EXPECT_FALSE(TI::IsLastChild(A1, A, true));
  EXPECT_TRUE(TI::IsLastChild(A2, A, false));
  EXPECT_FALSE(TI::IsLastChild(A2, A, true)) << "with children, A21 still follows below A";
  // B follows everything under A, but it is not below A, so it cannot be its last child.
  EXPECT_FALSE(TI::IsLastChild(B, A, true));

  IPtr<ITreeItem> supporting;
  // The search climbs from A21 over A2 to A and hands out the item that supports the interface,
  // not the one it started from.
  EXPECT_TRUE(TI::ItemOrParentSupports(A21, IMarker::IID, supporting));
  EXPECT_EQ(supporting, A);
  EXPECT_FALSE(TI::ItemOrParentSupports(B, IMarker::IID));
  EXPECT_TRUE(TI::ItemInTreeSupports(tree, IMarker::IID));
  EXPECT_TRUE(TI::ItemInTreeSupports(tree, ICloneable::IID));
  // A leaves together with its subtree, so only B remains, and B has no marker.
  TI::RemoveItem(A);
  EXPECT_FALSE(TI::ItemInTreeSupports(tree, IMarker::IID));
}

// A walk callback: data is the caller's pointer, passed through unchanged. Zero goes on and any
// other value stops the walk.
int StopAtA2(const IPtr<ITreeItem>& item, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(Name(item));
  return Name(item) == "A2" ? 7 : 0;
}

TEST_F(TreeAlgorithmsTest, WalksAndEnumerators) {
  std::vector<std::string> seen;
  // The walk returns the value that stopped it. 7 can come only from the callback, and A21 and B
  // are never visited.
  EXPECT_EQ(TI::Walk(tree, &StopAtA2, &seen, true), 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "A1", "A2"}));

  seen.clear();
  // The same walk with a callable that captures its state, so the data pointer may stay null.
  TTreeNodeMethod collect = [&](const IPtr<ITreeItem>& item, void*) {
    seen.push_back(Name(item));
    return 0;
  };
  EXPECT_EQ(TI::Walk(tree, collect, nullptr, false), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"})) << "root items only";
  // The typed null picks the function pointer overload; without a callback the walk returns 0.
  EXPECT_EQ(TI::Walk(tree, TTreeNodeProc(nullptr), nullptr, true), 0);

  seen.clear();
  for (const IPtr<ITreeItem>& item : Enumerate(TI::Enum(tree))) seen.push_back(Name(item));
  EXPECT_EQ(seen, PreOrder());

  auto e = Supports<IEnumeratorTree>(tree)->GetEnumerator();
  int n = 0;
  while (e->MoveNext()) ++n;
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(e->MoveNext()) << "an enumerator at its end stays there";
  // Past the end there is no current item, so null comes back instead of the last item.
  EXPECT_EQ(e->GetCurrent(), nullptr);

  int count = 0;
  // A null tree must act as an empty one, so the loop body never runs.
  for (const IPtr<ITreeItem>& item : TreeItems(nullptr)) {
    (void)item;
    ++count;
  }
  EXPECT_EQ(count, 0);
}

TEST_F(TreeAlgorithmsTest, InsertSortedPutsNewItemsBeforeEqualOnes) {
  IPtr<ITreeItemList> list = tree->CreateTreeItemList();
  IPtr<ITreeItem> a = Node("a"), c = Node("c");
  list->Add(a);
  list->Add(c);
  // Negative, zero or positive, as std::string::compare gives it; the list must already be in this
  // order for the insertion to find the right place.
  TTreeNodeCompare byName = [](const IPtr<ITreeItem>& x, const IPtr<ITreeItem>& y) {
    return Name(x).compare(Name(y));
  };
  TI::InsertSorted(Node("b"), list, byName);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));

  IPtr<ITreeItemList> second = tree->CreateTreeItemList();
  second->Add(a);
  second->Add(c);
  IPtr<ITreeItem> c2 = Node("c");
  TI::InsertSorted(c2, second, byName);
  // Identity is checked and not the name, because both items are called "c".
  EXPECT_EQ(second->GetItem(1), c2) << "before the existing equal item";
  EXPECT_EQ(second->GetItem(2), c);
  TI::InsertSorted(Node("z"), second, byName);
  EXPECT_EQ(Name(second->GetItem(3)), "z");
}

TEST_F(TreeAlgorithmsTest, InsertAsParentAndRemoveParent) {
  IPtr<ITreeItem> x = Node("X");
  // With no item given, X becomes the parent of the whole root level: A and B move below it in
  // their old order.
  TI::InsertAsParent(tree, x, nullptr);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"X"}));
  EXPECT_EQ(Names(x->GetItems()), (std::vector<std::string>{"A", "B"}));
  // X, A, A2 and A21 stand at places 1, 1, 2 and 1 of their lists.
  EXPECT_EQ(TI::Path(A21), "1.1.2.1") << "A keeps its children";

  IPtr<ITreeItem> y = Node("Y");
  // With an item given, Y takes the place of A2 in A's list, and A2 with its subtree becomes Y's
  // only child.
  TI::InsertAsParent(tree, y, A2);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "Y"}));
  EXPECT_EQ(Names(y->GetItems()), (std::vector<std::string>{"A2"}));
  EXPECT_EQ(TI::ParentItem(A21), A2);

  // The reverse: the children move up into the place of the removed parent.
  TI::RemoveParent(y);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "A2"}));
  TI::RemoveParent(x);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A", "B"}));

  TI::RemoveParent(A);
  // The children of A take its place in their order, before B and not at the end.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A1", "A2", "B"}));
  EXPECT_EQ(Names(A2->GetItems()), (std::vector<std::string>{"A21"}));
  EXPECT_TRUE(SameInterfaceObject(A1->GetOwner(), root));
  EXPECT_FALSE(A->GetOwner()) << "A left its list";
  // Of the five nodes only A has left; X and Y were removed before.
  EXPECT_EQ(TI::TotalCount(tree), 4);

  TI::RemoveParent(Node("loose"));  // in no list: nothing happens
  // The target is in no list, so there is no place to put Z and the tree stays as it is.
  TI::InsertAsParent(tree, Node("Z"), Node("loose"));
  EXPECT_EQ(TI::TotalCount(tree), 4);
}

TEST_F(TreeAlgorithmsTest, InsertMovesOrCopiesSelections) {
  // Putting an item into such a list does not take it out of the tree, as the copy case at the end
  // of this test shows.
  IPtr<ITreeItemList> selection = tree->CreateTreeItemList();
  selection->Add(B);
  selection->Add(A1);
  // The arguments after the selection are target list, position and clone. The items come from two
  // different lists, yet they land side by side in the order of the selection.
  TI::Insert(selection, A->GetItems(), 0, false);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A"}));
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"B", "A1", "A2"}));
  EXPECT_EQ(Names(selection), (std::vector<std::string>{"B", "A1"})) << "the source list keeps its items";

  // Within one list, the position counts as it was before the move.
  IPtr<ITreeItemList> first = tree->CreateTreeItemList();
  first->Add(B);
  // The list is B, A1, A2 and position 2 means before A2. Taking B out moves A2 to place 1, so B
  // must go in at 1: A1, B, A2.
  TI::Insert(first, A->GetItems(), 2, false);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "B", "A2"}));
  IPtr<ITreeItemList> moveA2 = tree->CreateTreeItemList();
  moveA2->Add(A2);
  TI::Insert(moveA2, A->GetItems(), 0, false);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A2", "A1", "B"}));
  EXPECT_EQ(Names(A2->GetItems()), (std::vector<std::string>{"A21"})) << "a moved item keeps its children";

  IPtr<ITreeItemList> toRoot = tree->CreateTreeItemList();
  toRoot->Add(A2);
  // Position -1 appends to the end.
  TI::Insert(toRoot, root, -1, false);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A", "A2"}));
  EXPECT_TRUE(SameInterfaceObject(A2->GetOwner(), root));

  // An item does not move below itself.
  IPtr<ITreeItemList> intoItself = tree->CreateTreeItemList();
  intoItself->Add(A);
  // Moving A here would cut its subtree off the root and make it a loop. The move is refused and A
  // keeps its place.
  TI::Insert(intoItself, B->CreateItems(), -1, false);  // B lies below A now
  TI::Insert(intoItself, A->GetItems(), 0, false);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A", "A2"}));
  EXPECT_EQ(B->GetItems()->Count(), 0);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "B"}));

  // With Clone a cloneable item is copied and stays where it is.
  IPtr<ITreeItemList> copies = tree->CreateTreeItemList();
  copies->Add(A1);
  TI::Insert(copies, root, 0, true);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"A1'", "A", "A2"}));
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "B"}));
}

TEST_F(TreeAlgorithmsTest, SingleInsertionsAndDeletion) {
  // Insert puts the new item before the given one, InsertAfter behind it. The three calls leave A1
  // first and "last" at the end.
  TI::Insert(Node("before A2"), A2);
  TI::InsertAfter(Node("after A1"), A1);
  TI::InsertAfter(Node("last"), A2);
  EXPECT_EQ(Names(A->GetItems()), (std::vector<std::string>{"A1", "after A1", "before A2", "A2", "last"}));
  TI::Insert(Node("nowhere"), Node("loose"));
  // Five nodes and three new ones make 8; "nowhere" had a target outside any list and was not
  // added.
  EXPECT_EQ(TI::TotalCount(tree), 8);

  // The loose nodes above have already died and been counted, so counting starts again here.
  gFreed = 0;
  // This is "after A1", held only by its list and by this variable. Clearing both references
  // inside DeleteItem is what frees it at once.
  IPtr<ITreeItem> doomed = A->GetItems()->GetItem(1);
  TI::DeleteItem(doomed);
  EXPECT_EQ(doomed, nullptr) << "the caller's reference is cleared";
  EXPECT_EQ(gFreed, 1) << "freed at once";
  TI::Clear(tree);
  // The fixture's own references keep five nodes alive after Clear. Once they are released, the
  // deleted node and the seven others make 8.
  A = A1 = A2 = A21 = B = nullptr;
  EXPECT_EQ(gFreed, 8);
  EXPECT_EQ(TI::TotalCount(tree), 0);
}

// A localizer as the service factory hands it out per class key.
struct ITestLocalizer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{E8629963-845E-4E60-AF72-ECC1DD4ECC1C}");
  virtual void Translate(const IPtr<IInterface>& Item) = 0;
};

// Writes the name in capitals, so the text of the tree shows which items it was given, and counts
// its calls so that a second translation of an item would show.
class TUpperLocalizer : public TInterfacedObject, public ITestLocalizer {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ITestLocalizer)
  void Translate(const IPtr<IInterface>& Item) override {
    auto* node = dynamic_cast<TNode*>(Supports<ITreeItem>(Item)->Self());
    // The cast matters where char is signed: toupper must not be given a negative value other than
    // EOF.
    for (char& c : node->Name) c = char(std::toupper(static_cast<unsigned char>(c)));
    ++Calls;
  }
  int Calls = 0;
};

// A node that also reports a class key, by which the matching localizer is looked up. A plain
// TNode has none.
class TKeyedNode : public TNode, public IClassKey {
 public:
  TKeyedNode(std::string name, std::string key) : TNode(std::move(name)), Key(std::move(key)) {}
  PWK_QUERY_INTERFACES(TNode, IClassKey)
  std::string GetClassKey() override { return Key; }
  std::string Key;
};

TEST(TreeLocalizeTest, EveryItemWithALocalizerForItsClassKeyIsTranslated) {
  // Service registrations are global to the process, so they are cleared here and again at the
  // end.
  FinalizeServiceLookup();
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  IPtr<TServiceFactory> services(New<TServiceFactory>());
  RegisterSingletonByTypeInfo<IServiceFactory>(IPtr<IInterface>(static_cast<IServiceFactory*>(services.get())),
                                               HInstance);
  IPtr<TUpperLocalizer> localizer(New<TUpperLocalizer>());
  // The only registration is for the key "Preset", so the item with the key "Folder" finds no
  // localizer.
  services->RegisterSingletonService(TTreeImplement::LocalizerServiceID, "Preset",
                                     IPtr<IInterface>(static_cast<ITestLocalizer*>(localizer.get())));

  IPtr<ITree> tree(New<TInterfacedTree>());
  IPtr<ITreeItem> folder(static_cast<ITreeItem*>(New<TKeyedNode>("folder", "Folder")));
  tree->GetItems()->Add(folder);
  folder->CreateItems()->Add(IPtr<ITreeItem>(static_cast<ITreeItem*>(New<TKeyedNode>("blur", "Preset"))));
  folder->GetItems()->Add(IPtr<ITreeItem>(static_cast<ITreeItem*>(New<TNode>("plain"))));
  tree->GetItems()->Add(IPtr<ITreeItem>(static_cast<ITreeItem*>(New<TKeyedNode>("frame", "Preset"))));

  TTreeImplement::Localize<ITestLocalizer>(tree);
  EXPECT_EQ(TTreeImplement::ToString(tree, false), "folder\r\n |-BLUR\r\n |-plain\r\nFRAME\r\n");
  // Only "blur" and "frame" have the key "Preset". Although "folder" is skipped itself, its
  // children are still visited.
  EXPECT_EQ(localizer->Calls, 2);
  TTreeImplement::Localize<ITestLocalizer>(nullptr);

  FinalizeServiceLookup();
  FinalizeInterfaceFactories();
}

// ---- Integer lists and paths ----

std::vector<int32_t> Values(const IPtr<IIntegerList>& l) {
  std::vector<int32_t> r;
  for (int i = 0; i < l->Count(); ++i) r.push_back(l->GetListItem(i));
  return r;
}

TEST(IntegerListTest, AddValuesEndsForEveryStep) {
  struct Case {
    int32_t from, to, step;
    std::vector<int32_t> expected;
  };
  // The sign of the step is ignored: 1 to 10 by -3 still gives 1, 4, 7, 10. A step of 0 or a start
  // above the end adds nothing. At INT_MAX the next value must not wrap round, and the size of a
  // step of INT_MIN does not fit into an int32_t.
  const Case cases[] = {
      {1, 10, 3, {1, 4, 7, 10}},
      {1, 10, -3, {1, 4, 7, 10}},
      {1, 9, 3, {1, 4, 7}},
      {5, 5, 7, {5}},
      {1, 10, 0, {}},
      {10, 1, 3, {}},
      {10, 1, -3, {}},
      {INT_MAX - 1, INT_MAX, 1, {INT_MAX - 1, INT_MAX}},
      {INT_MIN, INT_MIN + 2, INT_MIN, {INT_MIN}},
      {-4, 4, 4, {-4, 0, 4}},
  };
  for (const Case& c : cases) {
    IPtr<IIntegerList> l(New<TIntegerList>());
    l->AddValues(c.from, c.to, c.step);
    EXPECT_EQ(Values(l), c.expected) << c.from << ".." << c.to << " step " << c.step;
  }
}

TEST(IntegerListTest, ListOperations) {
  IPtr<IIntegerList> l(New<TIntegerList>());
  // An empty list must not lead to a division by zero.
  EXPECT_EQ(l->Average(), 0);
  EXPECT_EQ(l->GetCapacity(), 0);
  l->Add(1);
  l->Add(2);
  EXPECT_EQ(l->Average(), 1);
  l->Clear();
  l->Add(-1);
  l->Add(-2);
  EXPECT_EQ(l->Average(), -1) << "truncated toward zero";
  l->Clear();
  l->Add(INT_MAX);
  l->Add(INT_MAX);
  EXPECT_EQ(l->Average(), INT_MAX) << "the sum does not overflow";

  l->Clear();
  for (int v : {5, 3, 9, 3}) l->Add(v);
  EXPECT_EQ(l->IndexOf(3), 1);
  EXPECT_EQ(l->IndexOf(4), -1);
  // Remove takes a value, drops its first match and returns the index it had; Delete takes an
  // index.
  EXPECT_EQ(l->Remove(3), 1);
  EXPECT_EQ(l->Remove(42), -1);
  l->Insert(0, 7);
  l->SetListItem(1, 6);
  EXPECT_EQ(Values(l), (std::vector<int32_t>{7, 6, 9, 3}));
  l->Sort();
  EXPECT_EQ(Values(l), (std::vector<int32_t>{3, 6, 7, 9}));
  l->Delete(0);
  EXPECT_EQ(Values(l), (std::vector<int32_t>{6, 7, 9}));
  EXPECT_THROW(l->GetListItem(3), EArgumentOutOfRangeException);
  EXPECT_THROW(l->SetListItem(-1, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(l->Delete(3), EArgumentOutOfRangeException);
  EXPECT_THROW(l->Insert(4, 0), EArgumentOutOfRangeException);
  // An index equal to the count is allowed and appends, while 4 just above was already too far.
  l->Insert(3, 10);
  // A capacity below the count cuts the list: 6, 7, 9, 10 keeps only 6 and 7.
  l->SetCapacity(2);
  EXPECT_EQ(Values(l), (std::vector<int32_t>{6, 7}));
  EXPECT_EQ(l->GetCapacity(), 2);
  l->SetCapacity(16);
  EXPECT_EQ(l->GetCapacity(), 16);

  IPtr<IIntegerList> copy = l->Clone();
  EXPECT_EQ(Values(copy), Values(l));
  EXPECT_FALSE(Supports<IPath>(copy)) << "an integer list clones as an integer list";
  IPtr<IPath> path(New<TPath>());
  path->Assign(l);
  IPtr<IPath> pathCopy = path->ClonePath();
  ASSERT_TRUE(pathCopy) << "a path clones as a path";
  EXPECT_EQ(Values(pathCopy), (std::vector<int32_t>{6, 7}));
}

class PathStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = IPtr<IMemoryStream>(New<TMemoryStreamImp>());
    dnf = IPtr<IDNFStream>(New<TDNFStreamImp>());
    // Both streams work on the same bytes: the tests write and read through dnf and inspect the
    // result in memory.
    dnf->SetBaseStream(IPtr<IStream>(memory), ssSimpleStream);
  }
  std::string Bytes() { return std::string(static_cast<const char*>(memory->Memory()), size_t(memory->GetSize())); }
  void SetBytes(const std::string& b) {
    // Without this, the tail of a longer earlier content would stay behind the new bytes.
    memory->SetSize(0);
    memory->SetPosition(0);
    memory->WriteBuffer(b.data(), int64_t(b.size()));
    // The write left the position at the end, and the next load must start at the first byte.
    dnf->Seek(0);
  }
  IPtr<IMemoryStream> memory;
  IPtr<IDNFStream> dnf;
};

TEST_F(PathStreamTest, CountThenIndexes) {
  IPtr<IPath> path(New<TPath>());
  path->Add(1);
  path->Add(-2);
  ASSERT_TRUE(path->SaveToStream(dnf));
  // Four little-endian bytes each for the count 2, then 1, then -2, which is FE FF FF FF. The
  // length 12 is given because a C string would end at the first zero byte.
  EXPECT_EQ(Bytes(), std::string("\x02\0\0\0\x01\0\0\0\xFE\xFF\xFF\xFF", 12));

  IPtr<IPath> back(New<TPath>());
  // The 99 must be gone after the load, which replaces the old items and does not add to them.
  back->Add(99);
  dnf->Seek(0);
  ASSERT_TRUE(back->LoadFromStream(dnf));
  EXPECT_EQ(Values(back), (std::vector<int32_t>{1, -2}));

  SetBytes(std::string("\0\0\0\0", 4));
  EXPECT_TRUE(back->LoadFromStream(dnf));
  EXPECT_EQ(back->Count(), 0);

  // A count larger than what follows: false, with the items read so far.
  SetBytes(std::string("\xFF\xFF\xFF\x7F\x05\0\0\0\x06\0", 10));
  // The count is 0x7FFFFFFF but six bytes follow: four make the 5, and the two left are no whole
  // number. Reserving room by this count would ask for about 8 GB.
  EXPECT_FALSE(back->LoadFromStream(dnf));
  EXPECT_EQ(Values(back), (std::vector<int32_t>{5}));
}

}  // namespace

}  // namespace tree_algorithms_test
