// The image library's icon and cursor readers, the icon writer and the probes, on files
// built here: directory rules, depths, AND masks and alpha, PNG entries, cursor colour
// tables, hostile directories, and our icons read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/io/raster/icofilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/RasterOracle.h"

namespace ico_codec_test {

using imagingtest::MemBytes;

namespace {

// Low byte first, as icon files store numbers; bits above the 16th are dropped. 0x0102 is written
// as 02 01.
void Put16(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One image of an icon file: directory fields and the image bytes.
struct Entry {
  // The defaults describe a 2 x 2 icon image. In a cursor file the Planes and BitCount positions
  // hold the hot spot, so the cursor tests pass its x and y there. A width or height of 0 stands
  // for 256.
  int W = 2, H = 2, Colors = 0;
  uint16_t Planes = 1, BitCount = 0;
  std::string Image;
};

std::string MakeIcon(const std::vector<Entry>& entries, uint16_t type = 1) {
  std::string f;
  Put16(f, 0);
  Put16(f, type);
  Put16(f, uint32_t(entries.size()));
  // Image data starts after the 6-byte header and 16 bytes per entry: at 22 for one entry, at 38
  // for two. Each entry then moves the offset on by its own size, in the order the images are
  // appended below.
  uint32_t off = uint32_t(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    // The size has one byte, so 256 wraps to 0, the format's way of writing 256.
    f += char(e.W & 255);
    f += char(e.H & 255);
    f += char(e.Colors);
    f += '\0';
    Put16(f, e.Planes);
    Put16(f, e.BitCount);
    Put32(f, uint32_t(e.Image.size()));
    Put32(f, off);
    off += uint32_t(e.Image.size());
  }
  for (const Entry& e : entries) f += e.Image;
  return f;
}

// The header's size fields as the image's own (width, 2 x height).
constexpr int64_t kOwn = INT64_MIN;

// A DIB image: 40-byte header (height doubled), table, XOR rows (given, padded here) and
// AND rows (bits, most significant first, padded here).
std::string Dib(int w, int h, int bits, const std::vector<uint32_t>& table, const std::vector<std::string>& xorRows,
                const std::vector<std::string>& andRows, int64_t headerW = kOwn, int64_t headerH = kOwn) {
  std::string s;
  Put32(s, 40);
  // kOwn lies outside the 32-bit range, so tests can still pass any header value, negative ones
  // included, without it being taken for "use the real size".
  Put32(s, uint32_t(headerW == kOwn ? w : headerW));
  Put32(s, uint32_t(headerH == kOwn ? 2 * h : headerH));
  Put16(s, 1);
  Put16(s, uint32_t(bits));
  // The fields so far take 16 bytes; 24 zeros fill the header to 40 and leave the compression and
  // the colour count at 0.
  s.append(24, '\0');
  for (uint32_t c : table) Put32(s, c);
  for (std::string r : xorRows) {
    // Rows are padded to a multiple of four bytes: a row of two 24-bit pixels grows from 6 to 8.
    // Rows are written in the order given, and a DIB stores the bottom row first.
    r.resize((r.size() + 3) / 4 * 4, '\0');
    s += r;
  }
  for (std::string r : andRows) {
    r.resize((r.size() + 3) / 4 * 4, '\0');
    s += r;
  }
  return s;
}

// Builds a string from numbers, so that zero bytes and values above 127 can be written without
// escapes or an explicit length.
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

// What a decoder hands back beside the bitmap. A null Mask means the image has no transparency, so
// tests must check it before reading a pixel.
struct Read {
  bool Aborted = false;
  std::unique_ptr<TIEMask> Mask;
};

Read DecodeIco(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool preview = false) {
  TMemoryStream s;
  // Empty input skips the write and leaves an empty stream. After a write the position is at the
  // end, so it has to be set back before decoding.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  // The decoder reports failure through this pointer, so the flag must outlive the call; its final
  // state is copied into the result.
  pr.Aborting = &ab;
  Read r;
  // The last argument turns on the check of 256 x 256 images that a later test covers. It is off
  // here, so such images are read normally.
  DecodeICOStream(s, &bmp, p, preview, pr, r.Mask, false, false);
  r.Aborted = ab;
  return r;
}

// The cursor counterpart of DecodeIco, with the same stream and abort handling but without a
// preview option.
Read DecodeCur(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  Read r;
  DecodeCURStream(s, &bmp, p, false, pr, r.Mask, false);
  r.Aborted = ab;
  return r;
}

uint32_t Px(TIEBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.GetPixels(x, y);
  // Packs a pixel as 0xRRGGBB. Files store blue first, so the bytes 1, 2, 3 are expected as
  // 0x030201 throughout these tests.
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

TEST(IcoCodec, DirectoryAndSizes) {
  // Entry 0: 16 x 16 declared, header 32 x 64: loads as 32 x 32.
  std::vector<std::string> rows(32, std::string(96, '\x40')), ands(32, std::string(4, '\0'));
  // The directory and the image's own header disagree on purpose; the header wins. Its height of
  // 64 counts the XOR and AND rows together, so the picture is 32 high.
  Entry big{16, 16, 0, 1, 24, Dib(32, 32, 24, {}, rows, ands, 32, 64)};
  Entry small{2, 2, 0, 1, 32, Dib(2, 2, 32, {}, {std::string(8, '\x10'), std::string(8, '\x10')}, {B({0}), B({0})})};
  const std::string f = MakeIcon({big, small});
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(DecodeIco(f, bmp, p).Aborted);
  EXPECT_EQ(bmp.Width(), 32);
  EXPECT_EQ(bmp.Height(), 32);
  EXPECT_EQ(p.ImageCount(), 2);
  EXPECT_EQ(p.ICO_Sizes[1].cx, 2);
  EXPECT_EQ(p.ICO_BitCount[0], 24);
  EXPECT_EQ(p.ICO_BitCount[1], 32);
  // An index out of range changes nothing and is no error.
  TIOParamsVals q;
  // With two entries the valid indices are 0 and 1. Index 2 leaves even the image count at 0, so a
  // caller has to look at the bitmap or the count to notice.
  q.SetICO_ImageIndex(2);
  TIEBitmap b2;
  EXPECT_FALSE(DecodeIco(f, b2, q).Aborted);
  EXPECT_EQ(q.ImageCount(), 0);
  EXPECT_TRUE(b2.IsEmpty());
}

// Files built by a script and PIL, against PIL's reading: 1-bit tables in colour and in the
// order white, black (icons and cursors); a directory that says 16 x 32 over a 16 x 16
// image; PIL's 32-bit icon as a cursor.
TEST(IcoCodec, FilesAsPilReadsThem) {
  testsupport::TempDir dir;
  ASSERT_TRUE(rasteroracle::MakeFixtures(dir, "ico"));
  struct Case {
    const char* File;
    bool Cursor;
    bool NoAndMask;  // PIL reads a cursor's colours without its AND mask
  } cases[] = {
      {"colour1.ico", false, false}, {"whiteblack1.ico", false, false}, {"tall.ico", false, false},
      {"colour1.cur", true, true},   {"whiteblack1.cur", true, true},   {"pil32.cur", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    std::string name = c.File;
    // The readings are stored under the file name with its dot replaced: colour1.ico is looked up
    // as colour1_ico.
    name[name.find('.')] = '_';
    const rasteroracle::TReading want = rasteroracle::ReadingOf(dir, name);
    const std::string bytes = imagingtest::ReadFile(dir.File(c.File));
    TIEBitmap bmp;
    TIOParamsVals p;
    Read r = c.Cursor ? DecodeCur(bytes, bmp, p) : DecodeIco(bytes, bmp, p);
    ASSERT_FALSE(r.Aborted);
    // The result is a count of differing pixels, mask included unless the last argument says the
    // reference reading has none.
    EXPECT_EQ(rasteroracle::Differences(bmp, r.Mask.get(), want, c.NoAndMask), 0);
    if (c.NoAndMask) {
      // The AND mask's block (columns 3..8 of rows 2..4) is transparent, the rest opaque.
      ASSERT_TRUE(r.Mask);
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
          EXPECT_EQ(r.Mask->GetPixel(x, y), x >= 3 && x < 9 && y >= 2 && y < 5 ? 0 : 255) << x << "," << y;
    }
  }
}

TEST(IcoCodec, TransparencyOfEachDepth) {
  // 2 x 1 images: pixel 0 opaque, pixel 1 transparent by its AND bit (0x40).
  struct Case {
    const char* What;
    int Bits;
    std::vector<uint32_t> Table;
    std::string Xor;
    uint32_t Opaque, Transparent;
    bool MaskBack;
  } cases[] = {
      {"1 bit: a transparent pixel is white against white", 1, {0, 0xFFFFFF}, B({0x00}), 0x000000, 0xFFFFFF, true},
      {"1 bit: an inverting pixel is black", 1, {0, 0xFFFFFF}, B({0x40}), 0x000000, 0x000000, true},
      {"4 bits: background for transparent", 4, std::vector<uint32_t>(16, 0x123456), B({0x12}), 0x123456, 0xFFFFFF, true},
      {"8 bits", 8, std::vector<uint32_t>(256, 0x00FF00), B({3, 4}), 0x00FF00, 0xFFFFFF, true},
      {"24 bits", 24, {}, B({1, 2, 3, 4, 5, 6}), 0x030201, 0x060504, true},
      {"32 bits, alpha all 0: the AND mask", 32, {}, B({1, 2, 3, 0, 4, 5, 6, 0}), 0x030201, 0x060504, true},
  };
  for (const Case& c : cases) {
    // In a 1-bit image the AND and XOR bits work together. AND 1 with XOR 0 shows the background,
    // drawn white; AND 1 with XOR 1 inverts it, drawn black. 0x40 sets the bit of pixel 1 in
    // either row.
    Entry e{2, 1, 0, 1, uint16_t(c.Bits), Dib(2, 1, c.Bits, c.Table, {c.Xor}, {B({0x40})})};
    TIEBitmap bmp;
    TIOParamsVals p;
    Read r = DecodeIco(MakeIcon({e}), bmp, p);
    ASSERT_FALSE(r.Aborted) << c.What;
    EXPECT_EQ(Px(bmp, 0, 0), c.Opaque) << c.What;
    // Indexed images have the background colour painted under transparent pixels, while 24 and
    // 32-bit ones keep the colour stored in the file. Code relying on the hidden colour must know
    // the depth.
    EXPECT_EQ(Px(bmp, 1, 0), c.Transparent) << c.What;
    // This has to be an ASSERT: the lines after it dereference the mask.
    ASSERT_EQ(bool(r.Mask), c.MaskBack) << c.What;
    EXPECT_EQ(r.Mask->GetPixel(0, 0), 255) << c.What;
    EXPECT_EQ(r.Mask->GetPixel(1, 0), 0) << c.What;
  }
  // 32 bits with alpha all 255: no mask, whatever the AND bits say.
  Entry e{2, 1, 0, 1, 32, Dib(2, 1, 32, {}, {B({1, 2, 3, 255, 4, 5, 6, 255})}, {B({0x40})})};
  TIEBitmap bmp;
  TIOParamsVals p;
  Read r = DecodeIco(MakeIcon({e}), bmp, p);
  EXPECT_FALSE(r.Aborted);
  EXPECT_FALSE(r.Mask);
  // Real alpha wins over the AND mask.
  Entry a{2, 1, 0, 1, 32, Dib(2, 1, 32, {}, {B({1, 2, 3, 128, 4, 5, 6, 255})}, {B({0xC0})})};
  TIEBitmap b2;
  TIOParamsVals p2;
  Read r2 = DecodeIco(MakeIcon({a}), b2, p2);
  ASSERT_TRUE(r2.Mask);
  EXPECT_EQ(r2.Mask->GetPixel(0, 0), 128);
  EXPECT_EQ(r2.Mask->GetPixel(1, 0), 255);
}

TEST(IcoCodec, BitmapAndPngEntries) {
  // A "BM" file given to the icon reader is read as a bitmap.
  std::string bmp = "BM";
  // The 14-byte file header holds the total size 58, a reserved field and the pixel offset 54,
  // which is 14 plus the 40-byte info header. One 24-bit pixel padded to four bytes completes the
  // 58.
  Put32(bmp, 58);
  Put32(bmp, 0);
  Put32(bmp, 54);
  // A bitmap has no AND rows, so the header height is passed as 1 to prevent Dib from doubling it.
  bmp += Dib(1, 1, 24, {}, {B({9, 8, 7})}, {}, 1, 1);
  TIEBitmap b;
  TIOParamsVals p;
  ASSERT_FALSE(DecodeIco(bmp, b, p).Aborted);
  EXPECT_EQ(Px(b, 0, 0), 0x070809u);
  // A 256 x 256 PNG entry: through the PNG reader, also when only the parameters are asked.
  TIEBitmap src;
  src.Allocate(256, 256, ie24RGB);
  src.Fill(0);
  src.SetPixels(5, 7, MakeRGB(200, 100, 50));
  TMemoryStream png;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  TIOParamsVals pp;
  EncodePNGStream(png, &src, pp, nullptr, pr);
  ASSERT_FALSE(ab);
  // Width and height 0 declare 256, and the image is the complete PNG file in place of a DIB.
  Entry e{0, 0, 0, 1, 32, MemBytes(png)};
  const std::string f = MakeIcon({e});
  for (bool preview : {false, true}) {
    TIEBitmap out;
    TIOParamsVals q;
    ASSERT_FALSE(DecodeIco(f, out, q, preview).Aborted);
    EXPECT_EQ(q.Width, 256);
    EXPECT_EQ(out.Width(), 256);
    // 200, 100, 50 in hexadecimal is C8, 64, 32. A pixel off the diagonal also catches swapped
    // coordinates.
    EXPECT_EQ(Px(out, 5, 7), 0xC86432u);
  }
}

TEST(IcoCodec, ResourcesAndThe256Check) {
  // An icon resource starts with its info header, a cursor resource with its hot spot.
  const std::string dib = Dib(2, 1, 24, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0x40})});
  TIEBitmap b;
  TIOParamsVals p;
  // A resource has no directory, so nothing in the bytes announces the format. The flag must be
  // set before decoding for the reader to start at the info header.
  p.IsResource = true;
  Read r = DecodeIco(dib, b, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(Px(b, 1, 0), 0x060504u);
  EXPECT_EQ(p.ICO_Sizes[0].cx, 2);
  ASSERT_TRUE(r.Mask);
  EXPECT_EQ(r.Mask->GetPixel(1, 0), 0);
  std::string cur;
  // The two hot spot words come directly before the info header; the same DIB is then read as in
  // the icon case.
  Put16(cur, 7);
  Put16(cur, 9);
  TIEBitmap c;
  TIOParamsVals pc;
  pc.IsResource = true;
  ASSERT_FALSE(DecodeCur(cur + dib, c, pc).Aborted);
  EXPECT_EQ(pc.CUR_XHotSpot, 7);
  EXPECT_EQ(pc.CUR_YHotSpot, 9);
  EXPECT_EQ(Px(c, 0, 0), 0x030201u);
  // A 256 x 256 entry (directory bytes 0) whose only opaque pixels lie in the top 66 rows:
  // refused when the check is asked for, read otherwise.
  std::vector<std::string> rows(256, std::string(1024, '\0'));
  // Rows are stored from the bottom, so stored row 245 is picture row 10. Byte 4x + 3 is the alpha
  // of pixel x, making row 10 opaque and leaving the others transparent.
  for (int x = 0; x < 256; ++x) rows[255 - 10][size_t(4 * x + 3)] = char(255);
  Entry e{0, 0, 0, 1, 32, Dib(256, 256, 32, {}, rows, std::vector<std::string>(256, std::string(32, '\0')))};
  const std::string f = MakeIcon({e});
  for (bool check : {true, false}) {
    TMemoryStream s;
    s.WriteBuffer(f.data(), int64_t(f.size()));
    s.SetPosition(0);
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    TIEBitmap out;
    TIOParamsVals q;
    std::unique_ptr<TIEMask> mask;
    if (check) {
      // This refusal arrives as an exception, not through the abort flag that other bad input
      // sets.
      EXPECT_THROW(DecodeICOStream(s, &out, q, false, pr, mask, false, true), EIEException);
    } else {
      DecodeICOStream(s, &out, q, false, pr, mask, false, false);
      EXPECT_FALSE(ab);
      ASSERT_TRUE(mask);
      EXPECT_EQ(mask->GetPixel(0, 10), 255);
      EXPECT_EQ(mask->GetPixel(0, 11), 0);
    }
  }
}

TEST(IcoCodec, CursorColourTables) {
  // Colour count 255 means a 256-entry table; a count of 2 on an 8-bit image leaves the
  // indices past the table black.
  std::vector<uint32_t> t256;
  // Entry k is pure green of strength k, so a pixel's colour tells which index was used: index 255
  // must give 0x00FF00.
  for (uint32_t k = 0; k < 256; ++k) t256.push_back(k << 8);
  // The directory's 3 and 4 are the hot spot here, so the depth of 8 has to come from the image
  // header.
  Entry e{2, 1, 255, 3, 4, Dib(2, 1, 8, t256, {B({1, 255})}, {B({0})})};
  TIEBitmap bmp;
  TIOParamsVals p;
  Read r = DecodeCur(MakeIcon({e}, 2), bmp, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(Px(bmp, 1, 0), 0x00FF00u);
  EXPECT_EQ(p.CUR_XHotSpot, 3);
  EXPECT_EQ(p.CUR_YHotSpot, 4);
  Entry two{2, 1, 2, 0, 0, Dib(2, 1, 8, {0xFF0000, 0x0000FF}, {B({1, 200})}, {B({0})})};
  TIEBitmap b2;
  TIOParamsVals p2;
  ASSERT_FALSE(DecodeCur(MakeIcon({two}, 2), b2, p2).Aborted);
  // Index 1 selects the second table entry, blue. Index 200 lies past the two entries given and
  // must give black instead of reading beyond the table.
  EXPECT_EQ(Px(b2, 0, 0), 0x0000FFu);
  EXPECT_EQ(Px(b2, 1, 0), 0x000000u);
  // A two-colour 1-bit cursor is ie1g.
  Entry mono{2, 1, 2, 0, 0, Dib(2, 1, 1, {0, 0xFFFFFF}, {B({0x80})}, {B({0})})};
  TIEBitmap b3;
  TIOParamsVals p3;
  ASSERT_FALSE(DecodeCur(MakeIcon({mono}, 2), b3, p3).Aborted);
  EXPECT_EQ(b3.PixelFormat(), ie1g);
  EXPECT_EQ(Px(b3, 0, 0), 0xFFFFFFu);
}

// Each damaged file goes through both readers, and both must set the abort flag. All but one of
// the cases start from the same valid entry and spoil one thing, so a failure points to a single
// check.
TEST(IcoCodec, BadInputAborts) {
  const Entry good{2, 1, 0, 1, 24, Dib(2, 1, 24, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0})})};
  struct Case {
    const char* What;
    std::string Bytes;
  };
  std::vector<Case> cases;
  Entry e16 = good;
  e16.BitCount = 16;
  e16.Image = Dib(2, 1, 16, {}, {B({1, 2, 3, 4})}, {B({0})});
  cases.push_back({"16-bit entry", MakeIcon({e16})});
  Entry e2 = good;
  e2.BitCount = 2;
  e2.Image = Dib(2, 1, 2, {0, 0, 0, 0}, {B({0})}, {B({0})});
  cases.push_back({"2-bit entry", MakeIcon({e2})});
  Entry none = good;
  // Both places that can state a depth, the directory and the image header, say 0, so there is
  // nothing to fall back on.
  none.BitCount = 0;
  none.Image = Dib(2, 1, 0, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0})});
  cases.push_back({"no depth anywhere", MakeIcon({none})});
  Entry huge = good;
  huge.W = huge.H = 0;
  // Sizes this large overflow 32-bit arithmetic as soon as a row length is computed, so they must
  // be refused before any multiplication or allocation relies on them.
  huge.Image = Dib(2, 1, 24, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0})}, 0x7FFFFFF0, 0x7FFFFFF0);
  cases.push_back({"sizes near 2^31", MakeIcon({huge})});
  Entry neg = good;
  neg.W = neg.H = 0;
  // INT32_MIN is the awkward height: its positive counterpart does not fit in 32 bits, so negating
  // it is no way to repair it.
  neg.Image = Dib(2, 1, 24, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0})}, -5, INT32_MIN);
  cases.push_back({"negative sizes", MakeIcon({neg})});
  std::string cut = MakeIcon({good});
  // The image takes 52 bytes: header 40, padded XOR row 8, AND row 4. Dropping 8 leaves half of
  // the XOR row, so the header reads well and the failure comes with the pixels.
  cases.push_back({"XOR rows cut", cut.substr(0, cut.size() - 8)});
  std::string far = MakeIcon({good});
  // Bytes 18 to 21 hold the first entry's offset. Filling three of them gives 0x7F7F7F, over eight
  // million, in a file of 74 bytes.
  far[18] = far[19] = far[20] = char(0x7F);
  cases.push_back({"offset past the end", far});
  std::string many;
  Put16(many, 0);
  Put16(many, 1);
  Put16(many, 65535);
  // 64 bytes are room for four directory entries where the header promises 65535.
  many += std::string(64, '\x01');
  cases.push_back({"65535 entries, directory cut", many});
  cases.push_back({"six bytes", cut.substr(0, 6)});
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_TRUE(DecodeIco(c.Bytes, bmp, p).Aborted) << c.What;
    TIEBitmap b2;
    TIOParamsVals p2;
    std::string cur = c.Bytes;
    // Byte 2 is the low byte of the type field; 2 makes the same bytes a cursor file.
    if (cur.size() > 2) cur[2] = 2;
    EXPECT_TRUE(DecodeCur(cur, b2, p2).Aborted) << "cursor: " << c.What;
  }
}

