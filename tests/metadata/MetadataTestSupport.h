// Helpers shared by the metadata tests: byte strings written as hex, memory streams over
// them, and exception messages.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/Classes.h"

// "12 34 ab" -> the bytes 12 34 AB (blanks ignored).
inline std::string Hex(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(char(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// A memory stream holding the bytes, positioned at 0.
inline void Fill(TMemoryStream& s, const std::string& bytes) {
  s.SetSize(0);
  s.SetPosition(0);
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
}

inline std::string Contents(TStream& s) {
  int64_t keep = s.GetPosition();
  s.SetPosition(0);
  std::string r(size_t(s.GetSize()), '\0');
  if (!r.empty()) s.ReadBuffer(r.data(), int64_t(r.size()));
  s.SetPosition(keep);
  return r;
}

// The class name and message of what f raises, or "<no exception>".
inline std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "<no exception>";
}

// Where a TIFF structure (a TIFF file or an EXIF block, header at 0) puts a directory or an
// out-of-line value at an odd offset, as "IFD0 tag 0x010f at 61" lines; directories are
// followed through the main chain and the EXIF, GPS, Interop and SubIFDs pointers.
inline std::vector<std::string> OddTiffOffsets(const std::string& t) {
  std::vector<std::string> odd;
  if (t.size() < 8) return {"no header"};
  const bool big = t[0] == 'M';
  auto get = [&](size_t at, int n) -> uint32_t {
    if (at + size_t(n) > t.size()) return 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t b = uint8_t(t[at + size_t(i)]);
      v |= big ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    return v;
  };
  static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::vector<std::pair<std::string, uint32_t>> todo;
  std::vector<uint32_t> seen;
  int page = 0;
  for (uint32_t at = get(4, 4); at && page < 64; ++page) {
    todo.push_back({"IFD" + std::to_string(page), at});
    at = get(at + 2 + 12 * size_t(get(at, 2)), 4);
  }
  char line[80];
  while (!todo.empty()) {
    auto [name, at] = todo.back();
    todo.pop_back();
    if (std::find(seen.begin(), seen.end(), at) != seen.end() || at + 2 > t.size()) continue;
    seen.push_back(at);
    if (at & 1) odd.push_back(name + " directory at " + std::to_string(at));
    const uint32_t n = get(at, 2);
    for (uint32_t i = 0; i < n && at + 14 + 12 * i <= t.size(); ++i) {
      const size_t e = at + 2 + 12 * size_t(i);
      const uint32_t id = get(e, 2), type = get(e + 2, 2), count = get(e + 4, 4), value = get(e + 8, 4);
      const uint64_t size = uint64_t(type < 14 ? sizes[type] : 0) * count;
      if (size > 4 && (value & 1)) {
        std::snprintf(line, sizeof line, "%s tag 0x%04x at %u", name.c_str(), unsigned(id), unsigned(value));
        odd.push_back(line);
      }
      const char* sub = id == 0x8769 ? "ExifIFD" : id == 0x8825 ? "GPS" : id == 0xA005 ? "InteropIFD" : id == 0x014A ? "SubIFD" : nullptr;
      if (sub && (type == 4 || type == 13))
        for (uint32_t k = 0; k < count && k < 16; ++k) todo.push_back({sub, size > 4 ? get(value + 4 * k, 4) : value});
    }
  }
  return odd;
}
