// Drawing with a resampling filter: RenderToTIEBitmap and StretchRectTo scale the source
// rectangle by the resampling engine before the 1:1 draw (alpha, clipping, 1-bit boxes and
// projections included); MergeWithAlpha resamples first when asked; DIBs read through
// CopyFromDIB and drawn into DIB-section bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/proc/IEResample.h"

namespace ie_bitmap_filtered_render_test {

namespace {

// A smooth picture with some noise, so every kernel gives its own result.
void Smooth(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      *b.GetPPixels_ie24RGB(x, y) = TRGB{uint8_t(x * 7 + rng() % 9), uint8_t(y * 5 + rng() % 9), uint8_t((x * y) & 255)};
}

void Random(TIEBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < b.Rowlen(); ++i) b.ScanLine(y)[i] = uint8_t(rng());
}

// The rectangle of Src resampled to W x H by the engine (alpha included).
void Reference(TIEBitmap& Src, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H, TResampleFilter f,
               TIEBitmap& Out) {
  TIEBitmap part(w, h, Src.PixelFormat());
  Src.CopyRectTo(&part, x, y, 0, 0, w, h);
  if (Src.HasAlphaChannel()) {
    Src.AlphaChannel()->CopyRectTo(part.AlphaChannel(), x, y, 0, 0, w, h);
    part.AlphaChannel()->SetFull(Src.AlphaChannel()->Full());
  }
  Out.Allocate(W, H, Src.PixelFormat());
  ResampleIEBitmap(&part, &Out, f, nullptr, nullptr);
}

bool Eq(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Same size and format and equal pixels (row padding left out).
bool SamePixels(TIEBitmap& A, TIEBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const size_t n = size_t((int64_t(A.Width()) * A.BitCount() + 7) / 8);
  for (int32_t y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), n) != 0) return false;
  return true;
}

}  // namespace

// Every filter, reducing and enlarging: the drawn rectangle is the engine's resample of the
// source rectangle; the pixels around it stay.
TEST(IEBitmapFilteredRender, RenderDrawsTheEnginesResample) {
  TIEBitmap src(40, 30, ie24RGB);
  Smooth(src, 1);
  const TResampleFilter filters[] = {rfTriangle, rfHermite, rfBell,     rfBSpline, rfLanczos3,
                                     rfMitchell, rfNearest,  rfLinear,   rfFastLinear, rfBilinear, rfBicubic};
  struct Size { int32_t sx, sy, sw, sh, dw, dh; } sizes[] = {{4, 3, 30, 24, 13, 9}, {10, 5, 8, 6, 19, 14}};
  for (TResampleFilter f : filters)
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << "filter " << int(f) << " to " << s.dw << "x" << s.dh);
      TIEBitmap dst(30, 25, ie24RGB), want;
      dst.Fill(0x404040);
      Reference(src, s.sx, s.sy, s.sw, s.sh, s.dw, s.dh, f, want);
      src.RenderToTIEBitmapEx(&dst, 5, 4, s.dw, s.dh, s.sx, s.sy, s.sw, s.sh, 255, f, ielNormal, 1);
      for (int32_t y = 0; y < 25; ++y)
        for (int32_t x = 0; x < 30; ++x) {
          const bool in = x >= 5 && x < 5 + s.dw && y >= 4 && y < 4 + s.dh;
          const TRGB w = in ? want.GetPixels_ie24RGB(x - 5, y - 4) : TRGB{0x40, 0x40, 0x40};
          ASSERT_TRUE(Eq(dst.GetPixels_ie24RGB(x, y), w)) << x << "," << y;
        }
    }
}

