// A fork server for the sanitized command-line tools of the CI build.
//
// The oracle scripts start our tools thousands of times. A sanitized tool spends most of a
// short run before main: mapping and relocating some forty shared libraries, the sanitizer
// runtime's set-up, its global registration, the page faults of a 70 MB program. Linked into
// a tool with --wrap=main, this file lets one started process do that once: with
// PWK_TOOL_SERVER_SOCKET in its environment the program listens on that Unix socket
// instead of running, and for each request of the client (tests/support/tool_client.c)
// forks a child that takes the client's standard streams, folder, file mask, environment and
// arguments and runs the program's own main, exactly as a fresh start would from there on.
// The child's exit status (or the signal that ended it) goes back to the client, which ends
// the same way. Without the variable the program runs as always.
//
// The request: a 4-byte length, then the payload: NUL-ended strings, the folder, the file
// mask in octal, the number of arguments, the arguments, then the environment up to the
// end; the client's descriptors 0, 1 and 2 come with the first bytes (SCM_RIGHTS), and a
// bitmask byte first in the payload says which of the three the client had open. Each child
// leads a process group of its own. While it runs, 4 bytes from the client name a signal to
// pass on to that group (the client got it); the client hanging up kills the group. So what
// a run started (a worker an oracle script runs, say) goes with it, as it would with a
// caller's signal to its own group. The reply: 4 bytes, the wait status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

extern "C" int __real_main(int argc, char** argv);
// A program whose set-up before main is partly its process's own (a scratch folder named in
// the environment, say) defines this to redo that part: a served run calls it with its own
// environment in place, just before main.
extern "C" void pwk_served_run_starts() __attribute__((weak));
#if defined(__SANITIZE_ADDRESS__)
#define PWK_TOOL_SERVER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PWK_TOOL_SERVER_ASAN 1
#endif
#endif
#ifdef PWK_TOOL_SERVER_ASAN
extern "C" void __real___asan_unregister_globals(void* globals, uintptr_t n);
#endif

namespace {

// A server with nothing to do for this long ends itself (the script that started it is
// gone without stopping it); it looks for its socket this often.
constexpr int IdleMilliseconds = 120 * 1000;
constexpr int CheckMilliseconds = 1000;

struct TRequest {
  std::vector<std::string> Strings;  // the folder, the mask, the arguments, the environment
  int Fds[3] = {-1, -1, -1};
  unsigned Present = 0;
};

// Every signal's action when main was reached (the server's start resets them all first).
struct sigaction gStartActions[NSIG];


struct TRunning {
  pid_t Pid;
  int Connection;
};

void Log(const char* what) {
  std::fprintf(stderr, "tool server %d: %s: %s\n", int(::getpid()), what, std::strerror(errno));
}

bool ReadAll(int fd, void* to, size_t n) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Writes to a client's socket; a client that is gone is no signal to the server.
void WriteAll(int fd, const void* from, size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    p += r;
    n -= size_t(r);
  }
}

