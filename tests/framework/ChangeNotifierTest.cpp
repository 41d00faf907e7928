/*
 * Tests the change notifier and its thread-safe variant by registering listeners that append one
 * record per call to a common log. Joining the listener names in that log gives the call order as
 * a string such as "ABC", and the record fields show which data reached which kind of method. An
 * action hooked into a listener lets a test change the list, throw, notify again or drop the
 * notifier in the middle of a notification. The thread-safe tests reuse the same fixture with
 * another notifier in it and let the test thread act as the main thread, serving the dispatcher's
 * turns by hand; that dispatcher is shared by the whole process, so it is restarted around each of
 * these tests.
 */
#include "framework/ChangeNotifierImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/ChangeNotificationTools.h"
#include "platform/MainThread.h"

namespace change_notifier_test {

namespace {

using namespace std::chrono_literals;

// What one listener saw in one call.
struct TCall {
  std::string Who;
  IInterface* Sender = nullptr;
  // A pointer method fills DataP and UserP, an interface method DataIntf and UserIntf; the other
  // pair stays null. All are bare pointers for identity checks and keep nothing alive.
  void* DataP = nullptr;
  void* UserP = nullptr;
  IInterface* DataIntf = nullptr;
  IInterface* UserIntf = nullptr;
  std::thread::id Thread;
};

// A listener with both method kinds; Action runs inside the call.
struct TListener {
  TListener(std::string name, std::vector<TCall>* log) : Name(std::move(name)), Log(log) {}

  void OnPtr(const IPtr<IInterface>& Sender, void* EventData, void* UserData) {
    Log->push_back({Name, Sender.get(), EventData, UserData, nullptr, nullptr, std::this_thread::get_id()});
    // The call is recorded first, so a listener that throws still appears in the order.
    if (Action) Action();
  }
  void OnIntf(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData, const IPtr<IInterface>& UserData) {
    Log->push_back({Name, Sender.get(), nullptr, nullptr, EventData.get(), UserData.get(), std::this_thread::get_id()});
    if (Action) Action();
  }
  // Each call yields a method value that the notifier matches by object and method, so a fresh one
  // can be used to remove or re-add an earlier registration.
  TMethodNotifyCallBack Ptr() { return MakeMethod<&TListener::OnPtr>(this); }
  TMethodNotifyCallBackIntf Intf() { return MakeMethod<&TListener::OnIntf>(this); }

