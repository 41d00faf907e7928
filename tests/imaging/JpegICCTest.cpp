// ICC profiles in APP2 segments: chunking on write, joining on read (also out of order),
// damaged chunks ignored, exiftool reading the stored profile whole; the JPEG start search.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace jpeg_icc_test {

using imagingtest::MemBytes;
using imagingtest::Pattern;
using imagingtest::RunCommand;

namespace {

// A small JPEG with the given APP markers, through the codec library.
std::string JpegWithMarkers(const TIEMarkerList& list) {
  TMemoryStream out;
  // Declared ahead of the library and the compressor, so the flag whose address the error handler
  // gets outlives both.
  std::atomic<bool> aborting{false};
  IPtr<TIELib> lib;
  GetIELib(lib);
  auto e = lib->JpegCompressor(lib->JpegErrorHandler(&aborting));
  e->SetDestination(lib->StreamFromProvider(Make<TIEVCLStreamProvider>(&out)));
  e->SetImage(8, 8, 3, ielibRGB);
  e->SetDefaults();
  e->Start();
  // Markers go between Start and the first row, which puts them in the header, ahead of the scan
  // data where a reader looks for them.
  for (int32_t i = 0; i < list.Count(); ++i)
    e->WriteMarker(list.GetMarkerType(i), reinterpret_cast<const uint8_t*>(list.GetMarkerData(i)),
                   list.GetMarkerLength(i));
  // One row is 8 pixels of 3 bytes. The same gray row serves for the whole image, since only the
  // markers matter here.
  std::vector<uint8_t> row(24, 128);
  for (int y = 0; y < 8; ++y) {
    uint8_t* rows[1] = {row.data()};
    e->WriteRows(rows, 1);
  }
  e->Finish();
  return MemBytes(out);
}

// A chunk header is 14 bytes: the identifier with its closing zero (12), the sequence number
// counted from 1, and the number of chunks. The explicit 12 keeps that zero in the string.
std::string Chunk(int seq, int count, const std::string& data) {
  return std::string("ICC_PROFILE\0", 12) + char(seq) + char(count) + data;
}

// Besides loading, this checks on each call that the stream position is left where it was. No
// profile and a profile of length 0 both come back as an empty string.
std::string LoadedProfile(const std::string& jpeg, int64_t at = 0) {
  TMemoryStream s;
  s.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
  s.SetPosition(at);
  TIOParamsVals p;
  LoadJpegICCProfile(s, p);
  EXPECT_EQ(s.GetPosition(), at);
  TIEICC* icc = p.InputICCProfileIfAny();
  return icc && icc->RawLength() ? std::string(reinterpret_cast<const char*>(icc->Raw()), size_t(icc->RawLength()))
                                 : std::string();
}

}  // namespace

TEST(JpegICC, SeventyThousandBytesInThreeChunksReadWhole) {
  std::string profile = Pattern(70000, 11);
  profile.replace(0, 4, std::string("\x00\x01\x11\x70", 4));  // its own length, 70000
  TIOParamsVals p;
  p.InputICCProfile().LoadFromBuffer(profile.data(), int32_t(profile.size()));
  // A leftover APP2 marker: storing the profile must remove it, or the count below would be 4.
  p.JPEG_MarkerList().AddMarker(0xE2, "old", 3);
  StoreICCInJpegMarkers(p);
  TIEMarkerList& l = p.JPEG_MarkerList();
  ASSERT_EQ(l.Count(), 3);
  // 70000 = 2 * 32000 + 6000. With the 14-byte header the largest marker has 32014 bytes, well
  // within a 16-bit segment length.
  const int sizes[] = {32000, 32000, 6000};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.GetMarkerType(i), 0xE2);
    EXPECT_EQ(l.GetMarkerLength(i), 14 + sizes[i]);
    // Bytes 12 and 13 follow the identifier: the sequence number starts at 1, and the total is the
    // same in each chunk.
    EXPECT_EQ(l.GetMarkerData(i)[12], char(i + 1));
    EXPECT_EQ(l.GetMarkerData(i)[13], char(3));
  }
  const std::string jpeg = JpegWithMarkers(l);
  EXPECT_EQ(LoadedProfile(jpeg), profile);
  const std::string path = ::testing::TempDir() + "/icc3.jpg";
  std::ofstream(path, std::ios::binary) << jpeg;
  int st = 0;
  // Comparing inside EXPECT_TRUE keeps a failure from printing 70000 binary bytes.
  EXPECT_TRUE(RunCommand("exiftool -b -ICC_Profile " + path, st) == profile);
}

