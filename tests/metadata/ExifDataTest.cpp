// The EXIF data object: loading JPEG, PSD, TIFF and bare blocks, change notification,
// the thumbnail and its fit, the embedded IPTC and XMP, and damaged input.
#include <gtest/gtest.h>

#include <filesystem>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.Data.h"
#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "tests/support/TestSupport.h"

namespace exif_data_test {

namespace {

std::string SmallJPEG(int w, int h) {
  TRGBPixels p;
  p.Width = w;
  p.Height = h;
  p.Data.resize(size_t(w * h * 3));
  // The values wrap at 256 and vary from pixel to pixel, so the scan holds real data that the
  // damage tests can cut.
  for (size_t i = 0; i < p.Data.size(); ++i) p.Data[i] = uint8_t(i * 7);
  TExifJPEGImage img;
  EXPECT_TRUE(img.Encode(p));
  return img.Bytes();
}

// IFD0 with Make and an EXIF pointer, the EXIF directory with a date, IFD1 with the
// thumbnail after the directories.
std::string ExifWithThumbnail(bool big, const std::string& thumb, const std::string& make = "Maker") {
  TTiffBuilder b(big);
  int ifd0 = b.AddIfd(), exif = b.AddIfd(), ifd1 = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, make);
  b.AddPointer(ifd0, 0x8769, exif);
  b.SetNext(ifd0, ifd1);
  b.AddAscii(exif, 0x9003, "2020:01:02 03:04:05");
  // IFD1 claims 1 x 1 whatever the real size is, so a test can tell whether loading rewrote these
  // tags.
  b.AddShorts(ifd1, 0x0100, {1});
  b.AddShorts(ifd1, 0x0101, {1});
  // The builder fills in the trailer's offset, which is known only when the block is laid out.
  b.AddTrailerPointer(ifd1, 0x0201);
  b.AddLongs(ifd1, 0x0202, {uint32_t(thumb.size())});
  b.SetTrailer(thumb);
  return b.Build();
}

// A one-pixel PSD whose image resources hold an EXIF block (1058) and, when given, an XMP
// packet (1060).
std::string PSDWithResources(const std::string& exif, const std::string& xmp = "") {
  // One image resource: signature, id, empty name with its pad, big-endian length and data. The
  // pad after odd data is not counted in the length.
  auto block = [](uint16_t id, const std::string& data) {
    std::string r = "8BIM";
    r.push_back(char(id >> 8));
    r.push_back(char(id));
    r += std::string("\0\0", 2);
    uint32_t n = uint32_t(data.size());
    r += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    r += data;
    if (data.size() & 1) r.push_back('\0');
    return r;
  };
  std::string res = block(1058, exif);
  if (!xmp.empty()) res += block(1060, xmp);
  std::string psd = std::string("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x01\0\0\0\x01\0\x08\0\x03", 26);
  // The palette section is empty; the resource length and the resources come next, and the zeros
  // at the end begin with an empty layer section.
  psd += std::string("\0\0\0\0", 4);
  uint32_t n = uint32_t(res.size());
  psd += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return psd + res + std::string(8, '\0');
}

// The stream is gone when this returns, so whatever a test reads afterwards must be held by the
// data object itself.
bool Load(TExifData& d, const std::string& bytes) {
  TMemoryStream s;
  Fill(s, bytes);
  return d.LoadFromGraphic(s);
}

std::string XMPSegment(const std::string& about) {
  // Only an APP1 segment starts with this signature. Tests that put the packet into a TIFF tag or
  // a PSD resource cut it off with substr. The argument becomes the label, which tells the packets
  // apart.
  return std::string(XMPSignature, XMPSignatureSize) + "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='" + about + "' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Label='" + about +
         "'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

TEST(ExifData, JPEGTakesTheFirstExifAndXMPSegments) {
  TTiffBuilder a, b;
  a.AddAscii(a.AddIfd(), 0x010F, "First");
  b.AddAscii(b.AddIfd(), 0x010F, "Second");
  std::string jpeg = BuildJPEG({{0xE0, "JFIF"}, {0xE1, ExifSegment(a.Build())}, {0xE1, XMPSegment("one")},
                                {0xE1, ExifSegment(b.Build())}, {0xE1, XMPSegment("two")}});
  TExifData d;
  ASSERT_TRUE(Load(d, jpeg));
  EXPECT_EQ(d[esGeneral].GetStringValue(0x010F), "First");
  // FF D8, the APP0 (2 + 2 + 4), then FF E1 and the length: the data starts at 14, the
  // TIFF header 6 bytes later.
  EXPECT_EQ(d.OffsetBase(), 20);
  // The set holds one bit for each metadata kind, shifted by the kind's number; the skipped second
  // segments add nothing.
  EXPECT_EQ(d.MetadataInSource(), (1 << mkExif) | (1 << mkXMP));
  EXPECT_EQ(d.XMPPacket().ReadString(xsXMPBasic, "Label", ""), "one");
  EXPECT_FALSE(d.Modified());
}

TEST(ExifData, SupportedAndUnsupportedSources) {
  TExifData d;
  // A JPEG without metadata is a supported source: the load answers true and leaves the object
  // empty. False is for formats that cannot be read.
  EXPECT_TRUE(Load(d, BuildJPEG({{0xE0, "JFIF"}})));
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.MetadataInSource(), 0);
  for (const std::string& other : {std::string("\x89PNG\r\n\x1A\n\0\0\0\0", 12), std::string("BM\0\0\0\0\0\0", 8),
                                   std::string()}) {
    d[esGeneral].SetStringValue(0x010F, "stale");
    EXPECT_FALSE(Load(d, other));
    EXPECT_TRUE(d.Empty()) << "a refused source still clears";
  }
  TMemoryStream png;
  Fill(png, "\x89PNG\r\n\x1A\n");
  // The check may look at the first bytes but has to put the position back for the load that
  // follows.
  EXPECT_FALSE(TExifData::IsSupportedGraphic(png));
  EXPECT_EQ(png.GetPosition(), 0);
}

TEST(ExifData, ABareIFD1IsSavedWithItsTagsARemovedThumbnailTakesItsIFD1) {
  // Saved and read back: the tags of IFD1.
  auto savedIFD1 = [](TExifData& d) {
    TMemoryStream s;
    d.SaveToStream(s);
    s.SetPosition(0);
    TExifData back;
    back.LoadFromStream(s);
    std::vector<int> ids;
    for (TExifTag* t : back[esThumbnail].Tags()) ids.push_back(t->GetID());
    return ids;
  };
  // IFD1 with the thumbnail's resolution alone, as exiftool writes one told to set IFD1 tags.
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), ifd1 = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, "Maker");
  b.SetNext(ifd0, ifd1);
  b.AddShorts(ifd1, 0x0103, {6});
  b.AddRational(ifd1, 0x011A, 96, 1);
  b.AddRational(ifd1, 0x011B, 96, 1);
  b.AddShorts(ifd1, 0x0128, {2});
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(b.Build())}})));
  ASSERT_FALSE(d.HasThumbnail());
  EXPECT_EQ(savedIFD1(d), (std::vector<int>{0x0103, 0x011A, 0x011B, 0x0128}));
  d.SetThumbnail(nullptr);
  EXPECT_EQ(savedIFD1(d).size(), 4u) << "no thumbnail to take away";
  // A thumbnail taken away takes its directory along.
  TExifData t;
  ASSERT_TRUE(Load(t, BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(false, SmallJPEG(8, 6)))}})));
  // Shows that IFD1 was there before, so that the empty result below really comes from removing
  // the thumbnail.
  ASSERT_FALSE(savedIFD1(t).empty());
  t.SetThumbnail(nullptr);
  EXPECT_TRUE(savedIFD1(t).empty());
}

