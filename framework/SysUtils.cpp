/*
 * Fills placeholders with arguments already turned into text, and parses integers in stages:
 * prefix and sign are split off, the magnitude is read unsigned, then range and sign are applied
 * for the target width. A failed parse returns false and leaves the caller's value untouched.
 */
#include "framework/SysUtils.h"

#include <charconv>
#include <limits>

TFormatArg::TFormatArg(double v) {
  char buf[64];
  // Gives the shortest digits that read back as the same double, whatever the locale; r.ptr marks
  // the end, as no terminator is written.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  FText.assign(buf, r.ptr);
}

std::string FormatText(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char k = fmt[i + 1];
    if (k == '%') {
      out += '%';
      ++i;
    } else if (k == 's' || k == 'd' || k == 'u' || k == 'x' || k == 'g') {
      // The letter does not affect the output, and a placeholder without an argument left produces
      // nothing. Widths are not understood: "%5d" is copied as it stands and uses up no argument.
      if (next != args.end()) out += (next++)->Text();
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Splits off blanks, sign and radix prefix; false when no digits remain.
bool SplitIntText(std::string_view& s, bool& negative, int& base) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // A bare "0" stays decimal because of the size test, while "0x" alone leaves no digits and
    // fails.
    base = 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s.front() == 'x' || s.front() == 'X')) {
    base = 16;
    s.remove_prefix(1);
  }
  return !s.empty();
}

bool ParseUnsigned(std::string_view s, int base, uint64_t& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text must be digits, so "12a", a trailing blank or a second sign fails, as does a
  // value beyond 64 bits.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

bool TryStrToInt64(std::string_view s, int64_t& value) {
  bool negative;
  int base;
  uint64_t v = 0;
  if (!SplitIntText(s, negative, base) || !ParseUnsigned(s, base, v)) return false;
  if (base == 16) {
    value = negative ? int64_t(0 - v) : int64_t(v);
    return true;
  }
  constexpr uint64_t maxPositive = uint64_t(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further, which admits -9223372036854775808.
  if (v > maxPositive + (negative ? 1 : 0)) return false;
  value = negative ? int64_t(0 - v) : int64_t(v);
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  bool negative;
  int base;
  uint64_t v = 0;
  if (!SplitIntText(s, negative, base) || !ParseUnsigned(s, base, v)) return false;
  if (base == 16) {
    // Hexadecimal is taken as a 32-bit pattern: "$FFFFFFFF" gives -1, "$100000000" is refused.
    if (v > 0xFFFFFFFFu) return false;
    uint32_t bits = uint32_t(v);
    value = int32_t(negative ? 0u - bits : bits);
    return true;
  }
  constexpr uint64_t maxPositive = uint64_t(std::numeric_limits<int32_t>::max());
  if (v > maxPositive + (negative ? 1 : 0)) return false;
  // Negating in 64 bits keeps 2147483648 representable until it becomes the lowest int32_t.
  value = int32_t(negative ? -int64_t(v) : int64_t(v));
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t Default) {
  // Out-of-range text also gives Default, just like malformed text.
  int32_t v;
  return TryStrToInt(s, v) ? v : Default;
}
