/*
 * Tests the virtual file system together with its handlers: matching a name to a protocol handler,
 * turning a relative name into an absolute one through an environment of base locations, and
 * listing folder trees. The fixture combines two real file-system handlers with two fakes that
 * answer from fixed values, and gives each test its own temporary folder. It also registers the
 * file system in the process-wide factory, where folder listings look for it, and removes that
 * entry afterwards by owner. Most tests ask the file system for a file object and then check its
 * URI and its handler.
 */
#include "vfs/VFS.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/StreamImp.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.URI.h"

namespace vfs_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// The owner handle of this file's registrations, so that they can be taken out again.
constexpr NativeUInt kTestOwner = 0x7E570000u;

// A handler of other schemes that answers Resolve as told and records what it was asked.
class TFakeHandler : public TVFSCustomProtocolHandler {
 public:
  // The answer is fixed for the life of the handler, so a test chooses by it whether a search
  // stops here or goes on.
  TFakeHandler(std::vector<std::string> schemes, TVFSResolveFileResult answer)
      : FSchemes(std::move(schemes)), FAnswer(answer) {}
  // Names reach Resolve with this delimiter, even if the caller wrote backslashes.
  char GetPathDelimiter() override { return '/'; }
  IPtr<IStringList> GetProtocolNames() override {
    IPtr<IStringList> names(New<TInterfacedStringList>());
    for (const std::string& s : FSchemes) names->Add(s);
    return names;
  }
  // Nothing can be opened, and the stream is cleared so that no earlier one stays with the caller.
  bool OpenStream(const std::string&, IPtr<IStream>& Stream) override {
    Stream = nullptr;
    return false;
  }
  // True means that the question was answered; the answer is that no such file exists.
  bool GetInfo(const std::string&, TVFSFileInfo& Info) override {
    Info.FileExists = false;
    return true;
  }
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI, TVFSResolveFileOptions,
                                std::string& AbsoluteURI) override {
    // The name is recorded before the answer is built, so missing answers are counted as well.
    Asked.push_back(RelativeURI);
    AbsoluteURI = FAnswer == rfrResourceMissing ? std::string() : BaseURI + RelativeURI;
    return FAnswer;
  }
  std::string ExtractFileExt(const std::string& U) override { return TURIHelper::ExtractFileExt(U, '/'); }
  std::string ExtractFilePath(const std::string& U, TVFSExtractFilePath) override {
    return TURIHelper::ExtractFilePath(U, '/');
  }
  std::string ExtractFilename(const std::string& U) override { return TURIHelper::ExtractFileName(U, '/'); }
  bool IsValidURI(const std::string&) override { return true; }

  std::vector<std::string> Asked;

 private:
  std::vector<std::string> FSchemes;
  TVFSResolveFileResult FAnswer;
};

// An "app" handler that also keeps a mount list.
class TFakeMountHandler : public TFakeHandler, public IVFSVirtualFiles {
 public:
  // Mount and Unmount report success but store nothing. What matters to the tests is that this
  // handler offers IVFSVirtualFiles, the interface GetVirtualFiles returns.
  TFakeMountHandler() : TFakeHandler({"app"}, rfrResourceMissing) {}
  PWK_QUERY_INTERFACES(TFakeHandler, IVFSVirtualFiles)
  bool Mount(const std::string&, const IPtr<IVFSPathContentEnumeratorFactory>&) override { return true; }
  bool Mount(const std::string&, const IPtr<IVFSFile>&) override { return true; }
  bool Unmount(const std::string&) override { return true; }
};

// An environment of another class.
class TOtherEnvironment : public TInterfacedObject, public IVFSFileEnvironment {
 public:
  // Resolve finds nothing, and Push and Clone hand back the same object. It serves to be pushed
  // onto a TFileEnvironment, which refuses an environment of a foreign class.
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFileEnvironment)
  TVFSResolveFileResult Resolve(const std::string&, TVFSResolveFileOptions, std::string&,
                                IPtr<IVFSProtocolHandler>&) override {
    return rfrResourceMissing;
  }
  IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironmentItem>&) override { return this; }
  IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironment>&) override { return this; }
  IPtr<IVFSFileEnvironment> Clone() override { return this; }
};


