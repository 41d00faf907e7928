// The TIFF writer (normalisation, strips, compressions, metadata tags), page insertion and
// deletion on damaged chains, the probes, the EXIF, GPS and interoperability directories,
// the EXIF block both ways, its injection into JPEG streams and the JPEG reader's EXIF
// steps. Files are read back with the TIFF directory reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <fstream>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "imaging/io/tiff/IETIFFEXIFWriter.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace tiff_writer_test {

using imagingtest::MemBytes;

namespace {

// The object below is built during static initialisation, before gtest runs a test, so the tests
// of this file use the codecs without initialising them one by one.
struct Init {
  Init() { InitializeImageIOUnit(); }
} init;

// Paints in 24-bit BGR first and converts last, so a picture of another format holds the library's
// own conversion of the same colours. The caller owns the result.
std::unique_ptr<TIEBitmap> Pattern(int32_t w, int32_t h, TIEPixelFormat pf = ie24RGB) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // The sums wrap modulo 256: at x = 7, y = 0 the blue value 280 is stored as 24. Neighbouring
      // pixels can therefore differ sharply, which matters where a lossy codec is compared.
      p[x * 3] = uint8_t(x * 40 + y);       // b
      p[x * 3 + 1] = uint8_t(y * 70 + 3);   // g
      p[x * 3 + 2] = uint8_t(x * 11 + 200);  // r
    }
  }
  if (pf != ie24RGB) b->SetPixelFormat(pf);
  return b;
}

// The stream and the outcome of the last Encode into it. A second Encode on the same object adds
// to or changes the stream but overwrites result and aborting.
struct Written {
  TMemoryStream s;
  int32_t result = 0;
  bool aborting = false;
};

// Writes at the stream's current position, so a caller that inserts into an existing file rewinds
// to 0 first. The abort flag lives on this stack frame and is copied out before the function
// returns, so a refusal can be told from a normal end.
void Encode(Written& out, TIEBitmap* bmp, TIOParamsVals& p, bool insert = false) {
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  out.result = EncodeTIFFStream(out.s, insert, bmp, p, pr);
  out.aborting = a;
}

// Writing leaves the stream behind the last byte, so it is rewound here before the directory is
// looked up. The index counts from 0 along the chain of directories.
std::unique_ptr<TIETIFTagsReader> Page(TMemoryStream& s, int32_t index) {
  s.Seek(0, soBeginning);
  return TIETIFTagsReader::CreateFromStream(s, index);
}

// Copies straight from the stream's memory, so at + n must lie within its size. The explicit
// length keeps zero bytes in the result.
std::string Bytes(TMemoryStream& s, int64_t at, int64_t n) {
  return std::string(static_cast<const char*>(s.Memory()) + at, size_t(n));
}

// A little-endian TIFF of the given pages (each one uncompressed 1-row gray strip of
// `width` bytes) built by hand; answers the IFD positions. With Cr2, the header goes on as
// in Canon's raw files: "CR" 02 00 and the offset of the last page's directory.
std::vector<uint32_t> HandTIFF(TMemoryStream& s, int32_t pages, bool bigEndian = false, bool Cr2 = false) {
  std::atomic<bool> a{false};
  s.SetSize(0);
  // The offset of the first directory (bytes 4-7) stays 0 until the directories are written and
  // their positions known. The link loop below fills it in.
  s.WriteBuffer(bigEndian ? "MM\0*\0\0\0\0" : "II*\0\0\0\0\0", 8);
  if (Cr2) s.WriteBuffer("CR\x02\0\0\0\0\0", 8);
  std::vector<uint32_t> ifds;
  for (int32_t i = 0; i < pages; ++i) {
    // The first byte of a strip is ten times the page number, so a test can tell which page it
    // holds after others were deleted: 30 means the page was number 3.
    const uint8_t row[4] = {uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2), uint8_t(i * 10 + 3)};
    const uint32_t strip = uint32_t(s.GetPosition());
    s.WriteBuffer(row, 4);
    // Exactly six entries go into each directory. The link to the next directory thus lies at its
    // offset + 2 + 12 * 6, a formula this function and several tests repeat; a seventh tag would
    // need all of them changed.
    TIETIFFIFDWriter w;
    w.WriteSingleLong(256, 4);
    w.WriteSingleLong(257, 1);
    w.WriteSingleShort(258, 8);
    w.WriteSingleShort(262, 1);
    // StripOffsets is entry 4 counted from 0 in tag order. The deletion test finds its value field
    // at directory + 2 + 12 * 4 + 8.
    w.WriteSingleLong(273, strip);
    w.WriteSingleLong(279, 4);
    ifds.push_back(uint32_t(w.WriteIFD(s, a)));
  }
  // The first offset goes into the header at byte 4, each later one into the link field of the
  // directory before it. The last directory's own link is left as WriteIFD wrote it.
  for (size_t i = 0; i < ifds.size(); ++i) {
    s.Seek(i == 0 ? 4 : ifds[i - 1] + 2 + 12 * 6, soBeginning);
    s.WriteBuffer(&ifds[i], 4);
  }
  if (Cr2) {
    s.Seek(12, soBeginning);
    s.WriteBuffer(&ifds.back(), 4);
  }
  // The directories were written little-endian, so they are swapped in place once all links are
  // set. The strips hold single bytes and need no swap.
  if (bigEndian) {
    // Every number of the header and the directories in big-endian order.
    uint8_t* m = static_cast<uint8_t*>(s.Memory());
    auto sw16 = [&](int64_t at) { std::swap(m[at], m[at + 1]); };
    // Exchanges the outer and then the inner pair of bytes: 01 02 03 04 becomes 04 03 02 01.
    auto sw32 = [&](int64_t at) { std::swap(m[at], m[at + 3]), std::swap(m[at + 1], m[at + 2]); };
    sw32(4);
    for (uint32_t at : ifds) {
      sw16(at);
      for (int32_t e = 0; e < 6; ++e) {
        const int64_t t = at + 2 + 12 * e;
        // Read before the swaps, because the low byte of the type moves from t + 2 to t + 3 with
        // them.
        const bool isShort = m[t + 2] == 3;
        sw16(t), sw16(t + 2), sw32(t + 4);
        // A SHORT fills the first two bytes of the four-byte value field in either byte order.
        // Swapping all four would move it into the unused half, where a reader finds 0.
        if (isShort) sw16(t + 8);
        else sw32(t + 8);
      }
      sw32(at + 2 + 12 * 6);
    }
  }
  return ifds;
}

// The last argument is the answer for an absent tag, so -1 in the tables of expected values below
// means that the tag must not be there.
int64_t Tag(TIETIFTagsReader& r, uint16_t tag, int64_t idx = 0) { return r.IFD().ReadInteger(tag, idx, -1); }

// ---------------------------------------------------------------------------------------

TEST(TiffWriter, SmallRGBPageHasItsTagsAndRGBStrip) {
  auto bmp = Pattern(3, 2);
  TIOParamsVals p;
  p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.TIFF_PhotometInterpret = ioTIFF_RGB;
  Written w;
  Encode(w, bmp.get(), p);
  ASSERT_EQ(w.result, 1);
  auto r = Page(w.s, 0);
  ASSERT_TRUE(r->Loaded());
  // The one strip holds both rows: 3 pixels * 3 samples * 2 rows = 18 bytes in tag 279, and
  // RowsPerStrip (278) is the full height of 2.
  const std::pair<uint16_t, int64_t> expected[] = {{254, 0}, {256, 3}, {257, 2}, {258, 8},   {259, 1},
                                                   {262, 2}, {277, 3}, {278, 2}, {279, 18}, {296, 2}};
  for (const auto& [tag, v] : expected) EXPECT_EQ(Tag(*r, tag), v) << tag;
  // BitsPerSample has one value per sample. The table above checked only the first of the three.
  EXPECT_EQ(r->IFD().GetDataNum(r->IFD().FindTAG(258)), 3);
  // Checked for presence only: the strip's offset depends on where the writer places the data.
  EXPECT_TRUE(r->TagExists(282) && r->TagExists(283) && r->TagExists(273));
  // Tags come sorted.
  for (int32_t i = 1; i < r->IFD().NumTags; ++i) EXPECT_LT(r->IFD().GetIdTag(i - 1), r->IFD().GetIdTag(i));
  // The strip's rows are packed, 9 bytes each, so pixel x of row y begins at y * 9 + x * 3. The
  // bitmap's rows are reached through ScanLine instead, which makes no assumption about their
  // spacing.
  const std::string strip = Bytes(w.s, Tag(*r, 273), 18);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      // The bitmap keeps blue first and the file red first, so file byte 0 is compared with px[2]
      // and file byte 2 with px[0].
      const uint8_t* px = bmp->ScanLine(y) + x * 3;
      EXPECT_EQ(uint8_t(strip[size_t(y * 9 + x * 3)]), px[2]);
      EXPECT_EQ(uint8_t(strip[size_t(y * 9 + x * 3 + 2)]), px[0]);
    }
}

