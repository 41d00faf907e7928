// The XMP packet tree: typed values, arrays, kind changes, the update policy, the date
// texts, and the raw text cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "metadata/Vesk.Exif.XMP.h"
#include "tests/support/TestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "tests/metadata/XMPTestSupport.h"

namespace xmp_packet_test {

namespace {

// The text comes from SaveToStream, so it is the cached raw text, the pending data or a freshly
// generated layout, whichever the packet holds at that moment. The tests tell these states apart
// by it: TitlePacket comes back with one blank added from the cache, and without it while still
// pending.
std::string Saved(TXMPPacket& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return Contents(s);
}

std::vector<std::string> Items(TXMPProperty& p) {
  std::vector<std::string> r;
  for (int i = 0; i < p.SubPropertyCount(); ++i) r.push_back(p.GetSubProperty(i).ReadValue(std::string()));
  return r;
}

// The one title item is German and there is no x-default item, which is the case the reading test
// needs. The text ends right after the closing xpacket instruction, so a blank added on saving
// shows up in a comparison.
const char* const TitlePacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Titel</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

TEST(XMPPropertyTest, ArraysSplitAndJoinTheirItems) {
  struct Case {
    TXMPPropertyKind kind;
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {xpBagArray, "a,b;;c,", {"a", "b", "", "c"}},
      {xpSeqArray, "", {}},
      {xpSeqArray, " x ; y", {" x ", " y"}},
      {xpBagArray, "one", {"one"}},
  };
  // "a,b;;c," splits at commas and semicolons alike: the doubled semicolon leaves an empty third
  // item, while the closing comma starts no fifth. An empty text gives no item at all, and blanks
  // around an item belong to it.
  for (const auto& c : cases) {
    TXMPPacket packet;
    TXMPProperty& p = packet.FindOrAddSchema(xsDublinCore).AddProperty("subject");
    p.SetKind(c.kind);
    // The three old items make the second write prove that it replaces: with appending, or with an
    // empty text being ignored, the case "" would still show them.
    p.WriteValue(std::string("old,items,here"));
    p.WriteValue(std::string(c.text));
    EXPECT_EQ(Items(p), c.items) << c.text;
  }
}

TEST(XMPPropertyTest, ReadValueOfBagsAndBooleans) {
  TXMPPacket packet;
  TXMPProperty& bag = packet.FindOrAddSchema(xsDublinCore).AddProperty("subject");
  bag.SetKind(xpBagArray);
  EXPECT_EQ(bag.ReadValue(std::string("d")), "d");
  bag.WriteValue(std::string("a"));
  EXPECT_EQ(bag.ReadValue(std::string("d")), "a");
  bag.WriteValue(std::string("a,b"));
  EXPECT_EQ(bag.ReadValue(std::string("d")), "a,b");

  TXMPProperty& flag = packet.FindOrAddSchema(xsXMPBasic).AddProperty("Flag");
  // "yes" is neither a truth word nor 0 or 1, and its two rows have opposite defaults to show that
  // the default is returned, not a fixed false. "TRUE" shows that case does not matter.
  struct Case {
    const char* text;
    bool def;
    bool expected;
  } cases[] = {{"TRUE", false, true}, {"false", true, false}, {"1", false, true}, {"0", true, false},
               {"yes", false, false}, {"yes", true, true},    {"", true, true}};
  for (const auto& c : cases) {
    flag.WriteValue(std::string(c.text));
    EXPECT_EQ(flag.ReadValue(c.def), c.expected) << c.text;
  }
  // Conversion takes the whole text or nothing: a leading blank is accepted, but "4x" gives the
  // default 7 and not the 4 it begins with.
  flag.WriteValue(std::string(" 42"));
  EXPECT_EQ(flag.ReadValue(int32_t(7)), 42);
  flag.WriteValue(std::string("4x"));
  EXPECT_EQ(flag.ReadValue(int32_t(7)), 7);
}

// Listing a packet must not change what is saved: an alternative array without a
// default-language item reads as the default and stays as it was.
TEST(XMPPropertyTest, ReadingAnAltArrayWithoutDefaultChangesNothing) {
  TXMPPacket packet;
  packet.SetRawXML(TitlePacket);
  int changes = 0;
  // Set after loading so that the counter sees what happens from here on; the reads below must
  // leave it at zero, and the write of "Title" must raise it.
  packet.OnChange = [&] { ++changes; };
  TXMPProperty* title;
  ASSERT_TRUE(packet.FindOrAddSchema(xsDublinCore).FindProperty("title", title));
  ASSERT_EQ(title->Kind(), xpAltArray);
  EXPECT_EQ(title->ReadValue(std::string("none")), "none");
  EXPECT_EQ(packet.ReadString(xsDublinCore, "title", "dflt"), "dflt");
  EXPECT_EQ(title->SubPropertyCount(), 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(Saved(packet), std::string(TitlePacket) + " ");
  // Writing does add the default item.
  title->WriteValue(std::string("Title"));
  EXPECT_EQ(title->SubPropertyCount(), 2);
  EXPECT_EQ(title->ReadValue(std::string()), "Title");
  EXPECT_GT(changes, 0);
}

TEST(XMPPropertyTest, KindChangesRenameOrUnnameItems) {
  TXMPPacket packet;
  TXMPProperty& p = packet.FindOrAddSchema(xsExif).AddProperty("Flash");
  p.SetKind(xpStructure);
  p.AddSubProperty("x");
  // The name "x" is lost when the structure becomes a bag, since bag items have no names. Going
  // back, names are made from the index, so the first item becomes SubProp0 and not x again.
  p.SetKind(xpBagArray);
  p.AddSubProperty("");
  ASSERT_EQ(p.SubPropertyCount(), 2);
  EXPECT_EQ(p.GetSubProperty(0).Name(), "");
  EXPECT_EQ(p.GetSubProperty(1).Name(), "");
  p.SetKind(xpStructure);
  EXPECT_EQ(p.GetSubProperty(0).Name(), "SubProp0");
  EXPECT_EQ(p.GetSubProperty(1).Name(), "SubProp1");
  p.SetSubPropertyCount(3);
  EXPECT_EQ(p.GetSubProperty(2).Name(), "SubProp2");
  // A simple property has no sub-properties, so the three are dropped with the change, and from
  // then on neither a larger count nor adding one is accepted until the kind changes again.
  p.SetKind(xpSimple);
  EXPECT_EQ(p.SubPropertyCount(), 0);
  EXPECT_EQ(Raised([&] { p.SetSubPropertyCount(1); }), std::string("EInvalidXMPOperation: ") + SXMPPropertyCannotHaveSubProperties);
  EXPECT_EQ(Raised([&] { p.AddSubProperty("a"); }), std::string("EInvalidXMPOperation: ") + SXMPPropertyCannotHaveSubProperties);
  p.SetKind(xpAltArray);
  EXPECT_EQ(Raised([&] { p.AddSubProperty(""); }), std::string("EInvalidXMPOperation: ") + SSubPropertiesMustBeNamed);
  p.SetKind(xpStructure);
  EXPECT_EQ(Raised([&] { p.WriteValue(std::string("v")); }),
            std::string("EInvalidXMPOperation: ") + SCannotWriteSingleValueToStructureProperty);
}

TEST(XMPPacketTest, TiffNamesUpdateTheirLowerCaseTwinOnlyWhenPresent) {
  for (bool twin : {false, true}) {
    TXMPPacket packet;
    if (twin) packet.WriteString(xsTIFF, "make", "old");
    packet.UpdateProperty(xsTIFF, "Make", xpSimple, "Canon  ");
    TXMPProperty* p = nullptr;
    TXMPSchema& tiff = packet.FindOrAddSchema(xsTIFF);
    ASSERT_TRUE(tiff.FindProperty("Make", p));
    EXPECT_EQ(p->ReadValue(std::string()), "Canon");  // trailing blanks dropped
    // The second lookup moves p to the lower-case property when there is one, so the check after
    // it reads the twin. Without a twin the update must not have created it, and the lookup
    // returns false, equal to twin.
    EXPECT_EQ(tiff.FindProperty("make", p), twin);
    if (twin) {
      EXPECT_EQ(p->ReadValue(std::string()), "Canon");
    }
  }
  TXMPPacket packet;
  // The three policies run in turn on one packet, and the order matters: the first must leave it
  // without even a schema, the second creates Model, and the third needs that Model to remove. The
  // value "Y" passed with the removal is not stored.
  packet.SetUpdatePolicy(xwUpdateIfExists);
  packet.UpdateProperty(xsTIFF, "Model", "X");
  EXPECT_EQ(packet.SchemaCount(), 0);
  packet.SetUpdatePolicy(xwAlwaysUpdate);
  packet.UpdateProperty(xsTIFF, "Model", "X");
  packet.SetUpdatePolicy(xwRemove);
  packet.UpdateProperty(xsTIFF, "Model", "Y");
  EXPECT_EQ(packet.ReadString(xsTIFF, "Model", "gone"), "gone");
  EXPECT_EQ(packet.SchemaCount(), 1);  // an emptied schema stays
}

TEST(XMPPacketTest, ArrayUpdatesReplaceStructures) {
  TXMPPacket packet;
  TXMPProperty& p = packet.FindOrAddSchema(xsDublinCore).AddProperty("subject");
  // Structures refuse a single value, so the array update has to change the kind and drop the
  // field f before it stores the items. The blank in "a " survives, unlike the trailing blanks of
  // the Make text above.
  p.SetKind(xpStructure);
  p.AddSubProperty("f");
  packet.UpdateBagProperty(xsDublinCore, "subject", std::vector<std::string>{"a ", "b"});
  TXMPProperty* bag;
  ASSERT_TRUE(packet.FindOrAddSchema(xsDublinCore).FindProperty("subject", bag));
  EXPECT_EQ(bag->Kind(), xpBagArray);
  EXPECT_EQ(Items(*bag), (std::vector<std::string>{"a ", "b"}));
  packet.UpdateSeqProperty(xsDublinCore, "creator", "x;y");
  EXPECT_EQ(packet.ReadString(xsDublinCore, "creator", ""), "x,y");
  packet.UpdateBagProperty(xsDublinCore, "subject", std::vector<std::string>{});
  EXPECT_FALSE(packet.FindOrAddSchema(xsDublinCore).FindProperty("subject", bag));
}

// Sets the time zone for one scope and then puts the old one back. The environment belongs to the
// whole process, so no other thread may use the time zone meanwhile. FHad tells a TZ that was
// unset from one set to an empty text, which mean different things to the C library.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    // The text is copied before setenv runs, because setenv may overwrite or free what getenv
    // pointed to.
    if (old) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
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

TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime v;
  EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, v));
  return v;
}

