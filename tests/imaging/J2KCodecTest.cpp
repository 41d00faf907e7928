// The JPEG 2000 reader and writer: opj_compress files against opj_decompress -upsample, a
// JP2 patched to sYCC against numpy, our files read back by opj_decompress and PIL, the
// option text, crafted headers beyond the limits, and the layouts without a rule.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace j2_k_codec_test {

using imagingtest::MemBytes;
using imagingtest::ParsePnm;
using imagingtest::Pnm;
using imagingtest::ReadFile;
using imagingtest::Sh;

namespace {

// The jk_ prefix keeps these files apart from those of other tests that share the temporary
// directory, such as jc_ in the JPEG tests.
std::string Tmp(const std::string& n) { return ::testing::TempDir() + "/jk_" + n; }
// Ends in " -c ", so a caller appends the script in double quotes; inside the scripts Python
// strings therefore take single quotes.
const std::string kPy = testsupport::Python() + " -c ";

// Runs the decoder over bytes held in memory and returns true when it left the abort flag unset.
// An exception is not caught here and reaches the caller. Empty input gives the decoder a stream
// of length zero.
bool Decode(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool paramsOnly = false) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound for the decoder to find the
  // first byte.
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  // The record holds a pointer to the flag, so the flag must outlive the decoder call. A fresh
  // flag for each call keeps one abort from showing in the next.
  pr.Aborting = &ab;
  DecodeJ2KStream(s, &bmp, p, pr, paramsOnly);
  return !ab;
}

// Format 0 gives a JP2 file and 1 a bare code stream. The parameters go in by reference because
// the encoder also writes to them, as GrayBitmapsSetTheirParameters checks.
std::string Encode(TIEBitmap& b, TIOParamsVals& p, int format) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeJ2KStream(s, &b, p, pr, format);
  // EXPECT rather than ASSERT, since gtest's fatal checks need a function that returns void.
  EXPECT_FALSE(ab);
  return MemBytes(s);
}

// The stream closes when the function returns, so a command started next reads the complete file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// R,G,B (or gray) bytes of the bitmap, as a PNM holds them.
std::string Pixels(TIEBitmap& b, bool gray) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB c = b.GetPixels(x, y);
      // In a gray bitmap one channel stands for the pixel, so red alone gives the single byte that
      // a PGM holds.
      if (gray) out += char(c.r);
      else out += {char(c.r), char(c.g), char(c.b)};
    }
  return out;
}

// A plasma picture as a binary PPM.
std::string MakePpm(const std::string& name, int w, int h) {
  // The fixed seed makes the random plasma come out the same on each run.
  const std::string f = Tmp(name + ".ppm");
  Sh("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) +
     " -seed 21 plasma:fractal -depth 8 " + f);
  return f;
}

// A PNM that opj_decompress wrote (it puts a comment after the magic).
Pnm ParseOpjPnm(const std::string& b) {
  // Collects magic, width, height and maximum as four tokens, then hands ParsePnm a plain header
  // made from them, so that parser never meets the comment.
  std::string tok[4];
  size_t pos = 0;
  for (int f = 0; f < 4; ++f) {
    while (pos < b.size() && (std::isspace(static_cast<unsigned char>(b[pos])) || b[pos] == '#')) {
      // An unterminated comment makes find return npos; the minimum turns that into the end of the
      // data and the loops stop.
      if (b[pos] == '#') pos = std::min(b.find('\n', pos), b.size());
      else ++pos;
    }
    while (pos < b.size() && !std::isspace(static_cast<unsigned char>(b[pos]))) tok[f] += b[pos++];
  }
  // A header that runs to the end has no samples. The empty result then fails the size or pixel
  // comparison in the caller.
  if (pos >= b.size()) return Pnm{};
  // Exactly one whitespace byte separates the maximum from the samples. No more may be skipped,
  // because a sample can have the value of a space or a newline.
  return ParsePnm(tok[0] + " " + tok[1] + " " + tok[2] + " " + tok[3] + "\n" + b.substr(pos + 1));
}

// ---- crafted code streams ----

std::string B16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
// JPEG 2000 stores numbers high byte first. For example 100000 is 0x186A0 and becomes 00 01 86 A0.
std::string B32(uint32_t v) { return B16(v >> 16) + B16(v & 0xFFFF); }

