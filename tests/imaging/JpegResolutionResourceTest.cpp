// The resolution record inside a JPEG's APP13 marker: named and unnamed records are found,
// records that claim too much or are cut anywhere change nothing outside the marker.
#include <gtest/gtest.h>

#include <string>

#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

namespace jpeg_resolution_resource_test {

namespace {

std::string BE32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string BE16(uint32_t v) { return {char(v >> 8), char(v)}; }

// "Photoshop 3.0", an unrelated resource, then the resolution record with Name.
std::string App13(const std::string& Name, uint32_t Size, const std::string& Data) {
  // The name is a length byte plus text, padded to an even total: an empty name takes 2 bytes, "A"
  // takes 2 without padding, and "Long name!" takes 11 + 1 = 12.
  std::string name(1, char(Name.size()));
  name += Name;
  if (name.size() & 1) name += '\0';
  std::string p("Photoshop 3.0\0", 14);
  // This resource has one data byte and one pad byte. A reader that does not round the odd size up
  // would miss the next 8BIM.
  p += "8BIM" + BE16(0x40A) + std::string(2, '\0') + BE32(1) + std::string("\x01\x00", 2);
  // Size is written as given and not derived from Data, so a test can claim more bytes than are
  // there.
  p += "8BIM" + BE16(0x3ED) + name + BE32(Size) + Data;
  return p;
}

// Resolutions are 16.16 fixed point: 72 becomes 00 48 00 00. Two 16-bit fields follow each of
// them, which makes 16 bytes.
std::string Record(int32_t dpiX, int32_t dpiY) {
  return BE32(uint32_t(dpiX) << 16) + BE16(1) + BE16(1) + BE32(uint32_t(dpiY) << 16) + BE16(1) + BE16(1);
}

std::string Marker(TIOParamsVals& p, int32_t i) {
  return std::string(p.JPEG_MarkerList().GetMarkerData(i), p.JPEG_MarkerList().GetMarkerLength(i));
}

TEST(JpegResolutionResource, RecordsAreRewrittenInPlace) {
  // A record needs all 16 bytes to be rewritten, so 15 leaves the marker alone. With size 20, the
  // 4 extra bytes must survive behind the new values.
  struct Case {
    const char* name;
    uint32_t size;
    bool changed;
  } const cases[] = {
      {"", 16, true}, {"A", 16, true}, {"Named", 16, true}, {"Long name!", 20, true}, {"x", 15, false},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    const std::string tail = c.size > 16 ? std::string(c.size - 16, '\x7F') : "";
    const std::string data = App13(c.name, c.size, Record(72, 72).substr(0, std::min<uint32_t>(c.size, 16)) + tail);
    p.JPEG_MarkerList().AddMarker(0xE1, "Exif\0\0", 6);
    p.JPEG_MarkerList().AddMarker(0xED, data.data(), uint16_t(data.size()));
    p.SetDpiX(300);
    p.SetDpiY(150);
    UpdateJpegResolutionResource(p);
    const std::string want =
        c.changed ? App13(c.name, c.size, Record(300, 150) + tail) : data;
    EXPECT_EQ(Marker(p, 1), want) << c.name;
    // The marker ahead of APP13 must keep both its index and its bytes.
    EXPECT_EQ(Marker(p, 0), std::string("Exif\0\0", 6));
  }
}

TEST(JpegResolutionResource, CutRecordsChangeNothing) {
  const std::string full = App13("Res", 16, Record(72, 72));
  // Each proper prefix of the 58-byte marker is tried, so the cut falls once inside each field.
  // For n = 0 no marker is added, and the call only has to cope with an empty list.
  for (size_t n = 0; n < full.size(); ++n) {
    TIOParamsVals p;
    const std::string cut = full.substr(0, n);
    if (n) p.JPEG_MarkerList().AddMarker(0xED, cut.data(), uint16_t(cut.size()));
    p.SetDpiX(600);
    p.SetDpiY(600);
    UpdateJpegResolutionResource(p);
    if (n) { EXPECT_EQ(Marker(p, 0), cut) << n; }
  }
  // A record claiming more than the marker holds.
  TIOParamsVals p;
  // The record claims 4000 bytes but only 10 follow.
  const std::string liar = App13("", 4000, Record(72, 72).substr(0, 10));
  p.JPEG_MarkerList().AddMarker(0xED, liar.data(), uint16_t(liar.size()));
  p.SetDpiX(600);
  UpdateJpegResolutionResource(p);
  EXPECT_EQ(Marker(p, 0), liar);
}

}  // namespace

}  // namespace jpeg_resolution_resource_test
