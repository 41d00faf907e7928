/*
 * Converts C++ values to JSON trees and back, driven by TRttiType descriptors that give a value's
 * kind, storage and fields. ToJson and FromJson check their pointers and start the recursive Walk
 * and Read, which look first for a handler registered for the exact descriptor and otherwise
 * switch on the kind. Records and class instances pass through FieldsToJson and ReadFields, which
 * go back into Walk or Read for the fields. While writing, the caller's index lets a repeated
 * instance share one JSON object, and FWalking stops cycles. Classes have to be registered before
 * DynamicClass can pick a derived descriptor or FindClass can resolve a name.
 */
#include "json/JsonRtti.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/EncodingTools.h"
#include "json/JsonInternal.h"

using enum TRttiKind;

namespace {

TRttiType MakeType(TRttiKind kind, const char* name) {
  TRttiType t;
  t.Kind = kind;
  t.Name = name;
  return t;
}

// Widens by sign or by zero according to the storage type: the byte 0xFF gives -1 as otSByte and
// 255 as otUByte. The default branch treats the value as unsigned 32-bit.
int64_t LoadOrd(TOrdType ot, const void* p) {
  switch (ot) {
    case otSByte: return *static_cast<const int8_t*>(p);
    case otUByte: return *static_cast<const uint8_t*>(p);
    case otSWord: return *static_cast<const int16_t*>(p);
    case otUWord: return *static_cast<const uint16_t*>(p);
    case otSLong: return *static_cast<const int32_t*>(p);
    default: return *static_cast<const uint32_t*>(p);
  }
}

// The casts keep just the low bits, so 300 stored as otUByte becomes 44. For integers and
// enumerations Read compares with OrdLimit before it calls this.
void StoreOrd(TOrdType ot, void* p, int64_t v) {
  switch (ot) {
    case otSByte: *static_cast<int8_t*>(p) = int8_t(v); break;
    case otUByte: *static_cast<uint8_t*>(p) = uint8_t(v); break;
    case otSWord: *static_cast<int16_t*>(p) = int16_t(v); break;
    case otUWord: *static_cast<uint16_t*>(p) = uint16_t(v); break;
    case otSLong: *static_cast<int32_t*>(p) = int32_t(v); break;
    default: *static_cast<uint32_t*>(p) = uint32_t(v); break;
  }
}

// The result is 64 bits wide so that the unsigned 32-bit maximum, 4294967295, can be compared with
// signed values without wrapping.
int64_t OrdLimit(TOrdType ot, bool max) {
  switch (ot) {
    case otSByte: return max ? INT8_MAX : INT8_MIN;
    case otUByte: return max ? UINT8_MAX : 0;
    case otSWord: return max ? INT16_MAX : INT16_MIN;
    case otUWord: return max ? UINT16_MAX : 0;
    case otSLong: return max ? INT32_MAX : INT32_MIN;
    default: return max ? int64_t(UINT32_MAX) : 0;
  }
}

// A whole text holding a decimal integer that fits 64 bits.
bool TextToInt64(const std::string& s, int64_t& v) {
  // strtoll would skip leading blanks, and for an empty text it returns 0 with the end pointer on
  // the terminator, which the check below would accept. Both are refused here first.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* e = nullptr;
  long long r = std::strtoll(s.c_str(), &e, 10);
  // A character left at e means trailing text ("12x") or no digits at all ("-").
  if (errno || !e || *e) return false;
  v = r;
  return true;
}

// Returns the number of code points, not bytes, and hands back the first one; an empty text gives
// 0 for both. Read relies on a count of 1 to accept a text as a character.
size_t CodePoints(std::string_view s, char32_t& first) {
  size_t i = 0, n = 0;
  first = 0;
  while (i < s.size()) {
    char32_t cp;
    EncodingTools::DecodeUTF8(s, i, cp);
    if (n == 0) first = cp;
    ++n;
  }
  return n;
}

std::string CodePointToUTF8(char32_t cp) {
  std::string s;
  EncodingTools::AppendUTF8(s, cp);
  return s;
}

// The platform's text form of a local date-time under the program's format settings
// (short date yyyy-mm-dd, long time hh:nn:ss), whose fields may have one digit.
bool StrToDateTimeFallback(const std::string& s, TDateTime& out) {
  int y, mo, d, h = 0, mi = 0, sec = 0, n = 0;
  if (s.size() > 40) return false;
  // %n stores how many characters were consumed and does not add to the result, so 3 means that
  // year, month and day were all read.
  int got = std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n);
  if (got != 3) return false;
  size_t rest = size_t(n);
  if (rest < s.size()) {
    int m = 0;
    if (s[rest] != ' ') return false;
    // The second %n overwrites m only when seconds were read. For "2024-1-5 7:30" rest is 8 and m
    // stays 5, which adds up to the 13 characters of the text. With a trailing ":" the sum is
    // still 13 but the size is 14, so the text is refused.
    got = std::sscanf(s.c_str() + rest, " %2d:%2d%n:%2d%n", &h, &mi, &m, &sec, &m);
    if (got < 2 || rest + size_t(m) != s.size()) return false;
  }
  static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is tested before it indexes md, so a month of 0 or 13 never reads outside the table.
  // The leap condition adds 1 to February: day 29 passes for 2024 and fails for 2023 and 1900.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > md[mo - 1] + (mo == 2 && leap) || h > 23 || mi > 59 || sec > 59 ||
      h < 0 || mi < 0 || sec < 0)
    return false;
  int64_t ms = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400000 + (h * 3600 + mi * 60 + sec) * 1000LL;
  out = UnixMsToDateTime(ms);
  return true;
}

