// The image library's GIF and Photoshop readers as loader plug-ins: transparency in the
// fourth byte, PSB and PDD through the Photoshop reader, damage and refused memory as
// failures.
#include "raster/ImageLoader.GIF.Imaging.h"
#include "raster/ImageLoader.PSD.Imaging.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"

using namespace imageiotest;

namespace {

class GifPsdLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
  testsupport::TempDir Dir;
};

TEST_F(GifPsdLoaderTest, PixelsAndAlpha) {
  struct Case {
    const char* Name;
    const char* Ext;
    const char* Code;
    TColor32 At00, At31;
  } cases[] = {
      // A transparent colour: alpha 0 there, 255 elsewhere.
      {"t.gif", "gif",
       "im = Image.new('P', (5, 4), 1); im.putpalette([0, 0, 0, 200, 100, 50, 1, 2, 3] + [0] * 759); "
       "im.putpixel((3, 1), 2); im.save(out, transparency=2)",
       0xFFC86432u, 0x00010203u},
      {"o.gif", "gif",
       "im = Image.new('P', (5, 4), 1); im.putpalette([0, 0, 0, 200, 100, 50, 1, 2, 3] + [0] * 759); "
       "im.putpixel((3, 1), 2); im.save(out)",
       0xFFC86432u, 0xFF010203u},
      {"p.psd", "psd", "", 0xFF0A141Eu, 0xFF010203u},
      {"p.psb", "psb", "", 0xFF0A141Eu, 0xFF010203u},
      {"p.pdd", "pdd", "", 0xFF0A141Eu, 0xFF010203u},
  };
  for (const Case& c : cases) {
    std::string bytes;
    if (*c.Code) {
      bytes = MakePicture(Dir, c.Name, c.Code);
    } else {
      // PIL does not write Photoshop files: ImageMagick makes them from a PNG.
      MakePicture(
          Dir, "src.png", "im = Image.new('RGB', (5, 4), (10, 20, 30)); im.putpixel((3, 1), (1, 2, 3)); im.save(out)");
      int status = 0;
      const std::string out = Dir.File(c.Name);
      imageiotest::Run("/usr/bin/convert '" + Dir.File("src.png") + "' '" + (std::string(c.Ext) == "psb" ? "PSB:" : "PSD:") +
              out + "'",
          status);
      ASSERT_EQ(status, 0);
      bytes = testsupport::ReadFile(out);
    }
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(bytes, c.Ext, &e);
    ASSERT_NE(b, nullptr) << c.Name;
    EXPECT_EQ(b->GetWidth(), 5);
    EXPECT_EQ(b->GetPixel(0, 0), c.At00) << c.Name;
    EXPECT_EQ(b->GetPixel(3, 1), c.At31) << c.Name;
  }
}

TEST_F(GifPsdLoaderTest, DamageAndRefusalsFail) {
  const std::string gif = MakePicture(
      Dir, "big.gif", "import random\nrandom.seed(4)\nim = Image.new('P', (64, 64))\n"
                      "im.putdata([random.randrange(256) for _ in range(4096)])\nim.save(out)");
  for (const char* ext : {"gif", "psd"}) {
    EXPECT_EQ(Load(std::string(ext) == "gif" ? gif.substr(0, 20) : std::string("8BPS\0\1", 6), ext), nullptr) << ext;
  }
  TImageLoader l;
  auto s = StreamOf(gif);
  l.SetStream(s.get(), "gif");
  TCountingAllocator a;
  a.Refusals = 1;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(a.Requests.size(), 1u);
}

}  // namespace
