// IPTC data: the IIM stream, sections and tags, JPEG and PSD hosts, typed values and named
// properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "framework/Classes.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.IPTC.h"
#include "metadata/Vesk.Exif.JPEG.h"

namespace iptc_data_test {

namespace {

// Not a plain read: saving can add the 1:90 marker to d itself, so tests that look at the sections
// afterwards may depend on this having run first.
std::string Saved(TIPTCData& d) {
  TMemoryStream s;
  d.SaveToStream(s);
  return Contents(s);
}

void Load(TIPTCData& d, const std::string& bytes) {
  TMemoryStream s;
  Fill(s, bytes);
  d.LoadFromStream(s);
}

// "2:25 2:25 2:80" of a section's tags.
std::string Ids(const TIPTCSection& s) {
  std::string r;
  for (TIPTCTag* t : s) r += (r.empty() ? "" : " ") + std::to_string(s.ID()) + ":" + std::to_string(t->ID());
  return r;
}

std::string Texts(const TIPTCSection& s) {
  std::string r;
  for (TIPTCTag* t : s) r += (r.empty() ? "" : "|") + t->AsString();
  return r;
}

TDateTime Dt(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime v;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, 0, v));
  return v;
}

// Sets TZ for the life of the object and puts the old value back at the end. tzset follows each
// change because the C library keeps the zone it has read. TZ belongs to the whole process, so no
// other thread may depend on it meanwhile.
class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    const char* old = getenv("TZ");
    FHad = old != nullptr;
    if (old) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

}  // namespace

TEST(IPTCStream, ReadingTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string tags;  // section 2 tags with sizes
    // Where the stream must stand after loading: at the first byte of the dataset that was
    // refused, or at the end when all were read. In the first row 5 header bytes and 3 of data
    // give 8, where the record 10 dataset begins.
    int64_t stopAt;
  };
  // In a size with the high bit set, FF FF, FF FE and FF FC mean that 1, 2 or 4 size bytes follow;
  // as signed 16-bit numbers they are -1, -2 and -4. The 256-byte row therefore ends at 5 + 2 +
  // 256 = 263. The form 80 04 stops the reading instead.
  const Case cases[] = {
      {"stops at record 10", Hex("1C 02 19 00 03") + "abc" + Hex("1C 0A 00 00 00"), "25:3", 8},
      {"FF FE 2-byte size", Hex("1C 02 78 FF FE 01 00") + std::string(256, 'x'), "120:256", 263},
      {"FF FF 1-byte size", Hex("1C 02 78 FF FF 05") + "hello", "120:5", 11},
      {"FF FC 4-byte size", Hex("1C 02 78 FF FC 00 00 00 02") + "hi", "120:2", 11},
      {"80 04 ends reading", Hex("1C 02 19 00 01") + "a" + Hex("1C 02 78 80 04 00 00 00 05") + "hello", "25:1", 6},
      {"record 0 ends reading", Hex("1C 00 19 00 01") + "a", "", 0},
      // A dataset whose size runs past the end is not read at all: the earlier one stays.
      {"size past the end", Hex("1C 02 19 00 01") + "a" + Hex("1C 02 78 00 10") + "short", "25:1", 6},
      {"FF FC size past the end", Hex("1C 02 78 FF FC 7F FF FF FF") + "x", "", 0},
      {"FF FC of 2^31", Hex("1C 02 78 FF FC 80 00 00 00") + "x", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIPTCData d;
    TMemoryStream s;
    Fill(s, c.bytes);
    d.LoadFromStream(s);
    std::string got;
    for (TIPTCTag* t : d.ApplicationSection())
      got += (got.empty() ? "" : " ") + std::to_string(t->ID()) + ":" + std::to_string(t->DataSize());
    EXPECT_EQ(got, c.tags);
    EXPECT_EQ(s.GetPosition(), c.stopAt);
  }
}

