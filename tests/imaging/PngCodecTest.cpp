// The PNG reader and writer over TIEBitmap: every colour type and depth against
// ImageMagick, native formats against PIL, parameters (DPI, text, background, palette),
// crafted damage and limits, and our files read back by PIL, pngcheck and zlib.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace png_codec_test {

using imagingtest::MemBytes;
using imagingtest::ReadFile;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

// The pc_ prefix keeps these files apart from those of other tests in the shared temporary
// directory. Names such as trns.png and ga.png are reused from case to case, so each write
// replaces the file before it and nothing may rely on an older one.
std::string Tmp(const std::string& n) { return ::testing::TempDir() + "/pc_" + n; }
// The trailing space matters: callers append the probe's subcommand straight after it, as in kPy +
// "ihdr " + f.
const std::string kPy = testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/png_probe.py ";

// Carries the abort flag out of Decode by value, because the atomic it is read from lives only as
// long as that call.
struct Result {
  bool aborting = false;
};

// Runs one decode over a fresh stream and a fresh abort flag. The bitmap and the parameters belong
// to the caller and are inputs too: the pixel format the bitmap already has, and
// p.IsNativePixelFormat, steer what the reader delivers. Damage is reported through the flag, so a
// test that ignores the result learns nothing about failure.
Result Decode(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool paramsOnly = false) {
  TMemoryStream s;
  // Empty input skips the write and leaves a stream of length zero, which is the "empty" case of
  // DamagedAndOversizedInputAborts.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position behind the last byte; without the rewind the reader would start at
  // the end of the data.
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  DecodePNGStream(s, &bmp, p, paramsOnly, pr);
  return Result{ab.load()};
}

// Writes the bitmap into memory and returns the file's bytes. Without an aborted pointer, a raised
// flag fails the test here; with one, the caller judges it. p is not const because the encoder
// stores values back into it, such as 8 for a BitsPerSample of 4. Exceptions pass through, which
// MissingLibraryHook relies on.
std::string Encode(TIEBitmap& b, TIOParamsVals& p, TIEMask* mask = nullptr, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodePNGStream(s, &b, p, mask, pr);
  if (aborted) *aborted = ab;
  else EXPECT_FALSE(ab);
  return MemBytes(s);
}

// Binary mode keeps the line-end bytes inside a PNG as they are. The stream closes when the
// function returns, so a command started afterwards sees the complete file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The bitmap as R,G,B,A bytes (alpha from the fourth byte of ie32RGB, else the alpha
// channel, else 255).
std::string RowsRGBA(TIEBitmap& b) {
  std::string out;
  // May be null when the bitmap has no alpha channel. For ie32RGB the channel is not consulted
  // even if there is one; the pixel's own fourth byte wins.
  TIEBitmap* a = b.AlphaChannelOpt();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB c = b.GetPixels(x, y);
      uint8_t al = b.PixelFormat() == ie32RGB ? b.GetPixels_ie32RGB(x, y).a : a ? a->GetPixels_ie8(x, y) : 255;
      out += char(c.r);
      out += char(c.g);
      out += char(c.b);
      out += char(al);
    }
  return out;
}

// ImageMagick's RGBA of a file at 8 bits (16-bit files: the high bytes of its 16-bit RGBA).
std::string ConvertRGBA(const std::string& path, bool sixteen) {
  // The output is headerless samples in R, G, B, A order. At 16 bits, -endian MSB puts the high
  // byte of each sample first, which the loop below depends on.
  std::string raw = Sh("/usr/bin/convert " + path + " -depth " + (sixteen ? "16 -endian MSB" : "8") + " rgba:-");
  if (!sixteen) return raw;
  std::string hi;
  // Even offsets hold the high bytes: a sample 0x1234 arrives as 12 34 and 12 is kept. The
  // expectation is therefore a 16-bit sample cut to its high byte, not rounded to the nearest
  // 8-bit value.
  for (size_t i = 0; i < raw.size(); i += 2) hi += raw[i];
  return hi;
}

// ---- crafted files ----

std::string BE32(uint32_t v) {
  // PNG stores its integers with the most significant byte first: a width of 37 becomes 00 00 00
  // 25.
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Frames data as length, type, data and CRC. The length counts the data alone, while the CRC
// covers type and data but not the length. An empty chunk is thus 4 + 4 + 0 + 4 = 12 bytes, the
// amount CutFilesKeepTheirRowsAndZerosBelow takes off to lose IEND. badCrc flips the lowest CRC
// bit and leaves the rest of the chunk valid.
std::string Chunk(const std::string& type, const std::string& data, bool badCrc = false) {
  std::string td = type + data;
  uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size())));
  return BE32(uint32_t(data.size())) + td + BE32(badCrc ? crc ^ 1 : crc);
}

// The 13 bytes of an IHDR: two 32-bit sizes, then depth, colour type, compression method 0, filter
// method 0 and the interlace flag. Values are not checked, so tests can build headers with absurd
// sizes.
std::string Ihdr(uint32_t w, uint32_t h, int depth, int ct, int interlace = 0) {
  return Chunk("IHDR", BE32(w) + BE32(h) + std::string{char(depth), char(ct), 0, 0, char(interlace)});
}

// compress takes n as the room available and hands back the bytes used in it. The resize must
// follow, or the unused zeros at the end would become part of the chunk.
std::string Zip(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  out.resize(n);
  return out;
}

// The hex escape stops at P, which is not a hex digit, so the literal is the eight signature
// bytes.
const std::string kSig("\x89PNG\r\n\x1a\n", 8);

// A whole file of one IDAT from raw filtered rows.
std::string Png(const std::string& ihdr, const std::string& extra, const std::string& raw) {
  // raw must already carry a filter byte in front of each row, and for an interlaced header in
  // front of each row of each pass. extra lands between IHDR and IDAT, where PLTE and tRNS have to
  // stand for the rows to be read with them.
  return kSig + ihdr + extra + Chunk("IDAT", Zip(raw)) + Chunk("IEND", "");
}

// ---- reading ----

struct ReadCase {
  // Doubles as the stem of the file name, and the loop tests it for "g1" and for the prefix
  // "adam7", so renaming a case can change what is expected of it.
  const char* name;
  // SRC, ALPHA, QUANT and $F are placeholders that the test replaces in the text before the shell
  // sees the command.
  const char* make;  // shell command writing $F
  // True where the file holds 16-bit samples, so that ConvertRGBA asks for 16 bits and keeps the
  // high bytes.
  bool sixteen;
};

