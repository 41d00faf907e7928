// The image library's BMP reader and writer on files built here byte by byte: header
// forms, palettes, bit fields, RLE, alpha, damaged and hostile headers, and the writer's
// layouts read back by our reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/raster/bmpfilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/RasterOracle.h"

namespace bmp_codec_test {

using imagingtest::MemBytes;

namespace {

// Appends the low byte first, as BMP fields are stored. Higher bits are dropped, so a negative
// size cast to unsigned keeps its low 16 bits.
void Put16(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char((v >> 8) & 255);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A BMP as the tests need it. Palette and masks are written in the header's own form.
struct BmpSpec {
  // 12 selects the core form with 16-bit sizes. Other values take the 40-byte layout, cut or
  // extended to this length.
  uint32_t HeaderSize = 40;
  // A negative H makes the picture top-down, so its first stored row is the top one.
  int32_t W = 1, H = 1;
  uint16_t Bits = 24;
  uint32_t Comp = 0;
  std::vector<uint32_t> Palette;  // 0xRRGGBB
  std::vector<uint32_t> Masks;    // inside headers of 52 bytes or more, else after the header
  // Written as given and not derived from Palette, so a test can make the count and the table
  // disagree.
  uint32_t ClrUsed = 0;
  uint32_t SizeImage = 0;
  std::string Pixels;
  bool FileHeader = true;
  uint32_t OffBits = 0;  // 0: right after the table
};

// Builds the info header, masks and palette in hd first, because the file header put in front
// needs their total length. Nothing is checked for consistency: a spec with impossible values
// comes out as exactly those bytes, which the tests of bad input rely on.
std::string MakeBmp(const BmpSpec& s) {
  std::string hd;
  // The core header has no room for compression, image size or colour count, so Comp, SizeImage
  // and ClrUsed have no effect here.
  if (s.HeaderSize == 12) {
    Put32(hd, 12);
    Put16(hd, uint32_t(s.W));
    Put16(hd, uint32_t(s.H));
    Put16(hd, 1);
    Put16(hd, s.Bits);
  } else {
    Put32(hd, s.HeaderSize);
    Put32(hd, uint32_t(s.W));
    Put32(hd, uint32_t(s.H));
    Put16(hd, 1);
    Put16(hd, s.Bits);
    Put32(hd, s.Comp);
    Put32(hd, s.SizeImage);
    Put32(hd, 2835);
    Put32(hd, 2835);
    Put32(hd, s.ClrUsed);
    Put32(hd, 0);
    // The masks start at offset 40. A 52-byte header takes three (40, 44, 48), one of 56 bytes or
    // more takes a fourth for alpha, and those not given are written as 0.
    if (s.HeaderSize >= 52)
      for (size_t k = 0; k < 4 && 40 + 4 * k < s.HeaderSize; ++k) Put32(hd, k < s.Masks.size() ? s.Masks[k] : 0);
    // Cuts as well as pads: for size 16 it drops everything after the bit count, and for 64, 108
    // or 124 it fills the rest with zeros.
    hd.resize(s.HeaderSize, '\0');
    if (s.HeaderSize < 52)
      for (uint32_t m : s.Masks) Put32(hd, m);
  }
  // Table entries are stored blue, green, red. The core form uses three bytes per entry, the
  // others add a fourth zero byte.
  for (uint32_t c : s.Palette) {
    hd += char(c & 255);
    hd += char((c >> 8) & 255);
    hd += char((c >> 16) & 255);
    if (s.HeaderSize != 12) hd += '\0';
  }
  // Without a file header there is no stored pixel offset, so the pixels must directly follow the
  // table.
  if (!s.FileHeader) return hd + s.Pixels;
  std::string f = "BM";
  // The file header is 14 bytes long. With a 40-byte header and two colours the pixels start at 14
  // + 40 + 8 = 62.
  const uint32_t off = s.OffBits ? s.OffBits : uint32_t(14 + hd.size());
  Put32(f, uint32_t(14 + hd.size() + s.Pixels.size()));
  Put32(f, 0);
  Put32(f, off);
  return f + hd + s.Pixels;
}

// Outcome of one decode. Mask stays null when the decoder produced no alpha.
struct Read {
  bool Aborted = false;
  std::unique_ptr<TIEMask> Mask;
};

// Runs the reader over bytes held in memory. The reader reports failure through the Aborting flag
// rather than a return value, so the flag is copied into the result before the local it lives in
// goes away.
Read Decode(const std::string& bytes, TIEBitmap& bmp, TIOParamsVals& p, bool noFileHeader = false,
            bool preview = false, int64_t size = 0) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end of the data, and the reader has to start at the first
  // byte.
  s.SetPosition(0);
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  Read r;
  DecodeBMPStream(s, &bmp, size, p, pr, preview, noFileHeader, r.Mask, false);
  r.Aborted = ab;
  return r;
}

// Packs a pixel as 0xRRGGBB, the same form as BmpSpec::Palette, so the two can be compared
// directly.
uint32_t Px(TIEBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.GetPixels(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Rows of a small picture, each padded to 4 bytes.
std::string Rows(std::initializer_list<std::string> rows) {
  std::string s;
  for (std::string r : rows) {
    // Rounds up to a multiple of 4: 1 byte becomes 4, and 6 bytes become (6 + 3) / 4 * 4 = 8.
    r.resize((r.size() + 3) / 4 * 4, '\0');
    s += r;
  }
  return s;
}
// Builds the string from numbers, so zero bytes inside it are kept and values above 127 need no
// casts at the call.
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

// With default parameters the palette decides the decoded format: pure black and white in either
// order gives ie1g, any other pair tried here gives ie24RGB. The pixels are compared as colours,
// so an inverted palette must still show the right ones.
TEST(BmpCodec, OneBitPalettes) {
  // Row bytes 0b10100000: pixels set, clear, set.
  struct Case {
    const char* What;
    std::vector<uint32_t> Palette;
    TIEPixelFormat Format;
    uint32_t Set, Clear;
  } cases[] = {
      {"black, white: bits as they are", {0x000000, 0xFFFFFF}, ie1g, 0xFFFFFF, 0x000000},
      {"white, black: bits inverted, a set bit is white", {0xFFFFFF, 0x000000}, ie1g, 0x000000, 0xFFFFFF},
      {"two colours keep their colours", {0xFF0000, 0x0000FF}, ie24RGB, 0x0000FF, 0xFF0000},
      {"black and gray", {0x000000, 0x808080}, ie24RGB, 0x808080, 0x000000},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.W = 3;
    s.Bits = 1;
    s.Palette = c.Palette;
    s.ClrUsed = 2;
    s.Pixels = Rows({B({0xA0})});
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted) << c.What;
    EXPECT_EQ(bmp.PixelFormat(), c.Format) << c.What;
    EXPECT_EQ(Px(bmp, 0, 0), c.Set) << c.What;
    EXPECT_EQ(Px(bmp, 1, 0), c.Clear) << c.What;
    EXPECT_EQ(Px(bmp, 2, 0), c.Set) << c.What;
  }
}

// Narrow fields widen by repeating their bits. 0x4210 holds 16 (binary 10000) in each 5-bit field,
// which becomes 10000100, or 0x84. With 4-4-4 masks 0x0F80 splits into 15, 8 and 0, giving 0xFF,
// 0x88 and 0x00.
TEST(BmpCodec, SixteenBitFields) {
  // One pixel, value v, through the masks of each case.
  struct Case {
    const char* What;
    uint32_t HeaderSize, Comp;
    std::vector<uint32_t> Masks;
    uint16_t Value;
    uint32_t Want;
  } cases[] = {
      {"5-5-5 default", 40, 0, {}, 0x7C00, 0xFF0000},
      {"5-5-5 mid values scale to 8 bits", 40, 0, {}, 0x4210, 0x848484},
      {"5-6-5 after the header", 40, 3, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0x00FF00},
      {"5-6-5 blue", 40, 3, {0xF800, 0x07E0, 0x001F}, 0x001F, 0x0000FF},
      {"blue above red (narrow red mask at the bottom)", 40, 3, {0x001F, 0x07E0, 0xF800}, 0x001F, 0xFF0000},
      {"4-4-4 narrow masks", 40, 3, {0x0F00, 0x00F0, 0x000F}, 0x0F80, 0xFF8800},
      {"masks inside a 56-byte header", 56, 3, {0xF800, 0x07E0, 0x001F, 0}, 0xF800, 0xFF0000},
      {"masks inside a 124-byte header", 124, 3, {0x001F, 0x03E0, 0x7C00, 0}, 0x001F, 0xFF0000},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.HeaderSize = c.HeaderSize;
    s.Bits = 16;
    s.Comp = c.Comp;
    s.Masks = c.Masks;
    std::string px;
    Put16(px, c.Value);
    s.Pixels = Rows({px});
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted) << c.What;
    EXPECT_EQ(Px(bmp, 0, 0), c.Want) << c.What;
  }
}

TEST(BmpCodec, SixteenBitGray) {
  BmpSpec s;
  s.W = 2;
  s.Bits = 16;
  s.Comp = 3;
  // A first mask of all ones with the other two 0 is read as 16-bit gray, not as red alone.
  s.Masks = {0xFFFFFFFF, 0, 0};
  std::string px;
  Put16(px, 0x1234);
  Put16(px, 0xFF00);
  s.Pixels = Rows({px});
  TIEBitmap bmp;
  TIOParamsVals p;
  // The native format keeps all 16 bits. The second decode below leaves this off and gets the high
  // byte in all three channels: 0x1234 becomes 0x121212.
  p.IsNativePixelFormat = true;
  ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted);
  ASSERT_EQ(bmp.PixelFormat(), ie16g);
  EXPECT_EQ(bmp.GetPixels_ie16g(0, 0), 0x1234);
  TIEBitmap rgb;
  TIOParamsVals q;
  ASSERT_FALSE(Decode(MakeBmp(s), rgb, q).Aborted);
  EXPECT_EQ(Px(rgb, 0, 0), 0x121212u);
  EXPECT_EQ(Px(rgb, 1, 0), 0xFFFFFFu);
}

TEST(BmpCodec, AlphaOf32Bits) {
  // Top-down 2 x 2: alpha 10, 20 in the top row, 30, 40 below.
  BmpSpec s;
  s.W = 2;
  s.H = -2;
  s.Bits = 32;
  // Each pixel is blue, green, red, alpha. The first four bytes therefore read as colour 0x030201
  // with alpha 10.
  s.Pixels = B({1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 11, 12, 13, 40});
  TIEBitmap bmp;
  TIOParamsVals p;
  Read r = Decode(MakeBmp(s), bmp, p);
  ASSERT_FALSE(r.Aborted);
  ASSERT_TRUE(r.Mask);
  EXPECT_EQ(Px(bmp, 0, 0), 0x030201u);
  EXPECT_EQ(r.Mask->GetPixel(0, 0), 10);
  EXPECT_EQ(r.Mask->GetPixel(1, 0), 20);
  EXPECT_EQ(r.Mask->GetPixel(0, 1), 30);
  EXPECT_EQ(Px(bmp, 1, 1), 0x0D0C0Bu);
  EXPECT_EQ(r.Mask->GetPixel(1, 1), 40);
  // All 0 or all 255: no mask.
  for (int a : {0, 255}) {
    // Rewrites the fourth byte of each of the four pixels and leaves the colours alone.
    for (int k = 0; k < 4; ++k) s.Pixels[size_t(4 * k + 3)] = char(a);
    TIEBitmap b2;
    TIOParamsVals p2;
    Read r2 = Decode(MakeBmp(s), b2, p2);
    EXPECT_FALSE(r2.Aborted);
    EXPECT_FALSE(r2.Mask) << a;
  }
}

// Bit fields with an alpha mask in a 124-byte header: ImageMagick's 4-4-4-4 file and a
// 10-10-10-2 one built by a script, against the files' samples (each field repeated to 8
// bits: neither ImageMagick nor PIL reads these layouts exactly).
TEST(BmpCodec, AlphaMasksOfBitFields) {
  testsupport::TempDir dir;
  ASSERT_TRUE(rasteroracle::MakeFixtures(dir, "bmp"));
  for (const char* name : {"argb4444", "rgb10a2"}) {
    SCOPED_TRACE(name);
    const std::string bytes = imagingtest::ReadFile(dir.File(std::string(name) + ".bmp"));
    TIEBitmap bmp;
    TIOParamsVals p;
    Read r = Decode(bytes, bmp, p);
    ASSERT_FALSE(r.Aborted);
    ASSERT_TRUE(r.Mask);
    // Compares colours and mask together against the reference reading; 0 means that no sample
    // differs.
    EXPECT_EQ(rasteroracle::Differences(bmp, r.Mask.get(), rasteroracle::ReadingOf(dir, name)), 0);
    // Asked to ignore alpha: the colours alone.
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    std::atomic<bool> ab{false};
    TProgressRec pr;
    pr.Aborting = &ab;
    std::unique_ptr<TIEMask> none;
    TIEBitmap plain;
    TIOParamsVals q;
    // The reader is called directly because the Decode helper fixes the last argument, which drops
    // alpha, to false.
    DecodeBMPStream(s, &plain, 0, q, pr, false, false, none, true);
    EXPECT_FALSE(ab);
    EXPECT_FALSE(none);
    EXPECT_EQ(Px(plain, 3, 4), Px(bmp, 3, 4));
  }
}

TEST(BmpCodec, PaletteCountsAndIndices) {
  // biClrUsed 300 counts as 0: 256 colours for 8 bits; an index past a short table is black.
  BmpSpec s;
  s.W = 2;
  s.Bits = 8;
  s.ClrUsed = 300;
  // A gray ramp makes the index visible in the colour: index 200 must come out as 0xC8C8C8.
  for (uint32_t k = 0; k < 256; ++k) s.Palette.push_back(k * 0x010101);
  s.Pixels = Rows({B({5, 200})});
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted);
  EXPECT_EQ(p.ColorMapCount(), 256);
  EXPECT_EQ(Px(bmp, 1, 0), 0xC8C8C8u);
  // The copy keeps pixel indices 5 and 200 while its table shrinks to two entries, so both point
  // past the end. Neither table colour is black, so a black pixel cannot have come from the table.
  BmpSpec t = s;
  t.ClrUsed = 2;
  t.Palette = {0x112233, 0x445566};
  TIEBitmap b2;
  TIOParamsVals p2;
  ASSERT_FALSE(Decode(MakeBmp(t), b2, p2).Aborted);
  EXPECT_EQ(p2.ColorMapCount(), 2);
  EXPECT_EQ(Px(b2, 0, 0), 0u);
  // The native form keeps the indices and the palette.
  TIEBitmap b3;
  TIOParamsVals p3;
  p3.IsNativePixelFormat = true;
  ASSERT_FALSE(Decode(MakeBmp(s), b3, p3).Aborted);
  ASSERT_EQ(b3.PixelFormat(), ie8p);
  EXPECT_EQ(b3.GetPixels_ie8(1, 0), 200);
}

