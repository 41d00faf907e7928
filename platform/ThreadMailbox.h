// Per-thread mailboxes and waitable events: the stand-in for queuing a procedure to a
// thread that runs it when the thread next waits "alertably".
//
//  - TWaitEvent: a manual-reset event.
//  - TThreadMailbox: the calls queued to one thread. Only that thread runs them, in the
//    order they came, when it drains its mailbox: explicitly (Drain) or while it waits
//    in WaitAlertable. When the thread ends, its mailbox closes: calls still queued are
//    discarded (each told so through its discard procedure) and later posts fail, so
//    nobody waits for a thread that is gone.
//
// A thread has a mailbox once it asked for one (ForCurrentThread). The main thread's
// mailbox (ForMainThread) is made on first use by anyone and never closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TThreadMailbox;

class TWaitEvent {
 public:
  TWaitEvent() = default;
  TWaitEvent(const TWaitEvent&) = delete;
  TWaitEvent& operator=(const TWaitEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits without running mail; false when Timeout passed first (nullopt: no limit).
  bool Wait(std::optional<std::chrono::milliseconds> Timeout);

 private:
  friend class TThreadMailbox;
  void AddWatcher(TThreadMailbox* Mailbox);
  void RemoveWatcher(TThreadMailbox* Mailbox);

  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FSet = false;
  std::vector<TThreadMailbox*> FWatchers;  // mailboxes of threads waiting alertably on it
};

class TThreadMailbox {
 public:
  using TCall = std::function<void()>;
  using TClock = std::chrono::steady_clock;

  enum class TWaitOutcome {
    Signaled,  // the event is set
    Timeout,   // the deadline passed
    Mail       // queued calls ran; the caller decides whether to wait again
  };

  explicit TThreadMailbox(std::thread::id Owner) : FOwner(Owner) {}
  TThreadMailbox(const TThreadMailbox&) = delete;
  TThreadMailbox& operator=(const TThreadMailbox&) = delete;

  // The calling thread's mailbox, made (and registered) on first use.
  static std::shared_ptr<TThreadMailbox> ForCurrentThread();
  // The mailbox of the thread, or nil when it has none or it ended.
  static std::shared_ptr<TThreadMailbox> Find(std::thread::id Thread);
  // The main thread's mailbox (made on first use); it never closes.
  static std::shared_ptr<TThreadMailbox> ForMainThread();

  std::thread::id Owner() const { return FOwner; }
  bool Closed() const;

  // Queues Call; OnDiscard runs instead (on the closing thread) when the mailbox closes
  // before its owner ran it. False when the mailbox is closed (nothing is queued). Ticket
  // receives a number to revoke the call with.
  bool Post(TCall Call, TCall OnDiscard = {}, uint64_t* Ticket = nullptr);
  // Takes a call back that has not run yet; true when it was still queued.
  bool Revoke(uint64_t Ticket);
  // Runs the calls queued now (not those they queue); only the owner does, others get 0.
  // A call's exception is discarded. Answers how many ran.
  size_t Drain();
  size_t PendingCount() const;

  // On the owner thread: runs queued calls first (Mail), else waits until Event is set
  // (Signaled), a call arrives (it runs: Mail) or Deadline passes (Timeout). A nil Event
  // waits for mail or the deadline only.
  TWaitOutcome WaitAlertable(TWaitEvent* Event, std::optional<TClock::time_point> Deadline);

  // Refuses further posts and discards what is queued; done when the owner ends.
  void Close();

 private:
  friend class TWaitEvent;
  struct TMail {
    uint64_t Ticket;
    TCall Call;
    TCall OnDiscard;
  };
  void Wake();

  const std::thread::id FOwner;
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TMail> FQueue;
  uint64_t FNextTicket = 1;
  bool FClosed = false;
  bool FWoken = false;
};
