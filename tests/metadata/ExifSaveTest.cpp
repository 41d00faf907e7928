// Saving the EXIF data object (block layout, pointers, thumbnail guard, kept maker note,
// JPEG/PSD/TIFF routines) and its properties with their XMP mirrors.
#include <gtest/gtest.h>

#include <cstring>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.Data.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace exif_save_test {

namespace {

// The linear congruential generator starts from a fixed seed, so each run yields the same pixels
// and the same file. Noise compresses badly, which makes the size depend mainly on the dimensions
// and the quality.
std::string NoiseJPEG(int w, int h, int quality = 90) {
  TRGBPixels p;
  p.Width = w;
  p.Height = h;
  p.Data.resize(size_t(w * h * 3));
  uint32_t x = 12345;
  for (auto& b : p.Data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  TExifJPEGImage img;
  EXPECT_TRUE(img.Encode(p, quality));
  return img.Bytes();
}

// A JPEG grown to exactly Size bytes by COM segments after its SOI.
std::string PaddedJPEG(const std::string& jpeg, size_t Size) {
  std::string out = jpeg.substr(0, 2), rest = jpeg.substr(2);
  // Size has to equal the input's size or exceed it by at least 4, the smallest segment. The
  // arithmetic is unsigned, so a smaller Size would wrap round to a huge count instead of going
  // negative.
  size_t need = Size - jpeg.size();
  while (need > 0) {
    // A segment costs 4 bytes beyond its body: two for the marker and two for the length. The cap
    // of 60000 keeps the length within its 16 bits.
    size_t body = std::min<size_t>(need - 4, 60000);
    // A remainder of 1 to 3 bytes could not hold another segment, so this one gives up 4 bytes.
    // With need at 60006 a body of 60000 would leave 2; it shrinks to 59996, which leaves 6 for a
    // last segment with a 2-byte body.
    if (need - (body + 4) > 0 && need - (body + 4) < 4) body -= 4;
    out += std::string("\xFF\xFE", 2);
    // The length is big-endian and counts its own two bytes but not the marker: a body of 60000 is
    // stored as 60002, bytes EA 62.
    out.push_back(char((body + 2) >> 8));
    out.push_back(char(body + 2));
    out += std::string(body, 'x');
    need -= body + 4;
  }
  return out + rest;
}

std::string Saved(TExifData& d) {
  TMemoryStream s;
  d.SaveToStream(s);
  return Contents(s);
}

// Turns a thrown Exception into false, so a test can assert on it. True means just that the load
// did not throw; what was read has to be checked on the object.
bool LoadBlock(TExifData& d, const std::string& bytes) {
  TMemoryStream s;
  Fill(s, bytes);
  try {
    d.LoadFromStream(s);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// Reads in the byte order of the host, so it fits "II" blocks on a little-endian machine. The
// memcpy avoids an unaligned access, and both bytes at the offset have to lie inside the string.
uint16_t Get16(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// Little-endian: IFD0 at 8 with the EXIF pointer, the EXIF IFD at 26 holding a 20-byte
// maker note at MakerAt and optionally OffsetSchema; zeros up to the note.
std::string BlockWithMakerNote(uint32_t MakerAt, bool WithSchema, int32_t Schema, const std::string& Note) {
  // The length is passed explicitly because the header contains zero bytes, which would end a
  // plain C string early.
  std::string s("II*\0\x08\0\0\0", 8);
  auto p16 = [&](uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  auto p32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  p16(1);
  // IFD0 takes 2 bytes for the count, 12 for this entry and 4 for the next-directory link, 18 in
  // all. From offset 8 that puts the EXIF IFD at 26, the value stored in the pointer.
  p16(0x8769), p16(4), p32(1), p32(26);
  p32(0);
  p16(WithSchema ? 2 : 1);
  p16(0x927C), p16(7), p32(uint32_t(Note.size())), p32(MakerAt);
  if (WithSchema) p16(0xEA1D), p16(9), p32(1), p32(uint32_t(Schema));
  p32(0);
  // MakerAt must not lie before the end of the EXIF IFD, or this resize would cut the directory
  // off instead of padding it. The IFD ends at 44 without OffsetSchema and at 56 with it.
  s.resize(MakerAt, '\0');
  return s + Note;
}

TEST(ExifSave, EmptyObjectWritesHeaderAndEmptyFirstDirectory) {
  TExifData d;
  // The 14 bytes are the 8-byte header with the first directory's offset, an entry count of zero
  // and a next-directory link of zero.
  EXPECT_EQ(Hex(Saved(d)), Hex(std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)));
  d.SetEndianness(BigEndian);
  EXPECT_EQ(Hex(Saved(d)), Hex(std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14)));
}

TEST(ExifSave, PointersFollowTheWrittenSections) {
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), exif = b.AddIfd(), gps = b.AddIfd();
  b.AddAscii(ifd0, 0x010F, "Make");
  b.AddPointer(ifd0, 0x8769, exif);
  b.AddPointer(ifd0, 0x8825, gps);
  b.AddShorts(exif, 0xA002, {640});
  b.AddAscii(gps, 0x0001, "N");
  TExifData d;
  ASSERT_TRUE(LoadBlock(d, b.Build()));
  // The block was loaded with both pointers in IFD0. Emptying the two sections leaves these
  // pointers without a target, so the save has to drop them along with the directories.
  d[esDetails].Clear();
  d[esGPS].Clear();
  std::string out = Saved(d);
  // Only Make is left: no stale pointer survives.
  EXPECT_EQ(Get16(out, 8), 1);
  EXPECT_FALSE(d[esGeneral].Find(0x8769));
  EXPECT_FALSE(d[esGeneral].Find(0x8825));

  // Interop alone makes an EXIF directory holding only its pointer.
  d[esInterop].SetStringValue(0x0001, "R98");
  out = Saved(d);
  TExifData back;
  ASSERT_TRUE(LoadBlock(back, out));
  // The details section was empty before the save, so the one tag found here is the Interop
  // pointer that the save itself had to add.
  EXPECT_EQ(back[esDetails].Count(), 1);
  EXPECT_TRUE(back[esDetails].Find(0xA005));
  EXPECT_EQ(back[esInterop].GetStringValue(0x0001), "R98");
  EXPECT_EQ(back[esGeneral].GetStringValue(0x010F), "Make");
}

TEST(ExifSave, ThumbnailEndsTheBlockAndOversizedOnesAreReencoded) {
  // 61440 is the largest size written unchanged, and the first case sits exactly on it. The second
  // is too large in both bytes and dimensions. The third already fits within 160 x 120, so its
  // byte count alone forces the new encoding.
  struct Case {
    int W, H;
    size_t Size;
    bool Reencoded;
  } cases[] = {{64, 48, 61440, false}, {320, 240, 70000, true}, {120, 90, 70000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    // The lower quality keeps the encoded noise small, since PaddedJPEG can grow a file but not
    // shrink it.
    std::string jpeg = PaddedJPEG(NoiseJPEG(c.W, c.H, 50), c.Size);
    ASSERT_EQ(jpeg.size(), c.Size);
    TExifData d;
    d[esGeneral].SetStringValue(0x010F, "M");
    TExifJPEGImage img;
    img.SetBytes(jpeg);
    d.SetThumbnail(&img);
    std::string out = Saved(d);
    // The offset and length are read from the saved object itself, so the save must have updated
    // its IFD1 tags to match what it wrote.
    uint32_t at = d[esThumbnail].GetLongWordValue(0x0201, 0, 0), len = d[esThumbnail].GetLongWordValue(0x0202, 0, 0);
    EXPECT_EQ(at + len, out.size());
    EXPECT_EQ(d[esThumbnail].GetWordValue(0x0103, 0, 0), 6);
    if (c.Reencoded) {
      EXPECT_LE(len, 61440u);
      EXPECT_LE(d.Thumbnail().Width(), 160);
      EXPECT_LE(d.Thumbnail().Height(), 120);
      // Cross-multiplying compares the aspect ratios without rounding: for 320 x 240 reduced to
      // 160 x 120, both products are 38400.
      EXPECT_EQ(d.Thumbnail().Width() * c.H, c.W * d.Thumbnail().Height());
    } else {
      EXPECT_EQ(out.substr(at, len), jpeg);
    }
    TExifData back;
    ASSERT_TRUE(LoadBlock(back, out));
    ASSERT_TRUE(back.HasThumbnail());
    EXPECT_EQ(back.Thumbnail().Bytes(), out.substr(at, len));
  }
}

TEST(ExifSave, UndecodableOversizedThumbnailIsAnErrorAndNothingIsWritten) {
  TExifData d;
  TExifJPEGImage img;
  // A start marker followed by filler has no frame to decode, and its 70002 bytes exceed the
  // limit, so the save can neither keep it nor re-encode it. The stream's size of zero below shows
  // that the error comes before the first write.
  img.SetBytes(std::string("\xFF\xD8", 2) + std::string(70000, 'z'));
  d.SetThumbnail(&img);
  TMemoryStream s;
  EXPECT_THROW(d.SaveToStream(s), EInvalidTiffData);
  EXPECT_EQ(s.GetSize(), 0);
}

// IFD1 names a picture the thumbnail does not take: bytes that are no JPEG, a JPEG whose
// segment runs past the data, or two strips. A save keeps IFD1, its other tags and the
// bytes (the offsets follow them); removing the thumbnail removes IFD1.
TEST(ExifSave, AnUnreadIFD1PictureIsKept) {
  // The second picture's DQT segment claims a length of 0x0100, 256 bytes, while just four more
  // bytes follow the length. The explicit 6 keeps the zero byte in the string.
  const std::string notJpeg = "0123456789abcdef", cut = std::string("\xFF\xD8\xFF\xDB\x01\x00", 6) + "tail";
  struct Case {
    const char* name;
    bool big, strips;
    std::string bytes;
  } cases[] = {{"no JPEG", false, false, notJpeg}, {"a JPEG cut short", true, false, cut},
               {"two strips", false, true, notJpeg}, {"two strips, big-endian", true, true, notJpeg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture's bytes end the block; for strips their offsets are known once built.
    auto build = [&](uint32_t at) {
      TTiffBuilder b(c.big);
      int ifd0 = b.AddIfd(), ifd1 = b.AddIfd();
      b.AddAscii(ifd0, 0x010F, "Make");
      b.SetNext(ifd0, ifd1);
      if (c.strips) {
        // The two strips cover 6 and 10 bytes, together the 16 bytes of the picture. The offsets
        // are stored as SHORTs, so the block has to stay below 64 KB.
        b.AddShorts(ifd1, 0x0111, {uint16_t(at), uint16_t(at + 6)});
        b.AddShorts(ifd1, 0x0117, {6, 10});
        b.AddRational(ifd1, 0x011A, 72, 1);
      } else {
        b.AddRational(ifd1, 0x011A, 72, 1);
        b.AddTrailerPointer(ifd1, 0x0201);
        b.AddLongs(ifd1, 0x0202, {uint32_t(c.bytes.size())});
      }
      b.SetTrailer(c.bytes);
      return b.Build();
    };
    std::string block = build(0);
    // The first build with offset 0 serves to learn the block's length. The offsets have a fixed
    // width, so the second build is equally long and the picture starts at the length less its own
    // size.
    block = build(uint32_t(block.size() - c.bytes.size()));
    TExifData d;
    ASSERT_TRUE(LoadBlock(d, block));
    ASSERT_FALSE(d.HasThumbnail());
    // The new text needs 14 bytes with its terminator where the old one needed 5, so data after it
    // may have to move. Picture offsets copied over unchanged would then point at the wrong bytes.
    d[esGeneral].SetStringValue(0x010F, "A longer make");
    const std::string out = Saved(d);
    TExifData back;
    ASSERT_TRUE(LoadBlock(back, out));
    EXPECT_TRUE(back.HasUnreadThumbnail());
    EXPECT_EQ(back[esThumbnail].GetFractionValue(0x011A, 0).Numerator, 72u);
    if (c.strips) {
      const uint32_t a = back[esThumbnail].GetLongWordValue(0x0111, 0, 0), b = back[esThumbnail].GetLongWordValue(0x0111, 1, 0);
      // Each strip is fetched through its own offset, so the check holds whether or not the save
      // keeps the two adjacent.
      EXPECT_EQ(out.substr(a, 6) + out.substr(b, 10), c.bytes);
      EXPECT_EQ(back[esThumbnail].GetLongWordValue(0x0117, 1, 0), 10u);
    } else {
      const uint32_t at = back[esThumbnail].GetLongWordValue(0x0201, 0, 0);
      EXPECT_EQ(out.substr(at, c.bytes.size()), c.bytes);
    }
    back.SetThumbnail(nullptr);
    TExifData none;
    ASSERT_TRUE(LoadBlock(none, Saved(back)));
    EXPECT_EQ(none[esThumbnail].Count(), 0);
    EXPECT_FALSE(none.HasUnreadThumbnail());
  }
}

TEST(ExifSave, MakerNoteKeepsItsOffset) {
  const std::string note = "ABCDEFGHIJKLMNOPQRST";
  // Expected is the note's old offset less the schema when the shift is applied: 2000 - 100 =
  // 1900, after which the schema is reset to 0. For 1995 the result would be 5, inside the 8-byte
  // header, so both note and schema stay as they were.
  struct Case {
    bool WithSchema;
    int32_t Schema;
    uint32_t Expected;
    int32_t SchemaAfter;
  } cases[] = {{false, 0, 2000, 0},
               {true, 100, 1900, 0},
               // Moves into the header, or far beyond any sane block: not applied.
               {true, 1995, 2000, 1995},
               {true, -2000000000, 2000, -2000000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Schema);
    TExifData d;
    ASSERT_TRUE(LoadBlock(d, BlockWithMakerNote(2000, c.WithSchema, c.Schema, note)));
    d[esGeneral].SetStringValue(0x010F, "Camera");
    // These 3001 bytes cannot fit in front of a note at 2000 or 1900, so the writer has to place
    // them around the note instead of moving it.
    d[esDetails].SetStringValue(0x9003, std::string(3000, 'd'));  // data that would overlap the note
    std::string out = Saved(d);
    // Guards the substr below, which throws when its start lies beyond the end of the string.
    ASSERT_GE(out.size(), c.Expected + note.size());
    EXPECT_EQ(out.substr(c.Expected, note.size()), note);
    TExifData back;
    ASSERT_TRUE(LoadBlock(back, out));
    TExifTag* mn = back[esDetails].Find(ttMakerNote);
    ASSERT_TRUE(mn);
    EXPECT_EQ(mn->OriginalDataOffset(), c.Expected);
    EXPECT_EQ(back[esDetails].GetStringValue(0x9003), std::string(3000, 'd'));
    EXPECT_EQ(back[esGeneral].GetStringValue(0x010F), "Camera");
    if (c.WithSchema) {
      // The default of 7 matches none of the expected values, so a lost tag cannot pass for a
      // schema of 0.
      EXPECT_EQ(back[esDetails].GetLongIntValue(ttOffsetSchema, 0, 7), c.SchemaAfter);
    }
    // The bytes before the note that no section uses are zeros.
    EXPECT_EQ(out[c.Expected - 1], '\0');
  }
}

TEST(ExifSave, HandAddedMakerNoteGoesIntoTheDataArea) {
  TExifData d;
  // This note was not loaded from a block, so there is no earlier offset to preserve and the
  // writer may place it like other data.
  d[esDetails].AddOrUpdate(ttMakerNote, tdUndefined, 8, "12345678");
  std::string out = Saved(d);
  TExifData back;
  ASSERT_TRUE(LoadBlock(back, out));
  TExifTag* mn = back[esDetails].Find(ttMakerNote);
  ASSERT_TRUE(mn);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mn->DataBytes()), 8), "12345678");
  EXPECT_LT(mn->OriginalDataOffset(), int64_t(out.size()));
}

// The EXIF block and a TIFF file saved with values of odd sizes (texts of 7 and 9 bytes, an
// 11-byte comment, a 3-byte strip) in both byte orders: every directory and every value
// starts at an even offset, and the values read back.
TEST(ExifSave, DirectoriesAndValuesLandOnEvenOffsets) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TTiffBuilder b(big);
    const int ifd0 = b.AddIfd(), exif = b.AddIfd(), gps = b.AddIfd(), page2 = b.AddIfd();
    b.AddShorts(ifd0, 256, {3});
    b.AddShorts(ifd0, 257, {1});
    b.AddShorts(ifd0, 258, {8});
    b.AddTrailerPointer(ifd0, 273);
    b.AddLongs(ifd0, 279, {3});
    b.AddAscii(ifd0, 0x010F, "Oddish");
    b.AddPointer(ifd0, 0x8769, exif);
    b.AddPointer(ifd0, 0x8825, gps);
    b.AddAscii(exif, 0x9003, "2020:01:02 03:04:05");
    b.AddRational(exif, 0x829A, 1, 250);
    b.AddAscii(gps, 0x0012, "WGS-84");
    b.AddRational(gps, 0x0006, 35, 1);
    b.SetNext(ifd0, page2);
    b.AddShorts(page2, 256, {1});
    b.AddAscii(page2, 0x010E, "page two!");
    b.SetTrailer("ABC");
    const std::string source = b.Build();

    TExifData d;
    ASSERT_TRUE(LoadBlock(d, source));
    d[esGeneral].SetStringValue(0x0110, "Model X1");
    d[esGeneral].SetStringValue(0x0131, "dnmeta");
    // The count of 11 is given separately because the value contains zero bytes; it covers the
    // 8-byte character code and the three letters after it.
    d[esDetails].AddOrUpdate(0x9286, tdUndefined, 11, "ASCII\0\0\0odd");
    d[esGPS].SetStringValue(0x0008, "seven");

    const std::string block = Saved(d);
    // Comparing with an empty list, instead of testing a flag, makes a failure print the entries
    // that were found.
    EXPECT_EQ(OddTiffOffsets(block), std::vector<std::string>{});
    TMemoryStream tiff;
    Fill(tiff, source);
    // The stream starts out as the complete source file, and the save rewrites it in place. That
    // is how the strip and the second page, which the block does not carry, can be checked further
    // down.
    d.SaveToGraphic(tiff);
    const std::string file = Contents(tiff);
    EXPECT_EQ(OddTiffOffsets(file), std::vector<std::string>{});

    // A TIFF file and an EXIF block share the same header and directory structure, so one loader
    // can read both results.
    for (const std::string* out : {&block, &file}) {
      TExifData back;
      ASSERT_TRUE(LoadBlock(back, *out));
      EXPECT_EQ(back[esGeneral].GetStringValue(0x010F), "Oddish");
      EXPECT_EQ(back[esGeneral].GetStringValue(0x0110), "Model X1");
      EXPECT_EQ(back[esGeneral].GetStringValue(0x0131), "dnmeta");
      EXPECT_EQ(back[esDetails].GetStringValue(0x9003), "2020:01:02 03:04:05");
      TExifTag* comment = back[esDetails].Find(0x9286);
      ASSERT_TRUE(comment);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment->DataBytes()), 11), std::string("ASCII\0\0\0odd", 11));
      EXPECT_EQ(back[esGPS].GetStringValue(0x0012), "WGS-84");
      EXPECT_EQ(back[esGPS].GetStringValue(0x0008), "seven");
    }
    // The file keeps its strip and its second page.
    TMemoryStream s;
    Fill(s, file);
    IPtr<ITiffParser> p = CreateTiffParser(&s);
    TTiffParserEnumerator e = p->GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    uint32_t stripAt = 0;
    for (const TTiffTagInfo& t : e.Current()->TagInfo())
      if (t.ID == 273) p->LoadTagData(t, &stripAt);
    // If the strip tag were missing, stripAt would still be 0 and the comparison would meet the
    // file header, so the loss shows up as a failure here.
    EXPECT_EQ(file.substr(stripAt, 3), "ABC");
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current()->TagInfo().size(), 2u);
  }
}

