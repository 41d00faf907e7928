// The image library's PNG reader as a loader plug-in: alpha in the fourth byte, damage and
// refused memory as failures.
#include "raster/ImageLoader.PNG.Imaging.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"

using namespace imageiotest;

namespace {

class PngLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
  testsupport::TempDir Dir;
};

TEST_F(PngLoaderTest, PixelsAndAlpha) {
  struct Case {
    const char* Code;
    TColor32 At00, At31;
  } cases[] = {
      {"im = Image.new('RGBA', (5, 4), (10, 20, 30, 40)); im.putpixel((3, 1), (1, 2, 3, 0)); im.save(out)",
       0x280A141Eu, 0x00010203u},
      {"im = Image.new('RGB', (5, 4), (10, 20, 30)); im.putpixel((3, 1), (1, 2, 3)); im.save(out)", 0xFF0A141Eu,
       0xFF010203u},
      {"im = Image.new('L', (5, 4), 99); im.putpixel((3, 1), 7); im.save(out)", 0xFF636363u, 0xFF070707u},
      {"im = Image.new('P', (5, 4), 1); im.putpalette([0, 0, 0, 200, 100, 50] * 128); im.save(out)", 0xFFC86432u,
       0xFFC86432u},
      {"im = Image.new('RGBA', (5, 4), (10, 20, 30, 40)); im.putpixel((3, 1), (1, 2, 3, 0)); "
       "im.save(out, interlace=1)",
       0x280A141Eu, 0x00010203u},
  };
  for (const Case& c : cases) {
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(MakePicture(Dir, "p.png", c.Code), "png", &e);
    ASSERT_NE(b, nullptr) << c.Code;
    EXPECT_EQ(b->GetWidth(), 5);
    EXPECT_EQ(b->GetPixel(0, 0), c.At00) << c.Code;
    EXPECT_EQ(b->GetPixel(3, 1), c.At31) << c.Code;
  }
}

TEST_F(PngLoaderTest, DamageAndRefusalsFail) {
  const std::string png = MakePicture(
      Dir, "big.png", "import random\nrandom.seed(4)\nim = Image.new('RGB', (64, 64))\n"
                      "im.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(4096)])\nim.save(out)");
  for (size_t cut : {size_t(8), size_t(40), png.size() / 2, png.size() - 13}) {
    TImageLoader l;
    auto s = StreamOf(png.substr(0, cut));
    l.SetStream(s.get(), "png");
    TCountingAllocator a;
    EXPECT_FALSE(l.LoadInAllocator(a.Allocator())) << cut;
    EXPECT_EQ(l.LoadError(), ileGeneric) << cut;
  }
  TImageLoader l;
  auto s = StreamOf(png);
  l.SetStream(s.get(), "png");
  TCountingAllocator a;
  a.Refusals = 1;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(a.Requests.size(), 1u);
  EXPECT_EQ(Load("\x89PNG but nothing else", "png"), nullptr);
}

}  // namespace
