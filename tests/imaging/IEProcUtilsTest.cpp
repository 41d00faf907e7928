// The numeric, colour and kernel routines: the cases their definitions pin, tables of
// edge values, and the colour spaces against Python's colorsys and a direct HSV model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "imaging/core/proc/IEProcUtils.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_proc_utils_test {

// Calls small numeric helpers, colour conversions and resampling kernels directly and compares the
// results with values worked out by hand, including edges such as NaN, reversed bounds and empty
// palettes. The colour space sweep works differently: it writes the program's own conversions to a
// text file and lets a Python script judge them through its exit status. The tagged line format of
// that file is therefore a contract between the C++ loops and the script.
TEST(IEProcUtils, Numbers) {
  struct {
    double x;
    int32_t ceil, floor;
  } cases[] = {{2.0, 2, 2},   {2.1, 3, 2},   {-2.5, -2, -3}, {2.9, 3, 2}, {-1.5, -1, -2},
               {0.0, 0, 0},   {-0.0, 0, 0},  {1e300, INT32_MAX, INT32_MAX}, {-1e300, INT32_MIN, INT32_MIN},
               {std::nan(""), 0, 0}};
  for (auto& c : cases) {
    EXPECT_EQ(CeilToInt(c.x), c.ceil) << c.x;
    EXPECT_EQ(FloorToInt(c.x), c.floor) << c.x;
  }
  // The arguments are value, low, high. With the bounds reversed the low one wins: 5 against low
  // 10 and high 0 gives 10, so clamping in the other order, which would give 0, fails here.
  EXPECT_EQ(ClampInteger(5, 10, 0), 10);
  EXPECT_EQ(ClampInteger(5, 0, 10), 5);
  EXPECT_EQ(ClampInteger(15, 0, 10), 10);
  EXPECT_EQ(ClampWord(70000), 65535);
  EXPECT_EQ(ClampWord(-1), 0);
  EXPECT_EQ(ClampByte(256), 255);
  EXPECT_EQ(ClampByte(-3), 0);
  // Ties give the second argument: tell them apart by the sign of zero.
  EXPECT_TRUE(std::signbit(MinOfDouble(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(MaxOfDouble(0.0, -0.0)));
  // The top bit is set in the first argument, so a signed comparison would take it for a negative
  // number and return it instead of 1.
  EXPECT_EQ(MinOfUInt64(0x8000000000000000ull, 1), 1u);
  EXPECT_EQ(MaxOfInt64(INT64_MIN, -1), -1);
  int32_t x1 = 5, y1 = 1, x2 = 2, y2 = 7;
  // The two axes are ordered independently: x is swapped from 5, 2 to 2, 5 while y is already in
  // order and must stay as it is.
  OrderRectCoords(x1, y1, x2, y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 5);
  EXPECT_EQ(y1, 1);
  EXPECT_EQ(y2, 7);
}

TEST(IEProcUtils, ColoursAndPalette) {
  EXPECT_EQ(TRGBToColor(MakeRGB(1, 2, 3)), 0x030201);
  EXPECT_EQ(ColorToTRGB(0x030201), MakeRGB(1, 2, 3));
  // A system colour resolves through the fixed scheme (15: button face 240, 240, 240).
  EXPECT_EQ(ColorToTRGB(TColor(0xFF00000F)), MakeRGB(240, 240, 240));
  const TRGBA a = ColorToTRGBA(0x0000FF, 7);
  EXPECT_EQ(a.r, 255);
  EXPECT_EQ(a.a, 7);
  uint32_t packed;
  // Copying the bytes pins the memory layout as well as the field values: blue, green, red, alpha
  // from the lowest address, which a little-endian machine reads as alpha in the top byte.
  std::memcpy(&packed, &a, 4);
  EXPECT_EQ(packed, 0x07FF0000u);  // 0xAARRGGBB
  EXPECT_EQ(TRGBToGray(MakeRGB(255, 0, 0)), 53);

  // For grey 25, entries 1 and 2 are both 5 away on each channel, so the lower index must win
  // although the palette is not sorted by brightness.
  const TRGB pal[] = {MakeRGB(10, 10, 10), MakeRGB(30, 30, 30), MakeRGB(20, 20, 20)};
  EXPECT_EQ(FindNearestPaletteColor(pal, 3, MakeRGB(25, 25, 25)), 1);  // 15 vs 15: the first of the tie
  EXPECT_EQ(FindNearestPaletteColor(pal, 3, MakeRGB(21, 20, 20)), 2);
  // An empty or null palette also answers 0, so a caller cannot tell that from a real match on
  // entry 0.
  EXPECT_EQ(FindNearestPaletteColor(pal, 0, MakeRGB(21, 20, 20)), 0);
  EXPECT_EQ(FindNearestPaletteColor(nullptr, 5, MakeRGB(21, 20, 20)), 0);
  std::vector<TRGB> v(pal, pal + 3);
  EXPECT_EQ(FindNearestPaletteColor(v, 99, MakeRGB(255, 255, 255)), 1);  // Count capped at the entries
}

TEST(IEProcUtils, ColourSpacePinnedCases) {
  int32_t h, s, v;
  RGBToHSV(MakeRGB(255, 0, 0), h, s, v);
  EXPECT_EQ((std::array{h, s, v}), (std::array{0, 99, 99}));
  // S and V run from 0 to 99, and V is rounded: 128 * 99 / 255 is 49.69, which gives 50 where
  // truncation would give 49.
  RGBToHSV(MakeRGB(128, 128, 128), h, s, v);
  EXPECT_EQ((std::array{h, s, v}), (std::array{0, 0, 50}));
  TRGB c;
  HSVToRGB(c, 0, 99, 99);
  EXPECT_EQ(c, MakeRGB(255, 0, 0));
  // Far outside the range: no out-of-range sector; whatever hue comes out, a colour of
  // S = V = 50 has its largest channel at V (50 / 99 of 255: 129) and its smallest at
  // V - S * V div 99 = 25 (64).
  for (int32_t hue : {-100000, 100000, INT32_MIN, INT32_MAX}) {
    // The colour is preset to small values so that a conversion which returned without writing its
    // result would show a largest channel of 3 and fail.
    c = MakeRGB(1, 2, 3);
    HSVToRGB(c, hue, 50, 50);
    EXPECT_EQ(std::max({c.r, c.g, c.b}), 129) << hue;
    EXPECT_EQ(std::min({c.r, c.g, c.b}), 64) << hue;
  }
  double H, S, L;
  // Hue, saturation and lightness are fractions here, not the integers of the HSV pair: blue sits
  // at 240 of 360 degrees, hence 2 / 3.
  RGBToHSL(MakeRGB(0, 0, 255), H, S, L);
  EXPECT_DOUBLE_EQ(H, 2.0 / 3);
  EXPECT_DOUBLE_EQ(S, 1);
  EXPECT_DOUBLE_EQ(L, 0.5);
  EXPECT_EQ(HSLToRGB(2.0 / 3, 1, 0.5), MakeRGB(0, 0, 255));
  // NaN and huge arguments clamp instead of converting out of range.
  EXPECT_EQ(HSLToRGB(std::nan(""), std::nan(""), std::nan("")), MakeRGB(0, 0, 0));
  EXPECT_EQ(HSLToRGB(0, 0, 1e300), MakeRGB(255, 255, 255));
}

TEST(IEProcUtils, ColourSpacesAgainstColorsys) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "cs.txt").string();
  {
    std::ofstream out(path);
    // Seventeen significant digits let a double survive the trip through text, so the script sees
    // the same values the program computed.
    out.precision(17);
    for (int r = 0; r < 256; r += 15)
      for (int g = 0; g < 256; g += 17)
        for (int b = 0; b < 256; b += 5) {
          double H, S, L;
          RGBToHSL(MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)), H, S, L);
          out << "L " << r << ' ' << g << ' ' << b << ' ' << H << ' ' << S << ' ' << L << '\n';
          int32_t h, s, v;
          RGBToHSV(MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)), h, s, v);
          out << "V " << r << ' ' << g << ' ' << b << ' ' << h << ' ' << s << ' ' << v << '\n';
        }
    for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 20; ++j)
        for (int k = 0; k <= 20; ++k) {
          const double h = i / 40.0, s = j / 20.0, l = k / 20.0;
          const TRGB c = HSLToRGB(h, s, l);
          out << "R " << h << ' ' << s << ' ' << l << ' ' << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b) << '\n';
        }
    // Hue, saturation and value start below and end above their ranges, so the script has to agree
    // on how out-of-range input is treated too.
    for (int h = -30; h < 400; h += 7)
      for (int s = -5; s <= 105; s += 11)
        for (int v = -5; v <= 105; v += 13) {
          TRGB c;
          HSVToRGB(c, h, s, v);
          out << "W " << h << ' ' << s << ' ' << v << ' ' << int(c.r) << ' ' << int(c.g) << ' ' << int(c.b) << '\n';
        }
  }
  int status = 0;
  // The stream's block has ended by now, so the file is flushed and closed before the script reads
  // it. Standard error is merged in so that a failure message carries the script's traceback.
  const std::string msg = imagingtest::RunCommand(
      testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/proc_color_oracle.py " + path + " 2>&1",
      status);
  EXPECT_EQ(status, 0) << msg;
}

