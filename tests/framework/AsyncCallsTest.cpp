/*
 * Checks running jobs on other threads, waiting for them, and calling back into a chosen thread.
 * RunAsync returns a request that WaitForAsyncRequest waits on; while it waits, a thread also runs
 * the calls that RunSync has put into its mailbox, and several tests depend on this. Gates hold
 * jobs at a known point, so that the order of events does not hang on timing. The fixture shares
 * the one global main-thread dispatcher and restarts it around each test, while the idle queue and
 * message sink tests use a dispatcher of their own.
 */
#include "framework/AsyncCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/ThreadMailbox.h"

namespace async_calls_test {

namespace {

using namespace std::chrono_literals;

// Polls until Done answers true, for at most 10 s.
template <class F>
bool Eventually(F Done) {
  // The steady clock is unaffected by changes to the system time. The limit turns a condition that
  // never comes true into a failed test instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate a job waits at until the test opens it.
struct TGate {
  // Opened is set under the mutex, so a waiter cannot miss the change between testing it and going
  // to sleep. The gate is never closed again, and notify_all lets several jobs through at once.
  void Open() {
    std::lock_guard<std::mutex> lock(Mutex);
    Opened = true;
    Cond.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(Mutex);
    // The predicate lets a job through when the gate was opened before it arrived, and sends it
    // back to sleep after a spurious wake-up.
    Cond.wait(lock, [&] { return Opened; });
  }
  std::mutex Mutex;
  std::condition_variable Cond;
  bool Opened = false;
};

// Atomic because the job data is created on the test's thread but may be destroyed on the one that
// ran the job.
std::atomic<int> gDataAlive{0};
// Derives from TObject because afFreeRequestDataAsObject frees the data as such; the overridden
// destructor makes the count drop.
struct TJobData : TObject {
  TJobData() { ++gDataAlive; }
  ~TJobData() override { --gDataAlive; }
};

class AsyncCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread that runs the tests takes the role of the main thread, so RunSync calls aimed at
    // MainThreadId end up here.
    TMainThread::Instance().MarkMainThread();
    TMainThread::Instance().Restart();
  }
  void TearDown() override {
    // A test may have stopped the loop, so it is restarted first; the queue is then served until
    // empty, so that no call carries over into the next test.
    TMainThread::Instance().Restart();
    while (TMainThread::Instance().QueuedCount() > 0) TMainThread::Instance().RunOnce();
  }
};

// A null procedure still yields a real request that is already finished, while a null request
// gives wrError instead of a wait.
TEST_F(AsyncCallsTest, NilProcedureCompletesAtOnceAndNilRequestIsAnError) {
  IPtr<IAsyncRequest> r = RunAsync(nullptr, nullptr);
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_TRUE(r->IsCompleted());
  EXPECT_EQ(WaitForAsyncRequest(nullptr, 0), wrError);
}

// The gate keeps the job unfinished, so both the zero wait, which merely polls, and the 10 ms wait
// must time out. Only after Open can the unlimited wait succeed.
TEST_F(AsyncCallsTest, WaitTimesOutOnAnUnfinishedRequestThenSeesItFinish) {
  TGate gate;
  int data = 7;
  std::atomic<void*> seen{nullptr};
  IPtr<IAsyncRequest> r = RunAsync(
      [&](void* d) {
        gate.Pass();
        seen = d;
      },
      &data, afExecuteLongFunction);
  EXPECT_EQ(r->AsyncState(), &data);
  EXPECT_EQ(r->Flags(), afExecuteLongFunction);
  EXPECT_EQ(WaitForAsyncRequest(r, 0), wrTimeout);
  EXPECT_EQ(WaitForAsyncRequest(r, 10), wrTimeout);
  EXPECT_FALSE(r->IsCompleted());
  gate.Open();
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_EQ(seen.load(), &data);
}

TEST_F(AsyncCallsTest, UnobservedRequestEndsWithItsJobAndFreesItsData) {
  TGate gate;
  gDataAlive = 0;
  auto* data = new TJobData();
  // The returned request is dropped at once. The data must live on until the job has passed the
  // gate, and is then freed without anyone waiting for it.
  RunAsync([&](void*) { gate.Pass(); }, data, afUnobserved | afFreeRequestDataAsObject);
  EXPECT_EQ(gDataAlive, 1) << "freed while the job still ran";
  gate.Open();
  EXPECT_TRUE(Eventually([] { return gDataAlive == 0; }));

  // Dropping an observed request while its job runs is safe too: the job holds it.
  TGate second;
  std::atomic<bool> ran{false};
  RunAsync(
      [&](void*) {
        second.Pass();
        ran = true;
      },
      new TJobData(), afFreeRequestDataAsObject);
  second.Open();
  // Both conditions are needed: ran shows that the job was not cancelled by the dropped request,
  // the count that its data was freed afterwards. Waiting here also keeps the captured locals
  // alive until the job has used them.
  EXPECT_TRUE(Eventually([&] { return ran && gDataAlive == 0; }));
}

// The exception ends inside the job's thread: the request counts as signaled, and the wait does
// not throw it again.
TEST_F(AsyncCallsTest, JobExceptionStillCompletesTheRequest) {
  IPtr<IAsyncRequest> r = RunAsync([](void*) { throw std::runtime_error("job failed"); }, nullptr);
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
}

// Jobs with afPersistent share one thread and run in the order they were queued. All five are
// waited for before order and threads are read, so the reads need no lock.
TEST_F(AsyncCallsTest, PersistentJobsRunInOrderOnOneThreadAndOwnThreadJobsElsewhere) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<IPtr<IAsyncRequest>> requests;
  for (int i = 0; i < 5; ++i)
    requests.push_back(RunAsync(
        [&, i](void*) {
          std::lock_guard<std::mutex> lock(m);
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        },
        nullptr, afPersistent));
  for (auto& r : requests) EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_EQ(order, std::vector<int>({0, 1, 2, 3, 4}));
  for (auto id : threads) EXPECT_EQ(id, threads[0]);

