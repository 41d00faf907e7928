// Pixel-format conversion and rectangle copies: the conversion table's rules, the gray
// stretch, ordered dithering, colour reduction and the mended faults (equal formats,
// ieDithering into ie1g, unset palette entries, file-backed rows).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace ie_bitmap_convert_test {

namespace {

// Converts small bitmaps between pixel formats and compares the results with values worked out by
// hand. Conversions run either into a second bitmap, which takes the pixels in its own format, or
// in place through SetPixelFormat; some cases repeat over memory, file and platform-bitmap
// storage. Further tests cover clipped rectangle copies and the exchange with platform bitmaps and
// raw memory. A conversion may also change its source, so the tests look at both sides. The helper
// returns a heap bitmap that its caller must own.
TIEBitmap* Make(int32_t w, int32_t h, TIEPixelFormat f, TIELocation loc = ieMemory) {
  auto* b = new TIEBitmap();
  // The storage settings come before Allocate, because that call makes the rows.
  b->MinFileSize = 0;
  b->SetLocation(loc);
  EXPECT_TRUE(b->Allocate(w, h, f));
  return b;
}

// Writes through the 24-bit setter, so the bitmap must already be ie24RGB.
void FillRGB(TIEBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.SetPixels_ie24RGB(x, y, c);
}

}  // namespace

TEST(IEBitmapConvert, RedToGrayLevels) {
  for (TIELocation loc : {ieMemory, ieFile}) {
    std::unique_ptr<TIEBitmap> src(Make(2, 2, ie24RGB, loc));
    FillRGB(*src, MakeRGB(255, 0, 0));
    std::unique_ptr<TIEBitmap> g8(Make(2, 2, ie8g)), g16(Make(2, 2, ie16g)), gf(Make(2, 2, ie32f));
    g8->CopyAndConvertFormat(src.get());
    g16->CopyAndConvertFormat(src.get());
    gf->CopyAndConvertFormat(src.get());
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x) {
        // The three gray results are not scaled copies of one another: 53/255 is about 0.208,
        // 13893/65535 about 0.212, and the float is 0.2126. Deriving one expectation from another
        // would fail.
        EXPECT_EQ(g8->GetPixels_ie8(x, y), 53);
        EXPECT_EQ(g16->GetPixels_ie16g(x, y), 13893);
        EXPECT_FLOAT_EQ(gf->GetPixels_ie32f(x, y), 0.2126f);
      }
  }
}

TEST(IEBitmapConvert, Gray16HighByteAndStretch) {
  TIEBitmap b(1, 1, ie16g);
  b.SetPixels_ie16g(0, 0, 0x1234);
  TIEBitmap g(1, 1, ie8g);
  g.CopyAndConvertFormat(&b);
  // Without a stretch range the low byte is dropped: 0x1234 gives 0x12.
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 0x12);
  b.SetPixelFormat(ie24RGB);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), MakeRGB(0x12, 0x12, 0x12));

  TIEBitmap s(3, 1, ie16g);
  s.SetPixels_ie16g(0, 0, 500);
  s.SetPixels_ie16g(1, 0, 1500);
  s.SetPixels_ie16g(2, 0, 3000);
  // The range 1000..2000 is spread over 0..255. 500 lies below it and gives 0, 3000 lies above and
  // gives 255, and 1500 gives 500 * 255 / 1000 = 127.5, cut to 127.
  s.BlackValue = 1000;
  s.WhiteValue = 2000;
  s.SetPixelFormat(ie24RGB);
  ASSERT_EQ(s.PixelFormat(), ie24RGB);
  EXPECT_EQ(s.GetPixels_ie24RGB(0, 0).r, 0);
  EXPECT_EQ(s.GetPixels_ie24RGB(1, 0).g, 127);
  EXPECT_EQ(s.GetPixels_ie24RGB(2, 0).b, 255);
  // The stretch is now part of the pixels, so the range is reset and cannot be applied a second
  // time.
  EXPECT_EQ(s.BlackValue, 0);
  EXPECT_EQ(s.WhiteValue, 0);
}