// The source's alpha is resampled with it and blends the draw; clipping at the left keeps
// the rounded source offset; the display adjustments travel with the scaled copy.
TEST(IEBitmapFilteredRender, RenderBlendsResampledAlphaAndClips) {
  TIEBitmap src(24, 16, ie24RGB);
  Smooth(src, 2);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) src.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(x * 10));
  src.AlphaChannel()->SetFull(false);
  TIEBitmap dst(12, 8, ie24RGB), want;
  dst.Fill(0);
  Reference(src, 0, 0, 24, 16, 12, 8, rfLanczos3, want);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 12, 8, 0, 0, 24, 16, 255, rfLanczos3, ielNormal, 1);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const TRGB c = want.GetPixels_ie24RGB(x, y);
      const int32_t w = want.AlphaChannel()->GetPixels_ie8(x, y);
      const TRGB got = dst.GetPixels_ie24RGB(x, y);
      ASSERT_EQ(got.r, int32_t(std::floor(c.r * w / 256.0))) << x << "," << y;
      ASSERT_EQ(got.b, int32_t(std::floor(c.b * w / 256.0)));
    }

  // Left of the destination: 4 destination columns at ratio 2 skip 8 source columns.
  src.RemoveAlphaChannel(false, 0);
  TIEBitmap clipped(12, 8, ie24RGB);
  clipped.Fill(0);
  Reference(src, 8, 0, 16, 16, 8, 8, rfMitchell, want);
  src.RenderToTIEBitmapEx(&clipped, -4, 0, 12, 8, 0, 0, 24, 16, 255, rfMitchell, ielNormal, 1);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_TRUE(Eq(clipped.GetPixels_ie24RGB(x, y), want.GetPixels_ie24RGB(x, y)));

  src.SetChannelOffset(0, 40);  // red of the drawn copy raised by 40
  clipped.Fill(0);
  src.RenderToTIEBitmapEx(&clipped, 0, 0, 8, 8, 8, 0, 16, 16, 255, rfMitchell, ielNormal, 1);
  const TRGB w = want.GetPixels_ie24RGB(3, 3);
  EXPECT_EQ(clipped.GetPixels_ie24RGB(3, 3).r, std::min(255, w.r + 40));
  EXPECT_EQ(clipped.GetPixels_ie24RGB(3, 3).g, w.g);
}

// 1-bit sources: a reduction without alpha is box-averaged into gray, projections keep 1
// bit, an enlargement goes through the monochrome resampler.
TEST(IEBitmapFilteredRender, MonochromeBoxesProjectionsAndEnlargements) {
  TIEBitmap src(32, 24, ie1g);
  Random(src, 4);
  struct Case { TResampleFilter f; int32_t dw, dh; } cases[] = {
      {rfLanczos3, 10, 7}, {rfTriangle, 16, 12}, {rfProjectBW, 10, 7}, {rfProjectWB, 16, 12}, {rfLanczos3, 50, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.f) << " " << c.dw);
    TIEBitmap dst(c.dw, c.dh, ie24RGB), want(c.dw, c.dh, ie24RGB);
    dst.Fill(0x123456);
    if (c.dw < 32 && c.f != rfProjectBW && c.f != rfProjectWB) {
      ScaleMonochromeRectToGray(&src, 0, 0, 31, 23, &want);
    } else {
      TIEBitmap scaled(c.dw, c.dh, c.f == rfProjectBW || c.f == rfProjectWB ? ie1g : ie24RGB);
      ResampleMonochrome(&src, &scaled, c.f);
      want.Fill(0);
      scaled.RenderToTIEBitmapEx(&want, 0, 0, c.dw, c.dh, 0, 0, c.dw, c.dh, 255, rfNone, ielNormal, 1);
    }
    src.RenderToTIEBitmapEx(&dst, 0, 0, c.dw, c.dh, 0, 0, 32, 24, 255, c.f, ielNormal, 1);
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x)
        ASSERT_TRUE(Eq(dst.GetPixels_ie24RGB(x, y), want.GetPixels_ie24RGB(x, y))) << x << "," << y;
  }
}

