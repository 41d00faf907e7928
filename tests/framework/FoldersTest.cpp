// The folder table, managed temporary folders, the single-instance test, the process
// store paths and the known folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "framework/App.Global.h"
#include "framework/ApplicationSingleton.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/OSError.h"
#include "framework/TempFolders.h"
#include "platform/KnownFolders.h"
#include "tests/support/TestSupport.h"

namespace folders_test {

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class TEnvOverride {
 public:
  // A value of nullopt unsets the variable, which differs from setting it to an empty string. The
  // old value is copied before the change, because the pointer from getenv may not survive setenv.
  TEnvOverride(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // An empty FOld means the variable was not set before, so it is unset again. Nested overrides of
  // one name unwind in reverse order and end at the first value.
  ~TEnvOverride() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Includes the set-id and sticky bits, so a comparison with 0700 also rules those out. A path that
// cannot be read gives 0 and fails such a comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string WithSlash(const fs::path& p) { return p.string() + "/"; }

// A temporary folder of its own, which is also the folder of the lock files.
class TempFolderTest : public ::testing::Test {
 protected:
  // Tmp is declared before the two overrides, so its path exists when they are built, and the
  // environment is put back before Tmp is destroyed.
  TempFolderTest()
      : FTmpEnv("TMPDIR", Tmp.Path().string()), FRuntimeEnv("XDG_RUNTIME_DIR", Tmp.Path().string()) {}
  std::string Temp() const { return WithSlash(Tmp.Path()); }

  testsupport::TempDir Tmp;

 private:
  TEnvOverride FTmpEnv, FRuntimeEnv;
};

// ---------------------------------------------------------------------------------------
// Folder table

TEST(FoldersDirManager, LookupFallsBackToTheEntryForEveryCaller) {
  IPtr<IDirManager> dirs(New<TDirManager>());
  dirs->SetDir("homedir", "/opt/pwk", 0);
  // There is no entry for handle 77, so the one stored under 0 answers; the name matches without
  // regard to letter case.
  EXPECT_EQ(dirs->GetDir("HOMEDIR", 77), "/opt/pwk/");
  EXPECT_EQ(dirs->GetDir("HomeDir", 0), "/opt/pwk/");
  EXPECT_EQ(dirs->GetDir("DataDir", 0), "");

  dirs->SetDir("X", "/a", 5);
  EXPECT_EQ(dirs->GetDir("X", 0), "") << "an entry for one module is not an entry for every caller";
  EXPECT_EQ(dirs->GetDir("X", 5), "/a/");
}

// The key is the name together with the handle. An empty folder removes exactly that pair: after
// the handle-5 entry goes, handle 5 falls back to the entry under 0, and once that is removed too
// the answer is empty.
TEST(FoldersDirManager, EntriesPerHandleAreSetAndRemovedSeparately) {
  IPtr<IDirManager> dirs(New<TDirManager>());
  dirs->SetDir("X", "/a", 0);
  dirs->SetDir("X", "/b", 5);
  EXPECT_EQ(dirs->GetDir("X", 5), "/b/");
  EXPECT_EQ(dirs->GetDir("X", 9), "/a/");

  dirs->SetDir("x", "/c", 5);  // replaces, letter case ignored
  EXPECT_EQ(dirs->GetDir("X", 5), "/c/");

  dirs->SetDir("X", "", 5);
  EXPECT_EQ(dirs->GetDir("X", 5), "/a/") << "only the handle-5 entry goes";
  dirs->SetDir("X", "", 0);
  EXPECT_EQ(dirs->GetDir("X", 5), "");
  dirs->SetDir("X", "", 0);  // nothing left to remove
  dirs->SetDir("Y", "", 0);
  EXPECT_EQ(dirs->GetDir("Y", 0), "");
}

TEST(FoldersDirManager, FoldersAreStoredWithOneTrailingDelimiter) {
  struct {
    const char* Dir;
    const char* Stored;
  } cases[] = {
      {"app://presets/bitmapfX", "app://presets/bitmapfX/"},
      {"app://user/books/", "app://user/books/"},
      {"/usr/local/share/Dorneval/BitmapFX/1.x", "/usr/local/share/Dorneval/BitmapFX/1.x/"},
      {"/", "/"},
      {"relative", "relative/"},
  };
  IPtr<IDirManager> dirs(New<TDirManager>());
  // All cases reuse the key K, so each one also replaces the folder before it. A delimiter that is
  // already there is kept single, which leaves "/" as it is.
  for (const auto& c : cases) {
    dirs->SetDir("K", c.Dir, 0);
    EXPECT_EQ(dirs->GetDir("K", 0), c.Stored) << c.Dir;
  }
}

TEST(FoldersDirManager, RegisteredAsSingletonItIsTheOneEveryCallerGets) {
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  // Registers an existing object, so both requests below reach the same table.
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IDirManager*>(New<TDirManager>())), HInstance);
  IPtr<IDirManager> a, b;
  GetInterfaceFactory()->CreateInterface(a, HInstance);
  GetInterfaceFactory()->CreateInterface(b, HInstance);
  a->SetDir("PackagesDir", "/p", 0);
  // Set through a under handle 0 and read through b under HInstance: the match needs the shared
  // object, the fallback to 0 and the ignored letter case together.
  EXPECT_EQ(b->GetDir("PACKAGESDIR", HInstance), "/p/");
  a = b = nullptr;
  FinalizeInterfaceFactories();
}

// ---------------------------------------------------------------------------------------
// Temporary folders

using FoldersTempDir = TempFolderTest;

TEST_F(FoldersTempDir, PlainFoldersBelowTheTemporaryFolder) {
  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t1"));
  EXPECT_EQ(temp->GetTempDir("", false), Temp());
  EXPECT_EQ(temp->GetTempDir("dn_pwk", false), Temp() + "dn_pwk/") << "the managed name is not part of the path";
  EXPECT_FALSE(fs::exists(Temp() + "dn_pwk"));

  // The backslash counts as a folder separator and comes back as '/'. Both levels are created, and
  // the parent gets the private mode as well, not just the last folder.
  std::string nested = temp->GetTempDir("a\\b", true);
  EXPECT_EQ(nested, Temp() + "a/b/");
  EXPECT_TRUE(fs::is_directory(Temp() + "a"));
  EXPECT_TRUE(fs::is_directory(Temp() + "a/b"));
  EXPECT_EQ(ModeOf(Temp() + "a"), 0700u);
  EXPECT_EQ(ModeOf(Temp() + "a/b"), 0700u);
}

TEST_F(FoldersTempDir, TrailingDelimiterOfTheTemporaryFolderIsNotDoubled) {
  // The fixture sets TMPDIR without a trailing slash; this adds one and is undone before the
  // fixture's own override is.
  TEnvOverride slash("TMPDIR", Temp());
  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t2"));
  EXPECT_EQ(temp->GetTempDir("", false), Temp());
}

TEST_F(FoldersTempDir, CreationFailuresOfPlainFoldersAreNotReported) {
  // A regular file stands where a parent folder is needed, so creating anything below it must
  // fail. GetTempDir returns the path all the same, so a caller cannot take the result as proof
  // that the folder exists.
  testsupport::WriteFile(Tmp.Path() / "file", "x");
  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t3"));
  EXPECT_EQ(temp->GetTempDir("file/sub", true), Temp() + "file/sub/");
  EXPECT_FALSE(fs::exists(Temp() + "file/sub"));
}

TEST_F(FoldersTempDir, FreshFoldersHaveRandomNumberedNamesAndArePrivate) {
  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t4"));
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string dir = temp->GetNotExistingTempDir("job\\run", true);
    ASSERT_EQ(dir.rfind(Temp() + "job/run", 0), 0u) << dir;
    // Cuts out the digits between the prefix and the final slash. "job/run" has 7 characters, and
    // 8 with the slash: for a rest of "job/run123/", 11 characters long, the length is 11 - 8 = 3,
    // giving "123".
    std::string number = dir.substr(Temp().size() + 7, dir.size() - Temp().size() - 8);
    ASSERT_FALSE(number.empty()) << dir;
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << dir;
    EXPECT_LT(std::stoll(number), 0x0FFFFFFF);
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(ModeOf(dir), 0700u);
    // insert() reports false in second when the name is already in the set.
    EXPECT_TRUE(seen.insert(dir).second) << "a name was handed out twice: " << dir;
  }
  EXPECT_EQ(ModeOf(Temp() + "job"), 0700u);

