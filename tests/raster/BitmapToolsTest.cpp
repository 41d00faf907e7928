/*
 * Checks the free functions that work on bitmaps through their interface: matrix building,
 * resizing and fitting, rotation, shadows, alpha handling, histograms, tonal correction,
 * convolution and masks. Sources are mostly uniformly coloured, since scaling or filtering one
 * colour must return it, and single pixels then reveal margins, positions and rounding. Many tests
 * also verify that a function restores the source's draw mode and stretch filter, and that empty
 * bitmaps or unusable numbers are tolerated. Output parameters may be created by the function,
 * left null or set to the source itself, depending on the case.
 */
#include "raster/BitmapTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "raster/Bitmap32Imp.h"

namespace bitmap_tools_test {

namespace {

// Sizes before clearing, because an empty bitmap has nothing to fill. The returned pointer holds
// the reference that keeps the bitmap alive.
IPtr<IBitmap32> Make(int32_t W, int32_t H, TColor32 Fill = 0xFF000000u) {
  IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  b->SetSize(W, H);
  b->Clear(Fill);
  return b;
}

// The third component 1 makes the translation in M[2] take effect; with 0 the point would be
// treated as a direction.
TFloatPoint Apply(const TFloatMatrix& M, float X, float Y) {
  const float v[3] = {X, Y, 1};
  float r[3];
  VectorTransform(M, v, r);
  return {r[0], r[1]};
}

TEST(BitmapToolsMatrices, BuildersApplyAfterWhatIsThere) {
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  TranslateMatrix(m, 3, 4);
  EXPECT_EQ(m[2][0], 3);
  EXPECT_EQ(m[2][1], 4);
  // The new step acts after the existing ones, so the translation is scaled as well: 3 * 2 = 6.
  // Building in the opposite order would leave it at 3.
  ScaleMatrix(m, 2, 2);
  EXPECT_EQ(m[2][0], 6) << "the scale applies to the translation too";
  CopyMatrix(m, IdentityMatrix);
  RotateMatrix(m, 0, 0, 90);
  const TFloatPoint p = Apply(m, 1, 0);
  EXPECT_NEAR(p.X, 0, 1e-6);
  // With y pointing down, (1, 0) turned by 90 degrees goes to (0, -1), which is counter-clockwise
  // on the screen. The sine and cosine are not exact, hence the tolerance.
  EXPECT_NEAR(p.Y, -1, 1e-6);
  CopyMatrix(m, IdentityMatrix);
  RotateMatrix(m, 10, 10, 180);
  // The centre of rotation must map to itself, which shows that the shifts to and from the origin
  // cancel out.
  const TFloatPoint q = Apply(m, 10, 10);
  EXPECT_NEAR(q.X, 10, 1e-5);
  EXPECT_NEAR(q.Y, 10, 1e-5);
  CopyMatrix(m, IdentityMatrix);
  SkewMatrix(m, 0.5f, 0);
  EXPECT_FLOAT_EQ(Apply(m, 0, 2).X, 1);
}

TEST(BitmapToolsMatrices, PixelBoundsForgiveFloatNoise) {
  TFloatMatrix id;
  CopyMatrix(id, IdentityMatrix);
  TRect b;
  GetTransformedPixelBounds(FloatRect(0, 0, 100, 50), id, b);
  EXPECT_EQ(b.Left, 0);
  EXPECT_EQ(b.Top, 0);
  EXPECT_EQ(b.Right, 100);
  EXPECT_EQ(b.Bottom, 50);
  // The rectangle's right side is RightCorner + 1. A partly covered pixel counts in full: 100.4
  // gives 101, while 100 stays 100.
  struct {
    float RightCorner;
    int32_t Right;
  } cases[] = {{99.99996f, 101}, {99.9996f, 101}, {99.6f, 101}, {99.0f, 100}, {99.4f, 101}};
  for (auto c : cases) {
    GetTransformedPixelBounds(FloatRect(0, 0, c.RightCorner + 1, 50), id, b);
    EXPECT_EQ(b.Right, c.Right) << c.RightCorner;
  }
  TRect r;
  // With false the rectangle grows outwards to whole pixels: 0.6 goes down to 0 and 10.5 up to 11.
  // With true the sides are rounded to the nearest integer, so 0.6 becomes 1 and 10.5 becomes 10.
  TransformedRectBounds(FloatRect(0.4f, 0.6f, 9.5f, 10.5f), id, false, r);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Right, 10);
  EXPECT_EQ(r.Bottom, 11);
  TransformedRectBounds(FloatRect(0.4f, 0.6f, 9.5f, 10.5f), id, true, r);
  EXPECT_EQ(r.Top, 1);
  EXPECT_EQ(r.Right, 10) << "half to even";
  EXPECT_EQ(r.Bottom, 10);
}

TEST(BitmapToolsSize, DrawBitmapResizedSizesAndMargins) {
  IPtr<IBitmap32> src = Make(400, 200, 0xFFFF0000u);
  IPtr<IBitmap32> dst = Make(1, 1);
  // A zero side is derived from the other by the source's proportions: 400 * 100 / 200 = 200. The
  // next call does the same for the height, 200 * 100 / 400 = 50.
  DrawBitmapResized(src, dst, 0xFF00FF00u, 0, 100, false, false);
  EXPECT_EQ(dst->GetWidth(), 200);
  EXPECT_EQ(dst->GetHeight(), 100);
  DrawBitmapResized(src, dst, 0xFF00FF00u, 100, 0, false, false);
  EXPECT_EQ(dst->GetWidth(), 100);
  EXPECT_EQ(dst->GetHeight(), 50);
  // Fitted into 100 x 100, the 2:1 picture becomes 100 x 50. Centring leaves (100 - 50) / 2 = 25
  // rows above and below, so the image occupies rows 25 to 74. The loop checks both sides of these
  // borders.
  DrawBitmapResized(src, dst, 0xFF00FF00u, 100, 100, true, true);
  ASSERT_EQ(dst->GetWidth(), 100);
  ASSERT_EQ(dst->GetHeight(), 100);
  for (int32_t x : {0, 50, 99}) {
    EXPECT_EQ(dst->GetPixel(x, 0), 0xFF00FF00u);
    EXPECT_EQ(dst->GetPixel(x, 24), 0xFF00FF00u) << "the row next to the image";
    EXPECT_EQ(dst->GetPixel(x, 25), 0xFFFF0000u);
    EXPECT_EQ(dst->GetPixel(x, 74), 0xFFFF0000u);
    EXPECT_EQ(dst->GetPixel(x, 75), 0xFF00FF00u);
    EXPECT_EQ(dst->GetPixel(x, 99), 0xFF00FF00u);
  }
  // Not centred: the bitmap takes the fitted size.
  DrawBitmapResized(src, dst, 0, 100, 100, true, false);
  EXPECT_EQ(dst->GetHeight(), 50);
  // A blending source clears to the fill colour first; its draw mode comes back.
  src->SetDrawMode(dmBlend);
  DrawBitmapResized(src, dst, 0xFF0000FFu, 50, 50, false, false);
  EXPECT_EQ(src->GetDrawMode(), dmBlend);
  // Negative sizes are no sizes.
  DrawBitmapResized(src, dst, 0, -5, -7, true, true);
  EXPECT_TRUE(dst->Empty());
}

TEST(BitmapToolsSize, ResizeCreateFitExpand) {
  IPtr<IBitmap32> b = Make(4, 2, 0xFF123456u);
  // Kept to show that resizing to the same size returns early: same pixel store, no notification.
  PColor32 bits = b->GetBits();
  int changes = 0;
  b->SetOnChange([&](TObject*) { ++changes; });
  ResizeBitmap(b, 4, 2);
  EXPECT_EQ(b->GetBits(), bits);
  EXPECT_EQ(changes, 0);
  ResizeBitmap(b, 8, 4);
  EXPECT_EQ(b->GetWidth(), 8);
  EXPECT_EQ(b->GetPixel(7, 3), 0xFF123456u);
  b->SetOnChange(nullptr);

  b->SetOptions(boSetMemoryBackend);
  b->SetStretchFilter(sfLinear);
  b->SetDrawMode(dmBlend);
  IPtr<IBitmap32> r;
  // The result takes over the options, stretch filter and draw mode of the source. These are set
  // to recognisable values above.
  CreateResizedBitmap(b, 3, 3, r);
  EXPECT_EQ(r->GetWidth(), 3);
  EXPECT_EQ(r->GetOptions(), boSetMemoryBackend);
  EXPECT_EQ(r->GetStretchFilter(), sfLinear);
  EXPECT_EQ(r->GetDrawMode(), dmBlend);
  EXPECT_EQ(b->GetDrawMode(), dmBlend) << "restored";
  EXPECT_EQ(r->GetPixel(1, 1), 0xFF123456u);
  IPtr<IBitmap32> f;
  b->SetDrawMode(dmOpaque);
  // The 4 x 2 source grows by 2.5 to 10 x 5 and is centred in a 10 x 10 canvas, so (0, 0) lies in
  // the margin and (5, 5) in the picture.
  CreateFittedBitmap(b, 10, 10, 0xFF000001u, true, true, f);
  EXPECT_EQ(f->GetHeight(), 10);
  EXPECT_EQ(f->GetPixel(0, 0), 0xFF000001u);
  EXPECT_EQ(f->GetPixel(5, 5), 0xFF123456u);

  IPtr<IBitmap32> e = Make(2, 2, 0xFFAAAAAAu);
  e->SetStretchFilter(sfSpline);
  // The canvas becomes 5 x 4 and the old 2 x 2 picture moves to (1, 1), unscaled. It then covers
  // columns and rows 1 to 2, and the rest takes the fill colour.
  ExpandBitmapCanvas(e, 5, 4, 1, 1, 0xFF000005u);
  ASSERT_EQ(e->GetWidth(), 5);
  EXPECT_EQ(e->GetPixel(0, 0), 0xFF000005u);
  EXPECT_EQ(e->GetPixel(1, 1), 0xFFAAAAAAu);
  EXPECT_EQ(e->GetPixel(2, 2), 0xFFAAAAAAu);
  EXPECT_EQ(e->GetPixel(3, 2), 0xFF000005u);
  EXPECT_EQ(e->GetPixel(4, 3), 0xFF000005u);
  EXPECT_EQ(e->GetStretchFilter(), sfSpline);
}

TEST(BitmapToolsGeometry, RotateBitmapScalesToFillOrToShow) {
  IPtr<IBitmap32> src = Make(200, 100, 0xFFFF0000u);
  IPtr<IBitmap32> fill, show;
  RotateBitmap(src, true, fill, 90);
  RotateBitmap(src, false, show, 90);
  ASSERT_TRUE(fill && show);
  EXPECT_EQ(fill->GetWidth(), 200);
  EXPECT_EQ(fill->GetHeight(), 100);
  // Scale 2: the turned picture covers the canvas; scale 0.5: a 50 x 100 band in the
  // middle, the rest as the fresh bitmap was.
  EXPECT_EQ(fill->GetPixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(fill->GetPixel(197, 97), 0xFFFF0000u);
  EXPECT_EQ(show->GetPixel(100, 50), 0xFFFF0000u);
  // The band is centred on column 100 and spans about 75 to 125. Columns 60 and 140 therefore stay
  // transparent, while column 80 is red.
  EXPECT_EQ(show->GetPixel(60, 50) >> 24, 0u);
  EXPECT_EQ(show->GetPixel(140, 50) >> 24, 0u);
  EXPECT_EQ(show->GetPixel(80, 50), 0xFFFF0000u);
  IPtr<IBitmap32> none;
  // An empty source creates no result, and neither does a null one.
  RotateBitmap(Make(0, 5), true, none, 10);
  EXPECT_FALSE(none);
  RotateBitmap(nullptr, true, none, 10);
  EXPECT_FALSE(none);
}

TEST(BitmapToolsShadow, RescaledShadowAndBadFactors) {
  IPtr<IBitmap32> b = Make(20, 10, 0xFF808080u);
  b->SetStretchFilter(sfLinear);
  b->SetDrawMode(dmTransparent);
  // Dividing 20 x 10 by 1000 would give no pixels at all, so the temporary is held at 1 x 1.
  RenderRescaledShadow(b, 255, true, 1000, true);
  // A 1 x 1 temporary: one uniform silhouette of the opaque picture.
  EXPECT_EQ(b->GetPixel(0, 0), b->GetPixel(19, 9));
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b->GetStretchFilter(), sfLinear);
  EXPECT_EQ(b->GetDrawMode(), dmTransparent);
  // None of these can serve as a divisor for a size: zero, negative, not a number and infinite
  // factors must leave the bitmap untouched.
  for (double factor : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
    IPtr<IBitmap32> c = Make(3, 3, 0xFF010203u);
    RenderRescaledShadow(c, 255, true, factor, false);
    EXPECT_EQ(c->GetPixel(1, 1), 0xFF010203u) << factor;
  }
  // A tiny factor does not ask for an enormous temporary.
  IPtr<IBitmap32> d = Make(8, 8, 0xFF010203u);
  // Taken literally, 8 / 1e-30 asks for 8e30 pixels per side. The size has to be limited before it
  // is converted to an integer.
  RenderRescaledShadow(d, 255, false, 1e-30, true);
  EXPECT_EQ(d->GetWidth(), 8);

  IPtr<IBitmap32> c = Make(6, 6, 0xFF000000u);
  // The arguments 100, 50 and 0 come out as red 0x64, green 0x32 and blue 0x00, although the 2
  // stands between the first two.
  RenderRescaledColorShadow(c, 255, 100, 2, 50, 0, false);
  EXPECT_EQ(c->GetPixel(3, 3), 0xFF643200u);
}

TEST(BitmapToolsAlpha, SilhouetteBakeAndRows) {
  IPtr<IBitmap32> b = Make(2, 1);
  b->SetPixel(0, 0, 0xFF123456u);
  b->SetPixel(1, 0, 0x00ABCDEFu);
  // Source and destination are the same object, so the conversion must work in place. The grey is
  // 255 minus the alpha: an opaque pixel turns black, a transparent one white, and the alpha is
  // kept.
  ConvertAlphaToSilhouette(b, b);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(1, 0), 0x00FFFFFFu);

