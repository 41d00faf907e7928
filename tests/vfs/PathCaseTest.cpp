/*
 * Checks the PathCase functions, which let names written with other letter case or with
 * backslashes work on a file system that tells case apart. The first tests are pure text: folding,
 * comparing, masks and the conversion of outside names. The later ones build a temporary folder
 * and look up or list real entries. That folder has to tell letter case apart, since one test
 * keeps two files whose names differ in nothing else.
 */
#include "platform/PathCase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace path_case_test {

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

TEST(PathCase, FoldsLettersOfTheCommonAlphabetsKeepingByteLengths) {
  EXPECT_EQ(PathCase::FoldCase("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(PathCase::FoldCase("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");  // ÄÖÜ
  EXPECT_EQ(PathCase::FoldCase("\xC5\x81"), "\xC5\x82");                                  // Ł
  EXPECT_EQ(PathCase::FoldCase("\xCE\xA9"), "\xCF\x89");                                  // Ω
  EXPECT_EQ(PathCase::FoldCase("\xD0\x96"), "\xD0\xB6");                                  // Ж
  // The sign × sits among the capital letters of Latin-1, where adding 0x20 gives the small
  // letter; done blindly, that would turn it into ÷.
  EXPECT_EQ(PathCase::FoldCase("\xC3\x97"), "\xC3\x97");                                  // × has no small form
  EXPECT_EQ(PathCase::FoldCase("\xC3"), "\xC3");                                          // truncated stays
  EXPECT_TRUE(PathCase::SameText("Photo.JPG", "photo.jpg"));
  EXPECT_FALSE(PathCase::SameText("photo.jpg", "photo.jpeg"));
  // The first argument is the prefix and the second the text. A prefix longer than the text never
  // fits, as the next line shows.
  EXPECT_TRUE(PathCase::StartsText("APP://A", "app://a/b"));
  EXPECT_FALSE(PathCase::StartsText("app://ab", "app://a"));
}

// By bytes alone "B" (0x42) would come before "a" (0x61). The byte comparison decides only between
// names that are equal once folded, so "B.jpg" comes before "b.jpg" and differing names do not
// compare as equal.
TEST(PathCase, OrdersNamesWithoutRegardToCaseThenByBytes) {
  EXPECT_LT(PathCase::CompareNames("a.jpg", "B.jpg"), 0);
  EXPECT_LT(PathCase::CompareNames("B.jpg", "b.jpg"), 0);
  EXPECT_EQ(PathCase::CompareNames("x", "x"), 0);
  EXPECT_GT(PathCase::CompareNames("b", "A"), 0);
}

// Two rules are run over the same rows. A mask knows sets such as [ab] and takes "*.*" literally,
// so "README" without a dot fails. A listing pattern lets "*.*" stand for every name and treats
// brackets as ordinary characters.
TEST(PathCase, MatchesMasksAndListingPatterns) {
  struct Row {
    const char* Name;
    const char* Pattern;
    bool Mask, FileMask;
  };
  const Row rows[] = {
      {"Photo.JPG", "*.jpg", true, true},     {"photo.png", "*.jpg", false, false},
      {"README", "*.*", false, true},         {"README", "*", true, true},
      {"a1.txt", "a?.txt", true, true},       {"a.txt", "[ab].txt", true, false},
      {"[ab].txt", "[ab].txt", false, true},  {"x.png", "X.PNG", true, true},
      {"a\\b", "a\\b", true, true},           {"", "*.jpg", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(PathCase::MatchesMask(r.Name, r.Pattern), r.Mask) << r.Name << " ~ " << r.Pattern;
    EXPECT_EQ(PathCase::MatchesFileSpec(r.Name, r.Pattern), r.FileMask) << r.Name << " ~ " << r.Pattern;
  }
  // The length is passed because the literal would otherwise end at the zero byte. Such a name is
  // refused even by "*".
  EXPECT_FALSE(PathCase::MatchesMask(std::string("a\0b", 3), "*"));
}

// A letter and colon count as a drive when nothing or a slash follows, so "C:" and "C:/Photos" are
// refused while "a:b.jpg" stays an ordinary name. Names beginning with two backslashes are refused
// as well.
TEST(PathCase, ConvertsOutsideNamesToLocalOnes) {
  struct Row {
    std::string Name;
    bool Ok;
    std::string Native;
  };
  const Row rows[] = {
      {"/home/u/a.jpg", true, "/home/u/a.jpg"},
      {R"(/home/u\sub\a.jpg)", true, "/home/u/sub/a.jpg"},
      {R"(sub\a.jpg)", true, "sub/a.jpg"},
      {"a:b.jpg", true, "a:b.jpg"},
      {R"(C:\Photos\a.jpg)", false, ""},
      {"C:/Photos", false, ""},
      {"C:", false, ""},
      {R"(\\server\share\a.jpg)", false, ""},
      {"", false, ""},
      {std::string("a\0b", 3), false, ""},
  };
  for (const Row& r : rows) {
    // The starting text shows that a refusal clears the result and does not leave the old value
    // standing.
    std::string native = "unchanged";
    EXPECT_EQ(PathCase::ToNativePath(r.Name, native), r.Ok) << r.Name;
    EXPECT_EQ(native, r.Native) << r.Name;
  }
}

TEST(PathCase, ResolvesSegmentsThatDoNotExistAsWritten) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "Sub" / "Deeper");
  WriteFile(dir.Path() / "Sub" / "Deeper" / "Wood.PNG", "x");
  std::string base = dir.Path().string();
  EXPECT_EQ(PathCase::ResolveCase(base + "/sub/DEEPER/wood.png"), base + "/Sub/Deeper/Wood.PNG");
  EXPECT_EQ(PathCase::ResolveCase(base + "/Sub/Deeper/Wood.PNG"), base + "/Sub/Deeper/Wood.PNG");
  // If one segment cannot be found, the whole path comes back as written; even "sub" is not
  // corrected to "Sub".
  EXPECT_EQ(PathCase::ResolveCase(base + "/sub/missing/wood.png"), base + "/sub/missing/wood.png");
  // 300 characters are more than the 255 that common Linux file systems allow for one name, and
  // that too returns the path unchanged.
  EXPECT_EQ(PathCase::ResolveCase(base + "/sub/" + std::string(300, 'x')), base + "/sub/" + std::string(300, 'x'));
  EXPECT_EQ(PathCase::EntryKind(base + "/SUB"), PathCase::TEntryKind::Directory);
  EXPECT_EQ(PathCase::EntryKind(base + "/sub/deeper/WOOD.png"), PathCase::TEntryKind::File);
  EXPECT_EQ(PathCase::EntryKind(base + "/nothing"), PathCase::TEntryKind::None);

  // Of two spellings that both match, the first in listing order is taken.
  WriteFile(dir.Path() / "b.TXT", "1");
  // Neither file is spelled "b.txt", so no exact match settles it. Both names fold alike, and "B"
  // sorts before "b" by bytes.
  WriteFile(dir.Path() / "B.txt", "2");
  EXPECT_EQ(PathCase::ResolveCase(base + "/b.txt"), base + "/B.txt");
}

TEST(PathCase, ListsFoldersSortedAndTellsFilesFromFolders) {
  TempDir dir;
  WriteFile(dir.Path() / "b.jpg", "");
  WriteFile(dir.Path() / "A.jpg", "");
  std::filesystem::create_directory(dir.Path() / "c");
  // The target is relative to the folder of the link. The entry is expected to be both a symlink
  // and a directory, so the kind is that of the target.
  ASSERT_EQ(symlink("c", (dir.Path() / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
  std::vector<PathCase::TDirEntry> entries;
  ASSERT_TRUE(PathCase::ListDirectory(dir.Path().string(), entries));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].Name, "A.jpg");
  EXPECT_TRUE(entries[0].IsRegular);
  EXPECT_EQ(entries[1].Name, "b.jpg");
  EXPECT_EQ(entries[2].Name, "c");
  EXPECT_TRUE(entries[2].IsDirectory);
  EXPECT_FALSE(entries[2].IsSymlink);
  EXPECT_EQ(entries[3].Name, "link");
  EXPECT_TRUE(entries[3].IsDirectory);
  EXPECT_TRUE(entries[3].IsSymlink);
  EXPECT_EQ(entries[4].Name, "pipe");
  EXPECT_FALSE(entries[4].IsRegular || entries[4].IsDirectory);
  // A failed listing also empties the vector, which still held the five entries from before.
  EXPECT_FALSE(PathCase::ListDirectory(dir.File("missing"), entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace

}  // namespace path_case_test
