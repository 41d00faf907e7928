// Small text utilities: counting and picking lines, stripping a leading character,
// splitting into a string list, loading text from a stream, and checking UTF-8 bytes.
// Lines are separated by CR LF only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

class TEncoding;
class TStream;

// The number of CR LF pairs, plus one when text follows the last pair (or there is no
// pair and the text is not empty).
int32_t CountLines(std::string_view Text);
// The line with that 0-based index (below 0 counts as 0), without its CR LF; empty when
// the text has fewer lines.
std::string GetLine(std::string_view Text, int32_t Index);
// The text without its leading run of Ch.
std::string StripLeadingChars(std::string_view Text, char Ch);
// A new string list of the pieces between occurrences of Separator (exact, searched from
// the left). With SkipEmpty empty pieces are left out; the piece after the last separator
// is added only when it is not empty. An empty separator gives the whole text as one piece.
IPtr<IStringList> SplitToStringList(std::string_view Text, std::string_view Separator, bool SkipEmpty);
// The stream from its position to its end, loaded as a string list loads it (the given
// encoding, else the one a byte-order mark announces, else Windows-1252), its lines joined
// again with CR LF after each. False, with empty text, when loading fails.
bool TryLoadTextFromStream(TStream& Stream, const TEncoding* Encoding, std::string& Text);

// Checks that the bytes form UTF-8 sequences by lead and continuation bytes only: overlong
// forms, surrogates and the lead bytes F8..FF (FF announcing seven continuation bytes) are
// not rejected. With SkipMark the first three bytes are skipped (and three fewer examined).
// False for a nil pointer. Ignored is not used.
bool IsValidUTF8Buffer(const void* Data, int32_t Ignored, int32_t Count, bool SkipMark);
// False for an empty array, and for an offset and count that do not lie inside it;
// otherwise IsValidUTF8Buffer on Count bytes from Offset.
bool IsValidUTF8Bytes(const std::vector<uint8_t>& Bytes, int32_t Offset, int32_t Count, bool SkipMark);
