/*
 * Checks the file-access chain, which hands a name to its handlers: names with "|" lead into a
 * package container, plain names to the file system, either directly or through the search folders
 * in the options. The tests build real containers and files in a temporary folder, ask for them by
 * name and compare the bytes, the file info and the extension written back into the options. A
 * container has to be added to the access object before names inside it resolve. Most tests make
 * their own access object; the last one works on the process-wide service and clears it at the
 * end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "tests/support/TestSupport.h"
#include "vfs/FileAccessImp.h"
#include "vfs/FileAccessTools.h"
#include "vfs/FilesystemFileAccessHandler.h"
#include "vfs/PackageFileAccessHandler.h"
#include "vfs/Packager.h"

namespace file_access_test {

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Drain(TStream* s) {
  if (!s) return "<none>";
  std::string bytes = ReadRemainingBytes(*s);
  s->Free();
  return bytes;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// A container at Name holding the given files.
void MakeContainer(const std::string& Name, const std::vector<std::pair<std::string, std::string>>& Files,
                   bool Exe = false) {
  // A failed ASSERT in here leaves only this helper; the calling test carries on and meets an
  // incomplete container.
  TPackager p;
  ASSERT_TRUE(Exe ? p.CreateExePackage(Name) : p.CreatePackage(Name));
  for (const auto& [name, bytes] : Files) {
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem(name)));
  }
  ASSERT_TRUE(p.ClosePackage());
}

// The package handler stands before the plain one from the start. Registering a class that is
// already in the chain, or null, changes nothing, and neither does removing one that is gone.
TEST(FileAccessTest, ChainOrderAndRegistration) {
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  using Names = std::vector<std::string>;
  EXPECT_EQ(fa->HandlerNames(), (Names{"TPackageFileAccessHandler", "TFileSystemFileAccessHandler"}));
  fa->RegisterHandler(FileAccessHandlerClass<TFileSystemFileAccessHandler>());
  fa->RegisterHandler(nullptr);
  EXPECT_EQ(fa->HandlerNames(), (Names{"TPackageFileAccessHandler", "TFileSystemFileAccessHandler"}));
  fa->UnregisterHandler(FileAccessHandlerClass<TFileSystemFileAccessHandler>());
  EXPECT_EQ(fa->HandlerNames(), (Names{"TPackageFileAccessHandler"}));
  fa->UnregisterHandler(FileAccessHandlerClass<TFileSystemFileAccessHandler>());
  EXPECT_EQ(fa->HandlerNames(), (Names{"TPackageFileAccessHandler"}));
  // Without the plain handler plain names reach nothing.
  EXPECT_EQ(fa->GetFile("/bin/true", nullptr), nullptr);
  // With the chain empty there is no handler left to take a container, so the answer is False.
  fa->UnregisterHandler(FileAccessHandlerClass<TPackageFileAccessHandler>());
  EXPECT_FALSE(fa->AddPackage("/bin/true"));
}

// A name with "|" whose container is not registered reaches nothing, even when a file of
// exactly that name exists: the plain handler does not take names with "|".
TEST(FileAccessTest, ContainerNameWithoutAContainerGivesNothing) {
  TempDir dir;
  // The folder itself is called "lib.pak|images", so the file really exists under the full name
  // asked for below.
  std::filesystem::create_directories(dir.Path() / "lib.pak|images");
  WriteFile(dir.Path() / "lib.pak|images" / "a.png", "png");
  std::string name = dir.File("lib.pak|images/a.png");
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  EXPECT_EQ(fa->GetFile(name, &options), nullptr);
  EXPECT_FALSE(fa->FileExists(name, &options));
  EXPECT_EQ(options.OriginalFileExtension, "");
  // Held by a plain pointer and not by an IPtr, hence the Free at the end of the test.
  TFileSystemFileAccessHandler* plain = New<TFileSystemFileAccessHandler>();
  for (const char* n : {"a|b", "*resource\\name=x", "a?", "a<b", "a>b", "a\"b", "a\tb"})
    EXPECT_FALSE(plain->CanHandle(n)) << n;
  EXPECT_TRUE(plain->CanHandle("/tmp/ordinary name (1).png"));
  plain->Free();
}

// A plain name is searched in the options' folders; an older, smaller options record has
// neither search folders nor an extension written back.
TEST(FileAccessTest, SearchFoldersAndTheOptionsSize) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "one");
  std::filesystem::create_directories(dir.Path() / "two");
  WriteFile(dir.Path() / "two" / "Only.Txt", "second folder");
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  EXPECT_EQ(options.Size, 12u);
  // The first folder is empty, so the file is found only if the search goes on to the second.
  options.SearchPaths = {dir.File("one"), dir.File("two")};
  EXPECT_EQ(Drain(fa->GetFile("Only.Txt", &options)), "second folder");
  EXPECT_EQ(options.OriginalFileExtension, ".Txt");
  EXPECT_TRUE(fa->FileExists("Only.Txt", &options));

  TFileAccessOptionsV1 old;
  // Size tells which fields the record has. The later fields are filled all the same, to show that
  // 8 instead of 12 keeps them from being read or written.
  old.Size = 8;
  old.SearchPaths = options.SearchPaths;
  old.OriginalFileExtension = "untouched";
  EXPECT_EQ(fa->GetFile("Only.Txt", &old), nullptr);
  EXPECT_FALSE(fa->FileExists("Only.Txt", &old));
  EXPECT_EQ(Drain(fa->GetFile(dir.File("two/Only.Txt"), &old)), "second folder");
  EXPECT_EQ(old.OriginalFileExtension, "untouched");
  EXPECT_EQ(GetSearchPaths(&old), std::vector<std::string>{});
  EXPECT_EQ(Drain(fa->GetFile(dir.File("two/Only.Txt"), nullptr)), "second folder");

  IPtr<IFileInfo> info = fa->QueryFileInfo("Only.Txt", &options);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Exists());
  EXPECT_EQ(info->GetFullName(), dir.File("two/Only.Txt"));
  EXPECT_EQ(info->GetName(), "Only.Txt");
  EXPECT_EQ(info->GetLength(), 13);
  EXPECT_EQ(info->GetExtension(), ".Txt");
  EXPECT_DOUBLE_EQ(info->GetLastWriteTimeUtc(), GetFileModifiedTime(dir.File("two/Only.Txt")));
  // A missing file still gives an info object; callers must ask Exists, not compare the info with
  // null.
  IPtr<IFileInfo> missing = fa->QueryFileInfo("nowhere.txt", &options);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Exists());
  EXPECT_EQ(missing->OpenRead(), nullptr);
}

// The read-only file refuses a writing stream but can still be read; the other one is changed in
// place.
TEST(FileAccessTest, StandardFileInfoWritesOnlyWritableFiles) {
  TempDir dir;
  WriteFile(dir.File("rw.txt"), "rw");
  WriteFile(dir.File("ro.txt"), "ro");
  ASSERT_EQ(chmod(dir.File("ro.txt").c_str(), 0444), 0);
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  IPtr<IFileInfo> ro = fa->QueryFileInfo(dir.File("ro.txt"), nullptr);
  ASSERT_TRUE(ro && ro->Exists());
  EXPECT_TRUE(ro->IsReadOnly());
  EXPECT_EQ(ro->GetAttributes() & faReadOnly, faReadOnly);
  EXPECT_EQ(ro->OpenWrite(), nullptr);
  EXPECT_EQ(Drain(ro->OpenRead()), "ro");
  IPtr<IFileInfo> rw = fa->QueryFileInfo(dir.File("rw.txt"), nullptr);
  ASSERT_TRUE(rw && rw->Exists());
  EXPECT_FALSE(rw->IsReadOnly());
  TStream* w = rw->OpenWrite();
  ASSERT_NE(w, nullptr);
  // Moves to the end first, so that "+" is appended to "rw" and does not overwrite the "r".
  w->Seek(0, soEnd);
  w->WriteBuffer("+", 1);
  w->Free();
  EXPECT_EQ(ReadFile(dir.File("rw.txt")), "rw+");
}

TEST(FileAccessTest, NamesInsideRegisteredContainers) {
  TempDir dir;
  std::string pak1 = dir.File("First.pak"), pak2 = dir.File("second.pak"), exe = dir.File("prog");
  MakeContainer(pak1, {{"img/a.png", "A1"}, {"common.txt", "from first"}});
  MakeContainer(pak2, {{"img/b.jpg", "B2"}, {"common.txt", "from second"}});
  // The program file has 300 bytes of its own before the container is made with the Exe flag.
  WriteFile(exe, std::string(300, 'x'));
  MakeContainer(exe, {{"inside.exe.dat", "exe payload"}}, true);
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  EXPECT_FALSE(fa->AddPackage(dir.File("missing.pak")));
  ASSERT_TRUE(fa->AddPackage(pak1));
  ASSERT_TRUE(fa->AddPackage(pak2));
  ASSERT_TRUE(fa->AddEXEPackage(exe));
  // An object that is no packager is refused. It lives on the stack, so nobody else may free it.
  TObject notAPackager;
  EXPECT_FALSE(fa->AddPackage(&notAPackager, "x"));

  TFileAccessOptionsV1 options;
  options.DefaultValues();
  EXPECT_EQ(Drain(fa->GetFile(pak1 + "|IMG/A.PNG", &options)), "A1");
  // The extension comes from the name as asked, not from the stored "img/a.png".
  EXPECT_EQ(options.OriginalFileExtension, ".PNG");
  // The container name compares without regard to case.
  EXPECT_EQ(Drain(fa->GetFile(dir.File("FIRST.PAK") + "|common.txt", nullptr)), "from first");
  EXPECT_EQ(Drain(fa->GetFile(pak2 + "|common.txt", nullptr)), "from second");
  EXPECT_EQ(fa->GetFile(pak1 + "|img/b.jpg", nullptr), nullptr);  // named container only
  EXPECT_EQ(Drain(fa->GetFile("|img/b.jpg", nullptr)), "B2");     // any container
  // Both containers hold common.txt; with no container named, the one added first wins.
  EXPECT_EQ(Drain(fa->GetFile("|common.txt", nullptr)), "from first");
  EXPECT_EQ(Drain(fa->GetFile(exe + "|inside.exe.dat", nullptr)), "exe payload");
  EXPECT_TRUE(fa->FileExists("|img/a.png", nullptr));
  EXPECT_FALSE(fa->FileExists("|img/c.png", nullptr));
  EXPECT_FALSE(fa->FileExists(dir.File("other.pak") + "|img/a.png", nullptr));

  IPtr<IFileInfo> info = fa->QueryFileInfo(pak2 + "|img/b.jpg", nullptr);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Exists());
  EXPECT_TRUE(info->IsReadOnly());
  EXPECT_EQ(info->GetName(), "img/b.jpg");
  EXPECT_EQ(info->GetExtension(), ".jpg");
  EXPECT_EQ(info->GetLength(), 2);
  // The time reported for an entry is that of its container file.
  EXPECT_DOUBLE_EQ(info->GetLastWriteTimeUtc(), GetFileModifiedTime(pak2));
  EXPECT_EQ(Drain(info->OpenRead()), "B2");
  IPtr<IFileInfo> none = fa->QueryFileInfo(pak2 + "|nothing", nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Exists());
  EXPECT_EQ(none->OpenRead(), nullptr);

  // An open packager handed over under a name.
  auto* p = new TPackager();
  ASSERT_TRUE(p->OpenPackage(pak1));
  ASSERT_TRUE(fa->AddPackage(p, "virtual.pak"));
  // No file called virtual.pak is created; the name serves only to find the packager, again
  // without regard to case.
  EXPECT_EQ(Drain(fa->GetFile("VIRTUAL.PAK|img/a.png", nullptr)), "A1");
}

// Eight threads meet a container nobody has opened yet and read different files of it
// at once: it is opened once, and every thread gets exact bytes.
TEST(FileAccessTest, ConcurrentFirstUseOfOneContainer) {
  TempDir dir;
  std::string pak = dir.File("shared.pak");
  std::vector<std::pair<std::string, std::string>> files;
  // Sizes run from 30000 to 58693 bytes and each file has its own seed, so bytes taken from the
  // wrong file or offset are noticed.
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i), RandomBytes(size_t(30000 + 4099 * i), uint32_t(i))});
  MakeContainer(pak, files);
  // Each attempt starts with a new access object, because the first opening happens only once per
  // object.
  for (int attempt = 0; attempt < 5; ++attempt) {
    IPtr<TFileAccess> fa = Make<TFileAccess>();
    ASSERT_TRUE(fa->AddPackage(pak));
    std::atomic<int> ready{0};
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> bad(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // The threads wait here for one another, so that their first GetFile calls fall as close
        // together as possible.
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        for (int round = 0; round < 10; ++round) {
          // Thread 3 reads files 3, 4 up to 7, then 0 to 4: in the same round the threads ask for
          // different files, and over ten rounds each thread reads all eight.
          size_t k = size_t((t + round) % 8);
          TStream* s = fa->GetFile(pak + "|" + files[k].first, nullptr);
          if (!s) {
            ++bad[size_t(t)];
            continue;
          }
          std::string got;
          // The buffer size does not divide the file sizes evenly: 30000 bytes take 29 full reads
          // and one of 391.
          char buf[1021];
          int32_t n;
          while ((n = s->Read(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
          s->Free();
          if (got != files[k].second) ++bad[size_t(t)];
        }
      });
    // The threads use fa, files and bad by reference, so they must end before the check and before
    // the attempt's objects go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0));
  }
}

TEST(FileAccessTest, ServiceRegistrationAndTools) {
  IPtr<IFileAccess> existing;
  // The test replaces and finally clears the global service, so it does not run where one is
  // already in use.
  if (GetFileAccess(existing)) GTEST_SKIP() << "a file-access service is registered";
  TempDir dir;
  WriteFile(dir.File("pic.jpeg"), "jpeg");
  RegisterFileAccessService();
  IPtr<IFileAccess> first;
  ASSERT_TRUE(GetFileAccess(first));
  RegisterFileAccessService();  // the registered service stays
  IPtr<IFileAccess> second;
  ASSERT_TRUE(GetFileAccess(second));
  EXPECT_TRUE(SameInterfaceObject(first, second));
  IPtr<IExtendableFileAccess> ext;
  EXPECT_TRUE(GetExtendableFileAccess(ext));

  struct TProvider : TInterfacedObject, ISearchPathProvider {
    PWK_QUERY_INTERFACES(TInterfacedObject, ISearchPathProvider)
    std::string Folder;
    IPtr<IStringList> GetSearchPaths() override {
      IPtr<IStringList> l(New<TInterfacedStringList>());
      // A folder that does not exist must not stop the search; the file is in the next one.
      l->Add("/nonexistent-folder");
      l->Add(Folder);
      return l;
    }
  };
  IPtr<TProvider> provider = Make<TProvider>();
  provider->Folder = dir.Path().string();
  std::string ext2;
  EXPECT_EQ(Drain(OpenFileAccessStream("pic.jpeg", provider.get(), ext2)), "jpeg");
  EXPECT_EQ(ext2, ".jpeg");
  // Without a provider there are no folders to search, and the ".jpeg" left by the call before is
  // cleared.
  EXPECT_EQ(OpenFileAccessStream("pic.jpeg", nullptr, ext2), nullptr);
  EXPECT_EQ(ext2, "");
  IPtr<IFileInfo> info;
  ASSERT_TRUE(QueryFileAccessInfo("pic.jpeg", provider.get(), info));
  EXPECT_TRUE(info->Exists());
  EXPECT_EQ(info->GetLength(), 4);

  SetFileAccessService(nullptr);
  IPtr<IFileAccess> gone;
  EXPECT_FALSE(GetFileAccess(gone));
  // Even a full path to an existing file opens nothing once the service is gone.
  EXPECT_EQ(OpenFileAccessStream(dir.File("pic.jpeg"), nullptr, ext2), nullptr);
}

}  // namespace

}  // namespace file_access_test
