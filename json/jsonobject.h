// JSON values: one reference-counted value class whose kind decides what it holds, the
// member table of objects (a balanced tree keyed by a hash of the member name), the item
// array, the parser (strict and lenient), the writer and access by path.
//
// Text is UTF-8. Where the observable result depends on UTF-16 code units (the member
// hash and so the member order, \u escapes, surrogate pairs, character counts) the code
// units of the UTF-16 form of the text are used, so every JSON text written here is the
// same text, byte for byte, that the host has always received.
//
// Members are enumerated and written in the order of the hash of their names, not in
// insertion order: {"a":1,"b":2} is written {"b":2,"a":1}.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/InterfaceImp.h"

class TStream;
struct IStream;
struct IJsonObject;
class TJsonArray;
class TJsonTableString;
class TJsonWriter;

enum TJsonType : uint8_t {
  stNull = 0,
  stBoolean = 1,
  stDouble = 2,
  stCurrency = 3,
  stInt = 4,
  stObject = 5,
  stArray = 6,
  stString = 7,
  stMethod = 8
};

enum TJsonCompareResult : uint8_t { cpLess = 0, cpEqu = 1, cpGreat = 2, cpError = 3 };

// Schema validation (JsonValidate.cpp): the kinds of violation, reported with the path of
// the offending value ("" for the value itself, ".name" for members, "[i]" for items).
enum TJsonValidateError : uint8_t {
  veRuleMalformated,
  veFieldIsRequired,
  veInvalidDataType,
  veFieldNotFound,
  veUnexpectedField,
  veDuplicateEntry,
  veValueNotInEnum,
  veInvalidLength,
  veInvalidRange
};
using TJsonOnValidateError = void (*)(void* sender, TJsonValidateError error, const std::string& path);

// A fixed-point number with four decimals, held as ten-thousandths (1.5 is 15000).
struct Currency {
  int64_t Raw = 0;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.Raw = raw;
    return c;
  }
  // Rounded to the nearest ten-thousandth; out-of-range values are clamped, NaN is 0.
  static Currency FromDouble(double value);
  double ToDouble() const { return double(Raw) / 10000.0; }
  friend constexpr bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
};

// A method value's procedure: called with the value that holds the method, the call's
// parameters (one argument as itself, several as an array) and the result to fill.
using TJsonMethod =
    std::function<void(const IPtr<IJsonObject>& This, const IPtr<IJsonObject>& Params, IPtr<IJsonObject>& Result)>;

enum TJsonFindOption : uint8_t { foCreatePath = 0, foPutValue = 1, foDelete = 2, foCallMethod = 3 };
class TJsonFindOptions {
 public:
  constexpr TJsonFindOptions() = default;
  constexpr TJsonFindOptions(std::initializer_list<TJsonFindOption> opts) {
    for (TJsonFindOption o : opts) FBits = uint8_t(FBits | (1u << o));
  }
  constexpr bool Contains(TJsonFindOption o) const { return (FBits >> o) & 1u; }

 private:
  uint8_t FBits = 0;
};

enum TJsonTokenizerError : uint8_t {
  teSuccess,
  teContinue,
  teDepth,
  teParseEof,
  teParseUnexpected,
  teParseNull,
  teParseBoolean,
  teParseNumber,
  teParseArray,
  teParseObjectKeyName,
  teParseObjectKeySep,
  teParseObjectValueSep,
  teParseString,
  teParseComment,
  teEvalObject,
  teEvalArray,
  teEvalMethod,
  teEvalInt
};

// ---------------------------------------------------------------------------------------
// Enumeration

class TJsonAvlEntry;
class TJsonAvlTree;

// Walks the members of a table in member order.
class TJsonAvlIterator {
 public:
  enum TSearchType : uint8_t { stEQual = 1, stLess = 2, stGreater = 4 };

  explicit TJsonAvlIterator(const TJsonAvlTree* tree) : FTree(tree) {}
  // Positions on the entry FindEntry would return; false (not positioned) when none.
  bool Search(std::string_view name, uint8_t searchTypes);
  void First();
  void Last();
  void Next();
  void Prior();
  // The current entry, nullptr when not positioned.
  TJsonAvlEntry* GetIter() const { return FDepth ? FPath[FDepth - 1] : nullptr; }
  // First on the first call, Next afterwards; true while positioned.
  bool MoveNext();

