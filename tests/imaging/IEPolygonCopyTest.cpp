// Polygon-clipped copies between platform bitmaps: the pixels whose centres lie inside
// the polygons (even-odd, checked against a crossing-number test per pixel), several
// polygons in one list, moved boxes, growing destinations, bit depths below a byte, and
// lists that copy nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEDibImport.h"

namespace ie_polygon_copy_test {

namespace {

// Crossing-number test of the point (px, py) against one closed polygon.
bool InsideOne(const std::vector<TIEPoint>& P, double px, double py) {
  bool in = false;
  for (size_t i = 0, j = P.size() - 1; i < P.size(); j = i++) {
    const double xi = P[i].x, yi = P[i].y, xj = P[j].x, yj = P[j].y;
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Inside any polygon of the list (copied one after the other, so the union).
bool Inside(const std::vector<TIEPoint>& List, int32_t x, int32_t y) {
  std::vector<TIEPoint> cur;
  bool in = false;
  auto flush = [&] {
    if (cur.size() >= 3 && InsideOne(cur, x + 0.5, y + 0.5)) in = true;
    cur.clear();
  };
  for (const TIEPoint& p : List) {
    if (p.x == IEPolygonSeparator) flush();
    else cur.push_back(p);
  }
  flush();
  return in;
}

uint32_t Pixel(TBitmap& B, int32_t x, int32_t y) {
  const uint8_t* r = B.ScanLine(y);
  switch (B.BitCount()) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return r[x];
    default: return uint32_t(r[x * 3]) | uint32_t(r[x * 3 + 1]) << 8 | uint32_t(r[x * 3 + 2]) << 16;
  }
}

void Random(TBitmap& B, int32_t w, int32_t h, int32_t bits, unsigned seed) {
  ASSERT_TRUE(B.SetBitCount(bits));
  ASSERT_TRUE(B.SetSize(w, h));
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < B.RowLen(); ++i) B.ScanLine(y)[i] = uint8_t(rng());
}

// A concave arrow and, after a separator, a self-crossing bow tie (its crossing is
// outside under the even-odd rule where the lobes overlap).
const std::vector<TIEPoint> kPolygons = {{3, 2},  {14, 4}, {9, 7},  {13, 13}, {2, 11}, {IEPolygonSeparator, 0},
                                         {15, 1}, {19, 9}, {15, 9}, {19, 1}};

}  // namespace

TEST(IEPolygonCopy, FromBitmapMovesTheBoxToPosition) {
  for (int32_t bits : {24, 8, 4, 1}) {
    SCOPED_TRACE(bits);
    TBitmap src, dst;
    Random(src, 22, 16, bits, 1);
    Random(dst, 10, 10, bits, 2);
    TBitmap before;
    Random(before, 10, 10, bits, 2);
    const TIEPoint pos{4, 3};
    CopyPolygonFromTBitmap(&src, kPolygons.data(), int32_t(kPolygons.size()), pos, &dst);
    // Box (2, 1)-(19, 13): 17 x 12 at (4, 3), so the destination grows to 21 x 15.
    ASSERT_EQ(dst.Width(), 21);
    ASSERT_EQ(dst.Height(), 15);
    std::vector<TIEPoint> moved = kPolygons;
    for (TIEPoint& p : moved)
      if (p.x != IEPolygonSeparator) p = {p.x - 2 + 4, p.y - 1 + 3};
    int copied = 0;
    for (int32_t y = 0; y < 15; ++y)
      for (int32_t x = 0; x < 21; ++x) {
        const bool in = Inside(moved, x, y) && x < 21 && y < 15;
        if (in) {
          ++copied;
          ASSERT_EQ(Pixel(dst, x, y), Pixel(src, x - 4 + 2, y - 3 + 1)) << x << "," << y;
        } else if (x < 10 && y < 10) {
          ASSERT_EQ(Pixel(dst, x, y), Pixel(before, x, y)) << x << "," << y;
        }
      }
    EXPECT_GT(copied, 60);
  }
}

TEST(IEPolygonCopy, ToPolygonReadsFromPosition) {
  TBitmap src, dst, before;
  Random(src, 30, 30, 24, 3);
  Random(dst, 25, 20, 24, 4);
  Random(before, 25, 20, 24, 4);
  const TIEPoint pos{7, 9};
  CopyTBitmapToPolygon(&src, kPolygons.data(), int32_t(kPolygons.size()), pos, &dst);
  ASSERT_EQ(dst.Width(), 25);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 25; ++x) {
      const uint32_t want = Inside(kPolygons, x, y) ? Pixel(src, x - 2 + 7, y - 1 + 9) : Pixel(before, x, y);
      ASSERT_EQ(Pixel(dst, x, y), want) << x << "," << y;
    }
}

// Fewer than three points, depths that differ, and sources or boxes far outside copy
// nothing (and allocate nothing large); an empty destination takes the source's depth.
TEST(IEPolygonCopy, DegenerateListsAndDepths) {
  TBitmap src, dst, before;
  Random(src, 8, 8, 24, 5);
  Random(dst, 8, 8, 24, 6);
  Random(before, 8, 8, 24, 6);
  const TIEPoint two[] = {{0, 0}, {7, 7}};
  CopyPolygonFromTBitmap(&src, two, 2, {0, 0}, &dst);
  TBitmap gray;
  Random(gray, 8, 8, 8, 7);
  CopyTBitmapToPolygon(&gray, kPolygons.data(), int32_t(kPolygons.size()), {0, 0}, &dst);
  const TIEPoint far[] = {{0, 0}, {2000000000, 0}, {0, 2000000000}};
  CopyPolygonFromTBitmap(&src, far, 3, {0, 0}, &dst);
  ASSERT_EQ(dst.Width(), 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(Pixel(dst, x, y), Pixel(before, x, y));
  // A source position with nothing under the box: the destination still grows to the box.
  CopyTBitmapToPolygon(&src, kPolygons.data(), int32_t(kPolygons.size()), {-100000, 100000}, &dst);
  ASSERT_EQ(dst.Width(), 19);
  ASSERT_EQ(dst.Height(), 13);
  for (int32_t y = 0; y < 13; ++y)
    for (int32_t x = 0; x < 19; ++x) ASSERT_EQ(Pixel(dst, x, y), x < 8 && y < 8 ? Pixel(before, x, y) : 0u);

  TBitmap empty;
  const TIEPoint tri[] = {{0, 0}, {8, 0}, {0, 8}};
  CopyPolygonFromTBitmap(&gray, tri, 3, {0, 0}, &empty);
  ASSERT_EQ(empty.BitCount(), 8);
  ASSERT_EQ(empty.Width(), 8);
  EXPECT_EQ(Pixel(empty, 0, 0), Pixel(gray, 0, 0));
  EXPECT_EQ(Pixel(empty, 6, 0), Pixel(gray, 6, 0));
  EXPECT_EQ(Pixel(empty, 7, 7), 0u);
}

}  // namespace ie_polygon_copy_test
