// Helpers for tests: a temporary folder removed at the end of a test, fixture paths.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Holds an exclusive lock on a folder that tests of several processes change (the one
// beside the test programs, say) until destruction, so that they take turns.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int FFd = -1;
};

// The repository root, for fixture files under tests/.
std::filesystem::path SourceDir();

// The command that runs the system's Python 3 (/usr/bin/python3) for fixtures and oracles.
// In the CI build, whose test run has tool servers (PWK_TOOL_SERVERS), it is the client of
// a Python fork server that has numpy and PIL imported already (tests/support/python_server.py).
std::string Python();

// A Python script (python3 of the system) run as a child process that prints the port it
// listens on as its first line; stopped on destruction. Port() is 0 when it did not start.
class PythonServer {
 public:
  PythonServer(const std::filesystem::path& Script, const std::vector<std::string>& Args);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  int Port() const { return FPort; }

 private:
  int FPid = -1;
  int FPort = 0;
};

// While it lives, a write that would make any file of this process larger than Bytes
// fails with EFBIG (RLIMIT_FSIZE, with SIGXFSZ ignored so that the write returns the error
// instead of ending the process): a full disk as a writer sees it, on every machine.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t Bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit FKeep{};
  void (*FOldHandler)(int) = nullptr;
};

// The names in a folder, sorted.
std::vector<std::string> SortedEntries(const std::filesystem::path& Folder);

// How far this process's resident memory rose above its level at the start while Body ran,
// in bytes: the kernel's high-water mark is reset to the current size first.
int64_t PeakResidentGrowth(const std::function<void()>& Body);

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

// Runs Body, a test's checks, in a fresh copy of the test program: for what a process does
// once (a library's start and stop, the worker's start-up), which neither a second run of
// the test (--gtest_repeat) nor a test before it may meet half done. A death test of the
// "threadsafe" style re-executes the program with only the calling test selected; the
// fresh process prints Body's failures and the calling test fails with them.
void InFreshProcess(const std::function<void()>& Body);

}  // namespace testsupport
