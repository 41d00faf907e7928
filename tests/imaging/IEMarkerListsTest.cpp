// The JPEG marker list and the IPTC dataset list: sorting, their streams, the standard
// buffer with and without the Photoshop header, and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/util/IEMarkerLists.h"
#include "imaging/core/util/IEStreams.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace ie_marker_lists_test {

using namespace imagingtest;

namespace {

// Builds the string from pointer and length, so zero bytes inside a payload survive the
// comparison.
std::string Payload(const TIEMarkerList& l, int32_t i) {
  return std::string(l.GetMarkerData(i), l.GetMarkerLength(i));
}

// The length is narrowed to 16 bits, so a payload above 65535 bytes would wrap. The largest one
// used here is 60000.
void AddMarker(TIEMarkerList& l, uint8_t type, const std::string& data) {
  l.AddMarker(type, data.data(), uint16_t(data.size()));
}

// The explicit count of 12 keeps the zero that ends the signature. The next byte is the chunk's
// place in the sequence and the one after it the total, 2, so ICCChunk(1) and ICCChunk(2) differ
// in a single byte.
std::string ICCChunk(uint8_t seq) { return std::string("ICC_PROFILE\0", 12) + char(seq) + char(2) + "profile"; }

// A standard buffer as bytes (freed here).
std::string StandardBuffer(const TIEIPTCInfoList& l, bool header) {
  void* buf = nullptr;
  // Starts at -1 so that a save which never writes the length fails the size check below. An empty
  // list must therefore report 0 explicitly.
  int32_t len = -1;
  l.SaveToStandardBuffer(buf, len, header);
  std::string s = buf ? std::string(static_cast<char*>(buf), size_t(len)) : std::string();
  // The list hands over a malloc-style buffer that the caller owns. Freeing a null pointer does
  // nothing, so the empty case needs no branch.
  std::free(buf);
  EXPECT_EQ(int32_t(s.size()), len);
  return s;
}

}  // namespace

// The two 0xE1 markers share a type, so only their payloads tell them apart. Input order XMP, ICC
// 2, Exif, ICC 1, comment must become Exif, XMP, ICC 1, ICC 2, comment.
TEST(IEMarkerList, SortPutsExifFirstAndICCChunksInSequence) {
  TIEMarkerList l;
  AddMarker(l, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
  AddMarker(l, 0xE2, ICCChunk(2));
  AddMarker(l, 0xE1, std::string("Exif\0\0II*\0", 10));
  AddMarker(l, 0xE2, ICCChunk(1));
  AddMarker(l, 0xFE, "comment");
  l.Sort();
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l.GetMarkerType(0), 0xE1);
  EXPECT_EQ(Payload(l, 0).substr(0, 4), "Exif");
  EXPECT_EQ(l.GetMarkerType(1), 0xE1);
  EXPECT_EQ(Payload(l, 1).substr(0, 4), "http");
  EXPECT_EQ(Payload(l, 2), ICCChunk(1));
  EXPECT_EQ(Payload(l, 3), ICCChunk(2));
  EXPECT_EQ(l.GetMarkerType(4), 0xFE);
}

