/*
 * Exercises the file helpers in two parts: name functions that work on text, and functions that
 * touch the disk below a temporary folder. The disk tests build a small tree, call one helper and
 * then check both its answer and what is left on disk. Three themes recur: letter case is ignored
 * although the file system may keep it, a failure shows in the return value, and helpers that
 * threads may share must not depend on common state such as the current folder. The tests rely on
 * POSIX calls for links, permissions and sparse files.
 */
#include "framework/FileTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <set>
#include <thread>

#include "tests/support/TestSupport.h"

namespace file_tools_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < list.GetCount(); ++i) r.push_back(list.Get(i));
  return r;
}

// Names relative to a folder, for readable expectations.
std::vector<std::string> Relative(const std::vector<std::string>& names, const fs::path& base) {
  std::vector<std::string> r;
  std::string prefix = base.string() + "/";
  // A name outside the folder is kept whole, so a wrong result shows up in full. For a name
  // shorter than the prefix, compare looks at what there is and reports a difference.
  for (const std::string& n : names) r.push_back(n.compare(0, prefix.size(), prefix) == 0 ? n.substr(prefix.size()) : n);
  return r;
}

TEST(FileToolsNames, TextRules) {
  struct Row {
    std::string Name, Actual, Expected;
  };
  // The limits count the name with its extension but not the folder: 11 less the 4 of ".jpg"
  // leaves "abcdefg". With true as the last argument the dot is an ordinary character, so
  // "my.holiday" cut to 4 is "my.h". Characters are counted, not bytes: a limit of 6 keeps two
  // umlauts of two bytes each. Level 0 allows 11 characters, as "abcdef.jpeg" shows, and level 1
  // allows 64, here 60 plus ".jpg". With folders included, each folder name is cut to 11 as well.
  const Row rows[] = {
      {"CombinePath", CombinePath({"/a", "b", "c.txt"}), "/a/b/c.txt"},
      {"CombinePath_TrailingDelimiter", CombinePath({R"(C:\a\)", "b"}), R"(C:\a\b)"},
      {"CombinePath_Empty", CombinePath({}), ""},
      {"IncludeTrailingDelimiterIfNotEmpty", IncludeTrailingDelimiterIfNotEmpty("/a"), "/a/"},
      {"IncludeTrailingDelimiterIfNotEmpty_Empty", IncludeTrailingDelimiterIfNotEmpty(""), ""},
      {"RemoveDoubleBackslashes", RemoveDoubleBackslashes(R"(a\\\b//c)"), R"(a\b/c)"},
      {"ExcludeDrive_Drive", ExcludeDriveAndLeadingBackslashes(R"(C:\\x\y)"), R"(x\y)"},
      {"ExcludeDrive_UNC", ExcludeDriveAndLeadingBackslashes(R"(\\server\share\x)"), "x"},
      {"ExcludeDrive_Local", ExcludeDriveAndLeadingBackslashes("/home/x"), "home/x"},
      {"ShortenFileName_KeepsSevenOfTwenty", ShortenFileName("/p/abcdefghijklmnopqrst.jpg", 11, false),
       "/p/abcdefg.jpg"},
      {"ShortenFileName_Fits", ShortenFileName("/p/abc.jpg", 11, false), "/p/abc.jpg"},
      {"ShortenFileName_NoExtension", ShortenFileName("/p/my.holiday", 4, true), "/p/my.h"},
      {"ShortenFileName_Characters", ShortenFileName("\xC3\xA4\xC3\xB6\xC3\xBC.jpg", 6, false), "\xC3\xA4\xC3\xB6.jpg"},
      {"ShortenFileNameToLevel0", ShortenFileNameToLevel("abcdefghij.jpeg", 0), "abcdef.jpeg"},
      {"ShortenToISOFileName", ShortenToISOFileName("/x/" + std::string(70, 'n') + ".jpg", false, 1),
       "/x/" + std::string(60, 'n') + ".jpg"},
      {"ShortenToISOFileName_Folders", ShortenToISOFileName("/abcdefghijkl/b/abcdefghijkl.jpg", true, 0),
       "/abcdefghijk/b/abcdefg.jpg"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.Actual, r.Expected) << r.Name;
}

TEST(FileToolsNames, FilenameContainer) {
  IPtr<TIFilenameContainer> c(New<TIFilenameContainer>("a.jpg\r\nb.jpg\r\na.jpg"));
  // Every matching entry is renamed, not just the first, which is why "c.jpg" appears at both
  // positions 0 and 2 below.
  EXPECT_TRUE(c->ChangeFilename("a.jpg", "c.jpg"));
  IPtr<IStringList> all = c->GetAllFilenames();
  ASSERT_EQ(all->GetCount(), 3);
  EXPECT_EQ(all->Get(0), "c.jpg");
  EXPECT_EQ(all->Get(1), "b.jpg");
  EXPECT_EQ(all->Get(2), "c.jpg");
  all->Add("x");  // a copy: the container keeps three
  EXPECT_EQ(c->GetAllRawFilenames()->GetCount(), 3);
  EXPECT_FALSE(c->ChangeFilename("missing", "new"));
  c->AddFilename("d.jpg");
  EXPECT_EQ(c->GetAllFilenames()->GetCount(), 4);
  // The container holds four names here, yet the single-name getter stays empty and the accepted
  // count stays 0.
  EXPECT_EQ(c->GetFilename(), "");
  EXPECT_EQ(c->AcceptedFileCount(), 0);
}

class FileToolsDisk : public ::testing::Test {
 protected:
  std::string F(const std::string& name) const { return dir.File(name); }
  TempDir dir;
};

TEST_F(FileToolsDisk, ExistenceIgnoresFoldersAndLetterCase) {
  WriteFile(F("Photo.JPG"), "abc");
  fs::create_directory(F("folder.jpg"));
  EXPECT_TRUE(IsExistingFile(F("Photo.JPG")));
  EXPECT_TRUE(IsExistingFile(F("photo.jpg")));
  // The pattern matches the folder "folder.jpg" as well as the photo; folders are passed over, so
  // the photo decides. Two checks further on, "f*.jpg" matches nothing but the folder and fails.
  EXPECT_TRUE(IsExistingFile(F("*.jpg")));
  EXPECT_TRUE(IsExistingFile(dir.Path().string() + R"(\photo.jpg)"));
  EXPECT_FALSE(IsExistingFile(F("folder.jpg")));
  EXPECT_FALSE(IsExistingFile(F("f*.jpg")));
  EXPECT_FALSE(IsExistingFile(F("missing.jpg")));
  EXPECT_FALSE(IsExistingFile(""));
  // Cut at the NUL, this name would be the existing photo, so the full length has to count.
  EXPECT_FALSE(IsExistingFile(F("Photo.JPG") + std::string(1, '\0') + "x"));
  EXPECT_FALSE(IsExistingFile(std::string(10000, 'a')));
  EXPECT_EQ(GetFileSizeByName(F("photo.jpg")), 3);
  // The value -1 means no such file, which keeps it apart from 0, the size of an empty file.
  EXPECT_EQ(GetFileSizeByName(F("folder.jpg")), -1);
  EXPECT_EQ(GetFileSizeByName(F("missing")), -1);
}

TEST_F(FileToolsDisk, SizeOfAFiveGibibyteSparseFile) {
  int fd = open(F("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so the file takes almost no disk space where
  // sparse files are supported. The cast comes before the shift because 5 << 30 does not fit a
  // 32-bit int. A size cut to 32 bits would come out as 1073741824 instead of 5368709120.
  ASSERT_EQ(ftruncate(fd, int64_t(5) << 30), 0);
  close(fd);
  EXPECT_EQ(GetFileSizeByName(F("big.bin")), 5368709120);
  EXPECT_EQ(GetFileSizeByName(F("*.bin")), 5368709120);
}

TEST_F(FileToolsDisk, TryCreateEmptyFileNeverTakesOverAName) {
  // Starts as true to prove that the call writes the flag even on success. A name already taken
  // and a missing folder are failures too, but they leave the flag false.
  bool readOnly = true;
  EXPECT_TRUE(TryCreateEmptyFile(F("new.txt"), readOnly));
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(fs::file_size(F("new.txt")), 0u);
  WriteFile(F("kept.txt"), "content");
  EXPECT_FALSE(TryCreateEmptyFile(F("kept.txt"), readOnly));
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(testsupport::ReadFile(F("kept.txt")), "content");
  EXPECT_FALSE(TryCreateEmptyFile(F("missing/x.txt"), readOnly));
  EXPECT_FALSE(readOnly);
}

TEST_F(FileToolsDisk, NumberedNames) {
  // A free name still gets the counter.
  EXPECT_EQ(FindFreeNumberedFileName(F("photo.jpg"), false, 0), F("photo0000.jpg"));
  // A stem that already ends in four digits keeps them when the name is free, so no second counter
  // is added.
  EXPECT_EQ(FindFreeNumberedFileName(F("photo0007.jpg"), false, 0), F("photo0007.jpg"));
  WriteFile(F("photo0000.jpg"), "");
  WriteFile(F("PHOTO0001.JPG"), "");  // the same name, letter case ignored
  fs::create_directory(F("photo0002.jpg"));
  // Counter 0000 is a file, 0001 is a file in other letter case and 0002 is a folder; each of them
  // blocks its number.
  EXPECT_EQ(FindFreeNumberedFileName(F("photo.jpg"), false, 0), F("photo0003.jpg"));
  WriteFile(F("x9999.png"), "");
  // The counter grows to five digits after 9999 rather than wrapping round to a name already in
  // use.
  EXPECT_EQ(FindFreeNumberedFileName(F("x9999.png"), false, 0), F("x10000.png"));
  // MaxLength limits the name's stem and keeps room for the counter.
  EXPECT_EQ(FindFreeNumberedFileName(F("abcdefghij.jpg"), false, 10), F("abcdef0000.jpg"));

  // Reserving claims each name with a file.
  std::string first = FindFreeNumberedFileName(F("shot.jpg"), true, 0);
  // The same request gets the next number because the first call left an empty file behind.
  std::string second = FindFreeNumberedFileName(F("shot.jpg"), true, 0);
  EXPECT_EQ(first, F("shot0000.jpg"));
  EXPECT_EQ(second, F("shot0001.jpg"));
  EXPECT_TRUE(IsExistingFile(first));
  EXPECT_TRUE(IsExistingFile(second));

  WriteFile(F("x0009.jpg"), "");
  // The last four characters of the stem are read as a number, raised by one and written back with
  // four digits.
  EXPECT_EQ(NextNumberedFileName(F("x0009.jpg")), F("x0010.jpg"));
  WriteFile(F("abcd.jpg"), "");
  // "abcd" could pass for hex digits, but without the "$" prefix it is no number, so a counter
  // starting at 0001 is appended.
  EXPECT_EQ(NextNumberedFileName(F("abcd.jpg")), F("abcd0001.jpg"));
  WriteFile(F("wxyzabcd.jpg"), "");
  EXPECT_EQ(NextNumberedFileName(F("wxyzabcd.jpg")), F("wxyzabcd0001.jpg"));
  WriteFile(F("ab$00F.jpg"), "");  // the run-time library's integer text takes hex
  // "$00F" is 15; the next number, 16, replaces those four characters as decimal "0016".
  EXPECT_EQ(NextNumberedFileName(F("ab$00F.jpg")), F("ab0016.jpg"));
  // The starting file has to exist; otherwise the answer is an empty name.
  EXPECT_EQ(NextNumberedFileName(F("missing0001.jpg")), "");
}

TEST_F(FileToolsDisk, ReservingInAFolderThatCannotBeWrittenFails) {
  // Neither a missing folder nor a "folder" that is a file can be written by anyone.
  EXPECT_EQ(FindFreeNumberedFileName(F("missing/photo.jpg"), true, 0), "");
  WriteFile(F("plain"), "");
  EXPECT_EQ(FindFreeNumberedFileName(F("plain/photo.jpg"), true, 0), "");
  // A folder without write permission; the super-user is refused only by /sys.
  std::string locked = F("locked");
  fs::create_directory(locked);
  chmod(locked.c_str(), 0555);
  // Permission bits do not hold back the super-user, so a test run as root needs a folder that
  // refuses new files by itself.
  if (geteuid() == 0) locked = "/sys";
  bool readOnly = false;
  EXPECT_FALSE(TryCreateEmptyFile(locked + "/a.jpg", readOnly));
  // The flag tells a refused write apart from the missing folder of the earlier test, where it
  // stays false.
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(FindFreeNumberedFileName(locked + "/photo.jpg", true, 0), "");
  // Without Reserve nothing is written, so the first free name is the answer.
  EXPECT_EQ(FindFreeNumberedFileName(locked + "/photo.jpg", false, 0), locked + "/photo0000.jpg");
  // Uses the folder's own path, since the variable may name /sys by now.
  chmod(F("locked").c_str(), 0755);
}

TEST_F(FileToolsDisk, ReservingFromSeveralThreadsGivesDistinctNames) {
  // The vector has its full size before the threads start, so each thread writes an element of its
  // own and no lock is needed.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] { names[i] = FindFreeNumberedFileName(F("race.jpg"), true, 0); });
  for (auto& t : threads) t.join();
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  // One empty result among seven real names would still count as eight distinct strings, so a
  // failed reservation needs its own check.
  EXPECT_EQ(unique.count(""), 0u);
}

TEST_F(FileToolsDisk, SearchFileInPathsResolvesAgainstAnExplicitBase) {
  fs::create_directories(F("base/sub"));
  fs::create_directories(F("lib/deep"));
  WriteFile(F("base/sub/a.png"), "");
  WriteFile(F("lib/b.png"), "");
  WriteFile(F("lib/deep/c.png"), "");
  std::string before = fs::current_path().string();
  std::string found;
  // The result has the spelling found on disk, "sub/a.png", not the backslash and capitals of the
  // request.
  EXPECT_TRUE(SearchFileInPaths(R"(sub\A.PNG)", F("base"), {}, 0, found));
  EXPECT_EQ(found, F("base/sub/a.png"));
  // The ".." step is folded away before the name is returned.
  EXPECT_TRUE(SearchFileInPaths("sub/../sub/a.png", F("base"), {}, 0, found));
  EXPECT_EQ(found, F("base/sub/a.png"));
  EXPECT_TRUE(SearchFileInPaths(F("lib/b.png"), F("base"), {}, 0, found));  // absolute: wherever it is
  EXPECT_EQ(found, F("lib/b.png"));
  // Search folders: the name below a folder, then its bare file name.
  EXPECT_TRUE(SearchFileInPaths("deep/c.png", F("base"), {F("nowhere"), F("lib")}, 0, found));
  EXPECT_EQ(found, F("lib/deep/c.png"));
  // There is no "lib/other/b.png", so the folder part is dropped and "b.png" is looked for
  // directly in lib.
  EXPECT_TRUE(SearchFileInPaths("other/b.png", F("base"), {F("lib")}, 0, found));
  EXPECT_EQ(found, F("lib/b.png"));
  // Folders only with the option.
  EXPECT_FALSE(SearchFileInPaths("deep/", F("base"), {F("lib")}, 0, found));
  EXPECT_TRUE(SearchFileInPaths("deep/", F("base"), {F("lib")}, sfipSearchFolders, found));
  EXPECT_EQ(found, F("lib/deep/"));
  EXPECT_FALSE(SearchFileInPaths("missing.png", F("base"), {F("lib")}, 0, found));
  // A failed search clears the name that the previous call had stored.
  EXPECT_EQ(found, "");
  EXPECT_FALSE(SearchFileInPaths("", F("base"), {}, 0, found));
  // The current folder belongs to the whole process, so a search that moved it would disturb other
  // threads.
  EXPECT_EQ(fs::current_path().string(), before);
}

TEST_F(FileToolsDisk, SearchFromManyThreadsAtOnceUsesEachBase) {
  for (int i = 0; i < 4; ++i) {
    fs::create_directory(F("d" + std::to_string(i)));
    WriteFile(F("d" + std::to_string(i) + "/only" + std::to_string(i) + ".txt"), "");
  }
  // Threads count failures here and the main thread does the assertion. Each file exists in just
  // one base, so a search that used another thread's base would miss and be counted.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        std::string found;
        if (!SearchFileInPaths("only" + std::to_string(i) + ".txt", F("d" + std::to_string(i)), {}, 0, found))
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(FileToolsDisk, DeleteDirectoryRecursive) {
  // A folder that is not there counts as deleted. Judging by the results below, the three flags
  // mean: go into subfolders, delete read-only files too, and remove subfolders.
  EXPECT_TRUE(DeleteDirectoryRecursive(F("missing"), "*", true, true, false));
  fs::create_directories(F("t/sub/inner"));
  fs::create_directories(F("outside"));
  WriteFile(F("t/a.tmp"), "");
  WriteFile(F("t/keep.txt"), "");
  WriteFile(F("t/sub/b.TMP"), "");
  WriteFile(F("t/sub/inner/c.tmp"), "");
  WriteFile(F("t/ro.tmp"), "");
  chmod(F("t/ro.tmp").c_str(), 0444);
  WriteFile(F("outside/d.tmp"), "");
  // The link's own name matches "*.tmp" while its target is a folder outside the tree, so
  // following it would delete d.tmp.
  ASSERT_EQ(symlink(F("outside").c_str(), F("t/link.tmp").c_str()), 0);

  // A read-only file that is not to be deleted leaves the result true.
  EXPECT_TRUE(DeleteDirectoryRecursive(F("t"), "*.tmp", true, false, false));
  EXPECT_FALSE(fs::exists(F("t/a.tmp")));
  EXPECT_FALSE(fs::exists(F("t/sub/b.TMP")));
  EXPECT_FALSE(fs::exists(F("t/sub/inner/c.tmp")));
  EXPECT_TRUE(fs::exists(F("t/keep.txt")));
  EXPECT_TRUE(fs::exists(F("t/ro.tmp")));
  EXPECT_TRUE(fs::exists(F("t/sub/inner")));
  // The link went, never what it points to.
  EXPECT_FALSE(fs::is_symlink(F("t/link.tmp")));
  EXPECT_TRUE(fs::exists(F("outside/d.tmp")));

  // Masks are separated by a line break. By the end of this call the subfolders hold no files and
  // are removed, while the top folder itself stays.
  EXPECT_TRUE(DeleteDirectoryRecursive(F("t"), "*.tmp\r\n*.txt", true, true, true));
  EXPECT_FALSE(fs::exists(F("t/ro.tmp")));
  EXPECT_FALSE(fs::exists(F("t/keep.txt")));
  EXPECT_FALSE(fs::exists(F("t/sub")));
  EXPECT_TRUE(fs::exists(F("t")));
}

TEST_F(FileToolsDisk, ScansAndListsInNameOrder) {
  fs::create_directories(F("s/B"));
  fs::create_directories(F("s/a/x"));
  fs::create_directories(F("s/.hidden"));
  WriteFile(F("s/z.jpg"), "");
  WriteFile(F("s/Y.JPG"), "");
  WriteFile(F("s/n.png"), "");
  WriteFile(F("s/a/1.jpg"), "");
  WriteFile(F("s/a/x/2.jpg"), "");
  WriteFile(F("s/B/3.jpg"), "");
  WriteFile(F("s/.hidden/4.jpg"), "");
  // The link points back to the top folder. It is listed as a folder but not entered, since
  // entering it would go round in circles.
  ASSERT_EQ(symlink(F("s").c_str(), F("s/a/loop").c_str()), 0);

  EXPECT_EQ(Relative(Lines(*ListFiles(F("s"), "*.jpg", false)), F("s")),
            (std::vector<std::string>{"Y.JPG", "z.jpg"}));
  // Files in subfolders come before the folder's own files, and each group is sorted without
  // regard to letter case, so "a" precedes "B". The hidden folder is left out.
  EXPECT_EQ(Relative(Lines(*ListFiles(F("s"), "*.jpg", true)), F("s")),
            (std::vector<std::string>{"a/1.jpg", "a/x/2.jpg", "B/3.jpg", "Y.JPG", "z.jpg"}));
  // The result follows name order, not mask order, and a mask may hold a character set such as
  // [yz].
  EXPECT_EQ(Relative(Lines(*ListFiles(F("s"), "*.png\r\n[yz].jpg", false)), F("s")),
            (std::vector<std::string>{"n.png", "Y.JPG", "z.jpg"}));
  // An empty mask lists the folders of whatever name, and each result ends with a delimiter.
  EXPECT_EQ(Relative(Lines(*ListFolders(F("s"), "", true)), F("s")),
            (std::vector<std::string>{"a/", "a/loop/", "a/x/", "B/"}));
  EXPECT_EQ(Relative(Lines(*ListFolders(F("s"), "b", false)), F("s")), (std::vector<std::string>{"B/"}));
  EXPECT_TRUE(ListFiles(F("missing"), "*", true)->GetCount() == 0);

  int calls = 0;
  // The callback returns true once and then false. The scan stops at that second file, although
  // five match, and reports false because it did not finish.
  EXPECT_FALSE(ScanDirectory(F("s"), "*.jpg", true, [&](const std::string&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  // With no folder there is nothing to report, so the empty callback is not called and the scan
  // counts as finished.
  EXPECT_TRUE(ScanDirectory(F("missing"), "*", true, nullptr));
}

TEST_F(FileToolsDisk, DeleteFolderByShell) {
  fs::create_directories(F("tree/a/b"));
  WriteFile(F("tree/a/b/c.txt"), "");
  EXPECT_TRUE(DeleteFolderByShell(F("tree/")));
  EXPECT_FALSE(fs::exists(F("tree")));
  EXPECT_FALSE(DeleteFolderByShell(F("tree")));
  // The root and the empty name have to be refused before anything is removed, because this call
  // runs against the real file system.
  EXPECT_FALSE(DeleteFolderByShell("/"));
  EXPECT_FALSE(DeleteFolderByShell(""));
}

TEST_F(FileToolsDisk, FileTimes) {
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(0, false), -109205.0);  // 1601-01-01
  // File times count units of 100 nanoseconds from 1601. This value is 134774 days of 864000000000
  // units, and -109205 + 134774 gives 25569.
  EXPECT_DOUBLE_EQ(FileTimeToDateTime(116444736000000000LL, false), 25569.0);  // 1970-01-01

  WriteFile(F("t.txt"), "x");
  const TDateTime modified = 45000.25, accessed = 44000.5;  // 2023-03-15 06:00, 2020-06-18 12:00
  // The arguments after the name are created, accessed and modified. The call succeeds with a
  // creation time of 1, but the check further down shows that the file does not report that value.
  ASSERT_TRUE(SetFileTimes(F("t.txt"), 1, accessed, modified));
  TDateTime c = -1, a = -1, m = -1;
  ASSERT_TRUE(GetFileTimes(F("t.txt"), c, a, m));
  // The tolerance is in days: 1e-9 of a day is about 86 microseconds.
  EXPECT_NEAR(m, modified, 1e-9);
  EXPECT_NEAR(a, accessed, 1e-9);
  EXPECT_NEAR(GetFileModifiedTime(F("T.TXT")), modified, 1e-9);
  // Created is when the file came to be (or its modification time where none is kept).
  double now = double(std::time(nullptr)) / 86400.0 + 25569.0;
  TDateTime created = GetFileCreationTime(F("t.txt"));
  EXPECT_TRUE(std::fabs(created - now) < 1.0 || created == m) << created;

  // Passing -1 leaves a time as it is, so the access time set before must still be there.
  ASSERT_TRUE(SetFileTimes(F("t.txt"), -1, -1, 46000.0));
  ASSERT_TRUE(GetFileTimes(F("t.txt"), c, a, m));
  EXPECT_NEAR(m, 46000.0, 1e-9);
  EXPECT_NEAR(a, accessed, 1e-9);

  c = a = m = 7;
  EXPECT_FALSE(GetFileTimes(F("missing"), c, a, m));
  // Three times 7 is 21, so a failed call has left the three outputs untouched.
  EXPECT_EQ(c + a + m, 21);
  EXPECT_FALSE(SetFileTimes(F("missing"), -1, -1, 1));
  EXPECT_EQ(GetFileModifiedTime(F("missing")), 0);
  fs::create_directory(F("dir"));
  EXPECT_FALSE(GetFileTimes(F("dir"), c, a, m));
}

// A time that no file time can hold (not a number, or centuries beyond what the clock
// counts) is refused, and the file keeps the times it had.
TEST_F(FileToolsDisk, TimesOutsideTheClocksRangeAreRefused) {
  WriteFile(F("t.txt"), "x");
  ASSERT_TRUE(SetFileTimes(F("t.txt"), -1, 44000.5, 45000.25));
  // Even 1e18, the smallest of these, is about 8.6e22 seconds, far beyond a signed 64-bit count. A
  // NaN compares false with every bound, so a range check has to be written in a way that still
  // rejects it.
  for (TDateTime bad : {std::nan(""), HUGE_VAL, 1e300, 1e18}) {
    EXPECT_FALSE(SetFileTimes(F("t.txt"), -1, -1, bad)) << bad;
    // Tries the bad value as access time too, with the modification time left at -1.
    EXPECT_FALSE(SetFileTimes(F("t.txt"), -1, bad, -1)) << bad;
  }
  TDateTime c = 0, a = 0, m = 0;
  ASSERT_TRUE(GetFileTimes(F("t.txt"), c, a, m));
  EXPECT_NEAR(m, 45000.25, 1e-9);
  EXPECT_NEAR(a, 44000.5, 1e-9);
}

}  // namespace

}  // namespace file_tools_test