// Each file is made by an outside tool, read once by ImageMagick as the reference, and decoded
// here into 24 and 32 bits.
TEST(PngRead, EveryColourTypeAndDepthMatchesImageMagick) {
  const std::string src = Tmp("src.png");
  // The fixed seed gives the same picture on each run. A width of 37 leaves packed rows with a
  // partly used last byte: at 1 bit a row takes 5 bytes with 3 spare bits. 37 x 23 also cuts
  // through the 8 x 8 blocks of Adam7.
  Sh("/usr/bin/convert -size 37x23 -seed 3 plasma:fractal " + src);
  // Alpha grows from left to right as column / width: column 0 is fully transparent and column 36
  // is at 36/37, so no column is quite opaque.
  const std::string alpha = " -alpha set -channel A -fx 'i/w' +channel ";
  // Left open on purpose of the syntax: a case supplies the colour count, the closing parenthesis,
  // the save call and the closing double quote. "QUANT4); im.save(...)" becomes quantize(4);
  // im.save(...).
  const std::string quant = testsupport::Python() + " -c \"from PIL import Image; im=Image.open('" + src +
                            "').convert('RGB').quantize(";
  // p8trns passes range(0, 250, 7), the 36 alphas 0 to 245, for a palette of up to 50 colours, so
  // entries from 36 on have no alpha in the file and must read as opaque.
  const ReadCase cases[] = {
      {"g1", "/usr/bin/convert SRC -colorspace gray -define png:bit-depth=1 -define png:color-type=0 $F", false},
      {"g2", "/usr/bin/convert SRC -colorspace gray -define png:bit-depth=2 -define png:color-type=0 $F", false},
      {"g4", "/usr/bin/convert SRC -colorspace gray -define png:bit-depth=4 -define png:color-type=0 $F", false},
      {"g8", "/usr/bin/convert SRC -colorspace gray -define png:bit-depth=8 -define png:color-type=0 $F", false},
      {"g16", "/usr/bin/convert SRC -colorspace gray -define png:bit-depth=16 -define png:color-type=0 $F", true},
      {"rgb8", "/usr/bin/convert SRC -define png:bit-depth=8 -define png:color-type=2 $F", false},
      {"rgb16", "/usr/bin/convert SRC -define png:bit-depth=16 -define png:color-type=2 $F", true},
      {"ga8", "/usr/bin/convert SRC -colorspace gray ALPHA -define png:bit-depth=8 -define png:color-type=4 $F", false},
      {"ga16", "/usr/bin/convert SRC -colorspace gray ALPHA -define png:bit-depth=16 -define png:color-type=4 $F", true},
      {"rgba8", "/usr/bin/convert SRC ALPHA -define png:bit-depth=8 -define png:color-type=6 $F", false},
      {"rgba16", "/usr/bin/convert SRC ALPHA -define png:bit-depth=16 -define png:color-type=6 $F", true},
      {"p1", "QUANT2); im.save('$F', bits=1)\"", false},
      {"p2", "QUANT4); im.save('$F', bits=2)\"", false},
      {"p4", "QUANT16); im.save('$F', bits=4)\"", false},
      {"p8", "QUANT200); im.save('$F')\"", false},
      {"p8trns", "QUANT50); im.save('$F', transparency=bytes(range(0, 250, 7)))\"", false},
      {"adam7rgba", "/usr/bin/convert SRC ALPHA -depth 8 -interlace PNG -define png:color-type=6 $F", false},
      {"adam7rgb", "/usr/bin/convert SRC -depth 8 -interlace PNG -define png:color-type=2 $F", false},
      {"adam7rgba16", "/usr/bin/convert SRC ALPHA -depth 16 -interlace PNG -define png:color-type=6 $F", true},
      {"bkgd_phys_text",
       "/usr/bin/convert SRC -depth 8 -background '#102030' -density 150 -units PixelsPerInch -set comment hello "
       "-define png:color-type=2 $F",
       false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = Tmp(std::string(c.name) + ".png");
    std::string cmd = c.make;
    // Replaces a placeholder until none is left. A replacement must not contain its own
    // placeholder, or the loop would never end.
    auto rep = [&](const std::string& k, const std::string& v) {
      for (size_t p; (p = cmd.find(k)) != std::string::npos;) cmd.replace(p, k.size(), v);
    };
    rep("QUANT", quant);
    rep("SRC", src);
    rep("ALPHA", alpha);
    rep("$F", f);
    Sh(cmd);
    // Taken once per file and compared with both targets, since the colours and alphas must not
    // depend on the format they are read into.
    const std::string expect = ConvertRGBA(f, c.sixteen);
    for (TIEPixelFormat target : {ie24RGB, ie32RGB}) {
      TIEBitmap b;
      // The 1 x 1 allocation only gives the bitmap a pixel format for the reader to honour; the
      // size is replaced by the file's.
      b.Allocate(1, 1, target);
      TIOParamsVals p;
      ASSERT_FALSE(Decode(ReadFile(f), b, p).aborting);
      EXPECT_EQ(p.Width, 37);
      EXPECT_EQ(p.Height, 23);
      // 1-bit gray stays packed unless the caller asked for 32 bits.
      if (std::string(c.name) == "g1" && target == ie24RGB) { EXPECT_EQ(b.PixelFormat(), ie1g); }
      else EXPECT_EQ(b.PixelFormat(), target);
      // Compared inside EXPECT_TRUE, so a mismatch reports the case without printing 37 x 23 x 4 =
      // 3404 binary bytes. For files without alpha the expected fourth byte is 255.
      EXPECT_TRUE(RowsRGBA(b) == expect);
      // rfind with position 0 can match only at the start, so this asks whether the name begins
      // with "adam7".
      EXPECT_EQ(p.PNG_Interlaced, std::string(c.name).rfind("adam7", 0) == 0);
    }
  }
}

TEST(PngRead, ParametersFromTheHeaderAndAncillaryChunks) {
  const std::string f = Tmp("params.png");
  // 72 pixels per inch is 72 / 0.0254 = 2834.6 per metre, stored as 2835; reading it back gives
  // 72.009, so the reader has to round to arrive at 72.
  Sh("/usr/bin/convert -size 5x4 xc:red -background '#102030' -density 72 -units PixelsPerInch "
     "-define png:color-type=2 " + f);
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(ReadFile(f), b, p, true).aborting);
  EXPECT_TRUE(b.IsEmpty());  // parameters only
  EXPECT_EQ(p.DpiX(), 72);   // 2835 per metre
  EXPECT_EQ(p.DpiY(), 72);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_EQ(p.PNG_Background, MakeRGB(0x10, 0x20, 0x30));

  // Without pHYs: the default resolution.
  std::string raw;
  // Two rows of two RGB pixels, each row led by filter type 0, which means the bytes are stored
  // unfiltered.
  for (int y = 0; y < 2; ++y) raw += std::string(1, '\0') + std::string(6, '\x7f');
  TIOParamsVals q;
  ASSERT_FALSE(Decode(Png(Ihdr(2, 2, 8, 2), "", raw), b, q).aborting);
  EXPECT_EQ(q.DpiX(), GetIEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(q.DpiY(), GetIEGlobalSettings().DefaultDPIY);
  EXPECT_EQ(q.PNG_Background, TRGB{});  // no bKGD: the default stays
}

TEST(PngRead, TextIsWindows1252InLatinChunksAndUtf8InInternationalOnes) {
  std::string raw = std::string(1, '\0') + std::string(3, 'x');
  // The zeros after the keyword are its terminator, the compression flag, the compression method,
  // and the ends of an empty language tag and an empty translated keyword. They are appended as
  // characters because a plain literal would stop at its first zero byte.
  std::string itxt = std::string("Title") + '\0' + '\0' + '\0' + '\0' + '\0' + "\xe2\x82\xac und \xc3\xbc";
  // In zTXt the first zero ends the keyword and the second is the compression method, with the
  // zlib data right behind it.
  std::string ztxt = std::string("Note") + '\0' + '\0' + Zip("caf\xe9");
  // Byte 0x80 tells the two code pages apart: it is the euro sign in Windows-1252 but a control
  // character in Latin-1. The reader must deliver it as UTF-8, e2 82 ac.
  std::string f = Png(Ihdr(1, 1, 8, 2), Chunk("tEXt", std::string("Gr\xfc\xdf") + '\0' + "M\xfcller \x80") +
                                             Chunk("iTXt", itxt) + Chunk("zTXt", ztxt),
                      raw);
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(f, b, p).aborting);
  // Pairs are kept in the order of the chunks in the file, whatever their kind, so the iTXt pair
  // sits between the other two.
  ASSERT_EQ(p.PNG_TextKeys().GetCount(), 3);
  EXPECT_EQ(p.PNG_TextKeys().Get(0), "Gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(p.PNG_TextValues().Get(0), "M\xc3\xbcller \xe2\x82\xac");
  EXPECT_EQ(p.PNG_TextKeys().Get(1), "Title");
  EXPECT_EQ(p.PNG_TextValues().Get(1), "\xe2\x82\xac und \xc3\xbc");
  EXPECT_EQ(p.PNG_TextKeys().Get(2), "Note");
  EXPECT_EQ(p.PNG_TextValues().Get(2), "caf\xc3\xa9");

  // Text that inflates beyond the chunk cap is dropped; the picture still reads.
  std::string bomb = std::string("Bomb") + '\0' + '\0' + Zip(std::string(size_t(20) << 20, 'a'));
  TIOParamsVals q;
  // The chunk holds 20 971 520 letters yet takes only some tens of kilobytes when deflated, so its
  // stored size looks harmless. Only a check on the inflated size can drop it, and dropping it
  // must not raise the abort flag.
  ASSERT_FALSE(Decode(Png(Ihdr(1, 1, 8, 2), Chunk("zTXt", bomb), raw), b, q).aborting);
  EXPECT_EQ(q.PNG_TextKeys().GetCount(), 0);
}

TEST(PngRead, TheProcessWideLimitsApply) {
  std::string raw;
  for (int y = 0; y < 40; ++y) raw += std::string(1, '\0') + std::string(120, '\x33');
  const std::string f = Png(Ihdr(40, 40, 8, 2), "", raw);
  // The picture has 40 x 40 = 1600 pixels and 4800 sample bytes, above 1000 by either count.
  IESetImageLimits(1000, 0);
  TIEBitmap b;
  TIOParamsVals p;
  // The outcome is kept in a variable and checked after the reset. The limits hold for the whole
  // process, so leaving them in place would refuse pictures in later tests.
  const bool refused = Decode(f, b, p).aborting;
  IEResetImageLimits();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(b.IsEmpty());
  // The same bytes decode into the same bitmap once the limits are reset, which shows that the
  // refusal came from the limit and left nothing behind.
  EXPECT_FALSE(Decode(f, b, p).aborting);
}

// With IsNativePixelFormat the reader keeps the file's own samples, so indices, greys, palette and
// alpha are each compared directly instead of after conversion to RGB.
TEST(PngRead, NativeFormatsMatchPil) {
  const std::string src = Tmp("nsrc.png");
  Sh("/usr/bin/convert -size 29x17 -seed 5 plasma:fractal " + src);
  struct NativeCase {
    const char* name;
    std::string make;
    TIEPixelFormat pf;
  } cases[] = {
      {"p8", testsupport::Python() + " -c \"from PIL import Image; im=Image.open('" + src +
                 "').convert('RGB').quantize(60); im.info['transparency']=bytes(range(0,200,10)); "
                 "im.save('$F', transparency=bytes(range(0,200,10)))\"",
       ie8p},
      {"g8", "/usr/bin/convert " + src + " -colorspace gray -define png:bit-depth=8 -define png:color-type=0 $F",
       ie8g},
      {"g16", "/usr/bin/convert " + src + " -colorspace gray -define png:bit-depth=16 -define png:color-type=0 $F",
       ie16g},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = Tmp(std::string("n") + c.name + ".png");
    std::string cmd = c.make;
    // Replaces a single occurrence, which is enough here because each command names $F once.
    cmd.replace(cmd.find("$F"), 2, f);
    Sh(cmd);
    TIEBitmap b;
    TIOParamsVals p;
    // The bitmap has no format of its own yet, so the file alone decides between ie8p, ie8g and
    // ie16g.
    p.IsNativePixelFormat = true;
    ASSERT_FALSE(Decode(ReadFile(f), b, p).aborting);
    ASSERT_EQ(b.PixelFormat(), c.pf);
    const std::string out = Tmp("n.raw");
    std::string got;
    if (c.pf == ie8p) {
      // Mode P makes the probe write palette indices, not colours, so a reader that renumbers the
      // palette fails here even if the colours come out right.
      Sh(kPy + "pil " + f + " " + out + " P");
      // Copies Width bytes from each row pointer, so any padding after a row stays out of the
      // comparison.
      for (int y = 0; y < b.Height(); ++y) got += std::string(reinterpret_cast<char*>(b.ScanLine(y)), size_t(b.Width()));
      EXPECT_EQ(got, ReadFile(out));
      // tRNS alpha: entries 0..19 from the chunk, later indices opaque.
      ASSERT_TRUE(b.HasAlphaChannel());
      EXPECT_FALSE(b.AlphaChannel()->Full());
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const int idx = b.GetPixels_ie8(x, y);
          // The chunk holds 0, 10, 20 up to 190: index 7 must have alpha 70 and index 20 must have
          // 255.
          ASSERT_EQ(b.AlphaChannel()->GetPixels_ie8(x, y), idx < 20 ? idx * 10 : 255);
        }
      // Palette from the file.
      Sh(kPy + "pil " + f + " " + out + " RGB");
      std::string rgb;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          // Looks each index up in the bitmap's palette, so a wrong entry or swapped channels
          // differ from PIL's own RGB conversion.
          TRGB q = b.GetPalette(b.GetPixels_ie8(x, y));
          rgb += {char(q.r), char(q.g), char(q.b)};
        }
      EXPECT_EQ(rgb, ReadFile(out));
    } else if (c.pf == ie8g) {
      Sh(kPy + "pil " + f + " " + out + " L");
      for (int y = 0; y < b.Height(); ++y) got += std::string(reinterpret_cast<char*>(b.ScanLine(y)), size_t(b.Width()));
      EXPECT_EQ(got, ReadFile(out));
    } else {
      // The mode is quoted because the shell would end the command at the semicolon.
      Sh(kPy + "pil " + f + " " + out + " 'I;16B'");
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          uint16_t v = b.GetPixels_ie16g(x, y);
          // The mode stores big-endian samples, so the high byte goes first whatever the machine's
          // byte order.
          got += {char(v >> 8), char(v & 0xFF)};
        }
      EXPECT_EQ(got, ReadFile(out));
    }
  }
}

