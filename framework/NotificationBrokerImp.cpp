/*
 * Routes notifications through named channels, each with its own aggregator, and repeats them on
 * one broadcast notifier. A notification enters through Notify or from a channel's master
 * notifier; both ways meet in NotifyChannel, which delivers to the channel and then broadcasts
 * with the channel's name. The channel with the empty name has the broadcast notifier as its
 * master, so its subscribers hear the other channels. BeginUpdate and EndUpdate bracket the
 * channels together: FUpdateStack holds the open flags, FQueueingChannels the order in which
 * channels are closed.
 */
#include "framework/NotificationBrokerImp.h"

#include <algorithm>
#include <exception>

#include "framework/ChangeNotificationAggregatorImp.h"
#include "framework/ChangeNotificationTools.h"
#include "framework/ChangeNotifierImp.h"

// ---------------------------------------------------------------------------------------
// TBrokerChannel

TBrokerChannel::TBrokerChannel() : FOnQueue(New<TChangeNotifier>()) {}

TBrokerChannel::~TBrokerChannel() {
  // The weak reference is handed out as user data and can outlive the channel; emptied here, it
  // makes BeforeChannelNotify and QueueChannel return early.
  if (FWeakRef) FWeakRef->SetValue(nullptr);
}

// ---------------------------------------------------------------------------------------
// TNotificationBroker

TNotificationBroker::TNotificationBroker()
    : FBroadcast(New<TChangeNotifier>()),
      FOnBeforeNotify(New<TChangeNotifier>()),
      FLink(std::make_shared<TLink>(TLink{this})) {
  RegisterNotifier("", FBroadcast);
}

TNotificationBroker::~TNotificationBroker() {
  // The names are copied first because UnregisterNotifier erases from FChannels, which would
  // invalidate a running iteration.
  std::vector<std::string> names;
  for (const auto& entry : FChannels) names.push_back(entry.first);
  for (const std::string& name : names) {
    try {
      UnregisterNotifier(name);
    } catch (...) {
      // A master that fails while being disconnected must not stop the others.
    }
  }
  // The queue callbacks hold the shared link instead of the broker, so an aggregator that outlives
  // the broker finds null here and does nothing.
  FLink->Broker = nullptr;
}

IPtr<IBrokerChannel> TNotificationBroker::FindChannel(const std::string& ChannelName) const {
  auto it = FChannels.find(ChannelName);
  return it == FChannels.end() ? nullptr : it->second;
}

bool TNotificationBroker::ChannelExists(const std::string& ChannelName) { return bool(FindChannel(ChannelName)); }

// The channel travels as user data, which lets the single method MasterNotified serve all masters
// and still know where to deliver.
void TNotificationBroker::ConnectMaster(const IPtr<IBrokerChannel>& Channel, const IPtr<IChangeNotifierIntf>& Master) {
  if (Master)
    Master->AddChangeNotifier(MakeMethod<&TNotificationBroker::MasterNotified>(this),
                              IPtr<IInterface>(ToIInterface(Channel.get())));
}

void TNotificationBroker::DisconnectMaster(const IPtr<IChangeNotifierIntf>& Master) {
  if (Master) Master->RemoveChangeNotifier(MakeMethod<&TNotificationBroker::MasterNotified>(this));
}

