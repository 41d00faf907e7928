// Crop and mirror: geometry, pixels against a pattern, the pending matrix, stored forms and
// recipe keys.
#include "effects/BitmapFX.Crop.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Mirror.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include <cstring>
#include "effects/BitmapFX.Mirror.Imp.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"

namespace geometry_test {

using namespace fxtest;

namespace {

class GeometryTest : public EffectsTest {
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
  // Pixels carry the resolution they were measured at.
  static TUnitValue Len(float V, TUnitType U) {
    return TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, V, U,
                              U == utPixel ? 72.0f : 0.0f);
  }
  static IPtr<IBitmapFX> FromJSON(const std::string& Text) {
    IPtr<IBitmapFX> fx;
    EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(Text), fx)) << Text;
    return fx;
  }
};

struct CropCase {
  const char* Name;
  TUnitValue L, T, R, B;
  TCropPositionSet Pos;
  TUnitValue OX, OY;
  TRect Expect;  // in the 400 x 200 pattern
  float Dx, Dy;  // the matrix translation afterwards
};

TEST_F(GeometryTest, CropRectanglesPixelsAndPlacement) {
  const TUnitValue z = Len(0, utCentimeter);
  const CropCase cases[] = {
      {"quarter", Len(.25f, utPercent), Len(.25f, utPercent), Len(.25f, utPercent), Len(.25f, utPercent),
       AllCropPositions, z, z, {100, 50, 300, 150}, 100, 50},
      {"left only", Len(.1f, utPercent), Len(.25f, utPercent), Len(.25f, utPercent), Len(.25f, utPercent),
       CropPos(cpLeft), z, z, {40, 0, 400, 200}, 40, 0},
      {"ncpx right edge", z, z, Len(30, utPixelNonConv), z, AllCropPositions, z, z, {0, 0, 30, 200}, 0, 0},
      {"px right margin", z, z, Len(30, utPixel), z, AllCropPositions, z, z, {0, 0, 370, 200}, 0, 0},
      {"negative margin", Len(-20, utPixel), z, z, z, AllCropPositions, Len(-5, utPixelNonConv), Len(.1f, utPercent),
       {0, 0, 400, 200}, -5, 20},
  };
  for (const CropCase& c : cases) {
    IPtr<TFXCrop> crop(New<TFXCrop>());
    crop->SetDPI(72);
    crop->Properties()->SetCropSize(TUnitValueRect::Create(c.L, c.T, c.R, c.B));
    crop->Properties()->SetCropPositions(c.Pos);
    crop->Properties()->SetCropOffset(TUnitValueSize::Create(c.OX, c.OY));
    IPtr<IBitmap32> src = MakePattern(400, 200);
    IPtr<IBitmap32> b = src;
    TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    crop->ApplyEffect(b, m, nullptr, nullptr);
    ASSERT_EQ(b->GetWidth(), c.Expect.Width()) << c.Name;
    ASSERT_EQ(b->GetHeight(), c.Expect.Height()) << c.Name;
    for (int32_t y = 0; y < b->GetHeight(); y += 7)
      for (int32_t x = 0; x < b->GetWidth(); x += 5)
        ASSERT_EQ(b->GetPixel(x, y), src->GetPixel(x + c.Expect.Left, y + c.Expect.Top)) << c.Name;
    EXPECT_FLOAT_EQ(m[2][0], c.Dx) << c.Name;
    EXPECT_FLOAT_EQ(m[2][1], c.Dy) << c.Name;
  }
}

TEST_F(GeometryTest, CropOverlapGivesOneTransparentPixel) {
  IPtr<TFXCrop> crop(New<TFXCrop>());
  const TUnitValue big = Len(.75f, utPercent);
  crop->Properties()->SetCropSize(TUnitValueRect::Create(big, big, big, big));
  IPtr<IBitmap32> b = MakePattern(40, 20);
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  crop->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetWidth(), 1);
  EXPECT_EQ(b->GetHeight(), 1);
  EXPECT_EQ(b->GetPixel(0, 0), 0u);
  // Huge margins (1e30 cm) neither overflow the integers nor fail.
  const TUnitValue huge = Len(1e30f, utCentimeter);
  crop->Properties()->SetCropSize(TUnitValueRect::Create(huge, huge, Len(-1e30f, utCentimeter), huge));
  b = MakePattern(40, 20);
  crop->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetWidth(), 1);
}

