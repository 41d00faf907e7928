// The analysis operations: Shen-Castan edges and the skew searches, sharpening and red eyes,
// orientation, dominant colour, histogram comparison, Sobel, deinterlacing, contour
// tracing with the object finder, and the scrambling of pixels. Exact numpy models of the
// kernels live in tests/imaging/analysis_oracle.py; rotated DejaVu pages come from
// ImageMagick.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/proc/IEGaussian.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ProcTestSupport.h"
#include "tests/support/InkShapes.h"
#include "tests/support/TestSupport.h"

namespace imaging_proc_analysis_test {

namespace {

using namespace proctest;

using Analysis = ProcFixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A deterministic "photo": smooth gradients, a few shapes and some noise.
void Photo(TIEBitmap& B, int32_t W, int32_t H, uint32_t seed = 1) {
  Fill24(B, W, H, [&](int32_t x, int32_t y) {
    seed = seed * 1103515245u + 12345u;
    const int32_t n = int32_t((seed >> 16) % 23) - 11;
    const bool box = x > W / 4 && x < W / 2 && y > H / 3 && y < 2 * H / 3;
    const bool disc = (x - 3 * W / 4) * (x - 3 * W / 4) + (y - H / 2) * (y - H / 2) < (H / 4) * (H / 4);
    const int32_t base = box ? 40 : disc ? 220 : 90 + x * 80 / std::max(W, 1);
    return RGB(ClampByte(base + n), ClampByte(base / 2 + y + n), ClampByte(255 - base + n));
  });
}

// ie1g bits as one byte per pixel (1 set, 0 clear).
std::vector<uint8_t> BitsOf(TIEBitmap& B) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) v.push_back((B.ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0);
  return v;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

int32_t ClearBits(TIEBitmap& B) {
  int32_t n = 0;
  for (uint8_t b : BitsOf(B)) n += b == 0;
  return n;
}

// A white ie1g page with a dark line through its centre at Angle degrees (counter-clockwise
// on the screen, y down).
void LinePage(TIEBitmap& B, int32_t W, int32_t H, double Angle) {
  ASSERT_TRUE(B.Allocate(W, H, ie1g));
  const double t = std::tan(Angle * M_PI / 180);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = B.ScanLine(y);
    std::memset(row, 0xFF, size_t((W + 7) / 8));
  }
  for (int32_t x = 0; x < W; ++x) {
    const int32_t y = int32_t(std::lround(H / 2.0 - (x - W / 2.0) * t));
    for (int32_t k = 0; k < 2; ++k)
      if (y + k >= 0 && y + k < H) B.ScanLine(y + k)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
}

// ---- Shen-Castan edges ---------------------------------------------------------------------

TEST_F(Analysis, ShenCastanEdgeCases) {
  // A flat picture has no edges whatever its size (smaller than the band included); column
  // 0 and the last row are always set.
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {20, 20}, {7, 60}, {90, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Fill24(image, w, h, [](int32_t, int32_t) { return RGB(120, 130, 140); });
    P->EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
    ASSERT_EQ(image.PixelFormat(), ie1g);
    EXPECT_EQ(ClearBits(image), 0);
  }
  // A dark square on white: its edges are clear bits near its sides, none far from them.
  Fill24(image, 80, 60, [](int32_t x, int32_t y) {
    return x >= 20 && x < 50 && y >= 15 && y < 40 ? RGB(0, 0, 0) : RGB(255, 255, 255);
  });
  P->AutoUndo = true;
  P->EdgeDetect_ShenCastan(0.9, 0.9, 7, 0, true);
  EXPECT_EQ(P->UndoCaptions(0), "EdgeDetect");
  const std::vector<uint8_t> bits = BitsOf(image);
  int32_t near = 0, far = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      if (bits[size_t(y * 80 + x)]) continue;
      const bool side = (std::abs(x - 20) <= 2 || std::abs(x - 49) <= 2 || std::abs(y - 15) <= 2 ||
                         std::abs(y - 39) <= 2);
      (side ? near : far) += 1;
    }
  EXPECT_GT(near, 40);
  EXPECT_EQ(far, 0);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[size_t(59 * 80 + 30)], 1);
}

TEST_F(Analysis, ShenCastanRefusesBadParameters) {
  struct Bad {
    double ratio, smooth;
    int32_t window, thin;
  };
  const Bad bad[] = {{kNaN, 0.9, 7, 0}, {0.9, kNaN, 7, 0}, {-0.1, 0.9, 7, 0}, {1.5, 0.9, 7, 0},  {0.9, 1.5, 7, 0},
                     {0.9, -1, 7, 0},   {0.9, 0.9, -1, 0}, {0.9, 0.9, 1 << 30, 0}, {0.9, 0.9, 7, -2}};
  Photo(image, 40, 30);
  const auto before = Bytes(image);
  for (const Bad& b : bad) {
    P->ClearRefused();
    P->EdgeDetect_ShenCastan(b.ratio, b.smooth, b.window, b.thin, true);
    EXPECT_TRUE(P->Refused()) << b.ratio << " " << b.smooth << " " << b.window << " " << b.thin;
    EXPECT_EQ(image.PixelFormat(), ie24RGB);
    EXPECT_EQ(Bytes(image), before);
  }
  EXPECT_EQ(finished, 0);
  // Window 0 and ratio 0 and 1 are ordinary values.
  for (auto [r, w] : {std::pair{0.0, 0}, {1.0, 0}, {0.5, 255}}) {
    Photo(image, 40, 30);
    P->ClearRefused();
    P->EdgeDetect_ShenCastan(r, 0.9, w, 0, true);
    EXPECT_FALSE(P->Refused());
    EXPECT_EQ(image.PixelFormat(), ie1g);
  }
}

// A long contour is walked without recursion: a 40000-pixel edge would take as many
// nested calls.
TEST_F(Analysis, HysteresisWalksLongContoursWithoutRecursion) {
  const int32_t W = 40000, H = 12;
  Fill24(image, W, H, [](int32_t, int32_t y) { return y < 6 ? RGB(0, 0, 0) : RGB(255, 255, 255); });
  P->EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
  ASSERT_EQ(image.PixelFormat(), ie1g);
  int32_t edgeColumns = 0;
  for (int32_t x = 1; x < W; ++x) {
    bool any = false;
    for (int32_t y = 0; y < H - 1; ++y) any = any || !(image.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)));
    edgeColumns += any;
  }
  EXPECT_EQ(edgeColumns, W - 1);
}

TEST(ShenCastanThinning, ThinFactorTwoHalvesWalkedChains) {
  TIEBitmap src, plain, thin;
  Fill24(src, 200, 40, [](int32_t, int32_t y) { return y < 20 ? RGB(0, 0, 0) : RGB(255, 255, 255); });
  ASSERT_TRUE(ShenCastanEdges(&src, &plain, 7, nullptr, TIEProgressEvent(), true, 0, 0.9, 0.99));
  ASSERT_TRUE(ShenCastanEdges(&src, &thin, 7, nullptr, TIEProgressEvent(), true, 2, 0.9, 0.99));
  const int32_t a = ClearBits(plain), b = ClearBits(thin);
  EXPECT_GT(a, 190);
  EXPECT_NEAR(b, a / 2, a / 10);
}

// ---- skew ---------------------------------------------------------------------------------------

