// ICC profiles: the built-in Adobe RGB (1998) profile, stream forms, header and tag texts
// read within the data, colour-space checks, transform caching, rows against transicc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <lcms2.h>

#include "imaging/core/color/IEICC.h"
#include "tests/imaging/ImagingTestSupport.h"

using imagingtest::MemBytes;
using imagingtest::RunCommand;

namespace {

std::string AdobeBytes() {
  TIEICC p;
  p.Assign_AdobeRGB1998();
  return std::string(reinterpret_cast<const char*>(p.Raw()), size_t(p.RawLength()));
}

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
  std::ofstream(path, std::ios::binary) << AdobeBytes();
  int st = 0;
  std::string info = RunCommand("exiftool -s3 -ProfileClass -ProfileVersion -ProfileDescription " + path, st);
  EXPECT_EQ(info, "Display Device Profile\n2.1.0\nAdobe RGB (1998)\n");
}

TEST(IEICC, StreamForms) {
  TIEICC p;
  p.Assign_AdobeRGB1998();
  TMemoryStream s;
  p.SaveToStream(s, false);
  ASSERT_EQ(s.GetSize(), 564);
  EXPECT_EQ(MemBytes(s).substr(0, 4), std::string("\x30\x02\x00\x00", 4));
  s.SetPosition(0);
  TIEICC q;
  q.LoadFromStream(s, false);
  EXPECT_TRUE(q.IsValid());
  EXPECT_EQ(q.RawLength(), 560);

  // A stored length beyond the data reads only what is there.
  TMemoryStream big;
  int32_t len = 0x7FFFFFF0;
  big.WriteBuffer(&len, 4);
  big.WriteBuffer(AdobeBytes().data(), 560);
  big.SetPosition(0);
  q.LoadFromStream(big, false);
  EXPECT_EQ(q.RawLength(), 560);
  EXPECT_TRUE(q.IsValid());
  len = -5;
  big.SetPosition(0);
  big.WriteBuffer(&len, 4);
  big.SetPosition(0);
  q.LoadFromStream(big, false);
  EXPECT_EQ(q.RawLength(), 0);
  EXPECT_FALSE(q.IsValid());

  // The standard form from a later position reads the rest.
  TMemoryStream std;
  std.WriteBuffer("junk", 4);
  p.SaveToStream(std, true);
  std.SetPosition(4);
  q.LoadFromStream(std, true);
  EXPECT_EQ(q.RawLength(), 560);
}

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
  for (auto& c : cases) {
    TIEICC p;
    p.LoadFromBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    EXPECT_EQ(p.Description(), c.desc) << c.name;
    EXPECT_EQ(p.InputColorSpace(), "RGB ") << c.name;
  }
  // A desc text without terminator up to the end of the profile, offsets near 2^31.
  std::string b = good;
  for (size_t i = 0; i < 10; ++i)
    if (b.compare(132 + 12 * i, 4, "desc") == 0) {
      uint32_t off = uint32_t(b.size()) - 20;
      Put32(b, 136 + 12 * i, off);
      Put32(b, 140 + 12 * i, 20);
      std::memset(&b[off], 'A', 20);
    } else if (b.compare(132 + 12 * i, 4, "cprt") == 0) {
      Put32(b, 136 + 12 * i, 0x7FFFFFF0u);
    }
  TIEICC p;
  p.LoadFromBuffer(b.data(), int32_t(b.size()));
  EXPECT_EQ(p.Description(), "");
  EXPECT_EQ(p.Copyright(), "");
  std::string huge = good;
  Put32(huge, 128, 0xFFFFFFF0u);
  p.LoadFromBuffer(huge.data(), int32_t(huge.size()));
  EXPECT_EQ(p.Description(), "");
}

TEST(IEICC, CheckTransform) {
  TIEICC rgb, cmyk, srgb;
  rgb.Assign_AdobeRGB1998();
  std::string c = AdobeBytes();
  std::memcpy(&c[16], "CMYK", 4);
  cmyk.LoadFromBuffer(c.data(), int32_t(c.size()));
  srgb.Assign_sRGBProfile();
  struct Case {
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

TEST(IEICC, TransformIsCachedUntilItsParametersChange) {
  TIEICC a, s;
  a.Assign_AdobeRGB1998();
  s.Assign_sRGBProfile();
  uint8_t in[6] = {10, 20, 30, 200, 100, 50}, out[6];
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 0, 0, in, out, 2));
  void* first = a.IsTransforming() ? reinterpret_cast<void*>(1) : nullptr;
  ASSERT_TRUE(first);
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 0, 0, in, out, 2));
  EXPECT_FALSE(a.IsApplied());
  ASSERT_TRUE(a.Transform(s, TYPE_BGR_8, TYPE_BGR_8, 1, 0, in, out, 2));
  EXPECT_TRUE(a.IsApplied());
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
  for (auto& p : px) input += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  int st = 0;
  std::string out = RunCommand("printf '" + input + "' | transicc -i " + path + " -o '*sRGB' -t 0 2>/dev/null", st);
  std::istringstream lines(out);
  std::string line;
  size_t k = 0;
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
  EXPECT_EQ(k, std::size(px));
}

TEST(IEICC, BuiltInProfilesAndTheSystemEngine) {
  TIEICC p;
  p.Assign_LabProfileD50();
  EXPECT_TRUE(p.IsValid());
  p.Assign_LabProfile(0.3127, 0.3290, 1.0);
  EXPECT_TRUE(p.IsValid());
  p.Assign_LabProfileFromTemp(6504);
  EXPECT_TRUE(p.IsValid());
  p.Assign_XYZProfile();
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.RawLength(), 0);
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
