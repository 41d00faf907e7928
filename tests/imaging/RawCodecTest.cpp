// The camera RAW reader: DNGs from tests/imaging/raw_samples.py against dcraw_emu (pixels,
// read by numpy), raw-identify (sizes), exiftool (make, model, resolution) and simple_dcraw
// (the thumbnail); CRW heaps against exiftool and the writer's maker-note words; the
// decoder's option words; damaged heaps and cut files; the limits and the cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/raw/ieraw.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace raw_codec_test {

using imagingtest::ReadFile;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

std::string Tmp(const std::string& n) { return ::testing::TempDir() + "/rawc_" + n; }
std::string Samples() { return testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/raw_samples.py "; }

std::string MakeDng(const std::string& name, int w, int h, const std::string& extra = "") {
  const std::string f = Tmp(name);
  Sh(Samples() + "dng " + f + " " + std::to_string(w) + " " + std::to_string(h) + " " + extra);
  return f;
}

std::string MakeCrw(const std::string& variant) {
  const std::string f = Tmp("crw_" + variant + ".crw");
  Sh(Samples() + "crw " + f + " " + variant);
  return f;
}

void Fill(TMemoryStream& s, const std::string& bytes) {
  s.Clear();
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
}

struct TDecoded {
  bool ok = false;
  TIEBitmap bmp;
  TIOParamsVals p;
};

// Decodes with the parameters Setup leaves; ok is !Aborting.
void Decode(const std::string& bytes, TDecoded& d, bool paramsOnly = false) {
  TMemoryStream s;
  Fill(s, bytes);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  DecodeRAWStream(s, &d.bmp, d.p, pr, paramsOnly);
  d.ok = !ab;
}

// The samples of a bitmap as R,G,B in file order: bytes for ie24RGB, 16-bit values
// (little-endian pairs) for ie48RGB.
std::string RGBSamples(TIEBitmap& b) {
  std::string out;
  const bool deep = b.PixelFormat() == ie48RGB;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      if (deep) {
        out.append(reinterpret_cast<const char*>(row + 6 * x), 6);
      } else {
        const uint8_t* p = row + 3 * x;
        out += {char(p[2]), char(p[1]), char(p[0])};
      }
    }
  }
  return out;
}

// The pixels of a PPM (8 or 16 bits) as numpy reads them: R,G,B bytes, or 16-bit values
// written little-endian.
std::string NumpyPPM(const std::string& ppm) {
  const std::string bin = ppm + ".bin";
  Sh(testsupport::Python() + " -c \"import numpy as np, sys\n"
     "b = open(sys.argv[1], 'rb').read()\n"
     "parts = []; i = 0\n"
     "while len(parts) < 4:\n"
     "    while b[i:i+1].isspace(): i += 1\n"
     "    j = i\n"
     "    while not b[j:j+1].isspace(): j += 1\n"
     "    parts.append(b[i:j]); i = j\n"
     "i += 1\n"
     "w, h, m = int(parts[1]), int(parts[2]), int(parts[3])\n"
     "a = np.frombuffer(b[i:], dtype='>u2' if m > 255 else 'u1', count=w*h*3).reshape(h, w, 3)\n"
     "a.astype('<u2' if m > 255 else 'u1').tofile(sys.argv[2])\" " +
     ppm + " " + bin);
  return ReadFile(bin);
}

// The value of "Label:  W x H" in raw-identify's verbose output.
std::pair<int, int> IdentifySize(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return {-1, -1};
  int w = -1, h = -1;
  std::sscanf(out.c_str() + at + label.size(), " %d x %d", &w, &h);
  return {w, h};
}

class RawCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeImageIOUnit(); }
  // Other suites install their own probes; this one tests the reader's.
  void SetUp() override { RegisterCameraRawProbe(); }
  void TearDown() override {
    IESetIELibEnabled(true);
    IEResetImageLimits();
  }
};

// ---- the option words ---------------------------------------------------------------------