TEST_F(Analysis, SkewDetectionEdgeCases) {
  LinePage(image, 400, 300, 3);
  // Angles count clockwise on the screen: the line turned counter-clockwise answers -3.
  EXPECT_NEAR(P->SkewDetection(0, 20, 0.1, false), -3, 0.15);
  EXPECT_EQ(finished, 1);
  for (double prec : {0.05, 1.5, kNaN, -1.0}) EXPECT_EQ(P->SkewDetection(0, 20, prec, false), 0) << prec;
  for (int32_t range : {181, -1, 0}) EXPECT_EQ(P->SkewDetection(0, range, 0.1, false), 0) << range;
  // Reduced copies of every size: none, a million columns (beyond the per-image limit in
  // rows too), negative.
  for (int32_t w : {-5, 1000000, 1, 200}) {
    SCOPED_TRACE(w);
    const double a = P->SkewDetection(w, 20, 0.5, false);
    EXPECT_TRUE(std::isfinite(a));
    if (w == 200) { EXPECT_NEAR(a, -3, 0.6); }
  }
  // One- and two-row pages.
  LinePage(image, 300, 1, 0);
  EXPECT_TRUE(std::isfinite(P->SkewDetection(0, 20, 0.1, true)));
  LinePage(image, 300, 2, 0);
  EXPECT_TRUE(std::isfinite(P->SkewDetection(150, 20, 0.1, true)));
}

TEST_F(Analysis, SkewDetectionFineEdgeCases) {
  Photo(image, 64, 48);
  int reports = 0;
  P->OnProgress = [&](TObject*, int32_t) { ++reports; };
  EXPECT_EQ(P->SkewDetectionFine(1.25, 0.5, 0, false), 1.25);
  EXPECT_EQ(reports, 1);  // the end of work only: nothing was turned
  for (double res : {0.0, -1.0, kNaN, 1e-9}) EXPECT_EQ(P->SkewDetectionFine(2, res, 10, false), 2) << res;
  // Horizontal stripes turned by 2 degrees are found back.
  TIEBitmap page;
  LinePage(page, 400, 300, 0);
  for (int32_t y = 20; y < 300; y += 25)
    for (int32_t x = 40; x < 360; ++x) page.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  page.Rotate(2, ierNone, TColor(0xFFFFFF));
  image.Assign(&page);
  const double a = P->SkewDetectionFine(0, 0.5, 10, true);
  EXPECT_NEAR(std::fabs(a), 2, 0.6);
}

// ---- sharpening and red eyes ---------------------------------------------------------------------

TEST_F(Analysis, SharpenEdgeCases) {
  Photo(image, 30, 20);
  const auto orig = Bytes(image);
  P->Sharpen(0, 5);
  EXPECT_EQ(Bytes(image), orig);
  // Neighbourhood 0 and 1: the mean is 0, every channel grows by the intensity.
  for (int32_t nb : {0, 1}) {
    Photo(image, 30, 20);
    P->Sharpen(3, nb);
    const auto got = Bytes(image);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], ClampByte(int32_t(std::trunc(orig[i] * 1.3)))) << i;
  }
  // A window larger than the picture and a negative one.
  for (int32_t nb : {1000000, -7, std::numeric_limits<int32_t>::max()}) {
    Photo(image, 30, 20);
    P->Sharpen(5, nb);
    EXPECT_EQ(image.Width(), 30);
  }
  // Outside the rectangle the result is the source.
  TIEBitmap b;
  Photo(b, 30, 20);
  const auto src = Bytes(b);
  SharpenByNeighbourMean(&b, 5, 4, 12, 9, 20, 3, nullptr, TIEProgressEvent());
  const auto got = Bytes(b);
  int32_t changedInside = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = size_t((y * 30 + x) * 3 + c);
        if (x >= 5 && x < 12 && y >= 4 && y < 9) changedInside += got[i] != src[i];
        else ASSERT_EQ(got[i], src[i]) << x << "," << y;
      }
  EXPECT_GT(changedInside, 0);
}

TEST_F(Analysis, UnsharpMaskThresholdAndBadNumbers) {
  // Threshold 1: only channels at least 128 away from the blur change. A 200 dot on black
  // is; its dark neighbours are not.
  Fill24(image, 9, 9, [](int32_t x, int32_t y) { return x == 4 && y == 4 ? RGB(200, 120, 200) : RGB(0, 0, 0); });
  P->UnsharpMask(2, 1.5, 1);
  EXPECT_EQ(image.GetPixels_ie24RGB(4, 4).r, 255);
  EXPECT_EQ(image.GetPixels_ie24RGB(4, 4).g, 120);  // 120 against its blur: below 128
  EXPECT_TRUE(SameRGB(image.GetPixels_ie24RGB(3, 4), RGB(0, 0, 0)));
  Photo(image, 40, 30);
  TIEBitmap blurred;
  blurred.Assign(&image);
  GaussianBlurBitmap(&blurred, nullptr, TIEProgressEvent(), 2);
  const auto orig = Bytes(image), blur = Bytes(blurred);
  P->UnsharpMask(2, 1.5, 0.3);
  const auto got = Bytes(image);
  int32_t changed = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int32_t d = int32_t(orig[i]) - blur[i];
    if (std::abs(2 * d) < 0.3 * 255) { ASSERT_EQ(got[i], orig[i]) << i; }
    changed += got[i] != orig[i];
  }
  Photo(image, 40, 30);
  P->AutoUndo = true;
  for (double v : {kNaN, std::numeric_limits<double>::infinity()}) {
    P->UnsharpMask(v, 1, 0);
    P->UnsharpMask(1, v, 0);
    P->UnsharpMask(1, 1, v);
  }
  EXPECT_EQ(Bytes(image), orig);
  EXPECT_EQ(P->UndoCount(), 0);
  P->UnsharpMask(1, 1e300, 0);  // huge amounts saturate
  EXPECT_EQ(P->UndoCount(), 1);
  P->UnsharpMask(2, 1.5, 1);
  EXPECT_EQ(P->UndoCaptions(0), "UnsharpMask 2.00, 1.50, 1.00");
  EXPECT_GT(changed, 0);
}

TEST_F(Analysis, AutoSharpAndRedEyes) {
  Photo(image, 60, 40);
  const auto orig = Bytes(image);
  for (double rate : {kNaN, -0.5, 1.5}) {
    P->ClearRefused();
    P->AutoSharp(20, rate);
    EXPECT_TRUE(P->Refused()) << rate;
  }
  EXPECT_EQ(Bytes(image), orig);
  EXPECT_EQ(finished, 0);
  P->AutoSharp(0, 0.9);  // no intensity: the picture as it was
  EXPECT_EQ(Bytes(image), orig);
  P->AutoSharp(30, 0.9);
  EXPECT_NE(Bytes(image), orig);
  // Gray pixels stay, pure red becomes black, a red pupil darkens.
  Fill24(image, 4, 1, [](int32_t x, int32_t) {
    const TRGB px[] = {RGB(2, 2, 2), RGB(200, 200, 200), RGB(255, 0, 0), RGB(200, 40, 50)};
    return px[x];
  });
  P->RemoveRedEyes();
  EXPECT_TRUE(SameRGB(image.GetPixels_ie24RGB(0, 0), RGB(2, 2, 2)));
  EXPECT_TRUE(SameRGB(image.GetPixels_ie24RGB(1, 0), RGB(200, 200, 200)));
  EXPECT_TRUE(SameRGB(image.GetPixels_ie24RGB(2, 0), RGB(0, 0, 0)));
  EXPECT_LT(image.GetPixels_ie24RGB(3, 0).r, 100);
}

// ---- measures -------------------------------------------------------------------------------------

