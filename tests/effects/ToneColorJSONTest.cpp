// The recipe JSON forms of the tonal, colour, blur and border nodes: the serializer's own
// defaults for bare nodes, every key written, round trips and values of the wrong kind.
#include <filesystem>
#include <limits>
#include <utility>

#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.Border.Imp.h"
#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.ColorFill.Imp.h"
#include "effects/BitmapFX.Colorize.Imp.h"
#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.HistogramCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Sharpen.Imp.h"
#include "effects/BitmapFX.Transparency.Imp.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tone_color_json_test {

using namespace fxtest;

namespace {

// Fixture for the recipe JSON tests. Read turns text into a node by way of ParseJSONText and the
// registry's Deserialize, P reaches the node's typed property object, and Write goes back from
// node to JSON. The registry is shared static state, so each test gets it cleared and freshly
// filled and leaves it empty behind.
class ToneColorJSONTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    // Clear before registering, so that entries left by an earlier test cannot mix with the set
    // under test.
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    RegisterBitmapFXJSONSerializers();
  }
  void TearDown() override {
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    EffectsTest::TearDown();
  }
  // Returns null when the registry refuses the node, which some tests expect. Text that does not
  // parse is a test failure in its own right, reported with the text.
  static IPtr<IBitmapFX> Read(const std::string& Text) {
    IPtr<IBitmapFX> fx;
    IPtr<IJsonObject> j = ParseJSONText(Text);
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function with a
    // result cannot do. Write has the same limit.
    EXPECT_TRUE(j) << Text;
    if (!TBitmapFXJSONSerializerRegistry::Deserialize(j, fx)) return nullptr;
    return fx;
  }
  // The first cast is used without a check, so pass only a node that was read successfully and
  // that has a property object.
  template <class I>
  static IPtr<I> P(const IPtr<IBitmapFX>& fx) {
    return Supports<I>(Supports<IHasProperty>(fx)->GetProperty());
  }
  static IPtr<IJsonObject> Write(const IPtr<IBitmapFX>& fx) {
    IPtr<IJsonObject> out;
    EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    return out;
  }
};

// The nodes are read with nothing but an id, so the keys found in the output come from the writer
// and not from the input. Autolight and colorseparation list no keys; for them only the id and the
// round trip are checked.
TEST_F(ToneColorJSONTest, EveryIdReadsAndWritesItsKeys) {
  struct {
    const char* id;
    std::vector<const char*> keys;
  } cases[] = {
      {"autolight", {}},
      {"colorseparation", {}},
      {"blur", {"factor"}},
      {"border", {"size", "style", "complex", "endcolor", "gradientdirection", "simplesize", "startcolor",
                  "stipplerepeatcount"}},
      {"brightnesscontrast", {"brightness", "contrast"}},
      {"colorcorrection", {"red", "green", "blue"}},
      {"colorfill", {"considertransparency", "fillcolor"}},
      {"colorize", {"colorize", "hue", "saturation", "lightness"}},
      {"gammacorrection", {"blue", "green", "red", "inverted", "linked"}},
      {"histogramcorrection", {"blackpoint", "whitepoint", "channelcombinemode", "channels"}},
      {"sharpen", {"sharpenvalue"}},
      {"transparency", {"masteralpha"}},
  };
  for (const auto& c : cases) {
    IPtr<IBitmapFX> fx = Read(std::string("{\"id\":\"") + c.id + "\"}");
    ASSERT_TRUE(fx) << c.id;
    IPtr<IJsonObject> out = Write(fx);
    EXPECT_EQ(out->AsObject()->GetS("id"), c.id);
    // Only the presence of the listed keys is checked; an additional key in the output would pass.
    for (const char* k : c.keys) EXPECT_TRUE(out->AsObject()->Exists(k)) << c.id << " " << k;
    // What was written reads back into the same JSON.
    IPtr<IBitmapFX> again = Read(out->AsJSon());
    ASSERT_TRUE(again) << out->AsJSon();
    // The comparison is on the text, so key order and number formatting have to be stable as well
    // as the values.
    EXPECT_EQ(Write(again)->AsJSon(), out->AsJSon());
  }
}

