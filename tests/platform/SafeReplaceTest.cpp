// Replacing a user's file through a temporary file: links stay links, modes stay, a failed
// or abandoned save leaves the old file, and nothing is left behind. A file with several
// names, or in a folder the user may not write, is written in place and stays one file,
// also when a stop signal comes in the middle. A FIFO or a device stays what it is.
#include "platform/SafeReplace.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Signals.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace safe_replace_test {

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

// The roads of a save through this layer; each writes Bytes as the new content of Name.
struct TRoad {
  const char* Name;
  std::function<bool(const std::string& Name, const std::string& Bytes)> Save;
};

const TRoad kRoads[] = {
    {"Begin and Commit", [](const std::string& n, const std::string& b) { return Replace(n, b); }},
    {"Begin with a copy of the file",
     [](const std::string& n, const std::string& b) {
       PlatformFiles::TSafeReplace r;
       if (!r.Begin(n, true) || ::ftruncate(r.Fd(), 0) != 0) return false;
       return PlatformFiles::WriteAll(r.Fd(), b.data(), b.size()) && r.Commit();
     }},
    {"a temporary file written by name",
     [](const std::string& n, const std::string& b) {
       std::string temp;
       if (!PlatformFiles::CreateReplacementBeside(n, temp)) return false;
       const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
       const bool written = fd >= 0 && PlatformFiles::WriteAll(fd, b.data(), b.size());
       const int e = errno;
       if (fd >= 0) ::close(fd);
       if (!written) {
         ::unlink(temp.c_str());
         errno = e;
         return false;
       }
       return PlatformFiles::ReplaceWithFile(temp, n);
     }},
    {"Begin, then the temporary file written by name",
     [](const std::string& n, const std::string& b) {
       PlatformFiles::TSafeReplace r;
       if (!r.Begin(n)) return false;
       r.CloseFd();
       const int fd = ::open(r.TempName().c_str(), O_WRONLY | O_CLOEXEC);
       const bool written = fd >= 0 && PlatformFiles::WriteAll(fd, b.data(), b.size());
       const int e = errno;
       if (fd >= 0) ::close(fd);
       errno = e;
       return written && r.Commit();
     }},
};

struct TFileId {
  dev_t Dev;
  ino_t Ino;
  nlink_t Links;
  mode_t Mode;
};

TFileId IdOf(const std::string& Name) {
  struct stat st {};
  if (::stat(Name.c_str(), &st) != 0) return {0, 0, 0, 0};
  return {st.st_dev, st.st_ino, st.st_nlink, mode_t(st.st_mode & 07777)};
}

std::string Pattern(size_t Size, char Seed) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = char(Seed + (i * 7 + i / 251) % 61);
  return s;
}

// A picture with two names in Dir (a.dat in Dir, b.dat in Dir/other), mode 0640.
void MakeTwoNames(const fs::path& Dir, const std::string& Bytes) {
  fs::create_directories(Dir / "other");
  WriteFile(Dir / "a.dat", Bytes);
  ASSERT_EQ(::chmod((Dir / "a.dat").c_str(), 0640), 0);
  fs::create_hard_link(Dir / "a.dat", Dir / "other" / "b.dat");
}

// What differs from "one file with two names, Bytes in it, mode 0640, nothing beside it".
std::string CheckTwoNames(const fs::path& Dir, const std::string& Bytes) {
  std::string wrong;
  const TFileId a = IdOf((Dir / "a.dat").string()), b = IdOf((Dir / "other" / "b.dat").string());
  if (a.Dev != b.Dev || a.Ino != b.Ino) wrong += "the names lead to two files; ";
  if (a.Links != 2 || b.Links != 2) wrong += "links " + std::to_string(a.Links) + "/" + std::to_string(b.Links) + "; ";
  if (a.Mode != 0640) wrong += "mode " + std::to_string(a.Mode) + "; ";
  if (ReadFile(Dir / "a.dat") != Bytes) wrong += "a.dat has other bytes; ";
  if (ReadFile(Dir / "other" / "b.dat") != Bytes) wrong += "b.dat has other bytes; ";
  const std::vector<std::string> entries = testsupport::SortedEntries(Dir);
  const std::vector<std::string> alone{"a.dat", "other"}, onFullDisk{"a.dat", "fill", "other"};
  if (entries != alone && entries != onFullDisk)
    wrong += "left beside the file: " + std::to_string(entries.size()) + " entries; ";
  return wrong;
}