// In RLE a pair (count, value) is a run, and a count of 0 introduces an escape: 0 ends the line, 1
// ends the bitmap, 2 moves by dx and dy, 3 or more copies literal pixels. In the delta case the
// bottom row gets index 3 at x 0, then the move of 1, 1 leads to x 2 in the row above, where 9 is
// written.
TEST(BmpCodec, RleRules) {
  std::vector<uint32_t> pal;
  // The sixteen colours are all different, so a colour identifies its index. Entry 0 is 0x000007
  // rather than black, which tells skipped pixels drawn with index 0 from ones left black.
  for (uint32_t k = 0; k < 16; ++k) pal.push_back(0x100000 * k + 7);
  struct Case {
    const char* What;
    uint16_t Bits;
    uint32_t Comp;
    int32_t W, H;
    std::string Code;
    std::vector<std::vector<int>> Want;  // rows from the top: palette indices
  } cases[] = {
      {"RLE8 run past the row's end keeps writing the last column", 8, 1, 3, 1, B({2, 1, 3, 5, 0, 1}), {{1, 1, 5}}},
      {"RLE4 run past the row's end is dropped", 4, 2, 3, 1, B({2, 0x11, 3, 0x55, 0, 1}), {{1, 1, 5}}},
      {"RLE8 absolute run padded", 8, 1, 3, 1, B({0, 3, 4, 5, 6, 0, 0, 1}), {{4, 5, 6}}},
      {"RLE4 absolute run, nibbles high first", 4, 2, 3, 1, B({0, 3, 0x45, 0x60, 0, 1}), {{4, 5, 6}}},
      {"delta skips pixels: they are index 0", 8, 1, 3, 2, B({1, 3, 0, 2, 1, 1, 1, 9, 0, 1}), {{0, 0, 9}, {3, 0, 0}}},
      {"end of line moves up a row", 8, 1, 2, 2, B({2, 4, 0, 0, 2, 6, 0, 1}), {{6, 6}, {4, 4}}},
  };
  for (const Case& c : cases) {
    BmpSpec s;
    s.W = c.W;
    s.H = c.H;
    s.Bits = c.Bits;
    s.Comp = c.Comp;
    s.Palette = pal;
    s.ClrUsed = 16;
    // The codes go in without Rows: compressed rows have no 4-byte padding, and added zeros would
    // be read as escapes.
    s.Pixels = c.Code;
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted) << c.What;
    // Want lists rows from the top, while the codes draw from the bottom row up.
    for (size_t y = 0; y < c.Want.size(); ++y)
      for (size_t x = 0; x < c.Want[y].size(); ++x)
        EXPECT_EQ(Px(bmp, int32_t(x), int32_t(y)), pal[size_t(c.Want[y][x])]) << c.What << " " << x << "," << y;
  }
}