TEST(ExifData, AThumbnailOfLengthZeroKeepsItsOffsetAndLength) {
  // IFD1 naming a JPEG of 0 bytes (its offset past IFD0's data): both entries come back,
  // the length 0 and the offset within the block, from a bare block and from a JPEG and a
  // PSD saved with the block.
  for (uint32_t offset : {8u, 200u}) {
    TTiffBuilder b;
    int ifd0 = b.AddIfd(), ifd1 = b.AddIfd();
    b.AddAscii(ifd0, 0x010F, "Maker");
    b.SetNext(ifd0, ifd1);
    b.AddShorts(ifd1, 0x0103, {6});
    b.AddLongs(ifd1, 0x0201, {offset});
    b.AddLongs(ifd1, 0x0202, {0});
    const std::string block = b.Build();
    struct Road {
      const char* name;
      std::string bytes;
      // True saves into a copy of the source file and reads that back; false saves the bare EXIF
      // block, although it was loaded from a JPEG as well.
      bool graphic;
    };
    for (const Road& road : {Road{"block", BuildJPEG({{0xE1, ExifSegment(block)}}), false},
                             Road{"jpeg", BuildJPEG({{0xE1, ExifSegment(block)}}), true},
                             Road{"psd", PSDWithResources(block), true}}) {
      SCOPED_TRACE(std::string(road.name) + " at " + std::to_string(offset));
      TExifData d;
      ASSERT_TRUE(Load(d, road.bytes));
      ASSERT_FALSE(d.HasThumbnail());
      d.SetCameraMake("Other");  // a change, so that the save writes the block anew
      TMemoryStream s;
      if (road.graphic) {
        // SaveToGraphic works on an image that is already in the stream, so the source file is put
        // there first.
        Fill(s, road.bytes);
        d.SaveToGraphic(s);
      } else {
        d.SaveToStream(s);
      }
      s.SetPosition(0);
      TExifData back;
      if (road.graphic)
        ASSERT_TRUE(back.LoadFromGraphic(s));
      else
        back.LoadFromStream(s);
      // The length starts at 1, so the 0 expected below must have been read and cannot be a
      // variable left untouched.
      uint32_t at = 0, length = 1;
      EXPECT_TRUE(back[esThumbnail].TryGetLongWordValue(0x0201, 0, at));
      EXPECT_TRUE(back[esThumbnail].TryGetLongWordValue(0x0202, 0, length));
      EXPECT_EQ(length, 0u);
      EXPECT_LE(at, uint32_t(s.GetSize()));
      EXPECT_EQ(back[esGeneral].GetStringValue(0x010F), "Other");
    }
  }
}

