// The image library's PNG reader as a loader plug-in: alpha in the fourth byte, damage and
// refused memory as failures.
#include "raster/ImageLoader.PNG.Imaging.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/raster/ImageIOTestSupport.h"

namespace png_loader_test {

using namespace imageiotest;

namespace {

class PngLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
  // Every test runs on its own fixture object and so has its own Dir; within one test, the cases
  // may reuse a file name.
  testsupport::TempDir Dir;
};

TEST_F(PngLoaderTest, PixelsAndAlpha) {
  struct Case {
    const char* Code;
    // Expected colours are alpha, red, green, blue from the high byte down: (10, 20, 30, 40)
    // becomes 0x280A141E. Pictures without alpha get 0xFF, and grey 99 (0x63) fills all three
    // colour bytes. A pixel with alpha 0 keeps its colour, as 0x00010203 shows.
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
  // Random pixels hardly compress, which keeps the file large; the fixed seed makes it the same on
  // each run.
  const std::string png = MakePicture(
      Dir, "big.png", "import random\nrandom.seed(4)\nim = Image.new('RGB', (64, 64))\n"
                      "im.putdata([tuple(random.randrange(256) for _ in range(3)) for _ in range(4096)])\nim.save(out)");
  // Cut inside the header: nothing to show.
  for (size_t cut : {size_t(8), size_t(40)}) {
    // 8 bytes are just the PNG signature; 40 add the 25-byte IHDR chunk and 7 bytes of what
    // follows, so no row can have been decoded.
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
  // The stream is whole here, so the refused memory is the only reason to fail. The single request
  // below shows that the loader gives up instead of asking again.
  a.Refusals = 1;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(a.Requests.size(), 1u);
  EXPECT_EQ(Load("\x89PNG but nothing else", "png"), nullptr);
}

// A file cut short loads the rows decoded before the cut and zeros below them, never the
// allocator's own filling; a file that only lacks its end chunk loads whole.
TEST_F(PngLoaderTest, CutFilesLoadTheirDecodedRows) {
  for (const char* interlace : {"0", "1"}) {
    SCOPED_TRACE(interlace);
    const std::string png = MakePicture(
        Dir, std::string("cut") + interlace + ".png",
        std::string("import random\nrandom.seed(5)\nim = Image.new('RGBA', (48, 64))\n"
                    "im.putdata([tuple(random.randrange(256) for _ in range(4)) for _ in range(48 * 64)])\n"
                    "im.save(out, interlace=") + interlace + ")");
    // Copies the allocator's pixels out even when loading fails, so the caller has to check the
    // result before px.
    auto load = [&](const std::string& bytes, std::vector<uint32_t>& px) {
      TImageLoader l;
      auto s = StreamOf(bytes);
      l.SetStream(s.get(), "png");
      TCountingAllocator a;
      const bool ok = l.LoadInAllocator(a.Allocator());
      px = a.Pixels;
      return ok;
    };
    std::vector<uint32_t> whole, px;
    ASSERT_TRUE(load(png, whole));
    ASSERT_EQ(whole.size(), size_t(48 * 64));
    // A PNG ends with a 12-byte IEND chunk: zero length, type, checksum. Checking this first makes
    // sure that the next cut removes that chunk and nothing else.
    ASSERT_EQ(png.substr(png.size() - 12, 8), std::string("\0\0\0\0IEND", 8));
    ASSERT_TRUE(load(png.substr(0, png.size() - 12), px)) << "no end chunk";
    EXPECT_TRUE(px == whole);
    ASSERT_TRUE(load(png.substr(0, png.size() * 6 / 10), px)) << "cut inside the image data";
    ASSERT_EQ(px.size(), whole.size());
    int32_t same = 0, zero = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      // A pixel is either the decoded one or zero; anything else would be the allocator's filling
      // or a damaged row.
      if (px[i] == whole[i]) ++same;
      else if (px[i] == 0) ++zero;
      else ADD_FAILURE() << "pixel " << i << " is " << std::hex << px[i];
    }
    // Of 3072 pixels more than 768 must be decoded and more than 307 zero, so neither an empty
    // picture nor a complete one passes.
    EXPECT_GT(same, 48 * 64 / 4);
    EXPECT_GT(zero, 48 * 64 / 10);
    if (std::string(interlace) == "0") {
      // Whole rows: the decoded ones on top, then zeros.
      int32_t firstZero = 64;
      // Finds the first row that differs from the whole picture, or leaves 64 if none does. Zeros
      // must start at that row's first pixel, so a half-decoded row fails. Interlaced files skip
      // this, as their passes spread the decoded pixels over the picture.
      for (int32_t y = 0; y < 64 && firstZero == 64; ++y)
        if (!std::equal(px.begin() + y * 48, px.begin() + (y + 1) * 48, whole.begin() + y * 48)) firstZero = y;
      EXPECT_TRUE(std::all_of(px.begin() + firstZero * 48, px.end(), [](uint32_t v) { return v == 0; }));
    }
  }
}

}  // namespace

}  // namespace png_loader_test
