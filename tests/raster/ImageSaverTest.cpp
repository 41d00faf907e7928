// The savers: choosing the plug-in, the JPEG options, composing onto the background, and
// saves that fail without destroying what was there.
#include "raster/ImageSaver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "imaging/core/util/IEImageLimits.h"
#include "raster/ImageSaver.JPG.Imaging.h"
#include "raster/ImageSaver.PNG.Imaging.h"
#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/TestSupport.h"

namespace image_saver_test {

using namespace imageiotest;

namespace {

// The fixture has no data of its own: the services are registered once for the suite, and tests
// build their own savers, streams and folders. Process-wide settings such as the image limits or a
// simulated in-place fault must be put back by the test that changes them, or the next test runs
// under them.
class ImageSaverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
};

// C reads as 0xAARRGGBB, so 0x80FF0000 is red at about half opacity.
IPtr<IBitmap32> Filled(int32_t W, int32_t H, TColor32 C) {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(W, H);
  b->Clear(C);
  return b;
}

// Accepts at most Capacity bytes in all (a full disk).
struct TFullStream : TMemoryStream {
  explicit TFullStream(int64_t C) : Capacity(C) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // Room is counted from the stream's size, not its position, so once the stream is full even a
    // write over earlier bytes gets 0. With Capacity 100 and 96 bytes held, a write of 10 stores
    // 4.
    const int64_t room = std::max<int64_t>(0, Capacity - GetSize());
    const int32_t n = int32_t(std::min<int64_t>(count, room));
    // The short count is returned and nothing is thrown: a saver notices the full disk only by
    // comparing the result with what it asked for.
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }
  int64_t Capacity;
};

// Copies the whole stream whatever its position. The explicit length matters, because picture data
// contains zero bytes that would end a C string.
std::string Bytes(TMemoryStream& s) { return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize())); }

TEST_F(ImageSaverTest, FormatsByNameExtensionAndMimeType) {
  // Extensions and MIME types go through the same lookup, and letter case does not count.
  for (const char* f : {"jpg", "JPEG", "image/jpeg", "bmp", "image/x-windows-bmp", "Image/BMP", "png", "image/PNG"})
    EXPECT_TRUE(TImageSaver::SupportsFormat(f)) << f;
  // A dot is not stripped here: ".jpg" is unknown although "jpg" is known.
  for (const char* f : {"gif", "tiff", ".jpg", ""}) EXPECT_FALSE(TImageSaver::SupportsFormat(f)) << f;
  testsupport::TempDir dir;
  TImageSaver s;
  s.SetFileName(dir.File("photo.Jpeg"));
  EXPECT_EQ(s.Format(), "jpeg");
  s.SetFileName(dir.File("archive.tar.GZ"));
  EXPECT_EQ(s.Format(), "gz") << "the extension: after the last dot";
  // A format set after the file name replaces the one taken from the extension. The save below
  // therefore writes a JPEG under the name archive.tar.GZ, and the name itself stays as given.
  s.SetFormat("image/JPEG");
  EXPECT_EQ(s.Format(), "image/jpeg");
  ASSERT_TRUE(s.SaveBitmap32(Filled(4, 4, 0xFF00FF00u)));
  EXPECT_TRUE(std::filesystem::exists(dir.File("archive.tar.GZ")));
}