TEST(BmpCodec, RleBlockBoundedByTheBytesThere) {
  // biSizeImage claims 4 GB and the file header gives no size: the block is what is there.
  BmpSpec s;
  s.W = 2;
  s.Bits = 8;
  s.Comp = 1;
  s.Palette = {0x000000, 0xABCDEF};
  s.ClrUsed = 2;
  s.SizeImage = 0xFFFFFF00u;
  s.Pixels = B({2, 1, 0, 1});
  std::string f = MakeBmp(s);
  // Bytes 2 to 5 hold the total size in the file header. Clearing them leaves the reader no size
  // field to bound the block with.
  f[2] = f[3] = f[4] = f[5] = 0;
  TIEBitmap bmp;
  TIOParamsVals p;
  ASSERT_FALSE(Decode(f, bmp, p).Aborted);
  EXPECT_EQ(Px(bmp, 1, 0), 0xABCDEFu);
}

// The lengths run from the 16-byte header, which ends right after the bit count, to the 124-byte
// one. Pixel offset and palette entry size depend on the form, so a header misread by a few bytes
// would shift the colours.
TEST(BmpCodec, HeaderForms) {
  // The same 2 x 1 24-bit picture behind each header form.
  for (uint32_t hs : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    BmpSpec s;
    s.HeaderSize = hs;
    s.W = 2;
    s.Pixels = Rows({B({1, 2, 3, 4, 5, 6})});
    TIEBitmap bmp;
    TIOParamsVals p;
    ASSERT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted) << hs;
    EXPECT_EQ(Px(bmp, 1, 0), 0x060504u) << hs;
    EXPECT_EQ(p.BMP_Version, hs == 12 ? ioBMP_BMOS2V1 : hs == 64 ? ioBMP_BMOS2V2 : hs == 40 ? ioBMP_BM3 : ioBMP_BM);
    // Without its file header, as a resource.
    s.FileHeader = false;
    // Fresh objects keep results of the first decode from standing in for the second.
    TIEBitmap b2;
    TIOParamsVals p2;
    ASSERT_FALSE(Decode(MakeBmp(s), b2, p2, true).Aborted) << hs;
    EXPECT_EQ(Px(b2, 0, 0), 0x030201u) << hs;
  }
}