TEST(ExifData, AStoredZeroIsAValueFlashAndFileSource) {
  // Flash 0 ("did not fire") and FileSource 0 ("others") survive a rewrite of every
  // property; a missing Flash stays missing.
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), exif = b.AddIfd();
  b.AddPointer(ifd0, 0x8769, exif);
  b.AddShorts(exif, 0x9209, {0});
  b.Add(exif, 0xA300, 7, 1, std::string(1, '\0'));
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(b.Build())}})));
  ASSERT_TRUE(d.Flash().HasBitSet());
  d.Rewrite();
  // Both variables start at 1, so that a zero proves a value was read.
  uint16_t flash = 1;
  uint8_t source = 1;
  EXPECT_TRUE(d[esDetails].TryGetWordValue(0x9209, 0, flash));
  EXPECT_EQ(flash, 0);
  EXPECT_TRUE(d[esDetails].TryGetByteValue(0xA300, 0, source));
  EXPECT_EQ(source, 0);
  // Set to 0 it is stored; cleared it goes.
  TExifData e;
  e.Flash().SetBitSet(0);
  EXPECT_TRUE(e[esDetails].TryGetWordValue(0x9209, 0, flash));
  e.Flash().ClearBitSet();
  EXPECT_FALSE(e.Flash().HasBitSet());
  // Writing every property back must not turn a missing value into a stored zero, for Flash or for
  // FileSource.
  e.Rewrite();
  EXPECT_FALSE(e.Flash().HasBitSet());
  EXPECT_FALSE(e[esDetails].TryGetByteValue(0xA300, 0, source));
}

TEST(ExifData, TiffSecondImageIsNotAThumbnail) {
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), ifd1 = b.AddIfd();
  b.AddLongs(ifd0, 0x0100, {4});
  b.AddAscii(ifd0, 0x010F, "Maker");
  b.SetNext(ifd0, ifd1);
  b.AddLongs(ifd1, 0x0100, {4});
  b.AddLongs(ifd1, 0x0111, {8});
  b.AddLongs(ifd1, 0x0201, {8});
  TExifData d;
  ASSERT_TRUE(Load(d, b.Build()));
  // IFD0 has two entries, but only one of them is held for a TIFF file. The second directory
  // describes a further image there, so nothing of it reaches the thumbnail section, not even its
  // 0x0201 entry.
  EXPECT_EQ(d[esGeneral].Count(), 1);
  EXPECT_EQ(d[esThumbnail].Count(), 0);
  EXPECT_FALSE(d.HasThumbnail());
}