// The header values of a crafted stream. The defaults describe an 8 x 8 picture of one 8-bit
// component in a single tile, which decodes; a test changes a few fields to break one rule at a
// time.
struct Siz {
  uint32_t w = 8, h = 8, x0 = 0, y0 = 0, tw = 8, th = 8;
  uint32_t comps = 1;
  // The precision is the real number of bits, as Codestream subtracts the one. The steps dx and dy
  // apply alike to each component.
  uint8_t prec = 8, dx = 1, dy = 1;
};

// Puts together a minimal code stream: main header, one tile header and a tile with next to no
// data. Nothing is checked here, so impossible values reach the decoder as given.
std::string Codestream(const Siz& s) {
  std::string r = "\xFF\x4F\xFF\x51";
  // The segment length counts its own two bytes: 41 for one component, and 38 + 3 * 16384 = 49190
  // for the largest count used here, which still fits 16 bits.
  r += B16(38 + 3 * s.comps) + B16(0) + B32(s.w) + B32(s.h) + B32(s.x0) + B32(s.y0) + B32(s.tw) + B32(s.th) + B32(0) +
       B32(0) + B16(s.comps);
  // Precision is stored less one, so 8 bits become 7. The top bit of that byte would mark signed
  // samples and stays clear.
  for (uint32_t i = 0; i < s.comps; ++i) r += {char(s.prec - 1), char(s.dx), char(s.dy)};
  // The explicit length is needed because the literal holds zero bytes; without it the string
  // would end at the first one. The segment length 12 is these 10 bytes plus its own two.
  r += std::string("\xFF\x52", 2) + B16(12) + std::string("\0\0\0\x01\0\0\x04\x04\0\x01", 10);
  r += std::string("\xFF\x5C", 2) + B16(4) + std::string("\x40\x40", 2);
  // A tile-part length of 0 means that the part runs up to the end marker, so no size has to be
  // worked out.
  r += std::string("\xFF\x90", 2) + B16(10) + B16(0) + B32(0) + std::string("\0\x01", 2);
  r += std::string("\xFF\x93\0\xFF\xD9", 5);
  return r;
}

// ---- reading ----

struct OpjCase {
  // Names the case in failure messages and is also the stem of its files, so it must be unique in
  // the table.
  const char* name;
  std::string input;    // file given to opj_compress
  // An '@' in here marks a case with subsampled components; the loop looks for it to leave out the
  // JP2 variant.
  std::string options;  // further opj_compress options
  TIEPixelFormat pf;
  // For 12-bit samples this is 16 - 12 = 4: the value sits in the upper bits of the 16-bit sample,
  // and the low four bits are not compared.
  int shift;  // ie16g samples: ours >> shift equal opj_decompress's
};

