// The bitmap core: storage choice and row addressing, file-backed rows, moving images
// between bitmaps and storages, formats, alpha, pixel access and filling, the scratch and
// device-independent bitmaps, and the faults of allocation failures and lost profiles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/support/TestSupport.h"

namespace ie_bitmap_test {

namespace fs = std::filesystem;

namespace {

// Temporary files go to a folder of the test's own, restored afterwards.
class TempPathGuard {
 public:
  // dir is declared before saved, so the folder exists by the time the body stores its path. On
  // the way out the destructor body puts the old path back before dir itself is destroyed.
  TempPathGuard() : saved(GetIEGlobalSettings().DefTempPath) { GetIEGlobalSettings().DefTempPath = dir.Path().string() + "/"; }
  ~TempPathGuard() { GetIEGlobalSettings().DefTempPath = saved; }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator())); }
  testsupport::TempDir dir;
  std::string saved;
};

// The destructor resets the limits instead of restoring earlier ones, so two of these guards must
// not be nested.
struct LimitGuard {
  LimitGuard(uint64_t pixels, uint64_t bytes) { IESetImageLimits(pixels, bytes); }
  ~LimitGuard() { IEResetImageLimits(); }
};

// Writes the full row length, padding included. Values wrap at 256, but neighbouring rows start 31
// apart, so a row that lands in the wrong place is noticed.
void Pattern(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int64_t i = 0; i < b.Rowlen(); ++i) r[i] = uint8_t(y * 31 + i * 7);
  }
  b.GetScanLine(0);
}

// Compares size, format and the bytes that hold pixels; palette, alpha and profile are left out.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Rounds up to whole bytes, so padding is not compared: three 1-bit pixels count as 1 byte
  // although their row may take 4.
  int64_t n = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y) {
    const uint8_t* pa = a.ScanLine(y);  // on file storage each call makes a new view
    std::vector<uint8_t> ra(pa, pa + n);
    if (std::memcmp(ra.data(), b.ScanLine(y), size_t(n)) != 0) return false;
  }
  return true;
}

}  // namespace

TEST(IEBitmap, MemoryBlockIsBottomUpAndAligned) {
  TIEBitmap b;
  // A new bitmap reports file storage until an allocation settles where the pixels go.
  EXPECT_EQ(b.Location(), ieFile);
  ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_EQ(b.Rowlen(), 300);
  // Row 0 lies at the highest address and the last row at Memory(), so stepping down the image
  // means stepping back 300 bytes. 100 pixels of 3 bytes need no padding.
  EXPECT_EQ(b.ScanLine(0) - b.ScanLine(1), 300);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Memory()) % 64, 0u);
  EXPECT_EQ(b.ScanLine(99), b.Memory());
  EXPECT_FALSE(b.Full());
}

TEST(IEBitmap, FileRowsAreWrittenBackAndNoFileStays) {
  TempPathGuard tmp;
  {
    TIEBitmap b;
    b.MinFileSize = 0;
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    EXPECT_EQ(b.Location(), ieFile);
    // The file was unlinked when it was made.
    EXPECT_EQ(tmp.Entries(), 0u);
    b.ScanLine(5)[0] = 0xAB;
    b.ScanLine(5)[299] = 0xCD;  // the same view: no write-back yet
    b.ScanLine(6)[0] = 0x11;   // releases row 5 to the file
    EXPECT_EQ(b.ScanLine(5)[0], 0xAB);
    EXPECT_EQ(b.ScanLine(5)[299], 0xCD);
    EXPECT_EQ(b.ScanLine(6)[0], 0x11);
    // Rows held at once through GetRow stay valid until FreeRow.
    auto* r1 = static_cast<uint8_t*>(b.GetRow(1));
    // Both rows are taken before either is written, so the write through r1 shows that fetching
    // row 2 did not invalidate row 1.
    auto* r2 = static_cast<uint8_t*>(b.GetRow(2));
    r1[0] = 1;
    r2[0] = 2;
    b.FreeRow(1);
    b.FreeRow(2);
    EXPECT_EQ(b.ScanLine(1)[0], 1);
    EXPECT_EQ(b.ScanLine(2)[0], 2);
  }
  // Checked outside the inner block, once the bitmap has been destroyed.
  EXPECT_EQ(tmp.Entries(), 0u);
}