// StretchRectTo with a filter: resampled pixels, the resampled alpha (times opacity) into
// the destination's alpha, a 1-bit reduction as gray boxes, rectangles far outside.
TEST(IEBitmapFilteredRender, StretchRectToResamplesPixelsAndAlpha) {
  TIEBitmap src(30, 20, ie24RGB);
  Smooth(src, 6);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) src.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(255 - y * 9));
  src.AlphaChannel()->SetFull(false);
  TIEBitmap dst(20, 20, ie24RGB), want;
  dst.Fill(0);
  Reference(src, 2, 2, 24, 16, 12, 8, rfBicubic, want);
  src.StretchRectTo(&dst, 3, 4, 12, 8, 2, 2, 24, 16, rfBicubic, 255, 0.5);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      ASSERT_TRUE(Eq(dst.GetPixels_ie24RGB(x + 3, y + 4), want.GetPixels_ie24RGB(x, y))) << x << "," << y;
      ASSERT_EQ(dst.AlphaChannel()->GetPixels_ie8(x + 3, y + 4),
                int32_t(std::trunc(0.5 * want.AlphaChannel()->GetPixels_ie8(x, y))));
    }
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 4).r, 0);

  TIEBitmap mono(32, 24, ie1g), gray(8, 6, ie24RGB), out(8, 6, ie24RGB);
  Random(mono, 8);
  ScaleMonochromeRectToGray(&mono, 0, 0, 31, 23, &gray);
  mono.StretchRectTo(&out, 0, 0, 8, 6, 0, 0, 32, 24, rfProjectBW, 255, 1);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_TRUE(Eq(out.GetPixels_ie24RGB(x, y), gray.GetPixels_ie24RGB(x, y)));

  // Rectangles reaching far outside either bitmap draw only what lies inside, without
  // allocating their nominal size.
  const int32_t big = 2000000000;
  src.StretchRectTo(&dst, -big, -big, big, big, 0, 0, 30, 20, rfLanczos3, 255, 1);
  src.StretchRectTo(&dst, 0, 0, 7, 7, -big, -big, big, big, rfLanczos3, 255, 1);
  src.RenderToTIEBitmapEx(&dst, -big, -big, big, big, 0, 0, 30, 20, 255, rfLanczos3, ielNormal, 1);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 7, 7, 0, 0, big, big, 255, rfLanczos3, ielNormal, 1);
}

// MergeWithAlpha with Resample: the source resampled (alpha included) to the destination
// size first, exactly as merging the engine's result; without Resample nothing is scaled.
TEST(IEBitmapFilteredRender, MergeWithAlphaResamplesFirst) {
  TIEBitmap src(20, 14, ie24RGB);
  Smooth(src, 9);
  for (int32_t y = 0; y < 14; ++y)
    for (int32_t x = 0; x < 20; ++x) src.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(x * 12));
  src.AlphaChannel()->SetFull(false);
  TIEBitmap base(16, 12, ie24RGB);
  Smooth(base, 10);
  TIEBitmap a, b, scaled(10, 7, ie24RGB);
  a.Assign(&base);
  b.Assign(&base);
  ResampleIEBitmap(&src, &scaled, rfLanczos3, nullptr, nullptr);
  a.MergeWithAlpha(&src, 3, 2, 10, 7, 255, rfLanczos3, ielNormal, true, 0, 0, 1);
  b.MergeWithAlpha(&scaled, 3, 2, 10, 7, 255, ielNormal, 0, 0, 1);
  EXPECT_TRUE(SameIEBitmap(&a, &b));
  TIEBitmap c, d;
  c.Assign(&base);
  d.Assign(&base);
  c.MergeWithAlpha(&src, 3, 2, 10, 7, 255, rfLanczos3, ielNormal, false, 0, 0, 1);
  d.MergeWithAlpha(&src, 3, 2, 10, 7, 255, ielNormal, 0, 0, 1);
  EXPECT_TRUE(SameIEBitmap(&c, &d));
  EXPECT_FALSE(SameIEBitmap(&a, &c));
}

