/*
 * Raises real SIGINT and SIGTERM in the test process and checks which stop handlers get asked.
 * Handlers append a line to a shared list under a mutex, and the raising test thread waits on a
 * condition variable until enough lines have come. Recording handlers capture the fixture, so each
 * test removes its handlers before it ends.
 */
#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace signals_test {

namespace {

class SignalsTest : public ::testing::Test {
 protected:
  void Record(const std::string& what) {
    std::lock_guard<std::mutex> g(Lock);
    Calls.push_back(what);
    Where = std::this_thread::get_id();
    Cond.notify_all();
  }
  // The calls made for one raised signal, once count of them have come.
  std::vector<std::string> RaiseAndWait(int sig, size_t count) {
    {
      std::lock_guard<std::mutex> g(Lock);
      Calls.clear();
    }
    raise(sig);
    std::unique_lock<std::mutex> g(Lock);
    // After 20 seconds the wait gives up and the short list is returned, which fails the caller's
    // comparison instead of hanging.
    Cond.wait_for(g, std::chrono::seconds(20), [&] { return Calls.size() >= count; });
    // Nothing further may come for this signal.
    g.unlock();
    // The mutex is free during this pause, so a surplus call can still record itself and show up
    // in the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g.lock();
    return Calls;
  }

  std::mutex Lock;
  std::condition_variable Cond;
  std::vector<std::string> Calls;
  std::thread::id Where;
};

TEST_F(SignalsTest, HandlersAreAskedNewestFirstOffTheSignalContext) {
  int older = Signals::AddStopHandler([this](int sig) {
    Record("older " + std::to_string(sig));
    return true;
  });
  int newer = Signals::AddStopHandler([this](int sig) {
    Record("newer " + std::to_string(sig));
    // True ends the round: 15 stops here, while 2 returns false and reaches the older handler too.
    return sig == SIGTERM;  // passes Ctrl+C on
  });

  EXPECT_EQ(RaiseAndWait(SIGTERM, 1), std::vector<std::string>{"newer 15"});
  EXPECT_NE(Where, std::this_thread::get_id());
  EXPECT_EQ(RaiseAndWait(SIGINT, 2), (std::vector<std::string>{"newer 2", "older 2"}));

  Signals::RemoveStopHandler(newer);
  EXPECT_EQ(RaiseAndWait(SIGTERM, 1), std::vector<std::string>{"older 15"});
  Signals::RemoveStopHandler(older);
  Signals::RemoveStopHandler(older);  // an unknown id is ignored
}

TEST_F(SignalsTest, AFailingHandlerPassesTheSignalOn) {
  int last = Signals::AddStopHandler([this](int) {
    Record("last");
    return true;
  });
  // Added last, so it is asked first; its exception must count as not handled.
  int failing = Signals::AddStopHandler([](int) -> bool { throw std::runtime_error("x"); });
  EXPECT_EQ(RaiseAndWait(SIGTERM, 1), std::vector<std::string>{"last"});
  Signals::RemoveStopHandler(failing);
  Signals::RemoveStopHandler(last);
}

TEST(SignalsBlockTest, BlockedThreadsDoNotTakeStopSignals) {
  bool intBlocked = false, termBlocked = false;
  std::thread t([&] {
    Signals::BlockStopSignals();
    sigset_t set;
    // With a null new set this only reads the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    intBlocked = sigismember(&set, SIGINT) == 1;
    termBlocked = sigismember(&set, SIGTERM) == 1;
  });
  t.join();
  EXPECT_TRUE(intBlocked);
  EXPECT_TRUE(termBlocked);
}

}  // namespace

}  // namespace signals_test