TEST(IEBitmapConvert, TableCases) {
  // ie32f outside 0..1 wraps rather than clamping.
  TIEBitmap f(1, 1, ie32f);
  f.SetPixels_ie32f(0, 0, 1.5f);
  TIEBitmap g(1, 1, ie8g);
  g.CopyAndConvertFormat(&f);
  // 1.5 * 255 = 382.5 is cut to 382, and the byte keeps 382 - 256 = 126.
  EXPECT_EQ(g.GetPixels_ie8(0, 0), uint8_t(382));
  // ie48RGB keeps the high bytes; ie32RGB gets 255 in its fourth byte.
  TIEBitmap w(1, 1, ie48RGB);
  // The low bytes 0x80 and 0xff would push a rounding conversion up to 0x13 and 0x35; the expected
  // 0x12 and 0x34 show that they are cut off.
  w.SetPixels_ie48RGB(0, 0, MakeRGB48(0x1280, 0x34ff, 0x5600));
  TIEBitmap q(1, 1, ie32RGB);
  q.CopyAndConvertFormat(&w);
  EXPECT_EQ(q.GetPixels_ie32RGB(0, 0), MakeRGBA(0x12, 0x34, 0x56, 255));
  // ie1g into ie8p sets the two-entry palette and indexes by the bit.
  TIEBitmap one(9, 1, ie1g);
  one.Fill(0);
  // Pixel 8 is the first bit of the second byte, so the copy has to step over a byte boundary.
  one.SetPixels_ie1g(8, 0, true);
  TIEBitmap p(9, 1, ie8p);
  p.CopyAndConvertFormat(&one);
  EXPECT_EQ(p.GetPixels_ie8(8, 0), 1);
  EXPECT_EQ(p.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(p.GetPalette(1), MakeRGB(255, 255, 255));
  // A CMYK source becomes ie24RGB on the way to ie8g and stays so.
  TIEBitmap k(1, 1, ieCMYK);
  // Channels are stored inverted, 255 meaning no ink: no cyan, full magenta, full yellow and no
  // black make pure red.
  k.SetPixels_ieCMYK(0, 0, TCMYK{255, 0, 0, 255});
  TIEBitmap kg(1, 1, ie8g);
  kg.CopyAndConvertFormat(&k);
  // The source itself is converted, not a temporary copy. A caller that still needs the CMYK
  // values must keep its own copy.
  EXPECT_EQ(k.PixelFormat(), ie24RGB);
  EXPECT_EQ(k.GetPixels_ie24RGB(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(kg.GetPixels_ie8(0, 0), 53);
  // ie1g to ieCIELab goes through ie24RGB.
  TIEBitmap b1(1, 1, ie1g);
  b1.Fill(1);
  TIEBitmap lab(1, 1, ieCIELab);
  lab.CopyAndConvertFormat(&b1);
  EXPECT_EQ(b1.PixelFormat(), ie24RGB);
  // The expectation comes from the library's own RGBToCIELab, so this checks the route through
  // ie24RGB and not the Lab numbers.
  EXPECT_EQ(lab.GetPixels_ieCIELab(0, 0), RGBToCIELab(MakeRGB(255, 255, 255)));
}

TEST(IEBitmapConvert, EqualFormatsCopyPixelsAndAlpha) {
  TIEBitmap a(3, 2, ie24RGB), b(3, 2, ie24RGB);
  FillRGB(a, MakeRGB(1, 2, 3));
  // A different starting colour makes a copy that does nothing show up.
  FillRGB(b, MakeRGB(9, 9, 9));
  a.SetAlpha(1, 1, 77);
  b.CopyAndConvertFormat(&a);
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 1), MakeRGB(1, 2, 3));
  // The target had no alpha set before the copy, so the channel must have come across with the
  // pixels.
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 77);
}

