// Helpers shared by the framework tests.
#pragma once

#include <functional>
#include <string>

// The message of the exception of class E that f raises, or "<no exception>".
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

// The whole content of a stream (an IStream or a plain TStream); its position is kept.
template <class S>
std::string Contents(S& s) {
  int64_t keep = s.GetPosition();
  s.SetPosition(0);
  std::string r(size_t(s.GetSize()), '\0');
  if (!r.empty()) s.ReadBuffer(r.data(), int64_t(r.size()));
  s.SetPosition(keep);
  return r;
}
