// The transformation data record, the transformation and rotation effects and their keys.
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.JSONSerializer.Transformation.h"
#include "tests/effects/EffectsTestSupport.h"

namespace transformation_test {

using namespace fxtest;

namespace {

// Each test starts with a serializer registry that was emptied and filled again, so no test
// depends on what another left registered. The tests set parameters through Properties and then
// call ApplyEffect, which can answer in two ways: it changes the matrix and leaves the bitmap
// object alone, or it puts a new bitmap into the reference it was given. Several checks tell these
// two paths apart.
class TransformationTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    RegisterBitmapFXJSONSerializers();
  }
  void TearDown() override {
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    EffectsTest::TearDown();
  }
  static TUnitValue Len(float V, TUnitType U, float Ref = 0) {
    return TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, V, U, Ref);
  }
  static IPtr<TFXTransformation> Node(TTransformationType T, float DPI = 72) {
    IPtr<TFXTransformation> n(New<TFXTransformation>());
    n->Properties()->SetTransformationType(T);
    n->SetDPI(DPI);
    return n;
  }
  static constexpr TFloatMatrix Identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

TEST_F(TransformationTest, RecordDefaultsStreamAndJSON) {
  TTransformationData d = TTransformationData::CreateDefault();
  EXPECT_EQ(d.ScaleX.CurrentUnit(), utCentimeter);
  EXPECT_EQ(d.ScaleX.CurrentValue(), 5.0f);
  TUnitValueStorage s;
  // A unit value can hold numbers for several units at once. The current one is 5 cm, yet a
  // percentage of 1.0, full size for a scale, is stored beside it.
  ASSERT_TRUE(d.ScaleX.GetStoredValue(utPercent, s));
  EXPECT_EQ(s.Unit, utPercent);
  EXPECT_EQ(s.Value, 1.0f);
  EXPECT_EQ(d.RotCenterX.CurrentValue(), 0.5f);
  EXPECT_EQ(d.SkewX.CurrentUnit(), utMillimeter);

  d.ScaleOptions = ScaleOpt(soRelative) | ScaleOpt(soInvertIfPortrait);
  d.ScaleMode = smProportionalMax;
  d.TransX = Len(3, utPixelNonConv);
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(d.SaveToStream(SimpleDNF(m)));
  m->SetPosition(0);
  TTransformationData back = TTransformationData::CreateDefault();
  // Starts at a value the load has to replace. The current format delivers no transformation type
  // and reports -1, while the legacy format delivers a real one.
  int32_t type = 7;
  bool sfb = false;
  ASSERT_TRUE(back.LoadFromStream(SimpleDNF(m), false, false, type, sfb));
  EXPECT_EQ(type, -1);
  EXPECT_EQ(back.ScaleOptions, d.ScaleOptions);
  EXPECT_EQ(back.ScaleMode, smProportionalMax);
  EXPECT_EQ(back.TransX.CurrentUnit(), utPixelNonConv);
  // Cut anywhere: false, never a crash.
  const std::string bytes = Bytes(m);
  for (size_t cut = 0; cut < bytes.size(); cut += 5) {
    TTransformationData c = TTransformationData::CreateDefault();
    EXPECT_FALSE(c.LoadFromStream(SimpleDNF(MemoryOf(bytes.substr(0, cut))), false, false, type, sfb)) << cut;
  }

  IPtr<IJsonObject> j = TJsonObject::Create(stObject);
  d.SaveToJSON(j);
  EXPECT_TRUE(j->AsObject()->GetB("scalerelative"));
  EXPECT_TRUE(j->AsObject()->GetB("invertIfPortrait"));
  EXPECT_EQ(j->AsObject()->GetS("scalemode"), "proportionalmax");
  TTransformationData r = TTransformationData::LoadFromJSON(j, TTransformationData::CreateDefault());
  EXPECT_EQ(r.ScaleOptions, d.ScaleOptions);
  EXPECT_EQ(r.TransX.CurrentValue(), 3.0f);
  // Mode names are matched without regard to case, and an unknown name falls back to stretching
  // instead of failing.
  EXPECT_EQ(JSONNameToScaleMode("ProportionalMax"), smProportionalMax);
  EXPECT_EQ(JSONNameToScaleMode("zoom"), smStretch);
  // The second argument does not supply the options or the mode: d has two flags and proportional
  // max, but an empty object still gives no flags and plain stretching.
  TTransformationData e = TTransformationData::LoadFromJSON(ParseJSONText("{}"), d);
  EXPECT_EQ(e.ScaleOptions, 0);
  EXPECT_EQ(e.ScaleMode, smStretch);
}

