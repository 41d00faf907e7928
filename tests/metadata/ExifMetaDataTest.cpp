// The EXIF container: rationals, its tag lists and their fallbacks, changes by name, the
// picture properties (size, orientation, thumbnail, resolution), injection into saved
// JPEGs, damaged blocks, and the container on the road through TMetaData.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "framework/StreamImp.h"
#include "metadata/ExifMetaData.h"
#include "metadata/FormatSettings.h"
#include "tests/metadata/MetaDataModelSupport.h"
#include "tests/support/TestSupport.h"

namespace exif_meta_data_test {

namespace {
using namespace testsupport;
using namespace metadatatest;

// ---- Rationals -----------------------------------------------------------------------------

TEST(ExifRationals, TextsParseOnlyAsFractions) {
  struct Row {
    const char* Text;
    bool Ok;
    int32_t N, D;
  };
  // Results are in lowest terms: 720000:10000 is divided by 10000, 6/4 by 2. Text after the digits
  // is ignored, while a sign, a zero denominator or a missing part makes the parse fail. Every
  // failure expects 1/1.
  const Row rows[] = {
      {"72/1", true, 72, 1},
      {"720000:10000", true, 72, 1},
      {"6/4", true, 3, 2},
      {"0/5", true, 0, 1},
      {"300/1 dpi", true, 300, 1},
      {"1/2/3", true, 1, 23},  // a second separator changes nothing; its digits go on
      {"72", false, 1, 1},     // no separator: no denominator
      {"-1/2", false, 1, 1},
      {"1/0", false, 1, 1},
      {"/5", false, 1, 1},
      {"", false, 1, 1},
      {"3000000000/1", false, 1, 1},  // beyond 32 bits
      {"1/3000000000", false, 1, 1},
  };
  for (const Row& r : rows) {
    // Starting from 7/9 shows that a failed parse really writes 1/1 and does not just leave the
    // variable alone.
    TExifRational q{7, 9};
    EXPECT_EQ(TryParseRational(r.Text, q), r.Ok) << r.Text;
    EXPECT_EQ(q.Numerator, r.N) << r.Text;
    EXPECT_EQ(q.Denominator, r.D) << r.Text;
  }
  // The sign moves to the numerator and the common factor 2 goes, so 10/-4 becomes -5/2.
  TExifRational m = MakeRational(10, -4);
  EXPECT_EQ(m.Numerator, -5);
  EXPECT_EQ(m.Denominator, 2);
  EXPECT_FLOAT_EQ(RationalToSingle(MakeRational(1181, 10)), 118.1f);
}

TEST(ExifRationals, FloatsBecomeFractionsWithinTheTolerance) {
  struct Row {
    double X;
    bool Ok;
    int64_t N, D;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The expansion stops at the first fraction within 1e-6. For pi, 22/7 is off by about 1.3e-3 and
  // 333/106 by 8e-5, while 355/113 is within 3e-7. Values without a 64-bit fraction must fail and
  // leave 0/1.
  const Row rows[] = {
      {0.1, true, 1, 10},
      {2.0, true, 2, 1},
      {72.5, true, 145, 2},
      {-0.75, true, -3, 4},
      {1.0 / 3.0, true, 1, 3},
      {96.0, true, 96, 1},
      {3.14159265358979, true, 355, 113},
      {std::nan(""), false, 0, 1},
      {inf, false, 0, 1},
      {-inf, false, 0, 1},
      {1e300, false, 0, 1},
  };
  for (const Row& r : rows) {
    TExifRational64 q;
    EXPECT_EQ(TryFloatToRational64(r.X, 1e-6, q), r.Ok) << r.X;
    EXPECT_EQ(q.Numerator, r.N) << r.X;
    EXPECT_EQ(q.Denominator, r.D) << r.X;
  }
  // No tolerance at all: the expansion ends (at the step limit or when 64 bits run out)
  // instead of running on.
  TExifRational64 q;
  // The result is not checked, because the root of 2 has no exact fraction; what matters is that
  // the call comes back.
  TryFloatToRational64(std::sqrt(2.0), 0.0, q);
  // This variant has no success flag, so even for NaN the caller must get a denominator that can
  // be divided by.
  EXPECT_EQ(FloatToRational64(std::nan(""), 1e-6).Denominator, 1);
}

// ---- The container ---------------------------------------------------------------------------

// An EXIF block written by the library after Build filled a data object.
std::vector<uint8_t> Block(const std::function<void(TExifData&)>& Build) {
  // Going through the library's own writer gives the tests a complete block, which the container
  // then has to parse again from its bytes.
  TExifData d;
  Build(d);
  TMemoryStream s;
  d.SaveToStream(s);
  // The pointer belongs to the stream, so the bytes are copied out before the stream goes.
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

IPtr<TExifMetaDataContainer> Container(const std::vector<uint8_t>& Raw) {
  IPtr<TExifMetaDataContainer> c = Make<TExifMetaDataContainer>();
  c->SetData(Raw);
  return c;
}

// A lambda picks this overload and a byte vector the one above, so a test can start from tags or
// from raw, possibly damaged, bytes.
IPtr<TExifMetaDataContainer> Container(const std::function<void(TExifData&)>& Build) {
  return Container(Block(Build));
}

// Flattens a list into "Name: tag=value tag=value", so one comparison covers names, values and
// order. List 0 is the summary for display, list 1 the full list. A tag without a name shows up as
// " =value".
std::string Listed(TExifMetaDataContainer& C, int List) {
  IPtr<TMetaDataTagList> l(dynamic_cast<TMetaDataTagList*>(C.MetaDataTagLists()->Get(List).get()));
  std::string r = l->GetName() + ":";
  for (int j = 0; j < l->GetCount(); ++j) r += " " + l->Get(j)->GetName() + "=" + l->Get(j)->GetValue();
  return r;
}

// The tag is first created as a fraction with one element and then element 0 is filled, because
// the setter itself is given neither type nor count.
void Fraction(TExifData& D, TTiffTagID ID, uint32_t N, uint32_t Den) {
  D.Sections(esGeneral).AddOrUpdate(ID, tdLongWordFraction, 1);
  D.Sections(esGeneral).SetFractionValue(ID, 0, TTiffLongWordFraction(N, Den));
}

class ExifContainerTest : public MetaDataModelTest {
 protected:
  void SetUp() override {
    MetaDataModelTest::SetUp();
    // The format settings are global and one of the tests changes them, so each test starts from
    // the defaults again.
    FormatSettings() = TFormatSettings{};
  }
  TempDir dir;
};

TEST_F(ExifContainerTest, ResolutionsReadPerInch) {
  struct Row {
    const char* What;
    int Unit;  // 0: no unit tag
    uint32_t N, D;
    bool Has;
    // Where no resolution can be told, the getters are expected to answer 0 along with the
    // negative Has result.
    float Dpi;
  };
  // Only units 2 (inches) and 3 (centimetres) count as a resolution. The centimetre row is
  // converted: 118.1 * 2.54 = 299.974.
  const Row rows[] = {
      {"300/1 in inches, listed as 300", 2, 300, 1, true, 300.0f},
      {"720000/10000 in inches", 2, 720000, 10000, true, 72.0f},
      {"1181/10 in centimetres", 3, 1181, 10, true, 299.974f},
      {"no unit", 1, 300, 1, false, 0.0f},
      {"unit tag missing", 0, 300, 1, false, 0.0f},
      {"unknown unit", 4, 300, 1, false, 0.0f},
  };
  for (const Row& r : rows) {
    IPtr<TExifMetaDataContainer> c = Container([&](TExifData& d) {
      Fraction(d, 0x011A, r.N, r.D);
      Fraction(d, 0x011B, r.N, r.D);
      // A unit of 0 writes no tag at all, which is a different case from the tag holding 1 or 4.
      if (r.Unit) d.Sections(esGeneral).SetWordValue(0x0128, 0, uint16_t(r.Unit));
    });
    EXPECT_EQ(c->HasResolutionX(), r.Has) << r.What;
    EXPECT_EQ(c->HasResolutionY(), r.Has) << r.What;
    EXPECT_NEAR(c->GetResolutionX(), r.Dpi, 0.001) << r.What;
    EXPECT_NEAR(c->GetResolutionY(), r.Dpi, 0.001) << r.What;
  }
}

TEST_F(ExifContainerTest, ResolutionsAreStoredAsFractionsInInches) {
  struct Row {
    float X, Y;
    uint32_t XN, XD, YN, YD;
  };
  // Values that are not whole need a real denominator: 72.5 is stored as 145/2 and 0.5 as 1/2.
  const Row rows[] = {{96.0f, 96.0f, 96, 1, 96, 1}, {72.5f, 300.0f, 145, 2, 300, 1}, {0.5f, 1200.0f, 1, 2, 1200, 1}};
  for (const Row& r : rows) {
    // The block starts with only a camera make, so both fractions and the unit have to be created
    // by the call.
    IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) { d.SetCameraMake("M"); });
    c->SetResolution(r.X, r.Y);
    std::unique_ptr<TExifDataEx> d = c->GetExifData();
    EXPECT_EQ(d->Resolution().X().Numerator, r.XN) << r.X;
    EXPECT_EQ(d->Resolution().X().Denominator, r.XD) << r.X;
    EXPECT_EQ(d->Resolution().Y().Numerator, r.YN) << r.Y;
    EXPECT_EQ(d->Resolution().Y().Denominator, r.YD) << r.Y;
    EXPECT_EQ(d->Resolution().Unit(), 2);
  }
}

TEST_F(ExifContainerTest, UnusableResolutionsLeaveTheTagsAlone) {
  const float inf = std::numeric_limits<float>::infinity();
  // 2147483648 is one more than a signed 32-bit number can hold, so the limit lies there even
  // though the tag's fraction is unsigned. 1e-12 is so small that the nearest 32-bit fraction is
  // zero.
  const float bad[] = {std::nanf(""), inf, -inf, -72.0f, 0.0f, 3e9f, 2147483648.0f, 1e-12f};
  for (float v : bad) {
    IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) {
      Fraction(d, 0x011A, 300, 1);
      Fraction(d, 0x011B, 300, 1);
      d.Sections(esGeneral).SetWordValue(0x0128, 0, 2);
    });
    // Whole blocks are compared, so even a rewrite with equal values but other bytes would be
    // noticed.
    const std::vector<uint8_t> before = c->GetData();
    c->SetResolution(v, 96.0f);
    EXPECT_EQ(c->GetData(), before) << v;
    // One bad value blocks both: the usable 96 must not be stored for X when Y is refused. Using
    // the same container again relies on the first call having changed nothing.
    c->SetResolution(96.0f, v);
    EXPECT_EQ(c->GetData(), before) << v;
  }
}