TEST(ExifData, XMPSegmentWinsOverTheExifTag) {
  TTiffBuilder b;
  int ifd = b.AddIfd();
  // The tag holds the packet alone, without the signature that introduces it in a JPEG segment.
  std::string tagPacket = XMPSegment("tag").substr(XMPSignatureSize);
  b.AddUndefined(ifd, 0x02BC, tagPacket);
  std::string block = b.Build();
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(block)}, {0xE1, XMPSegment("segment")}})));
  EXPECT_EQ(d.XMPPacket().ReadString(xsXMPBasic, "Label", ""), "segment");
  // Alone, the tag's packet is taken.
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(block)}})));
  EXPECT_EQ(d.XMPPacket().ReadString(xsXMPBasic, "Label", ""), "tag");
  // LoadFromStream keeps the packet; LoadFromGraphic clears it.
  TMemoryStream bare;
  TTiffBuilder plain;
  plain.AddAscii(plain.AddIfd(), 0x010F, "M");
  Fill(bare, plain.Build());
  d.LoadFromStream(bare);
  EXPECT_EQ(d.XMPPacket().ReadString(xsXMPBasic, "Label", ""), "tag");
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE0, "JFIF"}})));
  EXPECT_EQ(d.XMPPacket().SchemaCount(), 0);
  TMemoryStream notTiff;
  Fill(notTiff, "nothing");
  // LoadFromStream expects a TIFF block and raises on anything else, whereas LoadFromGraphic
  // answers false for a source it does not know.
  EXPECT_EQ(Raised([&] { d.LoadFromStream(notTiff); }), "EInvalidTiffData: Invalid TIFF data");
}

TEST(ExifData, EmbeddedIPTCIsFromTheLoadedDataOnly) {
  TTiffBuilder b;
  int ifd = b.AddIfd();
  // The bytes are the marker 1C, record 2, data set 5 (the object name) and the length 3, followed
  // by the three characters.
  b.AddUndefined(ifd, 0x83BB, Hex("1C 02 05 00 03") + "Cap");
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(b.Build())}})));
  EXPECT_EQ(d.EmbeddedIPTC().ObjectName(), "Cap");
  // IPTC inside the EXIF block does not count as a kind of its own in the source.
  EXPECT_FALSE(HasMetadataKind(d.MetadataInSource(), mkIPTC));
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE0, "JFIF"}})));
  EXPECT_TRUE(d.EmbeddedIPTC().Empty()) << "IPTC of an earlier load must not stay";
}

TEST(ExifData, PSDResources) {
  TTiffBuilder b;
  b.AddAscii(b.AddIfd(), 0x010F, "PSDMaker");
  const std::string psd = PSDWithResources(b.Build(), XMPSegment("psd").substr(XMPSignatureSize));
  TExifData d;
  ASSERT_TRUE(Load(d, psd));
  EXPECT_EQ(d[esGeneral].GetStringValue(0x010F), "PSDMaker");
  EXPECT_EQ(d.MetadataInSource(), (1 << mkExif) | (1 << mkXMP));
  EXPECT_EQ(d.XMPPacket().ReadString(xsXMPBasic, "Label", ""), "psd");
}

TEST(ExifData, ChangeNotification) {
  TExifData d;
  int calls = 0;
  d.OnChange = [&](TCustomExifData&) { ++calls; };
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(false, SmallJPEG(8, 8)))}})));
  EXPECT_EQ(calls, 0) << "a load itself fires nothing";
  EXPECT_FALSE(d.Modified());
  // Changes between BeginUpdate and EndUpdate are gathered: two tag writes and a new byte order
  // give one call, made by the outermost EndUpdate.
  d.BeginUpdate();
  d[esGeneral].SetStringValue(0x010E, "a");
  d[esGeneral].SetStringValue(0x010E, "b");
  d.SetEndianness(BigEndian);
  EXPECT_EQ(calls, 0);
  d.EndUpdate();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(d.Modified());
  d.SetModified(false);
  // Outside an update a change is reported at once, so the count goes from 1 to 2 here; resetting
  // the modified flag before it added no call.
  d[esGeneral].Remove(0x010E);
  EXPECT_EQ(calls, 2);
}

