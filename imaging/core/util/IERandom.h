// A seedable xorshift-128 generator: the sequence depends only on the seed, so that
// encryption and decryption of an image draw the same bytes from the same key. Not for
// sharing between threads without the caller's own lock.
#pragma once

#include <cstdint>
#include <string_view>

class TIERandomGenerator {
 public:
  // The published start values, each mixed with the seed shifted by 0, 8, 16, 24 bits.
  explicit TIERandomGenerator(uint32_t Seed = 0);
  // The start values with every byte of the text mixed in, in order.
  explicit TIERandomGenerator(std::string_view Seed);
  // The state as given; four zeros give a generator that returns only zeros.
  TIERandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3, uint32_t Seed4);

  uint32_t NextDWORD();
  // Two draws: the first in the low 32 bits, the second in the high ones.
  int64_t NextINT64();

  uint32_t x, y, z, w;
};
