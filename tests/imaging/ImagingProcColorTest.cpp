// The processor's histograms and statistics, colour reduction, black-and-white
// conversions, 1-bit cleaning and morphology: the fixed points and edge cases, the faults
// (empty channels, empty windows) and bad sizes. The exact models and independent oracles
// live in tests/oracle/proc_reduce.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmapConvert.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"
#include "tests/imaging/FakeImagingView.h"
#include "tests/imaging/ProcTestSupport.h"

namespace imaging_proc_color_test {

namespace {

using namespace proctest;

// A 1-bit picture from rows of '#' (set) and '.' (clear).
void FromText(TIEBitmap& B, const std::vector<std::string>& Rows) {
  // The first row sets the width, so Rows must not be empty and no later row may be shorter. A
  // failed ASSERT_TRUE leaves just this helper, and the calling test goes on.
  ASSERT_TRUE(B.Allocate(int32_t(Rows[0].size()), int32_t(Rows.size()), ie1g));
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) B.SetPixels_ie1g(x, y, Rows[size_t(y)][size_t(x)] == '#');
}

// The inverse of FromText: a bitmap can be compared with an expected picture, and a mismatch
// prints as readable rows.
std::vector<std::string> ToText(TIEBitmap& B) {
  std::vector<std::string> r;
  for (int32_t y = 0; y < B.Height(); ++y) {
    std::string s;
    for (int32_t x = 0; x < B.Width(); ++x) s += B.GetPixels_ie1g(x, y) ? '#' : '.';
    r.push_back(s);
  }
  return r;
}

// Counts through the pixel accessor up to Width(), so unused bits in the last byte of a row do not
// enter the sum.
int64_t SetBits(TIEBitmap& B) {
  int64_t n = 0;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) n += B.GetPixels_ie1g(x, y);
  return n;
}

using Proc = ProcFixture;

// ---- histograms and statistics -----------------------------------------------------------------

TEST_F(Proc, HistogramsCountsAndAverages) {
  // One red pixel at (1, 0) and three black ones: red has one sample in bin 255 and three in bin
  // 0, while green has all four in bin 0.
  Fill24(image, 2, 2, [](int32_t x, int32_t y) { return x == 1 && y == 0 ? RGB(255, 0, 0) : RGB(0, 0, 0); });
  TIEHistogram h;
  ComputeHistogram(&image, 0, 0, h, nullptr, 2, 2);
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[255].R, 1u);
  EXPECT_EQ(h[53].Gray, 1u);  // 255 x 21 div 100
  EXPECT_EQ(h[0].R, 3u);
  EXPECT_EQ(h[0].G, 4u);
  // This overload writes into the caller's array, which needs room for 256 items.
  THistogramItem items[256];
  P->GetHistogram(items);
  EXPECT_EQ(items[255].R, 1u);
  EXPECT_EQ(items[0].Gray, 3u);
  EXPECT_EQ(P->CalcImageNumColors(), 2);

  Fill24(image, 7, 3, [](int32_t, int32_t) { return RGB(9, 8, 7); });
  EXPECT_EQ(P->CalcImageNumColors(), 1);
  TIEBitmap bw, gray;
  ASSERT_TRUE(bw.Allocate(5, 5, ie1g));
  ASSERT_TRUE(gray.Allocate(5, 5, ie8g));
  EXPECT_EQ(TImagingProc::CreateFromBitmap(&bw)->CalcImageNumColors(), 2);
  // A 5 x 5 bitmap holds at least one colour, so the 0 for 8-bit gray is not a count of its
  // pixels; callers must not read it as one.
  EXPECT_EQ(TImagingProc::CreateFromBitmap(&gray)->CalcImageNumColors(), 0);
  TIEBitmap g16;
  ASSERT_TRUE(g16.Allocate(3, 1, ie16g));
  g16.SetPixels_ie16g(1, 0, 0x1234);
  // A 16-bit gray image gets one bin per possible sample, 65536 in all, and the raw sample is the
  // index.
  EXPECT_EQ(TImagingProc::CreateFromBitmap(&g16)->GetHistogram().size(), 65536u);
  EXPECT_EQ(TImagingProc::CreateFromBitmap(&g16)->GetHistogram()[0x1234].Gray, 1u);

  // Black and white halves: the truncated mean.
  Fill24(image, 4, 2, [](int32_t x, int32_t) { return x < 2 ? RGB(0, 0, 0) : RGB(255, 255, 255); });
  // Four of the eight pixels are 255, so the mean is 4 x 255 / 8 = 127.5, which is cut to 127, not
  // rounded up.
  const TRGB avg = P->CalcAverageRGB();
  EXPECT_EQ(avg.r, 127);
  EXPECT_EQ(avg.g, 127);
  EXPECT_EQ(avg.b, 127);
  int32_t r, g, b;
  CalcAverageColor(&image, r, g, b);
  EXPECT_EQ(r, 127);
  TIEBitmap empty;
  // With no pixels there is nothing to divide by; the answer is then middle gray, 128 in the three
  // channels.
  CalcAverageColor(&empty, r, g, b);
  EXPECT_EQ(r, 128);
  EXPECT_EQ(g, 128);
  EXPECT_EQ(b, 128);
}

