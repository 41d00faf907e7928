// The JPEG reader and writer over TIEBitmap: rows against djpeg at every scale, pixel
// formats, parameters read from the header, bad input and limits, encodings against
// cjpeg and exiftool, ICC in APP2 and colour management against PIL.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace jpeg_codec_test {

using imagingtest::MemBytes;
using imagingtest::ParsePnm;
using imagingtest::Pnm;
using imagingtest::ReadFile;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

// The jc_ prefix keeps these files apart from those of other tests in the same temporary
// directory.
std::string Tmp(const std::string& n) { return ::testing::TempDir() + "/jc_" + n; }


// The row count and the abort flag are kept apart because they answer different questions: a file
// cut short still gives its full 160 rows without aborting, while one beyond the limits gives 0
// rows and aborts.
struct Result {
  int32_t rows = 0;
  bool aborting = false;
};

// Decodes from memory with a fresh abort flag. With native set the bitmap takes the file's own
// layout, such as ieCMYK; otherwise a CMYK file becomes ie24RGB. A maxRows of -1 sets no limit.
// Exceptions pass through to the caller.
Result Decode(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool native = false, int32_t maxRows = -1,
              bool paramsOnly = false, bool readICC = true) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  Result r;
  r.rows = DecodeJPEGStream(&s, nullptr, &bmp, p, pr, paramsOnly, false, true, false, true, readICC, maxRows, native);
  r.aborting = ab;
  return r;
}

// The bitmap's rows as R,G,B (or gray) bytes, as djpeg writes them.
std::string RowsRGB(TIEBitmap& b) {
  std::string out;
  // Bytes per pixel. Formats other than ie32RGB and ie8g are taken as three bytes, so a CMYK
  // bitmap must not be passed in; its test copies the rows itself.
  const int step = b.PixelFormat() == ie32RGB ? 4 : b.PixelFormat() == ie8g ? 1 : 3;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < b.Width(); ++x) {
      if (step == 1) {
        out += char(r[x]);
        continue;
      }
      // Bitmap rows hold B, G, R, so they are read backwards. For ie32RGB and x = 2 these are
      // bytes 10, 9 and 8, and the fourth byte is left out.
      out += char(r[x * step + 2]);
      out += char(r[x * step + 1]);
      out += char(r[x * step]);
    }
  }
  return out;
}

// Expects success, so a test of an encoding that aborts has to call EncodeJPEGStream itself.
std::string Encode(TIEBitmap& b, TIOParamsVals& p) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeJPEGStream(s, &b, p, pr);
  EXPECT_FALSE(ab);
  return MemBytes(s);
}

// Fills an ie24RGB bitmap from the R, G, B samples of a PPM. The fatal check leaves only this
// function, not the test that called it.
void LoadPpm(TIEBitmap& b, const Pnm& p) {
  ASSERT_TRUE(b.Allocate(p.w, p.h, ie24RGB));
  for (int y = 0; y < p.h; ++y) {
    uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    // The index 2 - k reverses the channels: byte 0 of a pixel takes sample 2, which is blue.
    for (int x = 0; x < p.w; ++x)
      for (int k = 0; k < 3; ++k) r[x * 3 + k] = uint8_t(p.px[size_t((y * p.w + x) * 3 + 2 - k)]);
  }
}

}  // namespace

