/*
 * Reads time as a count of nanosecond ticks, from an installed source or else the steady clock,
 * and builds the stopwatch on the same reading, so a replaced source moves a running stopwatch
 * too.
 */
#include "framework/CacheTimeBase.h"

#include <atomic>
#include <chrono>

namespace {
int64_t SteadyClockTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
std::atomic<TTimeStampSource> gSource{nullptr};
constexpr int64_t TicksPerSecond = 1000000000;
constexpr int64_t TicksPerMillisecond = TicksPerSecond / 1000;
}  // namespace

int64_t GetTimeStamp() {
  TTimeStampSource source = gSource.load(std::memory_order_acquire);
  return source ? source() : SteadyClockTicks();
}

int64_t Frequency() { return TicksPerSecond; }

int64_t MillisecondsToTicks(int64_t Milliseconds) { return Milliseconds * TicksPerMillisecond; }

// Rounds towards zero: 1,999,999 ticks give 1 millisecond.
int64_t TicksToMilliseconds(int64_t Ticks) { return Ticks / TicksPerMillisecond; }

void SetTimeStampSource(TTimeStampSource Source) { gSource.store(Source, std::memory_order_release); }

TStopwatch TStopwatch::StartNew() {
  TStopwatch sw;
  sw.Start();
  return sw;
}

void TStopwatch::Start() {
  // Starting a running stopwatch keeps the earlier start, so no measured time is lost.
  if (FRunning) return;
  FStartedAt = GetTimeStamp();
  FRunning = true;
}

void TStopwatch::Stop() {
  if (!FRunning) return;
  // Adds to earlier runs: 5 ticks, a pause, then 7 more give 12.
  FElapsed += GetTimeStamp() - FStartedAt;
  FRunning = false;
}

void TStopwatch::Reset() {
  FElapsed = 0;
  FRunning = false;
}

void TStopwatch::Restart() {
  FElapsed = 0;
  FStartedAt = GetTimeStamp();
  FRunning = true;
}

int64_t TStopwatch::ElapsedTicks() const { return FRunning ? FElapsed + (GetTimeStamp() - FStartedAt) : FElapsed; }
