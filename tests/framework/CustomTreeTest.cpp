/*
 * Checks a reference-counted tree of items: which notifications a change sends and in what order,
 * who owns an item, when items, lists and trees are freed, and how list positions are cached. The
 * fixture gives each test a new tree with its root list and zeroes two global counters, which the
 * destructors of the helper classes raise. A recorder attached to the tree turns each notification
 * into a short text, so that a test compares a whole sequence at once. Where a test needs items
 * beforehand, it adds them first and attaches the recorder afterwards, which keeps the setup out
 * of the recorded events.
 */
#include "framework/CustomTreeImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/CustomTreeTools.h"
#include "framework/Property.h"
#include "platform/MainThread.h"

namespace custom_tree_test {

namespace {

using namespace std::chrono_literals;

// SetUp zeroes both counters, so a test reads absolute numbers. Items made inside a test count as
// soon as their last reference goes, temporaries included.
int gItemsFreed = 0;
int gTreesFreed = 0;

// Offers its name through ITextReadOnly, which is how Name() gets it back from a bare ITreeItem.
class TNamedItem : public TCustomTreeItem, public ITextReadOnly {
 public:
  explicit TNamedItem(std::string name) : FName(std::move(name)) {}
  ~TNamedItem() override { ++gItemsFreed; }
  PWK_QUERY_INTERFACES(TCustomTreeItem, ITextReadOnly)
  std::string GetText() override { return FName; }

 private:
  std::string FName;
};

IPtr<ITreeItem> Item(const std::string& name) { return IPtr<ITreeItem>(New<TNamedItem>(name)); }
// A notification without an item shows as "-", so a change of the list as a whole reads "Change
// -@-1".
std::string Name(const IPtr<ITreeItem>& item) { return item ? GetInterfaceText(IPtr<IInterface>(item)) : "-"; }

class TCountedTree : public TInterfacedTree {
 public:
  ~TCountedTree() override { ++gTreesFreed; }
};

// Records every tree notification as "Kind item@index", plus what the list looked like.
class TRecorder {
 public:
  // The five callbacks are bound to this object, so it has to stay at one address while it is
  // attached. FNotifier also holds a reference, so the tree lives at least as long as the
  // recorder.
  explicit TRecorder(const IPtr<ITree>& tree) : FNotifier(Supports<ITreeChangeNotifier>(tree)) {
    FNotifier->OnChange()->AddChangeNotifier(MakeMethod<&TRecorder::Change>(this), nullptr);
    FNotifier->OnAdded()->AddChangeNotifier(MakeMethod<&TRecorder::Added>(this), nullptr);
    FNotifier->OnDeleted()->AddChangeNotifier(MakeMethod<&TRecorder::Deleted>(this), nullptr);
    FNotifier->OnModified()->AddChangeNotifier(MakeMethod<&TRecorder::Modified>(this), nullptr);
    FNotifier->OnInitItem()->AddChangeNotifier(MakeMethod<&TRecorder::InitItem>(this), nullptr);
  }
  // Callbacks left behind would let the tree call into a destroyed recorder. ClearCallbacks names
  // no receiver, so attach one recorder to a tree at a time.
  ~TRecorder() {
    FNotifier->OnChange()->ClearCallbacks();
    FNotifier->OnAdded()->ClearCallbacks();
    FNotifier->OnDeleted()->ClearCallbacks();
    FNotifier->OnModified()->ClearCallbacks();
    FNotifier->OnInitItem()->ClearCallbacks();
  }

  void Change(const IPtr<IInterface>& s, void* d, void*) { Record("Change", s, d); }
  void Added(const IPtr<IInterface>& s, void* d, void*) { Record("Added", s, d); }
  void Deleted(const IPtr<IInterface>& s, void* d, void*) { Record("Deleted", s, d); }
  void Modified(const IPtr<IInterface>& s, void* d, void*) { Record("Modified", s, d); }
  void InitItem(const IPtr<IInterface>& s, void* d, void*) { Record("InitItem", s, d); }

  // The vectors grow together: entry i of each describes the same event. The tests clear only
  // Events, so after that the indices no longer match those of the others.
  std::vector<std::string> Events;
  std::vector<IPtr<ITreeItemList>> Lists;  // the ItemList of each event
  // Taken during the event, because the list kept in Lists goes on changing; -1 stands for an
  // event without a list.
  std::vector<int> ListCounts;             // its count when the event came
  // False also for an event that carries no item.
  std::vector<bool> OwnerSet;              // whether the item already named its owner
  std::vector<std::thread::id> Threads;
  std::vector<IInterface*> Senders;

