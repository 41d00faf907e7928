/*
 * Drives a notification broker through its interface and compares what listeners receive. The
 * fixture hangs listeners on named channels, and each delivered batch becomes one string in a
 * shared log, so one vector shows both the content and the order of deliveries across channels.
 * Posts made through the broker's Notify also reach the channel with the empty name, wrapped so
 * that the log shows them as "X:d" instead of "d". Tests read the log while an update is open and
 * after it ends, to tell collected posts from immediate ones.
 */
#include "framework/NotificationBrokerImp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/ChangeNotificationAggregatorImp.h"
#include "framework/ChangeNotificationTools.h"
#include "framework/ChangeNotifierImp.h"

namespace notification_broker_test {

namespace {

// Live TTrackedData objects. Nothing resets it, so a test that uses it has to bring it back to 0
// itself.
int gDataAlive = 0;

class TTrackedData : public TDataContainer<std::string> {
 public:
  explicit TTrackedData(std::string s) : TDataContainer<std::string>(std::move(s)) { ++gDataAlive; }
  ~TTrackedData() override { --gDataAlive; }
};

IPtr<IInterface> Box(const std::string& text) { return IPtr<IInterface>(New<TDataContainer<std::string>>(text)); }

// Answers "?" when the data holds no string box, so unexpected data shows up as a log difference.
std::string Text(const IPtr<IInterface>& data) {
  IPtr<IDataContainer<std::string>> box = Supports<IDataContainer<std::string>>(data);
  return box ? box->GetValue() : "?";
}

// Logs "<name>[data,data]" per batch and keeps the messages.
struct TChannelListener {
  TChannelListener(std::string name, std::vector<std::string>* log) : Name(std::move(name)), Log(log) {}
  void Changed(const IPtr<IChangeNotification>& Info) {
    std::string s = Name + "[";
    IPtr<IMessageList> list = Info->GetNotifications();
    for (int i = 0; i < list->GetCount(); ++i) {
      IPtr<IMessage> m = list->Get(i);
      // Keeps a reference to the message, so a test can inspect sender, owner and data after the
      // delivery has ended.
      Messages.push_back(m);
      IPtr<IBroadcastEventData> bc = Supports<IBroadcastEventData>(m->GetData());
      // A broadcast copy is recognised by its data supporting IBroadcastEventData. The post "d" on
      // channel "X" is therefore logged as "d" by a listener on "X" and as "X:d" by one on the
      // empty channel.
      s += (i ? "," : "") + (bc ? bc->GetChannelName() + ":" + Text(bc->GetEventData()) : Text(m->GetData()));
    }
    Log->push_back(s + "]");
  }
  // The callback is bound to this object, so the listener must stay at its address as long as
  // deliveries can reach it.
  TChangeNotifyCallback Method() { return MakeChangeNotifyMethod<&TChannelListener::Changed>(this); }

  std::string Name;
  std::vector<std::string>* Log;
  std::vector<IPtr<IMessage>> Messages;
};

class NotificationBrokerTest : public ::testing::Test {
 protected:
  NotificationBrokerTest() : broker(New<TNotificationBroker>()), A("A", &log), B("B", &log), All("*", &log) {}
  // GetBroker registers the channel on first request, so listening is also what makes a channel
  // exist. A post to a name nobody asked for reaches no one.
  void Listen(const std::string& channel, TChannelListener& l) { broker->GetBroker(channel)->AddCallback(l.Method(), nullptr); }

