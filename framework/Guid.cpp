/*
 * Converts TGUID values to and from braced text and their 16 memory bytes; run-time parsing wraps
 * the constexpr TGUID::Parse.
 */
#include "framework/Guid.h"

#include <cstdio>

#include "framework/SysUtils.h"

std::string TGUID::ToString() const {
  // 38 characters of text and the terminating zero.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(D1), unsigned(D2),
                unsigned(D3), D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

std::array<uint8_t, 16> TGUID::ToBytes() const {
  std::array<uint8_t, 16> b{};
  // Shifts fix the byte order whatever the host's: D1 = 0x11223344 gives 44 33 22 11.
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(D1 >> (8 * i));
  b[4] = uint8_t(D2);
  b[5] = uint8_t(D2 >> 8);
  b[6] = uint8_t(D3);
  b[7] = uint8_t(D3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = D4[i];
  return b;
}

TGUID TGUID::FromBytes(const uint8_t* b) {
  TGUID g;
  g.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  g.D2 = uint16_t(b[4] | b[5] << 8);
  g.D3 = uint16_t(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  return g;
}

bool TryStringToGUID(std::string_view s, TGUID& out) {
  try {
    // Parse reports failure by throwing string literals, hence the const char* handler. `out` is
    // assigned only after a full parse, so a failure leaves it as it was.
    out = TGUID::Parse(s);
    return true;
  } catch (const char*) {
    return false;
  }
}

TGUID StringToGUID(std::string_view s) {
  TGUID g;
  if (!TryStringToGUID(s, g))
      throw EConvertError(Format(LoadResString("'%s' ist kein gültiger GUID-Wert"), std::string(s)));
  return g;
}