// The table mixes zero and negative sizes, format numbers that Allocate must refuse, and products
// too large for 32 bits, such as 70000 x 70000 x 3 = 14.7 billion bytes. Each must end as a 0 x 0
// image that can still be called.
TEST(IEBitmap, BadSizesAndFormatsGiveEmptyImages) {
  struct Case {
    int32_t w, h, pf;
  } cases[] = {{0, 10, ie8g}, {10, 0, ie8g}, {-5, 10, ie24RGB}, {10, 10, ienull}, {10, 10, 11}, {10, 10, 200},
               {INT32_MAX, 2, ie8g}, {2, INT32_MAX, ie48RGB}, {70000, 70000, ie24RGB}, {INT32_MAX, INT32_MAX, ie1g}};
  for (const auto& c : cases) {
    TIEBitmap b;
    EXPECT_FALSE(b.Allocate(c.w, c.h, TIEPixelFormat(c.pf))) << c.w << "x" << c.h << " " << c.pf;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.ScanLine(0), nullptr);
    b.Fill(3);  // nothing to fill, nothing written
    b.FillRect(0, 0, 5, 5, 3);
  }
  // A constructor has no result to return, so a refused size shows only through IsEmpty.
  TIEBitmap e(INT32_MAX, INT32_MAX, ie24RGB);
  EXPECT_TRUE(e.IsEmpty());
  TIEBitmap m;
  EXPECT_FALSE(m.EncapsulateMemory(nullptr, 10, 10, ie8g, true, ieboTOPLEFT));
  uint8_t buf[16];
  EXPECT_FALSE(m.EncapsulateMemory(buf, 4, 4, TIEPixelFormat(12), true, ieboTOPLEFT));
  EXPECT_TRUE(m.IsEmpty());
}

TEST(IEBitmap, ReallocationRules) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(8, 8, ie8g));
  b.ScanLine(3)[3] = 77;
  uint8_t* before = b.ScanLine(3);
  // Asking again for the same size and format keeps the block and its pixels; callers that want
  // cleared pixels must fill them.
  ASSERT_TRUE(b.Allocate(8, 8, ie8g));
  EXPECT_EQ(b.ScanLine(3), before);
  EXPECT_EQ(b.ScanLine(3)[3], 77);
  TIEBitmap src(8, 8, ie8g);
  b.Assign(&src);
  // Assign leaves the reallocation flag up, and the next Allocate takes it down even though size
  // and format have not changed.
  EXPECT_TRUE(b.FullReallocate());
  ASSERT_TRUE(b.Allocate(8, 8, ie8g));
  EXPECT_FALSE(b.FullReallocate());
}

TEST(IEBitmap, EncapsulatedMemoryOrigins) {
  std::vector<uint8_t> mem(5 * 12, 0);
  TIEBitmap b;
  ASSERT_TRUE(b.EncapsulateMemory(mem.data(), 4, 5, ie24RGB, true, ieboTOPLEFT));
  EXPECT_EQ(b.ScanLine(0), mem.data());
  EXPECT_EQ(b.ScanLine(4), mem.data() + 4 * 12);
  // The same buffer is wrapped again with the other origin: row 0 now sits at offset 48, the last
  // of five 12-byte rows.
  ASSERT_TRUE(b.EncapsulateMemory(mem.data(), 4, 5, ie24RGB, true, ieboBOTTOMLEFT));
  EXPECT_EQ(b.ScanLine(0), mem.data() + 4 * 12);
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_TRUE(b.EncapsulatedFromMemory());
  b.SetPixels_ie24RGB(1, 0, MakeRGB(1, 2, 3));
  // Pixel (1, 0) is at 48 + 3 = 51, and the value found there is the blue 3.
  EXPECT_EQ(mem[4 * 12 + 3], 3);  // b first
  b.FreeImage(true);  // the caller's memory is not freed (ASAN would see a bad free)
  EXPECT_TRUE(b.IsEmpty());
}

