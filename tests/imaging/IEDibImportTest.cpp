// DIB import: BMP files by ImageMagick and by hand decoded as python3-pil reads them, the
// YUV formats and the row converters against models, the edge cases as tables, and
// malformed DIBs (short, huge, wrong tables and masks) refused without reading outside.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_dib_import_test {

namespace {

// Reads the file as raw bytes. A file that can't be opened gives an empty string, which the
// callers notice by their size checks or because std::stoi throws on empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Overwrites four bytes in place, low byte first, so the string must already reach at + 4. For
// example 0xF800 is stored as 00 F8 00 00.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}

// A 40-byte header followed by Extra (table or masks) and Data.
std::string Dib(int32_t w, int32_t h, uint16_t bits, uint32_t comp, const std::string& extra, const std::string& data,
                uint32_t clrUsed = 0) {
  // The zero fill stands for the header fields not set below. Nothing here pads or checks the
  // data, so a caller passes rows already filled up to multiples of 4 bytes, or leaves them short
  // on purpose.
  std::string s(40, '\0');
  Put32(s, 0, 40);
  Put32(s, 4, uint32_t(w));
  // A negative height goes in as its two's complement, which is how a DIB marks rows stored from
  // the top down.
  Put32(s, 8, uint32_t(h));
  Put16(s, 12, 1);
  Put16(s, 14, bits);
  Put32(s, 16, comp);
  // 0 means a full table of 2^bits entries for the indexed depths, so a shorter table has to be
  // declared here.
  Put32(s, 32, clrUsed);
  return s + extra + data;
}

// Takes red first but stores blue, green, red and a zero byte, the order of a DIB colour table.
// The brace form keeps the zero byte, which a C string would lose.
std::string Entry(uint8_t r, uint8_t g, uint8_t b) { return std::string{char(b), char(g), char(r), '\0'}; }

// The first letter lands in the lowest byte, so "YUY2" becomes 0x32595559. The uint8_t casts keep
// a char above 127 from spreading its sign over the higher bytes.
uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// RGB bytes (r, g, b) of the bitmap, top row first.
std::string RGBOf(TIEBitmap& B) {
  // The result has 3 x width x height bytes without row padding. Going through GetPixels lets a
  // 1-bit bitmap be compared in the same form as a 24-bit one.
  std::string out;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) {
      const TRGB c = B.GetPixels(x, y);
      out += {char(c.r), char(c.g), char(c.b)};
    }
  return out;
}

// Passes no separate pixel pointer, so the pixels are taken from behind the header and its masks
// or table. The result is the header's bit count, or 0 when the DIB is refused.
uint16_t Import(const std::string& dib, TIEBitmap& B) { return CopyDIBToIEBitmap(dib.data(), dib.size(), &B); }

}  // namespace