// A tRNS chunk of a 1-bit picture (gray or palette) gives alpha like at other depths, and
// 1-bit gray asked into 32 bits arrives expanded, one pixel in four bytes.
TEST(PngRead, OneBitPicturesWithTransparencyKeepTheirAlpha) {
  // Row 0: bits 1 0 1, row 1: bits 0 1 0.
  const std::string raw = std::string(1, '\0') + "\xa0" + std::string(1, '\0') + "\x40";
  // The explicit length of 6 is needed because the literal contains zero bytes and would otherwise
  // be cut short.
  const std::string pal = Chunk("PLTE", std::string("\xff\0\0\0\0\xff", 6));  // red, blue
  struct Case {
    const char* name;
    std::string file;
    // Written as 0xAARRGGBB: 0x800000FF is blue at alpha 128. In the case with a single tRNS byte
    // only entry 0 turns transparent, and entry 1 falls back to opaque.
    uint32_t set, clear;  // A,R,G,B of set and clear bits
  } cases[] = {
      {"gray, white transparent", Png(Ihdr(3, 2, 1, 0), Chunk("tRNS", std::string("\0\x01", 2)), raw), 0x00FFFFFFu,
       0xFF000000u},
      {"gray, black transparent", Png(Ihdr(3, 2, 1, 0), Chunk("tRNS", std::string("\0\0", 2)), raw), 0xFFFFFFFFu,
       0x00000000u},
      {"gray without tRNS", Png(Ihdr(3, 2, 1, 0), "", raw), 0xFFFFFFFFu, 0xFF000000u},
      {"palette, entry 1 half", Png(Ihdr(3, 2, 1, 3), pal + Chunk("tRNS", std::string("\xff\x80", 2)), raw),
       0x800000FFu, 0xFFFF0000u},
      {"palette, only entry 0", Png(Ihdr(3, 2, 1, 3), pal + Chunk("tRNS", std::string("\0", 1)), raw), 0xFF0000FFu,
       0x00FF0000u},
      {"gray adam7", Png(Ihdr(3, 2, 1, 0, 1), Chunk("tRNS", std::string("\0\x01", 2)),
                         std::string("\0\x80\0\0\0\0\0\0", 8)),
       0x00FFFFFFu, 0xFF000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 3 x 2 picture has no pixels in passes 2, 3 and 5, which start at column 4, row 4 and row
    // 2. Such passes have no rows in the data, not even filter bytes, so the file is four rows of
    // two bytes each.
    const bool adam7 = std::string(c.name) == "gray adam7";
    for (TIEPixelFormat target : {ie24RGB, ie32RGB}) {
      TIEBitmap b;
      b.Allocate(1, 1, target);
      TIOParamsVals p;
      ASSERT_FALSE(Decode(c.file, b, p).aborting);
      // Without tRNS there is no alpha to carry and the picture stays packed for a 24-bit request.
      // With tRNS the same request must yield ie24RGB, as asserted below.
      if (std::string(c.name) == "gray without tRNS" && target == ie24RGB) {
        EXPECT_EQ(b.PixelFormat(), ie1g);
        continue;
      }
      ASSERT_EQ(b.PixelFormat(), target);
      const std::string rgba = RowsRGBA(b);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          // The Adam7 file has rows for passes 1, 4, 6 and 7 (a 3 x 2 picture); only pass
          // 1's pixel (0,0) is set.
          const bool set = adam7 ? (x == 0 && y == 0) : ((y == 0) == (x != 1));
          // In the plain files, row 0 is 0xa0 = 101 and row 1 is 0x40 = 010, so a bit is set where
          // "first row" and "not the middle column" agree.
          const uint32_t want = set ? c.set : c.clear;
          const size_t i = size_t(y * 3 + x) * 4;
          // Reorders R, G, B, A into 0xAARRGGBB. The uint8_t casts come first because char may be
          // signed, and a byte such as 0x80 would otherwise spread ones over the higher bits.
          const uint32_t got = uint32_t(uint8_t(rgba[i + 3])) << 24 | uint32_t(uint8_t(rgba[i])) << 16 |
                               uint32_t(uint8_t(rgba[i + 1])) << 8 | uint8_t(rgba[i + 2]);
          EXPECT_EQ(got, want) << x << "," << y << " into " << int(target);
        }
    }
  }
}