// Each file is decoded at four scales, with two DCT methods, natively and not, and must equal
// djpeg byte for byte. As 101 x 67 is no multiple of the block size, the partly filled blocks at
// the edges are covered too.
TEST(JpegCodec, DecodesLikeDjpegAtEveryScale) {
  const std::string ppm = Tmp("src.ppm");
  Sh("/usr/bin/convert -size 101x67 plasma:fractal -seed 4 -depth 8 " + ppm);
  struct File {
    std::string name, make;
  } files[] = {
      {"420", "cjpeg -quality 90 -sample 2x2 " + ppm},
      {"422", "cjpeg -quality 90 -sample 2x1 " + ppm},
      {"444 progressive", "cjpeg -progressive -sample 1x1 " + ppm},
      {"gray", "cjpeg -grayscale " + ppm},
      {"restarts", "cjpeg -restart 2B " + ppm},
      {"rgb", "cjpeg -rgb " + ppm},
      {"convert", "/usr/bin/convert " + ppm + " -quality 93 jpg:-"},
  };
  for (const auto& f : files) {
    const std::string jpg = Tmp("f.jpg");
    Sh(f.make + " > " + jpg);
    const std::string bytes = ReadFile(jpg);
    for (int scale = 0; scale < 4; ++scale)
      for (int dct : {0, 2}) {
        const int n = 1 << scale;
        // djpeg must use the same DCT as our decoder, because the integer and the float method
        // round differently.
        Pnm ref = ParsePnm(Sh(std::string("djpeg -dct ") + (dct ? "float" : "int") + " -scale 1/" +
                              std::to_string(n) + " " + jpg));
        for (bool native : {false, true}) {
          TIEBitmap b;
          TIOParamsVals p;
          // Relies on the enum values for 1/1, 1/2, 1/4 and 1/8 following one another from
          // ioJPEG_FULLSIZE.
          p.JPEG_Scale = TIOJPEGScale(ioJPEG_FULLSIZE + scale);
          p.JPEG_DCTMethod = dct ? ioJPEG_FLOAT : ioJPEG_ISLOW;
          Result r = Decode(bytes, b, p, native);
          ASSERT_FALSE(r.aborting) << f.name;
          EXPECT_EQ(r.rows, ref.h);
          EXPECT_EQ(p.JPEG_Scale_Used, n);
          // Width is the reduced size, rounded up: 101 at 1/8 gives 13. OriginalWidth keeps the
          // size in the file.
          EXPECT_EQ(p.Width, ref.w);
          EXPECT_EQ(p.OriginalWidth, 101);
          if (ref.c == 1 && !native) {
            std::string gray;
            std::string rgb = RowsRGB(b);
            // djpeg writes one byte per gray pixel, while a decode that is not native gives three
            // bytes, so the first of each three is compared.
            for (size_t i = 0; i < rgb.size(); i += 3) gray += rgb[i];
            EXPECT_TRUE(gray == ref.px) << f.name << " 1/" << n;
          } else {
            EXPECT_TRUE(RowsRGB(b) == ref.px) << f.name << " 1/" << n << " native " << native;
          }
        }
      }
  }
  // ie32RGB bitmaps stay ie32RGB with alpha bytes of 255.
  Sh("cjpeg -quality 90 " + ppm + " > " + Tmp("f32.jpg"));
  // The bitmap gets its format before decoding, which is what the decoder is expected to keep.
  TIEBitmap b(1, 1, ie32RGB);
  TIOParamsVals p;
  ASSERT_FALSE(Decode(ReadFile(Tmp("f32.jpg")), b, p).aborting);
  EXPECT_EQ(b.PixelFormat(), ie32RGB);
  EXPECT_TRUE(RowsRGB(b) == ParsePnm(Sh("djpeg " + Tmp("f32.jpg"))).px);
  // Byte 3 of pixel 7 in row 5 is an alpha byte, which RowsRGB skips and so cannot check.
  EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(5))[7 * 4 + 3], 255);
}

TEST(JpegCodec, CMYKRowsAsPILReadsThem) {
  const std::string jpg = Tmp("cmyk.jpg");
  Sh("/usr/bin/convert -size 40x30 plasma:fractal -seed 2 -colorspace CMYK -quality 95 " + jpg);
  TIEBitmap b;
  TIOParamsVals p;
  // Native decoding keeps the four ink channels; without it the rows would be converted to 24-bit
  // colour.
  ASSERT_FALSE(Decode(ReadFile(jpg), b, p, true).aborting);
  EXPECT_EQ(b.PixelFormat(), ieCMYK);
  EXPECT_EQ(int(p.JPEG_ColorSpace), int(ioJPEG_YCbCrK));  // ImageMagick stores YCCK
  EXPECT_EQ(p.SamplesPerPixel, 4);
  std::string ours;
  // The rows are copied as they stand, without the channel swap of RowsRGB, since the order is
  // part of what is compared.
  for (int y = 0; y < b.Height(); ++y) ours.append(static_cast<char*>(b.GetScanLine(y)), size_t(b.Width()) * 4);
  // PIL inverts Adobe CMYK to ink values: the file's bytes are the complement.
  std::string pil = Sh(testsupport::Python() + " -c \"import sys;from PIL import Image;"
                       "sys.stdout.buffer.write(bytes(255-v for v in Image.open('" + jpg + "').tobytes()))\"");
  EXPECT_TRUE(ours == pil);
}

