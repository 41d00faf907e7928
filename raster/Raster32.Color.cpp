#include "raster/Raster32.Color.h"

#include <cmath>
#include <iterator>

#include "raster/Raster32.Types.h"

namespace {

constexpr TColor WinRGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// The platform's default colour scheme, by system colour index.
constexpr TColor SysColors[] = {
    WinRGB(200, 200, 200),  //  0 scroll bar
    WinRGB(0, 0, 0),        //  1 desktop background
    WinRGB(153, 180, 209),  //  2 active caption
    WinRGB(191, 205, 219),  //  3 inactive caption
    WinRGB(240, 240, 240),  //  4 menu
    WinRGB(255, 255, 255),  //  5 window
    WinRGB(100, 100, 100),  //  6 window frame
    WinRGB(0, 0, 0),        //  7 menu text
    WinRGB(0, 0, 0),        //  8 window text
    WinRGB(0, 0, 0),        //  9 caption text
    WinRGB(180, 180, 180),  // 10 active border
    WinRGB(244, 247, 252),  // 11 inactive border
    WinRGB(171, 171, 171),  // 12 application workspace
    WinRGB(0, 120, 215),    // 13 highlight
    WinRGB(255, 255, 255),  // 14 highlight text
    WinRGB(240, 240, 240),  // 15 button face
    WinRGB(160, 160, 160),  // 16 button shadow
    WinRGB(109, 109, 109),  // 17 grey text
    WinRGB(0, 0, 0),        // 18 button text
    WinRGB(0, 0, 0),        // 19 inactive caption text
    WinRGB(255, 255, 255),  // 20 button highlight
    WinRGB(105, 105, 105),  // 21 3-D dark shadow
    WinRGB(227, 227, 227),  // 22 3-D light
    WinRGB(0, 0, 0),        // 23 tooltip text
    WinRGB(255, 255, 225),  // 24 tooltip background
    WinRGB(0, 0, 0),        // 25 (unused)
    WinRGB(0, 102, 204),    // 26 hot-tracked item
    WinRGB(185, 209, 234),  // 27 active caption gradient
    WinRGB(215, 228, 242),  // 28 inactive caption gradient
    WinRGB(51, 153, 255),   // 29 menu highlight
    WinRGB(240, 240, 240),  // 30 menu bar
};

}  // namespace

TColor SysColorToWinColor(uint32_t index) {
  return index < std::size(SysColors) ? SysColors[index] : 0;
}

TColor32 WinColorToColor32(TColor winColor) {
  if (winColor < 0) winColor = SysColorToWinColor(static_cast<uint32_t>(winColor) & 0xFF);
  const uint32_t c = static_cast<uint32_t>(winColor);
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

namespace {

uint8_t ChannelByte(float v) { return static_cast<uint8_t>(RoundToInt(v * 255.0f)); }

}  // namespace

TColor32 HSLToColor32(float h, float s, float l) {
  if (s == 0) {
    const int32_t v = RoundToInt(l * 255.0f);
    return 0xFF000000u + static_cast<TColor32>(v & 0xFF) * 0x010101u;
  }
  const float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s;
  const float m1 = 2 * l - m2;
  auto ramp = [m1, m2](float hue) -> uint8_t {
    hue = hue - std::floor(hue);
    float v;
    if (6 * hue < 1)
      v = m1 + (m2 - m1) * hue * 6;
    else if (2 * hue < 1)
      v = m2;
    else if (3 * hue < 2)
      v = m1 + (m2 - m1) * (2.0f / 3.0f - hue) * 6;
    else
      v = m1;
    return ChannelByte(v);
  };
  return RGBAToColor32(ramp(h + 1.0f / 3.0f), ramp(h), ramp(h - 1.0f / 3.0f), 255);
}

void Color32ToHSL(TColor32 color, float& h, float& s, float& l) {
  constexpr float one255th = 1.0f / 255.0f;
  const float r = RedComponent(color) * one255th;
  const float g = GreenComponent(color) * one255th;
  const float b = BlueComponent(color) * one255th;
  const float k1 = std::fmax(r, std::fmax(g, b));
  const float k2 = std::fmin(r, std::fmin(g, b));
  l = (k1 + k2) * 0.5f;
  if (k1 == k2) {
    h = 0;
    s = 0;
    return;
  }
  const float d = k1 - k2;
  s = l < 0.5f ? d / (k1 + k2) : d / (2 - k1 - k2);
  // Red wins ties with green and blue.
  if (r == k1)
    h = (g - b) / d;
  else if (g != k1)
    h = 4 + (r - g) / d;
  else
    h = 2 + (b - r) / d;
  h = h / 6;
  if (h < 0) h = h + 1;
}
