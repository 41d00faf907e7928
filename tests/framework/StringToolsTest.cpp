/*
 * Checks text and GUID helpers against small tables of inputs and expected results: splitting and
 * counting lines, cutting text into pieces and blocks, UTF-8 validation, loading and saving text
 * with and without byte order marks, and the order and creation of GUIDs. Two small helpers turn
 * lists and enumerators into vectors, so a whole result is compared at once. Non-ASCII text is
 * spelled as escaped bytes, so the expected values show exactly what is stored. Within a file test
 * the saves build on each other: each step starts from the content the one before it left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/GUIDTools.h"
#include "framework/Scripting.StringTools.h"
#include "framework/StreamImp.h"
#include "framework/StringEnumerator.h"
#include "framework/StringTools.h"
#include "tests/support/TestSupport.h"

namespace string_tools_test {

using namespace std::string_literals;

namespace {

using V = std::vector<std::string>;

// Copies by index, so the comparison covers the order and the number of items as well as their
// text.
V Items(IStringList& l) {
  V r;
  for (int32_t i = 0; i < l.GetCount(); ++i) r.push_back(l.Get(i));
  return r;
}

// Runs the enumerator to its end; an enumerator that never reported its end would hang here rather
// than fail.
V Collect(const IPtr<IEnumeratorWrapper<std::string>>& e) {
  V r;
  for (const std::string& s : Enumerate(e)) r.push_back(s);
  return r;
}

TEST(StringToolsTest, CountLinesAndGetLine) {
  struct Case {
    std::string text;
    int32_t lines;
  } cases[] = {
      {"", 0}, {"a", 1}, {"a\r\n", 1}, {"a\r\nb", 2}, {"\r\n", 1}, {"\r\n\r\n", 2}, {"a\nb", 1}, {"a\r\n\r\nb", 3},
  };
  // A closing CR LF ends the last line and opens no new one: "a\r\n" counts 1, "a\r\nb" counts 2.
  // A lone LF is ordinary text, so "a\nb" counts 1.
  for (const auto& c : cases) EXPECT_EQ(CountLines(c.text), c.lines) << c.text;

  const std::string t = "a\r\nb";
  EXPECT_EQ(GetLine(t, 0), "a");
  EXPECT_EQ(GetLine(t, 1), "b");
  EXPECT_EQ(GetLine(t, 2), "");
  // A negative index is taken as the first line, while an index past the end gives empty text.
  EXPECT_EQ(GetLine(t, -3), "a");
  EXPECT_EQ(GetLine("x\r\n\r\ny", 1), "");
  EXPECT_EQ(GetLine("x\r\n\r\ny", 2), "y");
  EXPECT_EQ(GetLine("a\nb\r\nc", 0), "a\nb");  // only CR LF separates lines
  EXPECT_EQ(GetLine("a\r\n", 1), "");
}

TEST(StringToolsTest, StripLeadingChars) {
  EXPECT_EQ(StripLeadingChars("///a/b", '/'), "a/b");
  EXPECT_EQ(StripLeadingChars("a//", '/'), "a//");
  EXPECT_EQ(StripLeadingChars("////", '/'), "");
  EXPECT_EQ(StripLeadingChars("", '/'), "");
}

TEST(StringToolsTest, SplitToStringList) {
  struct Case {
    std::string text, sep;
    bool skipEmpty;
    V items;
  } cases[] = {
      {"a,,b,", ",", false, {"a", "", "b"}},
      {"a,,b,", ",", true, {"a", "b"}},
      {",a", ",", false, {"", "a"}},
      {",a", ",", true, {"a"}},
      {"a::b::", "::", false, {"a", "b"}},
      {"aXbxc", "x", false, {"aXb", "c"}},  // case-sensitive
      {"a,b", "", false, {"a,b"}},         // empty separator: the whole text
      {"", ",", false, {}},
      {"", "", false, {}},
      {",", ",", false, {""}},
  };
  // A separator at the very end adds no empty item: "a,,b," gives a, empty, b, and "," gives one
  // empty item, not two. Separators at the start or side by side do give empty items unless
  // skipEmpty is set.
  for (const auto& c : cases) {
    IPtr<IStringList> l = SplitToStringList(c.text, c.sep, c.skipEmpty);
    EXPECT_EQ(Items(*l), c.items) << c.text << " / " << c.sep << " / " << c.skipEmpty;
    // A sorted list would lose the order the items had in the text.
    EXPECT_FALSE(l->GetSorted());
  }
}

TEST(StringEnumeratorTest, SplitPieces) {
  struct Case {
    std::string content, sep;
    bool includeSep;
    V pieces;
  } cases[] = {
      {"a,,b", ",", false, {"a", "", "b"}},
      {"a,b,", ",", false, {"a", "b"}},
      {",a", ",", false, {"", "a"}},
      {"", ",", false, {}},
      {"a,b", ",", true, {"a,", "b"}},
      {"a<>b<>", "<>", true, {"a<>", "b<>"}},
      {"abc", "", false, {"abc"}},
      {"abc", "x", false, {"abc"}},
  };
  // With includeSep the separator stays at the end of the piece it closes, so "a,b" gives "a," and
  // "b". An empty separator, or one that does not occur, gives the content as one piece.
  for (const auto& c : cases) EXPECT_EQ(Collect(EnumerateSplit(c.content, c.sep, c.includeSep)), c.pieces) << c.content;
  // After the end it stays at the end.
  IPtr<IInterfacedEnumerator<std::string>> e(New<TSplitEnumerator>("a", ",", false));
  // The enumerator starts before the first piece, so the first MoveNext lands on "a" and the
  // second finds the end.
  EXPECT_TRUE(e->MoveNext());
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(e->MoveNext());
}

TEST(StringEnumeratorTest, BlocksAndFirstBlock) {
  struct Case {
    std::string content, begin, end;
    bool include;
    V blocks;
  } cases[] = {
      {"x[1]y[2]", "[", "]", false, {"1", "2"}},
      {"x[1]y[2]", "[", "]", true, {"[1]", "[2]"}},
      {"<a<b>c>", "<", ">", false, {"a<b"}},  // blocks do not nest
      {"{{a}}{{}}", "{{", "}}", false, {"a", ""}},
      {"[open", "[", "]", false, {}},
      {"none", "[", "]", false, {}},
      {"a[]b", "", "]", false, {}},
      {"]x[", "[", "]", false, {}},
  };
  // A block runs from a begin mark to the next end mark, and the search goes on behind it:
  // "<a<b>c>" gives "a<b", and the rest "c>" has no begin mark. A block without an end, or an
  // empty begin mark, gives nothing.
  for (const auto& c : cases)
    EXPECT_EQ(Collect(EnumerateBlocks(c.content, c.begin, c.end, c.include)), c.blocks) << c.content;
  EXPECT_EQ(ExtractFirstBlock("x[1]y[2]", "[", "]"), "1");
  EXPECT_EQ(ExtractFirstBlock("x[1y", "[", "]"), "");
  EXPECT_EQ(ExtractFirstBlock("x]1[y", "[", "]"), "");
  // The same mark may open and close a block, because the end is searched for behind the begin
  // mark.
  EXPECT_EQ(ExtractFirstBlock("%name%", "%", "%"), "name");
}

TEST(StringToolsTest, IsValidUTF8) {
  using B = std::vector<uint8_t>;
  // The check is structural: the leading one bits of a lead byte say how many continuation bytes
  // must follow. 0xC3 is 11000011, two ones, so one byte follows; 0xFF has eight ones, so seven
  // follow. Text ending while bytes are still due is invalid.
  struct Case {
    B bytes;
    bool skipMark, valid;
  } cases[] = {
      {{0xC3, 0xA9}, false, true},
      {{0xC3}, false, false},
      {{0xA9}, false, false},
      {{}, false, false},
      {{'a', 'b'}, false, true},
      {{0xC3, 0xA9, 0xA9}, false, false},  // a continuation byte too many
      {{0xC3, 'a'}, false, false},         // sequence cut short
      {{0xC3, 0xC3, 0xA9}, false, false},  // lead byte while one is still needed
      {{0xC0, 0x80}, false, true},         // overlong forms are not rejected
      {{0xED, 0xA0, 0x80}, false, true},   // nor surrogates
      {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, true},  // FF wants seven
      {{0xFF, 0x80}, false, false},
      {{0xEF, 0xBB, 0xBF, 0xC3, 0xA9}, true, true},
      {{0xEF, 0xBB, 0xBF, 0xA9}, true, false},
      {{0xA9, 0xA9, 0xA9, 'a'}, true, true},  // the first three bytes are not examined
      {{0xEF, 0xBB}, true, true},             // nothing left to examine
  };
  for (const auto& c : cases) {
    // An empty range is invalid by itself, yet a range of at most three bytes with skipMark set
    // counts as valid, as the {0xEF, 0xBB} case shows.
    EXPECT_EQ(IsValidUTF8Bytes(c.bytes, 0, int32_t(c.bytes.size()), c.skipMark), c.valid)
        << testing::PrintToString(c.bytes) << " skip=" << c.skipMark;
  }
  const B b = {'x', 0xC3, 0xA9, 0xA9};
  // The numbers are a start index and a length: 1 and 2 pick C3 A9, a whole sequence. Length 3
  // adds a second A9 that no lead byte asked for.
  EXPECT_TRUE(IsValidUTF8Bytes(b, 1, 2, false));
  EXPECT_FALSE(IsValidUTF8Bytes(b, 1, 3, false));
  // Start 2 plus length 5 is 7, beyond the four bytes; the range check answers false instead of
  // reading there.
  EXPECT_FALSE(IsValidUTF8Bytes(b, 2, 5, false));   // beyond the array
  EXPECT_FALSE(IsValidUTF8Bytes(b, -1, 2, false));  // before it
  EXPECT_FALSE(IsValidUTF8Buffer(nullptr, 0, 4, false));
  // The buffer form must not add 99 to the pointer, since that would read far outside this short
  // literal.
  EXPECT_TRUE(IsValidUTF8Buffer("abc", 99, 3, false));
}

TEST(StringToolsTest, TryLoadTextFromStream) {
  struct Case {
    std::string bytes;
    const TEncoding* enc;
    std::string text;
  } cases[] = {
      {"a\nb", nullptr, "a\r\nb\r\n"},
      {"a\r\nb\r\n", nullptr, "a\r\nb\r\n"},
      {"\xE4", nullptr, "\xC3\xA4\r\n"},
      {"\xEF\xBB\xBF\xC3\xA4", nullptr, "\xC3\xA4\r\n"},
      {"\xC3\xA4", &TEncoding::UTF8NoBOM(), "\xC3\xA4\r\n"},
      {"x\0y\0"s, &TEncoding::Unicode(), "xy\r\n"},
      {"", nullptr, ""},
  };
  // Loading turns line breaks into CR LF and closes the last line with one, so "a\nb" becomes
  // "a\r\nb\r\n"; an empty stream stays empty. With no encoding given, the mark decides, and the
  // unmarked byte E4 is read as ANSI.
  for (const auto& c : cases) {
    TMemoryStream ms;
    if (!c.bytes.empty()) ms.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    // Writing left the position behind the last byte.
    ms.SetPosition(0);
    // Old content shows whether the call really replaces the text, above all in the empty case.
    std::string text = "stale";
    EXPECT_TRUE(TryLoadTextFromStream(ms, c.enc, text));
    EXPECT_EQ(text, c.text);
  }
  // A stream that fails to read gives false and empty text.
  class TFailing : public TMemoryStream {
   public:
    int32_t Read(void*, int32_t) override { throw EReadError(RTLConsts::SReadError); }
  } failing;
  // With a size of 4 there is something to read, so the loader gets to the Read that throws; the
  // exception must not reach the caller.
  failing.SetSize(4);
  std::string text = "stale";
  EXPECT_FALSE(TryLoadTextFromStream(failing, nullptr, text));
  EXPECT_EQ(text, "");
}

TEST(ScriptingStringToolsTest, LoadStringFromStreamHonoursMarksAndKeepsLineBreaks) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA4\n", "h\xC3\xA4\n"},  // UTF-8 mark skipped, no U+FEFF
      {"h\xE4\r", "h\xC3\xA4\r"},                  // no mark: Windows-1252
      {"\xFF\xFE" "a\0\xE4\0"s, "a\xC3\xA4"},      // UTF-16LE
      {"\xFE\xFF\0a\0\xE4"s, "a\xC3\xA4"},         // UTF-16BE
      {"\x80", "\xE2\x82\xAC"},                    // euro sign
  };
  for (const auto& c : cases) {
    TMemoryStream ms;
    ms.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    ms.SetPosition(0);
    std::string text;
    EXPECT_TRUE(TScriptingStringTools::LoadStringFromStream(ms, text));
    // The text comes back as it was: unlike TryLoadTextFromStream, this call neither changes line
    // breaks nor adds a closing one.
    EXPECT_EQ(text, c.text);
  }
  // From the current position; and through an IStream.
  IPtr<IStream> s(New<TMemoryStreamImp>());
  // Eleven bytes: four of "skip", three of the mark, four of "rest". From position 4 the mark is
  // the first thing read, so it is recognised and dropped.
  s->WriteBuffer("skip\xEF\xBB\xBFrest", 11);
  s->SetPosition(4);
  std::string text;
  EXPECT_TRUE(TScriptingStringTools::LoadStringFromStream(s.get(), text));
  EXPECT_EQ(text, "rest");
  // The cast selects the overload that takes an IStream pointer. A null stream gives false and
  // clears the text left by the load before.
  EXPECT_FALSE(TScriptingStringTools::LoadStringFromStream(static_cast<IStream*>(nullptr), text));
  EXPECT_EQ(text, "");
}

TEST(ScriptingStringToolsTest, SaveStringToFileWithAndWithoutMarkAndAppend) {
  testsupport::TempDir dir;
  const std::string f = dir.File("out.txt");
  // The two flags are append and write a mark, in this order.
  EXPECT_TRUE(TScriptingStringTools::SaveStringToFile("h\xC3\xA4", f, false, true));
  EXPECT_EQ(testsupport::ReadFile(f), "\xEF\xBB\xBFh\xC3\xA4");
  EXPECT_TRUE(TScriptingStringTools::SaveStringToFile("new", f, false, false));
  EXPECT_EQ(testsupport::ReadFile(f), "new");
  EXPECT_TRUE(TScriptingStringTools::SaveStringToFile("+more", f, true, false));
  EXPECT_EQ(testsupport::ReadFile(f), "new+more");
  // The old text is decoded by its mark and written again as UTF-8.
  testsupport::WriteFile(f, "\xFF\xFE" "a\0"s);
  EXPECT_TRUE(TScriptingStringTools::SaveStringToFile("b", f, true, true));
  // The literal is split because a hex escape swallows every hex digit behind it: "\xBFab" would
  // be read as a single escape.
  EXPECT_EQ(testsupport::ReadFile(f), "\xEF\xBB\xBF" "ab");
  // Appending to a file that does not exist yet.
  const std::string g = dir.File("fresh.txt");
  EXPECT_TRUE(TScriptingStringTools::SaveStringToFile("x", g, true, false));
  EXPECT_EQ(testsupport::ReadFile(g), "x");

  std::string loaded;
  testsupport::WriteFile(f, "l1\nl2");
  EXPECT_TRUE(TScriptingStringTools::LoadStringFromFile(f, loaded));
  // Loading from a file changes line breaks as TryLoadTextFromStream does: the LF becomes CR LF
  // and the last line is closed.
  EXPECT_EQ(loaded, "l1\r\nl2\r\n");
  EXPECT_FALSE(TScriptingStringTools::LoadStringFromFile(dir.File("missing"), loaded));
  EXPECT_EQ(loaded, "");
}

TEST(ScriptingStringToolsTest, FailedSaveLeavesNoTraceAndTheTargetIntact) {
  testsupport::TempDir dir;
  // Missing folders are not created; the folder listing below would show "no" otherwise.
  EXPECT_FALSE(TScriptingStringTools::SaveStringToFile("x", dir.File("no/such/folder.txt"), false, false));
  // A folder in the way of the rename: the save fails and no temporary file remains.
  std::filesystem::create_directory(dir.Path() / "taken");
  testsupport::WriteFile(dir.Path() / "taken" / "inside", "keep");
  EXPECT_FALSE(TScriptingStringTools::SaveStringToFile("x", dir.File("taken"), false, false));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
  // Comparing the whole listing finds a leftover file whatever its name is.
  EXPECT_EQ(names, (std::set<std::string>{"taken"}));
  EXPECT_EQ(testsupport::ReadFile(dir.Path() / "taken" / "inside"), "keep");
}

TEST(GUIDToolsTest, CompareGUIDsReadsLittleEndianWordsInMemoryOrder) {
  struct Case {
    TGUID a, b;
    int sign;
  } cases[] = {
      {"{00000001-0000-0000-0000-000000000000}"_guid, "{00000100-0000-0000-0000-000000000000}"_guid, -1},
      {"{00010000-0000-0000-0000-000000000000}"_guid, "{0000FFFF-0000-0000-0000-000000000000}"_guid, -1},
      {"{00000000-0001-0000-0000-000000000000}"_guid, "{00000000-0000-FFFF-0000-000000000000}"_guid, 1},
      {"{00000000-0000-0000-0100-000000000000}"_guid, "{00000000-0000-0000-0001-000000000000}"_guid, -1},
      {"{00000000-0000-0000-0000-0000000000FF}"_guid, "{00000000-0000-0000-0000-000000000100}"_guid, 1},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}"_guid, "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"_guid, 0},
  };
  // The GUIDs are compared as little-endian 16-bit words. 00000001 starts with the bytes 01 00,
  // word 1; 00000100 starts with 00 01, word 256; so the first is smaller. In the last group 00FF
  // is word 0xFF00 and 0100 is word 1, the reverse of their printed order.
  for (const auto& c : cases) {
    int r = CompareGUIDs(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since its size varies with the words that differ.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.ToString() << " " << c.b.ToString();
    EXPECT_EQ(GUIDTools::Comparer()->Compare(c.b, c.a), -r);
  }
  // The result is the difference of the first unequal words, here 0xFFFF - 0. It needs more than
  // 16 bits, as a signed 16-bit value would turn it into -1.
  EXPECT_EQ(CompareGUIDs("{0000FFFF-0000-0000-0000-000000000000}"_guid, "{00000000-0000-0000-0000-000000000000}"_guid),
            0xFFFF);
}

TEST(GUIDToolsTest, NewGUIDMakesRandomVersion4GUIDs) {
  TGUID a, b;
  EXPECT_EQ(NewGUID(a), S_OK);
  EXPECT_EQ(NewGUID(b), S_OK);
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.IsNull());
  // The top four bits of D3 hold the version, and the top two bits of D4[0] must be binary 10, the
  // variant of standard GUIDs.
  EXPECT_EQ(a.D3 >> 12, 4);
  EXPECT_EQ(a.D4[0] & 0xC0, 0x80);
}

}  // namespace

// Appending to a file this routine wrote without a mark keeps its UTF-8 text as it is: the
// old bytes are not taken for text in the ANSI code page and encoded a second time.
TEST(ScriptingStringToolsTest, AppendingKeepsUTF8TextWrittenWithoutAMark) {
  testsupport::TempDir dir;
  const std::string f = dir.File("log.txt");
  ASSERT_TRUE(TScriptingStringTools::SaveStringToFile("gr\xC3\xBC\xC3\x9F", f, false, false));
  ASSERT_TRUE(TScriptingStringTools::SaveStringToFile(" \xE2\x82\xAC", f, true, false));
  // The third save reads back what the second one wrote. Had C3 BC been taken for ANSI text, it
  // would have come back as C3 83 C2 BC.
  ASSERT_TRUE(TScriptingStringTools::SaveStringToFile("!", f, true, false));
  EXPECT_EQ(testsupport::ReadFile(f), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC!");
  // Bytes that are no UTF-8 are still read in the ANSI code page.
  testsupport::WriteFile(f, "\xE4");
  // E4 opens a three-byte sequence that never comes, so the file is not valid UTF-8. Read as ANSI
  // it is U+00E4, which is written back as C3 A4.
  ASSERT_TRUE(TScriptingStringTools::SaveStringToFile("b", f, true, false));
  EXPECT_EQ(testsupport::ReadFile(f), "\xC3\xA4" "b");
}

}  // namespace string_tools_test