 private:
  void Push(TJsonAvlEntry* e) { FPath[FDepth++] = e; }

  // A balanced tree of 2^31 entries is at most 45 levels high, so the path from the root
  // always fits; kept in place, walking the members allocates nothing.
  static constexpr int MaxPath = 64;
  const TJsonAvlTree* FTree;
  TJsonAvlEntry* FPath[MaxPath] = {};  // root .. current, FDepth entries
  int32_t FDepth = 0;
  bool FStarted = false;
};

// For-in enumeration of a value: member values of an object in member order, items of
// an array by index (nil items as nil), nothing for other kinds.
class TJsonEnumerator {
 public:
  explicit TJsonEnumerator(IPtr<IJsonObject> obj);
  bool MoveNext();
  IPtr<IJsonObject> GetCurrent() const;

 private:
  IPtr<IJsonObject> FObj;
  std::unique_ptr<TJsonAvlIterator> FObjEnum;
  int32_t FCount = -1;
};

// ---------------------------------------------------------------------------------------
// The value interface

// Sockets for SaveTo: a connected stream socket's descriptor.
struct TJsonSocket {
  int Handle = -1;
};

struct IJsonObject : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4B86A9E3-E094-4E5A-954A-69048B7B6327}");

  virtual TJsonEnumerator GetEnumerator() = 0;
  virtual TJsonType GetDataType() = 0;
  virtual bool GetProcessing() = 0;
  virtual void SetProcessing(bool value) = 0;

  // Path access (see the path syntax in JsonPath.cpp). Getters answer nil, empty text, 0
  // or false when the path leads nowhere; puts create missing intermediate members.
  virtual IPtr<IJsonObject> ForcePath(std::string_view path, TJsonType dataType = stObject) = 0;
  // The template with every section begin..end replaced by GetS of the path inside it.
  virtual std::string Format(std::string_view templ, char beginSep = '%', char endSep = '%') = 0;
  virtual IPtr<IJsonObject> GetO(std::string_view path) = 0;
  virtual void PutO(std::string_view path, const IPtr<IJsonObject>& value) = 0;
  virtual bool GetB(std::string_view path) = 0;
  virtual void PutB(std::string_view path, bool value) = 0;
  virtual int64_t GetI(std::string_view path) = 0;
  virtual void PutI(std::string_view path, int64_t value) = 0;
  virtual double GetD(std::string_view path) = 0;
  virtual void PutC(std::string_view path, Currency value) = 0;
  virtual Currency GetC(std::string_view path) = 0;
  virtual void PutD(std::string_view path, double value) = 0;
  virtual std::string GetS(std::string_view path) = 0;
  virtual void PutS(std::string_view path, std::string_view value) = 0;
  virtual TJsonMethod GetM(std::string_view path) = 0;
  virtual void PutM(std::string_view path, TJsonMethod value) = 0;
  virtual TJsonArray* GetA(std::string_view path) = 0;
  virtual IPtr<IJsonObject> GetN(std::string_view path) = 0;
  virtual void PutN(std::string_view path, const IPtr<IJsonObject>& value) = 0;

  // Writing. indent: CR LF line breaks and one space per level; escape: every character
  // outside U+0020..U+007F as an escape, so the text is 7-bit.
  virtual int32_t WriteTo(TJsonWriter& writer, bool indent = false, bool escape = true, int32_t level = 0) = 0;
  // Escaped: 7-bit bytes; unescaped: UTF-16LE without byte-order mark. Returns the
  // stream's size afterwards, 0 (and an emptied stream) when writing failed.
  virtual int64_t SaveTo(IStream* stream, bool indent = false, bool escape = true) = 0;
  virtual int64_t SaveTo(TStream& stream, bool indent = false, bool escape = true) = 0;
  // Writes the file in full beside the target and renames it into place; raises
  // EFCreateError when it cannot be created.
  virtual int64_t SaveTo(const std::string& fileName, bool indent = false, bool escape = true) = 0;
  // UTF-8 bytes sent on the socket; the count sent, 0 when sending failed.
  virtual int64_t SaveTo(TJsonSocket socket, bool indent = false, bool escape = true) = 0;
  // The number of characters (UTF-16 code units) AsJSon would produce.
  virtual int64_t CalcSize(bool indent = false, bool escape = true) = 0;

  virtual bool AsBoolean() = 0;
  virtual int64_t AsInteger() = 0;
  virtual double AsDouble() = 0;
  virtual Currency AsCurrency() = 0;
  virtual std::string AsString() = 0;
  // The item array, the member table or the procedure; nil for other kinds.
  virtual TJsonArray* AsArray() = 0;
  virtual TJsonTableString* AsObject() = 0;
  virtual TJsonMethod AsMethod() = 0;
  virtual std::string AsJSon(bool indent = false, bool escape = true) = 0;

  virtual void Clear(bool all = false) = 0;
  virtual void Pack(bool all = false) = 0;
  virtual IPtr<IJsonObject> call(std::string_view path, const IPtr<IJsonObject>& params) = 0;
  virtual IPtr<IJsonObject> call(std::string_view path, std::string_view paramsText) = 0;
  IPtr<IJsonObject> call(std::string_view path) { return call(path, IPtr<IJsonObject>()); }
  virtual IPtr<IJsonObject> Clone() = 0;
  virtual IPtr<IJsonObject> Delete(std::string_view path) = 0;
  virtual void Merge(const IPtr<IJsonObject>& value, bool reference = false) = 0;
  virtual void Merge(std::string_view text) = 0;
  // Checks this value against the rules (a rule object) with the named rules of the
  // definitions (an array of rule objects, or nil); every violation goes to the callback
  // (which may be nil). True when the value conforms. The text form parses both first.
  virtual bool Validate(std::string_view rules, std::string_view definitions, TJsonOnValidateError callback = nullptr,
                        void* sender = nullptr) = 0;
  virtual bool Validate(const IPtr<IJsonObject>& rules, const IPtr<IJsonObject>& definitions,
                        TJsonOnValidateError callback = nullptr, void* sender = nullptr) = 0;
  virtual TJsonCompareResult Compare(const IPtr<IJsonObject>& value) = 0;
  virtual TJsonCompareResult Compare(std::string_view text) = 0;
  virtual bool IsType(TJsonType type) = 0;
  virtual void* GetDataPtr() = 0;
  virtual void SetDataPtr(void* value) = 0;
};