TEST(IEDibImport, BmpFilesDecodeAsPilReadsThem) {
  testsupport::TempDir dir;
  int status = 0;
  // The script fills the directory with a .bmp, a .bits and, for the decoded cases, an .rgb file
  // per name. Its error output is merged in so that a failed run shows its reason in the assertion
  // below.
  const std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/dib_oracle.py bmp " + dir.File("") + " 2>&1",
                                                  status);
  ASSERT_EQ(status, 0) << out;
  struct Case {
    const char* name;
    uint16_t bits;
    bool g6 = false;  // 16 bits: a 6-bit green field
  };
  // Run-length encoded data is not decoded: refused, the bitmap unchanged.
  {
    const std::string rle = ReadAll(dir.File("rle8.bmp"));
    ASSERT_EQ(std::stoi(ReadAll(dir.File("rle8.bits"))), 8);
    // Offset 30 is the 14-byte file header plus 16, the place of the compression field in the DIB
    // header.
    ASSERT_EQ(rle[30], 1);  // BI_RLE8
    // Starts with a known size, so that a refusal which still touched the bitmap would show.
    TIEBitmap B(2, 2, ie8g);
    EXPECT_EQ(Import(rle.substr(14), B), 0);
    EXPECT_EQ(B.Width(), 2);
  }
  // Colour tables at 16 and 24 bits lie between the header (and masks) and the pixels;
  // 32-bit bit fields put each colour where its mask says.
  for (const Case& c : {Case{"m1", 1}, Case{"p4", 4}, Case{"p8", 8}, Case{"t24", 24}, Case{"b555", 16},
                        Case{"b565", 16, true}, Case{"x32", 32}, Case{"td24", 24}, Case{"h24", 24}, Case{"h555", 16},
                        Case{"h565", 16, true}, Case{"xbgr32", 32}, Case{"rgbx32", 32}, Case{"r10", 32}}) {
    SCOPED_TRACE(c.name);
    const std::string file = ReadAll(dir.File(std::string(c.name) + ".bmp"));
    // 54 bytes are the file header (14) and the smallest DIB header (40). The fixed offsets read
    // below rely on this.
    ASSERT_GT(file.size(), 54u);
    ASSERT_EQ(std::stoi(ReadAll(dir.File(std::string(c.name) + ".bits"))), c.bits);  // what the writer chose
    // A DIB in memory begins at the info header, so the 14 bytes of the file header are dropped.
    const std::string dib = file.substr(14);
    TIEBitmap B;
    // The return value is the depth of the source, not of the bitmap: a 4-bit DIB returns 4
    // although it becomes 24-bit RGB.
    EXPECT_EQ(Import(dib, B), c.bits);
    EXPECT_EQ(B.PixelFormat(), c.bits == 1 ? ie1g : ie24RGB);
    EXPECT_EQ(B.Width(), 13);
    EXPECT_EQ(B.Height(), 7);
    const std::string pil = ReadAll(dir.File(std::string(c.name) + ".rgb"));
    if (c.bits == 16) {
      // PIL widens 5- and 6-bit fields to the full 0..255; the import shifts them up (pure
      // red 0xF800 is 248): the same field values.
      const bool g6 = c.g6;
      const std::string ours = RGBOf(B);
      ASSERT_EQ(ours.size(), pil.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        const int bitsOf = (i % 3 == 1 && g6) ? 6 : 5;
        // Undoes PIL's widening by rounding back to the field, then shifts as the import does. For
        // a 5-bit field of 16, PIL gives 132; 132 x 31 / 255 is 16.05, so the field is 16 and the
        // expected byte 16 << 3 = 128.
        const int field = int(std::lround(uint8_t(pil[i]) * ((1 << bitsOf) - 1) / 255.0));
        ASSERT_EQ(uint8_t(ours[i]), field << (8 - bitsOf)) << i;
      }
    } else {
      EXPECT_EQ(RGBOf(B), pil);
    }
    // The same pixels handed over apart from the header.
    const uint32_t off = uint8_t(file[10]) | uint32_t(uint8_t(file[11])) << 8;
    TIEBitmap B2;
    // The two low bytes of the file's pixel offset are enough for images of 13 x 7. The result
    // must be the same whether the pixels are found behind the header or given by pointer.
    EXPECT_EQ(CopyDIBToIEBitmap(dib.data(), dib.size(), &B2, file.data() + off, file.size() - off), c.bits);
    EXPECT_EQ(RGBOf(B2), RGBOf(B));
  }
}