TEST(IEMarkerList, EditingOperations) {
  TIEMarkerList l;
  AddMarker(l, 0xE1, "a");
  AddMarker(l, 0xED, "bb");
  AddMarker(l, 0xE1, "ccc");
  // InsertMarker takes index, data, type, length, unlike AddMarker, which takes the type first.
  // The list is now "a", "dddd", "bb", "ccc".
  l.InsertMarker(1, "dddd", 0xFE, 4);
  EXPECT_EQ(l.IndexOf(0xFE), 1);
  EXPECT_EQ(l.IndexOf(0xE5), -1);
  // Replaces type and data in place. The first marker stops being 0xE1, which matters for the
  // deletion further down.
  l.SetMarker(0, 0xE2, "zz", 2);
  EXPECT_EQ(l.GetMarkerType(0), 0xE2);
  EXPECT_EQ(Payload(l, 0), "zz");
  // Index 2 is "bb" after the insertion, hence size 2. The stream must come back rewound to its
  // start.
  TMemoryStream* s = l.GetMarkerStream(2);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->GetSize(), 2);
  // Only "ccc" still has type 0xE1, so four markers become three.
  l.DeleteMarkerInstances(0xE1);
  ASSERT_EQ(l.Count(), 3);
  TIEMarkerList copy;
  copy.Assign(&l);
  // Assigning null must leave the earlier copy as it was, not clear it.
  copy.Assign(nullptr);
  ASSERT_EQ(copy.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Payload(copy, i), Payload(l, i));
  // Equal contents at different addresses show that the copy owns its own data.
  EXPECT_NE(copy.GetMarkerData(0), l.GetMarkerData(0));
}

TEST(IEMarkerList, StreamRoundTripAndDamage) {
  TIEMarkerList l;
  AddMarker(l, 0xE1, std::string("Exif\0\0data", 10));
  // An empty payload still takes a full record with length 0 and must come back as a marker of its
  // own.
  AddMarker(l, 0xFE, "");
  AddMarker(l, 0xED, Pattern(60000));
  TMemoryStream s;
  l.SaveToStream(s);
  const std::string bytes = MemBytes(s);
  EXPECT_EQ(bytes[0], 0);  // version
  // The count follows the version byte as four bytes, lowest first, here 3.
  EXPECT_EQ(bytes.substr(1, 4), std::string("\x03\0\0\0", 4));
  TIEMarkerList back;
  // Saving leaves the position at the end, so loading without this would find no bytes.
  s.SetPosition(0);
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.GetMarkerType(i), l.GetMarkerType(i));
    EXPECT_EQ(Payload(back, i), Payload(l, i));
  }
  // Cut anywhere: false, never more than the bytes present.
  for (size_t cut : {size_t(0), size_t(3), size_t(5), size_t(9), size_t(20), bytes.size() - 1}) {
    // The header takes 5 bytes and each record a type byte, four length bytes and the data. The
    // cuts fall before the version, inside the count, after the count, inside the first length,
    // exactly after the first marker (5 + 5 + 10 = 20) and one byte before the end.
    TIEMemStream part(bytes.data(), int64_t(cut));
    TIEMarkerList m;
    EXPECT_FALSE(m.LoadFromStream(part)) << cut;
  }
  // Huge or negative counts and lengths are refused before anything is allocated.
  for (const std::string& bad : {std::string("\0\xFF\xFF\xFF\x7F", 5), std::string("\0\xFF\xFF\xFF\xFF", 5),
                                 std::string("\0\x01\0\0\0\xE1\xFF\xFF\xFF\x7F", 10),
                                 std::string("\0\x01\0\0\0\xE1\0\0\0\x80", 10)}) {
    // The four inputs hold a count of 2147483647, a count of -1, a length of 2147483647 and a
    // length of -2147483648. In the last two the count and type are valid, yet the list must still
    // end up empty.
    TIEMemStream in(bad.data(), int64_t(bad.size()));
    TIEMarkerList m;
    EXPECT_FALSE(m.LoadFromStream(in));
    EXPECT_EQ(m.Count(), 0);
  }
}

