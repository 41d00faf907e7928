// JSON values and their containers: construction, conversions, the member tree, the item
// array and the whole-value operations (Clear, Pack, Clone, Merge, Compare).
#include "json/jsonobject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <locale.h>
#include <stdlib.h>
#include <limits>
#include <new>

#include "json/JsonInternal.h"

namespace {

// While a value's children are released, the children of those that die with them are
// collected here instead of being released inside their parent's destructor, so freeing
// a deep tree takes no deep recursion.
thread_local std::vector<IPtr<IJsonObject>>* tReleaseQueue = nullptr;

// The kinds that Compare treats as numbers; a Boolean takes part as 1 or 0 through AsInteger and
// AsDouble.
bool IsNumericKind(TJsonType t) { return t == stBoolean || t == stDouble || t == stCurrency || t == stInt; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Helpers

namespace json_detail {

// Orders texts by their UTF-16 code units and gives 0 only for identical bytes. The member tree
// relies on this to keep different names apart.
int CompareUnits(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  bool ascii = true;
  for (char c : a) ascii &= static_cast<unsigned char>(c) < 0x80;
  for (char c : b) ascii &= static_cast<unsigned char>(c) < 0x80;
  // For 7-bit text the byte order and the code unit order agree, so nothing is converted. They
  // part beyond the basic plane: U+10000 starts with the unit D800 and sorts before U+FF01,
  // although its first byte F0 is above EF.
  if (ascii) return a.compare(b) < 0 ? -1 : 1;
  std::u16string ua, ub;
  ForEachUnit(a, [&](char16_t u) { ua.push_back(u); });
  ForEachUnit(b, [&](char16_t u) { ub.push_back(u); });
  int r = ua.compare(ub);
  if (r != 0) return r < 0 ? -1 : 1;
  // Different malformed bytes can read as the same units, in which case the bytes decide.
  return a.compare(b) < 0 ? -1 : 1;
}

// Accepts spaces around the number and a leading plus. On failure out is left as it was, so
// callers must look at the result before using it.
bool TextToDouble(std::string_view s, double& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty()) return false;
  std::string_view body = s;
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return false;
  // Only decimal text: no hexadecimal floats, no "inf" or "nan" words.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The whole text must be used up, so 12-3 and 1.2.3 are refused although they begin with a
  // number.
  if (r.ptr != body.data() + body.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero (or a denormal): the C library tells which.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l needs a terminated text, hence the copy. The fixed C locale keeps the point as the
    // decimal sign whatever locale the process has set; 1e999 becomes infinity here.
    std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, cLocale);
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

int64_t RoundToInt64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, so the test catches the first value that no longer fits. The
  // cast at the end is undefined for such values and for NaN, so they must all be sorted out
  // before it.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return int64_t(std::nearbyint(v));
}

IPtr<IJsonObject> NumberValue(std::string_view t) {
  size_t i = 0, n = t.size();
  bool neg = false;
  if (i < n && t[i] == '-') {
    neg = true;
    ++i;
  }
  size_t intStart = i;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  size_t intDigits = i - intStart;
  bool point = false;
  size_t fracStart = i, fracDigits = 0;
  if (i < n && t[i] == '.') {
    point = true;
    fracStart = ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    fracDigits = i - fracStart;
  }
  // The point needs a digit on at least one side: 1. and .5 pass, a lone point does not.
  if (intDigits + fracDigits == 0) return nullptr;
  bool exponent = false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t expStart = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == expStart) return nullptr;
  }
  if (i != n) return nullptr;

  if (!point && !exponent) {
    // Even 18 nines stay below 2^63, so no overflow test is needed. Longer digit runs go through
    // TryStrToInt64, since some of them still fit.
    if (intDigits <= 18) {
      // Always within the 64-bit range.
      int64_t v = 0;
      for (size_t k = intStart; k < n; ++k) v = v * 10 + (t[k] - '0');
      return TJsonObject::Create(neg ? -v : v);
    }
    int64_t v;
    if (TryStrToInt64(t, v)) return TJsonObject::Create(v);
    // Beyond the 64-bit range: the nearest double rather than a wrong integer.
  } else if (point && !exponent && fracDigits <= 4) {
    // Currency: the digits without the point, scaled to ten-thousandths.
    uint64_t v = 0;
    bool overflow = false;
    // A negative amount may reach one step further, to 2^63 instead of 2^63 - 1, so that the
    // lowest raw value can be read exactly.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
    auto addDigit = [&](char c) {
      uint64_t d = uint64_t(c - '0');
      // Tests before multiplying, so v cannot pass the limit. After an overflow the loops stop and
      // the token is read as a double below.
      if (v > (limit - d) / 10) overflow = true;
      else v = v * 10 + d;
    };
    for (size_t k = intStart; k < intStart + intDigits && !overflow; ++k) addDigit(t[k]);
    for (size_t k = fracStart; k < fracStart + fracDigits && !overflow; ++k) addDigit(t[k]);
    // Fills up to four decimals: 1.5 has gathered 15 so far and takes three zeros, which gives the
    // raw value 15000.
    for (size_t k = fracDigits; k < 4 && !overflow; ++k) addDigit('0');
    if (!overflow) return TJsonObject::CreateCurrency(Currency::FromRaw(neg ? int64_t(0 - v) : int64_t(v)));
  }
  double d = 0;
  // The token is plain decimal text here; only a result out of range needs the care of
  // the general conversion.
  auto r = std::from_chars(t.data(), t.data() + n, d, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == t.data() + n) return TJsonObject::Create(d);
  if (!TextToDouble(t, d)) return nullptr;
  return TJsonObject::Create(d);
}

}  // namespace json_detail

using namespace json_detail;

// Raw counts ten-thousandths, so 1.5 is stored as 15000. Through RoundToInt64 an amount out of
// range stops at the 64-bit limit and NaN becomes 0.
Currency Currency::FromDouble(double value) { return FromRaw(RoundToInt64(value * 10000.0)); }

// A nil reference stands for JSON null, so it matches stNull and no other type.
bool IsJsonType(const IPtr<IJsonObject>& value, TJsonType type) {
  return value ? value->IsType(type) : type == stNull;
}

TJsonType JsonTypeOf(const IPtr<IJsonObject>& value) { return value ? value->GetDataType() : stNull; }

IPtr<IJsonObject> ParseJSONText(std::string_view text) { return TJsonObject::ParseString(text, false, true); }

// ---------------------------------------------------------------------------------------
// TJsonObject: construction and destruction