TEST(IEDibImport, EdgeCases) {
  // A 4-bit DIB of width 5 converts all five pixels of each row.
  {
    std::string table;
    // Each entry differs in all three colours, so a wrong index or swapped channels can't pass
    // unnoticed.
    for (int i = 0; i < 16; ++i) table += Entry(uint8_t(i * 16), uint8_t(255 - i), uint8_t(i));
    // The high nibble is the left pixel: the indices are 0, 1, 2, 3, 4, and the F is the unused
    // half of the third byte. The fourth byte pads the row.
    const std::string row = {char(0x01), char(0x23), char(0x4F), '\0'};
    TIEBitmap B;
    ASSERT_EQ(Import(Dib(5, 1, 4, 0, table, row), B), 4);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(B.GetPixels_ie24RGB(x, 0), MakeRGB(uint8_t(x * 16), uint8_t(255 - x), uint8_t(x)));
  }
  // An IYU2 DIB of width 3: three pixels per row, the next row 9 bytes later.
  {
    std::string data;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) data += {char(128), char(16 + 70 * y + 20 * x), char(128)};
    TIEBitmap B;
    ASSERT_EQ(Import(Dib(3, 2, 24, FourCC("IYU2"), "", data), B), 24);
    // Luma is the middle byte of each three and chroma is neutral at 128. Row 0 of the bitmap is
    // the first stored row although the height is positive, unlike the uncompressed RGB formats,
    // which start at the bottom.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(B.GetPixels_ie24RGB(x, y), IEYUVToRGB(16 + 70 * y + 20 * x, 128, 128));
  }
  // A 1-bit DIB whose table starts with white gives inverted bits; black first keeps them.
  for (bool whiteFirst : {true, false}) {
    const std::string table = whiteFirst ? Entry(255, 255, 255) + Entry(0, 0, 0) : Entry(0, 0, 0) + Entry(255, 255, 255);
    TIEBitmap B;
    // 0xA0 is 10100000, so pixel 0 has index 1 and pixel 1 has index 0. With white first, index 1
    // means black and the stored bit must come out cleared.
    ASSERT_EQ(Import(Dib(8, 1, 1, 0, table, std::string{char(0xA0), 0, 0, 0}), B), 1);
    EXPECT_EQ(B.GetPixels_ie1g(0, 0), !whiteFirst);
    EXPECT_EQ(B.GetPixels_ie1g(1, 0), whiteFirst);
  }
  // 16-bit bit fields F800/07E0/001F: pure red 0xF800 is (248, 0, 0).
  {
    std::string masks(12, '\0');
    Put32(masks, 0, 0xF800);
    Put32(masks, 4, 0x07E0);
    Put32(masks, 8, 0x001F);
    TIEBitmap B;
    // The pixel 0xF800 is stored low byte first and followed by two padding bytes. Its red field
    // is 31, and 31 << 3 gives 248.
    ASSERT_EQ(Import(Dib(1, 1, 16, 3, masks, std::string{'\0', char(0xF8), 0, 0}), B), 16);
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), MakeRGB(248, 0, 0));
  }
  // Luma runs from 16 for black to 235 for white, and these two ends must reach exactly 0 and 255.
  EXPECT_EQ(IEYUVToRGB(16, 128, 128), MakeRGB(0, 0, 0));
  EXPECT_EQ(IEYUVToRGB(235, 128, 128), MakeRGB(255, 255, 255));
  std::vector<uint8_t> src(40), dst(40);
  // The returned length is the bytes written to the destination: 10 pixels x 3, without padding.
  EXPECT_EQ(ConvertRowBitDepth(src.data(), dst.data(), 32, nullptr, {}, 10, 24), 30);
  // A negative height is a top-down DIB: the first stored row is the top one.
  {
    const std::string rows = std::string{char(1), char(2), char(3), 0} + std::string{char(4), char(5), char(6), 0};
    TIEBitmap up, down;
    ASSERT_EQ(Import(Dib(1, 2, 24, 0, "", rows), up), 24);
    ASSERT_EQ(Import(Dib(1, -2, 24, 0, "", rows), down), 24);
    // With a positive height the first stored row is the bottom one, y = 1. The TRGB braces list
    // blue first, matching the stored bytes 1, 2, 3, whereas MakeRGB takes red first.
    EXPECT_EQ(up.GetPixels_ie24RGB(0, 1), (TRGB{1, 2, 3}));
    EXPECT_EQ(down.GetPixels_ie24RGB(0, 0), (TRGB{1, 2, 3}));
  }
}