TEST(IEBitmap, RowLengthFollowsBitAlignment) {
  TIEBitmap b(3, 2, ie1g);
  EXPECT_EQ(b.Rowlen(), 4);
  // Every pixel written first (a new bitmap's pixels are whatever its memory held), both
  // values on both rows: realigning keeps each of them.
  auto on = [](int32_t x, int32_t y) { return (x + 2 * y) % 3 != 1; };
  // The rule gives 1, 0, 1 on the first row and 1, 1, 0 on the second, so swapped rows or shifted
  // bits would show.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) b.SetPixels_ie1g(x, y, on(x, y));
  b.SetBitAlignment(8);
  // Three bits fill one byte when rows align to 8 bits, and 4 bytes when they align to 32.
  EXPECT_EQ(b.Rowlen(), 1);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixels_ie1g(x, y), on(x, y)) << x << "," << y;
  // On file storage only the reallocation flag changes.
  TempPathGuard tmp;
  TIEBitmap f;
  f.MinFileSize = 0;
  ASSERT_TRUE(f.Allocate(3, 2, ie1g));
  ASSERT_EQ(f.Location(), ieFile);
  f.SetBitAlignment(8);
  EXPECT_EQ(f.Rowlen(), 4);
  EXPECT_TRUE(f.FullReallocate());
}

TEST(IEBitmap, CheckFormatWalksThePreferenceRow) {
  TIEBitmap g(4, 2, ie1g);
  g.Fill(0);
  g.SetPixels_ie1g(1, 1, true);
  // The choice depends on the format the image starts in: with the same two formats allowed, a
  // 1-bit image becomes ie8g and the ieCMYK one below becomes ie24RGB. Set bits turn into 255.
  EXPECT_TRUE(g.CheckFormat(IEPF(ie24RGB) | IEPF(ie8g), true));
  EXPECT_EQ(g.PixelFormat(), ie8g);
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 255);
  EXPECT_EQ(g.GetPixels_ie8(0, 1), 0);

  TIEBitmap c(2, 2, ieCMYK);
  c.Fill(0);
  EXPECT_TRUE(c.CheckFormat(IEPF(ie24RGB) | IEPF(ie8g), true));
  EXPECT_EQ(c.PixelFormat(), ie24RGB);

  TIEBitmap k(2, 2, ie8g);
  // An empty mask counts as no restriction.
  EXPECT_TRUE(k.CheckFormat(0, false));
  EXPECT_TRUE(k.CheckFormat(IEPF(ie8g), false));
  // With false as the second argument the call only reports; the image keeps its format.
  EXPECT_FALSE(k.CheckFormat(IEPF(ie24RGB), false));
  EXPECT_EQ(k.PixelFormat(), ie8g);
  // Nothing of the row allowed: the highest allowed format from ie32RGB down.
  TIEBitmap p(2, 2, ie8g);
  EXPECT_TRUE(p.CheckFormat(IEPF(ie32RGB) | IEPF(ie1g), true));
  EXPECT_EQ(p.PixelFormat(), ie32RGB);
}

