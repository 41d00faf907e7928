// Little-endian 32-bit fields of the clipboard formats' binary headers, read and written
// byte by byte: the blocks come from other programs and need not be aligned.
#pragma once

#include <cstdint>

inline uint32_t Le32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void PutLe32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
