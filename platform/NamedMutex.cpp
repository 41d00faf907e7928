#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/TempDir.h"

namespace PlatformSync {

namespace {

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string LockFileFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string dir = runtime;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  return PlatformFolders::TempFolder();
}

std::string LockFileName(const std::string& Name) {
  std::string file = Name;
  for (char& c : file)
    if (c == '/' || c == '\0') c = '_';
  return LockFileFolder() + file + ".lock";
}

// ---------------------------------------------------------------------------------------
// TNamedMutex

// The ownership of one lock file in this process. Owner and Depth change under M; the
// file's flock is taken and dropped by the owning thread alone, outside M, so waiting for
// another process never blocks the threads that only look at the state.
struct TNamedMutex::TState {
  explicit TState(std::string path) : Path(std::move(path)), Pid(::getpid()) {}
  ~TState() {
    if (File >= 0) ::close(File);
  }

  // A child made by fork shares the parent's open lock file, and with it the parent's
  // flock: it must use a file description of its own, and it owns nothing yet.
  void CheckProcess() {
    pid_t now = ::getpid();
    if (Pid == now) return;
    if (File >= 0) ::close(File);
    File = -1;
    Owner = {};
    Depth = 0;
    Pid = now;
  }

  // Called by the thread that has just claimed Owner.
  void LockFile(bool wait) {
    if (File < 0) {
      File = OpenLockFile(Path);
      if (File < 0) ThrowErrno(errno, Path);
    }
    int r;
    do {
      r = ::flock(File, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      int err = errno;
      if (!wait && err == EWOULDBLOCK) throw std::system_error(err, std::generic_category());
      ThrowErrno(err, Path);
    }
  }

  const std::string Path;
  std::mutex M;
  std::condition_variable CV;
  std::thread::id Owner;
  int Depth = 0;
  int File = -1;
  pid_t Pid;
};

namespace {

std::mutex gStatesLock;
std::map<std::string, std::weak_ptr<TNamedMutex::TState>>& States() {
  static auto* states = new std::map<std::string, std::weak_ptr<TNamedMutex::TState>>();
  return *states;
}

std::shared_ptr<TNamedMutex::TState> StateOf(const std::string& path) {
  std::lock_guard lock(gStatesLock);
  auto& states = States();
  for (auto it = states.begin(); it != states.end();)
    it = it->second.expired() ? states.erase(it) : std::next(it);
  std::shared_ptr<TNamedMutex::TState> state = states[path].lock();
  if (!state) {
    state = std::make_shared<TNamedMutex::TState>(path);
    states[path] = state;
  }
  return state;
}

}  // namespace

TNamedMutex::TNamedMutex(const std::string& Name) : FName(Name), FState(StateOf(LockFileName(Name))) {}

TNamedMutex::~TNamedMutex() = default;

void TNamedMutex::Acquire() {
  TState& s = *FState;
  std::unique_lock lock(s.M);
  s.CheckProcess();
  const std::thread::id me = std::this_thread::get_id();
  if (s.Owner == me) {
    ++s.Depth;
    return;
  }
  s.CV.wait(lock, [&] { return s.Owner == std::thread::id(); });
  s.Owner = me;
  lock.unlock();
  try {
    s.LockFile(true);
  } catch (...) {
    lock.lock();
    s.Owner = {};
    s.CV.notify_one();
    throw;
  }
  lock.lock();
  s.Depth = 1;
}

bool TNamedMutex::TryAcquire() {
  TState& s = *FState;
  std::unique_lock lock(s.M);
  s.CheckProcess();
  const std::thread::id me = std::this_thread::get_id();
  if (s.Owner == me) {
    ++s.Depth;
    return true;
  }
  if (s.Owner != std::thread::id()) return false;
  s.Owner = me;
  lock.unlock();
  try {
    s.LockFile(false);
  } catch (const std::system_error& e) {
    lock.lock();
    s.Owner = {};
    s.CV.notify_one();
    if (e.code().value() == EWOULDBLOCK) return false;
    throw;
  }
  lock.lock();
  s.Depth = 1;
  return true;
}

void TNamedMutex::Release() {
  TState& s = *FState;
  std::lock_guard lock(s.M);
  s.CheckProcess();
  if (s.Owner != std::this_thread::get_id() || s.Depth <= 0) ThrowErrno(EPERM, FName);
  if (--s.Depth > 0) return;
  ::flock(s.File, LOCK_UN);
  s.Owner = {};
  s.CV.notify_one();
}

bool TNamedMutex::OwnedByCurrentThread() const {
  TState& s = *FState;
  std::lock_guard lock(s.M);
  return s.Pid == ::getpid() && s.Owner == std::this_thread::get_id() && s.Depth > 0;
}

// ---------------------------------------------------------------------------------------
// TNamedMutexHold
//
// A hold is a shared record lock on the first byte of the lock file, owned by the hold's
// own open file description (so two holds of one process see each other). Whether
// another hold exists is asked by trying to turn the own shared lock into an exclusive
// one without waiting: record locks change kind atomically, so a failed attempt keeps
// the shared lock. These locks are independent of the flock that TNamedMutex takes on
// the same file.

namespace {

bool SetRecordLock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int r;
  do {
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

TNamedMutexHold::TNamedMutexHold(const std::string& Name) {
  int fd = OpenLockFile(LockFileName(Name));
  if (fd < 0) {
    FError = errno;
    return;
  }
  // Waits only while another hold is in the middle of its own test.
  if (!SetRecordLock(fd, F_RDLCK, true)) {
    FError = errno;
    ::close(fd);
    return;
  }
  FFile = fd;
}

TNamedMutexHold::~TNamedMutexHold() {
  if (FFile >= 0) ::close(FFile);
}

bool TNamedMutexHold::OthersHold() {
  if (FFile < 0) return false;
  if (SetRecordLock(FFile, F_WRLCK, false)) {
    SetRecordLock(FFile, F_RDLCK, false);
    return false;
  }
  return errno == EAGAIN || errno == EACCES;
}

}  // namespace PlatformSync