// A tRNS chunk at every colour type and depth that may have one (grey 1 to 16 bits, RGB 8 and
// 16, palettes 1 to 8): the keyed grey or colour, compared with the samples as stored (all 16
// bits of a 16-bit sample), or the palette's alphas, read into 24 and 32 bits, and natively
// where the format stays, as ImageMagick reads them, and as PIL does where its reading of the
// chunk is right (8-bit grey and RGB, palettes; this PIL takes a low-bit grey key unscaled and
// drops a 16-bit one).
TEST(PngRead, TransparencyChunksAtEveryColourTypeAndDepth) {
  // Grey and RGB keys in tRNS take two bytes per sample at every depth, so a 2-bit key of 1 is
  // stored as 00 01.
  auto be16 = [](uint32_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
  // Samples of a row packed at Depth bits, most significant first.
  auto packed = [](const std::vector<uint32_t>& v, int depth) {
    std::string out;
    if (depth == 16) {
      for (uint32_t x : v) out += {char(x >> 8), char(x & 0xFF)};
      return out;
    }
    uint32_t acc = 0;
    int bits = 0;
    // Samples collect in acc from the left: at 4 bits, 5 and 10 become 0x5A, which is put out once
    // 8 bits are there. The depth divides 8, so no sample straddles two bytes.
    for (uint32_t x : v) {
      acc = acc << depth | x;
      bits += depth;
      if (bits == 8) out += char(acc), acc = 0, bits = 0;
    }
    if (bits) out += char(acc << (8 - bits));
    return out;
  };
  // Eight samples fill whole bytes at each depth, from 1 byte at 1 bit to 16 bytes at 16 bits.
  constexpr int W = 8, H = 3;
  struct Case {
    std::string name;
    int depth, ct;
    // The chunk's raw contents: one or three 16-bit key samples for grey and RGB, one alpha byte
    // per entry for palettes.
    std::string trns;
    std::vector<uint32_t> samples;  // W * H pixels, each of (ct == 2 ? 3 : 1) samples
    // Set where PIL's reading is also compared with ImageMagick's, as a check on the reference
    // itself.
    bool pil;
  };
  std::vector<Case> cases;
  for (int depth : {1, 2, 4, 8, 16}) {
    // The key top / 3 is 1, 5 and 85 at 2, 4 and 8 bits. At 1 bit the division would give 0, so
    // the key there is set to 1.
    const uint32_t top = (1u << depth) - 1;
    // The key, and samples that match it in their high byte only (16 bits).
    const uint32_t key = depth == 16 ? 0x1234 : depth == 1 ? 1 : top / 3;
    std::vector<uint32_t> v;
    for (int i = 0; i < W * H; ++i) {
      // A third of the pixels are the key 0x1234 and a third 0x12FF, which must stay opaque; a
      // reader that compared after cutting samples to 8 bits would clear both. The remaining
      // values end at 23 * 2731 = 62813 and fit 16 bits.
      if (depth == 16) v.push_back(i % 3 == 0 ? key : i % 3 == 1 ? 0x12FF : uint32_t(i * 2731));
      else v.push_back(i % 3 == 0 ? key : uint32_t(i * 5 + i / W) & top);
    }
    cases.push_back({"grey " + std::to_string(depth), depth, 0, be16(key), v, depth == 8});
  }
  for (int depth : {8, 16}) {
    // At 16 bits a sample one off the key is 0x1011 against 0x1010, a difference in the low byte
    // only, so the comparison has to use whole samples here as well.
    const uint32_t r = depth == 16 ? 0x1010 : 10, g = depth == 16 ? 0x2020 : 20, b = depth == 16 ? 0x3030 : 30;
    std::vector<uint32_t> v;
    for (int i = 0; i < W * H; ++i) {
      // The key, colours one off it in one sample, and others.
      const int k = i % 5;
      // k == 0 is the key itself, 1, 2 and 3 miss it in red, green or blue alone, and 4 is an
      // unrelated colour. A pixel is transparent only when all three samples match.
      v.push_back(k == 4 ? uint32_t(i * 7) : r + (k == 1 ? 1 : 0));
      v.push_back(k == 4 ? uint32_t(i * 3) : g + (k == 2 ? 1 : 0));
      v.push_back(k == 4 ? uint32_t(i * 11) : b + (k == 3 ? 1 : 0));
    }
    cases.push_back({"rgb " + std::to_string(depth), depth, 2, be16(r) + be16(g) + be16(b), v, depth == 8});
  }
  for (int depth : {1, 2, 4, 8}) {
    // Palette sizes are 2, 4, 16 and 40, so at 8 bits the palette is shorter than the depth
    // allows.
    const uint32_t entries = std::min(1u << depth, 40u);
    // Holds one alpha fewer than there are entries: 1, 3, 15 or 39. They start 0, 37, 74 and wrap
    // at 256, so entry 7 gets 259 - 256 = 3.
    std::string alphas;
    // Fewer alphas than entries: the rest are opaque.
    for (uint32_t i = 0; i + 1 < std::max(entries, 2u); ++i) alphas += char(i * 37 % 256);
    std::vector<uint32_t> v;
    // 7 shares no factor with the palette sizes, so the 24 pixels use every entry of the three
    // smaller palettes, the last one without a stored alpha included, and 24 different entries of
    // the largest.
    for (int i = 0; i < W * H; ++i) v.push_back(uint32_t(i * 7 + 3) % entries);
    cases.push_back({"palette " + std::to_string(depth), depth, 3, alphas, v, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int per = c.ct == 2 ? 3 : 1;
    std::string raw;
    // The character in front becomes the row's filter byte 0. per is the number of samples in a
    // pixel, so a slice covers W * per samples.
    for (int y = 0; y < H; ++y)
      raw += '\0' + packed(std::vector<uint32_t>(c.samples.begin() + y * W * per, c.samples.begin() + (y + 1) * W * per),
                           c.depth);
    std::string extra;
    if (c.ct == 3) {
      std::string pal;
      for (uint32_t i = 0; i < std::min(1u << c.depth, 40u); ++i) pal += {char(i * 50), char(255 - i * 6), char(i * 13)};
      // PLTE is put into extra first and tRNS after it, the order PNG requires, because the alphas
      // refer to palette entries.
      extra = Chunk("PLTE", pal);
    }
    extra += Chunk("tRNS", c.trns);
    const std::string file = Png(Ihdr(W, H, c.depth, c.ct), extra, raw);
    const std::string f = Tmp("trns.png");
    // ImageMagick and PIL need the picture on disk; our reader gets the same bytes from memory.
    WriteFile(f, file);
    const std::string magick = ConvertRGBA(f, c.depth == 16);
    ASSERT_EQ(magick.size(), size_t(W * H * 4));
    // Guards against an empty success: if ImageMagick ignored the chunk and showed all pixels
    // opaque, a reader that also ignored it would pass.
    bool someClear = false;
    for (size_t i = 3; i < magick.size(); i += 4) someClear |= magick[i] != char(255);
    ASSERT_TRUE(someClear) << "a file with transparent pixels";
    if (c.pil) {
      const std::string out = Tmp("trns.rgba");
      Sh(kPy + "pil " + f + " " + out + " RGBA");
      EXPECT_TRUE(ReadFile(out) == magick) << "PIL and ImageMagick differ";
    }
    for (TIEPixelFormat target : {ie24RGB, ie32RGB}) {
      TIEBitmap b;
      b.Allocate(1, 1, target);
      TIOParamsVals p;
      ASSERT_FALSE(Decode(file, b, p).aborting);
      ASSERT_EQ(b.PixelFormat(), target);
      EXPECT_TRUE(RowsRGBA(b) == magick) << "into " << int(target);
    }
    // Natively (8-bit palettes, 8- and 16-bit grey) the alpha channel holds the same.
    if ((c.ct == 3 && c.depth == 8) || (c.ct == 0 && c.depth >= 8)) {
      // A fresh bitmap again, since one left from the loop above would carry a pixel format into
      // the native read.
      TIEBitmap b;
      TIOParamsVals p;
      p.IsNativePixelFormat = true;
      ASSERT_FALSE(Decode(file, b, p).aborting);
      ASSERT_TRUE(b.HasAlphaChannel());
      std::string alpha, want;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          alpha += char(b.AlphaChannel()->GetPixels_ie8(x, y));
          // Takes the fourth byte of each reference pixel, so the native alpha channel is held to
          // the alpha that the RGBA reads were.
          want += magick[size_t(y * W + x) * 4 + 3];
        }
      EXPECT_TRUE(alpha == want) << "native";
    }
  }
}

// A file cut short keeps the rows decoded before the cut and zeros below them; one that
// only lacks its end chunk is whole. Neither counts as damage.
TEST(PngRead, CutFilesKeepTheirRowsAndZerosBelow) {
  std::string raw;
  for (int y = 0; y < 64; ++y) {
    raw += '\0';
    // Adding 1 after the modulo keeps each sample in 1 to 251. No real sample is zero, so a zero
    // below the cut can only mean a pixel that was not decoded.
    for (int x = 0; x < 32 * 3; ++x) raw += char((x * 7 + y * 13) % 251 + 1);
  }
  const std::string whole = Png(Ihdr(32, 64, 8, 2), "", raw);
  // IEND is 12 bytes long, so this drops exactly the end chunk and leaves all picture data in
  // place.
  const std::string noEnd = whole.substr(0, whole.size() - 12);
  // Stored blocks keep the rows in file order, so a cut at 60 % lands inside the rows.
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  // Level 0 stores instead of compressing, so a file offset maps almost directly to a row. In a
  // compressed file the same cut could fall anywhere in the picture.
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 0);
  z.resize(n);
  const std::string stored = kSig + Ihdr(32, 64, 8, 2) + Chunk("IDAT", z) + Chunk("IEND", "");
  // A row takes 97 bytes with its filter byte, 6208 in all, and the file about 6276. The cut at
  // about 3765, less some 48 bytes in front of the first row, falls after about 38 rows.
  const std::string cut = stored.substr(0, stored.size() * 6 / 10);
  for (TIEPixelFormat target : {ie24RGB, ie32RGB}) {
    SCOPED_TRACE(int(target));
    TIEBitmap ref, b, c;
    ref.Allocate(1, 1, target);
    b.Allocate(1, 1, target);
    c.Allocate(1, 1, target);
    TIOParamsVals p;
    ASSERT_FALSE(Decode(whole, ref, p).aborting);
    ASSERT_FALSE(Decode(noEnd, b, p).aborting);
    EXPECT_TRUE(RowsRGBA(b) == RowsRGBA(ref));
    ASSERT_FALSE(Decode(cut, c, p).aborting);
    // The bitmap keeps the full height from the header although the rows stop early; the row
    // comparisons below index all 64 rows.
    ASSERT_EQ(c.Height(), 64);
    const std::string got = RowsRGBA(c), want = RowsRGBA(ref);
    const size_t row = 32 * 4;
    // Counts the rows from the top that equal the whole picture's and stops at the first that does
    // not.
    int decoded = 0;
    while (decoded < 64 && got.compare(size_t(decoded) * row, row, want, size_t(decoded) * row, row) == 0) ++decoded;
    // The cut lies near row 38. The range leaves room on both sides, because the reader may hold
    // back a few rows when its input ends.
    EXPECT_GT(decoded, 20);
    EXPECT_LT(decoded, 50);
    for (int y = decoded; y < 64; ++y)
      for (int x = 0; x < 32; ++x) {
        // Compares the three colour bytes only. The fourth is checked for ie32RGB alone, since
        // RowsRGBA reports 255 for a 24-bit bitmap without an alpha channel.
        EXPECT_EQ(got.compare(size_t(y) * row + size_t(x) * 4, 3, std::string(3, '\0')), 0) << x << "," << y;
        if (target == ie32RGB) {
          EXPECT_EQ(got[size_t(y) * row + size_t(x) * 4 + 3], '\0');
        }
      }
  }
}

TEST(PngRead, OneBitPalettes) {
  // Red and blue: set bits are blue.
  const std::string raw = std::string(1, '\0') + "\xa0" + std::string(1, '\0') + "\x40";
  // Row 0 is 0xa0 = 101, so its pixels 0 and 2 use entry 1, blue, and pixel 1 uses entry 0, red.
  std::string two = Png(Ihdr(3, 2, 1, 3), Chunk("PLTE", std::string("\xff\0\0\0\0\xff", 6)), raw);
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(two, b, p).aborting);
  // Unlike 1-bit grey, which may stay packed as ie1g, a 1-bit palette picture is expanded to
  // colours.
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixels(0, 0), MakeRGB(0, 0, 255));
  EXPECT_EQ(b.GetPixels(1, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.GetPixels(2, 0), MakeRGB(0, 0, 255));
  EXPECT_EQ(b.GetPixels(1, 1), MakeRGB(0, 0, 255));
  EXPECT_EQ(p.ColorMapCount(), 2);
  // One entry (green): there is no entry 1, so set bits are black, not whatever lies after
  // the palette.
  std::string one = Png(Ihdr(3, 2, 1, 3), Chunk("PLTE", std::string("\0\xff\0", 3)), raw);
  TIOParamsVals q;
  // b still has the size and format of the picture before; the reader must replace its pixels, so
  // blue left over here would show stale data.
  ASSERT_FALSE(Decode(one, b, q).aborting);
  EXPECT_EQ(b.GetPixels(0, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(b.GetPixels(1, 0), MakeRGB(0, 255, 0));
}

// Damage raises the abort flag and does not throw: an exception from any case would end the test.
// Contrast CutFilesKeepTheirRowsAndZerosBelow, where input that ends among the rows is accepted.
TEST(PngRead, DamagedAndOversizedInputAborts) {
  std::string raw;
  for (int y = 0; y < 4; ++y) raw += std::string(1, '\0') + std::string(12, '\x55');
  const std::string good = Png(Ihdr(4, 4, 8, 2), "", raw);
  std::string badCrcIdat = kSig + Ihdr(4, 4, 8, 2) + Chunk("IDAT", Zip(raw), true) + Chunk("IEND", "");
  std::string pal0 = Png(Ihdr(4, 4, 8, 3), Chunk("PLTE", ""), raw);
  std::string pal257 = Png(Ihdr(4, 4, 8, 3), Chunk("PLTE", std::string(257 * 3, '\x10')), raw);
  // "header only" keeps 30 bytes; signature, length, type and the 13 header bytes make 29, so it
  // ends inside the IHDR's CRC. The 100000 x 100000 header would need 40 GB at four bytes a pixel.
  // The last chunk announces 0x7ffffff0 bytes but only 41 follow, so its length must not be taken
  // at its word.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header only", good.substr(0, 30)},
      {"bad IDAT crc", badCrcIdat},
      {"bad IHDR crc", kSig + Chunk("IHDR", BE32(4) + BE32(4) + std::string("\x08\x02\0\0\0", 5), true)},
      {"palette of 0", pal0},
      {"palette of 257", pal257},
      {"huge IHDR", Png(Ihdr(100000, 100000, 8, 6), "", raw)},
      {"huge interlaced", Png(Ihdr(60000, 60000, 16, 6, 1), "", raw)},
      {"chunk announcing 2 GB", kSig + Ihdr(4, 4, 8, 2) + BE32(0x7ffffff0) + "zTXtZ" + std::string(40, '\x11')},
      {"not a png", "GIF89a and then some more bytes that are not a PNG"},
      {"empty", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParamsVals p;
    EXPECT_TRUE(Decode(c.bytes, b, p).aborting);
  }
  // Oversized: refused before any allocation, so the bitmap stays empty.
  TIEBitmap b;
  TIOParamsVals p;
  // The flag for this input was checked in the loop, so only the state of the bitmap is looked at
  // here.
  Decode(Png(Ihdr(100000, 100000, 8, 6), "", raw), b, p);
  EXPECT_TRUE(b.IsEmpty());
  // The intact file reads.
  EXPECT_FALSE(Decode(good, b, p).aborting);
}

// Adam7 delivers the pixels of a row over several passes, and here each pixel also grows from
// three bytes to four. Comparing the whole picture exposes any pass whose pixels were overwritten
// or misplaced on the way.
TEST(PngRead, InterlacedThreeChannelRowsIntoIe32RGBKeepEveryPass) {
  const std::string f = Tmp("il3.png");
  Sh("/usr/bin/convert -size 41x27 -seed 9 plasma:fractal -depth 8 -interlace PNG -define png:color-type=2 " + f);
  TIEBitmap b;
  b.Allocate(1, 1, ie32RGB);
  TIOParamsVals p;
  ASSERT_FALSE(Decode(ReadFile(f), b, p).aborting);
  EXPECT_TRUE(RowsRGBA(b) == ConvertRGBA(f, false));
}

// The probe must leave the stream where it found it, also when the answer is false, so that a
// caller can go on to read or test the stream without rewinding.
TEST(PngIsPng, ComparesFourBytesAndRestoresThePosition) {
  // The last case has three bytes, fewer than the comparison needs, and must answer false.
  struct {
    std::string bytes;
    bool expect;
  } cases[] = {
      {kSig + "rest", true},
      {std::string("\x89PNG\0\0\0\0", 8), true},  // only the first four bytes count
      {std::string("\x89PNX\r\n\x1a\n", 8), false},
      {"\x89PN", false},
  };
  for (auto& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(IsPNG(s), c.expect);
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

// With the library switched off the entry points fail in different ways: IsPNG answers false, the
// reader raises the abort flag, and the writer throws.
TEST(PngLibrary, MissingLibraryHook) {
  // The switch outlives this test, so it has to be turned on again at the end. Until then only
  // EXPECT checks and ADD_FAILURE are used, which carry on after a failure; an ASSERT would return
  // early and leave it off for later tests.
  IESetIELibEnabled(false);
  TMemoryStream s;
  s.WriteBuffer(kSig.data(), 8);
  s.SetPosition(0);
  EXPECT_FALSE(IsPNG(s));
  TIEBitmap b;
  TIOParamsVals p;
  EXPECT_TRUE(Decode(kSig + Ihdr(1, 1, 8, 2), b, p).aborting);
  b.Allocate(2, 2, ie24RGB);
  try {
    Encode(b, p);
    // Reached only if Encode returns, which would mean that the missing library went unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const EIEPNGException& e) {
    EXPECT_STREQ(e.what(), IELibNotFoundText);
  }
  IESetIELibEnabled(true);
  // The stream is still at its start because IsPNG restores the position, so the same signature is
  // now recognised.
  EXPECT_TRUE(IsPNG(s));
}

// ---- writing ----

void Plasma(TIEBitmap& b, int w, int h, const std::string& name) {
  const std::string f = Tmp(name + ".ppm");
  // The picture comes in as PPM and is parsed by the test support, so the writing tests do not
  // depend on the PNG reader. The fixed seed keeps it the same on each run.
  Sh("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -seed 11 plasma:fractal -depth 8 " + f);
  imagingtest::Pnm p = imagingtest::ParsePnm(ReadFile(f));
  // ASSERT returns from this helper only, not from the test that called it; the failure is still
  // recorded.
  ASSERT_TRUE(b.Allocate(p.w, p.h, ie24RGB));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      // Pixels are packed without row padding, three bytes each, so pixel (x, y) starts at (y * w
      // + x) * 3.
      const char* s = p.px.data() + (size_t(y) * p.w + x) * 3;
      b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2])));
    }
}

