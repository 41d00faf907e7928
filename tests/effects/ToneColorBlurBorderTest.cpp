// The tonal, colour, blur and border nodes: defaults and stored forms, the pixel rules at
// their edge cases, the blur's weights and passes, the border's canvas, and bad input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "effects/BitmapFX.AutoLightCorrection.Imp.h"
#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.Border.Imp.h"
#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.ColorFill.Imp.h"
#include "effects/BitmapFX.ColorSeparation.Imp.h"
#include "effects/BitmapFX.Colorize.Imp.h"
#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.HistogramCorrection.Imp.h"
#include "effects/BitmapFX.Sharpen.Imp.h"
#include "effects/BitmapFX.Transparency.Imp.h"
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Transforms.h"
#include "tests/effects/EffectsTestSupport.h"

namespace tone_color_blur_border_test {

using namespace fxtest;

namespace {

// Adds nothing to EffectsTest; the separate name groups these cases in the test runner's output
// and filters.
class ToneColorTest : public EffectsTest {};


// T can't be deduced from an empty argument list, so callers name it. The new object goes straight
// into an IPtr, so no test holds a raw pointer that it must release.
template <class T>
IPtr<T> Node() {
  return IPtr<T>(New<T>());
}

// Bitmap and matrix are references because a node may change both. The border returns a larger
// canvas and moves the matrix, and a failed histogram correction leaves the bitmap pointer null.
template <class T>
void Apply(const IPtr<T>& fx, IPtr<IBitmap32>& b, TFloatMatrix& m) {
  fx->ApplyEffect(b, m, nullptr, nullptr);
}

// For tests that look at pixels only: it applies with an identity matrix that is dropped
// afterwards, so an offset written by the node is lost. Use the overload above to check the
// matrix.
template <class T>
void Apply(const IPtr<T>& fx, IPtr<IBitmap32>& b) {
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  fx->ApplyEffect(b, m, nullptr, nullptr);
}

// Saves the node and loads it into a fresh one of the same class.
template <class T>
IPtr<T> RoundTrip(const IPtr<T>& fx) {
  IPtr<IMemoryStream> m = MemoryOf("");
  EXPECT_TRUE(fx->SaveToStream(SimpleDNF(m)));
  IPtr<T> loaded = Node<T>();
  // Saving leaves the position behind the written data, so the stream must be rewound or the load
  // would start at its end.
  m->SetPosition(0);
  EXPECT_TRUE(loaded->LoadFromStream(SimpleDNF(m)));
  return loaded;
}

// A node stored with the given property version and effect sub-chunk (after the base).
std::string NodeWith(int32_t propertyVersion, const std::string& effectChunk) {
  // The outer sub-chunk wraps three parts in a fixed order: the property version in its own nested
  // sub-chunk, a one-byte base, and the effect data, which the caller passes already wrapped. The
  // version selects how the effect data is read, as the blur cases below show.
  return SubChunk(SubChunk(LE32(uint32_t(propertyVersion))) + SubChunk(std::string("\x01", 1), 1) + effectChunk);
}

// Copies the bit pattern rather than the value: 2.0f is 0x40000000 and is written as 00 00 00 40.
// memcpy is used because reading a float through an integer pointer is undefined in C++.
std::string F32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return LE32(u);
}

// Loads into the caller's node, not a fresh one, so a test can set a value first and see whether
// the load replaces it. The result of the load is returned unchecked, for the test to judge.
template <class T>
bool LoadBytes(const IPtr<T>& fx, const std::string& bytes) {
  IPtr<IMemoryStream> m = MemoryOf(bytes);
  return fx->LoadFromStream(SimpleDNF(m));
}

TEST_F(ToneColorTest, FactoryMakesEveryNodeWithItsIdentityAndName) {
  struct {
    const char* guid;
    const char* text;
  } cases[] = {
      {"{6523681F-AC68-4DAA-A1D9-E24402C0C8C9}", "Belichtung-Autokorrektur"},
      {"{2C48D8D6-C81B-4E4D-A796-3E75E7DD4565}", "Weichzeichnen"},
      {"{02953A6A-2F6C-4151-946A-168A7E345FB1}", "Rand"},
      {"{420038DF-7B1B-4E8A-B896-2EE224B85472}", "Helligkeit/Kontrast"},
      {"{4F60F5AA-8F5E-4889-9A25-9E67E8EF2B41}", "Farbkorrektur"},
      {"{B8CE0C38-AD41-406B-AAA0-57D735405CA6}", "Farbfüllung"},
      {"{17ECD36A-C31E-45E5-8A44-87339D5713F4}", "Einfärben"},
      {"{204C7404-1276-4FF5-A3FB-C12F929A9A0E}", "Farbseparation"},
      {"{C9942C5B-DF85-47BD-9FCC-2D445CE459A3}", "Gamma"},
      {"{FDFB1754-B8F5-47AF-8900-C214EE43DE16}", "Histogramm"},
      {"{21532581-69C9-40EA-B706-24FD99CF147D}", "Schärfen"},
      {"{42C59B53-2B34-4D88-BD87-A984E4E34A54}", "Transparenz"},
  };
  IPtr<IBitmapFXFactory> factory(New<TPlenwickWorkerBitmapFXFactory>());
  for (const auto& c : cases) {
    IPtr<IBitmapFX> fx;
    // A fatal check, because the lines below use fx and must not run on an empty pointer.
    ASSERT_TRUE(factory->CreateBitmapFX(TGUID::Parse(c.guid), fx)) << c.guid;
    EXPECT_EQ(Supports<IInterfaceIdent>(fx)->InterfaceIdent(), TGUID::Parse(c.guid));
    EXPECT_EQ(Supports<ITextReadOnly>(fx)->GetText(), c.text);
    // The kind creators re-create the node from its GUID as well (stored trees, clones).
    IPtr<IInterface> clone = Supports<ICloneable>(fx)->Clone();
    EXPECT_EQ(Supports<IInterfaceIdent>(clone)->InterfaceIdent(), TGUID::Parse(c.guid));
  }
}

TEST_F(ToneColorTest, DefaultsAndPropertySheets) {
  auto hist = Node<TFXHistogramCorrection>();
  EXPECT_EQ(hist->Properties()->GetBlackPoint(), 0xFF000000u);
  EXPECT_EQ(hist->Properties()->GetWhitePoint(), 0xFFFFFFFFu);
  EXPECT_EQ(hist->Properties()->GetChannels(), hgcsRGB);
  EXPECT_EQ(hist->Properties()->GetChannelCombineMode(), hgccmMiddle);
  EXPECT_EQ(hist->GetProperty()->GetPropertySheets()->Count(), 1);
  // Auto light correction has properties, read further down, but offers no sheet to edit them.
  EXPECT_EQ(Node<TFXAutoLightCorrection>()->GetProperty()->GetPropertySheets()->Count(), 0);
  auto gamma = Node<TFXGammaCorrection>();
  EXPECT_EQ(gamma->Properties()->GetGammaR(), 1.0f);
  EXPECT_TRUE(gamma->Properties()->GetInverted());
  EXPECT_TRUE(gamma->Properties()->GetLinked());
  EXPECT_EQ(gamma->GetProperty()->GetPropertySheets()->Get(0), TGUID::Parse("{EF883E4D-A7A4-450F-B5FD-AD763E0C426E}"));
  // Alpha 0x64 is 100 of 255, so the default fill is a partly transparent white.
  EXPECT_EQ(Node<TFXColorFill>()->Properties()->GetFillColor(), 0x64FFFFFFu);
  EXPECT_TRUE(Node<TFXColorFill>()->Properties()->GetConsiderTransparency());
  EXPECT_EQ(Node<TFXSharpen>()->Properties()->GetSharpenValue(), 100);
  EXPECT_EQ(Node<TFXTransparency>()->Properties()->GetMasterAlpha(), 128u);
  EXPECT_EQ(Node<TFXBlur>()->Properties()->GetFactor(), 0.1f);
  EXPECT_EQ(Node<TFXBlur>()->Properties()->PropertyVersion(), 2);
  auto border = Node<TFXBorder>();
  EXPECT_EQ(border->Properties()->GetSimpleBorderSize().CurrentUnit(), utCentimeter);
  EXPECT_FLOAT_EQ(border->Properties()->GetSimpleBorderSize().CurrentValue(), 0.02f);
  EXPECT_FLOAT_EQ(border->Properties()->GetBorderSize().Bottom.CurrentValue(), 0.02f);
  EXPECT_EQ(border->Properties()->GetStartColor(), 0xFFFF0000u);
  EXPECT_EQ(border->Properties()->GetEndColor(), 0xFF000000u);
  EXPECT_EQ(border->Properties()->GetGradientDirection(), gdHorz);
  EXPECT_EQ(border->Properties()->GetStippleRepeatCount(), 2);
}

TEST_F(ToneColorTest, StoredFormsRoundTrip) {
  auto hist = Node<TFXHistogramCorrection>();
  hist->Properties()->SetBlackPoint(0xFF141E28u);
  // Bits 0, 2 and 4: a set with gaps, so a form that kept just a count or a range of channels
  // would not come back equal.
  hist->Properties()->SetChannels(TDNHistogramChannels(1 | 4 | 16));
  hist->Properties()->SetChannelCombineMode(hgccmMax);
  auto h2 = RoundTrip(hist);
  EXPECT_EQ(h2->Properties()->GetBlackPoint(), 0xFF141E28u);
  EXPECT_EQ(h2->Properties()->GetChannels(), 1 | 4 | 16);
  EXPECT_EQ(h2->Properties()->GetChannelCombineMode(), hgccmMax);

  auto bc = Node<TFXBrightnessContrast>();
  bc->Properties()->SetBrightness(0.25f);
  bc->Properties()->SetContrast(-0.5f);
  EXPECT_EQ(RoundTrip(bc)->Properties()->GetContrast(), -0.5f);

  auto g = Node<TFXGammaCorrection>();
  g->Properties()->SetGammaG(2.5f);
  g->Properties()->SetInverted(false);
  g->Properties()->SetLinked(false);
  auto g2 = RoundTrip(g);
  EXPECT_EQ(g2->Properties()->GetGammaG(), 2.5f);
  EXPECT_FALSE(g2->Properties()->GetInverted());
  EXPECT_FALSE(g2->Properties()->GetLinked());

  auto cz = Node<TFXColorize>();
  cz->Properties()->SetColorize(true);
  cz->Properties()->SetHue(-30);
  cz->Properties()->SetLightness(77);
  auto cz2 = RoundTrip(cz);
  EXPECT_TRUE(cz2->Properties()->GetColorize());
  EXPECT_EQ(cz2->Properties()->GetHue(), -30);
  EXPECT_EQ(cz2->Properties()->GetLightness(), 77);

  auto t = Node<TFXTransparency>();
  // Above 2147483647, so the value survives only if it is stored and read back as an unsigned
  // 32-bit number.
  t->Properties()->SetMasterAlpha(4000000000u);
  EXPECT_EQ(RoundTrip(t)->Properties()->GetMasterAlpha(), 4000000000u);

  auto b = Node<TFXBorder>();
  b->Properties()->SetComplex(true);
  b->Properties()->SetBorderStyle(bsStipple);
  // Pixels differ from the default unit, centimetres, so the unit seen after loading must have
  // come from the stream.
  b->Properties()->SetSimpleBorderSize(TUnitValue::Create(TFXBorderProperty::UnitSystem(), 7, utPixelNonConv, 0));
  auto b2 = RoundTrip(b);
  EXPECT_TRUE(b2->Properties()->GetComplex());
  EXPECT_EQ(b2->Properties()->GetBorderStyle(), bsStipple);
  EXPECT_EQ(b2->Properties()->GetSimpleBorderSize().CurrentUnit(), utPixelNonConv);
  EXPECT_EQ(b2->Properties()->GetSimpleBorderSize().CurrentValue(), 7.0f);
}

TEST_F(ToneColorTest, OlderAndLongerStoredForms) {
  // A histogram sub-chunk with fields after the known ones; count 0 gives no channels.
  auto h = Node<TFXHistogramCorrection>();
  // After the two colours come one byte for the combine mode, 2 for hgccmMax, and one for the
  // channel count, 0. The explicit length 2 is needed because a plain C string would end before
  // the zero byte.
  ASSERT_TRUE(LoadBytes(h, NodeWith(0, SubChunk(LE32(0xFF010203u) + LE32(0xFFFEFDFCu) + std::string("\x02\x00", 2) +
                                                std::string("future")))));
  EXPECT_EQ(h->Properties()->GetChannels(), 0);
  EXPECT_EQ(h->Properties()->GetChannelCombineMode(), hgccmMax);
  EXPECT_EQ(h->Properties()->GetWhitePoint(), 0xFFFEFDFCu);
  // Element bytes above 7 are passed over.
  ASSERT_TRUE(LoadBytes(h, NodeWith(0, SubChunk(LE32(0) + LE32(0) + std::string("\x01\x03\x00\x09\x07", 5)))));
  // The bytes are mode 1, count 3, then elements 0, 9 and 7. Elements 0 and 7 set bits 0 and 7,
  // 0x01 | 0x80 = 0x81, while 9 still uses up one of the three counted places.
  EXPECT_EQ(h->Properties()->GetChannels(), 0x81);

  // Colorize without Lightness keeps 0.
  auto cz = Node<TFXColorize>();
  // Set beforehand so that the 0 expected below must come from the load and can't be the node's
  // initial value.
  cz->Properties()->SetLightness(5);
  ASSERT_TRUE(LoadBytes(cz, NodeWith(0, SubChunk(std::string("\x01", 1) + LE32(120) + LE32(uint32_t(-40))))));
  EXPECT_EQ(cz->Properties()->GetHue(), 120);
  EXPECT_EQ(cz->Properties()->GetSaturation(), -40);
  EXPECT_EQ(cz->Properties()->GetLightness(), 0);

  // Blur data of header version 1 stored ten times the factor.
  auto bl = Node<TFXBlur>();
  // Property version 1 divides the stored number by ten, 2.0 / 10 = 0.2. The same bytes under
  // version 2 are taken as they are.
  ASSERT_TRUE(LoadBytes(bl, NodeWith(1, SubChunk(F32(2.0f)))));
  EXPECT_FLOAT_EQ(bl->Properties()->GetFactor(), 0.2f);
  ASSERT_TRUE(LoadBytes(bl, NodeWith(2, SubChunk(F32(2.0f)))));
  EXPECT_FLOAT_EQ(bl->Properties()->GetFactor(), 2.0f);

  // Border version 0: a Single and four Doubles in the legacy unit (here inches).
  auto bo = Node<TFXBorder>();
  std::string doubles;
  // Four different values show which side each one lands on; the third, 3.0, must come back as the
  // right side.
  for (double d : {1.0, 2.0, 3.0, 4.0}) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    doubles += s;
  }
  // Two bytes, unlike the one-byte base that NodeWith writes, which is why the chunk for this
  // version is put together by hand.
  const std::string legacyBase = SubChunk(std::string("\x03\x01", 2), 0);  // legacy unit utInch
  // The effect data in order: the complex flag, the simple size as a Single, the four side widths
  // as Doubles, two colours, one byte each for style and gradient direction, and the stipple count
  // as 32 bits. Single and Double have different lengths, so a size read at the wrong width would
  // shift every field after it.
  const std::string v0 = SubChunk(SubChunk(LE32(0)) + legacyBase +
                                  SubChunk(std::string("\x01", 1) + F32(0.5f) + doubles + LE32(0xFF00FF00u) +
                                           LE32(0xFF0000FFu) + std::string("\x02\x02", 2) + LE32(6)));
  ASSERT_TRUE(LoadBytes(bo, v0));
  EXPECT_TRUE(bo->Properties()->GetComplex());
  EXPECT_EQ(bo->Properties()->GetSimpleBorderSize().CurrentUnit(), utInch);
  EXPECT_EQ(bo->Properties()->GetSimpleBorderSize().CurrentValue(), 0.5f);
  EXPECT_EQ(bo->Properties()->GetBorderSize().Right.CurrentValue(), 3.0f);
  EXPECT_EQ(bo->Properties()->GetBorderStyle(), bs3D);
  EXPECT_EQ(bo->Properties()->GetGradientDirection(), gdCenter);
  EXPECT_EQ(bo->Properties()->GetStippleRepeatCount(), 6);
}

