#include "imaging/core/startup/IEDefs.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct TWordTable {
  std::mutex Lock;
  std::vector<std::string> Words = std::vector<std::string>(IEMsgLanguageCount * IEWordCount);
};

TWordTable& Table() {
  static TWordTable table;
  return table;
}

// The English words whose ids and texts the library's vocabulary fixes: the preview dialog
// frame and the soft-shadow dialog.
const std::pair<int, const char*> EnglishWords[] = {
    {0, "Preview"},     {1, "Original"},        {2, "Result"}, {3, "OK"},     {4, "Cancel"},
    {5, "Lock preview"}, {6, "Copy Result to Original"},
    {426, "Soft Shadow"}, {427, "Add Soft Shadow"}, {428, "Radius"}, {429, "Offset"}, {430, "All (Glow)"},
};

}  // namespace

const TIELANGUAGECHARINFO& IELanguageCharInfo(TMsgLanguage Language) {
  static const TIELANGUAGECHARINFO info[IEMsgLanguageCount] = {{1, "", 0}, {1, "", 1252}};
  return info[Language == msEnglish ? 1 : 0];
}

std::string IEGetWord(TMsgLanguage Language, int Id) {
  if (Id < 0 || Id >= IEWordCount || int(Language) >= IEMsgLanguageCount) return "";
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  return t.Words[size_t(Language) * IEWordCount + size_t(Id)];
}

void SetWordTableEntry(uint8_t Language, uint16_t Id, const std::string& Text) {
  if (Id >= IEWordCount || Language >= IEMsgLanguageCount) return;
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  t.Words[size_t(Language) * IEWordCount + Id] = Text;
}

void IEDefsFinalize() {
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  for (auto& w : t.Words) w.clear();
}

void IEDefsInitialize() {
  IEDefsFinalize();
  for (const auto& [id, text] : EnglishWords) SetWordTableEntry(msEnglish, uint16_t(id), text);
}
