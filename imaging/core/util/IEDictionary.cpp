/*
 * Stores each entry once, as a node owned by the chain of its bucket; past a few entries a hash
 * index also points at the nodes, with keys that are views into them. The chains fix the order of
 * enumeration and so of the dumped text, while the index serves look-ups, so Insert, Erase and
 * Clear must change both in step. The typed getters convert what Get finds. Dump walks the entries
 * through GetNext, and the parser fills a dictionary through Get, Insert and Erase. Assign joins
 * the two, so a copy holds what the text form can carry.
 */
#include "imaging/core/util/IEDictionary.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEUtils.h"

uint32_t IEELFHash(const std::string& str, uint32_t bucketCount) {
  uint32_t h = 0;
  auto step = [&h](uint32_t c) {
    // The fold below keeps h under 2^28 between steps, so this shift loses no bits. For "AB":
    // 0x41, then 0x410 + 0x42 = 0x452, which is bucket 1106 of 5003.
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g) {
      h ^= g >> 24;
      h &= ~0xF0000000u;
    }
  };
  bool ascii = true;
  for (char c : str)
    if (uint8_t(c) >= 0x80) ascii = false;
  // An ASCII byte equals its UTF-16 code unit, so this path gives the same hash without the
  // conversion.
  if (ascii) {
    for (char c : str) step(uint8_t(c));
  } else {
    for (char16_t c : EncodingTools::UTF8ToUTF16(str)) step(c);
  }
  // A bucket count of 0 answers 0 instead of dividing by zero.
  return bucketCount ? h % bucketCount : 0;
}

uint64_t IESipHash24(std::string_view data, uint64_t k0, uint64_t k1) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto absorb = [&](uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    // Built from the highest byte down, so the first byte ends up lowest whatever the machine's
    // byte order or the alignment of the data.
    for (int k = 7; k >= 0; --k) m = m << 8 | p[i + size_t(k)];
    absorb(m);
  }
  // The last word is absorbed even when no bytes are left over. It carries the length modulo 256
  // in its top byte and the 0 to 7 remaining bytes below: 10 bytes make one full word, then a word
  // with two bytes and 10 on top.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= uint64_t(p[i + k]) << (8 * k);
  absorb(last);
  v2 ^= 0xFF;
  round();
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// The key of the index hash, drawn once per process: which keys share a chain of the index
// cannot be known from outside, so no file can choose names that do.
struct TIndexHashKey {
  uint64_t k0, k1;
};
const TIndexHashKey& IndexHashKey() {
  // A static local is initialised once, also when threads race for it. The key must not change
  // afterwards, because entries already placed in an index could no longer be found.
  static const TIndexHashKey key = [] {
    uint64_t words[2] = {0, 0};
    // Opening or reading the device can throw. Words not drawn by then stay 0 and go through the
    // mixing below like the others.
    try {
      std::random_device rd;
      for (uint64_t& w : words) w = uint64_t(rd()) << 32 | rd();
    } catch (...) {
    }
    // Without a random device the clock and an address still differ between processes.
    words[0] ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] ^= uint64_t(reinterpret_cast<uintptr_t>(&words));
    return TIndexHashKey{words[0], words[1]};
  }();
  return key;
}