// Builds the segments around an optional EXIF block. The frame header holds 8 bits per sample,
// then height before width, both big-endian, then one component: 640 x 480 gives the bytes 01 E0
// 02 80. An empty Tiff leaves the APP1 segment out.
std::string FrameJPEG(const std::string& Tiff, int W, int H) {
  std::string sof("\x08", 1);
  sof += char(H >> 8), sof += char(H), sof += char(W >> 8), sof += char(W);
  sof += std::string("\x01\x01\x11\x00", 4);
  std::vector<std::pair<uint8_t, std::string>> segs{{0xE0, "JFIF"}};
  if (!Tiff.empty()) segs.push_back({0xE1, ExifSegment(Tiff)});
  segs.push_back({0xDB, std::string(65, '\x01')});
  segs.push_back({0xC0, sof});
  return BuildJPEG(segs);
}

TEST(ExifSave, JPEGTakesTheFrameSizeOnlyWhenTheTagsExist) {
  for (bool withSize : {false, true}) {
    SCOPED_TRACE(withSize);
    TTiffBuilder b;
    int ifd0 = b.AddIfd(), exif = b.AddIfd();
    b.AddPointer(ifd0, 0x8769, exif);
    b.AddAscii(exif, 0x9003, "2020:01:02 03:04:05");
    // The width tag alone is added, with a value that does not match the frame. The save is
    // expected to correct it to 640, keep its SHORT type and also supply the height of 480;
    // without the tag neither value may appear.
    if (withSize) b.AddShorts(exif, 0xA002, {1});
    std::string jpeg = FrameJPEG(b.Build(), 640, 480);
    TExifData d;
    TMemoryStream s;
    Fill(s, jpeg);
    ASSERT_TRUE(d.LoadFromGraphic(s));
    d.SetSoftware("Plenwick");
    d.SaveToGraphic(s);
    std::string out = Contents(s);
    // Everything from the first segment that is not APPn on is unchanged.
    size_t dqt = jpeg.find("\xFF\xDB");
    // Each string is searched for its own DQT marker because the added Software text changes the
    // size of the EXIF segment before it.
    EXPECT_EQ(out.substr(out.find("\xFF\xDB")), jpeg.substr(dqt));
    TExifData back;
    Fill(s, out);
    ASSERT_TRUE(back.LoadFromGraphic(s));
    EXPECT_EQ(back.Software(), "Plenwick");
    EXPECT_EQ(back.ExifImageWidth(), withSize ? TLongWordTagValue(640) : TLongWordTagValue());
    EXPECT_EQ(back.ExifImageHeight(), withSize ? TLongWordTagValue(480) : TLongWordTagValue());
    if (withSize) {
      EXPECT_EQ(back[esDetails].Find(0xA002)->GetDataType(), tdWord);
    }
  }
}

