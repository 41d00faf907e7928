// The TIFF codecs against libtiff's tools and PIL: strips that tiffcp compressed decode to
// the rows of its uncompressed copy, and strips we compressed, wrapped in a TIFF written
// with our directory writer, read back the same in tiffcp and PIL.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tiff_codec_oracle_test {

using namespace imagingtest;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// What the tests need of one image of a TIFF, read with our directory reader.
struct Image {
  // Load overwrites these defaults with the file's tags, and a missing BitsPerSample reads as 1
  // there, not 8. In t4Options bit 0 means two-dimensional Group 3 coding and bit 2 means fill
  // bits before the EOL codes.
  int32_t width = 0, height = 0, spp = 1, bps = 8, compression = 1, fillOrder = 1, rowsPerStrip = 0;
  int64_t t4Options = 0;
  int32_t photometric = 0;
  std::vector<std::vector<uint8_t>> strips;  // raw strip bytes
  // Bytes of a row, rounded up because rows start on byte boundaries: 437 one-bit pixels take (437
  // + 7) / 8 = 55 bytes.
  int32_t LineSize() const { return (width * spp * bps + 7) / 8; }
  // The last strip may be short: with 151 rows in strips of 16, strip 9 holds min(16, 151 - 144) =
  // 7 rows.
  int32_t RowsIn(size_t strip) const { return std::min(rowsPerStrip, height - int32_t(strip) * rowsPerStrip); }
};

// Collects the tags and copies the strips as stored, still compressed and in their own bit order.
// Its checks don't stop the test, so callers assert on a field before they rely on the result.
Image Load(const std::string& path, int32_t page = 0) {
  Image im;
  auto r = TIETIFTagsReader::CreateFromFile(path, page);
  EXPECT_TRUE(r->Loaded()) << path;
  TIETIFFIFDReader& d = r->IFD();
  im.width = int32_t(d.ReadInteger(256, 0, 0));
  im.height = int32_t(d.ReadInteger(257, 0, 0));
  im.spp = int32_t(d.ReadInteger(277, 0, 1));
  im.bps = int32_t(d.ReadInteger(258, 0, 1));
  im.compression = int32_t(d.ReadInteger(259, 0, 1));
  im.fillOrder = int32_t(d.ReadInteger(266, 0, 1));
  // RowsPerStrip may exceed the height, as after tiffcp -r 3000 on 151 rows. The minimum is taken
  // in 64 bits, so a huge value is cut to the height before the cast to int32_t.
  im.rowsPerStrip = int32_t(std::min<int64_t>(d.ReadInteger(278, 0, im.height), im.height));
  im.t4Options = d.ReadInteger(292, 0, 0);
  im.photometric = int32_t(d.ReadInteger(262, 0, 0));
  std::vector<int64_t> offs, counts;
  d.ReadArrayIntegers(offs, 273);
  d.ReadArrayIntegers(counts, 279);
  EXPECT_EQ(offs.size(), counts.size());
  const std::string bytes = ReadFile(path);
  for (size_t i = 0; i < offs.size() && i < counts.size(); ++i)
    im.strips.emplace_back(bytes.begin() + offs[i], bytes.begin() + offs[i] + counts[i]);
  return im;
}

