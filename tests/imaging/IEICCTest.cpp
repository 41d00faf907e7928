// ICC profiles: the built-in Adobe RGB (1998) profile, stream forms, header and tag texts
// read within the data, colour-space checks, transform caching, rows against transicc.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <lcms2.h>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/color/IEICC.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ieicc_test {

using imagingtest::MemBytes;
using imagingtest::RunCommand;

namespace {

// Copies the built-in profile into a string so a test can cut or patch it without touching the
// TIEICC object. The length is passed explicitly because the data holds zero bytes, and the copy
// outlives the local p that owns the raw pointer.
std::string AdobeBytes() {
  TIEICC p;
  p.Assign_AdobeRGB1998();
  return std::string(reinterpret_cast<const char*>(p.Raw()), size_t(p.RawLength()));
}

// Overwrites four bytes in place with the high byte first, the order ICC files use for numbers.
// Put32(b, 136, 0x7FFFFFF0) stores 7F FF FF F0 at 136 to 139. The string must already reach at +
// 3, as nothing is appended.
void Put32(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v >> 24);
  b[at + 1] = char(v >> 16);
  b[at + 2] = char(v >> 8);
  b[at + 3] = char(v);
}

}  // namespace

TEST(IEICC, AdobeRGB1998Profile) {
  TIEICC p;
  p.Assign_AdobeRGB1998();
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.RawLength(), 560);
  EXPECT_EQ(p.InputColorSpace(), "RGB ");
  EXPECT_EQ(p.OutputColorSpace(), "XYZ ");
  EXPECT_EQ(p.Description(), "Adobe RGB (1998)");
  EXPECT_FALSE(p.Copyright().empty());
  // exiftool reads it as a display profile of version 2.1.
  const std::string path = ::testing::TempDir() + "/adobe_rgb.icc";
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
  // stream still open here could leave exiftool reading an incomplete file.
  std::ofstream(path, std::ios::binary) << AdobeBytes();
  int st = 0;
  // With -s3 exiftool prints bare values, one per line and in the order asked for, which is why
  // the whole output can be compared as one string.
  std::string info = RunCommand("exiftool -s3 -ProfileClass -ProfileVersion -ProfileDescription " + path, st);
  EXPECT_EQ(info, "Display Device Profile\n2.1.0\nAdobe RGB (1998)\n");
}

// Covers both forms selected by the second argument: false puts a 4-byte length before the
// profile, true writes the profile alone. Loading must use the same form as saving, since nothing
// in the calls detects it.
TEST(IEICC, StreamForms) {
  TIEICC p;
  p.Assign_AdobeRGB1998();
  TMemoryStream s;
  p.SaveToStream(s, false);
  // 4 bytes of length plus 560 bytes of profile.
  ASSERT_EQ(s.GetSize(), 564);
  // 560 is 0x230, stored low byte first as 30 02 00 00. The explicit count of 4 is needed because
  // the literal contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(MemBytes(s).substr(0, 4), std::string("\x30\x02\x00\x00", 4));
  s.SetPosition(0);
  TIEICC q;
  q.LoadFromStream(s, false);
  EXPECT_TRUE(q.IsValid());
  EXPECT_EQ(q.RawLength(), 560);

  // A stored length beyond the data reads only what is there.
  TMemoryStream big;
  // The largest int32 is 0x7FFFFFFF, so this length is still positive and passes a sign check;
  // just the number of bytes left in the stream can limit it to 560.
  int32_t len = 0x7FFFFFF0;
  big.WriteBuffer(&len, 4);
  big.WriteBuffer(AdobeBytes().data(), 560);
  big.SetPosition(0);
  q.LoadFromStream(big, false);
  EXPECT_EQ(q.RawLength(), 560);
  EXPECT_TRUE(q.IsValid());
  // Only the prefix is rewritten; the 560 profile bytes still follow it. A negative length must
  // therefore give an empty profile by itself, and q must drop the valid profile it held from the
  // load before.
  len = -5;
  big.SetPosition(0);
  big.WriteBuffer(&len, 4);
  big.SetPosition(0);
  q.LoadFromStream(big, false);
  EXPECT_EQ(q.RawLength(), 0);
  EXPECT_FALSE(q.IsValid());

  // The standard form from a later position reads the rest.
  TMemoryStream std;
  // Four foreign bytes put the profile at 4 to 563. The standard form has no stored length, so the
  // loader has to take size minus position, 564 - 4 = 560, and not the whole stream size.
  std.WriteBuffer("junk", 4);
  p.SaveToStream(std, true);
  std.SetPosition(4);
  q.LoadFromStream(std, true);
  EXPECT_EQ(q.RawLength(), 560);
}

