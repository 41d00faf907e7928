// A string-keyed hash table of typed values (text, integer, double, boolean, nested
// dictionary, list) with a compact JSON-like text form: Dump writes it, Parse reads it (or
// simple XML) back. The dictionary owns its values. Not locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/InterfaceImp.h"

class TIEDictionaryValueWideString : public TObject {
 public:
  explicit TIEDictionaryValueWideString(std::string v) : value(std::move(v)) {}
  std::string value;  // UTF-8 text
};
class TIEDictionaryValueInteger : public TObject {
 public:
  explicit TIEDictionaryValueInteger(int32_t v) : value(v) {}
  int32_t value;
};
class TIEDictionaryValueDouble : public TObject {
 public:
  explicit TIEDictionaryValueDouble(double v) : value(v) {}
  double value;
};
class TIEDictionaryValueBoolean : public TObject {
 public:
  explicit TIEDictionaryValueBoolean(bool v) : value(v) {}
  bool value;
};

// A list of values that owns its items (value objects, dictionaries or lists).
class TIEObjectList : public TObject {
 public:
  int32_t Count() const { return int32_t(Items.size()); }
  TObject* Get(int32_t i) const { return Items[size_t(i)].get(); }
  void Add(TObject* item) { Items.emplace_back(item); }
  std::vector<std::unique_ptr<TObject>> Items;
};

class TIEDictionaryBucket {
 public:
  std::string key;
  std::unique_ptr<TObject> value;
  TIEDictionaryBucket* next = nullptr;  // the next entry of the same bucket, in insertion order
  TIEDictionaryBucket* prev = nullptr;
};

struct TIEStrStrEnumerator {
  uint32_t bucket = 0;
  TIEDictionaryBucket* item = nullptr;
};

// Bucket index of a key (UTF-8 text) for a bucket count.
using TIEStrHashFunction = uint32_t (*)(const std::string& str, uint32_t bucketCount);
// The ELF hash over the key's UTF-16 code units, modulo the bucket count.
uint32_t IEELFHash(const std::string& str, uint32_t bucketCount);
// SipHash-2-4 of the bytes under the 128-bit key (k0, k1).
uint64_t IESipHash24(std::string_view data, uint64_t k0, uint64_t k1);

// The buckets (the hash function's index over the bucket count) give the order in which
// entries are enumerated and dumped, so that the text form of a dictionary does not depend
// on the process that wrote it. Keys are found through a separate index that grows with the
// entries and hashes them with a key drawn at random once per process: names from a file
// cannot pile up on one chain of that index, as names that share a bucket would on the
// bucket's chain, and every operation on a key stays of constant cost whatever the names.
class TIEDictionary : public TObject {
 public:
  // The bucket count is the first number from `buckets` on (at least 1) that no odd
  // d >= 3 with d * d <= it divides, among `buckets` itself and the odd numbers after it.
  explicit TIEDictionary(uint32_t buckets = 5003, TIEStrHashFunction hashFunction = IEELFHash);
  ~TIEDictionary() override;

  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t BucketOf(const std::string& key) const { return m_hashFunction(key, m_bucketCount); }

  void Clear();
  bool IsEmpty() const;

  // Takes ownership of value; an existing key's old value is freed and replaced.
  void Insert(const std::string& key, TObject* value);
  void Insert(const std::string& key, const std::string& value);
  void Insert(const std::string& key, const char* value);
  void Insert(const std::string& key, int32_t value);
  void Insert(const std::string& key, double value);
  void Insert(const std::string& key, bool value);

  // The key's value; when absent and recursive, the first match in the nested
  // dictionaries that are direct values, in enumeration order. Absent: null when silent,
  // else EIEException "Key "%s" not found".
  TObject* Get(const std::string& key, bool silent = false, bool recursive = false) const;
  bool HasKey(const std::string& key, bool recursive = false) const;
  std::string GetString(const std::string& key, bool recursive = false) const;
  int32_t GetInteger(const std::string& key, bool recursive = false) const;
  double GetDouble(const std::string& key, bool recursive = false) const;
  bool GetBoolean(const std::string& key, bool recursive = false) const;
  TIEDictionary* GetDictionary(const std::string& key, bool recursive = false) const;
  TIEObjectList* GetList(const std::string& key, bool recursive = false) const;

