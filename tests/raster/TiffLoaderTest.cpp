// The image library's TIFF reader as a loader plug-in: every registered extension, alpha in
// the fourth byte, a 1 x 1 picture, damage and refused memory as failures.
#include "raster/ImageLoader.TIFF.Imaging.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"

using namespace imageiotest;

namespace {

class TiffLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
  testsupport::TempDir Dir;
};

TEST_F(TiffLoaderTest, PixelsAlphaAndExtensions) {
  struct Case {
    const char* Ext;
    const char* Code;
    int W;
    TColor32 At00, At31;
  } cases[] = {
      {"tif", "im = Image.new('RGBA', (5, 4), (10, 20, 30, 40)); im.putpixel((3, 1), (1, 2, 3, 0)); "
              "im.save(out, compression='tiff_lzw')",
       5, 0x280A141Eu, 0x00010203u},
      {"tiff", "im = Image.new('RGB', (5, 4), (10, 20, 30)); im.putpixel((3, 1), (1, 2, 3)); im.save(out)", 5,
       0xFF0A141Eu, 0xFF010203u},
      {"fax", "im = Image.new('1', (5, 4), 1); im.putpixel((3, 1), 0); im.save(out, format='TIFF', compression='group4')", 5,
       0xFFFFFFFFu, 0xFF000000u},
      {"g3f", "im = Image.new('1', (5, 4), 0); im.putpixel((3, 1), 1); im.save(out, format='TIFF', compression='group3')", 5,
       0xFF000000u, 0xFFFFFFFFu},
      {"g3n", "im = Image.new('L', (5, 4), 99); im.putpixel((3, 1), 7); im.save(out, format='TIFF')", 5, 0xFF636363u,
       0xFF070707u},
      {"tif", "im = Image.new('RGB', (1, 1), (7, 8, 9)); im.save(out)", 1, 0xFF070809u, 0},
  };
  for (const Case& c : cases) {
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(MakePicture(Dir, std::string("p.") + c.Ext, c.Code), c.Ext, &e);
    ASSERT_NE(b, nullptr) << c.Code;
    EXPECT_EQ(b->GetWidth(), c.W);
    EXPECT_EQ(b->GetPixel(0, 0), c.At00) << c.Code;
    if (c.W > 3) {
      EXPECT_EQ(b->GetPixel(3, 1), c.At31) << c.Code;
    }
  }
}

TEST_F(TiffLoaderTest, DamageAndRefusalsFail) {
  const std::string tif = MakePicture(
      Dir, "big.tif", "import random\nrandom.seed(4)\nim = Image.new('RGB', (64, 64))\n"
                      "im.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(4096)])\n"
                      "im.save(out, compression='tiff_deflate')");
  // Cut in the header, or before the directory (which libtiff writes after the strips):
  // nothing to show.
  for (size_t cut : {size_t(4), size_t(40), tif.size() / 2}) {
    TImageLoader l;
    auto s = StreamOf(tif.substr(0, cut));
    l.SetStream(s.get(), "tif");
    TCountingAllocator a;
    EXPECT_FALSE(l.LoadInAllocator(a.Allocator())) << cut;
  }
  TImageLoader l;
  auto s = StreamOf(tif);
  l.SetStream(s.get(), "tif");
  TCountingAllocator a;
  a.Refusals = 1;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(a.Requests.size(), 1u);
  EXPECT_EQ(Load("II*\0 but nothing else", "tif"), nullptr);
}

TEST_F(TiffLoaderTest, ACutPageShowsItsDecodedRowsAndTheFillBelow) {
  // PIL writes the directory of an uncompressed page before its strip, and libtiff (for
  // LZW and Deflate) after it: a cut inside the strip of the first keeps the directory.
  const std::string tif = MakePicture(
      Dir, "cut.tif", "im = Image.new('RGB', (40, 30))\n"
                      "im.putdata([(x * 6, y * 8, (x + y) % 256) for y in range(30) for x in range(40)])\n"
                      "im.save(out)");
  const size_t strip = tif.size() - 40 * 30 * 3;
  for (int rows : {1, 12, 29}) {
    IPtr<IBitmap32> b = Load(tif.substr(0, strip + size_t(rows) * 40 * 3 + 50), "tif");
    ASSERT_NE(b, nullptr) << rows;
    ASSERT_EQ(b->GetWidth(), 40);
    ASSERT_EQ(b->GetHeight(), 30);
    for (int y = 0; y < 30; ++y)
      for (int x : {0, 17, 39}) {
        const TColor32 want = y < rows ? 0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | uint32_t((x + y) % 256)
                                       : 0xFF000000u;
        EXPECT_EQ(b->GetPixel(x, y), want) << rows << " rows, at " << x << "," << y;
      }
  }
}

}  // namespace
