// The translation engine: GNU gettext message catalogues (.mo files), text domains with
// one catalogue per language, the language choice and its plural rule, explicit lookups,
// and the translation of built-in texts as they are loaded.
//
// Catalogues live in <program folder>/locale/<language>/LC_MESSAGES/<domain>.mo and are
// memory-mapped read-only and searched in place. Every offset and length a catalogue
// holds is checked against the file when it opens; a file that fails the check is
// refused ("This file is not a valid GNU gettext mo file: <name>") and its domain stays
// untranslated until the language changes. A catalogue whose header does not announce
// UTF-8 turns its domain off for the rest of the run ("Localization problem" on stderr).
//
// Ids are matched with LF-only line breaks and results come back with CR LF. Every
// failure returns the id.
//
// Threads: lookups run everywhere at once. The domain list, each domain's catalogue and
// the engine's language and plural rule are guarded by reader-writer locks; a lookup
// holds its catalogue by a counted reference, so a language change never unmaps a
// catalogue under a running search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/SysUtils.h"

PWK_DECLARE_EXCEPTION(EGGIOError, Exception);

namespace GettextConsts {
inline constexpr const char* SNotAValidMoFile = "This file is not a valid GNU gettext mo file: ";
inline constexpr const char* SCannotOpenFile = "Cannot open file ";
inline constexpr const char* SCannotMapFile = "Cannot map file ";
inline constexpr const char* SLocalizationProblem = "Localization problem";
inline constexpr const char* DefaultTextDomain = "default";
// The domain whose catalogue translates the run-time library's own message texts.
inline constexpr const char* RuntimeTextDomain = "runtime";
}  // namespace GettextConsts

// One opened catalogue: the whole file mapped read-only.
class TMoFile {
 public:
  // Maps the file and checks it; raises EGGIOError when it cannot be opened or mapped, or
  // when its magic, table offsets or string offsets and lengths do not fit the file.
  explicit TMoFile(const std::string& FileName);
  // As above over bytes in memory (kept by the object), for checks of catalogue data.
  TMoFile(const std::string& Name, std::string Bytes);
  ~TMoFile();
  TMoFile(const TMoFile&) = delete;
  TMoFile& operator=(const TMoFile&) = delete;

  // The translation of the id (UTF-8 bytes), found by a binary search over the sorted
  // source strings; the id itself when it is not there.
  std::string gettext(std::string_view MsgId, bool& Found) const;
  uint32_t Count() const { return N; }
  bool Swapped() const { return doswap; }

 private:
  void Check(const std::string& Name);
  uint32_t Word(uint64_t Offset) const;
  std::string_view Entry(uint32_t Table, uint32_t Index) const;

  const uint8_t* FData = nullptr;
  uint64_t FSize = 0;
  void* FMapping = nullptr;
  std::string FBytes;
  bool doswap = false;
  uint32_t N = 0;
  uint32_t O = 0;
  uint32_t T = 0;
  uint32_t startindex = 0;
  uint32_t startstep = 0;
};

// Called with the new language code after every UseLanguage.
struct IGettextInstanceWhenNewLanguageListener : virtual IInterface {
  PWK_INTERFACE(IInterface, "{7E3E58F3-6E0A-4A84-9C2E-2B0E7B4D8C11}");
  virtual void WhenNewLanguage(const std::string& LanguageID) = 0;
};

using TGetPluralForm = int (*)(int64_t Number);

class TDomain;

class TGettextInstance {
 public:
  // The system language, the domain "default" bound to <program folder>/locale.
  TGettextInstance();
  ~TGettextInstance();
  TGettextInstance(const TGettextInstance&) = delete;
  TGettextInstance& operator=(const TGettextInstance&) = delete;

  // An empty code chooses the system language: LANG, else LC_ALL, LC_MESSAGES, else "C",
  // cut before its first '.'. A given code is used unchanged.
  void UseLanguage(std::string LanguageCode);
  std::string GetCurrentLanguage();