TEST(ExifSave, UnsupportedGraphicStaysUnchanged) {
  TExifData d;
  d.SetSoftware("x");
  TMemoryStream s;
  // The length of 16 keeps the zero bytes: 8 for the signature, 4 zeros and the chunk name. The
  // content is recognisable as PNG but is a format the save rejects, and it must do so before
  // touching the stream.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\0IEND", 16);
  Fill(s, png);
  EXPECT_THROW(d.SaveToGraphic(s), EUnsupportedGraphicFormat);
  EXPECT_EQ(Contents(s), png);
}

TEST(ExifSave, OversizedApp1LeavesTheJPEGUnchanged) {
  std::string jpeg = FrameJPEG("", 8, 8);
  TExifData d;
  // A JPEG segment stores its length in 16 bits, so 70000 bytes of comment cannot fit into one
  // APP1. The test accepts any exception type but requires the stream to keep its old bytes.
  d[esDetails].AddOrUpdate(0x9286, tdUndefined, 70000, std::string(70000, 'c').data());
  TMemoryStream s;
  Fill(s, jpeg);
  EXPECT_ANY_THROW(d.SaveToGraphic(s));
  EXPECT_EQ(Contents(s), jpeg);
}

// Two pages, each with a strip, Make and Orientation.
std::string TwoPageTiff() {
  TTiffBuilder b;
  int p1 = b.AddIfd(), p2 = b.AddIfd();
  // The pages differ in Make and Orientation, so a value that strays from one to the other is
  // noticed. Their image is 2 x 2 pixels of 8 bits, which matches the strip length of 4.
  for (int p : {p1, p2}) {
    b.AddShorts(p, 0x0100, {2});
    b.AddShorts(p, 0x0101, {2});
    b.AddShorts(p, 0x0102, {8});
    b.AddShorts(p, 0x0106, {1});
    b.AddAscii(p, 0x010F, p == p1 ? "PageOne" : "PageTwo");
    b.AddTrailerPointer(p, 0x0111);
    b.AddShorts(p, 0x0112, {p == p1 ? uint16_t(6) : uint16_t(3)});
    b.AddLongs(p, 0x0117, {4});
  }
  b.SetNext(p1, p2);
  b.SetTrailer("\x10\x20\x30\x40");
  return b.Build();
}

