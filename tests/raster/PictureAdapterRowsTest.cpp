// The last-resort plug-in's PCX, Targa, Netpbm and JPEG 2000 rows: files that PIL writes
// load through the image library's graphic adapters with PIL's own pixels.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/raster/ImageIOTestSupport.h"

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
  const std::string out = Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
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

TEST_F(PictureAdapterRowsTest, DamagedFilesFailWithoutAPicture) {
  TImageLoadError error = ileOk;
  EXPECT_EQ(Load("not a pcx at all", "pcx", &error), nullptr);
  EXPECT_EQ(error, ileGeneric);
  EXPECT_EQ(Load("P6\n99999 99999\n255\n", "ppm", &error), nullptr);
  EXPECT_EQ(Load("", "jp2", &error), nullptr);
}

}  // namespace