TEST(BmpCodec, ZeroWidthFillsTheParametersOnly) {
  BmpSpec s;
  s.W = 0;
  s.H = 5;
  TIEBitmap bmp;
  // The 3 x 3 size set beforehand shows whether the decoder touched the bitmap: its width must
  // still be 3 at the end.
  bmp.Allocate(3, 3, ie24RGB);
  TIOParamsVals p;
  EXPECT_FALSE(Decode(MakeBmp(s), bmp, p).Aborted);
  EXPECT_EQ(p.Height, 5);
  EXPECT_EQ(bmp.Width(), 3);
}

TEST(BmpCodec, BadInputAborts) {
  // A small valid 8-bit picture. The cases start from it and change little, so that the abort can
  // be put down to the change.
  auto base = [] {
    BmpSpec s;
    s.W = 2;
    s.H = 2;
    s.Bits = 8;
    s.Palette = {0, 0xFFFFFF};
    s.ClrUsed = 2;
    s.Pixels = Rows({B({0, 1}), B({1, 0})});
    return s;
  };
  struct Case {
    const char* What;
    std::string Bytes;
  };
  std::vector<Case> cases;
  // Applies the change to a fresh base, so no case carries over what an earlier one altered.
  auto add = [&](const char* what, std::function<void(BmpSpec&)> f) {
    BmpSpec s = base();
    f(s);
    cases.push_back({what, MakeBmp(s)});
  };
  add("2 bits", [](BmpSpec& s) { s.Bits = 2; });
  add("1-bit RLE", [](BmpSpec& s) { s.Bits = 1, s.Comp = 1; });
  add("8-bit RLE4", [](BmpSpec& s) { s.Comp = 2; });
  add("JPEG data", [](BmpSpec& s) { s.Bits = 24, s.Comp = 4; });
  add("PNG data", [](BmpSpec& s) { s.Bits = 0, s.Comp = 5; });
  add("64 bits", [](BmpSpec& s) { s.Bits = 64; });
  add("width near 2^31", [](BmpSpec& s) { s.W = 0x7FFFFFF0; });
  add("height near 2^31", [](BmpSpec& s) { s.H = 0x7FFFFFF0; });
  // The magnitude of -2^31 does not fit in int32_t, so the row count cannot be had by plain 32-bit
  // negation.
  add("height -2^31", [](BmpSpec& s) { s.H = INT32_MIN; });
  add("negative width", [](BmpSpec& s) { s.W = -2; });
  // The whole file is 14 + 40 + 8 + 8 = 70 bytes long.
  add("offset past the end", [](BmpSpec& s) { s.OffBits = 100000; });
  // Two padded rows take 8 bytes. Five leave the second row with a single byte.
  add("rows cut short", [](BmpSpec& s) { s.Pixels.resize(5); });
  // The run of two fills the bottom row, then the data stops with the top row still undrawn and no
  // end code.
  add("RLE cut before the last row", [](BmpSpec& s) { s.Comp = 1, s.Pixels = B({2, 1}); });
  BmpSpec z = base();
  std::string f = MakeBmp(z);
  std::string h0 = f;
  // The info header's size field starts at byte 14, right behind the file header.
  h0[14] = h0[15] = h0[16] = h0[17] = 0;
  cases.push_back({"header size 0", h0});
  std::string h31 = f;
  h31[14] = h31[15] = h31[16] = 0;
  // Byte 17 is the highest of the little-endian field, so 0x80 there makes 0x80000000, which is
  // negative if taken as signed.
  h31[17] = char(0x80);
  cases.push_back({"header size 2^31", h31});
  cases.push_back({"not BM", "XM" + f.substr(2)});
  // 30 bytes hold the file header and 16 bytes of an info header that claims 40.
  cases.push_back({"cut in the header", f.substr(0, 30)});
  cases.push_back({"empty", ""});
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals p;
    EXPECT_TRUE(Decode(c.Bytes, bmp, p).Aborted) << c.What;
  }
}