  // Without creation the name is only found to be free, not claimed, so nothing stops another
  // caller from taking it first.
  std::string unclaimed = temp->GetNotExistingTempDir("free", false);
  EXPECT_FALSE(fs::exists(unclaimed));
}

TEST_F(FoldersTempDir, FreshFolderThatCannotBeCreatedRaises) {
  testsupport::WriteFile(Tmp.Path() / "file", "x");
  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t5"));
  // Unlike GetTempDir, this call reports the failure, since a fresh folder is of no use if it was
  // not made.
  EXPECT_THROW(temp->GetNotExistingTempDir("file/x", true), EOSError);
}

TEST_F(FoldersTempDir, ManagedFolderFreedByInterfaceGoesWithItsContents) {
  IPtr<TTempDir> owner(New<TTempDir>("dn_worker_t6"));
  IPtr<IManagedDir> managed = owner->GetManagedTempDir(dmtFreeByInterface, "render", true);
  std::string path = managed->GetPath();
  EXPECT_EQ(path.rfind(Temp() + "dn_worker_t6/render", 0), 0u) << path;
  ASSERT_TRUE(fs::is_directory(path));
  // Nested folders and files make sure that the removal works through the whole tree, as removing
  // a non-empty folder directly would fail.
  fs::create_directories(path + "deep/er");
  testsupport::WriteFile(path + "deep/er/f.bin", "data");
  testsupport::WriteFile(path + "top.txt", "data");

  // Dropping the last reference to the managed folder removes that folder alone; the root named
  // after the owner waits for the owner's end.
  managed = nullptr;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(Temp() + "dn_worker_t6")) << "the managed root stays while its holder lives";
}

