// Little-endian fields of in-memory records (device-independent bitmaps, metafile records),
// read byte by byte: the records need not be aligned.
#pragma once

#include <cstdint>

inline uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