// CopyFromDIB reads a packed DIB or a header with separate pixels; a refused DIB leaves the
// bitmap as it was.
TEST(IEBitmapFilteredRender, CopyFromDIBPackedAndSplit) {
  TIEBitmap src(7, 5, ie24RGB);
  Random(src, 12);
  const TIEDib dib = _CopyBitmaptoDIBEx(&src, 0, 0, 0, 0, 96, 96);
  TIEBitmap a, b;
  ASSERT_TRUE(a.CopyFromDIB(dib.data(), dib.size()));
  EXPECT_TRUE(SamePixels(a, src));
  ASSERT_TRUE(b.CopyFromDIB(dib.data(), 40, dib.data() + 40, dib.size() - 40));
  EXPECT_TRUE(SamePixels(b, src));
  EXPECT_FALSE(b.CopyFromDIB(dib.data(), 40, nullptr, 0));
  EXPECT_FALSE(b.CopyFromDIB(dib.data(), dib.size() - 10));
  EXPECT_TRUE(SamePixels(b, src));
}

// DIBs drawn into DIB-section bitmaps: the depth by bit count, the decoded pixels, and
// bit counts or sizes that draw nothing.
TEST(IEBitmapFilteredRender, DrawDIBToDibBitmapByBitCount) {
  // A 3 x 2 DIB of 16 bits (5-5-5), bottom-up.
  std::vector<uint8_t> d16(40 + 2 * 8, 0);
  const uint32_t hdr[] = {40, 3, 2};
  std::memcpy(d16.data(), hdr, 12);
  d16[12] = 1;
  d16[14] = 16;
  const uint16_t px[2][3] = {{0x7C00, 0x03E0, 0x001F}, {0x7FFF, 0x0000, 0x4210}};
  for (int r = 0; r < 2; ++r) std::memcpy(d16.data() + 40 + r * 8, px[r], 6);
  TIEDibbitmap dest;
  ASSERT_EQ(DrawDIBToDibBitmap(d16.data(), d16.size(), &dest), 16);
  ASSERT_EQ(dest.GetBitCount(), 24);
  TIEBitmap decoded, back;
  ASSERT_EQ(CopyDIBToIEBitmap(d16.data(), d16.size(), &decoded), 16);
  back.CopyFromTDibBitmap(&dest);
  EXPECT_TRUE(SamePixels(back, decoded));
  EXPECT_TRUE(Eq(decoded.GetPixels_ie24RGB(0, 1), TRGB{0, 0, 248}));  // red; stored first: the last row

  TIEBitmap mono(10, 3, ie1g);
  Random(mono, 13);
  const TIEDib d1 = _CopyBitmaptoDIBEx(&mono, 0, 0, 0, 0, 96, 96);
  TIEDibbitmap dest1;
  ASSERT_EQ(DrawDIBToDibBitmap(d1.data(), d1.size(), &dest1), 1);
  ASSERT_EQ(dest1.GetBitCount(), 1);
  TIEBitmap back1;
  back1.CopyFromTDibBitmap(&dest1);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(back1.GetPixels_ie1g(x, y), mono.GetPixels_ie1g(x, y));

  // Bit count 2: nothing allocated; a 32-bit run-length DIB: allocated, nothing drawn; a
  // size beyond the image limit: nothing allocated.
  std::vector<uint8_t> odd = d16;
  odd[14] = 2;
  TIEDibbitmap none;
  EXPECT_EQ(DrawDIBToDibBitmap(odd.data(), odd.size(), &none), 2);
  EXPECT_EQ(none.Bits(), nullptr);
  odd[14] = 32;
  odd[16] = 1;
  EXPECT_EQ(DrawDIBToDibBitmap(odd.data(), odd.size(), &none), 32);
  EXPECT_EQ(none.GetWidth(), 3);
  odd[16] = 0;
  const int32_t huge = 0x7FFFFFFF;
  std::memcpy(odd.data() + 4, &huge, 4);
  std::memcpy(odd.data() + 8, &huge, 4);
  TIEDibbitmap none2;
  EXPECT_EQ(DrawDIBToDibBitmap(odd.data(), odd.size(), &none2), 32);
  EXPECT_EQ(none2.Bits(), nullptr);
  EXPECT_EQ(DrawDIBToDibBitmap(d16.data(), 39, &none2), 0);
}

}  // namespace ie_bitmap_filtered_render_test
