// New width and height, canvas resize with alignment, region moves and flips of a
// TIEBitmap, each against a plain model of where every pixel must end up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/util/IEImageLimits.h"

namespace ie_bitmap_geometry_test {

namespace {

// Byte b of row y of a test picture: distinct across rows and columns.
uint8_t PatternByte(int32_t y, int64_t b) { return uint8_t(y * 37 + b * 11 + 5); }

void FillPattern(TIEBitmap& B) {
  for (int32_t y = 0; y < B.Height(); ++y) {
    uint8_t* row = B.ScanLine(y);
    for (int64_t b = 0; b < B.Rowlen(); ++b) row[b] = PatternByte(y, b);
  }
  B.GetScanLine(0);
}

// Storage kinds a bitmap is tested in.
enum class Store { Memory, File, Platform };

void Prepare(TIEBitmap& B, Store s) {
  if (s == Store::File) {
    B.MinFileSize = 0;  // every image goes to the temporary file
    B.SetLocation(ieFile);
  }
  if (s == Store::Platform) B.SetLocation(ieTBitmap);
}

// Pixel x of row y as bytes (ie1g: 0 or 1).
std::vector<uint8_t> PixelBytes(TIEBitmap& B, int32_t x, int32_t y) {
  const uint8_t* row = B.ScanLine(y);
  if (B.PixelFormat() == ie1g) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  int32_t n = B.BitCount() / 8;
  return std::vector<uint8_t>(row + int64_t(x) * n, row + int64_t(x + 1) * n);
}

// Bytes of a pixel of format pf filled with Value (what FillRect writes).
std::vector<uint8_t> FilledPixel(TIEPixelFormat pf, double Value) {
  TIEBitmap one(1, 1, pf);
  one.Fill(Value);
  return PixelBytes(one, 0, 0);
}

}  // namespace

// Every format and storage keeps the top-left pixels through a new width and a new height
// (shrinking and growing), and keeps its alpha channel, palette and location.
TEST(IEBitmapGeometry, SetWidthAndHeightKeepTopLeftPixelsAlphaAndPalette) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
  struct Step {
    int32_t w, h;
  };
  const Step steps[] = {{5, 7}, {13, 7}, {13, 3}, {4, 11}, {1, 1}, {40, 2}};
  for (Store s : {Store::Memory, Store::File, Store::Platform})
    for (TIEPixelFormat pf : formats) {
      const bool platformFormat = pf == ie1g || pf == ie8p || pf == ie8g || pf == ie24RGB || pf == ie32RGB;
      if (s == Store::Platform && !platformFormat) continue;
      SCOPED_TRACE(testing::Message() << "format " << int(pf) << " store " << int(s));
      TIEBitmap B;
      ASSERT_TRUE(B.Allocate(9, 6, pf));
      Prepare(B, s);
      if (pf == ie8p) B.SetPalette(3, MakeRGB(1, 2, 3));
      FillPattern(B);
      TIEBitmap* A = B.AlphaChannel();
      for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x) A->SetPixels_ie8(x, y, uint8_t(x * 20 + y));
      TIEBitmap ref;
      ref.Assign(&B);
      int32_t keptW = 9, keptH = 6;
      for (const Step& st : steps) {
        B.SetWidth(st.w);
        B.SetHeight(st.h);
        keptW = std::min(keptW, st.w);
        keptH = std::min(keptH, st.h);
        ASSERT_EQ(B.Width(), st.w);
        ASSERT_EQ(B.Height(), st.h);
        ASSERT_EQ(B.PixelFormat(), pf);
        ASSERT_TRUE(B.HasAlphaChannel());
        ASSERT_EQ(B.AlphaChannelOpt()->Width(), st.w);
        ASSERT_EQ(B.AlphaChannelOpt()->Height(), st.h);
        for (int32_t y = 0; y < keptH; ++y) {
          for (int32_t x = 0; x < keptW; ++x) {
            ASSERT_EQ(PixelBytes(B, x, y), PixelBytes(ref, x, y)) << x << "," << y;
            ASSERT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(x, y), uint8_t(x * 20 + y)) << x << "," << y;
          }
        }
        if (pf == ie8p) {
          EXPECT_EQ(B.GetPalette(3), MakeRGB(1, 2, 3));
        }
        EXPECT_EQ(B.Location() == ieTBitmap, s == Store::Platform);
      }
    }
}