TEST(IEIPTCInfoList, StandardBufferSizesWithAndWithoutHeader) {
  TIEIPTCInfoList l;
  // The record version is added by hand here, yet it appears once in the bare form and not at all
  // behind the header.
  l.AddStringItem(2, 0, std::string("\0\x02", 2));
  l.AddStringItem(2, 5, "Title");
  l.AddStringItem(2, 25, "");
  const std::string withHeader = StandardBuffer(l, true);
  // 26 header bytes plus 5 + 5 for "Title" make 36. The empty dataset 2:25 is left out, and the
  // header's last four bytes hold the data size, 10, highest byte first.
  ASSERT_EQ(withHeader.size(), 36u);
  EXPECT_EQ(withHeader.substr(0, 26), std::string("Photoshop 3.0\0" "8BIM\x04\x04\0\0\0\0\0\x0A", 26));
  EXPECT_EQ(withHeader.substr(26), std::string("\x1C\x02\x05\0\x05Title", 10));
  const std::string bare = StandardBuffer(l, false);
  // 7 bytes of record version and 10 of "Title" make 17, and one closing zero byte brings it to
  // 18.
  ASSERT_EQ(bare.size(), 18u);
  EXPECT_EQ(bare, std::string("\x1C\x02\0\0\x02\0\x02\x1C\x02\x05\0\x05Title\0", 18));
  // Read back: the record version first, then the saved datasets.
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(bare.data(), int32_t(bare.size())));
  // Loading must not count as an edit by the user.
  EXPECT_FALSE(back.UserChanged());
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetRecordNumber(0), 2);
  EXPECT_EQ(back.GetDataSet(0), 0);
  EXPECT_EQ(std::string(static_cast<char*>(back.GetItemData(0)), 2), std::string("\0\x02", 2));
  EXPECT_EQ(back.GetStrings(1), "Title");
  TIEIPTCInfoList fromHeader;
  ASSERT_TRUE(fromHeader.LoadFromStandardBuffer(withHeader.data(), int32_t(withHeader.size())));
  ASSERT_EQ(fromHeader.Count(), 1);
  EXPECT_EQ(fromHeader.GetStrings(0), "Title");
  TIEIPTCInfoList empty;
  // An empty list yields no buffer and length 0, even when the header is asked for.
  EXPECT_EQ(StandardBuffer(empty, true), "");
}

TEST(IEIPTCInfoList, ExtendedLengthOf40000Bytes) {
  TIEIPTCInfoList l;
  const std::string big = Pattern(40000);
  l.AddBufferItem(2, 120, big.data(), int32_t(big.size()));
  const std::string bare = StandardBuffer(l, false);
  // Skips the 7-byte record version, which the save writes although this list has none. 0x78 is
  // dataset 120, 0x80 0x04 announces a four-byte length, and 0x00009C40 is 40000.
  EXPECT_EQ(bare.substr(7, 9), std::string("\x1C\x02\x78\x80\x04\0\0\x9C\x40", 9));
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(bare.data(), int32_t(bare.size())));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItemLength(1), 40000);
  EXPECT_EQ(std::string(static_cast<char*>(back.GetItemData(1)), 40000), big);
}