TEST_F(FoldersTempDir, ManagedFoldersKeptUntilShutDownGoWithTheLastHolder) {
  std::string path;
  {
    IPtr<TTempDir> owner(New<TTempDir>("dn_worker_t7"));
    IPtr<IManagedDir> managed = owner->GetManagedTempDir(dmtFreeOnShutDown, "", true);
    path = managed->GetPath();
    testsupport::WriteFile(path + "kept.txt", "data");
    // Letting go of owner does not end the TTempDir yet, because managed still refers to it.
    // Clearing managed next releases both, and the end of the TTempDir takes the root with all its
    // contents.
    owner = nullptr;  // the managed folder keeps the TTempDir alive
    managed = nullptr;
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(Temp() + "dn_worker_t7"));
}

TEST_F(FoldersTempDir, ManagedFolderKeepsItsOwnerAlive) {
  IPtr<IManagedDir> managed;
  {
    IPtr<TTempDir> owner(New<TTempDir>("dn_worker_t8"));
    managed = owner->GetManagedTempDir(dmtFreeOnShutDown, "x", true);
  }
  // Writing here needs the folder to be there still, although the block that held owner has ended.
  testsupport::WriteFile(managed->GetPath() + "f", "data");
  EXPECT_TRUE(fs::exists(managed->GetPath() + "f")) << "the name's clean-up waits for its last managed folder";
  managed = nullptr;
  EXPECT_FALSE(fs::exists(Temp() + "dn_worker_t8"));
}

// Clean-up depends on how many holders the name has, not on which object came first: the
// constructor clears the folder when nobody else holds the name, and the destructor does so when
// no other holder is left.
TEST_F(FoldersTempDir, FirstHolderRemovesAStaleFolderLaterHoldersDoNot) {
  const std::string root = Temp() + "dn_worker_t9/";
  fs::create_directories(root + "stale");
  testsupport::WriteFile(root + "stale/old.tmp", "left by a crashed process");

  IPtr<ITempDir> first(New<TTempDir>("dn_worker_t9"));
  EXPECT_FALSE(fs::exists(root)) << "the first holder clears what a predecessor left";

  fs::create_directories(root + "work");
  IPtr<ITempDir> second(New<TTempDir>("dn_worker_t9"));
  EXPECT_TRUE(fs::exists(root + "work")) << "a second holder leaves the shared folder alone";
  first = nullptr;
  EXPECT_TRUE(fs::exists(root + "work")) << "the first to end is not the last";
  second = nullptr;
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(FoldersTempDir, HolderInAnotherProcessKeepsTheFolder) {
  const std::string root = Temp() + "dn_worker_t10/";
  // Two pipes set the order between the processes: over ready the child says that it holds the
  // name, over go the parent tells it to finish. In each pair index 0 is the reading end and index
  // 1 the writing end.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends the child by signal after 30 seconds if the parent never answers, so waitpid cannot
    // hang for good; WIFEXITED is then false and the test fails.
    alarm(30);
    close(ready[0]);
    close(go[1]);
    int code = 0;
    {
      IPtr<ITempDir> held(New<TTempDir>("dn_worker_t10"));
      // The path leads into the managed root itself, so the folder "work" shows the parent whether
      // that root was cleared.
      if (!fs::is_directory(held->GetTempDir("dn_worker_t10\\work", true))) code = 2;
      char c = 'R';
      if (write(ready[1], &c, 1) != 1) code = 3;
      if (read(go[0], &c, 1) != 1) code = 4;
    }  // the last holder ends here and removes the folder
    // Leaves without running the fixture's destructor, which would delete the parent's temporary
    // folder, and without reporting a second test result. The inner block has already released
    // held. Codes 2 to 4 tell which step failed.
    _exit(code);
  }
  // With the parent's own writing end closed, the read below returns 0 if the child dies early,
  // instead of blocking.
  close(ready[1]);
  close(go[0]);
  char c = 0;
  // Waits until the child holds the name and has made its folder; without this the parent could
  // become the first holder and clear the root.
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  {
    // Both ends of this object's life are tested: its constructor must not clear the folder as
    // stale, and its destructor must not remove it as the last holder.
    IPtr<ITempDir> mine(New<TTempDir>("dn_worker_t10"));
    EXPECT_TRUE(fs::is_directory(root + "work")) << "another process holds the name";
  }
  EXPECT_TRUE(fs::is_directory(root + "work")) << "ending while another process holds the name keeps the folder";

  c = 'G';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  // The child removes the root before it exits, so the check that the root is gone has to come
  // after this wait.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(root)) << "the child was the last holder";
  close(ready[0]);
  close(go[1]);
}