TEST_F(ImageSaverTest, FileNamesWithSeveralDotsSaveByTheirExtension) {
  struct Case {
    const char* Name;
    const char* Format;
    const char* Magic;  // the first bytes of the written file
  } cases[] = {
      {"out.v2.png", "png", "\x89PNG"},
      {"IMG.2024.01.JPG", "jpg", "\xFF\xD8\xFF"},
      {"a.b.c.d.Bmp", "bmp", "BM"},
      {".hidden.jpeg", "jpeg", "\xFF\xD8\xFF"},
      {"trailing.", "", nullptr},
      {"noextension", "", nullptr},
  };
  testsupport::TempDir dir;
  // The folder has a dot in its own name. A search for the last dot of the whole path would find
  // "png/noextension" in "folder.v1.png/noextension"; the expected format there is empty.
  std::filesystem::create_directories(dir.File("folder.v1.png"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each name is tried directly in the temporary folder and again below the dotted folder, with
    // the same result expected.
    for (const std::string& path : {dir.File(c.Name), dir.File(std::string("folder.v1.png/") + c.Name)}) {
      TImageSaver s;
      s.SetFileName(path);
      EXPECT_EQ(s.Format(), c.Format);
      const bool saved = s.SaveBitmap32(Filled(3, 2, 0xFF336699u));
      EXPECT_EQ(saved, c.Magic != nullptr);
      if (!c.Magic) {
        EXPECT_EQ(s.LastError(), iseFormatNotRegistered);
        continue;
      }
      // The saver is still alive here, so the finished file must be in place when SaveBitmap32
      // returns, not only once the saver is destroyed.
      std::ifstream f(path, std::ios::binary);
      const std::string head((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // None of the magics contains a zero byte, so building the string from the C string keeps
      // them whole: 4 bytes for PNG, 3 for JPEG, 2 for BMP.
      const std::string want = c.Magic;
      EXPECT_EQ(head.substr(0, want.size()), want);
    }
  }
}

TEST_F(ImageSaverTest, UnknownFormatsFailAndLeaveNoFile) {
  testsupport::TempDir dir;
  TImageSaver s;
  s.SetFileName(dir.File("x.gif"));
  EXPECT_FALSE(s.SaveBitmap32(Filled(2, 2, 0xFFFFFFFFu)));
  EXPECT_EQ(s.LastError(), iseFormatNotRegistered);
  EXPECT_EQ(s.Stream(), nullptr) << "the owned stream is closed";
  // Checked while the saver still exists, so a temporary file that only its destructor removed
  // would show up here.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(ImageSaverTest, JpegQualityFromTheOptions) {
  struct Case {
    const char* Options;
    // The fraction becomes a percentage held within 1 to 100: 0.8 gives 80, while 80 is read as a
    // fraction far above 1 and gives 100. A missing key or unreadable JSON gives 50. A key that is
    // present with a string value gives 1, the same as a quality of 0.
    int32_t Quality;
  } cases[] = {{"", 50},
               {"{\"quality\": 0.8}", 80},
               {"{\"quality\": 1.5}", 100},
               {"{\"quality\": -1}", 1},
               {"{}", 50},
               {"{\"progressive\": true}", 50},
               {"{\"quality\": 0}", 1},
               {"{\"quality\": 80}", 100},
               {"{\"quality\": 0.9}", 90},
               {"{\"quality\": \"0.8\"}", 1},
               {"not json", 50}};
  for (const Case& c : cases) {
    TImageSaver s;
    s.SetOptions(std::string(c.Options));
    EXPECT_EQ(TImagingJpgImageSaverPlugin::QualityFor(TImageSaverPlugin::ParseOptions(s)), c.Quality) << c.Options;
  }
  // The parameters are filled without a saver or a picture, which lets the test look at settings
  // that a written file would show only indirectly.
  TIOParamsVals p(nullptr);
  TImagingJpgImageSaverPlugin::FillParams(ParseJSONText("{\"progressive\": true}"), p);
  EXPECT_TRUE(p.JPEG_Progressive);
  EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
  EXPECT_TRUE(p.JPEG_OptimalHuffman);
  EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_YCbCr);
}

TEST_F(ImageSaverTest, JpegComposesOntoTheBackgroundAndLeavesTheSourceBlending) {
  struct Case {
    const char* Options;
    // Ranges, because JPEG is lossy. 4278190080 is 0xFF000000, black: red at alpha 0x80 over it
    // gives about 128 red and no green. Without "bgcolor" the expected background is white, which
    // leaves red at 255 and lifts green to about 127.
    int MinRed, MaxRed, MinGreen, MaxGreen;
  } cases[] = {{"{\"bgcolor\": 4278190080}", 120, 135, 0, 6}, {"{}", 250, 255, 120, 135}};
  for (const Case& c : cases) {
    IPtr<IBitmap32> src = Filled(16, 16, 0x80FF0000u);
    TMemoryStream out;
    TImageSaver s;
    s.SetStream(&out);
    s.SetFormat("jpg").SetOptions(std::string(c.Options));
    ASSERT_TRUE(s.SaveBitmap32(src)) << c.Options;
    // Composing onto a background depends on the bitmap's draw and combine modes, so the caller's
    // bitmap must come out of the save with the modes it had.
    EXPECT_EQ(src->GetDrawMode(), dmBlend);
    EXPECT_EQ(src->GetCombineMode(), cmMerge);
    // The stream was not the saver's: it stays open and usable.
    out.Write("x", 1);
    IPtr<IBitmap32> back = Load(Bytes(out), "jpg");
    ASSERT_NE(back, nullptr);
    const TColor32 p = back->GetPixel(8, 8);
    EXPECT_GE(int((p >> 16) & 0xFF), c.MinRed) << c.Options << std::hex << p;
    EXPECT_LE(int((p >> 16) & 0xFF), c.MaxRed) << c.Options << std::hex << p;
    EXPECT_GE(int((p >> 8) & 0xFF), c.MinGreen) << c.Options << std::hex << p;
    EXPECT_LE(int((p >> 8) & 0xFF), c.MaxGreen) << c.Options << std::hex << p;
  }
}

// A picture with detail at every scale, so that standard and optimal Huffman tables give
// files of clearly different sizes.
IPtr<IBitmap32> Textured(int32_t W, int32_t H) {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(W, H);
  // One pointer runs through the whole picture, so the rows must lie one after another without
  // padding.
  TColor32* p = b->GetBits();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The unsigned products wrap on purpose, which scatters the bits. The signed x * y stays in
      // range for the sizes used here: 6143 * 4095 is about 25 million.
      const uint32_t n = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u + uint32_t(x * y));
      // Red changes in blocks of 24 x 16 pixels and green from pixel to pixel. Blue adds the
      // hash's top five bits (0 to 31) to a ramp of 0 to 199, so it peaks at 230 and does not
      // wrap.
      const uint32_t r = uint32_t(x / 24 + y / 16) & 0xFF, g = uint32_t(x ^ y) & 0xFF, bl = (n >> 27) + uint32_t(y % 200);
      *p++ = 0xFF000000u | r << 16 | g << 8 | (bl & 0xFF);
    }
  return b;
}

