// The image library's PCX reader and writer and its DCX pages, on files built here:
// layouts, runs across lines, palettes, bad headers, the writer's fields and page insertion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/raster/pcxfilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/RasterOracle.h"

namespace pcx_codec_test {

using imagingtest::MemBytes;

namespace {

// PCX fields are little-endian: the low byte goes first.
void Put16(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

// The tests fill this by position, so the order of the fields must not change. Bpl is the number
// of bytes in one line of one plane. Encoding is 1 for run-length coding and 0 for raw data.
struct PcxFile {
  int W = 2, H = 1, Bits = 8, Planes = 1, Bpl = 2, Encoding = 1;
  int DpiX = 72, DpiY = 72;
  std::vector<uint32_t> Pal16;  // 0xRRGGBB
  std::string Data;
  std::vector<uint32_t> Pal256;  // appended after 0x0C when given
};

// Nothing is checked or corrected here, so that contradictory headers can be built as easily as
// good ones.
std::string MakePcx(const PcxFile& s) {
  std::string h;
  h += char(10);
  h += char(5);
  h += char(s.Encoding);
  h += char(s.Bits);
  Put16(h, 0);
  Put16(h, 0);
  // The header stores the last column and not the width. W = 0 therefore wraps to 0xFFFF, which
  // the bad-input test relies on.
  Put16(h, uint32_t(s.W - 1));
  Put16(h, uint32_t(s.H - 1));
  Put16(h, uint32_t(s.DpiX));
  Put16(h, uint32_t(s.DpiY));
  // The 16 colours fill bytes 16 to 63; entries not given are black.
  for (int k = 0; k < 16; ++k) {
    const uint32_t c = k < int(s.Pal16.size()) ? s.Pal16[size_t(k)] : 0;
    h += char(c >> 16);
    h += char(c >> 8);
    h += char(c);
  }
  h += '\0';
  h += char(s.Planes);
  Put16(h, uint32_t(s.Bpl));
  Put16(h, 1);
  // Zero padding brings the header to its fixed 128 bytes; pixel data starts right behind it.
  h.resize(128, '\0');
  std::string f = h + s.Data;
  if (!s.Pal256.empty()) {
    // The byte 12 marks the 256-colour palette. With 768 bytes of colours it makes a 769-byte
    // tail.
    f += char(12);
    for (uint32_t c : s.Pal256) {
      f += char(c >> 16);
      f += char(c >> 8);
      f += char(c);
    }
  }
  return f;
}

// Returns the abort flag, so true means that the file was refused. The decoder reports failure
// only through this flag, which is why each caller checks it before looking at pixels.
bool Decode(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  DecodePCXStream(s, &bmp, p, int64_t(bytes.size()), pr, preview);
  return ab;
}

// Packs the pixel as 0xRRGGBB, the notation the palettes here use, so the two compare directly.
uint32_t Px(TIEBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.GetPixels(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Red rises and blue falls with the index, so each colour names its entry: index 5 is 0x0500FA.
std::vector<uint32_t> Ramp256() {
  std::vector<uint32_t> p;
  for (uint32_t k = 0; k < 256; ++k) p.push_back(k << 16 | (255 - k));
  return p;
}

TEST(PcxCodec, Layouts) {
  // In the first row C2 5 is a run of two, then come 9 and a pad byte. In 4-bit data the high
  // nibble comes first: 12 00 gives indexes 1, 2, 0. In EGA data the first plane is the lowest
  // bit: pixel 0 is set in all four planes, index 15, and pixel 1 only in the third, index 4. That
  // layout is reported as one sample of 4 bits, not as four samples.
  struct Case {
    const char* What;
    PcxFile File;
    TIEPixelFormat Format;
    int Bps, Spp;
    std::vector<uint32_t> Row0;
  } cases[] = {
      {"8 bits, trailing palette", {3, 1, 8, 1, 4, 1, 72, 72, {}, B({0xC2, 5, 9, 0}), Ramp256()}, ie24RGB, 8, 1,
       {0x0500FA, 0x0500FA, 0x0900F6}},
      {"4 bits, header palette", {3, 1, 4, 1, 2, 0, 72, 72, {0x111111, 0x222222, 0x333333}, B({0x12, 0x00}), {}},
       ie24RGB, 4, 1, {0x222222, 0x333333, 0x111111}},
      {"1 bit: bits as they are, palette not applied", {3, 1, 1, 1, 2, 0, 72, 72, {0xFF0000, 0x00FF00}, B({0xA0, 0}), {}},
       ie1g, 1, 1, {0xFFFFFF, 0x000000, 0xFFFFFF}},
      {"24 bits in three planes", {2, 1, 8, 3, 2, 0, 72, 72, {}, B({1, 2, 3, 4, 5, 6}), {}}, ie24RGB, 8, 3,
       {0x010305, 0x020406}},
      {"EGA: 1 bit in 4 planes through the header palette",
       {2, 1, 1, 4, 2, 0, 72, 72, {0, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF},
        B({0x80, 0, 0x80, 0, 0xC0, 0, 0x80, 0}), {}},
       ie24RGB, 4, 1, {0xFFFFFF, 0xAA0000}},
      {"a run crossing the line's end goes on in the next row",
       {2, 2, 8, 1, 2, 1, 72, 72, {}, B({0xC3, 7, 8}), Ramp256()}, ie24RGB, 8, 1, {0x0700F8, 0x0700F8}},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(MakePcx(c.File), bmp, p)) << c.What;
    EXPECT_EQ(bmp.PixelFormat(), c.Format) << c.What;
    EXPECT_EQ(p.BitsPerSample, c.Bps) << c.What;
    EXPECT_EQ(p.SamplesPerPixel, c.Spp) << c.What;
    for (size_t x = 0; x < c.Row0.size(); ++x) EXPECT_EQ(Px(bmp, int32_t(x), 0), c.Row0[x]) << c.What << " " << x;
  }
  // The run of 3 sevens: two in row 0, one at the start of row 1, then the literal 8.
  TIEBitmap bmp;
  TIOParamsVals p;
  // Index 5 is the last row of the table above; a row added before it would shift it.
  ASSERT_FALSE(Decode(MakePcx(cases[5].File), bmp, p));
  EXPECT_EQ(Px(bmp, 0, 1), 0x0700F8u);
  EXPECT_EQ(Px(bmp, 1, 1), 0x0800F7u);
}

// 16-colour EGA files (4 planes of 1 bit, plane lines padded to an even length, an odd
// width; run-length coded and raw; version 5 and 2) against netpbm's pcxtoppm.
TEST(PcxCodec, EgaPlanesAsNetpbmReadsThem) {
  testsupport::TempDir dir;
  ASSERT_TRUE(rasteroracle::MakeFixtures(dir, "pcx"));
  for (const char* name : {"ega", "ega_raw", "ega_v2"}) {
    SCOPED_TRACE(name);
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(imagingtest::ReadFile(dir.File(std::string(name) + ".pcx")), bmp, p));
    EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
    EXPECT_EQ(p.BitsPerSample, 4);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    // The file is compared pixel by pixel with the other program's reading, so a wrong plane order
    // or a pad bit taken for a pixel shows up as a difference.
    EXPECT_EQ(rasteroracle::Differences(bmp, nullptr, rasteroracle::ReadingOf(dir, name)), 0);
  }
}

// netpbm's files of 2 and 3 planes of 1 bit (4 and 8 colours through the header palette,
// ppmtopcx -planes) against its pcxtoppm.
TEST(PcxCodec, TwoAndThreeBitPlanesAsNetpbmReadsThem) {
  testsupport::TempDir dir;
  ASSERT_TRUE(rasteroracle::MakeFixtures(dir, "pcxplanes"));
  for (const auto& [name, planes] : {std::pair<const char*, int>{"planes2", 2}, {"planes3", 3}}) {
    SCOPED_TRACE(name);
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(imagingtest::ReadFile(dir.File(std::string(name) + ".pcx")), bmp, p));
    EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
    EXPECT_EQ(p.BitsPerSample, planes);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    // The colour map must shrink to what the planes can address: 4 entries for two planes, 8 for
    // three.
    EXPECT_EQ(p.ColorMapCount(), 1 << planes);
    EXPECT_EQ(rasteroracle::Differences(bmp, nullptr, rasteroracle::ReadingOf(dir, name)), 0);
  }
}

TEST(PcxCodec, ResolutionDefaults) {
  // Only the vertical resolution is 0, yet both axes fall back to the defaults: the valid 300 is
  // not kept beside a made-up value.
  PcxFile s{2, 1, 8, 3, 2, 0, 300, 0, {}, B({1, 2, 3, 4, 5, 6}), {}};
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(MakePcx(s), bmp, p));
  EXPECT_EQ(p.DpiX(), GetIEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(p.DpiY(), GetIEGlobalSettings().DefaultDPIY);
}

TEST(PcxCodec, BadInputAborts) {
  // This file is the same as the three-plane row of the layout test, where it decodes. A refusal
  // below therefore comes from the change made to it.
  const PcxFile good{2, 1, 8, 3, 2, 0, 72, 72, {}, B({1, 2, 3, 4, 5, 6}), {}};
  struct Case {
    const char* What;
    std::string Bytes;
  };
  std::vector<Case> cases;
  // Each case edits a fresh copy, so changes do not add up from one case to the next.
  auto add = [&](const char* what, std::function<void(PcxFile&)> f) {
    PcxFile s = good;
    f(s);
    cases.push_back({what, MakePcx(s)});
  };
  add("2 bits x 1 plane", [](PcxFile& s) { s.Bits = 2, s.Planes = 1; });
  add("8 bits x 4 planes", [](PcxFile& s) { s.Planes = 4; });
  add("4 bits x 3 planes", [](PcxFile& s) { s.Bits = 4; });
  add("bits above 8", [](PcxFile& s) { s.Bits = 16; });
  add("encoding 2", [](PcxFile& s) { s.Encoding = 2; });
  add("line shorter than the width", [](PcxFile& s) { s.Bpl = 1; });
  add("Xmax 0xFFFF: a width the line cannot hold", [](PcxFile& s) { s.W = 0; });
  add("8-bit file too short for its palette", [](PcxFile& s) { s.Planes = 1, s.Data = B({1, 2}); });
  // Three rows need 3 * 3 * 2 = 18 bytes, and 6 are there.
  add("data ends before the last row", [](PcxFile& s) { s.H = 3; });
  // The one row needs 3 planes of 2 bytes, and the run C5 1 yields only 5 of those 6.
  add("RLE data ends early", [](PcxFile& s) { s.Encoding = 1, s.Data = B({0xC5, 1}); });
  std::string f = MakePcx(good);
  f[0] = 11;
  cases.push_back({"manufacturer", f});
  // 100 of the 128 header bytes: the stream ends before any pixel data.
  cases.push_back({"header cut", MakePcx(good).substr(0, 100)});
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_TRUE(Decode(c.Bytes, bmp, p)) << c.What;
  }
}

// ---- the writer ----

std::string Encode(TIEBitmap& b, TIOParamsVals& p, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodePCXStream(s, &b, p, pr);
  // A caller that passes a pointer judges the flag itself; for the others an abort fails the test
  // here.
  if (aborted) *aborted = ab;
  else EXPECT_FALSE(ab);
  return MemBytes(s);
}

TEST(PcxCodec, WriterFields) {
  // 8-bit gray, uncompressed, odd width: width + 1 bytes a line and a 769-byte tail.
  TIEBitmap g;
  g.Allocate(5, 2, ie24RGB);
  for (int32_t x = 0; x < 5; ++x)
    for (int32_t y = 0; y < 2; ++y) g.SetPixels(x, y, MakeRGB(uint8_t(x * 40), uint8_t(x * 40), uint8_t(x * 40)));
  TIOParamsVals p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.PCX_Compression = ioPCX_UNCOMPRESSED;
  const std::string f = Encode(g, p);
  // Bytes 66 and 67 hold the bytes per line. Width 5 is rounded up to 6, since PCX lines have an
  // even length.
  EXPECT_EQ(uint8_t(f[66]), 6);
  // 128 of header, two lines of 6 and the palette tail give 909 bytes.
  EXPECT_EQ(f.size(), 128u + 2 * 6 + 769);
  EXPECT_EQ(uint8_t(f[f.size() - 769]), 0x0C);
  // RLE: value 200 alone is C1 C8; 256 equal pixels are runs of 63, 63, 63, 63 and 4.
  TIEBitmap r;
  r.Allocate(256, 1, ie24RGB);
  r.Fill(0);
  r.SetPixels(0, 0, MakeRGB(200, 200, 200));
  TIOParamsVals q;
  const std::string h = Encode(r, q);
  // A byte of C0 or above would be read as a run count, so 200 (C8) needs the prefix C1 even when
  // it stands alone.
  EXPECT_EQ(h.substr(128, 2), B({0xC1, 200}));
  TIEBitmap same;
  same.Allocate(256, 1, ie24RGB);
  same.Fill(0);
  TIOParamsVals q2;
  const std::string k = Encode(same, q2);
  // A count has six bits, so 63 is the longest run and FF its prefix: 4 * 63 = 252, and C4 covers
  // the last 4.
  EXPECT_EQ(k.substr(128, 10), B({0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xC4, 0}));
  // Sizes the header cannot hold, and depths without a layout: nothing written.
  TIEBitmap wide;
  // The last column would be 69999, above the 65535 that the 16-bit field can hold.
  wide.Allocate(70000, 1, ie1g);
  TIOParamsVals pw;
  bool aborted = false;
  EXPECT_TRUE(Encode(wide, pw, &aborted).empty());
  EXPECT_TRUE(aborted);
  TIOParamsVals p16;
  p16.BitsPerSample = 16;
  aborted = false;
  EXPECT_TRUE(Encode(g, p16, &aborted).empty());
  EXPECT_TRUE(aborted);
}

TEST(PcxCodec, WriterLayoutsReadBack) {
  // Here 24 stands for three samples of 8 bits. Widths 1, 2 and 3 try the line padding; 65 and 130
  // are longer than one and two full runs.
  for (int bits : {1, 4, 8, 24})
    for (bool rle : {true, false})
      for (int32_t w : {1, 2, 3, 65, 130}) {
        TIEBitmap src;
        src.Allocate(w, 3, ie24RGB);
        const int colours = bits == 1 ? 2 : bits == 4 ? 16 : 200;
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = 0; x < w; ++x) {
            // Groups of three equal pixels give the run-length coder both runs and line ends
            // inside a run. The shift of 5 makes the rows differ, also with two colours because 5
            // is odd. At 8 bits k reaches at most 129 / 3 + 10 = 53, so the colours fit a
            // 256-entry palette exactly. Blue is 255 - k, which keeps them distinct.
            const int k = (x / 3 + y * 5) % colours;
            src.SetPixels(x, y, MakeRGB(uint8_t(k * 13), uint8_t(k * 7), uint8_t(255 - k)));
          }
        TIOParamsVals p;
        p.BitsPerSample = bits == 24 ? 8 : bits;
        p.SamplesPerPixel = bits == 24 ? 3 : 1;
        p.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
        const std::string f = Encode(src, p);
        TIEBitmap back;
        TIOParamsVals q;
        ASSERT_FALSE(Decode(f, back, q)) << bits << " " << rle << " " << w;
        ASSERT_EQ(back.Width(), w);
        // 1 bit: the two colours become bits 0 and 1 (black and white; the palette is not
        // applied when read).
        const uint32_t first = Px(back, 0, 0);
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = 0; x < w; ++x) {
            uint32_t want = Px(src, x, y);
            // Pixel (0, 0) has an even pattern value, so its colour stands for the even ones, and
            // the odd ones must be its inverse. Which of the two turns out black is left open.
            if (bits == 1) want = (x / 3 + y * 5) % 2 == 0 ? first : first ^ 0xFFFFFF;
            ASSERT_EQ(Px(back, x, y), want) << bits << " " << rle << " " << w << " at " << x << "," << y;
          }
      }
}