bool IsNil(const IPtr<IJsonObject>& j) { return !j || j->IsType(stNull); }

}  // namespace

// One descriptor is made on the first call and shared from then on. Its address matters as much as
// its content: the handler tables are keyed by pointer, so a second descriptor with equal fields
// would not find the Boolean handlers.
const TRttiType* RttiBoolean() {
  static const TRttiType t = [] {
    TRttiType r = MakeType(tkEnumeration, "Boolean");
    r.OrdType = otUByte;
    r.MaxValue = 1;
    r.Cpp = typeid(bool);
    return r;
  }();
  return &t;
}
const TRttiType* RttiDateTime() {
  static const TRttiType t = [] {
    TRttiType r = MakeType(tkFloat, "TDateTime");
    r.FloatType = ftDouble;
    return r;
  }();
  return &t;
}
const TRttiType* RttiGuid() {
  static const TRttiType t = [] {
    TRttiType r = MakeType(tkRecord, "TGUID");
    r.Cpp = typeid(TGUID);
    return r;
  }();
  return &t;
}
// Gives the same pointer for the same kind and name, so these descriptors too can be compared and
// looked up by address. The lock covers both the lookup and the creation, as calls may come from
// several threads; entries are not removed, so a returned pointer stays valid.
const TRttiType* RttiOpaque(TRttiKind kind, const char* name) {
  static std::mutex lock;
  static std::map<std::pair<int, std::string>, std::unique_ptr<TRttiType>> made;
  std::lock_guard<std::mutex> g(lock);
  auto& slot = made[{int(kind), name}];
  if (!slot) slot = std::make_unique<TRttiType>(MakeType(kind, name));
  return slot.get();
}
const TRttiType* RttiCurrency() {
  static const TRttiType t = [] {
    TRttiType r = MakeType(tkFloat, "Currency");
    r.FloatType = ftCurr;
    return r;
  }();
  return &t;
}
const TRttiType* RttiChar() {
  static const TRttiType t = MakeType(tkChar, "AnsiChar");
  return &t;
}
const TRttiType* RttiWideChar() {
  static const TRttiType t = MakeType(tkWChar, "WideChar");
  return &t;
}
const TRttiType* RttiString() {
  static const TRttiType t = MakeType(tkUString, "string");
  return &t;
}
const TRttiType* RttiVariant() {
  static const TRttiType t = MakeType(tkVariant, "Variant");
  return &t;
}
const TRttiType* RttiJsonInterface() {
  static const TRttiType t = MakeType(tkInterface, "IJsonObject");
  return &t;
}
const TRttiType* RttiClassRef() {
  static const TRttiType t = MakeType(tkClassRef, "TClass");
  return &t;
}
const TRttiType* RttiTObject() {
  static const TRttiType t = RttiClass<TObject>("System", "TObject", nullptr, {});
  return &t;
}

// ---------------------------------------------------------------------------------------
// GUID texts

