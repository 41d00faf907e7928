// Case folding of the ASCII letters only: names, keys and codes compared without regard to
// case give the same answer whatever the locale, and bytes outside A-Z and a-z (UTF-8
// sequences included) pass unchanged.
#pragma once

#include <string>

inline std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

inline std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
