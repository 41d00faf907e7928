/*
 * Drives the shared thread pool with two kinds of job and checks who ran what. TRecordingJob
 * counts hits per line and TPlainJob counts whole executions; both note the threads they ran on.
 * The tests cover handing threads back, single-thread runs, competing and nested jobs, and
 * exceptions that reach the caller, then work threads and priorities on their own.
 */
#include "raster/MultiThreadImp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace multi_thread_test {

namespace {

// Records which threads ran lines of a job.
class TRecordingJob : public TLineParallelJob {
 public:
  // Hits gets its full size here because a vector of atomics cannot be resized: its elements can
  // be neither copied nor moved.
  explicit TRecordingJob(int32_t lines, int32_t maxThreads = 0)
      : TLineParallelJob(lines, maxThreads), Hits(static_cast<size_t>(lines)) {}
  std::vector<std::atomic<int>> Hits;
  std::mutex Lock;
  std::set<NativeUInt> Seen;
  int32_t FailAt = -1;

 protected:
  void ProcessLine(int32_t line, TWorkThread*) override {
    {
      std::lock_guard<std::mutex> g(Lock);
      Seen.insert(GetCurrentThreadHandle());
    }
    // Thrown before the hit is counted, so the failing line keeps a count of 0.
    if (line == FailAt) throw std::runtime_error("line failed");
    Hits[size_t(line)].fetch_add(1);
    // The pauses give other threads time to join in before the first one has taken all the lines.
    if (line % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

// A job without a simple form: every thread that runs it counts itself.
class TPlainJob : public TCustomMultiThread {
 public:
  std::atomic<int> Executions{0}, Exits{0};
  std::mutex Lock;
  std::set<NativeUInt> Seen;
  std::function<void()> Body;

  // FData is set before the event, since a thread released by it may run at once and must find its
  // job.
  void InitThread(TWorkThread* t) override {
    t->FData = this;
    t->StartEvent.SetEvent();
  }
  void ExecThread(TWorkThread*) override {
    {
      std::lock_guard<std::mutex> g(Lock);
      Seen.insert(GetCurrentThreadHandle());
    }
    // Counted before Body, so an execution that throws still has to be matched by an ExitThread.
    ++Executions;
    if (Body) Body();
  }
  void ExitThread(TWorkThread*) override { ++Exits; }
  // Getting here means the pool chose the simple form for a job that has none, which fails the
  // test.
  void RunSimple() override { ADD_FAILURE() << "no simple form"; }
};

TEST(ThreadPool, OneThreadPerProcessorAndThreadsGoBack) {
  TThreadPool& pool = GetThreadPool();
  EXPECT_GE(pool.ProcessorCount(), 1);
  EXPECT_GE(pool.Count(), pool.ProcessorCount());
  TRecordingJob job(5000);
  EXPECT_EQ(job.Threads().size(), size_t(pool.ProcessorCount()));
  job.Run();
  // 0 would be a lost line, 2 a line handed out twice.
  for (auto& h : job.Hits) ASSERT_EQ(h.load(), 1);
  EXPECT_EQ(job.ProcessedLines(), 5000);
  EXPECT_EQ(job.Seen.count(GetCurrentThreadHandle()), 0u);
  EXPECT_EQ(pool.UsedCount(), 0);
}

TEST(ThreadPool, ForceSingleThreadRunsSimpleOrOnOneThread) {
  TRecordingJob simple(100);
  simple.Run(true);
  EXPECT_EQ(simple.Seen, std::set<NativeUInt>{GetCurrentThreadHandle()});
  EXPECT_EQ(simple.ProcessedLines(), 100);

  TPlainJob plain;
  plain.Run(true);
  EXPECT_EQ(plain.Executions.load(), 1);
  EXPECT_EQ(plain.Exits.load(), 1);
  ASSERT_EQ(plain.Seen.size(), 1u);
  EXPECT_NE(*plain.Seen.begin(), GetCurrentThreadHandle());

  TRecordingJob limited(400, 2);
  limited.Run();
  // Two is only an upper bound: one thread may finish all 400 lines before the second gets any.
  EXPECT_LE(limited.Seen.size(), 2u);
  EXPECT_EQ(limited.ProcessedLines(), 400);
}

TEST(ThreadPool, JobsFromTwoThreadsRunOneAfterTheOther) {
  std::atomic<int> inside[2] = {0, 0};
  std::atomic<bool> overlap{false};
  auto runJob = [&](int k) {
    for (int round = 0; round < 5; ++round) {
      TPlainJob job;
      job.Body = [&, k] {
        ++inside[k];
        // Each body raises its own counter before reading the other one, so of two overlapping
        // bodies at least the later sees the earlier.
        if (inside[1 - k].load() > 0) overlap = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside[k];
      };
      job.Run();
    }
  };
  std::thread a(runJob, 0), b(runJob, 1);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
}

// A failure in one thread reaches the caller once all threads are ready, the failed line
// is not counted as done, and the pool serves the next job.
TEST(ThreadPool, FailureInAThreadReachesTheCaller) {
  TRecordingJob job(2000);
  job.FailAt = 700;
  try {
    job.Run();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "line failed");
  }
  // How many lines the other threads finish before they stop depends on timing, so only the upper
  // bound is certain.
  EXPECT_LT(job.ProcessedLines(), 2000);
  EXPECT_EQ(job.Hits[700].load(), 0);
  EXPECT_EQ(GetThreadPool().UsedCount(), 0);

  TPlainJob plain;
  // Here every thread that runs the job throws, yet the caller receives a single EThread.
  plain.Body = [] { throw EThread("exec failed"); };
  EXPECT_THROW(plain.Run(), EThread);
  EXPECT_EQ(plain.Exits.load(), plain.Executions.load());  // every thread was finished

  TRecordingJob next(300);
  next.Run();
  EXPECT_EQ(next.ProcessedLines(), 300);
}

// A job started inside a pool thread runs on that thread instead of waiting for the pool.
TEST(ThreadPool, NestedJobRunsOnThePoolThread) {
  std::atomic<int> inner{0};
  std::atomic<int> innerPlain{0};
  RunLineParallel(8, [&](int32_t) {
    const NativeUInt self = GetCurrentThreadHandle();
    std::atomic<int> elsewhere{0};
    // Waiting for the pool here would never end: the outer job holds it until this line is done,
    // and this line needs the inner job first.
    RunLineParallel(10, [&](int32_t) {
      ++inner;
      if (GetCurrentThreadHandle() != self) ++elsewhere;
    });
    EXPECT_EQ(elsewhere.load(), 0);
    TPlainJob plain;
    plain.Run();
    innerPlain += plain.Executions.load();
    EXPECT_EQ(plain.Seen, std::set<NativeUInt>{self});
  });
  // 8 outer lines times 10 inner lines; the plain job adds one execution per outer line, so it was
  // not spread over several threads.
  EXPECT_EQ(inner.load(), 80);
  EXPECT_EQ(innerPlain.load(), 8);
}

TEST(ThreadPool, WorkThreadScratchAndProcessorMask) {
  TWorkThread t;
  EXPECT_EQ(t.LocalDataSize, 16384);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.LocalData) % 16, 0u);
  // The scratch block grows but does not shrink: a request for 100 bytes keeps the 16384.
  t.CheckLocalMemory(100);
  EXPECT_EQ(t.LocalDataSize, 16384);
  t.CheckLocalMemory(100000);
  EXPECT_EQ(t.LocalDataSize, 100000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.LocalData) % 16, 0u);
  // Touches the last byte to show that the block really has the reported size.
  static_cast<uint8_t*>(t.LocalData)[99999] = 1;
  // The mask can be set before Start, while there is no thread and Handle is still 0.
  t.AssignToCPUs(4, true);
  EXPECT_EQ(t.FCPUMask64, 4);
  EXPECT_EQ(t.Handle(), 0u);
  t.Start();
  EXPECT_NE(t.Handle(), 0u);
  t.AssignToCPUs(32, false);
  EXPECT_EQ(t.FCPUMask64, 32);
}

TEST(ThreadTools, PriorityLevelsFollowTheTable) {
  // Uses a thread of its own because an unprivileged process may lower a priority but not raise it
  // again. On Linux, setpriority with a thread id affects that thread alone.
  std::thread probe([] {
    const NativeUInt self = GetCurrentThreadHandle();
    if (setpriority(PRIO_PROCESS, id_t(self), 15) != 0) GTEST_SKIP() << "needs lower-priority: cannot lower a thread's priority";
    EXPECT_EQ(GetCurrentThreadPriorityLevel(), tpIdle);
    if (setpriority(PRIO_PROCESS, id_t(self), 19) == 0) {
      EXPECT_EQ(GetThreadPriorityLevel(self), tpNormal);  // not in the table
    }
  });
  probe.join();
  try {
    // This id is above the largest one Linux hands out, so the lookup must fail, with error 3
    // (ESRCH) in the message.
    GetThreadPriorityLevel(0x7FFFFFF0);
    ADD_FAILURE();
  } catch (const EThread& e) {
    EXPECT_EQ(e.Message().rfind("Thread-Fehler: ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("(3)"), std::string::npos) << e.Message();  // no such thread
  }
}

}  // namespace

}  // namespace multi_thread_test