TEST_F(TransformationTest, LegacyRecord) {
  std::string b = std::string("\x02\0\0\0", 4);  // type scale, three ignored bytes
  auto f32 = [](float f) {
    std::string s(4, '\0');
    memcpy(s.data(), &f, 4);
    return s;
  };
  // Ten floats in stored order. The checks below pin two of them: the third, 30, comes back as the
  // rotation angle and the seventh, 0.25, as the horizontal scale percentage.
  for (float f : {1.f, 2.f, 30.f, 0.f, 0.5f, 0.5f, 0.25f, 0.75f, 4.f, 6.f}) b += f32(f);
  // The byte 1 turns on relative scaling and the 0 after it makes the percentage current. With two
  // more bytes and two floats the record is 4 + 40 + 4 + 8 = 56 bytes long.
  b += std::string("\x01", 1) + std::string("\0", 1) + std::string(2, '\0') + f32(0) + f32(0);
  TTransformationData d = TTransformationData::CreateDefault();
  int32_t type = -5;
  bool sfb = false;
  ASSERT_TRUE(d.LoadFromStream(SimpleDNF(MemoryOf(b)), true, false, type, sfb));
  EXPECT_EQ(type, 2);
  EXPECT_TRUE(d.ScaleOptions & ScaleOpt(soRelative));
  // Absolute-scale byte 0: the stored percentage is current.
  EXPECT_EQ(d.ScaleX.CurrentUnit(), utPercent);
  EXPECT_FLOAT_EQ(d.ScaleX.CurrentValue(), 0.25f);
  EXPECT_EQ(d.SkewX.CurrentUnit(), utDegree);
  EXPECT_EQ(d.RotAngle.CurrentValue(), 30.0f);
  // The cuts run 0, 3, 6 up to 54, so even a record lacking only its last two bytes must be
  // refused.
  for (size_t cut = 0; cut < b.size(); cut += 3) {
    TTransformationData c = TTransformationData::CreateDefault();
    EXPECT_FALSE(c.LoadFromStream(SimpleDNF(MemoryOf(b.substr(0, cut))), true, false, type, sfb)) << cut;
  }
}