TEST_F(GeometryTest, CropSnapsPixelSidesOutwards) {
  IPtr<TFXCrop> crop(New<TFXCrop>());
  crop->Properties()->SetCropSize(
      TUnitValueRect::Create(Len(10.8f, utPixel), Len(3.2f, utPixel), Len(10.2f, utPixel), Len(1.5f, utPercent)));
  const TUnitValueRect r = crop->Properties()->GetCropSize();
  EXPECT_EQ(r.Left.CurrentValue(), 10.0f);
  EXPECT_EQ(r.Top.CurrentValue(), 3.0f);
  EXPECT_EQ(r.Right.CurrentValue(), 11.0f);
  EXPECT_EQ(r.Bottom.CurrentValue(), 1.5f);
}

TEST_F(GeometryTest, CropStoredFormsAndLegacyLayout) {
  IPtr<TFXCrop> crop(New<TFXCrop>());
  crop->Properties()->SetCropSize(
      TUnitValueRect::Create(Len(.1f, utPercent), Len(3, utPixelNonConv), Len(2, utCentimeter), Len(0, utMillimeter)));
  crop->Properties()->SetCropPositions(CropPos(cpTop) | CropPos(cpRight));
  IPtr<IInterface> copy = crop->Clone();
  IPtr<IFXCropProperty> p = FXParameters<IFXCropProperty>(Supports<IBitmapFX>(copy));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetCropPositions(), CropPos(cpTop) | CropPos(cpRight));
  EXPECT_EQ(p->GetCropSize().Left.CurrentValue(), .1f);
  EXPECT_EQ(p->GetCropSize().Top.CurrentUnit(), utPixelNonConv);

  // Version-0 layout, header version 2, percent margins 10, 20, 30, 40.
  std::string legacy;
  for (int i = 0; i < 4; ++i) legacy += LE32(uint32_t(i + 1));
  auto dbl = [](double d) {
    std::string s(8, '\0');
    memcpy(s.data(), &d, 8);
    return s;
  };
  for (int i = 0; i < 4; ++i) legacy += dbl(0.5 * (i + 1));
  legacy += std::string(1, '\2') + std::string(1, '\x0F');
  for (int i = 0; i < 4; ++i) legacy += dbl(10.0 * (i + 1));
  const std::string base = SubChunk(std::string(1, '\1'), 1);
  IPtr<TFXCrop> node(New<TFXCrop>());
  TFXCropProperty* prop = node->Properties();
  TPropertyHeader header;
  header.Version = 2;
  ASSERT_TRUE(prop->LoadFromStream(SimpleDNF(MemoryOf(base + SubChunk(legacy, 0))), header));
  const TUnitValueRect r = prop->GetCropSize();
  EXPECT_EQ(r.Left.CurrentUnit(), utPercent);
  EXPECT_FLOAT_EQ(r.Left.CurrentValue(), 0.1f);
  EXPECT_FLOAT_EQ(r.Bottom.CurrentValue(), 0.4f);
  TUnitValueStorage s;
  ASSERT_TRUE(r.Top.GetStoredValue(utPixelNonConv, s));
  EXPECT_EQ(s.Unit, utPixelNonConv);
  EXPECT_EQ(s.Value, 2.0f);
  ASSERT_TRUE(r.Right.GetStoredValue(utCentimeter, s));
  EXPECT_EQ(s.Value, 1.5f);
  // Cut anywhere: a clear false, never a crash.
  for (size_t cut = 0; cut < legacy.size(); cut += 3) {
    IPtr<IMemoryStream> m2 = MemoryOf(base + SubChunk(legacy.substr(0, cut), 0));
    IPtr<TFXCrop> qnode(New<TFXCrop>());
    TFXCropProperty* q = qnode->Properties();
    TPropertyHeader h2;
    h2.Version = 3;
    EXPECT_FALSE(q->LoadFromStream(SimpleDNF(m2), h2)) << cut;
  }
}