// Gives the layout that the probe writes for mode RGB, so the two can be compared as plain
// strings.
std::string RGBBytes(TIEBitmap& b) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB c = b.GetPixels(x, y);
      out += {char(c.r), char(c.g), char(c.b)};
    }
  return out;
}

// Each cap is a disk that is full after that many bytes: the writer (stored, no compression)
// raises Aborting and never reaches the end chunk.
void ExpectFullDiskAborts(std::initializer_list<int64_t> Caps,
                          const std::function<void(TStream&, TIOParamsVals&, TProgressRec&)>& Write) {
  for (int64_t cap : Caps) {
    imagingtest::TRecordingStream s(cap);
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    TIOParamsVals wp;
    // Storing the rows keeps the output larger than the caps. With compression, an even picture
    // such as the constant one used for the BGRA writer could shrink below 3000 bytes and never
    // fill the disk.
    wp.PNG_Compression = 0;
    Write(s, wp, pr);
    EXPECT_TRUE(ab) << cap;
    // A file that ends in IEND would pass as complete, so the writer must not go on to it after a
    // failed write.
    EXPECT_EQ(s.Bytes().find("IEND"), std::string::npos) << cap;
  }
}

TEST(PngWrite, RgbAndRgbaReadBackByPilAndPngcheck) {
  TIEBitmap b;
  Plasma(b, 53, 31, "w1");
  TIEMask partial, full;
  // Two 8-bit masks: partial has alphas from 0 up, full is 255 throughout. The second must be
  // written as colour type 2, because an alpha that is opaque everywhere carries no information.
  partial.AllocateBits(53, 31, 8);
  full.AllocateBits(53, 31, 8);
  full.Fill(255);
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 53; ++x) partial.SetPixel(x, y, (x * 5 + y * 3) & 255);
  // Called after the pixels are set and before the encoder sees the mask; the choice between RGB
  // and RGBA turns on whether any pixel is not opaque.
  partial.SyncFull();
  full.SyncFull();
  struct {
    const char* name;
    TIEMask* mask;
    bool interlaced;
    int colorType;
  } cases[] = {
      {"none", nullptr, false, 2}, {"full", &full, false, 2}, {"partial", &partial, false, 6},
      {"adam7", &partial, true, 6},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals p;
    p.PNG_Interlaced = c.interlaced;
    // Different values across and down reveal swapped axes: 72 and 300 per inch are 2835 and 11811
    // per metre.
    p.SetDpiX(72);
    p.SetDpiY(300);
    const std::string f = Tmp(std::string("w_") + c.name + ".png");
    WriteFile(f, Encode(b, p, c.mask));
    Sh("/usr/bin/pngcheck -q " + f);
    const std::string ihdr = Sh(kPy + "ihdr " + f);
    // The probe prints width, height, depth, colour type and interlace flag, so one string checks
    // the whole header.
    EXPECT_EQ(ihdr, "53 31 8 " + std::to_string(c.colorType) + " " + (c.interlaced ? "1" : "0") + "\n");
    const std::string out = Tmp("w.raw");
    Sh(kPy + "pil " + f + " " + out + " RGBA");
    std::string expect;
    for (int y = 0; y < 31; ++y)
      for (int x = 0; x < 53; ++x) {
        TRGB q = b.GetPixels(x, y);
        // Colour type 6 must return the mask's alpha; for type 2 there is none in the file and PIL
        // fills in 255.
        expect += {char(q.r), char(q.g), char(q.b), char(c.colorType == 6 ? partial.GetPixel(x, y) : 255)};
      }
    EXPECT_TRUE(ReadFile(out) == expect);
    // 72 DPI is stored as 2835 per metre.
    EXPECT_NE(Sh(kPy + "pilinfo " + f).find("\n72 300\n"), std::string::npos);
  }
}

