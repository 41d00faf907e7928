#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/io/tiff/IETIFFTags.h"

namespace tiff_tags_test {

namespace {

// Builds TIFF bytes in either byte order.
struct Bytes {
  bool le = true;
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    if (le) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    else { u8(uint8_t(v >> 8)); u8(uint8_t(v)); }
  }
  void u32(uint32_t v) {
    if (le) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    else { u16(uint16_t(v >> 16)); u16(uint16_t(v)); }
  }
  void u64(uint64_t v) {
    if (le) { u32(uint32_t(v)); u32(uint32_t(v >> 32)); }
    else { u32(uint32_t(v >> 32)); u32(uint32_t(v)); }
  }
  void header(uint32_t first) { u16(le ? 0x4949 : 0x4D4D); u16(42); u32(first); }
  void entry(uint16_t tag, uint16_t type, uint32_t num, uint32_t pos) { u16(tag); u16(type); u32(num); u32(pos); }
  // A SHORT that fits: left-justified in the field in file order.
  void shortEntry(uint16_t tag, uint16_t v) { u16(tag); u16(3); u32(1); u16(v); u16(0); }
  void put32At(size_t at, uint32_t v) {
    Bytes t{le, {}};
    t.u32(v);
    std::memcpy(&b[at], t.b.data(), 4);
  }
};

struct Mem : TMemoryStream {
  explicit Mem(const std::vector<uint8_t>& v) {
    if (!v.empty()) WriteBuffer(v.data(), int64_t(v.size()));
    SetPosition(0);
  }
};

// One IFD at 8 with the given entries (already encoded), next offset `next`.
std::vector<uint8_t> OneIFD(bool le, const std::function<void(Bytes&)>& entries, uint16_t n, uint32_t next = 0) {
  Bytes f{le, {}};
  f.header(8);
  f.u16(n);
  entries(f);
  f.u32(next);
  return f.b;
}

}  // namespace

TEST(TiffTags, ReadIntegerOfShortAndAbsentTags) {
  for (bool le : {true, false}) {
    Mem s(OneIFD(le, [](Bytes& f) { f.shortEntry(256, 640); }, 1));
    TIETIFFIFDReader r;
    int32_t n = 0;
    ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r)) << le;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(r.ReadInteger(256, 0, -1), 640) << le;
    EXPECT_EQ(r.ReadInteger(256, 1, -1), 0) << le;
    EXPECT_EQ(r.ReadInteger(999, 0, -1), -1) << le;
  }
}

TEST(TiffTags, UnsignedValuesInBothByteOrders) {
  struct Case {
    uint16_t type;
    uint32_t value;
    int64_t expect;
  } cases[] = {
      {4, 0xFFFFFFFFu, 4294967295LL},   // LONG
      {13, 0xFFFFFFFFu, 4294967295LL},  // IFD
      {4, 0x80000000u, 2147483648LL},
      {4, 0x12345678u, 0x12345678LL},
  };
  for (bool le : {true, false})
    for (const auto& c : cases) {
      // Inline and out of line (two values) both.
      Bytes f{le, {}};
      f.header(8);
      f.u16(2);
      f.entry(300, c.type, 1, 0);
      f.put32At(f.b.size() - 4, c.value);
      f.entry(301, c.type, 2, 38);
      f.u32(0);
      f.u32(7);
      f.u32(c.value);
      Mem s(f.b);
      TIETIFFIFDReader r;
      int32_t n = 0;
      ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
      EXPECT_EQ(r.ReadInteger(300, 0, 0), c.expect) << le << " type " << c.type;
      EXPECT_EQ(r.ReadInteger(301, 1, 0), c.expect) << le << " type " << c.type;
      std::vector<int64_t> ar;
      ASSERT_EQ(r.ReadArrayIntegers(ar, 301), 2);
      EXPECT_EQ(ar[0], 7);
      EXPECT_EQ(ar[1], c.expect);
    }
}