// ---------------------------------------------------------------------------------------
// Containers

// The items of an array value.
class TJsonArray {
 public:
  TJsonArray();
  ~TJsonArray();
  TJsonArray(const TJsonArray&) = delete;
  TJsonArray& operator=(const TJsonArray&) = delete;

  // Appends; returns the new item's index.
  int32_t Add(const IPtr<IJsonObject>& value);
  int32_t Add(IPtr<IJsonObject>&& value);
  int32_t Add(int64_t value);
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  int32_t Add(I value) {
    return Add(int64_t(value));
  }
  int32_t Add(std::string_view value);
  int32_t Add(const char* value) { return Add(std::string_view(value ? value : "")); }
  int32_t Add(const std::string& value) { return Add(std::string_view(value)); }
  int32_t Add(bool value);
  int32_t Add(double value);
  int32_t AddC(Currency value);

  // Stores at the index; an index at or past the length makes the array index + 1 long
  // with nil items in between. Negative indexes are ignored, and so is growing the array
  // to an index of MaxLength or more.
  void PutO(int32_t index, const IPtr<IJsonObject>& value);
  void PutB(int32_t index, bool value);
  void PutI(int32_t index, int64_t value);
  void PutD(int32_t index, double value);
  void PutC(int32_t index, Currency value);
  void PutS(int32_t index, std::string_view value);
  void PutM(int32_t index, TJsonMethod value);
  void PutN(int32_t index, const IPtr<IJsonObject>& value);

  // nil, empty text, 0 or false outside 0 .. Length-1 or for a nil item.
  IPtr<IJsonObject> GetO(int32_t index) const;
  IPtr<IJsonObject> GetN(int32_t index) const;
  bool GetB(int32_t index) const;
  int64_t GetI(int32_t index) const;
  double GetD(int32_t index) const;
  Currency GetC(int32_t index) const;
  std::string GetS(int32_t index) const;
  TJsonMethod GetM(int32_t index) const;

  void Insert(int32_t index, const IPtr<IJsonObject>& value);
  // Removes the item and returns it; nil outside the range.
  IPtr<IJsonObject> Delete(int32_t index);
  void Clear(bool all = false);
  void Pack(bool all = false);

  int32_t Length() const { return int32_t(FArray.size()); }

  // The largest length PutO grows an array to.
  static constexpr int32_t MaxLength = 1 << 24;