// Damages the profile in ways that would lead a careless reader outside the buffer. An ICC profile
// has a 128-byte header, a 4-byte tag count at 128 and 12-byte tag entries from 132, so a cut at
// 150 leaves one whole entry and half of the next, and a cut at 129 leaves a single byte of the
// count.
TEST(IEICC, TagTableAndTextsAreReadWithinTheData) {
  const std::string good = AdobeBytes();
  struct Case {
    const char* name;
    std::string bytes;
    std::string desc;
  } cases[] = {
      {"whole", good, "Adobe RGB (1998)"},
      {"cut inside the tag table", good.substr(0, 150), ""},
      {"cut at the desc text", good.substr(0, 300), ""},
      {"header only", good.substr(0, 129), ""},
  };
  // The input colour space stands at bytes 16 to 19 of the header, so it must still be read in
  // each cut case, even where the description is lost.
  for (auto& c : cases) {
    TIEICC p;
    p.LoadFromBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    EXPECT_EQ(p.Description(), c.desc) << c.name;
    EXPECT_EQ(p.InputColorSpace(), "RGB ") << c.name;
  }
  // A desc text without terminator up to the end of the profile, offsets near 2^31.
  std::string b = good;
  // A tag entry is signature, offset and size, four bytes each. For i = 3 they lie at 168, 172 and
  // 176. The tags are found by signature, so the patch does not depend on their order among these
  // ten entries.
  for (size_t i = 0; i < 10; ++i)
    if (b.compare(132 + 12 * i, 4, "desc") == 0) {
      // 560 - 20 = 540, so the tag's data covers bytes 540 to 559 and ends exactly with the
      // profile. Filling all of it with 'A' leaves no zero byte that could stop a string read
      // before the end of the buffer.
      uint32_t off = uint32_t(b.size()) - 20;
      Put32(b, 136 + 12 * i, off);
      Put32(b, 140 + 12 * i, 20);
      std::memset(&b[off], 'A', 20);
    } else if (b.compare(132 + 12 * i, 4, "cprt") == 0) {
      // Adding a size of 16 or more to this offset passes the int32 maximum: 0x7FFFFFF0 + 16 is
      // 0x80000000. A bounds check done as a signed 32-bit sum could wrap to a negative number and
      // accept it.
      Put32(b, 136 + 12 * i, 0x7FFFFFF0u);
    }
  TIEICC p;
  p.LoadFromBuffer(b.data(), int32_t(b.size()));
  EXPECT_EQ(p.Description(), "");
  EXPECT_EQ(p.Copyright(), "");
  std::string huge = good;
  // Replaces the tag count. 0xFFFFFFF0 is -16 when read as signed, and times 12 it no longer fits
  // in 32 bits. The desc entry itself is intact, yet the expected description is empty.
  Put32(huge, 128, 0xFFFFFFF0u);
  p.LoadFromBuffer(huge.data(), int32_t(huge.size()));
  EXPECT_EQ(p.Description(), "");
}

TEST(IEICC, CheckTransform) {
  TIEICC rgb, cmyk, srgb;
  rgb.Assign_AdobeRGB1998();
  std::string c = AdobeBytes();
  // Changes just the colour space named in the header, bytes 16 to 19; the tags remain those of an
  // RGB profile. That is enough here, as the test calls CheckTransform and never converts pixels
  // with this profile.
  std::memcpy(&c[16], "CMYK", 4);
  cmyk.LoadFromBuffer(c.data(), int32_t(c.size()));
  srgb.Assign_sRGBProfile();
  struct Case {
    // The table holds pointers to the three local profiles, so one loop can pair each of them with
    // matching and foreign formats. They are declared before the table and outlive it.
    TIEICC* p;
    int32_t cs;
    bool expected;
  } cases[] = {
      {&cmyk, iecmsCMYK6, true}, {&cmyk, iecmsCMYK, true}, {&cmyk, iecmsRGB, false}, {&rgb, iecmsBGR, true},
      {&rgb, iecmsRGB48_SE, true}, {&rgb, iecmsGray8, false}, {&rgb, 9, false},       {&srgb, 8, true},
      {&srgb, 0, true},           {&srgb, 9, false},
  };
  for (const auto& k : cases) EXPECT_EQ(k.p->CheckTransform(k.cs), k.expected) << k.cs;
}