TEST(IEIPTCInfoList, DamagedStandardBuffersStopAtTheDamage) {
  TIEIPTCInfoList l;
  l.AddStringItem(2, 5, "Title");
  l.AddStringItem(2, 25, "alpha");
  const std::string full = StandardBuffer(l, true);
  // Cut anywhere: the datasets before the cut, never a read past it.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::string part = full.substr(0, cut);
    TIEIPTCInfoList m;
    // A cut of 0 also passes a null pointer. The result must be true exactly when at least one
    // dataset was read.
    const bool ok = m.LoadFromStandardBuffer(part.empty() ? nullptr : part.data(), int32_t(cut));
    EXPECT_EQ(ok, m.Count() > 0);
    EXPECT_LE(m.Count(), 2);
  }
  // Extended lengths whose 32-bit value is negative or beyond the buffer: the loop stops
  // (a length taken as abs(Int32) let 0x80000000 through, and 0xFFFFFFFF read as 1).
  for (const std::string& len : {std::string("\x80\0\0\0", 4), std::string("\xFF\xFF\xFF\xFF", 4),
                                 std::string("\x7F\xFF\xFF\xFF", 4), std::string("\0\0\0\x0A", 4)}) {
    // An intact dataset "ok" comes before the bad one. The last length, 10, is just one more than
    // the 9 bytes of "tail data", which checks the boundary itself.
    const std::string buf = std::string("\x1C\x02\x05\0\x02ok\x1C\x02\x78\x80\x04", 12) + len + "tail data";
    TIEIPTCInfoList m;
    // Damage after a good dataset is not a failure: what was read before it is kept and the result
    // stays true.
    EXPECT_TRUE(m.LoadFromStandardBuffer(buf.data(), int32_t(buf.size())));
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.GetStrings(0), "ok");
  }
  // Leading 0x1C run: the last one of the run is the tag.
  const std::string run("\x1C\x1C\x1C\x02\x05\0\x01X", 8);
  // Two of the three 0x1C bytes are skipped. The third starts dataset 2:5 with length 1 and data
  // "X".
  TIEIPTCInfoList r;
  ASSERT_TRUE(r.LoadFromStandardBuffer(run.data(), int32_t(run.size())));
  EXPECT_EQ(r.GetStrings(0), "X");
  // A Photoshop header without the IPTC resource reads nothing.
  const std::string noRes("Photoshop 3.0\0" "8BIM\x04\x05\0\0\x1C\x02\x05\0\x01X", 27);
  // The resource number here is 04 05, where the saved header has 04 04.
  EXPECT_FALSE(r.LoadFromStandardBuffer(noRes.data(), int32_t(noRes.size())));
}

TEST(IEIPTCInfoList, ItemsAndStream) {
  TIEIPTCInfoList l;
  EXPECT_FALSE(l.UserChanged());
  l.AddStringItem(2, 25, "alpha");
  EXPECT_TRUE(l.UserChanged());
  // Inserting at 0 moves "alpha" to index 1, which is the item rewritten next.
  l.InsertStringItem(0, 2, 5, "first");
  l.SetStrings(1, "caf\xC3\xA9");  // UTF-8 text, stored as Windows-1252
  // The five UTF-8 bytes become four, because the accented letter is the single byte 0xE9 in
  // Windows-1252.
  EXPECT_EQ(l.GetItemLength(1), 4);
  EXPECT_EQ(static_cast<uint8_t*>(l.GetItemData(1))[3], 0xE9);
  EXPECT_EQ(l.GetStrings(1), "caf\xC3\xA9");
  // Getters accept an index on either side of the range and return an empty string, 0 or null.
  EXPECT_EQ(l.GetStrings(-1), "");
  EXPECT_EQ(l.GetStrings(l.Count()), "");
  EXPECT_EQ(l.GetItemLength(-1), 0);
  EXPECT_EQ(l.GetItemLength(l.Count()), 0);
  EXPECT_EQ(l.GetItemData(l.Count()), nullptr);
  EXPECT_EQ(l.IndexOf(2, 25), 1);
  TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetStrings(0), "first");
  EXPECT_EQ(back.GetDataSet(1), 25);
  const std::string bytes = MemBytes(s);
  // The count ends at byte 8, each item has 12 bytes of numbers, and "first" ends at 25. So the
  // cuts fall inside the count, inside an item's numbers, between the two items and one byte
  // before the end.
  for (size_t cut : {size_t(0), size_t(7), size_t(12), size_t(25), bytes.size() - 1}) {
    TIEMemStream part(bytes.data(), int64_t(cut));
    TIEIPTCInfoList m;
    EXPECT_FALSE(m.LoadFromStream(part)) << cut;
  }
  const std::string huge("\0\0\0\0\xFF\xFF\xFF\x7F\x02\0\0\0\x05\0\0\0\xFF\xFF\xFF\x7F", 20);
  TIEMemStream in(huge.data(), int64_t(huge.size()));
  // The list held two items before this call. A refused load must leave it empty, not with the old
  // contents.
  EXPECT_FALSE(back.LoadFromStream(in));
  EXPECT_EQ(back.Count(), 0);
}

}  // namespace ie_marker_lists_test