// Each input goes through opj_compress, then through both decoders, and the pixels must agree
// exactly. The odd size 45 x 31 makes halved components round up, to 23 and 16.
TEST(J2KRead, OpjCompressFilesDecodeAsOpjDecompressUpsample) {
  const std::string ppm = MakePpm("src", 45, 31);
  const std::string pgm = Tmp("src.pgm");
  Sh("/usr/bin/convert " + ppm + " -colorspace gray -depth 8 " + pgm);
  // 12-bit gray: a PGM of maximum 4095.
  const std::string pgm12 = Tmp("src12.pgm");
  // PNM samples above 8 bits are stored high byte first, hence '>u2'. As 37 is odd, the 45 * 31 =
  // 1395 samples below 4096 all differ, so a misplaced one shows.
  Sh(kPy + "\"import numpy as n; a=(n.arange(45*31).reshape(31,45)*37)%4096; open('" + pgm12 +
     "','wb').write(b'P5\\n45 31\\n4095\\n'+a.astype('>u2').tobytes())\"");
  // Planar raw samples for per-component layouts: component k is (w/dx) x (h/dy).
  const std::string raw = Tmp("src.raw");
  // The three planes measure 45 x 31, 45 x 16 and 23 x 16, matching the steps 1x1, 1x2 and 2x2
  // below. The shift of 50 per plane makes a mix-up of components visible.
  Sh(kPy + "\"import numpy as n; p=[(n.arange(45*31)*7+k*50)%256 for k in range(4)]; "
     "open('" + raw + "','wb').write(n.concatenate([p[0][:45*31], p[1][:45*16], p[2][:23*16]]).astype('u1').tobytes())\"");
  const std::string raw4 = Tmp("src4.raw");
  Sh(kPy + "\"import numpy as n; open('" + raw4 +
     "','wb').write(((n.arange(45*31*4)*11)%256).astype('u1').tobytes())\"");
  const std::string png = Tmp("rgba.png");
  Sh("/usr/bin/convert " + ppm + " -alpha set -channel A -fx 'i/w' +channel -depth 8 " + png);
  // In -F come width, height, component count, bits and u for unsigned, then the steps of each
  // component; -d moves the picture on the reference grid and -t sets the tile size. The rgba case
  // expects ie24RGB because opacity is no part of the pixel format.
  const OpjCase cases[] = {
      {"gray8", pgm, "", ie8g, 0},
      {"gray12", pgm12, "", ie16g, 4},
      {"rgb", ppm, "", ie24RGB, 0},
      {"rgb_lossy", ppm, "-r 20", ie24RGB, 0},
      {"rgba", png, "", ie24RGB, 0},
      {"chroma", raw, "-F 45,31,3,8,u@1x1:1x2:2x2", ie24RGB, 0},
      {"offset", raw, "-F 45,31,3,8,u@1x1:1x2:2x2 -d 3,5", ie24RGB, 0},
      {"offset_gray", pgm, "-d 7,2", ie8g, 0},
      {"tiled", ppm, "-t 16,16", ie24RGB, 0},
  };
  for (const OpjCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".j2k", ".jp2"}) {
      SCOPED_TRACE(ext);
      // A JP2 of subsampled components is marked sYCC, which opj_decompress cannot convert
      // at these steps (the sYCC test covers that family).
      if (std::string(ext) == ".jp2" && c.options.find('@') != std::string::npos) continue;
      const std::string f = Tmp(std::string(c.name) + ext);
      // Three resolutions mean two halvings, so a 16 x 16 tile goes to 8 and then 4 and is still
      // large enough.
      Sh("/usr/bin/opj_compress -n 3 -i " + c.input + " -o " + f + " " + c.options + " >/dev/null");
      const bool gray = c.pf != ie24RGB;
      // opj_decompress chooses its output format by the extension, so it has to fit the number of
      // components.
      const std::string ref = Tmp(std::string(c.name) + (gray ? ".out.pgm" : ".out.ppm"));
      if (std::string(c.name) == "rgba") {
        // Four components come out as PAM; ImageMagick drops the opacity.
        Sh("/usr/bin/opj_decompress -upsample -i " + f + " -o " + ref + ".png >/dev/null");
        Sh("/usr/bin/convert " + ref + ".png -alpha off -depth 8 " + ref);
      } else {
        // With -upsample the reference has a sample for each pixel, as our bitmap does, even where
        // the file stores fewer.
        Sh("/usr/bin/opj_decompress -upsample -i " + f + " -o " + ref + " >/dev/null");
      }
      TIEBitmap b;
      TIOParamsVals p;
      ASSERT_TRUE(Decode(ReadFile(f), b, p));
      ASSERT_EQ(b.PixelFormat(), c.pf);
      // Size means the picture area and not its end on the grid: with -d 3,5 the area ends at 48
      // and 36, yet 45 and 31 are reported.
      EXPECT_EQ(p.Width, 45);
      EXPECT_EQ(p.Height, 31);
      EXPECT_EQ(p.SamplesPerPixel, gray ? 1 : 3);
      Pnm r = ParseOpjPnm(ReadFile(ref));
      ASSERT_EQ(r.w, 45);
      ASSERT_EQ(r.h, 31);
      if (c.pf == ie16g) {
        EXPECT_EQ(p.BitsPerSample, 12);
        std::string ours;
        for (int y = 0; y < 31; ++y)
          for (int x = 0; x < 45; ++x) {
            const uint16_t v = uint16_t(b.GetPixels_ie16g(x, y) >> c.shift);
            // Written high byte first, as a PNM with a maximum above 255 stores its samples.
            ours += {char(v >> 8), char(v & 0xFF)};
          }
        EXPECT_TRUE(ours == r.px);
      } else {
        // The reference is cut to width * height * channels, so bytes after the samples cannot
        // spoil the comparison.
        const std::string ours = Pixels(b, gray), theirs = r.px.substr(0, size_t(45 * 31 * (gray ? 1 : 3)));
        if (std::string(c.name) != "offset") {
          EXPECT_TRUE(ours == theirs);
        } else {
          // Subsampled components that start one sample late leave the first row and column
          // without a sample of their own: opj_decompress fills them with 0, we repeat the
          // first sample. Everything else is the same.
          ASSERT_EQ(ours.size(), theirs.size());
          for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 45; ++x)
              for (int k = 0; k < 3; ++k) {
                const size_t i = (size_t(y) * 45 + x) * 3 + k;
                // With the offset 3,5 and a step of 2 the first samples lie at grid positions 4
                // and 6, one past the edge. Pixel row 0 and column 0 thus come before them, and
                // only there is a zero in the reference accepted.
                if (x == 0 || y == 0) { EXPECT_TRUE(theirs[i] == 0 || ours[i] == theirs[i]); }
                else ASSERT_EQ(ours[i], theirs[i]) << x << "," << y;
              }
        }
      }
    }
  }
}

