/*
 * Runs a job's work on borrowed pool threads and brings the first failure back to the caller.
 * TCustomMultiThread::Run takes the run lock, borrows threads, lets InitThread signal each
 * StartEvent, and waits for each ReadyEvent before it calls ExitThread and gives the threads back.
 * On the other side TWorkThread::Execute sleeps on StartEvent, calls the job's ExecThread and
 * signals ReadyEvent. TLineParallelJob adds atomic counters that hand out lines, and
 * RunLineParallel wraps a plain function as such a job.
 */
#include "raster/MultiThreadImp.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Only one job runs at a time in the whole process. Re-entrant, so a job may start
// another from its InitThread or ExitThread on the calling thread.
std::recursive_mutex gRunLock;

// The pool thread this code runs on, nil on every other thread.
thread_local TWorkThread* tCurrentWorkThread = nullptr;

// CheckLocalMemory replaces the block when a job needs more, and the larger block then stays with
// the thread for later jobs.
constexpr int32_t kInitialLocalDataSize = 16384;

}  // namespace

// ---------------------------------------------------------------------------------------
// TEvent

// Notifying under the lock lets a waiter destroy the event as soon as it wakes.
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled = true;
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled = false;
}

// The predicate is tested under the lock, so a signal given before the wait began is not lost and
// a spurious wake-up goes back to sleep. Waking leaves the event signalled.
void TEvent::WaitFor() {
  std::unique_lock<std::mutex> lock(FMutex);
  FCond.wait(lock, [this] { return FSignalled; });
}

bool TEvent::IsSet() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSignalled;
}

// ---------------------------------------------------------------------------------------
// TWorkThread

TWorkThread::TWorkThread() { CheckLocalMemory(kInitialLocalDataSize); }

// The terminate flag goes up before the event, because Execute looks at it only after it wakes. A
// thread already joined through WaitFor, or never started, is not joinable, and just its scratch
// block is freed.
TWorkThread::~TWorkThread() {
  if (FThread.joinable()) {
    Terminate();
    StartEvent.SetEvent();
    FThread.join();
  }
  std::free(LocalDataUA);
}

// Returns only once the new thread has stored its handle, since FreeWorkThread and DestroySingle
// find a thread by that value.
void TWorkThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    FHandle.store(GetCurrentThreadHandle(), std::memory_order_release);
    Execute();
  });
  // The handle names the thread to the pool from now on.
  while (FHandle.load(std::memory_order_acquire) == 0) std::this_thread::yield();
}

void TWorkThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TWorkThread::SetPriority(TThreadPriority Value) {
  if (Value == FPriority) return;
  // A refused level leaves FPriority as it was, so the same request is tried again at the next
  // call.
  const NativeUInt handle = Handle();
  if (handle == 0 || SetThreadPriorityLevel(handle, Value)) FPriority = Value;
}

void TWorkThread::AssignToCPUs(int64_t CpuMask, bool Soft) {
  FCPUMask64 = CpuMask;
  if (Soft || !FThread.joinable()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (CpuMask == 32) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    for (int i = 0; i < 32; ++i)
      if ((CpuMask >> i) & 1) CPU_SET(i, &set);
  }
  pthread_setaffinity_np(FThread.native_handle(), sizeof(set), &set);
}

void TWorkThread::CheckLocalMemory(int32_t Needed) {
  if (LocalData && LocalDataSize >= Needed) return;
  // The fields are emptied before the new allocation, so a failed malloc leaves an object without
  // a block, which can still be destroyed or filled by a later call.
  std::free(LocalDataUA);
  LocalDataUA = nullptr;
  LocalData = nullptr;
  LocalDataSize = 0;
  void* block = std::malloc(static_cast<size_t>(std::max(Needed, 0)) + 16);
  if (!block) throw EOutOfMemory("Zu wenig Arbeitsspeicher");
  LocalDataUA = block;
  // Rounds up to a multiple of 16: a block at 0x1008 gives 0x1010 and loses 8 bytes. At most 15
  // are lost, which the 16 extra bytes cover. LocalDataUA keeps the address that free needs.
  LocalData = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
  LocalDataSize = Needed;
}

void TWorkThread::Execute() {
  tCurrentWorkThread = this;
  for (;;) {
    StartEvent.WaitFor();
    // Reset before ReadyEvent is signalled: once Run sees the thread ready, the next job may set
    // StartEvent again, and a later reset would wipe out that start.
    StartEvent.ResetEvent();
    if (Terminated()) {
      ReadyEvent.SetEvent();
      return;
    }
    try {
      if (Parent) Parent->ExecThread(this);
    } catch (...) {
      // Handed to Run, which raises it for the job's caller.
      Error = std::current_exception();
    }
    // Signalled after a failure as well, or Run would wait for this thread for ever.
    ReadyEvent.SetEvent();
  }
}

// ---------------------------------------------------------------------------------------
// TThreadPool

