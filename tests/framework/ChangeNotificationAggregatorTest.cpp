/*
 * Drives the aggregator through its posting calls and compares what its listeners saw. Each
 * listener turns a received batch into a string such as "L[m1,m2]" and appends it to a log shared
 * by the listeners of a test, so the order of the log shows both the order of batches and the
 * order of listeners within one batch. The fixture registers one listener before each test; tests
 * add others, open and close updates, or hook an action into a listener to post, throw or block
 * during delivery. The last test uses a subclass that examines its own lock while it is being
 * destroyed and leaves the result in static members, since the object itself is gone by then.
 */
#include "framework/ChangeNotificationAggregatorImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/ChangeNotificationTools.h"

namespace change_notification_aggregator_test {

namespace {

IPtr<IInterface> Box(const std::string& text) { return IPtr<IInterface>(New<TDataContainer<std::string>>(text)); }

// Reads back what Box() wrapped. Null data gives "?", which is why the lifetime test, posting
// null, expects "L[?]".
std::string Text(const IPtr<IInterface>& data) {
  IPtr<IDataContainer<std::string>> box = Supports<IDataContainer<std::string>>(data);
  return box ? box->GetValue() : "?";
}

// Records every batch it receives as "[a,b]", and what else a test wants to look at.
struct TBatchListener {
  explicit TBatchListener(std::string name, std::vector<std::string>* log) : Name(std::move(name)), Log(log) {}

  void Changed(const IPtr<IChangeNotification>& Info) {
    std::string s = Name + "[";
    IPtr<IMessageList> list = Info->GetNotifications();
    // The comma goes before each entry but the first: m1 and m2 received by listener L give
    // "L[m1,m2]".
    for (int i = 0; i < list->GetCount(); ++i) s += (i ? "," : "") + Text(list->Get(i)->GetData());
    Log->push_back(s + "]");
    // Kept as a bare pointer for identity checks only; the test that reads it holds the boxes
    // itself.
    UserData.push_back(Info->GetUserData().get());
    First.push_back(Info->GetFirstMessage());
    Last.push_back(Info->GetLastMessage());
    // Runs last, so the batch is already in the log when the action posts, throws or blocks.
    if (Action) Action(Info);
  }
  // The callback is tied to this object's address, so the listener must stay alive and in place
  // while messages can still reach it. Repeated calls give callbacks that count as the same
  // registration, which re-adding and RemoveCallback depend on.
  TChangeNotifyCallback Method() { return MakeChangeNotifyMethod<&TBatchListener::Changed>(this); }

  std::string Name;
  std::vector<std::string>* Log;
  std::vector<IInterface*> UserData;
  std::vector<IPtr<IMessage>> First, Last;
  std::function<void(const IPtr<IChangeNotification>&)> Action;
};

class AggregatorTest : public ::testing::Test {
 protected:
  // L is registered before the test body runs, so it comes ahead of the listeners a test adds
  // later.
  AggregatorTest() : agg(New<TChangeNotificationAggregator>()), L("L", &log) {
    agg->AddCallback(L.Method(), nullptr);
  }
  // Answers the message itself, so that a test can look at its delivered flag or identity
  // afterwards.
  IPtr<IMessage> Post(const std::string& text) { return agg->Notify(nullptr, nullptr, Box(text)); }

