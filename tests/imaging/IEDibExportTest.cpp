// DIB export (layout, the clipped rectangle with zero padding, every source format read
// back by PIL and ImageMagick's identify), the bit-run copy against the one-bit-at-a-time
// copy, platform-bitmap clones and bitmap comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_dib_export_test {

namespace {

// Offsets count from the 40-byte info header, since a TIEDib has no file header in front. The
// memcpy avoids an unaligned read.
uint32_t U32(const TIEDib& d, size_t o) {
  uint32_t v;
  std::memcpy(&v, d.data() + o, 4);
  return v;
}
uint16_t U16(const TIEDib& d, size_t o) {
  uint16_t v;
  std::memcpy(&v, d.data() + o, 2);
  return v;
}

// The seed depends on format and width alone, so equal calls give equal pixels. Whole rows are
// filled, padding included: an export that copied the source's padding would then show non-zero
// bytes.
std::unique_ptr<TIEBitmap> Make(TIEPixelFormat pf, int32_t w, int32_t h) {
  auto b = std::make_unique<TIEBitmap>();
  b->SetLocation(ieMemory);
  b->Allocate(w, h, pf);
  std::mt19937 rng(uint32_t(pf) * 7 + uint32_t(w));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b->ScanLine(y);
    for (int64_t i = 0; i < b->Rowlen(); ++i) r[i] = uint8_t(rng());
  }
  // The three channels run differently, so a swapped channel or a wrong entry shows: index 100
  // gives (100, 155, 44).
  if (pf == ie8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)));
  return b;
}

}  // namespace

TEST(IEDibExport, OneBitFromX1AndPadding) {
  auto b = Make(ie1g, 10, 3);
  // x1 = 3 with x2 = 0 runs to the right edge, giving 10 - 3 = 7 pixels. They start inside a byte,
  // so the export has to shift bits instead of copying bytes.
  const TIEDib d = _CopyBitmaptoDIBEx(b.get(), 3, 0, 0, 0, 96, 96);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(U32(d, 0), 40u);
  EXPECT_EQ(U32(d, 4), 7u);
  EXPECT_EQ(U32(d, 8), 3u);
  EXPECT_EQ(U16(d, 12), 1);
  EXPECT_EQ(U16(d, 14), 1);
  // 96 dots per inch / 0.0254 = 3779.5 pixels per metre, truncated.
  EXPECT_EQ(U32(d, 24), 3779u);
  EXPECT_EQ(U32(d, 28), 3779u);
  EXPECT_EQ(U32(d, 40), 0u);
  EXPECT_EQ(U32(d, 44), 0xFFFFFFFFu);
  // The 8-byte table, three 4-byte rows and 44 make 64: four bytes more than the header, table and
  // rows take up.
  EXPECT_EQ(d.size(), 8u + 4 * 3 + 44);
  for (int32_t i = 0; i < 3; ++i) {
    const uint8_t* row = d.data() + 48 + i * 4;
    const int32_t y = 2 - i;  // bottom-up
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ((row[0] & (0x80 >> x)) != 0, b->GetPixels_ie1g(x + 3, y)) << x;
    EXPECT_EQ(row[0] & 1, 0);  // the bit after the last pixel
    EXPECT_EQ(row[1] | row[2] | row[3], 0);
  }
}

