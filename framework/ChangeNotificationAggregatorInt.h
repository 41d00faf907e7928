// The change-notification aggregator's interfaces: messages, delivered batches and the
// aggregator itself, built for bursts of changes.
//
// A sender posts messages (owner, sender, data); listeners receive them in batches.
// Outside an update a message is delivered at once as a batch of one. Inside an update
// (BeginUpdate with a flag, closed by EndUpdate) messages are collected, dropped, thinned
// to the first or replaced by the last, as the innermost flag says, and the collected
// batch is delivered when the outermost update ends.
//
// A listener is a method bound with MakeChangeNotifyMethod:
//   void TFoo::Changed(const IPtr<IChangeNotification>& Info);
//   aggregator->AddCallback(MakeChangeNotifyMethod<&TFoo::Changed>(this), nullptr);
#pragma once

#include <cstdint>
#include <functional>

#include "framework/ChangeNotifierInt.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/MultiCastEventInt.h"

// How an open update treats the messages posted while it is the innermost one. The
// flags act on the whole queue, not only on the messages of their own level.
enum class TChangeNotificationFlag : uint8_t { cfCollect = 0, cfDiscard = 1, cfFirstOnly = 2, cfLastOnly = 3 };
inline constexpr TChangeNotificationFlag cfCollect = TChangeNotificationFlag::cfCollect;
inline constexpr TChangeNotificationFlag cfDiscard = TChangeNotificationFlag::cfDiscard;
inline constexpr TChangeNotificationFlag cfFirstOnly = TChangeNotificationFlag::cfFirstOnly;
inline constexpr TChangeNotificationFlag cfLastOnly = TChangeNotificationFlag::cfLastOnly;

struct IMessage;
struct IChangeNotification;

// Runs once a message has been delivered to every listener of its batch.
using TMessageAfterCallProc = std::function<void(const IPtr<IMessage>& Msg)>;

struct IMessage : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8FF7C497-DE9F-4ABD-9B9C-8290A3F0EF34}");
  virtual IPtr<IInterface> GetOwner() = 0;
  virtual IPtr<IInterface> GetSender() = 0;
  virtual IPtr<IInterface> GetData() = 0;
  virtual TMessageAfterCallProc GetOnAfterCall() = 0;
  virtual void SetData(const IPtr<IInterface>& P) = 0;
  virtual void SetOwner(const IPtr<IInterface>& P) = 0;
  virtual void SetSender(const IPtr<IInterface>& P) = 0;
  // On a message that is already delivered, a procedure set now runs at once.
  virtual void SetOnAfterCall(const TMessageAfterCallProc& Value) = 0;
};

struct IMessageEx : virtual IInterface {
  PWK_INTERFACE(IInterface, "{89D586C2-42B6-4EB9-89C7-9A6386484D48}");
  virtual bool GetDelivered() = 0;
  // Setting True the first time runs the message's after-call procedure.
  virtual void SetDelivered(bool Value) = 0;
};

struct IMessageList : virtual IInterfaceListT<IMessage> {
  PWK_INTERFACE(IInterfaceListT<IMessage>, "{51A828E5-ABDC-451A-B2E0-0DCC02A8912D}");
};

// One delivered batch. Each listener sees its own user data through GetUserData.
struct IChangeNotification : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B362578A-02E1-423A-906F-B83D49D69A13}");
  virtual IPtr<IInterface> GetUserData() = 0;
  virtual IPtr<IMessageList> GetNotifications() = 0;
  // Nil for an empty batch.
  virtual IPtr<IMessage> GetFirstMessage() = 0;
  virtual IPtr<IMessage> GetLastMessage() = 0;
};

// A listener: a method of an object taking the batch. Two callbacks are the same
// listener when code and object are both equal.
struct TChangeNotifyCallback {
  using TCode = void (*)(void* Object, const IPtr<IChangeNotification>& Info);
  void* Object = nullptr;
  TCode Code = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()(const IPtr<IChangeNotification>& Info) const { Code(Object, Info); }
  friend bool operator==(const TChangeNotifyCallback&, const TChangeNotifyCallback&) = default;
};

namespace aggregator_detail {
template <auto M, class C>
void CallNotifyMethod(void* obj, const IPtr<IChangeNotification>& info) {
  (static_cast<C*>(obj)->*M)(info);
}
}  // namespace aggregator_detail

// Binds the member function M (taking const IPtr<IChangeNotification>&) to obj; binding
// the same method to the same object again gives an equal callback.
template <auto M, class C>
TChangeNotifyCallback MakeChangeNotifyMethod(C* obj) {
  static_assert(std::is_invocable_v<decltype(M), C*, const IPtr<IChangeNotification>&>,
                "a change-notify method takes (const IPtr<IChangeNotification>& Info)");
  return TChangeNotifyCallback{static_cast<void*>(obj), &aggregator_detail::CallNotifyMethod<M, C>};
}

struct IChangeNotify : virtual IInterface {
  PWK_INTERFACE(IInterface, "{30D152C4-8DD6-434F-8E5A-1B63D9C1A775}");
  virtual void BeginUpdate(TChangeNotificationFlag Flags) = 0;
  // Closes the innermost update; the one that closes the outermost delivers the queue.
  // Without an open update raises EListError "Stack- oder Warteschlangenoperation nicht
  // abgeschlossen".
  virtual void EndUpdate() = 0;
  // Posts a new message and answers it: delivered at once outside an update, otherwise
  // treated as the innermost flag says.
  virtual IPtr<IMessage> Notify(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                                const IPtr<IInterface>& Data) = 0;
  virtual void Notify(const IPtr<IMessage>& Msg) = 0;
  // Delivers a batch of this one message at once, whatever updates are open; the queue
  // is untouched.
  virtual void Call(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender, const IPtr<IInterface>& Data) = 0;
  virtual void Call(const IPtr<IMessage>& Msg) = 0;
  // Adding the same method again replaces its user data and keeps its place.
  virtual void AddCallback(const TChangeNotifyCallback& NotifyMethod, const IPtr<IInterface>& UserData) = 0;
  virtual void RemoveCallback(const TChangeNotifyCallback& NotifyMethod) = 0;
  virtual void ClearCallbacks() = 0;
  // Notified (message as interface event data, the aggregator as sender) for every
  // message posted while an update is open, whatever the flag does with it.
  virtual IPtr<IChangeNotifierIntf> OnQueue() = 0;
};

// The aggregator's listener list. It offers the operations of the generic multicast
// event (whose class answers that interface too) and the batch notification.
struct IChangeNotificationMulticastEvent : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2175CF62-8292-4A55-975C-D68DB23B9478}");
  virtual IPtr<IEventItem<TChangeNotifyCallback>> AddCallback(const TChangeNotifyCallback& CallBack,
                                                              const IPtr<IInterface>& UserData) = 0;
  virtual void RemoveCallback(const TChangeNotifyCallback& CallBack) = 0;
  virtual void RemoveCallback(const IPtr<IEventItem<TChangeNotifyCallback>>& EventItem) = 0;
  virtual void ClearCallbacks() = 0;
  // Calls every listener with the batch, then marks each of its messages delivered.
  virtual void Notify(const IPtr<IChangeNotification>& Msg) = 0;
};
