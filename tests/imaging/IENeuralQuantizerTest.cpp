// The neural-network colour quantiser: the method the settings choose, palette quality
// against box splitting on a picture with many colours, nearest-entry lookup, determinism
// and the edge cases (no colours, one colour, tiny images, qualities out of range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace ie_neural_quantizer_test {

namespace {

// Restores the colour-reduction settings after a test.
struct TSettingsGuard {
  TIEImagingGlobalSettings& s = GetIEGlobalSettings();
  int32_t algorithm = s.ColorReductionAlgorithm, quality = s.ColorReductionQuality;
  ~TSettingsGuard() {
    s.ColorReductionAlgorithm = algorithm;
    s.ColorReductionQuality = quality;
  }
};

// A photo-like test picture: smooth colour fields, a few saturated discs and fine
// deterministic noise, so it holds thousands of colours.
void Picture(TIEBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) % 9) - 4;
      double r = 128 + 100 * std::sin(x * 0.031) * std::cos(y * 0.017);
      double g = 128 + 90 * std::sin((x + y) * 0.023);
      double bl = 60 + 150.0 * y / h;
      const double d1 = std::hypot(x - w * 0.3, y - h * 0.4), d2 = std::hypot(x - w * 0.7, y - h * 0.6);
      if (d1 < w * 0.12) r = 240, g = 30, bl = 40;
      if (d2 < w * 0.08) r = 20, g = 200, bl = 230;
      auto c = [&](double v) { return uint8_t(std::clamp(int(v) + noise, 0, 255)); };
      b.SetPixels_ie24RGB(x, y, MakeRGB(c(r), c(g), c(bl)));
    }
}

int Dist(const TRGB& a, const TRGB& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Mean squared error per channel of the picture mapped through the quantiser.
double MeanSquaredError(TIEBitmap& b, TIEQuantizer& q, const std::vector<TRGB>& map) {
  double sum = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixels_ie24RGB(x, y);
      const int32_t i = q.GetRGBIndex(c);
      EXPECT_GE(i, 0);
      const TRGB p = map[size_t(i)];
      sum += double(c.r - p.r) * (c.r - p.r) + double(c.g - p.g) * (c.g - p.g) + double(c.b - p.b) * (c.b - p.b);
    }
  return sum / (3.0 * b.Width() * b.Height());
}

TEST(IENeuralQuantizer, SettingsChooseTheMethod) {
  TSettingsGuard guard;
  TIEBitmap b;
  Picture(b, 64, 64);
  std::vector<TRGB> map(256);
  guard.s.ColorReductionAlgorithm = -1;
  EXPECT_EQ(TIEQuantizer(&b, map.data(), 16).Method(), 1);
  EXPECT_EQ(TIEQuantizer(&b, map.data(), 127).Method(), 1);
  EXPECT_EQ(TIEQuantizer(&b, map.data(), 128).Method(), 0);
  EXPECT_EQ(TIEQuantizer(&b, map.data(), 256).Method(), 0);
  guard.s.ColorReductionAlgorithm = 1;
  EXPECT_EQ(TIEQuantizer(&b, map.data(), 256).Method(), 1);
  for (int32_t a : {0, 2, 77}) {
    guard.s.ColorReductionAlgorithm = a;
    EXPECT_EQ(TIEQuantizer(&b, map.data(), 16).Method(), 0) << a;
  }
}

TEST(IENeuralQuantizer, BetterPaletteThanBoxSplittingAndNearestLookup) {
  TSettingsGuard guard;
  TIEBitmap b;
  Picture(b, 320, 240);
  for (int32_t n : {256, 64}) {
    std::vector<TRGB> neural(256), boxes(256);
    guard.s.ColorReductionAlgorithm = 0;
    guard.s.ColorReductionQuality = -1;
    TIEQuantizer qn(&b, neural.data(), n);
    guard.s.ColorReductionAlgorithm = 1;
    TIEQuantizer qb(&b, boxes.data(), n);
    const double en = MeanSquaredError(b, qn, neural), eb = MeanSquaredError(b, qb, boxes);
    // The network's palette fits the picture clearly better than the 5-bit boxes (about
    // 54 against 69 at 256 colours, 100 against 175 at 64). The colours fill a volume of
    // about 200 x 180 x 150 levels, so 256 cells of it cannot do much better than 60.
    EXPECT_LT(en, eb * 0.9) << n << ": neural " << en << " boxes " << eb;
    EXPECT_LT(en, n == 256 ? 60.0 : 120.0) << n;
    // The lookup finds an entry at the least city-block distance of all entries.
    uint32_t seed = 7;
    for (int k = 0; k < 3000; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const TRGB c = MakeRGB(uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24));
      int best = 1 << 30;
      for (int32_t i = 0; i < n; ++i) best = std::min(best, Dist(c, neural[size_t(i)]));
      const int32_t got = qn.GetRGBIndex(c);
      ASSERT_GE(got, 0);
      ASSERT_LT(got, n);
      ASSERT_EQ(Dist(c, neural[size_t(got)]), best) << k;
    }
  }
}