int64_t FileBytes(const std::string& Path) { return int64_t(std::filesystem::file_size(Path)); }

// The size of Path with its Huffman tables made optimal by jpegtran (the same coefficients).
int64_t OptimisedBytes(const std::string& Path) {
  int status = 0;
  // The shell creates the .opt file even when jpegtran fails, so success is judged by the exit
  // status and not by the file being there.
  imageiotest::Run("/usr/bin/jpegtran -optimize -copy all '" + Path + "' > '" + Path + ".opt'", status);
  EXPECT_EQ(status, 0);
  // With -1 the callers' check "ours <= optimal + 64" fails as well, so a broken tool cannot pass
  // for an optimal file.
  return status == 0 ? FileBytes(Path + ".opt") : -1;
}

TEST_F(ImageSaverTest, AJpegOfACameraSizedPictureHasOptimalTablesAndCostsItsCoefficients) {
  // 6144 x 4096 (25 MP, 100 MB at 32 bits). Optimal Huffman tables keep every quantised
  // coefficient (75 MB at the default subsampling) for a second pass: that buffer is the
  // cost of the result, and the file is as small as jpegtran -optimize makes it (standard
  // tables give 10 to 47 per cent more for camera photos).
  const int32_t w = 6144, h = 4096;
  IPtr<IBitmap32> src = Textured(w, h);
  testsupport::TempDir dir;
  const std::string path = dir.File("large.jpg");
  bool saved = false;
  // The source is built before the measurement, so its 100 MB do not count as growth. The saver is
  // created and destroyed inside, so all it takes does count.
  const int64_t grew = testsupport::PeakResidentGrowth([&] {
    TImageSaver s;
    s.SetFileName(path);
    s.SetOptions(std::string("{\"quality\": 0.9}"));
    saved = s.SaveBitmap32(src);
  });
  ASSERT_TRUE(saved);
  // At 4:2:0 a pixel has 1.5 samples on average, each a 2-byte coefficient: 3 bytes per pixel,
  // here 75,497,472.
  const int64_t coefficients = int64_t(w) * h * 3;
  // 32 MB are left for everything else. A second 32-bit copy of the picture, about 100 MB, would
  // break the bound.
  EXPECT_LT(grew, coefficients + (int64_t(32) << 20));
  const int64_t ours = FileBytes(path), optimal = OptimisedBytes(path);
  EXPECT_LE(ours, optimal + 64) << "standard tables: jpegtran -optimize made " << ours << " bytes " << optimal;
  int status = 0;
  // An independent reader opens the file, so a mistake shared by this program's own saver and
  // loader would not go unnoticed. It prints a line such as "(6144, 4096) (250, 104, 90)", which
  // sscanf takes apart below.
  const std::string seen = imageiotest::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                   "'); print(im.size, im.convert('RGB').getpixel((3000, 2000)))\"",
                               status);
  ASSERT_EQ(status, 0);
  int r = 0, g = 0, b = 0, pw = 0, ph = 0;
  ASSERT_EQ(std::sscanf(seen.c_str(), "(%d, %d) (%d, %d, %d)", &pw, &ph, &r, &g, &b), 5) << seen;
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  // At (3000, 2000) red is 3000 / 24 + 2000 / 16 = 250 and green is (3000 ^ 2000) & 0xFF = 104.
  // The tolerance of 24 allows for lossy coding; blue, which carries the noise, is not compared.
  const TColor32 want = src->GetPixel(3000, 2000);
  EXPECT_NEAR(r, int((want >> 16) & 0xFF), 24);
  EXPECT_NEAR(g, int((want >> 8) & 0xFF), 24);
}