TEST(TiffTags, Rationals) {
  for (bool le : {true, false}) {
    Bytes f{le, {}};
    f.header(8);
    f.u16(2);
    f.entry(282, 5, 1, 38);
    f.entry(283, 10, 1, 46);
    f.u32(0);
    f.u32(1);
    f.u32(0);  // 1/0
    f.u32(uint32_t(-3));
    f.u32(4);  // -3/4 signed
    Mem s(f.b);
    TIETIFFIFDReader r;
    int32_t n = 0;
    ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
    EXPECT_DOUBLE_EQ(r.ReadRational(282, 0, 7.0), 1.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(282, 1, 7.0), 0.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(283, 0, 7.0), -0.75);
    EXPECT_DOUBLE_EQ(r.ReadRational(999, 0, 7.0), 7.0);
  }
}

// A RATIONAL's terms are unsigned, an SRATIONAL's signed, in either byte order.
TEST(TiffTags, RationalTermsByType) {
  for (bool le : {true, false}) {
    Bytes f{le, {}};
    f.header(8);
    f.u16(3);
    f.entry(41493, 5, 1, 50);
    f.entry(37382, 5, 1, 58);
    f.entry(37380, 10, 1, 66);
    f.u32(0);
    f.u32(1);
    f.u32(2766694112u);  // a denominator above 2^31
    f.u32(4000000000u);
    f.u32(1);  // a numerator above 2^31
    f.u32(uint32_t(-1));
    f.u32(3);  // -1/3
    Mem s(f.b);
    TIETIFFIFDReader r;
    int32_t n = 0;
    ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
    EXPECT_EQ(r.ReadRational(41493, 0, 0), 1.0 / 2766694112.0);
    EXPECT_EQ(r.ReadRational(37382, 0, 0), 4000000000.0);
    EXPECT_EQ(r.ReadRational(37380, 0, 0), -1.0 / 3.0);
  }
}

// Doubles into 32-bit terms: what a pair reads as goes back as a pair that reads the same;
// other values get the closest fraction the type holds.
TEST(TiffTags, FloatToRationalTerms) {
  struct Pair {
    uint32_t num, den;
    bool sign;
  };
  const Pair exact[] = {{1, 2766694112u, false}, {4000000000u, 1, false}, {2766694112u, 3, false},
                        {1, 3, false},           {333, 1000, false},      {4294967295u, 4294967294u, false},
                        {28, 10, false},         {1, 8000, false},        {uint32_t(-1), 3, true},
                        {uint32_t(-2147483647), 1, true}, {123456789, 987654321, false}, {7, 2147483647, true},
                        {0, 1, false},           {0, 1, true}};
  for (const Pair& c : exact) {
    const double v = IERationalValue(c.num, c.den, c.sign);
    uint32_t n = 7, d = 7;
    IEFloatToRational(v, c.sign, n, d);
    EXPECT_EQ(IERationalValue(n, d, c.sign), v) << c.num << "/" << c.den << " signed " << c.sign;
    if (c.sign) {
      EXPECT_LE(d, 2147483647u);
    }
  }
  struct Approx {
    double value;
    bool sign;
    uint32_t num, den;
  };
  const Approx approx[] = {
      {0.1, false, 1, 10},                      // not a double exactly: the simple fraction
      {-0.25, true, uint32_t(-1), 4},           // negative numerator, positive denominator
      {-0.25, false, 0, 1},                     // a RATIONAL cannot be negative
      {5e9, false, 4294967295u, 1},             // beyond the largest term
      {3e9, true, 2147483647u, 1},
      {-3e9, true, uint32_t(-2147483647), 1},
      {1e-12, false, 0, 1},                     // closer to 0 than to 1/(2^32 - 1)
      {2e-10, false, 1, 4294967295u},
      {std::nan(""), false, 0, 1},
  };
  for (const Approx& c : approx) {
    uint32_t n = 7, d = 7;
    IEFloatToRational(c.value, c.sign, n, d);
    EXPECT_EQ(n, c.num) << c.value;
    EXPECT_EQ(d, c.den) << c.value;
  }
  // pi: the closest fraction with terms below 2^32 is within a double's step.
  uint32_t n = 0, d = 0;
  IEFloatToRational(M_PI, false, n, d);
  EXPECT_NEAR(double(n) / double(d), M_PI, 1e-15);
  EXPECT_GT(d, 1000000u);
}