TEST(JpegICC, ChunksJoinedBySequenceAndDamagedChunksIgnored) {
  // Valid sequence numbers run from 1 to the count, so 0 of 2 and 5 of 2 are dropped. Of two
  // chunks with the same number the first in the file wins, which is why XX is lost. A gap does
  // not void the profile: chunks 1 and 3 of 3 are joined as AACC. The 13-byte chunk ends before
  // its count byte.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected;
  } cases[] = {
      {"shuffled", {Chunk(3, 3, "CC"), Chunk(1, 3, "AA"), Chunk(2, 3, "BB")}, "AABBCC"},
      {"sequence 0", {Chunk(0, 2, "ZZ"), Chunk(1, 2, "AA"), Chunk(2, 2, "BB")}, "AABB"},
      {"duplicate", {Chunk(1, 2, "AA"), Chunk(1, 2, "XX"), Chunk(2, 2, "BB")}, "AABB"},
      {"sequence above count", {Chunk(5, 2, "ZZ"), Chunk(1, 2, "AA"), Chunk(2, 2, "BB")}, "AABB"},
      {"short chunk", {std::string("ICC_PROFILE\0\1", 13), Chunk(1, 1, "AA")}, "AA"},
      {"not a profile", {"Other", Chunk(1, 1, "AA")}, "AA"},
      {"missing middle", {Chunk(1, 3, "AA"), Chunk(3, 3, "CC")}, "AACC"},
      {"none", {"Other"}, ""},
  };
  for (const auto& c : cases) {
    TIEMarkerList l;
    for (const auto& ch : c.chunks) l.AddMarker(0xE2, ch.data(), uint16_t(ch.size()));
    EXPECT_EQ(LoadedProfile(JpegWithMarkers(l)), c.expected) << c.name;
  }
}

TEST(JpegICC, BadSegmentLengthsStopTheScan) {
  const std::string icc = Chunk(1, 1, "AA");
  // The chunk has 16 bytes, so the length is 18 and fits the low byte; the high byte can be a
  // plain 0.
  const std::string app2 = std::string("\xFF\xE2", 2) + char(0) + char(icc.size() + 2) + icc;
  // A length of 0 or 1 is less than the length field itself, so the next marker cannot be located
  // and the intact profile behind it is not reached. The scan also ends at the frame header FF C0,
  // even though its length of 2 is valid.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain", std::string("\xFF\xD8", 2) + app2 + "\xFF\xD9", "AA"},
      {"length 0 before", std::string("\xFF\xD8\xFF\xE1\x00\x00", 6) + app2, ""},
      {"length 1 before", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6) + app2, ""},
      {"cut inside", std::string("\xFF\xD8", 2) + app2.substr(0, 10), ""},
      {"after the frame header", std::string("\xFF\xD8\xFF\xC0\x00\x02", 6) + app2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadedProfile(c.bytes), c.expected) << c.name;
}

TEST(JpegICC, IsJPEGFindsTheStart) {
  const std::string soi = "\xFF\xD8\xFF\xE0";
  // The search window is pinned from both sides: a start 149 bytes in is found, one 150 bytes in
  // is not. FF D8 alone is too short to count as a JPEG.
  struct Case {
    std::string bytes;
    bool scan;
    int64_t expected;
  } cases[] = {
      {soi, false, 0},          {"x" + soi, false, -1},       {std::string(20, 'j') + soi, true, 20},
      {std::string(149, 'j') + soi, true, 149}, {std::string(150, 'j') + soi, true, -1}, {"\xFF\xD8", true, -1},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    s.WriteBuffer("pre", 3);
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(3);
    // With scanning, the result is an absolute stream position, so the 3 bytes of "pre" are added:
    // 20 becomes 23. Without scanning, a match gives 0 even though the stream stands at 3.
    int64_t expected = c.expected < 0 ? -1 : (c.scan ? c.expected + 3 : 0);
    EXPECT_EQ(IsJPEG(s, c.scan), expected) << c.bytes.size();
    EXPECT_EQ(s.GetPosition(), 3);
  }
}

}  // namespace jpeg_icc_test