TEST(J2KRead, SyccJp2AgainstNumpy) {
  // Stored without the colour transform and marked sYCC: the samples are Y, Cb, Cr.
  const std::string ppm = MakePpm("ycc", 23, 17);
  const std::string f = Tmp("ycc.jp2");
  Sh("/usr/bin/opj_compress -i " + ppm + " -o " + f + " -n 3 -mct 0 >/dev/null");
  std::string bytes = ReadFile(f);
  // After the box type come three single bytes and then the four-byte colour space number, so the
  // number starts at +7 and its lowest byte is at +10.
  const size_t colr = bytes.find("colr");
  ASSERT_NE(colr, std::string::npos);
  // Checked before patching: if the number were not 16 here, the byte changed next would belong to
  // something else.
  ASSERT_EQ(bytes.substr(colr + 7, 4), std::string("\0\0\0\x10", 4));  // sRGB
  bytes[colr + 10] = 18;                                                  // sYCC
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_TRUE(Decode(bytes, b, p));
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  const std::string out = Tmp("ycc.rgb");
  // The samples are taken from the end of the PPM, which spares parsing its header. Each table
  // entry is rounded before the sums, and the two green parts are rounded separately. A Cr of 255
  // adds 1.402 * 127 = 178.05, so 178, to red; a chroma of 128 adds nothing.
  Sh(kPy + "\"import numpy as n\n"
           "d=open('" + ppm + "','rb').read(); a=n.frombuffer(d[len(d)-23*17*3:],dtype='u1').reshape(-1,3).astype(int)\n"
           "r=n.arange(256)-128; f=n.float32\n"
           "k=lambda v: n.round(n.float64(v)*r).astype(int)\n"
           "crr=k(f(2)-f(2)*f(0.299)); cbb=k(f(2)-f(2)*f(0.114)); crg=-k(f(0.299)*(f(2)-f(2)*f(0.299))/f(0.587)); "
           "cbg=-k(f(0.114)*(f(2)-f(2)*f(0.114))/f(0.587))\n"
           "Y,cb,cr=a[:,0],a[:,1],a[:,2]\n"
           "o=n.stack([Y+crr[cr],Y+cbg[cb]+crg[cr],Y+cbb[cb]],1).clip(0,255).astype('u1')\n"
           "open('" + out + "','wb').write(o.tobytes())\"");
  // Equality is exact, so a decoder that rounded only the final sum could fail here.
  EXPECT_TRUE(Pixels(b, false) == ReadFile(out));
}

TEST(J2KRead, GrayWithOpacityReadsAsGray) {
  const std::string png = Tmp("la.png");
  // Opacity runs from top to bottom and differs from the gray. PNG colour type 4 is gray with
  // alpha, which keeps ImageMagick from writing another layout.
  Sh("/usr/bin/convert -size 21x13 -seed 8 plasma:fractal -colorspace gray -alpha set -channel A -fx 'j/h' "
     "+channel -depth 8 -define png:color-type=4 " + png);
  const std::string f = Tmp("la.jp2");
  Sh("/usr/bin/opj_compress -n 3 -i " + png + " -o " + f + " >/dev/null");
  // Makes sure that the file really has two components; otherwise the test would pass on plain
  // gray.
  EXPECT_NE(Sh("/usr/bin/opj_dump -i " + f + " 2>/dev/null").find("numcomps=2"), std::string::npos);
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_TRUE(Decode(ReadFile(f), b, p));
  ASSERT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  const std::string out = Tmp("la.out.png");
  Sh("/usr/bin/opj_decompress -i " + f + " -o " + out + " >/dev/null");
  // Channel 0 of the decoded PNG is the gray one, so the opacity stays out of the comparison.
  const std::string gray = Sh(kPy + "\"import sys; from PIL import Image; "
                                    "sys.stdout.buffer.write(Image.open('" + out + "').getchannel(0).tobytes())\"");
  EXPECT_TRUE(Pixels(b, true) == gray);
}

