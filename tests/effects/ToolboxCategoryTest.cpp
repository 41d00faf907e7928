// Toolbox categories over fixture preset roots: the mask and frame kinds' trees, loading
// once and again after invalidation, asynchronous requests merged on the main thread,
// the category broker's channels, descriptors and class keys of the presets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "framework/AsyncCalls.h"
#include "framework/ChangeNotificationAggregatorInt.h"
#include "framework/ChangeNotificationInt.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "platform/MainThread.h"
#include "platform/ThreadMailbox.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

namespace toolbox_category_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;
// Ties the two registrations in SetUp to the Clear call in TearDown; both must use the same value.
constexpr NativeUInt kTestOwner = 0x7E570160u;

std::string Text(const IPtr<ITreeItem>& item) { return Supports<ITextReadOnly>(item)->GetText(); }
// Writes a tree as one line: captions separated by spaces, with the children of a subcategory in
// brackets, as in "Masken(a b) Eigene Masken(u)". A null list gives an empty text.
std::string Dump(const IPtr<ITreeItemList>& list) {
  std::string s;
  for (int i = 0; list && i < list->Count(); ++i) {
    IPtr<ITreeItem> item = list->GetItem(i);
    if (i) s += " ";
    s += Text(item);
    // The interface decides, not the number of children, so an empty subcategory still shows as
    // "Masken()" and cannot be taken for a preset.
    if (Supports<IToolboxSubCategory>(item)) s += "(" + Dump(item->GetItems()) + ")";
  }
  return s;
}

// Fixture with three preset roots, app, user and common, in a temporary folder. Tests create files
// with Put, build a category and compare the tree it loads. File system, directory manager,
// language and main thread are process-wide settings, so SetUp installs them before any category
// exists and TearDown takes back the language and the registrations.
class ToolboxCategoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The merge of asynchronous loads and TThreadLog both depend on which thread counts as the
    // main one; here it is the thread running the test.
    TMainThread::Instance().MarkMainThread();
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    // The categories are made without arguments, so they get the file system and the directories
    // through the factory. Both must be registered before the first load.
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IDirManager::IID, IPtr<IInterface>(ToIInterface(dirs.get())),
                                             kTestOwner);
    for (const char* r : {"app", "user", "common"}) {
      fs::create_directories(dir.Path() / r);
    }
    dirs->SetDir("APP_BITMAPFX", (dir.Path() / "app").string(), 0);
    dirs->SetDir("USER_BITMAPFX", (dir.Path() / "user").string(), 0);
    dirs->SetDir("GLOBAL_BITMAPFX", (dir.Path() / "common").string(), 0);
    // Remember the language before switching. The expected captions, such as "Masken" and "Eigene
    // Rahmen", are the German ones.
    saved = DefaultInstance().GetCurrentLanguage();
    DefaultInstance().UseLanguage("de");
  }
  void TearDown() override {
    DefaultInstance().UseLanguage(saved);
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }
  // Creates missing parent folders too. The content is a single letter and no valid picture or
  // frame, so the trees have to come from folder and file names alone.
  void Put(const std::string& rel) {
    fs::path p = dir.Path() / rel;
    fs::create_directories(p.parent_path());
    WriteFile(p, "x");
  }

  // Declared first and therefore destroyed last, after the file system and directory manager that
  // refer to it.
  TempDir dir;
  std::string saved;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TDirManager> dirs = Make<TDirManager>();
};