TEST_F(TransformationTest, MatrixPath) {
  struct Case {
    const char* Name;
    TTransformationType T;
    float DPI;
    void (*Set)(TFXTransformationProperty*);
    // Expected scale, shift and skew elements. A translation percentage counts in hundredths, so
    // 50 on a width of 300 gives 150, whereas a scale value of 0.5 already means half. One inch at
    // 300 DPI gives 300 pixels, while 10 utPixelNonConv stay 10 at the same DPI.
    float M00, M11, M20, M21, M10;
  } cases[] = {
      {"translate pct", ttTranslate, 72, [](TFXTransformationProperty* p) { p->SetTransX(Len(50, utPercent)); }, 1, 1,
       150, 0, 0},
      {"translate inch", ttTranslate, 300, [](TFXTransformationProperty* p) { p->SetTransY(Len(1, utInch)); }, 1, 1, 0,
       300, 0},
      {"translate ncpx", ttTranslate, 300, [](TFXTransformationProperty* p) { p->SetTransX(Len(10, utPixelNonConv)); },
       1, 1, 10, 0, 0},
      {"scale half", ttScale, 72,
       [](TFXTransformationProperty* p) {
         // With HQ scaling on, the picture would be resampled into a new bitmap. Half size about
         // the centre moves the corner by (300 - 150) / 2 = 75 and (200 - 100) / 2 = 50.
         p->SetHQScale(false);
         p->SetScaleX(Len(.5f, utPercent));
         p->SetScaleY(Len(.5f, utPercent));
       },
       .5f, .5f, 75, 50, 0},
      {"relative pct is growth", ttScale, 72,
       [](TFXTransformationProperty* p) {
         p->SetHQScale(false);
         // A relative percentage is added to the full size: 0.5 gives the factor 1.5 and 0 leaves
         // the height alone. The width becomes 450, so centring shifts it by (300 - 450) / 2 =
         // -75.
         p->SetScaleRelative(true);
         p->SetScaleX(Len(.5f, utPercent));
         p->SetScaleY(Len(0, utPercent));
       },
       1.5f, 1, -75, 0, 0},
      {"skew 45 deg", ttSkew, 72,
       [](TFXTransformationProperty* p) {
         p->SetSkewX(TUnitValue::Create(PixelUnitSystems().LengthWithPixelAbsPixelAndAngle, 45, utDegree, 0));
       },
       1, 1, 0, 0, 1},
      {"skew pct", ttSkew, 72,
       [](TFXTransformationProperty* p) {
         // A percentage is no angle, so the same 45 leaves the matrix without a skew.
         p->SetSkewX(TUnitValue::Create(PixelUnitSystems().LengthWithPixelAbsPixelAndAngle, 45, utPercent, 0));
       },
       1, 1, 0, 0, 0},
      {"rotate 0", ttRotate, 72, [](TFXTransformationProperty*) {}, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    IPtr<TFXTransformation> n = Node(c.T, c.DPI);
    c.Set(n->Properties());
    IPtr<IBitmap32> b = MakePattern(300, 200);
    IPtr<IBitmap32> before = b;
    TFloatMatrix m;
    CopyMatrix(m, Identity);
    n->ApplyEffect(b, m, nullptr, nullptr);
    EXPECT_EQ(b.get(), before.get()) << c.Name;
    EXPECT_NEAR(m[0][0], c.M00, 1e-4) << c.Name;
    EXPECT_NEAR(m[1][1], c.M11, 1e-4) << c.Name;
    EXPECT_NEAR(m[2][0], c.M20, 1e-3) << c.Name;
    EXPECT_NEAR(m[2][1], c.M21, 1e-3) << c.Name;
    // Accepts the skew in either off-diagonal element: it reads [1][0] if that is not zero,
    // otherwise [0][1], and gives 0 when both are zero.
    EXPECT_NEAR(std::fabs(m[1][0]) + std::fabs(m[0][1]) == 0 ? 0 : (m[1][0] != 0 ? m[1][0] : m[0][1]), c.M10, 1e-4)
        << c.Name;
  }
}

// Runs a base angle with a random spread twice for each seed. Both runs must give exactly the same
// float, and the result must stay within 20 degrees, although base and spread added in full would
// reach 30.
TEST_F(TransformationTest, RandomRotationIsRepeatableAndInRange) {
  IPtr<TFXTransformation> n = Node(ttRotate);
  n->Properties()->SetRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, 10, utDegree, 0));
  n->Properties()->SetRandomRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, 20, utDegree, 0));
  for (int64_t seed : {1, 2, 99}) {
    float angles[2];
    for (float& a : angles) {
      // Set again before each run, so that both runs draw from the same starting point.
      n->SetSeed(seed);
      IPtr<IBitmap32> b = MakePattern(10, 10);
      TFloatMatrix m;
      CopyMatrix(m, Identity);
      n->ApplyEffect(b, m, nullptr, nullptr);
      // The first row of a rotation matrix holds cosine and sine, so atan2 recovers the signed
      // angle.
      a = float(std::atan2(m[0][1], m[0][0]) * 180 / 3.14159265358979);
    }
    EXPECT_EQ(angles[0], angles[1]);
    EXPECT_GE(std::fabs(angles[0]), 0.0f);
    EXPECT_LE(std::fabs(angles[0]), 20.001f);
  }
}