  IPtr<IBitmap32> s = Make(2, 2, 0xFF204060u);
  IPtr<IBitmap32> d;
  // At full master alpha there is nothing to bake in, so the result is the source itself and not a
  // copy. A caller that then draws on the result changes the source too. With 128 a new bitmap is
  // made.
  BakeMasterAlpha(s, d);
  EXPECT_EQ(d.get(), s.get());
  s->SetMasterAlpha(128);
  BakeMasterAlpha(s, d);
  ASSERT_NE(d.get(), s.get());
  EXPECT_EQ(d->GetMasterAlpha(), 255u);
  EXPECT_NEAR(double(d->GetPixel(1, 1) >> 24), 128, 1);
  EXPECT_EQ(s->GetDrawMode(), dmBlend) << "the source keeps the changed modes";
  EXPECT_EQ(s->GetCombineMode(), cmMerge);

  // The bytes come in the order blue, green, red: 1, 2, 3 gives 0xFF030201, with the alpha filled
  // in.
  const uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
  TColor32 out[2];
  ExpandBGR24ToColor32(bgr, out, 2);
  EXPECT_EQ(out[0], 0xFF030201u);
  EXPECT_EQ(out[1], 0xFF060504u);

  const TColor32 src[6] = {1, 2, 3, 4, 5, 6};
  TColor32 dst[8] = {};
  // The row lengths are in bytes: 16 is four pixels in dst and 12 is three in src. The second row
  // therefore goes from src[3] to dst[4], and the padding such as dst[2] stays untouched. Zero or
  // negative widths copy nothing.
  CopyPixelRows(src, dst, 2, 16, 12, 2);
  EXPECT_EQ(dst[0], 1u);
  EXPECT_EQ(dst[1], 2u);
  EXPECT_EQ(dst[4], 4u);
  EXPECT_EQ(dst[5], 5u);
  EXPECT_EQ(dst[2], 0u);
  CopyPixelRows(src, dst, 0, 16, 12, 2);
  CopyPixelRows(src, dst, -3, 16, 12, 2);
}

