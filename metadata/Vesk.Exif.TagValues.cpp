/*
 * Parses text into the tag value records and the fractions, and turns the records back into text.
 * Text that does not parse or does not fit yields a missing value, and a missing value prints as
 * empty text. Fractions have two ways in: text with a slash is taken as numerator and denominator,
 * other text is read as a Currency and reduced to lowest terms.
 */
#include "metadata/Vesk.Exif.TagValues.h"

#include <limits>

TDateTimeTagValue TDateTimeTagValue::CreateFromString(std::string_view AString) {
  TDateTime v;
  if (TryStrToDateTime(AString, v, FormatSettings())) return TDateTimeTagValue(v);
  return CreateMissingOrInvalid();
}

std::string TDateTimeTagValue::ToString() const {
  return MissingOrInvalid() ? std::string() : DateTimeToStr(FValue, FormatSettings());
}

std::string TDateTimeTagValue::ToString(std::string_view Fmt) const { return ToString(Fmt, FormatSettings()); }

std::string TDateTimeTagValue::ToString(std::string_view Fmt, const TFormatSettings& Settings) const {
  return MissingOrInvalid() ? std::string() : FormatDateTime(Fmt, FValue, Settings);
}

TLongIntTagValue TLongIntTagValue::CreateFromString(std::string_view AString) {
  int32_t v;
  if (TryStrToInt(AString, v)) return TLongIntTagValue(v);
  return CreateMissingOrInvalid();
}

std::string TLongIntTagValue::ToString() const { return FMissingOrInvalid ? std::string() : std::to_string(FValue); }

TLongWordTagValue TLongWordTagValue::CreateFromString(std::string_view AString) {
  int64_t v;
  // Parsed in 64 bits because the upper half of the unsigned range does not fit an int32_t; "-1"
  // becomes missing instead of wrapping to 4294967295.
  if (TryStrToInt64(AString, v) && v >= 0 && v <= 4294967295LL) return TLongWordTagValue(uint32_t(v));
  return CreateMissingOrInvalid();
}

std::string TLongWordTagValue::ToString() const { return FMissingOrInvalid ? std::string() : std::to_string(FValue); }

TWordTagValue TWordTagValue::CreateFromString(std::string_view AString) {
  int32_t v;
  // 70000 becomes missing; the cast alone would store 4464.
  if (TryStrToInt(AString, v) && v >= 0 && v <= 65535) return TWordTagValue(uint16_t(v));
  return CreateMissingOrInvalid();
}

std::string TWordTagValue::ToString() const { return FMissingOrInvalid ? std::string() : std::to_string(FValue); }

void ReduceCurrencyFraction(int64_t Scaled, int64_t& Numerator, int64_t& Denominator) {
  int64_t a = Scaled, b = 10000;
  // 12500 (1.25) leaves a = 2500 and gives 5/4. 0 leaves a = 10000 and gives 0/1, so the divisions
  // below never see a zero.
  while (b != 0) {
    int64_t r = a % b;
    a = b;
    b = r;
  }
  Numerator = Scaled / a;
  Denominator = 10000 / a;
}

namespace {
template <typename R, typename T>
R FromCurrency(int64_t scaled) {
  int64_t n, d;
  ReduceCurrencyFraction(scaled, n, d);
  // The reduced pair is checked, so decimals count as well as size: 429496.7297 stays
  // 4294967297/10000 and is refused even for uint32_t. For an unsigned T a negative quotient
  // throws, whichever side carries the sign.
  if (n < int64_t(std::numeric_limits<T>::min()) || n > int64_t(std::numeric_limits<T>::max()) ||
      d < int64_t(std::numeric_limits<T>::min()) || d > int64_t(std::numeric_limits<T>::max()))
    throw ERangeError(SRangeError);
  return R(T(n), T(d));
}

template <typename R, typename T>
R FromString(std::string_view s) {
  // A pair is kept as written: 10/20 is not reduced, and 5/0 counts as missing through its zero
  // denominator.
  size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    int64_t n, d;
    if (!TryStrToInt64(s.substr(0, slash), n) || !TryStrToInt64(s.substr(slash + 1), d)) return R();
    if constexpr (std::is_signed_v<T>) {
      // A signed 32-bit parse: hexadecimal text gives its bits, decimal text must fit.
      int32_t n32, d32;
      if (!TryStrToInt(s.substr(0, slash), n32) || !TryStrToInt(s.substr(slash + 1), d32)) return R();
      return R(n32, d32);
    } else {
      if (n < 0 || n > 4294967295LL || d < 0 || d > 4294967295LL) return R();
      return R(T(n), T(d));
    }
  }
  int64_t scaled;
  if (!TryStrToCurr(s, scaled, FormatSettings())) return R();
  try {
    return FromCurrency<R, T>(scaled);
  } catch (const ERangeError&) {
    return R();
  }
}
}  // namespace

TTiffLongWordFraction TTiffLongWordFraction::CreateFromCurrency(int64_t AQuotientScaled) {
  return FromCurrency<TTiffLongWordFraction, uint32_t>(AQuotientScaled);
}
TTiffLongWordFraction TTiffLongWordFraction::CreateFromString(std::string_view AString) {
  return FromString<TTiffLongWordFraction, uint32_t>(AString);
}
TTiffLongIntFraction TTiffLongIntFraction::CreateFromCurrency(int64_t AQuotientScaled) {
  return FromCurrency<TTiffLongIntFraction, int32_t>(AQuotientScaled);
}
TTiffLongIntFraction TTiffLongIntFraction::CreateFromString(std::string_view AString) {
  return FromString<TTiffLongIntFraction, int32_t>(AString);
}
