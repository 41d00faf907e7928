// The image library's raw pixel dumps: binary rows and planes, row alignment, skipped
// headers, channel orders, the text forms and the parameters it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/io/raster/rawfilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace raw_pixel_test {

using imagingtest::MemBytes;

namespace {

struct Opt {
  TIOBMPRAWChannelOrder Order = coRGB;
  TIOBMPRAWPlanes Planes = plInterleaved;
  int32_t Align = 8, Header = 0;
  TIOBMPRAWDataFormat Data = dfBinary;
};

void Params(TIOParamsVals& p, const Opt& o) {
  p.BMPRAW_ChannelOrder = o.Order;
  p.BMPRAW_Planes = o.Planes;
  p.BMPRAW_RowAlign = o.Align;
  p.BMPRAW_HeaderSize = o.Header;
  p.BMPRAW_DataFormat = o.Data;
}

std::string Encode(TIEBitmap& bmp, const Opt& o) {
  TMemoryStream s;
  TIOParamsVals p;
  Params(p, o);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeRawPixelStream(s, &bmp, p, pr);
  return MemBytes(s);
}

bool Decode(const std::string& bytes, TIEBitmap& bmp, const Opt& o) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  TIOParamsVals p;
  Params(p, o);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  DecodeRawPixelStream(s, &bmp, p, pr);
  return ab;
}

void Fill(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int64_t k = 0; k < b.Rowlen(); ++k) r[k] = uint8_t(k * 7 + y * 31 + 1);
  }
}

// The samples of a bitmap (not its row padding).
std::string Samples(TIEBitmap& b) {
  std::string s;
  const int64_t used = (int64_t(b.Width()) * b.GetBitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) s.append(reinterpret_cast<const char*>(b.ScanLine(y)), size_t(used));
  return s;
}

}  // namespace

TEST(RawPixels, BinaryRows) {
  TIEBitmap bmp(10, 2, ie24RGB);
  Fill(bmp);
  // Red, green, blue triples: the memory's blue-first pixels exchanged.
  const std::string plain = Encode(bmp, {});
  ASSERT_EQ(plain.size(), 60u);
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(uint8_t(plain[30 + 3 * x]), bmp.ScanLine(1)[3 * x + 2]);
    EXPECT_EQ(uint8_t(plain[30 + 3 * x + 2]), bmp.ScanLine(1)[3 * x]);
  }
  EXPECT_EQ(Encode(bmp, {coBGR}).substr(0, 30), std::string(reinterpret_cast<const char*>(bmp.ScanLine(0)), 30));
  // Rows aligned to 32 bits: two zero bytes per row.
  const std::string aligned = Encode(bmp, {coRGB, plInterleaved, 32});
  ASSERT_EQ(aligned.size(), 64u);
  EXPECT_EQ(aligned.substr(0, 30), plain.substr(0, 30));
  EXPECT_EQ(aligned.substr(30, 2), std::string(2, '\0'));
  EXPECT_EQ(aligned.substr(32, 30), plain.substr(30, 30));
  // Rows padded past the bitmap's own row: the padding follows every row but the last.
  const std::string wide = Encode(bmp, {coRGB, plInterleaved, 512});
  EXPECT_EQ(wide.size(), 64u + 32u);
  // Read back, with a skipped header and with the alignment.
  struct Case {
    const char* What;
    std::string Bytes;
    Opt O;
  };
  const std::vector<Case> cases = {{"plain", plain, {}},
                                   {"BGR", Encode(bmp, {coBGR}), {coBGR}},
                                   {"128-byte header", std::string(128, 'h') + plain, {coRGB, plInterleaved, 8, 128}},
                                   {"aligned", aligned, {coRGB, plInterleaved, 32}},
                                   {"padded", wide, {coRGB, plInterleaved, 512}},
                                   {"planar", Encode(bmp, {coRGB, plPlanar}), {coRGB, plPlanar}},
                                   {"planar BGR", Encode(bmp, {coBGR, plPlanar}), {coBGR, plPlanar}}};
  for (const Case& c : cases) {
    TIEBitmap back(10, 2, ie24RGB);
    EXPECT_FALSE(Decode(c.Bytes, back, c.O)) << c.What;
    EXPECT_EQ(Samples(back), Samples(bmp)) << c.What;
  }
  // The planar form under RGB holds the red plane first.
  const std::string planar = Encode(bmp, {coRGB, plPlanar});
  ASSERT_EQ(planar.size(), 60u);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(uint8_t(planar[x]), bmp.ScanLine(0)[3 * x + 2]);
}