TEST_F(Proc, StdDevOfAChannelWithOnlyZeroSamplesHasMeanZero) {
  // Red varies, green and blue are all 0: their mean has no non-zero sample to divide by.
  Fill24(image, 4, 1, [](int32_t x, int32_t) { return RGB(uint8_t(x * 10 + 10), 0, 0); });
  // The squared red deviations are 225 + 25 + 25 + 225 = 500, and over 4 samples that gives 125:
  // the division is by n, not n - 1. The result is the mean of the three channel deviations, hence
  // the division by 3 in the expectation.
  const double s = P->CalcStdDev();
  ASSERT_TRUE(std::isfinite(s));
  // Red: mean 25, deviations 15, 5, 5, 15 -> sqrt(125); green and blue 0.
  EXPECT_NEAR(s, std::sqrt(125.0) / 3, 1e-12);
  // An all-black picture puts the three channels at once on the path where no non-zero sample
  // exists.
  Fill24(image, 3, 3, [](int32_t, int32_t) { return RGB(0, 0, 0); });
  EXPECT_EQ(P->CalcStdDev(), 0.0);
}

TEST_F(Proc, EqualisationsLeaveTheirFixedPointsAlone) {
  std::mt19937 rng(3);
  Fill24(image, 9, 7, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  const auto before = Bytes(image);
  // The range 0..255 is already the full one, so stretching it must map each level to itself, byte
  // for byte.
  P->HistEqualize(RGB(0, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(Bytes(image), before);
  Fill24(image, 6, 5, [](int32_t, int32_t) { return RGB(90, 140, 30); });
  const auto flat = Bytes(image);
  // A picture of one colour has no spread to equalise and must come back unchanged.
  P->HistAutoEqualize();
  EXPECT_EQ(Bytes(image), flat);
  // lo = 100 stretches 100..255 onto 0..255.
  Fill24(image, 2, 1, [](int32_t x, int32_t) { return x ? RGB(100, 100, 100) : RGB(255, 255, 255); });
  // Pixel 1 is at the low end, 100, and must land on 0; pixel 0 is at the high end and must stay
  // 255.
  P->HistEqualize(RGB(100, 100, 100), RGB(255, 255, 255));
  EXPECT_EQ(image.GetPixels_ie24RGB(1, 0).r, 0);
  EXPECT_EQ(image.GetPixels_ie24RGB(0, 0).g, 255);
}

TEST_F(Proc, SelectionsLimitAnalysisAndFilters) {
  imagingtest::TFakeView view;
  view.Image->SetLocation(ieMemory);
  // Red encodes the column and green the row, so the expected sums follow from the coordinates.
  // The largest values, 220 and 180, fit a byte. The constant blue 7 lets the histogram and the
  // filter checks below recognise untouched pixels.
  Fill24(*view.Image, 12, 10, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 20), uint8_t(y * 20), 7); });
  // A triangle in the lower right: its box starts at (6, 4).
  view.Mask.AllocateBits(12, 10, 1);
  const TIEPoint tri[] = {{6, 4}, {11, 4}, {11, 9}};
  view.Mask.DrawPolygon(1, tri, 3);
  // The outline and the mask are set separately in the fake view, so both must be given the same
  // triangle.
  view.Poly.assign(tri, tri + 3);
  view.HasSelection = true;
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  // The expected count and sums are taken from the mask itself, so the test does not depend on
  // which edge pixels the polygon drawing includes.
  int64_t n = 0, sr = 0, sg = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x)
      if (view.Mask.GetPixel(x, y)) {
        ++n;
        sr += x * 20;
        sg += y * 20;
      }
  // Stops the test before the divisions by n if the mask came out nearly empty.
  ASSERT_GT(n, 5);
  const TRGB avg = proc.CalcAverageRGB();
  EXPECT_EQ(avg.r, sr / n);
  EXPECT_EQ(avg.g, sg / n);
  THistogramItem h[256];
  proc.GetHistogram(h);
  // A selected pixel adds one to exactly one blue bin, so the bins together must give n; as blue
  // is 7 throughout, bin 7 alone must give n too.
  uint32_t counted = 0;
  for (const THistogramItem& it : h) counted += it.B;
  EXPECT_EQ(counted, uint32_t(n));
  EXPECT_EQ(h[7].B, uint32_t(n));
  // A maximum filter sees only the box: the brightest pixel outside it never spreads in.
  view.Image->SetPixels_ie24RGB(5, 9, RGB(255, 255, 255));
  // The white pixel at (5, 9) lies one column left of the box. With radius 3 it would reach (8, 6)
  // on the slanted edge, 3 columns and 3 rows away, if the filter read outside the box.
  proc.Maximum(3);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 12; ++x)
      if (view.Mask.GetPixel(x, y)) {
        // Blue was 7 in the whole picture before the white pixel was set, so a 255 here could have
        // come from nowhere else.
        EXPECT_NE(view.Image->GetPixels_ie24RGB(x, y).b, 255) << x << "," << y;
      }
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(0, 0).r, 0);  // outside the selection: unchanged
}

