#include "server/App.Server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/SysUtils.h"
#include "json/jsonobject.h"
#include "platform/MainThread.h"
#include "platform/Signals.h"
#include "platform/TempDir.h"
#include "server/App.Worker.Control.h"
#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/ConsoleOut.h"
#include "server/zmqobjects.h"

namespace {

std::atomic<bool> gStop{false};

// How long the end of the server phase waits for the servers to finish the requests they
// are serving before the process ends around them.
constexpr std::chrono::seconds ServerStopTimeout{5};

std::string ErrnoText(int e) { return std::strerror(e); }

// Starts a server thread and waits until it runs or gave up; its port, or 0 (the reason
// then in Problem).
int StartServer(std::vector<std::shared_ptr<TServerThreadParams>>& servers, const TPortRange& range, uint8_t mode,
                int workerThreads, std::string& Problem) {
  auto params = std::make_shared<TServerThreadParams>();
  params->PortRangeStart = range.Start;
  params->PortRangeEnd = range.End;
  params->Mode = mode;
  params->WorkerThreads = workerThreads;
  std::thread(ServerThreadProc, params).detach();
  servers.push_back(params);
  params->Sync.WaitFor();
  Problem = params->Problem;
  return params->BoundPort;
}

// Ends every server and waits a bounded time for their threads; false when one is
// still busy.
bool StopServers(const std::vector<std::shared_ptr<TServerThreadParams>>& servers) {
  ZMQTerminateAll();
  auto deadline = std::chrono::steady_clock::now() + ServerStopTimeout;
  for (const auto& s : servers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!s->Finished.WaitFor(std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

// The server phase must not return while server threads still use the process's
// objects: when they do not end in time, the process ends here.
void StopServersOrExit(const std::vector<std::shared_ptr<TServerThreadParams>>& servers, int exitCode) {
  if (StopServers(servers)) return;
  FlushConsole();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

void WriteAll(int fd, const std::string& text, const std::string& fileName) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, fileName, ErrnoText(errno)));
    done += size_t(n);
  }
}

}  // namespace

TPortRange ServicePortRange(const TServerOptions& Options) { return {Options.PortRangeStart, Options.PortRangeEnd}; }

TPortRange ControlPortRange(const TServerOptions& Options) {
  // The fixed port of -devPort is the service server's alone: sharing it, the control
  // server could never bind.
  if (Options.DevPort >= 0) {
    const TServerOptions defaults;
    return {defaults.PortRangeStart, defaults.PortRangeEnd};
  }
  return ServicePortRange(Options);
}

void RequestServerStop() {
  gStop.store(true);
  // Wakes the main loop; after the loop has ended the call is dropped.
  TMainThread::Instance().Post([] {});
}

bool ServerStopRequested() { return gStop.load(); }

// ---------------------------------------------------------------------------------------

int ServiceIOThreads() {
  // A busy service server spends most of its time in the I/O threads (a host connection's
  // reads and writes and their poll bookkeeping: seven system calls a request), and the
  // connections are spread over the context's I/O threads. Each of them runs full at about
  // 50,000 requests a second, so they, not the workers, set what the server can serve:
  // half the cores. An I/O thread only takes a processor while requests come in, so the
  // workers and the host keep the processors whenever the traffic is low.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(int(cores / 2), 1, 4);
}