  std::string Name;
  std::vector<TCall>* Log;
  std::function<void()> Action;
};

IPtr<IChangeNotifierIntf> NewNotifier() { return IPtr<IChangeNotifierIntf>(New<TChangeNotifier>()); }
// The value inside does not matter; tests only compare which box arrived.
IPtr<IInterface> NewBox() { return IPtr<IInterface>(New<TDataContainer<int>>(0)); }

// The members are public because the lambdas in the table of changes reach them through a
// ChangeNotifierTest reference, which protected access from a derived test class would not allow.
class ChangeNotifierTest : public ::testing::Test {
 public:
  std::string Order() const {
    std::string s;
    for (const auto& c : log) s += c.Who;
    return s;
  }
  std::vector<TCall> log;
  TListener A{"A", &log}, B{"B", &log}, C{"C", &log}, D{"D", &log};
  // Declared last and therefore destroyed first, before the listeners its callbacks point to.
  IPtr<IChangeNotifierIntf> n = NewNotifier();
};

TEST_F(ChangeNotifierTest, ARaisingListenerDoesNotStopTheOthers) {
  B.Action = [] { throw std::runtime_error("listener failed"); };
  n->AddChangeNotifier(A.Ptr(), nullptr);
  n->AddChangeNotifier(B.Ptr(), nullptr);
  n->AddChangeNotifier(C.Ptr(), nullptr);
  // Throws a different exception type from a function object, so both kinds of callback and both
  // types are covered. It records nothing, hence "ABC" and no fourth letter.
  n->AddChangeNotifier([](auto&, auto&, auto&) { throw Exception("anonymous failed"); }, nullptr);
  EXPECT_NO_THROW(n->Notify(nullptr, nullptr));
  EXPECT_EQ(Order(), "ABC");
}

TEST_F(ChangeNotifierTest, ChangesDuringANotification) {
  struct {
    const char* name;
    std::function<void(ChangeNotifierTest&)> actionOfA;
    // The order seen in the notification during which A makes its change. When A removes C, the
    // list is down to A and B before C's turn comes, so this is already "AB".
    const char* first;
    // The order in the following notification, when A no longer changes anything.
    const char* second;
  } cases[] = {
      // A removes itself: B moves into the index already passed and is skipped once.
      {"A removes itself", [](ChangeNotifierTest& t) { t.n->RemoveChangeNotifier(t.A.Ptr()); }, "AC", "BC"},
      // A callback added during a notification is called from the next one on.
      {"A adds D",
       [](ChangeNotifierTest& t) { t.n->AddChangeNotifier(t.D.Ptr(), nullptr); },
       "ABC", "ABCD"},
      {"A clears all", [](ChangeNotifierTest& t) { t.n->ClearCallbacks(); }, "A", ""},
      {"A removes C", [](ChangeNotifierTest& t) { t.n->RemoveChangeNotifier(t.C.Ptr()); }, "AB", "AB"},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts with a new notifier, so changes made by the case before do not carry over.
    n = NewNotifier();
    log.clear();
    A.Action = [this, &tc] { tc.actionOfA(*this); };
    n->AddChangeNotifier(A.Ptr(), nullptr);
    n->AddChangeNotifier(B.Ptr(), nullptr);
    n->AddChangeNotifier(C.Ptr(), nullptr);
    n->Notify(nullptr, nullptr);
    EXPECT_EQ(Order(), tc.first);
    // Without this A would repeat its change, and the second order would not show just the list
    // the first notification left.
    A.Action = nullptr;
    log.clear();
    n->Notify(nullptr, nullptr);
    EXPECT_EQ(Order(), tc.second);
  }
}

TEST_F(ChangeNotifierTest, AddingTheSameMethodAgainReplacesItsUserData) {
  int first = 1, second = 2;
  n->AddChangeNotifier(A.Ptr(), &first);
  n->AddChangeNotifier(B.Ptr(), nullptr);
  n->AddChangeNotifier(A.Ptr(), &second);
  IPtr<IInterface> u1 = NewBox(), u2 = NewBox();
  n->AddChangeNotifier(C.Intf(), u1);
  n->AddChangeNotifier(C.Intf(), u2);
  // Five additions leave three entries, because the second ones for A and C replaced the user data
  // of the first.
  EXPECT_EQ(static_cast<TChangeNotifier*>(n.get())->Count(), 3);
  n->Notify(nullptr, nullptr);
  ASSERT_EQ(Order(), "ABC");
  // A is still called first, ahead of B, but with the data from its second registration.
  EXPECT_EQ(log[0].UserP, &second);
  EXPECT_EQ(log[2].UserIntf, u2.get());

  // The same method of another object is another listener; the other kind is too.
  TListener A2{"a", &log};
  n->AddChangeNotifier(A2.Ptr(), nullptr);
  // Same object as the first entry but the interface method, so it counts as new: 3 entries plus
  // A2 and this one make 5.
  n->AddChangeNotifier(A.Intf(), nullptr);
  EXPECT_EQ(static_cast<TChangeNotifier*>(n.get())->Count(), 5);

  // Function objects never match: added twice, called twice.
  int anonymous = 0;
  auto proc = [&](auto&, auto&, auto&) { ++anonymous; };
  n->AddChangeNotifier(proc, nullptr);
  n->AddChangeNotifier(proc, nullptr);
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(anonymous, 2);
}

TEST_F(ChangeNotifierTest, EachKindGetsItsOwnKindOfData) {
  int userP = 0, dataP = 0;
  IPtr<IInterface> userIntf = NewBox(), userProc = NewBox(), data = NewBox(), sender = NewBox();
  // A non-null marker that is never dereferenced. The later check for null then proves that the
  // callback ran and stored null, rather than that nothing happened.
  IInterface* procData = reinterpret_cast<IInterface*>(1);
  IInterface* procUser = nullptr;
  n->AddChangeNotifier(A.Ptr(), &userP);
  n->AddChangeNotifier(B.Intf(), userIntf);
  n->AddChangeNotifier(
      [&](const IPtr<IInterface>&, const IPtr<IInterface>& e, const IPtr<IInterface>& u) {
        procData = e.get();
        procUser = u.get();
      },
      userProc);

  // Event data given as a plain pointer: only the pointer method sees it, while the interface
  // method and the function object get null event data but keep their own user data.
  n->Notify(&dataP, sender);
  ASSERT_EQ(Order(), "AB");
  EXPECT_EQ(log[0].Sender, sender.get());
  EXPECT_EQ(log[0].DataP, &dataP);
  EXPECT_EQ(log[0].UserP, &userP);
  EXPECT_EQ(log[1].Sender, sender.get());
  EXPECT_EQ(log[1].DataIntf, nullptr);
  EXPECT_EQ(log[1].UserIntf, userIntf.get());
  EXPECT_EQ(procData, nullptr);
  EXPECT_EQ(procUser, userProc.get());

  log.clear();
  // The reverse case: interface data reaches the interface method and the function object, and the
  // pointer method gets null event data with its user data unchanged.
  n->Notify(data, sender);
  ASSERT_EQ(Order(), "AB");
  EXPECT_EQ(log[0].DataP, nullptr);
  EXPECT_EQ(log[0].UserP, &userP);
  EXPECT_EQ(log[1].DataIntf, data.get());
  EXPECT_EQ(procData, data.get());

  // A raw interface pointer is interface data, not pointer data.
  log.clear();
  // An IInterface pointer would also convert to void*, so this checks that the call ends up on the
  // interface side.
  n->Notify(data.get(), nullptr);
  EXPECT_EQ(log[1].DataIntf, data.get());
  EXPECT_EQ(log[0].DataP, nullptr);
}

TEST_F(ChangeNotifierTest, RemovingAndClearing) {
  n->AddChangeNotifier(A.Ptr(), nullptr);
  n->AddChangeNotifier(B.Intf(), nullptr);
  // C was never registered; removing it must leave the list as it is.
  n->RemoveChangeNotifier(C.Ptr());
  n->RemoveChangeNotifier(C.Intf());
  n->RemoveChangeNotifier(A.Intf());  // A is registered with the other kind only
  // An empty method matches no entry.
  n->RemoveChangeNotifier(TMethodNotifyCallBack{});
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(Order(), "AB");

  n->RemoveChangeNotifier(B.Intf());
  log.clear();
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(Order(), "A");

  // The generic face: the item AddCallback answers removes exactly that item.
  IPtr<IMulticastEvent<TMultiMethodCallback>> ev = Supports<IMulticastEvent<TMultiMethodCallback>>(n);
  ASSERT_TRUE(ev);
  TMultiMethodCallback cb;
  // Only the interface method is set, which makes this entry an interface listener.
  cb.MethodCallBackIntf = C.Intf();
  IPtr<IEventItem<TMultiMethodCallback>> item = ev->AddCallback(cb, nullptr);
  // Adding an equal callback again answers the existing item instead of creating a second one, so
  // the single removal below is enough.
  EXPECT_EQ(ev->AddCallback(cb, nullptr), item);
  ev->RemoveCallback(item);
  log.clear();
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(Order(), "A");

  n->ClearCallbacks();
  log.clear();
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(Order(), "");
}

TEST_F(ChangeNotifierTest, UserDataLivesAsLongAsItsRegistration) {
  IPtr<IInterface> box = NewBox();
  // Goes through the concrete container type to reach the reference count. It takes no reference
  // itself and so does not disturb the numbers below.
  auto* raw = static_cast<TInterfaceImp*>(dynamic_cast<TDataContainer<int>*>(box.get()));
  n->AddChangeNotifier(B.Intf(), box);
  // One reference is held by box and one by the registration.
  EXPECT_EQ(raw->RefCount(), 2);
  n->RemoveChangeNotifier(B.Intf());
  EXPECT_EQ(raw->RefCount(), 1);
  n->AddChangeNotifier(B.Intf(), box);
  // Destroying the notifier with the listener still registered must release the user data just as
  // removal does, bringing the count back to 1.
  n = nullptr;
  EXPECT_EQ(raw->RefCount(), 1);
}

TEST_F(ChangeNotifierTest, ReentrantNotificationAndOtherThreadsWait) {
  int depth = 0;
  A.Action = [&] {
    // The calls raise depth to 1, 2 and 3; the first two notify again and the third stops, which
    // gives "AAA". The nested calls come from the thread already notifying and must not block.
    if (++depth < 3) n->Notify(nullptr, nullptr);
  };
  n->AddChangeNotifier(A.Ptr(), nullptr);
  n->Notify(nullptr, nullptr);
  EXPECT_EQ(Order(), "AAA");

  // Another thread that adds a listener waits until the running notification has ended.
  log.clear();
  std::atomic<bool> added{false};
  std::thread other;
  A.Action = [&] {
    other = std::thread([&] {
      n->AddChangeNotifier(B.Ptr(), nullptr);
      added = true;
    });
    // Time enough for the other thread to reach the notifier, where it has to wait while this
    // listener is still running.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(added.load());
  };
  n->Notify(nullptr, nullptr);
  // Joined only after Notify has returned. Joining inside the listener would hang, since the other
  // thread waits for the notification that the listener is part of.
  other.join();
  EXPECT_TRUE(added.load());
  // B was added only after the notification ended, so it was not called.
  EXPECT_EQ(Order(), "A");
}

// A notifier that looks, when it is destroyed, whether its lock is still held (another
// thread cannot take it then).
class TProbedNotifier : public TChangeNotifier {
 public:
  ~TProbedNotifier() override {
    bool free = false;
    std::thread([&] {
      // Tried from a separate thread because the destroying thread may itself be the holder, and
      // its own attempt would not reveal that. try_lock does not wait, so the immediate join
      // cannot hang on the lock.
      if (FLock.try_lock()) {
        free = true;
        FLock.unlock();
      }
    }).join();
    Destroyed = true;
    LockHeldWhenDestroyed = !free;
  }
  // Static, because the test reads the results after the object is gone.
  static inline bool Destroyed = false;
  static inline bool LockHeldWhenDestroyed = false;
};

// A listener may drop the last reference to the notifier that calls it (the owner of the
// notifier freed from inside a listener): the notifier ends once the notification has
// left its lock, and the listeners after it are not called on a freed list.
TEST_F(ChangeNotifierTest, AListenerThatDropsTheLastReferenceEndsTheNotifierAfterTheNotification) {
  // The two Notify overloads are separate entry points, and each has to survive losing the last
  // reference.
  for (bool pointerData : {true, false}) {
    SCOPED_TRACE(pointerData ? "pointer data" : "interface data");
    TProbedNotifier::Destroyed = TProbedNotifier::LockHeldWhenDestroyed = false;
    IPtr<IChangeNotifierIntf> holder(New<TProbedNotifier>());
    int calls = 0;
    holder->AddChangeNotifier(TProcNotifyCallBack([&](const IPtr<IInterface>&, const IPtr<IInterface>&,
                                                      const IPtr<IInterface>&) {
                                ++calls;
                                // holder is captured by reference, so this gives up the test's own
                                // reference from inside the running call.
                                holder = nullptr;
                              }),
                              nullptr);
    // Lets the call start without adding a reference that would keep the notifier alive.
    IChangeNotifierIntf* raw = holder.get();
    if (pointerData)
      raw->Notify(static_cast<void*>(nullptr), nullptr);
    else
      raw->Notify(IPtr<IInterface>(), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(TProbedNotifier::Destroyed);
    EXPECT_FALSE(TProbedNotifier::LockHeldWhenDestroyed);
  }
}

TEST_F(ChangeNotifierTest, CreatorMakesANewEmptyNotifierEveryTime) {
  IPtr<ICreator> creator(New<TIChangeNotifierCreator>());
  IPtr<IInterface> x = creator->CreateInterface(), y = creator->CreateInterface();
  EXPECT_NE(x.get(), y.get());
  IPtr<IChangeNotifierIntf> nx = Supports<IChangeNotifierIntf>(x);
  ASSERT_TRUE(nx);
  // The created object answers to the base interface as well as to the one with interface data.
  EXPECT_TRUE(Supports<IChangeNotifier>(x));
  EXPECT_EQ(static_cast<TChangeNotifier*>(nx.get())->Count(), 0);
}

TEST_F(ChangeNotifierTest, DataContainersAndEventDataCopies) {
  IPtr<IInterface> s(New<TDataContainer<std::string>>("channel"));
  IPtr<IDataContainer<std::string>> box = Supports<IDataContainer<std::string>>(s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetValue(), "channel");
  box->SetValue("other");
  EXPECT_EQ(box->GetValue(), "other");
  // One GUID for every T, but a query for another T finds nothing.
  EXPECT_FALSE(Supports<IDataContainer<void*>>(s));
  EXPECT_EQ(IDataContainer<int>::IID, "{1C55BE7D-CF4F-41B2-9972-21D33BF80C42}"_guid);
  // A container whose value is itself an interface: it hands back the same object s, not a copy of
  // it.
  IPtr<IInterface> held(New<TDataContainer<IInterface>>(s));
  EXPECT_EQ(Supports<IDataContainer<IInterface>>(held)->GetValue(), s);

  auto* data = New<TMultiMethodEventData>();
  // Takes ownership of the new object; data stays usable for setting the fields as long as keep
  // holds it.
  IPtr<IEventData<TMultiMethodCallback>> keep(data);
  int p = 0;
  data->EventDataP = &p;
  data->EventDataIntf = s;
  data->SetSender(held);
  IPtr<IEventData<TMultiMethodCallback>> copy = keep->Clone();
  // Cloned through the interface, the copy must still have the concrete type with all its fields.
  auto* c = dynamic_cast<TMultiMethodEventData*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, data);
  // The copy is a separate object, but its fields refer to the same int, box and sender as the
  // original.
  EXPECT_EQ(c->EventDataP, &p);
  EXPECT_EQ(c->EventDataIntf, s);
  EXPECT_EQ(c->GetSender(), held);
}

// The thread-safe notifier, driven through the process-wide dispatcher.
class ThreadSafeChangeNotifierTest : public ChangeNotifierTest {
 protected:
  void SetUp() override {
    // Makes the thread running the tests the main thread, so the tests can serve its turns
    // themselves. The restart gives each test a running dispatcher even if an earlier one stopped
    // it.
    TMainThread::Instance().MarkMainThread();
    TMainThread::Instance().Restart();
    // Replaces the plain notifier the base fixture created; listeners and log are used unchanged.
    n = IPtr<IChangeNotifierIntf>(New<TThreadSafeChangeNotifier>());
  }
  void TearDown() override { TMainThread::Instance().Restart(); }

