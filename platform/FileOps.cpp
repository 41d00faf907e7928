#include "platform/FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/SafeReplace.h"

namespace PlatformFiles {

namespace {

// Writes all bytes of from into to; false (errno set) on a read or write error.
bool CopyBytes(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Opens a regular file for reading without following a link at its last segment.
int OpenSource(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The bytes of Source in a fresh file beside Dest; its name in temp. False (errno set).
bool CopyToTemporary(const std::string& Source, const std::string& Dest, std::string& temp) {
  int from = OpenSource(Source);
  if (from < 0) return false;
  std::string pattern = FolderOf(Dest) + "/.pwk-copy-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int to = ::mkstemp(name.data());
  if (to < 0) {
    int e = errno;
    ::close(from);
    errno = e;
    return false;
  }
  temp = name.data();
  bool ok = CopyBytes(from, to);
  int e = errno;
  struct stat st {};
  if (ok && ::fstat(from, &st) == 0) ::fchmod(to, st.st_mode & 07777);
  if (::close(to) != 0 && ok) {
    ok = false;
    e = errno;
  }
  ::close(from);
  if (!ok) {
    ::unlink(temp.c_str());
    errno = e;
  }
  return ok;
}

}  // namespace

bool IsPlainRegularFile(const std::string& Name) {
  struct stat st {};
  return !Name.empty() && ::lstat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CopyFile(const std::string& Source, const std::string& Dest) {
  std::string temp;
  if (!CopyToTemporary(Source, Dest, temp)) return false;
  // link() refuses an existing name, so a file that appeared meanwhile stays untouched.
  bool ok = ::link(temp.c_str(), Dest.c_str()) == 0;
  int e = errno;
  ::unlink(temp.c_str());
  if (!ok) errno = e;
  return ok;
}

bool MoveFile(const std::string& Source, const std::string& Dest, bool ReplaceExisting) {
  if (!IsPlainRegularFile(Source)) {
    errno = EINVAL;
    return false;
  }
  if (ReplaceExisting) {
    if (::rename(Source.c_str(), Dest.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    std::string temp;
    if (!CopyToTemporary(Source, Dest, temp)) return false;
    if (::rename(temp.c_str(), Dest.c_str()) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      errno = e;
      return false;
    }
    ::unlink(Source.c_str());
    return true;
  }
  if (::renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, Dest.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a new link refuses an existing name.
    if (::link(Source.c_str(), Dest.c_str()) != 0) {
      if (errno != EXDEV && errno != EPERM) return false;
    } else {
      ::unlink(Source.c_str());
      return true;
    }
  } else if (errno != EXDEV) {
    return false;
  }
  if (!CopyFile(Source, Dest)) return false;
  ::unlink(Source.c_str());
  return true;
}

}  // namespace PlatformFiles
