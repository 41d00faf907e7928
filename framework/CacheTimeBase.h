// The time base of the caches and progress objects: a monotonic counter in ticks, and a
// stopwatch over it.
//
// Ticks are nanoseconds of std::chrono::steady_clock (Frequency() ticks per second).
// Durations that callers pass in are milliseconds; the counter's own unit stays inside.
// Tests replace the counter with SetTimeStampSource to move time by hand.
#pragma once

#include <cstdint>

// The counter's current reading, in ticks.
int64_t GetTimeStamp();
// Ticks per second.
int64_t Frequency();
int64_t MillisecondsToTicks(int64_t Milliseconds);
int64_t TicksToMilliseconds(int64_t Ticks);

// Replaces the counter (process-wide); nil restores the steady clock.
using TTimeStampSource = int64_t (*)();
void SetTimeStampSource(TTimeStampSource Source);

// Measures elapsed time on the counter. A new stopwatch is stopped at zero.
class TStopwatch {
 public:
  static TStopwatch StartNew();

  void Start();
  void Stop();
  // Stopped at zero.
  void Reset();
  // Running from zero.
  void Restart();
  bool IsRunning() const { return FRunning; }
  int64_t ElapsedTicks() const;
  int64_t ElapsedMilliseconds() const { return TicksToMilliseconds(ElapsedTicks()); }

 private:
  int64_t FElapsed = 0;
  int64_t FStartedAt = 0;
  bool FRunning = false;
};
