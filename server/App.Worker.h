// The worker side of a server: the worker base class with its task table, the start-up
// of a server's sockets and worker threads, the wire protocol, the reply builders, the
// error reply JSON and the process-wide list of cancelled request ids.
//
// Wire protocol: the host sends [request id][JSON payload] to the server's ROUTER; a
// worker thread receives [identity][request id][payload] from the back end, runs the
// handler that the payload's "task" names and sends [identity][request id][content
// type][payload] back. Replies are matched to requests by the request id only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "json/jsonobject.h"
#include "server/ParameterParser.h"
#include "server/zmqobjects.h"

struct IStream;

// Error codes of the error reply {"error": {"code": ..., "extra": ...}}.
namespace WorkerErrors {
inline constexpr int RecipeMissing = 100;
inline constexpr int NoProcessId = 101;
inline constexpr int TargetFolderNotCreatable = 102;
inline constexpr int ProcessItemsNotLoadable = 104;
inline constexpr int ProcessWriteFailed = 105;
// A photo the request names cannot be read ("detail"; "extra" names it). "apply" answers the
// same code for a missing photo.
inline constexpr int SourceNotReadable = 105;
inline constexpr int NoProcessMeta = 106;
inline constexpr int RecipeNotLoadable = 108;
inline constexpr int BookNotLoadable = 109;
inline constexpr int RequestCancelled = 111;
}  // namespace WorkerErrors

// The largest request frame a server accepts; a peer that sends a bigger one is
// disconnected by the socket before the frame is buffered.
inline constexpr int64_t MaxRequestFrameSize = 64 * 1024 * 1024;

// The most worker threads one server runs (MaxServerWorkerThreads, ParameterParser.h); a
// larger count asked for is cut to this.
inline constexpr int MaxWorkerThreads = MaxServerWorkerThreads;

// A manual-reset event: once set, every wait returns at once.
class TManualResetEvent {
 public:
  void SetEvent();
  void WaitFor();
  // False when the time ran out before the event was set.
  bool WaitFor(std::chrono::milliseconds Timeout);
  bool IsSet();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSet = false;
};

// Builds replies to the request being served. The two frames stay owned by the worker
// loop; the builders copy them.
struct TResponseBuilder {
  TZMQFrame* MsgIDFrame = nullptr;
  TZMQFrame* IdentityFrame = nullptr;

  // [identity][request id][MimeType][the whole content of Raw, read from its start].
  std::unique_ptr<TZMQMsg> BuildResponseFrom(const std::string& MimeType, const IPtr<IStream>& Raw) const;
  // As above over the caller's memory, which is not copied: it must stay alive until
  // the reply has been sent.
  std::unique_ptr<TZMQMsg> BuildResponseFrom(const std::string& MimeType, const void* Raw, size_t Size) const;
  // As the stream form, the frame taking the stream's own bytes instead of a copy of them:
  // the stream lives until the reply has been sent, and the caller writes no more to it.
  std::unique_ptr<TZMQMsg> BuildResponseTaking(const std::string& MimeType, const IPtr<IMemoryStream>& Stream) const;
  // [identity][request id]["application/json"][compact 7-bit JSON text]; nil is sent as {}.
  std::unique_ptr<TZMQMsg> BuildResponseFrom(const IPtr<IJsonObject>& JSON) const;
  // The JSON under the key Name of a new object.
  std::unique_ptr<TZMQMsg> BuildResponseFrom(const std::string& Name, const IPtr<IJsonObject>& JSON) const;

 private:
  std::unique_ptr<TZMQMsg> Head() const;
};

// {"error": {"code": Code, "extra": Extra}}.
IPtr<IJsonObject> CreateErrorReply(int Code, const std::string& Extra);
// Puts "error" into Reply (a new object when Reply is nil or no object), keeping its
// other members; Result is the same object.
void AddErrorToReply(IPtr<IJsonObject>& Reply, int Code, const std::string& Extra, IPtr<IJsonObject>& Result);

// The cancelled request ids, shared by every worker thread of both servers. The list
// keeps the most recent MaxCancelledRequests ids: a cancellation whose request was
// served before it came would otherwise stay forever and hit a later request that
// happens to reuse the id.
inline constexpr size_t MaxCancelledRequests = 1024;
void AddCancelledRequests(const std::vector<int32_t>& Ids);
// True (and the first occurrence removed) when Id was cancelled.
bool TestAndRemoveCancelledRequest(int32_t Id);
void ClearCancelledRequests();
size_t CancelledRequestCount();

// The request id as a signed 32-bit number, matched against the cancelled ids; a frame
// that is not a decimal number in that range counts as -1.
int32_t RequestIdAsInteger(const std::string& Text);

class TWorker;
class TJsonRttiContext;
struct TRttiType;

// Runs a task: the parsed request, the builder, and the reply to send (nil: none).
using TTaskMethod =
    std::function<void(const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder, std::unique_ptr<TZMQMsg>& Response)>;

// Makes a worker of a concrete class for a back end and a context.
using TWorkerClass = std::function<std::unique_ptr<TWorker>(const std::string& Channel, TZMQContext* Context)>;

class TWorker : public TObject {
 public:
  // Stores the channel and context; the task table is filled by RegisterTasks once the
  // object is complete (AfterConstruction), so construct workers with New<>.
  TWorker(std::string Channel, TZMQContext* Context);
  ~TWorker() override;

  void AfterConstruction() override;
  // Fills the task table; nothing here.
  virtual void RegisterTasks() {}

