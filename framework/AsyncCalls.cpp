/*
 * Moves work between threads: RunAsync sends a job to the pool or to a thread of its own, and
 * RunSync puts a call into another thread's mailbox. WaitForAsyncRequest waits for the job's event
 * through the waiting thread's mailbox, so calls that RunSync queued there run during the wait.
 * The main thread is also reached through its dispatcher, which serves the message sink, the idle
 * queue and the nudges to drain its mailbox.
 */
#include "framework/AsyncCalls.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>

#include "platform/MainThread.h"
#include "platform/SystemThreadPool.h"
#include "platform/ThreadMailbox.h"

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// TAsyncRequest

TAsyncRequest::TAsyncRequest(void* Param, TAsyncProcRef Proc, TAsyncFlags AFlags)
    : FEvt(std::make_unique<TWaitEvent>()), FData(Param), FProcRef(std::move(Proc)), FFlags(AFlags) {}

// Runs on whichever thread drops the last reference. The procedure goes first, so its captures are
// released while Data still exists.
TAsyncRequest::~TAsyncRequest() {
  FProcRef = nullptr;
  if ((FFlags & afFreeRequestDataAsObject) && FData) {
    try {
      static_cast<TObject*>(FData)->Free();
    } catch (...) {
      // A data object that refuses to go stays; the request ends all the same.
    }
  }
}

bool TAsyncRequest::IsCompleted() { return FEvt->IsSet(); }

void TAsyncRequest::Execute() {
  try {
    if (FProcRef) FProcRef(FData);
  } catch (...) {
    // The job failed; whoever waits still learns that it finished.
  }
  // The flag is read before the event is set, and the reference that RunAsync took for an
  // unobserved request is given back last, so no field is touched after the release.
  const bool unobserved = FFlags & afUnobserved;
  FEvt->Set();
  if (unobserved) _Release();
}

// ---------------------------------------------------------------------------------------
// RunAsync, WaitForAsyncRequest

IPtr<IAsyncRequest> RunAsync(TAsyncProcRef Proc, void* Data, TAsyncFlags Flags) {
  auto* request = New<TAsyncRequest>(Data, std::move(Proc), Flags);
  IPtr<IAsyncRequest> result(request);
  if (Flags & afUnobserved) request->_AddRef();
  // The job holds the request until it has finished, whatever the caller does.
  IPtr<IAsyncRequest> held = result;
  auto job = [request, held]() mutable {
    request->Execute();
    held = nullptr;
  };
  try {
    if (Flags & afVclThread) {
      std::thread([job]() mutable {
        TThreadMailbox::ForCurrentThread();
        job();
      }).detach();
    } else {
      uint32_t poolFlags = 0;
      if (Flags & afExecuteLongFunction) poolFlags |= TSystemThreadPool::wfLongFunction;
      if (Flags & afPersistent) poolFlags |= TSystemThreadPool::wfPersistent;
      TSystemThreadPool::Instance().Queue(job, poolFlags);
    }
  } catch (...) {
    // Execute will not run for a job that could not be started, so the reference it would have
    // released is given back here.
    if (Flags & afUnobserved) request->_Release();
    throw;
  }
  return result;
}

void ProcessMainThreadCalls() {
  TMainThread& mt = TMainThread::Instance();
  if (mt.IsMainThread() && mt.QueuedCount() > 0) mt.RunOnce(std::chrono::milliseconds(0));
}

