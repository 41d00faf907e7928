/*
 * Checks the value records for tags: integers, date-times and fractions, each able to be missing
 * or invalid. Text that does not parse or does not fit the type yields that state instead of an
 * exception, and it then shows as an empty string and survives conversion. Tables of inputs cover
 * the range limits, and one template applies the same comparison rules to four record types. Date
 * and fraction parsing reads the process-wide FormatSettings, so tests that change it save it
 * first and put it back at the end.
 */
#include "metadata/Vesk.Exif.TagValues.h"

#include <gtest/gtest.h>

namespace tag_values_test {

namespace {

// The limits sit on both sides of each range: 65535 is the last valid Word and 65536 is not,
// 4294967295 fits a LongWord alone, and -2147483648 only a LongInt.
TEST(TagValueTest, FromStringRanges) {
  struct Case {
    std::string text;
    bool longWordValid, wordValid, longIntValid;
  } cases[] = {
      {"4294967296", false, false, false}, {"4294967295", true, false, false}, {"-1", false, false, true},
      {"65536", true, false, true},        {"65535", true, true, true},        {"0", true, true, true},
      {"abc", false, false, false},        {"", false, false, false},          {"2147483648", true, false, false},
      {"-2147483648", false, false, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(!TLongWordTagValue::CreateFromString(c.text).MissingOrInvalid(), c.longWordValid) << c.text;
    EXPECT_EQ(!TWordTagValue::CreateFromString(c.text).MissingOrInvalid(), c.wordValid) << c.text;
    EXPECT_EQ(!TLongIntTagValue::CreateFromString(c.text).MissingOrInvalid(), c.longIntValid) << c.text;
  }
  EXPECT_EQ(TLongWordTagValue::CreateFromString("4294967295").ToString(), "4294967295");
  EXPECT_EQ(TLongIntTagValue::CreateFromString("-2147483648").ToString(), "-2147483648");
  EXPECT_EQ(TWordTagValue::CreateMissingOrInvalid().ToString(), "");
  // The value of a missing record reads as 0, which is also a valid number, so MissingOrInvalid
  // must be asked to tell the two apart.
  EXPECT_EQ(TLongIntTagValue::CreateMissingOrInvalid().FValue, 0);
}

// Expects lo to be a valid value below hi. The missing state is not ordered against valid values,
// so !(a < b) does not imply a >= b, and sorting such records needs its own rule for missing ones.
template <class R>
void CheckComparisons(R lo, R hi) {
  R m1 = R::CreateMissingOrInvalid(), m2 = R::CreateMissingOrInvalid();
  // Two missing values: equal, <= and >= hold, < and > do not.
  EXPECT_TRUE(m1 == m2);
  EXPECT_FALSE(m1 != m2);
  EXPECT_TRUE(m1 <= m2);
  EXPECT_TRUE(m1 >= m2);
  EXPECT_FALSE(m1 < m2);
  EXPECT_FALSE(m1 > m2);
  // Missing against valid, both ways: nothing but <> holds.
  for (auto [a, b] : {std::pair{m1, lo}, std::pair{lo, m1}}) {
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a <= b);
    EXPECT_FALSE(a >= b);
  }
  EXPECT_TRUE(lo < hi);
  EXPECT_TRUE(hi > lo);
  EXPECT_TRUE(lo <= lo);
  EXPECT_FALSE(hi <= lo);
  EXPECT_TRUE(lo == lo);
}

TEST(TagValueTest, ComparisonRulesForEveryRecord) {
  CheckComparisons<TLongIntTagValue>(TLongIntTagValue(-5), TLongIntTagValue(3));
  // Unsigned records compare unsigned: 0x80000000 is above 1.
  CheckComparisons<TLongWordTagValue>(TLongWordTagValue(1u), TLongWordTagValue(0x80000000u));
  // 0x8000 would be negative as a signed 16-bit number and so sort below 1.
  CheckComparisons<TWordTagValue>(TWordTagValue(uint16_t(1)), TWordTagValue(uint16_t(0x8000)));
  // The low value is the date 0001-01-01, a valid one that must not be taken for missing although
  // it is far below zero.
  CheckComparisons<TDateTimeTagValue>(TDateTimeTagValue(-693593.0), TDateTimeTagValue(45000.5));
}

// A Word converts implicitly to the wider records, and a missing one must arrive as missing, not
// as a valid 0. Negation keeps the state too.
TEST(TagValueTest, ConversionsKeepTheMissingState) {
  TWordTagValue w(uint16_t(7));
  TLongIntTagValue li = w;
  TLongWordTagValue lw = w;
  EXPECT_FALSE(li.MissingOrInvalid());
  EXPECT_EQ(li.FValue, 7);
  EXPECT_EQ(lw.FValue, 7u);
  TLongIntTagValue lm = TWordTagValue::CreateMissingOrInvalid();
  EXPECT_TRUE(lm.MissingOrInvalid());
  EXPECT_TRUE((-TLongIntTagValue::CreateMissingOrInvalid()).MissingOrInvalid());
  EXPECT_EQ((-TLongIntTagValue(5)).FValue, -5);
  // 4000000000 is above the signed 32-bit limit, so a conversion by way of int32_t would come out
  // negative.
  EXPECT_EQ(int64_t(TLongWordTagValue(4000000000u)), 4000000000LL);
}

TEST(DateTagValueTest, TextThroughTheProcessSettings) {
  TFormatSettings keep = FormatSettings();
  // Starts from default settings, so the expected texts do not depend on what the process had
  // before.
  FormatSettings() = TFormatSettings();
  EXPECT_EQ(TDateTimeTagValue::CreateMissingOrInvalid().ToString(), "");
  // The marker for a missing date lies below -693593, the day number of 0001-01-01, so it cannot
  // collide with that date or a later one.
  EXPECT_EQ(TDateTimeTagValue::CreateMissingOrInvalid().FValue, -700000.0);
  TDateTimeTagValue first = TDateTimeTagValue::CreateFromString("0001-01-01");
  EXPECT_FALSE(first.MissingOrInvalid());
  EXPECT_EQ(first.FValue, -693593.0);
  EXPECT_EQ(first.ToString(), "0001-01-01");
  TDateTimeTagValue d = TDateTimeTagValue::CreateFromString("2024-02-29 13:05:09");
  EXPECT_EQ(d.ToString(), "2024-02-29 13:05:09");
  EXPECT_EQ(d.ToString("yyyy:mm:dd hh:nn:ss"), "2024:02:29 13:05:09");  // ":" is the time separator
  // Here "mm" means the month in the date part but minutes after an hour field.
  EXPECT_EQ(d.ToString("dd.mm.yy h:mm"), "29.02.24 13:05");
  // The whole part counts days from 1899-12-30 and the fraction is the share of 86400 seconds,
  // hence the tolerance.
  EXPECT_NEAR(d.FValue, 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, 1e-9);
  EXPECT_EQ(TDateTimeTagValue(1.25).ToString(), "1899-12-31 06:00:00");
  // In a negative value the fraction still counts forward from midnight: -1.25 is day -1,
  // 1899-12-29, plus 0.25 of a day, 06:00, not 18:00 the day before.
  EXPECT_EQ(TDateTimeTagValue(-1.25).ToString(), "1899-12-29 06:00:00");
  // Rejected are a 29 February outside a leap year, month 13, hour 25 and a separator other than
  // the one set. Nothing is rolled over into the next day or month.
  for (const char* bad : {"2023-02-29", "2024-13-01", "x", "", "2024-01-01 25:00", "2024/01/01"})
    EXPECT_TRUE(TDateTimeTagValue::CreateFromString(bad).MissingOrInvalid()) << bad;

  // Another record in the process changes what is read and written.
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  // The "/" in the format stands for DateSeparator, so the text is read and written with dots.
  FormatSettings().DateSeparator = '.';
  EXPECT_EQ(TDateTimeTagValue::CreateFromString("29.02.2024").ToString(), "29.02.2024");
  TFormatSettings other;
  EXPECT_EQ(d.ToString("c", other), "2024-02-29 13:05:09");
  FormatSettings() = keep;
}

// The input is a currency amount scaled by 10000, reduced to lowest terms: 12500/10000 divided by
// 2500 is 5/4. The minus may end up in either part, as -5000 gives 1/-2 and -3000 gives -3/10, so
// the sign cannot be read from the numerator alone.
TEST(FractionTest, FromCurrency) {
  struct Case {
    int64_t scaled;
    int32_t num, den;
  } cases[] = {
      {5000, 1, 2}, {12500, 5, 4}, {0, 0, 1}, {-5000, 1, -2}, {-3000, -3, 10}, {30000, 3, 1}, {1, 1, 10000},
  };
  for (auto& c : cases) {
    TTiffLongIntFraction f = TTiffLongIntFraction::CreateFromCurrency(c.scaled);
    EXPECT_EQ(f.Numerator, c.num) << c.scaled;
    EXPECT_EQ(f.Denominator, c.den) << c.scaled;
  }
  EXPECT_EQ(TTiffLongWordFraction::CreateFromCurrency(5000).ToString(), "1/2");
  EXPECT_THROW(TTiffLongWordFraction::CreateFromCurrency(-5000), ERangeError);
  // Three thousand million whole units exceed 2147483647. Unlike CreateFromString, this
  // constructor raises when a value does not fit.
  EXPECT_THROW(TTiffLongIntFraction::CreateFromCurrency(int64_t(3000000000) * 10000), ERangeError);
}

TEST(FractionTest, FromStringAndText) {
  struct Case {
    std::string text;
    // The text expected from the unsigned and the signed fraction; an empty one means the input
    // was refused. A denominator of 1 is left out, so "5/1" comes back as "5".
    std::string asRational, asSRational;
  } cases[] = {
      {"1/3", "1/3", "1/3"},     {"abc", "", ""},          {"0.5", "1/2", "1/2"},
      {"-0.5", "", "1/-2"},      {"-0.3", "", "-3/10"},    {"3000000000/7", "3000000000/7", ""},
      {"5/1", "5", "5"},         {"1.25", "5/4", "5/4"},   {"4294967296/1", "", ""},
      {"1/0", "", ""},           {"", "", ""},             {"2", "2", "2"},
      {"0.00005", "1/10000", "1/10000"},  // the fifth place rounds the fourth
  };
  for (auto& c : cases) {
    EXPECT_EQ(TTiffLongWordFraction::CreateFromString(c.text).ToString(), c.asRational) << c.text;
    EXPECT_EQ(TTiffLongIntFraction::CreateFromString(c.text).ToString(), c.asSRational) << c.text;
  }
  TTiffLongWordFraction third = TTiffLongWordFraction::CreateFromString("1/3");
  EXPECT_NEAR(double(third.Quotient()), 1.0 / 3.0, 1e-15);
  // An invalid fraction has the quotient 0 instead of a division by its denominator.
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("abc").Quotient(), 0.0L);
  TTiffLongWordFraction big(3000000000u, 7u);
  EXPECT_EQ(big.AsString(), "3000000000/7");
  EXPECT_NEAR(double(big.Quotient()), 3000000000.0 / 7, 1e-6);  // unsigned operands
  TTiffLongIntFraction neg(-1, 4);
  EXPECT_EQ(double(neg.Quotient()), -0.25);
  // The denominator fills the upper 32 bits and the numerator the lower ones. The -1 has to go in
  // as 0xFFFFFFFF without sign extension, or it would overwrite the 4 above it.
  EXPECT_EQ(neg.PackedValue(), int64_t(uint64_t(4) << 32 | 0xFFFFFFFFu));
  TTiffLongIntFraction back;
  back.SetPackedValue(neg.PackedValue());
  EXPECT_EQ(back.Numerator, -1);
  EXPECT_EQ(back.Denominator, 4);
  EXPECT_TRUE(TTiffLongIntFraction::CreateMissingOrInvalid().MissingOrInvalid());

  // The decimal separator of the process record is the one read.
  TFormatSettings keep = FormatSettings();
  // With a comma set, "0,5" parses and the point is no longer accepted.
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("0,5").ToString(), "1/2");
  EXPECT_EQ(TTiffLongWordFraction::CreateFromString("0.5").ToString(), "");
  FormatSettings() = keep;
}

}  // namespace

}  // namespace tag_values_test
