/*
 * Checks a handler that serves names of the "app" scheme out of a tree whose folders hold single
 * files or enumerator factories. The fixture registers it in a process-wide file system beside two
 * disk handlers, so a test can reach mounted content through TVFSTools and List or straight
 * through the handler. The TVFSTools calls are handed no file system, so they depend on SetUp
 * having published one and on TearDown withdrawing it before the next test. A recording factory
 * set between the tree and the disk shows what a request became on its way down. The MountTree
 * tests at the end need no fixture and, but for one handler call, work on a bare tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "framework/Classes.h"
#include "framework/InterfaceFactory.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/VFSTestSupport.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace mount_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// SetUp registers the singleton under this owner and TearDown clears by it, so both must use the
// same value or the registration outlives the test.
constexpr NativeUInt kTestOwner = 0x7E570106u;


// A factory that passes every request on to another one and records what it was asked.
class TRecordingFactory : public TInterfacedObject, public IVFSPathContentEnumeratorFactory {
 public:
  // One request with its arguments as they arrived, before the inner factory sees them.
  struct TCall {
    std::string Path, Pattern;
    TVirtualFileSystemEnumerationOptions Options;
  };
  // AInner may be null: CreateEnumerator then answers null, or throws first when AFails is set.
  explicit TRecordingFactory(IPtr<IVFSPathContentEnumeratorFactory> AInner, bool AFails = false)
      : FInner(std::move(AInner)), FFails(AFails) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSPathContentEnumeratorFactory)

  IPtr<IVFSPathContentEnumerator> CreateEnumerator(const std::string& Path, const std::string& Pattern,
                                                   TVirtualFileSystemEnumerationOptions Options) override {
    // Recorded before the throw, so a failing factory still counts as asked;
    // AFailingSourceListsNothing relies on that.
    Calls.push_back({Path, Pattern, Options});
    if (FFails) throw std::runtime_error("source gone");
    return FInner ? FInner->CreateEnumerator(Path, Pattern, Options) : nullptr;
  }

  // In the order of the requests. Public so that a test can read it and clear it between two
  // listings.
  std::vector<TCall> Calls;

 private:
  IPtr<IVFSPathContentEnumeratorFactory> FInner;
  bool FFails;
};

// A process-wide file system with the two file-system handlers and a mount handler, and
// a folder of presets:
//   presets/frames/a.png, presets/frames/Wood/x.png, presets/frames/Oak/Y.PNG,
//   presets/masks/m.png, presets/masks/Sub/n.png
class MountTest : public ::testing::Test {
 protected:
  // The handlers go in before the file system is published, so whoever fetches the singleton finds
  // them in place. Nothing is mounted here; a test does its own mounting.
  void SetUp() override {
    vfs->RegisterProtocolHandler(plain);
    vfs->RegisterProtocolHandler(Make<TVFSFileUriProtocolHandler>());
    // The file system gets the same object that the tests hold in mount, so what a test mounts
    // there is seen by lookups through TVFSTools.
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(mount));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    Write("presets/frames/a.png", "A");
    Write("presets/frames/Wood/x.png", "wood x");
    Write("presets/frames/Oak/Y.PNG", "oak y");
    Write("presets/masks/m.png", "mask m");
    Write("presets/masks/Sub/n.png", "mask n");
  }
  // Runs before the fixture's members are destroyed, so the process-wide registration is gone by
  // the time the fixture drops its own references.
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }

  // Makes the parent folders first, so a name such as "loose/a.txt" needs no preparation. Names
  // are relative to the temporary folder.
  void Write(const std::string& name, const std::string& content) {
    fs::create_directories((dir.Path() / name).parent_path());
    WriteFile(dir.Path() / name, content);
  }
  std::string Local(const std::string& name) const { return dir.File(name); }

  // The options here belong to the disk enumerator underneath. The ones that end up in Calls come
  // from the request and can differ, as WorkedExample shows.
  IPtr<TRecordingFactory> Recording(const std::string& localFolder, bool recursive = true) {
    TVirtualFileSystemEnumerationOptions options =
        recursive ? TVirtualFileSystemEnumerationOptions{vfseoRecursive, vfseoFiles}
                  : TVirtualFileSystemEnumerationOptions{vfseoFiles};
    return Make<TRecordingFactory>(FileSystemEnumerator(Local(localFolder), "*.*", options));
  }

  // The virtual names of a listing through the file system, in walk order.
  std::vector<std::string> List(const std::string& folder, const std::string& pattern,
                                TVirtualFileSystemEnumerationOptions options) {
    std::vector<std::string> names;
    // The enumerator starts before its first element, so MoveNext has to come before GetCurrent.
    // Order and duplicates are kept, because TwoFactoriesInOneFolder compares both.
    IPtr<IEnumerator<IVFSFile>> files = vfs->EnumerateFiles(folder, pattern, options);
    while (files->MoveNext()) names.push_back(files->GetCurrent()->GetVirtualURI());
    return names;
  }

  static std::string Content(const IPtr<IVFSFile>& file) { return FileContent(file); }

  // Declared first and therefore destroyed last: the fixture lets go of the file system and
  // handlers before the folder they read from.
  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<IVFSProtocolHandler> plain = Make<TVFSPlainFileSystemProtocolHandler>();
  IPtr<TVFSMountProtocolHandler> mount = Make<TVFSMountProtocolHandler>();
};

TEST_F(MountTest, WorkedExample) {
  // Each sub-folder of the presets folder becomes a factory of its own tree folder.
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile("app://presets/frames/Wood/x.png", {TVFSTools::gfoCheckExistence}, file));
  // A lookup answers with the folders in lower case, "Wood" becoming "wood", while a listing keeps
  // the spelling on disk, as RecursiveListingAsksEachFactoryOnce expects.
  EXPECT_EQ(file->GetVirtualURI(), "app://presets/frames/wood/x.png");
  EXPECT_EQ(Content(file), "wood x");

  IPtr<IStream> stream;
  ASSERT_TRUE(mount->OpenStream("app://presets/frames/Wood/x.png", stream));
  // "wood x" is 6 bytes long, so the stream and the file info must both report 6.
  EXPECT_EQ(stream->GetSize(), 6);
  TVFSFileInfo info;
  ASSERT_TRUE(mount->GetInfo("app://presets/frames/Wood/x.png", info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, 6);

  // The factory of /presets/frames is asked for the rest of the path, with the file name
  // as filter and without recursion.
  IPtr<TRecordingFactory> frames = Recording("presets/frames");
  // MountSubDirectories has already put a factory here, and the first mounted source answers
  // first. Without this step the recorder might never be asked.
  ASSERT_TRUE(mount->Unmount("presets/frames"));
  // Mount takes files as well as factories, so the recorder is converted explicitly to the
  // interface that is meant.
  ASSERT_TRUE(mount->Mount("presets/frames", IPtr<IVFSPathContentEnumeratorFactory>(frames)));
  ASSERT_TRUE(mount->OpenStream("app://presets/frames/Wood/x.png", stream));
  ASSERT_EQ(frames->Calls.size(), 1u);
  // The folder arrives in lower case, so the disk enumerator behind the recorder must itself find
  // "Wood" without regard to case.
  EXPECT_EQ(frames->Calls[0].Path, "wood");
  EXPECT_EQ(frames->Calls[0].Pattern, "x.png");
  EXPECT_TRUE(frames->Calls[0].Options == TVirtualFileSystemEnumerationOptions{vfseoFiles});
}

TEST_F(MountTest, NamesAreComparedWithoutRegardToCase) {
  ASSERT_TRUE(mount->Mount("Presets/Frames",
                           FileSystemEnumerator(Local("presets/frames"), "*.*", {vfseoRecursive, vfseoFiles})));
  struct Row {
    std::string Name, Content;
  };
  const Row rows[] = {
      {"app://presets/frames/wood/x.png", "wood x"},  // folder "Wood" on disk
      {"APP://PRESETS/FRAMES/WOOD/X.PNG", "wood x"},
      {"app://presets/frames/oak/y.png", "oak y"},  // "Oak/Y.PNG" on disk
      {"app://Presets/Frames/A.png", "A"},
      {"app://presets/frames/wood/missing.png", "<none>"},
      {"app://presets/frames/pine/x.png", "<none>"},
      {"app://presets/masks/m.png", "<none>"},  // not mounted
  };
  for (const Row& r : rows) {
    // A fresh pointer for each row, so that a hit in one row cannot pass for a hit in the next.
    // The result of GetFile is not needed, since the content tells hit from miss.
    IPtr<IVFSFile> file;
    TVFSTools::GetFile(r.Name, {TVFSTools::gfoCheckExistence}, file);
    EXPECT_EQ(Content(file), r.Content) << r.Name;
  }
}

TEST_F(MountTest, ExtractFilePath) {
  struct Row {
    std::string URI;
    TVFSExtractFilePath Options;
    std::string Expected;
  };
  const Row rows[] = {
      {"app://presets/frames/x.png", efpWithProtocol, "app://presets/frames"},
      {"app://presets/frames/x.png", efpWithoutProtocol, "presets/frames"},
      {"app://presets/", efpWithoutProtocol, "presets"},
      {"app://x.png", efpWithProtocol, ""},
      {"frames/x.png", efpWithoutProtocol, "frames/"},
      {"frames/x.png", efpWithProtocol, "frames/"},
      {"x.png", efpWithProtocol, ""},
      {"package://[p]/a/b.png", efpWithoutProtocol, "package://[p]/a/"},
  };
  for (const Row& r : rows) EXPECT_EQ(mount->ExtractFilePath(r.URI, r.Options), r.Expected) << r.URI;
  EXPECT_EQ(mount->ExtractFilename("app://presets/frames/x.png"), "x.png");
  // The last extension alone counts, and its case is kept: "x.tar.PNG" gives ".PNG".
  EXPECT_EQ(mount->ExtractFileExt("app://presets/frames/x.tar.PNG"), ".PNG");
  EXPECT_EQ(TVFSMountProtocolHandler::RemoveScheme("app://presets/x"), "presets/x");
  EXPECT_EQ(TVFSMountProtocolHandler::RemoveScheme("presets/x"), "presets/x");
  IPtr<IStringList> names = mount->GetProtocolNames();
  ASSERT_EQ(names->GetCount(), 1);
  EXPECT_EQ(names->Get(0), "app");
  // Refused although the scheme is the handler's own, so IsValidURI cannot be used to ask whether
  // this handler serves a name.
  EXPECT_FALSE(mount->IsValidURI("app://presets/x.png"));
}

TEST_F(MountTest, FilesAtTheRootAreFound) {
  IPtr<IVFSFile> file = TVFSTools::GetFile(Local("presets/frames/a.png"));
  // The empty folder name stands for the root.
  ASSERT_TRUE(mount->Mount("", file));
  IPtr<IVFSFile> found;
  ASSERT_TRUE(TVFSTools::GetFile("app://A.PNG", {TVFSTools::gfoCheckExistence}, found));
  EXPECT_EQ(Content(found), "A");
  // A lookup keeps the file name as it was asked for, "A.PNG", whereas the listing below gives the
  // mounted name, "a.png".
  EXPECT_EQ(found->GetVirtualURI(), "app://A.PNG");
  EXPECT_EQ(List("app://", "*.*", {vfseoFiles}), std::vector<std::string>{"app://a.png"});
}

// A file of the "app" namespace mounted into it would be served by following itself.
TEST_F(MountTest, AFileOfTheAppNamespaceIsNotMountedIntoIt) {
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  IPtr<IVFSFile> appFile;
  ASSERT_TRUE(TVFSTools::GetFile("app://presets/frames/a.png", {TVFSTools::gfoCheckExistence}, appFile));
  // Tried in the file's own folder and in an unrelated one: the refusal depends on the file's
  // scheme, not on where it would go.
  EXPECT_FALSE(mount->Mount("presets/frames", appFile));
  EXPECT_FALSE(mount->Mount("elsewhere", appFile));
  IPtr<IVFSFile> again;
  // The refused mounts must leave the tree as it was, so the same name still leads to the file on
  // disk.
  ASSERT_TRUE(TVFSTools::GetFile("app://presets/frames/a.png", {TVFSTools::gfoCheckExistence}, again));
  EXPECT_EQ(Content(again), "A");
}

TEST_F(MountTest, Resolve) {
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  // The closing slash makes "frames" the current folder, so "../masks/m.png" climbs to "presets"
  // and then enters "masks".
  const std::string base = "app://presets/frames/";
  struct Row {
    std::string Relative;
    TVFSResolveFileOptions Options;
    TVFSResolveFileResult Result;
    std::string Absolute;
  };
  // A name that stays inside the tree is always given back, even for a missing file: gone.png is
  // rfrResourceMissing when existence is checked and rfrUnknown when it is not. Three ".." from a
  // base two folders deep pass the root, which leaves no name at all.
  const Row rows[] = {
      {"../masks/m.png", {rfoCheckExistence}, rfrResourceFound, "app://presets/masks/m.png"},
      {"../Masks/Sub/N.png", {rfoCheckExistence}, rfrResourceFound, "app://presets/masks/sub/n.png"},
      {"./Wood/x.png", {rfoCheckExistence}, rfrResourceFound, "app://presets/frames/wood/x.png"},
      {"../masks/gone.png", {rfoCheckExistence}, rfrResourceMissing, "app://presets/masks/gone.png"},
      {"../masks/gone.png", {}, rfrUnknown, "app://presets/masks/gone.png"},
      {"APP://Presets/Masks/M.png", {rfoCheckExistence}, rfrResourceFound, "app://presets/masks/m.png"},
      // Above the root of the base, and names of other schemes or of the disk.
      {"../../../x.png", {}, rfrResourceMissing, ""},
      {"zip://[C::a.zip]/x.png", {}, rfrResourceMissing, ""},
      {R"(C:\x.png)", {}, rfrResourceMissing, ""},
      {"/etc/passwd", {}, rfrResourceMissing, ""},
  };
  for (const Row& r : rows) {
    // Filled beforehand, so the rows that expect an empty name prove that Resolve clears its
    // output on failure.
    std::string absolute = "junk";
    EXPECT_EQ(mount->Resolve(r.Relative, base, r.Options, absolute), r.Result) << r.Relative;
    EXPECT_EQ(absolute, r.Absolute) << r.Relative;
  }

  // Through an environment, as effects resolve the names they store.
  IPtr<IVFSFileEnvironment> env = TVFSTools::EnvironmentFromURIList({base});
  IPtr<IVFSFile> file;
  // Backslashes separate folders too on this route, so names stored in Windows style resolve
  // against the base.
  ASSERT_TRUE(TVFSTools::GetFile(R"(..\masks\m.png)", env, {TVFSTools::gfoCheckExistence}, file));
  EXPECT_EQ(file->GetVirtualURI(), "app://presets/masks/m.png");
  EXPECT_EQ(Content(file), "mask m");
}

TEST_F(MountTest, TwoFactoriesInOneFolder) {
  Write("first/same.png", "first");
  Write("first/only1.png", "1");
  Write("second/same.png", "second");
  Write("second/only2.png", "2");
  // The order of these two mounts is what the rest of the test measures.
  ASSERT_TRUE(mount->Mount("shared", FileSystemEnumerator(Local("first"), "*.*", {vfseoRecursive, vfseoFiles})));
  ASSERT_TRUE(mount->Mount("shared", FileSystemEnumerator(Local("second"), "*.*", {vfseoRecursive, vfseoFiles})));

  // Sources are listed one after the other in mount order and are not merged, so same.png appears
  // twice under one name.
  EXPECT_EQ(List("app://shared", "*.*", {vfseoFiles}),
            (std::vector<std::string>{"app://shared/only1.png", "app://shared/same.png", "app://shared/only2.png",
                                      "app://shared/same.png"}));
  // The first mounted source answers a name that both have.
  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile("app://shared/same.png", {TVFSTools::gfoCheckExistence}, file));
  EXPECT_EQ(Content(file), "first");
  // The first source has no only2.png, so the lookup must go on to the second.
  ASSERT_TRUE(TVFSTools::GetFile("app://shared/only2.png", {TVFSTools::gfoCheckExistence}, file));
  EXPECT_EQ(Content(file), "2");
}

TEST_F(MountTest, RecursiveListingAsksEachFactoryOnce) {
  Write("extra/e.png", "E");
  IPtr<TRecordingFactory> presets = Recording("presets");
  IPtr<TRecordingFactory> extra = Recording("extra");
  ASSERT_TRUE(mount->Mount("presets", IPtr<IVFSPathContentEnumeratorFactory>(presets)));
  // Makes /presets/frames a folder of the tree too.
  ASSERT_TRUE(mount->Mount("presets/frames", IPtr<IVFSPathContentEnumeratorFactory>(extra)));

  std::vector<std::string> names = List("app://presets/", "*.*", {vfseoRecursive, vfseoFiles});
  // The walk also enters /presets/frames, for which the presets factory is a candidate again. A
  // second call would list a.png, Oak and Wood twice.
  EXPECT_EQ(presets->Calls.size(), 1u);
  EXPECT_EQ(extra->Calls.size(), 1u);
  // Sorted so that the order of the sources does not matter here. The comparison is by byte, which
  // puts "Oak" and "Wood" before "a.png".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "app://presets/frames/Oak/Y.PNG",
                       "app://presets/frames/Wood/x.png",
                       "app://presets/frames/a.png",
                       "app://presets/frames/e.png",
                       "app://presets/masks/Sub/n.png",
                       "app://presets/masks/m.png",
                   }));

  // A listing of the sub-folder alone asks the factory above it for the rest of the path.
  presets->Calls.clear();
  names = List("app://presets/frames", "*.png", {vfseoFiles});
  ASSERT_EQ(presets->Calls.size(), 1u);
  EXPECT_EQ(presets->Calls[0].Path, "frames");
  EXPECT_EQ(presets->Calls[0].Pattern, "*.png");
  // The factory higher up is listed first, so a.png from presets comes before e.png from the
  // factory of the folder itself.
  EXPECT_EQ(names, (std::vector<std::string>{"app://presets/frames/a.png", "app://presets/frames/e.png"}));
}

TEST_F(MountTest, MountedFilesAreNamedAndFilteredByPattern) {
  Write("loose/a.txt", "a");
  Write("loose/b.txt", "b");
  Write("loose/c.png", "c");
  for (const char* name : {"a.txt", "b.txt", "c.png"})
    ASSERT_TRUE(mount->Mount("presets/loose", TVFSTools::GetFile(Local(std::string("loose/") + name))));
  // The typed null pointers choose between the two forms of Mount; each must refuse null.
  EXPECT_FALSE(mount->Mount("presets/loose", IPtr<IVFSFile>()));
  EXPECT_FALSE(mount->Mount("presets/loose", IPtr<IVFSPathContentEnumeratorFactory>()));

  EXPECT_EQ(List("app://presets/loose/", "*.txt", {vfseoFiles}),
            (std::vector<std::string>{"app://presets/loose/a.txt", "app://presets/loose/b.txt"}));
  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile("app://presets/loose/B.txt", {TVFSTools::gfoCheckExistence}, file));
  EXPECT_EQ(Content(file), "b");
  // Wildcards in a name are not a pattern when a file is looked up.
  EXPECT_FALSE(TVFSTools::GetFile("app://presets/loose/*.txt", {TVFSTools::gfoCheckExistence}, file));
  EXPECT_FALSE(TVFSTools::GetFile("app://presets/frames/Wood/?.png", {TVFSTools::gfoCheckExistence}, file));
}

TEST_F(MountTest, GetMountedVFSFileAnswersThePlainFile) {
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  IPtr<IVFSFile> real;
  ASSERT_TRUE(mount->GetMountedVFSFile("app://presets/masks/sub/n.png", real));
  // The name on disk comes back with its own spelling, "Sub", although "sub" was asked for.
  EXPECT_EQ(real->GetAbsoluteURI(), Local("presets/masks/Sub/n.png"));
  EXPECT_EQ(real->GetVirtualURI(), real->GetAbsoluteURI());
  // The file belongs to the plain disk handler, so using it no longer passes through the mount
  // tree.
  EXPECT_TRUE(SameInterfaceObject(real->GetProtocolHandler(), plain));
  EXPECT_FALSE(mount->GetMountedVFSFile("app://presets/masks/sub/none.png", real));
  // The pointer still held the file found above, so a failed lookup has to empty it.
  EXPECT_FALSE(real);
  EXPECT_FALSE(mount->GetMountedVFSFile("app://presets/masks/", real));

  TVFSFileInfo info;
  // A marker value: on failure GetInfo leaves the caller's record alone, unlike GetMountedVFSFile,
  // which resets its output.
  info.FileSize = 77;
  EXPECT_FALSE(mount->GetInfo("app://presets/masks/none.png", info));
  EXPECT_EQ(info.FileSize, 77);  // untouched
  IPtr<IStream> stream;
  EXPECT_FALSE(mount->OpenStream("app://nowhere/x.png", stream));
  EXPECT_FALSE(stream);
}

TEST_F(MountTest, Unmount) {
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  IPtr<IVFSFile> loose = TVFSTools::GetFile(Local("presets/frames/a.png"));
  // One mount below "presets" and one beside it, to show how far Unmount reaches.
  ASSERT_TRUE(mount->Mount("presets/loose", loose));
  ASSERT_TRUE(mount->Mount("other", loose));
  ASSERT_FALSE(List("app://presets", "*.*", {vfseoRecursive, vfseoFiles}).empty());

  // Takes the whole branch: the factories from MountSubDirectories and the file in presets/loose
  // go together, while "other" stays.
  EXPECT_TRUE(mount->Unmount("Presets"));
  EXPECT_TRUE(List("app://presets", "*.*", {vfseoRecursive, vfseoFiles}).empty());
  EXPECT_FALSE(TVFSTools::FileExists("app://presets/frames/a.png", nullptr));
  EXPECT_FALSE(TVFSTools::FileExists("app://presets/loose/a.png", nullptr));
  EXPECT_TRUE(TVFSTools::FileExists("app://other/a.png", nullptr));
  // The branch is already gone, and a folder that is not in the tree answers false.
  EXPECT_FALSE(mount->Unmount("presets"));
  EXPECT_FALSE(mount->Unmount("nowhere/at/all"));
  // The root is never removed.
  EXPECT_TRUE(mount->Unmount(""));
  EXPECT_TRUE(TVFSTools::FileExists("app://other/a.png", nullptr));
}

TEST_F(MountTest, AFailingSourceListsNothing) {
  // Needs no inner factory, because it throws before it would use one. It is mounted first so that
  // it is asked before the working source.
  IPtr<TRecordingFactory> broken = Make<TRecordingFactory>(nullptr, true);
  ASSERT_TRUE(mount->Mount("presets", IPtr<IVFSPathContentEnumeratorFactory>(broken)));
  ASSERT_TRUE(mount->Mount("presets", FileSystemEnumerator(Local("presets"), "*.*", {vfseoRecursive, vfseoFiles})));
  // The exception must not reach the caller or stop the listing; the second source still supplies
  // m.png.
  EXPECT_EQ(List("app://presets/masks", "*.*", {vfseoFiles}), std::vector<std::string>{"app://presets/masks/m.png"});
  // Counted before FileExists below, whose lookup may ask the broken factory again.
  EXPECT_EQ(broken->Calls.size(), 1u);
  EXPECT_TRUE(TVFSTools::FileExists("app://presets/masks/m.png", nullptr));
}

// ---- The tree -----------------------------------------------------------------------

using TMountTree = TVFSMountProtocolHandler::TDirectoryTree;

TEST(MountTree, InsertAndFindWithoutRegardToCase) {
  TMountTree root("/", "/");
  // Tree entries are held as plain IInterface, which lets files and factories share one list.
  IPtr<IInterface> item(static_cast<IInterface*>(New<TVFSDummyFile>("x.png")));
  // Leading, doubled and closing slashes vanish and names are stored in lower case, so this makes
  // "/presets/frames" with the entry "x.png". The result is the node of the last folder.
  auto* node = root.InsertAtAbsolutePath("/Presets//Frames/", "X.PNG", item);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->AbsolutePath(), "/presets/frames");
  EXPECT_EQ(node->Path(), "frames");
  EXPECT_EQ(root.GetPath("presets/FRAMES"), node);
  EXPECT_EQ(root.GetPath("/presets/frames/"), node);
  EXPECT_EQ(root.GetPath(""), &root);
  // Looking up a folder that does not exist must not create it.
  EXPECT_EQ(root.GetPath("presets/masks"), nullptr);
  EXPECT_EQ(node->FindFile("x.png"), item);
  ASSERT_EQ(node->Files().size(), 1u);
  EXPECT_EQ(node->Files()[0].first, "x.png");

  // The same name again replaces the entry in its place.
  IPtr<IInterface> other(static_cast<IInterface*>(New<TVFSDummyFile>("y.png")));
  root.InsertAtAbsolutePath("presets/frames", "a.png", other);
  // x.png keeps index 0 and takes the new object, with a.png behind it: files stay in order of
  // insertion, not of name.
  root.InsertAtAbsolutePath("presets/frames", "x.png", other);
  ASSERT_EQ(node->Files().size(), 2u);
  EXPECT_EQ(node->Files()[0].second, other);
  EXPECT_EQ(node->Files()[1].first, "a.png");

  // An empty name with no item just makes the folder. Unlike files, sub-folders come back sorted,
  // although "alpha" is added last.
  root.InsertAtPath("Zeta", "", nullptr);
  root.InsertAtPath("alpha", "", nullptr);
  EXPECT_EQ(root.SubDirectories(), (std::vector<std::string>{"alpha", "presets", "zeta"}));

  EXPECT_TRUE(root.DeleteFile("presets/frames", "A.PNG"));
  EXPECT_FALSE(root.DeleteFile("presets/frames", "A.PNG"));
  // Deletes by object instead of by name. Since a.png is gone, x.png is the one entry still
  // holding it, and the folder ends up empty.
  EXPECT_TRUE(root.DeleteFile("presets/frames", other));
  EXPECT_TRUE(node->Files().empty());
  EXPECT_FALSE(root.DeleteFile("nowhere", other));

  // node lies inside this branch, so it must not be used from here on.
  EXPECT_TRUE(root.DeleteDirectory("PRESETS"));
  EXPECT_EQ(root.GetPath("presets"), nullptr);
  EXPECT_FALSE(root.DeleteDirectory("presets"));
}

TEST(MountTree, RefusesOverlongPaths) {
  TMountTree root("/", "/");
  std::string deep;
  // 3000 times "ab/" makes a path of 9000 characters. The tree answers null for it and the handler
  // turns that into false.
  for (int i = 0; i < 3000; ++i) deep += "ab/";
  EXPECT_EQ(root.InsertAtAbsolutePath(deep, "", nullptr), nullptr);
  IPtr<TVFSMountProtocolHandler> handler = Make<TVFSMountProtocolHandler>();
  EXPECT_FALSE(handler->Mount(deep, FileSystemEnumerator("/tmp", "*.*", {vfseoFiles})));
}

TEST(MountTree, RemoveLeadingPathPart) {
  // A part is dropped only if a slash follows it, and a leading slash does not count: "/a/b" gives
  // "b" but "/a" gives "a". "a/" has nothing behind its slash and gives an empty string.
  const std::pair<std::string, std::string> rows[] = {
      {"a/b/c", "b/c"}, {"/a/b", "b"}, {"/a", "a"}, {"a", "a"}, {"", ""}, {"a/", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(TMountTree::RemoveLeadingPathPart(in), out) << in;
}

TEST(MountTree, PossibleEnumeratorsComeFromTheRootDown) {
  TMountTree root("/", "/");
  // Each call makes a new object, so comparing pointers tells the three factories apart. The
  // content of /tmp plays no part.
  auto factory = [] { return FileSystemEnumerator("/tmp", "*.*", {vfseoFiles}); };
  IPtr<IVFSPathContentEnumeratorFactory> atRoot = factory(), atPresets = factory(), atFrames = factory();
  root.InsertAtAbsolutePath("", "<enumerator1>", IPtr<IInterface>(ToIInterface(atRoot.get())));
  root.InsertAtAbsolutePath("presets", "<enumerator2>", IPtr<IInterface>(ToIInterface(atPresets.get())));
  root.InsertAtAbsolutePath("presets/frames", "<enumerator3>", IPtr<IInterface>(ToIInterface(atFrames.get())));

  std::vector<TVFSMountProtocolHandler::TPossibleEnumerator> sources;
  // "wood" is not a folder of the tree, yet the factories above it may know it. Each gets the path
  // with its own folder cut off, from "presets/frames/wood" at the root to "wood" at
  // /presets/frames.
  ASSERT_TRUE(root.GetPossibleEnumerators("/presets/frames/wood/", nullptr, sources));
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].Enumerator, atRoot);
  EXPECT_EQ(sources[0].RelativePath, "presets/frames/wood");
  EXPECT_EQ(sources[1].Enumerator, atPresets);
  EXPECT_EQ(sources[1].RelativePath, "frames/wood");
  EXPECT_EQ(sources[2].Enumerator, atFrames);
  EXPECT_EQ(sources[2].RelativePath, "wood");

  // The folder itself comes last; factories a context has used are left out.
  IPtr<IEnumerationContext> context(New<TEnumerationContext>());
  context->AddUsedEnumerator(atRoot);
  ASSERT_TRUE(root.GetPossibleEnumerators("presets/Frames", context, sources));
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].Enumerator, atPresets);
  // A null Enumerator marks the entry for the folder itself, reached through Dir. The factory
  // mounted right there, atFrames, gets no entry of its own.
  EXPECT_EQ(sources[1].Enumerator, nullptr);
  EXPECT_EQ(sources[1].Dir, root.GetPath("presets/frames"));
  EXPECT_EQ(sources[1].RelativePath, "");

  ASSERT_TRUE(root.GetPossibleEnumerators("", nullptr, sources));
  // The list is refilled, not appended to: it shrinks from 2 entries to 1. For the root that one
  // entry is the folder itself, although atRoot is mounted in it.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].Dir, &root);
}

}  // namespace

}  // namespace mount_test
