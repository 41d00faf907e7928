/*
 * Checks the matrix helpers, the affine mapping built on them and the drawing routine that uses
 * both. The matrix tests compare against hand-worked points. The drawing tests fill small bitmaps
 * with known colours, give the transformation the source's bounds, draw, and then read destination
 * pixels back or record the change notifications. A destination pixel is looked up through the
 * reverse mapping at its centre, while the forward mapping of the source rectangle limits the area
 * touched. A resampler is attached by constructing it with the source bitmap, so it has to exist
 * before the draw call.
 */
#include "raster/Raster32.Transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/Raster32.Resamplers.h"
#include "tests/raster/ResampleTestSupport.h"

namespace transforms_test {

namespace {

// New hands back a raw pointer and the smart pointer takes ownership. The object starts as the
// identity, so a test's expected values follow from its own calls alone.
std::unique_ptr<TAffineTransformation> Affine() { return std::unique_ptr<TAffineTransformation>(New<TAffineTransformation>()); }

// Building a TFloatPoint here picks the float overload; the integer and fixed overloads are
// separate and are called directly where they are tested.
TFloatPoint Forward(TTransformation& t, float x, float y) { return t.Transform(TFloatPoint{x, y}); }
TFloatPoint Reverse(TTransformation& t, float x, float y) { return t.ReverseTransform(TFloatPoint{x, y}); }

TEST(Matrices, MultiplyAppliesTheSecondFirst) {
  TFloatMatrix scale, move, r;
  CopyMatrix(scale, IdentityMatrix);
  CopyMatrix(move, IdentityMatrix);
  scale[0][0] = 2;
  scale[1][1] = 3;
  // The first index is the column and the second the row, so column 2 holds the shift: 5 in x and
  // 7 in y.
  move[2][0] = 5;
  move[2][1] = 7;
  MultiplyFloatMatrix(r, scale, move);  // move, then scale
  const float v[3] = {1, 1, 1};
  float out[3];
  VectorTransform(r, v, out);
  // The shift comes first: (1 + 5) * 2 = 12 and (1 + 7) * 3 = 24. The other order would give 1 * 2
  // + 5 = 7 and 1 * 3 + 7 = 10.
  EXPECT_FLOAT_EQ(out[0], 12);
  EXPECT_FLOAT_EQ(out[1], 24);
  EXPECT_FLOAT_EQ(Determinant(r), 6);
  TFloatMatrix inv;
  CopyMatrix(inv, r);
  // Invert works in place, so it gets a copy; r itself is still needed for the product that must
  // come out as the identity.
  Invert(inv);
  TFloatMatrix id;
  MultiplyFloatMatrix(id, inv, r);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(id[c][k], IdentityMatrix[c][k], 1e-6) << c << k;
}

TEST(Matrices, OnlyAMatrixWithoutFiniteInverseIsSingular) {
  // A strong shrink has a tiny determinant but a perfectly good inverse.
  auto t = Affine();
  // The determinant is only 0.003 * 0.003 = 0.000009, so a test against a fixed small threshold
  // would wrongly call this singular. The expected points are 0.3 / 0.003 = 100 and 0.6 / 0.003 =
  // 200.
  t->Scale(0.003f);
  const TFloatPoint p = Reverse(*t, 0.3f, 0.6f);
  EXPECT_NEAR(p.X, 100, 1e-2);
  EXPECT_NEAR(p.Y, 200, 1e-2);
  // Scale(0) has none: the reverse mapping is the identity.
  auto z = Affine();
  z->Scale(0);
  EXPECT_EQ(Reverse(*z, 3, 4), (TFloatPoint{3, 4}));
  TFloatMatrix nan;
  CopyMatrix(nan, IdentityMatrix);
  nan[1][0] = std::numeric_limits<float>::quiet_NaN();
  // The result is compared exactly because the identity replaces the whole matrix. A NaN left in
  // one element would fail too, since NaN equals nothing, not even itself.
  Invert(nan);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(nan[c][k], IdentityMatrix[c][k]);
}

TEST(AffineTransformation, Composition) {
  auto r = Affine();
  r->Rotate(90);
  const TFloatPoint p = Forward(*r, 1, 0);
  // With y pointing down, a positive angle turns counterclockwise on the screen: the point to the
  // right of the origin ends up above it.
  EXPECT_NEAR(p.X, 0, 1e-6);
  EXPECT_NEAR(p.Y, -1, 1e-6);
  auto c = Affine();
  // The first two arguments are the centre and the third is the angle, so the centre must map to
  // itself.
  c->Rotate(5, 7, 33);
  const TFloatPoint q = Forward(*c, 5, 7);
  EXPECT_NEAR(q.X, 5, 1e-5);
  EXPECT_NEAR(q.Y, 7, 1e-5);
  auto ts = Affine();
  // Each call acts on the result of the calls before it: (0 + 10) * 2 = 20 here, but 0 * 2 + 10 =
  // 10 when the scale comes first.
  ts->Translate(10, 0);
  ts->Scale(2);
  EXPECT_EQ(Forward(*ts, 0, 0), (TFloatPoint{20, 0}));
  auto st = Affine();
  st->Scale(2);
  st->Translate(10, 0);
  EXPECT_EQ(Forward(*st, 0, 0), (TFloatPoint{10, 0}));
  auto sk = Affine();
  // Each axis is skewed by the other's original value: x = 2 + 0.5 * 4 = 4 and y = 4 + 2 * 2 = 8.
  sk->Skew(0.5f, 2);
  EXPECT_EQ(Forward(*sk, 2, 4), (TFloatPoint{4, 8}));
  // The integer and fixed forms round through 16.16.
  EXPECT_EQ(ts->Transform(TPoint{3, 1}), (TPoint{26, 2}));
  // Undone in reverse order: 26 / 2 - 10 = 3 and 2 / 2 = 1.
  EXPECT_EQ(ts->ReverseTransform(TPoint{26, 2}), (TPoint{3, 1}));
  // 0x8000 is one half in 16.16, so y becomes 0.5 * 2 = 1, and x becomes (1 + 10) * 2 = 22.
  EXPECT_EQ(ts->Transform(TFixedPoint{IntToFixed(1), 0x8000}), (TFixedPoint{IntToFixed(22), IntToFixed(1)}));
}

TEST(AffineTransformation, BoundsOfA45DegreeTurn) {
  auto t = Affine();
  t->Rotate(45);
  // The bounds enclose the four turned corners: (0, 0), (7.07, -7.07), (14.14, 0) and (7.07,
  // 7.07). Two opposite corners are not enough, as they would miss the top and bottom.
  const TFloatRect b = t->GetTransformedBounds(FloatRect(0, 0, 10, 10));
  EXPECT_NEAR(b.Left, 0, 1e-4);
  EXPECT_NEAR(b.Right, 14.1421f, 1e-3);
  EXPECT_NEAR(b.Top, -7.0711f, 1e-3);
  EXPECT_NEAR(b.Bottom, 7.0711f, 1e-3);
}

TEST(Transformation, BaseClassHasNoMapping) {
  TTransformation* t = New<TTransformation>();
  std::unique_ptr<TTransformation> owner(t);
  try {
    t->Transform(TFloatPoint{1, 1});
    // Reached only if the call above did not throw; without it a silent return would pass the
    // test.
    FAIL();
  } catch (const ETransformNotImplemented& e) {
    EXPECT_EQ(e.Message(), "Forward transformation is not implemented in TTransformation.");
  }
  try {
    t->ReverseTransform(TPoint{1, 1});
    FAIL();
  } catch (const ETransformNotImplemented& e) {
    EXPECT_EQ(e.Message(), "Reverse transformation is not implemented in TTransformation.");
  }
}

TEST(Transform, ClipOutsideDstDoesNothing) {
  auto src = MakeBitmap(4, 4, 0xFFFFFFFFu), dst = MakeBitmap(8, 8, 0xFF000000u);
  std::vector<TRect> areas;
  dst->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  auto t = Affine();
  t->SetSrcRect(FloatRect(src->BoundsRect()));
  // This clip shares no pixel with the 8 by 8 destination, so not even an empty notification may
  // be sent.
  Transform(dst.get(), src.get(), t.get(), MakeRect(20, 20, 30, 30));
  EXPECT_TRUE(areas.empty());
  EXPECT_EQ(dst->GetPixel(0, 0), 0xFF000000u);
  // The clip is cut down to (2, 2, 8, 8), and the source covers only 0 to 4. White may therefore
  // appear just where both overlap, in columns and rows 2 and 3.
  Transform(dst.get(), src.get(), t.get(), MakeRect(2, 2, 30, 30));
  ASSERT_EQ(areas.size(), 2u);  // the rasterizer's rows, then the clip
  EXPECT_EQ(areas[1], MakeRect(2, 2, 8, 8));
  EXPECT_EQ(dst->GetPixel(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(dst->GetPixel(1, 1), 0xFF000000u);
  EXPECT_EQ(dst->GetPixel(5, 5), 0xFF000000u);  // beyond the source's bounds
}

TEST(Transform, RasterizerNotifiesRowsAndStaysInsideDst) {
  auto src = MakeBitmap(10, 10);
  FillRandom(*src, 9);
  auto dst = MakeBitmap(6, 7, 0);
  auto t = Affine();
  t->SetSrcRect(FloatRect(src->BoundsRect()));
  // Ten pixels become 400, and after the shift they span -100 to 300, so the source covers the
  // whole destination and overhangs it on every side.
  t->Scale(40);  // bounds far beyond Dst
  t->Translate(-100, -100);
  std::vector<TRect> areas;
  dst->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  TRegularRasterizer* r = New<TRegularRasterizer>();
  std::unique_ptr<TRegularRasterizer> owner(r);
  // Seven rows in steps of three give two full bands and a last band of one row; then the whole
  // clip is reported once more.
  r->SetUpdateRowCount(3);
  Transform(dst.get(), src.get(), t.get(), dst->BoundsRect(), r);
  const std::vector<TRect> expected = {MakeRect(0, 0, 6, 3), MakeRect(0, 3, 6, 6), MakeRect(0, 6, 6, 7),
                                       MakeRect(0, 0, 6, 7)};
  EXPECT_EQ(areas, expected);
  // The row works out the same way: (6.5 + 100) / 40 = 2.66, which lies in source row 2.
  EXPECT_EQ(dst->GetPixel(5, 6), src->GetPixel(2, 2));  // (5.5 + 100) / 40 = 2.64
}

// A matrix without a finite inverse maps back by the identity, and bounds that are not
// finite or lie far outside leave the destination as it was, whatever the resampler.
TEST(Transform, UndefinedMatricesDrawNothingHarmful) {
  auto src = MakeBitmap(5, 5, 0xFFFFFFFFu);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* Name;
    // Scale goes to the x scale and ShiftY to the y shift; the rest stays the identity. 3e38 is
    // itself a finite float, but the product of the two, 9e76, is far beyond the float range.
    float Scale, ShiftY;
  } cases[] = {{"NaN", nan, nan}, {"infinite", inf, inf}, {"huge", 3e38f, 3e38f}, {"scale 0", 0, 0}};
  for (const Case& c : cases) {
    for (const char* kind : {"nearest", "linear", "kernel"}) {
      auto dst = MakeBitmap(9, 9, 0xFF000000u);
      if (std::string(kind) == "linear") New<TLinearResampler>(src.get());
      if (std::string(kind) == "kernel") New<TKernelResampler>(src.get());
      auto t = Affine();
      TFloatMatrix m;
      CopyMatrix(m, IdentityMatrix);
      m[0][0] = c.Scale;
      m[2][1] = c.ShiftY;
      t->SetSrcRect(FloatRect(src->BoundsRect()));
      t->SetMatrix(m);
      const TFloatPoint back = Reverse(*t, 2.5f, 3.5f);
      EXPECT_EQ(back.X, 2.5f) << c.Name << " maps back by the identity";
      EXPECT_EQ(back.Y, 3.5f) << c.Name;
      EXPECT_NO_THROW(Transform(dst.get(), src.get(), t.get())) << c.Name << " " << kind;
      // The source is white and the reverse mapping is the identity, so looking pixels up by it
      // alone would paint the upper left 5 by 5 block. A count of zero shows that the forward
      // bounds held the drawing back. With scale 0, for example, they have no width.
      int32_t changed = 0;
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) changed += dst->GetPixel(x, y) != 0xFF000000u;
      EXPECT_EQ(changed, 0) << c.Name << " " << kind << ": the destination stays as it was";
    }
  }
}

// The checked bilinear read of the bitmap at a whole-pixel position: the upper left pixel
// weighted by the gamma table's last entry, the right and lower neighbours by the rest;
// the last column and row give their own pixel.
TColor32 BilinearAtPixel(const TCustomBitmap32& B, int32_t X, int32_t Y) {
  // There is no neighbour to the right of the last column or below the last row to blend with.
  if (X == B.Width() - 1 || Y == B.Height() - 1) return B.GetPixel(X, Y);
  // The two weights add up to 256, which the shift by 8 divides out again.
  const uint32_t w = GammaTable[255];
  TColor32 r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto ch = [&](int32_t x, int32_t y) { return (B.GetPixel(x, y) >> shift) & 0xFFu; };
    // Rows are blended first and then the two results, with the fraction cut off after each stage.
    // Blending four products at once could differ by one and break the exact comparison.
    const uint32_t top = (ch(X, Y) * w + ch(X + 1, Y) * (256 - w)) >> 8;
    const uint32_t bottom = (ch(X, Y + 1) * w + ch(X + 1, Y + 1) * (256 - w)) >> 8;
    r |= (((top * w + bottom * (256 - w)) >> 8) & 0xFFu) << shift;
  }
  return r;
}

// A panorama wider than the 16.16 positions reach, turned, mirrored and moved far: every
// destination pixel holds the source pixel the matrix puts there, in every column, with
// each resampler.
TEST(Transform, PanoramaBeyondTheFixedRange) {
  // A signed 16.16 number ends just below 32768, so columns from 32768 on cannot be expressed in
  // it.
  constexpr int32_t W = 33000, H = 3;
  auto src = MakeBitmap(W, H);
  // Since 7 is odd and W is below 65536, x * 7 modulo 65536 differs for every column, and the row
  // sits in higher bits. A pixel fetched from the wrong place therefore shows up.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) src->SetPixel(x, y, 0xFF000000u | TColor32(y) << 20 | TColor32(x * 7 % 65536));
  struct Case {
    const char* Name;
    float M00, M10, M20, M01, M11, M21;  // x' = M00 x + M10 y + M20, y' = M01 x + M11 y + M21
    int32_t DstW, DstH;
    // Worked out by hand at pixel centres, independently of the inverse. For the 90 degree turn x'
    // = 3 - y and y' = x, so destination centre (0.5, 0.5) comes from (0.5, 2.5), source pixel (0,
    // 2).
    TPoint (*From)(int32_t X, int32_t Y);  // the source pixel of destination pixel (X, Y)
  } cases[] = {
      {"rotate 90", 0, -1, H, 1, 0, 0, H, W, [](int32_t X, int32_t Y) { return TPoint{Y, H - 1 - X}; }},
      {"rotate 180", -1, 0, W, 0, -1, H, W, H, [](int32_t X, int32_t Y) { return TPoint{W - 1 - X, H - 1 - Y}; }},
      {"rotate 270", 0, 1, 0, -1, 0, W, H, W, [](int32_t X, int32_t Y) { return TPoint{W - 1 - Y, X}; }},
      {"mirror", -1, 0, W, 0, 1, 0, W, H, [](int32_t X, int32_t Y) { return TPoint{W - 1 - X, Y}; }},
      {"shift 40000", 1, 0, 40000, 0, 1, 0, W + 40000, H, [](int32_t X, int32_t Y) { return TPoint{X - 40000, Y}; }},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"nearest", "linear", "kernel"}) {
      // The source is shared by all rounds, so each one installs its own resampler in place of the
      // last round's.
      if (std::string(kind) == "nearest") New<TNearestResampler>(src.get());
      if (std::string(kind) == "linear") New<TLinearResampler>(src.get());
      if (std::string(kind) == "kernel") {
        auto* k = New<TKernelResampler>(src.get());
        // A Lanczos kernel is one at distance zero and zero at the other whole distances, so at
        // pixel centres the exact source pixel is expected.
        k->SetKernel(New<TLanczosKernel>());
        k->SetKernelMode(kmTableNearest);
      }
      auto dst = MakeBitmap(c.DstW, c.DstH, 0);
      auto t = Affine();
      TFloatMatrix m;
      CopyMatrix(m, IdentityMatrix);
      m[0][0] = c.M00;
      m[1][0] = c.M10;
      m[2][0] = c.M20;
      m[0][1] = c.M01;
      m[1][1] = c.M11;
      m[2][1] = c.M21;
      t->SetMatrix(m);
      t->SetSrcRect(FloatRect(src->BoundsRect()));
      Transform(dst.get(), src.get(), t.get());
      int32_t wrong = 0;
      std::string first;
      for (int32_t y = 0; y < c.DstH; ++y)
        for (int32_t x = 0; x < c.DstW; ++x) {
          const TPoint p = c.From(x, y);
          // Pixels without a source keep the cleared value, as in the first 40000 columns of the
          // shifted case.
          TColor32 expected = 0;
          if (p.X >= 0 && p.X < W && p.Y >= 0 && p.Y < H)
            expected = std::string(kind) == "linear" ? BilinearAtPixel(*src, p.X, p.Y) : src->GetPixel(p.X, p.Y);
          // Misses are counted and only the first is recorded, so a broken mapping gives one
          // message instead of tens of thousands.
          if (dst->GetPixel(x, y) != expected && wrong++ == 0)
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
      EXPECT_EQ(wrong, 0) << c.Name << " " << kind << ", first at " << first;
    }
  }
}

TEST(Transform, TransparentAndBlendWriters) {
  auto src = MakeBitmap(2, 1, 0xFF00FF00u);
  src->SetPixel(1, 0, 0x80FF0000u);
  // The second pixel has exactly the outer colour. The transparent mode leaves such pixels out, so
  // the blue below survives, while the opaque green one is copied.
  src->SetOuterColor(0x80FF0000u);
  src->SetDrawMode(dmTransparent);
  auto dst = MakeBitmap(2, 1, 0xFF0000FFu);
  auto t = Affine();
  t->SetSrcRect(FloatRect(src->BoundsRect()));
  Transform(dst.get(), src.get(), t.get());
  EXPECT_EQ(dst->GetPixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(dst->GetPixel(1, 0), 0xFF0000FFu);
  src->SetDrawMode(dmBlend);
  // In blend mode the outer colour is drawn like the rest. The first pass left this pixel blue, so
  // the blend starts from the same value as expected below.
  Transform(dst.get(), src.get(), t.get());
  TColor32 expected = 0xFF0000FFu;
  BlendMemEx(0x80FF0000u, expected, 255);
  EXPECT_EQ(dst->GetPixel(1, 0), expected);
}

}  // namespace

}  // namespace transforms_test
