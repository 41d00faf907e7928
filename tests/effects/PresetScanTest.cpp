// The preset folder scan over fixture folders: language variants, ignore files, folder
// subcategories, the string routines, and bad entries (links out of the folder, FIFOs,
// folders named like presets, non-UTF-8 names, a creator that raises).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/ToolboxImp.h"
#include "framework/FileNameInt.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace preset_scan_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;
constexpr NativeUInt kTestOwner = 0x7E570162u;

// A preset: a tree item bound to its file, captioned by the file name.
class TFilePreset : public TCustomTreeItem, public IHasVFSFile, public ITextReadOnly {
 public:
  PWK_QUERY_INTERFACES(TCustomTreeItem, IHasVFSFile, ITextReadOnly)
  void SetVFSFile(const IPtr<IVFSFile>& F) override { FFile = F; }
  IPtr<IVFSFile> GetVFSFile() override { return FFile; }
  std::string GetText() override { return TVFSTools::ExtractFilename(FFile->GetVirtualURI()); }

 private:
  IPtr<IVFSFile> FFile;
};

class TPresetCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override {
    if (FailAfter >= 0 && Made++ >= FailAfter) throw std::runtime_error("creator failed");
    return IPtr<IInterface>(ToIInterface(Make<TFilePreset>().get()));
  }
  int FailAfter = -1, Made = 0;
};

std::string Text(const IPtr<ITreeItem>& item) { return Supports<ITextReadOnly>(item)->GetText(); }

// "caption(children...)" of a list, for comparing whole trees.
std::string Dump(const IPtr<ITreeItemList>& list) {
  std::string s;
  for (int i = 0; list && i < list->Count(); ++i) {
    IPtr<ITreeItem> item = list->GetItem(i);
    if (i) s += " ";
    s += Text(item);
    if (Supports<IToolboxSubCategory>(item)) s += "(" + Dump(item->GetItems()) + ")";
  }
  return s;
}

class PresetScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    root = (dir.Path() / "Frames").string() + "/";
    fs::create_directories(root);
    saved = DefaultInstance().GetCurrentLanguage();
  }
  void TearDown() override {
    DefaultInstance().UseLanguage(saved);
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }
  void Put(const std::string& rel) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    WriteFile(p, "x");
  }
  std::string Scan(const std::string& lang, const std::string& mask = "*.ini", const std::string& sub = "") {
    DefaultInstance().UseLanguage(lang);
    IPtr<ITree> tree(Make<TInterfacedTree>().get());
    TToolBoxFilePresetLoader loader;
    loader.LoadPresets(root, mask, tree, IPtr<ICreator>(creator.get()), true, false, sub, false, 0);
    TBaseToolBoxPresetLoader::Sort(tree);
    return Dump(tree->GetItems());
  }

  TempDir dir;
  std::string root, saved;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TPresetCreator> creator = Make<TPresetCreator>();
};