TEST_F(ImageSaverTest, AJpegWhoseCoefficientsPassTheImageLimitIsSavedWithStandardTables) {
  // The coefficient buffer is bounded like any picture: past the image byte limit (here
  // 24 MB; 1 GiB by default) the picture is still saved, with the standard tables, instead
  // of the save failing. Within the limit the tables are optimal.
  const int32_t w = 2048, h = 2048;  // 12 MB of coefficients, 16 MB at 32 bits
  IPtr<IBitmap32> src = Textured(w, h);
  testsupport::TempDir dir;
  struct Case {
    // In bytes; 0 leaves the default limits in force.
    uint64_t Limit;
    bool Optimal;
  };
  for (const Case& c : {Case{0, true}, Case{uint64_t(24) << 20, false}}) {
    IEResetImageLimits();
    if (c.Limit) IESetImageLimits(0, c.Limit);
    const std::string path = dir.File("limit" + std::to_string(c.Limit) + ".jpg");
    TImageSaver s;
    s.SetFileName(path);
    s.SetOptions(std::string("{\"quality\": 0.9}"));
    const bool saved = s.SaveBitmap32(src);
    // Reset before the ASSERT, which leaves the test at once when it fails and would otherwise
    // carry the small limit into later tests.
    IEResetImageLimits();
    ASSERT_TRUE(saved) << c.Limit;
    const int64_t ours = FileBytes(path), optimal = OptimisedBytes(path);
    // The margins keep the two outcomes apart: optimal tables may cost at most 64 bytes more than
    // jpegtran's result, standard tables must cost over 2 per cent more.
    if (c.Optimal) EXPECT_LE(ours, optimal + 64) << c.Limit;
    else EXPECT_GT(ours, optimal + optimal / 50) << c.Limit;
  }
}

TEST_F(ImageSaverTest, PngOptions) {
  struct Case {
    const char* Options;
    // Runs against the quality: 0 asks for level 9, 0.5 for 5, and 7, being above the range, for 0
    // like a full quality. Without the key the level is 0 too.
    int32_t Level;
    // Filter names match in any letter case. An unknown name or a number, such as 3, falls back to
    // no filter and does not fail the save; likewise "interlaced" must be a JSON boolean, and 1
    // counts as false.
    TIOPNGFilter Filter;
    bool Interlaced;
  } cases[] = {{"", 0, ioPNG_FILTER_NONE, false},
               {"{\"quality\": 0.5}", 5, ioPNG_FILTER_NONE, false},
               {"{\"quality\": 0}", 9, ioPNG_FILTER_NONE, false},
               {"{\"quality\": 7}", 0, ioPNG_FILTER_NONE, false},
               {"{\"filter\": \"PAETH\"}", 0, ioPNG_FILTER_PAETH, false},
               {"{\"filter\": \"median\"}", 0, ioPNG_FILTER_NONE, false},
               {"{\"filter\": \"sub\", \"interlaced\": true}", 0, ioPNG_FILTER_SUB, true},
               {"{\"filter\": 3, \"interlaced\": 1}", 0, ioPNG_FILTER_NONE, false}};
  for (const Case& c : cases) {
    TImageSaver s;
    s.SetOptions(std::string(c.Options));
    TIOParamsVals p(nullptr);
    TImagingPngImageSaverPlugin::FillParams(TImageSaverPlugin::ParseOptions(s), p);
    EXPECT_EQ(p.PNG_Compression, c.Level) << c.Options;
    EXPECT_EQ(p.PNG_Filter, c.Filter) << c.Options;
    EXPECT_EQ(p.PNG_Interlaced, c.Interlaced) << c.Options;
    EXPECT_EQ(p.PNG_Background, (TRGB{255, 255, 255})) << c.Options;
  }
  TIOParamsVals p(nullptr);
  TImagingPngImageSaverPlugin::FillParams(
      ParseJSONText("{\"bgcolor\": 1193046, \"text\": {\"Title\": \"x\", \"Count\": 3, \"Author\": \"me\"}}"), p);
  // 1193046 is 0x123456, and its lowest byte, 0x56, comes first in the TRGB.
  EXPECT_EQ(p.PNG_Background, (TRGB{0x56, 0x34, 0x12}));
  // Only string members become text, so "Count": 3 is skipped and two of the three remain. The
  // ASSERT guards the Get(1) below.
  ASSERT_EQ(p.PNG_TextKeys().GetCount(), 2);
  EXPECT_EQ(p.PNG_TextValues().GetCount(), 2);
  std::vector<std::string> keys{p.PNG_TextKeys().Get(0), p.PNG_TextKeys().Get(1)};
  // Sorted first, so the test does not depend on the order in which the JSON object yields its
  // members.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Author", "Title"}));
}