// Tries odd divisors only: 15 fails at 3, 13 passes, and so does an even number like 16 that no
// odd divisor up to its root divides. The 64-bit type keeps d * d from overflowing for 32-bit
// counts.
bool PassesBucketTest(uint64_t n) {
  for (uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

uint32_t ChooseBucketCount(uint32_t buckets) {
  // Nearly every dictionary asks for 5,003 buckets, one of the counts that pass.
  if (buckets == 5003) return 5003;
  // A request for 0 becomes 1, which passes at once, so the modulo in the hash function has a
  // divisor. The 64-bit n can step past the 32-bit range without wrapping.
  uint64_t n = buckets < 1 ? 1 : buckets;
  if (PassesBucketTest(n)) return uint32_t(n);
  // Moves to the next odd number, and the loop then stays on odd ones: 12 fails at 3 and becomes
  // 13, 9 fails and becomes 11.
  n += (n % 2 == 0) ? 1 : 2;
  while (!PassesBucketTest(n)) n += 2;
  return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

[[noreturn]] void InvalidCast() { throw EInvalidCast(RTLConsts::SInvalidCast); }

}  // namespace

// The result differs from one process to the next, so the order of the index must never reach Dump
// or GetNext; these follow the buckets instead.
size_t TIEDictionary::TKeyHash::operator()(std::string_view key) const {
  const TIndexHashKey& k = IndexHashKey();
  return size_t(IESipHash24(key, k.k0, k.k1));
}

TIEDictionary::TIEDictionary(uint32_t buckets, TIEStrHashFunction hashFunction)
    : m_bucketCount(ChooseBucketCount(buckets)),
      m_hashFunction(hashFunction ? hashFunction : IEELFHash) {}

TIEDictionary::~TIEDictionary() { Clear(); }

void TIEDictionary::Clear() {
  // The index goes first because its keys are views into the nodes deleted below.
  m_index.reset();
  m_count = 0;
  for (auto& [index, chain] : m_buckets) {
    for (TIEDictionaryBucket* b = chain.head; b;) {
      // Read before the delete, since the link lives in the node itself. Deleting a node also
      // frees its value.
      TIEDictionaryBucket* next = b->next;
      delete b;
      b = next;
    }
  }
  m_buckets.clear();
}

// Looking at the map is enough, because Erase removes a chain that has lost its last entry and
// Insert removes one it failed to fill.
bool TIEDictionary::IsEmpty() const { return m_buckets.empty(); }

// Without an index this walks all chains, not just the key's bucket, which is cheap for the few
// entries a dictionary then has. Once built, the index stays until Clear, even if erasing brings
// the count down again.
TIEDictionaryBucket* TIEDictionary::Find(const std::string& key) const {
  if (m_index) {
    auto it = m_index->find(std::string_view(key));
    return it == m_index->end() ? nullptr : it->second;
  }
  for (const auto& [index, chain] : m_buckets)
    for (TIEDictionaryBucket* b = chain.head; b; b = b->next) {
      ++m_keyComparisons;
      if (b->key == key) return b;
    }
  return nullptr;
}

void TIEDictionary::Insert(const std::string& key, TObject* value) {
  // Ownership is taken before anything can throw, so a failed insert frees the value. The value
  // must not already belong to another dictionary or list, or it would be freed twice.
  std::unique_ptr<TObject> owned(value);
  if (auto* b = Find(key)) {
    // The node stays where it is, so replacing a value does not change the key's place in the
    // enumeration.
    b->value = std::move(owned);
    return;
  }
  auto fresh = std::make_unique<TIEDictionaryBucket>();
  fresh->key = key;
  fresh->value = std::move(owned);
  const uint32_t bucket = BucketOf(key);
  TChain& chain = m_buckets[bucket];
  try {
    if (m_index) {
      // The view must be of the node's own key, which lives as long as the entry, and not of the
      // parameter.
      m_index->emplace(std::string_view(fresh->key), fresh.get());
    } else if (m_count + 1 > IndexFrom) {
      // Reached when the ninth entry arrives (8 + 1 > 8). The index is filled in a local first, so
      // an exception halfway leaves m_index null and the chains still complete.
      auto index = std::make_unique<TIndex>(0, TKeyHash{}, TKeyEqual{&m_keyComparisons});
      for (const auto& [i, c] : m_buckets)
        for (TIEDictionaryBucket* b = c.head; b; b = b->next) index->emplace(std::string_view(b->key), b);
      index->emplace(std::string_view(fresh->key), fresh.get());
      m_index = std::move(index);
    }
  } catch (...) {
    // The map look-up above may have just created this chain. GetNext takes the head of any stored
    // chain as an entry, so an empty one must not stay behind.
    if (!chain.head) m_buckets.erase(bucket);
    throw;
  }
  ++m_count;
  // New keys go to the end of their bucket's chain.
  TIEDictionaryBucket* b = fresh.release();
  b->prev = chain.tail;
  if (chain.tail) chain.tail->next = b;
  else chain.head = b;
  chain.tail = b;
}

void TIEDictionary::Insert(const std::string& key, const std::string& value) {
  Insert(key, new TIEDictionaryValueWideString(value));
}
// Without this overload a string literal would choose the bool one, as pointer to bool is a
// standard conversion and wins over the one to std::string. A null pointer is stored as empty
// text.
void TIEDictionary::Insert(const std::string& key, const char* value) {
  Insert(key, new TIEDictionaryValueWideString(value ? value : ""));
}
void TIEDictionary::Insert(const std::string& key, int32_t value) { Insert(key, new TIEDictionaryValueInteger(value)); }
void TIEDictionary::Insert(const std::string& key, double value) { Insert(key, new TIEDictionaryValueDouble(value)); }
void TIEDictionary::Insert(const std::string& key, bool value) { Insert(key, new TIEDictionaryValueBoolean(value)); }

// The returned object still belongs to the dictionary that holds it and is valid until its key is
// replaced or erased or that dictionary is cleared.
TObject* TIEDictionary::Get(const std::string& key, bool silent, bool recursive) const {
  if (auto* b = Find(key)) return b->value.get();
  if (recursive) {
    TIEStrStrEnumerator e;
    while (GetNext(e)) {
      // The nested search is silent so that a miss moves on to the next dictionary instead of
      // throwing. Dictionaries inside lists are not searched.
      if (auto* d = dynamic_cast<TIEDictionary*>(e.item->value.get()))
        if (auto* v = d->Get(key, true, true)) return v;
    }
  }
  if (silent) return nullptr;
  throw EIEException(Format("Key \"%s\" not found", key));
}

bool TIEDictionary::HasKey(const std::string& key, bool recursive) const { return Get(key, true, recursive) != nullptr; }

// A missing key raises EIEException; a value with no conversion here, such as a boolean or a list,
// raises EInvalidCast.
std::string TIEDictionary::GetString(const std::string& key, bool recursive) const {
  TObject* v = Get(key, false, recursive);
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return std::to_string(i->value);
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return FloatToStrDotW(d->value);
  // Parsed XML keeps an element's text one level down, under "#content", hence the recursive
  // search: an element whose text is 5 answers "5" here.
  if (auto* n = dynamic_cast<TIEDictionary*>(v)) return n->GetString("#text", true);
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) return s->value;
  InvalidCast();
}

int32_t TIEDictionary::GetInteger(const std::string& key, bool recursive) const {
  TObject* v = Get(key, false, recursive);
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) {
    double t = std::trunc(d->value);
    // Written as a negated range test so that NaN fails too; converting a double outside the
    // int32_t range would be undefined. Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives
    // -2.
    if (!(t >= INT32_MIN && t <= INT32_MAX)) InvalidCast();
    return int32_t(t);
  }
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) {
    int32_t r;
    // Text that is no integer raises an error here, whereas GetDouble reads text with 0 as its
    // default.
    if (!TryStrToInt(s->value, r))
        throw EConvertError(Format(LoadResString("'%s' ist kein gültiger Integerwert"), s->value));
    return r;
  }
  if (auto* n = dynamic_cast<TIEDictionary*>(v)) return n->GetInteger("#text", true);
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value;
  InvalidCast();
}