// A one-image TIFF of the given strips, written with our directory writer.
void Save(const std::string& path, const Image& im, int32_t photometric) {
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  // Little-endian header. Its last four bytes, the offset of the first directory, stay zero until
  // the directory has been written and its place is known.
  s.WriteBuffer("II*\0\0\0\0\0", 8);
  std::vector<uint32_t> offs, counts;
  for (const auto& st : im.strips) {
    // The returned position serves as the strip's offset, so it has to be taken just before the
    // strip's bytes are written.
    offs.push_back(uint32_t(AlignStreamToWord(s, aborting)));
    if (!st.empty()) s.WriteBuffer(st.data(), int64_t(st.size()));
    counts.push_back(uint32_t(st.size()));
  }
  TIETIFFIFDWriter w;
  w.WriteSingleLong(256, uint32_t(im.width));
  w.WriteSingleLong(257, uint32_t(im.height));
  // BitsPerSample holds one value per sample. Three SHORTs need 6 bytes and don't fit the entry's
  // 4-byte value field, which is why this call needs the stream as well.
  std::vector<uint16_t> bps(size_t(im.spp), uint16_t(im.bps));
  w.WriteMultiShort(s, 258, bps, aborting);
  w.WriteSingleShort(259, uint16_t(im.compression));
  w.WriteSingleShort(262, uint16_t(photometric));
  if (im.fillOrder != 1) w.WriteSingleShort(266, uint16_t(im.fillOrder));
  if (im.t4Options) w.WriteSingleLong(292, uint32_t(im.t4Options));
  w.WriteSingleShort(277, uint16_t(im.spp));
  w.WriteSingleLong(278, uint32_t(im.rowsPerStrip));
  // With one strip the entry holds the offset or count itself. With more, the array goes into the
  // stream and the entry points to it, so these calls must come before WriteIFD.
  if (offs.size() == 1) {
    w.WriteSingleLong(273, offs[0]);
    w.WriteSingleLong(279, counts[0]);
  } else {
    w.WriteMultiLongEx(s, 273, offs.data(), int32_t(offs.size()), aborting);
    w.WriteMultiLongEx(s, 279, counts.data(), int32_t(counts.size()), aborting);
  }
  // The directory goes after the strips and arrays it refers to; its offset is then patched into
  // header bytes 4 to 7.
  const uint32_t at = uint32_t(w.WriteIFD(s, aborting));
  s.SetPosition(4);
  s.WriteBuffer(&at, 4);
  // On failure this leaves Save before the file is written, but the calling test goes on.
  ASSERT_FALSE(aborting.load());
  WriteFile(path, MemBytes(s));
}

// Joins the strips of an uncompressed image. The resize makes the length exactly LineSize() *
// height, whatever the strips held, so the tests can compute row pointers into the result.
std::vector<uint8_t> Rows(const Image& plain) {
  std::vector<uint8_t> all;
  for (const auto& st : plain.strips) all.insert(all.end(), st.begin(), st.end());
  all.resize(size_t(plain.LineSize()) * size_t(plain.height));
  return all;
}

std::vector<uint8_t> DecodeLZW(const Image& im) {
  std::vector<uint8_t> all;
  for (size_t i = 0; i < im.strips.size(); ++i) {
    // The decoder's state for one strip. It starts null, and since the calls below pass the same
    // arguments for each row, the place reached in the strip is kept behind id.
    void* id = nullptr;
    for (int32_t y = 0; y < im.RowsIn(i); ++y) {
      const uint8_t* row = TIFFLZWDecompress(im.strips[i].data(), int64_t(im.strips[i].size()), im.LineSize(), id,
                                             im.fillOrder);
      EXPECT_NE(row, nullptr) << "strip " << i << " row " << y;
      // Leaves just the row loop, so the closing call below still releases the state of a strip
      // that failed.
      if (!row) break;
      all.insert(all.end(), row, row + im.LineSize());
    }
    // A call with null data ends the strip and releases what id holds.
    TIFFLZWDecompress(nullptr, 0, 0, id, 1);
  }
  return all;
}

// Returns PIL's raw pixel bytes through standard output, zero bytes included. The path goes to the
// shell unquoted, so it must not contain spaces.
std::string Pil(const std::string& path) {
  return Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
            "sys.stdout.buffer.write(im.tobytes())\" " + path);
}

}  // namespace

