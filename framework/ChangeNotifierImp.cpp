/*
 * Wraps each listener in a TMultiMethodCallback with one kind set and leaves the listener list to
 * TMulticastEvent. Both Notify forms pack their arguments into a TMultiMethodEventData and pass it
 * to DoNotify; CallEventItem unpacks it again for one listener. TThreadSyncChangeNotifier
 * overrides DoNotify: on the main thread it delivers directly, elsewhere a TSynchronizedEvent
 * carries notifier and data through the dispatcher, and its Fire ends in DeliverNow.
 */
#include "framework/ChangeNotifierImp.h"

#include <memory>

#include "framework/ChangeNotificationTools.h"
#include "platform/MainThread.h"

using TMultiMethodEventDataIntf = IEventData<TMultiMethodCallback>;

IPtr<TMultiMethodEventDataIntf> TMultiMethodEventData::Clone() {
  IPtr<TMultiMethodEventDataIntf> copy(New<TMultiMethodEventData>());
  static_cast<TMultiMethodEventData*>(copy.get())->Assign(IPtr<TMultiMethodEventDataIntf>(this));
  return copy;
}

void TMultiMethodEventData::Assign(const IPtr<TMultiMethodEventDataIntf>& Source) {
  TEventData<TMultiMethodCallback>::Assign(Source);
  // The base copy does not cover the two extra fields; a source of another class leaves them as
  // they were.
  if (auto* src = dynamic_cast<TMultiMethodEventData*>(Source.get())) {
    EventDataP = src->EventDataP;
    EventDataIntf = src->EventDataIntf;
  }
}

void TChangeNotifier::AddChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack, void* UserData) {
  TMultiMethodCallback cb;
  cb.MethodCallBack = NotifyCallBack;
  AddCallback(cb, IPtr<IInterface>(New<TDataContainer<void*>>(UserData)));
}

void TChangeNotifier::AddChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack,
                                        const IPtr<IInterface>& UserData) {
  TMultiMethodCallback cb;
  cb.MethodCallBackIntf = NotifyCallBack;
  AddCallback(cb, UserData);
}

void TChangeNotifier::AddChangeNotifier(const TProcNotifyCallBack& NotifyCallBack, const IPtr<IInterface>& UserData) {
  TMultiMethodCallback cb;
  cb.MethodCallBackTProc = NotifyCallBack;
  AddCallback(cb, UserData);
}

void TChangeNotifier::RemoveChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack) {
  TMultiMethodCallback cb;
  cb.MethodCallBack = NotifyCallBack;
  RemoveCallback(cb);
}

void TChangeNotifier::RemoveChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack) {
  TMultiMethodCallback cb;
  cb.MethodCallBackIntf = NotifyCallBack;
  RemoveCallback(cb);
}

void TChangeNotifier::ClearCallbacks() { TMulticastEvent<TMultiMethodCallback>::ClearCallbacks(); }

void TChangeNotifier::Notify(void* EventData, const IPtr<IInterface>& Sender) {
  auto* data = New<TMultiMethodEventData>();
  // Held from the start, so the data lives through DoNotify and is released on return unless a
  // queued delivery still refers to it.
  IPtr<TMultiMethodEventDataIntf> keep(data);
  data->SetSender(Sender);
  data->EventDataP = EventData;
  DoNotify(keep);
}

void TChangeNotifier::Notify(const IPtr<IInterface>& EventData, const IPtr<IInterface>& Sender) {
  auto* data = New<TMultiMethodEventData>();
  IPtr<TMultiMethodEventDataIntf> keep(data);
  data->SetSender(Sender);
  data->EventDataIntf = EventData;
  DoNotify(keep);
}

bool TChangeNotifier::SameCallback(const TMultiMethodCallback& A, const TMultiMethodCallback& B) {
  // The set check matters: two interface-kind records both hold an empty pointer method, and
  // without it they would count as the same listener.
  if (A.MethodCallBack && A.MethodCallBack == B.MethodCallBack) return true;
  if (A.MethodCallBackIntf && A.MethodCallBackIntf == B.MethodCallBackIntf) return true;
  return false;
}

void TChangeNotifier::CallEventItem(const IPtr<TMultiMethodEventDataIntf>& EventData) {
  IPtr<IEventItem<TMultiMethodCallback>> item = EventData->GetItem();
  if (!item) return;
  // A copy: the callback may remove its own item while it runs.
  const TMultiMethodCallback cb = item->GetCallback();
  const IPtr<IInterface> userData = item->GetUserData();
  // Event data of another class has neither payload field, so listeners then get nil for both.
  auto* data = dynamic_cast<TMultiMethodEventData*>(EventData.get());
  void* dataP = data ? data->EventDataP : nullptr;
  IPtr<IInterface> dataIntf = data ? data->EventDataIntf : nullptr;
  IPtr<IInterface> sender = EventData->GetSender();

  if (cb.MethodCallBack) {
    // Opens the box that AddChangeNotifier put around the pointer; user data that is no such box
    // gives nullptr.
    IPtr<IDataContainer<void*>> box = Supports<IDataContainer<void*>>(userData);
    cb.MethodCallBack(sender, dataP, box ? box->GetValue() : nullptr);
  }
  if (cb.MethodCallBackIntf) cb.MethodCallBackIntf(sender, dataIntf, userData);
  if (cb.MethodCallBackTProc) cb.MethodCallBackTProc(sender, dataIntf, userData);
}

void TThreadSyncChangeNotifier::DeliverNow(const IPtr<TMultiMethodEventDataIntf>& EventData) {
  // The qualified call is needed: a virtual DoNotify would come back to the override below and
  // recurse without end on the main thread.
  TChangeNotifier::DoNotify(EventData);
}

void TThreadSyncChangeNotifier::DoNotify(const IPtr<TMultiMethodEventDataIntf>& EventData) {
  if (Count() == 0) return;
  if (TMainThread::Instance().IsMainThread()) {
    DeliverNow(EventData);
    return;
  }
  TSynchronizedEvent::SynchronizeEvent(IPtr<IChangeNotifier>(this), EventData, !IsAsynchronous());
}

void TSynchronizedEvent::SynchronizeEvent(const IPtr<IChangeNotifier>& Notifier,
                                          const IPtr<TMultiMethodEventDataIntf>& EventData, bool Wait) {
  // The closure shares ownership of the event, which therefore outlives this call when the
  // delivery is only posted.
  auto event = std::make_shared<TSynchronizedEvent>(Notifier, EventData);
  auto fire = [event] { event->Fire(); };
  if (Wait)
    TMainThread::Instance().Send(fire);
  else
    TMainThread::Instance().Post(fire);
}

void TSynchronizedEvent::Fire() {
  // Moved into locals, so both references go when Fire returns, even if the closure itself is kept
  // longer.
  IPtr<IChangeNotifier> notifier = std::move(Notifier);
  IPtr<TMultiMethodEventDataIntf> data = std::move(EventData);
  if (auto* sync = dynamic_cast<TThreadSyncChangeNotifier*>(notifier.get())) sync->DeliverNow(data);
}

IPtr<IInterface> TIChangeNotifierCreator::CreateInterface() {
  return IPtr<IInterface>(static_cast<IInterface*>(New<TChangeNotifier>()));
}