TEST(IEBitmap, PlatformBitmapStorage) {
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  ASSERT_EQ(b.Location(), ieTBitmap);
  // This storage replaces a format where it can: ie16g is accepted but arrives as ie8g, whereas
  // ie32f below is refused and leaves the image empty.
  ASSERT_TRUE(b.Allocate(5, 3, ie16g));
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.VclBitmap()->BitCount(), 8);
  // The 8-bit colour table is a grey ramp, so entry 200 holds 0xC8 in each channel.
  EXPECT_EQ(b.VclBitmap()->ColorTable()[200], 0xC8C8C8u);
  EXPECT_EQ(b.ScanLine(2), b.VclBitmap()->ScanLine(2));
  EXPECT_EQ(b.TBitmapScanlines().size(), 3u);
  EXPECT_FALSE(b.Allocate(5, 3, ie32f));
  EXPECT_TRUE(b.IsEmpty());
  // A wrapped platform bitmap is reshaped in place and seen through UpdateFromTBitmap.
  Platform::TPlatformBitmap pb;
  pb.SetBitCount(24);
  pb.SetSize(7, 4);
  TIEBitmap w;
  w.EncapsulateTBitmap(&pb, true);
  EXPECT_EQ(w.PixelFormat(), ie24RGB);
  EXPECT_EQ(w.Width(), 7);
  // The platform bitmap is resized behind the wrapper's back; Width and ScanLine must follow
  // without any call on w in between.
  pb.SetSize(9, 6);
  EXPECT_EQ(w.Width(), 9);
  EXPECT_EQ(w.ScanLine(5), pb.ScanLine(5));
  ASSERT_TRUE(w.Allocate(3, 3, ie1g));
  EXPECT_EQ(pb.BitCount(), 1);
  EXPECT_EQ(pb.Width(), 3);
  w.FreeImage(true);  // pb is the caller's
}

TEST(IEBitmap, AlphaChannelDefaultsAndRemoval) {
  TIEBitmap b(2, 1, ie24RGB);
  // AlphaChannelOpt only looks. GetAlpha two lines on creates the missing channel, which starts
  // fully opaque, so even a read changes HasAlphaChannel.
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 0), 255);
  ASSERT_TRUE(b.HasAlphaChannel());
  TIEBitmap* a = b.AlphaChannel();
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_TRUE(a->Full());
  // An alpha channel has no alpha channel of its own, which ends what would otherwise be an
  // endless chain.
  EXPECT_EQ(a->AlphaChannel(), nullptr);
  b.Fill(0xFFFFFF);
  b.SetAlpha(1, 0, 0);
  EXPECT_FALSE(a->Full());
  // Merges the pixels with background 0 before the channel goes: white at alpha 255 gives 255 *
  // 255 / 256 = 254, and at alpha 0 only the background is left.
  b.RemoveAlphaChannel(true, 0);
  EXPECT_FALSE(b.HasAlphaChannel());
  // Division by 256: fully opaque white ends one step darker.
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), MakeRGB(254, 254, 254));
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), MakeRGB(0, 0, 0));
}

TEST(IEBitmap, SetLocationMovesRowsAndKeepsTheProfile) {
  TempPathGuard tmp;
  TIEBitmap b(40, 30, ie24RGB);
  Pattern(b);
  const uint8_t icc[] = {1, 2, 3, 4, 5};
  b.ColorProfile().LoadFromBuffer(icc, sizeof icc);
  // The reference copy is taken while b is still in memory, and later moves are compared with it.
  TIEBitmap ref(&b);
  b.AlphaChannel()->SetPixels_ie8(3, 3, 9);
  // The threshold is consulted when SetLocation is called, so changing it moves nothing by itself.
  b.MinFileSize = 0;  // the image is now "large": a file is where it belongs
  b.SetLocation(ieFile);
  ASSERT_EQ(b.Location(), ieFile);
  EXPECT_TRUE(SamePixels(b, ref));
  EXPECT_EQ(b.ColorProfile().RawLength(), int32_t(sizeof icc));
  EXPECT_EQ(b.GetAlpha(3, 3), 9);
  // Asking for memory for an image above MinFileSize changes nothing.
  b.SetLocation(ieMemory);
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_TRUE(SamePixels(b, ref));
  // With the threshold raised far above this 3600-byte image, the same request for memory now
  // succeeds.
  b.MinFileSize = int64_t(1) << 40;
  b.SetLocation(ieMemory);
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_TRUE(SamePixels(b, ref));
  ASSERT_EQ(b.ColorProfile().RawLength(), int32_t(sizeof icc));
  EXPECT_EQ(std::memcmp(b.ColorProfile().Raw(), icc, sizeof icc), 0);
}