TEST(IPTCStream, ThousandsOfEmptyDatasets) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += Hex("1C 02 19 00 00");
  TIPTCData d;
  Load(d, bytes);
  EXPECT_EQ(d.ApplicationSection().Count(), 5000);
  d.SetUTF8Encoded(false);
  EXPECT_EQ(Saved(d), bytes);
}

TEST(IPTCStream, ExtendedSizesWhenWriting) {
  TIPTCData d;
  d.SetUTF8Encoded(false);
  // 7FFF is the largest size the plain two-byte field can hold, as its top bit marks the extended
  // form. One byte more gives FF FC and a four-byte size, so the second header is 9 bytes long
  // instead of 5. UpdateData has to copy within the call: the temporary string ends with the
  // statement.
  d.ApplicationSection().Append(120)->UpdateData(0x7FFF, std::string(0x7FFF, 'a').data());
  d.ApplicationSection().Append(121)->UpdateData(0x8000, std::string(0x8000, 'b').data());
  std::string out = Saved(d);
  EXPECT_EQ(out.substr(0, 5), Hex("1C 02 78 7F FF"));
  EXPECT_EQ(out.substr(5 + 0x7FFF, 9), Hex("1C 02 79 FF FC 00 00 80 00"));
  TIPTCData back;
  Load(back, out);
  ASSERT_EQ(back.ApplicationSection().Count(), 2);
  EXPECT_EQ(back.ApplicationSection()[1]->DataSize(), 0x8000);
}

TEST(IPTCStream, UTF8MarkerAndDecoding) {
  TIPTCData d;
  Load(d, Hex("1C 01 5A 00 04 1B 25 47 00"));
  EXPECT_FALSE(d.UTF8Encoded());  // four bytes are not the marker
  Load(d, Hex("1C 01 5A 00 03 1B 25 47"));
  EXPECT_TRUE(d.UTF8Encoded());

  // Without the marker each value is judged on its own: C3 A9 is valid UTF-8 and is taken as that,
  // while a lone E9 is not and needs the fallback. Both come out as the same letter.
  Load(d, Hex("1C 02 78 00 02 C3 A9 1C 02 69 00 01 E9"));
  EXPECT_FALSE(d.UTF8Encoded());
  EXPECT_EQ(d.CaptionOrAbstract(), "\xC3\xA9");  // valid UTF-8 reads as such
  EXPECT_EQ(d.Headline(), "\xC3\xA9");          // E9 through Windows-1252

  // Saving with the flag adds 1:90 after the last smaller record-1 dataset.
  Load(d, Hex("1C 01 00 00 02 00 04 1C 01 64 00 01 75"));
  d.SetUTF8Encoded(true);
  // Saved has to run before the checks on d, because it is the save that inserts 1:90 between 1:0
  // and 1:100 and marks the section as modified.
  std::string out = Saved(d);
  EXPECT_EQ(Ids(d.EnvelopeSection()), "1:0 1:90 1:100");
  EXPECT_TRUE(d.EnvelopeSection().Modified());
  EXPECT_EQ(out, Hex("1C 01 00 00 02 00 04 1C 01 5A 00 03 1B 25 47 1C 01 64 00 01 75"));

  // The marker overwrites another 1:90 value; without the flag only the marker goes.
  Load(d, Hex("1C 01 5A 00 01 41"));
  d.SetUTF8Encoded(true);
  EXPECT_EQ(Saved(d), Hex("1C 01 5A 00 03 1B 25 47"));
  Load(d, Hex("1C 01 5A 00 03 1B 25 47 1C 02 78 00 02 C3 A9"));
  d.SetUTF8Encoded(false);  // re-encodes the text
  EXPECT_EQ(Saved(d), Hex("1C 02 78 00 01 E9"));
  Load(d, Hex("1C 01 5A 00 01 41"));
  EXPECT_EQ(Saved(d), Hex("1C 01 5A 00 01 41"));
}