TEST(XMPDateTest, LocalOffsetsAreAppended) {
  {
    // In a POSIX TZ text the number counts hours west of Greenwich, opposite in sign to the offset
    // printed: EST5 gives -05:00 and IST-5:30 gives +05:30. None of the three zones has a daylight
    // saving rule, so January and July need no distinction.
    ScopedTZ tz("EST5");
    EXPECT_EQ(DateTimeToXMPString(DT(2019, 1, 4, 12, 0, 0, 7), true), "2019-01-04T12:00:00.007-05:00");
  }
  {
    ScopedTZ tz("IST-5:30");
    EXPECT_EQ(DateTimeToXMPString(DT(2019, 7, 4, 23, 59, 59, 999), true), "2019-07-04T23:59:59.999+05:30");
  }
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(DateTimeToXMPString(DT(2019, 7, 4), true), "2019-07-04T00:00:00.000+00:00");
  }
  EXPECT_EQ(DateTimeToXMPString(DT(2019, 7, 4, 1, 2, 3), false), "2019-07-04T01:02:03.000");
}

TEST(XMPDateTest, TextsConvertToUTC) {
  // An offset is subtracted to reach UTC: 12:00+02:00 is 10:00 and 12:00-02:30 is 14:30. The
  // fraction is read by place, .5 being 500 and .05 being 50 milliseconds, and digits after the
  // third are cut. A text without a zone is taken as it stands.
  struct Case {
    const char* text;
    TDateTime expected;
  } cases[] = {
      {"2019-07-04T12:00:00+02:00", DT(2019, 7, 4, 10)},
      {"2019-07-04T12:00:00-02:30", DT(2019, 7, 4, 14, 30)},
      {"2019-07-04T12:00:00.5Z", DT(2019, 7, 4, 12, 0, 0, 500)},
      {"2019-07-04T12:00:00.05Z", DT(2019, 7, 4, 12, 0, 0, 50)},
      {"2019-07-04T12:00:00.123456z", DT(2019, 7, 4, 12, 0, 0, 123)},
      {"2019-07-04T12:00:00.25+01:00", DT(2019, 7, 4, 11, 0, 0, 250)},
      {"2019-07-04", DT(2019, 7, 4)},
      {"2019-07-04T01:02:03", DT(2019, 7, 4, 1, 2, 3)},
  };
  // Dates are day counts in floating point. 1e-9 of a day is about 0.09 milliseconds, so rounding
  // passes but an error of a single millisecond, about 1.2e-8, does not.
  for (const auto& c : cases) EXPECT_NEAR(XMPStringToDateTime(c.text), c.expected, 1e-9) << c.text;
  const char* bad[] = {"2019", "2019-07", "2019-07-0", "2019-13-01", "2019-07-04T12", "2019-07-04T12:00",
                       "2019-07-04T12:00:00+02", "2019-07-04T12:00:00 ", "2019-07-04T12:00:00.5x", "20x9-07-04"};
  for (const char* t : bad) EXPECT_THROW(XMPStringToDateTime(t), EConvertError) << t;
  EXPECT_EQ(Raised([] { XMPStringToDateTime("20x9-07-04"); }), "EConvertError: 'x' ist kein gültiger Integerwert");

  TXMPPacket packet;
  packet.WriteString(xsXMPBasic, "CreateDate", "2019-07");
  EXPECT_EQ(packet.ReadDateTime(xsXMPBasic, "CreateDate", 1.5), 1.5);
  // With the local zone at UTC the written time and the time converted to UTC on reading are the
  // same number, whatever offset the text carries.
  ScopedTZ tz("UTC0");
  packet.WriteDateTime(xsXMPBasic, "CreateDate", DT(2020, 2, 29, 8));
  EXPECT_NEAR(packet.ReadDateTime(xsXMPBasic, "CreateDate", 0), DT(2020, 2, 29, 8), 1e-9);
  packet.UpdateDateTimeProperty(xsXMPBasic, "CreateDate", TDateTimeTagValue::CreateMissingOrInvalid());
  EXPECT_EQ(packet.ReadString(xsXMPBasic, "CreateDate", "gone"), "gone");
}