 private:
  // Copies the fields out during the call and keeps no pointer to the info. The check at the end
  // runs for each event, so a test with a recorder also proves that the tree named in the info is
  // the sender.
  void Record(const char* kind, const IPtr<IInterface>& sender, void* data) {
    auto* info = static_cast<TTreeChangeNotifierInfo*>(data);
    Events.push_back(std::string(kind) + " " + Name(info->Item) + "@" + std::to_string(info->ItemIndex));
    Lists.push_back(info->ItemList);
    ListCounts.push_back(info->ItemList ? info->ItemList->Count() : -1);
    OwnerSet.push_back(info->Item && info->Item->GetOwner());
    Threads.push_back(std::this_thread::get_id());
    Senders.push_back(sender.get());
    EXPECT_TRUE(SameInterfaceObject(info->Tree, IPtr<ITree>(Supports<ITree>(sender))));
  }
  IPtr<ITreeChangeNotifier> FNotifier;
};

class CustomTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread that runs the test becomes the main thread; the worker test expects its events
    // there.
    TMainThread::Instance().MarkMainThread();
    TMainThread::Instance().Restart();
    gItemsFreed = 0;
    gTreesFreed = 0;
  }
  void TearDown() override { TMainThread::Instance().Restart(); }

  IPtr<ITree> tree{New<TInterfacedTree>()};
  // Initialized from tree, so it has to be declared after it.
  IPtr<ITreeItemList> root = tree->GetItems();
};

TEST_F(CustomTreeTest, AddingSetsTheOwnerAndReportsInitAddedChange) {
  TRecorder rec(tree);
  IPtr<ITreeItem> a = Item("a");
  EXPECT_EQ(root->Add(a), 0);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"InitItem a@0", "Added a@0", "Change -@-1"}));
  EXPECT_FALSE(rec.OwnerSet[0]) << "OnInitItem comes before the owning list takes the item";
  EXPECT_TRUE(rec.OwnerSet[1]);
  for (const auto& l : rec.Lists) EXPECT_TRUE(SameInterfaceObject(l, root));
  EXPECT_TRUE(SameInterfaceObject(a->GetOwner(), root));
  EXPECT_EQ(static_cast<TCustomTreeItem*>(a->Self())->GetRefCount(), 2) << "the list holds one reference";

  root->Insert(0, Item("b"));
  EXPECT_EQ(rec.Events.back(), "Change -@-1");
  // Events still holds the three entries of the first Add, so the insert is read from the back.
  EXPECT_EQ(rec.Events[rec.Events.size() - 2], "Added b@0");
}

TEST_F(CustomTreeTest, DeletingReportsBeforeTheItemGoesAndFreesIt) {
  for (const char* n : {"a", "b", "c"}) root->Add(Item(n));
  // Keeps b alive, so that the later Remove shows an item leaving the list without being freed.
  IPtr<ITreeItem> held = root->GetItem(1);
  TRecorder rec(tree);

  root->Delete(2);
  // OnDeleted names only the index. A listener that needs the item has to fetch it from the list,
  // which still counts it at this moment.
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Deleted -@2", "Change -@-1"}));
  EXPECT_EQ(rec.ListCounts[0], 3) << "OnDeleted comes while the item is still in the list";
  EXPECT_EQ(rec.ListCounts[1], 3) << "so does the OnChange that follows it";
  EXPECT_EQ(gItemsFreed, 1) << "nothing else referenced c";

  root->Remove(held);
  EXPECT_EQ(gItemsFreed, 1) << "b is still held";
  EXPECT_FALSE(held->GetOwner()) << "an owning list clears the owner of a leaving item";
  held = nullptr;
  EXPECT_EQ(gItemsFreed, 2);
  // Only a is left, so 5, -1 and an insert at 3 all lie outside. The count at the end shows that
  // the refused insert left nothing behind.
  EXPECT_THROW(root->Delete(5), EArgumentOutOfRangeException);
  EXPECT_THROW(root->GetItem(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(root->Insert(3, Item("x")), EArgumentOutOfRangeException);
  EXPECT_EQ(root->Count(), 1);
}

TEST_F(CustomTreeTest, UpdateBracketsHoldBackOnlyOnChange) {
  TRecorder rec(tree);
  auto notifier = Supports<ITreeChangeNotifier>(tree);
  notifier->BeginUpdate();
  notifier->BeginUpdate();
  for (const char* n : {"a", "b", "c"}) root->Add(Item(n));
  // Closes the inner bracket only; the outer one still holds OnChange back.
  notifier->EndUpdate();
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"InitItem a@0", "Added a@0", "InitItem b@1", "Added b@1",
                                                  "InitItem c@2", "Added c@2"}));
  notifier->EndUpdate();
  // Three pairs of InitItem and Added, then one OnChange for all three additions.
  ASSERT_EQ(rec.Events.size(), 7u);
  EXPECT_EQ(rec.Events.back(), "Change -@-1");
  EXPECT_TRUE(SameInterfaceObject(rec.Lists.back(), root));

  rec.Events.clear();
  notifier->EndUpdate();  // unmatched
  root->Add(Item("d"));
  EXPECT_EQ(rec.Events.back(), "Change -@-1") << "an unmatched EndUpdate must not hold back later changes";

  rec.Events.clear();
  notifier->BeginUpdate();
  notifier->EndUpdate();
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Change -@-1"})) << "the outermost EndUpdate always reports";
}

