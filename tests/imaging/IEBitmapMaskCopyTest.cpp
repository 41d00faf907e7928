// Exchanges between a TIEBitmap and a TIEMask and the merge of alpha channels over a
// clipped rectangle.
#include <gtest/gtest.h>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"

namespace ie_bitmap_mask_copy_test {

TEST(IEBitmapMaskCopy, FromMask) {
  TIEMask m8;
  m8.AllocateBits(5, 3, 8);
  m8.SetPixel(4, 2, 77);
  m8.SetPixel(0, 0, 255);
  m8.SetFull(true);
  TIEBitmap b(1, 1, ie24RGB);
  b.CopyFromTIEMask(&m8);
  ASSERT_EQ(b.PixelFormat(), ie8g);
  ASSERT_EQ(b.Width(), 5);
  ASSERT_EQ(b.Height(), 3);
  EXPECT_EQ(b.GetPixels_ie8(4, 2), 77);
  EXPECT_EQ(b.GetPixels_ie8(0, 0), 255);
  EXPECT_EQ(b.GetPixels_ie8(1, 0), 0);
  EXPECT_TRUE(b.Full());

  TIEMask m1;
  m1.AllocateBits(11, 2, 1);
  m1.SetPixel(10, 1, 255);
  m1.SetPixel(3, 0, 255);
  b.CopyFromTIEMask(&m1);
  ASSERT_EQ(b.PixelFormat(), ie1g);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(b.GetPixels_ie1g(x, y), (x == 10 && y == 1) || (x == 3 && y == 0)) << x << "," << y;
  EXPECT_FALSE(b.Full());

  // A null mask fills the current image with 255 (white bits for ie1g).
  b.CopyFromTIEMask(nullptr);
  for (int32_t x = 0; x < 11; ++x) EXPECT_TRUE(b.GetPixels_ie1g(x, 0));

  // Other depths change nothing.
  TIEMask m4;
  m4.AllocateBits(2, 2, 4);
  b.CopyFromTIEMask(&m4);
  EXPECT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(b.Width(), 11);
}

TEST(IEBitmapMaskCopy, ToMask) {
  TIEMask m;
  // A white colour image gives 255 everywhere; other colours their gray level.
  TIEBitmap c(3, 2, ie24RGB);
  c.Fill(0xFFFFFF);  // a colour value: white
  c.SetPixels_ie24RGB(1, 1, MakeRGB(255, 0, 0));
  c.CopyToTIEMask(&m);
  ASSERT_EQ(m.BitsPerPixel(), 8);
  ASSERT_EQ(m.Width(), 3);
  EXPECT_EQ(m.GetPixel(0, 0), 255);
  EXPECT_EQ(m.GetPixel(2, 1), 255);
  EXPECT_EQ(m.GetPixel(1, 1), 53);

  TIEBitmap g(4, 3, ie8g);
  g.Fill(0);
  g.SetPixels_ie8(2, 1, 99);
  g.CopyToTIEMask(&m);
  ASSERT_EQ(m.BitsPerPixel(), 8);
  EXPECT_EQ(m.GetPixel(2, 1), 99);
  EXPECT_EQ(m.GetPixel(3, 2), 0);
  EXPECT_EQ(m.X1(), 2);
  EXPECT_EQ(m.Y2(), 1);
  EXPECT_FALSE(m.Full());

  TIEBitmap w(9, 2, ie1g);
  w.Fill(0);
  w.SetPixels_ie1g(8, 1, true);
  w.CopyToTIEMask(&m);
  ASSERT_EQ(m.BitsPerPixel(), 1);
  EXPECT_NE(m.GetPixel(8, 1), 0);
  EXPECT_EQ(m.GetPixel(7, 1), 0);
  EXPECT_EQ(m.GetPixel(8, 0), 0);

  // Formats a mask cannot take leave it as it was.
  TIEBitmap f(2, 2, ie16g);
  f.CopyToTIEMask(&m);
  EXPECT_EQ(m.BitsPerPixel(), 1);
  EXPECT_EQ(m.Width(), 9);
}

TEST(IEBitmapMaskCopy, MergeAlphaRectKeepsLargerAndClips) {
  TIEBitmap src(4, 4, ie24RGB), dst(5, 5, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) src.SetAlpha(x, y, uint8_t(10 * x + y));
  dst.AlphaChannel()->Fill(20);
  // DstX -1 starts the source one column on; the rest is cut at both edges.
  struct Case {
    int32_t sx, sy, dx, dy, w, h;
  };
  for (Case k : {Case{0, 0, -1, 3, 10, 10}, Case{0, 0, 100, 0, 4, 4}, Case{0, 0, -100, -100, 4, 4},
                 Case{0, 0, 0, 0, -5, 3}}) {
    dst.AlphaChannel()->Fill(20);
    src.MergeAlphaRectTo(&dst, k.sx, k.sy, k.dx, k.dy, k.w, k.h);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        int32_t expect = 20;
        const int32_t ox = x + k.sx - std::min(k.dx, 0) - std::max(k.dx, 0);
        const int32_t oy = y + k.sy - std::min(k.dy, 0) - std::max(k.dy, 0);
        const int32_t w = k.w + std::min(k.dx, 0), h = k.h + std::min(k.dy, 0);
        if (x >= std::max(k.dx, 0) && y >= std::max(k.dy, 0) && x - std::max(k.dx, 0) < w &&
            y - std::max(k.dy, 0) < h && ox >= 0 && ox < 4 && oy >= 0 && oy < 4)
          expect = std::max(20, 10 * ox + oy);
        EXPECT_EQ(dst.GetAlpha(x, y), expect) << k.dx << " " << x << "," << y;
      }
  }
  // A missing source alpha counts as opaque.
  TIEBitmap plain(2, 2, ie24RGB), d2(2, 2, ie24RGB);
  d2.AlphaChannel()->Fill(0);
  plain.MergeAlphaRectTo(&d2, 0, 0, 1, 0, 2, 2);
  EXPECT_EQ(d2.GetAlpha(0, 0), 0);
  EXPECT_EQ(d2.GetAlpha(1, 1), 255);
}

