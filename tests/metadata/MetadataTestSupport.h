// Helpers shared by the metadata tests: byte strings written as hex, memory streams over
// them, and exception messages.
#pragma once

#include <functional>
#include <string>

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