TEST(PcxCodec, DcxPages) {
  // Three pages of one colour each, then a fourth inserted at index 1.
  auto page = [](uint8_t v) {
    TIEBitmap b;
    b.Allocate(4, 2, ie24RGB);
    b.Fill(0);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x) b.SetPixels(x, y, MakeRGB(v, v, v));
    return std::make_unique<TIEBitmap>(&b);
  };
  TMemoryStream dcx;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  for (int k = 0; k < 3; ++k) {
    auto b = page(uint8_t(10 * (k + 1)));
    TIOParamsVals p;
    // The index equals the number of pages already there, so each call appends; the first one
    // starts from an empty stream.
    p.SetDCX_ImageIndex(k);
    EncodeDCXStream(dcx, b.get(), p, pr);
    ASSERT_FALSE(ab);
  }
  auto ins = page(99);
  TIOParamsVals pi;
  // An index that is already taken inserts in front of that page: the later pages move up and none
  // is overwritten.
  pi.SetDCX_ImageIndex(1);
  EncodeDCXStream(dcx, ins.get(), pi, pr);
  ASSERT_FALSE(ab);
  dcx.SetPosition(0);
  EXPECT_TRUE(IsDCXStream(dcx));
  // The gray value identifies each page, so a page table with a wrong offset or order shows up as
  // a wrong value.
  const uint8_t want[] = {10, 99, 20, 30};
  for (int k = 0; k < 5; ++k) {
    TIEBitmap out;
    TIOParamsVals q;
    q.SetDCX_ImageIndex(k);
    dcx.SetPosition(0);
    DecodeDCXStream(dcx, &out, q, pr, false);
    ASSERT_FALSE(ab) << k;
    EXPECT_EQ(q.ImageCount(), 4);
    // Index 4 is clamped to the last page.
    EXPECT_EQ(out.GetPixels(2, 1).r, want[std::min(k, 3)]) << k;
  }
  // A table without pages, and a stream that is no DCX.
  std::string empty;
  // The DCX signature, followed directly by the 0 that ends the list of page offsets.
  Put32(empty, 0x3ADE68B1);
  Put32(empty, 0);
  TMemoryStream e;
  e.WriteBuffer(empty.data(), 8);
  e.SetPosition(0);
  TIEBitmap out;
  TIOParamsVals q;
  DecodeDCXStream(e, &out, q, pr, false);
  EXPECT_TRUE(ab);
  // The flag is shared through pr and still set from the refused file. Without clearing it the
  // check after the next call could not fail.
  ab = false;
  TMemoryStream junk;
  junk.WriteBuffer("not a dcx file", 14);
  TIOParamsVals pj;
  auto b = page(1);
  EncodeDCXStream(junk, b.get(), pj, pr);
  EXPECT_TRUE(ab);
  // The refusal must come before anything is written, so that a foreign file keeps its size.
  EXPECT_EQ(junk.GetSize(), 14);
}

}  // namespace

}  // namespace pcx_codec_test
