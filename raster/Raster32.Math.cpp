/*
 * Integer results are formed in 64 bits or in wrapping unsigned arithmetic and then narrowed, so
 * that intermediate values near the 32-bit limits do not overflow. The edge rules share one
 * signature, which lets ChooseWrapProc hand a caller a function pointer to use for a range instead
 * of testing the mode per coordinate. No state is kept apart from the CumulativeSum pointer.
 */
#include "raster/Raster32.Math.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <utility>

#include "framework/SysUtils.h"

namespace {

const char* const SDivByZero = "Division durch Null";

inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v)); }

}  // namespace

// The quotient is truncated towards zero. With 1.0 = 65536, dividing 65536 by 131072 gives 32768,
// which is 0.5.
TFixed FixedDivide(TFixed a, TFixed b) {
  if (b == 0) throw EArgumentOutOfRangeException(SDivByZero);
  return Wrap32(static_cast<int64_t>(a) * 65536 / b);
}

void ComputeSinCos(float theta, float& sinValue, float& cosValue) {
  sinValue = std::sin(theta);
  cosValue = std::cos(theta);
}

void ComputeSinCos(float theta, float radius, float& sinValue, float& cosValue) {
  sinValue = std::sin(theta) * radius;
  cosValue = std::cos(theta) * radius;
}

float HypotSingle(float x, float y) { return std::sqrt(x * x + y * y); }

int32_t HypotRounded(int32_t x, int32_t y) {
  return RoundToInt(std::hypot(static_cast<double>(x), static_cast<double>(y)));
}

int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  // The sign is taken from the arguments and the division runs on magnitudes, so halves round away
  // from zero: 7 * 1 / 2 gives 4 and -7 * 1 / 2 gives -4.
  const bool negative = ((a < 0) != (b < 0)) != (c < 0);
  const uint64_t p = static_cast<uint64_t>(std::llabs(a)) * static_cast<uint64_t>(std::llabs(b));
  const uint64_t d = static_cast<uint64_t>(std::llabs(c));
  // The quotient must fit in 31 bits.
  if (2 * (p >> 32) >= d) return -1;
  uint64_t q = p / d;
  const uint64_t r = p % d;
  // Means 2 * r >= d, written without the doubling.
  if (r >= d - r) ++q;
  return Wrap32(negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
}

int32_t DivideWithRemainder(int32_t a, int32_t b, int32_t& remainder) {
  if (b == 0) throw EArgumentOutOfRangeException(SDivByZero);
  // In 64 bits, so that MinInt div -1 wraps instead of trapping.
  remainder = static_cast<int32_t>(static_cast<int64_t>(a) % b);
  return Wrap32(static_cast<int64_t>(a) / b);
}

// Each step reads the sum just stored before it, so the loop must run upwards: {1, 2, 3} becomes
// {1, 3, 6}. A count of 0 or 1 changes nothing.
void CumulativeSumPlain(float* values, int32_t count) {
  for (int32_t i = 1; i < count; ++i) values[i] += values[i - 1];
}

TCumulativeSumProc CumulativeSum = &CumulativeSumPlain;

// With Max < Min the order of the tests decides: for Min 5 and Max 2, 3 gives 2 but 1 gives 5.
int32_t ClampToRange(int32_t value, int32_t min, int32_t max) {
  if (value > max) return max;
  if (value < min) return min;
  return value;
}

int32_t ConstrainRange(int32_t value, int32_t lo, int32_t hi) {
  if (hi < lo) std::swap(lo, hi);
  return ClampToRange(value, lo, hi);
}

// The range arithmetic runs in 64 bits so that extreme values cannot overflow; an empty
// range would divide by zero and gives Min instead.
int32_t WrapRange(int32_t value, int32_t min, int32_t max) {
  const int64_t d = static_cast<int64_t>(max) - min + 1;
  if (d <= 0) return min;
  // The remainder takes the sign of the dividend, so values below Min count back from Max: in [0,
  // 3], -2 gives 3 + (-5 % 4) = 2.
  if (value < min) return static_cast<int32_t>(max + (static_cast<int64_t>(value) - max) % d);
  return static_cast<int32_t>(min + (static_cast<int64_t>(value) - min) % d);
}

int32_t MirrorRange(int32_t value, int32_t min, int32_t max) {
  const int64_t d = static_cast<int64_t>(max) - min + 1;
  if (d <= 0) return min;
  const bool below = value < min;
  const int64_t t = below ? static_cast<int64_t>(value) - max : static_cast<int64_t>(value) - min;
  const int64_t q = t / d;
  const int64_t r = t % d;
  const int64_t p = r + (below ? max : min);
  // An odd q is a reversed copy of the range, with the edge element repeated: in [0, 3], 4 gives
  // 3, 5 gives 2 and -1 gives 0.
  if (q & 1) return static_cast<int32_t>(static_cast<int64_t>(min) + max - p);
  return static_cast<int32_t>(p);
}

int32_t WrapRangePow2(int32_t value, int32_t min, int32_t max) {
  // Length - 1 serves as the bit mask. Unsigned wrap-around handles values below Min too: in [0,
  // 3], -1 & 3 gives 3.
  const uint32_t m = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  return static_cast<int32_t>(static_cast<uint32_t>(min) + ((static_cast<uint32_t>(value) - static_cast<uint32_t>(min)) & m));
}

int32_t MirrorRangePow2(int32_t value, int32_t min, int32_t max) {
  const uint32_t v = static_cast<uint32_t>(value) - static_cast<uint32_t>(min);
  const uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  const uint32_t m = v & span;
  // The bit worth one range length tells odd copies from even ones: in [0, 3], 5 has bit 4 set and
  // m = 1, giving 2.
  if (v & (span + 1)) return static_cast<int32_t>(static_cast<uint32_t>(max) - m);
  return static_cast<int32_t>(static_cast<uint32_t>(min) + m);
}

TWrapProcEx PlainWrapProc(TWrapMode mode) {
  switch (mode) {
    case wmRepeat:
      return &WrapRange;
    case wmMirror:
      return &MirrorRange;
    default:
      return &ClampToRange;
  }
}

// The Pow2 forms do not check the range themselves, so call the result with the same Min and Max
// that were passed here.
TWrapProcEx ChooseWrapProc(TWrapMode mode, int32_t min, int32_t max) {
  if ((mode == wmRepeat || mode == wmMirror) && min >= 0 && max >= min) {
    const int64_t len = static_cast<int64_t>(max) - min + 1;
    if ((len & (len - 1)) == 0) return mode == wmRepeat ? &WrapRangePow2 : &MirrorRangePow2;
  }
  return PlainWrapProc(mode);
}

// Max is exclusive on input, while the resulting span includes both ends: 10..2 with Min 0 and Max
// 8 becomes 2..7. A and B are changed even when the result is false.
bool ClipSpan(int32_t& a, int32_t& b, int32_t min, int32_t max) {
  if (b < a) std::swap(a, b);
  if (a < min) a = min;
  const int64_t hi = static_cast<int64_t>(max) - 1;
  if (b > hi) {
    if (hi < a) {
      // Also covers Max = MinInt, whose Max - 1 has no 32-bit value.
      b = static_cast<int32_t>(std::max<int64_t>(hi, INT32_MIN));
      return false;
    }
    b = static_cast<int32_t>(hi);
  }
  return b >= a;
}
