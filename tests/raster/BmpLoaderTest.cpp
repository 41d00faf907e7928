// The BMP loader on files built byte by byte: row order, colour tables, masks, run-length
// records, and the damaged shapes that must fail without touching memory they were not given.
#include "raster/ImageLoader.BMP.Imaging.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"
#include "tests/support/TestSupport.h"

namespace bmp_loader_test {

using namespace imageiotest;

namespace {

class BmpLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
};

// File header and a 40-byte info header; the pixel offset is computed from the table and
// mask sizes unless given.
std::string Bmp(int32_t W, int32_t H, int32_t Bpp, uint32_t Compression, const std::vector<uint32_t>& Table,
                const std::string& Pixels, uint32_t ColorsUsed = 0, uint32_t DataSize = 0,
                const std::vector<uint32_t>& Masks = {}, int64_t Offset = -1) {
  const uint32_t off = uint32_t(Offset >= 0 ? Offset : 54 + int64_t(Table.size()) * 4 + int64_t(Masks.size()) * 4);
  TBytes b;
  b.Raw("BM").U32(0).U32(0).U32(off);
  b.U32(40).U32(uint32_t(W)).U32(uint32_t(H)).U16(1).U16(uint32_t(Bpp)).U32(Compression).U32(DataSize);
  b.U32(2835).U32(2835).U32(ColorsUsed).U32(0);
  for (uint32_t c : Table) b.U32(c);
  for (uint32_t m : Masks) b.U32(m);
  return b.Raw(Pixels).S;
}

std::vector<TColor32> Pixels(const IPtr<IBitmap32>& B) {
  std::vector<TColor32> r;
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) r.push_back(B->GetPixel(x, y));
  return r;
}


