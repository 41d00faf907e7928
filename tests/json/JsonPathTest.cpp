/*
 * Exercises reading, storing, deleting and calling through path strings such as a.b, list[1],
 * list[] and add(1, 2), and filling text templates from them. Documents are parsed from literals,
 * the path methods run on the root value, and results are compared as values or as JSON text. A
 * path that leads nowhere reads as null, or as zero or false from the typed getters, while a put
 * creates missing steps. Several tests change one document step by step, so their later
 * expectations depend on the earlier calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/jsonobject.h"

namespace json_path_test {

namespace {

// Lenient, but with no trailing text allowed, so a stray character after the value makes the
// document null instead of going unnoticed.
IPtr<IJsonObject> Doc(std::string_view text) { return TJsonObject::ParseString(text, false, false); }
// The marker keeps a missing value apart from a JSON null, which is written as null.
std::string Text(const IPtr<IJsonObject>& v) { return v ? v->AsJSon() : std::string("<nil>"); }

// An index must be a whole number: blanks around it are accepted, but 1.0, a quoted "1", a name or
// a negative number find nothing. GetS on an object gives its JSON text.
TEST(JsonPath, GettersOnObjects) {
  IPtr<IJsonObject> o = Doc(R"({"a":{"b":5},"list":[10,20,30],"s":"x","":7,"5":"five","5x":"fx","true":"member"})");
  EXPECT_EQ(o->GetI("a.b"), 5);
  EXPECT_EQ(o->GetI("a.c"), 0);
  EXPECT_EQ(o->GetO("a.b.c"), nullptr);
  EXPECT_EQ(o->GetS("a"), R"({"b":5})");
  EXPECT_EQ(o->GetI("list[1]"), 20);
  EXPECT_EQ(o->GetI("list[ 2 ]"), 30);
  EXPECT_EQ(o->GetO("list[3]"), nullptr);
  EXPECT_EQ(o->GetO("list[-1]"), nullptr);
  EXPECT_EQ(o->GetO("list[1.0]"), nullptr);
  EXPECT_EQ(o->GetO("list[\"1\"]"), nullptr);
  EXPECT_EQ(o->GetO("list[x]"), nullptr);
  EXPECT_EQ(o->GetO("list[1"), nullptr);
  // Empty brackets read the last element; in a put they append instead.
  EXPECT_EQ(o->GetI("list[]"), 30);
  EXPECT_EQ(o->GetO("s.x"), nullptr);
  EXPECT_EQ(o->GetO("s[0]"), nullptr);
  EXPECT_EQ(o->GetO("a[0]"), nullptr);
  EXPECT_EQ(o->GetO("list.x"), nullptr);
  // An empty path names the member with the empty name, not the object itself.
  EXPECT_EQ(o->GetI(""), 7) << "the empty name";
  // On an object a path that starts with a digit is a member name; on an array it is an index.
  EXPECT_EQ(o->GetS("5"), "five");
  EXPECT_EQ(o->GetS("5x"), "fx");
  EXPECT_EQ(o->GetI("  /* c */ a.b"), 5);
  EXPECT_EQ(o->GetI("a b"), 0) << "text after the first path is ignored: member a is no number";
  EXPECT_EQ(o->GetS("a b"), R"({"b":5})");
  EXPECT_EQ(o->GetO("/x"), nullptr);
  EXPECT_EQ(o->GetO("missing"), nullptr);
  // GetN turns a missing member into a value of type stNull, where GetO gives a null pointer.
  EXPECT_TRUE(o->GetN("missing")->IsType(stNull));
  EXPECT_EQ(o->GetA("list")->Length(), 3);
  EXPECT_EQ(o->GetA("s"), nullptr);
  EXPECT_EQ(o->GetA("[1,2]"), nullptr) << "a literal's array would not outlive the call";
  EXPECT_FALSE(o->GetB("missing"));
  EXPECT_DOUBLE_EQ(o->GetD("a.b"), 5);
  EXPECT_EQ(o->GetC("a.b").Raw, 50000);
}