void ServerThreadProc(const std::shared_ptr<TServerThreadParams>& Params) {
  Signals::BlockStopSignals();
  try {
    TWorkerClass workerClass;
    std::string backend;
    switch (Params->Mode) {
      case 0:
        workerClass = TWorker::ClassOf<TIOWorker>();
        backend = "backend";
        break;
      case 1:
        workerClass = TWorker::ClassOf<TThumbnailWorker>();
        backend = "backend";
        break;
      case 2:
        workerClass = TWorker::ClassOf<TControlWorker>();
        backend = "control";
        break;
      default:
        break;
    }
    if (workerClass) {
      auto context = std::make_unique<TZMQContext>();
      context->setLinger(0);
      // Set before the first socket: libzmq starts its I/O threads with the first one.
      context->setIOThreads(Params->Mode == 2 ? 1 : ServiceIOThreads());
      TWorker::Start(workerClass, context.get(), Params->PortRangeStart, Params->PortRangeEnd, Params->WorkerThreads,
                     backend, Params->Sync, Params->BoundPort, &Params->Problem);
    }
  } catch (const Exception& e) {
    WriteConsoleLine(std::string(e.ClassName()) + ": " + e.Message());
    if (!Params->Sync.IsSet()) {
      Params->BoundPort = 0;
      Params->Problem = e.Message();
    }
  } catch (const std::exception& e) {
    WriteConsoleLine(e.what());
    if (!Params->Sync.IsSet()) {
      Params->BoundPort = 0;
      Params->Problem = e.what();
    }
  }
  Params->Sync.SetEvent();  // a server that could not start reports port 0
  Params->Finished.SetEvent();
}

// ---------------------------------------------------------------------------------------

TPortFile::~TPortFile() { Remove(); }

void TPortFile::Remove() {
  if (FHandle < 0) return;
  // Only the file this process wrote: a file put there by someone else stays.
  struct stat mine {}, there {};
  if (fstat(FHandle, &mine) == 0 && lstat(FFileName.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino)
    unlink(FFileName.c_str());
  close(FHandle);
  FHandle = -1;
}

namespace {

// The program a process runs; empty when it cannot be told (gone, or not ours to read).
// A program replaced on disk while it runs still counts as itself.
std::string ProcessExe(const std::string& pid) {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
  if (ec) return std::string();
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

// Whether the process has ended and only waits for its parent to collect it.
bool ProcessIsZombie(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');  // the command name in parentheses may hold anything
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  return line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// Whether the process has the file (device and inode) open: a worker keeps its port file
// open while it runs.
bool ProcessHoldsFile(const std::string& pid, const struct stat& file) {
  std::string fdDir = "/proc/" + pid + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return false;
  bool holds = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      holds = true;
      break;
    }
  }
  closedir(d);
  return holds;
}

// The process id of a port file name "pwk_<pid>.json", or 0.
pid_t PortFilePid(std::string_view name) {
  const std::string_view prefix = "pwk_", suffix = ".json";
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return 0;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

void RemoveStalePortFiles(const std::string& Folder) {
  std::string dir = Folder.empty() ? PlatformFolders::TempFolder() : Folder;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return;
  }
  const std::string ownExe = ProcessExe("self");
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    pid_t pid = PortFilePid(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    const std::string p = std::to_string(pid);
    if (kill(pid, 0) == 0 || errno == EPERM) {
      std::string exe = ProcessExe(p);
      if (exe.empty()) {
        // Ended (gone meanwhile, or a zombie), or not ours to look at, which is not judged.
        if (access(("/proc/" + p).c_str(), F_OK) == 0 && !ProcessIsZombie(p)) continue;
      } else if (exe == ownExe || ProcessHoldsFile(p, st)) {
        continue;
      }
    }
    stale.push_back(e->d_name);
  }
  for (const std::string& name : stale) unlinkat(dfd, name.c_str(), 0);
  closedir(d);  // closes dfd too
}

std::unique_ptr<TPortFile> WritePortFile(uint16_t ServicePort, uint16_t ControlPort, const std::string& Folder) {
  std::string dir = Folder.empty() ? PlatformFolders::TempFolder() : Folder;
  if (dir.back() != '/') dir += '/';
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows when the file is made

  IPtr<IJsonObject> json = TJsonObject::Create(stObject);
  json->AsObject()->PutI("default", ServicePort);
  json->AsObject()->PutI("control", ControlPort);
  std::string text = json->AsJSon(false, true);

  // The staging file is made exclusively under the first free numbered name, never by
  // taking over an existing file (or a link planted under that name).
  std::string staging;
  int fd = -1;
  for (int n = 0; n < 10000 && fd < 0; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "pwk%04d.tmp", n);
    staging = dir + name;
    fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, staging, ErrnoText(errno)));
  try {
    WriteAll(fd, text, staging);
    if (close(fd) != 0) {
      fd = -1;
      throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, staging, ErrnoText(errno)));
    }
    fd = -1;
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(staging.c_str());
    throw;
  }

  std::string finalName = dir + "pwk_" + std::to_string(getpid()) + ".json";
  // A port file that cannot be put in place must not pass for written: the host would
  // wait for it, or read a stale one.
  if (rename(staging.c_str(), finalName.c_str()) != 0) {
    int e = errno;
    unlink(staging.c_str());
    throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, finalName, ErrnoText(e)));
  }
  int handle = open(finalName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (handle < 0) throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, finalName, ErrnoText(errno)));
  return std::make_unique<TPortFile>(finalName, handle);
}