TEST_F(ImageSaverTest, PngKeepsThePixelsAndTheirAlpha) {
  IPtr<IBitmap32> src = Filled(7, 5, 0x80FF8000u);
  src->SetPixel(6, 4, 0x00123456u);
  src->SetPixel(0, 0, 0xFF010203u);
  TMemoryStream out;
  TImageSaver s;
  s.SetStream(&out);
  s.SetFormat("image/png");
  ASSERT_TRUE(s.SaveBitmap32(src));
  IPtr<IBitmap32> back = Load(Bytes(out), "png");
  ASSERT_NE(back, nullptr);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{3, 2}}) EXPECT_EQ(back->GetPixel(x, y), src->GetPixel(x, y));
  // Only the alpha is compared: the colour under a fully transparent pixel cannot be seen and may
  // change on the way.
  EXPECT_EQ(back->GetPixel(6, 4) >> 24, 0u);
  // 60 bytes hold the PNG signature (8) and the IHDR chunk (25) but not the whole picture, so the
  // write runs short part-way and not at the first byte.
  TFullStream full(60);
  TImageSaver f;
  f.SetStream(&full);
  f.SetFormat("png");
  EXPECT_FALSE(f.SaveBitmap32(src)) << "a short write fails";
  TImageSaver e;
  e.SetStream(&out);
  e.SetFormat("png");
  EXPECT_FALSE(e.SaveBitmap32(NewBitmap32())) << "nothing to write";
  // Text keys the format cannot hold: a failed save or a valid file, never anything else.
  for (const char* o : {"{\"text\": {\"\": \"x\"}}", "{\"text\": {\" lead\": \"x\"}}"}) {
    TMemoryStream t;
    TImageSaver k;
    k.SetStream(&t);
    k.SetFormat("png").SetOptions(std::string(o));
    if (k.SaveBitmap32(src)) { EXPECT_NE(Load(Bytes(t), "png"), nullptr) << o; }
    else EXPECT_EQ(k.LastError(), iseGeneric) << o;
  }
}

