// The load and save front end: its protocol (stream headers, resolution clean-up, results
// without a bitmap, progress, abort, finish), the per-format members against ImageMagick,
// PIL and exiftool, the I/O threads and the print log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/png/pngfiltw.h"
#include "platform/Controls.h"
#include "tests/imaging/FakeImagingView.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_test {

using imagingtest::MemBytes;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

class ImagingIO : public ::testing::Test {
 protected:
  void SetUp() override { InitializeImageIOUnit(); }
  testsupport::TempDir dir;
};

// A W x H ie24RGB picture whose pixels depend on their position.
void Fill(TIEBitmap& b, int32_t w, int32_t h, TIEPixelFormat pf = ie24RGB) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      r[x * 3] = uint8_t(x * 7 + y);
      r[x * 3 + 1] = uint8_t(y * 5);
      r[x * 3 + 2] = uint8_t(x ^ y);
    }
  }
  if (pf != ie24RGB) b.SetPixelFormat(pf);
}

// A picture of Fill, W x H, saved as PNG under Name in Dir; its path.
std::string SavedPNG(const testsupport::TempDir& Dir, const std::string& Name, int32_t W, int32_t H) {
  const std::string f = Dir.File(Name);
  TImagingIO maker;
  Fill(*maker.IEBitmap(), W, H);
  maker.SaveToFilePNG(f);
  return f;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Exists(const std::string& f) { return std::filesystem::exists(f); }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// ---- the JPEG stream header -----------------------------------------------------------

TEST_F(ImagingIO, JpegStreamHeaderAtAnOffsetAndTwoImagesInOneStream) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 40, 30);
  io.StreamHeaders = true;
  TMemoryStream s;
  const std::string lead(100, 'x');
  s.WriteBuffer(lead.data(), 100);
  io.SaveToStreamJpeg(s);
  ASSERT_FALSE(io.Aborting());
  const int64_t firstEnd = s.GetPosition();
  EXPECT_EQ(firstEnd, s.GetSize());
  Fill(*io.IEBitmap(), 16, 8);
  io.SaveToStreamJpeg(s);
  const int64_t secondEnd = s.GetPosition();
  const std::string file = dir.File("two.bin");
  testsupport::WriteFile(file, MemBytes(s));
  // The headers as an independent reader sees them: tag, zero, little-endian length that
  // reaches exactly to the next header and to the end.
  const std::string py = Sh(
      testsupport::Python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
      "t,z,n=struct.unpack_from('<4sII',d,100); e=112+n; t2,z2,n2=struct.unpack_from('<4sII',d,e); "
      "print(t.decode(),z,e,d[112:114].hex(),t2.decode(),z2,e+12+n2,len(d))\" " +
      Q(file));
  EXPECT_EQ(Trim(py), "JFIF 0 " + std::to_string(firstEnd) + " ffd8 JFIF 0 " + std::to_string(secondEnd) + " " +
                          std::to_string(secondEnd));

  // Read back one after the other: each load ends just behind its own data.
  TImagingIO in;
  s.SetPosition(100);
  ASSERT_TRUE(in.LoadFromStreamJpeg(s));
  EXPECT_EQ(in.IEBitmap()->Width(), 40);
  EXPECT_EQ(s.GetPosition(), firstEnd);
  EXPECT_EQ(in.Params().FileType, ioJPEG);
  EXPECT_TRUE(in.Params().FileName.empty());
  ASSERT_TRUE(in.LoadFromStreamJpeg(s));
  EXPECT_EQ(in.IEBitmap()->Width(), 16);
  EXPECT_EQ(s.GetPosition(), secondEnd);
}

TEST_F(ImagingIO, JpegWithoutHeaderReadsFromFirstByteAndFileNeverGetsOne) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 20, 10, ie8g);
  io.StreamHeaders = true;
  const std::string f = dir.File("a.jpg");
  io.SaveToFileJpeg(f);
  ASSERT_FALSE(io.Aborting());
  const std::string bytes = testsupport::ReadFile(f);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
  EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
  EXPECT_EQ(io.Params().FileName, f);
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  // An ie8g picture is written as colour.
  EXPECT_EQ(Trim(Sh("/usr/bin/identify -format '%[channels]' " + Q(f))).substr(0, 4), "srgb");

  TImagingIO in;
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  ASSERT_TRUE(in.LoadFromStreamJpeg(s));
  EXPECT_EQ(in.IEBitmap()->Width(), 20);
  ASSERT_TRUE(in.LoadFromFileJpeg(f));
  EXPECT_EQ(in.Params().FileName, f);

  // A header whose length reaches past the end: the image loads, the stream stops at its end.
  TMemoryStream liar;
  const uint8_t h[12] = {'J', 'F', 'I', 'F', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  liar.WriteBuffer(h, 12);
  liar.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  liar.SetPosition(0);
  ASSERT_TRUE(in.LoadFromStreamJpeg(liar));
  EXPECT_EQ(in.IEBitmap()->Width(), 20);
  EXPECT_EQ(liar.GetPosition(), liar.GetSize());
}