TEST(SafeReplace, AHardLinkedTargetStaysOneFileUnderAllItsNames) {
  const std::string old = Pattern(30000, 'a');
  for (const TRoad& road : kRoads) {
    // Longer and shorter than the old content: the file is cut to the new length.
    for (const size_t size : {size_t(70000), size_t(10)}) {
      SCOPED_TRACE(std::string(road.Name) + ", " + std::to_string(size) + " bytes");
      testsupport::TempDir dir;
      MakeTwoNames(dir.Path(), old);
      const std::string bytes = Pattern(size, 'A');
      // Through either name, and through a symbolic link to one of them.
      ASSERT_TRUE(road.Save(dir.File("a.dat"), bytes)) << std::strerror(errno);
      EXPECT_EQ(CheckTwoNames(dir.Path(), bytes), "");
      ASSERT_TRUE(road.Save(dir.File("other/b.dat"), old));
      EXPECT_EQ(CheckTwoNames(dir.Path(), old), "");
      fs::create_symlink("other/b.dat", dir.Path() / "link.dat");
      ASSERT_TRUE(road.Save(dir.File("link.dat"), bytes));
      EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.dat"));
      fs::remove(dir.Path() / "link.dat");
      EXPECT_EQ(CheckTwoNames(dir.Path(), bytes), "");
    }
  }
}

// The new content written completely aside, then the space runs out before it is in the file:
// both names keep the old bytes, nothing is left behind, and the file was never touched.
TEST(SafeReplace, AHardLinkedTargetKeepsItsOldBytesWhenTheSpaceRunsOut) {
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(20000, 'A');
  // The file size limit, set once the new content is complete: the reservation fails.
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "a temporary file written by name" : "Begin and Commit");
    testsupport::TempDir dir;
    MakeTwoNames(dir.Path(), old);
    bool ok;
    int error;
    std::string note;
    if (byName) {
      std::string temp;
      ASSERT_TRUE(PlatformFiles::CreateReplacementBeside(dir.File("a.dat"), temp));
      WriteFile(temp, bytes);
      testsupport::FileSizeLimit limit(4096);
      ok = PlatformFiles::ReplaceWithFile(temp, dir.File("a.dat"));
      error = errno;
    } else {
      PlatformFiles::TSafeReplace r;
      ASSERT_TRUE(r.Begin(dir.File("a.dat")));
      ASSERT_TRUE(PlatformFiles::WriteAll(r.Fd(), bytes.data(), bytes.size()));
      testsupport::FileSizeLimit limit(4096);
      ok = r.Commit();
      error = errno;
      note = r.FailureNote();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, EFBIG) << std::strerror(error);
    EXPECT_EQ(note, "");
    EXPECT_EQ(CheckTwoNames(dir.Path(), old), "");
  }

  // A full disk: a small private tmpfs, filled before the save, once the new content is
  // aside (the backup of the old bytes finds no room), and with room for the backup but not
  // for the larger file (the reservation fails).
  enum TWhen { Before, Aside, Growing };
  for (const TWhen when : {Before, Aside, Growing}) {
    for (const TRoad& road : kRoads) {
      // The disk filled between the writes and the commit: one road through the commit.
      if (when != Before && &road != &kRoads[0]) continue;
      SCOPED_TRACE(std::string(road.Name) + ", the disk filled " +
                   (when == Before  ? "before the save"
                    : when == Aside ? "once the bytes are aside"
                                    : "all but the backup"));
      testsupport::TempDir dir;
      const std::string folder = dir.Path().string();
      const auto result = testsupport::RunOnSmallTmpfs(folder, 256 << 10, [&]() -> std::string {
        MakeTwoNames(folder, old);
        if (when == Before) testsupport::FillFileSystem(folder);
        std::string failure;
        bool ok;
        if (when == Before) {
          ok = road.Save(folder + "/a.dat", bytes);
        } else {
          PlatformFiles::TSafeReplace r;
          if (!r.Begin(folder + "/a.dat") || !PlatformFiles::WriteAll(r.Fd(), bytes.data(), bytes.size()))
            return "the new content could not be written aside";
          testsupport::FillFileSystem(folder);
          const std::string fill = folder + "/fill";
          if (when == Growing && ::truncate(fill.c_str(), off_t(fs::file_size(fill)) - 8192) != 0)
            return "cannot make room";
          ok = r.Commit();
        }
        const int error = errno;
        if (ok) failure += "the save succeeded; ";
        else if (error != ENOSPC) failure += std::string("error ") + std::strerror(error) + "; ";
        return failure + CheckTwoNames(folder, old);
      });
      if (!result) GTEST_SKIP() << "needs mountns: no private tmpfs on this machine; the file size limit stood in for it";
      EXPECT_EQ(*result, "");
    }
  }
}