TWaitResult WaitForAsyncRequest(const IPtr<IAsyncRequest>& Request, uint32_t Timeout) {
  if (!Request) return wrError;
  TWaitEvent* event = Request->AsyncWaitHandle();
  if (!event) return wrError;
  const bool onMain = TMainThread::Instance().IsMainThread();
  const bool dispatch = onMain && (Request->Flags() & afDispatchMessages);
  std::shared_ptr<TThreadMailbox> mailbox =
      onMain ? TThreadMailbox::ForMainThread() : TThreadMailbox::ForCurrentThread();

  using TClock = TThreadMailbox::TClock;
  std::optional<TClock::time_point> deadline;
  if (Timeout != AsyncWaitInfinite) deadline = TClock::now() + std::chrono::milliseconds(Timeout);
  // A dispatching wait is cut into turns of about 5 ms: with a Timeout of 12 it looks again after
  // roughly 5, 10 and 12 ms. A Timeout outcome may therefore be only the end of a turn, and the
  // deadline decides whether wrTimeout is answered.
  for (;;) {
    std::optional<TClock::time_point> until = deadline;
    if (dispatch) {
      ProcessMainThreadCalls();
      // The dispatcher cannot wake this wait: look at its queue again soon.
      const TClock::time_point soon = TClock::now() + 5ms;
      if (!until || soon < *until) until = soon;
    }
    switch (mailbox->WaitAlertable(event, until)) {
      case TThreadMailbox::TWaitOutcome::Signaled:
        return wrSignaled;
      case TThreadMailbox::TWaitOutcome::Mail:
        continue;
      case TThreadMailbox::TWaitOutcome::Timeout:
        if (deadline && TClock::now() >= *deadline) return wrTimeout;
        continue;
    }
  }
}

// ---------------------------------------------------------------------------------------
// RunSync

namespace {
// One waiting RunSync: how its call ended.
struct TSyncState {
  enum class TOutcome { Pending, Ran, Discarded };

  void Finish(TOutcome outcome) {
    std::lock_guard<std::mutex> lock(Mutex);
    Outcome = outcome;
    Cond.notify_all();
  }
  // True when the call ended, false when Timeout passed first.
  bool WaitFor(std::optional<std::chrono::milliseconds> Timeout) {
    std::unique_lock<std::mutex> lock(Mutex);
    auto ended = [&] { return Outcome != TOutcome::Pending; };
    if (!Timeout) {
      Cond.wait(lock, ended);
      return true;
    }
    return Cond.wait_for(lock, *Timeout, ended);
  }

  std::mutex Mutex;
  std::condition_variable Cond;
  TOutcome Outcome = TOutcome::Pending;
  std::exception_ptr Error;
};

// The main thread drains its mailbox when its loop serves this call, or earlier when it
// waits alertably; whichever comes first finds the mail.
void NudgeMainThread(const std::shared_ptr<TThreadMailbox>& mailbox) {
  TMainThread::Instance().Post([mailbox] { mailbox->Drain(); });
}
}  // namespace

bool RunSync(std::thread::id ThreadID, TAsyncProcRef Proc, void* Data, uint32_t Flags) {
  if (!Proc) return true;
  const bool noWait = Flags & RunSyncNoWait;
  const bool toSelf = ThreadID == std::this_thread::get_id();
  // A thread waiting here for its own mailbox would block forever, as nobody else drains it. The
  // call runs directly instead, and its exception passes straight to the caller.
  if (toSelf && !noWait) {
    Proc(Data);
    return true;
  }
  TMainThread& mt = TMainThread::Instance();
  const bool toMain = ThreadID == mt.MainThreadId();
  if (toMain && (Flags & RunSyncSynchronize)) {
    if (noWait) {
      if (mt.Stopped()) return false;
      mt.Post([Proc, Data] { Proc(Data); });
    } else {
      mt.Send([Proc, Data] { Proc(Data); });
    }
    return true;
  }

  std::shared_ptr<TThreadMailbox> mailbox = toMain   ? TThreadMailbox::ForMainThread()
                                            : toSelf ? TThreadMailbox::ForCurrentThread()
                                                     : TThreadMailbox::Find(ThreadID);
  if (!mailbox) return false;
  if (noWait) {
    if (!mailbox->Post([Proc, Data] { Proc(Data); })) return false;
    if (toMain) NudgeMainThread(mailbox);
    return true;
  }

  // Shared by the caller and the mail: the caller can wake and return while Finish is still
  // notifying in the target thread, so the state must outlive this stack frame.
  auto state = std::make_shared<TSyncState>();
  uint64_t ticket = 0;
  auto run = [state, Proc, Data] {
    try {
      Proc(Data);
    } catch (...) {
      state->Error = std::current_exception();
    }
    state->Finish(TSyncState::TOutcome::Ran);
  };
  auto discard = [state] { state->Finish(TSyncState::TOutcome::Discarded); };
  if (!mailbox->Post(run, discard, &ticket)) return false;
  if (toMain) NudgeMainThread(mailbox);

  for (;;) {
    // For the main thread the wait wakes every 20 ms to see whether its loop has stopped; for
    // other threads it has no limit and ends when the mail is run or discarded.
    if (state->WaitFor(toMain ? std::optional<std::chrono::milliseconds>(20ms) : std::nullopt)) break;
    // The main loop has stopped for good: like a send after the stop, the caller runs
    // the call itself instead of waiting for a loop that is gone.
    if (mt.Stopped() && mailbox->Revoke(ticket)) {
      // This direct call depends on Revoke having withdrawn the mail, or Proc would run twice.
      // When Revoke answers false, the loop goes on waiting for Finish.
      Proc(Data);
      return true;
    }
  }
  if (state->Outcome == TSyncState::TOutcome::Discarded) return false;
  // The mail stores Error before Finish locks the mutex, and WaitFor has since locked the same
  // mutex, so the exception is visible here.
  if (state->Error) std::rethrow_exception(state->Error);
  return true;
}

