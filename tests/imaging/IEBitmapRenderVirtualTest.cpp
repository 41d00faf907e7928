// Rendering virtual ie24RGB bitmaps: the provider's Render (its own or the library's
// drawing through GetSegment) and the virtual-pixel callback, checked against pixels
// computed here from the picture's formula and the nearest-neighbour mapping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "tests/support/TestSupport.h"

namespace ie_bitmap_render_virtual_test {

namespace {

// The picture every virtual source shows: pixel (x, y) as (r, g, b).
TRGB Picture(int32_t x, int32_t y) { return MakeRGB(uint8_t(x * 9 + 3), uint8_t(y * 13 + 1), uint8_t((x * y) ^ 0x5A)); }

// Rows of the picture on demand; Render is the library's.
class TPictureProvider : public TIEVirtualBitmapProvider {
 public:
  // Each call overwrites the one row buffer and returns a pointer into it, so a segment holds only
  // until the next call. With Col 3 and Width 2 it holds Picture(3, Row) and Picture(4, Row).
  void* GetSegment(TIEBitmap*, int32_t Row, int32_t Col, int32_t Width) override {
    row.resize(size_t(Width));
    for (int32_t i = 0; i < Width; ++i) row[size_t(i)] = Picture(Col + i, Row);
    ++segments;
    return row.data();
  }
  std::vector<TRGB> row;
  // Counts the requests, which lets a test tell that the library really drew through GetSegment.
  int segments = 0;
};

// Records what the renderer hands over and draws a marker colour.
class TRecordingProvider : public TPictureProvider {
 public:
  // The bounds are inclusive. DestScanlines and the pixel pointers are indexed by absolute
  // destination coordinates, while SrcCols and SrcRows begin at DestX1 and DestY1: with DestX1 =
  // 3, SrcCols[0] belongs to destination column 3.
  void Render(TIEBitmap* Container, int32_t DestWidth, int32_t DestHeight, void** DestScanlines, int32_t DestX1,
              int32_t DestY1, int32_t DestX2, int32_t DestY2, const int32_t* SrcCols, const int32_t* SrcRows,
              int32_t Transparency, TIERenderOperation, double Opacity) override {
    container = Container;
    destW = DestWidth, destH = DestHeight;
    transparency = Transparency, opacity = Opacity;
    calls.push_back({DestX1, DestY1, DestX2, DestY2});
    for (int32_t y = DestY1; y <= DestY2; ++y) {
      rowsSeen.push_back(DestScanlines[y]);
      srcRows.push_back(SrcRows[y - DestY1]);
      auto* d = static_cast<TRGB*>(DestScanlines[y]);
      for (int32_t x = DestX1; x <= DestX2; ++x) d[x] = Picture(SrcCols[x - DestX1], SrcRows[y - DestY1]);
    }
    // The columns are replaced on each call while srcRows grows, so a row-by-row renderer and a
    // one-call renderer leave the same two tables behind.
    cols.assign(SrcCols, SrcCols + (DestX2 - DestX1 + 1));
  }
  TIEBitmap* container = nullptr;
  int32_t destW = 0, destH = 0, transparency = -1;
  // The -1 start values can match no expected weight, so a Render that is never called fails the
  // comparisons.
  double opacity = -1;
  std::vector<std::array<int32_t, 4>> calls;
  std::vector<void*> rowsSeen;
  std::vector<int32_t> srcRows, cols;
};

void FillRGB(TIEBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) *b.GetPPixels_ie24RGB(x, y) = c;
}

// The destination background: a pattern, so blending against it shows.
TRGB Background(int32_t x, int32_t y) { return MakeRGB(uint8_t(200 - x), uint8_t(40 + y), uint8_t(x * 5 + y)); }

// Has to run before each render, because Expected takes this same pattern for untouched pixels and
// as the lower layer of a blend.
void PaintBackground(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) *b.GetPPixels_ie24RGB(x, y) = Background(x, y);
}

// Contrast 0 gives k = 65536 and returns c unchanged. Contrast 10 gives 131072, so 100 becomes -28
// * 2 + 128 = 72, and 200 becomes 272 and is held at 255. The signed division matters below 128:
// at contrast 5, 127 gives -1.5, cut to -1, and stays 127.
uint8_t Contrasted(int32_t c, int32_t contrast) {
  // Contrast n scales the distance from 128 by (n / 10 + 1), truncating toward zero.
  const int64_t k = int64_t(std::trunc((contrast / 10.0 + 1) * 65536));
  const int64_t v = k * (c - 128) / 65536 + 128;
  // Clamped before the cast, since a uint8_t would wrap 272 to 16.
  return uint8_t(std::min<int64_t>(255, std::max<int64_t>(0, v)));
}