// Each row lists files and the two trees expected from them. App and common files share one list
// sorted without regard to case (A before b), and c.txt is left out for its extension. User files
// get a subcategory of their own, present only when there are any. Subfolders nest, and
// "01.Classic" appears as "classic", without its number.
TEST_F(ToolboxCategoryTest, MaskAndFrameTreesFromTheThreeRoots) {
  struct Case {
    std::vector<std::string> files;
    std::string masks, frames;
  } cases[] = {
      {{}, "Masken()", "Rahmen()"},
      {{"app/Masks/b.png", "common/Masks/A.jpg", "app/Masks/c.txt", "app/Frames/gold.ini"},
       "Masken(A b)", "Rahmen(gold)"},
      {{"app/Masks/o.png", "user/Masks/mine.gif", "user/Frames/my.ini"}, "Masken(o) Eigene Masken(mine)",
       "Rahmen() Eigene Rahmen(my)"},
      {{"app/Frames/01.Classic/Gold/g.ini", "app/Frames/z.ini"}, "Masken()", "Rahmen(classic(gold(g)) z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masks);
    // Drops the files of the previous row. This deletes the roots as well, so they are created
    // again before Put runs. The categories are also new for each row, because a category keeps
    // what it has loaded.
    fs::remove_all(dir.Path());
    for (const char* r : {"app", "user", "common"}) fs::create_directories(dir.Path() / r);
    for (const auto& f : c.files) Put(f);
    IPtr<IToolboxCategory> masks(Make<TIBitmapFXMaskToolboxCategory>().get());
    IPtr<IToolboxCategory> frames(Make<TIBitmapFXFrameToolboxCategory>().get());
    EXPECT_EQ(Dump(masks->GetPresets()->GetItems()), c.masks);
    EXPECT_EQ(Dump(frames->GetPresets()->GetItems()), c.frames);
  }
}

// The mask interface is what tells the two kinds apart, so the test checks both that the mask
// category has it and that the frame category does not.
TEST_F(ToolboxCategoryTest, CategoryFacts) {
  IPtr<TIBitmapFXMaskToolboxCategory> masks = Make<TIBitmapFXMaskToolboxCategory>();
  EXPECT_EQ(masks->GetText(), "Masken");
  EXPECT_EQ(masks->PreferredThumbnailSize(), std::make_pair(96, 72));
  EXPECT_TRUE(Supports<IBitmapFXMaskToolboxCategory>(IPtr<IToolboxCategory>(masks.get())));
  IPtr<TIBitmapFXFrameToolboxCategory> frames = Make<TIBitmapFXFrameToolboxCategory>();
  EXPECT_EQ(frames->GetText(), "Rahmen");
  EXPECT_FALSE(Supports<IBitmapFXMaskToolboxCategory>(IPtr<IToolboxCategory>(frames.get())));
}

TEST_F(ToolboxCategoryTest, PresetsKnowTheirKeysDescriptorsAndDropTexts) {
  Put("app/Frames/Sub/gold.ini");
  Put("user/Masks/oval.png");
  IPtr<IToolboxCategory> frames(Make<TIBitmapFXFrameToolboxCategory>().get());
  // The path runs from the top subcategory "Rahmen" to the folder "Sub"; the preset itself is one
  // level further down.
  IPtr<ITreeItem> sub = frames->GetPresets()->GetItems()->GetItem(0)->GetItems()->GetItem(0);
  IPtr<ITreeItem> gold = sub->GetItems()->GetItem(0);
  // Spelled out as a literal, so a changed key shows up here even if code and constant change
  // together.
  EXPECT_EQ(Supports<IClassKey>(gold)->GetClassKey(), "BitmapFX.Frame.ToolBoxPreset.Imp.TBitmapFXFrameToolboxPreset");
  EXPECT_TRUE(Supports<IBitmapFXFrameToolboxPreset>(gold));
  EXPECT_FALSE(Supports<IUserToolboxPreset>(gold));
  auto d = Supports<IHasPresetDescriptor>(gold)->CreatePresetDescriptor();
  EXPECT_EQ(d->GetPresetType(), TPresetType::ptFrame);
  // Access follows the root the file was found in: app gives paShipped, and user gives paUser for
  // the oval mask below.
  EXPECT_EQ(d->GetAccess(), TPresetAccessType::paShipped);
  EXPECT_TRUE(d->Exists());  // the subfolder is kept
  EXPECT_EQ(Supports<IToolboxPresetDropDescription>(gold)->GetDropDescriptionWithInsertPlaceholder(), "Rahmen %1");
  Supports<IHasPresetDescriptor>(gold)->SetCaption("Gold");
  // The new caption has to show in the item's own text, which was "gold" from the file name.
  EXPECT_EQ(Text(gold), "Gold");

  // Loads the masks without a category. The presets then stand at the top level, with no "Masken"
  // subcategory around them, so item 0 is already the oval.
  IPtr<ITree> masks = LoadMaskPresets();
  ASSERT_EQ(masks->GetItems()->Count(), 1);
  IPtr<ITreeItem> oval = masks->GetItems()->GetItem(0);
  EXPECT_TRUE(Supports<IUserToolboxPreset>(oval));
  EXPECT_EQ(Supports<IClassKey>(oval)->GetClassKey(), MaskPresetClassKey);
  EXPECT_EQ(Supports<IHasPresetDescriptor>(oval)->CreatePresetDescriptor()->GetAccess(), TPresetAccessType::paUser);
  EXPECT_EQ(Supports<IToolboxPresetDropDescription>(oval)->GetDropDescription(), "Maske");
}

TEST_F(ToolboxCategoryTest, LoadsOnceUntilInvalidated) {
  Put("app/Masks/a.png");
  IPtr<IToolboxCategory> masks(Make<TIBitmapFXMaskToolboxCategory>().get());
  EXPECT_EQ(Dump(masks->GetPresets()->GetItems()), "Masken(a)");
  Put("app/Masks/b.png");
  // b.png is on disk by now, but the category answers from what it loaded before.
  EXPECT_EQ(Dump(masks->GetPresets()->GetItems()), "Masken(a)");
  masks->InvalidatePresets();
  // Still one top item: the reload replaces the old "Masken" subcategory instead of adding a
  // second one.
  EXPECT_EQ(masks->GetPresets()->GetItems()->Count(), 1);
  EXPECT_EQ(Dump(masks->GetPresets()->GetItems()), "Masken(a b)");
  Put("user/Masks/u.png");
  // Invalidating the user part is enough to bring in the new user file; the shipped masks a and b
  // must still be there afterwards.
  masks->InvalidateUserPresets();
  EXPECT_EQ(Dump(masks->GetPresets()->GetItems()), "Masken(a b) Eigene Masken(u)");
}

// Writes one entry per message into a log that several instances can share, so the order across
// channels can be checked too. Name says which channel an instance listens to.
struct TChannelLog {
  void Changed(const IPtr<IChangeNotification>& Info) {
    // One notification can carry several messages, and each gets its own entry.
    IPtr<IMessageList> list = Info->GetNotifications();
    for (int i = 0; i < list->GetCount(); ++i) {
      std::string entry = Name;
      // The number is added only if the message carries one: a removal logs "removed=3", while an
      // added item logs just "added".
      if (auto n = Supports<IDataContainer<int>>(list->Get(i)->GetData())) entry += "=" + std::to_string(n->GetValue());
      Log->push_back(entry);
    }
  }
  std::string Name;
  std::vector<std::string>* Log;
};

TEST_F(ToolboxCategoryTest, BrokerReportsAddsAndRemovalsWithTheIndex) {
  for (const char* f : {"a", "b", "c", "d"}) Put(std::string("app/Masks/") + f + ".png");
  IPtr<IToolboxCategory> masks(Make<TIBitmapFXMaskToolboxCategory>().get());
  IPtr<ITreeItemList> top = masks->GetPresets()->GetItems();
  // This is the inner list of "Masken" holding a to d, while the callbacks sit on the category's
  // broker. Changes in a nested list therefore have to travel up to the category.
  IPtr<ITreeItemList> list = top->GetItem(0)->GetItems();
  std::vector<std::string> log;
  TChannelLog added{"added", &log}, removed{"removed", &log}, changed{"changed", &log};
  IPtr<INotificationBroker> broker = masks->GetNotificationBroker();
  broker->GetBroker("tbcItemAdded")->AddCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(&added), nullptr);
  broker->GetBroker("tbcItemRemoved")->AddCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(&removed), nullptr);
  broker->GetBroker("tbcItemChanged")->AddCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(&changed), nullptr);
  list->Add(IPtr<ITreeItem>(Make<TBitmapFXMaskToolboxPreset>().get()));
  EXPECT_EQ(log, (std::vector<std::string>{"added", "changed"}));
  log.clear();
  list->Delete(3);
  // The index reported is the one passed to Delete, and the general change message comes after the
  // specific one, as it did for the add.
  EXPECT_EQ(log, (std::vector<std::string>{"removed=3", "changed"}));
  // The loggers and the log are declared after the category and so are destroyed before it; a
  // callback left in place would point at dead objects. RemoveCallback is given a newly made
  // callback for the same method and object.
  for (auto* l : {&added, &removed, &changed}) {
    broker->GetBroker(l == &added ? "tbcItemAdded" : l == &removed ? "tbcItemRemoved" : "tbcItemChanged")
        ->RemoveCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(l));
  }
}