// Reads one request; false for a client that sent none or a malformed one.
bool ReadRequest(int conn, TRequest& req) {
  uint32_t length = 0;
  char control[CMSG_SPACE(3 * sizeof(int))];
  iovec iov{&length, sizeof length};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do r = ::recvmsg(conn, &msg, MSG_CMSG_CLOEXEC);
  while (r < 0 && errno == EINTR);
  std::vector<int> fds;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
  auto fail = [&] {
    for (int fd : fds) ::close(fd);
    return false;
  };
  if (r < ssize_t(sizeof length)) {
    if (r > 0 && !ReadAll(conn, reinterpret_cast<char*>(&length) + r, sizeof length - size_t(r))) return fail();
    if (r <= 0) return fail();
  }
  if (length < 1 || length > (64u << 20)) return fail();
  std::string payload(length, '\0');
  if (!ReadAll(conn, payload.data(), length)) return fail();
  req.Present = static_cast<unsigned char>(payload[0]) & 7u;
  size_t k = 0;
  for (int i = 0; i < 3; ++i)
    if (req.Present & (1u << i)) {
      if (k >= fds.size()) return fail();
      req.Fds[i] = fds[k++];
    }
  if (k != fds.size()) return fail();
  for (size_t at = 1; at < payload.size();) {
    const size_t end = payload.find('\0', at);
    if (end == std::string::npos) return fail();
    req.Strings.emplace_back(payload, at, end - at);
    at = end + 1;
  }
  if (req.Strings.size() < 6) return fail();
  return true;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// In the child: takes the request's streams, folder, mask and environment; returns the
// arguments for main (kept alive by the caller).
std::vector<char*> BecomeTheRun(TRequest& req) {
  for (int i = 0; i < 3; ++i) {
    if (req.Fds[i] >= 0) {
      ::dup2(req.Fds[i], i);
      if (req.Fds[i] > 2) ::close(req.Fds[i]);
    } else {
      ::close(i);
    }
  }
  // The signals as a fresh start would have them: the handlers the program set up before
  // main (the sanitizer's among them) stay, and what the client ignored and blocked is
  // ignored and blocked, as an exec would have kept it.
  const unsigned long long ignored = std::strtoull(req.Strings[2].c_str(), nullptr, 16);
  const unsigned long long blocked = std::strtoull(req.Strings[3].c_str(), nullptr, 16);
  sigset_t mask;
  sigemptyset(&mask);
  for (int s = 1; s < NSIG && s < 64; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction action = gStartActions[s];
    if (action.sa_handler == SIG_DFL && ((ignored >> s) & 1)) action.sa_handler = SIG_IGN;
    ::sigaction(s, &action, nullptr);
    if ((blocked >> s) & 1) sigaddset(&mask, s);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (::chdir(req.Strings[0].c_str()) != 0) {
    std::fprintf(stderr, "tool server: cannot enter %s: %s\n", req.Strings[0].c_str(), std::strerror(errno));
    std::_Exit(125);
  }
  ::umask(mode_t(std::strtoul(req.Strings[1].c_str(), nullptr, 8)));
  const size_t argc = std::strtoul(req.Strings[4].c_str(), nullptr, 10);
  if (argc < 1 || 5 + argc > req.Strings.size()) std::_Exit(125);
  ::clearenv();
  for (size_t i = 5 + argc; i < req.Strings.size(); ++i) ::putenv(req.Strings[i].data());
  std::vector<char*> argv;
  for (size_t i = 0; i < argc; ++i) argv.push_back(req.Strings[5 + i].data());
  argv.push_back(nullptr);
  return argv;
}

// The server's loop; returns only in a child, with the arguments of its run.
std::vector<char*> Serve(const char* socketPath, TRequest& childRequest) {
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, nullptr, &gStartActions[s]);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigaddset(&chld, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  const int sigfd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);

  int ready = -1;
  if (const char* r = std::getenv("PWK_TOOL_SERVER_READY_FD")) ready = std::atoi(r);
  ::unsetenv("PWK_TOOL_SERVER_READY_FD");
  const std::string path = socketPath;
  ::unsetenv("PWK_TOOL_SERVER_SOCKET");

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A program that started threads before main cannot be forked safely: no server, the
  // client then runs the program itself.
  if (ThreadCount() != 1) {
    std::fprintf(stderr, "tool server %d: cannot serve: a thread runs before main\n", int(::getpid()));
    std::exit(125);
  }
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "tool server %d: cannot serve: the socket's name is too long\n", int(::getpid()));
    std::exit(125);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (sigfd < 0 || listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    Log("cannot serve");
    std::exit(125);
  }
  struct stat own{};
  ::stat(path.c_str(), &own);
  // The command's wrapper stops the server by this number when the command has ended.
  if (FILE* f = std::fopen((path.substr(0, path.size() - 5) + ".pid").c_str(), "w")) {
    std::fprintf(f, "%d\n", int(::getpid()));
    std::fclose(f);
  }
  if (ready >= 0) {  // a pipe: the client waits for this byte
    while (::write(ready, "1", 1) < 0 && errno == EINTR) {
    }
    ::close(ready);
  }

  std::vector<TRunning> running;
  int idle = 0;
  for (;;) {
    std::vector<pollfd> polls{{listener, POLLIN, 0}, {sigfd, POLLIN, 0}};
    for (const TRunning& r : running) polls.push_back({r.Connection, POLLIN, 0});
    const int n = ::poll(polls.data(), polls.size(), CheckMilliseconds);
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("poll");
      std::exit(125);
    }
    // The server ends when its socket is gone (the script's wrapper removes it at the end),
    // and when it has had nothing to do for long (the wrapper was killed).
    if (n == 0) {
      struct stat now{};
      idle = running.empty() ? idle + CheckMilliseconds : 0;
      if (::stat(path.c_str(), &now) != 0 || now.st_ino != own.st_ino || idle >= IdleMilliseconds) {
        if (running.empty()) {
          if (idle >= IdleMilliseconds) ::unlink(path.c_str());
          std::exit(0);
        }
      }
      continue;
    }
    idle = 0;
    if (polls[1].revents & POLLIN) {
      signalfd_siginfo info;
      bool stop = false;
      while (::read(sigfd, &info, sizeof info) > 0) stop = stop || info.ssi_signo == SIGTERM;
      if (stop) std::exit(0);  // the wrapper's stop: its command has ended
      int status;
      pid_t pid;
      while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0)
        for (size_t i = 0; i < running.size(); ++i)
          if (running[i].Pid == pid) {
            const int32_t s = status;
            WriteAll(running[i].Connection, &s, sizeof s);
            ::close(running[i].Connection);
            running.erase(running.begin() + long(i));
            break;
          }
    }
    // A client that sends a signal number passes it on; one that hangs up (killed) takes
    // its run with it. Either reaches the run's process group.
    for (size_t i = 2; i < polls.size(); ++i) {
      if (!polls[i].revents) continue;
      for (TRunning& r : running) {
        if (r.Connection != polls[i].fd) continue;
        int32_t sig = 0;
        if ((polls[i].revents & POLLIN) && ReadAll(r.Connection, &sig, sizeof sig) && sig > 0 && sig < NSIG)
          ::kill(-r.Pid, sig);
        else if (polls[i].revents & (POLLHUP | POLLERR | POLLIN))
          ::kill(-r.Pid, SIGKILL);
      }
    }
    if (polls[0].revents & POLLIN) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      timeval timeout{10, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      TRequest req;
      if (!ReadRequest(conn, req)) {
        ::close(conn);
        continue;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::close(listener);
        ::close(sigfd);
        ::close(conn);
        for (const TRunning& r : running) ::close(r.Connection);
        childRequest = std::move(req);
        return BecomeTheRun(childRequest);
      }
      for (int fd : req.Fds)
        if (fd >= 0) ::close(fd);
      if (pid < 0) {
        const int32_t status = 125 << 8;
        WriteAll(conn, &status, sizeof status);
        ::close(conn);
        continue;
      }
      // (Also here: a signal may come before the child has made its group.)
      ::setpgid(pid, pid);
      running.push_back({pid, conn});
    }
  }
}