TEST(ExifSave, TiffChangesOnlyTheFirstDirectoryAndWritesTheObjectsTags) {
  TMemoryStream s;
  Fill(s, TwoPageTiff());
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(s));
  EXPECT_EQ(d.CameraMake(), "PageOne");
  d.SetCameraMake("Edited");
  d.SetOrientation(toRightTop);
  d.Resolution().SetX(TTiffLongWordFraction(300, 1));
  d.Resolution().SetY(TTiffLongWordFraction(300, 1));
  // The source file has no EXIF directory, so this value makes the save create one and link it
  // from the first page.
  d.SetDateTimeOriginal(TDateTimeTagValue(43831.5));
  try { d.SaveToGraphic(s); } catch (Exception& e) { ADD_FAILURE() << "save " << e.Message(); return; }

  s.SetPosition(0);
  // With soReference the parser does not own the stream, which is a local of the test. The parser
  // is declared after the stream and therefore destroyed before it.
  IPtr<ITiffParser> parser(New<TTiffParser>(&s, soReference));
  std::vector<IPtr<IFoundTiffDirectory>> pages;
  TTiffParserEnumerator e = parser->GetEnumerator();
  while (e.MoveNext()) pages.push_back(e.Current());
  ASSERT_EQ(pages.size(), 2u);
  TExifData first;
  s.SetPosition(0);
  ASSERT_TRUE(first.LoadFromGraphic(s));
  EXPECT_EQ(first.CameraMake(), "Edited");
  EXPECT_EQ(first.Orientation(), toRightTop);
  EXPECT_EQ(first.Resolution().X().Numerator, 300u);
  EXPECT_EQ(first.DateTimeOriginal(), TDateTimeTagValue(43831.5));
  // The second page keeps its own descriptive tags.
  IPtr<ITiffTag> tag;
  // The first page's Make was changed to another text, so finding the old one here shows that the
  // edit stopped at the first directory.
  ASSERT_TRUE(pages[1]->FindTag(0x010F, tag));
  EXPECT_EQ(std::string(static_cast<const char*>(tag->Data().Memory()), 7), "PageTwo");
  ASSERT_TRUE(pages[1]->FindTag(0x0112, tag));
  EXPECT_TRUE(pages[1]->FindTag(0x0111, tag));
}