// Stops simulating a fault of the in-place road when the test ends, however it ends.
struct TFaultScope {
  TFaultScope(int Error, int64_t After, bool AlsoRestore) {
    PlatformFiles::SimulateInPlaceFault(Error, After, AlsoRestore);
  }
  ~TFaultScope() { PlatformFiles::SimulateInPlaceFault(0, 0); }
};

TEST(SafeReplace, AFailureWhileWritingInPlacePutsTheOldBytesBack) {
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(200000, 'A');
  testsupport::TempDir dir;
  MakeTwoNames(dir.Path(), old);
  // A save whose writing fails half-way (and, with RestoreFails, whose putting back fails
  // too): its failure note.
  const auto failedSave = [&](bool RestoreFails) {
    TFaultScope fault(EIO, 100000, RestoreFails);
    PlatformFiles::TSafeReplace r;
    EXPECT_TRUE(r.Begin(dir.File("a.dat")));
    EXPECT_TRUE(PlatformFiles::WriteAll(r.Fd(), bytes.data(), bytes.size()));
    EXPECT_FALSE(r.Commit());
    EXPECT_EQ(errno, EIO);
    return r.FailureNote();
  };
  EXPECT_EQ(failedSave(false), "The file was being written in place; its old content was put back.");
  EXPECT_EQ(CheckTwoNames(dir.Path(), old), "");
  // When even that fails the error says so, and where the old bytes are.
  const std::string note = failedSave(true);
  const std::string head =
      "The file is damaged: it was being written in place and its old content could not be put back (" +
      std::string(std::strerror(EIO)) + "); the old content is kept in \"";
  ASSERT_EQ(note.rfind(head, 0), 0u) << note;
  const std::string backup = note.substr(head.size(), note.size() - head.size() - 2);
  EXPECT_EQ(fs::path(backup).parent_path(), dir.Path());
  EXPECT_EQ(ReadFile(backup), old);
}

// A file the user may write, in a folder they may not: saved in place (the temporary file
// goes to the temporary folder and leaves nothing there); what may not be written stays.
TEST(SafeReplace, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(50000, 'A');
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    testsupport::TempDir dir;
    const fs::path folder = dir.Path() / "locked", temp = dir.Path() / "temp";
    fs::create_directories(folder);
    fs::create_directories(temp);
    WriteFile(folder / "p.dat", old);
    WriteFile(folder / "readonly.dat", old);
    ASSERT_EQ(::chmod((folder / "p.dat").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((folder / "readonly.dat").c_str(), 0444), 0);
    const TFileId before = IdOf((folder / "p.dat").string());
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const auto result = testsupport::RunWithoutPrivileges([&]() -> std::string {
      ::setenv("TMPDIR", temp.c_str(), 1);
      std::string wrong;
      if (!road.Save((folder / "p.dat").string(), bytes))
        wrong += std::string("saving: ") + std::strerror(errno) + "; ";
      // Nothing the folder may not hold: no new file, no change to a read-only one.
      if (road.Save((folder / "new.dat").string(), bytes) || errno != EACCES) wrong += "a new file was not refused; ";
      if (road.Save((folder / "readonly.dat").string(), bytes) || errno != EACCES)
        wrong += "a read-only file was not refused; ";
      return wrong;
    });
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (!result) GTEST_SKIP() << "needs userns: root cannot give up its privileges here (no user namespace)";
    EXPECT_EQ(*result, "");
    const TFileId after = IdOf((folder / "p.dat").string());
    EXPECT_TRUE(ReadFile(folder / "p.dat") == bytes) << "the file has other bytes";
    EXPECT_EQ(after.Ino, before.Ino);
    EXPECT_EQ(after.Mode, 0644u);
    EXPECT_TRUE(ReadFile(folder / "readonly.dat") == old) << "the read-only file changed";
    EXPECT_EQ(testsupport::SortedEntries(folder), (std::vector<std::string>{"p.dat", "readonly.dat"}));
    EXPECT_EQ(testsupport::SortedEntries(temp), std::vector<std::string>{});
  }
}