TEST(IPTCSection, AddInsertSortOrder) {
  TIPTCData d;
  Load(d, Hex("1C 02 19 00 01") + "a");
  TIPTCSection& s = d.ApplicationSection();
  // Each Add puts its tag in front of those with the same number, so b, c and d end up reversed
  // before the loaded a. The tag 0 lands at the end all the same, so Add does not promise a sorted
  // section.
  for (const char* v : {"b", "c", "d"}) s.Add(25)->WriteString(v);
  s.Add(0);
  EXPECT_EQ(Texts(s), "d|c|b|a|");
  EXPECT_EQ(Ids(s), "2:25 2:25 2:25 2:25 2:0");

  TIPTCData e;
  Load(e, Hex("1C 02 05 00 00 1C 02 09 00 00"));
  TIPTCSection& t = e.ApplicationSection();
  EXPECT_TRUE(t.DefinitelySorted());
  t.Insert(1, 3);
  EXPECT_FALSE(t.DefinitelySorted());
  TIPTCTag* nine;
  EXPECT_TRUE(t.Find(9, nine));
  EXPECT_EQ(nine->Index(), 2);

  TIPTCData f;
  Load(f, Hex("1C 02 50 00 00 1C 02 19 00 00 1C 02 05 00 00"));
  EXPECT_FALSE(f.ApplicationSection().DefinitelySorted());
  f.SortTags();
  EXPECT_EQ(Ids(f.ApplicationSection()), "2:5 2:25 2:80");
  EXPECT_TRUE(f.ApplicationSection().Modified());
  EXPECT_EQ(f.ApplicationSection().Remove(25), 1);
  EXPECT_EQ(f.ApplicationSection().Remove(25), -1);
}

TEST(IPTCSection, NumericAsString) {
  TIPTCData d;
  // The first three datasets hold 1, 2 and 4 bytes and read as big-endian integers: 07 is 7, 01 02
  // is 1 * 256 + 2 = 258, and FF FF FF FE is -2, as it is signed. The 3 bytes of 2:0 are no such
  // size, so they read as the text ABC and leave RecordVersion without a valid value.
  Load(d, Hex("1C 01 00 00 01 07 1C 01 14 00 02 01 02 1C 01 16 00 04 FF FF FF FE 1C 02 00 00 03 41 42 43"));
  EXPECT_EQ(Texts(d.EnvelopeSection()), "7|258|-2");
  EXPECT_EQ(Texts(d.ApplicationSection()), "ABC");
  EXPECT_TRUE(d.RecordVersion().MissingOrInvalid());  // 3 bytes
  d.EnvelopeSection()[0]->SetAsString("300");
  EXPECT_EQ(d.EnvelopeSection()[0]->DataSize(), 2);
  EXPECT_EQ(d.ModelVersion().Value(), 300);
  EXPECT_EQ(Raised([&] { d.EnvelopeSection()[0]->SetAsString("x"); }).rfind("EConvertError", 0), 0u);
}

TEST(IPTCData, AssignKeepsOrderAndDropsPendingData) {
  TIPTCData src;
  Load(src, Hex("1C 02 19 00 01 61 1C 02 19 00 01 62 1C 02 19 00 01 63"));
  TIPTCData dst;
  IPtr<IMetadataBlock> pending(New<TMetadataBlock>());
  std::string other = Hex("1C 02 5A 00 03") + "Ulm";
  pending->Data().WriteBuffer(other.data(), int64_t(other.size()));
  // The block is kept unparsed until something asks for a tag. Assign must forget it along with
  // the old tags, or City would later read Ulm from it.
  dst.SetDataToLazyLoad(pending);
  dst.Assign(&src);
  EXPECT_EQ(dst.Keywords(), (TIPTCStringArray{"a", "b", "c"}));
  EXPECT_EQ(dst.City(), "");

  // Pending data of the source passes on unparsed.
  TIPTCData lazy, copy;
  lazy.SetDataToLazyLoad(pending);
  copy.Assign(&lazy);
  // The shared pointer and the saved bytes are checked before City, since City needs the tags and
  // so makes the object parse the block.
  EXPECT_EQ(copy.DataToLazyLoad().get(), pending.get());
  EXPECT_EQ(Saved(copy), other);
  EXPECT_EQ(copy.City(), "Ulm");
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
}