// A literal at the start of a path is the result itself, even when a member has that name: "true"
// gives the boolean, not "member". After a dot the same word is a name again, so a.true gives 1.
// "nullx" is not a literal and is looked up as a member, which does not exist.
TEST(JsonPath, LeadingLiteralsAreValuesNotMembers) {
  IPtr<IJsonObject> o = Doc(R"({"true":"member","null":"m","a":{"true":1,"12":2,"-x":3}})");
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"true", "true"},           {"null", "null"},          {"false", "false"},    {"\"a\"", "\"a\""},
      {"'q'", "\"q\""},           {"-5", "-5"},              {"[1,2]", "[1,2]"},    {"{\"k\":1}", "{\"k\":1}"},
      {"a.true", "1"},            {"a.12", "2"},             {"a.-x", "3"},         {"true.x", "<nil>"},
      {"nullx", "<nil>"},         {"(true)", "true"},        {"true1", "true"},
  };
  for (const auto& k : cases) EXPECT_EQ(Text(o->GetO(k.path)), k.result) << k.path;
  IPtr<IJsonObject> t = o->GetO("true");
  EXPECT_NE(t, nullptr);
  EXPECT_TRUE(t->IsType(stBoolean));
}

TEST(JsonPath, PathsOnArrays) {
  IPtr<IJsonObject> a = Doc("[10,[20,21],{\"k\":\"v\"}]");
  EXPECT_EQ(a->GetI("0"), 10);
  EXPECT_EQ(Text(a->GetO("1")), "[20,21]");
  EXPECT_EQ(Text(a->GetO("1 x")), "[20,21]") << "text after the index is ignored";
  EXPECT_EQ(a->GetO("1.x"), nullptr) << "1. is a currency, no index";
  EXPECT_EQ(a->GetO("-1"), nullptr);
  EXPECT_EQ(a->GetO("3"), nullptr);
  EXPECT_EQ(a->GetO("name"), nullptr);
  // Storing at index 4 of a three-element array fills the gap at 3, which is written as null.
  // Deleting index 0 then returns the removed value and moves the rest down, leaving four.
  a->PutI("4", 1);
  EXPECT_EQ(a->AsJSon(), "[10,[20,21],{\"k\":\"v\"},null,1]");
  EXPECT_EQ(a->Delete("0")->AsInteger(), 10);
  EXPECT_EQ(a->AsArray()->Length(), 4);
  // Scalars have no members.
  EXPECT_EQ(Doc("\"text\"")->GetO("a"), nullptr);
  // On a scalar the 5 is neither index nor name; the path's own literal is the result.
  EXPECT_EQ(Doc("5")->GetI("5"), 5) << "a literal";
}

TEST(JsonPath, PutsCreateTheWay) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  o->PutI("x.y.z", 1);
  EXPECT_EQ(o->AsJSon(), R"({"x":{"y":{"z":1}}})");
  o = TJsonObject::Create(stObject);
  o->PutS("options.format", "png");
  EXPECT_EQ(o->AsJSon(), R"({"options":{"format":"png"}})");
  o->PutS("options.format", "jpg");
  EXPECT_EQ(o->GetS("options.format"), "jpg");
  EXPECT_EQ(o->GetO("options")->AsObject()->Count(), 1);

  IPtr<IJsonObject> l = Doc(R"({"list":[10,20,30]})");
  // The array grows from 3 to 6 elements. The skipped slots 3 and 4 hold null pointers, not values
  // of type stNull.
  l->PutI("list[5]", 1);
  EXPECT_EQ(l->GetA("list")->Length(), 6);
  EXPECT_EQ(l->GetA("list")->GetO(3), nullptr);
  EXPECT_EQ(l->GetA("list")->GetO(4), nullptr);
  l->PutI("list[]", 7);
  EXPECT_EQ(l->GetA("list")->Length(), 7);
  EXPECT_EQ(l->GetI("list[]"), 7);
  // The empty brackets append here too: a new object is made to hold the name, which brings the
  // list to 8 elements.
  l->PutS("list[].name", "n");
  EXPECT_EQ(Text(l->GetO("list[]")), R"({"name":"n"})");
  l->PutI("list[1]", 21);
  EXPECT_EQ(l->GetI("list[1]"), 21);
  // The bracket after the missing name makes grid an array, and the index is honoured because an
  // object goes into the slot.
  l->PutI("grid[2].v", 3);
  EXPECT_EQ(Text(l->GetO("grid")), R"([null,null,{"v":3}])");
  l->PutI("m[1][0]", 4);
  EXPECT_EQ(Text(l->GetO("m")), "[[4]]") << "a new inner array is appended at the end";
  // m has one element, so the new inner array lands at index 1 and not at 5. Only the last index,
  // 1, is kept, which leaves a null before the 6.
  l->PutI("m[5][1]", 6);
  EXPECT_EQ(Text(l->GetO("m")), "[[4],[null,6]]");
  l->PutI("m[0][1]", 5);
  EXPECT_EQ(Text(l->GetO("m")), "[[4,5],[null,6]]") << "an existing inner array is used";
  IPtr<IJsonObject> e = TJsonObject::Create(stObject);
  e->PutI("l[2][0]", 5);
  EXPECT_EQ(e->AsJSon(), R"({"l":[[5]]})");
  // Unusable indexes store nothing, so the length is still the 8 reached above.
  l->PutI("list[-1]", 9);
  l->PutI("list[x]", 9);
  EXPECT_EQ(l->GetA("list")->Length(), 8);

  IPtr<IJsonObject> p = Doc(R"({"a":1})");
  p->PutI("a b", 2);
  EXPECT_EQ(p->GetI("a"), 2) << "stored before the trailing text fails the strict path";
  p->PutI("s.t", 3);
  p->PutI("a.q", 5);
  EXPECT_EQ(p->GetI("a"), 2) << "a member of another kind is not replaced on the way";
  EXPECT_EQ(p->GetO("a.q"), nullptr);
  // A null pointer still creates the member: it exists but reads as null. PutN with a null pointer
  // stores a real value of type stNull. Both are written as null.
  p->PutO("nil", nullptr);
  EXPECT_TRUE(p->AsObject()->Exists("nil"));
  EXPECT_EQ(p->GetO("nil"), nullptr);
  p->PutN("n", nullptr);
  EXPECT_TRUE(p->GetO("n")->IsType(stNull));
  p->PutB("flags.on", true);
  p->PutD("d", 0.25);
  p->PutC("c", Currency::FromRaw(12345));
  // Members are not written in the order they were added: a was there first and comes out sixth.
  EXPECT_EQ(p->AsJSon(), R"({"nil":null,"s":{"t":3},"n":null,"d":0.25,"c":1.2345,"a":2,"flags":{"on":true}})");
}

