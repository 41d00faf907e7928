#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <sstream>

#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEDictionary.h"
#include "imaging/core/util/IEUtils.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_DICTIONARY_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define IE_DICTIONARY_TEST_ASAN 1
#endif
#ifdef IE_DICTIONARY_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace ie_dictionary_test {

namespace {

// The dictionary of the text form's reference example.
std::unique_ptr<TIEDictionary> Example() {
  auto d = std::make_unique<TIEDictionary>(5003);
  d->Insert("a", int32_t(1));
  d->Insert("b", "say \"hi");
  d->Insert("c", 0.5);
  d->Insert("d", true);
  auto* f = new TIEDictionary(5003);
  auto* list = new TIEObjectList;
  list->Add(new TIEDictionaryValueInteger(1));
  list->Add(new TIEDictionaryValueInteger(2));
  f->Insert("e", list);
  d->Insert("f", f);
  return d;
}

template <typename T>
T* As(TObject* o) {
  return dynamic_cast<T*>(o);
}

}  // namespace

TEST(TIEDictionary, BucketCountAndHash) {
  EXPECT_EQ(TIEDictionary(5003).BucketCount(), 5003u);
  EXPECT_EQ(TIEDictionary(9).BucketCount(), 11u);
  EXPECT_EQ(TIEDictionary(25).BucketCount(), 29u);
  EXPECT_EQ(TIEDictionary(10).BucketCount(), 10u);
  EXPECT_EQ(TIEDictionary(0).BucketCount(), 1u);
  TIEDictionary d(5003);
  EXPECT_EQ(d.BucketOf("a"), 97u);
  EXPECT_EQ(d.BucketOf("f"), 102u);
  // Long keys exercise the top-bit folding; the hash stays inside the table.
  EXPECT_LT(d.BucketOf(std::string(1000, 'z')), 5003u);
  EXPECT_EQ(IEELFHash("abcdefghijk", 0xFFFFFFFFu), 0x0BAA67ABu);
  EXPECT_EQ(IEELFHash("abcdefghijk", 5003), 4678u);
}

TEST(TIEDictionary, DumpOfTheReferenceExample) {
  auto d = Example();
  EXPECT_EQ(d->Dump(), "{\"a\":1,\"b\":\"say \\\"hi\",\"c\":0.5,\"d\":true,\"f\":{\"e\":[1,2]}}");
}

TEST(TIEDictionary, ParseRestoresKeysTypesAndValues) {
  auto src = Example();
  TIEDictionary d(5003);
  ASSERT_TRUE(d.Parse(src->Dump()));
  EXPECT_EQ(d.GetInteger("a"), 1);
  EXPECT_EQ(d.GetString("b"), "say \"hi");
  EXPECT_NE(As<TIEDictionaryValueDouble>(d.Get("c")), nullptr);
  EXPECT_EQ(d.GetDouble("c"), 0.5);
  EXPECT_TRUE(d.GetBoolean("d"));
  TIEObjectList* e = d.GetList("e", true);
  ASSERT_EQ(e->Count(), 2);
  EXPECT_EQ(As<TIEDictionaryValueInteger>(e->Get(1))->value, 2);
  EXPECT_EQ(d.Dump(), src->Dump());

  TIEDictionary copy(17);
  copy.Insert("stale", int32_t(1));
  copy.Assign(d);
  EXPECT_FALSE(copy.HasKey("stale"));
  EXPECT_EQ(copy.GetString("b"), "say \"hi");
}

TEST(TIEDictionary, TextFormChangesTypesAsDocumented) {
  TIEDictionary d(5003);
  d.Insert("x", 3.0);
  d.Insert("y", 1e20);
  d.Insert("z", "ends with \\");
  // A text that ends in a backslash closes with three quotes (one would read as escaped);
  // a double that is no 32-bit integer gets a point, so that it reads as a double again.
  EXPECT_EQ(d.Dump(), "{\"x\":3,\"y\":1.0E20,\"z\":\"ends with \\\"\"\"}");
  TIEDictionary back2(5003);
  ASSERT_TRUE(back2.Parse(d.Dump()));
  EXPECT_NE(As<TIEDictionaryValueInteger>(back2.Get("x")), nullptr);
  EXPECT_EQ(back2.GetInteger("x"), 3);
  EXPECT_EQ(back2.GetDouble("y"), 1e20);
  EXPECT_EQ(back2.GetString("z"), "ends with \\");
  // Doubles: their text, and the value and kind they read back as.
  struct Case {
    double value;
    const char* text;
    bool integer;
  } cases[] = {{3.0, "3", true},           {-2147483648.0, "-2147483648", true}, {0.5, "0.5", false},
               {1e20, "1.0E20", false},    {-4e23, "-4.0E23", false},          {1e-7, "1.0E-7", false},
               {2147483648.0, "2147483648.0", false}, {3e9, "3000000000.0", false}, {1.5e-7, "1.5E-7", false}};
  for (const Case& c : cases) {
    TIEDictionary one(17);
    one.Insert("v", c.value);
    EXPECT_EQ(one.Dump(), std::string("{\"v\":") + c.text + "}");
    TIEDictionary back(17);
    ASSERT_TRUE(back.Parse(one.Dump()));
    EXPECT_EQ(As<TIEDictionaryValueInteger>(back.Get("v")) != nullptr, c.integer) << c.text;
    EXPECT_EQ(back.GetDouble("v"), c.value) << c.text;
  }
}