TEST(IEBitmapConvert, OrderedDitherHalfTileAndDitheringMethod) {
  for (TIEDitherMethod m : {ieOrdered, ieDithering}) {
    TIEBitmap g(16, 8, ie8g);
    g.Fill(128);
    TIEBitmap one(16, 8, ie1g);
    one.Fill(0);
    // When copying into another bitmap, the method is set on the target, before the conversion.
    one.DefaultDitherMethod = m;
    one.CopyAndConvertFormat(&g);
    int set = 0;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) set += one.GetPixels_ie1g(x, y);
    // Gray 128 corresponds to level 128 / 4 = 32 of the 64 tile entries. Entries below 32 turn a
    // pixel on, so half of the 8x8 tile is set, and entry 32 itself stays off.
    EXPECT_EQ(set, 32) << int(m);
    EXPECT_TRUE(one.GetPixels_ie1g(0, 0));   // entry 0 < 32
    EXPECT_FALSE(one.GetPixels_ie1g(0, 1));  // entry 32
    // The tile repeats after 8 columns, so column 8 must equal column 0.
    EXPECT_EQ(one.GetPixels_ie1g(8, 1), one.GetPixels_ie1g(0, 1));
  }
}

TEST(IEBitmapConvert, ThresholdAtAverageGray) {
  TIEBitmap g(4, 1, ie8g);
  const uint8_t v[4] = {10, 20, 200, 210};
  for (int32_t x = 0; x < 4; ++x) g.SetPixels_ie8(x, 0, v[x]);
  // The average is (10 + 20 + 200 + 210) / 4 = 110, which parts 20 from 200. Here the bitmap
  // converts itself, so its own method has to be set first.
  g.DefaultDitherMethod = ieThreshold;
  g.SetPixelFormat(ie1g);
  EXPECT_FALSE(g.GetPixels_ie1g(1, 0));
  EXPECT_TRUE(g.GetPixels_ie1g(2, 0));
}

TEST(IEBitmapConvert, ColourReductionExactAndBoxes) {
  TIEBitmap c(3, 1, ie24RGB);
  c.SetPixels_ie24RGB(0, 0, MakeRGB(10, 20, 30));
  c.SetPixels_ie24RGB(1, 0, MakeRGB(200, 0, 0));
  c.SetPixels_ie24RGB(2, 0, MakeRGB(10, 20, 30));
  TIEBitmap p(3, 1, ie8p);
  // Filling the palette with a marker colour lets entries left over from before be told from
  // entries that were cleared.
  for (int i = 0; i < 256; ++i) p.SetPalette(i, MakeRGB(7, 7, 7));
  p.CopyAndConvertFormat(&c);
  EXPECT_EQ(p.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(p.GetPixels_ie8(1, 0), 1);
  EXPECT_EQ(p.GetPixels_ie8(2, 0), 0);
  EXPECT_EQ(p.GetPalette(1), MakeRGB(200, 0, 0));
  EXPECT_EQ(p.GetPalette(5), MakeRGB(0, 0, 0));  // unset entries are black, not leftovers
  // More colours than the palette: every pixel maps to a close palette entry.
  TIEBitmap big(64, 64, ie24RGB);
  // 64 * 64 gives 4096 different colours, far more than 256 entries, so exact matching is
  // impossible.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) big.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 4), 128));
  TIEBitmap copy(64, 64, ie24RGB);
  // SetPixelFormat replaces the pixels, so the reduction runs on a copy and big stays as the
  // reference.
  copy.CopyAndConvertFormat(&big);
  copy.SetPixelFormat(ie8p);
  ASSERT_EQ(copy.PixelFormat(), ie8p);
  for (int32_t y = 0; y < 64; y += 7)
    for (int32_t x = 0; x < 64; x += 7) {
      TRGB o = big.GetPixels_ie24RGB(x, y), q = copy.GetPixels(x, y);
      EXPECT_LE(std::abs(o.r - q.r) + std::abs(o.g - q.g) + std::abs(o.b - q.b), 48) << x << "," << y;
    }
  // A gray image with 4 colours gets the ramp 0, 64, 128, 192.
  TIEBitmap gray(2, 1, ie24RGB);
  FillRGB(gray, MakeRGB(200, 200, 200));
  TRGB map[4];
  TIEQuantizer qg(&gray, map, 4);
  // The ramp step is 256 / 4 = 64, so its last entry is 192 and not 255.
  EXPECT_EQ(map[3], MakeRGB(192, 192, 192));
  // On a gray ramp the red channel picks the entry: 200 / 64 gives 3. The weighted gray of this
  // colour is only about 43.
  EXPECT_EQ(qg.GetRGBIndex(MakeRGB(200, 1, 1)), 3);
}

TEST(IEBitmapConvert, FileStorageRoundTrip) {
  std::unique_ptr<TIEBitmap> b(Make(37, 23, ie24RGB, ieFile));
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) b->SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 11), uint8_t(x + y)));
  // Going through 48 and 32 bits must lose nothing, as the target formats hold at least 8 bits per
  // channel. The pattern stays below 256 (at most 216, 242 and 58), so no value wraps.
  b->SetPixelFormat(ie48RGB);
  b->SetPixelFormat(ie32RGB);
  b->SetPixelFormat(ie24RGB);
  ASSERT_EQ(b->PixelFormat(), ie24RGB);
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x)
      ASSERT_EQ(b->GetPixels_ie24RGB(x, y), MakeRGB(uint8_t(x * 6), uint8_t(y * 11), uint8_t(x + y)));
}

