/*
 * Hands calls from other threads to the main thread. Post queues a call and returns; Send queues
 * one and sleeps until the main thread has run it or Stop hands it back. The main thread calls
 * RunOnce repeatedly, which runs the queued batch or, when there is none, the idle hooks. One
 * mutex guards the queue, the hooks and the flags, and is released while calls and hooks run, so
 * these may use the dispatcher themselves.
 */
#include "platform/MainThread.h"

#include <algorithm>
#include <exception>
#include <utility>

// Shared between the queue and, for Send, the waiting thread, so it lives until both have let go.
struct TMainThread::TEntry {
  // An entry leaves Queued once, for Done after running or for HandedBack when Stop finds it still
  // in the queue.
  enum class TState { Queued, Done, HandedBack };

  TEntry(TCall call, bool waited) : Call(std::move(call)), Waited(waited) {}

  TCall Call;
  bool Waited;
  TState State = TState::Queued;
  std::exception_ptr Error;
};

TMainThread::TMainThread() : FMainThread(std::this_thread::get_id()) {}

TMainThread::~TMainThread() { Stop(); }

TMainThread& TMainThread::Instance() {
  // Never destroyed: threads that are not joined at the end may still call it.
  static TMainThread* instance = new TMainThread();
  return *instance;
}

namespace {
// Makes the process-wide dispatcher while the program starts, on the thread that runs
// main(), so that its main thread is that thread whoever asks for it first.
[[maybe_unused]] TMainThread& gProcessDispatcher = TMainThread::Instance();
}  // namespace

void TMainThread::MarkMainThread() {
  std::lock_guard<std::mutex> lock(FMutex);
  FMainThread = std::this_thread::get_id();
}

bool TMainThread::IsMainThread() const { return MainThreadId() == std::this_thread::get_id(); }

std::thread::id TMainThread::MainThreadId() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FMainThread;
}

void TMainThread::Post(TCall Call) {
  if (!Call) return;
  std::unique_lock<std::mutex> lock(FMutex);
  if (FStopped) {
    // Nobody will run it: the call (and what it holds) is released here, outside the lock.
    lock.unlock();
    return;
  }
  FQueue.push_back(std::make_shared<TEntry>(std::move(Call), false));
  FWake.notify_all();
}

void TMainThread::Send(TCall Call) {
  if (!Call) return;
  // On the main thread the call runs at once: queueing it and waiting would block the very thread
  // that has to run it.
  if (IsMainThread()) {
    Call();
    return;
  }
  std::unique_lock<std::mutex> lock(FMutex);
  if (FStopped) {
    lock.unlock();
    Call();
    return;
  }
  auto entry = std::make_shared<TEntry>(std::move(Call), true);
  FQueue.push_back(entry);
  FWake.notify_all();
  // All senders wait on the same condition, so each checks its own entry on waking.
  FDone.wait(lock, [&] { return entry->State != TEntry::TState::Queued; });
  lock.unlock();
  // Read without the lock: once the state has left Queued, nothing writes to the entry again.
  if (entry->State == TEntry::TState::HandedBack) {
    // The loop stopped before it came to this call: the sender runs it itself.
    entry->Call();
    return;
  }
  // An exception from the call was caught on the main thread and surfaces here, in the sender.
  if (entry->Error) std::rethrow_exception(entry->Error);
}

int TMainThread::AddIdleHook(TCall Hook) {
  std::lock_guard<std::mutex> lock(FMutex);
  int id = FNextHookId++;
  // Held by shared pointer so that the copy of the list RunOnce works on keeps a hook alive even
  // if it is removed meanwhile.
  FHooks.push_back({id, std::make_shared<TCall>(std::move(Hook))});
  return id;
}

void TMainThread::RemoveIdleHook(int Id) {
  std::shared_ptr<TCall> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = std::find_if(FHooks.begin(), FHooks.end(), [&](const THook& h) { return h.Id == Id; });
  if (it == FHooks.end()) return;
  // Declared ahead of the lock, removed is destroyed after it, so a destructor that calls back
  // into the dispatcher does not deadlock.
  removed = std::move(it->Call);
  FHooks.erase(it);
}

void TMainThread::SetWaitLimit(std::function<int64_t()> Limit) {
  std::lock_guard<std::mutex> lock(FMutex);
  FWaitLimit = Limit ? std::make_shared<std::function<int64_t()>>(std::move(Limit)) : nullptr;
}

bool TMainThread::RunOnce(std::chrono::milliseconds Timeout) {
  std::shared_ptr<std::function<int64_t()>> limit;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    limit = FWaitLimit;
  }
  if (limit && Timeout.count() > 0) {
    const int64_t due = (*limit)();  // asked outside the lock: it may take its own
    // The limit can only shorten the wait: with a timeout of 100 ms, 30 gives 30, 0 means no wait,
    // and a negative value leaves 100.
    if (due >= 0 && due < Timeout.count()) Timeout = std::chrono::milliseconds(due);
  }
  std::unique_lock<std::mutex> lock(FMutex);
  if (FStopped) return false;
  if (FQueue.empty() && Timeout.count() > 0)
    FWake.wait_for(lock, Timeout, [&] { return FStopped || !FQueue.empty(); });
  if (FStopped) return false;

  if (FQueue.empty()) {
    // Works on a copy because hooks may add or remove hooks. One added now waits for the next idle
    // pass; one removed by an earlier hook is caught by the check below.
    std::vector<THook> hooks = FHooks;
    lock.unlock();
    for (const THook& hook : hooks) {
      {
        std::lock_guard<std::mutex> again(FMutex);
        bool registered =
            std::any_of(FHooks.begin(), FHooks.end(), [&](const THook& h) { return h.Id == hook.Id; });
        if (!registered) continue;
      }
      // A throwing hook must not keep the remaining ones from running.
      try {
        if (*hook.Call) (*hook.Call)();
      } catch (...) {
      }
    }
    return false;
  }

  std::deque<std::shared_ptr<TEntry>> batch;
  // The whole queue is taken at once: calls posted by this batch wait for the next RunOnce, and a
  // Stop during the batch does not keep the rest of it from running.
  batch.swap(FQueue);
  lock.unlock();
  for (const auto& entry : batch) {
    std::exception_ptr error;
    try {
      entry->Call();
    } catch (...) {
      error = std::current_exception();
    }
    // Only a sent call has someone to receive its error; an exception from a posted call ends
    // here.
    if (entry->Waited) {
      std::lock_guard<std::mutex> done(FMutex);
      entry->Error = error;
      entry->State = TEntry::TState::Done;
      FDone.notify_all();
    }
  }
  return true;
}

void TMainThread::Stop() {
  std::deque<std::shared_ptr<TEntry>> dropped;  // posted calls, released outside the lock
  std::lock_guard<std::mutex> lock(FMutex);
  FStopped = true;
  // Waiting senders get their calls back to run themselves, while posted calls are discarded
  // without running.
  for (auto& entry : FQueue) {
    if (entry->Waited)
      entry->State = TEntry::TState::HandedBack;
    else
      dropped.push_back(std::move(entry));
  }
  FQueue.clear();
  FDone.notify_all();
  FWake.notify_all();
}

bool TMainThread::Stopped() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FStopped;
}

// Accepts calls again; those that Stop dropped or handed back do not return to the queue.
void TMainThread::Restart() {
  std::lock_guard<std::mutex> lock(FMutex);
  FStopped = false;
}

// Calls of a batch that RunOnce has already taken are not counted.
size_t TMainThread::QueuedCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQueue.size();
}