 private:
  friend class TJsonObject;
  void Grow(size_t minCapacity);
  std::vector<IPtr<IJsonObject>> FArray;
};

// One member of an object.
class TJsonAvlEntry {
 public:
  TJsonAvlEntry(std::string_view name, IPtr<IJsonObject> value);
  // The member hash: over the UTF-16 code units c of the name, h := h * 129 + c + 0x9E370001
  // in wrapping 32-bit arithmetic, from 0.
  static uint32_t Hash(std::string_view name);

  const std::string& Name() const { return FName; }
  const IPtr<IJsonObject>& Value() const { return FPtr; }
  uint32_t KeyHash() const { return FHash; }

 private:
  friend class TJsonAvlTree;
  friend class TJsonTableString;
  friend class TJsonAvlIterator;
  friend struct TJsonAvlOps;
  TJsonAvlEntry* FGt = nullptr;  // later keys
  TJsonAvlEntry* FLt = nullptr;  // earlier keys
  int8_t FHeight = 1;
  uint32_t FHash;
  std::string FName;
  IPtr<IJsonObject> FPtr;
};

// The member tree, ordered by (hash descending, then the name's UTF-16 code units).
class TJsonAvlTree {
 public:
  TJsonAvlTree() = default;
  virtual ~TJsonAvlTree();
  TJsonAvlTree(const TJsonAvlTree&) = delete;
  TJsonAvlTree& operator=(const TJsonAvlTree&) = delete;

  // With stEQual the entry of that name; with stLess / stGreater and no exact match the
  // nearest entry before / after the name in member order.
  TJsonAvlEntry* FindEntry(std::string_view name, uint8_t searchTypes = TJsonAvlIterator::stEQual) const;
  bool IsEmpty() const { return FRoot == nullptr; }
  int32_t Count() const { return FCount; }
  TJsonAvlIterator GetEnumerator() const { return TJsonAvlIterator(this); }

  // Negative when the key (hash, name) comes before the entry.
  static int CompareKeyToEntry(uint32_t hash, std::string_view name, const TJsonAvlEntry* entry);

 protected:
  friend class TJsonAvlIterator;
  // Inserts the entry, which the tree then owns. When a member of that name exists it
  // takes the new value in place, and the new entry is freed: returns the entry kept.
  TJsonAvlEntry* InsertEntry(TJsonAvlEntry* entry);
  // Unlinks the entry of that name and returns it (the caller frees it), nullptr if none.
  TJsonAvlEntry* RemoveEntry(std::string_view name);
  virtual void DeleteEntry(TJsonAvlEntry* entry, bool all);
  void ClearTree(bool all);

  TJsonAvlEntry* FRoot = nullptr;
  int32_t FCount = 0;
};

// The members of an object value.
class TJsonTableString : public TJsonAvlTree {
 public:
  ~TJsonTableString() override;

  // Inserts, or replaces the value of the member of that name in place.
  void PutO(std::string_view name, const IPtr<IJsonObject>& value);
  void PutO(std::string_view name, IPtr<IJsonObject>&& value);
  void PutB(std::string_view name, bool value);
  void PutI(std::string_view name, int64_t value);
  void PutD(std::string_view name, double value);
  void PutC(std::string_view name, Currency value);
  void PutS(std::string_view name, std::string_view value);
  void PutM(std::string_view name, TJsonMethod value);
  void PutN(std::string_view name, const IPtr<IJsonObject>& value);

  IPtr<IJsonObject> GetO(std::string_view name) const;
  IPtr<IJsonObject> GetN(std::string_view name) const;
  bool GetB(std::string_view name) const;
  int64_t GetI(std::string_view name) const;
  double GetD(std::string_view name) const;
  Currency GetC(std::string_view name) const;
  std::string GetS(std::string_view name) const;
  TJsonMethod GetM(std::string_view name) const;

  bool Find(std::string_view name, IPtr<IJsonObject>& value) const;
  bool Exists(std::string_view name) const { return FindEntry(name) != nullptr; }
  // Removes the member and returns its value; nil when absent.
  IPtr<IJsonObject> Delete(std::string_view name);
  // New arrays of the names (as strings) and of the values, in member order.
  IPtr<IJsonObject> GetNames() const;
  IPtr<IJsonObject> GetValues() const;

  void Clear(bool all = false);
  void Pack(bool all = false);

 protected:
  void DeleteEntry(TJsonAvlEntry* entry, bool all) override;

