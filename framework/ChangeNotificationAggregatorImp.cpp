/*
 * Queues posted messages, hands them to listeners in batches and then marks them delivered. A
 * message posted with no update open goes out at once; otherwise the innermost update's flag
 * decides whether it joins the shared queue, which is delivered when the last update closes. Call
 * bypasses that queue and delivers even inside an update. Delivery itself opens an update, so what
 * listeners post waits for a later batch.
 */
#include "framework/ChangeNotificationAggregatorImp.h"

#include "framework/ChangeNotifierImp.h"

using TAggregatorEventData = IEventData<TChangeNotifyCallback>;

// ---------------------------------------------------------------------------------------
// TMessage

TMessage::TMessage(const IPtr<IInterface>& AnOwner, const IPtr<IInterface>& ASender, const IPtr<IInterface>& AData) {
  SetOwner(AnOwner);
  SetSender(ASender);
  SetData(AData);
}

// Runs Value at once when the message is already delivered: Notify outside an update delivers
// before it returns its message, so a procedure set on that result would otherwise be too late.
void TMessage::SetOnAfterCall(const TMessageAfterCallProc& Value) {
  FOnAfterCall = Value;
  if (FDelivered && FOnAfterCall) FOnAfterCall(IPtr<IMessage>(this));
}

void TMessage::SetDelivered(bool Value) {
  if (Value == FDelivered) return;
  FDelivered = Value;
  if (Value && FOnAfterCall) FOnAfterCall(IPtr<IMessage>(this));
}

// ---------------------------------------------------------------------------------------
// TChangeNotificationEventData

IPtr<TAggregatorEventData> TChangeNotificationEventData::Clone() {
  IPtr<TAggregatorEventData> copy(New<TChangeNotificationEventData>());
  static_cast<TChangeNotificationEventData*>(copy.get())->Assign(IPtr<TAggregatorEventData>(this));
  return copy;
}

void TChangeNotificationEventData::Assign(const IPtr<TAggregatorEventData>& Source) {
  TEventData<TChangeNotifyCallback>::Assign(Source);
  // The batch itself is shared, not copied; a Source of another class leaves NotificationMessage
  // as it was.
  if (auto* src = dynamic_cast<TChangeNotificationEventData*>(Source.get()))
    NotificationMessage = src->NotificationMessage;
}

// ---------------------------------------------------------------------------------------
// TChangeNotificationMulticastEvent

void TChangeNotificationMulticastEvent::Notify(const IPtr<IChangeNotification>& Msg) {
  auto* data = New<TChangeNotificationEventData>();
  IPtr<TAggregatorEventData> keep(data);
  data->NotificationMessage = Msg;
  DoNotify(keep);
}

void TChangeNotificationMulticastEvent::DoNotify(const IPtr<TAggregatorEventData>& EventData) {
  IPtr<IInterface> self(static_cast<TInterfacedObject*>(this));  // see TMulticastEvent::DoNotify
  std::lock_guard<std::recursive_mutex> lock(FLock);
  Base::DoNotify(EventData);
  auto* data = dynamic_cast<TChangeNotificationEventData*>(EventData.get());
  if (!data || !data->NotificationMessage) return;
  IPtr<IMessageList> messages = data->NotificationMessage->GetNotifications();
  if (!messages) return;
  for (int i = 0; i < messages->GetCount(); ++i) {
    // A message posted from outside without the delivered face is simply not marked.
    if (IPtr<IMessageEx> ex = Supports<IMessageEx>(messages->Get(i))) {
      try {
        ex->SetDelivered(true);
      } catch (...) {
        // An after-call procedure's failure must not keep the other messages unmarked.
      }
    }
  }
}

void TChangeNotificationMulticastEvent::CallEventItem(const IPtr<TAggregatorEventData>& EventData) {
  IPtr<IEventItem<TChangeNotifyCallback>> item = EventData->GetItem();
  auto* data = dynamic_cast<TChangeNotificationEventData*>(EventData.get());
  if (!item || !data) return;
  const TChangeNotifyCallback callback = item->GetCallback();
  // One batch object serves all listeners, so a listener that needs its user data later must take
  // it during its own call.
  if (auto* batch = dynamic_cast<TChangeNotification*>(data->NotificationMessage.get()))
    batch->SetUserData(item->GetUserData());
  if (callback) callback(data->NotificationMessage);
}

// ---------------------------------------------------------------------------------------
// TChangeNotificationAggregator

TChangeNotificationAggregator::TChangeNotificationAggregator(const IPtr<IInterface>& Owner)
    : FMulticastEvent(New<TChangeNotificationMulticastEvent>()),
      FNotifications(New<TMessageList>()),
      FOwner(Owner),
      FOnQueue(New<TChangeNotifier>()) {}

IPtr<IMessage> TChangeNotificationAggregator::NewMessage(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                                                         const IPtr<IInterface>& Data) {
  return IPtr<IMessage>(New<TMessage>(Owner, Sender, Data));
}

