// The TIFF reader on layouts written by ImageMagick, tiffcp and PIL, against PIL's reading
// of their plain sources: planar tiles and strips of 8 and 16 bits, the reversed bit order
// of 16-bit samples and of Deflate data, associated alpha, a directory cut short at the
// file's end, and page deletion with sub-directories read back by libtiff's tiffinfo.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tiff_layouts_oracle_test {

using namespace imagingtest;
using testsupport::TempDir;

namespace {

struct Rgba {
  int32_t w = 0, h = 0;
  std::string px;  // RGBA rows
  bool aborted = false;
  int32_t pages = 0;
  int32_t orientation = 0;  // the parameters' after the read
};

// Our reader on a file: page, sub-directory, turned upright or not; RGBA with 255 where
// there is no alpha.
Rgba Ours(const std::string& path, int32_t page = 0, int32_t sub = -1, bool upright = false) {
  InitializeImageIOUnit();
  const std::string bytes = ReadFile(path);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TIEBitmap bmp;
  TIOParamsVals params(nullptr);
  params.SetTIFF_ImageIndex(page);
  params.TIFF_SubIndex = sub;
  params.IsNativePixelFormat = false;
  params.TIFF_EnableAdjustOrientation = upright;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TIEMask> mask;
  Rgba r;
  DecodeTIFFStream(&bmp, s, r.pages, params, progress, false, mask, false, false, false, false, nullptr);
  r.aborted = aborting.load();
  r.orientation = params.TIFF_Orientation();
  if (bmp.IsEmpty()) return r;
  if (bmp.PixelFormat() != ie24RGB) bmp.SetPixelFormat(ie24RGB);
  r.w = bmp.Width();
  r.h = bmp.Height();
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* p = bmp.ScanLine(y);
    for (int32_t x = 0; x < r.w; ++x) {
      r.px += char(p[x * 3 + 2]);
      r.px += char(p[x * 3 + 1]);
      r.px += char(p[x * 3]);
      r.px += char(mask ? mask->GetPixel(x, y) : 255);
    }
  }
  return r;
}

// PIL's RGBA of a file (a TIFF turned upright, as PIL's load turns it).
Rgba Pil(const TempDir& dir, const std::string& path) {
  const std::string out = dir.File("pil.rgba");
  Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); im.load(); "
     "open(sys.argv[2],'wb').write(b'%d %d ' % im.size + im.convert('RGBA').tobytes())\" " +
     path + " " + out);
  const std::string b = ReadFile(out);
  Rgba r;
  size_t at = 0;
  r.w = std::stoi(b.substr(0, b.find(' ')));
  at = b.find(' ') + 1;
  r.h = std::stoi(b.substr(at, b.find(' ', at) - at));
  r.px = b.substr(b.find(' ', at) + 1);
  return r;
}

// The largest difference of two pictures' samples (256 when their sizes differ).
int MaxDiff(const Rgba& a, const Rgba& b) {
  if (a.w != b.w || a.h != b.h || a.px.size() != b.px.size()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(uint8_t(a.px[i])) - int(uint8_t(b.px[i]))));
  return m;
}

// Plasma sources by ImageMagick: 8 and 16 bits, without and with (unassociated) alpha, and
// 8-bit with associated alpha.
void MakeSources(const TempDir& dir) {
  const std::string cv = "/usr/bin/convert -seed 5 -size 45x37 plasma:fractal ";
  const std::string alpha = "-alpha set -channel A -fx 'i/w' +channel ";
  Sh(cv + "-depth 8 -type TrueColor " + dir.File("rgb8.tif"));
  Sh(cv + "-depth 16 -type TrueColor " + dir.File("rgb16.tif"));
  Sh(cv + alpha + "-depth 8 -define tiff:alpha=unassociated " + dir.File("rgba8.tif"));
  Sh(cv + alpha + "-depth 16 -define tiff:alpha=unassociated " + dir.File("rgba16.tif"));
  Sh(cv + alpha + "-depth 8 -define tiff:alpha=associated " + dir.File("assoc8.tif"));
}

}  // namespace