TEST_F(Analysis, CalcOrientation) {
  // Text lines: dark runs of varying length on white rows, gaps between the lines.
  auto text = [](int32_t x, int32_t y) {
    const bool line = (y % 16) < 9 && x > 10 && x < 150;
    const bool ink = line && ((x * 7 + (y / 16) * 13) % 11 < 5);
    return ink ? RGB(0, 0, 0) : RGB(255, 255, 255);
  };
  Fill24(image, 160, 200, text);
  EXPECT_EQ(P->CalcOrientation(), 0);
  Fill24(image, 200, 160, [&](int32_t x, int32_t y) { return text(y, x); });
  EXPECT_EQ(P->CalcOrientation(), 90);
  EXPECT_EQ(finished, 2);
  // Formats without density profiles answer 0.
  ASSERT_TRUE(image.Allocate(20, 20, ie8g));
  P->AutoConvertFormat = false;
  EXPECT_EQ(P->CalcOrientation(), 0);
}

TEST_F(Analysis, GetDominantColor) {
  ASSERT_TRUE(image.Allocate(10, 4, ie1g));
  for (int32_t y = 0; y < 4; ++y) image.ScanLine(y)[0] = y < 2 ? 0xFF : 0, image.ScanLine(y)[1] = y < 2 ? 0xFF : 0;
  TRGB c{};
  EXPECT_DOUBLE_EQ(P->GetDominantColor(c), 50);
  EXPECT_TRUE(SameRGB(c, RGB(255, 255, 255)));
  Fill24(image, 8, 5, [](int32_t x, int32_t y) { return x + y < 4 ? RGB(1, 2, 3) : x < 6 ? RGB(9, 9, 9) : RGB(1, 2, 3); });
  // A tie: the first colour of the table (slots ascending) wins.
  EXPECT_DOUBLE_EQ(P->GetDominantColor(c), 20.0 / 40 * 100);
  EXPECT_TRUE(SameRGB(c, RGB(1, 2, 3)));
  Fill24(image, 8, 5, [](int32_t x, int32_t y) { return x + y < 3 ? RGB(1, 2, 3) : RGB(9, 9, 9); });
  EXPECT_DOUBLE_EQ(P->GetDominantColor(c), 34.0 / 40 * 100);
  EXPECT_TRUE(SameRGB(c, RGB(9, 9, 9)));
  // Many colours sharing hash slots (keys 8192 apart) still count apart.
  Fill24(image, 64, 3, [](int32_t x, int32_t y) {
    const int32_t k = (x % 16) * 8192 + (y == 0 && x < 40 ? 5 : 0);
    return RGB(uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k));
  });
  EXPECT_DOUBLE_EQ(P->GetDominantColor(c), 10.0 / 192 * 100);
  EXPECT_TRUE(SameRGB(c, RGB(1, 0, 0)));  // 8 * 8192, the first of the ten-pixel colours met
  TIEBitmap empty;
  auto p2 = TImagingProc::CreateFromBitmap(&empty);
  c = RGB(7, 7, 7);
  EXPECT_EQ(p2->GetDominantColor(c), -1);
  EXPECT_TRUE(SameRGB(c, RGB(7, 7, 7)));
}

TEST_F(Analysis, CompareHistogramWith) {
  Photo(image, 30, 20);
  TIEBitmap same, other, flat1, flat2, empty, small;
  same.Assign(&image);
  Photo(other, 30, 20, 99);
  Photo(small, 5, 3);
  for (TIECmpMode m : {iecmpRMSE, iecmpHamming}) {
    EXPECT_DOUBLE_EQ(P->CompareHistogramWith(&same, m, false), 1) << int(m);
    EXPECT_LT(P->CompareHistogramWith(&other, m, true), 1) << int(m);
    EXPECT_TRUE(std::isfinite(P->CompareHistogramWith(&empty, m, false)));
    EXPECT_TRUE(std::isfinite(P->CompareHistogramWith(&small, m, true)));
    EXPECT_TRUE(std::isfinite(P->CompareHistogramWith(nullptr, m, true)));
  }
  // Every bin of both histograms holds the same count: no spread, distance 0.
  TIEHistogram h1(256), h2(256);
  for (auto& it : h1) it.R = it.G = it.B = it.Gray = 7;
  for (auto& it : h2) it.R = it.G = it.B = it.Gray = 7;
  EXPECT_EQ(HistogramDistance(h1, h2, iecmpRMSE, 0), 0);
  EXPECT_EQ(HistogramDistance(h1, h2, iecmpCovariance, 3), 0);
  Fill24(image, 256, 1, [](int32_t x, int32_t) { return RGB(uint8_t(x), uint8_t(x), uint8_t(x)); });
  flat1.Assign(&image);
  EXPECT_DOUBLE_EQ(P->CompareHistogramWith(&flat1, iecmpRMSE, false), 1);
}

TEST_F(Analysis, SobelAndDeinterlace) {
  Fill24(image, 9, 7, [](int32_t, int32_t) { return RGB(77, 77, 77); });
  P->EdgeDetect_Sobel();
  ASSERT_EQ(image.PixelFormat(), ie8g);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(image.ScanLine(y)[x], 0);
  Fill24(image, 9, 7, [](int32_t x, int32_t) { return x < 4 ? RGB(0, 0, 0) : RGB(255, 255, 255); });
  P->EdgeDetect_Sobel();
  EXPECT_EQ(image.ScanLine(3)[3], 255);
  EXPECT_EQ(image.ScanLine(3)[4], 255);
  EXPECT_EQ(image.ScanLine(3)[1], 0);
  EXPECT_EQ(image.ScanLine(0)[4], 0);  // the frame stays 0
  for (int32_t h : {1, 2}) {
    Fill24(image, 5, h, [](int32_t, int32_t) { return RGB(5, 6, 7); });
    P->EdgeDetect_Sobel();
    EXPECT_EQ(image.Height(), h);
  }
  // Discard: odd rows copied over the even ones above them, row 0 kept; height 2 unchanged.
  Fill24(image, 3, 2, [](int32_t x, int32_t y) { return RGB(uint8_t(x), uint8_t(y * 100), 0); });
  auto before = Bytes(image);
  P->Deinterlace(iedDiscard);
  EXPECT_EQ(Bytes(image), before);
  Fill24(image, 3, 6, [](int32_t, int32_t y) { return RGB(uint8_t(y * 40), 0, 0); });
  P->Deinterlace(iedDiscard);
  const uint8_t want[6] = {0, 40, 120, 120, 200, 200};
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(image.GetPixels_ie24RGB(1, y).r, want[y]) << y;
  // IntelliMerge: strong line pairs discard (two undo entries), a smooth picture is kept.
  P->AutoUndo = true;
  P->UndoLimit = 10;
  Fill24(image, 8, 8, [](int32_t, int32_t y) { return y % 2 ? RGB(250, 250, 250) : RGB(0, 0, 0); });
  P->Deinterlace(iedIntelliMerge);
  EXPECT_EQ(P->UndoCount(), 2);
  EXPECT_EQ(image.GetPixels_ie24RGB(0, 2).r, 250);
  Photo(image, 8, 8);
  before = Bytes(image);
  P->Deinterlace(iedIntelliMerge);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 3);
}

// ---- outlines and objects -----------------------------------------------------------------------

std::vector<TIEPoint> Trace(const std::vector<std::string>& rows, int32_t scale) {
  TIEMask m;
  const int32_t h = int32_t(rows.size()), w = h ? int32_t(rows[0].size()) : 1;
  m.AllocateBits(w, std::max(h, 1), 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) m.GetScanLine(y)[x] = rows[size_t(y)][size_t(x)] == '#' ? 255 : 0;
  return TraceMaskOutlines(&m, 0, 0, w - 1, std::max(h, 1) - 1, scale);
}

