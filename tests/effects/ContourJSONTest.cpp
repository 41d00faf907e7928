// The recipe JSON forms of the contour and glow nodes.
#include "effects/BitmapFX.JSONSerializer.Contour.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "tests/effects/EffectsTestSupport.h"

namespace contour_json_test {

using namespace fxtest;

namespace {

class ContourJSONTest : public EffectsTest {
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
};

TEST_F(ContourJSONTest, KeysDefaultsAndNames) {
  struct {
    const char* json;
    bool glow;
    TContourType type;
    TColor32 color;
    float opacity;
    float width;
    TUnitType unit;
  } cases[] = {
      // A bare node takes the serializer's defaults, not the parameter object's.
      {R"({"id":"contour"})", false, ctOuter, 0, 1.0f, 0, utCentimeter},
      {R"({"id":"glow","contourtype":"inner","color":4294901760,"shapeopacity":0.5,"size":{"unit":"px","values":[{"unit":"px","value":3}]}})", true, ctInner,
       0xFFFF0000u, 0.5f, 3, utPixel},
      {R"({"id":"contour","contourtype":"both"})", false, ctBoth, 0, 1.0f, 0, utCentimeter},
      // Names are matched without regard to case; anything else is the outer band.
      {R"({"id":"contour","contourtype":"Inner"})", false, ctInner, 0, 1.0f, 0, utCentimeter},
      {R"({"id":"glow","contourtype":"BOTH"})", true, ctBoth, 0, 1.0f, 0, utCentimeter},
      {R"({"id":"contour","contourtype":"Outer"})", false, ctOuter, 0, 1.0f, 0, utCentimeter},
      {R"({"id":"glow","contourtype":"sideways"})", true, ctOuter, 0, 1.0f, 0, utCentimeter},
      {R"({"id":"contour","contourtype":"inner "})", false, ctOuter, 0, 1.0f, 0, utCentimeter},
  };
  for (const auto& c : cases) {
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(c.json), fx)) << c.json;
    EXPECT_EQ(bool(Supports<IFXGlow>(fx)), c.glow) << c.json;
    IPtr<IFXContourProperty> p = FXParameters<IFXContourProperty>(fx);
    ASSERT_TRUE(p) << c.json;
    EXPECT_EQ(p->GetContourType(), c.type) << c.json;
    EXPECT_EQ(p->GetBorderColor(), c.color) << c.json;
    EXPECT_EQ(p->GetShapeOpacity(), c.opacity) << c.json;
    EXPECT_EQ(p->GetWidth().CurrentValue(), c.width) << c.json;
    EXPECT_EQ(p->GetWidth().CurrentUnit(), c.unit) << c.json;
  }
}

// What the band type does to the canvas, for every spelling of its name: an inner band grows
// the canvas by one pixel a side, an outer band by its width (3), a band across the outline
// by half its width rounded up (2).
TEST_F(ContourJSONTest, ContourTypeSpellingsChooseTheCanvas) {
  struct {
    const char* type;
    int32_t margin;
  } cases[] = {{"inner", 1}, {"Inner", 1}, {"INNER", 1}, {"iNnEr", 1}, {"outer", 3}, {"OUTER", 3},
               {"both", 2},  {"Both", 2},  {"BOTH", 2},  {"", 3},      {"innerx", 3}};
  for (const char* id : {"contour", "glow"})
    for (const auto& c : cases) {
      const std::string json = std::string(R"({"id":")") + id + R"(","color":4294901760,"contourtype":")" + c.type +
                               R"(","size":{"unit":"ncpx","values":[{"unit":"ncpx","value":3}]}})";
      IPtr<IBitmapFX> fx;
      ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(json), fx)) << json;
      const TRun r = Apply(fx, MakeBitmap(10, 6, 0xFF00FF00u));
      ASSERT_TRUE(r.bitmap) << json;
      EXPECT_EQ(r.bitmap->GetWidth(), 10 + 2 * c.margin) << json;
      EXPECT_EQ(r.bitmap->GetHeight(), 6 + 2 * c.margin) << json;
      EXPECT_EQ(r.mx, float(-c.margin)) << json;
      EXPECT_EQ(r.my, float(-c.margin)) << json;
      // The picture's own corner: the red band colour wins inside an inner or middle band
      // (a glow blends it), the shape stays untouched green under an outer one.
      const TColor32 corner = r.bitmap->GetPixel(c.margin, c.margin);
      if (c.margin == 3) {
        EXPECT_EQ(corner, 0xFF00FF00u) << json;
      } else {
        const uint32_t red = (corner >> 16) & 0xFF, green = (corner >> 8) & 0xFF, blue = corner & 0xFF;
        EXPECT_GT(red, 150u) << json;
        EXPECT_LT(green, 100u) << json;
        EXPECT_EQ(blue, 0u) << json;
      }
    }
}

TEST_F(ContourJSONTest, WrittenFormReadsBack) {
  for (const char* id : {"contour", "glow"}) {
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(std::string(R"({"id":")") + id + R"("})"), fx));
    IPtr<IFXContourProperty> p = FXParameters<IFXContourProperty>(fx);
    p->SetContourType(ctBoth);
    p->SetBorderColor(0xFF00FF00u);
    p->SetShapeOpacity(0.25f);
    p->SetWidth(TUnitValue::Create(TFXContourProperty::UnitSystem(), 0.05f, utPercent, 0));
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    TJsonTableString* o = out->AsObject();
    EXPECT_EQ(o->GetS("id"), id);
    EXPECT_EQ(o->GetS("contourtype"), "both");
    EXPECT_NE(out->AsJSon().find("\"color\":4278255360"), std::string::npos) << out->AsJSon();
    IPtr<IBitmapFX> again;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, again));
    IPtr<IFXContourProperty> q = FXParameters<IFXContourProperty>(again);
    EXPECT_EQ(q->GetContourType(), ctBoth);
    EXPECT_EQ(q->GetBorderColor(), 0xFF00FF00u);
    EXPECT_EQ(q->GetShapeOpacity(), 0.25f);
    EXPECT_EQ(q->GetWidth().CurrentUnit(), utPercent);
    EXPECT_EQ(q->GetWidth().CurrentValue(), 0.05f);
  }
  // A number no 32-bit float holds is refused rather than stored.
  IPtr<IBitmapFX> fx;
  EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(R"({"id":"glow","shapeopacity":1e300})"), fx));
}

}  // namespace

}  // namespace contour_json_test
