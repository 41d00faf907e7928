// The notification broker and its channel classes.
//
// Start-up registers one TNotificationBroker as the singleton of INotificationBroker;
// anything else that wants a private set of channels (a toolbox category, a test) makes
// its own with New<TNotificationBroker>().
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/ChangeNotificationInt.h"
#include "framework/NotificationBrokerInt.h"

// Holds an object without keeping it alive: GetValue asks the object for T again, and
// answers nil once the value was cleared. Whoever holds the object clears the container
// before the object dies (TBrokerChannel does so for its own container), so the holder
// of a container never reaches a dead object.
template <class T>
class TWeakRefDataContainer : public TInterfacedObject, public IDataContainer<T> {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IDataContainer<T>)

  TValueOf<T> GetValue() override {
    if (!FValue) return nullptr;
    return Supports<T>(FValue);
  }
  // Keeps the object's identity without a counted reference.
  void SetValue(const TValueOf<T>& AValue) override {
    if (!AValue) {
      FValue = nullptr;
      return;
    }
    FValue = Supports<IInterface>(ToIInterface(AValue.get())).get();
  }

 private:
  IInterface* FValue = nullptr;
};

class TBrokerChannel : public TInterfacedObject, public IBrokerChannel {
 public:
  TBrokerChannel();
  ~TBrokerChannel() override;

  PWK_QUERY_INTERFACES(TInterfacedObject, IBrokerChannel)

  void SetMaster(const IPtr<IChangeNotifierIntf>& Value) override { FMaster = Value; }
  void SetBroker(const IPtr<IChangeNotify>& Value) override { FBroker = Value; }
  void SetChannelName(const std::string& Value) override { FChannelName = Value; }
  IPtr<IChangeNotifierIntf> GetMaster() override { return FMaster; }
  IPtr<IChangeNotify> GetBroker() override { return FBroker; }
  std::string GetChannelName() override { return FChannelName; }
  // A change notifier that lives with the channel, free for its users.
  IPtr<IChangeNotifierIntf> OnQueue() { return FOnQueue; }

  // The container that refers to this channel without keeping it; cleared when the
  // channel dies.
  void SetWeakReference(IPtr<IDataContainer<IBrokerChannel>> Ref) { FWeakRef = std::move(Ref); }

 private:
  IPtr<IChangeNotifierIntf> FMaster;
  IPtr<IChangeNotify> FBroker;
  std::string FChannelName;
  IPtr<IChangeNotifierIntf> FOnQueue;
  IPtr<IDataContainer<IBrokerChannel>> FWeakRef;
};

class TBroadcastEventData : public TInterfacedObject, public IBroadcastEventData {
 public:
  TBroadcastEventData(IPtr<IInterface> AEventData, std::string AChannelName, IPtr<IInterface> ASender)
      : FEventData(std::move(AEventData)), FChannelName(std::move(AChannelName)), FSender(std::move(ASender)) {}

  PWK_QUERY_INTERFACES(TInterfacedObject, IBroadcastEventData)

  IPtr<IInterface> GetEventData() override { return FEventData; }
  std::string GetChannelName() override { return FChannelName; }
  IPtr<IInterface> GetSender() override { return FSender; }

 private:
  IPtr<IInterface> FEventData;
  std::string FChannelName;
  IPtr<IInterface> FSender;
};

class TNotificationBroker : public TInterfacedObject, public INotificationBroker {
 public:
  TNotificationBroker();
  ~TNotificationBroker() override;

  PWK_QUERY_INTERFACES(TInterfacedObject, INotificationBroker)

  void RegisterNotifier(const std::string& ChannelName, const IPtr<IChangeNotifierIntf>& MasterNotifier) override;
  IPtr<IChangeNotifierIntf> UnregisterNotifier(const std::string& ChannelName) override;
  void Notify(const std::string& ChannelName, const IPtr<IInterface>& EventData,
              const IPtr<IInterface>& Sender) override;
  void Call(const std::string& ChannelName, const IPtr<IInterface>& EventData, const IPtr<IInterface>& Sender) override;
  IPtr<IChangeNotify> GetBroker(const std::string& ChannelName) override;
  IPtr<IChangeNotifierIntf> GetOnBeforeNotify() override { return FOnBeforeNotify; }
  void BeginUpdate(TChangeNotificationFlag Flags) override;
  void EndUpdate() override;
  bool ChannelExists(const std::string& ChannelName) override;

 private:
  // Lets the channels' queue listeners reach the broker only while it lives: a listener
  // may keep a channel's aggregator beyond the broker.
  struct TLink {
    TNotificationBroker* Broker;
  };

  IPtr<IBrokerChannel> FindChannel(const std::string& ChannelName) const;
  IPtr<IInterface> Self() { return IPtr<IInterface>(static_cast<INotificationBroker*>(this)); }

  // The channel's first listener: tells OnBeforeNotify before the channel's own listeners.
  void BeforeChannelNotify(const IPtr<IChangeNotification>& Info);
  // Moves the channel's name to the end of the delivery order while an update is open.
  void QueueChannel(const IPtr<IInterface>& UserData);
  // A master's notification: posted on the channel given as user data.
  void MasterNotified(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
                      const IPtr<IInterface>& UserData);
  void NotifyChannel(const IPtr<IBrokerChannel>& Channel, const IPtr<IInterface>& EventData,
                     const IPtr<IInterface>& Sender);
  void Broadcast(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData, const std::string& ChannelName);
  void ConnectMaster(const IPtr<IBrokerChannel>& Channel, const IPtr<IChangeNotifierIntf>& Master);
  void DisconnectMaster(const IPtr<IChangeNotifierIntf>& Master);

  // Ordered by name, so the order of "every channel" never depends on hashing.
  std::map<std::string, IPtr<IBrokerChannel>> FChannels;
  IPtr<IChangeNotifierIntf> FBroadcast;
  std::vector<std::string> FQueueingChannels;
  std::vector<TChangeNotificationFlag> FUpdateStack;
  int FUpdateCount = 0;
  IPtr<IChangeNotifierIntf> FOnBeforeNotify;
  std::shared_ptr<TLink> FLink;
};