// Every FOURCC, odd and even widths, both height signs, against the model.
TEST(IEDibImport, YuvFormatsMatchTheModel) {
  testsupport::TempDir dir;
  std::ostringstream cases;
  // The fixed seed gives the same bytes for each run, so a mismatch can be repeated.
  std::mt19937 rng(17);
  int n = 0;
  const char* fourccs[] = {"I420", "IYUV", "YV12", "YVU9", "YUY2", "YUNV", "UYVY", "UYNV",
                           "cyuv", "YVYU", "Y211", "IYU1", "IYU2", "Y41P", "CLJR"};
  for (const char* f : fourccs)
    for (auto [w, h] : {std::pair{8, 4}, std::pair{9, -5}, std::pair{13, 7}, std::pair{1, 3}, std::pair{16, -8}}) {
      const std::string name = "y" + std::to_string(n++);
      // 1920 bytes are more than the largest case needs (16 x 8 at 3 bytes is 384), so no format
      // is refused as too short.
      std::string raw(size_t(40 * 16 * 3), '\0');
      for (char& c : raw) c = char(rng());
      TIEBitmap B;
      // The header says 16 bits for each format, whatever its real density: the FOURCC decides the
      // layout, and the bit count is only handed back.
      const uint16_t got = Import(Dib(w, h, 16, FourCC(f), "", raw), B);
      ASSERT_EQ(got, 16) << f << " " << w << "x" << h;
      std::ofstream(dir.File(name + ".raw"), std::ios::binary) << raw;
      std::ofstream(dir.File(name + ".out"), std::ios::binary) << RGBOf(B);
      // The height keeps its sign, so the model learns which cases are stored the other way up.
      cases << name << ' ' << f << ' ' << w << ' ' << h << '\n';
    }
  testsupport::WriteFile(dir.File("cases.txt"), cases.str());
  int status = 0;
  std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                "/tests/imaging/dib_oracle.py yuv " + dir.File("") + " 2>&1",
                                            status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The count, 15 formats x 5 sizes = 75, is part of the expected text, so a script that stops
  // early or skips cases fails too.
  EXPECT_EQ(out, "ALL OK " + std::to_string(n));
}

