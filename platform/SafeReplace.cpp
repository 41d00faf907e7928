#include "platform/SafeReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/KnownFolders.h"
#include "platform/TempDir.h"

namespace PlatformFiles {

namespace {

std::string LastSegment(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The process's file-creation mask, read without changing it (setting it to read it back
// would give files other threads create meanwhile the wrong mode).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

// Gives the new file fd the mode and owner of the existing file Target, or the mode of a
// new file when there is none.
void TakeOverAttributes(int fd, const std::string& Target) {
  struct stat st {};
  if (::stat(Target.c_str(), &st) == 0) {
    // Owner first: a change of owner clears the set-id bits, which the mode then restores.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
    }
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~CurrentUmask());
  }
}

// A new file "<Folder>/.<name of Target><Tag>XXXXXX" (mode 0600); its descriptor, -1
// (errno set).
int CreateIn(const std::string& Folder, const std::string& Target, const char* Tag, std::string& Temp) {
  std::string name =
      Folder + (Folder.empty() || Folder.back() != '/' ? "/." : ".") + LastSegment(Target) + Tag + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) Temp = name;
  return fd;
}

// Target is an existing regular file this process may write.
bool WritableFile(const std::string& Target) {
  struct stat st {};
  return ::stat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) == 0;
}

// What a save finds under the name it writes.
enum class TKind { None, File, Stream, Refused };

// A FIFO or a character device takes the new bytes as a stream (as cp writes into it): it
// is never replaced by a file. A socket or a block device (a whole disk) is refused: errno
// then says why.
TKind KindOf(const std::string& Target) {
  struct stat st {};
  if (::stat(Target.c_str(), &st) != 0) return TKind::None;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return TKind::Stream;
  if (S_ISSOCK(st.st_mode)) {
    errno = ENXIO;  // what opening it for writing says
    return TKind::Refused;
  }
  if (S_ISBLK(st.st_mode)) {
    errno = ENOTSUP;
    return TKind::Refused;
  }
  return TKind::File;
}

