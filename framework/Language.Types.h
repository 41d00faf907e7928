// The languages the product knows: their codes and the identifiers settings store.
#pragma once

#include <cstdint>
#include <string>

struct TGNULanguage {
  const char* LangShort;  // lower-case code
  uint16_t LangID;        // the other platform's language identifier
  uint16_t LangIDShort;   // the short identifier stored in settings
  uint16_t LangProgress;
};

inline constexpr int GNULanguageCount = 43;
extern const TGNULanguage GNULanguages[GNULanguageCount];

// The LangIDShort of the first entry whose code equals Code without regard to case; 0
// when none.
uint16_t GetLangIDShort(const std::string& Code);
// The code of the first entry with that LangIDShort; '' when none.
std::string GetLangShortByIDShort(uint16_t ID);
// The table code of the gettext engine's current language: the exact entry, else the
// last entry the language starts with; '' when none fits ("de_de" gives "de", "zh_tw"
// gives '').
std::string GetCurrentLangShort();