TEST(JpegCodec, HeaderParameters) {
  const std::string ppm = Tmp("hp.ppm");
  Sh("/usr/bin/convert -size 64x48 xc:orange -depth 8 " + ppm);
  Sh("cjpeg " + ppm + " > " + Tmp("hp.jpg"));
  const std::string base = ReadFile(Tmp("hp.jpg"));
  // JFIF: FF D8, FF E0 len 16 "JFIF\0" ver(2) unit(1) X(2) Y(2) ...
  auto withDensity = [&](int unit, int x, int y) {
    std::string b = base;
    // Offset 13 is 2 bytes of start marker, 2 of APP0 marker, 2 of length, 5 of "JFIF\0" and 2 of
    // version. The densities that follow are stored high byte first.
    b[13] = char(unit);
    b[14] = char(x >> 8), b[15] = char(x & 255), b[16] = char(y >> 8), b[17] = char(y & 255);
    return b;
  };
  // Unit 2 is dots per centimetre: 72 * 2.54 = 182.88, cut to 182 and not rounded. Unit 1 is dots
  // per inch and is taken over as it is; with unit 0 the two numbers are passed on unchanged.
  struct Case {
    int unit, x, y, dpix, dpiy;
  } cases[] = {{2, 72, 72, 182, 182}, {1, 300, 150, 300, 150}, {0, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    TIEBitmap b;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(withDensity(c.unit, c.x, c.y), b, p).aborting);
    EXPECT_EQ(p.DpiX(), c.dpix) << c.unit;
    EXPECT_EQ(p.DpiY(), c.dpiy) << c.unit;
  }
  // 20 bytes of junk before the start decode; 150 do not.
  {
    TIEBitmap b;
    TIOParamsVals p;
    EXPECT_FALSE(Decode(std::string(20, 'j') + base, b, p).aborting);
    EXPECT_EQ(b.Width(), 64);
    EXPECT_TRUE(Decode(std::string(150, 'j') + base, b, p).aborting);
  }
  // The first APP0 stays out of the marker list, a second one goes in.
  {
    // The start marker takes 2 bytes and the APP0 segment 2 + 16 = 18, so the first 20 bytes are
    // kept, the segment is repeated and the rest follows.
    std::string two = base.substr(0, 20) + base.substr(2, 18) + base.substr(20);
    TIEBitmap b;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(two, b, p).aborting);
    ASSERT_EQ(p.JPEG_MarkerList().Count(), 1);
    EXPECT_EQ(p.JPEG_MarkerList().GetMarkerType(0), 0xE0);
  }
  // AUTOCALC picks the largest reduction that still covers the size wanted.
  Sh("/usr/bin/convert -size 4000x3000 xc:gray -depth 8 ppm:- | cjpeg > " + Tmp("big.jpg"));
  const std::string big = ReadFile(Tmp("big.jpg"));
  // For 900 x 700 a quarter gives 1000 x 750, which covers it, and an eighth gives 500 x 375,
  // which does not, so 4 is used. At 1100 wide a quarter is too narrow and 2 is used. A size of 0
  // means no reduction.
  struct Auto {
    int w, h, denom;
  } autos[] = {{900, 700, 4}, {1100, 700, 2}, {0, 0, 1}, {4000, 3000, 1}, {100, 100, 8}};
  for (const auto& a : autos) {
    TIEBitmap b;
    TIOParamsVals p;
    p.JPEG_Scale = ioJPEG_AUTOCALC;
    // Under AUTOCALC, Width and Height go in as the size wanted and are overwritten by the
    // decoder.
    p.Width = a.w;
    p.Height = a.h;
    Decode(big, b, p, false, -1, true);
    EXPECT_EQ(p.JPEG_Scale_Used, a.denom) << a.w;
    // With parameters only, Width comes back as the full width of the picture, whatever reduction
    // was chosen.
    EXPECT_EQ(p.Width, 4000);
  }
  TIEBitmap b;
  TIOParamsVals p;
  p.JPEG_Scale = ioJPEG_AUTOCALC;
  // Exactly an eighth of 4000 x 3000: a reduction that just meets the size counts as covering it.
  p.Width = 500;
  p.Height = 375;
  EXPECT_FALSE(Decode(big, b, p).aborting);
  EXPECT_EQ(b.Width(), 500);
  EXPECT_EQ(b.Height(), 375);
}