// ---- resolution clean-up ----------------------------------------------------------------

TEST_F(ImagingIO, AdjustDPIMakesSquarePixels) {
  struct Case {
    int32_t w, h, dx, dy;
    int32_t ew, eh, edx, edy;
    bool filtered = false;
    TIEPixelFormat pf = ie24RGB;
  } const cases[] = {
      {100, 50, 72, 144, 100, 25, 72, 72},      // wide: the height shrinks
      {100, 200, 72, 144, 200, 200, 144, 144},  // tall: the width grows
      {30, 30, 96, 96, 30, 30, 96, 96},         // square already
      // Past the image limits the picture stays as loaded.
      {100, 100, 1, 60000, 100, 100, 1, 60000},
      // Plain stretching keeps the pixel format; the filtered way gives 24-bit colour.
      {40, 20, 100, 50, 40, 40, 100, 100, false, ie8g},
      {40, 20, 100, 50, 40, 40, 100, 100, true, ie8g},
  };
  for (const Case& c : cases) {
    TImagingIO io;
    io.FilteredAdjustDPI = c.filtered;
    Fill(*io.IEBitmap(), c.w, c.h, c.pf);
    io.IEBitmap()->AlphaChannel()->Fill(128);
    io.Params().Width = c.w;
    io.Params().Height = c.h;
    io.Params().SetDpiX(c.dx);
    io.Params().SetDpiY(c.dy);
    io.AdjustDPI();
    EXPECT_EQ(io.IEBitmap()->Width(), c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(io.IEBitmap()->Height(), c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(io.Params().Width, c.ew);
    EXPECT_EQ(io.Params().Height, c.eh);
    EXPECT_EQ(io.Params().DpiX(), c.edx);
    EXPECT_EQ(io.Params().DpiY(), c.edy);
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), c.filtered ? ie24RGB : c.pf);
    // The alpha channel follows the picture.
    ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.IEBitmap()->AlphaChannelOpt()->Width(), c.ew);
    EXPECT_EQ(io.IEBitmap()->AlphaChannelOpt()->Height(), c.eh);
    EXPECT_EQ(io.IEBitmap()->AlphaChannelOpt()->ScanLine(c.eh - 1)[c.ew - 1], 128);
  }
}

TEST_F(ImagingIO, LoadAppliesDefaultAndAdjustedResolution) {
  // A PNG with unequal resolutions loads square with AutoAdjustDPI; one with none gets the
  // library's default.
  TImagingIO out;
  Fill(*out.IEBitmap(), 60, 40);
  out.Params().SetDpiX(72);
  out.Params().SetDpiY(144);
  const std::string f = dir.File("r.png");
  out.SaveToFilePNG(f);
  ASSERT_FALSE(out.Aborting());
  TImagingIO in;
  in.AutoAdjustDPI = true;
  ASSERT_TRUE(in.LoadFromFilePNG(f));
  EXPECT_EQ(in.IEBitmap()->Width(), 60);
  EXPECT_EQ(in.IEBitmap()->Height(), 20);
  EXPECT_EQ(in.Params().DpiY(), 72);

  const std::string g = dir.File("nodpi.png");
  Sh("/usr/bin/convert -size 5x4 xc:red -units undefined -strip " + Q(g));
  TImagingIO plain;
  ASSERT_TRUE(plain.LoadFromFilePNG(g));
  EXPECT_EQ(plain.Params().DpiX(), GetIEGlobalSettings().DefaultDPIX);
}

// ---- no working bitmap -----------------------------------------------------------------------

TEST_F(ImagingIO, LoadsWithoutWorkingBitmapFail) {
  // A valid file for every member, so only the missing bitmap can make it fail.
  TImagingIO maker;
  Fill(*maker.IEBitmap(), 8, 8);
  TMemoryStream bmp, png, jpg, psd;
  maker.SaveToStreamBMP(bmp);
  maker.SaveToStreamPNG(png);
  maker.SaveToStreamJpeg(jpg);
  maker.SaveToStreamPSD(psd);
  struct Case {
    const char* name;
    bool (TImagingIO::*load)(TStream&);
    TMemoryStream* data;
  } const cases[] = {
      {"BMP", &TImagingIO::LoadFromStreamBMP, &bmp},       {"ICO", &TImagingIO::LoadFromStreamICO, &bmp},
      {"CUR", &TImagingIO::LoadFromStreamCUR, &bmp},       {"BMPRAW", &TImagingIO::LoadFromStreamBMPRAW, &bmp},
      {"PSD", &TImagingIO::LoadFromStreamPSD, &psd},       {"PNG", &TImagingIO::LoadFromStreamPNG, &png},
      {"JPEG", &TImagingIO::LoadFromStreamJpeg, &jpg},     {"PXM", &TImagingIO::LoadFromStreamPXM, &png},
      {"WBMP", &TImagingIO::LoadFromStreamWBMP, &png},     {"JP2", &TImagingIO::LoadFromStreamJP2, &png},
  };
  for (const Case& c : cases) {
    TImagingIO io;
    io.SetIEBitmap(nullptr);
    io.Params().FileType = 77;
    int finished = 0;
    io.OnFinishWork = [&](TObject*) { ++finished; };
    c.data->SetPosition(0);
    EXPECT_FALSE((io.*c.load)(*c.data)) << c.name;
    EXPECT_TRUE(io.Aborting()) << c.name;
    // Only the JPEG 2000 loads record their type without a bitmap.
    EXPECT_EQ(io.Params().FileType, std::string(c.name) == "JP2" ? ioJP2 : 77) << c.name;
    EXPECT_EQ(finished, 1) << c.name;
  }
  // With the bitmap the same data loads.
  TImagingIO ok;
  bmp.SetPosition(0);
  EXPECT_TRUE(ok.LoadFromStreamBMP(bmp));
}