TEST(Outlines, TableOfMasks) {
  const TIEPoint S = IEOutlineSeparator;
  struct Case {
    std::vector<std::string> mask;
    int32_t scale;
    std::vector<TIEPoint> want;
  };
  const Case cases[] = {
      {{"....", "...."}, 1, {S}},
      {{"....", ".#..", "...."}, 1, {S, S}},
      {{"##########"}, 1, {S, {0, 0}, {8, 0}, S}},
      {{"#..", "..."}, 0, {}},
      {{"#..", "..."}, -3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask[0] + " scale " + std::to_string(c.scale));
    EXPECT_EQ(Trace(c.mask, c.scale), c.want);
  }
  // Grids beyond the per-image limit are refused before anything is allocated.
  EXPECT_TRUE(Trace({"##", "##"}, 1 << 20).empty());
  // A 3x3 square closes on itself: corners only, then the separator.
  const auto sq = Trace({"#####", "#####", "#####"}, 1);
  ASSERT_GE(sq.size(), 4u);
  EXPECT_EQ(sq.front(), S);
  EXPECT_EQ(sq.back(), S);
}

TEST(Outlines, ChainCodeGrowsAndReduces) {
  TIEChainCode c(1);
  EXPECT_EQ(c.Capacity(), 512);
  for (int i = 0; i < 511; ++i) c.add('0');
  EXPECT_EQ(c.Capacity(), 512);
  c.add('1');
  EXPECT_EQ(c.Capacity(), 1024);
  EXPECT_EQ(c.Length(), 512);
  EXPECT_EQ(std::strlen(c.Code()), 512u);
  struct Case {
    int32_t scale;
    const char* in;
    const char* out;
  };
  const Case cases[] = {{1, "0127", "0127"}, {2, "00112", "01"}, {3, "000111222", "012"}, {3, "0001122", "0"},
                        {2, "", ""},        {4, "0000666", "0"}};
  for (const Case& k : cases) {
    TIEChainCode code(k.scale);
    for (const char* p = k.in; *p; ++p) code.add(*p);
    std::unique_ptr<TIEChainCode> r(code.postProcess());
    EXPECT_STREQ(r->Code(), k.out) << k.in << " scale " << k.scale;
  }
}

TEST_F(Analysis, SeparateObjects) {
  ASSERT_TRUE(image.Allocate(60, 40, ie1g));
  for (int32_t y = 0; y < 40; ++y) std::memset(image.ScanLine(y), 0xFF, 8);
  auto black = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) image.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  };
  black(5, 6, 14, 12);
  black(30, 20, 50, 33);
  const std::vector<TIERect> want = {{5, 6, 14, 12}, {30, 20, 50, 33}};
  auto byLeft = [](std::vector<TIERect> v) {
    std::sort(v.begin(), v.end(), [](const TIERect& a, const TIERect& b) { return a.Left < b.Left; });
    return v;
  };
  EXPECT_EQ(byLeft(P->SeparateObjects(1, true)), want);
  EXPECT_EQ(byLeft(P->SeparateObjects(1, false)), want);
  // Finer grids reduce their outlines step by step: the boxes come out within a few pixels.
  for (int32_t q : {2, 3}) {
    const auto got = byLeft(P->SeparateObjects(q, true));
    ASSERT_EQ(got.size(), 2u) << q;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(got[i].Left, want[i].Left, 3);
      EXPECT_NEAR(got[i].Right, want[i].Right, 3);
      EXPECT_NEAR(got[i].Top, want[i].Top, 3);
      EXPECT_NEAR(got[i].Bottom, want[i].Bottom, 3);
    }
  }
  for (int32_t q : {0, -2, 10000}) EXPECT_TRUE(P->SeparateObjects(q, false).empty()) << q;
  // The colour range form: the background is the range.
  Fill24(image, 30, 20, [](int32_t x, int32_t y) {
    return x >= 4 && x < 9 && y >= 3 && y < 8 ? RGB(200, 10, 10) : RGB(10, 200, 10 + uint8_t(x));
  });
  const auto r = P->SeparateObjects(1, false, RGB(0, 150, 0), RGB(50, 255, 255));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (TIERect{4, 3, 8, 7}));
  TIEBitmap empty;
  auto p2 = TImagingProc::CreateFromBitmap(&empty);
  EXPECT_TRUE(p2->SeparateObjects(1, true).empty());
}

// ---- scrambling -------------------------------------------------------------------------------------

std::vector<uint8_t> Key16(uint8_t start) {
  std::vector<uint8_t> k(16);
  for (int i = 0; i < 16; ++i) k[size_t(i)] = uint8_t(start + i * 17);
  return k;
}

TEST(Tea, KnownAnswers) {
  // From the Python reference of the round (tests/imaging/analysis_oracle.py).
  struct Case {
    uint32_t k[4], y, z, ey, ez;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0, 0x649108B1u, 0x647214D4u},
      {{0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u}, 0xDEADBEEFu, 0x0BADF00Du, 0xDF022EB1u, 0x5A3990CAu},
  };
  for (const Case& c : cases) {
    TIETEAKey key{{c.k[0], c.k[1], c.k[2], c.k[3]}};
    uint32_t b[2] = {c.y, c.z};
    EncipherBlock(b, key);
    EXPECT_EQ(b[0], c.ey);
    EXPECT_EQ(b[1], c.ez);
    DecipherBlock(b, key);
    EXPECT_EQ(b[0], c.y);
    EXPECT_EQ(b[1], c.z);
  }
  EXPECT_EQ(PassphraseToKey(""), std::vector<uint8_t>(16, 0));
  const std::vector<uint8_t> abc = {0xa2, 0x15, 0xb6, 0x84, 0x62, 0x5b, 0xf0, 0x12,
                                    0x62, 0x78, 0xf1, 0x4b, 0x62, 0xf8, 0x25, 0x30};
  EXPECT_EQ(PassphraseToKey("abc"), abc);
}

TEST_F(Analysis, EncryptRoundTrips) {
  for (TIEEncryptionAlgorithm a : {ieeaTEA, ieeaTEA2}) {
    for (auto [w, h] : {std::pair{13, 5}, {16, 3}, {2, 4}, {1, 1}}) {
      SCOPED_TRACE(std::to_string(int(a)) + " " + std::to_string(w) + "x" + std::to_string(h));
      Photo(image, w, h);
      image.AlphaChannel();
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) image.AlphaChannel()->ScanLine(y)[x] = uint8_t(x * 9 + y);
      const auto px = Bytes(image), alpha = Bytes(*image.AlphaChannel());
      P->Encrypt(Key16(3), a);
      if (w * 3 >= 8) { EXPECT_NE(Bytes(image), px); }
      P->Decrypt(Key16(3), a);
      EXPECT_EQ(Bytes(image), px);
      EXPECT_EQ(Bytes(*image.AlphaChannel()), alpha);
    }
  }
  // Twice with TEA, back twice.
  Photo(image, 21, 6);
  const auto px = Bytes(image);
  P->Encrypt("one", ieeaTEA);
  P->Encrypt("one", ieeaTEA);
  P->Decrypt("one", ieeaTEA);
  P->Decrypt("one", ieeaTEA);
  EXPECT_EQ(Bytes(image), px);
  // Rows shorter than a block are only XORed: twice restores.
  Photo(image, 2, 5);
  const auto tiny = Bytes(image);
  P->Encrypt(Key16(9), ieeaTEA2);
  EXPECT_NE(Bytes(image), tiny);
  P->Encrypt(Key16(9), ieeaTEA2);
  EXPECT_EQ(Bytes(image), tiny);
  // The empty pass phrase is the all-zero key.
  Photo(image, 11, 3);
  TIEBitmap copy;
  copy.Assign(&image);
  P->Encrypt(std::string(), ieeaTEA);
  auto p2 = TImagingProc::CreateFromBitmap(&copy);
  p2->Encrypt(std::vector<uint8_t>(16, 0), ieeaTEA);
  EXPECT_EQ(Bytes(image), Bytes(copy));
  // A key shorter than 16 bytes is refused: nothing changes, nothing is reported.
  const auto before = Bytes(image);
  const int done = finished;
  P->AutoUndo = true;
  for (size_t n : {0u, 1u, 15u}) P->Encrypt(std::vector<uint8_t>(n, 0x5A), ieeaTEA);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(finished, done);
  EXPECT_EQ(P->UndoCount(), 0);
  P->Encrypt(Key16(1), ieeaTEA2);
  EXPECT_EQ(P->UndoCaptions(0), "Encrypt");
}