TJsonObject::TJsonObject(TJsonType type) : FDataType(type) {
  // Table, array, text and method are constructed in place inside FP, so the destructor must
  // destroy them by hand. FO.o and FO.a merely point into that storage and must not be deleted.
  switch (type) {
    case stObject: FO.o = new (&FP.t) TJsonTableString(); break;
    case stArray: FO.a = new (&FP.a) TJsonArray(); break;
    case stString: new (&FP.s) std::string(); break;
    case stMethod: new (&FP.m) TJsonMethod(); break;
    default: break;
  }
}
TJsonObject::TJsonObject(bool value) : FDataType(stBoolean) { FO.b = value; }
TJsonObject::TJsonObject(int64_t value) : FDataType(stInt) { FO.i = value; }
TJsonObject::TJsonObject(double value) : FDataType(stDouble) { FO.d = value; }
TJsonObject::TJsonObject(Currency value) : FDataType(stCurrency) { FO.i = value.Raw; }
TJsonObject::TJsonObject(std::string value) : FDataType(stString) { new (&FP.s) std::string(std::move(value)); }
TJsonObject::TJsonObject(TJsonMethod value) : FDataType(stMethod) { new (&FP.m) TJsonMethod(std::move(value)); }

// FDataType tells which member of FP is alive. It must therefore stay as construction set it, or
// the wrong destructor would run.
TJsonObject::~TJsonObject() {
  switch (FDataType) {
    case stString: FP.s.~basic_string(); return;
    case stMethod: FP.m.~TJsonMethod(); return;
    case stObject:
    case stArray: break;
    default: return;
  }
  // Inside the release of an outer value: hand the children to its queue.
  if (std::vector<IPtr<IJsonObject>>* queue = tReleaseQueue) {
    if (FDataType == stObject) {
      FP.t.ReleaseInto(*queue);
      FP.t.~TJsonTableString();
    } else {
      queue->insert(queue->end(), std::make_move_iterator(FP.a.FArray.begin()),
                    std::make_move_iterator(FP.a.FArray.end()));
      FP.a.~TJsonArray();
    }
    return;
  }
  std::vector<IPtr<IJsonObject>> children;
  if (FDataType == stObject) {
    FP.t.ReleaseInto(children);
    FP.t.~TJsonTableString();
  } else {
    children.swap(FP.a.FArray);
    FP.a.~TJsonArray();
  }
  // From here on a container destroyed on this thread adds its children to this vector instead of
  // starting a loop of its own, so the recursion stays one level deep.
  tReleaseQueue = &children;
  while (!children.empty()) {
    // The reference is taken out of the vector before it is released, because the release can push
    // new children and move the vector's storage.
    IPtr<IJsonObject> last = std::move(children.back());
    children.pop_back();
    last = nullptr;  // may queue the children of the value it frees
  }
  // Must be reset before the vector goes out of scope, or the next container to die on this thread
  // would write into it.
  tReleaseQueue = nullptr;
}

namespace {
// A new value, counted by the returned reference. The constructors hand out no references,
// so the count of 1 that construction starts with becomes that reference directly.
template <class... A>
IPtr<IJsonObject> MakeValue(A&&... args) {
  return IPtr<IJsonObject>::Attach(new TJsonObject(std::forward<A>(args)...));
}
}  // namespace

IPtr<IJsonObject> TJsonObject::Create(TJsonType type) { return MakeValue(type); }
IPtr<IJsonObject> TJsonObject::Create(bool value) { return MakeValue(value); }
IPtr<IJsonObject> TJsonObject::Create(int64_t value) { return MakeValue(value); }
IPtr<IJsonObject> TJsonObject::Create(double value) { return MakeValue(value); }
IPtr<IJsonObject> TJsonObject::CreateCurrency(Currency value) { return MakeValue(value); }
IPtr<IJsonObject> TJsonObject::Create(std::string_view value) { return MakeValue(std::string(value)); }
IPtr<IJsonObject> TJsonObject::Create(TJsonMethod value) { return MakeValue(std::move(value)); }

TJsonEnumerator TJsonObject::GetEnumerator() { return TJsonEnumerator(Self()); }

// ---------------------------------------------------------------------------------------
// Conversions

bool TJsonObject::AsBoolean() {
  switch (FDataType) {
    case stBoolean: return FO.b;
    case stDouble: return FO.d != 0;
    case stCurrency:
    case stInt: return FO.i != 0;
    // Any text that is not empty is true, including the texts 0 and false.
    case stString: return !FP.s.empty();
    case stObject:
    case stArray:
    case stMethod: return true;
    default: return false;
  }
}

