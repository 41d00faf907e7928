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
// goal for keepalive is at most 1.5).
//
// The server's console line per request goes to a pipe that a thread drains, as the
// host reads the console; the report itself keeps the original standard output.
//
//   bench/server_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/App.Server.h"
#include "server/zmqobjects.h"

namespace {

using TClock = std::chrono::steady_clock;

const std::string kKeepAlive = "{\"task\":\"keepalive\"}";
constexpr int kReplyTimeoutMs = 5000;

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
  if (failed) return;
  for (int i = 0; i < outstanding; ++i)
    if (client.Receive() < 0) {
      state.SkipWithError("a reply is missing");
      return;
    }

  state.SetItemsProcessed(state.iterations());
  if (!latencies.empty()) {
    auto at = [&](double q) {
      size_t k = std::min(latencies.size() - 1, size_t(q * double(latencies.size())));
      std::nth_element(latencies.begin(), latencies.begin() + std::ptrdiff_t(k), latencies.end());
      return latencies[k];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }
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

  int64_t lines = 0;
  {
    TConsoleSink console;
    benchmark::ConsoleReporter reporter(isatty(console.ReportFd())
                                            ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&console.Report());
    reporter.SetErrorStream(&console.Report());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    StopServers();
    lines = console.Restore();
  }
  std::printf("console lines of the service server: %lld\n", static_cast<long long>(lines));
  benchmark::Shutdown();
  return 0;
}
