// The EXIF, GPS and IPTC tag tables and their lookups.
#include <gtest/gtest.h>

#include "metadata/Vesk.Exif.TagDefs.h"

namespace tag_defs_test {

// The sizes and end entries pin the tables, so adding, removing or moving an entry at either end
// has to be matched here.
TEST(TagDefs, TablesInOrder) {
  EXPECT_EQ(ExifTagDefs().size(), 255u);
  EXPECT_EQ(GPSTagDefs().size(), 31u);
  EXPECT_EQ(IPTCTagDefs().size(), 77u);
  EXPECT_EQ(ExifTagDefs().front().Name, "InteroperabilityIndex");
  EXPECT_EQ(ExifTagDefs().back().Name, "Unknown");
  EXPECT_EQ(IPTCTagDefs().back().Name, "ConfirmedObjectDataSize");
  int friendly = 0;
  for (const auto& d : ExifTagDefs()) {
    friendly += !d.Friendly.empty();
    EXPECT_TRUE(d.Description.empty());
  }
  // Friendly is optional: 17 of the 255 EXIF entries have one, and callers need a fallback for the
  // others.
  EXPECT_EQ(friendly, 17);
  for (const auto& d : IPTCTagDefs()) EXPECT_TRUE(d.Friendly.empty());
}

TEST(TagDefs, Lookups) {
  struct Case {
    uint16_t tag;
    const char* name;
  };
  // An unlisted tag such as 0x9999 gives an empty name, while tag 0 is listed and gives "Unknown".
  // Names are not unique: 0x920B and 0xA20B share one, so a name cannot serve as a key back to its
  // tag.
  const Case exif[] = {{0x0101, "ImageLength"}, {0x0000, "Unknown"},         {0x9999, ""},
                       {0x0122, "GrayReponseUnit"}, {0x8830, "SensitvityType"}, {0xA405, "FocalLengthin35mmFilm"},
                       {0x920B, "FlashEnergy"},  {0xA20B, "FlashEnergy"}};
  for (const Case& c : exif) EXPECT_EQ(ExifTagName(c.tag), c.name) << c.tag;
  EXPECT_EQ(GPSTagName(0), "GPSVersionID");
  EXPECT_EQ(GPSTagName(0x17), "GPSDestBearingkRef");
  EXPECT_EQ(IPTCTagName(2, 0), "SKIP");
  EXPECT_EQ(IPTCTagName(2, 1), "");
  EXPECT_EQ(IPTCTagName(2, 25), "Keywords");

  // The second argument is the fallback, returned when the tag is unlisted or has no friendly
  // text; 0x0101 has one, so its fallback is ignored.
  EXPECT_EQ(ExifTagFriendlyName(0x0132, "DateTime"), "DateTime");
  EXPECT_EQ(ExifTagFriendlyName(0x9999, "Tag0x9999"), "Tag0x9999");
  EXPECT_EQ(ExifTagFriendlyName(0x0101, "ImageLength"), "Höhe");
  EXPECT_EQ(IPTCTagFriendlyName(2, 25, "Keywords"), "Keywords");
  EXPECT_EQ(ExifTagDescription(0x0101), "");

  TExifTagDef def;
  EXPECT_TRUE(FindExifTagDef(0x829A, def));
  EXPECT_EQ(def.Friendly, "Belichtungszeit");
  // A failed lookup must clear the record, or def would still hold the exposure time entry found
  // just before.
  EXPECT_FALSE(FindGPSTagDef(0x99, def));
  EXPECT_EQ(def.Tag, 0);
  EXPECT_EQ(def.Name, "");

  // Values below the range count as unknown, while those above it give an empty text.
  EXPECT_EQ(SubjectDistanceRangeText(-1), "Unbekannt");
  EXPECT_EQ(SubjectDistanceRangeText(0), "Unbekannt");
  EXPECT_EQ(SubjectDistanceRangeText(3), "Fernaufnahme");
  EXPECT_EQ(SubjectDistanceRangeText(4), "");
}

}  // namespace tag_defs_test
