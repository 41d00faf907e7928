// The image library's Targa reader, writer and probe, on files built here: layouts, alpha,
// packets across rows, mirrored rows, colour maps, the extension area, refused layouts and
// the writer's fields.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/raster/wbmpfilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace tga_codec_test {

using imagingtest::MemBytes;

namespace {

void Put16(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}
uint32_t Get16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

struct TgaFile {
  int Type = 2, Bits = 24, W = 2, H = 1, Desc = 0x20;
  int MapFirst = 0, MapLength = 0, MapBits = 0;
  std::string Id, Map, Data;
};

std::string MakeTga(const TgaFile& t) {
  std::string h;
  h += char(t.Id.size());
  h += char(t.MapLength ? 1 : 0);
  h += char(t.Type);
  Put16(h, uint32_t(t.MapFirst));
  Put16(h, uint32_t(t.MapLength));
  h += char(t.MapBits);
  Put16(h, 3);
  Put16(h, 4);
  Put16(h, uint32_t(t.W));
  Put16(h, uint32_t(t.H));
  h += char(t.Bits);
  h += char(t.Desc);
  return h + t.Id + t.Map + t.Data;
}

struct Decoded {
  bool Aborted = false;
  TIEBitmap Bmp;
  TIOParamsVals Params;
  std::unique_ptr<TIEMask> Mask;
};

void Decode(const std::string& bytes, Decoded& d, bool preview = false) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  DecodeTGAStream(s, &d.Bmp, d.Params, pr, preview, d.Mask, false);
  d.Aborted = ab;
}