// Destination (x, y) of the area (xDst, yDst, dxDst, dyDst) drawn from (xSrc, ySrc, dxSrc,
// dySrc), for ratios that are exact binary fractions.
struct TGeometry {
  int32_t xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
  // The far edges are exclusive here, unlike the inclusive bounds a provider's Render receives.
  bool Inside(int32_t x, int32_t y) const { return x >= xDst && x < xDst + dxDst && y >= yDst && y < yDst + dyDst; }
  // Multiplying before dividing keeps the ratio exact. With 12 source columns drawn on 16 from
  // xDst 1, column 3 gives 2 * 12 / 16 = 1 and column 4 gives 36 / 16 = 2. Valid only for x >=
  // xDst, because integer division rounds negative offsets toward zero.
  int32_t SrcX(int32_t x) const { return xSrc + (x - xDst) * dxSrc / dxDst; }
  int32_t SrcY(int32_t y) const { return ySrc + (y - yDst) * dySrc / dyDst; }
};

// The order is part of the expectation: contrast changes the source pixel first, then the result
// is blended over the background.
TRGB Expected(const TGeometry& g, int32_t x, int32_t y, int32_t transparency, double opacity, int32_t contrast) {
  const TRGB bg = Background(x, y);
  if (!g.Inside(x, y)) return bg;
  TRGB c = Picture(g.SrcX(x), g.SrcY(y));
  c = MakeRGB(Contrasted(c.r, contrast), Contrasted(c.g, contrast), Contrasted(c.b, contrast));
  // Both weights fold into one integer that counts in 256ths: 0.5 * 255 gives 127, and 0.75 * 128
  // gives 96.
  const int32_t w = int32_t(std::trunc(opacity * transparency));
  // Full weight has to bypass the blend, as w = 255 over 256 would lose a step: 200 over 0 would
  // come out as 199.
  if (transparency >= 255 && opacity >= 1) return c;
  // Floor and truncation differ when the source is darker than the background: 10 over 20 at w =
  // 127 gives -4.96, floored to -5, so 15 and not 16.
  auto mix = [w](int32_t s, int32_t d) { return uint8_t(d + int32_t(std::floor((s - d) * w / 256.0))); };
  return MakeRGB(mix(c.r, bg.r), mix(c.g, bg.g), mix(c.b, bg.b));
}

std::string Where(int32_t x, int32_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace

// Each case is drawn twice, from a provider and from memory. The first result is held against the
// formula and the second against the first, so a deviation in either path shows.
TEST(IEBitmapRenderVirtual, TheLibrarysProviderDrawingMatchesThePicture) {
  struct Case {
    const char* What;
    TGeometry G;
    int32_t Transparency;
    double Opacity;
    int32_t Contrast;
  };
  // 12 x 8 source; ratios 0.75, 1.5, 2 and 0.5 are exact in binary.
  const Case cases[] = {
      {"1:1 copy", {2, 1, 12, 8, 0, 0, 12, 8}, 255, 1.0, 0},
      {"enlarged, copy", {1, 2, 16, 16, 0, 0, 12, 8}, 255, 1.0, 0},
      {"reduced part, half weight", {3, 0, 6, 4, 4, 2, 6, 4}, 255, 0.5, 0},
      {"shrunk by two, transparency 100", {0, 3, 6, 4, 0, 0, 12, 8}, 100, 1.0, 0},
      {"enlarged with contrast", {0, 0, 16, 16, 0, 0, 12, 8}, 255, 1.0, 10},
      {"contrast and blend", {5, 5, 8, 8, 2, 2, 4, 4}, 128, 0.75, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TIEBitmap src;
    auto* provider = new TPictureProvider;
    src.SetVirtualBitmapProvider(provider);
    ASSERT_TRUE(src.Allocate(12, 8, ie24RGB));
    // Contrast belongs to the source bitmap and is applied while rendering; the provider keeps
    // delivering the plain picture.
    src.Contrast = c.Contrast;
    TIEBitmap dst(20, 20, ie24RGB);
    PaintBackground(dst);
    src.RenderToTIEBitmapEx(&dst, c.G.xDst, c.G.yDst, c.G.dxDst, c.G.dyDst, c.G.xSrc, c.G.ySrc, c.G.dxSrc, c.G.dySrc,
                            c.Transparency, 0, ielNormal, c.Opacity);
    // The whole destination is compared, not just the drawn area, so a pixel written outside the
    // rectangle fails as well.
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x)
        ASSERT_EQ(dst.GetPixels_ie24RGB(x, y), Expected(c.G, x, y, c.Transparency, c.Opacity, c.Contrast)) << Where(x, y);
    EXPECT_GT(provider->segments, 0);

    // The same picture held in memory draws the same pixels through the plain kernels.
    TIEBitmap real(12, 8, ie24RGB);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) *real.GetPPixels_ie24RGB(x, y) = Picture(x, y);
    real.Contrast = c.Contrast;
    // A second, freshly painted destination is needed because the blending cases depend on what
    // lies underneath.
    TIEBitmap dst2(20, 20, ie24RGB);
    PaintBackground(dst2);
    real.RenderToTIEBitmapEx(&dst2, c.G.xDst, c.G.yDst, c.G.dxDst, c.G.dyDst, c.G.xSrc, c.G.ySrc, c.G.dxSrc,
                             c.G.dySrc, c.Transparency, 0, ielNormal, c.Opacity);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(dst2.GetPixels_ie24RGB(x, y), dst.GetPixels_ie24RGB(x, y)) << Where(x, y);
  }
}