// A CR2-like TIFF: a page with a strip and an EXIF directory whose Interop pointer leads
// to InteropIndex "R98" and InteropVersion "0100".
std::string TiffWithInterop(bool big) {
  TTiffBuilder b(big);
  int page = b.AddIfd(), exif = b.AddIfd(), interop = b.AddIfd();
  b.AddShorts(page, 0x0100, {2});
  b.AddShorts(page, 0x0101, {2});
  b.AddShorts(page, 0x0102, {8});
  b.AddShorts(page, 0x0106, {1});
  b.AddAscii(page, 0x010F, "Canon");
  b.AddTrailerPointer(page, 0x0111);
  b.AddLongs(page, 0x0117, {4});
  // The pointers form a chain from the page to the EXIF directory and on to Interop. A save that
  // moves either directory has to update the pointer in its parent.
  b.AddPointer(page, 0x8769, exif);
  b.AddRational(exif, 0x829A, 1, 125);
  b.AddPointer(exif, 0xA005, interop);
  b.AddAscii(interop, 0x0001, "R98");
  b.AddUndefined(interop, 0x0002, "0100");
  b.SetTrailer("\x10\x20\x30\x40");
  return b.Build();
}

TEST(ExifSave, TiffGetsTheInteropDirectoryOrNoPointer) {
  struct Case {
    const char* name;
    bool big;
    // Each edit runs between load and save. When the EXIF tags are removed but Interop is kept, an
    // EXIF directory must still be written, since the Interop pointer has to live there.
    std::function<void(TExifData&)> edit;
    bool interop;  // expected in the output
  } cases[] = {
      {"an edited exposure time", false, [](TExifData& d) { d.SetExposureTime(TTiffLongWordFraction(1, 250)); }, true},
      {"big-endian", true, [](TExifData& d) { d.SetExposureTime(TTiffLongWordFraction(1, 250)); }, true},
      {"EXIF tags removed, Interop kept", false, [](TExifData& d) { d[esDetails].Clear(); }, true},
      {"Interop tags removed", false, [](TExifData& d) { d[esInterop].Clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    Fill(s, TiffWithInterop(c.big));
    TExifData d;
    ASSERT_TRUE(d.LoadFromGraphic(s));
    ASSERT_TRUE(d[esInterop].Find(0x0001));
    c.edit(d);
    // A save that throws fails its own case with the message, and the loop goes on to the
    // remaining ones.
    try { d.SaveToGraphic(s); } catch (Exception& e) { ADD_FAILURE() << "save " << e.Message(); continue; }

    s.SetPosition(0);
    IPtr<ITiffParser> parser(New<TTiffParser>(&s, soReference));
    TTiffParserEnumerator e = parser->GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    IPtr<ITiffTag> tag;
    IPtr<IFoundTiffDirectory> exif, interop;
    ASSERT_TRUE(e.Current()->FindTag(0x8769, tag));
    ASSERT_TRUE(parser->ParseSubDirectory(*tag, exif));
    if (!c.interop) {
      // The pointer goes with the directory: none is left pointing at the old offset.
      EXPECT_FALSE(exif->FindTag(0xA005, tag));
      continue;
    }
    ASSERT_TRUE(exif->FindTag(0xA005, tag));
    ASSERT_TRUE(parser->ParseSubDirectory(*tag, interop));
    ASSERT_TRUE(interop->FindTag(0x0001, tag));
    // ASCII values include their terminator, so four bytes are compared, the last being the
    // literal's own zero. The version below is UNDEFINED and has four characters without a
    // terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(tag->Data().Memory()), 4), std::string("R98", 4));
    ASSERT_TRUE(interop->FindTag(0x0002, tag));
    EXPECT_EQ(std::string(static_cast<const char*>(tag->Data().Memory()), 4), "0100");
    // And the data object reads it back where it belongs.
    TExifData again;
    s.SetPosition(0);
    ASSERT_TRUE(again.LoadFromGraphic(s));
    TExifTag* index = again[esInterop].Find(0x0001);
    ASSERT_TRUE(index);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(index->DataBytes()), 3), "R98");
  }
}