uint32_t Px(TIEBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.GetPixels(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

std::string Encode(TIEBitmap& bmp, TIOParamsVals& p, TIEMask* mask = nullptr, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeTGAStream(s, &bmp, p, mask, pr);
  if (aborted) *aborted = ab;
  return MemBytes(s);
}

}  // namespace

// Pixels (0xRRGGBB from the top-left, row by row) and alpha (-1: no mask) of small files.
TEST(TgaCodec, Layouts) {
  struct Case {
    const char* What;
    TgaFile File;
    std::vector<uint32_t> Pixels;
    std::vector<int> Alpha;
  };
  const std::string rgb555 = B({0x1F, 0x7C, 0xE0, 0x03});  // red 0x7C00 is 31 << 10; 0x03E0 green
  const std::vector<Case> cases = {
      {"24 bits top-down", {2, 24, 2, 2, 0x20, 0, 0, 0, "", "", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}, {0x030201, 0x060504, 0x090807, 0x0C0B0A}, {}},
      {"24 bits bottom-up", {2, 24, 2, 2, 0x00, 0, 0, 0, "", "", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}, {0x090807, 0x0C0B0A, 0x030201, 0x060504}, {}},
      {"16 bits RGB555", {2, 16, 2, 1, 0x20, 0, 0, 0, "", "", B({0x00, 0x7C, 0xE0, 0x03})}, {0xF80000, 0x00F800}, {}},
      {"16 bits right to left", {2, 16, 2, 1, 0x30, 0, 0, 0, "", "", B({0x00, 0x7C, 0xE0, 0x03})}, {0x00F800, 0xF80000}, {}},
      {"32 bits alpha", {2, 32, 2, 1, 0x28, 0, 0, 0, "", "", B({1, 2, 3, 40, 4, 5, 6, 0})}, {0x030201, 0x060504}, {40, 0}},
      {"32 bits right to left, alpha too", {2, 32, 2, 1, 0x38, 0, 0, 0, "", "", B({1, 2, 3, 40, 4, 5, 6, 0})}, {0x060504, 0x030201}, {0, 40}},
      {"32 bits all alpha 0: no mask", {2, 32, 2, 1, 0x20, 0, 0, 0, "", "", B({1, 2, 3, 0, 4, 5, 6, 0})}, {0x030201, 0x060504}, {-1}},
      {"16-bit gray and alpha", {3, 16, 2, 1, 0x20, 0, 0, 0, "", "", B({90, 200, 30, 7})}, {0x5A5A5A, 0x1E1E1E}, {200, 7}},
      {"16-bit gray run-length", {11, 16, 3, 1, 0x20, 0, 0, 0, "", "", B({0x82, 90, 200})}, {0x5A5A5A, 0x5A5A5A, 0x5A5A5A}, {200, 200, 200}},
      {"8-bit gray", {3, 8, 2, 1, 0x20, 0, 0, 0, "", "", B({0, 200})}, {0x000000, 0xC8C8C8}, {}},
      {"8 bits, 32-bit map with alpha", {1, 8, 3, 1, 0x20, 0, 2, 32, "", B({1, 2, 3, 99, 4, 5, 6, 255}), B({1, 0, 1})}, {0x060504, 0x030201, 0x060504}, {255, 99, 255}},
      {"8 bits, 15-bit map from index 5", {1, 8, 2, 1, 0x20, 5, 2, 15, "", rgb555, B({5, 6})}, {0xF800F8, 0x00F800}, {}},
      {"8 bits past a short map: the colour cube", {1, 8, 3, 1, 0x20, 0, 1, 24, "", B({1, 2, 3}), B({0, 1, 255})}, {0x030201, 0x1C1C7C, 0xFCFCFC}, {}},
      {"1 bit", {3, 1, 10, 1, 0x20, 0, 0, 0, "", "", B({0xA5, 0xC0})}, {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {}},
      // A run of 5 starting 2 pixels before the end of the first row: 2 + 3.
      {"packet across rows", {10, 24, 4, 2, 0x20, 0, 0, 0, "", "", B({0x01, 1, 1, 1, 2, 2, 2, 0x84, 9, 9, 9, 0x00, 5, 5, 5})}, {0x010101, 0x020202, 0x090909, 0x090909, 0x090909, 0x090909, 0x090909, 0x050505}, {}},
      {"raw packet across rows", {10, 24, 2, 2, 0x20, 0, 0, 0, "", "", B({0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})}, {0x010101, 0x020202, 0x030303, 0x040404}, {}},
  };
  for (const Case& c : cases) {
    Decoded d;
    Decode(MakeTga(c.File), d);
    ASSERT_FALSE(d.Aborted) << c.What;
    ASSERT_EQ(d.Bmp.Width() * d.Bmp.Height(), int(c.Pixels.size())) << c.What;
    for (size_t k = 0; k < c.Pixels.size(); ++k)
      EXPECT_EQ(Px(d.Bmp, int32_t(k) % d.Bmp.Width(), int32_t(k) / d.Bmp.Width()), c.Pixels[k]) << c.What << " pixel " << k;
    if (c.Alpha.empty() || c.Alpha[0] == -1) {
      EXPECT_EQ(d.Mask, nullptr) << c.What;
    } else {
      ASSERT_NE(d.Mask, nullptr) << c.What;
      for (size_t k = 0; k < c.Alpha.size(); ++k)
        EXPECT_EQ(d.Mask->GetPixel(int32_t(k) % d.Bmp.Width(), int32_t(k) / d.Bmp.Width()), c.Alpha[k]) << c.What;
    }
  }
}

// Layouts the reader cannot decode, damaged headers and cut data abort.
TEST(TgaCodec, RefusedInput) {
  const TgaFile good{2, 24, 2, 2, 0x20, 0, 0, 0, "", "", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})};
  struct Case {
    const char* What;
    TgaFile File;
  };
  auto with = [&](auto f) {
    TgaFile t = good;
    f(t);
    return t;
  };
  const std::vector<Case> cases = {
      {"4 bits", with([](TgaFile& t) { t.Type = 1, t.Bits = 4, t.Data = B({0x12}); })},
      {"1 bit run-length", with([](TgaFile& t) { t.Type = 11, t.Bits = 1, t.Data = B({0x81, 0xFF}); })},
      {"8-bit map entries", with([](TgaFile& t) { t.Type = 1, t.Bits = 8, t.MapLength = 2, t.MapBits = 8, t.Map = B({1, 2}), t.Data = B({0, 1, 0, 1}); })},
      {"12-bit map entries", with([](TgaFile& t) { t.Type = 1, t.Bits = 8, t.MapLength = 1, t.MapBits = 12, t.Map = B({1, 2}), t.Data = B({0, 0, 0, 0}); })},
      {"image type 4", with([](TgaFile& t) { t.Type = 4; })},
      {"7 bits per pixel", with([](TgaFile& t) { t.Bits = 7; })},
      {"width 0", with([](TgaFile& t) { t.W = 0; })},
      {"data cut short", with([](TgaFile& t) { t.Data.resize(7); })},
      {"packet cut short", with([](TgaFile& t) { t.Type = 10, t.Data = B({0x83, 1, 2}); })},
      {"colour map cut short", with([](TgaFile& t) { t.Type = 1, t.Bits = 8, t.MapLength = 300, t.MapBits = 24, t.Data = ""; })},
  };
  for (const Case& c : cases) {
    Decoded d;
    Decode(MakeTga(c.File), d);
    EXPECT_TRUE(d.Aborted) << c.What;
  }
  // A cut file keeps the rows read and zeros below.
  Decoded d;
  TgaFile cut = good;
  cut.Data.resize(8);
  Decode(MakeTga(cut), d);
  ASSERT_TRUE(d.Aborted);
  EXPECT_EQ(Px(d.Bmp, 0, 0), 0x030201u);
  EXPECT_EQ(Px(d.Bmp, 1, 1), 0u);
  Decoded e;
  Decode(MakeTga(good).substr(0, 10), e);
  EXPECT_TRUE(e.Aborted);
}