// The writer stores the pair that reads back as the value, with unsigned terms for
// RATIONAL and signed ones for SRATIONAL.
TEST(TiffTags, WriterRationalsReadBack) {
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  s.WriteBuffer("II*\0\x08\0\0\0", 8);
  TIETIFFIFDWriter w;
  const double tiny = 1.0 / 2766694112.0, big = 4000000000.0;
  w.WriteMultiRational(s, 41493, {tiny, big}, aborting);
  w.WriteSingleSRational(s, 37380, -1.0 / 3.0, aborting);
  const int64_t ifd = w.WriteIFD(s, aborting);
  s.Seek(4, soBeginning);
  const uint32_t at = uint32_t(ifd);
  s.WriteBuffer(&at, 4);
  TIETIFFIFDReader r;
  int32_t n = 0;
  s.Seek(0, soBeginning);
  ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
  const int32_t t = r.FindTAG(41493);
  ASSERT_GE(t, 0);
  EXPECT_EQ(uint64_t(r.GetItem(t, 0)), uint64_t(2766694112u) << 32 | 1u);
  EXPECT_EQ(uint64_t(r.GetItem(t, 1)), uint64_t(1) << 32 | 4000000000u);
  EXPECT_EQ(r.ReadRational(41493, 0, 0), tiny);
  EXPECT_EQ(r.ReadRational(41493, 1, 0), big);
  EXPECT_EQ(r.GetDataType(r.FindTAG(37380)), 10);
  EXPECT_EQ(r.ReadRational(37380, 0, 0), -1.0 / 3.0);
}

TEST(TiffTags, ChainsEndAtAnyVisitedOffset) {
  // Three IFDs of one entry each at 8, 26, 44 (18 bytes each); the last one's next offset
  // is chosen per case.
  struct Case {
    const char* name;
    uint32_t lastNext;
    int32_t count;
  } cases[] = {
      {"ends", 0, 3},
      {"self", 44, 3},
      {"back to first", 8, 3},
      {"back to second", 26, 3},
      {"past end", 1000, 3},
      {"below header", 4, 3},
  };
  for (const auto& c : cases) {
    Bytes f{true, {}};
    f.header(8);
    const uint32_t at[3] = {8, 26, 44};
    for (int i = 0; i < 3; ++i) {
      f.u16(1);
      f.shortEntry(256, uint16_t(100 + i));
      f.u32(i < 2 ? at[i + 1] : c.lastNext);
    }
    f.u32(0);
    Mem s(f.b);
    TIETIFFIFDReader r;
    r.Stream = &s;
    int32_t n = -1;
    EXPECT_FALSE(r.ReadIFD(5, 8, n)) << c.name;
    EXPECT_EQ(n, c.count) << c.name;
    ASSERT_TRUE(r.ReadIFD(2, 8, n)) << c.name;
    EXPECT_EQ(r.ReadInteger(256, 0, 0), 102) << c.name;
  }
}