  IPtr<IChangeNotify> agg;
  std::vector<std::string> log;
  TBatchListener L;
};

TEST_F(AggregatorTest, OutsideAnUpdateEachMessageIsDeliveredAtOnceAndMarkedDelivered) {
  IPtr<IMessage> m = Post("m");
  ASSERT_EQ(log, std::vector<std::string>({"L[m]"}));
  EXPECT_EQ(L.First[0].get(), m.get());
  EXPECT_EQ(L.Last[0].get(), m.get());
  EXPECT_TRUE(Supports<IMessageEx>(m)->GetDelivered());
}

TEST_F(AggregatorTest, UpdateFlagsShapeTheBatch) {
  struct TCase {
    std::vector<TChangeNotificationFlag> flags;  // outermost first; posts go to the innermost
    // One string per level, with the message texts separated by single spaces.
    std::vector<std::string> postsPerLevel;      // messages posted after opening level i
    std::vector<std::string> expected;
  };
  const std::vector<TCase> cases = {
      {{cfCollect}, {"m1 m2"}, {"L[m1,m2]"}},
      {{cfDiscard}, {"m1"}, {}},
      {{cfFirstOnly}, {"m1 m2 m3"}, {"L[m1]"}},
      {{cfLastOnly}, {"m1 m2 m3"}, {"L[m3]"}},
      // The inner level's flag acts on what the outer level collected.
      {{cfCollect, cfLastOnly}, {"m1", "m2 m3"}, {"L[m3]"}},
      {{cfCollect, cfCollect}, {"m1", "m2"}, {"L[m1,m2]"}},
  };
  for (const TCase& c : cases) {
    // All cases share one aggregator, so each must close as many updates as it opened, or the next
    // case would start inside an update.
    log.clear();
    for (size_t level = 0; level < c.flags.size(); ++level) {
      agg->BeginUpdate(c.flags[level]);
      std::string posts = c.postsPerLevel[level];
      size_t start = 0;
      // Splits at spaces: for "m2 m3" the first round posts characters 0 to 1 and moves start to
      // 3, the second finds no space, posts up to the end at 5 and sets start to 6, which ends the
      // loop.
      while (start < posts.size()) {
        size_t end = posts.find(' ', start);
        if (end == std::string::npos) end = posts.size();
        Post(posts.substr(start, end - start));
        start = end + 1;
      }
    }
    for (size_t level = c.flags.size(); level > 0; --level) {
      agg->EndUpdate();
      // Only the close of level 1, the outermost, may deliver; after any other close the log must
      // still be empty.
      if (level > 1) {
        EXPECT_TRUE(log.empty()) << "an inner EndUpdate delivered";
      }
    }
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(AggregatorTest, OnQueueFiresForEveryMessagePostedInsideAnUpdateEvenDiscarded) {
  std::vector<IInterface*> queued;
  agg->OnQueue()->AddChangeNotifier(
      TProcNotifyCallBack([&](const IPtr<IInterface>& Sender, const IPtr<IInterface>& Data, const IPtr<IInterface>&) {
        // The queue event names the aggregator as sender and carries the message as data.
        EXPECT_TRUE(SameInterfaceObject(Sender, agg));
        queued.push_back(Data.get());
      }),
      nullptr);
  Post("outside");
  EXPECT_TRUE(queued.empty());
  agg->BeginUpdate(cfDiscard);
  // Holding the message here keeps the bare pointer in queued valid after the update has discarded
  // its content.
  IPtr<IMessage> m1 = Post("m1");
  agg->EndUpdate();
  ASSERT_EQ(queued.size(), 1u);
  // Compares objects rather than pointers, because pointers to two interfaces of one object may
  // differ.
  EXPECT_TRUE(SameInterfaceObject(IPtr<IInterface>(queued[0]), m1));
  EXPECT_EQ(log, std::vector<std::string>({"L[outside]"}));
  EXPECT_FALSE(Supports<IMessageEx>(m1)->GetDelivered());
}

TEST_F(AggregatorTest, CallInsideAnUpdateDeliversAtOnceAndLeavesTheQueue) {
  agg->BeginUpdate(cfCollect);
  Post("queued");
  agg->Call(nullptr, nullptr, Box("called"));
  EXPECT_EQ(log, std::vector<std::string>({"L[called]"}));
  agg->EndUpdate();
  EXPECT_EQ(log, std::vector<std::string>({"L[called]", "L[queued]"}));
}

TEST_F(AggregatorTest, MessagePostedByAListenerArrivesInTheNextBatchAfterEveryListener) {
  TBatchListener second("S", &log);
  agg->AddCallback(second.Method(), nullptr);
  L.Action = [&](const IPtr<IChangeNotification>& Info) {
    // The check on "m1" ends the chain; without it the delivery of m2 would post again, and so on.
    // If the post were delivered nested, the log would show L[m2] before S[m1].
    if (Text(Info->GetFirstMessage()->GetData()) == "m1") Post("m2");
  };
  Post("m1");
  EXPECT_EQ(log, std::vector<std::string>({"L[m1]", "S[m1]", "L[m2]", "S[m2]"}));
}

TEST_F(AggregatorTest, ListenerPostDuringACallInsideAnUpdateWaitsForThatUpdate) {
  L.Action = [&](const IPtr<IChangeNotification>& Info) {
    // Posted while the update is still open, so it is queued although the delivery that triggered
    // it came from Call.
    if (Text(Info->GetFirstMessage()->GetData()) == "called") Post("echo");
  };
  agg->BeginUpdate(cfCollect);
  agg->Call(nullptr, nullptr, Box("called"));
  EXPECT_EQ(log, std::vector<std::string>({"L[called]"}));
  agg->EndUpdate();
  EXPECT_EQ(log, std::vector<std::string>({"L[called]", "L[echo]"}));
}

TEST_F(AggregatorTest, AfterCallRunsOnceAfterAllListenersOrAtOnceWhenDelivered) {
  TBatchListener second("S", &log);
  agg->AddCallback(second.Method(), nullptr);
  // Built by hand instead of through Post(), because the procedure must be set before the message
  // is delivered.
  IPtr<IMessage> m(New<TMessage>(nullptr, nullptr, Box("m")));
  m->SetOnAfterCall([&](const IPtr<IMessage>& Msg) {
    EXPECT_EQ(Msg.get(), m.get());
    log.push_back("after");
  });
  agg->Notify(m);
  EXPECT_EQ(log, std::vector<std::string>({"L[m]", "S[m]", "after"}));
  // A second delivery does not run it again; setting a procedure on a delivered message does.
  agg->Call(m);
  // Had the procedure run again, "after" would be the last entry instead.
  EXPECT_EQ(log.back(), "S[m]");
  m->SetOnAfterCall([&](const IPtr<IMessage>&) { log.push_back("late"); });
  EXPECT_EQ(log.back(), "late");
}

TEST_F(AggregatorTest, EachListenerSeesItsOwnUserDataAndReAddingKeepsThePlace) {
  TBatchListener second("S", &log);
  IPtr<IInterface> u1 = Box("u1"), u2 = Box("u2"), u3 = Box("u3");
  agg->AddCallback(L.Method(), u1);  // already registered: new user data, same place
  agg->AddCallback(second.Method(), u2);
  Post("m");
  EXPECT_EQ(L.UserData.back(), u1.get());
  EXPECT_EQ(second.UserData.back(), u2.get());
  // By now S is registered behind L; if re-adding moved L to the end, the second round would read
  // S[n], L[n].
  agg->AddCallback(L.Method(), u3);
  Post("n");
  EXPECT_EQ(log, std::vector<std::string>({"L[m]", "S[m]", "L[n]", "S[n]"}));
  EXPECT_EQ(L.UserData.back(), u3.get());

  agg->RemoveCallback(L.Method());
  Post("o");
  EXPECT_EQ(log.back(), "S[o]");
  agg->ClearCallbacks();
  Post("p");
  // A remaining listener would have appended an entry for "p", so the unchanged last entry shows
  // that the list is empty.
  EXPECT_EQ(log.back(), "S[o]");
}

TEST_F(AggregatorTest, DeliveredFlagIsSetWithoutListenersAndListenerFailuresAreDiscarded) {
  agg->ClearCallbacks();
  IPtr<IMessage> lonely = Post("lonely");
  EXPECT_TRUE(Supports<IMessageEx>(lonely)->GetDelivered());

  TBatchListener thrower("T", &log);
  thrower.Action = [](const IPtr<IChangeNotification>&) { throw std::runtime_error("listener failed"); };
  // The throwing listener is registered ahead of L, so L[m] in the log shows that delivery went on
  // after the exception.
  agg->AddCallback(thrower.Method(), nullptr);
  agg->AddCallback(L.Method(), nullptr);
  IPtr<IMessage> m = Post("m");
  EXPECT_EQ(log, std::vector<std::string>({"T[m]", "L[m]"}));
  EXPECT_TRUE(Supports<IMessageEx>(m)->GetDelivered());
}

TEST_F(AggregatorTest, EndUpdateWithoutBeginRaisesAndTheAggregatorStaysUsable) {
  try {
    agg->EndUpdate();
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Stack- oder Warteschlangenoperation nicht abgeschlossen");
  }
  // Delivery at once shows that the failed EndUpdate left no update open.
  Post("m");
  EXPECT_EQ(log, std::vector<std::string>({"L[m]"}));
}

TEST_F(AggregatorTest, AnotherThreadWaitsUntilADeliveryHasEnded) {
  std::atomic<bool> inListener{false}, release{false};
  std::vector<std::string> order;
  L.Action = [&](const IPtr<IChangeNotification>& Info) {
    if (Text(Info->GetFirstMessage()->GetData()) != "slow") return;
    // The batch is logged before this flag is set, so once the test thread sees the flag it can
    // read the "L[slow]" entry.
    inListener = true;
    while (!release) std::this_thread::yield();
  };
  std::thread t([&] { Post("slow"); });
  while (!inListener) std::this_thread::yield();
  std::thread other([&] { Post("fast"); });
  // Gives the second thread time to post; it should be waiting for the delivery that the listener
  // is holding up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log, std::vector<std::string>({"L[slow]"})) << "the second post overtook the delivery";
  // Must come before the joins, since the first thread spins in its listener until then.
  release = true;
  t.join();
  other.join();
  EXPECT_EQ(log, std::vector<std::string>({"L[slow]", "L[fast]"}));
}

}  // namespace

// An aggregator that checks, when it is destroyed, whether its state lock is still held
// (another thread cannot take it then). Its memory is kept until the test lets it go, so
// that an entry point that still leaves the lock after the destruction touches no freed
// memory while the test looks.
class TProbedAggregator : public TChangeNotificationAggregator {
 public:
  ~TProbedAggregator() override {
    // Shared ownership, because a probe stuck on the lock outlives this destructor and still
    // writes the flag later.
    auto probed = std::make_shared<std::atomic<bool>>(false);
    Probe = std::thread([this, probed] {
      UpdateDepth();  // takes and leaves the state lock
      *probed = true;
    });
    // Waits up to 200 times 5 ms, about a second, before it takes the lock as held.
    for (int i = 0; i < 200 && !*probed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LockHeldWhenDestroyed = !*probed;
    // Joined here only if it got through. A probe still waiting needs the lock to be left, which
    // cannot happen before this destructor returns, so joining it here would hang; Finish() does
    // it later.
    if (*probed) Probe.join();
  }
  static void* operator new(size_t size) { return ::operator new(size); }
  // Called after the destructor; it only remembers the block, which Finish() later returns to the
  // global heap it came from.
  static void operator delete(void* p) { Kept = p; }

  // Waits for a probe left waiting and frees the kept memory.
  static void Finish() {
    if (Probe.joinable()) Probe.join();
    ::operator delete(std::exchange(Kept, nullptr));
  }

  static inline std::thread Probe;
  static inline void* Kept = nullptr;
  static inline bool LockHeldWhenDestroyed = false;
};

// A listener may drop the last reference to the aggregator that is delivering to it (a
// channel unregistered from inside its own listener): the aggregator then ends only after
// every entry point that led to the delivery has left its lock.
TEST(AggregatorLifetimeTest, ListenerThatDropsTheLastReferenceEndsTheAggregatorAfterItsLockIsLeft) {
  using TPost = std::function<void(IChangeNotify*)>;
  const std::vector<std::pair<std::string, TPost>> entries = {
      {"Notify", [](IChangeNotify* a) { a->Notify(nullptr, nullptr, nullptr); }},
      {"Call", [](IChangeNotify* a) { a->Call(nullptr, nullptr, nullptr); }},
      {"EndUpdate",
       [](IChangeNotify* a) {
         // The message is only queued by Notify here, so the delivery that drops the last
         // reference runs inside EndUpdate.
         a->BeginUpdate(cfCollect);
         a->Notify(nullptr, nullptr, nullptr);
         a->EndUpdate();
       }},
  };
  for (const auto& [name, post] : entries) {
    SCOPED_TRACE(name);
    TProbedAggregator::LockHeldWhenDestroyed = false;
    std::vector<std::string> log;
    TBatchListener listener("L", &log);
    IPtr<IChangeNotify> holder(New<TProbedAggregator>());
    // holder is the only lasting owner, so clearing it during delivery gives up the test's
    // reference while the entry point is still running.
    listener.Action = [&](const IPtr<IChangeNotification>&) { holder = nullptr; };
    holder->AddCallback(listener.Method(), nullptr);
    // Taken beforehand because holder is null after the call; a bare pointer does not keep the
    // aggregator alive.
    IChangeNotify* raw = holder.get();
    post(raw);
    EXPECT_EQ(log, std::vector<std::string>({"L[?]"}));
    EXPECT_FALSE(holder);
    ASSERT_NE(TProbedAggregator::Kept, nullptr) << "the aggregator was not destroyed";
    EXPECT_FALSE(TProbedAggregator::LockHeldWhenDestroyed);
    TProbedAggregator::Finish();
  }
}

}  // namespace change_notification_aggregator_test