void TNotificationBroker::RegisterNotifier(const std::string& ChannelName,
                                           const IPtr<IChangeNotifierIntf>& MasterNotifier) {
  // Registering a known name only swaps the master: the channel and its aggregator stay, and with
  // them the subscribers. The same master again is not reconnected.
  if (IPtr<IBrokerChannel> existing = FindChannel(ChannelName)) {
    IPtr<IChangeNotifierIntf> old = existing->GetMaster();
    if (old.get() != MasterNotifier.get()) {
      DisconnectMaster(old);
      ConnectMaster(existing, MasterNotifier);
    }
    existing->SetMaster(MasterNotifier);
    return;
  }

  auto* channelObj = New<TBrokerChannel>();
  IPtr<IBrokerChannel> channel(channelObj);
  IPtr<IChangeNotify> aggregator(New<TChangeNotificationAggregator>(nullptr));
  channel->SetBroker(aggregator);

  // The channel holds its aggregator, so passing the channel itself as user data would make the
  // two keep each other alive; the weak container avoids that cycle.
  IPtr<IDataContainer<IBrokerChannel>> ref(New<TWeakRefDataContainer<IBrokerChannel>>());
  ref->SetValue(channel);
  channelObj->SetWeakReference(ref);
  IPtr<IInterface> refIntf(ToIInterface(ref.get()));

  aggregator->AddCallback(MakeChangeNotifyMethod<&TNotificationBroker::BeforeChannelNotify>(this), refIntf);
  channel->SetChannelName(ChannelName);
  std::shared_ptr<TLink> link = FLink;
  aggregator->OnQueue()->AddChangeNotifier(
      TProcNotifyCallBack([link](const IPtr<IInterface>&, const IPtr<IInterface>&, const IPtr<IInterface>& UserData) {
        if (link->Broker) link->Broker->QueueChannel(UserData);
      }),
      refIntf);
  // Enter the channel in the map before opening updates or connecting the master, since
  // QueueChannel ignores a channel that FindChannel does not return.
  FChannels[ChannelName] = channel;
  // A channel created during an open broker update starts inside the same updates.
  for (TChangeNotificationFlag flag : FUpdateStack) aggregator->BeginUpdate(flag);
  ConnectMaster(channel, MasterNotifier);
  channel->SetMaster(MasterNotifier);
}

IPtr<IChangeNotifierIntf> TNotificationBroker::UnregisterNotifier(const std::string& ChannelName) {
  auto it = FChannels.find(ChannelName);
  if (it == FChannels.end()) return nullptr;
  // This reference keeps the channel alive after the erase, while its master and aggregator are
  // being detached. The null result covers both an unknown name and a channel without a master.
  IPtr<IBrokerChannel> channel = it->second;
  FChannels.erase(it);
  IPtr<IChangeNotifierIntf> master = channel->GetMaster();
  DisconnectMaster(master);
  // Someone may keep the aggregator; it must not call back into this broker any more.
  if (IPtr<IChangeNotify> aggregator = channel->GetBroker())
    aggregator->RemoveCallback(MakeChangeNotifyMethod<&TNotificationBroker::BeforeChannelNotify>(this));
  return master;
}

void TNotificationBroker::Notify(const std::string& ChannelName, const IPtr<IInterface>& EventData,
                                 const IPtr<IInterface>& Sender) {
  // On an unknown name the event data is only released (by the caller's reference).
  if (IPtr<IBrokerChannel> channel = FindChannel(ChannelName)) NotifyChannel(channel, EventData, Sender);
}

void TNotificationBroker::Call(const std::string& ChannelName, const IPtr<IInterface>& EventData,
                               const IPtr<IInterface>& Sender) {
  if (IPtr<IBrokerChannel> channel = FindChannel(ChannelName))
    channel->GetBroker()->Call(nullptr, Sender, EventData);
}

IPtr<IChangeNotify> TNotificationBroker::GetBroker(const std::string& ChannelName) {
  IPtr<IBrokerChannel> channel = FindChannel(ChannelName);
  if (!channel) {
    // The first request creates the channel without a master, so listeners can subscribe early; a
    // later RegisterNotifier attaches the master to this same channel.
    RegisterNotifier(ChannelName, nullptr);
    channel = FindChannel(ChannelName);
  }
  return channel->GetBroker();
}

void TNotificationBroker::BeforeChannelNotify(const IPtr<IChangeNotification>& Info) {
  IPtr<IDataContainer<IBrokerChannel>> ref = Supports<IDataContainer<IBrokerChannel>>(Info->GetUserData());
  IPtr<IBrokerChannel> channel = ref ? ref->GetValue() : nullptr;
  if (!channel) return;
  FOnBeforeNotify->Notify(IPtr<IInterface>(New<TDataContainer<std::string>>(channel->GetChannelName())), Self());
}