TEST(IENeuralQuantizer, SameInputGivesTheSamePalette) {
  TSettingsGuard guard;
  guard.s.ColorReductionAlgorithm = 0;
  TIEBitmap b;
  Picture(b, 200, 150);
  for (int32_t quality : {-1, 0, 50, 100}) {
    guard.s.ColorReductionQuality = quality;
    std::vector<TRGB> m1(256), m2(256);
    TIEQuantizer q1(&b, m1.data(), 200), q2(&b, m2.data(), 200);
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(m1[i], m2[i]) << quality << " entry " << i;
    for (int32_t y = 0; y < 150; y += 3)
      for (int32_t x = 0; x < 200; x += 3) {
        const TRGB c = b.GetPixels_ie24RGB(x, y);
        ASSERT_EQ(q1.GetRGBIndex(c), q2.GetRGBIndex(c));
      }
  }
  // Sampling every pixel and every 30th give different palettes (the factor is used).
  std::vector<TRGB> fine(256), coarse(256);
  guard.s.ColorReductionQuality = 100;
  TIEQuantizer qf(&b, fine.data(), 200);
  guard.s.ColorReductionQuality = 0;
  TIEQuantizer qc(&b, coarse.data(), 200);
  int differ = 0;
  for (size_t i = 0; i < 200; ++i) differ += !(fine[i] == coarse[i]);
  EXPECT_GT(differ, 0);
}

TEST(IENeuralQuantizer, SampleFactorByImageSize) {
  EXPECT_EQ(NeuralSampleFactor(0), 1);
  EXPECT_EQ(NeuralSampleFactor(1999), 1);
  EXPECT_EQ(NeuralSampleFactor(2000), 2);                // (26000 - 26000) / 148000 + 2
  EXPECT_EQ(NeuralSampleFactor(1000000), 30);             // 89.7, limited to 30
  EXPECT_EQ(NeuralSampleFactor(100000), 11);             // 1274000 / 148000 + 2 = 10.6
  // Exact halves go to the even neighbour: 962000 / 148000 + 2 = 8.5, 2886000 / 148000 + 2 = 21.5.
  EXPECT_EQ(NeuralSampleFactor(76000), 8);
  EXPECT_EQ(NeuralSampleFactor(224000), 22);
  EXPECT_EQ(NeuralSampleFactor(int64_t(1) << 40), 30);
}

TEST(IENeuralQuantizer, EdgeCases) {
  TSettingsGuard guard;
  guard.s.ColorReductionAlgorithm = 0;
  // Tiny images with more colours than wanted: fewer pixels than the sampling step.
  for (auto [w, h] : {std::pair{3, 1}, std::pair{7, 5}, std::pair{1, 600}}) {
    TIEBitmap b(w, h, ie24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 80), uint8_t(y * 40), uint8_t(x * y)));
    for (int32_t n : {1, 2}) {
      std::vector<TRGB> map(256, MakeRGB(1, 2, 3));
      TIEQuantizer q(&b, map.data(), n);
      ASSERT_EQ(q.Method(), 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t i = q.GetRGBIndex(b.GetPixels_ie24RGB(x, y));
          EXPECT_GE(i, 0);
          EXPECT_LT(i, n);
        }
      EXPECT_EQ(map[size_t(n)], MakeRGB(1, 2, 3)) << "entries past the palette stay";
    }
  }
  // One colour but for a few hundred pixels: the network learns that colour (a neuron ends
  // on it) and the rare colours still find entries.
  {
    TIEBitmap one(1200, 900, ie24RGB);
    for (int32_t y = 0; y < 900; ++y)
      for (int32_t x = 0; x < 1200; ++x) one.SetPixels_ie24RGB(x, y, MakeRGB(90, 140, 200));
    for (int32_t x = 0; x < 300; ++x) one.SetPixels_ie24RGB(x, 0, MakeRGB(uint8_t(x), uint8_t(255 - x / 2), uint8_t(x / 3)));
    std::vector<TRGB> m(256);
    TIEQuantizer q(&one, m.data(), 256);
    ASSERT_EQ(q.Method(), 0);
    const int32_t i = q.GetRGBIndex(MakeRGB(90, 140, 200));
    ASSERT_GE(i, 0);
    EXPECT_LE(Dist(m[size_t(i)], MakeRGB(90, 140, 200)), 3);
  }
  // No colours at all: nothing is filled, and the lookup has no entry to give.
  TIEBitmap b(10, 10, ie24RGB);
  for (int32_t x = 0; x < 10; ++x) b.SetPixels_ie24RGB(x, 0, MakeRGB(uint8_t(x), 0, 0));
  std::vector<TRGB> map(4, MakeRGB(9, 9, 9));
  TIEQuantizer none(&b, map.data(), 0);
  EXPECT_EQ(none.GetRGBIndex(MakeRGB(1, 0, 0)), -1);
  EXPECT_EQ(map[0], MakeRGB(9, 9, 9));
  // Qualities outside 0..100 keep the sampling factor in its range instead of dividing by
  // zero or sampling backwards.
  TIEBitmap p;
  Picture(p, 60, 40);
  for (int32_t quality : {101, 150, 1000, -2, -1000, INT32_MIN, INT32_MAX}) {
    guard.s.ColorReductionQuality = quality;
    std::vector<TRGB> m(256);
    TIEQuantizer q(&p, m.data(), 200);
    EXPECT_GE(q.GetRGBIndex(p.GetPixels_ie24RGB(5, 5)), 0) << quality;
  }
  // Reduction to ie8p through the network gives a picture close to the original.
  guard.s.ColorReductionAlgorithm = -1;
  guard.s.ColorReductionQuality = -1;
  TIEBitmap copy(60, 40, ie24RGB);
  copy.CopyAndConvertFormat(&p);
  copy.SetPixelFormat(ie8p);
  ASSERT_EQ(copy.PixelFormat(), ie8p);
  for (int32_t y = 0; y < 40; y += 3)
    for (int32_t x = 0; x < 60; x += 3) EXPECT_LE(Dist(p.GetPixels_ie24RGB(x, y), copy.GetPixels(x, y)), 40);
}

}  // namespace

}  // namespace ie_neural_quantizer_test