// A file its owner made read-only is refused on every road, as cp refuses it, although its
// folder would let a new file take its name; it keeps its bytes and nothing is left beside
// it. A file the user may write but not read is saved on every road that need not read it
// (its temporary file stays writable by name until it is put in place), and keeps its mode.
TEST(SafeReplace, AFileTheUserMayNotWriteIsRefused) {
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(50000, 'A');
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    const bool reads = std::string(road.Name) == "Begin with a copy of the file";
    testsupport::TempDir dir;
    const fs::path folder = dir.Path() / "open";
    fs::create_directories(folder);
    for (const char* name : {"readonly.dat", "writeonly.dat"}) WriteFile(folder / name, old);
    ASSERT_EQ(::chmod((folder / "readonly.dat").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((folder / "writeonly.dat").c_str(), 0200), 0);
    const auto result = testsupport::RunWithoutPrivileges([&]() -> std::string {
      std::string wrong;
      if (road.Save((folder / "readonly.dat").string(), bytes)) wrong += "the read-only file was replaced; ";
      else if (errno != EACCES) wrong += std::string("read-only: ") + std::strerror(errno) + "; ";
      const bool saved = road.Save((folder / "writeonly.dat").string(), bytes);
      if (saved == reads) wrong += std::string("write-only: ") + (saved ? "saved" : std::strerror(errno)) + "; ";
      return wrong;
    });
    if (!result) GTEST_SKIP() << "needs userns: root cannot give up its privileges here (no user namespace)";
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(ReadFile(folder / "readonly.dat") == old) << "the read-only file changed";
    EXPECT_EQ(ModeOf((folder / "readonly.dat").string()), 0444u);
    EXPECT_EQ(ModeOf((folder / "writeonly.dat").string()), 0200u);
    ASSERT_EQ(::chmod((folder / "writeonly.dat").c_str(), 0600), 0);
    EXPECT_TRUE(ReadFile(folder / "writeonly.dat") == (reads ? old : bytes)) << "the write-only file";
    EXPECT_EQ(testsupport::SortedEntries(folder), (std::vector<std::string>{"readonly.dat", "writeonly.dat"}));
  }
}

// In a sticky folder (as /tmp) a user may create files but not rename over another user's:
// a file of another user that this one may write is saved in place and keeps its owner.
TEST(SafeReplace, AnotherUsersWritableFileInAStickyFolderIsSavedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can hand a file to another user";
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(50000, 'A');
  std::string folder = "/tmp/sticky_XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string name = folder + "/f.dat";
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    WriteFile(name, old);
    ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
    const TFileId before = IdOf(name);
    const auto result = testsupport::child_detail::Run(
        [] { return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                    ::setresuid(65534, 65534, 65534) == 0; },
        [&]() -> std::string { return road.Save(name, bytes) ? "" : std::string("saving: ") + std::strerror(errno); });
    ASSERT_TRUE(result.has_value()) << "cannot become another user";
    EXPECT_EQ(*result, "");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.Ino);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(ReadFile(name) == bytes) << "the file has other bytes";
    EXPECT_EQ(testsupport::SortedEntries(folder), std::vector<std::string>{"f.dat"});
  }
  fs::remove_all(folder);
}