TEST(TiffTags, CountsBeyondTheDataAllocateNothing) {
  // Classic: a LONG array claiming 2^30 values, a string and a raw block claiming more
  // than the file; BigTIFF: an entry count of 2^32-1 and value counts near 2^64.
  Bytes f{true, {}};
  f.header(8);
  f.u16(4);
  f.entry(273, 4, 0x40000000u, 8);
  f.entry(270, 2, 0x7FFFFFFFu, 8);
  f.entry(700, 1, 0xFFFFFFFFu, 8);
  f.entry(33723, 7, 60, 0xFFFFFF00u);
  f.u32(0);
  Mem s(f.b);
  TIETIFFIFDReader r;
  int32_t n = 0;
  ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
  std::vector<int64_t> ar{42};
  EXPECT_EQ(r.ReadArrayIntegers(ar, 273), 0);
  EXPECT_EQ(ar, std::vector<int64_t>{42});
  EXPECT_EQ(r.ReadString(270, true), "");
  EXPECT_TRUE(r.ReadRawData(700).empty());
  EXPECT_TRUE(r.ReadRawData(33723).empty());
  EXPECT_EQ(r.ReadInteger(273, 1 << 29, -1), 0);  // an index far past the file

  Bytes g{true, {}};
  g.u16(0x4949);
  g.u16(43);
  g.u16(8);
  g.u16(0);
  g.u64(16);
  g.u64(0xFFFFFFFFull);  // entry count: only two entries follow
  for (uint64_t num : {~0ull, 1ull << 61}) {
    g.u16(273);
    g.u16(16);
    g.u64(num);
    g.u64(16);
  }
  Mem bs(g.b);
  TIETIFFIFDReader br;
  ASSERT_TRUE(ReadTIFFHeaderAndIFD(bs, n, 0, br));
  EXPECT_EQ(br.NumTags, 2);
  EXPECT_EQ(br.ReadArrayIntegers(ar, 273), 0);
  EXPECT_TRUE(br.ReadRawData(273).empty());
  EXPECT_EQ(br.ReadString(273, false), "");
  EXPECT_EQ(br.GetDataLengthInBytes(0), INT64_MAX);
}

TEST(TiffTags, BigTIFFValuesInAndOutOfTheEntry) {
  for (bool le : {true, false}) {
    Bytes g{le, {}};
    g.u16(le ? 0x4949 : 0x4D4D);
    g.u16(43);
    g.u16(8);
    g.u16(0);
    g.u64(16);
    g.u64(2);
    g.u16(256); g.u16(16); g.u64(1); g.u64(0x1122334455667788ull);  // LONG8 inline
    g.u16(273); g.u16(4); g.u64(3); g.u64(72);                      // 3 LONGs out of line
    g.u64(0);
    g.u32(5); g.u32(0xFFFFFFFFu); g.u32(9);
    Mem s(g.b);
    TIETIFFIFDReader r;
    int32_t n = 0;
    ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r)) << le;
    EXPECT_TRUE(r.IsBigTIFF);
    EXPECT_EQ(r.ReadInteger(256, 0, 0), 0x1122334455667788LL) << le;
    std::vector<int64_t> ar;
    ASSERT_EQ(r.ReadArrayIntegers(ar, 273), 3);
    EXPECT_EQ(ar, (std::vector<int64_t>{5, 4294967295LL, 9})) << le;
  }
}