TEST_F(ToneColorTest, SubChunksCutAnywhereFailCleanly) {
  // Every prefix of every node's stored form fails to load (or loads the whole), and never
  // reads past the data.
  std::vector<IPtr<IBitmapFX>> nodes;
  // Taking the nodes from the table means that a newly registered effect is covered here without
  // an edit.
  for (const TBitmapFXTableEntry& e : BitmapFXTable()) nodes.push_back(e.Create());
  for (const IPtr<IBitmapFX>& fx : nodes) {
    IPtr<IMemoryStream> m = MemoryOf("");
    ASSERT_TRUE(Supports<IDNFStreamable>(fx)->SaveToStream(SimpleDNF(m)));
    const std::string full = Bytes(m);
    // Runs from the empty stream up to one byte short of the full form. The full length is left
    // out, because that load would succeed.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      IPtr<IMemoryStream> part = MemoryOf(full.substr(0, cut));
      // Each cut gets a new clone, so whatever a failed load leaves in a node can't influence the
      // next one.
      IPtr<IInterface> fresh = Supports<ICloneable>(fx)->Clone();
      EXPECT_FALSE(Supports<IDNFStreamable>(fresh)->LoadFromStream(SimpleDNF(part)))
          << Supports<ITextReadOnly>(fx)->GetText() << " cut at " << cut;
    }
  }
}