TEST_F(ImagingIO, SavesWithoutWorkingBitmapFailAndLeaveNoFile) {
  using Save = void (TImagingIO::*)(const std::string&);
  struct Case {
    const char* name;
    Save save;
  } const cases[] = {
      {"a.png", &TImagingIO::SaveToFilePNG},   // bitmap first
      {"a.psd", &TImagingIO::SaveToFilePSD},   // file first
      {"a.ps", &TImagingIO::SaveToFilePS},     // file first
      {"a.jpg", &TImagingIO::SaveToFileJpeg},  // file first
      {"a.raw", &TImagingIO::SaveToFileBMPRAW},
      {"a.ico", &TImagingIO::SaveToFileICO},
  };
  for (const Case& c : cases) {
    TImagingIO io;
    io.SetIEBitmap(nullptr);
    io.Params().FileName = "before";
    io.Params().FileType = 42;
    const std::string f = dir.File(c.name);
    (io.*c.save)(f);
    EXPECT_TRUE(io.Aborting()) << c.name;
    EXPECT_FALSE(Exists(f)) << c.name;
    EXPECT_EQ(io.Params().FileName, "before") << c.name;
    EXPECT_EQ(io.Params().FileType, 42) << c.name;
  }
  TImagingIO io;
  io.SetIEBitmap(nullptr);
  TMemoryStream s;
  io.SaveToStreamPNG(s);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(s.GetSize(), 0);
  io.SaveToStreamJpeg(s);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(s.GetSize(), 0);
}

TEST_F(ImagingIO, FailedSaveKeepsTheExistingFile) {
  const std::string f = dir.File("keep.ico");
  testsupport::WriteFile(f, "old bytes");
  TImagingIO io;
  Fill(*io.IEBitmap(), 16, 16);
  io.Params().ICO_Sizes[0] = {0, 0};  // no entry: the writer refuses
  io.SaveToFileICO(f);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(testsupport::ReadFile(f), "old bytes");
  const auto left = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
  EXPECT_EQ(left, 1);  // no temporary file stays behind
}

// ---- per-format members against the oracles ---------------------------------------------

TEST_F(ImagingIO, IconSizesPickTheLeadingEntries) {
  struct Case {
    TIOICOSize sizes[3];
    const char* frames;  // what identify lists, "" for no file
  } const cases[] = {
      {{{32, 32}, {16, 16}, {0, 0}}, "32x32 16x16"},
      {{{0, 0}, {16, 16}, {32, 32}}, ""},
  };
  for (const Case& c : cases) {
    TImagingIO io;
    Fill(*io.IEBitmap(), 48, 48);
    for (int i = 0; i < 3; ++i) io.Params().ICO_Sizes[size_t(i)] = c.sizes[i];
    for (int i = 3; i < 16; ++i) io.Params().ICO_Sizes[size_t(i)] = {0, 0};
    const std::string f = dir.File("i.ico");
    std::filesystem::remove(f);
    io.SaveToFileICO(f);
    if (!*c.frames) {
      EXPECT_TRUE(io.Aborting());
      EXPECT_FALSE(Exists(f));
      continue;
    }
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(Trim(Sh("/usr/bin/identify -format '%wx%h ' " + Q(f))), c.frames);
    EXPECT_EQ(io.Params().FileType, ioICO);
    TImagingIO back;
    EXPECT_TRUE(back.LoadFromFileICO(f));
    EXPECT_EQ(back.Params().FileType, ioICO);
  }
}

TEST_F(ImagingIO, PsdFileNameChoosesLargeDocumentFormat) {
  for (const char* name : {"a.PSB", "b.psd", "c.psb"}) {
    TImagingIO io;
    Fill(*io.IEBitmap(), 12, 9);
    const std::string f = dir.File(name);
    io.SaveToFilePSD(f);
    ASSERT_FALSE(io.Aborting()) << name;
    const std::string b = testsupport::ReadFile(f);
    ASSERT_GE(b.size(), 6u);
    const bool large = std::string(name).find("psd") == std::string::npos;
    EXPECT_EQ(b.substr(0, 4), "8BPS");
    EXPECT_EQ(int(uint8_t(b[5])), large ? 2 : 1) << name;
    EXPECT_EQ(io.Params().FileType, ioPSD);
    TImagingIO back;
    ASSERT_TRUE(back.LoadFromFilePSD(f));
    EXPECT_EQ(back.IEBitmap()->Width(), 12);
  }
}

