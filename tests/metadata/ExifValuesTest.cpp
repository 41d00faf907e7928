// The EXIF value objects (flash, versions, ISO, GPS) and the computed and coded
// properties, with their XMP mirrors; Rewrite.
#include <gtest/gtest.h>

#include <cmath>

#include "metadata/Vesk.Exif.Data.h"
#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace exif_values_test {

namespace {

// Checks that the flash accessors are views of one bit set, and that each change reaches both the
// EXIF tag and the XMP structure.
TEST(ExifValues, FlashBitsAndTheirXMPStructure) {
  TExifData d;
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  // 0x19 is binary 011001. Bit 0 says fired, bits 1 and 2 are 0 for no strobe detection, bits 3
  // and 4 give mode 3 for auto, and bit 5 is clear, which means a flash is present.
  d.Flash().SetBitSet(0x19);
  EXPECT_EQ(d[esDetails].GetWordValue(0x9209, 0, 0), 0x19);
  EXPECT_EQ(d.Flash().Mode(), efAuto);
  EXPECT_TRUE(d.Flash().Fired());
  EXPECT_TRUE(d.Flash().Present());
  EXPECT_EQ(d.Flash().StrobeLight(), esNoDetectionFunction);
  TXMPSchema* schema;
  ASSERT_TRUE(d.XMPPacket().FindSchema(xsExif, schema));
  TXMPProperty* flash;
  ASSERT_TRUE(schema->FindProperty("Flash", flash));
  EXPECT_EQ(flash->Kind(), xpStructure);
  TXMPProperty* sub;
  ASSERT_TRUE(flash->FindSubProperty("Fired", sub));
  EXPECT_EQ(sub->ReadValue(), "True");
  ASSERT_TRUE(flash->FindSubProperty("Mode", sub));
  EXPECT_EQ(sub->ReadValue(), "3");
  ASSERT_TRUE(flash->FindSubProperty("Return", sub));
  EXPECT_EQ(sub->ReadValue(), "0");

  d.Flash().SetBitSet(0x08);
  // Replaces just the mode bits: 0x08 is mode 1 and 0x10 is mode 2. Setting the strobe state then
  // adds bits 1 and 2, which gives 0x16.
  d.Flash().SetMode(efCompulsorySuppression);
  EXPECT_EQ(d.Flash().BitSet(), 0x10);
  d.Flash().SetStrobeLight(esDetected);
  EXPECT_EQ(d.Flash().BitSet(), 0x16);
  // Assigning nothing clears the value, and the XMP property has to go with it.
  d.Flash().Assign(nullptr);
  EXPECT_TRUE(d.Flash().MissingOrInvalid());
  EXPECT_FALSE(schema->FindProperty("Flash", flash));
}

TEST(ExifValues, VersionsReadAndParse) {
  TExifData d;
  // The four characters are two digits for the major number, then one each for minor and release:
  // "02", "2", "0".
  d[esDetails].AddOrUpdate(0x9000, tdUndefined, 4, "0220");
  EXPECT_EQ(d.ExifVersion().Major(), 2);
  EXPECT_EQ(d.ExifVersion().Minor(), 2);
  EXPECT_EQ(d.ExifVersion().Release(), 0);
  // The text form uses the separator of the current format settings, so the expected text is built
  // from it instead of assuming a point.
  const char sep = FormatSettings().DecimalSeparator;
  EXPECT_EQ(d.ExifVersion().AsString(), std::string("2") + sep + "2" + sep + "0");
  // After the separator the first digit is the minor number and the second the release, with or
  // without another separator between them. Without any separator just the first digit counts, so
  // "23" is 2.0.0.
  struct Case {
    const char* Text;
    int Major, Minor, Release;
  } cases[] = {{"2.3", 2, 3, 0}, {"23", 2, 0, 0}, {"2.31", 2, 3, 1}, {"2.3.1", 2, 3, 1}, {"7", 7, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    d.ExifVersion().SetAsString(c.Text);
    EXPECT_EQ(d.ExifVersion().Major(), c.Major);
    EXPECT_EQ(d.ExifVersion().Minor(), c.Minor);
    EXPECT_EQ(d.ExifVersion().Release(), c.Release);
    // Parsing a text must change the digits and not turn the tag into ASCII.
    EXPECT_EQ(d[esDetails].Find(0x9000)->GetDataType(), tdUndefined);
  }
  EXPECT_THROW(d.ExifVersion().SetAsString("x"), ERangeError);
  // The GPS version is stored as the byte values 2, 2, 0, 0 and not as characters, unlike the
  // versions above.
  d.GPSVersion().SetAsString("2.2");
  TExifTag* g = d[esGPS].Find(0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetDataType(), tdByte);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(g->DataBytes()), size_t(g->DataSize()))), Hex(std::string("\2\2\0\0", 4)));
  TExifVersion loose;  // without an owner it keeps its own elements
  loose.SetAsString("1.5");
  d.FlashPixVersion().Assign(&loose);
  // The tag exists, as the next check reads its bytes, but it is not ASCII, so the string getter
  // returns the default.
  EXPECT_EQ(d[esDetails].GetStringValue(0xA000, ""), "");
  // Made from nothing: four characters with the leading "0".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d[esDetails].Find(0xA000)->DataBytes()), 4), "0150");
  d.ExifVersion().SetAsString("");
  EXPECT_FALSE(d[esDetails].Find(0x9000));
}