TEST(TiffWriter, CompressionsAlphaAndFaxTags) {
  // The first fields describe the picture and the request, the last five the values of tags 259,
  // 262, 277, 317 and 338 expected in the file, with -1 for a tag that must be absent.
  struct Row {
    const char* name;
    TIEPixelFormat pf;
    bool alpha;
    int32_t spp, bps;
    TIOTIFFCompression c;
    int64_t compression, photometric, samples, predictor, extra;
  };
  // The table pins how a request is adapted. The predictor tag appears for LZW on plain RGB but
  // not with alpha; alpha adds a fourth sample and ExtraSamples 2; a fax coding asked for colour
  // ends as compression 1; one 8-bit sample from a colour picture gives a palette page.
  const Row rows[] = {
      {"rgb lzw", ie24RGB, false, 3, 8, ioTIFF_LZW, 5, 2, 3, 2, -1},
      {"rgb lzw alpha", ie24RGB, true, 3, 8, ioTIFF_LZW, 5, 2, 4, -1, 2},
      {"rgb packbits alpha", ie24RGB, true, 3, 8, ioTIFF_PACKBITS, 32773, 2, 4, -1, 2},
      {"rgb zip alpha: no alpha with Deflate", ie24RGB, true, 3, 8, ioTIFF_ZIP, 32946, 2, 3, -1, -1},
      {"bilevel g4", ie1g, false, 1, 1, ioTIFF_G4FAX, 4, 0, 1, -1, -1},
      {"bilevel g3 2d", ie1g, false, 1, 1, ioTIFF_G3FAX2D, 3, 0, 1, -1, -1},
      {"24-bit g4 falls back to none", ie24RGB, false, 3, 8, ioTIFF_G4FAX, 1, 2, 3, -1, -1},
      {"palette of 8 bits", ie24RGB, false, 1, 8, ioTIFF_UNCOMPRESSED, 1, 3, 1, -1, -1},
      {"cmyk", ieCMYK, false, 4, 8, ioTIFF_LZW, 5, 5, 4, -1, -1},
      {"48-bit rgb", ie48RGB, false, 3, 16, ioTIFF_ZIP, 32946, 2, 3, -1, -1},
      {"jpeg", ie24RGB, false, 3, 8, ioTIFF_JPEG, 7, 6, 3, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TIEBitmap> bmp;
    if (row.pf == ie1g) {
      bmp = std::make_unique<TIEBitmap>(20, 9, ie1g);
      // 20 pixels take 20 bits, rounded up to 3 bytes. Alternating 0xF0 and 0x0F makes every row
      // differ from the one above, so the two-dimensional fax codings have changes to describe.
      for (int32_t y = 0; y < 9; ++y) std::memset(bmp->ScanLine(y), y % 2 ? 0xF0 : 0x0F, 3);
    } else {
      bmp = Pattern(20, 9, row.pf);
    }
    // The alpha channel is touched for the alpha cases alone, so the other pictures stay without
    // one and must come out with their plain sample count.
    if (row.alpha)
      for (int32_t y = 0; y < 9; ++y) std::memset(bmp->AlphaChannel()->ScanLine(y), 100 + y, 20);
    TIOParamsVals p;
    p.SamplesPerPixel = row.spp, p.BitsPerSample = row.bps, p.TIFF_Compression = row.c;
    // The bilevel cases ask for black-is-zero, yet the table expects photometric 0 in the file:
    // with the fax codings the value written is not simply the one requested.
    p.TIFF_PhotometInterpret = row.pf == ie1g ? ioTIFF_BLACKISZERO : ioTIFF_RGB;
    Written w;
    Encode(w, bmp.get(), p);
    ASSERT_EQ(w.result, 1);
    ASSERT_FALSE(w.aborting);
    auto r = Page(w.s, 0);
    EXPECT_EQ(Tag(*r, 259), row.compression);
    EXPECT_EQ(Tag(*r, 262), row.photometric);
    EXPECT_EQ(Tag(*r, 277), row.samples);
    EXPECT_EQ(Tag(*r, 317), row.predictor);
    EXPECT_EQ(Tag(*r, 338), row.extra);
    // Compressions 3 and 4 are the fax codings. Bit 0 of T4Options (292) marks two-dimensional
    // coding, so it is 1 for G3 2D; the G4 page is expected to read 0 here too.
    if (row.compression == 3 || row.compression == 4) {
      EXPECT_EQ(Tag(*r, 266), 1);
      EXPECT_EQ(Tag(*r, 292), row.c == ioTIFF_G3FAX2D ? 1 : 0);
      EXPECT_EQ(Tag(*r, 293), 0);
    }
    // A TIFF colour map holds all reds, then all greens, then all blues: 3 * 256 = 768 values for
    // 8-bit indices.
    if (row.photometric == 3) {
      EXPECT_EQ(r->IFD().GetDataNum(r->IFD().FindTAG(320)), 3 * 256);
    }
  }
}

TEST(TiffWriter, StripCountsStayWithinTheRows) {
  // (height, TIFF_StripCount) -> rows per strip, strips
  const int32_t rows[][4] = {{100, 3, 33, 4}, {100, 0, 100, 1}, {100, 500, 1, 100}, {1, 7, 1, 1}, {7, 7, 1, 7}};
  // The strip count asked for sets the rows per strip by whole division. 100 rows in 3 strips give
  // 33 rows each and a fourth strip for the one row left; 0 means a single strip; 500 strips for
  // 100 rows stop at one row per strip.
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row[0] << " rows, " << row[1] << " strips asked");
    auto bmp = Pattern(5, row[0]);
    TIOParamsVals p;
    p.TIFF_StripCount = row[1];
    Written w;
    Encode(w, bmp.get(), p);
    auto r = Page(w.s, 0);
    EXPECT_EQ(Tag(*r, 278), row[2]);
    std::vector<int64_t> offs, counts;
    r->IFD().ReadArrayIntegers(offs, 273);
    r->IFD().ReadArrayIntegers(counts, 279);
    EXPECT_EQ(int32_t(offs.size()), row[3]);
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    // The short last strip is not padded: for 100 rows at 33 per strip, three strips of 495 bytes
    // and one of 15 add up to 1500 = 5 * 3 * 100.
    EXPECT_EQ(total, 5 * 3 * row[0]);
  }
}

TEST(TiffWriter, FormatsWithoutRowsOfTheirOwnAreWrittenAsColour) {
  // Float gray, Lab and 32-bit pictures, and gray pictures asked for another depth.
  struct Row {
    TIEPixelFormat pf;
    int32_t spp, bps;
    int64_t samples, bits;
  };
  // Each line gives a source format, the depth asked for and the depth expected in the file.
  // Float, Lab and 32-bit sources come out as 3 samples of 8 bits; gray ones follow the request,
  // even when that means 16 bits from an 8-bit picture or three samples from gray.
  const Row rows[] = {{ie32f, 3, 8, 3, 8},  {ieCIELab, 3, 8, 3, 8}, {ie32RGB, 3, 8, 3, 8},
                      {ie8g, 1, 16, 1, 16}, {ie16g, 1, 8, 1, 8},    {ie8g, 3, 8, 3, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << int(row.pf) << " " << row.spp << "x" << row.bps);
    auto bmp = Pattern(6, 4, row.pf);
    TIOParamsVals p;
    p.SamplesPerPixel = row.spp, p.BitsPerSample = row.bps;
    Written w;
    Encode(w, bmp.get(), p);
    ASSERT_FALSE(w.aborting);
    auto r = Page(w.s, 0);
    // The strip offset and size are read below, and a missing one would come back as -1, so the
    // test stops here if the directory has no rows.
    ASSERT_TRUE(r->TagExists(273)) << "an IFD without rows";
    EXPECT_EQ(Tag(*r, 277), row.samples);
    EXPECT_EQ(Tag(*r, 258), row.bits);
    // Bits are rounded up to whole bytes: 6 RGB pixels of 8 bits take 18 bytes, 6 gray pixels of
    // 16 bits take 12. All 4 rows lie in one strip, hence the factor 4 in the next check.
    const int64_t rowBytes = (6 * row.samples * row.bits + 7) / 8;
    ASSERT_EQ(Tag(*r, 279), rowBytes * 4);
    // The rows are the picture's: those of its own true-colour (or gray) copy.
    TIEBitmap copy(6, 4, row.samples == 1 ? (row.bits == 16 ? ie16g : ie8g) : ie24RGB);
    // The copy is converted before encoding, so its encoding needs no change of format in the
    // writer. Equal strips then show that the writer's own conversion gives the same pixels as
    // CopyAndConvertFormat.
    copy.CopyAndConvertFormat(bmp.get());
    TIOParamsVals q;
    q.SamplesPerPixel = row.spp, q.BitsPerSample = row.bps;
    Written ref;
    Encode(ref, &copy, q);
    auto rr = Page(ref.s, 0);
    EXPECT_EQ(Bytes(w.s, Tag(*r, 273), rowBytes * 4), Bytes(ref.s, Tag(*rr, 273), rowBytes * 4));
  }
}

TEST(TiffWriter, InsertionLinksThePageAtItsIndex) {
  // Index 10 lies beyond the two pages there, and the new page is then expected at the end, as
  // page 2.
  for (const int32_t index : {0, 1, 10}) {
    SCOPED_TRACE(index);
    Written w;
    const std::vector<uint32_t> old = HandTIFF(w.s, 2);
    auto bmp = Pattern(3, 3);
    TIOParamsVals p;
    p.SetTIFF_ImageIndex(index);
    w.s.Seek(0, soBeginning);
    Encode(w, bmp.get(), p, true);
    // The result is the number of pages the file has afterwards, not the index of the new one.
    EXPECT_EQ(w.result, 3);
    const int32_t at = std::min(index, 2);
    for (int32_t i = 0; i < 3; ++i) {
      auto r = Page(w.s, i);
      ASSERT_TRUE(r->Loaded());
      EXPECT_EQ(r->ImageCount(), 3);
      // The inserted picture is 3 pixels wide and the hand-made pages are 4, so the width alone
      // tells which page stands where.
      EXPECT_EQ(Tag(*r, 256), i == at ? 3 : 4) << "page " << i;
    }
  }
}