  IPtr<INotificationBroker> broker;
  std::vector<std::string> log;
  TChannelListener A, B, All;
};

TEST_F(NotificationBrokerTest, NotifyReachesTheChannelAndACopyReachesTheBroadcastChannel) {
  Listen("X", A);
  Listen("", All);
  IPtr<IInterface> sender = Box("sender");
  IPtr<IInterface> data = Box("d");
  broker->Notify("X", data, sender);
  // The channel's own listener comes first, the broadcast copy second.
  ASSERT_EQ(log, std::vector<std::string>({"A[d]", "*[X:d]"}));

  IPtr<IMessage> onX = A.Messages[0];
  // The post on the channel itself carries the very sender and data objects passed in, not copies,
  // and no owner.
  EXPECT_FALSE(onX->GetOwner());
  EXPECT_EQ(onX->GetSender().get(), sender.get());
  EXPECT_EQ(onX->GetData().get(), data.get());

  IPtr<IMessage> copy = All.Messages[0];
  // In the copy the broker takes the sender's place. The real sender travels inside the broadcast
  // data.
  EXPECT_TRUE(SameInterfaceObject(copy->GetSender(), broker));
  IPtr<IBroadcastEventData> bc = Supports<IBroadcastEventData>(copy->GetData());
  ASSERT_TRUE(bc);
  EXPECT_EQ(bc->GetEventData().get(), data.get());
  EXPECT_EQ(bc->GetSender().get(), sender.get());
}

TEST_F(NotificationBrokerTest, UnknownChannelIsNotCreatedAndItsDataIsReleased) {
  Listen("", All);
  // The temporary holds the test's only reference, so the data can outlive the call only if the
  // broker stored it somewhere.
  broker->Notify("X", IPtr<IInterface>(New<TTrackedData>("d")), nullptr);
  broker->Call("X", IPtr<IInterface>(New<TTrackedData>("e")), nullptr);
  EXPECT_EQ(gDataAlive, 0);
  EXPECT_FALSE(broker->ChannelExists("X"));
  EXPECT_TRUE(log.empty());
}

TEST_F(NotificationBrokerTest, GetBrokerRegistersOnceAndReturnsTheSameAggregator) {
  // The broadcast channel exists from the start, before anyone asks for it.
  EXPECT_TRUE(broker->ChannelExists(""));
  IPtr<IChangeNotify> first = broker->GetBroker("X");
  EXPECT_TRUE(broker->ChannelExists("X"));
  EXPECT_EQ(broker->GetBroker("X").get(), first.get());
  EXPECT_FALSE(broker->ChannelExists("x")) << "names are compared exactly";
}

TEST_F(NotificationBrokerTest, CallDeliversAtOnceInsideAnUpdateWithoutBroadcast) {
  Listen("X", A);
  Listen("", All);
  broker->BeginUpdate(cfCollect);
  broker->Call("X", Box("c"), nullptr);
  // Call ignores the open update, so the entry is there before EndUpdate.
  EXPECT_EQ(log, std::vector<std::string>({"A[c]"}));
  broker->EndUpdate();
  // An unchanged log shows that EndUpdate neither repeats the call nor sends a broadcast copy
  // afterwards.
  EXPECT_EQ(log, std::vector<std::string>({"A[c]"}));
}

TEST_F(NotificationBrokerTest, OnBeforeNotifyNamesTheChannelBeforeEachBatch) {
  Listen("X", A);
  broker->GetOnBeforeNotify()->AddChangeNotifier(
      TProcNotifyCallBack([&](const IPtr<IInterface>& Sender, const IPtr<IInterface>& Data, const IPtr<IInterface>&) {
        EXPECT_TRUE(SameInterfaceObject(Sender, broker));
        // The handler gets the channel name as a boxed string in Data.
        log.push_back("before:" + Text(Data));
      }),
      nullptr);
  broker->Notify("X", Box("1"), nullptr);
  // Posting directly at the aggregator goes around the broker's Notify, so no broadcast copy
  // arises. The second post adds only "before:X" and "A[2]", while the first also produced a
  // "before:" for the empty channel.
  broker->GetBroker("X")->Notify(nullptr, nullptr, Box("2"));
  EXPECT_EQ(log, std::vector<std::string>({"before:X", "A[1]", "before:", "before:X", "A[2]"}))
      << "the broadcast copy of the first post is a batch of channel \"\"";
}

TEST_F(NotificationBrokerTest, UpdateDeliversChannelsInTheOrderTheyLastQueued) {
  Listen("A", A);
  Listen("B", B);
  broker->BeginUpdate(cfCollect);
  broker->Notify("A", Box("a1"), nullptr);
  broker->Notify("B", Box("b1"), nullptr);
  // Queuing again moves channel A behind B, but its posts stay together: a1 and a2 arrive as one
  // batch in the order they were made.
  broker->Notify("A", Box("a2"), nullptr);
  EXPECT_TRUE(log.empty());
  broker->EndUpdate();
  EXPECT_EQ(log, std::vector<std::string>({"B[b1]", "A[a1,a2]"}));
}

TEST_F(NotificationBrokerTest, NestedUpdatesDeliverOnlyAtTheOutermostEnd) {
  Listen("A", A);
  Listen("B", B);
  broker->BeginUpdate(cfCollect);
  broker->Notify("B", Box("b1"), nullptr);
  broker->BeginUpdate(cfCollect);
  broker->Notify("A", Box("a1"), nullptr);
  // Closing the inner level delivers nothing, since the outer update is still open.
  broker->EndUpdate();
  EXPECT_TRUE(log.empty());
  broker->Notify("B", Box("b2"), nullptr);
  broker->EndUpdate();
  // B queued first, but its post after the inner end moved it behind A.
  EXPECT_EQ(log, std::vector<std::string>({"A[a1]", "B[b1,b2]"}));
}

TEST_F(NotificationBrokerTest, DiscardUpdateDropsEverything) {
  Listen("A", A);
  Listen("", All);
  broker->BeginUpdate(cfDiscard);
  // The broadcast copy is dropped together with the post, as the empty log shows for both
  // listeners.
  broker->Notify("A", Box("a1"), nullptr);
  broker->EndUpdate();
  EXPECT_TRUE(log.empty());
  // A post after the update arrives normally, so discarding ends with the update that asked for
  // it.
  broker->Notify("A", Box("a2"), nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"A[a2]", "*[A:a2]"}));
}