TEST_F(ImagingIO, PxmKeeps48BitsInFilesButStreamsGet24) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 10, 6, ie48RGB);
  const std::string f = dir.File("deep.ppm");
  io.SaveToFilePXM(f);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(Trim(Sh("/usr/bin/identify -format '%z' " + Q(f))), "16");
  EXPECT_EQ(io.Params().FileType, ioPXM);
  Fill(*io.IEBitmap(), 10, 6, ie48RGB);
  TMemoryStream s;
  io.SaveToStreamPXM(s);
  ASSERT_FALSE(io.Aborting());
  const std::string g = dir.File("stream.ppm");
  testsupport::WriteFile(g, MemBytes(s));
  EXPECT_EQ(Trim(Sh("/usr/bin/identify -format '%z' " + Q(g))), "8");
}

TEST_F(ImagingIO, PngKeepsTransparencyAndBackground) {
  const std::string f = dir.File("t.png");
  // A PNG with an alpha ramp and a bKGD chunk, made by PIL.
  Sh(testsupport::Python() + " -c \"import sys,zlib,struct; from PIL import Image; "
     "im=Image.new('RGBA',(8,4)); im.putdata([(i*9,50,200,i*30) for i in range(32)]); "
     "im.save(sys.argv[1]); d=open(sys.argv[1],'rb').read(); "
     "c=b'bKGD'+struct.pack('>HHH',10,20,30); ch=struct.pack('>I',6)+c+struct.pack('>I',zlib.crc32(c)); "
     "i=d.index(b'IDAT')-4; open(sys.argv[1],'wb').write(d[:i]+ch+d[i:])\" " +
     Q(f));
  TImagingIO io;
  ASSERT_TRUE(io.LoadFromFilePNG(f));
  EXPECT_EQ(io.Background(), RGBColor(10, 20, 30));
  ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
  const std::string g = dir.File("back.png");
  io.SaveToFilePNG(g);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(Trim(Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; "
                    "print([p[3] for p in Image.open(sys.argv[1]).convert('RGBA').getdata()][:4])\" " +
                    Q(g))),
            "[0, 30, 60, 90]");
}

TEST_F(ImagingIO, InjectionIntoANonJpegLeavesItsBytes) {
  const std::string f = dir.File("p.png");
  Sh("/usr/bin/convert -size 6x6 xc:blue " + Q(f));
  const std::string before = Sh("/usr/bin/md5sum < " + Q(f));
  TImagingIO io;
  io.Params().EXIF_HasEXIFData = true;
  io.Params().EXIF_Make = "Maker";
  io.Params().WriteIPTCField(2, 25, "word");
  EXPECT_FALSE(io.InjectJpegEXIF(f));
  EXPECT_FALSE(io.InjectJpegIPTC(f));
  EXPECT_EQ(Sh("/usr/bin/md5sum < " + Q(f)), before);

  // Into a JPEG it lands where exiftool finds it.
  const std::string j = dir.File("j.jpg");
  Sh("/usr/bin/convert -size 6x6 xc:green " + Q(j));
  EXPECT_TRUE(io.InjectJpegEXIF(j));
  EXPECT_TRUE(io.InjectJpegIPTC(j));
  EXPECT_EQ(Trim(Sh("/usr/bin/exiftool -s3 -EXIF:Make -IPTC:Keywords " + Q(j))), "Maker\nword");
}