// ---- colour reduction --------------------------------------------------------------------------

TEST_F(Proc, ConvertToByColourCount) {
  std::mt19937 rng(7);
  // Each conversion overwrites the image, so the noisy gradient is drawn again before the next
  // one. The largest sums are 242, 240 and 212, so no channel wraps around.
  auto photo = [&] {
    Fill24(image, 40, 30, [&](int32_t x, int32_t y) {
      return RGB(uint8_t(x * 6 + rng() % 9), uint8_t(y * 8 + rng() % 9), uint8_t((x + y) * 3 + rng() % 9));
    });
  };
  photo();
  P->ConvertTo(256, ieDithering);
  EXPECT_EQ(image.PixelFormat(), ie8p);
  EXPECT_EQ(image.GetPaletteUsed(), 256);
  photo();
  // 300 colours do not fit an 8-bit index, so the picture stays 24-bit and just has its number of
  // colours reduced.
  P->ConvertTo(300, ieDithering);
  EXPECT_EQ(image.PixelFormat(), ie24RGB);
  EXPECT_LE(P->CalcImageNumColors(), 300);
  // The lower bound catches a reduction that collapses to a handful of colours, which the upper
  // bound alone would accept.
  EXPECT_GT(P->CalcImageNumColors(), 50);
  // Above 1024 nothing changes, and the end of work is still reported.
  photo();
  const auto before = Bytes(image);
  finished = 0;
  P->ConvertTo(1025, ieThreshold);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(finished, 1);
  // Up to 1024 distinct colours are kept exactly.
  Fill24(image, 32, 32, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 8), uint8_t(y * 8), uint8_t((x * y) % 5)); });
  // The 1024 pixels differ pairwise in red and green, which run in steps of 8 up to 248. The
  // picture thus has exactly 1024 colours, the largest count this conversion has to keep.
  const auto exact = Bytes(image);
  P->ConvertTo(1024, ieThreshold);
  EXPECT_EQ(Bytes(image), exact);
  // Fewer than 3 colours: 1 bit; white stays white under the ordered matrix.
  Fill24(image, 16, 16, [](int32_t, int32_t) { return RGB(255, 255, 255); });
  P->ConvertTo(2, ieOrdered);
  ASSERT_EQ(image.PixelFormat(), ie1g);
  EXPECT_EQ(SetBits(image), 256);
  // Requests for 0 or 1 colours are not refused: they go to 1 bit just like a request for 2.
  for (int32_t n : {0, 1}) {
    Fill24(image, 5, 1, [](int32_t x, int32_t) { return RGB(uint8_t(x * 60), 0, 0); });
    P->ConvertTo(n, ieThreshold);
    EXPECT_EQ(image.PixelFormat(), ie1g) << n;
  }
}