  std::thread::id own;
  IPtr<IAsyncRequest> r = RunAsync([&](void*) { own = std::this_thread::get_id(); }, nullptr, afVclThread);
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_NE(own, std::this_thread::get_id());
  // A default id stands for no thread, so this shows that the job really stored its own.
  EXPECT_NE(own, std::thread::id());
}

TEST_F(AsyncCallsTest, RunSyncToTheCallingThreadRunsInlineOrWaitsForTheNextAlertableWait) {
  std::thread::id where;
  bool ran = false;
  // A waiting call to the caller's own thread has to run inline, since queueing it would make the
  // thread wait for itself.
  EXPECT_TRUE(RunSync(std::this_thread::get_id(), [&](void*) {
    ran = true;
    where = std::this_thread::get_id();
  }, nullptr));
  EXPECT_TRUE(ran);
  EXPECT_EQ(where, std::this_thread::get_id());

  // Not waiting, to itself: queued, and run when the thread next waits alertably.
  std::atomic<int> step{0};
  std::thread::id poolThread;
  IPtr<IAsyncRequest> r = RunAsync(
      [&](void*) {
        poolThread = std::this_thread::get_id();
        RunSync(std::this_thread::get_id(), [&](void*) { step = 2; }, nullptr, RunSyncNoWait);
        // While the call is still queued, step is 0 here and becomes 1. The wait below then runs
        // the call, which sets step to 2.
        if (step == 0) step = 1;
        // Given a thread of its own, so the awaited job does not need a free pool thread while
        // this one is occupied.
        IPtr<IAsyncRequest> other = RunAsync([](void*) {}, nullptr, afVclThread);
        WaitForAsyncRequest(other);
      },
      nullptr);
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_EQ(step, 2) << "the queued call did not run at the wait";
}

TEST_F(AsyncCallsTest, PoolJobHandsItsResultToTheWaitingMainThread) {
  std::thread::id ranOn;
  int result = 0;
  IPtr<IAsyncRequest> r = RunAsync(
      [&](void*) {
        // A local of the job may be passed by address because RunSync returns only after the main
        // thread has run the call.
        int computed = 42;
        EXPECT_TRUE(RunSync(TMainThread::Instance().MainThreadId(), [&](void* d) {
          ranOn = std::this_thread::get_id();
          result = *static_cast<int*>(d);
        }, &computed));
      },
      nullptr, afExecuteLongFunction);
  // The main thread waits without serving its dispatcher: the call still reaches it.
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(result, 42);
}