TEST(IcoCodec, Probes) {
  const Entry good{2, 1, 0, 1, 24, Dib(2, 1, 24, {}, {B({1, 2, 3, 4, 5, 6})}, {B({0})})};
  const std::string ico = MakeIcon({good}), cur = MakeIcon({good}, 2);
  auto probe = [](const std::string& bytes, bool (*f)(TStream&)) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(1);
    s.SetPosition(0);
    const bool r = f(s);
    // A probe must put the stream back where it found it, since the next probe or the reader
    // starts from there.
    EXPECT_EQ(s.GetPosition(), 0);
    return r;
  };
  EXPECT_TRUE(probe(ico, IsICOStream));
  EXPECT_FALSE(probe(ico, IsCURStream));
  EXPECT_TRUE(probe(cur, IsCURStream));
  std::string bad = ico;
  // The first directory entry begins at byte 6, and its fourth byte, at 9, must be 0.
  bad[9] = 1;  // reserved byte
  EXPECT_FALSE(probe(bad, IsICOStream));
  std::string early = ico;
  // The first image cannot start before byte 22, where a directory of one entry ends, so an offset
  // of 4 is refused.
  early[18] = 4;  // offset inside the directory
  EXPECT_FALSE(probe(early, IsICOStream));
  // Header and directory are intact here, but no image data follows them.
  EXPECT_FALSE(probe(ico.substr(0, 22), IsICOStream));
}

