// The parameter object's outputs read by independent tools: our IPTC standard buffer in
// the APP13 segment of a JPEG that ImageMagick wrote, read by exiftool; the sRGB output
// profile read by PIL's ImageCms.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace io_params_oracle_test {

using namespace imagingtest;

namespace {


// Binary mode and an explicit length keep zero bytes and line-end bytes as they are, which JPEG
// and ICC data need.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed command the caller goes on with whatever output there was.
std::string Tool(const std::string& cmd) {
  int status = 0;
  std::string out = RunCommand(cmd, status);
  EXPECT_EQ(status, 0) << cmd << "\n" << out;
  return out;
}

}  // namespace

TEST(IOParamsOracle, IPTCStandardBufferInAJPEGReadByExiftool) {
  testsupport::TempDir dir;
  const std::string plain = dir.File("plain.jpg"), tagged = dir.File("tagged.jpg");
  Tool("/usr/bin/convert -size 16x16 xc:orange " + plain + " 2>&1");
  const std::string jpeg = ReadFile(plain);
  ASSERT_GT(jpeg.size(), 4u);
  // FF D8 is the JPEG start marker. The splice below cuts right after these two bytes.
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");

  TIOParamsVals p;
  // The keyword field is split at commas and trimmed, so the uneven spacing here comes back as
  // "red, green, blue".
  p.WriteIPTCField(2, 25, "red, green ,blue");
  p.WriteIPTCField(2, 5, "Sunset");
  p.WriteIPTCField(2, 120, "Caf\xC3\xA9 at dusk");
  void* buf = nullptr;
  int32_t len = 0;
  // The call allocates the buffer and the caller releases it with std::free, hence the copy into a
  // string first.
  p.IPTC_Info().SaveToStandardBuffer(buf, len, true);
  ASSERT_NE(buf, nullptr);
  const std::string iptc(static_cast<char*>(buf), size_t(len));
  std::free(buf);
  // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
  // first. A payload of 300 bytes gives 302, written as 01 2E.
  const size_t seg = iptc.size() + 2;
  std::string app13 = "\xFF\xED";
  app13 += char(seg >> 8);
  app13 += char(seg & 0xFF);
  app13 += iptc;
  WriteFile(tagged, jpeg.substr(0, 2) + app13 + jpeg.substr(2));

  // The fields hold Windows-1252, so exiftool is told that charset; it prints UTF-8, which the
  // expected caption uses.
  const std::string out = Tool("/usr/bin/exiftool -charset iptc=cp1252 -IPTC:All -s -s " + tagged);
  EXPECT_NE(out.find("Keywords: red, green, blue"), std::string::npos) << out;
  EXPECT_NE(out.find("ObjectName: Sunset"), std::string::npos) << out;
  EXPECT_NE(out.find("Caption-Abstract: Caf\xC3\xA9 at dusk"), std::string::npos) << out;

  // And back: the APP13 payload read by our list gives the same keywords.
  TIOParamsVals q;
  ASSERT_TRUE(q.IPTC_Info().LoadFromStandardBuffer(iptc.data(), int32_t(iptc.size())));
  EXPECT_EQ(q.ReadIPTCField(2, 25), "red, green, blue");
  EXPECT_EQ(q.ReadIPTCField(2, 120), "Caf\xC3\xA9 at dusk");
}

TEST(IOParamsOracle, OutputProfileIsSRGBForPIL) {
  testsupport::TempDir dir;
  TIOParamsVals p;
  TIEICC& out = p.OutputICCProfile();
  ASSERT_TRUE(out.IsValid());
  cmsUInt32Number n = 0;
  // The first call, without a buffer, only reports the size; the second fills a string of exactly
  // that size.
  ASSERT_TRUE(cmsSaveProfileToMem(out.Profile(), nullptr, &n));
  std::string icc(n, '\0');
  ASSERT_TRUE(cmsSaveProfileToMem(out.Profile(), icc.data(), &n));
  const std::string path = dir.File("out.icc");
  WriteFile(path, icc);
  // Beyond the names, the script converts one pixel to PIL's own sRGB. An unchanged (200, 100, 50)
  // shows that the colour data agrees too, not just the description.
  const std::string script =
      "import sys\n"
      "from PIL import ImageCms\n"
      "p = ImageCms.ImageCmsProfile(sys.argv[1])\n"
      "print(p.profile.xcolor_space.strip(), p.profile.connection_space.strip())\n"
      "print(ImageCms.getProfileDescription(p).strip())\n"
      "srgb = ImageCms.createProfile('sRGB')\n"
      "t = ImageCms.buildTransform(p, srgb, 'RGB', 'RGB')\n"
      "from PIL import Image\n"
      "im = Image.new('RGB', (1, 1), (200, 100, 50))\n"
      "print(ImageCms.applyTransform(im, t).getpixel((0, 0)))\n";
  WriteFile(dir.File("check.py"), script);
  const std::string res = Tool(testsupport::Python() + " " + dir.File("check.py") + " " + path);
  EXPECT_NE(res.find("RGB XYZ"), std::string::npos) << res;
  EXPECT_NE(res.find("sRGB"), std::string::npos) << res;
  EXPECT_NE(res.find("(200, 100, 50)"), std::string::npos) << res;
}

}  // namespace io_params_oracle_test
