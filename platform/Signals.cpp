#include "platform/Signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Signals {
namespace {

struct TState {
  std::mutex ListLock;
  // Held while handlers run, so that a removal waits for a running handler.
  std::recursive_mutex DispatchLock;
  std::vector<std::pair<int, TStopHandler>> Handlers;  // most recent last
  int NextId = 1;
  bool Installed = false;
};

// Never destroyed: the signal thread may still use it while the process ends.
TState& State() {
  static TState* s = new TState();
  return *s;
}

int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t r = write(gPipe[1], &b, 1);  // a full pipe drops the signal: one is pending anyway
  (void)r;
  errno = saved;
}

void Dispatch(int sig) {
  TState& s = State();
  std::lock_guard<std::recursive_mutex> running(s.DispatchLock);
  std::vector<std::pair<int, TStopHandler>> handlers;
  {
    std::lock_guard<std::mutex> lock(s.ListLock);
    handlers = s.Handlers;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    {
      // Skip a handler removed by one that ran before it.
      std::lock_guard<std::mutex> lock(s.ListLock);
      bool present = false;
      for (auto& h : s.Handlers) present = present || h.first == it->first;
      if (!present) continue;
    }
    try {
      if (it->second(sig)) return;
    } catch (...) {
      // A failing handler does not keep the others from their turn.
    }
  }
  RestoreDefault(sig);
  raise(sig);
}

void SignalThread() {
  for (;;) {
    unsigned char b;
    ssize_t r = read(gPipe[0], &b, 1);
    if (r == 1) {
      Dispatch(int(b));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void Install() {
  if (pipe2(gPipe, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    return;
  }
  fcntl(gPipe[1], F_SETFL, fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(SignalThread).detach();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int AddStopHandler(TStopHandler Handler) {
  TState& s = State();
  std::lock_guard<std::mutex> lock(s.ListLock);
  if (!s.Installed) {
    Install();
    s.Installed = true;
  }
  int id = s.NextId++;
  s.Handlers.emplace_back(id, std::move(Handler));
  return id;
}

void RemoveStopHandler(int Id) {
  TState& s = State();
  std::lock_guard<std::recursive_mutex> running(s.DispatchLock);
  std::lock_guard<std::mutex> lock(s.ListLock);
  for (auto it = s.Handlers.begin(); it != s.Handlers.end(); ++it)
    if (it->first == Id) {
      s.Handlers.erase(it);
      return;
    }
}

void RestoreDefault(int Signal) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(Signal, &sa, nullptr);
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace Signals