// Map entries past index 255 have no palette slot: they are dropped, and the entries
// below (colours and alpha) stay as read.
TEST(TgaCodec, ColourMapPastThePalette) {
  TgaFile t{1, 8, 3, 1, 0x20, 200, 100, 32, "", "", B({200, 255, 0})};
  for (int k = 0; k < 100; ++k) t.Map += B({k, 1, 2, 100 + k});
  Decoded d;
  Decode(MakeTga(t), d);
  ASSERT_FALSE(d.Aborted);
  EXPECT_EQ(Px(d.Bmp, 0, 0), 0x020100u);
  EXPECT_EQ(Px(d.Bmp, 1, 0), 0x020137u);  // entry 55 at index 255
  EXPECT_EQ(Px(d.Bmp, 2, 0), 0x1C1C3Cu);  // index 0: the colour cube
  ASSERT_NE(d.Mask, nullptr);
  EXPECT_EQ(d.Mask->GetPixel(0, 0), 100);
  EXPECT_EQ(d.Mask->GetPixel(1, 0), 155);
  EXPECT_EQ(d.Mask->GetPixel(2, 0), 255);
  EXPECT_EQ(d.Params.ColorMapCount(), 100);
}

TEST(TgaCodec, ExtensionAreaAndDefaults) {
  TgaFile t{2, 24, 1, 1, 0x20, 0, 0, 0, "an id", "", B({1, 2, 3})};
  Decoded plain;
  Decode(MakeTga(t), plain);
  ASSERT_FALSE(plain.Aborted);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  EXPECT_EQ(plain.Params.TGA_Date, IEEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0));
  EXPECT_DOUBLE_EQ(plain.Params.TGA_Gamma, 2.2);
  EXPECT_DOUBLE_EQ(plain.Params.TGA_AspectRatio, 1);
  EXPECT_EQ(plain.Params.TGA_Descriptor, "an id");
  EXPECT_EQ(plain.Params.TGA_XPos, 3);
  EXPECT_EQ(plain.Params.TGA_YPos, 4);
  EXPECT_TRUE(plain.Params.TGA_Author.empty());

  struct Case {
    const char* What;
    std::vector<int> Date;  // month, day, year, hour, minute, second
    bool DateTaken;
  };
  const std::vector<Case> cases = {{"a date", {7, 4, 2021, 13, 14, 15}, true},
                                   {"February 30", {2, 30, 2021, 1, 1, 1}, false},
                                   {"month 13", {13, 1, 2021, 1, 1, 1}, false},
                                   {"year 2500", {1, 1, 2500, 1, 1, 1}, false},
                                   {"minute 60", {1, 1, 2020, 1, 60, 1}, false}};
  for (const Case& c : cases) {
    std::string ext(495, '\0');
    ext.replace(2, 6, "Author");
    ext.replace(379, 4, "Name");
    for (size_t k = 0; k < 6; ++k) {
      ext[367 + 2 * k] = char(c.Date[k] & 255);
      ext[368 + 2 * k] = char(c.Date[k] >> 8);
    }
    ext[471] = 10, ext[472] = 20, ext[473] = 30;
    ext[474] = 3, ext[476] = 2;       // aspect 3 / 2
    ext[478] = 22, ext[480] = 10;     // gamma 22 / 10
    const std::string body = MakeTga(t);
    std::string footer;
    Put16(footer, uint32_t(body.size()));
    Put16(footer, 0);
    footer += std::string(4, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
    Decoded d;
    Decode(body + ext + footer, d);
    ASSERT_FALSE(d.Aborted) << c.What;
    EXPECT_EQ(d.Params.TGA_Author, "Author");
    EXPECT_EQ(d.Params.TGA_ImageName, "Name");
    EXPECT_EQ(d.Params.TGA_Background.r, 10);
    EXPECT_EQ(d.Params.TGA_Background.b, 30);
    EXPECT_DOUBLE_EQ(d.Params.TGA_AspectRatio, 1.5);
    EXPECT_DOUBLE_EQ(d.Params.TGA_Gamma, 2.2);
    EXPECT_EQ(d.Params.TGA_Date == IEEncodeDateTime(2021, 7, 4, 13, 14, 15), c.DateTaken) << c.What;
    EXPECT_EQ(Px(d.Bmp, 0, 0), 0x030201u);
    // An extension offset past the data is ignored.
    std::string far = footer;
    far[0] = char(0xF0), far[1] = char(0xFF);
    Decoded f;
    Decode(body + ext + far, f);
    EXPECT_FALSE(f.Aborted);
    EXPECT_TRUE(f.Params.TGA_Author.empty());
  }
}

