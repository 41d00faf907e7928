/*
 * Works on bytes through explicit offsets, without decoding characters. The line functions scan
 * from the front of the text on each call, so fetching every line with GetLine costs more the
 * further the index goes. Splitting and stream loading hand their pieces to string lists, and the
 * UTF-8 check counts continuation bytes still owed.
 */
#include "framework/StringTools.h"

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/InterfacedLists.h"

int32_t CountLines(std::string_view Text) {
  int32_t n = 0;
  size_t p = 0;
  for (size_t q; (q = Text.find("\r\n", p)) != std::string_view::npos; p = q + 2) ++n;
  // Text behind the last pair is a line of its own: "a\r\nb" counts 2, "a\r\n" counts 1.
  if (p < Text.size()) ++n;
  return n;
}

std::string GetLine(std::string_view Text, int32_t Index) {
  if (Index < 0) Index = 0;
  size_t p = 0;
  for (int32_t i = 0; i < Index; ++i) {
    size_t q = Text.find("\r\n", p);
    if (q == std::string_view::npos) return {};
    p = q + 2;
  }
  // An index past the last line and an empty line both give an empty string; CountLines tells them
  // apart.
  if (p >= Text.size()) return {};
  size_t e = Text.find("\r\n", p);
  return std::string(Text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
}

std::string StripLeadingChars(std::string_view Text, char Ch) {
  size_t p = Text.find_first_not_of(Ch);
  return p == std::string_view::npos ? std::string() : std::string(Text.substr(p));
}

IPtr<IStringList> SplitToStringList(std::string_view Text, std::string_view Separator, bool SkipEmpty) {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  size_t p = 0;
  if (!Separator.empty()) {
    for (size_t q; (q = Text.find(Separator, p)) != std::string_view::npos; p = q + Separator.size()) {
      // In "a,,b" the second match has q and p both 2, which is the empty piece SkipEmpty drops.
      if (!SkipEmpty || q > p) list->Add(std::string(Text.substr(p, q - p)));
    }
  }
  if (p < Text.size()) list->Add(std::string(Text.substr(p)));
  return list;
}

bool TryLoadTextFromStream(TStream& Stream, const TEncoding* Encoding, std::string& Text) {
  Text.clear();
  try {
    TStringList lines;
    lines.LoadFromStream(Stream, Encoding);
    Text = lines.GetText();
    return true;
  } catch (...) {
    // Any exception ends here as false, but the stream stays wherever reading left it.
    Text.clear();
    return false;
  }
}

bool IsValidUTF8Buffer(const void* Data, int32_t /*Ignored*/, int32_t Count, bool SkipMark) {
  if (!Data) return false;
  const auto* p = static_cast<const uint8_t*>(Data);
  if (SkipMark) {
    // Nothing is left to examine once the mark is skipped.
    if (Count <= 3) return true;
    p += 3;
    Count -= 3;
  }
  // E2 82 AC sets need to 2 and counts it down to 0, so it passes; E2 82 alone ends with need 1
  // and fails. inSequence stays set at 0, so a surplus continuation byte is still refused.
  bool inSequence = false;
  int need = 0;
  for (int32_t i = 0; i < Count; ++i) {
    uint8_t b = p[i];
    bool cont = b >= 0x80 && b <= 0xBF;
    bool lead = b >= 0xC0;
    if (inSequence && cont) {
      if (need == 0) return false;
      --need;
      continue;
    }
    if (cont) return false;  // outside a sequence
    if (inSequence && need > 0) return false;
    if (lead) {
      int ones = 0;
      for (uint8_t m = 0x80; m && (b & m); m >>= 1) ++ones;
      inSequence = true;
      need = ones - 1;
    } else {
      inSequence = false;
    }
  }
  return !inSequence || need == 0;
}

bool IsValidUTF8Bytes(const std::vector<uint8_t>& Bytes, int32_t Offset, int32_t Count, bool SkipMark) {
  if (Bytes.empty()) return false;
  // Negative values are refused before the casts would turn them into huge sizes, and subtracting
  // instead of adding Offset and Count avoids overflow.
  if (Offset < 0 || Count < 0 || size_t(Offset) > Bytes.size() || size_t(Count) > Bytes.size() - size_t(Offset))
    return false;
  return IsValidUTF8Buffer(Bytes.data() + Offset, 0, Count, SkipMark);
}