  // Serves turns on this (the main) thread until done() holds; false after 10 s.
  static bool ServeUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is checked before the deadline, so one that comes true during the last turn
    // still counts as success.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      TMainThread::Instance().RunOnce(5ms);
    }
    return true;
  }
};

TEST_F(ThreadSafeChangeNotifierTest, WorkerNotifyDeliversOnTheMainThreadAndWaits) {
  std::atomic<bool> returned{false};
  // Starts as true so that the check below also fails if A is never called.
  bool returnedBeforeCallback = true;
  A.Action = [&] { returnedBeforeCallback = returned.load(); };
  n->AddChangeNotifier(A.Ptr(), nullptr);
  n->AddChangeNotifier(B.Intf(), nullptr);
  int data = 0;
  std::thread worker([&] {
    n->Notify(&data, nullptr);
    returned = true;
  });
  // The worker stays inside Notify until the main thread has run the callbacks, so turns must be
  // served here before the join.
  ASSERT_TRUE(ServeUntil([&] { return returned.load(); }));
  worker.join();
  ASSERT_EQ(Order(), "AB");
  EXPECT_FALSE(returnedBeforeCallback) << "Notify returned before the callbacks ran";
  EXPECT_EQ(log[0].Thread, std::this_thread::get_id());
  EXPECT_EQ(log[1].Thread, std::this_thread::get_id());
  EXPECT_EQ(log[0].DataP, &data);
}

