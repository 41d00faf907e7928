// The contour and glow nodes: defaults, stored forms of every version, refusals of bad
// widths before anything is sized. Their pixels are checked by the distance-field oracle.
#include <cmath>
#include <cstring>
#include <limits>

#include "effects/BitmapFX.Contour.Imp.h"
#include "effects/BitmapFX.Glow.Imp.h"
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "framework/GUIDListInt.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"

namespace contour_test {

using namespace fxtest;

namespace {

// Adds nothing to EffectsTest; the name only groups these tests, and each one starts from the
// factories that the inherited SetUp installs.
class ContourTest : public EffectsTest {};

// Wraps a property sub-chunk as a whole stored node, with the two base sub-chunks in front of it.
// With the outer size word, 4 + 8 + 9 = 21 bytes come before rest, so the order and the versions
// here must match what the base classes write.
std::string NodeBytes(const std::string& rest) {
  return SubChunk(SubChunk(LE32(0)) + SubChunk(std::string("\x01", 1), 1) + rest);
}

// Copies the bits instead of converting the number, so 0.5f becomes 0x3F000000 and is stored as 00
// 00 00 3F.
std::string Single(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return LE32(u);
}

// The unit value is encoded by its own writer. The layout tests therefore fix where the width
// stands among the other fields, not how a unit value looks inside.
std::string UnitValueBytes(float v, TUnitType u, float ref) {
  IPtr<IMemoryStream> m = MemoryOf("");
  EXPECT_TRUE(TUnitValue::Create(TFXContourProperty::UnitSystem(), v, u, ref).SaveToStream(SimpleDNF(m)));
  return Bytes(m);
}

// Both kinds run through the same TFXContour pointer, so the glow has to inherit each default and
// may differ only in its text and its property sheets.
TEST_F(ContourTest, DefaultsNamesAndSheets) {
  for (bool glow : {false, true}) {
    IPtr<TFXContour> fx(glow ? New<TFXGlow>() : New<TFXContour>());
    TFXContourProperty* p = fx->Properties();
    EXPECT_EQ(p->GetWidth().CurrentUnit(), utMillimeter);
    EXPECT_EQ(p->GetWidth().CurrentValue(), 5.0f);
    EXPECT_EQ(p->GetWidth().CurrentRef(), 72.0f);
    EXPECT_EQ(p->GetBorderColor(), 0xFFFF0000u);
    EXPECT_EQ(p->GetContourType(), ctOuter);
    EXPECT_EQ(p->GetShapeOpacity(), 1.0f);
    EXPECT_EQ(fx->GetText(), glow ? "Glühen" : "Kontur");
    IPtr<IGUIDList> sheets = p->GetPropertySheets();
    const TGUID own = TGUID::Parse("{FB7AA3EC-5389-4725-9FBC-DCBDB28473BB}");
    const TGUID glowSheet = TGUID::Parse("{B7DBF666-961F-4250-B42B-2F9D2DA631E7}");
    // The glow's list holds its own sheet and nothing else, so the contour's sheet must not be
    // inherited. The contour's list may hold further sheets, which is why only membership is
    // tested there.
    if (glow) {
      EXPECT_EQ(sheets->Count(), 1);
      EXPECT_EQ(sheets->IndexOf(glowSheet), 0);
    } else {
      EXPECT_GE(sheets->IndexOf(own), 0);
      EXPECT_EQ(sheets->IndexOf(glowSheet), -1);
    }
  }
  IPtr<IBitmapFX> g(static_cast<IBitmapFX*>(New<TFXGlow>()));
  EXPECT_TRUE(Supports<IFXGlow>(g));
  EXPECT_TRUE(Supports<IFXContour>(g));
  EXPECT_EQ(TFXContour::FXClassGUID, TGUID::Parse("{0126FF7D-BFC4-4A6B-B381-58A62C9417E8}"));
  EXPECT_EQ(TFXGlow::FXClassGUID, TGUID::Parse("{B1D17421-C654-48CC-8F48-2D21BD2986D8}"));
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  IPtr<IBitmapFX> made;
  // Creation by class GUID is the way that does not name the C++ type. The assertion stops the
  // test here because made is used on the next line.
  ASSERT_TRUE(factory->CreateBitmapFX(TFXGlow::FXClassGUID, made));
  EXPECT_TRUE(Supports<IFXGlow>(made));
}

// Contour and glow must write the same bytes. The fractions 0.25 and 0.5 are exact in binary, so
// the values can be compared with plain equality after loading.
TEST_F(ContourTest, StoredFormRoundTripAndLayout) {
  for (bool glow : {false, true}) {
    IPtr<TFXContour> a(glow ? New<TFXGlow>() : New<TFXContour>());
    TFXContourProperty* p = a->Properties();
    p->SetWidth(TUnitValue::Create(TFXContourProperty::UnitSystem(), 0.25f, utPercent, 0));
    p->SetBorderColor(0x80123456u);
    p->SetShapeOpacity(0.5f);
    p->SetContourType(ctBoth);
    IPtr<IMemoryStream> m = MemoryOf("");
    ASSERT_TRUE(a->SaveToStream(SimpleDNF(m)));
    // Version 2 holds the unit value, colour, opacity and one type byte, in that order; ctBoth is
    // stored as 2.
    EXPECT_EQ(Bytes(m), NodeBytes(SubChunk(UnitValueBytes(0.25f, utPercent, 0) + LE32(0x80123456u) + Single(0.5f) +
                                               std::string("\x02", 1),
                                           2)));
    // A fresh node starts with 5 mm, opaque red, opacity 1 and ctOuter. All of these differ from
    // the stored values, so a field the loader passes over shows up as a default.
    IPtr<TFXContour> b(glow ? New<TFXGlow>() : New<TFXContour>());
    ASSERT_TRUE(b->LoadFromStream(SimpleDNF(MemoryOf(Bytes(m)))));
    TFXContourProperty* q = b->Properties();
    EXPECT_EQ(q->GetWidth().CurrentUnit(), utPercent);
    EXPECT_EQ(q->GetWidth().CurrentValue(), 0.25f);
    EXPECT_EQ(q->GetBorderColor(), 0x80123456u);
    EXPECT_EQ(q->GetShapeOpacity(), 0.5f);
    EXPECT_EQ(q->GetContourType(), ctBoth);
  }
}

TEST_F(ContourTest, OlderAndNewerSubChunks) {
  // Green differs from the default red, so the colour check below proves that the field was read
  // at the right offset in every version.
  const std::string color = LE32(0xFF00FF00u);
  struct {
    std::string sub;
    float width;
    TUnitType unit;
    float opacity;
    TContourType type;
  } cases[] = {
      // Version 0: a width in centimetres, three dropped Singles, full opacity.
      {SubChunk(Single(0.5f) + color + Single(9) + Single(8) + Single(7) + std::string("\x00", 1), 0), 0.5f,
       utCentimeter, 1.0f, ctInner},
      {SubChunk(Single(1.5f) + color + Single(0.25f) + std::string("\x02", 1), 1), 1.5f, utCentimeter, 0.25f, ctBoth},
      // A type this version does not know: the default.
      {SubChunk(UnitValueBytes(3, utPixelNonConv, 0) + color + Single(0.75f) + std::string("\x07", 1), 2), 3,
       utPixelNonConv, 0.75f, ctOuter},
      // Newer: the rest is skipped.
      {SubChunk(UnitValueBytes(2, utInch, 0) + color + Single(1) + std::string("\x00", 1) + "more", 3), 2, utInch,
       1.0f, ctInner},
  };
  for (const auto& c : cases) {
    // The 99 stands directly behind the node as a marker for where loading stops.
    IPtr<IMemoryStream> m = MemoryOf(NodeBytes(c.sub) + LE32(99));
    IPtr<IDNFStream> dnf = SimpleDNF(m);
    IPtr<TFXContour> fx(New<TFXContour>());
    ASSERT_TRUE(fx->LoadFromStream(dnf));
    TFXContourProperty* p = fx->Properties();
    EXPECT_EQ(p->GetWidth().CurrentValue(), c.width);
    EXPECT_EQ(p->GetWidth().CurrentUnit(), c.unit);
    EXPECT_EQ(p->GetBorderColor(), 0xFF00FF00u);
    EXPECT_EQ(p->GetShapeOpacity(), c.opacity);
    EXPECT_EQ(p->GetContourType(), c.type);
    // Reads 99 only if the loader moved to the very end of the outer sub-chunk, even when bytes
    // such as the trailing "more" were left unread.
    EXPECT_EQ(dnf->ReadInteger(), 99);
  }
  // Cut short anywhere: false, never a crash.
  IPtr<IMemoryStream> whole = MemoryOf("");
  ASSERT_TRUE(IPtr<TFXContour>(New<TFXContour>())->SaveToStream(SimpleDNF(whole)));
  const std::string bytes = Bytes(whole);
  // The cut runs from 0 to one byte short of the full length, so the complete stream is not among
  // the cases. The bytes come from a contour but are loaded into a glow, which works because both
  // share one layout.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    IPtr<TFXContour> fx(New<TFXGlow>());
    EXPECT_FALSE(fx->LoadFromStream(SimpleDNF(MemoryOf(bytes.substr(0, cut))))) << cut;
  }
}

// Checks the conversion of a width into a band in pixels first, then what ApplyEffect does with
// widths it cannot use.
TEST_F(ContourTest, BandWidthsAndRefusals) {
  const IPtr<IUnitSystem> us = TFXContourProperty::UnitSystem();
  // All rows use a 200 x 120 picture. Percentages are fractions of the larger side, so 0.1 gives
  // 20, and ctBoth takes half of that, 10. One inch at 150 dpi gives 150, or 75 for ctBoth. The
  // small widths differ by unit: zero pixels stay 0 for ctBoth, while 0.001 mm comes out as 1.
  struct {
    float v;
    TUnitType u;
    TContourType t;
    float dpi;
    float want;
  } widths[] = {
      {0.1f, utPercent, ctOuter, 72, 20.0f},  // a fraction of the larger side (200)
      {0.1f, utPercent, ctBoth, 72, 10.0f},
      {0.0f, utPercent, ctOuter, 72, 0.0f},
      {0.0f, utPixelNonConv, ctOuter, 72, 1.0f},  // at least 1
      {0.0f, utPixelNonConv, ctBoth, 72, 0.0f},
      {7.0f, utPixelNonConv, ctBoth, 72, 3.5f},
      {1.0f, utInch, ctInner, 150, 150.0f},
      {1.0f, utInch, ctBoth, 150, 75.0f},
      {0.001f, utMillimeter, ctBoth, 72, 1.0f},
  };
  for (const auto& c : widths)
    EXPECT_FLOAT_EQ(ContourBandWidth(TUnitValue::Create(us, c.v, c.u, 0), c.t, 200, 120, c.dpi), c.want)
        << c.v << " " << int(c.u) << " " << int(c.t);

  // NaN makes every ordered comparison false, so a check that only asks whether the width is too
  // large would let it pass. 1e9 and 3e38 are finite and must be refused for their size alone.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e9f, 3e38f}) {
    IPtr<TFXContour> fx(New<TFXGlow>());
    fx->Properties()->SetWidth(TUnitValue::Create(us, bad, utPixelNonConv, 0));
    IPtr<IBitmap32> b = MakeBitmap(5, 4, 0xFF000000u);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    EXPECT_THROW(fx->ApplyEffect(b, m, nullptr, nullptr), EBitmapFXError) << bad;
    // The bitmap is passed by reference and could have been resized or replaced, so the old width
    // shows that the exception came first.
    EXPECT_EQ(b->GetWidth(), 5) << "nothing is sized before the refusal";
  }

  // A negative width (a stored negative percentage) draws no band and keeps the canvas.
  for (const bool glow : {false, true}) {
    IPtr<TFXContour> fx(glow ? New<TFXGlow>() : New<TFXContour>());
    fx->Properties()->SetContourType(ctOuter);
    // As a fraction of the larger side, 8, this is -5 * 8 = -40 pixels, which must not shrink the
    // canvas either.
    fx->Properties()->SetWidth(TUnitValue::Create(us, -5.0f, utPercent, 0));
    IPtr<IBitmap32> b = MakeBitmap(8, 6, 0xFF283C50u);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    fx->ApplyEffect(b, m, nullptr, nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetWidth(), 8) << glow;
    EXPECT_EQ(b->GetHeight(), 6) << glow;
    // The horizontal translation is still 0, so the picture has not been moved to make room for a
    // band.
    EXPECT_EQ(m[2][0], 0.0f);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(b->GetPixel(x, y), 0xFF283C50u) << x << "," << y;
  }
}

}  // namespace

}  // namespace contour_test
