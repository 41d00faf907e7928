/*
 * Gives tests scoped hold of system resources, plus file, process and memory helpers. The classes
 * acquire in their constructor and give back in their destructor, so an object's scope decides how
 * long a folder, lock, limit or child process lasts. Setup that fails is reported by an exception,
 * except in PythonServer, where the caller has to check for port 0. The size limit and its signal
 * action apply to the whole process, not just the calling thread.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pwk-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock after this object is gone.
  FFd = ::open((folder / ".pwk-test-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (FFd < 0) throw std::runtime_error("cannot open the lock file in " + folder.string());
  while (::flock(FFd, LOCK_EX) != 0)
    if (errno != EINTR) throw std::runtime_error("cannot lock " + folder.string());
}

FolderLock::~FolderLock() {
  if (FFd >= 0) ::close(FFd);
}

std::filesystem::path SourceDir() {
  if (const char* s = std::getenv("PWK_SOURCE_DIR")) return s;
#ifdef PWK_SOURCE_DIR
  return PWK_SOURCE_DIR;
#else
  return std::filesystem::current_path();
#endif
}

std::string Python() {
#ifdef PWK_PYTHON_CLIENT
  // Chosen at the first call and kept, so later changes to the environment have no effect.
  static const std::string client = [] {
    const char* servers = std::getenv("PWK_TOOL_SERVERS");
    return servers && *servers && ::access(PWK_PYTHON_CLIENT, X_OK) == 0 ? std::string(PWK_PYTHON_CLIENT)
                                                                          : std::string("/usr/bin/python3");
  }();
  return client;
#else
  return "/usr/bin/python3";
#endif
}

FileSizeLimit::FileSizeLimit(uint64_t Bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &FKeep) != 0) throw std::runtime_error("getrlimit failed");
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = FKeep;
  // Only the soft limit drops; the hard one stays, so the destructor may raise it again without
  // privileges.
  limit.rlim_cur = rlim_t(Bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &FKeep);
  // Restored after the limit, so no write in between can meet the old signal action while still
  // limited.
  std::signal(SIGXFSZ, FOldHandler);
}

std::vector<std::string> SortedEntries(const std::filesystem::path& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + p.string());
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

PythonServer::PythonServer(const std::filesystem::path& Script, const std::vector<std::string>& Args) {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> words{"python3", Script.string()};
  words.insert(words.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  FPid = fork();
  if (FPid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execv("/usr/bin/python3", argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies without printing gives end of file here
  // instead of blocking the read forever.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  FPort = line.empty() ? 0 : std::atoi(line.c_str());
}

PythonServer::~PythonServer() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
}

namespace {

// A figure of this process's /proc status in bytes ("VmRSS:", "VmHWM:"); -1 when missing.
int64_t StatusBytes(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  // For "VmRSS:   1234 kB", stoll skips the blanks, stops at the unit and yields 1234 * 1024 =
  // 1263616.
  while (std::getline(f, line))
    if (line.rfind(Key, 0) == 0) return std::stoll(line.substr(std::strlen(Key))) * 1024;
  return -1;
}

}  // namespace

int64_t PeakResidentGrowth(const std::function<void()>& Body) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const int64_t before = StatusBytes("VmRSS:");
  Body();
  // The peak also counts memory Body freed before returning.
  return StatusBytes("VmHWM:") - before;
}

void InFreshProcess(const std::function<void()>& Body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failures recorded in the child don't reach this process, so its exit status carries them: 1
  // fails the expectation.
  EXPECT_EXIT(
      {
        Body();
        std::fflush(stdout);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the body's failures are printed above by the fresh process";
}

}  // namespace testsupport
