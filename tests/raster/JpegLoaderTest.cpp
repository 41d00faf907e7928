// The two JPEG plug-ins: the fast decoder's scale choice, probe and allocator protocol,
// and the image library's reader behind it with its retries at smaller sizes.
#include "raster/ImageLoader.JPG.IPP.h"

#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "imaging/core/codeclib/IEJpegParallel.h"
#include "imaging/core/codeclib/iejpeg_c.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/ImageLoader.JPG.Imaging.h"
#include "tests/raster/ImageIOTestSupport.h"

namespace jpeg_loader_test {

using namespace imageiotest;

namespace {

class JpegLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterServices();
    Dir = new testsupport::TempDir();
    Photo = MakePicture(*Dir, "photo.jpg",
                        "im = Image.new('RGB', (640, 480))\n"
                        "im.putdata([((x * 3) % 256, (y * 5) % 256, (x + y) % 256) for y in range(480) for x in range(640)])\n"
                        "im.save(out, quality=90)");
    Cmyk = MakePicture(*Dir, "cmyk.jpg", "Image.new('CMYK', (40, 30), (0, 255, 255, 0)).save(out, quality=95)");
    Png = MakePicture(*Dir, "p.png", "Image.new('RGB', (4, 4), (1, 2, 3)).save(out)");
  }
  static void TearDownTestSuite() { delete Dir; }
  static testsupport::TempDir* Dir;
  static std::string Photo, Cmyk, Png;
};
testsupport::TempDir* JpegLoaderTest::Dir = nullptr;
std::string JpegLoaderTest::Photo, JpegLoaderTest::Cmyk, JpegLoaderTest::Png;

// Runs plug-in P alone on Bytes.
template <class P>
bool RunPlugin(const std::string& Bytes, TImageLoader& Loader, TCountingAllocator& A, TMemoryStream** Keep = nullptr) {
  auto s = StreamOf(Bytes);
  P plugin;
  plugin.SetStream(s.get(), false);
  plugin.SetInfo(&Loader);
  const bool ok = plugin.Load(A.Allocator());
  if (Keep) *Keep = s.release();
  return ok;
}

TEST(UICScale, SmallestEighthCoveringTheDesiredSize) {
  struct Case {
    int32_t W, H, DW, DH, N;
  } cases[] = {
      {6000, 4000, 256, 256, 1}, {6000, 4000, 0, 0, 8},     {640, 480, 320, 240, 4}, {640, 480, 321, 240, 5},
      {640, 480, 256, 256, 5},   {640, 480, 2000, 10, 8},   {640, 480, 0, 300, 5},   {640, 480, 80, 0, 1},
      {7, 7, 1, 1, 1},           {640, 480, -5, -5, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(UICScaleEighths(c.W, c.H, c.DW, c.DH), c.N) << c.DW << "x" << c.DH;
}

TEST_F(JpegLoaderTest, FastDecoderLoadsAtTheChosenScaleIntoTheAllocator) {
  TImageLoader l;
  l.SetDesiredSize(320, 240);
  TCountingAllocator a;
  ASSERT_TRUE(RunPlugin<TIPPJpegLoaderPlugin>(Photo, l, a));
  ASSERT_EQ(a.Requests.size(), 1u);
  EXPECT_EQ(a.Requests[0].Width, 320);
  EXPECT_EQ(a.Requests[0].Height, 240);
  EXPECT_EQ(a.Requests[0].PitchBytes, 1280);
  EXPECT_EQ(l.ImageInfo()->OriginalWidth, 640) << "the file's own size";
  EXPECT_EQ(l.ImageInfo()->OriginalHeight, 480);
  for (uint32_t p : a.Pixels) ASSERT_EQ(p >> 24, 255u) << "every pixel opaque";
  // Through the loader: the capabilities of the plug-in that asked.
  auto s = StreamOf(Photo);
  TImageLoader full;
  full.SetStream(s.get(), "jpeg");
  IPtr<IBitmap32> b = full.LoadAsBitmap32();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 640);
  EXPECT_EQ(full.LoadInfo().LoaderCapabilities, lpcSetCanLoadDesiredSize | lpcSetCanLoadInAllocator);
}

TEST_F(JpegLoaderTest, FastDecoderDeclinesOtherStreamsWithThePositionKept) {
  for (const std::string* bytes : {&Png, &Cmyk}) {
    TImageLoader l;
    TCountingAllocator a;
    TMemoryStream* s = nullptr;
    EXPECT_FALSE(RunPlugin<TIPPJpegLoaderPlugin>(*bytes, l, a, &s));
    std::unique_ptr<TMemoryStream> owner(s);
    EXPECT_EQ(l.LoadError(), ileFormatNotSupported);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_TRUE(a.Requests.empty());
  }
  // The whole search: a CMYK file goes on to the image library's reader.
  TImageLoadError e = ileOk;
  IPtr<IBitmap32> b = Load(Cmyk, "jpg", &e);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 40);
  const TColor32 p = b->GetPixel(20, 15);
  EXPECT_GT(int((p >> 16) & 0xFF), 200) << std::hex << p;
  EXPECT_LT(int(p & 0xFF), 60) << std::hex << p;
  // A PNG named .jpg is no JPEG for either plug-in; the loader then reads it by its content.
  b = Load(Png, "jpg", &e);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(3, 3), 0xFF010203u);
}

