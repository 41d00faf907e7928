// The image library's Netpbm and WBMP readers, writers and probe on files built here:
// every magic, maxima and their scaling, comments, bad headers, the writers' headers and
// the WBMP cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/wbmpfilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace pxm_codec_test {

using imagingtest::MemBytes;

namespace {

// Takes ints so that bytes above 127 need no cast, and appends them one at a time so that zero
// bytes stay in the string; a literal converted to std::string would end at the first of them.
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

// Puts the bytes in a memory stream, rewinds it and hands it to f with a progress record whose
// abort flag lives on this stack frame, so f must not keep either one. Returns that flag: true
// means the codec refused the input, which is why good files are checked with ASSERT_FALSE. An
// empty string leaves the stream empty.
template <typename F>
bool Run(const std::string& bytes, F f) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  f(s, pr);
  return ab;
}

// p works in both directions: a test sets the pixel format wish before the call and reads the
// sample counts and comments from it afterwards.
bool DecodePxm(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p) {
  return Run(bytes, [&](TStream& s, TProgressRec& pr) { DecodePXMStream(s, &bmp, p, pr, false); });
}
bool DecodeWbmp(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p) {
  return Run(bytes, [&](TStream& s, TProgressRec& pr) { DecodeWBMPStream(s, &bmp, p, pr, false); });
}

// Packs a pixel as 0xRRGGBB. One-bit pictures come out as 0 or 0xFFFFFF, so one table of expected
// values serves them and the 24-bit ones.
uint32_t Px(TIEBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.GetPixels(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Returns what f wrote. The abort flag is dropped here, so a writer is judged by its bytes alone.
template <typename F>
std::string Write(F f) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  f(s, pr);
  return MemBytes(s);
}

}  // namespace

// Pixels (0xRRGGBB, row by row from the top-left) of every magic.
TEST(PxmCodec, Magics) {
  struct Case {
    const char* What;
    std::string File;
    std::vector<uint32_t> Pixels;
    TIEPixelFormat Format;
  };
  // Scaling truncates: 7 of 15 gives 7 * 255 / 15 = 119 (0x77), and 500 of 1000 gives 127.5, kept
  // as 0x7F. The two 65535 rows differ on purpose: P5 scales, so 0x8000 becomes 127 and not its
  // high byte 0x80, while P6 takes the high byte, so 0xFF00 becomes 0xFF where scaling would give
  // 254. In P4 a set bit is black: 0xA5 is 10100101, and of 0x40 only the top two bits belong to
  // the ten-pixel row.
  const std::vector<Case> cases = {
      {"P1, 0 is white", "P1\n3 2\n0 1 0\n110", {0xFFFFFF, 0, 0xFFFFFF, 0, 0, 0xFFFFFF}, ie1g},
      {"P2 maximum 15", "P2 2 1 15\n15 7", {0xFFFFFF, 0x777777}, ie24RGB},
      {"P3", "P3 1 2 255 1 2 3 # a comment\n 4 5 6", {0x010203, 0x040506}, ie24RGB},
      {"P4 inverted bits", std::string("P4 10 1\n") + B({0xA5, 0x40}), {0, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0}, ie1g},
      {"P5 maximum 15", std::string("P5 3 1 15\n") + B({15, 7, 0}), {0xFFFFFF, 0x777777, 0}, ie24RGB},
      {"P5 maximum 255", std::string("P5 2 1 255\n") + B({200, 3}), {0xC8C8C8, 0x030303}, ie24RGB},
      {"P5 16 bits", std::string("P5 2 1 65535\n") + B({0xFF, 0xFF, 0x80, 0x00}), {0xFFFFFF, 0x7F7F7F}, ie24RGB},
      {"P6", std::string("P6 2 1 255\n") + B({1, 2, 3, 4, 5, 6}), {0x010203, 0x040506}, ie24RGB},
      {"P6 maximum 65535 keeps the high byte", std::string("P6 1 1 65535\n") + B({0xFF, 0x00, 0x12, 0x34, 0, 9}), {0xFF1200}, ie24RGB},
      {"P6 maximum 15 scales", std::string("P6 1 1 15\n") + B({15, 7, 1}), {0xFF7711}, ie24RGB},
      {"P6 maximum 1000 scales", std::string("P6 1 1 1000\n") + B({0x03, 0xE8, 0x01, 0xF4, 0, 0}), {0xFF7F00}, ie24RGB},
      {"samples above the maximum count as it", std::string("P5 2 1 15\n") + B({16, 255}), {0xFFFFFF, 0xFFFFFF}, ie24RGB},
      {"text samples above the maximum", "P2 2 1 100 101 70000", {0xFFFFFF, 0xFFFFFF}, ie24RGB},
      {"short data: the rest is zero", std::string("P5 3 1 255\n") + B({9}), {0x090909, 0, 0}, ie24RGB},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    // The result is not checked, so the table, its short-data row included, says nothing about the
    // abort flag.
    DecodePxm(c.File, bmp, p);
    ASSERT_EQ(bmp.PixelFormat(), c.Format) << c.What;
    // Stops the test before the loop below could divide by the width of an empty bitmap.
    ASSERT_EQ(bmp.Width() * bmp.Height(), int(c.Pixels.size())) << c.What;
    for (size_t k = 0; k < c.Pixels.size(); ++k)
      EXPECT_EQ(Px(bmp, int32_t(k) % bmp.Width(), int32_t(k) / bmp.Width()), c.Pixels[k]) << c.What << " pixel " << k;
  }
}