TEST(IEBitmapConvert, CopyRectToClips) {
  TIEBitmap s(10, 2, ie8g), d(10, 2, ie8g);
  for (int32_t x = 0; x < 10; ++x) s.SetPixels_ie8(x, 0, uint8_t(x));
  d.Fill(99);
  // The arguments are source corner, target corner, then size. Columns 2..7 would land at -3..2,
  // so the first three are cut off and the source start moves along with them.
  s.CopyRectTo(&d, 2, 0, -3, 0, 6, 1);  // columns 5..7 land at 0..2
  EXPECT_EQ(d.GetPixels_ie8(0, 0), 5);
  EXPECT_EQ(d.GetPixels_ie8(2, 0), 7);
  EXPECT_EQ(d.GetPixels_ie8(3, 0), 99);
  // Far outside, negative sizes: nothing written (not even on the nearest edge).
  s.CopyRectTo(&d, 0, 0, 1 << 30, 5, 10, 10);
  s.CopyRectTo(&d, -100000, -100000, 0, 0, -5, 3);
  // The target range ends exactly at column 0 (-2147483647 + 2147483647), so nothing is visible,
  // and the extreme values test the clipping arithmetic.
  s.CopyRectTo(&d, 0, 0, -2147483647, 0, 2147483647, 1);
  EXPECT_EQ(d.GetPixels_ie8(9, 1), 99);
  TIEBitmap b1(12, 1, ie1g), b2(12, 1, ie1g);
  b1.Fill(1);
  b2.Fill(0);
  // The target starts at bit 3 while the source starts at bit 0, so bits must be shifted and the
  // neighbours in the same byte kept.
  b1.CopyRectTo(&b2, 0, 0, 3, 0, 4, 1);
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(b2.GetPixels_ie1g(x, 0), x >= 3 && x < 7) << x;
}