TEST_F(CustomTreeTest, ClearReportsOneChangeAndNoDeletions) {
  for (int i = 0; i < 5; ++i) root->Add(Item("i" + std::to_string(i)));
  TRecorder rec(tree);
  root->Clear();
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Change -@-1"}));
  EXPECT_EQ(gItemsFreed, 5);

  // The list's own update events around it.
  auto* list = New<TCustomTreeItemList>();
  std::vector<std::string> seen;
  // All handlers write to one vector, which shows their order relative to each other.
  list->OnBeginUpdate = [&](TObject*) { seen.push_back("begin"); };
  list->OnEndUpdate = [&](TObject*) { seen.push_back("end"); };
  list->OnChange = [&](TObject*) { seen.push_back("change"); };
  list->OnDeleted = [&](TObject*, int) { seen.push_back("deleted"); };
  list->Add(Item("x"));
  seen.clear();
  list->Clear();
  // OnChange follows the end of the update, and no "deleted" appears although an item went.
  EXPECT_EQ(seen, (std::vector<std::string>{"begin", "end", "change"}));
  list->Free();
}

TEST_F(CustomTreeTest, ChildListsReportThroughTheTreeWhenMadeInsideIt) {
  IPtr<ITreeItem> a = Item("a");
  root->Add(a);
  TRecorder rec(tree);
  // The item is already in the tree here, so its new child list takes on the tree's events. The
  // same call before joining gives a silent list, as shown below.
  IPtr<ITreeItemList> children = a->CreateItems();
  EXPECT_TRUE(SameInterfaceObject(children->GetOwner(), a));
  EXPECT_TRUE(children->GetOwnsItems());
  children->Add(Item("a1"));
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"InitItem a1@0", "Added a1@0", "Change -@-1"}));
  EXPECT_TRUE(SameInterfaceObject(rec.Lists[1], children));

  // Made before its item joined the tree: it keeps no events.
  IPtr<ITreeItem> b = Item("b");
  IPtr<ITreeItemList> early = b->CreateItems();
  root->Add(b);
  rec.Events.clear();
  early->Add(Item("b1"));
  EXPECT_TRUE(rec.Events.empty());

  // A child list under an item of a list that does not own its items does not own either.
  IPtr<ITreeItemList> loose = tree->CreateTreeItemList();
  EXPECT_FALSE(loose->GetOwnsItems());
  IPtr<ITreeItem> c = Item("c");
  loose->Add(c);
  EXPECT_FALSE(c->GetOwner()) << "a list that does not own its items is no owner";
}

TEST_F(CustomTreeTest, ItemChangesAndReplacementsReportModified) {
  IPtr<ITreeItem> a = Item("a"), b = Item("b");
  root->Add(a);
  root->Add(b);
  TRecorder rec(tree);
  // The item reports its own change without knowing its index; the notification still arrives with
  // position 1, looked up in the owning list.
  Supports<ITreeItemNotifier>(b)->Change();
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Modified b@1", "Change -@-1"}));

  rec.Events.clear();
  IPtr<ITreeItem> c = Item("c");
  root->SetItem(0, c);
  // A replacement is one Modified for the new item, not a Deleted and an Added. InitItem still
  // comes first, because c is new to the list.
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"InitItem c@0", "Modified c@0", "Change -@-1"}));
  EXPECT_FALSE(a->GetOwner()) << "the replaced item left as by a removal";
  EXPECT_TRUE(SameInterfaceObject(c->GetOwner(), root));
  a = nullptr;
  // The list has let go of a, so the variable held the last reference.
  EXPECT_EQ(gItemsFreed, 1);

  rec.Events.clear();
  root->SetItem(0, c);
  // Putting the same item back into its slot brings no InitItem, since nothing new enters the
  // list.
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"Modified c@0", "Change -@-1"}));

  // An item that left its list reports nothing.
  IPtr<ITreeItem> gone = b;
  root->Remove(b);
  rec.Events.clear();
  Supports<ITreeItemNotifier>(gone)->Change();
  EXPECT_TRUE(rec.Events.empty());
}