TEST_F(PresetScanTest, LanguageVariantsCollapseIntoTheUsersLanguage) {
  struct Case {
    std::vector<std::string> files;
    std::string lang, expected;
  } cases[] = {
      {{"a.ini", "a_de.ini", "a_en.ini"}, "de", "a_de.ini"},
      {{"a.ini", "a_de.ini", "a_en.ini"}, "fr", "a_en.ini"},
      {{"a.ini", "a_en.ini"}, "de", "a.ini"},
      {{"a.ini", "a_de.ini"}, "fr", "a.ini"},
      {{"a.ini", "a_de.ini", "a_en.ini"}, "en", "a_en.ini"},
      // Not a language code: a preset of its own.
      {{"a.ini", "a_xy.ini"}, "de", "a.ini a_xy.ini"},
      // Only sorted neighbours group: a2 sorts between a and a_de.
      {{"a.ini", "a2.ini", "a_de.ini"}, "de", "a.ini a2.ini a_de.ini"},
      // An underscore that is not the last one names no language.
      {{"a_de_x.ini"}, "de", "a_de_x.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.expected);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& f : c.files) Put(f);
    EXPECT_EQ(Scan(c.lang), c.expected);
  }
}

TEST_F(PresetScanTest, IgnoreFilesHideOnlyTheirOwnFile) {
  Put("frame.ini");
  Put("frame.ini.ignore");
  Put("other.ini");
  Put("other.ignore");
  EXPECT_EQ(Scan("de"), "other.ini");
}

// A group of variants ends with its folder, a hidden or refused variant takes no part in
// its group's choice, and the walk over a group picks as the whole group would.
TEST_F(PresetScanTest, VariantGroupsEndAtTheirFolderAndLeaveOutHiddenFiles) {
  struct Case {
    std::vector<std::string> files;
    std::string lang, expected;
    const char* fifo = nullptr;  // made a FIFO (never a preset) instead of a file
  } cases[] = {
      {{"x/a.ini", "x/a_de.ini", "y/a.ini", "y/a_en.ini"}, "de", "x(a_de.ini) y(a.ini)"},
      {{"x/a.ini", "x/a_de.ini", "y/a.ini", "y/a_en.ini"}, "fr", "x(a.ini) y(a_en.ini)"},
      {{"x/a_de.ini", "y/a_de.ini"}, "de", "x(a_de.ini) y(a_de.ini)"},
      {{"b_de.ini", "b_en.ini"}, "it", "b_en.ini"},
      {{"b_de.ini", "b_en.ini"}, "de", "b_de.ini"},
      {{"c.ini", "c_de.ini", "c_en.ini", "c_fr.ini"}, "fr", "c_fr.ini"},
      {{"c.ini", "c_de.ini", "c_en.ini", "c_fr.ini"}, "es", "c_en.ini"},
      {{"a.ini", "a_de.ini", "a_de.ini.ignore"}, "de", "a.ini"},
      {{"a.ini", "a_de.ini", "a_en.ini", "a.ini.ignore"}, "it", "a_en.ini"},
      {{"a.ini", "a_en.ini"}, "fr", "a.ini", "a_en.ini"},
      {{"a.ini", "a_de.ini", "b.ini"}, "de", "a.ini b.ini", "a_de.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.expected);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& f : c.files) {
      if (c.fifo && f == c.fifo) {
        ASSERT_EQ(::mkfifo((fs::path(root) / f).c_str(), 0600), 0);
      } else {
        Put(f);
      }
    }
    EXPECT_EQ(Scan(c.lang), c.expected);
  }
}

TEST_F(PresetScanTest, FoldersBecomeLowerCaseSubcategoriesWithoutOrderNumbers) {
  Put("01.Classic/Gold/g1.ini");
  Put("01.Classic/Gold/g2.ini");
  Put("2019/y.ini");
  Put("3D/z.ini");
  Put("B.ini");
  Put("a.ini");
  // The top level of a plain tree keeps the scan's order (files by name, case ignored).
  EXPECT_EQ(Scan("de"), "classic(gold(g1.ini g2.ini)) 2019(y.ini) 3d(z.ini) a.ini B.ini");
}

// Subcategories by folder: a folder's files share one, also when a subfolder's files come
// between them or another folder normalizes to the same caption; a loader that renames the
// subcategories it makes finds none of them again, so every file gets a new one.
class TRenamingLoader : public TToolBoxFilePresetLoader {
 public:
  void InitSubCategory(const IPtr<IToolboxSubCategory>& SubCategory) override {
    if (IPtr<IText> t = Supports<IText>(SubCategory)) t->SetText("<" + t->GetText() + ">");
  }
};

TEST_F(PresetScanTest, EachFolderFindsItsSubcategoryForEveryFile) {
  struct Case {
    std::vector<std::string> files;
    bool renaming;
    std::string expected;
  } cases[] = {
      {{"01.Gold/a.ini", "01.Gold/b/c.ini", "01.Gold/d.ini", "02.gold/e.ini", "Gold/f.ini", "g.ini"}, false,
       "gold(a.ini b(c.ini) d.ini e.ini f.ini) g.ini"},
      {{"s1/x.ini", "s2/y.ini", "s1/z.ini"}, false, "s1(x.ini z.ini) s2(y.ini)"},
      {{"set/a.ini", "set/b.ini", "set/c.ini"}, true, "<set>(a.ini) <set>(b.ini) <set>(c.ini)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& f : c.files) Put(f);
    IPtr<ITree> tree(Make<TInterfacedTree>().get());
    std::unique_ptr<TToolBoxFilePresetLoader> loader =
        c.renaming ? std::make_unique<TRenamingLoader>() : std::make_unique<TToolBoxFilePresetLoader>();
    loader->LoadPresets(root, "*.ini", tree, IPtr<ICreator>(creator.get()), true, false, "", false, 0);
    TBaseToolBoxPresetLoader::Sort(tree);
    EXPECT_EQ(Dump(tree->GetItems()), c.expected);
  }
}

TEST_F(PresetScanTest, NamedSubcategoryOnlyWithFilesOrWhenAskedForEmpty) {
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  TToolBoxFilePresetLoader loader;
  EXPECT_FALSE(loader.LoadPresets(root, "*.ini", tree, IPtr<ICreator>(creator.get()), true, false, "Eigene Rahmen",
                                  false, 0));
  EXPECT_EQ(tree->GetItems()->Count(), 0);
  // Files that are all left out (here ignored) yield no preset, so no subcategory either.
  Put("gone.ini");
  Put("gone.ini.ignore");
  EXPECT_FALSE(loader.LoadPresets(root, "*.ini", tree, IPtr<ICreator>(creator.get()), true, false, "Eigene Rahmen",
                                  false, 0));
  EXPECT_EQ(tree->GetItems()->Count(), 0);
  fs::remove(fs::path(root) / "gone.ini");
  fs::remove(fs::path(root) / "gone.ini.ignore");
  IPtr<IToolboxSubCategory> made = loader.LoadPresets(root, "*.ini", tree, IPtr<ICreator>(creator.get()), true, false,
                                                      "Eigene Rahmen", true, 0);
  ASSERT_TRUE(made);
  EXPECT_EQ(Dump(tree->GetItems()), "eigene rahmen()");
  EXPECT_EQ(loader.GetSubCategory(tree, "eigene rahmen").get(), made.get());
  EXPECT_FALSE(loader.GetSubCategory(tree, "Eigene Rahmen"));
  Put("x.ini");
  IPtr<IToolboxSubCategory> found =
      loader.LoadPresets(root, "*.ini", tree, IPtr<ICreator>(creator.get()), true, false, "Eigene Rahmen", false, 0);
  EXPECT_EQ(found.get(), made.get());
  EXPECT_EQ(Dump(tree->GetItems()), "eigene rahmen(x.ini)");
}

TEST_F(PresetScanTest, BadEntriesAreSkippedAndTheRestLoads) {
  Put("good.ini");
  fs::path outside = dir.Path() / "outside.ini";
  WriteFile(outside, "x");
  fs::create_symlink(outside, fs::path(root) / "link-out.ini");
  fs::create_directories(fs::path(root) / "folder.ini");
  ASSERT_EQ(::mkfifo((fs::path(root) / "fifo.ini").c_str(), 0600), 0);
  std::string bad = root + "bad\xff\xfe.ini";
  WriteFile(bad, "x");
  // A link back up: a loop for a walker that follows links.
  fs::create_directory_symlink(root, fs::path(root) / "loop");
  EXPECT_EQ(Scan("de"), "good.ini");
}

// Where a link leads decides, for every file of every folder of one scan: a link to a
// preset inside the folder stays, a link leading out goes, and a file beside a link is
// judged by its own place.
TEST_F(PresetScanTest, LinksAreJudgedByWhereTheyLead) {
  struct Case {
    const char* What;
    std::function<void(const fs::path& Root, const fs::path& Outside)> Make;
    std::string Want;
  } cases[] = {
      {"a link to a preset of the folder", [](const fs::path& r, const fs::path&) {
         fs::create_symlink(r / "a.ini", r / "b.ini");
       }, "a.ini b.ini"},
      {"links in a subfolder, in and out", [](const fs::path& r, const fs::path& o) {
         fs::create_directories(r / "Sub");
         WriteFile(r / "Sub" / "c.ini", "x");
         fs::create_symlink(r / "Sub" / "c.ini", r / "Sub" / "d.ini");
         fs::create_symlink(o / "far.ini", r / "Sub" / "e.ini");
       }, "a.ini sub(c.ini d.ini)"},
      {"a link to a folder outside", [](const fs::path& r, const fs::path& o) {
         fs::create_directory_symlink(o, r / "Away");
       }, "a.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path outside = dir.Path() / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "far.ini", "x");
    Put("a.ini");
    c.Make(fs::path(root), outside);
    EXPECT_EQ(Scan("de"), c.Want);
  }
}

TEST_F(PresetScanTest, ARaisingCreatorEndsOnlyThatFolderScan) {
  Put("a.ini");
  Put("b.ini");
  Put("c.ini");
  creator->FailAfter = 1;
  testing::internal::CaptureStderr();
  std::string got = Scan("de");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "a.ini");
  EXPECT_NE(err.find("creator failed"), std::string::npos);
  creator->FailAfter = -1;
  EXPECT_EQ(Scan("de"), "a.ini b.ini c.ini");
}

TEST_F(PresetScanTest, AMissingFolderYieldsNothing) {
  root = (dir.Path() / "nowhere").string() + "/";
  EXPECT_EQ(Scan("de"), "");
}

TEST(PresetScanStrings, NormalizeFolderNameAndPosUpperFrom) {
  TToolBoxFilePresetLoader loader;
  struct {
    const char* in;
    const char* out;
  } names[] = {{"01.Classic", "Classic"}, {"2019", "2019"}, {"3D", "3D"}, {" Gold ", "Gold"}, {"\\x/", "x"},
               {"12.", ""}};
  for (auto& n : names) EXPECT_EQ(loader.NormalizeFolderName(n.in), n.out) << n.in;
  EXPECT_EQ(PosUpperFrom("B", "abc", 1), 4);   // match at 2, reported as 2 + 2
  EXPECT_EQ(PosUpperFrom("C", "abcabc", 4), 8);
  EXPECT_EQ(PosUpperFrom("b", "abc", 1), 0);   // SubStr itself is not upper-cased
  EXPECT_EQ(PosUpperFrom("", "abc", 1), 0);
  EXPECT_EQ(PosUpperFrom("X", "abc", 99), 0);
}

TEST(PresetScanStrings, SubcategoriesSortByCaptionIgnoringCase) {
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  TBaseToolBoxPresetLoader loader;
  IPtr<ITreeItem> top = loader.ForceSubCategoryTreeItem(tree, nullptr, "Top");
  for (const char* c : {"b", "A", "c"}) loader.ForceSubCategoryTreeItem(tree, top, c);
  TBaseToolBoxPresetLoader::Sort(tree);
  EXPECT_EQ(Dump(tree->GetItems()), "top(a() b() c())");
  EXPECT_EQ(loader.ForceSubCategoryTreeItem(tree, nullptr, "TOP\\\\B").get(),
            loader.FindSubCategory(tree, top, "b", false).get());
}

}  // namespace

}  // namespace preset_scan_test