TEST(TiffLayoutsOracle, PlanarTilesBitOrdersAndAssociatedAlphaReadAsPILReadsTheirSources) {
  TempDir dir;
  MakeSources(dir);
  // tiffcp splits planes of 8 bits only; ImageMagick writes the 16-bit planar files.
  struct Case {
    const char* source;
    const char* tool;
    const char* options;
  } cases[] = {
      // Planar tiles, uncompressed, LZW with and without the predictor, Deflate.
      {"rgb8", "tiffcp", "-p separate -t -w 16 -l 16 -c none"},
      {"rgb8", "tiffcp", "-p separate -t -w 16 -l 16 -c lzw"},
      {"rgba8", "tiffcp", "-p separate -t -w 32 -l 16 -c none"},
      {"rgba8", "tiffcp", "-p separate -t -w 16 -l 32 -c lzw:2"},
      {"rgb16", "convert", "-interlace plane -define tiff:tile-geometry=16x16 -compress none"},
      {"rgb16", "convert", "-interlace plane -define tiff:tile-geometry=16x16 -compress zip -define tiff:predictor=2"},
      {"rgba16", "convert", "-interlace plane -define tiff:tile-geometry=16x16 -compress none"},
      {"rgba16", "convert", "-interlace plane -define tiff:tile-geometry=32x16 -compress lzw"},
      // Planar 16-bit RGBA in strips.
      {"rgba16", "convert", "-interlace plane -compress none -define tiff:rows-per-strip=5"},
      {"rgba16", "convert", "-interlace plane -compress lzw -define tiff:predictor=2 -define tiff:rows-per-strip=8"},
      // 16-bit samples and Deflate data with the bits of each byte reversed.
      {"rgb16", "tiffcp", "-f lsb2msb -c none -r 6"},
      {"rgba16", "tiffcp", "-f lsb2msb -c none"},
      {"rgb8", "tiffcp", "-f lsb2msb -c zip -r 4"},
      {"rgb16", "tiffcp", "-f lsb2msb -c zip:2 -r 9"},
      // Associated alpha, chunky and planar, plain and in tiles.
      {"assoc8", "tiffcp", "-c none"},
      {"assoc8", "tiffcp", "-c lzw -r 3"},
      {"assoc8", "tiffcp", "-p separate -c none"},
      {"assoc8", "tiffcp", "-p separate -t -w 16 -l 16 -c zip"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string src = dir.File(std::string(c.source) + ".tif");
    const std::string f = dir.File("case" + std::to_string(n++) + ".tif");
    if (std::string(c.tool) == "tiffcp") Sh(std::string("/usr/bin/tiffcp ") + c.options + " " + src + " " + f);
    else Sh("/usr/bin/convert " + src + " " + c.options + " " + f);
    const Rgba want = Pil(dir, src);
    const Rgba got = Ours(f);
    const std::string what = std::string(c.source) + " " + c.options;
    EXPECT_FALSE(got.aborted) << what;
    ASSERT_EQ(got.w, want.w) << what;
    ASSERT_EQ(got.h, want.h) << what;
    // 16-bit samples and undone associated alpha: the tools round to 8 bits each their own
    // way.
    const std::string name = c.source;
    const int limit = name.find("16") != std::string::npos || name == "assoc8" ? 1 : 0;
    EXPECT_LE(MaxDiff(got, want), limit) << what;
  }
}

TEST(TiffLayoutsOracle, ALastDirectoryCutShortIsAPageOfTheCount) {
  TempDir dir;
  MakeSources(dir);
  // Two pages by tiffcp, cut in the middle of the second directory's seventh entry: six
  // whole entries remain (the size and layout of the page among them).
  const std::string two = dir.File("two.tif");
  Sh("/usr/bin/tiffcp -c none " + dir.File("rgb8.tif") + " " + dir.File("rgba8.tif") + " " + two);
  std::string bytes = ReadFile(two);
  ASSERT_GT(bytes.size(), 100u);
  ASSERT_EQ(bytes.substr(0, 2), "II");
  const auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  const uint32_t first = u32(4);
  const uint32_t entries = uint32_t(uint8_t(bytes[first])) | uint32_t(uint8_t(bytes[first + 1])) << 8;
  const uint32_t second = u32(first + 2 + 12 * entries);
  ASSERT_GT(second, first);
  bytes.resize(second + 2 + 12 * 6 + 5);
  const std::string cut = dir.File("cut.tif");
  testsupport::WriteFile(cut, bytes);
  const Rgba page0 = Ours(cut, 0);
  EXPECT_FALSE(page0.aborted);
  EXPECT_EQ(page0.pages, 2);
  EXPECT_EQ(Ours(cut, 1).pages, 2);
}

TEST(TiffLayoutsOracle, DeletingAPageMovesTheSubDirectoriesWithTheirPage) {
  TempDir dir;
  // Three 8 x 8 gray pages (values 10, 20, 30); the second has two 4 x 4 sub-directories
  // (values 21 and 22) named by a SubIFDs array of LONGs. Built with Python's struct.
  const std::string src = dir.File("subs.tif");
  Sh(testsupport::Python() + " - " + src + " <<'EOF'\n"
     "import struct, sys\n"
     "out = bytearray(b'II*\\x00\\x00\\x00\\x00\\x00')\n"
     "def ifd(w, value, subs=0):\n"
     "    global out\n"
     "    data_at = len(out); out += bytes([value]) * (w * w)\n"
     "    arr_at = len(out); out += b'\\x00' * (4 * subs)\n"
     "    tags = [(256, 3, 1, w), (257, 3, 1, w), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),\n"
     "            (273, 4, 1, data_at), (277, 3, 1, 1), (278, 3, 1, w), (279, 4, 1, w * w)]\n"
     "    if subs: tags.append((330, 4, subs, arr_at))\n"
     "    at = len(out)\n"
     "    out += struct.pack('<H', len(tags))\n"
     "    for t, ty, n, v in tags: out += struct.pack('<HHII', t, ty, n, v)\n"
     "    out += b'\\x00\\x00\\x00\\x00'\n"
     "    return at, arr_at\n"
     "pages = []\n"
     "for k in range(3):\n"
     "    at, arr = ifd(8, 10 * (k + 1), 2 if k == 1 else 0)\n"
     "    pages.append(at)\n"
     "    if k == 1:\n"
     "        for j in range(2):\n"
     "            s, _ = ifd(4, 21 + j)\n"
     "            struct.pack_into('<I', out, arr + 4 * j, s)\n"
     "struct.pack_into('<I', out, 4, pages[0])\n"
     "for a, b in zip(pages, pages[1:]):\n"
     "    n = struct.unpack_from('<H', out, a)[0]\n"
     "    struct.pack_into('<I', out, a + 2 + 12 * n, b)\n"
     "open(sys.argv[1], 'wb').write(out)\n"
     "EOF");
  ASSERT_EQ(Ours(src, 1, 1).px.substr(0, 1), std::string(1, char(22)));
  // The first page deleted: the page with the sub-directories is now page 0.
  const std::string bytes = ReadFile(src);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  ASSERT_EQ(DeleteTIFFImages(s, {0}), 2);
  const std::string after = dir.File("after.tif");
  testsupport::WriteFile(after, MemBytes(s));
  for (int32_t sub = 0; sub < 2; ++sub) {
    const Rgba r = Ours(after, 0, sub);
    EXPECT_FALSE(r.aborted) << sub;
    ASSERT_EQ(r.w, 4) << sub;
    EXPECT_EQ(r.px[0], char(21 + sub)) << sub;
  }
  // libtiff follows the SubIFDs array of the rewritten file to both 4 x 4 directories.
  const std::string offsets =
      Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
         "print(' '.join(str(o) for o in im.tag_v2[330]))\" " + after);
  size_t pos = 0;
  int found = 0;
  while (pos < offsets.size()) {
    const size_t end = offsets.find_first_of(" \n", pos);
    const std::string off = offsets.substr(pos, end - pos);
    pos = end == std::string::npos ? offsets.size() : end + 1;
    if (off.empty()) continue;
    const std::string dirInfo = Sh("/usr/bin/tiffinfo -o " + off + " " + after + " 2>&1");
    EXPECT_NE(dirInfo.find("Image Width: 4 Image Length: 4"), std::string::npos) << dirInfo;
    ++found;
  }
  EXPECT_EQ(found, 2);
}