TEST(IEBitmapRenderVirtual, AProvidersOwnRenderGetsTheAreaTheTablesAndTheRows) {
  struct Case {
    const char* What;
    int32_t Transparency;
    double Opacity;
    bool FileDest;
  };
  // The file-backed case repeats the plain copy, so storage is the only thing that differs from
  // the first case.
  const Case cases[] = {
      {"copy into memory", 255, 1.0, false},
      {"blend into memory", 90, 0.5, false},
      {"copy into a file-backed bitmap", 255, 1.0, true},
  };
  testsupport::TempDir tmp;
  const std::string savedTemp = GetIEGlobalSettings().DefTempPath;
  GetIEGlobalSettings().DefTempPath = tmp.Path().string() + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TIEBitmap src;
    auto* provider = new TRecordingProvider;
    src.SetVirtualBitmapProvider(provider);
    ASSERT_TRUE(src.Allocate(12, 8, ie24RGB));
    TIEBitmap dst;
    // A threshold of 0 sends even this 1200-byte image to a file, while 2^40 keeps it in memory.
    dst.MinFileSize = c.FileDest ? 0 : int64_t(1) << 40;
    if (!c.FileDest) dst.SetLocation(ieMemory);
    ASSERT_TRUE(dst.Allocate(20, 20, ie24RGB));
    ASSERT_EQ(dst.Location(), c.FileDest ? ieFile : ieMemory);
    // No drawn pixel can equal this fill: red is x * 9 + 3, between 3 and 102 for the 12 source
    // columns.
    FillRGB(dst, TRGB{1, 1, 1});
    // Enlarged twice from (2, 1), clipped at the right edge: columns 3..19, rows 4..15.
    const TGeometry g{3, 4, 24, 12, 2, 1, 12, 6};
    std::vector<int32_t> xl, yl;
    src.RenderToTIEBitmap(&dst, &xl, &yl, nullptr, g.xDst, g.yDst, g.dxDst, g.dyDst, g.xSrc, g.ySrc, g.dxSrc, g.dySrc,
                          false, false, c.Transparency, 0, true, ielNormal, c.Opacity);
    EXPECT_EQ(provider->container, &src);
    EXPECT_EQ(provider->destW, 20);
    EXPECT_EQ(provider->destH, 20);
    const bool blend = c.Transparency < 255 || c.Opacity < 1;
    EXPECT_EQ(provider->transparency, blend ? c.Transparency : 255);
    EXPECT_DOUBLE_EQ(provider->opacity, blend ? c.Opacity : 1.0);
    if (c.FileDest) {
      ASSERT_EQ(provider->calls.size(), 12u) << "row by row on file storage";
      // Each call covers a single row, DestY1 equal to DestY2, and its row table starts afresh at
      // that row.
      for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(provider->calls[size_t(i)], (std::array<int32_t, 4>{3, 4 + i, 19, 4 + i}));
    } else {
      ASSERT_EQ(provider->calls.size(), 1u);
      EXPECT_EQ(provider->calls[0], (std::array<int32_t, 4>{3, 4, 19, 15}));
      // Equal pointers show that the provider draws straight into the destination's memory, not
      // into a buffer copied later.
      for (int32_t y = 4; y <= 15; ++y) EXPECT_EQ(provider->rowsSeen[size_t(y - 4)], dst.ScanLine(y));
    }
    // Of the 24 requested columns, 3..26, only 3..19 fit. Column 19 maps to 2 + 16 * 12 / 24 = 10.
    ASSERT_EQ(provider->cols.size(), 17u);
    for (int32_t x = 3; x <= 19; ++x) EXPECT_EQ(provider->cols[size_t(x - 3)], g.SrcX(x)) << x;
    ASSERT_EQ(provider->srcRows.size(), 12u);
    for (int32_t y = 4; y <= 15; ++y) EXPECT_EQ(provider->srcRows[size_t(y - 4)], g.SrcY(y)) << y;
    // What the provider drew is in the destination, file rows included; the rest is not.
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) {
        // The area runs past the right edge, so x needs no upper bound. Blend cases expect the
        // unblended picture too: the weights are handed to the provider, and this one only records
        // them.
        const bool in = x >= 3 && y >= 4 && y <= 15;
        ASSERT_EQ(dst.GetPixels_ie24RGB(x, y), in ? Picture(g.SrcX(x), g.SrcY(y)) : (TRGB{1, 1, 1})) << Where(x, y);
      }
  }
  GetIEGlobalSettings().DefTempPath = savedTemp;
}