TEST(IEDibExport, RectanglesAreClippedAndPaddingIsZero) {
  // x2 and y2 are exclusive, and 0 means the edge of the 9 x 5 bitmap. w and h are the size left
  // after clipping; w = 0 marks rectangles that are reversed or start at or past the right edge,
  // which must give an empty block.
  struct {
    TIEPixelFormat pf;
    int32_t x1, y1, x2, y2, w, h;
  } cases[] = {
      {ie24RGB, 3, 1, 5, 4, 2, 3},     {ie24RGB, 0, 0, 0, 0, 9, 5},   {ie24RGB, -4, -2, 100, 100, 9, 5},
      {ie8g, 1, 0, 4, 5, 3, 5},        {ie8p, 8, 4, 9, 5, 1, 1},      {ie24RGB, 5, 0, 3, 5, 0, 0},
      {ie24RGB, 20, 0, 30, 5, 0, 0},   {ie1g, 9, 0, 9, 5, 0, 0},     {ie48RGB, 2, 2, 4, 3, 2, 1},
  };
  for (auto& c : cases) {
    auto b = Make(c.pf, 9, 5);
    const TIEDib d = _CopyBitmaptoDIBEx(b.get(), c.x1, c.y1, c.x2, c.y2, 300, 72);
    if (c.w == 0) {
      EXPECT_TRUE(d.empty()) << int(c.pf) << " " << c.x1;
      continue;
    }
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(int32_t(U32(d, 4)), c.w);
    EXPECT_EQ(int32_t(U32(d, 8)), c.h);
    const int32_t bits = U16(d, 14);
    // Four bytes per colour entry: 256 entries for 8 bits, 2 for 1 bit, none for 24.
    const size_t table = bits == 8 ? 1024 : bits == 1 ? 8 : 0;
    // Rows are rounded up to 32 bits: 9 pixels of 24 bits are 216 bits, so 7 * 4 = 28 bytes, the
    // last one padding.
    const int64_t rowLen = (int64_t(c.w) * bits + 31) / 32 * 4;
    EXPECT_EQ(int64_t(d.size()), int64_t(table) + rowLen * c.h + 44);
    // Clips again, independently of the export. Stored row i is source line y2 - 1 - i, because
    // the rows run bottom-up.
    const int32_t x1 = std::max(c.x1, 0), y2 = std::min(c.y2 ? c.y2 : 5, 5);
    TIEBitmap conv;
    TIEBitmap* src = b.get();
    // 48-bit pixels are exported as 24-bit, so the reference goes through the bitmap's own
    // conversion before the bytes are compared.
    if (c.pf == ie48RGB) {
      conv.Assign(b.get());
      conv.SetPixelFormat(ie24RGB);
      src = &conv;
    }
    // Never 0 here: the one 1-bit case has w = 0 and has already left the loop.
    const int32_t bpp = bits / 8;
    for (int32_t i = 0; i < c.h; ++i) {
      const uint8_t* row = d.data() + 40 + table + i * rowLen;
      EXPECT_EQ(std::memcmp(row, src->ScanLine(y2 - 1 - i) + x1 * bpp, size_t(c.w * bpp)), 0) << i;
      for (int64_t k = int64_t(c.w) * bpp; k < rowLen; ++k) EXPECT_EQ(row[k], 0) << "padding " << k;
    }
  }
  EXPECT_TRUE(_CopyBitmaptoDIBEx(nullptr, 0, 0, 0, 0, 96, 96).empty());
  TIEBitmap empty;
  EXPECT_TRUE(_CopyBitmaptoDIBEx(&empty, 0, 0, 0, 0, 96, 96).empty());
  // A resolution whose pixels per metre leave the integer range saturates.
  auto b = Make(ie24RGB, 2, 2);
  EXPECT_EQ(U32(_CopyBitmaptoDIBEx(b.get(), 0, 0, 0, 0, INT32_MAX, 96), 24), uint32_t(INT32_MAX));
}