// The picture's pixels as PIL prints RGBA bytes in hex, row by row.
std::string RgbaHex(IBitmap32& B) {
  std::string out;
  char px[9];
  for (int32_t y = 0; y < B.GetHeight(); ++y)
    for (int32_t x = 0; x < B.GetWidth(); ++x) {
      const TColor32 c = B.GetPixel(x, y);
      std::snprintf(px, sizeof px, "%02x%02x%02x%02x", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
      out += px;
    }
  return out;
}

TEST_F(BmpLoaderTest, RowOrderFollowsTheHeightsSign) {
  // Two rows of two 24-bit pixels: first row in the file blue then green, second red, white.
  const std::string px = TBytes().U8(255).U8(0).U8(0).U8(0).U8(255).U8(0).U16(0)
                             .U8(0).U8(0).U8(255).U8(255).U8(255).U8(255).U16(0).S;
  IPtr<IBitmap32> up = Load(Bmp(2, 2, 24, 0, {}, px), "bmp");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(Pixels(up), (std::vector<TColor32>{0xFFFF0000u, 0xFFFFFFFFu, 0xFF0000FFu, 0xFF00FF00u}));
  IPtr<IBitmap32> down = Load(Bmp(2, -2, 24, 0, {}, px), "bmp");
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(Pixels(down), (std::vector<TColor32>{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu}));
}

TEST_F(BmpLoaderTest, OneBitFilesUseTheirColourTable) {
  // Bits 1 0 1 in the row.
  const std::string px = TBytes().U8(0xA0).Zeros(3).S;
  struct Case {
    std::vector<uint32_t> Table;
    std::vector<TColor32> Want;
  } cases[] = {
      {{0x00FFFFFF, 0x00000000}, {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u}},
      // Black first: set bits are white (a reader ignoring the table shows it inverted).
      {{0x00000000, 0x00FFFFFF}, {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
      {{0x00FF0000, 0x000000FF}, {0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu}},
  };
  for (const Case& c : cases) {
    IPtr<IBitmap32> b = Load(Bmp(3, 1, 1, 0, c.Table, px), "bmp");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixels(b), c.Want);
  }
}

// The fourth byte of a 32-bit pixel is alpha only when some pixel of the picture has a
// non-zero one; a picture whose fourth bytes are all 0 (the reserved byte most writers
// leave) is opaque.
TEST_F(BmpLoaderTest, ThirtyTwoBitFourthBytesAreAlphaUnlessAllZero) {
  struct Case {
    const char* Name;
    int32_t Height;  // 2 x |Height| pixels, rows bottom-up unless negative
    std::vector<uint32_t> File;
    std::vector<TColor32> Want;  // top row first
  } cases[] = {
      {"real alpha", 1, {0x00112233, 0x80445566}, {0x00112233u, 0x80445566u}},
      {"all zero", 1, {0x00112233, 0x00445566}, {0xFF112233u, 0xFF445566u}},
      {"all zero, two rows", -2, {0x00000000, 0x00FFFFFF, 0x00010203, 0x00A0B0C0},
       {0xFF000000u, 0xFFFFFFFFu, 0xFF010203u, 0xFFA0B0C0u}},
      // One non-zero byte in the last row read keeps every other pixel's 0.
      {"one alpha at the end", 2, {0x00112233, 0x00445566, 0x00778899, 0x01AABBCC},
       {0x00778899u, 0x01AABBCCu, 0x00112233u, 0x00445566u}},
      {"opaque", 1, {0xFF112233, 0xFF445566}, {0xFF112233u, 0xFF445566u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes px;
    for (uint32_t v : c.File) px.U32(v);
    IPtr<IBitmap32> b = Load(Bmp(2, c.Height, 32, 0, {}, px.S), "bmp");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixels(b), c.Want);
  }
  // Bit fields in the plain layout with fourth bytes all 0: opaque too.
  IPtr<IBitmap32> f = Load(Bmp(1, 1, 32, 3, {}, TBytes().U32(0x00332211).S, 0, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}),
                           "bmp");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetPixel(0, 0), 0xFF332211u);
  // A header that declares an alpha mask makes the fourth byte alpha, also when every one
  // is 0: a wholly transparent picture stays transparent.
  TBytes v5;
  v5.Raw("BM").U32(0).U32(0).U32(14 + 124);
  v5.U32(124).U32(2).U32(1).U16(1).U16(32).U32(3).U32(8).U32(2835).U32(2835).U32(0).U32(0);
  v5.U32(0x00FF0000).U32(0x0000FF00).U32(0x000000FF).U32(0xFF000000).U32(0x73524742);
  v5.Raw(std::string(36 + 12, '\0')).U32(4).U32(0).U32(0).U32(0);
  v5.U32(0x00332211).U32(0x00000000);
  IPtr<IBitmap32> t = Load(v5.S, "bmp");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Pixels(t), (std::vector<TColor32>{0x00332211u, 0x00000000u}));
}