TEST(IEBitmapGeometry, SetWidthOfTenByTenKeepsTheLeftHalf) {
  TIEBitmap B(10, 10, ie24RGB);
  FillPattern(B);
  TIEBitmap ref;
  ref.Assign(&B);
  B.SetWidth(5);
  ASSERT_EQ(B.Width(), 5);
  ASSERT_EQ(B.Height(), 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(B.GetPixels_ie24RGB(x, y), ref.GetPixels_ie24RGB(x, y));
}

namespace {

class TCountingProvider : public TIEVirtualBitmapProvider {
 public:
  void* GetSegment(TIEBitmap*, int32_t Row, int32_t Col, int32_t Width) override {
    ++Calls;
    Buf.assign(size_t(Width) * 3, 0);
    for (int32_t i = 0; i < Width; ++i) Buf[size_t(i) * 3] = uint8_t(Row * 16 + Col + i);
    return Buf.data();
  }
  std::vector<uint8_t> Buf;
  int Calls = 0;
};

}  // namespace

// A virtual bitmap only takes the new size: its provider stays and keeps supplying rows.
TEST(IEBitmapGeometry, VirtualBitmapKeepsItsProvider) {
  TIEBitmap B;
  auto* p = new TCountingProvider;
  B.SetVirtualBitmapProvider(p);
  ASSERT_TRUE(B.Allocate(4, 3, ie24RGB));
  B.SetWidth(7);
  B.SetHeight(5);
  B.Resize(8, 6, 0, 255, iehCenter, ievCenter);
  ASSERT_EQ(B.VirtualBitmapProvider(), p);
  EXPECT_EQ(B.Width(), 8);
  EXPECT_EQ(B.Height(), 6);
  EXPECT_EQ(B.GetPixels_ie24RGB(2, 1).b, uint8_t(1 * 16 + 2));  // the first byte of a pixel
  EXPECT_GT(p->Calls, 0);
}

// Sizes the storage cannot hold, negative values and zero.
TEST(IEBitmapGeometry, RefusedSizesLeaveTheImageAsItWas) {
  TIEBitmap B(6, 4, ie24RGB);
  FillPattern(B);
  B.AlphaChannel()->SetPixels_ie8(1, 1, 9);
  TIEBitmap ref;
  ref.Assign(&B);
  const int32_t widths[] = {-1, INT32_MAX, 1 << 30};
  for (int32_t w : widths) {
    B.SetWidth(w);
    B.SetHeight(w);
    B.Resize(w, w, 0, 0, iehCenter, ievBottom);
    ASSERT_EQ(B.Width(), 6) << w;
    ASSERT_EQ(B.Height(), 4) << w;
    ASSERT_EQ(B.AlphaChannelOpt()->Width(), 6);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(B.GetPixels_ie24RGB(x, y), ref.GetPixels_ie24RGB(x, y));
    ASSERT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(1, 1), 9);
  }
  // Width 0 is an empty image of the same format; a later width allocates it again.
  B.SetWidth(0);
  EXPECT_TRUE(B.IsEmpty());
  EXPECT_EQ(B.Height(), 4);
  B.SetWidth(3);
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(B.Height(), 4);
  EXPECT_EQ(B.PixelFormat(), ie24RGB);
  EXPECT_FALSE(B.IsEmpty());
}

// Resize against the model: the old picture sits at the offset its alignment gives, the
// rest of the canvas is BackgroundValue, the alpha channel follows with AlphaValue.
TEST(IEBitmapGeometry, ResizePlacesTheOldPictureByItsAlignment) {
  struct Case {
    int32_t w, h, nw, nh;
    TIEHAlign ha;
    TIEVAlign va;
  };
  const Case cases[] = {
      {4, 4, 8, 4, iehCenter, ievTop},     // old pixels in columns 2..5
      {8, 4, 4, 4, iehRight, ievTop},      // keeps the old columns 4..7
      {4, 4, 8, 4, iehRight, ievTop},      {4, 4, 8, 4, iehLeft, ievTop},
      {5, 5, 8, 9, iehCenter, ievCenter},  {5, 5, 8, 9, iehRight, ievBottom},
      {9, 7, 4, 3, iehCenter, ievCenter},  {9, 7, 4, 3, iehRight, ievBottom},
      {9, 7, 4, 3, iehLeft, ievTop},       {6, 3, 3, 8, iehCenter, ievBottom},  // narrower and taller
      {3, 8, 9, 2, iehRight, ievCenter},   // wider and lower
      {7, 7, 1, 1, iehCenter, ievCenter},  {1, 1, 3, 3, iehCenter, ievCenter},
  };
  const TIEPixelFormat formats[] = {ie1g, ie8g, ie24RGB, ie48RGB};
  for (TIEPixelFormat pf : formats)
    for (bool withAlpha : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(pf) << " " << c.w << "x" << c.h << " -> " << c.nw << "x"
                                        << c.nh << " align " << int(c.ha) << "," << int(c.va) << " alpha " << withAlpha);
        TIEBitmap B(c.w, c.h, pf);
        FillPattern(B);
        if (withAlpha)
          for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) B.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(1 + x + 16 * y));
        TIEBitmap ref;
        ref.Assign(&B);
        const double bg = pf == ie1g ? 1 : 0x123456;
        const int32_t alphaValue = 77;
        B.Resize(c.nw, c.nh, bg, alphaValue, c.ha, c.va);
        ASSERT_EQ(B.Width(), c.nw);
        ASSERT_EQ(B.Height(), c.nh);
        auto offset = [](int32_t old, int32_t now, int align) {
          if (align == 0) return 0;
          return align == 1 ? (now >= old ? (now - old) / 2 : -((old - now) / 2)) : now - old;
        };
        const int32_t ox = offset(c.w, c.nw, c.ha), oy = offset(c.h, c.nh, c.va);
        const std::vector<uint8_t> bgPixel = FilledPixel(pf, bg);
        for (int32_t y = 0; y < c.nh; ++y)
          for (int32_t x = 0; x < c.nw; ++x) {
            const int32_t sx = x - ox, sy = y - oy;
            const bool old = sx >= 0 && sy >= 0 && sx < c.w && sy < c.h;
            ASSERT_EQ(PixelBytes(B, x, y), old ? PixelBytes(ref, sx, sy) : bgPixel) << x << "," << y;
            if (withAlpha) {
              ASSERT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(x, y), old ? uint8_t(1 + sx + 16 * sy) : alphaValue)
                  << x << "," << y;
            }
          }
        EXPECT_EQ(B.HasAlphaChannel(), withAlpha);
      }
}

