#include "server/App.Worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <poll.h>
#include <random>
#include <thread>

#include "framework/AsciiCase.h"
#include "framework/IdleMemory.h"
#include "framework/StreamInt.h"
#include "json/JsonRtti.h"
#include "platform/Signals.h"
#include "server/ConsoleOut.h"

namespace {

// Text from a request as it may appear on the console: control characters would break
// the one-line-per-request log, so they are shown as '?'.
std::string Printable(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return r;
}

TZMQFrame* FrameOfText(const std::string& s) {
  auto* f = new TZMQFrame(s.size());
  if (!s.empty()) std::memcpy(f->data(), s.data(), s.size());
  return f;
}

void AddFrame(TZMQMsg& m, TZMQFrame* f) {
  if (m.add(f) != 0) {
    delete f;
    throw std::bad_alloc();
  }
}

void KeepMemory(void*, void*) {}

// The reference a frame holds on the memory stream whose bytes it sends.
void ReleaseStream(void*, void* Hint) { delete static_cast<IPtr<IMemoryStream>*>(Hint); }

// Moves one whole message, when one is waiting, from one socket to the other: 1 when a
// message moved, 0 when none was waiting, -1 on a failure (zmq_errno() tells which).
// Part is the caller's empty message, left empty.
int MoveMessage(void* From, void* To, zmq_msg_t& Part) {
  int rc;
  while ((rc = zmq_msg_recv(&Part, From, ZMQ_DONTWAIT)) < 0 && zmq_errno() == EINTR) {
  }
  if (rc < 0) return zmq_errno() == EAGAIN ? 0 : -1;
  for (;;) {
    // The parts of a message arrive together: the ones after the first never wait.
    const bool more = zmq_msg_more(&Part) != 0;
    while ((rc = zmq_msg_send(&Part, To, more ? ZMQ_SNDMORE : 0)) < 0 && zmq_errno() == EINTR) {
    }
    if (rc < 0) return -1;
    if (!more) return 1;
    while ((rc = zmq_msg_recv(&Part, From, 0)) < 0 && zmq_errno() == EINTR) {
    }
    if (rc < 0) return -1;
  }
}

struct TCancelledList {
  std::mutex Lock;
  std::deque<int32_t> Ids;
};
TCancelledList& Cancelled() {
  static TCancelledList* l = new TCancelledList();
  return *l;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void TManualResetEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSet = true;
  FCond.notify_all();
}

void TManualResetEvent::WaitFor() {
  std::unique_lock<std::mutex> lock(FLock);
  FCond.wait(lock, [this] { return FSet; });
}

bool TManualResetEvent::WaitFor(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  return FCond.wait_for(lock, Timeout, [this] { return FSet; });
}

bool TManualResetEvent::IsSet() {
  std::lock_guard<std::mutex> lock(FLock);
  return FSet;
}

// ---------------------------------------------------------------------------------------
// Replies

std::unique_ptr<TZMQMsg> TResponseBuilder::Head() const {
  auto m = std::make_unique<TZMQMsg>();
  AddFrame(*m, IdentityFrame->dup());
  AddFrame(*m, MsgIDFrame->dup());
  return m;
}

std::unique_ptr<TZMQMsg> TResponseBuilder::BuildResponseFrom(const std::string& MimeType,
                                                             const IPtr<IStream>& Raw) const {
  auto m = Head();
  AddFrame(*m, FrameOfText(MimeType));
  int64_t size = Raw ? Raw->GetSize() : 0;
  if (size < 0 || uint64_t(size) > SIZE_MAX) throw EZMQException(std::string("Reply stream too large"));
  auto* body = new TZMQFrame(size_t(size));
  try {
    if (size > 0) {
      Raw->SetPosition(0);
      Raw->ReadBuffer(body->data(), size);
    }
  } catch (...) {
    delete body;
    throw;
  }
  AddFrame(*m, body);
  return m;
}

std::unique_ptr<TZMQMsg> TResponseBuilder::BuildResponseFrom(const std::string& MimeType, const void* Raw,
                                                             size_t Size) const {
  auto m = Head();
  AddFrame(*m, FrameOfText(MimeType));
  AddFrame(*m, new TZMQFrame(const_cast<void*>(Raw), Size, &KeepMemory, nullptr));
  return m;
}

std::unique_ptr<TZMQMsg> TResponseBuilder::BuildResponseTaking(const std::string& MimeType,
                                                               const IPtr<IMemoryStream>& Stream) const {
  const int64_t size = Stream ? Stream->GetSize() : 0;
  if (size <= 0 || !Stream->Memory()) return BuildResponseFrom(MimeType, IPtr<IStream>(Stream));
  if (uint64_t(size) > SIZE_MAX) throw EZMQException(std::string("Reply stream too large"));
  auto m = Head();
  AddFrame(*m, FrameOfText(MimeType));
  // A large reply (a detail of a whole page) is not held twice while it is sent.
  auto hold = std::make_unique<IPtr<IMemoryStream>>(Stream);
  auto* body = new TZMQFrame(Stream->Memory(), size_t(size), &ReleaseStream, hold.get());
  hold.release();
  AddFrame(*m, body);
  return m;
}

std::unique_ptr<TZMQMsg> TResponseBuilder::BuildResponseFrom(const IPtr<IJsonObject>& JSON) const {
  IPtr<IJsonObject> json = JSON ? JSON : TJsonObject::Create(stObject);
  std::string text = json->AsJSon(false, true);
  auto m = Head();
  AddFrame(*m, FrameOfText("application/json"));
  AddFrame(*m, FrameOfText(text));
  return m;
}

std::unique_ptr<TZMQMsg> TResponseBuilder::BuildResponseFrom(const std::string& Name,
                                                             const IPtr<IJsonObject>& JSON) const {
  IPtr<IJsonObject> outer = TJsonObject::Create(stObject);
  outer->AsObject()->PutO(Name, JSON);
  return BuildResponseFrom(outer);
}

IPtr<IJsonObject> CreateErrorReply(int Code, const std::string& Extra) {
  IPtr<IJsonObject> error = TJsonObject::Create(stObject);
  error->AsObject()->PutI("code", Code);
  error->AsObject()->PutS("extra", Extra);
  IPtr<IJsonObject> reply = TJsonObject::Create(stObject);
  reply->AsObject()->PutO("error", error);
  return reply;
}

void AddErrorToReply(IPtr<IJsonObject>& Reply, int Code, const std::string& Extra, IPtr<IJsonObject>& Result) {
  if (!Reply || Reply->GetDataType() != stObject) Reply = TJsonObject::Create(stObject);
  IPtr<IJsonObject> error = TJsonObject::Create(stObject);
  error->AsObject()->PutI("code", Code);
  error->AsObject()->PutS("extra", Extra);
  Reply->AsObject()->PutO("error", error);
  Result = Reply;
}

// ---------------------------------------------------------------------------------------
// Cancelled requests

void AddCancelledRequests(const std::vector<int32_t>& Ids) {
  TCancelledList& l = Cancelled();
  std::lock_guard<std::mutex> lock(l.Lock);
  for (int32_t id : Ids) {
    l.Ids.push_back(id);
    if (l.Ids.size() > MaxCancelledRequests) l.Ids.pop_front();
  }
}

bool TestAndRemoveCancelledRequest(int32_t Id) {
  TCancelledList& l = Cancelled();
  std::lock_guard<std::mutex> lock(l.Lock);
  for (auto it = l.Ids.begin(); it != l.Ids.end(); ++it)
    if (*it == Id) {
      l.Ids.erase(it);
      return true;
    }
  return false;
}

void ClearCancelledRequests() {
  TCancelledList& l = Cancelled();
  std::lock_guard<std::mutex> lock(l.Lock);
  l.Ids.clear();
}

size_t CancelledRequestCount() {
  TCancelledList& l = Cancelled();
  std::lock_guard<std::mutex> lock(l.Lock);
  return l.Ids.size();
}

int32_t RequestIdAsInteger(const std::string& Text) {
  constexpr int32_t NotANumber = -1;
  size_t i = 0;
  bool neg = false;
  if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) neg = Text[i++] == '-';
  if (i >= Text.size()) return NotANumber;
  int64_t v = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < '0' || Text[i] > '9') return NotANumber;
    v = v * 10 + (Text[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) return NotANumber;
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return NotANumber;
  return int32_t(v);
}