TEST_F(BmpLoaderTest, BitFieldMasks) {
  // 5-6-5 masks after a 40-byte header: a full field is 255, a 5-bit 16 is 132 (its bits
  // repeated down the byte).
  IPtr<IBitmap32> b = Load(Bmp(2, 1, 16, 3, {}, TBytes().U16(0xFFFF).U16(0x8400).S, 0, 0, {0xF800, 0x07E0, 0x001F}),
                           "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFFFFFFFFu, 0xFF848200u}));
  // Uncompressed 16-bit is 5-5-5.
  b = Load(Bmp(1, 1, 16, 0, {}, TBytes().U16(0x7C00).U16(0).S), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFFF0000u);
  // Narrow masks repeat their bits, wider ones keep their top 8 bits (no negative shift).
  b = Load(Bmp(1, 1, 32, 3, {}, TBytes().U32(0x00800210).S, 0, 0, {0x00C00000, 0x000003F0, 0x00000003}), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFAA8600u);
  b = Load(Bmp(1, 1, 32, 3, {}, TBytes().U32(0x3FF00000).S, 0, 0, {0x3FF00000, 0x000FFC00, 0x000003FF}), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFFF0000u);
}

// 16-bit files of ImageMagick (5-6-5 and 5-5-5) read as PIL reads them: every colour field
// over the full range.
TEST_F(BmpLoaderTest, SixteenBitFilesOfAnotherWriter) {
  testsupport::TempDir dir;
  for (const char* subtype : {"RGB565", "RGB555"}) {
    SCOPED_TRACE(subtype);
    const std::string f = dir.File(std::string(subtype) + ".bmp");
    int status = 0;
    imageiotest::Run("/usr/bin/convert -size 16x3 gradient:'#ff0000-#0000ff' -define bmp:subtype=" + std::string(subtype) + " '" +
            f + "' 2>&1",
        status);
    ASSERT_EQ(status, 0);
    const std::string hex = imageiotest::Run(testsupport::Python() + " -c \"from PIL import Image; print(Image.open('" + f +
                                                 "').convert('RGBA').tobytes().hex())\"",
                                             status);
    ASSERT_EQ(status, 0) << hex;
    IPtr<IBitmap32> b = Load(testsupport::ReadFile(f), "bmp");
    ASSERT_NE(b, nullptr);
    const std::string got = RgbaHex(*b);
    EXPECT_EQ(got, hex.substr(0, got.size()));
  }
}

TEST_F(BmpLoaderTest, MasksInsideLongHeadersAreUsed) {
  // A 108-byte header carries the 5-6-5 masks at 40..51 and an alpha mask at 52; the 44
  // bytes beyond 64 are skipped and nothing follows the header but the pixels.
  TBytes b;
  b.Raw("BM").U32(0).U32(0).U32(14 + 108);
  b.U32(108).U32(2).U32(1).U16(1).U16(16).U32(3).U32(0).U32(0).U32(0).U32(0).U32(0);
  b.U32(0xF800).U32(0x07E0).U32(0x001F).U32(0);
  b.Zeros(108 - 56);
  b.U16(0xF800).U16(0x001F);
  IPtr<IBitmap32> r = Load(b.S, "bmp");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Pixels(r), (std::vector<TColor32>{0xFFFF0000u, 0xFF0000FFu}));
  // 32 bits with an alpha mask in a 124-byte header.
  TBytes c;
  c.Raw("BM").U32(0).U32(0).U32(14 + 124);
  c.U32(124).U32(1).U32(1).U16(1).U16(32).U32(3).U32(0).U32(0).U32(0).U32(0).U32(0);
  c.U32(0x0000FF00).U32(0x00FF0000).U32(0xFF000000).U32(0x000000FF);
  c.Zeros(124 - 56);
  c.U32(0x11223380);
  r = Load(c.S, "bmp");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPixel(0, 0), 0x80332211u);
}

// Alpha masks beside bit fields, in 124-byte headers: ImageMagick's 4-4-4-4 file and a
// 10-10-10-2 one built by a script (tests/imaging/raster_oracle.py), against the files'
// samples with each alpha field over the full range (4 bits 15 and 2 bits 3 are opaque).
TEST_F(BmpLoaderTest, AlphaMasksOfBitFields) {
  testsupport::TempDir dir;
  int status = 0;
  const std::string out = imageiotest::Run(testsupport::Python() + " '" + testsupport::SourceDir().string() +
                                  "/tests/imaging/raster_oracle.py' bmp '" + dir.File("") + "' 2>&1",
                              status);
  ASSERT_EQ(status, 0) << out;
  for (const char* name : {"argb4444", "rgb10a2"}) {
    SCOPED_TRACE(name);
    IPtr<IBitmap32> b = Load(testsupport::ReadFile(dir.File(std::string(name) + ".bmp")), "bmp");
    ASSERT_NE(b, nullptr);
    const std::string want = testsupport::ReadFile(dir.File(std::string(name) + ".rgba"));
    ASSERT_EQ(want.size(), size_t(b->GetWidth()) * size_t(b->GetHeight()) * 4);
    int32_t bad = 0;
    for (int32_t y = 0; y < b->GetHeight(); ++y)
      for (int32_t x = 0; x < b->GetWidth(); ++x) {
        const auto* w = reinterpret_cast<const uint8_t*>(want.data()) + (size_t(y) * size_t(b->GetWidth()) + size_t(x)) * 4;
        const TColor32 c = b->GetPixel(x, y);
        // A narrow colour field repeats its bits down the byte: the colours are compared in
        // the field's own bits.
        const int32_t colourBits = std::string(name) == "argb4444" ? 4 : 8;
        const uint32_t keep = (0xFFu << (8 - colourBits)) & 0xFF;
        const bool same = (c >> 24) == w[3] && ((c >> 16) & keep) == (w[0] & keep) &&
                          ((c >> 8) & keep) == (w[1] & keep) && (c & keep) == (w[2] & keep);
        if (!same && bad++ == 0) ADD_FAILURE() << "first at " << x << "," << y << ": " << std::hex << c;
      }
    EXPECT_EQ(bad, 0);
  }
}