std::string GuidToJsonText(const TGUID& g) {
  char buf[40];
  // The result has 36 characters in lower case without braces, grouped 8-4-4-4-12, so it fits the
  // buffer with its terminator.
  std::snprintf(buf, sizeof buf, "%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x", g.D1, g.D2, g.D3, g.D4[0], g.D4[1],
                g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

// Accepts the digits with or without dashes and with or without braces, and blanks around the
// whole. The result is built in r and copied at the very end, so a failed parse leaves g all zero.
bool ParseGuidText(std::string_view s, TGUID& g) {
  g = TGUID{};
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && (s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == ' ')) ++i;
  };
  // Reads exactly the given number of digits, in either case, and moves i past them; a shorter run
  // fails.
  auto hex = [&](int digits, uint64_t& v) {
    v = 0;
    for (int k = 0; k < digits; ++k, ++i) {
      if (i >= s.size()) return false;
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + uint64_t(d);
    }
    return true;
  };
  ws();
  bool brace = i < s.size() && s[i] == '{';
  if (brace) ++i;
  uint64_t v;
  TGUID r;
  if (!hex(8, v)) return false;
  r.D1 = uint32_t(v);
  // The character after the first eight digits settles the form for the whole text: either all
  // four dashes are present or none is. A mix such as a dash after D1 but not after D2 fails.
  bool dashes = i < s.size() && s[i] == '-';
  auto sep = [&] {
    if (dashes) {
      if (i >= s.size() || s[i] != '-') return false;
      ++i;
    }
    return true;
  };
  if (!sep() || !hex(4, v)) return false;
  r.D2 = uint16_t(v);
  if (!sep() || !hex(4, v)) return false;
  r.D3 = uint16_t(v);
  if (!sep()) return false;
  for (int k = 0; k < 8; ++k) {
    // The fourth dash stands after the first two bytes of D4, between the group of 4 digits and
    // the group of 12.
    if (k == 2 && !sep()) return false;
    if (!hex(2, v)) return false;
    r.D4[size_t(k)] = uint8_t(v);
  }
  ws();
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  ws();
  if (i != s.size()) return false;
  g = r;
  return true;
}

// ---------------------------------------------------------------------------------------
// The context

TJsonRttiContext::TJsonRttiContext() {
  // These handlers take the place of the switch on kind in Walk. Without them a Boolean would be
  // written as the number 0 or 1, a date as a floating-point number, and a GUID as an object with
  // no members, since its descriptor lists no fields.
  SerialToJson[RttiBoolean()] = [](TJsonRttiContext&, const TRttiType*, const void* v, const IPtr<IJsonObject>&) {
    return TJsonObject::Create(*static_cast<const bool*>(v));
  };
  SerialToJson[RttiDateTime()] = [](TJsonRttiContext&, const TRttiType*, const void* v, const IPtr<IJsonObject>&) {
    return TJsonObject::Create(DateTimeToJavaTime(*static_cast<const TDateTime*>(v)));
  };
  SerialToJson[RttiGuid()] = [](TJsonRttiContext&, const TRttiType*, const void* v, const IPtr<IJsonObject>&) {
    return TJsonObject::Create(GuidToJsonText(*static_cast<const TGUID*>(v)));
  };
  SerialFromJson[RttiBoolean()] = [](TJsonRttiContext& ctx, const IPtr<IJsonObject>& j, const TRttiType* t,
                                     void* v) -> bool {
    bool& b = *static_cast<bool*>(v);
    b = false;
    switch (JsonTypeOf(j)) {
      case stBoolean: b = j->AsBoolean(); return true;
      case stInt: b = j->AsInteger() != 0; return true;
      case stString: {
        // A text such as "true" or "1" is parsed and read again. FromJson starts again at depth 0,
        // but the recursion ends after one step because a text that parses to another string is
        // refused here.
        IPtr<IJsonObject> again = ParseJSONText(j->AsString());
        if (!again || again->IsType(stString)) return false;
        return ctx.FromJson(t, again, v);
      }
      default: return false;
    }
  };
  SerialFromJson[RttiDateTime()] = [](TJsonRttiContext&, const IPtr<IJsonObject>& j, const TRttiType*,
                                      void* v) -> bool {
    TDateTime& d = *static_cast<TDateTime*>(v);
    d = 0;
    // An integer is taken as Java time. A text is tried as ISO 8601 first and then in the looser
    // date-time form; if both fail, d keeps the 0 set above.
    if (IsJsonType(j, stInt)) {
      d = JavaTimeToDateTime(j->AsInteger());
      return true;
    }
    if (IsJsonType(j, stString)) {
      std::string s = j->AsString();
      int64_t java;
      if (ISO8601ToJavaTime(s, java)) {
        d = JavaTimeToDateTime(java);
        return true;
      }
      return StrToDateTimeFallback(s, d);
    }
    return false;
  };
  SerialFromJson[RttiGuid()] = [](TJsonRttiContext&, const IPtr<IJsonObject>& j, const TRttiType*, void* v) -> bool {
    TGUID& g = *static_cast<TGUID*>(v);
    g = TGUID{};
    // A missing or null value counts as the zero GUID and succeeds; an unparsable text fails.
    if (IsNil(j)) return true;
    if (j->IsType(stString)) return ParseGuidText(j->AsString(), g);
    return false;
  };
}

