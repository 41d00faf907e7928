// The worker threads one image operation starts, and the processor core count that
// decides how many. A thread is a TIEThread whose Execute does one band of work; the pool
// starts each thread as it is added and waits for all of them in Join.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TIEThread {
 public:
  TIEThread() = default;
  virtual ~TIEThread();
  TIEThread(const TIEThread&) = delete;
  TIEThread& operator=(const TIEThread&) = delete;

  // Starts Execute on a thread of its own (once).
  void Start();
  // Waits until Execute has returned (at once when it never started or has finished).
  void WaitFor();
  bool Finished() const { return fFinished; }
  // What Execute threw, if anything.
  std::exception_ptr Error() const { return fError; }

 protected:
  virtual void Execute() = 0;

 private:
  std::thread fThread;
  bool fFinished = false;
  std::exception_ptr fError;
};

// A thread whose band of work is a function: for operations that split their rows into
// bands by capturing what each band needs.
class TIEFunctionThread : public TIEThread {
 public:
  explicit TIEFunctionThread(std::function<void()> Work) : fWork(std::move(Work)) {}

 protected:
  void Execute() override { fWork(); }

 private:
  std::function<void()> fWork;
};

class TIEThreadPool {
 public:
  TIEThreadPool() = default;
  ~TIEThreadPool();
  TIEThreadPool(const TIEThreadPool&) = delete;
  TIEThreadPool& operator=(const TIEThreadPool&) = delete;

  // Takes ownership of Thread and starts it.
  void Add(TIEThread* Thread);
  // Waits for every thread in the order added; they stay in the pool.
  void WaitFor();
  // Waits for every thread in the order added and frees it; the pool is empty afterwards.
  // The first exception a thread threw is raised again here, after all have finished.
  void Join();
  TIEThread* GetThreads(int32_t idx) const {
    return idx >= 0 && size_t(idx) < fThreads.size() ? fThreads[size_t(idx)] : nullptr;
  }
  int32_t Count() const { return int32_t(fThreads.size()); }

 private:
  std::vector<TIEThread*> fThreads;
};

// Physical processor cores: distinct (package, core) pairs under SysCpuDir (the
// /sys/devices/system/cpu layout), of the processors numbered in Only when it is not empty;
// 1 when nothing there can be read.
int32_t CountPhysicalCores(const std::string& SysCpuDir, const std::vector<int32_t>& Only = {});
// The physical cores this process may run on (CountPhysicalCores of the machine over its
// affinity: a process that taskset or a container's cpuset keeps to two processors gains
// nothing from a thread for every core of the machine), counted once per process and kept
// in the global settings' DefaultCoresCount (a value already there, other than -1, is
// returned as it is).
int32_t GetCoresCount();
// The processors this process may run on now (its affinity), at least 1.
int32_t UsableProcessors();
// Their numbers; empty when the affinity cannot be read.
std::vector<int32_t> UsableProcessorIds();