// Colour with an opacity component, written by opj_compress from an RGBA PNG: with the
// reversible and the irreversible colour transform (J2K and JP2), without one, and marked
// sYCC. The opacity component is no part of the colour transform: it is the alpha channel,
// as PIL reads it.
TEST(J2KRead, OpacityBesideColourIsTheAlphaChannel) {
  const std::string png = Tmp("rgba.png");
  // Opacity varies along both axes, so swapped rows and columns or a colour plane taken for alpha
  // would show.
  Sh(kPy + "\"import numpy as n; from PIL import Image; y,x=n.mgrid[0:13,0:21]; "
           "Image.fromarray(n.dstack([x*12,y*19,(x*y*3)%256,(x*7+y*11)%256]).astype('u1'),'RGBA').save('" + png + "')\"");
  struct Case {
    // Also the file name, whose extension makes opj_compress write a J2K or a JP2.
    const char* Name;
    const char* Options;
    bool Sycc;
  } cases[] = {
      {"mct.j2k", "-mct 1", false}, {"mct.jp2", "-mct 1", false}, {"ict.jp2", "-I", false},
      {"plain.jp2", "-mct 0", false}, {"sycc.jp2", "-mct 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string f = Tmp(c.Name);
    Sh("/usr/bin/opj_compress -n 3 -i " + png + " -o " + f + " " + c.Options + " >/dev/null");
    std::string bytes = ReadFile(f);
    if (c.Sycc) {
      const size_t colr = bytes.find("colr");
      ASSERT_NE(colr, std::string::npos);
      bytes[colr + 10] = 18;
      // The patched bytes go back to disk so that PIL opens the same file that our decoder gets
      // from memory.
      WriteFile(f, bytes);
    }
    TIEBitmap b;
    TIOParamsVals p;
    ASSERT_TRUE(Decode(bytes, b, p));
    ASSERT_TRUE(b.HasAlphaChannel());
    const std::string pil = Sh(kPy + "\"import sys; from PIL import Image; "
                                     "sys.stdout.buffer.write(Image.open('" + f + "').convert('RGBA').tobytes())\"");
    // The loop below indexes this string directly, so a script that failed must stop the test
    // here.
    ASSERT_EQ(pil.size(), size_t(21 * 13 * 4));
    std::string alpha, colour, pilAlpha, pilColour;
    for (int32_t y = 0; y < 13; ++y)
      for (int32_t x = 0; x < 21; ++x) {
        const TRGB c3 = b.GetPixels(x, y);
        colour += {char(c3.r), char(c3.g), char(c3.b)};
        alpha += char(b.AlphaChannel()->GetPixels_ie8(x, y));
        // Four bytes a pixel: x = 2, y = 1 gives (21 + 2) * 4 = 92, with the opacity at 95.
        const size_t at = (size_t(y) * 21 + size_t(x)) * 4;
        pilColour += pil.substr(at, 3);
        pilAlpha += pil[at + 3];
      }
    EXPECT_TRUE(alpha == pilAlpha);
    // PIL takes sYCC samples as R, G, B (SyccJp2AgainstNumpy checks that conversion).
    if (!c.Sycc) {
      EXPECT_TRUE(colour == pilColour);
    }
  }
}

TEST(J2KRead, ParametersOnlyAndProbes) {
  const std::string f = Tmp("po.jp2");
  Sh("/usr/bin/opj_compress -n 3 -i " + MakePpm("po", 30, 20) + " -o " + f + " >/dev/null");
  TIEBitmap b;
  TIOParamsVals p;
  // With paramsOnly the header fields are filled in, but no pixels are decoded and the bitmap
  // stays empty.
  ASSERT_TRUE(Decode(ReadFile(f), b, p, true));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.Width, 30);
  EXPECT_EQ(p.OriginalHeight, 20);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.ImageCount(), 1);
  EXPECT_EQ(p.DpiX(), GetIEGlobalSettings().DefaultDPIX);  // JPEG 2000 DPI are the defaults
  // The last two are near misses: a JP2 signature one byte short of its 12, and a code stream
  // start that is not followed by the size segment.
  struct {
    std::string bytes;
    bool jp2, j2k;
  } cases[] = {
      {ReadFile(f), true, false},
      {Codestream(Siz{}), false, true},
      {std::string("\0\0\0\x0C\x6A\x50\x20\x20\x0D\x0A\x87", 11), false, false},
      {"\xFF\x4F\xFF\x52", false, false},
  };
  for (auto& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(IsJP2(s), c.jp2);
    EXPECT_EQ(IsJ2K(s), c.j2k);
    // Both probes must put the position back. The second starts where the first left off, and a
    // decoder called afterwards reads from there.
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

TEST(J2KRead, BadHeadersAndLayoutsWithoutARuleAbort) {
  // The crafted frame itself decodes.
  {
    // A control: since the unchanged stream decodes, the failures below come from the fields that
    // were altered.
    TIEBitmap b;
    TIOParamsVals p;
    ASSERT_TRUE(Decode(Codestream(Siz{}), b, p));
    EXPECT_EQ(b.PixelFormat(), ie8g);
  }
  Siz many;
  many.comps = 16384;
  Siz tiles;
  tiles.w = tiles.h = 4000;
  // 4000 / 16 = 250 tiles a side, so 62500 tiles are declared while the stream holds one.
  tiles.tw = tiles.th = 16;
  Siz sub0;
  // Component sizes come from dividing by the step, so a step of 0 must be refused before that
  // division.
  sub0.dx = 0;
  Siz huge;
  // The tile is as large as the picture, so the tile count is 1 and the 10^10 pixels are what is
  // out of bounds.
  huge.w = huge.h = huge.tw = huge.th = 100000;
  Siz prec;
  // One more than the 38 bits that JPEG 2000 allows.
  prec.prec = 39;
  // Family 1 with three components; and four components off the grid, which decode.
  const std::string ppm = MakePpm("rule", 20, 12);
  const std::string rgb = Tmp("rule.jp2");
  Sh("/usr/bin/opj_compress -n 3 -i " + ppm + " -o " + rgb + " >/dev/null");
  std::string gray3 = ReadFile(rgb);
  const size_t colr = gray3.find("colr");
  ASSERT_NE(colr, std::string::npos);
  gray3[colr + 10] = 17;  // greyscale
  const std::string raw4 = Tmp("rule4.raw");
  // 2048 bytes, of which the four planes take 240 + 240 + 60 + 240 = 780. Byte n has the value n %
  // 256, which lets the last loop compute the expected samples.
  Sh(kPy + "\"open('" + raw4 + "','wb').write(bytes(range(256))*8)\"");
  const std::string off4 = Tmp("off4.j2k");
  Sh("/usr/bin/opj_compress -n 3 -i " + raw4 + " -o " + off4 + " -F 20,12,4,8,u@1x1:1x1:2x2:1x1 >/dev/null");
  const std::string good = ReadFile(rgb);
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"16384 components", Codestream(many)},
      {"huge tile count", Codestream(tiles)},
      {"subsampling 0", Codestream(sub0)},
      {"beyond the limits", Codestream(huge)},
      {"precision 39", Codestream(prec)},
      {"truncated", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 60)},
      {"family 1 with three components", gray3},
      {"not JPEG 2000", "plain text"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    TIOParamsVals p;
    EXPECT_FALSE(Decode(c.bytes, b, p));
    // A failed decode must not leave a partial picture behind, including for the file cut in half.
    EXPECT_TRUE(b.IsEmpty());
  }
  // The raw planes one after another: red and green 20 x 12, blue 10 x 6 (each sample
  // serving 2 x 2 pixels), the last component the opacity.
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_TRUE(Decode(ReadFile(off4), b, p));
  ASSERT_TRUE(b.HasAlphaChannel());
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB c = b.GetPixels(x, y);
      ASSERT_EQ(c.r, (y * 20 + x) % 256) << x << "," << y;
      ASSERT_EQ(c.g, (240 + y * 20 + x) % 256) << x << "," << y;
      // The planes start at bytes 0, 240, 480 and 540. At x = 3, y = 5 blue is byte 480 + 2 * 10 +
      // 1 = 501, so 245.
      ASSERT_EQ(c.b, (480 + y / 2 * 10 + x / 2) % 256) << x << "," << y;
      ASSERT_EQ(b.AlphaChannel()->GetPixels_ie8(x, y), (540 + y * 20 + x) % 256) << x << "," << y;
    }
}

