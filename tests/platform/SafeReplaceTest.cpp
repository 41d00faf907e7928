// Replacing a user's file through a temporary file: links stay links, modes stay, a failed
// or abandoned save leaves the old file, and nothing is left behind.
#include "platform/SafeReplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

bool Replace(const std::string& Name, const std::string& Bytes, bool CopyExisting = false) {
  PlatformFiles::TSafeReplace r;
  if (!r.Begin(Name, CopyExisting)) return false;
  if (CopyExisting) ::lseek(r.Fd(), 0, SEEK_END);
  if (::write(r.Fd(), Bytes.data(), Bytes.size()) != ssize_t(Bytes.size())) return false;
  return r.Commit();
}

mode_t ModeOf(const std::string& Name) {
  struct stat st {};
  EXPECT_EQ(::stat(Name.c_str(), &st), 0) << Name;
  return st.st_mode & 07777;
}

size_t EntriesIn(const fs::path& Dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(Dir)) n += (void(e), 1);
  return n;
}

TEST(SafeReplace, LinksStayLinksAndTheirTargetsGetTheBytes) {
  testsupport::TempDir dir;
  fs::create_directories(dir.Path() / "real");
  fs::create_directories(dir.Path() / "links");
  WriteFile(dir.Path() / "real" / "photo.png", "old");
  // A relative link in another folder, a link to that link, and an absolute one.
  fs::create_symlink("../real/photo.png", dir.Path() / "links" / "rel.png");
  fs::create_symlink("rel.png", dir.Path() / "links" / "chain.png");
  fs::create_symlink(dir.Path() / "real" / "photo.png", dir.Path() / "abs.png");
  const struct {
    const char* Name;
    const char* Bytes;
  } cases[] = {{"links/rel.png", "one"}, {"links/chain.png", "two"}, {"abs.png", "three"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path name = dir.Path() / c.Name;
    ASSERT_TRUE(Replace(name.string(), c.Bytes));
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(ReadFile(dir.Path() / "real" / "photo.png"), c.Bytes);
    EXPECT_EQ(EntriesIn(dir.Path() / "real"), 1u) << "no temporary file left beside the target";
    EXPECT_EQ(EntriesIn(dir.Path() / "links"), 2u) << "nothing written beside the link";
  }
  // A dangling link: the save creates the file it names.
  fs::create_symlink("real/new.png", dir.Path() / "dangling.png");
  ASSERT_TRUE(Replace(dir.File("dangling.png"), "new"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "dangling.png"));
  EXPECT_EQ(ReadFile(dir.Path() / "real" / "new.png"), "new");
  // A loop of links is refused and nothing is written.
  fs::create_symlink("loop2", dir.Path() / "loop1");
  fs::create_symlink("loop1", dir.Path() / "loop2");
  EXPECT_FALSE(Replace(dir.File("loop1"), "x"));
  EXPECT_EQ(errno, ELOOP);
}

TEST(SafeReplace, TheNewFileKeepsTheOldMode) {
  testsupport::TempDir dir;
  const mode_t modes[] = {0600, 0640, 0444, 0755};
  for (mode_t m : modes) {
    SCOPED_TRACE(m);
    const std::string f = dir.File("f" + std::to_string(m));
    WriteFile(f, "old");
    ASSERT_EQ(::chmod(f.c_str(), m), 0);
    ASSERT_TRUE(Replace(f, "new"));
    EXPECT_EQ(ReadFile(f), "new");
    EXPECT_EQ(ModeOf(f), m);
  }
  // Through a link the target's mode counts, and the link stays.
  WriteFile(dir.File("secret"), "old");
  ASSERT_EQ(::chmod(dir.File("secret").c_str(), 0600), 0);
  fs::create_symlink("secret", dir.Path() / "link");
  ASSERT_TRUE(Replace(dir.File("link"), "new"));
  EXPECT_EQ(ModeOf(dir.File("secret")), 0600u);
  // A new file gets the usual mode less the umask.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(Replace(dir.File("fresh"), "x"));
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir.File("fresh")), 0640u);
}

TEST(SafeReplace, AnAbandonedOrFailedSaveLeavesTheOldFile) {
  testsupport::TempDir dir;
  const std::string f = dir.File("keep.txt");
  WriteFile(f, "old");
  {
    PlatformFiles::TSafeReplace r;
    ASSERT_TRUE(r.Begin(f));
    ASSERT_EQ(::write(r.Fd(), "half", 4), 4);
    EXPECT_TRUE(fs::exists(r.TempName()));
    EXPECT_EQ(fs::path(r.TempName()).parent_path(), dir.Path());
  }  // abandoned without Commit
  EXPECT_EQ(ReadFile(f), "old");
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);
  // A rename that cannot happen (the target became a non-empty folder): false, nothing left.
  const std::string d = dir.File("folder");
  PlatformFiles::TSafeReplace r;
  ASSERT_TRUE(r.Begin(d));
  fs::create_directories(fs::path(d) / "inside");
  EXPECT_FALSE(r.Commit());
  EXPECT_TRUE(fs::is_directory(fs::path(d) / "inside"));
  EXPECT_EQ(EntriesIn(dir.Path()), 2u);
  // No folder to write in: Begin fails and creates nothing.
  PlatformFiles::TSafeReplace none;
  EXPECT_FALSE(none.Begin(dir.File("missing/x.png")));
  EXPECT_TRUE(none.TempName().empty());
}

TEST(SafeReplace, CopyExistingStartsFromTheTargetsBytes) {
  testsupport::TempDir dir;
  WriteFile(dir.File("pages"), "abc");
  fs::create_symlink("pages", dir.Path() / "link");
  ASSERT_TRUE(Replace(dir.File("link"), "def", true));
  EXPECT_EQ(ReadFile(dir.File("pages")), "abcdef");
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link"));
  // A missing original is an error of the caller.
  PlatformFiles::TSafeReplace r;
  EXPECT_FALSE(r.Begin(dir.File("absent"), true));
  EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

}  // namespace