double TIEDictionary::GetDouble(const std::string& key, bool recursive) const {
  TObject* v = Get(key, false, recursive);
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value;
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) return double(WideStrToFloatDef(s->value, 0));
  if (auto* n = dynamic_cast<TIEDictionary*>(v)) return n->GetDouble("#text", true);
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return d->value;
  InvalidCast();
}

bool TIEDictionary::GetBoolean(const std::string& key, bool recursive) const {
  TObject* v = Get(key, false, recursive);
  if (auto* i = dynamic_cast<TIEDictionaryValueInteger*>(v)) return i->value != 0;
  if (auto* d = dynamic_cast<TIEDictionaryValueDouble*>(v)) return d->value != 0;
  // The match is exact: "True" and "1" both give false.
  if (auto* s = dynamic_cast<TIEDictionaryValueWideString*>(v)) return s->value == "true";
  if (auto* n = dynamic_cast<TIEDictionary*>(v)) return n->GetBoolean("#text", true);
  if (auto* b = dynamic_cast<TIEDictionaryValueBoolean*>(v)) return b->value;
  InvalidCast();
}

TIEDictionary* TIEDictionary::GetDictionary(const std::string& key, bool recursive) const {
  auto* d = dynamic_cast<TIEDictionary*>(Get(key, false, recursive));
  if (!d) InvalidCast();
  return d;
}

