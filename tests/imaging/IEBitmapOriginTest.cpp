// Changing a bitmap's origin: the physical rows are reversed so the logical image (row 0
// at the top), its alpha channel and its padding-free bytes stay exactly as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/support/TestSupport.h"

namespace ie_bitmap_origin_test {

namespace {

class TempPathGuard {
 public:
  TempPathGuard() : saved(GetIEGlobalSettings().DefTempPath) { GetIEGlobalSettings().DefTempPath = dir.Path().string() + "/"; }
  ~TempPathGuard() { GetIEGlobalSettings().DefTempPath = saved; }
  testsupport::TempDir dir;
  std::string saved;
};

struct LimitGuard {
  LimitGuard(uint64_t pixels, uint64_t bytes) { IESetImageLimits(pixels, bytes); }
  ~LimitGuard() { IEResetImageLimits(); }
};

// The bytes that carry pixels in a row (no padding).
int64_t DataBytes(TIEBitmap& b) { return (int64_t(b.Width()) * b.BitCount() + 7) / 8; }

// Every row different and every byte of a row different, so a row that moves or turns shows.
std::vector<std::vector<uint8_t>> Paint(TIEBitmap& b, uint8_t salt) {
  std::vector<std::vector<uint8_t>> rows;
  const int64_t n = DataBytes(b);
  for (int32_t y = 0; y < b.Height(); ++y) {
    std::vector<uint8_t> r(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) r[size_t(i)] = uint8_t(salt + y * 37 + i * 11 + (i >> 3));
    std::memcpy(b.ScanLine(y), r.data(), size_t(n));
    rows.push_back(std::move(r));
  }
  b.GetScanLine(0);  // a file view is released to the file
  return rows;
}

// Each row read on its own (a file view lives until the next row is asked for).
std::vector<std::vector<uint8_t>> Rows(TIEBitmap& b) {
  std::vector<std::vector<uint8_t>> rows;
  const int64_t n = DataBytes(b);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.ScanLine(y);
    rows.emplace_back(p, p + n);
  }
  return rows;
}

const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

}  // namespace

TEST(IEBitmapOrigin, EveryFormatAndStorageKeepsItsLogicalRows) {
  TempPathGuard tmp;
  enum Storage { Memory, File, Fragments };
  struct Case {
    Storage Where;
    int32_t Width, Height;
  };
  // Odd and even heights: the middle row of an odd image stays where it is.
  const Case cases[] = {{Memory, 13, 7}, {Memory, 5, 8}, {File, 9, 5}, {File, 4, 6}, {Fragments, 64, 64}};
  for (const Case& c : cases) {
    for (TIEPixelFormat pf : kFormats) {
      SCOPED_TRACE("storage " + std::to_string(int(c.Where)) + " format " + std::to_string(int(pf)) + " " +
                   std::to_string(c.Width) + "x" + std::to_string(c.Height));
      std::unique_ptr<LimitGuard> limits;
      // The byte limit admits the image but not one block with its slack: fragments.
      if (c.Where == Fragments) {
        limits = std::make_unique<LimitGuard>(0, uint64_t(c.Width) * c.Height * uint64_t(IEBitsPerPixel(pf)) / 8);
      }
      TIEBitmap b;
      b.MinFileSize = c.Where == File ? 0 : int64_t(1) << 40;
      if (c.Where != File) b.SetLocation(ieMemory);
      ASSERT_TRUE(b.Allocate(c.Width, c.Height, pf));
      ASSERT_EQ(b.Location(), c.Where == File ? ieFile : ieMemory);
      if (c.Where == Fragments && pf != ie1g) {
        ASSERT_GT(b.FragmentsCount(), 1);
      }
      const auto rows = Paint(b, uint8_t(pf));
      TIEBitmap* alpha = b.AlphaChannel();
      ASSERT_NE(alpha, nullptr);
      const auto alphaRows = Paint(*alpha, 200);

      b.SetOrigin(ieboTOPLEFT);
      EXPECT_EQ(b.Origin(), ieboTOPLEFT);
      EXPECT_EQ(Rows(b), rows);
      EXPECT_EQ(Rows(*b.AlphaChannel()), alphaRows);
      EXPECT_EQ(b.AlphaChannel(), alpha);

      b.SetOrigin(ieboTOPLEFT);  // unchanged: nothing moves
      EXPECT_EQ(Rows(b), rows);
      b.SetOrigin(ieboBOTTOMLEFT);
      EXPECT_EQ(b.Origin(), ieboBOTTOMLEFT);
      EXPECT_EQ(Rows(b), rows);
      EXPECT_EQ(Rows(*b.AlphaChannel()), alphaRows);
    }
  }
}

TEST(IEBitmapOrigin, TheMemoryBlockTurnsFromBottomUpToTopDown) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  ASSERT_TRUE(b.Allocate(3, 4, ie24RGB));
  const auto rows = Paint(b, 1);
  const auto* block = static_cast<const uint8_t*>(b.Memory());
  const int64_t rl = b.Rowlen();
  // Bottom-up: the block starts with the last row.
  EXPECT_EQ(std::memcmp(block, rows[3].data(), 9), 0);
  b.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(b.Memory(), block) << "the rows are reversed in place";
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(block + y * rl, rows[size_t(y)].data(), 9), 0) << y;
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), rl);
  // A copy of the whole bitmap keeps the origin and the picture.
  TIEBitmap c(&b);
  EXPECT_EQ(Rows(c), rows);
}

TEST(IEBitmapOrigin, CallersMemoryIsReversedAndPlatformBitmapsKeepThePicture) {
  // Memory handed in bottom-up is written top-down when the origin changes.
  std::vector<uint8_t> mem(4 * 3, 0);
  for (int r = 0; r < 3; ++r) std::memset(mem.data() + r * 4, 10 + r, 4);  // physical rows
  TIEBitmap e;
  ASSERT_TRUE(e.EncapsulateMemory(mem.data(), 4, 3, ie8g, true, ieboBOTTOMLEFT));
  EXPECT_EQ(e.GetPixels_ie8(0, 0), 12);
  e.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(e.GetPixels_ie8(0, 0), 12);
  EXPECT_EQ(e.GetPixels_ie8(3, 2), 10);
  EXPECT_EQ(mem[0], 12);
  EXPECT_EQ(mem[8], 10);

  TIEBitmap p;
  p.SetLocation(ieTBitmap);
  ASSERT_TRUE(p.Allocate(6, 5, ie24RGB));
  const auto rows = Paint(p, 9);
  p.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(Rows(p), rows);
  p.SetOrigin(ieboBOTTOMLEFT);
  EXPECT_EQ(Rows(p), rows);
}

TEST(IEBitmapOrigin, EmptyAndVirtualBitmapsOnlyStoreTheOrigin) {
  TIEBitmap empty;
  empty.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(empty.Origin(), ieboTOPLEFT);
  TIEBitmap v;
  int calls = 0;
  v.OnRenderVirtualPixel = [&](TIEBitmap*, int32_t, int32_t, TRGB& out) {
    ++calls;
    out = TRGB{};
  };
  ASSERT_TRUE(v.Allocate(4, 4, ie24RGB));
  v.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(v.Origin(), ieboTOPLEFT);
  EXPECT_EQ(calls, 0) << "no rows are produced to be reversed";
}

}  // namespace ie_bitmap_origin_test