TEST(J2KLibrary, MissingLibraryRaises) {
  // This switch holds for the whole process, so it has to be turned on again below or later tests
  // would find no library.
  IESetIELibEnabled(false);
  TIEBitmap b;
  b.Allocate(2, 2, ie24RGB);
  TIOParamsVals p;
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  // Decoder first, then encoder. The stream is empty, so the decoder has to raise over the library
  // before it judges the data.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) DecodeJ2KStream(s, &b, p, pr, false);
      else EncodeJ2KStream(s, &b, p, pr, 0);
      // Records the failure and carries on; a fatal check would return before the library is
      // enabled again.
      ADD_FAILURE() << "no exception";
    } catch (const EIEJPEG2000Exception& e) {
      EXPECT_STREQ(e.what(), IELibNotFoundText);
    }
  }
  IESetIELibEnabled(true);
  FinalizeJPEG2000Codec();  // quiet, started or not
}

// ---- writing ----

TEST(J2KWrite, OurFilesReadBackByOpjDecompressAndPil) {
  const std::string ppm = MakePpm("w", 37, 26);
  Pnm src = ParsePnm(ReadFile(ppm));
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(src.w, src.h, ie24RGB));
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      // The PPM holds R, G, B. The casts to uint8_t below matter because a plain char may be
      // negative.
      const char* q = src.px.data() + (size_t(y) * src.w + x) * 3;
      b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(q[0]), uint8_t(q[1]), uint8_t(q[2])));
    }
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    TIOParamsVals p;
    // Rate 1 selects the reversible coding, as RateAndProgressionOptions checks, so the
    // comparisons below can ask for equal bytes.
    p.J2000_Rate = 1;
    const std::string f = Tmp(format ? "w.j2k" : "w.jp2");
    WriteFile(f, Encode(b, p, format));
    TMemoryStream s;
    const std::string bytes = ReadFile(f);
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(IsJP2(s), format == 0);
    EXPECT_EQ(IsJ2K(s), format == 1);
    const std::string ref = Tmp("w.out.ppm");
    Sh("/usr/bin/opj_decompress -i " + f + " -o " + ref + " >/dev/null");
    EXPECT_TRUE(ParseOpjPnm(ReadFile(ref)).px == src.px);
    const std::string pil = Tmp("w.pil");
    Sh(kPy + "\"from PIL import Image; open('" + pil + "','wb').write(Image.open('" + f +
       "').convert('RGB').tobytes())\"");
    EXPECT_TRUE(ReadFile(pil) == src.px);
    // And our reader.
    TIEBitmap r;
    TIOParamsVals q;
    ASSERT_TRUE(Decode(bytes, r, q));
    EXPECT_TRUE(Pixels(r, false) == src.px);
  }
  // An alpha channel that is not full becomes an opacity component.
  TIEBitmap* a = b.AlphaChannel();
  // The largest value is 36 * 7 = 252, so the ramp fits a byte without wrapping.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a->SetPixels_ie8(x, y, uint8_t(x * 7));
  a->SetFull(false);
  TIOParamsVals p;
  p.J2000_Rate = 1;
  const std::string f = Tmp("wa.jp2");
  WriteFile(f, Encode(b, p, 0));
  const std::string pil = Tmp("wa.pil");
  // The mode goes in front of the samples, so one comparison checks both that PIL sees RGBA and
  // that the bytes agree.
  Sh(kPy + "\"from PIL import Image; im=Image.open('" + f + "'); open('" + pil +
     "','wb').write(im.mode.encode()+b' '+im.tobytes())\"");
  std::string expect = "RGBA ";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TRGB c = b.GetPixels(x, y);
      expect += {char(c.r), char(c.g), char(c.b), char(x * 7)};
    }
  EXPECT_TRUE(ReadFile(pil) == expect);
}

