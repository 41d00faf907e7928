// EXIF tags and sections: typed reads and writes, the edit rule of plain sections, text
// forms, date-times with their sub-seconds, the TIFF image filter and enumeration.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "metadata/Vesk.Exif.Data.h"
#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace exif_sections_test {

namespace {

// EXIF data with plain sections (only layout-keeping edits), loadable from a block.
struct TPlainExifData : TCustomExifData {
  // Copies the built bytes into a memory stream and hands it to the base loader, so a test can
  // fill the plain class straight from the output of TTiffBuilder::Build.
  void Load(const std::string& Tiff) {
    TMemoryStream s;
    Fill(s, Tiff);
    LoadFromTiffStream(s, false);
  }
};

// The explicit length keeps embedded and trailing zeros in the copy, which a plain C string
// conversion would cut off. Elements appear in memory order, so a SHORT of 7 shows as 07 00 in the
// expectations below.
std::string TagBytes(TExifTag* t) { return std::string(reinterpret_cast<const char*>(t->DataBytes()), size_t(t->DataSize())); }

TEST(ExifTags, AsciiReadsDropTrailingNulsAndBlanks) {
  TTiffBuilder b;
  int ifd = b.AddIfd();
  // The length is given twice on purpose: the std::string needs its 8 so that the literal is not
  // cut at the first zero, and the entry needs a matching count.
  b.Add(ifd, 0x010F, 2, 8, std::string("Canon\0\0\0", 8));
  // There is no terminator here. The last byte goes whatever it is, so the blank is dropped and
  // "abc" remains.
  b.Add(ifd, 0x0110, 2, 4, "abc ");
  b.Add(ifd, 0x0131, 2, 6, std::string("ab\0\0 \0", 6));
  TExifData d;
  TMemoryStream s;
  Fill(s, b.Build());
  d.LoadFromStream(s);
  auto& g = d[esGeneral];
  EXPECT_EQ(g.GetStringValue(0x010F), "Canon");
  EXPECT_EQ(g.Find(0x010F)->AsString(), "Canon");
  EXPECT_EQ(g.GetStringValue(0x0110), "abc");
  // Only the last byte and the zeros right before it go.
  EXPECT_EQ(g.GetStringValue(0x0131), std::string("ab\0\0 ", 5));
}

// Covers a section that may not move its data: a value can shrink, or grow back within the room it
// was loaded with, but anything that needs more space or a new entry has to raise.
TEST(ExifTags, PlainSectionKeepsTheLayout) {
  TTiffBuilder b;
  int ifd = b.AddIfd();
  b.AddAscii(ifd, 0x010F, "123456789");  // 10 bytes
  b.AddShorts(ifd, 0x0112, {1});
  TPlainExifData d;
  d.Load(b.Build());
  TExifSection& g = d.Sections(esGeneral);
  EXPECT_FALSE(g.IsExtendable());
  // The cases run in order on one tag, which was loaded with 10 bytes. "12345678" takes 9 with its
  // terminator, the 11 characters of the second need 12 and are refused, and "123456789" needs 10
  // again. The last one passes although the value had shrunk to 9, so the limit is the original
  // room and not the current size.
  struct {
    const char* text;
    bool ok;
  } cases[] = {{"12345678", true}, {"1234567890A", false}, {"123456789", true}};
  for (auto& c : cases) {
    // Read before the attempt, because a refused edit is compared with the text left by the
    // previous case and not with the loaded one.
    std::string before = g.GetStringValue(0x010F);
    std::string r = Raised([&] { g.SetStringValue(0x010F, c.text); });
    if (c.ok) {
      EXPECT_EQ(r, "<no exception>") << c.text;
      EXPECT_EQ(g.GetStringValue(0x010F), c.text);
    } else {
      EXPECT_EQ(r, std::string("EIllegalEditOfExifData: ") + SIllegalEditOfExifData) << c.text;
      EXPECT_EQ(g.GetStringValue(0x010F), before) << "a refused edit changes nothing";
    }
  }
  // No insertion, no ID change; values within 4 bytes may change type and count.
  EXPECT_EQ(Raised([&] { g.SetStringValue(0x0110, "x"); }), std::string("EIllegalEditOfExifData: ") + SIllegalEditOfExifData);
  EXPECT_EQ(Raised([&] { g.Find(0x0112)->SetID(0x0113); }), std::string("EIllegalEditOfExifData: ") + SIllegalEditOfExifData);
  // Turns one SHORT into one LONG, from 2 to 4 bytes. That still fits the value field of the
  // directory entry, so no offset changes.
  EXPECT_EQ(Raised([&] { g.SetLongWordValue(0x0112, 0, 7); }), "<no exception>");
  EXPECT_EQ(g.GetLongWordValue(0x0112, 0, 0), 7u);
  // An empty text deletes the tag. Removal is accepted even here, where insertion is not.
  g.SetStringValue(0x010F, "");
  EXPECT_EQ(g.Find(0x010F), nullptr);
}

// Writing one element may create the tag, lengthen it or change its type, and each of these has
// its own rule for what happens to the values already there.
TEST(ExifTags, ElementWritersConvertAndGrow) {
  TExifData d;
  auto& g = d[esGeneral];
  // Writing index 2 of an absent tag creates three elements, with the two skipped ones set to
  // zero.
  TExifTag* t = g.SetWordValue(0x0200, 2, 7);
  EXPECT_EQ(t->GetDataType(), tdWord);
  EXPECT_EQ(t->GetElementCount(), 3);
  EXPECT_EQ(t->AsString(), "0,0,7");
  // The tag's stream shows exactly its bytes, follows a resize and refuses writes.
  t->Data().SetPosition(0);
  // Index 3 is one past the end, so the tag grows from 6 to 8 bytes. The pointer t and its stream
  // are used again afterwards, so the tag must be resized in place and not replaced.
  g.SetWordValue(0x0200, 3, 9);
  EXPECT_EQ(t->Data().GetSize(), 8);
  EXPECT_EQ(Contents(t->Data()), Hex("00 00 00 00 07 00 09 00"));
  EXPECT_EQ(Raised([&] { t->Data().WriteBuffer("x", 1); }), "EStreamError: Stream is read-only");

  g.SetWordValue(0x0201, 0, 1);
  g.SetWordValue(0x0201, 1, 2);
  // A LONG written into a SHORT tag converts the whole tag, not just the addressed element.
  // Element 1 was not written here and must still read 2 after the conversion.
  t = g.SetLongWordValue(0x0201, 0, 1);
  EXPECT_EQ(t->GetDataType(), tdLongWord);
  EXPECT_EQ(t->GetElementCount(), 2);
  EXPECT_EQ(t->ReadLongWord(0, 99), 1u);
  EXPECT_EQ(t->ReadLongWord(1, 99), 2u);

  // SHORT to BYTE keeps the values cut to a byte; SHORT to SSHORT keeps the bits.
  g.SetWordValue(0x0202, 0, 0x1234);
  // Both types are 2 bytes wide, so the stored bits are simply read as signed.
  g.Find(0x0202)->SetDataType(tdSmallInt);
  EXPECT_EQ(g.GetSmallIntValue(0x0202, 0, 0), 0x1234);
  // Goes from one element to three while narrowing: 0x1234 is cut to 0x34 and the two new elements
  // are zero.
  g.Find(0x0202)->UpdateData(tdByte, 3, nullptr);
  EXPECT_EQ(TagBytes(g.Find(0x0202)), Hex("34 00 00"));
  // Same size, other element size: no values survive.
  g.Find(0x0202)->UpdateData(tdWord, 1, nullptr);
  // Puts known non-zero bytes in the tag first, so the zeros expected after the next call prove
  // that the old bytes were cleared and not merely reinterpreted.
  g.Find(0x0202)->UpdateData(tdWord, 1, "\x01\x02");
  g.Find(0x0202)->UpdateData(tdByte, 2, nullptr);
  EXPECT_EQ(TagBytes(g.Find(0x0202)), Hex("00 00"));
}

// A fraction of 0/0 means "no value". Written to the last element it shortens the tag, and a tag
// left without elements is removed.
TEST(ExifTags, ZeroFractionRemovesTheLastElement) {
  TExifData d;
  auto& g = d[esGPS];
  g.SetFractionValue(2, 0, {51, 1});
  // Element 0 is also the last one here, so the count would drop to zero and the tag goes.
  g.SetFractionValue(2, 0, {0, 0});
  EXPECT_EQ(g.Find(2), nullptr);
  g.SetFractionValue(2, 0, {51, 1});
  g.SetFractionValue(2, 1, {30, 1});
  g.SetFractionValue(2, 1, {0, 0});
  ASSERT_NE(g.Find(2), nullptr);
  EXPECT_EQ(g.Find(2)->GetElementCount(), 1);
  // Beyond the count: nothing happens; before the last: stored like any value.
  g.SetFractionValue(2, 5, {0, 0});
  EXPECT_EQ(g.Find(2)->GetElementCount(), 1);
  g.SetFractionValue(2, 1, {30, 1});
  // With two elements, index 0 is not the last. Dropping it would shift element 1 into its place,
  // so the 0/0 is stored, the count stays 2 and the element reads as missing.
  g.SetFractionValue(2, 0, {0, 0});
  EXPECT_EQ(g.Find(2)->GetElementCount(), 2);
  EXPECT_TRUE(g.GetFractionValue(2, 0).MissingOrInvalid());
  g.SetSignedFractionValue(0x9201, 0, {-3, 2});
  EXPECT_EQ(g.Find(0x9201)->GetDataType(), tdLongIntFraction);
  EXPECT_EQ(g.Find(0x9201)->AsString(), "-3/2");
}

// Runs each data type through text to bytes and back. Refusals are part of the contract: a text
// that does not parse or does not fit the type must leave the tag as it was.
TEST(ExifTags, TextFormsByType) {
  TExifData d;
  auto& g = d[esDetails];
  struct {
    uint16_t type;
    const char* text;
    const char* raised;  // nullptr: stored and read back as text
    // Elements expected after a stored text. ASCII counts its terminator, so "hello" gives 6,
    // while the hex text "0102FF" gives one element for each pair of digits. Rows that expect an
    // exception leave it unread.
    int32_t count;
  } cases[] = {
      {tdWord, "1,2,300", nullptr, 3},
      {tdByte, "1,2,300", "ERangeError: ", 0},
      {tdByte, "1,x", "EConvertError: ", 0},
      {tdShortInt, "-128,127", nullptr, 2},
      {tdSmallInt, "-32769", "ERangeError: ", 0},
      {tdLongWord, "4294967295", nullptr, 1},
      {tdLongInt, "-5,7", nullptr, 2},
      {tdLongWordFraction, "72,3/2", nullptr, 2},
      {tdDouble, "0.25,-1.5", nullptr, 2},
      {tdSingle, "0.5", nullptr, 1},
      {tdUndefined, "0102FF", nullptr, 3},
      {tdAscii, "hello", nullptr, 6},
  };
  uint16_t id = 0x1000;
  for (auto& c : cases) {
    // Each case gets its own ID, since adding an existing one raises. Starting with one element
    // lets the refusal branch see that the count was not touched.
    TExifTag* t = g.Add(id++, c.type, 1);
    std::string r = Raised([&] { t->SetAsString(c.text); });
    if (c.raised) {
      // Compares just the class name and colon, which leaves the wording of the message open.
      EXPECT_EQ(r.substr(0, std::strlen(c.raised)), c.raised) << c.text;
      EXPECT_EQ(t->GetElementCount(), 1) << "a refused text leaves the tag";
      continue;
    }
    EXPECT_EQ(r, "<no exception>") << c.text;
    EXPECT_EQ(t->GetElementCount(), c.count) << c.text;
    EXPECT_EQ(t->GetDataType(), c.type);
    // A fresh text from the bytes, not the cached one.
    TExifTag copy(nullptr, 0, tdByte, 0);
    // The copy receives the type and bytes of t, so its text has to be formatted anew. Reading t
    // itself could return the very string that was just set.
    copy.Assign(t);
    std::string expect = c.text;
    if (c.type == tdLongWordFraction) expect = "72,3/2";
    EXPECT_EQ(copy.AsString(), expect) << c.text;
  }
  // Commas and blanks in items are quoted; the element text of UNDEFINED is empty.
  TExifTag* a = g.Add(0x2000, tdAscii, 1);
  a->SetAsString("a,b");
  // Element indexes of ASCII count characters from 0. "a,b" is stored as a, comma, b and the
  // terminator, so 1 is the comma and 4 is the first index out of range.
  EXPECT_EQ(a->ElementAsString(1), ",");
  EXPECT_EQ(Raised([&] { a->ElementAsString(4); }), "EListError: Listenindex außerhalb des gültigen Bereichs (4)");
  // The message gives the ID in decimal: 0x2000 is 8192.
  EXPECT_EQ(Raised([&] { g.Add(0x2000, tdByte, 1); }), "ETagAlreadyExists: Tag with ID of \"8192\" already exists in section");
  // The switch is consulted when a text is set, so the same tag refuses and then accepts the same
  // text once it is turned off.
  d.EnforceASCII = true;
  EXPECT_EQ(Raised([&] { a->SetAsString("Ä"); }), std::string("ENotOnlyASCIIError: ") + SNotOnlyASCIIError);
  d.EnforceASCII = false;
  a->SetAsString("Ä");
  // The character is stored as the single byte C4 plus the terminator, not as its two UTF-8 bytes.
  // The fresh copy below checks that reading converts it back.
  EXPECT_EQ(TagBytes(a), Hex("C4 00"));
  TExifTag fresh(nullptr, 0, tdByte, 0);
  fresh.Assign(a);
  EXPECT_EQ(fresh.AsString(), "Ä");
}

// These tags are declared as BYTE but hold UTF-16 text, low byte first and with a two-byte
// terminator. Three letters therefore take 8 bytes.
TEST(ExifTags, WindowsStrings) {
  TExifData d;
  auto& g = d[esGeneral];
  TExifTag* t = g.Add(0x9C9B, tdByte, 0);
  ASSERT_TRUE(t->HasWindowsStringData());
  t->SetAsString("abc");
  EXPECT_EQ(TagBytes(t), Hex("61 00 62 00 63 00 00 00"));
  EXPECT_EQ(g.GetWindowsStringValue(0x9C9B), "abc");
  g.SetWindowsStringValue(0x9C9C, "Zoë");
  EXPECT_EQ(g.Find(0x9C9C)->AsString(), "Zoë");
  // As with plain strings, an empty text removes the tag instead of storing a lone terminator.
  g.SetWindowsStringValue(0x9C9C, "");
  EXPECT_EQ(g.Find(0x9C9C), nullptr);
  // Outside the main section the same tag is plain bytes.
  TExifTag* other = d[esDetails].Add(0x9C9B, tdByte, 2);
  EXPECT_FALSE(other->HasWindowsStringData());
  EXPECT_EQ(other->AsString(), "0,0");
}

// Tags are kept in ascending ID order, so changing an ID also has to move the tag.
TEST(ExifTags, IdChangeKeepsTheOrder) {
  TExifData d;
  auto& g = d[esGeneral];
  g.SetWordValue(0x0100, 0, 1);
  g.SetWordValue(0x0200, 0, 2);
  g.SetWordValue(0x0300, 0, 3);
  // 0x0300 was the last of the three and 0x0010 is lower than the others, so the tag must travel
  // to the front.
  g.Find(0x0300)->SetID(0x0010);
  ASSERT_EQ(g.Count(), 3);
  EXPECT_EQ(g.Tag(0)->GetID(), 0x0010);
  EXPECT_EQ(g.Tag(1)->GetID(), 0x0100);
  // A collision is refused, because two tags with one ID would make Find ambiguous. 512 is 0x0200.
  EXPECT_EQ(Raised([&] { g.Find(0x0010)->SetID(0x0200); }), "ETagAlreadyExists: Tag with ID of \"512\" already exists in section");
}

// Deleting the current tag moves its successors down one place. The enumerator has to allow for
// this: after 2 is deleted, 3 takes its slot and must still be visited.
TEST(ExifTags, EnumeratingWhileDeleting) {
  TExifData d;
  auto& g = d[esGeneral];
  for (uint16_t id = 1; id <= 6; ++id) g.SetWordValue(id, 0, id);
  std::vector<int> seen;
  IPtr<ITiffDirectoryEnumerator> e = g.GetEnumerator();
  // GetEnumerator returns the general interface, and CurrentTag is reached through the concrete
  // class. The raw pointer only borrows the object, so e must stay alive for the whole loop.
  auto* en = dynamic_cast<TExifSection::TEnumerator*>(e.get());
  while (en->MoveNext()) {
    seen.push_back(en->CurrentTag()->GetID());
    if (en->CurrentTag()->GetID() % 2 == 0) en->CurrentTag()->Delete();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(g.Count(), 3);
}

TEST(ExifTags, PaddingTags) {
  TExifData d;
  auto& g = d[esDetails];
  TExifTag* t = g.Add(0x1111, tdByte, 0);
  // Rewrites the tag in place: the ID changes from 0x1111 to the padding ID, and the data begins
  // with the two marker bytes 1C EA followed by zeros.
  t->SetAsPadding(10);
  EXPECT_EQ(t->GetID(), ttPadding);
  EXPECT_TRUE(t->IsPadding());
  EXPECT_EQ(TagBytes(t).substr(0, 3), Hex("1C EA 00"));
  d.RemovePaddingTags();
  EXPECT_EQ(g.Count(), 0);
}

TEST(ExifTags, DirectoryEntriesInEitherOrder) {
  TExifData d;
  auto& g = d[esGeneral];
  g.SetWordValue(0x0112, 0, 6);
  TExifTag* r = d[esGeneral].Add(0x011A, tdLongWordFraction, 1);
  r->SetAsString("72");
  // A SHORT fits the 4-byte value field and sits at its start in both orders, with the spare bytes
  // after it. Big-endian 6 is therefore 00 06 00 00 and not 00 00 00 06.
  struct {
    TEndianness order;
    const char* header;
    const char* data;
  } cases[] = {{SmallEndian, "12 01 03 00 01 00 00 00 06 00 00 00", ""},
               {BigEndian, "01 12 00 03 00 00 00 01 00 06 00 00", ""}};
  for (auto& c : cases) {
    TMemoryStream s;
    g.Find(0x0112)->WriteHeader(s, c.order, 0);
    // Must add nothing for a value held in the entry itself. The expected contents are exactly the
    // 12 bytes of the header.
    g.Find(0x0112)->WriteOffsettedData(s, c.order);
    EXPECT_EQ(Contents(s), Hex(c.header));
  }
  TMemoryStream s;
  // A fraction takes 8 bytes, so the entry carries the given offset 0x1234 instead of the value,
  // and the data call then writes 72 and 1 as two LONGs.
  r->WriteHeader(s, BigEndian, 0x1234);
  r->WriteOffsettedData(s, BigEndian);
  EXPECT_EQ(Contents(s), Hex("01 1A 00 05 00 00 00 01 00 00 12 34 00 00 00 48 00 00 00 01"));
}

// ---- date-times ----

TEST(ExifDates, SubSecondsAreADecimalFraction) {
  // The digits are read as what follows a decimal point, so leading zeros count: "5" is 500 ms and
  // "05" is 50. Digits after the third are cut, as "1234" gives 123, trailing blanks are ignored,
  // and an empty text or a letter is refused.
  struct {
    const char* text;
    int ms;  // -1: not a sub-second text
  } cases[] = {{"5", 500}, {"05", 50}, {"005", 5}, {"1234", 123}, {"999", 999}, {"12 ", 120}, {"", -1}, {"1a", -1}};
  for (auto& c : cases) {
    int ms = -1;
    bool ok = TryExifSubSecToMilliseconds(c.text, ms);
    EXPECT_EQ(ok, c.ms >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(ExifDates, WriteAndReadBackWithSubSeconds) {
  TExifData d;
  d.AlwaysWritePreciseTimes = true;
  TDateTime v;
  // 5 ms is chosen because it needs leading zeros. Written carelessly as "5" it would come back as
  // 500. The leap day also checks the date part.
  ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 13, 5, 9, 5, v));
  auto& g = d[esGeneral];
  // One call writes two sections: the date-time goes into the general section and the sub-seconds
  // into the details section.
  g.SetDateTimeValue(0x0132, 0x9290, TDateTimeTagValue(v));
  EXPECT_EQ(g.GetStringValue(0x0132), "2024:02:29 13:05:09");
  ASSERT_NE(d[esDetails].Find(0x9290), nullptr);
  // Three digits: other readers take the text as a fraction of a second.
  EXPECT_EQ(d[esDetails].GetStringValue(0x9290), "005");
  TDateTimeTagValue back = g.GetDateTimeValue(0x0132, 0x9290);
  ASSERT_FALSE(back.MissingOrInvalid());
  int y, m, dd, h, n, s, ms;
  DecodeDateTime(back.Value(), y, m, dd, h, n, s, ms);
  EXPECT_EQ(ms, 5);
  EXPECT_EQ(s, 9);
  // A camera's "5" is half a second.
  d[esDetails].Find(0x9290)->SetAsString("5");
  DecodeDateTime(g.GetDateTimeValue(0x0132, 0x9290).Value(), y, m, dd, h, n, s, ms);
  EXPECT_EQ(ms, 500);
  // A default-constructed value means "missing" and must remove both tags, or stale sub-seconds
  // would attach themselves to the next date written.
  g.SetDateTimeValue(0x0132, 0x9290, TDateTimeTagValue());
  EXPECT_EQ(g.Find(0x0132), nullptr);
  EXPECT_EQ(d[esDetails].Find(0x9290), nullptr);
  // Without AlwaysWritePreciseTimes no sub-second tag appears; date-time 0 is blanks.
  d.AlwaysWritePreciseTimes = false;
  g.SetDateTimeValue(0x0132, 0x9290, TDateTimeTagValue(v));
  EXPECT_EQ(d[esDetails].Find(0x9290), nullptr);
  EXPECT_EQ(ExifDateTimeText(0), std::string(19, ' '));
}

// Any text can be stored in the tag, so validation happens on reading. The cases are an impossible
// day, wrong separators, absent seconds, an hour beyond 23 and the all-blank form for an unknown
// date.
TEST(ExifDates, MalformedTextsAreMissing) {
  TExifData d;
  auto& g = d[esGeneral];
  for (const char* text : {"2024:02:30 10:00:00", "2024-02-01 10:00:00", "2024:02:01 10:00", "2024:02:01 25:00:00",
                           "    :  :     :  :  "}) {
    g.SetStringValue(0x0132, text);
    EXPECT_TRUE(g.GetDateTimeValue(0x0132, 0x9290).MissingOrInvalid()) << text;
  }
}

// Each thread has its own TExifData, so a wrong text can come only from state shared below it,
// such as a common format buffer. The year 2000 + t and the hour t differ by thread, so a text
// taken from another thread shows up as a mismatch.
TEST(ExifDates, ThreadsWritingDatesKeepTheirOwnTexts) {
  constexpr int threads = 6, rounds = 3000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &wrong] {
      TExifData d;
      d.AlwaysWritePreciseTimes = true;
      auto& g = d[esGeneral];
      for (int i = 0; i < rounds; ++i) {
        TDateTime v;
        // The day stays within 1 to 28, which is valid in any month, so each combination encodes
        // and the unchecked result can be relied on.
        TryEncodeDateTime(2000 + t, 1 + i % 12, 1 + i % 28, t, i % 60, (i / 60) % 60, i % 1000, v);
        g.SetDateTimeValue(0x0132, 0x9290, TDateTimeTagValue(v));
        char want[32];
        std::snprintf(want, sizeof want, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", 2000 + t, 1 + i % 12, 1 + i % 28, t, i % 60,
                      (i / 60) % 60);
        char sub[8];
        std::snprintf(sub, sizeof sub, "%.3d", i % 1000);
        // Mismatches are counted in the atomic and checked once after the join, which keeps up to
        // 18000 failures from flooding the output.
        if (g.GetStringValue(0x0132) != want || d[esDetails].GetStringValue(0x9290) != sub) ++wrong;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- loading from a TIFF image ----

TEST(ExifSections, TiffImageKeepsOnlyDescriptiveTags) {
  // Mixes tags that describe the picture with tags that describe the pixel layout, here 0x0100 and
  // 0x0111. The layout tags belong to the image file itself and must not enter the EXIF data.
  TTiffBuilder b;
  int ifd = b.AddIfd();
  b.AddLongs(ifd, 0x0100, {4});
  b.AddAscii(ifd, 0x010F, "Maker");
  b.AddAscii(ifd, 0x0110, "Model");
  b.AddLongs(ifd, 0x0111, {8});
  b.AddShorts(ifd, 0x4746, {3});  // Rating as SHORT: dropped
  // UTF-16 "a" with its terminator, typed as BYTE. Unlike the SHORT above, this has the type that
  // its tag is expected to have, so it is kept.
  b.Add(ifd, 0x9C9B, 1, 4, Hex("61 00 00 00"));
  TExifData d;
  TMemoryStream s;
  Fill(s, b.Build());
  ASSERT_TRUE(d.LoadFromGraphic(s));
  auto& g = d[esGeneral];
  std::vector<int> ids;
  for (TExifTag* t : g.Tags()) ids.push_back(t->GetID());
  EXPECT_EQ(ids, (std::vector<int>{0x010F, 0x0110, 0x9C9B}));
  EXPECT_TRUE(HasMetadataKind(d.MetadataInSource(), mkExif));
}

}  // namespace

}  // namespace exif_sections_test