TEST_F(ToneColorJSONTest, BareNodesTakeTheSerializersDefaults) {
  // A bare gamma correction has gamma 0: every channel becomes white.
  IPtr<IBitmapFX> g = Read("{\"id\":\"gammacorrection\"}");
  auto gp = P<IFXGammaCorrectionProperty>(g);
  EXPECT_EQ(gp->GetGammaR(), 0.0f);
  EXPECT_FALSE(gp->GetInverted());
  EXPECT_FALSE(gp->GetLinked());
  IPtr<IBitmap32> b = MakePattern(4, 4);
  // Identity matrix, so that no scaling or offset plays into the result.
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  g->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetPixel(1, 2), 0xFFFFFFFFu);
  // Transparency without "masteralpha" hides the picture.
  IPtr<IBitmapFX> t = Read("{\"id\":\"transparency\"}");
  EXPECT_EQ(P<IFXTransparencyProperty>(t)->GetMasterAlpha(), 0u);
  IPtr<IBitmap32> c = MakeBitmap(1, 1, 0xFFFFFFFFu);
  t->ApplyEffect(c, m, nullptr, nullptr);
  // The effect is expected in the bitmap's own master alpha; the pixels are not looked at.
  EXPECT_EQ(c->GetMasterAlpha(), 0u);
  // A bare border: centre gradient direction, 0 cm, black, count 0.
  auto bp = P<IFXBorderProperty>(Read("{\"id\":\"border\"}"));
  EXPECT_EQ(bp->GetGradientDirection(), gdCenter);
  EXPECT_EQ(bp->GetBorderStyle(), bsSimple);
  EXPECT_EQ(bp->GetSimpleBorderSize().CurrentValue(), 0.0f);
  // A size of 0 looks the same in every unit, so the unit needs a check of its own.
  EXPECT_EQ(bp->GetSimpleBorderSize().CurrentUnit(), utCentimeter);
  EXPECT_EQ(bp->GetBorderSize().Left.CurrentValue(), 0.0f);
  EXPECT_EQ(bp->GetStartColor(), 0u);
  EXPECT_EQ(bp->GetStippleRepeatCount(), 0);
  auto hp = P<IFXHistogramCorrectionProperty>(Read("{\"id\":\"histogramcorrection\"}"));
  EXPECT_EQ(hp->GetChannels(), 0);
  EXPECT_EQ(hp->GetChannelCombineMode(), hgccmMin);
  EXPECT_EQ(hp->GetWhitePoint(), 0u);
  EXPECT_EQ(P<IFXColorFillProperty>(Read("{\"id\":\"colorfill\"}"))->GetConsiderTransparency(), false);
  EXPECT_EQ(P<IFXSharpenProperty>(Read("{\"id\":\"sharpen\"}"))->GetSharpenValue(), 0);
  EXPECT_EQ(P<IFXBlurProperty>(Read("{\"id\":\"blur\"}"))->GetFactor(), 0.0f);
}