  // Removes the key. With freeValue false the value survives and the caller (who got it
  // from Get) owns it. False when the key is absent.
  bool Erase(const std::string& key, bool freeValue = true);
  // Advances to the next entry (buckets ascending, chains in order); at the end resets
  // the enumerator and answers false.
  bool GetNext(TIEStrStrEnumerator& current) const;

  std::string Dump() const;
  // Merges the text (JSON-like or XML) into this dictionary; false when it was malformed
  // (what was read before the fault stays).
  bool Parse(const std::string& text);
  void Assign(const TIEDictionary& Source);

  // Keys compared with a key looked up since the dictionary was made: the work of finding
  // keys, which stays about one comparison per look-up.
  int64_t KeyComparisons() const { return m_keyComparisons; }

 private:
  struct TChain {
    TIEDictionaryBucket* head = nullptr;
    TIEDictionaryBucket* tail = nullptr;
  };
  struct TKeyHash {
    size_t operator()(std::string_view key) const;
  };
  struct TKeyEqual {
    int64_t* comparisons;
    bool operator()(std::string_view a, std::string_view b) const {
      ++*comparisons;
      return a == b;
    }
  };

  TIEDictionaryBucket* Find(const std::string& key) const;
  uint32_t m_bucketCount;
  // The chains of the non-empty buckets by index: an empty bucket costs nothing, so text
  // with many small nested dictionaries cannot make memory grow beyond its entries.
  std::map<uint32_t, TChain> m_buckets;
  TIEStrHashFunction m_hashFunction;
  mutable int64_t m_keyComparisons = 0;
  // Every entry by its key (a view of the entry's own key), once the dictionary has more
  // than IndexFrom entries: below that a look-up compares the few keys there are. Parsed XML
  // makes two dictionaries an element, nearly all of one entry, and an index for each would
  // be most of the memory the parse takes.
  using TIndex = std::unordered_map<std::string_view, TIEDictionaryBucket*, TKeyHash, TKeyEqual>;
  static constexpr int32_t IndexFrom = 8;
  std::unique_ptr<TIndex> m_index;
  int32_t m_count = 0;
};

enum TIEDictionaryParserLang : uint8_t { ieplJSON, ieplXML };

class TIEDictionaryParser : public TObject {
 public:
  // Nesting deeper than this aborts the parse instead of exhausting the stack.
  static constexpr int32_t MaxDepth = 256;

  explicit TIEDictionaryParser(std::string Text);
  // Parses into mergeWith (or a new 5,003-bucket dictionary, owned by the caller) and
  // returns it.
  TIEDictionary* Parse(TIEDictionary* mergeWith);
  bool Aborted() const { return m_abort; }
  TIEDictionaryParserLang Lang() const { return m_lang; }
  // Characters looked at while scanning (blanks skipped, names, quoted strings), each look
  // counted once more for the character that ended it: the work of the parse, which stays
  // a small multiple of the text's length.
  int64_t CharsExamined() const { return m_charsExamined; }

 private:
  bool AtEnd() const { return m_textPos >= m_textLen; }
  char NextNonSpace();
  char PeekNonSpace();
  void SkipSpace();
  bool IsDelimiter(char c) const;
  std::string QuotedString();
  std::string Token();
  void Abort() { m_abort = true; }
  // JSON
  void ParseObject(TIEDictionary& dict, int32_t depth);
  TObject* ParseValue(int32_t depth);
  TIEObjectList* ParseList(int32_t depth);
  // XML
  void ParseXMLContent(TIEDictionary& dict, int32_t depth);
  TIEDictionary* ParseAttributes();

  std::string m_text;
  int32_t m_textLen;
  int32_t m_textPos = 0;  // index of the next character (0-based)
  bool m_abort = false;
  TIEDictionaryParserLang m_lang = ieplJSON;
  int64_t m_charsExamined = 0;
};
