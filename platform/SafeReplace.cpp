#include "platform/SafeReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace PlatformFiles {

namespace {

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

std::string LastSegment(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Flushes a file known by name (the caller closed its own descriptor).
bool SyncByName(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!ok) errno = e;
  return ok;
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

// A new file "<folder>/.<name>.XXXXXX" beside Target; its descriptor, -1 (errno set).
int CreateBeside(const std::string& Target, std::string& Temp) {
  std::string name = FolderOf(Target) + "/." + LastSegment(Target) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) Temp = name;
  return fd;
}

// Renames Temp over Target and flushes their folder; false (errno set, Temp removed).
bool RenameInto(const std::string& Temp, const std::string& Target) {
  if (::rename(Temp.c_str(), Target.c_str()) != 0) {
    const int e = errno;
    ::unlink(Temp.c_str());
    errno = e;
    return false;
  }
  // The new name itself reaches the disk with its folder.
  const int dir = ::open(FolderOf(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool CreateReplacementBeside(const std::string& FileName, std::string& Temp) {
  std::string target;
  if (!ResolveSaveTarget(FileName, target)) return false;
  const int fd = CreateBeside(target, Temp);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReplaceWithFile(const std::string& Temp, const std::string& FileName) {
  std::string target;
  const int fd = ResolveSaveTarget(FileName, target) ? ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    const int e = errno;
    ::unlink(Temp.c_str());
    errno = e;
    return false;
  }
  TakeOverAttributes(fd, target);
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced) {
    ::unlink(Temp.c_str());
    errno = e;
    return false;
  }
  return RenameInto(Temp, target);
}

bool ResolveSaveTarget(const std::string& FileName, std::string& Target) {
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
  const int fd = CreateBeside(target, name);
  if (fd < 0) return false;
  fTarget = target;
  fTemp = name;
  fFd = fd;
  TakeOverAttributes(fd, target);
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
  bool ok;
  if (fFd >= 0) {
    ok = ::fsync(fFd) == 0;
    const int e = errno;
    if (::close(fFd) != 0 && ok) ok = false;
    else if (!ok) errno = e;
    fFd = -1;
  } else {
    ok = SyncByName(fTemp);
  }
  if (ok) {
    ok = RenameInto(fTemp, fTarget);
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