TIEObjectList* TIEDictionary::GetList(const std::string& key, bool recursive) const {
  auto* l = dynamic_cast<TIEObjectList*>(Get(key, false, recursive));
  if (!l) InvalidCast();
  return l;
}

bool TIEDictionary::Erase(const std::string& key, bool freeValue) {
  TIEDictionaryBucket* b = Find(key);
  if (!b) return false;
  // Must come before the delete, as the index key is a view of this node's key.
  if (m_index) m_index->erase(std::string_view(b->key));
  --m_count;
  // The hash function has to give the same bucket as at insertion, otherwise the node's chain is
  // not found here.
  auto it = m_buckets.find(BucketOf(key));
  TChain& chain = it->second;
  if (b->prev) b->prev->next = b->next;
  else chain.head = b->next;
  if (b->next) b->next->prev = b->prev;
  else chain.tail = b->prev;
  if (!chain.head) m_buckets.erase(it);
  // Detaches the value so that deleting the node does not free it; the caller's pointer is then
  // the owner.
  if (!freeValue) (void)b->value.release();
  delete b;
  return true;
}

// A new enumerator starts at bucket 0. With entries in buckets 3 and 7 the searches start at 0, 4
// and 8 and give 3, 7 and the end. The enumerator points at a live node, so the current entry must
// not be erased, nor the dictionary cleared, between two calls.
bool TIEDictionary::GetNext(TIEStrStrEnumerator& current) const {
  uint32_t start;
  if (current.item) {
    if (current.item->next) {
      current.item = current.item->next;
      return true;
    }
    start = current.bucket + 1;
  } else {
    start = current.bucket;
  }
  auto it = start < current.bucket ? m_buckets.end() : m_buckets.lower_bound(start);  // start wrapped past 2^32
  if (it != m_buckets.end()) {
    current.bucket = it->first;
    current.item = it->second.head;
    return true;
  }
  current = TIEStrStrEnumerator{};
  return false;
}

namespace {

void AppendEscaped(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    // Only the quote is escaped; stored texts rely on backslashes passing unchanged.
    if (c == '"') out += '\\';
    out += c;
  }
  // A closing quote after a backslash would read as an escaped one, and the text would run
  // on over what follows it. A text that ends in a backslash therefore closes with three
  // quotes, which no other text's form holds (after a closing quote comes a comma, a colon,
  // a bracket, a brace or the end).
  out += !s.empty() && s.back() == '\\' ? "\"\"\"" : "\"";
}

// A literal without a point reads as an Integer, and one that is no 32-bit integer as 0
// (1E20, -4E23, 3000000000): such a value gets a point, so that it reads back as itself.
// One that is a 32-bit integer keeps its short form and reads back as that Integer.
void AppendDouble(std::string& out, double Value) {
  std::string t = FloatToStrDotW(Value);
  const bool whole32 = Value >= double(INT32_MIN) && Value <= double(INT32_MAX) && Value == std::trunc(Value);
  if (t.find('.') == std::string::npos && std::isfinite(Value) && !whole32) {
    // The point goes in front of an exponent: 1E20 becomes 1.0E20, while 3000000000 becomes
    // 3000000000.0.
    const size_t e = t.find('E');
    t.insert(e == std::string::npos ? t.size() : e, ".0");
  }
  out += t;
}

void DumpValue(std::string& out, const TObject* v);

void DumpDictionary(std::string& out, const TIEDictionary& d) {
  out += '{';
  TIEStrStrEnumerator e;
  bool first = true;
  while (d.GetNext(e)) {
    if (!first) out += ',';
    first = false;
    AppendEscaped(out, e.item->key);
    out += ':';
    DumpValue(out, e.item->value.get());
  }
  out += '}';
}