// ---------------------------------------------------------------------------------------
// TWorker

TWorker::TWorker(std::string Channel, TZMQContext* Context) : FChannel(std::move(Channel)), FContext(Context) {}

TWorker::~TWorker() = default;

const TRttiType* TWorker::RttiType() {
  static const TRttiType t = RttiClass<TWorker>(
      "App.Worker", "TWorker", RttiTObject(),
      {RttiFieldOf<&TWorker::FChannel>("FChannel"),
       RttiFieldOf<&TWorker::FContext>("FContext", RttiOpaque(TRttiKind::tkPointer, "TZMQContext")),
       RttiFieldOf<&TWorker::FTasks>("FTasks", RttiOpaque(TRttiKind::tkUnknown, "TTaskTable"))});
  return &t;
}

IPtr<IJsonObject> TWorker::ToJson(TJsonRttiContext* ctx) { return ObjectToJson(this, ctx); }

void TWorker::AfterConstruction() { RegisterTasks(); }

void TWorker::RegisterTask(const std::string& Key, TTaskMethod Method) { FTasks[LowerAscii(Key)] = std::move(Method); }

bool TWorker::HasTask(const std::string& Key) const { return FTasks.count(LowerAscii(Key)) != 0; }

bool TWorker::RunTask(const std::string& Key, const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
                      std::unique_ptr<TZMQMsg>& Response) {
  auto it = FTasks.find(LowerAscii(Key));
  if (it == FTasks.end()) return false;
  it->second(Msg, ResponseBuilder, Response);
  return true;
}