TEST(RawPixels, EveryFormatRoundTrips) {
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB, ie32f, ieCMYK}) {
    for (TIOBMPRAWPlanes planes : {plInterleaved, plPlanar})
      for (TIOBMPRAWDataFormat data : {dfBinary, dfTextDecimal, dfTextHex}) {
        if (pf == ie32f && data != dfBinary) continue;  // float text below
        TIEBitmap bmp(7, 3, pf);
        Fill(bmp);
        if (pf == ie1g)
          for (int y = 0; y < 3; ++y) bmp.ScanLine(y)[0] &= 0xFE;  // the eighth bit is padding
        if (pf == ie32f) {
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) reinterpret_cast<float*>(bmp.ScanLine(y))[x] = float(x) * 0.25f - float(y);
        }
        const Opt o{coRGB, planes, 8, 0, data};
        TIEBitmap back(7, 3, pf);
        for (int y = 0; y < 3; ++y) std::memset(back.ScanLine(y), 0, size_t(back.Rowlen()));
        EXPECT_FALSE(Decode(Encode(bmp, o), back, o)) << int(pf);
        EXPECT_EQ(Samples(back), Samples(bmp)) << "format " << int(pf) << " planes " << int(planes) << " data " << int(data);
      }
  }
  // 48-bit pixels: blue first under RGB, red first (as in memory) under BGR.
  TIEBitmap deep(1, 1, ie48RGB);
  auto* w = reinterpret_cast<uint16_t*>(deep.ScanLine(0));
  w[0] = 0x1111, w[1] = 0x2222, w[2] = 0x3333;
  const std::string rgb = Encode(deep, {}), bgr = Encode(deep, {coBGR});
  EXPECT_EQ(rgb, std::string("\x33\x33\x22\x22\x11\x11", 6));
  EXPECT_EQ(bgr, std::string("\x11\x11\x22\x22\x33\x33", 6));
}

TEST(RawPixels, Text) {
  TIEBitmap g(2, 1, ie8g);
  g.ScanLine(0)[0] = 7, g.ScanLine(0)[1] = 200;
  EXPECT_EQ(Encode(g, {coRGB, plInterleaved, 8, 0, dfTextDecimal}), "7\n200\n");
  EXPECT_EQ(Encode(g, {coRGB, plInterleaved, 8, 0, dfTextHex}), "0007\n00C8\n");
  struct Case {
    const char* What;
    std::string Text;
    TIOBMPRAWDataFormat Data;
    int First, Second;
  };
  const std::vector<Case> cases = {
      {"decimal with other separators", "x7,,200;", dfTextDecimal, 7, 200},
      {"lower-case hexadecimal letters separate tokens", "00c8 5", dfTextHex, 0, 8},
      {"hexadecimal, the low byte", "1FF 10", dfTextHex, 0xFF, 0x10},
      {"decimal, the low byte", "257 3", dfTextDecimal, 1, 3},
      {"a million digits read as one token", std::string(1000000, '9') + " 5", dfTextDecimal, 0, 5},
      {"a missing sample is 0", "12 ", dfTextDecimal, 12, 0},
  };
  for (const Case& c : cases) {
    TIEBitmap b(2, 1, ie8g);
    b.ScanLine(0)[0] = b.ScanLine(0)[1] = 99;
    EXPECT_FALSE(Decode(c.Text, b, {coRGB, plInterleaved, 8, 0, c.Data})) << c.What;
    EXPECT_EQ(b.ScanLine(0)[0], c.First) << c.What;
    EXPECT_EQ(b.ScanLine(0)[1], c.Second) << c.What;
  }
  // Floats: decimal text with a point, read back; hexadecimal text is refused.
  TIEBitmap f(2, 1, ie32f);
  reinterpret_cast<float*>(f.ScanLine(0))[0] = 0.5f;
  reinterpret_cast<float*>(f.ScanLine(0))[1] = -2.25f;
  const std::string ft = Encode(f, {coRGB, plInterleaved, 8, 0, dfTextDecimal});
  EXPECT_EQ(ft, "0.5\n-2.25\n");
  TIEBitmap fb(2, 1, ie32f);
  EXPECT_FALSE(Decode(ft, fb, {coRGB, plInterleaved, 8, 0, dfTextDecimal}));
  EXPECT_EQ(reinterpret_cast<float*>(fb.ScanLine(0))[1], -2.25f);
  try {
    Decode("1 2", fb, {coRGB, plInterleaved, 8, 0, dfTextHex});
    ADD_FAILURE() << "hexadecimal float text was read";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Format unsupported");
  }
}

