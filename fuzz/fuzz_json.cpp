// Fuzzes the JSON parser, the stream reader and path access. The first byte picks the
// mode; every value that parses must write valid JSON that parses back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/Classes.h"
#include "json/jsonobject.h"

namespace fuzz_json {

namespace {

// A strict RFC 8259 check of the writer's output (which nests no deeper than the writer
// writes, so the recursion stays bounded).
class TValidator {
 public:
  explicit TValidator(std::string_view s) : FText(s) {}
  // Value never skips blanks itself, so its callers do. The final position test rejects anything
  // left after the first value, as in "1 2".
  bool Valid() {
    Ws();
    if (!Value(0)) return false;
    Ws();
    return FPos == FText.size();
  }

 private:
  bool Value(int depth) {
    // Each nested container passes depth + 1, so this limit bounds the recursion; deeper text
    // counts as invalid.
    if (depth > JsonMaxNesting + 1 || FPos >= FText.size()) return false;
    char c = FText[FPos];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    // Word moves FPos only on a match, so the three can be tried in turn from the same position.
    return Word("true") || Word("false") || Word("null");
  }
  bool Object(int depth) {
    ++FPos;
    Ws();
    if (Eat('}')) return true;
    for (;;) {
      Ws();
      // String steps over its first character without looking at it, so the quote has to be tested
      // before the call.
      if (FPos >= FText.size() || FText[FPos] != '"' || !String()) return false;
      Ws();
      if (!Eat(':')) return false;
      Ws();
      if (!Value(depth + 1)) return false;
      Ws();
      if (Eat('}')) return true;
      // After a comma the loop demands another member, which makes {"a":1,} fail at the closing
      // brace.
      if (!Eat(',')) return false;
    }
  }
  bool Array(int depth) {
    ++FPos;
    Ws();
    if (Eat(']')) return true;
    for (;;) {
      Ws();
      if (!Value(depth + 1)) return false;
      Ws();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }
  bool String() {
    ++FPos;
    while (FPos < FText.size()) {
      // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters
      // below.
      unsigned char c = static_cast<unsigned char>(FText[FPos++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (FPos >= FText.size()) return false;
        char e = FText[FPos++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i)
            if (FPos >= FText.size() || !isxdigit(static_cast<unsigned char>(FText[FPos++]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    Eat('-');
    // A leading zero stands alone: for "01" only the 0 is consumed, and the leftover 1 makes the
    // caller fail.
    if (Eat('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Eat('.') && !Digits()) return false;
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool Digits() {
    size_t s = FPos;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
    // At least one digit is required, which is what rejects "-", "1." and "1e".
    return FPos > s;
  }
  bool Word(std::string_view w) {
    if (FText.substr(FPos, w.size()) != w) return false;
    FPos += w.size();
    return true;
  }
  bool Eat(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  void Ws() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
      ++FPos;
  }
  // Only a view: the string passed in must outlive the validator.
  std::string_view FText;
  size_t FPos = 0;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Needs a non-null value. The compact text is the reference: it must be pure ASCII, and both
// output forms must parse back to a tree that writes it again.
void RoundTrip(const IPtr<IJsonObject>& v) {
  std::string compact = v->AsJSon(false, true);
  Check(TValidator(compact).Valid());
  for (char c : compact) Check(static_cast<unsigned char>(c) < 0x80);
  IPtr<IJsonObject> again = TJsonObject::ParseString(compact, true, false);
  if (!again) {
    // Only a tree built by path puts can nest deeper than the parser reads.
    TJsonTokenizer tok(true);
    // ParseString gave only null, so the text is tokenized again just to learn the error; any
    // error but the depth one aborts.
    tok.FeedText(compact, true);
    Check(tok.Err() == teDepth);
    return;
  }
  Check(again->AsJSon(false, true) == compact);

  std::string raw = v->AsJSon(true, false);
  Check(TValidator(raw).Valid());
  IPtr<IJsonObject> fromRaw = TJsonObject::ParseString(raw, true, false);
  Check(fromRaw && fromRaw->AsJSon(false, true) == compact);
  // The size computed for the same flags must match the written length to the byte.
  Check(v->CalcSize(false, true) == int64_t(compact.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The bits overlap: 13 gives 6 % 3 = 0, so a string parse, with strict on from bit 0 and the
  // third argument true from bit 3.
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool strict = mode & 1;
  switch ((mode >> 1) % 3) {
    case 0: {
      if (IPtr<IJsonObject> v = TJsonObject::ParseString(text, strict, (mode & 8) != 0)) RoundTrip(v);
      break;
    }
    case 1: {
      TMemoryStream s;
      s.WriteBuffer(text.data(), int64_t(text.size()));
      // Writing left the position at the end; without the rewind the parser would find nothing to
      // read.
      s.SetPosition(0);
      if (IPtr<IJsonObject> v = TJsonObject::ParseStream(s, strict)) RoundTrip(v);
      break;
    }
    default: {
      // A document, a line feed, then a path used for every kind of access.
      size_t nl = text.find('\n');
      // With no line feed, nl is npos: the whole text is the document and the path stays empty.
      std::string_view doc = text.substr(0, nl);
      std::string_view path = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      // Far indexes make long arrays of nils that are slow to write over and over here.
      int digits = 0;
      for (char c : path) {
        // Counts consecutive digits, so "1234.5678" passes while "12345" ends the run.
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 4) return 0;
      }
      IPtr<IJsonObject> v = ParseJSONText(doc);
      // Text that doesn't parse still exercises the path calls, on an empty object.
      if (!v) v = TJsonObject::Create(stObject);
      v->GetO(path);
      v->GetS(path);
      v->Format(path);
      IPtr<IJsonObject> w = v->Clone();
      if (!w) break;
      // The changes go to the clone, which is checked after them and again once v is merged in.
      w->PutI(path, 7);
      w->ForcePath(path, stArray);
      w->Delete(path);
      w->call(path, "[1,2]");
      RoundTrip(w);
      w->Merge(v);
      RoundTrip(w);
      break;
    }
  }
  return 0;
}

}  // namespace fuzz_json
