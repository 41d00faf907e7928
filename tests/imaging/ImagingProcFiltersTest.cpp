// The processor's linear filters: worker bands, progress, the kernel and preset edge cases,
// refused kernels and one thread against many. The exact models live in
// tests/oracle/proc_filters.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEConvolve.h"
#include "imaging/core/proc/IEGaussian.h"
#include "imaging/core/proc/IEMotionBlur.h"
#include "tests/imaging/ProcTestSupport.h"

namespace imaging_proc_filters_test {

namespace {

using namespace proctest;

using Filters = ProcFixture;

using Bands = std::vector<std::pair<int32_t, int32_t>>;

TEST(ConvolveWorkers, BandsCoverTheRowsOnce) {
  struct Case {
    int32_t first, last, workers;
    Bands want;
  };
  const Case cases[] = {
      {0, 2, 8, {{0, 0}, {1, 1}, {2, 2}}},           // 3 rows on 8 cores: 3 workers, a row each
      {0, 9, 3, {{0, 3}, {4, 7}, {8, 9}}},
      {5, 5, 8, {{5, 5}}},
      {0, 4, 4, {{0, 1}, {2, 3}, {4, 4}}},           // no band starts or ends past the last row
      {0, 12, 8, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {12, 12}}},
      {3, 2, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(ConvolveWorkerRows(c.first, c.last, c.workers), c.want);
  }
}

TEST_F(Filters, OneRowBandReportsItsEnd) {
  Fill24(image, 6, 1, [](int32_t x, int32_t) { return RGB(uint8_t(x * 40), 0, 0); });
  std::vector<int32_t> reports;
  std::mutex m;
  P->OnProgress = [&](TObject*, int32_t per) {
    std::lock_guard<std::mutex> lock(m);
    reports.push_back(per);
  };
  P->Convolve({1, 1, 1}, 3, 1, 1.0 / 3);
  EXPECT_EQ(reports, (std::vector<int32_t>{100, 100}));  // worker 0's row, then the end of work
  EXPECT_EQ(image.GetPixels_ie24RGB(1, 0).r, 40);
}

TEST_F(Filters, KernelEdgeCases) {
  Fill24(image, 7, 5, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y)); });
  const auto before = Bytes(image);
  P->AutoUndo = true;
  P->UndoLimit = 10;
  P->Convolve({1.0}, 1, 1, 1.0);
  EXPECT_EQ(Bytes(image), before);
  P->Convolve({2.0}, 1, 1, 0);  // factor 0: nothing changes, still undoable and finished
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 2);
  EXPECT_EQ(P->UndoCaptions(0), "Convolve");
  EXPECT_EQ(finished, 2);
  // Refused kernels: nothing changes, nothing is saved.
  const std::vector<double> nine(9, 1.0);
  struct Bad {
    std::vector<double> k;
    int32_t w, h;
    double f;
  };
  const Bad bad[] = {{nine, 2, 2, 1}, {nine, 3, 2, 1}, {nine, 0, 3, 1},  {nine, -3, 3, 1},
                     {nine, 5, 3, 1}, {{1, 1}, 3, 1, 1}, {nine, 3, 3, std::nan("")}, {nine, INT32_MAX, INT32_MAX, 1}};
  for (const Bad& b : bad) P->Convolve(b.k, b.w, b.h, b.f);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 2);
}

TEST_F(Filters, PresetEdgeCases) {
  Fill24(image, 5, 4, [](int32_t, int32_t) { return RGB(90, 180, 7); });
  P->ApplyFilterPreset(2);  // "Edges" on a flat picture: black
  for (uint8_t b : Bytes(image)) EXPECT_EQ(b, 0);
  Fill24(image, 5, 4, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 50), uint8_t(y * 60), 3); });
  const auto before = Bytes(image);
  P->ApplyFilterPreset(0);  // "None"
  EXPECT_EQ(Bytes(image), before);
  EXPECT_FALSE(P->ApplyFilterPreset(PresetFilterCount()));
  EXPECT_EQ(Bytes(image), before);
  // "Emboss" keeps the magnitude of a negative response: a step down to the right.
  Fill24(image, 3, 3, [](int32_t x, int32_t) { return x == 0 ? RGB(100, 100, 100) : RGB(0, 0, 0); });
  P->ApplyFilterPreset(3);
  // Centre: the left column weighs -1 three times: |-300| clamps to 255. Left edge (the
  // column clamped): -100 + (-100 + 100) - 100 gives |-200|.
  EXPECT_EQ(image.GetPixels_ie24RGB(1, 1).r, 255);
  EXPECT_EQ(image.GetPixels_ie24RGB(0, 1).r, 200);
  EXPECT_EQ(image.GetPixels_ie24RGB(2, 1).r, 0);
}

