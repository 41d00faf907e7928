// Rendering into ie24RGB bitmaps: clipping, the 1:1 block copy, blending weights,
// contrast, bad geometry and StretchRectTo.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"

namespace ie_bitmap_render_test {

namespace {

// Each source row y holds (b = y, g = x, r = 7) so the source row of a pixel is visible.
void RowPattern(TIEBitmap& b) {
  // The tallest image painted here has 100 rows, so y fits in a byte and names one row.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) *b.GetPPixels_ie24RGB(x, y) = TRGB{uint8_t(y), uint8_t(x), 7};
}

// The braces of a TRGB are in the order blue, green, red, here and in the expected values below.
void FillRGB(TIEBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) *b.GetPPixels_ie24RGB(x, y) = c;
}

// Joins the rows from the top, taking Width * 3 bytes of each. The padding stays out, as it
// belongs to no pixel and could differ between equal pictures.
std::vector<uint8_t> Bytes(TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < b.Height(); ++y) v.insert(v.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
  return v;
}

TEST(IEBitmapRender, NegativeYDstAtRatioTwoSkipsRoundedSourceRows) {
  TIEBitmap src(4, 100, ie24RGB), dst(4, 50, ie24RGB);
  RowPattern(src);
  FillRGB(dst, TRGB{200, 200, 200});
  std::vector<int32_t> xl, yl;
  // 100 source rows go to 50, so the 10 destination rows cut at the top stand for 20 source rows.
  // Of the 50 rows 40 remain, and row 39 reads 20 + 39 * 2 = 98.
  src.RenderToTIEBitmap(&dst, &xl, &yl, nullptr, 0, -10, 4, 50, 0, 0, 4, 100, false, false, 255, 0, true,
                        ielNormal, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).b, 20);  // row 0 draws source row 20
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 1).b, 22);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 39).b, 98);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 40).b, 200);  // below the clipped rectangle: untouched
}

TEST(IEBitmapRender, OneToOneCopiesBytesWithoutTables) {
  TIEBitmap src(5, 4, ie24RGB), dst(8, 6, ie24RGB);
  RowPattern(src);
  FillRGB(dst, TRGB{1, 2, 3});
  std::vector<int32_t> xl, yl;
  // Both areas are 5 x 4, so nothing is scaled. The last bool is FreeTables.
  src.RenderToTIEBitmap(&dst, &xl, &yl, nullptr, 2, 1, 5, 4, 0, 0, 5, 4, true, false, 255, 0, false, ielNormal, 1);
  EXPECT_TRUE(xl.empty() && yl.empty());  // the block copy builds no tables, even with FreeTables False
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst.GetPixels_ie24RGB(x + 2, y + 1), src.GetPixels_ie24RGB(x, y));
  // The pixels just left of and just above the copied area keep their colour.
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), (TRGB{1, 2, 3}));
}

TEST(IEBitmapRender, BlendWeights) {
  struct Case { int32_t transparency; double opacity; int32_t weight; };
  // The weight is out of 256. 255 * 0.5 = 127.5 is cut to 127, while full transparency value and
  // opacity count as 256, a plain copy.
  for (const Case& c : {Case{255, 0.5, 127}, Case{128, 1.0, 128}, Case{255, 1.0, 256}}) {
    TIEBitmap src(2, 2, ie24RGB), dst(2, 2, ie24RGB);
    FillRGB(src, TRGB{255, 0, 200});
    FillRGB(dst, TRGB{0, 255, 100});
    src.RenderToTIEBitmapEx(&dst, 0, 0, 2, 2, 0, 0, 2, 2, c.transparency, 0, ielNormal, c.opacity);
    // Rounds down for negative differences as well: from 255 towards 0 with weight 127, -126.5
    // becomes -127 and the result is 128. Cutting towards zero would give 129.
    auto mix = [&](int s, int d) { return c.weight == 256 ? s : d + int(std::floor((s - d) * c.weight / 256.0)); };
    EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), (TRGB{uint8_t(mix(255, 0)), uint8_t(mix(0, 255)), uint8_t(mix(200, 100))}))
        << c.transparency << " " << c.opacity;
  }
}

TEST(IEBitmapRender, AlphaZeroLeavesDestinationAndAlpha255MovesBy255Of256) {
  TIEBitmap src(2, 1, ie24RGB), dst(2, 1, ie24RGB);
  FillRGB(src, TRGB{255, 255, 255});
  FillRGB(dst, TRGB{0, 0, 0});
  // Touching the alpha channel matters here: with one present, its value becomes the weight of the
  // pixel.
  src.AlphaChannel()->SetPixels_ie8(0, 0, 0);
  src.AlphaChannel()->SetPixels_ie8(1, 0, 255);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1, 255, 0, ielNormal, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));
  // The weight is 255 and not 256, so 255 * 255 / 256 = 254.004 gives 254. Without an alpha
  // channel the same call would copy 255.
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), (TRGB{254, 254, 254}));
}