// Bitmaps without their file header, as PIL saves a DIB (8-bit with a table, 24-bit, and
// 32-bit bit fields as the clipboard holds them), read as PIL reads them; a pixel offset
// that points back into a table of stated length starts the pixels after the table.
TEST_F(BmpLoaderTest, BareInfoHeadersAndOffsetsIntoTheTable) {
  testsupport::TempDir dir;
  const char* make =
      "import numpy as np\n"
      "a = (np.arange(7 * 5 * 3).reshape(5, 7, 3) * 37 % 256).astype(np.uint8)\n"
      "im = Image.fromarray(a)\n";
  for (const auto& [name, code] : std::vector<std::pair<std::string, std::string>>{
           {"rgb.dib", "im.save(out, 'DIB')"},
           {"pal.dib", "im.quantize(9).save(out, 'DIB')"}}) {
    SCOPED_TRACE(name);
    const std::string bytes = MakePicture(dir, name, std::string(make) + code);
    ASSERT_NE(bytes.substr(0, 2), "BM");
    IPtr<IBitmap32> b = Load(bytes, "dib");
    ASSERT_NE(b, nullptr);
    int status = 0;
    const std::string hex = imageiotest::Run(testsupport::Python() + " -c \"from PIL import Image; print(Image.open('" +
                                                 dir.File(name) + "').convert('RGBA').tobytes().hex())\"",
                                             status);
    ASSERT_EQ(status, 0) << hex;
    const std::string got = RgbaHex(*b);
    EXPECT_EQ(got, hex.substr(0, got.size()));
  }
  // 32-bit bit fields behind a bare 40-byte header, the masks after it.
  TBytes dib;
  dib.U32(40).U32(2).U32(1).U16(1).U16(32).U32(3).U32(0).U32(0).U32(0).U32(0).U32(0);
  dib.U32(0x00FF0000).U32(0x0000FF00).U32(0x000000FF);
  dib.U32(0x00112233).U32(0x00445566);
  IPtr<IBitmap32> b = Load(dib.S, "dib");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFF112233u, 0xFF445566u}));
  // Something else entirely is no bitmap.
  EXPECT_EQ(Load(std::string(64, 'x'), "dib"), nullptr);
  // Two colours stated, the offset at the table's start: the pixel follows the table.
  b = Load(Bmp(1, 1, 8, 0, {0x0000FF, 0x00FF00}, TBytes().U8(1).Zeros(3).S, 2, 0, {}, 54), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF00FF00u);
}

// A file that ends inside the last row's padding (PIL's 8-bit picture of width 7 cut by
// one byte) still holds every pixel: it loads whole, as PIL loads it.
TEST_F(BmpLoaderTest, LastRowWithoutItsPadding) {
  testsupport::TempDir dir;
  const std::string bytes = MakePicture(dir, "cut.bmp",
                                        "import numpy as np\n"
                                        "Image.fromarray((np.arange(21).reshape(3, 7) * 11).astype(np.uint8)).save(out)\n"
                                        "data = open(out, 'rb').read()\n"
                                        "open(out, 'wb').write(data[:-1])\n");
  IPtr<IBitmap32> b = Load(bytes, "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(6, 2), 0xFFDCDCDCu);
  // Without a pixel of the last row it is still cut.
  EXPECT_EQ(Load(bytes.substr(0, bytes.size() - 2), "bmp"), nullptr);
}

TEST_F(BmpLoaderTest, ColourTables) {
  // 300 colours used count as 0: the full 256-entry table of 8 bits is read.
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) table[i] = i * 0x010101u;
  IPtr<IBitmap32> b = Load(Bmp(2, 1, 8, 0, table, TBytes().U8(7).U8(255).Zeros(2).S, 300), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFF070707u, 0xFFFFFFFFu}));
  // Indices beyond a short table come out opaque black; 4-bit pixels high nibble first.
  b = Load(Bmp(3, 1, 4, 0, {0x00FF0000, 0x0000FF00}, TBytes().U8(0x10).U8(0x90).Zeros(2).S, 2), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFF00FF00u, 0xFFFF0000u, 0xFF000000u}));
}

