/*
 * Exercises the stream helpers byte by byte: integers, doubles, text and headers read or written
 * in either byte order, hex conversion, IPTC headers, and two read-only streams. Most tests fill a
 * TMemoryStream from a hex string, run one helper, then check both the result and the stream
 * position, because a failed Try read must leave the position where it began. Helpers without the
 * Try prefix report a short read by raising EReadError, which Raised turns into comparable text.
 * The buffered file reader is checked by running the same seeks and reads on a memory stream with
 * equal contents.
 */
#include "metadata/Vesk.Exif.StreamHelper.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/metadata/MetadataTestSupport.h"
#include "tests/support/TestSupport.h"

namespace stream_helper_test {

namespace {

// The same bytes 12 34 must give 0x3412 as SmallEndian and 0x1234 as BigEndian. The position is
// set back to 0 by hand between reads, since a successful read moves it on.
TEST(ByteOrderTest, ReadersConvertOnlyForBigEndianAndShortReadsLeaveThePosition) {
  TMemoryStream s;
  Fill(s, Hex("12 34 56 78"));
  uint16_t w = 0;
  ASSERT_TRUE(TryReadWord(s, SmallEndian, w));
  EXPECT_EQ(w, 0x3412);
  s.SetPosition(0);
  ASSERT_TRUE(TryReadWord(s, BigEndian, w));
  EXPECT_EQ(w, 0x1234);
  s.SetPosition(0);
  uint32_t lw = 0;
  ASSERT_TRUE(TryReadLongWord(s, BigEndian, lw));
  EXPECT_EQ(lw, 0x12345678u);
  s.SetPosition(0);
  int32_t li = 0;
  ASSERT_TRUE(TryReadLongInt(s, SmallEndian, li));
  EXPECT_EQ(li, 0x78563412);

  // One byte short of each field: False, position back where the read began.
  struct Case {
    std::string bytes;
    // A start other than 0 tells a return to where the read began from a plain rewind to 0: four
    // bytes from position 1 leave three, one too few for a LongInt.
    int64_t start;
    std::function<bool(TStream&)> read;
  } cases[] = {
      {Hex("12"), 0, [](TStream& t) { uint16_t v; return TryReadWord(t, BigEndian, v); }},
      {Hex("00 12 34 56"), 1, [](TStream& t) { int32_t v; return TryReadLongInt(t, BigEndian, v); }},
      {Hex("12 34 56"), 0, [](TStream& t) { uint32_t v; return TryReadLongWord(t, SmallEndian, v); }},
      {Hex("00 00 00"), 2, [](TStream& t) { char b[2]; return TryReadBuffer(t, b, 2); }},
  };
  for (auto& c : cases) {
    Fill(s, c.bytes);
    s.SetPosition(c.start);
    EXPECT_FALSE(c.read(s));
    EXPECT_EQ(s.GetPosition(), c.start);
  }
  Fill(s, "");
  EXPECT_EQ(Raised([&] { ReadByte(s); }), "EReadError: Stream-Lesefehler");
  // Seven bytes, one short of a double. ReadDouble has no False to return, so it must raise
  // instead of handing back a partly filled value.
  Fill(s, Hex("00 00 00 00 00 00 F0"));
  EXPECT_EQ(Raised([&] { ReadDouble(s, BigEndian); }), "EReadError: Stream-Lesefehler");
}

// Values and orders are mixed in one stream, so a writer that emitted the wrong width would shift
// everything behind it. The fields take 2 + 2 + 4 + 4 bytes, which puts the double at offset 12.
TEST(ByteOrderTest, WritersAndReadersRoundTripInBothOrders) {
  TMemoryStream s;
  WriteWord(s, 0x1234, BigEndian);
  WriteSmallInt(s, -2, SmallEndian);
  WriteLongWord(s, 0xA1B2C3D4u, BigEndian);
  WriteLongInt(s, -3, SmallEndian);
  WriteDouble(s, 1.5, BigEndian);
  EXPECT_EQ(Contents(s), Hex("12 34 FE FF A1 B2 C3 D4 FD FF FF FF 3F F8 00 00 00 00 00 00"));
  s.SetPosition(12);
  EXPECT_EQ(ReadDouble(s, BigEndian), 1.5);
  EXPECT_EQ(SwapLongWord(0x11223344u), 0x44332211u);
  // The low byte 01 becomes the top one and the sign byte 80 the lowest, so a negative number
  // swaps to a positive one with no sign bits smeared in.
  EXPECT_EQ(SwapLongInt(int32_t(0x80000001u)), 0x01000080);
  EXPECT_EQ(SwapDouble(SwapDouble(-7.25)), -7.25);
}

// WriteWideChars takes UTF-8 and writes UTF-16 units with neither a byte order mark nor a
// terminator. For U+1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits give D83D and its
// lower ten DE00, and each unit is then stored in the requested order.
TEST(ByteOrderTest, TextWriters) {
  struct Case {
    std::string text;
    TEndianness order;
    std::string bytes;
  } cases[] = {
      {"A", BigEndian, Hex("00 41")},
      {"A", SmallEndian, Hex("41 00")},
      {"\xC3\xA9\xF0\x9F\x98\x80", BigEndian, Hex("00 E9 D8 3D DE 00")},  // é and a surrogate pair
      {"", BigEndian, ""},
  };
  for (auto& c : cases) {
    TMemoryStream s;
    WriteWideChars(s, c.text, c.order);
    EXPECT_EQ(Contents(s), c.bytes) << c.text;
  }
  TMemoryStream s;
  WriteUTF8Chars(s, "\xC3\xA9");
  WriteUTF8Chars(s, "<%s %d>", "x", 5);
  EXPECT_EQ(Contents(s), "\xC3\xA9<x 5>");
}

TEST(ByteOrderTest, TryReadHeaderRewindsOnMismatchOrWhenAsked) {
  TMemoryStream s;
  Fill(s, "ABCDEF");
  EXPECT_TRUE(TryReadHeader(s, "ABC", 3, false));
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetPosition(0);
  EXPECT_TRUE(TryReadHeader(s, "ABC", 3, true));
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_FALSE(TryReadHeader(s, "ABX", 3, false));
  EXPECT_EQ(s.GetPosition(), 0);
  // Only "EF" is left from position 4, so three bytes cannot be read. The bytes that are there do
  // match, yet the result is False and the position stays at 4.
  s.SetPosition(4);
  EXPECT_FALSE(TryReadHeader(s, "EFG", 3, false));  // short
  EXPECT_EQ(s.GetPosition(), 4);
}

// Lower-case digits are accepted but output is upper case. A digit left without a partner is
// dropped, so "ABC" gives the single byte AB. Unlike the Hex helper of these tests, HexToBinary
// refuses blanks, and its message quotes the whole input.
TEST(HexTest, BothDirections) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(BinToHexStr(bytes, 3), "00AB7F");
  EXPECT_EQ(BinToHexStr(bytes, 0), "");
  EXPECT_EQ(HexToBinary("00ab7f"), (TBytes{0x00, 0xAB, 0x7F}));
  EXPECT_EQ(HexToBinary("ABC"), (TBytes{0xAB}));
  EXPECT_EQ(HexToBinary(""), TBytes{});
  EXPECT_EQ(Raised([] { HexToBinary("0G"); }), "EInvalidOperation: Invalid hex string (0G)");
  EXPECT_EQ(Raised([] { HexToBinary("00 1"); }), "EInvalidOperation: Invalid hex string (00 1)");
}

// The read asks for 8 bytes and gets the 5 there are; buf starts zeroed, so it is still a
// terminated string. ChangeMemory has to reset the position, as the old one, 5, would lie beyond
// the new two-byte block. Even SetSize(0) is refused.
TEST(UserMemoryStreamTest, ReadsBorrowedMemoryAndRefusesEveryChange) {
  char a[] = "hello", b[] = "xy";
  TUserMemoryStream s(a, 5);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 5);
  EXPECT_STREQ(buf, "hello");
  s.ChangeMemory(b, 2);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(Raised([&] { s.WriteBuffer("z", 1); }), "EStreamError: Stream is read-only");
  EXPECT_EQ(Raised([&] { s.SetSize(10); }), "EStreamError: Stream is read-only");
  EXPECT_EQ(Raised([&] { s.SetSize(0); }), "EStreamError: Stream is read-only");
  EXPECT_STREQ(b, "xy");
}