TEST(IEBitmapRender, Contrast) {
  struct Case { int32_t contrast; uint8_t in, out; };
  // At 10 the distance from 128 doubles: 100 is 28 below and goes to 72, 150 goes to 172, and 250
  // would reach 372 and is clamped. At -100 the distance is gone and all values become 128.
  for (const Case& c : {Case{10, 100, 72}, Case{10, 150, 172}, Case{10, 250, 255}, Case{-100, 3, 128},
                        Case{-100, 250, 128}}) {
    TIEBitmap src(1, 1, ie24RGB), dst(1, 1, ie24RGB);
    FillRGB(src, TRGB{c.in, c.in, c.in});
    src.Contrast = c.contrast;
    src.DrawToTIEBitmap(&dst, 0, 0);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{c.out, c.out, c.out})) << c.contrast << " " << int(c.in);
    // Writes the contrast into the pixels and resets the setting, so it is not applied a second
    // time on the next draw.
    src.FixContrast();
    EXPECT_EQ(src.Contrast, 0);
    // Also shows that drawing left the source alone: had it changed the 100 to 72, fixing would
    // have given 16.
    EXPECT_EQ(src.GetPixels_ie24RGB(0, 0), (TRGB{c.out, c.out, c.out}));
  }
}

TEST(IEBitmapRender, BadGeometryDrawsNothingOutside) {
  // The extremes make a sum such as x + dx leave the int32_t range, so the clipping has to work in
  // a wider type or compare first.
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  struct Case { int32_t x, y, dx, dy, sx, sy, sdx, sdy; double opacity; };
  for (const Case& c : {Case{big, 0, 10, 10, 0, 0, 10, 10, 1}, Case{small, small, 10, 10, 0, 0, 10, 10, 1},
                        Case{-5, -5, big, big, 0, 0, 10, 10, 1}, Case{0, 0, -10, -10, 0, 0, 10, 10, 1},
                        Case{0, 0, 10, 10, 0, 0, -10, -10, 1}, Case{0, 0, 10, 10, big, big, 10, 10, 1},
                        Case{0, 0, 10, 10, small, small, big, big, 1},
                        Case{0, 0, 10, 10, 0, 0, 10, 10, std::numeric_limits<double>::quiet_NaN()}}) {
    TIEBitmap src(10, 10, ie24RGB), dst(10, 10, ie24RGB);
    FillRGB(src, TRGB{9, 9, 9});
    FillRGB(dst, TRGB{50, 50, 50});
    src.RenderToTIEBitmapEx(&dst, c.x, c.y, c.dx, c.dy, c.sx, c.sy, c.sdx, c.sdy, 255, 0, ielNormal, c.opacity);
    // Runs the geometry again with another blend operation, as ielNormal alone would not exercise
    // the blending with ielAdd.
    src.RenderToTIEBitmapEx(&dst, c.x, c.y, c.dx, c.dy, c.sx, c.sy, c.sdx, c.sdy, 255, 0, ielAdd, c.opacity);
    // ASan watches for writes outside; NaN opacity must weigh nothing.
    if (std::isnan(c.opacity)) {
      EXPECT_EQ(dst.GetPixels_ie24RGB(3, 3), (TRGB{50, 50, 50}));
    }
    src.StretchRectTo(&dst, c.x, c.y, c.dx, c.dy, c.sx, c.sy, c.sdx, c.sdy, 0, 255, c.opacity);
    if (std::isnan(c.opacity)) {
      // StretchRectTo writes transparency times opacity as alpha, and a NaN opacity has to count
      // as 0 there.
      EXPECT_EQ(dst.AlphaChannel()->GetPixels_ie8(3, 3), 0);
    }
  }
}