TEST(IEProcUtils, Kernels) {
  // The arguments sit on the joints and ends of the curves. The box is half open: -0.5 gives 0 and
  // 0.5 gives 1, so a point midway between two samples is counted once.
  struct {
    TResampleKernelFunc f;
    double x, want;
  } cases[] = {
      {TriangleFilter, 0.25, 0.75}, {TriangleFilter, -1, 0},      {HermiteFilter, 0.5, 0.5},
      {HermiteFilter, 1, 0},        {BellFilter, 0.25, 0.6875},   {BellFilter, -1, 0.125},
      {BellFilter, 1.5, 0},         {BSplineFilter, 0, 2.0 / 3},  {BSplineFilter, 1, 1.0 / 6},
      {BSplineFilter, -2, 0},       {Lanczos3Filter, 0, 1},       {Lanczos3Filter, 3, 0},
      {MitchellFilter, 0, 16.0 / 18}, {MitchellFilter, 1, 1.0 / 18}, {MitchellFilter, 2, 0},
      {BoxFilter, -0.5, 0},         {BoxFilter, 0.5, 1},          {BoxFilter, 0, 1},
      {LinearFilter, -1, 0},        {LinearFilter, -0.25, 0.75},  {LinearFilter, 0.25, 0.75},
      {LinearFilter, 1, 0},         {SincFunction, 0, 1},         {SincFunction, 0.5, 2 / M_PI},
  };
  for (auto& c : cases) EXPECT_NEAR(c.f(c.x), c.want, 1e-12) << c.x;
  EXPECT_NEAR(Lanczos3Filter(1.5), SincFunction(1.5) * SincFunction(0.5), 1e-15);
  // Width is the distance from the centre that a caller has to scan. It may exceed the kernel's
  // support: the box has width 1 although the table above has it at 0 by -0.5.
  struct {
    TResampleFilter f;
    TResampleKernelFunc k;
    double w;
  } rows[] = {{rfTriangle, TriangleFilter, 1}, {rfHermite, HermiteFilter, 1}, {rfBell, BellFilter, 1.5},
              {rfBSpline, BSplineFilter, 2},   {rfLanczos3, Lanczos3Filter, 3}, {rfMitchell, MitchellFilter, 2},
              {rfNearest, BoxFilter, 1},       {rfLinear, LinearFilter, 1}};
  for (auto& r : rows) {
    const TResampleFilterRow* row = FindResampleFilter(r.f);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Filter, r.k);
    EXPECT_EQ(row->Width, r.w);
  }
  // Filters without a kernel row give null, so callers must test the result before using it.
  EXPECT_EQ(FindResampleFilter(rfNone), nullptr);
  EXPECT_EQ(FindResampleFilter(rfBicubic), nullptr);
}

}  // namespace ie_proc_utils_test
