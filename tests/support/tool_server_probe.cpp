// tool-server-probe: a tool for the tool server's own test (tests/scripts/tool_server_test.py)
// that shows what a run got and ends in the ways a tool can end.
//   report            one "key value" line each: pid, ppid, cwd, umask, args, the variable
//                     PROBE, SIGXFSZ ignored, SIGUSR1 blocked, the file size limit,
//                     the run count of this process image (a global set before main),
//                     whether it is built with AddressSanitizer, and the process and the
//                     variable PROBE as the process's own set-up saw them (before main, or
//                     for a served run at its start)
//   exit N            ends with status N
//   abort             ends by SIGABRT
//   cat               copies standard input to standard output; "err" on standard error
//   wait              prints "waiting", then waits for a signal; SIGUSR1 ends it with 42
//   spin SECONDS      keeps a processor busy until the run has used that much processor time
//   ends              prints "atexit" from an exit handler and "destructor" from a static
//                     object's destructor: a run ends as a program's exit ends it
//   leak              drops a block it allocated (the leak checker, when on, reports it)
// With PROBE_THREAD in the environment a thread runs before main.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define PROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_ASAN 1
#endif
#endif
#ifndef PROBE_ASAN
#define PROBE_ASAN 0
#endif

namespace {

// Set before main and counted up by each run: a run that starts afresh (a fork of a server
// that never ran main, or a new process) sees 1.
int gRuns = 0;

// The process's own set-up: in a fresh start before main, in a served run at its start.
int gSetUpPid = 0;
std::string gSetUpProbe;
void SetUp() {
  gSetUpPid = int(::getpid());
  const char* probe = std::getenv("PROBE");
  gSetUpProbe = probe ? probe : "-";
}
const bool gSetUp = (SetUp(), true);

void OnUsr1(int) { std::_Exit(42); }

bool gSayEnds = false;
struct TEnds {
  ~TEnds() {
    if (gSayEnds) std::puts("destructor");
  }
} gEnds;

void* volatile gDropped = nullptr;

// With PROBE_THREAD set, a thread runs before main (as a library's static set-up might
// start one): such a program cannot be forked.
const bool gThread = [] {
  if (std::getenv("PROBE_THREAD")) std::thread([] { ::pause(); }).detach();
  return true;
}();

}  // namespace

extern "C" void pwk_served_run_starts() { SetUp(); }

int main(int argc, char** argv) {
  ++gRuns;
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "report") {
    char cwd[4096];
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct sigaction xfsz{};
    ::sigaction(SIGXFSZ, nullptr, &xfsz);
    sigset_t blocked;
    ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
    rlimit fsize{};
    ::getrlimit(RLIMIT_FSIZE, &fsize);
    std::printf("pid %d\nppid %d\ncwd %s\numask %03o\n", int(::getpid()), int(::getppid()),
                ::getcwd(cwd, sizeof cwd) ? cwd : "?", unsigned(mask));
    std::printf("args");
    for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
    const char* probe = std::getenv("PROBE");
    std::printf("\nPROBE %s\nxfsz-ignored %d\nusr1-blocked %d\nfsize %lld\nruns %d\nasan %d\n", probe ? probe : "-",
                xfsz.sa_handler == SIG_IGN ? 1 : 0, sigismember(&blocked, SIGUSR1), (long long)fsize.rlim_cur, gRuns,
                PROBE_ASAN);
    std::printf("set-up %d %s\n", gSetUpPid, gSetUpProbe.c_str());
    return 0;
  }
  if (what == "exit" && argc > 2) return std::atoi(argv[2]);
  if (what == "abort") std::abort();
  if (what == "cat") {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    std::fputs("err\n", stderr);
    return 0;
  }
  if (what == "wait") {
    ::signal(SIGUSR1, OnUsr1);
    std::printf("waiting %d\n", int(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (what == "family") {
    // A run that started a process of its own: both wait for a signal.
    const pid_t child = ::fork();
    if (child == 0)
      for (;;) ::pause();
    std::printf("family %d %d\n", int(::getpid()), int(child));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (what == "spin" && argc > 2) {
    // Processor time, not time on the clock: on a busy machine the run gets only a share
    // of a processor, and its processor time is what the caller measures.
    const double seconds = std::atof(argv[2]);
    timespec now{};
    do {
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while (double(now.tv_sec) + double(now.tv_nsec) / 1e9 < seconds);
    return 0;
  }
  if (what == "ends") {
    gSayEnds = true;
    std::atexit([] { std::puts("atexit"); });
    return 0;
  }
  if (what == "leak") {
    gDropped = std::malloc(4096);
    gDropped = nullptr;
    return 0;
  }
  std::fprintf(stderr, "usage: tool-server-probe report | exit N | abort | cat | wait | family | spin SECONDS | ends | leak\n");
  return 2;
}