// Names are given in upper, lower and mixed case here, and all of them have to be recognised.
TEST_F(ToneColorJSONTest, NamesAndValues) {
  // The values array of simplesize starts with a null. The node must still read; the resulting
  // size is not checked.
  auto bp = P<IFXBorderProperty>(Read(
      "{\"id\":\"border\",\"style\":\"3D\",\"gradientdirection\":\"VERTICAL\",\"complex\":true,"
      "\"startcolor\":4294901760,\"simplesize\":{\"unit\":\"px\",\"values\":[null,{\"unit\":\"px\",\"value\":12}]}}"));
  EXPECT_EQ(bp->GetBorderStyle(), bs3D);
  EXPECT_EQ(bp->GetGradientDirection(), gdVert);
  EXPECT_TRUE(bp->GetComplex());
  // JSON has no hex numbers, so colours are written in decimal: 4294901760 is 0xFFFF0000.
  EXPECT_EQ(bp->GetStartColor(), 0xFFFF0000u);
  auto hp = P<IFXHistogramCorrectionProperty>(Read(
      "{\"id\":\"histogramcorrection\",\"channels\":[\"blue\",\"Intensity\",\"nonsense\"],"
      "\"channelcombinemode\":\"Separate\",\"whitepoint\":4294967295}"));
  // Channels are a bit mask with one bit per channel number. The unknown name "nonsense" neither
  // fails the node nor is dropped: it sets the red bit.
  EXPECT_EQ(hp->GetChannels(), (1 << hgcBlue) | (1 << hgcIntensity) | (1 << hgcRed));
  EXPECT_EQ(hp->GetChannelCombineMode(), hgccmSeparate);
  EXPECT_EQ(hp->GetWhitePoint(), 0xFFFFFFFFu);
  IPtr<IJsonObject> out = Write(Read("{\"id\":\"histogramcorrection\",\"channels\":[\"value\",\"red\"]}"));
  // The mask keeps no order, so the input order value, red comes back as red, value.
  EXPECT_EQ(out->AsObject()->GetO("channels")->AsJSon(), "[\"red\",\"value\"]");
  // Integers keep their low 32 bits; hues at the limits stay in 64-bit arithmetic at apply.
  auto cz = P<IFXColorizeProperty>(Read("{\"id\":\"colorize\",\"hue\":-2147483648,\"saturation\":4294967296,"
                                         "\"lightness\":\"12\"}"));
  // Written as a subtraction because 2147483648 does not fit an int, so the negated literal would
  // not have type int.
  EXPECT_EQ(cz->GetHue(), -2147483647 - 1);
  // 4294967296 is 2^32, whose low 32 bits are all 0.
  EXPECT_EQ(cz->GetSaturation(), 0);
  auto tp = P<IFXTransparencyProperty>(Read("{\"id\":\"transparency\",\"masteralpha\":4294967295}"));
  EXPECT_EQ(tp->GetMasterAlpha(), 4294967295u);
  auto cc = P<IFXColorCorrectionProperty>(Read("{\"id\":\"colorcorrection\",\"red\":2147483647,\"green\":-2147483648}"));
  EXPECT_EQ(cc->GetR(), 2147483647);
  EXPECT_EQ(cc->GetG(), -2147483647 - 1);
}

// The largest float is about 3.4e38. 1e39, 1e45 and -1e300 still fit a double and fail only on the
// way to float, while 1e400 is too large for a double too.
TEST_F(ToneColorJSONTest, NumbersNoFloatHoldsFailTheNode) {
  for (const char* text : {"{\"id\":\"blur\",\"factor\":1e400}", "{\"id\":\"blur\",\"factor\":1e39}",
                           "{\"id\":\"brightnesscontrast\",\"contrast\":-1e300}",
                           "{\"id\":\"gammacorrection\",\"red\":1e45}"}) {
    IPtr<IBitmapFX> fx;
    IPtr<IJsonObject> j = ParseJSONText(text);
    if (!j) continue;  // the parser itself refuses it: as good
    EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(j, fx)) << text;
  }
  // Wrong JSON types convert as the JSON library converts them.
  auto bc = P<IFXBrightnessContrastProperty>(Read("{\"id\":\"brightnesscontrast\",\"brightness\":\"0.5\",\"contrast\":true}"));
  ASSERT_TRUE(bc);
  // Only NaN is ruled out; which numbers the string and the boolean become is left open.
  EXPECT_FALSE(std::isnan(bc->GetBrightness()));
}

