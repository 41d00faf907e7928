// The language start-up and the language settings object.
//
// The worker starts in the system's language; its first "setLanguage" runs StartLanguage,
// which picks a language that has a catalogue of the application's domain. Programs that
// allow several languages also remember the choice in the registry value "Language" under
// RegPath + "ProgProperties".
#pragma once

#include <string>
#include <vector>

#include "framework/Properties.h"

class TLanguageProperties : public TProperties {
 public:
  PWK_PROPERTIES_CLASS(TLanguageProperties)
  // Language "en" unless the current language is German (then empty); the box shown.
  TLanguageProperties();

  // One sub-chunk (version 0): the language's LangIDShort (int32) and the box flag (byte).
  bool SaveToDNFStream(TDNFStream& DNF) override;
  bool LoadFromDNFStream(TDNFStream& DNF) override;
  // Whether the application's domain has catalogues for more than one language.
  bool IsMultiLanguage();
  // Switches gettext to Language; unless Silent, tells the user that a restart completes
  // the change.
  void SwitchLanguage(bool Silent);

  std::vector<std::string> FLanguageList;
  std::string Language;
  bool ShowLanguageBoxAtStartup = true;
};

// The registry key of the remembered language: RegPath + "ProgProperties".
std::string LanguageRegistryKey();
// The remembered language, lower-cased; False when the running start-up ignores the
// registry or there is none.
bool ReadStoredLanguage(std::string& Code);
// Remembers GetCurrentLangShort under "Language"; nothing when the key cannot be opened.
void StoreCurrentLanguage();
// The language start-up. DefaultLanguage, when given, stands for the application info's
// default language (its owner is the caller).
void StartLanguage(bool IgnoreRegistry, const std::string* DefaultLanguage = nullptr);

// The settings text the language settings are filed under.
inline constexpr const char* SBasicSettings = "Grundeinstellungen";
inline constexpr const char* SRestartToComplete =
    "Um den Vorgang vollständig abzuschließen, starten Sie bitte die Anwendung neu.";

// Adds a TLanguageProperties to the program-wide settings list (which owns it) under the
// category "Grundeinstellungen" as loaded now.
void InitializeLanguageProperties();
