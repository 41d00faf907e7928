// The library's definitions: its general exception class, its version, the languages of
// its vocabulary and the word table the library fills at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "framework/SysUtils.h"

// The library's general exception; other units raise it with their own messages.
PWK_DECLARE_EXCEPTION(EIEException, Exception);

inline constexpr const char* IEVersion = "5.2.0";

enum TMsgLanguage : uint8_t { msSystem = 0, msEnglish = 1 };
inline constexpr int IEMsgLanguageCount = 2;
inline constexpr int IEWordCount = 431;  // word ids 0..430 per language

// Character set, font and code page a language's texts are shown with.
struct TIELANGUAGECHARINFO {
  uint8_t CharSet;
  std::string FontName;
  uint16_t CodePage;
};
const TIELANGUAGECHARINFO& IELanguageCharInfo(TMsgLanguage Language);

// The word of a language, "" for an id outside 0..430.
std::string IEGetWord(TMsgLanguage Language, int Id);
// Stores Text at (Language, Id); ids outside 0..430 are ignored.
void SetWordTableEntry(uint8_t Language, uint16_t Id, const std::string& Text);
// The library start-up step of this unit: clears the table and loads the English words.
void IEDefsInitialize();
// Empties every entry of both languages.
void IEDefsFinalize();