TEST(IEDibImport, RowConvertersMatchTheModel) {
  testsupport::TempDir dir;
  std::ostringstream cases;
  std::mt19937 rng(23);
  std::vector<TRGB> palette(200);  // shorter than 256: indices past it give black
  for (auto& c : palette) c = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  std::string pal;
  // The palette file holds three bytes an entry, blue first, with no fourth byte.
  for (auto& c : palette) pal += {char(c.b), char(c.g), char(c.r)};
  std::ofstream(dir.File("palette"), std::ios::binary) << pal;
  int n = 0;
  const std::pair<int, int> pairs[] = {{1, 1}, {1, 4}, {1, 8}, {1, 24}, {4, 4}, {4, 8}, {4, 24},
                                       {8, 1}, {8, 8}, {8, 24}, {32, 24}};
  for (auto [sb, db] : pairs)
    for (int w : {1, 7, 8, 13, 64}) {
      // Sized for the widest source, 4 bytes a pixel, with 8 bytes to spare; narrower sources use
      // only the front.
      std::vector<uint8_t> src(size_t(w) * 4 + 8);
      for (auto& b : src) b = uint8_t(rng());
      if (sb == 8 && db == 1)
        for (auto& b : src) b &= 1;  // 0/1 bytes
      std::vector<uint8_t> dst(size_t(w) * 3 + 8, 0);
      const int32_t len = ConvertRowBitDepth(src.data(), dst.data(), sb, nullptr, palette, w, db);
      // Row lengths are rounded up to whole bytes but not to 4. Width 13 gives 2 bytes at 1 bit, 7
      // at 4 bits, 13 at 8 bits and 39 at 24 bits.
      ASSERT_EQ(len, db == 1 ? (w + 7) / 8 : db == 4 ? (w + 1) / 2 : db == 8 ? w : 3 * w);
      const std::string name = "r" + std::to_string(n++);
      std::ofstream(dir.File(name + ".src"), std::ios::binary) << std::string(src.begin(), src.end());
      // Only the returned length is handed to the model, so the spare bytes at the end of the
      // buffer play no part.
      std::ofstream(dir.File(name + ".out"), std::ios::binary) << std::string(dst.begin(), dst.begin() + len);
      cases << name << ' ' << sb << ' ' << db << ' ' << w << '\n';
    }
  testsupport::WriteFile(dir.File("cases.txt"), cases.str());
  int status = 0;
  std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                "/tests/imaging/dib_oracle.py rows " + dir.File("") + " 2>&1",
                                            status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_EQ(out, "ALL OK " + std::to_string(n));
  // Swaps.
  uint8_t px[6] = {1, 2, 3, 4, 5, 6}, cp[6];
  // The last argument counts pixels, not bytes: two pixels cover the six bytes.
  CopySwapRB(cp, px, 2);
  EXPECT_EQ(std::vector<uint8_t>(cp, cp + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  SwapRBInPlace(px, 2);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  uint8_t w48[6] = {1, 2, 3, 4, 5, 6};
  // The unit here is a 16-bit sample: the first and third samples change places while the two
  // bytes inside each keep their order.
  SwapRB48InPlace(w48, 1);
  EXPECT_EQ(std::vector<uint8_t>(w48, w48 + 6), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
  std::vector<TRGB> p2 = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  // The count of 5 exceeds the two entries, so the swap has to stop at the end of the vector.
  SwapPaletteRB(p2, 5);
  EXPECT_EQ(p2[1], (TRGB{6, 5, 4}));
}

TEST(IEDibImport, GammaOfA24BitDib) {
  std::string rows = std::string{char(0), char(64), char(255), 0};
  std::string dib = Dib(1, 1, 24, 0, "", rows);
  // The gamma is applied as the exponent 1 / gamma to each colour scaled to 0..1, so 0 and 255
  // stay fixed. A 24-bit DIB without a table has its pixels at byte 40.
  ApplyGammaToDIB(dib.data(), dib.size(), 2.0);
  EXPECT_EQ(uint8_t(dib[40]), 0);
  EXPECT_EQ(uint8_t(dib[41]), 128);  // (64/255)^0.5 x 255 = 127.75
  EXPECT_EQ(uint8_t(dib[42]), 255);
  EXPECT_EQ(dib[43], 0);  // padding untouched
  const std::string before = dib;
  // A gamma of zero, below zero or NaN gives no usable exponent, and the block must stay as it is.
  for (double g : {0.0, -1.0, std::nan("")}) {
    ApplyGammaToDIB(dib.data(), dib.size(), g);
    EXPECT_EQ(dib, before);
  }
  // The row takes 3 colour bytes plus 1 of padding. With the size one less, even the missing
  // padding byte counts as a short row, and nothing is changed.
  ApplyGammaToDIB(dib.data(), dib.size() - 1, 2.0);  // rows past the block: untouched
  EXPECT_EQ(dib, before);
}

// Malformed DIBs give 0 and leave the bitmap as it was; none reads outside its block.
TEST(IEDibImport, MalformedDibsAreRefused) {
  std::string masks(12, '\0');
  Put32(masks, 0, 0xF800);
  Put32(masks, 4, 0x07E0);
  Put32(masks, 8, 0x001F);
  std::string table2 = Entry(0, 0, 0) + Entry(255, 255, 255);
  std::string table16;
  for (int i = 0; i < 16; ++i) table16 += Entry(uint8_t(i), 0, 0);
  struct Case {
    const char* what;
    std::string dib;
  };
  std::string hugeHeader = Dib(4, 4, 24, 0, "", std::string(64, 'x'));
  // The block is 104 bytes long, so a header size of 5000 would place the pixels far outside it.
  Put32(hugeHeader, 0, 5000);
  std::string smallHeader = Dib(4, 4, 24, 0, "", std::string(64, 'x'));
  Put32(smallHeader, 0, 12);
  // Most "short" cases lack a single byte. Width 33 at 1 bit needs 5 bytes, padded to 8, so two
  // rows take 16 and get 15; 3 x 3 at 24 bits needs 12 a row, 36 in all, and gets 35. I420 at 4 x
  // 4 needs 16 + 4 + 4 = 24, and Y41P at width 9 needs two groups of 12 bytes; both get 23. The
  // huge sizes would overflow 32-bit size arithmetic.
  const Case cases[] = {
      {"header cut", Dib(1, 1, 24, 0, "", "").substr(0, 39)},
      {"biSize past the block", hugeHeader},
      {"biSize below 40", smallHeader},
      {"width 0", Dib(0, 1, 24, 0, "", std::string(4, 'x'))},
      {"negative width", Dib(-4, 1, 24, 0, "", std::string(64, 'x'))},
      {"height 0", Dib(1, 0, 24, 0, "", std::string(4, 'x'))},
      {"height INT32_MIN", Dib(1, INT32_MIN, 24, 0, "", std::string(4, 'x'))},
      {"2 bits", Dib(4, 1, 2, 0, table16, std::string(4, 'x'))},
      {"64 bits", Dib(1, 1, 64, 0, "", std::string(8, 'x'))},
      {"RLE8", Dib(4, 4, 8, 1, "", std::string(2000, '\x01'))},
      {"RLE4", Dib(4, 4, 4, 2, table16, std::string(200, '\x01'))},
      {"bit fields at 8 bits", Dib(4, 1, 8, 3, masks, std::string(4, 'x'))},
      {"24 bits compressed", Dib(1, 1, 24, 1, "", std::string(4, 'x'))},
      {"32 bits RLE", Dib(1, 1, 32, 2, "", std::string(4, 'x'))},
      {"JPEG", Dib(1, 1, 24, 4, "", std::string(40, 'x'))},
      {"unknown FOURCC", Dib(2, 2, 16, FourCC("ABCD"), "", std::string(40, 'x'))},
      {"biClrUsed above 2^bits", Dib(8, 1, 1, 0, table2 + std::string(8, 'x'), std::string(4, 'x'), 3)},
      {"table past the block", Dib(8, 1, 8, 0, table2, "", 0)},
      {"1-bit rows short", Dib(33, 2, 1, 0, table2, std::string(15, 'x'))},
      {"4-bit rows short", Dib(9, 2, 4, 0, table16, std::string(15, 'x'))},
      {"8-bit rows short", Dib(5, 3, 8, 0, std::string(1024, '\0'), std::string(23, 'x'))},
      {"16-bit masks cut", Dib(1, 1, 16, 3, masks.substr(0, 8), "")},
      {"16-bit rows short", Dib(3, 2, 16, 3, masks, std::string(15, 'x'))},
      {"24-bit rows short", Dib(3, 3, 24, 0, "", std::string(35, 'x'))},
      {"32-bit rows short", Dib(2, 2, 32, 0, "", std::string(15, 'x'))},
      {"near 2^31 pixels", Dib(65536, 32768, 24, 0, "", std::string(64, 'x'))},
      {"width 2^31 - 1", Dib(INT32_MAX, 1, 1, 0, table2, std::string(64, 'x'))},
      {"YUY2 short", Dib(4, 2, 16, FourCC("YUY2"), "", std::string(15, 'x'))},
      {"YUY2 odd width short", Dib(3, 1, 16, FourCC("YUY2"), "", std::string(6, 'x'))},
      {"I420 short", Dib(4, 4, 12, FourCC("I420"), "", std::string(23, 'x'))},
      {"Y41P short", Dib(9, 1, 12, FourCC("Y41P"), "", std::string(23, 'x'))},
      {"IYU2 huge", Dib(INT32_MAX, INT32_MAX, 24, FourCC("IYU2"), "", std::string(64, 'x'))},
  };
  for (const Case& c : cases) {
    TIEBitmap B(3, 2, ie8g);
    // The size, format and fill value differ from what the cases describe, so the checks below
    // show whether a refusal left the bitmap alone. Pixel (2, 1) is its last one.
    B.Fill(77);
    // A block of exactly the DIB's bytes, so a read past it is seen.
    std::vector<uint8_t> block(c.dib.begin(), c.dib.end());
    EXPECT_EQ(CopyDIBToIEBitmap(block.data(), block.size(), &B), 0) << c.what;
    EXPECT_EQ(B.Width(), 3) << c.what;
    EXPECT_EQ(B.PixelFormat(), ie8g) << c.what;
    EXPECT_EQ(B.GetPixels_ie8(2, 1), 77) << c.what;
  }
  // Masks of 0 and of 32 bits decode to defined values.
  for (uint32_t m : {0u, 0xFFFFFFFFu}) {
    std::string mm(12, '\0');
    Put32(mm, 0, m);
    Put32(mm, 4, m);
    Put32(mm, 8, m);
    TIEBitmap B;
    // The pixels are 0xFFFF and 0x1234. Even with all its bits set, the first must come out black
    // under both masks, since neither describes a usable field.
    ASSERT_EQ(Import(Dib(2, 1, 16, 3, mm, std::string{char(0xFF), char(0xFF), char(0x34), char(0x12)}), B), 16);
    EXPECT_EQ(B.GetPixels_ie24RGB(0, 0), MakeRGB(0, 0, 0)) << m;
  }
  // An odd YUY2 width stores its last group whole; I420 of width 1 has no chroma (gray).
  TIEBitmap odd;
  // YUY2 stores pixels in pairs of 4 bytes, so width 3 takes two groups, 8 bytes. The 6 bytes in
  // the table above are refused for the same width.
  EXPECT_EQ(Import(Dib(3, 1, 16, FourCC("YUY2"), "", std::string(8, '\x80')), odd), 16);
  TIEBitmap thin;
  // The chroma width is 1 / 2 = 0, so the two luma bytes are the whole image. The first, 235, is
  // the top row and gives white.
  EXPECT_EQ(Import(Dib(1, 2, 12, FourCC("I420"), "", std::string{char(235), char(16)}), thin), 12);
  EXPECT_EQ(thin.GetPixels_ie24RGB(0, 0), MakeRGB(255, 255, 255));
  // Colour indices past a short table give black.
  TIEBitmap pastTable;
  // With one entry declared, the pixels start at byte 44 instead of after a full table of 1024
  // bytes. Index 0 finds the entry, index 200 has none.
  ASSERT_EQ(Import(Dib(2, 1, 8, 0, Entry(9, 9, 9), std::string{0, char(200), 0, 0}, 1), pastTable), 8);
  EXPECT_EQ(pastTable.GetPixels_ie24RGB(0, 0), MakeRGB(9, 9, 9));
  EXPECT_EQ(pastTable.GetPixels_ie24RGB(1, 0), MakeRGB(0, 0, 0));
}

// Every cut of valid DIBs either imports or is refused, never reading past the cut.
TEST(IEDibImport, DibsCutAnywhere) {
  std::string table;
  // One table serves two cases: the 8-bit DIB takes all 256 entries, the 4-bit one the first 64
  // bytes, which are 16 entries.
  for (int i = 0; i < 256; ++i) table += Entry(uint8_t(i), uint8_t(i), uint8_t(255 - i));
  std::string masks(12, '\0');
  Put32(masks, 0, 0x7C00);
  Put32(masks, 4, 0x03E0);
  Put32(masks, 8, 0x001F);
  // Each DIB holds exactly the bytes it needs, which the check below relies on: 7 pixels at 8 bits
  // pad to 8 bytes x 3 rows = 24, and YV12 at 6 x 4 takes 24 + 6 + 6 = 36. A spare byte added here
  // would make the cut one short of the end import.
  const std::string dibs[] = {
      Dib(7, 3, 8, 0, table, std::string(24, '\x05')),
      Dib(7, -3, 4, 0, table.substr(0, 64), std::string(12, '\x35')),
      Dib(5, 2, 16, 3, masks, std::string(24, '\x11')),
      Dib(5, 2, 32, 0, "", std::string(40, '\x22')),
      Dib(6, 4, 12, FourCC("YV12"), "", std::string(36, '\x70')),
      Dib(9, 2, 12, FourCC("Y41P"), "", std::string(48, '\x70')),
  };
  for (const std::string& dib : dibs)
    for (size_t cut = 0; cut <= dib.size(); ++cut) {
      // The copy is as long as the cut, so a read past it leaves the allocation. A cut of 0 gives
      // an empty vector, whose data() may be null.
      std::vector<uint8_t> block(dib.begin(), dib.begin() + std::ptrdiff_t(cut));
      TIEBitmap B;
      const uint16_t r = CopyDIBToIEBitmap(block.data(), block.size(), &B);
      // Only the full length imports. Cuts inside the header, the masks or table and the last row
      // must all give 0.
      if (cut < dib.size()) { EXPECT_EQ(r, 0) << cut; }
      else EXPECT_NE(r, 0);
    }
}

}  // namespace ie_dib_import_test