// The type argument matters only when something has to be created; asking for an object where an
// array stands returns that array. Without it an object is made.
TEST(JsonPath, ForcePathAndDelete) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  IPtr<IJsonObject> arr = o->ForcePath("a.b", stArray);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->IsType(stArray));
  EXPECT_EQ(o->AsJSon(), R"({"a":{"b":[]}})");
  EXPECT_EQ(o->ForcePath("a.b", stObject), arr) << "an existing value is returned as it is";
  EXPECT_TRUE(o->ForcePath("a.c")->IsType(stObject));
  EXPECT_TRUE(o->ForcePath("a.b[]", stString)->IsType(stString));
  EXPECT_EQ(o->GetA("a.b")->Length(), 1);

  IPtr<IJsonObject> l = Doc(R"({"list":[10,20],"k":{"x":1,"y":2}})");
  EXPECT_EQ(l->Delete("list[0]")->AsInteger(), 10);
  EXPECT_EQ(Text(l->GetO("list")), "[20]");
  EXPECT_EQ(l->Delete("missing"), nullptr);
  EXPECT_EQ(l->Delete("k.x")->AsInteger(), 1);
  EXPECT_EQ(Text(l->GetO("k")), R"({"y":2})");
  // For Delete, empty brackets mean the last element. The list is empty afterwards, so the next
  // delete finds nothing and returns null.
  EXPECT_EQ(l->Delete("list[]")->AsInteger(), 20);
  EXPECT_EQ(l->GetA("list")->Length(), 0);
  EXPECT_EQ(l->Delete("list[0]"), nullptr);
}

TEST(JsonPath, NamesWithBytesThatAreNotUTF8ReachTheMembersTheParserMade) {
  // The parser reads such bytes as U+FFFD; a path names the same member, so a put
  // replaces it rather than adding a second member that writes with the same name.
  IPtr<IJsonObject> o = Doc("{\"l\xB1\xB1ist\":[]}");
  ASSERT_TRUE(o);
  o->PutI("l\xFF\xFFist[0]", 7);
  EXPECT_EQ(o->AsObject()->Count(), 1);
  EXPECT_EQ(o->AsJSon(false, true), "{\"l\\ufffd\\ufffdist\":[7]}");
  // Each malformed byte becomes one U+FFFD, so B1 B1, FF FF and FE FE all spell the same name.
  EXPECT_EQ(o->GetI("l\xFE\xFEist[0]"), 7);
  EXPECT_EQ(o->GetI("x.l\xB1\xB1ist"), 0);
  o->PutS("s.\xE9", "v");
  EXPECT_EQ(o->GetO("s")->AsObject()->GetNames()->AsArray()->GetS(0), "\xEF\xBF\xBD");
  IPtr<IJsonObject> back = TJsonObject::ParseString(o->AsJSon(false, true), true, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AsJSon(false, true), o->AsJSon(false, true)) << "nothing is lost by writing and reading";
}