TEST(IPTCData, PendingData) {
  IPtr<IMetadataBlock> pending(New<TMetadataBlock>());
  std::string raw = Hex("1C 02 19 00 01 61 1C 02 78 00 01 62");
  pending->Data().WriteBuffer(raw.data(), int64_t(raw.size()));
  TIPTCData d;
  d.SetDataToLazyLoad(pending);
  EXPECT_FALSE(d.Empty());
  EXPECT_FALSE(d.Modified());
  EXPECT_EQ(Saved(d), raw);  // unparsed, byte for byte
  // Setting one value has to parse the pending block first; otherwise the keyword and the caption
  // would be lost. The new 2:30 goes between the loaded 2:25 and 2:120.
  d.SetReleaseDate(TDateTimeTagValue(Dt(2020, 1, 2)));
  EXPECT_EQ(d.Keywords(), (TIPTCStringArray{"a"}));
  EXPECT_EQ(d.ApplicationSection().GetStringValue(30), "20200102");
  EXPECT_EQ(Ids(d.ApplicationSection()), "2:25 2:30 2:120");
}

TEST(IPTCTypedValues, DateTimeTable) {
  struct Case {
    const char* date;
    const char* time;
    bool asUtc;
    bool missing;
    TDateTime expected;
  };
  // A time counts only in the full form of six digits, a sign and four digits; without it the date
  // stands alone at midnight. For UTC the offset is taken off: 14:30 at +02:00 gives 12:30. Of the
  // date just the first eight characters are used, and they must name a real day.
  const Case cases[] = {
      {"20190704", "143000+0200", false, false, Dt(2019, 7, 4, 14, 30)},
      {"20190704", "143000+0200", true, false, Dt(2019, 7, 4, 12, 30)},
      {"20190704", "1430+0200", false, false, Dt(2019, 7, 4)},
      {"20190704", "143000Z0200", false, false, Dt(2019, 7, 4)},
      // Across midnight: 00:30 at UTC+01:00 is 23:30 UTC of the day before.
      {"20190704", "003000+0100", true, false, Dt(2019, 7, 3, 23, 30)},
      {"20190704", "233000-0100", true, false, Dt(2019, 7, 5, 0, 30)},
      {"2019070", "", false, true, 0},
      {"20190704xyz", "", false, false, Dt(2019, 7, 4)},
      {"20190231", "", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time + (c.asUtc ? " utc" : ""));
    TIPTCData d;
    d.ApplicationSection().SetStringValue(55, c.date);
    d.ApplicationSection().SetStringValue(60, c.time);
    TDateTimeTagValue v = d.ApplicationSection().GetDateTimeValue(55, 60, c.asUtc);
    ASSERT_EQ(v.MissingOrInvalid(), c.missing);
    if (!c.missing) {
      // TDateTime counts days, so 1e-7 allows about 9 milliseconds for rounding.
      EXPECT_NEAR(v.Value(), c.expected, 1e-7);
    }
  }
}

TEST(IPTCTypedValues, WritingDateTimeCreatedInLocalZone) {
  TzGuard tz("UTC-02:00");  // POSIX sign: two hours ahead of UTC
  TIPTCData d;
  d.SetDateTimeCreated(TDateTimeTagValue(Dt(2019, 7, 4, 14, 30, 5)));
  EXPECT_EQ(d.ApplicationSection().GetStringValue(55), "20190704");
  EXPECT_EQ(d.ApplicationSection().GetStringValue(60), "143005+0200");
  d.SetDateTimeSent(TDateTimeTagValue(Dt(2019, 7, 4, 1, 2, 3)), false, 5, 30);
  EXPECT_EQ(d.TimeSent(), "010203-0530");
  d.SetDateTimeCreated(TDateTimeTagValue::CreateMissingOrInvalid());
  EXPECT_EQ(d.ApplicationSection().Count(), 0);
}