// Follows one transform through a first call, an identical repeat, a changed argument and Clear.
// The order matters, because each expectation depends on the state left by the previous call.
TEST(IEICC, TransformIsCachedUntilItsParametersChange) {
  TIEICC a, s;
  a.Assign_AdobeRGB1998();
  s.Assign_sRGBProfile();
  uint8_t in[6] = {10, 20, 30, 200, 100, 50}, out[6];
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 0, 0, in, out, 2));
  void* first = a.IsTransforming() ? reinterpret_cast<void*>(1) : nullptr;
  ASSERT_TRUE(first);
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 0, 0, in, out, 2));
  // The repeat had the same profile, formats and arguments, so IsApplied is expected false; the
  // next call differs from it in one argument, 1 instead of 0, and is expected to turn it true.
  EXPECT_FALSE(a.IsApplied());
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 1, 0, in, out, 2));
  EXPECT_TRUE(a.IsApplied());
  // Clear drops the profile as well as the transform, so the last Transform has no source profile
  // to work from and must return false.
  a.Clear();
  EXPECT_FALSE(a.IsApplied());
  EXPECT_FALSE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 0, 0, in, out, 2));
}

TEST(IEICC, RowsAgreeWithTransicc) {
  TIEICC a, s;
  a.Assign_AdobeRGB1998();
  s.Assign_sRGBProfile();
  const std::string path = ::testing::TempDir() + "/adobe_rgb_t.icc";
  std::ofstream(path, std::ios::binary) << AdobeBytes();
  const uint8_t px[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {30, 200, 90}, {250, 240, 10}};
  std::string input;
  // One pixel per line, as transicc reads them. std::to_string takes the bytes as integers, so 255
  // becomes the text 255 and not a character.
  for (auto& p : px) input += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  int st = 0;
  // The input consists of digits, spaces and newlines, so it can stand inside the single quotes
  // and as a printf format without escaping. -t 0 selects the perceptual intent, matching the 0
  // passed to Transform below.
  std::string out = RunCommand("printf '" + input + "' | transicc -i " + path + " -o '*sRGB' -t 0 2>/dev/null", st);
  std::istringstream lines(out);
  std::string line;
  size_t k = 0;
  // k advances only on a line that holds a result, so it stays the index of the matching pixel
  // even if transicc prints other lines in between.
  while (std::getline(lines, line) && k < std::size(px)) {
    double r, g, b;
    if (std::sscanf(line.c_str(), "R=%lf G=%lf B=%lf", &r, &g, &b) != 3) continue;
    // transicc works unbounded; an 8-bit row clips to the range.
    r = std::clamp(r, 0.0, 255.0);
    g = std::clamp(g, 0.0, 255.0);
    b = std::clamp(b, 0.0, 255.0);
    uint8_t o[3];
    ASSERT_TRUE(a.Transform(s, TYPE_RGB_8, TYPE_RGB_8, 0, 0, px[k], o, 1));
    EXPECT_NEAR(o[0], r, 1.0) << k;
    EXPECT_NEAR(o[1], g, 1.0) << k;
    EXPECT_NEAR(o[2], b, 1.0) << k;
    ++k;
  }
  // Without this check the test would pass when transicc is absent or prints nothing readable,
  // since the loop body would compare nothing.
  EXPECT_EQ(k, std::size(px));
}

