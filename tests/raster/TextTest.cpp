/*
 * Checks text from font lookup through measuring and drawing to glyph outlines. Fonts are
 * requested by name and pixel height, and the bitmap tests draw through the font of their own
 * bitmap, then scan the pixels or the reported areas. The outline tests lay text into a flattened
 * path and compare contour positions, so no pixels are involved. Nearly all of them ask for DejaVu
 * Sans, and many expected numbers rest on its 24-pixel line at height 20; the first test verifies
 * that this face is really found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.Paths.h"
#include "raster/Raster32.h"

namespace text_test {

namespace {

struct TDelete {
  void operator()(TObject* o) const { delete o; }
};
using TBitmapPtr = std::unique_ptr<TBitmap32, TDelete>;
using TPathPtr = std::unique_ptr<TFlattenedPath, TDelete>;

TBitmapPtr NewTextBitmap(int32_t w, int32_t h, int32_t pixelHeight = 20) {
  TBitmapPtr b(New<TBitmap32>(w, h));
  b->Font()->SetName("DejaVu Sans");
  b->Font()->SetHeight(-pixelHeight);
  return b;
}

HFONT DejaVu(int32_t pixelHeight) {
  PlatformFonts::TLogFont lf;
  lf.Height = -pixelHeight;
  lf.FaceName = "DejaVu Sans";
  return PlatformFonts::CreateFontIndirect(lf);
}

TEST(Fonts, NamesResolveToInstalledFaces) {
  PlatformFonts::TTextMetrics tm;
  ASSERT_TRUE(PlatformFonts::GetTextMetrics(DejaVu(20), tm));
  EXPECT_EQ(tm.FamilyName, "DejaVu Sans");
  // Ascent and descent add up to 24, the line height that later tests use as a plain number.
  EXPECT_EQ(tm.Ascent, 19);
  EXPECT_EQ(tm.Descent, 5);
  // Unknown names still find a face.
  PlatformFonts::TLogFont lf;
  lf.FaceName = "No Such Font At All";
  lf.Height = -12;
  ASSERT_TRUE(PlatformFonts::GetTextMetrics(PlatformFonts::CreateFontIndirect(lf), tm));
  EXPECT_FALSE(tm.FamilyName.empty());
  // "Default" becomes "MS Sans Serif" when a font is re-created.
  TFont f;
  // The lower-case spelling shows that the name is matched without regard to case.
  f.SetName("default");
  EXPECT_EQ(LogFontOf(f, PlatformFonts::fqDefault).FaceName, "MS Sans Serif");
}

TEST(Fonts, AssignCopiesPixelsPerInchBeforeHeight) {
  IPtr<IFont> a(New<TFontImp>()), b(New<TFontImp>());
  a->SetFontPixelsPerInch(96);
  a->SetFontSize(12);  // 16 pixels at 96 per inch
  a->SetFontName("DejaVu Sans");
  a->SetFontStyle(fsBold | fsItalic);
  a->SetFontColor(0x123456);
  // The two fonts start with different resolutions on purpose. Size 12 at 96 per inch is 12 * 96 /
  // 72 = 16 pixels; had b stayed at 120, the same 16 pixels would read back as about 9.6 points
  // and not 12.
  b->SetFontPixelsPerInch(120);
  b->Assign(a.get());
  EXPECT_EQ(b->GetFontPixelsPerInch(), 96);
  EXPECT_EQ(b->GetFontHeight(), -16);
  EXPECT_EQ(b->GetFontSize(), 12);
  EXPECT_EQ(b->GetFontName(), "DejaVu Sans");
  EXPECT_EQ(b->GetFontStyle(), fsBold | fsItalic);
  EXPECT_EQ(b->GetFontColor(), 0x123456);
  // The handle carries the attributes to another font.
  IPtr<IFont> c(New<TFontImp>());
  // c receives nothing but the handle, so its height and style must be recovered from what the
  // handle describes.
  c->SetFontHandle(a->GetFontHandle());
  EXPECT_EQ(c->GetFontHeight(), -16);
  EXPECT_EQ(c->GetFontStyle(), fsBold | fsItalic);
}

TEST(Text, ExtentIsTheSumOfUnhintedAdvances) {
  auto b = NewTextBitmap(10, 10);
  const TSize one = b->TextExtent("H");
  const TSize two = b->TextExtent("HH");
  EXPECT_EQ(one.cy, 24);
  // Each width is rounded to whole pixels on its own, so doubling one of them can be off by a
  // pixel.
  EXPECT_NEAR(two.cx, 2 * one.cx, 1);
  EXPECT_EQ(b->TextWidthW(u"HH"), two.cx);
  // An empty text still has the height of a full line.
  EXPECT_EQ(b->TextHeight(""), 24);
}

TEST(Text, TextoutDrawsInTheFontColourInsideTheClip) {
  auto b = NewTextBitmap(60, 30);
  b->Clear(0xFF000000u);
  // Font colours hold red in the lowest byte, pixels hold it above green and blue, so 0x0000FF
  // here shows up as 0xFFFF0000 in the bitmap.
  b->Font()->SetColor(0x0000FF);  // red
  b->SetClipRect(MakeRect(0, 0, 20, 30));
  std::vector<TRect> areas;
  b->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  b->Textout(2, 2, "HHHH");
  int red = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const TColor32 p = b->GetPixel(x, y);
      if (x >= 20) {
        ASSERT_EQ(p, 0xFF000000u) << x << "," << y;
      }
      if (p == 0xFFFF0000u) ++red;
      EXPECT_EQ(p & 0x0000FFFFu, 0u);  // only the red channel changes
    }
  EXPECT_GT(red, 20);
  ASSERT_EQ(areas.size(), 1u);
  const TSize s = b->TextExtent("HHHH");
  // The area is the text extent plus one pixel at the right and bottom, and it is not cut down to
  // the clip rectangle. One call reports one area, not one for each glyph.
  EXPECT_EQ(areas[0], MakeRect(2, 2, 2 + s.cx + 1, 2 + s.cy + 1));
}

TEST(Text, FormattedTextKeepsToTheClipRectangle) {
  auto b = NewTextBitmap(80, 40);
  b->Clear(0xFF000000u);
  b->Font()->SetColor(0xFFFFFF);
  b->SetClipRect(MakeRect(10, 5, 30, 25));
  TRect r = MakeRect(0, 0, 80, 40);
  // DT_NOCLIP lifts only the limit set by r; the bitmap's own clip rectangle still holds.
  b->Textout(r, PlatformFonts::DT_NOCLIP | PlatformFonts::DT_WORDBREAK, "HHHH HHHH HHHH");
  int inside = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const bool in = x >= 10 && x < 30 && y >= 5 && y < 25;
      if (!in) {
        ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u) << x << "," << y;
      } else if (b->GetPixel(x, y) != 0xFF000000u) {
        ++inside;
      }
    }
  // Without this check the test would also pass if nothing were drawn at all.
  EXPECT_GT(inside, 0);
}

TEST(Text, MeasuringTextoutReportsTheEnlargedRectangle) {
  auto b = NewTextBitmap(40, 30);
  b->Clear(0xFF000000u);
  std::vector<TRect> areas;
  // Between BeginMeasuring and EndMeasuring a drawing call only reports its area to this callback;
  // the loop below confirms that the pixels stay untouched.
  b->BeginMeasuring([&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); });
  b->Textout(3, 4, "Hi");
  b->EndMeasuring();
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u);
  const TSize s = b->TextExtent("Hi");
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0], MakeRect(3, 4, 3 + s.cx + 1, 4 + s.cy + 1));
}

TEST(Text, BackendWithoutTextRaisesTheInterfaceError) {
  // This backend only holds pixels and offers no font or text interface, so even asking for the
  // font raises.
  TBitmapPtr b(New<TBitmap32>(&CreateBackendOf<TMemoryBackend>));
  b->SetSize(4, 4);
  EXPECT_THROW(b->Textout(0, 0, "x"), EIntfCastError);
  EXPECT_THROW(b->Font(), EIntfCastError);
}

TEST(Text, BadTextsNeitherCrashNorHang) {
  auto b = NewTextBitmap(200, 40);
  // The bytes are broken UTF-8: a lead byte without its continuation, sequences cut short, and
  // values that cannot occur in UTF-8. Every call must still come to an end.
  const std::string invalid = "a\xC3\x28\xE2\x82\xF0\x9F\x92\xFF\xFE b";
  EXPECT_GT(b->TextWidth(invalid), 0);
  b->Textout(0, 0, invalid);
  const std::string longText(100000, 'W');
  // Each W is wider than one pixel, so the sum must exceed the number of letters; a width that
  // overflowed or was cut short would fail.
  EXPECT_GT(b->TextWidth(longText), 100000);
  b->Textout(-5000, 10, longText);
  // Both surrogates are unpaired, a high one with no low one after it and a low one with no high
  // one before it.
  b->TextoutW(0, 10, std::u16string(u"\xD800x\xDC00"));
  b->RenderText(0, 0, longText, 4, 0xFFFFFFFFu);
  b->RenderText(-100000, 0, longText, 0, 0xFFFFFFFFu);
  TRect r = MakeRect(0, 0, 100, 40);
  // The text has no blank, so word breaking finds no place to break and must not loop looking for
  // one.
  b->Textout(r, PlatformFonts::DT_WORDBREAK | PlatformFonts::DT_CENTER, longText);
}

TEST(Text, FormattedTextCalculatesItsRectangle) {
  auto b = NewTextBitmap(200, 100);
  // The height is zero on entry because DT_CALCRECT fills in the bottom. The width of 50 is the
  // wrapping limit: two groups do not fit side by side, so three lines of 24 put the bottom at 82.
  TRect r = MakeRect(10, 10, 60, 10);
  b->Textout(r, PlatformFonts::DT_CALCRECT | PlatformFonts::DT_WORDBREAK, "HH HH HH");
  EXPECT_EQ(r.Left, 10);
  EXPECT_EQ(r.Bottom, 10 + 3 * 24);
  EXPECT_LE(r.Right, 60);
}

// RenderText with supersampling: each pixel's alpha is the average blue of its block of
// the text drawn twice as large in white.
TEST(Text, RenderTextAveragesTheBlueChannelPerBlock) {
  auto b = NewTextBitmap(80, 30, 10);
  b->Clear(0xFF000000u);
  // Level 1 doubles the text in both directions, so every result pixel stands for a block of 2 by
  // 2.
  b->RenderText(0, 0, "Ag", 1, 0xFFFFFFFFu);

  auto big = NewTextBitmap(200, 80, 10);
  // The reference repeats the steps by hand: double size, no antialiasing, white on zero. Each
  // sample is then either 0 or 255.
  big->Font()->SetSize(big->Font()->Size() << 1);
  big->Font()->SetQuality(PlatformFonts::fqNonAntialiased);
  big->Font()->SetColor(0xFFFFFF);
  big->Clear(0);
  big->Textout(0, 0, "Ag");
  int lit = 0;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      uint32_t sum = 0;
      for (int32_t sy = 0; sy < 2; ++sy)
        for (int32_t sx = 0; sx < 2; ++sx) sum += big->GetPixel(2 * x + sx, 2 * y + sy) & 0xFF;
      // With two of four samples lit the sum is 510 and the alpha 510 / 4 = 127. The colour stays
      // white, and only the alpha carries the coverage into the blend.
      const TColor32 src = ((sum / 4) << 24) | 0xFFFFFFu;
      TColor32 expected = 0xFF000000u;
      BlendLine(&src, &expected, 1);
      ASSERT_EQ(b->GetPixel(x, y), expected) << x << "," << y;
      if (sum) ++lit;
    }
  // Blank blocks match trivially, so a minimum of lit ones proves that text was compared.
  EXPECT_GT(lit, 10);
}

TEST(Text, RenderTextQualitiesAndMasterAlpha) {
  auto grey = NewTextBitmap(80, 30), mono = NewTextBitmap(80, 30);
  grey->Clear(0xFF000000u);
  mono->Clear(0xFF000000u);
  // Level -1 asks for antialiased glyphs and level 0 for one-bit glyphs. The 0x80 in the second
  // colour is the master alpha, which turns lit pixels into a single grey on black.
  grey->RenderTextW(0, 0, u"Ag", -1, 0xFFFFFFFFu);
  mono->RenderText(0, 0, "Ag", 0, 0x80FFFFFFu);
  std::set<uint32_t> greyLevels, monoLevels;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      greyLevels.insert(grey->GetPixel(x, y) & 0xFF);
      monoLevels.insert(mono->GetPixel(x, y) & 0xFF);
    }
  EXPECT_GT(greyLevels.size(), 4u);   // antialiased: many levels
  EXPECT_EQ(monoLevels.size(), 2u);   // one-bit glyphs at half master alpha: black and one grey
  // The font returns to default quality.
  EXPECT_EQ(mono->Font()->Quality(), PlatformFonts::fqDefault);
}

// ---------------------------------------------------------------------------------------
// Text outlines

float Adv(HFONT f, char32_t c) { return PlatformFonts::CharAdvance64(f, c) / 64.0f; }

// The leftmost x and topmost y of the polygons From..To.
std::pair<float, float> TopLeft(const TFlattenedPath& p, size_t From, size_t To) {
  // The starting values lie above any coordinate used here; an empty range would return them
  // unchanged.
  float x = 1e9f, y = 1e9f;
  for (size_t k = From; k < To; ++k)
    for (const TFloatPoint& q : p.Path()[k]) {
      x = std::min(x, q.X);
      y = std::min(y, q.Y);
    }
  return {x, y};
}

TEST(TextOutlines, WordWrapMovesTheWholeWord) {
  const HFONT f = DejaVu(20);
  // Letters of one contour each; an L is wider than a blank, so with word wrap "IL" no
  // longer fits after the blank.
  const std::u16string text = u"IL IL";
  // The width ends half a pixel after the second I, so the line has room for that letter but not
  // for the L behind it.
  const float w = Adv(f, 'I') + Adv(f, 'L') + Adv(f, ' ') + Adv(f, 'I') + 0.5f;
  // The wrapping example depends on this relation between the two advances, so it is asserted and
  // not taken for granted.
  ASSERT_GT(Adv(f, 'L'), Adv(f, ' ') + 0.5f);
  TPathPtr wrap(New<TFlattenedPath>()), nowrap(New<TFlattenedPath>());
  TextToPath(f, wrap.get(), FloatRect(0, 0, w, 100), TextWordWrap, text);
  TextToPath(f, nowrap.get(), FloatRect(0, 0, w, 100), 0, text);
  ASSERT_EQ(wrap->Path().size(), 4u);
  ASSERT_EQ(nowrap->Path().size(), 4u);
  const float lineTwo = 24;
  // With word wrap: the third glyph starts line two at the left edge.
  EXPECT_NEAR(TopLeft(*wrap, 2, 3).second - TopLeft(*wrap, 0, 1).second, lineTwo, 0.01);
  EXPECT_LT(TopLeft(*wrap, 2, 3).first, Adv(f, 'I'));
  EXPECT_NEAR(TopLeft(*wrap, 3, 4).second - TopLeft(*wrap, 1, 2).second, lineTwo, 0.01);
  // Without: the third glyph stays on line one, the fourth begins line two.
  EXPECT_NEAR(TopLeft(*nowrap, 2, 3).second, TopLeft(*nowrap, 0, 1).second, 0.01);
  EXPECT_NEAR(TopLeft(*nowrap, 3, 4).second - TopLeft(*nowrap, 1, 2).second, lineTwo, 0.01);
  EXPECT_LT(TopLeft(*nowrap, 3, 4).first, Adv(f, 'L'));
}

TEST(TextOutlines, SingleLineTreatsLineFeedAsBlank) {
  const HFONT f = DejaVu(20);
  TPathPtr single(New<TFlattenedPath>()), blank(New<TFlattenedPath>());
  TextToPath(f, single.get(), FloatRect(5, 5, 500, 100), TextSingleLine, u"l\nl");
  TextToPath(f, blank.get(), FloatRect(5, 5, 500, 100), TextSingleLine, u"l l");
  // The whole paths are compared, so the line feed must take up exactly the advance of a blank.
  EXPECT_EQ(single->Path(), blank->Path());
  TPathPtr multi(New<TFlattenedPath>());
  TextToPath(f, multi.get(), FloatRect(5, 5, 500, 100), 0, u"l\nl");
  EXPECT_NEAR(TopLeft(*multi, 1, 2).second - TopLeft(*multi, 0, 1).second, 24, 0.01);
}

TEST(TextOutlines, TooWideGlyphStopsTheLayout) {
  const HFONT f = DejaVu(40);
  TPathPtr p(New<TFlattenedPath>());
  // There is room for two l and one more pixel. The W is wider than the entire rectangle, so
  // starting a new line would not help it.
  const float w = Adv(f, 'l') + Adv(f, 'l') + 1;
  TextToPath(f, p.get(), FloatRect(0, 0, w, 1000), 0, u"llWll");
  // Layout ends at the W and does not skip it, so the two l behind it are missing as well.
  EXPECT_EQ(p->Path().size(), 2u);  // the two l before the W
}

TEST(TextOutlines, AlignmentAndMeasure) {
  const HFONT f = DejaVu(20);
  TPathPtr left(New<TFlattenedPath>()), right(New<TFlattenedPath>()), bottom(New<TFlattenedPath>());
  TextToPath(f, left.get(), FloatRect(0, 0, 200, 100), TextAlignLeft, u"l");
  TextToPath(f, right.get(), FloatRect(0, 0, 200, 100), TextAlignRight, u"l");
  TextToPath(f, bottom.get(), FloatRect(0, 0, 200, 100), TextBottom, u"l");
  // Right alignment leaves one pixel free at the edge and moves by whole pixels, so the expected
  // shift is rounded.
  const float shift = std::nearbyint(200 - Adv(f, 'l') - 1);
  EXPECT_NEAR(TopLeft(*right, 0, 1).first - TopLeft(*left, 0, 1).first, shift, 0.01);
  // One line of 24 in a height of 100 moves down by 76.
  EXPECT_NEAR(TopLeft(*bottom, 0, 1).second - TopLeft(*left, 0, 1).second, 100 - 24, 0.01);
  // Glyph outlines run downwards: the top of an 'l' lies above its baseline at 19.
  EXPECT_LT(TopLeft(*left, 0, 1).second, 19);
  // Without alignment flags the given rectangle comes back rounded and the text plays no part: 0.4
  // gives 0, 0.6 gives 1, and the halves 10.5 and 20.5 go to the even 10 and 20.
  EXPECT_EQ(MeasureText(f, FloatRect(0.4f, 0.6f, 10.5f, 20.5f), u"whatever", 0), FloatRect(0, 1, 10, 20));
  // Through the backend of a bitmap.
  auto b = NewTextBitmap(10, 10);
  IPtr<ITextToPathSupport> t = Supports<ITextToPathSupport>(static_cast<IInterface*>(b.get()));
  ASSERT_TRUE(t);
  TPathPtr viaBitmap(New<TFlattenedPath>());
  t->TextToPath(viaBitmap.get(), 0, 0, u"l");
  // The bitmap's font has the same face and height as f, so the outline at (0, 0) must equal the
  // left-aligned one exactly.
  EXPECT_EQ(viaBitmap->Path(), left->Path());
}

}  // namespace

}  // namespace text_test