TEST(PxmCodec, NativeSixteenBits) {
  TIEBitmap bmp;
  TIOParamsVals p;
  // Has to be set before decoding; without it the same kind of header gives ie24RGB, as in the
  // Magics table.
  p.IsNativePixelFormat = true;
  ASSERT_FALSE(DecodePxm(std::string("P6 1 1 65535\n") + B({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), bmp, p));
  ASSERT_EQ(bmp.PixelFormat(), ie48RGB);
  // The file stores the high byte first, while a decoded row holds words of the host, red first.
  const auto* w = reinterpret_cast<const uint16_t*>(bmp.ScanLine(0));
  EXPECT_EQ(w[0], 0x1234);
  EXPECT_EQ(w[1], 0x5678);
  EXPECT_EQ(w[2], 0x9ABC);
  EXPECT_EQ(p.BitsPerSample, 16);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  TIEBitmap g;
  TIOParamsVals q;
  q.IsNativePixelFormat = true;
  ASSERT_FALSE(DecodePxm(std::string("P5 1 1 1000\n") + B({0x01, 0xF4}), g, q));
  ASSERT_EQ(g.PixelFormat(), ie16g);
  // A maximum below 65535 is stretched to the full 16-bit range: 500 * 65535 / 1000 = 32767 after
  // truncation.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(g.ScanLine(0))[0], 500 * 65535 / 1000);
}

// Arbitrary maps ("P7"): every depth, 16-bit samples, header comments and tuple types,
// the alpha sample into the alpha channel (none when all of it is opaque).
TEST(PxmCodec, ArbitraryMaps) {
  struct Case {
    const char* What;
    std::string File;
    std::vector<uint32_t> Pixels;
    std::vector<int> Alpha;  // empty: no alpha channel
    // The file's depth, which still counts an alpha sample that was dropped for being opaque.
    int32_t Samples;
  };
  // Two pixels of four samples, so a full body is 8 bytes; the short-data row below gives only 4.
  const std::string rgba = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  // The header fields may come in another order, and the tuple type may be left out. With maximum
  // 1 a sample of 1 is white, the reverse of P1 and P4. The 16-bit row scales every sample: 0x8000
  // gives 127, 0x00FF gives 0 and alpha 0x4000 gives 63, not its high byte 64. Where data runs
  // out, colour becomes 0 but alpha 255, so a missing pixel is opaque black.
  const std::vector<Case> cases = {
      {"gray", "P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + B({0, 9, 255}),
       {0, 0x090909, 0xFFFFFF}, {}, 1},
      {"black and white", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + B({1, 0}),
       {0xFFFFFF, 0}, {}, 1},
      {"gray and alpha", "P7\n# made here\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\n" + B({7, 128, 200, 0}),
       {0x070707, 0xC8C8C8}, {128, 0}, 2},
      {"RGB", "P7\nHEIGHT 1\nWIDTH 2\nMAXVAL 255\nDEPTH 3\nTUPLTYPE RGB\nENDHDR\n" + B({1, 2, 3, 4, 5, 6}),
       {0x010203, 0x040506}, {}, 3},
      {"RGB and alpha", rgba + B({1, 2, 3, 255, 4, 5, 6, 17}), {0x010203, 0x040506}, {255, 17}, 4},
      {"opaque alpha", rgba + B({1, 2, 3, 255, 4, 5, 6, 255}), {0x010203, 0x040506}, {}, 4},
      {"16 bits", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n" + B({0xFF, 0xFF, 0x80, 0, 0, 0xFF, 0x40, 0}),
       {0xFF7F00}, {63}, 4},
      {"short data", rgba + B({1, 2, 3, 9}), {0x010203, 0}, {9, 255}, 4},
  };
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    std::unique_ptr<TIEMask> alpha;
    // The namespace is needed: inside a test body a plain Run would find the member function of
    // testing::Test first.
    pxm_codec_test::Run(c.File, [&](TStream& s, TProgressRec& pr) { DecodePXMStream(s, &bmp, p, pr, false, &alpha); });
    ASSERT_EQ(bmp.PixelFormat(), ie24RGB) << c.What;
    ASSERT_EQ(bmp.Width() * bmp.Height(), int(c.Pixels.size())) << c.What;
    EXPECT_EQ(p.SamplesPerPixel, c.Samples) << c.What;
    for (size_t k = 0; k < c.Pixels.size(); ++k)
      EXPECT_EQ(Px(bmp, int32_t(k) % bmp.Width(), int32_t(k) / bmp.Width()), c.Pixels[k]) << c.What << " pixel " << k;
    // Checked both ways, so an unwanted mask fails as well as a missing one, and the loop below
    // cannot reach a null mask.
    ASSERT_EQ(alpha != nullptr, !c.Alpha.empty()) << c.What;
    for (size_t k = 0; k < c.Alpha.size(); ++k) {
      const int32_t x = int32_t(k) % bmp.Width(), y = int32_t(k) / bmp.Width();
      EXPECT_EQ(static_cast<const uint8_t*>(alpha->GetScanLine(y))[x], c.Alpha[k]) << c.What << " alpha " << k;
    }
  }
  // Depths beyond RGB and alpha, and a header without its end, are refused.
  TIEBitmap bmp;
  TIOParamsVals p;
  // All five sample bytes are present, so the refusal comes from the depth and not from short
  // data.
  EXPECT_TRUE(DecodePxm("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + std::string(5, 'x'), bmp, p));
  EXPECT_TRUE(DecodePxm("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", bmp, p));
}

TEST(PxmCodec, BadHeadersAbort) {
  // Each row spoils one thing. 65536 is the first maximum that no longer fits 16 bits, P7 followed
  // by numbers is not an arbitrary map, and the last comment runs for 100000 bytes without the
  // line end that would close it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"maximum 0", std::string("P5 1 1 0\n") + B({0})},
      {"maximum not a number", "P2 1 1 x5 3"},
      {"maximum 65536", std::string("P5 1 1 65536\n") + B({0, 0})},
      {"maximum past 32 bits", "P2 1 1 99999999999 3"},
      {"width 0", "P5 0 1 255\n"},
      {"height not a number", "P5 1 h 255\n"},
      {"unknown magic", "P7 1 1 255\n"},
      {"nothing", ""},
      {"a comment only", "# P5 1 1 255"},
      {"an endless comment", "P5 1 1 #" + std::string(100000, 'c')},
  };
  for (const auto& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_TRUE(DecodePxm(c.second, bmp, p)) << c.first;
  }
}

TEST(PxmCodec, CommentsAndWriter) {
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(DecodePxm(std::string("P6 # one\n2 #  two  \n1\n#three\n255\n") + B({1, 2, 3, 4, 5, 6}), bmp, p));
  ASSERT_EQ(p.PXM_Comments().Count(), 3);
  // Blanks around a comment's text are trimmed, and a comment with no blank after its # is taken
  // too.
  EXPECT_EQ(p.PXM_Comments().Strings(0), "one");
  EXPECT_EQ(p.PXM_Comments().Strings(1), "two");
  EXPECT_EQ(p.PXM_Comments().Strings(2), "three");
  // Written back: each comment on its own line after the magic.
  p.BitsPerSample = 8, p.SamplesPerPixel = 3;
  // p still carries the comments collected by the decode above, which is how they reach the
  // writer.
  const std::string out = Write([&](TStream& s, TProgressRec& pr) { EncodePXMStream(s, &bmp, p, pr); });
  EXPECT_EQ(out.substr(0, 3), "P6 ");
  EXPECT_NE(out.find("\n# one\n"), std::string::npos);

  struct Case {
    const char* What;
    TIEPixelFormat Format;
    int Bits, Samples;
    std::string Header;
    // Left empty, the body is not compared and only the header and the light pixel are checked.
    std::string Body;
    uint32_t Light;  // the light pixel read back
  };
  TIEBitmap two(2, 1, ie24RGB);
  two.SetPixels(0, 0, MakeRGB(10, 20, 30));
  two.SetPixels(1, 0, MakeRGB(200, 200, 200));
  // Widening to 16 bits repeats the byte: 200 becomes 0xC8C8, so that 255 would reach 65535, and
  // the reader's high byte gives 200 back. The light pixel has equal channels, so turning it to
  // gray keeps its value. P4 has no maximum in its header.
  const std::vector<Case> cases = {
      {"24 bits", ie24RGB, 8, 3, "P6 2 1 255\n", B({10, 20, 30, 200, 200, 200}), 0xC8C8C8},
      {"24 bits as 16", ie24RGB, 16, 3, "P6 2 1 65535\n", B({10, 10, 20, 20, 30, 30, 200, 200, 200, 200, 200, 200}), 0xC8C8C8},
      {"gray", ie24RGB, 8, 1, "P5 2 1 255\n", "", 0xC8C8C8},
      {"one bit", ie24RGB, 1, 1, "P4 2 1\n", "", 0xFFFFFF},
  };
  for (const Case& c : cases) {
    TIOParamsVals q;
    q.BitsPerSample = c.Bits, q.SamplesPerPixel = c.Samples;
    const std::string f = Write([&](TStream& s, TProgressRec& pr) { EncodePXMStream(s, &two, q, pr); });
    EXPECT_EQ(f.substr(0, c.Header.size()), c.Header) << c.What;
    if (!c.Body.empty()) {
      EXPECT_EQ(f.substr(c.Header.size()), c.Body) << c.What;
    }
    TIEBitmap back;
    TIOParamsVals r;
    ASSERT_FALSE(DecodePxm(f, back, r)) << c.What;
    EXPECT_EQ(Px(back, 1, 0), c.Light) << c.What;
  }
  TIEBitmap big(640, 480, ie24RGB);
  // Parameters left at their defaults must give 24-bit colour; only the header is compared.
  TIOParamsVals q;
  const std::string f = Write([&](TStream& s, TProgressRec& pr) { EncodePXMStream(s, &big, q, pr); });
  EXPECT_EQ(f.substr(0, 15), "P6 640 480 255\n");
}

TEST(PxmCodec, Probe) {
  // Magic and size are enough: neither a maximum nor pixels are required. After P7 a field name is
  // accepted and a number is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"P6 2 1 255\n", true},         {"# c\nP1\n# d\n3 4", true}, {"P7 1 1", false},
      {"P5 0 1 255", false},          {"P5 1", false},             {"", false},
      {"BM....", false},              {"P4 x 3", false},
      {"P7\nWIDTH 2\nHEIGHT 1\n", true}, {"# c\nP7\n#d\nTUPLTYPE RGB\n", true}, {"P7 332\n#XVVERSION", false}};
  for (const auto& c : cases) {
    TMemoryStream s;
    // Two foreign bytes come first, so the probe has to start at the current position and return
    // there, not to 0, whether it accepts or refuses.
    s.WriteBuffer("ab", 2);
    s.WriteBuffer(c.first.data(), int64_t(c.first.size()));
    s.SetPosition(2);
    EXPECT_EQ(IsPXMStream(s), c.second) << c.first;
    EXPECT_EQ(s.GetPosition(), 2) << c.first;
  }
  // Comments are skipped, but no more than 501 tokens are read.
  std::string many;
  // The header after these 600 comments is valid, so the refusal below can come only from the
  // limit.
  for (int k = 0; k < 600; ++k) many += "#c\n";
  TMemoryStream s;
  const std::string f = many + "P6 1 1 255\n";
  s.WriteBuffer(f.data(), int64_t(f.size()));
  s.SetPosition(0);
  EXPECT_FALSE(IsPXMStream(s));
}