std::unique_ptr<TZMQMsg> TWorker::HandleRequest(TZMQFrame& Identity, TZMQFrame& MsgID, TZMQFrame& Payload) {
  TResponseBuilder builder;
  builder.MsgIDFrame = &MsgID;
  builder.IdentityFrame = &Identity;

  if (TestAndRemoveCancelledRequest(RequestIdAsInteger(MsgID.GetasUtf8String())))
    return builder.BuildResponseFrom(CreateErrorReply(WorkerErrors::RequestCancelled, ""));

  IPtr<IJsonObject> request = ParseJSONText(Payload.GetasUtf8String());
  if (!request || request->GetDataType() != stObject) {
    WriteConsoleLine(FChannel + ": ignoring a request that is not a JSON object");
    return nullptr;
  }
  IPtr<IJsonObject> task = request->AsObject()->GetO("task");
  if (!task || task->GetDataType() != stString) {
    WriteConsoleLine(FChannel + ": ignoring a request without a task name");
    return nullptr;
  }
  std::string key = LowerAscii(task->AsString());
  PostConsoleLine(FChannel + ": " + Printable(key));

  auto it = FTasks.find(key);
  if (it == FTasks.end()) return nullptr;
  std::unique_ptr<TZMQMsg> response;
  try {
    it->second(request, builder, response);
  } catch (const Exception& e) {
    WriteConsoleLine(FChannel + ": " + Printable(key) + " failed: " + e.ClassName() + ": " + e.Message());
    return nullptr;
  } catch (const std::exception& e) {
    WriteConsoleLine(FChannel + ": " + Printable(key) + " failed: " + e.what());
    return nullptr;
  } catch (...) {
    WriteConsoleLine(FChannel + ": " + Printable(key) + " failed");
    return nullptr;
  }
  return response;
}

TIdleMemoryKeeper::TIdleMemoryKeeper(std::chrono::milliseconds Delay, std::function<void()> Release)
    : FDelay(Delay), FRelease(std::move(Release)) {}

TIdleMemoryKeeper& TIdleMemoryKeeper::Instance() {
  static auto* keeper = new TIdleMemoryKeeper(DefaultDelay, [] { ReleaseIdleMemory(); });  // outlives the workers
  return *keeper;
}

void TIdleMemoryKeeper::RequestStarted(TClock::time_point Now) {
  std::lock_guard<std::mutex> g(FLock);
  ++FBusy;
  ++FRequests;
  FLastActivity = Now;
}

