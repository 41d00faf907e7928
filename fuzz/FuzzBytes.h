// The byte reader of the fuzz targets that build their calls from the input (the image
// view's scripts of steps or events, the raster drawing and polygon targets): each call takes
// what it needs from the front of the input and reads zeros once the input is spent, so every
// input, however short, is a whole script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace fuzzbytes {

struct TBytes {
  const uint8_t* P;
  size_t N;
  uint8_t U8() {
    if (!N) return 0;
    --N;
    return *P++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return v;
  }
  // Any bit pattern: NaN, infinities, denormals.
  double F64() {
    const uint64_t b = uint64_t(U32()) | (uint64_t(U32()) << 32);
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }
  // Mostly small numbers, now and then the ends of the range.
  int32_t Int(int32_t Small) {
    switch (U8() % 8) {
      case 0: return std::numeric_limits<int32_t>::min();
      case 1: return std::numeric_limits<int32_t>::max();
      case 2: return int32_t(U32());
      default: return int32_t(U32() % uint32_t(2 * Small + 1)) - Small;
    }
  }
  // Ordinary values, the numbers that are not finite, and huge ones.
  double Num(double Small) {
    switch (U8() % 10) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return (U8() & 1) ? 1e308 : -1e308;
      case 4: return F64();
      default: return (double(U32() % 20001) - 10000) / 10000 * Small;
    }
  }
  // A client coordinate of a view some 320 by 240 wide: mostly inside it, now and then far
  // outside.
  int32_t Coord() {
    const uint8_t k = U8();
    const int32_t v = int32_t(U8()) | (int32_t(U8()) << 8);
    if (k % 16 == 0) return (k & 16) ? 30000 : -30000;
    return v % 400 - 60;
  }
};

}  // namespace fuzzbytes