TEST(PngWrite, GrayAndPaletteImages) {
  TIEBitmap g8;
  g8.Allocate(40, 9, ie8g);
  TIEBitmap g16;
  g16.Allocate(40, 9, ie16g);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 40; ++x) {
      // The largest value is 39 * 6 + 8 = 242, so no sample wraps. The 16-bit values end at 39 *
      // 1601 + 8 * 7 + 1 = 62496 and use their low bytes as well.
      g8.SetPixels_ie8(x, y, uint8_t(x * 6 + y));
      g16.SetPixels_ie16g(x, y, uint16_t(x * 1601 + y * 7 + 1));
    }
  const std::string out = Tmp("g.raw");
  {
    // 8-bit gray stays gray.
    TIOParamsVals p;
    // One sample per pixel is the request that leads to grey or palette output; the source bitmap
    // and the bit depth decide which.
    p.SamplesPerPixel = 1;
    const std::string f = Tmp("g8.png");
    WriteFile(f, Encode(g8, p));
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "40 9 8 0 0\n");
    Sh(kPy + "pil " + f + " " + out + " L");
    std::string expect;
    for (int y = 0; y < 9; ++y) expect += std::string(reinterpret_cast<char*>(g8.ScanLine(y)), 40);
    EXPECT_EQ(ReadFile(out), expect);
  }
  {
    // 16-bit gray keeps the whole sample, the low byte too.
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 16;
    const std::string f = Tmp("g16.png");
    WriteFile(f, Encode(g16, p));
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "40 9 16 0 0\n");
    Sh(kPy + "pil " + f + " " + out + " 'I;16B'");
    std::string expect;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 40; ++x) {
        uint16_t v = g16.GetPixels_ie16g(x, y);
        expect += {char(v >> 8), char(v & 0xFF)};
      }
    EXPECT_EQ(ReadFile(out), expect);
  }
  {
    // A few colours as a palette image, exact.
    TIEBitmap c;
    c.Allocate(30, 7, ie24RGB);
    const TRGB cols[] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200), MakeRGB(250, 250, 0)};
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 30; ++x) c.SetPixels_ie24RGB(x, y, cols[(x / 3 + y) % 4]);
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 4;
    const std::string f = Tmp("p4.png");
    WriteFile(f, Encode(c, p));
    EXPECT_EQ(p.BitsPerSample, 8);  // 4 is stored back as 8
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "30 7 8 3 0\n");
    Sh(kPy + "pil " + f + " " + out + " RGB");
    // Four colours fit the palette without loss, so the comparison is exact, though the entries
    // may stand in any order.
    EXPECT_EQ(ReadFile(out), RGBBytes(c));
  }
  {
    // Two colours with one bit: bit 0 is the darker colour.
    TIEBitmap c;
    c.Allocate(21, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 21; ++x) c.SetPixels_ie24RGB(x, y, (x + y) % 3 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0));
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 1;
    const std::string f = Tmp("b1.png");
    WriteFile(f, Encode(c, p));
    Sh("/usr/bin/pngcheck -q " + f);
    // Black and white at one bit come out as grey, colour type 0, with no palette in the file.
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "21 5 1 0 0\n");
    Sh(kPy + "pil " + f + " " + out + " RGB");
    EXPECT_EQ(ReadFile(out), RGBBytes(c));
  }
}

TEST(PngWrite, PaletteWithAlphaMapsEveryFormatThroughTheWrittenPalette) {
  // Every fourth pixel along a row is transparent, shifted by one from row to row; the others are
  // opaque. There are no alphas in between.
  TIEMask m;
  m.AllocateBits(24, 6, 8);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 24; ++x) m.SetPixel(x, y, (x + y) % 4 ? 255 : 0);
  m.SyncFull();
  TIEBitmap rgb, gray, pal;
  rgb.Allocate(24, 6, ie24RGB);
  gray.Allocate(24, 6, ie8g);
  pal.Allocate(24, 6, ie8p);
  const TRGB cols[] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200)};
  for (int i = 0; i < 3; ++i) pal.SetPalette(i, cols[i]);
  for (int i = 3; i < 256; ++i) pal.SetPalette(i, MakeRGB(uint8_t(i), 0, uint8_t(255 - i)));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 24; ++x) {
      rgb.SetPixels_ie24RGB(x, y, cols[(x + 2 * y) % 3]);
      gray.SetPixels_ie8(x, y, uint8_t(((x + 2 * y) % 3) * 100 + 20));
      pal.SetPixels_ie8(x, y, uint8_t((x + 2 * y) % 3));
    }
  // A colour picture asked for one sample is quantised into the palette; grey and paletted
  // pictures keep their own samples (GreyAndPalettePicturesWithAlphaKeepSamplesAndAlpha).
  for (TIEBitmap* b : {&rgb}) {
    SCOPED_TRACE(int(b->PixelFormat()));
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    p.PNG_Background = MakeRGB(1, 2, 3);
    const std::string f = Tmp("pa.png");
    WriteFile(f, Encode(*b, p, &m));
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "24 6 8 3 0\n");
    const std::string out = Tmp("pa.raw");
    Sh(kPy + "pil " + f + " " + out + " RGBA");
    const std::string got = ReadFile(out);
    // Must hold before the loop, which reads through a raw pointer into got.
    ASSERT_EQ(got.size(), size_t(24 * 6 * 4));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 24; ++x) {
        const char* q = got.data() + (y * 24 + x) * 4;
        // For a transparent pixel only the alpha is compared, because its colour in the file is
        // that of the shared transparent entry and not its own.
        if (m.GetPixel(x, y) != 255) {
          EXPECT_EQ(uint8_t(q[3]), 0);  // entry 0, the transparent one
          continue;
        }
        ASSERT_EQ(uint8_t(q[3]), 255);
        TRGB c = b->GetPixels(x, y);
        // The quantiser's gray ramp is within a step of the gray level.
        const int tol = b == &gray ? 1 : 0;
        EXPECT_NEAR(uint8_t(q[0]), c.r, tol) << x << "," << y;
        EXPECT_NEAR(uint8_t(q[1]), c.g, tol);
        EXPECT_NEAR(uint8_t(q[2]), c.b, tol);
      }
  }
}