TEST(IEBitmap, SwitchToMovesStorageWithoutCopying) {
  TIEBitmap a(6, 4, ie8p), t;
  a.SetPalette(3, MakeRGB(9, 8, 7));
  a.SetPixels_ie8(2, 2, 3);
  uint8_t* row = a.ScanLine(2);
  a.AlphaChannel();
  a.SwitchTo(&t);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), ienull);
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_EQ(a.GetPaletteLength(), 0);
  EXPECT_TRUE(a.FullReallocate());
  // The same row address as before shows that the block itself changed owner. Index 3 still
  // reading as (9, 8, 7) shows that the palette went along.
  EXPECT_EQ(t.ScanLine(2), row);
  EXPECT_EQ(t.GetPixels(2, 2), MakeRGB(9, 8, 7));
  EXPECT_TRUE(t.HasAlphaChannel());
}

namespace {
class RowProvider : public TIEVirtualBitmapProvider {
 public:
  void Render(TIEBitmap*, int32_t, int32_t, void**, int32_t, int32_t, int32_t, int32_t, const int32_t*, const int32_t*,
              int32_t, TIERenderOperation, double) override {}
  void* GetSegment(TIEBitmap*, int32_t Row, int32_t Col, int32_t Width) override {
    calls.push_back({Row, Col, Width});
    // Fills all 64 bytes whatever Width says, so requests may be up to 64 pixels wide. Row 1 from
    // column 3 starts with 13.
    for (int i = 0; i < 64; ++i) buf[i] = uint8_t(Row * 10 + Col + i);
    return buf;
  }
  uint8_t buf[64];
  std::vector<std::array<int32_t, 3>> calls;
};
}  // namespace

TEST(IEBitmap, VirtualBitmapsAskTheirProvider) {
  TIEBitmap b;
  auto* p = new RowProvider;
  b.SetVirtualBitmapProvider(p);
  ASSERT_TRUE(b.IsVirtual());
  ASSERT_TRUE(b.Allocate(8, 4, ie8g));
  EXPECT_EQ(b.ScanLine(2)[0], 20);
  EXPECT_EQ(b.GetPixels_ie8(3, 1), 13);
  // Exactly two requests: Allocate asked for nothing, ScanLine asked for the full width of 8, and
  // the single pixel was a segment of width 1.
  ASSERT_EQ(p->calls.size(), 2u);
  EXPECT_EQ(p->calls[0], (std::array<int32_t, 3>{2, 0, 8}));
  EXPECT_EQ(p->calls[1], (std::array<int32_t, 3>{1, 3, 1}));

  TIEBitmap c;
  c.OnRenderVirtualPixel = [](TIEBitmap*, int32_t x, int32_t y, TRGB& out) { out = MakeRGB(uint8_t(x), uint8_t(y), 0); };
  ASSERT_TRUE(c.Allocate(5, 3, ie24RGB));
  EXPECT_EQ(c.GetPixels_ie24RGB(4, 2), MakeRGB(4, 2, 0));
  // The arguments are row 1, first column 2, width 3, so row[2] is column 4.
  auto* row = static_cast<TRGB*>(c.GetSegment(1, 2, 3));
  EXPECT_EQ(row[2], MakeRGB(4, 1, 0));
}

