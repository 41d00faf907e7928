// Inverting bitmap bytes and storing two-colour pictures with one bit per pixel.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/bitmap/IEBitmapBits.h"

namespace ie_bitmap_bits_test {

namespace {

// Checks bit inversion and the packing of a two-colour picture into one bit per pixel. The
// inversion runs on a whole bitmap and on a raw byte buffer with a length. The packing hands back
// a new bitmap plus the two colours its bits stand for, or null when the picture does not have
// exactly two.
TEST(IEBitmapBits, InvertBitmapBitsSwapsTheColoursOfEveryRow) {
  TIEBitmap b;
  // 21 pixels need two full bytes and five bits of a third, so the end of a row falls inside a
  // byte.
  ASSERT_TRUE(b.Allocate(21, 3, ie1g));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x) b.SetPixels_ie1g(x, y, (x + y) % 3 == 0);
  InvertBitmapBits(&b);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x) EXPECT_EQ(b.GetPixels_ie1g(x, y), (x + y) % 3 != 0) << x << "," << y;
  uint8_t bytes[3] = {0x0F, 0xFF, 0x00};
  // A length of 2 must leave the third byte at 0x00.
  InvertBytes(bytes, 2);
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x00);
  InvertBytes(bytes, 0);
  EXPECT_EQ(bytes[0], 0xF0);
}

TEST(IEBitmapBits, TwoColourImagesBecomeOneBitWithTheDarkerColourAsZero) {
  const TRGB black = MakeRGB(0, 0, 0), white = MakeRGB(255, 255, 255), red = MakeRGB(200, 0, 0);
  struct {
    const char* name;
    TRGB first, second;
    bool three;
  } cases[] = {
      {"black first", black, white, false},
      {"white first", white, black, false},
      {"red and white", red, white, false},
      {"three colours", black, white, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(11, 4, ie24RGB));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 11; ++x) b.SetPixels_ie24RGB(x, y, (x * y + x) % 4 ? c.second : c.first);
    // Pixel (10, 3) is the last one scanned, so stopping early would miss the third colour.
    if (c.three) b.SetPixels_ie24RGB(10, 3, red);
    TRGB c0, c1;
    std::unique_ptr<TIEBitmap> one(ConvertTwoColorImageTo1Bit(&b, c0, c1));
    if (c.three) {
      EXPECT_EQ(one, nullptr);
      continue;
    }
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->PixelFormat(), ie1g);
    // With white first, c0 must still be black: brightness decides, not order of appearance.
    const bool firstDarker = IEGray8(c.first) < IEGray8(c.second);
    EXPECT_EQ(c0, firstDarker ? c.first : c.second);
    EXPECT_EQ(c1, firstDarker ? c.second : c.first);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_EQ(one->GetPixels_ie1g(x, y) ? c1 : c0, b.GetPixels(x, y));
  }
  // One colour: nil.
  TIEBitmap flat;
  flat.Allocate(5, 5, ie8g);
  flat.Fill(7);
  TRGB c0, c1;
  EXPECT_EQ(ConvertTwoColorImageTo1Bit(&flat, c0, c1), nullptr);
}

}  // namespace

}  // namespace ie_bitmap_bits_test