TEST_F(ExifContainerTest, ImageSizeAndOrientation) {
  IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) {
    d.Sections(esGeneral).SetLongWordValue(0x0100, 0, 4000);
    d.Sections(esGeneral).SetLongWordValue(0x0101, 0, 3000);
    d.SetOrientation(toRightTop);
  });
  EXPECT_TRUE(c->HasImageWidth());
  EXPECT_TRUE(c->HasImageHeight());
  EXPECT_EQ(c->GetImageWidth(), 4000);
  EXPECT_EQ(c->GetImageHeight(), 3000);
  EXPECT_TRUE(c->HasOrientation());
  // The getter gives the number stored in the tag: toRightTop is 6.
  EXPECT_EQ(c->GetOrientation(), 6);
  // The full list's text, not the display text.
  EXPECT_EQ(c->ResolveTagValue("Exif", "Orientation"), "6");

  // The lists are not rebuilt by a change; the block is.
  c->SetImageWidth(800);
  c->SetImageHeight(600);
  // An orientation of 0 stands for "none" and takes the tag out of the block, as the null result
  // of Find shows below.
  c->SetOrientation(0);
  EXPECT_EQ(c->GetImageWidth(), 4000);
  EXPECT_EQ(c->GetOrientation(), 6);
  // This parses the block as it is now, while the getters above still answer from the lists made
  // at the first parse. A caller that needs the changed values has to come this way.
  std::unique_ptr<TExifDataEx> d = c->GetExifData();
  EXPECT_EQ(d->Sections(esGeneral).GetLongWordValue(0x0100, 0, 0), 800u);
  EXPECT_EQ(d->Sections(esGeneral).GetLongWordValue(0x0101, 0, 0), 600u);
  EXPECT_EQ(d->Sections(esGeneral).Find(0x0112), nullptr);

  IPtr<TExifMetaDataContainer> bare = Container([](TExifData& d) { d.SetCameraMake("M"); });
  EXPECT_FALSE(bare->HasImageWidth());
  EXPECT_FALSE(bare->HasImageHeight());
  // Without the tag the getter answers 0, so only the Has method can tell a missing size from a
  // stored one.
  EXPECT_EQ(bare->GetImageWidth(), 0);
  EXPECT_FALSE(bare->HasOrientation());
  EXPECT_EQ(bare->GetOrientation(), 0);
}

