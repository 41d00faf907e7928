// Moving and copying single files.
#include "platform/FileOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace file_ops_test {

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Returns the full path as a string, the form the platform calls take.
std::string Put(const TempDir& dir, const std::string& name, const std::string& content) {
  WriteFile(dir.Path() / name, content);
  return dir.File(name);
}

// The files of a folder (leftover temporary names would show here).
size_t Count(const TempDir& dir) {
  size_t n = 0;
  // exists() follows links, so a dangling link would not be counted.
  for (auto& e : fs::directory_iterator(dir.Path())) n += e.exists() ? 1 : 0;
  return n;
}

TEST(FileOps, CopyNeverTakesOverAName) {
  TempDir dir;
  std::string a = Put(dir, "a.jpg", "A"), b = Put(dir, "b.jpg", "B");
  // A mode unlike the usual 0644 of a new file, so a copy that ignored the source's mode would
  // show.
  chmod(a.c_str(), 0640);
  ASSERT_TRUE(PlatformFiles::CopyFile(a, dir.File("c.jpg")));
  EXPECT_EQ(ReadFile(dir.File("c.jpg")), "A");
  struct stat st {};
  ASSERT_EQ(stat(dir.File("c.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the copy keeps the source's mode";
  // Cleared first, so the EEXIST below has to come from this call.
  errno = 0;
  EXPECT_FALSE(PlatformFiles::CopyFile(a, b));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(b), "B");
  EXPECT_FALSE(PlatformFiles::CopyFile(dir.File("none"), dir.File("d.jpg")));
  EXPECT_FALSE(PlatformFiles::CopyFile(a, dir.File("no/such/folder/d.jpg")));
  // These are a, b and c: the failed copies left neither a d.jpg nor a temporary name.
  EXPECT_EQ(Count(dir), 3u) << "no temporary file is left behind";
}

TEST(FileOps, MoveWithAndWithoutReplacing) {
  TempDir dir;
  std::string a = Put(dir, "a.jpg", "A"), b = Put(dir, "b.jpg", "B");
  errno = 0;
  EXPECT_FALSE(PlatformFiles::MoveFile(a, b, false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(a), "A");
  EXPECT_EQ(ReadFile(b), "B");
  ASSERT_TRUE(PlatformFiles::MoveFile(a, dir.File("c.jpg"), false));
  EXPECT_FALSE(fs::exists(a));
  // With replacing allowed the target's content gives way and the source name goes, which leaves
  // b.jpg as the single file.
  ASSERT_TRUE(PlatformFiles::MoveFile(dir.File("c.jpg"), b, true));
  EXPECT_EQ(ReadFile(b), "A");
  EXPECT_EQ(Count(dir), 1u);
}

TEST(FileOps, LinksAndFoldersAreNotMoved) {
  TempDir dir;
  std::string a = Put(dir, "a.jpg", "A");
  // The link points to an existing regular file, so a refusal has to come from looking at the link
  // itself.
  fs::create_symlink(a, dir.File("link.jpg"));
  fs::create_directory(dir.File("sub"));
  EXPECT_FALSE(PlatformFiles::IsPlainRegularFile(dir.File("link.jpg")));
  EXPECT_FALSE(PlatformFiles::IsPlainRegularFile(dir.File("sub")));
  EXPECT_TRUE(PlatformFiles::IsPlainRegularFile(a));
  EXPECT_FALSE(PlatformFiles::MoveFile(dir.File("link.jpg"), dir.File("x.jpg"), false));
  EXPECT_FALSE(PlatformFiles::CopyFile(dir.File("link.jpg"), dir.File("x.jpg")));
  EXPECT_FALSE(PlatformFiles::MoveFile(dir.File("sub"), dir.File("x"), true));
  EXPECT_FALSE(fs::exists(dir.File("x.jpg")));
}

// rename() cannot cross file systems, so a move here has to copy the content and then remove the
// source; the rules on replacing stay the same.
TEST(FileOps, AcrossFileSystems) {
  // /dev/shm is a file system of its own where it exists.
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec) || access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "needs shm-tmpfs: no /dev/shm";
  TempDir dir;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/dev/shm/pwk-fileops-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string other = pattern;
  std::string a = Put(dir, "a.jpg", "A"), b = Put(dir, "b.jpg", "B");
  EXPECT_TRUE(PlatformFiles::MoveFile(a, other + "/a.jpg", false));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ReadFile(other + "/a.jpg"), "A");
  EXPECT_FALSE(PlatformFiles::MoveFile(b, other + "/a.jpg", false)) << "no replacing across file systems either";
  EXPECT_EQ(ReadFile(b), "B");
  EXPECT_TRUE(PlatformFiles::MoveFile(b, other + "/a.jpg", true));
  EXPECT_EQ(ReadFile(other + "/a.jpg"), "B");
  EXPECT_FALSE(fs::exists(b));
  // Lies outside dir, so it is removed by hand.
  fs::remove_all(other, ec);
}

}  // namespace

}  // namespace file_ops_test
