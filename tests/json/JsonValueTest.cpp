/*
 * Checks the JSON value tree: member order, tables and arrays, conversions between kinds, and the
 * operations on whole values such as clone, merge, compare, pack and clear. Most tests parse a
 * short text, change the tree through its table or array view, and compare the text written back.
 * Members come out by descending name hash, not in insertion order, so the expected texts depend
 * on that hash. The last tests build trees in code that contain themselves or nest deeper than
 * JsonMaxNesting, where operations have to end, fail visibly or raise instead of returning part of
 * the data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/jsonobject.h"

namespace json_value_test {

namespace {

// A failed parse is recorded and a null pointer returned; ASSERT cannot be used here because it
// returns without a value.
IPtr<IJsonObject> J(std::string_view text) {
  IPtr<IJsonObject> v = TJsonObject::ParseString(text, false, false);
  EXPECT_TRUE(v) << "does not parse: " << text;
  return v;
}

// Collects the member names in walking order. FirstMember already stands on the first member,
// hence the do loop, and EndMemberWalk is called even when there was no member to visit.
std::vector<std::string> Names(const IPtr<IJsonObject>& obj) {
  std::vector<std::string> r;
  TJsonObjectIter it;
  if (FirstMember(obj, it)) {
    do r.push_back(it.key);
    while (NextMember(it));
  }
  EndMemberWalk(it);
  return r;
}

// The member order as the hash defines it, computed independently of the member tree.
uint32_t RefHash(const std::u16string& s) {
  uint32_t h = 0;
  // Arithmetic is unsigned and wraps at 32 bits. For "a" the single step is 0 * 129 + 0x61 +
  // 0x9E370001 = 0x9E370062.
  for (char16_t c : s) h = h * 129u + c + 0x9E370001u;
  return h;
}

// The literal values pin the hash, because a different hash would change the order in which
// members are walked and written.
TEST(JsonHash, WorkedExamples) {
  EXPECT_EQ(TJsonAvlEntry::Hash(""), 0u);
  EXPECT_EQ(TJsonAvlEntry::Hash("a"), 0x9E370062u);
  EXPECT_EQ(TJsonAvlEntry::Hash("b"), 0x9E370063u);
  EXPECT_EQ(TJsonAvlEntry::Hash("extra"), 0x4D463229u);
  EXPECT_EQ(TJsonAvlEntry::Hash("code"), 0x2AC43A1Fu);
  EXPECT_EQ(TJsonAvlEntry::Hash("default"), 0x94407E6Cu);
  EXPECT_EQ(TJsonAvlEntry::Hash("control"), 0x54CF7F88u);
  // Non-ASCII names hash over their UTF-16 code units, a character beyond the basic plane
  // as its two surrogates.
  EXPECT_EQ(TJsonAvlEntry::Hash("\xC3\xA9t\xC3\xA9"), RefHash(u"\u00e9t\u00e9"));
  // The name is five UTF-8 bytes but three UTF-16 units, so the hash takes three steps: x, 0xD83D
  // and 0xDE00.
  EXPECT_EQ(TJsonAvlEntry::Hash("x\xF0\x9F\x98\x80"), RefHash(u"x\xD83D\xDE00"));
}

TEST(JsonMemberOrder, FollowsTheHashNotInsertion) {
  // The hashes of a, b and c end in 62, 63 and 64 and are otherwise equal; the highest comes
  // first, which gives c, b, a.
  EXPECT_EQ(Names(J(R"({"a":1,"b":2,"c":3})")), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Names(J(R"({"b":1,"a":2})")), Names(J(R"({"a":2,"b":1})")));
  EXPECT_EQ(Names(J(R"({"task":1,"options":2,"procid":3})")), (std::vector<std::string>{"procid", "options", "task"}));
  EXPECT_EQ(Names(J(R"({"enabled":1,"type":2,"id":3,"children":4})")),
            (std::vector<std::string>{"children", "id", "type", "enabled"}));
  EXPECT_EQ(Names(J(R"({"control":1,"default":2})")), (std::vector<std::string>{"default", "control"}));

  IPtr<IJsonObject> err = TJsonObject::Create(stObject);
  // The dotted path creates the object "error" on the way. "code" is stored first but written
  // last, since its hash 0x2AC43A1F is below 0x4D463229 of "extra".
  err->PutI("error.code", 111);
  err->PutS("error.extra", "");
  EXPECT_EQ(err->AsJSon(), R"({"error":{"extra":"","code":111}})");
}

// With equal hashes the name decides, in ascending order of its UTF-16 units, so the order stays
// definite and both members can be found.
TEST(JsonMemberOrder, EqualHashesSortByUtf16Units) {
  // h("xy") = (x + K) * 129 + y + K: raising x by one and lowering y by 129 keeps the hash.
  const std::string first = "a\xC2\x83", second = "b\x02";
  ASSERT_EQ(TJsonAvlEntry::Hash(first), TJsonAvlEntry::Hash(second));
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  // Stored in the reverse of the expected order, so that insertion order cannot produce the right
  // result by chance.
  o->AsObject()->PutI(second, 2);
  o->AsObject()->PutI(first, 1);
  EXPECT_EQ(Names(o), (std::vector<std::string>{first, second}));
  EXPECT_EQ(o->AsObject()->GetI(first), 1);
  EXPECT_EQ(o->AsObject()->GetI(second), 2);
}

TEST(JsonMemberOrder, ManyMembersStayOrderedThroughInsertAndDelete) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  TJsonTableString* t = o->AsObject();
  // 7919 and 2000 have no common factor, so i * 7919 % 2000 yields each number from 0 to 1999
  // once, in scrambled order.
  for (int i = 0; i < 2000; ++i) t->PutI("k" + std::to_string(i * 7919 % 2000), i);
  // Removes k0, k3 up to k1998, which are 667 names; 1333 remain.
  for (int i = 0; i < 2000; i += 3) EXPECT_TRUE(t->Delete("k" + std::to_string(i)));
  EXPECT_EQ(t->Count(), 2000 - 667);
  std::vector<std::string> names = Names(o);
  ASSERT_EQ(names.size(), size_t(t->Count()));
  for (size_t i = 1; i < names.size(); ++i) {
    uint32_t a = TJsonAvlEntry::Hash(names[i - 1]), b = TJsonAvlEntry::Hash(names[i]);
    // Neighbours must have falling hashes, or equal hashes and rising names. Comparing the strings
    // directly suffices here because these names are plain ASCII.
    EXPECT_TRUE(a > b || (a == b && names[i - 1] < names[i])) << names[i - 1] << " / " << names[i];
  }
  // The iterator walks backwards too, and finds neighbours of absent names.
  TJsonAvlIterator it = t->GetEnumerator();
  it.Last();
  ASSERT_TRUE(it.GetIter());
  EXPECT_EQ(it.GetIter()->Name(), names.back());
  it.Prior();
  EXPECT_EQ(it.GetIter()->Name(), names[names.size() - 2]);
  ASSERT_TRUE(it.Search(names[10], TJsonAvlIterator::stEQual));
  it.Next();
  EXPECT_EQ(it.GetIter()->Name(), names[11]);
  // k0 was deleted above, so these searches have to return the entries on either side of the place
  // it would take. An exact search for it finds nothing.
  TJsonAvlEntry* before = t->FindEntry("k0", TJsonAvlIterator::stLess);
  TJsonAvlEntry* after = t->FindEntry("k0", TJsonAvlIterator::stGreater);
  ASSERT_TRUE(before && after);
  EXPECT_LT(TJsonAvlTree::CompareKeyToEntry(before->KeyHash(), before->Name(), after), 0);
  EXPECT_EQ(t->FindEntry("k0"), nullptr);
}

TEST(JsonTable, PutKeepsPlaceDeleteAndNames) {
  IPtr<IJsonObject> o = J(R"({"a":1,"b":2,"c":3})");
  TJsonTableString* t = o->AsObject();
  // Storing under an existing name replaces the value, even one of another kind, without adding a
  // member or moving it.
  t->PutS("b", "x");
  EXPECT_EQ(t->Count(), 3);
  EXPECT_EQ(o->AsJSon(), R"({"c":3,"b":"x","a":1})");
  EXPECT_EQ(t->Delete("missing"), nullptr);
  EXPECT_EQ(t->Count(), 3);
  // Delete hands the removed value to the caller, so it stays usable after leaving the table; for
  // an absent name it returns null.
  IPtr<IJsonObject> removed = t->Delete("c");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->AsInteger(), 3);
  EXPECT_EQ(t->Count(), 2);
  // Names and values are listed in the same hash order, so equal positions belong together.
  EXPECT_EQ(t->GetNames()->AsJSon(), R"(["b","a"])");
  EXPECT_EQ(t->GetValues()->AsJSon(), R"(["x",1])");
  EXPECT_EQ(TJsonObject::Create(stObject)->AsObject()->GetNames()->AsJSon(), "[]");

  IPtr<IJsonObject> found;
  EXPECT_TRUE(t->Find("a", found));
  EXPECT_EQ(found->AsInteger(), 1);
  // found still holds the value of "a" here. A failed Find has to reset it, so that a caller
  // cannot go on with a stale value.
  EXPECT_FALSE(t->Find("zz", found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(t->Exists("b"));

  // Typed getters of absent members give the empty values; GetN a new null.
  EXPECT_EQ(t->GetS("zz"), "");
  EXPECT_EQ(t->GetI("zz"), 0);
  EXPECT_FALSE(t->GetB("zz"));
  EXPECT_TRUE(t->GetN("zz")->IsType(stNull));
  // Null comes in two forms. PutN with a null pointer stores a real value of kind stNull, while
  // PutO stores an empty pointer: the member exists, but GetO returns nothing.
  t->PutN("n", nullptr);
  EXPECT_TRUE(t->GetO("n")->IsType(stNull));
  t->PutO("nil", nullptr);
  EXPECT_TRUE(t->Exists("nil"));
  EXPECT_EQ(t->GetO("nil"), nullptr);
}

TEST(JsonArray, GrowInsertDeletePack) {
  IPtr<IJsonObject> v = TJsonObject::Create(stArray);
  TJsonArray* a = v->AsArray();
  // Storing past the end grows the array to index + 1 and leaves the gap as nil slots. Pack then
  // removes the 40 nils, which moves the value from index 40 to 0.
  a->PutI(40, 1);
  EXPECT_EQ(a->Length(), 41);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a->GetO(i), nullptr);
  v->Pack();
  EXPECT_EQ(a->Length(), 1);
  EXPECT_EQ(a->GetI(0), 1);

  IPtr<IJsonObject> w = TJsonObject::Create(stArray);
  TJsonArray* b = w->AsArray();
  // Fills in 1 to 32, so that after inserting 0 at the front each index equals its value and a
  // wrongly shifted item shows up.
  for (int i = 0; i < 32; ++i) b->Add(i + 1);
  b->Insert(0, TJsonObject::Create(0));
  ASSERT_EQ(b->Length(), 33);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(b->GetI(i), i);
  // An insert at a negative index is ignored. One beyond the end pads instead: index 35 on length
  // 33 leaves 33 and 34 nil and gives length 36.
  b->Insert(-1, TJsonObject::Create(99));
  EXPECT_EQ(b->Length(), 33);
  b->Insert(35, TJsonObject::Create(35));
  EXPECT_EQ(b->Length(), 36);
  EXPECT_EQ(b->GetO(33), nullptr);

  EXPECT_EQ(b->GetO(-1), nullptr);
  EXPECT_EQ(b->GetO(b->Length()), nullptr);
  EXPECT_EQ(b->Delete(-1), nullptr);
  EXPECT_EQ(b->Delete(b->Length()), nullptr);
  // Delete closes the gap, so the value 1 moves to index 0. Indexes outside the array remove
  // nothing and return null.
  IPtr<IJsonObject> d = b->Delete(0);
  EXPECT_EQ(d->AsInteger(), 0);
  EXPECT_EQ(b->GetI(0), 1);
  EXPECT_EQ(b->Length(), 35);

  // Negative and absurd indexes store nothing.
  b->PutI(-3, 1);
  // MaxLength itself is already out of range; the highest index that could be stored is one less.
  b->PutI(TJsonArray::MaxLength, 1);
  EXPECT_EQ(b->Length(), 35);

  // Add returns the index of the new item, which is the length before the call.
  EXPECT_EQ(b->Add("text"), 35);
  EXPECT_EQ(b->GetS(35), "text");
  EXPECT_EQ(b->Add(true), 36);
  EXPECT_TRUE(b->GetO(36)->IsType(stBoolean));
  // Currency is held in ten-thousandths, so raw 15000 is written as 1.5.
  b->AddC(Currency::FromRaw(15000));
  EXPECT_EQ(b->GetO(37)->AsJSon(), "1.5");
}

// One JSON text with the expected result of its conversions to Boolean, integer, double, currency
// and text.
struct ConvCase {
  const char* json;
  bool b;
  int64_t i;
  double d;
  int64_t c;  // ten-thousandths
  const char* s;
};

TEST(JsonConversions, Table) {
  // Halves round to the even integer: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Text is true
  // whenever it is not empty, even "0". Leading blanks are accepted, trailing letters make the
  // number 0. Hexadecimal text such as "$1F" counts only for the integer, and "2.5e1" only for
  // double and currency.
  const ConvCase cases[] = {
      {"null", false, 0, 0, 0, ""},
      {"true", true, 1, 1, 10000, "true"},
      {"false", false, 0, 0, 0, "false"},
      {"2.5E0", true, 2, 2.5, 25000, "2.5"},
      {"3.5E0", true, 4, 3.5, 35000, "3.5"},
      {"-2.5E0", true, -2, -2.5, -25000, "-2.5"},
      {"1.25E-10", true, 0, 1.25e-10, 0, "1.25E-10"},
      {"1.5", true, 2, 1.5, 15000, "1.5"},
      {"2.5", true, 2, 2.5, 25000, "2.5"},
      {"-0.25", true, 0, -0.25, -2500, "-0.25"},
      {"5", true, 5, 5, 50000, "5"},
      {"0", false, 0, 0, 0, "0"},
      {"\"12x\"", true, 0, 0, 0, "12x"},
      {"\"\"", false, 0, 0, 0, ""},
      {"\"0\"", true, 0, 0, 0, "0"},
      {"\"  42\"", true, 42, 42, 420000, "  42"},
      {"\"$1F\"", true, 31, 0, 0, "$1F"},
      {"\"0x10\"", true, 16, 0, 0, "0x10"},
      {"\"-7\"", true, -7, -7, -70000, "-7"},
      {"\"2.5e1\"", true, 0, 25, 250000, "2.5e1"},
      {"{\"a\":1}", true, 0, 0, 0, "{\"a\":1}"},
      {"[1,\"\\u00e9\"]", true, 0, 0, 0, "[1,\"\xC3\xA9\"]"},
  };
  for (const ConvCase& k : cases) {
    SCOPED_TRACE(k.json);
    IPtr<IJsonObject> v = J(k.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsBoolean(), k.b);
    EXPECT_EQ(v->AsInteger(), k.i);
    EXPECT_DOUBLE_EQ(v->AsDouble(), k.d);
    EXPECT_EQ(v->AsCurrency().Raw, k.c);
    EXPECT_EQ(v->AsString(), k.s);
  }
  // A method value counts as true but has no text form. Asking another kind for its method, array
  // or object gives an empty result, not an error.
  IPtr<IJsonObject> m = TJsonObject::Create(TJsonMethod([](auto&, auto&, auto&) {}));
  EXPECT_TRUE(m->AsBoolean());
  EXPECT_EQ(m->AsString(), "");
  EXPECT_TRUE(m->AsMethod());
  EXPECT_FALSE(J("1")->AsMethod());
  EXPECT_EQ(J("1")->AsArray(), nullptr);
  EXPECT_EQ(J("[]")->AsObject(), nullptr);

  // Doubles outside the 64-bit range convert without undefined behaviour.
  EXPECT_EQ(TJsonObject::Create(1e300)->AsInteger(), std::numeric_limits<int64_t>::max());
  // Values too large are clamped to the nearest limit, but NaN has no nearest integer and becomes
  // 0.
  EXPECT_EQ(TJsonObject::Create(std::nan(""))->AsInteger(), 0);
  // 2^62 times 10000 does not fit in 64 bits. The result is capped at the largest whole amount,
  // 922337203685477 units, instead of wrapping around.
  EXPECT_EQ(TJsonObject::Create(int64_t(1) << 62)->AsCurrency().Raw, std::numeric_limits<int64_t>::max() / 10000 * 10000);
}

TEST(JsonTypes, KindHelpers) {
  // A null pointer is treated as a value of kind stNull, so nil slots can be tested without a
  // check beforehand.
  EXPECT_TRUE(IsJsonType(nullptr, stNull));
  EXPECT_FALSE(IsJsonType(nullptr, stObject));
  EXPECT_TRUE(IsJsonType(J("{}"), stObject));
  EXPECT_EQ(JsonTypeOf(nullptr), stNull);
  EXPECT_EQ(JsonTypeOf(J("[]")), stArray);
  // The parser keeps 1.5 as currency because four decimals hold it exactly; 1.12345 needs five and
  // becomes a double.
  EXPECT_EQ(JsonTypeOf(J("1.5")), stCurrency);
  EXPECT_EQ(JsonTypeOf(J("1.12345")), stDouble);

  IPtr<IJsonObject> v = TJsonObject::Create(5);
  int tag = 0;
  v->SetDataPtr(&tag);
  EXPECT_EQ(v->GetDataPtr(), &tag);

  IPtr<IJsonObject> arr = JsonArrayOf(1, int64_t(2), true, 'c', "text", std::string("s"), 1.5,
                                      Currency::FromRaw(25000), J("{}"), nullptr);
  EXPECT_EQ(arr->AsJSon(), R"([1,2,true,"c","text","s",1.5,2.5,{},null])");
  // A double given from C++ stays a double, unlike the same number parsed from text.
  EXPECT_EQ(arr->AsArray()->GetO(6)->GetDataType(), stDouble);
  EXPECT_EQ(arr->AsArray()->GetO(7)->GetDataType(), stCurrency);
}

TEST(JsonEnumeration, ObjectsArraysAndScalars) {
  std::vector<int64_t> seen;
  // The value returned by J is a temporary that ends with this statement, so the enumerator itself
  // has to keep it alive for the loop.
  TJsonEnumerator e = J(R"({"a":1,"b":2,"c":3})")->GetEnumerator();
  while (e.MoveNext()) seen.push_back(e.GetCurrent()->AsInteger());
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 2, 1}));

  IPtr<IJsonObject> arr = J("[1,2]");
  // Leaves index 2 nil. The enumerator has to return it as an empty item, or the count would no
  // longer match the indexes.
  arr->AsArray()->PutO(3, TJsonObject::Create(4));
  std::vector<std::string> items;
  TJsonEnumerator ae = arr->GetEnumerator();
  while (ae.MoveNext()) items.push_back(ae.GetCurrent() ? ae.GetCurrent()->AsString() : "nil");
  EXPECT_EQ(items, (std::vector<std::string>{"1", "2", "nil", "4"}));

  // A scalar can be enumerated too and simply has no items.
  TJsonEnumerator se = J("\"x\"")->GetEnumerator();
  EXPECT_FALSE(se.MoveNext());

  TJsonObjectIter it;
  EXPECT_FALSE(FirstMember(J("{}"), it));
  EndMemberWalk(it);
  EXPECT_FALSE(FirstMember(J("[1]"), it));
  EndMemberWalk(it);
}

TEST(JsonWholeValue, ClearKeepsKindAndCapacity) {
  IPtr<IJsonObject> o = J(R"({"a":{"x":1},"b":[1,2]})");
  // Keeps a reference to the nested object, so its content can still be examined after the parent
  // has dropped it.
  IPtr<IJsonObject> inner = o->GetO("a");
  o->Clear(true);
  EXPECT_TRUE(o->IsType(stObject));
  EXPECT_EQ(o->AsObject()->Count(), 0);
  EXPECT_EQ(inner->AsObject()->Count(), 0) << "Clear(all) empties the members first";

  IPtr<IJsonObject> s = J("\"text\"");
  s->Clear();
  EXPECT_EQ(s->AsString(), "");
  EXPECT_TRUE(s->IsType(stString));
  IPtr<IJsonObject> n = J("12");
  n->Clear();
  EXPECT_EQ(n->AsInteger(), 0);
}

TEST(JsonWholeValue, PackDropsNilMembersAndItems) {
  IPtr<IJsonObject> o = J(R"({"a":1,"c":{"x":[1]}})");
  o->AsObject()->PutO("b", nullptr);
  // Index 3 leaves nils at 1 and 2. They are inside "c", so they vanish only because Pack(true)
  // goes down into nested containers.
  o->GetA("c.x")->PutI(3, 9);
  o->Pack(true);
  EXPECT_EQ(o->AsJSon(), R"({"c":{"x":[1,9]},"a":1})");
  EXPECT_FALSE(o->AsObject()->Exists("b"));
}

TEST(JsonWholeValue, CloneIsDeepAndKeepsNils) {
  IPtr<IJsonObject> a = J(R"([1,{"x":[2]}])");
  // The nil at index 2 has to stay a nil pointer in the clone. The text alone would not show this,
  // as nil items and null values are both written as null.
  a->AsArray()->PutO(3, TJsonObject::Create(3));
  IPtr<IJsonObject> c = a->Clone();
  EXPECT_EQ(c->AsJSon(), "[1,{\"x\":[2]},null,3]");
  EXPECT_EQ(c->AsArray()->GetO(2), nullptr);
  c->AsArray()->GetO(1)->PutI("x[0]", 5);
  EXPECT_EQ(a->AsArray()->GetO(1)->GetI("x[0]"), 2) << "the clone shares nothing";
  int tag;
  // The data pointer belongs to the one value it was set on and is not carried over to a clone.
  a->SetDataPtr(&tag);
  EXPECT_EQ(a->Clone()->GetDataPtr(), nullptr);
  EXPECT_TRUE(J("1.5")->Clone()->IsType(stCurrency));
  EXPECT_TRUE(J("null")->Clone()->IsType(stNull));
}

TEST(JsonWholeValue, Merge) {
  IPtr<IJsonObject> o = J(R"({"a":{"y":2},"k":1})");
  o->Merge(TJsonObject::Create(5));
  EXPECT_EQ(o->AsJSon(), R"({"k":1,"a":{"y":2}})") << "merging another kind does nothing";
  // Objects on both sides are merged member by member, so a.y survives next to the new a.x.
  // Members missing in the target are added.
  o->Merge(J(R"({"a":{"x":1},"k":"s","n":[1]})"));
  EXPECT_EQ(o->GetI("a.x"), 1);
  EXPECT_EQ(o->GetI("a.y"), 2);
  EXPECT_EQ(o->GetS("k"), "s") << "a member of another kind is replaced";
  EXPECT_EQ(o->GetI("n[0]"), 1);

  IPtr<IJsonObject> src = J(R"({"sub":[1]})");
  IPtr<IJsonObject> byRef = J("{}");
  // With true the target takes the source's own nested value, so both trees share it; with false
  // it receives a copy.
  byRef->Merge(src, true);
  EXPECT_EQ(byRef->GetO("sub"), src->GetO("sub"));
  IPtr<IJsonObject> byCopy = J("{}");
  byCopy->Merge(src, false);
  EXPECT_NE(byCopy->GetO("sub"), src->GetO("sub"));

  IPtr<IJsonObject> arr = J("[1,[2],3]");
  // Arrays merge index by index, nested arrays likewise, and the extra fourth item is appended.
  arr->Merge(J("[9,[8,7],6,5]"));
  EXPECT_EQ(arr->AsJSon(), "[9,[8,7],6,5]");
  IPtr<IJsonObject> text = J(R"({"a":1})");
  text->Merge(R"({"b":2})");
  EXPECT_EQ(text->AsJSon(), R"({"b":2,"a":1})");

  IPtr<IJsonObject> num = J("1");
  num->Merge(J("7"));
  EXPECT_EQ(num->AsInteger(), 7);
  o->Merge(o);  // merging a value into itself stays finite
  EXPECT_EQ(o->GetI("a.x"), 1);
}

// Numbers of different kinds compare by value and a Boolean counts as 0 or 1. As soon as one side
// is text both compare as text, so "10" comes before 9. Containers and nulls have no order and
// give cpError, even against their own kind. The last row needs a true integer comparison, since
// as doubles both numbers would be equal.
TEST(JsonWholeValue, Compare) {
  struct Case {
    const char* l;
    const char* r;
    TJsonCompareResult res;
  } cases[] = {
      {"1", "1.0", cpEqu},       {"1", "1.12345", cpLess}, {"\"10\"", "9", cpLess}, {"9", "\"10\"", cpGreat},
      {"true", "1", cpEqu},      {"2", "true", cpGreat},   {"1.5", "1.5E0", cpEqu}, {"\"a\"", "\"b\"", cpLess},
      {"\"b\"", "\"a\"", cpGreat}, {"{}", "{}", cpError},  {"[1]", "1", cpError},   {"null", "null", cpError},
      {"1", "{}", cpError},      {"\"x\"", "[]", cpError},
      {"9223372036854775807", "9223372036854775806", cpGreat},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.l) + " vs " + k.r);
    EXPECT_EQ(J(k.l)->Compare(J(k.r)), k.res);
    // The overload that takes text has to agree with comparing two parsed values.
    EXPECT_EQ(J(k.l)->Compare(std::string_view(k.r)), k.res);
  }
  EXPECT_EQ(J("1")->Compare(IPtr<IJsonObject>()), cpError);
  // Text compares by UTF-16 code units: U+FF5E sorts after U+1F600 (a surrogate pair).
  EXPECT_EQ(J("\"\xEF\xBD\x9E\"")->Compare(J("\"\xF0\x9F\x98\x80\"")), cpGreat);
}

TEST(JsonWholeValue, ContainersThatContainThemselvesStayFinite) {
  IPtr<IJsonObject> a = J("[1]");
  a->AsArray()->Add(a);
  // While being written, a container skips the item that refers back to it. The clone keeps the
  // position instead, as a nil that is written as null.
  EXPECT_EQ(a->AsJSon(), "[1]");
  IPtr<IJsonObject> c = a->Clone();
  EXPECT_EQ(c->AsJSon(), "[1,null]");
  a->Pack(true);
  // Clearing also drops the array's reference to itself, without which it would never be released.
  a->Clear(true);
  EXPECT_EQ(a->AsArray()->Length(), 0);

  IPtr<IJsonObject> o = J(R"({"k":1})");
  o->AsObject()->PutO("self", o);
  EXPECT_EQ(o->AsJSon(), R"({"k":1})");
  o->Clear(true);  // breaks the cycle
  EXPECT_EQ(o->AsObject()->Count(), 0);
}

TEST(JsonWholeValue, DeepTreesAreFreedAndWrittenWithoutDeepRecursion) {
  // Built by code, far deeper than the parser allows.
  IPtr<IJsonObject> root = TJsonObject::Create(stObject);
  IPtr<IJsonObject> cur = root;
  // At this depth, one stack frame per level would overflow the stack.
  for (int i = 0; i < 200000; ++i) {
    IPtr<IJsonObject> next = TJsonObject::Create(stObject);
    cur->AsObject()->PutO("n", next);
    cur = next;
  }
  // Gives up the reference to the innermost object, leaving root as the only owner from outside,
  // so that resetting root below frees the whole chain at once.
  cur = nullptr;
  EXPECT_EQ(root->AsJSon(), "") << "too deep to write: the write fails";
  EXPECT_EQ(root->CalcSize(), 0);
  // A clone cannot signal failure by an empty text, so it raises instead of returning a shortened
  // copy.
  EXPECT_THROW(root->Clone(), EJsonTooDeep);
  root = nullptr;  // must not overflow the stack
}

// An object holding "n" holding ... : levels containers in all.
IPtr<IJsonObject> Chain(int levels) {
  IPtr<IJsonObject> root = TJsonObject::Create(stObject);
  IPtr<IJsonObject> cur = root;
  // Starts at 1 because root is already the first level; Chain(1) is a single object holding only
  // the leaf.
  for (int i = 1; i < levels; ++i) {
    IPtr<IJsonObject> next = TJsonObject::Create(stObject);
    cur->AsObject()->PutO("n", next);
    cur = next;
  }
  cur->AsObject()->PutI("leaf", 1);
  return root;
}

// The path to the leaf of a Chain of the same size: LeafPath(3) is "n.n.leaf".
std::string LeafPath(int levels) {
  std::string path;
  for (int i = 1; i < levels; ++i) path += "n.";
  return path + "leaf";
}

TEST(JsonWholeValue, CloneAndMergeOfTreesDeeperThanTheLimitRaise) {
  // Exactly at the limit everything has to work; one level more has to raise. The test covers both
  // sides of that border.
  IPtr<IJsonObject> limit = Chain(JsonMaxNesting);
  IPtr<IJsonObject> copy = limit->Clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetI(LeafPath(JsonMaxNesting)), 1) << "a tree at the limit is cloned whole";

  IPtr<IJsonObject> deep = Chain(JsonMaxNesting + 1);
  try {
    deep->Clone();
    ADD_FAILURE() << "a clone without the deep part passed for the whole";
  } catch (const EJsonTooDeep& e) {
    // The message has to state the limit, so that the cause can be read from the error.
    EXPECT_NE(e.Message().find(std::to_string(JsonMaxNesting)), std::string::npos) << e.Message();
  }
  // The failed clone leaves the source usable.
  EXPECT_EQ(deep->GetI(LeafPath(JsonMaxNesting + 1)), 1);
  // Without its outermost object the chain has JsonMaxNesting levels again and can be cloned.
  EXPECT_TRUE(deep->GetO("n")->Clone());

  // Merging follows both trees as deep as they agree.
  IPtr<IJsonObject> target = Chain(JsonMaxNesting + 1);
  IPtr<IJsonObject> source = Chain(JsonMaxNesting + 1);
  // Gives the source leaf another value, so the check below can tell whether the merge reached the
  // target's leaf.
  source->PutI(LeafPath(JsonMaxNesting + 1), 2);
  EXPECT_THROW(target->Merge(source), EJsonTooDeep);
  EXPECT_EQ(target->GetI(LeafPath(JsonMaxNesting + 1)), 1);
  // A copy of a deep member cannot be made either; a reference can.
  IPtr<IJsonObject> empty = TJsonObject::Create(stObject);
  // Depth counts from the object being merged into. The member "n" could be cloned by itself, but
  // below this object it lies one level too deep.
  EXPECT_THROW(empty->Merge(source, false), EJsonTooDeep);
  // Starts again with a new object, so that nothing left by the failed merge can influence the
  // next one.
  empty = TJsonObject::Create(stObject);
  empty->Merge(source, true);
  EXPECT_EQ(empty->GetI(LeafPath(JsonMaxNesting + 1)), 2);
  // At the limit both work.
  IPtr<IJsonObject> small = Chain(JsonMaxNesting);
  small->Merge(limit);
  EXPECT_EQ(small->GetI(LeafPath(JsonMaxNesting)), 1);
}

}  // namespace

}  // namespace json_value_test