 private:
  friend class TJsonObject;
  // Frees every entry and moves the member values (nil ones too) to the end of values;
  // the table is empty afterwards.
  void ReleaseInto(std::vector<IPtr<IJsonObject>>& values);
};

// ---------------------------------------------------------------------------------------
// The value class

class TJsonTokenizer;

class TJsonObject : public TInterfaceImp, public IJsonObject {
 public:
  explicit TJsonObject(TJsonType type = stObject);
  explicit TJsonObject(bool value);
  explicit TJsonObject(int64_t value);
  explicit TJsonObject(double value);
  explicit TJsonObject(Currency value);
  explicit TJsonObject(std::string value);
  explicit TJsonObject(TJsonMethod value);
  ~TJsonObject() override;

  PWK_QUERY_INTERFACES(TInterfaceImp, IJsonObject)

  // New values, already counted by the returned reference.
  static IPtr<IJsonObject> Create(TJsonType type = stObject);
  static IPtr<IJsonObject> Create(bool value);
  static IPtr<IJsonObject> Create(int64_t value);
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  static IPtr<IJsonObject> Create(I value) {
    return Create(int64_t(value));
  }
  static IPtr<IJsonObject> Create(double value);
  static IPtr<IJsonObject> CreateCurrency(Currency value);
  static IPtr<IJsonObject> Create(std::string_view value);
  static IPtr<IJsonObject> Create(const char* value) { return Create(std::string_view(value ? value : "")); }
  static IPtr<IJsonObject> Create(const std::string& value) { return Create(std::string_view(value)); }
  static IPtr<IJsonObject> Create(TJsonMethod value);

  // Parsing. With This set, the text is a path evaluated against This (see JsonPath.cpp).
  // partial: text after the value is ignored; otherwise it makes the result nil. Any
  // failure gives nil.
  static IPtr<IJsonObject> ParseString(std::string_view text, bool strict, bool partial = true,
                                       const IPtr<IJsonObject>& This = nullptr, TJsonFindOptions options = {},
                                       const IPtr<IJsonObject>& put = nullptr, TJsonType dt = stNull);
  // Reads UTF-8 (with or without the mark EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF);
  // text that starts with a NUL byte in its first two bytes is taken as UTF-16 without a
  // mark. Read in chunks; the end of the stream ends the last value.
  static IPtr<IJsonObject> ParseStream(IStream* stream, bool strict, bool partial = true);
  static IPtr<IJsonObject> ParseStream(TStream& stream, bool strict, bool partial = true);
  // Raises EFOpenError when the file cannot be opened.
  static IPtr<IJsonObject> ParseFile(const std::string& fileName, bool strict, bool partial = true);
  // Feeds UTF-8 text to a tokenizer, continuing its state; endOfInput ends the text. The
  // value when the tokenizer has finished successfully, else nil (see tok.Err()).
  static IPtr<IJsonObject> ParseEx(TJsonTokenizer& tok, std::string_view chars, bool endOfInput);

  // IJsonObject
  TJsonEnumerator GetEnumerator() override;
  TJsonType GetDataType() override { return FDataType; }
  bool GetProcessing() override { return FProcessing; }
  void SetProcessing(bool value) override { FProcessing = value; }
  IPtr<IJsonObject> ForcePath(std::string_view path, TJsonType dataType = stObject) override;
  std::string Format(std::string_view templ, char beginSep = '%', char endSep = '%') override;
  IPtr<IJsonObject> GetO(std::string_view path) override;
  void PutO(std::string_view path, const IPtr<IJsonObject>& value) override;
  bool GetB(std::string_view path) override;
  void PutB(std::string_view path, bool value) override;
  int64_t GetI(std::string_view path) override;
  void PutI(std::string_view path, int64_t value) override;
  double GetD(std::string_view path) override;
  void PutC(std::string_view path, Currency value) override;
  Currency GetC(std::string_view path) override;
  void PutD(std::string_view path, double value) override;
  std::string GetS(std::string_view path) override;
  void PutS(std::string_view path, std::string_view value) override;
  TJsonMethod GetM(std::string_view path) override;
  void PutM(std::string_view path, TJsonMethod value) override;
  TJsonArray* GetA(std::string_view path) override;
  IPtr<IJsonObject> GetN(std::string_view path) override;
  void PutN(std::string_view path, const IPtr<IJsonObject>& value) override;

