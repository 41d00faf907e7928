// Object marshalling: typed values of the program (object instances, records, arrays,
// scalars) to JSON values and back, walking type descriptors.
//
// C++ has no run-time list of a type's fields, so each class or record that takes part
// describes its fields beside its declaration: a TRttiType with the fields' names, their
// types and how to reach them (see RttiRecord, RttiClass and RttiField). A date-time
// field (TDateTime is a double) is declared with RttiDateTimeField so it is written as
// Java time. Types of the language (integers, floats, Boolean, characters, std::string,
// std::array, std::vector, TGUID, TVariant, IPtr<IJsonObject>) have built-in descriptors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/Guid.h"
#include "framework/InterfaceImp.h"
#include "json/JsonTimeZone.h"
#include "json/JsonVariant.h"
#include "json/jsonobject.h"

// Scoped: the raster library has a TRttiKind of its own for published properties.
enum class TRttiKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure
};
enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

struct TRttiType;

// A field: its declared name, its type, and where it lies in its holder (a record's
// storage, or an instance given as TObject*).
struct TRttiField {
  std::string Name;
  const TRttiType* Type = nullptr;
  // The type looked up on first use instead, so a class may hold fields of its own type.
  const TRttiType* (*TypeFn)() = nullptr;
  void* (*Address)(void* holder) = nullptr;
  const TRttiType* GetType() const { return Type ? Type : TypeFn ? TypeFn() : nullptr; }
};

// A class reference field holds this.
struct TRttiClassRef {
  const TRttiType* Class = nullptr;
};

struct TRttiType {
  TRttiKind Kind = TRttiKind::tkUnknown;
  std::string Name;
  std::string UnitName;
  // integers, characters, enumerations, sets: the storage and the range of values
  TOrdType OrdType = otSLong;
  int64_t MinValue = 0;
  int64_t MaxValue = 0;
  TFloatType FloatType = ftDouble;
  // records and classes: the own fields (a class's base class fields come first, through
  // Parent); classes: how to make an instance
  std::vector<TRttiField> Fields;
  const TRttiType* Parent = nullptr;
  std::function<TObject*()> NewInstance;
  // classes: the instance pointer held in a field of this class's pointer type, and back
  TObject* (*Load)(const void* slot) = nullptr;
  void (*Store)(void* slot, TObject* instance) = nullptr;
  std::type_index Cpp = typeid(void);
  // static arrays: the element type and count (several dimensions nest); dynamic arrays:
  // the element type and the vector operations
  const TRttiType* ElemType = nullptr;
  size_t ElemCount = 0;
  size_t ElemSize = 0;
  size_t (*DynLength)(const void*) = nullptr;
  void (*DynResize)(void*, size_t) = nullptr;
  void* (*DynItem)(void*, size_t) = nullptr;
};

// The built-in descriptors.
template <class T, class = void>
struct TRttiOf;

// The special types with registered readers and writers.
const TRttiType* RttiBoolean();
const TRttiType* RttiDateTime();
const TRttiType* RttiGuid();
// A kind this library cannot express (method pointers, plain pointers, procedures,
// containers without a descriptor): written as null, never read.
const TRttiType* RttiOpaque(TRttiKind kind, const char* name);

template <class T>
const TRttiType* RttiTypeOf() {
  return TRttiOf<T>::Get();
}

// A record (a struct without virtual functions) and its fields.
template <class R>
TRttiType RttiRecord(std::string name, std::vector<TRttiField> fields, std::string unitName = {}) {
  TRttiType t;
  t.Kind = TRttiKind::tkRecord;
  t.Name = std::move(name);
  t.UnitName = std::move(unitName);
  t.Fields = std::move(fields);
  t.Cpp = typeid(R);
  return t;
}

// A class derived from TObject, its base class's descriptor (or nil) and its own fields.
template <class C>
TRttiType RttiClass(std::string unitName, std::string name, const TRttiType* parent, std::vector<TRttiField> fields) {
  TRttiType t;
  t.Kind = TRttiKind::tkClass;
  t.UnitName = std::move(unitName);
  t.Name = std::move(name);
  t.Parent = parent;
  t.Fields = std::move(fields);
  t.Cpp = typeid(C);
  t.Load = [](const void* slot) -> TObject* { return *static_cast<C* const*>(slot); };
  t.Store = [](void* slot, TObject* o) { *static_cast<C**>(slot) = static_cast<C*>(o); };
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
    t.NewInstance = [] { return static_cast<TObject*>(new C()); };
  return t;
}

// An enumeration of the ordinals 0 .. count - 1, stored as E.
template <class E>
TRttiType RttiEnum(std::string name, int64_t count) {
  TRttiType t;
  t.Kind = TRttiKind::tkEnumeration;
  t.Name = std::move(name);
  t.MinValue = 0;
  t.MaxValue = count - 1;
  t.OrdType = sizeof(E) == 1 ? otUByte : sizeof(E) == 2 ? otUWord : otULong;
  t.Cpp = typeid(E);
  return t;
}