TEST(XMPPacketTest, ModelChangesEmptyTheRawCache) {
  const std::string text =
      "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\" xmp:Label=\"Red\"/></rdf:RDF></x:xmpmeta>";
  TXMPPacket packet;
  packet.SetRawXML(text);
  EXPECT_EQ(packet.RawXML(), text);
  EXPECT_EQ(packet.ReadInteger(xsXMPBasic, "Rating", 0), 3);
  // Removing what is not there changes nothing in the model, so the cache must survive; the next
  // removal is real and empties it. That shows in the output: Label was an attribute in the loaded
  // text and comes back as an element of the generated layout.
  packet.RemoveProperty(xsXMPBasic, "Nothing");
  EXPECT_EQ(packet.RawXML(), text);
  packet.RemoveProperty(xsXMPBasic, "Rating");
  std::string out = Saved(packet);
  EXPECT_EQ(out.find("Rating"), std::string::npos);
  EXPECT_NE(out.find("<xmp:Label>Red</xmp:Label>"), std::string::npos);
  EXPECT_NE(out.find("VeskExifVersion=\"1.5.3\""), std::string::npos);
}

TEST(XMPPacketTest, SchemasOutsideTheTableNeedAPrefix) {
  TXMPPacket packet;
  TXMPSchema& s = packet.FindOrAddSchema("http://example.com/ns/");
  EXPECT_EQ(s.NamespaceInfo().Kind(), xsUnknown);
  EXPECT_EQ(Raised([&] { s.AddProperty("a"); }), std::string("EInvalidXMPOperation: ") + SPreferredPrefixMustBeSet);
  s.NamespaceInfo().SetPrefix("ex");
  s.AddProperty("a").WriteValue(std::string("1"));
  EXPECT_EQ(packet.ReadString("HTTP://EXAMPLE.COM/NS/", "a", ""), "1");
  TXMPSchema* found = nullptr;
  EXPECT_FALSE(packet.FindSchema(xsPDF, found));
  EXPECT_EQ(found, nullptr);
}

