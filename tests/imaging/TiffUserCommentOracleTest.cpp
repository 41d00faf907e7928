// The EXIF user comment as exiftool writes it, read back by the TIFF reader (a TIFF's own
// EXIF directory) and by the EXIF block reader (a JPEG's APP1), in both byte orders.
// exiftool stores a comment with characters beyond ASCII under the code "UNICODE" as UTF-16
// in the byte order of the file; a big-endian file read as little-endian turns every
// character into another one. A plain ASCII comment goes under the code "ASCII".
#include <gtest/gtest.h>

#include <string>

#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tiff_user_comment_oracle_test {

using imagingtest::ReadFile;
using imagingtest::Sh;

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

struct Case {
  const char* container;  // "tiff" or "jpeg"
  bool bigEndian;
  const char* comment;  // UTF-8, as given to exiftool
  const char* code;     // the 8-byte code exiftool chose, zeros cut
};

TEST(TiffUserComment, ExiftoolCommentsInBothByteOrders) {
  InitializeImageIOUnit();
  testsupport::TempDir dir;
  const Case cases[] = {
      {"tiff", false, "Grüße ☃ 漢字", "UNICODE"},
      {"tiff", true, "Grüße ☃ 漢字", "UNICODE"},
      {"tiff", true, "plain words", "ASCII"},
      {"jpeg", false, "Grüße ☃ 漢字", "UNICODE"},
      {"jpeg", true, "Grüße ☃ 漢字", "UNICODE"},
      {"jpeg", true, "plain words", "ASCII"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + (c.bigEndian ? " MM " : " II ") + c.comment);
    const bool tiff = std::string(c.container) == "tiff";
    const std::string f = dir.File("c" + std::to_string(n++) + (tiff ? ".tif" : ".jpg"));
    if (tiff) {
      Sh(std::string("/usr/bin/convert -size 5x4 xc:red -compress none -define tiff:endian=") +
         (c.bigEndian ? "msb " : "lsb ") + Q(f));
      Sh("/usr/bin/exiftool -q -overwrite_original " + Q(std::string("-UserComment=") + c.comment) + " " + Q(f));
      // The whole file, the EXIF directory too, is in the byte order asked for.
      EXPECT_EQ(ReadFile(f).substr(0, 2), c.bigEndian ? "MM" : "II");
    } else {
      Sh("/usr/bin/convert -size 5x4 xc:red " + Q(f));
      Sh(std::string("/usr/bin/exiftool -q -overwrite_original -ExifByteOrder=") + (c.bigEndian ? "MM " : "II ") +
         Q(std::string("-UserComment=") + c.comment) + " " + Q(f));
      EXPECT_EQ(Sh("/usr/bin/exiftool -s3 -n -ExifByteOrder " + Q(f)), c.bigEndian ? "MM\n" : "II\n");
    }
    // exiftool reads back what it wrote: the file holds the comment the test expects.
    EXPECT_EQ(Sh("/usr/bin/exiftool -s3 -UserComment " + Q(f)), std::string(c.comment) + "\n");

    TImagingIO io;
    io.ParamsFromFile(f);
    EXPECT_EQ(io.Params().EXIF_UserComment, c.comment);
    std::string code = io.Params().EXIF_UserCommentCode;
    EXPECT_EQ(code.size(), 8u);
    code.resize(code.find('\0') == std::string::npos ? code.size() : code.find('\0'));
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace

}  // namespace tiff_user_comment_oracle_test
