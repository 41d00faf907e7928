// The worker's loaders and the image library's readers on the same files, both against an
// independent reader (tests/imaging/raster_oracle.py): BMP with bit-field alpha in V4 and V5
// headers, bitmaps without their file header, with a pixel offset back into the colour
// table and with a last row that lacks its padding, icons whose AND mask makes pixels
// transparent, PCX of 2 and 3 planes of 1 bit.
// Netpbm maps (the arbitrary map "P7" too) open through the worker's loader by their name
// and by their content. Small files whose headers claim huge pictures are refused on the
// worker's road without the memory the claim asks for, while smaller pictures cut short
// still load.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "imaging/io/raster/bmpfilt.h"
#include "imaging/io/raster/icofilt.h"
#include "imaging/io/raster/pcxfilt.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "tests/imaging/RasterOracle.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/ClaimFiles.h"
#include "tests/support/TestSupport.h"

namespace reader_parity_test {

using namespace imageiotest;

namespace {

class ReaderParityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
};

// The worker's pixels that differ from the reading (a pixel transparent in both matches
// whatever its colour).
int32_t WorkerDifferences(IBitmap32& B, const rasteroracle::TReading& R) {
  return rasteroracle::PixelDifferences(B.GetWidth(), B.GetHeight(), R, [&](int32_t x, int32_t y) {
    const TColor32 c = B.GetPixel(x, y);
    return std::array<uint8_t, 4>{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)};
  });
}

// The image library's reader of the format: the picture and its transparency, as the
// decoders hand them to their callers.
bool LibraryRead(const std::string& Bytes, const std::string& Ext, TIEBitmap& Bitmap, std::unique_ptr<TIEMask>& Mask) {
  auto s = StreamOf(Bytes);
  TIOParamsVals p(nullptr);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  if (Ext == "bmp" || Ext == "dib") DecodeBMPStream(*s, &Bitmap, 0, p, pr, false, false, Mask, false);
  else if (Ext == "ico") DecodeICOStream(*s, &Bitmap, p, false, pr, Mask, false, false);
  else DecodePCXStream(*s, &Bitmap, p, int64_t(Bytes.size()), pr, false);
  return !ab;
}

TEST_F(ReaderParityTest, BothRoadsReadTheSameFilesAsTheOracle) {
  struct Case {
    const char* kind;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"bmp", "argb4444", "bmp"},       {"bmp", "rgb10a2", "bmp"},          {"bmpmore", "v4", "bmp"},
      {"bmpmore", "v5", "bmp"},         {"bmpmore", "v5_clear", "bmp"},     {"bmpmore", "rgb_dib", "dib"},
      {"bmpmore", "pal_dib", "dib"},    {"bmpmore", "into_table", "bmp"},   {"bmpmore", "short1", "bmp"},
      {"bmpmore", "short8", "bmp"},     {"bmpmore", "short24", "bmp"},      {"icomask", "rgb24", "ico"},
      {"icomask", "pal8", "ico"},       {"icomask", "pal4", "ico"},         {"pcxplanes", "planes2", "pcx"},
      {"pcxplanes", "planes3", "pcx"},
  };
  std::map<std::string, std::unique_ptr<testsupport::TempDir>> dirs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.name);
    auto& dir = dirs[c.kind];
    if (!dir) {
      dir = std::make_unique<testsupport::TempDir>();
      ASSERT_TRUE(rasteroracle::MakeFixtures(*dir, c.kind));
    }
    const std::string bytes = testsupport::ReadFile(dir->File(std::string(c.name) + "." + c.ext));
    const rasteroracle::TReading want = rasteroracle::ReadingOf(*dir, c.name);
    IPtr<IBitmap32> worker = Load(bytes, c.ext);
    EXPECT_NE(worker, nullptr) << "worker";
    if (worker) EXPECT_EQ(WorkerDifferences(*worker, want), 0) << "worker";
    TIEBitmap library;
    std::unique_ptr<TIEMask> mask;
    if (LibraryRead(bytes, c.ext, library, mask)) EXPECT_EQ(rasteroracle::Differences(library, mask.get(), want), 0) << "library";
    else ADD_FAILURE() << "library: not read";
  }
}

// ---- Netpbm maps through the worker's loader ------------------------------------------------

std::string RunOrFail(const std::string& Cmd) {
  int status = 0;
  const std::string out = Run(Cmd, status);
  EXPECT_EQ(status, 0) << Cmd;
  return out;
}

