// Parameters without loading: ParamsFromFile over a corpus of every readable format made by
// ImageMagick, compared with identify; the failures that must end with FileType 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_params_test {

using imagingtest::Sh;

namespace {

class ImagingIOParams : public ::testing::Test {
 protected:
  void SetUp() override { InitializeImageIOUnit(); }
  testsupport::TempDir dir;
};

std::string Q(const std::string& s) { return "'" + s + "'"; }

// identify's name of what the parameters describe.
std::string MagickName(const TIOParamsVals& p) {
  switch (p.FileType) {
    case ioTIFF: return "TIFF";
    case ioGIF: return "GIF";
    case ioJPEG: return "JPEG";
    case ioPCX: return "PCX";
    case ioBMP: return "BMP";
    case ioICO: return "ICO";
    case ioPNG: return "PNG";
    case ioTGA: return "TGA";
    case ioPXM: return p.SamplesPerPixel == 3 ? "PPM" : p.BitsPerSample == 1 ? "PBM" : "PGM";
    case ioJP2: return "JP2";
    case ioWBMP: return "WBMP";
    case ioPSD: return "PSD";
    case ioDCX: return "DCX";
    default: return "type" + std::to_string(p.FileType);
  }
}

TEST_F(ImagingIOParams, CorpusAgreesWithIdentify) {
  // name, how ImageMagick makes it, and where the two models differ: a GIF's depth is
  // its index width here (channel depth there), and identify counts a PSD's layer as a
  // frame of its own.
  struct Case {
    const char* file;
    const char* make;
    const char* depth = nullptr;
    const char* frames = nullptr;
  } const cases[] = {
      {"rgb.png", "-size 31x17 gradient:red-blue"},
      {"gray16.png", "-size 12x5 gradient: -depth 16 -colorspace Gray"},
      {"photo.jpg", "-size 40x22 gradient:yellow-green"},
      {"gray.jpg", "-size 9x9 gradient: -colorspace Gray"},
      {"anim.gif", "-size 11x7 xc:red xc:blue xc:green", "1"},
      {"pages.tif", "-size 13x6 xc:red xc:blue"},
      {"one.tif", "-size 20x3 gradient: -depth 16"},
      {"pic.bmp", "-size 15x4 gradient:"},
      {"pic.pcx", "-size 14x9 gradient:"},
      {"pic.tga", "-size 17x3 gradient:"},
      {"pic.ppm", "-size 7x5 gradient:red-blue"},
      {"pic.pgm", "-size 7x5 gradient:"},
      {"pic.pbm", "-size 16x4 pattern:checkerboard -monochrome"},
      {"pic.psd", "-size 19x8 gradient:red-blue", nullptr, "1"},
      {"pic.jp2", "-size 10x10 gradient:red-blue"},
  };
  for (const Case& c : cases) {
    const std::string f = dir.File(c.file);
    // (+dither: ImageMagick fills a 128 MB dithering table for each palette or bilevel file)
    Sh("/usr/bin/convert +dither " + std::string(c.make) + " " + Q(f));
    std::string m, w, h, z, n;
    std::istringstream(Sh("/usr/bin/identify -format '%m %w %h %z %n\\n' " + Q(f) + " | head -n 1")) >> m >> w >> h >> z >> n;
    const std::string want =
        m + " " + w + " " + h + " " + (c.depth ? c.depth : z) + " " + (c.frames ? c.frames : n);
    TImagingIO io;
    io.ParamsFromFile(f);
    const TIOParamsVals& p = io.Params();
    const std::string got = MagickName(p) + " " + std::to_string(p.Width) + " " + std::to_string(p.Height) + " " +
                            std::to_string(p.BitsPerSample) + " " + std::to_string(std::max(1, p.ImageCount()));
    EXPECT_EQ(got, want) << c.file;
    EXPECT_EQ(p.FileName, f);
    // The same through a stream.
    TIEWideFileStream s(f, fmOpenRead);
    TImagingIO viaStream;
    viaStream.ParamsFromStream(s);
    EXPECT_EQ(viaStream.Params().FileType, p.FileType) << c.file;
    EXPECT_EQ(viaStream.Params().Width, p.Width) << c.file;
  }
}

TEST_F(ImagingIOParams, FailuresEndWithTypeZero) {
  const std::string png = dir.File("real.png");
  Sh("/usr/bin/convert -size 4x4 xc:red " + Q(png));
  const std::string misnamed = dir.File("photo.jpg");
  std::filesystem::copy_file(png, misnamed);
  const std::string garbage = dir.File("noise.bin");
  testsupport::WriteFile(garbage, imagingtest::Pattern(3000));
  const std::string cut = dir.File("cut.png");
  testsupport::WriteFile(cut, testsupport::ReadFile(png).substr(0, 20));
  // A FIFO named like a picture must not be waited on.
  const std::string fifo = dir.File("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TImagingIO byType;
  byType.ParamsFromFileFormat(fifo, ioPNG);
  EXPECT_EQ(byType.Params().FileType, 0);
  for (const std::string& f : {misnamed, dir.File("missing.png"), garbage, cut, fifo, std::string()}) {
    TImagingIO io;
    io.Params().FileType = 99;
    io.ParamsFromFile(f);
    EXPECT_EQ(io.Params().FileType, 0) << f;
    EXPECT_EQ(io.Params().FileName, f);
  }
  // A wireless bitmap has no content test: only its type reads it.
  const std::string wbmp = dir.File("pic.wbmp");
  Sh("/usr/bin/convert +dither -size 24x5 pattern:checkerboard -monochrome " + Q(wbmp));
  TImagingIO w;
  w.ParamsFromFile(wbmp);
  EXPECT_EQ(w.Params().FileType, 0);
  w.ParamsFromFileFormat(wbmp, ioWBMP);
  EXPECT_EQ(w.Params().FileType, ioWBMP);
  EXPECT_EQ(w.Params().Width, 24);
  EXPECT_EQ(w.Params().Height, 5);
  // By content the misnamed PNG is still a PNG.
  TImagingIO io;
  io.ParamsFromFileFormat(misnamed, ioPNG);
  EXPECT_EQ(io.Params().FileType, ioPNG);
  EXPECT_EQ(io.Params().Width, 4);
}

TEST_F(ImagingIOParams, StreamFormsAndTheWorkingBitmap) {
  const std::string png = dir.File("p.png");
  Sh("/usr/bin/convert -size 6x3 xc:blue " + Q(png));
  TImagingIO io;
  ASSERT_TRUE(io.IEBitmap()->Allocate(5, 5, ie24RGB));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 15; ++x) io.IEBitmap()->ScanLine(y)[x] = uint8_t(x * 11 + y);
  const std::string before(reinterpret_cast<char*>(io.IEBitmap()->ScanLine(0)), 15);
  TIEWideFileStream s(png, fmOpenRead);
  // Types without a reader here: AVI stays as given and reads nothing; the view formats
  // keep their number too.
  struct Case {
    int32_t type;
    int32_t expect;
  } const cases[] = {{ioAVI, ioAVI}, {ioPNG, ioPNG}, {ioGIF, 0}, {0, 0}, {ioLYR, ioLYR}, {23, 23}};
  for (const Case& c : cases) {
    s.SetPosition(0);
    io.Params().FileName = "kept";
    io.ParamsFromStreamFormat(s, c.type);
    EXPECT_EQ(io.Params().FileType, c.expect) << c.type;
    EXPECT_EQ(io.Params().FileName, "kept");
  }
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(io.IEBitmap()->ScanLine(0)), 15), before);
  // Buffers: none sets Aborting only; bytes of any kind give a type or 0, never an error.
  io.ParamsFromBuffer(nullptr, 10, 0);
  EXPECT_TRUE(io.Aborting());
  const std::string bytes = testsupport::ReadFile(png);
  io.ParamsFromBuffer(bytes.data(), int32_t(bytes.size()), 0);
  EXPECT_EQ(io.Params().FileType, ioPNG);
  const std::string noise = imagingtest::Pattern(500, 3);
  io.ParamsFromBuffer(noise.data(), int32_t(noise.size()), ioTIFF);
  EXPECT_EQ(io.Params().FileType, 0);
}

}  // namespace

}  // namespace imaging_io_params_test