TEST(TiffWriter, InsertionRefusesWhatItCannotLinkInto) {
  struct Row {
    const char* name;
    bool bigEndian;
    bool loop;
    bool cut;
  };
  // The loop and the bad link sit at the end of an otherwise good chain, so both pages can be read
  // before the damage is met.
  const Row rows[] = {{"big-endian", true, false, false}, {"looping chain", false, true, false},
                      {"chain leaving the stream", false, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Written w;
    const std::vector<uint32_t> ifds = HandTIFF(w.s, 2, row.bigEndian);
    if (row.loop) {
      // The link field of page 1 is overwritten, which turns the chain into 0, 1, 0, 1 and so on.
      // A walk without a limit or a record of visited directories would not end.
      w.s.Seek(ifds[1] + 2 + 12 * 6, soBeginning);
      w.s.WriteBuffer(&ifds[0], 4);  // page 1 links back to page 0
    }
    if (row.cut) {
      // 2^30 is far past the end of this small stream, so the link names a directory that cannot
      // be read.
      const uint32_t far = 1u << 30;
      w.s.Seek(ifds[1] + 2 + 12 * 6, soBeginning);
      w.s.WriteBuffer(&far, 4);
    }
    const std::string before = MemBytes(w.s);
    auto bmp = Pattern(3, 3);
    TIOParamsVals p;
    // An index beyond the last page makes the writer follow the chain to its end to find where to
    // link, which leads it to the damage.
    p.SetTIFF_ImageIndex(5);
    w.s.Seek(0, soBeginning);
    Encode(w, bmp.get(), p, true);
    EXPECT_EQ(w.result, 0);
    EXPECT_TRUE(w.aborting);
    // A refusal must leave the stream as it was, byte for byte. A page appended before the chain
    // was checked would show up here as extra length.
    EXPECT_EQ(MemBytes(w.s), before);
  }
  // Two directories sharing bytes: the first one's link field is the second one's entry
  // count (22), so linking a page in behind the first would rewrite the second. The same
  // second directory placed right after the first takes the page.
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "directories sharing bytes" : "directories side by side");
    // The first directory starts at 8 and has one entry, so its link field lies at 8 + 2 + 12 =
    // 22. A second directory at 22 starts on that field; one at 26 starts right behind it.
    const uint32_t second = shared ? 22 : 26;
    // Room up to the end of the second directory: its 2-byte count, 22 entries of 12 bytes and a
    // 4-byte link, all zero until filled in.
    std::string f(second + 2 + 12 * 22 + 4, '\0');
    // Stores the low bytes of v first, as the "II" header demands.
    auto put = [&f](size_t at, uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) f[at + size_t(k)] = char(v >> (8 * k));
    };
    f.replace(0, 4, "II*\0", 4);
    put(4, 8, 4);
    put(8, 1, 2);  // one entry: ImageWidth SHORT 1 = 4
    put(10, 256, 2), put(12, 3, 2), put(14, 1, 4), put(18, 4, 2);
    // In the shared case this link and the count in the next line land on the same bytes and
    // agree, since both are 22. That makes the file readable although its directories overlap.
    put(22, second, 4);  // the first directory's link
    put(second, 22, 2);  // the second one's count; its entries and link are zeros
    Written w;
    w.s.WriteBuffer(f.data(), int64_t(f.size()));
    auto bmp = Pattern(3, 3);
    TIOParamsVals p;
    // Index 1 puts the new page behind the first directory, so it is exactly the link field at
    // byte 22 that has to change.
    p.SetTIFF_ImageIndex(1);
    w.s.Seek(0, soBeginning);
    Encode(w, bmp.get(), p, true);
    if (shared) {
      EXPECT_EQ(w.result, 0);
      EXPECT_TRUE(w.aborting);
      EXPECT_EQ(MemBytes(w.s), f);
    } else {
      // Two directories were there and one came in.
      EXPECT_EQ(w.result, 3);
      EXPECT_FALSE(w.aborting);
      // The page is linked in behind the first directory; the second one's bytes stay.
      const std::string after = MemBytes(w.s);
      EXPECT_EQ(after.substr(second, f.size() - second), f.substr(second));
      uint32_t link = 0;
      std::memcpy(&link, after.data() + 22, 4);
      // The new directory was added behind the old content, so the first one's link now points at
      // or past the former end of the file.
      EXPECT_GE(link, f.size());
    }
  }
}

TEST(TiffWriter, DeletionKeepsPagesAndRefusesDamage) {
  {
    TMemoryStream s;
    HandTIFF(s, 4);
    s.Seek(0, soBeginning);
    // The indices name pages of the file as it was before the call: 0 and 2 go together, and the
    // former pages 1 and 3 remain. The result is the number of pages left.
    EXPECT_EQ(DeleteTIFFImages(s, {0, 2}), 2);
    for (int32_t i = 0; i < 2; ++i) {
      auto r = Page(s, i);
      ASSERT_TRUE(r->Loaded());
      EXPECT_EQ(r->ImageCount(), 2);
      const int32_t old = i == 0 ? 1 : 3;
      // The strip must have moved with its directory: its first byte is 10 for former page 1 and
      // 30 for former page 3.
      EXPECT_EQ(Bytes(s, Tag(*r, 273), 4)[0], char(old * 10));
    }
  }
  {
    TMemoryStream s;
    HandTIFF(s, 3, true);
    s.Seek(0, soBeginning);
    // With page 1 gone, former page 2 moves up to index 1, so its strip begins with 20. Offsets
    // and links must be read and rewritten in the file's big-endian order for this to hold.
    EXPECT_EQ(DeleteTIFFImage(s, 1), 2);
    auto r = Page(s, 1);
    EXPECT_EQ(Bytes(s, Tag(*r, 273), 1)[0], char(20));
  }
  struct Row {
    const char* name;
    int32_t damage;
  };
  const Row rows[] = {{"looping chain", 0}, {"strip past the end", 1}, {"not a TIFF", 2}, {"IFD past the end", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMemoryStream s;
    const std::vector<uint32_t> ifds = HandTIFF(s, 3);
    // Page 2 links back to page 1, so page 0, the one to be deleted, is not part of the loop
    // itself.
    if (row.damage == 0) {
      s.Seek(ifds[2] + 2 + 12 * 6, soBeginning);
      s.WriteBuffer(&ifds[1], 4);
    } else if (row.damage == 1) {
      // The strip of page 1 is placed at 2^20, past the end of the file. That page would have to
      // be kept, and its data cannot be copied.
      const uint32_t far = 1u << 20;
      s.Seek(ifds[1] + 2 + 12 * 4 + 8, soBeginning);  // StripOffsets value
      s.WriteBuffer(&far, 4);
    } else if (row.damage == 2) {
      s.Seek(0, soBeginning);
      s.WriteBuffer("XX", 2);
    } else {
      // Only 3 bytes remain from this offset: enough for the entry count, too few for a single
      // entry.
      const uint32_t far = uint32_t(s.GetSize()) - 3;
      s.Seek(ifds[0] + 2 + 12 * 6, soBeginning);
      s.WriteBuffer(&far, 4);
    }
    const std::string before = MemBytes(s);
    s.Seek(0, soBeginning);
    // In the damaged chains the fault lies behind page 0. Deletion is still refused with 0, and
    // the next check wants the stream unchanged.
    EXPECT_EQ(DeleteTIFFImage(s, 0), 0);
    EXPECT_EQ(MemBytes(s), before);
  }
}

TEST(TiffWriter, DeletionKeepsTheRawHeaderOfCanonFiles) {
  // Header bytes 8-15 of a CR2 name its raw directory (the last page's): kept, the offset
  // following the directory, while that page stays; cleared when it goes.
  for (int32_t del : {0, 1, 3}) {
    SCOPED_TRACE(del);
    TMemoryStream s;
    HandTIFF(s, 4, false, true);
    s.Seek(0, soBeginning);
    ASSERT_EQ(DeleteTIFFImage(s, del), 3);
    // Page 3 is the one the header names. With it gone, all 8 bytes must be zero, the "CR" mark
    // included, so that no reader follows a stale offset.
    if (del == 3) {
      EXPECT_EQ(Bytes(s, 8, 8), std::string(8, '\0'));
      continue;
    }
    EXPECT_EQ(Bytes(s, 8, 4), std::string("CR\x02\0", 4));
    uint32_t raw = 0;
    std::memcpy(&raw, Bytes(s, 12, 4).data(), 4);
    // Three pages are left after one deletion, so the raw page is now the one at index 2.
    auto last = Page(s, 2);
    ASSERT_TRUE(last->Loaded());
    EXPECT_EQ(Bytes(s, Tag(*last, 273), 1)[0], char(30));  // the raw page's strip
    // The directory the header names is that page's.
    uint32_t first = 0, link = 0;
    std::memcpy(&first, Bytes(s, 4, 4).data(), 4);
    link = first;
    // Follows the links by hand: the header gives the first directory and two steps lead to the
    // third. The formula holds because the rewritten directories still have six entries.
    for (int32_t k = 0; k < 2; ++k) std::memcpy(&link, Bytes(s, link + 2 + 12 * 6, 4).data(), 4);
    EXPECT_EQ(raw, link);
  }
  // A plain TIFF gets no such bytes.
  TMemoryStream s;
  HandTIFF(s, 3);
  s.Seek(0, soBeginning);
  ASSERT_EQ(DeleteTIFFImage(s, 0), 2);
  // In a plain file bytes 8 and 9 are ordinary content, and the deletion must not put a raw header
  // there.
  EXPECT_NE(Bytes(s, 8, 2), "CR");
}

TEST(TiffWriter, DeletionMovesSubDirectoriesAndKeepsShortTexts) {
  // Page 0 a plain page, page 1 with EXIF and GPS data and a 2-letter ASCII text that
  // lies in its entry.
  Written w;
  auto bmp = Pattern(3, 3);
  {
    TIOParamsVals p;
    Encode(w, bmp.get(), p);
  }
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Make of page one";
  p.SetEXIF_ExposureTime(0.25);
  p.EXIF_GPSVersionID = "2.2.0.0";
  p.EXIF_GPSLatitudeRef = "N";
  p.EXIF_GPSLatitudeDegrees = 48;
  // Two letters and the closing zero make 3 bytes, which fit into the entry's 4-byte value field.
  // Code that moves data must not take such a value for an offset.
  p.TIFF_PageName = "ab";
  p.SetTIFF_ImageIndex(1);
  w.s.Seek(0, soBeginning);
  Encode(w, bmp.get(), p, true);
  ASSERT_EQ(w.result, 2);
  w.s.Seek(0, soBeginning);
  // Deleting page 0 shifts the page with the sub-directories. The reads below succeed only if the
  // offsets in tags 34665 and 34853, and those inside both directories, were adjusted with it.
  ASSERT_EQ(DeleteTIFFImage(w.s, 0), 1);
  auto r = Page(w.s, 0);
  ASSERT_TRUE(r->Loaded());
  EXPECT_EQ(r->GetString(271), "Make of page one");
  EXPECT_EQ(r->GetString(285), "ab");
  auto exif = TIETIFTagsReader::CreateFromIFD(*r, 34665);
  ASSERT_TRUE(exif->Loaded());
  EXPECT_DOUBLE_EQ(exif->GetRational(33434, 0), 0.25);
  auto gps = TIETIFTagsReader::CreateFromIFD(*r, 34853);
  ASSERT_TRUE(gps->Loaded());
  EXPECT_EQ(gps->GetString(1), "N");
  EXPECT_DOUBLE_EQ(gps->GetRationalIndexed(2, 0, 0), 48.0);
  // Nothing points into the old layout: every out-of-line value lies within the file.
  EXPECT_LT(Tag(*r, 34665), w.s.GetSize());
}

TEST(TiffWriter, PackBitsRuns) {
  // Input and expected packing. A header byte above 128 repeats the next byte 257 - header times:
  // 0xFC gives 5 sevens, 0x81 gives 128 nines. A smaller one announces header + 1 literal bytes,
  // so 3 covers 7 7 7 1, where three equal bytes stay literal, and 1 covers the two nines left of
  // 130.
  const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> rows[] = {
      {{7, 7, 7, 7, 7, 1, 2}, {0xFC, 7, 1, 1, 2}},
      {{7, 7, 7, 1}, {3, 7, 7, 7, 1}},
      {{}, {}},
      {std::vector<uint8_t>(130, 9), {0x81, 9, 1, 9, 9}},
  };
  for (const auto& [in, out] : rows) {
    TMemoryStream s;
    std::atomic<bool> a{false};
    PackBitsEncodeRow(in.data(), int32_t(in.size()), s, a);
    const std::string got = MemBytes(s);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), out);
  }
  // Literals longer than 128 bytes are split.
  std::vector<uint8_t> lit(200);
  // The values 0 to 199 contain no two equal neighbours, so there is nothing to pack as a run.
  for (size_t i = 0; i < lit.size(); ++i) lit[i] = uint8_t(i);
  TMemoryStream s;
  std::atomic<bool> a{false};
  PackBitsEncodeRow(lit.data(), 200, s, a);
  const std::string got = MemBytes(s);
  // 200 literals and two header bytes. The first header, 127, covers 128 bytes; the second stands
  // at 1 + 128 = 129 and holds 71 for the remaining 72.
  ASSERT_EQ(got.size(), 202u);
  EXPECT_EQ(uint8_t(got[0]), 127);
  EXPECT_EQ(uint8_t(got[129]), 71);
}