// A header is 1C, record, tag and a big-endian 16-bit size. Read as a signed number, a size of -4,
// -2 or -1 says how many bytes of the real size follow: FF FC 00 01 00 00 means 65536 and makes
// the header 5 + 4 = 9 bytes long. Other sizes with the top bit set, such as 80 04, are refused.
TEST(IPTCHeaderTest, Cases) {
  struct Case {
    std::string bytes;
    bool ok;
    int section, tag, size;
    // Counted from the 1C byte, not from the start of the stream.
    int64_t posAfter;  // with AlwaysRewind clear
  } cases[] = {
      {Hex("1C 02 78 00 05"), true, 2, 120, 5, 5},
      {Hex("1C 02 78 FF FC 00 01 00 00"), true, 2, 120, 65536, 9},
      {Hex("1C 02 78 FF FE 01 02"), true, 2, 120, 0x0102, 7},
      {Hex("1C 02 78 FF FF 07"), true, 2, 120, 7, 6},
      {Hex("1C 01 5A 7F FF"), true, 1, 90, 0x7FFF, 5},
      {Hex("1C 0A 00 00 00"), false, 0, 0, 0, 0},      // record 10
      {Hex("1C 00 00 00 00"), false, 0, 0, 0, 0},      // record 0
      {Hex("1C 02 78 80 04 00 01 00 00"), false, 0, 0, 0, 0},  // the IIM form is not ours
      {Hex("1C 02 78 FF FC 80 00 00 00"), false, 0, 0, 0, 0},  // 2^31 does not fit
      {Hex("1C 02 78 FF FC 00 01"), false, 0, 0, 0, 0},        // extended size cut short
      {Hex("1D 02 78 00 05"), false, 0, 0, 0, 0},
      {Hex("1C 02 78 00"), false, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    for (bool rewind : {false, true}) {
      TMemoryStream s;
      // The leading "x" puts the header at 1, so that a rewind to 0 instead of to the header's
      // start is noticed.
      Fill(s, "x" + c.bytes);
      s.SetPosition(1);
      TIPTCTagHeader h;
      EXPECT_EQ(TryReadIPTCHeader(s, h, rewind), c.ok) << BinToHexStr(c.bytes.data(), int(c.bytes.size()));
      if (c.ok) {
        EXPECT_EQ(h.Section, c.section);
        EXPECT_EQ(h.TagID, c.tag);
        EXPECT_EQ(h.DataSize, c.size);
      }
      EXPECT_EQ(s.GetPosition(), 1 + (c.ok && !rewind ? c.posAfter : 0));
    }
  }
}

}  // namespace

