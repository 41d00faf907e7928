// The registry store's files and the registry tools over it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Registry.Tools.h"
#include "platform/OSVersion.h"
#include "platform/Registry.h"
#include "tests/support/RegistrySandbox.h"
#include "tests/support/TestSupport.h"

namespace registry_test {

namespace fs = std::filesystem;

// Every test of this executable works on registry files of its own.
testsupport::RegistrySandbox GRegistrySandbox;

namespace {

// Each test gets fresh, empty store files.
class RegistryFiles : public ::testing::Test {
 protected:
  // Store paths are redirected before the test body runs, so the free functions, TRegistry and the
  // secret cache all work on files under Dir.
  void SetUp() override { testsupport::RegistrySandbox::Point(Dir.Path()); }
  // Dir goes away with the fixture, so the stores are pointed back at the sandbox of the whole
  // executable. The reported version is process-wide too and would otherwise carry over from the
  // tests that call SetReported.
  void TearDown() override {
    testsupport::RegistrySandbox::Point(GRegistrySandbox.Path());
    PlatformVersion::ResetReported();
  }
  // This has to match the path the registry code builds itself; the first test compares it with
  // RegStoreFile.
  std::string UserFile() const { return (Dir.Path() / "config" / "Dorneval" / "registry.json").string(); }
  std::string MachineFile() const { return (Dir.Path() / "machine.json").string(); }

  testsupport::TempDir Dir;
};

// Both arguments are placed in single quotes for the shell, so double quotes, backslashes and
// newlines reach Python unchanged, but neither argument may contain a single quote. The result is
// the raw status of std::system: 0 only when the script ran and exited with 0, so a failed Python
// assert gives a nonzero value.
int RunPython(const std::string& script, const std::string& arg) {
  std::string cmd = testsupport::Python() + " -c '" + script + "' '" + arg + "'";
  return std::system(cmd.c_str());
}

TEST_F(RegistryFiles, ValuesOfEveryKindPersistAsJSON) {
  EXPECT_EQ(RegStoreFile(HKEY_CURRENT_USER), UserFile());
  // Asking for the path must not create the file; only the first write does.
  EXPECT_FALSE(fs::exists(UserFile()));
  // The leading backslash is dropped on the way in: the Python check below finds the key as
  // "Software\Dorneval\...".
  const std::string key = "\\Software\\Dorneval\\PlenwickWorker\\5-x86";
  // One value covers the characters that need care in JSON: a quote, a backslash, a two-byte UTF-8
  // letter and a control character.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, "api", "x \"q\" \\ \xC3\xA4 \x01"));
  // 4294967295 is the largest 32-bit value; 4294967296 is among the damaged cases further down.
  ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, key, "Count", 4294967295u));
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  ASSERT_TRUE(RegWriteBinary(HKEY_CURRENT_USER, key, "Blob", std::string("\x00\xFF\x10", 3)));
  ASSERT_TRUE(RegWriteExpandString(HKEY_CURRENT_USER, key, "Path", "%HOME%/x"));
  // A key without values must persist as well, as an empty object.
  ASSERT_TRUE(RegCreateKey(HKEY_CURRENT_USER, key + "\\Empty"));