TEST_F(ExifContainerTest, TheListsOfABlock) {
  IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) {
    d.SetCameraMake("Oracle");
    d.SetCameraModel("M1");
    d.SetDateTimeOriginal(TDateTimeTagValue(45413.0 + 0.5));  // 2024-05-01 12:00
    d.SetOrientation(toRightTop);
    d.SetFocalLength(TTiffLongWordFraction(35, 1));
    d.SetExposureTime(TTiffLongWordFraction(1, 125));
    d.ISOSpeedRatings().SetAsString("200");
    d.Sections(esGPS).SetStringValue(0x0001, "N");
    d.Sections(esGPS).AddOrUpdate(0x0002, tdLongWordFraction, 1);
    d.Sections(esGPS).SetFractionValue(0x0002, 0, TTiffLongWordFraction(48, 1));
    // An ID outside the name tables, for the check that unknown tags are listed and not dropped.
    d.Sections(esGeneral).SetWordValue(0x9999, 0, 5);
  });
  // The summary merges tags: make and model become one camera text, and the ISO value is shown
  // both beside the exposure time and on its own. The order is fixed by the summary and not by the
  // tag IDs.
  EXPECT_EQ(Listed(*c, 0),
            "Exif - Aufbereitet: Aufnahmedatum=2024-05-01 12:00:00 Kamera=Oracle (M1) Brennweite=35.00 mm "
            "Belichtungszeit=1/125 (ISO 200) Filmempfindlichkeit=ISO 200 "
            "Orientierung=Hochformat (gegen Uhrzeigersinn)");
  // Each searched text begins with the blank that Listed puts before a tag. Where it also ends
  // with one, another tag must follow, so the match cannot be the start of a longer value.
  const std::string full = Listed(*c, 1);
  // A GPS tag takes the GPS table's name; an ID no table knows is listed without a name.
  EXPECT_NE(full.find(" GPSLatitudeRef=N GPSLatitude=48"), std::string::npos) << full;
  EXPECT_NE(full.find(" =5 "), std::string::npos) << full;
  EXPECT_NE(full.find(" Make=Oracle Model=M1 Orientation=6 "), std::string::npos) << full;

  // A block without anything the summary reads still shows the orientation.
  IPtr<TExifMetaDataContainer> soft = Container([](TExifData& d) { d.SetSoftware("x"); });
  EXPECT_EQ(Listed(*soft, 0), "Exif - Aufbereitet: Orientierung=Unbekannt");
  // The full list has only what the block holds, so the orientation shown by the summary does not
  // appear here.
  EXPECT_EQ(Listed(*soft, 1), "Exif: Software=x");
}