// ---------------------------------------------------------------------------------------
// TMessageSink, TIdleQueue

void TMessageSink::Post(TAsyncProcRef Proc, void* Param) {
  if (!Proc) return;
  FDispatcher.Post([Proc, Param] { Proc(Param); });
}

TIdleQueue::TIdleQueue(TMainThread& Dispatcher) : FDispatcher(Dispatcher) {
  FHookId = FDispatcher.AddIdleHook([this] { Idle(); });
}

// The hook captured this queue, so it must be gone before the queue's fields are destroyed.
TIdleQueue::~TIdleQueue() { FDispatcher.RemoveIdleHook(FHookId); }

void TIdleQueue::Post(TAsyncProcRef AProc, void* Param, bool AllowCoalesce) {
  if (!AProc) return;
  std::lock_guard<std::mutex> lock(FLock);
  FQueue.push_back({std::move(AProc), Param, AllowCoalesce});
}

size_t TIdleQueue::Count() {
  std::lock_guard<std::mutex> lock(FLock);
  return FQueue.size();
}

void TIdleQueue::Idle(bool Done) {
  // With a delay of 100 ms, a turn at 0 starts the stopwatch, one at 50 returns, and one at 100
  // stops it and runs an entry. Even with a delay of 0, one turn starts the stopwatch and only the
  // next runs something.
  if (!Done) {
    if (!FSwRunning) {
      FSwRunning = true;
      FSwStart = TClock::now();
      return;
    }
    if (TClock::now() - FSwStart < ActionUpdateDelay()) return;
    FSwRunning = false;
  }
  // An entry is taken under the lock but run outside it, so a procedure may call Post. The turn
  // goes on while the entry just run allows coalescing and others were left when it was taken:
  // with A and B coalescing, C not, and D behind them, one turn runs A, B and C.
  for (;;) {
    TIdleProc entry;
    size_t remaining;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FQueue.empty()) return;
      entry = std::move(FQueue.front());
      FQueue.pop_front();
      remaining = FQueue.size();
    }
    try {
      entry.Proc(entry.Param);
    } catch (...) {
      // An idle procedure's failure must not end the main loop's turn for the others.
    }
    if (!entry.Colaesce || remaining == 0) return;
  }
}

// Made on the first call and never deleted, so the reference stays usable while static objects are
// destroyed at exit.
TMessageSink& GetMessageSink() {
  static TMessageSink* sink = new TMessageSink(TMainThread::Instance());
  return *sink;
}

TIdleQueue& GetIdleQueue() {
  static TIdleQueue* queue = new TIdleQueue(TMainThread::Instance());
  return *queue;
}