TEST(TiffTags, WriterPlacesValuesAndReadsBack) {
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  s.WriteBuffer("II*\0\0\0\0\0\x01", 9);  // odd position: values must start aligned
  TIETIFFIFDWriter w;
  w.WriteString(s, 270, "abcde", aborting);
  w.WriteString(s, 305, "abcd", aborting);
  w.WriteString(s, 271, "", aborting);
  w.WriteMultiShort(s, 258, {8, 16}, aborting);
  w.WriteMultiShort(s, 259, {1, 2, 3}, aborting);
  w.WriteSingleRational(s, 282, 72.5, aborting);
  std::vector<intptr_t> only{283};
  w.WriteSingleRational(s, 296, 2, aborting, &only);  // not listed: nothing
  const uint32_t longs[2] = {0xFFFFFFFFu, 7};
  w.WriteMultiLongEx(s, 273, longs, 2, aborting);
  w.WriteWideString(s, 40091, u"Hi\u00e9", aborting);
  w.WriteWideString(s, 40092, u"x", aborting);
  w.WriteSingleLong(256, 640);
  ASSERT_EQ(w.Count(), 9);
  for (int i = 0; i < w.Count(); ++i) {
    const TTIFFTAG& t = *w.Tag(i);
    if (t.IdTag == 270) { EXPECT_EQ(t.DataNum, 6u); EXPECT_EQ(t.DataPos % 2, 0u); }
    if (t.IdTag == 305) { EXPECT_EQ(t.DataNum, 4u); EXPECT_EQ(std::memcmp(&t.DataPos, "abcd", 4), 0); }
    if (t.IdTag == 258) {
      EXPECT_EQ(t.DataPos, 8u | 16u << 16);
    }
    if (t.IdTag == 259) { EXPECT_EQ(t.DataNum, 3u); EXPECT_EQ(t.DataPos % 2, 0u); }
  }
  const int64_t ifd = w.WriteIFD(s, aborting);
  EXPECT_EQ(ifd % 2, 0);
  EXPECT_FALSE(aborting.load());
  s.SetPosition(4);
  const uint32_t ifd32 = uint32_t(ifd);
  s.WriteBuffer(&ifd32, 4);
  // Entries come out sorted.
  const uint8_t* m = static_cast<const uint8_t*>(s.Memory());
  for (int i = 1; i < w.Count(); ++i) {
    uint16_t a, b;
    std::memcpy(&a, m + ifd + 2 + 12 * (i - 1), 2);
    std::memcpy(&b, m + ifd + 2 + 12 * i, 2);
    EXPECT_LT(a, b);
  }
  s.SetPosition(0);
  TIETIFFIFDReader r;
  int32_t n = 0;
  ASSERT_TRUE(ReadTIFFHeaderAndIFD(s, n, 0, r));
  EXPECT_EQ(r.ReadString(270, true), "abcde");
  EXPECT_EQ(r.ReadString(305, true), "abcd");
  EXPECT_EQ(r.FindTAG(271), -1);
  EXPECT_EQ(r.ReadInteger(258, 1, 0), 16);
  EXPECT_EQ(r.ReadInteger(259, 2, 0), 3);
  EXPECT_DOUBLE_EQ(r.ReadRational(282, 0, 0), 72.5);
  EXPECT_EQ(r.FindTAG(296), -1);
  EXPECT_EQ(r.ReadInteger(273, 0, 0), 4294967295LL);
  EXPECT_EQ(r.ReadWideString(40091), u"Hi\u00e9");
  EXPECT_EQ(r.ReadWideString(40092), u"x");
  EXPECT_EQ(r.ReadInteger(256, 0, 0), 640);
}

namespace {

// A maker note: signature, optional header, an IFD of one SHORT and one 6-byte ASCII value,
// offsets per the layout.
std::vector<uint8_t> Note(const std::string& sig, bool le, int64_t notePos, int headerKind) {
  Bytes f{le, {}};
  for (char c : sig) f.u8(uint8_t(c));
  int64_t hdr = 0;
  if (headerKind == 1) {  // TIFF header inside the note
    hdr = int64_t(sig.size());
    f.header(8);
  } else if (headerKind == 2) {  // IFD offset (little-endian) right after the signature
    f.le = true;
    f.u32(uint32_t(sig.size() + 4));
    f.le = le;
  }
  const int64_t ifd = int64_t(f.b.size());
  f.u16(2);
  f.shortEntry(1, 0x1234);
  const int64_t valuePlace = ifd + 2 + 24 + 4;
  const int64_t pos = headerKind == 1 ? valuePlace - hdr : headerKind >= 2 ? valuePlace : valuePlace + notePos;
  f.entry(2, 2, 6, uint32_t(pos));
  f.u32(0);
  for (char c : std::string("Model", 6)) f.u8(uint8_t(c));
  return f.b;
}

}  // namespace