// ---- the writer ----

std::string Encode(TIEBitmap& b, TIOParamsVals& p, bool saveAlpha = false, bool* aborted = nullptr) {
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  EncodeBMPStream(s, &b, p, saveAlpha, pr);
  // A caller that passes aborted judges the flag itself. For the others an abort counts as a test
  // failure here.
  if (aborted) *aborted = ab;
  else EXPECT_FALSE(ab);
  return MemBytes(s);
}

// A picture of few colours (so that palettes hold it exactly), with runs and noise.
void FewColours(TIEBitmap& b, int32_t w, int32_t h, int32_t colours) {
  b.Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The terms are never negative, so k stays within 0 to colours - 1. The x / 7 term gives
      // runs for RLE to pack, and the product term breaks them up.
      const int32_t k = (x / 7 + y * 3 + (x * y) % 5) % colours;
      // The casts wrap modulo 256. As 37 is odd, k * 37 still differs for every k below 256, so
      // different k give different colours.
      b.SetPixels(x, y, MakeRGB(uint8_t(k * 37), uint8_t(255 - k * 11), uint8_t(k * 90)));
    }
}

TEST(BmpCodec, WriterLayoutsReadBack) {
  struct Case {
    const char* What;
    int32_t Bps, Spp, Colours;
    TIOBMPVersion Version;
    TIOBMPCompression Comp;
    // Bit count expected in the written header.
    uint16_t Bits;
  } cases[] = {
      {"24 bits", 8, 3, 200, ioBMP_BM3, ioBMP_UNCOMPRESSED, 24},
      {"24 bits OS/2 core", 8, 3, 200, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 24},
      {"24 bits 64-byte header", 8, 3, 200, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 24},
      {"8 bits", 8, 1, 200, ioBMP_BM3, ioBMP_UNCOMPRESSED, 8},
      {"8 bits RLE", 8, 1, 200, ioBMP_BM3, ioBMP_RLE, 8},
      {"8 bits core", 8, 1, 200, ioBMP_BMOS2V1, ioBMP_RLE, 8},
      {"4 bits", 4, 1, 16, ioBMP_BM3, ioBMP_UNCOMPRESSED, 4},
      {"4 bits RLE", 4, 1, 16, ioBMP_BM, ioBMP_RLE, 4},
      {"1 bit of two colours", 1, 1, 2, ioBMP_BM3, ioBMP_UNCOMPRESSED, 1},
  };
  for (const Case& c : cases) {
    // At 24 bits, widths 1, 2 and 3 need 1, 2 and 3 padding bytes. Odd widths leave half a byte
    // over at 4 bits, and 301 is more than the 255 pixels one RLE run can hold.
    for (int32_t w : {1, 2, 3, 17, 301}) {
      TIEBitmap src;
      FewColours(src, w, 5, c.Colours);
      TIOParamsVals p;
      p.BitsPerSample = c.Bps;
      p.SamplesPerPixel = c.Spp;
      p.BMP_Version = c.Version;
      p.BMP_Compression = c.Comp;
      const std::string f = Encode(src, p);
      const uint32_t hs = uint8_t(f[14]);
      // The bit count lies 10 bytes into the core header and 14 into the others, after the 14
      // bytes of the file header: 24 or 28.
      EXPECT_EQ(uint8_t(f[hs == 12 ? 24 : 28]), c.Bits) << c.What;
      TIEBitmap back;
      TIOParamsVals q;
      ASSERT_FALSE(Decode(f, back, q).Aborted) << c.What << " " << w;
      ASSERT_EQ(back.Width(), w);
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(Px(back, x, y), Px(src, x, y)) << c.What << " " << w << " at " << x << "," << y;
    }
  }
}