TEST_F(ThreadSafeChangeNotifierTest, WithoutCallbacksAWorkerNotifyReturnsAtOnce) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    n->Notify(nullptr, nullptr);
    returned = true;
  });
  // No turn is served here: a hand-over would keep the worker waiting.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Read before the possible Stop, which would let a waiting worker return and hide the failure.
  bool returnedAtOnce = returned.load();
  // An empty queue confirms that nothing was handed to the main thread.
  EXPECT_EQ(TMainThread::Instance().QueuedCount(), 0u);
  if (!returnedAtOnce) TMainThread::Instance().Stop();  // lets the worker finish
  worker.join();
  EXPECT_TRUE(returnedAtOnce);
}

TEST_F(ThreadSafeChangeNotifierTest, OnTheMainThreadItDeliversAtOnce) {
  n->AddChangeNotifier(A.Ptr(), nullptr);
  // No turn is served in this test, so a hand-over to the queue would leave the log empty or the
  // call waiting for its own thread.
  n->Notify(nullptr, nullptr);
  ASSERT_EQ(Order(), "A");
  EXPECT_EQ(log[0].Thread, std::this_thread::get_id());
}

TEST_F(ThreadSafeChangeNotifierTest, AfterStopAWorkerNotifyDeliversOnTheWorker) {
  n->AddChangeNotifier(A.Ptr(), nullptr);
  n->AddChangeNotifier(B.Ptr(), nullptr);
  // Stopped before the worker starts, so there is no main thread to hand over to and the callbacks
  // run on the calling thread.
  TMainThread::Instance().Stop();
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    n->Notify(nullptr, nullptr);
  });
  worker.join();
  ASSERT_EQ(Order(), "AB");
  // workerId was written by the worker and is read only after the join.
  EXPECT_EQ(log[0].Thread, workerId);
}

TEST_F(ThreadSafeChangeNotifierTest, AStopWhileTheWorkerWaitsLetsItFinish) {
  n->AddChangeNotifier(A.Ptr(), nullptr);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    n->Notify(nullptr, nullptr);
    returned = true;
  });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the hand-over is in the queue. Since no turn is served, it stays there and the
  // worker is certain to be waiting when the stop comes.
  while (TMainThread::Instance().QueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(TMainThread::Instance().QueuedCount(), 1u);
  EXPECT_FALSE(returned.load());
  TMainThread::Instance().Stop();
  worker.join();
  // The stop ends the wait without losing the notification: A was called exactly once.
  EXPECT_EQ(Order(), "A");
}

}  // namespace

}  // namespace change_notifier_test