TEST_F(BmpLoaderTest, RunLengthRecords) {
  std::vector<uint32_t> table = {0x123456, 0xFF0000, 0x00FF00, 0x0000FF};
  constexpr TColor32 skipped = 0xFF123456u;
  // RLE8, 6 x 3: a run of 2 of colour 1, a delta of 3 right and 1 row on, a run of 1 of
  // colour 2 there, then the end of the bitmap. Skipped pixels show the table's first
  // colour (as PIL and ImageMagick show them), not the memory's old content.
  std::string d = TBytes().U8(2).U8(1).U8(0).U8(2).U8(3).U8(1).U8(1).U8(2).U8(0).U8(1).S;
  IPtr<IBitmap32> b = Load(Bmp(6, 3, 8, 1, table, d, 4, uint32_t(d.size())), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 2), 0xFFFF0000u);
  EXPECT_EQ(b->GetPixel(1, 2), 0xFFFF0000u);
  EXPECT_EQ(b->GetPixel(5, 1), 0xFF00FF00u) << "three right of the last pixel written, one row up";
  EXPECT_EQ(b->GetPixel(4, 1), skipped);
  EXPECT_EQ(b->GetPixel(0, 0), skipped);
  {
    // ImageMagick reads the same file alike.
    testsupport::TempDir dir;
    const std::string f = dir.File("delta.bmp");
    testsupport::WriteFile(f, Bmp(6, 3, 8, 1, table, d, 4, uint32_t(d.size())));
    int status = 0;
    const std::string hex = imageiotest::Run(
        "/usr/bin/convert '" + f + "' -depth 8 rgba:- | /usr/bin/xxd -p | /usr/bin/tr -d '\\n'", status);
    ASSERT_EQ(status, 0) << hex;
    std::string got;
    char px[9];
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const TColor32 c = b->GetPixel(x, y);
        std::snprintf(px, sizeof px, "%02x%02x%02x%02x", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
        got += px;
      }
    EXPECT_EQ(got, hex.substr(0, got.size()));
  }
  {
    // The same into memory that held something else before.
    TCountingAllocator a;
    auto st = StreamOf(Bmp(6, 3, 8, 1, table, d, 4, uint32_t(d.size())));
    TImageLoader l;
    l.SetStream(st.get(), "bmp");
    ASSERT_TRUE(l.LoadInAllocator(a.Allocator()));
    EXPECT_EQ(a.Pixels[0], skipped);
    EXPECT_EQ(a.Pixels[6 + 4], skipped);
    EXPECT_EQ(a.Pixels[6 + 5], 0xFF00FF00u);
  }
  // A run of 10 starting two pixels before the end of a row of 6.
  d = TBytes().U8(4).U8(1).U8(10).U8(3).U8(0).U8(1).S;
  b = Load(Bmp(6, 1, 8, 1, table, d, 4, uint32_t(d.size())), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu,
                                               0xFF0000FFu}));
  // A row's padding encoded as pixels (as ImageMagick writes it) leaves the row's pixels.
  d = TBytes().U8(3).U8(1).U8(1).U8(2).U8(0).U8(1).S;
  b = Load(Bmp(3, 1, 8, 1, table, d, 4, uint32_t(d.size())), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}));
  // RLE4: the same shape, only the row's pixels written; absolute runs padded to words.
  d = TBytes().U8(4).U8(0x11).U8(10).U8(0x33).U8(0).U8(0).U8(0).U8(3).U8(0x12).U8(0x30).U8(0).U8(1).S;
  b = Load(Bmp(6, 2, 4, 2, table, d, 4, uint32_t(d.size())), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Pixels(b), (std::vector<TColor32>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, skipped, skipped, skipped, 0xFFFF0000u,
                                               0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu}));
  // A delta past the last row ends the picture.
  d = TBytes().U8(1).U8(3).U8(0).U8(2).U8(0).U8(200).S;
  b = Load(Bmp(2, 2, 8, 1, table, d, 4, uint32_t(d.size())), "bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 1), 0xFF0000FFu);
}