TEST_F(Proc, ConvertToPaletteGrowsAShortPalette) {
  std::mt19937 rng(11);
  Fill24(image, 20, 20, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  std::vector<TRGB> pal(3);
  // The palette is both input and output: three entries are too few for 64 colours, so the call
  // enlarges the caller's vector.
  P->ConvertToPalette(64, pal, ieThreshold);
  ASSERT_EQ(pal.size(), 64u);
  EXPECT_LE(P->CalcImageNumColors(), 64);
  std::vector<TRGB> two;
  P->ConvertToPalette(2, two, ieThreshold);
  ASSERT_EQ(two.size(), 2u);
  // For two colours the palette is filled to match the 1-bit image, with white at index 1.
  EXPECT_EQ(two[1].r, 255);
  EXPECT_EQ(image.PixelFormat(), ie1g);
  // 0 colours: nothing at all.
  Fill24(image, 3, 3, [](int32_t, int32_t) { return RGB(1, 2, 3); });
  finished = 0;
  std::vector<TRGB> none;
  // Unlike ConvertTo(0), which yields a 1-bit picture, a palette of 0 colours is a complete no-op:
  // the format stays, the vector stays empty and no end of work is reported.
  P->ConvertToPalette(0, none, ieThreshold);
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(image.PixelFormat(), ie24RGB);
}

TEST_F(Proc, ThresholdsAndOneBitExpansion) {
  struct Case {
    uint8_t gray;
    int32_t threshold;
    bool set;
  };
  // The comparison is inclusive: gray 128 at threshold 128 is set, 127 is not. Under the negative
  // thresholds the flat pictures tried here, at 0, 200 and 77, come out entirely white.
  for (const Case& c : std::vector<Case>{{127, 128, false}, {128, 128, true}, {0, -2, true}, {200, -2, true}, {77, -1, true}}) {
    Fill24(image, 3, 2, [&](int32_t, int32_t) { return RGB(c.gray, c.gray, c.gray); });
    TIEBitmap out;
    ASSERT_TRUE(out.Allocate(3, 2, ie1g));
    ThresholdTo1Bit(&image, &out, c.threshold);
    EXPECT_EQ(SetBits(out), c.set ? 6 : 0) << int(c.gray) << " at " << c.threshold;
  }
  // A 10-pixel row: one whole byte and two pixels of the next.
  TIEBitmap bw;
  FromText(bw, {"#.#.#.#.##", "..........", "##########"});
  image.Assign(&bw);
  finished = 0;
  P->ConvertTo24Bit();
  ASSERT_EQ(image.PixelFormat(), ie24RGB);
  EXPECT_EQ(finished, 1);
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(image.GetPixels_ie24RGB(x, 0).g, (x % 2 == 0 || x >= 8) ? 255 : 0) << x;
    EXPECT_EQ(image.GetPixels_ie24RGB(x, 2).b, 255);
  }
  uint8_t row[30] = {};
  // The highest bit is the leftmost pixel. 0xA5 is 10100101, so pixel 0 is set and pixel 1, at
  // row[3], is clear; the top two bits of 0xC0 are pixels 8 and 9, and pixel 9 starts at row[27].
  const uint8_t bits[2] = {0xA5, 0xC0};
  Expand1BitRowTo24(bits, row, 10);
  EXPECT_EQ(row[0], 255);
  EXPECT_EQ(row[3], 0);
  EXPECT_EQ(row[27], 255);
  // Not 1-bit: nothing, not even the end of work.
  finished = 0;
  const auto before = Bytes(image);
  P->ConvertTo24Bit();
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(Bytes(image), before);
}

TEST_F(Proc, ErrorDiffusionOfALargePictureAgreesWithThePlainSearch) {
  // Large pictures take their nearest entries from a sorted search: every index must be
  // the one the plain search gives the diffused colour.
  std::mt19937 rng(17);
  Fill24(image, 640, 480, [&](int32_t x, int32_t y) {
    return RGB(uint8_t((x * 7 + rng() % 31) & 255), uint8_t((y * 5 + rng() % 23) & 255), uint8_t((x ^ y) & 255));
  });
  TIEBitmap out;
  ASSERT_TRUE(DitherToPaletteFS(&image, &out, 97));
  ASSERT_EQ(out.PixelFormat(), ie8p);
  // The oracle uses the palette the dithering chose, read back from the output, so just the choice
  // of indices is under test.
  std::vector<TRGB> pal(97);
  for (int32_t i = 0; i < 97; ++i) pal[size_t(i)] = out.GetPalette(i);
  const int32_t W = 640, H = 480;
  // Two rows of working colours: cur already holds the error pushed into it, next collects the
  // error for the row below.
  std::vector<std::array<int32_t, 3>> cur(W), next(W);
  auto load = [&](std::vector<std::array<int32_t, 3>>& b, int32_t y) {
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = image.GetPixels_ie24RGB(x, y);
      b[size_t(x)] = {c.r, c.g, c.b};
    }
  };
  load(cur, 0);
  load(next, 1);
  int64_t wrong = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const auto& v = cur[size_t(x)];
      const int32_t idx = NearestPaletteIndex(pal.data(), 97, RGB(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])));
      // Mismatches are counted, not reported singly, as there are 307200 pixels. The error below
      // is computed from the oracle's own index, so one wrong index in the output does not upset
      // the pixels that follow.
      wrong += out.GetPixels_ie8(x, y) != idx;
      const int32_t pc[3] = {pal[size_t(idx)].r, pal[size_t(idx)].g, pal[size_t(idx)].b};
      for (int c = 0; c < 3; ++c) {
        // The shares use integer division, which truncates towards zero. An error of 10 hands on 4
        // to the right and 1, 3 and 0 below, 8 in total; the rest is dropped. Rounding or carrying
        // the remainder would change later indices.
        const int32_t e = v[size_t(c)] - pc[c];
        // The clamp follows each single addition, not the sum of them, so the order in which
        // pixels are visited matters. It also keeps the working values within 0..255, so the
        // uint8_t casts in the search lose nothing.
        auto add = [](int32_t& t, int32_t d) { t = std::clamp(t + d, 0, 255); };
        if (x + 1 < W) add(cur[size_t(x + 1)][size_t(c)], e * 7 / 16);
        if (y + 1 < H) {
          if (x >= 1) add(next[size_t(x - 1)][size_t(c)], e * 3 / 16);
          add(next[size_t(x)][size_t(c)], e * 5 / 16);
          if (x + 1 < W) add(next[size_t(x + 1)][size_t(c)], e / 16);
        }
      }
    }
    // The swap must come before the load: the row that has collected error becomes the current
    // one, and the used row is refilled with the plain pixels of y + 2. On the last row next is
    // stale, but nothing reads or writes it.
    std::swap(cur, next);
    if (y + 2 < H) load(next, y + 2);
  }
  EXPECT_EQ(wrong, 0);
  // Ties go to the first entry.
  const TRGB two[3] = {RGB(10, 0, 0), RGB(0, 0, 10), RGB(10, 0, 0)};
  // The query is at squared distance 50 from each of the three entries, so the lowest index must
  // win. Entry 2 repeats entry 0 to catch a search that keeps the last match.
  EXPECT_EQ(NearestPaletteIndex(two, 3, RGB(5, 0, 5)), 0);
  // With a count of 0 the answer is still 0, which is then not the index of a usable entry.
  EXPECT_EQ(NearestPaletteIndex(two, 0, RGB(5, 0, 5)), 0);
}