// ---- Tonal ----------------------------------------------------------------------------------

TEST_F(ToneColorTest, BrightnessContrastRoundsToPercent) {
  // Brightness 0.5 is 50 % and adds 127: 0x0A becomes 137 = 0x89 and 0x14 becomes 147 = 0x93.
  // Minus 0.5 subtracts the same 127, so 0x80 becomes 1.
  struct {
    float b, c;
    TColor32 in, out;
  } cases[] = {
      {0.5f, 0, 0x80000A14u, 0x807F8993u},  // +127, alpha kept
      {0, 0, 0xFF102030u, 0xFF102030u},
      {-0.5f, 0, 0xFF8090A0u, 0xFF011121u},
      {0, 1.0f, 0xFF7F80FFu, 0xFF00FFFFu},   // threshold at 128
      {0, 0.5f, 0xFF00C880u, 0xFF00FF80u},   // 0 -> 0, 200 -> 255, 128 -> 128
      {1e30f, 0, 0xFF000000u, 0xFFFFFFFFu},  // past 32 bits as a percentage: see below
  };
  for (const auto& c : cases) {
    auto fx = Node<TFXBrightnessContrast>();
    fx->Properties()->SetBrightness(c.b);
    fx->Properties()->SetContrast(c.c);
    IPtr<IBitmap32> b = MakeBitmap(2, 1, c.in);
    // The out value of this row is not compared. The call must throw before it touches a pixel, so
    // the bitmap is checked against its input instead.
    if (c.b > 1e20f) {
      EXPECT_THROW(Apply(fx, b), EBitmapFXError);
      EXPECT_EQ(b->GetPixel(0, 0), c.in);
      continue;
    }
    // Pixel 1 of a two-pixel row is checked below, so a loop that stopped after the first pixel
    // would fail.
    Apply(fx, b);
    EXPECT_EQ(b->GetPixel(1, 0), c.out) << c.b << " " << c.c;
  }
  auto fx = Node<TFXBrightnessContrast>();
  fx->Properties()->SetContrast(std::numeric_limits<float>::quiet_NaN());
  IPtr<IBitmap32> b = MakeBitmap(1, 1, 0);
  EXPECT_THROW(Apply(fx, b), EBitmapFXError);
  // 21,474,836.47 % is the largest Integer percentage; a bit more is rejected.
  fx->Properties()->SetContrast(0);
  // Floats of this size are 2 apart, so 21474836 and 21474838 are neighbours. Times 100 they give
  // 2147483600, which fits the limit of 2147483647, and 2147483800, which does not.
  fx->Properties()->SetBrightness(21474836.0f);
  EXPECT_NO_THROW(Apply(fx, b));
  // Black turned fully white, with the alpha of 0 left as it was.
  EXPECT_EQ(b->GetPixel(0, 0), 0x00FFFFFFu);
  fx->Properties()->SetBrightness(21474838.0f);
  EXPECT_THROW(Apply(fx, b), EBitmapFXError);
}