  struct stat sb;
  ASSERT_EQ(stat(UserFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u) << "a temporary file of mkstemp, renamed into place";

  // An independent reader sees the store as the documented JSON form.
  const char* check =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))[\"keys\"]\n"
      "v=d[\"Software\\\\Dorneval\\\\PlenwickWorker\\\\5-x86\"]\n"
      "assert v[\"api\"]=={\"type\":\"REG_SZ\",\"data\":\"x \\\"q\\\" \\\\ \\u00e4 \\u0001\"},v[\"api\"]\n"
      "assert v[\"Count\"]=={\"type\":\"REG_DWORD\",\"data\":4294967295}\n"
      "assert v[\"Blob\"]=={\"type\":\"REG_BINARY\",\"data\":\"00ff10\"}\n"
      "assert v[\"Path\"][\"type\"]==\"REG_EXPAND_SZ\"\n"
      "assert d[\"Software\\\\Dorneval\\\\PlenwickWorker\\\\5-x86\\\\Empty\"]=={}\n";
  // Backslashes are unescaped twice, by C++ and then by Python: four in the source are two in the
  // script and one in the key that is looked up.
  EXPECT_EQ(RunPython(check, UserFile()), 0);

  // Another process reads what this one wrote.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // An expectation that fails in the child would not reach the parent's test result, so the child
  // reports through its exit code. It leaves with _exit so that it neither runs static destructors
  // nor flushes output buffers copied from the parent.
  if (pid == 0) {
    TRegValue v;
    // Key and value names are given in another case than they were written in, so this also checks
    // that lookups ignore case.
    bool ok = RegReadValue(HKEY_CURRENT_USER, "software\\dorneval\\plenwickworker\\5-X86", "BLOB", v) &&
              v.Type == TRegDataType::rdBinary && v.Data == std::string("\x00\xFF\x10", 3) &&
              RegReadValue(HKEY_CURRENT_USER, key, "count", v) && v.Int == 4294967295u;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first; a child
  // killed by a signal counts as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // No temporary file is left beside the store.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(UserFile()).parent_path())) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison. The
  // lock file is expected to stay after the writes.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(RegistryFiles, ChangesOfOtherProcessesAreSeenAndMerged) {
  const std::string key = "Software\\Dorneval\\Merge";
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, "mine", "1"));
  // Four processes write at once; every write reads the newest file under the lock.
  std::vector<pid_t> kids;
  // All children are started before any is waited for, so that their writes can overlap.
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      // Each child writes names of its own, p0_0 to p3_9, so no write replaces another. The write
      // stands left of "&& ok" so that it still runs after an earlier one failed.
      for (int j = 0; j < 10; ++j)
        ok = RegWriteInteger(HKEY_CURRENT_USER, key, "p" + std::to_string(i) + "_" + std::to_string(j), uint32_t(j)) && ok;
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> names = RegValueNames(HKEY_CURRENT_USER, key);
  // 4 children times 10 values plus "mine" make 41. A writer that saved from an outdated copy
  // would drop names of the others and lower the count.
  EXPECT_EQ(names.size(), 41u);
  TRegValue v;
  ASSERT_TRUE(RegReadValue(HKEY_CURRENT_USER, key, "P3_9", v));
  EXPECT_EQ(v.Int, 9u);
  std::string s;
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, key, "mine", s));
}

TEST_F(RegistryFiles, DamagedFilesReadAsEmptyAndAreKeptAside) {
  // The text is a std::string because one case starts with a zero byte.
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "garbage"},
      {"truncated", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_SZ\", \"data\": \"a"},
      {"unknown kind", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_QWORD\", \"data\": 1}}}}"},
      {"integer too large", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_DWORD\", \"data\": 4294967296}}}}"},
      {"odd hex", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_BINARY\", \"data\": \"abc\"}}}}"},
      {"text for a number", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_DWORD\", \"data\": \"1\"}}}}"},
      {"lone surrogate", "{\"keys\": {\"Software\\\\X\": {\"v\": {\"type\": \"REG_SZ\", \"data\": \"\\ud800\"}}}}"},
      {"raw control character", std::string("{\"keys\": {\"Software\\\\X\n\": {}}}")},
      {"deep nesting", "{\"other\": " + std::string(5000, '[') + std::string(5000, ']') + ", \"keys\": {}}"},
      {"no keys member", "{}"},
      {"text after the store", "{\"keys\": {}} x"},
      {"binary bytes", std::string("\x00\xFF\xFE{", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases fail only after some valid input, such as the truncated one, so the empty list
    // shows that Parse hands out no partial result.
    std::vector<RegistryFile::TKey> keys;
    EXPECT_FALSE(RegistryFile::Parse(c.text, keys));
    EXPECT_TRUE(keys.empty());

    // In the first round nothing has been written yet, so the store's directory may not exist.
    fs::create_directories(fs::path(UserFile()).parent_path());
    // The copy kept in the previous round is removed, so the comparison below can only succeed
    // with the one made in this round.
    fs::remove(UserFile() + ".corrupt");
    testsupport::WriteFile(UserFile(), c.text);
    // A failed RegReadString leaves the caller's string alone, which lets callers preset a
    // default.
    std::string v = "default";
    EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, "Software\\X", "v", v));
    EXPECT_EQ(v, "default");
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\X"));

    // The first write keeps the damaged file aside and starts a sound store.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Y", "w", "1"));
    EXPECT_EQ(testsupport::ReadFile(UserFile() + ".corrupt"), c.text);
    std::vector<RegistryFile::TKey> now;
    EXPECT_TRUE(RegistryFile::Parse(testsupport::ReadFile(UserFile()), now));
  }
  // A file larger than the limit counts as damaged without being read.
  std::string big = "{\"keys\": {}}" + std::string(size_t(RegistryFile::MaxFileSize), ' ');
  // The JSON part has 12 characters, so the file is 12 bytes over the limit. Trailing spaces are
  // valid JSON, which leaves the size as the only thing wrong with it.
  testsupport::WriteFile(UserFile(), big);
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, "Software\\Y"));
}

