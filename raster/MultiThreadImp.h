// Image work on all processors. A process-wide pool keeps one waiting work thread per
// processor. A job (a TCustomMultiThread descendant) borrows as many threads as there are
// processors, starts each on the same job and waits until every one reports ready; each
// job decides how its rows are shared out, usually through an atomic line counter from
// which every thread takes the next unprocessed line (TLineParallelJob).
//
// Only one job runs at a time in the whole process (a global run lock); a second job
// started from another thread waits. A job started from inside a pool thread runs on that
// thread instead of waiting for the pool it is part of. A failure in any thread reaches
// the caller of Run once every thread is ready.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/InterfaceImp.h"
#include "raster/ThreadTools.h"

class TCustomMultiThread;

// A manual-reset event: stays signalled until reset.
class TEvent {
 public:
  void SetEvent();
  void ResetEvent();
  void WaitFor();
  bool IsSet();

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};

class TWorkThread : public TObject {
 public:
  // The thread does not run until Start; the scratch block (16,384 usable bytes, 16-byte
  // aligned) and both events exist at once.
  TWorkThread();
  // Ends a running thread (terminate, start, wait) and frees the scratch block.
  ~TWorkThread() override;

  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until the thread has ended.
  void WaitFor();
  // The kernel thread id once started, 0 before.
  NativeUInt Handle() const { return FHandle.load(std::memory_order_acquire); }
  TThreadPriority Priority() const { return FPriority; }
  // Platform refusals are ignored: the thread keeps the priority it has.
  void SetPriority(TThreadPriority Value);

  // Stores the mask; Soft is a preference only, which this platform does not offer, so it
  // changes nothing; otherwise the thread is restricted to the processors of the mask (32:
  // all processors). Platform failures are ignored.
  void AssignToCPUs(int64_t CpuMask, bool Soft);
  // Makes LocalData at least Needed bytes (16-byte aligned); old content is not kept.
  void CheckLocalMemory(int32_t Needed);

  int64_t FCPUMask64 = 0;
  // The job's data, set by the job before it starts the thread.
  void* FData = nullptr;
  void* LocalDataUA = nullptr;
  void* LocalData = nullptr;
  int32_t LocalDataSize = 0;
  TCustomMultiThread* Parent = nullptr;
  TEvent StartEvent;
  TEvent ReadyEvent;
  // What the last ExecThread raised; Run takes it.
  std::exception_ptr Error;

 protected:
  // Waits for StartEvent, runs Parent's ExecThread, signals ReadyEvent, until terminated.
  virtual void Execute();

 private:
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<NativeUInt> FHandle{0};
  TThreadPriority FPriority = tpNormal;
};

struct TThreadPoolEntry {
  bool Used = false;
  TWorkThread* Thread = nullptr;
};

class TThreadPool : public TObject {
 public:
  // MinSize started threads of normal priority.
  explicit TThreadPool(int32_t MinSize);
  // Ends every thread and waits for each.
  ~TThreadPool() override;

  // The processors this process may run on, read once; at least 1.
  int32_t ProcessorCount();
  // The first free thread, or a new one; it gets the calling thread's priority.
  TWorkThread* AllocWorkThread();
  // A new started thread in a new entry, marked used.
  TWorkThread* AppendSingle();
  void FreeWorkThread(NativeUInt Handle);
  // Ends and removes the thread of that handle.
  void DestroySingle(NativeUInt Handle);

  int32_t Count();
  int32_t UsedCount();

 private:
  std::atomic<int32_t> FCPUCount{0};
  [[maybe_unused]] int32_t FMinSize = 0;  // kept as given; the pool grows on demand
  std::vector<TThreadPoolEntry> FThreads;
  std::recursive_mutex FFreeAllocLock;
};

// The process-wide pool of one thread per processor, made on first use and freed when the
// process ends.
TThreadPool& GetThreadPool();

class TCustomMultiThread : public TObject {
 public:
  // Sizes the thread list to the pool's processor count (making the pool if needed).
  TCustomMultiThread();

  // Gives the thread its data (usually FData := the job's record) and signals its
  // StartEvent.
  virtual void InitThread(TWorkThread* Thread) = 0;
  // On the work thread: processes work until none is left.
  virtual void ExecThread(TWorkThread* Thread) = 0;
  // On the calling thread, after every thread is ready.
  virtual void ExitThread(TWorkThread* Thread) = 0;
  // The whole job on the calling thread.
  virtual void RunSimple() = 0;
  virtual bool CanRunSimple() { return false; }
  // Runs the job on the pool's threads (one with ForceSingleThread) and returns when all
  // are done; raises the first failure of any thread after ExitThread has run for all.
  virtual void Run(bool ForceSingleThread = false);

  const std::vector<TWorkThread*>& Threads() const { return FThreads; }

 protected:
  std::vector<TWorkThread*> FThreads;

 private:
  void RunOnCallingThread();
};

// A job over LineCount lines shared out through an atomic counter: every thread takes the
// next unprocessed line until none is left. After a failure in one line the other threads
// take no further lines, and Run raises it. MaxThreads > 0 lets only that many of the
// borrowed threads take lines.
class TLineParallelJob : public TCustomMultiThread {
 public:
  explicit TLineParallelJob(int32_t LineCount, int32_t MaxThreads = 0);

  void InitThread(TWorkThread* Thread) override;
  void ExecThread(TWorkThread* Thread) override;
  void ExitThread(TWorkThread* /*Thread*/) override {}
  void RunSimple() override;
  bool CanRunSimple() override { return true; }
  void Run(bool ForceSingleThread = false) override;

  int32_t LineCount() const { return FLineCount; }
  // Lines completed by the last run.
  int32_t ProcessedLines() const { return FProcessed.load(std::memory_order_acquire); }

 protected:
  // One line; Thread is nil when the job runs on the calling thread.
  virtual void ProcessLine(int32_t Line, TWorkThread* Thread) = 0;

 private:
  int32_t FLineCount;
  int32_t FMaxThreads;
  std::atomic<int32_t> FNextLine{-1};
  std::atomic<int32_t> FSlots{0};
  std::atomic<int32_t> FProcessed{0};
  std::atomic<bool> FFailed{false};
};

// Runs Proc(Line) for Line = 0 .. LineCount - 1 as a line-parallel job.
void RunLineParallel(int32_t LineCount, const std::function<void(int32_t Line)>& Proc, bool ForceSingleThread = false,
                     int32_t MaxThreads = 0);