TEST_F(JpegLoaderTest, RefusedMemoryStopsTheFastDecoder) {
  TImageLoader l;
  TCountingAllocator a;
  a.Refusals = 1;
  EXPECT_FALSE(RunPlugin<TIPPJpegLoaderPlugin>(Photo, l, a));
  EXPECT_EQ(a.Requests.size(), 1u);
  // Through the loader's bitmap allocator the refusal is the loader's error.
  IESetImageLimits(1000, 0);
  TImageLoadError e = ileOk;
  EXPECT_EQ(Load(Photo, "jpg", &e), nullptr);
  IEResetImageLimits();
  EXPECT_EQ(e, ileOutOfMemory);
}

TEST_F(JpegLoaderTest, CutShortJpegs) {
  // Cut before the image data: nothing to show.
  for (size_t cut : {size_t(2), size_t(20), size_t(400)}) {
    TImageLoadError e = ileOk;
    EXPECT_EQ(Load(Photo.substr(0, cut), "jpg", &e), nullptr) << cut;
    TImageLoader l;
    TCountingAllocator a;
    EXPECT_FALSE(RunPlugin<TImagingJpegLoaderPlugin>(Photo.substr(0, cut), l, a)) << cut;
  }
  // Cut inside the scan: the decoded rows on top, libjpeg's grey below, through both
  // plug-ins; never the allocator's own filling.
  TImageLoader wl;
  TCountingAllocator whole;
  ASSERT_TRUE(RunPlugin<TImagingJpegLoaderPlugin>(Photo, wl, whole));
  for (size_t cut : {Photo.size() / 2, Photo.size() - 300}) {
    SCOPED_TRACE(cut);
    TImageLoader l1, l2;
    TCountingAllocator fast, imaging;
    ASSERT_TRUE(RunPlugin<TIPPJpegLoaderPlugin>(Photo.substr(0, cut), l1, fast));
    ASSERT_TRUE(RunPlugin<TImagingJpegLoaderPlugin>(Photo.substr(0, cut), l2, imaging));
    EXPECT_EQ(l2.ImageInfo()->OriginalWidth, 640);
    for (const TCountingAllocator* a : {&fast, &imaging}) {
      ASSERT_EQ(a->Pixels.size(), size_t(640 * 480));
      EXPECT_TRUE(std::equal(a->Pixels.begin(), a->Pixels.begin() + 640 * 8, whole.Pixels.begin()));
      EXPECT_EQ(std::count(a->Pixels.begin(), a->Pixels.end(), 0xAAAAAAAAu), 0);
      // At half the file the last row lies past the cut: grey, opaque.
      if (cut == Photo.size() / 2) {
        EXPECT_EQ(std::count(a->Pixels.end() - 640, a->Pixels.end(), 0xFF808080u), 640);
      }
    }
    TImageLoadError e = ileGeneric;
    IPtr<IBitmap32> b = Load(Photo.substr(0, cut), "jpg", &e);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(e, ileOk);
    if (cut == Photo.size() / 2) {
      EXPECT_EQ(b->GetPixel(639, 479), 0xFF808080u);
    }
  }
}