TEST_F(ReaderParityTest, NetpbmMapsOpenByNameAndByContent) {
  testsupport::TempDir dir;
  // An RGBA and a gray picture with alpha; netpbm's tools make the maps.
  MakePicture(dir, "rgba.png",
              "import numpy as np\n"
              "y, x = np.mgrid[0:7, 0:10]\n"
              "a = np.dstack([x * 25, y * 36, (x * y * 7) % 256, (x * 13 + y * 40) % 256]).astype(np.uint8)\n"
              "Image.fromarray(a, 'RGBA').save(out)\n"
              "Image.fromarray(a, 'RGBA').convert('LA').save(out + '.la.png')\n");
  const std::string png = dir.File("rgba.png");
  struct Map {
    std::string name, command, oracle;
  };
  const Map maps[] = {
      {"rgba.pam", "/usr/bin/pngtopam -alphapam '" + png + "'", png},
      {"graya.pam", "/usr/bin/pngtopam -alphapam '" + png + ".la.png'", png + ".la.png"},
      {"rgb.ppm", "/usr/bin/pngtopam '" + png + "'", ""},
      {"gray.pgm", "/usr/bin/pngtopam '" + png + ".la.png'", ""},
  };
  for (const Map& m : maps) {
    SCOPED_TRACE(m.name);
    const std::string bytes = RunOrFail(m.command + " 2>/dev/null");
    ASSERT_GT(bytes.size(), 10u);
    testsupport::WriteFile(dir.File(m.name), bytes);
    // The reading: PIL's of the map where it reads it, else of the PNG the map came from.
    const std::string source = m.oracle.empty() ? dir.File(m.name) : m.oracle;
    const std::string hex = RunOrFail(testsupport::Python() + " -c \"from PIL import Image; im = Image.open('" + source +
                                      "'); print(im.convert('RGBA').tobytes().hex())\"");
    const std::string ext = m.name.substr(m.name.find('.') + 1);
    for (const std::string& asExt : {ext, std::string("png"), std::string("")}) {
      SCOPED_TRACE("as ." + asExt);
      IPtr<IBitmap32> b = Load(bytes, asExt);
      if (!b) {
        ADD_FAILURE() << "not loaded";
        continue;
      }
      std::string got;
      char px[9];
      for (int32_t y = 0; y < b->GetHeight(); ++y)
        for (int32_t x = 0; x < b->GetWidth(); ++x) {
          const TColor32 c = b->GetPixel(x, y);
          std::snprintf(px, sizeof px, "%02x%02x%02x%02x", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
          got += px;
        }
      EXPECT_EQ(got, hex.substr(0, hex.find_last_not_of("\n") + 1));
    }
  }
}

// ---- header claims on the worker's road -----------------------------------------------------

// How far the resident memory rose above its level before Fn, in MB.
int64_t ResidentGrowthMb(const std::function<void()>& Fn) { return testsupport::PeakResidentGrowth(Fn) >> 20; }

std::string Seed(const std::string& Target, const std::string& Name) {
  return testsupport::ReadFile(testsupport::SourceDir() / "fuzz" / "corpus" / Target / Name);
}

uint32_t Be32At(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}
void PutBe16(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v);
}
void PutBe32(std::string& s, size_t at, uint32_t v) {
  PutBe16(s, at, v >> 16);
  PutBe16(s, at + 2, v & 0xFFFF);
}

// The same files with a smaller claim: the PNG's header (and its checksum), the JPEG's frame
// header, the map's text header.
std::string WithSize(const std::string& Bytes, const std::string& Ext, uint32_t W, uint32_t H) {
  std::string s = Bytes;
  if (Ext == "png") {
    PutBe32(s, 16, W);
    PutBe32(s, 20, H);
    PutBe32(s, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17)));
    EXPECT_EQ(Be32At(Bytes, 29), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(Bytes.data() + 12), 17)));
  } else if (Ext == "jpg") {
    const size_t sof = s.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    PutBe16(s, sof + 5, H);
    PutBe16(s, sof + 7, W);
  } else {
    const std::string claim = "16000 16000";
    const size_t at = s.find(claim);
    EXPECT_NE(at, std::string::npos);
    s.replace(at, claim.size(), std::to_string(W) + " " + std::to_string(H));
  }
  return s;
}

