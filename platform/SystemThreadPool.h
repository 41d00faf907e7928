// The process-wide pool of worker threads that work items are queued to.
//
// The pool grows on demand: an item goes to an idle thread, or to a new one while the
// pool is below its limit, or waits for the next thread that becomes free. An item
// marked long-running always gets a thread of its own (up to a hard limit), so that
// long work cannot hold up short items. Idle threads end after a while. Items marked
// persistent run, in the order they came, on one thread that never ends.
//
// Every pool thread has a mailbox (ThreadMailbox.h) and drains it while it is idle, so
// calls queued to it run even when it has no work. An item's exception is discarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TSystemThreadPool {
 public:
  using TWork = std::function<void()>;

  static constexpr uint32_t wfLongFunction = 1;
  static constexpr uint32_t wfPersistent = 2;

  // The process-wide pool; it lives until the process ends.
  static TSystemThreadPool& Instance();

  void Queue(TWork Work, uint32_t Flags = 0);

  // Threads alive, busy or idle (the persistent one included once started).
  size_t ThreadCount() const;

 private:
  struct TWorker;

  TSystemThreadPool(size_t MaxThreads, size_t HardLimit, std::chrono::milliseconds IdleTimeout);
  void Spawn(const std::shared_ptr<TWorker>& Worker);
  void WorkerLoop(const std::shared_ptr<TWorker>& Worker);
  void PersistentLoop(const std::shared_ptr<TWorker>& Worker);
  static void Run(TWork& Work);

  const size_t FMaxThreads, FHardLimit;
  const std::chrono::milliseconds FIdleTimeout;
  mutable std::mutex FMutex;
  std::vector<std::shared_ptr<TWorker>> FIdle;
  std::deque<TWork> FPending;
  size_t FThreads = 0;
  std::shared_ptr<TWorker> FPersistent;
  std::deque<TWork> FPersistentQueue;
};