TEST_F(ToneColorTest, GammaAndColourShift) {
  auto g = Node<TFXGammaCorrection>();
  IPtr<IBitmap32> b = MakePattern(16, 16);
  IPtr<IBitmap32> before = b->Clone();
  Apply(g, b);  // the default is the identity
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(b->GetPixel(x, y), before->GetPixel(x, y));
  // Linked is still true here by default, yet green and blue must stay at 0x40: setting one gamma
  // through the properties does not carry over to the others.
  g->Properties()->SetGammaR(2.0f);
  IPtr<IBitmap32> one = MakeBitmap(1, 1, 0xFF404040u);
  Apply(g, one);
  EXPECT_EQ(one->GetPixel(0, 0), 0xFF704040u);  // red 64 -> 112

  auto cc = Node<TFXColorCorrection>();
  // The shifts go far outside the range of a channel. Red 0x10 + 300 is limited to 255, green
  // drops to 0, and blue 0x30 + 2147483647 would overflow a 32-bit sum, yet must end at 255. The
  // smallest int is written as a difference because 2147483648 itself doesn't fit an int.
  cc->Properties()->SetR(300);
  cc->Properties()->SetG(-2147483647 - 1);
  cc->Properties()->SetB(2147483647);
  IPtr<IBitmap32> p = MakeBitmap(3, 2, 0x80102030u);
  Apply(cc, p);
  EXPECT_EQ(p->GetPixel(2, 1), 0x80FF00FFu);
  // A bitmap without pixels must pass through without an error.
  IPtr<IBitmap32> empty = MakeBitmap(0, 0, 0);
  EXPECT_NO_THROW(Apply(cc, empty));
}

TEST_F(ToneColorTest, HistogramAndAutoLight) {
  // A default correction on an opaque image reaching 255: white level 254, so 255/254.
  IPtr<IBitmap32> b = MakeBitmap(4, 1, 0xFF000000u);
  b->SetPixel(1, 0, 0xFFFFFFFFu);
  b->SetPixel(2, 0, 0xFF7F7F7Fu);
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto h = Node<TFXHistogramCorrection>();
  Apply(h, b, m);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetPixel(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(2, 0), 0xFF808080u);  // Round(127 * 255/254) = Round(127.5) = 128
  // "value" channels fail at apply and leave no bitmap.
  h->Properties()->SetChannels(TDNHistogramChannels(1u << hgcValue));
  IPtr<IBitmap32> c = MakePattern(4, 4);
  EXPECT_THROW(Apply(h, c), Exception);
  // Apply takes the pointer by reference, so the test sees that the node has reset it. Callers
  // must not use the bitmap after this failure.
  EXPECT_FALSE(c);

  // Auto light stores what it found.
  auto a = Node<TFXAutoLightCorrection>();
  // The middle pixel stays grey; the two set below are darker and lighter than it in every
  // channel, so they are the black and white points to be found.
  IPtr<IBitmap32> d = MakeBitmap(3, 1, 0xFF808080u);
  d->SetPixel(0, 0, 0xFF141E28u);
  d->SetPixel(2, 0, 0xFFFAF0E6u);
  Apply(a, d);
  EXPECT_EQ(a->Properties()->GetBlackPoint(), 0xFF141E28u);
  EXPECT_EQ(a->Properties()->GetWhitePoint(), 0xFFFAF0E6u);
  // Applying the node changed its own properties, so the white point it found is part of what gets
  // saved.
  EXPECT_EQ(RoundTrip(a)->Properties()->GetWhitePoint(), 0xFFFAF0E6u);
}

// ---- Colour -----------------------------------------------------------------------------------

TEST_F(ToneColorTest, ColourFillKeepsOrMergesAlpha) {
  auto f = Node<TFXColorFill>();
  IPtr<IBitmap32> b = MakeBitmap(2, 1, 0x00000000u);
  Apply(f, b);
  // By default the alpha of the target is kept: the pixel stays fully transparent although its
  // colour bits change. With the flag off, the pixel becomes the fill colour including its alpha
  // of 0x64.
  EXPECT_EQ(AlphaComponent(b->GetPixel(0, 0)), 0);
  EXPECT_NE(b->GetPixel(0, 0) & 0xFFFFFF, 0u);
  f->Properties()->SetConsiderTransparency(false);
  IPtr<IBitmap32> c = MakeBitmap(2, 1, 0x00000000u);
  Apply(f, c);
  EXPECT_EQ(c->GetPixel(0, 0), 0x64FFFFFFu);
}