TEST(XMPPacketTest, KnownNamespacesHaveTheirPrefixes) {
  EXPECT_EQ(std::string(XMPKnownNamespaces[xsColorant].URI).back(), 'g');
  EXPECT_EQ(std::string(XMPKnownNamespaces[xsMicrosoftPhoto].URI).back(), '0');
  for (int k = xsRDF; k <= xsXMPRights; ++k) {
    TXMPNamespaceInfo info{TXMPNamespace(k)};
    // An object built from a prefix and a known URI stays xsUnknown, and so does one assigned the
    // same pair again. The kind is recognised only once Assign brings a change, which is why the
    // prefix "q" is needed.
    TXMPNamespaceInfo custom("p", info.URI());
    EXPECT_EQ(custom.Kind(), xsUnknown);
    custom.Assign("p", info.URI());  // unchanged: prefix and URI are the same
    EXPECT_EQ(custom.Kind(), xsUnknown);
    custom.Assign("q", info.URI());
    EXPECT_EQ(custom.Kind(), k);
    EXPECT_EQ(custom.Prefix(), "q");
    EXPECT_EQ(info.Prefix(), XMPKnownNamespaces[k].PreferredPrefix);
  }
}

TEST(XMPPacketTest, PendingDataIsWrittenUnparsedAndParsedWhenAskedFor) {
  auto* block = New<TMetadataBlock>();
  IPtr<IMetadataBlock> hold(block);
  block->Data().WriteBuffer(XMPSignature, XMPSignatureSize);
  block->Data().WriteBuffer(TitlePacket, int64_t(std::strlen(TitlePacket)));
  TXMPPacket packet;
  packet.SetDataToLazyLoad(hold);
  EXPECT_FALSE(packet.Empty());
  // Saving must come before SchemaCount: asking for the count parses the data and ends the pending
  // state, after which the text is saved with a blank added.
  EXPECT_EQ(Saved(packet), TitlePacket);
  EXPECT_EQ(packet.SchemaCount(), 1);
  EXPECT_EQ(packet.DataToLazyLoad().get(), nullptr);
  TXMPPacket other;
  other.Assign(packet);
  EXPECT_EQ(Saved(other), std::string(TitlePacket) + " ");
  packet.Clear();
  EXPECT_TRUE(packet.Empty());
}