// A set of up to 32 elements stored as a bit mask of type S.
template <class S>
TRttiType RttiSet(std::string name) {
  static_assert(std::is_unsigned_v<S> && sizeof(S) <= 4);
  TRttiType t;
  t.Kind = TRttiKind::tkSet;
  t.Name = std::move(name);
  t.OrdType = sizeof(S) == 1 ? otUByte : sizeof(S) == 2 ? otUWord : otULong;
  t.Cpp = typeid(S);
  return t;
}

class TJsonRttiContext;
using TSerialToJson = std::function<IPtr<IJsonObject>(TJsonRttiContext& ctx, const TRttiType* type, const void* value,
                                                      const IPtr<IJsonObject>& index)>;
using TSerialFromJson =
    std::function<bool(TJsonRttiContext& ctx, const IPtr<IJsonObject>& json, const TRttiType* type, void* value)>;

class TJsonRttiContext : public TObject {
 public:
  // The type context and the two dictionaries, with the Boolean, date-time and GUID
  // readers and writers.
  TJsonRttiContext();
  ~TJsonRttiContext() override;

  // Makes the class known to the type context: instances of its C++ class are written
  // with its fields, and class references name it as unit.class.
  void RegisterClass(const TRttiType* type);
  const TRttiType* FindClass(const std::string& qualifiedName) const;

  // The typed value (type, address of the value) as JSON. An instance met again within
  // the walk (index: instance address -> its JSON object) gives the same JSON object; an
  // instance met inside its own walk (a cycle) is left out of its holder.
  IPtr<IJsonObject> ToJson(const TRttiType* type, const void* value, const IPtr<IJsonObject>& index);
  // Reads the JSON into the typed value; false when it does not fit the type.
  bool FromJson(const TRttiType* type, const IPtr<IJsonObject>& json, void* value);

  std::map<const TRttiType*, TSerialToJson> SerialToJson;
  std::map<const TRttiType*, TSerialFromJson> SerialFromJson;

 private:
  IPtr<IJsonObject> FieldsToJson(const TRttiType* type, void* holder, const IPtr<IJsonObject>& index,
                                 const IPtr<IJsonObject>& into, int depth);
  IPtr<IJsonObject> Walk(const TRttiType* type, const void* value, const IPtr<IJsonObject>& index, int depth);
  bool Read(const TRttiType* type, const IPtr<IJsonObject>& json, void* value, int depth);
  bool ReadFields(const TRttiType* type, const IPtr<IJsonObject>& json, void* holder, int depth);
  const TRttiType* DynamicClass(const TRttiType* declared, TObject* instance) const;

  std::map<std::type_index, const TRttiType*> FClasses;
  std::map<std::string, const TRttiType*> FClassNames;
  std::vector<const void*> FWalking;  // instances whose fields are being written
};

// The class of all instances: no fields of its own.
const TRttiType* RttiTObject();

// The instance as JSON through the context (or a temporary one): the fields of its own
// class when the context knows it (RegisterClass), else those of the declared class.
IPtr<IJsonObject> ObjectToJson(const TRttiType* declared, const void* slot, TJsonRttiContext* context);
template <class C>
IPtr<IJsonObject> ObjectToJson(C* instance, TJsonRttiContext* context = nullptr) {
  return ObjectToJson(RttiTypeOf<C*>(), &instance, context);
}

// "4b86a9e3-e094-4e5a-954a-69048b7b6327", with or without braces, or 32 digits without
// dashes; surrounding whitespace allowed. The GUID is zeroed first.
bool ParseGuidText(std::string_view text, TGUID& guid);
// The lowercase 8-4-4-4-12 form without braces.
std::string GuidToJsonText(const TGUID& guid);

// ---------------------------------------------------------------------------------------
// Built-in descriptors