// The resolution a file states, read by Python's imaging library (JFIF density, PNG pHYs):
// the saver's own when it names one, else the same default in both formats, never none.
TEST_F(ImageSaverTest, BothFormatsStateTheResolution) {
  testsupport::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values are rounded to whole dots per inch: 72.4 gives 72 and 600.6 gives 601. Zero, a negative
  // number, NaN and 0.2, which would round to 0, all give the default of 300.
  struct Case {
    double Given;
    int Stated;
  } cases[] = {{0, 300}, {300, 300}, {150, 150}, {72.4, 72}, {600.6, 601}, {-5, 300}, {nan, 300}, {0.2, 300}};
  std::string files;
  std::vector<std::string> want;
  int n = 0;
  for (const Case& c : cases)
    for (const char* format : {"png", "jpg"}) {
      // The running number keeps the names apart. Files and expected lines are added in the same
      // order, which is what lets the output be compared line by line.
      const std::string name = dir.File("r" + std::to_string(n++) + "." + format);
      TImageSaver s;
      s.SetFileName(name).SetResolution(c.Given);
      ASSERT_TRUE(s.SaveBitmap32(Filled(5, 3, 0xFF204060u))) << name;
      files += " '" + name + "'";
      want.push_back(std::to_string(c.Stated) + " " + std::to_string(c.Stated));
    }
  int status = 0;
  // One Python process reads all the files. A PNG stores whole pixels per metre, so 300 dpi comes
  // back as 11811 * 0.0254 = 299.9994, hence the rounding in the snippet. A file without a
  // resolution prints "0 0", and 2>&1 puts a Python error into the message of the ASSERT.
  const std::string out =
      imageiotest::Run(testsupport::Python() + " -c \"import sys\nfrom PIL import Image\nfor f in sys.argv[1:]:\n"
          "  d = Image.open(f).info.get('dpi', (0, 0))\n  print(round(d[0]), round(d[1]))\"" + files + " 2>&1",
          status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> got;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    got.push_back(out.substr(at, end - at));
  EXPECT_EQ(got, want);
}

TEST_F(ImageSaverTest, FailedSavesKeepTheExistingFile) {
  testsupport::TempDir dir;
  const std::string target = dir.File("out.jpg");
  testsupport::WriteFile(target, "the previous picture");
  {
    // The inner scope destroys the saver before the file is read, so the check also covers what
    // its destructor does.
    TImageSaver s;
    s.SetFileName(target);
    EXPECT_FALSE(s.SaveBitmap32(NewBitmap32())) << "an empty bitmap writes nothing";
  }
  EXPECT_EQ(testsupport::ReadFile(target), "the previous picture");
  {
    TImageSaver s;
    s.SetFileName(target);
    ASSERT_TRUE(s.SaveBitmap32(Filled(8, 8, 0xFF123456u)));
  }
  const std::string saved = testsupport::ReadFile(target);
  EXPECT_EQ(saved.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
  std::vector<std::string> names;
  // The whole folder is listed, so a leftover is found whatever its name.
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.jpg"}) << "no temporary file left behind";
  // A saver dropped without saving leaves the target alone too.
  {
    TImageSaver t;
    t.SetFileName(target);
  }
  EXPECT_EQ(testsupport::ReadFile(target), saved);
}

TEST_F(ImageSaverTest, SavesKeepLinksAndModes) {
  // The previous picture is a 0600 file reached through a relative link from another folder.
  for (const char* ext : {"jpg", "png", "bmp"}) {
    SCOPED_TRACE(ext);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "real");
    std::filesystem::create_directories(dir.Path() / "links");
    const std::string target = (dir.Path() / "real" / (std::string("p.") + ext)).string();
    const std::string link = (dir.Path() / "links" / (std::string("p.") + ext)).string();
    testsupport::WriteFile(target, "the previous picture");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The link's text is relative to the folder "links", so a save that resolved it against the
    // working directory would miss the file.
    std::filesystem::create_symlink(std::string("../real/p.") + ext, link);
    {
      TImageSaver s;
      s.SetFileName(link);
      ASSERT_TRUE(s.SaveBitmap32(Filled(8, 8, 0xFF123456u)));
    }
    // Renaming a new file over the link's own path would have put a regular file in its place and
    // left the old picture in "real".
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    int status = 0;
    // The width is read through the real path: 8 shows that the new picture arrived there, since
    // the old content was no picture at all.
    EXPECT_EQ(imageiotest::Run("/usr/bin/identify -format '%w' '" + target + "'", status), "8");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // new file created with default permissions would usually fail here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    size_t entries = 0;
    // The comma expression uses e only to keep the compiler from warning about it, then adds 1 for
    // each entry.
    for (auto& e : std::filesystem::directory_iterator(dir.Path() / "real")) entries += (void(e), 1);
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
  }
}

TEST_F(ImageSaverTest, ShortWritesFail) {
  for (const char* format : {"jpg", "bmp"}) {
    // No 64 x 64 picture fits in 100 bytes in either format; a JPEG's tables alone take more.
    TFullStream out(100);
    TImageSaver s;
    s.SetStream(&out);
    s.SetFormat(format);
    EXPECT_FALSE(s.SaveBitmap32(Filled(64, 64, 0xFF808080u))) << format;
    EXPECT_EQ(s.LastError(), iseGeneric) << format;
  }
}

// Stops simulating a fault of the in-place road when the case ends, however it ends.
struct TInPlaceFaultScope {
  TInPlaceFaultScope(int Error, int64_t After, bool AlsoRestore) {
    PlatformFiles::SimulateInPlaceFault(Error, After, AlsoRestore);
  }
  // The simulated fault is one process-wide setting, so these scopes must not be nested: the inner
  // one would switch off the outer one's fault too.
  ~TInPlaceFaultScope() { PlatformFiles::SimulateInPlaceFault(0, 0); }
};

// Every road a file save takes (a new file renamed over the old one; a file with two names,
// written in place) against every failure it can meet there (the file size limit while the
// picture is encoded; the in-place writing failing half-way, with the old bytes put back or
// not), in every format: the save reports failure, with the system's cause and what became
// of the old file. Until the result was decided after the commit, a failed commit in place
// passed for a good save.
TEST_F(ImageSaverTest, FailedSavesSayWhyOnEveryRoad) {
  enum TFailure { SizeLimit, InPlaceFault, InPlaceAndRestoreFault };
  struct Case {
    bool TwoNames;
    TFailure Failure;
    int Error;
    const char* Note;  // the start of what the cause says of the old file, after the system's words
  } cases[] = {
      {false, SizeLimit, EFBIG, ""},
      {true, SizeLimit, EFBIG, ""},
      {true, InPlaceFault, ENOSPC, "The file was being written in place; its old content was put back."},
      {true, InPlaceAndRestoreFault, ENOSPC, "The file is damaged"},
  };
  // At 3000 bytes the old content stays below the 4096-byte limit set further down, so the limit
  // stops the new picture and not the old bytes.
  const std::string old(3000, 'o');
  for (const char* ext : {"bmp", "png", "jpg"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ext) + (c.TwoNames ? ", two names" : ", one name") + ", failure " +
                   std::to_string(int(c.Failure)));
      testsupport::TempDir dir;
      const std::string target = dir.File(std::string("p.") + ext), twin = dir.File(std::string("twin.") + ext);
      testsupport::WriteFile(target, old);
      // A second hard link rules out the rename: a new file renamed over the target would leave
      // the twin with the old content.
      if (c.TwoNames) std::filesystem::create_hard_link(target, twin);
      // Random pixels: no format packs them below the limit.
      IPtr<IBitmap32> bitmap = Filled(160, 120, 0);
      // A fixed seed gives the same noise in every run. The shift by 8 leaves 24 bits for red,
      // green and blue, and the alpha is set to opaque.
      uint32_t seed = 7;
      for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) bitmap->SetPixel(x, y, 0xFF000000u | ((seed = seed * 1103515245u + 12345u) >> 8));
      TImageSaver s;
      s.SetFileName(target);
      // Starts as true, so the check below holds only if SaveBitmap32 really returned false.
      bool saved = true;
      {
        // At most one of the two is set. Both end with this block, so the checks below run without
        // the limit or the simulated fault.
        std::unique_ptr<testsupport::FileSizeLimit> limit;
        std::unique_ptr<TInPlaceFaultScope> fault;
        if (c.Failure == SizeLimit) limit = std::make_unique<testsupport::FileSizeLimit>(4096);
        else fault = std::make_unique<TInPlaceFaultScope>(c.Error, 1000, c.Failure == InPlaceAndRestoreFault);
        saved = s.SaveBitmap32(bitmap);
      }
      EXPECT_FALSE(saved);
      EXPECT_EQ(s.LastError(), iseGeneric);
      EXPECT_EQ(s.SystemError(), c.Error);
      const std::string cause = s.FailureCause();
      // rfind with position 0 looks only at the start: the cause must begin with the system's own
      // words for the error.
      EXPECT_EQ(cause.rfind(std::strerror(c.Error), 0), 0u) << cause;
      // The min keeps substr from throwing when the cause is shorter than the system's text.
      const std::string note = cause.substr(std::min(cause.size(), std::strlen(std::strerror(c.Error))));
      // The note begins at index 2, after two separating characters. With an empty Note, nothing
      // at all may follow the system's words.
      if (*c.Note) EXPECT_EQ(note.find(c.Note), 2u) << cause;
      else EXPECT_EQ(note, "") << cause;
      if (c.Failure != InPlaceAndRestoreFault) EXPECT_EQ(testsupport::ReadFile(target), old);
      // Both names must still lead to the same file, even where its content is damaged.
      if (c.TwoNames) EXPECT_TRUE(std::filesystem::equivalent(target, twin));
      if (c.Failure != InPlaceAndRestoreFault) {
        // Listed in sorted order, "p." before "twin.", to match SortedEntries.
        std::vector<std::string> want{std::string("p.") + ext};
        if (c.TwoNames) want.push_back(std::string("twin.") + ext);
        EXPECT_EQ(testsupport::SortedEntries(dir.Path()), want) << "nothing left beside the file";
      }
    }
}