// ---------------------------------------------------------------------------------------
// Tonal operations: the cases the rules pin (the numpy oracle covers the tables).

TEST(BitmapToolsTonal, BrightnessContrastTableCases) {
  uint8_t t[256];
  BuildBrightnessContrastTable(0, 0, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  BuildBrightnessContrastTable(0, 100, t);
  // Full contrast becomes a threshold between 127 and 128.
  EXPECT_EQ(t[127], 0);
  EXPECT_EQ(t[128], 255);
  BuildBrightnessContrastTable(100, 0, t);
  EXPECT_EQ(t[0], 255);
  BuildBrightnessContrastTable(-50, 0, t);
  // Minus 50 takes about half of the range away: 200 falls by 127 to 73.
  EXPECT_EQ(t[200], 73);
  BuildBrightnessContrastTable(0, 50, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[200], 255);
  // Out of range values stay defined.
  BuildBrightnessContrastTable(INT32_MAX, INT32_MIN, t);
  EXPECT_EQ(t[0], 255);
  // The calls on the empty bitmap and with a NaN gamma have no expected value; they only need to
  // return.
  IPtr<IBitmap32> empty = Make(0, 0);
  ApplyBrightnessContrast(empty, 10, 10);
  ShiftColorChannels(empty, 1, 1, 1);
  ApplyGammaCorrection(Make(1, 1, 0x80808080u), false, std::nan(""), -1, 1e308);
}

TEST(BitmapToolsTonal, PercentilesStatisticsAndEmptyHistograms) {
  TDNHistogram h;
  EXPECT_EQ(h.GetPercentileLevel(50), 0) << "an empty histogram divides nothing by zero";
  int32_t n;
  uint8_t mn, mx, mode, median;
  double mean, sd, skew, kurt;
  h.GetStatistics(n, mn, mx, mode, median, mean, sd, skew, kurt);
  EXPECT_EQ(n, 0);
  // With nothing counted, minimum and maximum keep their inverted start values 255 and 0, and the
  // mean has no value.
  EXPECT_EQ(mn, 255);
  EXPECT_EQ(mx, 0);
  EXPECT_TRUE(std::isnan(mean));
  h.Frequency()[255] = 3;
  EXPECT_EQ(h.GetPercentileLevel(0), 0);
  EXPECT_EQ(h.GetPercentileLevel(100), 254) << "never 255";
  h.Clear();
  h.Frequency()[10] = 4;
  // With all four counts at one level the deviation is 0. Skewness then has no defined value and
  // is NaN, whereas kurtosis is reported as 0, so callers have to handle the two differently.
  h.GetStatistics(n, mn, mx, mode, median, mean, sd, skew, kurt);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(mean, 10);
  EXPECT_EQ(sd, 0);
  EXPECT_TRUE(std::isnan(skew));
  EXPECT_EQ(kurt, 0);
  EXPECT_EQ(median, 10);
}

TEST(BitmapToolsTonal, HistogramCorrectionCases) {
  IPtr<IBitmap32> src = Make(4, 1);
  // The multiplier copies the level into all three colour bytes, giving greys of 0, 60, 120 and
  // 180.
  for (int x = 0; x < 4; ++x) src->SetPixel(x, 0, 0xFF000000u | TColor32(x * 60) * 0x010101u);
  IPtr<IBitmap32> dst;
  // Unsupported channel sets are refused before the output is created: dst must still be null
  // after both calls.
  EXPECT_THROW(ApplyHistogramCorrection(src, dst, 0, 0, 1u << hgcValue, hgccmSeparate), Exception);
  EXPECT_THROW(ApplyHistogramCorrection(src, dst, 0, 0, hgcsRGB | (1u << hgcIntensity), hgccmSeparate), Exception);
  EXPECT_FALSE(dst);
  // Black = white level: a threshold.
  ASSERT_TRUE(ApplyHistogramCorrection(src, dst, 0xFF7F7F7Fu, 0xFF7F7F7Fu, hgcsRGB, hgccmSeparate));
  EXPECT_EQ(dst->GetPixel(0, 0) & 0xFF, 0u);
  EXPECT_EQ(dst->GetPixel(3, 0) & 0xFF, 255u);
  EXPECT_EQ(dst->GetPixel(3, 0) >> 24, 0xFFu);
  // Only red in the set: green and blue keep their values.
  ApplyHistogramCorrection(src, dst, 0xFF7F7F7Fu, 0xFF7F7F7Fu, 1u << hgcRed, hgccmSeparate);
  // Green and blue keep 60, which is 0x3C. The expected value borrows the red of the result, so
  // this check says nothing about red.
  EXPECT_EQ(dst->GetPixel(1, 0), 0xFF003C3Cu | (TColor32((dst->GetPixel(1, 0) >> 16) & 0xFF) << 16));
  // Every pixel weighs 0: nothing counted, the channels stay as they were.
  IPtr<IBitmap32> clear = Make(3, 1, 0x00406080u);
  // In blend mode the alpha acts as the weight, and it is 0 here, so the histogram stays empty.
  // Without a guard the correction would divide by a zero total.
  clear->SetDrawMode(dmBlend);
  ASSERT_TRUE(ApplyHistogramCorrection(clear, dst, 0xFF101010u, 0xFFF0F0F0u, hgcsRGB, hgccmMiddle));
  EXPECT_EQ(dst->GetPixel(2, 0), 0x00406080u);
  // Nothing counted either for the darkest and brightest search.
  TColor32 dark = 1, bright = 2;
  FindDarkestBrightestColors(clear, dark, bright);
  EXPECT_EQ(dark, 1u);
  EXPECT_EQ(bright, 2u);
  // The opaque greys do count. The brightest is 180, which is 0xB4, and the outputs are
  // overwritten now.
  FindDarkestBrightestColors(src, dark, bright);
  EXPECT_EQ(dark, 0xFF000000u);
  EXPECT_EQ(bright, 0xFFB4B4B4u);
}

TEST(BitmapToolsTonal, ConvolutionSharpenAndMask) {
  IPtr<IBitmap32> u = Make(5, 5, 0xFF406080u);
  IPtr<IBitmap32> d;
  // On a uniform area a centre weight of 9 against eight neighbours of -1 leaves the colour as it
  // was. With 8 the sum is 0 and the colour turns black, while the alpha stays opaque.
  SharpenBitmap(u, 9, d);
  EXPECT_EQ(d->GetPixel(2, 2), 0xFF406080u);
  SharpenBitmap(u, 8, d);
  EXPECT_EQ(d->GetPixel(2, 2), 0xFF000000u);
  TConvolutionKernel k;
  // Widths outside 1 to 15 must throw before the kernel array is read. The height is valid, so the
  // width alone causes the error.
  for (int size : {0, 16, -1}) {
    k.KernelWidth = size;
    k.KernelHeight = 3;
    EXPECT_THROW(ConvolveBitmap(u, k, d), EBitmapException) << size;
  }
  k.KernelWidth = k.KernelHeight = 15;
  // A single 1 in the middle of 15 x 15 returns the picture unchanged. The kernel reaches seven
  // pixels past a 2 x 2 bitmap on each side, which tests the treatment of its edges.
  k.Kernel[7][7] = 1;
  ConvolveBitmap(Make(2, 2, 0xFF010203u), k, d);
  EXPECT_EQ(d->GetPixel(1, 1), 0xFF010203u);

  IPtr<IBitmap32> target = Make(4, 4, 0xFF808080u);
  ApplyBitmapMask(Make(2, 2, 0xFFFFFFFFu), target, 0, 2, 3);
  EXPECT_EQ(target->GetPixel(3, 3), 0xFF808080u) << "a white mask, resized, leaves the target";
  // With 1 as the third argument the mask works inverted: white now clears the alpha, chosen by
  // the last argument 3.
  ApplyBitmapMask(Make(4, 4, 0xFFFFFFFFu), target, 1, 2, 3);
  EXPECT_EQ(target->GetPixel(0, 0), 0x00808080u);
  ApplyBitmapMask(Make(4, 4, 0xFF808080u), target, 0, 0, 0);
  // The last argument 0 selects blue: 0x80 * 0x80 / 255 is about 64, or 0x40. The other channels
  // keep their values.
  EXPECT_EQ(target->GetPixel(0, 0), 0x00808040u);
  // Channel numbers 4 and 9 do not exist, so the target has to stay as the previous call left it.
  ApplyBitmapMask(Make(4, 4), target, 0, 4, 9);
  EXPECT_EQ(target->GetPixel(0, 0), 0x00808040u);
}

}  // namespace

}  // namespace bitmap_tools_test