// ---- the writer ----

std::string Encode(TIEBitmap& b, TIOParamsVals& p, const std::vector<int32_t>& bits,
                   const std::vector<TIOICOSize>& sizes, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeICOStream(s, &b, p, bits, sizes, pr);
  // A caller that passes no flag expects success, so an abort fails its test here; one that passes
  // a flag judges the outcome itself.
  if (aborted) *aborted = ab;
  else EXPECT_FALSE(ab);
  return MemBytes(s);
}

TEST(IcoCodec, WriterEntriesReadBack) {
  TIEBitmap src;
  src.Allocate(32, 32, ie24RGB);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) src.SetPixels(x, y, MakeRGB(uint8_t(x * 8), uint8_t(y * 8), uint8_t((x + y) % 3 * 100)));
  // One transparent pixel is enough to test the mask in each depth. The Full flag is cleared with
  // it, so the channel no longer claims to be wholly opaque.
  src.AlphaChannel()->SetPixels_ie8(3, 4, 0);
  src.AlphaChannel()->SetFull(false);
  TIOParamsVals p;
  // Depths and sizes are paired by position, and a depth of 0 is written as 24.
  const std::string f = Encode(src, p, {8, 32, 0, 4}, {{32, 32}, {32, 32}, {32, 32}, {32, 32}});
  // Entries of 8, 32, 24 and 4 bits; the 8-bit one's colour count byte is 255.
  ASSERT_EQ(f.substr(0, 6), B({0, 0, 1, 0, 4, 0}));
  // Entry k starts at 6 + 16k, with its colour count at byte 2 and its depth at byte 6. 256
  // colours do not fit in the count byte, so 255 is stored, which the cursor reader also takes as
  // 256.
  EXPECT_EQ(uint8_t(f[6 + 2]), 255);
  EXPECT_EQ(uint8_t(f[6 + 16 + 6]), 32);
  EXPECT_EQ(uint8_t(f[6 + 32 + 6]), 24);
  EXPECT_EQ(uint8_t(f[6 + 48 + 2]), 16);
  for (int32_t k = 0; k < 4; ++k) {
    TIEBitmap back;
    TIOParamsVals q;
    q.SetICO_ImageIndex(k);
    Read r = DecodeIco(f, back, q);
    ASSERT_FALSE(r.Aborted) << k;
    ASSERT_EQ(back.Width(), 32);
    ASSERT_TRUE(r.Mask) << k;
    EXPECT_EQ(r.Mask->GetPixel(3, 4), 0) << k;
    EXPECT_EQ(r.Mask->GetPixel(4, 4), 255) << k;
    // Exact colours are compared for the 32 and 24-bit entries alone; the 8 and 4-bit ones are
    // reduced to a palette and may differ from the source.
    if (k == 1 || k == 2)
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
          // The transparent pixel is left out because its colour need not survive the writing.
          if (x == 3 && y == 4) continue;
          ASSERT_EQ(Px(back, x, y), Px(src, x, y)) << k << " " << x << "," << y;
        }
  }
}