// Python writes a JPEG whose APP13 holds a named and an unnamed resolution record (the
// second would be read wrongly by a 2-byte name length) and an unrelated resource.
TEST_F(ImagingIO, JpegMetadataSurvivesASaveWithNewResolution) {
  const std::string src = dir.File("src.jpg");
  Sh("/usr/bin/convert -size 32x24 gradient:red-blue " + Q(dir.File("plain.jpg")));
  Sh(testsupport::Python() + " -c \"import sys,struct; d=open(sys.argv[1],'rb').read(); "
     "res=struct.pack('>IHHIHH',72<<16,1,1,72<<16,1,1); "
     "r1=b'8BIM'+struct.pack('>H',0x3ED)+b'\\x05Named'+struct.pack('>I',16)+res; "
     "r2=b'8BIM'+struct.pack('>H',0x40A)+b'\\x00\\x00'+struct.pack('>I',1)+b'\\x01\\x00'; "
     "p=b'Photoshop 3.0\\x00'+r2+r1; seg=b'\\xff\\xed'+struct.pack('>H',len(p)+2)+p; "
     "open(sys.argv[2],'wb').write(d[:2]+seg+d[2:])\" " +
     Q(dir.File("plain.jpg")) + " " + Q(src));
  EXPECT_EQ(Trim(Sh("/usr/bin/exiftool -s3 -Photoshop:XResolution " + Q(src))), "72");
  TImagingIO io;
  ASSERT_TRUE(io.LoadFromFileJpeg(src));
  io.Params().WriteIPTCField(2, 25, "sea, sky");
  io.Params().EXIF_HasEXIFData = true;
  io.Params().EXIF_Make = "Camera Co";
  io.Params().EXIF_Model = "One";
  io.Params().SetXMP_Info(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>");
  io.Params().SetDpiX(300);
  io.Params().SetDpiY(300);
  const std::string out = dir.File("out.jpg");
  io.SaveToFileJpeg(out);
  ASSERT_FALSE(io.Aborting());
  const std::string tags = "-s -IPTC:Keywords -EXIF:Make -EXIF:Model -XMP:Format -Photoshop:XResolution "
                           "-Photoshop:YResolution ";
  EXPECT_EQ(Sh("/usr/bin/exiftool " + tags + Q(out)),
            "Keywords                        : sea, sky\n"
            "Make                            : Camera Co\n"
            "Model                           : One\n"
            "Format                          : image/jpeg\n"
            "XResolution                     : 300\n"
            "YResolution                     : 300\n");
  // Read back by the library itself, the same.
  TImagingIO back;
  ASSERT_TRUE(back.LoadFromFileJpeg(out));
  EXPECT_EQ(back.Params().ReadIPTCField(2, 25), "sea, sky");
  EXPECT_EQ(back.Params().EXIF_Make, "Camera Co");
}

// ---- progress, abort, finish ----------------------------------------------------------------

TEST_F(ImagingIO, CounterProgressThenFinishGivesEachPercentOnce) {
  TImagingIO io;
  std::vector<int32_t> seen;
  io.OnProgress = [&](TObject* s, int32_t per) {
    EXPECT_EQ(s, &io);
    seen.push_back(per);
  };
  TProgressRec p = io.MakeProgress();
  p.StartCounter(1000);
  for (int i = 0; i < 1000; ++i) p.StepCounter();
  io.DoFinishWork();
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[size_t(i)], i);
}

TEST_F(ImagingIO, AbortFromProgressStopsALargePngLoad) {
  const std::string f = dir.File("big.png");
  {
    TImagingIO maker;
    Fill(*maker.IEBitmap(), 6000, 4000);
    maker.Params().PNG_Compression = 1;
    maker.SaveToFilePNG(f);
    ASSERT_FALSE(maker.Aborting());
  }
  TImagingIO io;
  int32_t last = -1, finished = 0;
  io.OnProgress = [&](TObject*, int32_t per) {
    if (per < 100) last = per;
    if (per >= 30) io.SetAborting(true);
  };
  io.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_FALSE(io.LoadFromFilePNG(f));
  EXPECT_TRUE(io.Aborting());
  EXPECT_GE(last, 30);
  EXPECT_LT(last, 40);  // stopped soon after the request
  EXPECT_EQ(finished, 1);
}

// A stream that raises once its reader has taken Limit bytes.
class TRaisingStream : public TMemoryStream {
 public:
  TRaisingStream(const std::string& bytes, int64_t limit) : fLimit(limit) {
    TMemoryStream::Write(bytes.data(), int32_t(bytes.size()));
    TMemoryStream::Seek(0, soBeginning);
  }
  int32_t Read(void* buffer, int32_t count) override {
    if (GetPosition() + count > fLimit) throw EReadError("Stream-Lesefehler");
    return TMemoryStream::Read(buffer, count);
  }

 private:
  int64_t fLimit;
};

TEST_F(ImagingIO, FinishWorkFiresWhenTheReaderRaises) {
  // The raw dump reader lets a failing stream's exception pass.
  TRaisingStream s(std::string(64 * 64 * 3, '\x40'), 1000);
  TImagingIO io;
  ASSERT_TRUE(io.IEBitmap()->Allocate(64, 64, ie24RGB));
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_THROW(io.LoadFromStreamBMPRAW(s), EReadError);
  EXPECT_EQ(finished, 1);

  // On an I/O thread the same failure only sets Aborting.
  TIEBitmap target(64, 64, ie24RGB);
  auto async = TImagingIO::CreateFromBitmap(&target);
  async->SetAsyncMode(true);
  finished = 0;
  async->OnFinishWork = [&](TObject*) { ++finished; };
  TRaisingStream s2(std::string(64 * 64 * 3, '\x40'), 1000);
  EXPECT_TRUE(async->LoadFromStreamBMPRAW(s2));
  async->WaitThreads(false);
  EXPECT_TRUE(async->Aborting());
  EXPECT_EQ(finished, 1);
}

// ---- I/O threads --------------------------------------------------------------------------