TEST_F(ReaderParityTest, SmallFilesClaimingHugePicturesCostNoMemory) {
  struct Case {
    const char* target;
    const char* name;
    const char* ext;
  };
  // 16000 x 16000 pictures in files of a few hundred bytes to 2 KB.
  const Case cases[] = {
      {"bmp_loader", "claim_rle8.bmp", "bmp"}, {"bmp_loader", "claim_rle4.bmp", "bmp"},
      {"bmp_loader", "claim_24.bmp", "bmp"},   {"ie_pxm", "claim.pgm", "pgm"},
      {"ie_pxm", "claim_plain.ppm", "ppm"},    {"ie_pxm", "claim.pam", "pam"},
      {"ie_pcx", "claim_rle.pcx", "pcx"},      {"png_decode", "claim_noiend.png", "png"},
      {"jpeg_decode", "claim_baseline.jpg", "jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Seed(c.target, c.name);
    ASSERT_LT(bytes.size(), 4096u);
    IPtr<IBitmap32> b;
    TImageLoadError error = ileOk;
    const int64_t mb = ResidentGrowthMb([&] { b = Load(bytes, c.ext, &error); });
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(error, ileOk);
    EXPECT_LT(mb, 48) << bytes.size() << " bytes";
  }
  // Pictures of the size the data cannot fill either, but small enough to be files cut
  // short: they load their rows and the fill below them, at a peak of at most the result
  // and one more 32-bit picture (12 MB each).
  for (const Case& c : {Case{"png_decode", "claim_noiend.png", "png"}, Case{"jpeg_decode", "claim_baseline.jpg", "jpg"},
                        Case{"ie_pxm", "claim.pgm", "pgm"}}) {
    SCOPED_TRACE(std::string("cut ") + c.name);
    const std::string bytes = WithSize(Seed(c.target, c.name), c.ext, 2000, 1500);
    IPtr<IBitmap32> b;
    const int64_t mb = ResidentGrowthMb([&] { b = Load(bytes, c.ext); });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 2000);
    EXPECT_EQ(b->GetHeight(), 1500);
    EXPECT_LE(mb, 2 * 12 + 8);
  }
}

// Claims that no byte count can tell before decoding: fax pages (whose rows are counted
// instead of bytes), arithmetic-coded JPEG (no bound on what a byte gives: refused where
// the data ends) and a GIF frame placed far off its one-pixel screen (clipped to it). A
// progressive frame has the decoder reserve its coefficients (512 MB) before the data can
// end; under the address sanitizer that costs their shadow, an eighth, and nothing else.
TEST_F(ReaderParityTest, ClaimsOfFaxArithmeticJpegAndFarFramesCostNoMemory) {
  using namespace claimfiles;
  struct Case {
    const char* what;
    std::string bytes;
    const char* ext;
    int32_t loadsWidth;  // 0: refused
    int64_t mostMb = 48;
  };
  const std::string noise = Garbage(600);
  const Case cases[] = {
      {"mh", FaxTiff(2, 0, 16384, 16383, noise), "tif", 0},
      {"g3 1d", FaxTiff(3, 0, 16384, 16383, noise), "tif", 0},
      {"g3 2d", FaxTiff(3, 1, 16384, 16383, noise), "tif", 0},
      {"g4", FaxTiff(4, 0, 16384, 16383, noise), "tif", 0},
      // Eight strips of 2048 rows that all point at the same 256 bytes, and 2.1 KB of
      // garbage, whose bytes could code the page's rows but break off before its end.
      {"g4 strips sharing their data", FaxTiffStrips(4, 0, 16384, 16383, 2048, 8, Garbage(256), true), "tif", 0},
      {"g4 garbage", FaxTiff(4, 0, 16384, 16383, Garbage(2100)), "tif", 0},
      {"g3 2d garbage", FaxTiff(3, 1, 16384, 16383, Garbage(2100)), "tif", 0},
      {"arith", ArithJpeg(16000, 16000, false, Garbage(300), false), "jpg", 0},
      {"arith progressive", ArithJpeg(16000, 16000, true, Garbage(300), false), "jpg", 0, 96},
      // Zero bytes after the scan header and no end: the decoder reads from them what it
      // makes up past the end of data, a whole picture (once decoded at 1 GB, or loaded).
      {"arith zeros", ArithJpeg(16000, 16000, false, std::string(200, '\0'), false), "jpg", 0},
      {"arith progressive zeros", ArithJpeg(16000, 16000, true, std::string(200, '\0'), false), "jpg", 0, 96},
      {"gif far frame", GifFrameAt(1, 1, 16000, 16000), "gif", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.bytes.size(), 4096u);
    IPtr<IBitmap32> b;
    TImageLoadError error = ileOk;
    const int64_t mb = ResidentGrowthMb([&] { b = Load(c.bytes, c.ext, &error); });
    EXPECT_LT(mb, c.mostMb) << c.bytes.size() << " bytes";
    if (!c.loadsWidth) {
      EXPECT_EQ(b, nullptr);
      EXPECT_NE(error, ileOk);
    } else if (b) {
      EXPECT_EQ(b->GetWidth(), c.loadsWidth);
      EXPECT_EQ(b->GetHeight(), c.loadsWidth);
    } else {
      ADD_FAILURE() << "not loaded";
    }
  }
}