TEST_F(NotificationBrokerTest, ChannelCreatedInsideAnUpdateJoinsIt) {
  broker->BeginUpdate(cfCollect);
  // The channel is created while the update already runs and has to take over its state. Otherwise
  // c1 and c2 would arrive at once as two batches instead of one at the end.
  Listen("C", A);
  broker->Notify("C", Box("c1"), nullptr);
  broker->Notify("C", Box("c2"), nullptr);
  EXPECT_TRUE(log.empty());
  broker->EndUpdate();
  EXPECT_EQ(log, std::vector<std::string>({"A[c1,c2]"}));
}

TEST_F(NotificationBrokerTest, MasterNotifierFeedsItsChannelUntilUnregistered) {
  IPtr<IChangeNotifierIntf> master(New<TChangeNotifier>());
  broker->RegisterNotifier("M", master);
  Listen("M", A);
  Listen("", All);
  master->Notify(Box("m1"), nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"A[m1]", "*[M:m1]"}));

  IPtr<IChangeNotify> kept = broker->GetBroker("M");
  // Unregistering hands the master back and removes the channel. A second call finds nothing and
  // answers null.
  EXPECT_EQ(broker->UnregisterNotifier("M").get(), master.get());
  EXPECT_FALSE(broker->ChannelExists("M"));
  EXPECT_FALSE(broker->UnregisterNotifier("M"));
  log.clear();
  // Listener A still hangs on the kept aggregator, so the empty log proves that the master no
  // longer feeds it. The post through the broker fails to arrive because the name is gone.
  master->Notify(Box("m2"), nullptr);
  broker->Notify("M", Box("m3"), nullptr);
  EXPECT_TRUE(log.empty());
  // An aggregator kept beyond its channel still serves its own listeners.
  kept->Notify(nullptr, nullptr, Box("direct"));
  EXPECT_EQ(log, std::vector<std::string>({"A[direct]"}));
}

TEST_F(NotificationBrokerTest, RegisteringAgainReplacesTheMaster) {
  IPtr<IChangeNotifierIntf> m1(New<TChangeNotifier>()), m2(New<TChangeNotifier>());
  broker->RegisterNotifier("M", m1);
  broker->RegisterNotifier("M", m2);
  Listen("M", A);
  m1->Notify(Box("old"), nullptr);
  m2->Notify(Box("new"), nullptr);
  // Only the second master's post arrives, so the replaced master was disconnected from the
  // channel.
  EXPECT_EQ(log, std::vector<std::string>({"A[new]"}));
  EXPECT_EQ(broker->UnregisterNotifier("M").get(), m2.get());
}

TEST_F(NotificationBrokerTest, EndUpdateWithoutBeginRaises) {
  try {
    broker->EndUpdate();
    FAIL() << "no error";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Argument außerhalb des Bereichs");
  }
  // Immediate delivery shows that the failed call left no update state behind.
  Listen("A", A);
  broker->Notify("A", Box("a"), nullptr);
  EXPECT_EQ(log, std::vector<std::string>({"A[a]"}));
}

TEST_F(NotificationBrokerTest, AggregatorKeptBeyondTheBrokerNeverCallsBack) {
  Listen("X", A);
  IPtr<IChangeNotify> kept = broker->GetBroker("X");
  broker->GetOnBeforeNotify()->AddChangeNotifier(
      TProcNotifyCallBack([&](const IPtr<IInterface>&, const IPtr<IInterface>&, const IPtr<IInterface>&) {
        log.push_back("before");
      }),
      nullptr);
  // Drops the fixture's reference to the broker, while the aggregator lives on through kept. Its
  // later batch must not run the before-notify handler, which belonged to the broker, so "before"
  // is absent from the log.
  broker = nullptr;
  kept->BeginUpdate(cfCollect);
  kept->Notify(nullptr, nullptr, Box("x"));
  kept->EndUpdate();
  EXPECT_EQ(log, std::vector<std::string>({"A[x]"}));
}

}  // namespace

}  // namespace notification_broker_test