TEST_F(ExifContainerTest, TheChangeDateStandsInForTheDateTakenOnlyUnderExif) {
  IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) { d.SetDateTime(TDateTimeTagValue(45413.0)); });
  struct Row {
    const char* Category;
    const char* Name;
    // Selects the call: ResolveTagValue when true, GetTagValue when false.
    bool Resolve;
    const char* Expected;
  };
  const Row rows[] = {
      {"Exif", "DateTimeOriginal", true, "2024-05-01"},  // midnight: the date alone
      {"Exif", "DateTimeOriginal", false, ""},
      {"exif", "DateTimeOriginal", true, ""},
      {"Exif", "Date Time Original", true, ""},
      {"Exif", "date time", true, "2024:05:01 00:00:00"},  // the list's name matching
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.Resolve ? c->ResolveTagValue(r.Category, r.Name) : c->GetTagValue(r.Category, r.Name), r.Expected)
        << r.Category << "/" << r.Name << "/" << r.Resolve;
  // The slashes in the format stand for the date separator, so together the two settings give
  // 01.05.2024. The fraction .75 of a day below is 18:00.
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  FormatSettings().DateSeparator = '.';
  IPtr<TExifMetaDataContainer> noon = Container([](TExifData& d) { d.SetDateTime(TDateTimeTagValue(45413.75)); });
  EXPECT_EQ(noon->ResolveTagValue("Exif", "DateTimeOriginal"), "01.05.2024 18:00:00");
}

