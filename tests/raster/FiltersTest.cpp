/*
 * Checks the row filters that combine pixels with a mask by and, or and xor, in place or from one
 * row to another. The first test goes through the bound function variables; the second takes the
 * registered implementations one by one from the registry and holds them to the same scalar
 * formula.
 */
#include <gtest/gtest.h>

#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Filters.h"

namespace filters_test {

namespace {

// Repeatable test pixels: the factor is odd, so its multiples modulo 2^32 differ for every i below
// 2^32.
std::vector<TColor32> Row(size_t n) {
  std::vector<TColor32> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
  return r;
}

TEST(MaskRowFilters, WorkedCases) {
  std::vector<TColor32> row = Row(37);
  const std::vector<TColor32> orig = row;
  MaskRowXorTo(row.data(), row.data(), 37, 0x00FFFFFF);  // in place through the To form
  for (size_t i = 0; i < row.size(); ++i) ASSERT_EQ(row[i], orig[i] ^ 0x00FFFFFFu);
  EXPECT_EQ(row[0] >> 24, orig[0] >> 24);  // alpha kept
  MaskRowXorTo(row.data(), row.data(), 37, 0x00FFFFFF);
  EXPECT_EQ(row, orig);

  // Argument order differs: the in-place form takes the mask before the count, the To form the
  // count before the mask.
  MaskRowAnd(row.data(), 0xFF000000, 37);
  for (size_t i = 0; i < row.size(); ++i) ASSERT_EQ(row[i], orig[i] & 0xFF000000u);

  row = orig;
  MaskRowOr(row.data(), 0x000000FF, 0);  // Count 0 leaves the row
  EXPECT_EQ(row, orig);
  MaskRowAnd(nullptr, 0, 0);
  MaskRowAndTo(nullptr, nullptr, 0, 0);
}

// Every registered implementation of an operation computes the same thing.
TEST(MaskRowFilters, AllImplementationsAgree) {
  TFunctionRegistry* r = FindFunctionRegistry("Raster32_Filters bindings");
  ASSERT_EQ(r, &FiltersRegistry());
  const TColor32 mask = 0x5A00FF3C;
  for (int32_t i = 0; i < r->Count(); ++i) {
    const TFunctionInfo& info = r->GetItems(i);
    // An implementation that needs features this processor lacks could crash when called.
    if (!DetectedCPUFeatures().ContainsAll(info.CPUFeatures)) continue;
    // IDs below 3 work in place, the others from source to destination; ID 4 gives 4 % 3 = 1, an
    // or.
    const uint32_t op = info.FunctionID % 3;  // and, or, xor
    auto expect = [&](TColor32 v) { return op == 0 ? (v & mask) : op == 1 ? (v | mask) : (v ^ mask); };
    // Offsets vary the alignment and the lengths straddle 16; at most 3 + 100 = 103 of 120 pixels
    // are used, which leaves room to catch overruns.
    for (size_t offset : {0, 1, 3})
      for (int32_t n : {0, 1, 15, 16, 17, 33, 100}) {
        const std::vector<TColor32> src = Row(120);
        std::vector<TColor32> dst(120, 0x11111111);
        if (info.FunctionID < 3) {
          dst = src;
          reinterpret_cast<TLogicalMaskLine>(info.Proc)(dst.data() + offset, mask, n);
        } else {
          reinterpret_cast<TLogicalMaskLineEx>(info.Proc)(src.data() + offset, dst.data() + offset, n, mask);
        }
        for (size_t k = 0; k < dst.size(); ++k) {
          const bool inside = k >= offset && k < offset + static_cast<size_t>(n);
          const TColor32 untouched = info.FunctionID < 3 ? src[k] : 0x11111111u;
          ASSERT_EQ(dst[k], inside ? expect(src[k]) : untouched) << info.FunctionID << " impl " << i << " n=" << n;
        }
      }
  }
  // The bound variables hold the default choice.
  EXPECT_EQ(reinterpret_cast<PCodePointer>(MaskRowXorTo), r->FindFunction(FilterFID::MaskRowXorTo));
  EXPECT_EQ(reinterpret_cast<PCodePointer>(MaskRowAnd), r->FindFunction(FilterFID::MaskRowAnd));
}

}  // namespace

}  // namespace filters_test