TEST(TiffLayoutsOracle, GrayWithAssociatedAlphaOfEveryDepthReadsAsImageMagickReadsIt) {
  // A gray ramp under an alpha ramp, written by ImageMagick with associated alpha at 16, 8,
  // 4, 2 and 1 bits per sample, against ImageMagick's reading of its own files: the gray
  // levels come back divided by their alpha (premultiplied gray was off by up to 161 at 8
  // bits; the other depths were refused). Gray is compared where the alpha is at least
  // half, the rounding of the division being larger below; 1-bit gray is left out, as
  // ImageMagick writes and reads it inverted against its photometric tag.
  TempDir dir;
  const std::string src = dir.File("la.png");
  Sh(testsupport::Python() + " -c \"import sys, numpy as np; from PIL import Image; y, x = np.mgrid[0:48, 0:64]; "
     "Image.fromarray(np.dstack([(x * 4 + y * 2) % 256, (x * 5 + y * 3) % 256]).astype(np.uint8), 'LA')"
     ".save(sys.argv[1])\" " + src);
  const Rgba source = Pil(dir, src);
  for (int depth : {16, 8, 4, 2, 1}) {
    const std::string f = dir.File("la" + std::to_string(depth) + ".tif"), raw = dir.File("im.rgba");
    Sh("/usr/bin/convert " + src + " -depth " + std::to_string(depth) + " -define tiff:alpha=associated " + f);
    Sh("/usr/bin/convert " + f + " -depth 8 rgba:" + raw);
    const std::string want = ReadFile(raw);
    const Rgba got = Ours(f);
    EXPECT_FALSE(got.aborted) << depth;
    ASSERT_EQ(got.w, source.w) << depth;
    ASSERT_EQ(got.h, source.h) << depth;
    ASSERT_EQ(want.size(), got.px.size()) << depth;
    int grayOff = 0, alphaOff = 0, sourceOff = 0, compared = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
      const int a = uint8_t(want[i + 3]);
      alphaOff = std::max(alphaOff, std::abs(uint8_t(got.px[i + 3]) - a));
      if (a < 128 || depth == 1) continue;
      ++compared;
      grayOff = std::max(grayOff, std::abs(uint8_t(got.px[i]) - uint8_t(want[i])));
      sourceOff = std::max(sourceOff, std::abs(uint8_t(got.px[i]) - uint8_t(source.px[i])));
    }
    EXPECT_LE(alphaOff, 1) << depth;
    EXPECT_LE(grayOff, 1) << depth;
    if (depth >= 8) {
      EXPECT_GT(compared, source.w * source.h / 4) << depth;
      EXPECT_LE(sourceOff, 1) << depth;
    }
  }
}