// Pins down that validity and raw bytes are separate: the XYZ profile is valid with a raw length
// of 0, while the object built with false holds all 560 Adobe bytes and is still not valid.
TEST(IEICC, BuiltInProfilesAndTheSystemEngine) {
  TIEICC p;
  p.Assign_LabProfileD50();
  EXPECT_TRUE(p.IsValid());
  // 0.3127, 0.3290 are the chromaticities of the D65 white point, and 6504 K below is its
  // correlated colour temperature, so both calls describe nearly the same white.
  p.Assign_LabProfile(0.3127, 0.3290, 1.0);
  EXPECT_TRUE(p.IsValid());
  p.Assign_LabProfileFromTemp(6504);
  EXPECT_TRUE(p.IsValid());
  p.Assign_XYZProfile();
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.RawLength(), 0);
  // p was valid just before, so this also shows that an unsupported choice does not leave the
  // earlier profile's valid state behind.
  p.Assign_CMYKProfile();
  EXPECT_FALSE(p.IsValid());
  TIEICC sys(false);
  sys.Assign_AdobeRGB1998();
  EXPECT_FALSE(sys.IsValid());
  EXPECT_EQ(sys.RawLength(), 560);
  sys.Assign_sRGBProfile();
  EXPECT_FALSE(sys.IsValid());
  sys.Assign_LabProfileD50();
  EXPECT_FALSE(sys.IsValid());
}

namespace {

// Writes the file anew on each call and returns its path. The temporary stream has closed the file
// by the return, so another program can open it at once.
std::string WriteAdobe() {
  const std::string path = ::testing::TempDir() + "/adobe_rgb_apply.icc";
  std::ofstream(path, std::ios::binary) << AdobeBytes();
  return path;
}

// Reads one triple per line using form, which must contain exactly three %lf conversions. Lines
// that do not match are skipped silently, so a caller has to check the number of results. With the
// transicc form, "R=-3.2 G=255.4 B=128" gives 0, 255, 128.
std::vector<std::array<double, 3>> ParseTriples(const std::string& out, const char* form) {
  std::istringstream lines(out);
  std::string line;
  std::vector<std::array<double, 3>> res;
  while (std::getline(lines, line)) {
    double r, g, b;
    if (std::sscanf(line.c_str(), form, &r, &g, &b) != 3) continue;
    res.push_back({std::clamp(r, 0.0, 255.0), std::clamp(g, 0.0, 255.0), std::clamp(b, 0.0, 255.0)});
  }
  return res;
}

// PIL's 8-bit RGB results for RGB triples, from the sRGB profile into the Adobe RGB (1998)
// profile file, perceptual intent.
std::vector<std::array<double, 3>> PilSRGBToAdobe(const std::vector<std::array<uint8_t, 3>>& px) {
  std::string bytes;
  // The trailing comma is allowed in a Python list, so the last value needs no special case.
  for (auto& p : px) bytes += std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ",";
  const std::string script =
      "from PIL import Image, ImageCms\n"
      "b = bytes([" + bytes + "])\n"
      "im = Image.frombytes('RGB', (len(b) // 3, 1), b)\n"
      "t = ImageCms.buildTransform(ImageCms.createProfile('sRGB'), ImageCms.getOpenProfile('" + WriteAdobe() +
      "'), 'RGB', 'RGB', renderingIntent=0)\n"
      "o = ImageCms.applyTransform(im, t).tobytes()\n"
      "for i in range(0, len(o), 3): print(o[i], o[i + 1], o[i + 2])\n";
  const std::string path = ::testing::TempDir() + "/pil_icc.py";
  std::ofstream(path) << script;
  int st = 0;
  // Errors are discarded and the status is not examined; a Python without PIL shows up as an empty
  // result, which the calling test catches by comparing sizes.
  return ParseTriples(RunCommand(testsupport::Python() + " " + path + " 2>/dev/null", st), "%lf %lf %lf");
}

// transicc's results (unbounded, so clipped as a row clips) for the same conversion.
std::vector<std::array<double, 3>> TransiccSRGBToAdobe(const std::vector<std::array<uint8_t, 3>>& px) {
  std::string input;
  for (auto& p : px) input += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  int st = 0;
  return ParseTriples(
      RunCommand("printf '" + input + "' | /usr/bin/transicc -i '*sRGB' -o " + WriteAdobe() + " -t 0 2>/dev/null", st),
      "R=%lf G=%lf B=%lf");
}

// Width x 2 ie24RGB bitmap whose pixels, row by row, are Px.
void FillRGB(TIEBitmap& bmp, const std::vector<std::array<uint8_t, 3>>& px) {
  // The pixel count must be even and not zero. Six pixels give a width of 3, and index 4 lands in
  // column 1 of row 1; with seven, index 6 would fall in row 2, which does not exist.
  const int32_t w = int32_t(px.size() / 2);
  bmp.Allocate(w, 2, ie24RGB);
  for (int32_t i = 0; i < int32_t(px.size()); ++i) {
    TRGB* p = bmp.GetPPixels_ie24RGB(i % w, i / w);
    p->r = px[size_t(i)][0];
    p->g = px[size_t(i)][1];
    p->b = px[size_t(i)][2];
  }
}

// The ASSERT lines leave just this helper, not the test that called it. They come first because
// the loop reads pixels as TRGB and would index outside the bitmap if its size differed from the
// wanted list.
void ExpectRGBNear(TIEBitmap& bmp, const std::vector<std::array<double, 3>>& want, double tol = 1.0) {
  ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
  const int32_t w = bmp.Width();
  ASSERT_EQ(int64_t(w) * bmp.Height(), int64_t(want.size()));
  for (int32_t i = 0; i < int32_t(want.size()); ++i) {
    const TRGB* p = bmp.GetPPixels_ie24RGB(i % w, i / w);
    EXPECT_NEAR(p->r, want[size_t(i)][0], tol) << i;
    EXPECT_NEAR(p->g, want[size_t(i)][1], tol) << i;
    EXPECT_NEAR(p->b, want[size_t(i)][2], tol) << i;
  }
}

const std::vector<std::array<uint8_t, 3>> kPixels = {{255, 0, 0},  {0, 255, 0},    {0, 0, 255},
                                                     {128, 128, 128}, {30, 200, 90}, {250, 240, 10}};

// Size, format and every byte of every row.
std::string Snapshot(TIEBitmap& bmp) {
  std::string s = std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height()) + "/" +
                  std::to_string(int(bmp.PixelFormat())) + ":";
  // Rounds up to whole bytes: 37 pixels of 24 bits give 111 bytes, and 37 pixels of 1 bit give 5.
  // Alignment padding behind the pixels stays out of the comparison.
  const int64_t rowBytes = (int64_t(bmp.Width()) * IEBitsPerPixel(bmp.PixelFormat()) + 7) / 8;
  for (int32_t y = 0; y < bmp.Height(); ++y) s.append(reinterpret_cast<const char*>(bmp.ScanLine(y)), size_t(rowBytes));
  return s;
}

}  // namespace