void TNotificationBroker::QueueChannel(const IPtr<IInterface>& UserData) {
  // Only queueing inside a broker-wide update counts; an update opened directly on one aggregator
  // leaves the order alone.
  if (FUpdateStack.empty()) return;
  IPtr<IDataContainer<IBrokerChannel>> ref = Supports<IDataContainer<IBrokerChannel>>(UserData);
  IPtr<IBrokerChannel> channel = ref ? ref->GetValue() : nullptr;
  if (!channel) return;
  const std::string name = channel->GetChannelName();
  // A channel that was unregistered (and perhaps replaced under its name) is not ours.
  if (FindChannel(name).get() != channel.get()) return;
  // A channel that queues again moves to the end, so the order follows the latest queueing: a, b,
  // a closes as b, a.
  auto it = std::find(FQueueingChannels.begin(), FQueueingChannels.end(), name);
  if (it != FQueueingChannels.end()) FQueueingChannels.erase(it);
  FQueueingChannels.push_back(name);
}

void TNotificationBroker::MasterNotified(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
                                         const IPtr<IInterface>& UserData) {
  if (IPtr<IBrokerChannel> channel = Supports<IBrokerChannel>(UserData)) NotifyChannel(channel, EventData, Sender);
}

void TNotificationBroker::NotifyChannel(const IPtr<IBrokerChannel>& Channel, const IPtr<IInterface>& EventData,
                                        const IPtr<IInterface>& Sender) {
  Channel->GetBroker()->Notify(nullptr, Sender, EventData);
  const std::string name = Channel->GetChannelName();
  // The empty name must not be broadcast: its master is the broadcast notifier, so the message
  // would come straight back here without end.
  if (!name.empty()) Broadcast(Sender, EventData, name);
}

void TNotificationBroker::Broadcast(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
                                    const std::string& ChannelName) {
  // Listeners get the broker as sender; the original sender, data and channel name travel inside
  // the event data.
  FBroadcast->Notify(IPtr<IInterface>(New<TBroadcastEventData>(EventData, ChannelName, Sender)), Self());
}

void TNotificationBroker::BeginUpdate(TChangeNotificationFlag Flags) {
  // Pushed before the channels are collected, so a channel registered during the loop takes this
  // flag from the stack, and being absent from the copy it is not opened twice.
  FUpdateStack.push_back(Flags);
  ++FUpdateCount;
  std::vector<IPtr<IBrokerChannel>> channels;
  for (const auto& entry : FChannels) channels.push_back(entry.second);
  for (const auto& channel : channels) channel->GetBroker()->BeginUpdate(Flags);
}

void TNotificationBroker::EndUpdate() {
  // Channels that queued nothing were opened too and must be closed, after those that did: with a
  // and b open and only b queued, the order is b, a.
  for (const auto& entry : FChannels)
    if (std::find(FQueueingChannels.begin(), FQueueingChannels.end(), entry.first) == FQueueingChannels.end())
      FQueueingChannels.push_back(entry.first);
  if (FUpdateStack.empty()) throw EArgumentOutOfRangeException(RTLConsts::SArgumentOutOfRange);
  // Popped before the deliveries, so a channel created by one of them joins only the updates still
  // open.
  FUpdateStack.pop_back();

  // The order as it stands now; deliveries below cannot reorder what is left to close.
  const std::vector<std::string> order = FQueueingChannels;
  std::exception_ptr failure;
  for (const std::string& name : order) {
    // A name unregistered meanwhile is skipped rather than brought back to life.
    IPtr<IBrokerChannel> channel = FindChannel(name);
    if (!channel) continue;
    try {
      channel->GetBroker()->EndUpdate();
    } catch (...) {
      // A channel whose update someone closed directly: the others still close theirs.
      if (!failure) failure = std::current_exception();
    }
  }
  // Lowered only after the loop: a BeginUpdate and EndUpdate pair run inside a delivery empties
  // the stack but still sees a count of 1, and so leaves the queue for this call to clear.
  --FUpdateCount;
  if (FUpdateStack.empty() && FUpdateCount == 0) FQueueingChannels.clear();
  // The first failure is reported once the other channels are closed and the counters are settled;
  // later ones are dropped.
  if (failure) std::rethrow_exception(failure);
}