TEST(ExifData, ThumbnailLoadsAndKeepsItsSizeTags) {
  std::string thumb = SmallJPEG(8, 6);
  // Both byte orders are loaded, and the order found in the block becomes that of the object.
  for (bool big : {false, true}) {
    TExifData d;
    ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(big, thumb))}})));
    ASSERT_TRUE(d.HasThumbnail());
    EXPECT_EQ(d.Thumbnail().Bytes(), thumb);
    EXPECT_EQ(d.Thumbnail().Width(), 8);
    EXPECT_EQ(d.Endianness(), big ? BigEndian : SmallEndian);
    EXPECT_EQ(d[esDetails].GetStringValue(0x9003), "2020:01:02 03:04:05");
    EXPECT_EQ(d[esThumbnail].GetWordValue(0x0100, 0, 0), 1) << "loading does not touch the size tags";
    // A new thumbnail writes its size.
    TExifJPEGImage other;
    other.SetBytes(SmallJPEG(20, 10));
    d.SetThumbnail(&other);
    // Unlike loading, setting a thumbnail writes its real size over the 1 x 1 from the file.
    EXPECT_EQ(d[esThumbnail].GetWordValue(0x0100, 0, 0), 20);
    EXPECT_EQ(d[esThumbnail].GetWordValue(0x0101, 0, 0), 10);
    EXPECT_TRUE(d.Modified());
    d.StandardizeThumbnail();
    EXPECT_EQ(d.Thumbnail().Width(), 20) << "small thumbnails stay";
    d.SetThumbnail(nullptr);
    EXPECT_FALSE(d.HasThumbnail());
  }
}

TEST(ExifData, ThumbnailFit) {
  // The larger side is fitted to its limit and the other follows in proportion, rounded down: 4 x
  // 1 in 10 x 10 gives 10 x 2, from 2.5. Smaller images are enlarged, so 10 x 10 becomes 120 x 120
  // in 160 x 120. Where fitting one side would break the other limit, the other side decides: 100
  // x 300 gives 40 x 120. A zero side gives 0 x 0.
  struct {
    int w, h, maxW, maxH, ew, eh;
  } cases[] = {{4, 1, 10, 10, 10, 2},    {1, 4, 10, 10, 2, 10},     {640, 480, 160, 120, 160, 120},
               {200, 100, 160, 120, 160, 80}, {100, 300, 160, 120, 40, 120}, {0, 5, 160, 120, 0, 0},
               {10, 10, 160, 120, 120, 120},  {3, 2, 5, 5, 5, 3},         {6, 10, 3, 10, 3, 5}};
  for (auto& c : cases) {
    int w, h;
    FitThumbnailSize(c.w, c.h, c.maxW, c.maxH, w, h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
  TExifData d;
  TRGBPixels p;
  p.Width = 4;
  p.Height = 1;
  // 4 x 1 pixels of three bytes, all with the same value, so scaling cannot change them.
  p.Data.assign(12, 200);
  d.CreateThumbnail(&p, 10, 10);
  ASSERT_TRUE(d.HasThumbnail());
  EXPECT_EQ(d.Thumbnail().Width(), 10);
  EXPECT_EQ(d.Thumbnail().Height(), 2);
  TRGBPixels back;
  ASSERT_TRUE(d.Thumbnail().Decode(back));
  // JPEG is lossy, so the value may be a little off.
  EXPECT_NEAR(back.Data[0], 200, 3);
  TExifJPEGImage big;
  big.SetBytes(SmallJPEG(400, 100));
  ASSERT_TRUE(d.CreateThumbnail(&big));
  // Without limits given the result is 160 wide, and 100 * 160 / 400 makes it 40 high.
  EXPECT_EQ(d.Thumbnail().Width(), 160);
  EXPECT_EQ(d.Thumbnail().Height(), 40);
}

TEST(ExifData, DamagedThumbnails) {
  std::string good = SmallJPEG(8, 8);
  // SOF0 declaring 65500 x 65500, no scan.
  std::string huge = Hex("FF D8 FF C0 00 11 08 FF DC FF DC 03 01 22 00 02 11 01 03 11 01 FF D9");
  struct {
    const char* name;
    std::string thumb;
    // Being present asks less than decoding: data that starts like a JPEG is kept even if its scan
    // is damaged, while other bytes are not taken as a thumbnail.
    bool present, decodes;
  } cases[] = {{"no EOI", good.substr(0, good.size() - 2), true, true},
               {"cut in the scan", good.substr(0, good.size() - 40), true, false},
               {"huge frame", huge, true, false},
               {"not a JPEG", "garbage bytes", false, false}};
  for (auto& c : cases) {
    TExifData d;
    ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(false, c.thumb))}}))) << c.name;
    EXPECT_EQ(d.HasThumbnail(), c.present) << c.name;
    TRGBPixels px;
    if (d.HasThumbnail()) {
      EXPECT_EQ(d.Thumbnail().Decode(px), c.decodes) << c.name;
      TExifJPEGImage copy;
      // CreateThumbnail replaces the thumbnail of d, so its source is a separate copy.
      copy.Assign(&d.Thumbnail());
      EXPECT_EQ(d.CreateThumbnail(&copy), c.decodes) << c.name;
    }
  }
  // A thumbnail pointer past the end of the block.
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), ifd1 = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, "M");
  b.SetNext(ifd0, ifd1);
  b.AddLongs(ifd1, 0x0201, {100000});
  b.AddLongs(ifd1, 0x0202, {100});
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(b.Build())}})));
  EXPECT_FALSE(d.HasThumbnail());
  // The pointer and the length remain as ordinary tags although no image could be read through
  // them.
  EXPECT_EQ(d[esThumbnail].Count(), 2);
}

