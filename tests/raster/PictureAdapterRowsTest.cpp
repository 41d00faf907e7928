// The last-resort plug-in's PCX, Targa, Netpbm and JPEG 2000 rows: files that PIL writes
// load through the image library's graphic adapters with PIL's own pixels.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/TestSupport.h"

namespace picture_adapter_rows_test {

using namespace imageiotest;

namespace {

class PictureAdapterRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
};

// A 13 x 7 picture with a different colour at every pixel, saved by PIL.
const char* kPicture =
    "im = Image.new('RGB', (13, 7))\n"
    "im.putdata([((x * 19 + y * 3) % 256, (y * 37 + x) % 256, (x * y * 5 + 40) % 256) for y in range(7) for x in range(13)])\n";

// PIL's reading of the file as "RRGGBB" words, row by row.
std::string PilPixels(const testsupport::TempDir& Dir, const std::string& File) {
  int status = 0;
  const std::string out = Run(testsupport::Python() + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                              "print(' '.join('%02X%02X%02X' % im.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])))\" '" +
                                  Dir.File(File) + "'",
                              status);
  EXPECT_EQ(status, 0);
  return out.substr(0, out.find_last_not_of("\n") + 1);
}

std::string OurPixels(const IPtr<IBitmap32>& B) {
  std::ostringstream s;
  char t[8];
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) {
      const uint32_t c = B->GetPixel(x, y);
      std::snprintf(t, sizeof t, "%06X", c & 0xFFFFFF);
      s << (x || y ? " " : "") << t;
      EXPECT_EQ(c >> 24, 0xFFu);
    }
  return s.str();
}

TEST_F(PictureAdapterRowsTest, FormatsWithoutPluginsLoadWithPilsPixels) {
  testsupport::TempDir dir;
  struct TCase {
    const char* File;
    const char* Save;  // PIL's save call
    const char* Ext;   // the extension the loader is given
  };
  const TCase cases[] = {
      {"p.pcx", "im.save(out)", "pcx"},
      {"p.tga", "im.save(out)", "tga"},
      {"p.tgr", "im.save(out, 'TGA', compression='tga_rle')", "targa"},
      {"p.ppm", "im.save(out)", "ppm"},
      {"p.pgm", "im.convert('L').save(out)", "pgm"},
      {"p.jp2", "im.save(out, 'JPEG2000', irreversible=False)", "jp2"},
      {"p.j2k", "im.save(out, 'JPEG2000', irreversible=False)", "j2k"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string bytes = MakePicture(dir, c.File, std::string(kPicture) + c.Save);
    ASSERT_FALSE(bytes.empty());
    IPtr<IBitmap32> b = Load(bytes, c.Ext);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), 13);
    EXPECT_EQ(b->GetHeight(), 7);
    EXPECT_EQ(OurPixels(b), PilPixels(dir, c.File));
  }
}

// Rows for what a user hands the worker beside PIL's own files: ".pnm" (the content picks
// the Netpbm kind), a 16-colour EGA PCX (4 planes of 1 bit, read by netpbm's pcxtoppm here:
// Debian's imaging library misreads the planes), and a cursor (PIL's icon with the cursor's
// type and a hot spot), with its transparency.
TEST_F(PictureAdapterRowsTest, NetpbmEgaPcxAndCursorRows) {
  testsupport::TempDir dir;
  struct TCase {
    const char* File;
    const char* Make;  // Python with PIL, writing "out"
    const char* Ext;
  };
  const TCase cases[] = {
      {"p.pnm", "im.save(out, 'PPM')", "pnm"},
      {"g.pnm", "im.convert('L').save(out, 'PPM')", "pnm"},
      {"b.pnm", "im.convert('1').save(out, 'PPM')", "pnm"},
      {"ega.pcx",
       "import struct\n"
       "idx = [[(x * 7 + y * 3) % 16 for x in range(13)] for y in range(7)]\n"
       "pal = b''.join(bytes((k * 16, 255 - k * 16, k * 40 % 256)) for k in range(16))\n"
       "head = struct.pack('<BBBBHHHHHH', 10, 5, 1, 1, 0, 0, 12, 6, 75, 75) + pal + bytes((0, 4)) + struct.pack('<HH', 2, 1)\n"
       "body = b''\n"
       "for row in idx:\n"
       "    for k in range(4):\n"
       "        v = sum(((row[x] >> k) & 1) << (15 - x) for x in range(13))\n"
       "        for byte in (v >> 8, v & 255):\n"
       "            body += bytes((0xC1, byte)) if byte >= 192 else bytes((byte,))\n"
       "open(out, 'wb').write(head.ljust(128, b'\\0') + body)",
       "pcx"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string bytes = MakePicture(dir, c.File, std::string(kPicture) + c.Make);
    ASSERT_FALSE(bytes.empty());
    IPtr<IBitmap32> b = Load(bytes, c.Ext);
    ASSERT_NE(b, nullptr);
    std::string want;
    if (std::string(c.Ext) == "pcx") {
      int status = 0;
      imageiotest::Run("/usr/bin/pcxtoppm '" + dir.File(c.File) + "' > '" + dir.File("ega.ppm") + "'", status);
      ASSERT_EQ(status, 0);
      want = PilPixels(dir, "ega.ppm");
    } else {
      want = PilPixels(dir, c.File);
    }
    EXPECT_EQ(OurPixels(b), want);
  }
  // A cursor: PIL's 32-bit icon of the picture with a transparent corner, given the
  // cursor's type (2) and a hot spot.
  const std::string cur = MakePicture(dir, "c.cur",
                                      std::string(kPicture) +
                                          "im = im.convert('RGBA')\n"
                                          "im.putpixel((0, 0), (1, 2, 3, 0)); im.putpixel((1, 0), (4, 5, 6, 128))\n"
                                          "im.save(out, 'ICO', sizes=[(13, 7)], bitmap_format='bmp')\n"
                                          "d = bytearray(open(out, 'rb').read()); d[2] = 2; d[10:14] = bytes((3, 0, 5, 0))\n"
                                          "open(out, 'wb').write(bytes(d))");
  IPtr<IBitmap32> b = Load(cur, "cur");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetWidth(), 13);
  ASSERT_EQ(b->GetHeight(), 7);
  int status = 0;
  const std::string pil = imageiotest::Run(testsupport::Python() + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                              "print(' '.join('%02X%02X%02X%02X' % (p[3], p[0], p[1], p[2]) for p in im.getdata()))\" '" +
                                  dir.File("c.cur") + "'",
                              status);
  ASSERT_EQ(status, 0);
  std::ostringstream ours;
  char t[12];
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      std::snprintf(t, sizeof t, "%08X", b->GetPixel(x, y));
      ours << (x || y ? " " : "") << t;
    }
  EXPECT_EQ(ours.str(), pil.substr(0, pil.find_last_not_of("\n") + 1));
}

TEST_F(PictureAdapterRowsTest, DamagedFilesFailWithoutAPicture) {
  TImageLoadError error = ileOk;
  EXPECT_EQ(Load("not a pcx at all", "pcx", &error), nullptr);
  EXPECT_EQ(error, ileGeneric);
  EXPECT_EQ(Load("P6\n99999 99999\n255\n", "ppm", &error), nullptr);
  EXPECT_EQ(Load("", "jp2", &error), nullptr);
}

}  // namespace

}  // namespace picture_adapter_rows_test