// ---- tiny pictures ---------------------------------------------------------------------------------

// Every operation on one- and two-row (and one-column) pictures: no crash, no read outside
// (the sanitizers watch), the size kept where the operation keeps it.
TEST_F(Analysis, EveryOperationTakesTinyPictures) {
  for (auto [w, h] : {std::pair{1, 1}, {6, 1}, {1, 6}, {7, 2}, {2, 7}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto reset = [&, w = w, h = h] { Photo(image, w, h); };
    reset();
    P->Sharpen(20, 5);
    P->UnsharpMask(3, 2, 0);
    P->AutoSharp(20, 0.9);
    P->RemoveRedEyes();
    EXPECT_EQ(image.Width(), w);
    EXPECT_EQ(image.Height(), h);
    EXPECT_TRUE(P->CalcOrientation() == 0 || P->CalcOrientation() == 90);
    EXPECT_TRUE(std::isfinite(P->SkewDetection(0, 30, 0.5, true)));
    EXPECT_TRUE(std::isfinite(P->SkewDetectionFine(0, 1, 4, false)));
    EXPECT_TRUE(std::isfinite(P->SkewDetectionFine(0, 1, 4, true)));
    TRGB c{};
    EXPECT_GT(P->GetDominantColor(c), 0);
    TIEBitmap other;
    Photo(other, h, w, 3);
    EXPECT_TRUE(std::isfinite(P->CompareHistogramWith(&other, iecmpCovariance, false)));
    P->Deinterlace(iedDiscard);
    P->Deinterlace(iedIntelliMerge);
    P->SeparateObjects(2, true);
    P->Encrypt(Key16(2), ieeaTEA2);
    P->Decrypt(Key16(2), ieeaTEA2);
    P->EdgeDetect_Sobel();
    EXPECT_EQ(image.Height(), h);
    reset();
    P->EdgeDetect_ShenCastan(0.9, 0.9, 7, 1, true);
    EXPECT_EQ(image.Width(), w);
  }
}

// ---- the numpy models ---------------------------------------------------------------------------

// Writes the cases (one a line) into Dir and has tests/imaging/analysis_oracle.py check them.
void ExpectAnalysisOracle(const testsupport::TempDir& Dir, const std::string& Cases) {
  testsupport::WriteFile(Dir.Path() / "cases.txt", Cases);
  int status = 0;
  const std::string msg = imagingtest::RunCommand(
      testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/analysis_oracle.py " +
          Dir.Path().string() + " 2>&1",
      status);
  EXPECT_EQ(status, 0) << msg;
}

TEST(AnalysisOracle, KernelsMatchTheModels) {
  testsupport::TempDir dir;
  std::ostringstream cases;
  int n = 0;
  auto file = [&](const std::vector<uint8_t>& v) {
    const std::string name = "f" + std::to_string(n++);
    WriteBytes(dir.File(name), v);
    return name;
  };
  const TIEProgressEvent none;
  // Shen-Castan edge maps.
  struct Edge {
    int32_t w, h;
    uint32_t seed;
    double ratio, smooth;
    int32_t window, thin;
    bool hyst;
  };
  const Edge edges[] = {{48, 36, 1, 0.99, 0.9, 7, 0, true}, {40, 30, 2, 0.9, 0.8, 5, 0, false},
                        {44, 28, 3, 0.95, 0.9, 7, 2, true}, {30, 22, 4, 0.8, 0.5, 0, 3, true},
                        {12, 9, 5, 0.99, 0.9, 9, 0, true}};
  for (const Edge& e : edges) {
    TIEBitmap src, dst;
    Photo(src, e.w, e.h, e.seed);
    ASSERT_TRUE(ShenCastanEdges(&src, &dst, e.window, nullptr, none, e.hyst, e.thin, e.smooth, e.ratio));
    cases << "shencastan " << e.w << ' ' << e.h << ' ' << file(Bytes(src)) << ' ' << file(BitsOf(dst)) << ' '
          << e.ratio << ' ' << e.smooth << ' ' << e.window << ' ' << e.thin << ' ' << (e.hyst ? 1 : 0) << '\n';
  }
  // Hough votes.
  struct Hough {
    double angle;
    int32_t range;
    double precision;
  };
  for (const Hough& h : {Hough{3, 20, 0.1}, Hough{-4, 30, 0.2}, Hough{1.5, 10, 0.5}, Hough{0, 180, 1.0}}) {
    TIEBitmap page;
    LinePage(page, 120, 90, h.angle);
    const double got = HoughSkewAngle(&page, nullptr, none, h.range, h.precision);
    cases.precision(17);
    cases << "hough 120 90 " << file(BitsOf(page)) << ' ' << h.range << ' ' << h.precision << ' ' << got << '\n';
  }
  // Sobel, sharpening, unsharp masking, red eyes.
  {
    TIEBitmap src, b;
    Photo(src, 37, 23, 7);
    b.Assign(&src);
    SobelBitmap(&b, nullptr, none);
    cases << "sobel 37 23 " << file(Bytes(src)) << ' ' << file(Bytes(b)) << '\n';
    for (auto [in, nb, x1, y1, x2, y2] : {std::tuple{15, 5, 0, 0, 37, 23}, {-8, 3, 4, 2, 30, 19}, {40, 8, 0, 0, 99, 99}}) {
      b.Assign(&src);
      SharpenByNeighbourMean(&b, x1, y1, x2, y2, in, nb, nullptr, none);
      cases << "sharpen 37 23 " << file(Bytes(src)) << ' ' << file(Bytes(b)) << ' ' << in << ' ' << nb << ' ' << x1
            << ' ' << y1 << ' ' << x2 << ' ' << y2 << '\n';
    }
    for (auto [radius, amount, thr] : {std::tuple{1.5, 1.2, 0.0}, {3.0, 0.7, 0.1}, {2.0, 2.5, 0.3}}) {
      TIEBitmap blur;
      blur.Assign(&src);
      GaussianBlurBitmap(&blur, nullptr, none, radius);
      b.Assign(&src);
      UnsharpMaskBitmap(&b, 0, 0, 37, 23, radius, amount, thr, nullptr, none);
      cases << "unsharp 37 23 " << file(Bytes(src)) << ' ' << file(Bytes(blur)) << ' ' << file(Bytes(b)) << ' '
            << radius << ' ' << amount << ' ' << thr << '\n';
    }
    TIEBitmap eyes;
    Fill24(eyes, 64, 64, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t((x * y) % 256)); });
    b.Assign(&eyes);
    RemoveRedEyesBitmap(&b, 0, 0, 64, 64, nullptr, none);
    cases << "redeye 64 64 " << file(Bytes(eyes)) << ' ' << file(Bytes(b)) << '\n';
  }
  // Histogram distances.
  {
    TIEBitmap a, b;
    Photo(a, 30, 20, 1);
    Photo(b, 30, 20, 2);
    TIEHistogram h1, h2;
    ComputeHistogram(&a, 0, 0, h1, nullptr, 20, 30);
    ComputeHistogram(&b, 0, 0, h2, nullptr, 20, 30);
    for (int mode = 0; mode < 3; ++mode)
      for (int ch = 0; ch < 4; ++ch) {
        cases << "histdist " << mode << ' ' << h1.size();
        auto at = [ch](const THistogramItem& it) { return ch == 0 ? it.R : ch == 1 ? it.G : ch == 2 ? it.B : it.Gray; };
        for (const auto& it : h1) cases << ' ' << at(it);
        for (const auto& it : h2) cases << ' ' << at(it);
        cases << ' ' << HistogramDistance(h1, h2, TIECmpMode(mode), ch) << '\n';
      }
  }
  // Outlines of masks at scales 1 to 3 and chain reductions.
  {
    const int32_t W = 24, H = 16;
    std::vector<uint8_t> m(size_t(W * H), 0);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        m[size_t(y * W + x)] = ((x - 6) * (x - 6) + (y - 7) * (y - 7) < 20) || (x > 13 && x < 21 && y > 3 && y < 13 &&
                                                                            !(x > 15 && x < 19 && y > 6 && y < 10)) ||
                                        (x == 2 && y > 12);
    TIEMask mask;
    mask.AllocateBits(W, H, 8);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) mask.GetScanLine(y)[x] = m[size_t(y * W + x)] ? 200 : 0;
    for (int32_t s = 1; s <= 3; ++s) {
      cases << "trace " << W << ' ' << H << ' ' << s << ' ' << file(m);
      for (const TIEPoint& p : TraceMaskOutlines(&mask, 0, 0, W - 1, H - 1, s)) cases << ' ' << p.x << ',' << p.y;
      cases << '\n';
    }
    for (auto [s, code] : {std::pair{2, "0011223344556677001"}, {3, "00011122200011"}, {4, "0000111122223"}}) {
      TIEChainCode c(s);
      for (const char* p = code; *p; ++p) c.add(*p);
      std::unique_ptr<TIEChainCode> r(c.postProcess());
      cases << "chain " << s << ' ' << code << ' ' << r->Code() << '\n';
    }
  }
  // TEA blocks, pass phrases, scrambled rows of both algorithms.
  {
    uint32_t seed = 77;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 6; ++i) {
      TIETEAKey k{{next(), next(), next(), next()}};
      uint32_t b[2] = {next(), next()};
      char line[160];
      std::snprintf(line, sizeof line, "tea %x %x %x %x %x %x", k.k[0], k.k[1], k.k[2], k.k[3], b[0], b[1]);
      EncipherBlock(b, k);
      cases << line << ' ' << std::hex << b[0] << ' ' << b[1] << std::dec << '\n';
    }
    for (const std::string& text : {std::string(), std::string("a"), std::string("pass phrase 2026"),
                                    std::string("\xc3\xa4\xc3\xb6\xc3\xbc long enough to wrap every word")}) {
      std::string hex, key;
      for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
      for (uint8_t c : PassphraseToKey(text)) key += "0123456789abcdef"[c >> 4], key += "0123456789abcdef"[c & 15];
      cases << "pass " << (hex.empty() ? "-" : hex) << ' ' << key << '\n';
    }
    for (int algo = 0; algo < 2; ++algo) {
      TIEBitmap img;
      Photo(img, 13, 6, 11);
      const auto plain = Bytes(img);
      const std::vector<uint8_t> key = Key16(uint8_t(40 + algo));
      if (algo == 0) EncryptRowsTEA(&img, key.data(), nullptr, none);
      else EncryptRowsTEA2(&img, key.data(), nullptr, none);
      std::string khex;
      for (uint8_t c : key) khex += "0123456789abcdef"[c >> 4], khex += "0123456789abcdef"[c & 15];
      cases << "scramble 39 " << algo << ' ' << khex << ' ' << file(plain) << ' ' << file(Bytes(img)) << '\n';
    }
  }
  // Objects against scipy's labels.
  {
    TIEBitmap page;
    ASSERT_TRUE(page.Allocate(90, 70, ie1g));
    std::vector<uint8_t> px(90 * 70, 255);
    for (int32_t y = 0; y < 70; ++y) std::memset(page.ScanLine(y), 0xFF, 12);
    auto ink = [&](int32_t x, int32_t y) {
      px[size_t(y * 90 + x)] = 0;
      page.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    };
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 90; ++x) {
        if ((x - 20) * (x - 20) + (y - 15) * (y - 15) <= 64) ink(x, y);
        if (x >= 50 && x <= 80 && y >= 8 && y <= 12) ink(x, y);
        if (x + y >= 65 && x + y <= 68 && x >= 8 && x <= 35 && y < 60) ink(x, y);
        if (x >= 60 && x <= 84 && y >= 40 && y <= 62 && !(x > 64 && x < 80 && y > 44 && y < 58)) ink(x, y);
      }
    auto proc = TImagingProc::CreateFromBitmap(&page);
    cases << "objects 90 70 " << file(px);
    for (const TIERect& r : proc->SeparateObjects(1, true))
      cases << ' ' << r.Left << ',' << r.Top << ',' << r.Right << ',' << r.Bottom;
    cases << '\n';
  }
  ExpectAnalysisOracle(dir, cases.str());
}