TEST(TiffCodecOracle, LZWAgainstTiffcp) {
  InitializeImageIOUnit();
  TempDir dir;
  const std::string src = dir.File("src.tif");
  Sh("/usr/bin/convert -seed 4 -size 203x151 plasma:fractal -depth 8 -compress none " + src);
  Sh("/usr/bin/convert -seed 6 -size 64x3000 gradient:black-white -depth 8 -compress none " +
     dir.File("tall.tif"));
  for (const std::string name : {"src", "tall"}) {
    const std::string plain = dir.File(name + "_none.tif");
    // Brings the source into strips of 16 rows, 10 of them for 151 rows. This copy is both the
    // expected result and the input of the compressions below.
    Sh("/usr/bin/tiffcp -c none -r 16 " + dir.File(name + ".tif") + " " + plain);
    const Image p = Load(plain);
    ASSERT_GT(p.width, 0);
    const auto rows = Rows(p);
    for (const std::string opts : {"-c lzw -r 16", "-c lzw -r 3000", "-c lzw -f lsb2msb -r 16"}) {
      const std::string f = dir.File(name + "_lzw.tif");
      Sh("/usr/bin/tiffcp " + opts + " " + plain + " " + f);
      const Image l = Load(f);
      ASSERT_EQ(l.compression, 5);
      EXPECT_EQ(DecodeLZW(l), rows) << name << " " << opts;
    }
    // Ours: each strip compressed row by row, read back by tiffcp and PIL.
    Image ours = p;
    ours.compression = 5;
    for (size_t i = 0; i < ours.strips.size(); ++i) {
      TMemoryStream out;
      void* id = nullptr;
      // The row's index in the whole picture is strip * rowsPerStrip + y: row 3 of strip 2, at 16
      // rows a strip, is row 35.
      for (int32_t y = 0; y < p.RowsIn(i); ++y)
        TIFFLZWCompress(rows.data() + (size_t(i) * size_t(p.rowsPerStrip) + size_t(y)) * size_t(p.LineSize()),
                        p.LineSize(), &out, id);
      // The null call finishes the strip's code stream, so it has to come before the bytes are
      // taken from out.
      TIFFLZWCompress(nullptr, 0, &out, id);
      const uint8_t* m = static_cast<const uint8_t*>(out.Memory());
      ours.strips[i].assign(m, m + out.GetSize());
    }
    // 2 is RGB and 1 is gray with 0 as black. Under both, PIL returns the samples as stored and
    // its bytes can be compared directly.
    const int32_t photometric = p.spp == 3 ? 2 : 1;
    Save(dir.File("ours.tif"), ours, photometric);
    Sh("/usr/bin/tiffcp -c none " + dir.File("ours.tif") + " " + dir.File("back.tif"));
    EXPECT_EQ(Rows(Load(dir.File("back.tif"))), rows) << name;
    const std::string pil = Pil(dir.File("ours.tif"));
    EXPECT_EQ(pil, std::string(rows.begin(), rows.end())) << name;
    EXPECT_EQ(DecodeLZW(Load(dir.File("ours.tif"))), rows) << name;
  }
}

namespace {

// Rows with the bits past the width set, so that pad bits never count.
std::vector<uint8_t> PadSet(std::vector<uint8_t> rows, int32_t width, bool invert) {
  // For a width of 437 a row has 55 bytes and 437 & 7 = 5 bits used in the last, so 0xFF >> 5 =
  // 0x07 sets its three pad bits. A width divisible by 8 must skip this, as 0xFF >> 0 would wipe
  // out real pixels. Inverting comes first, so the pad bits end up set either way.
  const size_t rb = size_t(width + 7) / 8;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (invert) rows[i] = uint8_t(~rows[i]);
    if ((i % rb) == rb - 1 && (width & 7)) rows[i] |= uint8_t(0xFF >> (width & 7));
  }
  return rows;
}

// All rows of a fax-coded image in the decoder's convention (set bit white).
std::vector<uint8_t> DecodeFax(const Image& im) {
  std::vector<uint8_t> all;
  const int32_t rb = im.LineSize();
  for (size_t i = 0; i < im.strips.size(); ++i) {
    const auto& st = im.strips[i];
    // Two-dimensional coding compares a strip's first row with an imaginary white one, hence all
    // bits set and a new ref for each strip. Nothing here copies row to ref; the 2D decoder has to
    // keep it up to date.
    std::vector<uint8_t> ref(size_t(rb), 0xFF);
    std::vector<uint8_t> row(static_cast<size_t>(rb));
    int64_t pos = 0;
    int32_t off = 0;
    for (int32_t y = 0; y < im.RowsIn(i); ++y) {
      const int32_t size = int32_t(st.size());
      // Compression 2 starts each row on a byte boundary, so its decoder returns the bytes used
      // and off moves by them. The other decoders take the position in the strip and return the
      // new one.
      if (im.compression == 2) {
        off += DecodeMHRow(row.data(), st.data() + off, size - off, im.fillOrder, im.width);
      } else if (im.compression == 3 && !(im.t4Options & 1)) {
        pos = DecodeG3Row1D(row.data(), st.data(), size, im.fillOrder, pos, im.width);
      } else {
        // Reached for Group 4 and for Group 3 with bit 0 of the options set. The fill-bit flag has
        // a meaning for compression 3 alone.
        pos = DecodeG3G4Row2D(row.data(), st.data(), size, im.compression == 3 && (im.t4Options & 4), im.fillOrder, pos,
                              ref.data(), im.width);
      }
      all.insert(all.end(), row.begin(), row.end());
    }
  }
  return PadSet(all, im.width, false);
}

}  // namespace