TEST(WbmpCodec, ReadWriteAndCut) {
  // Width 200 is written as 0x81 0x48.
  TIEBitmap bmp(200, 3, ie1g);
  // The pattern shifts from row to row, so swapped rows or reversed bits would show.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 200; ++x) bmp.SetPixels_ie1g(x, y, (x + y) % 3 == 0);
  TIOParamsVals p;
  const std::string f = Write([&](TStream& s, TProgressRec& pr) { EncodeWBMPStream(s, &bmp, p, pr); });
  // Type 0, fixed header 0, then the width in groups of seven bits, the high bit meaning that more
  // follow: 1 * 128 + 72 = 200. Height 3 fits one byte, and each row takes 200 / 8 = 25 bytes.
  EXPECT_EQ(f.substr(0, 5), B({0, 0, 0x81, 0x48, 3}));
  EXPECT_EQ(f.size(), 5u + 3 * 25);
  TIEBitmap back;
  TIOParamsVals q;
  ASSERT_FALSE(DecodeWbmp(f, back, q));
  ASSERT_EQ(back.Width(), 200);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 200; ++x) EXPECT_EQ(back.GetPixels_ie1g(x, y), (x + y) % 3 == 0);
  // A 300 x 100 picture keeps its top-left 255 x 85 pixels.
  TIEBitmap wide(300, 100, ie1g);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) wide.SetPixels_ie1g(x, y, (x * 7 + y) % 5 == 0);
  // The cut happens in writing, since the reader takes a width of 257 further down. The height
  // follows the width's ratio, 100 * 255 / 300 = 85, yet the pixels are cropped and not resampled,
  // as the comparison below shows.
  const std::string g = Write([&](TStream& s, TProgressRec& pr) { EncodeWBMPStream(s, &wide, p, pr); });
  TIEBitmap cut;
  ASSERT_FALSE(DecodeWbmp(g, cut, q));
  ASSERT_EQ(cut.Width(), 255);
  ASSERT_EQ(cut.Height(), 85);
  for (int y = 0; y < 85; ++y)
    for (int x = 0; x < 255; ++x) ASSERT_EQ(cut.GetPixels_ie1g(x, y), (x * 7 + y) % 5 == 0) << x << "," << y;
  // Sizes above 255 read whole (not their low byte).
  TIEBitmap tall;
  // 2 * 128 + 1 = 257, whose low byte alone would be 1; one row of 257 bits fills 33 bytes.
  ASSERT_FALSE(DecodeWbmp(B({0, 0, 0x82, 0x01, 1}) + std::string(33, '\xFF'), tall, q));
  EXPECT_EQ(tall.Width(), 257);
}

TEST(WbmpCodec, BadHeadersAbort) {
  // Type 256 is written 0x82 0x00; a reader that kept one byte would see the valid type 0. The
  // rows with a wrong type or fixed header are otherwise complete 8 x 1 pictures.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"type 1", B({1, 0, 8, 1, 0})},
      {"fixed header 1", B({0, 1, 8, 1, 0})},
      {"width 0", B({0, 0, 0, 1})},
      {"type 256 (low byte 0)", B({0x82, 0x00, 0, 8, 1, 0})},
      {"five-byte integer", B({0, 0, 0x81, 0x80, 0x80, 0x80, 0x01, 1, 0})},
      {"cut in the header", B({0, 0, 0x81})},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_TRUE(DecodeWbmp(c.second, bmp, p)) << c.first;
  }
  TMemoryStream s;
  // Four bytes with the high bit set and a fifth to end them: one byte more than the reader
  // accepts, so it answers -1, which no real size can be.
  s.WriteBuffer("\x81\x80\x80\x80\x01", 5);
  s.SetPosition(0);
  EXPECT_EQ(ReadWBMPInteger(s), -1);
}

}  // namespace pxm_codec_test