TEST_F(RegistryFiles, TheMachineStoreIsOnlyRead) {
  EXPECT_EQ(RegStoreFile(HKEY_LOCAL_MACHINE), MachineFile());
  const std::string text =
      "{\"keys\": {\"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\": "
      "{\"CommonFilesDir\": {\"type\": \"REG_SZ\", \"data\": \"/opt/common\"}}}}";
  testsupport::WriteFile(MachineFile(), text);
  std::string v;
  // The lookup differs from the stored key by its leading backslash and by case.
  EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, "\\Software\\Microsoft\\Windows\\CurrentVersion", "commonfilesdir", v));
  EXPECT_EQ(v, "/opt/common");
  EXPECT_FALSE(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\X", "a", "b"));
  EXPECT_FALSE(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft"));
  EXPECT_FALSE(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\New"));
  // Comparing the whole text shows that the refused calls did not even rewrite the file.
  EXPECT_EQ(testsupport::ReadFile(MachineFile()), text);

  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion", false));
  // The class throws where the free functions return false.
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);

  // Systems older than the version list read the common files folder from here.
  PlatformVersion::SetReported(3, 0);
  // The stored path has no final slash; GetCommonFilesDir adds it.
  EXPECT_EQ(GetCommonFilesDir(), "/opt/common/");
  // With 6.1 reported, the folder comes from the environment variable, although the registry value
  // is still there.
  PlatformVersion::SetReported(6, 1);
  setenv("DN_COMMON_FILES", "/srv/common", 1);
  EXPECT_EQ(GetCommonFilesDir(), "/srv/common/");
  // The environment belongs to the process and TearDown does not restore it.
  unsetenv("DN_COMMON_FILES");
}

TEST_F(RegistryFiles, AFailedSaveChangesNothing) {
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Keep", "a", "1"));
  // The lock beside the store cannot be opened: the write is refused as a whole.
  fs::remove(UserFile() + ".lock");
  // A directory takes the place of the lock file, which also stops a root user, whom file
  // permissions would not.
  fs::create_directory(UserFile() + ".lock");
  EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, "Software\\Keep", "a", "2"));
  EXPECT_FALSE(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Keep"));
  std::string v;
  // Reading still works while the lock is unusable, and the old value shows that neither the write
  // nor the delete took effect.
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, "Software\\Keep", "a", v));
  EXPECT_EQ(v, "1");
  fs::remove(UserFile() + ".lock");
  // The failure is not remembered: once the obstacle is gone, the same write succeeds.
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Keep", "a", "2"));
}

// ---- Registry tools ------------------------------------------------------------------------