// MoveRegion against the model: the rectangle's pixels inside the image are taken, the
// source is filled when asked, then the pixels are written at the destination where it
// lies inside the image.
TEST(IEBitmapGeometry, MoveRegionMovesTheRectangleClipped) {
  struct Case {
    int32_t x1, y1, x2, y2, dx, dy;
    bool fill;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 2, 2, true},  // zeros at (0,0)-(1,1), the old 2 x 2 block at (2,2)-(3,3)
      {0, 0, 1, 1, 2, 2, false},
      {1, 1, 4, 3, 0, 0, true},   // overlapping, up and left
      {0, 0, 3, 2, 1, 1, true},   // overlapping, down and right
      {-3, -2, 2, 1, 0, 0, true},  // starts left of and above the image
      {2, 1, 20, 20, -1, -1, true},
      {0, 0, 5, 4, 4, 3, false},  // whole image, mostly pushed out
      {0, 0, 5, 4, 6, 0, true},   // lands right of the image: only the fill shows
      {0, 0, 5, 4, -6, 0, true},  // lands left of it
      {3, 3, 1, 1, 0, 0, true},   // empty rectangle: nothing
      {7, 0, 9, 4, 0, 0, true},   // starts past the right edge: nothing
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1, 0, true},
      {0, 0, 1, 1, INT32_MAX, INT32_MIN, true},
  };
  const int32_t W = 6, H = 5;
  for (TIEPixelFormat pf : {ie8g, ie1g, ie24RGB})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << int(pf) << " (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << ","
                                      << c.y2 << ") to (" << c.dx << "," << c.dy << ") fill " << c.fill);
      TIEBitmap B(W, H, pf);
      FillPattern(B);
      TIEBitmap ref;
      ref.Assign(&B);
      B.MoveRegion(c.x1, c.y1, c.x2, c.y2, c.dx, c.dy, 0, c.fill);
      // The model, in 64 bits.
      std::vector<std::vector<uint8_t>> want(size_t(W * H));
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) want[size_t(y * W + x)] = PixelBytes(ref, x, y);
      auto inRect = [&](int64_t x, int64_t y) { return x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2; };
      const std::vector<uint8_t> zero = FilledPixel(pf, 0);
      if (c.fill)
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            if (inRect(x, y)) want[size_t(y * W + x)] = zero;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          if (!inRect(x, y)) continue;
          const int64_t tx = int64_t(x) - c.x1 + c.dx, ty = int64_t(y) - c.y1 + c.dy;
          if (tx >= 0 && ty >= 0 && tx < W && ty < H) want[size_t(ty * W + tx)] = PixelBytes(ref, x, y);
        }
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(PixelBytes(B, x, y), want[size_t(y * W + x)]) << x << "," << y;
    }
}

TEST(IEBitmapGeometry, MoveRegionLeavesTheAlphaChannel) {
  TIEBitmap B(4, 4, ie8g);
  B.Fill(200);
  B.AlphaChannel()->SetPixels_ie8(0, 0, 5);
  B.MoveRegion(0, 0, 1, 1, 2, 2, 0, true);
  EXPECT_EQ(B.GetPixels_ie8(0, 0), 0);
  EXPECT_EQ(B.GetPixels_ie8(3, 3), 200);
  EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(0, 0), 5);
  EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(2, 2), 255);
}

TEST(IEBitmapGeometry, FlipMirrorsImageAndAlpha) {
  TIEBitmap B(3, 2, ie24RGB);
  FillPattern(B);
  B.AlphaChannel()->SetPixels_ie8(0, 0, 1);
  TIEBitmap ref;
  ref.Assign(&B);
  B.Flip(fdHorizontal);
  EXPECT_EQ(B.GetPixels_ie24RGB(2, 1), ref.GetPixels_ie24RGB(0, 1));
  EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(2, 0), 1);
  B.Flip(fdVertical);
  EXPECT_EQ(B.GetPixels_ie24RGB(2, 0), ref.GetPixels_ie24RGB(0, 1));
  EXPECT_EQ(B.AlphaChannelOpt()->GetPixels_ie8(2, 1), 1);
}

}  // namespace ie_bitmap_geometry_test