TEST(IEICC, ConvertBitmapAndApplyAgreeWithPilAndTransicc) {
  const auto want = PilSRGBToAdobe(kPixels);
  // Stops before any comparison if Python, PIL or the script failed, as the helper then returns
  // fewer triples.
  ASSERT_EQ(want.size(), kPixels.size());
  // Adobe RGB's pure power curve is steep near zero, where the 8-bit pipeline and transicc's
  // floating-point one part by a little over one step.
  const auto exact = TransiccSRGBToAdobe(kPixels);
  ASSERT_EQ(exact.size(), kPixels.size());
  TIEICC srgb, adobe;
  srgb.Assign_sRGBProfile();
  adobe.Assign_AdobeRGB1998();
  {
    TIEBitmap bmp;
    FillRGB(bmp, kPixels);
    ASSERT_TRUE(srgb.ConvertBitmap(&bmp, ie24RGB, adobe));
    ExpectRGBNear(bmp, want);
    ExpectRGBNear(bmp, exact, 1.5);
    // The transform is not kept after a whole-bitmap conversion.
    EXPECT_FALSE(srgb.IsTransforming());
  }
  {
    // Into another bitmap, which takes the source's size, and in place.
    TIEBitmap src, dst(7, 5, ie24RGB);
    FillRGB(src, kPixels);
    // Taken before Apply to show that the conversion into dst reads the source without altering
    // it. Apply2 afterwards overwrites the same src, so this order cannot be reversed.
    const std::string before = Snapshot(src);
    ASSERT_TRUE(srgb.Apply(&src, TYPE_BGR_8, &dst, TYPE_BGR_8, adobe, 0, 0));
    ExpectRGBNear(dst, want);
    EXPECT_EQ(Snapshot(src), before);
    ASSERT_TRUE(srgb.Apply2(&src, TYPE_BGR_8, TYPE_BGR_8, adobe, 0, 0));
    ExpectRGBNear(src, want);
  }
}