void TIdleMemoryKeeper::RequestFinished(TClock::time_point Now) {
  std::lock_guard<std::mutex> g(FLock);
  if (FBusy > 0) --FBusy;
  FLastActivity = Now;
}

bool TIdleMemoryKeeper::Waited(TClock::time_point Now) {
  std::unique_lock<std::mutex> g(FLock);
  if (FBusy > 0 || FRequests == FReleasedAfter || Now - FLastActivity < FDelay) return false;
  FReleasedAfter = FRequests;
  // Run outside the lock: requests that start meanwhile are not held up by it.
  g.unlock();
  if (FRelease) FRelease();
  return true;
}

void TWorker::Run() {
  Signals::BlockStopSignals();
  std::unique_ptr<TZMQSocket> socket;
  try {
    socket.reset(FContext->Socket(TZMQSocketType::stDealer));
    socket->connect("inproc://" + FChannel);
    socket->setRcvTimeout(int(TIdleMemoryKeeper::WaitStep.count()));
  } catch (const EZMQException& e) {
    if (!FContext->Terminated()) WriteConsoleLine(FChannel + ": worker not started: " + e.Message());
    return;
  }

  TIdleMemoryKeeper& idle = TIdleMemoryKeeper::Instance();
  bool servedSinceRelease = false;
  // Whether the back end knows this thread is free: it hands a thread a request only after
  // the thread said so, and the thread says so again once it has served that request.
  bool announced = false;
  while (!FContext->Terminated()) {
    TZMQMsg* received = nullptr;
    try {
      if (!announced) {
        socket->send(std::string());
        announced = true;
      }
      int rc = socket->recv(received);
      std::unique_ptr<TZMQMsg> msg(received);
      received = nullptr;
      if (rc < 0) {
        // No request came in time: this thread's kept buffers go, and the process's speed
        // caches and free heap pages once every worker has been idle long enough.
        if (servedSinceRelease && !FContext->Terminated()) {
          ReleaseThreadIdleMemory();
          servedSinceRelease = false;
        }
        if (!FContext->Terminated()) idle.Waited();
        continue;
      }
      servedSinceRelease = true;
      announced = false;
      idle.RequestStarted();
      struct TFinish {
        TIdleMemoryKeeper& Idle;
        ~TFinish() { Idle.RequestFinished(); }
      } finish{idle};
      if (msg->size() < 3) {
        WriteConsoleLine(FChannel + ": ignoring a message of " + std::to_string(msg->size()) + " frames");
        continue;
      }
      std::unique_ptr<TZMQFrame> identity(msg->pop());
      std::unique_ptr<TZMQFrame> msgID(msg->pop());
      std::unique_ptr<TZMQFrame> payload(msg->pop());
      msg.reset();  // frames after the third are ignored

      std::unique_ptr<TZMQMsg> reply = HandleRequest(*identity, *msgID, *payload);
      if (reply) {
        TZMQMsg* out = reply.release();
        try {
          if (socket->send(out) < 0) delete out;
        } catch (...) {
          delete out;
          throw;
        }
      }
    } catch (const EZMQException& e) {
      delete received;
      if (e.errnum == ETERM || FContext->Terminated()) break;
      if (e.errnum == EINTR) continue;
      WriteConsoleLine(FChannel + ": " + e.ClassName() + ": " + e.Message());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const Exception& e) {
      delete received;
      WriteConsoleLine(FChannel + ": " + e.ClassName() + ": " + e.Message());
    } catch (const std::exception& e) {
      delete received;
      WriteConsoleLine(FChannel + ": " + e.what());
    } catch (...) {
      delete received;
      WriteConsoleLine(FChannel + ": unknown failure");
    }
  }
  try {
    socket->setLinger(0);
  } catch (...) {
  }
}

