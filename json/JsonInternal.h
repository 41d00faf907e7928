// Helpers shared by the units of the JSON library; not part of its interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/EncodingTools.h"
#include "json/jsonobject.h"

namespace json_detail {

// Calls f(char16_t) for every UTF-16 code unit of the UTF-8 text; malformed bytes count
// as U+FFFD, as everywhere else in the program.
template <class F>
void ForEachUnit(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      f(char16_t(b));
      ++i;
      continue;
    }
    char32_t cp;
    EncodingTools::DecodeUTF8(s, i, cp);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      f(char16_t(0xD800 + (cp >> 10)));
      f(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      f(char16_t(cp));
    }
  }
}

// Ordinal comparison of the texts' UTF-16 code units: <0, 0, >0. Texts whose code units
// are equal but whose bytes differ (malformed UTF-8) are told apart by their bytes.
int CompareUnits(std::string_view a, std::string_view b);

// The value of a number token of the lenient grammar (sign, digits with leading zeros, an
// optional point with optional decimals, an optional exponent): an integer, a currency
// for one to four decimals without exponent, else a double; nil when it is no number.
IPtr<IJsonObject> NumberValue(std::string_view token);

// Parses one value at the start of the text and returns it, with the byte offset where the
// parser stopped after it in stop (whitespace and comments after the value skipped). An
// unquoted value at the top ends at one of the terminators. nil when nothing parses.
IPtr<IJsonObject> ParseValuePrefix(std::string_view text, bool strict, std::string_view terminators, size_t& stop);

// The standard conversions of text: a 64-bit integer (leading blanks, sign, decimal or
// "$" / "0x" hexadecimal) and a decimal float with '.'; false when the text is not one.
bool TextToDouble(std::string_view s, double& out);

// Rounds to the nearest integer, ties to even, clamped to the 64-bit range; NaN is 0.
int64_t RoundToInt64(double v);

// Whitespace as the parser knows it: backspace, tab, line feed, form feed, CR, space.
inline bool IsJsonWhite(char32_t c) { return c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Nesting of the recursive whole-value operations (writing, cloning, merging, clearing,
// packing) on this thread: a tree deeper than JsonMaxNesting is not followed further,
// since values built by code can nest without limit.
inline thread_local int tNesting = 0;
struct TNestingGuard {
  TNestingGuard() { ++tNesting; }
  ~TNestingGuard() { --tNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
  bool TooDeep() const { return tNesting > JsonMaxNesting; }
};

// Clears a value's processing flag when the operation that set it ends, also when it
// ends by an exception (a stream's write error, an allocation failure): a flag left set
// would make the value write as null and ignore Clear and Pack from then on.
struct TProcessingScope {
  explicit TProcessingScope(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TProcessingScope() { FFlag = false; }
  TProcessingScope(const TProcessingScope&) = delete;
  TProcessingScope& operator=(const TProcessingScope&) = delete;
  bool& FFlag;
};

}  // namespace json_detail