// A stop signal while a file with two names is written in place: the old bytes are back
// under both names, nothing is left beside them, and then the process ends by that signal.
// The save runs in a child that pauses half-way through the writing until the signal comes.
TEST(SafeReplace, AStopSignalWhileWritingInPlaceLeavesTheOldBytes) {
  const std::string old = Pattern(300000, 'a'), bytes = Pattern(1 << 20, 'A');
  struct TCase {
    int Signal;
    bool StopHandlers;  // the process has the stop-signal layer's handling installed
  };
  const TCase cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGINT, true}};
  for (const TCase& c : cases) {
    for (const TRoad& road : kRoads) {
      SCOPED_TRACE(std::string(road.Name) + ", " + strsignal(c.Signal) + (c.StopHandlers ? ", stop handlers" : ""));
      testsupport::TempDir dir;
      MakeTwoNames(dir.Path(), old);
      int paused[2];
      ASSERT_EQ(::pipe2(paused, O_CLOEXEC), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(paused[0]);
        // The signals take their default course here, whatever the test program was given.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (c.StopHandlers) Signals::AddStopHandler([](int) { return false; });
        PlatformFiles::SimulateInPlacePause(256 << 10, paused[1]);
        const bool ok = road.Save(dir.File("a.dat"), bytes);
        // The signal ends the process; a save that returns first waits for it.
        ::sleep(20);
        ::_exit(ok ? 3 : 4);
      }
      ::close(paused[1]);
      struct pollfd p {paused[0], POLLIN, 0};
      const bool reached = ::poll(&p, 1, 60000) == 1 && (p.revents & POLLIN);
      ::close(paused[0]);
      ::kill(pid, reached ? c.Signal : SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ASSERT_TRUE(reached) << "the save never wrote in place";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal)
          << "status " << status << ": the process did not end by the signal";
      EXPECT_EQ(CheckTwoNames(dir.Path(), old), "");
    }
  }
}

// A file the user may write in a folder they may not, when the temporary folder lives in
// memory: the backup of the old bytes goes to the user's cache folder, on disk, and a failure
// that cannot put them back names it there.
TEST(SafeReplace, TheBackupOfAFileInALockedFolderGoesToTheCacheFolder) {
  struct statfs shm {};
  if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != 0x01021994 /* tmpfs */)
    GTEST_SKIP() << "needs shm-tmpfs: no tmpfs at /dev/shm";
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(200000, 'A');
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    testsupport::TempDir dir;
    const fs::path folder = dir.Path() / "locked", cache = dir.Path() / "cache";
    fs::create_directories(folder);
    std::string temp = "/dev/shm/save_backup_XXXXXX";
    ASSERT_NE(::mkdtemp(temp.data()), nullptr);
    WriteFile(folder / "p.dat", old);
    ASSERT_EQ(::chmod((folder / "p.dat").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::string note;
    const auto result = testsupport::RunWithoutPrivileges([&]() -> std::string {
      ::setenv("TMPDIR", temp.c_str(), 1);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      PlatformFiles::SimulateInPlaceFault(EIO, 100000, true);
      std::string wrong;
      if (road.Save((folder / "p.dat").string(), bytes) || errno != EIO) wrong += "the failure was not reported; ";
      return wrong;
    });
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::vector<std::string> inTemp = testsupport::SortedEntries(temp);
    fs::remove_all(temp);
    if (!result) GTEST_SKIP() << "needs userns: root cannot give up its privileges here (no user namespace)";
    EXPECT_EQ(*result, "");
    EXPECT_EQ(inTemp, std::vector<std::string>{}) << "the backup went to the memory-backed temporary folder";
    const fs::path backups = cache / "Dorneval" / "backups";
    const std::vector<std::string> kept = fs::is_directory(backups) ? testsupport::SortedEntries(backups)
                                                                    : std::vector<std::string>{};
    ASSERT_EQ(kept.size(), 1u) << "no backup in the cache folder";
    EXPECT_EQ(kept[0].rfind(".p.dat.old-", 0), 0u) << kept[0];
    EXPECT_TRUE(ReadFile(backups / kept[0]) == old) << "the backup has other bytes";
    EXPECT_EQ(ModeOf((backups / kept[0]).string()), 0600u);
  }
}