// Whatever a bitmap's storage holds past its pixels (new storage is not cleared), the rows
// written hold zeros after the last pixel: the same picture gives the same file.
TEST(BmpCodec, WriterPadsRowsWithZeros) {
  struct Case {
    TIEPixelFormat Format;
    int32_t Bps, Spp, Bits;
  } cases[] = {{ie1g, 1, 1, 1}, {ie8p, 4, 1, 4}, {ie8p, 8, 1, 8}, {ie24RGB, 8, 3, 24}};
  for (const Case& c : cases) {
    for (int32_t w : {1, 5, 7, 9, 33}) {
      TIEBitmap src;
      ASSERT_TRUE(src.Allocate(w, 3, c.Format));
      // Fills the whole storage row, including what lies past the last pixel, so any stray bits
      // copied to the file show up as ones.
      for (int32_t y = 0; y < 3; ++y) std::memset(src.ScanLine(y), 0xFF, size_t(src.Rowlen()));
      // Indices of 0 to 2 fit the 4-bit layout as well. Just the w pixels are rewritten, so the
      // bytes after them keep 0xFF.
      if (c.Format == ie8p)
        for (int32_t y = 0; y < 3; ++y)
          for (int32_t x = 0; x < w; ++x) src.ScanLine(y)[x] = uint8_t((x + y) % 3);
      TIOParamsVals p;
      p.BitsPerSample = c.Bps;
      p.SamplesPerPixel = c.Spp;
      const std::string f = Encode(src, p);
      const uint32_t off = uint8_t(f[10]) | uint8_t(f[11]) << 8;
      // Rows are rounded up to 32 bits. Width 5 at 4 bits uses 20 bits, so the row takes 4 bytes
      // and bits 20 to 31 must be 0.
      const int64_t used = int64_t(w) * c.Bits, rowLen = (used + 31) / 32 * 4;
      ASSERT_EQ(int64_t(f.size()), off + 3 * rowLen) << c.Bits << " bits, width " << w;
      // Bits are counted from the highest of each byte, the order in which pixels are packed, so
      // the check also covers a partly used last byte.
      for (int32_t y = 0; y < 3; ++y)
        for (int64_t bit = used; bit < rowLen * 8; ++bit)
          ASSERT_EQ((uint8_t(f[size_t(off + y * rowLen + bit / 8)]) >> (7 - bit % 8)) & 1, 0)
              << c.Bits << " bits, width " << w << ", row " << y << ", bit " << bit;
    }
  }
}