TEST(ExifValues, GPSCoordinatesAndReferences) {
  TExifData d;
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  // The seconds are a missing fraction, so the tag gets two elements instead of three, and the
  // text stops after the minutes.
  d.GPSLatitude().Assign(51, 30, TTiffLongWordFraction(), ltNorth);
  TExifTag* t = d[esGPS].Find(2);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetElementCount(), 2);
  EXPECT_EQ(d[esGPS].GetStringValue(1), "N");
  EXPECT_EQ(d.GPSLatitude().ToString(), "51,30N");
  EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "GPSLatitude", ""), "51,30N");
  EXPECT_EQ(d.GPSLatitude().Ref(), ltNorth);

  d.GPSDestLatitude().Assign(10, 20, TTiffLongWordFraction(30, 1), ltSouth);
  EXPECT_EQ(d.GPSDestLatitude().ToString(), "10,20,30S");
  // A latitude carrying the letter S cannot become a longitude. Once its direction is cleared
  // below, the same assignment copies the numbers and leaves the reference missing.
  EXPECT_THROW(d.GPSLongitude().Assign(&d.GPSDestLatitude()), EConvertError);
  d.GPSDestLatitude().SetDirection(0);
  d.GPSLongitude().Assign(&d.GPSDestLatitude());
  EXPECT_EQ(d.GPSLongitude().Ref(), lnMissingOrInvalid);
  EXPECT_EQ(d.GPSLongitude().Degrees().Numerator, 10u);
  // Same kind: the tag is copied with its letter.
  d.GPSDestLatitude().Assign(&d.GPSLatitude());
  EXPECT_EQ(d.GPSDestLatitude().ToString(), "51,30N");

  // 7 is not a valid altitude reference. With the range check on it reads as missing, and with it
  // off the raw number comes through. The check then stays off for the rest of this test.
  d[esGPS].SetByteValue(5, 0, 7);
  EXPECT_EQ(d.GPSAltitude().Ref(), alTagMissing);
  d.EnsureEnumsInRange = false;
  EXPECT_EQ(int(d.GPSAltitude().Ref()), 7);
  d.GPSAltitude().SetRef(alBelowSeaLevel);
  d.GPSAltitude().SetValue(TTiffLongWordFraction(12, 1));
  EXPECT_EQ(d.GPSAltitude().ToString(), "12 below sea level");

  d[esGPS].SetStringValue(12, "k");
  EXPECT_EQ(d.GPSSpeed().Ref(), srKilometresPerHour);
  d.GPSSpeed().SetValue(TTiffLongWordFraction(5, 1));
  EXPECT_EQ(d.GPSSpeed().ToString(), "5 km/h");
  d.GPSDestDistance().SetValue(TTiffLongWordFraction(3, 1));
  // Without a reference the distance has no text at all, while the speed below falls back to the
  // bare number once its unit is removed.
  EXPECT_EQ(d.GPSDestDistance().ToString(), "");
  d[esGPS].Remove(12);
  EXPECT_EQ(d.GPSSpeed().ToString(), "5");
  d.GPSTrack().SetValue(TTiffLongWordFraction(90, 1));
  d.GPSTrack().SetRef(drMagneticNorth);
  EXPECT_EQ(d.GPSTrack().ToString(), "90° magnetic north");
  EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "GPSTrackRef", ""), "M");
  // A speed reference "K" is not a direction.
  d.GPSSpeed().SetRef(srKilometresPerHour);
  EXPECT_THROW(d.GPSTrack().Assign(&d.GPSSpeed()), EConvertError);
}