TEST(IEBitmapConvert, ToPlatformBitmapAndFromMemory) {
  TBitmap dest;
  for (auto [f, msg] : {std::pair{ieCMYK, "CMYK to TBitmap not supported"}, std::pair{ie48RGB, "RGB48 to TBitmap not supported"},
                        std::pair{ieCIELab, "CIELab to TBitmap not supported"}}) {
    TIEBitmap b(2, 2, f);
    try {
      b.CopyToTBitmap(&dest);
      // Reached only when the copy did not throw.
      ADD_FAILURE() << msg;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), msg);
    }
  }
  TIEBitmap g(3, 2, ie16g);
  g.SetPixels_ie16g(2, 1, 0xABCD);
  // The same dest serves several copies, so each one has to set depth and size anew.
  g.CopyToTBitmap(&dest);
  EXPECT_EQ(dest.BitCount(), 8);
  EXPECT_EQ(dest.Width(), 3);
  EXPECT_EQ(dest.ScanLine(1)[2], 0xAB);
  TIEBitmap c(2, 1, ie24RGB);
  c.SetPixels_ie24RGB(1, 0, MakeRGB(1, 2, 3));
  c.CopyToTBitmap(&dest);
  EXPECT_EQ(dest.BitCount(), 24);
  // Offset 3 is the second pixel; its three bytes must have the same order in both bitmaps.
  EXPECT_EQ(std::memcmp(dest.ScanLine(0) + 3, c.ScanLine(0) + 3, 3), 0);

  // Rows of 100 bytes into an image whose rows hold 8: only 8 bytes of each are taken.
  std::vector<uint8_t> mem(100 * 3);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = uint8_t(i);
  TIEBitmap m;
  ASSERT_TRUE(m.CopyFromMemory(mem.data(), 8, 3, ie8g, ieboTOPLEFT, 100));
  // Row 1 starts at byte 100, so pixel 7 is byte 107.
  EXPECT_EQ(m.GetPixels_ie8(7, 1), 107);
  ASSERT_TRUE(m.CopyFromMemory(mem.data(), 8, 3, ie8g, ieboBOTTOMLEFT, 100));
  // With a bottom-left origin the last row in memory is the top one, so logical row 0 starts at
  // byte 200.
  EXPECT_EQ(m.GetPixels_ie8(0, 0), uint8_t(200));
  EXPECT_FALSE(m.CopyFromMemory(nullptr, 8, 3, ie8g, ieboTOPLEFT, 8));
  EXPECT_FALSE(m.CopyFromMemory(mem.data(), 8, 3, ie8g, ieboTOPLEFT, 0));
}

