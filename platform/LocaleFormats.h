// The number separators of the environment's numeric locale, read without changing the
// process's locale: the locale the environment names for numbers (LC_ALL, else
// LC_NUMERIC, else LANG) is opened on its own and asked. A locale that cannot be opened
// counts as "C". A locale without a thousands separator gives ",".
#pragma once

#include <string>

namespace PlatformLocale {

struct TNumberSeparators {
  std::string Decimal;   // one character (UTF-8)
  std::string Thousand;  // one character (UTF-8)
};

TNumberSeparators NumberSeparators();

}  // namespace PlatformLocale