// Loading announces every item once: the sort after the scan, finding the files already in
// caption order, leaves the lists alone rather than adding every item a second time.
TEST_F(ToolboxCategoryTest, LoadingAnnouncesEachItemOnce) {
  struct Case {
    std::vector<std::string> files;
    int items;  // subcategories and presets the tree ends up with
  } cases[] = {
      {{"a", "b", "c", "d"}, 5},
      {{"01.Gold/g1", "01.Gold/g2", "Silver/s1", "x"}, 7},
      // Captions out of the files' order ("b" before "B 2" by name, after it by caption)
      // are sorted and announced again; only those lists.
      {{"b", "B 2"}, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    fs::remove_all(dir.Path());
    for (const char* r : {"app", "user", "common"}) fs::create_directories(dir.Path() / r);
    for (const std::string& f : c.files) Put("app/Masks/" + f + ".png");
    IPtr<IToolboxCategory> masks(Make<TIBitmapFXMaskToolboxCategory>().get());
    std::vector<std::string> log;
    TChannelLog added{"added", &log};
    IPtr<INotificationBroker> broker = masks->GetNotificationBroker();
    // Subscribe before the first GetPresets call, since that call does the loading and its
    // messages would otherwise be missed.
    broker->GetBroker("tbcItemAdded")->AddCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(&added), nullptr);
    IPtr<ITree> tree = masks->GetPresets();
    int items = 0;
    // A std::function, because a lambda stored with auto could not call itself by name.
    std::function<void(const IPtr<ITreeItemList>&)> count = [&](const IPtr<ITreeItemList>& list) {
      for (int i = 0; list && i < list->Count(); ++i) {
        ++items;
        if (list->GetItem(i)->HasChildren()) count(list->GetItem(i)->GetItems());
      }
    };
    count(tree->GetItems());
    EXPECT_EQ(items, c.items);
    // n was already raised at the top of the loop, so 3 means the third row. Its 3 items are
    // announced once, and the 2 in the list that had to be sorted a second time, which makes 5
    // messages.
    const int expected = n == 3 ? c.items + 2 : c.items;
    EXPECT_EQ(int(log.size()), expected);
    broker->GetBroker("tbcItemAdded")->RemoveCallback(MakeChangeNotifyMethod<&TChannelLog::Changed>(&added));
  }
}