  // Stores Method under the lower-cased Key, replacing an entry of the same key.
  void RegisterTask(const std::string& Key, TTaskMethod Method);
  // A handler that is a method of the worker class W.
  template <class W>
  void RegisterTask(const std::string& Key,
                    void (W::*Method)(const IPtr<IJsonObject>&, const TResponseBuilder&, std::unique_ptr<TZMQMsg>&)) {
    W* self = static_cast<W*>(this);
    RegisterTask(Key, [self, Method](const IPtr<IJsonObject>& Msg, const TResponseBuilder& RB,
                                     std::unique_ptr<TZMQMsg>& Response) { (self->*Method)(Msg, RB, Response); });
  }
  bool HasTask(const std::string& Key) const;
  // Runs the handler of another task of the table for this request (a task that falls
  // back on another); false when the table has no such task.
  bool RunTask(const std::string& Key, const IPtr<IJsonObject>& Msg, const TResponseBuilder& ResponseBuilder,
               std::unique_ptr<TZMQMsg>& Response);
  size_t TaskCount() const { return FTasks.size(); }

  const std::string& Channel() const { return FChannel; }
  TZMQContext* Context() const { return FContext; }

  // Serves one request: the cancellation check, the task lookup (with its console line)
  // and the handler. The reply to send, or nil. A malformed request or a failing
  // handler is logged and gets no reply.
  std::unique_ptr<TZMQMsg> HandleRequest(TZMQFrame& Identity, TZMQFrame& MsgID, TZMQFrame& Payload);

  // Receives and serves requests on a DEALER connected to the back end until the
  // context ends, saying on the back end when it is free for the next request.
  void Run();

  // Sets up a server in Context and serves until the context ends: binds a ROUTER on
  // 127.0.0.1 to a port drawn from [PortRangeStart, PortRangeEnd) (up to 10 attempts; a
  // range of at most 10 ports has each of them tried once, in random order),
  // binds the back end "inproc://"+BackendName (a ROUTER), starts ThreadCount worker
  // threads with workers of WorkerClass, sets Sync and runs the broker (BalanceRequests). BoundPort is 0 when no port
  // could be bound; then Start returns at once without setting Sync, and Problem (when
  // given) says why in one line. Once the context has ended, Start waits for its worker
  // threads before it returns.
  static void Start(const TWorkerClass& WorkerClass, TZMQContext* Context, int PortRangeStart, int PortRangeEnd,
                    int ThreadCount, const std::string& BackendName, TManualResetEvent& Sync, int& BoundPort,
                    std::string* Problem = nullptr);
  // The worker object as JSON, its fields by name (diagnostic dumps); through ctx or a
  // temporary context.
  IPtr<IJsonObject> ToJson(TJsonRttiContext* ctx = nullptr);
  // The field descriptors of the class (FChannel; the context pointer and the task table
  // have no JSON form and are written as null).
  static const TRttiType* RttiType();

  template <class W>
  static TWorkerClass ClassOf() {
    return [](const std::string& Channel, TZMQContext* Context) {
      return std::unique_ptr<TWorker>(New<W>(Channel, Context));
    };
  }

 private:
  std::string FChannel;
  TZMQContext* FContext;
  std::unordered_map<std::string, TTaskMethod> FTasks;
};

// A plain two-way proxy (the servers hand requests out with BalanceRequests): moves every
// message (all its parts, in order) that arrives on one socket to the other, in both
// directions, until the context ends or a call fails; then returns -1 with zmq_errno()
// telling why (ETERM when the context ended).
int ForwardMessages(TZMQSocket& Frontend, TZMQSocket& Backend);

// The broker of a server: hands each request from the host (Frontend, a ROUTER) to a
// worker thread that is free, the one that has waited longest, through the back end (a
// ROUTER the worker threads' DEALERs connect to). A worker thread says it is free by
// sending one empty frame, when it starts and after each request it has served; requests
// wait in the front end while every thread is busy. Replies go back to the host as the
// workers send them. Runs until the context ends or a call fails; then returns -1 with
// zmq_errno() telling why (ETERM when the context ended).
int BalanceRequests(TZMQSocket& Frontend, TZMQSocket& Backend);

// A uniformly drawn port in [RangeStart, RangeEnd) (RangeStart itself when both are
// equal), from the process-wide generator seeded from the clock.
int DrawPort(int RangeStart, int RangeEnd);

// Gives memory back once the workers have had nothing to do for a while: a background
// worker kept running by the desktop should not keep what a burst of large pictures left
// behind. Worker threads wait for a request at most WaitStep at a time; a thread whose
// wait ran out releases its own kept buffers, and the first one to find every worker idle
// for Delay since the last request ended runs Release (the process's speed caches and the
// heap trim, ReleaseIdleMemory) once for that idle period.
class TIdleMemoryKeeper {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds WaitStep{500};
  static constexpr std::chrono::milliseconds DefaultDelay{2000};

  TIdleMemoryKeeper(std::chrono::milliseconds Delay, std::function<void()> Release);
  // The process's keeper (DefaultDelay, ReleaseIdleMemory).
  static TIdleMemoryKeeper& Instance();

  void RequestStarted(TClock::time_point Now = TClock::now());
  void RequestFinished(TClock::time_point Now = TClock::now());
  // A worker's wait for a request ran out. True when this call ran Release.
  bool Waited(TClock::time_point Now = TClock::now());

 private:
  const std::chrono::milliseconds FDelay;
  const std::function<void()> FRelease;
  std::mutex FLock;
  int FBusy = 0;
  uint64_t FRequests = 0;  // requests started so far
  uint64_t FReleasedAfter = 0;  // FRequests when Release last ran
  TClock::time_point FLastActivity{};
};