TEST_F(ExifContainerTest, ChangesByName) {
  struct Row {
    const char* Category;
    const char* Name;
    bool Result;
    // Block and list are checked separately because a change by name can reach one without the
    // other.
    const char* Make;     // the block's camera make afterwards
    const char* Listed;   // GetTagValue (Category, Name) afterwards
  };
  // The second row is the surprising one: "make" is accepted and listed as "New", yet the block
  // keeps "Old". A True result therefore does not prove that the block has changed.
  const Row rows[] = {
      {"EXIF", "Make", true, "New", "New"},  // the category in any case changes the tag...
      {"Exif", "make", true, "Old", "New"},  // ...the name only exactly; the list records it
      {"IPTC", "Make", false, "Old", ""},
  };
  for (const Row& r : rows) {
    IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) { d.SetCameraMake("Old"); });
    EXPECT_EQ(c->SetTagValue(r.Category, r.Name, "New"), r.Result) << r.Category << r.Name;
    EXPECT_EQ(c->GetExifData()->CameraMake(), r.Make) << r.Category << r.Name;
    EXPECT_EQ(c->GetTagValue(r.Category, r.Name), r.Listed) << r.Category << r.Name;
    // The summary keeps what was parsed.
    EXPECT_EQ(c->GetTagValue("Exif - Aufbereitet", "Kamera"), "Old ()") << r.Category << r.Name;
  }
  IPtr<TExifMetaDataContainer> c = Container([](TExifData& d) {
    d.SetCameraMake("Old");
    d.SetSoftware("S");
  });
  EXPECT_TRUE(c->RemoveTagValue("Exif", "Make"));
  EXPECT_EQ(c->GetExifData()->CameraMake(), "");
  EXPECT_EQ(c->GetTagValue("Exif", "Make"), "");
  // Removing under a foreign category answers True although nothing is removed, whereas setting
  // under one answers False.
  EXPECT_TRUE(c->RemoveTagValue("IPTC", "Software"));
  EXPECT_EQ(c->GetExifData()->Software(), "S");
  // A value an ASCII tag cannot hold changes nothing.
  EXPECT_FALSE(c->SetTagValue("Exif", "Software", "Grüße"));
  EXPECT_EQ(c->GetExifData()->Software(), "S");
}