TEST(IPTCTypedValues, PrioritiesAndActions) {
  struct Case {
    std::string bytes;
    TIPTCPriority p;
  };
  const Case cases[] = {{"5", ipNormal}, {"55", ipTagMissing}, {"A", ipTagMissing}, {"1", ipHighest},
                        {"9", ipUserDefined}, {"0", ipReserved}};
  for (const Case& c : cases) {
    TIPTCData d;
    d.ApplicationSection().AddOrUpdate(10, int32_t(c.bytes.size()), c.bytes.data());
    EXPECT_EQ(d.Urgency(), c.p) << c.bytes;
  }
  TIPTCData d;
  d.SetActionAdvised(iaObjectAppend);
  EXPECT_EQ(d.ApplicationSection().GetStringValue(42), "03");
  EXPECT_EQ(d.ActionAdvised(), iaObjectAppend);
  d.ApplicationSection().SetStringValue(42, "x");
  EXPECT_EQ(d.ActionAdvised(), iaTagMissing);
}

TEST(IPTCTypedValues, RepeatableValues) {
  TIPTCData d;
  Load(d, Hex("1C 02 05 00 01 54 1C 02 0A 00 01 35 1C 02 0F 00 00 1C 02 19 00 01 78 1C 02 1A 00 00 1C 02 19 00 01 79"));
  // The loaded tags are 5, 10, 15, 25, 26, 25, so the old keywords do not lie together. All three
  // new ones must stand before 26 and the old one behind it must go; the empty keyword is kept as
  // a value.
  d.SetKeywords(TIPTCStringArray{"a", "", "b"});
  EXPECT_EQ(Ids(d.ApplicationSection()), "2:5 2:10 2:15 2:25 2:25 2:25 2:26");
  EXPECT_EQ(d.Keywords(), (TIPTCStringArray{"a", "", "b"}));

  TStringList lines;
  lines.Add("Ann=Editor");
  // A line with neither name nor value is left out, while "Bob=" stays as a pair with an empty
  // second part and still gets its own 2:85, which keeps the 2:80 and 2:85 tags in step.
  lines.Add("=");
  lines.Add("Bob=");
  d.SetBylineDetails(lines);
  TIPTCStringPairs want = {{"Ann", "Editor"}, {"Bob", ""}};
  EXPECT_EQ(d.BylineDetails(), want);
  std::string ids = Ids(d.ApplicationSection());
  EXPECT_NE(ids.find("2:80 2:85 2:80 2:85"), std::string::npos) << ids;

  TIPTCData e;
  // The tags lie as 26, 26, 27, 27, 27 and are paired by position: the first 26 with the first 27
  // and so on. The third 27 has no partner and gets an empty one, which as a list line is "=c".
  Load(e, Hex("1C 02 1A 00 01 41 1C 02 1A 00 01 42 1C 02 1B 00 01 61 1C 02 1B 00 01 62 1C 02 1B 00 01 63"));
  TIPTCStringPairs cl = {{"A", "a"}, {"B", "b"}, {"", "c"}};
  EXPECT_EQ(e.ContentLocations(), cl);
  TStringList out;
  e.GetContentLocationValues(out);
  EXPECT_EQ(out.Count(), 3);
  EXPECT_EQ(out.Get(2), "=c");
}

