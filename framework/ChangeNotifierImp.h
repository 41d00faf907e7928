// The change notifier and its thread-safe variant.
//
// TChangeNotifier delivers on the notifying thread. TThreadSafeChangeNotifier delivers
// on the main thread: notified on another thread with callbacks registered, it hands the
// notification to the main-thread dispatcher (platform/MainThread.h) and waits until the
// main thread has called every callback; without callbacks it returns at once. When the
// dispatcher has stopped serving (shut-down), the dispatcher hands the delivery back and
// it runs on the notifying thread, so the notifier never waits for a loop that is gone.
#pragma once

#include "framework/ChangeNotifierInt.h"
#include "framework/MulticastEventImp.h"

// One registered listener: exactly one of the three kinds is set.
struct TMultiMethodCallback {
  TMethodNotifyCallBack MethodCallBack;
  TMethodNotifyCallBackIntf MethodCallBackIntf;
  TProcNotifyCallBack MethodCallBackTProc;
};

// The event data of one notification: pointer data or interface data.
class TMultiMethodEventData : public TEventData<TMultiMethodCallback> {
 public:
  // A copy that keeps the pointer and interface data as well.
  IPtr<IEventData<TMultiMethodCallback>> Clone() override;
  void Assign(const IPtr<IEventData<TMultiMethodCallback>>& Source) override;

  void* EventDataP = nullptr;
  IPtr<IInterface> EventDataIntf;
};

class TChangeNotifier : public TMulticastEvent<TMultiMethodCallback>, public IChangeNotifierIntf {
 public:
  PWK_QUERY_INTERFACES(TMulticastEvent<TMultiMethodCallback>, IChangeNotifierIntf)

  // The pointer user data travels in a TDataContainer<void*> (also when it is nil).
  void AddChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack, void* UserData) override;
  void AddChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack, const IPtr<IInterface>& UserData) override;
  void AddChangeNotifier(const TProcNotifyCallBack& NotifyCallBack, const IPtr<IInterface>& UserData) override;
  void RemoveChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack) override;
  void RemoveChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack) override;
  void ClearCallbacks() override;
  void Notify(void* EventData, const IPtr<IInterface>& Sender) override;
  void Notify(const IPtr<IInterface>& EventData, const IPtr<IInterface>& Sender) override;
  using IChangeNotifierIntf::Notify;

 protected:
  // Two records match when their pointer-kind methods or their interface-kind methods
  // are equal (code and object, code set). Function objects never match.
  bool SameCallback(const TMultiMethodCallback& A, const TMultiMethodCallback& B) override;
  // Calls each kind that is set, in this order: pointer kind (pointer event data, the
  // pointer user data), interface kind, function object (interface event data, the
  // interface user data). A kind given the other kind's data receives nil.
  void CallEventItem(const IPtr<IEventData<TMultiMethodCallback>>& EventData) override;
};

// Hands notifications raised on other threads to the main thread; whether it waits for
// the delivery is IsAsynchronous's answer.
class TThreadSyncChangeNotifier : public TChangeNotifier {
 public:
  // Delivers on the calling thread now, whatever thread it is.
  void DeliverNow(const IPtr<IEventData<TMultiMethodCallback>>& EventData);

 protected:
  void DoNotify(const IPtr<IEventData<TMultiMethodCallback>>& EventData) override;
  virtual bool IsAsynchronous() = 0;
};

// The variant the system creates: a worker that notifies waits until the main thread
// has called every callback.
class TThreadSafeChangeNotifier : public TThreadSyncChangeNotifier {
 protected:
  bool IsAsynchronous() override { return false; }
};

// Carries one notification to the main thread and delivers it there.
class TSynchronizedEvent : public TObject {
 public:
  TSynchronizedEvent(IPtr<IChangeNotifier> notifier, IPtr<IEventData<TMultiMethodCallback>> eventData)
      : EventData(std::move(eventData)), Notifier(std::move(notifier)) {}

  // With Wait the calling thread blocks until the main thread has delivered; without, the
  // delivery is queued and the call returns at once.
  static void SynchronizeEvent(const IPtr<IChangeNotifier>& Notifier,
                               const IPtr<IEventData<TMultiMethodCallback>>& EventData, bool Wait);

  // Delivers, then drops both references.
  void Fire();

  IPtr<IEventData<TMultiMethodCallback>> EventData;
  IPtr<IChangeNotifier> Notifier;
};

// Makes a new, empty TChangeNotifier for every request; registered as the on-demand
// creator of IChangeNotifier.
class TIChangeNotifierCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
