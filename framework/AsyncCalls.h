// Running a procedure somewhere else and meeting it again.
//
//  - RunAsync starts a job on a pool thread (or on a thread of its own) and answers a
//    waitable request; WaitForAsyncRequest waits for it.
//  - RunSync runs a procedure inside a given thread and by default waits until it ran.
//    The target runs it when it next waits "alertably": the main thread when its loop
//    serves a turn or when it waits in WaitForAsyncRequest; any other thread when it
//    waits in WaitForAsyncRequest (or otherwise drains its mailbox, as idle pool threads
//    do). A target thread that has ended, or never had a mailbox, makes RunSync fail
//    (false) rather than block.
//  - The message sink runs posted procedures on the main thread; the idle queue runs
//    them one per idle turn of the main thread's loop, paced by the idle delay.
//
//   IPtr<IAsyncRequest> r = RunAsync([](void* d) { Load(d); }, data, afExecuteLongFunction);
//   if (WaitForAsyncRequest(r, 5000) == wrSignaled) ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/InterfaceImp.h"

class TWaitEvent;
class TMainThread;

using TAsyncProcRef = std::function<void(void* Data)>;

using TAsyncFlags = uint32_t;
// The job runs long: it gets a pool thread of its own.
inline constexpr TAsyncFlags afExecuteLongFunction = 1;
// WaitForAsyncRequest on the main thread lets the main thread's queued calls run.
inline constexpr TAsyncFlags afDispatchMessages = 2;
// The request frees its Data (a pointer to a TObject) with itself.
inline constexpr TAsyncFlags afFreeRequestDataAsObject = 4;
// The request keeps itself alive until the job has finished; the caller may drop it.
inline constexpr TAsyncFlags afUnobserved = 8;
// The job runs on the pool's persistent thread, after the persistent jobs before it.
inline constexpr TAsyncFlags afPersistent = 0x10;
// The job runs on a new thread of its own instead of the pool.
inline constexpr TAsyncFlags afVclThread = 0x20;

enum class TWaitResult : uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3, wrIOCompletion = 4 };
inline constexpr TWaitResult wrSignaled = TWaitResult::wrSignaled;
inline constexpr TWaitResult wrTimeout = TWaitResult::wrTimeout;
inline constexpr TWaitResult wrAbandoned = TWaitResult::wrAbandoned;
inline constexpr TWaitResult wrError = TWaitResult::wrError;
inline constexpr TWaitResult wrIOCompletion = TWaitResult::wrIOCompletion;

// A timeout of WaitForAsyncRequest that never ends.
inline constexpr uint32_t AsyncWaitInfinite = 0xFFFFFFFFu;

struct IAsyncRequest : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3AA60CDD-C998-443F-9E82-B384ED054E09}");
  // The job's Data.
  virtual void* AsyncState() = 0;
  // Set once the job has finished; lives as long as the request.
  virtual TWaitEvent* AsyncWaitHandle() = 0;
  virtual bool IsCompleted() = 0;
  virtual TAsyncFlags Flags() = 0;
};

class TAsyncRequest : public TInterfacedObject, public IAsyncRequest {
 public:
  TAsyncRequest(void* Param, TAsyncProcRef Proc, TAsyncFlags AFlags);
  ~TAsyncRequest() override;

  PWK_QUERY_INTERFACES(TInterfacedObject, IAsyncRequest)

  void* AsyncState() override { return FData; }
  TWaitEvent* AsyncWaitHandle() override { return FEvt.get(); }
  bool IsCompleted() override;
  TAsyncFlags Flags() override { return FFlags; }

  // The job: runs the procedure (its exception is discarded), signals, and lets go of
  // the unobserved request's reference to itself.
  void Execute();

 private:
  std::unique_ptr<TWaitEvent> FEvt;
  void* FData;
  TAsyncProcRef FProcRef;
  TAsyncFlags FFlags;
};

// Starts Proc(Data) (a nil Proc completes at once) and answers the request.
IPtr<IAsyncRequest> RunAsync(TAsyncProcRef Proc, void* Data, TAsyncFlags Flags = 0);

// Waits (alertably: calls queued to the waiting thread run meanwhile) until the request
// has finished or Timeout milliseconds have passed. wrError for a nil request.
TWaitResult WaitForAsyncRequest(const IPtr<IAsyncRequest>& Request, uint32_t Timeout = AsyncWaitInfinite);

// RunSync flags: return at once instead of waiting until the procedure ran; for the main
// thread, use the main-thread dispatcher's own queue.
inline constexpr uint32_t RunSyncNoWait = 1;
inline constexpr uint32_t RunSyncSynchronize = 2;

// Runs Proc(Data) in the thread ThreadID: at once when that is the calling thread and
// the call waits; otherwise queued to that thread, and without RunSyncNoWait the caller
// waits until it ran (an exception it raised is raised again in the caller). False when
// the thread cannot take the call: it has no mailbox, or it ended before running it.
bool RunSync(std::thread::id ThreadID, TAsyncProcRef Proc, void* Data, uint32_t Flags = 0);

// On the main thread: runs the calls queued to the main-thread dispatcher now (one turn);
// elsewhere nothing.
void ProcessMainThreadCalls();

// Runs posted procedures on its dispatcher's main thread.
class TMessageSink : public TObject {
 public:
  explicit TMessageSink(TMainThread& Dispatcher) : FDispatcher(Dispatcher) {}
  void Post(TAsyncProcRef Proc, void* Param);

 private:
  TMainThread& FDispatcher;
};

// Procedures run when the main thread's loop falls idle: one per idle turn, or, when an
// entry allows coalescing, together with the entries after it in the same turn.
//
// The loop's idle turns come back to back while nothing else happens, so the queue paces
// itself: a turn that is not done (the dispatcher's idle hook) only starts the queue's
// stopwatch when it is not running, and a later such turn runs an entry only once
// ActionUpdateDelay has passed since; running resets the stopwatch. A done turn
// (Idle(true)) runs at once.
class TIdleQueue : public TObject {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TIdleQueue(TMainThread& Dispatcher);
  ~TIdleQueue() override;

  void Post(TAsyncProcRef AProc, void* Param, bool AllowCoalesce = false);
  size_t Count();
  // One idle turn; the dispatcher's idle hook calls it with Done false.
  void Idle(bool Done = false);

  // The application's idle delay (0 ms unless set, as the application starts with).
  std::chrono::milliseconds ActionUpdateDelay() const { return FActionUpdateDelay.load(); }
  void SetActionUpdateDelay(std::chrono::milliseconds Value) { FActionUpdateDelay.store(Value); }

 private:
  struct TIdleProc {
    TAsyncProcRef Proc;
    void* Param;
    bool Colaesce;
  };

  TMainThread& FDispatcher;
  int FHookId;
  std::mutex FLock;
  std::deque<TIdleProc> FQueue;
  std::atomic<std::chrono::milliseconds> FActionUpdateDelay{std::chrono::milliseconds(0)};
  // The stopwatch; only the main thread's idle turns touch it.
  bool FSwRunning = false;
  TClock::time_point FSwStart;
};

// The process-wide message sink and idle queue, on the process's main-thread dispatcher.
TMessageSink& GetMessageSink();
TIdleQueue& GetIdleQueue();