// Counts the linear searches of the index cache.
class TCountingList : public TCustomTreeItemList {
 public:
  // Defers to the base search, so results stay those of the real list. An answer from the cache
  // leaves the counter as it is.
  int CalcIndexOf(const IPtr<ITreeItem>& Item) override {
    ++Searches;
    return TCustomTreeItemList::CalcIndexOf(Item);
  }
  int Searches = 0;
};

TEST_F(CustomTreeTest, IndexCacheFollowsEveryChangeOfPositions) {
  auto* list = New<TCountingList>();
  IPtr<ITreeItemList> l(static_cast<ITreeItemList*>(list));
  std::vector<IPtr<ITreeItem>> items;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(Item(std::to_string(i)));
    l->Add(items.back());
  }
  // A walk along the siblings asks IndexOf at every step; the cache answers.
  int steps = 0;
  for (IPtr<ITreeItem> cur = l->GetItem(0); cur; cur = TTreeImplement::GetNextItem(nullptr, cur, true)) ++steps;
  EXPECT_EQ(steps, 1000);
  // Searching at each step would count about 1000 and make the walk quadratic.
  EXPECT_LE(list->Searches, 1);

  IPtr<ITreeItem> x = items[500];
  EXPECT_EQ(l->IndexOf(x), 500);
  l->Insert(0, Item("front"));
  // The insert in front moves x from 500 to 501, so an index cached before it must not be used
  // again.
  EXPECT_EQ(l->IndexOf(x), 501);
  EXPECT_EQ(static_cast<TCustomTreeItem*>(x->Self())->ItemIndex(), 501);
  l->Delete(0);
  EXPECT_EQ(l->IndexOf(x), 500);

  // Replacing a slot and clearing move items as well.
  l->SetItem(500, items[0]);
  EXPECT_EQ(l->IndexOf(x), -1);
  l->Add(x);
  // SetItem keeps the count, so the list still has 1000 entries, items[0] in two of them, and x
  // comes back at index 1000.
  EXPECT_EQ(l->IndexOf(x), 1000);
  l->Clear();
  l->Add(x);
  EXPECT_EQ(l->IndexOf(x), 0);
  x = nullptr;
  items.clear();

  int before = list->CurrentIndexCacheId();
  IPtr<ITreeItem> stranger = Item("stranger");
  l->Remove(stranger);
  EXPECT_EQ(l->Count(), 1);
  EXPECT_EQ(list->CurrentIndexCacheId(), before + 1) << "Remove of an absent item changes only the counter";
  // The interface reference has to go before Free, which raises for a list that is still
  // referenced.
  l = nullptr;
  list->Free();
  stranger = nullptr;
  EXPECT_EQ(gItemsFreed, 1002) << "1000 items, the one in front and the stranger";
}

TEST_F(CustomTreeTest, ANonOwningRootLeavesOwnersAndChildrenAlone) {
  auto* t = static_cast<TCustomTree*>(tree->Self());
  IPtr<ITreeItem> a = Item("a");
  root->Add(a);
  a->CreateItems()->Add(Item("a1"));
  // While this is off, Remove takes the item out of the list but does nothing to its owner or
  // children.
  t->SetOwnsObjects(false);
  EXPECT_FALSE(t->GetOwnsObjects());
  root->Remove(a);
  EXPECT_TRUE(SameInterfaceObject(a->GetOwner(), root)) << "the owner stays";
  EXPECT_TRUE(a->HasChildren()) << "the children stay";
  t->SetOwnsObjects(true);
  root->Add(a);
  root->Remove(a);
  EXPECT_FALSE(a->GetOwner());
  EXPECT_FALSE(a->GetItems()) << "an owning list frees the children of a leaving item";
  // Only a1 was freed; the variable still holds a.
  EXPECT_EQ(gItemsFreed, 1);
}