TEST(ExifValues, ISOSpeedRatings) {
  TExifData d;
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  // Writing an item does not extend the list, so the count has to be set first.
  EXPECT_THROW(d.ISOSpeedRatings().SetItems(0, 200), EListError);
  d.ISOSpeedRatings().SetCount(1);
  d.ISOSpeedRatings().SetItems(0, 200);
  EXPECT_EQ(d.ISOSpeedRatings().Items(0), 200);
  EXPECT_EQ(d.ISOSpeedRatings().AsString(), "200");
  d.ISOSpeedRatings().SetAsString("100,400");
  EXPECT_EQ(d.ISOSpeedRatings().Count(), 2);
  EXPECT_EQ(d.ISOSpeedRatings().Items(1), 400);
  // Assigns the object to itself. Clearing the target before reading the source would lose both
  // values.
  d.SetISOSpeedRatings(&d.ISOSpeedRatings());
  EXPECT_EQ(d.ISOSpeedRatings().Count(), 2);
}

TEST(ExifValues, CodedComputedAndBadValues) {
  TExifData d;
  // 7 is outside the contrast codes and reads as -1, the "missing" result. Setting -1 further down
  // removes the tag in the same sense.
  d[esDetails].SetWordValue(0xA408, 0, 7);
  EXPECT_EQ(d.Contrast(), -1);
  d.EnsureEnumsInRange = false;
  EXPECT_EQ(d.Contrast(), 7);
  d.EnsureEnumsInRange = true;
  // 65535 is a valid colour space although it lies far from the other codes, so the range check
  // must let it through. 3 is not valid and reads as 0.
  d[esDetails].SetWordValue(0xA001, 0, 65535);
  EXPECT_EQ(d.ColorSpace(), 65535);
  d[esDetails].SetWordValue(0xA001, 0, 3);
  EXPECT_EQ(d.ColorSpace(), 0);
  d.SetContrast(-1);
  EXPECT_FALSE(d[esDetails].Find(0xA408));

  // At 1000 pixels per centimetre the sensor measures 40 by 30 mm, a diagonal of 50 mm. The 35 mm
  // frame has a diagonal of about 43.3 mm, so 50 mm becomes 50 * 43.3 / 50, rounded to 43. A ratio
  // of the widths would give 45.
  d.SetFocalLength(TTiffLongWordFraction(50, 1));
  d.SetExifImageWidth(4000);
  d.SetExifImageHeight(3000);
  d.FocalPlaneResolution().SetX(TTiffLongWordFraction(1000, 1));
  d.FocalPlaneResolution().SetY(TTiffLongWordFraction(1000, 1));
  d.FocalPlaneResolution().SetUnit(3);
  EXPECT_EQ(d.FocalLengthIn35mmFilm(), TWordTagValue(43));
  // Unit 1 means that no absolute unit is given, so the sensor size and the equivalent focal
  // length cannot be worked out.
  d.FocalPlaneResolution().SetUnit(1);
  EXPECT_TRUE(d.FocalLengthIn35mmFilm().MissingOrInvalid());

  d[esDetails].SetFractionValue(0x9206, 0, TTiffLongWordFraction(5, 1));
  d.SetSubjectLocation({100, 200});
  TExifTag* loc = d[esDetails].Find(0xA214);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->GetDataType(), tdWord);
  EXPECT_EQ(loc->ReadWord(1, 0), 200);
  EXPECT_EQ(d.SubjectLocation(), (std::pair<int16_t, int16_t>(100, 200)));
  EXPECT_EQ(d.SubjectDistance().Numerator, 5u);

  // An empty item between two separators is kept. An empty list reads back as one empty string,
  // not as no items.
  d.SetKeywords("a;b;;c");
  EXPECT_EQ(d.GetKeywords(), (std::vector<std::string>{"a", "b", "", "c"}));
  d.SetKeywords(std::vector<std::string>{});
  EXPECT_EQ(d.GetKeywords(), (std::vector<std::string>{""}));

  d.SetGPSDateStamp("2019:05:04");
  d.SetGPSTimeStamp(0, TTiffLongWordFraction(12, 1));
  d.SetGPSTimeStamp(1, TTiffLongWordFraction(30, 1));
  d.SetGPSTimeStamp(2, TTiffLongWordFraction(15, 1));
  TDateTime expected;
  ASSERT_TRUE(TryEncodeDateTime(2019, 5, 4, 12, 30, 15, 0, expected));
  EXPECT_NEAR(d.GPSDateTimeUTC().Value(), expected, 1e-9);
  // Quotients beyond any time and zero denominators are missing values.
  d.SetGPSTimeStamp(0, TTiffLongWordFraction(0xFFFFFFFF, 1));
  // The hour is unusable but the date is good, so the result falls back to midnight of that day,
  // which is the whole part of the date-time.
  EXPECT_NEAR(d.GPSDateTimeUTC().Value(), std::trunc(expected), 1e-9);
  d[esGPS].SetStringValue(29, "");
  d[esGPS].Remove(7);
  EXPECT_TRUE(d.GPSDateTimeUTC().MissingOrInvalid());
  d.SetGPSDateTimeUTC(expected);
  EXPECT_EQ(d.GPSDateStamp(), "2019:05:04");
  EXPECT_NEAR(d.GPSDateTimeUTC().Value(), expected, 1e-9);

  struct Speed {
    int32_t Num, Den;
    // The tag holds a base-2 logarithm, so the time is 1000 / 2^value ms: 7 gives 7.8125 and -1
    // gives 2000. The 0/0 fraction and the two extremes must give 0 and not infinity or an error.
    double Ms;
  } speeds[] = {{7, 1, 7.8125}, {0, 0, 0}, {INT32_MIN, 1, 0}, {INT32_MAX, 1, 0}, {-1, 1, 2000}};
  for (const Speed& s : speeds) {
    d[esDetails].SetSignedFractionValue(0x9201, 0, TTiffLongIntFraction(s.Num, s.Den));
    EXPECT_DOUBLE_EQ(d.ShutterSpeedInMSecs(), s.Ms) << s.Num;
  }
  d[esDetails].SetFractionValue(0x829A, 0, TTiffLongWordFraction(1, 0));
  EXPECT_TRUE(d.ExposureTime().MissingOrInvalid());
}