TJsonRttiContext::~TJsonRttiContext() = default;

// Fills two maps, by C++ type for DynamicClass and by "Unit.Name" for FindClass. Just the pointer
// is kept, so the descriptor must outlive the context. Registering the same type or name again
// replaces the earlier entry.
void TJsonRttiContext::RegisterClass(const TRttiType* type) {
  if (!type || type->Kind != tkClass) return;
  FClasses[type->Cpp] = type;
  FClassNames[type->UnitName + "." + type->Name] = type;
}

const TRttiType* TJsonRttiContext::FindClass(const std::string& qualifiedName) const {
  auto it = FClassNames.find(qualifiedName);
  return it == FClassNames.end() ? nullptr : it->second;
}

// Chooses the descriptor of the instance's run-time class, provided it is registered and has the
// declared one among its ancestors. Otherwise the declared descriptor is used, and fields added by
// an unregistered subclass are neither written nor read. The instance must not be null.
const TRttiType* TJsonRttiContext::DynamicClass(const TRttiType* declared, TObject* instance) const {
  auto it = FClasses.find(typeid(*instance));
  if (it == FClasses.end()) return declared;
  for (const TRttiType* t = it->second; t; t = t->Parent)
    if (t == declared) return it->second;
  return declared;
}

IPtr<IJsonObject> TJsonRttiContext::ToJson(const TRttiType* type, const void* value, const IPtr<IJsonObject>& index) {
  if (!type || !value) return nullptr;
  return Walk(type, value, index, 0);
}

IPtr<IJsonObject> TJsonRttiContext::FieldsToJson(const TRttiType* type, void* holder, const IPtr<IJsonObject>& index,
                                                 const IPtr<IJsonObject>& into, int depth) {
  // The chain is collected from the given type upwards and then walked backwards, so inherited
  // fields come before the type's own. The limit of 64 levels also ends the loop if the Parent
  // links formed a ring.
  std::vector<const TRttiType*> chain;
  for (const TRttiType* t = type; t && chain.size() < 64; t = t->Parent) chain.push_back(t);
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    for (const TRttiField& f : (*c)->Fields) {
      const TRttiType* ft = f.GetType();
      // A field without a type or an address is left out here, while ReadFields treats it as a
      // failure.
      if (!ft || !f.Address) continue;
      const void* addr = f.Address(holder);
      if (ft->Kind == tkClass && ft->Load) {
        // A reference back to an instance whose fields are being written: left out, as
        // the writer leaves out a value inside itself, so nothing holds itself.
        TObject* inst = ft->Load(addr);
        bool back = false;
        for (const void* w : FWalking) back = back || w == inst;
        if (inst && back) continue;
      }
      into->AsObject()->PutO(f.Name, Walk(ft, addr, index, depth + 1));
    }
  }
  return into;
}

