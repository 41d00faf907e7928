/*
 * Holds 128 bits of state in four words, filled by a constructor and advanced by each draw, so
 * equal seeding followed by equal calls gives equal numbers.
 */
#include "imaging/core/util/IERandom.h"

namespace {
constexpr uint32_t X0 = 123456789, Y0 = 362436069, Z0 = 521288629, W0 = 88675123;
}

TIERandomGenerator::TIERandomGenerator(uint32_t Seed)
    : x(Seed ^ X0), y((Seed << 8) ^ Y0), z((Seed << 16) ^ Z0), w((Seed << 24) ^ W0) {}

TIERandomGenerator::TIERandomGenerator(std::string_view Seed) : x(X0), y(Y0), z(Z0), w(W0) {
  for (unsigned char c : Seed) {
    const uint32_t b = c;
    x ^= b;
    y ^= b << 8;
    z ^= b << 16;
    w ^= b << 24;
  }
}

TIERandomGenerator::TIERandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3, uint32_t Seed4)
    : x(Seed1), y(Seed2), z(Seed3), w(Seed4) {}

uint32_t TIERandomGenerator::NextDWORD() {
  // Uses the oldest word, so it must be computed before the shift below overwrites x.
  const uint32_t t = x ^ (x << 11);
  x = y;
  y = z;
  z = w;
  w = w ^ (w >> 19) ^ t ^ (t >> 8);
  return w;
}

int64_t TIERandomGenerator::NextINT64() {
  // Separate statements fix the order of the draws; within one expression it would be unspecified.
  const uint64_t lo = NextDWORD();
  const uint64_t hi = NextDWORD();
  return int64_t(lo | (hi << 32));
}