// Set when a served run's exit handlers run, before the finalizers of the program's units.
bool gExiting = false;

}  // namespace

#ifdef PWK_TOOL_SERVER_ASAN
// Each instrumented unit's finalizer hands its globals back to the sanitizer, which clears
// their share of its shadow memory: in a forked run that copies every shadow page of the
// program's globals from the server (about a quarter of a short served run's processor time)
// for memory the exit unmaps a moment later. A served tool is linked with
// --wrap=__asan_unregister_globals: a served run that is exiting skips it; any other call
// (a library unloaded while running, the server's own exit) is the sanitizer's.
extern "C" void __wrap___asan_unregister_globals(void* globals, uintptr_t n) {
  if (!gExiting) __real___asan_unregister_globals(globals, n);
}
#endif

extern "C" int __wrap_main(int argc, char** argv) {
  const char* socketPath = std::getenv("PWK_TOOL_SERVER_SOCKET");
  if (!socketPath || !*socketPath) return __real_main(argc, argv);
  static TRequest request;  // owns the child's argument and environment strings
  std::vector<char*> args = Serve(socketPath, request);
  // The exit runs its handlers before the units' finalizers, whatever registered them.
  std::atexit([] { gExiting = true; });
  if (pwk_served_run_starts) pwk_served_run_starts();
  return __real_main(int(args.size() - 1), args.data());
}