TEST_F(JpegLoaderTest, UICStreamForwardsAndSwallowsFailures) {
  auto s = StreamOf("abcdef");
  IPtr<IUICStream> u(Make<TUICStream>(s.get(), false));
  uint8_t buf[4] = {};
  uint64_t n = 0, pos = 0, size = 0;
  EXPECT_EQ(u->Read(buf, 4, n), stOk);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(u->Seek(0, soUICBeginning), stOk);
  EXPECT_EQ(u->Position(pos), stOk);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(u->Seek(-1, soUICEnd), stOk);
  EXPECT_EQ(u->Read(buf, 4, n), stOk);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 'f');
  EXPECT_EQ(u->Size(size), stOk);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(u->Seek(0, TUICSeekOrigin(7)), stOk) << "an unknown origin does nothing";
  struct TThrowing : TMemoryStream {
    int32_t Read(void*, int32_t) override { throw EReadError("broken"); }
  } bad;
  IPtr<IUICStream> v(Make<TUICStream>(&bad, false));
  EXPECT_EQ(v->Read(buf, 4, n), stFail);
  EXPECT_EQ(n, 0u);
}

TEST_F(JpegLoaderTest, LibraryReaderRetriesAtHalfTheDesiredSize) {
  // Every refusal halves the desired size, at most five attempts in all.
  TImageLoader l;
  l.SetDesiredSize(640, 480);
  TCountingAllocator a;
  a.Refusals = 2;
  EXPECT_TRUE(RunPlugin<TImagingJpegLoaderPlugin>(Photo, l, a));
  ASSERT_EQ(a.Requests.size(), 3u);
  EXPECT_EQ(a.Requests[0].Width, 640);
  EXPECT_EQ(a.Requests[1].Width, 320);
  EXPECT_EQ(a.Requests[2].Width, 160);
  EXPECT_EQ(a.Requests[2].Height, 120);
  EXPECT_EQ(l.ImageInfo()->OriginalWidth, 640);
  TImageLoader none;
  TCountingAllocator refuse;
  refuse.Refusals = 100;
  EXPECT_FALSE(RunPlugin<TImagingJpegLoaderPlugin>(Photo, none, refuse));
  EXPECT_EQ(refuse.Requests.size(), 5u);
}

TEST_F(JpegLoaderTest, BothReadersAgreeOnAFullSizeLoad) {
  TImageLoader a1, a2;
  TCountingAllocator fast, lib;
  ASSERT_TRUE(RunPlugin<TIPPJpegLoaderPlugin>(Photo, a1, fast));
  ASSERT_TRUE(RunPlugin<TImagingJpegLoaderPlugin>(Photo, a2, lib));
  ASSERT_EQ(fast.Pixels.size(), lib.Pixels.size());
  int64_t worst = 0;
  for (size_t i = 0; i < fast.Pixels.size(); ++i)
    for (int sh = 0; sh < 32; sh += 8)
      worst = std::max<int64_t>(worst, std::abs(int(fast.Pixels[i] >> sh & 0xFF) - int(lib.Pixels[i] >> sh & 0xFF)));
  EXPECT_LE(worst, 2);
}