// Logs "main" or "other" for each notification by the thread it arrives on.
struct TThreadLog {
  void Changed(const IPtr<IChangeNotification>&) { Log->push_back(TMainThread::Instance().IsMainThread() ? "main" : "other"); }
  std::vector<std::string>* Log;
};

TEST_F(ToolboxCategoryTest, AsyncLoadMergesOnTheMainThreadAndLaterRequestsAnswerAtOnce) {
  Put("app/Masks/a.png");
  IPtr<TIBitmapFXMaskToolboxCategory> masks = Make<TIBitmapFXMaskToolboxCategory>();
  IPtr<IAsyncToolboxCategory> async(masks.get());
  // The merge adds the loaded items to the category's tree; the broker says so, on this thread.
  std::vector<std::string> log;
  TThreadLog added{&log};
  masks->GetNotificationBroker()->GetBroker("tbcItemAdded")->AddCallback(
      MakeChangeNotifyMethod<&TThreadLog::Changed>(&added), nullptr);
  // Written by the callback on another thread. The plain variables below have no protection of
  // their own, so they may be read only after CancelGetPresetsAsync has returned.
  std::atomic<int> calls{0};
  std::thread::id cbThread;
  // Bare addresses for comparing identity later; they are not dereferenced outside the callback.
  ITree* cbTree = nullptr;
  ITreeItem* cbItem = nullptr;
  IPtr<IAsyncRequest> r = async->GetPresetsAsync([&](const IPtr<ITree>& tree, TGetPresetsRequestData* data) {
    ++calls;
    cbThread = std::this_thread::get_id();
    cbTree = tree.get();
    cbItem = tree->GetItems()->Count() ? tree->GetItems()->GetItem(0).get() : nullptr;
    EXPECT_TRUE(data->FDone);
    EXPECT_EQ(Dump(tree->GetItems()), "Masken(a)");
  });
  // Cancelling waits for the load; the callback still ran and the tree is merged.
  async->CancelGetPresetsAsync(r);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(cbThread, std::this_thread::get_id());
  // The tree holds two items, "Masken" and a, but only one is announced: the subcategory arrives
  // with its child already in it. A synchronous load announces each item separately.
  EXPECT_EQ(log, (std::vector<std::string>{"main"})) << "one item merged, on the main thread";
  // A preset added now is not seen: the merge left the category loaded, so nothing loads again
  // (were the merge missing, this request would load the folder afresh and find b).
  Put("app/Masks/b.png");
  IPtr<ITree> merged = masks->GetPresets();
  EXPECT_EQ(Dump(merged->GetItems()), "Masken(a)");
  EXPECT_NE(static_cast<ITree*>(merged.get()), cbTree) << "the pool thread loads into a tree of its own";
  ASSERT_EQ(merged->GetItems()->Count(), 1);
  EXPECT_EQ(merged->GetItems()->GetItem(0).get(), cbItem) << "its items move into the category's tree";
  // The category outlives the logger, so the callback has to go before the logger does.
  masks->GetNotificationBroker()->GetBroker("tbcItemAdded")->RemoveCallback(
      MakeChangeNotifyMethod<&TThreadLog::Changed>(&added));

  IPtr<ITree> seen;
  // The category is loaded now, so the callback runs inside this call. That is why seen can be
  // used straight afterwards, without waiting.
  IPtr<IAsyncRequest> r2 = async->GetPresetsAsync([&](const IPtr<ITree>& tree, TGetPresetsRequestData* data) {
    seen = tree;
    EXPECT_TRUE(data->FCompletedSynchronously);
  });
  EXPECT_TRUE(r2->IsCompleted());
  EXPECT_TRUE(r2->AsyncWaitHandle()->IsSet());
  // Unlike the first request, this one hands out the category's own tree and not a separate one.
  EXPECT_EQ(seen.get(), masks->GetPresets().get());
}

TEST_F(ToolboxCategoryTest, ToolboxKeepsOneCategoryList) {
  IPtr<TToolbox> box = Make<TToolbox>();
  box->GetCategories()->Add(IPtr<IInterface>(ToIInterface(Make<TIBitmapFXFrameToolboxCategory>().get())));
  // If each call made a new list, the category added above would be lost and the count below would
  // be 0.
  EXPECT_EQ(box->GetCategories().get(), box->GetCategories().get());
  EXPECT_EQ(box->GetCategories()->GetCount(), 1);
}

}  // namespace

}  // namespace toolbox_category_test