TEST(ExifData, DamagedBlocksRecordLoadErrors) {
  std::string block = ExifWithThumbnail(false, SmallJPEG(8, 8));
  // Every cut of the block loads without raising and without reading past it.
  for (size_t cut = 0; cut < block.size(); cut += 3) {
    TExifData d;
    // The JPEG around the block is sound, so the load succeeds; damage within the block is a
    // matter for the sections' load errors. The cut at 0 leaves nothing but the segment's
    // signature.
    EXPECT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(block.substr(0, cut))}}))) << cut;
  }
  // Offsets outside the block, near 2^32, types 0 and 14 (two malformed entries in a row
  // would end the directory, so good ones stand between them).
  TTiffBuilder b;
  int ifd = b.AddIfd();
  b.Add(ifd, 0x010E, 0, 1, "abcd");
  b.AddShorts(ifd, 0x010F, {1});
  b.Add(ifd, 0x0110, 14, 1, "abcd");
  b.AddShorts(ifd, 0x0111, {2});
  b.AddAscii(ifd, 0x0112, "Model-long-enough");
  b.AddShorts(ifd, 0x0113, {3});
  b.AddLongs(ifd, 0x0114, {1, 2});
  std::string t = b.Build();
  // Entry 5's value offset (8 + 2 + 4 * 12 + 8) near 2^32; entry 7's count (8 + 2 + 6 * 12
  // + 4) so large that count × 4 overflows.
  t[66] = '\xF0', t[67] = '\xFF', t[68] = '\xFF', t[69] = '\xFF';
  // The bytes are little-endian, so the count is 0x40000001. Times 4 that is 0x100000004, which
  // wraps to 4 in 32 bits and would pass for a single value stored in the entry itself.
  t[86] = '\x01', t[87] = '\0', t[88] = '\0', t[89] = '\x40';
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(t)}})));
  auto& g = d[esGeneral];
  // Malformed entries are kept in the section, marked as not well formed and without elements, so
  // all seven are counted.
  ASSERT_EQ(g.Count(), 7);
  for (TExifTag* tag : g.Tags()) {
    bool good = tag->GetID() == 0x010F || tag->GetID() == 0x0111 || tag->GetID() == 0x0113;
    EXPECT_EQ(tag->WellFormed(), good) << tag->GetID();
    if (!good) {
      EXPECT_EQ(tag->GetElementCount(), 0);
    }
  }
  EXPECT_NE(g.LoadErrors(), 0);
  // A block that is only the header: the load error is recorded, nothing raises.
  TExifData e;
  // The block ends after the byte order and the TIFF mark, before the offset of the first
  // directory.
  ASSERT_TRUE(Load(e, BuildJPEG({{0xE1, std::string("Exif\0\0II\x2A\0", 10)}})));
  EXPECT_TRUE(HasLoadError(e[esGeneral].LoadErrors(), leBadOffset));
}