// Rewrite passes the loaded values through their properties again, which fills the XMP side
// without changing the EXIF types or inventing tags.
TEST(ExifValues, RewriteKeepsTypesAndFillsTheMirrors) {
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), exif = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, "Maker");
  b.AddShorts(ifd0, 0x0112, {6});
  b.AddPointer(ifd0, 0x8769, exif);
  b.AddShorts(exif, 0xA002, {640});
  b.AddShorts(exif, 0x9209, {1});
  b.AddUndefined(exif, 0x9000, "0230");
  TExifData d;
  TMemoryStream s;
  Fill(s, b.Build());
  d.LoadFromStream(s);
  // Set after loading, so the mirrors checked below are written under this policy by Rewrite.
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.Rewrite();
  // The width was loaded as a SHORT and must not be widened to a LONG when it is written back.
  EXPECT_EQ(d[esDetails].Find(0xA002)->GetDataType(), tdWord);
  EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "PixelXDimension", ""), "640");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Make", ""), "Maker");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Orientation", ""), "6");
  EXPECT_EQ(d.ExifVersion().Minor(), 3);
  EXPECT_TRUE(d.Flash().Fired());
  // Absent values stay absent.
  EXPECT_FALSE(d[esGPS].Count());
  EXPECT_FALSE(d[esDetails].Find(0xA003));
}

}  // namespace

}  // namespace exif_values_test
