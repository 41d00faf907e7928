/*
 * Provides a millisecond clock, real or virtual, and timers that run on it. Timers sit in one
 * unsorted list under a mutex; nothing fires by itself, only when RunDueTimers is called. The
 * first SetTimer hooks that call into the main loop's idle turns and lets NextTimerDue limit its
 * waits. Handlers are called with the mutex released, so they may set or kill timers themselves.
 */
#include "platform/Clock.h"

#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace PlatformClock {
namespace {

// A timer is identified by Owner and Id together. Proc is shared so that a handler killed while it
// runs stays alive until it returns.
struct TTimerRec {
  uintptr_t Owner = 0, Id = 0;
  uint32_t Interval = TimerMinimum;
  uint64_t Due = 0;
  uint64_t Seq = 0;  // order of setting, for ties
  std::shared_ptr<TTimerProc> Proc;
};

// Virtual and VirtualNow are atomics outside the mutex's protection, because GetTickCount64 is
// also called by code that already holds Lock and could not take it again.
struct TClockState {
  std::mutex Lock;
  std::vector<TTimerRec> Timers;
  uint64_t NextSeq = 1;
  uintptr_t NextId = 1;
  std::atomic<bool> Virtual{false};
  std::atomic<uint64_t> VirtualNow{0};
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

TClockState& State() {
  static TClockState* s = new TClockState();  // lives to the end of the process
  return *s;
}

// An interval of 0 becomes TimerMinimum.
uint32_t ClampInterval(uint32_t Interval) { return std::clamp(Interval, TimerMinimum, TimerMaximum); }

}  // namespace

uint64_t GetTickCount64() {
  TClockState& s = State();
  if (s.Virtual.load()) return s.VirtualNow.load();
  // The real clock counts from the creation of the state and starts at 1000, not 0.
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.Start)
                      .count()) +
         1000;
}

// The 32-bit count wraps to 0 after about 49.7 days, so compare such values by unsigned
// difference.
uint32_t GetTickCount() { return uint32_t(GetTickCount64()); }

void UseVirtualClock(bool Value, uint64_t Start) {
  TClockState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  const uint64_t before = GetTickCount64();
  s.VirtualNow.store(Start);
  s.Virtual.store(Value);
  const uint64_t after = GetTickCount64();
  // Timers keep their remaining time across the switch.
  for (TTimerRec& t : s.Timers) {
    // With a due time of 5000 and the old clock at 4600, 400 ms remain; if the new clock reads
    // 100, the timer becomes due at 500. An overdue timer is due at once.
    const uint64_t remaining = t.Due > before ? t.Due - before : 0;
    t.Due = after + remaining;
  }
}

bool VirtualClockActive() { return State().Virtual.load(); }

void AdvanceClock(uint64_t Milliseconds) {
  TClockState& s = State();
  if (!s.Virtual.load()) return;
  const uint64_t now = s.VirtualNow.load();
  // Stops at the largest value instead of wrapping, which would send the clock backwards.
  s.VirtualNow.store(now > UINT64_MAX - Milliseconds ? UINT64_MAX : now + Milliseconds);
}

uintptr_t SetTimer(uintptr_t Owner, uintptr_t Id, uint32_t Interval, TTimerProc Proc) {
  // The main loop serves the timers on its idle turns and waits no longer than the next.
  static std::once_flag served;
  std::call_once(served, [] {
    TMainThread& mt = TMainThread::Instance();
    mt.AddIdleHook([] { RunDueTimers(); });
    mt.SetWaitLimit([] { return NextTimerDue(); });
  });
  TClockState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (Id == 0) {
    // A fresh id that none of the owner's timers has.
    for (;;) {
      Id = s.NextId++;
      if (Id == 0) continue;
      if (std::none_of(s.Timers.begin(), s.Timers.end(),
                       [&](const TTimerRec& t) { return t.Owner == Owner && t.Id == Id; }))
        break;
    }
  }
  const uint32_t interval = ClampInterval(Interval);
  const uint64_t due = GetTickCount64() + interval;
  auto proc = std::make_shared<TTimerProc>(std::move(Proc));
  for (TTimerRec& t : s.Timers)
    if (t.Owner == Owner && t.Id == Id) {
      // Setting an existing timer again restarts its interval from now, and its new Seq puts it
      // behind others due at the same moment.
      t.Interval = interval;
      t.Due = due;
      t.Seq = s.NextSeq++;
      t.Proc = std::move(proc);
      return Id;
    }
  s.Timers.push_back(TTimerRec{Owner, Id, interval, due, s.NextSeq++, std::move(proc)});
  return Id;
}

