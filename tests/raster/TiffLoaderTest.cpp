// The image library's TIFF reader as a loader plug-in: every registered extension, alpha in
// the fourth byte, a 1 x 1 picture, damage and refused memory as failures, small files
// claiming huge pages refused unread, and a page decoded without a second copy (peak
// resident memory, its high-water mark reset first).
#include "raster/ImageLoader.TIFF.Imaging.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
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

// PIL's picture saved as Format with the options given; TIFF directories are moved before
// the pixel data (where scanners and cameras put them; libtiff writes them after), so that a
// file cut short keeps its directory.
std::string NoisePhoto(const testsupport::TempDir& Dir, const std::string& Name, const std::string& Save) {
  return MakePicture(
      Dir, Name,
      "import io, random, struct\n"
      "random.seed(7)\n"
      "w, h = 150, 100\n"
      "im = Image.new('RGB', (w, h))\n"
      "im.putdata([(x * 255 // w ^ random.randrange(32), y * 255 // h ^ random.randrange(32), (x * y) % 256)"
      " for y in range(h) for x in range(w)])\n"
      "b = io.BytesIO()\n" +
          Save +
          "\nd = b.getvalue()\n"
          "if d[:4] == b'II*\\0':\n"
          "    at = struct.unpack_from('<I', d, 4)[0]\n"
          "    n = struct.unpack_from('<H', d, at)[0]\n"
          "    size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}\n"
          "    tags = []\n"
          "    for i in range(n):\n"
          "        t, k, c, v = struct.unpack_from('<HHII', d, at + 2 + 12 * i)\n"
          "        m = size[k] * c\n"
          "        tags.append([t, k, c, d[v:v + m] if m > 4 else d[at + 10 + 12 * i:at + 14 + 12 * i]])\n"
          "    get = lambda t: [e for e in tags if e[0] == t][0]\n"
          "    unpack = lambda e: struct.unpack('<%d%s' % (e[2], 'I' if e[1] == 4 else 'H'), e[3][:e[2] * size[e[1]]])\n"
          "    offs, counts = unpack(get(273)), unpack(get(279))\n"
          "    head = 10 + 12 * n + 4 + sum((len(e[3]) + 1) & ~1 for e in tags if len(e[3]) > 4) + 4 * len(offs) + 4\n"
          "    at, new, pixels = head, [], b''\n"
          "    for o, c in zip(offs, counts):\n"
          "        new.append(at)\n"
          "        pixels += d[o:o + c]\n"
          "        at += c\n"
          "    e = get(273)\n"
          "    e[1], e[3] = 4, struct.pack('<%dI' % len(new), *new)\n"
          "    out_ = b'II*\\0' + struct.pack('<IH', 8, n)\n"
          "    extra = b''\n"
          "    for t, k, c, v in sorted(tags):\n"
          "        if len(v) > 4:\n"
          "            out_ += struct.pack('<HHII', t, k, c, 10 + 12 * n + 4 + len(extra))\n"
          "            extra += v + b'\\0' * (len(v) & 1)\n"
          "        else:\n"
          "            out_ += struct.pack('<HHI', t, k, c) + v.ljust(4, b'\\0')\n"
          "    out_ += b'\\0' * 4 + extra\n"
          "    d = out_ + b'\\0' * (head - len(out_)) + pixels\n"
          "open(out, 'wb').write(d)\n");
}

// The rows from the top that two pictures of the same size share.
int32_t SameRowsFromTheTop(const std::function<uint32_t(int32_t, int32_t)>& A,
                           const std::function<uint32_t(int32_t, int32_t)>& B, int32_t W, int32_t H) {
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (A(x, y) != B(x, y)) return y;
  return H;
}

