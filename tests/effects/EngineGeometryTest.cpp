// The engine's geometry on mirrors and on pictures wider than the 16.16 positions reach:
// stored transformation nodes that scale by -1 (with and without resampling after them),
// and a 33,000-pixel panorama turned by a pending matrix and by RotateBitmap.
#include <string>

#include "effects/BitmapFX.Transformation.Imp.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"

namespace engine_geometry_test {

using namespace fxtest;

namespace {

class EngineGeometryTest : public EffectsTest {
 protected:
  static TUnitValue Len(float V, TUnitType U) {
    return TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, V, U, 0);
  }
  // A scaling node by percentages; HQ resamples instead of multiplying the matrix.
  static IPtr<TFXTransformation> Scaling(float Sx, float Sy, bool HQ) {
    IPtr<TFXTransformation> n(New<TFXTransformation>());
    n->Properties()->SetTransformationType(ttScale);
    n->Properties()->SetHQScale(HQ);
    n->Properties()->SetScaleX(Len(Sx, utPercent));
    n->Properties()->SetScaleY(Len(Sy, utPercent));
    return n;
  }
  // Counts the pixels of B that differ from Want(x, y).
  template <class F>
  static int32_t Wrong(const IPtr<IBitmap32>& B, F Want, std::string& First) {
    int32_t wrong = 0;
    for (int32_t y = 0; y < B->GetHeight(); ++y)
      for (int32_t x = 0; x < B->GetWidth(); ++x)
        if (B->GetPixel(x, y) != Want(x, y) && wrong++ == 0) First = std::to_string(x) + "," + std::to_string(y);
    return wrong;
  }
};

// A stored tree that mirrors by scaling with -100 %: without HQ the pending matrix is baked
// at the end of the walk (through the transformer: a stretched draw into a mirrored
// rectangle would draw nothing); with an HQ node after it the mirror is baked first and
// then resampled at 100 %.
TEST_F(EngineGeometryTest, MirroringScalesRenderTheMirroredPicture) {
  struct Case {
    const char* Name;
    float Sx, Sy;
    bool ResampleAfter;
    TPoint (*From)(int32_t X, int32_t Y);
  } cases[] = {
      {"mirror", -1, 1, false, [](int32_t X, int32_t Y) { return TPoint{6 - X, Y}; }},
      {"flip", 1, -1, false, [](int32_t X, int32_t Y) { return TPoint{X, 4 - Y}; }},
      {"both", -1, -1, false, [](int32_t X, int32_t Y) { return TPoint{6 - X, 4 - Y}; }},
      {"mirror, then HQ 100 %", -1, 1, true, [](int32_t X, int32_t Y) { return TPoint{6 - X, Y}; }},
      {"both, then HQ 100 %", -1, -1, true, [](int32_t X, int32_t Y) { return TPoint{6 - X, 4 - Y}; }},
  };
  for (const Case& c : cases) {
    IPtr<TBitmapFXTree> tree = NewTree();
    AddTop(tree, Scaling(c.Sx, c.Sy, false));
    if (c.ResampleAfter) AddTop(tree, Scaling(1, 1, true));
    IPtr<IBitmap32> b = MakePattern(7, 5);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    ApplyBitmapFXTreeToBitmap(IPtr<IInterface>(ToIInterface(tree.get())), b, m, nullptr, fxqNonRealtime, 72, true);
    ASSERT_EQ(b->GetWidth(), 7) << c.Name;
    ASSERT_EQ(b->GetHeight(), 5) << c.Name;
    EXPECT_TRUE(IsTranslationOnlyMatrix(m)) << c.Name;
    EXPECT_FLOAT_EQ(m[2][0], 0) << c.Name << ": the mirror stays where the picture was";
    EXPECT_FLOAT_EQ(m[2][1], 0) << c.Name;
    IPtr<IBitmap32> p = MakePattern(7, 5);
    std::string first;
    EXPECT_EQ(Wrong(b, [&](int32_t x, int32_t y) { const TPoint f = c.From(x, y); return p->GetPixel(f.X, f.Y); }, first), 0)
        << c.Name << ", first at " << first;
  }
}

// A panorama of 33,000 x 3 pixels, each its own colour, turned by a pending matrix baked by
// the engine and by RotateBitmap: every column lands where the turn puts it.
TEST_F(EngineGeometryTest, PanoramaTurnsReachEveryColumn) {
  constexpr int32_t W = 33000, H = 3;
  const auto colour = [](int32_t x, int32_t y) { return 0xFF000000u | TColor32(y) << 20 | TColor32(x * 7 % 65536); };
  IPtr<IBitmap32> src = MakeBitmap(W, H, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) src->SetPixel(x, y, colour(x, y));
  struct Case {
    const char* Name;
    float Angle;
    bool Rotate;  // RotateBitmap instead of the bake
    int32_t OutW, OutH;
    TPoint (*From)(int32_t X, int32_t Y);
  } cases[] = {
      {"bake 90", 90, false, H, W, [](int32_t X, int32_t Y) { return TPoint{W - 1 - Y, X}; }},
      {"bake 180", 180, false, W, H, [](int32_t X, int32_t Y) { return TPoint{W - 1 - X, H - 1 - Y}; }},
      {"bake 270", 270, false, H, W, [](int32_t X, int32_t Y) { return TPoint{Y, H - 1 - X}; }},
      {"RotateBitmap 180", 180, true, W, H, [](int32_t X, int32_t Y) { return TPoint{W - 1 - X, H - 1 - Y}; }},
  };
  for (const Case& c : cases) {
    IPtr<IBitmap32> b = src;
    if (c.Rotate) {
      RotateBitmap(src, true, b, c.Angle);
    } else {
      TFloatMatrix m;
      CopyMatrix(m, IdentityMatrix);
      RotateMatrix(m, 0, 0, c.Angle);
      BakeMatrix(b, m, 0, 0);
    }
    ASSERT_TRUE(b) << c.Name;
    ASSERT_EQ(b->GetWidth(), c.OutW) << c.Name;
    ASSERT_EQ(b->GetHeight(), c.OutH) << c.Name;
    std::string first;
    EXPECT_EQ(Wrong(b, [&](int32_t x, int32_t y) { const TPoint f = c.From(x, y); return colour(f.X, f.Y); }, first), 0)
        << c.Name << ", first at " << first;
  }
}

}  // namespace

}  // namespace engine_geometry_test