// Turns each exported block into a .bmp by putting a 14-byte file header in front, then has PIL
// compare all pixels and identify check size, depth and resolution.
TEST(IEDibExport, ReadBackByPilAndIdentify) {
  testsupport::TempDir dir;
  // The settings are the whole program's: the tests after this one, in any order, find the
  // resolution they had (a view made later starts at the default 300).
  struct TRestoreDpi {
    int32_t X = GetIEGlobalSettings().DefaultDPIX, Y = GetIEGlobalSettings().DefaultDPIY;
    // Runs in a destructor because a failing ASSERT returns from the test early and would skip a
    // plain restore at the end.
    ~TRestoreDpi() {
      GetIEGlobalSettings().DefaultDPIX = X;
      GetIEGlobalSettings().DefaultDPIY = Y;
    }
  } restoreDpi;
  GetIEGlobalSettings().DefaultDPIX = 96;
  GetIEGlobalSettings().DefaultDPIY = 96;
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie24RGB, ie48RGB}) {
    auto b = Make(pf, 13, 6);
    const TIEDib d = b->CreateDIB(2, 1, 12, 6);
    ASSERT_FALSE(d.empty());
    const std::string path = (dir.Path() / ("d" + std::to_string(int(pf)) + ".bmp")).string();
    {
      // The enclosing block closes the stream, so the file is complete on disk before the other
      // programs open it.
      std::ofstream out(path, std::ios::binary);
      const uint32_t table = U16(d, 14) == 8 ? 1024 : U16(d, 14) == 1 ? 8 : 0;
      uint8_t head[14] = {'B', 'M'};
      // The pixels start after both headers and the table: at 1078 for 8 bits, 62 for 1 bit and 54
      // for 24 bits.
      const uint32_t fileSize = uint32_t(14 + d.size()), off = 14 + 40 + table;
      std::memcpy(head + 2, &fileSize, 4);
      std::memcpy(head + 10, &off, 4);
      out.write(reinterpret_cast<const char*>(head), 14);
      out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
    }
    // The expected pixels, top row first, as r g b triples (1-bit: 0/255).
    TIEBitmap ref;
    ref.Assign(b.get());
    if (pf == ie48RGB) ref.SetPixelFormat(ie24RGB);
    std::string px;
    for (int32_t y = 1; y < 6; ++y)
      for (int32_t x = 2; x < 12; ++x) {
        TRGB c;
        if (pf == ie1g) c = ref.GetPixels_ie1g(x, y) ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0);
        else if (pf == ie8g) c = MakeRGB(ref.GetPixels_ie8(x, y), ref.GetPixels_ie8(x, y), ref.GetPixels_ie8(x, y));
        else if (pf == ie8p) c = ref.GetPalette(ref.GetPixels_ie8(x, y));
        else c = ref.GetPixels_ie24RGB(x, y);
        px += char(c.r);
        px += char(c.g);
        px += char(c.b);
      }
    const std::string expect = (dir.Path() / "expect.rgb").string();
    std::ofstream(expect, std::ios::binary).write(px.data(), std::streamsize(px.size()));
    int status = 0;
    std::string out = imagingtest::RunCommand(
        testsupport::Python() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
        "assert im.size==(10,5), im.size; "
        "assert round(im.info['dpi'][0])==96, im.info; "
        "d=im.convert('RGB').tobytes(); e=open(sys.argv[2],'rb').read(); assert d==e, 'pixels differ'; "
        "print(im.mode)\" " + path + " " + expect + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << int(pf) << ": " << out;
    out = imagingtest::RunCommand("/usr/bin/identify -format '%w %h %z ' " + path + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    // identify's %z counts bits per channel, so 24-bit and 8-bit files both report 8.
    const int depth = pf == ie1g ? 1 : 8;
    // The expected text has 7 characters and 8 are compared, so anything printed after it fails
    // too.
    EXPECT_EQ(out.substr(0, 8), "10 5 " + std::to_string(depth) + " ") << out;
    out = imagingtest::RunCommand("/usr/bin/identify -verbose " + path + " 2>&1 | grep -i 'resolution' ", status);
    EXPECT_NE(out.find("37.79"), std::string::npos) << out;  // 3779 px/m = 37.79 px/cm
  }
}