// ---- properties ----

TEST(ExifProperties, OrientationResolutionAndDatesWithMirrors) {
  TExifData d;
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  EXPECT_EQ(d.Orientation(), toUndefined);
  d.SetOrientation(toBottomRight);
  EXPECT_EQ(d.Orientation(), toBottomRight);
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Orientation", ""), "3");
  // Valid orientations run from 1 to 8. The raw 9 therefore reads as undefined while range
  // checking is on, and comes back as stored once it is turned off.
  d[esGeneral].SetWordValue(0x0112, 0, 9);
  EXPECT_EQ(d.Orientation(), toUndefined);
  d.EnsureEnumsInRange = false;
  EXPECT_EQ(int(d.Orientation()), 9);
  d.SetOrientation(toUndefined);
  EXPECT_FALSE(d[esGeneral].Find(0x0112));
  // The default is returned when the property is missing, so "none" shows that the XMP entry was
  // deleted and not merely emptied.
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Orientation", "none"), "none");

  EXPECT_TRUE(d.Resolution().MissingOrInvalid());
  EXPECT_EQ(d.Resolution().Unit(), 1);
  d.Resolution().SetX(TTiffLongWordFraction(72, 1));
  d.Resolution().SetY(TTiffLongWordFraction(72, 1));
  d.Resolution().SetUnit(2);
  EXPECT_EQ(d.Resolution().ToString(), "72\" x 72\"");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "XResolution", ""), "72");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "ResolutionUnit", ""), "2");
  d.FocalPlaneResolution().Assign(&d.Resolution());
  EXPECT_EQ(d[esDetails].GetFractionValue(0xA20E, 0).Numerator, 72u);
  EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "FocalPlaneYResolution", ""), "72");
  // Assigning null clears the resolution tags and their XMP mirrors; the focal plane copy made
  // above is held in separate tags.
  d.Resolution().Assign(nullptr);
  EXPECT_FALSE(d[esGeneral].Find(0x011A));
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "XResolution", "gone"), "gone");

  const TDateTime when = 43831.5 + 1.0 / 86400 / 1000 * 250;  // 2020-01-01 12:00:00.250
  d.SetAllDateTimeValues(when);
  EXPECT_EQ(d[esGeneral].GetStringValue(0x0132), "2020:01:01 12:00:00");
  EXPECT_EQ(d[esDetails].GetStringValue(0x9003), "2020:01:01 12:00:00");
  // The first 19 characters are the date and time up to whole seconds. Cutting there keeps the
  // check independent of how the 250 ms are written; the EXIF strings above hold no fraction at
  // all.
  EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "DateTimeDigitized", "").substr(0, 19), "2020-01-01T12:00:00");
  d.SetDateTime(TDateTimeTagValue());
  EXPECT_TRUE(d.DateTime().MissingOrInvalid());
}

