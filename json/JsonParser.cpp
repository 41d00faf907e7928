// The JSON parser: a character-driven state machine with an explicit stack of 32 levels,
// so no input, however deeply nested, makes it recurse. It reads a superset of JSON:
// comments, single-quoted strings, trailing commas, \x escapes and, when not strict,
// unquoted keys and unquoted text values. Numbers with one to four decimals become
// currency values.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/StreamInt.h"
#include "framework/SysUtils.h"
#include "json/JsonInternal.h"
#include "json/jsonobject.h"

using namespace json_detail;

namespace {

bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Characters that continue an identifier right after a complete keyword ("nullx").
bool ContinuesIdentifier(char32_t c) {
  return c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x100;
}

// Characters that cannot start an unquoted key.
bool IsKeyDelimiter(char32_t c) {
  switch (c) {
    case 0: case 8: case 9: case 10: case 12: case 13: case ' ': case '"': case '(': case ')':
    case ',': case '.': case ':': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// The value of a token of an optional minus sign and up to 18 digits, which is always an
// integer within range; nil for any other token (NumberValue decides those).
IPtr<IJsonObject> PlainInteger(std::string_view t) {
  size_t k = !t.empty() && t[0] == '-' ? 1 : 0;
  const size_t digits = t.size() - k;
  if (digits == 0 || digits > 18) return nullptr;
  int64_t v = 0;
  for (; k < t.size(); ++k) {
    const unsigned d = unsigned(static_cast<unsigned char>(t[k])) - '0';
    if (d > 9) return nullptr;
    v = v * 10 + int64_t(d);
  }
  return TJsonObject::Create(t[0] == '-' ? -v : v);
}

// True when the UTF-8 sequence starting at i is cut off by the end of the piece (and so
// may be completed by the next piece).
bool IncompleteTail(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len = (b >= 0xF0 && b <= 0xF4) ? 4 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xC2 && b <= 0xDF) ? 2 : 1;
  if (len == 1 || i + len <= s.size()) return false;
  for (size_t k = i + 1; k < s.size(); ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TJsonTokenizer

TJsonTokenizer::TJsonTokenizer(bool strict, std::string_view topTerminators)
    : FStrict(strict), FTopTerminators(topTerminators) {
  pb.reserve(32);
  Reset();
}

TJsonTokenizer::~TJsonTokenizer() = default;

void TJsonTokenizer::Reset() {
  for (int i = depth; i >= 0; --i) ResetLevel(i);
  depth = 0;
  FErr = teSuccess;
  FStopped = false;
  FCarry.clear();
  FPendingHigh = 0;
  pb.clear();
}

void TJsonTokenizer::ResetLevel(int level) {
  TLevel& l = stack[level];
  l.state = tsEatws;
  l.saved_state = tsStart;
  l.current = nullptr;
  l.obj = nullptr;
  l.field_name.clear();
}

IPtr<IJsonObject> TJsonTokenizer::Result() const {
  if (!FStopped || FErr != teSuccess) return nullptr;
  return stack[0].current;
}

TJsonTokenizer::TFeed TJsonTokenizer::Fail(TJsonTokenizerError e, char32_t c) {
  // Whatever went wrong at the end of the text, the text ended too early.
  FErr = c == 0 ? teParseEof : e;
  return fdFailed;
}

bool TJsonTokenizer::IsTerminator(char32_t c) const {
  if (c == 0) return true;
  if (depth == 0) return c < 0x80 && FTopTerminators.find(char(c)) != std::string::npos;
  TState parent = stack[depth - 1].state;
  if (parent == tsArrayAdd) return c == ',' || c == ']';
  if (parent == tsObjectValueAdd) return c == ',' || c == '}';
  return false;
}

void TJsonTokenizer::FlushSurrogate() {
  // A high surrogate escape without its low half has no UTF-8 form.
  if (FPendingHigh) {
    EncodingTools::AppendUTF8(pb, EncodingTools::ReplacementChar);
    FPendingHigh = 0;
  }
}

void TJsonTokenizer::AppendChar(char32_t c) {
  FlushSurrogate();
  if (c < 0x80)
    pb.push_back(char(c));
  else
    EncodingTools::AppendUTF8(pb, c);
}

void TJsonTokenizer::AppendUnit(char16_t u) {
  if (u >= 0xD800 && u <= 0xDBFF) {
    FlushSurrogate();
    FPendingHigh = u;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    if (FPendingHigh) {
      char32_t cp = 0x10000 + ((char32_t(FPendingHigh) - 0xD800) << 10) + (char32_t(u) - 0xDC00);
      FPendingHigh = 0;
      EncodingTools::AppendUTF8(pb, cp);
    } else {
      EncodingTools::AppendUTF8(pb, EncodingTools::ReplacementChar);
    }
  } else {
    AppendChar(u);
  }
}

TJsonTokenizer::TFeed TJsonTokenizer::Feed(char32_t c) {
  if (FStopped) return fdStopped;
  if (FErr != teSuccess && FErr != teContinue) return fdFailed;
  FErr = teSuccess;
  for (;;) {
    TLevel& L = stack[depth];
    switch (L.state) {
      case tsEatws:
        if (IsJsonWhite(c)) goto consume;
        if (c == '/') {
          L.state = tsCommentStart;
          goto consume;
        }
        L.state = L.saved_state;
        continue;

      case tsCommentStart:
        if (c == '*')
          L.state = tsComment;
        else if (c == '/')
          L.state = tsCommentEol;
        else
          return Fail(teParseComment, c);
        goto consume;
      case tsComment:
        if (c == '*') L.state = tsCommentEnd;
        goto consume;
      case tsCommentEnd:
        // "*/" closes; after any other character, also a second "*", the body goes on.
        L.state = c == '/' ? tsEatws : tsComment;
        goto consume;
      case tsCommentEol:
        if (c == '\n') L.state = tsEatws;
        goto consume;

      case tsStart:
        switch (c) {
          case '"':
          case '\'':
            L.state = tsString;
            pb.clear();
            FPendingHigh = 0;
            quote_char = c;
            goto consume;
          case '(':
            goto consume;
          case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
          case '9':
            L.state = tsNumber;
            pb.clear();
            is_double = 0;
            floatcount = -1;
            continue;
          case 'F': case 'T': case 'f': case 't':
            L.state = tsBoolean;
            pb.clear();
            st_pos = 0;
            continue;
          case 'N': case 'n':
            L.state = tsNull;
            pb.clear();
            st_pos = 0;
            continue;
          case '[':
            L.current = TJsonObject::Create(stArray);
            L.saved_state = tsArray;
            L.state = tsEatws;
            goto consume;
          case '{':
            L.current = TJsonObject::Create(stObject);
            L.saved_state = tsObjectFieldStart;
            L.state = tsEatws;
            goto consume;
          default:
            L.state = tsIdentifier;
            pb.clear();
            FPendingHigh = 0;
            continue;
        }

      case tsFinish: {
        if (depth == 0) {
          FStopped = true;
          return fdStopped;
        }
        IPtr<IJsonObject> v = std::move(L.current);
        ResetLevel(depth);
        --depth;
        stack[depth].obj = std::move(v);
        continue;
      }

      case tsNull:
      case tsBoolean: {
        std::string_view kw;
        if (L.state == tsNull)
          kw = "null";
        else
          kw = (st_pos == 0 ? c : char32_t(static_cast<unsigned char>(pb[0]))) == 't' ? "true" : "false";
        if (size_t(st_pos) == kw.size()) {
          if (ContinuesIdentifier(c)) {
            L.state = tsIdentifier;
            continue;
          }
          L.current = L.state == tsNull ? TJsonObject::Create(stNull) : TJsonObject::Create(kw[0] == 't');
          L.saved_state = tsFinish;
          L.state = tsEatws;
          continue;
        }
        if (c == char32_t(static_cast<unsigned char>(kw[size_t(st_pos)]))) {
          pb.push_back(char(c));
          ++st_pos;
          goto consume;
        }
        // Not the keyword after all: the characters read so far begin an identifier.
        L.state = tsIdentifier;
        continue;
      }

      case tsNumber:
        if (IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
          pb.push_back(char(c));
          if (c == '.') {
            is_double = 1;
            floatcount = 0;
          } else if (IsDigit(c)) {
            if (floatcount >= 0 && ++floatcount > 4) floatcount = -1;
          } else if (c == 'e' || c == 'E') {
            is_double = 1;
            floatcount = -1;
          }
          goto consume;
        } else {
          IPtr<IJsonObject> v = NumberValue(pb);
          if (!v) return Fail(teParseNumber, c);
          L.current = std::move(v);
          L.saved_state = tsFinish;
          L.state = tsEatws;
          continue;
        }

      case tsString:
        if (c == quote_char) {
          FlushSurrogate();
          L.current = TJsonObject::Create(std::string_view(pb));
          L.saved_state = tsFinish;
          L.state = tsEatws;
          goto consume;
        }
        if (c == '\\') {
          L.saved_state = tsString;
          L.state = tsStringEscape;
          goto consume;
        }
        AppendChar(c);
        goto consume;

      case tsStringEscape:
        switch (c) {
          case 'b': AppendUnit(8); break;
          case 'f': AppendUnit(12); break;
          case 'n': AppendUnit(10); break;
          case 'r': AppendUnit(13); break;
          case 't': AppendUnit(9); break;
          case 'u':
          case 'x':
            ucs_char = 0;
            st_pos = 0;
            L.state = c == 'u' ? tsEscapeUnicode : tsEscapeHexadecimal;
            goto consume;
          default:
            if (c == 0) return Fail(teParseEof, c);
            AppendChar(c);
            break;
        }
        L.state = L.saved_state;
        goto consume;

      case tsEscapeUnicode:
      case tsEscapeHexadecimal: {
        int h = HexValue(c);
        if (h < 0) return Fail(teParseString, c);
        ucs_char = (ucs_char << 4) | uint32_t(h);
        if (++st_pos == (L.state == tsEscapeUnicode ? 4 : 2)) {
          AppendUnit(char16_t(ucs_char));
          L.state = L.saved_state;
        }
        goto consume;
      }

      case tsIdentifier:
        if (c == '\\') {
          L.saved_state = tsIdentifier;
          L.state = tsStringEscape;
          goto consume;
        }
        if (IsTerminator(c)) {
          if (FStrict) return Fail(teParseString, c);
          FlushSurrogate();
          while (!pb.empty() && (pb.back() == ' ' || pb.back() == '\r' || pb.back() == '\n')) pb.pop_back();
          L.current = TJsonObject::Create(std::string_view(pb));
          L.saved_state = tsFinish;
          L.state = tsEatws;
          continue;
        }
        AppendChar(c);
        goto consume;

      case tsArray:
        if (c == ']') {
          L.saved_state = tsFinish;
          L.state = tsEatws;
          goto consume;
        }
        if (depth >= MaxDepth - 1) return Fail(teDepth, c);
        L.state = tsArrayAdd;
        ++depth;
        ResetLevel(depth);
        continue;
      case tsArrayAdd:
        L.current->AsArray()->Add(std::move(L.obj));
        L.obj = nullptr;
        L.saved_state = tsArraySep;
        L.state = tsEatws;
        continue;
      case tsArraySep:
        if (c == ']') {
          L.saved_state = tsFinish;
          L.state = tsEatws;
          goto consume;
        }
        if (c == ',') {
          L.saved_state = tsArray;
          L.state = tsEatws;
          goto consume;
        }
        return Fail(teParseArray, c);

      case tsObjectFieldStart:
        if (c == '}') {
          L.saved_state = tsFinish;
          L.state = tsEatws;
          goto consume;
        }
        if (c == '"' || c == '\'') {
          quote_char = c;
          pb.clear();
          FPendingHigh = 0;
          L.state = tsObjectField;
          goto consume;
        }
        if (c < 0x100 && (FStrict || IsKeyDelimiter(c))) return Fail(teParseObjectKeyName, c);
        pb.clear();
        FPendingHigh = 0;
        L.state = tsObjectUnquotedField;
        continue;
      case tsObjectField:
        if (c == quote_char) {
          FlushSurrogate();
          L.field_name = pb;
          L.saved_state = tsObjectFieldEnd;
          L.state = tsEatws;
          goto consume;
        }
        if (c == '\\') {
          L.saved_state = tsObjectField;
          L.state = tsStringEscape;
          goto consume;
        }
        AppendChar(c);
        goto consume;
      case tsObjectUnquotedField:
        if (c == ':' || c == 0) {
          FlushSurrogate();
          L.field_name = pb;
          L.saved_state = tsObjectFieldEnd;
          L.state = tsEatws;
          continue;
        }
        if (c == '\\') {
          L.saved_state = tsObjectUnquotedField;
          L.state = tsStringEscape;
          goto consume;
        }
        AppendChar(c);
        goto consume;
      case tsObjectFieldEnd:
        if (c == ':') {
          L.saved_state = tsObjectValue;
          L.state = tsEatws;
          goto consume;
        }
        return Fail(teParseObjectKeySep, c);
      case tsObjectValue:
        if (depth >= MaxDepth - 1) return Fail(teDepth, c);
        L.state = tsObjectValueAdd;
        ++depth;
        ResetLevel(depth);
        continue;
      case tsObjectValueAdd:
        L.current->AsObject()->PutO(L.field_name, std::move(L.obj));
        L.obj = nullptr;
        L.field_name.clear();
        L.saved_state = tsObjectSep;
        L.state = tsEatws;
        continue;
      case tsObjectSep:
        if (c == '}') {
          L.saved_state = tsFinish;
          L.state = tsEatws;
          goto consume;
        }
        if (c == ',') {
          L.saved_state = tsObjectFieldStart;
          L.state = tsEatws;
          goto consume;
        }
        return Fail(teParseObjectValueSep, c);
    }
  }

consume:
  if (c == 0) {
    // The end of the text inside a comment or a token: complete only when the top value
    // was already finished (a comment after it).
    const TLevel& L = stack[depth];
    if (depth == 0 && (L.state == tsFinish || L.saved_state == tsFinish)) {
      FStopped = true;
      return fdStopped;
    }
    return Fail(teParseEof, c);
  }
  if (c == '\t')
    FCol += 4;
  else if (c == '\n') {
    ++FLine;
    FCol = 0;
  } else
    ++FCol;
  return fdConsumed;
}

void TJsonTokenizer::AdvanceColumns(std::string_view run) {
  for (char c : run) {
    if (c == '\t')
      FCol += 4;
    else if (c == '\n') {
      ++FLine;
      FCol = 0;
    } else
      ++FCol;
  }
}

void TJsonTokenizer::OpenItemLevel(unsigned char c) {
  ++depth;
  ResetLevel(depth);
  // The new level skips blanks first; on a character that is none, it starts at once.
  if (!IsJsonWhite(c)) stack[depth].state = tsStart;
}

// The common steps of the machine, taken here without Feed's dispatch per character: runs
// of blanks, of plain string characters and of number characters, the quotes around keys
// and strings, numbers, the opening and closing of arrays and objects, the colon after a
// key and the separators between items and members. Every step changes the state exactly
// as Feed would; comments, escapes, keywords, unquoted text, errors, the end of the text
// and characters beyond 7 bits are left to Feed.
size_t TJsonTokenizer::ConsumeRun(std::string_view text, size_t i, bool endOfInput) {
  const size_t n = text.size();
  while (i < n) {
    TLevel& L = stack[depth];
    const unsigned char b = static_cast<unsigned char>(text[i]);
    switch (L.state) {
      case tsEatws: {
        const size_t start = i;
        while (i < n && IsJsonWhite(static_cast<unsigned char>(text[i]))) ++i;
        AdvanceColumns(text.substr(start, i - start));
        if (i == n) return i;
        // The next character is read in the saved state; one that may start a comment,
        // end the text, or start a UTF-8 sequence cut by the end of the piece, is Feed's.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c == 0 || c >= 0x80) return i;
        L.state = L.saved_state;
        if (L.state == tsFinish && depth > 0) {
          // A finished item or member value, the most common step: handed to the level
          // below and added there at once.
          IPtr<IJsonObject> v = std::move(L.current);
          ResetLevel(depth);
          --depth;
          TLevel& P = stack[depth];
          if (P.state == tsArrayAdd) {
            P.current->AsArray()->Add(std::move(v));
            P.saved_state = tsArraySep;
          } else if (P.state == tsObjectValueAdd) {
            P.current->AsObject()->PutO(P.field_name, std::move(v));
            P.field_name.clear();
            P.saved_state = tsObjectSep;
          } else {
            P.obj = std::move(v);
            continue;
          }
          P.obj = nullptr;
          P.state = tsEatws;
        }
        continue;
      }

      case tsObjectFieldStart:
        if (b != '"' && b != '\'') return i;
        quote_char = b;
        pb.clear();
        FPendingHigh = 0;
        L.state = tsObjectField;
        ++FCol;
        ++i;
        continue;

      case tsObjectFieldEnd:
        if (b != ':') return i;
        L.saved_state = tsObjectValue;
        L.state = tsEatws;
        ++FCol;
        ++i;
        continue;

      case tsArraySep:
      case tsObjectSep:
        if (b == ',')
          L.saved_state = L.state == tsArraySep ? tsArray : tsObjectFieldStart;
        else if (b == (L.state == tsArraySep ? ']' : '}'))
          L.saved_state = tsFinish;
        else
          return i;
        L.state = tsEatws;
        ++FCol;
        ++i;
        continue;

      case tsString:
      case tsObjectField: {
        // Plain characters up to the closing quote, an escape or the end of the text; a
        // well-formed UTF-8 sequence is the same bytes once decoded and encoded again.
        const size_t start = i;
        int32_t chars = 0;
        bool controls = false;  // tabs and line feeds count differently
        while (i < n) {
          const unsigned char c = static_cast<unsigned char>(text[i]);
          if (c < 0x80) {
            if (c == quote_char || c == '\\' || c == 0) break;
            controls |= c < 0x20;
            ++chars;
            ++i;
            continue;
          }
          if (!endOfInput && IncompleteTail(text, i)) break;
          size_t next = i;
          char32_t cp;
          if (!EncodingTools::DecodeUTF8(text, next, cp)) break;
          ++chars;
          i = next;
        }
        if (i != start) {
          FlushSurrogate();
          pb.append(text.data() + start, i - start);
          if (controls) {
            for (size_t k = start; k < i; ++k) {
              // Every byte that is not a continuation byte starts a character.
              const unsigned char c = static_cast<unsigned char>(text[k]);
              if (c == '\t')
                FCol += 4;
              else if (c == '\n') {
                ++FLine;
                FCol = 0;
              } else if ((c & 0xC0) != 0x80)
                ++FCol;
            }
          } else {
            FCol += chars;
          }
        }
        if (i == n || static_cast<unsigned char>(text[i]) != quote_char) return i;
        // The closing quote.
        FlushSurrogate();
        if (L.state == tsObjectField) {
          L.field_name = pb;
          L.saved_state = tsObjectFieldEnd;
        } else {
          L.current = TJsonObject::Create(std::string_view(pb));
          L.saved_state = tsFinish;
        }
        L.state = tsEatws;
        ++FCol;
        ++i;
        continue;
      }

      case tsNumber: {
        const size_t start = i;
        int isDouble = is_double, count = floatcount;
        while (i < n) {
          const char c = text[i];
          if (c >= '0' && c <= '9') {
            if (count >= 0 && ++count > 4) count = -1;
          } else if (c == '.') {
            isDouble = 1;
            count = 0;
          } else if (c == 'e' || c == 'E') {
            isDouble = 1;
            count = -1;
          } else if (c != '+' && c != '-') {
            break;
          }
          ++i;
        }
        is_double = isDouble;
        floatcount = count;
        pb.append(text.data() + start, i - start);
        FCol += int32_t(i - start);
        // A 7-bit character ends the number and is read again after it.
        if (i == n || text[i] == 0 || static_cast<unsigned char>(text[i]) >= 0x80) return i;
        IPtr<IJsonObject> v = is_double ? nullptr : PlainInteger(pb);
        if (!v) v = NumberValue(pb);
        if (!v) return i;  // Feed fails on it
        L.current = std::move(v);
        L.saved_state = tsFinish;
        L.state = tsEatws;
        continue;
      }

      // The structural steps, for 7-bit characters that are no comment start.
      case tsStart:
        if (b == 0 || b >= 0x80 || b == '/') return i;
        switch (b) {
          case '"':
          case '\'':
            L.state = tsString;
            pb.clear();
            FPendingHigh = 0;
            quote_char = b;
            ++FCol;
            ++i;
            continue;
          case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
          case '9':
            L.state = tsNumber;
            pb.clear();
            is_double = 0;
            floatcount = -1;
            continue;
          case '[':
            L.current = TJsonObject::Create(stArray);
            L.saved_state = tsArray;
            L.state = tsEatws;
            ++FCol;
            ++i;
            continue;
          case '{':
            L.current = TJsonObject::Create(stObject);
            L.saved_state = tsObjectFieldStart;
            L.state = tsEatws;
            ++FCol;
            ++i;
            continue;
          default:
            return i;
        }

      case tsFinish: {
        if (depth == 0 || b == 0 || b >= 0x80 || b == '/') return i;  // Feed stops at the top
        IPtr<IJsonObject> v = std::move(L.current);
        ResetLevel(depth);
        --depth;
        stack[depth].obj = std::move(v);
        continue;
      }

      case tsArray:
        if (b == 0 || b >= 0x80 || b == '/') return i;
        if (b == ']') {
          L.saved_state = tsFinish;
          L.state = tsEatws;
          ++FCol;
          ++i;
          continue;
        }
        if (depth >= MaxDepth - 1) return i;  // Feed fails
        L.state = tsArrayAdd;
        OpenItemLevel(b);
        continue;
      case tsArrayAdd:
        if (b == 0 || b >= 0x80 || b == '/') return i;
        L.current->AsArray()->Add(std::move(L.obj));
        L.obj = nullptr;
        L.saved_state = tsArraySep;
        L.state = tsEatws;
        continue;

      case tsObjectValue:
        if (b == 0 || b >= 0x80 || b == '/') return i;
        if (depth >= MaxDepth - 1) return i;  // Feed fails
        L.state = tsObjectValueAdd;
        OpenItemLevel(b);
        continue;
      case tsObjectValueAdd:
        if (b == 0 || b >= 0x80 || b == '/') return i;
        L.current->AsObject()->PutO(L.field_name, std::move(L.obj));
        L.obj = nullptr;
        L.field_name.clear();
        L.saved_state = tsObjectSep;
        L.state = tsEatws;
        continue;

      default:
        return i;
    }
  }
  return i;
}

size_t TJsonTokenizer::FeedText(std::string_view text, bool endOfInput) {
  std::string joined;
  size_t carried = 0;
  if (!FCarry.empty()) {
    carried = FCarry.size();
    joined = std::move(FCarry);
    FCarry.clear();
    joined.append(text);
    text = joined;
  }
  auto offset = [&](size_t i) { return i > carried ? i - carried : 0; };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (!FStopped && (FErr == teSuccess || FErr == teContinue)) {
      size_t j = ConsumeRun(text, i, endOfInput);
      if (j != i) {
        FErr = teSuccess;
        i = j;
        if (i == n) break;
      }
    }
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t next = i + 1;
    if (b < 0x80) {
      cp = b;
    } else {
      if (!endOfInput && IncompleteTail(text, i)) {
        FCarry.assign(text.substr(i));
        break;
      }
      next = i;
      EncodingTools::DecodeUTF8(text, next, cp);  // malformed bytes read as U+FFFD
    }
    TFeed r = Feed(cp);
    if (r == fdStopped) return offset(i);
    if (r == fdFailed) return std::string_view::npos;
    i = next;
  }
  if (endOfInput) {
    if (Feed(0) == fdStopped) return offset(n);
    return std::string_view::npos;
  }
  if (FErr == teSuccess) FErr = teContinue;
  return std::string_view::npos;
}

// ---------------------------------------------------------------------------------------
// Parse entry points

IPtr<IJsonObject> TJsonObject::ParseEx(TJsonTokenizer& tok, std::string_view chars, bool endOfInput) {
  tok.FeedText(chars, endOfInput);
  return tok.Result();
}

namespace json_detail {
IPtr<IJsonObject> ParseValuePrefix(std::string_view text, bool strict, std::string_view terminators, size_t& stop) {
  text = text.substr(0, text.find('\0'));
  TJsonTokenizer tok(strict, terminators);
  stop = tok.FeedText(text, true);
  return tok.Result();
}
}  // namespace json_detail

IPtr<IJsonObject> TJsonObject::ParseString(std::string_view text, bool strict, bool partial,
                                           const IPtr<IJsonObject>& This, TJsonFindOptions options,
                                           const IPtr<IJsonObject>& put, TJsonType dt) {
  if (This) return JsonEvalPath(This, text, strict, partial, options, put, dt);
  // The text ends at its first NUL character.
  text = text.substr(0, text.find('\0'));
  TJsonTokenizer tok(strict);
  size_t stop = tok.FeedText(text, true);
  IPtr<IJsonObject> r = tok.Result();
  if (!r) return nullptr;
  if (!partial && stop != text.size()) return nullptr;
  return r;
}

namespace {

enum class TTextEncoding { UTF8, UTF16LE, UTF16BE };

// Text without a byte-order mark may be an old recipe or book file in the system code
// page: well-formed UTF-8 passes unchanged, every other byte is the Windows-1252
// character of its number. A well-formed start of a sequence at the very end is kept in
// carry for the next chunk (all of it is converted when atEnd).
std::string LegacyTextToUTF8(std::string& carry, std::string_view chunk, bool atEnd) {
  std::string in;
  if (!carry.empty()) {
    in = std::move(carry);
    in.append(chunk);
    carry.clear();
    chunk = in;
  }
  size_t n = chunk.size();
  if (!atEnd) {
    for (size_t k = n >= 3 ? n - 3 : 0; k < n; ++k)
      if (static_cast<unsigned char>(chunk[k]) >= 0xC2 && IncompleteTail(chunk, k)) {
        carry.assign(chunk.substr(k));
        n = k;
        break;
      }
  }
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(chunk[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    size_t next = i;
    char32_t cp;
    if (EncodingTools::DecodeUTF8(chunk.substr(0, n), next, cp)) {
      out.append(chunk.data() + i, next - i);
      i = next;
    } else {
      EncodingTools::AppendUTF8(out, EncodingTools::Windows1252ToChar(b));
      ++i;
    }
  }
  return out;
}

// Reads the stream in chunks through read(buffer, size) -> bytes read (0 at the end).
template <class ReadFn>
IPtr<IJsonObject> ParseChunks(ReadFn read, bool strict, bool partial) {
  constexpr size_t ChunkSize = 4096;
  char buf[ChunkSize];
  TJsonTokenizer tok(strict);

  // The first bytes tell the encoding: a byte-order mark, or, without one, a NUL byte in
  // the first two (JSON text starts with an ASCII character, so UTF-16 shows a zero byte).
  size_t have = 0;
  while (have < 4) {
    size_t r = read(buf + have, ChunkSize - have);
    if (r == 0) break;
    have += r;
  }
  const unsigned char* u = reinterpret_cast<const unsigned char*>(buf);
  TTextEncoding enc = TTextEncoding::UTF8;
  size_t skip = 0;
  if (have >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    enc = TTextEncoding::UTF16LE;
    skip = 2;
  } else if (have >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
    enc = TTextEncoding::UTF16BE;
    skip = 2;
  } else if (have >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    skip = 3;
  } else if (have >= 2 && u[0] != 0 && u[1] == 0) {
    enc = TTextEncoding::UTF16LE;
  } else if (have >= 2 && u[0] == 0 && u[1] != 0) {
    enc = TTextEncoding::UTF16BE;
  }

  std::string pending;  // UTF-16 bytes not yet converted: an odd byte or a cut surrogate pair
  const bool legacy = enc == TTextEncoding::UTF8 && skip == 0;
  std::string legacyCarry;  // the cut start of a UTF-8 sequence of text without a mark
  bool stopped = false;
  bool atEnd = false;
  std::string_view chunk(buf + skip, have - skip);
  for (;;) {
    if (legacy) {
      size_t stop = tok.FeedText(LegacyTextToUTF8(legacyCarry, chunk, false), false);
      if (stop != std::string_view::npos) {
        stopped = true;
        break;
      }
    } else if (enc == TTextEncoding::UTF8) {
      size_t stop = tok.FeedText(chunk, false);
      if (stop != std::string_view::npos) {
        stopped = true;
        // Only whitespace and comments were skipped before the stop; what stops the
        // machine is text after the value.
        break;
      }
    } else {
      pending.append(chunk);
      size_t even = pending.size() & ~size_t(1);
      if (even >= 2) {
        // Keep a high surrogate at the end for the next chunk, which may hold its partner.
        unsigned char hi = static_cast<unsigned char>(
            enc == TTextEncoding::UTF16LE ? pending[even - 1] : pending[even - 2]);
        if (hi >= 0xD8 && hi <= 0xDB) even -= 2;
      }
      std::string utf8 = enc == TTextEncoding::UTF16LE ? EncodingTools::UTF16LEToUTF8(pending.data(), even)
                                                       : EncodingTools::UTF16BEToUTF8(pending.data(), even);
      pending.erase(0, even);
      size_t stop = tok.FeedText(utf8, false);
      if (stop != std::string_view::npos) {
        stopped = true;
        break;
      }
    }
    if (tok.Err() != teSuccess && tok.Err() != teContinue) return nullptr;
    size_t r = read(buf, ChunkSize);
    if (r == 0) {
      atEnd = true;
      break;
    }
    chunk = std::string_view(buf, r);
  }
  if (atEnd) {
    std::string rest;
    if (!legacyCarry.empty()) rest = LegacyTextToUTF8(legacyCarry, {}, true);
    if (!pending.empty())
      rest = enc == TTextEncoding::UTF16LE ? EncodingTools::UTF16LEToUTF8(pending.data(), pending.size())
                                           : EncodingTools::UTF16BEToUTF8(pending.data(), pending.size());
    // The end of the stream ends the text: a value still open here (a number or keyword
    // at the very end) is complete. A stream without any value gives nil.
    if (rest.empty() && tok.NothingRead()) return nullptr;
    tok.FeedText(rest, true);
    return tok.Result();
  }
  if (stopped && !partial) return nullptr;
  return tok.Result();
}

}  // namespace

IPtr<IJsonObject> TJsonObject::ParseStream(IStream* stream, bool strict, bool partial) {
  if (!stream) return nullptr;
  return ParseChunks([&](char* b, size_t n) { return size_t(std::max<int32_t>(0, stream->Read(b, int32_t(n)))); },
                     strict, partial);
}

IPtr<IJsonObject> TJsonObject::ParseStream(TStream& stream, bool strict, bool partial) {
  return ParseChunks([&](char* b, size_t n) { return size_t(std::max<int32_t>(0, stream.Read(b, int32_t(n)))); },
                     strict, partial);
}

IPtr<IJsonObject> TJsonObject::ParseFile(const std::string& fileName, bool strict, bool partial) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) throw EFOpenError(::Format(RTLConsts::SFOpenErrorEx, fileName, std::string(std::strerror(errno))));
  IPtr<IJsonObject> r;
  try {
    r = ParseChunks([&](char* b, size_t n) { return std::fread(b, 1, n, f); }, strict, partial);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  return r;
}
