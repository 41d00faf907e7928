/*
 * Pins exact bytes of the CIELab conversions at black, white and out of gamut, then text-to-float
 * parsing and the zero-terminated string copies. The functions under test are called directly,
 * without a fixture. The parsing test switches the decimal separator, a setting that outlasts the
 * call, so it saves the old one first and puts it back last.
 */
#include <gtest/gtest.h>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/util/IEUtils.h"

namespace ie_color_space_test {

TEST(IEColorSpace, LabEdgeCases) {
  EXPECT_EQ(RGBToCIELab(MakeRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
  TCIELab white = RGBToCIELab(MakeRGB(255, 255, 255));
  EXPECT_EQ(white.l, 254);  // L = 99.99...; 2.55 * L truncated
  EXPECT_EQ(white.a, 0);
  // The byte l holds 2.55 * L, so 255 is L = 100, one step above the 254 that white itself
  // converts to.
  EXPECT_EQ(CIELabToRGB(TCIELab{255, 0, 0}), MakeRGB(255, 255, 255));
  // Out of gamut: clamped, not wrapped.
  TRGB vivid = CIELabToRGB(TCIELab{255, 127, 127});
  EXPECT_EQ(vivid.r, 255);
  EXPECT_EQ(vivid.b, 0);
  EXPECT_EQ(CIELabToRGB(TCIELab{0, 0, 0}), MakeRGB(0, 0, 0));
}

TEST(IEColorSpace, FloatParsingAcceptsEitherDecimalCharacter) {
  char saved = GetDecimalSeparator();
  SetDecimalSeparator('.');
  EXPECT_EQ(AnsiStrToFloatDef("3,5", 9), 3.5L);
  EXPECT_EQ(AnsiStrToFloatDef(" -2.25 ", 9), -2.25L);
  EXPECT_EQ(AnsiStrToFloatDef("1e3", 9), 1000.0L);
  EXPECT_EQ(AnsiStrToFloatDef("abc", 9), 9.0L);
  EXPECT_EQ(AnsiStrToFloatDef("", 9), 9.0L);
  EXPECT_EQ(AnsiStrToFloatDef("1.2.3", 9), 9.0L);
  EXPECT_EQ(AnsiStrToFloatDef("1e99999", 9), 9.0L);
  EXPECT_EQ(WideStrToFloatDef("0.5", 0), 0.5L);
  SetDecimalSeparator(',');
  EXPECT_EQ(AnsiStrToFloatDef("3.5", 9), 3.5L);
  EXPECT_EQ(AnsiStrToFloatDef("3,5", 9), 3.5L);
  long double v = 0;
  // AnsiTextToFloat takes the current separator alone, here the comma; the Def functions accept
  // both.
  EXPECT_FALSE(AnsiTextToFloat("3.5", v));
  EXPECT_TRUE(AnsiTextToFloat("+3,5E-1", v));
  EXPECT_EQ(v, 0.35L);
  SetDecimalSeparator(saved);
  EXPECT_EQ(GetOpSys(), ieosUnknown);
}

TEST(IEColorSpace, ZeroTerminatedStrings) {
  char16_t w[16];
  // Six bytes in UTF-8, but four UTF-16 units.
  EXPECT_EQ(WideStrPCopy(w, "Grüß"), w);
  EXPECT_EQ(WideStrLen(w), 4);
  char16_t w2[16];
  WideStrCopy(w2, w);
  EXPECT_EQ(std::u16string(w2), u"Grüß");
  char a[8];
  AnsiStrCopy(a, "abc");
  EXPECT_EQ(AnsiStrLen(a), 3);
  TIEArrayOfByte src{1, 2, 3}, dst{9};
  CopyByteArray(src, dst);
  EXPECT_EQ(dst, src);
}

}  // namespace ie_color_space_test