TEST(J2KWrite, YCbCrIsSavedAsRGB) {
  TIEBitmap b;
  b.Allocate(17, 9, ie24RGB);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 15), uint8_t(y * 28), 77));
  TIOParamsVals p;
  // The request is for YCbCr, yet the decoded file must equal the RGB bitmap.
  p.J2000_ColorSpace = ioJ2000_YCbCr;
  p.J2000_Rate = 1;
  const std::string f = Tmp("ycbcr.jp2");
  WriteFile(f, Encode(b, p, 0));
  const std::string ref = Tmp("ycbcr.out.ppm");
  Sh("/usr/bin/opj_decompress -i " + f + " -o " + ref + " >/dev/null");
  EXPECT_TRUE(ParseOpjPnm(ReadFile(ref)).px == Pixels(b, false));
  // Four bytes a pixel go through ie24RGB rather than being read as three.
  TIEBitmap w(&b);
  // A row is now 17 * 4 = 68 bytes instead of 51, so reading it in steps of three would shift the
  // colours. Comparing with b shows that the pixels survive the conversion.
  w.SetPixelFormat(ie32RGB);
  TIOParamsVals q;
  q.J2000_Rate = 1;
  WriteFile(f, Encode(w, q, 0));
  Sh("/usr/bin/opj_decompress -i " + f + " -o " + ref + " >/dev/null");
  EXPECT_TRUE(ParseOpjPnm(ReadFile(ref)).px == Pixels(b, false));
}