TEST(TiffWriter, IPTCCountCoversPaddedBytes) {
  // Four payload lengths in a row, 3 to 6, cover every remainder modulo 4 and thereby the
  // different amounts of padding.
  for (const int32_t extra : {0, 1, 2, 3}) {
    TIOParamsVals p;
    p.IPTC_Info().AddBufferItem(2, 120, std::string(size_t(3 + extra), 'x').c_str(), 3 + extra);
    void* buf = nullptr;
    int32_t len = 0;
    // Called only to learn how long the block is. The buffer becomes the caller's and is released
    // with free.
    p.IPTC_Info().SaveToStandardBuffer(buf, len, false);
    std::free(buf);
    auto bmp = Pattern(2, 2);
    Written w;
    Encode(w, bmp.get(), p);
    auto r = Page(w.s, 0);
    const int32_t i = r->IFD().FindTAG(33723);
    ASSERT_GE(i, 0);
    // The count is in units of 4 bytes, rounded up: a block of 11 bytes is declared as 3, which
    // covers 12.
    EXPECT_EQ(r->IFD().GetDataNum(i), (len + 3) / 4);
    // The declared bytes are the block and zero padding, not the next value.
    const std::string stored = Bytes(w.s, r->IFD().GetDataPos(i), 4 * r->IFD().GetDataNum(i));
    for (size_t k = size_t(len); k < stored.size(); ++k) EXPECT_EQ(stored[k], '\0') << "byte " << k;
    // No other value stored outside its entry may start within the declared bytes. Values of up to
    // 4 bytes are skipped because they lie in the entry itself.
    for (int32_t t = 0; t < r->IFD().NumTags; ++t)
      if (t != i && r->IFD().GetDataLengthInBytes(t) > 4) {
        EXPECT_FALSE(r->IFD().GetDataPos(t) > r->IFD().GetDataPos(i) &&
                     r->IFD().GetDataPos(t) < r->IFD().GetDataPos(i) + int64_t(stored.size()));
      }
  }
}