// The temporary file that takes the new bytes of Target: beside it, so that it can be renamed
// over it; in the temporary folder when the folder refuses new files but the file itself may
// be written (it is then written in place), or when Target is a stream (a FIFO, a device),
// into which it is copied. Aside tells which; -1 (errno set) on failure.
int CreateReplacement(const std::string& Target, std::string& Temp, bool& Aside) {
  Aside = false;
  const TKind kind = KindOf(Target);
  if (kind == TKind::Refused) return -1;
  // A file, FIFO or device the user may not write is refused, as cp refuses it: its folder
  // may let a new file take its name, but its owner made it read-only to keep it as it is.
  struct stat st {};
  if (kind != TKind::None && ::stat(Target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      ::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0)
    return -1;
  if (kind == TKind::Stream) {
    const int fd = CreateIn(PlatformFolders::TempFolder(), Target, ".", Temp);
    Aside = fd >= 0;
    return fd;
  }
  int fd = CreateIn(FolderOf(Target), Target, ".", Temp);
  if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
  const int e = errno;
  if (WritableFile(Target)) {
    fd = CreateIn(PlatformFolders::TempFolder(), Target, ".", Temp);
    if (fd >= 0) {
      Aside = true;
      return fd;
    }
  }
  errno = e;
  return -1;
}

// The fault tests make the in-place road meet (see SimulateInPlaceFault, SimulateInPlacePause).
struct TInPlaceFault {
  int Error = 0;
  int64_t After = 0;
  bool AlsoRestore = false;
  int64_t PauseAfter = -1;
  int PauseFd = -1;
};
TInPlaceFault gFault;

// While a file is written in place, a stop signal must not end the process with the file cut
// short: SIGINT, SIGTERM and SIGHUP are then only noted (the handler does nothing else, and
// is safe in signal context); the writer sees the note, stops writing and puts the old bytes
// back, and when the last in-place write of the process is over the handlers that were there
// before come back and the signal is sent again, so that it takes its usual course (the
// process ends by it). A signal the process ignores stays ignored.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];
volatile sig_atomic_t gStopSignal = 0;

extern "C" void NoteStopSignal(int Signal) { gStopSignal = Signal; }

class TStopWindow {
 public:
  TStopWindow() {
    std::lock_guard<std::mutex> lock(Lock());
    if (Open()++ > 0) return;
    gStopSignal = 0;
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    for (int s : kStopSignals) sigaddset(&note.sa_mask, s);
    note.sa_flags = SA_RESTART;  // other threads' calls go on undisturbed
    for (size_t i = 0; i < kStopCount; ++i) {
      Caught()[i] = false;
      if (::sigaction(kStopSignals[i], nullptr, &Previous()[i]) != 0) continue;
      if (!(Previous()[i].sa_flags & SA_SIGINFO) && Previous()[i].sa_handler == SIG_IGN) continue;
      Caught()[i] = ::sigaction(kStopSignals[i], &note, nullptr) == 0;
    }
  }
  ~TStopWindow() {
    const int e = errno;
    std::lock_guard<std::mutex> lock(Lock());
    if (--Open() == 0) {
      for (size_t i = 0; i < kStopCount; ++i) {
        if (!Caught()[i]) continue;
        // A handler installed meanwhile (by the stop-signal layer) stays.
        struct sigaction now {};
        if (::sigaction(kStopSignals[i], nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == NoteStopSignal)
          ::sigaction(kStopSignals[i], &Previous()[i], nullptr);
      }
      const int signal = gStopSignal;
      gStopSignal = 0;
      // To the process, not this thread: this thread may keep the signal blocked.
      if (signal != 0) ::kill(::getpid(), signal);
    }
    errno = e;
  }
  TStopWindow(const TStopWindow&) = delete;
  TStopWindow& operator=(const TStopWindow&) = delete;

  static bool Stopped() { return gStopSignal != 0; }

 private:
  static std::mutex& Lock() {
    static std::mutex* m = new std::mutex();
    return *m;
  }
  static int& Open() {
    static int n = 0;
    return n;
  }
  static struct sigaction* Previous() {
    static struct sigaction previous[kStopCount];
    return previous;
  }
  static bool* Caught() {
    static bool caught[kStopCount];
    return caught;
  }
};

// A test in another process (tests/oracle/save_interrupt.py) asks for the pause through the
// environment, PWK_TEST_INPLACE_PAUSE=BYTES:FILE: FILE is made once the write reached BYTES.
// A FILE that is there already has had its pause: the process's next saves go on unpaused.
std::string gPauseNote;
void PauseFromEnvironment() {
  const char* value = ::getenv("PWK_TEST_INPLACE_PAUSE");
  if (value == nullptr || gFault.PauseAfter >= 0) return;
  char* end = nullptr;
  const long long after = ::strtoll(value, &end, 10);
  if (end == value || *end != ':' || end[1] == '\0' || after < 0 || ::access(end + 1, F_OK) == 0) return;
  gFault.PauseAfter = after;
  gFault.PauseFd = -1;
  gPauseNote = end + 1;
}

// The test pause: tells the test through PauseFd (or the note file) that the write reached
// PauseAfter bytes, then waits (at most half a minute) for a stop signal.
void PauseForTest() {
  const char byte = 'p';
  if (!gPauseNote.empty()) {
    const int note = ::open(gPauseNote.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (note >= 0) ::close(note);
    gPauseNote.clear();
  } else {
    (void)!::write(gFault.PauseFd, &byte, 1);
  }
  gFault.PauseAfter = -1;
  const struct timespec step {0, 1000000};
  for (int i = 0; i < 30000 && !TStopWindow::Stopped(); ++i) ::nanosleep(&step, nullptr);
}

enum class TPhase { Backup, Write, Restore };

// Writes Size bytes from the start of From to the start of To (pread/pwrite, no file
// position). Phase tells the simulated fault where it is.
bool CopyRange(int From, int To, int64_t Size, TPhase Phase) {
  if (Phase == TPhase::Write) PauseFromEnvironment();
  std::vector<char> buffer(1 << 16);
  for (int64_t at = 0; at < Size;) {
    if (Phase == TPhase::Write && gFault.PauseAfter >= 0 && at >= gFault.PauseAfter) PauseForTest();
    // A stop signal ends the writing of new bytes: the old ones go back before the process
    // ends. Putting them back is never cut short.
    if (Phase != TPhase::Restore && TStopWindow::Stopped()) {
      errno = EINTR;
      return false;
    }
    const size_t want = size_t(std::min<int64_t>(int64_t(buffer.size()), Size - at));
    const ssize_t r = ::pread(From, buffer.data(), want, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      errno = EIO;  // the source shrank under us
      return false;
    }
    size_t n = size_t(r);
    const bool faulty = gFault.Error && (Phase == TPhase::Write || (Phase == TPhase::Restore && gFault.AlsoRestore));
    const int64_t faultAt = Phase == TPhase::Write ? gFault.After : 0;
    if (faulty && at + int64_t(n) > faultAt) {
      n = size_t(std::max<int64_t>(0, faultAt - at));
      if (n > 0 && ::pwrite(To, buffer.data(), n, off_t(at)) != ssize_t(n)) return false;
      errno = gFault.Error;
      return false;
    }
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(To, buffer.data() + done, n - done, off_t(at) + off_t(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return false;
      }
      done += size_t(w);
    }
    at += int64_t(n);
  }
  return true;
}

// Makes sure the file Fd can grow to Size bytes before any byte of it changes: the blocks
// are allocated (a full disk or the file size limit fails here). Where the file system
// cannot allocate ahead, the part beyond the current end is written with zeros, which
// allocates it just as well and leaves the bytes before it alone.
bool Reserve(int Fd, int64_t OldSize, int64_t Size) {
  if (Size <= 0) return true;
  const int r = ::posix_fallocate(Fd, 0, off_t(Size));
  if (r == 0) return true;
  if (r != EOPNOTSUPP && r != ENOSYS && r != EINVAL) {
    errno = r;
    return false;
  }
  const std::vector<char> zeros(1 << 16, 0);
  for (int64_t at = OldSize; at < Size;) {
    const size_t n = size_t(std::min<int64_t>(int64_t(zeros.size()), Size - at));
    const ssize_t w = ::pwrite(Fd, zeros.data(), n, off_t(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    at += w;
  }
  return true;
}

// The folder on disk for backups of files that cannot have theirs beside them:
// <cache folder>/Dorneval/backups, made (mode 0700, the cache folder too) when missing.
// False (errno set) when it cannot be.
bool MakeBackupFolder(const std::string& Folder) {
  for (size_t slash = Folder.find('/', 1); slash != std::string::npos; slash = Folder.find('/', slash + 1)) {
    const std::string part = Folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::stat(Folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The backup of Target's old bytes (the OldSize bytes of the file From), complete and flushed
// to disk, so that even a crash in the middle of the write leaves them. It goes beside the
// file; when it cannot be made there (a locked folder, a full disk), to the user's cache
// folder, which lives on disk (the temporary folder may live in memory and not survive a
// crash, which the backup is for); to the temporary folder only when neither can hold it.
// Its descriptor, or -1 (errno set: that of the last place tried) with Why saying what
// failed in each place. A stop signal ends the search at once (EINTR).
int MakeBackup(const std::string& Target, int From, int64_t OldSize, std::string& Name, std::string& Why) {
  const std::string cache = PlatformFolders::CacheFolder() + "/Dorneval/backups";
  const std::string temp = PlatformFolders::TempFolder();
  const struct {
    std::string Folder, Label;
  } places[] = {{FolderOf(Target), "beside it"},
                {cache, "in \"" + cache + "\""},
                {temp, "in \"" + temp + "\""}};
  Why.clear();
  int e = EIO;
  for (const auto& place : places) {
    int fd = -1;
    if (&place != &places[1] || MakeBackupFolder(place.Folder)) fd = CreateIn(place.Folder, Target, ".old-", Name);
    if (fd >= 0) {
      if (CopyRange(From, fd, OldSize, TPhase::Backup) && ::fsync(fd) == 0) return fd;
      e = errno;
      ::close(fd);
      ::unlink(Name.c_str());
      Name.clear();
    } else {
      e = errno;
    }
    if (TStopWindow::Stopped()) {
      errno = EINTR;
      return -1;
    }
    Why += (Why.empty() ? "" : "; ") + place.Label + ": " + std::strerror(e);
  }
  errno = e;
  return -1;
}

// Writes the complete new bytes of the file Temp into the file Target itself, which keeps
// its inode and with it every other name (hard link), its mode and its owner. The old bytes
// go to a backup first; then the new size is reserved, so that a full disk or the file size
// limit fails before a byte of Target changes; a failure after that puts the old bytes back
// from the backup. False (errno set) on failure; Note then says what became of Target when it
// had been touched (empty when it was not).
bool WriteInPlace(const std::string& Temp, const std::string& Target, std::string& Note) {
  auto fail = [](int e) {
    errno = e;
    return false;
  };
  const int src = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return false;
  const int dst = ::open(Target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (dst < 0) {
    const int e = errno;
    ::close(src);
    return fail(e);
  }
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      ::close(b);
    }
  } closer{src, dst};
  struct stat from {}, to {};
  if (::fstat(src, &from) != 0 || ::fstat(dst, &to) != 0) return false;
  if (!S_ISREG(to.st_mode)) return fail(EINVAL);
  const int64_t newSize = from.st_size, oldSize = to.st_size;

  // The backup of the old bytes (see MakeBackup), on disk before the target is touched.
  std::string backupName, why;
  const int backup = MakeBackup(Target, dst, oldSize, backupName, why);
  if (backup < 0) {
    const int e = errno;
    if (e != EINTR)
      Note = "The file was not changed: writing it in place needs a backup of its old content, which could not be "
             "made (" + why + ").";
    return fail(e);
  }
  auto dropBackup = [&] {
    ::close(backup);
    ::unlink(backupName.c_str());
  };
  if (TStopWindow::Stopped()) {
    // Stopped before a byte of the target changed.
    dropBackup();
    return fail(EINTR);
  }

  if (!Reserve(dst, oldSize, newSize)) {
    const int e = errno;
    // An allocation that failed half-way may have moved the end: it goes back.
    struct stat now {};
    if (::fstat(dst, &now) == 0 && now.st_size != oldSize) (void)::ftruncate(dst, off_t(oldSize));
    dropBackup();
    return fail(e);
  }

  if (CopyRange(src, dst, newSize, TPhase::Write) && ::ftruncate(dst, off_t(newSize)) == 0 && ::fsync(dst) == 0) {
    dropBackup();
    return true;
  }
  const int e = errno;
  if (CopyRange(backup, dst, oldSize, TPhase::Restore) && ::ftruncate(dst, off_t(oldSize)) == 0 && ::fsync(dst) == 0) {
    Note = "The file was being written in place; its old content was put back.";
    dropBackup();
  } else {
    Note = std::string("The file is damaged: it was being written in place and its old content could not be put "
                       "back (") +
           std::strerror(errno) + "); the old content is kept in \"" + backupName + "\".";
    ::close(backup);
  }
  return fail(e);
}

// Flushes Target's folder, so that a new name in it reaches the disk.
void SyncFolderOf(const std::string& Target) {
  const int dir = ::open(FolderOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

// Copies the bytes of the file Temp into the FIFO or device Target, from its start, as a
// stream (no seek, no cut, no flush to disk). Opening a FIFO waits for its reader.
bool StreamInto(const std::string& Temp, const std::string& Target) {
  const int src = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return false;
  int dst;
  while ((dst = ::open(Target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (dst < 0) {
    const int e = errno;
    ::close(src);
    errno = e;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(src, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!(ok = WriteAll(dst, buffer.data(), size_t(n)))) break;
  }
  const int e = errno;
  ::close(src);
  if (::close(dst) != 0 && ok) ok = false;
  else if (!ok) errno = e;
  return ok;
}

// Puts the complete, flushed file Temp in Target's place. A target with more than one name
// (hard links), or one whose folder refused the temporary file or refuses the rename (a
// file the user may write in a folder they may not), is written in place; a FIFO or a
// device gets the bytes as a stream; any other is replaced by renaming Temp over it. Temp is
// gone afterwards. False (errno set, Note as for WriteInPlace) on failure.
bool PutInPlace(const std::string& Temp, const std::string& Target, std::string& Note) {
  const TKind kind = KindOf(Target);
  if (kind == TKind::Stream || kind == TKind::Refused) {
    const bool ok = kind == TKind::Stream && StreamInto(Temp, Target);
    const int e = errno;
    ::unlink(Temp.c_str());
    errno = e;
    return ok;
  }
  struct stat st {};
  const bool regular = ::stat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  bool inPlace = regular && (st.st_nlink > 1 || FolderOf(Temp) != FolderOf(Target));
  if (!inPlace) {
    if (::rename(Temp.c_str(), Target.c_str()) == 0) {
      SyncFolderOf(Target);
      return true;
    }
    inPlace = regular && (errno == EACCES || errno == EPERM);
    if (!inPlace) {
      const int e = errno;
      ::unlink(Temp.c_str());
      errno = e;
      return false;
    }
  }
  // A stop signal that comes meanwhile ends the process only once the target is whole
  // again and Temp is gone.
  TStopWindow window;
  const bool ok = WriteInPlace(Temp, Target, Note);
  const int e = errno;
  ::unlink(Temp.c_str());
  errno = e;
  return ok;
}

}  // namespace

std::string FolderOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return FileName.substr(0, slash);
}

void SimulateInPlaceFault(int Error, int64_t AfterBytes, bool AlsoRestore) {
  gFault.Error = Error;
  gFault.After = AfterBytes;
  gFault.AlsoRestore = AlsoRestore;
}

void SimulateInPlacePause(int64_t AfterBytes, int NotifyFd) {
  gFault.PauseAfter = NotifyFd >= 0 ? AfterBytes : -1;
  gFault.PauseFd = NotifyFd;
}

bool CreateReplacementBeside(const std::string& FileName, std::string& Temp) {
  std::string target;
  if (!ResolveSaveTarget(FileName, target)) return false;
  bool aside = false;
  const int fd = CreateReplacement(target, Temp, aside);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReplaceWithFile(const std::string& Temp, const std::string& FileName) {
  std::string note;
  return ReplaceWithFile(Temp, FileName, note);
}

bool ReplaceWithFile(const std::string& Temp, const std::string& FileName, std::string& Note) {
  Note.clear();
  std::string target;
  const int fd = ResolveSaveTarget(FileName, target) ? ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    const int e = errno;
    ::unlink(Temp.c_str());
    errno = e;
    return false;
  }
  // A file in the temporary folder is only the source of an in-place write or of a stream:
  // it keeps 0600.
  const TKind kind = KindOf(target);
  if (FolderOf(Temp) == FolderOf(target) && (kind == TKind::None || kind == TKind::File))
    TakeOverAttributes(fd, target);
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced) {
    ::unlink(Temp.c_str());
    errno = e;
    return false;
  }
  return PutInPlace(Temp, target, Note);
}

bool ResolveSaveTarget(const std::string& FileName, std::string& Target) {
  // A FIFO, device or socket is written through the name as given (or refused), never
  // replaced: the kernel follows the links when it is opened, also those of /proc that name
  // no path (/dev/stdout onto a pipe).
  struct stat special {};
  if (::stat(FileName.c_str(), &special) == 0 && !S_ISREG(special.st_mode) && !S_ISDIR(special.st_mode)) {
    Target = FileName;
    return true;
  }
  std::string current = FileName;
  // The kernel's own limit on links followed while resolving one name.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      Target = current;
      return true;
    }
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (size_t(n) >= buffer.size()) {
      // The link grew between lstat and readlink: read it again.
      --hops;
      continue;
    }
    std::string link(buffer.data(), size_t(n));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    current = link[0] == '/' ? link : FolderOf(current) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

bool TSafeReplace::Begin(const std::string& FileName, bool CopyExisting) {
  Discard();
  std::string target;
  if (!ResolveSaveTarget(FileName, target)) return false;
  std::string name;
  bool aside = false;
  const int fd = CreateReplacement(target, name, aside);
  if (fd < 0) return false;
  fTarget = target;
  fTemp = name;
  fFd = fd;
  fAside = aside;
  fNote.clear();
  if (CopyExisting && !CopyTarget()) {
    const int e = errno;
    Discard();
    errno = e;
    return false;
  }
  return true;
}

bool TSafeReplace::CopyTarget() {
  if (fFd < 0) {
    errno = EBADF;
    return false;
  }
  // Only a file has bytes to start from: a FIFO or a device would be read as a stream
  // (and wait for a writer).
  const TKind kind = KindOf(fTarget);
  if (kind == TKind::Stream || kind == TKind::Refused) {
    errno = ESPIPE;
    return false;
  }
  const int from = ::open(fTarget.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = ::ftruncate(fFd, 0) == 0 && ::lseek(fFd, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = WriteAll(fFd, buffer.data(), size_t(n));
  }
  const int e = errno;
  ::close(from);
  if (ok) ok = ::lseek(fFd, 0, SEEK_SET) == 0;
  else errno = e;
  return ok;
}

int TSafeReplace::ReleaseFd() {
  const int fd = fFd;
  fFd = -1;
  return fd;
}

void TSafeReplace::CloseFd() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

bool TSafeReplace::Commit() {
  if (fTemp.empty()) {
    errno = EBADF;
    return false;
  }
  int fd = fFd;
  fFd = -1;
  if (fd < 0) fd = ::open(fTemp.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    // The target's mode and owner are given only now: until then the temporary file stays
    // its writer's, who may reopen it by name (the mode of a read-only or write-only target
    // would lock them out). A file in the temporary folder is only the source of an
    // in-place write or of a stream: it keeps 0600.
    if (!fAside) TakeOverAttributes(fd, fTarget);
    ok = ::fsync(fd) == 0;
    const int e = errno;
    if (::close(fd) != 0 && ok) ok = false;
    else if (!ok) errno = e;
  }
  if (ok) {
    ok = PutInPlace(fTemp, fTarget, fNote);
  } else {
    const int e = errno;
    ::unlink(fTemp.c_str());
    errno = e;
  }
  fTemp.clear();
  return ok;
}

void TSafeReplace::Discard() {
  CloseFd();
  if (!fTemp.empty()) ::unlink(fTemp.c_str());
  fTemp.clear();
}

bool WriteAll(int Fd, const void* Data, size_t Size) {
  auto* p = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t w = ::write(Fd, p, Size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    Size -= size_t(w);
  }
  return true;
}

bool ReadAll(int Fd, void* Data, size_t Size) {
  auto* p = static_cast<char*>(Data);
  while (Size > 0) {
    const ssize_t r = ::read(Fd, p, Size);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    Size -= size_t(r);
  }
  return true;
}

}  // namespace PlatformFiles