TEST(BmpCodec, WriterFields) {
  TIEBitmap src;
  // With one colour k is 0 everywhere, so the row is a single run of 300 equal pixels.
  FewColours(src, 300, 1, 1);
  TIOParamsVals p;
  p.SamplesPerPixel = 1;
  p.BMP_Compression = ioBMP_RLE;
  const std::string f = Encode(src, p);
  // A row of 300 equal pixels: runs of 255 and 45, end of line, end of bitmap.
  const uint32_t off = uint8_t(f[10]) | uint8_t(f[11]) << 8;
  EXPECT_EQ(f.substr(off), B({255, 0, 45, 0, 0, 0, 0, 1}));
  // Byte 30 is the compression field: 14 for the file header plus 16.
  EXPECT_EQ(uint8_t(f[30]), 1);  // RLE8
  // biClrImportant 2^(bits mod 32); the OS/2 core header: 26 bytes and no table for 24 bits.
  TIOParamsVals p24;
  const std::string g = Encode(src, p24);
  // The field is at 14 + 36 = 50. For 24 bits its value is 2^24 = 16777216.
  EXPECT_EQ(uint8_t(g[50]) | uint8_t(g[51]) << 8 | uint8_t(g[52]) << 16 | uint8_t(g[53]) << 24, 16777216);
  TIOParamsVals pc;
  pc.BMP_Version = ioBMP_BMOS2V1;
  const std::string h = Encode(src, pc);
  EXPECT_EQ(uint8_t(h[10]), 26);
  // 300 pixels of 3 bytes make 900, already a multiple of 4, so the row has no padding.
  EXPECT_EQ(h.size(), 26u + 900u);
  // A size the core header cannot hold: nothing written, Aborting.
  TIEBitmap wide;
  // The core header stores the width in 16 bits, so 65535 is the most it can express.
  wide.Allocate(70000, 1, ie1g);
  bool aborted = false;
  TIOParamsVals pw;
  pw.BMP_Version = ioBMP_BMOS2V1;
  EXPECT_TRUE(Encode(wide, pw, false, &aborted).empty());
  EXPECT_TRUE(aborted);
}

TEST(BmpCodec, WriterAlpha) {
  TIEBitmap src;
  FewColours(src, 3, 2, 50);
  // One pixel differs from the rest, so the mask read back must show 77 there and 255 beside it.
  // That also proves the position survives the bottom-up storage.
  src.AlphaChannel()->SetPixels_ie8(1, 0, 77);
  src.AlphaChannel()->SetFull(false);
  TIOParamsVals p;
  const std::string f = Encode(src, p, true);
  TIEBitmap back;
  TIOParamsVals q;
  Read r = Decode(f, back, q);
  ASSERT_FALSE(r.Aborted);
  ASSERT_TRUE(r.Mask);
  EXPECT_EQ(r.Mask->GetPixel(1, 0), 77);
  EXPECT_EQ(r.Mask->GetPixel(0, 0), 255);
  // Without SaveAlpha every fourth byte is 255: no mask comes back.
  TIOParamsVals p2;
  TIEBitmap b2;
  TIOParamsVals q2;
  // The source still has its alpha channel here, so the missing mask is due to the saveAlpha
  // argument alone.
  EXPECT_FALSE(Decode(Encode(src, p2, false), b2, q2).Mask);
}

}  // namespace

}  // namespace bmp_codec_test
