// The GIF reader's palette indices and 24-bit colours, byte for byte, against PIL's load()
// and its RGB conversion, on pictures ImageMagick writes (256 colours plain and interlaced,
// a small table, a local table, a width the rows do not pad).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIF.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

bool Decode(const std::string& bytes, bool native, TIEBitmap& bmp) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TIOParamsVals params;
  params.IsNativePixelFormat = native;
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
    imagingtest::Sh("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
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