bool KillTimer(uintptr_t Owner, uintptr_t Id) {
  TClockState& s = State();
  std::shared_ptr<TTimerProc> released;  // destroyed outside the lock
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = std::find_if(s.Timers.begin(), s.Timers.end(),
                         [&](const TTimerRec& t) { return t.Owner == Owner && t.Id == Id; });
  if (it == s.Timers.end()) return false;
  released = std::move(it->Proc);
  s.Timers.erase(it);
  return true;
}

void KillTimers(uintptr_t Owner) {
  TClockState& s = State();
  // Declared before the guard, so the removed handlers are destroyed after the mutex is released.
  std::vector<TTimerRec> released;
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = std::stable_partition(s.Timers.begin(), s.Timers.end(),
                                  [&](const TTimerRec& t) { return t.Owner != Owner; });
  released.assign(std::make_move_iterator(it), std::make_move_iterator(s.Timers.end()));
  s.Timers.erase(it, s.Timers.end());
}

size_t TimerCount() {
  TClockState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Timers.size();
}

// Fires the earliest due timer, then searches the list afresh, since a handler may have changed
// it. With an interval of 100, a due time of 1000 and the clock at 1250, a timer fires for 1000,
// 1100 and 1200 and is next due at 1300, provided MaxCatchUp is above 3. Returns the number of
// firings.
int RunDueTimers() {
  TClockState& s = State();
  // Read once for the whole run, so time spent in handlers does not make further timers due in it.
  const uint64_t now = GetTickCount64();
  // Fires per timer in this run, by (owner, id, seq): a handler that resets its timer
  // starts a new count.
  struct TCount {
    uintptr_t Owner, Id;
    int Count;
  };
  std::vector<TCount> counts;
  int fired = 0;
  for (;;) {
    uintptr_t owner = 0, id = 0;
    std::shared_ptr<TTimerProc> proc;
    {
      std::lock_guard<std::mutex> g(s.Lock);
      TTimerRec* next = nullptr;
      for (TTimerRec& t : s.Timers)
        if (t.Due <= now && (!next || t.Due < next->Due || (t.Due == next->Due && t.Seq < next->Seq))) next = &t;
      if (!next) break;
      owner = next->Owner;
      id = next->Id;
      // This copy holds the handler through the call below, and the due time is moved on before
      // that call, so a handler that kills or resets its own timer has the last word.
      proc = next->Proc;
      auto c = std::find_if(counts.begin(), counts.end(),
                            [&](const TCount& k) { return k.Owner == owner && k.Id == id; });
      if (c == counts.end()) {
        counts.push_back(TCount{owner, id, 0});
        c = counts.end() - 1;
      }
      // Each interval that passed fires once, up to MaxCatchUp; then from the present.
      if (++c->Count >= MaxCatchUp)
        next->Due = now + next->Interval;
      else
        next->Due += next->Interval;
    }
    ++fired;
    if (proc && *proc) (*proc)(id);
  }
  return fired;
}

// Milliseconds until the earliest timer: 0 when one is already due, -1 when there are none, so the
// two cases must be kept apart.
int64_t NextTimerDue() {
  TClockState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (s.Timers.empty()) return -1;
  const uint64_t now = GetTickCount64();
  uint64_t due = UINT64_MAX;
  for (const TTimerRec& t : s.Timers) due = std::min(due, t.Due);
  return due <= now ? 0 : int64_t(due - now);
}

}  // namespace PlatformClock