namespace readertest {

// Reads and seeks of every size, in and across the buffer, at the end and beyond it, give
// the file's bytes exactly as a memory stream over them does.
TEST(BufferedFileReaderTest, GivesTheBytesAMemoryStreamGives) {
  testsupport::TempDir dir;
  const int32_t B = TBufferedFileReader::BufferSize;
  // Three full buffers and a partial one, so reads can end inside the last block as well as on a
  // block boundary.
  std::string bytes(size_t(3 * B + 123), '\0');
  uint32_t x = 12345;
  // A fixed-seed generator keeps the data the same on each run. Unsigned overflow wraps by
  // definition, and the top byte is taken because the low bits of such a generator repeat quickly.
  for (char& c : bytes) c = char((x = x * 1103515245u + 12345u) >> 24);
  const std::string file = dir.File("bytes.bin");
  testsupport::WriteFile(file, bytes);
  TBufferedFileReader r(file);
  TMemoryStream m;
  Fill(m, bytes);
  EXPECT_EQ(r.GetSize(), m.GetSize());
  struct Step {
    // Other negative values are passed to Seek: the -7 step checks that both streams answer it
    // alike.
    int64_t seekTo;  // -1: read on from where the last read ended
    int32_t count;
  } steps[] = {{0, 1},      {-1, 3},      {-1, B - 10}, {-1, 20},      {B - 1, 2},      {5, 2 * B + 7},
               {-1, B},     {3 * B, 200}, {-1, 5},      {3 * B + 200, 1}, {2 * B - 3, 6}, {B / 2, B},
               {-1, 4 * B}, {0, 0},       {-7, 3},      {B + 1, 1},    {1, B + 1},     {-1, 1}};
  // Order matters, because a -1 step depends on where the one before it ended. The first four
  // reads end at 1, 4, B - 6 and B + 14, so the fourth crosses offset B. The read at 3 * B asks
  // for 200 bytes where 123 are left, and 3 * B + 200 is beyond the end.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.seekTo) + " " + std::to_string(s.count));
    if (s.seekTo != -1) {
      EXPECT_EQ(r.Seek(s.seekTo, soBeginning), m.Seek(s.seekTo, soBeginning));
    }
    // Both buffers start with the same filler, so comparing them whole also shows a reader that
    // writes past the count it returns.
    std::string a(size_t(std::max(s.count, 0)), '\x55'), b = a;
    EXPECT_EQ(r.Read(a.data(), s.count), m.Read(b.data(), s.count));
    EXPECT_EQ(a, b);
    EXPECT_EQ(r.GetPosition(), m.GetPosition());
  }
  EXPECT_EQ(r.Seek(-4, soEnd), int64_t(bytes.size()) - 4);
  uint32_t last;
  r.ReadBuffer(&last, 4);
  EXPECT_EQ(std::memcmp(&last, bytes.data() + bytes.size() - 4, 4), 0);
  EXPECT_EQ(Raised([&] { r.ReadBuffer(&last, 1); }), "EReadError: Stream-Lesefehler");
  EXPECT_EQ(Raised([&] { r.WriteBuffer("z", 1); }), "EStreamError: Stream is read-only");
  EXPECT_EQ(Raised([&] { r.SetSize(0); }), "EStreamError: Stream is read-only");
  EXPECT_THROW(TBufferedFileReader(dir.File("missing.bin")), EFOpenError);
}

}  // namespace readertest

}  // namespace stream_helper_test
