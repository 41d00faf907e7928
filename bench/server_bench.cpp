// Keepalive round trips through the worker's service server, next to a bare libzmq
// ROUTER-DEALER echo over the same loopback in the same run.
//
// The service server runs in this process as the program starts it (ServerThreadProc:
// a ROUTER on 127.0.0.1 with a port from the default range, the in-process back end, the
// proxy and the IO workers). The echo has the same shape: a ROUTER on 127.0.0.1, a
// DEALER back end, zmq_proxy and echo threads that send every message back as it came.
//
// The client is a DEALER on the benchmark thread that keeps a fixed number of requests
// outstanding: every reply is timed and answered by a new request at once. Each
// iteration is one round trip, so items_per_second is requests per second; p50_us and
// p99_us are the round-trip latencies. x_echo is the echo's requests per second divided
// by the row's for the same threads and outstanding requests (1 on the echo rows; the
// goal for keepalive is at most 1.5). cpu_us is the CPU time of the whole process (server
// and client) per request: on a busy machine it moves far less than the rate.
//
// The "clients" rows have many hosts at once: 64 DEALER sockets on the loopback, each with
// one request outstanding, driven by kClientThreads client threads with a context (and so
// an I/O thread) each. A client thread sleeps in epoll on its sockets' notification
// descriptors and takes the replies of the signalled sockets only, as a host with many
// connections would: polling all of its sockets on every wake-up made the clients, not the
// server, the benchmark's largest cost. Two client threads, not four: the clients share the
// processors with the server and cost more CPU per request than the server does, and
// with two threads each wake-up of a client thread or its I/O thread serves twice the
// sockets, so the clients take fewer processors from the server (on an idle machine of 8
// processors, 92k requests/s against 87k with four); one thread alone cannot keep up.
// The clients live in this process, so their libzmq, like the server's, uses the
// program's kept process id (server/zmqobjects.cpp) instead of asking the kernel.
// The rows answer the question the server has to meet: keepalives from 64 clients at
// kGoalRate requests per second or more. x_goal is the row's requests per second divided
// by the goal (1 or more: met); the report ends with ours, the goal and the ratio of each
// such row, and the processors that the server's threads and the clients' threads kept
// busy on average (srv_cpus, cli_cpus: each thread's CPU time, told apart by whether the
// thread ran before the clients were made).
//
// The "wire_clients" rows are the same 64 DEALER clients speaking ZMTP over plain TCP
// connections (see TWireClientGroup): the same bytes on the wire as a libzmq DEALER, at a
// fraction of its CPU. They are the rows that measure the server: a libzmq client costs
// more CPU than the server it talks to (its I/O thread and the wake-ups between the two
// threads), so on the rows above the clients' own I/O threads run full and the machine's
// processors run out before the server's do; cli_cpus shows how many they take.
//
// The server's console line per request goes to a pipe that a thread drains, as the
// host reads the console; the report itself keeps the original standard output.
//
//   bench/server_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SafeReplace.h"
#include "server/App.Server.h"
#include "server/zmqobjects.h"

namespace {

using TClock = std::chrono::steady_clock;

const std::string kKeepAlive = "{\"task\":\"keepalive\"}";
constexpr int kReplyTimeoutMs = 5000;
// Keepalives from 64 clients: requests per second the server must reach.
constexpr double kGoalRate = 100000;
constexpr int kClientThreads = 2;

// ---- Console ------------------------------------------------------------------------------

// Standard output becomes a pipe drained by a thread; Report() writes to the original.
class TConsoleSink {
 public:
  TConsoleSink() {
    std::fflush(stdout);
    FSaved = dup(STDOUT_FILENO);
    int p[2];
    if (FSaved < 0 || pipe2(p, O_CLOEXEC) != 0 || dup2(p[1], STDOUT_FILENO) < 0)
      throw std::runtime_error("cannot redirect standard output");
    close(p[1]);
    FReadEnd = p[0];
    FDrain = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(FReadEnd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        FLines += std::count(buf, buf + n, '\n');
      }
    });
    FBuf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(FSaved, std::ios::out);
    FReport = std::make_unique<std::ostream>(FBuf.get());
  }
  std::ostream& Report() { return *FReport; }
  int ReportFd() const { return FSaved; }

  // Puts standard output back; answers the number of console lines drained.
  int64_t Restore() {
    std::fflush(stdout);
    FReport->flush();
    dup2(FSaved, STDOUT_FILENO);  // the pipe's last write end goes: the drain ends
    FDrain.join();
    close(FReadEnd);
    return FLines;
  }

 private:
  int FSaved = -1;
  int FReadEnd = -1;
  std::thread FDrain;
  int64_t FLines = 0;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> FBuf;
  std::unique_ptr<std::ostream> FReport;
};

