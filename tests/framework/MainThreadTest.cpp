/*
 * Drives a main-thread dispatcher by hand, with the test thread as its main thread. Posted calls
 * wait in a queue until the test serves a turn with RunOnce, while a worker inside Send stays
 * blocked until a turn runs its call or Stop hands it back. A test therefore has to serve or stop
 * before it joins such a worker, or both threads would wait forever. Waiting loops have deadlines,
 * so a lost call shows up as a failure and not as a hang.
 */
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace main_thread_test {

namespace {

using namespace std::chrono_literals;

// Each test has its own dispatcher; its main thread is the test thread.
class MainThreadTest : public ::testing::Test {
 protected:
  // Serves turns until done() holds; false after 10 s.
  bool ServeUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The short wait makes the loop look at done() again even when nothing is queued, since a
      // worker setting its flag does not queue a call.
      d.RunOnce(5ms);
    }
    return true;
  }
  // Waits (without serving) until n calls are queued; false after 10 s.
  bool WaitQueued(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Serves nothing on purpose, so the tests can be sure a worker's Send is queued and still
    // blocked.
    while (d.QueuedCount() < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(1ms);
    return true;
  }

  TMainThread d;
  std::vector<std::string> log;
};

TEST_F(MainThreadTest, PostedCallsRunInOrderOnATurn) {
  EXPECT_TRUE(d.IsMainThread());
  d.Post([&] {
    log.push_back("1");
    d.Post([&] { log.push_back("3"); });  // queued by a call: the next turn
  });
  d.Post([&] { throw std::runtime_error("discarded"); });
  d.Post([&] { log.push_back("2"); });
  EXPECT_TRUE(log.empty());
  // A turn runs the calls queued when it began: the first logs 1 and queues another, the second
  // throws and is swallowed, the third logs 2. The newly queued call is left for the next turn.
  EXPECT_TRUE(d.RunOnce());
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(d.RunOnce());
  EXPECT_EQ(log.back(), "3");
  EXPECT_FALSE(d.RunOnce());
}

TEST_F(MainThreadTest, SendFromAWorkerWaitsForTheMainThread) {
  std::atomic<bool> returned{false};
  bool ranBeforeReturn = false;
  std::thread::id ranOn;
  std::thread worker([&] {
    d.Send([&] {
      ranOn = std::this_thread::get_id();
      ranBeforeReturn = !returned.load();
    });
    returned = true;
  });
  ASSERT_TRUE(WaitQueued(1));
  // Gives a Send that fails to block time to return and be noticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load()) << "Send returned before a turn was served";
  ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(MainThreadTest, SendRaisesTheCallsExceptionInTheSender) {
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      d.Send([] { throw std::invalid_argument("bad value"); });
    } catch (const std::invalid_argument& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(ServeUntil([&] { return done.load(); }));
  // caught is a plain string written by the worker; the join makes reading it here well ordered.
  worker.join();
  EXPECT_EQ(caught, "bad value");
  // On the main thread the call runs at once and raises directly.
  EXPECT_THROW(d.Send([] { throw std::invalid_argument("x"); }), std::invalid_argument);
  int ran = 0;
  // Runs in place because queueing would wait for a turn that this same thread has to serve.
  d.Send([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(d.QueuedCount(), 0u);
}

TEST_F(MainThreadTest, IdleHooksRunOnTurnsWithoutCalls) {
  int a = 0, b = 0;
  int idA = d.AddIdleHook([&] { ++a; });
  int idB = 0;
  idB = d.AddIdleHook([&] { ++b; });
  d.AddIdleHook([] { throw std::runtime_error("discarded"); });
  // Returns false although hooks ran, as only calls count. The throwing hook does not disturb the
  // turn.
  EXPECT_FALSE(d.RunOnce());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);

  d.Post([] {});
  EXPECT_TRUE(d.RunOnce());
  EXPECT_EQ(a, 1) << "idle hooks ran on a turn that had calls";

  d.RemoveIdleHook(idA);
  // An unknown id is ignored.
  d.RemoveIdleHook(12345);
  d.RunOnce();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  // A hook removed by an earlier hook of the same turn does not run in it.
  d.RemoveIdleHook(idB);
  int c = 0;
  // The remover is registered before the hook it removes, so it reads idC by reference when the
  // turn runs, after the id has been assigned.
  int idC = 0;
  d.AddIdleHook([&] { d.RemoveIdleHook(idC); });
  idC = d.AddIdleHook([&] { ++c; });
  d.RunOnce();
  EXPECT_EQ(c, 0);
}

TEST_F(MainThreadTest, RunOnceWaitsForACallUpToTheTimeout) {
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    d.Post([&] { log.push_back("late"); });
  });
  bool ran = false;
  // The loop tolerates a wait that ends early without a call.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ran && std::chrono::steady_clock::now() < deadline) ran = d.RunOnce(10s);
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(log, std::vector<std::string>{"late"});
}

TEST_F(MainThreadTest, StopHandsWaitingSendersBackAndEndsServing) {
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    d.Send([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // After the reset below, the queued call is the only owner, so watch expires only once the
  // dispatcher destroys that call.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  d.Post([held] {});
  held.reset();
  // Counts the worker's Send and the Post; stopping earlier could miss the Send.
  ASSERT_TRUE(WaitQueued(2));
  d.Stop();
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id()) << "the sender runs its call itself";
  EXPECT_TRUE(watch.expired()) << "a posted call that will never run was not released";
  EXPECT_TRUE(d.Stopped());

  // After Stop: Send inline on the worker, Post dropped, no turns.
  std::thread::id workerId, inlineOn;
  std::thread late([&] {
    workerId = std::this_thread::get_id();
    d.Send([&] { inlineOn = std::this_thread::get_id(); });
  });
  late.join();
  EXPECT_EQ(inlineOn, workerId);
  bool posted = false;
  // After Stop a posted call is dropped at once and not kept for a later Restart.
  d.Post([&] { posted = true; });
  EXPECT_EQ(d.QueuedCount(), 0u);
  EXPECT_FALSE(d.RunOnce());
  EXPECT_FALSE(posted);

  d.Restart();
  d.Post([&] { posted = true; });
  EXPECT_TRUE(d.RunOnce());
  EXPECT_TRUE(posted);
}

TEST_F(MainThreadTest, StopWakesAWaitingTurn) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    d.Stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.RunOnce(60s));
  // The limit lies well below the 60 s timeout, so a turn that merely timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  stopper.join();
}