TEST(TiffWriter, Probes) {
  {
    TMemoryStream s;
    // The header is valid and points to offset 8, but the directory there has an entry count of 0,
    // which is not accepted as a TIFF.
    s.WriteBuffer("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    s.Seek(0, soBeginning);
    EXPECT_FALSE(IsTIFFStream(s));
  }
  // Builds a one-directory file from the tags a case writes. The directory comes last, so its
  // offset is put into the header afterwards.
  auto make = [](std::function<void(TIETIFFIFDWriter&, TStream&, std::atomic<bool>&)> tags) {
    auto s = std::make_unique<TMemoryStream>();
    std::atomic<bool> a{false};
    s->WriteBuffer("II*\0\0\0\0\0", 8);
    // These zeros occupy offsets 8 to 23. The cases with tag 330 give 8 as the offset of their
    // sub-directory, so it leads into these bytes and not into the real directory.
    s->WriteBuffer(std::string(16, '\0').data(), 16);
    TIETIFFIFDWriter w;
    tags(w, *s, a);
    const uint32_t at = uint32_t(w.WriteIFD(*s, a));
    s->Seek(4, soBeginning);
    s->WriteBuffer(&at, 4);
    s->Seek(3, soBeginning);
    return s;
  };
  struct Row {
    const char* name;
    std::function<void(TIETIFFIFDWriter&, TStream&, std::atomic<bool>&)> tags;
    bool tiff, raw;
  };
  // Width and length together are what makes a directory count as a TIFF here. The two TIFF/EP
  // cases differ only in the width, 160 against 1600: the small one is taken for the preview of a
  // raw file, the large one for an ordinary picture.
  const Row rows[] = {
      {"plain", [](auto& w, auto&, auto&) { w.WriteSingleLong(256, 10), w.WriteSingleLong(257, 10); }, true, false},
      {"no length", [](auto& w, auto&, auto&) { w.WriteSingleLong(256, 10); }, false, false},
      {"DNG", [](auto& w, auto&, auto&) {
         w.WriteSingleLong(256, 10), w.WriteSingleLong(257, 10);
         // Four BYTE values packed into the entry, low byte first: 0x00000401 is stored as 1, 4,
         // 0, 0, the DNG version 1.4.
         w.AddTag(50706, 1, 4, 0x00000401);
       }, true, true},
      {"CFA", [](auto& w, auto&, auto&) {
         w.WriteSingleLong(256, 10), w.WriteSingleLong(257, 10), w.WriteSingleShort(262, 32803);
       }, true, true},
      {"TIFF/EP preview", [](auto& w, auto&, auto&) {
         w.WriteSingleLong(256, 160), w.WriteSingleLong(257, 120), w.WriteSingleLong(330, 8);
         w.AddTag(37398, 1, 4, 0x00000001);
       }, true, true},
      {"TIFF/EP large", [](auto& w, auto&, auto&) {
         w.WriteSingleLong(256, 1600), w.WriteSingleLong(257, 120), w.WriteSingleLong(330, 8);
         w.AddTag(37398, 1, 4, 0x00000001);
       }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = make(row.tags);
    s->Seek(0, soBeginning);
    EXPECT_EQ(IsTIFFStream(*s), row.tiff);
    EXPECT_EQ(IsCameraRawTIFF(*s), row.raw);
    // Both probes ran one after the other from position 0, and neither may move the stream, as the
    // caller goes on reading from where it was.
    EXPECT_EQ(s->GetPosition(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// EXIF directories and the EXIF block

std::string Block(TIOParamsVals& p, bool header = true) {
  // SaveEXIFToBuffer hands over a buffer that has to be released with free, so the bytes are
  // copied into a string first.
  void* b = nullptr;
  int32_t n = 0;
  SaveEXIFToBuffer(p, b, n, header);
  std::string out(static_cast<char*>(b), size_t(n));
  std::free(b);
  return out;
}

// Reads an EXIF block without going through LoadEXIFFromMarker, so the writer's entries can be
// checked apart from the library's own interpretation. The first 6 bytes, "Exif" and two zeros,
// are skipped because offsets count from the TIFF header behind them; the block must be at least
// that long.
struct BlockReader {
  explicit BlockReader(const std::string& block) : data(block), s(data.data() + 6, int64_t(data.size()) - 6) {
    main = TIETIFTagsReader::CreateFromStream(s, 0);
    // exif stays null when the main directory cannot be read, which is why a test checks the
    // pointer before using it.
    if (main->Loaded()) exif = TIETIFTagsReader::CreateFromIFD(*main, 34665);
  }
  // Declared before s on purpose: members are built in this order, and s reads from the memory of
  // data.
  std::string data;
  TIEMemStream s;
  std::unique_ptr<TIETIFTagsReader> main, exif;
};

TEST(ExifWriter, EntriesOfTheEXIFDirectory) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.SetEXIF_ExposureTime(0.004);
  // The writer goes by this list. With it emptied, the exposure time set above must not appear in
  // the file, while the setters called afterwards still get their entries.
  p.EXIF_TagsList().clear();  // set but not listed
  p.SetEXIF_FNumber(5.6);
  p.SetEXIF_ExifImageWidth(70000);
  p.SetEXIF_ExifImageHeight(600);
  p.EXIF_ExifVersion = "0230";
  p.EXIF_FlashPixVersion = "0100";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  p.EXIF_UserComment = "Hi";
  BlockReader r(Block(p));
  ASSERT_TRUE(r.exif && r.exif->Loaded());
  EXPECT_FALSE(r.exif->TagExists(33434));
  EXPECT_DOUBLE_EQ(r.exif->GetRational(33437, 0), 5.6);
  TIETIFFIFDReader& e = r.exif->IFD();
  // Pixel dimensions above 65535 are LONG; the version tags are UNDEFINED bytes.
  EXPECT_EQ(e.GetDataType(e.FindTAG(40962)), 4);
  // 70000 does not fit 16 bits and would be cut to 4464 in a SHORT. The height of 600 fits and
  // keeps type 3.
  EXPECT_EQ(r.exif->GetInteger(40962), 70000);
  EXPECT_EQ(e.GetDataType(e.FindTAG(40963)), 3);
  for (uint16_t tag : {36864, 40960}) EXPECT_EQ(e.GetDataType(e.FindTAG(tag)), 7) << tag;
  // The interoperability directory hangs on the EXIF directory, not on the main one, so it is
  // opened from r.exif.
  auto interop = TIETIFTagsReader::CreateFromIFD(*r.exif, 40965);
  ASSERT_TRUE(interop->Loaded());
  EXPECT_EQ(interop->GetString(1), "R98");
  EXPECT_EQ(interop->IFD().GetDataType(interop->IFD().FindTAG(2)), 7);
  // UNICODE comment of "Hi": code, 48 00 69 00, terminator.
  EXPECT_EQ(r.exif->GetRawData(37510).size(), 14u);
  const std::vector<uint8_t> c = r.exif->GetRawData(37510);
  EXPECT_EQ(std::string(c.begin(), c.end()), std::string("UNICODE\0H\0i\0\0\0", 14));
}

TEST(ExifWriter, ISOSpeedsCommentCodesAndGPSVersion) {
  // Each case is the two speeds set and the number of values expected in the tag. A second speed
  // of 0 is left out, and two zeros leave no tag at all.
  const std::pair<std::pair<int32_t, int32_t>, int64_t> iso[] = {{{100, 0}, 1}, {{100, 200}, 2}, {{0, 0}, 0}};
  for (const auto& [v, count] : iso) {
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_ISOSpeedRatings(0, v.first);
    p.SetEXIF_ISOSpeedRatings(1, v.second);
    BlockReader r(Block(p));
    const int32_t i = r.exif->IFD().FindTAG(34855);
    EXPECT_EQ(i < 0 ? 0 : r.exif->IFD().GetDataNum(i), count);
    if (count) {
      EXPECT_EQ(r.exif->GetIntegerIndexed(34855, 0), v.first);
    }
  }
  {
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_UserCommentCode = "ASCII\0\0";  // 7 bytes
    p.EXIF_UserComment = "text";
    p.EXIF_GPSLatitudeRef = "N";  // coordinates without a version
    p.EXIF_GPSLatitudeDegrees = 10;
    BlockReader r(Block(p));
    EXPECT_FALSE(r.exif->TagExists(37510));
    // A latitude was set, but with the version empty no GPS directory may be written.
    EXPECT_FALSE(r.main->TagExists(34853));
  }
}

TEST(ExifBlock, RoundTripThroughTheMarkerReader) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "M1";
  p.EXIF_XPTitle = "Titel \xC3\xBC";
  p.EXIF_UserComment = "Kommentar";
  p.EXIF_DateTimeOriginal = "2019:07:04 13:05:09";
  p.SetEXIF_ExposureTime(0.004);
  // Setters are used for some values and plain fields for others. The setters also note the tag as
  // present, which decides whether it is written.
  p.SetEXIF_Flash(16);
  p.SetEXIF_ISOSpeedRatings(0, 200);
  p.SetEXIF_XResolution(300);
  p.SetEXIF_YResolution(300);
  p.EXIF_GPSVersionID = "2.2.0.0";
  p.EXIF_GPSLatitudeRef = "N", p.EXIF_GPSLatitudeDegrees = 48, p.EXIF_GPSLatitudeMinutes = 51;
  p.EXIF_GPSLongitudeRef = "W", p.EXIF_GPSLongitudeDegrees = 2;
  p.EXIF_GPSDestLatitudeRef = "S", p.EXIF_GPSDestLongitudeRef = "E";
  p.EXIF_GPSTimeStampHour = 12;
  p.EXIF_InteropIndex = "R98";
  // release() gives up the bitmap, so p has to take it over; the test does not free it.
  p.SetEXIF_Bitmap(Pattern(40, 30).release());
  const std::string block = Block(p);
  ASSERT_GE(block.size(), 10u);
  EXPECT_EQ(block.substr(0, 10), std::string("Exif\0\0II*\0", 10));
  TIOParamsVals q;
  ASSERT_TRUE(LoadEXIFFromMarker(block.data(), int32_t(block.size()), q));
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  EXPECT_EQ(q.EXIF_Make, "Maker");
  EXPECT_EQ(q.EXIF_Model, "M1");
  EXPECT_EQ(q.EXIF_XPTitle, "Titel \xC3\xBC");
  EXPECT_EQ(q.EXIF_UserComment, "Kommentar");
  EXPECT_EQ(q.EXIF_DateTimeOriginal, "2019:07:04 13:05:09");
  // Compared for exact equality after a trip through numerator and denominator, so the fraction
  // the writer picks must divide back to the same double.
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime(), 0.004);
  EXPECT_EQ(q.EXIF_Flash(), 16);
  EXPECT_EQ(q.GetEXIF_ISOSpeedRatings(0), 200);
  EXPECT_EQ(q.EXIF_GPSLatitudeRef, "N");
  EXPECT_EQ(q.EXIF_GPSLongitudeRef, "W");
  EXPECT_EQ(q.EXIF_GPSDestLatitudeRef, "S");
  EXPECT_EQ(q.EXIF_GPSDestLongitudeRef, "E");
  EXPECT_DOUBLE_EQ(q.EXIF_GPSLatitudeMinutes, 51);
  EXPECT_EQ(q.EXIF_InteropIndex, "R98");
  ASSERT_TRUE(q.EXIF_Bitmap());
  EXPECT_EQ(q.EXIF_Bitmap()->Width(), 40);
  EXPECT_EQ(q.EXIF_Bitmap()->Height(), 30);
  // Copying keeps the destination references apart from the position's.
  TIOParamsVals c;
  CopyEXIFData(q, c, true);
  EXPECT_EQ(c.EXIF_GPSDestLatitudeRef, "S");
  EXPECT_EQ(c.EXIF_GPSLatitudeRef, "N");
  EXPECT_EQ(c.EXIF_GPSDestLongitudeRef, "E");
}

TEST(ExifBlock, ShortAndDamagedBlocks) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Maker";
  p.SetEXIF_Bitmap(Pattern(24, 16).release());
  const std::string block = Block(p);
  // Every cut: no read outside, True only with a readable IFD 0.
  for (size_t n = 0; n <= block.size(); ++n) {
    // A heap copy of about the cut's size, not a view into the whole block. A read well past n
    // leaves the allocation, where a sanitizer reports it, instead of finding the rest of the
    // block.
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), block.data(), n);
    TIOParamsVals q;
    const bool ok = LoadEXIFFromMarker(copy.get(), int32_t(n), q);
    // 14 bytes are the 6 of the signature and the 8 of the TIFF header. Anything shorter cannot
    // name a directory.
    if (n < 14) {
      EXPECT_FALSE(ok) << n;
    }
    // A failed load must not leave the parameters claiming to have EXIF data.
    if (!ok) {
      EXPECT_FALSE(q.EXIF_HasEXIFData) << n;
    }
  }
  EXPECT_FALSE(IsEXIFMarkerData("ExifX", 5));
  TIOParamsVals q;
  // The fifth byte is the first zero of the signature; the second zero is missing, so this is too
  // short to be accepted.
  EXPECT_FALSE(LoadEXIFFromMarker("Exif\0", 5, q));
  // A block without IFD 1: tags in, thumbnail empty.
  TIOParamsVals plain;
  plain.EXIF_HasEXIFData = true;
  plain.EXIF_Make = "Only tags";
  const std::string b2 = Block(plain);
  TIOParamsVals r;
  ASSERT_TRUE(LoadEXIFFromMarker(b2.data(), int32_t(b2.size()), r));
  EXPECT_EQ(r.EXIF_Make, "Only tags");
  // The bitmap object is there even without a thumbnail, so callers have to ask IsEmpty and not
  // test the pointer.
  ASSERT_TRUE(r.EXIF_Bitmap());
  EXPECT_TRUE(r.EXIF_Bitmap()->IsEmpty());
}

