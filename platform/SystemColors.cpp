/*
 * Resolves colour values through a fixed table of 31 colours, indexes 0 to 30.
 */
#include "platform/SystemColors.h"

#include <iterator>

namespace Platform {
namespace {

// Red is the low byte: Rgb(0, 120, 215) is 0x00D77800.
constexpr TColor Rgb(uint8_t r, uint8_t g, uint8_t b) { return TColor(r | (g << 8) | (b << 16)); }

// The default scheme by system colour index.
constexpr TColor Scheme[] = {
    Rgb(200, 200, 200), Rgb(0, 0, 0),       Rgb(153, 180, 209), Rgb(191, 205, 219), Rgb(240, 240, 240),
    Rgb(255, 255, 255), Rgb(100, 100, 100), Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(0, 0, 0),
    Rgb(180, 180, 180), Rgb(244, 247, 252), Rgb(171, 171, 171), Rgb(0, 120, 215),   Rgb(255, 255, 255),
    Rgb(240, 240, 240), Rgb(160, 160, 160), Rgb(109, 109, 109), Rgb(0, 0, 0),       Rgb(0, 0, 0),
    Rgb(255, 255, 255), Rgb(105, 105, 105), Rgb(227, 227, 227), Rgb(0, 0, 0),       Rgb(255, 255, 225),
    Rgb(0, 0, 0),       Rgb(0, 102, 204),   Rgb(185, 209, 234), Rgb(215, 228, 242), Rgb(51, 153, 255),
    Rgb(240, 240, 240),
};

}  // namespace

TColor SystemColor(uint32_t Index) { return Index < std::size(Scheme) ? Scheme[Index] : 0; }

TColor ColorToRGB(TColor Value) {
  // The two middle bytes are ignored: 0xFF000005 gives index 5, white, and 0xFF0000FF, past the
  // table, gives 0. The unsigned cast keeps a sign bit out of the shift.
  if ((uint32_t(Value) >> 24) == 0xFF) return SystemColor(uint32_t(Value) & 0xFF);
  return Value;
}

}  // namespace Platform