TEST_F(AsyncCallsTest, RunSyncToTheMainThreadAlsoRunsInItsLoop) {
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  // The worker blocks in RunSync until the loop below serves its call, so the main thread must
  // keep turning and may join only afterwards.
  std::thread worker([&] {
    EXPECT_TRUE(RunSync(TMainThread::Instance().MainThreadId(), [&](void*) { ranOn = std::this_thread::get_id(); },
                        nullptr));
    returned = true;
  });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!returned && std::chrono::steady_clock::now() < deadline) TMainThread::Instance().RunOnce(5ms);
  // After the join ranOn can be read without a lock.
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Through the dispatcher's own queue.
  returned = false;
  // The same round trip with RunSyncSynchronize, which again needs the loop below to turn.
  std::thread synchronizer([&] {
    EXPECT_TRUE(RunSync(TMainThread::Instance().MainThreadId(), [&](void*) { ranOn = std::this_thread::get_id(); },
                        nullptr, RunSyncSynchronize));
    returned = true;
  });
  deadline = std::chrono::steady_clock::now() + 10s;
  while (!returned && std::chrono::steady_clock::now() < deadline) TMainThread::Instance().RunOnce(5ms);
  synchronizer.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(AsyncCallsTest, RunSyncAfterTheMainLoopStoppedRunsOnTheCaller) {
  std::thread::id ranOn;
  std::thread::id caller;
  std::thread worker([&] {
    caller = std::this_thread::get_id();
    EXPECT_TRUE(RunSync(TMainThread::Instance().MainThreadId(), [&](void*) { ranOn = std::this_thread::get_id(); },
                        nullptr));
  });
  // Let the call reach the main thread's queue, then stop the loop without serving it.
  EXPECT_TRUE(Eventually([] { return TMainThread::Instance().QueuedCount() > 0; }));
  // The worker is blocked on a call that the loop will not serve now. Stop releases it, and it
  // runs the procedure itself, so ranOn equals caller.
  TMainThread::Instance().Stop();
  worker.join();
  EXPECT_EQ(ranOn, caller);
  // Empties the main thread's mailbox, so that nothing left from this call turns up in a later
  // wait.
  TThreadMailbox::ForMainThread()->Drain();
}

TEST_F(AsyncCallsTest, RunSyncIntoAPoolThreadThatWaitsAlertably) {
  TGate gate;
  std::atomic<bool> waiting{false};
  std::thread::id poolThread;
  // Holds the wait in r open until the gate opens, and runs on its own thread so as not to compete
  // with r for the pool.
  IPtr<IAsyncRequest> blocker = RunAsync([&](void*) { gate.Pass(); }, nullptr, afVclThread);
  IPtr<IAsyncRequest> r = RunAsync(
      [&](void*) {
        poolThread = std::this_thread::get_id();
        waiting = true;
        WaitForAsyncRequest(blocker);
      },
      nullptr, afExecuteLongFunction);
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  std::thread::id ranOn;
  // The target runs the call from within its wait and then goes on waiting, so it can take the
  // second call below as well, even though that one throws.
  EXPECT_TRUE(RunSync(poolThread, [&](void*) { ranOn = std::this_thread::get_id(); }, nullptr));
  EXPECT_EQ(ranOn, poolThread);

  // The target's exception comes back to the caller.
  EXPECT_THROW(RunSync(poolThread, [](void*) { throw std::runtime_error("target failed"); }, nullptr),
               std::runtime_error);
  gate.Open();
  EXPECT_EQ(WaitForAsyncRequest(r), wrSignaled);
}