TEST_F(CustomTreeTest, TreesLiveByCountOrByOwner) {
  {
    IPtr<ITree> counted(New<TCountedTree>());
    counted->GetItems()->Add(Item("a"));
    IPtr<ITreeItem> kept = counted->GetItems()->GetItem(0);
    // Ends the tree while kept still holds its item, so the item outlives the tree and is freed at
    // the end of the block.
    counted = nullptr;
    EXPECT_EQ(gTreesFreed, 1) << "the last interface reference ends a TInterfacedTree";
    EXPECT_FALSE(kept->GetOwner()) << "the items left the tree";
  }
  EXPECT_EQ(gItemsFreed, 1);

  auto* owned = New<TCustomTree>();
  {
    IPtr<ITree> face(static_cast<ITree*>(owned));
    face->GetItems()->Add(Item("b"));
    // A second interface on the same object; releasing both must not end an owned tree.
    IPtr<IHasOwner> again = Supports<IHasOwner>(face);
  }
  EXPECT_EQ(owned->Items()->Count(), 1) << "an owned tree survives its interface references";
  IPtr<ITree> extra(static_cast<ITree*>(owned));
  try {
    // The refused Free leaves the tree intact: once extra is gone, the same call succeeds and
    // frees b with it.
    owned->Free();
    FAIL() << "freeing a referenced tree must fail";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind(RTLConsts::SIntfStillReferenced, 0), 0u) << e.what();
  }
  extra = nullptr;
  owned->Free();
  EXPECT_EQ(gItemsFreed, 2);

  // An item with a child list that never was in any list still ends with its last reference.
  {
    IPtr<ITreeItem> lone = Item("lone");
    lone->CreateItems()->Add(Item("child"));
  }
  // Two from before, plus lone and its child.
  EXPECT_EQ(gItemsFreed, 4);
}

TEST_F(CustomTreeTest, FreeingAReferencedListRaisesAndAReferencedChildListIsHandedOver) {
  auto* list = New<TCustomTreeItemList>();
  IPtr<ITreeItemList> ref(static_cast<ITreeItemList*>(list));
  try {
    list->Free();
    FAIL() << "freeing a referenced list must fail";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string(RTLConsts::SIntfStillReferenced) + "2 Klasse: TCustomTreeItemList");
  }
  ref = nullptr;
  list->Free();

  // A child list someone still holds when its item goes stays usable and ends with them.
  IPtr<ITreeItemList> children;
  {
    IPtr<ITreeItem> a = Item("a");
    children = a->CreateItems();
    children->Add(Item("a1"));
  }
  // The children are freed with their item even though the list itself is still held from outside.
  EXPECT_EQ(gItemsFreed, 2) << "the item and its children went";
  EXPECT_EQ(children->Count(), 0);
  EXPECT_FALSE(children->GetOwner());
  IPtr<ITreeItem> late = Item("late");
  children->Add(late);
  EXPECT_FALSE(late->GetOwner()) << "a list without its holder owns nothing any more";
  late = nullptr;
  // The list held the last reference to late, so both end here.
  children = nullptr;
  EXPECT_EQ(gItemsFreed, 3);
}

TEST_F(CustomTreeTest, AChildListThatOutlivesItsTreeReportsNowhere) {
  IPtr<ITreeItem> a = Item("a");
  root->Add(a);
  IPtr<ITreeItemList> children = a->CreateItems();
  // An owning tree would take a's children away when it goes; without ownership the child list
  // stays attached to a.
  static_cast<TCustomTree*>(tree->Self())->SetOwnsObjects(false);
  root = nullptr;
  tree = nullptr;  // the tree goes; a keeps its child list with the tree's events
  // Nothing is recorded here. The test passes if both changes run through although the tree behind
  // the list's events is gone.
  children->Add(Item("a1"));
  children->Delete(0);
  EXPECT_EQ(children->Count(), 0);
}

TEST_F(CustomTreeTest, ChangesOnAWorkerThreadAreDeliveredOnTheMainThread) {
  TRecorder rec(tree);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    root->Add(Item("w"));
    done = true;
  });
  // This thread has to keep running main-thread work while the worker adds its item, because the
  // events are delivered here. The deadline ends the loop if the worker does not finish.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) TMainThread::Instance().RunOnce(5ms);
  // Joined before the assertion: a failing ASSERT_TRUE returns at once, and destroying a joinable
  // std::thread ends the program.
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(rec.Events, (std::vector<std::string>{"InitItem w@0", "Added w@0", "Change -@-1"}));
  for (auto id : rec.Threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace

}  // namespace custom_tree_test