TEST(TiffTags, MakerNotesOfEachLayoutReadAndRewrite) {
  struct Case {
    std::string sig;
    int headerKind;  // 0 none, 1 TIFF header, 2 IFD offset, 3 offsets from the note's start
    bool exifLE;
    bool noteLE;
  } cases[] = {
      {std::string("SONY DSC \0\0\0", 12), 0, false, false},
      {std::string("Nikon\0\x02\x10\0\0", 10), 1, true, false},
      {std::string("Nikon\0\x02\x10\0\0", 10), 1, false, true},
      {std::string("QVC\0\0\0", 6), 0, true, false},
      {std::string("Panasonic\0\0\0", 12), 0, true, true},
      {std::string("FUJIFILM", 8), 2, false, true},  // little-endian whatever the EXIF order
      // Offsets from the EXIF data's start, as Panasonic's.
      {std::string("LEICA\0\0\0", 8), 0, true, true},
      {std::string("OLYMP\0\x02\0", 8), 0, false, false},
      {std::string("EPSON\0\x01\0", 8), 0, true, true},
      {"", 0, false, false},
      // Phone notes: a versioned header naming their order, offsets from the note's start.
      {std::string("Apple iOS\0\0\x01MM", 14), 3, true, false},
      // Notes naming their order after the signature, offsets as stream positions.
      {std::string("AOC\0MM", 6), 0, true, false},
      {std::string("AOC\0II", 6), 0, false, true},
      // A note without signature in the other order than its EXIF block (a camera that
      // writes its own notes little-endian): its entry count tells the order.
      {"", 0, false, true},
      {"", 0, true, false},
  };
  for (const auto& c : cases) {
    const int64_t notePos = 100;
    std::vector<uint8_t> file(notePos, 0);
    auto note = Note(c.sig, c.noteLE, notePos, c.headerKind);
    file.insert(file.end(), note.begin(), note.end());
    Mem s(file);
    s.SetPosition(notePos);
    TIETagsHandler h;
    // The note lies at notePos from the EXIF data's start (here the stream's).
    h.ReadFromStream(s, int32_t(note.size()), c.exifLE, notePos);
    ASSERT_TRUE(h.TagExists(1)) << c.sig;
    EXPECT_EQ(h.LittleEndian(), c.noteLE) << c.sig;
    EXPECT_EQ(h.GetInteger(1), 0x1234) << c.sig;
    EXPECT_EQ(h.GetString(2), "Model") << c.sig;
    EXPECT_EQ(h.UnparsedData(), note);

    TIETagsHandler copy;
    copy.Assign(&h);
    TMemoryStream out;
    out.WriteBuffer(file.data(), 37);
    const int32_t len = copy.WriteToStream(out, 37);
    ASSERT_GT(len, 0) << c.sig;
    out.SetPosition(37);
    TIETagsHandler back;
    // Our EXIF blocks are written little-endian.
    back.ReadFromStream(out, len, true, 37);
    EXPECT_EQ(back.GetInteger(1), 0x1234) << c.sig;
    EXPECT_EQ(back.GetString(2), "Model") << c.sig;
    EXPECT_EQ(back.MakerInfo().signature, c.sig);
  }
}

TEST(TiffTags, BrokenMakerNotesLeaveTheHandlerEmpty) {
  std::vector<std::vector<uint8_t>> notes;
  notes.push_back({0x05});
  Bytes big{true, {}};
  big.u16(257);
  for (int i = 0; i < 257; ++i) big.shortEntry(uint16_t(i + 1), 1);
  notes.push_back(big.b);
  Bytes fuji{true, {}};
  for (char c : std::string("FUJIFILM")) fuji.u8(uint8_t(c));
  fuji.u32(5000);  // IFD offset past the note
  fuji.u32(0);
  notes.push_back(fuji.b);
  for (const auto& n : notes) {
    Mem s(n);
    TIETagsHandler h;
    h.ReadFromStream(s, int32_t(n.size()), true, 0);
    EXPECT_EQ(h.Data().GetSize(), 0);
    // What could not be parsed is kept as it was read, to be carried back unchanged.
    EXPECT_EQ(h.UnparsedData(), n.size() > 1 ? n : std::vector<uint8_t>{});
    EXPECT_FALSE(h.TagExists(1));
  }
  // Each signature followed by garbage, and sizes larger than the stream: no reads
  // outside, nothing allocated beyond the bytes there.
  std::mt19937 rng(7);
  for (const auto& row : MakerNoteDeviceTable())
    for (int k = 0; k < 200; ++k) {
      std::vector<uint8_t> n(row.signature.begin(), row.signature.end());
      const int extra = int(rng() % 80);
      for (int i = 0; i < extra; ++i) n.push_back(uint8_t(rng()));
      Mem s(n);
      TIETagsHandler h;
      h.ReadFromStream(s, k % 2 ? 0x7FFFFFFF : int32_t(n.size()), k % 3 == 0, int64_t(rng() % 64));
      for (uint16_t t = 0; t < 8; ++t) {
        h.GetString(t);
        std::vector<int64_t> ar;
        h.GetIntegerArray(t, ar);
        h.GetRawData(t);
      }
      TMemoryStream out;
      h.WriteToStream(out, 0);
    }
}