TEST_F(FoldersTempDir, CleanUpRemovesALinkButNotWhatItPointsTo) {
  fs::create_directories(Tmp.Path() / "elsewhere");
  testsupport::WriteFile(Tmp.Path() / "elsewhere" / "precious.txt", "keep");
  // The link stands at the exact place of the managed root, so the first holder's clean-up meets
  // it there. Following it would delete precious.txt.
  fs::create_directory_symlink(Tmp.Path() / "elsewhere", Tmp.Path() / "dn_worker_t11");

  IPtr<ITempDir> temp(New<TTempDir>("dn_worker_t11"));
  // symlink_status looks at the link itself, so a link that remained would be noticed whatever its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Tmp.Path() / "dn_worker_t11")));
  EXPECT_TRUE(fs::exists(Tmp.Path() / "elsewhere" / "precious.txt"));
}

TEST_F(FoldersTempDir, EmptyNameUsesTheDefaultManagedName) {
  IPtr<TTempDir> temp(New<TTempDir>(""));
  EXPECT_EQ(temp->TempDirName(), "dn_ManagedTemp");
  IPtr<IManagedDir> managed = temp->GetManagedTempDir(dmtFreeByInterface, "s", true);
  EXPECT_EQ(managed->GetPath().rfind(Temp() + "dn_ManagedTemp/s", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Single instance

using FoldersSingleInstance = TempFolderTest;

// The answer is worked out at each call, not fixed at construction: a says true, then false once b
// holds the same name, then true again after b is released. A different name does not count.
TEST_F(FoldersSingleInstance, OtherHoldersOfTheNameAreSeen) {
  IPtr<IApplicationSingleton> a(New<TApplicationSingletonWin>("pwk-single-test"));
  EXPECT_TRUE(a->AmITheOnlyOne());
  IPtr<IApplicationSingleton> b(New<TApplicationSingletonWin>("pwk-single-test"));
  EXPECT_FALSE(b->AmITheOnlyOne());
  EXPECT_FALSE(a->AmITheOnlyOne());
  IPtr<IApplicationSingleton> other(New<TApplicationSingletonWin>("pwk-single-other"));
  EXPECT_TRUE(other->AmITheOnlyOne());
  b = nullptr;
  EXPECT_TRUE(a->AmITheOnlyOne()) << "the remaining holder is the last one";
}

TEST_F(FoldersSingleInstance, HolderInAnotherProcessIsSeenUntilItEnds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    IPtr<IApplicationSingleton> held(New<TApplicationSingletonWin>("pwk-single-fork"));
    char c = 'R';
    bool ok = write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1;
    // The destructor of held does not run here, so the test shows that even a process that ends
    // abruptly leaves no hold behind.
    _exit(ok ? 0 : 1);  // ends without releasing: the hold goes with the process
  }
  close(ready[1]);
  close(go[0]);
  char c = 0;
  // The child must hold the name before mine is built, or the first check could still find the
  // parent alone.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  IPtr<IApplicationSingleton> mine(New<TApplicationSingletonWin>("pwk-single-fork"));
  EXPECT_FALSE(mine->AmITheOnlyOne());
  c = 'G';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked after waitpid, when the child is certainly gone; mine is the same object as before and
  // sees the change.
  EXPECT_TRUE(mine->AmITheOnlyOne());
  close(ready[0]);
  close(go[1]);
}

TEST_F(FoldersSingleInstance, NameThatCannotBeHeldAnswersTrue) {
  // The parent folders do not exist, so no lock file can be made there. Two holders of one name
  // then both answer true: a failed hold counts as being alone, not as a second instance.
  TEnvOverride missing("XDG_RUNTIME_DIR", (Tmp.Path() / "no" / "such" / "folder").string());
  IPtr<IApplicationSingleton> a(New<TApplicationSingletonWin>("pwk-single-missing"));
  IPtr<IApplicationSingleton> b(New<TApplicationSingletonWin>("pwk-single-missing"));
  EXPECT_TRUE(a->AmITheOnlyOne());
  EXPECT_TRUE(b->AmITheOnlyOne());
}

// ---------------------------------------------------------------------------------------
// The process store

class FoldersProcessStore : public TempFolderTest {
 protected:
  // Runs after the fixture's constructor, so the TTempDir made here already sees the redirected
  // TMPDIR and lock folder.
  void SetUp() override {
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    RegisterSingletonByTypeInfo<ITempDir>(IPtr<IInterface>(static_cast<ITempDir*>(New<TTempDir>("dn_worker"))),
                                          HInstance);
  }
  // Comes before the fixture's destructor, so the factories are finalized while the folder and the
  // overrides are still in place.
  void TearDown() override { FinalizeInterfaceFactories(); }
};

TEST_F(FoldersProcessStore, PathsBelowTheProductTemporaryFolder) {
  EXPECT_EQ(GetProductTempDir(), Temp() + "dn_pwk/");
  EXPECT_TRUE(fs::is_directory(Temp() + "dn_pwk"));
  EXPECT_EQ(ModeOf(Temp() + "dn_pwk"), 0700u);
  EXPECT_EQ(GetProcessRootDir(), Temp() + "dn_pwk/proc");
  EXPECT_FALSE(fs::exists(Temp() + "dn_pwk/proc")) << "the routines create no process folders";

  EXPECT_EQ(EscapeProcessID("host:42/7"), "host_42_7");
  EXPECT_EQ(GetProcessDir("host:42/7"), Temp() + "dn_pwk/proc/host_42_7");
  EXPECT_EQ(GetProcessDir("app://presets/Books/Sommer.json"), Temp() + "dn_pwk/proc/app___presets_Books_Sommer.json");
  // The first argument is escaped like an ID and names the folder; the second is appended as the
  // file name.
  EXPECT_EQ(GetProcessFile("/home/u/r.json", "p-17"), Temp() + "dn_pwk/proc/_home_u_r.json/p-17");
  EXPECT_FALSE(fs::exists(Temp() + "dn_pwk/proc"));
  EXPECT_EQ(ShippedBooksURI, "app://presets/Books/");
}

TEST_F(FoldersProcessStore, NamesThatWouldLeaveTheStoreAreRefused) {
  const std::string root = Temp() + "dn_pwk/proc";
  // The length 3 keeps the embedded zero byte in the string; built from the literal alone it would
  // end after "a".
  const std::string hostile[] = {"..", ".", "", "..\\..\\etc", "x\\y", std::string("a\0b", 3),
                                 "..\\", "\\.."};
  for (const std::string& id : hostile) {
    EXPECT_FALSE(IsSafeProcessID(id)) << id;
    EXPECT_THROW(GetProcessDir(id), EArgumentException) << id;
    // A bad name is refused in either position, so the ID and the file name are both checked.
    EXPECT_THROW(GetProcessFile(id, "p1"), EArgumentException) << id;
    EXPECT_THROW(GetProcessFile("recipe", id), EArgumentException) << id;
  }
  // Two dots inside a name are an ordinary name, for a key and an entry alike.
  for (const char* name : {"a..b", "run..1", "...", "..x", "x.."}) {
    EXPECT_TRUE(IsSafeProcessFileName(name)) << name;
    EXPECT_EQ(GetProcessFile("Summer..2024.pwk", name), root + "/Summer..2024.pwk/" + name);
  }
  // The two checks differ over '/': in an ID it is replaced, while a file name is used as it
  // stands and would add a folder level.
  for (const char* name : {"a/b", "/p", "p/", "../x", "a/../b", "/.."}) {
    EXPECT_TRUE(IsSafeProcessID(name)) << "a recipe key may hold '/': it is escaped";
    EXPECT_FALSE(IsSafeProcessFileName(name)) << name;
    EXPECT_THROW(GetProcessFile("recipe", name), EArgumentException) << name;
  }
  // Whatever passes lies inside the store, one level below its root.
  for (const char* id : {"host:42/7", "./x", "x/.", "/", ":", ".x", "x.", "a..b", "Summer..2024.pwk", "...", "..x",
                         "x..", "../x", "a/../b", "..:..", "/..", "../../etc"}) {
    std::string dir = GetProcessDir(id);
    // lexically_normal resolves "." and ".." without touching the disk, so a name that climbed or
    // nested would show a different parent. For "../x" the folder is ".._x", whose parent is still
    // the root.
    EXPECT_EQ(fs::path(dir).lexically_normal().parent_path().string(), root) << id << " -> " << dir;
  }
}

TEST(FoldersProcessStoreService, WithoutTheTemporaryFolderServiceThePathsRaise) {
  // A factory is present but has no ITempDir registered, so the paths raise instead of falling
  // back to some other folder.
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  EXPECT_THROW(GetProductTempDir(), Exception);
  EXPECT_THROW(GetProcessDir("x"), Exception);
  FinalizeInterfaceFactories();
}

// ---------------------------------------------------------------------------------------
// Known folders

TEST(FoldersKnown, EnvironmentFirstThenTheDefaults) {
  // The trailing slash is deliberate: the folders derived from it below must come out without a
  // doubled or final one.
  TEnvOverride home("HOME", std::string("/home/tester/"));
  {
    // Unset for this block, so that values from the tester's own session cannot hide the defaults.
    TEnvOverride docs("XDG_DOCUMENTS_DIR", std::nullopt);
    TEnvOverride data("XDG_DATA_HOME", std::nullopt);
    TEnvOverride common("DN_COMMON_FILES", std::nullopt);
    TEnvOverride cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(PlatformFolders::ProfileFolder(), "/home/tester");
    EXPECT_EQ(PlatformFolders::CacheFolder(), "/home/tester/.cache");
    EXPECT_EQ(PlatformFolders::DocumentsFolder(), "/home/tester/Documents");
    EXPECT_EQ(PlatformFolders::AppDataFolder(), "/home/tester/.local/share");
    EXPECT_EQ(PlatformFolders::CommonFilesFolder(), "/usr/local/share");
  }
  // Set values win over the defaults. Two of the four end in a slash, which the results drop.
  TEnvOverride docs("XDG_DOCUMENTS_DIR", std::string("/data/docs/"));
  TEnvOverride data("XDG_DATA_HOME", std::string("/data/share"));
  TEnvOverride common("DN_COMMON_FILES", std::string("/opt/common"));
  TEnvOverride cache("XDG_CACHE_HOME", std::string("/data/cache/"));
  EXPECT_EQ(PlatformFolders::DocumentsFolder(), "/data/docs");
  EXPECT_EQ(PlatformFolders::CacheFolder(), "/data/cache");
  EXPECT_EQ(PlatformFolders::AppDataFolder(), "/data/share");
  EXPECT_EQ(PlatformFolders::CommonFilesFolder(), "/opt/common");
}

TEST(FoldersKnown, WithoutHomeTheUserDatabaseNamesTheProfile) {
  TEnvOverride home("HOME", std::nullopt);
  std::string profile = PlatformFolders::ProfileFolder();
  EXPECT_FALSE(profile.empty());
  // The profile depends on the account that runs the tests, so just its being an absolute path is
  // checked.
  EXPECT_EQ(profile[0], '/');
}

TEST(FoldersKnown, ProgramFolderHoldsThisTestProgram) {
  std::string file = PlatformFolders::ProgramFile();
  std::string folder = PlatformFolders::ProgramFolder();
  // The program name is fixed here, so renaming the test executable breaks this test. The folder
  // comes without a trailing slash, which is why one is added when joining.
  EXPECT_EQ(fs::path(file).filename(), "framework_tests");
  EXPECT_EQ(folder + "/framework_tests", file);
  EXPECT_TRUE(fs::is_regular_file(folder + "/framework_tests"));
}

}  // namespace

}  // namespace folders_test