// Every integer key of every serializer: a number past the 64-bit range (1e400 parses as
// infinity) fails the node instead of saturating into -1; whole numbers and fractions that
// fit keep the library's conversion (rounded, low 32 bits).
TEST_F(ToneColorJSONTest, IntegerKeysRefuseNumbersNoIntegerHolds) {
  // Each id and key pair runs through all the bad and good numbers below. A new integer key needs
  // a row here to be covered.
  const std::pair<const char*, const char*> keys[] = {
      {"border", "startcolor"},         {"border", "endcolor"},          {"border", "stipplerepeatcount"},
      {"colorcorrection", "red"},       {"colorcorrection", "green"},    {"colorcorrection", "blue"},
      {"colorfill", "fillcolor"},       {"colorize", "hue"},             {"colorize", "saturation"},
      {"colorize", "lightness"},        {"contour", "color"},            {"glow", "color"},
      {"frame", "fillcolor"},           {"histogramcorrection", "blackpoint"},
      {"histogramcorrection", "whitepoint"}, {"shadow", "alpha"},        {"shadow", "red"},
      {"shadow", "green"},              {"shadow", "blue"},              {"sharpen", "sharpenvalue"},
      {"transparency", "masteralpha"}};
  for (const auto& [id, key] : keys) {
    const std::string head = std::string("{\"id\":\"") + id + "\",\"" + key + "\":";
    // The last two sit at the edges of the 64-bit range: -9.3e18 is just below -2^63 (about
    // -9.22e18), and 9223372036854775808 is 2^63, one more than the largest value. As a double
    // that largest value itself rounds to 2^63, so a plain "greater than" comparison would let it
    // through.
    for (const char* bad : {"1e400", "-1e400", "1e30", "-9.3e18", "9223372036854775808.0"}) {
      const std::string text = head + bad + "}";
      IPtr<IJsonObject> j = ParseJSONText(text);
      ASSERT_TRUE(j) << text;
      IPtr<IBitmapFX> fx;
      EXPECT_FALSE(TBitmapFXJSONSerializerRegistry::Deserialize(j, fx)) << text;
      // A refused node must not leave a half-filled effect in the out parameter.
      EXPECT_FALSE(fx) << text;
      // The failure says which key held the number, for the tools that report it.
      EXPECT_NE(TBitmapFXJSONSerializerRegistry::LastValueError().find(key), std::string::npos) << text;
      try {
        // Called directly, the reader throws, whereas Deserialize reports the same number by
        // returning false. The next line is reached only if nothing was thrown.
        ReadJSONInteger(j, key, int32_t(0));
        ADD_FAILURE() << "no error for " << text;
      } catch (const EBitmapFXJSONValue& e) {
        EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
      }
    }
    // -9.2e18 is far outside 32 bits but inside 64, so it is accepted and cut down, not refused.
    for (const char* good : {"7", "7.4", "6.5", "-9.2e18", "\"7\""}) {
      const std::string text = head + good + "}";
      IPtr<IBitmapFX> fx;
      EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(text), fx)) << text;
      EXPECT_EQ(TBitmapFXJSONSerializerRegistry::LastValueError(), "") << text;
    }
  }
  // The values that fit: the fault's own key, a rounded fraction, the low bits of a wide number.
  auto cc = P<IFXColorCorrectionProperty>(Read("{\"id\":\"colorcorrection\",\"red\":6.5,\"green\":7.5,\"blue\":-3}"));
  ASSERT_TRUE(cc);
  // Halves round to the even neighbour: 6.5 gives 6 and 7.5 gives 8.
  EXPECT_EQ(cc->GetR(), 6);
  EXPECT_EQ(cc->GetG(), 8);
  EXPECT_EQ(cc->GetB(), -3);
  EXPECT_FALSE(Read("{\"id\":\"colorcorrection\",\"blue\":1e400}"));
  auto tp = P<IFXTransparencyProperty>(Read("{\"id\":\"transparency\",\"masteralpha\":4294967296.0}"));
  ASSERT_TRUE(tp);
  // 2^32 fits 64 bits and passes the range check, then keeps only its low 32 bits, which are 0.
  EXPECT_EQ(tp->GetMasterAlpha(), 0u);
}

// The gallery's recipes (tools/gallery) read as trees of one node each.
TEST_F(ToneColorJSONTest, GalleryRecipesRead) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::SourceDir() / "tools" / "gallery")) {
    if (entry.path().extension() != ".json") continue;
    const std::string text = testsupport::ReadFile(entry.path());
    IPtr<IJsonObject> j = ParseJSONText(text);
    ASSERT_TRUE(j) << entry.path();
    IPtr<IBitmapFXTree> tree;
    EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(j, 0, tree)) << entry.path();
    ++read;
  }
  // Guards against a loop that found nothing to check. Recipes may be added freely, but fewer than
  // 12 fails.
  EXPECT_GE(read, 12);
}

}  // namespace

}  // namespace tone_color_json_test