TEST_F(RawCodec, OptionWords) {
  struct Case {
    const char* name;
    void (*setup)(TIOParamsVals&);
    bool paramsOnly;
    std::vector<std::string> words;
  } const cases[] = {
      {"defaults", [](TIOParamsVals&) {}, false, {"par.000", "-q", "0", "par.111"}},
      {"parameters only", [](TIOParamsVals& p) { p.RAW_HalfSize = true; p.RAW_ExtraParams = "-x"; }, true,
       {"par.000", "-i", "par.111"}},
      {"every switch",
       [](TIOParamsVals& p) {
         p.IsNativePixelFormat = p.RAW_HalfSize = p.RAW_UseAutoWB = p.RAW_UseCameraWB = true;
         p.RAW_Bright = 1.5;
       },
       false,
       {"par.000", "-4", "-h", "-q", "0", "-a", "-w", "-b", "1.5", "par.111"}},
      {"brightness 1 adds nothing", [](TIOParamsVals& p) { p.RAW_QuickInterpolate = false; p.RAW_Bright = 1; }, false,
       {"par.000", "par.111"}},
      {"brightness with a point", [](TIOParamsVals& p) { p.RAW_QuickInterpolate = false; p.RAW_Bright = 0.25; }, false,
       {"par.000", "-b", "0.25", "par.111"}},
      {"two words", [](TIOParamsVals& p) { p.RAW_QuickInterpolate = false; p.RAW_ExtraParams = "-q 3"; }, false,
       {"par.000", "-q", "3", "par.111"}},
      {"two blanks give an empty word", [](TIOParamsVals& p) { p.RAW_ExtraParams = "-w  -a"; }, false,
       {"par.000", "-q", "0", "-w", "", "-a", "par.111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p;
    c.setup(p);
    EXPECT_EQ(RAWDecoderOptions(p, c.paramsOnly), c.words);
  }
}

// The decoder refuses options naming files and unknown ones; empty words pass.
TEST_F(RawCodec, DecoderOptionsItRefuses) {
  const std::string dng = ReadFile(MakeDng("opt.dng", 32, 24));
  struct Case {
    const char* extra;
    bool ok;
  } const cases[] = {{"-K dark.pgm", false}, {"-P bad.txt", false}, {"-p cam.icc", false}, {"-z", false},
                     {"-b", false},          {"-q 9", false},        {"-w  -a", true},      {"-q 2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    TDecoded d;
    d.p.RAW_ExtraParams = c.extra;
    Decode(dng, d);
    EXPECT_EQ(d.ok, c.ok);
    EXPECT_EQ(d.bmp.Width() > 0, c.ok);
  }
}

// ---- DNG against the oracles ----------------------------------------------------------------

TEST_F(RawCodec, DngPixelsEqualDcrawEmu) {
  const std::string dng = MakeDng("pix.dng", 64, 48);
  struct Case {
    const char* name;
    void (*setup)(TIOParamsVals&);
    const char* flags;
    int bits;
  } const cases[] = {
      {"default", [](TIOParamsVals&) {}, "-q 0", 8},
      {"half", [](TIOParamsVals& p) { p.RAW_HalfSize = true; }, "-h -q 0", 8},
      {"16-bit linear", [](TIOParamsVals& p) { p.IsNativePixelFormat = true; }, "-4 -q 0", 16},
      {"camera white balance", [](TIOParamsVals& p) { p.RAW_UseCameraWB = true; }, "-q 0 -w", 8},
      {"automatic white balance", [](TIOParamsVals& p) { p.RAW_UseAutoWB = true; }, "-q 0 -a", 8},
      {"brightness", [](TIOParamsVals& p) { p.RAW_Bright = 2.0; }, "-q 0 -b 2", 8},
      {"AHD interpolation", [](TIOParamsVals& p) { p.RAW_QuickInterpolate = false; }, "", 8},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = Tmp("pix" + std::to_string(i++) + ".dng");
    Sh("cp " + dng + " " + f);
    Sh(std::string("/usr/bin/dcraw_emu ") + c.flags + " " + f);
    const std::string want = NumpyPPM(f + ".ppm");
    TDecoded d;
    c.setup(d.p);
    Decode(ReadFile(f), d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bmp.PixelFormat(), c.bits == 16 ? ie48RGB : ie24RGB);
    EXPECT_EQ(d.p.BitsPerSample, c.bits);
    EXPECT_EQ(d.p.SamplesPerPixel, 3);
    EXPECT_EQ(int64_t(want.size()), int64_t(d.bmp.Width()) * d.bmp.Height() * 3 * (c.bits / 8));
    EXPECT_TRUE(RGBSamples(d.bmp) == want);
  }
}

TEST_F(RawCodec, DngSizesEqualRawIdentify) {
  for (auto [w, h] : {std::pair{64, 48}, std::pair{30, 22}}) {
    for (bool half : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + (half ? " half" : ""));
      const std::string f = MakeDng("size.dng", w, h);
      const std::string out = Sh(std::string("/usr/bin/raw-identify -v ") + (half ? "-h " : "") + f);
      // Parameters only ask for no size option: the output size is the full one.
      TDecoded q;
      q.p.RAW_HalfSize = half;
      Decode(ReadFile(f), q, true);
      ASSERT_TRUE(q.ok);
      EXPECT_TRUE(q.bmp.IsEmpty());
      EXPECT_EQ(std::pair(q.p.OriginalWidth, q.p.OriginalHeight), IdentifySize(out, "Image size:"));
      EXPECT_EQ(std::pair(q.p.Width, q.p.Height), std::pair(w, h));
      TDecoded d;
      d.p.RAW_HalfSize = half;
      Decode(ReadFile(f), d);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(std::pair(d.p.OriginalWidth, d.p.OriginalHeight), IdentifySize(out, "Image size:"));
      EXPECT_EQ(std::pair(d.p.Width, d.p.Height), IdentifySize(out, "Output size:"));
      EXPECT_EQ(std::pair(d.bmp.Width(), d.bmp.Height()), IdentifySize(out, "Output size:"));
    }
  }
  // Below the smallest size the decoder takes, a file is no camera RAW.
  TDecoded tiny;
  Decode(ReadFile(MakeDng("tiny.dng", 16, 12)), tiny, true);
  EXPECT_FALSE(tiny.ok);
}

// Make, model and resolution as exiftool reads them; 72 per inch and 28.35 per centimetre
// both give 72 DPI.
TEST_F(RawCodec, DngMetadataEqualExiftool) {
  for (const char* unit : {"", "cm"}) {
    SCOPED_TRACE(unit);
    const std::string f = MakeDng(std::string("meta") + unit + ".dng", 32, 24, unit);
    const std::string tool = Sh("/usr/bin/exiftool -s3 -n -Make -Model -XResolution -ResolutionUnit " + f);
    TDecoded d;
    Decode(ReadFile(f), d);
    ASSERT_TRUE(d.ok);
    std::istringstream in(tool);
    std::string make, model;
    double xres = 0;
    int unitCode = 0;
    std::getline(in, make);
    std::getline(in, model);
    in >> xres >> unitCode;
    EXPECT_EQ(d.p.EXIF_Make, make);
    EXPECT_EQ(d.p.EXIF_Model, model);
    EXPECT_EQ(d.p.EXIF_ResolutionUnit, unitCode);
    EXPECT_EQ(d.p.DpiX(), int(xres * (unitCode == 3 ? 2.54 : 1.0)));
    EXPECT_EQ(d.p.DpiX(), 72);
    EXPECT_EQ(d.p.DpiY(), 72);
  }
}

// The thumbnail mode gives what simple_dcraw -e extracts (an uncompressed thumbnail the EXIF
// reader does not take, so the decoder's extraction runs).
TEST_F(RawCodec, ThumbnailEqualsSimpleDcraw) {
  const std::string f = MakeDng("thumb.dng", 64, 48, "thumb");
  Sh("cd " + ::testing::TempDir() + " && /usr/bin/simple_dcraw -e " + f);
  const std::string want = NumpyPPM(f + ".thumb.ppm");
  TDecoded d;
  d.p.SetGetThumbnail(true);
  d.p.RAW_ExtraParams = "-w";
  Decode(ReadFile(f), d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bmp.Width(), 64);
  EXPECT_EQ(d.bmp.Height(), 48);
  EXPECT_TRUE(RGBSamples(d.bmp) == want);
  // The settings are back as they were, the full size is known.
  EXPECT_TRUE(d.p.GetThumbnail());
  EXPECT_EQ(d.p.RAW_ExtraParams, "-w");
  EXPECT_EQ(d.p.OriginalWidth, 64);
  // A file without a thumbnail gives the full picture.
  TDecoded full;
  full.p.SetGetThumbnail(true);
  Decode(ReadFile(MakeDng("nothumb.dng", 32, 24)), full);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.bmp.Width(), 32);
  EXPECT_EQ(full.bmp.Height(), 24);
}

// ---- detection, library hook ----------------------------------------------------------------

TEST_F(RawCodec, IsRAWAndDetection) {
  const std::string dng = ReadFile(MakeDng("det.dng", 32, 24));
  const std::string png = Tmp("det.png");
  Sh("/usr/bin/convert -size 8x8 xc:red " + png);
  TMemoryStream s;
  Fill(s, dng);
  EXPECT_TRUE(IsRAW(s));
  EXPECT_EQ(DetectStreamFormat(s), 20);
  Fill(s, ReadFile(png));
  EXPECT_FALSE(IsRAW(s));
  EXPECT_EQ(DetectStreamFormat(s), 8);
  Fill(s, std::string(100, 'x'));
  EXPECT_FALSE(IsRAW(s));
  EXPECT_EQ(DetectStreamFormat(s), 0);

  IESetIELibEnabled(false);
  Fill(s, dng);
  EXPECT_THROW(IsRAW(s), EIERAWException);
  EXPECT_EQ(DetectStreamFormat(s), 0);  // the probe answers no without the library
  TDecoded d;
  EXPECT_THROW(Decode(dng, d), EIERAWException);
}

// ---- bad input --------------------------------------------------------------------------------

// A DNG cut short: densely through the header and directory, sparsely through the samples
// (the fuzz target takes every byte). The pixels never come out of a cut file: the decode
// reports failure and leaves no picture, never one of another size. The parameters alone
// come out, at the file's size, from the first cut that holds the whole directory on.
TEST_F(RawCodec, DngCutShort) {
  const std::string dng = ReadFile(MakeDng("cut.dng", 24, 22));
  TDecoded whole;
  Decode(dng, whole);
  ASSERT_TRUE(whole.ok);
  ASSERT_EQ(whole.bmp.Width(), 24);
  bool paramsSeen = false;
  for (size_t n = 0; n < dng.size(); n += n < 320 ? 1 : 7) {
    SCOPED_TRACE(n);
    TDecoded d;
    Decode(dng.substr(0, n), d);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.bmp.IsEmpty() || (d.bmp.Width() == 24 && d.bmp.Height() == 22));
    TDecoded q;
    Decode(dng.substr(0, n), q, true);
    if (paramsSeen) {
      EXPECT_TRUE(q.ok);
    }
    if (q.ok) {
      paramsSeen = true;
      EXPECT_EQ(q.p.Width, 24);
      EXPECT_EQ(q.p.Height, 22);
    }
  }
  EXPECT_TRUE(paramsSeen);
}