TEST_F(Filters, OneThreadEqualsMany) {
  std::mt19937 rng(7);
  TIEBitmap a, b;
  Fill24(a, 41, 29, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  b.Assign(&a);
  std::vector<double> k(15);
  for (double& v : k) v = double(int32_t(rng() % 21) - 5) / 97.0;
  ASSERT_TRUE(ConvolveIEBitmap(&a, k.data(), 15, 5, 3, 0.9, 0, 0, 41, 29, nullptr, nullptr, 1));
  ASSERT_TRUE(ConvolveIEBitmap(&b, k.data(), 15, 5, 3, 0.9, 0, 0, 41, 29, nullptr, nullptr, 6));
  EXPECT_EQ(Bytes(a), Bytes(b));
  // A rectangle partly outside the picture is limited to it.
  TIEBitmap c;
  c.Assign(&a);
  ASSERT_TRUE(ConvolveIEBitmap(&c, k.data(), 15, 5, 3, 0.9, -10, 20, 1000, 1000, nullptr, nullptr, 3));
  const auto bc = Bytes(c), ba = Bytes(a);
  EXPECT_TRUE(std::equal(bc.begin(), bc.begin() + 41 * 3 * 20, ba.begin()));  // rows above: untouched
  EXPECT_FALSE(std::equal(bc.begin() + 41 * 3 * 20, bc.end(), ba.begin() + 41 * 3 * 20));
}

// The 3 x 3 filter over rectangles of wide pictures (rows longer than one summing block),
// in both formats, against the definition: |sum of coefficient x edge-clamped level| div
// Divisor, clamped; outside the rectangle nothing changes.
TEST(Filter3x3, RectanglesOfWidePicturesFollowTheDefinition) {
  std::mt19937 rng(106);
  const TGraphFilter filters[] = {{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16},
                                  {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1},
                                  {{{3, -7, 2}, {0, 1, 9}, {-4, 4, -1}}, -5},
                                  {{{0, 5, 0}, {5, -20, 5}, {0, 5, 0}}, 0},
                                  {{{1 << 25, 0, 0}, {0, 1, 0}, {0, 0, -(1 << 25)}}, 1 << 20},  // past 32 bits
                                  {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 3},
                                  {{{-3, 7, 11}, {5, 1, 13}, {2, -9, 4}}, 7},
                                  {{{900000, 5, 0}, {-770000, 3, 1}, {0, 8, 2}}, 641},
                                  {{{8000000, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 2147483647},
                                  {{{8000000, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 8000001}};
  for (TIEPixelFormat pf : {ie8g, ie24RGB})
    for (const TGraphFilter& f : filters) {
      const int32_t W = 1500, H = 9, C = pf == ie8g ? 1 : 3, X1 = 5, Y1 = 2, X2 = 1400, Y2 = 8;
      TIEBitmap b;
      ASSERT_TRUE(b.Allocate(W, H, pf));
      for (int32_t y = 0; y < H; ++y)
        for (int32_t i = 0; i < W * C; ++i) b.ScanLine(y)[i] = uint8_t(rng());
      std::vector<uint8_t> want = Bytes(b);
      const std::vector<uint8_t> src = want;
      const int64_t div = f.Divisor == 0 ? 1 : f.Divisor;
      for (int32_t y = Y1; y < Y2; ++y)
        for (int32_t x = X1; x < X2; ++x)
          for (int32_t c = 0; c < C; ++c) {
            int64_t sum = 0;
            for (int j = 0; j < 3; ++j)
              for (int i = 0; i < 3; ++i) {
                const int32_t sy = std::clamp(y + j - 1, 0, H - 1), sx = std::clamp(x + i - 1, 0, W - 1);
                sum += int64_t(f.Values[j][i]) * src[(size_t(sy) * W + size_t(sx)) * C + size_t(c)];
              }
            const int64_t v = (sum < 0 ? -sum : sum) / div;
            want[(size_t(y) * W + size_t(x)) * C + size_t(c)] = uint8_t(std::clamp<int64_t>(v, 0, 255));
          }
      if (pf == ie8g) ApplyFilterGray8(&b, f, X1, Y1, X2, Y2);
      else ApplyFilter3x3(&b, f, X1, Y1, X2, Y2);
      EXPECT_EQ(Bytes(b), want) << f.Divisor;
    }
}

TEST(Gaussian, KernelAndRectEdgeCases) {
  GaussianKernel k;
  BuildGaussianKernel(k, 0.1);
  EXPECT_EQ(k.HalfWidth, 1);
  EXPECT_EQ(k.W(-1), 0);
  EXPECT_EQ(k.W(0), 65536);
  BuildGaussianKernel(k, 1e9);  // never more than 201 taps
  EXPECT_EQ(k.HalfWidth, 100);
  // A one-pixel picture and radius 0.1 leave pictures unchanged.
  TIEBitmap one;
  ASSERT_TRUE(one.Allocate(1, 1, ie24RGB));
  one.SetPixels_ie24RGB(0, 0, RGB(9, 99, 199));
  GaussianBlurBitmap(&one, nullptr, nullptr, 25);
  EXPECT_EQ(one.GetPixels_ie24RGB(0, 0).g, 99);
  TIEBitmap g;
  ASSERT_TRUE(g.Allocate(9, 7, ie8g));
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) g.ScanLine(y)[x] = uint8_t(x * 30 + y);
  TIEBitmap before;
  before.Assign(&g);
  auto same = [&] {
    for (int32_t y = 0; y < 7; ++y)
      if (std::memcmp(g.ScanLine(y), before.ScanLine(y), 9) != 0) return false;
    return true;
  };
  GaussianBlurBitmap(&g, nullptr, nullptr, 0.1);
  EXPECT_TRUE(same());
  BlurGray8Rect(&g, 6, 0, 2, 6, 3);  // X1 > X2
  BlurGray8Rect(&g, 1, 1, 5, 5, std::nan(""));
  EXPECT_TRUE(same());
  BlurGray8Rect(&one, 0, 0, 0, 0, 3);  // not gray
  EXPECT_EQ(one.GetPixels_ie24RGB(0, 0).g, 99);
  // Only the rectangle changes, its ends repeating its own edge pixels.
  BlurGray8Rect(&g, 2, 1, 5, 4, 2);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x)
      if (x < 2 || x > 5 || y < 1 || y > 4) {
        EXPECT_EQ(g.ScanLine(y)[x], before.ScanLine(y)[x]) << x << "," << y;
      }
  EXPECT_FALSE(same());
}

// Pictures wider than a column strip: every column blurs as a run of its own, as the
// one-run routine does it, whatever strip it falls in, and progress still goes column by
// column.
TEST(Gaussian, WidePicturesBlurEachColumnAsARun) {
  std::mt19937 rng(128);
  for (TIEPixelFormat pf : {ie8g, ie24RGB}) {
    for (double radius : {0.7, 3.0, 12.0}) {
      SCOPED_TRACE(radius);
      const int32_t W = 1100, H = 37, C = pf == ie8g ? 1 : 3;
      TIEBitmap b;
      ASSERT_TRUE(b.Allocate(W, H, pf));
      for (int32_t y = 0; y < H; ++y)
        for (int32_t i = 0; i < W * C; ++i) b.ScanLine(y)[i] = uint8_t(rng());
      GaussianKernel k;
      BuildGaussianKernel(k, radius);
      std::vector<uint8_t> want(size_t(W) * H * C), run(size_t(std::max(W, H)) * C), out(run.size());
      for (int32_t y = 0; y < H; ++y) {
        if (C == 1) GaussBlurRow8(k, b.ScanLine(y), &want[size_t(y) * W], W);
        else GaussBlurRow24(k, b.ScanLine(y), &want[size_t(y) * W * 3], W);
      }
      for (int32_t x = 0; x < W; ++x) {
        for (int32_t y = 0; y < H; ++y) std::memcpy(&run[size_t(y) * C], &want[(size_t(y) * W + x) * C], size_t(C));
        if (C == 1) GaussBlurRow8(k, run.data(), out.data(), H);
        else GaussBlurRow24(k, run.data(), out.data(), H);
        for (int32_t y = 0; y < H; ++y) std::memcpy(&want[(size_t(y) * W + x) * C], &out[size_t(y) * C], size_t(C));
      }
      std::vector<int32_t> reports;
      GaussianBlurBitmap(&b, nullptr, [&](TObject*, int32_t per) { reports.push_back(per); }, radius);
      EXPECT_EQ(Bytes(b), want);
      ASSERT_EQ(reports.size(), size_t(W + H));
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(reports[size_t(H + x)], (x + H) * 100 / (W + H));
    }
  }
}

TEST(Gaussian, ShadowMarginsAndSizes) {
  EXPECT_EQ(ShadowMargin(3, 4, 2), 18);
  EXPECT_EQ(ShadowMargin(0, 0, 0), 1);
  EXPECT_EQ(ShadowMargin(INT32_MIN, 0, 1e300), IEShadowMarginLimit);
  TIEBitmap b;
  Fill24(b, 100, 50, [](int32_t, int32_t) { return RGB(200, 10, 10); });
  ApplySoftShadow(&b, 3, 4, nullptr, nullptr, 0, true, 100, 2);
  EXPECT_EQ(b.Width(), 118);
  EXPECT_EQ(b.Height(), 68);
  for (double r : {std::nan(""), 1e9, std::numeric_limits<double>::infinity()}) {
    ApplySoftShadow(&b, 3, 4, nullptr, nullptr, 0, true, 100, r);
    ApplyInnerShadow(&b, 3, 4, nullptr, nullptr, 0, r);
  }
  ApplySoftShadow(&b, INT32_MAX, INT32_MIN, nullptr, nullptr, 0, true, 100, 1);
  EXPECT_EQ(b.Width(), 118);
}

// Intensity 100 keeps the blurred shadow alpha, 0 divides it by 3; radius 0 of the rect
// shadow is the 3 x 3 box with the margin of radius 2.
TEST(Gaussian, ShadowIntensityAndRect) {
  auto make = [](TIEBitmap& b) {
    Fill24(b, 20, 20, [](int32_t, int32_t) { return RGB(255, 255, 255); });
    TIEBitmap* a = b.AlphaChannel();
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) a->ScanLine(y)[x] = x >= 5 && x < 10 && y >= 5 && y < 10 ? 255 : 0;
  };
  TIEBitmap full, third;
  make(full);
  make(third);
  ApplySoftShadow(&full, 4, 4, nullptr, nullptr, 0x102030, false, 100, 1.5);
  ApplySoftShadow(&third, 4, 4, nullptr, nullptr, 0x102030, false, 0, 1.5);
  int checked = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const uint8_t f = full.AlphaChannel()->ScanLine(y)[x], t = third.AlphaChannel()->ScanLine(y)[x];
      if (f != 255 && f != 0) {
        EXPECT_EQ(t, f / 3) << x << "," << y;
        const TRGB c = full.GetPixels_ie24RGB(x, y);
        EXPECT_EQ(c.r, 0x10);
        EXPECT_EQ(c.b, 0x30);
        ++checked;
      }
    }
  EXPECT_GT(checked, 20);
  TIEBitmap r;
  make(r);
  InitImagingProcUnit();
  EXPECT_EQ(AddSoftShadowRect(&r, 3, -1, 0, 100, 0, 5, 5, 9, 9), 16);
  // The box filter spreads the square's edge by one pixel, then the shift moves it.
  // (12, 6) shows (9, 7) before the shift: six of its nine neighbours are opaque.
  EXPECT_EQ(r.AlphaChannel()->ScanLine(6)[12], 6 * 255 / 9);
  EXPECT_EQ(r.AlphaChannel()->ScanLine(6)[6], 255);  // the object itself stays opaque
  EXPECT_EQ(AddSoftShadowRect(&r, 0, 0, std::nan(""), 100, 0, 5, 5, 9, 9), 0);
}

// Windows without a second pixel or with a negative side are refused before any work;
// Wallis windows larger than the padded picture leave every pixel as it was.
TEST_F(Filters, LocalFilterWindows) {
  std::mt19937 rng(129);
  Fill24(image, 23, 17, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  const auto before = Bytes(image);
  P->AutoUndo = true;
  P->UndoLimit = 10;
  for (auto [wx, wy] : {std::pair{1, 1}, {0, 7}, {-3, -3}, {3, -3}, {INT32_MIN, -1}})
    P->MedianFilter(wx, wy, 50, 50, 50, 50, mfMedianFilter);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  P->WallisFilter(200, 200, 50, 50, 2, 50, 50, false);
  P->WallisFilter(INT32_MAX, 10, 50, 50, 2, 50, 50, true);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 2);
  P->MedianFilter(2, 1, 50, 50, 50, 50, mfMedianFilter);  // the smallest window that has a neighbour
  EXPECT_EQ(P->UndoCaptions(0), "MedianFilter");
  P->WallisFilter(10, 10, 50, 60, 3, 40, 50, true);
  for (uint8_t b : Bytes(image)) EXPECT_TRUE(b == 0 || b == 255);
}

TEST_F(Filters, RandomNoise) {
  // Random(0.5, 0) on gray: 127.5 rounds half to even.
  ASSERT_TRUE(image.Allocate(9, 4, ie8g));
  P->Random(0.5, 0);
  ASSERT_EQ(image.PixelFormat(), ie8g);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(image.ScanLine(y)[x], 128);
  // A seeded generator repeats; the levels have the asked mean and spread.
  auto noise = [&](uint64_t seed) {
    EXPECT_TRUE(image.Allocate(120, 100, ie24RGB));
    P->SetRandomSeed(seed);
    P->Random(0.4, 0.1);
    return Bytes(image);
  };
  const auto a = noise(5), b = noise(5), c = noise(6);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double sum = 0, sq = 0;
  for (uint8_t v : a) {
    sum += v;
    sq += double(v) * v;
  }
  const double mean = sum / double(a.size()), sd = std::sqrt(sq / double(a.size()) - mean * mean);
  EXPECT_NEAR(mean, 0.4 * 255, 1.0);
  EXPECT_NEAR(sd, 0.1 * 255, 1.0);
  // Values that are no numbers change nothing.
  P->Random(std::nan(""), 1);
  P->Random(0.5, std::numeric_limits<double>::infinity());
  EXPECT_EQ(Bytes(image), c);
  // 1 bit: set where the value exceeds one half.
  ASSERT_TRUE(image.Allocate(16, 2, ie1g));
  P->Random(1.0, 0);
  EXPECT_EQ(image.ScanLine(1)[1], 0xFF);
  P->Random(0.5, 0);
  EXPECT_EQ(image.ScanLine(0)[0], 0x00);
}

// ---- motion blur ---------------------------------------------------------------------------------

// A gray picture W x H, black but for a white dot at (DX, DY).
void Dot(TIEBitmap& B, int32_t W, int32_t H, int32_t DX, int32_t DY) {
  ASSERT_TRUE(B.Allocate(W, H, ie8g));
  for (int32_t y = 0; y < H; ++y) std::memset(B.ScanLine(y), 0, size_t(W));
  B.ScanLine(DY)[DX] = 255;
}

// The columns (or rows) of one row (or column) that are not black.
std::vector<int32_t> Lit(TIEBitmap& B, bool Row, int32_t Index) {
  std::vector<int32_t> v;
  const int32_t n = Row ? B.Width() : B.Height();
  for (int32_t i = 0; i < n; ++i)
    if ((Row ? B.ScanLine(Index)[i] : B.ScanLine(i)[Index]) != 0) v.push_back(i);
  return v;
}

TEST_F(Filters, MotionBlurDirectionAndTaps) {
  // Each pixel takes from the pixels it trails towards the angle, so a dot spreads the
  // other way: at 0 degrees to its left, at 90 (down is positive y) upwards, at 180 right.
  struct Case {
    double angle;
    int32_t radius;
    bool row;                  // the dot's row (else its column) is inspected
    std::vector<int32_t> lit;  // the lit pixels along it
  };
  const Case cases[] = {
      {0, 0, true, {3, 4, 5}},          // radius 0 still has three taps
      {0, 1, true, {3, 4, 5}},
      {0, 3, true, {0, 1, 2, 3, 4, 5}},  // 7 taps, cut by the left edge
      {180, 2, true, {5, 6, 7, 8, 9}},
      {90, 1, false, {2, 3, 4}},
      {-90, 1, false, {4, 5, 6}},
      {360 + 0.001, 1, true, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    SCOPED_TRACE(c.radius);
    Dot(image, 12, 9, 5, 4);
    P->MotionBlur(c.angle, c.radius, 2);
    EXPECT_EQ(Lit(image, c.row, c.row ? 4 : 5), c.lit);
    // Nothing leaves the line of the motion.
    int lit = 0;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) lit += image.ScanLine(y)[x] != 0;
    EXPECT_EQ(lit, int(c.lit.size()));
  }
  // Tap 0 weighs most: the dot stays the brightest, and the weights fall off away from it.
  Dot(image, 12, 1, 5, 0);
  P->MotionBlur(0, 3, 2);
  const uint8_t* r = image.ScanLine(0);
  EXPECT_GT(r[5], r[4]);
  EXPECT_GT(r[4], r[3]);
  EXPECT_GT(r[3], r[2]);
  EXPECT_EQ(r[6], 0);
}

// Arguments that name no operation (no number, below zero, a border or rectangle past any
// picture, both sides of a size negative) are refused: the processor says so, and the
// picture, its undo list and its events stay as they were. The same operations with usable
// values run.
TEST_F(Filters, ArgumentsThatNameNothingAreRefused) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Name;
    std::function<void(TImagingProc&)> Refused, Runs;
  };
  const TCase cases[] = {
      {"Blur nan", [&](TImagingProc& p) { p.Blur(nan); }, [](TImagingProc& p) { p.Blur(2); }},
      {"Blur -5", [](TImagingProc& p) { p.Blur(-5); }, [](TImagingProc& p) { p.Blur(0.5); }},
      {"Blur -inf", [&](TImagingProc& p) { p.Blur(-inf); }, [&](TImagingProc& p) { p.Blur(inf); }},
      {"AddSoftShadow nan", [&](TImagingProc& p) { p.AddSoftShadow(nan, 0, 0, true, 0, 100); },
       [](TImagingProc& p) { p.AddSoftShadow(2, 0, 0, true, 0, 100); }},
      {"AddSoftShadow huge offsets", [](TImagingProc& p) { p.AddSoftShadow(5, INT32_MAX, INT32_MAX, true, 0, 100); },
       [](TImagingProc& p) { p.AddSoftShadow(5, 3, -4, true, 0, 100); }},
      {"AddSoftShadow huge radius", [](TImagingProc& p) { p.AddSoftShadow(1e300, 0, 0, false, 0, 100); },
       [](TImagingProc& p) { p.AddSoftShadow(0, 2, 2, false, 0, 100); }},
      {"AddSoftShadow -1", [](TImagingProc& p) { p.AddSoftShadow(-1, 2, 2, false, 0, 100); },
       [](TImagingProc& p) { p.AddSoftShadow(1, 2, 2, false, 0, 100); }},
      {"AddInnerShadow nan", [&](TImagingProc& p) { p.AddInnerShadow(nan, 1, 1, 0); },
       [](TImagingProc& p) { p.AddInnerShadow(2, 1, 1, 0); }},
      {"AutoSharp nan", [&](TImagingProc& p) { p.AutoSharp(INT32_MAX, nan); },
       [](TImagingProc& p) { p.AutoSharp(INT32_MAX, 0.5); }},
      {"AutoSharp 1.5", [](TImagingProc& p) { p.AutoSharp(20, 1.5); }, [](TImagingProc& p) { p.AutoSharp(20, 1); }},
      {"Resample -5 -5", [](TImagingProc& p) { p.Resample(-5, -5, rfTriangle, false); },
       [](TImagingProc& p) { p.Resample(-5, 7, rfTriangle, false); }},
      {"Crop past every side", [](TImagingProc& p) { p.Crop(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); },
       [](TImagingProc& p) { p.Crop(INT32_MIN, INT32_MIN, 5, 5); }},
      {"Crop beside the picture", [](TImagingProc& p) { p.Crop(40, 40, 50, 50); },
       [](TImagingProc& p) { p.Crop(10, 10, 50, 50); }},
  };
  std::mt19937 rng(77);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fill24(image, 23, 17, [&](int32_t x, int32_t y) {
      return x > 5 && x < 15 && y > 4 && y < 12 ? RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())) : RGB(9, 9, 9);
    });
    image.AlphaChannel()->Fill(0);
    image.AlphaChannel()->FillRect(6, 5, 14, 11, 255);
    const auto before = Bytes(image);
    P->AutoUndo = true;
    P->ClearAllUndo();
    finished = 0;
    P->ClearRefused();
    c.Refused(*P);
    EXPECT_TRUE(P->Refused());
    EXPECT_EQ(image.Width(), 23);
    EXPECT_EQ(image.Height(), 17);
    EXPECT_EQ(Bytes(image), before);
    EXPECT_EQ(P->UndoCount(), 0);
    EXPECT_EQ(finished, 0);
    P->ClearRefused();
    c.Runs(*P);
    EXPECT_FALSE(P->Refused());
    EXPECT_EQ(finished > 0, true);
  }
}