// Two ways to be unreachable: the first thread had a mailbox but has ended, the second is alive
// but never asked for one. RunSync answers false in both cases and runs nothing.
TEST_F(AsyncCallsTest, RunSyncToAThreadThatEndedOrNeverListenedFails) {
  bool ran = false;
  std::thread::id ended;
  std::thread t([&] {
    TThreadMailbox::ForCurrentThread();
    ended = std::this_thread::get_id();
  });
  t.join();
  EXPECT_FALSE(RunSync(ended, [&](void*) { ran = true; }, nullptr));
  EXPECT_FALSE(RunSync(ended, [&](void*) { ran = true; }, nullptr, RunSyncNoWait));

  std::thread::id silent;
  // Keeps the quiet thread alive during the call, so that the failure comes from its missing
  // mailbox and not from its end.
  TGate release;
  std::thread quiet([&] {
    silent = std::this_thread::get_id();
    release.Pass();
  });
  EXPECT_TRUE(Eventually([&] { return silent != std::thread::id(); }));
  EXPECT_FALSE(RunSync(silent, [&](void*) { ran = true; }, nullptr));
  release.Open();
  quiet.join();
  EXPECT_FALSE(ran);
}

TEST_F(AsyncCallsTest, RunSyncWaitingForAThreadThatEndsWithoutRunningItFails) {
  std::thread::id target;
  TGate ready, leave;
  std::thread t([&] {
    TThreadMailbox::ForCurrentThread();
    target = std::this_thread::get_id();
    ready.Open();
    leave.Pass();  // never waits alertably, then ends
  });
  // Passing the gate guarantees that target has been written and the mailbox exists.
  ready.Pass();
  bool ran = false;
  std::future<bool> result = std::async(std::launch::async, [&] {
    return RunSync(target, [&](void*) { ran = true; }, nullptr);
  });
  // One pending mail proves that the caller has queued its call and depends on the target. Only
  // then may the thread end, otherwise the test would repeat the case of a thread that had already
  // ended.
  EXPECT_TRUE(Eventually([&] { return TThreadMailbox::Find(target) && TThreadMailbox::Find(target)->PendingCount() == 1; }));
  leave.Open();
  t.join();
  // Checked before get, which would block without limit if the caller were stuck.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the caller blocked on a thread that is gone";
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(ran);
}

// The posted call is what opens the gate, so neither job can finish until something serves the
// dispatcher. The plain wait does not and times out after 30 ms; the wait with afDispatchMessages
// does, which releases both jobs.
TEST_F(AsyncCallsTest, DispatchMessagesLetsTheMainThreadsCallsRunWhileWaiting) {
  TGate gate;
  IPtr<IAsyncRequest> plain = RunAsync([&](void*) { gate.Pass(); }, nullptr, afExecuteLongFunction);
  std::atomic<bool> served{false};
  TMainThread::Instance().Post([&] {
    served = true;
    gate.Open();
  });
  EXPECT_EQ(WaitForAsyncRequest(plain, 30), wrTimeout);
  EXPECT_FALSE(served) << "a wait without the flag served the dispatcher";

  IPtr<IAsyncRequest> dispatching =
      RunAsync([&](void*) { gate.Pass(); }, nullptr, afExecuteLongFunction | afDispatchMessages);
  EXPECT_EQ(WaitForAsyncRequest(dispatching), wrSignaled);
  EXPECT_TRUE(served);
  EXPECT_EQ(WaitForAsyncRequest(plain), wrSignaled);
}