TEST(IEBitmapRender, CallerTablesOutsideTheSourceAreSkipped) {
  TIEBitmap src(4, 4, ie24RGB), dst(4, 4, ie24RGB);
  RowPattern(src);
  FillRGB(dst, TRGB{200, 200, 200});
  // Entry n is the source column or row for destination column or row n. Filled tables are used as
  // they are: row 2 is drawn although the source area passed is 2 x 2.
  std::vector<int32_t> xl{0, 1, 400000, -3}, yl{0, 99999, 2};
  // Unequal areas keep this off the block copy, which would not look at the tables.
  src.RenderToTIEBitmap(&dst, &xl, &yl, nullptr, 0, 0, 4, 4, 0, 0, 2, 2, false, false, 255, 0, true, ielNormal, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), (TRGB{0, 1, 7}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), (TRGB{200, 200, 200}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 1), (TRGB{200, 200, 200}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 2), (TRGB{2, 0, 7}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 3), (TRGB{200, 200, 200}));  // beyond the row table
}

TEST(IEBitmapRender, FreeTablesFalseHandsBackReusableTables) {
  TIEBitmap src(5, 5, ie24RGB), a(10, 10, ie24RGB), b(10, 10, ie24RGB);
  RowPattern(src);
  std::vector<int32_t> xl, yl;
  // Empty tables are filled by the call, one entry for each destination position. Position 9 reads
  // 9 * 5 / 10 = 4, cut from 4.5.
  src.RenderToTIEBitmap(&a, &xl, &yl, nullptr, 0, 0, 10, 10, 0, 0, 5, 5, false, false, 255, 0, false, ielNormal, 1);
  ASSERT_EQ(xl.size(), 10u);
  EXPECT_EQ(yl[9], 4);
  // The second call gets the filled tables and must draw the same picture from them.
  src.RenderToTIEBitmap(&b, &xl, &yl, nullptr, 0, 0, 10, 10, 0, 0, 5, 5, false, false, 255, 0, false, ielNormal, 1);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_EQ(a.GetPixels_ie24RGB(9, 9), (TRGB{4, 4, 7}));
}

TEST(IEBitmapRender, FileStorageRowsStayValid) {
  TIEBitmap src, dst;
  src.SetLocation(ieFile);
  dst.SetLocation(ieFile);
  ASSERT_TRUE(src.Allocate(6, 6, ie24RGB));
  ASSERT_TRUE(dst.Allocate(12, 12, ie24RGB));
  RowPattern(src);
  // Doubling reads each source row for two destination rows: row y takes y / 2, and column 11
  // takes 5.
  src.RenderToTIEBitmapEx(&dst, 0, 0, 12, 12, 0, 0, 6, 6, 255, 0, ielNormal, 1);
  for (int32_t y = 0; y < 12; ++y) EXPECT_EQ(dst.GetPixels_ie24RGB(11, y), (TRGB{uint8_t(y / 2), 5, 7})) << y;
  // Equal areas now, over the top left quarter. The scaled pass left y / 2 there, so seeing y
  // proves that the rows were copied again.
  src.RenderToTIEBitmapEx(&dst, 0, 0, 6, 6, 0, 0, 6, 6, 255, 0, ielNormal, 1);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(dst.GetPixels_ie24RGB(3, y), (TRGB{uint8_t(y), 3, 7})) << y;
}

TEST(IEBitmapRender, OtherFormats) {
  TIEBitmap g(2, 1, ie8g), p(1, 1, ie8p), dst(2, 1, ie24RGB);
  g.SetPixels_ie8(0, 0, 40);
  g.SetPixels_ie8(1, 0, 90);
  // BlackValue and WhiteValue are the ends of the gray range shown: 40 is drawn as 0 and 90 as
  // 255.
  g.BlackValue = 40;
  g.WhiteValue = 90;
  g.DrawToTIEBitmap(&dst, 0, 0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), (TRGB{255, 255, 255}));
}

TEST(IEBitmapRender, StretchRectToWritesAlpha) {
  TIEBitmap src(4, 4, ie24RGB), dst(8, 8, ie24RGB);
  RowPattern(src);
  src.StretchRectTo(&dst, 0, 0, 8, 8, 0, 0, 4, 4, 0, 200, 0.5);
  // The alpha is 200 * 0.5 = 100. The colour is copied unblended, (7, 7) reading source (3, 3);
  // opacity affects the alpha alone.
  EXPECT_EQ(dst.AlphaChannel()->GetPixels_ie8(7, 7), 100);
  EXPECT_EQ(dst.GetPixels_ie24RGB(7, 7), (TRGB{3, 3, 7}));
  // A source rectangle hanging off the source: the positions outside are not read.
  TIEBitmap d2(4, 4, ie24RGB);
  FillRGB(d2, TRGB{1, 1, 1});
  // The source area starts at (2, 2), so (1, 1) reads the last pixel (3, 3). (2, 2) would need (4,
  // 4), which does not exist, and keeps its colour.
  src.StretchRectTo(&d2, 0, 0, 4, 4, 2, 2, 4, 4, 0, 255, 1);
  EXPECT_EQ(d2.GetPixels_ie24RGB(1, 1), (TRGB{3, 3, 7}));
  EXPECT_EQ(d2.GetPixels_ie24RGB(2, 2), (TRGB{1, 1, 1}));
}