// A file system with the two file-system handlers, a handler of "res" that cannot list
// folders and a mount handler of "app"; it is also the process-wide one the folder
// listings ask for while a test runs.
class VFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(plain);
    vfs->RegisterProtocolHandler(fileHandler);
    vfs->RegisterProtocolHandler(res);
    vfs->RegisterProtocolHandler(app);
    // Folder listings don't receive a file system as an argument, so they would not find this one
    // without the registration.
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
  }
  void TearDown() override {
    // Both factories are cleared, although just one test registers plug-ins. TearDown also runs
    // after a fatal check has ended a test early, so no registration reaches the next test.
    GetInterfaceFactory()->Clear(kTestOwner);
    GetPluginInterfaceFactory()->Clear(kTestOwner);
  }

  std::string F(const std::string& name) const { return dir.File(name); }

  IPtr<IVFSFileEnvironment> EnvironmentOf(std::initializer_list<std::string> folders) {
    IPtr<IVFSFileEnvironment> env = Make<TFileEnvironment>();
    // The folders are pushed in the order given, so the last one is asked first.
    for (const std::string& f : folders) env->Push(Make<TURIFileEnvironmentItem>(plain, F(f)));
    return env;
  }

  // The files of a walk, as names relative to the temporary folder.
  std::vector<std::string> Walk(const IPtr<IEnumerator<IVFSFile>>& files) {
    std::vector<std::string> names;
    std::string prefix = dir.Path().string() + "/";
    for (const IPtr<IVFSFile>& f : Enumerate(files)) {
      // These two checks hold for each listed file, even when the walk began with a "file" URI:
      // results are plain names served by the plain handler.
      EXPECT_EQ(f->GetAbsoluteURI(), f->GetVirtualURI());
      EXPECT_TRUE(SameInterfaceObject(f->GetProtocolHandler(), plain));
      std::string n = f->GetAbsoluteURI();
      // A name outside the temporary folder is kept whole, so it shows up in the comparison
      // instead of being cut wrongly.
      names.push_back(n.compare(0, prefix.size(), prefix) == 0 ? n.substr(prefix.size()) : n);
    }
    return names;
  }

  // Declared first and therefore destroyed last, after the file system and the handlers that use
  // the folder.
  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<IVFSProtocolHandler> plain = Make<TVFSPlainFileSystemProtocolHandler>();
  IPtr<IVFSProtocolHandler> fileHandler = Make<TVFSFileUriProtocolHandler>();
  IPtr<TFakeHandler> res = Make<TFakeHandler>(std::vector<std::string>{"RES"}, rfrUnknown);
  IPtr<TFakeMountHandler> app = Make<TFakeMountHandler>();
};

TEST_F(VFSTest, FindsTheHandlerOfEachKindOfName) {
  struct Row {
    std::string Name;
    // Borrowed from the fixture; null means that no handler is expected.
    IVFSProtocolHandler* Handler;
  };
  // Names without a scheme go to the plain handler, whether they are Windows, UNC, Linux, relative
  // or empty. A name with an unregistered scheme gets no handler instead of falling back to the
  // plain one.
  const Row rows[] = {
      {R"(C:\Photos\a.jpg)", plain.get()},
      {R"(\\server\share\a.jpg)", plain.get()},
      {"a.jpg", plain.get()},
      {R"(sub\a.jpg)", plain.get()},
      {"file:///C:/x/a.jpg", fileHandler.get()},
      {"res://Logo", res.get()},
      {"APP://presets/frames/x.png", app.get()},
      {"ftp://x/y", nullptr},
      {"/home/u/a.jpg", plain.get()},
      {"file:///home/u/a.jpg", fileHandler.get()},
      {"", plain.get()},
  };
  for (const Row& r : rows) {
    IPtr<IVFSProtocolHandler> h = vfs->FindProtocolHandler(r.Name);
    EXPECT_TRUE(SameInterfaceObject(h, IPtr<IVFSProtocolHandler>(r.Handler))) << r.Name;
  }
  IPtr<IVFSFile> file;
  // An unknown scheme makes GetFile fail and leaves the file reference null.
  EXPECT_FALSE(vfs->GetFile("ftp://x/y", nullptr, file));
  EXPECT_FALSE(file);
  EXPECT_TRUE(SameInterfaceObject(vfs->GetVirtualFiles(), app));
}