void TWorker::Start(const TWorkerClass& WorkerClass, TZMQContext* Context, int PortRangeStart, int PortRangeEnd,
                    int ThreadCount, const std::string& BackendName, TManualResetEvent& Sync, int& BoundPort,
                    std::string* Problem) {
  TZMQSocket* router = Context->Socket(TZMQSocketType::stRouter);
  router->setMaxMsgSize(MaxRequestFrameSize);
  BoundPort = 0;
  // Ten random draws from a small range may miss its one free port (the control server's
  // range holds the service server's port too): a range of at most ten ports has each of
  // them tried once instead, in random order.
  constexpr int kAttempts = 10;
  std::vector<int> ports;
  const int64_t size = PortRangeEnd <= PortRangeStart ? 1 : int64_t(PortRangeEnd) - PortRangeStart;
  if (size <= kAttempts) {
    for (int64_t k = 0; k < size; ++k) ports.push_back(int(PortRangeStart + k));
    for (size_t k = ports.size(); k > 1; --k) std::swap(ports[k - 1], ports[size_t(DrawPort(0, int(k)))]);
  } else {
    for (int attempt = 0; attempt < kAttempts; ++attempt) ports.push_back(DrawPort(PortRangeStart, PortRangeEnd));
  }
  std::string lastError;
  for (int port : ports) {
    if (port < 1 || port > 65535) {  // no such port: a failed attempt
      lastError = "port " + std::to_string(port) + " is no TCP port";
      continue;
    }
    try {
      router->bind("tcp://127.0.0.1:" + std::to_string(port));
      BoundPort = port;
      break;
    } catch (const EZMQException& e) {
      BoundPort = 0;
      lastError = "port " + std::to_string(port) + ": " + e.Message();
    }
  }
  if (BoundPort <= 0) {
    if (Problem) {
      const std::string range = PortRangeEnd <= PortRangeStart
                                    ? "port " + std::to_string(PortRangeStart)
                                    : "range " + std::to_string(PortRangeStart) + "-" + std::to_string(PortRangeEnd);
      *Problem = "no port of the " + range + " could be bound in " + std::to_string(ports.size()) +
                 (ports.size() == 1 ? " attempt" : " attempts") + " (last: " + lastError + ")";
    }
    return;
  }

  TZMQSocket* backend = Context->Socket(TZMQSocketType::stRouter);
  backend->bind("inproc://" + BackendName);

  ThreadCount = std::clamp(ThreadCount, 1, MaxWorkerThreads);
  std::vector<std::thread> threads;
  auto endThreads = [&] {
    Context->Terminate();
    for (std::thread& t : threads) t.join();
  };
  try {
    for (int i = 0; i < ThreadCount; ++i) {
      std::unique_ptr<TWorker> worker = WorkerClass(BackendName, Context);
      threads.emplace_back([w = std::move(worker)]() mutable {
        w->Run();
        w.reset();
      });
    }
  } catch (...) {
    endThreads();
    throw;
  }
  Sync.SetEvent();

  // The broker returns when the context ends (or a call fails).
  BalanceRequests(*router, *backend);
  const int err = zmq_errno();
  if (err != ETERM && !Context->Terminated())
    WriteConsoleLine(BackendName + ": the proxy ended: " + std::string(zmq_strerror(err)));
  endThreads();
}

int ForwardMessages(TZMQSocket& Frontend, TZMQSocket& Backend) {
  // Messages move in bursts per side: every message waiting is taken before the thread
  // sleeps again, so a busy server pays one wake-up for many requests. A burst has a
  // bound, so that one side cannot hold the other up.
  constexpr int kBurst = 256;
  void* sockets[2] = {Frontend.handle(), Backend.handle()};
  pollfd fds[2] = {};
  for (int i = 0; i < 2; ++i) {
    size_t size = sizeof fds[i].fd;
    if (zmq_getsockopt(sockets[i], ZMQ_FD, &fds[i].fd, &size) != 0) return -1;
    fds[i].events = POLLIN;
  }
  zmq_msg_t part;
  zmq_msg_init(&part);
  // A socket is settled once a receive has found it empty and nothing has been sent to it
  // since: it has taken its pending notices then, so its descriptor signals the next
  // message (or the end of the context). A send may take notices of the socket it sends
  // on, so a socket sent to must be looked at again before the thread sleeps.
  bool settled[2] = {false, false};
  for (bool failed = false; !failed;) {
    for (int side = 0; side < 2 && !failed; ++side) {
      if (settled[side]) continue;
      int n = 0;
      for (; n < kBurst; ++n) {
        const int rc = MoveMessage(sockets[side], sockets[1 - side], part);
        if (rc == 0) break;
        failed = rc < 0;
        if (failed) break;
        settled[1 - side] = false;
      }
      settled[side] = n < kBurst;
    }
    if (failed || !settled[0] || !settled[1]) continue;
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) {
      failed = errno != EINTR;
      continue;
    }
    for (int i = 0; i < 2; ++i) settled[i] = fds[i].revents == 0;
  }
  const int e = errno;  // libzmq's error numbers are errno's
  zmq_msg_close(&part);
  errno = e;
  return -1;
}

