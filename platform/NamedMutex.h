// Named mutexes shared by the processes of one user, and holds that tell whether a name
// is in use elsewhere.
//
// A name stands for the lock file "<runtime dir>/<name>.lock" (the runtime dir is
// $XDG_RUNTIME_DIR, else the temporary folder). Ownership is an exclusive flock on that
// file; as flock does not tell the threads of one process apart, every name also has one
// in-process recursive mutex, so threads exclude each other as processes do. A process
// that ends while it owns a name gives it up (the kernel drops its flock), and the next
// waiter acquires it.
//
// Failures of the operating system are reported as std::system_error with the errno.
#pragma once

#include <memory>
#include <string>

namespace PlatformSync {

// The folder of the lock files, with a trailing '/'.
std::string LockFileFolder();
// The lock file of a name. '/' and NUL in the name become '_', so every name stays a
// single file of the lock folder.
std::string LockFileName(const std::string& Name);

// Ownership of a name: per thread and recursive, as the threads of one process and other
// processes see it. Every object of one name in a process shares the same ownership, so
// a thread that owns the name through one object owns it through all of them.
class TNamedMutex {
 public:
  explicit TNamedMutex(const std::string& Name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  const std::string& Name() const { return FName; }
  // Waits without limit until the calling thread owns the name; an owner acquires again
  // at once. Raises when the lock file cannot be opened or locked.
  void Acquire();
  // Acquires only when that needs no waiting.
  bool TryAcquire();
  // Gives up one level of ownership. Raises std::system_error(EPERM) when the calling
  // thread does not own the name.
  void Release();
  // Whether the calling thread owns the name.
  bool OwnedByCurrentThread() const;

  struct TState;

 private:
  std::string FName;
  std::shared_ptr<TState> FState;
};

// A visible hold on a name, without ownership: while it lives, others see the name as in
// use. Each object is a hold of its own, also within one process.
class TNamedMutexHold {
 public:
  explicit TNamedMutexHold(const std::string& Name);
  ~TNamedMutexHold();
  TNamedMutexHold(const TNamedMutexHold&) = delete;
  TNamedMutexHold& operator=(const TNamedMutexHold&) = delete;

  // False when the lock file could not be opened or held; Error() tells why.
  bool Valid() const { return FFile >= 0; }
  int Error() const { return FError; }
  // True when some other hold of the name exists at this moment (in this process or in
  // another one). False for an invalid hold.
  bool OthersHold();

 private:
  int FFile = -1;
  int FError = 0;
};

}  // namespace PlatformSync