TEST_F(ToneColorTest, ColorizeRules) {
  auto z = Node<TFXColorize>();
  IPtr<IBitmap32> b = MakePattern(8, 8);
  IPtr<IBitmap32> before = b->Clone();
  Apply(z, b);  // all zero: untouched
  EXPECT_EQ(b->GetPixel(5, 3), before->GetPixel(5, 3));
  // Hue -30 turns pure red to hue 330.
  EXPECT_EQ(ColorizePixel(0x80FF0000u, false, -30, 0, 0), (HSLToColor32(330.0f / 360, 1, 0.5f) & 0xFFFFFF) | 0x80000000u);
  // Hues at the Integer limits wrap like any other.
  EXPECT_EQ(ColorizePixel(0xFFFF0000u, false, -2147483647 - 1, 0, 0),
            ColorizePixel(0xFFFF0000u, false, int32_t((-2147483648LL % 360 + 360) % 360), 0, 0));
  // 2147483647 leaves 127 when divided by 360. The lower limit leaves -128, and adding 360 gives
  // 232; the remainder alone would be negative, because % takes the sign of the dividend.
  EXPECT_EQ(ColorizePixel(0xFFFF0000u, false, 2147483647, 0, 0),
            ColorizePixel(0xFFFF0000u, false, 2147483647 % 360, 0, 0));
  // Colorize True, Hue 120: green-toned with S = 255/512.
  float h, s, l;
  // The pixel holds 8-bit channels, so converting it back to HSL is not exact and needs
  // tolerances. Hue 120 of 360 is 1/3.
  Color32ToHSL(ColorizePixel(0xFF808080u, true, 120, 0, 0), h, s, l);
  EXPECT_NEAR(h, 1.0f / 3, 0.01f);
  EXPECT_NEAR(s, 255.0f / 512, 0.02f);
  // Lightness only brightens.
  EXPECT_GT(RedComponent(ColorizePixel(0xFF404040u, false, 0, 0, 50)), 0x40);
}

TEST_F(ToneColorTest, SeparationMosaic) {
  auto sep = Node<TFXColorSeparation>();
  IPtr<IBitmap32> one = MakeBitmap(1, 1, 0x00102030u);
  // Each pixel keeps one of its channels and becomes opaque, whatever its alpha was. The single
  // pixel keeps blue, 0x30.
  Apply(sep, one);
  EXPECT_EQ(one->GetPixel(0, 0), 0xFF000030u);
  // The kept channel moves on by one per column and is shifted by one from row to row, which gives
  // diagonals. In this image and in the single pixel above, the bottom row starts with blue.
  IPtr<IBitmap32> b = MakeBitmap(3, 2, 0x80405060u);
  Apply(sep, b);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF400000u);
  EXPECT_EQ(b->GetPixel(1, 0), 0xFF005000u);
  EXPECT_EQ(b->GetPixel(2, 0), 0xFF000060u);
  EXPECT_EQ(b->GetPixel(0, 1), 0xFF000060u);
  EXPECT_EQ(b->GetPixel(1, 1), 0xFF400000u);
  EXPECT_EQ(b->GetPixel(2, 1), 0xFF005000u);
}

TEST_F(ToneColorTest, SharpenByDrawMode) {
  auto sh = Node<TFXSharpen>();
  IPtr<IBitmap32> pattern = MakePattern(9, 7);
  IPtr<IBitmap32> sharpened;
  // The expected image comes from the same function that can be called without a node, so this
  // test covers how the node mixes source and result, not the sharpening itself.
  SharpenBitmap(pattern, 9, sharpened);
  // dmOpaque: the sharpened image whatever the value.
  for (int32_t v : {0, 100, -5, 1 << 30}) {
    // Negative and very large values are included because the opaque mode must not use the value
    // at all.
    sh->Properties()->SetSharpenValue(v);
    IPtr<IBitmap32> b = pattern->Clone();
    b->SetDrawMode(dmOpaque);
    Apply(sh, b);
    ASSERT_EQ(b->GetPixel(4, 3), sharpened->GetPixel(4, 3)) << v;
  }
  // dmBlend with 0: unchanged.
  sh->Properties()->SetSharpenValue(0);
  IPtr<IBitmap32> c = pattern->Clone();
  c->SetDrawMode(dmBlend);
  Apply(sh, c);
  EXPECT_EQ(c->GetPixel(4, 3), pattern->GetPixel(4, 3));
}

TEST_F(ToneColorTest, TransparencyMasterAlphaStaysWithin255) {
  auto t = Node<TFXTransparency>();
  IPtr<IBitmap32> b = MakeBitmap(1, 1, 0xFF000000u);
  Apply(t, b);
  EXPECT_EQ(b->GetMasterAlpha(), 128u);
  // A second pass scales the result of the first instead of replacing it: 128 * 128 / 255 = 64.25,
  // which gives 64.
  Apply(t, b);
  EXPECT_EQ(b->GetMasterAlpha(), 64u);
  // Factors above 255 (from JSON or a stored tree): computed in 64 bits, limited to 255.
  struct {
    // 510 * 100 / 255 = 200 shows that a factor above 255 may brighten. 16843010 * 255 =
    // 4294967550 is just past 32 bits and would wrap to 254, giving about 0 where 255 is expected.
    uint32_t factor, master, expect;
  } cases[] = {
      {256, 255, 255}, {510, 100, 200}, {4294967295u, 255, 255}, {16843010u, 255, 255}, {0, 255, 0}};
  for (const auto& c : cases) {
    t->Properties()->SetMasterAlpha(c.factor);
    IPtr<IBitmap32> x = MakeBitmap(1, 1, 0);
    x->SetMasterAlpha(c.master);
    Apply(t, x);
    EXPECT_EQ(x->GetMasterAlpha(), c.expect) << c.factor;
  }
}

// ---- Blur ------------------------------------------------------------------------------------

TEST_F(ToneColorTest, BlurKernelSizesAndWeights) {
  // The sizes returned here are odd, so the kernel has a centre tap with equally long arms. Zero
  // and negative factors fall back to 3 taps, and factors that give no usable integer throw.
  EXPECT_EQ(BlurKernelSize(0.1f, 400, 300), 9);
  EXPECT_EQ(BlurKernelSize(0, 400, 300), 3);
  EXPECT_EQ(BlurKernelSize(-1, 400, 300), 3);
  EXPECT_EQ(BlurKernelSize(1e6f, 6000, 4000), 1000000001);
  EXPECT_THROW(BlurKernelSize(std::numeric_limits<float>::quiet_NaN(), 10, 10), EBitmapFXError);
  EXPECT_THROW(BlurKernelSize(std::numeric_limits<float>::infinity(), 10, 10), EBitmapFXError);
  EXPECT_THROW(BlurKernelSize(1e30f, 10, 10), EBitmapFXError);

  TMultiThreadedBlur blur;
  blur.Size = 3;
  // Size must be set first, as the weights follow from it. They are integers on a scale where 8192
  // stands for 1: 2048 + 4096 + 2048 = 8192, a quarter, a half and a quarter.
  blur.CalcWeights();
  EXPECT_EQ(blur.Weights, (std::vector<uint32_t>{2048, 4096, 2048}));
  uint64_t sum = 0;
  blur.Size = 101;
  blur.CalcWeights();
  // Each weight is cut down to an integer, so the total falls 50 short of 8192. That is why long
  // kernels darken a plain area slightly.
  for (uint32_t w : blur.Weights) sum += w;
  EXPECT_EQ(sum, 8142u);
}