// Grey (8 and 16 bits) and paletted pictures with an alpha are written without losing a
// sample or an alpha: the tRNS key when one grey value marks exactly the transparent pixels,
// grey with alpha otherwise, the picture's own palette with each entry's alpha, or RGBA when
// an entry's pixels differ in alpha. ImageMagick reads the file back at 16 bits; our reader
// reads the samples (the key's pixels too) and the indices back in their own format.
TEST(PngWrite, GreyAndPalettePicturesWithAlphaKeepSamplesAndAlpha) {
  constexpr int W = 16, H = 5;
  struct Case {
    std::string name;
    TIEPixelFormat pf;
    int bits;
    std::string ihdr;  // width height depth colour-type interlace, as written
    // For ie24RGB the value packs three samples as 0xRRGGBB, so one function type serves all the
    // formats.
    std::function<uint32_t(int, int)> sample;  // grey (8 or 16 bits) or palette index
    std::function<uint8_t(int, int)> alpha;
  };
  // Marks about a third of the pixels, on diagonals, so transparent and opaque pixels mix in each
  // row.
  const auto keyed = [](int x, int y) { return (x + y) % 3 == 0; };
  // In the first case opaque values run from 22 to 22 + 135 + 4 = 161, so 21 can serve as key. The
  // second also uses 21 for opaque pixels in column 1, which rules the key out. In "alphas within
  // an entry", index 0 has alpha 0 at (0,0) but 112 at (7,0), so it needs RGBA. The colour case
  // has 80 different alphas for 80 pixels, hence 80 pairs, which fit a palette of 256.
  const std::vector<Case> cases = {
      {"grey 8 keyed", ie8g, 8, "16 5 8 0 0\n", [&](int x, int y) { return keyed(x, y) ? 21u : uint32_t(22 + x * 9 + y); },
       [&](int x, int y) { return keyed(x, y) ? uint8_t(0) : uint8_t(255); }},
      {"grey 8, the key's value also opaque", ie8g, 8, "16 5 8 4 0\n",
       [&](int x, int y) { return keyed(x, y) || x == 1 ? 21u : uint32_t(22 + x * 9 + y); },
       [&](int x, int y) { return keyed(x, y) ? uint8_t(0) : uint8_t(255); }},
      {"grey 8, transparent pixels of several values", ie8g, 8, "16 5 8 4 0\n",
       [&](int x, int y) { return uint32_t(x * 15 + y); }, [&](int x, int y) { return keyed(x, y) ? uint8_t(0) : uint8_t(255); }},
      {"grey 8, partial alpha", ie8g, 8, "16 5 8 4 0\n", [&](int x, int y) { return uint32_t(x * 15 + y); },
       [&](int x, int y) { return uint8_t(x * 17 - y); }},
      {"grey 16 keyed", ie16g, 16, "16 5 16 0 0\n",
       [&](int x, int y) { return keyed(x, y) ? 0x1234u : x % 2 ? 0x12FFu : uint32_t(x * 4001 + y * 7 + 1); },
       [&](int x, int y) { return keyed(x, y) ? uint8_t(0) : uint8_t(255); }},
      {"grey 16, partial alpha", ie16g, 16, "16 5 16 4 0\n", [&](int x, int y) { return uint32_t(x * 4001 + y * 7 + 1); },
       [&](int x, int y) { return uint8_t(x * 17 - y); }},
      {"palette, an alpha per entry", ie8p, 8, "16 5 8 3 0\n", [&](int x, int y) { return uint32_t((x + 2 * y) % 7); },
       [&](int x, int y) { return uint8_t(((x + 2 * y) % 7) * 40); }},
      {"palette, alphas within an entry", ie8p, 8, "16 5 8 6 0\n", [&](int x, int y) { return uint32_t((x + 2 * y) % 7); },
       [&](int x, int y) { return uint8_t(x * 16 + y); }},
      // Colour pictures asked for one sample (R << 16 | G << 8 | B): a palette of their
      // (colour, alpha) pairs; grey ones as grey.
      {"colour, a palette of colour and alpha pairs", ie24RGB, 8, "16 5 8 3 0\n",
       [&](int x, int y) { return 0x102030u * uint32_t((x + 2 * y) % 7) + 0x010000u * uint32_t(x % 2); },
       [&](int x, int y) { return uint8_t(x * 16 + y); }},
      {"grey colour keyed", ie24RGB, 8, "16 5 8 0 0\n",
       [&](int x, int y) { return 0x010101u * (keyed(x, y) ? 21u : uint32_t(22 + x * 9 + y)); },
       [&](int x, int y) { return keyed(x, y) ? uint8_t(0) : uint8_t(255); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    b.Allocate(W, H, c.pf);
    // i * 37 modulo 256 differs for all 256 indices because 37 is odd, so no two entries share a
    // colour and a mixed-up index shows as a wrong one.
    if (c.pf == ie8p)
      for (int i = 0; i < 256; ++i) b.SetPalette(i, MakeRGB(uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 3 + 1)));
    TIEMask m;
    m.AllocateBits(W, H, 8);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t v = c.sample(x, y);
        if (c.pf == ie16g) b.SetPixels_ie16g(x, y, uint16_t(v));
        else if (c.pf == ie24RGB) b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)));
        else b.SetPixels_ie8(x, y, uint8_t(v));
        m.SetPixel(x, y, c.alpha(x, y));
      }
    m.SyncFull();
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = c.bits;
    const std::string f = Tmp("ga.png");
    WriteFile(f, Encode(b, p, &m));
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), c.ihdr);
    // ImageMagick's RGBA at 16 bits against the samples scaled as PNG scales them.
    const std::string im = Sh("/usr/bin/convert " + f + " -depth 16 -endian MSB rgba:-");
    // Eight bytes per pixel: four samples of two bytes, high byte first.
    ASSERT_EQ(im.size(), size_t(W * H * 8));
    int bad = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t* q = reinterpret_cast<const uint8_t*>(im.data()) + (y * W + x) * 8;
        uint32_t want[4];
        if (c.pf == ie8p || c.pf == ie24RGB) {
          const TRGB e = c.pf == ie8p ? b.GetPalette(int(c.sample(x, y))) : b.GetPixels(x, y);
          // Multiplying by 257 repeats the byte: 0xAB becomes 0xABAB, and 255 becomes 65535.
          want[0] = e.r * 257u, want[1] = e.g * 257u, want[2] = e.b * 257u;
        } else {
          // A 16-bit grey is compared as it is, so losing its low byte fails here.
          want[0] = want[1] = want[2] = c.pf == ie16g ? c.sample(x, y) : c.sample(x, y) * 257u;
        }
        want[3] = c.alpha(x, y) * 257u;
        // Counts every wrong sample but prints only the first three, as bad goes up only after a
        // mismatch has been found.
        for (int k = 0; k < 4; ++k)
          if (uint32_t(q[2 * k] << 8 | q[2 * k + 1]) != want[k] && bad++ < 3)
            ADD_FAILURE() << "(" << x << "," << y << ") sample " << k << ": " << (q[2 * k] << 8 | q[2 * k + 1])
                          << " != " << want[k];
      }
    EXPECT_EQ(bad, 0);
    // Read back natively: the same samples and indices where the file keeps the format.
    if (c.ihdr.find(" 6 0") != std::string::npos) continue;
    // RGBA files have left the loop by now. The search string begins with a space, so the depth in
    // "16 0 0" is not taken for colour type 6.
    TIEBitmap r;
    TIOParamsVals rp;
    rp.IsNativePixelFormat = true;
    ASSERT_FALSE(Decode(ReadFile(f), r, rp).aborting);
    // Grey with alpha reads as colour; a colour picture's palette is the writer's own.
    if (c.ihdr.find(" 4 0") != std::string::npos || c.pf == ie24RGB) continue;
    ASSERT_EQ(r.PixelFormat(), c.pf);
    ASSERT_TRUE(r.HasAlphaChannel());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The transparent pixels are compared too: a keyed pixel must give back its stored grey,
        // 21 or 0x1234, and not a cleared value.
        const uint32_t v = c.pf == ie16g ? r.GetPixels_ie16g(x, y) : r.GetPixels_ie8(x, y);
        ASSERT_EQ(v, c.sample(x, y)) << x << "," << y;
        ASSERT_EQ(r.AlphaChannel()->GetPixels_ie8(x, y), c.alpha(x, y)) << x << "," << y;
      }
  }
}

TEST(PngWrite, FormatsTheRowsCannotTakeGoThroughIe24RGB) {
  TIEBitmap c;
  c.Allocate(15, 6, ie24RGB);
  const TRGB cols[] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200)};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x) c.SetPixels_ie24RGB(x, y, cols[(x + y) % 3]);
  const std::string out = Tmp("conv.raw");
  {
    // Four bytes a pixel written as RGB rows.
    TIEBitmap b(&c);
    // The conversion works on a copy, so c keeps the 24-bit colours that the file is compared
    // with.
    b.SetPixelFormat(ie32RGB);
    TIOParamsVals p;
    const std::string f = Tmp("c32.png");
    WriteFile(f, Encode(b, p));
    // Colour type 2: the fourth byte of the source pixels does not turn into alpha when no mask is
    // passed.
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "15 6 8 2 0\n");
    Sh(kPy + "pil " + f + " " + out + " RGB");
    EXPECT_EQ(ReadFile(out), RGBBytes(c));
  }
  {
    // One sample of 16 bits for a colour picture: a palette holds 8 bits an index.
    TIOParamsVals p;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 16;
    const std::string f = Tmp("p16.png");
    WriteFile(f, Encode(c, p));
    Sh("/usr/bin/pngcheck -q " + f);
    EXPECT_EQ(Sh(kPy + "ihdr " + f), "15 6 8 3 0\n");
    Sh(kPy + "pil " + f + " " + out + " RGB");
    EXPECT_EQ(ReadFile(out), RGBBytes(c));
  }
}

