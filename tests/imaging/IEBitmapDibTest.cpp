// Exchanges with device-independent bitmaps (copies, merges at positions, rectangles out)
// and the pixel-format change of an image stored in a platform bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace ie_bitmap_dib_test {

namespace {

TRGB Tag(int32_t x, int32_t y) { return MakeRGB(uint8_t(x), uint8_t(y), uint8_t(x * 7 + y)); }

void FillDib24(TIEDibbitmap& d, int32_t w, int32_t h, int32_t salt) {
  ASSERT_TRUE(d.AllocateBits(uint32_t(w), uint32_t(h), 24));
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(d.GetScanLine(y));
    for (int32_t x = 0; x < w; ++x) row[x] = Tag(x + salt, y + salt);
  }
}

bool DibBit(TIEDibbitmap& d, int32_t x, int32_t y) {
  return (static_cast<uint8_t*>(d.GetScanLine(y))[x >> 3] & (0x80 >> (x & 7))) != 0;
}

TEST(IEBitmapDib, CopyFromTakesSizeDepthAndRows) {
  TIEDibbitmap d24;
  FillDib24(d24, 5, 3, 0);
  for (TIELocation loc : {ieMemory, ieFile, ieTBitmap}) {
    TIEBitmap b;
    b.MinFileSize = 0;
    b.SetLocation(loc);
    b.CopyFromTDibBitmap(&d24);
    ASSERT_EQ(b.PixelFormat(), ie24RGB) << int(loc);
    ASSERT_EQ(b.Width(), 5);
    ASSERT_EQ(b.Height(), 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixels_ie24RGB(x, y), Tag(x, y)) << int(loc);
  }
  // One bit: row bytes as they are, also on a platform bitmap.
  TIEDibbitmap d1;
  ASSERT_TRUE(d1.AllocateBits(11, 2, 1));
  static_cast<uint8_t*>(d1.GetScanLine(1))[1] = 0xA0;  // pixels 8 and 10 of row 1
  for (TIELocation loc : {ieMemory, ieTBitmap}) {
    TIEBitmap b;
    b.SetLocation(loc);
    b.CopyFromTDibBitmap(&d1);
    ASSERT_EQ(b.PixelFormat(), ie1g);
    EXPECT_TRUE(b.GetPixels_ie1g(8, 1));
    EXPECT_FALSE(b.GetPixels_ie1g(9, 1));
    EXPECT_TRUE(b.GetPixels_ie1g(10, 1));
    EXPECT_FALSE(b.GetPixels_ie1g(8, 0));
  }
  // Other depths allocate nothing and copy nothing: the image stays as it was.
  TIEDibbitmap d4;
  ASSERT_TRUE(d4.AllocateBits(40, 40, 4));
  std::memset(d4.GetScanLine(0), 0xFF, 20);
  TIEBitmap small(2, 2, ie24RGB);
  small.SetPixels_ie24RGB(1, 1, MakeRGB(1, 2, 3));
  small.CopyFromTDibBitmap(&d4);
  EXPECT_EQ(small.Width(), 2);
  EXPECT_EQ(small.GetPixels_ie24RGB(1, 1), MakeRGB(1, 2, 3));
  small.CopyFromTDibBitmap(nullptr);
  EXPECT_EQ(small.Width(), 2);
}

TEST(IEBitmapDib, MergeFromIsClippedToTheImage) {
  TIEDibbitmap d;
  FillDib24(d, 4, 3, 100);
  struct TCase {
    int32_t x, y;
  } cases[] = {{0, 0}, {2, 1}, {5, 4}, {-2, -1}, {-4, 0}, {6, 0}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0}};
  for (const TCase& c : cases) {
    TIEBitmap b(6, 4, ie24RGB);
    b.Fill(0);
    b.MergeFromTDibBitmap(&d, c.x, c.y);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const int64_t sx = int64_t(x) - c.x, sy = int64_t(y) - c.y;
        const bool in = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
        EXPECT_EQ(b.GetPixels_ie24RGB(x, y), in ? Tag(int32_t(sx) + 100, int32_t(sy) + 100) : MakeRGB(0, 0, 0))
            << c.x << "," << c.y << " at " << x << "," << y;
      }
  }
  // One bit into ie1g at a bit position; the other bits keep their values.
  TIEDibbitmap d1;
  ASSERT_TRUE(d1.AllocateBits(3, 1, 1));
  static_cast<uint8_t*>(d1.GetScanLine(0))[0] = 0xA0;  // 1 0 1
  TIEBitmap b1(12, 2, ie1g);
  b1.Fill(1);
  b1.MergeFromTDibBitmap(&d1, 6, 1);
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(b1.GetPixels_ie1g(x, 1), x != 7) << x;
  // A depth that does not match the image changes nothing.
  TIEBitmap g(6, 4, ie8g);
  g.Fill(9);
  g.MergeFromTDibBitmap(&d, 0, 0);
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 9);
  b1.MergeFromTDibBitmap(nullptr, 0, 0);
}