TEST_F(Filters, MotionBlurRefusalsAndFrame) {
  std::mt19937 rng(142);
  Fill24(image, 17, 11, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  const auto before = Bytes(image);
  P->AutoUndo = true;
  // Sigma below 1 changes nothing, though the operation runs its frame.
  for (int32_t sigma : {0, -1, INT32_MIN}) P->MotionBlur(30, 5, sigma);
  EXPECT_FALSE(P->Refused());
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(P->UndoCaptions(0), "MotionBlur 30.00, 5, " + std::to_string(INT32_MIN));
  // An angle that is no number is refused before anything starts.
  const int32_t undo = P->UndoCount();
  // The processor tells its caller so.
  for (double a : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    P->ClearRefused();
    P->MotionBlur(a, 5, 3);
    EXPECT_TRUE(P->Refused()) << a;
  }
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(P->UndoCount(), undo);
  // Progress: a one-row picture is done after its row.
  std::vector<int32_t> reports;
  std::mutex m;
  P->OnProgress = [&](TObject*, int32_t per) {
    std::lock_guard<std::mutex> lock(m);
    reports.push_back(per);
  };
  Fill24(image, 9, 1, [](int32_t x, int32_t) { return RGB(uint8_t(x * 20), 0, 0); });
  P->MotionBlur(0, 2, 1);
  EXPECT_EQ(reports, (std::vector<int32_t>{100, 100}));
}

TEST(MotionBlur, OneThreadEqualsManyAndAlphaFollows) {
  std::mt19937 rng(9);
  TIEBitmap a, b;
  Fill24(a, 37, 23, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  TIEBitmap* al = a.AlphaChannel();
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) al->ScanLine(y)[x] = x == 20 && y == 10 ? 255 : 0;
  b.Assign(&a);
  for (double angle : {0.0, 33.0, 135.0, 250.0}) {
    SCOPED_TRACE(angle);
    TIEBitmap c, d;
    c.Assign(&a);
    d.Assign(&a);
    ASSERT_TRUE(MotionBlurBitmap(&c, 6, 3, nullptr, nullptr, angle, 1));
    ASSERT_TRUE(MotionBlurBitmap(&d, 6, 3, nullptr, nullptr, angle, 7));
    EXPECT_EQ(Bytes(c), Bytes(d));
    EXPECT_EQ(Bytes(*c.AlphaChannel()), Bytes(*d.AlphaChannel()));
    EXPECT_NE(Bytes(c), Bytes(a));
  }
  // The alpha channel is blurred the same way: at 0 degrees its dot spreads left.
  ASSERT_TRUE(MotionBlurBitmap(&b, 2, 2, nullptr, nullptr, 0, 3));
  EXPECT_EQ(Lit(*b.AlphaChannel(), true, 10), (std::vector<int32_t>{16, 17, 18, 19, 20}));
  // Formats other than 8-bit gray and 24-bit colour are refused.
  TIEBitmap one;
  ASSERT_TRUE(one.Allocate(8, 8, ie1g));
  EXPECT_FALSE(MotionBlurBitmap(&one, 3, 3, nullptr, nullptr, 0));
}

TEST(MotionBlur, TrailsPastThePictureEqualTheWholeSum) {
  // The trail cut where every pixel's trail rests on one pixel, against every tap summed
  // one by one as the blur is defined, on a picture the whole sum can be taken on: radii
  // short of the picture, across it and far past it, narrow and wide Gaussians.
  std::mt19937 rng(142);
  constexpr int32_t W = 11, H = 7;
  TIEBitmap src;
  Fill24(src, W, H, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  for (int32_t radius : {3, 40, 1000, 5000}) {
    for (int32_t sigma : {2, 30, 100000}) {
      const int64_t taps = std::max<int64_t>(2 * int64_t(radius) + 1, 3);
      std::vector<double> w(static_cast<size_t>(taps));
      double total = 0;
      for (int64_t k = 0; k < taps; ++k) {
        double v = 0;
        for (int64_t h = 3 * k; h < 3 * k + 3; ++h) v += std::exp(-double(h * h) / (18.0 * sigma * sigma));
        w[size_t(k)] = v / (std::sqrt(2 * M_PI) * sigma);
        total += w[size_t(k)];
      }
      double sum = 0;
      for (double& v : w) sum += (v /= total);
      for (double angle : {0.0, 30.0, 90.0, 143.0, 200.0, 270.0, 331.0}) {
        SCOPED_TRACE(::testing::Message() << "radius " << radius << " sigma " << sigma << " angle " << angle);
        const double a = angle * M_PI / 180;
        const double ox = std::nearbyint(std::cos(a) * double(taps)), oy = std::nearbyint(std::sin(a) * double(taps));
        const double len = std::sqrt(ox * ox + oy * oy), dx = ox / len, dy = oy / len;
        TIEBitmap got;
        got.Assign(&src);
        ASSERT_TRUE(MotionBlurBitmap(&got, radius, sigma, nullptr, nullptr, angle, 2));
        int worst = 0, unexplained = 0;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            double acc[3] = {0, 0, 0};
            for (int64_t k = 0; k < taps; ++k) {
              const int32_t sx = int32_t(std::clamp(std::nearbyint(x + double(k) * dx), 0.0, double(W - 1)));
              const int32_t sy = int32_t(std::clamp(std::nearbyint(y + double(k) * dy), 0.0, double(H - 1)));
              for (int c = 0; c < 3; ++c) acc[c] += w[size_t(k)] * src.ScanLine(sy)[sx * 3 + c];
            }
            for (int c = 0; c < 3; ++c) {
              const double exact = acc[c] / sum;
              const int want = int(std::clamp(std::trunc(exact), 0.0, 255.0));
              const int d = std::abs(int(got.ScanLine(y)[x * 3 + c]) - want);
              worst = std::max(worst, d);
              unexplained += d != 0 && std::fabs(exact - std::nearbyint(exact)) > 1e-9;
            }
          }
        // The sums differ only in the order of their terms: a level can only flip where the
        // exact value is all but whole (a trail resting on one pixel of level v sums to v).
        EXPECT_LE(worst, 1);
        EXPECT_EQ(unexplained, 0);
      }
    }
  }
}

TEST(MotionBlur, HugeRadiiStayBoundedByThePicture) {
  // A row ramp: with a trail of two thousand million flat-weighted taps every pixel is all
  // but the last pixel of its row, which the trail repeats beyond the picture.
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(40, 6, ie8g));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 40; ++x) b.ScanLine(y)[x] = uint8_t(x * 5 + y);
  TIEBitmap c;
  c.Assign(&b);
  ASSERT_TRUE(MotionBlurBitmap(&c, INT32_MAX, INT32_MAX, nullptr, nullptr, 0, 2));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 40; ++x) EXPECT_NEAR(c.ScanLine(y)[x], 39 * 5 + y, 1) << x << "," << y;
  // A narrow Gaussian on the same trail: its taps past the underflow weigh exactly
  // nothing, so the result is that of a short trail.
  TIEBitmap f, g;
  f.Assign(&b);
  g.Assign(&b);
  ASSERT_TRUE(MotionBlurBitmap(&f, INT32_MAX, 2, nullptr, nullptr, 0, 2));
  ASSERT_TRUE(MotionBlurBitmap(&g, 200, 2, nullptr, nullptr, 0, 2));
  EXPECT_EQ(Bytes(f), Bytes(g));
  // The run sums agree with the tap-by-tap sums within one level wherever the trail goes.
  std::mt19937 rng(3);
  TIEBitmap s;
  Fill24(s, 23, 17, [&](int32_t x, int32_t y) { return RGB(uint8_t(x * 11), uint8_t(y * 15), uint8_t(rng())); });
  for (double angle : {0.0, 21.0, 90.0, 143.0, 200.0, 301.0}) {
    for (int32_t sigma : {4, 40}) {
      SCOPED_TRACE(angle);
      SCOPED_TRACE(sigma);
      TIEBitmap t, r;
      t.Assign(&s);
      r.Assign(&s);
      ASSERT_TRUE(MotionBlurBitmap(&t, 150, sigma, nullptr, nullptr, angle, 2));
      ASSERT_TRUE(MotionBlurBitmap(&r, 150, sigma, nullptr, nullptr, angle, 2, 5));  // runs after 5 taps
      const auto bt = Bytes(t), br = Bytes(r);
      int worst = 0;
      for (size_t i = 0; i < bt.size(); ++i) worst = std::max(worst, std::abs(int(bt[i]) - int(br[i])));
      EXPECT_LE(worst, 1);
    }
  }
}

}  // namespace

}  // namespace imaging_proc_filters_test