TEST(IPTCGraphic, JPEGAndPSDHosts) {
  // A JPEG without APP13 and an empty object: unchanged.
  std::string jpeg = Hex("FF D8 FF E0 00 04 41 42 FF DB 00 03 00 FF DA 00 02 01 02 FF D9");
  TIPTCData empty;
  TMemoryStream in, out;
  Fill(in, jpeg);
  empty.DoSaveToJPEG(in, out);
  EXPECT_EQ(Contents(out), jpeg);

  // With data: the new APP13 stands before the first segment that is not APP0/APP1.
  TIPTCData d;
  d.SetUTF8Encoded(false);
  d.SetCity("Ulm");
  Fill(in, jpeg);
  TMemoryStream withIPTC;
  d.DoSaveToJPEG(in, withIPTC);
  std::string w = Contents(withIPTC);
  // The first 8 bytes are the SOI and the 6-byte APP0. The rest is compared from the end of w, so
  // the length of the new APP13 need not be known.
  EXPECT_EQ(w.substr(0, 8), jpeg.substr(0, 8));
  EXPECT_EQ(w.substr(8, 2), Hex("FF ED"));
  EXPECT_EQ(w.substr(w.size() - (jpeg.size() - 8)), jpeg.substr(8));
  TIPTCData back;
  withIPTC.SetPosition(0);
  EXPECT_TRUE(back.LoadFromGraphic(withIPTC));
  EXPECT_EQ(back.City(), "Ulm");

  // An empty object leaves the APP13 with its 14-byte header and no block.
  withIPTC.SetPosition(0);
  TMemoryStream cleared;
  empty.DoSaveToJPEG(withIPTC, cleared);
  std::string c = Contents(cleared);
  EXPECT_EQ(c.substr(8, 4 + 14), Hex("FF ED 00 10") + std::string("Photoshop 3.0", 13) + std::string(1, '\0'));

  // PNG: False and empty; JPEG without IPTC: True and empty.
  TMemoryStream png;
  Fill(png, Hex("89 50 4E 47 0D 0A 1A 0A 00 00"));
  EXPECT_FALSE(back.LoadFromGraphic(png));
  EXPECT_TRUE(back.Empty());
  Fill(in, jpeg);
  back.SetCity("x");
  EXPECT_TRUE(back.LoadFromGraphic(in));
  EXPECT_TRUE(back.Empty());
}

namespace {

// A TIFF of one directory (ImageWidth 1, then tag 33723 of the given type over Iim, whose
// size is a multiple of 4) in either byte order; the IIM bytes follow the directory.
std::string TiffWithIPTC(bool BigEndian, uint16_t Type, const std::string& Iim, uint32_t DataOffset = 38) {
  // The default DataOffset of 38 is where the directory ends: 8 header bytes, 2 for the entry
  // count, two entries of 12 and 4 for the next-directory offset. Callers pass another offset to
  // point outside the data.
  std::string t;
  auto w16 = [&](uint16_t v) {
    if (BigEndian) t += char(v >> 8), t += char(v);
    else t += char(v), t += char(v >> 8);
  };
  auto w32 = [&](uint32_t v) {
    if (BigEndian) w16(uint16_t(v >> 16)), w16(uint16_t(v));
    else w16(uint16_t(v)), w16(uint16_t(v >> 16));
  };
  t += BigEndian ? "MM" : "II";
  w16(42);
  w32(8);
  w16(2);
  w16(256), w16(3), w32(1), w16(1), w16(0);
  // The count is in units of the type, so 16 bytes are 16 UNDEFINED or 4 LONG. Iim has to be
  // longer than 4 bytes, as a shorter value would lie in the entry itself.
  w16(33723), w16(Type), w32(uint32_t(Iim.size() / (Type == tdLongWord ? 4 : 1))), w32(DataOffset);
  w32(0);
  return t + Iim;
}

}  // namespace