TThreadPool::TThreadPool(int32_t MinSize) : FMinSize(MinSize) {
  FThreads.resize(static_cast<size_t>(std::max(MinSize, 0)));
  for (auto& entry : FThreads) {
    entry.Used = false;
    entry.Thread = new TWorkThread();
    entry.Thread->Start();
    entry.Thread->SetPriority(tpNormal);
  }
}

TThreadPool::~TThreadPool() {
  for (auto& entry : FThreads) {
    entry.Thread->Terminate();
    entry.Thread->StartEvent.SetEvent();
    entry.Thread->WaitFor();
    delete entry.Thread;
  }
  FThreads.clear();
}

int32_t TThreadPool::ProcessorCount() {
  // Threads that race here all compute the same value; the atomic keeps that well defined.
  int32_t count = FCPUCount.load(std::memory_order_relaxed);
  if (count == 0) {
    cpu_set_t set;
    int32_t n = 0;
    // Counts the processors the affinity mask allows, so a process held to 2 of 8 gets 2. If the
    // call fails, the number of processors online is used.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    count = n > 0 ? n : 1;
    FCPUCount.store(count, std::memory_order_relaxed);
  }
  return count;
}

TWorkThread* TThreadPool::AllocWorkThread() {
  // Read first, so that a refusal leaves no thread marked as lent.
  const TThreadPriority priority = GetCurrentThreadPriorityLevel();
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  TWorkThread* thread = nullptr;
  for (auto& entry : FThreads) {
    if (!entry.Used) {
      entry.Used = true;
      thread = entry.Thread;
      break;
    }
  }
  // AppendSingle takes the same lock again, which is why the lock is recursive. Its new entry is
  // already marked used.
  if (!thread) thread = AppendSingle();
  thread->SetPriority(priority);
  return thread;
}

TWorkThread* TThreadPool::AppendSingle() {
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  auto* thread = new TWorkThread();
  try {
    thread->Start();
  } catch (...) {
    delete thread;
    throw;
  }
  FThreads.push_back({true, thread});
  thread->AssignToCPUs(32, true);
  thread->SetPriority(tpNormal);
  return thread;
}

void TThreadPool::FreeWorkThread(NativeUInt Handle) {
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  for (auto& entry : FThreads)
    if (entry.Thread->Handle() == Handle) {
      entry.Used = false;
      return;
    }
}

void TThreadPool::DestroySingle(NativeUInt Handle) {
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  for (auto it = FThreads.begin(); it != FThreads.end(); ++it) {
    if (it->Thread->Handle() != Handle) continue;
    TWorkThread* thread = it->Thread;
    thread->Terminate();
    thread->StartEvent.SetEvent();
    thread->ReadyEvent.WaitFor();
    delete thread;
    FThreads.erase(it);
    return;
  }
}

int32_t TThreadPool::Count() {
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  return static_cast<int32_t>(FThreads.size());
}

int32_t TThreadPool::UsedCount() {
  std::lock_guard<std::recursive_mutex> lock(FFreeAllocLock);
  return static_cast<int32_t>(std::count_if(FThreads.begin(), FThreads.end(), [](auto& e) { return e.Used; }));
}

TThreadPool& GetThreadPool() {
  // ProcessorCount needs a pool, which does not exist yet, so the count is worked out here. A
  // function-local static is initialised once even when several threads arrive together.
  static TThreadPool pool([] {
    cpu_set_t set;
    int32_t n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    return n > 0 ? n : 1;
  }());
  return pool;
}

// ---------------------------------------------------------------------------------------
// TCustomMultiThread

TCustomMultiThread::TCustomMultiThread() { FThreads.resize(static_cast<size_t>(GetThreadPool().ProcessorCount())); }