// The object's own table takes the name as it stands, whereas a path is split at the dot and looks
// for b inside a.
TEST(JsonPath, MemberNamesWithDotsNeedTheTable) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  o->AsObject()->PutI("a.b", 1);
  EXPECT_EQ(o->GetO("a.b"), nullptr);
  EXPECT_EQ(o->AsObject()->GetI("a.b"), 1);
}

TEST(JsonPath, Methods) {
  IPtr<IJsonObject> o = Doc(R"({"n":40})");
  IPtr<IJsonObject> seenThis, seenParams;
  // The parameters arrive in three shapes: (1, 2) as an array, (2) as the bare value, and () as a
  // null pointer. The method has to tell them apart, which the branches on Params do.
  o->PutM("add", [&](const IPtr<IJsonObject>& This, const IPtr<IJsonObject>& Params, IPtr<IJsonObject>& Result) {
    seenThis = This;
    seenParams = Params;
    int64_t sum = This->GetI("n");
    if (Params && Params->IsType(stArray))
      for (int32_t i = 0; i < Params->AsArray()->Length(); ++i) sum += Params->AsArray()->GetI(i);
    else if (Params)
      sum += Params->AsInteger();
    Result = TJsonObject::Create(stObject);
    Result->PutI("sum", sum);
  });
  EXPECT_TRUE(o->GetM("add"));
  EXPECT_FALSE(o->GetM("n"));
  EXPECT_EQ(o->GetI("add(1, 2).sum"), 43);
  EXPECT_EQ(seenThis, o);
  EXPECT_EQ(Text(seenParams), "[1,2]");
  EXPECT_EQ(o->GetI("add(2).sum"), 42);
  EXPECT_EQ(Text(seenParams), "2");
  EXPECT_EQ(o->GetI("add().sum"), 40);
  EXPECT_EQ(seenParams, nullptr);
  // Parameters can be given as a value or as JSON text: "5" is parsed to 5, and 40 + 5 gives 45.
  EXPECT_EQ(Text(o->call("add", Doc("[1,1]"))), R"({"sum":42})");
  EXPECT_EQ(Text(o->call("add", "5")), R"({"sum":45})");
  EXPECT_EQ(o->GetO("n(1)"), nullptr) << "not a method";
  EXPECT_EQ(o->GetO("missing(1)"), nullptr);
  EXPECT_EQ(o->GetO("add(1"), nullptr);
  EXPECT_EQ(o->AsJSon(), R"({"n":40})") << "method members are not written";

  o->PutM("nested.deep", [](const IPtr<IJsonObject>& This, const IPtr<IJsonObject>&, IPtr<IJsonObject>& Result) {
    Result = TJsonObject::Create(This->AsObject()->Count());
  });
  // This is the object that holds the method, not the root: nested has deep as its only member, so
  // the count is 1.
  EXPECT_EQ(o->GetI("nested.deep()"), 1);
  EXPECT_EQ(o->call("nested.deep")->AsInteger(), 1);
  // A method member with nothing to run gives null when called, just as a missing one does.
  o->PutM("empty", TJsonMethod());
  EXPECT_EQ(o->GetO("empty()"), nullptr);
}

// Text between two markers is a path, and its value is put in as text. In "%name%%n.v%" the
// doubled marker closes one section and opens the next; it is no escaped percent sign. A section
// left open is dropped, although name exists.
TEST(JsonPath, Format) {
  IPtr<IJsonObject> o = Doc(R"({"name":"Ann","n":{"v":3}})");
  EXPECT_EQ(o->Format("Hello %name%!"), "Hello Ann!");
  EXPECT_EQ(o->Format("Hello %absent%!"), "Hello !");
  EXPECT_EQ(o->Format("Hi %name"), "Hi ");
  EXPECT_EQ(o->Format("%name%%n.v%"), "Ann3");
  EXPECT_EQ(o->Format("no sections"), "no sections");
  EXPECT_EQ(o->Format("[name] and [n.v]", '[', ']'), "Ann and 3");
  EXPECT_EQ(o->Format("%n%"), R"({"v":3})");
  EXPECT_EQ(o->Format(""), "");
}

}  // namespace

}  // namespace json_path_test
