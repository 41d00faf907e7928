// The shadow node: its geometry, the picture's place, preview silhouettes, refusals of bad
// sizes, its stored forms and its recipe JSON form.
#include <cmath>
#include <cstring>
#include <limits>

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.JSONSerializer.Shadow.h"
#include "effects/BitmapFX.Shadow.Imp.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"

namespace shadow_test {

using namespace fxtest;

namespace {

// The serializer registry is shared by the whole process, so it is emptied after each test, before
// the base class tears down the rest.
class ShadowTest : public EffectsTest {
 protected:
  void TearDown() override {
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    EffectsTest::TearDown();
  }
};

// Builds a length in the unit system the shadow's properties use; Deg does the same for angles.
TUnitValue Len(float V, TUnitType U) { return TUnitValue::Create(TFXShadowProperty::LengthUnitSystem(), V, U, 0); }
TUnitValue Deg(float V) { return TUnitValue::Create(TFXShadowProperty::AngleUnitSystem(), V, utDegree, 0); }

TEST_F(ShadowTest, DefaultsAndGeometry) {
  IPtr<TFXShadow> fx(New<TFXShadow>());
  TFXShadowProperty* p = fx->Properties();
  EXPECT_EQ(fx->GetText(), "Schatten");
  EXPECT_EQ(p->GetAlpha(), 170);
  // The alpha of 170 is 0xAA and sits in the top byte, above red, green and blue.
  EXPECT_EQ(p->GetColor(), 0xAA000000u);
  EXPECT_FALSE(p->GetUseImageColors());
  EXPECT_GE(p->GetPropertySheets()->IndexOf(TGUID::Parse("{F1801727-18E5-41F7-9005-2A9E16EC604B}")), 0);
  p->SetColor(0x80102030u);
  EXPECT_EQ(p->GetRed(), 0x10);
  EXPECT_EQ(p->GetGreen(), 0x20);
  EXPECT_EQ(p->GetBlue(), 0x30);
  EXPECT_EQ(p->GetAlpha(), 0x80);

  // A new shadow at 72 DPI: 0.2 cm at 45 degrees gives 4, 4; 0.1 cm gives r = 3.
  IPtr<TFXShadow> n(New<TFXShadow>());
  // Kept apart as the reference, because the effect gets a pattern of its own to change.
  const IPtr<IBitmap32> src = MakePattern(100, 50);
  TRun r = Apply(n, MakePattern(100, 50));
  // 0.2 cm at 72 DPI is 5.67 pixels, at 45 degrees 4.01 each way, so 4. The width is 100 + 4 + 2 *
  // 3 = 110 and the height 50 + 4 + 2 * 3 = 60.
  EXPECT_EQ(r.bitmap->GetWidth(), 110);
  EXPECT_EQ(r.bitmap->GetHeight(), 60);
  EXPECT_EQ(r.mx, -3.0f);
  EXPECT_EQ(r.my, -3.0f);
  EXPECT_TRUE(PictureAt(r.bitmap, src, 3, 3));
  // The picture ends at 102, 52, so any alpha at this point must come from the shadow.
  EXPECT_GT(r.bitmap->GetPixel(105, 55) >> 24, 0u);

  struct {
    float dist;
    TUnitType du;
    float angle;
    float size;
    TUnitType su;
    // The distance parts are rounded to the nearest whole pixel, halves to the even one: 2.5 gives
    // 2 and 3.5 gives 4. The radius goes up instead: 2.5 gives 3 and 0.1 gives 1. In the first row
    // 10 percent is taken of 200, not of 100.
    int32_t w, h, dx, dy, r;
  } cases[] = {
      {10, utPercent, 0, 1, utPixelNonConv, 200, 100, 20, 0, 1},
      {10, utPixelNonConv, 180, 2.5f, utPixelNonConv, 20, 10, -10, 0, 3},
      {4, utPixelNonConv, 90, 2, utPercent, 50, 20, 0, 4, 1},
      {2.5f, utPixelNonConv, 0, 0.1f, utPixelNonConv, 5, 5, 2, 0, 1},  // halves to the even neighbour
      {3.5f, utPixelNonConv, 0, 0, utPixelNonConv, 5, 5, 4, 0, 0},
      {1, utInch, 0, 1, utInch, 5, 5, 150, 0, 150},
      {5, utPixelNonConv, 0, -2, utPixelNonConv, 5, 5, 5, 0, -2},
  };
  for (const auto& c : cases) {
    p->SetDistance(Len(c.dist, c.du));
    p->SetAngle(Deg(c.angle));
    p->SetShadowSize(Len(c.size, c.su));
    int32_t dx, dy, rr;
    // 150 is the resolution, so one inch becomes 150 pixels, while lengths in utPixelNonConv stay
    // as they are: 10 gives 10.
    ASSERT_TRUE(ShadowGeometry(p, c.w, c.h, 150, dx, dy, rr));
    EXPECT_EQ(dx, c.dx) << c.dist << " " << c.angle;
    EXPECT_EQ(dy, c.dy) << c.dist << " " << c.angle;
    EXPECT_EQ(rr, c.r) << c.size;
  }
}

TEST_F(ShadowTest, PlacementSilhouetteAndRefusals) {
  IPtr<TFXShadow> fx(New<TFXShadow>());
  TFXShadowProperty* p = fx->Properties();
  const IPtr<IBitmap32> src = MakePattern(20, 10);

  // To the left: the picture at (r + |dx|, r), the matrix by (dx - r, -r).
  p->SetDistance(Len(6, utPixelNonConv));
  p->SetAngle(Deg(180));
  p->SetShadowSize(Len(2, utPixelNonConv));
  TRun r = Apply(fx, MakePattern(20, 10));
  // dx is -6 and r is 2, so the width is 20 + 6 + 2 * 2 = 30, the height 10 + 2 * 2 = 14, and the
  // matrix moves by -6 - 2 = -8.
  EXPECT_EQ(r.bitmap->GetWidth(), 30);
  EXPECT_EQ(r.bitmap->GetHeight(), 14);
  EXPECT_EQ(r.mx, -8.0f);
  EXPECT_EQ(r.my, -2.0f);
  EXPECT_TRUE(PictureAt(r.bitmap, src, 8, 2));

  // Preview: a hard black silhouette whatever the colour and alpha.
  p->SetDistance(Len(4, utPixelNonConv));
  p->SetAngle(Deg(45 + 0.0f));
  // 4 times the root of 2 at 45 degrees gives whole offsets of 4, 4, so the silhouette's edges can
  // be told exactly.
  p->SetDistance(Len(float(4 * std::sqrt(2.0)), utPixelNonConv));
  p->SetColor(0x40FF8000u);
  fx->SetQuality(fxqPreview);
  r = Apply(fx, MakePattern(20, 10));
  ASSERT_EQ(r.bitmap->GetWidth(), 28);
  EXPECT_TRUE(PictureAt(r.bitmap, src, 2, 2));
  // The picture covers 2..21 by 2..11 and its silhouette 6..25 by 6..15. This block is a corner
  // that the picture does not hide.
  for (int32_t y = 12; y < 16; ++y)
    for (int32_t x = 22; x < 26; ++x) EXPECT_EQ(r.bitmap->GetPixel(x, y), 0xFF000000u) << x << "," << y;
  // The last pixel lies in the margin of r around the silhouette, which stays empty without a
  // blur.
  EXPECT_EQ(r.bitmap->GetPixel(27, 17) >> 24, 0u);
  // Best quality: the colour, translucent and blurred.
  fx->SetQuality(fxqNonRealtime);
  r = Apply(fx, MakePattern(20, 10));
  // Taken from the same free corner. Red 0xFF must stay above green 0x80 here, which a black
  // silhouette would fail.
  const TColor32 s = r.bitmap->GetPixel(24, 14);
  EXPECT_GT(s >> 24, 0u);
  EXPECT_LT(s >> 24, 255u);
  EXPECT_GT((s >> 16) & 0xFF, (s >> 8) & 0xFF);

  // No shadow for sizes of zero or below; the picture stays as it was.
  for (float size : {0.0f, -3.0f}) {
    p->SetShadowSize(Len(size, utPixelNonConv));
    r = Apply(fx, MakePattern(20, 10));
    EXPECT_EQ(r.bitmap->GetWidth(), 20);
    EXPECT_EQ(r.mx, 0.0f);
    EXPECT_TRUE(PictureAt(r.bitmap, src, 0, 0));
  }
  // Sizes and distances that are not numbers or are absurd are refused before sizing.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    float size, dist;
  } bad[] = {{nan, 1}, {inf, 1}, {1e9f, 1}, {3e38f, 1}, {2, nan}, {2, 1e9f}, {2, -3e38f}, {40000, 1}};
  for (const auto& c : bad) {
    // Both values are set in each round, as p still holds those of the round before.
    p->SetShadowSize(Len(c.size, utPixelNonConv));
    p->SetDistance(Len(c.dist, utPixelNonConv));
    IPtr<IBitmap32> b = MakePattern(20, 10);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    EXPECT_THROW(fx->ApplyEffect(b, m, nullptr, nullptr), EBitmapFXError) << c.size << " " << c.dist;
    // The width shows that the refusal came before the bitmap was replaced.
    EXPECT_EQ(b->GetWidth(), 20);
  }
}

// Puts a stored node together by hand: a chunk with the integer 0, a two-byte chunk, then the
// shadow's own chunk, all inside one outer chunk.
std::string NodeBytes(const std::string& rest) {
  return SubChunk(SubChunk(LE32(0)) + SubChunk(std::string("\x03\x01", 2), 0) + rest);
}

std::string Single(float f) {
  // Copies the bits of the float unchanged, so LE32 writes them as a four-byte number.
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return LE32(u);
}

TEST_F(ShadowTest, StoredForms) {
  IPtr<TFXShadow> a(New<TFXShadow>());
  TFXShadowProperty* p = a->Properties();
  p->SetDistance(Len(7, utPixelNonConv));
  p->SetAngle(Deg(120));
  // Millimetres, not the default centimetres, so a unit that is lost on the way shows up.
  p->SetShadowSize(Len(3, utMillimeter));
  p->SetColor(0x11223344u);
  p->SetUseImageColors(true);
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(a->SaveToStream(SimpleDNF(m)));
  IPtr<TFXShadow> b(New<TFXShadow>());
  ASSERT_TRUE(b->LoadFromStream(SimpleDNF(MemoryOf(Bytes(m)))));
  TFXShadowProperty* q = b->Properties();
  EXPECT_EQ(q->GetDistance().CurrentValue(), 7.0f);
  EXPECT_EQ(q->GetAngle().CurrentValue(), 120.0f);
  EXPECT_EQ(q->GetShadowSize().CurrentUnit(), utMillimeter);
  EXPECT_EQ(q->GetColor(), 0x11223344u);
  EXPECT_TRUE(q->GetUseImageColors());

  // Older forms: plain numbers in the legacy unit (inch here); version 0 has a black colour;
  // the flag is read only when present.
  struct {
    // Angle, distance, size, then the alpha byte, the colour bytes of version 1 and the optional
    // flag. The explicit string lengths keep the zero byte at the end of the second row.
    std::string sub;
    TColor32 color;
    bool useImage;
  } cases[] = {
      {SubChunk(Single(30) + Single(0.5f) + Single(0.25f) + std::string("\x80", 1), 0), 0x80000000u, true},
      {SubChunk(Single(30) + Single(0.5f) + Single(0.25f) + std::string("\x80\x01\x02\x03\x00", 5), 1), 0x80010203u,
       false},
      {SubChunk(Single(30) + Single(0.5f) + Single(0.25f) + std::string("\x80\x01\x02\x03", 4), 1), 0x80010203u, true},
  };
  for (const auto& c : cases) {
    IPtr<TFXShadow> fx(New<TFXShadow>());
    // White and true are set beforehand to show what loading overwrites: version 0 must replace
    // the colour with black, while a missing flag leaves true in place.
    fx->Properties()->SetColor(0xFFFFFFFFu);
    fx->Properties()->SetUseImageColors(true);
    // The number after the node must still be readable after loading, which proves that exactly
    // the node's bytes were consumed.
    IPtr<IDNFStream> dnf = SimpleDNF(MemoryOf(NodeBytes(c.sub) + LE32(5)));
    ASSERT_TRUE(fx->LoadFromStream(dnf));
    TFXShadowProperty* r = fx->Properties();
    EXPECT_EQ(r->GetAngle().CurrentValue(), 30.0f);
    EXPECT_EQ(r->GetAngle().CurrentUnit(), utDegree);
    EXPECT_EQ(r->GetDistance().CurrentValue(), 0.5f);
    EXPECT_EQ(r->GetDistance().CurrentUnit(), utInch);
    EXPECT_EQ(r->GetShadowSize().CurrentValue(), 0.25f);
    EXPECT_EQ(r->GetColor(), c.color);
    EXPECT_EQ(r->GetUseImageColors(), c.useImage);
    EXPECT_EQ(dnf->ReadInteger(), 5);
  }
  const std::string whole = Bytes(m);
  // Each shorter piece of a valid node, down to no bytes at all, has to be reported as a failure.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(IPtr<TFXShadow>(New<TFXShadow>())->LoadFromStream(SimpleDNF(MemoryOf(whole.substr(0, cut))))) << cut;
}

TEST_F(ShadowTest, RecipeJSON) {
  // Starts from an empty registry, so the result depends on this registration alone.
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  RegisterBitmapFXJSONSerializers();
  IPtr<IBitmapFX> fx;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(R"({"id":"shadow"})"), fx));
  IPtr<IFXShadowProperty> p = FXParameters<IFXShadowProperty>(fx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetAlpha(), 0) << "a bare node takes the serializer's alpha, not the parameter object's";
  EXPECT_EQ(p->GetDistance().CurrentValue(), 0.2f);
  EXPECT_EQ(p->GetDistance().CurrentUnit(), utCentimeter);
  EXPECT_EQ(p->GetAngle().CurrentValue(), 45.0f);
  EXPECT_EQ(p->GetShadowSize().CurrentValue(), 0.1f);
  // The two flag keys differ only in case and disagree; the value of "useImageColors" has to win.
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(
      ParseJSONText(R"({"id":"shadow","alpha":300,"red":7,"useImageColors":true,"useimagecolors":false})"), fx));
  p = FXParameters<IFXShadowProperty>(fx);
  // 300 does not fit into a byte and wraps around: 300 - 256 = 44.
  EXPECT_EQ(p->GetAlpha(), 44);
  EXPECT_EQ(p->GetRed(), 7);
  EXPECT_TRUE(p->GetUseImageColors());
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  EXPECT_TRUE(out->AsObject()->GetB("useImageColors"));
  EXPECT_NE(out->AsJSon().find("\"alpha\":44"), std::string::npos) << out->AsJSon();
  IPtr<IBitmapFX> again;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, again));
  EXPECT_EQ(FXParameters<IFXShadowProperty>(again)->GetColor(), p->GetColor());
}

}  // namespace

}  // namespace shadow_test