// A JPEG whose EXIF block holds a thumbnail and an orientation.
std::string PhotoWithThumbnail() {
  TExifData d;
  d.SetCameraMake("Cam");
  d.SetOrientation(toRightTop);
  // The stored pixel size of 1 x 1 is wrong on purpose: the JPEG's frame is 64 x 48, so the
  // injection test can see whether the size was corrected.
  d.Sections(esDetails).SetLongWordValue(0xA002, 0, 1);
  d.Sections(esDetails).SetLongWordValue(0xA003, 0, 1);
  TRGBPixels px;
  px.Width = px.Height = 8;
  // Three bytes per pixel, 192 in all, of an even grey.
  px.Data.assign(8 * 8 * 3, 0x80);
  d.CreateThumbnail(&px, 8, 8);
  TMemoryStream s;
  Fill(s, JPEGWith(""));
  d.SaveToGraphic(s);
  return Contents(s);
}

TEST_F(ExifContainerTest, InjectionWithoutThumbnailAndXMP) {
  IPtr<TExifMetaDataContainer> c = Make<TExifMetaDataContainer>();
  IPtr<TMemoryStreamImp> photo = Make<TMemoryStreamImp>();
  const std::string bytes = PhotoWithThumbnail();
  photo->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound before it is loaded as a
  // file.
  photo->SetPosition(0);
  ASSERT_TRUE(c->Load(IPtr<IVFSFile>(New<TVFSStreamFile>(IPtr<IStream>(photo), "p.jpg"))));
  EXPECT_FALSE(c->ResolveTagValue("Exif", "Thumbnail").empty());
  // Without a thumbnail at this point, the later checks that it is gone would pass without proving
  // anything.
  ASSERT_TRUE(c->GetExifData()->HasThumbnail());
  c->RemoveThumbnail();
  EXPECT_FALSE(c->GetExifData()->HasThumbnail());

  // The target holds an XMP packet: the EXIF injection drops it (the XMP container writes
  // the picture's packet next), and the pixel size follows the target's frame.
  IPtr<TMemoryStreamImp> target = Make<TMemoryStreamImp>();
  const std::string t = JPEGWith(XMPApp1(XMPPacketText("")));
  target->WriteBuffer(t.data(), int64_t(t.size()));
  // Unlike the photo above, the target is not rewound, so injection has to work from whatever
  // position the stream is at.
  ASSERT_TRUE(c->InjectToStream(IPtr<IStream>(target)));
  TExifData back;
  TMemoryStream out;
  Fill(out, Contents(*target));
  ASSERT_TRUE(back.LoadFromGraphic(out));
  EXPECT_EQ(back.CameraMake(), "Cam");
  EXPECT_FALSE(back.HasThumbnail());
  // The flag alone could be false with tags left behind, so the thumbnail's directory is checked
  // to be empty too.
  EXPECT_EQ(back.Sections(esThumbnail).Count(), 0);
  EXPECT_FALSE(HasMetadataKind(back.MetadataInSource(), mkXMP));
  EXPECT_EQ(back.ExifImageWidth().Value(), 64u);
  EXPECT_EQ(back.ExifImageHeight().Value(), 48u);

  // A target that is no JPEG: False, bytes kept.
  IPtr<TMemoryStreamImp> gif = Make<TMemoryStreamImp>();
  // The result and the bytes are both checked, since a failed injection must not leave a
  // half-written target.
  gif->WriteBuffer("GIF89a....", 10);
  EXPECT_FALSE(c->InjectToStream(IPtr<IStream>(gif)));
  EXPECT_EQ(Contents(*gif), "GIF89a....");
}