TEST_F(VFSTest, FillsAnEmptyTableFromThePluginFactory) {
  auto plugins = GetPluginInterfaceFactory();
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID,
                            IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), kTestOwner, nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSFileUriProtocolHandler>>()),
                            kTestOwner, nullptr);
  // This file system gets no handlers by hand. Its first lookup creates them from the two
  // registrations above.
  IPtr<TVirtualFileSystem> fresh = Make<TVirtualFileSystem>();
  IPtr<IVFSProtocolHandler> h = fresh->FindProtocolHandler("x.jpg");
  ASSERT_TRUE(h);
  EXPECT_TRUE(dynamic_cast<TVFSPlainFileSystemProtocolHandler*>(h.get()));
  EXPECT_TRUE(dynamic_cast<TVFSFileUriProtocolHandler*>(fresh->FindProtocolHandler("FILE:///x").get()));
  // The table is filled once: the same handler object answers again.
  EXPECT_EQ(fresh->FindProtocolHandler(R"(\\server\x)").get(), h.get());
  // Neither of the two plug-in handlers offers mounts.
  EXPECT_FALSE(fresh->GetVirtualFiles());

  // Two handlers claiming one scheme: every lookup raises the duplicate error.
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID,
                            IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), kTestOwner, nullptr);
  IPtr<TVirtualFileSystem> clash = Make<TVirtualFileSystem>();
  EXPECT_THROW(clash->FindProtocolHandler("x.jpg"), EListError);
  // The second call shows that a failed filling isn't taken for a finished one; otherwise it would
  // return something instead of raising the error again.
  EXPECT_THROW(clash->FindProtocolHandler("x.jpg"), EListError);
}

TEST_F(VFSTest, GetFileWithoutEnvironment) {
  IPtr<IVFSFile> file;
  // Without an environment the name is taken as it stands, so absolute and virtual URI are equal.
  // GetFile doesn't look at the disk: the file need not exist.
  ASSERT_TRUE(vfs->GetFile(R"(C:\Photos\a.jpg)", nullptr, file));
  EXPECT_EQ(file->GetAbsoluteURI(), R"(C:\Photos\a.jpg)");
  EXPECT_EQ(file->GetVirtualURI(), R"(C:\Photos\a.jpg)");
  EXPECT_TRUE(SameInterfaceObject(file->GetVirtualProtocolHandler(), plain));

  // An empty name is a file of the plain handler that cannot be read.
  ASSERT_TRUE(vfs->GetFile("", nullptr, file));
  EXPECT_EQ(file->GetAbsoluteURI(), "");
  EXPECT_TRUE(SameInterfaceObject(file->GetProtocolHandler(), plain));
  // The reference starts out filled, so the check after the call proves that a failed GetStream
  // clears it.
  IPtr<IStream> stream(New<TMemoryStreamImp>());
  EXPECT_FALSE(file->GetStream(stream));
  EXPECT_FALSE(stream);
  TVFSFileInfo info;
  // Preset to true so that the call must write false.
  info.FileExists = true;
  EXPECT_TRUE(file->GetInfo(info));
  EXPECT_FALSE(info.FileExists);

  WriteFile(F("a.txt"), "hello");
  ASSERT_TRUE(vfs->GetFile(F("a.txt"), nullptr, file));
  ASSERT_TRUE(file->GetStream(stream));
  std::string text(5, '\0');
  stream->ReadBuffer(text.data(), 5);
  EXPECT_EQ(text, "hello");
}