TEST_F(ToneColorTest, BlurWhiteAndEdges) {
  // Expected values after both passes. At 21 taps the truncation loss vanishes in the rounding, at
  // 101 it costs 4 levels, and from 16385 on the weights truncate to 0 and even white comes out as
  // 0.
  struct {
    int32_t size;
    TColor32 out;
  } cases[] = {{101, 0xFBFBFBFBu}, {21, 0xFFFFFFFFu}, {16385, 0}, {2000001, 0}};
  // The truncated weights of 101 taps sum to 8142: one pass takes white to 253, the second
  // pass 253 to 251.
  {
    IPtr<IBitmap32> b = MakeBitmap(30, 1, 0xFFFFFFFFu);
    TMultiThreadedBlur blur;
    blur.Bitmap = b;
    blur.Width = 30;
    blur.Height = 1;
    blur.Size = 101;
    blur.CalcWeights();
    // The caller supplies the line buffer, here with room for the width, the kernel and two more
    // entries.
    std::vector<TColor32> buffer(30 + 101 + 2);
    // Calls the row pass directly, so Bitmap, Width, Height, Size and the weights must all be set
    // before. White gives 255 * 8142 / 8192 = 253.44, rounded to 253 = 0xFD. Execute adds the
    // column pass: 253 * 8142 / 8192 = 251.46, so 251 = 0xFB.
    blur.BlurLine(0, buffer.data());
    EXPECT_EQ(b->GetPixel(0, 0), 0xFDFDFDFDu);
    EXPECT_EQ(b->GetPixel(29, 0), 0xFDFDFDFDu);
  }
  for (const auto& c : cases) {
    IPtr<IBitmap32> b = MakeBitmap(30, 20, 0xFFFFFFFFu);
    TMultiThreadedBlur blur;
    blur.Execute(b, c.size);
    EXPECT_EQ(b->GetPixel(0, 0), c.out) << c.size;
    EXPECT_EQ(b->GetPixel(29, 19), c.out) << c.size;
  }
  // A one-pixel-high image: the vertical pass keeps every pixel.
  IPtr<IBitmap32> line = MakePattern(40, 1);
  // Copied before the blur, since Execute overwrites its bitmap and the reference needs the
  // original pixels.
  IPtr<IBitmap32> rowsOnly = line->Clone();
  TMultiThreadedBlur blur;
  blur.Execute(line, 9);
  // The row pass alone, from the weights.
  blur.Size = 9;
  blur.CalcWeights();
  for (int32_t x = 0; x < 40; ++x) {
    uint32_t s[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < 9; ++k) {
      // Positions outside the row repeat the edge pixel: at x = 0 the taps 0 to 4 all read pixel
      // 0.
      const TColor32 p = rowsOnly->GetPixel(std::clamp(x + k - 4, 0, 39), 0);
      // 32 bits are enough, because the weights add up to at most 8192 and 8192 * 255 is 2088960.
      for (int c = 0; c < 4; ++c) s[c] += blur.Weights[size_t(k)] * ((p >> (8 * c)) & 0xFF);
    }
    TColor32 e = 0;
    // lrint rounds halves to the even neighbour in the default rounding mode. Other rounding here
    // would differ from the blur by one level at exact halves.
    for (int c = 0; c < 4; ++c) e |= TColor32(std::min<long>(255, std::lrint(s[c] / 8192.0))) << (8 * c);
    ASSERT_EQ(line->GetPixel(x, 0), e) << x;
  }
}

TEST_F(ToneColorTest, BlurRunsEqualDirectAndThreadsAgree) {
  // Long kernels take the running box sums; the integers must be those of the weights.
  for (int32_t size : {301, 1001, 4097, 16383}) {
    // The picture is smaller than half of even the shortest kernel, 150 taps, so every sum
    // includes many repeated edge pixels, where running sums are easiest to get wrong.
    IPtr<IBitmap32> b = MakePattern(37, 23);
    IPtr<IBitmap32> ref = b->Clone();
    TMultiThreadedBlur blur;
    blur.Execute(b, size);
    // A second object supplies the weights, so the reference does not depend on anything that
    // Execute left in the first one.
    TMultiThreadedBlur w;
    w.Size = size;
    w.CalcWeights();
    const int32_t half = size / 2;
    // Reference: the row pass then the column pass with Combine's sums, rounded half even.
    std::vector<TColor32> tmp(37 * 23);
    // Reading and writing go through get and put, so the same code serves rows and columns. Each
    // position is summed directly over all taps, which is slow but leaves no running state to go
    // wrong.
    auto pass = [&](auto get, int32_t n, auto put) {
      for (int32_t x = 0; x < n; ++x) {
        uint64_t s[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < size; ++k) {
          const TColor32 p = get(std::clamp(x + k - half, 0, n - 1));
          for (int c = 0; c < 4; ++c) s[c] += uint64_t(w.Weights[size_t(k)]) * ((p >> (8 * c)) & 0xFF);
        }
        TColor32 e = 0;
        for (int c = 0; c < 4; ++c) e |= TColor32(std::min<long>(255, std::lrint(double(s[c]) / 8192.0))) << (8 * c);
        put(x, e);
      }
    };
    // All rows must be finished before the columns start, because the column pass reads the
    // rounded row results from tmp. Keeping unrounded values between the passes would give other
    // pixels.
    for (int32_t y = 0; y < 23; ++y)
      pass([&](int32_t x) { return ref->GetPixel(x, y); }, 37, [&](int32_t x, TColor32 e) { tmp[size_t(y * 37 + x)] = e; });
    for (int32_t x = 0; x < 37; ++x)
      pass([&](int32_t y) { return tmp[size_t(y * 37 + x)]; }, 23, [&](int32_t y, TColor32 e) {
        // A failed ASSERT inside a lambda leaves the lambda only, so the loops go on and report
        // further differences.
        ASSERT_EQ(b->GetPixel(x, y), e) << size << " at " << x << "," << y;
      });
  }
  // One thread gives the same pixels as the pool.
  IPtr<IBitmap32> a = MakePattern(123, 77), s = a->Clone();
  TMultiThreadedBlur pool, single;
  pool.Execute(a, 15);
  // The third argument selects the run on one thread. Both bitmaps start from the same pattern, so
  // any difference comes from how the work is split.
  single.Execute(s, 15, true);
  // Compares the raw memory of all 123 * 77 pixels at 4 bytes each.
  EXPECT_EQ(std::memcmp(a->GetBits(), s->GetBits(), 123 * 77 * 4), 0);
}