  int32_t WriteTo(TJsonWriter& writer, bool indent = false, bool escape = true, int32_t level = 0) override;
  int64_t SaveTo(IStream* stream, bool indent = false, bool escape = true) override;
  int64_t SaveTo(TStream& stream, bool indent = false, bool escape = true) override;
  int64_t SaveTo(const std::string& fileName, bool indent = false, bool escape = true) override;
  int64_t SaveTo(TJsonSocket socket, bool indent = false, bool escape = true) override;
  int64_t CalcSize(bool indent = false, bool escape = true) override;

  bool AsBoolean() override;
  int64_t AsInteger() override;
  double AsDouble() override;
  Currency AsCurrency() override;
  std::string AsString() override;
  TJsonArray* AsArray() override;
  TJsonTableString* AsObject() override;
  TJsonMethod AsMethod() override;
  std::string AsJSon(bool indent = false, bool escape = true) override;

  void Clear(bool all = false) override;
  void Pack(bool all = false) override;
  using IJsonObject::call;
  IPtr<IJsonObject> call(std::string_view path, const IPtr<IJsonObject>& params) override;
  IPtr<IJsonObject> call(std::string_view path, std::string_view paramsText) override;
  IPtr<IJsonObject> Clone() override;
  IPtr<IJsonObject> Delete(std::string_view path) override;
  void Merge(const IPtr<IJsonObject>& value, bool reference = false) override;
  void Merge(std::string_view text) override;
  bool Validate(std::string_view rules, std::string_view definitions, TJsonOnValidateError callback = nullptr,
                void* sender = nullptr) override;
  bool Validate(const IPtr<IJsonObject>& rules, const IPtr<IJsonObject>& definitions,
                TJsonOnValidateError callback = nullptr, void* sender = nullptr) override;
  TJsonCompareResult Compare(const IPtr<IJsonObject>& value) override;
  TJsonCompareResult Compare(std::string_view text) override;
  bool IsType(TJsonType type) override { return FDataType == type; }
  void* GetDataPtr() override { return FDataPtr; }
  void SetDataPtr(void* value) override { FDataPtr = value; }

 private:
  IPtr<IJsonObject> Self() { return IPtr<IJsonObject>(static_cast<IJsonObject*>(this)); }

  bool FProcessing = false;
  TJsonType FDataType;
  void* FDataPtr = nullptr;
  union {
    bool b;
    double d;
    int64_t i;
    TJsonTableString* o;
    TJsonArray* a;
  } FO{};
  // What the kind holds beyond FO, in place: the text, the procedure, or the member table
  // or item array that FO.o / FO.a point at. Only the member of the value's kind lives.
  union TPayload {
    TPayload() {}
    ~TPayload() {}
    std::string s;
    TJsonMethod m;
    TJsonTableString t;
    TJsonArray a;
  } FP;
};

// Deeper nesting than this is not followed by the recursive whole-value operations
// (writing fails; cloning and merging raise EJsonTooDeep rather than leave the deep part
// out); the parser itself stops at 32 levels.
inline constexpr int JsonMaxNesting = 1000;

// Clone or Merge met a value nested deeper than JsonMaxNesting. A Merge that raises it
// keeps the members it merged before it came to the deep part.
PWK_DECLARE_EXCEPTION(EJsonTooDeep, Exception);

// A walk over the members of an object: FirstMember, NextMember, then EndMemberWalk.
struct TJsonObjectIter {
  std::string key;
  IPtr<IJsonObject> val;
  TJsonAvlIterator* Ite = nullptr;
};

bool IsJsonType(const IPtr<IJsonObject>& value, TJsonType type);
TJsonType JsonTypeOf(const IPtr<IJsonObject>& value);
bool FirstMember(const IPtr<IJsonObject>& value, TJsonObjectIter& iter);
bool NextMember(TJsonObjectIter& iter);
void EndMemberWalk(TJsonObjectIter& iter);

// The usual way of making a value from text: lenient, text after the value ignored, nil
// when the text does not parse.
IPtr<IJsonObject> ParseJSONText(std::string_view text);

// ---------------------------------------------------------------------------------------
// JsonArrayOf: a new array with one item per argument, by the argument's type.