// Takes the same steps as Run, but in sequence on this thread. ExitThread is called even after a
// failure, and the first exception is the one raised at the end.
void TCustomMultiThread::RunOnCallingThread() {
  // A thread object that never runs stands for the calling thread.
  TWorkThread self;
  FThreads.assign(1, &self);
  self.Parent = this;
  std::exception_ptr error;
  try {
    InitThread(&self);
    ExecThread(&self);
  } catch (...) {
    error = std::current_exception();
  }
  self.StartEvent.ResetEvent();
  self.ReadyEvent.ResetEvent();
  try {
    ExitThread(&self);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  FThreads.clear();
  if (error) std::rethrow_exception(error);
}

void TCustomMultiThread::Run(bool ForceSingleThread) {
  TThreadPool& pool = GetThreadPool();
  // When one thread is enough, a job with a simple path uses neither the pool nor the run lock;
  // other jobs borrow a single pool thread.
  if (CanRunSimple() && (ForceSingleThread || pool.ProcessorCount() == 1)) {
    RunSimple();
    return;
  }
  // A pool thread waiting for the pool it belongs to would wait for ever (and for the run
  // lock its own job holds): it does the work itself.
  if (tCurrentWorkThread) {
    if (CanRunSimple())
      RunSimple();
    else
      RunOnCallingThread();
    return;
  }

  std::lock_guard<std::recursive_mutex> runLock(gRunLock);
  const int32_t count = ForceSingleThread ? 1 : pool.ProcessorCount();
  // Filled with null first: if AllocWorkThread throws part-way, the returner below hands back just
  // the threads already borrowed. It is declared after the run lock and so destroyed before it,
  // which frees the threads before another thread's job can enter.
  FThreads.assign(static_cast<size_t>(count), nullptr);

  // Whatever happens below, borrowed threads go back to the pool.
  struct TReturnThreads {
    TThreadPool& Pool;
    std::vector<TWorkThread*>& Threads;
    ~TReturnThreads() {
      for (TWorkThread* t : Threads)
        if (t) Pool.FreeWorkThread(t->Handle());
    }
  } returner{pool, FThreads};

  for (auto& t : FThreads) t = pool.AllocWorkThread();

  if (ForceSingleThread) {
    FThreads[0]->AssignToCPUs(-1, true);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const int64_t mask = int64_t(1) << ((i % count) & 63);
      if (FThreads[size_t(i)]->FCPUMask64 != mask) FThreads[size_t(i)]->AssignToCPUs(mask, true);
    }
  }

  // Set before InitThread wakes the thread, as Execute reads Parent right after the start signal.
  for (TWorkThread* t : FThreads) {
    t->Parent = this;
    t->Error = nullptr;
  }

  std::exception_ptr error;
  size_t started = 0;
  try {
    for (TWorkThread* t : FThreads) {
      InitThread(t);
      ++started;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Only threads whose InitThread returned are waited for: if the third of eight throws, started
  // is 2. The wait comes before anything is raised, because running threads still use this job
  // object.
  for (size_t i = 0; i < started; ++i) FThreads[i]->ReadyEvent.WaitFor();
  for (TWorkThread* t : FThreads) {
    t->StartEvent.ResetEvent();
    t->ReadyEvent.ResetEvent();
    if (!error && t->Error) error = t->Error;
    t->Error = nullptr;
  }
  for (size_t i = 0; i < started; ++i) {
    try {
      ExitThread(FThreads[i]);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------
// TLineParallelJob

TLineParallelJob::TLineParallelJob(int32_t LineCount, int32_t MaxThreads)
    : FLineCount(std::max(LineCount, 0)), FMaxThreads(MaxThreads) {}

void TLineParallelJob::InitThread(TWorkThread* Thread) {
  Thread->FData = this;
  Thread->StartEvent.SetEvent();
}

void TLineParallelJob::ExecThread(TWorkThread* Thread) {
  // Each thread draws one slot number per run. With FMaxThreads 2 the draws are 0, 1, 2 and so on,
  // and a thread that draws 2 or more leaves without taking a line.
  if (FMaxThreads > 0 && FSlots.fetch_add(1, std::memory_order_relaxed) >= FMaxThreads) return;
  for (;;) {
    if (FFailed.load(std::memory_order_acquire)) return;
    const int32_t line = FNextLine.fetch_add(1, std::memory_order_relaxed) + 1;
    if (line >= FLineCount) return;
    try {
      ProcessLine(line, Thread);
    } catch (...) {
      FFailed.store(true, std::memory_order_release);
      throw;
    }
    FProcessed.fetch_add(1, std::memory_order_acq_rel);
  }
}

void TLineParallelJob::RunSimple() {
  for (int32_t line = 0; line < FLineCount; ++line) {
    ProcessLine(line, nullptr);
    FProcessed.fetch_add(1, std::memory_order_acq_rel);
  }
}

void TLineParallelJob::Run(bool ForceSingleThread) {
  // The counters start afresh here, so the same job object can be run again.
  FNextLine.store(-1);
  FSlots.store(0);
  FProcessed.store(0);
  FFailed.store(false);
  TCustomMultiThread::Run(ForceSingleThread);
}

namespace {
class TFunctionLineJob : public TLineParallelJob {
 public:
  TFunctionLineJob(int32_t LineCount, int32_t MaxThreads, const std::function<void(int32_t)>& Proc)
      : TLineParallelJob(LineCount, MaxThreads), FProc(Proc) {}

 protected:
  void ProcessLine(int32_t Line, TWorkThread*) override { FProc(Line); }

 private:
  // A reference, not a copy: RunLineParallel returns only after the job is over, so the caller's
  // function outlives it.
  const std::function<void(int32_t)>& FProc;
};
}  // namespace

void RunLineParallel(int32_t LineCount, const std::function<void(int32_t Line)>& Proc, bool ForceSingleThread,
                     int32_t MaxThreads) {
  TFunctionLineJob job(LineCount, MaxThreads, Proc);
  job.Run(ForceSingleThread);
}