TEST(IdleQueueTest, OneEntryPerDoneTurnUnlessEntriesCoalesce) {
  TMainThread dispatcher;
  TIdleQueue queue(dispatcher);
  std::string ran;
  auto entry = [&](char c) { return [&ran, c](void*) { ran += c; }; };
  queue.Post(entry('a'), nullptr);
  queue.Post(entry('b'), nullptr);
  queue.Post(entry('c'), nullptr);
  // One entry runs per turn, and the fourth turn finds the queue empty and changes nothing.
  for (const char* expected : {"a", "ab", "abc", "abc"}) {
    queue.Idle(true);
    EXPECT_EQ(ran, expected);
  }
  ran.clear();
  // The flag makes an entry pull its successor into the same turn: x brings y, y brings z, and z
  // without the flag ends the turn. That leaves w for the next one.
  queue.Post(entry('x'), nullptr, true);
  queue.Post(entry('y'), nullptr, true);
  queue.Post(entry('z'), nullptr, false);
  queue.Post(entry('w'), nullptr, true);
  queue.Idle(true);
  EXPECT_EQ(ran, "xyz") << "coalescing entries take the next one into their turn";
  queue.Idle(true);
  EXPECT_EQ(ran, "xyzw");
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(IdleQueueTest, TheLoopsIdleTurnsFirstStartTheStopwatchThenWaitForTheIdleDelay) {
  TMainThread dispatcher;
  TIdleQueue queue(dispatcher);
  std::string ran;
  auto entry = [&](char c) { return [&ran, c](void*) { ran += c; }; };
  queue.Post(entry('a'), nullptr);
  queue.Post(entry('b'), nullptr);
  // With the application's delay of 0 ms: a turn that starts the stopwatch, then one that runs.
  for (const char* expected : {"", "a", "a", "ab", "ab"}) {
    dispatcher.RunOnce();
    EXPECT_EQ(ran, expected);
  }

  // A longer delay holds the entry back on every turn until it has passed.
  ran.clear();
  // With 600 s to wait, the three turns start the stopwatch but cannot reach the limit. It keeps
  // running, so once the delay is back at 0 the next idle turn runs i without a starting turn.
  queue.SetActionUpdateDelay(std::chrono::seconds(600));
  queue.Post(entry('i'), nullptr);
  for (int turn = 0; turn < 3; ++turn) dispatcher.RunOnce();
  EXPECT_EQ(ran, "");
  queue.SetActionUpdateDelay(std::chrono::milliseconds(0));

  // A turn that serves posted calls is not idle.
  dispatcher.Post([&] { ran += 'p'; });
  dispatcher.RunOnce();
  EXPECT_EQ(ran, "p");
  dispatcher.RunOnce();
  EXPECT_EQ(ran, "pi") << "the stopwatch had run since the held-back turns";
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(MessageSinkTest, PostedProceduresRunOnTheMainThreadsNextTurn) {
  TMainThread dispatcher;
  TMessageSink sink(dispatcher);
  int data = 5;
  std::vector<int> seen;
  sink.Post([&](void* d) { seen.push_back(*static_cast<int*>(d)); }, &data);
  EXPECT_TRUE(seen.empty());
  // The procedure runs inside this call on the same thread, so seen needs no protection.
  dispatcher.RunOnce();
  EXPECT_EQ(seen, std::vector<int>({5}));
}

// Four mails are posted and b is revoked, so Drain counts three: a, the one that throws, and c. An
// exception counts as run and does not keep later mail from its turn.
TEST(ThreadMailboxTest, MailRunsOnlyOnItsOwnerAndRevokedMailNever) {
  std::shared_ptr<TThreadMailbox> box = TThreadMailbox::ForCurrentThread();
  EXPECT_EQ(TThreadMailbox::Find(std::this_thread::get_id()), box);
  std::string ran;
  uint64_t ticket = 0;
  EXPECT_TRUE(box->Post([&] { ran += 'a'; }));
  EXPECT_TRUE(box->Post([&] { ran += 'b'; }, {}, &ticket));
  EXPECT_TRUE(box->Post([&] { throw std::runtime_error("mail failed"); }));
  EXPECT_TRUE(box->Post([&] { ran += 'c'; }));
  // Draining from a foreign thread reports 0 and leaves the mail where it is for its owner.
  std::thread other([&] { EXPECT_EQ(box->Drain(), 0u); });
  other.join();
  EXPECT_TRUE(box->Revoke(ticket));
  // A ticket works once; the mail is already gone.
  EXPECT_FALSE(box->Revoke(ticket));
  EXPECT_EQ(box->Drain(), 3u);
  EXPECT_EQ(ran, "ac");

  TWaitEvent event;
  // A deadline of now makes the wait a mere poll, and the event is not set yet.
  EXPECT_EQ(box->WaitAlertable(&event, TThreadMailbox::TClock::now()), TThreadMailbox::TWaitOutcome::Timeout);
  std::thread setter([&] { event.Set(); });
  // Without a deadline only the event can end this wait, and it does so whether the setter thread
  // runs before or after the wait begins.
  EXPECT_EQ(box->WaitAlertable(&event, std::nullopt), TThreadMailbox::TWaitOutcome::Signaled);
  setter.join();
}

}  // namespace

}  // namespace async_calls_test