TEST_F(ToneColorTest, BlurBadFactorsStayBounded) {
  // Each factor runs in two qualities and on three shapes that are one pixel wide or high, where a
  // scaled-down side could reach 0.
  struct {
    float factor;
    bool error;
  } cases[] = {{-1, false}, {1e6f, false}, {std::numeric_limits<float>::quiet_NaN(), true}};
  for (const auto& c : cases)
    for (TFXQuality q : {fxqPreview, fxqNonRealtime})
      for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 300}, std::pair{300, 1}}) {
        auto fx = Node<TFXBlur>();
        fx->Properties()->SetFactor(c.factor);
        fx->SetQuality(q);
        IPtr<IBitmap32> b = MakeBitmap(w, h, 0xFF336699u);
        if (c.error) {
          EXPECT_THROW(Apply(fx, b), EBitmapFXError);
        } else {
          EXPECT_NO_THROW(Apply(fx, b));
          // The node gets the pointer by reference and could replace or clear it, so it is checked
          // before the size is read.
          ASSERT_TRUE(b);
          EXPECT_EQ(b->GetWidth(), w);
          EXPECT_EQ(b->GetHeight(), h);
        }
      }
  // 1e6 on a large picture: every weight is 0, done without a kernel-sized buffer.
  auto fx = Node<TFXBlur>();
  fx->Properties()->SetFactor(1e6f);
  IPtr<IBitmap32> big = MakeBitmap(2000, 1500, 0xFFFFFFFFu);
  Apply(fx, big);
  EXPECT_EQ(big->GetPixel(1000, 700), 0u);
}

TEST_F(ToneColorTest, BlurPreviewKeepsModes) {
  auto fx = Node<TFXBlur>();
  fx->Properties()->SetFactor(0.95f);
  fx->SetQuality(fxqPreview);
  IPtr<IBitmap32> b = MakePattern(100, 50);
  b->SetDrawMode(dmBlend);
  b->SetStretchFilter(sfLinear);
  // The modes belong to the bitmap the caller gets back, so they must hold even if the node puts a
  // new one into b.
  Apply(fx, b);
  EXPECT_EQ(b->GetDrawMode(), dmBlend);
  EXPECT_EQ(b->GetStretchFilter(), sfLinear);
  EXPECT_EQ(b->GetWidth(), 100);
}

// ---- Border -----------------------------------------------------------------------------------

TUnitValue Px(float v, TUnitType u = utPixelNonConv) { return TUnitValue::Create(TFXBorderProperty::UnitSystem(), v, u, 0); }

TEST_F(ToneColorTest, BorderWidths) {
  // Percent is stored as a fraction and taken of the longer side: 0.05 * 400 = 20, where the
  // shorter side would give 15.
  EXPECT_EQ(BorderWidthPixels(Px(0.05f, utPercent), 400, 300, 72), 20);
  // A width that isn't zero gives at least one pixel, even a negative one; exactly 0 means no
  // border.
  EXPECT_EQ(BorderWidthPixels(Px(0.3f), 400, 300, 72), 1);
  EXPECT_EQ(BorderWidthPixels(Px(-5), 400, 300, 72), 1);
  EXPECT_EQ(BorderWidthPixels(Px(0), 400, 300, 72), 0);
  // 2.54 cm is one inch, so the width equals the resolution passed last, 100.
  EXPECT_EQ(BorderWidthPixels(Px(2.54f, utCentimeter), 400, 300, 100), 100);
  // 1e6 * 400 = 400000000 still fits a 32-bit integer. The next case, 1e8 * 400 = 4e10, does not
  // and must throw rather than wrap.
  EXPECT_EQ(BorderWidthPixels(Px(1e6f, utPercent), 400, 300, 72), 400000000);
  EXPECT_THROW(BorderWidthPixels(Px(1e8f, utPercent), 400, 300, 72), EBitmapFXError);
}

TEST_F(ToneColorTest, BorderCanvasAndFrame) {
  auto fx = Node<TFXBorder>();
  fx->Properties()->SetSimpleBorderSize(Px(10));
  IPtr<IBitmap32> b = MakeBitmap(400, 300, 0xFF00FF00u);
  TFloatMatrix m = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Apply(fx, b, m);
  ASSERT_EQ(b->GetWidth(), 420);
  ASSERT_EQ(b->GetHeight(), 320);
  // The third matrix row holds the translation. Moving it by minus the border width keeps the
  // picture itself in place while the canvas grows to the left and upwards.
  EXPECT_EQ(m[2][0], -10.0f);
  EXPECT_EQ(m[2][1], -10.0f);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFFF0000u);
  // Column 9 is the last of the ten border columns and column 10 the first of the picture.
  EXPECT_EQ(b->GetPixel(9, 160), 0xFFFF0000u);
  EXPECT_EQ(b->GetPixel(10, 160), 0xFF00FF00u);
  EXPECT_EQ(b->GetPixel(419, 319), 0xFFFF0000u);

  // Complex simple: per-side rectangles.
  auto cx = Node<TFXBorder>();
  cx->Properties()->SetComplex(true);
  // The order is left, top, right, bottom. Width becomes 1 + 5 + 3 = 9 and height 2 + 5 + 0 = 7,
  // and the offset follows left and top only.
  cx->Properties()->SetBorderSize(Px(1), Px(2), Px(3), Px(0));
  IPtr<IBitmap32> d = MakeBitmap(5, 5, 0xFF00FF00u);
  TFloatMatrix md = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Apply(cx, d, md);
  EXPECT_EQ(d->GetWidth(), 9);
  EXPECT_EQ(d->GetHeight(), 7);
  EXPECT_EQ(md[2][0], -1.0f);
  EXPECT_EQ(md[2][1], -2.0f);
  EXPECT_EQ(d->GetPixel(8, 6), 0xFFFF0000u);
  // With a bottom width of 0 the last canvas row still shows the picture between the side strips.
  EXPECT_EQ(d->GetPixel(3, 6), 0xFF00FF00u);
}