int64_t TJsonObject::AsInteger() {
  switch (FDataType) {
    case stBoolean: return FO.b ? 1 : 0;
    case stDouble: return RoundToInt64(FO.d);
    case stCurrency: {
      // Ten-thousandths to the nearest whole, ties to even.
      int64_t q = FO.i / 10000, r = FO.i % 10000;
      // Division truncates toward zero and the remainder keeps the sign: 25000 has q = 2, which is
      // even, and stays 2; 35000 has q = 3 and becomes 4; -35000 becomes -4.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case stInt: return FO.i;
    case stString: {
      int64_t v;
      // Text that TryStrToInt64 refuses reads as 0, so the caller cannot tell it from a real zero.
      return TryStrToInt64(FP.s, v) ? v : 0;
    }
    default: return 0;
  }
}

double TJsonObject::AsDouble() {
  switch (FDataType) {
    case stBoolean: return FO.b ? 1 : 0;
    case stDouble: return FO.d;
    case stCurrency: return Currency::FromRaw(FO.i).ToDouble();
    case stInt: return double(FO.i);
    case stString: {
      double v;
      return TextToDouble(FP.s, v) ? v : 0;
    }
    default: return 0;
  }
}

Currency TJsonObject::AsCurrency() {
  switch (FDataType) {
    case stBoolean: return Currency::FromRaw(FO.b ? 10000 : 0);
    case stDouble: return Currency::FromDouble(FO.d);
    case stCurrency: return Currency::FromRaw(FO.i);
    case stInt: {
      // Clamping before the multiplication keeps the product within 64 bits; the largest whole
      // amount is 922337203685477.
      constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 10000;
      return Currency::FromRaw(std::clamp(FO.i, -limit, limit) * 10000);
    }
    case stString: {
      double v;
      return TextToDouble(FP.s, v) ? Currency::FromDouble(v) : Currency();
    }
    default: return Currency();
  }
}

std::string TJsonObject::AsString() {
  switch (FDataType) {
    case stNull:
    case stMethod: return std::string();
    case stString: return FP.s;
    // Other kinds read as their compact, unescaped JSON text, so a currency of 1.50 gives 1.5.
    // This is also the text that Compare uses for a number against a string.
    default: return AsJSon(false, false);
  }
}

// The pointer leads into this value and is good only while the value lives. For other kinds it is
// nullptr.
TJsonArray* TJsonObject::AsArray() { return FDataType == stArray ? FO.a : nullptr; }
TJsonTableString* TJsonObject::AsObject() { return FDataType == stObject ? FO.o : nullptr; }
TJsonMethod TJsonObject::AsMethod() { return FDataType == stMethod ? FP.m : TJsonMethod(); }

// ---------------------------------------------------------------------------------------
// Whole-value operations

void TJsonObject::Clear(bool all) {
  // A container reached again through a cycle returns at once, because its flag stays raised until
  // its children are done.
  if (FProcessing) return;
  TNestingGuard guard;
  // At the depth limit the container is still emptied, but its children are dropped without being
  // cleared themselves.
  if (guard.TooDeep()) all = false;
  TProcessingScope processing(FProcessing);
  switch (FDataType) {
    case stBoolean: FO.b = false; break;
    case stDouble: FO.d = 0; break;
    case stCurrency:
    case stInt: FO.i = 0; break;
    case stString: FP.s.clear(); break;
    case stMethod: FP.m = nullptr; break;
    case stObject: FO.o->Clear(all); break;
    case stArray: FO.a->Clear(all); break;
    default: break;
  }
}

void TJsonObject::Pack(bool all) {
  if (FProcessing) return;
  TNestingGuard guard;
  // As in Clear, the limit only stops the descent: nils are removed at this level, and the
  // children stay unpacked.
  if (guard.TooDeep()) all = false;
  TProcessingScope processing(FProcessing);
  if (FDataType == stObject) FO.o->Pack(all);
  if (FDataType == stArray) FO.a->Pack(all);
}

namespace {
// Shared by Clone and Merge, whose result would be incomplete if they stopped quietly, unlike
// Clear and Pack.
[[noreturn]] void RaiseTooDeep() {
  throw EJsonTooDeep(Format(LoadResString("JSON-Wert ist tiefer als %d Ebenen verschachtelt"), JsonMaxNesting));
}
}  // namespace

IPtr<IJsonObject> TJsonObject::Clone() {
  switch (FDataType) {
    case stNull: return Create(stNull);
    case stBoolean: return Create(FO.b);
    case stDouble: return Create(FO.d);
    case stCurrency: return CreateCurrency(Currency::FromRaw(FO.i));
    case stInt: return Create(FO.i);
    case stString: return Create(std::string_view(FP.s));
    case stMethod: return Create(FP.m);
    default: break;
  }
  // A container met again inside its own clone (it contains itself) is cloned as nil. A
  // tree nested too deeply has no whole clone: a copy without its deep part would pass
  // for the whole.
  TNestingGuard guard;
  if (FProcessing) return nullptr;
  if (guard.TooDeep()) RaiseTooDeep();
  TProcessingScope processing(FProcessing);
  IPtr<IJsonObject> r = Create(FDataType);
  if (FDataType == stObject) {
    TJsonTableString* dst = r->AsObject();
    TJsonAvlIterator it(FO.o);
    while (it.MoveNext()) {
      TJsonAvlEntry* e = it.GetIter();
      // A nil member is copied as a name with a nil value, so the clone has the same names as the
      // source.
      dst->PutO(e->Name(), e->Value() ? e->Value()->Clone() : nullptr);
    }
  } else {
    TJsonArray* dst = r->AsArray();
    for (int32_t i = 0; i < FO.a->Length(); ++i) {
      IPtr<IJsonObject> item = FO.a->GetO(i);
      // Nil items are added as well, so the items after them keep their index.
      dst->Add(item ? item->Clone() : IPtr<IJsonObject>());
    }
  }
  return r;
}

void TJsonObject::Merge(const IPtr<IJsonObject>& value, bool reference) {
  // Values of different kinds are not merged, and nothing is reported. After this test value can
  // be nil only if this value is of type stNull, and that type returns from the switch without
  // touching it.
  if (!IsJsonType(value, FDataType)) return;
  switch (FDataType) {
    case stBoolean: FO.b = value->AsBoolean(); return;
    case stDouble: FO.d = value->AsDouble(); return;
    case stCurrency: FO.i = value->AsCurrency().Raw; return;
    case stInt: FO.i = value->AsInteger(); return;
    case stString: FP.s = value->AsString(); return;
    case stMethod: FP.m = value->AsMethod(); return;
    case stObject:
    case stArray: break;
    default: return;
  }
  // A container merged into itself through a cycle is not entered twice; a tree nested
  // too deeply is not merged as if its deep part were not there.
  TNestingGuard guard;
  if (FProcessing) return;
  if (guard.TooDeep()) RaiseTooDeep();
  TProcessingScope processing(FProcessing);
  // Equal kinds merge into the own object, which keeps its identity for other holders. Otherwise
  // the other side's value takes its place, shared when reference is true and cloned when not. The
  // nested call passes false, so deeper levels clone. A nil on the other side replaces the own
  // value.
  auto mergeOne = [&](const IPtr<IJsonObject>& own, const IPtr<IJsonObject>& other) -> IPtr<IJsonObject> {
    if (own && other && own->GetDataType() == other->GetDataType()) {
      own->Merge(other, false);
      return own;
    }
    if (!other) return nullptr;
    return reference ? other : other->Clone();
  };
  if (FDataType == stObject) {
    // Walk a snapshot of the other's members: merging a value into itself changes the table.
    std::vector<std::pair<std::string, IPtr<IJsonObject>>> members;
    TJsonAvlIterator it(value->AsObject());
    while (it.MoveNext()) members.emplace_back(it.GetIter()->Name(), it.GetIter()->Value());
    for (auto& [name, other] : members) {
      IPtr<IJsonObject> own = FO.o->GetO(name);
      IPtr<IJsonObject> merged = mergeOne(own, other);
      // Writes back only what was replaced. The second test adds a name that is new here even when
      // its value is nil, a case in which merged and own are equal.
      if (merged != own || !own) FO.o->PutO(name, merged);
    }
  } else {
    TJsonArray* src = value->AsArray();
    // Items beyond the other array's length stay as they are: merging [1] into [5,6] gives [1,6].
    int32_t n = src->Length();
    for (int32_t i = 0; i < n; ++i) {
      IPtr<IJsonObject> own = FO.a->GetO(i);
      IPtr<IJsonObject> merged = mergeOne(own, src->GetO(i));
      if (merged != own || !own) FO.a->PutO(i, merged);
    }
  }
}

void TJsonObject::Merge(std::string_view text) {
  // A text that yields no value leaves this one unchanged. The freshly parsed tree is needed by
  // nobody else, so its values are taken over by reference instead of being cloned.
  IPtr<IJsonObject> v = ParseJSONText(text);
  if (v) Merge(v, true);
}

// Numbers compare by value and strings by text. The result is cpError where there is no order,
// which covers nil, null, methods and containers on either side.
TJsonCompareResult TJsonObject::Compare(const IPtr<IJsonObject>& value) {
  if (!value) return cpError;
  TJsonType l = FDataType, r = value->GetDataType();
  auto fromDiff = [](double d) { return d < 0 ? cpLess : d != 0 ? cpGreat : cpEqu; };
  auto byText = [&]() {
    // Text order also holds for a number against a string: the integer 9 against the string 10
    // gives cpGreat, since the character 9 is above 1.
    int c = CompareUnits(AsString(), value->AsString());
    return c < 0 ? cpLess : c > 0 ? cpGreat : cpEqu;
  };
  if (IsNumericKind(l)) {
    if (IsNumericKind(r)) {
      // Integers and Booleans are compared as 64-bit values, because as doubles 9007199254740993
      // and 9007199254740992 would look equal.
      bool exact = (l == stInt || l == stBoolean) && (r == stInt || r == stBoolean);
      if (exact) {
        int64_t a = AsInteger(), b = value->AsInteger();
        return a < b ? cpLess : a > b ? cpGreat : cpEqu;
      }
      return fromDiff(AsDouble() - value->AsDouble());
    }
    if (r == stString) return byText();
    return cpError;
  }
  if (l == stString && (IsNumericKind(r) || r == stString)) return byText();
  return cpError;
}

TJsonCompareResult TJsonObject::Compare(std::string_view text) { return Compare(ParseJSONText(text)); }

// ---------------------------------------------------------------------------------------
// Path operations (evaluated by JsonEvalPath)

IPtr<IJsonObject> TJsonObject::GetO(std::string_view path) {
  // The typed getters below come through here and turn nil into the zero or empty value of their
  // type, so a path without a value and a stored zero look alike to their callers.
  return JsonEvalPath(Self(), path, false, true, {}, nullptr, stNull);
}
void TJsonObject::PutO(std::string_view path, const IPtr<IJsonObject>& value) {
  // Most typed setters wrap their argument in a new JSON value and end up here; PutM and PutN call
  // JsonEvalPath themselves, with other flags.
  JsonEvalPath(Self(), path, true, false, {foCreatePath, foPutValue}, value, stNull);
}
bool TJsonObject::GetB(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsBoolean() : false;
}
void TJsonObject::PutB(std::string_view path, bool value) { PutO(path, Create(value)); }
int64_t TJsonObject::GetI(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsInteger() : 0;
}
void TJsonObject::PutI(std::string_view path, int64_t value) { PutO(path, Create(value)); }
double TJsonObject::GetD(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsDouble() : 0;
}
void TJsonObject::PutD(std::string_view path, double value) { PutO(path, Create(value)); }
Currency TJsonObject::GetC(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsCurrency() : Currency();
}
void TJsonObject::PutC(std::string_view path, Currency value) { PutO(path, CreateCurrency(value)); }
std::string TJsonObject::GetS(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsString() : std::string();
}
void TJsonObject::PutS(std::string_view path, std::string_view value) { PutO(path, Create(value)); }
TJsonMethod TJsonObject::GetM(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  return v ? v->AsMethod() : TJsonMethod();
}
void TJsonObject::PutM(std::string_view path, TJsonMethod value) {
  JsonEvalPath(Self(), path, false, true, {foCreatePath, foPutValue}, Create(std::move(value)), stNull);
}
TJsonArray* TJsonObject::GetA(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  if (!v) return nullptr;
  // The array lives as long as the tree that holds it. A value that nothing else holds (a
  // literal such as GetA('[1]')) dies on return, so its array is not handed out.
  if (auto* imp = dynamic_cast<TInterfaceImp*>(v.get()); imp && imp->RefCount() <= 1) return nullptr;
  return v->AsArray();
}
IPtr<IJsonObject> TJsonObject::GetN(std::string_view path) {
  IPtr<IJsonObject> v = GetO(path);
  // The null made for a path without a value is not put into the tree, so a change to it does not
  // show there.
  return v ? v : Create(stNull);
}
void TJsonObject::PutN(std::string_view path, const IPtr<IJsonObject>& value) {
  JsonEvalPath(Self(), path, false, true, {foCreatePath, foPutValue}, value ? value : Create(stNull), stNull);
}
IPtr<IJsonObject> TJsonObject::ForcePath(std::string_view path, TJsonType dataType) {
  return JsonEvalPath(Self(), path, false, true, {foCreatePath}, nullptr, dataType);
}
IPtr<IJsonObject> TJsonObject::Delete(std::string_view path) {
  return JsonEvalPath(Self(), path, false, true, {foDelete}, nullptr, stNull);
}
IPtr<IJsonObject> TJsonObject::call(std::string_view path, const IPtr<IJsonObject>& params) {
  return JsonEvalPath(Self(), path, false, true, {foCallMethod}, params, stNull);
}
IPtr<IJsonObject> TJsonObject::call(std::string_view path, std::string_view paramsText) {
  return call(path, ParseJSONText(paramsText));
}

// Replaces each section between the separators by GetS of the path inside it. With braces as
// separators, x = 1 and y = 2, the template {x}-{y} gives 1-2. Inserted text is not scanned again,
// so separators inside a value do no harm, and a path without a value adds nothing.
std::string TJsonObject::Format(std::string_view templ, char beginSep, char endSep) {
  std::string out;
  size_t i = 0;
  while (i < templ.size()) {
    size_t b = templ.find(beginSep, i);
    if (b == std::string_view::npos) {
      out.append(templ.substr(i));
      break;
    }
    out.append(templ.substr(i, b - i));
    // The search starts behind the opening separator, so both separators may be the same
    // character.
    size_t e = templ.find(endSep, b + 1);
    if (e == std::string_view::npos) break;  // an unclosed section ends the text
    out += GetS(templ.substr(b + 1, e - b - 1));
    i = e + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// TJsonArray

// The item block is allocated with the first item and starts small: most arrays of a
// document hold a handful of items, and many small blocks are far cheaper to allocate and
// free than many blocks of 32.
TJsonArray::TJsonArray() = default;
TJsonArray::~TJsonArray() = default;

void TJsonArray::Grow(size_t minCapacity) {
  // Capacity at least doubles and starts at 4, so single adds run through 4, 8 and 16 and cost
  // constant time on average.
  if (minCapacity <= FArray.capacity()) return;
  FArray.reserve(std::max({FArray.capacity() * 2, minCapacity, size_t(4)}));
}

int32_t TJsonArray::Add(const IPtr<IJsonObject>& value) {
  Grow(FArray.size() + 1);
  FArray.push_back(value);
  return int32_t(FArray.size() - 1);
}
int32_t TJsonArray::Add(IPtr<IJsonObject>&& value) {
  Grow(FArray.size() + 1);
  FArray.push_back(std::move(value));
  return int32_t(FArray.size() - 1);
}
int32_t TJsonArray::Add(int64_t value) { return Add(TJsonObject::Create(value)); }
int32_t TJsonArray::Add(std::string_view value) { return Add(TJsonObject::Create(value)); }
int32_t TJsonArray::Add(bool value) { return Add(TJsonObject::Create(value)); }
int32_t TJsonArray::Add(double value) { return Add(TJsonObject::Create(value)); }
int32_t TJsonArray::AddC(Currency value) { return Add(TJsonObject::CreateCurrency(value)); }

void TJsonArray::PutO(int32_t index, const IPtr<IJsonObject>& value) {
  if (index < 0) return;
  // Writing past the end lengthens the array and leaves nil in the gap: index 3 in an array of 2
  // makes it 4 long, with item 2 nil.
  if (size_t(index) >= FArray.size()) {
    if (index >= MaxLength) return;  // no giant block of nils for one far index
    Grow(size_t(index) + 1);
    FArray.resize(size_t(index) + 1);
  }
  FArray[size_t(index)] = value;
}
void TJsonArray::PutB(int32_t index, bool value) { PutO(index, TJsonObject::Create(value)); }
void TJsonArray::PutI(int32_t index, int64_t value) { PutO(index, TJsonObject::Create(value)); }
void TJsonArray::PutD(int32_t index, double value) { PutO(index, TJsonObject::Create(value)); }
void TJsonArray::PutC(int32_t index, Currency value) { PutO(index, TJsonObject::CreateCurrency(value)); }
void TJsonArray::PutS(int32_t index, std::string_view value) { PutO(index, TJsonObject::Create(value)); }
void TJsonArray::PutM(int32_t index, TJsonMethod value) { PutO(index, TJsonObject::Create(std::move(value))); }
void TJsonArray::PutN(int32_t index, const IPtr<IJsonObject>& value) {
  PutO(index, value ? value : TJsonObject::Create(stNull));
}

IPtr<IJsonObject> TJsonArray::GetO(int32_t index) const {
  // An index out of range reads as nil instead of failing, and the typed getters make their zero
  // or empty value of it.
  if (index < 0 || size_t(index) >= FArray.size()) return nullptr;
  return FArray[size_t(index)];
}
IPtr<IJsonObject> TJsonArray::GetN(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v : TJsonObject::Create(stNull);
}
bool TJsonArray::GetB(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsBoolean() : false;
}
int64_t TJsonArray::GetI(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsInteger() : 0;
}
double TJsonArray::GetD(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsDouble() : 0;
}
Currency TJsonArray::GetC(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsCurrency() : Currency();
}
std::string TJsonArray::GetS(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsString() : std::string();
}
TJsonMethod TJsonArray::GetM(int32_t index) const {
  IPtr<IJsonObject> v = GetO(index);
  return v ? v->AsMethod() : TJsonMethod();
}

void TJsonArray::Insert(int32_t index, const IPtr<IJsonObject>& value) {
  if (index < 0) return;
  if (size_t(index) >= FArray.size()) {
    // There is nothing to shift past the end, so PutO takes over: inserting at the length appends,
    // and a larger index leaves nils between, within the limit that PutO sets.
    PutO(index, value);
    return;
  }
  Grow(FArray.size() + 1);
  FArray.insert(FArray.begin() + index, value);
}

IPtr<IJsonObject> TJsonArray::Delete(int32_t index) {
  if (index < 0 || size_t(index) >= FArray.size()) return nullptr;
  // Moving the reference out hands the array's own hold on the item to the caller, so erase cannot
  // release the item.
  IPtr<IJsonObject> r = std::move(FArray[size_t(index)]);
  FArray.erase(FArray.begin() + index);
  return r;
}

void TJsonArray::Clear(bool all) {
  if (all)
    for (auto& item : FArray)
      if (item) item->Clear(true);
  // Items are released after the array is emptied, so a released item that reaches back
  // into this array finds it consistent.
  std::vector<IPtr<IJsonObject>> old;
  // The reserve gives FArray an empty block of its former capacity after the swap, so refilling it
  // needs no new growth.
  old.reserve(FArray.capacity());
  old.swap(FArray);
  old.clear();
}

void TJsonArray::Pack(bool all) {
  // Keeps the order and closes the gaps: [nil, 1, nil, 2] becomes [1, 2]. Indexes taken before the
  // call may therefore no longer fit.
  std::vector<IPtr<IJsonObject>> kept;
  kept.reserve(FArray.capacity());
  for (auto& item : FArray)
    if (item) kept.push_back(item);
  FArray.swap(kept);
  if (all)
    for (auto& item : FArray) item->Pack(true);
}

// ---------------------------------------------------------------------------------------
// Member tree

TJsonAvlEntry::TJsonAvlEntry(std::string_view name, IPtr<IJsonObject> value)
    : FHash(Hash(name)), FName(name), FPtr(std::move(value)) {}

// Hashes the UTF-16 units of the name. In 7-bit text each byte is its own unit, so the first loop
// is enough; at the first higher byte its result is dropped and the hash starts again from units.
// The sum wraps at 32 bits. The name a gives 0x61 + 0x9E370001 = 0x9E370062.
uint32_t TJsonAvlEntry::Hash(std::string_view name) {
  uint32_t h = 0;
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    h = h * 129u + uint32_t(static_cast<unsigned char>(c)) + 0x9E370001u;
  }
  if (ascii) return h;
  h = 0;
  ForEachUnit(name, [&](char16_t u) { h = h * 129u + uint32_t(u) + 0x9E370001u; });
  return h;
}

namespace {
using E = TJsonAvlEntry;
}

// The tree's rebalancing works on heights; the member order depends on the keys alone.
struct TJsonAvlOps {
  // An empty subtree counts as 0, so that Update gives an entry without children the height 1.
  static int H(const E* e) { return e ? e->FHeight : 0; }
  static void Update(E* e) { e->FHeight = int8_t(1 + std::max(H(e->FLt), H(e->FGt))); }
  static E* RotateRight(E* y) {
    E* x = y->FLt;
    y->FLt = x->FGt;
    x->FGt = y;
    // After the turn y hangs below x, so its height has to be renewed first; that of x is computed
    // from it.
    Update(y);
    Update(x);
    return x;
  }
  static E* RotateLeft(E* x) {
    E* y = x->FGt;
    x->FGt = y->FLt;
    y->FLt = x;
    Update(x);
    Update(y);
    return y;
  }
  static E* Balance(E* n) {
    Update(n);
    // Positive when the earlier side is higher. A difference of one is allowed; at two a rotation
    // puts it right, for example with heights 3 and 1.
    int bf = H(n->FLt) - H(n->FGt);
    if (bf > 1) {
      // When the inner grandchild is the higher one, a single rotation would only move the excess
      // to the other side, so the child is rotated outward first.
      if (H(n->FLt->FLt) < H(n->FLt->FGt)) n->FLt = RotateLeft(n->FLt);
      return RotateRight(n);
    }
    if (bf < -1) {
      if (H(n->FGt->FGt) < H(n->FGt->FLt)) n->FGt = RotateRight(n->FGt);
      return RotateLeft(n);
    }
    return n;
  }
  // Returns the root of the changed subtree, which the caller must store, since a rotation may put
  // another entry on top. If the name is already there, existing is set, e is not linked and the
  // shape stays as it was.
  static E* Insert(E* n, E* e, E*& existing) {
    if (!n) return e;
    int c = TJsonAvlTree::CompareKeyToEntry(e->FHash, e->FName, n);
    if (c < 0)
      n->FLt = Insert(n->FLt, e, existing);
    else if (c > 0)
      n->FGt = Insert(n->FGt, e, existing);
    else {
      existing = n;
      return n;
    }
    return existing ? n : Balance(n);
  }
  // Unlinks the earliest entry of a subtree that must not be empty, hands it out through min and
  // returns the rest, rebalanced on the way back up.
  static E* RemoveMin(E* n, E*& min) {
    if (!n->FLt) {
      min = n;
      return n->FGt;
    }
    n->FLt = RemoveMin(n->FLt, min);
    return Balance(n);
  }
  static E* Remove(E* n, uint32_t hash, std::string_view name, E*& removed) {
    if (!n) return nullptr;
    int c = TJsonAvlTree::CompareKeyToEntry(hash, name, n);
    if (c < 0) {
      n->FLt = Remove(n->FLt, hash, name, removed);
    } else if (c > 0) {
      n->FGt = Remove(n->FGt, hash, name, removed);
    } else {
      removed = n;
      E* lt = n->FLt;
      E* gt = n->FGt;
      // Cuts the entry loose so that it leaves alone, while its subtrees stay in the tree.
      n->FLt = n->FGt = nullptr;
      if (!lt) return gt;
      if (!gt) return lt;
      // With two subtrees, the earliest entry of the later one moves into the gap: it comes after
      // all of lt and before all that remains of gt, so the order holds.
      E* min = nullptr;
      E* rest = RemoveMin(gt, min);
      min->FLt = lt;
      min->FGt = rest;
      return Balance(min);
    }
    return removed ? Balance(n) : n;
  }
  static void Collect(E* n, std::vector<E*>& out) {
    // Iterative, so that freeing does not depend on the tree's shape.
    std::vector<E*> stack;
    if (n) stack.push_back(n);
    while (!stack.empty()) {
      E* e = stack.back();
      stack.pop_back();
      // The entries do not come out in key order, which makes no difference to deleting them.
      if (e->FLt) stack.push_back(e->FLt);
      if (e->FGt) stack.push_back(e->FGt);
      out.push_back(e);
    }
  }
};

int TJsonAvlTree::CompareKeyToEntry(uint32_t hash, std::string_view name, const TJsonAvlEntry* entry) {
  // The name decides only between equal hashes, so a walk over the members follows neither the
  // alphabet nor the order of insertion. Insert, Remove, FindEntry and Search all depend on this
  // one order.
  if (hash != entry->FHash) return hash > entry->FHash ? -1 : 1;  // larger hashes first
  return CompareUnits(name, entry->FName);
}

// In this destructor a call reaches this class's own DeleteEntry. That is why ~TJsonTableString
// clears the tree itself beforehand, while its own version still applies.
TJsonAvlTree::~TJsonAvlTree() { ClearTree(false); }

TJsonAvlEntry* TJsonAvlTree::FindEntry(std::string_view name, uint8_t searchTypes) const {
  uint32_t hash = TJsonAvlEntry::Hash(name);
  // These remember the last entry at which the search turned to the later or the earlier side. For
  // a name that is not in the tree they end up as its nearest neighbours.
  TJsonAvlEntry* less = nullptr;
  TJsonAvlEntry* greater = nullptr;
  TJsonAvlEntry* n = FRoot;
  while (n) {
    int c = CompareKeyToEntry(hash, name, n);
    if (c == 0) {
      // The flags can be combined: an exact hit comes first, then the earlier neighbour, then the
      // later one.
      if (searchTypes & TJsonAvlIterator::stEQual) return n;
      // Without an exact search, the neighbours of the entry itself.
      if (searchTypes & TJsonAvlIterator::stLess) {
        if (n->FLt) {
          // The nearest earlier entry is the last one of the earlier subtree. Without such a
          // subtree it is the ancestor noted on the way down.
          TJsonAvlEntry* m = n->FLt;
          while (m->FGt) m = m->FGt;
          return m;
        }
        return less;
      }
      if (searchTypes & TJsonAvlIterator::stGreater) {
        if (n->FGt) {
          TJsonAvlEntry* m = n->FGt;
          while (m->FLt) m = m->FLt;
          return m;
        }
        return greater;
      }
      return nullptr;
    }
    if (c < 0) {
      greater = n;
      n = n->FLt;
    } else {
      less = n;
      n = n->FGt;
    }
  }
  if (searchTypes & TJsonAvlIterator::stLess) return less;
  if (searchTypes & TJsonAvlIterator::stGreater) return greater;
  return nullptr;
}

// Takes over the entry: it is either linked into the tree or deleted before the return. The caller
// must go on with the returned pointer, as its own may be dead.
TJsonAvlEntry* TJsonAvlTree::InsertEntry(TJsonAvlEntry* entry) {
  TJsonAvlEntry* existing = nullptr;
  FRoot = TJsonAvlOps::Insert(FRoot, entry, existing);
  if (!existing) {
    ++FCount;
    return entry;
  }
  // Same name: the member keeps its place and takes the new value; the new entry leaves
  // with the old value.
  std::swap(existing->FPtr, entry->FPtr);
  DeleteEntry(entry, false);
  return existing;
}

// The entry returned is out of the tree and belongs to the caller, who has to delete it, as
// TJsonTableString::Delete does. An unknown name gives nullptr and leaves the count alone.
TJsonAvlEntry* TJsonAvlTree::RemoveEntry(std::string_view name) {
  TJsonAvlEntry* removed = nullptr;
  FRoot = TJsonAvlOps::Remove(FRoot, TJsonAvlEntry::Hash(name), name, removed);
  if (removed) --FCount;
  return removed;
}

void TJsonAvlTree::DeleteEntry(TJsonAvlEntry* entry, bool /*all*/) { delete entry; }

void TJsonAvlTree::ClearTree(bool all) {
  // The entries are gathered and the tree is set empty before the first one is deleted. Releasing
  // a value can lead back into this table, which must then look empty and not half freed.
  std::vector<TJsonAvlEntry*> entries;
  TJsonAvlOps::Collect(FRoot, entries);
  FRoot = nullptr;
  FCount = 0;
  for (TJsonAvlEntry* e : entries) DeleteEntry(e, all);
}

// ---------------------------------------------------------------------------------------
// TJsonTableString

TJsonTableString::~TJsonTableString() { ClearTree(false); }

void TJsonTableString::DeleteEntry(TJsonAvlEntry* entry, bool all) {
  // Clears the value itself and not just this reference, so anyone else who holds the value finds
  // it emptied too.
  if (all && entry->FPtr) entry->FPtr->Clear(true);
  entry->FPtr = nullptr;
  delete entry;
}

void TJsonTableString::PutO(std::string_view name, const IPtr<IJsonObject>& value) {
  InsertEntry(new TJsonAvlEntry(name, value));
}
void TJsonTableString::PutO(std::string_view name, IPtr<IJsonObject>&& value) {
  InsertEntry(new TJsonAvlEntry(name, std::move(value)));
}

void TJsonTableString::ReleaseInto(std::vector<IPtr<IJsonObject>>& values) {
  const size_t needed = values.size() + size_t(FCount);
  // Several tables may add to the same vector in turn. Growing it at least twofold avoids copying
  // the whole queue again for each of them.
  if (needed > values.capacity()) values.reserve(std::max(needed, values.capacity() * 2));
  // Each step either frees the root, which has no earlier-key child, or rotates that
  // child up: no stack, whatever the shape.
  TJsonAvlEntry* n = FRoot;
  while (n) {
    if (TJsonAvlEntry* lt = n->FLt) {
      // A right rotation that leaves the heights alone, because the tree is being taken apart and
      // will not be balanced again. The values come out in key order.
      n->FLt = lt->FGt;
      lt->FGt = n;
      n = lt;
    } else {
      TJsonAvlEntry* next = n->FGt;
      values.push_back(std::move(n->FPtr));
      delete n;
      n = next;
    }
  }
  FRoot = nullptr;
  FCount = 0;
}
void TJsonTableString::PutB(std::string_view name, bool value) { PutO(name, TJsonObject::Create(value)); }
void TJsonTableString::PutI(std::string_view name, int64_t value) { PutO(name, TJsonObject::Create(value)); }
void TJsonTableString::PutD(std::string_view name, double value) { PutO(name, TJsonObject::Create(value)); }
void TJsonTableString::PutC(std::string_view name, Currency value) {
  PutO(name, TJsonObject::CreateCurrency(value));
}
void TJsonTableString::PutS(std::string_view name, std::string_view value) {
  PutO(name, TJsonObject::Create(value));
}
void TJsonTableString::PutM(std::string_view name, TJsonMethod value) {
  PutO(name, TJsonObject::Create(std::move(value)));
}
void TJsonTableString::PutN(std::string_view name, const IPtr<IJsonObject>& value) {
  PutO(name, value ? value : TJsonObject::Create(stNull));
}

IPtr<IJsonObject> TJsonTableString::GetO(std::string_view name) const {
  TJsonAvlEntry* e = FindEntry(name);
  return e ? e->FPtr : nullptr;
}
IPtr<IJsonObject> TJsonTableString::GetN(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v : TJsonObject::Create(stNull);
}
bool TJsonTableString::GetB(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsBoolean() : false;
}
int64_t TJsonTableString::GetI(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsInteger() : 0;
}
double TJsonTableString::GetD(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsDouble() : 0;
}
Currency TJsonTableString::GetC(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsCurrency() : Currency();
}
std::string TJsonTableString::GetS(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsString() : std::string();
}
TJsonMethod TJsonTableString::GetM(std::string_view name) const {
  IPtr<IJsonObject> v = GetO(name);
  return v ? v->AsMethod() : TJsonMethod();
}

// Tells a member whose value is nil, which gives true, from a missing one, which gives false; GetO
// returns nil for both.
bool TJsonTableString::Find(std::string_view name, IPtr<IJsonObject>& value) const {
  TJsonAvlEntry* e = FindEntry(name);
  value = e ? e->FPtr : nullptr;
  return e != nullptr;
}

IPtr<IJsonObject> TJsonTableString::Delete(std::string_view name) {
  TJsonAvlEntry* e = RemoveEntry(name);
  if (!e) return nullptr;
  // The value is moved out before its entry is deleted, so the table's hold on it passes to the
  // caller.
  IPtr<IJsonObject> v = std::move(e->FPtr);
  delete e;
  return v;
}

// Names come in tree order, as the values do in GetValues, so equal indexes belong together as
// long as the table does not change between the two calls.
IPtr<IJsonObject> TJsonTableString::GetNames() const {
  IPtr<IJsonObject> r = TJsonObject::Create(stArray);
  TJsonAvlIterator it(this);
  while (it.MoveNext()) r->AsArray()->Add(std::string_view(it.GetIter()->Name()));
  return r;
}

IPtr<IJsonObject> TJsonTableString::GetValues() const {
  IPtr<IJsonObject> r = TJsonObject::Create(stArray);
  TJsonAvlIterator it(this);
  while (it.MoveNext()) r->AsArray()->Add(it.GetIter()->Value());
  return r;
}

void TJsonTableString::Clear(bool all) { ClearTree(all); }

void TJsonTableString::Pack(bool all) {
  // The names are only noted during the walk and deleted after it, since the iterator keeps
  // pointers to entries that a Delete would free or move within the tree.
  std::vector<std::string> nilNames;
  std::vector<IPtr<IJsonObject>> kept;
  TJsonAvlIterator it(this);
  while (it.MoveNext()) {
    if (it.GetIter()->Value())
      kept.push_back(it.GetIter()->Value());
    else
      nilNames.push_back(it.GetIter()->Name());
  }
  for (const std::string& n : nilNames) Delete(n);
  if (all)
    for (auto& v : kept) v->Pack(true);
}

// ---------------------------------------------------------------------------------------
// Iterators

bool TJsonAvlIterator::Search(std::string_view name, uint8_t searchTypes) {
  FDepth = 0;
  FStarted = true;
  // Finds the target first and then goes down again to record the path to it, which Next and Prior
  // need for climbing back.
  TJsonAvlEntry* target = FTree->FindEntry(name, searchTypes);
  if (!target) return false;
  TJsonAvlEntry* n = FTree->FRoot;
  while (n && FDepth < MaxPath) {
    Push(n);
    if (n == target) return true;
    // Steers by the key of the target and not by name, because a neighbour found by a less or
    // greater search has a different key.
    int c = TJsonAvlTree::CompareKeyToEntry(target->KeyHash(), target->Name(), n);
    n = c < 0 ? n->FLt : n->FGt;
  }
  FDepth = 0;
  return false;
}

void TJsonAvlIterator::First() {
  FDepth = 0;
  FStarted = true;
  // Records the path down to the earliest entry. The last entry on the path is the current one,
  // and an empty tree leaves the depth at 0, which means no entry.
  for (TJsonAvlEntry* n = FTree->FRoot; n; n = n->FLt) Push(n);
}

void TJsonAvlIterator::Last() {
  FDepth = 0;
  FStarted = true;
  for (TJsonAvlEntry* n = FTree->FRoot; n; n = n->FGt) Push(n);
}

void TJsonAvlIterator::Next() {
  if (!FDepth) return;
  TJsonAvlEntry* cur = FPath[FDepth - 1];
  // With a later subtree, the next entry is the earliest one in it, and the current entry stays on
  // the path for the climb back.
  if (cur->FGt) {
    for (TJsonAvlEntry* n = cur->FGt; n; n = n->FLt) Push(n);
    return;
  }
  // Otherwise it climbs for as long as it comes from the later side; the ancestor where that ends
  // is next. If none is left the depth is 0, and further calls change nothing.
  --FDepth;
  while (FDepth && FPath[FDepth - 1]->FGt == cur) cur = FPath[--FDepth];
}

// The mirror image of Next: the last entry of the earlier subtree, or else the first ancestor
// reached from its later side.
void TJsonAvlIterator::Prior() {
  if (!FDepth) return;
  TJsonAvlEntry* cur = FPath[FDepth - 1];
  if (cur->FLt) {
    for (TJsonAvlEntry* n = cur->FLt; n; n = n->FGt) Push(n);
    return;
  }
  --FDepth;
  while (FDepth && FPath[FDepth - 1]->FLt == cur) cur = FPath[--FDepth];
}

// The first call goes to the first entry. Search also counts as a start, so a call after it moves
// on to the entry behind the one found. Past the end it keeps returning false.
bool TJsonAvlIterator::MoveNext() {
  if (!FStarted)
    First();
  else
    Next();
  return FDepth != 0;
}

// Holds a reference, so the value outlives the walk. An object is walked through the tree
// iterator, whose path points at entries, so members must not be added or removed meanwhile.
TJsonEnumerator::TJsonEnumerator(IPtr<IJsonObject> obj) : FObj(std::move(obj)) {
  if (FObj && FObj->IsType(stObject)) FObjEnum = std::make_unique<TJsonAvlIterator>(FObj->AsObject());
}

bool TJsonEnumerator::MoveNext() {
  if (!FObj) return false;
  if (FObjEnum) return FObjEnum->MoveNext();
  if (FObj->IsType(stArray)) {
    // The length is read again at every step, so items appended during the walk are visited too.
    ++FCount;
    return FCount < FObj->AsArray()->Length();
  }
  return false;
}

IPtr<IJsonObject> TJsonEnumerator::GetCurrent() const {
  if (FObjEnum) {
    TJsonAvlEntry* e = FObjEnum->GetIter();
    return e ? e->Value() : nullptr;
  }
  if (FObj && FObj->IsType(stArray)) return FObj->AsArray()->GetO(FCount);
  return nullptr;
}

bool FirstMember(const IPtr<IJsonObject>& value, TJsonObjectIter& iter) {
  iter.key.clear();
  iter.val = nullptr;
  if (!value || !value->IsType(stObject)) return false;
  // Frees the iterator of an earlier walk, so iter.Ite must be either null or such an iterator
  // when a walk begins.
  delete iter.Ite;
  iter.Ite = new TJsonAvlIterator(value->AsObject());
  iter.Ite->First();
  TJsonAvlEntry* e = iter.Ite->GetIter();
  if (!e) return false;
  iter.key = e->Name();
  iter.val = e->Value();
  return true;
}

bool NextMember(TJsonObjectIter& iter) {
  if (!iter.Ite) return false;
  iter.Ite->Next();
  TJsonAvlEntry* e = iter.Ite->GetIter();
  // At the end the key and value are emptied but the iterator stays allocated until EndMemberWalk
  // or the next FirstMember on an object.
  if (!e) {
    iter.key.clear();
    iter.val = nullptr;
    return false;
  }
  iter.key = e->Name();
  iter.val = e->Value();
  return true;
}

// Can be called after a finished walk or one left early, and a second call does nothing more
// because the pointer is null by then. The key keeps its last text.
void EndMemberWalk(TJsonObjectIter& iter) {
  delete iter.Ite;
  iter.Ite = nullptr;
  iter.val = nullptr;
}
