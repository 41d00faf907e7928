// Fixed-point and small integer arithmetic, and the edge rules (clamp, wrap, mirror) that
// pixel access and the resamplers apply to coordinates outside a range.
#pragma once

#include <cstdint>

#include "raster/Raster32.Types.h"

// The 64-bit product shifted right by 16, low 32 bits.
inline TFixed FixedMultiply(TFixed a, TFixed b) {
  return static_cast<TFixed>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 16));
}
// (A * 65536) div B in 64 bits, low 32 bits; B = 0 raises EArgumentOutOfRangeException.
TFixed FixedDivide(TFixed a, TFixed b);

void ComputeSinCos(float theta, float& sinValue, float& cosValue);
void ComputeSinCos(float theta, float radius, float& sinValue, float& cosValue);
float HypotSingle(float x, float y);
int32_t HypotRounded(int32_t x, int32_t y);

// |A * B| / |C| rounded half up in magnitude, negative when an odd number of the
// arguments are; -1 when C is 0 or the quotient does not fit.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c);

// Quotient and remainder, both truncated towards zero; B = 0 raises
// EArgumentOutOfRangeException.
int32_t DivideWithRemainder(int32_t a, int32_t b, int32_t& remainder);

// Values[i] := Values[0] + ... + Values[i], in place, in single precision.
using TCumulativeSumProc = void (*)(float* values, int32_t count);
extern TCumulativeSumProc CumulativeSum;
void CumulativeSumPlain(float* values, int32_t count);

// ---------------------------------------------------------------------------------------
// Edge rules. All take (Value, Min, Max) and return a value inside [Min, Max]. WrapRange
// and MirrorRange give Min for an empty range (Max < Min), which has no element to wrap
// to; ClampToRange tests Max first.

using TWrapProcEx = int32_t (*)(int32_t value, int32_t min, int32_t max);

int32_t ClampToRange(int32_t value, int32_t min, int32_t max);
int32_t ConstrainRange(int32_t value, int32_t lo, int32_t hi);
int32_t WrapRange(int32_t value, int32_t min, int32_t max);
int32_t MirrorRange(int32_t value, int32_t min, int32_t max);
// For ranges whose length is a power of two (see ChooseWrapProc).
int32_t WrapRangePow2(int32_t value, int32_t min, int32_t max);
int32_t MirrorRangePow2(int32_t value, int32_t min, int32_t max);

// wmRepeat -> WrapRange, wmMirror -> MirrorRange, otherwise ClampToRange.
TWrapProcEx PlainWrapProc(TWrapMode mode);
// The Pow2 forms when Min >= 0, Max >= Min and Max - Min + 1 is a power of two.
TWrapProcEx ChooseWrapProc(TWrapMode mode, int32_t min, int32_t max);

// Orders A <= B, raises A to Min, lowers B to Max - 1; True when B >= A.
bool ClipSpan(int32_t& a, int32_t& b, int32_t min, int32_t max);