TEST_F(VFSTest, EnvironmentsAskTheirItemsNewestFirst) {
  // Each folder gets a file of the same name, so the absolute URI tells which item answered.
  for (const char* f : {"a", "b", "c", "d"}) {
    fs::create_directory(F(f));
    WriteFile(F(std::string(f) + "/common.txt"), f);
  }
  IPtr<IVFSFileEnvironment> e = EnvironmentOf({"a", "b"});
  IPtr<IVFSFileEnvironment> f = EnvironmentOf({"c", "d"});
  // Push returns the environment itself, which allows chained calls. The items of f are added from
  // its newest to its oldest, giving a, b, d, c; asking from the back then gives c, d, b, a.
  EXPECT_EQ(e->Push(f).get(), e.get());
  // E{a,b}.Push(F{c,d}) asks c, d, b, a: each removal shows the next one asked.
  for (const char* expected : {"c", "d", "b", "a"}) {
    IPtr<IVFSFile> file;
    ASSERT_TRUE(vfs->GetFile("common.txt", e, file));
    EXPECT_EQ(file->GetAbsoluteURI(), F(std::string(expected) + "/common.txt"));
    // Taking away the file just found forces the next round to go one item further.
    fs::remove(F(std::string(expected) + "/common.txt"));
  }
  // Missing in every item: a name without scheme is taken as it is, by the plain handler.
  IPtr<IVFSFile> file;
  ASSERT_TRUE(vfs->GetFile("common.txt", e, file));
  EXPECT_EQ(file->GetAbsoluteURI(), "common.txt");
  TVFSFileInfo info;
  EXPECT_TRUE(file->GetInfo(info));
  EXPECT_FALSE(info.FileExists);
  // ... and a name with a known scheme as an absolute URI of that scheme.
  IPtr<IVFSFileEnvironment> missing = EnvironmentOf({"a"});
  ASSERT_TRUE(vfs->GetFile("app://presets/x.png", missing, file));
  // The fake "app" handler answers Resolve with empty text, so this URI can only come from the
  // requested name itself.
  EXPECT_EQ(file->GetAbsoluteURI(), "app://presets/x.png");
  EXPECT_TRUE(SameInterfaceObject(file->GetProtocolHandler(), app));
}

TEST_F(VFSTest, CloneSharesItemsButNotLaterPushes) {
  fs::create_directories(F("a"));
  fs::create_directories(F("b"));
  WriteFile(F("b/x.txt"), "");
  IPtr<IVFSFileEnvironment> e = EnvironmentOf({"a"});
  IPtr<IVFSFileEnvironment> clone = e->Clone();
  // The item goes into the list of the clone alone; e keeps its single item, as the sizes below
  // show.
  clone->Push(Make<TURIFileEnvironmentItem>(plain, F("b")));
  clone->Push(IPtr<IVFSFileEnvironmentItem>());  // nil is ignored
  clone->Push(IPtr<IVFSFileEnvironment>());
  EXPECT_EQ(dynamic_cast<TFileEnvironment*>(e.get())->Items().size(), 1u);
  EXPECT_EQ(dynamic_cast<TFileEnvironment*>(clone.get())->Items().size(), 2u);
  std::string absolute;
  IPtr<IVFSProtocolHandler> handler;
  // Folder a exists but holds no x.txt. A failed search returns empty text and a null handler, so
  // nothing half resolved reaches the caller.
  EXPECT_EQ(e->Resolve("x.txt", {rfoCheckExistence}, absolute, handler), rfrResourceMissing);
  EXPECT_EQ(absolute, "");
  EXPECT_FALSE(handler);
  EXPECT_EQ(clone->Resolve("x.txt", {rfoCheckExistence}, absolute, handler), rfrResourceFound);
  EXPECT_EQ(absolute, F("b/x.txt"));
  // Pushing an environment onto itself doubles its items in reverse.
  clone->Push(clone);
  EXPECT_EQ(dynamic_cast<TFileEnvironment*>(clone.get())->Items().size(), 4u);
  // The items of a foreign environment can't be merged, and the call raises an error instead of
  // ignoring them as it does with null.
  EXPECT_THROW(e->Push(Make<TOtherEnvironment>()), EIntfCastError);
}

