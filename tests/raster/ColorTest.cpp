#include <gtest/gtest.h>

#include "raster/Raster32.Color.h"

namespace color_test {

namespace {

TEST(Color32, ComponentsAndLayout) {
  const TColor32 c = RGBAToColor32(0x11, 0x22, 0x33, 0x44);
  EXPECT_EQ(c, 0x44112233u);
  // In memory a pixel reads blue, green, red, alpha.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x11);
  EXPECT_EQ(bytes[3], 0x44);
  uint8_t r, g, b, a;
  Color32ToRGBA(0x80FF4001, r, g, b, a);
  EXPECT_EQ(r, 0xFF);
  EXPECT_EQ(g, 0x40);
  EXPECT_EQ(b, 0x01);
  EXPECT_EQ(a, 0x80);
}

TEST(Color32, PlatformColourSwapsRedAndBlue) {
  EXPECT_EQ(WinColorToColor32(0x00332211), 0xFF112233u);
  EXPECT_EQ(WinColorToColor32(0x7F332211), 0xFF112233u);  // the high byte is ignored
  EXPECT_EQ(Color32ToWinColor(0x00112233), 0x00332211);
  EXPECT_EQ(Color32ToWinColor(0xFF112233), 0x00332211);  // whatever the alpha
  for (TColor32 c : {0xFF000000u, 0xFFFFFFFFu, 0xFF123456u, 0xFFFEDCBAu})
    EXPECT_EQ(WinColorToColor32(Color32ToWinColor(c)), c);
}

TEST(Color32, SystemColoursComeFromTheFixedTable) {
  // Negative values name a system colour by their low byte.
  const TColor window = static_cast<TColor>(0xFF000005);     // window background
  const TColor highlight = static_cast<TColor>(0x8000000D);  // highlight
  EXPECT_EQ(WinColorToColor32(window), 0xFFFFFFFFu);
  EXPECT_EQ(WinColorToColor32(highlight), 0xFF0078D7u);
  EXPECT_EQ(WinColorToColor32(static_cast<TColor>(0xFF000008)), 0xFF000000u);  // window text
  EXPECT_EQ(SysColorToWinColor(24), 0x00E1FFFF);                                 // tooltip background
  EXPECT_EQ(WinColorToColor32(static_cast<TColor>(0xFF0000C8)), 0xFF000000u);    // unknown index: black
}

struct THSLCase {
  float H, S, L;
  TColor32 Expected;
};

TEST(Color32, HSLToColor32) {
  const THSLCase cases[] = {
      {0, 0, 1, 0xFFFFFFFF},        {0, 0, 0.5f, 0xFF808080},  // Round(127.5) = 128
      {0, 1, 0.5f, 0xFFFF0000},     {1.0f / 3, 1, 0.5f, 0xFF00FF00},
      {2.0f / 3, 1, 0.5f, 0xFF0000FF}, {0, 0, 0, 0xFF000000},
      {0.5f, 1, 0.5f, 0xFF00FFFF}, {1.0f / 6, 0.5f, 0.75f, 0xFFDFDF9F},
  };
  for (const auto& c : cases) EXPECT_EQ(HSLToColor32(c.H, c.S, c.L), c.Expected) << c.H << " " << c.S << " " << c.L;
  // Every real hue is valid: 1.25 and -0.75 are 0.25.
  EXPECT_EQ(HSLToColor32(1.25f, 0.8f, 0.4f), HSLToColor32(0.25f, 0.8f, 0.4f));
  EXPECT_EQ(HSLToColor32(-0.75f, 0.8f, 0.4f), HSLToColor32(0.25f, 0.8f, 0.4f));
}

TEST(Color32, Color32ToHSL) {
  float h, s, l;
  Color32ToHSL(0xFF0000FF, h, s, l);
  EXPECT_FLOAT_EQ(h, 2.0f / 3);
  EXPECT_FLOAT_EQ(s, 1);
  EXPECT_FLOAT_EQ(l, 0.5f);
  Color32ToHSL(0x00404040, h, s, l);  // alpha is ignored
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_FLOAT_EQ(l, 64.0f / 255);
  // Red and green both maximal: the red branch, H = (G - B) / D / 6.
  Color32ToHSL(0xFFFFFF00, h, s, l);
  EXPECT_FLOAT_EQ(h, 1.0f / 6);
  // A negative hue wraps: magenta-ish red.
  Color32ToHSL(0xFFFF0080, h, s, l);
  EXPECT_NEAR(h, 1 - (128.0f / 255) / 6, 1e-6);
  // Green and blue maximal (cyan) takes the green branch.
  Color32ToHSL(0xFF00FFFF, h, s, l);
  EXPECT_FLOAT_EQ(h, 0.5f);
}

TEST(Color32, HSLRoundTripOfOpaqueColours) {
  for (TColor32 c : {0xFF123456u, 0xFFFF8000u, 0xFF00FF80u, 0xFF7F7F80u, 0xFFC0FFEEu}) {
    float h, s, l;
    Color32ToHSL(c, h, s, l);
    EXPECT_EQ(HSLToColor32(h, s, l), c) << std::hex << c;
  }
}

}  // namespace

}  // namespace color_test