TEST_F(RegistryFiles, VersionTests) {
  // The "Exact" columns hold the results for the argument true, which accepts that version but no
  // later one: 6.1 passes both forms for seven, 10.0 only the open one. 5.2 still counts as an
  // exact XP. The 10.0 row also needs the major number compared first, since its minor 0 is below
  // the 1 of 6.1. 3.0 lies just below 3.1 and fails every test.
  struct Case {
    int major, minor;
    bool xp, xpExact, vista, seven, sevenExact, eight, nt31;
  };
  const Case cases[] = {
      {5, 2, true, true, false, false, false, false, true},
      {6, 0, true, false, true, false, false, false, true},
      {6, 1, true, false, true, true, true, false, true},
      {10, 0, true, false, true, true, false, true, true},
      {3, 0, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    PlatformVersion::SetReported(c.major, c.minor);
    EXPECT_EQ(IsWindowsXPOrLater(false), c.xp);
    EXPECT_EQ(IsWindowsXPOrLater(true), c.xpExact);
    EXPECT_EQ(IsWindowsVistaOrLater(false), c.vista);
    EXPECT_EQ(IsWindows7OrLater(false), c.seven);
    EXPECT_EQ(IsWindows7OrLater(true), c.sevenExact);
    EXPECT_EQ(IsWindows8OrLater(), c.eight);
    EXPECT_EQ(IsWindowsNT31OrLater(false), c.nt31);
  }
}

TEST_F(RegistryFiles, RawReadersAndDefaults) {
  const std::string key = "Software\\Dorneval\\Tools";
  // The explicit length stores all five bytes; ReadRegistryString returns the text up to the zero
  // byte, "ab".
  RegWriteString(HKEY_CURRENT_USER, key, "s", std::string("ab\0cd", 5));
  RegWriteExpandString(HKEY_CURRENT_USER, key, "e", "%X%");
  RegWriteInteger(HKEY_CURRENT_USER, key, "i", 7);
  RegWriteInteger(HKEY_CURRENT_USER, key, "zero", 0);
  RegWriteBinary(HKEY_CURRENT_USER, key, "b", "xy");

  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "\\" + key, "s", "d"), "ab");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, "s", "d"), "ab");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, "e", "d"), "%X%");
  // A value of another kind gives the default, just as a missing key does.
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, "i", "d"), "d");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key + "\\Missing", "s", "d"), "d");
  EXPECT_TRUE(ReadRegistryBool(HKEY_CURRENT_USER, key, "i", false));
  // Each default here is the opposite of the expected result where a number is stored, so the
  // result must come from the value: 7 reads as true, 0 as false. Text falls back to the default.
  EXPECT_FALSE(ReadRegistryBool(HKEY_CURRENT_USER, key, "zero", true));
  EXPECT_TRUE(ReadRegistryBool(HKEY_CURRENT_USER, key, "s", true));

  // Without a root argument the object works on HKEY_CURRENT_USER, where the values above were
  // written.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(key));
  EXPECT_EQ(ReadIntegerDef(reg, "i", -1), 7);
  EXPECT_EQ(ReadIntegerDef(reg, "missing", -1), -1);
  EXPECT_EQ(ReadIntegerDef(reg, "s", -1), -1);
  // ReadStringDef treats its two failures differently: a missing value gives an empty string, a
  // value of another kind gives the default. ReadIntegerDef returns the default for both.
  EXPECT_EQ(ReadStringDef(reg, "missing", "d"), "");
  EXPECT_EQ(ReadStringDef(reg, "i", "d"), "d");
  EXPECT_EQ(ReadStringDef(reg, "e", "d"), "%X%");
  EXPECT_TRUE(ReadBoolDef(reg, "missing", true));
  EXPECT_FALSE(ReadBoolDef(reg, "s", false));
  EXPECT_FALSE(ReadBoolDef(reg, "zero", true));
  EXPECT_EQ(reg.GetDataSize("b"), 2);
  EXPECT_EQ(reg.GetDataSize("i"), 4);
  // -1 marks a missing value, so it cannot be confused with a size of 0.
  EXPECT_EQ(reg.GetDataSize("missing"), -1);
  EXPECT_EQ(reg.GetDataType("e"), TRegDataType::rdExpandString);
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException) << "opened for reading";
  // The order matters: the two failing calls show that neither creates the key, before the last
  // argument true does.
  EXPECT_FALSE(reg.OpenKeyReadOnly(key + "\\Missing"));
  EXPECT_FALSE(reg.OpenKey(key + "\\Missing", false));
  EXPECT_TRUE(reg.OpenKey(key + "\\Missing", true));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key + "\\missing"));
}