TEST(ExifProperties, ExifImageSizeKeepsShortOnlyWhenItFits) {
  // An existing SHORT stays one for 800 but must become LONG for 70000, which exceeds 65535.
  // Without an existing tag the value is written as LONG even when it would fit in a SHORT.
  struct Case {
    bool ShortTag;
    uint32_t Value;
    uint16_t Type;
  } cases[] = {{true, 800, tdWord}, {true, 70000, tdLongWord}, {false, 800, tdLongWord}};
  for (const Case& c : cases) {
    TExifData d;
    d.SetXMPWritePolicy(xwAlwaysUpdate);
    if (c.ShortTag) d[esDetails].SetWordValue(0xA002, 0, 1);
    d.SetExifImageWidth(c.Value);
    TExifTag* t = d[esDetails].Find(0xA002);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetDataType(), c.Type);
    EXPECT_EQ(t->GetElementCount(), 1);
    EXPECT_EQ(d.ExifImageWidth(), TLongWordTagValue(c.Value));
    EXPECT_EQ(d.XMPPacket().ReadString(xsExif, "PixelXDimension", ""), std::to_string(c.Value));
  }
}

// A plain object over loaded data: edits must keep the layout.
struct TPlainExifData : TCustomExifData {
  void Load(const std::string& bytes) {
    TMemoryStream s;
    Fill(s, bytes);
    LoadFromTiffStream(s, false);
  }
};