TEST(IEBitmapRenderVirtual, TheCallbackIsAskedForEachDrawnPixelOnly) {
  struct Case {
    const char* What;
    TGeometry G;
    int32_t Transparency;
    double Opacity;
    int32_t Contrast;
  };
  const Case cases[] = {
      {"shrunk copy", {2, 2, 6, 4, 0, 0, 12, 8}, 255, 1.0, 0},
      {"1:1 with contrast", {0, 0, 12, 8, 0, 0, 12, 8}, 255, 1.0, 10},
      {"enlarged blend", {1, 1, 16, 16, 0, 0, 12, 8}, 77, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TIEBitmap src;
    std::vector<std::pair<int32_t, int32_t>> asked;
    // The callback answers with the raw picture and logs each request, so both the set of pixels
    // and their order can be checked.
    src.OnRenderVirtualPixel = [&](TIEBitmap* sender, int32_t x, int32_t y, TRGB& out) {
      EXPECT_EQ(sender, &src);
      asked.emplace_back(x, y);
      out = Picture(x, y);
    };
    ASSERT_TRUE(src.Allocate(12, 8, ie24RGB));
    src.Contrast = c.Contrast;
    TIEBitmap dst(20, 20, ie24RGB);
    PaintBackground(dst);
    src.RenderToTIEBitmapEx(&dst, c.G.xDst, c.G.yDst, c.G.dxDst, c.G.dyDst, c.G.xSrc, c.G.ySrc, c.G.dxSrc, c.G.dySrc,
                            c.Transparency, 0, ielNormal, c.Opacity);
    const int32_t w = std::min(c.G.dxDst, 20 - c.G.xDst), h = std::min(c.G.dyDst, 20 - c.G.yDst);
    // The count follows the destination, not the source: the shrunk copy asks for 24 of 96 pixels,
    // the enlarged one asks 256 times and so repeats some.
    ASSERT_EQ(asked.size(), size_t(w) * size_t(h));
    size_t i = 0;
    // Requests must come row by row, left to right, in destination order.
    for (int32_t y = c.G.yDst; y < c.G.yDst + h; ++y)
      for (int32_t x = c.G.xDst; x < c.G.xDst + w; ++x, ++i)
        EXPECT_EQ(asked[i], std::make_pair(c.G.SrcX(x), c.G.SrcY(y))) << Where(x, y);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x)
        ASSERT_EQ(dst.GetPixels_ie24RGB(x, y), Expected(c.G, x, y, c.Transparency, c.Opacity, c.Contrast)) << Where(x, y);
  }
}

}  // namespace ie_bitmap_render_virtual_test