TEST(IEBitmapDib, CopyToTakesTheRectangleInsideTheImage) {
  TIEBitmap b(6, 5, ie24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) b.SetPixels_ie24RGB(x, y, Tag(x, y));
  struct TCase {
    int32_t sx, sy, sw, sh;
  } cases[] = {{0, 0, 4, 3}, {2, 1, 10, 10}, {-1, -2, 4, 3}, {5, 4, 4, 3}, {6, 0, 4, 3}, {INT32_MIN, 0, INT32_MAX, 3}};
  for (const TCase& c : cases) {
    TIEDibbitmap d;
    FillDib24(d, 4, 3, 200);
    b.CopyToTDibBitmap(&d, c.sx, c.sy, c.sw, c.sh);
    const int64_t rw = std::min(4, c.sw), rh = std::min(3, c.sh);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const int64_t ix = int64_t(c.sx) + x, iy = int64_t(c.sy) + y;
        const bool in = x < rw && y < rh && ix >= 0 && ix < 6 && iy >= 0 && iy < 5;
        const TRGB got = static_cast<TRGB*>(d.GetScanLine(y))[x];
        EXPECT_EQ(got, in ? Tag(int32_t(ix), int32_t(iy)) : Tag(x + 200, y + 200)) << c.sx << "," << c.sy << " at " << x << "," << y;
      }
  }
  // ie1g bits from a bit position to Dest's bit 0.
  TIEBitmap m(20, 2, ie1g);
  m.Fill(0);
  m.SetPixels_ie1g(13, 1, true);
  m.SetPixels_ie1g(15, 1, true);
  TIEDibbitmap d1;
  ASSERT_TRUE(d1.AllocateBits(5, 2, 1));
  m.CopyToTDibBitmap(&d1, 12, 0, 5, 2);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(DibBit(d1, x, 1), x == 1 || x == 3) << x;
  // Mismatched depths copy nothing.
  TIEDibbitmap d24;
  FillDib24(d24, 2, 2, 50);
  m.CopyToTDibBitmap(&d24, 0, 0, 2, 2);
  EXPECT_EQ(static_cast<TRGB*>(d24.GetScanLine(0))[0], Tag(50, 50));
}

// An image on a 24-bit platform bitmap.
void OnPlatform24(TIEBitmap& b, int32_t w, int32_t h) {
  b.SetLocation(ieTBitmap);
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  ASSERT_EQ(b.VclBitmap()->BitCount(), 24);
}

TEST(IEBitmapDib, PlatformStorageChangesFormatInThePlatformBitmap) {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  // 24 -> 8 gray through the gray coefficients, still on the platform bitmap.
  TIEBitmap g;
  OnPlatform24(g, 3, 2);
  g.SetPixels_ie24RGB(0, 0, MakeRGB(255, 0, 0));
  g.SetPixels_ie24RGB(2, 1, MakeRGB(255, 255, 255));
  g.SetPixelFormat(ie8g);
  ASSERT_EQ(g.Location(), ieTBitmap);
  ASSERT_EQ(g.PixelFormat(), ie8g);
  EXPECT_EQ(g.VclBitmap()->BitCount(), 8);
  EXPECT_EQ(g.GetPixels_ie8(0, 0), (255 * gs.RedToGrayCoef) / 100);
  EXPECT_EQ(g.GetPixels_ie8(2, 1), 255);
  // 8 -> 24 through the colour table (the gray ramp here).
  g.SetPixelFormat(ie24RGB);
  ASSERT_EQ(g.PixelFormat(), ie24RGB);
  EXPECT_EQ(g.VclBitmap()->BitCount(), 24);
  const uint8_t v = uint8_t((255 * gs.RedToGrayCoef) / 100);
  EXPECT_EQ(g.GetPixels_ie24RGB(0, 0), MakeRGB(v, v, v));
  // 24 -> 32: the colours stay.
  g.SetPixelFormat(ie32RGB);
  ASSERT_EQ(g.PixelFormat(), ie32RGB);
  EXPECT_EQ(g.VclBitmap()->BitCount(), 32);
  EXPECT_EQ(g.GetPixels_ie32RGB(2, 1).r, 255);
  EXPECT_EQ(g.GetPixels_ie32RGB(0, 0).g, v);
  // Pairs the platform bitmap cannot convert leave the image as it is.
  g.SetPixelFormat(ie16g);
  EXPECT_EQ(g.PixelFormat(), ie32RGB);
  EXPECT_EQ(g.Location(), ieTBitmap);

  // 24 -> 1: ordered by default (near white counts above every matrix entry, a mid gray
  // sets half of each tile), by threshold when asked; ieDithering is ordered too.
  for (TIEDitherMethod m : {ieOrdered, ieDithering, ieThreshold}) {
    TIEBitmap o;
    OnPlatform24(o, 16, 8);
    o.DefaultDitherMethod = m;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) o.SetPixels_ie24RGB(x, y, x < 8 ? MakeRGB(128, 128, 128) : MakeRGB(252, 252, 252));
    o.SetPixelFormat(ie1g);
    ASSERT_EQ(o.PixelFormat(), ie1g) << int(m);
    EXPECT_EQ(o.VclBitmap()->BitCount(), 1);
    int set = 0, white = 0;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) (x < 8 ? set : white) += o.GetPixels_ie1g(x, y);
    EXPECT_EQ(white, 64) << int(m);
    // Ordered: gray 128 is level 32, set where the matrix entry is below 32 (half the
    // tile). Threshold: the average gray lies between the halves, so the gray half is 0.
    EXPECT_EQ(set, m == ieThreshold ? 0 : 32) << int(m);
    // And back: 1 -> 24 expands to black and white.
    o.SetPixelFormat(ie24RGB);
    ASSERT_EQ(o.PixelFormat(), ie24RGB);
    EXPECT_EQ(o.GetPixels_ie24RGB(12, 3), MakeRGB(255, 255, 255));
  }
  // A platform bitmap of size 0 takes the depth only.
  TBitmap empty;
  TIEBitmap e;
  e.EncapsulateTBitmap(&empty, true);
  e.SetPixelFormat(ie1g);
  EXPECT_EQ(empty.BitCount(), 1);
  e.SetPixelFormat(ie24RGB);
  EXPECT_EQ(empty.BitCount(), 24);
  e.FreeImage(true);
}

}  // namespace

}  // namespace ie_bitmap_dib_test