TEST_F(BmpLoaderTest, DamagedFilesFailWithoutWritingOutsideTheRows) {
  const std::string row24 = TBytes().Zeros(8).S;
  std::vector<uint32_t> table = {0, 0xFFFFFF};
  struct Case {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"no signature", "XM" + Bmp(2, 1, 24, 0, {}, row24).substr(2)},
      {"empty", ""},
      {"only the file header", Bmp(1, 1, 24, 0, {}, "").substr(0, 14)},
      {"zero width", Bmp(0, 1, 24, 0, {}, row24)},
      {"zero height", Bmp(1, 0, 24, 0, {}, row24)},
      {"sizes near 2^31", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, row24)},
      {"height -2^31", Bmp(1, int32_t(0x80000000u), 24, 0, {}, row24)},
      {"depth 2", Bmp(4, 1, 2, 0, {0, 0, 0, 0}, TBytes().Zeros(4).S)},
      {"depth 64", Bmp(1, 1, 64, 0, {}, TBytes().Zeros(8).S)},
      {"24 bits compressed", Bmp(2, 1, 24, 1, {}, row24)},
      {"1 bit RLE", Bmp(8, 1, 1, 1, table, TBytes().Zeros(4).S)},
      {"embedded JPEG", Bmp(2, 1, 24, 4, {}, row24)},
      {"rows cut short", Bmp(4, 4, 24, 0, {}, TBytes().Zeros(20).S)},
      {"colour table cut short", Bmp(2, 1, 8, 0, {}, "").substr(0, 60)},
      {"offset past the end", Bmp(2, 1, 24, 0, {}, row24, 0, 0, {}, 1 << 30)},
      {"header size beyond the data", TBytes().Raw("BM").U32(0).U32(0).U32(0).U32(0xFFFFFFF0u).Zeros(40).S},
      {"header size 13", TBytes().Raw("BM").U32(0).U32(0).U32(0).U32(13).Zeros(40).S},
      {"RLE size past the end", Bmp(2, 2, 8, 1, table, TBytes().U8(2).U8(1).S, 2, 4000)},
      {"RLE without end", Bmp(2, 2, 8, 1, table, TBytes().U8(2).U8(1).S, 2, 2)},
      {"RLE delta cut", Bmp(2, 2, 8, 1, table, TBytes().U8(0).U8(2).U8(1).S, 2, 3)},
      {"RLE absolute run cut", Bmp(8, 1, 8, 1, table, TBytes().U8(0).U8(8).U8(1).U8(1).S, 2, 4)},
  };
  for (const Case& c : cases) {
    TCountingAllocator a;
    auto s = StreamOf(c.Bytes);
    TImageLoader l;
    l.SetStream(s.get(), "bmp");
    EXPECT_FALSE(l.LoadInAllocator(a.Allocator())) << c.What;
    EXPECT_NE(l.LoadError(), ileOk) << c.What;
  }
}

TEST_F(BmpLoaderTest, ParamsReportTheHeader) {
  auto s = StreamOf(Bmp(3, 2, 8, 0, {0, 0xFFFFFF}, TBytes().Zeros(8).S, 2));
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  ASSERT_TRUE(BMPLoader::DecodeBMPStream(*s, bitmap, params, progress));
  EXPECT_EQ(params.OriginalWidth, 3);
  EXPECT_EQ(params.OriginalHeight, 2);
  EXPECT_EQ(params.BMP_Version, ioBMP_BM3);
  EXPECT_EQ(params.DpiX(), 72) << "2835 pixels per metre";
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 1);
}

// Hands out at most 777 bytes per read, so that reads end inside rows.
class TTrickleStream : public TMemoryStream {
 public:
  int32_t Read(void* buffer, int32_t count) override { return TMemoryStream::Read(buffer, std::min(count, 777)); }
};