TEST_F(ExifContainerTest, DamagedBlocksAnswerWhatTheyHold) {
  const std::vector<uint8_t> good = Block([](TExifData& d) {
    d.SetCameraMake("Cam");
    d.SetOrientation(toBottomRight);
  });
  struct Row {
    const char* What;
    std::vector<uint8_t> Raw;
  };
  // Bytes 4 to 7 of the TIFF header hold the offset of the main directory. In a little-endian
  // block the two changed bytes make it 0x7FF0 = 32752, far beyond these few bytes.
  std::vector<uint8_t> pastEnd = good;
  pastEnd[4] = 0xF0;  // the main directory lies past the block
  pastEnd[5] = 0x7F;
  // The three rows fail at different depths: inside the directory, on the way to it, and at the
  // header. With the directory right behind the 8-byte header, the first entry would end at 22, so
  // 20 bytes cut it short.
  const Row rows[] = {
      {"cut in the directory", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"directory past the end", pastEnd},
      {"no TIFF header", {'n', 'o', 't', ' ', 'e', 'x', 'i', 'f'}},
  };
  int n = 0;
  for (const Row& r : rows) {
    // Nothing of the damaged block is listed: the summary holds only the orientation it
    // could not find, the full list nothing.
    IPtr<TExifMetaDataContainer> c = Container(r.Raw);
    IPtr<IInterfaceList> lists = c->MetaDataTagLists();
    // Listed fetches lists 0 and 1 by index, so the test has to stop here if they do not exist.
    ASSERT_EQ(lists->GetCount(), 2) << r.What;
    EXPECT_EQ(Listed(*c, 0), "Exif - Aufbereitet: Orientierung=Unbekannt") << r.What;
    EXPECT_EQ(Listed(*c, 1), "Exif:") << r.What;
    EXPECT_EQ(c->GetOrientation(), 0) << r.What;
    EXPECT_FALSE(c->HasResolutionX()) << r.What;

    // A resolution set on a damaged block gives a readable block holding it.
    IPtr<TExifMetaDataContainer> fresh = Container(r.Raw);
    // A second container takes the change, so the first stays as it was parsed for the last check
    // of the loop.
    fresh->SetResolution(72.0f, 72.0f);
    EXPECT_NE(fresh->GetData(), r.Raw) << r.What;
    EXPECT_TRUE(fresh->HasResolutionX()) << r.What;
    EXPECT_FLOAT_EQ(fresh->GetResolutionX(), 72.0f) << r.What;
    EXPECT_FLOAT_EQ(fresh->GetResolutionY(), 72.0f) << r.What;

    // Injected into a JPEG, the block is what another reader finds there.
    IPtr<TMemoryStreamImp> target = Make<TMemoryStreamImp>();
    const std::string t = JPEGWith("");
    target->WriteBuffer(t.data(), int64_t(t.size()));
    ASSERT_TRUE(fresh->InjectToStream(IPtr<IStream>(target))) << r.What;
    // The running number gives each row its own file in the temporary directory.
    const std::string file = (dir.Path() / ("damaged" + std::to_string(n++) + ".jpg")).string();
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string bytes = Contents(*target);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      // The file is closed before the other program starts, so that all its bytes have been
      // written out.
      std::fclose(f);
    }
    std::string seen;
    // An independent reader checks the result, which the library's own parser could not do. The
    // test needs exiftool at this path; if it cannot run, the text stays empty and the comparison
    // fails.
    if (std::FILE* p = ::popen(("/usr/bin/exiftool -s3 -n -XResolution -YResolution -ResolutionUnit -Make '" + file + "'").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) seen += buf;
      ::pclose(p);
    }
    // The three lines are both resolutions and the unit for inches. The make was asked for too,
    // but a missing tag prints no line, so nothing of the damaged block's camera make has come
    // back.
    EXPECT_EQ(seen, "72\n72\n2\n") << r.What;
    // The untouched damaged container still injects (its block carries nothing).
    IPtr<TMemoryStreamImp> plain = Make<TMemoryStreamImp>();
    plain->WriteBuffer(t.data(), int64_t(t.size()));
    EXPECT_TRUE(c->InjectToStream(IPtr<IStream>(plain))) << r.What;
  }
}

