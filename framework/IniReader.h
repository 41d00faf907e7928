// A small reader of INI texts (descriptions of frames and similar content): "[section]"
// lines, "key=value" lines, comments starting with ';' or '#'. Section and key names are
// compared without regard to (ASCII) case; where a section or a key repeats, the first
// value wins. The bytes are decoded by a leading byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE), else as Windows-1252; a text past MaxBytes is refused unread. Sections and
// keys are found through hash indexes over their lower-cased names, so reading a text and
// every lookup cost time in proportion to the text, not to the square of its entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TIniReader {
 public:
  static constexpr size_t MaxBytes = 1u << 20;

  // Parses Bytes; false (and nothing held) when they are past MaxBytes. Any other bytes
  // parse: lines that are neither a section, an entry nor a comment are passed over.
  bool Load(std::string_view Bytes);

  bool SectionExists(std::string_view Section) const;
  // The value of Key in Section (UTF-8, trimmed), or Default when either is absent.
  std::string ReadString(std::string_view Section, std::string_view Key, const std::string& Default) const;
  // The keys of Section in their first order (as written).
  std::vector<std::string> Keys(std::string_view Section) const;

  void Clear() {
    FSections.clear();
    FSectionIndex.clear();
  }

 private:
  // Lower-cased name -> position in the owner's list.
  using TIndex = std::unordered_map<std::string, size_t>;
  struct TSection {
    std::string Name;  // as written
    std::vector<std::pair<std::string, std::string>> Entries;
    TIndex KeyIndex;
  };
  const TSection* Find(std::string_view Section) const;
  std::vector<TSection> FSections;
  TIndex FSectionIndex;
};