// ---- Servers ------------------------------------------------------------------------------

// The worker's service server in the IO role, started as the program starts it.
class TWorkerServer {
 public:
  explicit TWorkerServer(int threads) : FParams(std::make_shared<TServerThreadParams>()) {
    FParams->Mode = 0;
    FParams->WorkerThreads = threads;
    std::thread(ServerThreadProc, FParams).detach();
    FParams->Sync.WaitFor();
    if (FParams->BoundPort <= 0) throw std::runtime_error("the service server found no port");
  }
  int Port() const { return FParams->BoundPort; }
  // After ZMQTerminateAll.
  bool WaitEnded() { return FParams->Finished.WaitFor(std::chrono::seconds(5)); }

 private:
  std::shared_ptr<TServerThreadParams> FParams;
};

// A bare libzmq ROUTER-DEALER echo of the same shape.
class TEchoServer {
 public:
  explicit TEchoServer(int threads) : FContext(zmq_ctx_new()) {
    std::promise<int> bound;
    std::future<int> port = bound.get_future();
    FThreads.emplace_back([this, &bound] { Proxy(bound); });
    FPort = port.get();
    if (FPort <= 0) {
      Stop();
      throw std::runtime_error("the echo found no port");
    }
    for (int i = 0; i < threads; ++i) FThreads.emplace_back([this] { Echo(); });
  }
  ~TEchoServer() { Stop(); }
  int Port() const { return FPort; }

  void Stop() {
    if (!FContext) return;
    zmq_ctx_shutdown(FContext);
    for (std::thread& t : FThreads) t.join();
    FThreads.clear();
    zmq_ctx_term(FContext);
    FContext = nullptr;
  }

 private:
  static void NoLinger(void* s) {
    int linger = 0;
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
  }

  void Proxy(std::promise<int>& bound) {
    void* router = zmq_socket(FContext, ZMQ_ROUTER);
    void* dealer = zmq_socket(FContext, ZMQ_DEALER);
    NoLinger(router);
    NoLinger(dealer);
    int port = 0;
    for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
      int p = DrawPort(49152, 65535);
      if (zmq_bind(router, ("tcp://127.0.0.1:" + std::to_string(p)).c_str()) == 0) port = p;
    }
    if (port > 0 && zmq_bind(dealer, "inproc://echo") != 0) port = 0;
    bound.set_value(port);
    if (port > 0) zmq_proxy(router, dealer, nullptr);  // until the context ends
    zmq_close(router);
    zmq_close(dealer);
  }

  void Echo() {
    void* s = zmq_socket(FContext, ZMQ_DEALER);
    NoLinger(s);
    if (zmq_connect(s, "inproc://echo") == 0) {
      std::vector<zmq_msg_t> parts;
      for (bool running = true; running;) {
        int more = 1;
        while (more && running) {
          parts.emplace_back();
          zmq_msg_init(&parts.back());
          running = zmq_msg_recv(&parts.back(), s, 0) >= 0;
          more = zmq_msg_more(&parts.back());
        }
        for (size_t i = 0; running && i < parts.size(); ++i)
          running = zmq_msg_send(&parts[i], s, i + 1 < parts.size() ? ZMQ_SNDMORE : 0) >= 0;
        for (zmq_msg_t& m : parts) zmq_msg_close(&m);
        parts.clear();
      }
    }
    zmq_close(s);
  }

  void* FContext;
  int FPort = 0;
  std::vector<std::thread> FThreads;
};

// One server of each kind per thread count, made on first use and kept for the run.
std::map<int, std::unique_ptr<TWorkerServer>> gWorkers;
std::map<int, std::unique_ptr<TEchoServer>> gEchos;