TEST(J2KWrite, GrayBitmapsSetTheirParameters) {
  struct {
    TIEPixelFormat pf;
    int bits;
  } cases[] = {{ie8g, 8}, {ie16g, 16}, {ie1g, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TIEBitmap b;
    b.Allocate(19, 11, c.pf);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x) {
        if (c.pf == ie8g) b.SetPixels_ie8(x, y, uint8_t(x * 13 + y));
        // The largest value is 18 * 3001 + 10 * 17 = 54188, which uses both bytes and stays within
        // 16 bits.
        if (c.pf == ie16g) b.SetPixels_ie16g(x, y, uint16_t(x * 3001 + y * 17));
        if (c.pf == ie1g) b.SetPixels_ie1g(x, y, (x + y) % 3 == 0);
      }
    TIOParamsVals p;
    // Set to RGB on purpose: the check for GRAYLEV below then proves that the encoder changed it.
    p.J2000_ColorSpace = ioJ2000_RGB;
    p.J2000_Rate = 1;
    const std::string bytes = Encode(b, p, 1);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.J2000_ColorSpace, ioJ2000_GRAYLEV);
    const std::string f = Tmp("g.j2k");
    WriteFile(f, bytes);
    const std::string ref = Tmp("g.out.pgm");
    Sh("/usr/bin/opj_decompress -i " + f + " -o " + ref + " >/dev/null");
    Pnm r = ParseOpjPnm(ReadFile(ref));
    std::string ours;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x) {
        if (c.pf == ie16g) {
          uint16_t v = b.GetPixels_ie16g(x, y);
          ours += {char(v >> 8), char(v & 0xFF)};
        } else if (c.pf == ie8g) {
          ours += char(b.GetPixels_ie8(x, y));
        } else {
          // One-bit samples come back as one byte each, 0 or 1, and are not stretched to 255.
          ours += char(b.GetPixels_ie1g(x, y) ? 1 : 0);
        }
      }
    EXPECT_TRUE(r.px == ours);
  }
}

TEST(J2KWrite, RateAndProgressionOptions) {
  TIOParamsVals p;
  p.J2000_Rate = 0.5;
  p.J2000_ScalableBy = ioJ2000_Resolution;
  EXPECT_EQ(J2KOptionText(p), "rate=0.5 prg=rlcp");
  TIOParamsVals d;
  // Fresh parameters give the defaults, so a change to either default shows up here.
  EXPECT_EQ(J2KOptionText(d), "rate=0.07 prg=lrcp");
  const std::string ppm = MakePpm("rate", 64, 48);
  Pnm src = ParsePnm(ReadFile(ppm));
  TIEBitmap b;
  b.Allocate(64, 48, ie24RGB);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const char* q = src.px.data() + (size_t(y) * 64 + x) * 3;
      b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(q[0]), uint8_t(q[1]), uint8_t(q[2])));
    }
  const std::string f = Tmp("rate.j2k");
  const std::string bytes = Encode(b, p, 1);
  WriteFile(f, bytes);
  const std::string dump = Sh("/usr/bin/opj_dump -i " + f + " 2>/dev/null");
  EXPECT_NE(dump.find("prg=0x1"), std::string::npos);  // RLCP
  EXPECT_NE(dump.find("qmfbid=0"), std::string::npos);  // lossy
  // Half of the 9216 raw bytes is 4608; the 200 leave room for headers.
  EXPECT_LE(bytes.size(), size_t(64 * 48 * 3 / 2 + 200));
  p.J2000_ScalableBy = ioJ2000_Rate;
  p.J2000_Rate = 1;
  WriteFile(f, Encode(b, p, 1));
  const std::string dump2 = Sh("/usr/bin/opj_dump -i " + f + " 2>/dev/null");
  // The newline matters: "prg=0" alone would also match "prg=0x1".
  EXPECT_NE(dump2.find("prg=0\n"), std::string::npos);  // LRCP
  // The reversible transform, which the exact comparisons in the other writing tests rely on.
  EXPECT_NE(dump2.find("qmfbid=1"), std::string::npos);
}

}  // namespace

}  // namespace j2_k_codec_test