IPtr<IJsonObject> TJsonRttiContext::Walk(const TRttiType* type, const void* value, const IPtr<IJsonObject>& index,
                                         int depth) {
  if (depth > JsonMaxNesting) return nullptr;
  // Handlers come before the switch on kind because a descriptor such as Boolean also has an
  // ordinary kind, which would write it differently.
  auto w = SerialToJson.find(type);
  if (w != SerialToJson.end()) return w->second(*this, type, value, index);
  // The field and item accessors take a mutable pointer; the walk itself just reads through it.
  void* mv = const_cast<void*>(value);
  switch (type->Kind) {
    case tkInteger:
    case tkEnumeration:
    case tkSet:
      // Enumerations are written as their ordinal number, not their name, and sets as the integer
      // their storage holds.
      return TJsonObject::Create(LoadOrd(type->OrdType, value));
    case tkInt64:
      return TJsonObject::Create(*static_cast<const int64_t*>(value));
    case tkFloat:
      switch (type->FloatType) {
        case ftSingle: return TJsonObject::Create(double(*static_cast<const float*>(value)));
        case ftDouble: return TJsonObject::Create(*static_cast<const double*>(value));
        case ftExtended: return TJsonObject::Create(double(*static_cast<const long double*>(value)));
        case ftComp: return TJsonObject::Create(*static_cast<const int64_t*>(value));
        case ftCurr: return TJsonObject::CreateCurrency(*static_cast<const Currency*>(value));
      }
      return nullptr;
    case tkChar:
      return TJsonObject::Create(CodePointToUTF8(EncodingTools::Windows1252ToChar(*static_cast<const uint8_t*>(value))));
    case tkWChar: {
      // A single UTF-16 unit from 0xD800 to 0xDFFF is half of a surrogate pair and no character by
      // itself, so it is written as U+FFFD.
      char16_t c = *static_cast<const char16_t*>(value);
      return TJsonObject::Create(CodePointToUTF8(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c));
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      return TJsonObject::Create(*static_cast<const std::string*>(value));
    case tkVariant:
      try {
        return VariantToJson(*static_cast<const TVariant*>(value));
      } catch (const Exception&) {
        return nullptr;  // a variant type without a JSON form
      }
    case tkClass: {
      if (!type->Load) return nullptr;
      TObject* inst = type->Load(value);
      if (!inst) return nullptr;
      for (const void* w : FWalking)
        if (w == inst) return nullptr;  // an item referring back to an instance in progress
      // The index maps an instance's address to its JSON object, so a second reference yields the
      // same object and not a copy. Entries remain after the walk; an index must therefore not be
      // reused once instances have been freed, because a new one at the same address would get the
      // old JSON.
      std::string key = std::to_string(reinterpret_cast<uintptr_t>(inst));
      if (IsJsonType(index, stObject)) {
        if (IPtr<IJsonObject> seen = index->AsObject()->GetO(key)) return seen;
      }
      IPtr<IJsonObject> obj = TJsonObject::Create(stObject);
      if (IsJsonType(index, stObject)) index->AsObject()->PutO(key, obj);
      FWalking.push_back(inst);
      // The instance must leave FWalking on an exception too; otherwise a later walk with this
      // context would take it for one still in progress and give nil.
      try {
        FieldsToJson(DynamicClass(type, inst), inst, index, obj, depth);
      } catch (...) {
        FWalking.pop_back();
        throw;
      }
      FWalking.pop_back();
      return obj;
    }
    case tkRecord:
      return FieldsToJson(type, mv, index, TJsonObject::Create(stObject), depth);
    case tkArray: {
      IPtr<IJsonObject> arr = TJsonObject::Create(stArray);
      if (!type->ElemType) return arr;
      for (size_t k = 0; k < type->ElemCount; ++k)
        arr->AsArray()->Add(Walk(type->ElemType, static_cast<const char*>(value) + k * type->ElemSize, index, depth + 1));
      return arr;
    }
    case tkDynArray: {
      IPtr<IJsonObject> arr = TJsonObject::Create(stArray);
      if (!type->ElemType || !type->DynLength) return arr;
      size_t n = type->DynLength(value);
      for (size_t k = 0; k < n; ++k) arr->AsArray()->Add(Walk(type->ElemType, type->DynItem(mv, k), index, depth + 1));
      return arr;
    }
    case tkInterface:
      // Hands out the very JSON object the field refers to, so a change made to it in the result
      // is also seen through the field.
      return *static_cast<const IPtr<IJsonObject>*>(value);
    case tkClassRef: {
      const TRttiType* c = static_cast<const TRttiClassRef*>(value)->Class;
      // Writes the "Unit.Name" form that RegisterClass uses as its key, so the text can be read
      // back once that class is registered.
      return c ? TJsonObject::Create(c->UnitName + "." + c->Name) : nullptr;
    }
    default:
      return nullptr;
  }
}

bool TJsonRttiContext::FromJson(const TRttiType* type, const IPtr<IJsonObject>& json, void* value) {
  if (!type || !value) return false;
  return Read(type, json, value, 0);
}

// The caller must have checked that json is an object. A missing member still goes to Read, so the
// field's kind decides: a null clears a string but fails for an integer. The first failure stops
// the loop, and fields read before it keep their new values.
bool TJsonRttiContext::ReadFields(const TRttiType* type, const IPtr<IJsonObject>& json, void* holder, int depth) {
  std::vector<const TRttiType*> chain;
  for (const TRttiType* t = type; t && chain.size() < 64; t = t->Parent) chain.push_back(t);
  for (auto c = chain.rbegin(); c != chain.rend(); ++c)
    for (const TRttiField& f : (*c)->Fields) {
      if (!f.GetType() || !f.Address) return false;
      if (!Read(f.GetType(), json->AsObject()->GetO(f.Name), f.Address(holder), depth + 1)) return false;
    }
  return true;
}

bool TJsonRttiContext::Read(const TRttiType* type, const IPtr<IJsonObject>& json, void* value, int depth) {
  if (!type || depth > JsonMaxNesting) return false;
  auto r = SerialFromJson.find(type);
  if (r != SerialFromJson.end()) return r->second(*this, json, type, value);
  TJsonType jt = JsonTypeOf(json);
  // A text that is itself JSON of another kind is read again.
  auto again = [&]() {
    // For an integer field the text "42" is parsed to the number 42 and read as that. A text that
    // parses to another string is refused, so quoted texts are not unwrapped layer by layer.
    IPtr<IJsonObject> v = ParseJSONText(json->AsString());
    return v && !v->IsType(stString) && Read(type, v, value, depth + 1);
  };
  switch (type->Kind) {
    case tkInteger:
    case tkEnumeration: {
      if (jt == stBoolean || jt == stInt) {
        int64_t v = json->AsInteger();
        // The accepted range is the overlap of the declared range and what the storage can hold.
        // With limits 0 and 9 in an unsigned byte, 10 is refused although it would fit. A MaxValue
        // below MinValue stands for no declared upper bound, and the storage limit is used alone.
        int64_t lo = std::max(type->MinValue, OrdLimit(type->OrdType, false));
        int64_t hi = type->MaxValue < type->MinValue ? OrdLimit(type->OrdType, true)
                                                     : std::min(type->MaxValue, OrdLimit(type->OrdType, true));
        if (v < lo || v > hi) return false;
        StoreOrd(type->OrdType, value, v);
        return true;
      }
      return jt == stString && again();
    }
    case tkSet: {
      int64_t v;
      // The order of the conditions matters: v has a value only after TextToInt64 succeeds, so the
      // range test must come last. A set given as text must fit a signed 32-bit integer.
      if (jt == stInt) {
        v = json->AsInteger();
      } else if (jt != stString || !TextToInt64(json->AsString(), v) || v < INT32_MIN || v > INT32_MAX) {
        return false;
      }
      StoreOrd(type->OrdType, value, v);
      return true;
    }
    case tkInt64: {
      int64_t v;
      // Text goes through TextToInt64 and not through again(), so it must be a plain decimal
      // number; "true", which a tkInteger accepts, is refused here.
      if (jt == stInt) {
        v = json->AsInteger();
      } else if (jt != stString || !TextToInt64(json->AsString(), v)) {
        return false;
      }
      *static_cast<int64_t*>(value) = v;
      return true;
    }
    case tkFloat:
      if (jt == stDouble || jt == stCurrency || jt == stInt) {
        switch (type->FloatType) {
          case ftSingle: *static_cast<float*>(value) = float(json->AsDouble()); break;
          case ftDouble: *static_cast<double*>(value) = json->AsDouble(); break;
          case ftExtended: *static_cast<long double*>(value) = json->AsDouble(); break;
          case ftComp: *static_cast<int64_t*>(value) = json->AsInteger(); break;
          case ftCurr: *static_cast<Currency*>(value) = json->AsCurrency(); break;
        }
        return true;
      }
      return jt == stString && again();
    case tkChar:
    case tkWChar: {
      if (jt != stString) return false;
      char32_t c;
      std::string s = json->AsString();
      // Exactly one code point is required, so both an empty text and "ab" fail, while a single
      // character of several UTF-8 bytes passes.
      if (CodePoints(s, c) != 1) return false;
      if (type->Kind == tkChar) {
        *static_cast<uint8_t*>(value) = EncodingTools::CharToWindows1252(c);
      } else {
        if (c > 0xFFFF) return false;  // two UTF-16 units
        *static_cast<char16_t*>(value) = char16_t(c);
      }
      return true;
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      if (jt == stNull) {
        static_cast<std::string*>(value)->clear();
        return true;
      }
      // Numbers and booleans are accepted and stored in their text form; objects and arrays are
      // refused.
      if (jt == stObject || jt == stArray) return false;
      *static_cast<std::string*>(value) = json->AsString();
      return true;
    case tkClass: {
      if (jt == stNull) {
        if (type->Store) type->Store(value, nullptr);
        return true;
      }
      if (jt != stObject || !type->Load || !type->Store) return false;
      // An instance already in the slot is filled in place, and its own run-time class decides
      // which fields are read. A new one is stored before its fields are read, so the slot already
      // holds it if one of them fails.
      TObject* inst = type->Load(value);
      if (!inst) {
        if (!type->NewInstance) return false;
        inst = type->NewInstance();
        type->Store(value, inst);
      }
      return ReadFields(DynamicClass(type, inst), json, inst, depth);
    }
    case tkRecord:
      return jt == stObject && ReadFields(type, json, value, depth);
    case tkArray: {
      if (jt != stArray || !type->ElemType) return false;
      TJsonArray* a = json->AsArray();
      // A fixed array cannot grow or shrink, so the JSON array must have exactly its length; this
      // is checked before an item is changed.
      if (size_t(a->Length()) != type->ElemCount) return false;
      for (size_t k = 0; k < type->ElemCount; ++k)
        if (!Read(type->ElemType, a->GetO(int32_t(k)), static_cast<char*>(value) + k * type->ElemSize, depth + 1))
          return false;
      return true;
    }
    case tkDynArray: {
      if (!type->ElemType || !type->DynResize) return false;
      if (jt == stNull) {
        type->DynResize(value, 0);
        return true;
      }
      if (jt != stArray) {
        // A single value is read as a list of one item, so 5 gives the same result as [5]. The
        // item must exist before DynItem can point to it, and it is removed again if the read
        // fails.
        type->DynResize(value, 1);
        if (Read(type->ElemType, json, type->DynItem(value, 0), depth + 1)) return true;
        type->DynResize(value, 0);
        return false;
      }
      TJsonArray* a = json->AsArray();
      // The list gets its full size first because the items are read in place. If one item fails
      // the list is emptied, so no half-read list remains.
      type->DynResize(value, size_t(a->Length()));
      for (int32_t k = 0; k < a->Length(); ++k)
        if (!Read(type->ElemType, a->GetO(k), type->DynItem(value, size_t(k)), depth + 1)) {
          type->DynResize(value, 0);
          return false;
        }
      return true;
    }
    // The field shares the given JSON object and does not copy it. A missing value becomes a JSON
    // null, so the field is not left without an object.
    case tkInterface:
      *static_cast<IPtr<IJsonObject>*>(value) = json ? json : TJsonObject::Create(stNull);
      return true;
    case tkClassRef: {
      if (jt != stString) return false;
      const TRttiType* c = FindClass(json->AsString());
      if (!c) return false;
      static_cast<TRttiClassRef*>(value)->Class = c;
      return true;
    }
    case tkVariant: {
      TVariant& v = *static_cast<TVariant*>(value);
      // The JSON kind picks the variant type, for example varInt64 for an integer. Null, objects
      // and arrays are refused and leave the variant as it was.
      switch (jt) {
        case stBoolean: v = TVariant::Of(varBoolean, json->AsBoolean()); return true;
        case stDouble: v = TVariant::OfDouble(varDouble, json->AsDouble()); return true;
        case stCurrency:
          v = TVariant();
          v.VType = varCurrency;
          v.Curr = json->AsCurrency();
          return true;
        case stInt: v = TVariant::Of(varInt64, json->AsInteger()); return true;
        case stString: v = TVariant::OfString(varUString, json->AsString()); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

// The slot is the address of the variable that holds the reference, not of the instance, as Walk
// loads the instance through it. Without a context a temporary one is used, which has the built-in
// handlers but no registered classes, so a derived instance is written with its declared fields
// alone. The new index limits the sharing of repeated instances to this call.
IPtr<IJsonObject> ObjectToJson(const TRttiType* declared, const void* slot, TJsonRttiContext* context) {
  std::unique_ptr<TJsonRttiContext> temp;
  if (!context) {
    temp = std::make_unique<TJsonRttiContext>();
    context = temp.get();
  }
  return context->ToJson(declared, slot, ParseJSONText("{}"));
}
