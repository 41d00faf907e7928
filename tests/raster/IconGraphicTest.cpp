// The last-resort plug-in's "ico" row: icons load through the image library's icon reader
// (the entry nearest 32 x 32, transparency as alpha); and the worker's BMP decoder and the
// library's one of the same name live side by side in one program.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/io/raster/bmpfilt.h"
#include "raster/ImageLoader.BMP.Imaging.h"
#include "tests/raster/ImageIOTestSupport.h"

namespace icon_graphic_test {

using namespace imageiotest;

namespace {

class IconGraphicTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
};

// A 32-bit icon entry of Size x Size in one colour, its top-left pixel half transparent.
std::string Entry32(int Size, uint8_t Blue) {
  TBytes b;
  b.U32(40).U32(uint32_t(Size)).U32(uint32_t(2 * Size)).U16(1).U16(32).Zeros(24);
  for (int y = Size - 1; y >= 0; --y)
    for (int x = 0; x < Size; ++x) b.U8(Blue).U8(20).U8(30).U8(x == 0 && y == 0 ? 128 : 255);
  b.Zeros(size_t(Size) * size_t((Size + 31) / 32 * 4));
  return b.S;
}

TEST_F(IconGraphicTest, IconsLoadThroughTheLastResortRow) {
  const std::string e16 = Entry32(16, 1), e32 = Entry32(32, 2), e48 = Entry32(48, 3);
  TBytes f;
  f.U16(0).U16(1).U16(3);
  uint32_t off = 6 + 3 * 16;
  for (const std::string* e : {&e16, &e32, &e48}) {
    const int size = e == &e16 ? 16 : e == &e32 ? 32 : 48;
    f.U8(uint8_t(size)).U8(uint8_t(size)).U8(0).U8(0).U16(1).U16(32).U32(uint32_t(e->size())).U32(off);
    off += uint32_t(e->size());
  }
  const std::string bytes = f.Raw(e16).Raw(e32).Raw(e48).S;
  IPtr<IBitmap32> b = Load(bytes, "ico");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 32);
  EXPECT_EQ(b->GetPixel(0, 0), 0x801E1402u);
  EXPECT_EQ(b->GetPixel(5, 5), 0xFF1E1402u);
  EXPECT_EQ(Load("not an icon at all, just text", "ico"), nullptr);
}

TEST_F(IconGraphicTest, BothBmpDecodersInOneProgram) {
  // 2 x 1, 24 bits.
  const std::string bmp = TBytes().Raw("BM").U32(62).U32(0).U32(54).U32(40).U32(2).U32(1).U16(1).U16(24).U32(0)
                              .U32(8).U32(2835).U32(2835).U32(0).U32(0).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U16(0).S;
  auto s1 = StreamOf(bmp);
  TIEBitmap worker;
  worker.Allocate(2, 1, ie32RGB);
  TIOParamsVals p1(nullptr);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  ASSERT_TRUE(BMPLoader::DecodeBMPStream(*s1, worker, p1, pr));
  auto s2 = StreamOf(bmp);
  TIEBitmap library;
  TIOParamsVals p2(nullptr);
  std::unique_ptr<TIEMask> mask;
  DecodeBMPStream(*s2, &library, 0, p2, pr, false, false, mask, false);
  ASSERT_FALSE(ab);
  for (int32_t x = 0; x < 2; ++x) {
    const TRGBA a = worker.GetPixels_ie32RGB(x, 0);
    const TRGB c = library.GetPixels_ie24RGB(x, 0);
    EXPECT_EQ(a.b, c.b);
    EXPECT_EQ(a.g, c.g);
    EXPECT_EQ(a.r, c.r);
  }
}

}  // namespace

}  // namespace icon_graphic_test