TEST(JpegCodec, BadInputAndLimits) {
  const std::string ppm = Tmp("bad.ppm");
  Sh("/usr/bin/convert -size 48x160 plasma:fractal -seed 8 -depth 8 " + ppm);
  // Without subsampling the coded rows are 8 pixels high, so the limit of 20 rows below ends in
  // the middle of one.
  Sh("cjpeg -quality 95 -sample 1x1 " + ppm + " > " + Tmp("bad.jpg"));
  const std::string good = ReadFile(Tmp("bad.jpg"));
  // A file cut inside its scan gives every row as djpeg shows it: the rows before the cut,
  // libjpeg's grey below them, and a warning.
  {
    TIEBitmap b;
    TIOParamsVals p;
    Result r = Decode(good.substr(0, good.size() * 2 / 3), b, p);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(r.rows, 160);
    EXPECT_GT(p.JPEG_WarningTot, 0);
    std::ofstream(Tmp("cut.jpg"), std::ios::binary) << good.substr(0, good.size() * 2 / 3);
    int st = 0;
    // RunCommand hands the exit status back in st, as djpeg ends with a nonzero status once it has
    // warned about the cut file.
    Pnm ref = ParsePnm(RunCommand("djpeg " + Tmp("cut.jpg") + " 2>/dev/null", st));
    ASSERT_EQ(ref.px.size(), size_t(160) * 48 * 3);
    EXPECT_TRUE(RowsRGB(b) == ref.px);
    // The last row begins at 159 * 48 * 3 and must be plain mid grey, which proves that the cut
    // really lost image data.
    EXPECT_EQ(RowsRGB(b).substr(size_t(159) * 48 * 3), std::string(48 * 3, '\x80'));
  }
  // MaxRows: exactly that many rows.
  {
    TIEBitmap b;
    TIOParamsVals p;
    Result r = Decode(good, b, p, false, 20);
    EXPECT_EQ(r.rows, 20);
    EXPECT_FALSE(r.aborting);
  }
  // Lengths 0 and 1 are passed over with a warning; the image after them is whole.
  struct Case {
    const char* name;
    std::string bytes;
    bool aborting;
  } cases[] = {
      {"empty", "", true},
      {"garbage", "not a jpeg at all", true},
      {"header only", good.substr(0, 100), true},
      {"marker length 0", std::string("\xFF\xD8\xFF\xE1\x00\x00", 6) + good.substr(2), false},
      {"marker length 1", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + good.substr(2), false},
      {"marker length past the end", std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + good.substr(2, 50), true},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    TIOParamsVals p;
    Result r = Decode(c.bytes, b, p);
    EXPECT_EQ(r.aborting, c.aborting) << c.name;
    if (!c.aborting) {
      EXPECT_EQ(r.rows, 160) << c.name;
    }
  }
  // A size beyond the limit aborts after the header, before allocation.
  IESetImageLimits(1000, 0);
  TIEBitmap b;
  TIOParamsVals p;
  Result r = Decode(good, b, p);
  // The limits hold for the whole process, so they are put back before the results are looked at.
  IEResetImageLimits();
  EXPECT_TRUE(r.aborting);
  EXPECT_EQ(r.rows, 0);
  EXPECT_EQ(b.Width(), 0);
}

TEST(JpegCodec, MissingLibraryRaisesItsText) {
  // Also a switch for the whole process; it is turned on again before the comparison at the end.
  IESetIELibEnabled(false);
  TIEBitmap b(4, 4, ie24RGB);
  TIOParamsVals p;
  std::string msg;
  try {
    Decode(std::string("\xFF\xD8\xFF\xE0", 4), b, p);
  } catch (const EIEJpegException& e) {
    msg = e.Message();
  }
  try {
    TMemoryStream s;
    TProgressRec pr;
    EncodeJPEGStream(s, &b, p, pr);
    // Reached only when the encoder does not raise. The text then ends after the bar, and the
    // comparison below fails.
    msg += "|";
  } catch (const EIEJpegException& e) {
    msg += "|" + e.Message();
  }
  IESetIELibEnabled(true);
  const std::string t = "ieextra.dll, ieextra32.dll, ieextra64.dll, iecodec.dll or iecodec64.dll not found";
  EXPECT_EQ(msg, t + "|" + t);
}