// A photo-like picture of 1700 x 1300 (above the size decoded on several threads): a
// gradient with seeded noise, as array "a" of the Python snippet; Gray makes it one channel.
std::string NoisyPicture(int Seed, bool Gray) {
  return "import numpy as np, io, subprocess\n"
         "r = np.random.default_rng(" + std::to_string(Seed) + ")\n"
         "y, x = np.mgrid[0:1300, 0:1700]\n"
         "base = np.stack([x * 255 // 1700, y * 255 // 1300, (x + y) * 255 // 3000], -1)\n"
         "a = np.clip(base + r.normal(0, 20, (1300, 1700, 3)), 0, 255).astype(np.uint8)\n" +
         std::string(Gray ? "a = a[:, :, 0]\n" : "");
}

// Large baseline JPEGs are decoded on several threads with exactly the rows libjpeg gives
// alone, for every sampling layout; what that reader does not take (progressive scans,
// restart markers, data cut short, small pictures) is decoded alone, with the same result.
TEST_F(JpegLoaderTest, ThreadedDecodeGivesTheRowsOfOneThread) {
  const std::string cjpeg = "b = io.BytesIO(); Image.fromarray(a).save(b, 'PPM')\n"
                            "open(out, 'wb').write(subprocess.run(['/usr/bin/cjpeg', '-quality', '85', ";
  struct Case {
    const char* Name;
    int Seed;
    bool Gray;
    std::string Save;
    int Threaded;  // 1 threaded, 0 alone, -1 either
  } cases[] = {
      {"444.jpg", 1, false, "Image.fromarray(a).save(out, quality=95, subsampling=0)", true},
      {"420.jpg", 2, false, "Image.fromarray(a).save(out, quality=90, subsampling=2)", true},
      {"422.jpg", 3, false, "Image.fromarray(a).save(out, quality=80, subsampling=1)", true},
      {"gray.jpg", 4, true, "Image.fromarray(a).save(out, quality=85)", true},
      {"odd.jpg", 5, false, "Image.fromarray(np.ascontiguousarray(a[:1299, :1699])).save(out, quality=90, subsampling=2)", true},
      {"cjpeg.jpg", 6, false, cjpeg + "'-sample', '2x1'], input=b.getvalue(), capture_output=True, check=True).stdout)", true},
      {"progressive.jpg", 7, false, "Image.fromarray(a).save(out, quality=90, progressive=True)", false},
      {"restart.jpg", 8, false, cjpeg + "'-restart', '1'], input=b.getvalue(), capture_output=True, check=True).stdout)", false},
      {"cut.jpg", 9, false, "b = io.BytesIO(); Image.fromarray(a).save(b, 'JPEG', quality=90)\n"
                            "open(out, 'wb').write(b.getvalue()[:len(b.getvalue()) * 2 // 3])", false},
      {"small.jpg", 10, false, "Image.fromarray(np.ascontiguousarray(a[:1000, :1000])).save(out, quality=90)", false},
      // Damaged inside the scan: whatever libjpeg makes of it, with or without warnings.
      {"damaged.jpg", 11, false, "b = io.BytesIO(); Image.fromarray(a).save(b, 'JPEG', quality=90)\n"
                                 "d = bytearray(b.getvalue())\n"
                                 "for i in range(len(d) // 3, len(d) * 2 // 3, 50021):\n"
                                 "    d[i] = 0x5A if d[i] != 0x5A and d[i - 1] != 0xFF else d[i]\n"
                                 "open(out, 'wb').write(bytes(d))", -1},
  };
  for (const Case& c : cases) {
    const std::string bytes = MakePicture(*Dir, c.Name, NoisyPicture(c.Seed, c.Gray) + c.Save);
    TImageLoader l1, l2;
    TCountingAllocator alone, threaded;
    SetJpegParallelDecoding(false);
    const bool ok1 = RunPlugin<TIPPJpegLoaderPlugin>(bytes, l1, alone);
    SetJpegParallelDecoding(true, true);
    const int64_t before = JpegParallelDecodes();
    const bool ok2 = RunPlugin<TIPPJpegLoaderPlugin>(bytes, l2, threaded);
    if (c.Threaded >= 0) {
      EXPECT_EQ(JpegParallelDecodes() - before, c.Threaded) << c.Name;
    }
    EXPECT_EQ(ok1, ok2) << c.Name;
    ASSERT_EQ(alone.Pixels.size(), threaded.Pixels.size()) << c.Name;
    size_t differ = 0;
    for (size_t i = 0; i < alone.Pixels.size(); ++i) differ += alone.Pixels[i] != threaded.Pixels[i];
    EXPECT_EQ(differ, 0u) << c.Name << ": pixels unlike libjpeg's alone";
  }
  SetJpegParallelDecoding(true);
}