TEST(ExifData, OverlappingValuesAreCopiedWithinTheBlock) {
  // 50 entries of 4,000 bytes, all pointing at the same 4,000 bytes at the end.
  TTiffBuilder b;
  int ifd = b.AddIfd();
  // Five bytes do not fit into the entry's four-byte value field, so the builder stores an offset
  // there, which the loop below replaces.
  for (uint16_t id = 1; id <= 50; ++id) b.AddUndefined(ifd, id, "abcde");
  b.SetTrailer(std::string(4000, 'x'));
  std::string t = b.Build();
  const uint32_t shared = uint32_t(t.size() - 4000);
  for (size_t i = 0; i < 50; ++i) {
    size_t entry = 8 + 2 + 12 * i;
    uint32_t count = 4000;
    // In a 12-byte entry the count is at 4 and the value offset at 8. The copy uses the machine's
    // byte order, which must be little-endian to match the block.
    std::memcpy(&t[entry + 4], &count, 4);
    std::memcpy(&t[entry + 8], &shared, 4);
  }
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(t)}})));
  auto& g = d[esGeneral];
  ASSERT_EQ(g.Count(), 50);
  int64_t total = 0;
  for (TExifTag* tag : g.Tags()) total += tag->DataSize();
  EXPECT_GT(total, 0);
  // Taken at their word the entries ask for 50 * 4000 = 200,000 bytes, from a block of about
  // 4,900. The copies together may not exceed the block's size by more than 6 bytes; entries
  // beyond that are recorded as errors.
  EXPECT_LE(total, int64_t(t.size()) + 6);
  EXPECT_TRUE(HasLoadError(g.LoadErrors(), leBadTagHeader));
}

TEST(ExifData, FilesCutInsideTheirHeaders) {
  std::string jpeg = BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(false, SmallJPEG(8, 8)))}, {0xE1, XMPSegment("x")}});
  // The cuts fall after the first byte of the segment marker, inside the "Exif" signature, in the
  // middle of the file and near its end.
  for (size_t cut : {size_t(3), size_t(10), jpeg.size() / 2, jpeg.size() - 40}) {
    TExifData d;
    bool ok = false;
    EXPECT_EQ(Raised([&] { ok = Load(d, jpeg.substr(0, cut)); }), "<no exception>") << cut;
    EXPECT_TRUE(ok) << cut;
  }
  TExifData d;
  ASSERT_TRUE(Load(d, jpeg.substr(0, jpeg.size() - 40)));
  EXPECT_EQ(d[esGeneral].GetStringValue(0x010F), "Maker") << "what came before the cut stays";
}

TEST(ExifData, SubDirectoriesPointingAtEachOther) {
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), exif = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, "Loop");
  b.AddPointer(ifd0, 0x8769, exif);
  // The GPS pointer leads back to IFD0, and the pointers in the EXIF directory lead to itself and
  // to IFD0. Loading has to end although the directories form loops.
  b.AddPointer(ifd0, 0x8825, ifd0);
  b.AddPointer(exif, 0xA005, exif);
  b.AddPointer(exif, 0x8769, ifd0);
  TExifData d;
  ASSERT_TRUE(Load(d, BuildJPEG({{0xE1, ExifSegment(b.Build())}})));
  // The GPS section was read from IFD0 and so holds its Make; the interoperability section was
  // read from the EXIF directory and has that directory's two entries.
  EXPECT_EQ(d[esGPS].GetStringValue(0x010F), "Loop");
  EXPECT_EQ(d[esInterop].Count(), 2);
}

TEST(ExifData, AssignCopiesTheSections) {
  TExifData a, b;
  ASSERT_TRUE(Load(a, BuildJPEG({{0xE1, ExifSegment(ExifWithThumbnail(false, SmallJPEG(8, 8), "Copy"))}})));
  // Set before Assign, to show that a section the source lacks is emptied and not merged.
  b[esGPS].SetWordValue(5, 0, 1);
  b.Assign(&a);
  EXPECT_EQ(b[esGeneral].GetStringValue(0x010F), "Copy");
  EXPECT_EQ(b[esDetails].GetStringValue(0x9003), "2020:01:02 03:04:05");
  EXPECT_EQ(b[esGPS].Count(), 0);
  b.Assign(nullptr);
  EXPECT_TRUE(b.Empty());
  int kinds = 0;
  // The enumerator visits all six sections in the order of their kinds, beginning with esGeneral.
  for (auto e = a.GetEnumerator(); e.MoveNext();) {
    EXPECT_EQ(e.Current().Kind(), TExifSectionKind(esGeneral + kinds));
    ++kinds;
  }
  EXPECT_EQ(kinds, 6);
}

}  // namespace