TEST(TIEDictionary, EveryTextComesBackThroughTheTextForm) {
  // Backslashes and quotes anywhere in keys and values, also at the end; the entries after
  // them stay whole. A text ending in a backslash once swallowed the rest of the dictionary.
  const std::string texts[] = {"C:\\Photos\\", "\\", "\\\\", "a\\\"b", "\"", "ends \"\\", "\\\"",
                               "q\"\"", "\"\"\"", "\\\"\"\"", "x\\\"\\", "plain", ""};
  for (const std::string& t : texts) {
    TIEDictionary d(17);
    d.Insert(t, t);
    auto* inner = new TIEDictionary(17);
    inner->Insert("k" + t, t);
    d.Insert("nested", inner);
    d.Insert("after", int32_t(7));
    TIEDictionary back(17);
    ASSERT_TRUE(back.Parse(d.Dump())) << t << " in " << d.Dump();
    EXPECT_EQ(back.GetString(t), t) << d.Dump();
    EXPECT_EQ(back.GetInteger("after"), 7) << d.Dump();
    EXPECT_EQ(back.Dump(), d.Dump());
  }
  // The form older dumps have keeps reading as it did: a quote after a backslash is escaped.
  TIEDictionary old(17);
  ASSERT_TRUE(old.Parse("{\"a\":\"say \\\"hi\\\"\",\"b\":\"C:\\dir\\x\",\"c\":\"\\\\\"q\"}"));
  EXPECT_EQ(old.GetString("a"), "say \"hi\"");
  EXPECT_EQ(old.GetString("b"), "C:\\dir\\x");
  EXPECT_EQ(old.GetString("c"), "\\\"q");
}

TEST(TIEDictionary, DuplicateKeysBecomeLists) {
  TIEDictionary d(5003);
  ASSERT_TRUE(d.Parse("{\"k\":1,\"k\":2}"));
  ASSERT_TRUE(d.Parse("{ \"k\" : 3 }"));
  TIEObjectList* l = d.GetList("k");
  ASSERT_EQ(l->Count(), 3);
  EXPECT_EQ(As<TIEDictionaryValueInteger>(l->Get(2))->value, 3);
}

TEST(TIEDictionary, LiteralsAndMalformedText) {
  TIEDictionary d(5003);
  ASSERT_TRUE(d.Parse("{\"n\":null,\"e\":1e5,\"neg\":-12,\"f\":false,\"s\":'q',\"l\":[],\"o\":{}}"));
  EXPECT_EQ(d.GetInteger("n"), 0);
  EXPECT_EQ(d.GetInteger("e"), 0);
  EXPECT_EQ(d.GetInteger("neg"), -12);
  EXPECT_FALSE(d.GetBoolean("f"));
  EXPECT_EQ(d.GetInteger("s"), 0);
  EXPECT_EQ(d.GetList("l")->Count(), 0);
  EXPECT_TRUE(d.GetDictionary("o")->IsEmpty());

  for (const char* bad : {"", "   ", "[1,2]", "abc", "\"k\":1"}) {
    TIEDictionary u(5003);
    EXPECT_FALSE(u.Parse(bad)) << bad;
    EXPECT_TRUE(u.IsEmpty()) << bad;
  }
  for (const char* bad : {"{", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\" 1}", "{\"a\":[1 2]}", "{\"a\":1 \"b\":2}", "{a:1}"}) {
    TIEDictionary u(5003);
    EXPECT_FALSE(u.Parse(bad)) << bad;
  }
  TIEDictionary partial(5003);
  EXPECT_FALSE(partial.Parse("{\"a\":1,\"b\":[2,\"c\":3}"));
  EXPECT_EQ(partial.GetInteger("a"), 1);  // what came before the fault stays
}