namespace json_detail {
inline void AddItem(TJsonArray& a, const IPtr<IJsonObject>& v) { a.Add(v); }
inline void AddItem(TJsonArray& a, std::nullptr_t) { a.Add(IPtr<IJsonObject>()); }
inline void AddItem(TJsonArray& a, bool v) { a.Add(v); }
inline void AddItem(TJsonArray& a, char v) { a.Add(std::string_view(&v, 1)); }
inline void AddItem(TJsonArray& a, const char* v) { a.Add(v); }
inline void AddItem(TJsonArray& a, std::string_view v) { a.Add(v); }
inline void AddItem(TJsonArray& a, const std::string& v) { a.Add(std::string_view(v)); }
inline void AddItem(TJsonArray& a, Currency v) { a.AddC(v); }
template <class T>
void AddItem(TJsonArray& a, const T& v) {
  if constexpr (std::is_integral_v<T>) {
    a.Add(int64_t(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    a.Add(double(v));
  } else if constexpr (std::is_pointer_v<T>) {
    if (v)
      a.Add(int64_t(reinterpret_cast<intptr_t>(v)));
    else
      a.Add(IPtr<IJsonObject>());
  } else {
    static_assert(sizeof(T) == 0, "JsonArrayOf: no JSON form for this argument type");
  }
}
}  // namespace json_detail

template <class... A>
IPtr<IJsonObject> JsonArrayOf(const A&... args) {
  IPtr<IJsonObject> r = TJsonObject::Create(stArray);
  (json_detail::AddItem(*r->AsArray(), args), ...);
  return r;
}

// ---------------------------------------------------------------------------------------
// Writers: where WriteTo puts the text (UTF-8 pieces, each a whole number of characters).

class TJsonWriter {
 public:
  virtual ~TJsonWriter() = default;
  // Returns the count written, negative when the sink failed.
  virtual int32_t Append(const char* chars, int32_t count) = 0;
  int32_t Append(const char* nulTerminated);
  int32_t Append(std::string_view s) { return Append(s.data(), int32_t(s.size())); }
  virtual void Reset() = 0;
};

class TJsonWriterString : public TJsonWriter {
 public:
  TJsonWriterString() { FBuf.reserve(32); }
  using TJsonWriter::Append;
  int32_t Append(const char* chars, int32_t count) override;
  void Reset() override { FBuf.clear(); }
  const std::string& Data() const { return FBuf; }
  std::string& Data() { return FBuf; }

 private:
  std::string FBuf;
};

// Writes into a stream (not owned): an IStream or a plain TStream.
class TJsonWriterStream : public TJsonWriter {
 public:
  explicit TJsonWriterStream(IStream* stream) : FIStream(stream) {}
  explicit TJsonWriterStream(TStream* stream) : FStream(stream) {}
  using TJsonWriter::Append;
  // Sets the stream's size to 0.
  void Reset() override;

 protected:
  int32_t WriteBytes(const void* data, int32_t count);

 private:
  IStream* FIStream = nullptr;
  TStream* FStream = nullptr;
};

// The bytes of the text as they are (7-bit text when written with escape).
class TJsonAnsiWriterStream : public TJsonWriterStream {
 public:
  using TJsonWriterStream::TJsonWriterStream;
  using TJsonWriter::Append;
  int32_t Append(const char* chars, int32_t count) override;
};

// UTF-16LE without byte-order mark.
class TJsonUnicodeWriterStream : public TJsonWriterStream {
 public:
  using TJsonWriterStream::TJsonWriterStream;
  using TJsonWriter::Append;
  int32_t Append(const char* chars, int32_t count) override;
};

// Counts the characters (UTF-16 code units) and writes nothing.
class TJsonWriterFake : public TJsonWriter {
 public:
  using TJsonWriter::Append;
  int32_t Append(const char* chars, int32_t count) override;
  void Reset() override { FSize = 0; }
  int64_t Size() const { return FSize; }

 private:
  int64_t FSize = 0;
};

// Sends the UTF-8 bytes on a socket.
class TJsonWriterSock : public TJsonWriter {
 public:
  explicit TJsonWriterSock(TJsonSocket socket) : FSocket(socket) {}
  using TJsonWriter::Append;
  int32_t Append(const char* chars, int32_t count) override;
  void Reset() override { FSize = 0; }
  int64_t Size() const { return FSize; }

 private:
  TJsonSocket FSocket;
  int64_t FSize = 0;
};

// The number texts of the writer: 15 significant digits in the general format (NAN, INF
// and -INF for the values that have no number form; the writer writes those as null),
// and the currency with up to four decimals. Always with '.'.
std::string FormatJsonDouble(double value);
std::string FormatJsonCurrency(Currency value);

// ---------------------------------------------------------------------------------------
// The parser's state machine, fed one character at a time.

class TJsonTokenizer {
 public:
  enum TState : uint8_t {
    tsEatws,
    tsStart,
    tsFinish,
    tsNull,
    tsCommentStart,
    tsComment,
    tsCommentEol,
    tsCommentEnd,
    tsString,
    tsStringEscape,
    tsIdentifier,
    tsEscapeUnicode,
    tsEscapeHexadecimal,
    tsBoolean,
    tsNumber,
    tsArray,
    tsArrayAdd,
    tsArraySep,
    tsObjectFieldStart,
    tsObjectField,
    tsObjectUnquotedField,
    tsObjectFieldEnd,
    tsObjectValue,
    tsObjectValueAdd,
    tsObjectSep
  };
  enum TFeed : uint8_t { fdConsumed, fdStopped, fdFailed };

  // The top value is level 0; a child level opens only from a level of at most 30.
  static constexpr int MaxDepth = 32;

  // topTerminators: characters that end an unquoted value at the top level besides the
  // end of the text (used for the contents of a path's brackets and parentheses).
  explicit TJsonTokenizer(bool strict, std::string_view topTerminators = {});
  ~TJsonTokenizer();
  TJsonTokenizer(const TJsonTokenizer&) = delete;
  TJsonTokenizer& operator=(const TJsonTokenizer&) = delete;

  void Reset();
  void ResetLevel(int level);

  // One character (a Unicode code point; 0 is the end of the text).
  TFeed Feed(char32_t c);
  // UTF-8 text; a sequence cut at the end of the piece is kept for the next piece unless
  // the piece ends the input, which then also feeds the end of the text. Returns the
  // byte offset in the piece where the machine stopped (after a complete top value), or
  // npos when it did not stop; Err() tells failures.
  size_t FeedText(std::string_view text, bool endOfInput);

  TJsonTokenizerError Err() const { return FErr; }
  // True while only whitespace and comments have been read.
  bool NothingRead() const {
    const TLevel& l = stack[0];
    return depth == 0 && l.saved_state == tsStart &&
           (l.state == tsEatws || l.state == tsCommentStart || l.state == tsComment || l.state == tsCommentEol ||
            l.state == tsCommentEnd);
  }
  bool Finished() const { return FStopped; }
  // The top value once finished.
  IPtr<IJsonObject> Result() const;
  int32_t Line() const { return FLine; }
  int32_t Col() const { return FCol; }

 private:
  struct TLevel {
    TState state = tsEatws;
    TState saved_state = tsStart;
    IPtr<IJsonObject> obj;
    IPtr<IJsonObject> current;
    std::string field_name;
  };
  TFeed Fail(TJsonTokenizerError e, char32_t c);
  bool IsTerminator(char32_t c) const;
  void AppendChar(char32_t c);
  void AppendUnit(char16_t u);
  void FlushSurrogate();
  IPtr<IJsonObject> MakeNumber();
  // Takes the common steps of the machine from text[i] on, as Feed would take them, and
  // stops at the first character it leaves to Feed; returns that offset.
  size_t ConsumeRun(std::string_view text, size_t i, bool endOfInput);
  void AdvanceColumns(std::string_view run);
  // Opens the level of an item or member value whose first character is c (7-bit, no
  // comment start).
  void OpenItemLevel(unsigned char c);

  bool FStrict;
  std::string FTopTerminators;
  std::string pb;  // the current token
  int depth = 0;
  int is_double = 0;
  int floatcount = -1;
  int st_pos = 0;
  TJsonTokenizerError FErr = teSuccess;
  uint32_t ucs_char = 0;
  char32_t quote_char = 0;
  char16_t FPendingHigh = 0;
  bool FStopped = false;
  TLevel stack[MaxDepth];
  std::string FCarry;  // an incomplete UTF-8 sequence from the previous piece
  int32_t FLine = 1;
  int32_t FCol = 0;
};

// Path evaluation (JsonPath.cpp): the value at the path from This, with the find options.
IPtr<IJsonObject> JsonEvalPath(const IPtr<IJsonObject>& This, std::string_view path, bool strict, bool partial,
                               TJsonFindOptions options, const IPtr<IJsonObject>& put, TJsonType dt);