// Body in a child with a private tmpfs of the given size mounted over each folder, which then
// loses the right to bypass file permissions (a user namespace of its own inside the one that
// mounted them, with no id mapped). nullopt when this machine allows no such namespaces.
std::optional<std::string> RunOnTmpfsesWithoutPrivileges(const std::vector<std::pair<std::string, size_t>>& Mounts,
                                                         const std::function<std::string()>& Body) {
  return testsupport::child_detail::Run(
      [&] {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        using testsupport::child_detail::WriteProcFile;
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
          return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        for (const auto& [folder, size] : Mounts) {
          const std::string options = "size=" + std::to_string(size);
          if (::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        }
        return true;
      },
      [&]() -> std::string {
        if (::unshare(CLONE_NEWUSER) != 0) return std::string("cannot give up the privileges: ") + std::strerror(errno);
        return Body();
      });
}

// A file in a locked folder is written in place, and its backup must go somewhere: when the
// cache folder's disk is full, the next place (the temporary folder) takes it, and the save
// succeeds; when no place can hold it, the file is not touched and the failure names each
// place and why it failed there.
TEST(SafeReplace, TheBackupOfAFileInALockedFolderTriesEachPlace) {
  for (const TRoad& road : kRoads) {
    for (const bool tempTooSmall : {false, true}) {
      SCOPED_TRACE(std::string(road.Name) + (tempTooSmall ? ", no place has room" : ", the cache folder is full"));
      // With no room anywhere the old content is larger than the room in the temporary
      // folder, which holds the new content first.
      const std::string old = Pattern(tempTooSmall ? 200000 : 3000, 'a'), bytes = Pattern(tempTooSmall ? 5000 : 50000, 'A');
      testsupport::TempDir dir;
      const fs::path folder = dir.Path() / "locked", cache = dir.Path() / "cache", temp = dir.Path() / "temp";
      for (const fs::path& f : {folder, cache, temp}) fs::create_directories(f);
      WriteFile(folder / "p.dat", old);
      ASSERT_EQ(::chmod((folder / "p.dat").c_str(), 0644), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
      const auto result = RunOnTmpfsesWithoutPrivileges(
          {{cache.string(), 64 << 10}, {temp.string(), tempTooSmall ? 64 << 10 : 1 << 20}}, [&]() -> std::string {
            testsupport::FillFileSystem(cache.string());
            ::setenv("TMPDIR", temp.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            std::string wrong;
            const bool saved = road.Save((folder / "p.dat").string(), bytes);
            const int error = errno;
            if (saved != !tempTooSmall) wrong += std::string("saved: ") + (saved ? "yes" : std::strerror(error)) + "; ";
            if (tempTooSmall && !saved && error != ENOSPC) wrong += std::string("error ") + std::strerror(error) + "; ";
            if (ReadFile(folder / "p.dat") != (tempTooSmall ? old : bytes)) wrong += "the file has other bytes; ";
            if (!testsupport::SortedEntries(temp).empty()) wrong += "left in the temporary folder; ";
            const fs::path backups = cache / "Dorneval" / "backups";
            if (fs::is_directory(backups) && !testsupport::SortedEntries(backups).empty())
              wrong += "left in the cache folder; ";
            return wrong;
          });
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
      if (!result) GTEST_SKIP() << "needs mountns: no private tmpfs without privileges on this machine";
      EXPECT_EQ(*result, "");
      EXPECT_EQ(testsupport::SortedEntries(folder), std::vector<std::string>{"p.dat"});
    }
  }
}

// What a failure to make the backup anywhere says, on the roads that report it.
TEST(SafeReplace, AFailedBackupNamesEachPlaceAndItsCause) {
  const std::string old = Pattern(200000, 'a'), bytes = Pattern(5000, 'A');
  testsupport::TempDir dir;
  const fs::path folder = dir.Path() / "locked", cache = dir.Path() / "cache", temp = dir.Path() / "temp";
  for (const fs::path& f : {folder, cache, temp}) fs::create_directories(f);
  WriteFile(folder / "p.dat", old);
  ASSERT_EQ(::chmod((folder / "p.dat").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const auto result =
      RunOnTmpfsesWithoutPrivileges({{cache.string(), 64 << 10}, {temp.string(), 64 << 10}}, [&]() -> std::string {
        testsupport::FillFileSystem(cache.string());
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        PlatformFiles::TSafeReplace r;
        if (!r.Begin((folder / "p.dat").string()) || !PlatformFiles::WriteAll(r.Fd(), bytes.data(), bytes.size()))
          return std::string("cannot write aside: ") + std::strerror(errno);
        if (r.Commit()) return "saved";
        std::string note;
        const std::string ns = std::strerror(ENOSPC);
        const std::string want = "The file was not changed: writing it in place needs a backup of its old content, "
                                 "which could not be made (beside it: " + std::string(std::strerror(EACCES)) +
                                 "; in \"" + cache.string() + "/Dorneval/backups\": " + ns + "; in \"" +
                                 temp.string() + "/\": " + ns + ").";
        if (r.FailureNote() != want) return "the note: " + r.FailureNote() + "\nwanted: " + want;
        // Through a temporary file written by name the same.
        std::string tempName;
        if (!PlatformFiles::CreateReplacementBeside((folder / "p.dat").string(), tempName)) return "no temporary file";
        WriteFile(tempName, bytes);
        if (PlatformFiles::ReplaceWithFile(tempName, (folder / "p.dat").string(), note) || errno != ENOSPC)
          return "ReplaceWithFile: " + std::string(std::strerror(errno));
        return note == want ? "" : "ReplaceWithFile's note: " + note;
      });
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  if (!result) GTEST_SKIP() << "needs mountns: no private tmpfs without privileges on this machine";
  EXPECT_EQ(*result, "");
  EXPECT_TRUE(ReadFile(folder / "p.dat") == old);
}

// The failure note of the roads that report it: where the backup was kept, with the road's
// own reporting.
TEST(SafeReplace, ReplaceWithFileReportsWhatBecameOfTheFile) {
  const std::string old = Pattern(3000, 'a'), bytes = Pattern(200000, 'A');
  for (const bool restoreFails : {false, true}) {
    SCOPED_TRACE(restoreFails ? "putting back fails" : "put back");
    testsupport::TempDir dir;
    MakeTwoNames(dir.Path(), old);
    std::string temp, note = "stale";
    ASSERT_TRUE(PlatformFiles::CreateReplacementBeside(dir.File("a.dat"), temp));
    WriteFile(temp, bytes);
    TFaultScope fault(EIO, 100000, restoreFails);
    EXPECT_FALSE(PlatformFiles::ReplaceWithFile(temp, dir.File("a.dat"), note));
    EXPECT_EQ(errno, EIO);
    if (!restoreFails) {
      EXPECT_EQ(note, "The file was being written in place; its old content was put back.");
      EXPECT_EQ(CheckTwoNames(dir.Path(), old), "");
    } else {
      EXPECT_NE(note.find("the old content is kept in \"" + dir.Path().string() + "/.a.dat.old-"), std::string::npos)
          << note;
    }
  }
}

// Reads what a save writes into the FIFO Name (opened before the save, so that the save's
// open does not wait), until Size bytes came or the time is up; never blocks for good.
class TFifoReader {
 public:
  TFifoReader(const std::string& Name, size_t Size) : fSize(Size) {
    fFd = ::open(Name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fFd >= 0) fThread = std::thread([this] { Read(); });
  }
  ~TFifoReader() { Finish(); }
  bool Opened() const { return fFd >= 0; }
  // The bytes read; once the save is over, the rest comes within two seconds.
  std::string Finish() {
    fDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    fLate = true;
    if (fThread.joinable()) fThread.join();
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    return fGot;
  }

 private:
  void Read() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[65536];
    while (fGot.size() < fSize) {
      const auto now = std::chrono::steady_clock::now();
      if (now > end || (fLate && now > fDeadline.load())) return;
      struct pollfd p {fFd, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const ssize_t n = ::read(fFd, buffer, sizeof buffer);
      if (n > 0) fGot.append(buffer, size_t(n));
    }
  }
  const size_t fSize;
  int fFd = -1;
  std::atomic<bool> fLate{false};
  std::atomic<std::chrono::steady_clock::time_point> fDeadline{};
  std::string fGot;
  std::thread fThread;
};

// A save runs in a child that an alarm ends, so that a save that waits for good fails the
// case instead of stopping the test. What the child reports: empty, or what went wrong.
std::optional<std::string> SaveInChild(const TRoad& Road, const std::string& Name, const std::string& Bytes,
                                       int ExpectError, const std::string& TempFolder) {
  const auto setup = [&] {
    ::alarm(20);
    return ::setenv("TMPDIR", TempFolder.c_str(), 1) == 0;
  };
  return testsupport::child_detail::Run(setup, [&]() -> std::string {
    const bool ok = Road.Save(Name, Bytes);
    const int e = errno;
    if (ExpectError == 0) return ok ? "" : std::string("the save failed: ") + std::strerror(e);
    if (ok) return "the save succeeded";
    return e == ExpectError ? "" : std::string("error ") + std::strerror(e);
  });
}

// A FIFO or a character device takes the bytes as a stream and stays what it is; a socket
// or a block device is refused and stays; nothing is left in the folder or the temporary
// folder.
TEST(SafeReplace, AFifoOrADeviceIsWrittenIntoAndNeverReplaced) {
  const std::string bytes = Pattern(300000, 'A');
  for (const TRoad& road : kRoads) {
    // Edits of a stream's content are refused (below).
    if (&road == &kRoads[1]) continue;
    SCOPED_TRACE(road.Name);
    testsupport::TempDir dir, tempDir;
    const std::string temp = tempDir.Path().string();
    // A FIFO, also through a symbolic link; the reader gets every byte.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", dir.Path() / "link");
    for (const char* name : {"fifo", "link"}) {
      SCOPED_TRACE(name);
      TFifoReader reader(dir.File("fifo"), bytes.size());
      ASSERT_TRUE(reader.Opened());
      const auto result = SaveInChild(road, dir.File(name), bytes, 0, temp);
      const std::string got = reader.Finish();
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, "");
      EXPECT_TRUE(got == bytes) << "the reader got " << got.size() << " bytes";
      EXPECT_EQ(fs::status(dir.Path() / "fifo").type(), fs::file_type::fifo);
      EXPECT_TRUE(fs::is_symlink(dir.Path() / "link"));
    }
    // A character device: a null device of our own.
    const bool devices = ::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (devices) {
      const auto result = SaveInChild(road, dir.File("null"), bytes, 0, temp);
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, "");
      EXPECT_EQ(fs::status(dir.Path() / "null").type(), fs::file_type::character);
      // A block device (of a loop device no system has this many of) is refused.
      ASSERT_EQ(::mknod(dir.File("disk").c_str(), S_IFBLK | 0600, makedev(7, 1000)), 0);
      const auto refused = SaveInChild(road, dir.File("disk"), bytes, ENOTSUP, temp);
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(*refused, "");
      EXPECT_EQ(fs::status(dir.Path() / "disk").type(), fs::file_type::block);
    }
    // A socket is refused.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sockName = dir.File("sock");
    ASSERT_LT(sockName.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockName.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const auto refused = SaveInChild(road, sockName, bytes, ENXIO, temp);
    ::close(sock);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "");
    EXPECT_EQ(fs::status(sockName).type(), fs::file_type::socket);
    std::vector<std::string> expected{"fifo", "link", "sock"};
    if (devices) expected = {"disk", "fifo", "link", "null", "sock"};
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), expected);
    EXPECT_EQ(testsupport::SortedEntries(temp), std::vector<std::string>{});
  }
  // Edits of a FIFO's content have nothing to start from: refused at once, not waiting for a
  // writer.
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  const auto result = testsupport::child_detail::Run([] { return ::alarm(20), true; }, [&]() -> std::string {
    PlatformFiles::TSafeReplace r;
    if (r.Begin(dir.File("fifo"), true)) return "an edit of a FIFO was begun";
    return errno == ESPIPE ? "" : std::string("error ") + std::strerror(errno);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "");
  EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"fifo"});
}

}  // namespace

}  // namespace safe_replace_test