// Options a saver would drop without a word (an unknown key, a value of another type, a
// filter name it does not know) are named; the ones it reads pass, and so do a number it
// clamps and text members it skips, as documented.
TEST_F(ImageSaverTest, OptionsProblemsAreNamed) {
  struct Case {
    // An extension or a MIME type. A format without a saver, such as "gif", lets any options pass
    // here, as there is no list of keys to hold them against.
    const char* Format;
    const char* Options;
    const char* Problem;  // a part of the text; "" when the options pass
  } cases[] = {
      {"jpg", "{\"quality\": 0.9, \"progressive\": true, \"bgcolor\": 4278190080}", ""},
      {"jpg", "{}", ""},
      {"image/jpeg", "{\"quality\": 1}", ""},
      {"png", "{\"quality\": 0, \"interlaced\": false, \"bgcolor\": -1, \"filter\": \"PAETH\", \"text\": {\"Title\": \"x\"}}",
       ""},
      {"bmp", "{}", ""},
      {"gif", "{\"anything\": 1}", ""},
      {"jpg", "{\"quality\": \"abc\"}", "\"quality\" of the jpg saver is a number (0 to 1)"},
      {"jpg", "{\"quality\": 1.5}", ""},
      {"png", "{\"text\": {\"Title\": \"x\", \"Count\": 3}}", ""},
      {"jpg", "{\"qualty\": 0.1}", "\"qualty\" is no option of the jpg saver (it reads \"quality\", \"progressive\""},
      {"jpg", "{\"progressive\": 1}", "true or false"},
      {"jpg", "{\"bgcolor\": \"red\"}", "\"bgcolor\" of the jpg saver is a whole number"},
      {"jpg", "{\"bgcolor\": 0.5}", "a whole number"},
      {"png", "{\"filter\": \"median\"}", "one of \"none\", \"sub\""},
      {"png", "{\"text\": \"x\"}", "an object of text members"},
      {"bmp", "{\"quality\": 0.5}", "no option of the bmp saver (it reads none)"},
      {"png", "[1]", "not a JSON object"},
      {"png", "{bad", "not a JSON object"},
  };
  for (const Case& c : cases) {
    // Needs neither a saver nor a stream, so options can be checked before anything is written.
    const std::string problem = TImageSaverPlugin::OptionsProblem(c.Format, c.Options);
    if (!*c.Problem) EXPECT_EQ(problem, "") << c.Format << " " << c.Options;
    else EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Format << " " << c.Options << ": " << problem;
  }
}

