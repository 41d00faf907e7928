// Processor features, processor count, tick count and the high-resolution timer of the
// raster library. Features are detected once and read-only afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// ciAVX2 extends the classic six: the 256-bit integer forms of the blending lines need it.
enum TCPUInstructionSet : uint8_t { ciMMX, ciEMMX, ciSSE, ciSSE2, ci3DNow, ci3DNowExt, ciAVX2 };

// A set of instruction sets, one bit per value.
struct TCPUFeatures {
  uint8_t Bits = 0;

  constexpr TCPUFeatures() = default;
  constexpr TCPUFeatures(std::initializer_list<TCPUInstructionSet> sets) {
    for (auto s : sets) Include(s);
  }
  static constexpr TCPUFeatures FromBits(uint8_t bits) {
    TCPUFeatures f;
    f.Bits = bits;
    return f;
  }
  constexpr void Include(TCPUInstructionSet s) { Bits = static_cast<uint8_t>(Bits | (1u << s)); }
  constexpr bool Contains(TCPUInstructionSet s) const { return (Bits >> s) & 1u; }
  // True when every member of Other is a member of this set.
  constexpr bool ContainsAll(TCPUFeatures other) const { return (other.Bits & ~Bits) == 0; }
  constexpr bool Empty() const { return Bits == 0; }
  friend constexpr bool operator==(TCPUFeatures, TCPUFeatures) = default;
};

// True when the processor identification instruction can be used (always on x86-64,
// never on other processors).
bool CPUIDAvailable();
bool CPUHasInstructionSet(TCPUInstructionSet set);
// All supported sets, computed on first use and cached.
TCPUFeatures DetectedCPUFeatures();

int32_t GetProcessorCount();
uint32_t GetTickMilliseconds();

// Measures an interval with the monotonic clock.
class TPerfTimer {
 public:
  void Start();
  // Elapsed microseconds since Start, rounded.
  int64_t ReadValue();
  // The same microsecond value as decimal text (the name says nanoseconds; callers rely on
  // the value being microseconds).
  std::string ReadNanoseconds();
  // Elapsed milliseconds and seconds, with three decimals and '.' as separator.
  std::string ReadMilliseconds();
  std::string ReadSeconds();

 private:
  void Stop();
  int64_t FFrequency = 1000000000;
  int64_t FPerformanceCountStart = 0;
  int64_t FPerformanceCountStop = 0;
};

// The process-wide timer.
TPerfTimer& GlobalPerfTimer();