int WorkerPort(int threads) {
  auto& s = gWorkers[threads];
  if (!s) s = std::make_unique<TWorkerServer>(threads);
  return s->Port();
}

int EchoPort(int threads) {
  auto& s = gEchos[threads];
  if (!s) s = std::make_unique<TEchoServer>(threads);
  return s->Port();
}

void StopServers() {
  ZMQTerminateAll();
  for (auto& [threads, s] : gWorkers)
    if (!s->WaitEnded()) std::fprintf(stderr, "the service server with %d threads did not end\n", threads);
  gWorkers.clear();
  gEchos.clear();
}

// ---- Client -------------------------------------------------------------------------------

// A DEALER on the loopback whose request ids are the slots of the outstanding requests.
class TClient {
 public:
  explicit TClient(int port) : FContext(zmq_ctx_new()), FSocket(zmq_socket(FContext, ZMQ_DEALER)) {
    int linger = 0;
    zmq_setsockopt(FSocket, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_connect(FSocket, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~TClient() {
    zmq_close(FSocket);
    zmq_ctx_term(FContext);
  }

  void Send(int slot) {
    std::string id = std::to_string(slot);
    zmq_send(FSocket, id.data(), id.size(), ZMQ_SNDMORE);
    zmq_send(FSocket, kKeepAlive.data(), kKeepAlive.size(), 0);
  }

  // The slot of the next reply; −1 when none came in time or it was no reply of ours.
  int Receive() {
    zmq_pollitem_t item{FSocket, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, kReplyTimeoutMs) != 1) return -1;
    int slot = -1;
    bool first = true;
    int more = 1;
    while (more) {
      zmq_msg_t m;
      zmq_msg_init(&m);
      if (zmq_msg_recv(&m, FSocket, 0) < 0) {
        zmq_msg_close(&m);
        return -1;
      }
      if (first) {
        std::string id(static_cast<const char*>(zmq_msg_data(&m)), zmq_msg_size(&m));
        slot = std::atoi(id.c_str());
        first = false;
      }
      more = zmq_msg_more(&m);
      zmq_msg_close(&m);
    }
    return slot;
  }

 private:
  void* FContext;
  void* FSocket;
};

// ---- Benchmarks ---------------------------------------------------------------------------

std::map<std::pair<int, int>, double> gEchoRate;  // (threads, outstanding) -> requests/s

// CPU time of the whole process (server, clients and all), in microseconds: per request it
// tells the work a request costs, which a busy machine changes far less than the rate.
double ProcessCpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// CPU time of each thread of the process by thread id, in microseconds (the kernel counts
// it in clock ticks: over a row of seconds that is fine enough). It tells apart what the
// server's threads and the clients' threads (theirs and their libzmq contexts') cost.
std::map<int, double> ThreadCpuMicros() {
  std::map<int, double> out;
  static const double tick = 1e6 / double(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has ended
    // After the name in parentheses: the state is field 3, user and system time 14 and 15.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    const char* p = line.c_str() + close + 1;
    long long user = 0, system = 0;
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user, &system) != 2) continue;
    out[std::atoi(entry.path().filename().c_str())] = double(user + system) * tick;
  }
  return out;
}

// What the server's threads and the clients' threads took between two readings of
// ThreadCpuMicros, in processors: all of them together and the busiest single thread (a
// thread near 1 is running full and holds the rest up).
struct TCpuSplit {
  double Server = 0, Clients = 0, ServerBusiest = 0, ClientsBusiest = 0;
};
TCpuSplit SplitCpu(const std::map<int, double>& Start, const std::map<int, double>& End,
                   const std::set<int>& ServerThreads, double Seconds) {
  TCpuSplit split;
  if (Seconds <= 0) return split;
  for (const auto& [tid, us] : End) {
    const auto before = Start.find(tid);
    const double busy = (us - (before == Start.end() ? 0 : before->second)) / Seconds / 1e6;
    const bool server = ServerThreads.count(tid) != 0;
    (server ? split.Server : split.Clients) += busy;
    double& busiest = server ? split.ServerBusiest : split.ClientsBusiest;
    busiest = std::max(busiest, busy);
  }
  return split;
}

