// The main-thread dispatcher: other threads hand calls to the main thread, which runs
// them when its loop serves a turn (RunOnce).
//
//  - Post(call): queues the call and returns at once.
//  - Send(call): runs the call on the main thread and waits until it has run. On the main
//    thread itself the call runs at once. An exception the call raises is caught on the
//    main thread and raised again in the sender.
//  - Idle hooks run on a turn that finds no call queued.
//  - RunOnce(timeout): one turn of the loop: waits up to timeout for calls, runs the
//    calls queued at that moment (calls queued by them wait for the next turn), or, when
//    there were none, the idle hooks. The server's main loop calls it over and over; tests
//    call it to drive the dispatcher step by step.
//
// Calls queue from the start, before any loop serves them: a thread that calls Send
// waits until the main thread serves a turn, or until Stop.
//
// Stop() ends the serving for good (until Restart), so that nobody blocks on a loop that
// no longer runs. After Stop:
//  - Send runs the call at once on the calling thread (inline), and so do the senders
//    that were still waiting in the queue when Stop came;
//  - Post drops the call (and so are the posted calls still queued), because nobody
//    would ever run it;
//  - RunOnce does nothing and answers false.
// A program that runs no loop at all stops the dispatcher at start, and the main loop
// stops it when it leaves, so that a worker that notifies during shut-down finishes.
//
// Exceptions raised by posted calls and idle hooks are discarded: they must not end the
// main loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TMainThread {
 public:
  using TCall = std::function<void()>;

  // A dispatcher whose main thread is the constructing thread. Destroy it only when no
  // other thread uses it any more.
  TMainThread();
  ~TMainThread();
  TMainThread(const TMainThread&) = delete;
  TMainThread& operator=(const TMainThread&) = delete;

  // The process-wide dispatcher. It is made while the program starts, so its main thread
  // is the thread that runs main(); it lives until the process ends.
  static TMainThread& Instance();

  // Makes the calling thread the main thread.
  void MarkMainThread();
  bool IsMainThread() const;
  std::thread::id MainThreadId() const;

  void Post(TCall Call);
  void Send(TCall Call);

  // Answers the id to remove the hook with.
  int AddIdleHook(TCall Hook);
  // An unknown id is ignored. A hook removed during a turn does not run later in it.
  void RemoveIdleHook(int Id);

  // Serves one turn; answers true when it ran at least one queued call.
  bool RunOnce(std::chrono::milliseconds Timeout = std::chrono::milliseconds(0));
  // Bounds the wait of RunOnce: Limit answers the milliseconds until something the idle
  // hooks serve falls due (a timer), -1 for nothing. Null removes it.
  void SetWaitLimit(std::function<int64_t()> Limit);

  void Stop();
  bool Stopped() const;
  // Serves again after Stop (for tests and for a loop that starts again).
  void Restart();

  // The number of calls waiting for a turn.
  size_t QueuedCount() const;

 private:
  struct TEntry;
  struct THook {
    int Id;
    std::shared_ptr<TCall> Call;
  };

  mutable std::mutex FMutex;
  std::condition_variable FWake;  // a call was queued, or Stop
  std::condition_variable FDone;  // a sent call has run, or was handed back by Stop
  std::deque<std::shared_ptr<TEntry>> FQueue;
  std::vector<THook> FHooks;
  std::shared_ptr<std::function<int64_t()>> FWaitLimit;
  int FNextHookId = 1;
  bool FStopped = false;
  std::thread::id FMainThread;
};