TEST(TIEDictionary, DeepNestingAndLongListsNeitherOverflowNorHang) {
  const int n = 100000;
  std::string braces;
  for (int i = 0; i < n; ++i) braces += "{\"a\":";
  braces += "1";
  braces += std::string(n, '}');
  TIEDictionary d(5003);
  EXPECT_FALSE(d.Parse(braces));
  std::string lists = "{\"a\":" + std::string(n, '[') + std::string(n, ']') + "}";
  TIEDictionary d2(5003);
  EXPECT_FALSE(d2.Parse(lists));
  std::string xml;
  for (int i = 0; i < n; ++i) xml += "<a>";
  TIEDictionary d3(5003);
  EXPECT_FALSE(d3.Parse(xml));

  std::string many = "{\"k\":[";
  for (int i = 0; i < n; ++i) many += (i ? ",": "") + std::to_string(i);
  many += "]}";
  TIEDictionary d4(5003);
  ASSERT_TRUE(d4.Parse(many));
  EXPECT_EQ(d4.GetList("k")->Count(), n);

  // Many small dictionaries cost memory by their entries, not by their bucket counts.
  std::string small = "{\"k\":[";
  for (int i = 0; i < n; ++i) small += i ? ",{\"a\":1}" : "{\"a\":1}";
  small += "]}";
  TIEDictionary d6(5003);
  ASSERT_TRUE(d6.Parse(small));
  EXPECT_EQ(d6.GetList("k")->Count(), n);

  std::string nested = "{\"a\":";
  for (int i = 0; i < 100; ++i) nested += "{\"a\":";
  nested += "7" + std::string(101, '}');
  TIEDictionary d5(5003);
  EXPECT_TRUE(d5.Parse(nested));  // reasonable depths stay readable
}

TEST(TIEDictionary, XmlElementsAttributesAndText) {
  TIEDictionary d(5003);
  ASSERT_TRUE(d.Parse("<?xml version=\"1.0\"?>\n<a x='1'>hi<b/></a>"));
  TIEDictionary* xml = d.GetDictionary("xml");
  EXPECT_EQ(As<TIEDictionaryValueWideString>(xml->Get("version"))->value, "1.0");
  TIEDictionary* a = d.GetDictionary("a");
  EXPECT_EQ(a->GetString("x"), "1");
  TIEDictionary* content = a->GetDictionary("#content");
  EXPECT_TRUE(content->GetDictionary("b")->IsEmpty());
  EXPECT_EQ(content->GetString("#text"), "hi");
  EXPECT_EQ(d.GetString("a"), "hi");

  TIEDictionary rep(5003);
  ASSERT_TRUE(rep.Parse("<r><i v=\"1\"/><i v=\"2\"/></r>"));
  EXPECT_EQ(rep.GetList("i", true)->Count(), 2);
  TIEDictionary comment(5003);
  EXPECT_FALSE(comment.Parse("<r><!-- note --></r>"));
  TIEDictionary unterminated(5003);
  EXPECT_FALSE(unterminated.Parse("<a x=\"1"));
}

TEST(TIEDictionary, GettersEraseAndEnumeration) {
  auto d = Example();
  try {
    d->Get("z");
    FAIL();
  } catch (const EIEException& e) {
    EXPECT_STREQ(e.what(), "Key \"z\" not found");
  }
  EXPECT_EQ(d->Get("z", true), nullptr);
  EXPECT_EQ(d->Get("e", true, false), nullptr);
  EXPECT_NE(d->Get("e", true, true), nullptr);
  EXPECT_THROW(d->GetInteger("e", true), EInvalidCast);
  EXPECT_THROW(d->GetDictionary("a"), EInvalidCast);
  EXPECT_EQ(d->GetString("a"), "1");
  EXPECT_EQ(d->GetString("c"), "0.5");
  EXPECT_THROW(d->GetString("d"), EInvalidCast);
  d->Insert("num", "42");
  d->Insert("bad", "4x2");
  EXPECT_EQ(d->GetInteger("num"), 42);
  EXPECT_THROW(d->GetInteger("bad"), EConvertError);
  EXPECT_EQ(d->GetDouble("bad"), 0);

  TObject* f = d->Get("f");
  EXPECT_TRUE(d->Erase("f", false));
  EXPECT_FALSE(d->HasKey("f"));
  EXPECT_FALSE(d->Erase("f"));
  std::unique_ptr<TObject> owned(f);  // survived the erase; ours now
  EXPECT_NE(As<TIEDictionary>(owned.get())->Get("e", true), nullptr);

  std::vector<std::string> keys;
  TIEStrStrEnumerator en;
  while (d->GetNext(en)) keys.push_back(en.item->key);
  EXPECT_EQ(en.bucket, 0u);
  EXPECT_EQ(en.item, nullptr);
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TIEDictionary, DumpIsLocaleFree) {
  char saved = GetDecimalSeparator();
  SetDecimalSeparator(',');
  TIEDictionary d(5003);
  d.Insert("v", 2.25);
  EXPECT_EQ(d.Dump(), "{\"v\":2.25}");
  TIEDictionary back(5003);
  ASSERT_TRUE(back.Parse(d.Dump()));
  EXPECT_EQ(back.GetDouble("v"), 2.25);
  SetDecimalSeparator(saved);
}

