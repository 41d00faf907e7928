/*
 * Translates between language codes, the short identifiers kept in settings and the gettext
 * engine's current language, by scanning one table from the top. The table's order matters to
 * GetCurrentLangShort, which lets a later prefix match replace an earlier one. That function also
 * remembers its last answer, so the scan is repeated only when the engine's language has changed.
 */
#include "framework/Language.Types.h"

#include <mutex>

#include "framework/AsciiCase.h"
#include "framework/Gettext.h"

// LangIDShort differs in each row, so a code survives a save and load: "pt" is 0x16 while "pt_br"
// keeps the full 0x416. Keep "pt" ahead of "pt_br" for the prefix search.
const TGNULanguage GNULanguages[GNULanguageCount] = {
    {"de", 0x407, 0x07, 0},    {"ar", 0x401, 0x01, 0},    {"bg", 0x402, 0x02, 0},  {"ca", 0x403, 0x03, 0},
    {"zh_cn", 0x804, 0x804, 0}, {"cs", 0x405, 0x05, 0},   {"da", 0x406, 0x06, 0},  {"el", 0x408, 0x08, 0},
    {"en", 0x409, 0x09, 0},    {"es", 0x40A, 0x0A, 0},    {"fi", 0x40B, 0x0B, 0},  {"fr", 0x40C, 0x0C, 0},
    {"he", 0x40D, 0x0D, 0},    {"hu", 0x40E, 0x0E, 0},    {"is", 0x40F, 0x0F, 0},  {"it", 0x410, 0x10, 0},
    {"ja", 0x411, 0x11, 0},    {"ko", 0x412, 0x12, 0},    {"nl", 0x413, 0x13, 0},  {"no", 0x414, 0x14, 0},
    {"pl", 0x415, 0x15, 0},    {"pt", 0x816, 0x16, 0},    {"pt_br", 0x416, 0x416, 0}, {"ro", 0x418, 0x18, 0},
    {"ru", 0x419, 0x19, 0},    {"sk", 0x41B, 0x1B, 0},    {"sq", 0x41C, 0x1C, 0},  {"sv", 0x41D, 0x1D, 0},
    {"th", 0x41E, 0x1E, 0},    {"tr", 0x41F, 0x1F, 0},    {"id", 0x421, 0x21, 0},  {"uk", 0x422, 0x22, 0},
    {"be", 0x423, 0x23, 0},    {"sl", 0x424, 0x24, 0},    {"et", 0x425, 0x25, 0},  {"lv", 0x426, 0x26, 0},
    {"lt", 0x427, 0x27, 0},    {"fa", 0x429, 0x29, 0},    {"vi", 0x42A, 0x2A, 0},  {"eu", 0x42D, 0x2D, 0},
    {"af", 0x436, 0x36, 0},    {"fo", 0x438, 0x38, 0},    {"eo", 0xFFFF, 0x8F, 0},
};

uint16_t GetLangIDShort(const std::string& Code) {
  std::string folded = LowerAscii(Code);
  for (const TGNULanguage& l : GNULanguages)
    if (folded == l.LangShort) return l.LangIDShort;
  return 0;
}

std::string GetLangShortByIDShort(uint16_t ID) {
  for (const TGNULanguage& l : GNULanguages)
    if (l.LangIDShort == ID) return l.LangShort;
  return {};
}

std::string GetCurrentLangShort() {
  // The last question and its answer; the lock only keeps the two strings whole.
  static std::mutex lock;
  static bool cached = false;
  static std::string lastLanguage, lastResult;
  std::string l = LowerAscii(GetGettextLanguage());
  {
    std::lock_guard<std::mutex> g(lock);
    if (cached && l == lastLanguage) return lastResult;
  }
  std::string result;
  for (const TGNULanguage& entry : GNULanguages) {
    std::string code = entry.LangShort;
    if (l == code) {
      result = code;
      break;
    }
    // No break here, so a longer code further down can still win: "pt_br_x" first gives "pt", then
    // "pt_br". No separator is needed either: "eng" gives "en".
    if (l.compare(0, code.size(), code) == 0) result = code;
  }
  std::lock_guard<std::mutex> g(lock);
  cached = true;
  lastLanguage = l;
  lastResult = result;
  return result;
}