TEST(XMPPacketTest, PendingDataIsWrittenAsUTF8WithoutTheSignatureAlone) {
  using namespace xmptest;
  const std::string sig(XMPSignature, XMPSignatureSize);
  const std::string text = TitlePacket;
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"JPEG segment", sig + text},
      // A TIFF tag or a PSD resource holds the packet without the signature: all of it goes.
      {"TIFF tag", text},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
      {"UTF-16LE with mark", sig + Encoded(text, TForm::UTF16LE, true)},
      {"UTF-16BE", sig + Encoded(text, TForm::UTF16BE, false)},
      {"UTF-32LE", Encoded(text, TForm::UTF32LE, false)},
      {"UTF-32BE with mark", sig + Encoded(text, TForm::UTF32BE, true)},
  };
  for (const Case& c : cases) {
    IPtr<IMetadataBlock> block(New<TMetadataBlock>());
    block->Data().WriteBuffer(c.data.data(), int64_t(c.data.size()));
    TXMPPacket packet;
    packet.SetDataToLazyLoad(block);
    EXPECT_EQ(Saved(packet), text) << c.what;
    EXPECT_EQ(packet.RawXML(), text) << c.what;
    EXPECT_TRUE(packet.DataToLazyLoad()) << c.what;  // still unparsed
    EXPECT_EQ(packet.SchemaCount(), 1) << c.what;
  }
}