TEST(IEDibExport, MaskedExport) {
  auto b = Make(ie24RGB, 6, 6);
  TIEMask m;
  m.AllocateBits(6, 6, 1);
  m.SetPixel(2, 2, 1);
  m.SetPixel(4, 3, 1);
  // The block covers just the box around the set mask pixels, (2, 2) to (4, 3), which is 3 x 2.
  const TIEDib d = CopyMaskedToDIB(b.get(), 96, 96, 0x0000FF, &m);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(U32(d, 4), 3u);
  EXPECT_EQ(U32(d, 8), 2u);
  // Three pixels are 9 bytes, padded to 12, so the second row starts 12 bytes after the header.
  const uint8_t* top = d.data() + 40 + 12;  // the second stored row is the box's top
  EXPECT_EQ(std::memcmp(top, b->ScanLine(2) + 6, 3), 0);
  // Stored bytes run blue, green, red, so + 2 is the red of the box's second pixel. The background
  // 0x0000FF carries red in its low byte.
  EXPECT_EQ(top[3 + 2], 255);  // unmasked: background red
  EXPECT_EQ(top[3 + 0], 0);
  TIEMask empty;
  EXPECT_TRUE(CopyMaskedToDIB(b.get(), 96, 96, 0, &empty).empty());
}

TEST(IEDibExport, CopyBitRangeMatchesOneByOne) {
  // The pinned case: DstBit 5, SrcBit 0, 6 bits change bits 5..10 only.
  uint8_t src[2] = {0xFC, 0x00}, dst[2] = {0x00, 0x1F};
  CopyBitRange(dst, src, 5, 0, 6, 2);
  // Bit 0 is the highest bit of a byte. Three of the six ones land in bits 5 to 7 (0x07), the
  // other three in the top of the next byte (0xE0 | 0x1F = 0xFF).
  EXPECT_EQ(dst[0], 0x07);
  EXPECT_EQ(dst[1], 0xFF);
  // The limit counts source bytes. {0, 9, 100, 2} has only bits 9 to 15 within it, so 7 real bits
  // are followed by 93 zeros; {2, 16, 9, 2} starts at the limit and copies zeros alone.
  struct {
    int32_t dstBit, srcBit, count, limit;
  } table[] = {{0, 0, 1, 1},   {7, 0, 2, 1},   {3, 13, 20, 8}, {0, 3, 64, 9},  {6, 6, 70, 10},
               {1, 63, 1, 8},  {5, 2, 8, 2},   {0, 0, 0, 4},   {-1, 0, 4, 4},  {0, -1, 4, 4},
               {4, 1, 33, 40}, {0, 9, 100, 2}, {2, 16, 9, 2},  {0, 0, 16, 0}};
  std::mt19937 rng(5);
  for (auto& c : table) {
    uint8_t s[64], a[64], b[64];
    for (auto& v : s) v = uint8_t(rng());
    // Both targets start with the same noise, so comparing all 64 bytes also catches a write
    // outside the bit range.
    for (int i = 0; i < 64; ++i) a[i] = b[i] = uint8_t(rng());
    // Bits beyond the limit read as 0.
    uint8_t limited[64];
    std::memcpy(limited, s, 64);
    for (int i = std::max(c.limit, 0); i < 64; ++i) limited[i] = 0;
    CopyBitRange(a, s, c.dstBit, c.srcBit, c.count, c.limit);
    // A negative start must change nothing: the reference copy is skipped, and a has to equal the
    // untouched b.
    if (c.dstBit >= 0 && c.srcBit >= 0) CopyBitsOneByOne(b, limited, c.dstBit, c.srcBit, c.count);
    EXPECT_EQ(std::memcmp(a, b, 64), 0) << c.dstBit << " " << c.srcBit << " " << c.count;
  }
}

