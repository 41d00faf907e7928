/*
 * Parses an INI text in one pass into sections with ordered entries, and answers lookups from
 * them. Load decodes the bytes to UTF-8, cuts lines and fills both the lists and the hash indexes
 * that map folded names to list positions. Lookups fold the asked name the same way, so both sides
 * must go through FoldName.
 */
#include "framework/IniReader.h"

#include "framework/EncodingTools.h"

namespace {

// Names compare without regard to ASCII case: the indexes hold them lower-cased.
void FoldName(std::string_view Name, std::string& Out) {
  // Bytes outside A-Z stay as they are, so multi-byte UTF-8 characters are kept whole.
  Out.assign(Name);
  for (char& c : Out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}
std::string FoldName(std::string_view Name) {
  std::string out;
  FoldName(Name, out);
  return out;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view TrimBlanks(std::string_view S) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\0'; };
  while (!S.empty() && space(S.front())) S.remove_prefix(1);
  while (!S.empty() && space(S.back())) S.remove_suffix(1);
  return S;
}

}  // namespace

bool TIniReader::Load(std::string_view Bytes) {
  // Clearing before the size check leaves nothing of an earlier text when this one is refused.
  Clear();
  if (Bytes.size() > MaxBytes) return false;
  size_t mark = 0;
  const TEncoding* enc = TEncoding::DetectBOM(Bytes, mark);
  const std::string text = enc ? enc->GetString(Bytes.substr(mark)) : EncodingTools::Windows1252ToUTF8(Bytes);

  // Entries before any section header belong to no section and are passed over.
  TSection* current = nullptr;
  std::string folded;  // reused: a repeated name costs no allocation
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = TrimBlanks(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    // CR LF counts as one break; a lone CR or LF ends a line too.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without ']' is skipped, and the entries after it still go to the section before.
      if (close == std::string_view::npos) continue;
      // Text after the bracket is ignored: "[ Frame ] x" names the section "Frame".
      const std::string_view name = TrimBlanks(line.substr(1, close - 1));
      // A repeated section continues the first one of its name.
      FoldName(name, folded);
      auto it = FSectionIndex.find(folded);
      if (it == FSectionIndex.end()) {
        // The size before push_back is the new section's position.
        it = FSectionIndex.emplace(folded, FSections.size()).first;
        FSections.push_back(TSection{std::string(name), {}, {}});
      }
      // Fetched again at each header, since push_back may move the sections; none is added until
      // the next one.
      current = &FSections[it->second];
      continue;
    }
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    FoldName(key, folded);
    if (current->KeyIndex.find(folded) != current->KeyIndex.end()) continue;
    current->KeyIndex.emplace(folded, current->Entries.size());
    current->Entries.emplace_back(std::string(key), std::string(TrimBlanks(line.substr(eq + 1))));
  }
  return true;
}

const TIniReader::TSection* TIniReader::Find(std::string_view Section) const {
  // The pointer holds until the next Load or Clear.
  const auto it = FSectionIndex.find(FoldName(Section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

bool TIniReader::SectionExists(std::string_view Section) const { return Find(Section) != nullptr; }

std::string TIniReader::ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const {
  if (const TSection* s = Find(Section)) {
    const auto it = s->KeyIndex.find(FoldName(Key));
    if (it != s->KeyIndex.end()) return s->Entries[it->second].second;
  }
  return Default;
}

std::vector<std::string> TIniReader::Keys(std::string_view Section) const {
  std::vector<std::string> out;
  if (const TSection* s = Find(Section))
    for (const auto& e : s->Entries) out.push_back(e.first);
  return out;
}
