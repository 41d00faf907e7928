// The change-notification aggregator and its message, batch and event classes.
//
// Delivery runs under an update with cfCollect, so a message that a listener posts while
// a batch is delivered is never delivered re-entrantly: it is queued and arrives in a
// following batch, after every listener has seen the current one. The aggregator's state
// lock (re-entrant) is held for the whole delivery, listeners' calls included: listeners
// may post, open and close updates on the same aggregator from the delivering thread,
// while other threads wait until the delivery ends.
#pragma once

#include <mutex>
#include <vector>

#include "framework/ChangeNotificationAggregatorInt.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/MulticastEventImp.h"

namespace ChangeNotificationConsts {
// The error of EndUpdate without an open update.
inline constexpr TResourceString SUnbalancedOperation{"Stack- oder Warteschlangenoperation nicht abgeschlossen"};
}  // namespace ChangeNotificationConsts

class TMessage : public TInterfacedObject, public IMessage, public IMessageEx {
 public:
  TMessage() = default;
  TMessage(const IPtr<IInterface>& AnOwner, const IPtr<IInterface>& ASender, const IPtr<IInterface>& AData);

  PWK_QUERY_INTERFACES(TInterfacedObject, IMessage, IMessageEx)

  IPtr<IInterface> GetOwner() override { return FOwner; }
  IPtr<IInterface> GetSender() override { return FSender; }
  IPtr<IInterface> GetData() override { return FData; }
  TMessageAfterCallProc GetOnAfterCall() override { return FOnAfterCall; }
  void SetData(const IPtr<IInterface>& P) override { FData = P; }
  void SetOwner(const IPtr<IInterface>& P) override { FOwner = P; }
  void SetSender(const IPtr<IInterface>& P) override { FSender = P; }
  void SetOnAfterCall(const TMessageAfterCallProc& Value) override;
  bool GetDelivered() override { return FDelivered; }
  void SetDelivered(bool Value) override;

 private:
  IPtr<IInterface> FOwner, FSender, FData;
  bool FDelivered = false;
  TMessageAfterCallProc FOnAfterCall;
};

class TMessageList : public TInterfaceList<IMessage>, public IMessageList {
 public:
  PWK_QUERY_INTERFACES(TInterfaceList<IMessage>, IMessageList)
};

class TChangeNotification : public TInterfacedObject, public IChangeNotification {
 public:
  explicit TChangeNotification(IPtr<IMessageList> ANotifications) : FNotifications(std::move(ANotifications)) {}

  PWK_QUERY_INTERFACES(TInterfacedObject, IChangeNotification)

  IPtr<IInterface> GetUserData() override { return FUserData; }
  IPtr<IMessageList> GetNotifications() override { return FNotifications; }
  IPtr<IMessage> GetFirstMessage() override { return FNotifications ? FNotifications->First() : nullptr; }
  IPtr<IMessage> GetLastMessage() override { return FNotifications ? FNotifications->Last() : nullptr; }
  // Set before each listener's call to that listener's user data.
  void SetUserData(const IPtr<IInterface>& Value) { FUserData = Value; }

 private:
  IPtr<IMessageList> FNotifications;
  IPtr<IInterface> FUserData;
};

class TChangeNotificationEventData : public TEventData<TChangeNotifyCallback> {
 public:
  IPtr<IEventData<TChangeNotifyCallback>> Clone() override;
  void Assign(const IPtr<IEventData<TChangeNotifyCallback>>& Source) override;

  IPtr<IChangeNotification> NotificationMessage;
};

class TChangeNotificationMulticastEvent : public TMulticastEvent<TChangeNotifyCallback>,
                                          public IChangeNotificationMulticastEvent {
  using Base = TMulticastEvent<TChangeNotifyCallback>;

 public:
  PWK_QUERY_INTERFACES(Base, IChangeNotificationMulticastEvent)

  // Both faces of the event share these implementations.
  IPtr<IEventItem<TChangeNotifyCallback>> AddCallback(const TChangeNotifyCallback& CallBack,
                                                      const IPtr<IInterface>& UserData) override {
    return Base::AddCallback(CallBack, UserData);
  }
  void RemoveCallback(const TChangeNotifyCallback& CallBack) override { Base::RemoveCallback(CallBack); }
  void RemoveCallback(const IPtr<IEventItem<TChangeNotifyCallback>>& EventItem) override {
    Base::RemoveCallback(EventItem);
  }
  void ClearCallbacks() override { Base::ClearCallbacks(); }

  void Notify(const IPtr<IChangeNotification>& Msg) override;

 protected:
  // Every listener in registration order, then every message of the batch is marked
  // delivered (also when nobody listens), all under the event's lock.
  void DoNotify(const IPtr<IEventData<TChangeNotifyCallback>>& EventData) override;
  bool SameCallback(const TChangeNotifyCallback& A, const TChangeNotifyCallback& B) override { return A == B; }
  void CallEventItem(const IPtr<IEventData<TChangeNotifyCallback>>& EventData) override;
};

class TChangeNotificationAggregator : public TInterfacedObject, public IChangeNotify {
 public:
  // Owner is kept (counted) for the aggregator's life; the broker passes nil.
  explicit TChangeNotificationAggregator(const IPtr<IInterface>& Owner = nullptr);

  PWK_QUERY_INTERFACES(TInterfacedObject, IChangeNotify)

  void BeginUpdate(TChangeNotificationFlag Flags) override;
  void EndUpdate() override;
  IPtr<IMessage> Notify(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                        const IPtr<IInterface>& Data) override;
  void Notify(const IPtr<IMessage>& Msg) override;
  void Call(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender, const IPtr<IInterface>& Data) override;
  void Call(const IPtr<IMessage>& Msg) override;
  void AddCallback(const TChangeNotifyCallback& NotifyMethod, const IPtr<IInterface>& UserData) override;
  void RemoveCallback(const TChangeNotifyCallback& NotifyMethod) override;
  void ClearCallbacks() override;
  IPtr<IChangeNotifierIntf> OnQueue() override { return FOnQueue; }

  // The number of open updates.
  int UpdateDepth();

 private:
  struct TUpdateItem {
    TChangeNotificationFlag Flags;
  };

  // Delivers List batch by batch until it stays empty; List is replaced by a new empty
  // list before each batch goes out (for the queue this replaces the aggregator's queue).
  void DeliverNotifications(IPtr<IMessageList>& List);
  static IPtr<IMessage> NewMessage(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                                   const IPtr<IInterface>& Data);

  IPtr<IChangeNotificationMulticastEvent> FMulticastEvent;
  std::vector<TUpdateItem> FUpdateStack;
  IPtr<IMessageList> FNotifications;
  std::recursive_mutex FStateLock;
  IPtr<IInterface> FOwner;
  IPtr<IChangeNotifierIntf> FOnQueue;
};
