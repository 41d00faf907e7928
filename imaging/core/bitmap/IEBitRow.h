// One pixel of a 1-bit row, most significant bit first (the layout of 1-bit bitmaps).
#pragma once

#include <cstdint>

inline bool GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