// A white ie1g page to draw black objects on, kept as bytes too for the oracle (0 ink, 255 paper).
struct InkPage {
  int32_t W, H;
  TIEBitmap bits;
  std::vector<uint8_t> px;
  InkPage(int32_t w, int32_t h) : W(w), H(h), px(size_t(w) * size_t(h), 255) {
    EXPECT_TRUE(bits.Allocate(W, H, ie1g));
    for (int32_t y = 0; y < H; ++y) std::memset(bits.ScanLine(y), 0xFF, size_t((W + 7) / 8));
  }
  void ink(int32_t x, int32_t y) {
    px[size_t(y * W + x)] = 0;
    bits.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
  void box(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) ink(x, y);
  }
};

// The page's objects found at every quality and by both merge rules against the boxes of
// OpenCV's 8-connected components, merged by the same rule (overlapping boxes, or boxes
// inside others) until no two boxes match.
void ExpectBoxesOfOpenCV(InkPage& Page) {
  std::ostringstream cases;
  testsupport::TempDir dir;
  WriteBytes(dir.File("page"), Page.px);
  auto proc = TImagingProc::CreateFromBitmap(&Page.bits);
  for (int32_t q = 1; q <= 6; ++q)
    for (bool merge : {true, false}) {
      cases << "objectscv " << Page.W << ' ' << Page.H << ' ' << q << ' ' << merge << " page";
      for (const TIERect& r : proc->SeparateObjects(q, merge))
        cases << ' ' << r.Left << ',' << r.Top << ',' << r.Right << ',' << r.Bottom;
      cases << '\n';
    }
  ExpectAnalysisOracle(dir, cases.str());
}