TEST_F(TransformationTest, ResamplingPath) {
  struct Case {
    const char* Name;
    int32_t W, H;
    float DPI;
    void (*Set)(TFXTransformationProperty*);
    // The expected size of the new bitmap. In the default case 5 cm at 72 DPI is 5 / 2.54 * 72 =
    // 141.7, rounded to 142 on both sides because the default mode stretches.
    int32_t NW, NH;
  } cases[] = {
      {"default 5 cm", 400, 300, 72, [](TFXTransformationProperty*) {}, 142, 142},
      {"proportional", 400, 200, 72,
       [](TFXTransformationProperty* p) {
         // The picture must fit into the 100 x 100 box, so the smaller factor wins: min(100 / 400,
         // 100 / 200) = 0.25 gives 100 x 50.
         p->SetScaleX(Len(100, utPixelNonConv));
         p->SetScaleY(Len(100, utPixelNonConv));
         p->SetScaleMode(smProportional);
       },
       100, 50},
      {"proportional max", 400, 200, 72,
       [](TFXTransformationProperty* p) {
         // Here the larger factor wins, 100 / 200 = 0.5, so the box is covered and the width
         // overshoots to 200.
         p->SetScaleX(Len(100, utPixelNonConv));
         p->SetScaleY(Len(100, utPixelNonConv));
         p->SetScaleMode(smProportionalMax);
       },
       200, 100},
      {"crop without HQ", 400, 200, 72,
       [](TFXTransformationProperty* p) {
         // Cropping changes the bitmap's size even with HQ scaling off, because a matrix cannot
         // cut pixels away.
         p->SetHQScale(false);
         p->SetScaleX(Len(100, utPixelNonConv));
         p->SetScaleY(Len(100, utPixelNonConv));
         p->SetScaleMode(smProportionalCrop);
       },
       100, 100},
      {"relative 7 cm at 254 dpi", 1000, 100, 254,
       [](TFXTransformationProperty* p) {
         // Relative lengths count from the 5 cm default, which therefore means no change. At 254
         // DPI a centimetre is 100 pixels, so (7 - 5) * 100 = 200 pixels are added to the width
         // and none to the height.
         p->SetScaleRelative(true);
         p->SetScaleX(Len(7, utCentimeter));
         p->SetScaleY(Len(5, utCentimeter));
       },
       1200, 100},
      {"relative pct", 100, 100, 72,
       [](TFXTransformationProperty* p) {
         p->SetScaleRelative(true);
         p->SetScaleX(Len(.5f, utPercent));
         p->SetScaleY(Len(0, utPercent));
       },
       150, 100},
      {"relative px at the node dpi", 100, 100, 300,
       [](TFXTransformationProperty* p) {
         p->SetScaleRelative(true);
         // The reference resolution equals the node's 300 DPI, so 20 pixels are added as they are.
         // Unlike centimetres, pixels mean no change at 0.
         p->SetScaleX(Len(20, utPixel, 300));
         p->SetScaleY(Len(0, utPixel, 300));
       },
       120, 100},
      {"invert if portrait", 200, 300, 72,
       [](TFXTransformationProperty* p) {
         // The picture is higher than wide, so the two targets change places and 20 x 10 becomes
         // 10 x 20.
         p->SetInvertIfPortrait(true);
         p->SetScaleX(Len(20, utPixelNonConv));
         p->SetScaleY(Len(10, utPixelNonConv));
       },
       10, 20},
  };
  for (const Case& c : cases) {
    IPtr<TFXTransformation> n = Node(ttScale, c.DPI);
    c.Set(n->Properties());
    IPtr<IBitmap32> b = MakePattern(c.W, c.H);
    TFloatMatrix m;
    CopyMatrix(m, Identity);
    n->ApplyEffect(b, m, nullptr, nullptr);
    ASSERT_TRUE(b) << c.Name;
    EXPECT_EQ(b->GetWidth(), c.NW) << c.Name;
    EXPECT_EQ(b->GetHeight(), c.NH) << c.Name;
    if (std::string(c.Name) == "default 5 cm") {
      // The smaller picture is centred where the old one lay, which shifts it by 129 and 79
      // pixels.
      EXPECT_FLOAT_EQ(m[2][0], (400 - 142) / 2.0f);
      EXPECT_FLOAT_EQ(m[2][1], (300 - 142) / 2.0f);
    }
  }
}

