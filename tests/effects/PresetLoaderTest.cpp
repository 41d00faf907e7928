// The preset loaders chosen by a descriptor's kind: which kinds have one, and the trees the
// mask, frame and effect loaders fill from fixture preset roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/BitmapFX.Presets.Loader.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DirManager.h"
#include "framework/FileNameInt.h"
#include "framework/InterfaceFactory.h"
#include "platform/MainThread.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace preset_loader_test {

namespace {

namespace fs = std::filesystem;
constexpr NativeUInt kTestOwner = 0x7E570163u;

class PresetLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMainThread::Instance().MarkMainThread();
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IDirManager::IID, IPtr<IInterface>(ToIInterface(dirs.get())),
                                             kTestOwner);
    // Effect presets hold an editor property, which reports its changes.
    GetInterfaceFactory()->RegisterOnDemand(IChangeNotifier::IID, IPtr<ICreator>(New<TIChangeNotifierCreator>()),
                                            kTestOwner);
    dirs->SetDir("APP_BITMAPFX", (dir.Path() / "app").string(), 0);
    dirs->SetDir("USER_BITMAPFX", (dir.Path() / "user").string(), 0);
    dirs->SetDir("GLOBAL_BITMAPFX", (dir.Path() / "common").string(), 0);
    for (const char* f : {"app/Masks/b.png", "common/Masks/a.jpg", "user/Masks/mine.gif", "app/Masks/notes.txt",
                          "app/Frames/gold.ini", "common/Frames/wood.ini", "user/Frames/my.ini", "app/Frames/g.png",
                          "app/Effects/warm.BitmapFX", "common/Effects/cool.BitmapFX", "user/Effects/own.BitmapFX",
                          "user/Effects/readme.txt"}) {
      const fs::path p = dir.Path() / f;
      fs::create_directories(p.parent_path());
      testsupport::WriteFile(p, "x");
    }
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }

  // The top level of a loaded tree: each preset's file name, "*" marking a user preset,
  // sorted.
  static std::vector<std::string> TopLevel(const IPtr<ITree>& Tree) {
    std::vector<std::string> names;
    IPtr<ITreeItemList> items = Tree->GetItems();
    for (int i = 0; i < items->Count(); ++i) {
      IPtr<ITreeItem> item = items->GetItem(i);
      IPtr<IFilename> file = Supports<IFilename>(item);
      std::string name = file ? fs::path(file->GetFilename()).filename().string() : "?";
      if (Supports<IUserToolboxPreset>(item)) name += "*";
      if (item->HasChildren() && item->GetItems()->Count() > 0) name += "+";
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TDirManager> dirs = Make<TDirManager>();
};

using TNames = std::vector<std::string>;

TEST_F(PresetLoaderTest, LoaderClassesByKind) {
  using TP = TPresetType;
  using TA = TPresetAccessType;
  struct {
    TP type;
    TA access;
    bool has;
    TNames presets;
  } cases[] = {
      // Masks and frames: all three roots whatever the access type, users' presets marked.
      {TP::ptMask, TA::paShipped, true, {"a.jpg", "b.png", "mine.gif*"}},
      {TP::ptMask, TA::paLocal, true, {"a.jpg", "b.png", "mine.gif*"}},
      {TP::ptFrame, TA::paUser, true, {"gold.ini", "my.ini*", "wood.ini"}},
      // Effect presets: the one folder of the access type; a local loader has none.
      {TP::ptEffect, TA::paShipped, true, {"warm.BitmapFX"}},
      {TP::ptEffect, TA::paGlobal, true, {"cool.BitmapFX"}},
      {TP::ptEffect, TA::paUser, true, {"own.BitmapFX"}},
      {TP::ptEffect, TA::paLocal, true, {}},
      {TP::ptImage, TA::paShipped, false, {}},
      {TP::ptUnknown, TA::paShipped, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TBitmapFXPresetDescriptor::PresetTypeToString(c.type) + " " +
                 TBitmapFXPresetDescriptor::PresetAccessTypeToString(c.access));
    TBitmapFXPresetLoaderClass cls = GetPresetLoaderClass(c.type);
    ASSERT_EQ(cls != nullptr, c.has);
    if (!cls) continue;
    std::unique_ptr<TBitmapFXPresetLoader> loader = cls(c.type, c.access);
    EXPECT_EQ(loader->GetPresetType(), c.type);
    EXPECT_EQ(loader->GetPresetAccess(), c.access);
    IPtr<ITree> tree = loader->Load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(TopLevel(tree), c.presets);
    // Each load is a new tree.
    EXPECT_NE(loader->Load().get(), tree.get());
  }
  // The loader classes are distinct; the base knows no kind and loads nothing.
  EXPECT_NE(GetPresetLoaderClass(TPresetType::ptMask), GetPresetLoaderClass(TPresetType::ptFrame));
  EXPECT_NE(GetPresetLoaderClass(TPresetType::ptMask), GetPresetLoaderClass(TPresetType::ptEffect));
  TBitmapFXPresetLoader base(TPresetType::ptMask, TPresetAccessType::paShipped);
  EXPECT_EQ(base.Load()->GetItems()->Count(), 0);
}

// A missing kind folder gives an empty tree, not a failure.
TEST_F(PresetLoaderTest, MissingFoldersGiveEmptyTrees) {
  fs::remove_all(dir.Path() / "app");
  fs::remove_all(dir.Path() / "user");
  fs::remove_all(dir.Path() / "common");
  for (TPresetType t : {TPresetType::ptMask, TPresetType::ptFrame, TPresetType::ptEffect}) {
    IPtr<ITree> tree = GetPresetLoaderClass(t)(t, TPresetAccessType::paShipped)->Load();
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->GetItems()->Count(), 0);
  }
}

}  // namespace

}  // namespace preset_loader_test