namespace fromfile {

// What the EXIF data object holds, tag for tag with the bytes, the maker note's class and
// the thumbnail; then the IPTC data saved and the XMP packet's text.
std::string Describe(TExifData& d, TIPTCData& iptc, TXMPPacket& xmp) {
  std::string r;
  // Relies on the section kinds being consecutive. The load errors are part of the text, so a
  // difference in how damage is handled shows up even where the tags agree.
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    TExifSection& s = d.Sections(TExifSectionKind(k));
    r += "section " + std::to_string(k) + " errors " + std::to_string(s.LoadErrors()) + "\n";
    for (TExifTag* t : s.Tags())
      r += std::to_string(t->GetID()) + " " + std::to_string(t->GetDataType()) + " " +
           std::to_string(t->GetElementCount()) + " " + BinToHexStr(t->DataBytes(), t->DataSize()) + "\n";
  }
  r += std::string("maker note ") + d.MakerNoteType().Name + "\n";
  if (d.HasThumbnail()) r += "thumbnail " + BinToHexStr(d.Thumbnail().Bytes().data(), int32_t(d.Thumbnail().Bytes().size()));
  TMemoryStream s;
  iptc.SaveToStream(s);
  r += "\niptc " + BinToHexStr(s.Memory(), int32_t(s.GetSize())) + "\nxmp " + xmp.RawXML();
  return r;
}

// Loading by file name reads through a buffer instead of from memory: for every seed of
// the EXIF reader (JPEGs, PSDs, TIFFs and bare blocks) and for its JPEGs behind a segment
// that pushes their metadata across the buffer's end, the objects hold the same as when
// loaded from the file's bytes in memory.
TEST(ExifDataLoading, ByFileNameAsFromMemory) {
  testsupport::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceDir() / "fuzz/corpus/exif")) {
    std::string bytes = testsupport::ReadFile(e.path());
    files.emplace_back(e.path().filename().string(), bytes);
    if (bytes.size() > 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8)
      for (size_t pad : {size_t(TBufferedFileReader::BufferSize - 40), size_t(TBufferedFileReader::BufferSize - 7)}) {
        // The segment's length field counts its own two bytes, hence pad + 2. Start marker,
        // segment marker, length and filler take pad + 6 bytes, so the original segments begin 34
        // bytes or 1 byte before the buffer's end; in the second case the buffer ends between the
        // two bytes of a marker.
        std::string app2 = "\xFF\xE2" + std::string{char((pad + 2) >> 8), char((pad + 2) & 0xFF)} + std::string(pad, 'p');
        files.emplace_back(e.path().filename().string() + "+" + std::to_string(pad), bytes.substr(0, 2) + app2 + bytes.substr(2));
      }
  }
  // An empty or missing seed folder would otherwise let the test pass without comparing anything.
  ASSERT_GT(files.size(), 40u);
  int withExif = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string file = dir.File("f.bin");
    testsupport::WriteFile(file, bytes);
    TExifData a, b;
    TIPTCData ia, ib;
    TXMPPacket xa, xb;
    bool loadedA = false, loadedB = false;
    std::string errA, errB;
    // An exception skips the loads after it. Both sides load in the same order, so they must stop
    // at the same place, with the same message and the same state.
    try {
      loadedA = a.LoadFromGraphic(file);
      ia.LoadFromGraphic(file);
      xa.LoadFromGraphic(file);
    } catch (const Exception& e) {
      errA = e.Message();
    }
    try {
      TMemoryStream m;
      Fill(m, bytes);
      loadedB = b.LoadFromGraphic(m);
      // The three loaders share one stream here and each has to start at its beginning; by file
      // name each one opens the file for itself.
      m.SetPosition(0);
      ib.LoadFromGraphic(m);
      m.SetPosition(0);
      xb.LoadFromGraphic(m);
    } catch (const Exception& e) {
      errB = e.Message();
    }
    EXPECT_EQ(loadedA, loadedB);
    EXPECT_EQ(errA, errB);
    EXPECT_EQ(Describe(a, ia, xa), Describe(b, ib, xb));
    // Counts the files that really gave EXIF data, so that the check after the loop fails if most
    // comparisons were between empty objects.
    withExif += !a.Empty();
  }
  EXPECT_GT(withExif, 30);
}

}  // namespace fromfile

}  // namespace exif_data_test
