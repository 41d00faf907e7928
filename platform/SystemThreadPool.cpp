/*
 * Hands work items to threads and keeps the counts right while threads come and go. Queue picks an
 * idle thread, a new one or the pending list, and a thread that finishes an item takes pending
 * work before it lists itself as idle. Persistent items have a queue and a thread of their own.
 * FMutex guards the lists, the count and the handed jobs, while the work runs outside it. Threads
 * are detached and use the pool, so it must outlive them.
 */
#include "platform/SystemThreadPool.h"

#include <algorithm>
#include <thread>

#include "platform/ThreadMailbox.h"

struct TSystemThreadPool::TWorker {
  TWaitEvent Wake;  // set when work was handed to the worker
  TWork Job;        // the handed work, under the pool's lock
};

TSystemThreadPool& TSystemThreadPool::Instance() {
  // Never destroyed: pool threads are not joined when the process ends.
  static TSystemThreadPool* pool = new TSystemThreadPool(
      std::max<size_t>(32, 4 * std::max(1u, std::thread::hardware_concurrency())), 512, std::chrono::seconds(10));
  return *pool;
}

TSystemThreadPool::TSystemThreadPool(size_t MaxThreads, size_t HardLimit, std::chrono::milliseconds IdleTimeout)
    : FMaxThreads(MaxThreads), FHardLimit(HardLimit), FIdleTimeout(IdleTimeout) {}

size_t TSystemThreadPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FThreads;
}

void TSystemThreadPool::Run(TWork& Work) {
  try {
    if (Work) Work();
  } catch (...) {
    // A work item's failure must not end the pool thread.
  }
  // Frees what the item captured now, not only when the idle thread gets its next one.
  Work = nullptr;
}

void TSystemThreadPool::Queue(TWork Work, uint32_t Flags) {
  if (!Work) return;
  std::unique_lock<std::mutex> lock(FMutex);
  if (Flags & wfPersistent) {
    FPersistentQueue.push_back(std::move(Work));
    if (!FPersistent) {
      FPersistent = std::make_shared<TWorker>();
      ++FThreads;
      std::shared_ptr<TWorker> worker = FPersistent;
      lock.unlock();
      try {
        std::thread([this, worker] { PersistentLoop(worker); }).detach();
      } catch (...) {
        std::lock_guard<std::mutex> again(FMutex);
        FPersistent = nullptr;
        FPersistentQueue.clear();
        --FThreads;
        throw;
      }
      return;
    }
    FPersistent->Wake.Set();
    return;
  }
  if (!FIdle.empty()) {
    // Taking a worker off FIdle is the handover itself; WorkerLoop tells by it that a job is
    // waiting. The last to go idle is used first, so the longer idle ones can time out.
    std::shared_ptr<TWorker> worker = FIdle.back();
    FIdle.pop_back();
    worker->Job = std::move(Work);
    worker->Wake.Set();
    return;
  }
  // With limits 32 and 512 and 32 threads alive, a plain item waits while a long one still gets a
  // thread.
  const bool mayGrow = FThreads < FMaxThreads || ((Flags & wfLongFunction) && FThreads < FHardLimit);
  if (!mayGrow) {
    FPending.push_back(std::move(Work));
    return;
  }
  auto worker = std::make_shared<TWorker>();
  worker->Job = std::move(Work);
  // Counted before the lock is released, so that callers arriving together cannot pass the limit.
  ++FThreads;
  lock.unlock();
  try {
    Spawn(worker);
  } catch (...) {
    // No thread could be made: the caller learns it, the pool stays consistent.
    std::lock_guard<std::mutex> again(FMutex);
    --FThreads;
    throw;
  }
}

void TSystemThreadPool::Spawn(const std::shared_ptr<TWorker>& Worker) {
  std::thread([this, Worker] { WorkerLoop(Worker); }).detach();
}

void TSystemThreadPool::WorkerLoop(const std::shared_ptr<TWorker>& Worker) {
  std::shared_ptr<TThreadMailbox> mailbox = TThreadMailbox::ForCurrentThread();
  TWork job;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    job = std::move(Worker->Job);
  }
  for (;;) {
    Run(job);
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FPending.empty()) {
        job = std::move(FPending.front());
        FPending.pop_front();
        continue;
      }
      // Reset and listing share one lock, so a Set from Queue cannot be wiped out before it is
      // seen.
      Worker->Wake.Reset();
      FIdle.push_back(Worker);
    }
    const auto deadline = TThreadMailbox::TClock::now() + FIdleTimeout;
    for (;;) {
      TThreadMailbox::TWaitOutcome outcome = mailbox->WaitAlertable(&Worker->Wake, deadline);
      if (outcome == TThreadMailbox::TWaitOutcome::Mail) continue;
      std::lock_guard<std::mutex> lock(FMutex);
      auto it = std::find(FIdle.begin(), FIdle.end(), Worker);
      if (it == FIdle.end()) {
        // Work was handed over (perhaps just as the idle time ran out).
        job = std::move(Worker->Job);
        break;
      }
      // Leaving the list and the count under the lock means that no work can be handed to a thread
      // about to end.
      if (outcome == TThreadMailbox::TWaitOutcome::Timeout) {
        FIdle.erase(it);
        --FThreads;
        return;
      }
    }
  }
}

void TSystemThreadPool::PersistentLoop(const std::shared_ptr<TWorker>& Worker) {
  std::shared_ptr<TThreadMailbox> mailbox = TThreadMailbox::ForCurrentThread();
  for (;;) {
    TWork job;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FPersistentQueue.empty()) {
        job = std::move(FPersistentQueue.front());
        FPersistentQueue.pop_front();
      } else {
        // Reset under the lock that saw the queue empty; an item pushed later sets the event after
        // it.
        Worker->Wake.Reset();
      }
    }
    if (job) {
      Run(job);
      continue;
    }
    mailbox->WaitAlertable(&Worker->Wake, std::nullopt);
  }
}