TEST(TiffCodecOracle, FaxAgainstTiffcpAndPIL) {
  InitializeImageIOUnit();
  TempDir dir;
  // None of the widths is a multiple of 8, so each size has pad bits; a 5-pixel row fits in a
  // single byte.
  for (const std::string size : {"437x211", "5x40", "1730x9"}) {
    const std::string src = dir.File("bw.tif");
    // (+dither: no 128 MB dithering table; the ordered dither leaves only black and white)
    Sh("/usr/bin/convert +dither -seed 3 -size " + size +
       " plasma:fractal -colorspace gray -ordered-dither o4x4 -type bilevel -depth 1 -compress none " + src);
    const std::string plain = dir.File("plain.tif");
    Sh("/usr/bin/tiffcp -c none -r 32 " + src + " " + plain);
    const Image p = Load(plain);
    ASSERT_EQ(p.bps, 1);
    // The codecs code 0 bits as white runs whatever the photometric; the decoder sets
    // white bits, so it gives the stored bits inverted.
    const auto want = PadSet(Rows(p), p.width, true);
    const char* opts[] = {"-c g3:1d", "-c g3:2d", "-c g3:2d:fill", "-c g4", "-c g3:1d -f lsb2msb",
                          "-c g3:2d:fill -f lsb2msb", "-c g4 -f lsb2msb", "-c g4 -r 1000"};
    for (const char* o : opts) {
      const std::string f = dir.File("fax.tif");
      Sh(std::string("/usr/bin/tiffcp ") + o + " " + plain + " " + f);
      const Image im = Load(f);
      ASSERT_GE(im.compression, 3) << o;
      // want is built from p's stored bits, so a file with the opposite photometric would hold
      // them inverted and couldn't be compared with it.
      ASSERT_EQ(im.photometric, p.photometric) << o;
      EXPECT_EQ(DecodeFax(im), want) << size << " " << o;
    }
    // PIL's CCITT (MH) files.
    Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], "
       "compression='tiff_ccitt')\" " + plain + " " + dir.File("pil.tif"));
    const Image mh = Load(dir.File("pil.tif"));
    ASSERT_EQ(mh.compression, 2);
    // PIL may choose the other photometric, which stores the same picture with its bits inverted;
    // in that case they are turned back before comparing.
    EXPECT_EQ(PadSet(DecodeFax(mh), mh.width, mh.photometric != p.photometric), want) << size;

    // Ours, in every kind and both bit orders, through tiffcp and PIL.
    struct Kind {
      int32_t compression;
      int64_t t4;
      int32_t fill;
    } kinds[] = {{2, 0, 1}, {3, 0, 1}, {3, 1, 1}, {4, 0, 1}, {2, 0, 2}, {3, 0, 2}, {3, 1, 2}, {4, 0, 2}};
    for (const auto& k : kinds) {
      Image ours = p;
      ours.compression = k.compression;
      ours.t4Options = k.t4;
      ours.fillOrder = k.fill;
      const auto rows = Rows(p);
      const int32_t rb = p.LineSize();
      for (size_t i = 0; i < ours.strips.size(); ++i) {
        TMemoryStream out;
        std::atomic<bool> aborting{false};
        // A new state per strip makes the strip decodable on its own, matching the white reference
        // row DecodeFax starts with.
        TCCITTEncoderState st;
        std::vector<uint8_t> row(static_cast<size_t>(rb));
        for (int32_t y = 0; y < p.RowsIn(i); ++y) {
          const uint8_t* r = rows.data() + (i * size_t(p.rowsPerStrip) + size_t(y)) * size_t(rb);
          // The encoder codes set bits as black runs: the stored bits as they are.
          std::memcpy(row.data(), r, size_t(rb));
          if (k.compression == 2) EncodeMHRow(row.data(), p.width, out, k.fill, aborting);
          else if (k.compression == 4) EncodeG4Row(row.data(), p.width, out, k.fill, aborting, st);
          else if (k.t4 & 1) EncodeG3Row2D(row.data(), p.width, out, k.fill, aborting, st);
          else EncodeG3Row1D(row.data(), p.width, out, k.fill, aborting, st);
        }
        // The null row closes the strip for the coders that carry state between rows. Compression
        // 2 has none: its rows already end on whole bytes.
        if (k.compression == 4) EncodeG4Row(nullptr, 0, out, k.fill, aborting, st);
        else if (k.compression == 3 && (k.t4 & 1)) EncodeG3Row2D(nullptr, 0, out, k.fill, aborting, st);
        else if (k.compression == 3) EncodeG3Row1D(nullptr, 0, out, k.fill, aborting, st);
        ASSERT_FALSE(aborting.load());
        const uint8_t* m = static_cast<const uint8_t*>(out.Memory());
        ours.strips[i].assign(m, m + out.GetSize());
      }
      const std::string f = dir.File("ours.tif");
      Save(f, ours, p.photometric);
      const std::string tag = size + " compression " + std::to_string(k.compression) + " t4 " +
                              std::to_string(k.t4) + " fill " + std::to_string(k.fill);
      EXPECT_EQ(DecodeFax(Load(f)), want) << tag;
      // msb2lsb is forced because Rows takes the stored bytes without looking at FillOrder; a
      // reversed copy would not compare.
      Sh("/usr/bin/tiffcp -c none -f msb2lsb " + f + " " + dir.File("back.tif") + " 2>&1");
      EXPECT_EQ(PadSet(Rows(Load(dir.File("back.tif"))), p.width, true), want) << tag;
      // PIL's bytes are set for white pixels.
      const std::string pil = Pil(f);
      // With photometric 1 a stored 1 is white, so PIL's bits equal the stored ones and need
      // inverting to match want. With 0 PIL has already inverted them.
      EXPECT_EQ(PadSet(std::vector<uint8_t>(pil.begin(), pil.end()), p.width, p.photometric == 1), want) << tag;
    }
  }
}