std::string BlockWithUserComment(size_t Size) {
  TTiffBuilder b;
  int ifd0 = b.AddIfd(), exif = b.AddIfd();
  b.Add(ifd0, 0x9C9C, tdByte, 40, std::string(40, '\0'));
  b.AddPointer(ifd0, 0x8769, exif);
  // Size counts the 8-byte character code plus the text, so it must be at least 8; a Size of 20
  // leaves 12 letters.
  b.AddUndefined(exif, 0x9286, std::string("ASCII\0\0\0", 8) + std::string(Size - 8, 'q'));
  return b.Build();
}

TEST(ExifProperties, CommentsRewriteUserCommentAsUndefinedUnicode) {
  TExifData d;
  ASSERT_TRUE(LoadBlock(d, BlockWithUserComment(20)));
  EXPECT_EQ(d.UserCommentAsString(), std::string(12, 'q'));
  d.SetComments("Grüße!");
  TExifTag* t = d[esDetails].Find(0x9286);
  ASSERT_TRUE(t);
  // UNDEFINED is EXIF's type for UserComment.
  EXPECT_EQ(t->GetDataType(), tdUndefined);
  // The six characters are stored as UTF-16, two bytes each, after the 8-byte character code.
  EXPECT_EQ(t->GetElementCount(), 8 + 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->DataBytes()), 8), std::string("UNICODE\0", 8));
  EXPECT_EQ(d.UserCommentAsString(), "Grüße!");
  EXPECT_EQ(d.Comments(), "Grüße!");
  EXPECT_EQ(d[esGeneral].GetWindowsStringValue(0x9C9C), "Grüße!");

  TPlainExifData plain;
  plain.Load(BlockWithUserComment(20));
  plain.SetComments("123456");
  // Six characters need 8 + 12 = 20 bytes, exactly the room the loaded tag has. The ten characters
  // set next need 28, so the tag is left with no elements instead of growing past its place.
  EXPECT_EQ(plain.SectionNoLoad(esDetails).Find(0x9286)->GetElementCount(), 20);
  EXPECT_EQ(plain.UserCommentAsString(), "123456");
  plain.SetComments("1234567890");
  EXPECT_EQ(plain.SectionNoLoad(esDetails).Find(0x9286)->GetElementCount(), 0);

  d.SetComments("");
  EXPECT_FALSE(d[esDetails].Find(0x9286));
  EXPECT_FALSE(d[esGeneral].Find(0x9C9C));
}

TEST(ExifProperties, TextPropertiesAndAuthor) {
  TExifData d;
  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.SetCameraMake("Maker");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Make", ""), "Maker");
  d.SetXMPWritePolicy(xwUpdateIfExists);
  // Under this policy an existing XMP property follows the change, so the empty text removes both
  // the tag and its mirror.
  d.SetCameraMake("");
  EXPECT_FALSE(d[esGeneral].Find(0x010F));
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Make", "gone"), "gone");
  EXPECT_THROW(d.SetCameraModel("Módel"), ENotOnlyASCIIError);

  d.SetXMPWritePolicy(xwAlwaysUpdate);
  d.SetAuthor("Zoë");
  // The ASCII tag cannot hold the name, so it is left out and the Windows string alone carries it.
  EXPECT_FALSE(d[esGeneral].Find(0x013B));
  EXPECT_EQ(d[esGeneral].GetWindowsStringValue(0x9C9D), "Zoë");
  EXPECT_EQ(d.Author(), "Zoë");
  EXPECT_EQ(d.XMPPacket().ReadString(xsTIFF, "Artist", ""), "Zoë");
  d.SetAuthor("Zoe");
  EXPECT_EQ(d[esGeneral].GetStringValue(0x013B), "Zoe");
  // Both tags must agree once the name is plain ASCII; a stale "Zoë" here would contradict the
  // artist tag.
  EXPECT_EQ(d[esGeneral].GetWindowsStringValue(0x9C9D), "Zoe");
  d.SetAuthor("");
  EXPECT_EQ(d.Author(), "");
}

}  // namespace

}  // namespace exif_save_test