TEST(TiffTags, OversizedMakerNoteIsDropped) {
  Bytes f{true, {}};
  f.u16(2);
  f.entry(1, 7, 40000, 30);
  f.entry(2, 7, 30000, 40030);
  f.u32(0);
  f.b.resize(70030, 0xAB);
  Mem s(f.b);
  TIETagsHandler h;
  h.ReadFromStream(s, int32_t(f.b.size()), true, 0);
  ASSERT_EQ(h.TagLength(1), 40000);
  ASSERT_EQ(h.TagLength(2), 30000);
  TMemoryStream out;
  out.WriteBuffer("xyz", 3);
  EXPECT_EQ(h.WriteToStream(out, 0), 0);
  EXPECT_EQ(out.GetPosition(), 3);
}

TEST(TiffTags, RelocatorMovesOutOfLineOffsets) {
  for (bool le : {true, false}) {
    const int64_t notePos = 20;
    std::vector<uint8_t> file(notePos, 0);
    auto note = Note(std::string("SONY DSC \0\0\0", 12), le, notePos, 0);
    file.insert(file.end(), note.begin(), note.end());
    Mem s(file);
    TIETagsHandlerRelocator rel(s, notePos, 300, le);
    rel.Relocate();
    // Now the note reads as if it lay 300 bytes further on.
    std::vector<uint8_t> moved(notePos + 300, 0);
    const uint8_t* m = static_cast<const uint8_t*>(s.Memory());
    moved.insert(moved.end(), m + notePos, m + file.size());
    Mem t(moved);
    t.SetPosition(notePos + 300);
    TIETagsHandler h;
    h.ReadFromStream(t, int32_t(note.size()), le, 0);
    EXPECT_EQ(h.GetString(2), "Model") << le;
    EXPECT_EQ(h.GetInteger(1), 0x1234) << le;
  }
}

TEST(TiffTags, SubIFDsThroughTheTagsReader) {
  Bytes f{false, {}};
  f.header(8);
  f.u16(2);
  f.shortEntry(256, 10);
  f.entry(34665, 4, 1, 40);  // EXIF IFD at 40
  f.u32(0);
  f.u16(0);
  f.u16(1);
  f.entry(33434, 5, 1, 58);
  f.u32(0);
  f.u32(1);
  f.u32(250);
  Mem s(f.b);
  auto top = TIETIFTagsReader::CreateFromStream(s, 0);
  ASSERT_TRUE(top->Loaded());
  EXPECT_EQ(top->GetInteger(256), 10);
  auto exif = TIETIFTagsReader::CreateFromIFD(*top, 34665);
  ASSERT_TRUE(exif->Loaded());
  EXPECT_DOUBLE_EQ(exif->GetRational(33434, 0), 0.004);
  auto none = TIETIFTagsReader::CreateFromIFD(*top, 34853);
  EXPECT_FALSE(none->Loaded());
}

}  // namespace tiff_tags_test