  std::string gettext(const std::string& szMsgId);
  std::string gettext_NoExtract(const std::string& szMsgId) { return gettext(szMsgId); }
  std::string gettext_NoOp(const std::string& szMsgId) { return szMsgId; }
  std::string dgettext(const std::string& szDomain, const std::string& szMsgId);
  std::string dgettext_NoExtract(const std::string& szDomain, const std::string& szMsgId) {
    return dgettext(szDomain, szMsgId);
  }
  std::string dgettext_NoOp(const std::string& /*szDomain*/, const std::string& szMsgId) { return szMsgId; }
  std::string ngettext(const std::string& singular, const std::string& plural, int32_t Number);
  std::string ngettext_NoExtract(const std::string& singular, const std::string& plural, int32_t Number) {
    return ngettext(singular, plural, Number);
  }
  std::string dngettext(const std::string& szDomain, const std::string& singular, const std::string& plural,
                        int32_t Number);
  std::string dngettext_NoExtract(const std::string& szDomain, const std::string& singular,
                                  const std::string& plural, int32_t Number) {
    return dngettext(szDomain, singular, plural, Number);
  }
  std::string pgettext(const std::string& szMsgCtxt, const std::string& szMsgId);
  std::string pdgettext(const std::string& szDomain, const std::string& szMsgCtxt, const std::string& szMsgId);
  std::string pngettext(const std::string& szMsgCtxt, const std::string& singular, const std::string& plural,
                        int32_t Number);
  std::string pdngettext(const std::string& szDomain, const std::string& szMsgCtxt, const std::string& singular,
                         const std::string& plural, int32_t Number);

  void textdomain(const std::string& szDomain);
  std::string getcurrenttextdomain();
  // The domain's locale folder (its catalogue is closed).
  void bindtextdomain(const std::string& szDomain, const std::string& szDirectory);
  // The domain uses exactly this file whatever the language.
  void bindtextdomainToFile(const std::string& szDomain, const std::string& filename);
  // The languages (lower-cased sub-folder names, in listing order) that have a catalogue
  // of the domain.
  std::vector<std::string> GetListOfLanguages(const std::string& domain);
  // A header field of the current domain's catalogue, '' when none.
  std::string GetTranslationProperty(const std::string& Propertyname);
  std::string GetTranslatorNameAndEmail() { return GetTranslationProperty("LAST-TRANSLATOR"); }

  void RegisterWhenNewLanguageListener(const IPtr<IGettextInstanceWhenNewLanguageListener>& Listener);
  void UnregisterWhenNewLanguageListener(const IPtr<IGettextInstanceWhenNewLanguageListener>& Listener);
  void DebugLogToFile(const std::string& /*filename*/, bool /*append*/ = false) {}
  void DebugLogPause(bool /*PauseEnabled*/) {}

  std::string DefaultDomainDirectory();
  bool Enabled = true;
  bool SearchAllDomains = true;

 private:
  std::shared_ptr<TDomain> GetDomain(const std::string& Name);
  std::string dgettextUtf8(const std::string& szDomain, const std::string& szMsgId);

  std::shared_mutex FLanguageLock;
  std::string curlang;
  std::string curmsgdomain;
  TGetPluralForm curGetPluralForm;
  std::string FDefaultDomainDirectory;

  std::shared_mutex DomainCS;
  std::vector<std::shared_ptr<TDomain>> domainlist;

  std::mutex FListenersLock;
  std::vector<IPtr<IGettextInstanceWhenNewLanguageListener>> fWhenNewLanguageListeners;
};

// The engine of the process, created on first use.
TGettextInstance& DefaultInstance();

// The plural form index of a language code (by its first two letters; "pt_br" as a whole).
TGetPluralForm GetPluralFormOf(const std::string& LanguageCode);

// The system language as the environment names it (see UseLanguage).
std::string GetSystemLanguage();

std::string TranslateText(const std::string& MsgId);
std::string TranslateInDomain(const std::string& Domain, const std::string& MsgId);
void UseGettextLanguage(const std::string& Code);
std::string GetGettextLanguage();
// Appends the domain to the domains built-in texts are translated through.
void AddResourceStringDomain(const std::string& Domain);
std::vector<std::string> ResourceStringDomains();

// A built-in text as it is loaded: translated through the resource-string domains (the
// first result that differs), then once more through gettext. A text without a
// translation comes back unchanged (German).
std::string LoadResString(const std::string& Text);
// The same within a context.
std::string PLoadResString(const std::string& szMsgCtxt, const std::string& Text);