TEST_F(ImageSaverTest, BmpSaverWritesTheBitmapsOwnForm) {
  IPtr<IBitmap32> src = Filled(3, 2, 0x80102030u);
  src->SetPixel(2, 1, 0xFF0000FFu);
  IPtr<IMemoryStream> out(Make<TMemoryStreamImp>());
  TImageSaver s;
  s.SetStream(IPtr<IStream>(out));
  s.SetFormat("image/bmp");
  ASSERT_TRUE(s.SaveBitmap32(src));
  // Saving left the position behind the last byte written, so the stream is rewound before it is
  // read back.
  out->SetPosition(0);
  IPtr<IBitmap32> back = NewBitmap32();
  back->LoadFromStream(IPtr<IStream>(out));
  ASSERT_EQ(back->GetWidth(), 3);
  // The alpha of 0x80 survives: unlike the JPEG saver, this one does not compose the picture onto
  // a background.
  EXPECT_EQ(back->GetPixel(0, 0), 0x80102030u);
  EXPECT_EQ(back->GetPixel(2, 1), 0xFF0000FFu);
}

TEST_F(ImageSaverTest, PluginsWithoutSaveAndOptionReaders) {
  // Names its formats but has no code to save, so the lookup succeeds and the save then ends in
  // iseNotImplemented, not iseFormatNotRegistered.
  struct TNoSave : TImageSaverPlugin {
    static std::vector<std::string> EnumFormats() { return {"TstNoSave"}; }
    static std::vector<std::string> EnumMimeTypes() { return {"image/x-tst"}; }
  };
  // This test does not take the registration back, so the names are ones that no real format uses.
  TImageSaverPlugin::RegisterPlugin<TNoSave>();
  TImageSaver s;
  TMemoryStream out;
  s.SetStream(&out);
  s.SetFormat("image/X-TST");
  EXPECT_FALSE(s.SaveBitmap32(Filled(1, 1, 0)));
  EXPECT_EQ(s.LastError(), iseNotImplemented);
  IPtr<IJsonObject> o = ParseJSONText("{\"b\": true, \"i\": 7, \"s\": \"x\", \"d\": 1.5}");
  EXPECT_TRUE(TImageSaverPlugin::GetBoolOption(o, "b", false));
  EXPECT_TRUE(TImageSaverPlugin::GetBoolOption(o, "i", true)) << "not a boolean: the default";
  EXPECT_EQ(TImageSaverPlugin::GetIntOption(o, "i", -1), 7);
  // 1.5 is not cut down to 1: a number that is not whole counts as a wrong type and gives the
  // default.
  EXPECT_EQ(TImageSaverPlugin::GetIntOption(o, "d", -1), -1);
  std::string v;
  TImageSaverPlugin::GetStringOption(o, "s", v, "def");
  EXPECT_EQ(v, "x");
  TImageSaverPlugin::GetStringOption(o, "i", v, "def");
  // The output is overwritten with the default, so the "x" from the call before does not linger.
  EXPECT_EQ(v, "def");
  TImageSaverPlugin::GetStringOption(nullptr, "s", v, "none");
  EXPECT_EQ(v, "none");
  // The caller owns the returned enumerator. It starts before the first element, so MoveNext must
  // come before the first GetCurrent.
  std::unique_ptr<TImageSaverFormatEnumerator> e(TImageSaverFormatEnumerator::CreateFromArray({"a", "b"}));
  std::vector<std::string> seen;
  while (e->MoveNext()) seen.push_back(e->GetCurrent());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(e->MoveNext());
}

TEST_F(ImageSaverTest, JsonFormsOfSaversEnumeratorsAndPlugins) {
  TImageSaver s;
  TMemoryStream out;
  s.SetStream(&out);
  // The format is stored in lower case, but the options stay the text as given; a key such as
  // "level" is not checked at this point.
  s.SetFormat("PNG").SetOptions("{\"level\": 9}");
  s.SetLastError(iseFormatNotRegistered);
  IPtr<IJsonObject> j = s.ToJson();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->GetS("FFormat"), "png");
  EXPECT_EQ(j->GetS("FJSONOptions"), "{\"level\": 9}");
  // The stream was passed as a plain pointer and remains the caller's, so the saver does not count
  // it as its own.
  EXPECT_FALSE(j->GetB("FOwnsStream"));
  EXPECT_EQ(j->GetI("FLastError"), int(iseFormatNotRegistered)) << j->AsJSon();
  EXPECT_TRUE(j->AsObject()->Exists("FStream"));

  TFileSaver plain;
  EXPECT_FALSE(plain.ToJson()->AsObject()->Exists("FLastError")) << "a plain saver has no last error";

  std::unique_ptr<TImageSaverFormatEnumerator> e(TImageSaverFormatEnumerator::CreateFromArray({"jpg", "jpeg"}));
  e->MoveNext();
  IPtr<IJsonObject> ej = e->ToJson();
  // FCurrent is an index from 0, so after one MoveNext it stands on "jpg".
  EXPECT_EQ(ej->GetI("FCurrent"), 0);
  EXPECT_EQ(ej->GetO("FFormats")->AsJSon(), "[\"jpg\",\"jpeg\"]");
  TBmpImageSaverPlugin bmp;
  EXPECT_EQ(bmp.ToJson()->AsJSon(), "{}");
}

}  // namespace

}  // namespace image_saver_test
