// The image library's TIFF reader as a loader plug-in: every registered extension, alpha in
// the fourth byte, a 1 x 1 picture, damage and refused memory as failures, small files
// claiming huge pages refused unread, and a page decoded without a second copy (peak
// resident memory, its high-water mark reset first).
#include "raster/ImageLoader.TIFF.Imaging.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>

#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/ClaimFiles.h"
#include "tests/support/TestSupport.h"

namespace tiff_loader_test {

using namespace imageiotest;

namespace {

// A little-endian TIFF of one strip (Data) and its directory after it: W x H, Samples
// samples of 8 bits, the compression and photometric given.
std::string OneStripTiff(int W, int H, int Samples, int Compression, int Photometric, const std::string& Data) {
  const uint32_t Count = uint32_t(Data.size());
  TBytes b;
  const uint32_t dataAt = 8, ifdAt = uint32_t(8 + Data.size() + (Data.size() & 1));
  b.Raw("II*").U8(0).U32(ifdAt).Raw(Data).Zeros(Data.size() & 1);
  const uint32_t tags[][3] = {{256, 4, uint32_t(W)}, {257, 4, uint32_t(H)},        {258, 3, 8},
                              {259, 3, uint32_t(Compression)}, {262, 3, uint32_t(Photometric)}, {273, 4, dataAt},
                              {277, 3, uint32_t(Samples)}, {278, 4, uint32_t(H)}, {279, 4, Count}};
  b.U16(9);
  for (const auto& t : tags) {
    b.U16(t[0]).U16(t[1]).U32(1);
    if (t[1] == 3) b.U16(t[2]).U16(0);
    else b.U32(t[2]);
  }
  b.U32(0);
  return b.S;
}

std::string Zlib(const std::string& S) {
  uLongf n = compressBound(uLong(S.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(S.data()), uLong(S.size()), 9);
  out.resize(n);
  return out;
}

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

TEST_F(TiffLoaderTest, SmallFilesClaimingHugePagesAreRefusedBeforeTheirPixels) {
  // 16384 x 16383 RGB (1 GB at 32 bits) claimed by files of 1 to 3 KB whose data cannot
  // fill it even at its compression's utmost ratio: Deflate, LZW (a Clear and 800 codes of
  // one byte), PackBits (runs of 128), uncompressed, and a JPEG strip whose frame header
  // claims the page. The loader refuses each before asking for memory.
  const std::string lzw = claimfiles::LzwZeros(800);
  const std::string runs = claimfiles::PackBitsZeroRuns(600);
  const std::string jpeg = MakePicture(
      Dir, "claim.jpg",
      "import io\nb = io.BytesIO()\nImage.new('RGB', (16, 16), (90, 100, 110)).save(b, 'JPEG')\nj = bytearray(b.getvalue())\n"
      "i = j.index(b'\\xff\\xc0')\nj[i + 5:i + 9] = bytes([0x3F, 0xFF, 0x40, 0x00])\nopen(out, 'wb').write(bytes(j))");
  const int w = 16384, h = 16383;
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"deflate", OneStripTiff(w, h, 3, 8, 2, Zlib(std::string(1000000, '\x80')))},
      {"lzw", OneStripTiff(w, h, 3, 5, 2, lzw)},
      {"packbits", OneStripTiff(w, h, 3, 32773, 2, runs)},
      {"uncompressed", OneStripTiff(w, h, 3, 1, 2, std::string(1000, '\x40'))},
      {"jpeg", OneStripTiff(w, h, 3, 7, 2, jpeg)},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.file.size(), 4096u) << c.what;
    TCountingAllocator a;
    bool loaded = true;
    const int64_t grew = testsupport::PeakResidentGrowth([&] {
      TImageLoader l;
      auto s = StreamOf(c.file);
      l.SetStream(s.get(), "tif");
      loaded = l.LoadInAllocator(a.Allocator());
    });
    EXPECT_FALSE(loaded) << c.what;
    EXPECT_TRUE(a.Requests.empty()) << c.what;
    EXPECT_LT(grew, int64_t(32) << 20) << c.what;
  }
}

TEST_F(TiffLoaderTest, APageIsDecodedStraightIntoTheAllocatorsMemory) {
  // 3000 x 2000 LZW RGB and G4 pages of large flat areas (small files; numpy works in 16
  // bits, which every value fits): the load holds the allocator's 32-bit rows (24 MB, 27
  // with the sanitizer's shadow of them) and little else, no page of the file's own format
  // (18 MB for RGB) beside them.
  for (const char* code :
       {"import numpy as np\ny, x = np.indices((2000, 3000), dtype=np.uint16)\n"
        "a = np.dstack([x // 100 * 8, y // 100 * 12, (x // 300 + y // 200) * 10]).astype(np.uint8)\n"
        "Image.fromarray(a).save(out, compression='tiff_lzw')",
        "import numpy as np\ny, x = np.indices((2000, 3000), dtype=np.uint16)\n"
        "Image.fromarray(((x // 70 + y // 50) % 2 * 255).astype(np.uint8)).convert('1').save(out, compression='group4')"}) {
    const std::string tif = MakePicture(Dir, "big.tif", code);
    ASSERT_LT(tif.size(), size_t(2) << 20) << code;
    auto s = StreamOf(tif);
    TCountingAllocator a;
    bool loaded = false;
    const int64_t grew = testsupport::PeakResidentGrowth([&] {
      TImageLoader l;
      l.SetStream(s.get(), "tif");
      loaded = l.LoadInAllocator(a.Allocator());
    });
    ASSERT_TRUE(loaded) << code;
    ASSERT_EQ(a.Requests.size(), 1u);
    EXPECT_EQ(a.Requests[0].Width, 3000);
    EXPECT_EQ(a.Requests[0].Height, 2000);
    EXPECT_LT(grew, int64_t(36) << 20) << code;
    a.Pixels.clear();
    a.Pixels.shrink_to_fit();
  }
}

}  // namespace

}  // namespace tiff_loader_test