TEST_F(GeometryTest, CropRecipeKeys) {
  IPtr<IBitmapFX> fx = FromJSON(
      "{\"id\":\"crop\",\"croppositions\":[\"Top\",\"sideways\"],\"cropsize\":{\"left\":{\"unit\":\"pct\","
      "\"values\":[{\"unit\":\"pct\",\"value\":0.25,\"ref\":0}]}}}");
  IPtr<IFXCropProperty> p = FXParameters<IFXCropProperty>(fx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetCropPositions(), CropPos(cpLeft) | CropPos(cpTop));
  EXPECT_EQ(p->GetCropSize().Left.CurrentUnit(), utPercent);
  EXPECT_EQ(p->GetCropSize().Right.CurrentUnit(), utPixelNonConv);
  EXPECT_EQ(p->GetCropRotAngle().CurrentUnit(), utDegree);
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  EXPECT_EQ(out->AsObject()->GetO("croppositions")->AsJSon(), "[\"left\",\"top\"]");
  IPtr<IBitmapFX> back;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, back));
  EXPECT_EQ(FXParameters<IFXCropProperty>(back)->GetCropSize().Left.FStorage.Bytes(),
            p->GetCropSize().Left.FStorage.Bytes());
  // An over-long list of sides fails the node.
  std::string many = "{\"id\":\"crop\",\"croppositions\":[";
  for (int i = 0; i < 100; ++i) many += std::string(i ? "," : "") + "\"top\"";
  many += "]}";
  IPtr<IBitmapFX> none;
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(many), none));
}

TEST_F(GeometryTest, MirrorsFlipAndMove) {
  struct Case {
    const char* Json;
    bool FlipX, FlipY;
    float Dx, Dy;
  } cases[] = {
      {"{\"id\":\"mirrorh\"}", false, true, 0, 0},
      // The serializer's own default, not the variant's.
      {"{\"id\":\"mirrorv\"}", false, true, 0, 0},
      {"{\"id\":\"mirrorv\",\"mirrortype\":\"verticallycentered\"}", true, false, 0, 0},
      {"{\"id\":\"mirror\",\"mirrortype\":\"Right\"}", true, false, 400, 0},
      {"{\"id\":\"mirror\",\"mirrortype\":\"left\"}", true, false, -400, 0},
      {"{\"id\":\"mirror\",\"mirrortype\":\"top\"}", false, true, 0, -300},
      {"{\"id\":\"mirror\",\"mirrortype\":\"bottom\"}", false, true, 0, 300},
      {"{\"id\":\"mirror\",\"mirrortype\":\"nonsense\"}", false, true, 0, 0},
  };
  for (const Case& c : cases) {
    IPtr<IBitmapFX> fx = FromJSON(c.Json);
    ASSERT_TRUE(fx);
    IPtr<IBitmap32> src = MakePattern(400, 300);
    IPtr<IBitmap32> b = MakePattern(400, 300);
    TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    fx->ApplyEffect(b, m, nullptr, nullptr);
    for (int32_t y = 0; y < 300; y += 13)
      for (int32_t x = 0; x < 400; x += 11)
        ASSERT_EQ(b->GetPixel(x, y), src->GetPixel(c.FlipX ? 399 - x : x, c.FlipY ? 299 - y : y)) << c.Json;
    EXPECT_FLOAT_EQ(m[2][0], c.Dx) << c.Json;
    EXPECT_FLOAT_EQ(m[2][1], c.Dy) << c.Json;
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    EXPECT_EQ(JSONNameToMirrorType(out->AsObject()->GetS("mirrortype")),
              FXParameters<IFXMirrorProperty>(fx)->GetMirrorType())
        << c.Json;
  }
}

TEST_F(GeometryTest, MirrorVariantsDefaultsAndTwiceIsIdentity) {
  IPtr<TFXMirrorV> v(New<TFXMirrorV>());
  IPtr<TFXMirrorH> h(New<TFXMirrorH>());
  EXPECT_EQ(v->Properties()->GetMirrorType(), mtVerticallyCentered);
  EXPECT_EQ(h->Properties()->GetMirrorType(), mtHorizontallyCentered);
  IPtr<IBitmap32> src = MakePattern(40, 30);
  IPtr<IBitmap32> b = MakePattern(40, 30);
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  v->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), src->GetPixel(39, 0));
  v->ApplyEffect(b, m, nullptr, nullptr);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(b->GetPixel(x, y), src->GetPixel(x, y));
  // A stored type above the enumeration bakes but does not flip.
  v->Properties()->SetMirrorType(TMirrorType(9));
  v->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), src->GetPixel(0, 0));
  IPtr<IInterface> copy = h->Clone();
  EXPECT_TRUE(Supports<IFXMirrorH>(copy));
}

}  // namespace

}  // namespace geometry_test