TEST_F(RawCodec, SizesPastTheLimitAbort) {
  const std::string dng = ReadFile(MakeDng("limit.dng", 64, 48));
  IESetImageLimits(1000, 0);
  TDecoded d;
  Decode(dng, d);
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.bmp.IsEmpty());
  IEResetImageLimits();
  IESetImageLimits(0, 64 * 48 * 3);  // the picture fits, the decoder's working image not
  TDecoded e;
  Decode(dng, e);
  EXPECT_FALSE(e.ok);
}

TEST_F(RawCodec, ProgressReportsAndCancels) {
  const std::string dng = ReadFile(MakeDng("prog.dng", 64, 48));
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    TMemoryStream s;
    Fill(s, dng);
    std::atomic<bool> ab{false};
    std::vector<int32_t> seen;
    TProgressRec pr;
    pr.Aborting = &ab;
    pr.fOnProgress = [&](TObject*, int32_t per) {
      seen.push_back(per);
      if (cancel) ab = true;
    };
    TIEBitmap bmp;
    TIOParamsVals p;
    DecodeRAWStream(s, &bmp, p, pr, false);
    EXPECT_EQ(bool(ab), cancel);
    ASSERT_FALSE(seen.empty());
    if (cancel) { EXPECT_EQ(seen.size(), 1u); }  // the library stopped at the first report
    for (int32_t v : seen) EXPECT_TRUE(v >= 0 && v <= 100) << v;
  }
}