TEST(IEICC, ConvertBitmapChangesFormat) {
  // 24-bit to 48-bit RGB: the same colours at 16 bits, near transicc (within 1.5 8-bit steps:
  // the power curve is steep near zero).
  const auto want = TransiccSRGBToAdobe(kPixels);
  ASSERT_EQ(want.size(), kPixels.size());
  TIEICC srgb, adobe;
  srgb.Assign_sRGBProfile();
  adobe.Assign_AdobeRGB1998();
  TIEBitmap bmp;
  FillRGB(bmp, kPixels);
  ASSERT_TRUE(srgb.ConvertBitmap(&bmp, ie48RGB, adobe));
  ASSERT_EQ(bmp.PixelFormat(), ie48RGB);
  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  for (int32_t i = 0; i < 6; ++i) {
    const TRGB48 p = bmp.GetPixels_ie48RGB(i % 3, i / 3);
    // 65535 / 255 = 257, so the division brings a 16-bit sample to the 8-bit scale: 32896 becomes
    // 128.
    EXPECT_NEAR(p.r / 257.0, want[size_t(i)][0], 1.5) << i;
    EXPECT_NEAR(p.g / 257.0, want[size_t(i)][1], 1.5) << i;
    EXPECT_NEAR(p.b / 257.0, want[size_t(i)][2], 1.5) << i;
  }
  // A gray ramp into Lab: L rises from 0 to 255, a and b stay neutral (128).
  TIEBitmap gray;
  FillRGB(gray, {{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {230, 230, 230}, {255, 255, 255}});
  TIEICC lab;
  lab.Assign_LabProfileD50();
  ASSERT_TRUE(srgb.ConvertBitmap(&gray, ieCIELab, lab));
  ASSERT_EQ(gray.PixelFormat(), ieCIELab);
  // Lab pixels take three bytes, L first, in rows of three pixels. Pixel 4 is therefore at byte 3
  // of row 1.
  auto px = [&](int32_t i) { return gray.ScanLine(i / 3) + (i % 3) * 3; };
  EXPECT_EQ(px(0)[0], 0);
  EXPECT_EQ(px(5)[0], 255);
  for (int32_t i = 0; i < 6; ++i) {
    if (i) {
      EXPECT_GT(px(i)[0], px(i - 1)[0]) << i;
    }
    EXPECT_NEAR(px(i)[1], 128, 1) << i;
    EXPECT_NEAR(px(i)[2], 128, 1) << i;
  }
}

TEST(IEICC, BadInputsLeaveTheBitmapUnchanged) {
  TIEICC srgb, adobe, empty, garbage;
  srgb.Assign_sRGBProfile();
  adobe.Assign_AdobeRGB1998();
  // The rest of the array is zero-filled, so the loader receives 200 bytes. That is longer than
  // the 128-byte header, and the data is refused for its content and not merely for being short.
  const char junk[200] = "not a colour profile";
  garbage.LoadFromBuffer(junk, sizeof junk);
  ASSERT_FALSE(garbage.IsValid());
  // One refused operation: format is that of the bitmap it starts from, run performs the call and
  // must return false. The lambdas capture the profiles by reference, so the table may not outlive
  // them.
  struct Case {
    const char* what;
    TIEPixelFormat format;
    std::function<bool(TIEBitmap&)> run;
  };
  const std::vector<Case> cases = {
      {"ConvertBitmap of ie32RGB", ie32RGB, [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie24RGB, adobe); }},
      {"ConvertBitmap of ie8p", ie8p, [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie24RGB, adobe); }},
      {"ConvertBitmap into ie32RGB", ie24RGB, [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie32RGB, adobe); }},
      {"ConvertBitmap into ie1g", ie24RGB, [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie1g, adobe); }},
      {"ConvertBitmap from an empty profile", ie24RGB, [&](TIEBitmap& b) { return empty.ConvertBitmap(&b, ie24RGB, adobe); }},
      {"ConvertBitmap into an unreadable profile", ie24RGB,
       [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie48RGB, garbage); }},
      {"ConvertBitmap with a source format the profile cannot read", ieCMYK,
       [&](TIEBitmap& b) { return srgb.ConvertBitmap(&b, ie24RGB, adobe); }},
      {"Apply2 into an unreadable profile", ie24RGB,
       [&](TIEBitmap& b) { return srgb.Apply2(&b, TYPE_BGR_8, TYPE_BGR_8, garbage, 0, 0); }},
      {"Apply2 from an empty profile", ie24RGB,
       [&](TIEBitmap& b) { return empty.Apply2(&b, TYPE_BGR_8, TYPE_BGR_8, adobe, 0, 0); }},
      // Rows of one byte a pixel cannot hold three- or six-byte pixels.
      {"Apply2 of 8-bit rows as RGB", ie8g,
       [&](TIEBitmap& b) { return srgb.Apply2(&b, TYPE_RGB_8, TYPE_RGB_8, adobe, 0, 0); }},
      {"Apply2 of 24-bit rows as 16-bit RGB", ie24RGB,
       [&](TIEBitmap& b) { return srgb.Apply2(&b, TYPE_RGB_8, TYPE_RGB_16, adobe, 0, 0); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new bitmap, so damage done by one cannot hide in the next. The pattern
    // fills whole rows and wraps at 256; byte 1 of row 2 is 7 + 62 = 69.
    TIEBitmap bmp(37, 3, c.format);
    for (int32_t y = 0; y < 3; ++y)
      for (int64_t x = 0; x < bmp.Rowlen(); ++x) bmp.ScanLine(y)[x] = uint8_t(x * 7 + y * 31);
    const std::string before = Snapshot(bmp);
    EXPECT_FALSE(c.run(bmp)) << c.what;
    EXPECT_EQ(Snapshot(bmp), before) << c.what;
  }
  // Apply into a destination whose rows are too short or with no transform: the destination
  // keeps its size and pixels; a source without rows gives false.
  TIEBitmap src(37, 3, ie24RGB), dst(5, 5, ie8g), none;
  const std::string dstBefore = Snapshot(dst);
  EXPECT_FALSE(srgb.Apply(&src, TYPE_BGR_8, &dst, TYPE_BGR_8, garbage, 0, 0));
  EXPECT_EQ(Snapshot(dst), dstBefore);
  EXPECT_FALSE(srgb.Apply(&none, TYPE_BGR_8, &dst, TYPE_BGR_8, adobe, 0, 0));
  EXPECT_EQ(Snapshot(dst), dstBefore);
  EXPECT_FALSE(srgb.Apply2(&none, TYPE_BGR_8, TYPE_BGR_8, adobe, 0, 0));
  // Both profiles are usable and the source fits, so the destination's format is the reason for
  // the refusal: 37 RGB pixels need 111 bytes a row, far more than an 8-bit row of that width
  // holds.
  EXPECT_FALSE(srgb.Apply(&src, TYPE_BGR_8, &dst, TYPE_RGB_8, adobe, 0, 0));
  EXPECT_EQ(Snapshot(dst), dstBefore);
  // dst24 has a fitting format, so the next two failures must come from the unusable profile. Its
  // 5 x 5 size differs from the source, which would reveal a destination resized before the
  // transform was known to exist.
  TIEBitmap dst24(5, 5, ie24RGB), src8(37, 3, ie8g);
  const std::string dst24Before = Snapshot(dst24);
  EXPECT_FALSE(srgb.Apply(&src, TYPE_BGR_8, &dst24, TYPE_BGR_8, garbage, 0, 0));
  EXPECT_EQ(Snapshot(dst24), dst24Before);
  EXPECT_FALSE(empty.Apply(&src, TYPE_BGR_8, &dst24, TYPE_BGR_8, adobe, 0, 0));
  EXPECT_EQ(Snapshot(dst24), dst24Before);
  // A source whose rows are too short for its format.
  EXPECT_FALSE(srgb.Apply(&src8, TYPE_BGR_8, &dst24, TYPE_BGR_8, adobe, 0, 0));
  EXPECT_EQ(Snapshot(dst24), dst24Before);
}

}  // namespace ieicc_test
