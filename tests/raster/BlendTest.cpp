/*
 * Checks the blend operations against fixed numbers, edge cases, lookup tables and the function
 * registry. A table of worked values runs through the operation the registry has bound and then
 * through each implementation family this processor can run, so a wrong form is named in the
 * failure. The edge-case and row-merge tests call the bound function variables directly or fetch a
 * family's form with FindImpl and cast it to the matching line type. The remaining tests pin the
 * constant tables entry by entry and check that the variables, the registry and the combine-mode
 * selectors agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.Portable.h"
#include "raster/Raster32.Blend.h"
#include "tests/raster/BlendTestSupport.h"

namespace blend_test {

using blendtest::CallOne;
using blendtest::Families;
using blendtest::FamilyRuns;
using blendtest::FindImpl;
using blendtest::FunctionIDOf;

namespace {

// One row of the worked-value table. Op is a name rather than an ID, so FunctionIDOf has to
// resolve it before anything is called.
struct TWorkedValue {
  const char* Op;
  // Sixty-four bits let one brace list hold both colours such as 0xFF000000 and negative amounts
  // such as -0xE0; a 32-bit signed field would make the colour literals a narrowing error.
  int64_t A, B, X;  // colours, then weight, master alpha or amount
  TColor32 Expected;
};

// Results computed independently from the formulas (line forms on one pixel).
const TWorkedValue kWorked[] = {
    {"BlendValue", 0xFF000000, 0xFFFFFFFF, 0, 0xFF010101u},
    {"MergeValue", 0xFF000000, 0xFFFFFFFF, 0, 0xFF010101u},
    {"BlendValue", 0x80FF0000, 0xFF0000FF, 0, 0xC0800080u},
    {"MergeValue", 0x80FF0000, 0xFF0000FF, 0, 0xFF800080u},
    {"BlendValue", 0x00123456, 0xFF654321, 0, 0xFF654321u},
    {"MergeValue", 0x00123456, 0xFF654321, 0, 0xFF654321u},
    {"BlendValue", 0x7F102030, 0x40506070, 0, 0x5F304050u},
    {"MergeValue", 0x7F102030, 0x40506070, 0, 0x9F1D2D3Du},
    {"BlendValue", 0xC0FFFFFF, 0x80000000, 0, 0xB0BFBFBFu},
    {"MergeValue", 0xC0FFFFFF, 0x80000000, 0, 0xE0DBDBDBu},
    {"BlendValue", 0x01FFFFFF, 0xFE808080, 0, 0xFD808080u},
    {"MergeValue", 0x01FFFFFF, 0xFE808080, 0, 0xFE818181u},
    {"BlendValueEx", 0xFF000000, 0xFFFFFFFF, 0x000000FF, 0xFF010101u},
    {"MergeValueEx", 0xFF000000, 0xFFFFFFFF, 0x000000FF, 0xFF010101u},
    {"BlendValueEx", 0xFF000000, 0xFFFFFFFF, 0x00000080, 0xFF808080u},
    {"MergeValueEx", 0xFF000000, 0xFFFFFFFF, 0x00000080, 0xFF808080u},
    {"BlendValueEx", 0x80FF8040, 0xFF102030, 0x000000C8, 0xCD6D4636u},
    {"MergeValueEx", 0x80FF8040, 0xFF102030, 0x000000C8, 0xFF6D4636u},
    {"BlendValueEx", 0x02FFFFFF, 0xFF000000, 0x00000064, 0xFF000000u},
    {"MergeValueEx", 0x02FFFFFF, 0xFF000000, 0x00000064, 0xFF010101u},
    {"BlendValueEx", 0x80FF8040, 0x40102030, 0x0000004D, 0x4A342F32u},
    {"MergeValueEx", 0x80FF8040, 0x40102030, 0x0000004D, 0x5D734737u},
    {"CombineValue", 0xFFFFFFFF, 0x00000000, 0x00000080, 0x80808080u},
    {"CombineValue", 0x11223344, 0xAABBCCDD, 0x000000C8, 0x32435465u},
    {"CombineValue", 0x11223344, 0xAABBCCDD, 0x00000001, 0xA9BACBDCu},
    {"BlendValueRGB", 0xFFFFFFFF, 0x00000000, 0x80402010, 0x10204080u},
    {"BlendValueRGB", 0x11223344, 0xAABBCCDD, 0xFF00FF00, 0xAA23CC45u},
    {"ChannelMax", 0xFF804020, 0x10FF0080, 0, 0xFFFF4080u},
    {"ChannelMax", 0x00FFFFFF, 0xFF7F3F01, 0, 0xFFFFFFFFu},
    {"ChannelMax", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {"ChannelMin", 0xFF804020, 0x10FF0080, 0, 0x10800020u},
    {"ChannelMin", 0x00FFFFFF, 0xFF7F3F01, 0, 0x007F3F01u},
    {"ChannelMin", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {"ChannelAverage", 0xFF804020, 0x10FF0080, 0, 0x87BF2050u},
    {"ChannelAverage", 0x00FFFFFF, 0xFF7F3F01, 0, 0x7FBF9F80u},
    {"ChannelAverage", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {"ChannelAdd", 0xFF804020, 0x10FF0080, 0, 0xFFFF40A0u},
    {"ChannelAdd", 0x00FFFFFF, 0xFF7F3F01, 0, 0xFFFFFFFFu},
    {"ChannelAdd", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {"ChannelSubtract", 0xFF804020, 0x10FF0080, 0, 0xEF004000u},
    {"ChannelSubtract", 0x00FFFFFF, 0xFF7F3F01, 0, 0x0080C0FEu},
    {"ChannelSubtract", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00000000u},
    {"ChannelDivide", 0xFF804020, 0x10FF0080, 0, 0x10FF00FFu},
    {"ChannelDivide", 0x00FFFFFF, 0xFF7F3F01, 0, 0xFF7F3F01u},
    {"ChannelDivide", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {"ChannelModulate", 0xFF804020, 0x10FF0080, 0, 0x0F7F0010u},
    {"ChannelModulate", 0x00FFFFFF, 0xFF7F3F01, 0, 0x007E3E00u},
    {"ChannelModulate", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFEFEFEFEu},
    {"ChannelDifference", 0xFF804020, 0x10FF0080, 0, 0xEF7F4060u},
    {"ChannelDifference", 0x00FFFFFF, 0xFF7F3F01, 0, 0xFF80C0FEu},
    {"ChannelDifference", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x00000000u},
    {"ChannelExclusion", 0xFF804020, 0x10FF0080, 0, 0xF0804080u},
    {"ChannelExclusion", 0x00FFFFFF, 0xFF7F3F01, 0, 0xFF81C1FFu},
    {"ChannelExclusion", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x02020202u},
    {"ChannelScale", 0xFF804020, 0x00000000, 0x00000080, 0x7F402010u},
    {"ChannelScale", 0xFFFFFFFF, 0x00000000, 0x000000FF, 0xFEFEFEFEu},
    {"ChannelScale", 0x80808080, 0x00000000, 0x0000012C, 0x7F7F7F7Fu},
    {"LightenValue", 0x80102030, 0x00000000, 0x00000064, 0x80748494u},
    {"LightenValue", 0x80F0E0D0, 0x00000000, -0xE0, 0x80100000u},
    {"LightenValue", 0x12FFFFFF, 0x00000000, 0x000000FF, 0x12FFFFFFu},
    {"BlendLine", 0xFF000000, 0xFFFFFFFF, 0, 0xFF000000u},
    {"MergeRow", 0xFF000000, 0xFFFFFFFF, 0, 0xFF000000u},
    {"BlendLine", 0x80FF0000, 0xFF0000FF, 0, 0xBF80007Fu},
    {"MergeRow", 0x80FF0000, 0xFF0000FF, 0, 0xFF80007Eu},
    {"BlendLine", 0x40FFFFFF, 0x80000000, 0, 0x70404040u},
    {"MergeRow", 0x40FFFFFF, 0x80000000, 0, 0xA0666666u},
    {"BlendLineEx", 0xFF000000, 0xFFFFFFFF, 0x000000FF, 0xFF010101u},
    {"MergeRowEx", 0xFF000000, 0xFFFFFFFF, 0x000000FF, 0xFF000000u},
    {"BlendLineEx", 0x80FF0000, 0xFF0000FF, 0x00000064, 0xE63200CDu},
    {"MergeRowEx", 0x80FF0000, 0xFF0000FF, 0x00000064, 0xFF3200CCu},
    {"BlendLineEx", 0x40FFFFFF, 0x80000000, 0x000000FF, 0x703F3F3Fu},
    {"MergeRowEx", 0x40FFFFFF, 0x80000000, 0x000000FF, 0xA0646464u},
    {"CombineRow", 0x11223344, 0xAABBCCDD, 0x00000064, 0x6E7F90A1u},
    {"CombineRow", 0xFF000000, 0xFFFFFFFF, 0x000000FE, 0xFF010101u},
};

// Every worked value through the bound operation and through every implementation family
// that provides the operation.
TEST(BlendWorkedValues, BoundAndEveryImplementationAgree) {
  // The checks on results are EXPECTs, so one wrong value doesn't hide the rows after it. Only an
  // operation with no bound function ends the test early.
  for (const auto& w : kWorked) {
    const uint32_t fid = FunctionIDOf(w.Op);
    const auto a = static_cast<TColor32>(w.A), b = static_cast<TColor32>(w.B);
    // The sign survives this cast: the LightenValue row with -0xE0 arrives as -224 and takes 0xF0,
    // 0xE0 and 0xD0 to 0x10, 0 and 0, the last one clamped.
    const auto x = static_cast<int32_t>(w.X);
    PCodePointer bound = BlendRegistry().FindFunction(fid);
    ASSERT_NE(bound, nullptr) << w.Op;
    EXPECT_EQ(CallOne(fid, bound, a, b, x), w.Expected) << w.Op << std::hex << " " << a << " " << b << " " << x;
    // No family is left out for having an empty feature set, so the bound function may be tested a
    // second time here. FamilyRuns has to come before the call, because executing instructions the
    // processor lacks would end the whole test program.
    for (const auto& f : Families()) {
      if (!FamilyRuns(f)) continue;
      PCodePointer p = FindImpl(fid, f.Features);
      // A family need not provide every operation; a null result means there is nothing to
      // compare.
      if (!p) continue;
      EXPECT_EQ(CallOne(fid, p, a, b, x), w.Expected) << w.Op << " " << f.Name;
    }
  }
}

// The in-place forms write through their second argument, so b is set again wherever an earlier
// call may have changed it. Value forms return the result and are compared directly.
TEST(BlendEdgeCases, OpaqueAndTransparentSpecialCases) {
  // BlendInPlace replaces exactly; BlendValue rounds (opaque black over white gives 1).
  TColor32 b = 0xFFFFFFFF;
  BlendInPlace(0xFF000000, b);
  EXPECT_EQ(b, 0xFF000000u);
  EXPECT_EQ(BlendValue(0xFF000000, 0xFFFFFFFF), 0xFF010101u);
  b = 0x12345678;
  // A source alpha of 0 must keep the whole destination pixel, its alpha byte 0x12 included,
  // although the source colour is white.
  BlendInPlace(0x00FFFFFF, b);
  EXPECT_EQ(b, 0x12345678u);
  EXPECT_EQ(BlendValue(0x00FFFFFF, 0x12345678), 0x12345678u);

  // BlendValueEx with M = 255 and Fa = 255 weighs 255; BlendMemEx leaves B when E = 0.
  EXPECT_EQ(BlendValueEx(0xFF000000, 0xFFFFFFFF, 255), 0xFF010101u);
  b = 0x80808080;
  // With master alpha 0 even an opaque source has no effect. The value form below must agree by
  // returning the background.
  BlendMemEx(0xFF000000, b, 0);  // E = (1 * 255) >> 8 = 0
  EXPECT_EQ(b, 0x80808080u);
  EXPECT_EQ(BlendValueEx(0xFF000000, 0x80808080, 0), 0x80808080u);

  // CombineInPlace: W = 0 keeps, W = 255 copies; CombineValue at 255 rounds like BlendValue.
  b = 0x11111111;
  CombineInPlace(0xFFFFFFFF, b, 0);
  EXPECT_EQ(b, 0x11111111u);
  // Weight 255 copies all four bytes, alpha too, so b ends as 0 and not as an opaque black. The
  // value form in the next check keeps a rounding remainder of 1 in each byte instead.
  CombineInPlace(0x00000000, b, 255);
  EXPECT_EQ(b, 0x00000000u);
  EXPECT_EQ(CombineValue(0x00000000, 0xFFFFFFFF, 255), 0x01010101u);

  // MergeValue: opaque background gives BlendValue's colour, opaque; a transparent
  // background gives the source unchanged.
  EXPECT_EQ(MergeValue(0x80FF0000, 0xFF0000FF), 0xFF000000u | (BlendValue(0x80FF0000, 0xFF0000FF) & 0xFFFFFF));
  // With a background alpha of 0 none of the colour 0xABCDEF may show in the result. The in-place
  // form is held to the same number.
  EXPECT_EQ(MergeValue(0x80123456, 0x00ABCDEF), 0x80123456u);
  b = 0x00ABCDEF;
  MergeInPlace(0x80123456, b);
  EXPECT_EQ(b, 0x80123456u);

  // The bytes match B * 256 / A: 0x10 * 256 gives 0x80 over 0x20, 0x40 over 0x40 and 0x20 over
  // 0x80. A zero divisor yields 0xFF.
  EXPECT_EQ(ChannelDivide(0x00204080, 0x10101010), 0xFF804020u);  // alpha divides by 0
  // Matches A + B - ((A * B) >> 7): 510 - (65025 >> 7) = 510 - 508 = 2, so white with white
  // doesn't reach 0.
  EXPECT_EQ(ChannelExclusion(0xFFFFFFFF, 0xFFFFFFFF), 0x02020202u);
  // MMX registers share storage with the x87 stack, so if a bound form used them, the state must
  // be cleared before later x87 floating-point code runs.
  ClearMMXState();
}

// Thirty-seven pixels leave a remainder after groups of four (1 over) and of eight (5 over), so
// both the block loop and the tail of a line form are exercised.
TEST(BlendEdgeCases, LinesAtWeightZeroAndFull) {
  std::vector<TColor32> src(37), dst(37), orig(37);
  for (size_t i = 0; i < src.size(); ++i) {
    // Multiplying by an odd constant modulo 2^32 gives each index a different pixel, with varied
    // alphas and colours, so a shifted or repeated pixel shows up in the comparison.
    src[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    orig[i] = 0x7F4A7C15u * static_cast<uint32_t>(i + 3);
  }
  const int32_t n = static_cast<int32_t>(src.size());
  dst = orig;
  CombineRow(src.data(), dst.data(), n, 0);
  EXPECT_EQ(dst, orig);
  // dst still equals orig here, since weight 0 changed nothing. At 255 the row must equal src
  // exactly, including alpha, with no rounding remainder.
  CombineRow(src.data(), dst.data(), n, 255);
  EXPECT_EQ(dst, src);

  // BlendLine with alpha 0 and alpha 255 sources.
  std::vector<TColor32> clear(37), opaque(37);
  for (size_t i = 0; i < src.size(); ++i) {
    // Only the alpha is cleared. The colours stay, so a form that let a transparent source through
    // would change the row.
    clear[i] = src[i] & 0x00FFFFFF;
    opaque[i] = src[i] | 0xFF000000;
  }
  dst = orig;
  BlendLine(clear.data(), dst.data(), n);
  EXPECT_EQ(dst, orig);
  // Unlike BlendValue, which leaves 1 for opaque black over white, the line form must reproduce
  // opaque sources exactly.
  BlendLine(opaque.data(), dst.data(), n);
  EXPECT_EQ(dst, opaque);

  // BlendLineEx weighs 254 for Sa = M = 255: an opaque black line over white gives 1.
  std::vector<TColor32> black(37, 0xFF000000), white(37, 0xFFFFFFFF);
  BlendLineEx(black.data(), white.data(), n, 255);
  EXPECT_EQ(white, std::vector<TColor32>(37, 0xFF010101));
  ClearMMXState();
}

// The weights 128 and 200 and the run alpha 0x80 are neither zero nor full, so a shortcut taken
// for a special weight cannot be what keeps the null rows untouched. Only the count can.
TEST(BlendEdgeCases, CountZeroTouchesNoMemory) {
  // Null rows: any access would fault.
  BlendLine(nullptr, nullptr, 0);
  BlendLineEx(nullptr, nullptr, 0, 128);
  MergeRow(nullptr, nullptr, 0);
  MergeRowEx(nullptr, nullptr, 0, 128);
  CombineRow(nullptr, nullptr, 0, 128);
  BlendRun(0x80FFFFFF, nullptr, 0);
  // The calls above reach just the bound forms; this loop reaches the other usable ones.
  // Operations are grouped by signature because each pointer must be cast back to the type it is
  // called with.
  for (const auto& f : Families()) {
    if (!FamilyRuns(f)) continue;
    for (uint32_t fid : {BlendFID::BlendLine, BlendFID::MergeRow}) {
      if (auto p = reinterpret_cast<TBlendLine>(FindImpl(fid, f.Features))) p(nullptr, nullptr, 0);
    }
    for (uint32_t fid : {BlendFID::BlendLineEx, BlendFID::MergeRowEx}) {
      if (auto p = reinterpret_cast<TBlendLineEx>(FindImpl(fid, f.Features))) p(nullptr, nullptr, 0, 200);
    }
    if (auto p = reinterpret_cast<TCombineLine>(FindImpl(BlendFID::CombineRow, f.Features))) p(nullptr, nullptr, 0, 200);
    if (auto p = reinterpret_cast<TBlendRun>(FindImpl(BlendFID::BlendRun, f.Features))) p(0x80FFFFFF, nullptr, 0);
  }
}

TEST(BlendEdgeCases, BlendRunFillsOrBlends) {
  std::vector<TColor32> row(19, 0xFF204060);
  // Alpha 0 leaves the row as it was, so the half-transparent run that follows starts from
  // 0xFF204060 and its expected value is a single blend.
  BlendRun(0x00FFFFFF, row.data(), 19);
  EXPECT_EQ(row, std::vector<TColor32>(19, 0xFF204060));
  BlendRun(0x80FFFFFF, row.data(), 19);
  EXPECT_EQ(row, std::vector<TColor32>(19, BlendValue(0x80FFFFFF, 0xFF204060)));
  // The count is one short of the row. Pixel 17 takes the opaque colour exactly, while pixel 18
  // must keep the earlier blend, which shows that the run stops at its count.
  BlendRun(0xFF123456, row.data(), 18);
  EXPECT_EQ(row[17], 0xFF123456u);
  EXPECT_EQ(row[18], BlendValue(0x80FFFFFF, 0xFF204060));
}

// ---- The row merge's groups of four.

class MergeRowGroups : public ::testing::Test {
 protected:
  // Each family's MergeRow applied to copies of the same rows.
  void ExpectAll(const std::vector<TColor32>& src, const std::vector<TColor32>& dst,
                 const std::vector<TColor32>& expected) {
    // Expects src to have at least as many pixels as dst, because the count comes from the
    // destination copy. Each family gets a fresh copy, since the merge writes in place.
    for (const auto& f : Families()) {
      if (!FamilyRuns(f)) continue;
      auto p = reinterpret_cast<TBlendLine>(FindImpl(BlendFID::MergeRow, f.Features));
      if (!p) continue;
      std::vector<TColor32> d = dst;
      p(src.data(), d.data(), static_cast<int32_t>(d.size()));
      EXPECT_EQ(d, expected) << f.Name;
    }
  }
};

// A group of four whose sources are all transparent is skipped, while one visible pixel sends the
// whole group through the formula. The two paths differ by one step per channel, so the grouping
// is part of the result and has to be the same in every family.
TEST_F(MergeRowGroups, TransparentGroupKeepsDestination) {
  // Twelve pixels: group 0 and group 2 transparent, group 1 mixed.
  std::vector<TColor32> src(12, 0x00FFFFFF), dst(12, 0x80808080);
  // Index 5 lies in group 1 (pixels 4 to 7), making it the only mixed group. Being opaque, this
  // pixel replaces its destination outright.
  src[5] = 0xFF102030;
  std::vector<TColor32> expected = dst;
  // In the mixed group the transparent sources still get the formula: Wd = (255 * 128) >> 8
  // = 127 < Ra = 128, so each colour channel drops by one.
  for (int i = 4; i < 8; ++i) expected[i] = 0x807F7F7F;
  expected[5] = 0xFF102030;
  ExpectAll(src, dst, expected);
}

// Pixel 1 has alpha 0x80 and makes the group mixed, so pixels 0 and 3 lose their hidden colour
// 0xABCDEF and become 0. In a wholly transparent group they would have kept it.
TEST_F(MergeRowGroups, BothAlphasZeroInMixedGroupGiveZero) {
  std::vector<TColor32> src = {0x00FFFFFF, 0x80FFFFFF, 0x00000000, 0x00123456};
  std::vector<TColor32> dst = {0x00ABCDEF, 0x00ABCDEF, 0x40ABCDEF, 0x00ABCDEF};
  std::vector<TColor32> expected = dst;
  // The expected row comes from the portable per-pixel formula. The literals below then pin three
  // of its results, so an error there can't pass just because the families share it.
  for (size_t i = 0; i < 4; ++i) expected[i] = BlendPortable::MergeRowPixel(src[i], src[i] >> 24, dst[i]);
  EXPECT_EQ(expected[0], 0u);
  EXPECT_EQ(expected[1], 0x80FFFFFFu);
  EXPECT_EQ(expected[3], 0u);
  ExpectAll(src, dst, expected);
}

// The opaque pixel 0 makes the first group mixed, so pixels 1 to 3 drop from 0x80 to 0x7F. Pixels
// 4 to 6 form a short group of their own and keep 0x80; treating them like the first group would
// lower them too.
TEST_F(MergeRowGroups, ShortLastGroupLooksOnlyAtItsPixels) {
  // Seven pixels: the last group is 4..6, all transparent, so it stays even though the
  // pixel after the line (not part of it) is opaque.
  std::vector<TColor32> src = {0xFF000000, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00111111, 0x00222222, 0x00333333};
  std::vector<TColor32> dst(7, 0x80808080);
  std::vector<TColor32> expected = dst;
  expected[0] = BlendPortable::MergeRowPixel(src[0], 255, dst[0]);
  for (int i = 1; i < 4; ++i) expected[i] = 0x807F7F7F;
  ExpectAll(src, dst, expected);
}

// Groups count from the first pixel of the line, not from an aligned address. A form that handled
// leading pixels separately to reach alignment and then regrouped could give other pixels.
TEST_F(MergeRowGroups, ResultDoesNotDependOnAddress) {
  std::vector<TColor32> src(64), dst(64);
  for (size_t i = 0; i < src.size(); ++i) {
    // Three of every seven pixels are made transparent. As 7 and 4 share no factor, the
    // transparent runs fall at different places within the groups of four.
    src[i] = (i % 7 < 3) ? 0x00FFFFFF & (0x9E3779B9u * uint32_t(i)) : 0x9E3779B9u * uint32_t(i);
    dst[i] = 0x7F4A7C15u * uint32_t(i + 1);
  }
  std::vector<TColor32> reference = dst;
  // 61 pixels make fifteen full groups and a single one over. The last three of the 64 lie outside
  // the line and are compared below as well, so they must stay unchanged.
  MergeRow(src.data(), reference.data(), 61);
  // Source and destination move together by 1 to 7 pixels, that is 4 to 28 bytes, past the start
  // of their buffers.
  for (size_t shift = 1; shift < 8; ++shift) {
    std::vector<TColor32> s(src.size() + shift), d(dst.size() + shift);
    std::copy(src.begin(), src.end(), s.begin() + static_cast<ptrdiff_t>(shift));
    std::copy(dst.begin(), dst.end(), d.begin() + static_cast<ptrdiff_t>(shift));
    MergeRow(s.data() + shift, d.data() + shift, 61);
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), d.begin() + static_cast<ptrdiff_t>(shift))) << shift;
  }
}

// ---- Tables.

TEST(BlendTables, ArithmeticTablesMatchDoubleArithmetic) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // nearbyint follows the current rounding mode, by default to nearest with ties to even.
      // ASSERT stops at the first bad entry instead of reporting up to 65536 of them.
      ASSERT_EQ(MulDiv255Table[a][b], static_cast<uint8_t>(std::nearbyint(a * b * (1.0 / 255)))) << a << " " << b;
      // The first index is the divisor, and 0 is given the result 0 to avoid dividing by it. When
      // b exceeds a the quotient passes 255 and the table keeps its low byte: a = 1, b = 2 gives
      // 510 & 0xFF = 254.
      const int u = a == 0 ? 0 : static_cast<int>(std::nearbyint(b * 255.0 / a)) & 0xFF;
      ASSERT_EQ(UnpremulTable[a][b], u) << a << " " << b;
    }
  EXPECT_EQ(UnpremulTable[2][1], 128);  // 127.5 goes to the even neighbour
  // Tells ties-to-even from rounding half up, which would give 43. The 127.5 case alone can't, as
  // both rules give 128.
  EXPECT_EQ(UnpremulTable[6][1], 42);   // 42.5 as well
}

TEST(BlendTables, WeightTablesAndConstants) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&LineWeightTable16[0][0]) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&LineWeightTable8[0][0]) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&WeightTable16[0][0]) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&SSEConstants[0][0]) % 64, 0u);
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(LineWeightTable16[i][k], i);
      // Only the even positions of a row are checked for the weight; nothing is asserted about the
      // odd ones.
      ASSERT_EQ(LineWeightTable8[i][2 * k], i);
    }
  if (DetectedCPUFeatures().Contains(ciSSE2) || DetectedCPUFeatures().Contains(ciMMX)) {
    // Must hold before the pointer is read in the next line. The pointer addresses row 128 inside
    // WeightTable16, so it owns no memory of its own.
    ASSERT_NE(WeightTable16Bias, nullptr);
    EXPECT_EQ(WeightTable16Bias[0], 128);
    EXPECT_EQ(WeightTable16Bias, &WeightTable16[128][0]);
    EXPECT_EQ(WeightTable16[77][5], 77);
  }
  // The three readers take an entry and a lane and turn the lane into a byte offset. Copying with
  // memcpy avoids reading the byte table through a pointer to another type.
  auto f32 = [](int entry, int lane) {
    float f;
    std::memcpy(&f, &SSEConstants[entry][lane * 4], 4);
    return f;
  };
  auto u16 = [](int entry, int lane) {
    uint16_t v;
    std::memcpy(&v, &SSEConstants[entry][lane * 2], 2);
    return v;
  };
  auto u32 = [](int entry, int lane) {
    uint32_t v;
    std::memcpy(&v, &SSEConstants[entry][lane * 4], 4);
    return v;
  };
  EXPECT_EQ(f32(0, 0), 0.0f);
  EXPECT_EQ(f32(63, 3), 255.0f);
  EXPECT_EQ(f32(10, 2), 42.0f);
  EXPECT_EQ(u16(64, 7), 255);
  // The checked entries from 64 on match 255 / a for a = entry - 64: a = 3 gives 85 and a = 255
  // gives 1. Entry 64 itself, where a is 0, holds 255.
  EXPECT_EQ(u16(64 + 3, 0), 85);
  EXPECT_EQ(u16(64 + 255, 4), 1);
  EXPECT_EQ(f32(320, 1), 0.5f);
  EXPECT_EQ(f32(324, 3), 127.0f);
  EXPECT_EQ(u32(329, 2), 255u);
  EXPECT_EQ(u16(333, 6), 255);
  EXPECT_EQ(u32(334, 1), 0xFFFFFFFFu);
  EXPECT_EQ(u16(335, 0), 1);
  // Together with the line before, this shows that entry 335 does not repeat its 1 in every 16-bit
  // lane.
  EXPECT_EQ(u16(335, 1), 0);
  EXPECT_EQ(u32(337, 3), 0x00FFFFFFu);
  EXPECT_EQ(u32(340, 2), 1u);
  EXPECT_EQ(u32(343, 0), 0x7FFFu);
  EXPECT_EQ(u32(341, 0), 0u);
  // The entries from 346 expand a four-bit number into lane masks, bit k filling lane k. 5 is
  // binary 0101, so lanes 0 and 2 are all ones and lane 1 is zero; 15 sets every lane.
  EXPECT_EQ(u32(346 + 5, 0), 0xFFFFFFFFu);
  EXPECT_EQ(u32(346 + 5, 1), 0u);
  EXPECT_EQ(u32(346 + 5, 2), 0xFFFFFFFFu);
  EXPECT_EQ(u32(346 + 15, 3), 0xFFFFFFFFu);
}

// ---- Binding.

TEST(BlendBindings, EveryVariableHoldsTheDefaultChoice) {
  TFunctionRegistry* r = FindFunctionRegistry("Raster32_Blend bindings");
  ASSERT_EQ(r, &BlendRegistry());
  // The position in this list is the function ID, so the order must follow the BlendFID numbering.
  // An ID added at the end without an entry here leaves a null, which the loop below reports; one
  // inserted in the middle shifts the later pairs out of step.
  const PCodePointer bound[BlendFID::Count] = {
      reinterpret_cast<PCodePointer>(ClearMMXState),    reinterpret_cast<PCodePointer>(MergeValue),
      reinterpret_cast<PCodePointer>(MergeInPlace),     reinterpret_cast<PCodePointer>(MergeRow),
      reinterpret_cast<PCodePointer>(MergeValueEx),     reinterpret_cast<PCodePointer>(MergeInPlaceEx),
      reinterpret_cast<PCodePointer>(MergeRowEx),       reinterpret_cast<PCodePointer>(CombineValue),
      reinterpret_cast<PCodePointer>(CombineInPlace),   reinterpret_cast<PCodePointer>(CombineRow),
      reinterpret_cast<PCodePointer>(BlendValue),       reinterpret_cast<PCodePointer>(BlendInPlace),
      reinterpret_cast<PCodePointer>(BlendRun),         reinterpret_cast<PCodePointer>(BlendLine),
      reinterpret_cast<PCodePointer>(BlendValueEx),     reinterpret_cast<PCodePointer>(BlendMemEx),
      reinterpret_cast<PCodePointer>(BlendLineEx),      reinterpret_cast<PCodePointer>(ChannelMax),
      reinterpret_cast<PCodePointer>(ChannelMin),       reinterpret_cast<PCodePointer>(ChannelAverage),
      reinterpret_cast<PCodePointer>(ChannelAdd),       reinterpret_cast<PCodePointer>(ChannelSubtract),
      reinterpret_cast<PCodePointer>(ChannelDivide),    reinterpret_cast<PCodePointer>(ChannelModulate),
      reinterpret_cast<PCodePointer>(ChannelDifference), reinterpret_cast<PCodePointer>(ChannelExclusion),
      reinterpret_cast<PCodePointer>(ChannelScale),     reinterpret_cast<PCodePointer>(LightenValue),
      reinterpret_cast<PCodePointer>(BlendValueRGB),    reinterpret_cast<PCodePointer>(BlendInPlaceRGB)};
  for (uint32_t fid = 0; fid < BlendFID::Count; ++fid) {
    EXPECT_NE(bound[fid], nullptr) << fid;
    EXPECT_EQ(bound[fid], r->FindFunction(fid)) << fid;
  }
  // The widest usable family wins for the lines.
  const TCPUFeatures cpu = DetectedCPUFeatures();
  // AVX2 is tested first because a processor with it normally has SSE2 too, and the SSE2
  // expectation would then be wrong. With neither, the choice for the lines isn't checked here.
  if (cpu.Contains(ciAVX2)) {
    EXPECT_EQ(reinterpret_cast<PCodePointer>(BlendLine), FindImpl(BlendFID::BlendLine, {ciAVX2}));
  } else if (cpu.Contains(ciSSE2)) {
    EXPECT_EQ(reinterpret_cast<PCodePointer>(BlendLine), FindImpl(BlendFID::BlendLine, {ciSSE2}));
  }
  // MergeValue and the Ex merges have only their table-driven portable form.
  EXPECT_EQ(reinterpret_cast<PCodePointer>(MergeValue), FindImpl(BlendFID::MergeValue, {}));
  // Adding an SSE2 form of ChannelDivide makes this fail, so the expectation has to change along
  // with it.
  EXPECT_EQ(FindImpl(BlendFID::ChannelDivide, {ciSSE2}), nullptr);
}

// Each selector is checked in both modes, so swapped branches or a value form mixed up with an Ex
// form fail. Two null pointers would compare equal here; the test above is what rules that out.
TEST(BlendBindings, CombineModeChoosesFamily) {
  EXPECT_EQ(BlendMemOf(cmBlend), BlendInPlace);
  EXPECT_EQ(BlendMemOf(cmMerge), MergeInPlace);
  EXPECT_EQ(BlendMemExOf(cmBlend), BlendMemEx);
  EXPECT_EQ(BlendMemExOf(cmMerge), MergeInPlaceEx);
  EXPECT_EQ(BlendLineOf(cmBlend), BlendLine);
  EXPECT_EQ(BlendLineOf(cmMerge), MergeRow);
  EXPECT_EQ(BlendLineExOf(cmBlend), BlendLineEx);
  EXPECT_EQ(BlendLineExOf(cmMerge), MergeRowEx);
}

}  // namespace

}  // namespace blend_test
