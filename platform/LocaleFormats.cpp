/*
 * Looks up the decimal and thousands separators in a separate locale object, so the process's own
 * locale stays untouched.
 */
#include "platform/LocaleFormats.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace PlatformLocale {

namespace {

std::string NumericLocaleName() {
  // A variable that is set but empty is passed over like an unset one.
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "C";
}

// The first UTF-8 character of the text; '' for empty text.
std::string FirstCharacter(const char* text) {
  if (!text || !*text) return {};
  unsigned char c = static_cast<unsigned char>(text[0]);
  // The lead byte tells the length: 0xE2 starts a three-byte character. The loop below still stops
  // at the terminator if the text is cut short.
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  std::string s;
  for (size_t i = 0; i < len && text[i]; ++i) s += text[i];
  return s;
}

}  // namespace

TNumberSeparators NumberSeparators() {
  TNumberSeparators r{".", ","};
  locale_t loc = newlocale(LC_NUMERIC_MASK, NumericLocaleName().c_str(), locale_t(0));
  if (loc == locale_t(0)) return r;
  std::string dec = FirstCharacter(nl_langinfo_l(RADIXCHAR, loc));
  std::string thou = FirstCharacter(nl_langinfo_l(THOUSEP, loc));
  // Both strings are copies by now; the pointers from nl_langinfo_l must not be used once the
  // locale is freed.
  freelocale(loc);
  if (!dec.empty()) r.Decimal = dec;
  r.Thousand = thou.empty() ? std::string(",") : thou;
  return r;
}

}  // namespace PlatformLocale