TEST(IEBitmap, TypedAndGenericPixels) {
  TIEBitmap g(3, 3, ie8g);
  g.Fill(255);
  EXPECT_TRUE(g.Full());
  // Writing 255 keeps Full, and one lower value clears it.
  g.SetPixels_ie8(0, 0, 255);
  EXPECT_TRUE(g.Full());
  g.SetPixels_ie8(0, 0, 254);
  EXPECT_FALSE(g.Full());

  TIEBitmap w(2, 2, ie16g);
  w.SetPixels_ie16g(1, 1, 0x80FF);
  EXPECT_EQ(w.GetPixels(1, 1), MakeRGB(0x80, 0x80, 0x80));
  TIEBitmap h(2, 2, ie48RGB);
  h.SetPixels_ie48RGB(0, 1, MakeRGB48(0x1234, 0x5678, 0x9ABC));
  EXPECT_EQ(h.GetPixels(0, 1), MakeRGB(0x12, 0x56, 0x9A));
  TIEBitmap p(2, 2, ie8p);
  p.Fill(4);
  // Setting a colour on a palette image does nothing here: the index stays 4.
  p.SetPixels(0, 0, MakeRGB(1, 2, 3));
  EXPECT_EQ(p.GetPixels_ie8(0, 0), 4);
  TIEBitmap f(2, 1, ie32f);
  // 2.0 * 255 = 510, whose low byte is 254.
  f.SetPixels_ie32f(0, 0, 2.0f);  // outside 0..1: wraps, as it always did
  EXPECT_EQ(f.GetPixels(0, 0).r, uint8_t(510 & 0xFF));
  TIEBitmap q(4, 2, ie32RGB);
  // A colour without alpha is stored with 255 as the fourth byte.
  q.SetPixels(3, 1, MakeRGB(10, 20, 30));
  EXPECT_EQ(q.GetPixels_ie32RGB(3, 1), MakeRGBA(10, 20, 30, 255));
}

TEST(IEBitmap, FillAndFillRect) {
  TIEBitmap rgb(5, 3, ie24RGB);
  rgb.Fill(16777215);
  EXPECT_TRUE(rgb.Full());
  rgb.Fill(RGBColor(1, 2, 3));
  EXPECT_FALSE(rgb.Full());
  EXPECT_EQ(rgb.GetPixels_ie24RGB(4, 2), MakeRGB(1, 2, 3));

  TIEBitmap f(4, 4, ie32f);
  f.Fill(0.5);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(3, 3), 0.5f);
  EXPECT_FALSE(f.Full());
  // Unlike Fill, FillRect does not keep the fraction on ie32f: 0.5 ends up as 0. The corner (9, 9)
  // is clipped to the 4 x 4 image.
  f.FillRect(0, 0, 9, 9, 0.5);
  EXPECT_FLOAT_EQ(f.GetPixels_ie32f(3, 3), 0.0f);

  TIEBitmap q(3, 2, ie32RGB);
  // Every pixel gets its own fourth byte, 0 to 5, to show that Fill replaces the colour and leaves
  // that byte alone.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) q.SetPixels_ie32RGB(x, y, MakeRGBA(0, 0, 0, uint8_t(x + y * 3)));
  q.Fill(RGBColor(7, 8, 9));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(q.GetPixels_ie32RGB(x, y), MakeRGBA(7, 8, 9, uint8_t(x + y * 3)));

  TIEBitmap g(6, 6, ie8g);
  g.Fill(0);
  // Both corners are inclusive, so after clipping columns and rows 0..2 are filled, nine pixels in
  // all.
  g.FillRect(-5, -5, 2, 2, 9);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(g.GetPixels_ie8(x, y), x <= 2 && y <= 2 ? 9 : 0) << x << "," << y;
  g.FillRect(4, 0, 3, 5, 1);  // x1 > x2: nothing
  EXPECT_EQ(g.GetPixels_ie8(4, 0), 0);

  TIEBitmap* a = TIEBitmap::CreateAsAlphaChannel(3, 3, ieMemory);
  EXPECT_TRUE(a->Full());
  // Full is forced to false here, so the empty rectangle that follows has a visible effect when it
  // recomputes the flag.
  a->SetFull(false);
  a->FillRect(2, 0, 1, 2, 0);  // writes nothing, still recomputes Full
  EXPECT_TRUE(a->Full());
  a->FillRect(0, 0, 0, 0, 3);
  EXPECT_FALSE(a->Full());
  delete a;

  // File-backed and memory images fill alike.
  TempPathGuard tmp;
  // The rectangle reaches past column 32, so clipping is compared on both storages too.
  TIEBitmap m(33, 7, ieCMYK), d;
  d.MinFileSize = 0;
  ASSERT_TRUE(d.Allocate(33, 7, ieCMYK));
  ASSERT_EQ(d.Location(), ieFile);
  m.Fill(RGBColor(200, 100, 50));
  d.Fill(RGBColor(200, 100, 50));
  m.FillRect(3, 2, 40, 4, RGBColor(1, 2, 3));
  d.FillRect(3, 2, 40, 4, RGBColor(1, 2, 3));
  EXPECT_TRUE(SamePixels(m, d));
}