// An object of a class not tried here is written as its bare class name, and a null pointer adds
// nothing.
void DumpValue(std::string& out, const TObject* v) {
  if (auto* s = dynamic_cast<const TIEDictionaryValueWideString*>(v))
    AppendEscaped(out, s->value);
  else if (auto* i = dynamic_cast<const TIEDictionaryValueInteger*>(v))
    out += std::to_string(i->value);
  else if (auto* d = dynamic_cast<const TIEDictionaryValueDouble*>(v))
    AppendDouble(out, d->value);
  else if (auto* b = dynamic_cast<const TIEDictionaryValueBoolean*>(v))
    out += b->value ? "true" : "false";
  else if (auto* n = dynamic_cast<const TIEDictionary*>(v))
    DumpDictionary(out, *n);
  else if (auto* l = dynamic_cast<const TIEObjectList*>(v)) {
    out += '[';
    for (int32_t k = 0; k < l->Count(); ++k) {
      if (k) out += ',';
      DumpValue(out, l->Get(k));
    }
    out += ']';
  } else if (v)
    out += v->ClassName();
}

// Adds a parsed value; a key met again turns into (or extends) a list of its values.
void AddWithDuplicates(TIEDictionary& dict, const std::string& key, TObject* value) {
  TObject* existing = dict.Get(key, true, false);
  if (!existing) {
    dict.Insert(key, value);
    return;
  }
  // A first value that was itself a list is extended in the same way: [1] followed by 2 under the
  // same key gives [1,2].
  if (auto* list = dynamic_cast<TIEObjectList*>(existing)) {
    list->Add(value);
    return;
  }
  // The old value must be detached before the list goes in, because Insert would free it as the
  // replaced value. Values 1, 2 and 3 under one key thus give 1, then [1,2], then [1,2,3]. The key
  // moves to the end of its chain.
  dict.Erase(key, false);
  auto* list = new TIEObjectList;
  list->Add(existing);
  list->Add(value);
  dict.Insert(key, list);
}

}  // namespace

std::string TIEDictionary::Dump() const {
  std::string out;
  DumpDictionary(out, *this);
  return out;
}

bool TIEDictionary::Parse(const std::string& text) {
  TIEDictionaryParser parser(text);
  parser.Parse(this);
  return !parser.Aborted();
}

void TIEDictionary::Assign(const TIEDictionary& Source) {
  // Clearing first would otherwise empty the source as well. For the same reason Source must not
  // be nested inside this dictionary.
  if (&Source == this) return;
  Clear();
  // The copy takes the types the text reads back as, so a Double of 2 arrives as an Integer. This
  // dictionary keeps its own bucket count and hash function, and so its own order.
  Parse(Source.Dump());
}

// ---------------------------------------------------------------------------------------
// TIEDictionaryParser

namespace {
bool IsSpace(char c) { return c == 8 || c == 10 || c == 13 || c == 32; }
}  // namespace

TIEDictionaryParser::TIEDictionaryParser(std::string Text) : m_text(std::move(Text)) {
  // Has to be set before the peek below, which compares positions with it. Positions are int32_t,
  // so the length is capped to fit.
  m_textLen = int32_t(std::min<size_t>(m_text.size(), INT32_MAX));
  char c = PeekNonSpace();
  if (c == '{')
    m_lang = ieplJSON;
  else if (c == '<')
    m_lang = ieplXML;
  else
    m_abort = true;
}

void TIEDictionaryParser::SkipSpace() {
  const int32_t start = m_textPos;
  while (m_textPos < m_textLen && IsSpace(m_text[size_t(m_textPos)])) ++m_textPos;
  m_charsExamined += m_textPos - start + 1;
}

char TIEDictionaryParser::NextNonSpace() {
  SkipSpace();
  // A blank stands for the end of the text. It is never returned otherwise, so a caller's test for
  // an expected character fails there without a separate check.
  if (AtEnd()) return ' ';
  return m_text[size_t(m_textPos++)];
}

char TIEDictionaryParser::PeekNonSpace() {
  int32_t saved = m_textPos;
  char c = NextNonSpace();
  // Goes back to before the skipped blanks, so the next NextNonSpace returns this same character.
  m_textPos = saved;
  return c;
}

bool TIEDictionaryParser::IsDelimiter(char c) const {
  // The sets differ by language: in XML a colon is part of a name, so a prefixed name stays one
  // token, while in JSON it ends the token.
  if (m_lang == ieplJSON) return c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
  return c == '"' || c == '\'' || c == '/' || c == '<' || c == '=' || c == '>' || c == '?';
}