// Objects of every kind apart from each other (single pixels, pairs, thin and diagonal lines,
// rings, a checkerboard, a staircase, shapes on the edges and in the corners) boxed at every quality and
// by both merge rules as OpenCV boxes its 8-connected components.
TEST(AnalysisObjects, BoxesMatchOpenCVAtEveryQuality) {
  constexpr int32_t W = 150, H = 110;
  InkPage page(W, H);
  auto ink = [&](int32_t x, int32_t y) { page.ink(x, y); };
  auto box = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) { page.box(x1, y1, x2, y2); };
  box(0, 0, 0, 0);                // corner pixel
  box(W - 1, H - 1, W - 1, H - 1);
  box(8, 4, 8, 4);                // lone pixels
  box(14, 9, 14, 9);
  box(20, 4, 21, 4);              // pairs across and down
  box(26, 4, 26, 5);
  box(31, 4, 32, 5);
  box(40, 0, 60, 0);              // a line on the top edge
  box(40, 6, 62, 6);              // a thin line
  box(68, 2, 68, 24);             // a thin column
  for (int32_t i = 0; i < 16; ++i) ink(75 + i, 2 + i);    // diagonals, corner to corner
  for (int32_t i = 0; i < 13; ++i) ink(110 - i, 3 + i);
  box(W - 1, 30, W - 1, 44);      // on the right edge
  box(0, 50, 3, 57);              // on the left edge
  box(120, 4, 132, 6);            // an L
  box(120, 7, 122, 20);
  box(10, 30, 30, 30);            // a ring one pixel wide
  box(10, 48, 30, 48);
  box(10, 30, 10, 48);
  box(30, 30, 30, 48);
  box(40, 30, 44, 34);            // a plus
  box(36, 32, 48, 32);
  box(42, 26, 42, 38);
  for (int32_t y = 0; y < 7; ++y)   // a checkerboard: its pixels meet at corners only
    for (int32_t x = 0; x < 7; ++x)
      if ((x + y) % 2 == 0) ink(56 + x, 30 + y);
  for (int32_t y = 0; y < 21; ++y)  // a disc
    for (int32_t x = 0; x < 21; ++x)
      if ((x - 10) * (x - 10) + (y - 10) * (y - 10) <= 100) ink(80 + x, 30 + y);
  for (int32_t i = 0; i < 10; ++i) box(110 + 2 * i, 30 + 2 * i, 111 + 2 * i, 31 + 2 * i);  // a staircase
  box(20, H - 1, 50, H - 1);      // on the bottom edge
  box(60, 70, 90, 71);            // a frame two pixels wide
  box(60, 94, 90, 95);
  box(60, 70, 61, 95);
  box(89, 70, 90, 95);
  box(100, 80, 100, 80);          // more lone pixels
  box(104, 80, 104, 80);
  box(100, 84, 100, 84);
  ExpectBoxesOfOpenCV(page);
}

// Shapes whose parts meet only at a corner (blobs with thin arms at slopes 2 and 1/2 in
// every direction, stair lines, a zigzag), objects one and two pixels apart, and boxes that
// come to overlap only after others have been merged.
TEST(AnalysisObjects, DiagonalArmsGapsAndChainedMergesMatchOpenCV) {
  InkPage page(200, 150);
  // A 5 x 7 blob with a one-pixel line of slope about 2 leaving its lower left corner.
  page.box(9, 3, 13, 9);
  for (int32_t i = 0; i < 10; ++i) page.ink(8 - (i * 4 + 4) / 9, 10 + i);
  // Blobs with arms of slope 2 and 1/2 leaving each corner diagonally.
  struct Arm { int32_t dx, dy, run; };
  const Arm arms[] = {{1, 1, 2}, {-1, 1, 2}, {1, -1, 2}, {-1, -1, 2}, {1, 1, -2}, {-1, 1, -2}, {1, -1, -2}, {-1, -1, -2}};
  for (size_t a = 0; a < std::size(arms); ++a) {
    const Arm& k = arms[a];
    const int32_t bx = 40 + int32_t(a % 4) * 40, by = 20 + int32_t(a / 4) * 40;
    page.box(bx, by, bx + 6, by + 4);
    // The arm: runs of two along x (run 2) or along y (run -2), each run a diagonal step
    // from the one before, from the blob's corner outwards.
    int32_t x = k.dx > 0 ? bx + 6 : bx, y = k.dy > 0 ? by + 4 : by;
    for (int32_t i = 0; i < 12; ++i) {
      if (i % 2 == 0) x += k.dx, y += k.dy;
      else if (k.run > 0) x += k.dx;
      else y += k.dy;
      page.ink(x, y);
    }
  }
  // A stair line of runs of two joined diagonally, on its own and hanging off a bar.
  for (int32_t i = 0; i < 8; ++i) page.box(5 + 2 * i, 40 + i, 6 + 2 * i, 40 + i);
  page.box(5, 60, 25, 61);
  for (int32_t i = 0; i < 6; ++i) page.box(26 + 2 * i, 62 + i, 27 + 2 * i, 62 + i);
  // A zigzag: its turns meet at corners only.
  for (int32_t i = 0; i < 20; ++i) page.ink(5 + i, 75 + (i / 4 % 2 == 0 ? i % 4 : 3 - i % 4));
  // Pixels and bars one and two pixels apart across, down and diagonally.
  for (int32_t g = 1; g <= 2; ++g) {
    const int32_t x = 5 + (g - 1) * 20;
    page.ink(x, 90);
    page.ink(x + g + 1, 90);
    page.ink(x, 95);
    page.ink(x, 96 + g);
    page.ink(x + 8, 95);
    page.ink(x + 9 + g, 96 + g);
    page.box(x, 105, x + 10, 105);
    page.box(x, 106 + g, x + 10, 106 + g);
  }
  // Four objects whose boxes come to overlap one by one: the bar D joins the L B's box,
  // which then overlaps the block C's, and the two together the column A's.
  page.box(190, 100, 190, 108);  // A
  page.box(150, 102, 150, 130);  // B
  page.box(150, 102, 160, 102);
  page.box(170, 112, 190, 114);  // C
  page.box(155, 120, 175, 120);  // D
  ExpectBoxesOfOpenCV(page);
}

// Random walks (blobs with arms, loops and diagonal links of every kind) scattered so that
// their boxes overlap, nest and merge.
TEST(AnalysisObjects, RandomWalksMatchOpenCV) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    InkPage page(120, 90);
    uint32_t r = seed * 2654435761u;
    auto next = [&](uint32_t n) {
      r = r * 1103515245u + 12345u;
      return int32_t((r >> 16) % n);
    };
    for (int32_t w = 0; w < 14; ++w) {
      int32_t x = next(120), y = next(90);
      const int32_t steps = 5 + next(40);
      for (int32_t i = 0; i < steps; ++i) {
        page.ink(x, y);
        x = std::clamp(x + next(3) - 1, 0, 119);
        y = std::clamp(y + next(3) - 1, 0, 89);
      }
    }
    ExpectBoxesOfOpenCV(page);
  }
}

// A speckled page (every tenth pixel black at random, some 10,000 objects): finding the
// boxes costs about the objects, not their square (a first box sought among all boxes for
// each outline took minutes here); with overlap merging no two boxes share a pixel and
// every black pixel lies in a box, and boxes inside others are gone without it. The bound is
// generous: the page takes about a second.
TEST(AnalysisObjects, SpeckledPagesCostAboutTheirObjects) {
  constexpr int32_t W = 500, H = 500;
  InkPage page(W, H);
  uint64_t state = 12345;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      if ((state >> 33) % 10 == 0) page.ink(x, y);
    }
  auto proc = TImagingProc::CreateFromBitmap(&page.bits);
  for (bool merge : {true, false}) {
    SCOPED_TRACE(merge);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TIERect> boxes = proc->SeparateObjects(1, merge);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 30.0);
    ASSERT_GT(boxes.size(), 5000u);
    std::vector<int32_t> owner(size_t(W) * H, -1);
    bool overlap = false;
    for (size_t i = 0; i < boxes.size(); ++i)
      for (int32_t y = boxes[i].Top; y <= boxes[i].Bottom; ++y)
        for (int32_t x = boxes[i].Left; x <= boxes[i].Right; ++x) {
          int32_t& o = owner[size_t(y) * W + size_t(x)];
          if (o >= 0) {
            overlap = true;
            // Without merging, a box may overlap another but never lie inside it.
            const TIERect& a = boxes[size_t(o)];
            const TIERect& b = boxes[i];
            EXPECT_FALSE(a.Left <= b.Left && b.Right <= a.Right && a.Top <= b.Top && b.Bottom <= a.Bottom);
            EXPECT_FALSE(b.Left <= a.Left && a.Right <= b.Right && b.Top <= a.Top && a.Bottom <= b.Bottom);
          }
          o = int32_t(i);
        }
    EXPECT_EQ(overlap, !merge);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (page.px[size_t(y) * W + size_t(x)] == 0) ASSERT_GE(owner[size_t(y) * W + size_t(x)], 0) << x << "," << y;
  }
}