// The thumbnail rule looks at the JPEG's own size before decoding it.
TEST(ExifBlock, ThumbnailsAboveTheLimitAreNotDecoded) {
  struct Row {
    int32_t w, h;
    bool patchTo65500;
    bool kept;
  };
  // 400 pixels of width are still decoded and 401 are not, even at a height of 20. The third case
  // is a small picture whose header is then changed to claim a huge size.
  const Row rows[] = {{400, 300, false, true}, {401, 20, false, false}, {16, 16, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h << (row.patchTo65500 ? " as 65500x65500" : ""));
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Bitmap(Pattern(row.w, row.h).release());
    std::string block = Block(p);
    if (row.patchTo65500) {
      // The SOF0 of the embedded JPEG claims 65500 x 65500.
      const size_t sof = block.find("\xFF\xC0", 0);
      ASSERT_NE(sof, std::string::npos);
      // Behind the marker FF C0 come 2 bytes of length and 1 of precision, so the height is at +5
      // and the width at +7, high byte first: 0xFFDC = 65500.
      block[sof + 5] = char(0xFF), block[sof + 6] = char(0xDC);
      block[sof + 7] = char(0xFF), block[sof + 8] = char(0xDC);
    }
    TIOParamsVals q;
    // An oversized thumbnail does not fail the load; the block is accepted and the bitmap is left
    // empty.
    ASSERT_TRUE(LoadEXIFFromMarker(block.data(), int32_t(block.size()), q));
    ASSERT_TRUE(q.EXIF_Bitmap());
    EXPECT_EQ(!q.EXIF_Bitmap()->IsEmpty(), row.kept);
  }
}

TEST(ExifBlock, FindTIFFHeader) {
  TMemoryStream s;
  s.WriteBuffer("II*\0\x08\0\0\0\0\0", 10);
  s.Seek(0, soBeginning);
  EXPECT_EQ(FindTIFFHeader(s), 0);
  TMemoryStream z;
  z.WriteBuffer(std::string(100, '\0').data(), 100);
  z.Seek(0, soBeginning);
  EXPECT_EQ(FindTIFFHeader(z), -1);
  TMemoryStream m;
  m.WriteBuffer("xxxxxMM\0\x2A\0\0\0\x08", 13);
  m.WriteBuffer(std::string(20, '\0').data(), 20);
  m.Seek(2, soBeginning);
  // The answer counts from the current position: the header starts at byte 5 and the stream stands
  // at 2, hence 3. The search must also put the position back, as the next line checks.
  EXPECT_EQ(FindTIFFHeader(m), 3);
  EXPECT_EQ(m.GetPosition(), 2);
}