std::string TIEDictionaryParser::QuotedString() {
  char q = NextNonSpace();
  if (q != '"' && q != '\'') {
    Abort();
    return "";
  }
  int32_t start = m_textPos;
  int32_t closing = 1;  // the closing quote's characters
  while (m_textPos < m_textLen) {
    char c = m_text[size_t(m_textPos)];
    if (c == q && !(m_textPos > start && m_text[size_t(m_textPos - 1)] == '\\')) break;
    // Three quotes after a backslash: the text ends in that backslash.
    if (c == '"' && q == '"' && m_textPos + 2 < m_textLen && m_text[size_t(m_textPos + 1)] == '"' &&
        m_text[size_t(m_textPos + 2)] == '"') {
      closing = 3;
      break;
    }
    ++m_textPos;
  }
  m_charsExamined += m_textPos - start + closing;
  std::string raw = m_text.substr(size_t(start), size_t(m_textPos - start));
  // An unclosed string takes the rest of the text without aborting here; the caller then meets the
  // end where it needs another character, and aborts.
  if (m_textPos < m_textLen) m_textPos += closing;  // the closing quote
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash is dropped only in front of a double quote, so \n stays two characters, matching
    // what AppendEscaped writes.
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') continue;
    out += raw[i];
  }
  return out;
}

// Leaves the blank or delimiter that ended the token unread for the caller; the result is empty
// when a delimiter comes first.
std::string TIEDictionaryParser::Token() {
  SkipSpace();
  int32_t start = m_textPos;
  while (m_textPos < m_textLen) {
    char c = m_text[size_t(m_textPos)];
    if (IsSpace(c) || IsDelimiter(c)) break;
    ++m_textPos;
  }
  m_charsExamined += m_textPos - start + 1;
  return m_text.substr(size_t(start), size_t(m_textPos - start));
}

TIEDictionary* TIEDictionaryParser::Parse(TIEDictionary* mergeWith) {
  TIEDictionary* dict = mergeWith ? mergeWith : new TIEDictionary(5003);
  if (m_abort) return dict;
  if (m_lang == ieplJSON)
    ParseObject(*dict, 0);
  else
    ParseXMLContent(*dict, 0);
  return dict;
}

void TIEDictionaryParser::ParseObject(TIEDictionary& dict, int32_t depth) {
  if (depth > MaxDepth || NextNonSpace() != '{') {
    Abort();
    return;
  }
  while (!AtEnd() && !m_abort && PeekNonSpace() != '}') {
    std::string key = QuotedString();
    if (m_abort) break;
    if (NextNonSpace() != ':') {
      Abort();
      break;
    }
    TObject* value = ParseValue(depth + 1);
    // Added before the abort test, so a nested object that broke off halfway is kept with what it
    // has and has an owner.
    if (value) AddWithDuplicates(dict, key, value);
    if (m_abort) break;
    char c = PeekNonSpace();
    if (c == '}') break;
    if (c == ',') {
      NextNonSpace();
      continue;
    }
    Abort();
  }
  if (m_abort) return;
  if (NextNonSpace() != '}') Abort();
}

TObject* TIEDictionaryParser::ParseValue(int32_t depth) {
  // The root is at depth 0 and each object or list adds one, so a value inside a container at
  // depth 256 is at 257 and aborts.
  if (depth > MaxDepth) {
    Abort();
    return nullptr;
  }
  char c = PeekNonSpace();
  if (c == '"') return new TIEDictionaryValueWideString(QuotedString());
  if (c == '[') return ParseList(depth);
  if (c == '{') {
    auto* d = new TIEDictionary(5003);
    ParseObject(*d, depth);
    return d;
  }
  std::string lit = Token();
  if (lit == "false") return new TIEDictionaryValueBoolean(false);
  if (lit == "true") return new TIEDictionaryValueBoolean(true);
  // The point alone decides the type: 12 becomes an Integer and 12.0 a Double. AppendDouble
  // depends on this rule.
  if (lit.find('.') == std::string::npos) return new TIEDictionaryValueInteger(StrToIntDef(lit, 0));
  return new TIEDictionaryValueDouble(double(WideStrToFloatDef(lit, 0)));
}