TEST_F(Proc, PlatformBitmapsKeepTheirLayouts) {
  // A platform bitmap has no paletted form: the dithered colours come back as 24 bits.
  TBitmap platform;
  ASSERT_TRUE(platform.SetBitCount(24));
  ASSERT_TRUE(platform.SetSize(50, 40));
  std::mt19937 rng(21);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 150; ++x) platform.ScanLine(y)[x] = uint8_t(rng());
  // The processor works on the platform bitmap itself, so the changes of format are checked
  // directly on it.
  auto p = TImagingProc::CreateFromBitmap(&platform);
  p->ConvertTo(16, ieDithering);
  EXPECT_EQ(platform.BitCount(), 24);
  EXPECT_LE(p->CalcImageNumColors(), 16);
  // To 1 bit and back: the 1-bit platform bitmap expands to black and white.
  p->ConvertTo(2, ieThreshold);
  ASSERT_EQ(platform.BitCount(), 1);
  // The leftmost pixel is the top bit of the first byte. It is remembered here because the
  // expansion replaces the storage it is read from.
  const bool first = (platform.ScanLine(0)[0] & 0x80) != 0;
  p->ConvertTo24Bit();
  ASSERT_EQ(platform.BitCount(), 24);
  EXPECT_EQ(platform.ScanLine(0)[0], first ? 255 : 0);
  EXPECT_LE(p->CalcImageNumColors(), 2);
  // The format change of platform storage shares the kernels: white stays white.
  TBitmap white;
  ASSERT_TRUE(white.SetBitCount(24));
  ASSERT_TRUE(white.SetSize(16, 8));
  for (int32_t y = 0; y < 8; ++y) std::memset(white.ScanLine(y), 255, 48);
  TIEBitmap view;
  view.EncapsulateTBitmap(&white, false);
  view.DefaultDitherMethod = ieOrdered;
  // The wrapper changes the format of the TBitmap it encloses, so the new bit count shows in
  // white. All 16 x 8 = 128 pixels must be set, even though the ordered matrix varies the
  // threshold from pixel to pixel.
  view.SetPixelFormat(ie1g);
  ASSERT_EQ(white.BitCount(), 1);
  EXPECT_EQ(SetBits(view), 128);
  view.SetPixelFormat(ie24RGB);
  ASSERT_EQ(white.BitCount(), 24);
  EXPECT_EQ(white.ScanLine(7)[47], 255);
}

// ---- black and white ---------------------------------------------------------------------------

TEST_F(Proc, ErrorDiffusionOfFlatGrays) {
  for (uint8_t v : {uint8_t(128), uint8_t(127), uint8_t(0), uint8_t(255)}) {
    Fill24(image, 20, 10, [&](int32_t, int32_t) { return RGB(v, v, v); });
    P->ConvertToBW_FloydSteinberg();
    ASSERT_EQ(image.PixelFormat(), ie1g);
    // The first pixel has received no error yet, so it shows the bare threshold: set from 128
    // upwards.
    EXPECT_EQ(image.GetPixels_ie1g(0, 0), v >= 128) << int(v);
    const int64_t n = SetBits(image);
    // Half of the 200 pixels should be set for the middle grays: 128 / 255 x 200 is about 100.4. A
    // slack of 3 allows for error lost at the borders and in rounding. Pure black and white leave
    // no error, so their counts must be exact.
    const double want = v == 0 ? 0 : v == 255 ? 200 : 100, slack = v == 0 || v == 255 ? 0 : 3;
    EXPECT_NEAR(double(n), want, slack) << int(v);
  }
}