// The three values are bad in different ways. 1e9 still fits a 32-bit integer, but a square of
// that side has far too many pixels; -50 is negative; 3e38 is close to the largest float, and
// converting it to an integer is undefined in C++. Each has to raise EBitmapFXError.
TEST_F(TransformationTest, SizesFromParametersAreCheckedBeforeTheyBecomeIntegers) {
  for (float v : {1e9f, -50.0f, 3e38f}) {
    IPtr<TFXTransformation> n = Node(ttScale);
    n->Properties()->SetScaleX(Len(v, utPixelNonConv));
    // Pairs the negative width with a legal height, so the width alone has to be rejected; two
    // negative sides would multiply to a positive area.
    n->Properties()->SetScaleY(Len(v == -50.0f ? 10.0f : v, utPixelNonConv));
    IPtr<IBitmap32> b = MakePattern(10, 10);
    TFloatMatrix m;
    CopyMatrix(m, Identity);
    EXPECT_THROW(n->ApplyEffect(b, m, nullptr, nullptr), EBitmapFXError) << v;
  }
}

TEST_F(TransformationTest, RotationNode) {
  IPtr<TFXRotation> r(New<TFXRotation>());
  EXPECT_TRUE(r->Properties()->GetCropStretchInnerRect());
  IPtr<IBitmap32> b = MakePattern(40, 30);
  TFloatMatrix m;
  CopyMatrix(m, Identity);
  r->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetWidth(), 40);
  EXPECT_EQ(b->GetHeight(), 30);
  // An empty picture stays as it is.
  IPtr<IBitmap32> empty = MakeBitmap(0, 0, 0);
  IPtr<IBitmap32> e = empty;
  r->ApplyEffect(e, m, nullptr, nullptr);
  EXPECT_EQ(e.get(), empty.get());
  // Stored and read back, header version 1 carries the flag.
  r->Properties()->SetCropStretchInnerRect(false);
  // The flag was switched away from its default of true beforehand, so a clone that lost it would
  // be noticed.
  IPtr<IInterface> copy = r->Clone();
  EXPECT_FALSE(FXParameters<IFXRotationProperty>(Supports<IBitmapFX>(copy))->GetCropStretchInnerRect());
}