TEST(IEBitmapRender, ChannelOffsetsAndStretchSettings) {
  TIEBitmap src(1, 1, ie24RGB), dst(1, 1, ie24RGB);
  FillRGB(src, TRGB{100, 100, 100});
  // Index 0 is red and index 2 is blue. A value other than 0 also switches EnableChannelOffset on.
  src.SetChannelOffset(0, 20);
  EXPECT_TRUE(src.EnableChannelOffset);
  src.SetChannelOffset(2, -250);
  // An index that names no channel gives 0 and reads no memory beyond the offsets.
  EXPECT_EQ(src.GetChannelOffset(7), 0);
  src.DrawToTIEBitmap(&dst, 0, 0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{0, 100, 120}));  // offsets applied and clamped
  // Applies the offsets to the pixels and clears them: blue 100 - 250 is clamped to 0, red becomes
  // 120.
  src.FixChannelOffset();
  EXPECT_EQ(src.GetPixels_ie24RGB(0, 0), (TRGB{0, 100, 120}));
  EXPECT_EQ(src.GetChannelOffset(0), 0);
  // With all offsets at 0 the flag goes off again.
  src.SetChannelOffset(0, 0);
  EXPECT_FALSE(src.EnableChannelOffset);

  TIEBitmap g(3, 1, ie8g);
  g.SetPixels_ie8(0, 0, 40);
  g.SetPixels_ie8(1, 0, 65);
  g.SetPixels_ie8(2, 0, 90);
  // Takes the smallest and the largest gray in the image as the range.
  g.AutoCalcBWValues();
  EXPECT_EQ(g.BlackValue, 40);
  EXPECT_EQ(g.WhiteValue, 90);
  g.StretchValues();
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 0);
  // (65 - 40) * 255 / 50 = 127.5, cut to 127.
  EXPECT_EQ(g.GetPixels_ie8(1, 0), 127);
  EXPECT_EQ(g.GetPixels_ie8(2, 0), 255);
  // The range is cleared once it is in the pixels; otherwise drawing would stretch them again.
  EXPECT_EQ(g.WhiteValue, 0);
}

TEST(IEBitmapRender, WideFormatsToBytes) {
  TIEBitmap f(1, 1, ie32f), w(1, 1, ie48RGB), dst(1, 1, ie24RGB);
  f.SetPixels_ie32f(0, 0, 1.5f);  // outside 0..1: Trunc(382.5) keeps its low byte
  f.DrawToTIEBitmap(&dst, 0, 0);
  // 382 - 256 = 126: the value wraps and is not clamped to 255.
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{126, 126, 126}));
  w.SetPixels_ie48RGB(0, 0, TRGB48{0x1234, 0xABCD, 0xFF00});
  w.DrawToTIEBitmap(&dst, 0, 0);
  // Each 16-bit channel keeps its high byte. The order turns round because TRGB48 starts with red
  // and TRGB with blue.
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{0xFF, 0xAB, 0x12}));
  w.Contrast = -100;
  w.DrawToTIEBitmap(&dst, 0, 0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), (TRGB{128, 128, 128}));
}

TEST(IEBitmapRender, OneToOneWholeRowsLeaveOtherRowsAlone) {
  // Both bitmaps are 5 wide, so full rows are copied. -2 cuts two source rows at the top, and 3
  // cuts the last one at the bottom, as 3 + 4 passes 6.
  for (int32_t yDst : {-2, 0, 1, 3}) {
    TIEBitmap src(5, 4, ie24RGB), dst(5, 6, ie24RGB);
    RowPattern(src);
    FillRGB(dst, TRGB{1, 2, 3});
    src.DrawToTIEBitmap(&dst, 0, yDst);
    for (int32_t y = 0; y < 6; ++y) {
      const int32_t sy = y - yDst;
      // Column 4 is the last one, so a row copied too short shows as well as a row that should
      // have been left alone.
      const TRGB want = sy >= 0 && sy < 4 ? src.GetPixels_ie24RGB(4, sy) : TRGB{1, 2, 3};
      EXPECT_EQ(dst.GetPixels_ie24RGB(4, y), want) << yDst << " " << y;
    }
  }
}

}  // namespace

}  // namespace ie_bitmap_render_test