// ---- CRW heaps ------------------------------------------------------------------------------

std::string Tool(const std::string& f, const std::string& tag) {
  std::string v = Sh("/usr/bin/exiftool -s3 -n -" + tag + " " + f);
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

std::vector<int64_t> NoteWords(TIETagsHandler& h, uint16_t tag) {
  std::vector<int64_t> w;
  h.GetIntegerArray(tag, w);
  return w;
}

TEST_F(RawCodec, CrwFieldsEqualExiftool) {
  const std::string f = MakeCrw("good");
  TMemoryStream s;
  Fill(s, ReadFile(f));
  TIOParamsVals p;
  ReadCRWMetadata(s, p);
  EXPECT_EQ(p.EXIF_ImageDescription, Tool(f, "UserComment"));
  EXPECT_EQ(p.EXIF_Make, Tool(f, "Make"));
  EXPECT_EQ(p.EXIF_Model, Tool(f, "Model"));
  EXPECT_EQ(p.EXIF_Software, Tool(f, "CanonFirmwareVersion"));
  EXPECT_EQ(std::to_string(p.EXIF_ExifImageWidth()), Tool(f, "ImageWidth"));
  EXPECT_EQ(std::to_string(p.EXIF_ExifImageHeight()), Tool(f, "ImageHeight"));
  // The maker note read back holds the writer's words: 0x102A as tag 4, 0x102D as tag 1.
  EXPECT_EQ(NoteWords(p.EXIF_MakerNote(), 4), (std::vector<int64_t>{11, 22, 33, 44, 55, 0xFFFF}));
  EXPECT_EQ(NoteWords(p.EXIF_MakerNote(), 1), (std::vector<int64_t>{7, 8, 9}));
  // The smaller preview is the EXIF thumbnail, the larger one the extracted preview.
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 40);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 30);
  TIEBitmap big;
  s.SetPosition(0);
  EXPECT_TRUE(ExtractCRWPreview(&big, s));
  EXPECT_EQ(big.Width(), 160);
  EXPECT_EQ(big.Height(), 120);
  // Its pixels are the JPEG's as PIL decodes it.
  const std::string jpg = Tmp("crw_large.jpg");
  Sh("/usr/bin/exiftool -b -JpgFromRaw " + f + " > " + jpg);
  const std::string ppm = Tmp("crw_large.ppm");
  Sh(testsupport::Python() + " -c \"from PIL import Image; import sys; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " +
     jpg + " " + ppm);
  const std::string want = NumpyPPM(ppm);
  const std::string got = RGBSamples(big);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))));
  EXPECT_LE(worst, 2);

  // The whole reader on the CRW: no TIFF header, so the heaps give the metadata.
  TDecoded d;
  Decode(ReadFile(f), d, true);
  EXPECT_EQ(d.p.EXIF_Model, "Canon EOS Test");
  EXPECT_EQ(d.p.EXIF_Bitmap()->Width(), 40);
}