TIEObjectList* TIEDictionaryParser::ParseList(int32_t depth) {
  auto* list = new TIEObjectList;
  if (NextNonSpace() != '[') {
    Abort();
    return list;
  }
  // An empty list is handled apart, since ParseValue would make a value out of the empty token
  // before the bracket.
  if (PeekNonSpace() == ']') {
    NextNonSpace();
    return list;
  }
  while (!m_abort) {
    // Holds the item until the abort test has passed: unlike in an object, an item that broke off
    // is freed and not added.
    std::unique_ptr<TObject> v(ParseValue(depth + 1));
    if (m_abort) break;
    list->Add(v.release());
    char c = NextNonSpace();
    if (c == ',') continue;
    if (c != ']') Abort();
    break;
  }
  return list;
}

TIEDictionary* TIEDictionaryParser::ParseAttributes() {
  auto* attrs = new TIEDictionary(5003);
  while (!m_abort) {
    char c = PeekNonSpace();
    // The ending character stays unread, because the caller tells an empty element, an open one
    // and a declaration apart by it.
    if (c == '/' || c == '>' || c == '?') break;
    std::string name = Token();
    if (NextNonSpace() != '=') {
      Abort();
      break;
    }
    std::string value = QuotedString();
    if (m_abort) break;
    // A repeated attribute replaces the earlier one; only elements and declarations are gathered
    // into lists.
    attrs->Insert(name, value);
  }
  return attrs;
}

// An element a with attribute x of 1 and text hi becomes "a":{"x":"1","#content":{"#text":"hi"}}.
// Each call reads one element's content, or the whole document at depth 0, up to a closing tag or
// the end.
void TIEDictionaryParser::ParseXMLContent(TIEDictionary& dict, int32_t depth) {
  if (depth > MaxDepth) {
    Abort();
    return;
  }
  // Collects the text from between all child elements, so the pieces before and after a child end
  // up joined in one "#text".
  std::string pending;
  while (!AtEnd() && !m_abort) {
    // White space before anything but a tag is text: the whole run and the character after
    // it are taken at once, so a long run is looked at once and not again for each blank.
    const int32_t runStart = m_textPos;
    SkipSpace();
    if (AtEnd() || m_text[size_t(m_textPos)] != '<') {
      pending.append(m_text, size_t(runStart), size_t(m_textPos - runStart));
      if (!AtEnd()) pending += m_text[size_t(m_textPos++)];
      continue;
    }
    const int32_t lt = m_textPos++;  // '<'
    char c = AtEnd() ? ' ' : m_text[size_t(m_textPos)];
    if (c == '/') {
      // Steps back to the bracket so that the calling level can read the whole closing tag and
      // compare its name.
      m_textPos = lt;
      break;
    }
    if (c == '?') {
      ++m_textPos;
      std::string name = Token();
      TIEDictionary* attrs = ParseAttributes();
      AddWithDuplicates(dict, name, attrs);
      if (m_abort) break;
      if (NextNonSpace() != '?' || NextNonSpace() != '>') Abort();
      continue;
    }
    std::string name = Token();
    TIEDictionary* attrs = ParseAttributes();
    AddWithDuplicates(dict, name, attrs);
    if (m_abort) break;
    c = NextNonSpace();
    // An element closed within its own tag gets no "#content" entry, only its attributes.
    if (c == '/') {
      if (PeekNonSpace() == '>') NextNonSpace();
      continue;
    }
    if (c != '>') continue;
    auto* body = new TIEDictionary(5003);
    // The pointer is still good if AddWithDuplicates moved the element into a list, because only
    // ownership changed hands and not the object.
    attrs->Insert("#content", body);
    ParseXMLContent(*body, depth + 1);
    if (m_abort) break;
    int32_t saved = m_textPos;
    if (NextNonSpace() == '<' && NextNonSpace() == '/') {
      if (Token() == name && PeekNonSpace() == '>') NextNonSpace();
    } else {
      m_textPos = saved;
    }
  }
  // Trim as the run-time library trims: every character up to the blank.
  size_t a = 0, b = pending.size();
  while (a < b && uint8_t(pending[a]) <= ' ') ++a;
  while (b > a && uint8_t(pending[b - 1]) <= ' ') --b;
  // Content made only of blanks gets no "#text" entry. An abort in the loop also leads here, so
  // the text read up to then is kept.
  if (b > a) dict.Insert("#text", pending.substr(a, b - a));
}