// Camera blocks with maker notes of several layouts (phone notes with a versioned header,
// notes naming their own order, a little-endian note in a big-endian block): the note is
// read, and written again in a form that reads back with the same entries and values.
TEST(ExifBlock, MakerNotesSurviveTheRewrite) {
  const std::filesystem::path dir = std::filesystem::path(PWK_SOURCE_DIR) / "fuzz" / "corpus" / "exif";
  int blocks = 0;
  for (const char* maker : {"Apple", "Canon", "Nikon3", "Panasonic", "Pentax", "Sony"}) {
    SCOPED_TRACE(maker);
    std::ifstream f(dir / (std::string("block-") + maker + ".bin"), std::ios::binary);
    const std::string tiff((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A missing or unreadable seed file gives an empty string and is reported here, not passed
    // over.
    ASSERT_FALSE(tiff.empty());
    ++blocks;
    const std::string block = std::string("Exif\0\0", 6) + tiff;
    TIOParamsVals p;
    ASSERT_TRUE(LoadEXIFFromMarker(block.data(), int32_t(block.size()), p));
    // a refers into p, and b below into q, so both parameter objects have to stay alive through
    // the comparison.
    TIETIFFIFDReader& a = p.EXIF_MakerNote().IFD();
    // Without this, a note that was not understood would give two empty directories and the
    // comparison below would pass with nothing compared.
    ASSERT_GE(a.NumTags, 3) << "the note was not read";
    const std::string again = Block(p);
    TIOParamsVals q;
    ASSERT_TRUE(LoadEXIFFromMarker(again.data(), int32_t(again.size()), q));
    TIETIFFIFDReader& b = q.EXIF_MakerNote().IFD();
    ASSERT_EQ(b.NumTags, a.NumTags);
    for (int32_t i = 0; i < a.NumTags; ++i) {
      const uint16_t tag = a.IFD[size_t(i)].IdTag;
      std::vector<int64_t> va, vb;
      // Both sides are fetched by tag through the same integer view, so the values are compared
      // and not the offsets at which the two notes store them.
      p.EXIF_MakerNote().GetIntegerArray(tag, va);
      q.EXIF_MakerNote().GetIntegerArray(tag, vb);
      EXPECT_EQ(va, vb) << "tag " << tag;
    }
  }
  EXPECT_EQ(blocks, 6);
}

// A little-endian TIFF directory built by hand: entries with their value bytes.
struct HandTag {
  uint16_t tag, type;
  // The number of items of the type, not of bytes: a single rational has count 1 and 8 value
  // bytes. The value must already be in little-endian order.
  uint32_t count;
  std::string value;
};

// Lowest byte first: LE(258, 2) gives 02 01. Bits beyond n bytes are dropped.
std::string LE(uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
  return out;
}

std::string Ratio(uint32_t num, uint32_t den) { return LE(num, 4) + LE(den, 4); }

// Appends the directory (its values after it) to b at an even offset; returns the offset.
uint32_t PutDirectory(std::string& b, const std::vector<HandTag>& tags, uint32_t next) {
  // TIFF directories begin on a word boundary, hence the filler byte when b has an odd length.
  if (b.size() & 1) b.push_back('\0');
  const uint32_t at = uint32_t(b.size());
  // Values start behind the count, the entries and the link: a directory of 2 entries at offset 8
  // puts them at 8 + 2 + 24 + 4 = 38.
  const size_t values = at + 2 + 12 * tags.size() + 4;
  std::string head = LE(tags.size(), 2), tail;
  for (const HandTag& t : tags) {
    head += LE(t.tag, 2) + LE(t.type, 2) + LE(t.count, 4);
    // Up to 4 bytes are stored in the entry, filled up with zeros. Longer values go to the tail
    // and the entry holds their offset.
    if (t.value.size() <= 4) {
      head += t.value + std::string(4 - t.value.size(), '\0');
    } else {
      // values itself is even, so only an odd length of what is already in the tail needs a byte
      // of padding to keep the next offset even.
      if ((values + tail.size()) & 1) tail.push_back('\0');
      head += LE(values + tail.size(), 4);
      tail += t.value;
    }
  }
  b += head + LE(next, 4) + tail;
  return at;
}

// A camera's EXIF data as cameras write it: rationals whose terms are not the simplest (or
// need all 32 unsigned bits, or are 0/0), an ISO of 0, empty GPS texts, a GPS directory
// without version or time stamp, a thumbnail directory with its own orientation and 300 dpi.
std::string CameraLikeTIFF() {
  // The offset of the first directory is left 0 because IFD 0 is written last: its entries need
  // the offsets of the other directories.
  std::string b = std::string("II*\0", 4) + LE(0, 4);
  const uint32_t exif = PutDirectory(b, {{33437, 5, 1, Ratio(550, 100)},
                                         {34855, 3, 1, LE(0, 2)},
                                         {37380, 10, 1, Ratio(uint32_t(-10), 10)},
                                         {41493, 5, 1, Ratio(1, 2766694112u)},
                                         {41988, 5, 1, Ratio(0, 0)}}, 0);
  const uint32_t gps = PutDirectory(b, {{9, 2, 1, std::string(1, '\0')},
                                        {18, 2, 1, std::string(1, '\0')},
                                        {20, 5, 3, Ratio(0, 0) + Ratio(0, 0) + Ratio(0, 0)},
                                        {24, 5, 1, Ratio(4000000000u, 1)}}, 0);
  // Just the start and end markers of a JPEG with no picture between them, enough to give the
  // thumbnail entries some data to point at.
  const std::string jpeg = "\xFF\xD8\xFF\xD9";
  const uint32_t thumb = uint32_t(b.size());
  b += jpeg;
  const uint32_t ifd1 = PutDirectory(b, {{259, 3, 1, LE(6, 2)},
                                         {274, 3, 1, LE(6, 2)},
                                         {282, 5, 1, Ratio(300, 1)},
                                         {283, 5, 1, Ratio(300, 1)},
                                         {296, 3, 1, LE(2, 2)},
                                         {513, 4, 1, LE(thumb, 4)},
                                         {514, 4, 1, LE(jpeg.size(), 4)}}, 0);
  // IFD 0 has 180 dpi against the 300 of the thumbnail directory, so a mix-up of the two shows in
  // the values. Its link leads to ifd1.
  const uint32_t ifd0 = PutDirectory(b, {{271, 2, 6, std::string("Maker\0", 6)},
                                         {282, 5, 1, Ratio(180, 1)},
                                         {283, 5, 1, Ratio(180, 1)},
                                         {34665, 4, 1, LE(exif, 4)},
                                         {34853, 4, 1, LE(gps, 4)}}, ifd1);
  b.replace(4, 4, LE(ifd0, 4));
  return b;
}

// The raw item (numerator low, denominator high for rationals) of a tag, or -1 when absent.
int64_t RawItem(TIETIFTagsReader& r, uint16_t tag, int64_t index = 0) {
  const int32_t i = r.IFD().FindTAG(tag);
  // A rational of 0/0 gives 0 and a missing tag -1, so a value that was dropped can be told from
  // one that is really zero.
  return i < 0 ? -1 : r.IFD().GetItem(i, index);
}

// The EXIF and GPS values of CameraLikeTIFF as read, in the directories of reader main.
void ExpectCameraValues(TIETIFTagsReader& main) {
  auto exif = TIETIFTagsReader::CreateFromIFD(main, 34665);
  auto gps = TIETIFTagsReader::CreateFromIFD(main, 34853);
  // An ASSERT in a helper returns from the helper alone; it keeps the null or unloaded readers
  // from being used, while the calling test carries on.
  ASSERT_TRUE(exif->Loaded() && gps->Loaded());
  // Builds the raw form with the denominator in the upper 32 bits: 550/100 is 100 * 2^32 + 550. A
  // fraction reduced to 11/2 has the same value but fails the comparison.
  const auto pair = [](uint32_t n, uint32_t d) { return int64_t(uint64_t(d) << 32 | n); };
  EXPECT_EQ(RawItem(*exif, 33437), pair(550, 100));
  EXPECT_EQ(RawItem(*exif, 34855), 0);
  EXPECT_EQ(RawItem(*exif, 37380), pair(uint32_t(-10), 10));
  // The type must stay SRATIONAL: as an unsigned one the same bits would read 4294967286/10 and
  // not -10/10.
  EXPECT_EQ(exif->IFD().GetDataType(exif->IFD().FindTAG(37380)), 10);
  EXPECT_EQ(RawItem(*exif, 41493), pair(1, 2766694112u));
  EXPECT_EQ(RawItem(*exif, 41988), 0);
  for (uint16_t tag : {9, 18}) {
    // Presence is checked apart from the text, since an absent tag and an empty one could
    // otherwise look alike.
    ASSERT_TRUE(gps->TagExists(tag)) << tag;
    EXPECT_EQ(gps->GetString(tag), "") << tag;
  }
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(RawItem(*gps, 20, i), 0) << i;
  EXPECT_EQ(RawItem(*gps, 24), pair(4000000000u, 1));
}

// A resolution beyond the integer dots per inch (a RATIONAL reaches 2^32 - 1) reads as the
// largest, and goes back with its own terms.
TEST(ExifBlock, ResolutionAboveTheIntegerRange) {
  std::string b = std::string("II*\0", 4) + LE(8, 4);
  // The directory lands at offset 8, right behind the header, which is why the header could name
  // it in advance.
  PutDirectory(b, {{282, 5, 1, Ratio(2751660000u, 1)}, {283, 5, 1, Ratio(2751660000u, 3)}}, 0);
  const std::string block = std::string("Exif\0\0", 6) + b;
  TIOParamsVals p;
  ASSERT_TRUE(LoadEXIFFromMarker(block.data(), int32_t(block.size()), p));
  EXPECT_EQ(p.EXIF_XResolution(), 2751660000.0);
  // 2751660000 exceeds 2147483647 and is held at that limit. The vertical value, 2751660000 / 3 =
  // 917220000, fits and is taken as it is.
  EXPECT_EQ(p.DpiX(), INT32_MAX);
  EXPECT_EQ(p.DpiY(), 917220000);
  BlockReader r(Block(p));
  ASSERT_TRUE(r.main->Loaded());
  // The terms written are the ones read, not ones derived from the limited integer dpi.
  EXPECT_EQ(RawItem(*r.main, 282), int64_t(uint64_t(1) << 32 | 2751660000u));
  EXPECT_EQ(RawItem(*r.main, 283), int64_t(uint64_t(3) << 32 | 2751660000u));
}

// Values come back as they were read, through the EXIF block of a JPEG, a TIFF page written
// from it, and that page read and written again.
TEST(ExifBlock, ValuesComeBackAsRead) {
  const std::string block = std::string("Exif\0\0", 6) + CameraLikeTIFF();
  TIOParamsVals p;
  ASSERT_TRUE(LoadEXIFFromMarker(block.data(), int32_t(block.size()), p));
  // The denominator is above 2^31, so it must be read as unsigned; as a signed number it would
  // make the value negative.
  EXPECT_EQ(p.EXIF_ExposureIndex(), 1.0 / 2766694112.0);
  EXPECT_EQ(p.EXIF_GPSDestBearing, 4000000000.0);
  {
    SCOPED_TRACE("EXIF block");
    BlockReader r(Block(p));
    ASSERT_TRUE(r.main->Loaded());
    ExpectCameraValues(*r.main);
    // The reader's constructor has already moved the stream, so it goes back to the TIFF header
    // before the second directory is looked up.
    r.s.Seek(0, soBeginning);
    auto ifd1 = TIETIFTagsReader::CreateFromStream(r.s, 1);
    ASSERT_TRUE(ifd1->Loaded());
    // Orientation and resolution of the thumbnail directory must come back as its own, 300 dpi and
    // not the 180 of the main picture.
    EXPECT_EQ(ifd1->GetInteger(274), 6);
    EXPECT_EQ(ifd1->GetRational(282, 0), 300);
    EXPECT_EQ(ifd1->GetRational(283, 0), 300);
  }
  Written page;
  auto bmp = Pattern(4, 3);
  Encode(page, bmp.get(), p);
  ASSERT_GT(page.result, 0);
  {
    SCOPED_TRACE("TIFF page");
    ExpectCameraValues(*Page(page.s, 0));
  }
  TIOParamsVals q;
  TIEBitmap back;
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  std::unique_ptr<TIEMask> mask;
  int32_t numi = 0;
  page.s.Seek(0, soBeginning);
  // Fills q from the page just written. The second Encode works from q alone, so the original
  // terms have to survive in the parameters and not merely as floating-point values.
  DecodeTIFFStream(&back, page.s, numi, q, pr, false, mask, false, false, false, false, nullptr);
  ASSERT_FALSE(back.IsEmpty());
  Written again;
  Encode(again, &back, q);
  {
    SCOPED_TRACE("TIFF page read and written again");
    ExpectCameraValues(*Page(again.s, 0));
  }
}

// A camera file's TIFF structure: the thumbnail is the narrower of pages 0 and 1, whatever
// their compression, and a page above the thumbnail limit is not decoded.
TEST(ExifBlock, TIFFStreamThumbnailFromEitherPage) {
  struct PageSpec {
    int32_t w, h;
    TIOTIFFCompression c;
  };
  struct Row {
    const char* name;
    PageSpec p0, p1;  // p1.w == 0: a single page
    int32_t page;     // the page taken, -1 none
  };
  // The last number is the page whose picture must end up as the thumbnail. In the first two cases
  // the narrower page comes once second and once first, so neither position nor compression can
  // decide it.
  const Row rows[] = {
      {"LZW page 0, uncompressed page 1", {100, 80, ioTIFF_LZW}, {40, 30, ioTIFF_UNCOMPRESSED}, 1},
      {"PackBits page 0 narrower than Deflate page 1", {30, 20, ioTIFF_PACKBITS}, {60, 40, ioTIFF_ZIP}, 0},
      {"one page above the limit", {500, 20, ioTIFF_UNCOMPRESSED}, {0, 0, ioTIFF_UNCOMPRESSED}, -1},
      {"page 0 above the limit", {500, 20, ioTIFF_LZW}, {40, 30, ioTIFF_LZW}, 1},
      {"old-style JPEG page 1", {100, 80, ioTIFF_UNCOMPRESSED}, {48, 32, ioTIFF_OLDJPEG}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto b0 = Pattern(row.p0.w, row.p0.h);
    auto b1 = row.p1.w ? Pattern(row.p1.w, row.p1.h) : nullptr;
    if (b1 && row.p1.c == ioTIFF_OLDJPEG)  // a smooth picture for the lossy page
      for (int32_t y = 0; y < b1->Height(); ++y)
        for (int32_t x = 0; x < b1->Width(); ++x) {
          // These gradients stay below 256 over 48 x 32 pixels (47 * 4 = 188, 31 * 6 = 186), so
          // they have no wrap-around edges, unlike Pattern, and lose little in JPEG.
          uint8_t* px = b1->ScanLine(y) + 3 * x;
          px[0] = uint8_t(x * 4), px[1] = uint8_t(y * 6), px[2] = uint8_t(200 - x * 2);
        }
    Written w;
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Camera";
    p.TIFF_Compression = row.p0.c;
    Encode(w, b0.get(), p);
    ASSERT_FALSE(w.aborting);
    if (b1) {
      TIOParamsVals q;
      q.TIFF_Compression = row.p1.c;
      q.SetTIFF_ImageIndex(1);
      // Insertion reads the existing file from the current position, and the first Encode left the
      // stream at its end.
      w.s.Seek(0, soBeginning);
      Encode(w, b1.get(), q, true);
      ASSERT_EQ(w.result, 2);
    }
    // The TIFF sits behind other bytes, as in a camera file.
    TMemoryStream file;
    // Offsets inside the TIFF count from its own header, which now lies at byte 12. A reader that
    // took them as positions in the whole stream would be 12 bytes off.
    file.WriteBuffer("0123456789ab", 12);
    file.WriteBuffer(w.s.Memory(), w.s.GetSize());
    file.Seek(12, soBeginning);
    TIOParamsVals r;
    ASSERT_TRUE(LoadEXIFFromTIFFStream(file, r, false));
    EXPECT_EQ(file.GetPosition(), 12);
    EXPECT_EQ(r.EXIF_Make, "Camera");
    ASSERT_TRUE(r.EXIF_Bitmap());
    TIEBitmap* t = r.EXIF_Bitmap();
    if (row.page < 0) {
      EXPECT_TRUE(t->IsEmpty());
      continue;
    }
    TIEBitmap* want = row.page == 0 ? b0.get() : b1.get();
    ASSERT_EQ(t->Width(), want->Width());
    ASSERT_EQ(t->Height(), want->Height());
    ASSERT_EQ(t->PixelFormat(), ie24RGB);
    const bool lossy = (row.page == 0 ? row.p0.c : row.p1.c) == ioTIFF_OLDJPEG;
    // JPEG: the pattern's steps blur, so the mean difference is what stays small.
    int64_t worst = 0, sum = 0;
    for (int32_t y = 0; y < t->Height(); ++y)
      for (int32_t x = 0; x < t->Width() * 3; ++x) {
        // The samples are widened to int before the subtraction so that the difference can be
        // negative before abs.
        const int d = std::abs(int(t->ScanLine(y)[x]) - int(want->ScanLine(y)[x]));
        worst = std::max<int64_t>(worst, d);
        sum += d;
      }
    if (lossy) {
      // The mean over all samples: 48 * 32 * 3 = 4608 of them, so the summed difference has to
      // stay below 13824.
      EXPECT_LT(double(sum) / (t->Width() * 3.0 * t->Height()), 3.0);
    } else {
      EXPECT_EQ(worst, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// JPEG streams

std::string Seg(uint8_t marker, const std::string& body) {
  // The length field counts its own two bytes but not the marker: a body of 65 bytes gives 67,
  // stored as 00 43. A body can have at most 65533 bytes.
  size_t n = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + body;
}

// Encodes with the given density in both directions. A dpi of 1 gives the JFIF 1 x 1 that the
// reader test needs.
std::string Jpeg(TIEBitmap* bmp, int32_t dpi) {
  TMemoryStream s;
  TIOParamsVals p;
  p.SetDpiX(dpi);
  p.SetDpiY(dpi);
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  EncodeJPEGStream(s, bmp, p, pr);
  return MemBytes(s);
}

// Hands back the written bytes along with the result, since a failed call may already have
// produced output that a test wants to see.
std::pair<bool, std::string> InjectExif(const std::string& in, TIOParamsVals& p) {
  TIEMemStream src(in.data(), int64_t(in.size()));
  TMemoryStream out;
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  const bool ok = InjectEXIFIntoJpeg(src, out, p, pr);
  return {ok, MemBytes(out)};
}

TEST(ExifInject, PlacesTheSegment) {
  TIOParamsVals p;
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "New";
  // The expected segment is built from the same Block(p) the writer is given, so the rows below
  // check where it is placed, not what it contains.
  const std::string exif = Seg(0xE1, Block(p));
  const std::string SOI = "\xFF\xD8", EOI = "\xFF\xD9";
  const std::string APP0 = Seg(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  const std::string DQT = Seg(0xDB, std::string(65, '\1'));
  const std::string SOS = Seg(0xDA, std::string(10, '\0')) + std::string("\x12\xFF\x00\x34", 4);
  const std::string oldExif = Seg(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\0\0", 16));
  const std::string xmp = Seg(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
  // Entropy-coded data longer than the copy buffers, with stuffed zeros and restart markers
  // (some at the buffers' edges), and a segment body longer than the buffers.
  std::string scan;
  std::mt19937 rng(11);
  while (scan.size() < 200000) {
    const uint8_t b = uint8_t(rng());
    scan.push_back(char(b));
    // In entropy-coded data an FF must be followed by a stuffed zero or a restart marker, D0 to
    // D7. Any other byte would read as the end of the scan or a new segment.
    if (b == 0xFF) scan.push_back(rng() % 2 ? '\0' : char(0xD0 + rng() % 8));
  }
  // Puts FF at the last byte of a 64 KiB stretch and its zero at the first byte of the next, so
  // the pair is split if data is copied in such blocks.
  for (size_t at : {size_t(65535), size_t(131071)}) scan[at] = char(0xFF), scan[at + 1] = '\0';
  // The body is nothing but FF bytes, so it must be passed over by its length; a search for
  // markers inside it would go astray.
  const std::string bigAPP2 = Seg(0xE2, std::string(65000, '\xFF'));
  struct Row {
    const char* name;
    std::string in, out;
    bool ok;
  };
  // Where the new segment belongs: behind APP0 if there is one, else behind the leading APP2, else
  // right after the start marker. What follows the end marker is copied untouched. A header that
  // breaks off gives false but keeps the output so far, while a scan without an end marker still
  // counts as success.
  const Row rows[] = {
      {"after APP0", SOI + APP0 + DQT + SOS + EOI + "tail", SOI + APP0 + exif + DQT + SOS + EOI + "tail", true},
      {"long scan and segment", SOI + APP0 + bigAPP2 + DQT + SOS + scan + EOI + scan,
       SOI + APP0 + exif + bigAPP2 + DQT + SOS + scan + EOI + scan, true},
      {"segment cut short", SOI + APP0 + DQT.substr(0, 30), SOI + APP0 + exif + DQT.substr(0, 30), false},
      {"no end of image", SOI + APP0 + DQT + SOS + scan, SOI + APP0 + exif + DQT + SOS + scan, true},
      {"old EXIF replaced, XMP kept", SOI + APP0 + oldExif + xmp + DQT + SOS + EOI,
       SOI + APP0 + exif + xmp + DQT + SOS + EOI, true},
      {"no APP0 or APP1", SOI + DQT + SOS + EOI, SOI + exif + DQT + SOS + EOI, true},
      {"no APP0, an APP2", SOI + bigAPP2 + DQT + SOS + EOI, SOI + bigAPP2 + exif + DQT + SOS + EOI, true},
      {"FF FF in the header", SOI + APP0 + "\xFF\xFF" + DQT, SOI + APP0 + exif, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [ok, out] = InjectExif(row.in, p);
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(out, row.out);
  }
  // Without EXIF data a file without APP0 or APP1 is copied as it is.
  {
    TIOParamsVals none;
    const std::string plain = SOI + DQT + SOS + EOI;
    const auto [ok, out] = InjectExif(plain, none);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, plain);
  }
  // A block larger than one segment can hold is refused, nothing written.
  TIOParamsVals big;
  big.EXIF_HasEXIFData = true;
  // 70000 bytes of text exceed the 65533 that a segment's 16-bit length leaves for its body.
  big.EXIF_ImageDescription = std::string(70000, 'd');
  const auto [ok, out] = InjectExif(SOI + APP0 + DQT + SOS + EOI, big);
  EXPECT_FALSE(ok);
  // Unlike the damaged inputs above, this is decided before any output, so not even the start
  // marker is written.
  EXPECT_TRUE(out.empty());
}

TEST(ExifJpegReader, ResolutionR03OrientationAndThumbnail) {
  if (!IsIELibAvailable()) GTEST_SKIP() << "no codec library";
  auto bmp = Pattern(30, 20);
  struct Row {
    const char* name;
    int32_t jfifDpi;
    double exifRes;
    int32_t unit;
    int32_t dpi;
  };
  // JFIF 1 x 1 gives way to the EXIF resolution; other densities win.
  const Row rows[] = {{"jfif 1x1, exif 300/inch", 1, 300, 2, 300}, {"jfif 1x1, exif 118/cm", 1, 118, 3, 299},
                      {"jfif 72, exif 300", 72, 300, 2, 72}};
  // For 118 per centimetre the expected dpi is 118 * 2.54 = 299.72 cut to 299, not rounded to 300.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_XResolution(row.exifRes);
    p.SetEXIF_YResolution(row.exifRes);
    const auto [ok, file] = InjectExif(Jpeg(bmp.get(), row.jfifDpi), p);
    ASSERT_TRUE(ok);
    std::string f = file;
    if (row.unit == 3) {
      // ResolutionUnit 296 of IFD 0 set to centimetres in place.
      const size_t at = f.find(std::string("\x28\x01\x03\x00\x01\x00\x00\x00\x02\x00", 10));
      ASSERT_NE(at, std::string::npos);
      // The pattern found is the whole entry: tag (2 bytes), type (2), count (4), then the value,
      // which thus starts at +8. Changing 2 to 3 keeps the length, so no offset or segment size
      // has to follow.
      f[at + 8] = 3;
    }
    TIEMemStream s(f.data(), int64_t(f.size()));
    TIOParamsVals q;
    TIEBitmap out;
    std::atomic<bool> a{false};
    TProgressRec pr;
    pr.Aborting = &a;
    DecodeJPEGStream(&s, nullptr, &out, q, pr, false, false, true, false, true, true, -1, false);
    EXPECT_FALSE(a);
    EXPECT_EQ(q.DpiX(), row.dpi);
  }
  {
    // "R03" makes the pixels Adobe RGB (1998); orientation 6 turns the picture upright.
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.EXIF_InteropIndex = "R03";
    p.SetTIFF_Orientation(6);
    p.SetEXIF_Bitmap(Pattern(12, 8).release());
    const auto [ok, f] = InjectExif(Jpeg(bmp.get(), 72), p);
    ASSERT_TRUE(ok);
    TIEMemStream s(f.data(), int64_t(f.size()));
    TIOParamsVals q;
    // Turning the picture is a choice of the caller, made in the parameters before decoding.
    q.JPEG_EnableAdjustOrientation = true;
    TIEBitmap out;
    std::atomic<bool> a{false};
    TProgressRec pr;
    pr.Aborting = &a;
    DecodeJPEGStream(&s, nullptr, &out, q, pr, false, false, true, false, false, true, -1, false);
    ASSERT_NE(q.InputICCProfileIfAny(), nullptr);
    EXPECT_TRUE(q.InputICCProfileIfAny()->IsValid());
    EXPECT_EQ(out.Width(), 20);
    EXPECT_EQ(out.Height(), 30);
    // The picture went from 30 x 20 to 20 x 30, so the orientation must now read 1; with 6 left in
    // place, a later viewer would turn it a second time.
    EXPECT_EQ(q.EXIF_Orientation(), 1);
    // The thumbnail instead of the picture: held upright, as it was given.
    TIEMemStream s2(f.data(), int64_t(f.size()));
    TIOParamsVals t;
    // Set before decoding, it makes the same call deliver the 12 x 8 thumbnail. A fresh stream
    // over the same bytes is used because the first call has consumed the other one.
    t.SetJPEG_GetExifThumbnail(true);
    TIEBitmap th;
    DecodeJPEGStream(&s2, nullptr, &th, t, pr, false, false, true, false, true, true, -1, false);
    EXPECT_EQ(th.Width(), 12);
    EXPECT_EQ(th.Height(), 8);
  }
}

}  // namespace

}  // namespace tiff_writer_test
