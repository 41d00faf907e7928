/*
 * Picks the gettext language at start-up and keeps the choice in the registry and in the settings
 * stream. StartLanguage registers the text domains, then tries the remembered language, the
 * default and the first catalogue in turn. TLanguageProperties holds the user's selection, which
 * takes effect through SwitchLanguage. Saving it also writes the registry, but from the gettext
 * engine's current language and not from the Language field. The flag StartLanguage sets stops
 * later registry reads, not writes.
 */
#include "framework/Language.Properties.Imp.h"

#include <atomic>
#include <cstdio>

#include "framework/App.Info.h"
#include "framework/AsciiCase.h"
#include "framework/Gettext.h"
#include "framework/Language.Types.h"

namespace {

std::atomic<bool> GIgnoreRegistry{false};

// Both sides are folded, so "DE" finds "de"; the caller goes on using its own spelling, not the
// list's.
bool ListHas(const std::vector<std::string>& list, const std::string& code) {
  std::string folded = LowerAscii(code);
  for (const std::string& l : list)
    if (LowerAscii(l) == folded) return true;
  return false;
}

}  // namespace

std::string LanguageRegistryKey() {
  IPtr<IApplicationInfo> info;
  TryGetApplicationInfo(info);
  return (info ? info->RegPath() : std::string()) + "ProgProperties";
}

bool ReadStoredLanguage(std::string& Code) {
  if (GIgnoreRegistry.load()) return false;
  TRegistry reg(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(LanguageRegistryKey())) return false;
  // An existing but empty value still counts as remembered: the result is true with an empty code,
  // and StartLanguage then falls through to the default instead of asking for the current
  // language.
  if (!reg.ValueExists("Language")) return false;
  Code = LowerAscii(ReadStringDef(reg, "Language", ""));
  return true;
}

void StoreCurrentLanguage() {
  try {
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKey(LanguageRegistryKey(), true)) return;
    reg.WriteString("Language", GetCurrentLangShort());
  } catch (...) {
    // A key that cannot be written leaves nothing remembered.
  }
}

void StartLanguage(bool IgnoreRegistry, const std::string* DefaultLanguage) {
  IPtr<IApplicationInfo> info;
  TryGetApplicationInfo(info);
  IPtr<ILanguageInfo> lang = Supports<ILanguageInfo>(info);
  if (!lang) return;
  GIgnoreRegistry = IgnoreRegistry;
  AddResourceStringDomain(GettextConsts::RuntimeTextDomain);
  AddResourceStringDomain("Custom");
  std::string domain = lang->GetDomainFile();
  if (LowerAscii(domain) != "default") AddResourceStringDomain(domain);
  std::vector<std::string> list = DefaultInstance().GetListOfLanguages(domain);
  if (list.empty()) return;
  std::string def = DefaultLanguage ? *DefaultLanguage : lang->DefaultLanguage();
  if (lang->AllowMultilanguage()) {
    std::string stored;
    if (!ReadStoredLanguage(stored)) stored = GetCurrentLangShort();
    // Cuts the code to the form catalogues are listed under: "pt_br" has '_' at index 2 and keeps
    // five characters, "deu" becomes "de". The size test guards the index.
    std::string candidate = stored.size() >= 3 && stored[2] == '_' ? stored.substr(0, 5) : stored.substr(0, 2);
    if (ListHas(list, candidate))
      UseGettextLanguage(candidate);
    else if (ListHas(list, def))
      UseGettextLanguage(def);
    else
      UseGettextLanguage(list[0]);
  } else {
    UseGettextLanguage(ListHas(list, def) ? def : list[0]);
  }
}

TLanguageProperties::TLanguageProperties() {
  if (GetCurrentLangShort() != "de") Language = "en";
}

bool TLanguageProperties::SaveToDNFStream(TDNFStream& DNF) {
  bool result = TProperties::SaveToDNFStream(DNF);
  if (result) {
    try {
      DNF.BeginSubChunk(0);
      DNF.WriteInteger(GetLangIDShort(Language));
      DNF.WriteByte(ShowLanguageBoxAtStartup ? 1 : 0);
      DNF.EndSubChunk();
    } catch (...) {
      result = false;
    }
  }
  // Runs even when the stream failed; it swallows its own errors, so the result stays that of the
  // stream.
  StoreCurrentLanguage();
  return result;
}

bool TLanguageProperties::LoadFromDNFStream(TDNFStream& DNF) {
  bool result = TProperties::LoadFromDNFStream(DNF);
  try {
    DNF.BeginReadSubChunk();
    int32_t id = 0;
    uint8_t box = 0;
    try {
      id = DNF.ReadInteger();
      box = DNF.ReadByte();
    } catch (...) {
      // Leaves the sub-chunk before the error becomes false; Language and the box flag are still
      // untouched then.
      DNF.SkipSubChunk();
      throw;
    }
    DNF.SkipSubChunk();
    // Without the range check the cast would wrap: 0x10007 would become 0x07 and load as "de". An
    // unknown identifier gives an empty Language.
    Language = id >= 0 && id <= 0xFFFF ? GetLangShortByIDShort(uint16_t(id)) : std::string();
    ShowLanguageBoxAtStartup = box != 0;
  } catch (...) {
    return false;
  }
  return result;
}

bool TLanguageProperties::IsMultiLanguage() {
  IPtr<IApplicationInfo> info;
  TryGetApplicationInfo(info);
  IPtr<ILanguageInfo> lang = Supports<ILanguageInfo>(info);
  // Refreshes FLanguageList on each call, so the answer follows the catalogues present now.
  FLanguageList = DefaultInstance().GetListOfLanguages(lang ? lang->GetDomainFile() : std::string("default"));
  return FLanguageList.size() > 1;
}

void TLanguageProperties::SwitchLanguage(bool Silent) {
  UseGettextLanguage(Language);
  if (!Silent) {
    // No dialogs here: the notice goes to the console's error stream.
    std::string line = LoadResString(SRestartToComplete) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void InitializeLanguageProperties() {
  TProgramProperties* list = InitializeProgramProperties();
  // A repeated call adds nothing, because the list already holds an object of this class.
  if (!list || list->GetProperties(PropertiesClassOf<TLanguageProperties>())) return;
  list->AddProperties("TLanguageProperties", PropertiesClassOf<TLanguageProperties>(), LoadResString(SBasicSettings),
                      true);
}
