/*
 * Fills in the default size first and overwrites it only when both halves of the variable parse,
 * so width and height are replaced together or not at all.
 */
#include "platform/ScreenSize.h"

#include <cstdlib>
#include <string>

namespace PlatformScreen {

namespace {
// A positive decimal of at most six digits, the whole text.
bool ParseExtent(const std::string& S, int32_t& Value) {
  // Six digits cap v at 999999, so the int32_t sum below cannot overflow.
  if (S.empty() || S.size() > 6) return false;
  int32_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return false;
  Value = v;
  return true;
}
}  // namespace

void GetScreenSize(int32_t& Width, int32_t& Height) {
  Width = 1920;
  Height = 1080;
  const char* env = std::getenv("DN_SCREEN_SIZE");
  if (!env) return;
  const std::string s(env);
  const size_t x = s.find_first_of("xX");
  int32_t w = 0, h = 0;
  // The split is at the first x, so 800x600x2 leaves "600x2", whose x is no digit, and the default
  // stays.
  if (x == std::string::npos || !ParseExtent(s.substr(0, x), w) || !ParseExtent(s.substr(x + 1), h)) return;
  Width = w;
  Height = h;
}

}  // namespace PlatformScreen