TEST(TgaCodec, WriterFields) {
  TIEBitmap bmp(4, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bmp.SetPixels(x, y, MakeRGB(uint8_t(x < 3 ? 50 : 60), uint8_t(y), 7));
  // 24 bits, run-length coded rows that never cross: a run of 3 and a raw pixel per row.
  {
    TIOParamsVals p;
    p.TGA_AspectRatio = 1.5;
    p.TGA_Author = "me";
    const std::string f = Encode(bmp, p);
    ASSERT_GE(f.size(), 18u + 1 + 26 + 495);
    EXPECT_EQ(uint8_t(f[2]), 10);
    EXPECT_EQ(uint8_t(f[16]), 24);
    EXPECT_EQ(uint8_t(f[17]), 0x20);
    EXPECT_EQ(f.substr(19, 8), B({0x82, 7, 0, 50, 0x00, 7, 0, 60}));
    EXPECT_EQ(f.substr(27, 8), B({0x82, 7, 1, 50, 0x00, 7, 1, 60}));
    const size_t ext = 35;
    EXPECT_EQ(Get16(f, ext + 474), 15000u);
    EXPECT_EQ(Get16(f, ext + 476), 10000u);
    EXPECT_EQ(f.substr(ext + 2, 3), std::string("me") + '\0');
    EXPECT_EQ(f.substr(f.size() - 18), std::string("TRUEVISION-XFILE.") + '\0');
    Decoded d;
    Decode(f, d);
    ASSERT_FALSE(d.Aborted);
    EXPECT_EQ(Px(d.Bmp, 3, 1), 0x3C0107u);
    EXPECT_DOUBLE_EQ(d.Params.TGA_AspectRatio, 1.5);
    EXPECT_EQ(d.Params.TGA_Author, "me");
  }
  // With a mask: uncompressed 32 bits, TGA_Compressed cleared.
  {
    TIOParamsVals p;
    TIEMask m;
    m.AllocateBits(4, 2, 8);
    m.Fill(77);
    const std::string f = Encode(bmp, p, &m);
    EXPECT_EQ(uint8_t(f[2]), 2);
    EXPECT_EQ(uint8_t(f[16]), 32);
    EXPECT_EQ(uint8_t(f[17]), 0x28);
    EXPECT_FALSE(p.TGA_Compressed);
    EXPECT_EQ(f.substr(19, 4), B({7, 0, 50, 77}));
    Decoded d;
    Decode(f, d);
    ASSERT_NE(d.Mask, nullptr);
    EXPECT_EQ(d.Mask->GetPixel(3, 1), 77);
  }
  // 8-bit gray: no colour map, gray levels as the pixel values.
  {
    TIEBitmap g(3, 1, ie24RGB);
    for (int x = 0; x < 3; ++x) g.SetPixels(x, 0, MakeRGB(uint8_t(x * 100), uint8_t(x * 100), uint8_t(x * 100)));
    TIOParamsVals p;
    p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TGA_GrayLevel = true, p.TGA_Compressed = false;
    const std::string f = Encode(g, p);
    EXPECT_EQ(uint8_t(f[1]), 0);
    EXPECT_EQ(uint8_t(f[2]), 3);
    EXPECT_EQ(f.substr(19, 3), B({0, 100, 200}));
  }
  // 8-bit colour map, 1 bit.
  for (int bits : {8, 1}) {
    TIOParamsVals p;
    p.BitsPerSample = bits, p.SamplesPerPixel = 1;
    TIEBitmap two(5, 3, ie24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) two.SetPixels(x, y, (x + y) % 2 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0));
    Decoded d;
    Decode(Encode(two, p), d);
    ASSERT_FALSE(d.Aborted) << bits;
    EXPECT_EQ(d.Bmp.PixelFormat(), bits == 1 ? ie1g : ie24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(Px(d.Bmp, x, y), (x + y) % 2 ? 0xFFFFFFu : 0u) << bits;
  }
}

// The image ID's length byte holds at most 255: a longer descriptor is cut to 254
// characters and the zero byte.
TEST(TgaCodec, LongDescriptorIsCut) {
  TIEBitmap bmp(2, 1, ie24RGB);
  bmp.SetPixels(0, 0, MakeRGB(1, 2, 3));
  bmp.SetPixels(1, 0, MakeRGB(4, 5, 6));
  for (size_t n : {253u, 254u, 255u, 400u}) {
    TIOParamsVals p;
    p.TGA_Descriptor = std::string(n, 'd');
    Decoded d;
    Decode(Encode(bmp, p), d);
    ASSERT_FALSE(d.Aborted) << n;
    EXPECT_EQ(d.Params.TGA_Descriptor, std::string(std::min<size_t>(n, 254), 'd'));
    EXPECT_EQ(Px(d.Bmp, 1, 0), 0x040506u) << n;
  }
}

TEST(TgaCodec, Probe) {
  const TgaFile good{2, 24, 2, 1, 0x20, 0, 0, 0, "", "", B({1, 2, 3, 4, 5, 6})};
  struct Case {
    const char* What;
    std::string Bytes;
    bool Want;
  };
  std::string badType = MakeTga(good), badBits = badType, zeroH = badType, mapType = badType;
  badType[2] = 5;
  badBits[16] = 15;
  zeroH[14] = 0;
  mapType[1] = 2;
  const std::vector<Case> cases = {{"good", MakeTga(good), true},   {"type 5", badType, false},
                                   {"15 bits", badBits, false},     {"height 0", zeroH, false},
                                   {"map type 2", mapType, false}, {"17 bytes", MakeTga(good).substr(0, 17), false}};
  for (const Case& c : cases) {
    TMemoryStream s;
    s.WriteBuffer("xx", 2);
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(2);
    EXPECT_EQ(IsTGAStream(s), c.Want) << c.What;
    EXPECT_EQ(s.GetPosition(), 2) << c.What;
  }
}

// Headers that promise more pixels than the process allows are refused before anything is
// allocated, in every reader of this family.
TEST(TgaCodec, SizesPastTheLimit) {
  IESetImageLimits(100, 1 << 20);
  struct Case {
    const char* What;
    std::string Bytes;
    void (*Decode)(TStream&, TIEBitmap*, TIOParamsVals&, TProgressRec&);
  };
  const std::vector<Case> cases = {
      {"Targa", MakeTga({2, 24, 20, 20, 0x20, 0, 0, 0, "", "", std::string(1200, 'x')}),
       [](TStream& s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& r) {
         std::unique_ptr<TIEMask> m;
         DecodeTGAStream(s, b, p, r, false, m, false);
       }},
      {"Netpbm", "P6 20 20 255\n" + std::string(1200, 'x'),
       [](TStream& s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& r) { DecodePXMStream(s, b, p, r, false); }},
      {"WBMP", B({0, 0, 20, 20}) + std::string(60, 'x'),
       [](TStream& s, TIEBitmap* b, TIOParamsVals& p, TProgressRec& r) { DecodeWBMPStream(s, b, p, r, false); }},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(0);
    TIEBitmap bmp;
    TIOParamsVals p;
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    c.Decode(s, &bmp, p, pr);
    EXPECT_TRUE(ab) << c.What;
    EXPECT_TRUE(bmp.IsEmpty()) << c.What;
  }
  IEResetImageLimits();
}

}  // namespace tga_codec_test
