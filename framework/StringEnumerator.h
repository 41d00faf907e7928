// Lazily enumerated pieces of a text: the pieces between separators, and the blocks
// between a begin and an end delimiter.
//   for (const std::string& piece : Enumerate(EnumerateSplit("a,b", ",", false))) ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/GenericInterfaceListImp.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"

// The pieces of Content between occurrences of Separator. "a,,b" with "," gives "a", ""
// and "b"; "a,b," gives "a" and "b" (no empty piece after a trailing separator); ",a"
// gives "" and "a"; an empty content gives nothing; an empty separator gives the whole
// content as one piece. With ResultIncludesSeparator every piece but the last keeps the
// separator at its end.
class TSplitEnumerator : public TInterfacedObject, public IInterfacedEnumerator<std::string> {
 public:
  TSplitEnumerator(std::string AContent, std::string ASeparator, bool AResultIncludesSeparator);
  PWK_QUERY_INTERFACES(TInterfacedObject, IInterfacedEnumerator<std::string>)
  bool MoveNext() override;
  std::string GetCurrent() override;

 private:
  size_t BeginIndex = 0;
  size_t EndIndex = 0;
  bool Last = false;
  std::string Content;
  std::string Separator;
  bool ResultIncludesSeparator;
};

// The blocks of Content that start with BlockBegin and end with the next BlockEnd after it;
// the search goes on after each block's end. Blocks do not nest: "<a<b>c>" with "<" and ">"
// yields "a<b". With ResultIncludesBlocks the delimiters are part of each result. Empty
// delimiters find no block.
class TBlockEnumerator : public TInterfacedObject, public IInterfacedEnumerator<std::string> {
 public:
  TBlockEnumerator(std::string AContent, std::string ABlockBegin, std::string ABlockEnd, bool AResultIncludesBlocks);
  PWK_QUERY_INTERFACES(TInterfacedObject, IInterfacedEnumerator<std::string>)
  bool MoveNext() override;
  std::string GetCurrent() override;

 private:
  size_t BeginIndex = 0;
  size_t EndIndex = 0;
  size_t Offset = 0;
  std::string Content;
  std::string BlockBegin;
  std::string BlockEnd;
  bool ResultIncludesBlocks;
};

IPtr<IEnumeratorWrapper<std::string>> EnumerateSplit(std::string_view Content, std::string_view Separator,
                                                     bool ResultIncludesSeparator);
IPtr<IEnumeratorWrapper<std::string>> EnumerateBlocks(std::string_view Content, std::string_view BlockBegin,
                                                      std::string_view BlockEnd, bool ResultIncludesBlocks);
// The first block without its delimiters; empty when there is none.
std::string ExtractFirstBlock(std::string_view Content, std::string_view BlockBegin, std::string_view BlockEnd);