TEST_F(ExifContainerTest, TheRoadThroughTMetaDataAndTheKind) {
  const std::string file = dir.File("photo.jpg");
  WriteFile(file, PhotoWithThumbnail());
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  IPtr<TSingleFilename> owner = Make<TSingleFilename>(file);
  md->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(owner.get())));
  IPtr<IInterface> obj;
  // The file source's question: the EXIF container by its kind.
  ASSERT_TRUE(md->GetContainerByIdent(ExifMetaDataContainerKind, IExifMetaDataContainer::IID, obj));
  // Nobody has called a load method: the file name given as owner is all the object has, so asking
  // for the container must read the file.
  EXPECT_EQ(Supports<IExifMetaDataContainer>(obj)->GetOrientation(), 6);
  // The EXIF kind with an interface the container lacks finds nothing.
  EXPECT_FALSE(md->GetContainerByIdent(ExifMetaDataContainerKind, IMetaDataCreator::IID, obj));
  EXPECT_EQ(md->ResolveTagValue("Exif", "Make"), "Cam");

  // Streamed and re-created from its kind.
  TDNFMemory m;
  ASSERT_TRUE(md->SaveToStream(m.DNF));
  // The stream stands at its end after saving and has to go back before it is read.
  m.DNF->Seek(0);
  IPtr<TMetaData> copy = Make<TMetaData>();
  copy->ActAsInterface();
  ASSERT_TRUE(copy->LoadFromStream(m.DNF));
  IPtr<IMetaDataContainer> first;
  ASSERT_TRUE(copy->GetContainer(0, first));
  EXPECT_EQ(Supports<IInterfaceIdent>(first)->InterfaceIdent(), ExifMetaDataContainerKind);
  // The copy was never given a file name, so this value can only have come from the stream.
  EXPECT_EQ(copy->ResolveTagValue("Exif", "Orientation"), "6");

  IPtr<IMetaDataContainer> made;
  // The path names no real file: the creator goes by the extension and the kind, accepting .jpg
  // here and refusing .png below.
  EXPECT_TRUE(Make<TJPEGMetaDataCreator>()->CreateContainer("/p/a.jpg", ExifMetaDataContainerKind, made));
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->MetaDataLoaded());
  EXPECT_FALSE(made->HasMetaData(true));  // no file: nothing to load
  EXPECT_FALSE(Make<TJPEGMetaDataCreator>()->CreateContainer("/p/a.png", ExifMetaDataContainerKind, made));
}

TEST_F(ExifContainerTest, ADamagedExifBlockCostsOnlyItsContainer) {
  // The EXIF segment claims a directory far past its end; XMP behind it still arrives.
  const std::string jpeg = JPEGWith(Seg(0xE1, std::string("Exif\0\0", 6) + Hex("49 49 2A 00 00 00 F0 7F")) +
                                    XMPApp1(XMPPacketText("<rdf:Description rdf:about=\"\" "
                                                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                                          "<dc:format>image/jpeg</dc:format></rdf:Description>")));
  IPtr<TMemoryStreamImp> s = Make<TMemoryStreamImp>();
  s->WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
  s->SetPosition(0);
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  Make<TJPEGMetaDataCreator>()->Load(IPtr<IVFSFile>(New<TVFSStreamFile>(IPtr<IStream>(s), "d.jpg")), list);
  bool xmp = false;
  // The whole list is searched because the test leaves open whether a container for the damaged
  // EXIF block is listed as well, and in which place.
  for (int i = 0; i < list->GetCount(); ++i)
    xmp = xmp || Supports<IInterfaceIdent>(list->Get(i))->InterfaceIdent() == XMPMetaDataContainerKind;
  EXPECT_TRUE(xmp);
}

}  // namespace

}  // namespace exif_meta_data_test