// Holds every progress report until opened.
struct TGate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void Pass() {
    std::unique_lock<std::mutex> l(m);
    ++waiting;
    cv.wait(l, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(ImagingIO, TwoAsyncLoadsRunOnThreadsAndAreAwaited) {
  const std::string f = SavedPNG(dir, "a.png", 50, 40);
  TIEBitmap target;
  auto io = TImagingIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  TGate gate;
  std::atomic<int> onCaller{0};
  const auto caller = std::this_thread::get_id();
  io->OnProgress = [&](TObject*, int32_t) {
    if (std::this_thread::get_id() == caller) ++onCaller;
    gate.Pass();
  };
  EXPECT_TRUE(io->LoadFromFilePNG(f));
  EXPECT_TRUE(io->LoadFromFilePNG(f));
  EXPECT_EQ(io->ThreadsCount(), 2);
  EXPECT_TRUE(io->AsyncRunning());
  gate.Open();
  io->WaitThreads(false);
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_EQ(onCaller.load(), 0);  // nothing ran on the caller's thread
  EXPECT_EQ(target.Width(), 50);
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().FileType, ioPNG);
}

TEST_F(ImagingIO, CallsInsideAnIOThreadRunThereSynchronously) {
  const std::string f = SavedPNG(dir, "n.png", 9, 7);
  TIEBitmap target;
  auto io = TImagingIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  std::atomic<bool> nested{false}, inside{false};
  std::atomic<int> maxThreads{0};
  io->OnFinishWork = [&](TObject*) {
    if (!inside.exchange(true)) {
      // A second load from inside the thread: no new thread, the work is done on return.
      nested = io->LoadFromFilePNG(f) && target.Width() == 9;
      maxThreads = io->ThreadsCount();
    }
  };
  ASSERT_TRUE(io->LoadFromFilePNG(f));
  io->WaitThreads(false);
  EXPECT_TRUE(nested.load());
  EXPECT_EQ(maxThreads.load(), 1);

  // A save hands over too and runs there.
  io->OnFinishWork = nullptr;
  const std::string out = dir.File("saved.png");
  io->SaveToFilePNG(out);
  io->WaitThreads(false);
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(Trim(Sh("/usr/bin/identify -format '%wx%h' " + Q(out))), "9x7");

  // Without an attached target the object owns its bitmap and never hands over.
  TImagingIO own;
  own.SetAsyncMode(true);
  EXPECT_TRUE(own.LoadFromFilePNG(f));
  EXPECT_EQ(own.ThreadsCount(), 0);
  EXPECT_EQ(own.IEBitmap()->Width(), 9);
}

TEST_F(ImagingIO, ARaisingLoadOnAThreadOnlySetsAborting) {
  TIEBitmap target;
  auto io = TImagingIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  int finished = 0;
  io->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_TRUE(io->LoadFromFilePNG(dir.File("missing.png")));  // the open raises there
  io->WaitThreads(false);
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(finished, 0);  // the open failed before any codec started
}

TEST_F(ImagingIO, SuspendedThreadsWaitAtTheirNextProgressReport) {
  const std::string f = SavedPNG(dir, "s.png", 300, 200);
  TIEBitmap target;
  auto io = TImagingIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  std::atomic<int> reports{0};
  TGate gate;
  io->OnProgress = [&](TObject*, int32_t) {
    if (reports++ == 0) gate.Pass();
  };
  ASSERT_TRUE(io->LoadFromFilePNG(f));
  while (gate.waiting.load() == 0) std::this_thread::yield();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  io->SuspendThreads();  // returns once the thread stands at its next report
  const int held = reports.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reports.load(), held);
  EXPECT_EQ(io->ThreadsCount(), 1);
  io->ResumeThreads();
  io->WaitThreads(false);
  opener.join();
  EXPECT_GT(reports.load(), held);
  EXPECT_EQ(target.Width(), 300);
}

TEST_F(ImagingIO, ComponentBasics) {
  TImagingIO io;
  EXPECT_TRUE(io.OwnsBitmap());
  io.SetImagingVersion("1.0");
  EXPECT_EQ(io.ImagingVersion(), "5.2.0");
  io.WaitThreads(true);
  EXPECT_TRUE(io.Aborting());
  io.SetNativePixelFormat(true);
  EXPECT_TRUE(io.Params().IsNativePixelFormat);
  io.SetBackground(0x123456);
  EXPECT_EQ(io.Background(), 0x123456);
  // Parameters from another object or parameter set; anything else changes nothing.
  TImagingIO other;
  other.Params().Width = 77;
  io.AssignParams(&other);
  EXPECT_EQ(io.Params().Width, 77);
  TIOParamsVals p;
  p.Width = 5;
  io.AssignParams(&p);
  EXPECT_EQ(io.Params().Width, 5);
  TMemoryStream notParams;
  io.AssignParams(&notParams);
  EXPECT_EQ(io.Params().Width, 5);
  // Acquisition: a handler may take the picture; otherwise the working bitmap does.
  TIEBitmap scanned(6, 4, ie24RGB);
  TIOParamsVals* target = nullptr;
  io.OnAcquireBitmap = [](TObject*, TIEBitmap*, bool& handled) { handled = true; };
  io.DoAcquireBitmap(&scanned, target);
  EXPECT_EQ(target, nullptr);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  io.OnAcquireBitmap = nullptr;
  io.DoAcquireBitmap(&scanned, target);
  EXPECT_EQ(target, &io.Params());
  EXPECT_EQ(io.IEBitmap()->Width(), 6);
  int closed = 0;
  io.OnAcquireClose = [&](TObject*) { ++closed; };
  io.DoAcquireClose();
  EXPECT_EQ(closed, 1);
  // An attached bitmap is the caller's.
  {
    TIEBitmap mine;
    auto att = TImagingIO::CreateFromBitmap(&mine);
    EXPECT_FALSE(att->OwnsBitmap());
    EXPECT_EQ(att->IEBitmap(), &mine);
  }
}