// The median and 99th percentile of the round trips, as the state's counters.
void LatencyCounters(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  auto at = [&](double q) {
    size_t k = std::min(latencies.size() - 1, size_t(q * double(latencies.size())));
    std::nth_element(latencies.begin(), latencies.begin() + std::ptrdiff_t(k), latencies.end());
    return latencies[k];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void RoundTrips(benchmark::State& state, int port, bool echo) {
  const int threads = int(state.range(0));
  const int outstanding = int(state.range(1));
  TClient client(port);
  // The connection is made before the clock runs.
  client.Send(0);
  if (client.Receive() != 0) {
    state.SkipWithError("no reply to the first request");
    return;
  }

  std::vector<TClock::time_point> sent(static_cast<size_t>(outstanding));
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  for (int slot = 0; slot < outstanding; ++slot) {
    sent[size_t(slot)] = TClock::now();
    client.Send(slot);
  }
  bool failed = false;
  const double cpuStart = ProcessCpuMicros();
  TClock::time_point start = TClock::now();
  for (auto _ : state) {
    int slot = client.Receive();
    if (slot < 0 || slot >= outstanding) {
      state.SkipWithError("a reply is missing or not ours");
      failed = true;
      break;
    }
    TClock::time_point now = TClock::now();
    latencies.push_back(std::chrono::duration<double, std::micro>(now - sent[size_t(slot)]).count());
    sent[size_t(slot)] = now;
    client.Send(slot);
  }
  double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  const double cpu = ProcessCpuMicros() - cpuStart;
  if (failed) return;
  if (state.iterations() > 0) state.counters["cpu_us"] = cpu / double(state.iterations());
  for (int i = 0; i < outstanding; ++i)
    if (client.Receive() < 0) {
      state.SkipWithError("a reply is missing");
      return;
    }

  state.SetItemsProcessed(state.iterations());
  LatencyCounters(state, latencies);
  double rate = seconds > 0 ? double(state.iterations()) / seconds : 0;
  if (echo) {
    gEchoRate[{threads, outstanding}] = rate;
    state.counters["x_echo"] = 1;
  } else {
    auto it = gEchoRate.find({threads, outstanding});
    if (it != gEchoRate.end() && rate > 0) state.counters["x_echo"] = it->second / rate;
  }
}

void BM_Echo(benchmark::State& state) { RoundTrips(state, EchoPort(int(state.range(0))), true); }
void BM_KeepAlive(benchmark::State& state) { RoundTrips(state, WorkerPort(int(state.range(0))), false); }

// ---- Many clients -------------------------------------------------------------------------

// The descriptors a client thread sleeps on, each reported with its client's index.
class TEpollSet {
 public:
  TEpollSet() : FFd(epoll_create1(EPOLL_CLOEXEC)) {}
  ~TEpollSet() {
    if (FFd >= 0) close(FFd);
  }
  TEpollSet(const TEpollSet&) = delete;
  TEpollSet& operator=(const TEpollSet&) = delete;
  bool Add(int Fd, size_t Index) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = Index;
    return FFd >= 0 && epoll_ctl(FFd, EPOLL_CTL_ADD, Fd, &ev) == 0;
  }
  // The number of ready entries of Events, 0 or less when none came within the reply timeout.
  int Wait(std::vector<epoll_event>& Events) const {
    int ready;
    do ready = epoll_wait(FFd, Events.data(), int(Events.size()), kReplyTimeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready;
  }

 private:
  int FFd;
};

// One client thread's share of the clients: DEALER sockets in a context of its own, each
// with one request outstanding; every reply is checked (its request id is the one sent),
// timed, and answered by the next request at once.
class TClientGroup {
 public:
  TClientGroup(int port, int sockets) : FContext(zmq_ctx_new()) {
    for (int i = 0; i < sockets; ++i) {
      void* s = zmq_socket(FContext, ZMQ_DEALER);
      int linger = 0;
      zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
      FSockets.push_back(s);
      if (zmq_connect(s, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()) != 0)
        throw std::runtime_error("cannot connect");
    }
    FSent.resize(FSockets.size());
    FNext.assign(FSockets.size(), 0);
  }
  ~TClientGroup() {
    for (void* s : FSockets) zmq_close(s);
    zmq_ctx_term(FContext);
  }

  // A round trip on every socket before the clock runs (the connections are made).
  bool WarmUp() {
    for (size_t i = 0; i < FSockets.size(); ++i) Send(i);
    for (size_t i = 0; i < FSockets.size(); ++i)
      if (!Await(i)) return false;
    return true;
  }

  // Keeps every socket busy until stop is set, then collects the outstanding replies.
  // False when a reply is missing or not ours.
  //
  // The thread sleeps in epoll on the sockets' notification descriptors and, woken, takes
  // the replies of the sockets that were signalled only. A zmq_poll over all the sockets
  // instead asks each of them for its state on every wake-up, two system calls a socket,
  // and so spent most of the benchmark's CPU time on the client side.
  bool Run(const std::atomic<bool>& stop, std::atomic<int64_t>& replies) {
    TEpollSet ep;
    for (size_t i = 0; i < FSockets.size(); ++i) {
      int fd = -1;
      size_t size = sizeof fd;
      if (zmq_getsockopt(FSockets[i], ZMQ_FD, &fd, &size) != 0 || !ep.Add(fd, i)) return false;
    }
    for (size_t i = 0; i < FSockets.size(); ++i) Send(i);
    // A socket's descriptor is signalled only for news that came after the socket last
    // found nothing to take: every socket is drained once before the first wait.
    std::vector<epoll_event> events(FSockets.size());
    for (size_t i = 0; i < FSockets.size(); ++i) events[i].data.u64 = i;
    int ready = int(FSockets.size());
    while (!stop.load(std::memory_order_relaxed)) {
      int64_t got = 0;
      for (int k = 0; k < ready; ++k) {
        const size_t i = size_t(events[size_t(k)].data.u64);
        for (;;) {
          const int r = TakeReply(i);
          if (r < 0) return false;
          if (r == 0) break;
          Latencies.push_back(std::chrono::duration<double, std::micro>(TClock::now() - FSent[i]).count());
          ++got;
          Send(i);
        }
      }
      if (got) replies.fetch_add(got, std::memory_order_relaxed);
      if ((ready = ep.Wait(events)) <= 0) return false;
    }
    for (size_t i = 0; i < FSockets.size(); ++i)
      if (!Await(i)) return false;
    return true;
  }

  std::vector<double> Latencies;

 private:
  void Send(size_t i) {
    std::string id = std::to_string(++FNext[i]);
    FSent[i] = TClock::now();
    zmq_send(FSockets[i], id.data(), id.size(), ZMQ_SNDMORE);
    zmq_send(FSockets[i], kKeepAlive.data(), kKeepAlive.size(), 0);
  }

  bool Await(size_t i) {
    zmq_pollitem_t item{FSockets[i], 0, ZMQ_POLLIN, 0};
    return zmq_poll(&item, 1, kReplyTimeoutMs) == 1 && ReceiveOurs(i);
  }

  // Takes one whole reply; true when its first frame is the id last sent on the socket.
  bool ReceiveOurs(size_t i) { return Receive(i, 0) == 1; }

  // The reply waiting on socket i, if any: 1 when it is ours, 0 when none is waiting,
  // -1 when it is not ours or the socket failed.
  int TakeReply(size_t i) { return Receive(i, ZMQ_DONTWAIT); }

  int Receive(size_t i, int flags) {
    bool ours = false, first = true;
    int more = 1;
    while (more) {
      zmq_msg_t m;
      zmq_msg_init(&m);
      if (zmq_msg_recv(&m, FSockets[i], first ? flags : 0) < 0) {
        zmq_msg_close(&m);
        return first && zmq_errno() == EAGAIN ? 0 : -1;
      }
      if (first) {
        std::string id(static_cast<const char*>(zmq_msg_data(&m)), zmq_msg_size(&m));
        ours = id == std::to_string(FNext[i]);
        first = false;
      }
      more = zmq_msg_more(&m);
      zmq_msg_close(&m);
    }
    return ours ? 1 : -1;
  }

  void* FContext;
  std::vector<void*> FSockets;
  std::vector<TClock::time_point> FSent;
  std::vector<uint64_t> FNext;
};

// The same clients at the wire: each DEALER is a TCP connection that speaks ZMTP 3.0 itself
// (the NULL mechanism, socket type DEALER, as libzmq's DEALER does), so a request costs
// the client one write and its reply one read. A libzmq client costs far more than the
// server it talks to (its I/O thread and the wake-ups between the two threads); these rows
// show what the server itself can serve. Every reply is parsed whole and checked as above.
class TWireClientGroup {
 public:
  TWireClientGroup(int port, int sockets) {
    for (int i = 0; i < sockets; ++i) FConns.push_back(Connect(port));
    FSent.resize(FConns.size());
    FNext.assign(FConns.size(), 0);
    FInput.resize(FConns.size());
  }
  ~TWireClientGroup() {
    for (int fd : FConns)
      if (fd >= 0) close(fd);
  }

  bool WarmUp() {
    for (size_t i = 0; i < FConns.size(); ++i)
      if (!Send(i)) return false;
    for (size_t i = 0; i < FConns.size(); ++i)
      if (!Await(i)) return false;
    return true;
  }

  bool Run(const std::atomic<bool>& stop, std::atomic<int64_t>& replies) {
    TEpollSet ep;
    for (size_t i = 0; i < FConns.size(); ++i)
      if (!ep.Add(FConns[i], i) || !Send(i)) return false;
    std::vector<epoll_event> events(FConns.size());
    while (!stop.load(std::memory_order_relaxed)) {
      const int ready = ep.Wait(events);
      if (ready <= 0) return false;
      int64_t got = 0;
      for (int k = 0; k < ready; ++k) {
        const size_t i = size_t(events[size_t(k)].data.u64);
        const int r = ReadReply(i);
        if (r < 0) return false;
        if (r == 0) continue;
        Latencies.push_back(std::chrono::duration<double, std::micro>(TClock::now() - FSent[i]).count());
        ++got;
        if (!Send(i)) return false;
      }
      if (got) replies.fetch_add(got, std::memory_order_relaxed);
    }
    for (size_t i = 0; i < FConns.size(); ++i)
      if (!Await(i)) return false;
    return true;
  }

  std::vector<double> Latencies;

 private:
  // A connected socket past the ZMTP handshake: the greeting both ways, our READY
  // command, and the server's READY command read and passed over.
  static int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("cannot connect");
    }
    std::string hello(64, '\0');
    hello[0] = char(0xFF);
    hello[9] = 0x7F;
    hello[10] = 3;  // version 3.0
    std::memcpy(&hello[12], "NULL", 4);
    std::string ready = std::string("\5READY") + "\13Socket-Type" + std::string("\0\0\0\6", 4) + "DEALER";
    hello += std::string(1, '\4') + char(ready.size()) + ready;
    char greeting[64], head[2];
    bool ok = PlatformFiles::WriteAll(fd, hello.data(), hello.size()) && PlatformFiles::ReadAll(fd, greeting, sizeof greeting) &&
              PlatformFiles::ReadAll(fd, head, 2) && (head[0] & 4);
    if (ok) {
      uint64_t size = uint8_t(head[1]);
      if (head[0] & 2) {  // a long command: the byte read is the first of eight
        char rest[7];
        ok = PlatformFiles::ReadAll(fd, rest, 7);
        for (char c : rest) size = size << 8 | uint8_t(c);
      }
      std::string body(size, '\0');
      ok = ok && PlatformFiles::ReadAll(fd, body.data(), body.size());
    }
    if (!ok) {
      close(fd);
      throw std::runtime_error("no ZMTP handshake");
    }
    return fd;
  }

  // [request id][keepalive] as two short frames in one write.
  bool Send(size_t i) {
    std::string id = std::to_string(++FNext[i]);
    std::string m;
    m += char(1);  // more
    m += char(id.size());
    m += id;
    m += char(0);
    m += char(kKeepAlive.size());
    m += kKeepAlive;
    FSent[i] = TClock::now();
    return PlatformFiles::WriteAll(FConns[i], m.data(), m.size());
  }

  bool Await(size_t i) {
    for (;;) {
      pollfd p{FConns[i], POLLIN, 0};
      if (poll(&p, 1, kReplyTimeoutMs) != 1) return false;
      const int r = ReadReply(i);
      if (r != 0) return r > 0;
    }
  }

  // Reads what the connection has and takes one whole reply from it: 1 when it is ours
  // (its first frame is the id last sent), 0 when the reply is not complete yet, -1 when
  // it is not ours or the connection failed. A reply is the only message in flight.
  int ReadReply(size_t i) {
    std::string& in = FInput[i];
    char buf[4096];
    ssize_t n = read(FConns[i], buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0) return -1;
    in.append(buf, size_t(n));
    // Frames: flags (1 more, 2 long, 4 command), size (1 or 8 bytes), body.
    size_t pos = 0;
    std::string first;
    bool haveFirst = false;
    for (;;) {
      if (in.size() - pos < 2) return 0;
      const uint8_t flags = uint8_t(in[pos]);
      uint64_t size = uint8_t(in[pos + 1]);
      size_t head = 2;
      if (flags & 2) {
        if (in.size() - pos < 9) return 0;
        size = 0;
        for (int b = 1; b <= 8; ++b) size = size << 8 | uint8_t(in[pos + size_t(b)]);
        head = 9;
      }
      if (in.size() - pos - head < size) return 0;
      if (!(flags & 4)) {
        if (!haveFirst) first.assign(in, pos + head, size_t(size));
        haveFirst = true;
      }
      pos += head + size_t(size);
      if (!(flags & 4) && !(flags & 1)) break;  // the last frame of the message
    }
    if (pos != in.size()) return -1;  // more than one reply: not what was asked
    in.clear();
    return first == std::to_string(FNext[i]) ? 1 : -1;
  }

  std::vector<int> FConns;
  std::vector<TClock::time_point> FSent;
  std::vector<uint64_t> FNext;
  std::vector<std::string> FInput;
};

