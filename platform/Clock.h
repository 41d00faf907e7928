// The clock of the window layer and its timers.
//
// The tick count runs on the real (monotonic) clock, or, once a test switches to it, on a
// virtual clock that only moves when the test advances it: nothing ever sleeps to wait
// for a timer. Timers are records of an interval and a due time; they fire on the main
// thread when a dispatcher turn runs them (RunDueTimers, called by the message loop), in
// the order of their due times (ties in the order they were set). A timer whose interval
// passed several times before a turn fires once per interval, at most MaxCatchUp times,
// then continues from the present (so a step of the clock by 2^31 ms stays cheap).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace PlatformClock {

// Milliseconds since the clock started (wraps after 49.7 days) and its 64-bit form.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// Switches the tick count to a virtual clock that starts at Start (or back to the real
// clock). Only the main thread should switch.
void UseVirtualClock(bool Value, uint64_t Start = 1000);
bool VirtualClockActive();
// Moves the virtual clock forward (nothing on the real clock).
void AdvanceClock(uint64_t Milliseconds);

// Interval limits: 0 and values below the minimum run at the minimum; values above the
// maximum at the maximum.
constexpr uint32_t TimerMinimum = 10;
constexpr uint32_t TimerMaximum = 0x7FFFFFFF;
constexpr int MaxCatchUp = 64;

using TTimerProc = std::function<void(uintptr_t Id)>;

// Sets (or resets, when Owner and Id are already set) a timer; Owner is any key the
// caller groups its timers by (a window handle, an object). Returns the timer's id (Id,
// or a fresh one when Id is 0).
uintptr_t SetTimer(uintptr_t Owner, uintptr_t Id, uint32_t Interval, TTimerProc Proc);
// False when no such timer is set. A timer killed while due does not fire later.
bool KillTimer(uintptr_t Owner, uintptr_t Id);
// Kills every timer of Owner.
void KillTimers(uintptr_t Owner);
size_t TimerCount();

// Fires the due timers (main thread). Returns how many fired.
int RunDueTimers();
// Milliseconds until the next timer is due (0 when one is due now); -1 without timers.
int64_t NextTimerDue();

}  // namespace PlatformClock