TEST(TiffLayoutsOracle, YCbCrHonoursItsReferenceBlackAndWhite) {
  // ffmpeg writes 4:2:2 YCbCr in the television range (ReferenceBlackWhite 15-235 for Y,
  // 128 +- 112 for Cb and Cr): read against the RGB source, as close as PIL reads it.
  TempDir dir;
  const std::string src = dir.File("rgb.png"), f = dir.File("ycc.tif");
  Sh(testsupport::Python() + " -c \"import sys, numpy as np; from PIL import Image; y, x = np.mgrid[0:48, 0:64]; "
     "Image.fromarray(np.dstack([x * 4 % 256, y * 5 % 256, (x * 2 + y * 3) % 256]).astype(np.uint8))"
     ".save(sys.argv[1])\" " + src);
  Sh("/usr/bin/ffmpeg -loglevel error -y -i " + src + " -pix_fmt yuv422p -compression_algo lzw " + f);
  const Rgba want = Pil(dir, src), pil = Pil(dir, f), got = Ours(f);
  EXPECT_FALSE(got.aborted);
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  ASSERT_EQ(pil.px.size(), want.px.size());
  double ours = 0, theirs = 0;
  for (size_t i = 0; i < want.px.size(); ++i) {
    if (i % 4 == 3) continue;
    ours += std::abs(uint8_t(got.px[i]) - uint8_t(want.px[i]));
    theirs += std::abs(uint8_t(pil.px[i]) - uint8_t(want.px[i]));
  }
  const double n = double(want.px.size()) * 3 / 4;
  EXPECT_LE(ours / n, theirs / n + 0.5) << "PIL's mean error " << theirs / n;
}

TEST(TiffLayoutsOracle, FaxPagesOfEveryOrientationTurnUprightAsPILTurnsThem) {
  // A 590 x 88 bilevel picture stored for each orientation 1-8 and written as G4 by tiffcp,
  // the tag set by tiffset (tests/support/fax_orientations.py): PIL's libtiff load shows
  // each upright (the same picture), and so must ours when asked to turn it; the parameters
  // then say the page is upright.
  TempDir dir;
  Sh(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/support/fax_orientations.py " + dir.File(""));
  const Rgba upright = Pil(dir, dir.File("o1.tif"));
  ASSERT_EQ(upright.w, 590);
  for (int o = 1; o <= 8; ++o) {
    const std::string f = dir.File("o" + std::to_string(o) + ".tif");
    EXPECT_EQ(MaxDiff(Pil(dir, f), upright), 0) << "PIL, orientation " << o;
    const Rgba got = Ours(f, 0, -1, true);
    EXPECT_FALSE(got.aborted) << o;
    EXPECT_EQ(MaxDiff(got, upright), 0) << "orientation " << o;
    EXPECT_EQ(got.orientation, 1) << o;
  }
}

}  // namespace tiff_layouts_oracle_test
