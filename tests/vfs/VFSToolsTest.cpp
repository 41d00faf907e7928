/*
 * Tests the static TVFSTools functions against real files in a temporary folder, through one
 * TVirtualFileSystem built per test. The fixture registers protocol handlers on that file system
 * and publishes it in the interface factory, where the tools, which take no file system argument,
 * can reach it. Teardown withdraws both, so no test sees its predecessor's mounts. Where a test
 * must dictate a file's times or prove that a file was not touched, a fake file takes the place of
 * one on disk. The last test runs outside the fixture and needs a process with no file system
 * registered.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/DNFStreamImp.h"
#include "framework/DNFStreamInt.h"
#include "framework/EncodingTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/VFSTestSupport.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"

namespace vfs_tools_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Tags the fixture's factory registrations. TearDown clears by this value, so a registration made
// under another owner would outlive the test.
constexpr NativeUInt kTestOwner = 0x7E570107u;
constexpr TVFSTools::TGetFileOptions kMustExist{TVFSTools::gfoCheckExistence};


// A file that reports what it is told and cannot be opened.
class TInfoFile : public TInterfacedObject, public IVFSFile {
 public:
  // With AAnswers false, GetInfo fails, which lets a test play a file whose information cannot be
  // read.
  TInfoFile(std::string AURI, TVFSFileInfo AInfo, bool AAnswers = true)
      : FURI(std::move(AURI)), FInfo(AInfo), FAnswers(AAnswers) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFile)
  bool GetStream(IPtr<IStream>& Stream) override {
    // GetStream and GetInfo share one counter, so a total of zero proves that neither was called.
    ++Opened;
    Stream = nullptr;
    return false;
  }
  bool GetInfo(TVFSFileInfo& Info) override {
    ++Opened;
    // On refusal the caller's Info keeps its former content; it is not cleared here.
    if (FAnswers) Info = FInfo;
    return FAnswers;
  }
  std::string GetAbsoluteURI() override { return FURI; }
  std::string GetVirtualURI() override { return FURI; }
  IPtr<IVFSProtocolHandler> GetProtocolHandler() override { return nullptr; }
  IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() override { return nullptr; }

  // Public so that a test can read it after the call under test.
  int Opened = 0;

 private:
  std::string FURI;
  TVFSFileInfo FInfo;
  bool FAnswers;
};

// The process-wide file system with the file-system handlers and a mount handler, the
// environment creator, and a temporary folder.
class VFSToolsTest : public ::testing::Test {
 protected:
  // Has to run before any name is resolved: the handlers decide which URIs are understood, and the
  // two factory entries supply the file system and the environments.
  void SetUp() override {
    vfs->RegisterProtocolHandler(plain);
    vfs->RegisterProtocolHandler(fileHandler);
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(mount));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    // Registered through a creator rather than as a singleton, because an environment carries its
    // own list of items and must not be shared between lookups.
    GetInterfaceFactory()->RegisterOnDemand(IVFSFileEnvironment::IID, IPtr<ICreator>(New<TCreator<TFileEnvironment>>()),
                                            kTestOwner);
  }
  void TearDown() override {
    // The file system and the factory entries are process-wide. Both have to go, or the next test,
    // and the one that expects no file system, would still find this one.
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }

  // Creates the parent folders first, so a name may contain subfolders. The full local path is
  // returned for comparison with the URIs the tools report.
  std::string Write(const std::string& name, const std::string& content) {
    fs::create_directories((dir.Path() / name).parent_path());
    WriteFile(dir.Path() / name, content);
    return dir.File(name);
  }
  // Creates nothing, so it also serves to name files that must be missing.
  std::string Local(const std::string& name) const { return dir.File(name); }

  static std::string Content(const IPtr<IVFSFile>& file) { return FileContent(file); }

  // Declared first and therefore destroyed last, after the file system and handlers below have
  // been released.
  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<IVFSProtocolHandler> plain = Make<TVFSPlainFileSystemProtocolHandler>();
  IPtr<IVFSProtocolHandler> fileHandler = Make<TVFSFileUriProtocolHandler>();
  // Kept by its concrete type because a test calls Unmount on it; SetUp converts it to the handler
  // interface for registration.
  IPtr<TVFSMountProtocolHandler> mount = Make<TVFSMountProtocolHandler>();
};

TEST_F(VFSToolsTest, GetFileChecksExistenceOnlyWhenAsked) {
  std::string existing = Write("photos/a.jpg", "jpeg");
  std::string missing = Local("photos/none.jpg");

  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile(existing, kMustExist, file));
  EXPECT_EQ(file->GetAbsoluteURI(), existing);
  EXPECT_EQ(Content(file), "jpeg");

  // Fills the variable again, so that the null check after the failing call shows that failure
  // clears the output.
  file = TVFSTools::GetFile(existing);
  EXPECT_FALSE(TVFSTools::GetFile(missing, kMustExist, file));
  EXPECT_FALSE(file);
  // Without the flag a missing file still yields an object that carries its name; existence is
  // then the caller's concern.
  ASSERT_TRUE(TVFSTools::GetFile(missing, {}, file));
  EXPECT_EQ(file->GetAbsoluteURI(), missing);
  EXPECT_TRUE(TVFSTools::GetFileByAbsoluteName(missing));
  // No registered handler takes "ftp", so there is no file object even though existence is not
  // checked.
  EXPECT_FALSE(TVFSTools::GetFile("ftp://host/a.jpg"));

  // Relative names through an environment.
  IPtr<IVFSFileEnvironment> env = TVFSTools::EnvironmentFromURIList({Local("photos")});
  // The name is asked for in capitals, yet the URI comes back in the spelling on disk,
  // photos/a.jpg.
  ASSERT_TRUE(TVFSTools::GetFile("A.JPG", env, kMustExist, file));
  EXPECT_EQ(file->GetAbsoluteURI(), existing);
  EXPECT_FALSE(TVFSTools::GetFile("none.jpg", env, kMustExist, file));
  EXPECT_FALSE(file);
  EXPECT_TRUE(TVFSTools::FileExists("a.jpg", env));
  EXPECT_FALSE(TVFSTools::FileExists("none.jpg", env));
  EXPECT_TRUE(TVFSTools::FileExists(TVFSTools::GetFile(existing)));
  EXPECT_FALSE(TVFSTools::FileExists(IPtr<IVFSFile>()));

  IPtr<IStream> stream;
  std::string extension;
  ASSERT_TRUE(TVFSTools::GetStream("a.jpg", env, stream, extension));
  EXPECT_EQ(stream->GetSize(), 4);
  EXPECT_EQ(extension, ".jpg");
  // Both outputs still hold the results of the successful call, so the next two checks show that
  // failure resets the stream and the extension.
  EXPECT_FALSE(TVFSTools::GetStream("none.jpg", env, stream, extension));
  EXPECT_FALSE(stream);
  EXPECT_EQ(extension, "");
}

TEST_F(VFSToolsTest, Join) {
  using T = TVFSTools;
  struct Row {
    std::vector<std::string> Parts;
    TVFSTools::TTrailingPathDelimiterHandling Handling;
    std::string Expected;
  };
  const Row rows[] = {
      {{R"(C:\a)", "b"}, T::tpdhNone, R"(C:\a\b)"},
      {{"a", "b"}, T::tpdhIncludeTrailingPathDelimiter, "a/b/"},
      {{"", "", "x"}, T::tpdhNone, "x"},
      {{"app://presets/", "/Masks"}, T::tpdhIncludeTrailingPathDelimiter, "app://presets/Masks/"},
      {{"app://presets/", "frames/"}, T::tpdhExcludeTrailingPathDelimiter, "app://presets/frames"},
      {{"", R"(dir\sub)", "x.png"}, T::tpdhNone, R"(dir\sub\x.png)"},
      {{"", ""}, T::tpdhIncludeTrailingPathDelimiter, ""},
      {{}, T::tpdhNone, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(TVFSTools::Join(r.Parts, r.Handling), r.Expected) << r.Expected;
}

TEST_F(VFSToolsTest, DelimiterArithmetic) {
  EXPECT_EQ(TVFSTools::GetDelimiter("name"), '/');
  EXPECT_EQ(TVFSTools::GetDelimiter("name", '\\'), '\\');
  // In both mixed names the delimiter that comes first wins: the backslash after C: here, the
  // slash of "://" in the next line.
  EXPECT_EQ(TVFSTools::GetDelimiter(R"(C:\a/b)"), '\\');
  EXPECT_EQ(TVFSTools::GetDelimiter("app://a\\b"), '/');

  EXPECT_EQ(TVFSTools::IncludeTrailingPathDelimiter(R"(C:\a)"), R"(C:\a\)");
  EXPECT_EQ(TVFSTools::IncludeTrailingPathDelimiter("app://presets/bitmapfX"), "app://presets/bitmapfX/");
  // An empty name stays empty; adding a delimiter would turn "no folder" into the root folder.
  EXPECT_EQ(TVFSTools::IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(TVFSTools::ExcludeTrailingPathDelimiter("a/b/"), "a/b");

  // The first argument only supplies the delimiter and the second is rewritten to it. The optional
  // third argument names the character to replace, as with '|' below.
  EXPECT_EQ(TVFSTools::EnsureCorrectPathDelimiter(R"(C:\x)", "a/b/c"), R"(a\b\c)");
  EXPECT_EQ(TVFSTools::EnsureCorrectPathDelimiter("app://x", R"(a\b)"), "a/b");
  EXPECT_EQ(TVFSTools::EnsureCorrectPathDelimiter("a/x", "a/b"), "a/b");
  EXPECT_EQ(TVFSTools::EnsureCorrectPathDelimiter("a/x", "a|b", '|'), "a/b");

  // One leading delimiter is dropped first, then everything through the next one. "/a/b" becomes
  // "a/b" and then "b", whereas "/a" becomes "a" and stops, as no delimiter is left. An empty
  // delimiter changes nothing.
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"a/b/c", "/", "b/c"},
      {"/a/b", "/", "b"},
      {"/a", "/", "a"},
      {"a", "/", "a"},
      {R"(\\srv\x)", R"(\\)", R"(srv\x)"},
      {R"(\a\b\c)", R"(\)", R"(b\c)"},
      {"a::b::c", "::", "b::c"},
      {"abc", "", "abc"},
  };
  for (const auto& [path, delimiter, expected] : rows)
    EXPECT_EQ(TVFSTools::RemoveLeadingPathPart(path, delimiter), expected) << path;

  // vfseoRecursive is missing from the result, so merging is not a union of the two sets.
  EXPECT_TRUE(TVFSTools::MergeEnumerationOptions({vfseoRecursive, vfseoFiles}, {vfseoFiles}) ==
              TVirtualFileSystemEnumerationOptions{vfseoFiles});
}

TEST_F(VFSToolsTest, PathArithmeticByTheHandlerOfTheName) {
  EXPECT_EQ(TVFSTools::ExtractFileExt("app://presets/x.tar.PNG"), ".PNG");
  EXPECT_EQ(TVFSTools::ExtractFilename("/d/a.b/c"), "c");
  EXPECT_EQ(TVFSTools::ExtractFilePath("/d/a.b/c", efpWithProtocol), "/d/a.b/");
  // Leaving out the protocol also drops the trailing delimiter, which the form with protocol in
  // the line above keeps.
  EXPECT_EQ(TVFSTools::ExtractFilePath("app://presets/frames/x.png", efpWithoutProtocol), "presets/frames");
  EXPECT_EQ(TVFSTools::ExtractFilenameWithoutExt("app://p/x.tar.gz"), "x.tar");
  EXPECT_EQ(TVFSTools::ChangeFileExt("app://p/x.png", ".jpg"), "app://p/x.jpg");
  EXPECT_EQ(TVFSTools::ChangeFileName("app://p/x.png", "y.png"), "app://p/y.png");
  // Without a handler the answer is an empty string, not an exception. ChangeFileExt does not hand
  // back the unchanged name either, so callers must check for empty.
  for (const char* noHandler : {"ftp://host/x.png", "res://x.png"}) {
    EXPECT_EQ(TVFSTools::ExtractFileExt(noHandler), "");
    EXPECT_EQ(TVFSTools::ExtractFilename(noHandler), "");
    EXPECT_EQ(TVFSTools::ChangeFileExt(noHandler, ".jpg"), "");
  }

  // The file is not on disk; these overloads work on the name alone.
  IPtr<IVFSFile> file = TVFSTools::GetFile(Local("sub/Photo.Final.JPG"));
  EXPECT_EQ(TVFSTools::ExtractFileExt(file), ".JPG");
  EXPECT_EQ(TVFSTools::ExtractFilename(file), "Photo.Final.JPG");
  EXPECT_EQ(TVFSTools::ExtractFilenameWithoutExt(file), "Photo.Final");
  EXPECT_EQ(TVFSTools::ExtractFilePath(file, efpWithProtocol), Local("sub/"));
  EXPECT_EQ(TVFSTools::ExtractFilename(IPtr<IVFSFile>()), "");

  EXPECT_TRUE(TVFSTools::IsAbsoluteURI("app://x"));
  EXPECT_TRUE(TVFSTools::IsAbsoluteURI(R"(C:\x)"));
  EXPECT_TRUE(TVFSTools::IsAbsoluteURI("/home/x"));
  EXPECT_FALSE(TVFSTools::IsAbsoluteURI("x/y.png"));
}

TEST_F(VFSToolsTest, EnvironmentFromURIListAsksInListOrder) {
  // The same name with different content in A and B shows which folder answered.
  Write("A/x.txt", "from A");
  Write("B/x.txt", "from B");
  Write("B/onlyB.txt", "only B");
  IPtr<IVFSFile> file;
  ASSERT_TRUE(
      TVFSTools::GetFile("x.txt", TVFSTools::EnvironmentFromURIList({Local("A"), Local("B")}), kMustExist, file));
  EXPECT_EQ(Content(file), "from A");
  ASSERT_TRUE(
      TVFSTools::GetFile("x.txt", TVFSTools::EnvironmentFromURIList({Local("B"), Local("A")}), kMustExist, file));
  EXPECT_EQ(Content(file), "from B");
  // Names without handler and empty names are left out.
  IPtr<IVFSFileEnvironment> env = TVFSTools::EnvironmentFromURIList({"ftp://host/", "", Local("A"), Local("B")});
  ASSERT_TRUE(TVFSTools::GetFile("onlyB.txt", env, kMustExist, file));
  EXPECT_EQ(Content(file), "only B");
  // Four URIs went in and two items are expected. The count is read from the concrete class.
  auto* items = dynamic_cast<TFileEnvironment*>(env.get());
  ASSERT_TRUE(items);
  EXPECT_EQ(items->Items().size(), 2u);

  std::string found;
  // The folder in the second argument is asked before the list, so B wins although A also has
  // x.txt. When it is empty, as in the next call, the list alone decides.
  ASSERT_TRUE(TVFSTools::FindRelativeFileName("x.txt", Local("B"), {Local("A")}, found));
  EXPECT_EQ(found, Local("B/x.txt"));
  ASSERT_TRUE(TVFSTools::FindRelativeFileName("x.txt", "", {Local("A"), Local("B")}, found));
  EXPECT_EQ(found, Local("A/x.txt"));
  // The variable still holds A/x.txt here, so the empty result shows that a failed search clears
  // it.
  EXPECT_FALSE(TVFSTools::FindRelativeFileName("none.txt", Local("B"), {Local("A")}, found));
  EXPECT_EQ(found, "");
}

TEST_F(VFSToolsTest, AFolderURIGetsItsTrailingDelimiter) {
  // Two files answer to Masks/m.png, depending on the base. With a trailing delimiter the base is
  // bitmapfX itself; without one, bitmapfX counts as a file name and the base is presets, which
  // leads to the wrong mask.
  Write("presets/bitmapfX/Masks/m.png", "mask");
  Write("presets/masks/m.png", "wrong mask");
  TVFSTools::MountSubDirectories(Local("presets"), "presets");

  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile("Masks/m.png", TVFSTools::EnvironmentFromURIList({"app://presets/bitmapfX"}),
                                 kMustExist, file));
  // Resolving an "app" name gives it back in lower case, although the URI and the folders on disk
  // use capitals.
  EXPECT_EQ(file->GetVirtualURI(), "app://presets/bitmapfx/masks/m.png");
  EXPECT_EQ(Content(file), "mask");

  // An item made from the name as it stands is on its parent folder.
  IPtr<IVFSFileEnvironment> env(New<TFileEnvironment>());
  env->Push(TVFSTools::EnvironmentItemFromURI("app://presets/bitmapfX"));
  ASSERT_TRUE(TVFSTools::GetFile("Masks/m.png", env, kMustExist, file));
  EXPECT_EQ(file->GetVirtualURI(), "app://presets/masks/m.png");
  EXPECT_EQ(Content(file), "wrong mask");

  EXPECT_FALSE(TVFSTools::EnvironmentItemFromURI(""));
  EXPECT_FALSE(TVFSTools::EnvironmentItemFromURI("ftp://host/x"));
  EXPECT_FALSE(TVFSTools::EnvironmentItemFromURI("app://x.png"));  // no folder
  // The name rejected above as lacking a folder does give an item when it is passed as a file.
  EXPECT_TRUE(TVFSTools::EnvironmentItemFromFile("app://x.png"));
}

TEST_F(VFSToolsTest, EnvironmentFromVFSFileResolvesBesideTheFile) {
  Write("presets/books/Family/a.book", "book");
  Write("presets/books/Family/pics/p.png", "picture");
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  IPtr<IVFSFile> book;
  ASSERT_TRUE(TVFSTools::GetFile("app://presets/books/family/a.book", kMustExist, book));
  IPtr<IVFSFile> file;
  // A relative name with a backslash resolves against a base written with slashes.
  ASSERT_TRUE(TVFSTools::GetFile(R"(pics\p.png)", TVFSTools::EnvironmentFromVFSFile(book), kMustExist, file));
  EXPECT_EQ(file->GetVirtualURI(), "app://presets/books/family/pics/p.png");
  EXPECT_EQ(Content(file), "picture");

  // A listed file carries its "app" name and handler.
  IPtr<IEnumerator<IVFSFile>> listing =
      vfs->EnumerateFiles("app://presets/books", "*.book", {vfseoRecursive, vfseoFiles});
  // The enumerator stands before its first entry, so MoveNext has to succeed before GetCurrent is
  // used.
  ASSERT_TRUE(listing->MoveNext());
  IPtr<IVFSFile> listed = listing->GetCurrent();
  // Unlike a resolved name, a listed one keeps the case found on disk: Family, not family.
  EXPECT_EQ(listed->GetVirtualURI(), "app://presets/books/Family/a.book");
  ASSERT_TRUE(TVFSTools::GetFile("pics/p.png", TVFSTools::EnvironmentFromVFSFile(listed), kMustExist, file));
  EXPECT_EQ(Content(file), "picture");
}

TEST_F(VFSToolsTest, GetLocalFilename) {
  std::string path = Write("presets/frames/a.png", "A");
  TVFSTools::MountSubDirectories(Local("presets"), "presets");
  std::string name;
  ASSERT_TRUE(TVFSTools::GetLocalFilename(TVFSTools::GetFile(path), name));
  EXPECT_EQ(name, path);
  // A.png in the mount leads to the local path as spelled on disk, a.png.
  ASSERT_TRUE(TVFSTools::GetLocalFilename(TVFSTools::GetFile("app://presets/frames/A.png"), name));
  EXPECT_EQ(name, path);
  // A "file" URI stands for its local name.
  IPtr<IVFSFile> uriFile;
  ASSERT_TRUE(vfs->GetFile("file://" + path, nullptr, uriFile));
  ASSERT_TRUE(TVFSTools::GetLocalFilename(uriFile, name));
  EXPECT_EQ(name, path);

  // None of these has a local file behind it: a mounted name with no file, a file held in memory,
  // and null. The name still holds the path from above, so its being empty at the end shows that
  // it was reset.
  EXPECT_FALSE(TVFSTools::GetLocalFilename(TVFSTools::GetFile("app://presets/frames/none.png"), name));
  EXPECT_FALSE(TVFSTools::GetLocalFilename(IPtr<IVFSFile>(New<TVFSDummyFile>("mem")), name));
  EXPECT_FALSE(TVFSTools::GetLocalFilename(IPtr<IVFSFile>(), name));
  EXPECT_EQ(name, "");
}

TEST_F(VFSToolsTest, FilesEqual) {
  using T = TVFSTools;
  // Each file differs from the first in a chosen way: b only in folder, c in file name, d in the
  // last byte at equal size, e in being one byte shorter. This separates the name, size and
  // content comparisons.
  std::string a = Write("a/same.png", "0123456789");
  std::string b = Write("b/same.png", "0123456789");
  std::string c = Write("c/other.png", "0123456789");
  std::string d = Write("d/same.png", "0123456780");
  std::string e = Write("e/same.png", "012345678");
  auto F = [](const std::string& n) { return TVFSTools::GetFile(n); };

  EXPECT_TRUE(T::FilesEqual(F(a), F(b), {T::fecFilename, T::fecContent}));
  EXPECT_TRUE(T::FilesEqual(F(a), F(c), {T::fecContent}));
  EXPECT_FALSE(T::FilesEqual(F(a), F(c), {T::fecFilename, T::fecContent}));
  EXPECT_FALSE(T::FilesEqual(F(a), F(d), {T::fecContent}));
  EXPECT_FALSE(T::FilesEqual(F(a), F(e), {T::fecContent}));
  // With no criteria it is enough that both files exist: d passes despite its different content,
  // while a missing or null file fails.
  EXPECT_TRUE(T::FilesEqual(F(a), F(d), {}));
  EXPECT_FALSE(T::FilesEqual(F(a), F(Local("none.png")), {}));
  EXPECT_FALSE(T::FilesEqual(F(a), IPtr<IVFSFile>(), {}));

  // Equal names (letter case ignored) are equal without looking at the files.
  TVFSFileInfo missing;
  // These files refuse both GetInfo and GetStream, so a comparison that did look at them could not
  // come out equal.
  IPtr<TInfoFile> one = Make<TInfoFile>("/Nowhere/A.png", missing, false);
  IPtr<TInfoFile> two = Make<TInfoFile>("/nowhere/a.PNG", missing, false);
  EXPECT_TRUE(T::FilesEqual(IPtr<IVFSFile>(one), IPtr<IVFSFile>(two), {T::fecContent, T::fecDate}));
  EXPECT_EQ(one->Opened + two->Opened, 0);

  TVFSFileInfo at;
  at.FileExists = true;
  // Times count days, with the time of day as fraction: .5 is noon and .75 is 18:00 on the same
  // date. A comparison by date alone would miss the difference.
  at.FileLastWriteTime = 43968.5;
  TVFSFileInfo later = at;
  later.FileLastWriteTime = 43968.75;
  // The names x and y must differ, or the equal-name shortcut would answer before the times are
  // compared.
  EXPECT_TRUE(
      T::FilesEqual(IPtr<IVFSFile>(Make<TInfoFile>("x", at)), IPtr<IVFSFile>(Make<TInfoFile>("y", at)), {T::fecDate}));
  EXPECT_FALSE(T::FilesEqual(IPtr<IVFSFile>(Make<TInfoFile>("x", at)), IPtr<IVFSFile>(Make<TInfoFile>("y", later)),
                             {T::fecDate}));
}

TEST_F(VFSToolsTest, FileTimes) {
  struct Row {
    TDateTime Time;
    int32_t Age;
  };
  // Packed by hand: ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
  // (minute << 5) | (second / 2).
  const Row rows[] = {
      {43968 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1353805231},  // 2020-05-17 13:45:30
      {29221, 2162688},                                            // 1980-01-01 00:00:00
      {75971 + (23 * 3600 + 59 * 60 + 58) / 86400.0, -6307971},    // 2107-12-31 23:59:58
      {29220.5, 0},                                                // 1979-12-31
      {75972, 0},                                                  // 2108-01-01
      {0.25, 0},                                                   // a time of day alone
  };
  for (const Row& r : rows) {
    TVFSFileInfo info;
    info.FileExists = true;
    info.FileLastWriteTime = r.Time;
    IPtr<IVFSFile> file(Make<TInfoFile>("x", info));
    EXPECT_EQ(TVFSTools::FileAge(file), r.Age) << r.Time;
    EXPECT_EQ(TVFSTools::FileLastWriteTime(file), r.Time);
  }
  TVFSFileInfo none;
  // -1 means that there is no information, in contrast to 0 for a file whose time cannot be
  // packed.
  EXPECT_EQ(TVFSTools::FileAge(IPtr<IVFSFile>(Make<TInfoFile>("x", none, false))), -1);
  EXPECT_EQ(TVFSTools::FileAge(IPtr<IVFSFile>()), -1);
  // A null file gives 0 here, whereas a missing file asked for by name gives -1 two lines below.
  EXPECT_EQ(TVFSTools::FileLastWriteTime(IPtr<IVFSFile>()), 0);
  EXPECT_EQ(TVFSTools::FileAge(Local("none.png"), nullptr), -1);
  EXPECT_EQ(TVFSTools::FileLastWriteTime(Local("none.png"), nullptr), -1);
  std::string path = Write("t.png", "x");
  // Day 40000 falls in 2009, so a file written just now must lie beyond it.
  EXPECT_GT(TVFSTools::FileLastWriteTime(path, nullptr), 40000);
  EXPECT_GT(TVFSTools::FileAge(path, nullptr), 0);
}

TEST_F(VFSToolsTest, GetSortedFiles) {
  // Letters compare as capitals, so '_' follows them; equal keys keep their order; bytes
  // above 127 follow every ASCII byte; a name sorts before its longer continuations. A
  // list in order already comes back as it is, one out of order only at its end is sorted.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"b", "A", "_x", "a", "B", "c"}, {"A", "a", "b", "B", "c", "_x"}},
      {{"b", "B", "c", "_x"}, {"b", "B", "c", "_x"}},
      {{"a", "B", "b", "A"}, {"a", "A", "B", "b"}},
      {{"x/ab", "x/a", "X/A"}, {"x/a", "X/A", "x/ab"}},
      {{"\xC3\xA4", "z", "Z", "["}, {"z", "Z", "[", "\xC3\xA4"}},
      {{"m1", "m2", "M3", "m4", "m0"}, {"m0", "m1", "m2", "M3", "m4"}},
      {{}, {}},
  };
  std::vector<std::string> names;
  for (const auto& [input, expected] : cases) {
    std::vector<IPtr<IVFSFile>> files;
    for (const std::string& name : input) files.push_back(IPtr<IVFSFile>(Make<TInfoFile>(name, TVFSFileInfo())));
    names.clear();
    for (const auto& f : TVFSTools::GetSortedFiles(files)) names.push_back(f->GetVirtualURI());
    EXPECT_EQ(names, expected);
  }
  std::vector<IPtr<IVFSFile>> sorted;

  Write("list/b.png", "b");
  Write("list/A.png", "a");
  Write("list/sub/C.png", "c");
  sorted = TVFSTools::GetSortedFiles(vfs->EnumerateFiles(Local("list"), "*.png", {vfseoRecursive, vfseoFiles}));
  names.clear();
  // Cuts off the temporary folder, which differs between runs, and leaves the part below list/.
  for (const auto& f : sorted) names.push_back(f->GetVirtualURI().substr(Local("list/").size()));
  EXPECT_EQ(names, (std::vector<std::string>{"A.png", "b.png", "sub/C.png"}));
}

TEST_F(VFSToolsTest, LoadStringFromFile) {
  struct Row {
    std::string Bytes;
    const TEncoding* Encoding;
    std::string Expected;
  };
  // Whatever the source, the result is UTF-8 with CR LF after each line, the last included. An
  // existing final line break is not doubled, so "one\ntwo\n" gives two lines, and an empty file
  // gives no line at all. A byte order mark is removed even when the encoding is passed in.
  const Row rows[] = {
      {"one\r\ntwo", nullptr, "one\r\ntwo\r\n"},
      {"one\ntwo\n", nullptr, "one\r\ntwo\r\n"},
      {"\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F", nullptr, "gr\xC3\xBC\xC3\x9F\r\n"},
      {"\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("\xC3\xA4x"), nullptr, "\xC3\xA4x\r\n"},
      {"gr\xFC\xDF", nullptr, "gr\xC3\xBC\xC3\x9F\r\n"},  // Windows-1252 without a mark
      {"\xEF\xBB\xBFok", &TEncoding::UTF8(), "ok\r\n"},
      {"gr\xC3\xBC", &TEncoding::UTF8(), "gr\xC3\xBC\r\n"},
      {"", nullptr, ""},
  };
  int i = 0;
  for (const Row& r : rows) {
    std::string path = Write("text" + std::to_string(i++) + ".txt", r.Bytes);
    // The old content must be replaced, not appended to; after the loop the same start value shows
    // that failure clears it.
    std::string contents = "junk";
    ASSERT_TRUE(TVFSTools::LoadStringFromFile(TVFSTools::GetFile(path), r.Encoding, contents)) << r.Expected;
    EXPECT_EQ(contents, r.Expected);
  }
  std::string contents = "junk";
  EXPECT_FALSE(TVFSTools::LoadStringFromFile(TVFSTools::GetFile(Local("none.txt")), nullptr, contents));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(TVFSTools::LoadStringFromFile(IPtr<IVFSFile>(), nullptr, contents));
}

TEST_F(VFSToolsTest, OpenDNFStream) {
  IPtr<IMemoryStream> memory(New<TMemoryStreamImp>());
  {
    // The writer lives in its own block so that it is released before the memory is wrapped in a
    // file and read back.
    IPtr<IDNFStream> writer = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
    writer->SetFormat(0x507);
    writer->SetBaseStream(IPtr<IStream>(memory), ssStreamCreate);
  }
  IPtr<IVFSFile> file(Make<TVFSStreamFile>(IPtr<IStream>(memory), "settings.dnf"));
  IPtr<IDNFStream> dnf;
  ASSERT_TRUE(TVFSTools::OpenDNFStream(file, dnf));
  EXPECT_EQ(dnf->GetFormat(), 0x507);

  // A missing or null file is reported by false and a null stream, while content in the wrong
  // format raises, so callers have to deal with both.
  EXPECT_FALSE(TVFSTools::OpenDNFStream(TVFSTools::GetFile(Local("none.dnf")), dnf));
  EXPECT_FALSE(dnf);
  EXPECT_FALSE(TVFSTools::OpenDNFStream(IPtr<IVFSFile>(), dnf));
  // A file that is not a DNF file says so.
  EXPECT_ANY_THROW(TVFSTools::OpenDNFStream(TVFSTools::GetFile(Write("plain.txt", "no DNF file at all here")), dnf));
}

TEST_F(VFSToolsTest, StreamFilesReadIndependently) {
  IPtr<IMemoryStream> memory(New<TMemoryStreamImp>());
  memory->WriteBuffer("abcdef", 6);
  IPtr<TVFSStreamFile> file = Make<TVFSStreamFile>(IPtr<IStream>(memory), "mem://x.bin");
  // Each stream keeps its own position. The first reads "abc", the second then starts at "ab", and
  // the first goes on with "de", ending at 5 and 2. The write above, which left the memory stream
  // at its end, does not matter either.
  IPtr<IStream> s1, s2;
  ASSERT_TRUE(file->GetStream(s1));
  ASSERT_TRUE(file->GetStream(s2));
  char b1[3] = {}, b2[2] = {};
  s1->ReadBuffer(b1, 3);
  s2->ReadBuffer(b2, 2);
  EXPECT_EQ(std::string(b1, 3), "abc");
  EXPECT_EQ(std::string(b2, 2), "ab");
  s1->ReadBuffer(b2, 2);
  EXPECT_EQ(std::string(b2, 2), "de");
  EXPECT_EQ(s1->GetPosition(), 5);
  EXPECT_EQ(s2->GetPosition(), 2);

  TVFSFileInfo info;
  ASSERT_TRUE(file->GetInfo(info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, 6);
  // From 0 up to 1 means a time of day without a date, the kind of value for which FileAge gives
  // 0.
  EXPECT_GE(info.FileLastWriteTime, 0.0);
  EXPECT_LT(info.FileLastWriteTime, 1.0);
  EXPECT_EQ(info.FileCreationTime, 0.0);
  EXPECT_EQ(file->GetAbsoluteURI(), "mem://x.bin");
  EXPECT_EQ(file->GetVirtualURI(), "mem://x.bin");
  EXPECT_TRUE(Supports<IVFSStreamFile>(IPtr<IVFSFile>(file)));

  IPtr<IVFSProtocolHandler> handler = file->GetProtocolHandler();
  ASSERT_TRUE(handler);
  // Every call makes a new handler. The first is still held here, so a second one cannot reuse its
  // address and the pointers can be compared.
  EXPECT_NE(handler.get(), file->GetProtocolHandler().get());
  // This handler takes the whole URI as the file name, with no path and no extension.
  EXPECT_EQ(handler->ExtractFilename("mem://x.bin"), "mem://x.bin");
  EXPECT_EQ(handler->ExtractFilePath("mem://x.bin", efpWithProtocol), "");
  EXPECT_EQ(handler->ExtractFileExt("mem://x.bin"), "");
  EXPECT_FALSE(handler->GetProtocolNames());
  EXPECT_TRUE(handler->IsValidURI("anything"));
  std::string absolute;
  // The base is ignored and the name comes back as it was given. The output is filled even though
  // the result says that the resource is missing.
  EXPECT_EQ(handler->Resolve("rel.png", "base/", {rfoCheckExistence}, absolute), rfrResourceMissing);
  EXPECT_EQ(absolute, "rel.png");
  // Filled beforehand to show that a failing GetInfo resets the record and does not leave old
  // values in it.
  TVFSFileInfo cleared;
  cleared.FileExists = true;
  cleared.FileSize = 9;
  EXPECT_FALSE(handler->GetInfo("mem://x.bin", cleared));
  EXPECT_FALSE(cleared.FileExists);
  EXPECT_EQ(cleared.FileSize, 0);
  IPtr<IStream> none;
  EXPECT_FALSE(handler->OpenStream("mem://x.bin", none));
  EXPECT_EQ(TVFSTools::ExtractFilename(IPtr<IVFSFile>(file)), "mem://x.bin");

  // A dummy file has no name and no bytes, yet it opens and counts as existing.
  IPtr<IVFSFile> dummy(Make<TVFSDummyFile>());
  ASSERT_TRUE(dummy->GetStream(s1));
  EXPECT_EQ(s1->GetSize(), 0);
  EXPECT_EQ(dummy->GetAbsoluteURI(), "");
  EXPECT_TRUE(TVFSTools::FileExists(dummy));
}

TEST_F(VFSToolsTest, MountSubDirectories) {
  // Lies directly in the base folder. Only the subfolders are mounted, so this file must stay out
  // of reach.
  Write("base/top.png", "not mounted");
  Write("base/One/a.png", "a");
  Write("base/two/deep/b.png", "b");
  TVFSTools::MountSubDirectories(Local("Base"), "presets/");  // the folder found without regard to case
  EXPECT_TRUE(TVFSTools::FileExists("app://presets/one/a.png", nullptr));
  EXPECT_TRUE(TVFSTools::FileExists("app://presets/two/deep/b.png", nullptr));
  EXPECT_FALSE(TVFSTools::FileExists("app://presets/top.png", nullptr));

  // Nothing to list mounts nothing and raises nothing.
  TVFSTools::MountSubDirectories(Local("none"), "missing");
  TVFSTools::MountSubDirectories("", "missing");
  TVFSTools::MountSubDirectories(Local("base/top.png"), "missing");
  // Unmount finds nothing under this name, which proves that none of the three calls above left a
  // mount behind.
  EXPECT_FALSE(mount->Unmount("missing"));

  // Mounts the folder itself, not its subfolders, so a.png sits directly below the new name.
  ASSERT_TRUE(TVFSTools::MountDirectory(Local("base/One"), "single"));
  EXPECT_TRUE(TVFSTools::FileExists("app://single/a.png", nullptr));
}

// A plain TEST, because the fixture's SetUp would register the very file system that has to be
// absent.
TEST(VFSToolsNoFileSystem, AnswersWithoutRaising) {
  // Drops a file system that an earlier user in this process may have left, so that the calls
  // below look for one afresh.
  ReleaseVirtualFileSystem();
  IPtr<IVirtualFileSystem> registered;
  // Another registration in the same test program would make the expectations below untrue, so the
  // test is skipped, not failed.
  if (GetInterfaceFactory()->TryCreateInterface(registered)) GTEST_SKIP() << "a file system is registered";
  IPtr<IVFSFile> file;
  EXPECT_FALSE(TVFSTools::GetFile("/tmp/x", nullptr, {}, file));
  EXPECT_FALSE(TVFSTools::MountDirectory("/tmp", "x"));
  EXPECT_EQ(TVFSTools::ExtractFilename("/tmp/x"), "");
  EXPECT_FALSE(GetVirtualFileSystem());
  // Even with no file system the result is not null, so callers can pass it on without a check.
  IPtr<IVFSFileEnvironment> env = TVFSTools::EnvironmentFromURIList({"/tmp"});
  ASSERT_TRUE(env);
}

}  // namespace

}  // namespace vfs_tools_test
