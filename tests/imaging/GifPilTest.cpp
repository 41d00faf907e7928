// The GIF reader's palette indices and 24-bit colours, byte for byte, against PIL's load()
// and its RGB conversion, on pictures ImageMagick writes (256 colours plain and interlaced,
// a small table, a local table, a width the rows do not pad), and the indices of a table of
// pictures PIL and ImageMagick write (tests/imaging/gif_pil_fixtures.py: code sizes 2 to 8,
// interlaced, several frames, data cut short) against PIL's.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIF.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace gif_pil_test {

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

bool Decode(const std::string& bytes, bool native, TIEBitmap& bmp, int32_t frame = 0) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TIOParamsVals params;
  params.IsNativePixelFormat = native;
  params.SetGIF_ImageIndex(frame);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  int32_t frames = 0;
  TIEMask* mask = nullptr;
  DecodeGIFStream(s, &bmp, frames, params, progress, false, mask, true);
  delete mask;
  return !aborting;
}

}  // namespace

TEST(GifReaderPil, IndicesAndColoursByteForByte) {
  InitializeImageIOUnit();
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* make;
  };
  const Case cases[] = {
      {"plasma.gif", "-size 301x203 plasma:fractal -dither None -colors 256"},
      {"inter.gif", "-size 157x91 plasma:fractal -dither None -colors 256 -interlace GIF"},
      {"few.gif", "-size 53x41 plasma:fractal -dither None -colors 5"},
      {"local.gif", "-size 64x33 plasma:red-blue -size 64x33 plasma:green-yellow +map"},
  };
  for (const Case& k : cases) {
    const std::string gif = dir.File(k.name);
    imagingtest::Sh(std::string("/usr/bin/convert -seed 3 ") + k.make + " '" + gif + "' 2>&1");
    imagingtest::Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                    "open(sys.argv[1] + '.idx', 'wb').write(im.tobytes()); "
                    "open(sys.argv[1] + '.rgb', 'wb').write(im.convert('RGB').tobytes()); "
                    "print(im.width, im.height)\" '" + gif + "'");
    const std::string bytes = ReadBytes(gif), idx = ReadBytes(gif + ".idx"), rgb = ReadBytes(gif + ".rgb");
    TIEBitmap ind, col;
    ASSERT_TRUE(Decode(bytes, true, ind)) << k.name;
    ASSERT_TRUE(Decode(bytes, false, col)) << k.name;
    const int w = ind.Width(), h = ind.Height();
    ASSERT_EQ(ind.PixelFormat(), ie8p) << k.name;
    ASSERT_EQ(col.PixelFormat(), ie24RGB) << k.name;
    ASSERT_EQ(idx.size(), size_t(w) * h) << k.name;
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3) << k.name;
    std::string ours, oursRgb;
    for (int y = 0; y < h; ++y) {
      ours.append(reinterpret_cast<const char*>(ind.ScanLine(y)), size_t(w));
      const uint8_t* r = col.ScanLine(y);
      for (int x = 0; x < w; ++x) oursRgb += {char(r[x * 3 + 2]), char(r[x * 3 + 1]), char(r[x * 3])};
    }
    EXPECT_TRUE(ours == idx) << k.name << ": indices differ from PIL's";
    EXPECT_TRUE(oursRgb == rgb) << k.name << ": colours differ from PIL's";
  }
}

TEST(GifReaderPil, IndicesOfPilAndImageMagickPicturesByteForByte) {
  InitializeImageIOUnit();
  testsupport::TempDir dir;
  imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/gif_pil_fixtures.py '" +
                  dir.File("") + "'");
  std::istringstream manifest(ReadBytes(dir.File("manifest.txt")));
  std::string name;
  int32_t frame = 0, w = 0, h = 0, cases = 0;
  while (manifest >> name >> frame >> w >> h) {
    ++cases;
    const std::string idx = ReadBytes(dir.File(name + ".idx"));
    TIEBitmap ind;
    ASSERT_TRUE(Decode(ReadBytes(dir.File(name + ".gif")), true, ind, frame)) << name;
    // A black and white table gives one bit per pixel.
    const bool bits = ind.PixelFormat() == ie1g;
    ASSERT_TRUE(bits || ind.PixelFormat() == ie8p) << name;
    ASSERT_EQ(ind.Width(), w) << name;
    ASSERT_EQ(ind.Height(), h) << name;
    ASSERT_EQ(idx.size(), size_t(w) * size_t(h)) << name;
    // Data cut inside a sub-block: PIL leaves the last few codes (at most one string, 4096
    // pixels) undecoded, at index 0; everywhere else the indices agree.
    const bool cut = name.rfind("cut_", 0) == 0;
    int64_t differ = 0, first = -1, pilUndecoded = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = ind.ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t theirs = uint8_t(idx[size_t(y) * size_t(w) + size_t(x)]);
        if ((bits ? (r[x >> 3] >> (7 - (x & 7))) & 1 : r[x]) == theirs) continue;
        if (cut && theirs == 0) {
          ++pilUndecoded;
          continue;
        }
        if (first < 0) first = int64_t(y) * w + x;
        ++differ;
      }
    }
    EXPECT_EQ(differ, 0) << name << ": " << differ << " indices differ from PIL's, the first at " << first;
    EXPECT_LE(pilUndecoded, 4096) << name;
  }
  EXPECT_GE(cases, 20) << "the fixture script wrote too few cases";
}

}  // namespace gif_pil_test