// A load into an attached platform bitmap marks it modified, so its holder shows it again;
// the holder clears the flag and the next load sets it again.
TEST_F(ImagingIO, LoadIntoAnAttachedPlatformBitmapMarksItModified) {
  const std::string f = SavedPNG(dir, "m.png", 12, 5);
  TBitmap target;
  auto io = TImagingIO::CreateFromBitmap(&target);
  EXPECT_FALSE(target.Modified);
  ASSERT_TRUE(io->LoadFromFilePNG(f));
  EXPECT_EQ(target.Width(), 12);
  EXPECT_EQ(target.Height(), 5);
  EXPECT_TRUE(target.Modified);
  target.Modified = false;
  ASSERT_TRUE(io->LoadFromFilePNG(f));
  EXPECT_TRUE(target.Modified);
}

TEST_F(ImagingIO, AttachedViewLendsItsBitmapAndIsFollowed) {
  const std::string f = SavedPNG(dir, "v.png", 21, 13);
  auto view = std::make_unique<imagingtest::TFakeView>();
  TImagingIO io;
  io.SetAttachedImaging(view.get());
  EXPECT_FALSE(io.OwnsBitmap());
  ASSERT_TRUE(io.LoadFromFilePNG(f));
  EXPECT_EQ(view->IEBitmap()->Width(), 21);
  EXPECT_NE(view->Log.find("Update;ImageChange;"), std::string::npos);
  // The background belongs to the view, changed only with ChangeBackground.
  view->SetBackground(5);
  io.SetBackground(9);
  EXPECT_EQ(io.Background(), 5);
  io.ChangeBackground = true;
  io.SetBackground(9);
  EXPECT_EQ(view->Background(), 9);
  // A new bitmap in the view is followed, with the view's resolution.
  TIEBitmap other(4, 4, ie24RGB);
  view->ReplaceBitmap(&other);
  EXPECT_EQ(io.IEBitmap(), &other);
  EXPECT_EQ(io.Params().DpiX(), 150);
  EXPECT_EQ(io.Params().DpiY(), 75);
  // Null as attached bitmap keeps the view, no longer notified.
  io.SetAttachedIEBitmap(nullptr);
  EXPECT_EQ(io.AttachedImaging(), view.get());
  EXPECT_EQ(view->Registrations(), 0u);
  // A destroyed view is forgotten; the object works on a bitmap of its own again.
  io.SetAttachedImaging(view.get());
  EXPECT_EQ(view->Registrations(), 1u);
  view.reset();
  EXPECT_EQ(io.AttachedImaging(), nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  ASSERT_TRUE(io.LoadFromFilePNG(f));
  EXPECT_EQ(io.IEBitmap()->Width(), 21);
  // Detaching by null gives a new empty bitmap.
  imagingtest::TFakeView second;
  io.SetAttachedImaging(&second);
  io.SetAttachedImaging(nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
  EXPECT_EQ(second.Registrations(), 0u);
}

// An attached image control: loads land in its picture bitmap and repaint it; the other
// attachments let it go; freeing it (or the object first) leaves nothing dangling, which
// ASan would report.
TEST_F(ImagingIO, AttachedTImageTakesLoadsAndIsForgottenWhenFreed) {
  const std::string f = SavedPNG(dir, "t.png", 21, 13);
  PlatformUI::TForm form(nullptr);
  form.SetBounds(0, 0, 80, 60);
  auto* img = new PlatformUI::TImage(&form);
  img->SetBounds(5, 6, 30, 20);
  img->SetParent(&form);
  form.HandleNeeded();
  PlatformUI::ProcessMessages();
  {
    TImagingIO io;
    io.SetAttachedTImage(img);
    EXPECT_EQ(io.AttachedTImage(), img);
    EXPECT_EQ(io.AttachedBitmap(), &img->Bitmap());
    ASSERT_TRUE(io.LoadFromFilePNG(f));
    ASSERT_EQ(img->Bitmap().Width(), 21);
    ASSERT_EQ(img->Bitmap().Height(), 13);
    PlatformUI::ProcessMessages();
    PlatformCanvas::TSurface s;
    ASSERT_TRUE(PlatformUI::GetWindowSurface(form.Handle(), s));
    PlatformUI::TPoint origin;
    ASSERT_TRUE(PlatformUI::GetClientOrigin(form.Handle(), origin));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{20, 12}, std::pair{7, 3}}) {
      const uint32_t shown = s.Bits[size_t(origin.Y + 6 + y) * size_t(s.Width) + size_t(origin.X + 5 + x)];
      const uint32_t want = uint32_t(uint8_t(x ^ y)) << 16 | uint32_t(uint8_t(y * 5)) << 8 | uint8_t(x * 7 + y);
      EXPECT_EQ(shown, want) << x << "," << y;
    }
    // A null attached bitmap keeps the control; a real one replaces it.
    io.SetAttachedIEBitmap(nullptr);
    io.SetAttachedBitmap(nullptr);
    EXPECT_EQ(io.AttachedTImage(), img);
    TBitmap other;
    io.SetAttachedBitmap(&other);
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_EQ(img->Bitmap().Width(), 21);  // the control keeps its picture
    // A view replaces it too, and the view's bitmap is never made to wrap the picture.
    io.SetAttachedTImage(img);
    auto view = std::make_unique<imagingtest::TFakeView>();
    io.SetAttachedImaging(view.get());
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_EQ(io.AttachedBitmap(), nullptr);
    io.SetAttachedTImage(img);
    EXPECT_EQ(io.AttachedImaging(), nullptr);
    EXPECT_EQ(view->Registrations(), 0u);
    EXPECT_NE(io.IEBitmap(), view->IEBitmap());
    // Null: the working bitmap lets go of the picture.
    io.SetAttachedTImage(nullptr);
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_TRUE(io.IEBitmap()->IsEmpty());
    EXPECT_EQ(img->Bitmap().Width(), 21);
    // Freed while attached: forgotten, and the next load goes into a bitmap of our own.
    io.SetAttachedTImage(img);
    delete img;
    img = nullptr;
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_EQ(io.AttachedBitmap(), nullptr);
    EXPECT_TRUE(io.IEBitmap()->IsEmpty());
    ASSERT_TRUE(io.LoadFromFilePNG(f));
    EXPECT_EQ(io.IEBitmap()->Width(), 21);
  }
  // The object freed first: a later control freed with the form tells nobody.
  auto* second = new PlatformUI::TImage(&form);
  {
    TImagingIO io;
    io.SetAttachedTImage(second);
  }
  delete second;
}