template <class T>
struct TRttiOf<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                   !std::is_same_v<T, char16_t>>> {
  static const TRttiType* Get() {
    static const TRttiType t = [] {
      TRttiType r;
      r.Cpp = typeid(T);
      r.Name = typeid(T).name();
      r.MinValue = int64_t(std::numeric_limits<T>::min());
      r.MaxValue = sizeof(T) == 8 && std::is_unsigned_v<T> ? -1 : int64_t(std::numeric_limits<T>::max());
      if constexpr (sizeof(T) == 8) {
        r.Kind = TRttiKind::tkInt64;
      } else {
        r.Kind = TRttiKind::tkInteger;
        r.OrdType = sizeof(T) == 1   ? (std::is_signed_v<T> ? otSByte : otUByte)
                    : sizeof(T) == 2 ? (std::is_signed_v<T> ? otSWord : otUWord)
                                     : (std::is_signed_v<T> ? otSLong : otULong);
      }
      return r;
    }();
    return &t;
  }
};
template <>
struct TRttiOf<bool> {
  static const TRttiType* Get() { return RttiBoolean(); }
};
template <>
struct TRttiOf<TGUID> {
  static const TRttiType* Get() { return RttiGuid(); }
};
template <class T>
struct TRttiOf<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static const TRttiType* Get() {
    static const TRttiType t = [] {
      TRttiType r;
      r.Kind = TRttiKind::tkFloat;
      r.Cpp = typeid(T);
      r.FloatType = sizeof(T) == 4 ? ftSingle : sizeof(T) == 8 ? ftDouble : ftExtended;
      return r;
    }();
    return &t;
  }
};
const TRttiType* RttiCurrency();
const TRttiType* RttiChar();
const TRttiType* RttiWideChar();
const TRttiType* RttiString();
const TRttiType* RttiVariant();
const TRttiType* RttiJsonInterface();
const TRttiType* RttiClassRef();
template <>
struct TRttiOf<Currency> {
  static const TRttiType* Get() { return RttiCurrency(); }
};
template <>
struct TRttiOf<char> {
  static const TRttiType* Get() { return RttiChar(); }
};
template <>
struct TRttiOf<char16_t> {
  static const TRttiType* Get() { return RttiWideChar(); }
};
template <>
struct TRttiOf<std::string> {
  static const TRttiType* Get() { return RttiString(); }
};
template <>
struct TRttiOf<TVariant> {
  static const TRttiType* Get() { return RttiVariant(); }
};
template <>
struct TRttiOf<IPtr<IJsonObject>> {
  static const TRttiType* Get() { return RttiJsonInterface(); }
};
template <>
struct TRttiOf<TRttiClassRef> {
  static const TRttiType* Get() { return RttiClassRef(); }
};
template <class T, size_t N>
struct TRttiOf<std::array<T, N>> {
  static const TRttiType* Get() {
    static const TRttiType t = [] {
      TRttiType r;
      r.Kind = TRttiKind::tkArray;
      r.Cpp = typeid(std::array<T, N>);
      r.ElemType = RttiTypeOf<T>();
      r.ElemCount = N;
      r.ElemSize = sizeof(T);
      return r;
    }();
    return &t;
  }
};
template <class T>
struct TRttiOf<std::vector<T>, std::enable_if_t<!std::is_same_v<T, bool>>> {
  static const TRttiType* Get() {
    static const TRttiType t = [] {
      TRttiType r;
      r.Kind = TRttiKind::tkDynArray;
      r.Cpp = typeid(std::vector<T>);
      r.ElemType = RttiTypeOf<T>();
      r.ElemSize = sizeof(T);
      r.DynLength = [](const void* v) { return static_cast<const std::vector<T>*>(v)->size(); };
      r.DynResize = [](void* v, size_t n) { static_cast<std::vector<T>*>(v)->resize(n); };
      r.DynItem = [](void* v, size_t i) -> void* { return &(*static_cast<std::vector<T>*>(v))[i]; };
      return r;
    }();
    return &t;
  }
};
// Object instance fields: a pointer to a class with a descriptor (T::RttiType()).
template <class T>
struct TRttiOf<T*, std::enable_if_t<std::is_base_of_v<TObject, T> && !std::is_same_v<T, TObject>>> {
  static const TRttiType* Get() { return T::RttiType(); }
};
template <>
struct TRttiOf<TObject*> {
  static const TRttiType* Get() { return RttiTObject(); }
};
// Classes and records that describe themselves with a static RttiType().
template <class T>
struct TRttiOf<T, std::enable_if_t<std::is_class_v<T> && std::is_same_v<decltype(T::RttiType()), const TRttiType*>>> {
  static const TRttiType* Get() { return T::RttiType(); }
};

namespace json_rtti_detail {
template <class C, class F>
F MemberType(F C::*);
}

// A field of the holder reached through the member pointer, of the given type.
template <auto Member>
TRttiField RttiFieldOf(std::string name, const TRttiType* type) {
  TRttiField f;
  f.Name = std::move(name);
  f.Type = type;
  f.Address = [](void* holder) -> void* {
    return [holder]<class C, class G>(G C::*m) -> void* {
      if constexpr (std::is_base_of_v<TObject, C>)
        return &(static_cast<C*>(static_cast<TObject*>(holder))->*m);
      else
        return &(static_cast<C*>(holder)->*m);
    }(Member);
  };
  return f;
}
// The same, of the built-in or self-described type of the member.
template <auto Member>
TRttiField RttiFieldOf(std::string name) {
  using F = decltype(json_rtti_detail::MemberType(Member));
  TRttiField f = RttiFieldOf<Member>(std::move(name), nullptr);
  f.TypeFn = &RttiTypeOf<F>;
  return f;
}
// A TDateTime (double) field, written as Java time.
template <auto Member>
TRttiField RttiDateTimeField(std::string name) {
  return RttiFieldOf<Member>(std::move(name), RttiDateTime());
}