// Files cut at 60 % of their bytes, as a broken download leaves them, on the worker's road
// (the loader, which rastertool and the apply task take) and the image library's (its front
// end into a bitmap in memory, as ieconv -io): each shows the rows its bytes hold, above the
// cut-picture bound (lowered here to 4096 pixels) as below it, in every format and
// compression whose bytes can fill the page at its utmost ratio. Uncompressed data cannot
// (a byte a byte): above the bound such a page is a claim and is refused on both roads,
// below it it shows its rows too. tests/oracle/cut_pictures_roads.py runs photos of 20 MP
// through the tools, the view and the worker.
TEST_F(TiffLoaderTest, CutFilesShowTheRowsTheyHoldOnBothRoads) {
  struct Case {
    const char* what;
    const char* save;
    const char* ext;
    bool fillable;  // the cut file's bytes can fill the page at the utmost ratio
    int32_t leastRows;  // rows from the top that equal the whole file's
  } cases[] = {
      {"tiff lzw", "im.save(b, 'TIFF', compression='tiff_lzw')", "tif", true, 50},
      {"tiff deflate", "im.save(b, 'TIFF', compression='tiff_deflate')", "tif", true, 50},
      {"tiff packbits", "im.save(b, 'TIFF', compression='packbits')", "tif", true, 50},
      {"tiff none", "im.save(b, 'TIFF')", "tif", false, 50},
      {"jpeg baseline", "im.save(b, 'JPEG', quality=95)", "jpg", true, 40},
      {"jpeg progressive", "im.save(b, 'JPEG', quality=95, progressive=True)", "jpg", true, 0},
      {"png", "im.save(b, 'PNG')", "png", true, 50},
  };
  struct TRestore {
    ~TRestore() { IEResetImageLimits(); }
  } restore;
  InitializeImageIOUnit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = NoisePhoto(Dir, std::string("photo.") + c.ext, c.save);
    ASSERT_GT(whole.size(), 1000u);
    const std::string cut = whole.substr(0, whole.size() * 6 / 10);
    for (const bool lowered : {true, false}) {
      SCOPED_TRACE(lowered ? "above the bound" : "below the bound");
      IESetCutPictureMaxPixels(lowered ? 4096 : 0);
      const bool loads = c.fillable || !lowered;
      // The worker's road.
      IPtr<IBitmap32> full = Load(whole, c.ext);
      ASSERT_NE(full, nullptr);
      IPtr<IBitmap32> b = Load(cut, c.ext);
      EXPECT_EQ(b != nullptr, loads) << "worker";
      if (b) {
        ASSERT_EQ(b->GetWidth(), 150);
        ASSERT_EQ(b->GetHeight(), 100);
        const int32_t rows = SameRowsFromTheTop([&](int32_t x, int32_t y) { return b->GetPixel(x, y); },
                                                [&](int32_t x, int32_t y) { return full->GetPixel(x, y); }, 150, 100);
        EXPECT_GE(rows, c.leastRows) << "worker";
        EXPECT_LT(rows, 100) << "worker";
        // A TIFF's missing rows are opaque black.
        if (c.ext == std::string("tif")) EXPECT_EQ(b->GetPixel(75, 99), 0xFF000000u) << "worker";
      }
      // The image library's road.
      TImagingIO fullIO, io;
      auto fs = StreamOf(whole), cs = StreamOf(cut);
      ASSERT_TRUE(fullIO.LoadFromStream(*fs));
      const bool ok = io.LoadFromStream(*cs);
      EXPECT_EQ(ok, loads) << "library";
      if (!ok) continue;
      TIEBitmap& a = *io.IEBitmap();
      TIEBitmap& f = *fullIO.IEBitmap();
      ASSERT_EQ(a.Width(), 150);
      ASSERT_EQ(a.Height(), 100);
      const auto px = [](TIEBitmap& m) {
        return [&m](int32_t x, int32_t y) {
          const TRGB p = m.GetPixels_ie24RGB(x, y);
          return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
        };
      };
      const int32_t rows = SameRowsFromTheTop(px(a), px(f), 150, 100);
      EXPECT_GE(rows, c.leastRows) << "library";
      EXPECT_LT(rows, 100) << "library";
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
