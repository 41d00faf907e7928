/*
 * Answers what the processor can do, how many processors are online and how much time has passed.
 * Feature queries read the identification leaves once into a static, test bits of them for the
 * classic sets, and gather the results in a cached set. The tick count and the timer both read the
 * monotonic clock, so changes of the wall clock do not disturb them. A timer needs Start before a
 * read; every read takes a new stop count and leaves the start count alone.
 */
#include "raster/Raster32.System.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define PWK_RASTER_X86 1
#endif

namespace {

#ifdef PWK_RASTER_X86
struct TCPUIDLeaves {
  unsigned Signature = 0;
  unsigned Standard = 0;  // leaf 1 EDX
  unsigned Extended = 0;  // leaf $80000001 EDX
};

TCPUIDLeaves ReadLeaves() {
  TCPUIDLeaves l;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // A leaf the processor does not offer leaves its field at 0, so each feature tested against it
  // reads as absent.
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    l.Signature = a;
    l.Standard = d;
  }
  const unsigned maxExt = __get_cpuid_max(0x80000000u, nullptr);
  if (maxExt > 0x80000000u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) l.Extended = d;
  return l;
}
#endif

}  // namespace

bool CPUIDAvailable() {
#ifdef PWK_RASTER_X86
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

bool CPUHasInstructionSet(TCPUInstructionSet set) {
#ifdef PWK_RASTER_X86
  if (!CPUIDAvailable()) return false;
  static const TCPUIDLeaves l = ReadLeaves();
  // Bits 8 to 11 hold the family: signature $306A9 gives 6 and passes. A signature of 0, from a
  // failed leaf 1, gives 0 and rules out every set.
  if (((l.Signature >> 8) & 0xF) < 5) return false;
  switch (set) {
    case ciMMX:
      return l.Standard & 0x00800000u;
    case ciEMMX:
      // SSE brings the extended MMX instructions with it, so either bit will do.
      return (l.Standard & 0x02000000u) || (l.Extended & 0x00400000u);
    case ciSSE:
      return l.Standard & 0x02000000u;
    case ciSSE2:
      return l.Standard & 0x04000000u;
    case ci3DNow:
      return l.Extended & 0x80000000u;
    case ci3DNowExt:
      return l.Extended & 0x40000000u;
    case ciAVX2:
      // Also needs the operating system to save the wide registers, which this checks.
      return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  (void)set;
  return false;
#endif
}

TCPUFeatures DetectedCPUFeatures() {
  static const TCPUFeatures features = [] {
    TCPUFeatures f;
    for (auto s : {ciMMX, ciEMMX, ciSSE, ciSSE2, ci3DNow, ci3DNowExt, ciAVX2})
      if (CPUHasInstructionSet(s)) f.Include(s);
    return f;
  }();
  return features;
}

int32_t GetProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // A failing sysconf returns -1, which counts as one processor.
  return n > 0 ? static_cast<int32_t>(n) : 1;
}

uint32_t GetTickMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The count wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two ticks still
  // gives the right interval across one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {

int64_t PerformanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Fixed-point text with three decimals; values too wide for 15 significant digits switch
// to the exponent form.
std::string FormatFixed3(double v) {
  char buf[64];
  const auto fmt = std::fabs(v) >= 1e15 ? std::chars_format::scientific : std::chars_format::fixed;
  const int precision = fmt == std::chars_format::fixed ? 3 : 14;
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
  return std::string(buf, r.ptr);
}

}  // namespace

void TPerfTimer::Start() { FPerformanceCountStart = PerformanceCounter(); }

void TPerfTimer::Stop() {
  FPerformanceCountStop = PerformanceCounter();
  FFrequency = 1000000000;
}

int64_t TPerfTimer::ReadValue() {
  Stop();
  // An interval of 1234567 ns gives 1235 here, 1.235 from ReadMilliseconds and 0.001 from
  // ReadSeconds.
  const double us = static_cast<double>(FPerformanceCountStop - FPerformanceCountStart) * 1000000.0 /
                    static_cast<double>(FFrequency);
  return std::llrint(us);
}

std::string TPerfTimer::ReadNanoseconds() { return std::to_string(ReadValue()); }

std::string TPerfTimer::ReadMilliseconds() {
  Stop();
  return FormatFixed3(static_cast<double>(FPerformanceCountStop - FPerformanceCountStart) * 1000.0 /
                      static_cast<double>(FFrequency));
}

std::string TPerfTimer::ReadSeconds() {
  Stop();
  return FormatFixed3(static_cast<double>(FPerformanceCountStop - FPerformanceCountStart) /
                      static_cast<double>(FFrequency));
}

TPerfTimer& GlobalPerfTimer() {
  static TPerfTimer timer;
  return timer;
}
