// The notification broker: posters and listeners meet by channel name, so neither needs a
// reference to the other.
//
// Each named channel is a change-notification aggregator (IChangeNotify). Listeners
// subscribe on the channel's aggregator:
//   broker->GetBroker("NeedMemory")->AddCallback(MakeChangeNotifyMethod<&TFoo::Changed>(this), nullptr);
// and posters post through the broker (Notify, Call) or on the aggregator directly.
//
// On top of the channels the broker adds:
//  - the broadcast channel "" (the empty name), which receives a copy of every Notify on
//    a named channel through the broker: the broker as sender, an IBroadcastEventData
//    as data;
//  - OnBeforeNotify, told (an IDataContainer<std::string> with the channel's name, the
//    broker as sender) before any channel delivers a batch;
//  - update brackets over all channels at once, which at their end let the channels
//    deliver in the order in which they last queued a message;
//  - master notifiers: change notifiers whose notifications are fed into a channel.
//
// The broker takes no lock of its own: registration, lookups and update brackets are
// used from one thread at a time. Each channel's aggregator guards its own queue.
#pragma once

#include <string>

#include "framework/ChangeNotificationAggregatorInt.h"
#include "framework/ChangeNotifierInt.h"

struct INotificationBroker1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BEBC15D8-8617-438B-BEF5-1A643989CBEF}");
  // Creates the channel when the name is new, and records MasterNotifier as its master;
  // a new channel's master gets the broker's forwarder, which posts every notification
  // of the master on the channel. For a name already registered the previous master is
  // disconnected and the new one connected.
  virtual void RegisterNotifier(const std::string& ChannelName, const IPtr<IChangeNotifierIntf>& MasterNotifier) = 0;
  // Removes the channel and disconnects its master; answers the master (nil when there
  // was none, or when the name is not registered).
  virtual IPtr<IChangeNotifierIntf> UnregisterNotifier(const std::string& ChannelName) = 0;
  // On a registered channel: posts (owner nil) and copies to the broadcast channel. On an
  // unknown name nothing happens: no channel is created.
  virtual void Notify(const std::string& ChannelName, const IPtr<IInterface>& EventData,
                      const IPtr<IInterface>& Sender) = 0;
  // On a registered channel: delivers at once, even inside an update, without a copy to
  // the broadcast channel. On an unknown name nothing happens.
  virtual void Call(const std::string& ChannelName, const IPtr<IInterface>& EventData,
                    const IPtr<IInterface>& Sender) = 0;
  // The channel's aggregator; an unknown name is registered first (without master).
  virtual IPtr<IChangeNotify> GetBroker(const std::string& ChannelName) = 0;
  virtual IPtr<IChangeNotifierIntf> GetOnBeforeNotify() = 0;
  // Opens an update with Flags on every channel (and on channels created while it is
  // open).
  virtual void BeginUpdate(TChangeNotificationFlag Flags) = 0;
  // Closes it on every channel, in the order the channels last queued a message, then
  // the others; without an open update raises EArgumentOutOfRangeException "Argument
  // außerhalb des Bereichs".
  virtual void EndUpdate() = 0;
};

struct INotificationBroker : virtual INotificationBroker1 {
  PWK_INTERFACE(INotificationBroker1, "{603B63FA-7D3D-4D60-8C0A-D90ECADBD8ED}");
  virtual bool ChannelExists(const std::string& ChannelName) = 0;
};

// The data of a message on the broadcast channel.
struct IBroadcastEventData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BC267953-141F-4AAD-AC33-9B5F6B02971B}");
  virtual IPtr<IInterface> GetEventData() = 0;
  virtual std::string GetChannelName() = 0;
  virtual IPtr<IInterface> GetSender() = 0;
};

// One channel: its aggregator ("broker"), its master notifier and its name.
struct IBrokerChannel : virtual IInterface {
  PWK_INTERFACE(IInterface, "{AD6F7FA1-C07E-4C39-B207-BC9BFF5B1DE1}");
  virtual void SetMaster(const IPtr<IChangeNotifierIntf>& Value) = 0;
  virtual void SetBroker(const IPtr<IChangeNotify>& Value) = 0;
  virtual void SetChannelName(const std::string& Value) = 0;
  virtual IPtr<IChangeNotifierIntf> GetMaster() = 0;
  virtual IPtr<IChangeNotify> GetBroker() = 0;
  virtual std::string GetChannelName() = 0;
};
