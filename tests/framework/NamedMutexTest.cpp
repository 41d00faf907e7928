// Named mutexes between threads and processes, and the file-system lock "dn_pwk_fslock".
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/App.Global.h"
#include "framework/OSError.h"
#include "platform/NamedMutex.h"

namespace named_mutex_test {

namespace {

using PlatformSync::TNamedMutex;

// The lock files of the names below go when the program ends: each name is this run's own,
// and a run would otherwise leave one file of its own per test in the lock folder. (The
// forked children end with _exit and leave them to the parent.)
struct TLockFiles {
  std::vector<std::string> Names;
  ~TLockFiles() {
    for (const std::string& name : Names) std::remove(PlatformSync::LockFileName(name).c_str());
  }
} gLockFiles;

// A name no other test run uses at the same time.
std::string UniqueName(const char* stem) {
  std::string name = std::string(stem) + "-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  gLockFiles.Names.push_back(name);
  return name;
}

// A pipe between the test and a forked child; both ends closed at the end.
struct TPipe {
  TPipe() { EXPECT_EQ(pipe(Fd), 0); }
  ~TPipe() {
    for (int fd : Fd)
      if (fd >= 0) close(fd);
  }
  bool Send(char c) { return write(Fd[1], &c, 1) == 1; }
  char Receive() {
    char c = 0;
    return read(Fd[0], &c, 1) == 1 ? c : 0;
  }
  int Fd[2] = {-1, -1};
};

// Forks a child that runs Body (which answers its exit code) with a watchdog.
template <class F>
pid_t ForkChild(F body) {
  pid_t child = fork();
  if (child == 0) {
    alarm(30);
    _exit(body());
  }
  return child;
}

int WaitExit(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The time a waiting thread gets to show that it does not pass a held lock. A lock that
// is broken lets it through at once; a sound one keeps it waiting however long this is.
constexpr auto WaitingTime = std::chrono::milliseconds(200);

TEST(NamedMutexThreads, OwnershipIsPerThreadAndRecursive) {
  TNamedMutex m(UniqueName("pwk-nm-threads"));
  m.Acquire();
  m.Acquire();
  EXPECT_TRUE(m.TryAcquire());
  EXPECT_TRUE(m.OwnedByCurrentThread());

  bool otherGot = true;
  std::thread([&] { otherGot = m.TryAcquire(); }).join();
  EXPECT_FALSE(otherGot);

  m.Release();
  m.Release();
  std::thread([&] { otherGot = m.TryAcquire(); }).join();
  EXPECT_FALSE(otherGot) << "one level is still held";
  m.Release();
  EXPECT_FALSE(m.OwnedByCurrentThread());
  std::thread([&] {
    otherGot = m.TryAcquire();
    if (otherGot) m.Release();
  }).join();
  EXPECT_TRUE(otherGot);
}

TEST(NamedMutexThreads, ReleaseByANonOwnerIsRefused) {
  TNamedMutex m(UniqueName("pwk-nm-owner"));
  try {
    m.Release();
    ADD_FAILURE() << "release without ownership passed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPERM);
  }
  m.Acquire();
  std::thread([&] { EXPECT_THROW(m.Release(), std::system_error); }).join();
  EXPECT_TRUE(m.OwnedByCurrentThread());
  m.Release();
}

TEST(NamedMutexThreads, ObjectsOfOneNameShareTheOwnership) {
  const std::string name = UniqueName("pwk-nm-shared");
  TNamedMutex a(name), b(name);
  a.Acquire();
  EXPECT_TRUE(b.TryAcquire()) << "the owning thread owns the name through every object";
  bool otherGot = true;
  std::thread([&] {
    TNamedMutex c(name);
    otherGot = c.TryAcquire();
  }).join();
  EXPECT_FALSE(otherGot);
  b.Release();
  a.Release();
}

TEST(NamedMutexThreads, SecondThreadWaitsUntilTheFirstReleases) {
  TNamedMutex m(UniqueName("pwk-nm-wait"));
  m.Acquire();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    m.Acquire();
    acquired = true;
    m.Release();
  });
  std::this_thread::sleep_for(WaitingTime);
  EXPECT_FALSE(acquired.load());
  m.Release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(NamedMutexNames, LockFilesStayInTheLockFolder) {
  std::string folder = PlatformSync::LockFileFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(PlatformSync::LockFileName("dn_pwk_fslock"), folder + "dn_pwk_fslock.lock");
  EXPECT_EQ(PlatformSync::LockFileName("../x/y"), folder + ".._x_y.lock");
}

TEST(NamedMutexProcesses, OwnerInAnotherProcessExcludesAndItsEndReleases) {
  const std::string name = UniqueName("pwk-nm-proc");
  TPipe ready, go;
  pid_t child = ForkChild([&] {
    TNamedMutex m(name);
    m.Acquire();
    if (!ready.Send('L')) return 2;
    go.Receive();
    return 0;  // ends while owning the name
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(ready.Receive(), 'L');

  TNamedMutex mine(name);
  EXPECT_FALSE(mine.TryAcquire()) << "another process owns the name";
  ASSERT_TRUE(go.Send('G'));
  EXPECT_EQ(WaitExit(child), 0);
  mine.Acquire();  // an owner that ended without releasing gave the name up
  EXPECT_TRUE(mine.OwnedByCurrentThread());
  mine.Release();
}

// ---------------------------------------------------------------------------------------
// "dn_pwk_fslock"

TEST(NamedMutexFileSystemLock, SecondThreadWaitsForTheFirst) {
  LockFileSystem();
  LockFileSystem();  // recursive for the owning thread
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    LockFileSystem();
    acquired = true;
    UnlockFileSystem();
  });
  UnlockFileSystem();
  std::this_thread::sleep_for(WaitingTime);
  EXPECT_FALSE(acquired.load()) << "one level is still held";
  UnlockFileSystem();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(NamedMutexFileSystemLock, UnlockWithoutOwningRaises) {
  EXPECT_THROW(UnlockFileSystem(), EOSError);
  LockFileSystem();
  std::thread([] { EXPECT_THROW(UnlockFileSystem(), EOSError); }).join();
  UnlockFileSystem();
}

TEST(NamedMutexFileSystemLock, SecondProcessWaitsForTheFirst) {
  // Used in this process before the fork: the child must still lock on its own.
  LockFileSystem();
  UnlockFileSystem();

  TPipe ready, go;
  pid_t child = ForkChild([&] {
    LockFileSystem();
    if (!ready.Send('L')) return 2;
    go.Receive();
    UnlockFileSystem();
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(ready.Receive(), 'L');

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    LockFileSystem();
    acquired = true;
    UnlockFileSystem();
  });
  std::this_thread::sleep_for(WaitingTime);
  EXPECT_FALSE(acquired.load()) << "the other process holds dn_pwk_fslock";
  ASSERT_TRUE(go.Send('G'));
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(WaitExit(child), 0);
}

TEST(NamedMutexFileSystemLock, ParentHoldingTheLockMakesTheChildWait) {
  LockFileSystem();
  TPipe started, done;
  pid_t child = ForkChild([&] {
    // The parent's ownership does not pass to the child with fork.
    if (!started.Send('S')) return 2;
    LockFileSystem();
    done.Send('D');
    UnlockFileSystem();
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(started.Receive(), 'S');
  std::this_thread::sleep_for(WaitingTime);
  // Nothing must have arrived yet: look without blocking.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(done.Fd[0], &set);
  timeval zero{0, 0};
  EXPECT_EQ(select(done.Fd[0] + 1, &set, nullptr, nullptr, &zero), 0) << "the child passed a held lock";
  UnlockFileSystem();
  EXPECT_EQ(done.Receive(), 'D');
  EXPECT_EQ(WaitExit(child), 0);
}

}  // namespace

}  // namespace named_mutex_test