// Each entry is the picture scaled to its size, transparency with it: the default filter
// for colour pictures, nearest pixels (staying 1-bit) for a 1-bit one; the picture's own
// size is the picture.
TEST(IcoCodec, WriterScalesEachEntryToItsSize) {
  TIEBitmap src;
  src.Allocate(40, 30, ie24RGB);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) src.SetPixels(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 8), uint8_t(x * y % 251)));
  // A hard edge at column 10 makes scaling produce intermediate alpha values, so the mask
  // comparison below also tests the filter and not just 0 and 255.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) src.AlphaChannel()->SetPixels_ie8(x, y, x < 10 ? 0 : 255);
  src.AlphaChannel()->SetFull(false);
  TIEBitmap bw;
  bw.Allocate(13, 9, ie1g);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 13; ++x) bw.SetPixels_ie1g(x, y, (x * 3 + y) % 4 == 0);
  // The sizes cover shrinking, enlarging, the largest allowed size and the picture's own size, and
  // for the 1-bit picture a change of proportions as well.
  struct Case {
    TIEBitmap* Src;
    int32_t Bits;
    TIOICOSize Size;
  } cases[] = {
      {&src, 32, {16, 16}}, {&src, 32, {48, 48}}, {&src, 32, {256, 256}}, {&src, 32, {40, 30}},
      {&bw, 1, {32, 32}},   {&bw, 1, {5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size.cx << "x" << c.Size.cy << " bits " << c.Bits);
    TIOParamsVals p;
    const std::string f = Encode(*c.Src, p, {c.Bits}, {c.Size});
    // For the 256 x 256 case both sides become 0, the directory's form of 256.
    EXPECT_EQ(uint8_t(f[6]), uint8_t(c.Size.cx));
    EXPECT_EQ(uint8_t(f[7]), uint8_t(c.Size.cy));
    TIEBitmap want;
    want.Allocate(c.Size.cx, c.Size.cy, c.Src->PixelFormat());
    // The expected picture comes from calling the resampler directly, so the test checks that the
    // writer picks the right filter and scales colour and alpha alike, not the filter's own
    // arithmetic.
    ResampleIEBitmap(c.Src, &want, c.Bits == 1 ? rfNone : GetIEGlobalSettings().DefaultResampleFilter, nullptr,
                     nullptr);
    TIEBitmap back;
    TIOParamsVals q;
    Read r = DecodeIco(f, back, q);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(back.Width(), c.Size.cx);
    ASSERT_EQ(back.Height(), c.Size.cy);
    if (c.Bits == 1) {
      // Guards the comparison itself: had the expected bitmap been turned into another format, the
      // pixels would no longer be plain black and white.
      ASSERT_EQ(want.PixelFormat(), ie1g);
    }
    for (int32_t y = 0; y < c.Size.cy; ++y)
      for (int32_t x = 0; x < c.Size.cx; ++x) {
        ASSERT_EQ(Px(back, x, y), Px(want, x, y)) << x << "," << y;
        if (c.Bits == 32) {
          ASSERT_TRUE(r.Mask);
          ASSERT_EQ(r.Mask->GetPixel(x, y), want.AlphaChannel()->GetPixels_ie8(x, y)) << x << "," << y;
        }
      }
  }
}

// The directory byte would turn 300 into 44 and 257 into 1, giving entries that misstate their
// images, so such sizes are refused outright.
TEST(IcoCodec, WriterRefusesSizesItCannotMake) {
  TIEBitmap src;
  src.Allocate(300, 300, ie24RGB);
  src.Fill(0);
  TIEBitmap small;
  small.Allocate(16, 16, ie24RGB);
  small.Fill(0);
  struct Case {
    const char* What;
    TIEBitmap* Src;
    std::vector<TIOICOSize> Sizes;
  } cases[] = {
      {"above 256 (the directory byte would wrap)", &src, {{300, 300}}},
      {"one size above 256 among others", &small, {{16, 16}, {257, 257}}},
      {"size 0", &small, {{0, 0}}},
      {"no sizes", &small, {}},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    bool aborted = false;
    // The output must be empty even when the first size is valid, as in the second case: a refused
    // call may not leave half an icon behind.
    EXPECT_TRUE(Encode(*c.Src, p, {}, c.Sizes, &aborted).empty()) << c.What;
    EXPECT_TRUE(aborted) << c.What;
  }
}

}  // namespace

}  // namespace ico_codec_test