TEST_F(VFSTest, AnUntestedAnswerEndsTheSearch) {
  fs::create_directories(F("a"));
  WriteFile(F("a/x.png"), "");
  IPtr<IVFSFileEnvironment> env = EnvironmentOf({"a"});
  // Pushed last and so asked first. Its rfrUnknown means "not tested", which is accepted as the
  // result, and folder a is not asked any more.
  env->Push(Make<TURIFileEnvironmentItem>(res, "res://Pictures"));
  IPtr<IVFSFile> file;
  ASSERT_TRUE(vfs->GetFile(R"(sub\x.png)", env, file));
  EXPECT_TRUE(SameInterfaceObject(file->GetProtocolHandler(), res));
  // The item put the '/' between base and name, since the fake handler joins the two as they are.
  EXPECT_EQ(file->GetAbsoluteURI(), "res://Pictures/sub/x.png");
  ASSERT_EQ(res->Asked.size(), 1u);
  EXPECT_EQ(res->Asked[0], "sub/x.png");  // '\' became the handler's delimiter
}

TEST_F(VFSTest, PlainItemsFindNamesWithBackslashesAndOtherLetterCase) {
  fs::create_directories(F("photos/Sub"));
  WriteFile(F("photos/Sub/Wood.png"), "");
  IPtr<IVFSFileEnvironment> env = EnvironmentOf({"photos/"});
  IPtr<IVFSFile> file;
  ASSERT_TRUE(vfs->GetFile(R"(sub\WOOD.png)", env, file));
  // The result carries the spelling found on disk, not the one asked for: "sub\WOOD.png" becomes
  // "photos/Sub/Wood.png". The base ended with '/' and no second one appears.
  EXPECT_EQ(file->GetAbsoluteURI(), F("photos/Sub/Wood.png"));
  TVFSFileInfo info;
  ASSERT_TRUE(file->GetInfo(info));
  EXPECT_TRUE(info.FileExists);
  // A name that climbs out of the base is still a name relative to it.
  WriteFile(F("top.png"), "");
  ASSERT_TRUE(vfs->GetFile("../top.png", env, file));
  // The ".." is worked out against "photos/", so the URI no longer contains it.
  EXPECT_EQ(file->GetAbsoluteURI(), F("top.png"));
}

TEST_F(VFSTest, EnumeratesFoldersDepthFirst) {
  fs::create_directories(F("t/sub/deeper"));
  fs::create_directories(F("t/zz"));
  // A folder whose name fits the "*.png" pattern; it must not be listed as a file.
  fs::create_directories(F("t/folder.png"));
  for (const char* n : {"t/b.png", "t/A.PNG", "t/c.jpg", "t/sub/d.png", "t/sub/deeper/e.png", "t/zz/f.png"})
    WriteFile(F(n), "");
  ASSERT_EQ(symlink("..", F("t/sub/up").c_str()), 0);  // a loop back to the top
  // A named pipe also fits the pattern but is no regular file, so the walks below have to leave it
  // out.
  ASSERT_EQ(mkfifo(F("t/pipe.png").c_str(), 0600), 0);

  // The pattern ignores letter case and the names come sorted without regard to it. Files below t
  // don't appear without vfseoRecursive.
  EXPECT_EQ(Walk(vfs->EnumerateFiles(F("t"), "*.png", {})), (std::vector<std::string>{"t/A.PNG", "t/b.png"}));
  // The files of a folder come before those of its subfolders. The link sub/up is not followed, or
  // the files of t would appear again beneath it.
  EXPECT_EQ(Walk(vfs->EnumerateFiles(F("t"), "*.png", {vfseoRecursive})),
            (std::vector<std::string>{"t/A.PNG", "t/b.png", "t/sub/d.png", "t/sub/deeper/e.png", "t/zz/f.png"}));
  EXPECT_EQ(Walk(vfs->EnumerateFiles("file://" + TURIHelper::EncodeURIPath(F("t")), "*.jpg", {vfseoRecursive})),
            (std::vector<std::string>{"t/c.jpg"}));
  // A missing folder, a handler that can't list folders and an unknown scheme each give an empty
  // walk, not an error.
  EXPECT_TRUE(Walk(vfs->EnumerateFiles(F("missing"), "*", {vfseoRecursive})).empty());
  EXPECT_TRUE(Walk(vfs->EnumerateFiles("res://Pictures", "*", {vfseoRecursive})).empty());
  EXPECT_TRUE(Walk(vfs->EnumerateFiles("ftp://x/", "*", {})).empty());
}