TEST_F(Proc, LocalThresholdOfFlatImagesAndEmptyWindows) {
  struct Case {
    int32_t win, offset;
    TIEThreshMode mode;
    int64_t set;
  };
  // In a flat picture the mean, the median and the middle of minimum and maximum are all 60. A
  // pixel is white when it is at least that value minus the offset: 60 >= 60 sets all 48 pixels,
  // while offset -1 asks for 61 and sets none.
  for (const Case& c : std::vector<Case>{{5, 0, ietMean, 48}, {5, -1, ietMean, 0}, {4, 0, ietMedian, 48},
                                         {4, -3, ietMedian, 0}, {7, 0, ietMeanMinMax, 48}, {7, -1, ietMeanMinMax, 0},
                                         {1000000, 0, ietMedian, 48}}) {
    Fill24(image, 8, 6, [](int32_t, int32_t) { return RGB(60, 60, 60); });
    P->ConvertToBWLocalThreshold(c.win, c.mode, c.offset);
    ASSERT_EQ(image.PixelFormat(), ie1g);
    EXPECT_EQ(SetBits(image), c.set) << c.win << " " << c.offset;
  }
  std::mt19937 rng(5);
  Fill24(image, 9, 9, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  // An offset of 255 pushes the limit to 0 or below, so the 9 x 9 pixels all become white whatever
  // their windows hold.
  P->ConvertToBWLocalThreshold(6, ietMedian, 255);
  EXPECT_EQ(SetBits(image), 81);
  // Windows below 2 pixels hold no pixel: the picture stays as it was, and the processor
  // tells its caller the operation was refused.
  EXPECT_FALSE(P->Refused());
  for (int32_t win : {1, 0, -5}) {
    Fill24(image, 9, 9, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
    const auto before = Bytes(image);
    for (TIEThreshMode m : {ietMean, ietMedian, ietMeanMinMax}) {
      // Cleared before each mode, so that a refusal left over from the previous call cannot
      // satisfy the check. The picture is not redrawn, since a refused call must leave it alone.
      P->ClearRefused();
      P->ConvertToBWLocalThreshold(win, m, 0);
      EXPECT_TRUE(P->Refused()) << win;
    }
    EXPECT_EQ(image.PixelFormat(), ie24RGB) << win;
    EXPECT_EQ(Bytes(image), before) << win;
  }
  P->ClearRefused();
  // 2 is the smallest window that is accepted.
  P->ConvertToBWLocalThreshold(2, ietMean, 0);
  EXPECT_FALSE(P->Refused());
}

TEST_F(Proc, LocalMedianThresholdEqualsTheSortedWindow) {
  // The sliding histograms against each pixel's window sorted afresh (its middle element found
  // by selection, once for both offsets): short and tall windows (the two ways columns
  // enter), odd and even sizes, windows as large as the picture and larger, on a noisy
  // picture and on one of few levels (many equal values).
  std::mt19937 rng(129);
  for (int levels : {256, 3}) {
    TIEBitmap src;
    Fill24(src, 47, 29, [&](int32_t x, int32_t y) {
      const int v = levels == 256 ? int(rng() % 256) : int(((x * 7 + y * 3) / 11 + rng() % 2) % levels) * 100;
      return RGB(uint8_t(v), uint8_t(255 - v), uint8_t(v / 2));
    });
    TIEBitmap gray;
    ASSERT_TRUE(gray.Allocate(47, 29, ie8g));
    // The oracle takes its gray levels from the ordinary format conversion, so the test also
    // requires the threshold to work on those same levels.
    gray.CopyAndConvertFormat(&src);
    // Sizes 57 and 58 straddle the point where the window covers all 29 rows from any pixel: with
    // 57 the half size is 28, and the bottom row still misses row 0. From 94 on, all 47 columns
    // are covered as well.
    for (int32_t win : {2, 3, 4, 5, 8, 15, 32, 33, 34, 35, 57, 58, 94, 95, 1000}) {
      // The window's median at each pixel: the element a full sort would put in the middle.
      const int32_t h = win / 2;
      std::vector<int> median(size_t(47 * 29));
      std::vector<uint8_t> v;
      for (int32_t y = 0; y < 29; ++y)
        for (int32_t x = 0; x < 47; ++x) {
          v.clear();
          for (int32_t yy = std::max(y - h + 1, 0); yy <= std::min(y + h, 28); ++yy)
            for (int32_t xx = std::max(x - h + 1, 0); xx <= std::min(x + h, 46); ++xx)
              v.push_back(gray.ScanLine(yy)[xx]);
          // For an even count this picks the upper of the two middle values: with 4 pixels, index
          // 2, the third smallest. The list is not empty, since h is at least 1 and the window
          // contains the pixel itself.
          std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
          median[size_t(y * 47 + x)] = v[v.size() / 2];
        }
      for (int32_t offset : {0, 9}) {
        SCOPED_TRACE(::testing::Message() << "levels " << levels << " window " << win << " offset " << offset);
        image.Assign(&src);
        P->ConvertToBWLocalThreshold(win, ietMedian, offset);
        ASSERT_EQ(image.PixelFormat(), ie1g);
        int bad = 0;
        for (int32_t y = 0; y < 29; ++y)
          for (int32_t x = 0; x < 47; ++x) {
            const bool white = int(gray.ScanLine(y)[x]) >= median[size_t(y * 47 + x)] - offset;
            bad += white != image.GetPixels_ie1g(x, y);
          }
        EXPECT_EQ(bad, 0);
      }
    }
  }
}

// ---- 1-bit cleaning ----------------------------------------------------------------------------

TEST_F(Proc, RemoveNoiseSpecksLinesAndFrame) {
  struct Case {
    const char* name;
    int32_t iterations;
    bool invert;
    std::vector<std::string> in, out;
  };
  // The expected pictures pin the order of the passes: the first clears isolated white pixels, the
  // second fills isolated black ones, and invert puts the filling first. Pixels on the outermost
  // rows and columns stay as they are, so a 2 x 2 picture, being all frame, cannot change.
  const std::vector<Case> cases = {
      {"white speck, one pass", 1, false, {".....", ".....", "..#..", ".....", "....."},
       {".....", ".....", ".....", ".....", "....."}},
      {"black speck needs the on pass", 1, false, {"#####", "#####", "##.##", "#####", "#####"},
       {"#####", "#####", "##.##", "#####", "#####"}},
      {"black speck, two passes", 2, false, {"#####", "#####", "##.##", "#####", "#####"},
       {"#####", "#####", "#####", "#####", "#####"}},
      {"inverted black speck", 1, true, {"#####", "#####", "##.##", "#####", "#####"},
       {"#####", "#####", "#####", "#####", "#####"}},
      {"line survives", 10, false, {"......", "......", "######", "......", "......"},
       {"......", "......", "######", "......", "......"}},
      {"frame untouched", 10, false, {"#...#", ".....", ".....", ".....", "#...#"},
       {"#...#", ".....", ".....", ".....", "#...#"}},
      {"too small", 10, false, {"#.", ".#"}, {"#.", ".#"}},
  };
  for (const Case& c : cases) {
    FromText(image, c.in);
    P->RemoveNoise(c.iterations, c.invert);
    EXPECT_EQ(ToText(image), c.out) << c.name;
  }
}

// ---- morphology --------------------------------------------------------------------------------

TEST_F(Proc, MaximumMinimumOpeningClosing) {
  FromText(image, {".......", ".......", ".......", "...#...", ".......", ".......", "......."});
  // Radius 1 means a 3 x 3 window, so the single set pixel grows into a 3 x 3 block.
  P->Maximum(1);
  EXPECT_EQ(ToText(image), (std::vector<std::string>{".......", ".......", "..###..", "..###..", "..###..",
                                                     ".......", "......."}));
  // The minimum keeps a pixel when its whole window is set, which holds just for the centre of the
  // block, so it undoes the maximum above.
  P->Minimum(1);
  EXPECT_EQ(ToText(image), (std::vector<std::string>{".......", ".......", ".......", "...#...", ".......",
                                                     ".......", "......."}));
  P->Opening(1);  // a speck smaller than the window goes
  EXPECT_EQ(SetBits(image), 0);
  FromText(image, {"#######", "#######", "#######", "###.###", "#######", "#######", "#######"});
  P->Closing(1);  // a hole smaller than the window is filled
  EXPECT_EQ(SetBits(image), 49);
  // Two neighbours of equal gray, different colour: the first in scan order wins.
  Fill24(image, 3, 1, [](int32_t x, int32_t) { return x == 0 ? RGB(200, 0, 0) : x == 1 ? RGB(0, 0, 0) : RGB(200, 0, 1); });
  // The tie below depends on this: both grays come to 42, as 200 x 21 div 100 is 42 and one unit
  // of blue vanishes in the division.
  ASSERT_EQ(TRGBToGray(RGB(200, 0, 0)), TRGBToGray(RGB(200, 0, 1)));
  P->Maximum(1);
  // The window of the middle pixel covers all three pixels; blue 0 shows that the colour was taken
  // from pixel 0, not from pixel 2.
  EXPECT_EQ(image.GetPixels_ie24RGB(1, 0).b, 0);
  EXPECT_EQ(image.GetPixels_ie24RGB(2, 0).b, 1);  // its window starts at itself
  // A negative radius selects every pixel itself.
  std::mt19937 rng(9);
  Fill24(image, 6, 4, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
  const auto before = Bytes(image);
  P->Maximum(-1);
  EXPECT_EQ(Bytes(image), before);
}

// ---- bad sizes ---------------------------------------------------------------------------------

TEST_F(Proc, EveryOperationOnTinyImagesAndHugeRadii) {
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{0, 0}, {1, 1}, {1, 17}, {17, 1}, {2, 2}};
  // Each entry is one call at the edge of its range: colour counts on both sides of the limits, a
  // palette shorter than asked for, an inverted equalisation range, and radii where adding to
  // INT32_MAX would overflow.
  const std::vector<std::function<void(TImagingProc&)>> ops = {
      [](TImagingProc& p) { p.ConvertTo(0); },
      [](TImagingProc& p) { p.ConvertTo(1); },
      [](TImagingProc& p) { p.ConvertTo(3, ieDithering); },
      [](TImagingProc& p) { p.ConvertTo(256, ieDithering); },
      [](TImagingProc& p) { p.ConvertTo(1024); },
      [](TImagingProc& p) { p.ConvertTo(1025); },
      [](TImagingProc& p) {
        std::vector<TRGB> pal(1);
        p.ConvertToPalette(200, pal);
      },
      [](TImagingProc& p) { p.ConvertToBWOrdered(); },
      [](TImagingProc& p) { p.ConvertToBWThreshold(-2); },
      [](TImagingProc& p) { p.ConvertToBW_FloydSteinberg(); },
      [](TImagingProc& p) { p.ConvertToBWLocalThreshold(INT32_MAX, ietMean, 0); },
      [](TImagingProc& p) { p.ConvertToBWLocalThreshold(INT32_MAX, ietMedian, 0); },
      [](TImagingProc& p) { p.ConvertToBWLocalThreshold(INT32_MAX, ietMeanMinMax, 0); },
      [](TImagingProc& p) { p.HistAutoEqualize(); },
      [](TImagingProc& p) { p.HistEqualize(RGB(255, 255, 255), RGB(0, 0, 0)); },
      [](TImagingProc& p) { p.CalcStdDev(); },
      [](TImagingProc& p) { p.CalcAverageRGB(); },
      [](TImagingProc& p) { p.CalcImageNumColors(); },
      [](TImagingProc& p) {
        std::vector<TRGB> pal;
        p.CalcImagePalette(pal, 1024);
      },
      [](TImagingProc& p) { p.Maximum(INT32_MAX); },
      [](TImagingProc& p) { p.Closing(INT32_MAX); },
      [](TImagingProc& p) { p.RemoveNoise(INT32_MAX, true); },
  };
  std::mt19937 rng(13);
  for (const auto& [w, h] : sizes)
    for (size_t i = 0; i < ops.size(); ++i) {
      TIEBitmap b;
      // For the size 0 x 0 the bitmap is left unallocated, so the operations also meet an image
      // without any rows.
      if (w > 0) Fill24(b, w, h, [&](int32_t, int32_t) { return RGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())); });
      // A new bitmap and processor for each operation, because many of them change the pixel
      // format and would alter the input of the next.
      auto p = TImagingProc::CreateFromBitmap(&b);
      ops[i](*p);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " op " + std::to_string(i));
      EXPECT_EQ(b.Width(), w);
      EXPECT_EQ(b.Height(), h);
    }
  // A radius or window far beyond the image covers the image (and costs no more than it).
  Fill24(image, 300, 200, [&](int32_t x, int32_t) { return x == 7 ? RGB(255, 255, 255) : RGB(0, 0, 0); });
  // The white column at x = 7 lies in the window of every pixel, so the whole picture turns white:
  // one colour, up to the far corner.
  P->Maximum(1 << 30);
  EXPECT_EQ(P->CalcImageNumColors(), 1);
  EXPECT_EQ(image.GetPixels_ie24RGB(299, 199).r, 255);
  // The picture is now flat white, so each pixel equals its median, and the inclusive comparison
  // sets all 60000 of them.
  P->ConvertToBWLocalThreshold(1 << 30, ietMedian, 0);
  EXPECT_EQ(SetBits(image), 300 * 200);
}

}  // namespace

}  // namespace imaging_proc_color_test