int BalanceRequests(TZMQSocket& Frontend, TZMQSocket& Backend) {
  // A bound on the messages taken from one side before the other is looked at again.
  constexpr int kBurst = 256;
  void* const front = Frontend.handle();
  void* const back = Backend.handle();
  // The worker threads that said they are free, the longest waiting first.
  std::deque<std::string> free;
  zmq_msg_t part;
  zmq_msg_init(&part);
  auto receive = [&part](void* From, int Flags) {
    int rc;
    while ((rc = zmq_msg_recv(&part, From, Flags)) < 0 && zmq_errno() == EINTR) {
    }
    return rc;
  };
  auto send = [&part](void* To, int Flags) {
    int rc;
    while ((rc = zmq_msg_send(&part, To, Flags)) < 0 && zmq_errno() == EINTR) {
    }
    return rc;
  };
  // The rest of a message whose first parts have been taken, sent on To after what was
  // sent already (the part in hand first).
  auto passRest = [&](void* From, void* To) {
    for (;;) {
      const bool more = zmq_msg_more(&part) != 0;
      if (send(To, more ? ZMQ_SNDMORE : 0) < 0) return false;
      if (!more) return true;
      if (receive(From, 0) < 0) return false;
    }
  };
  bool failed = false;
  while (!failed) {
    // Requests are taken from the host only while a worker thread is free: the others
    // wait in the front end, and none waits behind a busy thread while another is idle.
    zmq_pollitem_t items[2] = {{back, 0, ZMQ_POLLIN, 0}, {front, 0, ZMQ_POLLIN, 0}};
    if (zmq_poll(items, free.empty() ? 1 : 2, -1) < 0) {
      failed = zmq_errno() != EINTR;
      continue;
    }
    // From the workers: [worker][empty] says the worker is free; anything else is a reply,
    // [worker][host identity][request id][content type][payload], for the front end.
    for (int n = 0; n < kBurst && !failed; ++n) {
      if (receive(back, ZMQ_DONTWAIT) < 0) {
        failed = zmq_errno() != EAGAIN;
        break;
      }
      std::string worker(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
      if (!zmq_msg_more(&part)) continue;  // a bare worker frame carries nothing
      if (receive(back, 0) < 0) {
        failed = true;
        break;
      }
      if (zmq_msg_size(&part) == 0 && !zmq_msg_more(&part)) {
        free.push_back(std::move(worker));
        continue;
      }
      failed = !passRest(back, front);
    }
    // From the host: each request to the free worker that has waited longest.
    for (int n = 0; n < kBurst && !failed && !free.empty(); ++n) {
      if (receive(front, ZMQ_DONTWAIT) < 0) {
        failed = zmq_errno() != EAGAIN;
        break;
      }
      const std::string& worker = free.front();
      int rc;
      while ((rc = zmq_send(back, worker.data(), worker.size(), ZMQ_SNDMORE)) < 0 && zmq_errno() == EINTR) {
      }
      failed = rc < 0 || !passRest(front, back);
      free.pop_front();
    }
  }
  const int e = errno;  // libzmq's error numbers are errno's
  zmq_msg_close(&part);
  errno = e;
  return -1;
}

int DrawPort(int RangeStart, int RangeEnd) {
  static std::mutex lock;
  static std::mt19937 generator(
      uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count() & 0xFFFFFFFFu));
  if (RangeEnd <= RangeStart) return RangeStart;
  std::lock_guard<std::mutex> g(lock);
  std::uniform_int_distribution<int64_t> dist(RangeStart, int64_t(RangeEnd) - 1);
  return int(dist(generator));
}
