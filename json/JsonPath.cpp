// Access by path: "a.b[2].c", "list[]", "m(1,2).x".
//
// A path is a first segment followed by parts: "." and a name, an index in brackets, or
// call arguments in parentheses. A name runs up to the next delimiter (whitespace, NUL,
// quote, ( ) , . : [ ] { }); names are matched exactly. The first segment is read like
// the start of a JSON value, so a leading literal (a quoted string, a number, null, true,
// false, an array or an object) is that literal rather than a member name; on an object a
// segment starting with a digit is a name ("12"), and on an array a leading number is an
// item index. Brackets hold a JSON value that must be an integer of at least 0; "[]" is
// the end of the array (a put appends, a get reads the last item). Parentheses hold the
// arguments of a method value, separated by commas.
//
// With the create option missing members on the way become empty objects (before ".")
// or arrays (before "["), and a missing last member a value of the requested kind; a
// missing array item before "[" is a new array appended at the end of its array. Puts
// and deletes act on the last segment. Any failure gives nil; a put done before a later
// failure (text after a strict path) stays done.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "json/JsonInternal.h"
#include "json/jsonobject.h"

using namespace json_detail;

namespace {

bool IsNameDelimiter(unsigned char c) {
  switch (c) {
    case 0: case 8: case 9: case 10: case 12: case 13: case ' ': case '"': case '(': case ')':
    case ',': case '.': case ':': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

enum class TSkip { Ok, RanToEnd, Bad };

// Skips whitespace and comments as the parser does. A comment that is not closed runs to
// the end of the text; "/" not followed by "*" or "/" is bad.
TSkip SkipWs(std::string_view s, size_t& p) {
  const size_t n = s.size();
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (IsJsonWhite(c)) {
      ++p;
      continue;
    }
    if (c != '/') return TSkip::Ok;
    if (p + 1 >= n) return TSkip::Bad;
    if (s[p + 1] == '*') {
      size_t i = p + 2;
      bool closed = false;
      while (i < n) {
        if (s[i] == '*') {
          if (i + 1 < n && s[i + 1] == '/') {
            i += 2;
            closed = true;
            break;
          }
          i += 2;  // the character after "*" goes back to the body unchecked
        } else {
          ++i;
        }
      }
      p = std::min(i, n);
      if (!closed) return TSkip::RanToEnd;
    } else if (s[p + 1] == '/') {
      size_t e = s.find('\n', p + 2);
      if (e == std::string_view::npos) {
        p = n;
        return TSkip::RanToEnd;
      }
      p = e + 1;
    } else {
      return TSkip::Bad;
    }
  }
  return TSkip::Ok;
}

// A name is decoded as the parser decodes the names of a text (malformed UTF-8 bytes
// read as U+FFFD), so that a path reaches the member the text made, and a put never makes
// a second member that writes with the same name.
std::string ReadName(std::string_view s, size_t& p) {
  size_t start = p;
  while (p < s.size() && !IsNameDelimiter(static_cast<unsigned char>(s[p]))) ++p;
  return EncodingTools::SanitizeUTF8(s.substr(start, p - start));
}

// A keyword at p that is a literal, not the start of a name ("true" but not "true_1").
bool IsKeywordLiteral(std::string_view s, size_t p) {
  for (std::string_view kw : {"null", "true", "false"}) {
    if (s.substr(p, kw.size()) != kw) continue;
    size_t q = p + kw.size();
    if (q >= s.size()) return true;
    unsigned char c = static_cast<unsigned char>(s[q]);
    if (c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
    if (c >= 0x80) {
      char32_t cp;
      EncodingTools::DecodeUTF8(s, q, cp);
      return cp < 0x100;
    }
    return true;
  }
  return false;
}

struct TSelector {
  enum TKind { Name, Index, Last } kind = Name;
  std::string name;
  int32_t index = 0;
};

// After "[": the index and the closing bracket.
bool ReadIndex(std::string_view s, size_t& p, bool strict, TSelector& sel) {
  size_t q = p;
  if (SkipWs(s, q) != TSkip::Ok) return false;
  if (q < s.size() && s[q] == ']') {
    sel.kind = TSelector::Last;
    p = q + 1;
    return true;
  }
  size_t stop = 0;
  IPtr<IJsonObject> v = ParseValuePrefix(s.substr(p), strict, "]", stop);
  if (!v) return false;
  p += stop;
  if (p >= s.size() || s[p] != ']') return false;
  ++p;
  if (!v->IsType(stInt)) return false;
  int64_t i = v->AsInteger();
  if (i < 0 || i > INT32_MAX) return false;
  sel.kind = TSelector::Index;
  sel.index = int32_t(i);
  return true;
}

// After "(": the arguments and the closing parenthesis. One argument is passed as
// itself, several as an array, none as nil.
bool ReadArguments(std::string_view s, size_t& p, bool strict, IPtr<IJsonObject>& params) {
  params = nullptr;
  size_t q = p;
  if (SkipWs(s, q) != TSkip::Ok) return false;
  if (q < s.size() && s[q] == ')') {
    p = q + 1;
    return true;
  }
  std::vector<IPtr<IJsonObject>> args;
  for (;;) {
    size_t stop = 0;
    IPtr<IJsonObject> v = ParseValuePrefix(s.substr(p), strict, ",)", stop);
    if (!v) return false;
    p += stop;
    args.push_back(v);
    if (p >= s.size()) return false;
    if (s[p] == ',') {
      ++p;
      continue;
    }
    if (s[p] == ')') {
      ++p;
      break;
    }
    return false;
  }
  if (args.size() == 1) {
    params = args[0];
  } else {
    params = TJsonObject::Create(stArray);
    for (auto& a : args) params->AsArray()->Add(a);
  }
  return true;
}

IPtr<IJsonObject> CallMethod(const IPtr<IJsonObject>& method, const IPtr<IJsonObject>& holder,
                             const IPtr<IJsonObject>& params, bool& ok) {
  ok = false;
  if (!method || !method->IsType(stMethod)) return nullptr;
  TJsonMethod fn = method->AsMethod();
  if (!fn) return nullptr;
  IPtr<IJsonObject> result;
  fn(holder, params, result);
  ok = true;
  return result;
}

}  // namespace

IPtr<IJsonObject> JsonEvalPath(const IPtr<IJsonObject>& This, std::string_view path, bool strict, bool partial,
                               TJsonFindOptions options, const IPtr<IJsonObject>& put, TJsonType dt) {
  if (!This) return TJsonObject::ParseString(path, strict, partial);
  path = path.substr(0, path.find('\0'));
  const size_t n = path.size();
  const bool create = options.Contains(foCreatePath);
  const bool putValue = options.Contains(foPutValue);
  const bool del = options.Contains(foDelete);
  const bool callMethod = options.Contains(foCallMethod);

  size_t p = 0;
  if (SkipWs(path, p) != TSkip::Ok) return nullptr;
  auto peek = [&]() -> unsigned char { return p < n ? static_cast<unsigned char>(path[p]) : 0; };
  auto finish = [&](IPtr<IJsonObject> v) -> IPtr<IJsonObject> {
    if (!partial) {
      TSkip r = SkipWs(path, p);
      if (r == TSkip::Bad || p < n) return nullptr;
    }
    return v;
  };

  const TJsonType kind = This->GetDataType();
  IPtr<IJsonObject> parent, cur, holder;
  TSelector sel;
  bool selecting = true;

  if (peek() == '(' && kind == stMethod) {
    // A path on a method value may start with its call.
    cur = This;
    selecting = false;
  } else {
    while (peek() == '(') ++p;
    unsigned char c = peek();
    if (c == '"' || c == '\'' || c == '[' || c == '{') return TJsonObject::ParseString(path.substr(p), strict, partial);
    bool digit = c >= '0' && c <= '9';
    if (digit || c == '-') {
      if (kind == stArray) {
        // A leading number on an array is an item index; the rest of the path is ignored.
        size_t stop = 0;
        IPtr<IJsonObject> num = ParseValuePrefix(path.substr(p), strict, "", stop);
        if (!num || !num->IsType(stInt) || num->AsInteger() < 0 || num->AsInteger() > INT32_MAX) return nullptr;
        int32_t idx = int32_t(num->AsInteger());
        TJsonArray* a = This->AsArray();
        if (putValue) {
          a->PutO(idx, put);
          return a->GetO(idx);
        }
        if (del) return a->Delete(idx);
        IPtr<IJsonObject> item = a->GetO(idx);
        if (!item && create) {
          a->PutO(idx, TJsonObject::Create(dt));
          item = a->GetO(idx);
        }
        if (callMethod && item && item->IsType(stMethod)) {
          bool ok;
          IPtr<IJsonObject> r = CallMethod(item, This, put, ok);
          return ok ? r : nullptr;
        }
        return item;
      }
      if (!(kind == stObject && digit)) return TJsonObject::ParseString(path.substr(p), strict, partial);
    } else if (IsKeywordLiteral(path, p)) {
      return TJsonObject::ParseString(path.substr(p), strict, partial);
    }
    parent = This;
    sel.kind = TSelector::Name;
    sel.name = ReadName(path, p);
  }

  for (;;) {
    if (selecting) {
      const unsigned char d = peek();
      const bool ends = !(d == '.' || d == '[' || d == '(');
      const TJsonType pk = parent->GetDataType();
      if (pk == stObject && sel.kind == TSelector::Name) {
        TJsonTableString* t = parent->AsObject();
        cur = t->GetO(sel.name);
        if (d == '.' || d == '[') {
          TJsonType need = d == '.' ? stObject : stArray;
          if (!cur && create) {
            cur = TJsonObject::Create(need);
            t->PutO(sel.name, cur);
          }
          if (!cur || !cur->IsType(need)) return nullptr;
        } else if (ends) {
          if (putValue) {
            t->PutO(sel.name, put);
            cur = t->GetO(sel.name);
          } else if (del) {
            cur = t->Delete(sel.name);
          } else if (!cur && create) {
            t->PutO(sel.name, TJsonObject::Create(dt));
            cur = t->GetO(sel.name);
          }
        }
      } else if (pk == stArray && sel.kind == TSelector::Index) {
        TJsonArray* a = parent->AsArray();
        cur = a->GetO(sel.index);
        if (d == '.' || d == '[') {
          TJsonType need = d == '.' ? stObject : stArray;
          if (!cur && create) {
            // A new object goes at the index the path names; a new array is appended at
            // the end of the array, as a list of lists is filled one list at a time.
            cur = TJsonObject::Create(need);
            if (d == '.') {
              a->PutO(sel.index, cur);
              if (a->GetO(sel.index) != cur) return nullptr;
            } else {
              a->Add(cur);
            }
          }
          if (!cur || !cur->IsType(need)) return nullptr;
        } else if (ends) {
          if (putValue) {
            a->PutO(sel.index, put);
            cur = a->GetO(sel.index);
          } else if (del) {
            cur = a->Delete(sel.index);
          } else if (!cur && create) {
            a->PutO(sel.index, TJsonObject::Create(dt));
            cur = a->GetO(sel.index);
          }
        }
      } else if (pk == stArray && sel.kind == TSelector::Last) {
        TJsonArray* a = parent->AsArray();
        cur = a->Length() > 0 ? a->GetO(a->Length() - 1) : nullptr;
        if (d == '.' || d == '[') {
          TJsonType need = d == '.' ? stObject : stArray;
          if (putValue || (!cur && create)) {
            cur = TJsonObject::Create(need);
            a->Add(cur);
          }
          if (!cur || !cur->IsType(need)) return nullptr;
        } else if (ends) {
          if (putValue) {
            a->Add(put);
            cur = put;
          } else if (del) {
            cur = a->Delete(a->Length() - 1);
          } else if (!cur && create) {
            cur = TJsonObject::Create(dt);
            a->Add(cur);
          }
        }
      } else {
        return nullptr;
      }
      holder = parent;
    }

    while (peek() == '(') {
      ++p;
      IPtr<IJsonObject> params;
      if (!ReadArguments(path, p, strict, params)) return nullptr;
      bool ok;
      cur = CallMethod(cur, holder, params, ok);
      if (!ok) return nullptr;
      holder = nullptr;
    }

    const unsigned char d = peek();
    if (d == '.') {
      ++p;
      sel.kind = TSelector::Name;
      sel.name = ReadName(path, p);
    } else if (d == '[') {
      ++p;
      if (!ReadIndex(path, p, strict, sel)) return nullptr;
    } else {
      if (callMethod && cur && cur->IsType(stMethod)) {
        bool ok;
        IPtr<IJsonObject> r = CallMethod(cur, holder, put, ok);
        if (!ok) return nullptr;
        return finish(r);
      }
      return finish(cur);
    }
    if (!cur) return nullptr;
    parent = cur;
    selecting = true;
  }
}