// An alignment of no bits has no row length and a negative header would seek back before
// the data: both are refused, the bitmap untouched.
TEST(RawPixels, RefusedParameters) {
  struct Case {
    const char* What;
    Opt O;
  };
  const std::vector<Case> cases = {{"alignment 0", {coRGB, plInterleaved, 0}},
                                   {"alignment -8", {coRGB, plInterleaved, -8}},
                                   {"header -1", {coRGB, plInterleaved, 8, -1}},
                                   {"header -100000", {coRGB, plPlanar, 8, -100000}}};
  const std::string data(2000, '\x42');
  for (const Case& c : cases) {
    TIEBitmap b(10, 2, ie24RGB);
    std::memset(b.ScanLine(0), 0, 30);
    std::memset(b.ScanLine(1), 0, 30);
    EXPECT_TRUE(Decode(data, b, c.O)) << c.What;
    EXPECT_EQ(b.ScanLine(1)[0], 0) << c.What;
  }
  TIEBitmap b(10, 2, ie24RGB);
  TMemoryStream s;
  TIOParamsVals p;
  Params(p, {coRGB, plInterleaved, 0});
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeRawPixelStream(s, &b, p, pr);
  EXPECT_TRUE(ab);
  EXPECT_EQ(s.GetSize(), 0);
  // Wide padding (rows of 1024 bytes) is skipped, in planes too.
  std::string planes, rows;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 2; ++y) planes += std::string(10, char(c * 10 + y)) + std::string(1014, '\xEE');
  for (int y = 0; y < 2; ++y) rows += std::string(30, char(y + 1)) + std::string(994, '\xEE');
  TIEBitmap big(10, 2, ie24RGB);
  EXPECT_FALSE(Decode(planes, big, {coBGR, plPlanar, 8192}));
  EXPECT_EQ(big.ScanLine(1)[27], 1);
  EXPECT_EQ(big.ScanLine(1)[28], 11);
  EXPECT_EQ(big.ScanLine(1)[29], 21);
  EXPECT_FALSE(Decode(rows, big, {coBGR, plInterleaved, 8192}));
  EXPECT_EQ(big.ScanLine(1)[29], 2);
  EXPECT_EQ(Encode(big, {coBGR, plPlanar, 8192}).size(), 6u * 1024);
  // Short binary data keeps the rest of the bitmap.
  TIEBitmap k(2, 2, ie8g);
  std::memset(k.ScanLine(0), 5, 2);
  std::memset(k.ScanLine(1), 5, 2);
  EXPECT_FALSE(Decode("\x01\x02\x03", k, {}));
  EXPECT_EQ(k.ScanLine(1)[0], 3);
  EXPECT_EQ(k.ScanLine(1)[1], 5);
}

}  // namespace raw_pixel_test
