#include "raster/Raster32.Transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "raster/Raster32.Resamplers.h"
#include "tests/raster/ResampleTestSupport.h"

namespace {

std::unique_ptr<TAffineTransformation> Affine() { return std::unique_ptr<TAffineTransformation>(New<TAffineTransformation>()); }

TFloatPoint Forward(TTransformation& t, float x, float y) { return t.Transform(TFloatPoint{x, y}); }
TFloatPoint Reverse(TTransformation& t, float x, float y) { return t.ReverseTransform(TFloatPoint{x, y}); }

TEST(Matrices, MultiplyAppliesTheSecondFirst) {
  TFloatMatrix scale, move, r;
  CopyMatrix(scale, IdentityMatrix);
  CopyMatrix(move, IdentityMatrix);
  scale[0][0] = 2;
  scale[1][1] = 3;
  move[2][0] = 5;
  move[2][1] = 7;
  MultiplyFloatMatrix(r, scale, move);  // move, then scale
  const float v[3] = {1, 1, 1};
  float out[3];
  VectorTransform(r, v, out);
  EXPECT_FLOAT_EQ(out[0], 12);
  EXPECT_FLOAT_EQ(out[1], 24);
  EXPECT_FLOAT_EQ(Determinant(r), 6);
  TFloatMatrix inv;
  CopyMatrix(inv, r);
  Invert(inv);
  TFloatMatrix id;
  MultiplyFloatMatrix(id, inv, r);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(id[c][k], IdentityMatrix[c][k], 1e-6) << c << k;
}

TEST(Matrices, OnlyAMatrixWithoutFiniteInverseIsSingular) {
  // A strong shrink has a tiny determinant but a perfectly good inverse.
  auto t = Affine();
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
  Invert(nan);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(nan[c][k], IdentityMatrix[c][k]);
}

TEST(AffineTransformation, Composition) {
  auto r = Affine();
  r->Rotate(90);
  const TFloatPoint p = Forward(*r, 1, 0);
  EXPECT_NEAR(p.X, 0, 1e-6);
  EXPECT_NEAR(p.Y, -1, 1e-6);
  auto c = Affine();
  c->Rotate(5, 7, 33);
  const TFloatPoint q = Forward(*c, 5, 7);
  EXPECT_NEAR(q.X, 5, 1e-5);
  EXPECT_NEAR(q.Y, 7, 1e-5);
  auto ts = Affine();
  ts->Translate(10, 0);
  ts->Scale(2);
  EXPECT_EQ(Forward(*ts, 0, 0), (TFloatPoint{20, 0}));
  auto st = Affine();
  st->Scale(2);
  st->Translate(10, 0);
  EXPECT_EQ(Forward(*st, 0, 0), (TFloatPoint{10, 0}));
  auto sk = Affine();
  sk->Skew(0.5f, 2);
  EXPECT_EQ(Forward(*sk, 2, 4), (TFloatPoint{4, 8}));
  // The integer and fixed forms round through 16.16.
  EXPECT_EQ(ts->Transform(TPoint{3, 1}), (TPoint{26, 2}));
  EXPECT_EQ(ts->ReverseTransform(TPoint{26, 2}), (TPoint{3, 1}));
  EXPECT_EQ(ts->Transform(TFixedPoint{IntToFixed(1), 0x8000}), (TFixedPoint{IntToFixed(22), IntToFixed(1)}));
}

TEST(AffineTransformation, BoundsOfA45DegreeTurn) {
  auto t = Affine();
  t->Rotate(45);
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
  Transform(dst.get(), src.get(), t.get(), MakeRect(20, 20, 30, 30));
  EXPECT_TRUE(areas.empty());
  EXPECT_EQ(dst->GetPixel(0, 0), 0xFF000000u);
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
  t->Scale(40);  // bounds far beyond Dst
  t->Translate(-100, -100);
  std::vector<TRect> areas;
  dst->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  TRegularRasterizer* r = New<TRegularRasterizer>();
  std::unique_ptr<TRegularRasterizer> owner(r);
  r->SetUpdateRowCount(3);
  Transform(dst.get(), src.get(), t.get(), dst->BoundsRect(), r);
  const std::vector<TRect> expected = {MakeRect(0, 0, 6, 3), MakeRect(0, 3, 6, 6), MakeRect(0, 6, 6, 7),
                                       MakeRect(0, 0, 6, 7)};
  EXPECT_EQ(areas, expected);
  EXPECT_EQ(dst->GetPixel(5, 6), src->GetPixel(2, 2));  // (5.5 + 100) / 40 = 2.64
}

TEST(Transform, UndefinedMatricesDrawNothingHarmful) {
  auto src = MakeBitmap(5, 5, 0xFFFFFFFFu);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f};
  for (float v : bad) {
    for (const char* kind : {"nearest", "linear", "kernel"}) {
      auto dst = MakeBitmap(9, 9, 0xFF000000u);
      if (std::string(kind) == "linear") New<TLinearResampler>(src.get());
      if (std::string(kind) == "kernel") New<TKernelResampler>(src.get());
      auto t = Affine();
      TFloatMatrix m;
      CopyMatrix(m, IdentityMatrix);
      m[0][0] = v;
      m[2][1] = v;
      t->SetSrcRect(FloatRect(src->BoundsRect()));
      t->SetMatrix(m);
      Transform(dst.get(), src.get(), t.get());
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) {
          const TColor32 c = dst->GetPixel(x, y);
          EXPECT_TRUE(c == 0xFF000000u || c == 0xFFFFFFFFu || c == 0) << kind << " " << v;
        }
    }
  }
}

TEST(Transform, TransparentAndBlendWriters) {
  auto src = MakeBitmap(2, 1, 0xFF00FF00u);
  src->SetPixel(1, 0, 0x80FF0000u);
  src->SetOuterColor(0x80FF0000u);
  src->SetDrawMode(dmTransparent);
  auto dst = MakeBitmap(2, 1, 0xFF0000FFu);
  auto t = Affine();
  t->SetSrcRect(FloatRect(src->BoundsRect()));
  Transform(dst.get(), src.get(), t.get());
  EXPECT_EQ(dst->GetPixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(dst->GetPixel(1, 0), 0xFF0000FFu);
  src->SetDrawMode(dmBlend);
  Transform(dst.get(), src.get(), t.get());
  TColor32 expected = 0xFF0000FFu;
  BlendMemEx(0x80FF0000u, expected, 255);
  EXPECT_EQ(dst->GetPixel(1, 0), expected);
}

}  // namespace