// Runs of blanks inside XML text, in attribute lists and in JSON cost the parse a bounded
// number of looks per character, whatever follows them: counted, not timed. The text of
// an element keeps its inner blanks as they were.
TEST(TIEDictionary, BlankRunsAreScannedOnce) {
  const std::string run(4000, ' ');
  struct TCase {
    const char* name;
    std::string text;
  };
  const TCase cases[] = {
      {"blanks before text", "<a>" + run + "x</a>"},
      {"blanks between words", "<a>x" + run + "y" + run + "z</a>"},
      {"blanks before a tag", "<a>x" + run + "<b/></a>"},
      {"blanks at the end", "<a>x" + run},
      {"many short runs", [] {
         std::string s = "<a>";
         for (int i = 0; i < 2000; ++i) s += "w  ";
         return s + "</a>";
       }()},
      {"blanks in an attribute list", "<a" + run + "k='v'" + run + "/>"},
      {"blanks in JSON", "{" + run + "\"k\"" + run + ":" + run + "[1," + run + "2]" + run + "}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIEDictionaryParser parser(c.text);
    std::unique_ptr<TIEDictionary> d(parser.Parse(nullptr));
    EXPECT_FALSE(parser.Aborted());
    EXPECT_LE(parser.CharsExamined(), 4 * int64_t(c.text.size()) + 64) << parser.CharsExamined();
  }
  TIEDictionary d(5003);
  ASSERT_TRUE(d.Parse("<a>  x" + std::string(5, ' ') + "y  <b/>  </a>"));
  EXPECT_EQ(d.GetString("a"), "x     y");
}

// The keyed hash of the index: the reference vectors of SipHash-2-4 (key 00 01 .. 0f,
// messages 00 01 .. of 0, 7, 8 and 15 bytes).
TEST(TIEDictionary, IndexHashIsSipHash24) {
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string m;
  for (int i = 0; i < 15; ++i) m += char(i);
  EXPECT_EQ(IESipHash24(m.substr(0, 0), k0, k1), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(IESipHash24(m.substr(0, 7), k0, k1), 0xab0200f58b01d137ull);
  EXPECT_EQ(IESipHash24(m.substr(0, 8), k0, k1), 0x93f5f5799a932462ull);
  EXPECT_EQ(IESipHash24(m, k0, k1), 0xa129ca6149be45e5ull);
}

// Names that all share one bucket (tests/imaging/colliding_xmp.py finds them; the
// dictionary's own hash confirms it), as a file can give every element and attribute: each
// look-up still compares about one key, not the whole bucket (counted, not timed), and
// the entries keep the bucket order, insertion order inside the bucket, for the text form.
TEST(TIEDictionary, NamesSharingABucketCostOneComparisonEach) {
  const int32_t n = 6000;
  int status = 0;
  const std::string script = (testsupport::SourceDir() / "tests/imaging/colliding_xmp.py").string();
  std::istringstream lines(imagingtest::RunCommand(testsupport::Python() + " '" + script + "' names " + std::to_string(n), status));
  ASSERT_EQ(status, 0);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  ASSERT_EQ(names.size(), size_t(n));
  TIEDictionary d(5003);
  for (const std::string& name : names) ASSERT_EQ(d.BucketOf(name), d.BucketOf(names[0])) << name;

  for (int32_t i = 0; i < n; ++i) d.Insert(names[size_t(i)], i);
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(d.GetInteger(names[size_t(i)]), i);
  for (int32_t i = 0; i < n; i += 2) ASSERT_TRUE(d.Erase(names[size_t(i)]));
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(d.HasKey(names[size_t(i)]), i % 2 == 1);
  d.Insert(names[0], int32_t(-1));  // back, at the end of its bucket
  EXPECT_LE(d.KeyComparisons(), 8 * int64_t(n));
  std::vector<std::string> order;
  TIEStrStrEnumerator e;
  while (d.GetNext(e)) order.push_back(e.item->key);
  ASSERT_EQ(order.size(), size_t(n / 2 + 1));
  for (int32_t k = 0; k < n / 2; ++k) ASSERT_EQ(order[size_t(k)], names[size_t(2 * k + 1)]);
  EXPECT_EQ(order.back(), names[0]);

  // Through the parser: the attributes and the child elements of one element.
  std::string xml = "<r";
  for (int32_t i = 0; i < n / 2; ++i) xml += " " + names[size_t(i)] + "=\"" + std::to_string(i) + "\"";
  xml += ">";
  for (int32_t i = n / 2; i < n; ++i) xml += "<" + names[size_t(i)] + "/>";
  xml += "</r>";
  TIEDictionary x(5003);
  ASSERT_TRUE(x.Parse(xml));
  TIEDictionary* attrs = x.GetDictionary("r");
  TIEDictionary* content = attrs->GetDictionary("#content");
  EXPECT_EQ(attrs->GetString(names[size_t(n / 2 - 1)]), std::to_string(n / 2 - 1));
  EXPECT_TRUE(content->GetDictionary(names[size_t(n - 1)])->IsEmpty());
  EXPECT_LE(attrs->KeyComparisons(), 4 * int64_t(n));
  EXPECT_LE(content->KeyComparisons(), 4 * int64_t(n));

  // Keys inserted against the bucket order are still dumped in it.
  TIEDictionary rev(5003);
  for (const char* k : {"f", "d", "c", "b", "a"}) rev.Insert(k, int32_t(k[0] - 'a'));
  EXPECT_EQ(rev.Dump(), "{\"a\":0,\"b\":1,\"c\":2,\"d\":3,\"f\":5}");
}


// Bytes the program holds from the allocator now: the bytes asked for under the sanitizer,
// with the allocator's own headers (some 16 bytes an allocation) without it.
size_t HeldBytes() {
#ifdef IE_DICTIONARY_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}
#ifdef IE_DICTIONARY_TEST_ASAN
constexpr double kHeldPerByteLimit = 50;
#else
constexpr double kHeldPerByteLimit = 65;
#endif

// XML of elements nested 250 deep, over and over (an XMP packet can hold 1.6 MB of it), as
// the library parses every packet it reads: two dictionaries an element, nearly all of them of
// one entry or none. What the parse keeps grows with the text at some 38 bytes a byte asked
// for (an index of its own for each of those dictionaries made it 73), and the whole of it
// stays parsed.
TEST(TIEDictionary, DeepXMLCostsAFewDozenBytesAByte) {
  std::string one;
  for (int i = 0; i < 250; ++i) one += "<s:a>";
  for (int i = 0; i < 250; ++i) one += "</s:a>";
  std::string xml = "<x:xmpmeta><rdf:RDF>";
  int32_t count = 0;
  for (; xml.size() < 400000; ++count) xml += one;
  xml += "</rdf:RDF></x:xmpmeta>";
  const size_t before = HeldBytes();
  auto d = std::make_unique<TIEDictionary>(5003);
  ASSERT_TRUE(d->Parse(xml));
  const size_t held = HeldBytes() - before;
  EXPECT_LT(double(held) / double(xml.size()), kHeldPerByteLimit) << held << " bytes held for " << xml.size();
  // The last of the repeats, 250 deep.
  TIEObjectList* repeats = d->GetDictionary("x:xmpmeta")->GetDictionary("#content")->GetDictionary("rdf:RDF")
                               ->GetDictionary("#content")->GetList("s:a");
  ASSERT_EQ(repeats->Count(), count);
  auto* level = dynamic_cast<TIEDictionary*>(repeats->Get(repeats->Count() - 1));
  int depth = 0;
  while (level) {
    ++depth;
    TIEDictionary* content = level->GetDictionary("#content");
    level = content->HasKey("s:a") ? content->GetDictionary("s:a") : nullptr;
  }
  EXPECT_EQ(depth, 250);
}

}  // namespace ie_dictionary_test
