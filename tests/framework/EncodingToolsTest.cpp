/*
 * Checks the EncodingTools conversions between UTF-8, UTF-16, Windows-1252 and Latin-1, and the
 * TEncoding objects built around them. UTF-8 is the hub: tests convert from it or to it, often in
 * both directions, and compare exact bytes. Many comparisons go through a hex dump, so a mismatch
 * prints readable digits instead of broken text. The tests share only constants and two hex
 * helpers, so they can run in any order.
 */
#include "framework/EncodingTools.h"

#include <gtest/gtest.h>

#include <string>

namespace encoding_tools_test {

using namespace std::string_literals;
using namespace EncodingTools;

namespace {

// The cast to uint8_t matters where char is signed: byte 0xE4 would otherwise be negative and its
// shifted value would index before the digit table.
std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (char c : s) {
    r += d[uint8_t(c) >> 4];
    r += d[uint8_t(c) & 15];
  }
  return r;
}

// Reads two digits per byte, so "41c3" gives the bytes 41 C3. A leftover single digit is dropped,
// and std::stoi throws if a pair does not start with a hex digit.
std::string Unhex(std::string_view h) {
  std::string r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return r;
}

const std::string FFFD = "\xEF\xBF\xBD";

// Every byte 00..FF decoded as Windows-1252, produced by an independent codec (the five
// undefined bytes kept as the control characters of the same number).
const char* const kCp1252AllBytesUtf8 =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
    "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
    "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7fe282acc281e2809ac692e2809ee280a6"
    "e280a0e280a1cb86e280b0c5a0e280b9c592c28dc5bdc28fc290e28098e28099e2809ce2809de280a2e28093e28094cb"
    "9ce284a2c5a1e280bac593c29dc5bec5b8c2a0c2a1c2a2c2a3c2a4c2a5c2a6c2a7c2a8c2a9c2aac2abc2acc2adc2aec2"
    "afc2b0c2b1c2b2c2b3c2b4c2b5c2b6c2b7c2b8c2b9c2bac2bbc2bcc2bdc2bec2bfc380c381c382c383c384c385c386c3"
    "87c388c389c38ac38bc38cc38dc38ec38fc390c391c392c393c394c395c396c397c398c399c39ac39bc39cc39dc39ec3"
    "9fc3a0c3a1c3a2c3a3c3a4c3a5c3a6c3a7c3a8c3a9c3aac3abc3acc3adc3aec3afc3b0c3b1c3b2c3b3c3b4c3b5c3b6c3"
    "b7c3b8c3b9c3bac3bbc3bcc3bdc3bec3bf";

// The input is built byte by byte because it contains NUL, which would end a C string. The way
// back can restore all 256 bytes only because the undefined ones map to distinct characters, for
// example 81 to C2 81.
TEST(EncodingToolsTest, Windows1252AllBytesMatchReferenceAndRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::string utf8 = Windows1252ToUTF8(all);
  EXPECT_EQ(Hex(utf8), kCp1252AllBytesUtf8);
  EXPECT_TRUE(IsWellFormedUTF8(utf8));
  EXPECT_EQ(UTF8ToWindows1252(utf8), all);
}

TEST(EncodingToolsTest, UTF8ToWindows1252ReplacesUnmappable) {
  // Some literals are split, as in "\x9F" "e", because a hex escape takes every hex digit that
  // follows; joined, the e would become part of the escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC 5", "\x80 5"},              // euro sign
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},  // umlaut, sharp s
      {"\xE4\xB8\xAD", "?"},                     // CJK: one character, one '?'
      {"a\xF0\x9F\x98\x80" "b", "a?b"},          // outside the BMP: one '?'
      {"a\xFF" "b", "a?b"},                      // malformed byte
      {"\xC5\x92\xC5\x93", "\x8C\x9C"},          // Œ œ
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(UTF8ToWindows1252(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST(EncodingToolsTest, UTF16RoundTripsIncludingSupplementaryPlanes) {
  const std::string text = "A\xE2\x82\xAC\xF0\x9F\x98\x80z";  // A € 😀 z
  // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give D83D and
  // lower ten bits DE00. Little endian stores that as 3d d8 00 de.
  EXPECT_EQ(Hex(UTF8ToUTF16LE(text)), "4100ac203dd800de7a00");
  EXPECT_EQ(Hex(UTF8ToUTF16BE(text)), "004120acd83dde00007a");
  EXPECT_EQ(UTF16LEToUTF8(UTF8ToUTF16LE(text)), text);
  EXPECT_EQ(UTF16BEToUTF8(UTF8ToUTF16BE(text)), text);
  std::u16string u = UTF8ToUTF16(text);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(u, (std::u16string{u'A', 0x20AC, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(UTF16ToUTF8(u), text);
  EXPECT_EQ(UTF16ToUTF8(u""), "");
}

TEST(EncodingToolsTest, InvalidUTF16BecomesReplacementCharacter) {
  // A bad unit costs one replacement and must not swallow its neighbour: in D83D D83D DE00 the
  // first unit is replaced, while the second still pairs up to give U+1F600.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {{0xD83D}, FFFD},                          // lone high surrogate at the end
      {{0xDE00, u'a'}, FFFD + "a"},               // lone low surrogate
      {{0xD83D, u'a'}, FFFD + "a"},               // high surrogate without its partner
      {{0xD83D, 0xD83D, 0xDE00}, FFFD + "\xF0\x9F\x98\x80"},
      {{0xFEFF, u'x'}, "\xEF\xBB\xBFx"},          // a mark is a character here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(UTF16ToUTF8(c.in)), Hex(c.out));
    std::string le, be;
    // Shifts and masks fix the byte order regardless of the host, so the same cases also drive
    // both byte-based decoders.
    for (char16_t x : c.in) {
      le += char(x & 0xFF), le += char(x >> 8);
      be += char(x >> 8), be += char(x & 0xFF);
    }
    EXPECT_EQ(Hex(UTF16LEToUTF8(le)), Hex(c.out));
    EXPECT_EQ(Hex(UTF16BEToUTF8(be)), Hex(c.out));
  }
  // An odd trailing byte cannot be a code unit.
  EXPECT_EQ(UTF16LEToUTF8("a\0b"s), "a" + FFFD);
  // The s suffix keeps the embedded NULs; a plain literal would convert to an empty string here.
  EXPECT_EQ(UTF16BEToUTF8("\0a\0"s), "a" + FFFD);
}

// Bytes that begin a valid sequence share one replacement, so E2 82 before "A" yields one. ED A0
// 80 yields three, because A0 may not follow ED and neither remaining byte can start a character.
TEST(EncodingToolsTest, MalformedUTF8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x80", FFFD},
      {"\xC3", FFFD},
      {"\xE2\x82" "A", FFFD + "A"},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},  // surrogate encoded in UTF-8
      {"\xC0\xAF", FFFD + FFFD},             // overlong '/'
      {"\xE0\x80\x80", FFFD + FFFD + FFFD},  // overlong NUL
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF0\x9F\x98", FFFD},                // truncated 4-byte form
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(SanitizeUTF8(c.in)), Hex(c.out)) << Hex(c.in);
    // Holds because sanitizing leaves well-formed text untouched and changes every malformed case.
    EXPECT_EQ(IsWellFormedUTF8(c.in), c.in == c.out) << Hex(c.in);
    EXPECT_EQ(UTF16ToUTF8(UTF8ToUTF16(c.in)), c.out) << Hex(c.in);
  }
}

// Byte 80 becomes U+0080 here, whereas Windows-1252 makes it the euro sign. That sign has no
// Latin-1 byte, so its three UTF-8 bytes turn into a single '?'.
TEST(EncodingToolsTest, Latin1TakesEachByteAsItsOwnCharacter) {
  EXPECT_EQ(Latin1ToUTF8("a\x80\xE9"), "a\xC2\x80\xC3\xA9");
  EXPECT_EQ(UTF8ToLatin1("a\xC2\x80\xC3\xA9\xE2\x82\xAC"), "a\x80\xE9?");
}

TEST(EncodingToolsTest, EncodingObjectsAndPreambles) {
  EXPECT_EQ(TEncoding::UTF8().GetPreamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(TEncoding::UTF8NoBOM().GetPreamble(), "");
  EXPECT_NE(dynamic_cast<const TUTF8EncodingNoBOM*>(&TEncoding::UTF8NoBOM()), nullptr);
  EXPECT_EQ(TEncoding::Unicode().GetPreamble(), "\xFF\xFE");
  EXPECT_EQ(TEncoding::BigEndianUnicode().GetPreamble(), "\xFE\xFF");
  EXPECT_EQ(TEncoding::ANSI().GetPreamble(), "");
  // Compares addresses: both accessors must return the same object, not merely equal ones.
  EXPECT_EQ(&TEncoding::Default(), &TEncoding::ANSI());
  EXPECT_EQ(TEncoding::UTF8NoBOM().GetBytes("\xC3\xA4"), "\xC3\xA4");
  EXPECT_EQ(TEncoding::ANSI().GetBytes("\xC3\xA4"), "\xE4");
  // GetBytes leaves out the preamble, so a writer that wants FF FE has to add it separately.
  EXPECT_EQ(TEncoding::Unicode().GetBytes("h"), "h\0"s);
}

TEST(EncodingToolsTest, DecodeFollowsMarkOrGivenEncoding) {
  struct Case {
    // A null encoding lets the mark decide. A given encoding drops a leading mark of its own kind,
    // even UTF8NoBOM with its empty preamble, but ANSI decodes EF BB BF as three ordinary
    // characters.
    const TEncoding* enc;
    std::string bytes, text;
  } cases[] = {
      {nullptr, "\xEF\xBB\xBFh\xC3\xA4", "h\xC3\xA4"},
      {nullptr, "\xFF\xFEh\0"s, "h"},
      {nullptr, "\xFE\xFF\0h"s, "h"},
      {nullptr, "h\xE4", "h\xC3\xA4"},  // no mark: system code page
      {nullptr, "", ""},
      {&TEncoding::UTF8NoBOM(), "\xEF\xBB\xBFx", "x"},
      {&TEncoding::UTF8(), "x\xC3\xA4", "x\xC3\xA4"},
      {&TEncoding::ANSI(), "\xEF\xBB\xBF", "\xC3\xAF\xC2\xBB\xC2\xBF"},  // given encoding wins
      {&TEncoding::Unicode(), "h\0"s, "h"},
      {&TEncoding::Unicode(), "\xFF\xFEh\0"s, "h"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(TEncoding::Decode(c.bytes, c.enc)), Hex(c.text)) << Hex(c.bytes);
  // Starts at a nonzero value to prove that DetectBOM resets the length when it finds no mark.
  size_t len = 99;
  EXPECT_EQ(TEncoding::DetectBOM("abc", len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(TEncoding::DetectBOM("\xEF\xBB", len), nullptr);
}

TEST(EncodingToolsTest, DecodeUTF8AdvancesOverEachCodePoint) {
  std::string s = Unhex("41c3a9e282acf09f9880");
  size_t i = 0;
  char32_t cp;
  std::u32string got;
  while (i < s.size()) {
    // DecodeUTF8 moves i past the character it read, here 0, 1, 3, 6, 10. ASSERT rather than
    // EXPECT leaves the test at the first failure, so the loop cannot spin on a position that
    // fails to decode.
    ASSERT_TRUE(DecodeUTF8(s, i, cp));
    got += cp;
  }
  EXPECT_EQ(got, (std::u32string{0x41, 0xE9, 0x20AC, 0x1F600}));
  std::string out;
  // A surrogate and a value above 10FFFF are not encodable characters, so each is appended as
  // U+FFFD.
  AppendUTF8(out, 0xD800);
  AppendUTF8(out, 0x110000);
  EXPECT_EQ(out, FFFD + FFFD);
}

}  // namespace

}  // namespace encoding_tools_test
