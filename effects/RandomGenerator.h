// The seeded 64-bit generator that makes random effects repeatable, and the process random
// source that a generator without a seed draws from.
//
// TRandom is an xorshift generator (shifts 13, 17, 5) on a 64-bit state. A generator seeded
// with 0 never repeats a sequence: each step draws from the process random source instead.
//
//   TRandom r(Seed);
//   int32_t i = r.Random(3);          // 0, 1 or 2; 0 and 2 half as likely as 1
#pragma once

#include <cstdint>

// The process random source: one clock-seeded generator shared by all threads behind a lock.
// An integer uniform in [0, Range) (0 for a Range below 1).
int64_t ProcessRandom(int64_t Range);
// Seeds the process random source from the clock again.
void RandomizeProcessRandom();
// Seeds it with a fixed value, so that tests can repeat what seed-0 generators draw.
void SeedProcessRandom(uint64_t Seed);

class TRandom {
 public:
  static constexpr uint64_t DefaultSeed = 88172645463325252ull;  // 0x0139408DCBBF7A44

  TRandom() : FSeed(DefaultSeed) {}
  explicit TRandom(uint64_t Seed) : FSeed(Seed) {}

  // The next raw value (used as a seed for other objects).
  uint64_t CreateSeed() { return Next(); }
  // (x shr 1) * 2^-63 of the next raw value x, rounded to Single: 0..1, 1 possible by rounding.
  float RandomF();
  float RandomF(float Range) { return RandomF() * Range; }
  float RandomF(float RangeStart, float RangeEnd) { return RangeStart + RandomF() * (RangeEnd - RangeStart); }
  double RandomD();
  double RandomD(double Range) { return RandomD() * Range; }
  double RandomD(double RangeStart, double RangeEnd) { return RangeStart + RandomD() * (RangeEnd - RangeStart); }
  // Range < 0: -Random(-Range); Range <= 1: 0 without drawing; otherwise RandomF(Range - 1)
  // rounded half to even, so 0 and Range - 1 are half as likely as each inner value. The
  // lowest Integer is outside the contract.
  int32_t Random(int32_t Range);
  // RandomF(RangeStart, RangeEnd) rounded half to even; both ends included, each at half weight.
  int32_t Random(int32_t RangeStart, int32_t RangeEnd);
  // True when Random(9999999) is odd.
  bool RandomB();
  // True when Random(9999999) mod ProbabilityTrue = 1 (so 1 never yields True). A value of 0
  // answers False; the draw still happens, so the sequence stays in step.
  bool RandomB(int32_t ProbabilityTrue);
  // -1 or 1.
  int32_t RandomSign();
  // The sign of RandomF(-0.5, 0.5), with 0 turned into 1.
  int32_t RandomSignF();
  // A new seed from the process random source: a xor (a shl 40) for an a in 0..2147483646.
  void Randomize();

  uint64_t Seed() const { return FSeed; }

 private:
  uint64_t Next();
  uint64_t FSeed;
};
