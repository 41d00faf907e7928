// TGUID: the 16-byte interface and class identifier, with its braced text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;

  constexpr bool IsNull() const { return *this == TGUID{}; }

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
  std::string ToString() const;

  // The 16 bytes as they lie in memory (fields little-endian).
  std::array<uint8_t, 16> ToBytes() const;
  static TGUID FromBytes(const uint8_t* bytes);

  // Parses the braced form at compile time; a malformed literal fails to compile
  // when used in a constant expression.
  static constexpr TGUID Parse(std::string_view s) {
    auto hex = [](char c) -> uint32_t {
      if (c >= '0' && c <= '9') return uint32_t(c - '0');
      if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
      throw "invalid GUID digit";
    };
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
        s[24] != '-')
      throw "invalid GUID literal";
    auto read = [&](size_t pos, size_t digits) {
      uint32_t v = 0;
      for (size_t i = 0; i < digits; ++i) v = (v << 4) | hex(s[pos + i]);
      return v;
    };
    TGUID g;
    g.D1 = read(1, 8);
    g.D2 = uint16_t(read(10, 4));
    g.D3 = uint16_t(read(15, 4));
    g.D4[0] = uint8_t(read(20, 2));
    g.D4[1] = uint8_t(read(22, 2));
    for (size_t i = 0; i < 6; ++i) g.D4[2 + i] = uint8_t(read(25 + 2 * i, 2));
    return g;
  }
};

consteval TGUID operator""_guid(const char* s, size_t n) { return TGUID::Parse(std::string_view(s, n)); }

// Run-time parse of the braced form; false for anything else.
bool TryStringToGUID(std::string_view s, TGUID& out);
// Raises EConvertError for text that is not a braced GUID.
TGUID StringToGUID(std::string_view s);
inline std::string GUIDToString(const TGUID& g) { return g.ToString(); }

template <>
struct std::hash<TGUID> {
  size_t operator()(const TGUID& g) const noexcept {
    uint64_t a = (uint64_t(g.D1) << 32) | (uint64_t(g.D2) << 16) | g.D3;
    uint64_t b = 0;
    for (uint8_t x : g.D4) b = (b << 8) | x;
    return size_t(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
  }
};