TEST(IEDibExport, PlatformClonesAndSameBitmap) {
  TBitmap p;
  p.SetBitCount(8);
  p.SetSize(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) p.ScanLine(y)[x] = uint8_t(x + y * 5);
  p.ColorTable()[3] = 0x112233;
  auto c = CloneTBitmap(&p);
  EXPECT_EQ(c->Width(), 5);
  EXPECT_EQ(c->BitCount(), 8);
  EXPECT_EQ(c->ScanLine(2)[4], 14);
  EXPECT_EQ(c->ColorTable()[3], 0x112233u);
  TBitmap e;
  e.SetSize(0, 0);
  // A source without pixels leaves the target one pixel wide, not empty.
  CopyTBitmapPixels(&e, c.get());
  EXPECT_EQ(c->Width(), 1);

  auto a = Make(ie24RGB, 4, 4);
  TIEBitmap b;
  b.Assign(a.get());
  EXPECT_TRUE(SameIEBitmap(a.get(), &b));
  // The call itself creates the channel, so a now differs from b until b gets one as well.
  a->AlphaChannel();
  EXPECT_FALSE(SameIEBitmap(a.get(), &b));
  b.AlphaChannel();
  EXPECT_TRUE(SameIEBitmap(a.get(), &b));
  b.AlphaChannel()->SetPixels_ie8(1, 1, 3);
  EXPECT_FALSE(SameIEBitmap(a.get(), &b));
  auto g = Make(ie8g, 4, 4);
  EXPECT_FALSE(SameIEBitmap(g.get(), Make(ie24RGB, 4, 4).get()));  // rows of other lengths
  // Rows with padding (and 1-bit rows with bits after their last pixel): what lies there
  // belongs to no pixel and does not count; a pixel's bit does.
  for (TIEPixelFormat pf : {ie24RGB, ie8g, ie1g}) {
    SCOPED_TRACE(int(pf));
    auto x = Make(pf, 5, 3);
    TIEBitmap y;
    y.Assign(x.get());
    for (int32_t r = 0; r < 3; ++r) {
      // Bytes the five pixels reach: 15, 5 and 1 for the three formats. The ASSERT_LT matters
      // because the memset length below must stay positive.
      const int64_t used = (5 * int64_t(IEBitsPerPixel(pf)) + 7) / 8;
      ASSERT_LT(used, y.Rowlen());
      std::memset(y.ScanLine(r) + used, 0x5A, size_t(y.Rowlen() - used));
      // XOR guarantees a difference from x whatever the random bits were.
      if (pf == ie1g) y.ScanLine(r)[0] ^= 0x07;  // the three bits after pixel 4
    }
    EXPECT_TRUE(SameIEBitmap(x.get(), &y));
    // The last pixel, next to the padding, becomes black if its red was non-zero and white
    // otherwise, so it surely changes in each format.
    y.SetPixels(4, 2, x->GetPixels(4, 2).r ? TRGB{} : TRGB{255, 255, 255});
    EXPECT_FALSE(SameIEBitmap(x.get(), &y));
  }
}

TEST(IEDibExport, PrintLogAndByteLimit) {
  // Static, so the lambda can use it without a capture. It outlives the test, hence the clear
  // before use.
  static std::vector<std::string> lines;
  lines.clear();
  IESetProcHooks(nullptr, [](const std::string& t) { lines.push_back(t); });
  auto b = Make(ie16g, 4, 3);  // through a 24-bit copy
  EXPECT_FALSE(_CopyBitmaptoDIBEx(b.get(), 0, 0, 0, 0, 96, 96).empty());
  // The second begin comes from the recursive call on the 24-bit copy. Its rows are 4 * 3 = 12
  // bytes, so 3 * 12 + 44 = 80.
  const std::vector<std::string> want = {
      "_CopyBitmaptoDIBEx: begin", "_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse",
      "_CopyBitmaptoDIBEx: begin", "_CopyBitmaptoDIBEx: allocate 80 bytes", "_CopyBitmaptoDIBEx: ie24RGB"};
  EXPECT_EQ(lines, want);
  IESetProcHooks(nullptr, nullptr);
  // A block beyond the image byte limit is refused, not allocated.
  auto big = Make(ie24RGB, 40, 40);
  // Set after big exists, so only the export meets the limit. The full image needs 40 * 120 + 44 =
  // 4844 bytes and is refused; 10 x 10 needs 10 * 32 + 44 = 364 and passes.
  IESetImageLimits(0, 2000);
  EXPECT_TRUE(_CopyBitmaptoDIBEx(big.get(), 0, 0, 0, 0, 96, 96).empty());
  EXPECT_FALSE(_CopyBitmaptoDIBEx(big.get(), 0, 0, 10, 10, 96, 96).empty());
  IEResetImageLimits();
}

}  // namespace ie_dib_export_test