// Bytes read by libjpeg straight from memory.
struct TJpegBytes {
  const std::string* Bytes;
  size_t Pos = 0;
  static int Read(void* Ctx, void* Buf, size_t N, size_t* Got) {
    TJpegBytes& b = *static_cast<TJpegBytes*>(Ctx);
    const size_t n = std::min(N, b.Bytes->size() - b.Pos);
    std::memcpy(Buf, b.Bytes->data() + b.Pos, n);
    b.Pos += n;
    *Got = n;
    return 1;
  }
  static int Write(void*, const void*, size_t) { return 0; }
};

// The threaded reader on its own, with stretches small enough for pictures of a few KB:
// what it decodes is libjpeg's rows alone; what it declines (progressive, restart markers,
// data cut short) it leaves to libjpeg, and at the default stretch small files are declined.
TEST_F(JpegLoaderTest, SmallStretchesDecodeSmallFilesAsLibjpegAlone) {
  const std::string noisy = "import numpy as np, io, subprocess\n"
                            "r = np.random.default_rng(3)\n"
                            "y, x = np.mgrid[0:150, 0:203]\n"
                            "a = np.clip(np.stack([x, y, x + y], -1) + r.normal(0, 20, (150, 203, 3)), 0, 255)"
                            ".astype(np.uint8)\n";
  const std::string cjpeg = "b = io.BytesIO(); Image.fromarray(a).save(b, 'PPM')\n"
                            "open(out, 'wb').write(subprocess.run(['/usr/bin/cjpeg', '-quality', '85', ";
  struct Case {
    const char* Name;
    std::string Save;
    size_t Stretch;
    bool Threaded;
  } cases[] = {
      {"s444.jpg", "Image.fromarray(a).save(out, quality=95, subsampling=0)", 512, true},
      {"s420.jpg", "Image.fromarray(a).save(out, quality=90, subsampling=2)", 512, true},
      {"s422.jpg", "Image.fromarray(a).save(out, quality=80, subsampling=1)", 64, true},
      {"sgray.jpg", "Image.fromarray(np.ascontiguousarray(a[:, :, 0])).save(out, quality=85)", 1, true},
      {"s21.jpg", cjpeg + "'-sample', '2x1'], input=b.getvalue(), capture_output=True, check=True).stdout)", 512, true},
      {"sdefault.jpg", "Image.fromarray(a).save(out, quality=90)", 0, false},
      {"sprog.jpg", "Image.fromarray(a).save(out, quality=90, progressive=True)", 512, false},
      {"srst.jpg", cjpeg + "'-restart', '1'], input=b.getvalue(), capture_output=True, check=True).stdout)", 512, false},
      {"scut.jpg", "b = io.BytesIO(); Image.fromarray(a).save(b, 'JPEG', quality=90)\n"
                   "open(out, 'wb').write(b.getvalue()[:len(b.getvalue()) * 2 // 3])", 512, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = MakePicture(*Dir, c.Name, noisy + c.Save);
    std::vector<uint8_t> rows[2];
    bool ok = false;
    for (int pass = 0; pass < 2; ++pass) {
      TJpegBytes src{&bytes};
      iej_decomp* d = iej_d_new(iej_io{&src, TJpegBytes::Read, TJpegBytes::Write}, 0, 0);
      ASSERT_NE(d, nullptr);
      int header = 0;
      ASSERT_TRUE(iej_d_read_header(d, 1, &header) && iej_d_start(d)) << c.Name;
      const jpeg_decompress_struct* info = iej_d_info(d);
      const size_t width = size_t(info->output_width) * size_t(info->output_components);
      const unsigned height = info->output_height;
      rows[pass].assign(width * height, 0xA5);
      if (pass == 0) {
        for (unsigned y = 0, got = 0; y < height; y += got) {
          unsigned char* row = rows[0].data() + y * width;
          ASSERT_TRUE(iej_d_read_rows(d, &row, 1, &got) && got == 1) << c.Name;
        }
      } else {
        SetJpegParallelDecoding(true, true);
        SetJpegParallelMinStretch(c.Stretch);
        ok = DecodeJpegRowsParallel(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info, 3,
                                    [&](int32_t y) { return rows[1].data() + size_t(y) * width; }, nullptr);
        SetJpegParallelMinStretch(0);
        SetJpegParallelDecoding(true);
      }
      iej_d_free(d);
    }
    EXPECT_EQ(ok, c.Threaded) << c.Name;
    if (ok) {
      EXPECT_TRUE(rows[0] == rows[1]) << c.Name << ": rows unlike libjpeg's alone";
    }
  }
}

// Page faults of this process so far.
long PageFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// A threaded decode keeps its memory for the next: the file's bytes, the scan data and the
// MCU starts of a photo decoded again are pages already in, not thousands of fresh ones to
// fault in (each fault is costly on a virtual machine that hands freed memory back to its
// host).
TEST_F(JpegLoaderTest, ThreadedDecodesKeepTheirMemoryForTheNext) {
  const std::string bytes =
      MakePicture(*Dir, "again.jpg", NoisyPicture(1, false) + "Image.fromarray(a).save(out, quality=100, subsampling=0)");
  const long filePages = long(bytes.size() / 4096);
  ASSERT_GT(filePages, 1000) << "a photo of some megabytes";
  TJpegBytes src{&bytes};
  iej_decomp* d = iej_d_new(iej_io{&src, TJpegBytes::Read, TJpegBytes::Write}, 0, 0);
  ASSERT_NE(d, nullptr);
  int header = 0;
  ASSERT_TRUE(iej_d_read_header(d, 1, &header) && iej_d_start(d));
  const jpeg_decompress_struct* info = iej_d_info(d);
  const size_t width = size_t(info->output_width) * size_t(info->output_components);
  std::vector<uint8_t> rows(width * info->output_height, 0xA5);
  SetJpegParallelDecoding(true, true);
  auto decode = [&] {
    TJpegParallelBytes file;
    uint8_t* data = file.Resize(bytes.size());
    if (!data) return false;
    std::memcpy(data, bytes.data(), bytes.size());
    return DecodeJpegRowsParallel(data, bytes.size(), info, 2,
                                  [&](int32_t y) { return rows.data() + size_t(y) * width; }, nullptr);
  };
  long faults[3] = {};
  for (long& f : faults) {
    const long before = PageFaults();
    EXPECT_TRUE(decode());
    f = PageFaults() - before;
  }
  SetJpegParallelDecoding(true);
  iej_d_free(d);
  // A decode that takes fresh memory faults in two file sizes at least (the file and its scan
  // data); the first one may (unless an earlier test left buffers), the later ones find them
  // in and fault only in libjpeg's own small buffers and the threads' stacks.
  EXPECT_LT(faults[1], filePages / 2) << "first " << faults[0];
  EXPECT_LT(faults[2], filePages / 2) << "first " << faults[0];
}

}  // namespace

}  // namespace jpeg_loader_test