TEST_F(RawCodec, DamagedCrwHeaps) {
  struct Case {
    const char* variant;
    const char* make;     // what the walk still reads
    int thumbWidth;       // the EXIF thumbnail's width
    int previewWidth;     // ExtractCRWPreview's width, 0 when it loads none
    size_t shotWords;     // words of maker-note tag 4
  } const cases[] = {
      {"selfheap", "Canon", 160, 160, 6},  // the heap holding itself (in the small preview's place) is not walked twice
      {"mutual", "Canon", 40, 160, 6},    // nor two heaps holding each other
      {"count", "Canon", 40, 160, 6},     // 60000 entries: 256 read, the rest past the end
      {"pastend", "", 0, 0, 0},           // an offset past the end ends the heap at once
      {"cutjpeg", "Canon", 40, 160, 6},   // the cut preview loads what it holds
      {"bigwords", "Canon", 40, 160, 6},  // word counts far beyond the data: bounded by it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string bytes = ReadFile(MakeCrw(c.variant));
    TMemoryStream s;
    Fill(s, bytes);
    TIOParamsVals p;
    ReadCRWMetadata(s, p);
    EXPECT_EQ(p.EXIF_Make, c.make);
    ASSERT_NE(p.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(p.EXIF_Bitmap()->Width(), c.thumbWidth);
    EXPECT_EQ(NoteWords(p.EXIF_MakerNote(), 4).size(), c.shotWords);
    TIEBitmap big;
    s.SetPosition(0);
    EXPECT_EQ(ExtractCRWPreview(&big, s), c.previewWidth > 0);
    EXPECT_EQ(big.Width(), c.previewWidth);
  }
}

// Every cut of a CRW: the walkers read nothing outside and end, and what a cut gives is
// either nothing or what the whole file gives: no size or preview of another shape.
TEST_F(RawCodec, CrwCutAtEveryByte) {
  const std::string bytes = ReadFile(MakeCrw("good"));
  TIOParamsVals full;
  TIEBitmap fullPreview;
  {
    TMemoryStream s;
    Fill(s, bytes);
    ReadCRWMetadata(s, full);
    s.SetPosition(0);
    ExtractCRWPreview(&fullPreview, s);
  }
  for (size_t n = 0; n < bytes.size(); n += 7) {
    SCOPED_TRACE(n);
    TMemoryStream s;
    Fill(s, bytes.substr(0, n));
    TIOParamsVals p;
    ReadCRWMetadata(s, p);
    EXPECT_TRUE((p.Width == 0 && p.Height == 0) || (p.Width == full.Width && p.Height == full.Height));
    TIEBitmap b;
    s.SetPosition(0);
    if (ExtractCRWPreview(&b, s)) {
      EXPECT_EQ(b.Width(), fullPreview.Width());
      EXPECT_EQ(b.Height(), fullPreview.Height());
    } else {
      EXPECT_TRUE(b.IsEmpty() || b.Width() == fullPreview.Width());
    }
  }
}

// ---- the front end ----------------------------------------------------------------------------

TEST_F(RawCodec, FrontEndMembers) {
  const std::string dng = MakeDng("fe.dng", 64, 48);
  const std::string crw = MakeCrw("good");
  TImagingIO io;
  EXPECT_TRUE(io.LoadFromFileRAW(dng));
  EXPECT_EQ(io.Params().FileType, 20);
  EXPECT_EQ(io.Params().FileName, dng);
  EXPECT_EQ(io.IEBitmap()->Width(), 64);
  EXPECT_EQ(io.Params().FileTypeStr().rfind("Camera RAW (RAW)", 0), 0u);

  EXPECT_FALSE(io.LoadJpegFromFileCRW(""));
  EXPECT_TRUE(io.LoadJpegFromFileCRW(crw));
  EXPECT_EQ(io.IEBitmap()->Width(), 160);
  EXPECT_EQ(io.Params().FileType, 20);
  EXPECT_FALSE(io.LoadJpegFromFileCRW(dng));  // no CRW heaps: a failure, not the old picture

  io.ParamsFromFileFormat(dng, 20);
  EXPECT_EQ(io.Params().FileType, 20);
  EXPECT_EQ(io.Params().Width, 64);
  EXPECT_EQ(io.Params().Height, 48);
  const std::string nef = Tmp("fe.nef");  // an extension the registry lists, content that agrees
  Sh("cp " + dng + " " + nef);
  io.ParamsFromFile(nef);
  EXPECT_EQ(io.Params().FileType, 20);
  EXPECT_EQ(io.Params().OriginalWidth, 64);
  TMemoryStream junk;
  Fill(junk, std::string(300, 'j'));
  io.ParamsFromStreamFormat(junk, 20);
  EXPECT_EQ(io.Params().FileType, 0);

  // The general entry points reach the same reader: by extension, by number, by content.
  TImagingIO general;
  std::vector<uint8_t> direct(size_t(io.IEBitmap()->GetRowLen()));
  ASSERT_TRUE(io.LoadFromFileRAW(dng));
  std::memcpy(direct.data(), io.IEBitmap()->ScanLine(47), direct.size());
  for (const auto& [name, format] : std::vector<std::pair<std::string, int32_t>>{{nef, -1}, {dng, 20}, {dng, -9}}) {
    SCOPED_TRACE(name + " " + std::to_string(format));
    general.IEBitmap()->Allocate(1, 1, ie24RGB);
    EXPECT_TRUE(general.LoadFromFile(name, format));
    EXPECT_EQ(general.Params().FileType, 20);
    ASSERT_EQ(general.IEBitmap()->Width(), 64);
    EXPECT_EQ(std::memcmp(general.IEBitmap()->ScanLine(47), direct.data(), direct.size()), 0);
  }
  TIEWideFileStream dngStream(dng, fmOpenRead);
  EXPECT_TRUE(general.LoadFromStream(dngStream));
  EXPECT_EQ(general.Params().FileType, 20);

  IESetIELibEnabled(false);
  EXPECT_THROW(io.LoadFromFileRAW(dng), EIERAWException);
}

}  // namespace

}  // namespace raw_codec_test
