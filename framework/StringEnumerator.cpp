/*
 * Walks a private copy of a text by byte offsets: MoveNext only marks the next piece, and
 * GetCurrent cuts it out as a new string. The end of one piece is where the search for the next
 * begins, so a walk runs forward once. GetCurrent depends on a MoveNext that has just returned
 * true.
 */
#include "framework/StringEnumerator.h"

TSplitEnumerator::TSplitEnumerator(std::string AContent, std::string ASeparator, bool AResultIncludesSeparator)
    : Content(std::move(AContent)), Separator(std::move(ASeparator)), ResultIncludesSeparator(AResultIncludesSeparator) {}

// "a,,b" with "," is marked as [0,2), [2,3) and [3,4), since EndIndex lies behind the separator.
// After "a,b," BeginIndex reaches the size, 4, so no empty piece follows.
bool TSplitEnumerator::MoveNext() {
  BeginIndex = EndIndex;
  if (Last || BeginIndex >= Content.size()) return false;
  // An empty separator is never found, so the rest is one piece.
  size_t p = Separator.empty() ? std::string::npos : Content.find(Separator, BeginIndex);
  if (p == std::string::npos) {
    Last = true;
    EndIndex = Content.size();
  } else {
    EndIndex = p + Separator.size();
  }
  return true;
}

std::string TSplitEnumerator::GetCurrent() {
  size_t end = EndIndex;
  // Only a piece that ran to the end without a match has no separator to cut off.
  if (!ResultIncludesSeparator && !Last) end -= Separator.size();
  return Content.substr(BeginIndex, end - BeginIndex);
}

TBlockEnumerator::TBlockEnumerator(std::string AContent, std::string ABlockBegin, std::string ABlockEnd,
                                   bool AResultIncludesBlocks)
    : Content(std::move(AContent)),
      BlockBegin(std::move(ABlockBegin)),
      BlockEnd(std::move(ABlockEnd)),
      ResultIncludesBlocks(AResultIncludesBlocks) {}

bool TBlockEnumerator::MoveNext() {
  // Two empty delimiters would match at Offset without moving it, and the walk would never end.
  if (BlockBegin.empty() || BlockEnd.empty() || Offset > Content.size()) return false;
  size_t b = Content.find(BlockBegin, Offset);
  if (b == std::string::npos) return false;
  // Searching behind the begin delimiter lets both delimiters be equal: "|a|b|" yields "a", then
  // stops because the last "|" has no partner.
  size_t e = Content.find(BlockEnd, b + BlockBegin.size());
  if (e == std::string::npos) return false;
  BeginIndex = b;
  EndIndex = e + BlockEnd.size();
  Offset = EndIndex;
  return true;
}

std::string TBlockEnumerator::GetCurrent() {
  if (ResultIncludesBlocks) return Content.substr(BeginIndex, EndIndex - BeginIndex);
  size_t from = BeginIndex + BlockBegin.size();
  size_t to = EndIndex - BlockEnd.size();
  return to > from ? Content.substr(from, to - from) : std::string();
}

IPtr<IEnumeratorWrapper<std::string>> EnumerateSplit(std::string_view Content, std::string_view Separator,
                                                     bool ResultIncludesSeparator) {
  // The views are copied into strings, so the enumerator may outlive the caller's text.
  IPtr<IInterfacedEnumerator<std::string>> e(
      New<TSplitEnumerator>(std::string(Content), std::string(Separator), ResultIncludesSeparator));
  return IPtr<IEnumeratorWrapper<std::string>>(New<TEnumeratorWrapper<std::string>>(std::move(e)));
}

IPtr<IEnumeratorWrapper<std::string>> EnumerateBlocks(std::string_view Content, std::string_view BlockBegin,
                                                      std::string_view BlockEnd, bool ResultIncludesBlocks) {
  IPtr<IInterfacedEnumerator<std::string>> e(New<TBlockEnumerator>(
      std::string(Content), std::string(BlockBegin), std::string(BlockEnd), ResultIncludesBlocks));
  return IPtr<IEnumeratorWrapper<std::string>>(New<TEnumeratorWrapper<std::string>>(std::move(e)));
}

std::string ExtractFirstBlock(std::string_view Content, std::string_view BlockBegin, std::string_view BlockEnd) {
  TBlockEnumerator* raw = New<TBlockEnumerator>(std::string(Content), std::string(BlockBegin), std::string(BlockEnd), false);
  IPtr<IInterfacedEnumerator<std::string>> e(raw);
  return e->MoveNext() ? e->GetCurrent() : std::string();
}