// A turn by whole quarter turns moves every pixel onto a pixel: the picture numpy's rot90
// gives (counter-clockwise for a positive angle), whatever the sides, odd or even, on the
// matrix path of both nodes (placed where a baked turn would start) and, where the turned
// picture covers the canvas exactly, on the rotation's canvas-filling path.
TEST_F(TransformationTest, QuarterTurnsPermuteThePixels) {
  struct Size { int32_t W, H; } sizes[] = {{7, 4}, {4, 7}, {5, 3}, {6, 6}, {5, 5}, {1, 9}, {800, 601}};
  // K is the number of counter-clockwise quarter turns modulo 4, so 450 gives 1 and -90 gives 3.
  // Degrees serves only the failure message; Value and Unit go to the node. The radian value is a
  // rounded pi / 2, so a quarter turn has to be recognised within a tolerance.
  struct Turn { float Degrees; TUnitType Unit; float Value; int K; } turns[] = {
      {90, utDegree, 90, 1},   {180, utDegree, 180, 2}, {270, utDegree, 270, 3}, {-90, utDegree, -90, 3},
      {450, utDegree, 450, 1}, {360, utDegree, 360, 0}, {90, utRad, 1.5707964f, 1},
  };
  // Where numpy's rot90(a, k) takes the pixel (x, y) of its result from, on a W x H picture.
  auto from = [](int K, int32_t W, int32_t H, int32_t X, int32_t Y) -> std::pair<int32_t, int32_t> {
    switch (K) {
      case 1: return {W - 1 - Y, X};
      case 2: return {W - 1 - X, H - 1 - Y};
      case 3: return {Y, H - 1 - X};
      default: return {X, Y};
    }
  };
  for (const Size& sz : sizes)
    for (const Turn& t : turns)
      for (int path = 0; path < 3; ++path) {
        const std::string what = std::to_string(sz.W) + "x" + std::to_string(sz.H) + " by " +
                                 std::to_string(t.Degrees) + (path == 0 ? " transformation" : path == 1 ? " rotation"
                                                                                                       : " fill");
        const bool odd = t.K % 2 == 1;
        // The canvas-filling path keeps the picture's size: only a half turn or a square's
        // quarter turn is a permutation there.
        if (path == 2 && odd && sz.W != sz.H) continue;
        IPtr<TFXTransformation> n;
        if (path == 0) {
          n = Node(ttRotate);
        } else {
          IPtr<TFXRotation> r(New<TFXRotation>());
          r->Properties()->SetCropStretchInnerRect(path == 2);
          n = r;
        }
        n->Properties()->SetRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, t.Value, t.Unit, 0));
        IPtr<IBitmap32> src = MakePattern(sz.W, sz.H);
        IPtr<IBitmap32> b = src;
        TFloatMatrix m;
        CopyMatrix(m, Identity);
        // Starting from a placement other than zero shows that the turn adds its own shift and
        // does not overwrite the one already there.
        TranslateMatrix(m, 10, 20);
        n->ApplyEffect(b, m, nullptr, nullptr);
        // What the engine does with a pending placement before it saves the picture.
        BakeMatrix(b, m, 0, 0);
        ASSERT_TRUE(b) << what;
        const int32_t w = odd ? sz.H : sz.W, h = odd ? sz.W : sz.H;
        ASSERT_EQ(b->GetWidth(), w) << what;
        ASSERT_EQ(b->GetHeight(), h) << what;
        EXPECT_TRUE(IsTranslationOnlyMatrix(m)) << what;
        // The turned picture keeps its centre, rounded down to whole pixels. For 7 x 4 the shift
        // is floor(1.5) = 1 and floor(-1.5) = -2, so the matrix ends at 11 and 18. Integer
        // division would round the second to -1.
        const float dx = path == 2 || !odd ? 0.0f : std::floor((sz.W - sz.H) / 2.0f);
        const float dy = path == 2 || !odd ? 0.0f : std::floor((sz.H - sz.W) / 2.0f);
        EXPECT_EQ(m[2][0], 10 + dx) << what;
        EXPECT_EQ(m[2][1], 20 + dy) << what;
        int32_t wrong = 0;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const auto [sx, sy] = from(t.K, sz.W, sz.H, x, y);
            if (b->GetPixel(x, y) != src->GetPixel(sx, sy)) ++wrong;
          }
        EXPECT_EQ(wrong, 0) << what;
      }
  // An angle that is not a whole number of quarter turns gives -1, and so does NaN; -180 is
  // reduced to 2.
  EXPECT_EQ(QuarterTurns(89.5), -1);
  EXPECT_EQ(QuarterTurns(std::nan("")), -1);
  EXPECT_EQ(QuarterTurns(-180), 2);
}

// The canvas-filling path covers the canvas: an opaque picture stays opaque to its last edge
// pixel, whatever the angle, the sides and the picture's resampler (the file source gives
// Lanczos), and the middle keeps the picture's own colours.
TEST_F(TransformationTest, CanvasFillingTurnsLeaveNoTranslucentEdge) {
  struct Case {
    int32_t W, H;
    float Degrees;
    TStretchFilter Filter;
  } cases[] = {{800, 601, 90, sfLanczos}, {601, 800, -90, sfLanczos}, {120, 80, 30, sfLanczos},
               {80, 120, 45, sfMitchell}, {97, 61, -17.5f, sfLinear}, {64, 64, 135, sfSpline},
               {50, 31, 89.5f, sfDraft},  {40, 40, 10, sfNearest},    {7, 3, 60, sfLanczos}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " by " + std::to_string(c.Degrees) +
                             " filter " + std::to_string(int(c.Filter));
    // The fill flag keeps its default of true, so each case takes the canvas-filling path.
    IPtr<TFXRotation> r(New<TFXRotation>());
    r->Properties()->SetRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, c.Degrees, utDegree, 0));
    IPtr<IBitmap32> b = MakeBitmap(c.W, c.H, 0xFF3080C0u);
    b->SetStretchFilter(c.Filter);
    TFloatMatrix m;
    CopyMatrix(m, Identity);
    r->ApplyEffect(b, m, nullptr, nullptr);
    ASSERT_TRUE(b) << what;
    ASSERT_EQ(b->GetWidth(), c.W) << what;
    ASSERT_EQ(b->GetHeight(), c.H) << what;
    int32_t translucent = 0;
    TColor32 first = 0;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x)
        if ((b->GetPixel(x, y) >> 24) != 255 && translucent++ == 0) first = b->GetPixel(x, y);
    EXPECT_EQ(translucent, 0) << what << ", the first 0x" << std::hex << first;
    // The source has one uniform colour, so resampling has to return exactly that value, without
    // rounding loss.
    EXPECT_EQ(b->GetPixel(c.W / 2, c.H / 2), 0xFF3080C0u) << what;
  }
}