TEST(IPTCGraphic, TIFFHostInBothByteOrders) {
  std::string iim = Hex("1C 02 5A 00 03") + "Ulm" + Hex("1C 02 19 00 03") + "a b";
  ASSERT_EQ(iim.size() % 4, 0u);
  struct Case {
    const char* Name;
    bool BigEndian;
    uint16_t Type;
  } cases[] = {
      {"little-endian UNDEFINED", false, tdUndefined},
      {"little-endian LONG", false, tdLongWord},
      {"big-endian UNDEFINED", true, tdUndefined},
      // Other writers store the tag as LONG; its bytes must be taken as they lie.
      {"big-endian LONG", true, tdLongWord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream in;
    Fill(in, TiffWithIPTC(c.BigEndian, c.Type, iim));
    TIPTCData d;
    ASSERT_TRUE(d.LoadFromGraphic(in));
    EXPECT_EQ(d.City(), "Ulm");
    EXPECT_EQ(d.Keywords(), TIPTCStringArray{"a b"});

    // Saving writes the tag in the type it had, holding the saved stream as it lies (LONGs
    // padded with zeros), in the file's byte order; an empty object drops it.
    d.SetCity("Wien");
    std::string expected = Saved(d);
    in.SetPosition(0);
    TMemoryStream out;
    d.DoSaveToTIFF(in, out);
    out.SetPosition(0);
    EXPECT_EQ(Contents(out).substr(0, 2), c.BigEndian ? "MM" : "II");
    {
      IPtr<ITiffParser> p = CreateTiffParser(&out);
      TTiffParserEnumerator e = p->GetEnumerator();
      ASSERT_TRUE(e.MoveNext());
      IPtr<ITiffTag> tag;
      ASSERT_TRUE(e.Current()->FindTag(33723, tag));
      EXPECT_EQ(tag->DataType(), c.Type);
      // Rounds up to whole LONGs: 17 bytes become 20, which is a count of 5.
      if (c.Type == tdLongWord) expected.resize((expected.size() + 3) / 4 * 4, '\0');
      EXPECT_EQ(tag->ElementCount(), int32_t(expected.size() / (c.Type == tdLongWord ? 4 : 1)));
      EXPECT_EQ(Contents(out).substr(tag->DataOffset(), expected.size()), expected);
    }
    out.SetPosition(0);
    TIPTCData back;
    ASSERT_TRUE(back.LoadFromGraphic(out));
    EXPECT_EQ(back.City(), "Wien");
    EXPECT_EQ(back.Keywords(), TIPTCStringArray{"a b"});

    TIPTCData empty;
    out.SetPosition(0);
    TMemoryStream cleared;
    empty.DoSaveToTIFF(out, cleared);
    cleared.SetPosition(0);
    IPtr<ITiffParser> p = CreateTiffParser(&cleared);
    TTiffParserEnumerator e = p->GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    IPtr<ITiffTag> tag;
    EXPECT_FALSE(e.Current()->FindTag(33723, tag));
    EXPECT_EQ(e.Current()->TagCount(), 1);
  }
}

TEST(IPTCGraphic, TIFFWithIPTCPastTheEnd) {
  // The tag's data lies beyond the file, or is cut: a TIFF (True) without IPTC.
  std::string iim = Hex("1C 02 5A 00 03") + "Ulm";
  // The first two point far behind the end, the second with an offset that is negative as a signed
  // 32-bit number. The third is cut at 42 bytes, so 4 of the 8 data bytes that begin at 38 remain.
  for (std::string tiff : {TiffWithIPTC(true, tdUndefined, iim, 1000), TiffWithIPTC(false, tdLongWord, iim, 0xFFFFFFF0u),
                           TiffWithIPTC(true, tdLongWord, iim).substr(0, 42)}) {
    TMemoryStream in;
    Fill(in, tiff);
    TIPTCData d;
    d.SetCity("x");
    EXPECT_TRUE(d.LoadFromGraphic(in));
    EXPECT_TRUE(d.Empty());
  }
}

}  // namespace iptc_data_test