// TIFF LZW of Bytes as the library's writer codes it (one string).
std::string Lzw(const std::string& Bytes) {
  TMemoryStream m;
  void* id = nullptr;
  TIFFLZWCompress(reinterpret_cast<const uint8_t*>(Bytes.data()), int32_t(Bytes.size()), &m, id);
  TIFFLZWCompress(nullptr, 0, &m, id);
  return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

// A PackBits row of N bytes of V: runs of 128.
std::string PackBitsRun(uint32_t N, char V) {
  std::string out;
  for (uint32_t at = 0; at < N; at += 128) out += std::string{char(uint8_t(257 - std::min<uint32_t>(128, N - at))), V};
  return out;
}

// Pictures their bytes fill legally, above a lowered cut-picture bound: a blank Group 4 and
// two-dimensional Group 3 page (one bit a row), a blank arithmetic-coded JPEG made by cjpeg
// (a few bytes for the whole page), a large screen with one small frame. Each loads at a
// peak of the result and at most one more 32-bit picture; the same fax data cut to a half,
// and the JPEG without the end of its data, are refused. Pages whose strips share one copy
// of their data load in every compression.
TEST_F(ReaderParityTest, BlankPagesTheirBytesFillStillLoad) {
  using namespace claimfiles;
  IESetCutPictureMaxPixels(int64_t(1) << 16);
  struct TRestore {
    ~TRestore() { IEResetImageLimits(); }
  } restore;
  const uint32_t w = 2048, h = 2047;
  const int64_t pictureMb = int64_t(w) * h * 4 >> 20;
  testsupport::TempDir dir;
  const std::string pgm = dir.File("white.pgm");
  testsupport::WriteFile(pgm, "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" +
                                  std::string(size_t(w) * h, '\xFF'));
  int status = 0;
  const std::string jpeg = imageiotest::Run("/usr/bin/cjpeg -arithmetic -grayscale '" + pgm + "'", status);
  ASSERT_EQ(status, 0);
  ASSERT_LT(jpeg.size(), 400u);
  const size_t eoi = jpeg.rfind("\xFF\xD9");
  ASSERT_NE(eoi, std::string::npos);
  struct Case {
    const char* what;
    std::string bytes;
    const char* ext;
    bool loads;
  };
  const Case cases[] = {
      {"g4", FaxTiff(4, 0, w, h, BlankTwoDRows(h)), "tif", true},
      {"g3 2d", FaxTiff(3, 1, w, h, BlankTwoDRows(h)), "tif", true},
      {"g4 half", FaxTiff(4, 0, w, h, BlankTwoDRows(h / 2)), "tif", false},
      {"g4 in 8 strips", FaxTiffStrips(4, 0, w, h, 256, 8, BlankTwoDRows(256), false), "tif", true},
      // Strips that share one copy of their data: the shared bytes give each strip's rows,
      // and only bytes that do not (half a strip's rows, garbage) are refused.
      {"g4 in 8 strips sharing one", FaxTiffStrips(4, 0, w, h, 256, 8, BlankTwoDRows(256), true), "tif", true},
      {"g4 in 8 strips sharing half of one", FaxTiffStrips(4, 0, w, h, 256, 8, BlankTwoDRows(128), true), "tif", false},
      {"uncompressed in 8 strips sharing one", SharedStripsTiff(w, h, 1, 1, 256, 8, std::string(size_t(w) * 256, '\xFF')),
       "tif", true},
      {"lzw in 8 strips sharing one", SharedStripsTiff(w, h, 3, 5, 256, 8, Lzw(std::string(size_t(w) * 3 * 256, '\xFF'))),
       "tif", true},
      {"lzw in 8 strips sharing garbage", SharedStripsTiff(w, h, 3, 5, 256, 8, Garbage(1000)), "tif", false},
      {"packbits in 2047 strips sharing one row",
       SharedStripsTiff(w, h, 1, 32773, 1, h, PackBitsRun(w, '\xFF')), "tif", true},
      {"g3 1d with 2d data", FaxTiff(3, 0, w, h, BlankTwoDRows(h)), "tif", false},
      {"arith", jpeg, "jpg", true},
      {"arith cut", jpeg.substr(0, eoi), "jpg", false},
      {"gif screen", GifFrameAt(w, h, 100, 200, 30, 20), "gif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IPtr<IBitmap32> b;
    const int64_t mb = ResidentGrowthMb([&] { b = Load(c.bytes, c.ext); });
    if (!c.loads) {
      EXPECT_EQ(b, nullptr);
      EXPECT_LT(mb, pictureMb / 2);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), int32_t(w));
    EXPECT_EQ(b->GetHeight(), int32_t(h));
    EXPECT_LE(mb, 2 * pictureMb + 8);
    if (c.ext == std::string("gif")) {
      // The frame lies where it was placed; the rest of the screen is transparent.
      EXPECT_EQ(b->GetPixel(100, 200), 0xFF000000u | 1u << 16 | 254u << 8 | 7u);
      EXPECT_EQ(b->GetPixel(99, 200) >> 24, 0u);
      EXPECT_EQ(b->GetPixel(130, 219) >> 24, 0u);
    } else {
      // White from top to bottom: every row was decoded, none made up.
      EXPECT_EQ(b->GetPixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
      EXPECT_EQ(b->GetPixel(int32_t(w) - 1, int32_t(h) - 1) & 0xFFFFFF, 0xFFFFFFu);
    }
  }
}

// Arithmetic-coded photos (made by cjpeg, sequential and progressive) above a lowered
// cut-picture bound: whole, and cut after most of their data (a sequential one at 80 %, a
// progressive one at 40 %, inside a scan after its complete first ones), they load, with
// the rows their data holds; cut at 15 % of a sequential scan they are refused before their
// storage is taken. Cut ones were refused wherever their data ended.
TEST_F(ReaderParityTest, CutArithmeticPhotosLoadTheirRows) {
  IESetCutPictureMaxPixels(int64_t(1) << 16);
  struct TRestore {
    ~TRestore() { IEResetImageLimits(); }
  } restore;
  const int32_t w = 640, h = 480;
  std::string ppm = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  uint32_t x = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w; ++i) {
      x = x * 1103515245u + 12345u;
      ppm += char(i * 255 / w);
      ppm += char(y * 255 / h);
      ppm += char(96 + (x >> 25));
    }
  testsupport::TempDir dir;
  const std::string file = dir.File("photo.ppm");
  testsupport::WriteFile(file, ppm);
  struct Case {
    const char* what;
    const char* options;
    double kept;  // the share of the file kept
    bool loads;
  };
  const Case cases[] = {
      {"sequential", "-arithmetic", 1, true},          {"sequential cut at 80 %", "-arithmetic", 0.8, true},
      {"sequential cut at 15 %", "-arithmetic", 0.15, false}, {"progressive", "-arithmetic -progressive", 1, true},
      {"progressive cut at 40 %", "-arithmetic -progressive", 0.4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    const std::string jpeg = imageiotest::Run(std::string("/usr/bin/cjpeg -quality 90 ") + c.options + " '" + file + "'", status);
    ASSERT_EQ(status, 0);
    const std::string bytes = jpeg.substr(0, size_t(double(jpeg.size()) * c.kept));
    IPtr<IBitmap32> b;
    TImageLoadError error = ileOk;
    const int64_t mb = ResidentGrowthMb([&] { b = Load(bytes, "jpg", &error); });
    if (!c.loads) {
      EXPECT_EQ(b, nullptr);
      EXPECT_NE(error, ileOk);
      EXPECT_LT(mb, 4);
      continue;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), w);
    EXPECT_EQ(b->GetHeight(), h);
    // The top left holds the photo: red 0, green 0, blue about 96 to 223.
    const uint32_t p = b->GetPixel(2, 2);
    EXPECT_LT(p >> 16 & 0xFF, 24u);
    EXPECT_GT(p & 0xFF, 64u);
  }
}

}  // namespace

}  // namespace reader_parity_test