TEST_F(BmpLoaderTest, RowsSpanningSeveralReadsDecodeWhole) {
  // 700 x 300 at 24 or 32 bits is some 630-840 KB of rows: several read blocks, the last one
  // partial; each depth in both row orders, into a picture on file and one in memory (whose
  // rows 32-bit files fill in one read).
  const int32_t W = 700, H = 300;
  auto pixel = [](int32_t x, int32_t k) { return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(k & 0xFF) << 8 | uint32_t((x * 7 + k) & 0xFF); };
  for (int32_t depth : {24, 32})
    for (bool topDown : {false, true})
      for (TIELocation location : {ieFile, ieMemory}) {
        SCOPED_TRACE(std::to_string(depth) + (topDown ? " bits, top-down" : " bits, bottom-up") +
                     (location == ieFile ? ", on file" : ", in memory"));
        const int64_t rowBytes = (int64_t(W) * depth / 8 + 3) / 4 * 4;
        std::string rows(size_t(rowBytes * H), '\0');
        for (int32_t k = 0; k < H; ++k)
          for (int32_t x = 0; x < W; ++x) {
            const TColor32 c = pixel(x, k);
            char* p = &rows[size_t(k * rowBytes + x * depth / 8)];
            p[0] = char(c & 0xFF), p[1] = char(c >> 8 & 0xFF), p[2] = char(c >> 16 & 0xFF);
            if (depth == 32) p[3] = 0;  // the reserved byte: the picture comes out opaque
          }
        struct Case {
          const char* What;
          size_t Keep;        // bytes of rows in the file
          bool Trickle;       // reads end inside rows
          int32_t WholeRows;  // rows (in file order) that must be decoded
          bool Loads;
        } cases[] = {
            {"whole file", rows.size(), false, H, true},
            {"whole file, short reads", rows.size(), true, H, true},
            {"cut in row 200", size_t(rowBytes * 200 + 100), false, 200, false},
            {"cut in row 200, short reads", size_t(rowBytes * 200 + 100), true, 200, false},
        };
        for (const Case& c : cases) {
          const std::string file = Bmp(W, topDown ? -H : H, depth, 0, {}, rows.substr(0, c.Keep));
          TTrickleStream trickle;
          std::unique_ptr<TMemoryStream> plain = StreamOf(file);
          TMemoryStream& s = c.Trickle ? trickle : *plain;
          if (c.Trickle) {
            trickle.WriteBuffer(file.data(), int64_t(file.size()));
            trickle.SetPosition(0);
          }
          TIEBitmap bitmap;
          bitmap.SetLocation(location);
          TIOParamsVals params(nullptr);
          std::atomic<bool> aborting{false};
          TProgressRec progress;
          progress.Aborting = &aborting;
          EXPECT_EQ(BMPLoader::DecodeBMPStream(s, bitmap, params, progress), c.Loads) << c.What;
          ASSERT_EQ(bitmap.Width(), W) << c.What;
          // The colours of the rows there; alpha only of a load that ended well (a cut 32-bit
          // file never gets to the pass that makes all-zero fourth bytes opaque).
          const uint32_t compared = c.Loads ? 0xFFFFFFFFu : 0x00FFFFFFu;
          int32_t wrong = 0;
          for (int32_t k = 0; k < c.WholeRows; ++k) {
            const auto* row = static_cast<const TColor32*>(bitmap.GetScanLine(topDown ? k : H - 1 - k));
            for (int32_t x = 0; x < W; ++x) wrong += ((row[x] ^ pixel(x, k)) & compared) != 0;
          }
          EXPECT_EQ(wrong, 0) << c.What;
        }
      }
}

TEST_F(BmpLoaderTest, OS2CoreHeader) {
  TBytes b;
  b.Raw("BM").U32(0).U32(0).U32(14 + 12 + 6);
  b.U32(12).U16(2).U16(1).U16(1).U16(1);
  b.U8(0).U8(0).U8(255).U8(0).U8(255).U8(0);  // red, green
  b.U8(0x40).Zeros(3);
  IPtr<IBitmap32> r = Load(b.S, "bmp");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Pixels(r), (std::vector<TColor32>{0xFFFF0000u, 0xFF00FF00u}));
}

}  // namespace

}  // namespace bmp_loader_test