int TChangeNotificationAggregator::UpdateDepth() {
  std::lock_guard<std::recursive_mutex> lock(FStateLock);
  return int(FUpdateStack.size());
}

void TChangeNotificationAggregator::BeginUpdate(TChangeNotificationFlag Flags) {
  std::lock_guard<std::recursive_mutex> lock(FStateLock);
  FUpdateStack.push_back({Flags});
}

void TChangeNotificationAggregator::EndUpdate() {
  // A listener may drop the last reference to this aggregator: the reference is let go
  // only after the lock (a member) has been left.
  IPtr<IChangeNotify> self(this);
  std::lock_guard<std::recursive_mutex> lock(FStateLock);
  if (FUpdateStack.empty()) throw EListError(ChangeNotificationConsts::SUnbalancedOperation);
  FUpdateStack.pop_back();
  if (FUpdateStack.empty()) DeliverNotifications(FNotifications);
}

IPtr<IMessage> TChangeNotificationAggregator::Notify(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                                                     const IPtr<IInterface>& Data) {
  IPtr<IMessage> msg = NewMessage(Owner, Sender, Data);
  Notify(msg);
  return msg;
}

void TChangeNotificationAggregator::Notify(const IPtr<IMessage>& Msg) {
  IPtr<IChangeNotify> self(this);  // see EndUpdate
  std::lock_guard<std::recursive_mutex> lock(FStateLock);
  if (FUpdateStack.empty()) {
    // The message goes through the queue rather than straight out, so anything a failed delivery
    // left there leaves along with it.
    FNotifications->Add(Msg);
    DeliverNotifications(FNotifications);
    return;
  }
  // OnQueue is told of the message even when the flag below then discards it.
  FOnQueue->Notify(IPtr<IInterface>(ToIInterface(Msg.get())), IPtr<IInterface>(static_cast<IChangeNotify*>(this)));
  // The innermost flag acts on a queue shared with outer updates: if an outer cfCollect queued A,
  // an inner cfFirstOnly drops B, while an inner cfLastOnly replaces A with B.
  switch (FUpdateStack.back().Flags) {
    case cfCollect:
      FNotifications->Add(Msg);
      break;
    case cfDiscard:
      break;
    case cfFirstOnly:
      if (FNotifications->GetCount() == 0) FNotifications->Add(Msg);
      break;
    case cfLastOnly:
      if (FNotifications->GetCount() == 0)
        FNotifications->Add(Msg);
      else
        FNotifications->Put(FNotifications->GetCount() - 1, Msg);
      break;
  }
}

void TChangeNotificationAggregator::Call(const IPtr<IInterface>& Owner, const IPtr<IInterface>& Sender,
                                         const IPtr<IInterface>& Data) {
  Call(NewMessage(Owner, Sender, Data));
}

// The separate list leaves queued messages where they are. With an update open around this call,
// messages that listeners post during it stay queued until that update closes.
void TChangeNotificationAggregator::Call(const IPtr<IMessage>& Msg) {
  IPtr<IMessageList> list(New<TMessageList>());
  list->Add(Msg);
  DeliverNotifications(list);
}

void TChangeNotificationAggregator::AddCallback(const TChangeNotifyCallback& NotifyMethod,
                                                const IPtr<IInterface>& UserData) {
  FMulticastEvent->AddCallback(NotifyMethod, UserData);
}

void TChangeNotificationAggregator::RemoveCallback(const TChangeNotifyCallback& NotifyMethod) {
  FMulticastEvent->RemoveCallback(NotifyMethod);
}

void TChangeNotificationAggregator::ClearCallbacks() { FMulticastEvent->ClearCallbacks(); }

void TChangeNotificationAggregator::DeliverNotifications(IPtr<IMessageList>& List) {
  // The aggregator may lose its last outside reference inside a listener; this one is
  // let go only after the lock (a member) has been left.
  IPtr<IChangeNotify> self(this);
  std::lock_guard<std::recursive_mutex> lock(FStateLock);
  // Also ends the recursion with EndUpdate, which calls back here after the last batch.
  if (List->GetCount() == 0) return;
  // With cfCollect on top of the stack, listeners' messages are neither delivered inside the loop
  // nor dropped by an outer cfDiscard.
  BeginUpdate(cfCollect);
  try {
    while (List->GetCount() > 0) {
      IPtr<IChangeNotification> batch(New<TChangeNotification>(List));
      // Swapped before the listeners run: List may be FNotifications itself, and a message posted
      // now must land in the new list, not in the batch going out.
      List = IPtr<IMessageList>(New<TMessageList>());
      FMulticastEvent->Notify(batch);
    }
  } catch (...) {
    // Pops without EndUpdate, so no further delivery starts while the exception passes. The failed
    // batch has already left List; messages posted meanwhile wait in the queue for the next
    // delivery.
    FUpdateStack.pop_back();
    throw;
  }
  // After Call's own list is done, this sends out what listeners queued in FNotifications,
  // provided no outer update is open.
  EndUpdate();
}