// ---------------------------------------------------------------------------------------

int RunServer() {
  gStop.store(false);
  int handlerId = Signals::AddStopHandler([](int sig) {
    RequestServerStop();
    // A second SIGTERM ends the process at once.
    if (sig == SIGTERM) Signals::RestoreDefault(SIGTERM);
    return true;
  });
  struct THandlerGuard {
    int Id;
    ~THandlerGuard() { Signals::RemoveStopHandler(Id); }
  } handlerGuard{handlerId};

  int major = 0, minor = 0, patch = 0;
  ZMQVersion(major, minor, patch);
  WriteConsoleLine(Format("libzmq  v%d.%d.%d", major, minor, patch));

  TServerOptions options;
  std::string problem;
  TOptionsFault fault = TOptionsFault::None;
  if (!ParseServerOptions(options, &problem, &fault)) {
    // The host (or the person) that started the worker learns why it ends at once.
    std::fprintf(stderr, "plenwick-worker: %s\n", problem.c_str());
    return fault == TOptionsFault::Usage ? ExitWrongUsage : ExitBadOptions;
  }
  RemoveStalePortFiles();

  std::vector<std::shared_ptr<TServerThreadParams>> servers;
  // A server that cannot start ends the worker with its reason: the host (or the person)
  // that started it learns why no port file comes.
  auto noPort = [&](const char* server, const TPortRange& range, const std::string& why) {
    std::string line = std::string("plenwick-worker: the ") + server + " server cannot start: " + why;
    const int64_t ports = range.End <= range.Start ? 1 : int64_t(range.End) - range.Start;
    if (options.DevPort < 0 && ports < 2)
      line += "; the range of -portRangeStart and -portRangeEnd (whose end port is never drawn) holds " +
              std::to_string(ports) + " port, and the service and control servers need one each";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    StopServersOrExit(servers, ExitNoPort);
    return ExitNoPort;
  };
  std::string why;
  int servicePort = StartServer(servers, ServicePortRange(options), options.Mode, options.WorkerThreads, why);
  if (servicePort <= 0) return noPort("service", ServicePortRange(options), why);
  WriteConsoleLine("Service @" + std::to_string(servicePort));
  int controlPort = StartServer(servers, ControlPortRange(options), 2, 1, why);
  if (controlPort <= 0) return noPort("control", ControlPortRange(options), why);
  WriteConsoleLine("Control @" + std::to_string(controlPort));

  std::unique_ptr<TPortFile> portFile;
  try {
    portFile = WritePortFile(uint16_t(servicePort), uint16_t(controlPort));
  } catch (...) {
    // A start without its port file failed, also when the servers must be cut short.
    StopServersOrExit(servers, ExitStartFailed);
    throw;
  }

  TMainThread& mainThread = TMainThread::Instance();
  while (!gStop.load()) {
    if (!mainThread.RunOnce(std::chrono::milliseconds(INT_MAX)) && mainThread.Stopped())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing to serve; keep watching the flag
  }
  // Threads that hand calls to the main thread from now on run them themselves.
  mainThread.Stop();
  portFile.reset();
  StopServersOrExit(servers, ExitStopped);
  return ExitStopped;
}
