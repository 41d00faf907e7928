// The number readers every command-line tool reads its arguments and script numbers with
// (tools/tool_usage.h): a number is read whole and in its range, or not at all.
#include "tools/tool_usage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tool_usage_test {

namespace {

// The C library's strtod would accept "0x10", " 5" and "nan" and would stop quietly inside
// "12abc"; these readers must refuse such text.
TEST(ToolUsageTest, RealNumbersAreDecimalWholeAndFinite) {
  struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},   {"-2", true, -2},     {"+3e2", true, 300}, {".25", true, 0.25},
      {"0x10", false, 0},   {"0X1p3", false, 0},  {"12abc", false, 0}, {"5x", false, 0},
      {"", false, 0},       {" 5", false, 0},     {"5 ", false, 0},    {"nan", false, 0},
      {"inf", false, 0},    {"-inf", false, 0},   {"1e999", false, 0}, {"1e400x", false, 0},
  };
  for (const auto& c : cases) {
    // No accepted case has the value -7, so any write on a refused text shows.
    double v = -7;
    EXPECT_EQ(toolusage::RealNumber(c.text, -1e300, 1e300, v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_EQ(v, -7) << "a refused text leaves the number: " << c.text;
  }
  double v = 0;
  EXPECT_FALSE(toolusage::RealNumber("-5", 0, 10, v)) << "below the range";
  EXPECT_TRUE(toolusage::RealNumber("10", 0, 10, v)) << "the range's ends belong to it";
}

TEST(ToolUsageTest, AnyRealNumbersTakeTheNonFiniteSpellingsToo) {
  double v = 0;
  ASSERT_TRUE(toolusage::AnyRealNumber("nan", v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(toolusage::AnyRealNumber("-inf", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  ASSERT_TRUE(toolusage::AnyRealNumber("+inf", v));
  EXPECT_TRUE(std::isinf(v) && v > 0);
  ASSERT_TRUE(toolusage::AnyRealNumber("-1e308", v));
  EXPECT_EQ(v, -1e308);
  // Only the exact spellings count: "NaN" and "infinity" are refused, and "1e999" is an error, not
  // an infinity.
  for (const char* bad : {"nan(1)", "NaN", "infinity", "1e999", "0x10", "12abc", "", "abc"})
    EXPECT_FALSE(toolusage::AnyRealNumber(bad, v)) << bad;
  // The text ends in the letter O, not a zero. The Arg form throws where the plain reader returns
  // false.
  EXPECT_THROW(toolusage::AnyRealArg("rotate", "1O"), toolusage::EWrongArgument);
}

TEST(ToolUsageTest, PairsAreTwoWholeNumbersInRange) {
  struct {
    const char* text;
    char sep;
    bool ok;
    long long a, b;
  } cases[] = {
      {"640x480", 'x', true, 640, 480}, {"10,-4", ',', true, 10, -4},  {"10x10abc", 'x', false, 0, 0},
      {"10abcx10", 'x', false, 0, 0},   {"10x", 'x', false, 0, 0},     {"x10", 'x', false, 0, 0},
      {"10", 'x', false, 0, 0},         {"10x10x10", 'x', false, 0, 0}, {"0x10", 'x', false, 0, 0},
      {"10 x 10", 'x', false, 0, 0},    {"10x20000", 'x', false, 0, 0},
  };
  for (const auto& c : cases) {
    long long a = 0, b = 0;
    // Pairs with x must lie in 1 to 16384, so "10x20000" fails on its second number, and "0x10",
    // read as 0 and 10, on its first. Comma pairs start at -100, which lets -4 through.
    const bool ok = toolusage::WholeNumberPair(c.text, c.sep, c.sep == 'x' ? 1 : -100, 16384, a, b);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) EXPECT_TRUE(a == c.a && b == c.b) << c.text;
  }
  int32_t w = 0, h = 0;
  toolusage::PairArg("--size", "32x24", 'x', "WxH", 1, 16384, w, h);
  EXPECT_TRUE(w == 32 && h == 24);
  // Caught by hand because the message is checked too: it must name the option, the text, the
  // expected form and the range.
  try {
    toolusage::PairArg("--size", "10x10abc", 'x', "WxH", 1, 16384, w, h);
    ADD_FAILURE() << "10x10abc was taken";
  } catch (const toolusage::EWrongArgument& e) {
    EXPECT_EQ(e.What, "--size 10x10abc: not WxH, each a whole number from 1 to 16384");
  }
}

}  // namespace

}  // namespace tool_usage_test