namespace {

TRGB At(int32_t x, int32_t y) { return MakeRGB(uint8_t(10 * x), uint8_t(10 * y), 7); }

}  // namespace

TEST(IEBitmapMaskCopy, CopyWithMaskBothWays) {
  TIEBitmap src(4, 4, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) src.SetPixels_ie24RGB(x, y, At(x, y));
  TIEMask m;
  m.AllocateBits(4, 4, 1);
  m.SetPixel(1, 1, 255);
  m.SetPixel(2, 3, 255);  // box (1,1)-(2,3)

  // Background form: the unset box pixels take the background colour (TColor: red in the low byte).
  TIEBitmap d1;
  src.CopyWithMask1(&d1, &m, TColor(0x0000FF));
  ASSERT_EQ(d1.PixelFormat(), ie24RGB);
  ASSERT_EQ(d1.Width(), 2);
  ASSERT_EQ(d1.Height(), 3);
  EXPECT_EQ(d1.GetPixels_ie24RGB(0, 0), At(1, 1));
  EXPECT_EQ(d1.GetPixels_ie24RGB(1, 2), At(2, 3));
  EXPECT_EQ(d1.GetPixels_ie24RGB(1, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(d1.GetPixels_ie24RGB(0, 2), MakeRGB(255, 0, 0));

  // Rectangle form: the whole box comes across.
  TIEBitmap d2;
  src.CopyWithMask1(&d2, &m);
  ASSERT_EQ(d2.Width(), 2);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(d2.GetPixels_ie24RGB(x, y), At(x + 1, y + 1)) << x << "," << y;

  // Inverse: the box-sized image goes back only where the mask is set, alpha included.
  TIEBitmap big(4, 4, ie24RGB);
  big.Fill(0);
  d2.SetAlpha(0, 0, 33);
  d2.SetAlpha(1, 1, 44);
  d2.CopyWithMask2(&big, &m);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const bool set = (x == 1 && y == 1) || (x == 2 && y == 3);
      EXPECT_EQ(big.GetPixels_ie24RGB(x, y), set ? At(x, y) : MakeRGB(0, 0, 0)) << x << "," << y;
    }
  ASSERT_TRUE(big.HasAlphaChannel());
  EXPECT_EQ(big.GetAlpha(1, 1), 33);
  EXPECT_EQ(big.GetAlpha(2, 2), 255);  // (1,1) of the small image is not in the mask
  EXPECT_FALSE(big.AlphaChannel()->Full());

  // An empty mask leaves Dest as it was.
  TIEMask empty;
  empty.AllocateBits(4, 4, 1);
  TIEBitmap d3(1, 1, ie8g);
  src.CopyWithMask1(&d3, &empty, 0);
  EXPECT_EQ(d3.PixelFormat(), ie8g);
  EXPECT_EQ(d3.Width(), 1);
}

}  // namespace ie_bitmap_mask_copy_test