TEST(IEBitmap, FragmentsWhenOneBlockCannotBeHad) {
  // The byte limit admits the image but not one block with its alignment slack, so the
  // rows go to four fragments.
  const int32_t w = 64, h = 64;
  // The limit is 4096 bytes, exactly the pixel data, so any slack added for alignment goes over
  // it.
  LimitGuard limits(0, uint64_t(w) * h);
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(w, h, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
  EXPECT_EQ(b.FragmentsCount(), 4);
  for (int32_t y = 0; y < h; ++y) std::memset(b.ScanLine(y), y, size_t(w));
  // Reads the last byte of each row only after all rows are written, so rows that overlapped would
  // show a later value.
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(b.GetPixels_ie8(w - 1, y), y);
  // This is the reverse of a single block, where row 0 has the highest address; code that walks
  // rows must go through ScanLine.
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), w);  // top-down inside a fragment
  TIEBitmap c(&b);
  EXPECT_TRUE(SamePixels(b, c));
}

TEST(IEBitmap, FailedAllocationLeavesTheTargetEmpty) {
  TIEBitmap src(64, 64, ie24RGB);
  Pattern(src);
  src.AlphaChannel();
  TIEBitmap dst(4, 4, ie8g), dst2(4, 4, ie8g), conv(64, 64, ie8g);
  {
    // The limit is 8192 bytes: an 8-bit 64 x 64 image needs 4096 and fits, while ie24RGB needs
    // 12288 and is refused.
    LimitGuard limits(0, 4096 + 64 * 64);  // small images only
    dst.Assign(&src);
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_EQ(dst.Width(), 0);
    EXPECT_FALSE(dst.HasAlphaChannel());
    dst2.AssignImage(&src);
    EXPECT_TRUE(dst2.IsEmpty());
    // A format change that cannot get storage leaves the image as it was.
    conv.SetPixels_ie8(5, 5, 77);
    conv.SetPixelFormat(ie24RGB);
    EXPECT_EQ(conv.PixelFormat(), ie8g);
    EXPECT_EQ(conv.GetPixels_ie8(5, 5), 77);
  }
  // With the limits reset, the emptied target can be assigned again, alpha included.
  dst.Assign(&src);
  EXPECT_TRUE(SamePixels(dst, src));
  EXPECT_TRUE(dst.HasAlphaChannel());
  EXPECT_THROW(dst.AssignImage(nullptr), EInvalidCast);
}

TEST(IEBitmap, AssignBetweenFileBackedBitmapsCopiesTheFile) {
  TempPathGuard tmp;
  TIEBitmap a, b;
  a.MinFileSize = b.MinFileSize = 0;
  ASSERT_TRUE(a.Allocate(50, 20, ie48RGB));
  Pattern(a);
  b.Assign(&a);
  ASSERT_EQ(b.Location(), ieFile);
  EXPECT_TRUE(SamePixels(a, b));
  TIEBitmap m;
  m.Assign(&a);
  // The target settles the storage: m keeps its default threshold, so the 6000 bytes land in
  // memory although the source is in a file.
  EXPECT_EQ(m.Location(), ieMemory);
  EXPECT_TRUE(SamePixels(a, m));
}