TEST(IEBitmapConvert, FromPlatformBitmapByDepth) {
  // 16 bits are 5-6-5: white comes back as the top of each channel's steps.
  TBitmap s16;
  ASSERT_TRUE(s16.SetBitCount(16));
  ASSERT_TRUE(s16.SetSize(3, 2));
  const uint16_t white = 0xFFFF, red = 0xF800, green = 0x07E0;
  std::memcpy(s16.ScanLine(0), &white, 2);
  std::memcpy(s16.ScanLine(0) + 2, &red, 2);
  // Pixels take two bytes here, so offset 4 is pixel 2.
  std::memcpy(s16.ScanLine(1) + 4, &green, 2);
  for (TIELocation loc : {ieMemory, ieFile, ieTBitmap}) {
    TIEBitmap b;
    b.MinFileSize = 0;
    b.SetLocation(loc);
    b.CopyFromTBitmap(&s16);
    ASSERT_EQ(b.PixelFormat(), ie24RGB) << int(loc);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    // Five bits give 31 * 8 = 248 and six bits give 63 * 4 = 252; the low bits stay zero instead
    // of being filled up to 255.
    EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), MakeRGB(248, 252, 248));
    EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), MakeRGB(248, 0, 0));
    EXPECT_EQ(b.GetPixels_ie24RGB(2, 1), MakeRGB(0, 252, 0));
    EXPECT_EQ(b.GetPixels_ie24RGB(2, 0), MakeRGB(0, 0, 0));
    EXPECT_FALSE(b.Full());
  }

  // 4 bits: the even pixel is the high nibble; the colour table becomes the palette and the
  // entries beyond it keep what they held.
  TBitmap s4;
  ASSERT_TRUE(s4.SetBitCount(4));
  ASSERT_TRUE(s4.SetSize(3, 1));
  // Table entries are laid out as 0x00RRGGBB, so entry 15 is red 240, green 15, blue 7.
  for (uint32_t i = 0; i < 16; ++i) s4.ColorTable()[i] = (i * 16) << 16 | (i << 8) | 7;
  s4.ScanLine(0)[0] = 0x2F;
  s4.ScanLine(0)[1] = 0x50;
  TIEBitmap p(1, 1, ie8p);
  // Entry 200 lies beyond the 16 table colours, so the copy must not touch it.
  p.SetPalette(200, MakeRGB(9, 8, 7));
  p.CopyFromTBitmap(&s4);
  ASSERT_EQ(p.PixelFormat(), ie8p);
  EXPECT_EQ(p.GetPixels_ie8(0, 0), 2);
  EXPECT_EQ(p.GetPixels_ie8(1, 0), 15);
  EXPECT_EQ(p.GetPixels_ie8(2, 0), 5);
  EXPECT_EQ(p.GetPalette(15), MakeRGB(240, 15, 7));
  EXPECT_EQ(p.GetPalette(200), MakeRGB(9, 8, 7));

  // 1 bit black and white stays ie1g; other two colours become ie8p indices 0 and 1.
  TBitmap s1;
  ASSERT_TRUE(s1.SetBitCount(1));
  ASSERT_TRUE(s1.SetSize(10, 2));
  // 0xA0 is 1010 0000, which sets pixels 0 and 2; 0x40 in the next byte sets pixel 8 + 1 = 9.
  s1.ScanLine(1)[0] = 0xA0;
  s1.ScanLine(1)[1] = 0x40;
  TIEBitmap m;
  m.CopyFromTBitmap(&s1);
  ASSERT_EQ(m.PixelFormat(), ie1g);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(m.GetPixels_ie1g(x, 1), x == 0 || x == 2 || x == 9) << x;
  // Blue and green can't be expressed as ie1g, so the same bits now become palette indices and the
  // reused m changes format.
  s1.ColorTable() = {0x0000FFu, 0x00FF00u};
  m.CopyFromTBitmap(&s1);
  ASSERT_EQ(m.PixelFormat(), ie8p);
  EXPECT_EQ(m.GetPixels_ie8(2, 1), 1);
  EXPECT_EQ(m.GetPixels_ie8(3, 1), 0);
  EXPECT_EQ(m.GetPalette(0), MakeRGB(0, 0, 255));
  EXPECT_EQ(m.GetPalette(1), MakeRGB(0, 255, 0));

  // 8 bits on platform-bitmap storage come back as 24-bit colours of the table.
  TBitmap s8;
  ASSERT_TRUE(s8.SetBitCount(8));
  ASSERT_TRUE(s8.SetSize(2, 1));
  s8.ColorTable()[3] = 0x102030u;
  s8.ScanLine(0)[1] = 3;
  TIEBitmap t;
  // On this storage the result is 24-bit colour, unlike the 4-bit case above, which kept its
  // indices.
  t.SetLocation(ieTBitmap);
  t.CopyFromTBitmap(&s8);
  ASSERT_EQ(t.PixelFormat(), ie24RGB);
  EXPECT_EQ(t.GetPixels_ie24RGB(1, 0), MakeRGB(0x10, 0x20, 0x30));
  EXPECT_EQ(s8.BitCount(), 8);  // the caller's bitmap is left alone

  // 24 and 32 bits: rows come across byte for byte, through a round trip.
  TIEBitmap c(5, 3, ie32RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) c.SetPixels_ie32RGB(x, y, MakeRGBA(uint8_t(x), uint8_t(y), 9, uint8_t(x + y)));
  TBitmap s32;
  c.CopyToTBitmap(&s32);
  TIEBitmap back;
  back.CopyFromTBitmap(&s32);
  ASSERT_EQ(back.PixelFormat(), ie32RGB);
  // Five pixels of four bytes make 20, so the fourth byte is compared too.
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(back.ScanLine(y), c.ScanLine(y), 20), 0) << y;
}

}  // namespace ie_bitmap_convert_test
