/*
 * Lets a thread wait for an event and still run the calls that other threads post to it. A
 * registry maps thread ids to mailboxes; Post queues a call, and only the owning thread runs it,
 * through Drain. WaitAlertable joins the two sides: it lists the mailbox as a watcher of the
 * event, so that Set and Post both end the same wait. When a thread ends, its holder closes the
 * mailbox and the calls left over are discarded. The registry's lock, like an event's, is taken
 * before a mailbox's, never after it.
 */
#include "platform/ThreadMailbox.h"

#include <algorithm>
#include <unordered_map>

#include "platform/MainThread.h"

// ---------------------------------------------------------------------------------------
// TWaitEvent

void TWaitEvent::Set() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSet = true;
  FCond.notify_all();
  // Lock order: an event's lock, then a mailbox's; never the other way round.
  for (TThreadMailbox* watcher : FWatchers) watcher->Wake();
}

void TWaitEvent::Reset() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSet = false;
}

bool TWaitEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSet;
}

bool TWaitEvent::Wait(std::optional<std::chrono::milliseconds> Timeout) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (!Timeout) {
    FCond.wait(lock, [&] { return FSet; });
    return true;
  }
  return FCond.wait_for(lock, *Timeout, [&] { return FSet; });
}

void TWaitEvent::AddWatcher(TThreadMailbox* Mailbox) {
  std::lock_guard<std::mutex> lock(FMutex);
  FWatchers.push_back(Mailbox);
}

void TWaitEvent::RemoveWatcher(TThreadMailbox* Mailbox) {
  // Set wakes watchers under this same lock, so after the return no Set can reach the mailbox
  // through the removed entry. One entry goes per call, as nested waits may list a mailbox twice.
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = std::find(FWatchers.begin(), FWatchers.end(), Mailbox);
  if (it != FWatchers.end()) FWatchers.erase(it);
}

// ---------------------------------------------------------------------------------------
// The registry of mailboxes

namespace {
struct TRegistry {
  std::mutex Mutex;
  std::unordered_map<std::thread::id, std::shared_ptr<TThreadMailbox>> Boxes;
  std::shared_ptr<TThreadMailbox> MainBox;
};

TRegistry& Registry() {
  // Never destroyed: threads that are not joined may post until the process ends.
  static TRegistry* registry = new TRegistry();
  return *registry;
}

void Unregister(TThreadMailbox* box) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  // Thread ids can be reused, so the entry goes only if it still holds this very box.
  auto it = r.Boxes.find(box->Owner());
  if (it != r.Boxes.end() && it->second.get() == box) r.Boxes.erase(it);
}

// Closes the thread's mailbox when the thread ends.
struct THolder {
  std::shared_ptr<TThreadMailbox> Box;
  bool Permanent = false;
  ~THolder() {
    if (Box && !Permanent) Box->Close();
  }
};
thread_local THolder tHolder;
}  // namespace

std::shared_ptr<TThreadMailbox> TThreadMailbox::ForCurrentThread() {
  if (tHolder.Box && !tHolder.Box->Closed()) return tHolder.Box;
  const std::thread::id self = std::this_thread::get_id();
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  auto it = r.Boxes.find(self);
  std::shared_ptr<TThreadMailbox> box;
  // One made for this thread before it asked (the main thread's) is taken over.
  if (it != r.Boxes.end() && !it->second->Closed()) {
    box = it->second;
  } else {
    box = std::make_shared<TThreadMailbox>(self);
    r.Boxes[self] = box;
  }
  tHolder.Box = box;
  // The holder must not close the main thread's box, as ForMainThread keeps handing it out.
  tHolder.Permanent = box == r.MainBox;
  return box;
}

std::shared_ptr<TThreadMailbox> TThreadMailbox::Find(std::thread::id Thread) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  auto it = r.Boxes.find(Thread);
  if (it == r.Boxes.end() || it->second->Closed()) return nullptr;
  return it->second;
}

std::shared_ptr<TThreadMailbox> TThreadMailbox::ForMainThread() {
  const std::thread::id main = TMainThread::Instance().MainThreadId();
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  if (r.MainBox && r.MainBox->Owner() == main) return r.MainBox;
  auto it = r.Boxes.find(main);
  if (it != r.Boxes.end() && !it->second->Closed()) {
    r.MainBox = it->second;
  } else {
    r.MainBox = std::make_shared<TThreadMailbox>(main);
    r.Boxes[main] = r.MainBox;
  }
  return r.MainBox;
}

// ---------------------------------------------------------------------------------------
// TThreadMailbox

