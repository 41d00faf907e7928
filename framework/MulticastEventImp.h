// The generic multicast event and its item and event-data classes.
//
// A notification calls every registered callback in registration order, each in its
// own guard: an exception a callback raises is discarded and the next callback runs.
// The event's lock is held for the whole notification, so the notifying thread may add,
// remove or notify from inside a callback while other threads wait for it to end.
// Within one notification:
//  - a callback added during it is not called in it;
//  - removing callbacks shortens it; when a callback removes itself or an earlier one,
//    the callback that followed moves into the index already passed and is skipped;
//  - all callbacks see one event data object whose item is the current one.
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>

#include "framework/GenericInterfaceListImp.h"
#include "framework/MultiCastEventInt.h"

// One registered callback. The item holds the callback by value, so a callback record
// lives exactly as long as its item.
template <class T>
class TEventItem : public TInterfacedObject, public IEventItem<T> {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IEventItem<T>)
  T GetCallback() override { return FCallback; }
  void SetCallback(const T& Value) override { FCallback = Value; }
  IPtr<IInterface> GetUserData() override { return FUserData; }
  void SetUserData(const IPtr<IInterface>& Value) override { FUserData = Value; }

 protected:
  T FCallback{};
  IPtr<IInterface> FUserData;
};

template <class T>
class TEventData : public TInterfacedObject, public IEventData<T> {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IEventData<T>)
  IPtr<IEventItem<T>> GetItem() override { return FItem; }
  void SetItem(const IPtr<IEventItem<T>>& Value) override { FItem = Value; }
  IPtr<IInterface> GetSender() override { return FSender; }
  void SetSender(const IPtr<IInterface>& Value) override { FSender = Value; }
  // A new TEventData<T> assigned from this one; descendants that carry more answer their
  // own class.
  IPtr<IEventData<T>> Clone() override {
    IPtr<IEventData<T>> copy(New<TEventData<T>>());
    static_cast<TEventData<T>*>(copy.get())->Assign(IPtr<IEventData<T>>(this));
    return copy;
  }
  // Copies the source's item and sender.
  virtual void Assign(const IPtr<IEventData<T>>& Source) {
    if (!Source) return;
    FItem = Source->GetItem();
    FSender = Source->GetSender();
  }

 protected:
  IPtr<IEventItem<T>> FItem;
  IPtr<IInterface> FSender;
};

template <class T>
class TMulticastEvent : public TInterfacedObject, public IMulticastEvent<T> {
 public:
  TMulticastEvent() : FNotifier(New<TInterfaceList<IEventItem<T>>>()) {}

  PWK_QUERY_INTERFACES(TInterfacedObject, IMulticastEvent<T>)

  IPtr<IEventItem<T>> AddCallback(const T& CallBack, const IPtr<IInterface>& UserData) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    int i = IndexOfCallback(CallBack);
    if (i >= 0) {
      IPtr<IEventItem<T>> item = FNotifier->Get(i);
      item->SetUserData(UserData);
      return item;
    }
    IPtr<IEventItem<T>> item = CreateEventItem();
    item->SetCallback(CallBack);
    item->SetUserData(UserData);
    FNotifier->Add(item);
    return item;
  }
  void RemoveCallback(const T& CallBack) override {
    IPtr<IEventItem<T>> removed;  // released after the lock
    std::lock_guard<std::recursive_mutex> lock(FLock);
    int i = IndexOfCallback(CallBack);
    if (i < 0) return;
    removed = FNotifier->Get(i);
    FNotifier->Delete(i);
  }
  void RemoveCallback(const IPtr<IEventItem<T>>& EventItem) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FNotifier->Remove(EventItem);
  }
  void ClearCallbacks() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FNotifier->Clear();
  }
  int Count() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FNotifier->GetCount();
  }

 protected:
  virtual void DoNotify(const IPtr<IEventData<T>>& EventData) {
    // A callback may drop the last reference to this event (its owner freed from inside
    // a listener): the notification ends on a live object, and the event goes only after
    // the lock (a member) has been left.
    IPtr<IInterface> self(static_cast<TInterfacedObject*>(this));
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const int n = FNotifier->GetCount();
    int i = 0;
    while (i < std::min(n, FNotifier->GetCount())) {
      try {
        IPtr<IEventItem<T>> item = FNotifier->Get(i++);
        EventData->SetItem(item);
        CallEventItem(EventData);
      } catch (...) {
        // A listener's failure never fails the notification.
      }
    }
  }
  virtual IPtr<IEventItem<T>> CreateEventItem() { return IPtr<IEventItem<T>>(New<TEventItem<T>>()); }
  virtual bool SameCallback(const T& A, const T& B) = 0;
  // Calls the callback of the event data's current item.
  virtual void CallEventItem(const IPtr<IEventData<T>>& EventData) = 0;

  // The first index whose callback SameCallback finds equal to CallBack, else -1.
  int IndexOfCallback(const T& CallBack) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (int i = 0, n = FNotifier->GetCount(); i < n; ++i)
      if (SameCallback(FNotifier->Get(i)->GetCallback(), CallBack)) return i;
    return -1;
  }

  std::recursive_mutex FLock;
  IPtr<IInterfaceListT<IEventItem<T>>> FNotifier;
};