// ---- EXIF thumbnail -----------------------------------------------------------------------

TEST_F(ImagingIO, ExifThumbnailIsDrawnFromTheOwnersImage) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 200, 100);
  struct Case {
    int32_t w, h;
    bool made;
  } const cases[] = {{64, 48, true}, {10, 90, true}, {0, 10, false}};
  for (const Case& c : cases) {
    io.Params().SetEXIF_Bitmap(nullptr);
    io.Params().UpdateEXIFThumbnail(c.w, c.h, rfFastLinear);
    TIEBitmap* t = io.Params().EXIF_Bitmap();
    ASSERT_EQ(t != nullptr, c.made) << c.w;
    if (!t) continue;
    EXPECT_EQ(t->Width(), c.w);
    EXPECT_EQ(t->Height(), c.h);
  }
  // A parameter set of its own, or an owner without an image, keeps what it has.
  TIOParamsVals alone;
  alone.UpdateEXIFThumbnail(32, 32, rfFastLinear);
  EXPECT_EQ(alone.EXIF_Bitmap(), nullptr);
  TImagingIO empty;
  empty.Params().UpdateEXIFThumbnail(32, 32, rfFastLinear);
  EXPECT_EQ(empty.Params().EXIF_Bitmap(), nullptr);
}

// ---- print log ----------------------------------------------------------------------------

TEST_F(ImagingIO, PrintLogKeepsWholeLinesAcrossThreads) {
  const std::string f = dir.File("print.log");
  testsupport::WriteFile(f, "stale\n");
  TImagingIO::SetPrintLogFile(f);
  EXPECT_EQ(TImagingIO::PrintLogFile(), f);
  EXPECT_EQ(testsupport::ReadFile(f), "");  // created empty
  std::vector<std::thread> threads;
  const std::string text(300, 'z');
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) TImagingIO::WritePrintLog("t" + std::to_string(t) + " " + text);
    });
  for (auto& t : threads) t.join();
  // The processing core's messages arrive in the same log.
  IEProcWritePrintLog("from the core");
  TImagingIO::SetPrintLogFile("");
  TImagingIO::WritePrintLog("not written");
  std::ifstream in(f);
  std::string line;
  int count = 0;
  const std::regex shape("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : (t[0-5] z{300}|from the core)");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line.substr(0, 60);
  }
  EXPECT_EQ(count, 601);
}

}  // namespace

}  // namespace imaging_io_test