TEST_F(VFSTest, FolderFactoriesFilterAndMergeOptions) {
  fs::create_directories(F("m/sub"));
  for (const char* n : {"m/X.PNG", "m/y.png", "m/z.txt", "m/sub/x.png"}) WriteFile(F(n), "");
  // Wraps a single listing in the walker, so the results can be compared as plain lists of names.
  auto walk = [&](const IPtr<IVFSPathContentEnumerator>& listing) {
    return Walk(Make<TVFSCustomFileSystemEnumerator>(IPtr<IInterface>(ToIInterface(listing.get()))));
  };
  IPtr<IVFSPathContentEnumeratorFactory> factory = FileSystemEnumerator(F("m"), "*.*", {vfseoRecursive, vfseoFiles});
  // The factory permits recursion but this request doesn't ask for it, so m/sub stays out. The
  // request for "x.png" below asks for it and also finds m/sub/x.png.
  EXPECT_EQ(walk(factory->CreateEnumerator("", "*.*", {vfseoFiles})),
            (std::vector<std::string>{"m/X.PNG", "m/y.png", "m/z.txt"}));
  EXPECT_EQ(walk(factory->CreateEnumerator("", "x.png", {vfseoRecursive})),
            (std::vector<std::string>{"m/X.PNG", "m/sub/x.png"}));
  EXPECT_EQ(walk(factory->CreateEnumerator("", "*.*", {vfseoRecursive})),
            (std::vector<std::string>{"m/X.PNG", "m/y.png", "m/z.txt", "m/sub/x.png"}));
  // A leading backslash in the subfolder is accepted and doesn't turn it into an absolute name.
  EXPECT_EQ(walk(factory->CreateEnumerator(R"(\sub)", "*.png", {})), (std::vector<std::string>{"m/sub/x.png"}));
  // "sub/../.." ends one level above m. A factory doesn't list outside its own folder, so the walk
  // is empty.
  EXPECT_TRUE(walk(factory->CreateEnumerator("sub/../..", "*", {vfseoRecursive})).empty());
  IPtr<IVFSPathContentEnumerator> listing = factory->CreateEnumerator("sub", "*", {});
  EXPECT_EQ(listing->GetAbsoluteURI(), F("m/sub"));

  // A factory with its own pattern lists only what matches it.
  EXPECT_EQ(walk(FileSystemEnumerator(F("m"), "*.png", {})->CreateEnumerator("", "*.png", {})),
            (std::vector<std::string>{"m/X.PNG", "m/y.png"}));
}

TEST_F(VFSTest, WalkerOverSingleFilesAndNothing) {
  IPtr<IVFSFile> file;
  // The file is never created. The walker passes a single file on as it is, without testing that
  // it exists.
  ASSERT_TRUE(vfs->GetFile(F("one.png"), nullptr, file));
  EXPECT_EQ(Walk(Make<TVFSCustomFileSystemEnumerator>(IPtr<IInterface>(ToIInterface(file.get())))),
            (std::vector<std::string>{"one.png"}));
  EXPECT_TRUE(Walk(Make<TVFSCustomFileSystemEnumerator>(IPtr<IInterface>())).empty());
  EXPECT_TRUE(Walk(Make<TVFSEmptyEnumerator>()).empty());
  IPtr<TVFSPathContentEnumeratorFactory> none = Make<TVFSPathContentEnumeratorFactory>(nullptr);
  // Here the result is a null enumerator, not an empty one, so a caller of this base factory has
  // to check for it.
  EXPECT_FALSE(none->CreateEnumerator("", "*", {}));
}

}  // namespace

}  // namespace vfs_test