// The boxes of a page's 8-connected ink (a plain flood fill), merged by the rule of the
// object finder until no two match: with Overlap boxes that share a pixel, else boxes that
// lie inside another. Which boxes end up joined does not depend on the order of the merges.
std::vector<TIERect> FloodFillBoxes(const InkPage& Page, bool Overlap) {
  const int32_t W = Page.W, H = Page.H;
  std::vector<uint8_t> seen(size_t(W) * size_t(H), 0);
  std::vector<TIERect> boxes;
  std::vector<std::pair<int32_t, int32_t>> todo;
  for (int32_t y0 = 0; y0 < H; ++y0)
    for (int32_t x0 = 0; x0 < W; ++x0) {
      if (Page.px[size_t(y0) * W + size_t(x0)] != 0 || seen[size_t(y0) * W + size_t(x0)]) continue;
      TIERect b{x0, y0, x0, y0};
      seen[size_t(y0) * W + size_t(x0)] = 1;
      todo.assign(1, {x0, y0});
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        b = TIERect{std::min(b.Left, x), std::min(b.Top, y), std::max(b.Right, x), std::max(b.Bottom, y)};
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
            const size_t at = size_t(ny) * W + size_t(nx);
            if (Page.px[at] == 0 && !seen[at]) {
              seen[at] = 1;
              todo.push_back({nx, ny});
            }
          }
      }
      boxes.push_back(b);
    }
  auto match = [Overlap](const TIERect& p, const TIERect& q) {
    if (Overlap)
      return std::max(p.Left, q.Left) <= std::min(p.Right, q.Right) && std::max(p.Top, q.Top) <= std::min(p.Bottom, q.Bottom);
    return p.Left <= q.Left && q.Right <= p.Right && p.Top <= q.Top && q.Bottom <= p.Bottom;
  };
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = 0; j < boxes.size(); ++j)
        if (i != j && match(boxes[i], boxes[j])) {
          const TIERect q = boxes[j];
          TIERect& p = boxes[i];
          p = TIERect{std::min(p.Left, q.Left), std::min(p.Top, q.Top), std::max(p.Right, q.Right),
                      std::max(p.Bottom, q.Bottom)};
          boxes.erase(boxes.begin() + std::ptrdiff_t(j));
          if (j < i) --i;
          j = size_t(-1);  // p grew: look at every box again
          merged = true;
        }
  }
  auto order = [](const TIERect& a, const TIERect& b) {
    return std::tie(a.Left, a.Top, a.Right, a.Bottom) < std::tie(b.Left, b.Top, b.Right, b.Bottom);
  };
  std::sort(boxes.begin(), boxes.end(), order);
  return boxes;
}

// Large pages of objects whose boxes are large and overlap without nesting, or nest deeply:
// hundreds of parallel slanted lines, slanted lines at random that cross, frames that cross
// one another along the diagonal, rings inside rings. The boxes are those of a flood fill
// merged by the same rule, and the number of boxes looked at as candidates for a merge.
TEST(AnalysisObjects, LargeBoxesThatOverlapOrNestMatchAFloodFill) {
  constexpr int32_t W = 2000, H = 2000;
  auto ink = [](InkPage& P) { return [&P](int32_t x, int32_t y) { P.ink(x, y); }; };
  using namespace inkshapes;
  struct Shape {
    const char* Name;
    std::function<void(InkPage&)> Draw;
  };
  const Shape shapes[] = {
      {"parallel slanted lines", [&](InkPage& P) { for (int32_t i = 0; i < 330; ++i) Line(ink(P), 5 * i, 0, 5 * i + 330, H - 1); }},
      {"slanted lines at random", [&](InkPage& P) { RandomLines(ink(P), W, H, 600, 40, 300); }},
      {"crossing frames", [&](InkPage& P) { for (int32_t i = 0; i < 130; ++i) Frame(ink(P), 7 * i, 3 + 7 * i, 7 * i + 1000, 7 * i + 900); }},
      {"nested rings", [&](InkPage& P) { for (int32_t i = 0; 3 * i < W / 2 - 3; ++i) Frame(ink(P), 3 * i, 3 * i, W - 1 - 3 * i, H - 1 - 3 * i); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    InkPage page(W, H);
    shape.Draw(page);
    auto proc = TImagingProc::CreateFromBitmap(&page.bits);
    for (bool merge : {true, false}) {
      SCOPED_TRACE(merge);
      TObjectSearchCost cost;
      std::vector<TIERect> got = FindObjectRects(&page.bits, merge, 1, TRGB{}, TRGB{}, false, &cost);
      std::sort(got.begin(), got.end(), [](const TIERect& a, const TIERect& b) {
        return std::tie(a.Left, a.Top, a.Right, a.Bottom) < std::tie(b.Left, b.Top, b.Right, b.Bottom);
      });
      const std::vector<TIERect> want = FloodFillBoxes(page, merge);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(got, want);
      // The boxes looked at follow the objects and the pixels: boxes that overlap without
      // merging are each other's candidates, and there can only be as many of them as their
      // pixels allow.
      EXPECT_LE(cost.Candidates, int64_t(W) * H / 8 + 16 * cost.Outlines) << cost.Outlines << " outlines";
    }
  }
}

// ---- pages of text turned by ImageMagick ---------------------------------------------------------

TEST(AnalysisPages, BothSkewSearchesFindTheTurn) {
  testsupport::TempDir dir;
  const std::string page = dir.File("page.png");
  std::string lines;
  const char* words[] = {"Scanned", "pages", "are", "deskewed", "and", "split", "into", "objects,", "photos",
                         "sharpened", "and", "freed", "of", "red", "eyes;", "lines", "of", "varied", "length"};
  for (int i = 0; i < 14; ++i) {
    for (int j = 0; j < 6 + i % 5; ++j) lines += std::string(words[size_t(i * 7 + j) % std::size(words)]) + " ";
    lines += "\n";
  }
  imagingtest::Sh("/usr/bin/convert -size 700x900 xc:white -font DejaVu-Sans -pointsize 24 -fill black -annotate "
                  "+50+70 '" + lines + "' " + page);
  for (int deg : {-5, -3, -1, 1, 2, 4, 5}) {
    SCOPED_TRACE(deg);
    const std::string out = dir.File("turned.ppm");
    imagingtest::Sh("/usr/bin/convert " + page + " -background white -rotate " + std::to_string(deg) + " " + out);
    const imagingtest::Pnm pnm = imagingtest::ParsePnm(imagingtest::ReadFile(out));
    TIEBitmap b;
    Fill24(b, pnm.w, pnm.h, [&](int32_t x, int32_t y) {
      const char* p = pnm.px.data() + (size_t(y) * size_t(pnm.w) + size_t(x)) * 3;
      return RGB(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]));
    });
    auto proc = TImagingProc::CreateFromBitmap(&b);
    // ImageMagick turns clockwise for positive degrees, as the searches count.
    EXPECT_NEAR(proc->SkewDetection(350, 20, 0.1, true), deg, 0.5);
    EXPECT_NEAR(proc->SkewDetectionFine(0, 0.5, 12, false), deg, 0.5);
  }
}

}  // namespace

}  // namespace imaging_proc_analysis_test