// 3D: every frame's left column and top row in the start colour, right column and bottom row
// in the end colour; the top row is drawn after the right column, so both top corners of
// each frame are the start colour and both bottom corners the end colour.
TEST_F(ToneColorTest, Border3DFramesAndCorners) {
  constexpr TColor32 S = 0xFFFF0000u, E = 0xFF0000FFu, P = 0xFF00FF00u;
  for (int32_t frames : {1, 3}) {
    auto fx = Node<TFXBorder>();
    fx->Properties()->SetBorderStyle(bs3D);
    fx->Properties()->SetStartColor(S);
    fx->Properties()->SetEndColor(E);
    fx->Properties()->SetSimpleBorderSize(Px(float(frames)));
    IPtr<IBitmap32> b = MakeBitmap(20, 10, P);
    Apply(fx, b);
    const int32_t W = 20 + 2 * frames, H = 10 + 2 * frames;
    ASSERT_EQ(b->GetWidth(), W);
    ASSERT_EQ(b->GetHeight(), H);
    // The expected picture, pixel by pixel: frame i is the ring at distance i from the edge.
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // The distance to the nearest edge is the frame number: 0 on the outermost ring, and
        // frames or more inside the picture.
        const int32_t ring = std::min(std::min(x, y), std::min(W - 1 - x, H - 1 - y));
        TColor32 want = P;
        if (ring < frames) {
          // A corner lies on two sides at once, so the order of the tests decides its colour. With
          // one frame on a 22 x 12 canvas, (21, 0) is top and right and takes S, while (0, 11) is
          // bottom and left and takes E.
          const bool top = y == ring, bottom = y == H - 1 - ring, right = x == W - 1 - ring;
          want = bottom ? E : top ? S : right ? E : S;
        }
        ASSERT_EQ(b->GetPixel(x, y), want) << frames << " frames at " << x << "," << y;
      }
    // Checks the corners again without the ring calculation, so a mistake in that formula can't
    // hide a wrong corner.
    for (int32_t i = 0; i < frames; ++i) {
      EXPECT_EQ(b->GetPixel(i, i), S) << "top left of frame " << i;
      EXPECT_EQ(b->GetPixel(W - 1 - i, i), S) << "top right of frame " << i;
      EXPECT_EQ(b->GetPixel(i, H - 1 - i), E) << "bottom left of frame " << i;
      EXPECT_EQ(b->GetPixel(W - 1 - i, H - 1 - i), E) << "bottom right of frame " << i;
    }
  }
}

TEST_F(ToneColorTest, ComplexPaintsOnlySimpleFramesForCentreGradient3DAndStipple) {
  struct {
    TBorderStyle style;
    TGradientDirection direction;
    bool wholeMargin;
  } cases[] = {{bs3D, gdHorz, false}, {bsStipple, gdHorz, false}, {bsGradient, gdCenter, false},
               {bsGradient, gdHorz, true}, {bsSimple, gdCenter, true}};
  for (const auto& c : cases) {
    auto fx = Node<TFXBorder>();
    fx->Properties()->SetComplex(true);
    fx->Properties()->SetBorderStyle(c.style);
    fx->Properties()->SetGradientDirection(c.direction);
    fx->Properties()->SetStartColor(0xFFFF0000u);
    // Start and end colour are equal, so every painted pixel has the same value in any style and
    // the test sees only where paint went.
    fx->Properties()->SetEndColor(0xFFFF0000u);
    fx->Properties()->SetBorderSize(Px(6), Px(6), Px(6), Px(6));
    fx->Properties()->SetSimpleBorderSize(Px(2));
    IPtr<IBitmap32> b = MakeBitmap(10, 10, 0xFF00FF00u);
    Apply(fx, b);
    ASSERT_EQ(b->GetWidth(), 22);
    // The margin covers columns 0 to 5 and the simple size 2 only columns 0 and 1. Column 1 is
    // therefore painted in every case, while column 4 tells the styles that fill the whole margin
    // from the others.
    EXPECT_EQ(b->GetPixel(1, 11), 0xFFFF0000u) << int(c.style);
    // Beyond the S frames the margin keeps the fresh canvas unless the style fills it all.
    EXPECT_EQ(b->GetPixel(4, 11) == 0xFFFF0000u, c.wholeMargin) << int(c.style);
    // The picture starts at column 6, so this pixel lies inside it and no style may paint over it.
    EXPECT_EQ(b->GetPixel(11, 11), 0xFF00FF00u);
  }
}

TEST_F(ToneColorTest, BorderBadSizes) {
  auto fx = Node<TFXBorder>();
  fx->Properties()->SetSimpleBorderSize(Px(1e9f));
  IPtr<IBitmap32> b = MakeBitmap(4, 4, 0xFF00FF00u);
  EXPECT_THROW(Apply(fx, b), EBitmapFXError);
  // The error comes before the canvas is replaced, so the caller keeps the original bitmap. The
  // same bitmap is used again below.
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 4);
  // 1e6 * 4 is 4000000 pixels per side, a valid width by itself, but the canvas would be 8000004
  // pixels square. Any Exception is accepted here, not just EBitmapFXError.
  fx->Properties()->SetSimpleBorderSize(Px(1e6f, utPercent));
  EXPECT_THROW(Apply(fx, b), Exception);
  // Complex with a simple size past half the canvas: nothing outside, no division by zero.
  for (TBorderStyle st : {bs3D, bsStipple, bsGradient}) {
    auto cx = Node<TFXBorder>();
    cx->Properties()->SetComplex(true);
    cx->Properties()->SetBorderStyle(st);
    cx->Properties()->SetGradientDirection(gdCenter);
    cx->Properties()->SetBorderSize(Px(1), Px(1), Px(1), Px(1));
    // The canvas is 5 x 4, so 50 frames go far past its middle, where the remaining width and
    // height would turn negative.
    cx->Properties()->SetSimpleBorderSize(Px(50));
    // The smallest int as a repeat count must be tolerated as well; the stipple style is the case
    // it is meant for.
    cx->Properties()->SetStippleRepeatCount(-2147483647 - 1);
    IPtr<IBitmap32> c = MakeBitmap(3, 2, 0xFF00FF00u);
    EXPECT_NO_THROW(Apply(cx, c));
    EXPECT_EQ(c->GetWidth(), 5);
  }
}

}  // namespace

}  // namespace tone_color_blur_border_test
