// Tag values that may be missing or unreadable, and the fractions of TIFF RATIONAL and
// SRATIONAL values. Plain records, copied by assignment.
//
// Comparison of the four tag value records: two missing values are equal (and <=, >=);
// a missing value is never equal to, below or above a valid one; valid values compare by
// value. Text goes through the process-wide format settings (metadata/FormatSettings.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/FormatSettings.h"

namespace tagvalue_detail {
// The comparison rule shared by the records.
template <class R>
struct TCompare {
  friend bool operator==(const R& a, const R& b) {
    if (a.MissingOrInvalid() || b.MissingOrInvalid()) return a.MissingOrInvalid() && b.MissingOrInvalid();
    return a.Value() == b.Value();
  }
  friend bool operator!=(const R& a, const R& b) { return !(a == b); }
  friend bool operator<(const R& a, const R& b) {
    return !a.MissingOrInvalid() && !b.MissingOrInvalid() && a.Value() < b.Value();
  }
  friend bool operator>(const R& a, const R& b) {
    return !a.MissingOrInvalid() && !b.MissingOrInvalid() && a.Value() > b.Value();
  }
  friend bool operator<=(const R& a, const R& b) {
    if (a.MissingOrInvalid() || b.MissingOrInvalid()) return a.MissingOrInvalid() && b.MissingOrInvalid();
    return a.Value() <= b.Value();
  }
  friend bool operator>=(const R& a, const R& b) {
    if (a.MissingOrInvalid() || b.MissingOrInvalid()) return a.MissingOrInvalid() && b.MissingOrInvalid();
    return a.Value() >= b.Value();
  }
};
}  // namespace tagvalue_detail

struct TDateTimeTagValue : tagvalue_detail::TCompare<TDateTimeTagValue> {
  TDateTime FValue = -700000.0;

  TDateTimeTagValue() = default;
  TDateTimeTagValue(TDateTime v) : FValue(v) {}
  static TDateTimeTagValue CreateMissingOrInvalid() { return TDateTimeTagValue(); }
  static TDateTimeTagValue CreateFromString(std::string_view AString);
  bool MissingOrInvalid() const { return FValue < MinDateTime; }
  TDateTime Value() const { return FValue; }
  operator TDateTime() const { return FValue; }
  std::string ToString() const;
  std::string ToString(std::string_view Fmt) const;
  std::string ToString(std::string_view Fmt, const TFormatSettings& Settings) const;
};

struct TLongIntTagValue : tagvalue_detail::TCompare<TLongIntTagValue> {
  int32_t FValue = 0;
  bool FMissingOrInvalid = true;

  TLongIntTagValue() = default;
  TLongIntTagValue(int32_t v) : FValue(v), FMissingOrInvalid(false) {}
  static TLongIntTagValue CreateMissingOrInvalid() { return TLongIntTagValue(); }
  static TLongIntTagValue CreateFromString(std::string_view AString);
  bool MissingOrInvalid() const { return FMissingOrInvalid; }
  int32_t Value() const { return FValue; }
  operator int32_t() const { return FValue; }
  explicit operator int64_t() const { return FValue; }
  std::string ToString() const;
  TLongIntTagValue operator-() const { return FMissingOrInvalid ? *this : TLongIntTagValue(int32_t(-int64_t(FValue))); }
};

struct TLongWordTagValue : tagvalue_detail::TCompare<TLongWordTagValue> {
  uint32_t FValue = 0;
  bool FMissingOrInvalid = true;

  TLongWordTagValue() = default;
  TLongWordTagValue(uint32_t v) : FValue(v), FMissingOrInvalid(false) {}
  static TLongWordTagValue CreateMissingOrInvalid() { return TLongWordTagValue(); }
  static TLongWordTagValue CreateFromString(std::string_view AString);
  bool MissingOrInvalid() const { return FMissingOrInvalid; }
  uint32_t Value() const { return FValue; }
  operator uint32_t() const { return FValue; }
  explicit operator int64_t() const { return FValue; }
  explicit operator uint64_t() const { return FValue; }
  std::string ToString() const;
};

struct TWordTagValue : tagvalue_detail::TCompare<TWordTagValue> {
  uint16_t FValue = 0;
  bool FMissingOrInvalid = true;

  TWordTagValue() = default;
  TWordTagValue(uint16_t v) : FValue(v), FMissingOrInvalid(false) {}
  static TWordTagValue CreateMissingOrInvalid() { return TWordTagValue(); }
  static TWordTagValue CreateFromString(std::string_view AString);
  bool MissingOrInvalid() const { return FMissingOrInvalid; }
  uint16_t Value() const { return FValue; }
  operator uint16_t() const { return FValue; }
  explicit operator int64_t() const { return FValue; }
  explicit operator uint64_t() const { return FValue; }
  explicit operator int32_t() const { return FValue; }
  // Missing stays missing.
  operator TLongIntTagValue() const { return FMissingOrInvalid ? TLongIntTagValue() : TLongIntTagValue(int32_t(FValue)); }
  operator TLongWordTagValue() const {
    return FMissingOrInvalid ? TLongWordTagValue() : TLongWordTagValue(uint32_t(FValue));
  }
  std::string ToString() const;
};

// The numerator in the low 32 bits of PackedValue, the denominator in the high ones.
template <typename T>
struct TTiffFraction {
  T Numerator = 0;
  T Denominator = 0;

  bool MissingOrInvalid() const { return Denominator == 0; }
  int64_t PackedValue() const { return int64_t(uint64_t(uint32_t(Numerator)) | uint64_t(uint32_t(Denominator)) << 32); }
  void SetPackedValue(int64_t v) {
    Numerator = T(uint32_t(uint64_t(v)));
    Denominator = T(uint32_t(uint64_t(v) >> 32));
  }
  long double Quotient() const { return MissingOrInvalid() ? 0.0L : (long double)Numerator / (long double)Denominator; }
  // Empty when missing; the numerator alone over 1.
  std::string ToString() const {
    if (MissingOrInvalid()) return {};
    if (Denominator == 1) return std::to_string(Numerator);
    return std::to_string(Numerator) + "/" + std::to_string(Denominator);
  }
  std::string AsString() const { return ToString(); }
};

struct TTiffLongWordFraction : TTiffFraction<uint32_t> {
  TTiffLongWordFraction() = default;
  TTiffLongWordFraction(uint32_t ANumerator, uint32_t ADenominator) { Numerator = ANumerator, Denominator = ADenominator; }
  // A Currency (value × 10000) reduced to lowest terms; ERangeError when it does not fit.
  static TTiffLongWordFraction CreateFromCurrency(int64_t AQuotientScaled);
  static TTiffLongWordFraction CreateFromString(std::string_view AString);
  static TTiffLongWordFraction CreateMissingOrInvalid() { return {}; }
};

struct TTiffLongIntFraction : TTiffFraction<int32_t> {
  TTiffLongIntFraction() = default;
  TTiffLongIntFraction(int32_t ANumerator, int32_t ADenominator) { Numerator = ANumerator, Denominator = ADenominator; }
  static TTiffLongIntFraction CreateFromCurrency(int64_t AQuotientScaled);
  static TTiffLongIntFraction CreateFromString(std::string_view AString);
  static TTiffLongIntFraction CreateMissingOrInvalid() { return {}; }
};

// The reduction of a Currency quotient: Euclid with truncating remainders, so a negative
// quotient may keep its sign in the denominator (-0.5 gives 1/-2).
void ReduceCurrencyFraction(int64_t Scaled, int64_t& Numerator, int64_t& Denominator);
