// IPTC injection and JPEG stream measurement over hand-built marker sequences, and the
// injected file read back by exiftool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "imaging/io/jpeg/jpegfilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace jpeg_filt_test {

using imagingtest::MemBytes;
using imagingtest::RunCommand;

namespace {

// The big-endian length counts its own two bytes as well as the body, hence the + 2: a 65-byte
// body gives n = 67, stored as 00 43. A body above 65533 bytes would no longer fit the field.
std::string Seg(uint8_t marker, const std::string& body) {
  size_t n = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + body;
}
const std::string SOI = "\xFF\xD8", EOI = "\xFF\xD9";
// The explicit length 14 keeps the zero bytes inside the literal; without it the string would end
// after JFIF.
const std::string APP0 = Seg(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const std::string DQT = Seg(0xDB, std::string(65, '\1'));
// The scan data holds a stuffed FF 00 and a restart marker FF D0. Neither carries a length, so
// code that looks for the end of the scan has to step over both.
const std::string SOS = Seg(0xDA, std::string(10, '\0')) + std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);

// The expected segment comes from the list's own serialiser, so these tests check where the block
// lands and not how its items are encoded. The buffer is released here with free. An empty result
// gives no segment at all, rather than one with an empty body.
std::string IPTCSegment(const TIEIPTCInfoList& l) {
  void* b = nullptr;
  int32_t n = 0;
  l.SaveToStandardBuffer(b, n, true);
  std::string body(static_cast<char*>(b), size_t(n));
  std::free(b);
  return n ? Seg(0xED, body) : std::string();
}

struct InjectResult {
  bool ok;
  std::string out;
};

// The output is returned on failure too, so a case can state exactly how much was copied before
// the injection stopped. The input is rewound because writing leaves the position at its end.
InjectResult Inject(const std::string& in, const TIEIPTCInfoList& l) {
  TMemoryStream i, o;
  i.WriteBuffer(in.data(), int64_t(in.size()));
  i.SetPosition(0);
  TProgressRec p;
  bool ok = InjectIPTCIntoJpeg(i, o, l, p);
  return {ok, MemBytes(o)};
}

}  // namespace

TEST(JpegFilt, InjectIPTCPlacesTheSegment) {
  TIEIPTCInfoList l;
  l.AddStringItem(2, 25, "alpha");
  l.AddStringItem(2, 25, "beta");
  const std::string N = IPTCSegment(l);
  const std::string oldIPTC = Seg(0xED, "Photoshop 3.0\0old");
  const std::string tail = "trailing";
  // For failing rows, expected is the partial output. A bad length right after SOI leaves SOI
  // alone, while FF FF after APP0 comes too late to hold back the new segment. The segment past
  // the end claims 0x1000 = 4096 bytes and has 3: those are copied and nothing is injected.
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::string expected;
  } cases[] = {
      {"APP0 then DQT", SOI + APP0 + DQT + SOS + EOI, true, SOI + APP0 + N + DQT + SOS + EOI},
      {"old APP13 replaced in place", SOI + APP0 + oldIPTC + DQT + SOS + EOI, true, SOI + APP0 + N + DQT + SOS + EOI},
      {"DQT first", SOI + DQT + SOS + EOI, true, SOI + N + DQT + SOS + EOI},
      {"bytes after EOI copied", SOI + APP0 + DQT + SOS + EOI + tail, true, SOI + APP0 + N + DQT + SOS + EOI + tail},
      {"FF FF in header stops", SOI + APP0 + "\xFF\xFF" + DQT, false, SOI + APP0 + N},
      {"length 0 stops", SOI + std::string("\xFF\xE1\x00\x00", 4) + APP0 + DQT, false, SOI},
      {"length 1 stops", SOI + std::string("\xFF\xE1\x00\x01", 4) + APP0 + DQT, false, SOI},
      {"segment past the end", SOI + APP0 + std::string("\xFF\xE2\x10\x00", 4) + "abc", false,
       SOI + APP0 + std::string("\xFF\xE2\x10\x00", 4) + "abc"},
      {"no place reached", SOI + SOS + EOI, false, SOI + SOS + EOI},
  };
  for (const auto& c : cases) {
    InjectResult r = Inject(c.in, l);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
  // An empty list writes nothing but counts as written.
  TIEIPTCInfoList empty;
  // The old APP13 is still dropped, so injecting an empty list removes the existing block.
  InjectResult r = Inject(SOI + APP0 + oldIPTC + DQT + EOI, empty);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, SOI + APP0 + DQT + EOI);
}