bool TThreadMailbox::Closed() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FClosed;
}

// False means that nothing was queued and OnDiscard will not run. The ticket is written under the
// lock, before the owner can take the call.
bool TThreadMailbox::Post(TCall Call, TCall OnDiscard, uint64_t* Ticket) {
  if (!Call) return false;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed) return false;
  const uint64_t ticket = FNextTicket++;
  FQueue.push_back({ticket, std::move(Call), std::move(OnDiscard)});
  if (Ticket) *Ticket = ticket;
  FCond.notify_all();
  return true;
}

// True means that neither the call nor its OnDiscard will run; false means that it was already
// taken, discarded or never queued.
bool TThreadMailbox::Revoke(uint64_t Ticket) {
  TMail revoked;  // released outside the lock
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = std::find_if(FQueue.begin(), FQueue.end(), [&](const TMail& m) { return m.Ticket == Ticket; });
  if (it == FQueue.end()) return false;
  revoked = std::move(*it);
  FQueue.erase(it);
  return true;
}

size_t TThreadMailbox::PendingCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FQueue.size();
}

size_t TThreadMailbox::Drain() {
  if (std::this_thread::get_id() != FOwner) return 0;
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Only calls queued by now are run, so calls that post further calls cannot keep Drain going:
    // with two queued and the first posting a third, two run and one stays.
    budget = FQueue.size();
  }
  size_t ran = 0;
  while (ran < budget) {
    TMail mail;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // A call may itself have drained the queue, so it can be empty before the budget is used up.
      if (FQueue.empty()) break;
      mail = std::move(FQueue.front());
      FQueue.pop_front();
    }
    ++ran;
    try {
      mail.Call();
    } catch (...) {
      // A queued call's failure must not end the thread that happened to wait.
    }
  }
  return ran;
}

void TThreadMailbox::Wake() {
  std::lock_guard<std::mutex> lock(FMutex);
  FWoken = true;
  FCond.notify_all();
}

TThreadMailbox::TWaitOutcome TThreadMailbox::WaitAlertable(TWaitEvent* Event,
                                                           std::optional<TClock::time_point> Deadline) {
  if (std::this_thread::get_id() != FOwner) {
    // Not this thread's mailbox: a plain wait.
    if (!Event) return TWaitOutcome::Timeout;
    // Rounding up keeps the wait from ending before the deadline: 0.3 ms left becomes 1 ms, and a
    // past deadline becomes 0.
    std::optional<std::chrono::milliseconds> timeout;
    if (Deadline)
      timeout = std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(*Deadline - TClock::now()));
    return Event->Wait(timeout) ? TWaitOutcome::Signaled : TWaitOutcome::Timeout;
  }
  if (Drain() > 0) return TWaitOutcome::Mail;
  if (Event && Event->IsSet()) return TWaitOutcome::Signaled;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Cleared before the watcher is added; done later, it could wipe out a wake-up from Set.
    FWoken = false;
  }
  if (Event) Event->AddWatcher(this);
  struct TUnwatch {
    TWaitEvent* Event;
    TThreadMailbox* Box;
    ~TUnwatch() {
      if (Event) Event->RemoveWatcher(Box);
    }
  } unwatch{Event, this};
  // Set before the watcher was in place: no wake-up will come, so look once more.
  if (Event && Event->IsSet()) return TWaitOutcome::Signaled;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    auto ready = [&] { return FWoken || !FQueue.empty(); };
    if (Deadline)
      FCond.wait_until(lock, *Deadline, ready);
    else
      FCond.wait(lock, ready);
  }
  // Mail goes first: if the event is set too and stays so, a later call reports it.
  if (Drain() > 0) return TWaitOutcome::Mail;
  if (Event && Event->IsSet()) return TWaitOutcome::Signaled;
  if (Deadline && TClock::now() >= *Deadline) return TWaitOutcome::Timeout;
  // Woken, but the event was reset meanwhile: Mail can thus be returned with no call run, and
  // callers must check their condition again.
  return TWaitOutcome::Mail;
}

void TThreadMailbox::Close() {
  std::deque<TMail> discarded;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FClosed) return;
    FClosed = true;
    discarded.swap(FQueue);
    FCond.notify_all();
  }
  // The mailbox's own lock is free here, since lookups lock the registry first and then the
  // mailbox; the other order could deadlock.
  Unregister(this);
  // Runs without the lock, so OnDiscard may use this mailbox, where Post now returns false.
  for (TMail& mail : discarded) {
    if (!mail.OnDiscard) continue;
    try {
      mail.OnDiscard();
    } catch (...) {
    }
  }
}