TEST_F(MainThreadTest, MarkMainThreadMovesTheMainThread) {
  std::thread other([&] {
    EXPECT_FALSE(d.IsMainThread());
    d.MarkMainThread();
    EXPECT_TRUE(d.IsMainThread());
  });
  other.join();
  // The role stayed with the ended thread, so this thread has to claim it again.
  EXPECT_FALSE(d.IsMainThread());
  d.MarkMainThread();
  EXPECT_TRUE(d.IsMainThread());
}

TEST_F(MainThreadTest, ManySendersAllComplete) {
  constexpr int kWorkers = 8, kCalls = 50;
  int total = 0;  // touched only on the main thread
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      // Each Send blocks, so a worker has at most one call queued, and the total comes to 8 * 50 =
      // 400.
      for (int i = 0; i < kCalls; ++i) d.Send([&] { ++total; });
      ++finished;
    });
  // Serving comes before the joins because the workers cannot finish without it.
  ASSERT_TRUE(ServeUntil([&] { return finished.load() == kWorkers; }));
  for (auto& t : workers) t.join();
  EXPECT_EQ(total, kWorkers * kCalls);
}

TEST(MainThreadProcessTest, TheProcessDispatcherBelongsToTheThreadThatRunsMain) {
  // Tests run on the thread that runs main().
  EXPECT_TRUE(TMainThread::Instance().IsMainThread());
  EXPECT_EQ(&TMainThread::Instance(), &TMainThread::Instance());
}

}  // namespace

}  // namespace main_thread_test
