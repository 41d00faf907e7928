/*
 * Draws random numbers at two levels: a process-wide engine behind a mutex, and TRandom, whose
 * float, integer, Boolean and sign results all derive from Next(). A nonzero seed advances its own
 * state without locking. Seed 0 stays 0 and takes each step from the shared engine.
 */
#include "effects/RandomGenerator.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace {

struct TProcessRandom {
  std::mutex Lock;
  std::mt19937_64 Engine{uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
};

TProcessRandom& Source() {
  static TProcessRandom source;
  return source;
}

// Round to nearest with ties to even, as the generator's integer forms round.
int32_t RoundHalfEvenF(float v) { return int32_t(std::nearbyint(v)); }

}  // namespace

int64_t ProcessRandom(int64_t Range) {
  if (Range < 1) return 0;
  TProcessRandom& s = Source();
  std::lock_guard<std::mutex> lock(s.Lock);
  return int64_t(std::uniform_int_distribution<uint64_t>(0, uint64_t(Range - 1))(s.Engine));
}

void RandomizeProcessRandom() {
  TProcessRandom& s = Source();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Engine.seed(uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

void SeedProcessRandom(uint64_t Seed) {
  TProcessRandom& s = Source();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Engine.seed(Seed);
}

uint64_t TRandom::Next() {
  if (FSeed == 0) {
    // Each part is 0..65534, so no 16-bit field is ever 0xFFFF; the declarators run in order, a
    // first.
    const uint64_t a = uint64_t(ProcessRandom(65535)), b = uint64_t(ProcessRandom(65535)),
                   c = uint64_t(ProcessRandom(65535)), d = uint64_t(ProcessRandom(65535));
    return (a << 48) + (b << 32) + (c << 16) + d;
  }
  uint64_t x = FSeed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  // A stored 0 would switch later calls to the shared engine.
  FSeed = x != 0 ? x : 1;
  return x;
}

float TRandom::RandomF() { return float(double(Next() >> 1) * 0x1p-63); }

double TRandom::RandomD() { return double(Next() >> 1) * 0x1p-63; }

int32_t TRandom::Random(int32_t Range) {
  if (Range < 0) return -Random(-Range);
  if (Range <= 1) return 0;
  return RoundHalfEvenF(RandomF(float(Range - 1)));
}

int32_t TRandom::Random(int32_t RangeStart, int32_t RangeEnd) {
  return RoundHalfEvenF(RandomF(float(RangeStart), float(RangeEnd)));
}

bool TRandom::RandomB() { return (Random(9999999) & 1) != 0; }

bool TRandom::RandomB(int32_t ProbabilityTrue) {
  const int32_t drawn = Random(9999999);
  // A zero divisor has no remainder: no chance of True rather than a division fault.
  if (ProbabilityTrue == 0) return false;
  // With 4, draws of 1, 5 or 9 give True, about one in four.
  return drawn % ProbabilityTrue == 1;
}

int32_t TRandom::RandomSign() {
  // -0.7 rounds to -1; -0.5 ties to 0, which becomes 1.
  const int32_t s = Random(-1, 0);
  return s == 0 ? 1 : s;
}

int32_t TRandom::RandomSignF() {
  const float f = RandomF(-0.5f, 0.5f);
  return f < 0 ? -1 : 1;
}

void TRandom::Randomize() {
  const uint64_t a = uint64_t(ProcessRandom(2147483647));
  // An a of 0 leaves the seed 0, so later draws come from the shared engine.
  FSeed = a ^ (a << 40);
}