// Both files are decoded by djpeg and the pixels compared, so differences in their markers do not
// matter.
TEST(JpegCodec, Quality90EncodingsMatchCjpeg) {
  const std::string ppm = Tmp("enc.ppm");
  Sh("/usr/bin/convert -size 93x61 plasma:fractal -seed 6 -depth 8 " + ppm);
  Pnm src = ParsePnm(ReadFile(ppm));
  struct Case {
    const char* name;
    TIOJPEGColorspace cs;
    TIOJPEGCromaSubsampling sub;
    bool progressive;
    TIOJPEGDctMethod dct;
    // The switches give cjpeg the same settings as the fields before them. An empty sampling text
    // skips the exiftool check, which the gray and RGB cases do.
    std::string switches, sampling, process;
  } cases[] = {
      {"420", ioJPEG_YCbCr, ioJPEG_HIGH, false, ioJPEG_ISLOW, "-sample 2x2", "YCbCr4:2:0 (2 2)", "Baseline DCT, Huffman coding"},
      {"422", ioJPEG_YCbCr, ioJPEG_MEDIUM, false, ioJPEG_ISLOW, "-sample 2x1", "YCbCr4:2:2 (2 1)", "Baseline DCT, Huffman coding"},
      {"444 progressive float", ioJPEG_YCbCr, ioJPEG_NONE, true, ioJPEG_FLOAT, "-sample 1x1 -progressive -dct float",
       "YCbCr4:4:4 (1 1)", "Progressive DCT, Huffman coding"},
      {"gray", ioJPEG_GRAYLEV, ioJPEG_HIGH, false, ioJPEG_ISLOW, "-grayscale", "", "Baseline DCT, Huffman coding"},
      {"rgb", ioJPEG_RGB, ioJPEG_HIGH, false, ioJPEG_ISLOW, "-rgb", "", "Baseline DCT, Huffman coding"},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    LoadPpm(b, src);
    TIOParamsVals p;
    p.JPEG_Quality = 90;
    p.JPEG_ColorSpace = c.cs;
    p.JPEG_CromaSubsampling = c.sub;
    p.JPEG_Progressive = c.progressive;
    p.JPEG_DCTMethod = c.dct;
    const std::string ours = Tmp("ours.jpg"), theirs = Tmp("theirs.jpg");
    // The temporary stream closes at the end of the statement, so djpeg finds the whole file.
    std::ofstream(ours, std::ios::binary) << Encode(b, p);
    Sh("cjpeg -quality 90 " + c.switches + " " + ppm + " > " + theirs);
    EXPECT_TRUE(Sh("djpeg " + ours) == Sh("djpeg " + theirs)) << c.name;
    if (!c.sampling.empty()) {
      std::string info = Sh("exiftool -s3 -EncodingProcess -YCbCrSubSampling " + ours);
      EXPECT_EQ(info, c.process + "\n" + c.sampling + "\n") << c.name;
    }
  }
  // CMYK carries the Adobe marker; densities beyond 16 bits are clamped.
  TIEBitmap b;
  LoadPpm(b, src);
  TIOParamsVals p;
  p.JPEG_ColorSpace = ioJPEG_CMYK;
  // Above the 65535 that a 16-bit density can hold; the second file written from these parameters
  // shows it clamped.
  p.SetDpiX(70000);
  p.SetDpiY(96);
  const std::string path = Tmp("cmyk_out.jpg");
  std::ofstream(path, std::ios::binary) << Encode(b, p);
  // One line per tag, in the order asked for: four components, and an Adobe marker saying that no
  // colour transform was applied.
  EXPECT_EQ(Sh("exiftool -s3 -ColorComponents -ColorTransform " + path), "4\nUnknown (RGB or CMYK)\n");
  p.JPEG_ColorSpace = ioJPEG_YCbCr;
  std::ofstream(path, std::ios::binary) << Encode(b, p);
  EXPECT_EQ(Sh("exiftool -s3 -ResolutionUnit -XResolution -YResolution " + path), "inches\n65535\n96\n");
  // Empty bitmaps write nothing and abort.
  TIEBitmap empty;
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  // Called directly because Encode treats an abort as a failure.
  EncodeJPEGStream(s, &empty, p, pr);
  EXPECT_TRUE(ab);
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(JpegCodec, ICCProfileRoundTripAndColourManagement) {
  const std::string ppm = Tmp("icc.ppm");
  Sh("/usr/bin/convert -size 40x24 plasma:fractal -seed 12 -depth 8 " + ppm);
  TIEBitmap b;
  LoadPpm(b, ParsePnm(ReadFile(ppm)));
  TIOParamsVals p;
  p.InputICCProfile().Assign_AdobeRGB1998();
  p.JPEG_Quality = 95;
  const std::string path = Tmp("adobe.jpg");
  std::ofstream(path, std::ios::binary) << Encode(b, p);
  EXPECT_EQ(Sh("exiftool -s3 -ProfileDescription " + path), "Adobe RGB (1998)\n");

  // Without colour management the profile only comes along.
  TIEBitmap plain;
  TIOParamsVals q;
  ASSERT_FALSE(Decode(ReadFile(path), plain, q).aborting);
  ASSERT_TRUE(q.InputICCProfileIfAny());
  // The profile reaches both the parameters and the bitmap, with the same length in each.
  EXPECT_EQ(q.InputICCProfileIfAny()->RawLength(), 560);
  EXPECT_EQ(plain.ColorProfile().RawLength(), 560);
  // 0xE2 is APP2, the segment in which a JPEG carries its ICC profile.
  EXPECT_EQ(q.JPEG_MarkerList().IndexOf(0xE2) >= 0, true);

  // With EnableCMS the rows are converted to sRGB, as PIL's ImageCms does.
  GetIEGlobalSettings().EnableCMS = true;
  TIEBitmap cm;
  TIOParamsVals r;
  Result res = Decode(ReadFile(path), cm, r);
  // Switched off before the fatal check below, which could otherwise return and leave colour
  // management on for later tests.
  GetIEGlobalSettings().EnableCMS = false;
  ASSERT_FALSE(res.aborting);
  // The rows are sRGB by now, so a profile segment left in the list would describe colours they no
  // longer have.
  EXPECT_LT(r.JPEG_MarkerList().IndexOf(0xE2), 0);
  std::string pil = Sh(testsupport::Python() + " -c \"import sys,io;from PIL import Image,ImageCms;im=Image.open('" + path +
                       "');src=ImageCms.ImageCmsProfile(io.BytesIO(im.info['icc_profile']));"
                       "out=ImageCms.profileToProfile(im,src,ImageCms.createProfile('sRGB'),renderingIntent=0);"
                       "sys.stdout.buffer.write(out.tobytes())\"");
  std::string ours = RowsRGB(cm);
  ASSERT_EQ(ours.size(), pil.size());
  int maxDiff = 0;
  for (size_t i = 0; i < ours.size(); ++i) maxDiff = std::max(maxDiff, std::abs(int(uint8_t(ours[i])) - int(uint8_t(pil[i]))));
  // One step per channel is allowed, as two colour conversions may round differently.
  EXPECT_LE(maxDiff, 1);
  std::string unconverted = RowsRGB(plain);
  // Guards the tolerance above: if the rows had not been converted, they would equal the plain
  // ones.
  EXPECT_FALSE(ours == unconverted);
}

// The row conversion is in every settings object from its making, so decoding threads only
// read it; a caller that cleared it still decodes, and the decoder leaves it cleared.
TEST(JpegCodec, RowConversionIsTheSettingsDefaultFromTheStart) {
  // Destroyed so that the next call makes the settings anew, without anything an earlier test
  // stored. The reference must be taken after this.
  TIEImagingGlobalSettings::DestroySingletonInstance();
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  ASSERT_NE(gs.ConvertColorFunction, nullptr) << "installed when the settings were made";
  uint8_t in[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  // One pixel from R, G, B to B, G, R: 1, 2, 3 has to come out as 3, 2, 1.
  gs.ConvertColorFunction(in, iecmsRGB, out, iecmsBGR, 1, nullptr);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);

  const std::string jpg = Tmp("hook_cmyk.jpg");
  Sh("/usr/bin/convert -size 40x30 plasma:fractal -seed 2 -colorspace CMYK -quality 95 " + jpg);
  const std::string bytes = ReadFile(jpg);
  std::string rows[2];
  // The first pass runs with the conversion installed, the second after it was cleared at the end
  // of the first. A CMYK file asked for as ie24RGB needs a conversion, so the case is not a
  // trivial one.
  for (int i = 0; i < 2; ++i) {
    TIEBitmap b;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(bytes, b, p).aborting);
    ASSERT_EQ(b.PixelFormat(), ie24RGB);
    rows[i] = RowsRGB(b);
    gs.ConvertColorFunction = nullptr;
  }
  EXPECT_EQ(gs.ConvertColorFunction, nullptr) << "a decoder never installs it";
  EXPECT_TRUE(rows[0] == rows[1]);
  // From here on gs refers to a destroyed object, so the check below asks for the settings again.
  TIEImagingGlobalSettings::DestroySingletonInstance();
  EXPECT_NE(GetIEGlobalSettings().ConvertColorFunction, nullptr);
  // Settings made anew have empty coder slots until the next start of the unit; the tests
  // after this one (the TIFF writer's LZW among them) rely on them.
  InitializeImageIOUnit();
}

}  // namespace jpeg_codec_test