// Other angles, a random spread or another transformation keep the matrix path.
TEST_F(TransformationTest, OtherTurnsStayOnTheMatrix) {
  // The spread makes the final angle random, so a base of 90 must not count as a quarter turn. In
  // the scaling case the angle is 90 too, so the node's type has to be checked as well.
  struct Case { const char* Name; float Angle, Spread; TTransformationType T; } cases[] = {
      {"45 degrees", 45, 0, ttRotate}, {"90 with a spread", 90, 10, ttRotate}, {"a scaling", 90, 0, ttScale},
  };
  for (const Case& c : cases) {
    IPtr<TFXTransformation> n = Node(c.T);
    n->Properties()->SetRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, c.Angle, utDegree, 0));
    n->Properties()->SetRandomRotAngle(TUnitValue::Create(PixelUnitSystems().Angle, c.Spread, utDegree, 0));
    // With HQ scaling on, the scaling case would replace the bitmap and fail the pointer
    // comparison below.
    n->Properties()->SetHQScale(false);
    n->Properties()->SetScaleX(Len(.5f, utPercent));
    IPtr<IBitmap32> b = MakePattern(7, 4);
    IPtr<IBitmap32> before = b;
    TFloatMatrix m;
    CopyMatrix(m, Identity);
    n->ApplyEffect(b, m, nullptr, nullptr);
    EXPECT_EQ(b.get(), before.get()) << c.Name;
    EXPECT_FALSE(IsTranslationOnlyMatrix(m)) << c.Name;
  }
}

TEST_F(TransformationTest, RecipeKeys) {
  // The id does not choose the type: "skew" without transformationtype loads as a translation. Ids
  // and type names ignore case. Skew, scaling and offset are all written back as transformation,
  // so the type key has to carry the difference.
  struct Case {
    const char* Json;
    const char* WrittenId;
    TTransformationType T;
  } cases[] = {
      {"{\"id\":\"skew\"}", "transformation", ttTranslate},
      {"{\"id\":\"Scaling\",\"transformationtype\":\"SCALE\"}", "transformation", ttScale},
      {"{\"id\":\"offset\",\"transformationtype\":\"skew\"}", "transformation", ttSkew},
      {"{\"id\":\"rotation\",\"transformationtype\":\"rotate\"}", "rotation", ttRotate},
  };
  for (const Case& c : cases) {
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(c.Json), fx)) << c.Json;
    IPtr<IFXTransformationProperty> p = FXParameters<IFXTransformationProperty>(fx);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetTransformationType(), c.T) << c.Json;
    // A missing skew key gives centimetres, unlike CreateDefault, whose skew is in millimetres.
    EXPECT_EQ(p->GetSkewX().CurrentUnit(), utCentimeter);
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    EXPECT_EQ(out->AsObject()->GetS("id"), c.WrittenId);
    IPtr<IBitmapFX> back;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, back));
    EXPECT_EQ(FXParameters<IFXTransformationProperty>(back)->GetTransformationType(), c.T);
  }
  IPtr<IBitmapFX> rot;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText("{\"id\":\"rotation\"}"), rot));
  // Without its key the flag loads as false, although a newly created node has true.
  EXPECT_FALSE(FXParameters<IFXRotationProperty>(rot)->GetCropStretchInnerRect());
  // A unit the scale's unit system cannot hold fails the node.
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(
      ParseJSONText("{\"id\":\"transformation\",\"scalex\":{\"unit\":\"deg\",\"values\":[{\"unit\":\"deg\"}]}}"), rot));
}

}  // namespace

}  // namespace transformation_test