TEST(IEWorkBitmap, RowsAndSizes) {
  TIEWorkBitmap w(10, 10, 8);
  EXPECT_EQ(w.Rowlen(), 12);
  // GetPByte takes the row first. Rows of 10 bytes are padded to 12, and row 0 lies above row 1 in
  // memory.
  EXPECT_EQ(w.GetPByte(0, 0) - w.GetPByte(1, 0), 12);
  *w.GetPByte(4, 4) = 99;
  // Repeating the same dimensions keeps the contents, as the 99 written before shows.
  w.AllocateBits(10, 10, 8);
  EXPECT_EQ(*w.GetPByte(4, 4), 99);
  *w.GetPByte(2, 1) = 0;
  // Bits count from the high end of each byte: bit 9 is the second bit of byte 1, hence 0x40.
  w.SetBit(2, 9, 1);
  EXPECT_EQ(*w.GetPByte(2, 1), 0x40);
  // A zero width is not an error here; it gives a bitmap without memory.
  TIEWorkBitmap e(0, 5, 8);
  EXPECT_EQ(e.Bits(), nullptr);
  TIEWorkBitmap d(3, 2, 64);
  // Columns are counted in doubles, so column 2 is 16 bytes into the row.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(d.GetPDouble(0, 2)) - d.GetPByte(0, 0), 16);
}

TEST(IEWorkBitmap, SizeIsComputedIn64Bits) {
  // 65536 x 65537 bytes: a 32-bit product wraps to 65536 and would hand out a tiny block.
  EXPECT_THROW(TIEWorkBitmap(65536, 65537, 8), EOutOfMemory);
  // 3 rows of INT32_MAX doubles come to more than 51 billion bytes.
  EXPECT_THROW(TIEWorkBitmap(INT32_MAX, 3, 64), EOutOfMemory);
}

TEST(IEDibbitmap, BottomUpRowsAndRefusals) {
  TIEDibbitmap d;
  ASSERT_TRUE(d.AllocateBits(3, 2, 24));
  EXPECT_EQ(d.GetRowLen(), 12);
  // Rows of 9 bytes are padded to 12 and stored bottom-up, so the last row starts at Bits().
  EXPECT_EQ(d.GetScanLine(1), d.Bits());
  EXPECT_EQ(d.GetPixelFormat(), ie24RGB);
  EXPECT_FALSE(d.Allocate(5, 5, ie8g));
  EXPECT_FALSE(d.AllocateBits(0, 5, 24));
  EXPECT_EQ(d.GetWidth(), 3);  // a zero size leaves the bitmap as it was
  // The sizes are unsigned, so these are the largest possible values and not -1; they must be
  // refused, not wrapped into a small block.
  EXPECT_FALSE(d.AllocateBits(0xFFFFFFFFu, 0xFFFFFFFFu, 24));
  try {
    d.SetWidth(4);
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Cannot resize TIEDibBitmap");
  }
  TIEDibbitmap s;
  ASSERT_TRUE(s.Allocate(9, 2, ie1g));
  // Sets the ninth and last pixel, the only one in the second byte. It has to survive the Assign
  // and then the copy to a platform bitmap.
  static_cast<uint8_t*>(s.GetScanLine(0))[1] = 0x80;
  TIEDibbitmap c;
  c.Assign(&s);
  EXPECT_EQ(c.GetRowLen(), 4);
  EXPECT_EQ(static_cast<uint8_t*>(c.GetScanLine(0))[1], 0x80);
  Platform::TPlatformBitmap pb;
  c.CopyToTBitmap(&pb);
  EXPECT_EQ(pb.BitCount(), 1);
  EXPECT_EQ(pb.ScanLine(0)[1], 0x80);
}

}  // namespace ie_bitmap_test