TEST_F(RegistryFiles, SecretValuesAreCachedUntilInvalidated) {
  const std::string key = "\\Software\\Dorneval\\Secret";
  // The cache is static and outlives the store files of a test, so the entry is dropped here and
  // again at the end.
  TSecretRegistryValues::InvalidateKey(HKEY_CURRENT_USER, key);
  // A key that does not exist is cached as empty.
  EXPECT_FALSE(TSecretRegistryValues::Exists(HKEY_CURRENT_USER, key, "api"));
  RegWriteString(HKEY_CURRENT_USER, key, "Api", "x");
  RegWriteInteger(HKEY_CURRENT_USER, key, "Port", 8080);
  RegWriteExpandString(HKEY_CURRENT_USER, key, "Exp", "%Y%");
  // The key has values by now, but the empty entry cached by the first lookup still answers.
  EXPECT_FALSE(TSecretRegistryValues::Exists(HKEY_CURRENT_USER, key, "api"));
  // Unlike RegReadString, TryGetValue clears its output when it finds nothing.
  std::string v = "untouched";
  EXPECT_FALSE(TSecretRegistryValues::TryGetValue(HKEY_CURRENT_USER, key, "api", v));
  EXPECT_EQ(v, "");

  // Key paths that differ only in case share the entry.
  TSecretRegistryValues::InvalidateKey(HKEY_CURRENT_USER, "\\SOFTWARE\\dorneval\\secret");
  EXPECT_TRUE(TSecretRegistryValues::TryGetValue(HKEY_CURRENT_USER, key, "api", v));
  EXPECT_EQ(v, "x");
  // The name asked for is not converted, so callers must pass it in lower case, while the key path
  // may have any case.
  EXPECT_FALSE(TSecretRegistryValues::TryGetValue(HKEY_CURRENT_USER, key, "Api", v)) << "names are stored lower-cased";
  EXPECT_TRUE(TSecretRegistryValues::TryGetValue(HKEY_CURRENT_USER, key, "port", v));
  // Integers are cached as decimal text.
  EXPECT_EQ(v, "8080");
  EXPECT_FALSE(TSecretRegistryValues::Exists(HKEY_CURRENT_USER, key, "exp")) << "expandable text is not cached";
  // The default comes before the value name in this call. The "8080" left in v is overwritten.
  TSecretRegistryValues::GetValueDef(HKEY_CURRENT_USER, key, v, "http://default", "missing");
  EXPECT_EQ(v, "http://default");

  // Stale: a change in the registry is seen only after InvalidateKey.
  RegWriteString(HKEY_CURRENT_USER, key, "api", "y");
  TSecretRegistryValues::GetValueDef(HKEY_CURRENT_USER, key, v, "d", "api");
  // "api" replaced "Api" in the store, yet the cached "x" is returned, and not the default either.
  EXPECT_EQ(v, "x");
  EXPECT_TRUE(TSecretRegistryValues::Exists(HKEY_CURRENT_USER, "\\software\\DORNEVAL\\Secret", "api"));
  TSecretRegistryValues::InvalidateKey(HKEY_CURRENT_USER, key);
  TSecretRegistryValues::GetValueDef(HKEY_CURRENT_USER, key, v, "d", "api");
  EXPECT_EQ(v, "y");
  TSecretRegistryValues::InvalidateKey(HKEY_CURRENT_USER, key);
}

}  // namespace

}  // namespace registry_test