// Row name -> its last run (the one the report shows): the rate, and the processors its
// server and its clients kept busy.
struct TGoalRow {
  double Rate = 0;
  TCpuSplit Cpu;
};
std::map<std::string, TGoalRow> gGoalRows;
std::map<std::pair<int, int>, double> gEchoClientsRate;  // (threads, clients) -> requests/s

template <class TGroup>
void ManyClients(benchmark::State& state, int port, bool echo) {
  constexpr bool wire = std::is_same_v<TGroup, TWireClientGroup>;
  const int threads = int(state.range(0));
  const int clients = int(state.range(1));
  const int groups = std::min(kClientThreads, clients);
  // Every thread that starts from here on is the clients' (their own and their contexts');
  // this thread, which only counts the replies, goes with them.
  std::set<int> serverThreads;
  for (const auto& [tid, us] : ThreadCpuMicros()) serverThreads.insert(tid);
  serverThreads.erase(int(gettid()));
  std::vector<std::unique_ptr<TGroup>> group;
  for (int g = 0; g < groups; ++g)
    group.push_back(std::make_unique<TGroup>(port, clients / groups + (g < clients % groups ? 1 : 0)));
  for (auto& g : group)
    if (!g->WarmUp()) {
      state.SkipWithError("no reply to the first requests");
      return;
    }

  std::atomic<bool> stop{false};
  std::atomic<int64_t> replies{0};
  std::vector<std::future<bool>> runs;
  for (auto& g : group)
    runs.push_back(std::async(std::launch::async, &TGroup::Run, g.get(), std::cref(stop), std::ref(replies)));

  // An iteration is kBatch replies, counted from all client threads.
  constexpr int64_t kBatch = 2000;
  int64_t target = replies.load() + kBatch;
  const double cpuStart = ProcessCpuMicros();
  const std::map<int, double> threadCpuStart = ThreadCpuMicros();
  TClock::time_point start = TClock::now();
  int64_t first = replies.load();
  bool stalled = false;
  for (auto _ : state) {
    TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (replies.load(std::memory_order_relaxed) < target) {
      if (TClock::now() > deadline) {
        stalled = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stalled) break;
    target += kBatch;
  }
  int64_t counted = replies.load() - first;
  double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  const double cpu = ProcessCpuMicros() - cpuStart;
  const std::map<int, double> threadCpuEnd = ThreadCpuMicros();
  stop.store(true);
  bool ok = !stalled;
  for (auto& r : runs) ok = r.get() && ok;
  if (!ok) {
    state.SkipWithError("a reply is missing or not ours");
    return;
  }

  state.SetItemsProcessed(state.iterations() * kBatch);
  std::vector<double> latencies;
  for (auto& g : group) latencies.insert(latencies.end(), g->Latencies.begin(), g->Latencies.end());
  LatencyCounters(state, latencies);
  double rate = seconds > 0 ? double(counted) / seconds : 0;
  if (counted > 0) state.counters["cpu_us"] = cpu / double(counted);
  const TCpuSplit split = SplitCpu(threadCpuStart, threadCpuEnd, serverThreads, seconds);
  state.counters["srv_cpus"] = split.Server;
  state.counters["cli_cpus"] = split.Clients;
  state.counters["x_goal"] = rate / kGoalRate;
  if (echo) {
    gEchoClientsRate[{threads, clients}] = rate;
    state.counters["x_echo"] = 1;
  } else {
    // The echo's clients are libzmq's: no ratio for the wire-level rows.
    auto it = gEchoClientsRate.find({threads, clients});
    if (!wire && it != gEchoClientsRate.end() && rate > 0) state.counters["x_echo"] = it->second / rate;
    gGoalRows["keepalive, " + std::to_string(clients) + (wire ? " wire-level" : "") + " clients, " +
              std::to_string(threads) + " worker thread" + (threads == 1 ? "" : "s")] = {rate, split};
  }
}

void BM_EchoClients(benchmark::State& state) { ManyClients<TClientGroup>(state, EchoPort(int(state.range(0))), true); }
void BM_KeepAliveClients(benchmark::State& state) {
  ManyClients<TClientGroup>(state, WorkerPort(int(state.range(0))), false);
}
void BM_KeepAliveWireClients(benchmark::State& state) {
  ManyClients<TWireClientGroup>(state, WorkerPort(int(state.range(0))), false);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The echo of each configuration runs right before the keepalive it is compared with.
  for (int threads : {1, 4})
    for (int outstanding : {1, 8, 64}) {
      benchmark::RegisterBenchmark("echo", BM_Echo)->Args({threads, outstanding})->ArgNames({"threads", "outstanding"})->UseRealTime();
      benchmark::RegisterBenchmark("keepalive", BM_KeepAlive)
          ->Args({threads, outstanding})
          ->ArgNames({"threads", "outstanding"})
          ->UseRealTime();
    }
  for (int threads : {1, 4}) {
    benchmark::RegisterBenchmark("echo_clients", BM_EchoClients)
        ->Args({threads, 64})
        ->ArgNames({"threads", "clients"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("keepalive_clients", BM_KeepAliveClients)
        ->Args({threads, 64})
        ->ArgNames({"threads", "clients"})
        ->UseRealTime();
    benchmark::RegisterBenchmark("keepalive_wire_clients", BM_KeepAliveWireClients)
        ->Args({threads, 64})
        ->ArgNames({"threads", "clients"})
        ->UseRealTime();
  }

  int64_t lines = 0;
  {
    TConsoleSink console;
    benchmark::ConsoleReporter reporter(isatty(console.ReportFd())
                                            ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&console.Report());
    reporter.SetErrorStream(&console.Report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, row] : gGoalRows) {
      char busy[200];
      std::snprintf(busy, sizeof busy, "; processors busy: server %.1f (busiest thread %.2f), clients %.1f (%.2f) of %u",
                    row.Cpu.Server, row.Cpu.ServerBusiest, row.Cpu.Clients, row.Cpu.ClientsBusiest,
                    std::thread::hardware_concurrency());
      console.Report() << name << ": ours " << static_cast<long long>(row.Rate) << " requests/s, goal "
                       << static_cast<long long>(kGoalRate) << ", ratio " << row.Rate / kGoalRate << busy << "\n";
    }
    StopServers();
    lines = console.Restore();
  }
  std::printf("console lines of the service server: %lld\n", static_cast<long long>(lines));
  benchmark::Shutdown();
  return 0;
}