// A packet that cannot be written whole (the file size limit fails every write past it, as
// a full disk does) leaves the old file as it was and says why.
TEST(XMPPacketTest, SaveToFileReplacesTheFileOnlyWhenComplete) {
  testsupport::TempDir dir;
  const std::string file = dir.File("photo.xmp");
  testsupport::WriteFile(file, "old packet");
  TXMPPacket packet;
  packet.SetRawXML(TitlePacket);
  // Makes the packet larger than the 1024 bytes allowed below, so writing it must break off
  // partway.
  packet.FindOrAddSchema(xsXMPBasic).FindOrAddProperty("Label").WriteValue(std::string(5000, 'x'));
  std::string err;
  {
    testsupport::FileSizeLimit limit(1024);
    err = Raised([&] { packet.SaveToFile(file); });
  }
  EXPECT_EQ(err, "EFCreateError: Datei \"" + file + "\" kann nicht erstellt werden. " + std::strerror(EFBIG));
  EXPECT_EQ(testsupport::ReadFile(file), "old packet");
  EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"photo.xmp"});
  packet.SaveToFile(file);
  EXPECT_NE(testsupport::ReadFile(file).find(std::string(5000, 'x')), std::string::npos);
}


// A packet whose every property has a namespace of its own, as a hostile file makes one: the
// schemas are gone through by index (the printers, the tag lists of JPEG files) at a cost per
// schema that does not grow with their number; the order is the map's (URIs folded to lower
// case), and it follows schemas that come and go. The loop over 40,000 schemas takes
// milliseconds; a walk from the map's start for each index took seconds.
TEST(XMPPacketTest, SchemasByIndexCostTheSameWhateverTheirNumber) {
  constexpr int n = 40000;
  std::string text =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\">";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "<n" + k + ":p xmlns:n" + k + "=\"http://ns.example.com/" + k + "/\">" + k + "</n" + k + ":p>";
  }
  text += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  TXMPPacket packet;
  packet.SetRawXML(text);
  ASSERT_EQ(packet.SchemaCount(), n);
  std::vector<std::string> uris;
  for (int i = 0; i < n; ++i) uris.push_back("http://ns.example.com/" + std::to_string(i) + "/");
  // Sorting as text gives the map's order, not the numeric one: 10 comes before 2, and "1/" before
  // "10/" since the slash sorts below the digits.
  std::sort(uris.begin(), uris.end());
  // This thread's processor time, not the wall clock: a busy machine stretches the latter
  // by the load, and with it milliseconds into seconds.
  const auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  const double start = cpu();
  for (int i = 0; i < n; ++i) {
    TXMPSchema& s = packet.GetSchema(i);
    ASSERT_EQ(s.NamespaceInfo().URI(), uris[size_t(i)]);
    ASSERT_EQ(s.PropertyCount(), 1);
  }
  const double seconds = cpu() - start;
  EXPECT_LT(seconds, 2.0) << "going through " << n << " schemas by index";

  // A schema that comes, the order after it, and a cleared packet.
  TXMPSchema& added = packet.FindOrAddSchema("HTTP://NS.EXAMPLE.COM/0A/");
  // Folded to lower case the new URI ends in "0a/", which sorts after "0/" and before "1/". So it
  // takes index 1, the schema there moves to 2 and the last one to n.
  EXPECT_EQ(&packet.GetSchema(1), &added);
  EXPECT_EQ(packet.GetSchema(2).NamespaceInfo().URI(), uris[1]);
  EXPECT_EQ(packet.GetSchema(n).NamespaceInfo().URI(), uris.back());
  EXPECT_THROW(packet.GetSchema(n + 1), EListError);
  packet.Clear();
  EXPECT_EQ(packet.SchemaCount(), 0);
  EXPECT_THROW(packet.GetSchema(0), EListError);
  // After clearing, index 0 must lead to the new schema and not to one remembered from the lookups
  // before.
  packet.FindOrAddSchema(xsDublinCore);
  EXPECT_EQ(packet.GetSchema(0).NamespaceInfo().Kind(), xsDublinCore);
}

}  // namespace

}  // namespace xmp_packet_test
