// DNJPNG packages written by the independent package writer (tests/vfs/dnpkg_writer.py)
// from pictures of Python's imaging library.
#include "raster/ImageLoader.DNJPNG.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/TestSupport.h"

namespace dnjpng_loader_test {

using namespace imageiotest;

namespace {

// Two digits per byte, high half first: 0xA7 gives d[10] and d[7], "a7". The loop variable is
// unsigned because a signed char above 0x7F would give a negative index.
std::string Hex(const std::string& Bytes) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : Bytes) r += std::string{d[c >> 4], d[c & 15]};
  return r;
}

// Builds real packages in a temporary directory that each test gets anew; the services are
// registered once for the suite, before the first load.
class DNJPNGLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }

  // A package of the named entries (name, bytes).
  std::string Package(const std::vector<std::pair<std::string, std::string>>& Entries) {
    // Picture bytes go into the JSON description as hex, since they may hold quotes or zeros.
    // Entry names are pasted unescaped and must contain no quotes or backslashes.
    std::string desc = "{\"entries\": [";
    for (size_t i = 0; i < Entries.size(); ++i)
      desc += std::string(i ? "," : "") + "{\"path\": \"" + Entries[i].first + "\", \"hex\": \"" +
              Hex(Entries[i].second) + "\"}";
    desc += "]}";
    // Both files are overwritten by the next call; callers keep the returned bytes, not the path.
    const std::string layout = Dir.File("layout.json"), out = Dir.File("p.dnjpng");
    testsupport::WriteFile(layout, desc);
    int status = 0;
    const std::string log = imageiotest::Run(testsupport::Python() + " '" + (testsupport::SourceDir() / "tests/vfs/dnpkg_writer.py").string() + "' '" + out +
            "' '" + layout + "' 2>&1",
        status);
    EXPECT_EQ(status, 0) << log;
    return testsupport::ReadFile(out);
  }
  // Mode and Color are pasted into a Python expression: "RGB" needs a tuple, "L" a single number.
  // Quality 100 keeps the JPEG loss small, but the tests still compare such pixels with a
  // tolerance.
  std::string Jpeg(const std::string& Mode, int W, int H, const std::string& Color) {
    return MakePicture(Dir, "e.jpg", "Image.new('" + Mode + "', (" + std::to_string(W) + ", " + std::to_string(H) +
                                         "), " + Color + ").save(out, quality=100)");
  }
  testsupport::TempDir Dir;
};

TEST_F(DNJPNGLoaderTest, AlphaFromTheAlphaImagesBlueComponent) {
  const std::string pkg =
      Package({{"image.jpg", Jpeg("RGB", 30, 20, "(250, 10, 10)")}, {"alpha.jpg", Jpeg("L", 30, 20, "128")}});
  // The loader gets a bare pointer, so the stream is declared first and outlives it.
  auto s = StreamOf(pkg);
  TImageLoader l;
  l.SetStream(s.get(), "dnjpng");
  IPtr<IBitmap32> b = l.LoadAsBitmap32();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 30);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{15, 10}, std::pair{29, 19}}) {
    const TColor32 p = b->GetPixel(x, y);
    EXPECT_NEAR(int(p >> 24), 128, 1) << x << "," << y;
    EXPECT_NEAR(int((p >> 16) & 0xFF), 250, 3);
  }
  // The outer load reports the colour image's size.
  EXPECT_EQ(l.ImageInfo()->OriginalWidth, 30);
  EXPECT_EQ(l.ImageInfo()->OriginalHeight, 20);
}

TEST_F(DNJPNGLoaderTest, PngAlphaWithJpegColour) {
  // Three different components show which one becomes alpha; PNG is lossless, so 77 can be
  // compared exactly.
  const std::string alpha = MakePicture(Dir, "a.png", "Image.new('RGB', (12, 9), (1, 2, 77)).save(out)");
  IPtr<IBitmap32> b = Load(Package({{"alpha.png", alpha}, {"image.jpg", Jpeg("RGB", 12, 9, "(0, 250, 0)")}}), "dnjpng");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(11, 8) >> 24, 77u) << "the blue component, at the last pixel too";
  EXPECT_NEAR(int((b->GetPixel(11, 8) >> 8) & 0xFF), 250, 3);
}

TEST_F(DNJPNGLoaderTest, JpegEntriesComeFirst) {
  // The PNG entries are not pictures at all: taking them would fail the load.
  const std::string pkg = Package({{"alpha.png", "garbage"},
                                   {"alpha.jpg", Jpeg("L", 8, 8, "255")},
                                   {"image.png", "garbage"},
                                   {"image.jpg", Jpeg("RGB", 8, 8, "(0, 0, 255)")}});
  // The format name in capitals is accepted like the lower-case one.
  IPtr<IBitmap32> b = Load(pkg, "DNJPNG");
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(int(b->GetPixel(7, 7) >> 24), 255, 1);
}

TEST_F(DNJPNGLoaderTest, FailuresEndWithGeneric) {
  struct Case {
    const char* What;
    // Each entry list breaks one condition; in the first, the heights differ by a single row, 99
    // against 100.
    std::vector<std::pair<std::string, std::string>> Entries;
  } cases[] = {
      {"size mismatch", {{"image.jpg", Jpeg("RGB", 100, 99, "(1, 2, 3)")}, {"alpha.jpg", Jpeg("L", 100, 100, "9")}}},
      {"no alpha", {{"image.jpg", Jpeg("RGB", 4, 4, "(1, 2, 3)")}}},
      {"no image", {{"alpha.jpg", Jpeg("L", 4, 4, "9")}}},
      {"alpha unreadable", {{"image.jpg", Jpeg("RGB", 4, 4, "(1, 2, 3)")}, {"alpha.jpg", "xx"}}},
  };
  for (const Case& c : cases) {
    // Starts as ileOk, so ileGeneric can only have been written by the failing load.
    TImageLoadError e = ileOk;
    EXPECT_EQ(Load(Package(c.Entries), "dnjpng", &e), nullptr) << c.What;
    EXPECT_EQ(e, ileGeneric) << c.What;
  }
  TImageLoadError e = ileOk;
  EXPECT_EQ(Load("not a package", "dnjpng", &e), nullptr);
  EXPECT_EQ(e, ileGeneric);
  // Without the allocator capability the plug-in never loads into a caller's memory.
  auto s = StreamOf(Package({{"image.jpg", Jpeg("RGB", 4, 4, "(1, 2, 3)")}, {"alpha.jpg", Jpeg("L", 4, 4, "9")}}));
  TImageLoader l;
  l.SetStream(s.get(), "dnjpng");
  TCountingAllocator a;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(l.LoadError(), ileGeneric);
}

}  // namespace

}  // namespace dnjpng_loader_test