// Each case allows one filter and reads the filter bytes back from the written rows.
TEST(PngWrite, RowFiltersFollowTheMask) {
  TIEBitmap b;
  Plasma(b, 33, 20, "flt");
  const struct {
    TIOPNGFilter f;
    const char* expect;
  } cases[] = {
      {ioPNG_FILTER_NONE, "0"}, {ioPNG_FILTER_SUB, "1"}, {ioPNG_FILTER_UP, "2"},
      {ioPNG_FILTER_AVG, "3"},  {ioPNG_FILTER_PAETH, "4"},
  };
  for (auto& c : cases) {
    TIOParamsVals p;
    p.PNG_Filter = c.f;
    p.PNG_Compression = 5;
    const std::string f = Tmp("flt.png");
    WriteFile(f, Encode(b, p));
    // The first row has no row above: Up and Paeth may turn into None or Sub there.
    std::string got = Sh(kPy + "filters " + f);
    // The requested filter must occur at least once; the loop below then limits which others may.
    EXPECT_NE(got.find(c.expect), std::string::npos) << got;
    // Looks for each other digit in the probe's output. For Up, a leading 1 before the 2s is
    // accepted; for Sub, any 0 is a failure, because Sub does not need the row above.
    for (char d : std::string("01234")) {
      if (got.find(d) == std::string::npos || d == c.expect[0]) continue;
      EXPECT_TRUE((c.f == ioPNG_FILTER_UP || c.f == ioPNG_FILTER_PAETH || c.f == ioPNG_FILTER_AVG) &&
                  (d == '0' || d == '1'))
          << got;
    }
  }
  // With all filters allowed the choice for each row is the encoder's, so only the validity of the
  // file is checked.
  TIOParamsVals all;
  all.PNG_Filter = ioPNG_FILTER_ALL;
  const std::string f = Tmp("flta.png");
  WriteFile(f, Encode(b, all));
  Sh("/usr/bin/pngcheck -q " + f);
}

TEST(PngWrite, TextPairsBackgroundAndShortWrites) {
  TIEBitmap b;
  b.Allocate(4, 3, ie24RGB);
  b.Fill(0);
  TIOParamsVals p;
  p.PNG_TextKeys().Add("Author");
  p.PNG_TextKeys().Add("Title");
  // Three keys meet two values. Pairs go by index, so "Extra" has no value and must not reach the
  // file.
  p.PNG_TextKeys().Add("Extra");
  p.PNG_TextValues().Add("M\xc3\xbcller");
  p.PNG_TextValues().Add("\xe2\x82\xac \xe2\x98\x83");  // the snowman is not in Windows-1252
  p.PNG_Background = MakeRGB(9, 8, 7);
  const std::string bytes = Encode(b, p);
  const std::string f = Tmp("txt.png");
  WriteFile(f, bytes);
  Sh("/usr/bin/pngcheck -q " + f);
  // "Author" fits Windows-1252 and becomes tEXt, while the snowman forces "Title" into iTXt.
  // Everything else stands before IDAT, so a reader that wants only the parameters has them before
  // any rows.
  EXPECT_EQ(Sh(kPy + "chunks " + f), "IHDR bKGD pHYs tEXt iTXt IDAT IEND\n");
  const std::string info = Sh(kPy + "pilinfo " + f);
  EXPECT_NE(info.find("Author=M\xc3\xbcller\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title=\xe2\x82\xac \xe2\x98\x83\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("Extra"), std::string::npos);
  // And our own reader gets them back, with the background.
  TIEBitmap r;
  TIOParamsVals q;
  ASSERT_FALSE(Decode(bytes, r, q).aborting);
  ASSERT_EQ(q.PNG_TextValues().GetCount(), 2);
  EXPECT_EQ(q.PNG_TextValues().Get(0), "M\xc3\xbcller");
  EXPECT_EQ(q.PNG_TextValues().Get(1), "\xe2\x82\xac \xe2\x98\x83");
  EXPECT_EQ(q.PNG_Background, MakeRGB(9, 8, 7));

  // A full disk: Aborting, and no end chunk.
  TIEBitmap big;
  Plasma(big, 120, 90, "sw");
  // 20 bytes end inside the IHDR chunk, which reaches to byte 33. At 3000 the failure comes amid
  // the rows, whose samples alone take 120 * 90 * 3 = 32400 bytes.
  ExpectFullDiskAborts({20, 60, 3000}, [&](TStream& s, TIOParamsVals& wp, TProgressRec& pr) {
    EncodePNGStream(s, &big, wp, nullptr, pr);
  });
}

TEST(PngWrite, BgraRowsWriteTheFileOfTheirColoursWithTheAlphaAsMask) {
  // The 32-bit row writer must give, byte for byte, the file of the 24-bit colours with the
  // alpha as an 8-bit mask: RGB while every pixel is opaque, RGBA once one is not.
  TIEBitmap colours;
  Plasma(colours, 61, 37, "bgra");
  const int w = 61, h = 37;
  struct {
    const char* name;
    int alpha;  // 0: all opaque; 1: a gradient; 2: one transparent pixel
    bool interlaced;
    TIOPNGFilter filter;
    int compression;
    bool text;
  } cases[] = {
      {"opaque", 0, false, ioPNG_FILTER_NONE, 9, false},    {"gradient", 1, false, ioPNG_FILTER_NONE, 9, false},
      {"one pixel", 2, false, ioPNG_FILTER_PAETH, 6, false}, {"adam7 rgba", 1, true, ioPNG_FILTER_ALL, 9, true},
      {"adam7 rgb", 0, true, ioPNG_FILTER_SUB, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are packed without padding, so the stride passed to the encoder is w * 4 = 244 bytes.
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    TIEMask mask;
    mask.AllocateBits(w, h, 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB q = colours.GetPixels(x, y);
        // The gradient uses the full range of alphas. "one pixel" clears only (3, 30), near the
        // bottom, so a writer that judged opacity from the first rows would choose RGB wrongly.
        const uint8_t a = c.alpha == 1 ? uint8_t((x * 7 + y * 5) & 255) : c.alpha == 2 && x == 3 && y == 30 ? 0 : 255;
        uint8_t* p = bgra.data() + (size_t(y) * w + x) * 4;
        p[0] = q.b, p[1] = q.g, p[2] = q.r, p[3] = a;
        mask.SetPixel(x, y, a);
      }
    mask.SyncFull();
    // Separate parameter sets with equal settings, because an encoder may store values back and
    // the first call must not influence the second.
    TIOParamsVals p24, p32;
    for (TIOParamsVals* p : {&p24, &p32}) {
      p->PNG_Interlaced = c.interlaced;
      p->PNG_Filter = c.filter;
      p->PNG_Compression = c.compression;
      p->SetDpiX(150);
      p->SetDpiY(96);
      p->PNG_Background = MakeRGB(1, 2, 3);
      if (c.text) {
        p->PNG_TextKeys().Add("Title");
        p->PNG_TextValues().Add("\xe2\x98\x83");
      }
    }
    const std::string expect = Encode(colours, p24, &mask);
    TMemoryStream s;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    EncodePNGStreamBGRA(s, bgra.data(), w, h, size_t(w) * 4, p32, pr);
    EXPECT_FALSE(ab);
    // Equality of whole files covers chunk order, text, resolution, filters and compressed data
    // together, so any setting that only one of the writers honours shows up.
    EXPECT_TRUE(MemBytes(s) == expect);
    const std::string f = Tmp("bgra.png");
    WriteFile(f, MemBytes(s));
    Sh("/usr/bin/pngcheck -q " + f);
    // One pixel that is not opaque is enough for colour type 6.
    EXPECT_EQ(Sh(kPy + "ihdr " + f),
              "61 37 8 " + std::string(c.alpha ? "6" : "2") + " " + (c.interlaced ? "1" : "0") + "\n");
  }
  // A full disk: Aborting, and no end chunk.
  std::vector<uint8_t> bgra(size_t(w) * h * 4, 0x80);
  // With an alpha of 0x80 the rows are RGBA, (61 * 4 + 1) * 37 = 9065 bytes when stored, so a cap
  // of 3000 is certain to be hit.
  ExpectFullDiskAborts({20, 3000}, [&](TStream& s, TIOParamsVals& wp, TProgressRec& pr) {
    EncodePNGStreamBGRA(s, bgra.data(), w, h, size_t(w) * 4, wp, pr);
  });
}

}  // namespace

}  // namespace png_codec_test