// A segment length has 16 bits, so 70000 bytes cannot fit. The refusal has to come before any
// copying: the output stays empty, not a JPEG cut short.
TEST(JpegFilt, IPTCBlockTooLargeForOneSegmentIsRefused) {
  TIEIPTCInfoList l;
  l.AddBufferItem(2, 202, std::string(70000, 'x').data(), 70000);
  InjectResult r = Inject(SOI + APP0 + DQT + EOI, l);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.out.empty());
}

TEST(JpegFilt, ProgressIsReportedOnceForEachPercentage) {
  TIEIPTCInfoList l;
  l.AddStringItem(2, 5, "t");
  std::string in = SOI + APP0 + DQT;
  // Each comment segment takes 104 bytes, about 2 percent of the file, so there are many steps at
  // which progress can be reported.
  for (int i = 0; i < 50; ++i) in += Seg(0xFE, std::string(100, 'c'));
  in += SOS + EOI;
  TMemoryStream i, o;
  i.WriteBuffer(in.data(), int64_t(in.size()));
  i.SetPosition(0);
  std::vector<int32_t> seen;
  TProgressRec p;
  p.fOnProgress = [&](TObject*, int32_t v) { seen.push_back(v); };
  ASSERT_TRUE(InjectIPTCIntoJpeg(i, o, l, p));
  ASSERT_FALSE(seen.empty());
  // Strictly greater rules out a repeated percentage as well as one that goes back.
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_GT(seen[k], seen[k - 1]);
  EXPECT_EQ(seen.back(), 100);
}

TEST(JpegFilt, StreamLength) {
  const std::string jpeg = SOI + APP0 + DQT + SOS + EOI;
  // A length that claims too much is cut at the end of the stream: 2 bytes of SOI, 4 of marker and
  // length and 2 of data give 8. A length of 1 cannot cover its own field, so counting stops
  // behind it at 2 + 4 = 6.
  struct Case {
    const char* name;
    std::string prefix, data;
    int32_t expected;
  } cases[] = {
      {"followed by other data", "", jpeg + "other data", int32_t(jpeg.size())},
      {"from the current position", "junk", jpeg + "more", int32_t(jpeg.size())},
      {"no end marker", "", SOI + APP0 + SOS, int32_t((SOI + APP0 + SOS).size())},
      {"segment past the end", "", SOI + std::string("\xFF\xE1\x40\x00", 4) + "ab", 8},
      {"length below 2 stops", "", SOI + std::string("\xFF\xE1\x00\x01", 4) + APP0 + EOI, 6},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    std::string all = c.prefix + c.data;
    s.WriteBuffer(all.data(), int64_t(all.size()));
    // The length is measured from here and not from the start of the stream, and the call must put
    // the position back.
    s.SetPosition(int64_t(c.prefix.size()));
    EXPECT_EQ(GetJPEGStreamLength(s), c.expected) << c.name;
    EXPECT_EQ(s.GetPosition(), int64_t(c.prefix.size())) << c.name;
  }
}

TEST(JpegFilt, ExiftoolReadsInjectedKeywords) {
  std::string dir = ::testing::TempDir();
  std::string src = dir + "/jf_src.jpg", dst = dir + "/jf_dst.jpg";
  int st = 0;
  RunCommand("/usr/bin/convert -size 32x24 gradient:red-blue -quality 90 " + src, st);
  ASSERT_EQ(st, 0);
  std::ifstream f(src, std::ios::binary);
  std::string in((std::istreambuf_iterator<char>(f)), {});
  TIEIPTCInfoList l;
  l.AddStringItem(2, 25, "first");
  l.AddStringItem(2, 25, "second");
  InjectResult r = Inject(in, l);
  ASSERT_TRUE(r.ok);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // exiftool opens it.
  std::ofstream(dst, std::ios::binary) << r.out;
  // With -s3 only the values are printed and -sep joins the list items, so one comparison checks
  // both keywords and their order.
  std::string out = RunCommand("exiftool -s3 -sep , -IPTC:Keywords " + dst, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out, "first,second\n");
}

}  // namespace jpeg_filt_test
