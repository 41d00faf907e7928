/*
 * Pins down the results of the raster arithmetic at its edges: wrapping rules, rounding,
 * fixed-point conversion, span clipping, and rectangle and point helpers. Most expectations are
 * literal values worked out by hand, and the power-of-two wrap forms are also compared with the
 * plain ones over a range of inputs. Ties, empty ranges and the limits of int32_t get the most
 * attention, because there the rounding and overflow rules differ from function to function.
 */
#include <gtest/gtest.h>

#include <climits>

#include "framework/SysUtils.h"
#include "raster/Raster32.Math.h"
#include "raster/Raster32.Types.h"

namespace math_test {

namespace {

// All edge rules share one signature, so a single table can drive them; Name only labels a
// failure.
struct TWrapCase {
  const char* Name;
  TWrapProcEx Proc;
  int32_t V, Min, Max, Expected;
};

TEST(RasterMath, EdgeRules) {
  // Both bounds are inclusive, so 0..9 has length 10 and 25 wraps to 5. Mirroring repeats the edge
  // value and has period 20: 12 gives 19 - 12 = 7, and -3 gives 2. ConstrainRange accepts its
  // bounds in either order, ClampToRange does not. The last row spans 2^32 values, a length that
  // does not fit in 32 bits.
  const TWrapCase cases[] = {
      {"WrapRange", WrapRange, -1, 0, 9, 9},       {"WrapRange", WrapRange, 10, 0, 9, 0},
      {"WrapRange", WrapRange, 25, 0, 9, 5},       {"WrapRange", WrapRange, -11, 0, 9, 9},
      {"WrapRange", WrapRange, -5, -4, 3, 3},      {"WrapRange", WrapRange, 5, 5, 5, 5},
      {"MirrorRange", MirrorRange, -1, 0, 9, 0},   {"MirrorRange", MirrorRange, 10, 0, 9, 9},
      {"MirrorRange", MirrorRange, 12, 0, 9, 7},   {"MirrorRange", MirrorRange, 20, 0, 9, 0},
      {"MirrorRange", MirrorRange, -3, 0, 9, 2},   {"MirrorRange", MirrorRange, 4, 0, 9, 4},
      {"ClampToRange", ClampToRange, 12, 0, 9, 9}, {"ClampToRange", ClampToRange, -3, 0, 9, 0},
      {"ClampToRange", ClampToRange, 5, 9, 0, 0},  // Max is tested first
      {"ConstrainRange", ConstrainRange, 12, 9, 0, 9}, {"ConstrainRange", ConstrainRange, -2, 9, 0, 0},
      {"WrapRangePow2", WrapRangePow2, -1, 0, 7, 7},   {"WrapRangePow2", WrapRangePow2, 9, 0, 7, 1},
      {"WrapRangePow2", WrapRangePow2, 9, 8, 15, 9},   {"MirrorRangePow2", MirrorRangePow2, 8, 0, 7, 7},
      {"MirrorRangePow2", MirrorRangePow2, 9, 0, 7, 6}, {"MirrorRangePow2", MirrorRangePow2, -1, 0, 7, 0},
      {"MirrorRangePow2", MirrorRangePow2, 16, 0, 7, 0},
      // An empty range has nothing to wrap to and must not divide by zero.
      {"WrapRange", WrapRange, 3, 0, -1, 0},       {"MirrorRange", MirrorRange, 3, 0, -1, 0},
      {"WrapRange", WrapRange, INT_MIN, 0, 9, 2},  {"MirrorRange", MirrorRange, INT_MAX, INT_MIN, INT_MAX, INT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Proc(c.V, c.Min, c.Max), c.Expected) << c.Name << "(" << c.V << ", " << c.Min << ", " << c.Max << ")";
}

TEST(RasterMath, Pow2FormsAgreeWithPlainForms) {
  // The lower bound 3 is no multiple of the longer lengths, so an offset that is merely masked
  // would show. The values cover more than one mirror period of the longest range, 128.
  for (int32_t lo : {0, 3, 16})
    for (int32_t len : {1, 2, 8, 64})
      for (int32_t v = -200; v <= 200; ++v) {
        ASSERT_EQ(WrapRangePow2(v, lo, lo + len - 1), WrapRange(v, lo, lo + len - 1)) << v << " " << lo << " " << len;
        ASSERT_EQ(MirrorRangePow2(v, lo, lo + len - 1), MirrorRange(v, lo, lo + len - 1)) << v << " " << lo << " " << len;
      }
}

TEST(RasterMath, ChooseWrapProc) {
  EXPECT_EQ(ChooseWrapProc(wmRepeat, 0, 7), &WrapRangePow2);
  EXPECT_EQ(ChooseWrapProc(wmMirror, 0, 15), &MirrorRangePow2);
  EXPECT_EQ(ChooseWrapProc(wmRepeat, 0, 9), &WrapRange);
  // The length is 8, a power of two, but a negative Min still selects the plain form.
  EXPECT_EQ(ChooseWrapProc(wmRepeat, -4, 3), &WrapRange);
  EXPECT_EQ(ChooseWrapProc(wmMirror, 0, 9), &MirrorRange);
  EXPECT_EQ(ChooseWrapProc(wmClamp, 0, 7), &ClampToRange);
  // The length is 0, which a bare n & (n - 1) test would take for a power of two.
  EXPECT_EQ(ChooseWrapProc(wmRepeat, 5, 4), &WrapRange);  // Max < Min
  EXPECT_EQ(PlainWrapProc(wmRepeat), &WrapRange);
  EXPECT_EQ(PlainWrapProc(wmMirror), &MirrorRange);
  EXPECT_EQ(PlainWrapProc(wmClamp), &ClampToRange);
}

TEST(RasterMath, MulDivRound) {
  EXPECT_EQ(MulDivRound(5, 3, 2), 8);  // 7.5 rounds up
  // Halves round away from zero, so -7.5 gives -8.
  EXPECT_EQ(MulDivRound(-5, 3, 2), -8);
  EXPECT_EQ(MulDivRound(5, -3, -2), 8);
  EXPECT_EQ(MulDivRound(7, 1, 3), 2);  // 2.33
  EXPECT_EQ(MulDivRound(8, 1, 3), 3);  // 2.67
  // A zero divisor and an overflow both answer -1, which a caller cannot tell from a true quotient
  // of -1.
  EXPECT_EQ(MulDivRound(1, 1, 0), -1);
  EXPECT_EQ(MulDivRound(INT_MAX, INT_MAX, 1), -1);  // does not fit
  EXPECT_EQ(MulDivRound(INT_MIN, INT_MIN, INT_MIN), -1);
  // The product 10^10 needs 64 bits; the quotient 1428571428.57 rounds up.
  EXPECT_EQ(MulDivRound(100000, 100000, 7), 1428571429);
}

TEST(RasterMath, FixedPoint) {
  EXPECT_EQ(FixedToIntRound(0x00018000), 1);  // exactly one half rounds down
  EXPECT_EQ(FixedToIntRound(0x00018001), 2);
  EXPECT_EQ(FixedToIntCeil(0x00010001), 2);
  EXPECT_EQ(FixedToIntCeil(0x00010000), 1);
  // The smallest negative step, -1/65536, floors to -1 and not to 0.
  EXPECT_EQ(FixedToIntFloor(-1), -1);
  EXPECT_EQ(FixedToIntFloor(0x7FFFFFFF), 0x7FFF);
  EXPECT_EQ(IntToFixed(-3), -3 * 65536);
  EXPECT_EQ(FloatToFixed(1.5f), 0x18000);
  EXPECT_EQ(FloatToFixed(-0.25f), -0x4000);
  EXPECT_EQ(FloatToFixed(0.5f / 65536), 0);  // tie to even
  EXPECT_EQ(FloatToFixed(1.5f / 65536), 2);
  EXPECT_EQ(FixedMultiply(0x18000, 0x20000), 0x30000);
  EXPECT_EQ(FixedMultiply(-0x18000, 0x20000), -0x30000);
  EXPECT_EQ(FixedDivide(0x30000, 0x20000), 0x18000);
  // -65536 / 3 is -21845.33, cut to -21845, which is -0x5555.
  EXPECT_EQ(FixedDivide(-0x10000, 0x30000), -0x5555);  // truncates towards zero
  EXPECT_THROW(FixedDivide(1, 0), EArgumentOutOfRangeException);
  int32_t rem = 0;
  // The quotient truncates, so the remainder takes the sign of the dividend: -3 * 2 - 1 = -7.
  EXPECT_EQ(DivideWithRemainder(-7, 2, rem), -3);
  EXPECT_EQ(rem, -1);
  EXPECT_EQ(DivideWithRemainder(INT_MIN, -1, rem), INT_MIN);  // wraps instead of trapping
  EXPECT_EQ(rem, 0);
  EXPECT_THROW(DivideWithRemainder(1, 0, rem), EArgumentOutOfRangeException);
}

TEST(RasterMath, SmallMath) {
  float s, c;
  ComputeSinCos(0.5f, s, c);
  EXPECT_FLOAT_EQ(s, std::sin(0.5f));
  EXPECT_FLOAT_EQ(c, std::cos(0.5f));
  // The extra argument is a radius that multiplies both results.
  ComputeSinCos(0.5f, 3.0f, s, c);
  EXPECT_FLOAT_EQ(s, 3 * std::sin(0.5f));
  EXPECT_FLOAT_EQ(HypotSingle(3, 4), 5);
  EXPECT_EQ(HypotRounded(3, 4), 5);
  EXPECT_EQ(HypotRounded(1, 1), 1);
  EXPECT_EQ(HypotRounded(-5, 5), 7);
  float values[] = {1, 2, 3, 4.5f};
  // Sums in place, giving 1, 3, 6, 10.5.
  CumulativeSum(values, 4);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[3], 10.5f);
  CumulativeSum(values, 0);
}

TEST(RasterMath, ClipSpan) {
  // The ends arrive in reverse and come back ordered. The limit 5 is exclusive while the span's
  // ends are inclusive, so -3..8 becomes 0..4.
  int32_t a = 8, b = -3;
  EXPECT_TRUE(ClipSpan(a, b, 0, 5));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 4);
  a = 7;
  b = 9;
  EXPECT_FALSE(ClipSpan(a, b, 0, 5));
  a = 2;
  b = 3;
  // Taking 1 from this limit would overflow, so the empty range has to be recognised without doing
  // so.
  EXPECT_FALSE(ClipSpan(a, b, 0, INT_MIN));
}

// ---- Points and rectangles.

TEST(RasterGeometry, RectRounding) {
  const TFloatRect f = FloatRect(0.5f, 1.5f, 2.5f, 3.4f);
  EXPECT_EQ(MakeRect(f), MakeRect(0, 2, 2, 3));  // ties to even
  // Outside takes the floor of left and top and the ceiling of right and bottom; inside does the
  // reverse.
  EXPECT_EQ(MakeRect(f, rrOutside), MakeRect(0, 1, 3, 4));
  EXPECT_EQ(MakeRect(f, rrInside), MakeRect(1, 2, 2, 3));
  // Inward rounding of a thin rectangle keeps it from inverting.
  EXPECT_EQ(MakeRect(FloatRect(0.2f, 0.2f, 0.8f, 0.8f), rrInside), MakeRect(1, 1, 1, 1));
  // In units these are 1.5, just above 1, just below 3, and 2. Fixed halves round down, so 1.5
  // becomes 1 here, while the float 1.5 above became 2.
  const TFixedRect x = FixedRect(0x18000, 0x10001, 0x2FFFF, 0x20000);
  EXPECT_EQ(MakeRect(x), MakeRect(1, 1, 3, 2));
  EXPECT_EQ(MakeRect(x, rrOutside), MakeRect(1, 1, 3, 2));
  EXPECT_EQ(MakeRect(x, rrInside), MakeRect(2, 2, 2, 2));
}

TEST(RasterGeometry, IntersectAndUnion) {
  TRect r;
  EXPECT_TRUE(IntersectRects(r, MakeRect(0, 0, 5, 5), MakeRect(5, 0, 9, 5)));
  EXPECT_EQ(r, MakeRect(5, 0, 5, 5));  // zero width still intersects
  // A gap between the rectangles fails and also resets the result, so no stale rectangle is left
  // behind.
  EXPECT_FALSE(IntersectRects(r, MakeRect(0, 0, 5, 5), MakeRect(6, 0, 9, 5)));
  EXPECT_EQ(r, TRect{});
  TFloatRect fr;
  EXPECT_TRUE(IntersectRects(fr, FloatRect(0, 0, 2, 2), FloatRect(1, 1, 3, 3)));
  EXPECT_EQ(fr, FloatRect(1, 1, 2, 2));

  EXPECT_TRUE(UnionRectOrZero(r, MakeRect(0, 0, 2, 2), MakeRect(5, 5, 6, 6)));
  EXPECT_EQ(r, MakeRect(0, 0, 6, 6));
  EXPECT_TRUE(UnionRectOrZero(r, MakeRect(0, 0, 2, 2), MakeRect(5, 5, 5, 9)));  // empty B ignored
  EXPECT_EQ(r, MakeRect(0, 0, 2, 2));
  // With both inputs empty there is nothing to unite, and the result is zeroed.
  EXPECT_FALSE(UnionRectOrZero(r, MakeRect(3, 3, 3, 8), MakeRect(1, 1, 1, 1)));
  EXPECT_EQ(r, TRect{});
}

TEST(RasterGeometry, SmallHelpers) {
  EXPECT_TRUE(RectIsEmpty(MakeRect(0, 0, 0, 5)));
  // An inverted rectangle counts as empty too.
  EXPECT_TRUE(RectIsEmpty(MakeRect(0, 5, 3, 4)));
  EXPECT_FALSE(RectIsEmpty(MakeRect(0, 0, 1, 1)));
  TRect r = MakeRect(1, 2, 3, 4);
  OffsetRectBy(r, 10, -2);
  EXPECT_EQ(r, MakeRect(11, 0, 13, 2));
  EXPECT_TRUE(RectsEqual(r, MakeRect(11, 0, 13, 2)));
  TFloatRect f = FloatRect(1, 1, 2, 2);
  InflateFloatRect(f, 0.5f, 1);
  EXPECT_EQ(f, FloatRect(0.5f, 0, 2.5f, 3));
  EXPECT_EQ(FloatRect(MakeRect(1, 2, 3, 4)), FloatRect(1, 2, 3, 4));
  EXPECT_EQ(FloatPoint(Point(2, 3)), FloatPoint(2.0f, 3.0f));
  // FixedPointFromInt scales by 65536, whereas FixedPoint with integers takes raw fixed units, as
  // the subtraction below relies on.
  EXPECT_EQ(FixedPointFromInt(2, -1), FixedPoint(0x20000, -0x10000));
  EXPECT_EQ(FixedPoint(FloatPoint(0.5f, 1.0f)), FixedPoint(0x8000, 0x10000));
  EXPECT_EQ(FloatPoint(1.0f, 2.0f) + FloatPoint(0.5f, 0.5f), FloatPoint(1.5f, 2.5f));
  EXPECT_EQ(FixedPoint(5, 6) - FixedPoint(1, 1), FixedPoint(4, 5));
  EXPECT_EQ(TFixedPoint::Zero(), FixedPoint(0, 0));
}

}  // namespace

}  // namespace math_test