TEST(TiffCodecOracle, OurDirectoriesInTiffdump) {
  TempDir dir;
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  // The ninth byte leaves the stream at an odd position before the first out-of-line value is
  // written.
  s.WriteBuffer("II*\0\0\0\0\0\x01", 9);
  TIETIFFIFDWriter w;
  w.WriteSingleLong(256, 640);
  w.WriteSingleLong(257, 1);
  w.WriteSingleShort(258, 8);
  // 20 characters and the closing zero make 21 bytes, stored outside the entry. "abcd" below fills
  // the 4-byte value field exactly and is expected with a count of 4, without a zero.
  w.WriteString(s, 270, "a longer description", aborting);
  w.WriteString(s, 305, "abcd", aborting);
  // Two SHORTs fit in the entry, the three of the next call don't. Tags are also added out of
  // order here, 297 after 305, to exercise the sorting.
  w.WriteMultiShort(s, 297, {1, 3}, aborting);
  w.WriteMultiShort(s, 33550, {7, 8, 9}, aborting);
  w.WriteSingleRational(s, 282, 72.5, aborting);
  w.WriteMultiRational(s, 318, {0.3127, 0.329}, aborting);
  const uint32_t longs[3] = {0xFFFFFFFFu, 0, 5};
  w.WriteMultiLongEx(s, 50000, longs, 3, aborting);
  w.WriteArrayOfByte(s, 50001, 7, {1, 2, 3, 4, 5, 6}, aborting);
  w.WriteSingleByte(50002, 9);
  const int64_t at = w.WriteIFD(s, aborting);
  s.SetPosition(4);
  const uint32_t at32 = uint32_t(at);
  s.WriteBuffer(&at32, 4);
  ASSERT_FALSE(aborting.load());
  WriteFile(dir.File("ours.tif"), MemBytes(s));
  const std::string dump = Sh("/usr/bin/tiffdump " + dir.File("ours.tif"));
  const char* lines[] = {
      "ImageWidth (256) LONG (4) 1<640>",
      "ImageLength (257) LONG (4) 1<1>",
      "BitsPerSample (258) SHORT (3) 1<8>",
      "ImageDescription (270) ASCII (2) 21<a longer description\\0>",
      "XResolution (282) RATIONAL (5) 1<72.5>",
      "PageNumber (297) SHORT (3) 2<1 3>",
      "Software (305) ASCII (2) 4<abcd>",
      "Whitepoint (318) RATIONAL (5) 2<0.3127 0.329>",
      "33550 (0x830e) SHORT (3) 3<7 8 9>",
      "50000 (0xc350) LONG (4) 3<4294967295 0 5>",
      "50001 (0xc351) UNDEFINED (7) 6<0x1 0x2 0x3 0x4 0x5 0x6>",
      "50002 (0xc352) BYTE (1) 1<0x9>",
  };
  // In this order: tiffdump lists the entries as stored, and we store them sorted.
  size_t from = 0;
  for (const char* l : lines) {
    // The added line break makes the match reach the end of the dump's line. A missing line leaves
    // from where it was, so the later ones are still looked for.
    const size_t p = dump.find(std::string(l) + "\n", from);
    EXPECT_NE(p, std::string::npos) << l << "\n" << dump;
    if (p != std::string::npos) from = p;
  }
  EXPECT_EQ(dump.find("error"), std::string::npos) << dump;
}

}  // namespace tiff_codec_oracle_test
